// The Oracle dialect's schema, table, column, key, index, constraint and trigger lists over the scripted provider:
// the exact statements sent for every version branch, their bound names, and the lists built from canned rows.
#include <gtest/gtest.h>

#include <functional>

#include "dialects/DialectTestSupport.h"
#include "dialects/OracleTestSupport.h"

namespace kdn2 {
namespace {

using test::OraScripted;
using test::S;
using test::TScriptAnswer;
using test::TScriptCall;

// ---- Schemas and tables ----

TEST_F(OraScripted, SchemaListAndTheSchemasThatMayBeLeftOut)
{
    // OpenOra opens the scripted connection as an Oracle server of the given major version, which
    // picks the statement branch in each test.
    OpenOra(12);
    const std::string sql =
        "select USERNAME as SCHEMA_NAME from DBA_USERS union select 'PUBLIC' from dual order by SCHEMA_NAME";
    // PUBLIC comes from the union, so it is listed even though no user row holds it.
    backend->OnRows(sql, {"SCHEMA_NAME"}, {{S("HR")}, {S("PUBLIC")}, {S("SCOTT")}});
    EXPECT_EQ(ora.CreateSchemaList(conn), (TStringList{"HR", "PUBLIC", "SCOTT"}));
    // The omitted list is the current schema, read by kCurrentSchema as the second statement sent,
    // followed by PUBLIC.
    EXPECT_EQ(ora.CreateOmittedSchemaList(conn), (TStringList{"SCOTT", "PUBLIC"}));
    EXPECT_EQ(Sent(), (TStringList{sql, test::kCurrentSchema}));
}

// The pre-10 table list reads DBA_OBJECTS with a constant tablespace of 'x'; the name filters drop
// recycle-bin names and some synonyms before any rows are returned.
const char* const kObjectsBefore10 =
    "select OBJECT_NAME, OWNER, OBJECT_TYPE, \"STATUS\", 'x' as TABLESPACE_NAME from DBA_OBJECTS where OBJECT_TYPE in "
    "('TABLE', 'SYNONYM', 'VIEW') and (OWNER <> 'PUBLIC' or OBJECT_NAME <> 'CROSS') and ((OBJECT_TYPE <> 'SYNONYM') "
    "or (OBJECT_NAME not like '%/%' and OBJECT_NAME <> 'CROSS')) and (SUBSTR(OBJECT_NAME, 1, 4) <> 'BIN$' or "
    "(SUBSTR(OBJECT_NAME, LENGTH(OBJECT_NAME) - 3, 4) <> '==$0'))";

TEST_F(OraScripted, TableListBeforeTenReadsTheObjectViewWithTheSchemaAsALiteral)
{
    // An unknown version, -1, takes the same pre-10 branch as 9.
    for (int major : {9, -1}) {
        OpenOra(major);
        // The schema is spliced in as a literal with its quote doubled, yet the next checks show a
        // pSchemaName parameter is still bound to the call.
        const std::string sql = std::string(kObjectsBefore10) + " and OWNER = 'O''NEIL'";
        // The view row's type carries a trailing space, and the list still marks it as a view, as
        // checked below.
        backend->OnRows(sql, {"OBJECT_NAME", "OWNER", "OBJECT_TYPE", "STATUS", "TABLESPACE_NAME"},
                        {{S("EMP"), S("O'NEIL"), S("TABLE"), S("VALID"), S("x")},
                         {S("V1"), S("O'NEIL"), S("VIEW "), S("INVALID"), S("x")},
                         {S("SYN"), S("SYS"), S("SYNONYM"), S("VALID"), S("x")}});
        const auto list = ora.CreateTableList(conn, "O'NEIL", false, true);
        // The first list call after opening asks the version before the list statement.
        EXPECT_EQ(Sent(), (TStringList{test::kVersion, sql})) << major;
        ASSERT_EQ(backend->Calls.back().ParamNames, TStringList{"pSchemaName"});
        ASSERT_EQ(list->Count(), 3);
        // The schema part is quoted because it holds a quote, while EMP stays bare.
        EXPECT_EQ(list->Key(0), "\"O'NEIL\".EMP");
        EXPECT_TRUE(list->GetTableInfo(0).IsValid);
        EXPECT_TRUE(list->GetTableInfo(1).IsView);
        EXPECT_FALSE(list->GetTableInfo(1).IsValid);
        // The constant tablespace of this query never marks a system row.
        EXPECT_TRUE(list->GetTableInfo(2).IsSynonym);
        EXPECT_FALSE(list->GetTableInfo(2).IsSystem);
        // Disconnecting lets the next OpenOra start fresh, so the version is asked again.
        conn.Disconnect();
    }
    OpenOra(9);
    // With the last argument false, VIEW is removed from the type list, and an empty schema adds
    // no owner condition.
    ora.CreateTableList(conn, "", true, false);
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, ReplaceTextAll(kObjectsBefore10, ", 'VIEW'", "")}));
}

