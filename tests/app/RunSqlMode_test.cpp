// /RUNSQL through the program: the refusal without a connection, the README's demo run on SQLite, the first error
// ending the run with the earlier progress lines, and a failed fetch leaving no result file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::ReadBytes;
using test::RunProgram;
using test::TempDir;
using test::WriteBytes;

const std::string kExamples = std::string(kdn2::test::TestDataDir()) + "/../../examples";

TEST(RunSqlMode, WithoutConnectItStopsBeforeReadingAnything)
{
    const char* kMessage = "Not connected to database. specify /Connect to connect to the database.\n";
    for (const char* mode : {"/RUNSQL", "/run", "/SQL", "/r"}) {
        const auto r = RunProgram({mode, "/FileName=/nonexistent/script.sql", "/Bogus=1"});
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_EQ(r.out, kMessage) << mode;
    }
}

class RunSqlProgram : public ::testing::Test {
protected:
    std::string Connect(bool create = false) const
    {
        return "/Connect=SQLITE:@/" + dir.file("demo.db") + (create ? ";CreateForce=TRUE" : "");
    }
    TempDir dir;
};

TEST_F(RunSqlProgram, TheReadmeDemoRunsAsDocumented)
{
    auto r = RunProgram({"/RUNSQL", Connect(true), "/FileName=" + kExamples + "/demo-db.sql"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/RUNSQL", Connect(), "/FileName=" + kExamples + "/demo.sql", "/OutputFolder=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Executed query.\nExecuted query.\nExecuted SQL\nExecuted query.\n");
    EXPECT_EQ(ReadBytes(dir.file("Query-2.csv")), "\"id\",\"name\",\"ordered\",\"total\"\r\n"
                                                  "101,\"Ada Lovelace\",2024/03/01,120.50\r\n"
                                                  "103,\"Ada Lovelace\",2024/03/05,310.00\r\n"
                                                  "105,\"Edsger Dijkstra\",2024/03/09,150.00\r\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Query-1.csv")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("Query-3.csv")));
}

// The script is read as it runs: from standard input as from a file, lone CRs ending lines, and a failing statement
// named by its line.
TEST_F(RunSqlProgram, AScriptFromStandardInputRunsAndNamesTheFailingLine)
{
    const auto r = RunProgram({"/RUNSQL", Connect(true), "/OutputFolder=" + dir.path()},
                              "create table t(a);\rinsert into t values ('日本; 語');\r\r-- x\rselect a from t;\r"
                              "select\r  nope from t;\r");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("Executed SQL\nExecuted SQL\nExecuted query.\nno such column: nope\n"
                          "(statement at line 6 of the script",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"a\"\r\n\"日本; 語\"\r\n");
}

// A literal spanning lines reaches the database with the script's own line breaks, and a failing statement of an
// LF script is still named by its line.
TEST_F(RunSqlProgram, TextSpanningLinesKeepsTheScriptsLineBreaks)
{
    const struct {
        const char* breakText;
        const char* stored; // hex of the stored literal
    } cases[] = {{"\n", "610A62"}, {"\r\n", "610D0A62"}, {"\r", "610D62"}};
    for (const auto& c : cases) {
        TempDir d;
        const std::string nl = c.breakText;
        WriteBytes(d.file("s.sql"), "create table t(v);" + nl + "insert into t values ('a" + nl + "b');" + nl +
                                        "select hex(v) from t;" + nl + "select" + nl + "  nope from t;");
        const auto r = RunProgram({"/RUNSQL", "/Connect=SQLITE:@/" + d.file("l.db") + ";CreateForce=TRUE",
                                   "/FileName=" + d.file("s.sql"), "/OutputFolder=" + d.path()});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("(statement at line 5 of the script"), std::string::npos) << r.out;
        EXPECT_EQ(ReadBytes(d.file("Query-1.csv")), std::string("\"hex(v)\"\r\n\"") + c.stored + "\"\r\n") << c.stored;
    }
}

