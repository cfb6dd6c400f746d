// Ending signals through the program: caught from the first moment, ignored where the run started with them
// ignored, ending a connection attempt to a server that never answers, and cancelling the statement a run waits for
// on PostgreSQL, MariaDB, SQLite and Firebird, whose tables show nothing of the interrupted work afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/TestPaths.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

using Clock = std::chrono::steady_clock;

// The program running with its standard output (and, when asked, input) on pipes of this test.
class TRunningProgram {
public:
    explicit TRunningProgram(const std::vector<std::string>& args, bool bHoldInput = false,
                             const std::vector<int>& ignoredSignals = {},
                             const std::map<std::string, std::string>& env = {})
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int in[2] = {-1, -1};
        if (bHoldInput && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        m_nPid = StartProgram(args, out[1], RLIM_INFINITY, in[0], ignoredSignals, env);
        ::close(out[1]);
        m_nOut = out[0];
        if (bHoldInput) {
            ::close(in[0]);
            m_nIn = in[1];
        }
    }
    ~TRunningProgram()
    {
        if (m_nPid > 0) {
            ::kill(m_nPid, SIGKILL);
            ::waitpid(m_nPid, nullptr, 0);
        }
        if (m_nOut >= 0) ::close(m_nOut);
        if (m_nIn >= 0) ::close(m_nIn);
    }
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    pid_t Pid() const { return m_nPid; }
    const std::string& Out() const { return m_sOut; }

    // True once the program has put its handler in for sig: a signal sent earlier would meet the default action.
    // Before exec the child still holds this test program's handlers.
    bool WaitCaught(int sig, int seconds = 10)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        const std::filesystem::path program = std::filesystem::canonical(kdn2::test::ProgramPath());
        while (Clock::now() < deadline) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(m_nPid) + "/exe", ec) != program) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::ifstream status("/proc/" + std::to_string(m_nPid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (!line.starts_with("SigCgt:")) continue;
                const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                if (mask & (1ULL << (sig - 1))) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Reads standard output until it holds text count times; false after seconds.
    bool WaitOutput(const std::string& text, int count, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int found = 0;
            for (size_t at = m_sOut.find(text); at != std::string::npos; at = m_sOut.find(text, at + 1)) ++found;
            if (found >= count) return true;
            if (Clock::now() >= deadline || !ReadSome(deadline)) return false;
        }
    }
    // Waits for the end, within seconds (else kills it); the exit code, or 128 + the signal that ended it.
    int Finish(int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (::waitpid(m_nPid, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(m_nPid, SIGKILL);
                ::waitpid(m_nPid, &status, 0);
                m_nPid = -1;
                return -1;
            }
            ReadSome(Clock::now() + std::chrono::milliseconds(20));
        }
        m_nPid = -1;
        while (ReadSome(Clock::now() + std::chrono::milliseconds(200))) {}
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool ReadSome(Clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{m_nOut, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(m_nOut, buffer, sizeof buffer);
        if (n <= 0) return false;
        m_sOut.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_nPid = -1;
    int m_nOut = -1;
    int m_nIn = -1;
    std::string m_sOut;
};

// Every signal the program ends on, before anything is written (a script still being read from standard input) and
// while an @HOST command runs.
TEST(InterruptProgram, EndsTheRunFromTheFirstMomentWithInterrupted)
{
    TempDir dir;
    WriteBytes(dir.file("host.sql"), "@HOST sleep 20\n");
    const std::string sqlite =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + dir.file("h.db");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"/FORMATSQL waiting for its input", {"/FORMATSQL"}},
        {"/RUNSQL waiting for its script", {"/RUNSQL", sqlite}},
        {"an @HOST command", {"/RUNSQL", sqlite, "/FileName=" + dir.file("host.sql")}},
    };
    for (const auto& run : runs) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(fmt::format("{}, signal {}", run.name, sig));
            TRunningProgram program(run.args, true);
            ASSERT_TRUE(program.WaitCaught(sig));
            // The @HOST command has started once the shell is the program's child.
            if (std::string_view(run.name) == "an @HOST command") {
                const auto deadline = Clock::now() + std::chrono::seconds(10);
                while (ShellOutput(fmt::format("pgrep -P {}", program.Pid())).empty() && Clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::string children = ShellOutput(fmt::format("pgrep -P {}", program.Pid()));
            ::kill(program.Pid(), sig);
            EXPECT_EQ(program.Finish(10), 1);
            EXPECT_EQ(program.Out(), "Interrupted.\n");
            // The shell of the @HOST line and its sleep are gone with the run.
            for (size_t at = 0; at < children.size();) {
                const size_t end = children.find('\n', at);
                const std::string pid = children.substr(at, end - at);
                at = end == std::string::npos ? children.size() : end + 1;
                if (pid.empty()) continue;
                std::string state = ShellOutput("ps -o stat= -p " + pid);
                for (int i = 0; i < 100 && !state.empty() && state[0] != 'Z'; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    state = ShellOutput("ps -o stat= -p " + pid);
                }
                EXPECT_TRUE(state.empty() || state[0] == 'Z') << pid << " " << state;
            }
        }
    }
}

// A script's background job starts with SIGINT and SIGQUIT ignored, nohup with SIGHUP: those stay ignored, as in
// any program, and the others still end the run.
TEST(InterruptProgram, ASignalIgnoredAtTheStartStaysIgnored)
{
    TRunningProgram program({"/FORMATSQL"}, true, {SIGINT, SIGHUP});
    ASSERT_TRUE(program.WaitCaught(SIGTERM));
    ::kill(program.Pid(), SIGINT);
    ::kill(program.Pid(), SIGHUP);
    EXPECT_FALSE(program.WaitOutput("Interrupted.", 1, 1));
    ASSERT_EQ(::waitpid(program.Pid(), nullptr, WNOHANG), 0) << "ended by an ignored signal";
    ::kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.Finish(10), 1);
    EXPECT_EQ(program.Out(), "Interrupted.\n");
}

