#include "SimulatedDriver.h"

#include "ChipSpeed.h"
#include "NameArea.h"
#include "TrayFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

namespace SimulatedDriver {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct Arrival {
    Clock::time_point at;
    std::uint8_t byte;
};

struct Slot {
    Module config;
    LinkState link;
    std::uintptr_t handle = 0;      // 0 while closed
    std::deque<Arrival> incoming;   // bytes on their way back, in arrival order
    Clock::time_point lineFreeAt{}; // when the transmitter has sent everything
    Clock::time_point chatterFrom{};
    std::uint64_t chatterTaken = 0;
    bool unplugged = false;
    // The module a handle was opened to: another one in its port since
    // (the demo's tray file) is as good as the first one pulled.
    std::string openedSerialNumber;
};

struct Failure {
    DeviceStatus status;
    std::optional<std::uint32_t> countLeft;
};

std::vector<Module> configured;
std::vector<Slot> slots;
std::map<Call, Failure> failures;
std::vector<CallRecord> callLog;
constexpr std::size_t CallLogLimit = 512;
std::function<void(const CallRecord &)> callObserver;
// Handles are never reused, so a handle kept after its close stays invalid.
std::uintptr_t nextHandle = 0x5100;

std::vector<Module> DefaultModules() { return {Module{}}; }

// The tray's round, and when in it each module is plugged in and pulled.
constexpr std::int64_t TrayRoundMs = 12000;
constexpr std::int64_t TrayStaggerMs = 1500;
constexpr std::int64_t TrayAttachedMs = 7000;
std::optional<std::int64_t> trayEpochMs;
bool trayRounds = false;
// The demo's tray that a person fills (TrayFile.h); empty without one.
std::string trayFile;

// The test block with one byte changed, as the tray file's wrong-byte module
// answers it.
std::vector<std::uint8_t> WrongByteReply()
{
    std::vector<std::uint8_t> reply;
    for (std::uint8_t byte = '0'; byte < '0' + 32; ++byte)
        reply.push_back(byte);
    reply[9] = '8';
    return reply;
}

void FollowTheTrayFile()
{
    const std::optional<std::vector<TrayFileEntry>> entries = ReadTrayFile(trayFile);
    // A file being replaced just now: the tray stays as it was.
    if (!entries)
        return;
    for (Slot &slot : slots) {
        slot.unplugged = true;
        for (const TrayFileEntry &entry : *entries) {
            if (entry.location != slot.config.location)
                continue;
            slot.unplugged = false;
            slot.config.serialNumber = entry.serialNumber;
            slot.config.answer = entry.kind == TrayModuleKind::Good     ? Answer::Echo
                                 : entry.kind == TrayModuleKind::Silent ? Answer::Silent
                                                                        : Answer::Fixed;
            slot.config.fixedReply = WrongByteReply();
        }
    }
}

// Where the tray's round is now, for every slot.
void FollowTheTray()
{
    if (!trayFile.empty()) {
        FollowTheTrayFile();
        return;
    }
    if (!trayRounds || !trayEpochMs)
        return;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t inRound = ((now - *trayEpochMs) % TrayRoundMs + TrayRoundMs) % TrayRoundMs;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::int64_t since = inRound - static_cast<std::int64_t>(i) * TrayStaggerMs;
        slots[i].unplugged = since < 0 || since >= TrayAttachedMs;
    }
}

void RebuildSlots()
{
    slots.clear();
    for (const Module &m : configured)
        slots.push_back(Slot{m, {}, 0, {}, {}, {}, 0, false, {}});
}

// The bus starts as Reset leaves it; the log's room is taken once, up front.
struct Setup {
    Setup()
    {
        callLog.reserve(CallLogLimit);
        Reset();
    }
};
const Setup setup;

