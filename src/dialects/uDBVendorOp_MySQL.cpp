// MySQL recognition and session set-up, catalogue lists, sources, comments, the multi-row inserter and small
// operations.
#include "dialects/uDBVendorOp_MySQL.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExBatchExecute_UniDAC.h"
#include "connection/uKdExBatchInsert_MySQLBulk.h"
#include "connection/uKdExBatchInsert_STDSQL.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDialectSupport.h"
#include "util/uFieldText.h"
#include "util/uGeometryText.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

constexpr std::string_view kNoDatabase = "接続先データベースが不明です。\"データベース\" の項目を設定して下さい。";
constexpr std::string_view kCommentSetError = "comment set error: ";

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

// The CHECK clauses of a schema by table and constraint name; MySQL's view has no table, its names are per schema.
using TCheckClauses = std::map<std::string, std::string>;

TCheckClauses ReadCheckClauses(TKdExConnection& connection, const std::string& sSchemaLiteral)
{
    TCheckClauses clauses;
    try {
        auto ds = connection.CreateResultSet_Meta(
            "select * from information_schema.CHECK_CONSTRAINTS where CONSTRAINT_SCHEMA=" + sSchemaLiteral);
        for (; !ds->Eof(); ds->Next())
            clauses[FieldText(*ds, "TABLE_NAME") + '\0' + FieldText(*ds, "CONSTRAINT_NAME")] =
                FieldText(*ds, "CHECK_CLAUSE");
    } catch (const std::exception&) {
        // Servers before the view keep no clause to show.
    }
    return clauses;
}

std::string CheckClause(const TCheckClauses& clauses, const std::string& sTable, const std::string& sName)
{
    for (const std::string& table : {sTable, std::string()})
        if (const auto it = clauses.find(table + '\0' + sName); it != clauses.end()) return it->second;
    return {};
}

} // namespace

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
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string MySqlBackQuoted(std::string_view name) { return "`" + ReplaceTextAll(name, "`", "``") + "`"; }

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
    const std::string setTimeZone = "SET time_zone = '" + MySqlTimeZoneText(LocalTimeZoneAbbreviation()) + "'";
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

} // namespace kdn2

namespace kdn2 {

// ---- Version, grouped catalogue rows ----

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
    } catch (const std::exception&) {
        // A server without the engines table: taken as transactional, as a view is.
    }
    // A view, or a table the catalogue does not show, is taken at its word: as transactional.
    return !SameText(answer, "NO");
}

TDBVendorOp_MySQL::TGroupedRows TDBVendorOp_MySQL::ReadConstraintRows(TKdExConnection& connection,
                                                                      const std::string& sSchema,
                                                                      const std::string& sTable)
{
    const std::string sSchemaLiteral = QuoteLiteral(sSchema);
    const std::string sTableLiteral = sTable.empty() ? std::string() : QuoteLiteral(sTable);
    const std::string tableCondition = sTableLiteral.empty() ? "" : " and TABLE_NAME=" + sTableLiteral;
    TGroupedRows grouped;
    grouped.Fields = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "COLUMN_NAME", "POSITION", "CHECK_CLAUSE"};
    // Primary and unique keys from KEY_COLUMN_USAGE, which shows them to a user with SELECT alone (TABLE_CONSTRAINTS
    // hides them from such a user); a key that references no table is one of those two.
    {
        auto ds = connection.CreateResultSet_Meta(
            "select TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, ORDINAL_POSITION from "
            "information_schema.KEY_COLUMN_USAGE "
            "where TABLE_SCHEMA=" +
            sSchemaLiteral + tableCondition +
            " and REFERENCED_TABLE_NAME is null order by TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION");
        for (; !ds->Eof(); ds->Next()) {
            const std::string table = FieldText(*ds, "TABLE_NAME");
            const std::string name = FieldText(*ds, "CONSTRAINT_NAME");
            grouped.ByTable[table].push_back({table, name, name == "PRIMARY" ? "PRIMARY KEY" : "UNIQUE",
                                              FieldText(*ds, "COLUMN_NAME"), FieldText(*ds, "ORDINAL_POSITION"), ""});
        }
    }
    bool anyCheck = false;
    std::vector<TStringList> checkRows;
    std::set<std::string> shown;
    {
        auto ds = connection.CreateResultSet_Meta(
            "select TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE from information_schema.TABLE_CONSTRAINTS where "
            "TABLE_SCHEMA=" +
            sSchemaLiteral + tableCondition);
        for (; !ds->Eof(); ds->Next()) {
            shown.insert(FieldText(*ds, "TABLE_NAME"));
            if (FieldText(*ds, "CONSTRAINT_TYPE") != "CHECK") continue;
            checkRows.push_back({FieldText(*ds, "TABLE_NAME"), FieldText(*ds, "CONSTRAINT_NAME")});
            anyCheck = true;
        }
    }
    const TCheckClauses checks = anyCheck ? ReadCheckClauses(connection, sSchemaLiteral) : TCheckClauses{};
    for (const TStringList& c : checkRows)
        grouped.ByTable[c[0]].push_back({c[0], c[1], "CHECK", "", "", CheckClause(checks, c[0], c[1])});
    // A table whose keys KEY_COLUMN_USAGE shows and TABLE_CONSTRAINTS hides is one the user may only read: its
    // CHECKs are in its CREATE TABLE text, which such a user may see.
    // Where the view shows nothing at all, a table without keys may still have checks.
    if (shown.empty()) {
        try {
            auto ds = connection.CreateResultSet_Meta(
                "select TABLE_NAME from information_schema.TABLES where TABLE_SCHEMA=" + sSchemaLiteral +
                tableCondition + " and TABLE_TYPE = 'BASE TABLE'");
            for (; !ds->Eof(); ds->Next()) grouped.ByTable[FieldText(*ds, "TABLE_NAME")];
        } catch (const std::exception& e) {
            connection.Log().WriteWarn("MariaDB tables of " + sSchema + " not listed for their checks: " + e.what());
        }
    }
    for (auto& [table, rows] : grouped.ByTable) {
        if (shown.count(table)) continue;
        std::string text;
        try {
            text = GetTableSource(connection, connection.SafedFullObjectName(sSchema, table));
        } catch (const std::exception& e) {
            connection.Log().WriteWarn("MariaDB CHECK constraints of " + table + " not read: " + e.what());
            continue;
        }
        for (const auto& [name, clause] : MySqlCheckConstraints(text))
            rows.push_back({table, name, "CHECK", "", "", clause});
    }
    // The order the views list them in: by type, then by name, each key's columns in their order.
    for (auto& [table, rows] : grouped.ByTable)
        std::stable_sort(rows.begin(), rows.end(), [](const TStringList& a, const TStringList& b) {
            return std::tie(a[2], a[1]) < std::tie(b[2], b[1]);
        });
    return grouped;
}

