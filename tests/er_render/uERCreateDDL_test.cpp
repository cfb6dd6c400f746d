// The DDL writer: name quoting and text rules, table sections, indexes, views, foreign keys, comment statements
// and the faults it reports.
#include <functional>

#include <gtest/gtest.h>

#include "er/uERView.h"
#include "er_render/ERDDLSupport.h"

using namespace kdn2;
using namespace kdn2::test;
using DdlLines = std::vector<std::string>;

namespace {

// Runs fn and returns the message of the Exception it throws, or "(no error)" when it returns
// normally, so a missing fault fails the string comparison with a readable value. Exceptions of
// other types are not caught here and end the test.
std::string DdlError(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error)";
}

// True when the lines appear one after another somewhere in the body.
bool Contains(const DdlLines& body, const DdlLines& part)
{
    // The bound i + part.size() <= body.size() keeps the unsigned arithmetic from wrapping when
    // part is longer than body. An empty part matches at i = 0, even in an empty body. For
    // example, a body of 3 lines and a part of 2 tries only the starts 0 and 1.
    for (size_t i = 0; i + part.size() <= body.size(); ++i)
        if (std::equal(part.begin(), part.end(), body.begin() + static_cast<std::ptrdiff_t>(i))) return true;
    return false;
}

// Each line is written between a leading "|" and a newline, so empty lines and trailing spaces
// stay visible in failure messages.
std::string Dump(const DdlLines& body)
{
    std::string s;
    for (const auto& l : body) s += "|" + l + "\n";
    return s;
}

// One entity shared by several tests: key column ORDER_ID with key order 0, and a nullable MEMO.
// The unnamed index of kind 0 comes out as ORDERS_IX1 in SectionOfOneEntity, so an empty index
// name gets the default name, numbered from 1.
const std::string kOrders = Entity("ORDERS", "受注",
                                   Field("受注ID", "ORDER_ID", "@INT", true, 0) +
                                       Field("メモ", "MEMO", "@VARCHAR(100)") + Index("", 0, "MEMO"));

} // namespace

// Each case gives the quote pair, whether quotes are forced, and whether dots split the name into
// parts. Split names stop at the first dot, as "a.b.c" becomes "a.[b.c]" shows. Plain names of
// letters, digits and underscores that start with a letter or underscore stay bare. A leading
// digit or a hyphen brings quotes.
TEST(DDLQuoting, SafedIdentifier)
{
    struct Case {
        const char* quotes; // start and end quote
        // Copied into the document's ForceQuoteIdentifier before the call; the writer reads it
        // from there.
        bool force;
        bool separate;
        const char* name;
        const char* written;
    };
    // "dbo.受注" quotes only its non-ASCII part while the single "受" stays bare. The empty name
    // stays empty.
    const Case cases[] = {
        {"[]", false, true, "dbo.ORDER", "dbo.ORDER"},
        {"[]", false, true, "dbo.受注", "dbo.[受注]"},
        {"[]", false, true, "受", "受"},
        {"[]", false, true, "[My Table]", "[My Table]"},
        {"[]", false, true, "My Table", "[My Table]"},
        {"[]", false, true, "a.b.c", "a.[b.c]"},
        {"[]", false, true, "_x1", "_x1"},
        {"[]", false, true, "X_1", "X_1"},
        {"[]", false, true, "ab", "ab"},
        {"[]", false, true, "1X", "[1X]"},
        {"[]", false, true, "x-y", "[x-y]"},
        {"[]", false, true, "", ""},
        {"[]", true, true, "dbo.ORDER", "[dbo].[ORDER]"},
        {"[]", true, false, "a.b", "[a.b]"},
        // The end quote inside a name is doubled, so the name stays one identifier.
        {"[]", false, true, "x]; drop table y; --", "[x]]; drop table y; --]"},
        {"\"\"", false, true, "x\"; drop table y; --", "\"x\"\"; drop table y; --\""},
        {"``", false, true, "we`ird", "`we``ird`"},
        // Only a whole quoted identifier counts as quoted already; a leading bracket alone does not.
        {"[]", false, true, "[x]; drop table y; --", "[[x]]; drop table y; --]"},
        {"\"\"", false, true, "\"Kept As Given\"", "\"Kept As Given\""},
        {"\"\"", false, true, "\"a.b\".c", "\"a.b\".c"},
        // A name quoted for another database is the name inside, written in this one's quotes.
        {"\"\"", false, true, "[x]", "\"x\""},
        {"``", false, true, "\"x\"", "`x`"},
        {"[]", false, true, "\"Order Details\"", "[Order Details]"},
        {"``", false, true, "\"Order Details\"", "`Order Details`"},
        {"\"\"", false, true, "[Key Col]", "\"Key Col\""},
        {"[]", false, true, "`a b`", "[a b]"},
        {"``", false, true, "[dbo].[a b]", "`dbo`.`a b`"},
        {"\"\"", false, true, "[a.b].c", "\"a.b\".c"},
        {"[]", false, false, "\"a.b\"", "[a.b]"},
        // Its own doubled quote is undone; this one's end quote is doubled.
        {"[]", false, true, "\"a\"\"]b\"", "[a\"]]b]"},
        {"\"\"", false, true, "[x\"]]y]", "\"x\"\"]y\""},
        // An unclosed mark of another kind is no quote.
        {"\"\"", false, true, "[a.b", "\"[a\".b"},
        // Forcing quotes leaves a quoted name alone rather than enclosing it twice.
        {"[]", true, true, "[x]", "[x]"},
        // One punctuation character or digit is no name unquoted.
        {"[]", false, true, "*", "[*]"},
        {"\"\"", false, true, ";", "\";\""},
        {"\"\"", false, true, "1", "\"1\""},
        {"\"\"", false, true, "x", "x"},
    };
    // A fresh document and writer for each case, so the forced-quote setting of one case cannot
    // reach the next.
    for (const Case& c : cases) {
        TERDocument doc;
        doc.ForceQuoteIdentifier = c.force;
        TERCreateDDL writer;
        writer.SetDocument(&doc);
        // quotes holds two characters, the start and the end quote. Each is passed as a
        // one-character string.
        EXPECT_EQ(writer.SafedIdentifier(c.name, std::string(1, c.quotes[0]), std::string(1, c.quotes[1]), c.separate),
                  c.written)
            << c.name;
    }
}

