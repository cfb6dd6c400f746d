// PostgreSQL recognition and session set-up.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include <exception>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

std::string PgTimeZoneText(const std::string& sAbbreviation)
{
    if (sAbbreviation == "GMT") return {};
    std::string text = sAbbreviation.substr(3);
    if (text.find(':') == std::string::npos) text += ":00";
    // POSIX counts offsets westward: the sign turns round.
    text[0] = text[0] == '+' ? '-' : '+';
    return text;
}

int PgMoneyScaleOfText(const std::string& sMoneyText)
{
    std::string c = FirstChar(sMoneyText);
    if (c == "0") c = LastChar(sMoneyText);
    if (c == "\\" || c == "\xEF\xBF\xA5") return 1;                     // the backslash or the full-width yen sign
    if (c == "$" || c == "\xE2\x82\xAC" || c == "\xC2\xA3") return 100; // $, euro, pound
    if (sMoneyText == "HK$0") return 100;
    return 0;
}

int PgMoneyScaleOfDigits(const std::string& sNumericText)
{
    const int digit = StrToInt(LastChar(sNumericText));
    if (digit < 1 || digit > 9) return 1;
    int ratio = 1;
    for (int i = 1; i < digit; ++i) ratio *= 10;
    return ratio;
}

bool TDBVendorOp_PostgreSQL::ValidateDriver(TKdExConnection& connection)
{
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptPostgreSQL) {
        if (!SameText(InternalProviderName(connection), "PostgreSQL")) return false;
        if (!TryQuery1(connection, "show search_path")) return false;

        m_bStatementTimeoutSet = false;
        try {
            SetStatementTimeout(connection, Option().SqlTimeout);
            m_bStatementTimeoutSet = true;
            connection.ExecuteSQL("SET application_name TO 'Kd:SQL Nq-2'");
        } catch (const std::exception&) {
        }
        connection.Log().Write("DB : PostgreSQL", llInfo);
        SetMoneyScale(connection);
        SetTimeZone(connection);
        if (connection.IsReadOnly()) TryExecuteSQL(connection, "set transaction_read_only = on");
        return true;
    }

    const std::string provider = UpperCase(GetProvider(connection));
    const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
    bool redshift = false;
    if (provider.find("POSTGRE") == std::string::npos && dbms.find("POSTGRESQL") == std::string::npos) {
        if (dbms.find("REDSHIFT") == std::string::npos) return false;
        redshift = true;
    }
    if (!TryQuery1(connection, "show search_path")) return false;
    TryExecuteSQL(connection, "set CLIENT_ENCODING to 'UTF8'");
    connection.Log().Write(redshift ? "DB : PostgreSQL (Redshift)" : "DB : PostgreSQL", llInfo);
    return true;
}

void TDBVendorOp_PostgreSQL::SetMoneyScale(TKdExConnection& connection)
{
    try {
        int ratio = PgMoneyScaleOfText(connection.Query1("SELECT '0'::money::text"));
        if (ratio == 0)
            ratio = PgMoneyScaleOfDigits(connection.Query1("SELECT 1.23456789::numeric::money::numeric::text"));
        connection.SetPgSQLMoneyScaleRatio(ratio);
    } catch (const std::exception&) {
        connection.SetPgSQLMoneyScaleRatio(1);
    }
}

void TDBVendorOp_PostgreSQL::SetTimeZone(TKdExConnection& connection)
{
    std::string zoneText;
    try {
        const std::string serverZone = connection.Query1("show timezone");
        if (serverZone.find("UTC") == std::string::npos && serverZone.find("GMT") == std::string::npos) return;
        zoneText = PgTimeZoneText(LocalTimeZoneAbbreviation());
    } catch (const std::exception&) {
        return;
    }
    if (zoneText.empty()) return;
    try {
        connection.ExecuteSQL("SET timezone to '" + zoneText + "'");
    } catch (const std::exception& e) {
        connection.Log().Write("PostgreSQL setting timezone error: " + std::string(e.what()), llInfo);
    }
}

void TDBVendorOp_PostgreSQL::SetStatementTimeout(TKdExConnection& connection, int nSecond)
{
    connection.ExecuteSQL("set STATEMENT_TIMEOUT to " + std::to_string(static_cast<long long>(nSecond) * 1000));
}

void TDBVendorOp_PostgreSQL::SessionTimeoutChanged(TKdExConnection& connection, int nSecond)
{
    if (m_bStatementTimeoutSet && connection.Connected()) SetStatementTimeout(connection, nSecond);
}

bool TDBVendorOp_PostgreSQL::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema:
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfShowControlPanel:
    case dbfConstraintList:
    case dbfToRowLimitQuery:
    case dbfValueToExpression:
    case dbfSchemaColumnListDictionary: return true;
    default: return false;
    }
}

} // namespace kdn2
