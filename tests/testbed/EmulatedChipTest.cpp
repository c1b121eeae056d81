// The emulated chip on the host, without the kernel: a small USB/IP client
// imports it over loopback and plays the host's part, so the framing, the
// control requests, the bulk packets and the chip's timing are checked where
// they are made. The kernel's side is what the in-guest tests check.

#include "EmulatedChip.h"
#include "UsbIpWire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using Testbed::ChipRequestCode::GetLatency;
using Testbed::ChipRequestCode::SetBaud;
using Testbed::ChipRequestCode::SetLatency;

// One reply from the chip: a RET_SUBMIT or RET_UNLINK with its in data.
struct Reply {
    UsbIpWire::UrbHeader header;
    // Empty as NextReply returns it; Control and BulkInReply fill it from the stream.
    Bytes data;
    // Taken when the header has arrived and before any data is read, so timing checks do not
    // include the reading.
    Clock::time_point at;
};

// Replies are taken from one TCP stream in the order they arrive, with nothing sorting them by
// sequence number. A caller must therefore read a reply's in data before asking for the next
// reply, and must expect replies in the chip's order when several transfers are under way.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ADD_FAILURE records the failure without returning, since the ASSERT macros cannot be
        // used in a constructor.
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connect: " << std::strerror(errno);
        // Small messages go out at once and do not wait for earlier ones to be acknowledged, which
        // would blur the timing checks.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Client() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void Send(const Bytes &bytes)
    {
        if (corked_) {
            held_.insert(held_.end(), bytes.begin(), bytes.end());
            return;
        }
        // MSG_NOSIGNAL turns a connection the chip has closed into a failed assertion; otherwise
        // SIGPIPE could end the whole test program.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // What is sent until Uncork goes out in one piece then, so that the chip
    // takes it all in at once, with no time passing for it in between.
    void Cork() { corked_ = true; }
    void Uncork()
    {
        // Must come before Send, which would otherwise put the held bytes back into held_ and send
        // nothing.
        corked_ = false;
        Send(held_);
        held_.clear();
    }

    // Exactly `count` bytes, or fewer if the chip closes or falls silent.
    Bytes Receive(std::size_t count, std::chrono::milliseconds timeout = Testbed::ComesWithin) const
    {
        Bytes out;
        // One deadline covers the whole read, so a chip that trickles bytes cannot stretch it.
        const Clock::time_point giveUp = Clock::now() + timeout;
        while (out.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
            pollfd readable{fd_, POLLIN, 0};
            // The time left is tested first because a negative timeout would make poll wait for
            // ever.
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                break;
            std::uint8_t chunk[4096];
            // Never takes more than is still wanted: the bytes after that belong to the next reply
            // and have to stay in the socket.
            const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - out.size()), 0);
            if (n <= 0)
                break;
            out.insert(out.end(), chunk, chunk + n);
        }
        return out;
    }

    // A closed connection polls as readable and then yields 0 bytes. MSG_PEEK leaves a byte that
    // did arrive for the next read; in that case the answer is false, even if a close follows it.
    bool ClosedByChip(std::chrono::milliseconds timeout) const
    {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0)
            return false;
        std::uint8_t byte = 0;
        return ::recv(fd_, &byte, 1, MSG_PEEK) == 0;
    }

    // Imports the device: the chip answers with its device record.
    Bytes Import(const std::string &busId)
    {
        Send(UsbIpWire::ImportRequest(busId));
        // A refusal is the 8-byte header alone, so callers tell it from success by the size.
        // Receive then returns when the chip closes or the timeout runs out.
        return Receive(UsbIpWire::OperationHeaderSize + 312);
    }

    // Sends the transfer and returns its sequence number without waiting for the reply. `length`
    // goes into the header as given: for an out transfer it has to equal outData.size(), or the
    // chip would lose its place in the stream. `setup` matters for endpoint 0.
    std::uint32_t Submit(std::uint32_t endpoint, std::uint32_t direction, std::int32_t length,
                         const Bytes &outData = {}, const UsbIpWire::SetupPacket &setup = {})
    {
        UsbIpWire::UrbHeader header;
        header.command = UsbIpWire::CommandSubmit;
        // The first number is 1. Unlink draws from the same counter, so no two messages share a
        // number.
        header.sequenceNumber = ++sequence_;
        header.direction = direction;
        header.endpoint = endpoint;
        header.transferLength = length;
        header.setup = UsbIpWire::SetupBytes(setup);
        Bytes message = UsbIpWire::UrbHeaderBytes(header);
        message.insert(message.end(), outData.begin(), outData.end());
        Send(message);
        return header.sequenceNumber;
    }

    // Two numbers are involved: the request's own, which is returned and which its reply carries,
    // and that of the transfer to cancel.
    std::uint32_t Unlink(std::uint32_t sequenceNumber)
    {
        UsbIpWire::UrbHeader header;
        header.command = UsbIpWire::CommandUnlink;
        header.sequenceNumber = ++sequence_;
        header.unlinkSequenceNumber = sequenceNumber;
        Send(UsbIpWire::UrbHeaderBytes(header));
        return header.sequenceNumber;
    }

    // Reads the header alone. For an in transfer, actualLength bytes still lie in the stream, and
    // the caller must take them before the next call or they would be parsed as a header. Returns
    // nothing if a whole header does not come in time.
    std::optional<Reply> NextReply(std::chrono::milliseconds timeout = Testbed::ComesWithin) const
    {
        const Bytes head = Receive(UsbIpWire::UrbHeaderSize, timeout);
        if (head.size() != UsbIpWire::UrbHeaderSize)
            return std::nullopt;
        Reply reply;
        reply.at = Clock::now();
        // A span of fixed extent requires exactly that many bytes, which the size check above
        // guarantees.
        reply.header = UsbIpWire::ParseUrbHeader(
            std::span<const std::uint8_t, UsbIpWire::UrbHeaderSize>(head.data(), head.size()));
        if (reply.header.command == UsbIpWire::ReturnSubmit && reply.header.actualLength > 0 &&
            reply.header.direction == 0) {
            // In data follows for in transfers; the test knows which it sent.
        }
        return reply;
    }

    // A control transfer and its reply (with in data for an in request).
    Reply Control(const UsbIpWire::SetupPacket &setup, const Bytes &outData = {})
    {
        // Bit 7 of the request type gives the direction: 0xc0 and 0x80 ask the chip for data, 0x40
        // does not.
        const bool in = (setup.requestType & 0x80u) != 0;
        // setup.length doubles as the transfer length, so for an out request with data it must
        // match outData.
        const std::uint32_t sent = Submit(0, in ? UsbIpWire::DirectionIn : UsbIpWire::DirectionOut,
                                          setup.length, outData, setup);
        std::optional<Reply> reply = NextReply();
        EXPECT_TRUE(reply && reply->header.sequenceNumber == sent);
        // The empty reply lets the test go on to its own checks; the failure is already recorded.
        if (!reply)
            return {};
        // For an out request actualLength counts bytes the chip took, and none follow the header.
        if (in && reply->header.actualLength > 0)
            reply->data = Receive(static_cast<std::size_t>(reply->header.actualLength));
        return *reply;
    }

    // inLength picks the direction: Vendor(GetLatency, 0, 0, 1) sends request type 0xc0 and reads
    // one byte, while Vendor(SetLatency, 1) sends 0x40 and no data.
    Reply Vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index = 0,
                 std::uint16_t inLength = 0)
    {
        return Control({static_cast<std::uint8_t>(inLength > 0 ? 0xc0 : 0x40), request, value,
                        index, inLength});
    }

    // Waits for the reply to a bulk-in transfer, with its packet.
    Reply BulkInReply(std::uint32_t sequenceNumber,
                      std::chrono::milliseconds timeout = Testbed::ComesWithin)
    {
        std::optional<Reply> reply = NextReply(timeout);
        EXPECT_TRUE(reply && reply->header.sequenceNumber == sequenceNumber);
        if (!reply)
            return {};
        reply->data = Receive(static_cast<std::size_t>(reply->header.actualLength));
        return *reply;
    }

    // Collects `count` data bytes from bulk-in packets, checking each packet.
    Bytes ReadData(std::size_t count, std::chrono::milliseconds timeout = Testbed::ComesWithin)
    {
        Bytes data;
        const Clock::time_point giveUp = Clock::now() + timeout;
        while (data.size() < count && Clock::now() < giveUp) {
            // The request leaves room for 512 bytes, yet the answer has to be a single packet: 2
            // status bytes and up to 62 of data.
            const Reply packet = BulkInReply(Submit(1, UsbIpWire::DirectionIn, 512));
            EXPECT_GE(packet.data.size(), 2u);
            EXPECT_LE(packet.data.size(), 64u);
            // Skipping two status bytes below needs at least two bytes to be there.
            if (packet.data.size() < 2)
                break;
            EXPECT_EQ(packet.data[0], 0x31);
            data.insert(data.end(), packet.data.begin() + 2, packet.data.end());
        }
        return data;
    }

