// Firebird scripts run by /RUNSQL beside isql-fb (Firebird's own client) running the same statements in a database of
// its own: the sources and rows the two databases keep are compared through isql-fb.
#include <gtest/gtest.h>

#include <list>

#include "dbaccess/ServerFixture.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

class FirebirdScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ServerParams("InterBase")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
    }
    // A new database file of the SQL dialect given; the settings that reach it.
    const TDbConnectParams& NewDatabase(int dialect)
    {
        TFirebirdDatabase& db = m_Databases.emplace_back();
        db.Create("scripts", dialect);
        return db.Params();
    }
    // What isql-fb prints for script in the database params reach, attached in UTF8.
    static std::string Isql(const std::string& script, const TDbConnectParams& params)
    {
        return IsqlOutput(script, params, "UTF8");
    }
    ProgramResult RunSql(const std::string& script, const TDbConnectParams& database,
                         const std::vector<std::string>& more = {})
    {
        WriteBytes(m_Dir.file("s.sql"), script);
        std::vector<std::string> args = {"/RUNSQL", FirebirdConnect(database), "/FileName=" + m_Dir.file("s.sql"),
                                         "/OutputFolder=" + m_Dir.path()};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(args);
    }
    std::list<TFirebirdDatabase> m_Databases;
    TempDir m_Dir;
};

// The rows and the routine and trigger sources a database keeps, their texts in hexadecimal.
constexpr const char* kKept =
    "set list on;\n"
    "select id, cast(s as varchar(200) character set octets) as s from t order by id;\n"
    "select trim(rdb$procedure_name) as p, cast(cast(rdb$procedure_source as varchar(2000)) as varchar(2000) "
    "character set octets) as src from rdb$procedures where rdb$system_flag = 0;\n"
    "select trim(rdb$trigger_name) as tr, cast(cast(rdb$trigger_source as varchar(2000)) as varchar(2000) character "
    "set octets) as src from rdb$triggers where rdb$system_flag = 0;\n";

