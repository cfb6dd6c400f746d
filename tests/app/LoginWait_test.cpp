// Every wait for a server that accepts the connection and never answers, and for a SQLite file another process
// holds locked, ends within /Timeout, wherever the switch stands on the command line.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/ServerFixture.h"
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

// Each default wait on a server is 15 seconds or more (a login 15, SSH 30 or 60): a run that ends below that, counted
// from its first connection, has used the switch. The sanitized program's start and end on two cores that every
// entry and a busy process share (a run of the 2 s login took 12 s from its start there) are what lies between.
constexpr auto kWellBelowTheLoginDefault = std::chrono::seconds(13);
// A SQLite lock is waited for the default /Timeout of 30 s, SQLite's ODBC driver 100: counted from the program's
// start (the wait on the file shows on no wire), a run below 20 s used the switch (a 3 s wait the ODBC driver makes
// twice took 13 s there).
constexpr auto kWellBelowTheSqliteDefault = std::chrono::seconds(20);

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
            listener.ForgetAccepted();
            const TimedRun run = RunWithShortTimeout(c.connect, timeoutFirst, dir);
            const auto ended = std::chrono::steady_clock::now();
            EXPECT_EQ(run.result.exitCode, 1) << run.result.out;
            EXPECT_TRUE(std::any_of(c.says.begin(), c.says.end(), [&](const std::string& s) {
                return run.result.out.find(s) != std::string::npos;
            })) << run.result.out;
            const auto accepted = listener.FirstAcceptedAt();
            ASSERT_TRUE(accepted) << "the run never connected\n" << run.result.out;
            EXPECT_LT(ended - *accepted, kWellBelowTheLoginDefault) << run.result.out;
        }
    }
}

// The IPv4 name servers the resolver asks (resolv.conf's, or its default on this machine when there are none).
std::vector<std::string> NameServers()
{
    std::vector<std::string> servers;
    std::ifstream conf("/etc/resolv.conf");
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line);
        std::string key, address;
        in_addr parsed{};
        if (words >> key >> address && key == "nameserver" && ::inet_pton(AF_INET, address.c_str(), &parsed) == 1)
            servers.push_back(address);
    }
    if (servers.empty()) servers.push_back("127.0.0.1");
    return servers;
}

// Makes the calling thread's network a namespace of its own, where each name server the resolver asks is a UDP
// socket of this test that reads nothing and answers nothing; a program started from the thread runs there. Empty
// when it is made, else why not. The sockets are closed by the caller, which owns them.
std::string SilentNameServers(std::vector<int>& sockets)
{
    if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace of the test's own: ") + strerror(errno);
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return "no socket";
    sockets.push_back(control);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(control, SIOCGIFFLAGS, &lo) != 0) return "no loopback";
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &lo) != 0) return "the loopback does not come up";
    int alias = 0;
    for (const std::string& server : NameServers()) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        ::inet_pton(AF_INET, server.c_str(), &at.sin_addr);
        // An address off the loopback net is given to the namespace's own loopback device.
        if ((ntohl(at.sin_addr.s_addr) >> 24) != 127) {
            ifreq a{};
            std::snprintf(a.ifr_name, IFNAMSIZ, "lo:%d", alias++);
            std::memcpy(&a.ifr_addr, &at, sizeof at);
            if (::ioctl(control, SIOCSIFADDR, &a) != 0) return "cannot take the address " + server;
        }
        const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (silent < 0) return "no socket";
        sockets.push_back(silent);
        if (::bind(silent, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
            return "cannot listen at " + server + ":53";
    }
    return {};
}

// A name server that takes the question and never answers, its resolver settings waiting longer than any limit of
// the run (30 seconds a try, five tries): every road ends within /Timeout and the grace, naming the host it could
// not look up, the SSH tunnels' too.
TEST(LoginWait, ANameServerThatNeverAnswersEndsWithinTheTimeoutNamingTheHost)
{
    constexpr int kTimeout = 3;
    // The grace of a login's time-out and a loaded machine's start and end of the sanitized program, below the login's
    // default of 15 s.
    constexpr auto kBound = std::chrono::seconds(kTimeout + 3 + 8);
    const std::string db = "db.example.test";
    const std::string ssh = "ssh.example.test";
    const std::string viaSsh = "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port=5432;"
                               "UserName=u;Password=p;Database=d;__SSHHostName=" +
                               ssh + ";__SSHPort=22;__SSHUserName=u";
    const struct {
        const char* Name;
        std::string Connect;
        std::string Host;
    } cases[] = {
        {"PostgreSQL", "PG:u/p@" + db + ":5432/d", db},
        {"MariaDB", "MYSQL:u/p@" + db + ":3306/d", db},
        {"Firebird", "IB:u/p@" + db + ":3050//nowhere/d.fdb", db},
        {"psqlODBC", "Driver=PostgreSQL Unicode;Server=" + db + ";Port=5432;Database=d;Uid=u;Pwd=p", db},
        {"MariaDB ODBC", "Driver=MariaDB Unicode;Server=" + db + ";Port=3306;Database=d;User=u;Password=p", db},
        {"SSH, built-in client", viaSsh, ssh},
        {"SSH, ssh mode", viaSsh + ";__SSHMode=ssh_command", ssh},
    };
    TempDir dir;
    WriteBytes(dir.file("q.sql"), "select 1;\n");
    std::string unavailable;
    std::vector<std::pair<ProgramResult, std::chrono::steady_clock::duration>> runs;
    std::thread([&] {
        std::vector<int> sockets;
        unavailable = SilentNameServers(sockets);
        if (unavailable.empty()) {
            for (const auto& c : cases) {
                const auto start = std::chrono::steady_clock::now();
                ProgramResult r = RunProgramAt("/usr/bin/timeout",
                                               {"60", kdn2::test::ProgramPath(), "/RUNSQL",
                                                fmt::format("/Timeout={}", kTimeout), "/Connect=" + c.Connect,
                                                "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()},
                                               "", {{"RES_OPTIONS", "timeout:30 attempts:5"}});
                runs.emplace_back(std::move(r), std::chrono::steady_clock::now() - start);
            }
        }
        for (int s : sockets) ::close(s);
    }).join();
    if (!unavailable.empty()) {
        if (UnderCi()) FAIL() << unavailable;
        GTEST_SKIP() << unavailable;
    }
    ASSERT_EQ(runs.size(), std::size(cases));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const auto& [r, took] = runs[i];
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(cases[i].Host), std::string::npos) << r.out << r.err;
        EXPECT_LT(took, kBound) << r.out << r.err;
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
    FILE* holder = popen(("sqlite3 '" + db + "' >'" + dir.file("holder.out") + "' 2>&1").c_str(), "w");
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
            EXPECT_LT(run.took, kWellBelowTheSqliteDefault) << run.result.out;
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
    FILE* holder = popen(("sqlite3 '" + db + "' >'" + dir.file("holder.out") + "' 2>&1").c_str(), "w");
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
        // The statement's own wait (twice on the ODBC road) and the sanitized program's start and end on a loaded
        // machine, well below the default's.
        EXPECT_LT(took, kWellBelowTheSqliteDefault) << r.out;
    }
    fputs("rollback;\n.quit\n", holder);
    pclose(holder);
}

} // namespace
} // namespace kdn2::test