// Mended: a stored name in another target's quotes came out holding those quote characters.
TEST(DDLQuoting, NamesStoredInAnotherTargetsQuotes)
{
    // The table name is stored in double quotes and the column in brackets. The expected lines
    // show both unwrapped and requoted in each target's own marks. The key constraint name is
    // built from the unquoted name plus "_PKC" and then quoted as a whole.
    const std::string orders =
        Entity("\"Order Details\"", "明細", Field("ID", "[Key Col]", "@INT", true, 0) + Index("", 0, "[Key Col]"));
    struct Case {
        const char* manager;
        DdlLines part;
    };
    // Types 5, 6 and 7 quote with brackets, backticks and double quotes respectively, as the
    // expected lines show. Type 6 also puts the logical name in a column comment clause.
    const Case cases[] = {
        {"RDBMSType=5\nEnableTableOption=0",
         {"create table [Order Details] (", "  [Key Col] INTEGER not null",
          "  , constraint [Order Details_PKC] primary key ([Key Col])"}},
        {"RDBMSType=6\nEnableTableOption=0",
         {"create table `Order Details` (", "  `Key Col` INT not null comment 'ID'",
          "  , constraint `Order Details_PKC` primary key (`Key Col`)"}},
        {"RDBMSType=7\nEnableTableOption=0",
         {"create table \"Order Details\" (", "  \"Key Col\" integer not null",
          "  , constraint \"Order Details_PKC\" primary key (\"Key Col\")"}},
    };
    // The three lines must appear consecutively in each body, not just anywhere in it.
    for (const Case& c : cases) {
        const DdlLines body = Body(c.manager, orders);
        EXPECT_TRUE(Contains(body, c.part)) << c.manager << "\n" << Dump(body);
    }
    // The description procedure takes the names themselves, whichever quotes they were stored in.
    const DdlLines mssql = Body("RDBMSType=5", orders + Entity("[sales].[受注]", "受注", Field("ID", "ID", "@INT")));
    // The unqualified "Order Details" is given schema dbo, and the bracketed "[sales].[受注]" splits
    // into schema sales and table 受注, both written without their quotes.
    EXPECT_TRUE(Contains(mssql, {"execute sp_addextendedproperty N'MS_Description', N'明細', N'SCHEMA', N'dbo', "
                                 "N'TABLE', N'Order Details', null, null;",
                                 "execute sp_addextendedproperty N'MS_Description', N'ID', N'SCHEMA', N'dbo', "
                                 "N'TABLE', N'Order Details', N'COLUMN', N'Key Col';"}))
        << Dump(mssql);
    EXPECT_TRUE(Contains(mssql, {"execute sp_addextendedproperty N'MS_Description', N'受注', N'SCHEMA', N'sales', "
                                 "N'TABLE', N'受注', null, null;"}))
        << Dump(mssql);
}

// The list is split at commas, each name is quoted only when needed, and a separate DESC word
// becomes lower case. Repeated spaces shrink to one, and the space after a comma is dropped.
// "xDESC" stays as given because DESC is not a separate word there.
TEST(DDLQuoting, ColumnLists)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ID,NAME DESC", "ID,NAME desc"},
        {"A desc, B", "A desc,B"},
        {"A  DESC", "A desc"},
        {"xDESC", "xDESC"},
        {"", ""},
        {"\"my col\",B", "[my col],B"},
        {"\"my col\" desc", "[my col] desc"},
        // A column name is one name even when it holds a dot, as create table writes it.
        {"a.b", "[a.b]"},
        {"x]; drop table y; --", "[x]]; drop table y; --]"},
    };
    // One document and writer serve every case, as none of them changes a setting.
    TERDocument doc;
    TERCreateDDL writer;
    writer.SetDocument(&doc);
    for (const auto& [list, written] : cases)
        EXPECT_EQ(writer.SafedIdentifiersCommaText(list, "[", "]"), written) << list;
}

