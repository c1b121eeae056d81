#pragma once
// The one place that says how --all and --watch hand a module's test to a
// child process: the parent's options for one module's test, made into the
// child's command line. An option that every test should take (a new one of
// --test) is added here once.

#include "CommandLine.h"
#include "ModuleListing.h"

#include <QString>
#include <QStringList>

namespace ChildArguments {

// --test --json with the parent's --count, --expect and --description, its
// --record, --database, --station-name and --operator where given, the
// driver the parent uses (`driverOption`, e.g. "--driver=serial"; empty for
// a program without a choice), and the module itself: by its location where
// the driver tells one, which no other module can have, else by its serial
// number.
QStringList For(const CommandLine::Options &options, const ModuleListing::Module &module,
                const QString &driverOption);

} // namespace ChildArguments
