#pragma once
// A tray of modules, tested each in a process of its own: the device access
// layer holds one module by design, so every module gets a child process of
// the program (--test for just that module, with --json to read its outcome
// back) while this process only lists the modules and follows them coming
// and going. Nothing here prints: the caller hears of every step through
// TrayEvents and shows it as it likes (lines on a terminal, a tile per USB
// port in a window).
//
// Modules are told apart by the USB port they sit in where the driver tells
// it (a module replaced by another in the same port is a new plug-in), else
// by their serial number.

#include "ModuleChanges.h"
#include "ModuleListing.h"
#include "TestOutcome.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace Tray {

// Where a module sits, as the tray knows it.
using Module = ModuleListing::Module;

struct TrayEvents {
    // A matching module is there: attached when the run started, or plugged in.
    std::function<void(const Module &)> arrived;
    // Its test has started (its child process runs).
    std::function<void(const Module &)> testStarted;
    // Its test has ended; `outcome` is what the child reported (an error if
    // the child ended without a verdict).
    std::function<void(const Module &, const TestOutcome &)> testFinished;
    // It is no longer attached.
    std::function<void(const Module &)> pulled;
    // Listing the modules failed (the count), as the layer reported it; told
    // once for failures in a row, again after a listing has worked.
    std::function<void(const DeviceAccess::ErrorReport &)> listingFailed;
    // No test runs and none will start: after Once() when every test has
    // ended, after Stop() when every child has.
    std::function<void()> finished;
};

struct TraySetup {
    QString program; // started for each module's test
    // The arguments that test one module, which the caller builds from its
    // own options.
    std::function<QStringList(const Module &)> arguments;
    // Set for each child on top of this process's environment: what the
    // child needs to know that the end of its standard input asks it to stop.
    QProcessEnvironment environment;
    // Which modules are tested.
    ModuleListing::Filter filter;
    TrayEvents events;
};

class TrayEngine {
public:
    explicit TrayEngine(TraySetup setup);
    ~TrayEngine();
    TrayEngine(const TrayEngine &) = delete;
    TrayEngine &operator=(const TrayEngine &) = delete;

    // Tests every matching module attached now, all at once; `finished`
    // follows the last outcome. Returns how many tests were started.
    std::size_t Once();
    // Tests the modules attached now, then each one as it is plugged in
    // (once per plug-in), until Stop().
    void Watch(std::unique_ptr<ModuleChanges> changes);
    // Stops the children (each ends the exchange in progress and closes its
    // module) and starts no more; `finished` follows the last of them. A
    // child is asked by the end of its standard input, which is closed; one
    // that has not ended a moment later is killed.
    void Stop();

    bool Stopping() const { return stopping_; }
    std::size_t Running() const;

private:
    struct Slot;
    void LookAgain();
    void StartTest(const std::string &key);
    void TestEnded(const std::string &key, QProcess *process);
    void FinishIfDone();

    TraySetup setup_;
    std::unique_ptr<ModuleChanges> changes_;
    std::map<std::string, std::unique_ptr<Slot>> slots_;
    bool watching_ = false;
    bool stopping_ = false;
    bool finishedSent_ = false;
    bool listingFails_ = false;
    // Looks again at a listing that was still changing.
    QTimer settle_;
};

// The key a module is told apart by.
std::string KeyOf(const Module &module);

} // namespace Tray
