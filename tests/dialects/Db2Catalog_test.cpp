// The Db2 dialect over the scripted provider: every catalogue statement it sends, in order, the rows it makes of the
// answers, its fallbacks to the provider's metadata, and its text steps (key columns, trigger texts, literals).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2.h"

namespace kdn2::test {
namespace {

// Wraps an integer as a 64-bit variant for the numeric cells of scripted rows, such as LENGTH,
// SCALE, KEY_SEQ, counts and rule codes.
TVariant N(int64_t n) { return TVariant(n); }
// The scripted backend records each statement the dialect opens as a result set as
// "CreateResultSet:" plus its exact text. Provider fallbacks are recorded by bare method name
// instead, so Calls() tells a catalogue query from a fallback.
std::string Q(const std::string& sql) { return "CreateResultSet:" + sql; }

// The dialect sends this statement whenever a name has no schema part. A test that gives a bare
// name therefore expects it in Calls() before the query it feeds.
const std::string kDb2CurrentSchema = "select current schema from sysibm.sysdummy1";

// Schema and table are pasted into the text unchanged, so callers pass the parts as the dialect
// must send them: folded to upper case for bare names, case kept for quoted ones. The scripted
// answer is keyed by this exact text.
std::string ColumnsSql(const std::string& schema, const std::string& table)
{
    return "select c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as DEFAULT_VALUE, c.REMARKS as "
           "COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = '" +
           schema + "' and c.TABNAME = '" + table + "' order by c.COLNO";
}

// Only the index whose UNIQUERULE is 'P' is asked for. Its COLNAMES string, such as "+ID-CREATED",
// is what becomes the PrimaryKeys text.
std::string KeySql(const std::string& schema, const std::string& table)
{
    return "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='" + schema + "' and TABNAME='" +
           table + "' and UNIQUERULE='P'";
}

// One line per column: name|type|size|nSize|nScale|not null|default|comment.
TStringList ColumnLines(const TColumnList& list)
{
    TStringList lines;
    for (int i = 0; i < list.Count(); ++i) {
        const TColumnInfo& c = list.GetColumnInfo(i);
        // The bool prints as true or false and an empty default or comment leaves an empty field.
        // A not-null INTEGER column with a comment prints as "ID|INTEGER|4|4|-1|true||番号".
        lines.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", c.Name, c.DataType, c.Size, c.nSize, c.nScale,
                                    c.IsNotNull, c.DefalutValue, c.DBComment));
    }
    return lines;
}

// Each test gets a fresh connection with the Db2 dialect bound to it, so no rule or recorded call
// carries over between tests.
class Db2Catalog : public DialectFixture {
protected:
    Db2Catalog()
    {
        // The User ID named here is the schema GetCurrentSchema falls back to when the
        // current-schema query fails.
        Open("Provider=IBMDADB2.1;User ID=DB2INST1");
        // The connection keeps the address of the db2 member. That member is already constructed
        // when this body runs, and it lives as long as the fixture.
        conn.SetVendorOp(&db2);
    }
    // Rows answered the given number of times, so a later rule for the same text can answer after them.
    void Once(const std::string& sql, std::vector<std::string> columns, std::vector<std::vector<TVariant>> rows,
              int times = 1)
    {
        // The columns and rows are moved into the rule, so a caller's vectors are consumed. Rules
        // added later for the same text answer only after this one has been used up.
        TScriptAnswer& answer = backend->On(sql, times);
        answer.Columns = std::move(columns);
        answer.Rows = std::move(rows);
    }
    // The single unnamed column is called "1", as the statement selects an expression. The default
    // count of -1 is passed on to On(). The column-detail test relies on this rule answering the
    // current-schema query twice.
    void CurrentSchemaIs(const char* schema, int times = -1) { Once(kDb2CurrentSchema, {"1"}, {{S(schema)}}, times); }
    // Each stage of a test clears the record first, so its expected list holds only the statements
    // that stage sent.
    void ClearCalls() { backend->Calls.clear(); }
    TDBVendorOp_DB2 db2;
};

// ---- Schemas, current schema, features ----

TEST_F(Db2Catalog, CurrentSchemaIsTrimmedAndFallsBackToTheUserOfTheConnectionString)
{
    // Db2 pads the schema name with blanks, and the expected "HR" shows the dialect trims them.
    // The rule answers only once, so the next call meets the error rule below.
    CurrentSchemaIs("HR      ", 1);
    EXPECT_EQ(db2.GetCurrentSchema(conn), "HR");
    // With the query failing, the dialect answers with the connection string's User ID. It does
    // not ask the provider, as the two-entry call list shows.
    backend->OnError(kDb2CurrentSchema, "SQL0204N");
    EXPECT_EQ(db2.GetCurrentSchema(conn), "DB2INST1");
    EXPECT_EQ(Calls(), (TStringList{Q(kDb2CurrentSchema), Q(kDb2CurrentSchema)}));
}

TEST_F(Db2Catalog, SetCurrentSchemaKeepsTheCaseAndDoublesQuotes)
{
    // Both calls go through Execute rather than a result set. The name is double-quoted as given,
    // so "Sales" keeps its case.
    db2.SetCurrentSchema(conn, "Sales");
    // An embedded double quote is doubled inside the quotes: a"b is sent as "a""b".
    db2.SetCurrentSchema(conn, "a\"b");
    EXPECT_EQ(Calls(), (TStringList{"Execute:set current schema \"Sales\"", "Execute:set current schema \"a\"\"b\""}));
}

TEST_F(Db2Catalog, FeatureAnswers)
{
    // Only the feature ids listed here are checked, each paired with the answer IsSupport must
    // give.
    const std::pair<TDBOpFunctionId, bool> cases[] = {
        {dbfSchema, true},
        {dbfChangeSchema, true},
        {dbfExplain, true},
        {dbfTrigger, true},
        {dbfSetComment, true},
        {dbfShowControlPanel, false},
        {dbfExplainTableInfo, false},
        {dbfConstraintList, true},
        {dbfToRowLimitQuery, false},
        {dbfValueToExpression, true},
        {dbfSchemaColumnListDictionary, false},
    };
    // Streaming the id names the failing case in the test output.
    for (const auto& [id, answer] : cases) EXPECT_EQ(db2.IsSupport(conn, id), answer) << id;
    // Feature answers are fixed in the dialect: asking them sends nothing to the server.
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Db2Catalog, SchemaListFromSchemataThenFromTablesAndRoutinesThenFromTheProvider)
{
    const std::string schemata = "select SCHEMANAME from SYSCAT.SCHEMATA order by SCHEMANAME";
    const std::string others = "select distinct TABSCHEMA from SYSCAT.TABLES union select distinct PROCSCHEMA from "
                               "SYSCAT.PROCEDURES union select current schema from sysibm.sysdummy1 order by "
                               "TABSCHEMA ";
    // Padding is trimmed from each SCHEMANAME. A non-empty first answer ends the search, so only
    // one statement is sent.
    Once(schemata, {"SCHEMANAME"}, {{S("HR      ")}, {S("SYSIBM  ")}});
    EXPECT_EQ(db2.CreateSchemaList(conn), (TStringList{"HR", "SYSIBM"}));
    EXPECT_EQ(Calls(), TStringList{Q(schemata)});

    ClearCalls();
    // An empty SYSCAT.SCHEMATA answer is what makes the dialect try the union of table schemas,
    // procedure schemas and the current schema. This rule stays in force for the later stages.
    backend->OnRows(schemata, {"SCHEMANAME"}, {});
    Once(others, {"TABSCHEMA"}, {{S("APP ")}, {S("DB2INST1")}});
    EXPECT_EQ(db2.CreateSchemaList(conn), (TStringList{"APP", "DB2INST1"}));
    EXPECT_EQ(Calls(), (TStringList{Q(schemata), Q(others)}));

    ClearCalls();
    // The one-time rule for the union is used up, so this error answers the next attempt. Only
    // then does the dialect call the provider's CreateSchemaList.
    backend->OnError(others, "SQL0551N");
    // This is the list the scripted provider hands back on that fallback.
    backend->Schemas = {"FROM_PROVIDER"};
    EXPECT_EQ(db2.CreateSchemaList(conn), TStringList{"FROM_PROVIDER"});
    EXPECT_EQ(Calls(), (TStringList{Q(schemata), Q(others), "CreateSchemaList"}));
}

