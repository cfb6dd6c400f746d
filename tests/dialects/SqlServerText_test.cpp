// The SQL Server dialect's comments, sources, identity insertion, current schema, quoting, TOP test and literals over
// scripted servers, with the exact statements sent.
#include <gtest/gtest.h>

#include "dialects/SqlServerSupport.h"

namespace kdn2::test {
namespace {

const std::string kTextCurrentSchema = "select SCHEMA_NAME() as SchemaName";

std::string TableCommentsNew(const std::string& filter)
{
    const auto part = [&](const char* view) {
        return std::string(
                   "select\r\n  s.name as SCHEMA_NAME\r\n  , t.name as TABLE_NAME\r\n  , ep.value as COMMENTS\r\n"
                   "from\r\n  ") +
               view +
               " t\r\n  inner join sys.extended_properties ep\r\n    on ep.major_id = t.object_id\r\n"
               "  inner join sys.schemas s\r\n    on s.schema_id = t.schema_id\r\nwhere\r\n  ep.class=1\r\n"
               "  and ep.name='MS_Description'\r\n  and ep.minor_id=0\r\n" +
               filter;
    };
    // The order by follows the second half's filter, so it sorts the whole union once rather than
    // only the views.
    return part("sys.tables") + "union all\r\n" + part("sys.views") + "order by\r\n  s.name, t.name";
}

// The old catalog has no schemas, so SCHEMA_NAME is the constant 'dbo'. The filter goes straight
// after the smallid test. For example, schema "dbo" appends "\r\n  and 'dbo' = 'dbo' ", which is
// always true, and any other schema gives a false test and no rows.
std::string TableCommentsOld(const std::string& filter)
{
    return "select\r\n  'dbo' as SCHEMA_NAME\r\n  , tbl.name as TABLE_NAME\r\n  , value as COMMENTS\r\nfrom\r\n"
           "  sysobjects tbl\r\n  inner join sysproperties cmt\r\n    on tbl.id=cmt.id\r\n"
           "    and cmt.name = 'MS_Description'\r\n    and cmt.smallid = 0" +
           filter + "\r\norder by\r\n  tbl.name";
}

// The newer column-comment query, again over tables and views. minor_id<>0 keeps only column-level
// properties, the opposite of the table query's minor_id=0, and rows are ordered by column id.
std::string ColumnCommentsNew(const std::string& schema, const std::string& table)
{
    const auto part = [&](const char* view) {
        return std::string("select\r\n  c.name as COLUMN_NAME\r\n  , c.column_id as ID\r\n"
                           "  , ep.value as COLUMN_COMMENT\r\nfrom\r\n  ") +
               view +
               " t\r\n  inner join sys.extended_properties ep\r\n    on ep.major_id = t.object_id\r\n"
               "  inner join sys.schemas s\r\n    on s.schema_id = t.schema_id\r\n  inner join sys.columns c\r\n"
               "    on c.object_id = t.object_id\r\n    and c.column_id = ep.minor_id\r\nwhere\r\n  s.name = '" +
               schema + "'\r\n  and t.name = '" + table +
               "'\r\n  and ep.class=1 \r\n  and ep.name='MS_Description'\r\n  and ep.minor_id<>0";
    };
    return part("sys.tables") + "\r\nunion all\r\n" + part("sys.views") + "\r\norder by\r\n  ID";
}

// On the old catalog the schema is checked against the literal 'dbo', and smallid=col.colid ties
// each property to its column.
std::string ColumnCommentsOld(const std::string& schema, const std::string& table)
{
    return "select\r\n  col.name as COLUMN_NAME\r\n  , cmt.value as COLUMN_COMMENT\r\nfrom\r\n  sysobjects tbl\r\n"
           "  inner join syscolumns col\r\n    on tbl.id=col.id\r\n  inner join sysproperties cmt\r\n"
           "    on cmt.id=col.id\r\n    and cmt.name = 'MS_Description'\r\n    and cmt.smallid=col.colid\r\nwhere\r\n"
           "  'dbo'='" +
           schema + "'\r\n  and tbl.name='" + table + "'\r\norder by\r\n  col.colid";
}

// The stored-source query of the new catalog through one object view, and of the old catalog.
std::string SourceNew(const std::string& view, const std::string& schema, const std::string& name)
{
    // The view is spliced in between the other parts. Rows of syscomments are ordered by colid, so
    // concatenating their text rebuilds the stored source in order.
    return "select\r\n  c.text \r\nfrom\r\n  syscomments c \r\n  inner join " + view +
           " t \r\n    on t.object_id = c.id\r\n  inner join sys.schemas s \r\n    on s.schema_id = t.schema_id\r\n"
           "where\r\n  s.name = '" +
           schema + "'\r\n  and t.name = '" + name + "'\r\norder by \r\n  c.colid";
}

std::string SourceOld(const std::string& schema, const std::string& name)
{
    return "select\r\n  c.text \r\nfrom\r\n  syscomments c \r\n  inner join sysobjects o \r\n    on o.id = c.id\r\n"
           "where\r\n  'dbo'='" +
           schema + "'\r\n  and o.name = '" + name + "'\r\norder by \r\n  c.colid";
}

class SqlServerText : public SqlServerFixture {};

// ---- Comment lists ----

TEST_F(SqlServerText, TableCommentListsByCatalogAndSchema)
{
    // The version's first digits choose the catalog: "15.0.2000" gives the sys.* queries and
    // "8.00.2039" the old ones. An empty schema means no filter clause at all.
    struct Case {
        const char* version;
        std::string schema;
        std::string sql;
    } cases[] = {
        {"15.0.2000", "", TableCommentsNew("")},
        {"15.0.2000", "sales", TableCommentsNew("  and s.name = 'sales'")},
        {"15.0.2000", "it's", TableCommentsNew("  and s.name = 'it''s'")},
        {"8.00.2039", "", TableCommentsOld("")},
        {"8.00.2039", "dbo", TableCommentsOld("\r\n  and 'dbo' = 'dbo' ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Server(c.version);
        // Drivers that hand sql_variant over as bytes give UTF-16LE; others give the text.
        const bool bBinary = c.version[0] == '1';
        const auto value = [&](const std::u16string& text) {
            TBytes bytes;
            for (char16_t u : text) {
                bytes.push_back(static_cast<uint8_t>(u & 0xFF));
                bytes.push_back(static_cast<uint8_t>(u >> 8));
            }
            // In text form only the two comments used below are produced, as UTF-8.
            return bBinary ? TVariant(bytes) : TVariant(std::string(text == u"受注" ? "受注" : "注文"));
        };
        backend->OnRows(c.sql, {"SCHEMA_NAME", "TABLE_NAME", "COMMENTS"},
                        {{S("dbo"), S("Orders"), value(u"受注")}, {S("dbo"), S("ITEMS"), value(u"注文")}});
        // The list's keys quote mixed-case names, as [Orders], and leave an all-capitals name such
        // as ITEMS bare, matching SafedFullObjectName below.
        const auto comments = dialect.CreateTableCommentList(conn, c.schema);
        EXPECT_EQ(Sent(), TStringList{c.sql});
        EXPECT_EQ(comments->Get("[dbo].[Orders]"), "受注");
        EXPECT_EQ(comments->Get("[dbo].ITEMS"), "注文");
    }
    // A failure leaves the list empty, and nothing escapes.
    Server("15.0.2000");
    // A query error yields an empty list instead of an exception.
    backend->OnError(TableCommentsNew(""), "denied");
    EXPECT_EQ(dialect.CreateTableCommentList(conn, "")->Count(), 0);
}

TEST_F(SqlServerText, ColumnCommentLists)
{
    // The bare name "Orders" makes the dialect ask the current schema first; its answer, dbo, then
    // fills the column-comment query.
    Server("15.0.2000");
    backend->OnRows(kTextCurrentSchema, {"SchemaName"}, {{S("dbo")}});
    backend->OnRows(ColumnCommentsNew("dbo", "Orders"), {"COLUMN_NAME", "ID", "COLUMN_COMMENT"},
                    {{S("ID"), I(1), S("番号")}});
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "Orders")->Get("ID"), "番号");
    EXPECT_EQ(Sent(), (TStringList{kTextCurrentSchema, ColumnCommentsNew("dbo", "Orders")}));

    // On the old server a qualified name is split directly, and no schema query is sent.
    Server("8.00.2039");
    backend->OnRows(ColumnCommentsOld("dbo", "Orders"), {"COLUMN_NAME", "COLUMN_COMMENT"}, {{S("ID"), S("番号")}});
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "dbo.Orders")->Get("ID"), "番号");
    EXPECT_EQ(Sent(), TStringList{ColumnCommentsOld("dbo", "Orders")});

