// Shell commands and programs started with fork and exec (a pipe on a shell command's standard output), waited for
// with waitpid.
#include "platform/uProcess.h"
#include "platform/uGccRestrict.h"

#include "platform/uInterrupt.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/prctl.h>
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

// Starts path with argv and this process's environment in a child whose standard output is stdoutFd (-1: this
// process's own) and standard input /dev/null when bNullInput; with bCloseOthers no descriptor but the three
// standard ones is inherited. The child is sent SIGTERM when this process ends, however it ends (SIGKILL too), so
// that an ssh tunnel does not outlive the program; the signal follows the thread that started the child, and the
// program starts its children on its main thread. Returns the process id, or -1 with errno set when the program
// could not be started.
pid_t StartChild(const char* path, char* const argv[], int stdoutFd, bool bNullInput, bool bCloseOthers)
{
    // The child reports a failed exec through this pipe; a successful exec closes it (close-on-exec).
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: other threads may hold locks this copy never frees.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the line above took effect: then no signal would ever come.
        if (::getppid() != parent) ::_exit(127);
        // The handlers go with exec; a blocked signal would stay blocked in the child.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int err = 0;
        if (stdoutFd >= 0 && stdoutFd != STDOUT_FILENO && ::dup2(stdoutFd, STDOUT_FILENO) < 0) err = errno;
        if (err == 0 && bNullInput) {
            const int in = ::open("/dev/null", O_RDONLY);
            if (in < 0 || (in != STDIN_FILENO && ::dup2(in, STDIN_FILENO) < 0)) err = errno;
            if (in > STDIN_FILENO) ::close(in);
        }
        if (err == 0 && bCloseOthers) {
            // All but the report pipe, which exec closes itself.
            if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        }
        if (err == 0) {
            ::execve(path, argv, environ);
            err = errno;
        }
        (void)::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        ::waitpid(pid, nullptr, 0);
        errno = childErr;
        return -1;
    }
    return pid;
}

} // namespace

namespace {

// Children started by SpawnProcess and not yet stopped: ended when the program exits, also on an error path that
// never reaches their owner's Close.
struct TChildren {
    std::mutex Lock;
    std::vector<int> Pids;
    ~TChildren()
    {
        for (int pid : Pids) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TChildren& Children()
{
    static TChildren children;
    return children;
}

// The same pids where a signal handler may read them (no lock, no allocation); a pid beyond the slots is still
// ended at a normal exit.
std::atomic<int> g_ChildSlots[16];

void Remember(int pid)
{
    for (auto& slot : g_ChildSlots) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void ForgetSlot(int pid)
{
    for (auto& slot : g_ChildSlots) {
        int held = pid;
        slot.compare_exchange_strong(held, 0);
    }
}

void Forget(int pid)
{
    ForgetSlot(pid);
    std::lock_guard lock(Children().Lock);
    auto& pids = Children().Pids;
    pids.erase(std::remove(pids.begin(), pids.end(), pid), pids.end());
}

// Appends the decimal text of n to out; async-signal-safe, unlike the formatting functions.
char* AppendNumber(char* out, int n)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Adds the children of pid's main thread, as /proc lists them, to pids[count..cap); returns the new count.
// Async-signal-safe: open, read and close only, no allocation.
int AddChildren(int pid, int* pids, int count, int cap)
{
    char path[64] = "/proc/";
    char* end = AppendNumber(path + 6, pid);
    std::memcpy(end, "/task/", 6);
    end = AppendNumber(end + 6, pid);
    std::memcpy(end, "/children", 10);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return count;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    int value = 0;
    bool inNumber = false;
    for (ssize_t i = 0; i <= n; ++i) {
        if (i < n && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i] - '0');
            inNumber = true;
        } else if (inNumber) {
            if (count < cap) pids[count++] = value;
            value = 0;
            inNumber = false;
        }
    }
    return count;
}

void EndChildrenAndDie(int sig)
{
    EndChildrenNow();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Leaves a handler the program installed itself in place: it ends the children through EndChildrenNow.
void GuardChildrenOnInterrupt()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int sig : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = EndChildrenAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
    });
}