// ---- Tables ----

TEST_F(Db2Catalog, TableListQueriesByViewsAndSchema)
{
    struct Case {
        const char* schema;
        bool views;
        std::string sql;
    };
    // Both names come back through rtrim, so the rows carry no padding.
    const std::string select = "select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES";
    const Case cases[] = {
        {"HR", true, select + " where TYPE in ('T', 'A', 'V', 'S', 'G') and TABSCHEMA = 'HR'"},
        {"", true, select + " where TYPE in ('T', 'A', 'V', 'S', 'G')"},
        {"HR", false, select + " where TYPE in ('T', 'A', 'G') and TABSCHEMA = 'HR'"},
        {"", false, select + " where TYPE in ('T', 'A', 'G')"},
        // A value holding a quote stays one literal.
        {"O'K", false, select + " where TYPE in ('T', 'A', 'G') and TABSCHEMA = 'O''K'"},
    };
    for (const Case& c : cases) {
        ClearCalls();
        // The unnamed rtrim expressions come back as columns "1" and "2". An empty answer gives an
        // empty list.
        backend->OnRows(c.sql, {"1", "2", "TYPE"}, {});
        EXPECT_EQ(db2.CreateTableList(conn, c.schema, false, c.views)->Count(), 0);
        EXPECT_EQ(Calls(), TStringList{Q(c.sql)});
    }
}

TEST_F(Db2Catalog, TableListFlagsByTypeAndSystemSchema)
{
    backend->OnRows("select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', 'A', 'V', "
                    "'S', 'G')",
                    {"1", "2", "TYPE"},
                    {{S("EMP"), S("HR"), S("T")},
                     {S("EMP_V"), S("HR"), S("V")},
                     {S("EMP_MQT"), S("HR"), S("S")},
                     {S("EMP_A"), S("HR"), S("A")},
                     {S("TMP"), S("HR"), S("G")},
                     {S("Mixed Case"), S("Hr"), S("T")},
                     {S("SYSTABLES"), S("SYSIBM"), S("T")}});
    // The key, schema, name and the view, materialized, synonym, system and valid flags of each
    // row are gathered into one line for comparison.
    const auto list = db2.CreateTableList(conn, "", true, true);
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TTableInfo& t = list->GetTableInfo(i);
        got.push_back(fmt::format("{}|{}|{}|{}{}{}{}{}", list->Key(i), t.SchemaName, t.TableName, t.IsView ? "V" : "",
                                  t.IsMaterializedView ? "M" : "", t.IsSynonym ? "A" : "", t.IsSystem ? "S" : "",
                                  t.IsValid ? "+" : ""));
    }
    // Type S sets the materialized flag, V the view flag and A the synonym flag, while T and G set
    // none. The SYSIBM schema sets the system flag, and every row is valid. A mixed-case part is
    // double-quoted in the key, as in "Hr"."Mixed Case".
    EXPECT_EQ(got, (TStringList{"HR.EMP|HR|EMP|+", "HR.EMP_V|HR|EMP_V|V+", "HR.EMP_MQT|HR|EMP_MQT|M+",
                                "HR.EMP_A|HR|EMP_A|A+", "HR.TMP|HR|TMP|+", "\"Hr\".\"Mixed Case\"|Hr|Mixed Case|+",
                                "SYSIBM.SYSTABLES|SYSIBM|SYSTABLES|S+"}));
}

TEST_F(Db2Catalog, TableListFallsBackToTheProvider)
{
    const std::string sql = "select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', "
                            "'A', 'G') and TABSCHEMA = 'HR'";
    // When the catalogue query fails, the dialect passes the schema to the provider's
    // CreateTableList, recorded as "CreateTableList:HR".
    backend->OnError(sql, "SQL0551N");
    EXPECT_EQ(db2.CreateTableList(conn, "HR", false, false)->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(sql), "CreateTableList:HR"}));
}

// ---- Columns and primary keys ----

TEST_F(Db2Catalog, ColumnRuleTable)
{
    const std::vector<std::string> fields = {"COLNAME", "TYPENAME",      "LENGTH",  "SCALE",
                                             "NULLS",   "DEFAULT_VALUE", "COMMENTS"};
    // Rows chosen to walk the type rules; the expected lines below trace each one. DECIMAL with
    // length 10 and scale 2 becomes "DECIMAL(10, 2)" with nScale 2. Character and LOB types get
    // their length in parentheses. DECFLOAT lengths 8 and 16 show as precisions 16 and 34.
    // TIMESTAMP and lower-case "decimal" stay bare, and each of these lines has an nScale of -1.
    backend->OnRows(ColumnsSql("HR", "ORDERS"), fields,
                    {{S("ID"), S("INTEGER"), N(4), N(0), S("N"), TVariant(), S("番号")},
                     {S("PRICE"), S("DECIMAL"), N(10), N(2), S("Y"), S("0"), TVariant()},
                     {S("NAME"), S("VARCHAR"), N(40), N(0), S("Y"), S("'x'"), TVariant()},
                     {S("CODE"), S("CHARACTER"), N(3), N(0), S("Y"), TVariant(), TVariant()},
                     {S("KANA"), S("VARGRAPHIC"), N(20), N(0), S("Y"), TVariant(), TVariant()},
                     {S("DOC"), S("CLOB"), N(1048576), N(0), S("Y"), TVariant(), TVariant()},
                     {S("D16"), S("DECFLOAT"), N(8), N(0), S("Y"), TVariant(), TVariant()},
                     {S("D34"), S("DECFLOAT"), N(16), N(0), S("Y"), TVariant(), TVariant()},
                     {S("AT"), S("TIMESTAMP"), N(10), N(6), S("Y"), S("CURRENT TIMESTAMP"), TVariant()},
                     {S("low"), S("decimal"), N(5), N(1), S("Y"), TVariant(), TVariant()}});
    // COLNAMES "+ID-CREATED" carries the sign before each column. The expected PrimaryKeys
    // "ID,CREATED" shows both signs stripped.
    backend->OnRows(KeySql("HR", "ORDERS"), {"INDNAME", "COLNAMES", "UNIQUERULE"},
                    {{S("PK_ORDERS"), S("+ID-CREATED"), S("P")}});
    // "hr.orders" has no quotes, so both parts are folded to upper case before they go into the
    // queries.
    const auto list = db2.CreateTableColumnDetailList(conn, "hr.orders");
    EXPECT_EQ(ColumnLines(*list),
              (TStringList{"ID|INTEGER|4|4|-1|true||番号", "PRICE|DECIMAL(10, 2)|10|10|2|false|0|",
                           "NAME|VARCHAR(40)|40|40|-1|false|'x'|", "CODE|CHARACTER(3)|3|3|-1|false||",
                           "KANA|VARGRAPHIC(20)|20|20|-1|false||", "DOC|CLOB(1048576)|1048576|1048576|-1|false||",
                           "D16|DECFLOAT(16)|16|16|-1|false||", "D34|DECFLOAT(34)|34|34|-1|false||",
                           "AT|TIMESTAMP|10|10|-1|false|CURRENT TIMESTAMP|", "low|decimal|5|5|-1|false||"}));
    // The answer had a COMMENTS column, so the comments came with the columns.
    EXPECT_TRUE(list->WithComment);
    EXPECT_EQ(list->PrimaryKeys, "ID,CREATED");
    EXPECT_EQ(Calls(), (TStringList{Q(ColumnsSql("HR", "ORDERS")), Q(KeySql("HR", "ORDERS"))}));
}

