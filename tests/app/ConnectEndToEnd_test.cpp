// /Connect from the command line: the program, run with a log file beside it, opens SQLite, PostgreSQL and MariaDB,
// writes the dialect it chose and the session statements it sent, and closes a first connection before a second.
#include <filesystem>
#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uSysUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/LoopbackProxy.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// A copy of the program with an empty log beside it, so its log is this test's alone.
class ProgramWithLog : public ::testing::Test {
protected:
    ProgramWithLog()
    {
        std::filesystem::copy_file(kdn2::test::ProgramPath(), m_Program);
        WriteBytes(m_Program + ".log", "");
    }

    ProgramResult Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
    {
        return RunProgramAt(m_Program, args, "", env);
    }

    // The log as "<level letter>|<text>" lines.
    TStringList Log() const
    {
        TStringList lines;
        for (const std::string& line : SplitLines(ReadBytes(m_Program + ".log"))) {
            const size_t first = line.find(" : ");
            if (first == std::string::npos || line.size() < first + 7) continue;
            lines.push_back(line.substr(first + 3, 1) + "|" + line.substr(first + 7));
        }
        return lines;
    }

    // The statements the connection ran, in order (its debug lines name them).
    TStringList Statements() const
    {
        TStringList out;
        for (const std::string& line : Log())
            for (std::string_view prefix : {"D| : ExecuteSQL:", "D| : CreateResultSet_:"})
                if (line.rfind(prefix, 0) == 0 && line.find(":End ") == std::string::npos)
                    out.push_back(line.substr(prefix.size()));
        return out;
    }

    bool Logged(const std::string& entry) const
    {
        const TStringList log = Log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }

    TempDir m_Dir;
    std::string m_Program = m_Dir.file("kdn2cmd");
};

const std::string kVersion = "Kd:SQL Nq-2 Command Line Utilities\n  Version 2.21.0\n";

TEST_F(ProgramWithLog, SQLiteShortFormWithAbsolutePath)
{
    const std::string db = m_Dir.file("a.db");
    auto r = Run({"/VERSION", "/Connect=SQLITE:@/" + db + ";CreateForce=TRUE"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, kVersion);
    EXPECT_TRUE(std::filesystem::exists(db));
    EXPECT_TRUE(Logged("I|DB : SQLite"));
}

// The database itself tells whether it checks foreign keys: a value of ForeignKeys that is neither True nor False
// ends the run naming the key, where it used to leave the checks on without a word.
TEST(SQLiteConnectionKeys, ForeignKeysIsTrueOrFalseAndAnythingElseIsRefused)
{
    TempDir dir;
    WriteBytes(dir.file("q.sql"), "pragma foreign_keys;\n");
    const struct {
        const char* keys;
        const char* answer; // the result file's second line, or the message
    } cases[] = {
        {"", "1"},
        {";ForeignKeys=False", "0"},
        {";foreignkeys=false", "0"},
        {";ForeignKeys=TRUE", "1"},
        {";ForeignKeys=0", "Invalid connection string value. ForeignKeys=0: True or False."},
        {";ForeignKeys=maybe", "Invalid connection string value. ForeignKeys=maybe: True or False."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        std::filesystem::remove(dir.file("r.csv"));
        const ProgramResult r =
            RunProgram({"/RUNSQL", "/Connect=SQLITE:@/" + dir.file("f.db") + ";CreateForce=True" + c.keys,
                        "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path(), "/FilePattern=r.csv"});
        if (std::string_view(c.answer).size() == 1) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(SplitLines(ReadBytes(dir.file("r.csv"))).at(1), c.answer);
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, std::string(c.answer) + "\n");
            EXPECT_FALSE(std::filesystem::exists(dir.file("r.csv")));
        }
    }
}

// A DSN-less ODBC string is recognised as the database behind its driver, and the log says which.
TEST_F(ProgramWithLog, OdbcDriversAreRecognisedAsTheirDatabases)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        {"Driver=SQLite3;Database=" + m_Dir.file("o.db"), "I|DB : SQLite"}};
    for (const char* backend : {"PostgreSQL", "MySQL"})
        if (auto p = ServerParams(backend))
            cases.emplace_back(OdbcServerString(backend, *p), std::string("I|DB : ") + backend);
    WriteBytes(m_Dir.file("empty.sql"), "");
    for (const auto& [text, line] : cases) {
        const auto r = Run({"/RUNSQL", "/Connect=" + text, "/FileName=" + m_Dir.file("empty.sql")});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_TRUE(Logged(line)) << line;
    }
}