// A listener on 127.0.0.1 that takes connections into its backlog and never says a word.
class TSilentServer {
public:
    TSilentServer()
    {
        m_nFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_nFd < 0 || ::bind(m_nFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_nFd, 8) != 0 ||
            ::getsockname(m_nFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_nPort = ntohs(a.sin_port);
    }
    ~TSilentServer()
    {
        for (int c : m_Clients) ::close(c);
        ::close(m_nFd);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;
    int Port() const { return m_nPort; }
    // True once a client connected within seconds; the connection is held open, unanswered.
    bool WaitClient(int seconds)
    {
        pollfd p{m_nFd, POLLIN, 0};
        if (::poll(&p, 1, seconds * 1000) <= 0) return false;
        const int c = ::accept4(m_nFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return false;
        m_Clients.push_back(c);
        return true;
    }

private:
    int m_nFd = -1;
    int m_nPort = 0;
    std::vector<int> m_Clients;
};

std::string SilentConnect(const std::string& backend, int port)
{
    if (backend == "InterBase") return fmt::format("/Connect=IB:SYSDBA/x@127.0.0.1:{}/silent.fdb", port);
    return fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};UserName=u;"
                       "Password=x;Database=d",
                       backend, port);
}

// The client libraries wait 15 seconds and more for a server that never answers; an interrupt ends the wait.
TEST(InterruptProgram, EndsAConnectionAttemptToAServerThatNeverAnswers)
{
    for (const std::string backend : {"PostgreSQL", "MySQL", "InterBase"}) {
        for (int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(fmt::format("{}, signal {}", backend, sig));
            TSilentServer server;
            TRunningProgram program({"/RUNSQL", SilentConnect(backend, server.Port())}, true);
            ASSERT_TRUE(program.WaitCaught(sig));
            ASSERT_TRUE(server.WaitClient(10));
            // Into the library's wait for the server's first word.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(program.Pid(), sig);
            EXPECT_EQ(program.Finish(3), 1);
            EXPECT_EQ(program.Out(), "Interrupted.\n");
        }
    }
}

// SQLite's connection attempt: a database file another program holds locked is waited for up to /Timeout.
TEST(InterruptProgram, EndsAWaitForASqliteDatabaseAnotherProgramHoldsLocked)
{
    TempDir dir;
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = dir.file("locked.db");
    p.SpecificOptions.Set("ForceCreateDatabase", "True");
    auto holder = CreateDbConnection("SQLite");
    holder->Open(p);
    holder->ExecDirect("create table t(a int)");
    holder->ExecDirect("begin exclusive");
    holder->ExecDirect("insert into t values (1)");
    WriteBytes(dir.file("s.sql"), "insert into t values (2);\n");
    TRunningProgram program({"/RUNSQL", "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + p.Database,
                             "/FileName=" + dir.file("s.sql")});
    ASSERT_TRUE(program.WaitCaught(SIGINT));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.Finish(3), 1);
    EXPECT_EQ(program.Out(), "Interrupted.\n");
    holder->ExecDirect("commit");
    EXPECT_EQ(Scalar(*holder, "select group_concat(a) from t"), "1");
}

