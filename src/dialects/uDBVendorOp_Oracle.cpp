// Oracle recognition and session set-up.
#include "dialects/uDBVendorOp_Oracle.h"
#include "platform/uGccRestrict.h"

#include <exception>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"
#include "platform/uPlatform.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

std::string TDBVendorOp_Oracle::IsolationStatement(TDBIsolationLebel level)
{
    const std::string name = IsolationLevelName(level <= ilDBReadCommited ? ilDBReadCommited : ilDBSerializable);
    return IsolationLevelName(level).empty() ? std::string() : "ALTER SESSION SET ISOLATION_LEVEL = " + name;
}

namespace {

std::string EnvValue(const std::string& name) { return platform::GetEnv(name).value_or(std::string()); }

// A value goes into the statement as one literal whatever it holds.
std::string AlterSession(std::string_view name, std::string_view value)
{
    return "alter session set " + std::string(name) + "='" + DoubleSingleQuotes(value) + "'";
}

constexpr std::string_view kFurtherNlsVariables[] = {"NLS_ISO_CURRENCY",   "NLS_NUMERIC_CHARACTERS",
                                                     "NLS_CALENDAR",       "NLS_DATE_LANGUAGE",
                                                     "NLS_CHARACTERSET",   "NLS_SORT",
                                                     "NLS_TIME_FORMAT",    "NLS_TIMESTAMP_FORMAT",
                                                     "NLS_TIME_TZ_FORMAT", "NLS_TIMESTAMP_TZ_FORMAT",
                                                     "NLS_DUAL_CURRENCY",  "NLS_NCHAR_CHARACTERSET",
                                                     "NLS_COMP",           "NLS_LENGTH_SEMANTICS",
                                                     "NLS_NCHAR_CONV_EXCP"};

} // namespace

TDbErrorKind TDBVendorOp_Oracle::KindOfNativeError(int nNativeCode) const
{
    // ORA- numbers the Oracle driver reports under 42000.
    static constexpr std::pair<int, TDbErrorKind> kNumbers[] = {
        {942, TDbErrorKind::MissingObject},  // ORA-00942 table or view does not exist
        {904, TDbErrorKind::MissingObject},  // ORA-00904 invalid identifier
        {4043, TDbErrorKind::MissingObject}, // ORA-04043 object does not exist
        {1031, TDbErrorKind::NoPrivilege},   // ORA-01031 insufficient privileges
        {1039, TDbErrorKind::NoPrivilege},   // ORA-01039 insufficient privileges on the objects of a view
    };
    return KindOfNumber(nNativeCode, kNumbers);
}

bool TDBVendorOp_Oracle::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = false;
    const bool internal = connection.IsInternalConnection();
    if (internal) {
        accepted = connection.InternalDBProviderType() == iptOracle;
    } else {
        const std::string provider = UpperCase(GetProvider(connection));
        if (provider == "ORAOLEDB" || provider == "MSDAORA") {
            accepted = true;
        } else {
            const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
            accepted = dbms.find("POSTGRES") == std::string::npos && dbms.find("ORAC") != std::string::npos;
        }
    }
    if (!accepted) return false;
    connection.Log().Write("DB : Oracle Database", llInfo);

    if (internal) SetNlsSession(connection);
    SetOptionSessionParams(connection);

    try {
        connection.CreateResultSet_Meta("select * from DBA_PROCEDURES where 1=0");
        connection.SetOracleDictionaryType("DBA");
    } catch (const EDbError&) {
        // A probe: a user without the DBA views is refused with ORA-00942 or ORA-01031, which the drivers report in
        // several states; any refusal leaves the ALL views, which every user reads, and a fault of the connection
        // shows at the next query.
        connection.SetOracleDictionaryType("ALL");
    }
    return true;
}

KDN2_GCC_RESTRICT_OFF
void TDBVendorOp_Oracle::SetNlsSession(TKdExConnection& connection)
{
    std::string language, territory, dateFormat, currency;
    if (IsSystemCodePage932()) {
        language = "Japanese";
        territory = "Japan";
        dateFormat = "YYYY-MM-DD HH24:MI:SS";
        currency = "\\";
    }
    std::string nlsLang = EnvValue("NLS_LANG");
    if (!nlsLang.empty()) {
        nlsLang = nlsLang.substr(0, nlsLang.find('.'));
        const size_t underscore = nlsLang.find('_');
        if (underscore != std::string::npos) {
            language = nlsLang.substr(0, underscore);
            territory = nlsLang.substr(underscore + 1);
        }
    }
    if (const std::string v = EnvValue("NLS_DATE_FORMAT"); !v.empty()) dateFormat = v;
    if (const std::string v = EnvValue("NLS_CURRENCY"); !v.empty()) currency = v;

    // The first four share one guard: once one is refused the rest of them are not sent.
    try {
        const std::pair<std::string_view, const std::string&> four[] = {{"NLS_LANGUAGE", language},
                                                                        {"NLS_TERRITORY", territory},
                                                                        {"NLS_DATE_FORMAT", dateFormat},
                                                                        {"NLS_CURRENCY", currency}};
        for (const auto& [name, value] : four)
            if (!value.empty()) connection.ExecuteSQL(AlterSession(name, value));
    } catch (const EDbError&) {
        // A client setting the server refuses (an unknown language or territory) leaves the session's own; the server's
        // message was no fault of the connection.
    }
    for (std::string_view name : kFurtherNlsVariables) {
        const std::string value = EnvValue(std::string(name));
        if (!value.empty()) TryExecuteSQL(connection, AlterSession(name, value));
    }
}
KDN2_GCC_RESTRICT_ON

void TDBVendorOp_Oracle::SetOptionSessionParams(TKdExConnection& connection)
{
    for (const std::string& line : SplitLines(Option().OracleSessionParams)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name(Trim(line.substr(0, eq)));
        const std::string value(Trim(line.substr(eq + 1)));
        if (value.empty()) continue;
        auto raise = [&line](std::string_view message) {
            throw Exception(std::string(kOracleSessionParamsError) + "\r\r" + line + "\r\r" + std::string(message));
        };
        // Only a parameter name may stand before "=": anything else would be more SQL than the setting asks for.
        if (!IsIdentifierName(name)) raise("'" + name + "' is not a parameter name.");
        try {
            connection.ExecuteSQL(AlterSession(name, value));
        } catch (const std::exception& e) {
            raise(e.what());
        }
    }
}

bool TDBVendorOp_Oracle::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema:
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfShowControlPanel:
    case dbfExplainTableInfo:
    case dbfConstraintList:
    case dbfValueToExpression:
    case dbfSchemaColumnListDictionary: return true;
    default: return false;
    }
}

} // namespace kdn2
