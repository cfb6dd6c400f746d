// Child-process and in-process runners and temporary folders for end-to-end tests.
#include "support/TestPaths.h"
#include "support/ProgramRunner.h"
#include "support/SanitizerReports.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/uKdN2cmd.h"
#include "base/uSecrets.h"

namespace kdn2::test {

namespace {

// Far beyond any run of these cases on a loaded two-core machine.
constexpr std::chrono::seconds kRunLimit{400};

// In the child, before exec: the signals as a program started from a terminal gets them, whatever this test program
// got (ctest or a script's background job may start it with SIGINT ignored), with those of ignored ignored.
void ResetSignals(const std::vector<int>& ignored = {})
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) signal(sig, SIG_DFL);
    for (int sig : ignored) signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The environment every run of the program gets, then the test's own entries (an empty value unsets one).
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // A known locale, whatever the machine's: English help, UTF-8 standard streams. The test's own env wins.
    vars.erase("LANGUAGE");
    vars.erase("LC_MESSAGES");
    vars["LC_ALL"] = "C.UTF-8";
    for (const auto& [k, v] : env) {
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> entries;
    entries.reserve(vars.size());
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    return entries;
}

// The argv or envp form of strings, which must outlive it.
std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What a failure names a run by.
std::string ShownCommandLine(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = program;
    for (const std::string& a : args) line += " " + a;
    return line;
}

// Starts program without copying this process: a fork of the sanitized test program copies the page tables of its
// whole shadow memory, which cost more than the program's own start. The child gets fds[0..2] as its standard
// streams (-1: this process's), the ending signals at their defaults but for ignored, an empty signal mask, and the
// environment ChildEnvironment gives. A program that cannot be started ends as the shell reports it, with 127.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const int (&fds)[3],
            const std::vector<int>& ignored, const std::map<std::string, std::string>& env, const std::string& workDir)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        if (fds[target] == kClosedStream) posix_spawn_file_actions_addclose(&actions, target);
    }
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE})
        if (std::find(ignored.begin(), ignored.end(), sig) == ignored.end()) sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // A signal to be ignored is ignored in the child only when this process ignores it at the spawn.
    std::vector<std::pair<int, struct sigaction>> saved;
    for (int sig : ignored) {
        struct sigaction ign {
        }, old{};
        ign.sa_handler = SIG_IGN;
        sigaction(sig, &ign, &old);
        saved.emplace_back(sig, old);
    }
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(env);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, &attr, CStrings(argStrings).data(), CStrings(envStrings).data());
    for (const auto& [sig, old] : saved) sigaction(sig, &old, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (failed == 0) {
        RememberRun(pid, ShownCommandLine(program, args));
        return pid;
    }
    // As a shell reports a program it cannot start: a child that ends with 127 at once.
    pid = fork();
    if (pid == 0) _exit(127);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// In the child of a fork: runs program with the environment ChildEnvironment gives.
[[noreturn]] void ExecProgram(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env)
{
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(env);
    execve(program.c_str(), CStrings(argStrings).data(), CStrings(envStrings).data());
    _exit(127);
}
// Runs program with args, its standard input fed from input (inFd -1) or inFd, its standard output captured (outFd
// -1) or outFd, its standard error captured; kClosedStream closes the stream in the program.
ProgramResult RunWithStreams(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                             const std::map<std::string, std::string>& env, const std::string& workDir, int inFd,
                             int outFd);

// Points a standard descriptor elsewhere while it lives.
class RedirectedFd {
public:
    RedirectedFd(int fd, int to) : m_fd(fd), m_saved(::dup(fd)) { ::dup2(to, fd); }
    ~RedirectedFd()
    {
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
    }
    RedirectedFd(const RedirectedFd&) = delete;
    RedirectedFd& operator=(const RedirectedFd&) = delete;

private:
    int m_fd;
    int m_saved;
};

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& input,
                         const std::map<std::string, std::string>& env, const std::string& workDir)
{
    return RunProgramAt(kdn2::test::ProgramPath(), args, input, env, workDir);
}

ProgramResult RunProgramAt(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                           const std::map<std::string, std::string>& env, const std::string& workDir)
{
    return RunWithStreams(program, args, input, env, workDir, -1, -1);
}