private:
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
    bool corked_ = false;
    // Filled by Send while corked and emptied by Uncork.
    Bytes held_;
};

// 32 characters with consecutive codes, all different, so a lost, doubled or swapped byte shows in
// a comparison.
Bytes TestBlock()
{
    const std::string text = "0123456789:;<=>?@ABCDEFGHIJKLMNO";
    return {text.begin(), text.end()};
}

class ImportedChip : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Bytes record = client.Import(chip.BusId());
        ASSERT_EQ(record.size(), UsbIpWire::OperationHeaderSize + 312);
        // Byte 7 is the lowest byte of the header's big-endian status; 0 means accepted.
        ASSERT_EQ(record[7], 0) << "import refused";
    }

    // 0x000c is divisor 12, or 250,000 baud. A byte of 10 bits then takes 40 µs, so the latency
    // timer, and not the line, decides when short answers come.
    void FastLine(std::uint8_t latencyMs)
    {
        client.Vendor(SetBaud, 0x000c);
        client.Vendor(SetLatency, latencyMs);
    }

    Testbed::EmulatedChip chip{Ft232rDescriptors::Module()};
    // Declared after the chip because it needs the chip's port; it is also destroyed first, which
    // ends the connection while the chip still exists.
    Client client{chip.TcpPort()};
};

