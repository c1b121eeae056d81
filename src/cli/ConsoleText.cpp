/*
 * Turns names, times, differences, failures and record results into the strings that the text and
 * JSON outputs print. Device names go through DeviceNames, while the system's own texts are read
 * as local 8-bit, so the two kinds must not be swapped or non-ASCII characters may come out wrong.
 * The JSON helpers return finished values, ready to be added to an object without further quoting.
 */
#include "ConsoleText.h"

#include "DeviceNames.h"
#include "JsonText.h"

#include <QString>

#include <cstdio>

namespace ConsoleText {

std::string Name(const std::string &name)
{
    return DeviceNames::ToQString(name).toUtf8().toStdString();
}

std::string JsonName(const std::string &name, bool emptyIsNull)
{
    if (emptyIsNull && name.empty())
        return JsonText::Null;
    return JsonText::String(DeviceNames::ToQString(name));
}

std::string JsonLocal(const std::string &localText)
{
    return JsonText::String(QString::fromLocal8Bit(localText));
}

std::string Milliseconds(double ms)
{
    // Rounded to three decimals, so 1.3636 gives "1.364 ms". snprintf cuts a longer text to fit
    // the array.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

std::string JsonDifference(const std::optional<TestOutcome::ByteDifference> &difference)
{
    if (!difference)
        return JsonText::Null;
    // A missing received byte becomes null, which keeps it apart from a received 0.
    return JsonText::Object()
        .Add("offset", JsonText::Integer(difference->offset))
        .Add("expected", JsonText::Integer(difference->expected))
        .Add("received",
             difference->received ? JsonText::Integer(*difference->received) : JsonText::Null)
        .Text();
}

std::string JsonFailures(const std::vector<DeviceAccess::ErrorReport> &failures)
{
    std::vector<std::string> items;
    items.reserve(failures.size());
    for (const auto &failure : failures)
        items.push_back(
            JsonText::Object()
                .Add("text", JsonLocal(failure.text))
                .Add("reason", failure.reason.empty() ? JsonText::Null : JsonLocal(failure.reason))
                .Text());
    return JsonText::Array(items);
}

std::string JsonRecord(const std::optional<RecordFate> &record)
{
    if (!record)
        return JsonText::Null;
    // Integer() takes an unsigned value, so a negative count would turn into a huge number; the
    // attempt is checked to be above 0 first.
    const auto count = [](int n) { return JsonText::Integer(static_cast<std::uint64_t>(n)); };
    return JsonText::Object()
        .Add("state", JsonText::String(QString::fromLatin1(KeepingName(record->keeping))))
        .Add("database", JsonLocal(record->database))
        .Add("attempt", record->attempt > 0 ? count(record->attempt) : JsonText::Null)
        .Add("waiting", count(record->waiting))
        .Add("uploaded_earlier", count(record->uploadedEarlier))
        .Add("problem", record->problem.empty() ? JsonText::Null : JsonLocal(record->problem))
        .Text();
}

std::string JsonMilliseconds(const std::optional<double> &ms)
{
    return ms ? JsonText::Number(*ms) : std::string(JsonText::Null);
}

std::string DriverName()
{
    // Either the table or its name may be null, and a std::string must not be built from a null
    // pointer.
    const DriverTable *driver = DeviceAccess::CurrentDriver();
    return driver != nullptr && driver->name != nullptr ? driver->name : "none";
}

} // namespace ConsoleText