TDBVendorOp_MySQL::TGroupedRows TDBVendorOp_MySQL::ReadGroupedRows(TKdExConnection& connection,
                                                                   const std::string& sKind, const std::string& sSchema)
{
    TGroupedRows grouped;
    const std::string schema = QuoteLiteral(sSchema);
    auto readInto = [&](const std::string& sql, const std::string& tableField) {
        auto ds = connection.CreateResultSet_Meta(sql);
        grouped.Fields = FieldNames(*ds);
        const int tableIndex = FieldIndex(grouped.Fields, tableField);
        for (; !ds->Eof(); ds->Next()) {
            TStringList row = RowTexts(*ds);
            grouped.ByTable[row[static_cast<size_t>(tableIndex)]].push_back(std::move(row));
        }
    };
    if (sKind == "index") {
        // One view read in the order "show index" lists a table's keys.
        readInto("select TABLE_NAME as `Table`, NON_UNIQUE as Non_unique, INDEX_NAME as Key_name, SEQ_IN_INDEX as "
                 "Seq_in_index, COLUMN_NAME as Column_name, COLLATION as Collation, SUB_PART as Sub_part from "
                 "information_schema.STATISTICS where TABLE_SCHEMA=" +
                     schema,
                 "Table");
    } else if (sKind == "constraint") {
        grouped = ReadConstraintRows(connection, sSchema, "");
    } else if (sKind == "trigger") {
        readInto("select * from information_schema.TRIGGERS where EVENT_OBJECT_SCHEMA=" + schema, "EVENT_OBJECT_TABLE");
    } else if (sKind == "TABLE") {
        readInto("select * from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA=" + schema, "TABLE_NAME");
    } else if (sKind == "VIEW") {
        readInto("select * from INFORMATION_SCHEMA.VIEWS where TABLE_SCHEMA=" + schema, "TABLE_NAME");
    }
    return grouped;
}

TDBVendorOp_MySQL::TCatalogRows TDBVendorOp_MySQL::ReadTableRows(TKdExConnection& connection, const std::string& sKind,
                                                                 const std::string& sSchema, const std::string& sTable,
                                                                 const std::string& sFullTableName)
{
    std::string sql;
    const std::string schema = QuoteLiteral(sSchema), table = QuoteLiteral(sTable);
    if (sKind == "index") {
        sql = "show index from " + sFullTableName;
    } else if (sKind == "constraint") {
        TGroupedRows grouped = ReadConstraintRows(connection, sSchema, sTable);
        TCatalogRows rows;
        rows.Fields = grouped.Fields;
        if (const auto it = grouped.ByTable.find(sTable); it != grouped.ByTable.end())
            rows.Rows = std::move(it->second);
        return rows;
    } else if (sKind == "trigger") {
        sql = "select * from information_schema.TRIGGERS where EVENT_OBJECT_SCHEMA=" + schema +
              " and EVENT_OBJECT_TABLE = " + table + " ";
    } else if (sKind == "TABLE") {
        sql = "select * from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA=" + schema + " and TABLE_NAME = " + table +
              "\r\n";
    } else if (sKind == "VIEW") {
        sql = "select * from INFORMATION_SCHEMA.VIEWS where TABLE_SCHEMA=" + schema + " and TABLE_NAME = " + table +
              "\r\n";
    }
    TCatalogRows rows;
    {
        auto ds = connection.CreateResultSet_Meta(sql);
        rows.Fields = FieldNames(*ds);
        for (; !ds->Eof(); ds->Next()) rows.Rows.push_back(RowTexts(*ds));
    }
    return rows;
}

TDBVendorOp_MySQL::TCatalogRows TDBVendorOp_MySQL::TableRows(TKdExConnection& connection, const std::string& sKind,
                                                             const std::string& sSchema, const std::string& sTable,
                                                             const std::string& sFullTableName)
{
    if (!GroupedCatalog) return ReadTableRows(connection, sKind, sSchema, sTable, sFullTableName);
    const std::string key = sKind + '\0' + sSchema;
    auto it = m_GroupedRows.find(key);
    if (it == m_GroupedRows.end()) it = m_GroupedRows.emplace(key, ReadGroupedRows(connection, sKind, sSchema)).first;
    TCatalogRows rows;
    rows.Fields = it->second.Fields;
    if (const auto found = it->second.ByTable.find(sTable); found != it->second.ByTable.end())
        rows.Rows = found->second;
    return rows;
}

// ---- Schemas, tables, columns ----

TStringList TDBVendorOp_MySQL::CreateSchemaList(TKdExConnection& connection)
{
    TStringList list;
    if (!m_bUsingSchema) return list;
    auto ds = connection.CreateResultSet_Meta("show databases");
    for (; !ds->Eof(); ds->Next()) list.push_back(std::string(TrimRight(ds->Fields(0).AsString())));
    return list;
}

std::unique_ptr<TTableList> TDBVendorOp_MySQL::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                               bool, bool)
{
    const std::string database = connection.Query1("select database()");
    if (database.empty()) throw Exception(std::string(kNoDatabase));
    auto list = std::make_unique<TTableList>(false);
    const std::string version = VersionText(connection);
    if (MajorVersion(connection) < 5 && version.rfind("4.1.", 0) != 0) {
        auto ds = connection.CreateResultSet_Meta("show tables");
        for (; !ds->Eof(); ds->Next()) {
            const std::string name(TrimRight(DecodeFieldText(ds->Fields(0))));
            list->AddTableInfo(name, "", name, false, false, false, false, true);
        }
        return list;
    }
    TStringList schemas;
    if (!sSchema.empty())
        schemas.push_back(sSchema);
    else if (m_bUsingSchema)
        schemas = CreateSchemaList(connection);
    else
        schemas.push_back(database);
    for (const std::string& schema : schemas) {
        try {
            auto ds = connection.CreateResultSet_Meta("show table status from " + MySqlBackQuoted(schema));
            for (; !ds->Eof(); ds->Next()) {
                const std::string name = FieldText(*ds, "Name");
                const bool view = UpperCase(FieldText(*ds, "Comment")) == "VIEW" || FieldText(*ds, "Engine").empty();
                if (m_bUsingSchema)
                    list->AddTableInfo(connection.SafedFullObjectName(schema, name), schema, name, view, false, false,
                                       false, true);
                else
                    list->AddTableInfo(name, "", name, view, false, false, false, true);
            }
        } catch (const std::exception&) {
            // A database the user may not read leaves the others listed.
        }
    }
    return list;
}