// A script of CR LF lines keeps line feeds alone in its multi-line texts and in the sources of its routines and
// triggers, and a q'{...}' text holding ";" or "'" is one statement: the database ends as isql-fb leaves it.
TEST_F(FirebirdScripts, LineEndsAndAlternativeQuotesAreReadAsIsqlReadsThem)
{
    const std::vector<std::string> statements = {
        "create table t (id integer, s varchar(200))",
        "insert into t values (1, 'one\r\ntwo\r\n')",
        "insert into t values (2, q'{a;b}')",
        "insert into t values (3, q'{it's; 'quoted'}')",
        "insert into t values (4, Q'!x'';y!')",
        "insert into t values (5, 'lone\rcr \r\r\n')",
        "create procedure p returns (r varchar(20)) as\r\nbegin\r\n  r = 'x\r\ny';\r\n  suspend;\r\nend",
        "create trigger tr for t before insert as\r\nbegin\r\n  new.s = coalesce(new.s, 'z\r\n');\r\nend",
        "insert into t select 6, r from p",
        "insert into t (id) values (7)",
    };
    std::string isql = "set term ^ ;\r\n", script;
    for (const std::string& s : statements) {
        isql += s + "^\r\n";
        script += s + "\r\n/\r\n";
    }
    const TDbConnectParams &byIsql = NewDatabase(3), &byProgram = NewDatabase(3);
    Isql(isql + "commit^\r\n", byIsql);
    const ProgramResult r = RunSql(script, byProgram, {"/Separator=/"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string kept = Isql(kKept, byIsql);
    EXPECT_NE(kept.find("ID                              7"), std::string::npos) << kept;
    EXPECT_EQ(Isql(kKept, byProgram), kept);
}

// A script run beside isql-fb: its statements, the SQL dialect of the databases they run in, and the script whose
// answer in the two databases is compared.
struct ScriptCase {
    const char* Name;
    int Dialect;
    std::vector<std::string> Statements;
    std::string Kept;
};

// A script's statements are read in the database's own SQL dialect, as isql-fb reads them: in a dialect-1 database
// 7/2 is 3.5, "dq" a text and NUMERIC(15,2) a double. And DDL inside the script's own transaction is committed at
// once, as isql-fb's AUTODDL does: the next statement finds the new table, and the script's ROLLBACK leaves it.
TEST_F(FirebirdScripts, StatementsRunAsIsqlRunsThem)
{
    const std::string columns = "select trim(r.rdb$relation_name) as r, trim(rf.rdb$field_name) as f, "
                                "f.rdb$field_type as ty, f.rdb$field_scale as sc from rdb$relation_fields rf join "
                                "rdb$fields f on f.rdb$field_name = rf.rdb$field_source join rdb$relations r on "
                                "r.rdb$relation_name = rf.rdb$relation_name where r.rdb$system_flag = 0 order by 1, "
                                "rf.rdb$field_position;\n";
    const std::string procedures = "select trim(rdb$procedure_name) as p, cast(rdb$procedure_source as varchar(2000)) "
                                   "as src from rdb$procedures where rdb$system_flag = 0 order by 1;\n";
    const std::vector<ScriptCase> cases = {
        {"dialect 1",
         1,
         {"create table t (id integer, x double precision, n numeric(15,2), s varchar(20))",
          "insert into t values (1, 7/2, 7/2, \"dq\")",
          "create procedure p returns (r double precision) as\nbegin\n  r = 7/2;\n  suspend;\nend",
          "insert into t (id, x, s) select 2, r, \"p\" from p",
          "insert into t (id, n) select 3, x from t where s = \"dq\"", "commit"},
         "set list on;\nselect id, x, n, s from t order by id;\n" + columns + procedures},
        {"DDL in the script's transaction",
         3,
         {"set transaction", "create table t2 (a integer)", "insert into t2 values (1)", "rollback", "set transaction",
          "insert into t2 values (2)", "create table t3 (a integer)", "insert into t3 values (3)",
          "create procedure p3 returns (r integer) as\nbegin\n  r = 4;\n  suspend;\nend",
          "insert into t3 select r from p3", "commit"},
         "set list on;\nselect a from t2 order by a;\nselect a from t3 order by a;\n" + columns + procedures},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string isql = "set term ^ ;\n", script;
        for (const std::string& s : c.Statements) {
            isql += s + "^\n";
            script += s + "\n/\n";
        }
        const TDbConnectParams &byIsql = NewDatabase(c.Dialect), &byProgram = NewDatabase(c.Dialect);
        // isql-fb says "Rolling back work." at a ROLLBACK, and nothing else unless a statement failed.
        const std::string isqlSaid = Isql(isql, byIsql);
        EXPECT_EQ(isqlSaid.find("failed"), std::string::npos) << isqlSaid;
        const ProgramResult r = RunSql(script, byProgram, {"/Separator=/"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string kept = Isql(c.Kept, byIsql);
        EXPECT_NE(kept.find("SRC"), std::string::npos) << kept;
        EXPECT_EQ(Isql(c.Kept, byProgram), kept);
    }
}

// The program's own SQL (an export's query, an import's INSERT, which quote the names they read) stays in dialect 3
// in a dialect-1 database, where a double-quoted name would read as a text: only a script's statements take the
// database's dialect.
TEST_F(FirebirdScripts, ExportAndImportKeepTheirDialectInADialectOneDatabase)
{
    const TDbConnectParams& db = NewDatabase(1);
    ASSERT_EQ(Isql("create table src (id integer, x double precision, s varchar(20));\n"
                   "create table dst (id integer, x double precision, s varchar(20));\n"
                   "insert into src values (1, 7/2, 'a\"b');\ninsert into src values (2, null, '');\ncommit;\n",
                   db),
              "");
    const std::string csv = m_Dir.file("src.csv");
    ProgramResult r = RunProgram({"/EXPORT", FirebirdConnect(db), "/TableName=src", "/OutFileName=" + csv});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = RunProgram({"/IMPORT", FirebirdConnect(db), "/TableName=dst", "/InFileName=" + csv, "/SkipFirstRow"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string compared = Isql(
        "set list on;\nselect count(*) as n, sum(case when s.id is null or d.id is null or s.x is distinct from "
        "d.x or s.s is distinct from d.s then 1 else 0 end) as differ from src s full join dst d on d.id = s.id;\n",
        db);
    EXPECT_NE(compared.find("\nN                               2\nDIFFER                          0\n"),
              std::string::npos)
        << compared;
}

// isql-fb's own commands (the first line of an isql-fb -x extract is SET SQL DIALECT 3) are the client's: the server
// answered "Token unknown", naming no command. Each is refused naming its line and what it is, before it is sent;
// the statements before it ran. SET TRANSACTION and SET GENERATOR are the server's and run.
TEST_F(FirebirdScripts, IsqlCommandsAreRefusedNamingTheirLine)
{
    struct Case {
        const char* script;
        const char* said; // the start of the message, or empty where the script runs
        const char* made; // the table the statements before it made
    };
    const Case cases[] = {
        {"set sql dialect 3;\ncreate table t1 (a integer);\n",
         "The statement at line 1 of the script is isql-fb's SET SQL DIALECT, a command of the database's own client",
         ""},
        {"create table t2 (a integer);\nSET AUTODDL ON;\n",
         "The statement at line 2 of the script is isql-fb's SET AUTODDL, a command", "T2"},
        {"create table t3 (a integer);\n\nset term ^ ;\n",
         "The statement at line 3 of the script is isql-fb's SET TERM", "T3"},
        {"create table t4 (a integer);\nshow tables;\n", "The statement at line 2 of the script is isql-fb's SHOW",
         "T4"},
        {"create sequence s5;\nset generator s5 to 5;\nset transaction;\ncreate table t5 (a integer);\ncommit;\n", "",
         "T5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const TDbConnectParams& db = NewDatabase(3);
        const ProgramResult r = RunSql(c.script, db);
        EXPECT_EQ(r.exitCode, *c.said ? 1 : 0) << r.out;
        if (*c.said) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("Token unknown"), std::string::npos) << r.out;
        }
        const std::string tables =
            Isql("set list on;\nselect trim(rdb$relation_name) as r from rdb$relations where rdb$system_flag = 0;\n",
                 db);
        EXPECT_EQ(tables.find(std::string("R                               ") + c.made) != std::string::npos,
                  *c.made != 0)
            << tables;
    }
}

} // namespace
} // namespace kdn2::test
