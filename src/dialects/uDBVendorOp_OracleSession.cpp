// Oracle error positions, DBMS_OUTPUT lines, the current schema, name completion, the version text, quoting of full
// names, byte literals and the password expiry.
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_OracleRows.h"
#include "dialects/uDialectSupport.h"
#include "platform/uPlatform.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The block that makes the server compile a statement without running it; its own column count starts after this.
constexpr std::string_view kProbeHead = "begin if (false) then ";

// The lines of a text; CR LF, CR and LF each end one.
TStringList SqlLines(std::string_view text)
{
    TStringList lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        line += c;
    }
    lines.push_back(std::move(line));
    return lines;
}

// The number after a marker of the message: right after a Japanese marker, after the English word and one blank.
int NumberAfter(const std::string& message, std::string_view japanese, std::string_view english, int nDefault)
{
    size_t at = message.find(japanese);
    size_t start = std::string::npos;
    if (at != std::string::npos)
        start = at + japanese.size();
    else if ((at = message.find(english)) != std::string::npos)
        start = at + english.size() + 1;
    if (start == std::string::npos || start > message.size()) return nDefault;
    const std::string token(GetSqlToken(message, static_cast<TTextPos>(start + 1), true, false));
    if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos || token.size() > 9)
        return nDefault;
    return StrToInt(token);
}

std::string VariantText(const TVariant& value)
{
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&value)) return std::to_string(static_cast<int64_t>(*d));
    if (const auto* t = std::get_if<TDecimalText>(&value)) return t->Text;
    return {};
}

} // namespace

int TDBVendorOp_Oracle::ErrorMessageToPos(TKdExConnection& connection, const std::string& sSql,
                                          const std::string& sErrorMessage)
{
    std::string message;
    std::string_view head;
    if (StartsText("ORA-06550:", sErrorMessage)) {
        message = sErrorMessage;
    } else {
        const TTextPos first = SkipBlanksAndComments(sSql, 1);
        const std::string token = UpperCase(GetSqlToken(sSql, first, false, false));
        if (token != "SELECT" && token != "WITH" && token != "(" && token != "INSERT" && token != "UPDATE" &&
            token != "DELETE")
            return -1;
        head = kProbeHead;
        try {
            connection.ExecuteSQL(std::string(kProbeHead) + sSql + "; end if; end;");
            return -1;
        } catch (const EDbError& e) {
            // The server's compile error is the answer the probe asks for; its message names the place.
            message = e.what();
        }
        if (message.find("PLS-00428") != std::string::npos) return -1;
    }
    if (!StartsText("ORA-06550:", message)) return -1;

    const int line = NumberAfter(message, "行", "line", -1);
    int column = NumberAfter(message, "列", "column", 1);
    if (line == 1) column -= static_cast<int>(head.size());
    if (line < 1 || column < 1) return -1;
    const TStringList lines = SqlLines(sSql);
    if (static_cast<size_t>(line) > lines.size()) return -1;
    // Counted in characters as the server counts them, two for each line break.
    int position = 0;
    for (int i = 0; i < line - 1; ++i) position += static_cast<int>(Utf16Length(lines[static_cast<size_t>(i)])) + 2;
    const int length = static_cast<int>(Utf16Length(lines[static_cast<size_t>(line - 1)]));
    return position + (length >= column ? column : length + 2);
}

void TDBVendorOp_Oracle::GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo)
{
    // The probe's own failure is recorded by the connection like any other; what the user needs afterwards is the
    // statement that failed first, its message and the position found in it.
    const TSqlErrorInfo failed = sqlErrorInfo;
    const TSqlErrorInfo before = connection.GetLastError();
    const int position = ErrorMessageToPos(connection, failed.Sql, failed.ErrorMessage);
    connection.GetLastError() = before;
    sqlErrorInfo.Sql = failed.Sql;
    sqlErrorInfo.ErrorMessage = failed.ErrorMessage;
    sqlErrorInfo.Position = position;
    sqlErrorInfo.Line = -1;
    sqlErrorInfo.Col = -1;
}

