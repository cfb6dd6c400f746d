// Sybase ASE recognition.
#include "dialects/uDBVendorOp_Sybase.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_Sybase::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = GetProvider(connection) == "ASEOLEDB";
    if (!accepted) {
        // Sybase reports itself as "SQL Server"; only Microsoft's says whose it is.
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        accepted = (dbms.find("SQL SERVER") != std::string::npos || dbms.find("SQLSERVER") != std::string::npos) &&
                   dbms.find("MICROSOFT") == std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Sybase ASE", llInfo);
    return accepted;
}

} // namespace kdn2
