// MySQL recognition and session set-up.
#include "dialects/uDBVendorOp_MySQL.h"

#include <exception>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

std::string MySqlTimeZoneText(const std::string& sAbbreviation)
{
    if (sAbbreviation == "GMT") return "UTC";
    std::string text = sAbbreviation.substr(3);
    if (text.find(':') == std::string::npos) text += ":00";
    return text;
}

bool TDBVendorOp_MySQL::ValidateDriver(TKdExConnection& connection)
{
    if (m_bUsingSchema && !Option().MySqlUsingSchema) return false;

    bool accepted = false;
    if (connection.ProviderKind() == TKdProviderKind::ADO) {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        accepted = dbms.find("MYSQL") != std::string::npos || dbms.find("MARIADB") != std::string::npos;
    } else {
        accepted = connection.IsInternalConnection() && connection.InternalDBProviderType() == iptMySQL;
    }
    if (accepted) connection.Log().Write("DB : MySQL", llInfo);

    if (accepted && m_bUsingSchema) {
        // Servers before 3.23 have no databases to treat as schemas; the object without schema use takes them.
        const std::string version = GetRDBMSVersion(connection);
        int major = -1;
        try {
            major = StrToInt(version.substr(0, version.find('.')));
        } catch (const EConvertError&) {
        }
        if (major < 4 && version.substr(0, 4) != "3.23") accepted = false;
    }
    if (!accepted) return false;

    connection.MySQLSessionData().clear();
    const std::string setTimeZone =
        "SET time_zone = '" + MySqlTimeZoneText(LocalTimeZoneAbbreviation()) + "'";
    try {
        connection.ExecuteSQL(setTimeZone);
        RecSessionData(connection, setTimeZone);
    } catch (const std::exception& e) {
        connection.Log().Write("MySQL setting timezone error: " + std::string(e.what()), llInfo);
    }
    TryExecuteSQL(connection, "set AUTOCOMMIT=1");
    return true;
}

bool TDBVendorOp_MySQL::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    switch (functionId) {
    case dbfSchema: case dbfChangeSchema:
        return m_bUsingSchema;
    case dbfExplain: case dbfTrigger: case dbfSetComment: case dbfShowControlPanel: case dbfConstraintList:
    case dbfValueToExpression: case dbfSchemaColumnListDictionary:
        return true;
    default:
        return false;
    }
}

std::string TDBVendorOp_MySQL::GetRDBMSVersion(TKdExConnection& connection)
{
    return connection.Query1("select version()");
}

void TDBVendorOp_MySQL::RecSessionData(TKdExConnection& connection, const std::string& sSetStatement)
{
    const TTextPos pos = SkipBlanksAndComments(sSetStatement, 1);
    if (UpperCase(GetSqlToken(sSetStatement, pos, false, m_bBackSlashEscape)) == "SET")
        connection.MySQLSessionData().push_back(sSetStatement);
}

void TDBVendorOp_MySQL::ReproductionSessionData(TKdExConnection& connection)
{
    const TStringList statements = connection.MySQLSessionData();
    for (const std::string& sql : statements) TryExecuteSQL(connection, sql);
}

} // namespace kdn2
