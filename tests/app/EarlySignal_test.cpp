// An ending signal in the first instants of a run ends it as the run's own end says: "Interrupted." and exit code 1,
// nothing of it stored; only while the system still loads the program and its libraries, before its own first
// instruction, does the signal's default action end it, with nothing written either. A signal already pending when
// the program starts (sent while its parent held it blocked across the exec) is there at its first instruction,
// whatever the machine's load: the moment that the handlers must cover without a race.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

struct TEnd {
    int exitCode = -1;
    // The signal that ended the process by its default action; 0 when it exited.
    int signal = 0;
    std::string out;
};

// Runs args; sig is sent before the exec with the ending signals blocked (pending at the program's first
// instruction) when delay is negative, else delay after the start, the signals as the caller had them.
TEnd RunSignalled(const std::vector<std::string>& args, int sig, std::chrono::milliseconds delay)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> all{ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool pending = delay.count() < 0;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::sigprocmask(pending ? SIG_BLOCK : SIG_UNBLOCK, &ending, nullptr);
        if (pending) ::kill(::getpid(), sig);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (!pending) {
        std::this_thread::sleep_for(delay);
        ::kill(pid, sig);
    }
    TEnd end;
    char buffer[4096];
    for (pollfd p{out[0], POLLIN, 0}; ::poll(&p, 1, 60000) > 0;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        end.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

class EarlySignal : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDb = m_Dir.path() + "/t.db";
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = m_sDb;
        p.SpecificOptions.Set("ForceCreateDatabase", "True");
        conn->Open(p);
        conn->ExecDirect("create table t (a int, s text)");
        std::string csv;
        for (int i = 0; i < kRows; ++i) csv += fmt::format("{},x\n", i);
        WriteBytes(m_Dir.path() + "/t.csv", csv);
    }

    std::vector<std::string> Import() const
    {
        return {"/IMPORT", "/Connect=SQLITE:@/" + m_sDb, "/TableName=t", "/InFileName=" + m_Dir.path() + "/t.csv",
                "/UseTransaction"};
    }

    int64_t Rows() const
    {
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = m_sDb;
        conn->Open(p);
        auto q = conn->CreateQuery();
        q->SetSql("select count(*) from t");
        auto rows = q->Open();
        return rows->Fields(0).AsLargeInt();
    }

    static constexpr int kRows = 20000;
    TempDir m_Dir;
    std::string m_sDb;
};

TEST_F(EarlySignal, PendingAtTheFirstInstructionEndsTheRunAsInterrupted)
{
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const TEnd end = RunSignalled(Import(), sig, std::chrono::milliseconds(-1));
        EXPECT_EQ(end.signal, 0) << "ended by the signal's default action\n" << end.out;
        EXPECT_EQ(end.exitCode, 1) << end.out;
        EXPECT_EQ(end.out, "Interrupted.\n");
        EXPECT_EQ(Rows(), 0);
    }
}

// At any moment the run ends as the doc allows for it: by the default action (only before the program's own code,
// which no test can tell from outside), "Interrupted." with exit 1 and no row stored, or, the signal come too late,
// the whole import done.
TEST_F(EarlySignal, AtAnyMomentOfTheStartTheEndIsOneTheDocAllows)
{
    for (const int sig : {SIGINT, SIGTERM})
        for (const int ms : {0, 10, 50, 200}) {
            SCOPED_TRACE(fmt::format("signal {} at {} ms", sig, ms));
            const TEnd end = RunSignalled(Import(), sig, std::chrono::milliseconds(ms));
            const int64_t rows = Rows();
            if (end.signal != 0) {
                EXPECT_EQ(end.signal, sig);
                EXPECT_EQ(end.out, "");
                EXPECT_EQ(rows, 0);
            } else if (end.exitCode == 0) {
                EXPECT_EQ(rows, kRows) << end.out;
            } else {
                EXPECT_EQ(end.exitCode, 1) << end.out;
                EXPECT_EQ(end.out, "Interrupted.\n");
                EXPECT_EQ(rows, 0);
            }
        }
}

} // namespace
} // namespace kdn2::test