TEST(EmulatedChipSetUp, ListsItselfWithItsInterface)
{
    Testbed::EmulatedChip chip;
    Client client(chip.TcpPort());
    client.Send(UsbIpWire::OperationHeaderBytes(UsbIpWire::RequestDeviceList, 0));
    // An 8-byte header, a 4-byte device count, the 312-byte device record and 4 bytes for its one
    // interface.
    const Bytes reply = client.Receive(8 + 4 + 312 + 4);
    ASSERT_EQ(reply.size(), 8u + 4 + 312 + 4);
    EXPECT_EQ(reply[2] << 8 | reply[3], UsbIpWire::ReplyDeviceList);
    EXPECT_EQ(reply[11], 1); // one device
    const std::size_t device = 12;
    // The bus id follows a 256-byte path field and ends with a zero byte, so it can be read as a C
    // string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&reply[device + 256])), chip.BusId());
    EXPECT_EQ(reply[device + 300] << 8 | reply[device + 301], 0x0403);
    EXPECT_EQ(reply[device + 302] << 8 | reply[device + 303], 0x6001);
    EXPECT_EQ(reply[device + 304] << 8 | reply[device + 305], 0x0600);
    // The speed is a big-endian 32-bit field at 296, so its value sits in the last byte, 299.
    EXPECT_EQ(reply[device + 299], UsbIpWire::FullSpeed);
    EXPECT_EQ(reply[device + 311], 1); // interfaces
    EXPECT_EQ(reply[device + 312], 0xff);
    // A device list ends the conversation; an import keeps the connection for the transfers.
    EXPECT_TRUE(client.ClosedByChip(Testbed::ComesWithin));
}

