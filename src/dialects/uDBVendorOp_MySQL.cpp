// MySQL recognition and session set-up, version, the multi-row inserter and small operations; the Japanese sets the
// server reads by its own tables; the text helpers the other MySQL units share.
#include "dialects/uDBVendorOp_MySQL.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"
#include "batch/uKdExBatchExecute_UniDAC.h"
#include "batch/uKdExBatchInsert_MySQLBulk.h"
#include "batch/uKdExBatchInsert_STDSQL.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/mysql/uMySqlBackend.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_MySQLRows.h"
#include "dialects/uDialectSupport.h"
#include "platform/uPlatform.h"
#include "util/uFieldText.h"
#include "util/uGeometryText.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The server's error, and a catalogue view's warning, for a MERGE table it cannot open: one of its tables is gone,
// differs from it or is of another engine.
constexpr int kUnopenedMergeTable = 1168;

bool ValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

} // namespace

namespace mysqlrows {

// The value of a named field as text; '' when the result has no such field.
std::string FieldText(const TDataSet& ds, const std::string& name)
{
    const TField* field = ds.FindField(name);
    return field ? DecodeFieldText(*field) : std::string();
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The text between the bracket at pos (1-based) and the one that closes it.
std::string BracketContents(std::string_view text, TTextPos pos, bool backSlashEscape)
{
    const TTextPos end = FindClosingBracket(text, pos, false, true, backSlashEscape, false);
    const TTextPos last = std::min<TTextPos>(end - 1, TextLength(text) + 1);
    return std::string(text.substr(pos, last > pos + 1 ? last - pos - 1 : 0));
}

std::string RemoveBackQuotes(std::string_view s) { return ReplaceTextAll(s, "`", ""); }

// The index of a field name in a row's field list, or -1.
int FieldIndex(const TStringList& fields, std::string_view name)
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (SameText(fields[i], name)) return static_cast<int>(i);
    return -1;
}

// A row's value of a field, '' when the field is absent.
const std::string& RowValue(const TStringList& fields, const TStringList& row, std::string_view name)
{
    static const std::string empty;
    const int i = FieldIndex(fields, name);
    return i < 0 || static_cast<size_t>(i) >= row.size() ? empty : row[static_cast<size_t>(i)];
}

TStringList FieldNames(const TDataSet& ds)
{
    TStringList names;
    for (int i = 0; i < ds.FieldCount(); ++i) names.push_back(ds.Fields(i).FieldName());
    return names;
}

TStringList RowTexts(const TDataSet& ds)
{
    TStringList row;
    for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(DecodeFieldText(ds.Fields(i)));
    return row;
}

} // namespace mysqlrows

using namespace mysqlrows;

std::string DecodeFieldText(const TField& field, const TEncoding* encoding)
{
    if (!IsBinaryFieldType(field.DataType())) return field.AsString();
    try {
        const TBytes bytes = field.AsBytes();
        const std::string raw(bytes.begin(), bytes.end());
        if (encoding) return encoding->GetString(raw);
        // Bytes that are not UTF-8 were written in the client's own charset.
        if (ValidUtf8(raw)) return raw;
        return GetDefaultEncoding()->GetString(raw);
    } catch (const EConvertError&) {
        // A driver that hands the value over in a form that is no byte string: the catalogue text is taken as
        // empty, as a NULL would be.
        return std::string();
    }
}

KDN2_GCC_RESTRICT_OFF
std::string MySqlBackQuoted(std::string_view name) { return "`" + ReplaceTextAll(name, "`", "``") + "`"; }
KDN2_GCC_RESTRICT_ON

std::optional<int> MySqlZoneOffsetMinutes(std::string_view sZone)
{
    const auto digit = [&](size_t i) { return sZone[i] >= '0' && sZone[i] <= '9'; };
    if (sZone.size() != 6 || (sZone[0] != '+' && sZone[0] != '-') || !digit(1) || !digit(2) || sZone[3] != ':' ||
        !digit(4) || !digit(5))
        return std::nullopt;
    const int minutes = ((sZone[1] - '0') * 10 + (sZone[2] - '0')) * 60 + (sZone[4] - '0') * 10 + (sZone[5] - '0');
    return sZone[0] == '-' ? -minutes : minutes;
}

namespace {

// The server's error for a zone its tables do not hold.
constexpr int kUnknownTimeZone = 1298;

} // namespace

