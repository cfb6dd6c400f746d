// The MySQL dialect against scripted servers of other versions and set-ups: version gates, no schemas, no
// information_schema, MySQL 8 column texts, and the small text operations.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_MySQL.h"

namespace kdn2::test {
namespace {

// The columns of the foreign-key read, in its order.
const std::vector<std::string> kFkColumns = {
    "CONSTRAINT_SCHEMA", "CONSTRAINT_NAME",         "ORDINAL_POSITION",      "TABLE_SCHEMA",           "TABLE_NAME",
    "COLUMN_NAME",       "REFERENCED_TABLE_SCHEMA", "REFERENCED_TABLE_NAME", "REFERENCED_COLUMN_NAME", "DELETE_RULE",
    "UPDATE_RULE"};

// Runs the MySQL dialect against a scripted backend instead of a server. Each test calls Server
// first, to reset the backend and build a dialect whose schema use is chosen by the test. The two
// options are saved here and restored by the destructor.
class MySqlScripted : public DialectFixture {
protected:
    MySqlScripted() : m_bPk(Option().MySqlUsingPkFromInformation_schema), m_bFk(Option().MySqlUsingForeignKey)
    {
        Option().MySqlUsingPkFromInformation_schema = true;
        Option().MySqlUsingForeignKey = true;
    }
    ~MySqlScripted() override
    {
        Option().MySqlUsingPkFromInformation_schema = m_bPk;
        Option().MySqlUsingForeignKey = m_bFk;
    }

    // A fresh server of that version with its default database.
    void Server(const char* version, bool bUsingSchema, TVariant database = S("shop"))
    {
        *backend = TScriptedBackend();
        // The dialect is built before Open and handed to the connection after it. The fixture owns
        // it, and the connection only points at it.
        dialect = std::make_unique<TDBVendorOp_MySQL>(bUsingSchema);
        Open("__ConnectionType=Internal;ProviderName=MySQL", iptMySQL);
        conn.SetVendorOp(dialect.get());
        backend->OnRows("select version()", {"version()"}, {{S(version)}});
        // A null TVariant here stands for a session with no default database.
        backend->OnRows("select database()", {"database()"}, {{database}});
        // Every catalogue answer came whole: the server left no warning beside it.
        backend->OnRows("show warnings", {"Level", "Code", "Message"}, {});
    }

    // Counts the statements sent whose text equals sql exactly, so one changed space makes a miss.
    int Count(const std::string& sql)
    {
        const TStringList s = backend->Statements();
        return static_cast<int>(std::count(s.begin(), s.end(), sql));
    }

