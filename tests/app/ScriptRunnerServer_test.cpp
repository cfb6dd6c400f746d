// The /RUNSQL road on the test PostgreSQL and MariaDB servers: result files and progress lines in order, the first
// error ending the run, and a table's rows kept across its re-creation (PostgreSQL's serial continuing after them).
#include "app/uScriptRunner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "script/ufmParam.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::ReadBytes;
using test::TempDir;

// Returns nullopt only when the variable is unset, so a variable set to an empty string still
// counts as given and does not make SetUp skip.
std::optional<std::string> Env(const std::string& name)
{
    const char* v = std::getenv(name.c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Each test runs in its own scratch database (MySQL) or schema (PostgreSQL) on the shared test
// server. The scratch name carries the process id, and SetUp makes that scratch the current one,
// so every table the scripts create lands in it.
class ScriptRunnerServer : public ::testing::TestWithParam<std::string> {
protected:
    bool IsMySql() const { return GetParam() == "MySQL"; }

    // If any of the four server variables is missing, the test is skipped, or fails when CI is
    // "true". m_sScratch then stays empty, which TearDown checks. The scratch is made the current
    // database or search path only after the vendor op is set.
    void SetUp() override
    {
        const std::string prefix = IsMySql() ? "KDN2_MYSQL" : "KDN2_PG";
        const auto host = Env(prefix + "_HOST"), port = Env(prefix + "_PORT"), user = Env(prefix + "_USER"),
                   password = Env(prefix + "_PASSWORD");
        if (!host || !port || !user || !password) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << GetParam() << " test server was not started";
            GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
        }
        conn.SetConnectionString(fmt::format(
            "__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};Password={};Database={}",
            GetParam(), *host, *port, *user, *password, IsMySql() ? "mysql" : "postgres"));
        conn.Connect();
        if (IsMySql())
            m_Op = std::make_unique<TDBVendorOp_MySQL>(true);
        else
            m_Op = std::make_unique<TDBVendorOp_PostgreSQL>();
        // conn keeps a raw pointer to m_Op. m_Op is declared after conn, so it is destroyed before
        // conn, which is why TearDown clears the pointer first.
        conn.SetVendorOp(m_Op.get());
        m_sScratch = fmt::format("kdn2_runsql_{}", static_cast<long>(getpid()));
        if (IsMySql()) {
            conn.ExecuteSQL("create database " + m_sScratch);
            conn.ExecuteSQL("use " + m_sScratch);
        } else {
            conn.ExecuteSQL("create schema " + m_sScratch);
            conn.ExecuteSQL("set search_path to " + m_sScratch);
        }
        // Result files of every Run go into this temporary folder as Query-N.csv.
        settings.OutputFolder = dir.path() + "/";
        // With backslash escaping on, MySQL's 'it\'s' is read as one literal, so a colon inside it
        // is not taken as a parameter.
        settings.BackslashEscape = IsMySql();
    }
    void TearDown() override
    {
        // Empty when SetUp skipped before creating the scratch, so there is nothing to drop.
        if (m_sScratch.empty()) return;
        // A failed drop is swallowed so that TearDown itself never throws.
        try {
            conn.ExecuteSQL(IsMySql() ? "drop database " + m_sScratch : "drop schema " + m_sScratch + " cascade");
        } catch (const std::exception&) {
            // The throwaway server goes with its scratch objects.
        }
        conn.SetVendorOp(nullptr);
    }
    // Each call builds a fresh runner on the same connection, settings and parameters. Result
    // numbering therefore restarts at Query-1 on every call. The return value is the exception's
    // message, or "" when the whole script ran; progress lines pile up across calls until a test
    // clears them.
    std::string Run(const std::string& script)
    {
        TScriptRunner runner(conn, settings);
        runner.SetParams(&params);
        // Each statement that finishes adds one line: "Executed query." for a select, "Executed
        // SQL" for anything else. A failing statement adds none.
        runner.SetOnProgress([this](std::string_view line) { progress.emplace_back(line); });
        try {
            runner.Run(script);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    TempDir dir;
    TKdExConnection conn;
    std::unique_ptr<TDBVendorOp> m_Op;
    std::string m_sScratch;
    TScriptRunSettings settings;
    TfrmParam params;
    TStringList progress;
};

// Five statements give five progress lines. The null name is written as an empty field, as in
// "2,".
TEST_P(ScriptRunnerServer, TwoQueriesAroundAnUpdateThenAFailingStatement)
{
    EXPECT_EQ(Run("create table t(id integer, name varchar(20));\n"
                  "insert into t values (1, 'a'), (2, null);\n"
                  "select id, name from t order by id;\n"
                  "update t set name = 'b' where id = 2;\n"
                  "select name from t where id = 2;\n"),
              "");
    EXPECT_EQ(progress,
              (TStringList{"Executed SQL", "Executed SQL", "Executed query.", "Executed SQL", "Executed query."}));
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"id\",\"name\"\r\n1,\"a\"\r\n2,\r\n");
    EXPECT_EQ(ReadBytes(dir.file("Query-2.csv")), "\"name\"\r\n\"b\"\r\n");

    progress.clear();
    // The update before the failing select has run (row 1 is now id 3). The update after it never
    // runs.
    const std::string message = Run("select 1 as a;\nupdate t set id = 3 where id = 1;\nselect * from missing;\n"
                                    "update t set id = 4;\n");
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    EXPECT_EQ(progress, (TStringList{"Executed query.", "Executed SQL"}));
    // Query1 gives the first column of the first row as text.
    EXPECT_EQ(conn.Query1("select count(*) from t where id = 3"), "1");
}

TEST_P(ScriptRunnerServer, ColonsInsideTheDialectsQuotedTextsAreNoParameters)
{
    // PostgreSQL's dollar-quoted bodies and MySQL's backslash-escaped quotes are text to the parameter scan too.
    const std::string sql = IsMySql() ? "select 'it\\'s :x at 10:30' as v;\n" : "select $$it is :x at 10:30$$ as v;\n";
    EXPECT_EQ(Run(sql), "");
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")),
              IsMySql() ? "\"v\"\r\n\"it's :x at 10:30\"\r\n" : "\"v\"\r\n\"it is :x at 10:30\"\r\n");
}

TEST_P(ScriptRunnerServer, RowsSurviveTheTablesRecreationWithOneMoreColumn)
{
    const std::string key = IsMySql() ? "id integer auto_increment primary key" : "id serial primary key";
    // The key is auto-numbered: MySQL auto_increment, PostgreSQL serial.
    EXPECT_EQ(Run("create table emp(" + key +
                  ", name varchar(20), old varchar(5));\n"
                  "insert into emp(name, old) values ('a', 'x'), ('it''s', null), (null, 'z');\n"),
              "");
    // The rows are backed up, the table is re-created with "added" instead of "old", and the rows
    // are restored into it. Restored rows take added's default of 7. The new row gets id 4, so the
    // numbering continues after the three restored rows.
    EXPECT_EQ(Run("--* BACKUPTOTEMPTABLE\ndrop table emp;\n"
                  "--* RESTOREFROMTEMPTABLE\ncreate table emp(" +
                  key +
                  ", name varchar(20), added integer default 7);\n"
                  "insert into emp(name) values ('new');\n"
                  "select id, name, added from emp order by id;\n"),
              "");
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")),
              "\"id\",\"name\",\"added\"\r\n1,\"a\",7\r\n2,\"it's\",7\r\n3,,7\r\n4,\"new\",7\r\n");
    // The backup table, named $$emp as the query shows, no longer exists after the restore.
    EXPECT_EQ(conn.Query1(IsMySql() ? "select count(*) from information_schema.tables where table_name = '$$emp'"
                                    : "select count(*) from pg_tables where tablename = '$$emp'"),
              "0");
}