// Firebird's client waits 180 seconds of its own: the connection time-out is /Timeout when that is shorter than 15
// seconds, and the message says what happened instead of "connection rejected".
TEST(InterruptProgram, AFirebirdConnectionAttemptEndsWithinTimeout)
{
    TSilentServer server;
    const auto started = Clock::now();
    TRunningProgram program({"/RUNSQL", "/Timeout=2", SilentConnect("InterBase", server.Port())}, true);
    ASSERT_TRUE(server.WaitClient(10));
    EXPECT_EQ(program.Finish(12), 1);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(12));
    EXPECT_EQ(program.Out(),
              fmt::format("The Firebird server at 127.0.0.1:{} did not answer within the connection time-out of 2 "
                          "seconds.\n",
                          server.Port()));
}

// Whether the process now takes sig as ignored (SigIgn) or caught (SigCgt), by its /proc status.
bool SignalIn(pid_t pid, const char* field, int sig)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoull(line.substr(line.find(':') + 1), nullptr, 16) & (1ULL << (sig - 1));
    return false;
}

// Firebird's client library puts a handler of its own over SIGINT and SIGTERM at its first attachment, over a signal
// the run inherited ignored too, and its handler starts the library's shutdown, which closes the attachment under
// the call running on it: "invalid transaction handle", or a crash in the middle of a fetch. The run's own
// disposition holds in every phase: a caught SIGINT ends the run with "Interrupted.", one a script's background job
// inherited ignored changes nothing. A lock another session holds keeps each phase waiting on the server.
struct TFirebirdPhase {
    const char* Name;
    // The program's switches after /Connect; dir is the case's scratch folder.
    std::vector<std::string> (*Args)(const std::string& dir);
    // What the database or the folder shows after the run, which ran whole (true) or was interrupted.
    void (*Check)(TDbConnection& conn, const std::string& dir, bool whole);
};

// Lines of the written CSV file: a header and the 2000 rows slow_rows gives, once the lock is let go.
void ExpectRows(const std::string& file, bool whole)
{
    if (!whole) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
        return;
    }
    const std::string text = ReadBytes(file);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2001) << file;
}

