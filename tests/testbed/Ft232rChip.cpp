/*
 * Plays the chip's side of a USB/IP link on a clock that the caller passes in. Submit answers
 * control requests at once and queues bulk transfers; Advance then moves bytes stage by stage,
 * from host transfer to module, from the module back over the line into the receive buffer, and
 * from there into waiting bulk-in transfers. Replies collect as wire bytes in one outbox, which
 * TakeOutbox empties. NextEvent tells the caller when Advance is next worth calling, and the
 * settings made by vendor requests decide how long each byte and each short packet takes.
 */
#include "Ft232rChip.h"

#include "ChipSpeed.h"

#include <algorithm>
#include <cerrno>

namespace Testbed {

namespace {

using UsbIpWire::SetupPacket;
using UsbIpWire::UrbHeader;

constexpr std::size_t TransmitBufferSize = 128;
constexpr std::size_t ReceiveBufferSize = 256;
constexpr std::size_t PacketDataSize = 62;
constexpr std::uint32_t ControlEndpoint = 0;
// The descriptors' endpoint addresses carry the direction in bit 7, while a URB header gives
// number and direction apart, so only the number is kept: 0x81 becomes 1.
constexpr std::uint32_t BulkInNumber = Ft232rDescriptors::BulkInEndpoint & 0x0fu;
constexpr std::uint32_t BulkOutNumber = Ft232rDescriptors::BulkOutEndpoint & 0x0fu;

// Modem status: bit 0 is always set; CTS and DSR are up (a module that is
// there and ready). Line status: transmitter empty and holding register
// empty; overrun when the receive buffer had to drop bytes.
constexpr std::uint8_t ModemStatus = 0x01 | 0x10 | 0x20;
constexpr std::uint8_t LineIdle = 0x60;
constexpr std::uint8_t LineOverrun = 0x02;

// The high byte of wValue says which lines to change and the low byte their new level: 0x0101
// raises DTR, 0x0100 drops it, and 0x0001 changes nothing.
constexpr std::uint16_t DtrBit = 0x0001;
constexpr std::uint16_t RtsBit = 0x0002;
constexpr std::uint16_t DtrChange = 0x0100;
constexpr std::uint16_t RtsChange = 0x0200;

// The divisor is 17 bits: n in the low 14 bits of wValue, a fraction in
// eighths picked by wValue's top two bits and bit 0 of wIndex.
std::uint32_t BaudFor(std::uint16_t value, std::uint16_t index)
{
    if ((index & 1u) == 0)
        return ChipSpeed::BaudForDivisor(value);
    constexpr std::uint32_t eighthsForCode[] = {3, 5, 6, 7};
    const std::uint32_t whole = value & 0x3fffu;
    // Whole parts 0 and 1 go to the shared helper, so the fraction formula below works with
    // divisors above 2 only.
    if (whole <= 1)
        return ChipSpeed::BaudForDivisor(value);
    const std::uint32_t divisorEighths = whole * 8 + eighthsForCode[value >> 14];
    // Adding half the divisor rounds to the nearest baud. Value 3 with index 1 is 3 3/8, or 27
    // eighths: (24000000 + 13) / 27 gives 888889.
    return (3000000u * 8 + divisorEighths / 2) / divisorEighths;
}

} // namespace

// The EEPROM image is built from the member, not from the parameter, which has been moved from by
// then. This relies on identity_ being declared before eeprom_.
Ft232rChip::Ft232rChip(Ft232rDescriptors::Identity identity)
    : identity_(std::move(identity)), eeprom_(Ft232rDescriptors::EepromImage(identity_))
{}

void Ft232rChip::Submit(const UrbHeader &header, std::vector<std::uint8_t> outData,
                        Clock::time_point now)
{
    const bool in = header.direction == UsbIpWire::DirectionIn;
    if (header.endpoint == ControlEndpoint) {
        Control(header, outData, now);
    } else if (header.endpoint == BulkInNumber && in) {
        // The host's buffer size is all an in transfer brings; it waits here until SendInPackets
        // has something to put in it.
        bulkIn_.push_back(
            {header.sequenceNumber, static_cast<std::uint32_t>(header.transferLength), {}});
    } else if (header.endpoint == BulkOutNumber && !in) {
        // A braced list is evaluated from left to right, so the size is read before the data is
        // moved away.
        bulkOut_.push_back({header.sequenceNumber, static_cast<std::uint32_t>(outData.size()),
                            std::move(outData)});
    } else {
        // An unknown endpoint, or a bulk endpoint used in the wrong direction, is answered as a
        // stall at once.
        Reply(header.sequenceNumber, -EPIPE, {}, 0);
    }
}

void Ft232rChip::Unlink(const UrbHeader &header)
{
    // A transfer still waiting is cancelled and never answered; one already
    // answered cannot be, which status 0 says.
    std::int32_t status = 0;
    // The unlink names a sequence number but no endpoint, so both queues are searched. An out
    // transfer found here has put no byte on the line yet, so cancelling it drops the block whole.
    for (std::deque<PendingUrb> *queue : {&bulkIn_, &bulkOut_}) {
        const auto found = std::find_if(queue->begin(), queue->end(), [&](const PendingUrb &urb) {
            return urb.sequenceNumber == header.unlinkSequenceNumber;
        });
        if (found != queue->end()) {
            queue->erase(found);
            status = -ECONNRESET;
        }
    }
    const std::vector<std::uint8_t> reply = UsbIpWire::UnlinkReturn(header.sequenceNumber, status);
    outbox_.insert(outbox_.end(), reply.begin(), reply.end());
}

void Ft232rChip::Control(const UrbHeader &header, const std::vector<std::uint8_t> &outData,
                         Clock::time_point now)
{
    const SetupPacket setup = UsbIpWire::ParseSetup(header.setup);
    // Bits 5 and 6 of the request type hold its class, so 0x40 and 0xc0 both count as vendor
    // requests. Whatever is not vendor goes to StandardRequest.
    const bool vendor = (setup.requestType & 0x60u) == 0x40u;
    const std::optional<std::vector<std::uint8_t>> answer =
        vendor ? VendorRequest(setup, now) : StandardRequest(setup);
    if (!answer) {
        Reply(header.sequenceNumber, -EPIPE, {}, 0);
        return;
    }
    if ((setup.requestType & 0x80u) != 0) {
        std::vector<std::uint8_t> data = *answer;
        // The host may ask for less than there is: with a length of 9 it gets the first 9 of the
        // configuration descriptor's 32 bytes.
        data.resize(std::min<std::size_t>(data.size(), setup.length));
        Reply(header.sequenceNumber, 0, data, static_cast<std::int32_t>(data.size()));
    } else {
        // For a request towards the device, the actual length reports how many bytes were
        // accepted.
        Reply(header.sequenceNumber, 0, {}, static_cast<std::int32_t>(outData.size()));
    }
}

std::optional<std::vector<std::uint8_t>> Ft232rChip::VendorRequest(const SetupPacket &setup,
                                                                   Clock::time_point now)
{
    // Logged before the switch, so a request that ends in a stall shows up in Requests() too.
    requests_.push_back({setup.request, setup.value, setup.index, setup.length, now});
    switch (setup.request) {
    case ChipRequestCode::Reset:
        if (setup.value == 0)
            ResetSio();
        else if (setup.value == 1)
            receiveBuffer_.clear();
        else if (setup.value == 2)
            toModule_.clear();
        // An empty vector means success without data; only nullopt makes Control stall. Other
        // reset values are accepted and change nothing.
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::ModemControl: {
        // The old level is needed because the greeting goes out on DTR's rising edge only; raising
        // it again while it is up sends nothing.
        const bool dtrWas = settings_.dtr;
        if ((setup.value & DtrChange) != 0)
            settings_.dtr = (setup.value & DtrBit) != 0;
        if ((setup.value & RtsChange) != 0)
            settings_.rts = (setup.value & RtsBit) != 0;
        if (!dtrWas && settings_.dtr)
            ModuleSends(greeting_, now);
        return std::vector<std::uint8_t>{};
    }
    case ChipRequestCode::FlowControl:
        settings_.flowControl = static_cast<std::uint8_t>(setup.index >> 8);
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::SetBaud:
        settings_.baudValue = setup.value;
        settings_.baudIndex = setup.index;
        // The new rate holds for bytes scheduled from now on; those already queued keep the end
        // times they were given.
        settings_.baud = BaudFor(setup.value, setup.index);
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::SetData:
        settings_.dataValue = setup.value;
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::GetModemStatus:
        // Reading the status here leaves the overrun flag set; it is cleared when a bulk-in packet
        // has carried it.
        return StatusBytes();
    case ChipRequestCode::SetEventChar:
    case ChipRequestCode::SetErrorChar:
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::SetLatency:
        settings_.latencyMs = static_cast<std::uint8_t>(setup.value);
        return std::vector<std::uint8_t>{};
    case ChipRequestCode::GetLatency:
        return std::vector<std::uint8_t>{settings_.latencyMs};
    case ChipRequestCode::ReadEeprom: {
        // The modulo keeps any index inside the image: with 64 words, index 65 reads word 1.
        const std::uint16_t word = eeprom_[setup.index % eeprom_.size()];
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(word),
                                         static_cast<std::uint8_t>(word >> 8)};
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> Ft232rChip::StandardRequest(const SetupPacket &setup)
{
    enum : std::uint8_t {
        GetStatus = 0,
        ClearFeature = 1,
        SetFeature = 3,
        SetAddress = 5,
        GetDescriptor = 6,
        GetConfiguration = 8,
        SetConfiguration = 9,
        GetInterface = 10,
        SetInterface = 11,
    };
    switch (setup.request) {
    case GetStatus:
        return std::vector<std::uint8_t>{0, 0};
    case GetDescriptor:
        // The high byte of wValue is the descriptor type and the low byte its index, so 0x0302
        // asks for string 2. An unknown string index comes back as nullopt and stalls.
        switch (setup.value >> 8) {
        case 1:
            return Ft232rDescriptors::DeviceDescriptor(identity_);
        case 2:
            return Ft232rDescriptors::ConfigurationDescriptor();
        case 3:
            return Ft232rDescriptors::StringDescriptor(identity_,
                                                       static_cast<std::uint8_t>(setup.value));
        default:
            return std::nullopt; // a full-speed-only device: no qualifier, no BOS
        }
    case GetConfiguration:
        // Matches the configuration value in the configuration descriptor. It is fixed, since
        // SetConfiguration below is accepted without being stored.
        return std::vector<std::uint8_t>{1};
    case GetInterface:
        return std::vector<std::uint8_t>{0};
    case ClearFeature:
    case SetFeature:
    case SetAddress:
    case SetConfiguration:
    case SetInterface:
        return std::vector<std::uint8_t>{};
    default:
        return std::nullopt;
    }
}

void Ft232rChip::Reply(std::uint32_t sequenceNumber, std::int32_t status,
                       const std::vector<std::uint8_t> &inData, std::int32_t actualLength)
{
    const std::vector<std::uint8_t> reply =
        UsbIpWire::SubmitReturn(sequenceNumber, status, inData, actualLength);
    // Replies are appended whole, so the host sees them in the order in which they were given.
    outbox_.insert(outbox_.end(), reply.begin(), reply.end());
}

// Bytes the module has yet to send or has on the wire are not touched, so they still land in the
// receive buffer after a reset.
void Ft232rChip::ResetSio()
{
    // Buffers purged, no flow control, DTR and RTS down; speed and data
    // format stay.
    receiveBuffer_.clear();
    toModule_.clear();
    overrun_ = false;
    settings_.flowControl = 0;
    settings_.dtr = false;
    settings_.rts = false;
}

// Counts in half bits so that one and a half stop bits stay a whole number. At 9600 baud with 8
// data bits, no parity and one stop bit, that is 20 half bits, or 1041666 ns.
Ft232rChip::Clock::duration Ft232rChip::ByteTime() const
{
    // The low byte holds the data bits, with 0 taken as 8; parity and stop code sit above it.
    // 0x1207 means 7 data bits, a parity bit and two stop bits: 22 half bits.
    const std::uint32_t dataBits =
        (settings_.dataValue & 0xffu) != 0 ? settings_.dataValue & 0xffu : 8;
    const std::uint32_t parityBits = ((settings_.dataValue >> 8) & 0x7u) != 0 ? 1 : 0;
    const std::uint32_t stopCode = (settings_.dataValue >> 11) & 0x7u;
    const std::uint32_t stopHalves = stopCode == 1 ? 3 : stopCode == 2 ? 4 : 2;
    const std::uint64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalves;
    // At least 1, so that a rate of 0 cannot divide by zero.
    const std::uint64_t baud = std::max<std::uint32_t>(settings_.baud, 1);
    return std::chrono::nanoseconds(halfBits * 1'000'000'000ull / (2 * baud));
}

void Ft232rChip::ModuleSends(const std::vector<std::uint8_t> &bytes, Clock::time_point now)
{
    // The bytes share one time; a multimap keeps equal keys in insertion order, so they go out in
    // the order given.
    for (const std::uint8_t byte : bytes)
        fromModule_.emplace(now, byte);
}

void Ft232rChip::SetChatter(std::vector<std::uint8_t> bytes, std::chrono::milliseconds pause,
                            Clock::time_point now)
{
    chatter_ = std::move(bytes);
    chatterPause_ = pause;
    // The first round is due at the next Advance; an empty byte list turns the chatter off.
    nextChatter_ = now;
}

void Ft232rChip::Advance(Clock::time_point now)
{
    if (!chatter_.empty() && now >= nextChatter_) {
        ModuleSends(chatter_, now);
        // The pause is counted after the time the bytes need on the line. A late call sends one
        // round, not all those missed, because the next is timed from now.
        nextChatter_ = now + chatterPause_ + ByteTime() * chatter_.size();
    }
    // Each step feeds the next, so in this order a byte whose times have all passed gets from the
    // host's transfer to the reply in one call.
    TakeOutTransfers(now);
    ModuleHears(now);
    SendOnLine(now);
    LandOnChip(now);
    SendInPackets(now);
}

void Ft232rChip::TakeOutTransfers(Clock::time_point now)
{
    // The chip takes a transfer once its bytes fit in the transmit buffer;
    // until then the transfer waits, as the chip would answer NAK.
    while (!holdTransmit_ && !bulkOut_.empty()) {
        PendingUrb &urb = bulkOut_.front();
        // An empty buffer takes a transfer of any size, or one above 128 bytes would wait forever.
        // With 100 bytes queued, a transfer of 40 waits until 88 or fewer remain.
        if (!toModule_.empty() && toModule_.size() + urb.data.size() > TransmitBufferSize)
            break;
        Clock::time_point done = std::max(now, toModuleFree_);
        for (std::size_t i = 0; i < urb.data.size(); ++i) {
            done += ByteTime();
            // The last byte is marked, which is how ModuleHears recognises the end of a block: one
            // transfer is one block.
            toModule_.push_back({done, urb.data[i], i + 1 == urb.data.size()});
        }
        toModuleFree_ = std::max(toModuleFree_, done);
        // The host gets its answer when the chip accepts the bytes, not when they have left on the
        // line.
        Reply(urb.sequenceNumber, 0, {}, static_cast<std::int32_t>(urb.data.size()));
        bulkOut_.pop_front();
    }
}

void Ft232rChip::ModuleHears(Clock::time_point now)
{
    while (!toModule_.empty() && toModule_.front().done <= now) {
        const LineByte heard = toModule_.front();
        toModule_.pop_front();
        received_.push_back(heard.byte);
        if (answer_.echo && echoedInBlock_ < answer_.echoAtMost) {
            // Answers are timed from the end of the heard byte, not from now, so a late Advance
            // does not shift them.
            Clock::time_point at = heard.done;
            // With a gap, each answer byte also waits for the one before: bytes heard at 10 and 11
            // ms with a gap of 5 ms are answered at 15 and 20 ms.
            if (answer_.gap.count() > 0)
                at = std::max(at, lastAnswerByte_) + answer_.gap;
            lastAnswerByte_ = at;
            fromModule_.emplace(at, heard.byte);
            ++echoedInBlock_;
        }
        if (!heard.endsBlock)
            continue;
        echoedInBlock_ = 0;
        for (const std::uint8_t byte : answer_.late)
            fromModule_.emplace(heard.done + answer_.lateAfter, byte);
        // Only the time is noted here; UnplugDue reports it, and a later block moves it.
        if (answer_.unplugAfter)
            unplugAt_ = heard.done + *answer_.unplugAfter;
    }
}

void Ft232rChip::SendOnLine(Clock::time_point now)
{
    // Bytes whose time has come go on the line back to back.
    while (!fromModule_.empty()) {
        const auto next = fromModule_.begin();
        // A byte that falls due before the line is idle is booked now, even if that lies ahead, so
        // it follows the previous one without a gap.
        if (next->first > std::max(now, fromModuleFree_))
            break;
        const Clock::time_point done = std::max(next->first, fromModuleFree_) + ByteTime();
        onLine_.push_back({done, next->second, false});
        fromModuleFree_ = done;
        fromModule_.erase(next);
    }
}

void Ft232rChip::LandOnChip(Clock::time_point now)
{
    while (!onLine_.empty() && onLine_.front().done <= now) {
        // When the buffer is full the new byte is lost and the older ones stay.
        if (receiveBuffer_.size() < ReceiveBufferSize)
            receiveBuffer_.push_back(onLine_.front().byte);
        else
            overrun_ = true;
        onLine_.pop_front();
    }
}

void Ft232rChip::SendInPackets(Clock::time_point now)
{
    // A latency of 0 counts as 1 ms; otherwise the loop would use up every waiting transfer on
    // packets without data.
    const std::chrono::milliseconds latency(std::max<std::uint8_t>(settings_.latencyMs, 1));
    while (!bulkIn_.empty()) {
        const bool full = receiveBuffer_.size() >= PacketDataSize;
        // With 130 bytes held, two packets of 62 leave at once and the last 6 wait for the timer.
        // When it runs out, even an empty buffer yields a packet of just the status bytes.
        if (!full && now < lastInPacket_ + latency)
            break;
        const PendingUrb urb = bulkIn_.front();
        bulkIn_.pop_front();
        std::vector<std::uint8_t> packet = StatusBytes();
        // Cleared after the status bytes were built, so an overrun is reported in one packet.
        overrun_ = false;
        // Guards the unsigned subtraction for a transfer shorter than the status bytes. Data that
        // finds no room stays in the buffer.
        const std::size_t room = urb.length > packet.size() ? urb.length - packet.size() : 0;
        const std::size_t count = std::min({receiveBuffer_.size(), PacketDataSize, room});
        packet.insert(packet.end(), receiveBuffer_.begin(),
                      receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
        receiveBuffer_.erase(receiveBuffer_.begin(),
                             receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
        packet.resize(std::min<std::size_t>(packet.size(), urb.length));
        Reply(urb.sequenceNumber, 0, packet, static_cast<std::int32_t>(packet.size()));
        lastInPacket_ = now;
    }
}

std::vector<std::uint8_t> Ft232rChip::StatusBytes() const
{
    return {ModemStatus, static_cast<std::uint8_t>(LineIdle | (overrun_ ? LineOverrun : 0))};
}

// The result may lie in the past, which means Advance has work right away.
std::optional<Ft232rChip::Clock::time_point> Ft232rChip::NextEvent() const
{
    std::optional<Clock::time_point> next;
    const auto consider = [&next](Clock::time_point at) {
        if (!next || at < *next)
            next = at;
    };
    if (!toModule_.empty())
        consider(toModule_.front().done);
    if (!fromModule_.empty())
        consider(fromModule_.begin()->first);
    if (!onLine_.empty())
        consider(onLine_.front().done);
    if (!bulkIn_.empty()) {
        const std::chrono::milliseconds latency(std::max<std::uint8_t>(settings_.latencyMs, 1));
        consider(receiveBuffer_.size() >= PacketDataSize ? lastInPacket_ : lastInPacket_ + latency);
    }
    // The clock's epoch stands for "at once". While bytes are still queued, the end of the first
    // one, considered above, is when room can appear.
    if (!bulkOut_.empty() && !holdTransmit_ && toModule_.empty())
        consider(Clock::time_point{});
    if (!chatter_.empty())
        consider(nextChatter_);
    // Advance does nothing about unplugging; the time is included so that the caller wakes up to
    // ask UnplugDue.
    if (unplugAt_)
        consider(*unplugAt_);
    return next;
}

std::vector<std::uint8_t> Ft232rChip::TakeOutbox()
{
    std::vector<std::uint8_t> out;
    out.swap(outbox_);
    return out;
}

bool Ft232rChip::UnplugDue(Clock::time_point now) const { return unplugAt_ && now >= *unplugAt_; }

// Dropped transfers get no reply. The logs of requests and received bytes stay, so a test can
// still read them after the unplug.
void Ft232rChip::PowerOff()
{
    bulkIn_.clear();
    bulkOut_.clear();
    toModule_.clear();
    fromModule_.clear();
    onLine_.clear();
    receiveBuffer_.clear();
    outbox_.clear();
    overrun_ = false;
    echoedInBlock_ = 0;
    unplugAt_.reset();
    settings_ = ChipSettings{};
}

} // namespace Testbed