void TDBVendorOp_MySQL::AddColumnEntry(TColumnList& list, const TDataSet& ds, bool bSqlDefaults)
{
    const std::string name = FieldText(ds, "Field");
    std::string type = FieldText(ds, "Type");
    std::string extra;
    try {
        extra = UpperCase(FieldText(ds, "Extra"));
    } catch (const std::exception&) {
    }
    if (Contains(extra, "AUTO_INCREMENT"))
        type += " auto_increment";
    else if (Contains(extra, "ON UPDATE CURRENT_TIMESTAMP"))
        type += " on update CURRENT_TIMESTAMP";
    const bool generated = Contains(extra, "VIRTUAL GENERATED");
    const bool notNull = !generated && std::string(Trim(FieldText(ds, "Null"))).rfind('Y', 0) != 0;

    std::string def;
    try {
        // A NULL is no default; an empty text is the default '' (MariaDB writes it as '' in SQL form).
        const TField* field = ds.FindField("Default");
        bool hasDefault = field && !field->IsNull();
        def = hasDefault ? DecodeFieldText(*field) : std::string();
        // In SQL form a text is quoted and an expression bare: uuid() is no text 'uuid()'.
        bool expression = false;
        // In SQL form a bare number is a number whatever the column's type: decimal 0.00 and year 2000 stay bare.
        bool number = false;
        if (bSqlDefaults) {
            if (def == "NULL") {
                hasDefault = false;
                def.clear();
            } else if (def.size() >= 2 && def.front() == '\'' && def.back() == '\'') {
                def = UnquoteSqlLiteral(std::string_view(def).substr(1, def.size() - 2), true);
            } else {
                expression = !def.empty() && def.find_first_not_of("0123456789.-+e") != std::string::npos;
                number = !expression;
            }
        }
        const std::string t = LowerCase(type);
        if (expression || number) {
        } else if ((Contains(t, "timestamp") || Contains(t, "datetime")) &&
                   Contains(UpperCase(def), "CURRENT_TIMESTAMP")) {
        } else if (Contains(t, "timestamp") && !hasDefault) {
            // A nullable timestamp without a default is filled with NULL; a NOT NULL one has no default at all
            // (the server refuses a row without its value).
            if (!notNull) def = "null";
        } else if (!Contains(t, "int") && !Contains(t, "float") && !Contains(t, "double") && hasDefault) {
            def = "'" + DoubleSingleQuotes(def) + "'";
        }
    } catch (const std::exception&) {
        def.clear();
    }
    std::string comment;
    try {
        comment = ds.FieldByName("Comment").AsString();
    } catch (const std::exception&) {
        list.WithComment = false;
    }
    list.AddColumnInfo(name, generated ? "<Virtual column>" : type, ftUnknown, "", -1, -1, notNull, def, generated,
                       generated ? "???" : "", comment);
}

std::unique_ptr<TColumnList> TDBVendorOp_MySQL::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                            const std::string& sFullTableName)
{
    if (MajorVersion(connection) >= 5 && QuotedDefaults(connection)) {
        // "show full columns" writes the text default 'uuid()' and the expression uuid() alike; the SQL form
        // of information_schema tells them apart, as the schema-wide read does.
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        schema = CatalogSchema(connection, schema);
        auto lists = ReadColumnLists(connection, schema, table);
        if (lists->size() == 1) return std::move(lists->begin()->second);
    }
    auto list = std::make_unique<TColumnList>();
    list->WithComment = true;
    auto ds = connection.CreateResultSet_Meta("show full columns from " + sFullTableName);
    for (; !ds->Eof(); ds->Next()) AddColumnEntry(*list, *ds, false);
    ds.reset();
    list->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
    return list;
}

std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_MySQL::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool bEnumSysTable, bool bEnumView)
{
    if (MajorVersion(connection) < 5)
        return TDBVendorOp::CreateSchemaColumnListDictionary(connection, sSchemaName, bEnumSysTable, bEnumView);
    return ReadColumnLists(connection, sSchemaName, "");
}

bool TDBVendorOp_MySQL::QuotedDefaults(TKdExConnection& connection)
{
    if (!m_bQuotedDefaults) {
        // MariaDB from 10.2.7 writes information_schema defaults as SQL; MySQL and older MariaDB as bare values.
        const std::string version = VersionText(connection);
        int major = 0, minor = 0, patch = 0;
        std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
        m_bQuotedDefaults = Contains(UpperCase(version), "MARIADB") &&
                            (major > 10 || (major == 10 && (minor > 2 || (minor == 2 && patch >= 7))));
    }
    return *m_bQuotedDefaults;
}

std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_MySQL::ReadColumnLists(TKdExConnection& connection,
                                                                                const std::string& sSchemaName,
                                                                                const std::string& sTable)
{
    const bool quotedDefaults = QuotedDefaults(connection);
    // The keys come first: a second query cannot run while the column rows stream in.
    std::unordered_map<std::string, std::string> primaryKeys;
    {
        const std::string key = std::string("constraint") + '\0' + sSchemaName;
        auto it = m_GroupedRows.find(key);
        if (it == m_GroupedRows.end())
            it = m_GroupedRows.emplace(key, ReadGroupedRows(connection, "constraint", sSchemaName)).first;
        for (const auto& [table, rows] : it->second.ByTable)
            for (const TStringList& row : rows)
                if (row[2] == "PRIMARY KEY") primaryKeys[table] += (primaryKeys[table].empty() ? "" : ",") + row[3];
    }
    auto dictionary = std::make_unique<TSchemaColumnListDictionary>();
    auto ds = connection.CreateResultSet_Meta(
        "SELECT     TABLE_NAME     , COLUMN_NAME AS `Field`     , COLUMN_TYPE AS `Type`     , IS_NULLABLE AS `Null`  "
        "   , COLUMN_KEY AS `Key`     , COLUMN_DEFAULT AS `Default`     , EXTRA AS `Extra`     , COLUMN_COMMENT AS "
        "`Comment` FROM     information_schema.columns WHERE     TABLE_SCHEMA = " +
        QuoteLiteral(sSchemaName) + (sTable.empty() ? std::string() : " AND TABLE_NAME = " + QuoteLiteral(sTable)) +
        " ORDER BY     TABLE_NAME     , ORDINAL_POSITION ");
    std::string lastTable;
    TColumnList* current = nullptr;
    for (; !ds->Eof(); ds->Next()) {
        const std::string table = FieldText(*ds, "TABLE_NAME");
        if (!current || table != lastTable) {
            lastTable = table;
            const std::string key = connection.SafedFullObjectName(sSchemaName, table);
            auto list = std::make_unique<TColumnList>();
            list->WithComment = true;
            if (const auto pk = primaryKeys.find(table); pk != primaryKeys.end()) list->PrimaryKeys = pk->second;
            current = list.get();
            (*dictionary)[key] = std::move(list);
        }
        AddColumnEntry(*current, *ds, quotedDefaults);
    }
    return dictionary;
}

