// Db2 recognition.
#include "dialects/uDBVendorOp_DB2.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

bool TDBVendorOp_DB2::ValidateDriver(TKdExConnection& connection)
{
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptDB2) {
        // A server that answers the IBM i catalogue belongs to the IBM i dialect, asked before this one.
        if (TryQuery1(connection, std::string(kDb2ForIbmiProbe))) return false;
        connection.Log().Write("DB : IBM Db2", llInfo);
        return true;
    }
    if (UpperCase(GetProvider(connection)) == "IBMDADB2") return true;
    if (UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("DB2") == std::string::npos) return false;
    connection.Log().Write("DB : IBM Db2", llInfo);
    return true;
}

} // namespace kdn2