    std::unique_ptr<TDBVendorOp_MySQL> dialect;

private:
    bool m_bPk, m_bFk;
};

// Both answers are scripted in every case, so only Count shows which statement the version chose.
// Servers before 4.1 use plain "show tables" and mark no view. Later ones read table status, where
// a row whose comment is VIEW in any case counts as a view. The trailing space in "orders " is
// trimmed from the name.
TEST_F(MySqlScripted, TableListByVersion)
{
    struct Case {
        const char* version;
        const char* statement;
        bool viewMarked;
    };
    for (const Case c : {Case{"4.0.27", "show tables", false}, Case{"4.1.22", "show table status from `shop`", true},
                         Case{"5.7.44", "show table status from `shop`", true}}) {
        SCOPED_TRACE(c.version);
        Server(c.version, false);
        backend->OnRows("show tables", {"Tables_in_shop"}, {{S("orders ")}, {S("v")}});
        backend->OnRows("show table status from `shop`", {"Name", "Engine", "Comment"},
                        {{S("orders"), S("InnoDB"), S("")},
                         {S("v"), TVariant(), S("VIEW")},
                         {S("t2"), S("MyISAM"), S("view")}});
        auto list = dialect->CreateTableList(conn, "", false, true);
        EXPECT_EQ(Count(c.statement), 1);
        ASSERT_GE(list->Count(), 2);
        EXPECT_EQ(list->GetTableInfo(0).TableName, "orders");
        EXPECT_EQ(list->GetTableInfo(1).IsView, c.viewMarked);
        if (c.viewMarked) {
            EXPECT_TRUE(list->GetTableInfo(2).IsView) << "the comment view in any case";
        }
    }
}

// With no default database the table list stops with this message before anything else is asked;
// even the version is not read.
TEST_F(MySqlScripted, NoDefaultDatabaseStopsTheTableList)
{
    Server("10.11.6-MariaDB", true, TVariant());
    try {
        dialect->CreateTableList(conn, "", false, true);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "接続先データベースが不明です。\"データベース\" の項目を設定して下さい。");
    }
    EXPECT_EQ(backend->Statements(), TStringList{"select database()"});
}

// On a 4.0 server the foreign keys, the view source and the extended properties come back empty
// without a query being sent. The key is cut out of the CREATE TABLE text, even with the two
// spaces after PRIMARY KEY.
TEST_F(MySqlScripted, OldServersAnswerWithoutInformationSchema)
{
    Server("4.0.27", true);
    EXPECT_EQ(dialect->CreateFkList(conn, "", "")->Count(), 0);
    EXPECT_EQ(dialect->GetViewSource(conn, "shop.v"), "");
    EXPECT_TRUE(dialect->CreateExtendPropertyList(conn, "shop.t", "TABLE").empty());
    backend->OnRows("show create table shop.t", {"Table", "Create Table"},
                    {{S("t"), S("CREATE TABLE `t` (\n  `id` int(11),\n  `seq` int(11),\n  `u` int,\n"
                                "  PRIMARY KEY  (`id`,`seq`),\n  UNIQUE KEY `u_key` (`u`,`seq`)\n) TYPE=MyISAM")}});
    EXPECT_EQ(dialect->GetTablePrimaryKey(conn, "shop.t"), "id,seq");
    // Only "select version()" and "show create table" were sent, the version once.
    EXPECT_EQ(Count("select version()"), 1);

    // With the information_schema query refused, the constraints come from the same CREATE TABLE
    // text scripted above: the primary key and the UNIQUE KEY u_key.
    backend->OnMatch("select TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME.*", 1).Error =
        "Unknown database 'information_schema'";
    auto constraints = dialect->CreateConstraintList(conn, "shop.t");
    ASSERT_EQ(constraints->Count(), 2);
    EXPECT_EQ(constraints->GetConstraintInfo(0).ConstraintName, "PRIMARY");
    EXPECT_EQ(constraints->GetConstraintInfo(0).ConstraintContents, "id,seq");
    EXPECT_EQ(constraints->GetConstraintInfo(1).ConstraintName, "u_key");
    EXPECT_EQ(constraints->GetConstraintInfo(1).ConstraintType, "UNIQUE");
}

// Without schemas, the schema list is empty, the current schema is "", and setting it sends
// nothing.
TEST_F(MySqlScripted, WithoutSchemas)
{
    Server("5.7.44", false);
    EXPECT_TRUE(dialect->CreateSchemaList(conn).empty());
    EXPECT_EQ(dialect->GetCurrentSchema(conn), "");
    dialect->SetCurrentSchema(conn, "other");
    EXPECT_TRUE(backend->Statements().empty());

    // The table-status comment loses its "; InnoDB free: ..." tail. A comment that is only that
    // tail leaves an empty comment, but the table stays in the list.
    backend->OnRows("show table status", {"Name", "Engine", "Comment"},
                    {{S("orders"), S("InnoDB"), S("受注; InnoDB free: 4096 kB")},
                     {S("v"), TVariant(), S("VIEW")},
                     {S("t2"), S("InnoDB"), S("InnoDB free: 1 kB")}});
    auto comments = dialect->CreateTableCommentList(conn, "ignored");
    EXPECT_EQ(comments->Get("orders"), "受注");
    EXPECT_TRUE(comments->ContainsKey("t2"));
    EXPECT_EQ(comments->Get("t2"), "");
    EXPECT_FALSE(comments->ContainsKey("v")) << "a view's comment is the word VIEW";

    // Bare names are read in the session's database, asked once, not under the empty schema.
    backend->StrictQueries = false;
    // Calls is cleared so that Count sees only the three reads below. The session database is
    // asked once and then used in all three views.
    backend->Calls.clear();
    dialect->CreateIndexList(conn, "orders");
    dialect->CreateTriggerList(conn, "lines");
    dialect->CreateConstraintList(conn, "lines");
    const TStringList statements = backend->Statements();
    EXPECT_EQ(Count("select database()"), 1);
    for (const char* view : {"STATISTICS", "TRIGGERS", "TABLE_CONSTRAINTS"}) {
        EXPECT_TRUE(std::any_of(statements.begin(), statements.end(), [&](const std::string& sql) {
            return sql.find(view) != std::string::npos && sql.find("SCHEMA='shop'") != std::string::npos;
        })) << view;
    }
}

TEST_F(MySqlScripted, ForeignKeysWithoutSchemasAreNamedByConstraint)
{
    Server("5.7.44", false);
    // The fixed answer ignores the filter arguments. Rows are grouped by constraint name after
    // trimming, so "fk1 " joins "fk1", and the columns are joined in ordinal order: oid,oseq
    // referencing id,seq. The empty rule fields stay empty.
    TScriptAnswer& a = backend->OnMatch("select '' as CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME.*");
    a.Columns = kFkColumns;
    a.Rows = {{S(""), S("fk1 "), S("1"), S(""), S("lines"), S("oid"), S(""), S("orders"), S("id"), S(""), S("")},
              {S(""), S("fk1"), S("2"), S(""), S("lines"), S("oseq"), S(""), S("orders"), S("seq"), S(""), S("")},
              {S(""), S("fk2"), S("1"), S(""), S("lines"), S("pid"), S(""), S("parts"), S("id"), S(""), S("")}};
    auto list = dialect->CreateFkList(conn, "x", "y");
    ASSERT_EQ(list->Count(), 2);
    const TFKInfo& fk = list->GetFkInfo(0);
    EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", fk.FkName, fk.PkSchemaName, fk.PkTableName, fk.PkColumns,
                          fk.FkTableName, fk.FkColumns, fk.DeleteRule, fk.UpdateRule),
              "fk1||orders|id,seq|lines|oid,oseq||");

    // With the option off, the list is empty and no statement is sent.
    Option().MySqlUsingForeignKey = false;
    backend->Calls.clear();
    EXPECT_EQ(dialect->CreateFkList(conn, "", "")->Count(), 0);
    EXPECT_TRUE(backend->Statements().empty());
}