// ---- Keys, indexes, constraints ----

std::string TDBVendorOp_MySQL::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    if (MajorVersion(connection) >= 5 && Option().MySqlUsingPkFromInformation_schema) {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        schema = CatalogSchema(connection, schema);
        std::string keys;
        if (GroupedCatalog) {
            const TCatalogRows rows = TableRows(connection, "constraint", schema, table, sFullTableName);
            for (const TStringList& row : rows.Rows)
                if (RowValue(rows.Fields, row, "CONSTRAINT_TYPE") == "PRIMARY KEY")
                    keys += (keys.empty() ? "" : ",") + RowValue(rows.Fields, row, "COLUMN_NAME");
            return keys;
        }
        // KEY_COLUMN_USAGE alone: TABLE_CONSTRAINTS hides the key from a user with SELECT alone.
        auto ds = connection.CreateResultSet_Meta(
            "select COLUMN_NAME from INFORMATION_SCHEMA.KEY_COLUMN_USAGE where CONSTRAINT_NAME = 'PRIMARY' and "
            "TABLE_SCHEMA = " +
            QuoteLiteral(schema) + " and TABLE_NAME = " + QuoteLiteral(table) + " order by ORDINAL_POSITION");
        for (; !ds->Eof(); ds->Next()) keys += (keys.empty() ? "" : ",") + ds->Fields(0).AsString();
        return keys;
    }
    auto ds = connection.CreateResultSet_Meta("show create table " + sFullTableName);
    if (ds->Eof() || ds->FieldCount() < 2) return "";
    const std::string text = DecodeFieldText(ds->Fields(1));
    const size_t at = text.find("PRIMARY KEY");
    if (at == std::string::npos) return "";
    const std::string rest(Trim(text.substr(at + 11)));
    std::string keys = rest;
    if (!rest.empty() && rest[0] == '(') keys = BracketContents(rest, 1, false);
    return RemoveBackQuotes(keys);
}

namespace {

// A key column as the server keeps it: a prefix length after the name ("key_(764)"), and DESC.
TIndexColumn IndexColumn(const TStringList& fields, const TStringList& row, const std::string& sColumn)
{
    TIndexColumn column{sColumn, std::nullopt};
    if (const std::string& prefix = RowValue(fields, row, "Sub_part"); !prefix.empty())
        column.Name += "(" + prefix + ")";
    if (RowValue(fields, row, "Collation") == "D") column.Properties = TIndexColumnProperties{true, false};
    return column;
}

} // namespace

std::unique_ptr<TIndexList> TDBVendorOp_MySQL::CreateIndexList(TKdExConnection& connection,
                                                               const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    schema = CatalogSchema(connection, schema);
    auto list = std::make_unique<TIndexList>();
    TStringList uniqueNames;
    try {
        const TCatalogRows rows = TableRows(connection, "constraint", schema, table, sFullTableName);
        for (const TStringList& row : rows.Rows)
            if (RowValue(rows.Fields, row, "CONSTRAINT_TYPE") == "UNIQUE")
                uniqueNames.push_back(RowValue(rows.Fields, row, "CONSTRAINT_NAME"));
    } catch (const std::exception&) {
        // Servers without information_schema: no index is known to back a unique constraint.
    }
    const TCatalogRows rows = TableRows(connection, "index", schema, table, sFullTableName);
    TIndexInfo* last = nullptr;
    for (const TStringList& row : rows.Rows) {
        const std::string column = RowValue(rows.Fields, row, "Column_name");
        if (RowValue(rows.Fields, row, "Seq_in_index") == "1") {
            const std::string name = RowValue(rows.Fields, row, "Key_name");
            // Old servers list a key's columns in one value joined by "+"; each piece is one column, taken whole
            // (a comma text would cut names holding blanks or quotes).
            const std::string columns = column.size() > 1 && column[0] == '+' ? column.substr(1) : column;
            const bool unique = std::string(Trim(RowValue(rows.Fields, row, "Non_unique"))) == "0";
            const bool uniqueConstraint = std::any_of(uniqueNames.begin(), uniqueNames.end(),
                                                      [&](const std::string& n) { return SameText(n, name); });
            TIndexColumnList indexColumns;
            for (size_t from = 0;;) {
                const size_t plus = columns.find('+', from);
                indexColumns.push_back({columns.substr(from, plus - from), std::nullopt});
                if (plus == std::string::npos) break;
                from = plus + 1;
            }
            if (indexColumns.size() == 1) indexColumns[0] = IndexColumn(rows.Fields, row, column);
            last = &list->AddIndexInfo(name, indexColumns, UpperCase(name) == "PRIMARY", unique, uniqueConstraint);
        } else if (last) {
            last->ColumnList.push_back(IndexColumn(rows.Fields, row, column));
        }
    }
    list->SortIndexList();
    return list;
}

