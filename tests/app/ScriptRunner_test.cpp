// The statement road of /RUNSQL on a real SQLite file: result files and progress lines in order, the first error
// ending the run, incomplete result files, parameters, titles, host commands and the temporary-table round trip.
#include <algorithm>
#include "app/uScriptRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "connection/ConnectionFixture.h"
#include "base/uLog.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "script/ufmParam.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::ReadBytes;
using test::TempDir;

// Each test gets its own temporary directory holding a new SQLite file, a connection to it, and
// settings that send result files into that same directory, so no test sees another's tables or
// files.
class ScriptRunner : public ::testing::Test {
protected:
    ScriptRunner()
    {
        conn.SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                                 dir.file("test.db"));
        conn.Connect();
        conn.SetVendorOp(&generic); // what /Connect attaches when no dialect claims the database
        // The trailing slash is needed because a result file's path is the folder text followed
        // directly by the name, as ResultFileName with "out/" shows.
        settings.OutputFolder = dir.path() + "/";
    }
    // Runs the script; progress lines are collected, an error's message is returned ("" when none).
    std::string Run(const std::string& script)
    {
        // A new runner is built for each call, sharing only conn, settings and params across
        // calls; progress and hostOutput keep growing until a test clears them.
        TScriptRunner runner(conn, settings);
        runner.SetParams(&params);
        runner.SetOnProgress([this](std::string_view line) { progress.emplace_back(line); });
        runner.SetOnHostOutput([this](std::string_view bytes) { hostOutput += bytes; });
        // Any error ends the run as an exception whose message is returned, so "" means success
        // and progress holds only the lines written before the failure.
        try {
            runner.Run(script);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::string Query1(const std::string& sql) { return conn.Query1(sql); }

    TempDir dir;
    // Declared before conn so that it is destroyed after conn, which keeps a pointer to it from
    // SetVendorOp.
    TDBVendorOp generic;
    TKdExConnection conn;
    TScriptRunSettings settings;
    TfrmParam params;
    TStringList progress;
    std::string hostOutput;
};

// Non-queries report "Executed SQL" and queries "Executed query."; only queries are numbered, so
// the fifth statement writes Query-2. CAPTIONS renames the next query's headers, text is quoted,
// numbers are not, and NULL is written as NullString, unquoted.
TEST_F(ScriptRunner, QueriesWriteNumberedFilesAndStatementsPrintProgressInOrder)
{
    settings.NullString = "(null)";
    EXPECT_EQ(Run("create table t(id integer, name text);\r\n"
                  "insert into t values (1, 'a,b'), (2, null);\r\n"
                  "--* CAPTIONS Id, Name\r\n"
                  "select id, name from t order by id;\r\n"
                  "update t set name = 'x' where id = 2;\r\n"
                  "select name from t where id = 2;\r\n"),
              "");
    EXPECT_EQ(progress,
              (TStringList{"Executed SQL", "Executed SQL", "Executed query.", "Executed SQL", "Executed query."}));
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"Id\",\"Name\"\r\n1,\"a,b\"\r\n2,(null)\r\n");
    EXPECT_EQ(ReadBytes(dir.file("Query-2.csv")), "\"name\"\r\n\"x\"\r\n");
}

// The error names the missing table; the statements before it stay applied, so t holds 1, and the
// fourth statement never runs.
TEST_F(ScriptRunner, TheFirstErrorEndsTheRunAfterTheEarlierStatements)
{
    const std::string message = Run("create table t(a);\ninsert into t values (1);\ninsert into missing values (2);\n"
                                    "insert into t values (3);\n");
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_EQ(progress, (TStringList{"Executed SQL", "Executed SQL"}));
    EXPECT_EQ(Query1("select group_concat(a) from t"), "1");
}

TEST_F(ScriptRunner, AFailingStatementNamesItsLineInTheScript)
{
    struct Case {
        const char* what;
        std::string script;
        std::string place;
    } const cases[] = {
        {"prepare error with a position", "create table t(a);\n\n  -- note\n  insert into t\n valuez (1);\n",
         "(statement at line 4 of the script, position 16)"},
        {"execution error without one",
         "create table t(a unique);\r\ninsert into t values (1);\r\n"
         "insert into t values (1);",
         "(statement at line 3 of the script)"},
        {"query after lone CRs", "create table t(a);\rselect * from t;\rselect b from t;",
         "(statement at line 3 of the script, position 8)"},
        {"parameter the table lacks", "create table t(a);\n\nselect a from t\n where a = :nope;",
         "(statement at line 3 of the script)"},
        {"assignment sent as written", "create table t(a);\nset @x := 1;",
         "(statement at line 2 of the script, position 1)"},
    };
    for (const Case& c : cases) {
        // Every script creates t again, so the file is removed and the connection reopened to give
        // each case an empty database.
        std::filesystem::remove(dir.file("test.db"));
        conn.Disconnect();
        conn.Connect();
        const std::string message = Run(c.script);
        EXPECT_NE(message.find("\r\n" + c.place), std::string::npos) << c.what << ": " << message;
    }
}

