// Shell commands through posix_spawn with a pipe on standard output, waited for with waitpid.
#include "platform/uProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kdn2::platform {

namespace {

// Owns one file descriptor; closes it once.
class TFd {
public:
    explicit TFd(int fd = -1) : m_fd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return m_fd; }
    void Close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Owns the spawn file actions.
class TFileActions {
public:
    TFileActions() { m_bOk = posix_spawn_file_actions_init(&m_Actions) == 0; }
    ~TFileActions()
    {
        if (m_bOk) posix_spawn_file_actions_destroy(&m_Actions);
    }
    TFileActions(const TFileActions&) = delete;
    TFileActions& operator=(const TFileActions&) = delete;
    bool Ok() const { return m_bOk; }
    posix_spawn_file_actions_t* Get() { return &m_Actions; }

private:
    posix_spawn_file_actions_t m_Actions{};
    bool m_bOk = false;
};

} // namespace

TProcessResult RunShellCapture(const std::string& commandLine)
{
    TProcessResult result;
    int fds[2];
    // Close-on-exec keeps both ends out of the child but for the dup2 onto its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    TFd readEnd(fds[0]);
    TFd writeEnd(fds[1]);

    TFileActions actions;
    if (!actions.Ok() || posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), STDOUT_FILENO) != 0)
        return result;

    const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/sh", actions.Get(), nullptr, const_cast<char* const*>(argv), environ) != 0)
        return result;
    result.Started = true;
    writeEnd.Close(); // the child's copy is the only writer now, so the read below ends with the child's output

    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
        if (n > 0) {
            result.Output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    readEnd.Close();

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid && WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
    return result;
}

} // namespace kdn2::platform