const TFirebirdPhase kFirebirdPhases[] = {
    {"a statement waiting on a lock",
     [](const std::string& dir) {
         WriteBytes(dir + "/s.sql", "update fb_lock set n = 2 where id = 1;\n");
         return std::vector<std::string>{"/RUNSQL", "/FileName=" + dir + "/s.sql", "/OutputFolder=" + dir + "/out"};
     },
     [](TDbConnection& conn, const std::string&, bool whole) {
         EXPECT_EQ(Scalar(conn, "select n from fb_lock"), whole ? "2" : "1");
     }},
    {"rows read by /RUNSQL",
     [](const std::string& dir) {
         WriteBytes(dir + "/s.sql", "select id from slow_rows;\n");
         return std::vector<std::string>{"/RUNSQL", "/FileName=" + dir + "/s.sql", "/OutputFolder=" + dir + "/out"};
     },
     [](TDbConnection&, const std::string& dir, bool whole) { ExpectRows(dir + "/out/Query-1.csv", whole); }},
    {"rows read by /EXPORT",
     [](const std::string& dir) {
         return std::vector<std::string>{"/EXPORT", "/TableName=fb_view", "/OutFileName=" + dir + "/out/v.csv"};
     },
     [](TDbConnection&, const std::string& dir, bool whole) { ExpectRows(dir + "/out/v.csv", whole); }},
    {"rows written by /IMPORT",
     [](const std::string& dir) {
         std::string csv;
         for (int i = 1; i <= 1000; ++i) csv += std::to_string(i) + "\n";
         WriteBytes(dir + "/rows.csv", csv);
         return std::vector<std::string>{"/IMPORT", "/TableName=fb_import", "/InFileName=" + dir + "/rows.csv"};
     },
     [](TDbConnection& conn, const std::string&, bool whole) {
         EXPECT_EQ(Scalar(conn, "select count(*) from fb_import"), whole ? "1000" : "0");
     }},
};

TEST(InterruptFirebird, TheRunsOwnDispositionOfSigintHoldsInEveryPhase)
{
    for (const TFirebirdPhase& phase : kFirebirdPhases) {
        for (const bool ignored : {true, false}) {
            SCOPED_TRACE(fmt::format("{}, SIGINT {}", phase.Name, ignored ? "inherited ignored" : "at its default"));
            const std::optional<TDbConnectParams> p = NewFirebirdDatabase("sigint");
            if (!p) KDN2_SKIP_WITHOUT_SERVER("Firebird");
            auto conn = CreateDbConnection("InterBase");
            conn->Open(*p);
            for (const char* sql :
                 {"create table fb_lock (id int not null primary key, n int)", "create table fb_rows (id int)",
                  "create table fb_import (id int)",
                  "create procedure slow_rows returns (id int) as begin for select id from fb_rows order by id into "
                  ":id do begin if (id = 1000) then update fb_lock set n = n where id = 1; suspend; end end",
                  "create view fb_view as select id from slow_rows",
                  "create trigger fb_import_wait for fb_import before insert as begin if (new.id = 500) then update "
                  "fb_lock set n = n where id = 1; end",
                  "insert into fb_lock values (1, 1)",
                  "execute block as declare i int = 1; begin while (i <= 2000) do begin insert into fb_rows values "
                  "(:i); i = i + 1; end end"})
                conn->ExecDirect(sql);
            auto holder = CreateDbConnection("InterBase");
            holder->Open(*p);
            holder->StartTransaction(dilReadCommitted, false);
            holder->ExecDirect("update fb_lock set n = n where id = 1");
            TempDir dir;
            std::filesystem::create_directory(dir.file("out"));
            std::vector<std::string> args = phase.Args(dir.path());
            args.insert(args.begin() + 1, fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p->Username, p->Password, p->Server,
                                                      p->Port, p->Database));
            TRunningProgram program(args, true, ignored ? std::vector<int>{SIGINT} : std::vector<int>{});
            // The run's statement waits on the lock.
            const std::string waiting =
                fmt::format("select count(*) from mon$statements s join mon$attachments a on a.mon$attachment_id = "
                            "s.mon$attachment_id where a.mon$remote_pid = {} and s.mon$state = 1",
                            program.Pid());
            // Each insert of an import is active for a moment: only one that stays active waits on the lock.
            int seen = 0;
            for (int i = 0; i < 300 && seen < 5; ++i) {
                seen = Scalar(*conn, waiting) == "1" ? seen + 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_EQ(seen, 5) << "the run's statement never waited on the lock";
            // After the library's first attachment, the run's disposition is in place, not the library's.
            EXPECT_EQ(SignalIn(program.Pid(), "SigIgn:", SIGINT), ignored);
            EXPECT_EQ(SignalIn(program.Pid(), "SigCgt:", SIGINT), !ignored);
            ::kill(program.Pid(), SIGINT);
            if (ignored) {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                EXPECT_EQ(::waitpid(program.Pid(), nullptr, WNOHANG), 0) << "ended by an ignored SIGINT";
                holder->Rollback();
                EXPECT_EQ(program.Finish(60), 0) << program.Out();
                EXPECT_EQ(program.Out().find("Interrupted."), std::string::npos) << program.Out();
            } else {
                EXPECT_EQ(program.Finish(15), 1);
                EXPECT_EQ(program.Out(), "Interrupted.\n");
                holder->Rollback();
            }
            phase.Check(*conn, dir.path(), ignored);
            // Neither way leaves a temporary file behind.
            for (const std::string& folder : {dir.path(), dir.file("out")})
                for (const std::string& name : NamesIn(folder))
                    EXPECT_FALSE(name.starts_with(".kdn2cmd-")) << folder << "/" << name;
            holder->Close();
            conn->Close();
            std::remove(p->Database.c_str());
        }
    }
}

