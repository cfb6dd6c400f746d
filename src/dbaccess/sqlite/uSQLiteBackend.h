// The SQLite back end of the database-access layer (libsqlite3, embedded): its one public entry point.
#pragma once

#include <memory>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed SQLite connection.
std::unique_ptr<TDbConnection> CreateSQLiteConnection();

} // namespace kdn2