namespace {

// The client's and the server's numbers for a connection that ended under a statement: gone away (2006), lost
// during the query (2013, 2055), a packet over max_allowed_packet (1153 from the server, 2020 from the client); the
// ODBC driver's communication failure and closed connection.
bool EndedTheConnection(const EDbError& e)
{
    switch (e.NativeCode()) {
    case 1153:
    case 2006:
    case 2013:
    case 2020:
    case 2055: return true;
    default: return e.SqlState() == "08S01" || e.SqlState() == "08003";
    }
}

} // namespace

void TDBVendorOp_MySQL::ExpectStatementSize(TKdExConnection& connection, int64_t nBytes)
{
    // No statement under the smallest limit the server takes (1 KB) reaches it: a short script asks nothing.
    if (m_nMaxAllowedPacket || nBytes < 1024) return;
    const std::string value = connection.Query1("select @@max_allowed_packet");
    int64_t limit = 0;
    std::from_chars(value.data(), value.data() + value.size(), limit);
    m_nMaxAllowedPacket = limit;
}

std::string TDBVendorOp_MySQL::StatementSizeCause(const std::exception& e, int64_t nBytes) const
{
    const auto* db = dynamic_cast<const EDbError*>(&e);
    if (!db || !EndedTheConnection(*db) || m_nMaxAllowedPacket.value_or(0) <= 0) return {};
    const int64_t limit = *m_nMaxAllowedPacket;
    // A value goes as its bytes or as its text, quoted and escaped (at most twice as long): a statement whose values
    // could not reach the limit lost its connection for another reason.
    if (nBytes * 2 + 1024 <= limit) return {};
    return fmt::format("the server ends the connection on a statement over its max_allowed_packet of {} bytes, and "
                       "this one carried {} bytes; raise the limit (SET GLOBAL max_allowed_packet) or send less in "
                       "one statement",
                       limit, nBytes);
}

namespace {

// The comma-separated values of the character sets' query.
TStringList CharsetFields(std::string_view text)
{
    TStringList out;
    for (size_t at = 0;;) {
        const size_t comma = std::min(text.find(',', at), text.size());
        out.emplace_back(text.substr(at, comma - at));
        if (comma == text.size()) return out;
        at = comma + 1;
    }
}

} // namespace

std::optional<TScriptServerSet> TDBVendorOp_MySQL::ScriptServerSet() const
{
    // MariaDB's sjis and ujis read 0x815F (EUC 0xA1C0) as "\" and 0x8160 (0xA1C1) as "〜", where code page 932, by
    // which the program reads a Shift_JIS or EUC-JP script, has "＼" and "～" (as eucjpms and cp932 have); and cp932
    // and eucjpms read two codes as one character (0xEEF9 and 0x81CA as "￢"), which only their bytes keep apart.
    for (const auto& [name, shiftJis] :
         {std::pair{"sjis", true}, std::pair{"ujis", false}, std::pair{"cp932", true}, std::pair{"eucjpms", false}})
        if (SameText(m_sScriptCharset, name)) {
            // A literal of the set's own bytes reaches a column of that set as those bytes, as its client's text in
            // the set does: ujis's 0xA1C0, which the server reads as "\" and writes at 0x5C, would not arrive from
            // the text it reads.
            TScriptServerSet set{name, "the client's character set", shiftJis, true};
            set.BytesIntroducer = fmt::format("_{} X", name);
            set.ReadsTwoCodesAsOne = SameText(name, "cp932") || SameText(name, "eucjpms");
            return set;
        }
    return std::nullopt;
}

std::string TDBVendorOp_MySQL::ServerWritesAsciiOtherwise(TKdExConnection& connection, const TScriptServerSet& set)
{
    std::string asked;
    for (char c = ' '; c <= '~'; ++c)
        asked += fmt::format("{}hex(convert(_utf8mb4 X'{:02X}' using {}))", asked.empty() ? "" : ", ",
                             static_cast<int>(c), set.Name);
    const TStringList written = CharsetFields(connection.Query1("select concat_ws(',', " + asked + ")"));
    std::string otherwise;
    for (char c = ' '; c <= '~'; ++c) {
        const size_t i = static_cast<size_t>(c - ' ');
        if (i >= written.size() || written[i] != fmt::format("{:02X}", static_cast<int>(c))) otherwise += c;
    }
    return otherwise;
}