TEST_F(OraScripted, TableListFromTenReadsFourViewsAndLeavesOutSysAndSystem)
{
    // From version 10, tables, views, materialized views and synonyms are read by four separate
    // statements, each sent even when the one before it returns nothing.
    OpenOra(10);
    const std::string tables =
        "select TABLE_NAME as OBJECT_NAME, OWNER, 'TABLE' as OBJECT_TYPE, 'VALID' as \"STATUS\", TABLESPACE_NAME from "
        "DBA_TABLES where (SUBSTR(TABLE_NAME, 1, 4) <> 'BIN$' or (SUBSTR(TABLE_NAME, LENGTH(TABLE_NAME) - 3, 4) <> "
        "'==$0')) and (OWNER, TABLE_NAME) not in (select OWNER, MVIEW_NAME from DBA_MVIEWS)";
    // SYS rows are kept only with a tablespace, while SYSTEM and SYSAUX rows are dropped by the
    // server; the scripted backend does not apply this, so the canned rows below test only the
    // flags.
    const std::string noSysTables = " and (OWNER not in ('SYS', 'SYSTEM') or (OWNER <> 'SYSTEM' and OWNER <> "
                                    "'SYSAUX' and TABLESPACE_NAME is not null) )";
    const std::string noSysViews =
        " and (OWNER not in ('SYS', 'SYSTEM') or (OWNER <> 'SYSTEM' and OWNER <> 'SYSAUX' and OWNER is not null) )";
    // Views and synonyms get no scripted rows here and add nothing, which the count of 5 (four
    // tables plus one materialized view) shows.
    const std::string views = "select VIEW_NAME, OWNER, 'VIEW', 'VALID', 'x' as TABLESPACE_NAME from DBA_VIEWS";
    const std::string mviews =
        "select MVIEW_NAME, OWNER, 'MATERIALIZED VIEW', 'VALID', 'x' as TABLESPACE_NAME from DBA_MVIEWS";
    const std::string synonyms = "select SYNONYM_NAME, OWNER, 'SYNONYM', 'VALID', 'x' as TABLESPACE_NAME from "
                                 "DBA_SYNONYMS where (SYNONYM_NAME not like '%/%')  and (OWNER <> 'PUBLIC' or "
                                 "SYNONYM_NAME <> 'CROSS')";
    const std::vector<std::string> columns = {"OBJECT_NAME", "OWNER", "OBJECT_TYPE", "STATUS", "TABLESPACE_NAME"};
    backend->OnRows(tables + noSysTables, columns,
                    {{S("EMP"), S("SCOTT"), S("TABLE"), S("VALID"), S("USERS")},
                     {S("AUD$"), S("SYS"), S("TABLE"), S("VALID"), S("system")},
                     {S("OBJ$X"), S("SYS"), S("TABLE"), S("VALID"), S("USERS")},
                     {S("NOSPACE"), S("SYSTEM"), S("TABLE"), S("VALID"), TVariant()}});
    // Statements without their own where clause get "where 0=0" so the filter can be appended as
    // an "and" clause.
    backend->OnRows(mviews + " where 0=0" + noSysViews, columns,
                    {{S("MV"), S("SCOTT"), S("MATERIALIZED VIEW"), S("VALID"), S("x")}});
    const auto list = ora.CreateTableList(conn, "", false, true);
    EXPECT_EQ(Sent(),
              (TStringList{test::kVersion, tables + noSysTables, views + " where 0=0" + noSysViews,
                           mviews + " where 0=0" + noSysViews, synonyms + " and OWNER not in ('SYS', 'SYSTEM')"}));
    ASSERT_EQ(list->Count(), 5);
    // Traced: SYS with tablespace "system" is a system row in any case, SYS with USERS is not, and
    // SYSTEM with a null tablespace is. Only the row from DBA_MVIEWS is a materialized view.
    const std::pair<bool, bool> systemAndMView[] = {
        {false, false}, {true, false}, {false, false}, {true, false}, {false, true}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list->GetTableInfo(i).IsSystem, systemAndMView[i].first) << list->Key(i);
        EXPECT_EQ(list->GetTableInfo(i).IsMaterializedView, systemAndMView[i].second) << list->Key(i);
        EXPECT_TRUE(list->GetTableInfo(i).IsValid);
    }
    // The $ in the name forces quotes around the table part.
    EXPECT_EQ(list->Key(1), "SYS.\"AUD$\"");

    backend->Calls.clear();
    // A named schema binds the owner as :pSchemaName instead of the SYS filters, and with the last
    // argument false, views and materialized views are not read.
    ora.CreateTableList(conn, "SCOTT", true, false);
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, tables + " and OWNER = :pSchemaName",
                                   synonyms + " and OWNER = :pSchemaName"}));
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("SCOTT")));
}

// ---- Columns ----

std::string ColumnQuery(int major, const std::string& first)
{
    // Builds the select list by version. From 12 it reads DEFAULT_ON_NULL and VIRTUAL_COLUMN.
    // Version 11 fakes only the on-null flag. Versions 9 and 10 fake both. Below 9, and for -1,
    // there is no CHAR_LENGTH, so the length comes from DATA_LENGTH and CHAR_USED is NULL. The odd
    // spacing must stay, because the scripted match is exact.
    std::string select = "select " + first;
    if (major >= 12)
        select += "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
                  "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, ATC.DEFAULT_ON_NULL,          "
                  "   ATC.VIRTUAL_COLUMN, ACC.COMMENTS from ";
    else if (major == 11)
        select += "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
                  "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL,       "
                  "ATC.VIRTUAL_COLUMN, ACC.COMMENTS from ";
    else if (major >= 9)
        select += "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
                  "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL, 'NO' "
                  "as VIRTUAL_COLUMN, ACC.COMMENTS from ";
    else
        select += "ATC.DATA_TYPE, ATC.DATA_LENGTH as LENGTH, NULL as CHAR_USED, ATC.DATA_LENGTH as DATA_LENGTH, "
                  "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL, 'NO' "
                  "as VIRTUAL_COLUMN, ACC.COMMENTS from ";
    return select;
}

// From 11, the table comes from DBA_TAB_COLS with hidden columns filtered out; before that, from
// DBA_TAB_COLUMNS. Note the different padding after ATC in the two branches.
std::string TableColumnQuery(int major)
{
    const std::string join = "_COL_COMMENTS ACC on ACC.OWNER = ATC.OWNER AND ACC.TABLE_NAME = ATC.TABLE_NAME AND "
                             "ACC.COLUMN_NAME = ATC.COLUMN_NAME where ATC.OWNER = :pSchemaName and ATC.TABLE_NAME = "
                             ":pTableName";
    if (major >= 11)
        return ColumnQuery(major, "ATC.COLUMN_NAME, ") + "DBA_TAB_COLS ATC    left join DBA" + join +
               " and ATC.HIDDEN_COLUMN = 'NO' order by ATC.COLUMN_ID";
    return ColumnQuery(major, "ATC.COLUMN_NAME, ") + "DBA_TAB_COLUMNS ATC left join DBA" + join +
           " order by ATC.COLUMN_ID";
}

// The field order matches the select list and the vector Col builds.
const std::vector<std::string> kColumnFields = {"COLUMN_NAME",  "DATA_TYPE",       "LENGTH",         "CHAR_USED",
                                                "DATA_LENGTH",  "DATA_PRECISION",  "DATA_SCALE",     "NULLABLE",
                                                "DATA_DEFAULT", "DEFAULT_ON_NULL", "VIRTUAL_COLUMN", "COMMENTS"};