TEST_F(RunSqlProgram, TheFirstErrorEndsTheRunWithExitCodeOne)
{
    WriteBytes(dir.file("s.sql"), "create table t(a);\r\ninsert into t values (1);\r\nselect * from missing;\r\n"
                                  "insert into t values (2);\r\n");
    const auto r = RunProgram({"/RUNSQL", Connect(true), "/FileName=" + dir.file("s.sql")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("Executed SQL\nExecuted SQL\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("no such table: missing"), std::string::npos) << r.out;
}

TEST_F(RunSqlProgram, AFailedFetchLeavesNoResultFileAndExitsOne)
{
    const std::string script = "create table t(x integer);\ninsert into t values (1), (2), (3);\n"
                               "select case when x = 3 then abs(-9223372036854775807 - 1) else x end from t;\n";
    const auto r = RunProgram({"/RUNSQL", Connect(true), "/OutputFolder=" + dir.path()}, script);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("overflow"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Query-1.csv")));
}

// The folder the result files would go to - /OutputFolder, the current folder without it, and a folder the pattern
// names inside either - is checked before the first statement: the INSERT before the query must not run when its
// result could not be written. The runs are made by an unmapped user of a user namespace, which, unlike root, a
// folder without write permission keeps out; sqlite3 reads what the database holds.
TEST_F(RunSqlProgram, AResultFolderThatCannotTakeFilesStopsTheRunBeforeItsFirstStatement)
{
    if (test::ShellOutput("unshare --user true && echo ok") != "ok\n") GTEST_SKIP() << "no user namespace here";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string data = dir.file("data"), readOnly = dir.file("ro"), work = dir.file("rw");
    for (const std::string& folder : {data, readOnly, work}) std::filesystem::create_directory(folder);
    std::filesystem::permissions(data, std::filesystem::perms::all);
    std::filesystem::permissions(work, std::filesystem::perms::all);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                               std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_read |
                                               std::filesystem::perms::others_exec);
    WriteBytes(dir.file("rw/plain"), "a file, not a folder\n");
    const std::string db = data + "/t.db";
    ASSERT_EQ(test::ShellOutput("sqlite3 '" + db + "' 'create table t(a int)' && chmod 666 '" + db + "' && echo ok"),
              "ok\n");
    WriteBytes(dir.file("s.sql"), "insert into t values (1);\nselect a from t;\n");
    std::filesystem::permissions(dir.file("s.sql"), std::filesystem::perms::all);
    struct Case {
        const char* what;
        std::string workDir;
        std::vector<std::string> switches;
        std::string message;
    } const cases[] = {
        {"the current folder", readOnly, {}, "The output folder \"" + readOnly + "/\" is not writable."},
        {"/OutputFolder",
         work,
         {"/OutputFolder=" + readOnly},
         "The output folder \"" + readOnly + "/\" is not writable."},
        {"a folder of the pattern",
         work,
         {"/FilePattern=plain/Query-${num}.csv"},
         "The output folder \"" + work + "/plain/\" does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(test::ShellOutput("sqlite3 '" + db + "' 'delete from t' && echo ok"), "ok\n");
        std::vector<std::string> args = {"--user", test::ProgramPath(), "/RUNSQL", "/Connect=SQLITE:@/" + db,
                                         "/FileName=" + dir.file("s.sql")};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const auto r = test::RunProgramAt("/usr/bin/unshare", args, "", {}, c.workDir);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
        EXPECT_EQ(test::ShellOutput("sqlite3 '" + db + "' 'select count(*) from t'"), "0\n");
    }
}
TEST_F(RunSqlProgram, AMultiLineMessageReachesTheTerminalWithLineFeeds)
{
    // The SETPARAMETER syntax help is written for a dialog box, with bare CRs between its lines.
    const auto r = RunProgram({"/RUNSQL", Connect(true)}, "--* SETPARAMETER\nselect 1;\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    EXPECT_GT(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
}

TEST_F(RunSqlProgram, SwitchesOfTheMode)
{
    const std::string script = "select 1 as a\r\ngo\r\nselect null as b, '${KDN2_RUNSQL_VAR}' as c\r\nGO\r\n";
    const auto r = RunProgram({"/RUNSQL", Connect(true), "/Separator=go", "/OutputFolder=" + dir.path() + "/sub",
                               "/FilePattern=r${num}.txt", "/NullString=NULL", "/UseEnvVar"},
                              script, {{"KDN2_RUNSQL_VAR", "v"}});
    // The output folder is not created: the first result file cannot be written.
    EXPECT_EQ(r.exitCode, 1);
    std::filesystem::create_directory(dir.file("sub"));
    const auto r2 = RunProgram({"/RUNSQL", Connect(), "/Separator=go", "/OutputFolder=" + dir.path() + "/sub",
                                "/FilePattern=r${num}.txt", "/NullString=NULL", "/UseEnvVar"},
                               script, {{"KDN2_RUNSQL_VAR", "v"}});
    EXPECT_EQ(r2.exitCode, 0) << r2.out;
    EXPECT_EQ(ReadBytes(dir.file("sub/r2.txt")), "\"b\",\"c\"\r\nNULL,\"v\"\r\n");
    const auto r3 = RunProgram({"/RUNSQL", Connect(), "/Colour=red"}, script);
    EXPECT_EQ(r3.out, "Unknown parameter. - /Colour=... (argument 3)\n");
}

// The same re-creation through /Connect on the test servers, so the dialect the program chooses quotes the backup.
class RunSqlProgramServer : public ::testing::TestWithParam<std::string> {
protected:
    // The /Connect switch of the parameter's test server, empty when it was not started.
    std::string ConnectSwitch() const
    {
        const bool mysql = GetParam() == "MYSQL";
        const auto env = [&](const char* suffix) {
            const char* v = std::getenv(("KDN2_" + GetParam() + suffix).c_str());
            return std::string(v ? v : "");
        };
        if (env("_HOST").empty()) return {};
        return fmt::format("/Connect={}:{}/{}@{}:{}/{}", mysql ? "MYSQL" : "POSTGRESQL", env("_USER"), env("_PASSWORD"),
                           env("_HOST"), env("_PORT"), mysql ? "mysql" : "postgres");
    }
};

TEST_P(RunSqlProgramServer, BackupAndRestoreThroughConnect)
{
    const bool mysql = GetParam() == "MYSQL";
    const std::string connect = ConnectSwitch();
    if (connect.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << GetParam() << " test server was not started";
        GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
    }
    const std::string scratch = fmt::format("kdn2_e2e_{}", static_cast<long>(getpid()));
    const std::string enter = mysql ? "create database " + scratch + ";\nuse " + scratch + ";\n"
                                    : "create schema " + scratch + ";\nset search_path to " + scratch + ";\n";
    const std::string leave = mysql ? "drop database " + scratch + ";\n" : "drop schema " + scratch + " cascade;\n";
    TempDir dir;
    const auto r = RunProgram({"/RUNSQL", connect, "/OutputFolder=" + dir.path()},
                              enter +
                                  "create table emp(id integer, name varchar(9));\n"
                                  "insert into emp values (1, 'a'), (2, 'b');\n"
                                  "--* BACKUPTOTEMPTABLE\ndrop table emp;\n"
                                  "--* RESTOREFROMTEMPTABLE\ncreate table emp(id integer, name varchar(9), n int);\n"
                                  "select * from emp order by id;\n" +
                                  leave);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"id\",\"name\",\"n\"\r\n1,\"a\",\r\n2,\"b\",\r\n");
}

// The longest /Timeout the program takes reaches every server as a limit it accepts (PostgreSQL refused one second
// more as statement_timeout, failing every run), given before /Connect or after it.
TEST_P(RunSqlProgramServer, TheLongestTimeoutIsOneEveryServerTakes)
{
    const std::string connect = ConnectSwitch();
    if (connect.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << GetParam() << " test server was not started";
        GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
    }
    TempDir dir;
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "before /Connect" : "after /Connect");
        std::vector<std::string> args = {"/RUNSQL", connect, "/OutputFolder=" + dir.path()};
        args.insert(before ? args.begin() + 1 : args.end(), "/Timeout=2147483");
        const auto r = RunProgram(args, "select 1 as a;\n");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, "Executed query.\n");
    }
}

// Mended: the ";" inside a trigger's BEGIN ... END cut the CREATE TRIGGER of a "sqlite3 .dump" script, so the run
// failed with "incomplete input" and nothing after the trigger ran. The database /RUNSQL builds from a dump equals,
// by the sqlite3 shell's own .dump, the one the shell loads from the same script.
TEST_F(RunSqlProgram, ASqliteDumpWithTriggersLoadsAsTheShellLoadsIt)
{
    if (test::ShellOutput("command -v sqlite3").empty()) GTEST_SKIP() << "no sqlite3 shell";
    WriteBytes(dir.file("setup.sql"),
               "create table item(id integer primary key, name text, qty integer);\n"
               "create table audit(id integer, what text, at_qty integer);\n"
               "create trigger item_ins after insert on item begin\n"
               "  insert into audit values (new.id, 'insert; of ' || new.name, new.qty);\n"
               "  update audit set what = case when new.qty > 10 then 'big' else what end where id = new.id;\n"
               "end;\n"
               "create temp table scratch(x);\n"
               "create trigger item_del before delete on item when old.qty > 0 begin\n"
               "  select raise(abort, 'stock; left');\n"
               "end;\n"
               "create view big as select * from item where qty > 10;\n"
               "insert into item(name, qty) values ('bolt', 5), ('nut''s', 20), ('line\r\nbreak', 0);\n");
    ASSERT_EQ(test::ShellOutput("sqlite3 " + dir.file("src.db") + " < " + dir.file("setup.sql") + " 2>&1"), "");
    const std::string dump = test::ShellOutput("sqlite3 " + dir.file("src.db") + " .dump");
    ASSERT_NE(dump.find("CREATE TRIGGER"), std::string::npos) << dump;
    WriteBytes(dir.file("dump.sql"), dump);
    ASSERT_EQ(test::ShellOutput("sqlite3 " + dir.file("shell.db") + " < " + dir.file("dump.sql") + " 2>&1"), "");

    const auto r = RunProgram({"/RUNSQL", "/Connect=SQLITE:@/" + dir.file("run.db") + ";CreateForce=TRUE",
                               "/FileName=" + dir.file("dump.sql"), "/OutputFolder=" + dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const std::string loaded = test::ShellOutput("sqlite3 " + dir.file("run.db") + " .dump");
    EXPECT_EQ(loaded, test::ShellOutput("sqlite3 " + dir.file("shell.db") + " .dump"));
    // The triggers work, not only stand in the schema.
    EXPECT_EQ(test::ShellOutput("sqlite3 " + dir.file("run.db") +
                                " \"insert into item(name, qty) values ('washer', 50); select what from audit"
                                " order by rowid desc limit 1;\""),
              "big\n");
}

// The sqlite3 shell skips a line beginning with "#" where no statement has begun (FreeRADIUS's SQLite scripts hold
// such lines), and reads a "#" elsewhere as the database does: /RUNSQL ends each script as the shell does, with the
// same rows. It refused the first kind with SQLite's "unrecognized token".
TEST_F(RunSqlProgram, SqliteHashLinesAreReadAsTheShellReadsThem)
{
    if (test::ShellOutput("command -v sqlite3").empty()) GTEST_SKIP() << "no sqlite3 shell";
    const char* const scripts[] = {
        "# a comment line; with a semicolon\n#\ncreate table t (a int);\n# between\ninsert into t values (1);\n",
        "create table t (a int);\r\n# after a CR LF line\r\ninsert into t values (2);\r\n",
        "create table t (a int);\ninsert into t values (3)\n# inside a statement the database reads it\n;\n",
        "create table t (a int);\n  # indented, the database reads it\ninsert into t values (4);\n",
    };
    int n = 0;
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ++n;
        WriteBytes(dir.file("hash.sql"), script);
        const std::string shellDb = dir.file(fmt::format("shell{}.db", n)),
                          runDb = dir.file(fmt::format("run{}.db", n));
        const bool shellEnds = test::ShellOutput("sqlite3 -bail " + shellDb + " < " + dir.file("hash.sql") +
                                                 " >/dev/null 2>&1 && echo ok") == "ok\n";
        const auto r = RunProgram({"/RUNSQL", "/Connect=SQLITE:@/" + runDb + ";CreateForce=TRUE",
                                   "/FileName=" + dir.file("hash.sql"), "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode == 0, shellEnds) << r.out;
        EXPECT_EQ(test::ShellOutput("sqlite3 " + runDb + " .dump"), test::ShellOutput("sqlite3 " + shellDb + " .dump"));
    }
}

// A SETPARAMETER text of a Shift_JIS or EUC-JP script holding a code that code page 932 reads as it reads another
// (0xEEF9 and 0xFA54 as 0x81CA's "￢", 0xFA4A as 0x8754's "Ⅰ", EUC's 0x8FA2B7 as 0xA1C1's "～") binds that
// character, as the same code written as a literal in the statement stores it: it was bound as a character of
// Unicode's private planes, which the script's reading keeps the code in. The sqlite3 shell reads what was stored.
TEST_F(RunSqlProgram, ASetParameterTextOfATwinCodeBindsWhatTheScriptsReadingReads)
{
    if (test::ShellOutput("command -v sqlite3").empty()) GTEST_SKIP() << "no sqlite3 shell";
    struct Case {
        std::string_view encoding;
        const char* code;
        const char* utf8; // hexadecimal
    };
    const Case cases[] = {{"Shift_JIS", "\xee\xf9", "EFBFA2"},
                          {"Shift_JIS", "\xfa\x54", "EFBFA2"},
                          {"Shift_JIS", "\xfa\x4a", "E285A0"},
                          {"EUC-JP", "\x8f\xa2\xb7", "EFBD9E"}};
    ASSERT_EQ(RunProgram({"/RUNSQL", Connect(true)}, "create table t (id integer, p text, l text);\n").exitCode, 0);
    std::string expected;
    for (const char* encoding : {"Shift_JIS", "EUC-JP"}) {
        std::string script;
        for (size_t i = 0; i < std::size(cases); ++i)
            if (cases[i].encoding == encoding)
                script += fmt::format("--* SETPARAMETER p{0} {1} S\ninsert into t values ({0}, :p{0}, '{1}');\n", i,
                                      cases[i].code);
        WriteBytes(dir.file("s.sql"), script);
        const auto r = RunProgram({"/RUNSQL", Connect(), "/FileName=" + dir.file("s.sql"),
                                   std::string("/Encoding=") + encoding, "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode, 0) << encoding << r.out;
    }
    for (size_t i = 0; i < std::size(cases); ++i) expected += fmt::format("{0}|{1}|{1}\n", i, cases[i].utf8);
    EXPECT_EQ(test::ShellOutput("sqlite3 '" + dir.file("demo.db") + "' 'select id, hex(p), hex(l) from t order by id'"),
              expected);
}

// Mended: on MariaDB a # comment was read as code, so "# don't forget" opened a string and the next statement failed
// with 1064, while the mariadb client runs the script. The server's rows tell which statements ran.
TEST(RunSqlProgramMariaDb, HashCommentsAreComments)
{
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    if (env("KDN2_MYSQL_HOST").empty()) {
        if (env("CI") == "true") FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started (run through ./test.sh)";
    }
    const std::string connect = fmt::format("/Connect=MYSQL:{}/{}@{}:{}/mysql", env("KDN2_MYSQL_USER"),
                                            env("KDN2_MYSQL_PASSWORD"), env("KDN2_MYSQL_HOST"), env("KDN2_MYSQL_PORT"));
    const std::string scratch = fmt::format("kdn2_hash_{}", static_cast<long>(getpid()));
    TempDir dir;
    const auto r = RunProgram({"/RUNSQL", connect, "/OutputFolder=" + dir.path()},
                              "create database " + scratch + ";\nuse " + scratch +
                                  ";\ncreate table hx(a int);\n"
                                  "insert into hx values(1); # don't forget\n"
                                  "insert into hx values(2);#;\n"
                                  "# select 'no';\n"
                                  "insert into hx values(3);\n"
                                  "select count(*) as n from hx where a in (1, 2, 3);\n"
                                  "drop database " +
                                  scratch + ";\n");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"n\"\r\n3\r\n");
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlProgramServer, ::testing::Values("PG", "MYSQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2