DeviceStatus Record(Call call, DeviceStatus status)
{
    // A demo left running must not grow without bound: keep the recent calls.
    if (callLog.size() >= CallLogLimit)
        callLog.erase(callLog.begin(), callLog.begin() + CallLogLimit / 2);
    callLog.push_back({call, status});
    if (callObserver)
        callObserver(callLog.back());
    return status;
}

const Failure *FailureFor(Call call)
{
    const auto it = failures.find(call);
    return it == failures.end() ? nullptr : &it->second;
}

Slot *SlotFor(DriverHandle handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0)
        return nullptr;
    for (Slot &slot : slots)
        if (slot.handle == value)
            return &slot;
    return nullptr;
}

// Sleeps until `when` has come. The standard sleeps may return early (under
// MinGW's threads on Wine they do, by a tenth of a millisecond and more), and
// the module's line time must hold wherever it runs: sleep again until the
// clock itself says the time is up.
void SleepUntil(Clock::time_point when)
{
    while (Clock::now() < when)
        std::this_thread::sleep_until(when);
}

Clock::duration CharacterTime(const LinkState &link)
{
    return std::chrono::duration_cast<Clock::duration>(Seconds(CharacterSeconds(link)));
}

// What the module sends back for `bytes` that left the line ending at `sent`.
void ScheduleAnswer(Slot &slot, const std::uint8_t *bytes, std::uint32_t count,
                    Clock::time_point firstSent)
{
    const Clock::duration each = CharacterTime(slot.link);
    auto sendBack = [&](const std::uint8_t *data, std::size_t n, Clock::time_point from) {
        Clock::time_point at =
            std::max(from, slot.incoming.empty() ? from : slot.incoming.back().at);
        for (std::size_t i = 0; i < n; ++i) {
            at += each;
            slot.incoming.push_back({at, data[i]});
        }
    };
    switch (slot.config.answer) {
    case Answer::Echo:
        // Joined lines: each byte is back as soon as it has been sent.
        sendBack(bytes, count, firstSent);
        break;
    case Answer::Partial:
        sendBack(bytes, std::min(count, slot.config.partialCount), firstSent);
        break;
    case Answer::Fixed:
        sendBack(slot.config.fixedReply.data(), slot.config.fixedReply.size(),
                 firstSent + each * count);
        break;
    case Answer::Silent:
    case Answer::Chatter:
        break;
    }
}

// Moves the chattering module's bytes that have arrived by `until` into the
// incoming queue, never more than `wanted` of them.
void CollectChatter(Slot &slot, Clock::time_point until, std::size_t wanted)
{
    const std::vector<std::uint8_t> &pattern = slot.config.fixedReply;
    if (slot.config.answer != Answer::Chatter || pattern.empty())
        return;
    const Clock::duration each = CharacterTime(slot.link);
    while (slot.incoming.size() < wanted) {
        const Clock::time_point at = slot.chatterFrom + each * (slot.chatterTaken + 1);
        if (at > until)
            break;
        slot.incoming.push_back({at, pattern[slot.chatterTaken % pattern.size()]});
        ++slot.chatterTaken;
    }
}

// What has come in by `now` and not been read goes, as the real drivers drop
// it before a block goes out: a late answer to the last block, or chatter.
void DiscardArrived(Slot &slot, Clock::time_point now)
{
    while (!slot.incoming.empty() && slot.incoming.front().at <= now)
        slot.incoming.pop_front();
    if (slot.config.answer == Answer::Chatter && !slot.config.fixedReply.empty()) {
        const auto arrived =
            static_cast<std::uint64_t>((now - slot.chatterFrom) / CharacterTime(slot.link));
        slot.chatterTaken = std::max(slot.chatterTaken, arrived);
    }
}