// A NUL ends the text a client library reads: "delete from t<NUL> where ..." would empty the table.
TEST_F(ScriptRunner, AStatementHoldingANulRunsNothingAndNamesWhereItStands)
{
    using namespace std::string_literals;
    // The three seeded rows must survive every case below, which shows that a statement holding a
    // NUL was never sent.
    ASSERT_EQ(Run("create table t(id integer);\ninsert into t values (1), (2), (3);\n"), "");
    const struct {
        std::string script;
        std::string message;
    } cases[] = {
        {"delete from t\0 where id = 1;\n"s,
         "The statement at line 1 of the script holds a NUL character at line 1, column 14. Nothing of it was run."},
        {"select 1;\r\ndelete from t -- a\0b\r\n  where id = 1;"s,
         "The statement at line 2 of the script holds a NUL character at line 2, column 19. Nothing of it was run."},
        {"update t set id = 'x\0y' where id = 2;"s,
         "The statement at line 1 of the script holds a NUL character at line 1, column 21. Nothing of it was run."},
        // Among the blanks that end a statement a NUL is no blank either.
        {"delete from t where id = 1 \0\n;"s,
         "The statement at line 1 of the script holds a NUL character at line 1, column 28. Nothing of it was run."},
        {"select 1;\n\0"s,
         "The statement at line 2 of the script holds a NUL character at line 2, column 1. Nothing of it was run."},
    };
    for (const auto& c : cases) {
        // Progress is cleared because the earlier seeding run left lines in it; only the message
        // and the table contents are checked.
        progress.clear();
        EXPECT_EQ(Run(c.script), c.message);
        EXPECT_EQ(Query1("select group_concat(id) from t"), "1,2,3");
    }
}

// The folder check comes before any statement, so t is never created. A path that names a file,
// here with no trailing slash, is refused with the same message.
TEST_F(ScriptRunner, AnOutputFolderThatCannotTakeFilesStopsTheRunBeforeItsFirstStatement)
{
    settings.OutputFolder = dir.file("absent") + "/";
    EXPECT_EQ(Run("create table t(a);\nselect 1;\n"),
              "The output folder \"" + dir.file("absent") + "/\" does not exist.");
    settings.OutputFolder = dir.file("test.db");
    EXPECT_EQ(Run("create table t(a);\n"), "The output folder \"" + dir.file("test.db") + "\" does not exist.");
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(Query1("select count(*) from sqlite_master where name = 't'"), "0");
}

