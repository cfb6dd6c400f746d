// Db2 recognition.
#include "dialects/uDBVendorOp_DB2.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

std::string TDBVendorOp_DB2::IsolationStatement(TDBIsolationLebel level)
{
    switch (level) {
    case ilDBReadUncommitted: return "set current isolation UR";
    case ilDBReadCommited: return "set current isolation CS";
    case ilDBRepeatableRead: return "set current isolation RS";
    case ilDBSerializable: return "set current isolation RR";
    }
    return {};
}

bool TDBVendorOp_DB2::IsIgnoredInfoMessage(std::string_view sDescription)
{
    while (!sDescription.empty() && static_cast<unsigned char>(sDescription.front()) <= ' ')
        sDescription.remove_prefix(1);
    return StartsText("CLI0005W", sDescription);
}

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