// A column row: name, type, length, CHAR_USED, data length, precision, scale, nullable, default, on null, virtual.
std::vector<TVariant> Col(const char* name, const char* type, TVariant length, TVariant charUsed, TVariant precision,
                          TVariant scale, const char* nullable = "Y", TVariant def = TVariant(),
                          const char* onNull = "NO", const char* virt = "NO", TVariant comment = TVariant())
{
    // The same length fills both LENGTH and DATA_LENGTH.
    return {S(name), S(type),     length, charUsed,  length,  precision,
            scale,   S(nullable), def,    S(onNull), S(virt), comment};
}

TEST_F(OraScripted, ColumnQueryAndLengthSemanticsByVersion)
{
    struct Case {
        int major;
        bool semantics;
    } cases[] = {{8, false}, {9, true}, {10, true}, {11, true}, {12, true}, {-1, false}};
    for (const Case& c : cases) {
        OpenOra(c.major);
        backend->OnRows(TableColumnQuery(c.major), kColumnFields,
                        {Col("ENAME", "VARCHAR2", int64_t{20}, TVariant(), TVariant(), TVariant())});
        ora.CreateTableColumnDetailList(conn, "SCOTT.EMP");
        TStringList expected = {test::kVersion, TableColumnQuery(c.major)};
        if (c.semantics) expected.push_back(test::kSemantics);
        expected.push_back(test::PrimaryKeyQuery());
        EXPECT_EQ(Sent(), expected) << c.major;
        // The key query binds the schema and table split from "SCOTT.EMP".
        const TScriptCall& pk = backend->Calls.back();
        EXPECT_EQ(pk.ParamNames, (TStringList{"pSchemaName", "pTableName"}));
        EXPECT_EQ(*pk.Named("pSchemaName"), TVariant(S("SCOTT")));
        EXPECT_EQ(*pk.Named("pTableName"), TVariant(S("EMP")));
        conn.Disconnect();
    }
}

TEST_F(OraScripted, ColumnRowsGiveTypeTextsSizesDefaultsAndVirtualColumns)
{
    struct Expect {
        const char* type;
        int size;
        int scale;
        const char* def;
        bool isVirtual;
    };
    struct Case {
        int major;
        const char* semantics;
        std::vector<std::vector<TVariant>> rows;
        std::vector<Expect> expected;
    } cases[] = {
        {12,
         "BYTE",
         {Col("A", "VARCHAR2", int64_t{20}, S("C"), TVariant(), TVariant()),
          Col("B", "VARCHAR2", int64_t{20}, S("B"), TVariant(), TVariant()),
          Col("C", "NUMBER", int64_t{22}, TVariant(), int64_t{10}, int64_t{2}, "N"),
          Col("D", "NUMBER", int64_t{22}, TVariant(), TVariant(), TVariant(), "Y", S(" 0\n"), "YES"),
          Col("E", "FLOAT", int64_t{22}, TVariant(), int64_t{126}, TVariant()),
          Col("F", "DATE", int64_t{7}, TVariant(), TVariant(), TVariant()),
          Col("G", "NUMBER", int64_t{22}, TVariant(), TVariant(), TVariant(), "Y", S("C*2 "), "NO", "YES"),
          Col("H", "XMLTYPE", int64_t{0}, TVariant(), TVariant(), TVariant(), "Y", S("SYS_MAKEXML(X)"), "NO", "YES"),
          Col("I", "RAW", int64_t{16}, TVariant(), TVariant(), TVariant()),
          Col("J", "NCHAR", int64_t{3}, S("C"), TVariant(), TVariant()),
          Col("K", "CHAR", int64_t{1}, S("C"), TVariant(), TVariant())},
         {{"VARCHAR2(20 CHAR)", 20, -1, "", false},
          {"VARCHAR2(20)", 20, -1, "", false},
          {"NUMBER(10, 2)", 10, 2, "", false},
          {"NUMBER", 0, -1, "ON NULL 0", false},
          {"FLOAT", 126, -1, "", false},
          {"DATE", 0, -1, "", false},
          {"<Virtual column>", 0, -1, "C*2", true},
          {"XMLTYPE", 0, -1, "SYS_MAKEXML(X)", false},
          {"RAW(16)", 16, -1, "", false},
          {"NCHAR(3)", 3, -1, "", false},
          {"CHAR(1 CHAR)", 1, -1, "", false}}},
        {12,
         "char",
         {Col("A", "VARCHAR2", int64_t{20}, S("C"), TVariant(), TVariant()),
          Col("B", "VARCHAR2", int64_t{20}, S("B"), TVariant(), TVariant())},
         {{"VARCHAR2(20)", 20, -1, "", false}, {"VARCHAR2(20 BYTE)", 20, -1, "", false}}},
        // Below 9 the query gives no CHAR_USED, so no suffix is ever written.
        {8,
         nullptr,
         {Col("A", "VARCHAR2", int64_t{20}, TVariant(), TVariant(), TVariant())},
         {{"VARCHAR2(20)", 20, -1, "", false}}},
    };
    // Cases are changed in place to give the first row a comment, hence the non-const reference.
    for (Case& c : cases) {
        OpenOra(c.major);
        auto& comment = c.rows.front().back();
        comment = S("note");
        backend->OnRows(TableColumnQuery(c.major), kColumnFields, c.rows);
        if (c.semantics) backend->OnRows(test::kSemantics, {"VALUE"}, {{S(c.semantics)}});
        // The key columns come back as C then A and stay in that row order in PrimaryKeys.
        backend->OnRows(test::PrimaryKeyQuery(), {"COLUMN_NAME"}, {{S("C")}, {S("A")}});
        const auto list = ora.CreateTableColumnDetailList(conn, "scott.emp");
        ASSERT_EQ(list->Count(), static_cast<int>(c.expected.size())) << c.major;
        EXPECT_EQ(list->PrimaryKeys, "C,A");
        EXPECT_TRUE(list->WithComment);
        EXPECT_EQ(list->GetColumnInfo(0).DBComment, "note");
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const TColumnInfo& col = list->GetColumnInfo(static_cast<int>(i));
            const Expect& e = c.expected[i];
            EXPECT_EQ(col.DataType, e.type) << col.Name;
            EXPECT_EQ(col.nSize, e.size) << col.Name;
            EXPECT_EQ(col.Size, std::to_string(e.size)) << col.Name;
            EXPECT_EQ(col.nScale, e.scale) << col.Name;
            EXPECT_EQ(col.DefalutValue, e.def) << col.Name;
            EXPECT_EQ(col.IsVirtualColumn, e.isVirtual) << col.Name;
            EXPECT_EQ(col.VirtualColumnDef, e.isVirtual ? e.def : "") << col.Name;
        }
        if (c.expected.size() > 2) {
            // Column C has NULLABLE "N", so it is not null.
            EXPECT_TRUE(list->GetColumnInfo(2).IsNotNull);
        }
        EXPECT_FALSE(list->GetColumnInfo(0).IsNotNull);
        // The unquoted name was looked up in upper case.
        EXPECT_EQ(*backend->Calls.back().Named("pTableName"), TVariant(S("EMP")));
        conn.Disconnect();
    }
}

