// MySQL catalogue: grouped catalogue rows, schemas, tables, columns, keys, indexes, constraints and foreign keys.
#include "dialects/uDBVendorOp_MySQL.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_MySQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

using namespace mysqlrows;

namespace {

constexpr std::string_view kNoDatabase = "接続先データベースが不明です。\"データベース\" の項目を設定して下さい。";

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
    } catch (const EDbError& e) {
        // Servers before the view (MySQL before 8.0.16, MariaDB before 10.2.22) keep no clause to show.
        if (!CatalogGap(connection, e, "MySQL CHECK clauses of " + sSchemaLiteral)) throw;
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

// ---- Grouped catalogue rows ----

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
        } catch (const EDbError& e) {
            // A user who may not read the view still gets the checks of the tables the other views showed.
            if (!CatalogGap(connection, e, "MariaDB base tables of " + sSchema + " (for their CHECK constraints)"))
                throw;
        }
    }
    for (auto& [table, rows] : grouped.ByTable) {
        if (shown.count(table)) continue;
        std::string text;
        try {
            text = GetTableSource(connection, connection.SafedFullObjectName(sSchema, table));
        } catch (const EDbError& e) {
            // A table whose CREATE TABLE text the user may not see, or one dropped since it was listed.
            if (!CatalogGap(connection, e, "MariaDB CHECK constraints of " + table)) throw;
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
            // A view's comment says VIEW. A table the server cannot open (a MERGE table whose table is gone) has
            // no engine, as a view has, and its comment is the server's reason: the catalogue's type tells the two
            // apart.
            struct TRow {
                std::string Name;
                bool ViewComment;
                bool Engineless;
            };
            std::vector<TRow> rows;
            bool unsure = false;
            for (; !ds->Eof(); ds->Next()) {
                rows.push_back({FieldText(*ds, "Name"), UpperCase(FieldText(*ds, "Comment")) == "VIEW",
                                FieldText(*ds, "Engine").empty()});
                unsure = unsure || (rows.back().Engineless && !rows.back().ViewComment);
            }
            ds.reset();
            std::set<std::string> tables;
            // (A server before 5 has no catalogue views: there every row without an engine is a view.)
            if (unsure && MajorVersion(connection) >= 5)
                for (auto type = connection.CreateResultSet_Meta(
                         "select TABLE_NAME from information_schema.TABLES where TABLE_SCHEMA = " +
                         QuoteLiteral(schema) + " and TABLE_TYPE <> 'VIEW'");
                     !type->Eof(); type->Next())
                    tables.insert(FieldText(*type, "TABLE_NAME"));
            for (const TRow& row : rows) {
                const std::string& name = row.Name;
                const bool view = row.ViewComment || (row.Engineless && !tables.count(name));
                if (m_bUsingSchema)
                    list->AddTableInfo(connection.SafedFullObjectName(schema, name), schema, name, view, false, false,
                                       false, true);
                else
                    list->AddTableInfo(name, "", name, view, false, false, false, true);
            }
        } catch (const EDbError& e) {
            // A database the user may not read (1044), or one dropped since it was listed, leaves the others listed.
            if (!CatalogGap(connection, e, "MySQL tables of database " + schema)) throw;
        }
    }
    return list;
}

namespace {

// True for a column type whose bare default is a number: the name alone, so the members of an enum or a set
// ('REAL_AS_FLOAT') do not count.
bool NumericTypeName(const std::string& sLowerType)
{
    const std::string name = sLowerType.substr(0, sLowerType.find_first_of("( "));
    return (name.ends_with("int") && !name.ends_with("point")) || name == "integer" || name == "float" ||
           name == "double";
}

// A text as the server writes it in SHOW CREATE TABLE, which reads back as the same text: a backslash is an escape
// there, so `a\nb` (a backslash and n) and a line break in the text are told apart, and one backslash is no open
// literal.
std::string MySqlTextLiteral(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
        case '\'': out += "''"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        case '\x1A': out += "\\Z"; break;
        default: out += c;
        }
    }
    return out + "'";
}

} // namespace