    Server("8.00.2039");
    backend->OnError(ColumnCommentsOld("dbo", "Orders"), "denied");
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "dbo.Orders")->Count(), 0);
}

// ---- Setting comments ----

std::string AddOrUpdate(const char* procedure, const char* kind, const std::string& comment, const std::string& tail)
{
    // Expands to an extended-property call with schema dbo and object Orders. tail supplies the
    // level-2 arguments: ", NULL, NULL" for the table itself, or ", N'COLUMN', N'name'" for a
    // column.
    return std::string("EXECUTE ") + procedure + " N'MS_Description', N'" + comment + "', N'SCHEMA', N'dbo', N'" +
           kind + "', N'Orders'" + tail;
}

TEST_F(SqlServerText, SettingACommentTriesTableThenViewAddThenUpdate)
{
    const std::string table = ", NULL, NULL";
    // The order SetTableComment tries: add on the table, update on the table, add on a view,
    // update on a view.
    const TStringList all = {AddOrUpdate("sp_addextendedproperty", "TABLE", "受注", table),
                             AddOrUpdate("sp_updateextendedproperty", "TABLE", "受注", table),
                             AddOrUpdate("sp_addextendedproperty", "VIEW", "受注", table),
                             AddOrUpdate("sp_updateextendedproperty", "VIEW", "受注", table)};
    // With k failing statements, exactly k+1 are sent. For example, k=2 fails both table attempts,
    // and the view add succeeds as the third statement.
    for (size_t failing = 0; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        Server("15.0.2000");
        for (size_t i = 0; i < failing; ++i) backend->OnError(all[i], "property exists");
        dialect.SetTableComment(conn, "dbo.Orders", "受注");
        EXPECT_EQ(Sent(), TStringList(all.begin(), all.begin() + static_cast<long>(failing) + 1));
    }
    Server("15.0.2000");
    // When all four fail, the message is the fixed prefix, "\r", then the error text of the last
    // attempt, not of the first.
    for (size_t i = 0; i < 4; ++i) backend->OnError(all[i], i == 3 ? "Object is invalid." : "other");
    try {
        dialect.SetTableComment(conn, "dbo.Orders", "受注");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "テーブルコメントの設定に失敗しました。\rObject is invalid.");
    }
    EXPECT_EQ(Sent(), all);
}