TEST_F(Db2Catalog, ColumnDetailsFoldBareNamesUseTheCurrentSchemaAndFallBack)
{
    // Needed because the name below has no schema. Each of the two queries resolves it on its own,
    // so the current-schema query is sent twice.
    CurrentSchemaIs("HR");
    const std::vector<std::string> noComment = {"COLNAME", "TYPENAME", "LENGTH", "SCALE", "NULLS", "DEFAULT_VALUE"};
    // The same column query answered without a COMMENTS column, as the list below leaves
    // WithComment false.
    backend->OnRows(ColumnsSql("HR", "ORDERS"), noComment, {{S("ID"), S("INTEGER"), N(4), N(0), S("N"), TVariant()}});
    backend->OnRows(KeySql("HR", "ORDERS"), {"INDNAME", "COLNAMES", "UNIQUERULE"}, {});
    auto list = db2.CreateTableColumnDetailList(conn, "orders");
    EXPECT_EQ(ColumnLines(*list), TStringList{"ID|INTEGER|4|4|-1|true||"});
    // Without a comment column the connection asks for the comments separately.
    EXPECT_FALSE(list->WithComment);
    EXPECT_EQ(Calls(), (TStringList{Q(kDb2CurrentSchema), Q(ColumnsSql("HR", "ORDERS")), Q(kDb2CurrentSchema),
                                    Q(KeySql("HR", "ORDERS"))}));

    // A quoted name keeps its case.
    ClearCalls();
    // A quoted part is sent with its case kept, "Orders" rather than "ORDERS", and no
    // current-schema query is needed since a schema is given.
    backend->OnRows(ColumnsSql("HR", "Orders"), noComment, {});
    backend->OnRows(KeySql("HR", "Orders"), {"INDNAME", "COLNAMES", "UNIQUERULE"}, {});
    EXPECT_EQ(db2.CreateTableColumnDetailList(conn, "HR.\"Orders\"")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(ColumnsSql("HR", "Orders")), Q(KeySql("HR", "Orders"))}));

    ClearCalls();
    // On failure the provider receives the folded name "HR.LOST".
    backend->OnError(ColumnsSql("HR", "LOST"), "SQL0551N");
    EXPECT_EQ(db2.CreateTableColumnDetailList(conn, "hr.lost")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(ColumnsSql("HR", "LOST")), "CreateTableColumnDetailList:HR.LOST"}));

    // The provider gets a quoted part quoted again: joined bare it would name the folded table.
    ClearCalls();
    // The catalogue query gets the unquoted part, while the provider gets it quoted again, as the
    // expected call shows.
    backend->OnError(ColumnsSql("HR", "Lost Case"), "SQL0551N");
    EXPECT_EQ(db2.CreateTableColumnDetailList(conn, "HR.\"Lost Case\"")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(ColumnsSql("HR", "Lost Case")), "CreateTableColumnDetailList:HR.\"Lost Case\""}));
}

TEST_F(Db2Catalog, PrimaryKeyColumnsInKeyOrder)
{
    // The sign before each column name is an order marker and is dropped. "+ID-CREATED+NAME" gives
    // "ID,CREATED,NAME", and an empty COLNAMES gives an empty key.
    const std::pair<const char*, const char*> cases[] = {{"+ID+NAME", "ID,NAME"},
                                                         {"+ID-CREATED+NAME", "ID,CREATED,NAME"},
                                                         {"-ID", "ID"},
                                                         {"", ""}};
    for (const auto& [colNames, key] : cases) {
        ClearCalls();
        // The second row is ignored: the expected keys come from the first row alone.
        Once(KeySql("HR", "T"), {"INDNAME", "COLNAMES", "UNIQUERULE"},
             {{S("PK"), S(colNames), S("P")}, {S("OTHER"), S("+X"), S("P")}});
        EXPECT_EQ(db2.GetTablePrimaryKey(conn, "HR.T"), key) << colNames;
        EXPECT_EQ(Calls(), TStringList{Q(KeySql("HR", "T"))});
    }
    // The static helper also takes a string with no leading sign. "ID-CREATED+NAME" still splits
    // into three names.
    for (const auto& [in, out] :
         std::vector<std::pair<std::string, std::string>>{{"ID+NAME", "ID,NAME"},
                                                          {"ID-CREATED+NAME", "ID,CREATED,NAME"}})
        EXPECT_EQ(TDBVendorOp_DB2::ColNamesToCommaText(in), out);

    // No schema: the current one; the name is not folded.
    ClearCalls();
    CurrentSchemaIs("HR");
    // Unlike column details, the key lookup leaves a bare name unfolded: "t" is sent as 't'.
    backend->OnRows(KeySql("HR", "t"), {"INDNAME", "COLNAMES", "UNIQUERULE"}, {});
    EXPECT_EQ(db2.GetTablePrimaryKey(conn, "t"), "");
    EXPECT_EQ(Calls(), (TStringList{Q(kDb2CurrentSchema), Q(KeySql("HR", "t"))}));

    ClearCalls();
    backend->OnError(KeySql("HR", "GONE"), "SQL0551N");
    // The provider's key answer is looked up by "HR.GONE". It is what the dialect returns once the
    // catalogue query fails.
    backend->PrimaryKeys["HR.GONE"] = "FROM_PROVIDER";
    EXPECT_EQ(db2.GetTablePrimaryKey(conn, "HR.GONE"), "FROM_PROVIDER");
    EXPECT_EQ(Calls(), (TStringList{Q(KeySql("HR", "GONE")), "GetTablePrimaryKey:HR.GONE"}));
}

TEST_F(Db2Catalog, SchemaColumnDictionaryCarriesEachTablesKey)
{
    // One statement fetches the primary keys of every table in the schema and another fetches all
    // of its columns. Together they replace a query per table.
    const std::string keys =
        "select TABNAME, INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and UNIQUERULE='P'";
    const std::string columns =
        "select c.TABNAME, c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as DEFAULT_VALUE, c.REMARKS "
        "as COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = 'HR' order by c.TABNAME, c.COLNO";
    backend->OnRows(keys, {"TABNAME", "INDNAME", "COLNAMES", "UNIQUERULE"},
                    {{S("EMP"), S("PK_EMP"), S("+ID-SINCE"), S("P")}});
    backend->OnRows(columns,
                    {"TABNAME", "COLNAME", "TYPENAME", "LENGTH", "SCALE", "NULLS", "DEFAULT_VALUE", "COMMENTS"},
                    {{S("Dept"), S("NO"), S("SMALLINT"), N(2), N(0), S("N"), TVariant(), TVariant()},
                     {S("EMP"), S("ID"), S("INTEGER"), N(4), N(0), S("N"), TVariant(), S("id")},
                     {S("EMP"), S("SINCE"), S("DATE"), N(4), N(0), S("N"), TVariant(), TVariant()}});
    // The dialect reports this feature as unsupported, yet the method still builds the dictionary.
    EXPECT_FALSE(db2.IsSupport(conn, dbfSchemaColumnListDictionary));
    const auto dictionary = db2.CreateSchemaColumnListDictionary(conn, "HR", false, false);
    // Rows are grouped by TABNAME into one column list per table. Dept and EMP give two entries.
    ASSERT_EQ(dictionary->size(), 2u);
    EXPECT_EQ(ColumnLines(*dictionary->at("HR.EMP")),
              (TStringList{"ID|INTEGER|4|4|-1|true||id", "SINCE|DATE|4|4|-1|true||"}));
    EXPECT_EQ(dictionary->at("HR.EMP")->PrimaryKeys, "ID,SINCE");
    // The mixed-case table is keyed with its name quoted. Having no key row, it gets an empty
    // PrimaryKeys.
    EXPECT_EQ(dictionary->at("HR.\"Dept\"")->PrimaryKeys, "");
    // The key query is sent before the column query.
    EXPECT_EQ(Calls(), (TStringList{Q(keys), Q(columns)}));
}

