// SQLite recognition.
#include "dialects/uDBVendorOp_SQLite.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_SQLite::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLite) ||
                    UpperCase(GetProvider(connection)) == "SQLITE" ||
                    UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("SQLITE") != std::string::npos;
    if (accepted) connection.Log().Write("DB : SQLite", llInfo);
    return accepted;
}

} // namespace kdn2