// Reads fd to its end, handing each piece on; an interrupted read is taken again.
void ReadToEnd(int fd, const std::function<void(std::string_view)>& to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            to(std::string_view(buffer, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// Waits for the child remembered at its start and forgets it; its status, or none when it cannot be waited for.
std::optional<int> WaitAndForget(pid_t pid)
{
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ForgetSlot(pid);
    if (waited != pid) return std::nullopt;
    return status;
}

} // namespace

TProcessResult RunShellCapture(const std::string& commandLine)
{
    TProcessResult result;
    int fds[2];
    // Close-on-exec keeps both ends out of the child but for the dup2 onto its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    TFd readEnd(fds[0]);
    TFd writeEnd(fds[1]);

    // The command may wait for ever (a prompt, a server): an interrupt ends the run, and the command, at once.
    TInterruptEndsAtOnce waiting;
    const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
    GuardChildrenOnInterrupt();
    const pid_t pid = StartChild("/bin/sh", const_cast<char* const*>(argv), writeEnd.Get(), false, false);
    if (pid < 0) return result;
    // Ended with the program when a signal ends it first, as the children of SpawnProcess are.
    Remember(pid);
    result.Started = true;
    writeEnd.Close(); // the child's copy is the only writer now, so the read below ends with the child's output

    ReadToEnd(readEnd.Get(), [&result](std::string_view bytes) { result.Output.append(bytes); });
    readEnd.Close();

    const std::optional<int> status = WaitAndForget(pid);
    if (status && WIFEXITED(*status)) result.ExitCode = WEXITSTATUS(*status);
    return result;
}

int SpawnProcess(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Looked up here: the child may only make async-signal-safe calls before exec.
    const std::string path = FindOnPath(argv[0]);
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    TChildren& children = Children();
    GuardChildrenOnInterrupt();
    // Nothing but the three standard streams is inherited: a long-lived child (an ssh tunnel) must not hold this
    // process's database sockets or files open after they are closed here.
    const pid_t pid = StartChild(path.c_str(), args.data(), -1, true, true);
    if (pid < 0) return -1;
    std::lock_guard lock(children.Lock);
    children.Pids.push_back(pid);
    Remember(pid);
    return pid;
}

void EndChildrenNow()
{
    // The whole tree: a shell line ("a; b", "a | b") leaves its commands running with parent 1 when only the
    // shell is ended. The tree is read before anything is ended, since an ended parent's children move away.
    int pids[256];
    int count = 0;
    for (auto& slot : g_ChildSlots) {
        const int pid = slot.load();
        if (pid > 0 && count < static_cast<int>(std::size(pids))) pids[count++] = pid;
    }
    for (int i = 0; i < count; ++i) count = AddChildren(pids[i], pids, count, static_cast<int>(std::size(pids)));
    for (int i = 0; i < count; ++i) ::kill(pids[i], SIGTERM);
}

namespace {

// The exit code of a forked copy that ran out of memory where the library said so (std::bad_alloc).
constexpr int kForkedOutOfMemory = 2;

// The forked copy's side of RunForked; never returns.
[[noreturn]] void RunAsForkedCopy(const std::function<void(const TForkedWrite&)>& work, int dataFd, int messageFd,
                                  pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    // The run's handler belongs to the process that owns its files: here an ending signal ends the copy, and the
    // run sees it end. A signal ignored from the start stays ignored.
    for (int sig : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) ::signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const auto writeAll = [](int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(1); // the run is gone
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    };
    std::string message;
    try {
        work([&](std::string_view bytes) { writeAll(dataFd, bytes); });
        ::_exit(0);
    } catch (const std::bad_alloc&) {
        ::_exit(kForkedOutOfMemory);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error.";
    }
    // The run reads the message once the bytes have ended.
    ::close(dataFd);
    writeAll(messageFd, message);
    ::_exit(1);
}

} // namespace

TForkedResult RunForked(const std::function<void(const TForkedWrite&)>& work, const TForkedWrite& put)
{
    int data[2];
    int message[2];
    if (::pipe2(data, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    TFd dataRead(data[0]);
    TFd dataWrite(data[1]);
    if (::pipe2(message, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    TFd messageRead(message[0]);
    TFd messageWrite(message[1]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        dataRead.Close();
        messageRead.Close();
        RunAsForkedCopy(work, dataWrite.Get(), messageWrite.Get(), parent);
    }
    // Ended with the program when a signal ends it first.
    Remember(pid);
    dataWrite.Close();
    messageWrite.Close();
    TForkedResult result;
    try {
        ReadToEnd(dataRead.Get(), put);
        ReadToEnd(messageRead.Get(), [&result](std::string_view bytes) { result.Message.append(bytes); });
    } catch (...) {
        ::kill(pid, SIGKILL);
        WaitAndForget(pid);
        throw;
    }
    // A copy that cannot be waited for ends with neither an exit code nor a signal.
    const std::optional<int> status = WaitAndForget(pid);
    if (status && WIFEXITED(*status)) result.ExitCode = WEXITSTATUS(*status);
    result.OutOfMemory = result.ExitCode == kForkedOutOfMemory;
    if (status && WIFSIGNALED(*status)) result.Signal = WTERMSIG(*status);
    return result;
}

bool ProcessRunning(int pid)
{
    if (pid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    Forget(pid);
    return false;
}

bool ProcessListensOn(int pid, int port)
{
    // Inodes of the listening sockets on that port: the local address ends in ":PPPP" (hex), state 0A is LISTEN.
    std::set<std::string> inodes;
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", static_cast<unsigned>(port));
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && local.ends_with(hexPort)) inodes.insert(inode);
        }
    }
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) return true;
    }
    return false;
}

void StopProcess(int pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Forget(pid);
}

KDN2_GCC_RESTRICT_OFF
std::string FindOnPath(const std::string& program)
{
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string full = dir + "/" + program;
        if (::access(full.c_str(), X_OK) == 0) return full;
        start = end + 1;
    }
    return {};
}
KDN2_GCC_RESTRICT_ON

} // namespace kdn2::platform