TEST(EmulatedChipSetUp, ImportsOnlyItsOwnBusIdAndOnlyOnce)
{
    Testbed::EmulatedChip chip;
    Client wrong(chip.TcpPort());
    const Bytes refused = wrong.Import("9-9");
    ASSERT_EQ(refused.size(), 8u);
    EXPECT_NE(refused[7], 0);

    Client first(chip.TcpPort());
    const Bytes record = first.Import(chip.BusId());
    ASSERT_EQ(record.size(), 8u + 312);
    EXPECT_EQ(record[7], 0);
    EXPECT_EQ(record[8 + 300] << 8 | record[8 + 301], 0x0403);
    EXPECT_TRUE(chip.PluggedIn());

    Client second(chip.TcpPort());
    // `first` is still connected here, so even the right bus id is refused with a bare header.
    EXPECT_EQ(second.Import(chip.BusId()).size(), 8u);
}

TEST_F(ImportedChip, DescribesItselfAsAnFt232r)
{
    // Request 6 is GET_DESCRIPTOR, with the type in the value's high byte: 1 is the device. Asking
    // for 64 bytes has to yield the 18 there are.
    const Reply device = client.Control({0x80, 6, 0x0100, 0, 64});
    ASSERT_EQ(device.data.size(), 18u);
    // Descriptors are little-endian, while the records of the USB/IP import are big-endian.
    EXPECT_EQ(device.data[8] | device.data[9] << 8, 0x0403);
    EXPECT_EQ(device.data[10] | device.data[11] << 8, 0x6001);
    EXPECT_EQ(device.data[12] | device.data[13] << 8, 0x0600);

    // A host first asks for 9 bytes to learn the total length, so the chip must cut its answer to
    // the length requested.
    const Reply head = client.Control({0x80, 6, 0x0200, 0, 9});
    ASSERT_EQ(head.data.size(), 9u);
    const Reply configuration = client.Control({0x80, 6, 0x0200, 0, 255});
    // 9 bytes of configuration, 9 of interface and 7 for each of two endpoints; hence the offsets
    // 9, 18 and 25 below.
    ASSERT_EQ(configuration.data.size(), 32u);
    EXPECT_EQ(configuration.data[9 + 5], 0xff);  // vendor-specific interface
    EXPECT_EQ(configuration.data[18 + 2], 0x81); // bulk in
    EXPECT_EQ(configuration.data[25 + 2], 0x02); // bulk out
    EXPECT_EQ(configuration.data[18 + 4], 64);   // 64-byte packets

    const Reply qualifier = client.Control({0x80, 6, 0x0600, 0, 10});
    EXPECT_EQ(qualifier.header.status, -EPIPE) << "a full-speed device has no qualifier";
}