std::map<std::string, TScriptServerSet> TDBVendorOp_MySQL::ServerSetColumns(TKdExConnection& connection,
                                                                            const std::string& sFullTableName)
{
    std::map<std::string, TScriptServerSet> columns;
    if (MajorVersion(connection) < 5) return columns;
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto ds = connection.CreateResultSet_Meta(
        "select COLUMN_NAME, CHARACTER_SET_NAME from information_schema.COLUMNS where TABLE_SCHEMA = " +
        (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
        " and TABLE_NAME = " + QuoteLiteral(table) + " and CHARACTER_SET_NAME in ('sjis', 'ujis', 'cp932', 'eucjpms')");
    for (; !ds->Eof(); ds->Next()) {
        const std::string set = FieldText(*ds, "CHARACTER_SET_NAME");
        columns.emplace(FieldText(*ds, "COLUMN_NAME"),
                        TScriptServerSet{set, "the column's character set", set == "sjis" || set == "cp932", true});
    }
    return columns;
}

bool TDBVendorOp_MySQL::ServerSetColumnTakesCodes() const
{
    // The codes go as a binary value on either road (through MariaDB's ODBC driver cast to binary in the statement),
    // which the server stores into a column of a character set without a conversion, checking only that they are
    // well formed in it.
    return true;
}

std::vector<std::string> TDBVendorOp_MySQL::ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                                             const std::vector<std::string>& codes)
{
    // The server reads a code it holds no character for as "?", which no code beyond ASCII is.
    std::vector<std::string> read =
        CodesReadBack(connection.Query1(fmt::format("select hex(convert(convert(X'{}' using {}) using utf8mb4))",
                                                    CodesJoinedHex(codes), set.Name)),
                      codes, set);
    for (std::string& one : read)
        if (one == "?") one.clear();
    return read;
}

void TDBVendorOp_MySQL::SetSessionZone(TKdExConnection& connection)
{
    // The machine's zone by its name, where the server's zone tables hold it: the server then reads every date-time
    // without an offset, the script's too, by the zone's rules for that value's date.
    if (const std::optional<std::string> name = MachineZoneName()) {
        const std::string setZone = "SET time_zone = " + QuoteLiteral(*name);
        try {
            connection.ExecuteSQL(setZone);
            RecSessionData(connection, setZone);
            connection.SetInstantZone(TWallClockZone::Machine());
            m_ZoneByValue.clear();
            return;
        } catch (const EDbError& e) {
            // Only a zone the tables lack falls back; any other error ends the run.
            if (e.NativeCode() != kUnknownTimeZone) throw;
            connection.Log().WriteDebug("MySQL time zone " + *name + " not known: " + e.what());
        }
    }
    // Else UTC, which needs no tables: the program reads and writes each TIMESTAMP itself by the machine's rules for
    // its own date. What the server reads without the program (a script's literals, NOW()) is at UTC, which a script
    // is told (ScriptStarts).
    const std::string setUtc = "SET time_zone = '+00:00'";
    try {
        connection.ExecuteSQL(setUtc);
    } catch (const EDbError& e) {
        // In the server's own zone a TIMESTAMP would be written without its offset and a field without one read at
        // another: the values would move by the difference, with nothing to tell.
        throw EDbError("MySQL",
                       fmt::format("The server refuses UTC (+00:00) as the session's time zone ({}): TIMESTAMP values "
                                   "cannot be read or written.",
                                   e.what()),
                       e.NativeCode(), e.SqlState());
    }
    RecSessionData(connection, setUtc);
    connection.SetInstantZone(TWallClockZone::Fixed(0));
    m_ZoneByValue = MachineZoneName().value_or(platform::GetEnv("TZ").value_or("/etc/localtime"));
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
    SetSessionZone(connection);
    TryExecuteSQL(connection, "set AUTOCOMMIT=1");
    return true;
}

TDbErrorKind TDBVendorOp_MySQL::KindOfNativeError(int nNativeCode) const
{
    return nNativeCode > 0 ? MySqlErrorKind(static_cast<unsigned int>(nNativeCode)) : TDbErrorKind::Other;
}

TDbErrorKind TDBVendorOp_MySQL::ErrorKindOf(const EDbError& e) const
{
    if (e.Kind() == TDbErrorKind::Other && e.SqlState() == "HY000") return KindOfNativeError(e.NativeCode());
    return TDBVendorOp::ErrorKindOf(e);
}