// When the column query finds nothing, the name is looked up as a private synonym, and the
// target's columns are read with a shorter query that has no CHAR_USED.
TEST_F(OraScripted, PrivateSynonymGivesTheColumnsOfItsTarget)
{
    OpenOra(12);
    const std::string synonym = "select TABLE_OWNER, TABLE_NAME from DBA_SYNONYMS where OWNER = :pSchemaName and "
                                "SYNONYM_NAME = :pTableName and DB_LINK is null";
    const std::string target = "select ATC.COLUMN_NAME, ATC.DATA_TYPE, ATC.DATA_LENGTH as LENGTH, ATC.DATA_PRECISION, "
                               "ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT from DBA_TAB_COLUMNS ATC where "
                               "ATC.OWNER = :pSchemaName and ATC.TABLE_NAME = :pTableName order by ATC.COLUMN_ID";
    // RowsOnce answers only the first call, so the later lookup of "Mixed" in this test finds no
    // synonym.
    RowsOnce(synonym, {"TABLE_OWNER", "TABLE_NAME"}, {{S("HR"), S("EMPLOYEES")}});
    backend->OnRows(target,
                    {"COLUMN_NAME", "DATA_TYPE", "LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DATA_DEFAULT"},
                    {{S("ID"), S("NUMBER"), int64_t{22}, int64_t{6}, int64_t{0}, S("N"), TVariant()},
                     {S("NAME"), S("VARCHAR2"), int64_t{40}, TVariant(), TVariant(), S("Y"), S("'x' ")}});
    // No current schema asked: the name is complete.
    const auto list = ora.CreateTableColumnDetailList(conn, "SCOTT.EMPS");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, TableColumnQuery(12), synonym, target, test::kSemantics,
                                   test::PrimaryKeyQuery()}));
    const std::vector<TScriptCall>& calls = backend->Calls;
    // The target query is third from last, followed by the semantics and key queries; it binds the
    // synonym's target, not the synonym.
    EXPECT_EQ(*calls[calls.size() - 3].Named("pSchemaName"), TVariant(S("HR")));
    EXPECT_EQ(*calls[calls.size() - 3].Named("pTableName"), TVariant(S("EMPLOYEES")));
    // The key is asked for the synonym's own name.
    EXPECT_EQ(*calls.back().Named("pTableName"), TVariant(S("EMPS")));
    ASSERT_EQ(list->Count(), 2);
    // A precision of 6 with scale 0 is written out in full as (6, 0), and the default loses its
    // trailing space.
    EXPECT_EQ(list->GetColumnInfo(0).DataType, "NUMBER(6, 0)");
    EXPECT_TRUE(list->GetColumnInfo(0).IsNotNull);
    EXPECT_EQ(list->GetColumnInfo(1).DataType, "VARCHAR2(40)");
    EXPECT_EQ(list->GetColumnInfo(1).DefalutValue, "'x'");

    // No synonym either: no columns, no semantics query, the key still asked; a quoted name keeps its case and the
    // missing schema is the current one.
    backend->Calls.clear();
    const auto none = ora.CreateTableColumnDetailList(conn, "\"Mixed\"");
    EXPECT_EQ(none->Count(), 0);
    // The current schema is asked twice, once to complete the name for the columns and again for
    // the key query.
    EXPECT_EQ(Sent(), (TStringList{test::kCurrentSchema, test::kVersion, TableColumnQuery(12), synonym,
                                   test::kCurrentSchema, test::PrimaryKeyQuery()}));
    EXPECT_EQ(*backend->Calls.back().Named("pTableName"), TVariant(S("Mixed")));
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("SCOTT")));
}