// The views of every database are read at once, and any session may drop a table before the rules of its keys are
// read from its CREATE TABLE text: that table's keys leave the list, the other tables' stay, rules and all.
TEST_F(MySqlScripted, ForeignKeysOfATableDroppedMeanwhileLeaveTheOthers)
{
    Server("10.11.6-MariaDB", true);
    // Both rows come with empty rules, so the CREATE TABLE text of each child table is read for
    // them.
    TScriptAnswer& a = backend->OnMatch(R"(select KCU.CONSTRAINT_SCHEMA, KCU.CONSTRAINT_NAME[\s\S]*)");
    a.Columns = kFkColumns;
    // A reader with SELECT alone: no rules in the views, so each child's text is read.
    a.Rows = {{S("shop"), S("chi_par"), S("1"), S("shop"), S("chi"), S("par_id"), S("shop"), S("par"), S("id"), S(""),
               S("")},
              {S("churn"), S("b_a"), S("1"), S("churn"), S("b"), S("a_id"), S("churn"), S("a"), S("id"), S(""), S("")}};
    backend->OnRows("show create table shop.chi", {"Table", "Create Table"},
                    {{S("chi"),
                      S("CREATE TABLE `chi` (\n  `id` int,\n  `par_id` int,\n  CONSTRAINT `chi_par` FOREIGN KEY "
                        "(`par_id`) REFERENCES `par` (`id`) ON DELETE CASCADE\n) ENGINE=InnoDB")}});
    TScriptAnswer& gone = backend->On("show create table churn.b");
    gone.Error = "Table 'churn.b' doesn't exist";
    // The MissingObject kind is what lets the reader drop churn.b's key and go on, where another
    // error would not.
    gone.ErrorKind = TDbErrorKind::MissingObject;
    const auto list = dialect->CreateFkList(conn, "", "");
    ASSERT_EQ(list->Count(), 1) << fmt::format("{}", fmt::join(backend->Statements(), "\n"));
    const TFKInfo& fk = list->GetFkInfo(0);
    EXPECT_EQ(fmt::format("{}|{}|{}|{}", fk.FkTableName, fk.PkTableName, fk.DeleteRule, fk.UpdateRule),
              "chi|par|CASCADE|RESTRICT");
}

