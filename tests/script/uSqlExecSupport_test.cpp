// Script splitting: separators, statement kinds, directive lines, positions, and the colon-digit escape.
#include "script/uSqlExecSupport.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "script/uScriptDialect.h"

namespace kdn2 {
namespace {

// One split statement as the tests compare it: its trimmed text, its upper-cased first word and
// its kind. The defaulted == lets whole lists be compared at once.
struct Stmt {
    std::string sql;
    std::string statement;
    TSqlType type;
    bool operator==(const Stmt&) const = default;
};

// Lets gtest print a Stmt in a failed comparison; the text goes through PrintToString, so line
// breaks and control characters show escaped.
std::ostream& operator<<(std::ostream& os, const Stmt& s)
{
    return os << "{" << testing::PrintToString(s.sql) << ", " << s.statement << ", " << int(s.type) << "}";
}

// Splits the whole script. The range runs from 1 to TextLength(script), so the positions given to
// the splitter count from 1, while the StartPos it records counts from 0, as the position tests
// below show.
std::vector<TSqlData> Split(const std::string& script, TMultiSqlSeparator sep = mssSemicolon,
                            TScriptDialect dialect = {}, TSqlRunOption option = roAll, TTextPos caret = 1)
{
    std::vector<TSqlData> list;
    SplitSqlStatements(script, list, dialect, 1, TextLength(script), caret, rmNormalRun, option, sep);
    return list;
}

// Keeps only what the table tests check, leaving out positions and directives.
std::vector<Stmt> Brief(const std::vector<TSqlData>& list)
{
    std::vector<Stmt> out;
    for (const TSqlData& d : list) out.push_back({d.Sql(), d.Statement(), d.SqlType()});
    return out;
}

// The splitter's rules as each dialect answers them; {} is the generic dialect's.
template <class T, class... Args>
TScriptDialect RulesOf(Args... args)
{
    // A dialect's rules are read from a vendor object built on the spot with the given constructor
    // arguments.
    T op(args...);
    return ScriptDialectOf(&op);
}

const TScriptDialect kPg = RulesOf<TDBVendorOp_PostgreSQL>();
const TScriptDialect kMsSql = RulesOf<TDBVendorOp_SQLServer>();
const TScriptDialect kOracle = RulesOf<TDBVendorOp_Oracle>();
const TScriptDialect kMySql = RulesOf<TDBVendorOp_MySQL>(false);
const TScriptDialect kSqlite = RulesOf<TDBVendorOp_SQLite>();

struct SplitCase {
    const char* what;
    std::string script;
    TMultiSqlSeparator sep;
    TScriptDialect dialect;
    std::vector<Stmt> expected;
};

TEST(SplitSqlStatements, CutsScriptsIntoStatements)
{
    // Each case gives a script, its separator, the dialect and the statements expected. Their text
    // has no separator, and its outer blanks and leading ordinary comments are removed. The first
    // word is upper-cased, and it is empty when the text starts with a parenthesis. A script
    // holding only blanks, comments and empty statements gives no statement at all.
    const SplitCase cases[] = {
        {"empty script", "", mssSemicolon, {}, {}},
        {"blanks and comments only", "  \r\n-- note\r\n/* block */ ;\r\n ; ", mssSemicolon, {}, {}},
        {"no separator at all", "select 1", mssSemicolon, {}, {{"select 1", "SELECT", stQuery}}},
        {"missing final separator",
         "select 1;\r\nupdate t set a = 1\r\n",
         mssSemicolon,
         {},
         {{"select 1", "SELECT", stQuery}, {"update t set a = 1", "UPDATE", stExec}}},
        {"; inside quotes, groups, names and comments",
         "select ';', \"a;b\", (1;2), [c;d], `e;f` -- g;h\r\n"
         "from t /* i;j */;select 2",
         mssSemicolon,
         {},
         {{"select ';', \"a;b\", (1;2), [c;d], `e;f` -- g;h\r\nfrom t /* i;j */", "SELECT", stQuery},
          {"select 2", "SELECT", stQuery}}},
        {"unclosed quote runs to the end",
         "select 'abc; select 2",
         mssSemicolon,
         {},
         {{"select 'abc; select 2", "SELECT", stQuery}}},
        {"GO lines in any case, with blanks",
         "select 1\r\n go \r\nselect 2\ngo\n",
         mssGO,
         {},
         {{"select 1", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
        {"GO with a count or a comment is no separator",
         "select 1\nGO 5\nselect 2\nGO -- x\nselect 3",
         mssGO,
         {},
         {{"select 1\nGO 5\nselect 2\nGO -- x\nselect 3", "SELECT", stQuery}}},
        {"GO inside a comment or a quote is not seen",
         "select '\nGO\n' /*\nGO\n*/\nGO\nselect 2",
         mssGO,
         {},
         {{"select '\nGO\n' /*\nGO\n*/", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
        {"; does not split under GO",
         "insert into t values (1);\ninsert into t values (2);\nGO",
         mssGO,
         {},
         {{"insert into t values (1);\ninsert into t values (2);", "INSERT", stExec}}},
        {"PL/SQL blocks under /",
         "create or replace procedure p is\nbegin\n  x := 1;\n  null;\nend;\n/\n"
         "begin\n  p;\nend;\n/\nselect 1 from dual\n",
         mssSlash,
         kOracle,
         {{"create or replace procedure p is\nbegin\n  x := 1;\n  null;\nend;", "CREATE", stExec},
          {"begin\n  p;\nend;", "BEGIN", stExec},
          {"select 1 from dual", "SELECT", stQuery}}},
        {"a / inside a line is no separator",
         "select 4 / 2 from dual\n/",
         mssSlash,
         kOracle,
         {{"select 4 / 2 from dual", "SELECT", stQuery}}},
        {"$$ body under ;",
         "create function f() returns int as $$ begin return 1; end; $$ language plpgsql;\n"
         "select f();",
         mssSemicolon,
         kPg,
         {{"create function f() returns int as $$ begin return 1; end; $$ language plpgsql", "CREATE", stExec},
          {"select f()", "SELECT", stQuery}}},
        {"$tag$ body holding $$",
         "do $body$ begin perform 'a;b'; execute $$select 1;$$; end $body$;select 2",
         mssSemicolon,
         kPg,
         {{"do $body$ begin perform 'a;b'; execute $$select 1;$$; end $body$", "DO", stExec},
          {"select 2", "SELECT", stQuery}}},
        {"an unclosed $$ is a name",
         "drop table $$emp; select 1",
         mssSemicolon,
         kPg,
         {{"drop table $$emp", "DROP", stExec}, {"select 1", "SELECT", stQuery}}},
        {"$ names of MySQL are no quotes",
         "select $$a from t; select $$b from t",
         mssSemicolon,
         kMySql,
         {{"select $$a from t", "SELECT", stQuery}, {"select $$b from t", "SELECT", stQuery}}},
        {"$1 is a parameter, not a tag",
         "select $1$; select 2",
         mssSemicolon,
         kPg,
         {{"select $1$", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
        {"@HOST ends at its line",
         "@HOST dir\r\nSELECT 1;",
         mssSemicolon,
         {},
         {{"@HOST dir", "@HOST", stExec}, {"SELECT 1", "SELECT", stQuery}}},
        {"@HOST ends at ;",
         "@host dir; SELECT 1",
         mssSemicolon,
         {},
         {{"@host dir", "@HOST", stExec}, {"SELECT 1", "SELECT", stQuery}}},
        {"hint starts the statement",
         "/*+ INDEX(t) */ SELECT * FROM t",
         mssSemicolon,
         {},
         {{"/*+ INDEX(t) */ SELECT * FROM t", "SELECT", stQuery}}},
        {"ordinary comment before is left out",
         "-- note\r\nSELECT 1",
         mssSemicolon,
         {},
         {{"SELECT 1", "SELECT", stQuery}}},
        {"parenthesised query",
         "@HOST x\n(select 1) union (select 2)",
         mssSemicolon,
         {},
         {{"@HOST x", "@HOST", stExec}, {"(select 1) union (select 2)", "", stQuery}}},
        {"quoted name first", "\"dbo\".run_it 1", mssSemicolon, {}, {{"\"dbo\".run_it 1", "RUN_IT", stExec}}},
        {"unlisted first word is executed", "begin null; end", mssSlash, {}, {{"begin null; end", "BEGIN", stExec}}},
        {"first-word table",
         "values (1); show tables; describe t; desc t; comment on table t is 'x'; "
         "truncate table t",
         mssSemicolon,
         {},
         {{"values (1)", "VALUES", stQuery},
          {"show tables", "SHOW", stQuery},
          {"describe t", "DESCRIBE", stQuery},
          {"desc t", "DESC", stQuery},
          {"comment on table t is 'x'", "COMMENT", stExec},
          {"truncate table t", "TRUNCATE", stExec}}},
        {"WITH ... SELECT",
         "WITH a AS (SELECT 1), b(x) AS (SELECT 2) SELECT * FROM a",
         mssSemicolon,
         {},
         {{"WITH a AS (SELECT 1), b(x) AS (SELECT 2) SELECT * FROM a", "SELECT", stQuery}}},
        {"WITH ... DELETE",
         "WITH t AS (SELECT 1) DELETE FROM x",
         mssSemicolon,
         {},
         {{"WITH t AS (SELECT 1) DELETE FROM x", "DELETE", stExec}}},
        {"RETURNING on PostgreSQL",
         "insert into t values (1) returning id; insert into t values ('returning');"
         "delete from t where id in (select id returning)",
         mssSemicolon,
         kPg,
         {{"insert into t values (1) returning id", "INSERT", stQuery},
          {"insert into t values ('returning')", "INSERT", stExec},
          {"delete from t where id in (select id returning)", "DELETE", stExec}}},
        {"RETURNING elsewhere",
         "insert into t values (1) returning id",
         mssSemicolon,
         {},
         {{"insert into t values (1) returning id", "INSERT", stExec}}},
        {"OUTPUT on SQL Server",
         "delete from t output deleted.*; delete from t output deleted.id into @x",
         mssSemicolon,
         kMsSql,
         {{"delete from t output deleted.*", "DELETE", stQuery},
          {"delete from t output deleted.id into @x", "DELETE", stExec}}},
        {"MERGE keeps its ; on SQL Server",
         "merge into t using s on (t.id = s.id) when matched then delete;",
         mssSemicolon,
         kMsSql,
         {{"merge into t using s on (t.id = s.id) when matched then delete;", "MERGE", stExec}}},
        {"EXPLAIN on Oracle",
         "explain plan for select 1 from dual",
         mssSemicolon,
         kOracle,
         {{"explain plan for select 1 from dual", "EXPLAIN", stExec}}},
        {"EXPLAIN elsewhere", "explain select 1", mssSemicolon, {}, {{"explain select 1", "EXPLAIN", stQuery}}},
        {"a control character separates nothing",
         std::string("select 1\x03select 2;select 3"),
         mssSemicolon,
         {},
         {{"select 1\x03select 2", "SELECT", stQuery}, {"select 3", "SELECT", stQuery}}},
        {"backslash escapes on MySQL",
         "select 'a\\';b'; select 2",
         mssSemicolon,
         kMySql,
         {{"select 'a\\';b'", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
    };
    // The case's name goes into the failure message, so a failing row can be found.
    for (const SplitCase& c : cases) EXPECT_EQ(Brief(Split(c.script, c.sep, c.dialect)), c.expected) << c.what;
}

// Mended: a # comment of a MySQL script was code (its apostrophe opened a string, 1064), and a SQLite trigger was cut
// at the first ";" of its body ("incomplete input", and nothing after it ran).
TEST(SplitSqlStatements, ReadsHashCommentsAndTriggerBodiesWhereTheDatabaseDoes)
{
    // The trigger body ends at its own END; the "; END;" in the comment after the UPDATE must not
    // close it.
    const char* kTrigger = "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  INSERT INTO log VALUES (new.a);\n"
                           "  UPDATE c SET n = CASE WHEN n > 0 THEN n + 1 ELSE 1 END; -- ; END;\nEND";
    // MySQL reads # as a comment up to the line end, even right after a word, while PostgreSQL
    // keeps it as text. SQLite keeps a trigger's body together up to its END, with a quoted END
    // inside it and with TRIGGER used as a name.
    const SplitCase cases[] = {
        {"# comments on MySQL",
         "insert into hx values(1); # don't forget\ninsert into hx values(2);\n#;'\nselect 1",
         mssSemicolon,
         kMySql,
         {{"insert into hx values(1)", "INSERT", stExec},
          {"insert into hx values(2)", "INSERT", stExec},
          {"select 1", "SELECT", stQuery}}},
        {"# after a word on MySQL",
         "select 1#;\n;select 2",
         mssSemicolon,
         kMySql,
         {{"select 1#;", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
        {"# is an operator elsewhere",
         "select 1 # 2; select 3",
         mssSemicolon,
         kPg,
         {{"select 1 # 2", "SELECT", stQuery}, {"select 3", "SELECT", stQuery}}},
        {"a SQLite trigger body is one statement",
         std::string("CREATE TABLE t(a);\n") + kTrigger + ";\nINSERT INTO t VALUES (1);",
         mssSemicolon,
         kSqlite,
         {{"CREATE TABLE t(a)", "CREATE", stExec},
          {kTrigger, "CREATE", stExec},
          {"INSERT INTO t VALUES (1)", "INSERT", stExec}}},
        {"a temporary trigger, its END apart from its ;",
         "create temp trigger if not exists tr before delete on t begin select raise(abort, 'no; end;'); end\n;"
         "select 1",
         mssSemicolon,
         kSqlite,
         {{"create temp trigger if not exists tr before delete on t begin select raise(abort, 'no; end;'); end",
           "CREATE", stExec},
          {"select 1", "SELECT", stQuery}}},
        {"TRIGGER elsewhere in a statement opens no body",
         "create table trigger(a); select trigger from trigger; create view v as select 1;",
         mssSemicolon,
         kSqlite,
         {{"create table trigger(a)", "CREATE", stExec},
          {"select trigger from trigger", "SELECT", stQuery},
          {"create view v as select 1", "CREATE", stExec}}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(Brief(Split(c.script, c.sep, c.dialect)), c.expected) << c.what;
}

// Mended: executable comments were dropped as comments, E'...' strings and nested comments were read without their
// rules (two statements became one), a "#" comment inside parentheses was code, and a BEGIN ATOMIC body was cut at
// its first ";".
TEST(SplitSqlStatements, ReadsTheTextAsTheDatabasesClientDoes)
{
    // The two ";" inside the body must not end the function; only the ";" after the closing end
    // does.
    const char* kAtomic = "create or replace function f(x int) returns int language sql\nbegin atomic\n"
                          "  select case when x > 0 then 1 else 2 end;\n  select 3;\nend";
    const SplitCase cases[] = {
        {"executable comments are statements on MySQL",
         "/*!40101 SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n/*M!100101 SET @x=1 */;\n/* plain */;\n"
         "/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50001 VIEW v AS select 1 */;\n/*!99999 x */;",
         mssSemicolon,
         kMySql,
         {{"/*!40101 SET SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */", "SET", stExec},
          {"/*M!100101 SET @x=1 */", "SET", stExec},
          {"/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50001 VIEW v AS select 1 */", "CREATE", stExec},
          {"/*!99999 x */", "X", stExec}}},
        {"elsewhere they are comments",
         "/*!40101 SET a=1 */;\nselect 1;",
         mssSemicolon,
         kPg,
         {{"select 1", "SELECT", stQuery}}},
        {"E strings hold backslash escapes on PostgreSQL",
         "select E'a\\'b' as s;\nselect e'\\\\', 'c\\';\nselect x from t where a = E'';\nselect 1;",
         mssSemicolon,
         kPg,
         {{"select E'a\\'b' as s", "SELECT", stQuery},
          {"select e'\\\\', 'c\\'", "SELECT", stQuery},
          {"select x from t where a = E''", "SELECT", stQuery},
          {"select 1", "SELECT", stQuery}}},
        {"and inside parentheses",
         "insert into t values (E'it\\'s; ok', ')');\nselect 1;",
         mssSemicolon,
         kPg,
         {{"insert into t values (E'it\\'s; ok', ')')", "INSERT", stExec}, {"select 1", "SELECT", stQuery}}},
        {"nested comments on PostgreSQL",
         "select 1 /* a /* b */ ; ' c */;\nselect 2;",
         mssSemicolon,
         kPg,
         {{"select 1 /* a /* b */ ; ' c */", "SELECT", stQuery}, {"select 2", "SELECT", stQuery}}},
        {"hash comments inside parentheses",
         "insert into t values (1, # it's )\n2);\nselect 1;",
         mssSemicolon,
         kMySql,
         {{"insert into t values (1, # it's )\n2)", "INSERT", stExec}, {"select 1", "SELECT", stQuery}}},
        {"BEGIN ATOMIC bodies as psql reads them",
         std::string(kAtomic) + ";\ncall p();\n"
                                "create procedure p() begin atomic insert into t values (1); end;\nbegin;\nend;",
         mssSemicolon,
         kPg,
         {{kAtomic, "CREATE", stExec},
          {"call p()", "CALL", stExec},
          {"create procedure p() begin atomic insert into t values (1); end", "CREATE", stExec},
          {"begin", "BEGIN", stExec},
          {"end", "END", stExec}}},
        {"not on other databases",
         "create procedure p() begin atomic insert into t values (1); end;",
         mssSemicolon,
         kMySql,
         {{"create procedure p() begin atomic insert into t values (1)", "CREATE", stExec}, {"end", "END", stExec}}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(Brief(Split(c.script, c.sep, c.dialect)), c.expected) << c.what;
}

TEST(SplitSqlStatements, RecordsPositionsAndCteNames)
{
    {
        // Offsets count from 0. The leading blanks, comment and line break take indexes 0 to 8, so
        // select 1 starts at 9, and its nine characters include the blank before the ";" at 18.
        // Select 2 starts right after that, at 19.
        const auto list = Split("  -- c\n  select 1 ;select 2");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].StartPos(), 9);
        EXPECT_EQ(list[0].Length(), 9); // the untrimmed span up to the ";"
        EXPECT_EQ(list[1].StartPos(), 19);
        EXPECT_EQ(list[1].Length(), 8);
        EXPECT_EQ(list[0].RunMode(), rmNormalRun);
    }
    {
        const auto list = Split("SELECT 1 FROM DUAL\r\n/\r\n", mssSlash, kOracle);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].Sql(), "SELECT 1 FROM DUAL");
        EXPECT_EQ(list[0].Length(), 20); // the first line and its line break
    }
    {
        // RECURSIVE is passed over, and b's column list (x) leaves its name as b.
        const auto list = Split("WITH RECURSIVE a AS (SELECT 1), b(x) AS (SELECT 2) SELECT * FROM a");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].WithSubqueryAliasList(), (TStringList{"a", "b"}));
        EXPECT_EQ(list[0].WithSubqueryAlias(), ""); // caret 1 lies before both names
    }
    {
        const std::string script = "WITH a AS (SELECT 1), b AS (SELECT 2) SELECT * FROM b";
        std::vector<TSqlData> list;
        // Counting from 1, a stands at 6 and b at 23, so caret 25 picks b.
        SplitSqlStatements(script, list, {}, 1, TextLength(script), 25, rmRunCTE, roAll, mssSemicolon);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].WithSubqueryAlias(), "b"); // the last name at or before the caret
        EXPECT_EQ(list[0].RunMode(), rmRunCTE);
    }
}

TEST(SplitSqlStatements, CollectsDirectiveLines)
{
    const auto list = Split("--*CAPTIONS a\r\n/** DATATITLE t */\n-- * REPLACE a b\n/* *SETPARAMETER n 1*/\n"
                            "/* plain */ --+ hint\n/**/ /* */select 1; --*X\nselect (1 --*Y\n) --*Z");
    // The first statement is select 1, and the second is the select with parentheses.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Directives(), "CAPTIONS a\r DATATITLE t \r\n REPLACE a b\nSETPARAMETER n 1\r\n");
    // one written after the ";" belongs to the next statement; one inside parentheses is skipped with them;
    // one ending the script runs to its end
    EXPECT_EQ(list[1].Directives(), "X\nZ");
}

TEST(SplitSqlStatements, TakesStatementsByCaret)
{
    // Counting from 1, the three statements start at 1, 10 and 19, and their ";" stand at 9 and
    // 18.
    const std::string script = "select 1;select 2;select 3";
    auto take = [&](TSqlRunOption option, TTextPos caret) {
        std::vector<TSqlData> list;
        SplitSqlStatements(script, list, {}, 1, TextLength(script), caret, rmNormalRun, option, mssSemicolon);
        TStringList sqls;
        for (const auto& d : list) sqls.push_back(d.Sql());
        return sqls;
    };
    EXPECT_EQ(take(roCaretPos, 10), TStringList{"select 1"}); // right after the ";" that ends it
    EXPECT_EQ(take(roCaretPos, 12), TStringList{"select 2"});
    EXPECT_EQ(take(roCaretAfter, 12), (TStringList{"select 2", "select 3"}));
    EXPECT_EQ(take(roProcedureDDL, 3), TStringList{script}); // one statement: nothing splits before the end

    std::vector<TSqlData> list;
    // The range 10 to 17, counted from 1, covers exactly select 2. Its StartPos is 9 because
    // StartPos counts from 0 in the whole script.
    SplitSqlStatements(script, list, {}, 10, 17, 1, rmNormalRun, roAll, mssSemicolon);
    ASSERT_EQ(list.size(), 1u); // a range
    EXPECT_EQ(list[0].Sql(), "select 2");
    EXPECT_EQ(list[0].StartPos(), 9);
}

TEST(SplitSqlStatements, ProcedureDdlOnOracleDropsTheSlashLine)
{
    // Under roProcedureDDL the body keeps its final ";". The slash line goes away as in
    // RemoveTrailingSlashLine, leaving a CR LF line end.
    const std::string script = "create procedure p is begin null; end;\n/\n";
    std::vector<TSqlData> list;
    SplitSqlStatements(script, list, kOracle, 1, TextLength(script), 1, rmNormalRun, roProcedureDDL, mssSlash);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Sql(), "create procedure p is begin null; end;\r\n");
}

TEST(SplitSqlStatements, MongoDbCommands)
{
    const TScriptDialect mongo = RulesOf<TDBVendorOp_MongoDB>();
    // Commands are brace-enclosed documents separated by ";", and command names may be quoted or
    // bare.
    const auto list = Split("{\"find\": \"c\"};{ insert: \"c\", documents: [] }", mssSemicolon, mongo);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].SqlType(), stQuery);
    EXPECT_EQ(list[1].SqlType(), stExec); // the first word after the brace
    // The error text, compared literally, thrown when a command is none of the four listed in it.
    const std::string message = "MongoDBのコマンドは find, insert, update, delete のみ実行可能です。";
    std::vector<TSqlData> partial;
    // The second item holds only a comment, which is no allowed command, so splitting throws after
    // the first item.
    const std::string script = "{find: 1}; -- only a comment";
    try {
        SplitSqlStatements(script, partial, mongo, 1, TextLength(script), 1, rmNormalRun, roAll, mssSemicolon);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(partial.size(), 1u); // the items before the error stay

    EXPECT_TRUE(IsMongoDBQueryCommand("{ \"find\" : 1}"));
    EXPECT_FALSE(IsMongoDBQueryCommand("{\tdelete: 1}"));
    // A missing brace, a command outside the four, an unclosed brace and an empty text all throw
    // rather than return false.
    for (const char* bad : {"find", "{drop: 1}", "{ find: 1", ""}) EXPECT_THROW(IsMongoDBQueryCommand(bad), Exception);
}

TEST(RemoveTrailingSlashLine, DropsOnlyALastSlashLine)
{
    // The last line must hold only a slash and blanks, and the text that stays ends in CR LF even
    // when the input used LF. A slash followed by text, or a slash inside a line, stays.
    const std::pair<std::string, std::string> cases[] = {
        {"begin null; end;\n/  \n", "begin null; end;\r\n"},
        {"a\r\n/", "a\r\n"},
        {"a\n/b", "a\n/b"},
        {"a / b", "a / b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(RemoveTrailingSlashLine(in), out) << in;
}

TEST(EscapeColonDigits, BlanksColonsBeforeDigitsOutsideQuotesAndComments)
{
    struct Case {
        std::string in;
        bool backslash;
        std::string out;
    };
    // Only a colon directly before a digit, outside quotes, backquotes and comments, gets a blank
    // after it. A "::" cast, a named :p1 and a final colon stay as they are.
    const Case cases[] = {
        {"select '10:30', 10:30 from t", false, "select '10:30', 10: 30 from t"},
        {"select \"a:1\", `b:2` -- c:3\n/* d:4 */ x:5", false, "select \"a:1\", `b:2` -- c:3\n/* d:4 */ x: 5"},
        {"a::int, :p1, b:", false, "a::int, :p1, b:"},
        {"select 'it\\'s :1', :2", true, "select 'it\\'s :1', : 2"},
        {"select 'it\\'s :1', :2", false, "select 'it\\'s : 1', :2"}, // the second ' opens an unclosed text
    };
    // A null map asks for the text alone, with no record of source positions.
    for (const Case& c : cases) EXPECT_EQ(EscapeColonDigits(c.in, nullptr, c.backslash), c.out) << c.in;

    TSourcePositionMap map;
    // With a map the text comes out the same, and the map gets five entries for the four output
    // characters.
    EXPECT_EQ(EscapeColonDigits("a:1", &map, false), "a: 1");
    EXPECT_EQ(map, (TSourcePositionMap{1, 1, 2, 2, 3}));
}

TEST(SkipDollarQuotedText, NeedsATagAndItsClose)
{
    // Positions count from 1, and the result is the position after the closing tag: $$a$$ fills 1
    // to 5, so 6, and "$x$ $$ $x$" fills 1 to 10, so 11, since the inner $$ does not close $x$.
    // The result 0 means no quoted text: an unmatched tag, a tag starting with a digit or holding
    // a blank, or no $ at all.
    EXPECT_EQ(SkipDollarQuotedText("$$a$$b", 1), 6);
    EXPECT_EQ(SkipDollarQuotedText("$x$ $$ $x$;", 1), 11);
    EXPECT_EQ(SkipDollarQuotedText("$x$ $$ $y$;", 1), 0);
    EXPECT_EQ(SkipDollarQuotedText("$1$", 1), 0);
    EXPECT_EQ(SkipDollarQuotedText("$a b$", 1), 0);
    EXPECT_EQ(SkipDollarQuotedText("a", 1), 0);
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

// Scripts made of the characters the scanners treat specially, in every combination a small generator reaches.
TEST(SplitSqlStatements, EveryStatementLiesInsideTheScript)
{
    // The pieces make quotes, comment marks, separators, dollar tags, brackets, a control
    // character and a multibyte character fall against each other in random order.
    const char* const pieces[] = {"select", " ",         "\r\n",   "\n",   ";",     "'",    "\"", "(",     ")",
                                  "--",     "/*",        "*/",     "*",    "+",     "/",    "GO", "@HOST", "$$",
                                  "$t$",    "[",         "]",      "`",    "\\",    ":",    "1",  "with",  "as",
                                  "insert", "returning", "output", "into", "merge", "\x03", "あ"};
    // A fixed seed makes each run generate the same scripts, so a failure reproduces.
    unsigned long seed = 7;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>((seed >> 33) % n);
    };
    const TScriptDialect dialects[] = {{}, kPg, kMsSql, kOracle, kMySql, kSqlite};
    for (int round = 0; round < 3000; ++round) {
        std::string script;
        // Each script has up to 39 pieces, and the empty script is included.
        for (unsigned k = next(40); k > 0; --k) script += pieces[next(std::size(pieces))];
        // Picks one of the first three separator values.
        const auto sep = static_cast<TMultiSqlSeparator>(next(3));
        const TScriptDialect& dialect = dialects[next(std::size(dialects))];
        const auto list = Split(script, sep, dialect);
        for (const TSqlData& d : list) {
            // Each recorded span must start and end inside the script whatever the input, so the
            // substr below always gets valid bounds.
            ASSERT_GE(d.StartPos(), 0) << script;
            ASSERT_GE(d.Length(), 0) << script;
            ASSERT_LE(d.StartPos() + d.Length(), TextLength(script)) << script;
            std::string_view span = std::string_view(script).substr(static_cast<std::size_t>(d.StartPos()),
                                                                    static_cast<std::size_t>(d.Length()));
            std::string_view sql = d.Sql();
            if (d.Statement() == "MERGE") sql.remove_suffix(1); // SQL Server's MERGE may carry the ";" it ended at
            // The trimmed statement text must appear within its recorded span.
            EXPECT_NE(span.find(sql), std::string_view::npos) << script;
        }
        // The result is not checked; the call only has to return on each generated script under
        // the dialect's backslash rule.
        EscapeColonDigits(script, nullptr, dialect.BackSlashEscape);
    }
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

// Holds everything a statement from the reader carries, so reading in pieces can be compared field
// by field with splitting the whole text.
struct Full {
    std::string sql, statement, directives;
    TSqlType type;
    TTextPos start, length;
    bool operator==(const Full&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Full& s)
{
    return os << "{" << testing::PrintToString(s.sql) << " @" << s.start << "+" << s.length << " "
              << testing::PrintToString(s.directives) << "}";
}

Full FullOf(const TSqlData& d)
{
    return {d.Sql(), d.Statement(), d.Directives(), d.SqlType(), d.StartPos(), d.Length()};
}

// The script handed over in pieces of `feed` bytes, cut after at least `piece` bytes; given is called after each
// statement given out with their count so far.
std::vector<Full> ReadInPieces(const std::string& script, std::size_t feed, std::size_t piece, TMultiSqlSeparator sep,
                               const TScriptDialect& dialect, std::vector<TScriptPlace>* places = nullptr,
                               const std::function<void(TScriptStatementReader&, std::size_t)>& given = {})
{
    // at is the next byte of the script to hand over. append takes fewer than feed bytes at the
    // end, and the callback returns false once every byte was given.
    std::size_t at = 0;
    TScriptStatementReader reader(
        [&](std::string& out) {
            if (at >= script.size()) return false;
            out.append(script, at, feed);
            at += feed;
            return true;
        },
        dialect, sep, piece);
    std::vector<Full> out;
    TSqlData item;
    TScriptPlace place;
    // Next fills item and place until the script is used up, and given may act on the reader
    // between two statements.
    while (reader.Next(item, place)) {
        out.push_back(FullOf(item));
        if (places) places->push_back(place);
        if (given) given(reader, out.size());
    }
    return out;
}

// Cutting while reading must give what cutting the whole text gives, wherever the pieces end: inside quotes,
// dollar tags, comments, CR LF pairs, separator lines and words.
TEST(TScriptStatementReader, GivesTheStatementsOfTheWholeTextWhereverThePiecesEnd)
{
    // A lone CR, a NUL byte and directive comments join the pieces, so cuts can fall between CR
    // and LF and inside comment markers.
    const std::string_view pieces[] = {"select",
                                       " ",
                                       "\r\n",
                                       "\n",
                                       "\r",
                                       ";",
                                       "'",
                                       "\"",
                                       "(",
                                       ")",
                                       "--",
                                       "--*",
                                       "/*",
                                       "*/",
                                       "/** CAPTIONS a */",
                                       "*",
                                       "/",
                                       "GO",
                                       "@HOST",
                                       "$$",
                                       "$t$",
                                       "$",
                                       "\\",
                                       "1",
                                       "with",
                                       "as",
                                       "insert",
                                       "returning",
                                       "x",
                                       "あ",
                                       std::string_view("\0", 1)};
    unsigned long seed = 11;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>((seed >> 33) % n);
    };
    const TScriptDialect dialects[] = {{}, kPg, kMsSql, kOracle, kMySql, kSqlite};
    for (int round = 0; round < 2000; ++round) {
        std::string script;
        for (unsigned k = next(50); k > 0; --k) {
            script.append(pieces[next(std::size(pieces))]);
        }
        const auto sep = static_cast<TMultiSqlSeparator>(next(3));
        const TScriptDialect& dialect = dialects[next(std::size(dialects))];
        std::vector<Full> whole;
        for (const TSqlData& d : Split(script, sep, dialect)) whole.push_back(FullOf(d));
        // A feed of 1 to 7 bytes and a cut threshold of 1 to 9 bytes make the pieces end at
        // varying points inside multi-byte marks.
        const std::size_t feed = 1 + next(7);
        ASSERT_EQ(ReadInPieces(script, feed, 1 + next(9), sep, dialect), whole)
            << testing::PrintToString(script) << " sep " << int(sep) << " feed " << feed;
    }
}

// The rules changed after a statement ran (a script's SET of how the session reads a backslash): the statements up
// to it are those of the old rules, the rest those of the new rules read from its end, at their places in the
// script, wherever the pieces end and whether or not the script was read to its end.
TEST(TScriptStatementReader, CutsTheRestAgainWhenTheRulesChange)
{
    const std::string_view pieces[] = {"select", " ",  "\n", "\r\n", ";",  "'",   "\"", "(", ")",  "--",
                                       "/*",     "*/", "GO", "$$",   "\\", "\\'", "e",  "x", "あ", "@HOST"};
    unsigned long seed = 23;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>((seed >> 33) % n);
    };
    // These variants differ from their base only in a backslash flag, so changing between them
    // changes where a quoted text holding \' ends.
    TScriptDialect myNoEscapes = kMySql;
    myNoEscapes.BackSlashEscape = false;
    TScriptDialect pgEscapes = kPg;
    pgEscapes.StringBackslashEscape = true;
    // Each pair gives the rules before and after the change; the last pair swaps the whole
    // dialect.
    const std::pair<TScriptDialect, TScriptDialect> changes[] = {
        {kMySql, myNoEscapes}, {myNoEscapes, kMySql}, {kPg, pgEscapes}, {pgEscapes, kPg}, {kSqlite, kOracle}};
    for (int round = 0; round < 2000; ++round) {
        std::string script;
        for (unsigned k = next(60); k > 0; --k) script.append(pieces[next(std::size(pieces))]);
        const auto sep = static_cast<TMultiSqlSeparator>(next(3));
        const auto& change = changes[next(std::size(changes))];
        const TScriptDialect& before = change.first;
        const TScriptDialect& after = change.second;
        const std::vector<TSqlData> old = Split(script, sep, before);
        // With no statements there is nothing after which to change the rules.
        if (old.empty()) continue;
        // The index of the statement after which the rules change, from 0 to old.size() - 1.
        const std::size_t changedAfter = next(static_cast<unsigned>(old.size()));
        std::vector<Full> expected;
        for (std::size_t i = 0; i <= changedAfter; ++i) expected.push_back(FullOf(old[i]));
        // StartPos counts from 0, so end is the first byte after that statement's span. For
        // example, a statement at 9 of length 9 ends at 18, and the rest is cut from there.
        const TTextPos end = old[changedAfter].StartPos() + old[changedAfter].Length();
        const std::string rest = script.substr(static_cast<std::size_t>(end));
        for (const TSqlData& d : Split(rest, sep, after)) {
            expected.push_back(FullOf(d));
            // The rest was split on its own from index 0, so its starts are shifted by end to
            // their places in the whole script.
            expected.back().start += end;
        }
        const std::size_t feed = 1 + next(7);
        std::vector<TScriptPlace> places;
        // Scripts stay under 360 bytes, far below 4096, so with that threshold the reader has
        // taken the whole script before giving its first statement, and the change comes after all
        // reading. The small thresholds make the change come in the middle of reading.
        const std::vector<Full> got = ReadInPieces(script, feed, next(2) ? 1 + next(9) : 4096, sep, before, &places,
                                                   [&](TScriptStatementReader& reader, std::size_t n) {
                                                       // n counts the statements given so far, so n ==
                                                       // changedAfter + 1 falls right after statement
                                                       // changedAfter.
                                                       if (n == changedAfter + 1) reader.ChangeDialect(after);
                                                   });
        for (std::size_t i = 0; i < got.size(); ++i) {
            TScriptPlace at;
            // The expected place comes from advancing a fresh place over the script up to the
            // statement's start.
            at.Advance(std::string_view(script).substr(0, static_cast<std::size_t>(got[i].start)));
            ASSERT_EQ(places[i].Line, at.Line) << testing::PrintToString(script);
            ASSERT_EQ(places[i].Column, at.Column) << testing::PrintToString(script);
        }
        ASSERT_EQ(got, expected) << testing::PrintToString(script) << " sep " << int(sep) << " feed " << feed
                                 << " after " << changedAfter;
    }
}

TEST(TScriptStatementReader, PlacesStatementsByLineAndColumn)
{
    // Lines end with CR LF, with a lone CR and with LF alike, and a leading comment is not part of
    // the statement's place.
    const std::string script =
        "select 1;\r\n\r\n  select 2; select 3;\rselect 'あ\U0001F600';\nselect 4;\r\n/* x */ select 5";
    std::vector<TScriptPlace> places;
    // Three bytes per read and a threshold of 1 cut the text at many points, line ends included.
    const auto list = ReadInPieces(script, 3, 1, mssSemicolon, {}, &places);
    ASSERT_EQ(list.size(), 6u);
    // Select 3 comes after the nine characters of "select 2;" and a blank, at column 13. Select 5
    // comes after the eight characters of its comment and blank, at column 9.
    const std::pair<TTextPos, TTextPos> expected[] = {{1, 1}, {3, 3}, {3, 13}, {4, 1}, {5, 1}, {6, 9}};
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(places[i].Line, expected[i].first) << list[i];
        EXPECT_EQ(places[i].Column, expected[i].second) << list[i];
    }
}

// A place moved over a script in pieces stands where the whole text ends, however the pieces cut its line ends:
// a CR ending one piece and the LF opening the next make one line end.
TEST(TScriptPlace, AdvancesOverPiecesAsOverTheWholeText)
{
    struct Case {
        std::vector<std::string_view> pieces;
        TTextPos line, column;
    };
    // A CR ending one piece and an LF opening the next count once. A CR followed by any other
    // character counts as a line end on its own, and an empty piece changes nothing.
    const Case cases[] = {
        {{"ab\ncd"}, 2, 3},
        {{"a\r", "\nb"}, 2, 2},
        {{"a\r", "\n\nb"}, 3, 2},
        {{"a\r", "b\n"}, 3, 1},
        {{"x\n", "\xE3\x81\x82\xF0\x9F\x98\x80"}, 2, 4},
        {{"\n\n\n"}, 4, 1},
        {{"a\r\n", "b\n"}, 3, 1},
        {{"select 1;\n", "", "select 2;\n"}, 3, 1},
        {{"\xF0\x9F\x98\x80"}, 1, 3},
    };
    for (const Case& c : cases) {
        TScriptPlace place;
        for (const std::string_view piece : c.pieces) place.Advance(piece);
        EXPECT_EQ(place.Line, c.line) << testing::PrintToString(c.pieces);
        EXPECT_EQ(place.Column, c.column) << testing::PrintToString(c.pieces);
    }
}

} // namespace
} // namespace kdn2
