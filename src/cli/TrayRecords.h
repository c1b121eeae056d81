#pragma once
// What --all and --watch say on standard error about their children's
// records. Each child keeps its module's record itself and says what became
// of it in its JSON; its standard error is read by the tray, not shown. So
// this process says it, once rather than once per child: a reason that a
// record was not kept, once per run; a server that cannot be reached, with
// how many records wait for it, once at the end of --all (counted in the
// station's file then, as the children finish at the same time) and, for
// --watch, whenever the server goes away, with what was uploaded when it is
// back.

#include "CommandLine.h"
#include "TestOutcome.h"

#include <iosfwd>
#include <set>
#include <string>

class TrayRecords {
public:
    // Before any child starts: counts what waits from earlier runs.
    TrayRecords(const char *program, const CommandLine::Options &options, std::ostream &err);

    // A module's outcome, as its child reported it.
    void Add(const TestOutcome &outcome);
    // The end of --all.
    void End();

private:
    bool ForServer() const;
    int WaitingNow() const;
    void SayOnce(const std::string &text);
    void SayUploaded(int records);

    const char *program_;
    const CommandLine::Options &options_;
    std::ostream &err_;
    bool watch_;
    std::set<std::string> said_;
    int waitingBefore_ = 0;
    // --all: this run's records that still waited when their child ended,
    // the last reason given, and the most that a child counted.
    int ownWaiting_ = 0;
    int mostWaiting_ = 0;
    std::string serverProblem_;
    // --watch: the server did not answer the last time a child tried.
    bool serverAway_ = false;
};