Clock::time_point DeadlineAfter(std::uint32_t timeoutMs)
{
    // A time-out of 0 waits for nothing: a simulated module that never
    // answers must not hang its caller.
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// The modules a listing or an open can see, in bus order.
std::vector<Slot *> Attached()
{
    FollowTheTray();
    std::vector<Slot *> present;
    for (Slot &slot : slots)
        if (!slot.unplugged)
            present.push_back(&slot);
    return present;
}

DeviceStatus CountDevices(std::uint32_t *count)
{
    if (const Failure *f = FailureFor(Call::CountDevices)) {
        if (f->countLeft && count != nullptr)
            *count = *f->countLeft;
        return Record(Call::CountDevices, f->status);
    }
    if (count == nullptr)
        return Record(Call::CountDevices, Status::InvalidParameter);
    *count = static_cast<std::uint32_t>(Attached().size());
    return Record(Call::CountDevices, Status::Ok);
}

DeviceStatus ListName(Call call, std::uint32_t index, char *area, std::string Module::*name)
{
    if (const Failure *f = FailureFor(call))
        return Record(call, f->status);
    if (area == nullptr)
        return Record(call, Status::InvalidParameter);
    const std::vector<Slot *> present = Attached();
    if (index >= present.size())
        return Record(call, Status::DeviceNotFound);
    NameArea::CopyName(present[index]->config.*name, area);
    return Record(call, Status::Ok);
}

DeviceStatus DescriptionOf(std::uint32_t index, char *area)
{
    return ListName(Call::ListDescription, index, area, &Module::description);
}

DeviceStatus SerialNumberOf(std::uint32_t index, char *area)
{
    return ListName(Call::ListSerialNumber, index, area, &Module::serialNumber);
}

DeviceStatus LocationOf(std::uint32_t index, char *area)
{
    return ListName(Call::ListLocation, index, area, &Module::location);
}

const std::string Module::*NameOpenedBy(OpenBy by)
{
    switch (by) {
    case OpenBy::Description:
        return &Module::description;
    case OpenBy::SerialNumber:
        return &Module::serialNumber;
    case OpenBy::Location:
        break;
    }
    return &Module::location;
}

DeviceStatus Open(OpenBy by, const char *name, DriverHandle *handle)
{
    if (const Failure *f = FailureFor(Call::Open))
        return Record(Call::Open, f->status);
    if (name == nullptr || handle == nullptr)
        return Record(Call::Open, Status::InvalidParameter);
    const std::string Module::*const field = NameOpenedBy(by);
    for (Slot *present : Attached()) {
        Slot &slot = *present;
        if (slot.config.*field != name)
            continue;
        if (slot.handle != 0)
            return Record(Call::Open, Status::DeviceNotOpened);
        slot.link = LinkState{};
        slot.link.open = true;
        slot.incoming.clear();
        slot.lineFreeAt = Clock::now();
        slot.chatterFrom = Clock::now();
        slot.chatterTaken = 0;
        slot.handle = nextHandle++;
        slot.openedSerialNumber = slot.config.serialNumber;
        *handle = reinterpret_cast<DriverHandle>(slot.handle);
        return Record(Call::Open, Status::Ok);
    }
    return Record(Call::Open, Status::DeviceNotFound);
}

// Common prologue of every call on an open module.
template <typename Body>
DeviceStatus OnOpenModule(Call call, DriverHandle handle, Body body)
{
    if (const Failure *f = FailureFor(call))
        return Record(call, f->status);
    Slot *slot = SlotFor(handle);
    if (slot == nullptr)
        return Record(call, Status::InvalidHandle);
    FollowTheTray();
    const bool gone = slot->unplugged || slot->config.serialNumber != slot->openedSerialNumber;
    if (gone && call != Call::Close)
        return Record(call, Status::IoError);
    return Record(call, body(*slot));
}

DeviceStatus CloseHandle(DriverHandle handle)
{
    return OnOpenModule(Call::Close, handle, [](Slot &slot) {
        slot.handle = 0;
        slot.link.open = false;
        slot.incoming.clear();
        return Status::Ok;
    });
}

DeviceStatus SetDataCharacteristics(DriverHandle handle, std::uint8_t wordLength,
                                    std::uint8_t stopBits, std::uint8_t parity)
{
    return OnOpenModule(Call::SetDataCharacteristics, handle, [&](Slot &slot) {
        if ((wordLength != LinkCodes::Bits7 && wordLength != LinkCodes::Bits8) ||
            (stopBits != LinkCodes::StopBits1 && stopBits != LinkCodes::StopBits2) ||
            parity > LinkCodes::ParitySpace)
            return Status::InvalidParameter;
        slot.link.wordLength = wordLength;
        slot.link.stopBits = stopBits;
        slot.link.parity = parity;
        return Status::Ok;
    });
}

DeviceStatus SetFlowControl(DriverHandle handle, std::uint16_t flowControl, std::uint8_t xon,
                            std::uint8_t xoff)
{
    return OnOpenModule(Call::SetFlowControl, handle, [&](Slot &slot) {
        if (flowControl != LinkCodes::FlowNone && flowControl != LinkCodes::FlowRtsCts &&
            flowControl != LinkCodes::FlowDtrDsr && flowControl != LinkCodes::FlowXonXoff)
            return Status::InvalidParameter;
        slot.link.flowControl = flowControl;
        slot.link.xon = xon;
        slot.link.xoff = xoff;
        return Status::Ok;
    });
}

DeviceStatus SetTimeouts(DriverHandle handle, std::uint32_t readMs, std::uint32_t writeMs)
{
    return OnOpenModule(Call::SetTimeouts, handle, [&](Slot &slot) {
        slot.link.readTimeoutMs = readMs;
        slot.link.writeTimeoutMs = writeMs;
        return Status::Ok;
    });
}

DeviceStatus SetDivisor(DriverHandle handle, std::uint16_t divisor)
{
    return OnOpenModule(Call::SetDivisor, handle, [&](Slot &slot) {
        slot.link.divisor = divisor;
        slot.link.baud = ChipSpeed::BaudForDivisor(divisor);
        return Status::Ok;
    });
}

DeviceStatus Write(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *written)
{
    return OnOpenModule(Call::Write, handle, [&](Slot &slot) {
        if (written == nullptr || (buffer == nullptr && count > 0))
            return Status::InvalidParameter;
        *written = 0;
        const Clock::time_point now = Clock::now();
        if (count > 0)
            DiscardArrived(slot, now);
        const Clock::duration each = CharacterTime(slot.link);
        const Clock::time_point start = std::max(now, slot.lineFreeAt);
        std::uint32_t fits = count;
        if (slot.link.writeTimeoutMs != 0) {
            const Clock::time_point limit =
                now + std::chrono::milliseconds(slot.link.writeTimeoutMs);
            const auto room = limit > start ? (limit - start) / each : 0;
            fits = static_cast<std::uint32_t>(std::min<std::int64_t>(count, room));
        }
        const auto *bytes = static_cast<const std::uint8_t *>(buffer);
        slot.link.written.insert(slot.link.written.end(), bytes, bytes + fits);
        ScheduleAnswer(slot, bytes, fits, start);
        slot.lineFreeAt = start + each * fits;
        // The write returns once its bytes are on the line.
        SleepUntil(slot.lineFreeAt);
        *written = fits;
        return Status::Ok;
    });
}

DeviceStatus Read(DriverHandle handle, void *buffer, std::uint32_t count, std::uint32_t *received)
{
    return OnOpenModule(Call::Read, handle, [&](Slot &slot) {
        if (received == nullptr || (buffer == nullptr && count > 0))
            return Status::InvalidParameter;
        *received = 0;
        const Clock::time_point deadline = DeadlineAfter(slot.link.readTimeoutMs);
        CollectChatter(slot, deadline, count);
        // Nothing else feeds the queue while we wait, so the moment the read
        // completes is known in advance.
        Clock::time_point done = deadline;
        if (slot.incoming.size() >= count && count > 0)
            done = std::min(deadline, std::max(Clock::now(), slot.incoming[count - 1].at));
        else if (count == 0)
            done = Clock::now();
        SleepUntil(done);
        auto *out = static_cast<std::uint8_t *>(buffer);
        std::uint32_t n = 0;
        while (n < count && !slot.incoming.empty() && slot.incoming.front().at <= done) {
            out[n++] = slot.incoming.front().byte;
            slot.incoming.pop_front();
        }
        *received = n;
        return Status::Ok;
    });
}

const DriverTable table = {
    .name = "simulated module",
    .countDevices = CountDevices,
    .descriptionOf = DescriptionOf,
    .serialNumberOf = SerialNumberOf,
    // It stands in for the maker's library, which names no port; but it
    // tells the USB port each module sits in, as the kernel's ports do, so
    // that the demo can stand for a tray of modules.
    .portNameOf = nullptr,
    .locationOf = LocationOf,
    .open = Open,
    .close = CloseHandle,
    .setDataCharacteristics = SetDataCharacteristics,
    .setFlowControl = SetFlowControl,
    .setTimeouts = SetTimeouts,
    .setDivisor = SetDivisor,
    .write = Write,
    .read = Read,
    .lastFailureReason = nullptr,
    // It stands in for the maker's library, whose 8-bit names it keeps.
    .nameEncoding = NameEncoding::Windows1250,
};

} // namespace

