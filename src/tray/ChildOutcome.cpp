/*
 * Builds a TestOutcome from what a child process left behind. The listing's names and the times go
 * in first, so that an outcome without a verdict still says which module it belongs to. If the
 * output is not a JSON object with a "summary", the outcome gets one error and nothing more;
 * otherwise the counts, times, record, first failed exchange and errors are copied from it. A
 * count or flag that is missing or of the wrong type reads as zero or false and does not make the
 * document invalid. The exit status matters only where the document cannot be used.
 */
#include "ChildOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace Tray {

namespace {

// Names come back as the JSON's text; the driver gave them as bytes, which
// the listing has. Take the child's where it names one the listing lacks.
std::string NameOr(const QJsonValue &value, const std::string &listed)
{
    // The listing's name wins even where the child reports another; a JSON null or number counts
    // as no name.
    return listed.empty() && value.isString() ? value.toString().toStdString() : listed;
}

std::optional<double> Milliseconds(const QJsonValue &value)
{
    // A missing or null time gives no value, not 0, which would read as an instant answer.
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// The child's "record" member: null (none asked for) or what became of it.
std::optional<RecordFate> RecordOf(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject json = value.toObject();
    const QString state = json[QStringLiteral("state")].toString();
    RecordFate fate;
    // Compared with the words KeepingName gives, so the two sides must agree on them; an unknown
    // word leaves the fate's keeping at its initial value.
    for (const Keeping keeping :
         {Keeping::Recorded, Keeping::WaitingForUpload, Keeping::NotRecorded})
        if (state == QLatin1String(KeepingName(keeping)))
            fate.keeping = keeping;
    // Texts of this system's, as the child wrote them.
    fate.database = json[QStringLiteral("database")].toString().toLocal8Bit().toStdString();
    fate.attempt = json[QStringLiteral("attempt")].toInt();
    fate.waiting = json[QStringLiteral("waiting")].toInt();
    fate.uploadedEarlier = json[QStringLiteral("uploaded_earlier")].toInt();
    fate.problem = json[QStringLiteral("problem")].toString().toLocal8Bit().toStdString();
    return fate;
}

std::string LastLine(const QByteArray &text)
{
    // Trimmed first, so that a line break at the end does not make the last line an empty one. The
    // second trim takes off spaces and a carriage return: "one\ntwo \r\n" gives "two". Empty text
    // gives an empty string.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? std::string() : lines.last().trimmed().toStdString();
}

} // namespace

TestOutcome ChildOutcome(const ChildEnd &end, const ModuleListing::Module &module,
                         std::chrono::system_clock::time_point startedAt)
{
    TestOutcome outcome;
    outcome.description = module.description;
    outcome.serialNumber = module.serialNumber;
    outcome.location = module.location;
    outcome.port = module.port;
    outcome.startedAt = startedAt;
    // The time of this call, not one the child reports, so the call belongs right after the
    // child's end.
    outcome.finishedAt = std::chrono::system_clock::now();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(end.output, &error);
    // A child killed while printing leaves a document cut short, which fails to parse and so ends
    // here, whatever it had tested by then.
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().contains(QStringLiteral("summary"))) {
        // A negative status stands for a crash, a kill or a failed start, where no exit code means
        // anything; 3 gives "ended with status 3".
        const std::string status = end.exitStatus < 0
                                       ? "did not end by itself"
                                       : "ended with status " + std::to_string(end.exitStatus);
        outcome.errors.push_back(
            {"The test of this module gave no verdict: its process " + status + ".",
             LastLine(end.errors)});
        return outcome;
    }
    const QJsonObject json = document.object();
    outcome.serialNumber = NameOr(json[QStringLiteral("serial_number")], module.serialNumber);
    outcome.location = NameOr(json[QStringLiteral("location")], module.location);
    outcome.port = NameOr(json[QStringLiteral("port")], module.port);
    outcome.count = static_cast<std::uint32_t>(json[QStringLiteral("count")].toInteger());

    const QJsonObject summary = json[QStringLiteral("summary")].toObject();
    outcome.good = static_cast<std::uint32_t>(summary[QStringLiteral("good")].toInteger());
    outcome.all = static_cast<std::uint32_t>(summary[QStringLiteral("all")].toInteger());
    outcome.medianMs = Milliseconds(summary[QStringLiteral("median_ms")]);
    outcome.worstMs = Milliseconds(summary[QStringLiteral("worst_ms")]);
    outcome.stopped = summary[QStringLiteral("stopped")].toBool();
    outcome.record = RecordOf(json[QStringLiteral("record")]);

    // Only the first exchange that failed is described; both ways of describing it end the loop.
    for (const auto &value : json[QStringLiteral("exchanges")].toArray()) {
        const QJsonObject exchange = value.toObject();
        if (exchange[QStringLiteral("ok")].toBool())
            continue;
        // A failed driver call leaves no bytes to compare, so there is a text but no byte
        // difference.
        if (exchange[QStringLiteral("driver_failed")].toBool()) {
            outcome.firstDifference = "driver call failed";
            break;
        }
        const QJsonObject difference = exchange[QStringLiteral("first_difference")].toObject();
        TestOutcome::ByteDifference at;
        at.offset = static_cast<std::uint32_t>(difference[QStringLiteral("offset")].toInteger());
        at.expected = static_cast<std::uint8_t>(difference[QStringLiteral("expected")].toInt());
        // Anything but a number, such as null, leaves at.received as it was built. toInt() would
        // make it 0, which is a byte that could really have been received.
        const QJsonValue received = difference[QStringLiteral("received")];
        if (received.isDouble())
            at.received = static_cast<std::uint8_t>(received.toInt());
        outcome.firstByteDifference = at;
        // The text is made from the finished difference, so the two fields agree.
        outcome.firstDifference = at.Text();
        break;
    }
    // Unlike the exchanges, the errors are all taken over, in the child's order.
    for (const auto &value : json[QStringLiteral("errors")].toArray()) {
        const QJsonObject failure = value.toObject();
        // The layer's texts are this system's 8-bit ones.
        outcome.errors.push_back(
            {failure[QStringLiteral("text")].toString().toLocal8Bit().toStdString(),
             failure[QStringLiteral("reason")].toString().toLocal8Bit().toStdString()});
    }
    return outcome;
}

} // namespace Tray
