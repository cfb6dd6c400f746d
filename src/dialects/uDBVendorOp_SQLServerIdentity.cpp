// Identity insertion on SQL Server.
#include "dialects/uDBVendorOp_SQLServerIdentity.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bIdentityInsert)
{
    std::string sSchema, sTable;
    connection.SepalateFullObjectName(sFullTableName, sSchema, sTable);
    // Schema and table come from a script and may hold a quote: they go in as literals of the dialect's own form.
    TDBVendorOp generic;
    TDBVendorOp& op = connection.VendorOp() ? *connection.VendorOp() : generic;
    const std::string count = connection.Query1(
        "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id"
        "   inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = " +
        op.QuoteLiteral(sSchema) + "   and ST.name = " + op.QuoteLiteral(sTable) + " ");
    if (count == "0") return false;
    connection.ExecuteSQL("set IDENTITY_INSERT " + sFullTableName + (bIdentityInsert ? " on" : " off"));
    return true;
}

} // namespace kdn2
