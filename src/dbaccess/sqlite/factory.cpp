// The SQLite back end's factory.
#include "dbaccess/sqlite/uSQLiteBackend.h"

#include "dbaccess/sqlite/common.h"

namespace kdn2 {

std::unique_ptr<TDbConnection> CreateSQLiteConnection() { return std::make_unique<sqlite::SQLiteConnection>(); }

} // namespace kdn2