bool TDBVendorOp_MySQL::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema: return m_bUsingSchema;
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfShowControlPanel:
    case dbfConstraintList:
    case dbfValueToExpression:
    case dbfSchemaColumnListDictionary: return true;
    default: return false;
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

// ---- Version ----

int TDBVendorOp_MySQL::MajorVersion(TKdExConnection& connection)
{
    if (!m_nMajorVersion) {
        const std::string& version = VersionText(connection);
        try {
            m_nMajorVersion = StrToInt(version.substr(0, version.find('.')));
        } catch (const EConvertError&) {
            m_nMajorVersion = -1;
        }
    }
    return *m_nMajorVersion;
}

const std::string& TDBVendorOp_MySQL::VersionText(TKdExConnection& connection)
{
    if (!m_sVersion) m_sVersion = GetRDBMSVersion(connection);
    return *m_sVersion;
}

void TDBVendorOp_MySQL::ClearCatalogCache()
{
    m_GroupedRows.clear();
    m_sDatabase.reset();
}

std::string TDBVendorOp_MySQL::CatalogSchema(TKdExConnection& connection, const std::string& sSchema)
{
    if (!sSchema.empty()) return sSchema;
    if (m_bUsingSchema) return GetCurrentSchema(connection);
    // Bare names of a connection without schemas live in its database; asked with the schema '' the catalogue
    // would answer no index, key, constraint or trigger at all.
    if (!m_sDatabase) m_sDatabase = connection.Query1("select database()");
    return *m_sDatabase;
}

std::unique_ptr<TKdExBatchExecute> TDBVendorOp_MySQL::CreateMultiRowInsert(TKdExConnection& connection,
                                                                           const std::string& sFullTableName,
                                                                           const TColumnList& columns, int nBatchSize,
                                                                           const std::string& sInsertSql)
{
    if (!connection.IsInternalConnection())
        return std::make_unique<TKdExBatchInsert_MySQL>(connection, sFullTableName, &columns, nBatchSize, false);
    // The server parses a multi-row text for every batch; bound arrays it parses once.
    auto arrays = std::make_unique<TKdExBatchExecute_UniDAC>(connection, sInsertSql, &columns, nBatchSize);
    return std::make_unique<TKdExBatchInsert_MySQLBulk>(connection, sFullTableName, &columns, nBatchSize,
                                                        std::move(arrays));
}

std::string TDBVendorOp_MySQL::RefuseChangedValues(TKdExConnection& connection)
{
    const std::string mode = connection.Query1("select @@session.sql_mode");
    TStringList modes;
    for (size_t from = 0; from < mode.size();) {
        const size_t comma = std::min(mode.find(',', from), mode.size());
        if (comma > from) modes.push_back(mode.substr(from, comma - from));
        from = comma + 1;
    }
    const auto has = [&](std::string_view m) {
        return std::any_of(modes.begin(), modes.end(), [&](const std::string& x) { return SameText(x, m); });
    };
    const bool strict = has("STRICT_TRANS_TABLES") || has("STRICT_ALL_TABLES");
    if (has("STRICT_ALL_TABLES")) return {};
    // Without strict mode a zero date was stored, with a warning only: it stays storable, as the export writes
    // such dates and they must come back.
    if (!strict) std::erase_if(modes, [](const std::string& m) { return SameText(m, "NO_ZERO_DATE"); });
    modes.push_back("STRICT_ALL_TABLES");
    std::string strictMode;
    for (const std::string& m : modes) strictMode += (strictMode.empty() ? "" : ",") + m;
    connection.ExecuteSQL("set session sql_mode = " + QuoteLiteral(strictMode));
    return "set session sql_mode = " + QuoteLiteral(mode);
}

bool TDBVendorOp_MySQL::IsGeometryColumn(const TColumnInfo& column)
{
    static const char* const kSpatial[] = {"geometry",      "point",           "linestring",   "polygon",
                                           "multipoint",    "multilinestring", "multipolygon", "geometrycollection",
                                           "geomcollection"};
    const std::string type = LowerCase(column.DataType);
    return std::any_of(std::begin(kSpatial), std::end(kSpatial), [&](const char* t) { return type == t; });
}

TBytes TDBVendorOp_MySQL::GeometryFromText(std::string_view sText) { return WktToSridWkb(sText); }