// The strings each test picks come back as UTF-16 string descriptors.
TEST(EmulatedChipStrings, CarryWhatTheTestPicked)
{
    // 63 UTF-16 units make a descriptor of 2 + 126 = 128 bytes.
    const std::string longest(63, 'x');
    const std::string cases[] = {"uniwersalny modul usb", "uniwersalny moduł usb", longest,
                                 "Zażółć gęślą jaźń €", "Ω 𝄞"};
    for (const std::string &text : cases) {
        Testbed::EmulatedChip chip(
            Ft232rDescriptors::Identity{0x0403, 0x6001, 0x0600, text, text, text});
        Client client(chip.TcpPort());
        ASSERT_EQ(client.Import(chip.BusId()).size(), 8u + 312);
        // All three strings hold the same text, so the loop need not know which index is which.
        for (const std::uint16_t index : {1, 2, 3}) {
            const Reply string =
                client.Control({0x80, 6, static_cast<std::uint16_t>(0x0300 | index), 0x0409, 255});
            ASSERT_GE(string.data.size(), 2u);
            // The first byte is the descriptor's own length, and the second its type, 3 for a
            // string.
            EXPECT_EQ(string.data[0], string.data.size());
            EXPECT_EQ(string.data[1], 3);
            std::u16string units;
            for (std::size_t i = 2; i + 1 < string.data.size(); i += 2)
                units.push_back(static_cast<char16_t>(string.data[i] | string.data[i + 1] << 8));
            EXPECT_EQ(units, Ft232rDescriptors::Utf16FromUtf8(text)) << text;
        }
    }
    EXPECT_EQ(Ft232rDescriptors::Utf16FromUtf8("moduł"), u"moduł");
    // A character beyond U+FFFF becomes two units, a surrogate pair.
    EXPECT_EQ(Ft232rDescriptors::Utf16FromUtf8("𝄞"), u"𝄞");
    // Surrogates alone, for a hostile module's strings.
    EXPECT_EQ(Ft232rDescriptors::Utf16FromUtf8("a\xed\xa0\x80"
                                               "b\xed\xb0\x80"),
              (std::u16string{u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}}));
}

TEST_F(ImportedChip, TakesTheDivisorAsTheKernelSendsIt)
{
    struct Case {
        std::uint16_t value;
        std::uint16_t index;
        std::uint32_t baud;
    };
    // The low 14 bits are the whole divisor; the top two bits, with bit 0 of the index as a third,
    // choose the eighths. 0xc010 with index 1 is 16 + 7/8, and 3,000,000 / 16.875 = 177,777.8 is
    // rounded to 177,778. In the same way 3,000,000 / 26 gives 115,385.
    const Case cases[] = {
        {0x4138, 0, 9600},    // what ftdi_sio sends for 9600: 312.5
        {0x001a, 0, 115385},  // for 115,200: 26
        {0x000c, 0, 250000},  // for 250,000: 12
        {0x0003, 0, 1000000}, // for 1,000,000: 3
        {0x0000, 0, 3000000}, // n = 0 is 3 MBd
        {0x0001, 0, 2000000}, // n = 1 is 2 MBd
        {0xc010, 1, 177778},  // 16 + 7/8: the fraction's third bit is in wIndex
    };
    for (const Case &c : cases) {
        client.Vendor(SetBaud, c.value, c.index);
        const Testbed::ChipSettings settings = chip.Settings();
        EXPECT_EQ(settings.baud, c.baud) << std::hex << c.value << "/" << c.index;
        EXPECT_EQ(settings.baudValue, c.value);
        EXPECT_EQ(settings.baudIndex, c.index);
    }
    const std::vector<Testbed::ChipRequest> log = chip.Requests();
    // The import itself logs nothing, so entry i of the log belongs to case i.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[2].request, SetBaud);
    EXPECT_EQ(log[2].value, 0x000c);
    EXPECT_EQ(log[2].index, 0);
}