void TDBVendorOp_MySQL::AddColumnEntry(TColumnList& list, const TDataSet& ds, bool bSqlDefaults)
{
    const std::string name = FieldText(ds, "Field");
    std::string type = FieldText(ds, "Type");
    std::string extra;
    try {
        extra = UpperCase(FieldText(ds, "Extra"));
    } catch (const EConvertError&) {
        // A value the driver hands over in a form that is no text: the column is taken as a plain one.
    }
    if (Contains(extra, "AUTO_INCREMENT")) {
        type += " auto_increment";
    } else if (const size_t at = extra.find("ON UPDATE CURRENT_TIMESTAMP"); at != std::string::npos) {
        // With the precision of its fractions of seconds where the column has one (current_timestamp(3)); MariaDB
        // writes current_timestamp() for none.
        const size_t end = extra.find(' ', at + 10);
        std::string rule = extra.substr(at + 10, end == std::string::npos ? end : end - at - 10);
        if (rule.ends_with("()")) rule.resize(rule.size() - 2);
        type += " on update " + rule;
    }
    // MariaDB calls a stored generated column PERSISTENT before 10.2.
    const bool stored = Contains(extra, "STORED GENERATED") || Contains(extra, "PERSISTENT GENERATED");
    const bool generated = stored || Contains(extra, "VIRTUAL GENERATED");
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
        // In SQL form a quoted default is a text whatever the column's type.
        bool text = false;
        std::string literal;
        if (bSqlDefaults) {
            if (def == "NULL") {
                hasDefault = false;
                def.clear();
            } else if (def.size() >= 2 && def.front() == '\'' && def.back() == '\'') {
                // The server's own literal, its escapes as SHOW CREATE TABLE writes them, is shown as it stands.
                literal = def;
                text = true;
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
        } else if (hasDefault && (text || !NumericTypeName(t))) {
            def = literal.empty() ? MySqlTextLiteral(def) : literal;
        }
    } catch (const EConvertError&) {
        // A default the driver hands over in a form that is no text: the column is shown without one.
        def.clear();
    }
    std::string comment;
    // Servers before 4.1 have no comments in their column list.
    if (const TField* field = ds.FindField("Comment"))
        comment = field->AsString();
    else
        list.WithComment = false;
    // information_schema gives a generated column's expression (MariaDB 10.2 on); SHOW COLUMNS does not.
    std::string expression = generated ? "???" : "";
    if (const TField* field = ds.FindField("Generation"); generated && field && !field->IsNull())
        expression = DecodeFieldText(*field);
    // A generated column takes no default: the rules above would give a timestamp one its NULL.
    if (generated) def.clear();
    list.AddColumnInfo(name, generated ? "<Virtual column>" : type, ftUnknown, "", -1, -1, notNull, def, generated,
                       expression, comment);
    if (generated && expression != "???")
        list.GetColumnInfo(list.Count() - 1).ValueRule = expression + (stored ? " STORED" : " VIRTUAL");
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
        "`Comment`" +
        std::string(quotedDefaults ? "     , GENERATION_EXPRESSION AS `Generation`" : "") +
        " FROM     information_schema.columns WHERE     TABLE_SCHEMA = " + QuoteLiteral(sSchemaName) +
        (sTable.empty() ? std::string() : " AND TABLE_NAME = " + QuoteLiteral(sTable)) +
        " ORDER BY     TABLE_NAME     , ORDINAL_POSITION ");
    // The order by table name compares as the column's collation does, without letter case: the rows of "Parent"
    // and parent may interleave, so each row finds its table's list by the exact name.
    std::string lastTable;
    TColumnList* current = nullptr;
    for (; !ds->Eof(); ds->Next()) {
        const std::string table = FieldText(*ds, "TABLE_NAME");
        if (!current || table != lastTable) {
            lastTable = table;
            auto& list = (*dictionary)[connection.SafedFullObjectName(sSchemaName, table)];
            if (!list) {
                list = std::make_unique<TColumnList>();
                list->WithComment = true;
                if (const auto pk = primaryKeys.find(table); pk != primaryKeys.end()) list->PrimaryKeys = pk->second;
            }
            current = list.get();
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
    } catch (const EDbError& e) {
        // Servers without information_schema, or a user who may not read it: no index is known to back a unique
        // constraint.
        if (!CatalogGap(connection, e, "MySQL unique constraints of " + sFullTableName)) throw;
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
    } catch (const EDbError& e) {
        // Servers without information_schema, or a user who may not read it: the keys are read from the CREATE
        // TABLE text instead.
        if (!CatalogGap(connection, e, "MySQL constraints of " + sFullTableName + " in information_schema")) throw;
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
    } catch (const EDbError& e) {
        // A table whose CREATE TABLE text the user may not see: no key of it is known.
        if (!CatalogGap(connection, e, "MySQL keys of " + sFullTableName)) throw;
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

namespace {

// The key columns of foreign keys with their rules, for the KEY_COLUMN_USAGE rows sFilter keeps (" and ..."). With
// sRuleSchemaLiteral, REFERENTIAL_CONSTRAINTS is read for that constraint schema alone: read through a join it would
// open every table of every database, as a join's condition does not narrow its read.
std::string FkSelect(const std::string& sFilter, const std::string& sRuleSchemaLiteral)
{
    std::string rules = "information_schema.REFERENTIAL_CONSTRAINTS";
    if (!sRuleSchemaLiteral.empty())
        rules = "(select distinct CONSTRAINT_CATALOG, CONSTRAINT_SCHEMA, CONSTRAINT_NAME, TABLE_NAME, DELETE_RULE, "
                "UPDATE_RULE from " +
                rules + " where CONSTRAINT_SCHEMA = " + sRuleSchemaLiteral + ")";
    return "select KCU.CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION, KCU.TABLE_SCHEMA, "
           "KCU.TABLE_NAME, KCU.COLUMN_NAME, KCU.REFERENCED_TABLE_SCHEMA, KCU.REFERENCED_TABLE_NAME, "
           "KCU.REFERENCED_COLUMN_NAME, RC.DELETE_RULE, RC.UPDATE_RULE from "
           "INFORMATION_SCHEMA.KEY_COLUMN_USAGE KCU left join " +
           rules +
           " RC on RC.CONSTRAINT_CATALOG = KCU.CONSTRAINT_CATALOG and RC.CONSTRAINT_SCHEMA = "
           "KCU.CONSTRAINT_SCHEMA and RC.CONSTRAINT_NAME = KCU.CONSTRAINT_NAME and RC.TABLE_NAME = "
           "KCU.TABLE_NAME where KCU.REFERENCED_TABLE_SCHEMA is not null" +
           sFilter;
}

const char* const kFkOrder =
    "order by\r\n  KCU.CONSTRAINT_SCHEMA\r\n  , KCU.CONSTRAINT_NAME\r\n  , KCU.ORDINAL_POSITION\r\n";

void AppendUtf8(std::string& s, unsigned long c)
{
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A database name as InnoDB's lists spell it (the server's file name for it): letters, digits and '_' as they are,
// any other character as '@' and the four hexadecimal digits of its code point. Some letters have a shorter form
// this does not know: nullopt for them.
std::optional<std::string> MySqlDecodeFileName(std::string_view sFileName)
{
    std::string name;
    for (size_t i = 0; i < sFileName.size(); ++i) {
        const char c = sFileName[i];
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
            name += c;
            continue;
        }
        if (c != '@' || sFileName.size() - i < 5) return std::nullopt;
        unsigned long code = 0;
        for (size_t k = i + 1; k <= i + 4; ++k) {
            const char h = sFileName[k];
            int digit = -1;
            if (h >= '0' && h <= '9') digit = h - '0';
            if (h >= 'a' && h <= 'f') digit = h - 'a' + 10;
            if (h >= 'A' && h <= 'F') digit = h - 'A' + 10;
            if (digit < 0) return std::nullopt;
            code = code * 16 + static_cast<unsigned long>(digit);
        }
        AppendUtf8(name, code);
        i += 4;
    }
    return name;
}

} // namespace

std::optional<TStringList> TDBVendorOp_MySQL::OtherReferringSchemas(TKdExConnection& connection,
                                                                    const std::string& sSchemaName)
{
    std::unique_ptr<TDataSet> ds;
    try {
        ds = connection.CreateResultSet_Meta(
            "select distinct substring_index(FOR_NAME, '/', 1) as FOR_DB, substring_index(REF_NAME, '/', 1) as "
            "REF_DB from information_schema.INNODB_SYS_FOREIGN where binary substring_index(FOR_NAME, '/', 1) <> "
            "binary substring_index(REF_NAME, '/', 1)");
    } catch (const EDbError& e) {
        // MySQL has no such list, and MariaDB shows it to a user with the PROCESS privilege only.
        const TDbErrorKind kind = connection.ErrorKind(e);
        if (kind != TDbErrorKind::MissingObject && kind != TDbErrorKind::NoPrivilege) throw;
        return std::nullopt;
    }
    TStringList schemas;
    const std::string wanted = UpperCase(sSchemaName);
    for (; !ds->Eof(); ds->Next()) {
        // Names are compared without case, as the server's views compare them: a name too many costs a read, none
        // is left out.
        const std::optional<std::string> referenced = MySqlDecodeFileName(ds->FieldByName("REF_DB").AsString());
        if (!referenced) return std::nullopt;
        if (UpperCase(*referenced) != wanted) continue;
        const std::optional<std::string> referring = MySqlDecodeFileName(ds->FieldByName("FOR_DB").AsString());
        if (!referring) return std::nullopt;
        if (std::find(schemas.begin(), schemas.end(), *referring) == schemas.end()) schemas.push_back(*referring);
    }
    return schemas;
}

std::unique_ptr<TFKList> TDBVendorOp_MySQL::CreateSchemaFkList(TKdExConnection& connection,
                                                               const std::string& sSchemaName)
{
    if (!m_bUsingSchema || !Option().MySqlUsingForeignKey || MajorVersion(connection) < 5)
        return CreateFkList(connection, "", "");
    const std::string schema = QuoteLiteral(sSchemaName);
    // The schema's own keys, then the keys of other databases that reference its tables: the views open only the
    // tables of a database named by TABLE_SCHEMA, so those databases are found first where the server lists them.
    // Names are told apart as the server's files are (two databases may differ in case alone).
    std::string sql = FkSelect(" and KCU.TABLE_SCHEMA = " + schema, schema);
    const std::optional<TStringList> others = OtherReferringSchemas(connection, sSchemaName);
    if (others) {
        for (const auto& other : *others) {
            const std::string literal = QuoteLiteral(other);
            sql += " union all " +
                   FkSelect(" and KCU.TABLE_SCHEMA = " + literal + " and KCU.REFERENCED_TABLE_SCHEMA = " + schema,
                            literal);
        }
    } else {
        sql +=
            " union all " +
            FkSelect(" and KCU.REFERENCED_TABLE_SCHEMA = " + schema + " and binary KCU.TABLE_SCHEMA <> " + schema, "");
    }
    sql = "select * from (" + sql + ") KCU " + kFkOrder;
    return ReadFkList(connection, sql, "", "");
}

std::unique_ptr<TFKList> TDBVendorOp_MySQL::CreateFkList(TKdExConnection& connection,
                                                         const std::string& sPkFullTableName,
                                                         const std::string& sFkFullTableName)
{
    if (!Option().MySqlUsingForeignKey || MajorVersion(connection) < 5) return std::make_unique<TFKList>();
    std::string sql;
    if (m_bUsingSchema) {
        std::string filter;
        std::string schema, table;
        if (!sPkFullTableName.empty()) {
            SepalateFullObjectName(sPkFullTableName, schema, table, connection.GetQuoteCharStart(),
                                   connection.GetQuoteCharEnd());
            filter += " and KCU.REFERENCED_TABLE_SCHEMA = " + QuoteLiteral(schema) +
                      " and KCU.REFERENCED_TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        if (!sFkFullTableName.empty()) {
            SepalateFullObjectName(sFkFullTableName, schema, table, connection.GetQuoteCharStart(),
                                   connection.GetQuoteCharEnd());
            filter += " and KCU.TABLE_SCHEMA = " + QuoteLiteral(schema) +
                      " and KCU.TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        sql = FkSelect(filter, "");
        if (sql.back() != ' ') sql += ' ';
        sql += kFkOrder;
    } else {
        sql = "select '' as CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION, '' as TABLE_SCHEMA, "
              "KCU.TABLE_NAME, KCU.COLUMN_NAME, '' as REFERENCED_TABLE_SCHEMA, KCU.REFERENCED_TABLE_NAME, "
              "KCU.REFERENCED_COLUMN_NAME, '' as DELETE_RULE, '' as UPDATE_RULE from "
              "INFORMATION_SCHEMA.KEY_COLUMN_USAGE KCU where TABLE_SCHEMA=database() and "
              "KCU.REFERENCED_TABLE_SCHEMA=database() order by KCU.CONSTRAINT_NAME, KCU.ORDINAL_POSITION";
    }
    return ReadFkList(connection, sql, sPkFullTableName, sFkFullTableName);
}

std::unique_ptr<TFKList> TDBVendorOp_MySQL::ReadFkList(TKdExConnection& connection, const std::string& sSql,
                                                       const std::string& sPkFullTableName,
                                                       const std::string& sFkFullTableName)
{
    auto list = std::make_unique<TFKList>();
    try {
        auto ds = connection.CreateResultSet_Meta(sSql);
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
        // child's CREATE TABLE text. A child that another session dropped after the views were read has no text and
        // no keys left to show: its keys leave the list and the others stay (the views of every database are read at
        // once, so any session's DROP may come between).
        std::map<std::string, std::optional<std::string>> createTexts;
        auto createText = [&](const std::string& child) -> std::optional<std::string> {
            try {
                return GetTableSource(connection, child);
            } catch (const EDbError& e) {
                if (connection.ErrorKind(e) != TDbErrorKind::MissingObject) throw;
                connection.Log().WriteWarn("Foreign keys of " + child + " not read: " + e.what());
                return std::nullopt;
            }
        };
        auto kept = std::make_unique<TFKList>();
        for (int i = 0; i < list->Count(); ++i) {
            TFKInfo& fk = list->GetFkInfo(i);
            if (m_bUsingSchema && fk.DeleteRule.empty() && fk.UpdateRule.empty()) {
                const std::string child = connection.SafedFullObjectName(fk.FkSchemaName, fk.FkTableName);
                auto text = createTexts.find(child);
                if (text == createTexts.end()) text = createTexts.emplace(child, createText(child)).first;
                if (!text->second) continue;
                std::string schema, name;
                connection.SepalateFullObjectName(fk.FkName, schema, name);
                MySqlForeignKeyRules(*text->second, name, fk.DeleteRule, fk.UpdateRule);
            }
            kept->AddFkInfo(fk.FkName, fk.PkSchemaName, fk.PkTableName, fk.PkColumns, fk.FkSchemaName, fk.FkTableName,
                            fk.FkColumns, fk.DeleteRule, fk.UpdateRule);
        }
        return kept;
    } catch (const EDbError& e) {
        // A user who may not read the views, or a child's CREATE TABLE text: the driver's own foreign key list.
        if (!CatalogGap(connection, e, "MySQL foreign keys in information_schema")) throw;
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

} // namespace kdn2
