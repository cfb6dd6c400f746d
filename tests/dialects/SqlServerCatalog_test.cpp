// The SQL Server dialect's catalog lists over scripted servers of versions 15, 8 and one without a number, on both
// provider roads: schemas, tables, column details and their type rule, the schema dictionary, primary keys and
// indexes, each with the exact statements sent.
#include <gtest/gtest.h>

#include "dialects/SqlServerSupport.h"

namespace kdn2::test {
namespace {

// ---- Texts the dialect sends ----

const std::string kSchemasNew = "select distinct SCHEMA_NAME from INFORMATION_SCHEMA.SCHEMATA order by 1";
// Used when the server is older than the new catalog (8.00 here) or its version has no number;
// schemas then come from existing tables, so a schema without tables is not listed.
const std::string kSchemasOld = "select distinct TABLE_SCHEMA from INFORMATION_SCHEMA.TABLES order by TABLE_SCHEMA";

// filter is appended after the WHERE of every branch, so one schema condition restricts tables,
// views and synonyms alike; bSys adds a fourth branch over sys.system_objects with the same
// filter. The padding spaces are part of the text the dialect sends, and Sent() compares texts
// exactly.
std::string TablesNew(const std::string& filter, bool bSys)
{
    std::string sql = "select S.name as TABLE_SCHEMA, T.name as TABLE_NAME, T.type_desc as TABLE_TYPE from "
                      "sys.tables T         inner join sys.schemas S on S.schema_id = T.schema_id where "
                      "T.type_desc in ('USER_TABLE')" +
                      filter +
                      " union all select S.name, T.name, 'VIEW'                              from sys.views T"
                      "          inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
                      filter +
                      " union all select S.name, T.name, 'SYNONYM'                           from sys.synonyms T"
                      "       inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
                      filter;
    if (bSys)
        sql += " union all select S.name, T.name, T.type_desc                         from sys.system_objects T "
               "inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
               filter;
    // The ORDER BY covers the whole UNION ALL, so all kinds are sorted together by schema, then
    // name.
    return sql + " order by TABLE_SCHEMA, TABLE_NAME";
}

// schema and table are pasted into the literals unescaped; callers pass text already escaped, as
// "O''Brien" below. The column aliases match kColumnFields in order.
std::string ColumnsNew(const std::string& schema, const std::string& table)
{
    return "select c.name AS COLUMN_NAME, tp.name AS DATA_TYPE, c.max_length AS LENGTH, c.precision AS [PRECISION], "
           "c.scale AS [SCALE], c.is_nullable AS IS_NULLABLE, dc.definition AS COLUMN_DEFAULT, cc.definition AS "
           "COMPUTE_COLUMN, c.is_identity, ep.value as COLUMN_COMMENT from sys.all_columns c inner join "
           "sys.all_objects t on t.object_id = c.object_id and t.type IN ('IT', 'U', 'U', 'V', 'SN') inner join "
           "sys.schemas ts on ts.schema_id = t.schema_id inner join sys.types tp on c.user_type_id = tp.user_type_id "
           "left join sys.default_constraints dc on dc.object_id = c.default_object_id left join "
           "sys.computed_columns cc on cc.object_id = c.object_id and cc.column_id = c.column_id left join "
           "sys.extended_properties ep on ep.major_id = t.object_id and ep.minor_id = c.column_id and ep.class = 1 "
           "and ep.name = 'MS_Description' and ep.minor_id <> 0 where ts.name = '" +
           schema + "' AND t.name ='" + table + "' order by c.column_id";
}

std::string SchemaColumnsNew(const std::string& schema)
{
    // For schema dbo: replacing the first seven characters, "select ", puts TABLE_NAME in front,
    // and cutting at " AND t.name =" drops the empty table condition with its ORDER BY, so the
    // text ends "where ts.name = 'dbo' order by t.name, c.column_id".
    std::string single = ColumnsNew(schema, "");
    single.replace(0, 7, "select t.name AS TABLE_NAME, ");
    return single.substr(0, single.find(" AND t.name =")) + " order by t.name, c.column_id";
}

// The INFORMATION_SCHEMA form for old or unnumbered versions, with CRLF breaks; COMPUTE_COLUMN and
// COLUMN_COMMENT are null and is_identity is 0, so such servers report no computed columns,
// comments or identity.
std::string ColumnsOld(const std::string& schema, const std::string& table)
{
    return "select\r\n  C.COLUMN_NAME\r\n  , C.DATA_TYPE\r\n  , C.CHARACTER_MAXIMUM_LENGTH as LENGTH\r\n"
           "  , C.NUMERIC_PRECISION as \"PRECISION\"\r\n  , C.NUMERIC_SCALE as SCALE\r\n"
           "  , C.IS_NULLABLE as IS_NULLABLE\r\n  , C.COLUMN_DEFAULT as COLUMN_DEFAULT\r\n  , null as "
           "COMPUTE_COLUMN\r\n"
           "  , 0 AS is_identity\r\n  , null as COLUMN_COMMENT\r\nfrom\r\n  INFORMATION_SCHEMA.COLUMNS C\r\nwhere\r\n"
           "  C.TABLE_SCHEMA='" +
           schema + "'\r\n    and C.TABLE_NAME='" + table + "'\r\norder by\r\n  C.ORDINAL_POSITION";
}

// ColumnsOld with TABLE_NAME in front and no table condition, fixed to schema dbo, which is the
// only schema the dictionary tests use.
const std::string kSchemaColumnsOld =
    "select\r\n  C.TABLE_NAME\r\n  , C.COLUMN_NAME\r\n  , C.DATA_TYPE\r\n  , C.CHARACTER_MAXIMUM_LENGTH as LENGTH\r\n"
    "  , C.NUMERIC_PRECISION as \"PRECISION\"\r\n  , C.NUMERIC_SCALE as SCALE\r\n  , C.IS_NULLABLE as IS_NULLABLE\r\n"
    "  , C.COLUMN_DEFAULT as COLUMN_DEFAULT\r\n  , null as COMPUTE_COLUMN\r\n  , 0 AS is_identity\r\n"
    "  , null as COLUMN_COMMENT\r\nfrom\r\n  INFORMATION_SCHEMA.COLUMNS C\r\nwhere\r\n  C.TABLE_SCHEMA='dbo'\r\n"
    "order by\r\n  C.TABLE_NAME\r\n  , C.ORDINAL_POSITION";

// Joins each table to its PK constraint, the unique index behind that constraint and the index's
// columns; kSchemaKeys builds on them.
const std::string kKeyJoins =
    " from sys.tables t inner join sys.schemas ts on ts.schema_id = t.schema_id inner join sys.key_constraints kc on "
    "kc.parent_object_id = t.object_id and kc.type = 'PK' inner join sys.index_columns ic on ic.object_id = "
    "kc.parent_object_id and ic.index_id  = kc.unique_index_id inner join sys.columns c on c.object_id = "
    "ic.object_id and c.column_id = ic.column_id";
// Unlike the other texts the schema is bound as the named parameter pSchemaName, and key_ordinal
// keeps each table's key columns in key order.
const std::string kSchemaKeys = "select t.name as table_name, c.name as col_name" + kKeyJoins +
                                " where ts.name = :pSchemaName order by t.name, ic.key_ordinal";

// Mind the three spaces before "and t.name", since texts are compared exactly; the ORDER BY puts
// key columns before included ones within each index.
std::string Indexes(const std::string& schema, const std::string& table)
{
    return "select i.name as INDEX_NAME, c.name as COLUMN_NAME, ic.key_ordinal as ORDINAL_POSITION, "
           "ic.is_descending_key as IS_DESC, ts.name as SCHEMA_NAME, t.name as TABLE_NAME, i.is_unique as IS_UNIQUE, "
           "i.is_primary_key as IS_PRIMARY_KEY, ic.is_included_column as IS_INCLUDED_COLUMN from sys.indexes i "
           "inner join sys.tables t on t.object_id = i.object_id inner join sys.schemas ts on ts.schema_id = "
           "t.schema_id inner join sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id "
           "inner join sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where ts.name = '" +
           schema + "'   and t.name = '" + table + "' order by i.index_id, ic.is_included_column, ic.key_ordinal";
}

const std::string kCurrentSchema = "select SCHEMA_NAME() as SchemaName";

// The row vectors in the tests below give their values in this order.
const std::vector<std::string> kColumnFields = {"COLUMN_NAME", "DATA_TYPE",     "LENGTH",         "PRECISION",
                                                "SCALE",       "IS_NULLABLE",   "COLUMN_DEFAULT", "COMPUTE_COLUMN",
                                                "is_identity", "COLUMN_COMMENT"};

class SqlServerCatalog : public SqlServerFixture {};

// ---- Feature answers and the catalog family ----

TEST_F(SqlServerCatalog, FeatureAnswers)
{
    Server("15.0.2000");
    // Id 99 stands for an id the dialect does not know, and the answer is false.
    const std::pair<TDBOpFunctionId, bool> cases[] = {{dbfSchema, true},
                                                      {dbfChangeSchema, false},
                                                      {dbfExplain, true},
                                                      {dbfTrigger, true},
                                                      {dbfSetComment, true},
                                                      {dbfShowControlPanel, false},
                                                      {dbfExplainTableInfo, false},
                                                      {dbfConstraintList, true},
                                                      {dbfToRowLimitQuery, false},
                                                      {dbfValueToExpression, true},
                                                      {dbfSchemaColumnListDictionary, true},
                                                      {static_cast<TDBOpFunctionId>(99), false}};
    for (const auto& [id, answer] : cases) EXPECT_EQ(dialect.IsSupport(conn, id), answer) << id;
    // Feature answers never send a statement.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SqlServerCatalog, SchemaListByRoadAndVersion)
{
    // sent is the exact list of statements expected for that road and version.
    struct Case {
        Road road;
        const char* version;
        TStringList sent;
    } cases[] = {{Road::Internal, "15.0.2000", {kSchemasNew}},
                 {Road::Internal, "8.00.2039", {kSchemasOld}},
                 {Road::Internal, "unknown", {kSchemasOld}},
                 {Road::Odbc, "15.0.2000", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RoadName(c.road)) + " " + c.version);
        // Both texts are scripted in every case, so which one appears in Sent() is chosen by the
        // version alone.
        Server(c.version, c.road);
        backend->Schemas = {"from_provider"};
        backend->OnRows(kSchemasNew, {"SCHEMA_NAME"}, {{S("dbo")}, {S("sales")}});
        backend->OnRows(kSchemasOld, {"TABLE_SCHEMA"}, {{S("dbo")}, {S("sales")}});
        // On ODBC the provider's Schemas answer and no text is sent at all.
        EXPECT_EQ(dialect.CreateSchemaList(conn),
                  (c.road == Road::Odbc ? TStringList{"from_provider"} : TStringList{"dbo", "sales"}));
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(SqlServerCatalog, TableListTexts)
{
    // The new catalog's schema condition, on the sys.schemas name.
    const std::string filterNew = " and S.name = 'dbo'";
    struct Case {
        const char* version;
        std::string schema;
        bool bSys, bView;
        std::string sql;
    } cases[] = {
        {"15.0.2000", "", false, true, TablesNew("", false)},
        // Views are listed whatever bEnumView says.
        {"15.0.2000", "dbo", false, false, TablesNew(filterNew, false)},
        {"15.0.2000", "dbo", true, true, TablesNew(filterNew, true)},
        {"8.00.2039", "", true, true,
         "select TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE from INFORMATION_SCHEMA.TABLES where 1=1 order by TABLE_SCHEMA, "
         "TABLE_NAME"},
        {"x", "dbo", false, false,
         "select TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE from INFORMATION_SCHEMA.TABLES where 1=1 and TABLE_SCHEMA = "
         "'dbo' and TABLE_TYPE <> 'VIEW' order by TABLE_SCHEMA, TABLE_NAME"},
        // A value from outside cannot end the literal.
        {"15.0.2000", "o'x", false, true, TablesNew(" and S.name = 'o''x'", false)},
    };
    // The old catalog honours bEnumView by excluding views, but ignores bSys: the 8.00 case with
    // bSys true gets no extra branch. A version of "x" also takes the old form.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Server(c.version);
        // Only the sent text is checked here, so no rows are scripted and the backend is not held
        // to its script.
        backend->StrictQueries = false;
        dialect.CreateTableList(conn, c.schema, c.bSys, c.bView);
        EXPECT_EQ(Sent(), TStringList{c.sql});
    }
}

TEST_F(SqlServerCatalog, TableListEntries)
{
    Server("15.0.2000");
    // With bSys true the fourth branch's text is the one scripted. Rows come back in this order;
    // the schema is bracketed in every key, while the table name is bracketed for Customers,
    // objects, sp_help and 注文 but not for V1 and SYN.
    backend->OnRows(TablesNew("", true), {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"},
                    {{S("dbo"), S("Customers"), S("USER_TABLE")},
                     {S("dbo"), S("V1"), S("VIEW")},
                     {S("sales"), S("SYN"), S("SYNONYM")},
                     {S("sys"), S("objects"), S("VIEW")},
                     {S("sys"), S("sp_help"), S("SQL_STORED_PROCEDURE")},
                     {S("Mixed Case"), S("注文"), S("USER_TABLE")}});
    const auto list = dialect.CreateTableList(conn, "", true, false);
    struct Want {
        const char* key;
        bool view, synonym;
    } want[] = {{"[dbo].[Customers]", false, false}, {"[dbo].V1", true, false},
                {"[sales].SYN", false, true},        {"[sys].[objects]", true, false},
                {"[sys].[sp_help]", false, false},   {"[Mixed Case].[注文]", false, false}};
    ASSERT_EQ(list->Count(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(list->Key(i), want[i].key);
        // TABLE_TYPE VIEW and SYNONYM set the flags; rows from the sys schema and the stored
        // procedure are still not marked IsSystem.
        EXPECT_EQ(list->GetTableInfo(i).IsView, want[i].view);
        EXPECT_EQ(list->GetTableInfo(i).IsSynonym, want[i].synonym);
        EXPECT_FALSE(list->GetTableInfo(i).IsSystem);
        EXPECT_TRUE(list->GetTableInfo(i).IsValid);
    }
    // SchemaName keeps the raw name, without brackets.
    EXPECT_EQ(list->GetTableInfo(5).SchemaName, "Mixed Case");

    // Through ODBC the provider lists the tables and nothing is sent.
    Server("15.0.2000", Road::Odbc);
    // The provider's callback builds the list; the key "dbo.T" shows the schema argument is handed
    // through.
    backend->TableLists = [](const std::string& schema, bool, bool) {
        auto l = std::make_unique<TTableList>();
        l->AddTableInfo(schema + ".T", schema, "T", false, false, false, false, true);
        return l;
    };
    EXPECT_EQ(dialect.CreateTableList(conn, "dbo", false, true)->Key(0), "dbo.T");
    EXPECT_TRUE(Sent().empty());
}

// ---- Column details ----

struct SqlColumnCase {
    std::vector<TVariant> row; // the ten fields of kColumnFields
    // A size of -1 leaves the size to the type text: "(max)" gives scale 0 there.
    const char* type;
    // nSize expected; scale is -1 where the type text carries no scale.
    int size, scale;
    bool notNull;
    const char* def;
    // A virtual column expects DataType "<Virtual column>" and its computed text in
    // VirtualColumnDef.
    bool isVirtual;
};

TEST_F(SqlServerCatalog, ColumnTypeRuleOnTheNewCatalog)
{
    // Traced: nvarchar length 40 gives nvarchar(20), size 20; length -1 gives (max) with size -1
    // and scale 0; decimal takes precision 10 and scale 2; float shows precision 53; int keeps
    // size 4; is_identity adds " identity"; a computed column replaces the type. Parentheses
    // wrapping the whole default are stripped repeatedly: "((0))" gives "0" and "('a)b')" gives
    // "'a)b'", but "(1)+(2)" stays.
    const SqlColumnCase cases[] = {
        {{S("Name"), S("nvarchar"), I(40), I(0), I(0), B(true), kNull, kNull, B(false), S("名前")},
         "nvarchar(20)",
         20,
         -1,
         false,
         "",
         false},
        {{S("Memo"), S("nvarchar"), I(-1), I(0), I(0), B(true), kNull, kNull, B(false), kNull},
         "nvarchar(max)",
         -1,
         0,
         false,
         "",
         false},
        {{S("Code"), S("nchar"), I(10), I(0), I(0), B(false), kNull, kNull, B(false), kNull},
         "nchar(5)",
         5,
         -1,
         true,
         "",
         false},
        {{S("Blob"), S("varbinary"), I(-1), I(0), I(0), B(true), kNull, kNull, B(false), kNull},
         "varbinary(max)",
         -1,
         0,
         false,
         "",
         false},
        {{S("V"), S("varchar"), I(30), I(0), I(0), B(true), kNull, kNull, B(false), kNull},
         "varchar(30)",
         30,
         -1,
         false,
         "",
         false},
        {{S("C"), S("char"), I(3), I(0), I(0), B(true), S("('a)b')"), kNull, B(false), kNull},
         "char(3)",
         3,
         -1,
         false,
         "'a)b'",
         false},
        {{S("Price"), S("decimal"), I(9), I(10), I(2), B(false), S("((0))"), kNull, B(false), kNull},
         "decimal(10, 2)",
         10,
         2,
         true,
         "0",
         false},
        {{S("F"), S("float"), I(8), I(53), I(0), B(true), S("(1)+(2)"), kNull, B(false), kNull},
         "float(53)",
         53,
         -1,
         false,
         "(1)+(2)",
         false},
        {{S("ID"), S("int"), I(4), I(10), I(0), B(false), kNull, kNull, B(true), kNull},
         "int identity",
         4,
         -1,
         true,
         "",
         false},
        {{S("N"), S("int"), I(4), I(10), I(0), B(true), S("(getdate())"), kNull, B(false), kNull},
         "int",
         4,
         -1,
         false,
         "getdate()",
         false},
        {{S("Total"), S("int"), I(4), I(10), I(0), B(true), kNull, S("([Qty]*[Price])"), B(true), kNull},
         "<Virtual column>",
         4,
         -1,
         false,
         "",
         true},
        {{S("Bin"), S("binary"), I(16), I(0), I(0), B(true), S("(N'abc')"), kNull, B(false), kNull},
         "binary(16)",
         16,
         -1,
         false,
         "N'abc'",
         false},
    };
    Server("15.0.2000");
    std::vector<std::vector<TVariant>> rows;
    for (const auto& c : cases) rows.push_back(c.row);
    backend->OnRows(ColumnsNew("dbo", "T"), kColumnFields, rows);
    // The key query follows the column query, and its single row makes PrimaryKeys "ID".
    backend->OnRows(kTableKey, {"col_name"}, {{S("ID")}});
    const auto list = dialect.CreateTableColumnDetailList(conn, "dbo.T");
    EXPECT_EQ(Sent(), (TStringList{ColumnsNew("dbo", "T"), kTableKey}));
    EXPECT_EQ(list->PrimaryKeys, "ID");
    // Although Name carries a comment, a single-table list reports WithComment false; DBComment
    // still holds the text, as checked at the end.
    EXPECT_FALSE(list->WithComment);
    ASSERT_EQ(list->Count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < list->Count(); ++i) {
        const SqlColumnCase& c = cases[i];
        const TColumnInfo& col = list->GetColumnInfo(i);
        SCOPED_TRACE(col.Name);
        EXPECT_EQ(col.DataType, c.type);
        EXPECT_EQ(col.nSize, c.size);
        // Size is nSize as decimal text, "-1" for a max column.
        EXPECT_EQ(col.Size, std::to_string(c.size));
        EXPECT_EQ(col.nScale, c.scale);
        EXPECT_EQ(col.IsNotNull, c.notNull);
        EXPECT_EQ(col.DefalutValue, c.def);
        EXPECT_EQ(col.IsVirtualColumn, c.isVirtual);
        EXPECT_EQ(col.VirtualColumnDef, c.isVirtual ? "([Qty]*[Price])" : "");
    }
    EXPECT_EQ(list->GetColumnInfo(0).DBComment, "名前");
}

TEST_F(SqlServerCatalog, ColumnDetailsOnTheOldCatalogIgnoreIdentityAndFallBackForTheKey)
{
    // A version of 8.00 and a version text with no digits both take the old catalog.
    for (const char* version : {"8.00.2039", "abc"}) {
        SCOPED_TRACE(version);
        Server(version);
        // Old rows give IS_NULLABLE as "NO"/"YES" text and a null LENGTH for int, which still
        // makes plain "int"; nvarchar length 40 still halves to 20.
        backend->OnRows(ColumnsOld("dbo", "T"), kColumnFields,
                        {{S("ID"), S("int"), kNull, I(10), I(0), S("NO"), kNull, kNull, I(0), kNull},
                         {S("Name"), S("nvarchar"), I(40), kNull, kNull, S("YES"), S("(N'')"), kNull, I(0), kNull}});
        // No sys views on such a server: the key comes from neither query, and the internal provider knows none.
        backend->OnError(kTableKey, "Invalid object name 'sys.tables'.");
        backend->OnError(Indexes("", "T"), "Invalid object name 'sys.indexes'.");
        // Both key sources fail and the list comes back with an empty PrimaryKeys rather than an
        // exception.
        const auto list = dialect.CreateTableColumnDetailList(conn, "T");
        EXPECT_EQ(Sent(), (TStringList{ColumnsOld("dbo", "T"), kTableKey, Indexes("", "T")}))
            << "an unqualified name is dbo's; the index list is asked with the name as given";
        ASSERT_EQ(list->Count(), 2);
        EXPECT_EQ(list->GetColumnInfo(0).DataType, "int");
        EXPECT_TRUE(list->GetColumnInfo(0).IsNotNull);
        EXPECT_EQ(list->GetColumnInfo(1).DataType, "nvarchar(20)");
        EXPECT_FALSE(list->GetColumnInfo(1).IsNotNull);
        EXPECT_EQ(list->GetColumnInfo(1).DefalutValue, "N''");
        EXPECT_EQ(list->PrimaryKeys, "");
    }
}

TEST_F(SqlServerCatalog, ColumnDetailsCompleteTheSchemaWithTheCurrentOne)
{
    Server("15.0.2000");
    backend->OnRows(kCurrentSchema, {"SchemaName"}, {{S("sales")}});
    backend->OnRows(ColumnsNew("sales", "O''Brien"), kColumnFields, {});
    backend->OnRows(kTableKey, {"col_name"}, {});
    // The brackets are removed and, with no schema given, the current one is asked; the quote is
    // doubled in the column literal. The current schema is asked again before the key query.
    dialect.CreateTableColumnDetailList(conn, "[O'Brien]");
    EXPECT_EQ(Sent(), (TStringList{kCurrentSchema, ColumnsNew("sales", "O''Brien"), kCurrentSchema, kTableKey}));
    const TScriptCall* key = CallOf(kTableKey);
    ASSERT_NE(key, nullptr);
    // The key query binds schema and table as parameters, so the table name keeps its single quote
    // there.
    EXPECT_EQ(key->ParamNames, (std::vector<std::string>{"pSchemaName", "pTableName"}));
    EXPECT_EQ(*key->Named("pSchemaName"), S("sales"));
    EXPECT_EQ(*key->Named("pTableName"), S("O'Brien"));

    // A failing column query reaches the caller.
    Server("15.0.2000");
    backend->OnError(ColumnsNew("dbo", "T"), "Login failed");
    // Only the key sources fall back; a column query error is not caught.
    EXPECT_THROW(dialect.CreateTableColumnDetailList(conn, "dbo.T"), Exception);
}

// ---- The schema dictionary ----

TEST_F(SqlServerCatalog, SchemaDictionaryTakesKeysFromOneQuery)
{
    Server("15.0.2000");
    // The first table in name order is the only one with a key.
    backend->OnRows(kSchemaKeys, {"table_name", "col_name"}, {{S("A"), S("A")}, {S("A"), S("B")}});
    std::vector<std::string> fields = kColumnFields;
    fields.insert(fields.begin(), "TABLE_NAME");
    // Each row is TABLE_NAME followed by the ten kColumnFields, with comment "c" on every column.
    const auto row = [](const char* table, const char* column, TVariant computed = {}) {
        return std::vector<TVariant>{S(table), S(column), S("int"), I(4),     I(10), I(0),
                                     B(false), kNull,     computed, B(false), S("c")};
    };
    backend->OnRows(SchemaColumnsNew("dbo"), fields,
                    {row("A", "A"), row("A", "B"), row("Order Lines", "X", S("([A]+(1))")), row("c", "Y")});
    // One key query and one column query cover the whole schema; key columns are grouped by table
    // name.
    const auto dict = dialect.CreateSchemaColumnListDictionary(conn, "dbo", false, false);
    EXPECT_EQ(Sent(), (TStringList{kSchemaKeys, SchemaColumnsNew("dbo")}));
    EXPECT_EQ(*CallOf(kSchemaKeys)->Named("pSchemaName"), S("dbo"));
    // Keys are "[dbo].A", "[dbo].[Order Lines]" and "[dbo].[c]": the lower-case c is bracketed
    // while A is not.
    ASSERT_EQ(dict->size(), 3u);
    const TColumnList& a = *dict->at("[dbo].A");
    EXPECT_EQ(a.PrimaryKeys, "A,B");
    // Unlike a single-table list, a dictionary list reports WithComment true.
    EXPECT_TRUE(a.WithComment);
    EXPECT_EQ(a.Count(), 2);
    const TColumnList& lines = *dict->at("[dbo].[Order Lines]");
    EXPECT_EQ(lines.PrimaryKeys, "");
    EXPECT_EQ(lines.GetColumnInfo(0).DataType, "<Virtual column>");
    EXPECT_EQ(lines.GetColumnInfo(0).VirtualColumnDef, "([A]+(1))");
    EXPECT_EQ(dict->at("[dbo].[c]")->GetColumnInfo(0).DBComment, "c");
}

TEST_F(SqlServerCatalog, SchemaDictionaryAsksEachTableWhenTheKeyQueryFails)
{
    Server("8.00.2039");
    // When the schema-wide key query fails, each table found by the column query is asked with
    // kTableKey, its name bound in pTableName.
    backend->OnError(kSchemaKeys, "Invalid object name 'sys.tables'.");
    std::vector<std::string> fields = kColumnFields;
    fields.insert(fields.begin(), "TABLE_NAME");
    backend->OnRows(kSchemaColumnsOld, fields,
                    {{S("T"), S("ID"), S("int"), kNull, I(10), I(0), S("NO"), kNull, kNull, I(0), kNull}});
    backend->OnRows(kTableKey, {"col_name"}, {{S("ID")}});
    const auto dict = dialect.CreateSchemaColumnListDictionary(conn, "dbo", false, false);
    EXPECT_EQ(Sent(), (TStringList{kSchemaKeys, kSchemaColumnsOld, kTableKey}));
    EXPECT_EQ(*CallOf(kTableKey)->Named("pTableName"), S("T"));
    EXPECT_EQ(dict->at("[dbo].T")->PrimaryKeys, "ID");

    // The column query's failure reaches the caller.
    Server("8.00.2039");
    backend->OnRows(kSchemaKeys, {"table_name", "col_name"}, {});
    backend->OnError(kSchemaColumnsOld, "timeout");
    // Here the key query succeeded with no rows, yet the column query's error still throws.
    EXPECT_THROW(dialect.CreateSchemaColumnListDictionary(conn, "dbo", false, false), Exception);
}

// ---- Primary keys ----

TEST_F(SqlServerCatalog, PrimaryKeyFallbacks)
{
    // A provider index list holding one primary key index, PK_P on K1,K2.
    const auto pkIndex = [](const std::string&) {
        auto list = std::make_unique<TIndexList>();
        list->AddIndexInfo("PK_P", "K1,K2", true, true, false);
        return list;
    };
    struct Case {
        const char* name;
        Road road;
        bool keyQueryFails, indexQueryFails, providerIndexes;
        // providerIndexes installs pkIndex as the provider's index list; sent is the exact list of
        // statements expected.
        const char* answer;
        TStringList sent;
    } cases[] = {
        // A table without key: '' from the key query, the index list is not asked.
        {"no key", Road::Internal, false, false, false, "", {kTableKey}},
        {"index list", Road::Internal, true, false, false, "K", {kTableKey, Indexes("dbo", "P")}},
        {"internal, nothing", Road::Internal, true, true, false, "", {kTableKey, Indexes("dbo", "P")}},
        {"odbc provider indexes", Road::Odbc, true, true, true, "K1,K2", {kTableKey}},
        {"odbc provider key", Road::Odbc, true, true, false, "PK1", {kTableKey, Indexes("dbo", "P")}},
    };
    // Order of fallbacks: the key query; if it fails, the index list's primary key entry; on ODBC
    // that list is the provider's when it has entries, otherwise the Indexes query. Only ODBC then
    // falls back to the provider's PrimaryKeys, PK1; the internal road gives "".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server("15.0.2000", c.road);
        if (c.keyQueryFails)
            backend->OnError(kTableKey, "denied");
        else
            backend->OnRows(kTableKey, {"col_name"}, {});
        if (c.indexQueryFails)
            backend->OnError(Indexes("dbo", "P"), "denied");
        else
            backend->OnRows(Indexes("dbo", "P"),
                            {"INDEX_NAME", "COLUMN_NAME", "ORDINAL_POSITION", "IS_DESC", "SCHEMA_NAME", "TABLE_NAME",
                             "IS_UNIQUE", "IS_PRIMARY_KEY", "IS_INCLUDED_COLUMN"},
                            {{S("IX"), S("X"), I(1), B(false), S("dbo"), S("P"), B(false), B(false), B(false)},
                             {S("PK"), S("K"), I(1), B(false), S("dbo"), S("P"), B(true), B(true), B(false)}});
        if (c.providerIndexes) backend->IndexLists = pkIndex;
        // Set in every case, but only the last case, ODBC with no provider index list, reaches it.
        backend->PrimaryKeys["dbo.P"] = "PK1";
        EXPECT_EQ(dialect.GetTablePrimaryKey(conn, "dbo.P"), c.answer);
        EXPECT_EQ(Sent(), c.sent);
    }
}

// ---- Indexes ----

TEST_F(SqlServerCatalog, IndexEntriesStartWithEachIndexName)
{
    Server("15.0.2000");
    const std::vector<std::string> fields = {"INDEX_NAME", "COLUMN_NAME",    "ORDINAL_POSITION",
                                             "IS_DESC",    "SCHEMA_NAME",    "TABLE_NAME",
                                             "IS_UNIQUE",  "IS_PRIMARY_KEY", "IS_INCLUDED_COLUMN"};
    const auto row = [](const char* index, const char* column, int ordinal, bool desc, bool unique, bool pk,
                        bool include) {
        return std::vector<TVariant>{S(index), S(column), I(ordinal), B(desc),   S("dbo"),
                                     S("T"),   B(unique), B(pk),      B(include)};
    };
    // Rows are grouped by index name in query order; IX_A's included column C has ordinal 0 and
    // comes last.
    backend->OnRows(Indexes("dbo", "T"), fields,
                    {row("PK_T", "ID", 1, false, true, true, false), row("IX_A", "A", 1, true, false, false, false),
                     row("IX_A", "B", 2, false, false, false, false), row("IX_A", "C", 0, false, false, false, true),
                     // A columnstore index has no key ordinal 1: it is still its own entry.
                     row("CS", "A", 0, false, false, false, false), row("CS", "B", 0, false, false, false, false)});
    const auto list = dialect.CreateIndexList(conn, "dbo.T");
    EXPECT_EQ(Sent(), TStringList{Indexes("dbo", "T")});
    // PK_T, IX_A and CS: one entry per index name, not per ordinal 1 row.
    ASSERT_EQ(list->Count(), 3);
    EXPECT_TRUE(list->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_TRUE(list->GetIndexInfo(0).IsUnique);
    const TIndexInfo& ix = list->GetIndexInfo(1);
    EXPECT_EQ(ix.IndexName, "IX_A");
    EXPECT_EQ(ix.ColumnNameList(), "A,B,C");
    EXPECT_FALSE(ix.IsPrimaryKey);
    ASSERT_EQ(ix.ColumnList.size(), 3u);
    // IS_DESC and IS_INCLUDED_COLUMN go to each column's Properties.
    EXPECT_TRUE(ix.ColumnList[0].Properties->IsDescending);
    EXPECT_FALSE(ix.ColumnList[1].Properties->IsDescending);
    EXPECT_FALSE(ix.ColumnList[1].Properties->IsInclude);
    EXPECT_TRUE(ix.ColumnList[2].Properties->IsInclude);
    EXPECT_EQ(list->GetIndexInfo(2).IndexName, "CS");
    EXPECT_EQ(list->GetIndexInfo(2).ColumnNameList(), "A,B");
}

TEST_F(SqlServerCatalog, IndexListsByRoad)
{
    // ODBC's own list answers when it has entries.
    Server("15.0.2000", Road::Odbc);
    backend->IndexLists = [](const std::string&) {
        auto list = std::make_unique<TIndexList>();
        list->AddIndexInfo("FROM_PROVIDER", "A", false, false, false);
        return list;
    };
    // The provider's list has an entry, so it is used and no text is sent.
    EXPECT_EQ(dialect.CreateIndexList(conn, "dbo.T")->GetIndexInfo(0).IndexName, "FROM_PROVIDER");
    EXPECT_TRUE(Sent().empty());

    // A failing query gives the provider's list; an unqualified name is not completed.
    Server("8.00.2039");
    backend->OnError(Indexes("", "T"), "Invalid object name 'sys.indexes'.");
    // On 8.00 the sys.indexes query fails and the provider's list is asked with the name as given,
    // unqualified; here it is empty.
    EXPECT_EQ(dialect.CreateIndexList(conn, "T")->Count(), 0);
    EXPECT_EQ(Sent(), TStringList{Indexes("", "T")});
    EXPECT_EQ(Calls().back(), "CreateIndexList:T");
}

} // namespace
} // namespace kdn2::test
