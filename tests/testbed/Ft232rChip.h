#pragma once
// The chip itself, without sockets or threads: what it answers on the
// control pipe, how bytes cross its serial line at the speed the divisor
// gives, how it packs received bytes into bulk-in packets (two status bytes,
// then at most 62 data bytes) and holds a short packet back until its latency
// timer runs out, and the module behind it that answers each block.
// EmulatedChip drives it from its server thread under one lock.

#include "EmulatedChip.h"
#include "Ft232rDescriptors.h"
#include "UsbIpWire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace Testbed {

class Ft232rChip {
public:
    using Clock = std::chrono::steady_clock;

    explicit Ft232rChip(Ft232rDescriptors::Identity identity);

    // A CMD_SUBMIT (with its out data) or CMD_UNLINK from the host. Replies go
    // to the outbox, now or when the chip is ready to give them.
    void Submit(const UsbIpWire::UrbHeader &header, std::vector<std::uint8_t> outData,
                Clock::time_point now);
    void Unlink(const UsbIpWire::UrbHeader &header);
    // Moves the chip's time on to `now`.
    void Advance(Clock::time_point now);
    // When Advance has something to do next, if ever.
    std::optional<Clock::time_point> NextEvent() const;
    std::vector<std::uint8_t> TakeOutbox();
    // The module's script asked to be unplugged by now.
    bool UnplugDue(Clock::time_point now) const;
    // Unplugged: URBs in flight are dropped and the chip is at its power-on
    // state when it is plugged in again. The module's script stays.
    void PowerOff();

    // --- What tests script and read (see EmulatedChip) ---
    void SetAnswer(const ModuleAnswer &answer) { answer_ = answer; }
    void ModuleSends(const std::vector<std::uint8_t> &bytes, Clock::time_point now);
    void SetGreeting(std::vector<std::uint8_t> bytes) { greeting_ = std::move(bytes); }
    void SetChatter(std::vector<std::uint8_t> bytes, std::chrono::milliseconds pause,
                    Clock::time_point now);
    void HoldTransmit(bool hold) { holdTransmit_ = hold; }
    const std::vector<ChipRequest> &Requests() const { return requests_; }
    void ClearRequests() { requests_.clear(); }
    ChipSettings Settings() const { return settings_; }
    const std::vector<std::uint8_t> &Received() const { return received_; }
    void ClearReceived() { received_.clear(); }
    // No block from the host waits or is still on the line to the module.
    bool TransmitIdle() const { return bulkOut_.empty() && toModule_.empty(); }
    // Bytes from the module in the receive buffer, for the host's next packets.
    std::size_t HeldForHost() const { return receiveBuffer_.size(); }
    const Ft232rDescriptors::Identity &Identity() const { return identity_; }

private:
    struct PendingUrb {
        std::uint32_t sequenceNumber = 0;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> data;
    };
    // A byte on one of the two serial lines, and when its stop bit ends.
    struct LineByte {
        Clock::time_point done;
        std::uint8_t byte = 0;
        bool endsBlock = false;
    };

    void Control(const UsbIpWire::UrbHeader &header, const std::vector<std::uint8_t> &outData,
                 Clock::time_point now);
    // The chip's own requests; returns the in data, or nothing for a stall.
    std::optional<std::vector<std::uint8_t>> VendorRequest(const UsbIpWire::SetupPacket &setup,
                                                           Clock::time_point now);
    std::optional<std::vector<std::uint8_t>> StandardRequest(const UsbIpWire::SetupPacket &setup);
    void Reply(std::uint32_t sequenceNumber, std::int32_t status,
               const std::vector<std::uint8_t> &inData, std::int32_t actualLength);
    void ResetSio();
    Clock::duration ByteTime() const;
    void TakeOutTransfers(Clock::time_point now);
    void ModuleHears(Clock::time_point now);
    void SendOnLine(Clock::time_point now);
    void LandOnChip(Clock::time_point now);
    void SendInPackets(Clock::time_point now);
    std::vector<std::uint8_t> StatusBytes() const;

    Ft232rDescriptors::Identity identity_;
    std::vector<std::uint16_t> eeprom_;
    ChipSettings settings_;
    std::vector<std::uint8_t> outbox_;

    std::deque<PendingUrb> bulkIn_;
    std::deque<PendingUrb> bulkOut_;
    std::deque<LineByte> toModule_;    // host to module, in the chip's buffer
    Clock::time_point toModuleFree_{}; // when that line is idle again
    std::multimap<Clock::time_point, std::uint8_t>
        fromModule_;              // what the module will send, by when
    std::deque<LineByte> onLine_; // module to chip, on the wire
    Clock::time_point fromModuleFree_{};
    std::deque<std::uint8_t> receiveBuffer_; // in the chip, for the host
    bool overrun_ = false;
    Clock::time_point lastInPacket_{};

    ModuleAnswer answer_;
    std::size_t echoedInBlock_ = 0;
    Clock::time_point lastAnswerByte_{};
    std::vector<std::uint8_t> greeting_;
    std::vector<std::uint8_t> chatter_;
    std::chrono::milliseconds chatterPause_{0};
    Clock::time_point nextChatter_{};
    std::optional<Clock::time_point> unplugAt_;
    bool holdTransmit_ = false;

    std::vector<ChipRequest> requests_;
    std::vector<std::uint8_t> received_;
};

} // namespace Testbed
