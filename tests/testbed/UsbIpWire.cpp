/*
 * Turns USB/IP messages into bytes and back, for both ends of the connection: operation headers,
 * device lists and imports first, then URB headers with their data. Nothing here reads a socket or
 * keeps state; callers hand in bytes already received and get vectors ready to send. Numbers go
 * out big-endian through a few small helpers, and every field sits at a fixed offset, so the order
 * of the appends is the wire format. The eight setup bytes are the exception: they travel raw
 * inside the URB header and have their own little-endian conversions.
 */
#include "UsbIpWire.h"

#include <algorithm>

namespace UsbIpWire {

namespace {

// High byte first, whatever the host's own order: 0x0106 goes out as 01 06.
void Put16(std::vector<std::uint8_t> &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Put32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    Put16(out, static_cast<std::uint16_t>(value >> 16));
    Put16(out, static_cast<std::uint16_t>(value));
}

// Does not check the length: the caller must have made sure that four bytes follow `at`. Each byte
// is widened before its shift, since a plain int could not hold a top byte of 0x80 or more shifted
// by 24.
std::uint32_t Get32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 |
           static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// A zero-padded text field of fixed size.
void PutText(std::vector<std::uint8_t> &out, const std::string &text, std::size_t size)
{
    // One byte is kept back so that the field ends in a zero even when the text is cut: 300
    // characters in a field of 256 become 255 and one zero. `size` must be at least 1, or the
    // subtraction wraps.
    const std::size_t length = std::min(text.size(), size - 1);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    out.insert(out.end(), size - length, 0);
}

constexpr std::size_t PathSize = 256;

} // namespace

// Nothing when the bytes are too few for a header. The version and code are passed on unchecked,
// for the caller to judge.
std::optional<OperationHeader> ParseOperationHeader(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < OperationHeaderSize)
        return std::nullopt;
    OperationHeader header;
    header.version = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    header.code = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    header.status = Get32(bytes, 4);
    return header;
}

std::vector<std::uint8_t> OperationHeaderBytes(std::uint16_t code, std::uint32_t status)
{
    std::vector<std::uint8_t> out;
    Put16(out, ProtocolVersion);
    Put16(out, code);
    Put32(out, status);
    return out;
}

// Appends to `out`, so that records can follow a header or one another. The interface count is
// written either way; `withInterfaces` decides only whether the four-byte interface records come
// after it.
void AppendDevice(std::vector<std::uint8_t> &out, const DeviceSummary &device, bool withInterfaces)
{
    PutText(out, "/sys/devices/emulated/usb" + device.busId, PathSize);
    PutText(out, device.busId, BusIdSize);
    Put32(out, device.busNumber);
    Put32(out, device.deviceNumber);
    Put32(out, device.speed);
    Put16(out, device.vendorId);
    Put16(out, device.productId);
    Put16(out, device.bcdDevice);
    out.push_back(device.deviceClass);
    out.push_back(device.deviceSubClass);
    out.push_back(device.deviceProtocol);
    out.push_back(device.configurationValue);
    out.push_back(device.configurationCount);
    out.push_back(static_cast<std::uint8_t>(device.interfaces.size()));
    if (!withInterfaces)
        return;
    for (const DeviceSummary::Interface &interface : device.interfaces) {
        out.push_back(interface.interfaceClass);
        out.push_back(interface.interfaceSubClass);
        out.push_back(interface.interfaceProtocol);
        out.push_back(0); // padding
    }
}

// The count stands between the header and the records; with no devices the reply ends after a
// count of 0.
std::vector<std::uint8_t> DeviceListReply(std::span<const DeviceSummary> devices)
{
    std::vector<std::uint8_t> out = OperationHeaderBytes(ReplyDeviceList, 0);
    Put32(out, static_cast<std::uint32_t>(devices.size()));
    for (const DeviceSummary &device : devices)
        AppendDevice(out, device, true);
    return out;
}

std::vector<std::uint8_t> ImportReply(const DeviceSummary *device)
{
    // Status 1 is the tool's "request failed"; no device record follows it.
    std::vector<std::uint8_t> out = OperationHeaderBytes(ReplyImport, device != nullptr ? 0 : 1);
    if (device != nullptr)
        AppendDevice(out, *device, false);
    return out;
}

std::vector<std::uint8_t> ImportRequest(const std::string &busId)
{
    std::vector<std::uint8_t> out = OperationHeaderBytes(RequestImport, 0);
    PutText(out, busId, BusIdSize);
    return out;
}