TEST_F(MySqlScripted, MySql8ColumnTextsAndComments)
{
    // The MySQL 8 answers are checked field by field. Extra's DEFAULT_GENERATED word is left out
    // and the ON UPDATE clause joins the type. A nullable timestamp with a null default reads
    // "null". The Null field " " reads as NOT NULL. A STORED GENERATED column loses its default
    // and is marked virtual.
    Server("8.0.36", true);
    backend->OnRows("show full columns from shop.t",
                    {"Field", "Type", "Collation", "Null", "Key", "Default", "Extra", "Privileges", "Comment"},
                    {{S("id"), S("int"), TVariant(), S("NO"), S("PRI"), TVariant(), S("auto_increment"), S(""), S("")},
                     {S("ts"), S("timestamp"), TVariant(), S("NO"), S(""), S("CURRENT_TIMESTAMP"),
                      S("DEFAULT_GENERATED on update CURRENT_TIMESTAMP"), S(""), S("")},
                     {S("t2"), S("timestamp"), TVariant(), S("YES"), S(""), TVariant(), S(""), S(""), S("")},
                     {S("n"), S("bigint"), TVariant(), S(" "), S(""), S("0"), S(""), S(""), S("c")},
                     {S("s"), S("varchar(10)"), TVariant(), S("YES"), S(""), S("abc"), S("STORED GENERATED"), S(""),
                      S("")}});
    // The key and table views are scripted with their columns and no rows, so the column read gets
    // empty answers from them.
    backend
        ->OnMatch("select TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, ORDINAL_POSITION from "
                  "information_schema.KEY_COLUMN_USAGE.*")
        .Columns = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "ORDINAL_POSITION"};
    backend->OnMatch("select TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE from information_schema.TABLE_CONSTRAINTS.*")
        .Columns = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
    backend->OnMatch("select TABLE_NAME from information_schema.TABLES where .*").Columns = {"TABLE_NAME"};
    auto list = dialect->CreateTableColumnDetailList(conn, "shop.t");
    std::vector<std::string> got;
    for (int i = 0; i < list->Count(); ++i) {
        const TColumnInfo& c = list->GetColumnInfo(i);
        got.push_back(
            fmt::format("{}|{}|{}|{}|{}", c.Name, c.DataType, c.IsNotNull, c.DefalutValue, c.IsVirtualColumn));
    }
    const std::vector<std::string> expected = {"id|int auto_increment|true||false",
                                               "ts|timestamp on update CURRENT_TIMESTAMP|true|CURRENT_TIMESTAMP|false",
                                               "t2|timestamp|false|null|false", "n|bigint|true|0|false",
                                               // A stored generated column is one, without a default.
                                               "s|<Virtual column>|false||true"};
    EXPECT_EQ(got, expected);

    backend->OnRows("select TABLE_NAME as Name, TABLE_COMMENT as Comment from information_schema.tables where "
                    "TABLE_SCHEMA='shop' and TABLE_TYPE='BASE TABLE'",
                    {"Name", "Comment"}, {{S("t"), S("it's")}});
    // The comment list is keyed by the qualified name, "shop.t".
    EXPECT_EQ(dialect->CreateTableCommentList(conn, "shop")->Get("shop.t"), "it's");
    EXPECT_EQ(Count("select version()"), 1) << "the version is read once per connection";

    // Old servers send comments as binary strings: their bytes are UTF-8 text, not hexadecimal.
    const std::string japanese = "コメント";
    // The Comment cell comes as bytes, which are read as UTF-8 text.
    backend->OnRows("show full columns from shop.b", {"Field", "Comment"},
                    {{S("c"), TVariant(TBytes(japanese.begin(), japanese.end()))}});
    EXPECT_EQ(dialect->CreateTableColumnComment(conn, "shop.b")->Get("c"), japanese);
}

