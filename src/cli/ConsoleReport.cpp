/*
 * Reads the results database once and prints what it found, either as tables or as one JSON
 * document. A serial number in the options selects that module's history; without one the output
 * is a summary per station and day. Report makes that choice, the Print functions lay out the
 * text, and the Json functions build the items that PrintList writes. Messages about a failed read
 * or an unknown serial number go to the error stream in both forms.
 */
#include "ConsoleReport.h"

#include "ConsoleRun.h"
#include "DatabaseTarget.h"
#include "JsonText.h"
#include "ResultReport.h"
#include "SafeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace ConsoleReport {

namespace {

using ResultReport::Attempt;
using ResultReport::Day;

// A cell of a table on the terminal. A shared database holds what any
// writer put there: names as modules gave them, stations and operators as
// callers did.
std::string Cell(const QString &text) { return SafeText::ForTerminal(text); }

// --- Text --------------------------------------------------------------------

// Rows of cells, each column as wide as its widest cell; numbers to the right.
class Table {
public:
    // The header becomes the first row and fixes the number of columns: a row passed to Add must
    // have no more cells than it, and `rightAligned` needs one entry per column.
    explicit Table(std::vector<std::string> header, std::vector<bool> rightAligned)
        : rightAligned_(std::move(rightAligned))
    {
        rows_.push_back(std::move(header));
    }
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

    void Print(std::ostream &out) const
    {
        // Two passes are needed, since no row can be padded until the widest cell of each column
        // is known. The header takes part, so a column is at least as wide as its title.
        std::vector<std::size_t> widths(rows_.front().size(), 0);
        for (const auto &row : rows_)
            for (std::size_t i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], Width(row[i]));
        for (const auto &row : rows_) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // In a right-aligned column six wide, such as "tested", the cell "7" gets five
                // spaces in front.
                const std::string pad(widths[i] - Width(row[i]), ' ');
                const bool last = i + 1 == row.size();
                // A left-aligned last cell gets no padding, so lines do not end in spaces.
                line += rightAligned_[i] ? pad + row[i] : row[i] + (last ? "" : pad);
                if (!last)
                    line += "  ";
            }
            out << line << '\n';
        }
    }

private:
    // Characters, not bytes, so that names in UTF-8 line up.
    static std::size_t Width(const std::string &cell)
    {
        // In UTF-8 "é" is two bytes but one unit of a QString, so it counts as one column.
        return static_cast<std::size_t>(QString::fromStdString(cell).size());
    }

    std::vector<bool> rightAligned_;
    std::vector<std::vector<std::string>> rows_;
};

std::string Percent(const Day &day)
{
    // No value prints as "-" rather than as 0%, which would read as every module having failed.
    const std::optional<double> yield = day.FirstPassYield();
    if (!yield)
        return "-";
    char text[64];
    // The yield is a fraction: 0.95 with 19 of 20 prints "95.0% (19 of 20)". Two 20-digit counts
    // still fit the buffer.
    std::snprintf(text, sizeof text, "%.1f%% (%llu of %llu)", *yield * 100.0,
                  static_cast<unsigned long long>(day.firstPassed),
                  static_cast<unsigned long long>(day.firstAttempts));
    return text;
}

std::string Milliseconds(const std::optional<double> &ms)
{
    if (!ms)
        return "-";
    char text[32];
    // Three decimals, so 1.5 prints as "1.500 ms".
    std::snprintf(text, sizeof text, "%.3f ms", *ms);
    return text;
}

void PrintDays(std::ostream &out, const std::vector<Day> &days)
{
    // The header, the alignment flags and the cells added below are matched by position only, so a
    // new column has to go into all three at the same place.
    Table table({"station", "day", "tested", "passed", "failed", "errors", "first-pass yield"},
                {false, false, true, true, true, true, false});
    for (const Day &d : days)
        table.Add({Cell(d.station), Cell(d.day), std::to_string(d.tested), std::to_string(d.passed),
                   std::to_string(d.failed), std::to_string(d.errors), Percent(d)});
    table.Print(out);
}