TEST_F(ImportedChip, AnswersItsVendorRequests)
{
    EXPECT_EQ(client.Vendor(GetLatency, 0, 0, 1).data, Bytes{16}) << "power-on latency";
    client.Vendor(SetLatency, 1);
    EXPECT_EQ(client.Vendor(GetLatency, 0, 0, 1).data, Bytes{1});
    EXPECT_EQ(chip.Settings().latencyMs, 1);

    // The same two status bytes that open the bulk-in packets.
    EXPECT_EQ(client.Vendor(Testbed::ChipRequestCode::GetModemStatus, 0, 0, 2).data,
              (Bytes{0x31, 0x60}));

    client.Vendor(Testbed::ChipRequestCode::ModemControl, 0x0303);
    EXPECT_TRUE(chip.Settings().dtr);
    EXPECT_TRUE(chip.Settings().rts);
    // The high byte selects DTR alone and the low byte puts it down. RTS is not selected, so its 0
    // in the low byte is ignored.
    client.Vendor(Testbed::ChipRequestCode::ModemControl, 0x0100); // DTR down only
    EXPECT_FALSE(chip.Settings().dtr);
    EXPECT_TRUE(chip.Settings().rts);

    // The handshake is the index's high byte, here 4; the value carries the XOFF and XON
    // characters, 0x13 and 0x11.
    client.Vendor(Testbed::ChipRequestCode::FlowControl, 0x1311, 0x0400);
    EXPECT_EQ(chip.Settings().flowControl, 4);
    // 7 in the low byte, 2 from bit 8 for even parity and 2 from bit 11 for the stop bits: 0x0007
    // + 0x0200 + 0x1000.
    client.Vendor(Testbed::ChipRequestCode::SetData, 0x1207); // 7 data bits, even, 2 stop
    EXPECT_EQ(chip.Settings().dataValue, 0x1207);

    const Reply vendorWord = client.Vendor(Testbed::ChipRequestCode::ReadEeprom, 0, 1, 2);
    // Word 1 is the vendor id 0x0403, low byte first.
    EXPECT_EQ(vendorWord.data, (Bytes{0x03, 0x04}));
    EXPECT_EQ(client.Vendor(0x55, 0, 0, 1).header.status, -EPIPE) << "unknown request stalls";

    // Value 0 resets the chip's state; value 1, used in PurgesWhatItHolds, discards the bytes
    // waiting for the host.
    client.Vendor(Testbed::ChipRequestCode::Reset, 0);
    EXPECT_FALSE(chip.Settings().rts) << "reset drops the modem lines";
    EXPECT_EQ(chip.Settings().flowControl, 0) << "and the handshake";
    EXPECT_EQ(chip.Settings().dataValue, 0x1207) << "but keeps the data format";
}

TEST_F(ImportedChip, EchoesInPacketsOfTwoStatusBytesAndAtMost62Data)
{
    FastLine(1);
    Bytes block(200);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i);
    // The chip takes 128 bytes ahead of its line; the rest waits for room.
    const std::uint32_t first =
        client.Submit(2, UsbIpWire::DirectionOut, 100, Bytes(block.begin(), block.begin() + 100));
    // The first 100 bytes leave room for 28, so this transfer is completed after the line has
    // carried some of them away.
    const std::uint32_t second =
        client.Submit(2, UsbIpWire::DirectionOut, 100, Bytes(block.begin() + 100, block.end()));
    const std::optional<Reply> firstDone = client.NextReply();
    const std::optional<Reply> secondDone = client.NextReply();
    ASSERT_TRUE(firstDone && secondDone);
    EXPECT_EQ(firstDone->header.sequenceNumber, first);
    EXPECT_EQ(firstDone->header.actualLength, 100);
    EXPECT_EQ(secondDone->header.sequenceNumber, second);
    // 200 bytes need at least four packets, 62 + 62 + 62 + 14, so the status bytes have to be
    // stripped in several places.
    EXPECT_EQ(client.ReadData(block.size()), block);
    EXPECT_EQ(chip.Received(), block);
}

TEST_F(ImportedChip, TakesTheLineTimeTheDivisorGives)
{
    client.Vendor(SetLatency, 1); // 9600 baud from power-on: 1.04 ms a byte
    const Clock::time_point start = Clock::now();
    const Bytes block = TestBlock();
    client.Submit(2, UsbIpWire::DirectionOut, 32, block);
    // The reply says that the chip has taken the block, not that the line has carried it.
    ASSERT_TRUE(client.NextReply());
    EXPECT_EQ(client.ReadData(block.size()), block);
    // 32 bytes out and the last one back: 33 byte times of 10 bits.
    EXPECT_GE(Clock::now() - start, 33 * 10 * 1'000'000ns / 9600);
}