TEST(DDLTextRules, CommentTextStartsWithColumnsAndOnClause)
{
    TERDocument doc;
    doc.GenerateCommentStatement_LName = true;
    doc.GenerateCommentStatement_Comment = true;
    doc.GenerateCommentStatement_Separator = ":";
    // With both flags on, the logical name and the comment are joined by the separator.
    EXPECT_EQ(DDLCommentText(doc, "顧客", "得意先"), "顧客:得意先");
    doc.GenerateCommentStatement_Separator = "\t";
    // A tab separator is followed by one space before the comment.
    EXPECT_EQ(DDLCommentText(doc, "顧客", "得意先"), "顧客\t 得意先");
    doc.GenerateCommentStatement_Separator = ",";
    // An empty comment leaves only the logical name, with no trailing separator.
    EXPECT_EQ(DDLCommentText(doc, "顧客", ""), "顧客");
    doc.GenerateCommentStatement_LName = false;
    // With the logical name off, only the comment is used, so an empty comment gives an empty
    // text.
    EXPECT_EQ(DDLCommentText(doc, "顧客", ""), "");
    // The comment is trimmed: " 得意先 " gives "得意先".
    EXPECT_EQ(DDLCommentText(doc, "顧客", " 得意先 "), "得意先");

    // Whole-column prefix comparison, ignoring case. "a" is a prefix of "A,B", but "B" is not
    // (order counts), and a longer list is never a prefix of a shorter one. The empty prefix
    // always matches.
    EXPECT_TRUE(StartsWithColumns("A,B", "a"));
    EXPECT_FALSE(StartsWithColumns("A", "A,B"));
    EXPECT_FALSE(StartsWithColumns("A,B", "B"));
    EXPECT_TRUE(StartsWithColumns("A,B", ""));

    // Leading spaces, line comments and block comments are skipped, also between ON and UPDATE. ON
    // must then stand as its own word, so "ONDELETE" fails. A bare action such as "cascade" and
    // the empty text also fail.
    EXPECT_TRUE(StartsWithOnClause("on delete cascade"));
    EXPECT_TRUE(StartsWithOnClause("ON /* c */ UPDATE set null"));
    EXPECT_TRUE(StartsWithOnClause("  -- why\n on delete set null"));
    EXPECT_FALSE(StartsWithOnClause("cascade"));
    EXPECT_FALSE(StartsWithOnClause("ONDELETE cascade"));
    EXPECT_FALSE(StartsWithOnClause(""));
}

TEST(DDLTable, SectionOfOneEntity)
{
    // With the drop statement enabled, type 7 writes "cascade" after drop table. Columns after the
    // first begin with "  , ". The key becomes the constraint ORDERS_PKC inside create table, and
    // the index follows after a blank line.
    const DdlLines body = Body("RDBMSType=7\nGenerateDropTableStatement=1\nEnableTableOption=0", kOrders);
    const DdlLines expected = {
        "-- 受注",
        "drop table ORDERS cascade;",
        "",
        "create table ORDERS (",
        "  ORDER_ID integer not null",
        "  , MEMO character varying(100)",
        "  , constraint ORDERS_PKC primary key (ORDER_ID)",
        ");",
        "",
        "create index ORDERS_IX1",
        "  on ORDERS(MEMO);",
        "",
    };
    // Only the first expected.size() lines are compared, as the body goes on with later
    // statements. Comparing dumps prints both sides line by line on failure.
    EXPECT_EQ(Dump(DdlLines(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(expected.size()))),
              Dump(expected));
}

TEST(DDLTable, HeaderCautionAndDirectiveLines)
{
    // ProjectName and Author are left empty, so the header falls back to "noname" and to the user
    // name.
    auto doc =
        LoadER("RDBMSType=7\nProjectName=\nAuthor=\nBackupRestoreTempTable=1\nGenerateDropTableStatement=1", kOrders);
    TERCreateDDL writer;
    writer.SetDocument(doc.get());
    // Items holds the whole output, header included. Body starts at the first section, as
    // SectionOfOneEntity shows.
    const DdlLines items = Items(writer.CreateDDL());
    EXPECT_EQ(items[0], "-- Project Name : noname");
    // Only the 18-character label is checked, since the date and time differ on every run.
    EXPECT_EQ(items[1].substr(0, 18), "-- Date/Time    : ");
    EXPECT_EQ(items[2], "-- Author       : " + GetWindowsUserName());
    EXPECT_EQ(items[3], "-- RDBMS Type   : PostgreSQL");
    EXPECT_EQ(items[4], "-- Application  : Kd:SQL Nq-2");
    EXPECT_EQ(items[6], "/*");
    EXPECT_EQ(items[7], "  << 注意！！ >>");
    EXPECT_EQ(items[8], "  BackupToTempTable, RestoreFromTempTable疑似命令が付加されています。");
    EXPECT_EQ(items[12], "*/");
    EXPECT_EQ(items[13], "");
    // The drop statement is preceded by the backup directive and the create statement by the
    // restore directive, each as a "-- * word" line.
    EXPECT_TRUE(Contains(items, {"-- 受注", "-- * BackupToTempTable", "drop table ORDERS cascade;", "",
                                 "-- * RestoreFromTempTable", "create table ORDERS ("}))
        << Dump(items);
}