TEST_F(SqlServerText, CommentsWithQuotesAreSetAndColumnsNamed)
{
    // The apostrophe is doubled inside the N'' literal: the first attempt succeeds.
    Server("15.0.2000");
    // The comment's apostrophe is doubled inside N'...', so the first attempt succeeds and nothing
    // else is sent.
    dialect.SetTableComment(conn, "dbo.Orders", "Bob's orders");
    EXPECT_EQ(Sent(), TStringList{AddOrUpdate("sp_addextendedproperty", "TABLE", "Bob''s orders", ", NULL, NULL")});

    Server("15.0.2000");
    // A column comment still uses the TABLE level-1 kind. The column name's quote is doubled just
    // like the comment's.
    const std::string column = ", N'COLUMN', N'Unit''s'";
    backend->OnError(AddOrUpdate("sp_addextendedproperty", "TABLE", "x", column), "exists");
    dialect.SetTableColumnComment(conn, "dbo.Orders", "Unit's", "x");
    EXPECT_EQ(Sent(), (TStringList{AddOrUpdate("sp_addextendedproperty", "TABLE", "x", column),
                                   AddOrUpdate("sp_updateextendedproperty", "TABLE", "x", column)}));

    Server("15.0.2000");
    // The pattern makes every EXECUTE fail, so all four attempts run before the exception.
    backend->OnMatch("EXECUTE .*").Error = "no such column";
    try {
        dialect.SetTableColumnComment(conn, "dbo.Orders", "C", "x");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "テーブルカラムコメントの設定に失敗しました。\rno such column");
    }
    EXPECT_EQ(Sent().size(), 4u);
}