std::unique_ptr<TConstraintList> TDBVendorOp_MySQL::CreateConstraintList(TKdExConnection& connection,
                                                                         const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        auto list = std::make_unique<TConstraintList>();
        // A bare name's constraints are those of the current schema's table, not of a schema ''.
        const TCatalogRows rows =
            TableRows(connection, "constraint", CatalogSchema(connection, schema), table, sFullTableName);
        TConstraintInfo* last = nullptr;
        for (const TStringList& row : rows.Rows) {
            const std::string name = RowValue(rows.Fields, row, "CONSTRAINT_NAME");
            const std::string type = RowValue(rows.Fields, row, "CONSTRAINT_TYPE");
            const std::string column = RowValue(rows.Fields, row, "COLUMN_NAME");
            if (type == "CHECK") {
                last = &list->AddConstraintInfo(name, type, schema, table, RowValue(rows.Fields, row, "CHECK_CLAUSE"));
                continue;
            }
            const std::string position = RowValue(rows.Fields, row, "POSITION");
            if (position.empty() || position == "1" || !last)
                last = &list->AddConstraintInfo(name, type, schema, table, column);
            else
                last->ConstraintContents += "," + column;
        }
        return list;
    } catch (const std::exception&) {
        return CreateConstraintList_OLD(connection, sFullTableName);
    }
}

std::unique_ptr<TConstraintList> TDBVendorOp_MySQL::CreateConstraintList_OLD(TKdExConnection& connection,
                                                                             const std::string& sFullTableName)
{
    auto list = std::make_unique<TConstraintList>();
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        auto ds = connection.CreateResultSet_Meta("show create table " + sFullTableName);
        if (ds->Eof()) return list;
        for (std::string line : SplitLines(FieldText(*ds, "Create Table"))) {
            line.erase(0, line.find_first_not_of(" \t"));
            std::string type;
            size_t nameStart = 0;
            if (line.rfind("PRIMARY KEY ", 0) == 0)
                type = "PRIMARY KEY", nameStart = 12;
            else if (line.rfind("UNIQUE KEY ", 0) == 0)
                type = "UNIQUE", nameStart = 11;
            else
                continue;
            const size_t open = line.find('(', nameStart);
            if (open == std::string::npos) continue;
            std::string name = RemoveBackQuotes(std::string(Trim(line.substr(nameStart, open - nameStart))));
            if (name.empty() && type == "PRIMARY KEY") name = "PRIMARY";
            list->AddConstraintInfo(name, type, schema, table,
                                    RemoveBackQuotes(BracketContents(line, static_cast<TTextPos>(open + 1), false)));
        }
    } catch (const std::exception&) {
        // What was read so far is the answer.
    }
    return list;
}

std::vector<std::pair<std::string, std::string>> MySqlCheckConstraints(const std::string& sCreateTable)
{
    std::vector<std::pair<std::string, std::string>> checks;
    for (const std::string& line : SplitLines(sCreateTable)) {
        const std::string_view text = Trim(line);
        std::string name;
        size_t check = std::string_view::npos;
        if (text.rfind("CONSTRAINT `", 0) == 0) {
            std::string quoted;
            const size_t end = ReadQuotedRun(text, 11, quoted, '`');
            name = quoted;
            if (text.substr(end, 7) == " CHECK ") check = end + 7;
        } else if (text.rfind('`', 0) == 0) {
            // A column's own CHECK bears the column's name.
            std::string quoted;
            const size_t end = ReadQuotedRun(text, 0, quoted, '`');
            const size_t at = text.find(" CHECK (", end);
            if (at != std::string_view::npos) {
                name = quoted;
                check = at + 7;
            }
        }
        if (check == std::string_view::npos || check >= text.size() || text[check] != '(') continue;
        checks.emplace_back(name, BracketContents(text, static_cast<TTextPos>(check + 1), true));
    }
    return checks;
}

void MySqlForeignKeyRules(const std::string& sCreateTable, const std::string& sName, std::string& sDeleteRule,
                          std::string& sUpdateRule)
{
    sDeleteRule = sUpdateRule = "RESTRICT";
    const std::string head = "CONSTRAINT " + MySqlBackQuoted(sName) + " FOREIGN KEY ";
    for (const std::string& line : SplitLines(sCreateTable)) {
        const size_t at = line.find(head);
        if (at == std::string::npos) continue;
        // The rules follow the last bracket (the parent's columns); names before it may hold any text.
        const size_t close = line.rfind(')');
        const std::string rest = close == std::string::npos ? line : line.substr(close + 1);
        for (const char* rule : {"CASCADE", "SET NULL", "SET DEFAULT", "NO ACTION", "RESTRICT"}) {
            if (rest.find(std::string("ON DELETE ") + rule) != std::string::npos) sDeleteRule = rule;
            if (rest.find(std::string("ON UPDATE ") + rule) != std::string::npos) sUpdateRule = rule;
        }
        return;
    }
}

