#pragma once
// --list and --test: the same layer operations, the same driver calls and the
// same failure texts as the window, written to standard output and standard
// error instead of shown. Nothing waits for a person: every failure is
// printed and the run goes on or ends with an exit status a script can read.

#include "CommandLine.h"
#include "TestOutcome.h"

#include <iosfwd>
#include <optional>
#include <vector>

namespace ConsoleRun {

namespace ExitStatus {
inline constexpr int AllGood = 0;
inline constexpr int AnswerDiffered = 1; // an answer differed or was short
inline constexpr int DriverFailed = 2;   // a driver call failed or no module was found
inline constexpr int NotRecorded = 2;    // --record could not keep the verdict where asked
inline constexpr int BadArguments = 64;
} // namespace ExitStatus

// The summary's times: the median (the mean of the middle two for an even
// count) and the worst, none for no exchange.
struct Times {
    std::optional<double> median;
    std::optional<double> worst;
};
Times SummariseTimes(std::vector<double> milliseconds);

// Both run on whatever driver the layer has; `program` names the output.
int List(const char *program, const CommandLine::Options &options, std::ostream &out,
         std::ostream &err);
int Test(const char *program, const CommandLine::Options &options, std::ostream &out,
         std::ostream &err);
// --test as Test() runs and prints it, with what it came to (and, with
// --record, what became of its record, which it keeps before it returns).
TestOutcome TestModule(const char *program, const CommandLine::Options &options, std::ostream &out,
                       std::ostream &err);
// 0 for a pass, 1 for a failure, 2 for an error or a verdict that could not
// be kept where asked: the exit status of --test.
int ExitStatusOf(const TestOutcome &outcome);

} // namespace ConsoleRun