// ---- Sources ----

TEST_F(SqlServerText, TableSourceIsFiveLinesWithBracketedNames)
{
    const std::vector<std::string> fields = {"COLUMN_NAME", "DATA_TYPE",     "LENGTH",         "PRECISION",
                                             "SCALE",       "IS_NULLABLE",   "COLUMN_DEFAULT", "COMPUTE_COLUMN",
                                             "is_identity", "COLUMN_COMMENT"};
    // Registers a pattern-matched answer, so the long column and key queries need not be spelled
    // out here.
    const auto answer = [&](const char* pattern, std::vector<std::string> columns,
                            std::vector<std::vector<TVariant>> rows) {
        TScriptAnswer& a = backend->OnMatch(pattern);
        a.Columns = std::move(columns);
        a.Rows = std::move(rows);
    };
    Server("15.0.2000");
    // Expected rendering: NOT NULL only for non-nullable columns. nvarchar's LENGTH of 100 appears
    // as nvarchar(50). The default "(N'')" loses its outer parentheses. A key row adds the primary
    // key line.
    answer("select c\\.name AS COLUMN_NAME.*", fields,
           {{S("ID"), S("int"), I(4), I(10), I(0), B(false), kNull, kNull, B(false), kNull},
            {S("Name"), S("nvarchar"), I(100), I(0), I(0), B(true), S("(N'')"), kNull, B(false), kNull}});
    answer("select c\\.name as col_name.*", {"col_name"}, {{S("ID")}});
    EXPECT_EQ(dialect.GetSource(conn, "dbo.T", "TABLE", ""),
              "create table dbo.T (\r\n  ID int not null\r\n  , [Name] nvarchar(50) default N''\r\n"
              "  , primary key (ID)\r\n);\r\n");
    EXPECT_EQ(Sent().size(), 3u) << "the columns with their key, then the key";

    // Computed columns, and a "]" inside a name that must not end the bracket.
    Server("15.0.2000");
    // A "]" inside a name is doubled inside the brackets. A computed column is written as "name as
    // expression" with no type, and with no key rows there is no primary key line.
    answer("select c\\.name AS COLUMN_NAME.*", fields,
           {{S("a]b"), S("int"), I(4), I(10), I(0), B(true), kNull, kNull, B(false), kNull},
            {S("TOTAL"), S("int"), I(4), I(10), I(0), B(true), kNull, S("([a]]b]*(2))"), B(false), kNull}});
    answer("select c\\.name as col_name.*", {"col_name"}, {});
    EXPECT_EQ(dialect.GetSource(conn, "dbo.T", "TABLE", ""),
              "create table dbo.T (\r\n  [a]]b] int\r\n  , TOTAL as ([a]]b]*(2))\r\n);\r\n");

    // No columns, no text.
    Server("15.0.2000");
    // Unscripted queries then get no error here. The column query finds nothing, and GetSource
    // must return an empty string, not a bare create table.
    backend->StrictQueries = false;
    EXPECT_EQ(dialect.GetSource(conn, "dbo.Missing", "TABLE", ""), "");
}