TEST_F(OraScripted, SchemaColumnDictionaryJoinsKeysAndGroupsColumnsByTable)
{
    OpenOra(11);
    // test::Lines joins these lines into the exact key statement, which is sent before the version
    // query.
    const std::string keys =
        test::Lines({"select", "  C.TABLE_NAME ", "  , CC.COLUMN_NAME ", "from", "  DBA_CONSTRAINTS C ",
                     "  , DBA_CONS_COLUMNS CC ", "where", "  CC.OWNER = C.OWNER ", "  and CC.TABLE_NAME=C.TABLE_NAME ",
                     "  and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME ", "  and C.OWNER = :pSchemaName ",
                     "  and C.CONSTRAINT_TYPE='P' ", "order by", "  C.TABLE_NAME", "  , CC.POSITION"});
    const std::string columns =
        ColumnQuery(11, "ATC.TABLE_NAME, ATC.COLUMN_NAME, ") +
        "DBA_TAB_COLS ATC    left join DBA_COL_COMMENTS ACC on ACC.OWNER = ATC.OWNER AND ACC.TABLE_NAME = "
        "ATC.TABLE_NAME AND ACC.COLUMN_NAME = ATC.COLUMN_NAME where ATC.OWNER = :pSchemaName and ATC.HIDDEN_COLUMN = "
        "'NO' order by ATC.TABLE_NAME, ATC.COLUMN_ID";
    // The keys are grouped per table in position order: DEPT gets A,B and "t 2" gets X.
    backend->OnRows(keys, {"TABLE_NAME", "COLUMN_NAME"},
                    {{S("DEPT"), S("A")}, {S("DEPT"), S("B")}, {S("t 2"), S("X")}});
    std::vector<std::string> fields = kColumnFields;
    fields.insert(fields.begin(), "TABLE_NAME");
    auto row = [](const char* table, const char* column) {
        std::vector<TVariant> r = Col(column, "DATE", int64_t{7}, TVariant(), TVariant(), TVariant());
        r.insert(r.begin(), S(table));
        return r;
    };
    // The columns are answered once, so the failing call at the end meets the scripted error
    // rather than these rows.
    RowsOnce(columns, fields, {row("DEPT", "A"), row("DEPT", "B"), row("EMP", "E"), row("t 2", "X")});
    const auto dictionary = ora.CreateSchemaColumnListDictionary(conn, "SCOTT", false, false);
    EXPECT_EQ(Sent(), (TStringList{keys, test::kVersion, columns, test::kSemantics}));
    EXPECT_EQ(*backend->Calls[0].Named("pSchemaName"), TVariant(S("SCOTT")));
    ASSERT_EQ(dictionary->size(), 3u);
    EXPECT_EQ(dictionary->at("SCOTT.DEPT")->PrimaryKeys, "A,B");
    EXPECT_EQ(dictionary->at("SCOTT.DEPT")->Count(), 2);
    EXPECT_EQ(dictionary->at("SCOTT.EMP")->PrimaryKeys, "");
    EXPECT_EQ(dictionary->at("SCOTT.\"t 2\"")->PrimaryKeys, "X");
    // WithComment is set even though every comment in these rows is null.
    EXPECT_TRUE(dictionary->at("SCOTT.EMP")->WithComment);

    // No fallback here: the server's error reaches the caller.
    backend->OnError(columns, "ORA-01031: insufficient privileges");
    EXPECT_THROW(ora.CreateSchemaColumnListDictionary(conn, "SCOTT", false, false), Exception);
}

// ---- Keys, indexes, constraints, triggers ----

TEST_F(OraScripted, IndexListPutsThePrimaryKeyFirstAndNamesDescendingColumnsByExpression)
{
    // Below 9, the index list is taken from the provider, which gets the name exactly as passed,
    // after the current schema and version are read.
    OpenOra(8);
    ora.CreateIndexList(conn, "EMP");
    EXPECT_EQ(Calls(), (TStringList{"CreateResultSet:" + test::kCurrentSchema, "CreateResultSet:" + test::kVersion,
                                    "CreateIndexList:EMP"}));
    conn.Disconnect();

    OpenOra(19);
    const std::string pk = "select INDEX_NAME from DBA_CONSTRAINTS where CONSTRAINT_TYPE = 'P' and OWNER = "
                           ":pSchemaName and TABLE_NAME = :pTableName";
    const std::string indexes =
        "select   IC.INDEX_NAME   , IC.COLUMN_NAME   , IE.COLUMN_EXPRESSION   , IC.DESCEND   , I.UNIQUENESS   , "
        "C.CONSTRAINT_NAME from   DBA_INDEXES I   inner join DBA_IND_COLUMNS IC     on IC.INDEX_OWNER = I.OWNER     "
        "and IC.INDEX_NAME = I.INDEX_NAME   left join DBA_CONSTRAINTS C     on C.OWNER = I.OWNER     and C.INDEX_NAME "
        "= I.INDEX_NAME     and C.CONSTRAINT_TYPE = 'U'   left join DBA_IND_EXPRESSIONS IE     on IE.INDEX_OWNER = "
        "IC.INDEX_OWNER     and IE.INDEX_NAME = IC.INDEX_NAME     and IE.COLUMN_POSITION = IC.COLUMN_POSITION where  "
        " I.TABLE_OWNER = :pSchemaName   and I.TABLE_NAME = :pTableName order by   I.INDEX_NAME   , "
        "IC.COLUMN_POSITION ";
    RowsOnce(pk, {"INDEX_NAME"}, {{S("PK_EMP")}});
    // Traced: the descending SYS_NC column is named by its expression with the quotes removed,
    // giving "SAL desc", while the ascending UPPER(...) column keeps its SYS_NC name. PK_EMP is
    // moved first, and UQ_E, tied to a unique constraint, is flagged as one.
    RowsOnce(indexes, {"INDEX_NAME", "COLUMN_NAME", "COLUMN_EXPRESSION", "DESCEND", "UNIQUENESS", "CONSTRAINT_NAME"},
             {{S("IX_A"), S("DEPTNO"), TVariant(), S("ASC"), S("NONUNIQUE"), TVariant()},
              {S("IX_A"), S("SYS_NC00009$"), S("\"SAL\""), S("desc"), S("NONUNIQUE"), TVariant()},
              {S("IX_B"), S("SYS_NC00010$"), S("UPPER(\"ENAME\")"), S("ASC"), S("NONUNIQUE"), TVariant()},
              {S("PK_EMP"), S("EMPNO"), TVariant(), S("ASC"), S("UNIQUE"), TVariant()},
              {S("UQ_E"), S("ENAME"), TVariant(), S("ASC"), S("UNIQUE"), S("UQ_E")}});
    const auto list = ora.CreateIndexList(conn, "SCOTT.EMP");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, pk, indexes}));
    EXPECT_EQ(backend->Calls.back().ParamNames, (TStringList{"pSchemaName", "pTableName"}));
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->GetIndexInfo(0).IndexName, "PK_EMP");
    EXPECT_TRUE(list->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(list->GetIndexInfo(1).IndexName, "IX_A");
    EXPECT_EQ(list->GetIndexInfo(1).ColumnNameAndPropertyList(), "DEPTNO,SAL desc");
    EXPECT_EQ(list->GetIndexInfo(2).ColumnNameList(), "SYS_NC00010$");
    EXPECT_TRUE(list->GetIndexInfo(3).IsUnique);
    EXPECT_TRUE(list->GetIndexInfo(3).IsUniqueConstraint);
    EXPECT_TRUE(list->GetIndexInfo(0).IsUnique);
    EXPECT_FALSE(list->GetIndexInfo(0).IsUniqueConstraint);

    // A failing index query leaves the list as read so far (here empty); its own failure is probed as any is.
    backend->Calls.clear();
    backend->OnError(indexes, "ORA-00942: table or view does not exist");
    EXPECT_EQ(ora.CreateIndexList(conn, "SCOTT.EMP")->Count(), 0);
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, pk, indexes, test::Probe(indexes)}));
    // The primary-key index query is not guarded.
    backend->OnError(pk, "ORA-00942: table or view does not exist");
    EXPECT_THROW(ora.CreateIndexList(conn, "SCOTT.EMP"), Exception);
}

