#include "ChildArguments.h"

#include "DeviceNames.h"

#include <cstdio>

namespace ChildArguments {

namespace {

QString Hex(const std::vector<std::uint8_t> &bytes)
{
    QString text;
    char pair[3];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += QLatin1String(pair);
    }
    return text;
}

} // namespace

QStringList For(const CommandLine::Options &options, const ModuleListing::Module &module,
                const QString &driverOption)
{
    QStringList arguments{QStringLiteral("--test"), QStringLiteral("--json")};
    if (!driverOption.isEmpty())
        arguments << driverOption;
    arguments << QStringLiteral("--count") << QString::number(options.count);
    if (!options.expect.empty())
        arguments << QStringLiteral("--expect") << Hex(options.expect);
    arguments << QStringLiteral("--description") << options.description;
    // Each child keeps its own module's record, committed before it ends.
    // What the user gave goes as given: the child resolves the defaults
    // (the station's file, the host name) as this process would.
    if (!options.databaseText.isEmpty())
        arguments << QStringLiteral("--database") << options.databaseText;
    else if (options.record)
        arguments << QStringLiteral("--record");
    if (options.record && !options.stationName.isEmpty())
        arguments << QStringLiteral("--station-name") << options.stationName;
    if (options.record && !options.operatorName.isEmpty())
        arguments << QStringLiteral("--operator") << options.operatorName;
    // The names go as text and come back to the driver's code in the child,
    // which has the same driver.
    if (!module.location.empty())
        arguments << QStringLiteral("--location") << DeviceNames::ToQString(module.location);
    else
        arguments << QStringLiteral("--serial") << DeviceNames::ToQString(module.serialNumber);
    return arguments;
}

} // namespace ChildArguments
