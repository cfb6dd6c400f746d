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

bool TDBVendorOp_SQLServer::HasIdentityColumn(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string sSchema, sTable;
    connection.SepalateFullObjectName(sFullTableName, sSchema, sTable);
    // Schema and table may come from a script and hold a quote: they go in as literals.
    const std::string count = connection.Query1(
        "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id"
        "   inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = " +
        QuoteLiteral(sSchema) + "   and ST.name = " + QuoteLiteral(sTable) + " ");
    return count != "0";
}

bool TDBVendorOp_SQLServer::SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bOn)
{
    if (!HasIdentityColumn(connection, sFullTableName)) return false;
    connection.ExecuteSQL("set IDENTITY_INSERT " + sFullTableName + (bOn ? " on" : " off"));
    return true;
}

} // namespace kdn2