void PrintHistory(std::ostream &out, const std::vector<Attempt> &history)
{
    // As in PrintDays, the titles, flags and cells have to keep the same order. "good" shows good
    // exchanges out of those run, such as 9/10.
    Table table({"attempt", "started", "station", "operator", "verdict", "good", "median",
                 "first difference"},
                {true, false, false, false, false, true, true, false});
    for (const Attempt &a : history)
        table.Add({std::to_string(a.attempt), Cell(a.startedAt), Cell(a.station),
                   Cell(a.operatorName), Cell(a.verdict),
                   std::to_string(a.good) + "/" + std::to_string(a.exchanges),
                   Milliseconds(a.medianMs), Cell(a.firstDifference)});
    table.Print(out);
}

// --- JSON --------------------------------------------------------------------

std::string JsonNumber(const std::optional<double> &value)
{
    return value ? JsonText::Number(*value) : std::string(JsonText::Null);
}

std::string JsonDay(const Day &d)
{
    return JsonText::Object()
        .Add("station", JsonText::String(d.station))
        .Add("day", JsonText::String(d.day))
        .Add("tested", JsonText::Integer(d.tested))
        .Add("passed", JsonText::Integer(d.passed))
        .Add("failed", JsonText::Integer(d.failed))
        .Add("errors", JsonText::Integer(d.errors))
        .Add("first_attempts", JsonText::Integer(d.firstAttempts))
        .Add("first_passed", JsonText::Integer(d.firstPassed))
        .Add("first_pass_yield", JsonNumber(d.FirstPassYield()))
        .Text();
}

// A value read back, written again as the report writes its own: strings
// in the safe form, whoever wrote them. Qt's parser bounds the depth.
// NOLINTNEXTLINE(misc-no-recursion)
std::string Json(const QJsonValue &value)
{
    // Arrays and objects call Json again for each element, so nested texts are rewritten by
    // JsonText::String too.
    switch (value.type()) {
    case QJsonValue::Array: {
        std::vector<std::string> items;
        const QJsonArray array = value.toArray();
        items.reserve(static_cast<std::size_t>(array.size()));
        for (const auto &item : array)
            items.push_back(Json(item));
        return JsonText::Array(items);
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        std::string text = "{";
        // Only the first member goes without a comma in front, and an empty object comes out as
        // "{}". QJsonObject keeps its keys sorted, so the order of the stored text may change.
        for (auto member = object.begin(); member != object.end(); ++member)
            text += (member == object.begin() ? "" : ", ") + JsonText::String(member.key()) + ": " +
                    Json(member.value());
        return text + "}";
    }
    case QJsonValue::String:
        return JsonText::String(value.toString());
    case QJsonValue::Double:
        return JsonText::Number(value.toDouble());
    case QJsonValue::Bool:
        return JsonText::Bool(value.toBool());
    // Covers null and Qt's undefined value.
    default:
        return JsonText::Null;
    }
}

// The failures as the record keeps them; a text that another writer of a
// shared database made something else of stays a string.
std::string JsonErrors(const QString &errorsJson)
{
    // Text that does not parse gives a null document, which is no array and so ends up as a
    // string. The same happens to valid JSON of another kind, such as an object.
    const QJsonDocument document = QJsonDocument::fromJson(errorsJson.toUtf8());
    if (document.isArray())
        return Json(document.array());
    return JsonText::String(errorsJson);
}

std::string JsonAttempt(const Attempt &a)
{
    // Used for the fields where empty means there was nothing to tell, so a reader gets null
    // there. The operator is written as it is and may be an empty string.
    const auto textOrNull = [](const QString &text) {
        return text.isEmpty() ? std::string(JsonText::Null) : JsonText::String(text);
    };
    return JsonText::Object()
        .Add("attempt", JsonText::Integer(static_cast<std::uint64_t>(a.attempt)))
        .Add("started_at", JsonText::String(a.startedAt))
        .Add("finished_at", JsonText::String(a.finishedAt))
        .Add("station", JsonText::String(a.station))
        .Add("operator", JsonText::String(a.operatorName))
        .Add("verdict", JsonText::String(a.verdict))
        .Add("exchanges", JsonText::Integer(a.exchanges))
        .Add("good", JsonText::Integer(a.good))
        .Add("median_ms", JsonNumber(a.medianMs))
        .Add("worst_ms", JsonNumber(a.worstMs))
        .Add("first_difference", textOrNull(a.firstDifference))
        .Add("errors", JsonErrors(a.errorsJson))
        .Add("description", JsonText::String(a.description))
        .Add("location", textOrNull(a.location))
        .Add("port", textOrNull(a.port))
        .Add("driver", JsonText::String(a.driver))
        .Add("tool_version", JsonText::String(a.toolVersion))
        .Add("run_id", JsonText::String(a.runId))
        .Text();
}