TEST(DDLTable, LogicalNamesNeverBecomeDirectives)
{
    // "-- *word" would be read back as a directive of the drop statement, and an unknown word stops the backup.
    auto doc = LoadER("RDBMSType=7\nBackupRestoreTempTable=1\nGenerateDropTableStatement=1", kOrders);
    auto* e = doc->SearchEntity("ORDERS");
    // The logical name starts with "*", so written after "-- " it would look like a directive
    // line.
    e->SetLName("*SETPARAMETER x=1");
    DdlLines body = Body(*doc);
    // An extra space after "--" keeps the name from forming "-- *word", and the backup directive
    // still follows it.
    EXPECT_TRUE(Contains(body, {"--  *SETPARAMETER x=1", "-- * BackupToTempTable"})) << Dump(body);
    // A CR LF pair inside the logical name could start a statement on a line of its own.
    e->SetLName("line one\r\ndrop table z;");
    body = Body(*doc);
    // Each of the two break characters becomes a space, giving two spaces and keeping the text on
    // the comment line.
    EXPECT_TRUE(Contains(body, {"-- line one  drop table z;"})) << Dump(body);
}

TEST(DDLTable, SeparatorsAndKeywordCase)
{
    // Separator 1 closes with ")", CR and "/". Separator 2 closes with ")", CR and "GO". Both 7
    // and 0 give ");". The CR sits inside one item, so the separator counts as part of the closing
    // line.
    const std::pair<const char*, const char*> separators[] = {{"1", ")\r/"}, {"2", ")\rGO"}, {"7", ");"}, {"0", ");"}};
    for (const auto& [value, closing] : separators) {
        const DdlLines body = Body(std::string("RDBMSType=7\nEnableTableOption=0\nSqlSeparator=") + value, kOrders);
        EXPECT_TRUE(Contains(body, {closing})) << value << Dump(body);
    }
    // UpperCaseKeyword raises DROP TABLE, CASCADE, CREATE TABLE and NOT NULL, but leaves "if
    // exists" and the type "integer" lower case. With EnableTableOption=1 the closing becomes ")
    // ;", with a space before the separator.
    const DdlLines upper = Body("RDBMSType=7\nUpperCaseKeyword=1\nGenerateDropTableStatement=1\nDropTableIfExists=1\n"
                                "EnableTableOption=1",
                                kOrders);
    EXPECT_TRUE(Contains(upper, {"DROP TABLE if exists ORDERS CASCADE;"})) << Dump(upper);
    EXPECT_TRUE(Contains(upper, {"CREATE TABLE ORDERS (", "  ORDER_ID integer NOT NULL"})) << Dump(upper);
    EXPECT_TRUE(Contains(upper, {") ;"})) << Dump(upper);

    // Drop forms by type: 0 adds "cascade constraints", 1 and 5 write the plain form, and 6 adds
    // "cascade" (as 7 does in SectionOfOneEntity).
    const std::pair<const char*, const char*> drops[] = {
        {"0", "drop table ORDERS cascade constraints;"},
        {"1", "drop table ORDERS;"},
        {"5", "drop table ORDERS;"},
        {"6", "drop table ORDERS cascade;"},
    };
    for (const auto& [type, line] : drops) {
        const DdlLines body = Body(std::string("GenerateDropTableStatement=1\nRDBMSType=") + type, kOrders);
        EXPECT_TRUE(Contains(body, {line})) << type << Dump(body);
    }
}

TEST(DDLTable, ColumnClauses)
{
    const std::string entity =
        Entity("T", "表",
               Field("版", "VER", "timestamp", false, 0) + Field("版2", "VER2", "TIMESTAMP", true) +
                   Field("名", "NAME", "@VARCHAR(10)", true, -1, "'x'", "it's a \\ path", "collate C") +
                   Field("全文", "fulltext", "@VARCHAR(10)", false, -1, "", "c") +
                   "Comment=表の説明\nTableOption=engine=InnoDB\nTableInnerOption=check (VER2 is not null)\n");
    const DdlLines sqlServer = Body("RDBMSType=5", entity);
    // Type 5 writes "null" on nullable columns and drops the "@" from the type. "timestamp" is
    // kept exactly as written, and the column option follows "not null".
    EXPECT_TRUE(Contains(sqlServer, {"  VER timestamp null", "  , VER2 TIMESTAMP not null",
                                     "  , NAME VARCHAR(10) default 'x' not null collate C"}))
        << Dump(sqlServer);
    const DdlLines mysql = Body("RDBMSType=6", entity);
    // Type 6 writes "logical:comment" in comment clauses, doubling the quote and the backslash.
    // VER, which has key order 0, becomes the key constraint. The inner option is a line of its
    // own, and the table comment comes before the table option.
    EXPECT_TRUE(Contains(mysql, {"  VER timestamp comment '版'", "  , VER2 TIMESTAMP not null comment '版2'",
                                 "  , NAME VARCHAR(10) default 'x' not null collate C comment '名:it''s a \\\\ path'",
                                 "  , fulltext VARCHAR(10)", "  , constraint T_PKC primary key (VER)",
                                 "  , check (VER2 is not null)", ") comment '表:表の説明' engine=InnoDB;"}))
        << Dump(mysql);
    // PostgreSQL keeps the backslash: its literals do not escape with it.
    const DdlLines pg = Body("RDBMSType=7", entity);
    EXPECT_TRUE(Contains(pg, {"comment on column T.NAME is '名:it''s a \\ path';"})) << Dump(pg);
}