TEST_F(ImportedChip, HoldsAShortAnswerUntilTheLatencyTimerRunsOut)
{
    // At 250,000 baud five bytes cross the line in 0.2 ms, so nearly all of the wait measured
    // below is the timer's.
    FastLine(16);
    // The timer runs from the idle packet, which the chip sends after this.
    const Clock::time_point beforeIdle = Clock::now();
    // Uses up the status packet that is due, so the next transfer has to wait for data or for a
    // new run of the timer.
    const Reply idle = client.BulkInReply(client.Submit(1, UsbIpWire::DirectionIn, 64));
    EXPECT_EQ(idle.data, (Bytes{0x31, 0x60})) << "an idle chip sends its status";
    client.Submit(2, UsbIpWire::DirectionOut, 5, Bytes{'a', 'b', 'c', 'd', 'e'});
    ASSERT_TRUE(client.NextReply());
    const Reply answer = client.BulkInReply(client.Submit(1, UsbIpWire::DirectionIn, 64));
    EXPECT_EQ(answer.data, (Bytes{0x31, 0x60, 'a', 'b', 'c', 'd', 'e'}));
    EXPECT_GE(answer.at - beforeIdle, 15ms) << "five bytes came back before the timer ran out";

    // Full packets do not wait for the timer, however long it is: four of
    // them come in well under the second they would take if each waited.
    client.Vendor(SetLatency, 250);
    // 248 bytes are exactly four packets of 62. Four waits of 250 ms would make a second, while
    // the line needs about 10 ms each way.
    const Bytes full(std::size_t{4} * 62, 'z');
    const Clock::time_point sent = Clock::now();
    client.Submit(2, UsbIpWire::DirectionOut, static_cast<std::int32_t>(full.size()), full);
    ASSERT_TRUE(client.NextReply());
    EXPECT_EQ(client.ReadData(full.size()), full);
    EXPECT_LT(Clock::now() - sent, 500ms) << "full packets waited for the latency timer";
}

TEST_F(ImportedChip, CancelsATransferStillWaiting)
{
    FastLine(16);
    client.BulkInReply(client.Submit(1, UsbIpWire::DirectionIn, 64)); // timer starts now
    // Both at once: the transfer is still waiting when the unlink comes,
    // whatever the timer has done meanwhile.
    client.Cork();
    const std::uint32_t waiting = client.Submit(1, UsbIpWire::DirectionIn, 64);
    const std::uint32_t unlink = client.Unlink(waiting);
    client.Uncork();
    // The two messages get one reply between them, and it carries the unlink's number, not the
    // transfer's.
    const std::optional<Reply> reply = client.NextReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, UsbIpWire::ReturnUnlink);
    EXPECT_EQ(reply->header.sequenceNumber, unlink);
    EXPECT_EQ(reply->header.status, -ECONNRESET);
    // 100 ms is several runs of the 16 ms timer, so a transfer still alive would have been
    // answered by now.
    EXPECT_FALSE(client.NextReply(100ms)) << "a cancelled transfer was answered";

    // One already answered cannot be cancelled.
    const std::uint32_t answered =
        client.Submit(0, UsbIpWire::DirectionIn, 1, {}, {0xc0, GetLatency, 0, 0, 1});
    // Reading the reply first makes sure the transfer is finished before the unlink is sent.
    client.BulkInReply(answered);
    client.Unlink(answered);
    const std::optional<Reply> late = client.NextReply();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->header.status, 0);
}

