// The MySQL back end of the database-access layer (libmariadb; MySQL and MariaDB): its one public entry point.
#pragma once

#include <memory>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed MySQL/MariaDB connection.
std::unique_ptr<TDbConnection> CreateMySqlConnection();

} // namespace kdn2