TEST(DDLTable, Indexes)
{
    const std::string entity = Entity("SALES.ORDERS", "受注",
                                      Field("", "ID", "@INT", true, 0) + Field("", "A", "@INT") +
                                          Field("", "B", "@INT") + Index("", 0, "A") + // IX1
                                          Index("", 0, "a") +                 // same columns: skipped, still counts 2
                                          Index("", 1, "B", "tablespace x") + // IX3, compared with its option
                                          Index("", 0, "B") +                 // B was indexed: skipped, counts 4
                                          Index("IX_EXPR", 0, "lower(A), substr(A,1,3) desc") + Index("UQ", 2, "A,B"));
    const DdlLines oracle = Body("RDBMSType=0\nCreatePkIndex=1", entity);
    // Type 0 with CreatePkIndex puts the schema on each index name. Kind 1 becomes a unique index
    // with its option after the column list, and kind 2 becomes an "add constraint ... unique"
    // statement. The expression list loses the space after its comma. The key index ORDERS_PKI
    // comes before the key constraint, which is added by a separate alter table.
    EXPECT_TRUE(Contains(oracle, {"create index SALES.ORDERS_IX1", "  on SALES.ORDERS(A);", "",
                                  "create unique index SALES.ORDERS_IX3", "  on SALES.ORDERS(B) tablespace x;", "",
                                  "create index SALES.IX_EXPR", "  on SALES.ORDERS(lower(A),substr(A,1,3) desc);", "",
                                  "alter table SALES.ORDERS add constraint UQ", "  unique (A,B) ;", "",
                                  "create unique index SALES.ORDERS_PKI", "  on SALES.ORDERS(ID);", "",
                                  "alter table SALES.ORDERS", "  add constraint ORDERS_PKC primary key (ID);"}))
        << Dump(oracle);
    // Type 6 writes a kind 2 index as "add unique NAME (cols)" rather than as a named constraint.
    const DdlLines mysql =
        Body("RDBMSType=6", Entity("T", "t", Field("", "ID", "@INT", true, 0) + Index("UQ", 2, "ID")));
    EXPECT_TRUE(Contains(mysql, {"alter table T add unique UQ (ID) ;"})) << Dump(mysql);
    // A key already indexed gets no second unique index, but still its constraint.
    const DdlLines pk = Body("RDBMSType=7\nCreatePkIndex=1",
                             Entity("T", "t", Field("", "ID", "@INT", true, 0) + Index("IX_ID", 1, "id")));
    // The unique index is on "id", which matches the key ID regardless of case, so the PKI index
    // is left out.
    EXPECT_FALSE(Contains(pk, {"create unique index T_PKI"})) << Dump(pk);
    EXPECT_TRUE(Contains(pk, {"alter table T", "  add constraint T_PKC primary key (ID);"})) << Dump(pk);
}

TEST(DDLTable, OrderFiltersAndKinds)
{
    const std::string sections =
        Entity("B_TABLE", "あ", Field("", "ID", "@INT")) + Entity("A_TABLE", "い", Field("", "ID", "@INT")) +
        Entity("SKIPPED", "う", Field("", "ID", "@INT") + "NoDDL=1\n") + View("V", "ビュー", "select 1 as X");
    auto firstCreate = [](const DdlLines& body) {
        for (const auto& l : body)
            if (l.rfind("create table ", 0) == 0) return l;
        return std::string();
    };
    // With no CreateOrder setting, sections keep the document's order, so B_TABLE comes first.
    EXPECT_EQ(firstCreate(Body("RDBMSType=7", sections)), "create table B_TABLE (");
    // PName sorts by physical name, so A_TABLE comes first.
    EXPECT_EQ(firstCreate(Body("RDBMSType=7\nCreateOrder=PName", sections)), "create table A_TABLE (");
    // LName sorts by logical name, and "あ" sorts before "い", which puts B_TABLE first again.
    EXPECT_EQ(firstCreate(Body("RDBMSType=7\nCreateOrder=LName", sections)), "create table B_TABLE (");
    const DdlLines body = Body("RDBMSType=7", sections);
    // The NoDDL=1 entity appears nowhere, and the view is never written as a table.
    for (const auto& l : body) EXPECT_EQ(l.find("SKIPPED"), std::string::npos) << l;
    EXPECT_FALSE(Contains(body, {"create table V ("}));

    auto doc = LoadER("RDBMSType=7\nBackupRestoreTempTable=1", sections);
    TERCreateDDL writer;
    writer.SetDocument(doc.get());
    // Nothing is selected, so the selected-only run writes no section.
    writer.SetDDL_SelectedOnly(true);
    EXPECT_EQ(Items(writer.CreateDDL()).size(), 6u + 8u); // header and caution block only
}