// The span's fixed extent makes the caller supply a whole header, so no offset here needs a check.
// The first five words are common to all commands; the command decides how the rest is read, and
// an unknown one leaves the remaining fields as UrbHeader sets them up.
UrbHeader ParseUrbHeader(std::span<const std::uint8_t, UrbHeaderSize> bytes)
{
    UrbHeader header;
    header.command = Get32(bytes, 0);
    header.sequenceNumber = Get32(bytes, 4);
    header.deviceId = Get32(bytes, 8);
    header.direction = Get32(bytes, 12);
    header.endpoint = Get32(bytes, 16);
    switch (header.command) {
    case CommandSubmit:
        header.transferFlags = Get32(bytes, 20);
        header.transferLength = static_cast<std::int32_t>(Get32(bytes, 24));
        // Bytes 28 to 39 are skipped: the start frame, packet count and interval, which
        // UrbHeaderBytes writes as 0.
        std::copy_n(bytes.begin() + 40, 8, header.setup.begin());
        break;
    case CommandUnlink:
        header.unlinkSequenceNumber = Get32(bytes, 20);
        break;
    case ReturnSubmit:
    case ReturnUnlink:
        // Signed, as a failure is a negative number: 0xFFFFFFE0 on the wire is -32.
        header.status = static_cast<std::int32_t>(Get32(bytes, 20));
        header.actualLength = static_cast<std::int32_t>(Get32(bytes, 24));
        break;
    default:
        break;
    }
    return header;
}

std::vector<std::uint8_t> UrbHeaderBytes(const UrbHeader &header)
{
    std::vector<std::uint8_t> out;
    out.reserve(UrbHeaderSize);
    Put32(out, header.command);
    Put32(out, header.sequenceNumber);
    Put32(out, header.deviceId);
    Put32(out, header.direction);
    Put32(out, header.endpoint);
    switch (header.command) {
    case CommandSubmit:
        Put32(out, header.transferFlags);
        Put32(out, static_cast<std::uint32_t>(header.transferLength));
        Put32(out, 0); // start frame
        Put32(out, 0); // number of packets: not isochronous
        Put32(out, 0); // interval
        out.insert(out.end(), header.setup.begin(), header.setup.end());
        break;
    case CommandUnlink:
        Put32(out, header.unlinkSequenceNumber);
        break;
    // Both returns come here, but only a submit's carries a length; in an unlink's that place
    // stays zero.
    default:
        Put32(out, static_cast<std::uint32_t>(header.status));
        if (header.command == ReturnSubmit)
            Put32(out, static_cast<std::uint32_t>(header.actualLength));
        break;
    }
    // The shorter forms are filled up with zeros, because the other end reads a header of the same
    // size for every command: an unlink has only 24 bytes by now.
    out.resize(UrbHeaderSize, 0);
    return out;
}

// `actualLength` is separate from `inData` since an OUT transfer reports how many bytes were taken
// yet sends none back. The two are not compared here.
std::vector<std::uint8_t> SubmitReturn(std::uint32_t sequenceNumber, std::int32_t status,
                                       std::span<const std::uint8_t> inData,
                                       std::int32_t actualLength)
{
    UrbHeader header;
    header.command = ReturnSubmit;
    header.sequenceNumber = sequenceNumber;
    header.status = status;
    header.actualLength = actualLength;
    std::vector<std::uint8_t> out = UrbHeaderBytes(header);
    out.insert(out.end(), inData.begin(), inData.end());
    return out;
}

std::vector<std::uint8_t> UnlinkReturn(std::uint32_t sequenceNumber, std::int32_t status)
{
    UrbHeader header;
    header.command = ReturnUnlink;
    header.sequenceNumber = sequenceNumber;
    header.status = status;
    return UrbHeaderBytes(header);
}

// Little-endian, as USB itself has it, unlike the header around it: bytes 34 12 make 0x1234.
SetupPacket ParseSetup(const std::array<std::uint8_t, 8> &setup)
{
    SetupPacket packet;
    packet.requestType = setup[0];
    packet.request = setup[1];
    packet.value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
    packet.index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
    packet.length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
    return packet;
}

std::array<std::uint8_t, 8> SetupBytes(const SetupPacket &setup)
{
    return {setup.requestType,
            setup.request,
            static_cast<std::uint8_t>(setup.value),
            static_cast<std::uint8_t>(setup.value >> 8),
            static_cast<std::uint8_t>(setup.index),
            static_cast<std::uint8_t>(setup.index >> 8),
            static_cast<std::uint8_t>(setup.length),
            static_cast<std::uint8_t>(setup.length >> 8)};
}

} // namespace UsbIpWire