// A currency parameter reaches the database with every digit it was given, up to the type's limits, and beyond
// them the run ends naming the parameter, storing nothing. The database itself compares what it stored.
TEST_P(ScriptRunnerServer, CurrencyParametersKeepEveryDigit)
{
    // decimal(19,4) holds every value the cases expect to store. For example, 0.00005 is kept at
    // four places as 0.0001.
    ASSERT_EQ(Run("create table m(k integer, v decimal(19,4));\n"), "");
    struct Case {
        // 922337203685477.5807 is the largest 64-bit integer divided by 10000. One more, at .5808,
        // is refused, as is the far larger 99999999999999999.9999.
        const char* text;
        const char* stored; // nullptr: refused
    } cases[] = {
        {"12345678901234.5678", "12345678901234.5678"},
        {"922337203685477.5807", "922337203685477.5807"},
        {"-922337203685477.5808", "-922337203685477.5808"},
        {"1.23456789e5", "123456.7890"},
        {"0.00005", "0.0001"},
        {"99999999999999999.9999", nullptr},
        {"922337203685477.5808", nullptr},
    };
    // k gives each case its own row, so a refused case can be checked for leaving no row.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ++k;
        const std::string message =
            Run(fmt::format("--* SETPARAMETER n '{}' C\ninsert into m values ({}, :n);\n", c.text, k));
        if (c.stored) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(conn.Query1(fmt::format("select count(*) from m where k = {} and v = {}", k, c.stored)), "1");
        } else {
            EXPECT_NE(message.find(fmt::format("The value '{}' of parameter n is beyond the range", c.text)),
                      std::string::npos)
                << message;
        }
        // A refused parameter stores nothing: the insert does not run, so the row count for k is
        // 0.
        EXPECT_EQ(conn.Query1(fmt::format("select count(*) from m where k = {}", k)), c.stored ? "1" : "0");
    }
}

