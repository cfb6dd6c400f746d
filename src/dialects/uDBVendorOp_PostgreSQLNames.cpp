// PostgreSQL current schema and search path, name completion and quoting, row limits, error positions and binary
// literals.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include <exception>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/pg/uPgBackend.h"
#include "dbaccess/uDataSet.h"
#include "util/uFieldText.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The position of the first "::" of sText outside quotes and brackets; 0 for none.
TTextPos TopLevelCast(const std::string& sText)
{
    const TTextPos length = TextLength(sText);
    TTextPos pos = 1;
    while (pos <= length) {
        const char c = CharAt(sText, pos);
        if (c == '\'' || c == '"') {
            pos = SkipQuotedText(sText, pos, false);
        } else if (c == '(' || c == '[' || c == '{') {
            pos = FindClosingBracket(sText, pos, false, true, false, false);
        } else if (c == ':' && CharAt(sText, pos + 1) == ':') {
            return pos;
        } else {
            ++pos;
        }
    }
    return 0;
}

// True when value, a number written alone or in brackets, keeps its value under the cast to type: the server
// writes "(1)::numeric" for a number it took as another type, and "(1.7)::integer" for one the cast rounds.
bool NumberKeepsValue(std::string_view value, const std::string& type)
{
    if (value.size() >= 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
    if (!value.empty() && value.front() == '-') value.remove_prefix(1);
    if (value.empty()) return false;
    bool fraction = false;
    for (const char c : value) {
        if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')
            fraction = true;
        else if (c < '0' || c > '9')
            return false;
    }
    if (type == "numeric" || type == "double precision" || type == "real") return true;
    return !fraction && (type == "integer" || type == "bigint" || type == "smallint");
}

} // namespace

std::string StripTypeCast(const std::string& sText)
{
    const TTextPos cast = TopLevelCast(sText);
    if (cast == 0) return sText;
    const std::string value = sText.substr(0, static_cast<size_t>(cast - 1));
    const std::string type = sText.substr(static_cast<size_t>(cast + 1));
    // A cast that makes the value (a size that cuts a text, a number rounded, a second cast) is part of the default.
    if (type.find_first_of("(:") != std::string::npos) return sText;
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'' &&
        static_cast<TTextPos>(value.size()) == SkipQuotedText(value, 1, false) - 1)
        return value;
    if (NumberKeepsValue(value, type)) return value;
    // An array of texts cast to an array of a text type without a size.
    if (StartsText("ARRAY[", value) && value.back() == ']' && (type == "text[]" || type == "character varying[]"))
        return value;
    return sText;
}

std::string TDBVendorOp_PostgreSQL::GetRDBMSVersion(TKdExConnection& connection)
{
    if (!m_sServerVersion) {
        // "15.18 (Debian 15.18-1.pgdg120+1)": the number alone, as libpq's report of the setting gives it.
        const std::string version = connection.Query1("select current_setting('server_version')");
        m_sServerVersion = version.substr(0, version.find(' '));
    }
    // A server that does not answer the setting is dated by what its client library reported at the login.
    return m_sServerVersion->empty() ? TDBVendorOp::GetRDBMSVersion(connection) : *m_sServerVersion;
}

std::string TDBVendorOp_PostgreSQL::GetCurrentSchema(TKdExConnection& connection)
{
    return connection.Query1("select current_schema()");
}

void TDBVendorOp_PostgreSQL::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // Quoted, "PUBLIC" names a schema of its own: only the exact "public" needs no second entry.
    std::string sql = "set search_path to \"" + ReplaceTextAll(sSchemaName, "\"", "\"\"") + "\"";
    if (sSchemaName != "public") sql += ", public";
    connection.ExecuteSQL(sql);
}

TStringList TDBVendorOp_PostgreSQL::CreateOmittedSchemaList(TKdExConnection& connection)
{
    TStringList list = SearchPathSchemas(connection);
    list.push_back("pg_catalog");
    return list;
}

bool TDBVendorOp_PostgreSQL::IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema)
{
    if (SameText(sSchema, "pg_catalog")) return true;
    for (const std::string& s : SearchPathSchemas(connection))
        if (SameText(s, sSchema)) return true;
    return false;
}

