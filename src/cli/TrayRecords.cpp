/*
 * Condenses what the tests report about their records into a few lines on the error stream. In a
 * watch, Add speaks as soon as the server's state changes; otherwise it only counts, and End works
 * out the totals from the count taken at construction. The options and the stream are held by
 * reference and must outlive the object.
 */
#include "TrayRecords.h"

#include "DatabaseTarget.h"
#include "Recorder.h"

#include <algorithm>
#include <ostream>
#include <utility>

TrayRecords::TrayRecords(const char *program, const CommandLine::Options &options,
                         std::ostream &err)
    : program_(program), options_(options), err_(err),
      watch_(options.action == CommandLine::Action::Watch)
{
    if (ForServer() && !watch_)
        waitingBefore_ = std::max(0, WaitingNow());
}

bool TrayRecords::ForServer() const
{
    return options_.record && options_.database &&
           options_.database->kind == DatabaseTarget::Kind::PostgreSql;
}

int TrayRecords::WaitingNow() const
{
    // Dereferences the database option, so ForServer must have been true.
    return Recorder::CountWaiting(*options_.database, DatabaseTarget::DefaultSqlitePath());
}

void TrayRecords::SayOnce(const std::string &text)
{
    if (said_.insert(text).second)
        err_ << program_ << ": " << text << '\n' << std::flush;
}

void TrayRecords::SayUploaded(int records)
{
    if (records <= 0)
        return;
    err_ << program_ << ": uploaded " << records << " earlier record" << (records == 1 ? "" : "s")
         << " to " << DatabaseTarget::Display(*options_.database).toLocal8Bit().toStdString()
         << '\n'
         << std::flush;
}

void TrayRecords::Add(const TestOutcome &outcome)
{
    if (!outcome.record)
        return;
    const RecordFate &fate = *outcome.record;
    switch (fate.keeping) {
    case Keeping::NotRecorded:
        SayOnce("not recorded: " + fate.problem);
        return;
    case Keeping::Recorded:
        // The server has it, but the station's own file failed.
        if (!fate.problem.empty())
            SayOnce(fate.problem);
        if (watch_) {
            // Re-arms the message below, so the next outage is announced again.
            serverAway_ = false;
            SayUploaded(fate.uploadedEarlier);
        }
        return;
    case Keeping::WaitingForUpload:
        break;
    }
    if (!watch_) {
        ++ownWaiting_;
        mostWaiting_ = std::max(mostWaiting_, fate.waiting);
        serverProblem_ = fate.problem;
        return;
    }
    if (!std::exchange(serverAway_, true))
        err_ << program_ << ": " << fate.problem << "; recorded locally; " << fate.waiting
             << " waiting for upload\n"
             << std::flush;
}

void TrayRecords::End()
{
    if (!ForServer())
        return;
    int waiting = WaitingNow();
    // A negative count means none could be taken; the highest one a child reported stands in.
    if (waiting < 0)
        waiting = mostWaiting_;
    // Uploads go oldest first: what still waits beyond this run's own is
    // what is left of the earlier runs'.
    const int earlierLeft = std::max(0, waiting - ownWaiting_);
    // With 5 waiting before, 2 of this run's own and 4 waiting now, earlierLeft is 2 and 3 are
    // reported as uploaded. The min keeps the result from going below zero.
    SayUploaded(waitingBefore_ - std::min(waitingBefore_, earlierLeft));
    if (ownWaiting_ > 0)
        err_ << program_ << ": " << serverProblem_ << "; recorded locally; " << waiting
             << " waiting for upload\n"
             << std::flush;
}
