// The InterBase/Firebird back end of the database-access layer (libfbclient): its one public entry point.
#pragma once

#include <memory>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed Firebird connection (a server by "host/port:path", or a database file through the embedded engine).
std::unique_ptr<TDbConnection> CreateFirebirdConnection();

} // namespace kdn2
