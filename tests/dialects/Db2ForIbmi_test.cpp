// The Db2 for IBM i dialect over the scripted provider: its QSYS2 statements in order, comment composition under
// the separator and trim settings, its error log lines, and each fall back to the Db2 operation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"

namespace kdn2::test {
namespace {

// Tests the Db2 for IBM i dialect against a scripted backend, where each test queues answers or
// errors for exact SQL text, calls one dialect method, and checks both the result and the ordered
// log of backend calls. An error scripted for a QSYS2 statement makes the dialect's next attempt
// go to a second statement, often the SYSCAT one, and the call log shows every attempt in order.
// The fixture changes two global Option() fields and restores them on teardown, and it attaches
// the dialect object to the shared connection before any test runs. IS, IN and IQ build string
// cells, integer cells and the log entry for a result-set query.
TVariant IS(const char* text) { return TVariant(std::string(text)); }
// Wraps an integer as a result cell, such as a count or a column length.
TVariant IN(int64_t n) { return TVariant(n); }
// Query calls are logged as "CreateResultSet:" plus the SQL text, while statements appear as
// "Execute:" entries.
std::string IQ(const std::string& sql) { return "CreateResultSet:" + sql; }

// Matched character for character, so the lowercase Db2 form of the same query is a separate
// script entry.
const std::string kIbmiCurrentSchema = "select current schema from SYSIBM.SYSDUMMY1";

// Each test gets a fresh connection and dialect, while the Option() settings it changes are global
// and outlive it.
class Db2ForIbmi : public DialectFixture {
protected:
    // Captures the option values before any test overwrites them, so the destructor can put them
    // back for later tests.
    Db2ForIbmi() : m_nSeparator(Option().TableCommentSeparator), m_bTrim(Option().Db2TromCommentDb2_400)
    {
        // The user ID here is what GetCurrentSchema returns once both schema queries fail.
        Open("Provider=MSDASQL;DSN=as400;User ID=QUSER");
        // From here on, the connection sends vendor-specific operations to the ibmi member.
        conn.SetVendorOp(&ibmi);
    }
    ~Db2ForIbmi() override
    {
        Option().TableCommentSeparator = m_nSeparator;
        Option().Db2TromCommentDb2_400 = m_bTrim;
    }
    // Scripts rows for one exact SQL text, valid for `times` calls. The properties test passes 2
    // because two calls send the same statement.
    void Once(const std::string& sql, std::vector<std::string> columns, std::vector<std::vector<TVariant>> rows,
              int times = 1)
    {
        TScriptAnswer& answer = backend->On(sql, times);
        answer.Columns = std::move(columns);
        answer.Rows = std::move(rows);
    }
    // Empties the call log so that a later Calls() check covers only the steps after this point.
    void ClearCalls() { backend->Calls.clear(); }
    TDBVendorOp_DB2_AS400 ibmi;

private:
    uint32_t m_nSeparator;
    bool m_bTrim;
};

TEST_F(Db2ForIbmi, FeatureAnswersAndTheInheritedTriggerList)
{
    // Each listed function must be reported as supported, and each one in the next list as not
    // supported.
    for (TDBOpFunctionId id : {dbfSchema, dbfChangeSchema, dbfExplain, dbfSetComment, dbfConstraintList})
        EXPECT_TRUE(ibmi.IsSupport(conn, id)) << id;
    for (TDBOpFunctionId id : {dbfTrigger, dbfShowControlPanel, dbfExplainTableInfo, dbfToRowLimitQuery,
                               dbfValueToExpression, dbfSchemaColumnListDictionary})
        EXPECT_FALSE(ibmi.IsSupport(conn, id)) << id;
    // With strict matching off, the unscripted SYSCAT trigger query answers with no rows instead
    // of failing.
    backend->StrictQueries = false;
    EXPECT_EQ(ibmi.CreateTriggerList(conn, "LIB.T")->Count(), 0);
    // The trigger list comes from the Db2 SYSCAT query, not from QSYS2.
    EXPECT_EQ(Calls(), TStringList{IQ("select * from SYSCAT.TRIGGERS where   TABSCHEMA = 'LIB' and TABNAME = 'T' "
                                      "order by   TABSCHEMA, TABNAME, TRIGSCHEMA, TRIGNAME ")});
}

TEST_F(Db2ForIbmi, CommentSeparatorByTheFirstBitSet)
{
    // The lowest set bit picks the separator. 7 has bit 1 set and gives a tab, 6 gives CRLF, 4
    // gives ':', 8 and 24 give ',', and 16 gives ';'. 32 and 0 give an empty separator.
    const std::pair<uint32_t, const char*> cases[] = {{7, "\t"}, {6, "\r\n"}, {4, ":"}, {8, ","},
                                                      {24, ","}, {16, ";"},   {32, ""}, {0, ""}};
    for (const auto& [bits, separator] : cases) {
        Option().TableCommentSeparator = bits;
        EXPECT_EQ(TDBVendorOp_DB2_AS400::GetCommentSeparator(), separator) << bits;
    }
}

TEST_F(Db2ForIbmi, CurrentSchemaFallsBackToTheDb2QueryThenToTheUser)
{
    // Trailing blanks in the answer are trimmed, so "MYLIB     " becomes "MYLIB".
    Once(kIbmiCurrentSchema, {"1"}, {{IS("MYLIB     ")}});
    EXPECT_EQ(ibmi.GetCurrentSchema(conn), "MYLIB");
    // From here on the QSYS2-style query fails, so each call also tries the lowercase Db2 query.
    backend->OnError(kIbmiCurrentSchema, "SQL0204");
    Once("select current schema from sysibm.sysdummy1", {"1"}, {{IS("OTHER ")}});
    EXPECT_EQ(ibmi.GetCurrentSchema(conn), "OTHER");
    backend->OnError("select current schema from sysibm.sysdummy1", "SQL0204");
    // Both queries fail, so the result is the user ID taken from the connection string.
    EXPECT_EQ(ibmi.GetCurrentSchema(conn), "QUSER");
    // One query on the first call and two on each of the next two calls make five log entries.
    EXPECT_EQ(Calls(), (TStringList{IQ(kIbmiCurrentSchema), IQ(kIbmiCurrentSchema),
                                    IQ("select current schema from sysibm.sysdummy1"), IQ(kIbmiCurrentSchema),
                                    IQ("select current schema from sysibm.sysdummy1")}));
}

TEST_F(Db2ForIbmi, SetSchemaRefusedThenSetCurrentSchema)
{
    // The name is quoted and keeps its case.
    ibmi.SetCurrentSchema(conn, "Sales");
    backend->OnError("set schema \"a\"\"b\"", "SQL0104");
    // The embedded quote is doubled. When "set schema" is refused, the same name is retried with
    // "set current schema".
    ibmi.SetCurrentSchema(conn, "a\"b");
    EXPECT_EQ(Calls(), (TStringList{"Execute:set schema \"Sales\"", "Execute:set schema \"a\"\"b\"",
                                    "Execute:set current schema \"a\"\"b\""}));
}

TEST_F(Db2ForIbmi, SchemaListFromSchemataThenSysTablesThenTheDb2List)
{
    const std::string schemata = "select distinct SCHEMA_NAME from QSYS2.SCHEMATA";
    const std::string tables =
        "select TABLE_SCHEMA as SCHEMA_NAME from QSYS2.SYSTABLES group by TABLE_SCHEMA order by TABLE_SCHEMA";
    const std::string db2 = "select SCHEMANAME from SYSCAT.SCHEMATA order by SCHEMANAME";
    // Names are trimmed of trailing blanks, and rows keep their order.
    Once(schemata, {"SCHEMA_NAME"}, {{IS("MYLIB     ")}, {IS("QSYS2")}});
    EXPECT_EQ(ibmi.CreateSchemaList(conn), (TStringList{"MYLIB", "QSYS2"}));

    // Once SCHEMATA fails, each call goes on to the SYSTABLES query grouped by schema.
    backend->OnError(schemata, "SQL0551");
    Once(tables, {"SCHEMA_NAME"}, {{IS("LIB1  ")}});
    EXPECT_EQ(ibmi.CreateSchemaList(conn), TStringList{"LIB1"});

    backend->OnError(tables, "SQL0551");
    // With both QSYS2 queries failing, the third call takes the inherited SYSCAT list.
    backend->OnRows(db2, {"SCHEMANAME"}, {{IS("FROM_SYSCAT")}});
    EXPECT_EQ(ibmi.CreateSchemaList(conn), TStringList{"FROM_SYSCAT"});
    // One call on the first attempt, two on the second and three on the third give six calls.
    EXPECT_EQ(Calls(), (TStringList{IQ(schemata), IQ(schemata), IQ(tables), IQ(schemata), IQ(tables), IQ(db2)}));
    // Each fallback is a warning, the level that reaches standard error, naming what was not read and why.
    EXPECT_EQ(DialectLog(), (TStringList{"W|Db2 for i schema list of QSYS2.SCHEMATA not read: SQL0551",
                                         "W|Db2 for i schema list of QSYS2.SCHEMATA not read: SQL0551",
                                         "W|Db2 for i schema list not read: SQL0551"}));
}

TEST_F(Db2ForIbmi, TableListsLogicalFilesAsViews)
{
    const std::string select = "select rtrim(TABLE_NAME), rtrim(TABLE_SCHEMA), TABLE_TYPE as TYPE from QSYS2.SYSTABLES";
    // Asking for views adds the 'V' and 'M' types to the filter. Otherwise only the SQL text
    // differs.
    const std::pair<bool, std::string> cases[] = {
        {true, select + " where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M') and TABLE_SCHEMA = 'LIB'"},
        {false, select + " where TABLE_TYPE in ('P', 'L', 'T', 'A') and TABLE_SCHEMA = 'LIB'"},
    };
    for (const auto& [views, sql] : cases) {
        ClearCalls();
        // Both cases answer the same six rows, so the flags below come from TABLE_TYPE and schema,
        // not from the filter.
        Once(sql, {"1", "2", "TYPE"},
             {{IS("ORDERS  "), IS("LIB "), IS("P")},
              {IS("ORDERSL1"), IS("LIB"), IS("L")},
              {IS("ORDERSV"), IS("LIB"), IS("V")},
              {IS("MQT"), IS("LIB"), IS("M")},
              {IS("ALIAS1"), IS("LIB"), IS("A")},
              {IS("SYSTABLES"), IS("SYSIBM"), IS("T")}});
        const auto list = ibmi.CreateTableList(conn, "LIB", false, views);
        TStringList got;
        for (int i = 0; i < list->Count(); ++i) {
            const TTableInfo& t = list->GetTableInfo(i);
            // Each entry is the schema.table key followed by one letter per flag that is set.
            got.push_back(fmt::format("{}|{}{}{}{}", list->Key(i), t.IsView ? "V" : "", t.IsMaterializedView ? "M" : "",
                                      t.IsSynonym ? "A" : "", t.IsSystem ? "S" : ""));
        }
        // Types map as follows: P sets no flag, L and V set the view flag, M sets the materialized
        // flag, and A sets the synonym flag. The SYSIBM row is marked as a system table. Names and
        // schemas come back trimmed.
        EXPECT_EQ(got, (TStringList{"LIB.ORDERS|", "LIB.ORDERSL1|V", "LIB.ORDERSV|V", "LIB.MQT|M", "LIB.ALIAS1|A",
                                    "SYSIBM.SYSTABLES|S"}));
        EXPECT_EQ(Calls(), TStringList{IQ(sql)});
    }
    // No schema: every library; a failure asks SYSCAT, and then the provider.
    ClearCalls();
    // Without a schema, the schema condition is dropped from the WHERE clause.
    Once(select + " where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M')", {"1", "2", "TYPE"}, {});
    EXPECT_EQ(ibmi.CreateTableList(conn, "", false, true)->Count(), 0);
    backend->OnError(select + " where TABLE_TYPE in ('P', 'L', 'T', 'A')", "SQL0551");
    backend->OnError("select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', 'A', 'G')",
                     "SQL0204");
    // SYSCAT also fails, so the provider's own table list is asked. It is logged as a bare
    // "CreateTableList".
    EXPECT_EQ(ibmi.CreateTableList(conn, "", false, false)->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{IQ(select + " where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M')"),
                                    IQ(select + " where TABLE_TYPE in ('P', 'L', 'T', 'A')"),
                                    IQ("select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE "
                                       "in ('T', 'A', 'G')"),
                                    "CreateTableList"}));
}

// Schema and table are inserted verbatim, so callers pass the case that the dialect is expected to
// produce.
std::string IbmiColumnsSql(const std::string& schema, const std::string& table)
{
    return "select c.COLUMN_NAME as COLNAME, c.DATA_TYPE as TYPENAME, c.LENGTH, c.NUMERIC_SCALE as SCALE, "
           "c.IS_NULLABLE as NULLS, c.COLUMN_DEFAULT as DEFAULT_VALUE from QSYS2.SYSCOLUMNS c where TABLE_SCHEMA = '" +
           schema + "' and TABLE_NAME = '" + table + "' order by ORDINAL_POSITION";
}

// The spacing is part of the expected text, because the backend matches whole statements.
std::string IbmiKeySql(const std::string& schema, const std::string& table)
{
    return "select   COLUMN_NAME from   QSYS2.SYSCST C   inner join QSYS2.SYSKEYCST KC     on KC.CONSTRAINT_SCHEMA = "
           "C.CONSTRAINT_SCHEMA     and KC.CONSTRAINT_NAME = C.CONSTRAINT_NAME where   C.CONSTRAINT_TYPE = 'PRIMARY "
           "KEY'   and C.TABLE_SCHEMA = '" +
           schema + "' " + "  and C.TABLE_NAME = '" + table + "' " + "order by " + "  KC.ORDINAL_POSITION ";
}

TEST_F(Db2ForIbmi, ColumnDetailsWithTheShorterSizedTypeList)
{
    const std::vector<std::string> fields = {"COLNAME", "TYPENAME", "LENGTH", "SCALE", "NULLS", "DEFAULT_VALUE"};
    // In these rows a null scale or a scale of 0 is read back as -1. NULLS "N" means not null.
    Once(IbmiColumnsSql("LIB", "ORDERS"), fields,
         {{IS("ID"), IS("INTEGER"), IN(4), IN(0), IS("N"), TVariant()},
          {IS("PRICE"), IS("DECIMAL"), IN(10), IN(2), IS("Y"), IS("0")},
          {IS("NAME"), IS("VARCHAR"), IN(40), TVariant(), IS("Y"), TVariant()},
          {IS("KANA"), IS("GRAPHIC"), IN(10), TVariant(), IS("Y"), TVariant()},
          {IS("D"), IS("DECFLOAT"), IN(16), TVariant(), IS("Y"), TVariant()}});
    Once(IbmiKeySql("LIB", "ORDERS"), {"COLUMN_NAME"}, {{IS("ID")}});
    // An unquoted name is uppercased, so "lib.orders" is looked up as LIB and ORDERS.
    const auto list = ibmi.CreateTableColumnDetailList(conn, "lib.orders");
    TStringList got;
    for (int i = 0; i < list->Count(); ++i) {
        const TColumnInfo& c = list->GetColumnInfo(i);
        got.push_back(
            fmt::format("{}|{}|{}|{}|{}|{}", c.Name, c.DataType, c.nSize, c.nScale, c.IsNotNull, c.DBComment));
    }
    // Only DECIMAL and VARCHAR get a size suffix. DECIMAL becomes (10, 2) from length and scale,
    // while GRAPHIC and DECFLOAT stay bare.
    EXPECT_EQ(got,
              (TStringList{"ID|INTEGER|4|-1|true|", "PRICE|DECIMAL(10, 2)|10|2|false|", "NAME|VARCHAR(40)|40|-1|false|",
                           "KANA|GRAPHIC|10|-1|false|", "D|DECFLOAT|16|-1|false|"}));
    // The QSYS2 column query selects no comment column, so the list has no comments.
    EXPECT_FALSE(list->WithComment);
    EXPECT_EQ(list->PrimaryKeys, "ID");

    // A quoted name keeps its case; a failing QSYS2 view leaves the answer to the Db2 operation.
    backend->OnError(IbmiColumnsSql("LIB", "Orders"), "SQL0551");
    // The SYSCAT form of the column query answers after the QSYS2 one fails. The primary key is
    // still read from QSYS2.
    backend->OnRows("select c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as DEFAULT_VALUE, c.REMARKS "
                    "as COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = 'LIB' and c.TABNAME = 'Orders' order by "
                    "c.COLNO",
                    fields, {});
    backend->OnRows(IbmiKeySql("LIB", "Orders"), {"COLUMN_NAME"}, {});
    ClearCalls();
    // The schema is uppercased, but the quoted table keeps its case, "Orders".
    EXPECT_EQ(ibmi.CreateTableColumnDetailList(conn, "LIB.\"Orders\"")->Count(), 0);
    EXPECT_EQ(Calls(), (TStringList{IQ(IbmiColumnsSql("LIB", "Orders")),
                                    IQ("select c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as "
                                       "DEFAULT_VALUE, c.REMARKS as COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = "
                                       "'LIB' and c.TABNAME = 'Orders' order by c.COLNO"),
                                    IQ(IbmiKeySql("LIB", "Orders"))}));
}

TEST_F(Db2ForIbmi, PrimaryKeyJoinsItsColumnsAndWarnsOfAFailure)
{
    // A name without a schema first asks for the current schema, here LIB.
    Once(kIbmiCurrentSchema, {"1"}, {{IS("LIB")}});
    Once(IbmiKeySql("LIB", "ORDER_LINES"), {"COLUMN_NAME"}, {{IS("ORDER_ID")}, {IS("LINE")}});
    // Key columns are joined in ordinal order with a comma and no space.
    EXPECT_EQ(ibmi.GetTablePrimaryKey(conn, "ORDER_LINES"), "ORDER_ID,LINE");
    backend->OnError(IbmiKeySql("LIB", "GONE"), "SQL0551 not authorized");
    // With the schema given, no current-schema query is sent. A failed key query yields an empty
    // string.
    EXPECT_EQ(ibmi.GetTablePrimaryKey(conn, "LIB.GONE"), "");
    EXPECT_EQ(Calls(), (TStringList{IQ(kIbmiCurrentSchema), IQ(IbmiKeySql("LIB", "ORDER_LINES")),
                                    IQ(IbmiKeySql("LIB", "GONE"))}));
    const TStringList log = DialectLog();
    // The warning carries the whole backend error text.
    EXPECT_EQ(log, TStringList{"W|Primary key of LIB.GONE not read: SQL0551 not authorized"});
}

TEST_F(Db2ForIbmi, IndexListGroupsKeyColumnsInOrder)
{
    // Matched exactly, including the CRLF line breaks and the blanks before them.
    const std::string sql = "select\r\n  K.INDEX_NAME\r\n  , K.COLUMN_NAME\r\n  , '0' as ISNUNIQUE\r\n  , '0' as "
                            "ISPRIMARY\r\nfrom\r\n  QSYS2.SYSKEYS K\r\n  inner join QSYS2.SYSINDEXES I\r\n    on "
                            "I.INDEX_SCHEMA = K.INDEX_SCHEMA and I.INDEX_NAME = K.INDEX_NAME\r\nwhere\r\n  "
                            "I.TABLE_SCHEMA='LIB' \r\n  and I.TABLE_NAME='ORDERS' \r\norder by \r\n  K.INDEX_NAME, "
                            "K.ORDINAL_POSITION\r\n";
    const std::vector<std::string> fields = {"INDEX_NAME", "COLUMN_NAME", "ISNUNIQUE", "ISPRIMARY"};
    // Consecutive rows with the same INDEX_NAME form one index, so IX1 gets A, B, C and IX2 gets
    // B.
    Once(sql, fields,
         {{IS("IX1"), IS("A"), IS("0"), IS("0")},
          {IS("IX1"), IS("B"), IS("0"), IS("0")},
          {IS("IX1"), IS("C"), IS("0"), IS("0")},
          {IS("IX2"), IS("B"), IS("0"), IS("0")}});
    const auto list = ibmi.CreateIndexList(conn, "LIB.ORDERS");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetIndexInfo(0).ColumnNameList(), "A,B,C");
    // The query answers ISNUNIQUE and ISPRIMARY as the constant '0', so neither flag is ever set
    // from QSYS2.
    EXPECT_FALSE(list->GetIndexInfo(0).IsUnique || list->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(list->GetIndexInfo(1).ColumnNameList(), "B");

    // A failure keeps what was read and asks nothing else.
    backend->OnError(sql, "SQL0551");
    EXPECT_EQ(ibmi.CreateIndexList(conn, "LIB.ORDERS")->Count(), 0);
    // The failed second call is not followed by any other query.
    EXPECT_EQ(Calls(), (TStringList{IQ(sql), IQ(sql)}));
}

TEST_F(Db2ForIbmi, ForeignKeysAreTheDb2Ones)
{
    backend->StrictQueries = false;
    ibmi.CreateFkList(conn, "", "LIB.ORDERS");
    ASSERT_EQ(Calls().size(), 1u);
    // Only a fragment is checked, because the inherited Db2 statement is not scripted in full.
    EXPECT_NE(Calls()[0].find("from   SYSIBM.SQLFOREIGNKEYS F where  F.FKTABLE_SCHEM = 'LIB' and F.FKTABLE_NAME = "
                              "'ORDERS' order by"),
              std::string::npos);
}

TEST_F(Db2ForIbmi, TableCommentsUnderSeparatorAndTrimSettings)
{
    const std::string sql = "select rtrim(TABLE_SCHEMA) as SCHEMA_NAME, rtrim(TABLE_NAME) as TABLE_NAME, "
                            "rtrim(TABLE_TEXT) as LABEL, LONG_COMMENT as COMMENTS from QSYS2.SYSTABLES where "
                            "TABLE_SCHEMA = 'LIB' and (TABLE_TEXT is not null or LONG_COMMENT is not null)";
    struct IbmiCase {
        uint32_t separator;
        bool trim;
        TVariant label, comment;
        const char* text;
    };
    // A null label with separator 0 gives the comment alone, while separator 4 keeps a leading
    // ':'. A set label with separator 0 drops the long comment. With trim on, the parts are joined
    // by one space and the line break in the comment does not appear.
    const IbmiCase cases[] = {
        {7, true, IS("Orders"), IS("Open orders"), "Orders Open orders"},
        {8, false, IS("Orders"), IS("Open orders"), "Orders,Open orders"},
        {0, false, IS("Orders"), IS("Open orders"), "Orders"},
        {0, false, TVariant(), IS("Open orders"), "Open orders"},
        {4, false, TVariant(), IS("Open orders"), ":Open orders"},
        {2, false, IS("Orders"), IS("Open\r\n orders"), "Orders\r\nOpen\r\n orders"},
        {2, true, IS("Orders"), IS("Open\r\n orders"), "Orders Open orders"},
    };
    for (const IbmiCase& c : cases) {
        Option().TableCommentSeparator = c.separator;
        Option().Db2TromCommentDb2_400 = c.trim;
        Once(sql, {"SCHEMA_NAME", "TABLE_NAME", "LABEL", "COMMENTS"}, {{IS("LIB"), IS("Orders"), c.label, c.comment}});
        // The mixed-case table name is quoted in the list key.
        EXPECT_EQ(ibmi.CreateTableCommentList(conn, "LIB")->Get("LIB.\"Orders\""), c.text) << c.separator;
    }
    // No schema: every library; a failure asks SYSCAT.
    ClearCalls();
    const std::string all = "select rtrim(TABLE_SCHEMA) as SCHEMA_NAME, rtrim(TABLE_NAME) as TABLE_NAME, "
                            "rtrim(TABLE_TEXT) as LABEL, LONG_COMMENT as COMMENTS from QSYS2.SYSTABLES where "
                            "(TABLE_TEXT is not null or LONG_COMMENT is not null)";
    const std::string db2 = "select rtrim(TABSCHEMA) as SCHEMA_NAME,  rtrim(TABNAME) as TABLE_NAME, REMARKS as "
                            "COMMENTS from SYSCAT.TABLES where REMARKS is not null";
    // Without a schema, the QSYS2 query has no schema condition. Its failure leads to the SYSCAT
    // REMARKS query.
    backend->OnError(all, "SQL0551");
    backend->OnRows(db2, {"SCHEMA_NAME", "TABLE_NAME", "COMMENTS"}, {{IS("LIB"), IS("T"), IS("from SYSCAT")}});
    EXPECT_EQ(ibmi.CreateTableCommentList(conn, "")->Get("LIB.T"), "from SYSCAT");
    EXPECT_EQ(Calls(), (TStringList{IQ(all), IQ(db2)}));
}

TEST_F(Db2ForIbmi, ColumnCommentsFromHeadingTextAndLongComment)
{
    const std::string sql =
        "select   rtrim(COLUMN_NAME) as COLUMN_NAME   , rtrim(COLUMN_HEADING) as COLUMN_HEADING   , "
        "rtrim(COLUMN_TEXT) as COLUMN_TEXT   , rtrim(LONG_COMMENT) as COMMENTS from   QSYS2.SYSCOLUMNS where   "
        "(COLUMN_HEADING is not null or COLUMN_TEXT is not null or LONG_COMMENT is not null)   and "
        "TABLE_SCHEMA='LIB' " +
        std::string("  and TABLE_NAME='ORDERS' ");
    // Bit 4 makes ':' the separator, and with trim off the texts are kept as read.
    Option().TableCommentSeparator = 4;
    Option().Db2TromCommentDb2_400 = false;
    // CUSNO's heading equals its name, and its text is used. ORDNO's differing heading wins over
    // its text. NAME_ONLY has no text, so the heading equal to its name is kept.
    Once(sql, {"COLUMN_NAME", "COLUMN_HEADING", "COLUMN_TEXT", "COMMENTS"},
         {{IS("CUSNO"), IS("CUSNO"), IS("Customer number"), TVariant()},
          {IS("ORDNO"), IS("Order"), IS("Order number"), IS("The order")},
          {IS("LABEL_ONLY"), IS("Label"), TVariant(), TVariant()},
          {IS("NOTE_ONLY"), TVariant(), TVariant(), IS("Just a note")},
          {IS("NAME_ONLY"), IS("NAME_ONLY"), TVariant(), IS("x")}});
    const auto comments = ibmi.CreateTableColumnComment(conn, "LIB.ORDERS");
    EXPECT_EQ(comments->Get("CUSNO"), "Customer number");
    EXPECT_EQ(comments->Get("ORDNO"), "Order:The order");
    // A label without a long comment stands alone, without a dangling separator.
    EXPECT_EQ(comments->Get("LABEL_ONLY"), "Label");
    EXPECT_EQ(comments->Get("NOTE_ONLY"), "Just a note");
    EXPECT_EQ(comments->Get("NAME_ONLY"), "NAME_ONLY:x");

    backend->OnError(sql, "SQL0551");
    const std::string db2 = "select COLNAME as COLUMN_NAME, REMARKS as COMMENTS from SYSCAT.COLUMNS where REMARKS is "
                            "not null and TABSCHEMA='LIB' and TABNAME='ORDERS'";
    backend->OnRows(db2, {"COLUMN_NAME", "COMMENTS"}, {{IS("ID"), IS("from SYSCAT")}});
    // After the QSYS2 query fails, the SYSCAT REMARKS query answers instead.
    EXPECT_EQ(ibmi.CreateTableColumnComment(conn, "LIB.ORDERS")->Get("ID"), "from SYSCAT");
    EXPECT_EQ(Calls(), (TStringList{IQ(sql), IQ(sql), IQ(db2)}));
}

TEST_F(Db2ForIbmi, PropertiesAreTheWholeSysTablesRow)
{
    const std::string sql =
        "select\r\n  * \r\nfrom\r\n  QSYS2.SYSTABLES\r\nwhere\r\n  TABLE_SCHEMA='LIB'\r\n  and TABLE_NAME='ORDERS'\r\n";
    // Each column becomes NAME=value in select order, with the integer 120 written as "120".
    Once(sql, {"TABLE_NAME", "PACKED_DESC", "ROW_LENGTH"}, {{IS("ORDERS"), IS("x"), IN(120)}}, 2);
    EXPECT_EQ(ibmi.CreateExtendPropertyList(conn, "LIB.ORDERS", "TABLE"),
              (TStringList{"TABLE_NAME=ORDERS", "PACKED_DESC=x", "ROW_LENGTH=120"}));
    // A SYNONYM asks the same SYSTABLES query, which is why the answer is scripted for two calls.
    EXPECT_EQ(ibmi.CreateExtendPropertyList(conn, "LIB.ORDERS", "SYNONYM").size(), 3u);

    backend->OnError(sql, "SQL0551");
    const std::string db2 = "select * from SYSCAT.TABLES where TABSCHEMA='LIB' and TABNAME='ORDERS'";
    backend->OnRows(db2, {"TABSCHEMA"}, {{IS("LIB")}});
    EXPECT_EQ(ibmi.CreateExtendPropertyList(conn, "LIB.ORDERS", "TABLE"), TStringList{"TABSCHEMA=LIB"});
    // Two successful calls, one failure and then the SYSCAT query make four calls.
    EXPECT_EQ(Calls(), (TStringList{IQ(sql), IQ(sql), IQ(sql), IQ(db2)}));
}

TEST_F(Db2ForIbmi, TablesAndIndexesByName)
{
    const std::string table =
        "select count(*) as CNT from QSYS2.SYSTABLES where TABLE_SCHEMA = 'LIB' and TABLE_NAME = 'ORDERS'";
    // A count of 0 means the name is not a table.
    backend->OnRows(table, {"CNT"}, {{IN(0)}});
    EXPECT_FALSE(ibmi.IsTable(conn, "LIB.ORDERS"));
    const std::string index = "select TABLE_NAME, TABLE_SCHEMA as CNT from QSYS2.SYSINDEXES where INDEX_SCHEMA = "
                              "'LIB' and INDEX_NAME = 'IX1'";
    backend->OnRows(index, {"TABLE_NAME", "CNT"}, {{IS("ORDERS"), IS("LIB")}});
    // The owning table is built as schema.table from the row's TABLE_SCHEMA and TABLE_NAME values.
    EXPECT_EQ(ibmi.IndexToTableName(conn, "LIB.IX1"), "LIB.ORDERS");
    EXPECT_EQ(Calls(), (TStringList{IQ(table), IQ(index)}));
}

} // namespace
} // namespace kdn2::test
