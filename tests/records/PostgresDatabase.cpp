// The shared cases on PostgreSQL: a new database on the server that the
// test programs of label postgres share (the ctest fixture postgres_server
// started it and wrote where it is to UMT_TEST_POSTGRES).
#include "DatabaseCase.h"
#include "SharedPostgres.h"

void DatabaseCase::SetUp()
{
    ASSERT_TRUE(folder.isValid());
    const SharedPostgres::Database database = SharedPostgres::NewDatabase();
    ASSERT_EQ(database.error, "");
    target = database.target;
}
