// SQL Server Compact recognition.
#include "dialects/uDBVendorOp_SQLServerCE.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_SQLServerCE::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServerCompact;
    if (!accepted) {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        accepted = dbms.find("MICROSOFT") != std::string::npos && dbms.find("SQL SERVER") != std::string::npos &&
                   dbms.find("COMPACT") != std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Microsoft SQL Server Compact Edition", llInfo);
    return accepted;
}

} // namespace kdn2