TEST(DDLViews, PlainAndMaterializedPerTarget)
{
    const std::string sections =
        Entity("T", "t", Field("", "ID", "@INT")) + View("MV", "集計", "select ID from T", "MaterializedView=1\n");
    const std::string manager = "GenerateDropTableStatement=1\nDropTableIfExists=1\nUpperCaseKeyword=1\nRDBMSType=";
    // Type 7 writes a materialized view: drop and create in upper case, including IF EXISTS,
    // unlike drop table in SeparatorsAndKeywordCase. The select text goes on its own line,
    // followed by ";" alone.
    EXPECT_TRUE(
        Contains(Body(manager + "7", sections), {"DROP MATERIALIZED VIEW IF EXISTS MV;", "",
                                                 "CREATE MATERIALIZED VIEW MV AS ", "select ID from T", ";", ""}));
    // Type 5 writes the same view as a plain view.
    EXPECT_TRUE(Contains(Body(manager + "5", sections),
                         {"DROP VIEW IF EXISTS MV;", "", "CREATE VIEW MV AS ", "select ID from T", ";", ""}));
    EXPECT_TRUE(Contains(Body(manager + "6", sections), {"CREATE VIEW MV AS "}));
    // Type 1 writes the materialized view as a table built from the query, then a refresh
    // statement after it.
    const DdlLines db2 = Body("RDBMSType=1\nGenerateDropTableStatement=1", sections);
    EXPECT_TRUE(Contains(db2, {"drop table MV;", "", "create table MV as (", "select ID from T", ")",
                               " data initially deferred", " refresh deferred", " maintained by system",
                               " enable query optimization", ";", "", "refresh table MV", ";", ""}))
        << Dump(db2);

    // A view left out of the DDL still has its columns rebuilt.
    auto doc = LoadER("RDBMSType=7",
                      Entity("T", "t", Field("", "ID", "@INT")) + View("V", "v", "select ID from T", "NoDDL=1\n"));
    // The view section is looked up like an entity and cast to TERView; all its columns are then
    // removed before the run.
    auto* view = static_cast<TERView*>(doc->SearchEntity("V"));
    while (view->AttributeCount() > 0) view->Attributes().Delete(0);
    const DdlLines body = Body(*doc);
    // The run rebuilds the single column ID from the select, even though NoDDL=1 keeps the view
    // out of the output.
    EXPECT_EQ(view->AttributeCount(), 1);
    EXPECT_FALSE(Contains(body, {"create view V as "}));
}

TEST(DDLRelations, ForeignKeysNamesAndActions)
{
    // The last Relation argument selects the relationship kind: the expected output shows kinds 2
    // and 1 give constraints and kind 3 gives none.
    const std::string sections =
        Entity("CUSTOMER", "顧客", Field("", "ID", "@INT", true, 0)) +
        Entity("ORDERS", "受注",
               Field("", "ID", "@INT", true, 0) + Field("", "CID", "@INT") + Field("", "C2", "@INT")) +
        Relation("CUSTOMER", "ORDERS", "ID", "CID", 2, "PName=FK_X\nFkOnDeleteOption=ON DELETE CASCADE\n") +
        Relation("CUSTOMER", "ORDERS", "ID", "CID", 2, "FkOnDeleteOption=cascade\n") +
        Relation("CUSTOMER", "ORDERS", "ID", "C2", 1) + Relation("CUSTOMER", "ORDERS", "ID", "C2", 3);
    const DdlLines body = Body("RDBMSType=7\nCreateFk=1\nFkOnUpdateOption=set null", sections);
    // The named relation keeps FK_X and its ON DELETE text as given. Unnamed ones are numbered
    // ORDERS_FK1 and ORDERS_FK2 in order, and FK_X does not use a number. The bare "cascade" gets
    // "on delete " in front. The document-wide on-update action is appended to every constraint
    // after a CR.
    EXPECT_TRUE(Contains(body, {"alter table ORDERS",
                                "  add constraint FK_X foreign key (CID) references CUSTOMER(ID)\r  ON DELETE "
                                "CASCADE\r  on update set null;",
                                "", "alter table ORDERS",
                                "  add constraint ORDERS_FK1 foreign key (CID) references CUSTOMER(ID)\r  on delete "
                                "cascade\r  on update set null;",
                                "", "alter table ORDERS",
                                "  add constraint ORDERS_FK2 foreign key (C2) references CUSTOMER(ID)\r  on update "
                                "set null;",
                                ""}))
        << Dump(body);
    // The kind 3 relation gets no third constraint.
    EXPECT_FALSE(Contains(body, {"  add constraint ORDERS_FK3 foreign key (C2) references CUSTOMER(ID)"}));

    const DdlLines upper = Body("RDBMSType=7\nCreateFk=1\nUpperCaseKeyword=1", sections);
    // Upper case raises the added "on delete" and the stored "cascade" too. With no on-update
    // setting, nothing follows them.
    EXPECT_TRUE(Contains(upper, {"  ADD CONSTRAINT ORDERS_FK1 FOREIGN KEY (CID) REFERENCES CUSTOMER(ID)\r  ON DELETE "
                                 "CASCADE;"}))
        << Dump(upper);

    const DdlLines parentOnly = Body("RDBMSType=7\nCreateFk=1\nCreateFK_ParentCard1Only=1", sections);
    // CreateFK_ParentCard1Only=1 leaves out the kind 1 relation but keeps the kind 2 one as FK1.
    EXPECT_FALSE(Contains(parentOnly, {"  add constraint ORDERS_FK2 foreign key (C2) references CUSTOMER(ID);"}));
    EXPECT_TRUE(Contains(parentOnly, {"  add constraint ORDERS_FK1 foreign key (CID) references CUSTOMER(ID)\r  on "
                                      "delete cascade;"}))
        << Dump(parentOnly);
}

