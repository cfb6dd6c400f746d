// Sybase ASE recognition, current schema and row limits.
#include "dialects/uDBVendorOp_Sybase.h"

#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uSQLServerRows.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

TDbErrorKind TDBVendorOp_Sybase::KindOfNativeError(int nNativeCode) const
{
    // Adaptive Server's message numbers its driver reports under 42000.
    static constexpr std::pair<int, TDbErrorKind> kNumbers[] = {
        {208, TDbErrorKind::MissingObject},  // object not found
        {207, TDbErrorKind::MissingObject},  // invalid column name
        {2812, TDbErrorKind::MissingObject}, // no such stored procedure
        {911, TDbErrorKind::MissingObject},  // no such database
        {229, TDbErrorKind::NoPrivilege},    // permission denied on an object
        {230, TDbErrorKind::NoPrivilege},    // permission denied on a column
        {10330, TDbErrorKind::NoPrivilege},  // permission denied on an object
    };
    return KindOfNumber(nNativeCode, kNumbers);
}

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

bool TDBVendorOp_Sybase::IsSupport(TKdExConnection&, TDBOpFunctionId functionId) { return functionId == dbfSchema; }

std::string TDBVendorOp_Sybase::GetCurrentSchema(TKdExConnection& connection)
{
    if (GetRDBMSMajorVersionNo(connection) <= 8) return "dbo";
    // Asked of the ADO/ODBC provider directly, past the connection's own statement handling; the internal
    // provider has no such road and keeps "dbo".
    if (connection.ProviderKind() != TKdProviderKind::ADO) return "dbo";
    try {
        auto ds =
            connection.Provider().CreateResultSet("select SCHEMA_NAME() as SchemaName", nullptr, false, false, false);
        return ds->Eof() ? std::string("dbo") : FieldText(*ds, "SchemaName");
    } catch (const EDbError& e) {
        // Servers before SCHEMA_NAME(): the schema is the owner dbo.
        if (!IsRefusedProbe(connection, e, "select SCHEMA_NAME() as SchemaName")) throw;
        return "dbo";
    }
}

bool TDBVendorOp_Sybase::IsRowLimitQuery(const std::string& sSql) { return HasTopLevelTop(sSql); }

} // namespace kdn2