// A parameter set without a type name keeps every digit written, in a text, a 64-bit integer and an exact decimal
// column: whole numbers beyond 32 bits and numbers a double would round go to the database as their digits, and a
// whole number beyond the integer column's range is refused by the database, never stored rounded. The database
// compares.
TEST_P(ScriptRunnerServer, UntypedNumericParametersKeepEveryDigit)
{
    // Both engines get exact decimals wide enough for all the digits in the cases.
    ASSERT_EQ(Run(IsMySql() ? "create table d(k integer, t varchar(64), b bigint, n decimal(65,30));\n"
                            : "create table d(k integer, t text, b bigint, n numeric);\n"),
              "");
    const struct Case {
        const char* text;
        bool fitsBigint;
    } cases[] = {
        {"1234567890", true},
        {"9999999999", true},
        {"-9223372036854775808", true},
        {"9223372036854775807", true},
        {"9223372036854775808", false},
        {"12345678901234567890", false},
        {"1234567890123456789012345", false},
        {"12345678901234567.89", false},
        {"0.12345678901234567", false},
        {"-98765432109876543.21", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A case counts as whole when it has no decimal point.
        const bool whole = std::string_view(c.text).find('.') == std::string_view::npos;
        for (const char* column : {"t", "b", "n"}) {
            SCOPED_TRACE(column);
            // A fraction into an integer column is the column's own rounding (MariaDB rounds, PostgreSQL refuses).
            if (std::string_view(column) == "b" && !whole) continue;
            ++k;
            // Only the bigint column can overflow. Its range ends at 9223372036854775807, so
            // 9223372036854775808 is expected to fail with a message, and 12345678901234567890
            // likewise.
            const bool fits = std::string_view(column) != "b" || c.fitsBigint;
            const std::string message =
                Run(fmt::format("--* SETPARAMETER n {}\ninsert into d(k, {}) values ({}, :n);\n", c.text, column, k));
            EXPECT_EQ(message.empty(), fits) << message;
            if (!fits) {
                EXPECT_EQ(conn.Query1(fmt::format("select count(*) from d where k = {}", k)), "0");
                continue;
            }
            // The text column is compared as a quoted string, so the stored characters must match
            // the written digits exactly. The number columns are compared by the database as
            // numbers.
            const std::string same = std::string_view(column) == "t" ? fmt::format("t = '{}'", c.text)
                                                                     : fmt::format("{} = {}", column, c.text);
            EXPECT_EQ(conn.Query1(fmt::format("select count(*) from d where k = {} and {}", k, same)), "1");
        }
    }
}

// The parameter's value becomes the test name and is also passed as the connection's ProviderName.
INSTANTIATE_TEST_SUITE_P(All, ScriptRunnerServer, ::testing::Values("PostgreSQL", "MySQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2
