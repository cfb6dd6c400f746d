// Recognition of PostgreSQL servers without schemas.
#include "dialects/uDBVendorOp_PostgreSQL72.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

bool TDBVendorOp_PostgreSQL72::ValidateDriver(TKdExConnection& connection)
{
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptPostgreSQL) {
        if (!SameText(InternalProviderName(connection), "PostgreSQL")) return false;
    } else if (UpperCase(GetProvider(connection)).find("POSTGRE") == std::string::npos &&
               UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("POSTGRESQL") == std::string::npos) {
        return false;
    }
    if (!TryQuery1(connection, "select tablename from pg_tables where 0=1")) return false;
    connection.Log().Write("DB : PostgreSQL 7.2", llInfo);
    return true;
}

} // namespace kdn2
