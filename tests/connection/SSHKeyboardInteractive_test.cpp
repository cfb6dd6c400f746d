// The built-in SSH client against a server that takes the password only as keyboard-interactive answers (a small
// paramiko server of the tests' own, since the test sshd has no PAM to offer that method): the password answers the
// prompt, a wrong one is refused as such, and no empty secret ever reaches the server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

extern char** environ;

namespace kdn2::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The fake server, writing its known_hosts and log into folder; it ends when its standard input closes, or when
// this object kills it.
class TFakeSshServer {
public:
    TFakeSshServer(const std::string& folder, const std::string& user, const std::string& password,
                   const std::string& methods)
        : m_sFolder(folder)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        m_nStdin = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        const std::string script = std::string(TestDataDir()) + "/ssh/kbdint_server.py";
        std::vector<std::string> args = {kPython, script, folder, user, password, methods};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_Pid, kPython, &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
    }
    ~TFakeSshServer()
    {
        if (m_nStdin >= 0) ::close(m_nStdin);
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    TFakeSshServer(const TFakeSshServer&) = delete;
    TFakeSshServer& operator=(const TFakeSshServer&) = delete;

    // The port it listens on, read from the known_hosts line it writes once it listens ("[127.0.0.1]:port ...");
    // 0 when it did not come up.
    int WaitForPort() const
    {
        const std::string file = m_sFolder + "/known_hosts";
        for (int i = 0; i < 300 && m_Pid > 0; ++i) {
            if (std::filesystem::exists(file)) {
                const std::string line = ReadBytes(file);
                return std::atoi(line.substr(line.find("]:") + 2).c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

private:
    std::string m_sFolder;
    pid_t m_Pid = -1;
    int m_nStdin = -1;
};

// The file's bytes; empty when there is none, so that every case of the table reports.
std::string ReadIfThere(const std::string& path)
{
    return std::filesystem::exists(path) ? ReadBytes(path) : std::string();
}

bool PythonHasParamiko()
{
    return ::access(kPython, X_OK) == 0 && RunProgramAt(kPython, {"-c", "import paramiko"}).exitCode == 0;
}

TEST(SSHKeyboardInteractive, BuiltInClientAnswersThePromptWithThePassword)
{
    const auto pg = ServerParams("PostgreSQL");
    if (!pg || !PythonHasParamiko()) {
        if (UnderCi()) FAIL() << "the PostgreSQL test server or python3-paramiko is missing";
        GTEST_SKIP() << "PostgreSQL test server not started or python3-paramiko not installed";
    }
    const std::string right = "Kbd-Secret-1", wrong = "Not-This-One";
    struct Case {
        const char* name;
        const char* methods;  // what the server offers
        std::string password; // __SSHPassword; empty: not given
        int exitCode;
        const char* message; // in standard error when the run fails
        std::string logged;  // what the server's log shows of the secrets it got; empty: none sent
    } cases[] = {
        {"keyboard-interactive only", "keyboard-interactive", right, 0, "", "keyboard-interactive lengths=12\n"},
        {"a key or keyboard-interactive", "publickey,keyboard-interactive", right, 0, "",
         "keyboard-interactive lengths=12\n"},
        {"the password method first", "password,keyboard-interactive", right, 0, "",
         "password length=12\nkeyboard-interactive lengths=12\n"},
        {"wrong password", "keyboard-interactive", wrong, 1, "refused the password of user \"kbd\"",
         "keyboard-interactive lengths=12\n"},
        {"wrong password, both methods", "password,keyboard-interactive", wrong, 1,
         "refused the password of user \"kbd\"", "password length=12\nkeyboard-interactive lengths=12\n"},
        {"no password given", "keyboard-interactive", "", 1, "neither __SSHKeyFile nor __SSHPassword is given", ""},
        {"a key only", "publickey", right, 1, "it wants a key (__SSHKeyFile)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TFakeSshServer server(dir.path(), "kbd", right, c.methods);
        const int port = server.WaitForPort();
        ASSERT_GT(port, 0) << "the fake SSH server did not come up";
        WriteBytes(dir.file("q.sql"), "select 'through the prompt';\n");
        const std::string conn = fmt::format(
            "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};UserName={};Password={};"
            "Database=postgres;__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName=kbd;__SSHKnownHostsFile={}{}",
            pg->Port, pg->Username, pg->Password, port, dir.file("known_hosts"),
            c.password.empty() ? std::string() : ";__SSHPassword=" + c.password);
        const ProgramResult r = RunProgram({"/RUNSQL", "/Timeout=20", "/Connect=" + conn,
                                            "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadIfThere(dir.file("Query-1.csv")), "\"?column?\"\r\n\"through the prompt\"\r\n");
        } else {
            EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        }
        // The secrets the server got, by length, in the order they came: the password method first where it is
        // offered, then the prompt, each once and never empty.
        std::string secrets;
        std::istringstream log(ReadIfThere(dir.file("log")));
        for (std::string line; std::getline(log, line);)
            if (line.find("length") != std::string::npos) secrets += line + "\n";
        EXPECT_EQ(secrets, c.logged);
    }
}

} // namespace
} // namespace kdn2::test