// ---- Sources, small operations and literals ----

TEST_F(Db2Catalog, SourcesByObjectType)
{
    // Only the bare "emp_v_none" below needs it. The qualified names send no current-schema query.
    CurrentSchemaIs("HR");
    struct Case {
        const char* name;
        const char* type;
        std::string sql;
    };
    // Views and materialized views both read SYSCAT.VIEWS. Functions read BODY under the alias
    // TEXT, so one column name serves every type.
    const Case cases[] = {
        {"hr.emp_v", "VIEW", "select TEXT from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='EMP_V'"},
        {"HR.EMP_MQT", "MATERIALIZED VIEW",
         "select TEXT from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='EMP_MQT'"},
        // A quoted mixed-case name keeps its case: folded it would name no view.
        {"HR.\"Emp_v\"", "VIEW", "select TEXT from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='Emp_v'"},
        {"HR.P1", "PROCEDURE", "select TEXT from SYSCAT.PROCEDURES where PROCSCHEMA='HR' and PROCNAME='P1'"},
        {"HR.F1", "FUNCTION", "select BODY as TEXT from SYSCAT.FUNCTIONS where FUNCSCHEMA='HR' and FUNCNAME='F1'"},
        {"HR.T1", "TRIGGER", "select TEXT from SYSCAT.TRIGGERS where TRIGSCHEMA='HR' and TRIGNAME='T1'"},
    };
    for (const Case& c : cases) {
        ClearCalls();
        // Two rows are given with trailing blanks. The expected source is only the first row,
        // trimmed and ended with CR LF.
        backend->OnRows(c.sql, {"TEXT"}, {{S("create view X as select 1 from T   ")}, {S("second row")}});
        EXPECT_EQ(db2.GetSource(conn, c.name, c.type, ""), "create view X as select 1 from T\r\n") << c.name;
        EXPECT_EQ(Calls(), TStringList{Q(c.sql)}) << c.name;
    }
    ClearCalls();
    const std::string none = "select TEXT from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='EMP_V_NONE'";
    backend->OnRows(none, {"TEXT"}, {});
    // No row gives an empty source, not a bare line end.
    EXPECT_EQ(db2.GetSource(conn, "emp_v_none", "VIEW", ""), "");
    EXPECT_EQ(Calls(), (TStringList{Q(kDb2CurrentSchema), Q(none)}));

    ClearCalls();
    // Lower-case "table" and INDEX are not among the handled types. Both return empty without
    // sending any statement.
    EXPECT_EQ(db2.GetSource(conn, "HR.T", "table", ""), "");
    EXPECT_EQ(db2.GetSource(conn, "HR.I", "INDEX", ""), "");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Db2Catalog, TableSourceIsTheCreateTableText)
{
    // The table source is built from the column query and the key query, not from any stored text.
    backend->OnRows(ColumnsSql("HR", "T"),
                    {"COLNAME", "TYPENAME", "LENGTH", "SCALE", "NULLS", "DEFAULT_VALUE", "COMMENTS"},
                    {{S("ID"), S("INTEGER"), N(4), N(0), S("N"), TVariant(), TVariant()},
                     {S("Name"), S("VARCHAR"), N(20), N(0), S("Y"), S("'x'"), TVariant()}});
    backend->OnRows(KeySql("HR", "T"), {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("PK"), S("+ID"), S("P")}});
    // Each column goes on its own CR LF line. Every line after the first begins with ", ", and
    // "not null" appears only for NULLS 'N'. The mixed-case "Name" is quoted and followed by its
    // default, and the key becomes a closing "primary key (ID)" line.
    EXPECT_EQ(db2.GetSource(conn, "HR.T", "TABLE", ""),
              "create table HR.T (\r\n  ID INTEGER not null\r\n  , \"Name\" VARCHAR(20) default 'x'\r\n  , primary "
              "key (ID)\r\n);\r\n");
}

TEST_F(Db2Catalog, TablesAndIndexesByName)
{
    // Existence is read from the count that SYSIBM.SYSTABLES answers for creator and name.
    const std::string table = "select count(*) as CNT from SYSIBM.SYSTABLES where CREATOR = 'HR' and NAME = 'EMP'";
    backend->OnRows(table, {"CNT"}, {{N(1)}});
    EXPECT_TRUE(db2.IsTable(conn, "HR.EMP"));
    const std::string index =
        "select TBNAME, TBCREATOR as CNT from SYSIBM.SYSINDEXES where CREATOR = 'HR' and NAME = 'IX1'";
    // The owning table is the TBCREATOR and TBNAME of the index row, joined with the mixed-case
    // part quoted: "HR."Emp"".
    backend->OnRows(index, {"TBNAME", "CNT"}, {{S("Emp"), S("HR")}});
    EXPECT_EQ(db2.IndexToTableName(conn, "HR.IX1"), "HR.\"Emp\"");
    EXPECT_EQ(Calls(), (TStringList{Q(table), Q(index)}));
}

TEST_F(Db2Catalog, RowLimitTestAndLiterals)
{
    // Only a top-level clause asking for 10 rows counts as a row limit. The match ignores case and
    // a block comment between words, but not the phrase inside a subquery, a line comment or a
    // string literal. "fetch first 1 row only" is also expected to be false.
    const std::pair<const char*, bool> cases[] = {
        {"select * from t fetch first 10 rows only", true},
        {"select * from t FETCH FIRST 10 ROWS /* c */ ONLY", true},
        {"select * from t fetch first 1 row only", false},
        {"select * from (select * from t fetch first 10 rows only) x", false},
        {"select * from t -- fetch first 10 rows only", false},
        {"select 'rows only' from t", false},
    };
    for (const auto& [sql, limited] : cases) EXPECT_EQ(db2.IsRowLimitQuery(sql), limited) << sql;

    TDateTimeValue time;
    time.Hour = 13;
    time.Minute = 5;
    time.Second = 9;
    // The nanoseconds are set so the test shows they are dropped. 13:05:09.25 becomes TIME
    // '13:05:09', with each field padded to two digits.
    time.Nanosecond = 250000000;
    EXPECT_EQ(db2.TimeToExpression(time), "TIME '13:05:09'");
    // Bytes become upper-case hex inside BX quotes, two digits each. An empty array still gives
    // the quotes.
    EXPECT_EQ(db2.BinaryToExpression(TBytes{0x0A, 0xFF}), "BX'0AFF'");
    EXPECT_EQ(db2.BinaryToExpression(TBytes{}), "BX''");
}

// ---- Indexes, foreign keys, constraints ----

TEST_F(Db2Catalog, IndexListWithOrderFlagsAndUniqueConstraints)
{
    CurrentSchemaIs("HR");
    // The names of the unique constraints are fetched first so that matching indexes can be marked
    // as constraints.
    const std::string names =
        "select CONSTNAME from SYSCAT.TABCONST where TABSCHEMA='HR' and TABNAME='EMP' and TYPE='U' ";
    const std::string indexes = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                                "TABNAME='EMP'";
    // The constraint name comes back in lower case, yet the index UQ_EMP_MAIL is still marked "C".
    // The match with the index name ignores case.
    backend->OnRows(names, {"CONSTNAME"}, {{S("uq_emp_mail")}});
    backend->OnRows(indexes, {"INDNAME", "COLNAMES", "UNIQUERULE"},
                    {{S("IX_EMP"), S("+ID-CREATED+NAME"), S("D")},
                     {S("UQ_EMP_MAIL"), S("+MAIL"), S("U")},
                     {S("PK_EMP"), S("+ID"), S("P")}});
    // "EMP" has no schema, so the current schema is asked first, as the call list shows.
    const auto list = db2.CreateIndexList(conn, "EMP");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TIndexInfo& index = list->GetIndexInfo(i);
        got.push_back(fmt::format("{}|{}|{}{}{}", index.IndexName, index.ColumnNameAndPropertyList(),
                                  index.IsPrimaryKey ? "P" : "", index.IsUnique ? "U" : "",
                                  index.IsUniqueConstraint ? "C" : ""));
    }
    // The primary key index comes first and the others follow in catalogue order. A '-' sign gives
    // "desc". UNIQUERULE P marks primary and unique, U marks unique, and D marks neither.
    EXPECT_EQ(got, (TStringList{"PK_EMP|ID|PU", "IX_EMP|ID,CREATED desc,NAME|", "UQ_EMP_MAIL|MAIL|UC"}));
    EXPECT_EQ(Calls(), (TStringList{Q(kDb2CurrentSchema), Q(names), Q(indexes)}));
}

