// Whose listener answers on a port: the tunnel start trusts a port only once its own child listens there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/uProcess.h"
#include "support/ProgramRunner.h"
#include "base/uSafeFileWriter.h"

namespace kdn2::platform {
namespace {

// A listening IPv4 socket on a port the system chose; closed with the object.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0) ::close(fd);
    }
};

TEST(ProcessListensOn, OnlyTheProcessHoldingTheListenerCounts)
{
    Listener mine;
    ASSERT_GT(mine.port, 0);
    EXPECT_TRUE(ProcessListensOn(::getpid(), mine.port));
    // Another process does not own this listener, though the port answers.
    const int child = SpawnProcess({"sleep", "5"});
    ASSERT_GT(child, 0);
    EXPECT_FALSE(ProcessListensOn(child, mine.port));
    StopProcess(child);
    Listener other;
    ::close(other.fd);
    other.fd = -1;
    EXPECT_FALSE(ProcessListensOn(::getpid(), other.port)); // closed: nobody listens
}

// True once pid has ended: gone, or a zombie nobody reaps (its parent, the test's child, is gone too).
bool Ended(int pid)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const size_t close = text.rfind(')');
        if (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A program stopped by Ctrl+C or SIGTERM must not leave a started child (an ssh tunnel) running: without a handler
// of its own it still dies of the signal; with the interrupt cleanup of the file writers it ends with exit code 1.
// Killed outright (SIGKILL, the out-of-memory killer), no handler runs at all: the child is told by the system.
TEST(SpawnProcessDeathTest, ChildrenEndWhenTheProgramIsTerminated)
{
    enum class TEnd { Default, OwnHandler, Killed };
    // The child is a fork of this process, so it writes its pid where this one reads it.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    const kdn2::test::TempDir scratch;
    const std::string pidFile = scratch.file("spawned.pid");
    for (const TEnd end : {TEnd::Default, TEnd::OwnHandler, TEnd::Killed}) {
        for (const bool shellLine : {false, true}) {
            SCOPED_TRACE(::testing::Message() << static_cast<int>(end) << (shellLine ? " shell line" : " program"));
            if (shellLine && end != TEnd::Killed) continue; // a shell line is waited for: only a kill ends it early
            std::remove(pidFile.c_str());
            const auto run = [&] {
                if (end == TEnd::OwnHandler) InstallInterruptCleanup();
                if (shellLine) {
                    // Killed once the shell has said who it is: a fixed delay was too short on a loaded machine.
                    std::thread([pidFile] {
                        for (int i = 0; i < 3000; ++i) {
                            int shell = 0;
                            std::ifstream(pidFile) >> shell;
                            if (shell > 0) break;
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                        ::kill(::getpid(), SIGKILL);
                    }).detach();
                    RunShellCapture("echo $$ > '" + pidFile + "'; exec sleep 30");
                    std::_Exit(0);
                }
                const int pid = SpawnProcess({"sh", "-c", "exec sleep 30 >&- 2>&-"});
                std::ofstream(pidFile) << pid;
                // Sent to the process, as a terminal or kill sends it: the interrupt handling takes it on a thread of
                // its own, and this one waits to be ended.
                ::kill(::getpid(), end == TEnd::Killed ? SIGKILL : SIGTERM);
                for (;;) ::pause();
            };
            if (end == TEnd::OwnHandler)
                EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "");
            else
                EXPECT_EXIT(run(), ::testing::KilledBySignal(end == TEnd::Killed ? SIGKILL : SIGTERM), "");
            int pid = 0;
            std::ifstream(pidFile) >> pid;
            std::remove(pidFile.c_str());
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(Ended(pid));
            if (!Ended(pid)) ::kill(pid, SIGKILL);
        }
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// The children are started as a shell would start them, whatever this program blocked or ignored for itself.
TEST(SpawnProcess, AChildStartsWithNoSignalBlocked)
{
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    const TProcessResult r = RunShellCapture("grep SigBlk /proc/self/status");
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(r.Output, "SigBlk:\t0000000000000000\n");
}

// A program that is not there is told at once, as before the child was started by fork and exec.
TEST(SpawnProcess, AProgramThatIsNotThereIsRefused)
{
    errno = 0;
    EXPECT_EQ(SpawnProcess({"kdn2-no-such-program"}), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace kdn2::platform
