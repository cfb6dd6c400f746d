// The SQLite back end of the database-access layer (libsqlite3, embedded): its public entry points.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed SQLite connection.
std::unique_ptr<TDbConnection> CreateSQLiteConnection();

// Runs a query over some connection to a SQLite database, the value args[i] bound to its parameter ":a<i+1>", and
// returns its rows.
using TSQLiteQueryRunner =
    std::function<std::unique_ptr<TDataSet>(const std::string& sql, const std::vector<std::string>& args)>;
// Rows of one metadata kind (see DbMetaDataKinds) of the SQLite database that run reaches, on any road (the
// sqliteodbc driver too): the rows this back end's own OpenMetaData gives, read by the same pragma queries, so every
// road names and states the tables' keys and indexes alike.
std::unique_ptr<TDataSet> SQLiteMetaData(const TSQLiteQueryRunner& run, const std::string& kind,
                                         const TDbOptions& restrictions);

} // namespace kdn2
