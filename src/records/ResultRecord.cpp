/*
 * Turns the finished outcome of one module's test into the flat row that the database stores.
 * MakeRecord copies the run's context and the outcome's figures, and uses the small helpers here
 * for the parts that need another form: the error list as JSON text, names as raw bytes, times as
 * UTC text. Nothing is kept between calls.
 */
#include "ResultRecord.h"

#include "DeviceNames.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <chrono>

namespace {

// No errors give "[]", not an empty text. An error "open failed" without a reason gives
// [{"reason":null,"text":"open failed"}], so a reader can tell a missing reason from a text.
QString ErrorsJson(const std::vector<DeviceAccess::ErrorReport> &errors)
{
    QJsonArray array;
    for (const DeviceAccess::ErrorReport &error : errors) {
        array.append(QJsonObject{
            {QStringLiteral("text"), QString::fromLocal8Bit(error.text)},
            {QStringLiteral("reason"), error.reason.empty()
                                           ? QJsonValue(QJsonValue::Null)
                                           : QJsonValue(QString::fromLocal8Bit(error.reason))},
        });
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// The size is passed along, so a zero byte inside a name does not cut it short.
QByteArray Bytes(const std::string &name)
{
    return {name.data(), static_cast<qsizetype>(name.size())};
}

} // namespace

QString UtcTimeText(std::chrono::system_clock::time_point time)
{
    // The cast drops what is below a millisecond: 125.9 ms past the second is written as .125.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Qt::UTC, not a zone of offset 0: the text ends in Z.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

ResultRecord MakeRecord(const TestOutcome &outcome, const RunContext &context)
{
    ResultRecord record;
    // The id is new on each call, so two records made from one outcome would count as two rows; an
    // upload has to copy the record, not make it again.
    record.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.station = context.station;
    record.operatorName = context.operatorName;
    record.toolVersion = context.toolVersion;
    record.driver = context.driver;
    record.description = DeviceNames::AsText(outcome.description);
    record.serialNumber = DeviceNames::AsText(outcome.serialNumber);
    record.descriptionBytes = Bytes(outcome.description);
    record.serialNumberBytes = Bytes(outcome.serialNumber);
    record.location = QString::fromLocal8Bit(outcome.location);
    record.port = QString::fromLocal8Bit(outcome.port);
    record.verdict = outcome.GetVerdict();
    record.exchanges = outcome.all;
    record.good = outcome.good;
    record.medianMs = outcome.medianMs;
    record.worstMs = outcome.worstMs;
    record.firstDifference = QString::fromLocal8Bit(outcome.firstDifference);
    record.errorsJson = ErrorsJson(outcome.errors);
    record.startedAt = UtcTimeText(outcome.startedAt);
    record.finishedAt = UtcTimeText(outcome.finishedAt);
    return record;
}