// The extra conditions are spliced between the fixed where clause and the order by.
std::string FkQuery(const std::string& conditions)
{
    return test::Lines({"select",
                        "  FK.OWNER",
                        "  , FK.CONSTRAINT_NAME",
                        "  , FK.OWNER        as FK_SCHEMA_NAME",
                        "  , FK.TABLE_NAME   as FK_TABLE_NAME",
                        "  , FKC.COLUMN_NAME as FK_COLUMN_NAME",
                        "  , PK.OWNER        as PK_SCHEMA_NAME",
                        "  , PK.TABLE_NAME   as PK_TABLE_NAME",
                        "  , PKC.COLUMN_NAME as PK_COLUMN_NAME",
                        "  , FK.DELETE_RULE  as DELETE_RULE",
                        "  , FKC.POSITION    as POSITION",
                        "from",
                        "  DBA_CONSTRAINTS FK ",
                        "  left join DBA_CONSTRAINTS PK ",
                        "    on PK.OWNER = FK.R_OWNER ",
                        "    and PK.CONSTRAINT_NAME = FK.R_CONSTRAINT_NAME ",
                        "  left join DBA_CONS_COLUMNS FKC ",
                        "    on FKC.OWNER = FK.OWNER ",
                        "    and FKC.CONSTRAINT_NAME = FK.CONSTRAINT_NAME ",
                        "  left join DBA_CONS_COLUMNS PKC ",
                        "    on PKC.OWNER = FK.R_OWNER ",
                        "    and PKC.CONSTRAINT_NAME = FK.R_CONSTRAINT_NAME ",
                        "    and PKC.POSITION = FKC.POSITION ",
                        "where",
                        "  FK.CONSTRAINT_TYPE = 'R'"}) +
           conditions + test::Lines({"order by", "  FK.OWNER, FK.CONSTRAINT_NAME, FKC.POSITION"});
}

TEST_F(OraScripted, ForeignKeysJoinTheirColumnsAndNeverMixTwoKeys)
{
    OpenOra(12);
    // FK_AB's two rows merge into one entry, while FK_X starts at position 2 and still gets an
    // entry of its own. NO ACTION becomes an empty DeleteRule, SET NULL is kept, and UpdateRule is
    // always empty.
    backend->OnRows(
        FkQuery(""),
        {"OWNER", "CONSTRAINT_NAME", "FK_SCHEMA_NAME", "FK_TABLE_NAME", "FK_COLUMN_NAME", "PK_SCHEMA_NAME",
         "PK_TABLE_NAME", "PK_COLUMN_NAME", "DELETE_RULE", "POSITION"},
        {{S("SCOTT"), S("FK_AB"), S("SCOTT"), S("C"), S("A"), S("SCOTT"), S("P"), S("PA"), S("CASCADE"), int64_t{1}},
         {S("SCOTT"), S("FK_AB"), S("SCOTT"), S("C"), S("B"), S("SCOTT"), S("P"), S("PB"), S("CASCADE"), int64_t{2}},
         // A key whose first column row is not visible: it starts its own entry.
         {S("SCOTT"), S("FK_X"), S("SCOTT"), S("D"), S("Y"), S("SCOTT"), S("Q"), S("QY"), S("NO ACTION"), int64_t{2}},
         {S("HR"), S("FK_N"), S("HR"), S("E"), S("Z"), S("SCOTT"), S("P"), S("PZ"), S("SET NULL"), int64_t{1}}});
    const auto list = ora.CreateFkList(conn, "", "");
    // Empty names add no conditions, and only the one statement is sent.
    EXPECT_EQ(Sent(), TStringList{FkQuery("")});
    ASSERT_EQ(list->Count(), 3);
    const TFKInfo& ab = list->GetFkInfo(0);
    EXPECT_EQ(ab.FkName, "FK_AB");
    EXPECT_EQ(ab.PkColumns, "PA,PB");
    EXPECT_EQ(ab.FkColumns, "A,B");
    EXPECT_EQ(ab.DeleteRule, "CASCADE");
    EXPECT_EQ(ab.UpdateRule, "");
    EXPECT_EQ(list->GetFkInfo(1).FkName, "FK_X");
    EXPECT_EQ(list->GetFkInfo(1).FkColumns, "Y");
    EXPECT_EQ(list->GetFkInfo(1).DeleteRule, "");
    EXPECT_EQ(list->GetFkInfo(2).DeleteRule, "SET NULL");

    // Names go in as literals, also a quote within them; a failure gives the provider's list.
    backend->Calls.clear();
    // Names go in as literals; the quoted part keeps its case, and its quote is doubled to 'O''X'.
    const std::string named = FkQuery(" and PK.OWNER = 'SCOTT' and PK.TABLE_NAME = 'DEPT' "
                                      " and FK.OWNER = 'SCOTT' and FK.TABLE_NAME = 'O''X' ");
    backend->OnError(named, "ORA-00942: table or view does not exist");
    ora.CreateFkList(conn, "SCOTT.DEPT", "SCOTT.\"O'X\"");
    // After the failed query and its probe, the provider's list is asked for with both names as
    // given.
    EXPECT_EQ(Calls(), (TStringList{"CreateResultSet:" + named, "Execute:" + test::Probe(named),
                                    "CreateFkList:SCOTT.DEPT/SCOTT.\"O'X\""}));
}

