// The PostgreSQL back end's factories.
#include "dbaccess/pg/uPgBackend.h"

#include "dbaccess/pg/common.h"

namespace kdn2 {

// Both factories build the same connection class; only the PgServer value passed in tells a
// PostgreSQL connection from a Redshift one.
std::unique_ptr<TDbConnection> CreatePgConnection()
{
    return std::make_unique<pg::PgConnection>(pg::PgServer::PostgreSQL);
}

std::unique_ptr<TDbConnection> CreateRedshiftConnection()
{
    return std::make_unique<pg::PgConnection>(pg::PgServer::Redshift);
}

} // namespace kdn2