// The library's handler is in before the first attachment gets through: SIGINT inherited ignored, sent while the
// attempt waits for a server that never answers, lets the run go on to its own end, the connection time-out.
TEST(InterruptFirebird, AnIgnoredSigintLeavesTheConnectionAttemptToItsTimeOut)
{
    TSilentServer server;
    const auto started = Clock::now();
    TRunningProgram program({"/RUNSQL", "/Timeout=3", SilentConnect("InterBase", server.Port())}, true, {SIGINT});
    ASSERT_TRUE(server.WaitClient(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.Finish(15), 1);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(12));
    EXPECT_EQ(program.Out(),
              fmt::format("The Firebird server at 127.0.0.1:{} did not answer within the connection time-out of 3 "
                          "seconds.\n",
                          server.Port()));
}

// A session the server ends under a fetch (an administrator deleting its attachment): the run ends with the error,
// exit code 1, never a crash, and leaves no temporary file.
TEST(InterruptFirebird, AnAttachmentEndedUnderAFetchEndsTheRunWithAnError)
{
    const std::optional<TDbConnectParams> p = NewFirebirdDatabase("cut");
    if (!p) KDN2_SKIP_WITHOUT_SERVER("Firebird");
    auto conn = CreateDbConnection("InterBase");
    conn->Open(*p);
    for (const char* sql :
         {"create table fb_lock (id int not null primary key, n int)", "create table fb_rows (id int)",
          "create procedure slow_rows returns (id int) as begin for select id from fb_rows order by id into :id do "
          "begin if (id = 1000) then update fb_lock set n = n where id = 1; suspend; end end",
          "create view fb_view as select id from slow_rows", "insert into fb_lock values (1, 1)",
          "execute block as declare i int = 1; begin while (i <= 2000) do begin insert into fb_rows values (:i); i = "
          "i + 1; end end"})
        conn->ExecDirect(sql);
    auto holder = CreateDbConnection("InterBase");
    holder->Open(*p);
    holder->StartTransaction(dilReadCommitted, false);
    holder->ExecDirect("update fb_lock set n = n where id = 1");
    TempDir dir;
    TRunningProgram program({"/EXPORT",
                             fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p->Username, p->Password, p->Server, p->Port,
                                         p->Database),
                             "/TableName=fb_view", "/OutFileName=" + dir.file("v.csv")},
                            true);
    const std::string waiting = fmt::format("select count(*) from mon$statements s join mon$attachments a on "
                                            "a.mon$attachment_id = s.mon$attachment_id where a.mon$remote_pid = {} and "
                                            "s.mon$state = 1",
                                            program.Pid());
    for (int i = 0; i < 300 && Scalar(*conn, waiting) != "1"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Scalar(*conn, waiting), "1") << "the export never waited on the lock";
    conn->ExecDirect(fmt::format("delete from mon$attachments where mon$remote_pid = {}", program.Pid()));
    EXPECT_EQ(program.Finish(30), 1) << program.Out();
    EXPECT_FALSE(program.Out().empty());
    EXPECT_EQ(program.Out().find("Interrupted."), std::string::npos) << program.Out();
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{});
    holder->Rollback();
    holder->Close();
    conn->Close();
    std::remove(p->Database.c_str());
}