TEST_F(MySqlScripted, ProcedureHeadAndBody)
{
    Server("10.11.6-MariaDB", true);
    backend->OnRows("show create procedure shop.p", {"Procedure", "Create Procedure"},
                    {{S("p"), S("CREATE DEFINER=`root`@`%` PROCEDURE `p`(in a varchar(10) /* ) */, out b int)\n"
                                "    COMMENT 'x(y'\nbegin select ')'; end")}});
    backend->OnRows("select\r\n    CAST(ROUTINE_DEFINITION as CHAR) \r\nfrom\r\n  information_schema.ROUTINES \r\n"
                    "where\r\n  ROUTINE_SCHEMA = 'shop' \r\n  and ROUTINE_NAME = 'p'\r\n",
                    {"CAST"}, {{S("begin select ')'; end")}});
    EXPECT_EQ(dialect->GetSource(conn, "shop.p", "PROCEDURE", ""),
              "CREATE DEFINER=`root`@`%` PROCEDURE `p`(in a varchar(10) /* ) */, out b int)\r\n"
              "begin select ')'; end\r\n");

    // When "show create procedure" fails, the function is tried under the same name. Its RETURNS
    // clause is dropped from the head.
    backend->OnError("show create procedure shop.f", "PROCEDURE f does not exist");
    backend->OnRows("show create function shop.f", {"Function", "Create Function"},
                    {{S("f"), S("CREATE FUNCTION `f`() RETURNS int(11)\nreturn 1")}});
    backend->OnRows("select\r\n    CAST(ROUTINE_DEFINITION as CHAR) \r\nfrom\r\n  information_schema.ROUTINES \r\n"
                    "where\r\n  ROUTINE_SCHEMA = 'shop' \r\n  and ROUTINE_NAME = 'f'\r\n",
                    {"CAST"}, {{S("return 1")}});
    EXPECT_EQ(dialect->GetSource(conn, "shop.f", "PROCEDURE", ""), "CREATE FUNCTION `f`()\r\nreturn 1\r\n");
}

TEST_F(MySqlScripted, ValuesInCatalogueSqlStayLiterals)
{
    Server("10.11.6-MariaDB", true);
    backend->StrictQueries = false;
    // With this off, the trigger read is the per-table query.
    dialect->GroupedCatalog = false;
    dialect->CreateTriggerList(conn, "`o'k\\`.`t``x`");
    dialect->SetTableComment(conn, "shop.t", "C:\\temp it's");
    dialect->SetCurrentSchema(conn, "a`b");
    const TStringList statements = backend->Statements();
    ASSERT_EQ(statements.size(), 3u);
    EXPECT_EQ(statements[0], "select * from information_schema.TRIGGERS where EVENT_OBJECT_SCHEMA='o''k\\\\' and "
                             "EVENT_OBJECT_TABLE = 't`x' ");
    EXPECT_EQ(statements[1], "ALTER TABLE shop.t COMMENT 'C:\\\\temp it''s'");
    EXPECT_EQ(statements[2], "use `a``b`");
}

