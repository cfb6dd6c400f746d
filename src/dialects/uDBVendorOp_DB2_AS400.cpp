// Db2 for IBM i recognition.
#include "dialects/uDBVendorOp_DB2_AS400.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

bool TDBVendorOp_DB2_AS400::ValidateDriver(TKdExConnection& connection)
{
    std::string_view logLine;
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptDB2) {
        logLine = "DB : IBM Db2/400";
    } else {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        if (dbms.find("IBM") == std::string::npos && dbms.find("DB2") == std::string::npos) return false;
        logLine = "DB : IBM DB2/400";
    }
    if (!TryQuery1(connection, std::string(kDb2ForIbmiProbe))) return false;
    connection.Log().Write(logLine, llInfo);
    return true;
}

} // namespace kdn2