std::unique_ptr<TFKList> TDBVendorOp_MySQL::CreateFkList(TKdExConnection& connection,
                                                         const std::string& sPkFullTableName,
                                                         const std::string& sFkFullTableName)
{
    auto list = std::make_unique<TFKList>();
    if (!Option().MySqlUsingForeignKey || MajorVersion(connection) < 5) return list;
    try {
        std::string sql;
        if (m_bUsingSchema) {
            sql = "select KCU.CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION, KCU.TABLE_SCHEMA, "
                  "KCU.TABLE_NAME, KCU.COLUMN_NAME, KCU.REFERENCED_TABLE_SCHEMA, KCU.REFERENCED_TABLE_NAME, "
                  "KCU.REFERENCED_COLUMN_NAME, RC.DELETE_RULE, RC.UPDATE_RULE from "
                  "INFORMATION_SCHEMA.KEY_COLUMN_USAGE KCU left join information_schema.REFERENTIAL_CONSTRAINTS RC "
                  "on RC.CONSTRAINT_CATALOG = KCU.CONSTRAINT_CATALOG and RC.CONSTRAINT_SCHEMA = "
                  "KCU.CONSTRAINT_SCHEMA and RC.CONSTRAINT_NAME = KCU.CONSTRAINT_NAME and RC.TABLE_NAME = "
                  "KCU.TABLE_NAME where KCU.REFERENCED_TABLE_SCHEMA is not null";
            std::string schema, table;
            if (!sPkFullTableName.empty()) {
                SepalateFullObjectName(sPkFullTableName, schema, table, connection.GetQuoteCharStart(),
                                       connection.GetQuoteCharEnd());
                sql += " and KCU.REFERENCED_TABLE_SCHEMA = " + QuoteLiteral(schema) +
                       " and KCU.REFERENCED_TABLE_NAME = " + QuoteLiteral(table) + " ";
            }
            if (!sFkFullTableName.empty()) {
                SepalateFullObjectName(sFkFullTableName, schema, table, connection.GetQuoteCharStart(),
                                       connection.GetQuoteCharEnd());
                sql += " and KCU.TABLE_SCHEMA = " + QuoteLiteral(schema) +
                       " and KCU.TABLE_NAME = " + QuoteLiteral(table) + " ";
            }
            if (sql.back() != ' ') sql += ' ';
            sql += "order by\r\n  KCU.CONSTRAINT_SCHEMA\r\n  , KCU.CONSTRAINT_NAME\r\n  , KCU.ORDINAL_POSITION\r\n";
        } else {
            sql = "select '' as CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION, '' as TABLE_SCHEMA, "
                  "KCU.TABLE_NAME, KCU.COLUMN_NAME, '' as REFERENCED_TABLE_SCHEMA, KCU.REFERENCED_TABLE_NAME, "
                  "KCU.REFERENCED_COLUMN_NAME, '' as DELETE_RULE, '' as UPDATE_RULE from "
                  "INFORMATION_SCHEMA.KEY_COLUMN_USAGE KCU where TABLE_SCHEMA=database() and "
                  "KCU.REFERENCED_TABLE_SCHEMA=database() order by KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION";
        }
        auto ds = connection.CreateResultSet_Meta(sql);
        std::string lastKey;
        std::optional<TFKInfo> fk;
        auto close = [&] {
            if (fk)
                list->AddFkInfo(fk->FkName, fk->PkSchemaName, fk->PkTableName, fk->PkColumns, fk->FkSchemaName,
                                fk->FkTableName, fk->FkColumns, fk->DeleteRule, fk->UpdateRule);
        };
        for (; !ds->Eof(); ds->Next()) {
            const std::string constraintSchema = ds->FieldByName("CONSTRAINT_SCHEMA").AsString();
            const std::string name(Trim(ds->FieldByName("CONSTRAINT_NAME").AsString()));
            const std::string key =
                constraintSchema.empty() ? name : connection.SafedFullObjectName(constraintSchema, name);
            const std::string pkColumn = ds->FieldByName("REFERENCED_COLUMN_NAME").AsString();
            const std::string fkColumn = ds->FieldByName("COLUMN_NAME").AsString();
            if (!fk || key != lastKey) {
                close();
                fk = TFKInfo{key,
                             std::string(Trim(ds->FieldByName("REFERENCED_TABLE_SCHEMA").AsString())),
                             std::string(Trim(ds->FieldByName("REFERENCED_TABLE_NAME").AsString())),
                             pkColumn,
                             std::string(Trim(ds->FieldByName("TABLE_SCHEMA").AsString())),
                             std::string(Trim(ds->FieldByName("TABLE_NAME").AsString())),
                             fkColumn,
                             std::string(Trim(ds->FieldByName("DELETE_RULE").AsString())),
                             std::string(Trim(ds->FieldByName("UPDATE_RULE").AsString()))};
                lastKey = key;
            } else {
                fk->PkColumns += "," + pkColumn;
                fk->FkColumns += "," + fkColumn;
            }
        }
        close();
        ds.reset();
        // REFERENTIAL_CONSTRAINTS hides the rules from a user with SELECT alone, who still reads them in the
        // child's CREATE TABLE text.
        std::map<std::string, std::string> createTexts;
        for (int i = 0; m_bUsingSchema && i < list->Count(); ++i) {
            TFKInfo& fk = list->GetFkInfo(i);
            if (!fk.DeleteRule.empty() || !fk.UpdateRule.empty()) continue;
            const std::string child = connection.SafedFullObjectName(fk.FkSchemaName, fk.FkTableName);
            auto text = createTexts.find(child);
            if (text == createTexts.end()) text = createTexts.emplace(child, GetTableSource(connection, child)).first;
            std::string schema, name;
            connection.SepalateFullObjectName(fk.FkName, schema, name);
            MySqlForeignKeyRules(text->second, name, fk.DeleteRule, fk.UpdateRule);
        }
        return list;
    } catch (const std::exception&) {
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

// ---- Routines, triggers, comments, objects ----

std::unique_ptr<TProcList> TDBVendorOp_MySQL::CreateProcedureList(TKdExConnection& connection,
                                                                  const std::string& sSchema)
{
    auto list = std::make_unique<TProcList>(false);
    try {
        std::string schema = sSchema;
        if (!m_bUsingSchema) schema = connection.Query1("select database()");
        std::string lastDb, lastName;
        bool any = false;
        for (const char* sql : {"show procedure status", "show function status"}) {
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                const TField& dbField = ds->FieldByName("Db");
                const TField& nameField = ds->FieldByName("Name");
                std::string db, name;
                if (dbField.AsString().empty()) {
                    if (!nameField.IsNull()) name = DecodeFieldText(nameField);
                } else if (!dbField.IsNull() && !nameField.IsNull()) {
                    db = DecodeFieldText(dbField);
                    name = DecodeFieldText(nameField);
                }
                if (name.empty() || (!schema.empty() && db != schema) || (any && db == lastDb && name == lastName))
                    continue;
                list->AddProcInfo(connection.SafedFullObjectName(m_bUsingSchema ? db : "", name),
                                  m_bUsingSchema ? db : "", name, "", ptProcedure, true, "", "?");
                lastDb = db;
                lastName = name;
                any = true;
            }
        }
    } catch (const std::exception&) {
        // The routines read so far are the answer.
    }
    return list;
}

std::unique_ptr<TTriggerList> TDBVendorOp_MySQL::CreateTriggerList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        schema = CatalogSchema(connection, schema);
        auto list = std::make_unique<TTriggerList>();
        const TCatalogRows rows = TableRows(connection, "trigger", schema, table, sFullTableName);
        for (const TStringList& row : rows.Rows) {
            auto value = [&](std::string_view name) -> const std::string& { return RowValue(rows.Fields, row, name); };
            const std::string& orientation = value("ACTION_ORIENTATION");
            const std::string& timingText = value("ACTION_TIMING");
            const std::string& event = value("EVENT_MANIPULATION");
            TTriggerTiming timing = ttUnknown;
            if (timingText == "INSTEAD OF")
                timing = ttInsteadOf;
            else if (orientation == "ROW")
                timing = timingText == "BEFORE" ? ttBeforeRow : timingText == "AFTER" ? ttAfterRow : ttUnknown;
            else if (orientation == "STATEMENT")
                timing = timingText == "BEFORE"  ? ttBeforeStatement
                         : timingText == "AFTER" ? ttAfterStatement
                                                 : ttUnknown;
            list->AddTrigger(connection.SafedFullObjectName(value("TRIGGER_SCHEMA"), value("TRIGGER_NAME")),
                             value("TRIGGER_SCHEMA"), value("TRIGGER_NAME"), value("EVENT_OBJECT_SCHEMA"),
                             value("EVENT_OBJECT_TABLE"), "", "", Contains(event, "INSERT"), Contains(event, "UPDATE"),
                             Contains(event, "DELETE"), timing, true, false, "", false);
        }
        return list;
    } catch (const std::exception&) {
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_MySQL::CreateTableCommentList(TKdExConnection& connection,
                                                                              const std::string& sSchema)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        TStringList schemas;
        if (!m_bUsingSchema)
            schemas.push_back("");
        else if (!sSchema.empty())
            schemas.push_back(sSchema);
        else
            schemas = connection.CreateSchemaList();
        const int major = MajorVersion(connection);
        for (const std::string& schema : schemas) {
            std::string sql;
            if (major < 8)
                sql = schema.empty() ? "show table status" : "show table status from " + MySqlBackQuoted(schema);
            else
                sql = "select TABLE_NAME as Name, TABLE_COMMENT as Comment from information_schema.tables where " +
                      (schema.empty() ? std::string() : "TABLE_SCHEMA=" + QuoteLiteral(schema) + " and ") +
                      "TABLE_TYPE='BASE TABLE'";
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                // "show table status" gives a view the comment VIEW, which is no comment of the user's.
                if (major < 8 && ds->FindField("Engine") && FieldText(*ds, "Engine").empty()) continue;
                const std::string name = FieldText(*ds, "Name");
                std::string comment = FieldText(*ds, "Comment");
                if (const size_t cut = comment.find("; InnoDB free: "); cut != std::string::npos) comment.resize(cut);
                if (comment.rfind("InnoDB free: ", 0) == 0) comment.clear();
                dictionary->Put(m_bUsingSchema ? connection.SafedFullObjectName(schema, name) : name, comment);
            }
        }
    } catch (const std::exception&) {
        // The comments read so far are the answer.
    }
    return dictionary;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_MySQL::CreateTableColumnComment(TKdExConnection& connection,
                                                                                const std::string& sFullTableName)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        auto ds = connection.CreateResultSet_Meta("show full columns from " + sFullTableName);
        for (; !ds->Eof(); ds->Next()) dictionary->Put(FieldText(*ds, "Field"), FieldText(*ds, "Comment"));
    } catch (const std::exception&) {
    }
    return dictionary;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_MySQL::CreateAdminObjectList(TKdExConnection& connection)
{
    static const std::pair<std::string_view, std::string_view> kEngineNames[] = {
        {"MyI", "MyISAM"},    {"MEM", "MEMORY"},     {"Inn", "InnoDB"},  {"Ber", "BerkeleyDB"},
        {"BLA", "BLACKHOLE"}, {"EXA", "EXAMPLE"},    {"ARC", "ARCHIVE"}, {"ndb", "ndbcluster"},
        {"FED", "FEDERATED"}, {"MRG", "MRG_MYISAM"}, {"ISA", "ISAM"}};
    auto list = TDBVendorOp::CreateAdminObjectList(connection);
    auto ds = connection.CreateResultSet_Meta("show engines");
    try {
        for (; !ds->Eof(); ds->Next()) {
            std::string engine = FieldText(*ds, "Engine");
            for (const auto& [shortName, name] : kEngineNames)
                if (engine == shortName) engine = name;
            const std::string support = ds->FieldByName("Support").AsString();
            const std::string comment = SameText(support, "NO")        ? "(未サポート)"
                                        : SameText(support, "DEFAULT") ? "(デフォルト)"
                                                                       : "";
            list->AddObjectInfo(engine, "", engine, "ENGINE", comment);
        }
    } catch (const std::exception&) {
    }
    return list;
}