TEST_F(OraScripted, ConstraintsInKeyUniqueCheckOrder)
{
    OpenOra(12);
    // The decode orders primary keys first, then unique constraints, then checks, by name and
    // column position within each group.
    const std::string sql =
        "select  C.OWNER   , C.TABLE_NAME   , C.CONSTRAINT_NAME   , C.CONSTRAINT_TYPE   , CC.POSITION   , "
        "CC.COLUMN_NAME   , C.SEARCH_CONDITION as DEFINITION from    DBA_CONSTRAINTS C    , DBA_CONS_COLUMNS CC where "
        "  CC.OWNER = C.OWNER   and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME   and CC.TABLE_NAME = C.TABLE_NAME   and "
        "C.CONSTRAINT_TYPE in ('P', 'U', 'C')   and C.OWNER = :pSchemaName   and C.TABLE_NAME = :pTableName order by  "
        " decode(C.CONSTRAINT_TYPE, 'P', 1, 'U', 2, 'C', 3, C.CONSTRAINT_TYPE), C.CONSTRAINT_NAME, CC.POSITION ";
    // CK_T's two column rows collapse into one entry holding its condition once, and the NOT NULL
    // check is kept as an ordinary CHECK.
    RowsOnce(sql,
             {"OWNER", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "POSITION", "COLUMN_NAME", "DEFINITION"},
             {{S("SCOTT"), S("T"), S("PK_T"), S("P"), int64_t{1}, S("A"), TVariant()},
              {S("SCOTT"), S("T"), S("PK_T"), S("P"), int64_t{2}, S("B"), TVariant()},
              {S("SCOTT"), S("T"), S("UQ_T"), S("U"), int64_t{2}, S("C"), TVariant()},
              {S("SCOTT"), S("T"), S("CK_T"), S("C"), TVariant(), S("A"), S("A < B")},
              {S("SCOTT"), S("T"), S("CK_T"), S("C"), TVariant(), S("B"), S("A < B")},
              {S("SCOTT"), S("T"), S("SYS_C001"), S("C"), TVariant(), S("A"), S("\"A\" IS NOT NULL")}});
    const auto list = ora.CreateConstraintList(conn, "SCOTT.T");
    EXPECT_EQ(Sent(), TStringList{sql});
    EXPECT_EQ(*backend->Calls.back().Named("pTableName"), TVariant(S("T")));
    ASSERT_EQ(list->Count(), 4);
    const std::pair<const char*, const char*> expected[] = {{"PRIMARY KEY", "A,B"},
                                                            {"UNIQUE", "C"},
                                                            {"CHECK", "A < B"},
                                                            {"CHECK", "\"A\" IS NOT NULL"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list->GetConstraintInfo(i).ConstraintType, expected[i].first);
        EXPECT_EQ(list->GetConstraintInfo(i).ConstraintContents, expected[i].second);
        EXPECT_EQ(list->GetConstraintInfo(i).ConstraintSchemaName, "SCOTT");
    }

    backend->Calls.clear();
    backend->OnError(sql, "ORA-00942: table or view does not exist");
    // The failure is probed, and the list falls back to the provider with the name as passed.
    ora.CreateConstraintList(conn, "T");
    EXPECT_EQ(Calls(),
              (TStringList{"CreateResultSet:" + sql, "Execute:" + test::Probe(sql), "CreateConstraintList:T"}));
    // Without a schema part the owner is empty: nothing is completed.
    EXPECT_EQ(*backend->Calls[0].Named("pSchemaName"), TVariant(S("")));
}

TEST_F(OraScripted, TriggerTimingEventsAndState)
{
    OpenOra(12);
    const std::string sql = "select   OWNER   , TRIGGER_NAME   , TRIGGER_TYPE   , TRIGGERING_EVENT   , TABLE_OWNER   "
                            ", TABLE_NAME   , BASE_OBJECT_TYPE   , COLUMN_NAME   , WHEN_CLAUSE   , STATUS from "
                            "DBA_TRIGGERS where   TABLE_OWNER = :pSchemaName and TABLE_NAME = :pTableName order by   "
                            "TABLE_OWNER, TABLE_NAME, OWNER, TRIGGER_NAME ";
    // Matching ignores case: EVENT counts as STATEMENT, "after event" maps to after statement, and
    // any other type, such as CALL, is unknown.
    const std::pair<const char*, TTriggerTiming> timings[] = {{"BEFORE STATEMENT", ttBeforeStatement},
                                                              {"BEFORE EVENT", ttBeforeStatement},
                                                              {"AFTER STATEMENT", ttAfterStatement},
                                                              {"after event", ttAfterStatement},
                                                              {"BEFORE EACH ROW", ttBeforeRow},
                                                              {"AFTER EACH ROW", ttAfterRow},
                                                              {"INSTEAD OF", ttInsteadOf},
                                                              {"COMPOUND", ttCompound},
                                                              {"CALL", ttUnknown}};
    std::vector<std::vector<TVariant>> rows;
    for (const auto& [type, timing] : timings)
        rows.push_back({S("SCOTT"), S(std::string("TR ") + type), S(type), S("INSERT OR UPDATE"), S("SCOTT"), S("T"),
                        S("TABLE"), TVariant(), S("new.A > 0"), S("DISABLED")});
    RowsOnce(sql,
             {"OWNER", "TRIGGER_NAME", "TRIGGER_TYPE", "TRIGGERING_EVENT", "TABLE_OWNER", "TABLE_NAME",
              "BASE_OBJECT_TYPE", "COLUMN_NAME", "WHEN_CLAUSE", "STATUS"},
             rows);
    const auto list = ora.CreateTriggerList(conn, "SCOTT.T");
    EXPECT_EQ(Sent(), TStringList{sql});
    ASSERT_EQ(list->Count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(list->GetTriggerInfo(i).Timing, timings[i].second) << timings[i].first;
    const TTriggerInfo& t = list->GetTriggerInfo(0);
    // The combined event text sets one flag per named event.
    EXPECT_TRUE(t.UseInsert);
    EXPECT_TRUE(t.UseUpdate);
    EXPECT_FALSE(t.UseDelete);
    EXPECT_FALSE(t.Enabled);
    // EnabledSupport is true even when the trigger itself is disabled.
    EXPECT_TRUE(t.EnabledSupport);
    EXPECT_EQ(t.WhenExpression, "new.A > 0");
    // The trigger name is quoted because it holds spaces.
    EXPECT_EQ(list->Key(0), "SCOTT.\"TR BEFORE STATEMENT\"");

    // An unreadable view gives an empty list, asking the provider nothing.
    backend->Calls.clear();
    backend->OnError(sql, "ORA-00942: table or view does not exist");
    EXPECT_EQ(ora.CreateTriggerList(conn, "SCOTT.T")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{"CreateResultSet:" + sql, "Execute:" + test::Probe(sql)}));
}

