#include "TrayEngine.h"

#include "ChildOutcome.h"
#include "DeviceAccess.h"

#include <QProcess>
#include <QTimer>

#include <set>
#include <utility>

namespace Tray {

// One module the tray knows of, attached or not.
struct TrayEngine::Slot {
    Module module;
    bool attached = false;
    // Tested (or being tested) since it was last plugged in.
    bool testedThisPlugIn = false;
    // Plugged in again while the last plug-in's test still ran: test once
    // that one has ended.
    bool testAgain = false;
    QProcess *process = nullptr;
    std::chrono::system_clock::time_point startedAt;
};

namespace {

// A child that has not ended this long after it was asked to stop is ended.
constexpr int StopGraceMs = 800;

// Listings in a row before one that keeps changing is looked at again later,
// after SettleMs.
constexpr int MaxListings = 4;
constexpr int SettleMs = 100;

// The layer's failures while the tray lists go to `failed`, not to the
// caller's reporter.
class ListingFailures {
public:
    explicit ListingFailures(std::vector<DeviceAccess::ErrorReport> &failed)
        : previous_(DeviceAccess::SetErrorReporter(
              [&failed](const DeviceAccess::ErrorReport &r) { failed.push_back(r); }))
    {}
    ~ListingFailures() { DeviceAccess::SetErrorReporter(std::move(previous_)); }
    ListingFailures(const ListingFailures &) = delete;
    ListingFailures &operator=(const ListingFailures &) = delete;

private:
    DeviceAccess::ErrorReporter previous_;
};

template <typename... Args>
void Tell(const std::function<void(Args...)> &event, const std::remove_reference_t<Args> &...args)
{
    if (event)
        event(args...);
}

} // namespace

std::string KeyOf(const Module &module) { return module.location + '\n' + module.serialNumber; }

TrayEngine::TrayEngine(TraySetup setup) : setup_(std::move(setup))
{
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    QObject::connect(&settle_, &QTimer::timeout, &settle_, [this] { LookAgain(); });
}

TrayEngine::~TrayEngine()
{
    // Children still running belong to nobody after this: end them.
    for (auto &[key, slot] : slots_) {
        if (slot->process != nullptr) {
            slot->process->disconnect();
            slot->process->kill();
            slot->process->waitForFinished(StopGraceMs);
            delete slot->process;
        }
    }
}

std::size_t TrayEngine::Running() const
{
    std::size_t running = 0;
    for (const auto &[key, slot] : slots_)
        running += slot->process != nullptr ? 1 : 0;
    return running;
}

std::size_t TrayEngine::Once()
{
    LookAgain();
    const std::size_t started = Running();
    FinishIfDone();
    return started;
}

void TrayEngine::Watch(std::unique_ptr<ModuleChanges> changes)
{
    watching_ = true;
    changes_ = std::move(changes);
    LookAgain();
    if (changes_)
        changes_->Start([this] { LookAgain(); });
}

void TrayEngine::Stop()
{
    if (stopping_)
        return;
    stopping_ = true;
    watching_ = false;
    changes_.reset();
    for (auto &[key, slot] : slots_) {
        slot->testAgain = false;
        QProcess *process = slot->process;
        if (process == nullptr)
            continue;
        // The child ends the exchange in progress, closes its module and
        // prints its outcome. The end of its input is the one way to ask
        // that every system has (a windowless program on Windows takes no
        // signal), and unlike SIGTERM it cannot come before the child is
        // ready to hear it: it waits in the pipe.
        process->closeWriteChannel();
        QTimer::singleShot(StopGraceMs, process, [process] { process->kill(); });
    }
    FinishIfDone();
}

void TrayEngine::LookAgain()
{
    if (stopping_)
        return;
    std::vector<DeviceAccess::ErrorReport> failed;
    std::vector<Module> listed;
    bool steady = false;
    {
        const ListingFailures failures(failed);
        // The layer lists name by name, and a module plugged in or pulled in
        // between makes one listing mix two modules' names (a module that is
        // not there): a listing counts once the next one agrees with it.
        std::vector<Module> again;
        bool listedAll = ModuleListing::List(listed);
        for (int look = 1; listedAll && !steady && look < MaxListings; ++look) {
            listedAll = ModuleListing::List(again);
            steady = listedAll && again == listed;
            listed.swap(again);
        }
        if (!listedAll) {
            // Looked at four times a second, a driver that keeps failing
            // would say so as often.
            if (!std::exchange(listingFails_, true))
                for (const DeviceAccess::ErrorReport &report : failed)
                    Tell(setup_.events.listingFailed, report);
            return;
        }
    }
    listingFails_ = false;
    if (!steady && watching_) {
        // Still changing: look again once it has settled. (A single look
        // takes the last listing.)
        settle_.start();
        return;
    }
    std::set<std::string> present;
    for (const Module &module : listed) {
        if (!setup_.filter.Matches(module))
            continue;
        const std::string key = KeyOf(module);
        // Not there yet for a test, so not yet plugged in: the system tells
        // again once it is. A module attached already stays so.
        const auto known = slots_.find(key);
        const bool attached = known != slots_.end() && known->second->attached;
        if (!attached && changes_ && !changes_->Ready(module.port))
            continue;
        // Two modules that cannot be told apart are one as far as this goes.
        if (!present.insert(key).second)
            continue;
        std::unique_ptr<Slot> &slot = slots_[key];
        if (!slot)
            slot = std::make_unique<Slot>();
        if (slot->attached)
            continue;
        slot->module = module;
        slot->attached = true;
        slot->testedThisPlugIn = false;
        Tell(setup_.events.arrived, slot->module);
        if (slot->process != nullptr)
            slot->testAgain = true;
        else
            StartTest(key);
    }
    for (auto &[key, slot] : slots_) {
        if (slot->attached && !present.contains(key)) {
            slot->attached = false;
            slot->testAgain = false;
            Tell(setup_.events.pulled, slot->module);
        }
    }
}

void TrayEngine::StartTest(const std::string &key)
{
    Slot &slot = *slots_.at(key);
    slot.testedThisPlugIn = true;
    slot.startedAt = std::chrono::system_clock::now();
    auto *process = new QProcess;
    slot.process = process;
    QObject::connect(process, &QProcess::finished, process,
                     [this, key, process] { TestEnded(key, process); });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [this, key, process](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             TestEnded(key, process);
                     });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(setup_.environment);
    process->setProcessEnvironment(environment);
    Tell(setup_.events.testStarted, slot.module);
    process->start(setup_.program, setup_.arguments(slot.module));
}

void TrayEngine::TestEnded(const std::string &key, QProcess *process)
{
    Slot &slot = *slots_.at(key);
    if (slot.process != process)
        return;
    slot.process = nullptr;
    const bool ended = process->exitStatus() == QProcess::NormalExit &&
                       process->error() != QProcess::FailedToStart;
    const TestOutcome outcome =
        ChildOutcome({process->readAllStandardOutput(), process->readAllStandardError(),
                      ended ? process->exitCode() : -1},
                     slot.module, slot.startedAt);
    process->deleteLater();
    Tell(setup_.events.testFinished, slot.module, outcome);
    if (slot.testAgain && slot.attached && !stopping_) {
        slot.testAgain = false;
        StartTest(key);
    }
    FinishIfDone();
}

void TrayEngine::FinishIfDone()
{
    if (finishedSent_ || (watching_ && !stopping_) || Running() > 0)
        return;
    finishedSent_ = true;
    Tell(setup_.events.finished);
}

} // namespace Tray
