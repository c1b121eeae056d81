#pragma once
// The cases that hold for every kind of results database run against each:
// the test program links one of SqliteDatabase.cpp and PostgresDatabase.cpp,
// which makes a new, empty database for every case.

#include "DatabaseTarget.h"
#include "ResultRecord.h"
#include "SqlConnection.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class DatabaseCase : public ::testing::Test {
protected:
    void SetUp() override; // per kind of database: `target` is a new one

    // An open connection to `target`.
    std::unique_ptr<SqlConnection> Connect() const
    {
        auto connection = std::make_unique<SqlConnection>(target);
        EXPECT_TRUE(connection->IsOpen()) << connection->Error().toStdString();
        return connection;
    }

    // A statement's rows, each as a list of values, for looking inside.
    static std::vector<QVariantList> Rows(SqlConnection &connection, const QString &statement,
                                          const QVariantList &values = {});

    // The columns of `table` in their order.
    static QStringList Columns(SqlConnection &connection, const QString &table);

    DatabaseTarget::Target target;
    QTemporaryDir folder; // for files, whatever the kind
};

// A record of a pass with everything filled, as MakeRecord would make it.
ResultRecord SampleRecord(const QString &serialNumber = QStringLiteral("A5XK3RJT"));