TEST_F(ImportedChip, PlaysTheModulesScript)
{
    FastLine(1);
    Testbed::ModuleAnswer answer;
    // Of the 32 bytes sent, the module echoes the first five.
    answer.echoAtMost = 5;
    answer.late = {'L', 'A', 'T', 'E'};
    answer.lateAfter = 30ms;
    chip.SetAnswer(answer);
    const Clock::time_point sent = Clock::now();
    client.Submit(2, UsbIpWire::DirectionOut, 32, TestBlock());
    ASSERT_TRUE(client.NextReply());
    // The echo's five, then the late four: in one packet or several, as the
    // reader's pace has it, but never sooner than 30 ms after the block.
    EXPECT_EQ(client.ReadData(9), (Bytes{'0', '1', '2', '3', '4', 'L', 'A', 'T', 'E'}));
    EXPECT_GE(Clock::now() - sent, 30ms);

    chip.SetAnswer(Testbed::ModuleAnswer::Silent());
    // Set before DTR is raised, because the rise is what sets the greeting off.
    chip.SetGreeting({'H', 'I'});
    // 0x0101 selects DTR and puts it up, leaving RTS as it was.
    client.Vendor(Testbed::ChipRequestCode::ModemControl, 0x0101);
    EXPECT_EQ(client.ReadData(2), (Bytes{'H', 'I'})) << "greeting when DTR goes up";
    client.Submit(2, UsbIpWire::DirectionOut, 3, Bytes{'a', 'b', 'c'});
    ASSERT_TRUE(client.NextReply());
    // Status packets keep coming from a silent module, but ReadData drops their two bytes, so the
    // result stays empty.
    EXPECT_TRUE(client.ReadData(1, 100ms).empty()) << "a silent module answered";

    chip.SetChatter({'c', 'h'}, 5ms);
    // Round after round, however many have piled up by the time they are read.
    const Bytes chatter = client.ReadData(6);
    ASSERT_GE(chatter.size(), 6u);
    for (std::size_t i = 0; i < chatter.size(); ++i)
        EXPECT_EQ(chatter[i], i % 2 == 0 ? 'c' : 'h') << "byte " << i;
    chip.SetChatter({}, 0ms);
}

TEST_F(ImportedChip, PurgesWhatItHolds)
{
    FastLine(1);
    chip.ModuleSends({'o', 'l', 'd'});
    // The purge must find all three bytes in the chip; any that arrived after it would survive and
    // be read ahead of the new ones.
    ASSERT_TRUE(Testbed::Eventually([this] { return chip.HeldForHost() == 3; }))
        << "the module's bytes never reached the chip";
    client.Vendor(Testbed::ChipRequestCode::Reset, 1);
    chip.ModuleSends({'n', 'e', 'w'});
    EXPECT_EQ(client.ReadData(3), (Bytes{'n', 'e', 'w'}));
}

TEST_F(ImportedChip, HoldsTheHostsBytesWhileTransmitIsHeld)
{
    chip.HoldTransmit(true);
    const std::uint32_t held = client.Submit(2, UsbIpWire::DirectionOut, 3, Bytes{'a', 'b', 'c'});
    // The bytes have reached the chip's socket, but the missing reply shows that the transfer is
    // not yet completed.
    EXPECT_FALSE(client.NextReply(100ms)) << "the chip took bytes while holding";
    chip.HoldTransmit(false);
    const std::optional<Reply> taken = client.NextReply();
    ASSERT_TRUE(taken);
    // The held transfer itself completes once the hold ends; the host sends nothing again.
    EXPECT_EQ(taken->header.sequenceNumber, held);
}

TEST_F(ImportedChip, UnplugsItselfWhenTheScriptSays)
{
    FastLine(1);
    Testbed::ModuleAnswer answer;
    answer.unplugAfter = 20ms;
    chip.SetAnswer(answer);
    client.Submit(2, UsbIpWire::DirectionOut, 32, TestBlock());
    ASSERT_TRUE(client.NextReply()); // the chip took the block
    // Being unplugged shows to the client as the end of its connection.
    EXPECT_TRUE(client.ClosedByChip(Testbed::ComesWithin));
    EXPECT_FALSE(chip.PluggedIn());
    // FastLine had set 1, so 16 shows that the settings went back to their power-on values.
    EXPECT_EQ(chip.Settings().latencyMs, 16) << "powers up afresh";
}

} // namespace