TEST(DDLRelations, ParentSideIndexes)
{
    // Relations reference CODE and ID in the parent and ID in a view, and CUSTOMER already has an
    // index named CUSTOMER_IX1.
    const std::string sections =
        Entity("SALES.CUSTOMER", "顧客",
               Field("", "ID", "@INT", true, 0) + Field("", "CODE", "@INT") + Field("", "K2", "@INT") +
                   Index("CUSTOMER_IX1", 0, "K2")) +
        Entity("ORDERS", "受注", Field("", "ID", "@INT", true, 0) + Field("", "CCODE", "@INT")) +
        View("V", "v", "select ID from ORDERS") + Relation("SALES.CUSTOMER", "ORDERS", "CODE", "CCODE", 2) +
        Relation("SALES.CUSTOMER", "ORDERS", "ID", "CCODE", 3) +
        Relation("SALES.CUSTOMER", "ORDERS", "CODE", "CCODE", 3) + Relation("V", "ORDERS", "ID", "ID", 2);
    // PostgreSQL: CUSTOMER_IX1 was written for K2, so the parent index of CODE takes the next number.
    const DdlLines pg = Body("RDBMSType=7\nCreateFk=1\nFKParentIndex=1", sections);
    EXPECT_TRUE(Contains(pg, {"create unique index CUSTOMER_IX2", "  on SALES.CUSTOMER(CODE);", ""})) << Dump(pg);
    EXPECT_FALSE(Contains(pg, {"  on SALES.CUSTOMER(ID);"})) << "the key already starts with ID";
    // A view parent still gets its index V_IX1, but no foreign key points at the view.
    EXPECT_TRUE(Contains(pg, {"create unique index V_IX1", "  on V(ID);"})) << Dump(pg);
    EXPECT_FALSE(Contains(pg, {"  add constraint ORDERS_FK2 foreign key (ID) references V(ID);"}));
    // Oracle prefixes the schema: the name written before is SALES.CUSTOMER_IX1, compared as written.
    const DdlLines oracle = Body("RDBMSType=0\nFKParentIndex=1", sections);
    EXPECT_TRUE(Contains(oracle, {"create index SALES.CUSTOMER_IX1", "  on SALES.CUSTOMER(K2);"})) << Dump(oracle);
    EXPECT_TRUE(Contains(oracle, {"create unique index SALES.CUSTOMER_IX2", "  on SALES.CUSTOMER(CODE);"}))
        << Dump(oracle);

    // A pattern without the number cannot give a free name: it is used as it is instead of searching forever.
    const DdlLines fixed = Body("RDBMSType=7\nFKParentIndex=1\nCreateFk=1\nDefaultIndexName=%0:s_IX\n"
                                "DefaultFkName=%0:s_FK",
                                sections);
    // The pattern text is written as the index name even though it repeats.
    EXPECT_TRUE(Contains(fixed, {"create unique index CUSTOMER_IX"})) << Dump(fixed);
}

TEST(DDLComments, StatementFormsPerTarget)
{
    const std::string sections =
        Entity("sales.ORDERS", "受注", Field("受注ID", "ID", "@INT", true, 0) + "Comment=受注データ\n") +
        Entity("it's", "O'Neil", Field("列'", "c'1", "@INT")) + View("V", "ビュー", "select ID from ORDERS");
    const DdlLines pg = Body("RDBMSType=7", sections);
    // Type 7 writes table and column comments as "logical:comment", or as the logical name alone
    // when there is no comment.
    EXPECT_TRUE(Contains(pg, {"comment on table sales.ORDERS is '受注:受注データ';",
                              "comment on column sales.ORDERS.ID is '受注ID';", ""}))
        << Dump(pg);
    // Names that need quotes are double-quoted, and quotes inside the literals are doubled.
    EXPECT_TRUE(
        Contains(pg, {"comment on table \"it's\" is 'O''Neil';", "comment on column \"it's\".\"c'1\" is '列''';"}))
        << Dump(pg);
    EXPECT_TRUE(Contains(pg, {"comment on view V is 'ビュー';"})) << Dump(pg);
    // Type 1 comments the view with a "comment on table" statement.
    EXPECT_TRUE(Contains(Body("RDBMSType=1", sections), {"comment on table V is 'ビュー';"}));

    const DdlLines mssql = Body("RDBMSType=5\nSqlSeparator=2\nCreateOrder=PName", sections);
    // Type 5 passes each level as an N'...' literal with quotes doubled. The schema comes from the
    // name, with dbo otherwise, and each statement ends with CR GO. PName order puts the ORDERS
    // block before the "it's" block, with a blank line between them.
    EXPECT_TRUE(Contains(mssql, {"execute sp_addextendedproperty N'MS_Description', N'受注:受注データ', N'SCHEMA', "
                                 "N'sales', N'TABLE', N'ORDERS', null, null\rGO",
                                 "execute sp_addextendedproperty N'MS_Description', N'受注ID', N'SCHEMA', N'sales', "
                                 "N'TABLE', N'ORDERS', N'COLUMN', N'ID'\rGO",
                                 "",
                                 "execute sp_addextendedproperty N'MS_Description', N'O''Neil', N'SCHEMA', N'dbo', "
                                 "N'TABLE', N'it''s', null, null\rGO",
                                 "execute sp_addextendedproperty N'MS_Description', N'列''', N'SCHEMA', N'dbo', "
                                 "N'TABLE', N'it''s', N'COLUMN', N'c''1'\rGO"}))
        << Dump(mssql);
    const DdlLines mssql2000 = Body("RDBMSType=2", sections);
    // Type 2 names the USER level instead of SCHEMA and uses VIEW for the view.
    EXPECT_TRUE(Contains(mssql2000, {"execute sp_addextendedproperty N'MS_Description', N'ビュー', N'USER', N'dbo', "
                                     "N'VIEW', N'V', null, null;"}))
        << Dump(mssql2000);
    // Type 6 writes no "comment on" statement; its comments go inside create table.
    for (const auto& l : Body("RDBMSType=6", sections)) EXPECT_EQ(l.rfind("comment on", 0), std::string::npos) << l;
}