std::string TDBVendorOp_PostgreSQL::NormalizeTableName(TKdExConnection& connection,
                                                       const std::string& sIncompleteTableName)
{
    if (sIncompleteTableName.find('.') != std::string::npos) return sIncompleteTableName;
    for (const std::string& schema : SearchPathSchemas(connection)) {
        for (const std::string& name :
             {sIncompleteTableName, LowerCase(sIncompleteTableName), UpperCase(sIncompleteTableName)}) {
            const std::string full = connection.SafedFullObjectName(schema, name);
            try {
                connection.CreateResultSet_Meta("select * from " + full + " where 0=1")->Close();
            } catch (const EDbError& e) {
                // The spelling names no table (42P01) or one the user may not read (42501): the next spelling is tried.
                if (e.Kind() == TDbErrorKind::Other) throw;
                continue;
            }
            // The spelling that opened is the one that names the table.
            return full;
        }
    }
    return sIncompleteTableName;
}

std::optional<std::pair<std::string, std::string>> TDBVendorOp_PostgreSQL::ResolveTableName(
    TKdExConnection& connection, const std::string& sTypedName)
{
    std::unique_ptr<TDataSet> ds;
    try {
        ds = connection.CreateResultSet_Meta(
            "select ns.nspname, c.relname from pg_class c inner join pg_namespace ns on ns.oid = c.relnamespace where "
            "c.oid = to_regclass(" +
            QuoteLiteral(sTypedName) + ") and c.relkind in ('r', 'v', 'm', 'f', 'p')");
    } catch (const EDbError& e) {
        // Text that is no name at all names no table; a server without to_regclass (before 9.4) reads it as typed.
        if (e.SqlState() == "42602") return std::nullopt;
        if (e.Kind() != TDbErrorKind::MissingObject) throw;
        return TDBVendorOp::ResolveTableName(connection, sTypedName);
    }
    if (ds->Eof()) return std::nullopt;
    return std::make_pair(ds->Fields(0).AsString(), ds->Fields(1).AsString());
}

std::optional<std::string> TDBVendorOp_PostgreSQL::ResolveSchemaName(TKdExConnection& connection,
                                                                     const std::string& sTypedName)
{
    std::unique_ptr<TDataSet> ds;
    try {
        ds = connection.CreateResultSet_Meta("select nspname from pg_namespace where oid = to_regnamespace(" +
                                             QuoteLiteral(sTypedName) + ")");
    } catch (const EDbError& e) {
        // Text that is no name at all names no schema; a server without to_regnamespace (before 9.5) reads it as
        // typed.
        if (e.SqlState() == "42602") return std::nullopt;
        if (e.Kind() != TDbErrorKind::MissingObject) throw;
        return TDBVendorOp::ResolveSchemaName(connection, sTypedName);
    }
    if (ds->Eof()) return std::nullopt;
    return ds->Fields(0).AsString();
}

std::string TDBVendorOp_PostgreSQL::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                                        const std::string& sQuoteCharStart,
                                                        const std::string& sQuoteCharEnd, bool bCaseSencitive)
{
    return SafedFullObjectName_(sSchemaName, sTableName, sQuoteCharStart, sQuoteCharEnd, bCaseSencitive, false,
                                m_ciCaseIdentifier, &NoQuotedList);
}

bool TDBVendorOp_PostgreSQL::IsRowLimitQuery(const std::string& sSql)
{
    return FindSqlKeyword(sSql, "LIMIT", false, false) > 0;
}

std::string TDBVendorOp_PostgreSQL::ToRowLimitQuery(const std::string& sSql, int nLimit)
{
    const TTextPos first = SkipBlanksAndComments(sSql, 1);
    if (!SameText(GetSqlToken(sSql, first, false, false), "SELECT")) return sSql;
    std::string sql = sSql;
    while (!sql.empty() && static_cast<unsigned char>(sql.back()) <= ' ') sql.pop_back();
    if (!sql.empty() && sql.back() == ';') sql.pop_back();
    // On a line of its own, so a trailing "--" comment cannot swallow it.
    return sql + "\nlimit " + std::to_string(nLimit);
}

void TDBVendorOp_PostgreSQL::GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo)
{
    sqlErrorInfo.Position = sqlErrorInfo.Line = sqlErrorInfo.Col = -1;
    if (!connection.IsInternalConnection() || connection.InternalDBProviderType() != iptPostgreSQL) return;
    const int position = PgLastErrorPosition();
    if (position >= 1) sqlErrorInfo.Position = position;
}

std::string TDBVendorOp_PostgreSQL::BinaryToExpression(const TBytes& bytes)
{
    return "DECODE('" + EncodeBase64(bytes) + "', 'base64')";
}

} // namespace kdn2