const DriverTable &Driver() { return table; }

void UseTray(std::optional<std::int64_t> epochMs)
{
    std::vector<Module> tray(4);
    for (std::size_t i = 0; i < tray.size(); ++i) {
        tray[i].serialNumber = "UMU0000" + std::to_string(i + 1);
        tray[i].location = "1-1." + std::to_string(i + 1);
    }
    tray[2].answer = Answer::Partial;
    tray[2].partialCount = 20;
    tray[3].answer = Answer::Silent;
    SetModules(std::move(tray));
    trayEpochMs = epochMs;
    trayRounds = epochMs.has_value();
    trayFile.clear();
}

void UseTrayFile(const std::string &path)
{
    UseTray(std::nullopt);
    trayFile = path;
}

void Reset()
{
    trayEpochMs.reset();
    trayRounds = false;
    trayFile.clear();
    configured = DefaultModules();
    RebuildSlots();
    failures.clear();
    callLog.clear();
    callObserver = nullptr;
}

void SetModules(std::vector<Module> modules)
{
    configured = std::move(modules);
    RebuildSlots();
}

const std::vector<Module> &Modules() { return configured; }

void FailCall(Call call, DeviceStatus status, std::optional<std::uint32_t> countLeft)
{
    failures[call] = Failure{status, countLeft};
}

void ClearFailures() { failures.clear(); }

void Unplug(std::size_t index)
{
    if (index < slots.size())
        slots[index].unplugged = true;
}

void PlugIn(std::size_t index)
{
    if (index < slots.size())
        slots[index].unplugged = false;
}

LinkState Link(std::size_t index) { return index < slots.size() ? slots[index].link : LinkState{}; }

bool IsOpen(std::size_t index) { return index < slots.size() && slots[index].handle != 0; }

std::size_t OpenHandles()
{
    return static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const Slot &s) { return s.handle != 0; }));
}

const std::vector<CallRecord> &CallLog() { return callLog; }

void ClearCallLog() { callLog.clear(); }

void SetCallObserver(std::function<void(const CallRecord &)> observer)
{
    callObserver = std::move(observer);
}

double CharacterSeconds(const LinkState &link)
{
    const unsigned bits = 1u + link.wordLength + (link.parity != LinkCodes::ParityNone ? 1u : 0u) +
                          (link.stopBits == LinkCodes::StopBits2 ? 2u : 1u);
    return static_cast<double>(bits) / link.baud;
}

} // namespace SimulatedDriver