ProgramResult RunProgramWithStreams(const std::string& program, const std::vector<std::string>& args, int inFd,
                                    int outFd)
{
    return RunWithStreams(program, args, "", {}, "", inFd, outFd);
}

namespace {

ProgramResult RunWithStreams(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                             const std::map<std::string, std::string>& env, const std::string& workDir, int inFd,
                             int outFd)
{
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec: the child gets its ends as its standard streams, and no other child started meanwhile keeps a pipe
    // open.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    signal(SIGPIPE, SIG_IGN);
    const int childFds[3] = {inFd == -1 ? inPipe[0] : inFd, outFd == -1 ? outPipe[1] : outFd, errPipe[1]};
    const pid_t pid = Spawn(program, args, childFds, {}, env, workDir);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);

    ProgramResult result;
    size_t written = 0;
    if (input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // A run that hangs fails its own case, named, instead of holding its shard until CTest ends it unnamed.
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    bool overdue = false;
    while (outOpen || errOpen) {
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            overdue = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
                else
                    (i == 0 ? outOpen : errOpen) = false;
            }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ExpectNoSanitizerExit(ShownCommandLine(program, args), result.exitCode);
    if (overdue)
        result.err += "\n[the test ended the run: still running after " + std::to_string(kRunLimit.count()) + " s]\n";
    return result;
}

} // namespace

pid_t StartProgram(const std::vector<std::string>& args, int outFd, rlim_t fileSizeLimit, int inFd,
                   const std::vector<int>& ignoredSignals, const std::map<std::string, std::string>& env)
{
    if (fileSizeLimit == RLIM_INFINITY) {
        const int childFds[3] = {inFd, outFd, -1};
        return Spawn(kdn2::test::ProgramPath(), args, childFds, ignoredSignals, env, "");
    }
    // A limit only the child may have: set between fork and exec.
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outFd, 1);
        if (inFd >= 0) dup2(inFd, 0);
        ResetSignals(ignoredSignals);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        ExecProgram(kdn2::test::ProgramPath(), args, env);
    }
    RememberRun(pid, ShownCommandLine(kdn2::test::ProgramPath(), args));
    return pid;
}

ProgramResult RunInProcess(const std::vector<std::string>& args, const std::string& input)
{
    TempDir dir;
    WriteBytes(dir.file("stdin"), input);
    ProgramResult result;
    std::string message;
    // The secrets a run keeps are its own, as each run of the program is a process of its own.
    RunSecrets().Clear();
    {
        const int in = ::open(dir.file("stdin").c_str(), O_RDONLY);
        const int out = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) throw std::runtime_error("cannot open the standard streams of an in-process run");
        std::fflush(stdout);
        RedirectedFd redirectIn(STDIN_FILENO, in), redirectOut(STDOUT_FILENO, out);
        ::close(in);
        ::close(out);
        try {
            TKdN2cmd().DoCommand(args);
            result.exitCode = 0;
        } catch (const std::exception& e) {
            result.exitCode = 1;
            message = e.what();
        } catch (...) {
            result.exitCode = 1;
            message = "Unknown error.";
        }
        std::fflush(stdout);
    }
    result.out = ReadBytes(dir.file("stdout"));
    // As the program's top writes it.
    if (result.exitCode != 0) result.out += MaskedBySecrets(message) + "\n";
    RunSecrets().Clear();
    return result;
}

struct stat LinkStat(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool MakeCharDevice(const std::string& path, unsigned major, unsigned minor)
{
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "kdn2test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string PgClient(const std::string& name)
{
    // The folder of the server the tests started (tools/servers.sh): the programs of /usr/bin go through a wrapper
    // whose start costs more than most of the runs here.
    const std::string bin = Env("KDN2_PG_BIN");
    return (bin.empty() ? std::string("/usr/bin") : bin) + "/" + name;
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string ShellOutput(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

bool ShellSucceeds(const std::string& command)
{
    FILE* p = popen(("(" + command + "\n) 2>&1").c_str(), "r");
    if (!p) return false;
    char buffer[4096];
    while (fread(buffer, 1, sizeof buffer, p) > 0) {}
    return pclose(p) == 0;
}

} // namespace kdn2::test