void PrintList(std::ostream &out, const char *key, const std::vector<std::string> &items)
{
    // Starts with a comma, so at least one member must already have been written to the document.
    out << ",\n " << JsonText::String(QString::fromLatin1(key)) << ": [";
    for (std::size_t i = 0; i < items.size(); ++i)
        out << (i == 0 ? "\n  " : ",\n  ") << items[i];
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own below the items.
    out << (items.empty() ? "]" : "\n ]");
}

} // namespace

int Report(const char *program, const CommandLine::Options &options, std::ostream &out,
           std::ostream &err)
{
    DatabaseTarget::Target target;
    // The same default path that ConsoleRecord uses, so --report without --database reads what
    // --record kept without it.
    target.sqlitePath = DatabaseTarget::DefaultSqlitePath();
    if (options.database)
        target = *options.database;
    const QString shown = DatabaseTarget::Display(target);
    std::optional<QString> serial;
    if (!options.serialNumber.isEmpty())
        serial = options.serialNumber;

    const ResultReport::Report report = ResultReport::Read(target, serial);
    // Depends on the read alone: a serial number without any record gets a message below but still
    // ends with AllGood.
    const int status = report.error.isEmpty() ? ConsoleRun::ExitStatus::AllGood
                                              : ConsoleRun::ExitStatus::NotRecorded;
    if (!report.error.isEmpty())
        err << program << ": cannot report: " << SafeText::ForTerminal(report.error) << '\n';
    else if (serial && report.history.empty())
        err << program << ": no record of serial number "
            << SafeText::ForTerminal(options.serialNumber) << '\n';

    if (options.json) {
        // The outer braces are written by hand, and Members() supplies the members to go between
        // them. That lets the list be printed one item a line.
        out << "{"
            << JsonText::Object()
                   .Add("program", JsonText::String(QString::fromLocal8Bit(program)))
                   .Add("database", JsonText::String(shown))
                   .Members();
        if (serial) {
            out << ",\n "
                << JsonText::Object().Add("serial_number", JsonText::String(*serial)).Members();
            std::vector<std::string> items;
            for (const Attempt &a : report.history)
                items.push_back(JsonAttempt(a));
            PrintList(out, "history", items);
        } else {
            std::vector<std::string> items;
            for (const Day &d : report.days)
                items.push_back(JsonDay(d));
            PrintList(out, "days", items);
        }
        // Present even after a good read, as an empty array, so a consumer can look at "errors"
        // without testing for it first.
        std::vector<std::string> errors;
        if (!report.error.isEmpty())
            errors.push_back(JsonText::Object()
                                 .Add("text", JsonText::String(report.error))
                                 .Add("reason", JsonText::Null)
                                 .Text());
        // exit_status repeats the value this function returns, so the document alone tells how the
        // run ended.
        out << ",\n " << JsonText::Object().Add("errors", JsonText::Array(errors)).Members()
            << ",\n " << JsonText::Object().Add("exit_status", std::to_string(status)).Members()
            << "}\n";
        return status;
    }
    // In text form a failed read prints no table, because an empty one would look like a database
    // without results. The JSON form above still prints its whole document.
    if (!report.error.isEmpty())
        return status;
    // An unknown serial number leaves the history empty, and the table then consists of its header
    // line.
    if (serial)
        PrintHistory(out, report.history);
    else
        PrintDays(out, report.days);
    return status;
}

} // namespace ConsoleReport
