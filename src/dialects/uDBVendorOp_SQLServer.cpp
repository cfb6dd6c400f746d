// SQL Server recognition.
#include "dialects/uDBVendorOp_SQLServer.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_SQLServer::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = false;
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServer) {
        accepted = true;
    } else if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServerCompact) {
        return false;
    } else if (const std::string provider = GetProvider(connection); provider == "SQLOLEDB" || provider == "SQLNCLI") {
        accepted = true;
    } else {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        if (dbms.find("COMPACT") != std::string::npos) return false;
        accepted = (dbms.find("SQL SERVER") != std::string::npos || dbms.find("SQLSERVER") != std::string::npos) &&
                   dbms.find("MICROSOFT") != std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Microsoft SQL Server", llInfo);
    return accepted;
}

} // namespace kdn2