TEST_F(Db2Catalog, IndexListSurvivesAFailingConstraintQueryAndFallsBackWhenItsOwnFails)
{
    const std::string names =
        "select CONSTNAME from SYSCAT.TABCONST where TABSCHEMA='HR' and TABNAME='EMP' and TYPE='U' ";
    const std::string indexes = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                                "TABNAME='EMP'";
    // A failing constraint-name query does not stop the index list. It only leaves every
    // IsUniqueConstraint false.
    backend->OnError(names, "SQL0551N");
    Once(indexes, {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("UQ"), S("+MAIL"), S("U")}});
    const auto list = db2.CreateIndexList(conn, "HR.EMP");
    ASSERT_EQ(list->Count(), 1);
    EXPECT_FALSE(list->GetIndexInfo(0).IsUniqueConstraint);

    ClearCalls();
    // Once the index query itself fails, the dialect turns to the provider's CreateIndexList with
    // "HR.EMP". The constraint query is still sent first.
    backend->OnError(indexes, "SQL0551N");
    EXPECT_EQ(db2.CreateIndexList(conn, "HR.EMP")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(names), Q(indexes), "CreateIndexList:HR.EMP"}));
}

// The spacing inside these strings matters: the dialect must send this exact text, since rules
// match it whole.
const std::string kFkSelect =
    "select   F.FK_NAME         as CONSTRAINT_NAME   , F.FKTABLE_SCHEM as FK_SCHEMA_NAME   , F.FKTABLE_NAME  as "
    "FK_TABLE_NAME   , F.FKCOLUMN_NAME as FK_COLUMN_NAME   , F.PKTABLE_SCHEM as PK_SCHEMA_NAME   , F.PKTABLE_NAME  as "
    "PK_TABLE_NAME   , F.PKCOLUMN_NAME as PK_COLUMN_NAME   , F.DELETE_RULE   as DELETE_RULE   , F.UPDATE_RULE   as "
    "UPDATE_RULE   , F.KEY_SEQ       as POSITION from   SYSIBM.SQLFOREIGNKEYS F ";
const std::string kFkOrder = "order by   F.FKTABLE_SCHEM   , F.FKTABLE_NAME   , F.FK_NAME   , F.KEY_SEQ ";
const std::vector<std::string> kFkFields = {"CONSTRAINT_NAME", "FK_SCHEMA_NAME", "FK_TABLE_NAME",  "FK_COLUMN_NAME",
                                            "PK_SCHEMA_NAME",  "PK_TABLE_NAME",  "PK_COLUMN_NAME", "DELETE_RULE",
                                            "UPDATE_RULE",     "POSITION"};

TEST_F(Db2Catalog, ForeignKeysJoinTheirColumnsAndNameTheirRules)
{
    // FK_A's two columns are not adjacent rows, and both are expected under one entry. FK_C's only
    // row has position 2. DELETE_RULE 0, 2 and 4 are expected as CASCADE, SET NULL and SET
    // DEFAULT. UPDATE_RULE 1 is expected as RESTRICT, while 3 and 9 give an empty rule.
    backend->OnRows(kFkSelect + kFkOrder, kFkFields,
                    {{S("FK_A"), S("HR"), S("EMP"), S("DEPT_A"), S("HR"), S("DEPT"), S("A"), N(0), N(3), N(1)},
                     {S("FK_B"), S("HR"), S("EMP"), S("MGR"), S("HR"), S("EMP"), S("ID"), N(2), N(1), N(1)},
                     {S("FK_A"), S("HR"), S("EMP"), S("DEPT_B"), S("HR"), S("DEPT"), S("B"), N(0), N(3), N(2)},
                     {S("FK_C"), S("HR"), S("X"), S("C2"), S("HR"), S("Y"), S("P2"), N(4), N(9), N(2)}});
    const auto list = db2.CreateFkList(conn, "", "");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TFKInfo& fk = list->GetFkInfo(i);
        got.push_back(fmt::format("{}|{}.{}({})|{}.{}({})|{}|{}", fk.FkName, fk.FkSchemaName, fk.FkTableName,
                                  fk.FkColumns, fk.PkSchemaName, fk.PkTableName, fk.PkColumns, fk.DeleteRule,
                                  fk.UpdateRule));
    }
    // A later column joins its own key; one whose first column is missing keeps its own entry.
    EXPECT_EQ(got, (TStringList{"FK_A|HR.EMP(DEPT_A,DEPT_B)|HR.DEPT(A,B)|CASCADE|",
                                "FK_B|HR.EMP(MGR)|HR.EMP(ID)|SET "
                                "NULL|RESTRICT",
                                "FK_C|HR.X(C2)|HR.Y(P2)|SET DEFAULT|"}));
    EXPECT_EQ(Calls(), TStringList{Q(kFkSelect + kFkOrder)});
}

TEST_F(Db2Catalog, ForeignKeyConditionsByTableAndFallback)
{
    struct Case {
        const char* pk;
        const char* fk;
        std::string where;
    };
    // The referenced table's condition comes first when both are given, joined by "and". Each side
    // splits its name into schema and table.
    const Case cases[] = {
        {"HR.DEPT", "", "where  F.PKTABLE_SCHEM = 'HR' and F.PKTABLE_NAME = 'DEPT' "},
        {"", "HR.EMP", "where  F.FKTABLE_SCHEM = 'HR' and F.FKTABLE_NAME = 'EMP' "},
        {"HR.DEPT", "HR.EMP",
         "where  F.PKTABLE_SCHEM = 'HR' and F.PKTABLE_NAME = 'DEPT'  and  F.FKTABLE_SCHEM = 'HR' and F.FKTABLE_NAME = "
         "'EMP' "},
        // No schema: compared with an empty one, not the current schema.
        {"DEPT", "", "where  F.PKTABLE_SCHEM = '' and F.PKTABLE_NAME = 'DEPT' "},
    };
    for (const Case& c : cases) {
        ClearCalls();
        backend->OnRows(kFkSelect + c.where + kFkOrder, kFkFields, {});
        EXPECT_EQ(db2.CreateFkList(conn, c.pk, c.fk)->Count(), 0);
        EXPECT_EQ(Calls(), TStringList{Q(kFkSelect + c.where + kFkOrder)}) << c.pk << "/" << c.fk;
    }
    ClearCalls();
    // On failure the provider gets both names joined by "/". With both empty that is
    // "CreateFkList:/".
    backend->OnError(kFkSelect + kFkOrder, "SQL0551N");
    EXPECT_EQ(db2.CreateFkList(conn, "", "")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(kFkSelect + kFkOrder), "CreateFkList:/"}));
}