TStringList TDBVendorOp_MySQL::CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                        const std::string& sObjectType)
{
    TStringList lines;
    if (MajorVersion(connection) < 5) return lines;
    std::string schema, name;
    connection.SepalateFullObjectName(sFullTableName, schema, name);
    schema = CatalogSchema(connection, schema);
    try {
        if (sObjectType == "TABLE" || sObjectType == "VIEW") {
            const TCatalogRows rows = TableRows(connection, sObjectType, schema, name, sFullTableName);
            for (size_t i = 0; i < rows.Fields.size(); ++i)
                lines.push_back(rows.Fields[i] + "=" + (rows.Rows.empty() ? std::string() : rows.Rows[0][i]));
            return lines;
        }
        std::string sql;
        if (sObjectType == "PROCEDURE")
            sql = "select * from INFORMATION_SCHEMA.ROUTINES where ROUTINE_SCHEMA=" + QuoteLiteral(schema) +
                  " and ROUTINE_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "INDEX")
            sql = "select * from INFORMATION_SCHEMA.STATISTICS where TABLE_SCHEMA=" + QuoteLiteral(schema) +
                  " and TABLE_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "TRIGGER")
            sql = "select * from INFORMATION_SCHEMA.TRIGGERS where TRIGGER_SCHEMA=" + QuoteLiteral(schema) +
                  " and TRIGGER_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "ENGINE")
            sql = "show engines";
        else
            return lines;
        auto ds = connection.CreateResultSet_Meta(sql);
        if (sObjectType == "ENGINE") {
            while (!ds->Eof() && !SameText(FieldText(*ds, "Engine"), sFullTableName)) ds->Next();
            if (ds->Eof()) return lines;
        }
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField& field = ds->Fields(i);
            lines.push_back(field.DisplayLabel().empty() ? field.FieldName() : field.DisplayLabel());
            lines.back() += "=" + (ds->Eof() ? std::string() : DecodeFieldText(field));
        }
    } catch (const std::exception&) {
        // The lines read so far are the answer.
    }
    return lines;
}

// ---- Sources and comments ----

std::string TDBVendorOp_MySQL::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                         const std::string& sObjectType, const std::string&)
{
    if (sObjectType == "TABLE") return GetTableSource(connection, sFullObjectName);
    if (sObjectType == "VIEW") return GetViewSource(connection, sFullObjectName);
    if (sObjectType == "PROCEDURE") return GetProcedureSource(connection, sFullObjectName);
    return "";
}

std::string TDBVendorOp_MySQL::GetTableSource(TKdExConnection& connection, const std::string& sFullTableName)
{
    auto ds = connection.CreateResultSet_Meta("show create table " + sFullTableName);
    return ds->Eof() || ds->FieldCount() < 2 ? std::string() : DecodeFieldText(ds->Fields(1));
}