TEST_F(ProgramWithLog, SecondConnectClosesTheFirst)
{
    const std::string a = m_Dir.file("a.db"), b = m_Dir.file("b.db");
    auto r = Run({"/V", "/Connect=LITE:@/" + a + ";CreateForce=TRUE",
                  "/Conn=__ConnectionType=Internal;ProviderName=SQLite;Database=" + b + ";CreateForce=TRUE"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    TStringList info;
    for (const std::string& line : Log())
        if (line[0] == 'I' && line.find("Record count") == std::string::npos) info.push_back(line);
    EXPECT_EQ(info, (TStringList{"I| : Connect Database start", "I| : Connect Database end", "I|DB : SQLite",
                                 "I| : Disconnect Database start", "I| : Disconnect Database end",
                                 "I| : Connect Database start", "I| : Connect Database end", "I|DB : SQLite"}));
}

TEST_F(ProgramWithLog, MissingSQLiteFileEndsTheRun)
{
    auto r = Run({"/V", "/Connect=SQLITE:@/" + m_Dir.file("none.db")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "The SQLite database file \"" + m_Dir.file("none.db") +
                         "\" does not exist (CreateForce=TRUE creates a new one).\n");
    EXPECT_FALSE(Logged("I|DB : SQLite"));
}

// ---- The test servers ----

class ServerProgram : public ProgramWithLog {
protected:
    // The short form for the test server of backend; skips (fails under CI) when the server is missing.
    std::optional<std::string> ShortForm(const std::string& backend, const std::string& keyword,
                                         const std::string& database, const std::string& password = {})
    {
        auto p = ServerParams(backend);
        if (!p) return std::nullopt;
        return "/Connect=" + keyword + ":" + p->Username + "/" + (password.empty() ? p->Password : password) + "@" +
               p->Server + ":" + std::to_string(p->Port) + "/" + database;
    }
};

#define REQUIRE_SERVER(value, backend)                                                 \
    if (!(value)) {                                                                    \
        if (UnderCi()) FAIL() << backend << " test server was not started";            \
        GTEST_SKIP() << backend << " test server not started (run through ./test.sh)"; \
    }

TEST_F(ServerProgram, PostgreSQLSessionSetUp)
{
    const auto connect = ShortForm("PostgreSQL", "PG", "postgres");
    REQUIRE_SERVER(connect, "PostgreSQL");
    auto r = Run({"/V", *connect}, {{"TZ", "JST-9"}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Logged("I|DB : PostgreSQL"));
    const TStringList statements = Statements();
    ASSERT_GE(statements.size(), 5u);
    EXPECT_EQ(TStringList(statements.begin(), statements.begin() + 3),
              (TStringList{"show search_path", "set STATEMENT_TIMEOUT to 60000",
                           "SET application_name TO 'Kd:SQL Nq-2'"}));
    // The test server runs on UTC, so a client nine hours east sets its own zone, by the rule TZ gives it.
    EXPECT_EQ(statements.back(), "SET TIME ZONE 'JST-9'");
}

TEST_F(ServerProgram, PostgreSQLTimeoutAfterConnectReachesTheSession)
{
    const auto connect = ShortForm("PostgreSQL", "POSTGRESQL", "postgres");
    REQUIRE_SERVER(connect, "PostgreSQL");
    auto r = Run({"/V", "/Timeout=5", *connect, "/Timeout=600"}, {{"TZ", "UTC0"}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    TStringList timeouts;
    for (const std::string& s : Statements())
        if (s.rfind("set STATEMENT_TIMEOUT", 0) == 0) timeouts.push_back(s);
    EXPECT_EQ(timeouts, (TStringList{"set STATEMENT_TIMEOUT to 5000", "set STATEMENT_TIMEOUT to 600000"}));
}

TEST_F(ServerProgram, MariaDBThroughTheSchemaUsingDialect)
{
    const auto connect = ShortForm("MySQL", "MARIADB", "mysql");
    REQUIRE_SERVER(connect, "MySQL");
    // A zone given by a rule has no name the server's tables could hold: the session runs at UTC, which needs none.
    auto r = Run({"/V", *connect}, {{"TZ", "JST-9"}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Logged("I|DB : MySQL"));
    EXPECT_EQ(Statements(), (TStringList{"select version()", "SET time_zone = '+00:00'", "set AUTOCOMMIT=1"}));
}

TEST_F(ServerProgram, MariaDBWithoutZoneTablesLogsTheRefusedZone)
{
    const auto connect = ShortForm("MySQL", "MY", "mysql");
    REQUIRE_SERVER(connect, "MySQL");
    auto r = Run({"/V", *connect}, {{"TZ", "Europe/Berlin"}});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Logged("I|DB : MySQL"));
    EXPECT_TRUE(Logged("D|MySQL time zone Europe/Berlin not known: Unknown or incorrect time zone: 'Europe/Berlin'"));
    EXPECT_EQ(Statements(), (TStringList{"select version()", "SET time_zone = 'Europe/Berlin'",
                                         "SET time_zone = '+00:00'", "set AUTOCOMMIT=1"}));
}

TEST_F(ServerProgram, FirebirdThroughTheInterbaseDialect)
{
    const auto connect = ShortForm("InterBase", "IB", FirebirdDir() + "/t.fdb");
    REQUIRE_SERVER(connect, "InterBase");
    auto r = Run({"/V", *connect});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Logged("I|DB : Interbase / Firebird"));
    // No session statement is sent.
    EXPECT_EQ(Statements(), TStringList{});
}

TEST_F(ServerProgram, WrongPasswordEndsTheRunWithTheServersMessage)
{
    const std::pair<const char*, const char*> servers[] = {{"PostgreSQL", "password authentication failed"},
                                                           {"MySQL", "Access denied"},
                                                           {"InterBase",
                                                            "Your user name and password are not defined"}};
    for (const auto& [backend, message] : servers) {
        const std::string b = backend;
        const auto connect = ShortForm(backend,
                                       b == "MySQL"       ? "MYSQL"
                                       : b == "InterBase" ? "INTERBASE"
                                                          : "PGSQL",
                                       b == "MySQL"       ? "mysql"
                                       : b == "InterBase" ? FirebirdDir() + "/t.fdb"
                                                          : "postgres",
                                       "wrong;pw\"x");
        REQUIRE_SERVER(connect, backend);
        auto r = Run({"/V", *connect});
        EXPECT_EQ(r.exitCode, 1) << backend;
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Version"), std::string::npos) << r.out;
    }
}

// An IPv6 address in brackets in the short form, and Firebird's ServerName=::1, which its library would otherwise
// read as a local file name: each reaches its server through a proxy on the IPv6 loopback (the test servers listen
// on IPv4 only).
TEST_F(ServerProgram, IPv6LoopbackAddressesReachTheServer)
{
    struct TCase {
        const char* Backend;
        const char* Keyword; // empty: a whole connection string with ServerName=::1
        std::string Database;
    };
    const TCase cases[] = {{"PostgreSQL", "PG", "postgres"},
                           {"MySQL", "MARIADB", "mysql"},
                           {"InterBase", "IB", FirebirdDir() + "/t.fdb"},
                           {"InterBase", "", FirebirdDir() + "/t.fdb"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.Backend, c.Keyword));
        const auto p = ServerParams(c.Backend);
        REQUIRE_SERVER(p, c.Backend);
        std::optional<TLoopbackProxy> proxy;
        try {
            proxy.emplace("::1", p->Port);
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << "this host has no IPv6 loopback";
        }
        const std::string connect =
            *c.Keyword ? fmt::format("/Connect={}:{}/{}@[::1]:{}/{}", c.Keyword, p->Username, p->Password,
                                     proxy->Port(), c.Database)
                       : fmt::format("/Connect=__ConnectionType=Internal;ProviderName=InterBase;ServerName=::1;Port={};"
                                     "UserName={};Password={};Database={}",
                                     proxy->Port(), p->Username, p->Password, c.Database);
        WriteBytes(m_Dir.file("one.sql"), "select 6 * 7 as answer from (select 1 as x) t;\n");
        if (std::string(c.Backend) == "InterBase")
            WriteBytes(m_Dir.file("one.sql"), "select 6 * 7 as answer from rdb$database;\n");
        const auto r = Run({"/RUNSQL", connect, "/FileName=" + m_Dir.file("one.sql"), "/OutputFolder=" + m_Dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_GE(proxy->Accepted(), 1) << "the run did not go through [::1]";
        EXPECT_NE(ReadBytes(m_Dir.file("Query-1.csv")).find("42"), std::string::npos);
        std::remove(m_Dir.file("Query-1.csv").c_str());
    }
}

// A password holding "@" and "/" in the short form: the account ends at the last "@", so the run logs on, and a
// wrong one ends with the server's message and no piece of the password, which never reaches the resolver either.
TEST_F(ServerProgram, ShortFormPasswordWithAtSignsLogsOn)
{
    const auto admin = ShortForm("PostgreSQL", "PG", "postgres");
    REQUIRE_SERVER(admin, "PostgreSQL");
    const auto p = ServerParams("PostgreSQL");
    WriteBytes(m_Dir.file("role.sql"), "drop role if exists kdn2_at_user;\n"
                                       "create role kdn2_at_user login password 'Pw1@Zq7/Kx9@Jm3';\n");
    auto r = Run({"/RUNSQL", *admin, "/FileName=" + m_Dir.file("role.sql")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto shortForm = [&](const std::string& password) {
        return fmt::format("/Connect=PG:kdn2_at_user/{}@{}:{}/postgres", password, p->Server, p->Port);
    };
    WriteBytes(m_Dir.file("who.sql"), "select current_user;\n");
    r = Run({"/RUNSQL", shortForm("Pw1@Zq7/Kx9@Jm3"), "/FileName=" + m_Dir.file("who.sql"),
             "/OutputFolder=" + m_Dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(m_Dir.file("Query-1.csv")), "\"current_user\"\r\n\"kdn2_at_user\"\r\n");

    r = Run({"/V", shortForm("Wr0@Ng5/Xy2@Vb8")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("password authentication failed"), std::string::npos) << r.out;
    for (const char* piece : {"Wr0", "Ng5", "Xy2", "Vb8"}) {
        EXPECT_EQ(r.out.find(piece), std::string::npos) << r.out;
        EXPECT_EQ(ReadBytes(m_Program + ".log").find(piece), std::string::npos) << piece << " in the log";
    }
    WriteBytes(m_Dir.file("drop.sql"), "drop role kdn2_at_user;\n");
    EXPECT_EQ(Run({"/RUNSQL", *admin, "/FileName=" + m_Dir.file("drop.sql")}).exitCode, 0);
}

} // namespace
} // namespace kdn2::test