bool TDBVendorOp_MySQL::UndoesFailedStatement(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::string answer;
    try {
        answer = connection.Query1(
            "select e.TRANSACTIONS from information_schema.TABLES t join information_schema.ENGINES e on e.ENGINE = "
            "t.ENGINE where t.TABLE_SCHEMA = " +
            (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
            " and t.TABLE_NAME = " + QuoteLiteral(table));
    } catch (const EDbError& e) {
        // A server without the engines table, or a user who may not read it: taken as transactional, as a view is.
        if (!CatalogGap(connection, e, "MySQL storage engine of " + sFullTableName)) throw;
    }
    // A view, or a table the catalogue does not show, is taken at its word: as transactional.
    return !SameText(answer, "NO");
}

// ---- Small operations ----

void TDBVendorOp_MySQL::GetLastErrorPos(TKdExConnection&, TSqlErrorInfo& sqlErrorInfo)
{
    sqlErrorInfo.Position = sqlErrorInfo.Line = sqlErrorInfo.Col = -1;
    const TStringList lines = SplitLines(sqlErrorInfo.ErrorMessage);
    if (lines.empty()) return;
    const std::string& last = lines.back();
    const size_t at = last.find("at line");
    if (at == std::string::npos) return;
    try {
        sqlErrorInfo.Line = StrToInt(std::string(Trim(last.substr(std::min(at + 8, last.size())))));
    } catch (const EConvertError&) {
        // A message whose "at line" is followed by no number names no line.
        sqlErrorInfo.Line = -1;
    }
}

std::string TDBVendorOp_MySQL::NormalizeTableName(TKdExConnection&, const std::string& sIncompleteTableName)
{
    return LowerCase(sIncompleteTableName);
}

std::optional<std::pair<std::string, std::string>> TDBVendorOp_MySQL::ResolveTableName(TKdExConnection& connection,
                                                                                       const std::string& sTypedName)
{
    if (!m_bUsingSchema || MajorVersion(connection) < 5) return TDBVendorOp::ResolveTableName(connection, sTypedName);
    std::string schema, table;
    connection.SepalateFullObjectName(sTypedName, schema, table);
    auto ds = connection.CreateResultSet_Meta(
        "select TABLE_SCHEMA, TABLE_NAME, @@lower_case_table_names as FOLD from information_schema.TABLES where "
        "TABLE_SCHEMA = " +
        (schema.empty() ? std::string("database()") : QuoteLiteral(schema)) +
        " and TABLE_NAME = " + QuoteLiteral(table));
    std::optional<std::pair<std::string, std::string>> folded;
    for (; !ds->Eof(); ds->Next()) {
        std::pair<std::string, std::string> found{FieldText(*ds, "TABLE_SCHEMA"), FieldText(*ds, "TABLE_NAME")};
        if (found.second == table && (schema.empty() || found.first == schema)) return found;
        // Names differing in letter case name one table only where the server folds them.
        if (FieldText(*ds, "FOLD") != "0") folded = std::move(found);
    }
    return folded;
}

std::optional<std::string> TDBVendorOp_MySQL::ResolveSchemaName(TKdExConnection& connection,
                                                                const std::string& sTypedName)
{
    if (!m_bUsingSchema || MajorVersion(connection) < 5) return TDBVendorOp::ResolveSchemaName(connection, sTypedName);
    const std::optional<std::string> typed = TDBVendorOp::ResolveSchemaName(connection, sTypedName);
    // The view compares without letter case; the server's own rule picks among what it lists.
    const std::string key = CatalogNameKey(connection, *typed);
    auto ds = connection.CreateResultSet_Meta(
        "select SCHEMA_NAME from information_schema.SCHEMATA where SCHEMA_NAME = " + QuoteLiteral(*typed));
    std::optional<std::string> found;
    for (; !ds->Eof(); ds->Next()) {
        const std::string name = FieldText(*ds, "SCHEMA_NAME");
        if (CatalogNameKey(connection, name) == key) found = name;
    }
    return found;
}

std::string TDBVendorOp_MySQL::CatalogNameKey(TKdExConnection& connection, std::string_view sName)
{
    if (!m_bFoldsNames) m_bFoldsNames = connection.Query1("select @@lower_case_table_names") != "0";
    return *m_bFoldsNames ? LowerCase(sName) : std::string(sName);
}

std::string TDBVendorOp_MySQL::WithheldSourceReason(const std::exception& e)
{
    // 1142: a command the user may not run on the table (SHOW VIEW).
    const auto* error = dynamic_cast<const EDbError*>(&e);
    if (!error || error->NativeCode() != 1142) return {};
    return std::string("The source is not shown: ") + e.what();
}

namespace {

// The condition on information_schema's TABLE_SCHEMA and TABLE_NAME that picks the one table schema.table (literals)
// by its exact bytes. The plain equalities let the server open that table alone: compared through binary only, it
// reads every table of every database (7 ms a question beside 5,000 other tables).
std::string NamedTable(const std::string& schema, const std::string& table)
{
    return "TABLE_SCHEMA = " + schema + " and TABLE_NAME = " + table + " and binary TABLE_SCHEMA = " + schema +
           " and binary TABLE_NAME = " + table;
}

} // namespace

TStringList TDBVendorOp_MySQL::WithheldTableFacts(TKdExConnection& connection, const std::string& sSchema,
                                                  const std::string& sTable)
{
    if (!m_bUsingSchema || MajorVersion(connection) < 5) return {};
    // The grantee as the privilege views write it ('user'@'host'), and on MariaDB the user's active role ('role'@'');
    // a user who may read the grant tables sees every grantee's rows there.
    const std::string user = "concat('''', left(current_user(), length(current_user()) - "
                             "length(substring_index(current_user(), '@', -1)) - 1), '''@''', "
                             "substring_index(current_user(), '@', -1), '''')";
    const std::string grantees = Contains(UpperCase(VersionText(connection)), "MARIADB")
                                     ? "(" + user + ", concat('''', coalesce(current_role(), ''), '''@'''''))"
                                     : "(" + user + ")";
    const std::string schema = QuoteLiteral(sSchema), table = QuoteLiteral(sTable);
    // Privileges on the whole table: granted globally, on the database (its name may be a pattern) or on the table.
    auto heldOn = [&](const std::string& types, const std::string& onSchema, const std::string& onTable) {
        return fmt::format("(select count(*) from information_schema.USER_PRIVILEGES where GRANTEE in {0} and "
                           "PRIVILEGE_TYPE in ({1})) + (select count(*) from information_schema.SCHEMA_PRIVILEGES "
                           "where GRANTEE in {0} and binary {2} like TABLE_SCHEMA and PRIVILEGE_TYPE in ({1})) + "
                           "(select count(*) from information_schema.TABLE_PRIVILEGES where GRANTEE in {0} and "
                           "binary TABLE_SCHEMA = {2} and binary TABLE_NAME = {3} and PRIVILEGE_TYPE in ({1}))",
                           grantees, types, onSchema, onTable);
    };
    const std::string wholeTableTypes = "'SELECT', 'INSERT', 'UPDATE', 'REFERENCES'";
    const std::string global = fmt::format("(select count(*) from information_schema.USER_PRIVILEGES where GRANTEE "
                                           "in {} and PRIVILEGE_TYPE in ({}))",
                                           grantees, wholeTableTypes);
    // A privilege on the table that lets information_schema show every column (a column privilege shows its own).
    auto ds = connection.CreateResultSet_Meta(
        "select " + heldOn(wholeTableTypes, schema, table) + " as WHOLE_TABLE, " + heldOn("'TRIGGER'", schema, table) +
        " as TRIGGERS, (select count(*) from information_schema.COLUMN_PRIVILEGES where GRANTEE in " + grantees +
        " and binary TABLE_SCHEMA = " + schema + " and binary TABLE_NAME = " + table + ") as BY_COLUMN, " + global +
        " as GLOBAL_TABLES, " + heldOn(wholeTableTypes, schema, "''") +
        " as SCHEMA_TABLES, (select count(*) from information_schema.TABLES where " + NamedTable(schema, table) +
        " and TABLE_TYPE = 'VIEW') as IS_VIEW");
    TStringList withheld;
    if (ds->Eof()) return withheld;
    const bool wholeTable = FieldText(*ds, "WHOLE_TABLE") != "0";
    const bool byColumn = !wholeTable && FieldText(*ds, "BY_COLUMN") != "0";
    const bool triggers = FieldText(*ds, "TRIGGERS") != "0";
    const bool view = FieldText(*ds, "IS_VIEW") != "0";
    const bool everyTable = FieldText(*ds, "GLOBAL_TABLES") != "0";
    const bool schemaTables = FieldText(*ds, "SCHEMA_TABLES") != "0";
    ds.reset();
    if (byColumn) {
        // Named by what the server shows: the user cannot learn the names of the other columns.
        TStringList shown;
        for (auto column = connection.CreateResultSet_Meta("select COLUMN_NAME from information_schema.COLUMNS where " +
                                                           NamedTable(schema, table) + " order by ORDINAL_POSITION");
             !column->Eof(); column->Next())
            shown.push_back(FieldText(*column, "COLUMN_NAME"));
        withheld.push_back(fmt::format("Columns: only {} are shown; the user's privileges on the table are by "
                                       "column, and the server names no column the user holds no privilege on.",
                                       fmt::join(shown, ", ")));
        withheld.push_back("Indexes and unique keys: only those wholly on the columns shown are shown.");
        withheld.push_back("Foreign keys and CHECK constraints: none is shown, not even on the columns shown; the "
                           "server shows them only to a holder of a privilege on the whole table.");
    }
    if (!triggers) withheld.push_back("Triggers: not shown; the user lacks the TRIGGER privilege on the table.");
    if (view) return withheld;
    // The server shows no key of a table the user holds no privilege on, nor of one the user holds privileges on by
    // column only, not even on the page of the table it refers to.
    if (!everyTable)
        withheld.push_back(fmt::format("Foreign keys that refer to this table from tables {}the user holds no "
                                       "privilege on: not shown; the server shows no key of a table the user may not "
                                       "read.",
                                       schemaTables ? "of other databases " : ""));
    // Each table the user holds privileges on by column only is named, as the keys it may hold towards this one are
    // unknown.
    auto other = connection.CreateResultSet_Meta(
        "select distinct CP.TABLE_SCHEMA, CP.TABLE_NAME from information_schema.COLUMN_PRIVILEGES CP where "
        "CP.GRANTEE in " +
        grantees + " and " + heldOn(wholeTableTypes, "CP.TABLE_SCHEMA", "CP.TABLE_NAME") +
        " = 0 order by CP.TABLE_SCHEMA, CP.TABLE_NAME");
    for (; !other->Eof(); other->Next()) {
        const std::string otherSchema = FieldText(*other, "TABLE_SCHEMA");
        const std::string otherTable = FieldText(*other, "TABLE_NAME");
        if (otherSchema == sSchema && otherTable == sTable) continue;
        const std::string name = otherSchema == sSchema ? otherTable : otherSchema + "." + otherTable;
        withheld.push_back(fmt::format("Foreign keys of {0} that refer to this table: not shown; the user's "
                                       "privileges on {0} are by column, and the server shows the keys of such a "
                                       "table to none but a holder of a privilege on the whole table.",
                                       name));
    }
    return withheld;
}

void TDBVendorOp_MySQL::CheckCatalogueAnswer(TKdExConnection& connection, const std::string& sSql)
{
    // The views pages read keys, indexes and checks from; a table that fails to open leaves no row in them and no
    // error, only a warning on the session.
    static constexpr std::string_view kKeyViews[] = {"KEY_COLUMN_USAGE", "TABLE_CONSTRAINTS", "REFERENTIAL_CONSTRAINTS",
                                                     "STATISTICS", "CHECK_CONSTRAINTS"};
    const std::string upper = UpperCase(sSql);
    if (!Contains(upper, "INFORMATION_SCHEMA") ||
        std::none_of(std::begin(kKeyViews), std::end(kKeyViews),
                     [&](std::string_view view) { return Contains(upper, view); }))
        return;
    std::optional<EDbError> unopened;
    auto ds = connection.CreateResultSet_Meta("show warnings");
    for (; !ds->Eof(); ds->Next()) {
        if (SameText(FieldText(*ds, "Level"), "Note")) continue;
        const std::string number = FieldText(*ds, "Code");
        const int code = number.empty() ? 0 : StrToInt(number);
        const TDbErrorKind kind = KindOfNativeError(code);
        // A table dropped while the view was read has no keys left to show.
        if (kind == TDbErrorKind::MissingObject) continue;
        EDbError error("MySQL", FieldText(*ds, "Message") + " (a warning of: " + sSql + ")", code, "HY000");
        error.SetKind(kind);
        if (code == kUnopenedMergeTable) {
            if (!unopened) unopened = error;
            continue;
        }
        throw error;
    }
    ds.reset();
    if (unopened && !PassOverUnopenedMergeTables(connection)) throw *unopened;
}

bool TDBVendorOp_MySQL::PassOverUnopenedMergeTables(TKdExConnection& connection)
{
    // The warning does not say which table it is: each MERGE table is opened to find those the server cannot open,
    // once a run. Their tables are gone (or no longer fit), and a MERGE table holds no foreign key towards another
    // table, so what the views leave out of them is named and the run goes on.
    if (!m_UnopenedMergeTables) {
        m_UnopenedMergeTables.emplace();
        std::vector<std::pair<std::string, std::string>> merges;
        auto ds = connection.CreateResultSet_Meta(
            "select TABLE_SCHEMA, TABLE_NAME from information_schema.TABLES where ENGINE = 'MRG_MyISAM'");
        for (; !ds->Eof(); ds->Next())
            merges.emplace_back(FieldText(*ds, "TABLE_SCHEMA"), FieldText(*ds, "TABLE_NAME"));
        ds.reset();
        for (const auto& [schema, table] : merges) {
            const std::string name = MySqlBackQuoted(schema) + "." + MySqlBackQuoted(table);
            try {
                connection.CreateResultSet_Meta("select 1 from " + name + " limit 0");
            } catch (const EDbError& e) {
                // Any other refusal does not name the table the warning was about; without one named, the
                // warning ends the run.
                if (e.NativeCode() != kUnopenedMergeTable) continue;
                m_UnopenedMergeTables->push_back(schema + "." + table);
                connection.Log().WriteWarn(schema + "." + table + ": keys, indexes and checks not read: " + e.what());
            }
        }
    }
    return !m_UnopenedMergeTables->empty();
}

std::string TDBVendorOp_MySQL::GetCurrentSchema(TKdExConnection& connection)
{
    return m_bUsingSchema ? connection.Query1("select database()") : std::string();
}

void TDBVendorOp_MySQL::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    if (m_bUsingSchema) connection.ExecuteSQL("use " + MySqlBackQuoted(sSchemaName));
}