TEST_F(SqlServerText, StoredSourcesByObjectType)
{
    // The type picks the object view: VIEW sys.all_views, SYNONYM sys.synonyms, PROCEDURE
    // sys.procedures, and anything else sys.all_objects. The old catalog always uses sysobjects.
    struct Case {
        const char* version;
        const char* type;
        std::string sql;
    } cases[] = {
        {"15.0.2000", "VIEW", SourceNew("sys.all_views", "dbo", "V")},
        {"15.0.2000", "SYNONYM", SourceNew("sys.synonyms", "dbo", "V")},
        {"15.0.2000", "PROCEDURE", SourceNew("sys.procedures", "dbo", "V")},
        {"15.0.2000", "FUNCTION", SourceNew("sys.all_objects", "dbo", "V")},
        // Lower case is no table request: the stored source, which a table has none of.
        {"15.0.2000", "table", SourceNew("sys.all_objects", "dbo", "V")},
        {"8.00.2039", "VIEW", SourceOld("dbo", "V")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Server(c.version);
        // The two text rows are joined with no separator, giving "create view V as select 1 as
        // [x]".
        backend->OnRows(c.sql, {"text"}, {{S("create view V as ")}, {S("select 1 as [x]")}});
        EXPECT_EQ(dialect.GetSource(conn, "dbo.V", c.type, ""), "create view V as select 1 as [x]");
        EXPECT_EQ(Sent(), TStringList{c.sql});
    }
    // The current schema completes a bare name; a failing query reaches the caller.
    Server("15.0.2000");
    // Unlike the comment lists, a failing source query throws to the caller after the schema
    // lookup.
    backend->OnRows(kTextCurrentSchema, {"SchemaName"}, {{S("sales")}});
    backend->OnError(SourceNew("sys.all_views", "sales", "V"), "denied");
    EXPECT_THROW(dialect.GetSource(conn, "V", "VIEW", ""), Exception);
    EXPECT_EQ(Sent(), (TStringList{kTextCurrentSchema, SourceNew("sys.all_views", "sales", "V")}));
}

// ---- Current schema ----

TEST_F(SqlServerText, CurrentSchema)
{
    // A failing query falls back to "dbo". The old version, and a version string that is not a
    // number, answer "dbo" without sending anything.
    struct Case {
        const char* version;
        bool fails;
        const char* answer;
        TStringList sent;
    } cases[] = {{"15.0.2000", false, "sales", {kTextCurrentSchema}},
                 {"15.0.2000", true, "dbo", {kTextCurrentSchema}},
                 {"8.00.2039", false, "dbo", {}},
                 {"SQL Server", false, "dbo", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Server(c.version);
        if (c.fails)
            backend->OnError(kTextCurrentSchema, "denied");
        else
            backend->OnRows(kTextCurrentSchema, {"SchemaName"}, {{S("sales")}});
        EXPECT_EQ(dialect.GetCurrentSchema(conn), c.answer);
        EXPECT_EQ(Sent(), c.sent);
    }
    // Changing the current schema is refused with a TKdDBException.
    EXPECT_THROW(dialect.SetCurrentSchema(conn, "sales"), TKdDBException);
}

// ---- Identity insertion ----

TEST_F(SqlServerText, IdentityInsert)
{
    // The identity-column count arrives as text. Zero means no statement and false; any other
    // count sends set IDENTITY_INSERT on or off and returns true.
    struct Case {
        const char* count;
        bool on;
        bool answer;
        const char* statement;
    } cases[] = {{"0", true, false, nullptr},
                 {"1", true, true, "set IDENTITY_INSERT [dbo].[Orders] on"},
                 {"2", false, true, "set IDENTITY_INSERT [dbo].[Orders] off"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Server("15.0.2000");
        backend->OnRows(IdentityCount("dbo", "Orders"), {"n"}, {{S(c.count)}});
        // The count query is given the names without brackets, while the set statement keeps the
        // name as passed, "[dbo].[Orders]".
        EXPECT_EQ(dialect.SetIdentityInsert(conn, "[dbo].[Orders]", c.on), c.answer);
        TStringList want = {IdentityCount("dbo", "Orders")};
        if (c.statement) want.push_back(c.statement);
        EXPECT_EQ(Sent(), want);
    }
    // Quotes in the names stay inside the literals; errors reach the caller.
    Server("15.0.2000");
    backend->OnError(IdentityCount("o'x", "T"), "denied");
    EXPECT_THROW(dialect.SetIdentityInsert(conn, "[o'x].T", true), Exception);
    // The quote in the schema o'x is doubled inside the count query's literal.
    EXPECT_EQ(Sent(), TStringList{IdentityCount("o''x", "T")});
}

// ---- Names, row limits and literals ----

TEST_F(SqlServerText, NamesAndRowLimits)
{
    // Names are bracketed only when quoting is asked for and the name is not all capitals, and a
    // "]" inside one is doubled. A schema in NoQuotedList stays bare while the table is still
    // bracketed.
    EXPECT_EQ(dialect.SafedFullObjectName("dbo", "Customers", "[", "]", true), "[dbo].[Customers]");
    EXPECT_EQ(dialect.SafedFullObjectName("DBO", "ORDERS", "[", "]", true), "DBO.ORDERS");
    EXPECT_EQ(dialect.SafedFullObjectName("dbo", "Customers", "[", "]", false), "dbo.Customers");
    EXPECT_EQ(dialect.SafedFullObjectName("dbo", "a]b", "[", "]", true), "[dbo].[a]]b]");
    dialect.NoQuotedList = {"dbo"};
    EXPECT_EQ(dialect.SafedFullObjectName("dbo", "Customers", "[", "]", true), "dbo.[Customers]");
    dialect.NoQuotedList.clear();

    // TOP counts only as an outer keyword, matched regardless of case and with or without
    // parentheses. It is not counted inside a string literal, a bracketed identifier, a line
    // comment or a subquery.
    const std::pair<const char*, bool> cases[] = {
        {"select top 10 * from T", true},     {"SELECT TOP(5) a FROM T", true},
        {"select 'top 10' from T", false},    {"select [top] from T", false},
        {"select * from T -- top 10", false}, {"select * from (select top 1 * from T) x", false},
        {"select * from T", false},
    };
    for (const auto& [sql, top] : cases) EXPECT_EQ(dialect.IsRowLimitQuery(sql), top) << sql;
}

TEST_F(SqlServerText, Literals)
{
    TDateTimeValue date;
    date.Year = 2024;
    date.Month = 3;
    date.Day = 5;
    // A date uses style 112, yyyymmdd with zero padding: March 5 becomes 20240305.
    EXPECT_EQ(dialect.DateToExpression(date), "convert(Date,'20240305',112)");
    TDateTimeValue time;
    time.Hour = 14;
    time.Minute = 7;
    time.Second = 9;
    time.Nanosecond = 45000000;
    // Time uses style 14 with milliseconds after a colon: 45000000 ns becomes 045.
    EXPECT_EQ(dialect.TimeToExpression(time), "convert(Time,'14:07:09:045',14)");
    TDateTimeValue both = date;
    both.Hour = 23;
    both.Minute = 59;
    both.Second = 1;
    both.Nanosecond = 999000000;
    // Date-time uses style 21, with 999000000 ns shown as .999.
    EXPECT_EQ(dialect.DateTimeToExpression(both), "convert(DateTime,'2024-03-05 23:59:01.999',21)");
    // Bytes become capital hex after 0x, and an empty array gives just "0x".
    EXPECT_EQ(dialect.BinaryToExpression(TBytes{0x01, 0xAB}), "0x01AB");
    EXPECT_EQ(dialect.BinaryToExpression(TBytes{}), "0x");
}

} // namespace
} // namespace kdn2::test
