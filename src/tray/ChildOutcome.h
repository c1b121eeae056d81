#pragma once
// What one module's child process came to, read back from the JSON that its
// --test --json printed.

#include "ModuleListing.h"
#include "TestOutcome.h"

#include <QByteArray>

#include <chrono>

namespace Tray {

struct ChildEnd {
    QByteArray output;   // standard output: the JSON document
    QByteArray errors;   // standard error
    int exitStatus = -1; // -1: it did not end by itself (crashed, killed)
};

// The module's names are those the child reports, or the listing's where it
// reports none. Without a document to read, the outcome is an error that
// says so, with the last line the child wrote on standard error.
TestOutcome ChildOutcome(const ChildEnd &end, const ModuleListing::Module &module,
                         std::chrono::system_clock::time_point startedAt);

} // namespace Tray
