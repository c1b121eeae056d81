// The shared cases on SQLite: a new file in a folder of the case's own.
#include "DatabaseCase.h"

void DatabaseCase::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    target.kind = DatabaseTarget::Kind::SQLite;
    target.sqlitePath = folder.filePath(QStringLiteral("results.sqlite"));
}
