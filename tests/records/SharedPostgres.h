#pragma once
// The PostgreSQL server that the ctest fixture started for the tests of
// label postgres, and a new database on it for each case: cases run side by
// side and must not see each other's rows.

#include "DatabaseTarget.h"
#include "PostgresServer.h"

#include <QString>

#include <memory>
#include <string>

namespace SharedPostgres {

// The server (never stopped from here); fails the test if there is none.
PostgresServer &Server();

struct Database {
    DatabaseTarget::Target target;
    QString url; // with the password
    QString name;
    std::string error;
};
Database NewDatabase();

} // namespace SharedPostgres