// A /proc file's text; empty once its process or thread has ended, which it may do between being listed and read.
std::string ProcText(const std::string& path)
{
    // A process that ends between the opening and the reading fails the read (ESRCH): it has nothing more to say.
    try {
        std::ifstream file(path, std::ios::binary);
        return file ? std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()}
                    : std::string{};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The NUL-separated entries of a /proc file of a process (its cmdline, its environ); none once it has ended.
std::vector<std::string> ProcEntries(pid_t pid, const char* name)
{
    const std::string text = ProcText(fmt::format("/proc/{}/{}", pid, name));
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The first child process of pid whose command line names program, within seconds; -1 when none came.
pid_t ChildRunning(pid_t pid, const std::string& program, int seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
            std::istringstream children(ProcText(task.path().string() + "/children"));
            for (pid_t child = 0; children >> child;) {
                const std::vector<std::string> argv = ProcEntries(child, "cmdline");
                if (!argv.empty() && std::filesystem::path(argv[0]).filename() == program) return child;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// The files an ssh or plink child was told to read or write: its askpass program, its log, its password file.
std::vector<std::string> FilesHandedTo(pid_t child)
{
    std::vector<std::string> files;
    const std::vector<std::string> argv = ProcEntries(child, "cmdline");
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-E" || argv[i] == "-pwfile") files.push_back(argv[i + 1]);
    for (const std::string& e : ProcEntries(child, "environ"))
        for (const char* name : {"SSH_ASKPASS=", "PUTTYDIR=", "PUTTYRANDOMSEED="})
            if (e.starts_with(name)) files.push_back(e.substr(std::string_view(name).size()));
    return files;
}

// A password for the SSH server is handed to ssh or plink while the run waits for the tunnel; a signal in that wait
// ends the run, and nothing handed over outlives it, in the temporary folder or anywhere else.
TEST(InterruptProgram, NoFileOfTheTunnelOutlivesASignalDuringItsWait)
{
    struct TCase {
        const char* Mode;
        const char* Program;
        size_t Files; // handed to the child: ssh gets its askpass program and its log, plink its password file, its
                      // settings folder and its random seed's file
    };
    for (const TCase& c : {TCase{"ssh_command", "ssh", 2}, TCase{"putty", "plink", 3}}) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(fmt::format("{}, signal {}", c.Mode, sig));
            TempDir dir;
            ASSERT_EQ(::mkdir(dir.file("tmp").c_str(), 0700), 0);
            TSilentServer sshd;
            // plink is started only for a host whose key is known.
            WriteBytes(dir.file("known_hosts"),
                       fmt::format("[127.0.0.1]:{} ssh-ed25519 "
                                   "AAAAC3NzaC1lZDI1NTE5AAAAII5UcjhODvfefN8c8yzLVbM7X1SgqPwJwCKYvafCqKTA\n",
                                   sshd.Port()));
            TRunningProgram program({"/RUNSQL", "/Timeout=30",
                                     fmt::format("/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;"
                                                 "ServerName=127.0.0.1;Port=5432;UserName=u;Password=x;Database=d;"
                                                 "__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName=u;"
                                                 "__SSHPassword=tunnel-secret;__SSHMode={};__SSHKnownHostsFile={}",
                                                 sshd.Port(), c.Mode, dir.file("known_hosts"))},
                                    true, {}, {{"TMPDIR", dir.file("tmp")}});
            ASSERT_TRUE(program.WaitCaught(sig));
            const pid_t child = ChildRunning(program.Pid(), c.Program, 10);
            if (child < 0 && std::string(c.Program) == "plink" && !UnderCi()) GTEST_SKIP() << "plink is missing";
            ASSERT_GT(child, 0) << c.Program << " was not started";
            ASSERT_TRUE(sshd.WaitClient(10));
            const std::vector<std::string> files = FilesHandedTo(child);
            ASSERT_EQ(files.size(), c.Files);
            for (const std::string& f : files)
                EXPECT_EQ(::access(f.c_str(), F_OK), 0) << f << " is not there while the child runs";
            ::kill(program.Pid(), sig);
            EXPECT_EQ(program.Finish(5), 1);
            EXPECT_EQ(program.Out(), "Interrupted.\n");
            for (const std::string& f : files) EXPECT_NE(::access(f.c_str(), F_OK), 0) << f << " outlived the run";
            EXPECT_EQ(NamesIn(dir.file("tmp")), std::vector<std::string>{});
            // A child the run left behind goes with the test, by the id it was seen with.
            if (const std::vector<std::string> argv = ProcEntries(child, "cmdline");
                !argv.empty() && std::filesystem::path(argv[0]).filename() == c.Program)
                ::kill(child, SIGKILL);
        }
    }
}

// One database with a table tt holding a = 1, reached by the program.
struct TInterruptTarget {
    std::string Connect;
    // Starts a transaction of the script's own.
    std::string Begin;
    // Takes seconds: long enough to be running when the signal comes, short enough to end a broken test soon.
    std::string LongUpdate;
    // Counts the statements running like LongUpdate on the server, other sessions than the asking one; empty
    // where the database has no server.
    std::string RunningProbe;
};

class InterruptStatement : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const std::string backend = GetParam();
        if (backend == "SQLite") {
            m_Target.Connect = "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                               m_Dir.file("i.db");
            m_Target.Begin = "begin";
            m_Target.LongUpdate = "update tt set a = 2 where (with recursive c(x) as (select 1 union all select x + 1 "
                                  "from c where x < 300000000) select count(*) from c) > 0";
            TDbConnectParams p;
            p.ProviderName = "SQLite";
            p.Database = m_Dir.file("i.db");
            p.SpecificOptions.Set("ForceCreateDatabase", "True");
            m_Sqlite = CreateDbConnection("SQLite");
            m_Sqlite->Open(p);
            m_Sqlite->ExecDirect("create table tt(a int)");
            m_Sqlite->ExecDirect("insert into tt values (1)");
            return;
        }
        KDN2_OPEN_SERVER_OR_SKIP(m_Db, Server());
        const TDbConnectParams& p = m_Db.Params();
        const std::string table = Table();
        m_Db.Conn().ExecDirect("create table " + table + " (a int)");
        m_Db.Conn().ExecDirect("insert into " + table + " values (1)");
        if (m_Db.Conn().InTransaction()) m_Db.Conn().Commit();
        if (backend == "InterBase") {
            m_Target.Connect =
                fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
            m_Target.Begin = "set transaction";
            m_Target.LongUpdate = "update tt set a = 2 where (select count(*) from rdb$types x, rdb$types y, "
                                  "rdb$types z, rdb$types w) > 0";
            m_Target.RunningProbe = "select count(*) from mon$statements where mon$state = 1 and mon$attachment_id "
                                    "<> current_connection and mon$sql_text containing 'rdb$types w'";
            return;
        }
        // The ODBC road cancels through the driver (SQLCancel), the internal one through the client library.
        m_Target.Connect =
            backend.ends_with("_ODBC")
                ? "/Connect=" + OdbcServerString(Server(), p)
                : fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};"
                              "Password={};Database={}",
                              backend, p.Server, p.Port, p.Username, p.Password, p.Database);
        m_Target.Begin = "start transaction";
        if (Server() == "MySQL") {
            m_Target.LongUpdate = "update tt set a = 2 where sleep(4) = 0";
            // Tests on other shards run the same statement in databases of their own.
            m_Target.RunningProbe = "select count(*) from information_schema.processlist where info like "
                                    "'update tt set a = 2%' and id <> connection_id() and db = '" +
                                    m_Db.Name() + "'";
        } else {
            m_Target.LongUpdate = "update " + table + " set a = 2 where (select pg_sleep(4)) is not null";
            m_Target.RunningProbe = "select count(*) from pg_stat_activity where state = 'active' and query like "
                                    "'update " +
                                    table + " set a = 2%' and pid <> pg_backend_pid()";
        }
    }
    TDbConnection& Conn() { return m_Sqlite ? *m_Sqlite : m_Db.Conn(); }
    // The statements like LongUpdate the server runs now; a look of its own, as Firebird's list is fixed for a
    // transaction.
    std::string Running()
    {
        if (Conn().InTransaction()) Conn().Commit();
        const std::string count = Scalar(Conn(), m_Target.RunningProbe);
        if (Conn().InTransaction()) Conn().Commit();
        return count;
    }
    // The back end of the test server: the parameter without its road.
    std::string Server() const { return GetParam().substr(0, GetParam().find('_')); }
    std::string Table() const { return Server() == "PostgreSQL" ? m_Db.Name() + ".tt" : "tt"; }
    // Every a of tt in order, as the database itself reads them now.
    std::string Values()
    {
        if (Conn().InTransaction()) Conn().Commit();
        auto q = Conn().CreateQuery();
        q->SetSql("select a from " + Table() + " order by a");
        auto ds = q->Open();
        std::string out;
        for (; !ds->Eof(); ds->Next()) out += ds->Fields(0).AsString() + ";";
        if (Conn().InTransaction()) Conn().Commit();
        return out;
    }
    // Runs script, interrupts it with sig once the statements before the last have run, and checks the end: the
    // line ending, "Interrupted." where nothing of the run was committed.
    void RunInterrupted(const std::string& script, int statementsBefore, int sig,
                        const std::string& ending = "Interrupted.\n")
    {
        WriteBytes(m_Dir.file("s.sql"), script);
        TRunningProgram program({"/RUNSQL", m_Target.Connect, "/FileName=" + m_Dir.file("s.sql")});
        ASSERT_TRUE(program.WaitOutput("Executed SQL", statementsBefore, 20)) << program.Out();
        // Into the long statement, well before it could end: where a server shows it running, once it does.
        if (m_Target.RunningProbe.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        else
            for (int i = 0; i < 1000 && Running() == "0"; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(program.Pid(), sig);
        EXPECT_EQ(program.Finish(15), 1);
        std::string expected;
        for (int i = 0; i < statementsBefore; ++i) expected += "Executed SQL\n";
        EXPECT_EQ(program.Out(), expected + ending);
        // The server broke the statement off: it does not run on in a session the program left.
        if (!m_Target.RunningProbe.empty()) EXPECT_EQ(Running(), "0");
    }

    TempDir m_Dir;
    ScratchDb m_Db;
    std::unique_ptr<TDbConnection> m_Sqlite;
    TInterruptTarget m_Target;
};

// Without the cancel the server finished the update and committed it. The insert before it committed by itself,
// which the run says instead of the bare "Interrupted." that stands for nothing kept.
TEST_P(InterruptStatement, AnAutocommittedStatementIsCancelledNotCommitted)
{
    RunInterrupted("insert into " + Table() + " values (5);\n" + m_Target.LongUpdate + ";\n", 1, SIGINT,
                   "Interrupted after the server had committed work of this run: what it committed stays in the "
                   "database; only what was not committed yet was rolled back.\n");
    EXPECT_EQ(Values(), "1;5;");
}

TEST_P(InterruptStatement, TheRunsOpenTransactionIsRolledBack)
{
    RunInterrupted(m_Target.Begin + ";\ninsert into " + Table() + " values (5);\n" + m_Target.LongUpdate + ";\n", 2,
                   SIGTERM);
    EXPECT_EQ(Values(), "1;");
}

INSTANTIATE_TEST_SUITE_P(Backends, InterruptStatement,
                         ::testing::Values("PostgreSQL", "MySQL", "SQLite", "InterBase", "PostgreSQL_ODBC",
                                           "MySQL_ODBC"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2::test