TEST(DDLFailures, MessagesAndSelection)
{
    struct Case {
        const char* name;
        std::string manager;
        std::string sections;
        std::string message;
        std::string culprit; // PName of the selected entity, or "relation"
    };
    // Each case gives its expected message and the object the writer should select: an entity's
    // PName, "relation", or empty to skip the selection check.
    const Case cases[] = {
        {"empty_entity", "RDBMSType=7", Entity("E", "空", ""), "エンティティが空です。 - 空", "E"},
        {"index_column", "RDBMSType=7", Entity("E", "e", Field("", "A", "@INT") + Index("", 0, "A,NOPE")),
         "NOPE は E の列名ではありません。\r主キー・インデックス・制約に使用される列に問題があります。", "E"},
        {"disabled_key_column", "RDBMSType=7",
         Entity("E", "e", "Field=\"\",\"A\",\"@INT\",,0,\"\",\"\",$FFFFFFFF,\"\",\"DISABLE\"\n"),
         "E の A は無効列です。\r主キー・インデックス・制約に使用される列に問題があります。", "E"},
        // A common column of the disabled key's name stands in the table for it: the key would be built on that.
        {"disabled_key_beside_common_field",
         "RDBMSType=7\nCommonField=\"\",\"ID\",\"@INT\",\"NOT NULL\",,\"\",\"\",$FFFFFFFF",
         Entity("E", "e",
                "Field=\"\",\"ID\",\"@INT\",,0,\"\",\"\",$FFFFFFFF,\"\",\"DISABLE\"\n" + Field("", "B", "@INT")),
         "E の ID は無効列です。\r主キー・インデックス・制約に使用される列に問題があります。", "E"},
        {"disabled_fk_beside_common_field",
         "RDBMSType=7\nCreateFk=1\nCommonField=\"\",\"PID\",\"@INT\",,,\"\",\"\",$FFFFFFFF",
         Entity("P", "親", Field("", "ID", "@INT", true, 0)) +
             Entity("C", "子",
                    Field("", "ID", "@INT", true, 0) +
                        "Field=\"\",\"PID\",\"@INT\",,,\"\",\"\",$FFFFFFFF,\"\",\"DISABLE\"\n") +
             Relation("P", "C", "ID", "PID", 2),
         "C の PID は無効列です。\r主キー・インデックス・制約に使用される列に問題があります。", "relation"},
        {"duplicate_key_number", "RDBMSType=7",
         Entity("E", "e", Field("", "A", "@INT", true, 0) + Field("", "B", "@INT", true, 0)),
         "E の主キー順序 (KeyIdx) 0 "
         "が重複しているか欠けています。\r主キー・インデックス・制約に使用される列に問題があります。",
         "E"},
        {"fk_column", "RDBMSType=7\nCreateFk=1",
         Entity("P", "親", Field("", "ID", "@INT", true, 0)) + Entity("C", "子", Field("", "PID", "@INT")) +
             Relation("P", "C", "ID", "NOPE", 2),
         "NOPE は C の列名ではありません。\r主キー・インデックス・制約に使用される列に問題があります。", "relation"},
        {"fk_without_columns", "RDBMSType=7\nCreateFk=1",
         Entity("P", "親", Field("", "ID", "@INT", true, 0)) + Entity("C", "子", Field("", "PID", "@INT")) +
             Relation("P", "C", "", "", 2),
         "リレーションシップのアトリビュート（列）が設定されていません。(親 - 子)", "relation"},
        {"missing_domain", "RDBMSType=7", Entity("E", "e", Field("列", "A", "*NOPE")),
         "ユーザー定義ドメイン [NOPE] が見つかりません。: e.列", ""},
    };
    // Each case loads its own document, so the selection from one failure never carries over to
    // the next case.
    for (const Case& c : cases) {
        auto doc = LoadER(c.manager, c.sections);
        TERCreateDDL writer;
        writer.SetDocument(doc.get());
        EXPECT_EQ(DdlError([&] { writer.CreateDDL(); }), c.message) << c.name;
        if (c.culprit.empty()) continue;
        // A reported fault leaves exactly one object selected.
        ASSERT_EQ(doc->SelectedObjects().size(), 1u) << c.name;
        // A relation culprit is only checked by type, as the relation has no name to search for.
        if (c.culprit == "relation")
            EXPECT_NE(dynamic_cast<TERRelation*>(doc->SelectedObjects()[0]), nullptr) << c.name;
        else
            EXPECT_EQ(doc->SelectedObjects()[0], doc->SearchEntity(c.culprit)) << c.name;
    }
}
