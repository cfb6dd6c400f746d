// Every wait for a server that accepts the connection and never answers, and for a SQLite file another process
// holds locked, ends within /Timeout, wherever the switch stands on the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"
#include "support/SilentListener.h"

namespace kdn2::test {
namespace {

// The run with /Timeout=2 before or after /Connect: how it ended and how long it took.
struct TimedRun {
    ProgramResult result;
    std::chrono::steady_clock::duration took;
};

TimedRun RunWithShortTimeout(const std::string& connect, bool timeoutFirst, const TempDir& dir,
                             const std::string& script = "select 1;\n")
{
    WriteBytes(dir.file("q.sql"), script);
    std::vector<std::string> args{"600", kdn2::test::ProgramPath(), "/RUNSQL"};
    if (timeoutFirst) args.push_back("/Timeout=2");
    args.push_back("/Connect=" + connect);
    if (!timeoutFirst) args.push_back("/Timeout=2");
    args.insert(args.end(), {"/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()});
    const auto start = std::chrono::steady_clock::now();
    // The limit of the wrapper only proves that the run ends at all; it is far beyond every default wait.
    ProgramResult r = RunProgramAt("/usr/bin/timeout", args);
    return {r, std::chrono::steady_clock::now() - start};
}

// Each default wait is 15 seconds or more (a login 15, SSH 30 or 60, a SQLite lock the 60 of the default
// /Timeout, SQLite's ODBC driver 100); a run that ends well below that has used the switch.
constexpr auto kWellBelowTheDefault = std::chrono::seconds(10);

TEST(LoginWait, SilentServersEndWithinTheTimeout)
{
    SilentListener listener(false);
    ASSERT_GT(listener.Port, 0);
    const std::string port = std::to_string(listener.Port);
    const std::string viaSsh = "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port=5432;"
                               "UserName=u;Password=p;Database=d;__SSHHostName=127.0.0.1;__SSHPort=" +
                               port + ";__SSHUserName=u";
    struct Case {
        const char* name;
        std::string connect;
        std::vector<std::string> says; // what the message may name as the cause
    } cases[] = {
        {"PostgreSQL", "PG:u/p@127.0.0.1:" + port + "/d", {"timeout"}},
        {"MariaDB", "MYSQL:u/p@127.0.0.1:" + port + "/d", {"handshake"}},
        {"Firebird", "IB:u/p@127.0.0.1:" + port + "//nowhere/d.fdb", {"did not answer within"}},
        {"SSH, built-in client", viaSsh, {"did not answer within 2 seconds"}},
        // ssh's own time-out and the program's wait for the forwarding end at the same moment: either may say it.
        {"SSH, ssh mode", viaSsh + ";__SSHMode=ssh_command", {"timed out", "within 2 seconds"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (const bool timeoutFirst : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, /Timeout {} /Connect", c.name, timeoutFirst ? "before" : "after"));
            const TimedRun run = RunWithShortTimeout(c.connect, timeoutFirst, dir);
            EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
            EXPECT_TRUE(std::any_of(c.says.begin(), c.says.end(), [&](const std::string& s) {
                return run.result.out.find(s) != std::string::npos;
            })) << run.result.out;
            EXPECT_LT(run.took, kWellBelowTheDefault) << run.result.out;
        }
    }
}

// True when text is valid UTF-8 holding no control character but line ends and tabs.
bool PrintableText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
        if (c == 0x7F) return false;
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A port that answers bytes of no database protocol: the message is text and says what happened.
TEST(LoginWait, AServerSpeakingAnotherProtocolIsNamedAsSuch)
{
    SilentListener listener(true);
    ASSERT_GT(listener.Port, 0);
    const std::string port = std::to_string(listener.Port);
    struct Case {
        const char* name;
        std::string connect;
        const char* says;
    } cases[] = {
        {"PostgreSQL, internal", "PG:u/p@127.0.0.1:" + port + "/d", "not PostgreSQL's protocol"},
        // psqlODBC passes libpq's words on, the byte it did not expect among them (the answer to its request for
        // TLS, which it makes when the server offers it).
        {"PostgreSQL, ODBC", "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + port + ";Database=d;Uid=u;Pwd=p",
         "received invalid response to SSL negotiation: \\x04"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TimedRun run = RunWithShortTimeout(c.connect, true, dir);
        EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
        EXPECT_NE(run.result.out.find(c.says), std::string::npos) << run.result.out;
        EXPECT_TRUE(PrintableText(run.result.out)) << run.result.out;
    }
}

TEST(LoginWait, SqliteFileLockedAtOpenEndsWithinTheTimeout)
{
    TempDir dir;
    const std::string db = dir.file("locked.db");
    ASSERT_EQ(ShellOutput("sqlite3 '" + db + "' 'create table t(a)' && echo ok"), "ok\n");
    // Another process holds the file's exclusive lock for longer than any case waits: not even its schema can be
    // read while it does.
    FILE* holder = popen(("sqlite3 '" + db + "' >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    fputs("begin exclusive;\ninsert into t values (1);\n", holder);
    fflush(holder);
    for (int i = 0; i < 100 && ShellOutput("sqlite3 '" + db + "' 'select 1' 2>&1").find("locked") == std::string::npos;
         ++i)
        usleep(50000);
    // The ODBC driver waits once while it connects and once more for the statement, each no longer than /Timeout
    // (its own wait is 100 s unless the string names another).
    const std::pair<const char*, std::string> roads[] = {{"internal", "SQLITE:@/" + db},
                                                         {"ODBC", "Driver=SQLite3;Database=" + db}};
    for (const auto& [road, connect] : roads) {
        for (const bool timeoutFirst : {true, false}) {
            SCOPED_TRACE(fmt::format("{} road, /Timeout {} /Connect", road, timeoutFirst ? "before" : "after"));
            const TimedRun run = RunWithShortTimeout(connect, timeoutFirst, dir, "select count(*) from t;\n");
            EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
            EXPECT_LT(run.took, kWellBelowTheDefault) << run.result.out;
        }
    }
    fputs("rollback;\n.quit\n", holder);
    pclose(holder);
}

// A write to a file another program holds for writing (BEGIN IMMEDIATE: it may still be read) waits for the lock up
// to /Timeout on both roads, and the message names the lock, not a time-out; SQLite's ODBC driver waits the time it
// is given twice for a statement that writes.
TEST(LoginWait, SqliteWriteToAFileHeldForWritingEndsNearTheTimeoutNamingTheLock)
{
    TempDir dir;
    const std::string db = dir.file("held.db");
    ASSERT_EQ(ShellOutput("sqlite3 '" + db + "' 'create table t(a)' && echo ok"), "ok\n");
    FILE* holder = popen(("sqlite3 '" + db + "' >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    // The holder waits out a probe that holds the lock for a moment; the probe changes nothing.
    fputs(".timeout 5000\nbegin immediate;\ninsert into t values (1);\n", holder);
    fflush(holder);
    for (int i = 0; i < 100 && ShellOutput("sqlite3 '" + db + "' 'begin immediate; rollback;' 2>&1").find("locked") ==
                                   std::string::npos;
         ++i)
        usleep(50000);
    constexpr int kTimeout = 3;
    WriteBytes(dir.file("w.sql"), "insert into t values (2);\n");
    for (const std::string& connect : {"SQLITE:@/" + db, "Driver=SQLite3;Database=" + db}) {
        SCOPED_TRACE(connect);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r =
            RunProgramAt("/usr/bin/timeout",
                         {"60", kdn2::test::ProgramPath(), "/RUNSQL", fmt::format("/Timeout={}", kTimeout),
                          "/Connect=" + connect, "/FileName=" + dir.file("w.sql")});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("database is locked"), std::string::npos) << r.out;
        // The statement's own wait and the sanitized program's start on a loaded machine.
        EXPECT_LT(took, std::chrono::seconds(kTimeout + 5)) << r.out;
    }
    fputs("rollback;\n.quit\n", holder);
    pclose(holder);
}

} // namespace
} // namespace kdn2::test
