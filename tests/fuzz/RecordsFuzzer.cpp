// A module's names and a run's context, any text a module or a caller can
// hand over, into the results database as --record writes them, and read
// back as --report reads them: the database holds them exactly (the names'
// bytes and text, the station, the operator, what the test came to), the
// report's table shows nothing that acts on a terminal, and its JSON parses
// with them exactly.

#include "CommandLine.h"
#include "ConsoleReport.h"
#include "Cp1250.h"
#include "DatabaseTarget.h"
#include "DeviceAccess.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ResultRecord.h"
#include "ResultStore.h"
#include "Schema.h"
#include "SqlConnection.h"
#include "TextChecks.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace {

DatabaseTarget::Target target;
SqlConnection *connection = nullptr;

// What reaches the records cannot hold a zero byte: a name ends at its
// terminator, an argument at its end.
std::string Text(FuzzInput &input, std::size_t most)
{
    std::string text = input.Text(most);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

QString Utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// libFuzzer's signature; Qt keeps the count by reference.
// NOLINTNEXTLINE(readability-non-const-parameter)
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv); // for the whole run
    const char *tmp = std::getenv("TMPDIR");
    const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                               : tmp != nullptr                ? tmp
                                                               : "/tmp";
    std::string pattern = folder + "/umt-records-XXXXXX";
    Require(::mkdtemp(pattern.data()) != nullptr, "a folder for the database");
    static const std::string made = pattern;
    std::atexit([] { std::filesystem::remove_all(made); });
    target.sqlitePath = QString::fromStdString(pattern + "/results.sqlite");
    connection = new SqlConnection(target);
    Require(connection->IsOpen(), "the database opens", connection->Error().toStdString());
    Require(Schema::Ensure(*connection).isEmpty(), "the database has its tables");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    DriverTable table{};
    table.name = "fuzzed driver";
    table.nameEncoding = (input.Byte() & 1) != 0 ? NameEncoding::Windows1250 : NameEncoding::Utf8;
    DeviceAccess::UseDriver(&table);

    TestOutcome outcome;
    outcome.description = Text(input, DeviceAccess::MaxNameLength);
    outcome.serialNumber = Text(input, DeviceAccess::MaxNameLength);
    outcome.port = Text(input, 40);
    outcome.count = input.Below(4);
    outcome.all = std::min(outcome.count, input.Below(4));
    outcome.good = std::min(outcome.all, input.Below(4));
    if (outcome.all > 0)
        outcome.medianMs = outcome.worstMs = input.Below(1000000) / 1000.0;
    outcome.firstDifference = Text(input, 40);
    for (std::uint32_t n = input.Below(2); n > 0; --n)
        outcome.errors.push_back({Text(input, 40), Text(input, 40)});
    RunContext context;
    context.station = Utf8(Text(input, 40));
    context.operatorName = Utf8(Text(input, 40));
    context.toolVersion = QStringLiteral("0.1.0");
    context.driver = QStringLiteral("fuzzed driver");
    const ResultRecord record = MakeRecord(outcome, context);
    // The text of a name is the text of its bytes, nothing escaped, as Qt's
    // own decoder or the code page reads them where they are well-formed.
    for (const auto &[text, bytes] : {std::pair{record.description, outcome.description},
                                      std::pair{record.serialNumber, outcome.serialNumber}}) {
        const bool utf8 = table.nameEncoding == NameEncoding::Utf8;
        const QString decoded = utf8 ? Utf8(bytes) : Cp1250::ToQString(bytes);
        if ((utf8 ? TextChecks::IsUtf8(bytes) : !decoded.contains(QChar(0xFFFD))) &&
            bytes.size() < DeviceAccess::MaxNameLength)
            Require(text == decoded, "a record's name is the text of its bytes", bytes);
    }

    const ResultStore::Inserted inserted = ResultStore::Insert(*connection, record);
    Require(inserted.error.isEmpty(), "the record is kept", inserted.error.toStdString());
    {
        QSqlQuery row(connection->Database());
        row.prepare(QStringLiteral("SELECT description, description_bytes, serial_number,"
                                   " serial_number_bytes, station, operator, first_difference"
                                   " FROM results WHERE run_id = ?"));
        row.addBindValue(record.runId);
        Require(row.exec() && row.next(), "the record reads back");
        Require(row.value(0).toString() == record.description, "the description's text exactly");
        Require(row.value(1).toByteArray().toStdString() == outcome.description,
                "the description's bytes exactly");
        Require(row.value(2).toString() == record.serialNumber, "the serial number's text exactly");
        Require(row.value(3).toByteArray().toStdString() == outcome.serialNumber,
                "the serial number's bytes exactly");
        Require(row.value(4).toString() == record.station, "the station exactly");
        Require(row.value(5).toString() == record.operatorName, "the operator exactly");
        Require(row.value(6).toString() == record.firstDifference, "the first difference exactly");
    }

    CommandLine::Options options;
    options.action = CommandLine::Action::Report;
    options.database = target;
    options.json = (input.Byte() & 1) != 0;
    // The serial number as a caller would ask for it.
    options.serialNumber = (input.Byte() & 1) != 0 ? record.serialNumber : QString();
    std::ostringstream out;
    std::ostringstream err;
    const int status = ConsoleReport::Report("usb-module-tester", options, out, err);
    Require(status == 0, "the report reads the database", err.str());
    Require(TextChecks::ShowsNothingThatActs(err.str(), U"\n"),
            "standard error shows nothing that acts", err.str());
    Require(TextChecks::ShowsNothingThatActs(out.str(), U"\n"),
            "the report shows nothing that acts", out.str());
    if (options.json) {
        QJsonParseError error{};
        const QJsonObject report =
            QJsonDocument::fromJson(QByteArray::fromStdString(out.str()), &error).object();
        Require(error.error == QJsonParseError::NoError, "the report's JSON parses", out.str());
        if (!options.serialNumber.isEmpty()) {
            const QJsonArray history = report.value(QStringLiteral("history")).toArray();
            Require(!history.isEmpty(), "the module's history is found by its serial number",
                    out.str());
            const QJsonObject attempt = history.last().toObject();
            Require(attempt.value(QStringLiteral("station")).toString() == record.station &&
                        attempt.value(QStringLiteral("operator")).toString() ==
                            record.operatorName &&
                        attempt.value(QStringLiteral("description")).toString() ==
                            record.description,
                    "the report's JSON holds the names exactly", out.str());
        }
    }

    Require(connection->Run(QStringLiteral("DELETE FROM results")).isEmpty(),
            "the next input starts afresh");
    DeviceAccess::UseDriver(nullptr);
    return 0;
}
