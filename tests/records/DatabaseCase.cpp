/*
 * Runs plain SQL for the shared database tests and builds a filled record for them to store. The
 * column listing asks its question through the row reader, so both work on the connection the test
 * passes in. Values are bound to placeholders instead of being pasted into the text, and a
 * statement that fails marks the test as failed without ending it.
 */
#include "DatabaseCase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

std::vector<QVariantList> DatabaseCase::Rows(SqlConnection &connection, const QString &statement,
                                             const QVariantList &values)
{
    std::vector<QVariantList> rows;
    QSqlQuery query(connection.Database());
    query.prepare(statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    // EXPECT and not ASSERT, since ASSERT returns nothing and this function has a result. After a
    // failure next() gives false and the caller gets an empty list, as it also does for an INSERT
    // or UPDATE that worked.
    EXPECT_TRUE(query.exec()) << statement.toStdString() << ": "
                              << query.lastError().text().toStdString();
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row.append(query.value(i));
        rows.push_back(row);
    }
    return rows;
}

QStringList DatabaseCase::Columns(SqlConnection &connection, const QString &table)
{
    const bool sqlite = connection.Kind() == DatabaseTarget::Kind::SQLite;
    QStringList names;
    for (const QVariantList &row :
         Rows(connection,
              sqlite ? QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid")
                     : QStringLiteral("SELECT column_name FROM information_schema.columns "
                                      "WHERE table_name = ? ORDER BY ordinal_position"),
              {table}))
        names.append(row.value(0).toString());
    return names;
}

ResultRecord SampleRecord(const QString &serialNumber)
{
    ResultRecord r;
    // New at each call, so two samples with one serial number are two different runs to the store.
    r.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.station = QStringLiteral("line-1");
    r.operatorName = QStringLiteral("Zofia");
    r.toolVersion = QStringLiteral("0.1.0");
    r.driver = QStringLiteral("simulated module");
    r.description = QStringLiteral("uniwersalny modul usb");
    r.descriptionBytes = r.description.toUtf8();
    r.serialNumber = serialNumber;
    r.serialNumberBytes = serialNumber.toUtf8();
    r.location = QStringLiteral("1-2.3");
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.verdict = Verdict::Pass;
    r.exchanges = 3;
    r.good = 3;
    r.medianMs = 2.375;
    r.worstMs = 2.5;
    r.errorsJson = QStringLiteral("[]");
    r.startedAt = QStringLiteral("2025-03-04T10:15:30.125Z");
    r.finishedAt = QStringLiteral("2025-03-04T10:15:30.250Z");
    return r;
}