// abs of the smallest 64-bit integer overflows in SQLite only when the third row is fetched. The
// two rows already written must not survive: the directory is left holding test.db alone.
TEST_F(ScriptRunner, AFetchErrorLeavesNoResultFile)
{
    // The third row overflows while it is fetched, after two rows have been written out.
    const std::string message = Run("create table t(x integer);\ninsert into t values (1), (2), (3), (4);\n"
                                    "select case when x = 3 then abs(-9223372036854775807 - 1) else x end from t;\n");
    EXPECT_NE(message.find("overflow"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Query-1.csv")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1); // test.db only
}

// A SETPARAMETER value holds for the statements after it until it is set again. ':lo' inside
// quotes is text, not a reference. An undefined parameter fails with its own message plus the
// place.
TEST_F(ScriptRunner, ParametersComeFromTheTableOnePerReference)
{
    EXPECT_EQ(Run("--* SETPARAMETER lo 2\n"
                  "create table t as select 1 a union all select 2 union all select 3;\n"
                  "select a from t where a >= :lo order by a;\n"
                  "--* SETPARAMETER lo 3\n"
                  "select a, ':lo' as text from t where a >= :lo;\n"),
              "");
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"a\"\r\n2\r\n3\r\n");
    EXPECT_EQ(ReadBytes(dir.file("Query-2.csv")), "\"a\",\"text\"\r\n3,\":lo\"\r\n");
    EXPECT_EQ(Run("select :undefined;"),
              "パラメータ undefined が定義されていません。\r\n(statement at line 1 of the script)");
}

// A parameter set without a type name keeps every digit written: a text column keeps the digits as written, and a
// whole number of up to 64 bits reaches an INTEGER column as that integer (sqlite3's typeof and quote judge).
TEST_F(ScriptRunner, UntypedNumericParametersKeepEveryDigit)
{
    // Table d keeps every case's row, so each row is found again by its own k.
    ASSERT_EQ(Run("create table d(k integer, t text, b integer);\n"), "");
    const struct Case {
        const char* text;
        bool integer; // whole and within 64 bits
    } cases[] = {
        {"1234567890", true},
        {"9999999999", true},
        {"-9223372036854775808", true},
        {"9223372036854775807", true},
        {"12345678901234567890", false},
        {"1234567890123456789012345", false},
        {"12345678901234567.89", false},
        {"0.12345678901234567", false},
        {"1.5", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ++k;
        // The same :n fills both the text column and the integer column of one row.
        ASSERT_EQ(Run(fmt::format("--* SETPARAMETER n {}\ninsert into d values ({}, :n, :n);\n", c.text, k)), "");
        EXPECT_EQ(Query1(fmt::format("select typeof(t) || ' ' || t from d where k = {}", k)),
                  fmt::format("text {}", c.text));
        // Only whole values within 64 bits are checked in b, since the others are not expected to
        // arrive there as integers.
        if (c.integer)
            EXPECT_EQ(Query1(fmt::format("select typeof(b) || ' ' || quote(b) from d where k = {}", k)),
                      fmt::format("integer {}", c.text));
    }
}

// Only lowercase placeholders are replaced, so ${DATE} stays literal. The title "../up/../out"
// becomes "__up___out": each ".." and each "/" turns into "_". The title names only the next
// query, so the second file's title is empty.
TEST_F(ScriptRunner, FileNamesFromThePattern)
{
    settings.FilePattern = "${title}-${DATE}-${num}-${date}${time}.csv";
    settings.DateText = "20240131";
    settings.TimeText = "235959";
    EXPECT_EQ(Run("--* DATATITLE ../up/../out\nselect 1 a;\nselect 2 b;\n"), "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("__up___out-${DATE}-1-20240131235959.csv")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("-${DATE}-2-20240131235959.csv")));
}

// REPLACE turns "select 1" into an empty statement, which is skipped without a progress line. The
// unknown @RUN stops the run before the select that follows it.
TEST_F(ScriptRunner, EmptyStatementsAreSkippedAndUnknownAtCommandsEndTheRun)
{
    EXPECT_EQ(Run("--* REPLACE 'select 1' ''\nselect 1;\n"), "");
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(Run("@RUN x\nselect 1;\n"), "Unknown @command [@RUN x]");
    EXPECT_TRUE(progress.empty());
}

TEST_F(ScriptRunner, HostCommandsRunThroughTheShellWithoutProgressLines)
{
    // @HOST is matched in either case. The redirect writes into the file, printf's bytes reach the
    // host-output callback, and only the query prints a progress line.
    EXPECT_EQ(Run("@HOST echo made > '" + dir.file("host.txt") + "'\n@host printf 'out'\nselect 1 a;\n"), "");
    EXPECT_EQ(ReadBytes(dir.file("host.txt")), "made\n");
    EXPECT_EQ(hostOutput, "out");
    EXPECT_EQ(progress, TStringList{"Executed query."});
}

TEST_F(ScriptRunner, AHostCommandTheShellCannotStartEndsTheRun)
{
    // A directory cannot be run as a command, so it fails to start just as an unknown program name
    // does.
    std::filesystem::create_directory(dir.file("x"));
    const struct {
        std::string command;
    } cases[] = {{"no-such-command-kdn2 -x"}, {"'" + dir.file("x") + "'"}};
    for (const auto& c : cases) {
        // The run stops at the host command, so the create table after it never runs and progress
        // stays empty.
        EXPECT_EQ(Run("@HOST " + c.command + "\ncreate table t(a);\n"),
                  "Cannot start the command [" + c.command + "].");
        EXPECT_TRUE(progress.empty());
    }
}

TEST(RunHostCommand, ANonZeroStatusIsLoggedWithTheCommand)
{
    TempDir dir;
    TLogger log;
    log.Start(dir.file("run.log"));
    std::string output;
    // The command is trimmed in the log line; the zero-status "true" leaves no mention of itself,
    // and a null output callback is accepted.
    RunHostCommand("  echo x; exit 3  ", log, [&](std::string_view bytes) { output += bytes; });
    RunHostCommand("true", log, nullptr);
    log.Terminate();
    EXPECT_EQ(output, "x\n");
    const std::string text = ReadBytes(dir.file("run.log"));
    EXPECT_NE(text.find(" : W : @HOST command ended with status 3: echo x; exit 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("true"), std::string::npos) << text;
}

// The backup copies emp's rows into "$$emp" before the drop. The restore fills the new table by
// column names matched regardless of case (Name to name), drops the old column, lets "added" take
// its default 7, and then removes "$$emp".
TEST_F(ScriptRunner, BackupAndRestoreKeepEveryRowAcrossARecreatedTable)
{
    EXPECT_EQ(Run("create table emp(id integer primary key, Name text, old text);\n"
                  "insert into emp values (1, 'a', 'x'), (2, 'b''c', null), (3, null, 'z');\n"),
              "");
    const std::string recreate = "--* BACKUPTOTEMPTABLE\ndrop table emp;\n"
                                 "--* RESTOREFROMTEMPTABLE\n"
                                 "create table emp(id integer primary key, name text, added int default 7);\n";
    EXPECT_EQ(Run(recreate), "");
    EXPECT_EQ(Query1("select group_concat(id || ':' || ifnull(name, '-') || ':' || added, ',') from emp"),
              "1:a:7,2:b'c:7,3:-:7");
    EXPECT_EQ(Query1("select count(*) from sqlite_master where name = '$$emp'"), "0");

    // A restore that cannot copy the rows keeps the backup; the next backup then names that table.
    EXPECT_EQ(
        Run("--* BACKUPTOTEMPTABLE\ndrop table emp;\n--* RESTOREFROMTEMPTABLE\ncreate table emp(other int);\n"),
        "RestoreFromTempTable 疑似命令の実行に失敗しました。 \n\nemp has no column of the same name as a column of "
        "\"$$emp\"; the rows stay in \"$$emp\".\r\n(statement at line 4 of the script)");
    // After the failed restore the backup table still holds all three rows.
    EXPECT_EQ(Query1("select count(*) from \"$$emp\""), "3");
    // An existing "$$emp" blocks a new backup, and the run stops there.
    EXPECT_EQ(Run("--* BACKUPTOTEMPTABLE\ndrop table emp;\n"),
              "既にテンポラリテーブル(\"$$emp\")が存在するためBackupToTempTableは失敗しました。\n\n\"drop table "
              "\"$$emp\"\"でテンポラリテーブルを削除するか、BackupToTempTable 疑似命令の記述を削除してください。");

    // DROP TABLE IF EXISTS of a table that is not there: no backup, and the restore finds none.
    progress.clear();
    // Dropping a table that does not exist backs nothing up, and the restore then finds nothing to
    // copy; both statements still run and report.
    EXPECT_EQ(Run("--* BACKUPTOTEMPTABLE\ndrop table if exists absent;\n"
                  "--* RESTOREFROMTEMPTABLE\ncreate table absent(a int);\n"),
              "");
    EXPECT_EQ(progress, (TStringList{"Executed SQL", "Executed SQL"}));
}

// Runs against a recording backend whose answers are set with OnRows and whose received calls are
// listed in Calls.
class ScriptRunnerMySql : public test::ConnectionFixture {};

TEST_F(ScriptRunnerMySql, ABackslashEscapedQuoteKeepsItsColonsOutOfParameters)
{
    TDBVendorOp_MySQL mysql(true);
    ConnectWith("__ConnectionType=Internal", &mysql);
    const std::string sql = "select 'it\\'s :x at 10:30' as a";
    // The session's settings, asked before the first statement is cut and after each: no NO_BACKSLASH_ESCAPES in
    // its sql_mode, strict.
    backend->OnRows("select @@session.time_zone, @@character_set_client, ifnull(@@character_set_results, ''), "
                    "@@session.sql_mode",
                    {"z", "c", "r", "m"},
                    {{TVariant(std::string("+00:00")), TVariant(std::string("utf8mb4")),
                      TVariant(std::string("utf8mb4")), TVariant(std::string("STRICT_TRANS_TABLES"))}});
    backend->OnRows(sql, {"a"}, {{TVariant(std::string("it's :x at 10:30"))}});
    TScriptRunSettings settings;
    settings.OutputFolder = m_Dir.path() + "/";
    // BackslashEscape matches the sql_mode answered above, which lacks NO_BACKSLASH_ESCAPES, so \'
    // does not end the literal, and neither :x nor 10:30 counts as a parameter.
    settings.BackslashEscape = true;
    TfrmParam params;
    TScriptRunner runner(conn, settings);
    runner.SetParams(&params);
    // The progress callback is set with one that ignores every line.
    runner.SetOnProgress([](std::string_view) {});
    runner.Run(sql + ";\r\n");
    // The search runs from the end to find the last call that carried the statement's exact text.
    const auto sent = std::find_if(backend->Calls.rbegin(), backend->Calls.rend(),
                                   [&](const auto& call) { return call.Text == sql; });
    ASSERT_NE(sent, backend->Calls.rend());
    EXPECT_EQ(sent->Op, "CreateResultSet");
    // No parameters were bound, because every colon stood inside the literal.
    EXPECT_TRUE(sent->Params.empty());
    EXPECT_EQ(ReadBytes(m_Dir.file("Query-1.csv")), "\"a\"\r\n\"it's :x at 10:30\"\r\n");
}

} // namespace
} // namespace kdn2