bool TDBVendorOp_Oracle::DbmsOutputGetLine(TKdExConnection& connection, std::string& sMessage)
{
    TKdExParameters params;
    // The longest line DBMS_OUTPUT holds: a shorter buffer would end the output at the first long line.
    params.AddParam("pData", ftString, 32767, std::string(), pdOutput);
    params.AddParam("pStat", ftInteger, 0, int64_t{1}, pdOutput);
    const TOraInfoMessagePause pause(connection);
    try {
        connection.ExecuteSQL("begin DBMS_OUTPUT.GET_LINE(:pData, :pStat); end;", &params);
    } catch (const EDbError&) {
        // A server without DBMS_OUTPUT, or a user who may not run it: no line is waiting.
        return false;
    }
    if (VariantText(params.GetParam(1).Value) != "0") return false;
    const TVariant& data = params.GetParam(0).Value;
    sMessage = VarIsNull(data) ? "NULL" : VariantText(data);
    return true;
}

std::string TDBVendorOp_Oracle::NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName)
{
    const std::string name = UpperCase(sIncompleteTableName);
    if (name.find('.') != std::string::npos) return name;
    auto exists = [&](const std::string& schema) {
        try {
            connection.CreateResultSet_Meta("select * from " + DoubleSingleQuotes(schema) + "." +
                                            DoubleSingleQuotes(name) + " where 0=1");
            return true;
        } catch (const EDbError&) {
            // A probe: the name is no table (ORA-00942) or one the user may not read, which the drivers report in
            // several states; it is not the one looked for, and a fault of the connection shows at the next query.
            return false;
        }
    };
    for (int i = 0; i < 3; ++i) {
        // Each probe asks the current schema anew, as the one before may have changed the session.
        const std::string current = GetCurrentSchema(connection);
        const std::string schema = i == 0 ? current : i == 1 ? "PUBLIC" : "SYS";
        if (exists(schema)) return schema + "." + name;
    }
    return name;
}

std::string TDBVendorOp_Oracle::GetCurrentSchema(TKdExConnection& connection)
{
    try {
        return connection.Query1("select sys_context('USERENV','CURRENT_SCHEMA') from dual");
    } catch (const EDbError& e) {
        // Servers without sys_context (before 8i) or a user who may not call it: the driver's answer follows.
        if (!IsRefusedProbe(connection, e, "select sys_context('USERENV','CURRENT_SCHEMA') from dual")) throw;
        return TDBVendorOp::GetCurrentSchema(connection);
    }
}

void TDBVendorOp_Oracle::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // Inside double quotes only a double quote needs doubling; a doubled single quote would be another name.
    connection.ExecuteSQL("alter session set CURRENT_SCHEMA=\"" + ReplaceTextAll(sSchemaName, "\"", "\"\"") + "\"");
}

bool TDBVendorOp_Oracle::IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema)
{
    if (UpperCase(sSchema) == "PUBLIC") return true;
    return SameText(sSchema, connection.GetCurrentSchema());
}

std::string TDBVendorOp_Oracle::GetRDBMSVersion(TKdExConnection& connection)
{
    if (connection.ProviderKind() == TKdProviderKind::ADO) return TDBVendorOp::GetRDBMSVersion(connection);
    std::string version = connection.Query1("select * from v$version where BANNER like '%Oracle%'");
    const size_t release = version.find("Release");
    if (release != std::string::npos) version = version.substr(release + 7);
    const size_t dash = version.find('-');
    if (dash != std::string::npos) version = version.substr(0, dash);
    return std::string(Trim(version));
}

std::string TDBVendorOp_Oracle::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                                    const std::string& sQuoteCharStart,
                                                    const std::string& sQuoteCharEnd, bool bCaseSencitive)
{
    return SafedFullObjectName_(sSchemaName, sTableName, sQuoteCharStart, sQuoteCharEnd, bCaseSencitive, true,
                                m_ciCaseIdentifier, nullptr);
}

std::string TDBVendorOp_Oracle::BinaryToExpression(const TBytes& bytes)
{
    return "HEXTORAW('" + UpperCase(BytesToHex(std::span<const uint8_t>(bytes.data(), bytes.size()))) + "')";
}

double TDBVendorOp_Oracle::PasswordExpiredDays(TKdExConnection& connection)
{
    const std::string text(Trim(connection.Query1("select EXPIRY_DATE - sysdate from USER_USERS")));
    if (text.empty()) return std::numeric_limits<double>::infinity();
    // The program's one number format: "." whatever the locale says.
    double days = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(days))
        return std::numeric_limits<double>::infinity();
    return days;
}

void TDBVendorOp_Oracle::ListupOracleHome(TStringList& ss)
{
    if (const auto home = platform::GetEnv("ORACLE_HOME"); home && !home->empty()) ss.push_back(*home);
}

} // namespace kdn2
