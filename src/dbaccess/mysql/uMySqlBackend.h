// The MySQL back end of the database-access layer (libmariadb; MySQL and MariaDB): its one public entry point.
#pragma once

#include <memory>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed MySQL/MariaDB connection.
std::unique_ptr<TDbConnection> CreateMySqlConnection();

// The cause the server's error number names (1142: a command the user may not run on the table); Other for a
// number that says none, a syntax error or a lost connection among them. The same numbers reach the program through
// the ODBC driver, under the state 42000.
TDbErrorKind MySqlErrorKind(unsigned int errorNumber);

} // namespace kdn2
