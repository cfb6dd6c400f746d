// The PostgreSQL back end of the database-access layer (libpq; PostgreSQL and Redshift): its public entry points.
#pragma once

#include <memory>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed PostgreSQL connection.
std::unique_ptr<TDbConnection> CreatePgConnection();
// A new, closed Redshift connection (PostgreSQL's protocol without the session settings Redshift refuses).
std::unique_ptr<TDbConnection> CreateRedshiftConnection();

// Character position (from 1) in its statement of the last error any PostgreSQL connection of the process
// reported; -1 when that error had none, and again as soon as the next statement starts.
int PgLastErrorPosition();

} // namespace kdn2