// What a user with SELECT alone reads of a table's keys and checks: its SHOW CREATE TABLE text.
TEST(MySqlText, ForeignKeyRulesAndChecksOfCreateTableTexts)
{
    // The checks cover a foreign key with no rule clause, a constraint name holding ")", a string
    // default that contains "CHECK (", and a quoted name with a doubled back quote.
    const std::string text = "CREATE TABLE `c2` (\n"
                             "  `id` int(11) NOT NULL,\n"
                             "  `z` int(11) DEFAULT NULL CHECK (`z` > 1),\n"
                             "  `n``q` varchar(9) DEFAULT 'CHECK (no)',\n"
                             "  PRIMARY KEY (`id`),\n"
                             "  CONSTRAINT `c2p` FOREIGN KEY (`pp`) REFERENCES `par` (`id`) ON DELETE CASCADE ON "
                             "UPDATE SET NULL,\n"
                             "  CONSTRAINT `c2q` FOREIGN KEY (`q`) REFERENCES `c2` (`id`),\n"
                             "  CONSTRAINT `odd ) name` FOREIGN KEY (`q`) REFERENCES `c2` (`id`) ON UPDATE CASCADE,\n"
                             "  CONSTRAINT `pos` CHECK ((`z` + 1) > 0 and `n``q` <> ')')\n"
                             ") ENGINE=InnoDB";
    struct RuleCase {
        const char* name;
        const char* rules; // on delete|on update
    };
    // A key without a clause, and a key not in the text at all, both read RESTRICT for each rule.
    for (const RuleCase c : {RuleCase{"c2p", "CASCADE|SET NULL"}, RuleCase{"c2q", "RESTRICT|RESTRICT"},
                             RuleCase{"odd ) name", "RESTRICT|CASCADE"}, RuleCase{"absent", "RESTRICT|RESTRICT"}}) {
        std::string onDelete, onUpdate;
        MySqlForeignKeyRules(text, c.name, onDelete, onUpdate);
        EXPECT_EQ(onDelete + "|" + onUpdate, c.rules) << c.name;
    }
    // A column-level CHECK is named after its column. A table-level one loses only its outer
    // parentheses, and the ')' inside the string does not end it.
    const std::vector<std::pair<std::string, std::string>> checks = {{"z", "`z` > 1"},
                                                                     {"pos", "(`z` + 1) > 0 and `n``q` <> ')'"}};
    EXPECT_EQ(MySqlCheckConstraints(text), checks);
}

TEST(MySqlText, ErrorLinesRowLimitsAndLiterals)
{
    TDBVendorOp_MySQL dialect(true);
    TKdExConnection conn;
    struct ErrorCase {
        const char* message;
        int line;
    };
    // The last "at line N" in the message wins: of 9 and 12 it is 12. A message without one, or
    // with a non-number after it, or an empty message, gives -1. Position and Col stay -1 in every
    // case.
    for (const ErrorCase c :
         {ErrorCase{"You have an error in your SQL syntax; check the manual near 'x' at line 3", 3},
          ErrorCase{"first line at line 9\nnear 'from' at line 12", 12}, ErrorCase{"Table 't' doesn't exist", -1},
          ErrorCase{"... at line x", -1}, ErrorCase{"", -1}}) {
        TSqlErrorInfo info;
        info.ErrorMessage = c.message;
        dialect.GetLastErrorPos(conn, info);
        EXPECT_EQ(info.Line, c.line) << c.message;
        EXPECT_EQ(info.Position, -1);
        EXPECT_EQ(info.Col, -1);
    }
    struct LimitCase {
        const char* sql;
        bool limited;
    };
    // Only a LIMIT at the top level counts, in any case. A LIMIT inside a string or a subquery
    // does not, and that includes a string holding an escaped quote.
    for (const LimitCase c : {LimitCase{"select * from t limit 10", true}, LimitCase{"select 'limit' from t", false},
                              LimitCase{"select * from (select * from t limit 1) x", false},
                              LimitCase{"select 'it\\' limit' from t", false}, LimitCase{"SELECT 1 LIMIT 1", true}})
        EXPECT_EQ(dialect.IsRowLimitQuery(c.sql), c.limited) << c.sql;
    // Bytes are written as upper-case hex in X'...'; no bytes give X''.
    EXPECT_EQ(dialect.BinaryToExpression({0x01, 0xAB}), "X'01AB'");
    EXPECT_EQ(dialect.BinaryToExpression({}), "X''");
    // Both the schema and the table name are lower-cased.
    EXPECT_EQ(dialect.NormalizeTableName(conn, "Shop.ORDERS"), "shop.orders");
}

} // namespace
} // namespace kdn2::test