// The statement is three parts joined by union all: primary keys with sort position 1, unique keys
// with position 2, and checks with position 3 and their TEXT as DEFINITION. Sorting is by that
// position, then constraint name, then column position.
std::string ConstraintSql(const std::string& schema, const std::string& table)
{
    const std::string key = "select   TC.TABSCHEMA as SCHEMA_NAME   , TC.TABNAME as TABLE_NAME   , TC.CONSTNAME as "
                            "CONSTRAINT_NAME   , TC.TYPE as CONSTRAINT_TYPE   , ";
    const std::string keyRest =
        " as CONSTRAINT_TYPE_POS   , KCU.COLSEQ as POSITION   , KCU.COLNAME as COLUMN_NAME   , '' as DEFINITION from  "
        " SYSCAT.TABCONST TC   inner join SYSCAT.KEYCOLUSE KCU     on KCU.CONSTNAME = TC.CONSTNAME     and "
        "KCU.TABSCHEMA = TC.TABSCHEMA     and KCU.TABNAME = TC.TABNAME where   TC.TABSCHEMA = '" +
        schema + "'   and TC.TABNAME = '" + table + "'   and TC.TYPE in ";
    return key + "1" + keyRest + "('P') union all " + key + "2" + keyRest +
           "('U') union all select   C.TABSCHEMA as SCHEMA_NAME   , C.TABNAME as TABLE_NAME   , C.CONSTNAME as "
           "CONSTRAINT_NAME   , 'C' as CONSTRAINT_TYPE   , 3 as CONSTRAINT_TYPE_POS   , 0 as POSITION   , '' as "
           "COLUMN_NAME   , C.TEXT as DEFINITION from   SYSCAT.CHECKS C where   C.TABSCHEMA = '" +
           schema + "'   and C.TABNAME = '" + table +
           "' order by   CONSTRAINT_TYPE_POS   , CONSTRAINT_NAME   , POSITION ";
}

TEST_F(Db2Catalog, ConstraintsKeepEachConstraintsOwnColumns)
{
    const std::vector<std::string> fields = {"SCHEMA_NAME",         "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE",
                                             "CONSTRAINT_TYPE_POS", "POSITION",   "COLUMN_NAME",     "DEFINITION"};
    // Rows in the order a sort by kind and position alone gives: the two unique constraints interleave.
    backend->OnRows(ConstraintSql("HR", "EMP"), fields,
                    {{S("HR"), S("EMP"), S("PK_EMP"), S("P"), N(1), N(1), S("ID"), S("")},
                     {S("HR"), S("EMP"), S("UQ_A"), S("U"), N(2), N(1), S("A1"), S("")},
                     {S("HR"), S("EMP"), S("UQ_B"), S("U"), N(2), N(1), S("B1"), S("")},
                     {S("HR"), S("EMP"), S("UQ_A"), S("U"), N(2), N(2), S("A2"), S("")},
                     {S("HR"), S("EMP"), S("UQ_B"), S("U"), N(2), N(2), S("B2"), S("")},
                     {S("HR"), S("EMP"), S("UQ_N"), S("U"), N(2), TVariant(), S("N1"), S("")},
                     {S("HR"), S("EMP"), S("CK_SAL"), S("C"), N(3), N(0), S(""), S("SALARY > 0")}});
    // Columns are gathered by constraint name rather than by adjacent rows, so UQ_A and UQ_B each
    // get their own two columns. A null POSITION still adds its column. Type letters P, U and C
    // become PRIMARY KEY, UNIQUE and CHECK, and a check's contents are its definition.
    const auto list = db2.CreateConstraintList(conn, "HR.EMP");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TConstraintInfo& c = list->GetConstraintInfo(i);
        got.push_back(fmt::format("{}|{}|{}.{}|{}", c.ConstraintName, c.ConstraintType, c.ConstraintSchemaName,
                                  c.ConstraintTableName, c.ConstraintContents));
    }
    EXPECT_EQ(got, (TStringList{"PK_EMP|PRIMARY KEY|HR.EMP|ID", "UQ_A|UNIQUE|HR.EMP|A1,A2", "UQ_B|UNIQUE|HR.EMP|B1,B2",
                                "UQ_N|UNIQUE|HR.EMP|N1", "CK_SAL|CHECK|HR.EMP|SALARY > 0"}));
    EXPECT_EQ(Calls(), TStringList{Q(ConstraintSql("HR", "EMP"))});
}

TEST_F(Db2Catalog, ConstraintsWithoutSchemaAndFallback)
{
    // A bare name is compared with an empty schema: no current-schema query is sent. An empty
    // answer with only one column is enough for an empty list.
    backend->OnRows(ConstraintSql("", "EMP"), {"CONSTRAINT_TYPE"}, {});
    EXPECT_EQ(db2.CreateConstraintList(conn, "EMP")->Count(), 0);
    // On failure the provider's CreateConstraintList gets the name as given.
    backend->OnError(ConstraintSql("HR", "EMP"), "SQL0551N");
    EXPECT_EQ(db2.CreateConstraintList(conn, "HR.EMP")->Count(), 0);
    EXPECT_EQ(Calls(),
              (TStringList{Q(ConstraintSql("", "EMP")), Q(ConstraintSql("HR", "EMP")), "CreateConstraintList:HR.EMP"}));
}

// ---- Triggers ----

TEST(Db2TriggerText, EventsColumnsAndCondition)
{
    struct Case {
        const char* text;
        std::string events, columns, when;
    };
    const Case cases[] = {
        {"CREATE TRIGGER T1 AFTER UPDATE OF SALARY, BONUS ON EMP REFERENCING NEW AS N FOR EACH ROW WHEN (N.SALARY > "
         "1000) BEGIN ATOMIC END",
         "U", "SALARY,BONUS", "N.SALARY > 1000"},
        {"create trigger t2 no cascade before insert or delete on emp for each row when ((n.a) = ')') set n.b = 1",
         "ID", "", "(n.a) = ')'"},
        {"CREATE TRIGGER T3 INSTEAD OF UPDATE OF \"Mixed\" ON V FOR EACH ROW BEGIN END", "U", "\"Mixed\"", ""},
        {"CREATE TRIGGER T4 AFTER INSERT ON EMP FOR EACH ROW WHEN (N.X > 1", "I", "", "N.X > "},
        {"CREATE TRIGGER T5 AFTER /* UPDATE */ DELETE ON EMP FOR EACH STATEMENT BEGIN END", "D", "", ""},
    };
    for (const Case& c : cases) {
        TTriggerInfo trigger;
        TDBVendorOp_DB2::ParseTriggerText(c.text, trigger);
        const std::string events =
            std::string(trigger.UseInsert ? "I" : "") + (trigger.UseUpdate ? "U" : "") + (trigger.UseDelete ? "D" : "");
        EXPECT_EQ(events, c.events) << c.text;
        EXPECT_EQ(trigger.ColumnNames, c.columns) << c.text;
        EXPECT_EQ(trigger.WhenExpression, c.when) << c.text;
    }
}

