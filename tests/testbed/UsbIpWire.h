#pragma once
// The USB/IP messages the emulated chip exchanges with the attach tool and
// the kernel's virtual host controller (vhci-hcd): the device list and
// import of the set-up phase, then URB submits and unlinks. Every field on
// the wire is big-endian, except the setup packet, which travels as the USB
// bus has it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace UsbIpWire {

inline constexpr std::uint16_t ProtocolVersion = 0x0111;
inline constexpr std::uint16_t RequestDeviceList = 0x8005;
inline constexpr std::uint16_t ReplyDeviceList = 0x0005;
inline constexpr std::uint16_t RequestImport = 0x8003;
inline constexpr std::uint16_t ReplyImport = 0x0003;
inline constexpr std::size_t OperationHeaderSize = 8;
inline constexpr std::size_t BusIdSize = 32;

inline constexpr std::uint32_t CommandSubmit = 1;
inline constexpr std::uint32_t CommandUnlink = 2;
inline constexpr std::uint32_t ReturnSubmit = 3;
inline constexpr std::uint32_t ReturnUnlink = 4;
inline constexpr std::size_t UrbHeaderSize = 48;
inline constexpr std::uint32_t DirectionOut = 0;
inline constexpr std::uint32_t DirectionIn = 1;

// Speeds as the kernel numbers them.
inline constexpr std::uint32_t FullSpeed = 2;

// What the set-up phase tells about a device.
struct DeviceSummary {
    std::string busId; // e.g. "1-1"
    std::uint32_t busNumber = 0;
    std::uint32_t deviceNumber = 0;
    std::uint32_t speed = FullSpeed;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    std::uint8_t deviceClass = 0;
    std::uint8_t deviceSubClass = 0;
    std::uint8_t deviceProtocol = 0;
    std::uint8_t configurationValue = 1;
    std::uint8_t configurationCount = 1;
    struct Interface {
        std::uint8_t interfaceClass = 0;
        std::uint8_t interfaceSubClass = 0;
        std::uint8_t interfaceProtocol = 0;
    };
    std::vector<Interface> interfaces;

    // How vhci-hcd names the device in its status table and in every URB.
    std::uint32_t DeviceId() const { return busNumber << 16 | deviceNumber; }
};

struct OperationHeader {
    std::uint16_t version = 0;
    std::uint16_t code = 0;
    std::uint32_t status = 0;
};

std::optional<OperationHeader> ParseOperationHeader(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> OperationHeaderBytes(std::uint16_t code, std::uint32_t status);
// The device record of both replies; the device list adds the interfaces.
void AppendDevice(std::vector<std::uint8_t> &out, const DeviceSummary &device, bool withInterfaces);
std::vector<std::uint8_t> DeviceListReply(std::span<const DeviceSummary> devices);
std::vector<std::uint8_t> ImportReply(const DeviceSummary *device); // null: refused
std::vector<std::uint8_t> ImportRequest(const std::string &busId);

// One URB message header, the fields of every command in one place.
struct UrbHeader {
    std::uint32_t command = 0;
    std::uint32_t sequenceNumber = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t direction = 0;
    std::uint32_t endpoint = 0;
    // CMD_SUBMIT
    std::uint32_t transferFlags = 0;
    std::int32_t transferLength = 0;
    std::array<std::uint8_t, 8> setup{};
    // CMD_UNLINK: the submit to cancel
    std::uint32_t unlinkSequenceNumber = 0;
    // RET_SUBMIT / RET_UNLINK
    std::int32_t status = 0;
    std::int32_t actualLength = 0;
};

UrbHeader ParseUrbHeader(std::span<const std::uint8_t, UrbHeaderSize> bytes);
std::vector<std::uint8_t> UrbHeaderBytes(const UrbHeader &header);
std::vector<std::uint8_t> SubmitReturn(std::uint32_t sequenceNumber, std::int32_t status,
                                       std::span<const std::uint8_t> inData,
                                       std::int32_t actualLength);
std::vector<std::uint8_t> UnlinkReturn(std::uint32_t sequenceNumber, std::int32_t status);

// The USB setup packet inside a control submit.
struct SetupPacket {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};
SetupPacket ParseSetup(const std::array<std::uint8_t, 8> &setup);
std::array<std::uint8_t, 8> SetupBytes(const SetupPacket &setup);

} // namespace UsbIpWire