std::string TDBVendorOp_MySQL::GetViewSource(TKdExConnection& connection, const std::string& sFullViewName)
{
    if (MajorVersion(connection) < 5) return "";
    if (connection.ProviderKind() == TKdProviderKind::ADO) {
        std::string schema, view;
        connection.SepalateFullObjectName(sFullViewName, schema, view);
        if (schema.empty()) schema = GetCurrentSchema(connection);
        auto ds = connection.CreateResultSet_Meta(
            "select\r\n    VIEW_DEFINITION \r\nfrom\r\n  information_schema.views \r\nwhere\r\n  TABLE_SCHEMA = " +
            QuoteLiteral(schema) + " \r\n  and TABLE_NAME = " + QuoteLiteral(view) + "\r\n");
        const std::string body = ds->Eof() ? std::string() : FieldText(*ds, "VIEW_DEFINITION");
        return "create view " + sFullViewName + " as \r\n" + body + "\r\n";
    }
    auto ds = connection.CreateResultSet_Meta("show create view " + sFullViewName);
    return ds->Eof() || ds->FieldCount() < 2 ? std::string() : DecodeFieldText(ds->Fields(1));
}

std::string TDBVendorOp_MySQL::GetProcedureSource(TKdExConnection& connection, const std::string& sFullProcedureName)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    if (schema.empty()) schema = GetCurrentSchema(connection);
    std::string text;
    try {
        auto ds = connection.CreateResultSet_Meta("show create procedure " + sFullProcedureName);
        text = ds->Eof() ? std::string() : FieldText(*ds, "Create Procedure");
    } catch (const std::exception&) {
        auto ds = connection.CreateResultSet_Meta("show create function " + sFullProcedureName);
        text = ds->Eof() ? std::string() : FieldText(*ds, "Create Function");
    }
    if (MajorVersion(connection) < 5) return text;

    // The head ends with the bracket that closes the parameter list after PROCEDURE or FUNCTION.
    std::string head = text;
    bool keywordSeen = false;
    const TTextPos length = TextLength(text);
    TTextPos pos = SkipBlanks(text, 1, true);
    while (pos <= length) {
        const std::string_view token = GetSqlToken(text, pos, false, true);
        if (token.empty()) break;
        const std::string upper = UpperCase(token);
        if (!keywordSeen && (upper == "PROCEDURE" || upper == "FUNCTION")) keywordSeen = true;
        if (keywordSeen && upper == "(") {
            const TTextPos end = FindClosingBracket(text, pos, false, true, false, false);
            head = text.substr(0, std::min<size_t>(end - 1, text.size()));
            break;
        }
        if (upper == "(" || upper == "{" || upper == "[")
            pos = FindClosingBracket(text, pos, false, true, true, false);
        else if (upper == "'" || upper == "\"")
            pos = SkipQuotedText(text, pos, true);
        else
            pos += static_cast<TTextPos>(token.size());
        pos = SkipBlanks(text, pos, true);
    }
    head = TrimRight(head);
    auto ds = connection.CreateResultSet_Meta(
        "select\r\n    CAST(ROUTINE_DEFINITION as CHAR) \r\nfrom\r\n  information_schema.ROUTINES \r\nwhere\r\n  "
        "ROUTINE_SCHEMA = " +
        QuoteLiteral(schema) + " \r\n  and ROUTINE_NAME = " + QuoteLiteral(name) + "\r\n");
    const std::string body = ds->Eof() ? std::string() : DecodeFieldText(ds->Fields(0));
    return head + "\r\n" + body + "\r\n";
}

void TDBVendorOp_MySQL::SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                                        const std::string& sComment)
{
    connection.ExecuteSQL("ALTER TABLE " + sFullTableName + " COMMENT " + QuoteLiteral(sComment));
}

std::string TDBVendorOp_MySQL::GetColumnDefinition(TKdExConnection& connection, const std::string& sFullTableName,
                                                   const std::string& sColumnName)
{
    const std::string source = GetTableSource(connection, sFullTableName);
    const size_t open = source.find('(');
    if (open == std::string::npos) throw Exception(std::string(kCommentSetError) + sFullTableName + "." + sColumnName);
    const std::string text = BracketContents(source.substr(open), 1, true) + ",";
    const TTextPos length = TextLength(text);
    std::string definition, name;
    TTextPos pos = SkipBlanks(text, 1, true);
    while (pos <= length) {
        const std::string_view token = GetSqlToken(text, pos, false, true);
        if (token.empty()) break;
        if (token == "(") {
            const TTextPos end =
                std::min<TTextPos>(FindClosingBracket(text, pos, false, true, true, false), length + 1);
            definition += text.substr(pos - 1, end - pos);
            pos = end;
            continue;
        }
        const bool comment = SameText(token, "comment");
        if (token != "," && !comment) {
            if (name.empty() && token != " " && token != "\t" && token != "\r" && token != "\n") {
                // A back-quoted name stands with its inner back quotes doubled.
                name = token.size() >= 2 && token.front() == '`'
                           ? ReplaceTextAll(token.substr(1, token.size() - 2), "``", "`")
                           : std::string(token);
            }
            definition += token;
            pos += static_cast<TTextPos>(token.size());
            continue;
        }
        if (SameText(name, sColumnName)) return definition;
        pos += static_cast<TTextPos>(token.size());
        if (!comment) {
            definition.clear();
            name.clear();
            pos = SkipBlanks(text, pos, true);
        }
    }
    return "";
}

void TDBVendorOp_MySQL::SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                                              const std::string& sColumnName, const std::string& sComment)
{
    const std::string definition = GetColumnDefinition(connection, sFullTableName, sColumnName);
    if (definition.empty()) throw Exception(std::string(kCommentSetError) + sFullTableName + "." + sColumnName);
    connection.ExecuteSQL("ALTER TABLE " + sFullTableName + " MODIFY " + definition + " COMMENT " +
                          QuoteLiteral(sComment));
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
    } catch (const std::exception&) {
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

std::string TDBVendorOp_MySQL::WithheldSourceReason(const std::exception& e)
{
    // 1142: a command the user may not run on the table (SHOW VIEW).
    const auto* error = dynamic_cast<const EDbError*>(&e);
    if (!error || error->NativeCode() != 1142) return {};
    return std::string("The source is not shown: ") + e.what();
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

} // namespace kdn2