bool TDBVendorOp_MySQL::IsRowLimitQuery(const std::string& sSql)
{
    return FindSqlKeyword(sSql, "LIMIT", false, true) > 0;
}

std::string TDBVendorOp_MySQL::BinaryToExpression(const TBytes& bytes)
{
    return "X'" + BlobToText(bytes, bemHex) + "'";
}

bool TDBVendorOp_MySQL::CommitsOpenTransaction(std::string_view sql) const
{
    const std::vector<std::string> words = LeadingWords(sql, 4);
    if (words.empty()) return false;
    const std::string& first = words[0];
    const std::string second = words.size() > 1 ? words[1] : std::string();
    // A temporary table is the session's own: its CREATE and DROP leave the transaction open.
    if (first == "CREATE" || first == "DROP")
        return second != "TEMPORARY" && !(second == "OR" && words.size() > 3 && words[3] == "TEMPORARY");
    // BEGIN NOT ATOMIC opens a compound statement, not a transaction.
    if (first == "BEGIN") return second != "NOT";
    static constexpr std::string_view kAlways[] = {"ALTER",     "RENAME",   "TRUNCATE", "GRANT", "REVOKE",
                                                   "ANALYZE",   "OPTIMIZE", "REPAIR",   "FLUSH", "INSTALL",
                                                   "UNINSTALL", "CACHE",    "RESET"};
    if (std::find(std::begin(kAlways), std::end(kAlways), first) != std::end(kAlways)) return true;
    if ((first == "LOCK" || first == "UNLOCK") && (second == "TABLES" || second == "TABLE")) return true;
    if (first == "START" && second == "TRANSACTION") return true;
    if (first == "LOAD" && second == "INDEX") return true;
    if (first == "CHECK" && (second == "TABLE" || second == "TABLES")) return true;
    // SET autocommit to on: the value read from the text after the name, in any of its spellings.
    if (first != "SET") return false;
    std::string upper(sql);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t at = upper.find("AUTOCOMMIT");
    if (at == std::string::npos) return false;
    size_t i = upper.find_first_not_of(" \t\r\n", at + 10);
    if (i == std::string::npos) return false;
    if (upper.compare(i, 2, ":=") == 0)
        ++i;
    else if (upper[i] != '=')
        return false;
    i = upper.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string::npos) return false;
    for (std::string_view on : {"1", "ON", "TRUE", "DEFAULT"})
        if (upper.compare(i, on.size(), on) == 0) return true;
    return false;
}

} // namespace kdn2