TEST_F(Db2Catalog, TriggerListTimingsAndValidity)
{
    const std::string sql = "select * from SYSCAT.TRIGGERS where   TABSCHEMA = 'HR' and TABNAME = 'EMP' order by   "
                            "TABSCHEMA, TABNAME, TRIGSCHEMA, TRIGNAME ";
    const std::vector<std::string> fields = {"TRIGSCHEMA", "TRIGNAME",    "TABSCHEMA", "TABNAME", "TRIGTIME",
                                             "TRIGEVENT",  "GRANULARITY", "VALID",     "TEXT"};
    // Only the name, timing, event, granularity, validity and text vary. Schema and table are
    // always HR.EMP.
    auto row = [](const char* name, const char* time, const char* event, const char* granularity, const char* valid,
                  const char* text) {
        return std::vector<TVariant>{S("HR"),  S(name),        S("HR"),  S("EMP"), S(time),
                                     S(event), S(granularity), S(valid), S(text)};
    };
    Once(sql, fields,
         {row("BS", "B", "I", "S", "Y", ""), row("AS", "A", "D", "S", "Y", ""), row("BR", "b", "u", "r", "N", ""),
          row("AR", "A", "I", "R", "X", ""), row("IO", "I", "U", "R", "Y", ""), row("Odd", "Q", "I", "R", "Y", ""),
          row("T1", "A", "U", "R", "Y",
              "CREATE TRIGGER T1 AFTER UPDATE OF SALARY, BONUS ON EMP REFERENCING NEW AS N FOR EACH ROW "
              "WHEN (N.SALARY > 1000) BEGIN ATOMIC END")});
    const auto list = db2.CreateTriggerList(conn, "HR.EMP");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TTriggerInfo& t = list->GetTriggerInfo(i);
        got.push_back(fmt::format("{}|{}|{}.{}|{}|{}{}{}|{}|{}{}{}|{}|{}", list->Key(i), t.TriggerName,
                                  t.TargetSchemaName, t.TargetTableName, t.TargetType, t.UseInsert ? "I" : "",
                                  t.UseUpdate ? "U" : "", t.UseDelete ? "D" : "", static_cast<int>(t.Timing),
                                  t.Enabled ? "E" : "", t.EnabledSupport ? "S" : "", t.WithEncryption ? "X" : "",
                                  t.ColumnNames, t.WhenExpression));
    }
    // The name AS is quoted in the key although it is upper case. The last row shows TEXT parsed
    // for its columns and WHEN condition, as ParseTriggerText does.
    EXPECT_EQ(got, (TStringList{
                       fmt::format("HR.BS|BS|HR.EMP|TABLE|I|{}|ES||", int(ttBeforeStatement)),
                       fmt::format("HR.\"AS\"|AS|HR.EMP|TABLE|D|{}|ES||", int(ttAfterStatement)),
                       fmt::format("HR.BR|BR|HR.EMP|TABLE|U|{}|S||", int(ttBeforeRow)),
                       fmt::format("HR.AR|AR|HR.EMP|TABLE|I|{}|S||", int(ttAfterRow)),
                       fmt::format("HR.IO|IO|HR.EMP|TABLE|U|{}|ES||", int(ttInsteadOf)),
                       fmt::format("HR.\"Odd\"|Odd|HR.EMP|TABLE|I|{}|ES||", int(ttUnknown)),
                       fmt::format("HR.T1|T1|HR.EMP|TABLE|U|{}|ES|SALARY,BONUS|N.SALARY > 1000", int(ttAfterRow)),
                   }));
    EXPECT_EQ(Calls(), TStringList{Q(sql)});

    // A failing catalogue gives the empty generic list without asking the provider.
    ClearCalls();
    // This list is the one case where a failing catalogue query does not lead to the provider.
    backend->OnError(sql, "SQL0551N");
    EXPECT_EQ(db2.CreateTriggerList(conn, "HR.EMP")->Count(), 0);
    EXPECT_EQ(Calls(), TStringList{Q(sql)});
}

// ---- Routines, comments, object lists, properties ----

TEST_F(Db2Catalog, ProcedureList)
{
    const std::string sql = "select ROUTINESCHEMA, ROUTINEMODULENAME, ROUTINENAME, ROUTINETYPE, RETURN_TYPENAME from "
                            "SYSCAT.ROUTINES where ROUTINEMODULENAME is null and ROUTINESCHEMA = 'HR' order by "
                            "ROUTINESCHEMA, ROUTINEMODULENAME, ROUTINENAME";
    // Schema and name come back padded and are trimmed in the key. A null module name matches the
    // "is null" filter, and a null return type gives an empty name. Type P gives a procedure and F
    // a function, and "DECIMAL " is trimmed.
    backend->OnRows(sql, {"1", "2", "3", "4", "5"},
                    {{S("HR  "), TVariant(), S("RAISE "), S("P"), TVariant()},
                     {S("HR  "), TVariant(), S("BONUS"), S("F"), S("DECIMAL ")}});
    const auto list = db2.CreateProcedureList(conn, "HR");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Key(0), "HR.RAISE");
    EXPECT_EQ(list->GetProcInfo(0).ProcType, ptProcedure);
    EXPECT_EQ(list->GetProcInfo(0).ReturnTypeName, "");
    EXPECT_EQ(list->GetProcInfo(1).ProcType, ptFunction);
    EXPECT_EQ(list->GetProcInfo(1).ReturnTypeName, "DECIMAL");
    // The argument text is "?" and Valid is set, since the query asks for neither.
    EXPECT_EQ(list->GetProcInfo(1).Args, "?");
    EXPECT_TRUE(list->GetProcInfo(1).Valid);
    // Without a schema: every schema's routines.
    const std::string all = "select ROUTINESCHEMA, ROUTINEMODULENAME, ROUTINENAME, ROUTINETYPE, RETURN_TYPENAME from "
                            "SYSCAT.ROUTINES where ROUTINEMODULENAME is null order by ROUTINESCHEMA, "
                            "ROUTINEMODULENAME, ROUTINENAME";
    backend->OnRows(all, {"1", "2", "3", "4", "5"}, {});
    EXPECT_EQ(db2.CreateProcedureList(conn, "")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{Q(sql), Q(all)}));
}

TEST_F(Db2Catalog, TableAndColumnComments)
{
    // This statement has two spaces after the first alias, while the schema query below has one.
    // Each rule must match its text exactly.
    const std::string all = "select rtrim(TABSCHEMA) as SCHEMA_NAME,  rtrim(TABNAME) as TABLE_NAME, REMARKS as "
                            "COMMENTS from SYSCAT.TABLES where REMARKS is not null";
    const std::string hr = "select rtrim(TABSCHEMA) as SCHEMA_NAME, rtrim(TABNAME) as TABLE_NAME, REMARKS as COMMENTS "
                           "from SYSCAT.TABLES where TABSCHEMA = 'HR' and REMARKS is not null";
    backend->OnRows(all, {"SCHEMA_NAME", "TABLE_NAME", "COMMENTS"},
                    {{S("HR"), S("EMP"), S("社員")}, {S("App"), S("Orders"), S("x")}});
    // A failing comment query gives an empty list; no provider call follows.
    backend->OnError(hr, "SQL0551N");
    const auto comments = db2.CreateTableCommentList(conn, "");
    EXPECT_EQ(comments->Get("HR.EMP"), "社員");
    // A mixed-case schema or table is quoted in the key, as in the other lists.
    EXPECT_EQ(comments->Get("\"App\".\"Orders\""), "x");
    EXPECT_EQ(db2.CreateTableCommentList(conn, "HR")->Count(), 0);

    CurrentSchemaIs("HR");
    // The bare "emp" takes the current schema and is not folded to upper case.
    const std::string columns = "select COLNAME as COLUMN_NAME, REMARKS as COMMENTS from SYSCAT.COLUMNS where REMARKS "
                                "is not null and TABSCHEMA='HR' and TABNAME='emp'";
    backend->OnRows(columns, {"COLUMN_NAME", "COMMENTS"}, {{S("ID"), S("番号")}});
    EXPECT_EQ(db2.CreateTableColumnComment(conn, "emp")->Get("ID"), "番号");
    EXPECT_EQ(Calls(), (TStringList{Q(all), Q(hr), Q(kDb2CurrentSchema), Q(columns)}));
}