TEST_F(OraScripted, PrimaryKeyOfATableWithoutSchemaUsesTheCurrentOne)
{
    OpenOra(12);
    RowsOnce(test::PrimaryKeyQuery(), {"COLUMN_NAME"}, {{S("ID")}, {S("SEQ")}});
    EXPECT_EQ(ora.GetTablePrimaryKey(conn, "ORDERS"), "ID,SEQ");
    EXPECT_EQ(Sent(), (TStringList{test::kCurrentSchema, test::PrimaryKeyQuery()}));
    // The current schema fills the missing owner; a failing key query is then not guarded and
    // throws.
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("SCOTT")));
    backend->OnError(test::PrimaryKeyQuery(), "ORA-00942: table or view does not exist");
    EXPECT_THROW(ora.GetTablePrimaryKey(conn, "S.ORDERS"), Exception);
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

using test::OraScripted;
using test::S;

// The column statement is third, after the keys and version queries; from version 9, one more
// statement, the semantics query, follows.
TEST_F(OraScripted, SchemaColumnQueryByVersion)
{
    for (int major : {8, 9, 10, 12, -1}) {
        OpenOra(major);
        ora.CreateSchemaColumnListDictionary(conn, "SCOTT", true, true);
        const std::string from =
            major >= 11 ? "DBA_TAB_COLS ATC    left join DBA_COL_COMMENTS ACC on ACC.OWNER = ATC.OWNER AND "
                          "ACC.TABLE_NAME = ATC.TABLE_NAME AND ACC.COLUMN_NAME = ATC.COLUMN_NAME where ATC.OWNER = "
                          ":pSchemaName and ATC.HIDDEN_COLUMN = 'NO' order by ATC.TABLE_NAME, ATC.COLUMN_ID"
                        : "DBA_TAB_COLUMNS ATC left join DBA_COL_COMMENTS ACC on ACC.OWNER = ATC.OWNER AND "
                          "ACC.TABLE_NAME = ATC.TABLE_NAME AND ACC.COLUMN_NAME = ATC.COLUMN_NAME where ATC.OWNER = "
                          ":pSchemaName order by ATC.TABLE_NAME, ATC.COLUMN_ID";
        const TStringList sent = Sent();
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(sent[2], ColumnQuery(major, "ATC.TABLE_NAME, ATC.COLUMN_NAME, ") + from) << major;
        EXPECT_EQ(sent.size(), major >= 9 ? 4u : 3u) << major;
    }
}

TEST_F(OraScripted, UnreadableSemanticsCountAsByte)
{
    // The setup callback scripts the failure before opening. An unreadable semantics counts as
    // BYTE, so "C" gets " CHAR" and "B" stays plain.
    OpenOra(12, [](test::TScriptedBackend& b) { b.OnError(test::kSemantics, "ORA-00942"); });
    backend->OnRows(TableColumnQuery(12), kColumnFields,
                    {Col("A", "VARCHAR2", int64_t{20}, S("C"), TVariant(), TVariant()),
                     Col("B", "VARCHAR2", int64_t{20}, S("B"), TVariant(), TVariant())});
    const auto list = ora.CreateTableColumnDetailList(conn, "SCOTT.T");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetColumnInfo(0).DataType, "VARCHAR2(20 CHAR)");
    EXPECT_EQ(list->GetColumnInfo(1).DataType, "VARCHAR2(20)");
}

// Lists without a guard of their own raise what the server raises.
TEST_F(OraScripted, UnguardedListsRaise)
{
    // Each statement is scripted to fail, and the paired call must pass the exception on.
    const std::vector<std::pair<std::string, std::function<void(TKdExConnection&, TDBVendorOp_Oracle&)>>> cases = {
        {"select USERNAME as SCHEMA_NAME from DBA_USERS union select 'PUBLIC' from dual order by SCHEMA_NAME",
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreateSchemaList(c); }},
        {"select SYNONYM_NAME, OWNER, 'SYNONYM', 'VALID', 'x' as TABLESPACE_NAME from DBA_SYNONYMS where "
         "(SYNONYM_NAME not like '%/%')  and (OWNER <> 'PUBLIC' or SYNONYM_NAME <> 'CROSS') and OWNER = :pSchemaName",
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreateTableList(c, "SCOTT", true, true); }},
        {TableColumnQuery(12),
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreateTableColumnDetailList(c, "S.T"); }},
        {"select SYNONYM_NAME, TABLE_OWNER, TABLE_NAME from DBA_SYNONYMS where OWNER = 'PUBLIC' and DB_LINK is null",
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreatePublicSynonymList(c); }},
        {"select OWNER, TABLE_NAME, COMMENTS from DBA_TAB_COMMENTS where COMMENTS is not NULL and OWNER <> 'SYS' ",
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreateTableCommentList(c, ""); }},
        {"select COLUMN_NAME, COMMENTS from DBA_COL_COMMENTS where COMMENTS is not null and OWNER = :pSchemaName and "
         "TABLE_NAME = :pTableName ",
         [](TKdExConnection& c, TDBVendorOp_Oracle& o) { o.CreateTableColumnComment(c, "S.T"); }},
    };
    for (const auto& [sql, action] : cases) {
        // C++17 lambdas cannot capture a structured binding, so sql is copied in as query through
        // an init-capture.
        OpenOra(12, [&, query = sql](test::TScriptedBackend& b) {
            b.OnError(query, "ORA-00942: table or view does not exist");
        });
        EXPECT_THROW(action(conn, ora), Exception) << sql;
    }
}

} // namespace
} // namespace kdn2