TEST_F(Db2Catalog, ObjectListsSkipAFailingView)
{
    const std::vector<std::string> fields = {"OBJECT_SCHEMA", "OBJECT_NAME", "OBJECT_TYPE"};
    // The six statements are sent in this order. One that fails is skipped and the others still
    // fill the list.
    const std::string indexes =
        "select INDSCHEMA as OBJECT_SCHEMA, INDNAME as OBJECT_NAME, 'INDEX' as OBJECT_TYPE from SYSCAT.INDEXES";
    const std::string sequences = "select SEQSCHEMA as OBJECT_SCHEMA, SEQNAME as OBJECT_NAME, 'SEQUENCE' as "
                                  "OBJECT_TYPE from SYSCAT.SEQUENCES";
    const std::string libraries = "select LIBSCHEMA as OBJECT_SCHEMA, LIBNAME as OBJECT_NAME, 'LIBRARIE' as "
                                  "OBJECT_TYPE from SYSCAT.LIBRARIES";
    const std::string packages = "select PKGSCHEMA as OBJECT_SCHEMA, PKGNAME as OBJECT_NAME, 'PACKAGE' as OBJECT_TYPE "
                                 "from SYSCAT.PACKAGES";
    const std::string constraints = "select DEFINER as OBJECT_SCHEMA, CONSTNAME as OBJECT_NAME, 'TABLE CONSTRAINT' as "
                                    "OBJECT_TYPE from SYSCAT.TABCONST";
    const std::string triggers = "select TRIGSCHEMA as OBJECT_SCHEMA, TRIGNAME as OBJECT_NAME, 'TRIGGER' as "
                                 "OBJECT_TYPE from SYSCAT.TRIGGERS";
    backend->OnRows(indexes, fields, {{S("HR"), S("IX1"), S("INDEX")}});
    backend->OnError(sequences, "SQL0551N");
    backend->OnRows(libraries, fields, {});
    // Each row's key is OBJECT_SCHEMA.OBJECT_NAME and its type name comes from OBJECT_TYPE. An
    // empty answer adds nothing.
    backend->OnRows(packages, fields, {{S("NULLID"), S("SYSSH200"), S("PACKAGE")}});
    backend->OnRows(constraints, fields, {{S("DB2INST1"), S("CK_SAL"), S("TABLE CONSTRAINT")}});
    backend->OnRows(triggers, fields, {{S("HR"), S("T1"), S("TRIGGER")}});
    const auto list = db2.CreateObjectList(conn, "");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) got.push_back(list->Key(i) + "|" + list->GetObjectInfo(i).ObjectTypeName);
    EXPECT_EQ(got, (TStringList{"HR.IX1|INDEX", "NULLID.SYSSH200|PACKAGE", "DB2INST1.CK_SAL|TABLE CONSTRAINT",
                                "HR.T1|TRIGGER"}));
    EXPECT_EQ(Calls(), (TStringList{Q(indexes), Q(sequences), Q(libraries), Q(packages), Q(constraints), Q(triggers)}));

    ClearCalls();
    // With strict matching off, the backend answers statements that have no rule, so this stage
    // checks only the text sent.
    backend->StrictQueries = false;
    db2.CreateObjectList(conn, "HR");
    // A schema adds a where clause to each statement, on its own schema column. Constraints use
    // DEFINER.
    EXPECT_EQ(Calls(), (TStringList{Q(indexes + " where INDSCHEMA='HR'"), Q(sequences + " where SEQSCHEMA='HR'"),
                                    Q(libraries + " where LIBSCHEMA='HR'"), Q(packages + " where PKGSCHEMA='HR'"),
                                    Q(constraints + " where DEFINER='HR'"), Q(triggers + " where TRIGSCHEMA='HR'")}));

    ClearCalls();
    // Table spaces and roles have no schema column. Their objects are keyed by name alone, with an
    // empty SchemaName.
    const std::string spaces = "select TBSPACE as OBJECT_NAME, 'TABLE SPACE' as OBJECT_TYPE from SYSCAT.TABLESPACES";
    const std::string roles = "select ROLENAME as OBJECT_NAME, 'ROLE' as OBJECT_TYPE from SYSCAT.ROLES";
    backend->OnRows(spaces, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("USERSPACE1"), S("TABLE SPACE")}});
    backend->OnRows(roles, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("AUDITOR"), S("ROLE")}});
    const auto admin = db2.CreateAdminObjectList(conn);
    ASSERT_EQ(admin->Count(), 2);
    EXPECT_EQ(admin->Key(1), "AUDITOR");
    EXPECT_EQ(admin->GetObjectInfo(1).SchemaName, "");
    EXPECT_EQ(Calls(), (TStringList{Q(spaces), Q(roles)}));
}

TEST_F(Db2Catalog, PropertiesOfOneObject)
{
    CurrentSchemaIs("HR");
    struct Case {
        const char* name;
        const char* type;
        std::string sql;
    };
    // Each type reads its own SYSCAT view. The bare EMP_V takes the current schema, while TABLE
    // SPACE and ROLE match the whole name, "HR.SPACE1", against one column.
    const Case cases[] = {
        {"HR.EMP", "TABLE", "select * from SYSCAT.TABLES where TABSCHEMA='HR' and TABNAME='EMP'"},
        {"EMP_V", "VIEW", "select * from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='EMP_V'"},
        {"HR.IX1", "INDEX", "select * from SYSCAT.INDEXES where INDSCHEMA='HR' and INDNAME='IX1'"},
        {"HR.CK", "TABLE CONSTRAINT", "select * from SYSCAT.TABCONST where TABSCHEMA='HR' and CONSTNAME='CK'"},
        {"HR.P1", "PROCEDURE", "select * from SYSCAT.PROCEDURES where PROCSCHEMA='HR' and PROCNAME='P1'"},
        {"HR.F1", "FUNCTION", "select * from SYSCAT.FUNCTIONS where FUNCSCHEMA='HR' and FUNCNAME='F1'"},
        {"HR.SQ", "SEQUENCE", "select * from SYSCAT.SEQUENCES where SEQSCHEMA='HR' and SEQNAME='SQ'"},
        {"HR.L", "LIBRARIE", "select * from SYSCAT.LIBRARIES where LIBSCHEMA='HR' and LIBNAME='L'"},
        {"HR.PK", "PACKAGE", "select * from SYSCAT.PACKAGES where PKGSCHEMA='HR' and PKGNAME='PK'"},
        {"HR.T1", "TRIGGER", "select * from SYSCAT.TRIGGERS where TRIGSCHEMA='HR' and TRIGNAME='T1'"},
        {"HR.SPACE1", "TABLE SPACE", "select * from SYSCAT.TABLESPACES where TBSPACE='HR.SPACE1'"},
        {"HR.R", "ROLE", "select * from SYSCAT.ROLES where ROLENAME='HR.R'"},
    };
    for (const Case& c : cases) {
        // Two rows are answered and only the first gives values. PACKED_DESC, VIEW_DESC and
        // COLLATIONID are left out of the expected list, and TABSCHEMA, TABNAME and CARD are kept
        // as name=value.
        backend->OnRows(c.sql, {"TABSCHEMA", "TABNAME", "PACKED_DESC", "VIEW_DESC", "COLLATIONID", "CARD"},
                        {{S("HR"), S("EMP"), S("\x01\x02"), S("x"), N(1), N(42)},
                         {S("2"), S("2"), S(""), S(""), N(0), N(0)}});
        EXPECT_EQ(db2.CreateExtendPropertyList(conn, c.name, c.type),
                  (TStringList{"TABSCHEMA=HR", "TABNAME=EMP", "CARD=42"}))
            << c.type;
    }
    // No row: the names with nothing after "=".
    const std::string none = "select * from SYSCAT.TABLES where TABSCHEMA='HR' and TABNAME='NONE'";
    // With no row, the kept column names are still listed, each with an empty value, and
    // PACKED_DESC is still left out.
    backend->OnRows(none, {"TABSCHEMA", "PACKED_DESC", "CARD"}, {});
    EXPECT_EQ(db2.CreateExtendPropertyList(conn, "HR.NONE", "TABLE"), (TStringList{"TABSCHEMA=", "CARD="}));

    ClearCalls();
    // SYNONYM and lower-case "table" return an empty list without sending anything. Only the
    // failing TABLES query appears in the calls.
    EXPECT_TRUE(db2.CreateExtendPropertyList(conn, "HR.S", "SYNONYM").empty());
    EXPECT_TRUE(db2.CreateExtendPropertyList(conn, "HR.X", "table").empty());
    backend->OnError("select * from SYSCAT.TABLES where TABSCHEMA='HR' and TABNAME='LOST'", "SQL0551N");
    // A failing property query gives an empty list rather than names with empty values.
    EXPECT_TRUE(db2.CreateExtendPropertyList(conn, "HR.LOST", "TABLE").empty());
    EXPECT_EQ(Calls(), TStringList{Q("select * from SYSCAT.TABLES where TABSCHEMA='HR' and TABNAME='LOST'")});
}

} // namespace
} // namespace kdn2::test
