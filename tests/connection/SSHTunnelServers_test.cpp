// The SSH tunnel through the throwaway sshd of ./test.sh to the test PostgreSQL: each client mode, key files with
// and without a pass phrase, and the host-key check failing before authentication.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/TestPaths.h"
#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "ssh/uSSHBridge.h"
#include "dbaccess/ServerFixture.h"
#include "support/LoopbackProxy.h"
#include "dbaccess/uStatementWatchdog.h"
#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// A connection-string entry in double quotes with its quotes doubled, as the string list reads it back.
std::string Quoted(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

class SSHTunnel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The option object's default, as the program loads it.
        m_sPlinkExe = Option().SshPlinkExe;
        Option().SshPlinkExe = "plink";
        m_Pg = ServerParams("PostgreSQL");
        if (!m_Pg || Env("KDN2_SSH_PORT").empty()) {
            if (UnderCi()) FAIL() << "the PostgreSQL or SSH test server was not started";
            GTEST_SKIP() << "PostgreSQL or SSH test server not started (run through ./test.sh)";
        }
        // The shards run side by side and share one sshd: a case that reads what sshd logged during its run holds
        // the server alone, so another shard's logon is never taken for its own.
        m_nLockFd = ::open((Env("KDN2_SSH_LOG") + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_nLockFd >= 0) ::flock(m_nLockFd, LOCK_EX);
    }

    // The test PostgreSQL reached through the test sshd; extra holds the "__SSH" keys that differ per case. The
    // tunnel leads to dbPort when one is given (a proxy in front of the database).
    std::string ConnectionString(const std::string& extra, int dbPort = 0) const
    {
        return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database=postgres;__SSHHostName=127.0.0.1;__SSHPort={};"
                           "__SSHUserName={};{}",
                           dbPort ? dbPort : m_Pg->Port, m_Pg->Username, m_Pg->Password, Env("KDN2_SSH_PORT"),
                           Env("KDN2_SSH_USER"), extra);
    }

    std::string KeyAndHosts(const std::string& knownHosts = Env("KDN2_SSH_KNOWN_HOSTS")) const
    {
        return "__SSHKeyFile=" + Env("KDN2_SSH_KEY") + ";__SSHKnownHostsFile=" + knownHosts;
    }

    // The message Connect fails with; empty when it connects.
    static std::string ConnectError(TKdExConnection& conn)
    {
        try {
            conn.Connect();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // direct-tcpip channels sshd opened to the database port so far ("server_request_direct_tcpip: originator
    // 127.0.0.1 port 50000, target 127.0.0.1 port 5432").
    size_t ChannelsToDatabase() const
    {
        const std::string log = ReadBytes(Env("KDN2_SSH_LOG"));
        const std::string needle = fmt::format("target 127.0.0.1 port {}", m_Pg->Port);
        size_t n = 0;
        for (size_t at = log.find("direct_tcpip"); at != std::string::npos; at = log.find("direct_tcpip", at + 1)) {
            std::string line = log.substr(at, log.find('\n', at) - at);
            // Its lines end in CR LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.ends_with(needle)) ++n;
        }
        return n;
    }

    void TearDown() override
    {
        Option().SshPlinkExe = m_sPlinkExe;
        if (m_nLockFd >= 0) ::close(m_nLockFd);
    }

    std::optional<TDbConnectParams> m_Pg;
    std::string m_sPlinkExe;
    int m_nLockFd = -1;
};

TEST_F(SSHTunnel, BuiltInClientCarriesTheConnection)
{
    const size_t before = ChannelsToDatabase();
    struct Case {
        const char* name;
        std::string extra;
    } cases[] = {
        {"plain key", KeyAndHosts()},
        {"key under a pass phrase with ; and \"", "__SSHKeyFile=" + Env("KDN2_SSH_KEY_PASS") + ";" +
                                                      Quoted("__SSHPassword=" + Env("KDN2_SSH_KEY_PASSPHRASE")) +
                                                      ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")},
        {"ssh from PATH", KeyAndHosts() + ";__SSHMode=ssh_command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKdExConnection conn;
        conn.SetConnectionString(ConnectionString(c.extra));
        ASSERT_EQ(ConnectError(conn), "");
        ASSERT_NE(conn.SSHBridge(), nullptr);
        EXPECT_TRUE(conn.SSHBridge()->Active());
        EXPECT_EQ(conn.Query1("select 'through the tunnel'"), "through the tunnel");
        // The rewritten destination is the tunnel's local end, not the server itself.
        EXPECT_EQ(conn.Query1("select inet_client_addr()::text is not null"), "True");
        conn.Disconnect();
    }
    // sshd's session processes write their log lines as they end.
    for (int i = 0; i < 50 && ChannelsToDatabase() < before + 3; ++i) usleep(100000);
    EXPECT_GE(ChannelsToDatabase(), before + 3) << "sshd's log shows no direct-tcpip channel to the database port";
}

TEST_F(SSHTunnel, IPv6LocalEndReachesBothServers)
{
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) ::close(probe);
    if (!v6) GTEST_SKIP() << "this host has no IPv6 loopback";
    for (const std::string backend : {"PostgreSQL", "MySQL"}) {
        SCOPED_TRACE(backend);
        auto p = ServerParams(backend);
        if (!p) continue;
        // "localhost" with IPVersion=v6: the provider points the back end at "[::1]" and the tunnel's port.
        TKdExConnection conn;
        conn.SetConnectionString(fmt::format(
            "__ConnectionType=Internal;ProviderName={};ServerName=localhost;IPVersion=v6;Port={};UserName={};"
            "Password={};Database={};__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName={};{}",
            backend, p->Port, p->Username, p->Password, backend == "MySQL" ? "mysql" : "postgres", Env("KDN2_SSH_PORT"),
            Env("KDN2_SSH_USER"), KeyAndHosts()));
        ASSERT_EQ(ConnectError(conn), "");
        EXPECT_EQ(conn.Query1("select 6 * 7"), "42");
    }
}

// A database host written as an IPv6 address, bare or in brackets, through each client: ssh and plink read it only
// in brackets (bare, ssh refuses the forwarding and plink listens nowhere). The test servers listen on IPv4 only,
// so a proxy on [::1] stands in front of PostgreSQL and counts what came through it.
TEST_F(SSHTunnel, IPv6DatabaseHostThroughEveryClient)
{
    std::optional<TLoopbackProxy> proxy;
    try {
        proxy.emplace("::1", m_Pg->Port);
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "this host has no IPv6 loopback";
    }
    const bool plink = !Env("KDN2_SSH_PPK").empty() && ::access("/usr/bin/plink", X_OK) == 0;
    if (!plink && UnderCi()) ADD_FAILURE() << "plink (putty-tools) or the PuTTY key of the test server is missing";
    // The wait for a client to listen is bounded by the run's time limit: one that listens nowhere fails its case
    // within it instead of the minute it would otherwise be given.
    struct TLimit {
        int Saved = Option().SqlTimeout;
        TLimit() { Option().SqlTimeout = 20; }
        ~TLimit() { Option().SqlTimeout = Saved; }
    } limit;
    const std::string putty =
        "__SSHMode=putty;__SSHKeyFile=" + Env("KDN2_SSH_PPK") + ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS");
    const struct {
        const char* Name;
        std::string Extra;
    } clients[] = {{"built-in", KeyAndHosts()}, {"ssh", KeyAndHosts() + ";__SSHMode=ssh_command"}, {"plink", putty}};
    for (const auto& client : clients) {
        if (std::string(client.Name) == "plink" && !plink) continue;
        for (const char* host : {"::1", "[::1]"}) {
            SCOPED_TRACE(fmt::format("{}, ServerName={}", client.Name, host));
            const int before = proxy->Accepted();
            TKdExConnection conn;
            conn.SetConnectionString(fmt::format(
                "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};UserName={};Password={};"
                "Database=postgres;__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName={};{}",
                host, proxy->Port(), m_Pg->Username, m_Pg->Password, Env("KDN2_SSH_PORT"), Env("KDN2_SSH_USER"),
                client.Extra));
            ASSERT_EQ(ConnectError(conn), "");
            EXPECT_EQ(conn.Query1("select 6 * 7"), "42");
            EXPECT_GT(proxy->Accepted(), before) << "the connection did not reach [::1]";
            conn.Disconnect();
        }
    }
}

// The children of this process (the test program starts them from its main thread).
std::string Children() { return ReadBytes(fmt::format("/proc/self/task/{}/children", getpid())); }

TEST_F(SSHTunnel, ExternalClientIsStoppedWhenTheConnectionGoes)
{
    struct Case {
        const char* name;
        std::string extra;
    } cases[] = {
        {"ssh", KeyAndHosts() + ";__SSHMode=ssh_command"},
        // A PuTTY key in the built-in mode goes to plink when plink is on PATH.
        {"plink", "__SSHKeyFile=" + Env("KDN2_SSH_PPK") + ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "plink" && (Env("KDN2_SSH_PPK").empty() || ::access("/usr/bin/plink", X_OK) != 0))
            continue;
        ASSERT_EQ(Children(), "");
        {
            TKdExConnection conn;
            conn.SetConnectionString(ConnectionString(c.extra));
            ASSERT_EQ(ConnectError(conn), "");
            EXPECT_EQ(conn.Query1("select 1"), "1");
            // In the foreground: the started process is the one that forwards, so Close can stop it.
            EXPECT_NE(Children(), "");
        }
        EXPECT_EQ(Children(), "") << "the client was left running";
    }
}

TEST_F(SSHTunnel, HostKeyCheckFailsBeforeAuthentication)
{
    // The server's own key line, marked: OpenSSH refuses a key revoked anywhere in the file, and a certificate
    // authority's key vouches only for certificates it signed, never as the host's plain key.
    TempDir dir;
    const std::string keyLine = ReadBytes(Env("KDN2_SSH_KNOWN_HOSTS"));
    WriteBytes(dir.file("revoked_and_recorded"), "@revoked " + keyLine + keyLine);
    WriteBytes(dir.file("recorded_then_revoked"), keyLine + "@revoked * " + keyLine.substr(keyLine.find(' ') + 1));
    WriteBytes(dir.file("certificate_authority"), "@cert-authority " + keyLine);
    struct Case {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"empty known_hosts", Env("KDN2_SSH_KNOWN_HOSTS_EMPTY"), "is not in"},
        {"another key recorded", Env("KDN2_SSH_KNOWN_HOSTS_OTHER"), "differs from the key recorded"},
        {"key revoked and recorded", dir.file("revoked_and_recorded"), "is marked @revoked"},
        {"key recorded and revoked for every host", dir.file("recorded_then_revoked"), "is marked @revoked"},
        {"key only as a certificate authority", dir.file("certificate_authority"), "is not in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = ReadBytes(Env("KDN2_SSH_LOG"));
        TKdExConnection conn;
        conn.SetConnectionString(ConnectionString(KeyAndHosts(c.file)));
        const std::string message = ConnectError(conn);
        EXPECT_EQ(message.rfind("SSHトンネルの作成に失敗しました。(Client connection)\r\r", 0), 0u) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find("SHA256:"), std::string::npos) << message;
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        EXPECT_NE(message.find(fmt::format("127.0.0.1:{}", Env("KDN2_SSH_PORT"))), std::string::npos) << message;
        EXPECT_FALSE(conn.Connected());
        const std::string logAfter = ReadBytes(Env("KDN2_SSH_LOG")).substr(logBefore.size());
        EXPECT_EQ(logAfter.find("Accepted publickey"), std::string::npos) << "authenticated before the check";
    }
}

// known_hosts lines that hold the server's own key, read as ssh reads them: the built-in client and ssh accept and
// refuse the same lines, and a refused one logs nobody in.
TEST_F(SSHTunnel, BothClientsReadKnownHostsPatternsAlike)
{
    TempDir dir;
    const std::string keyLine = ReadBytes(Env("KDN2_SSH_KNOWN_HOSTS"));
    const std::string key = keyLine.substr(keyLine.find(' '));
    const std::string port = Env("KDN2_SSH_PORT");
    const std::string host = "[127.0.0.1]:" + port;
    // The port less its last digit: "[127.0.0.1]:6341" for 63410.
    const std::string stem = host.substr(0, host.size() - 1);
    struct Case {
        const char* name;
        std::string lines;
        bool accepted;
    } cases[] = {
        {"the host itself", keyLine, true},
        {"any port", "[127.0.0.1]:*" + key, true},
        {"a wildcard address", "[127.0.0.?]:" + port + key, true},
        {"withheld on one line, named on the next", "!" + host + ",*" + key + keyLine, true},
        {"every port but this one", "[127.0.0.1]:*,!" + host + key, false},
        {"withheld, then named", "!" + host + "," + host + key, false},
        {"named, then withheld", host + ",!" + host + key, false},
        {"ports by wildcards, this one withheld", stem + "*,!" + stem + "?" + key, false},
        {"every host but this one", "*,!127.0.0.1,!" + host + key, false},
    };
    const std::pair<const char*, std::string> modes[] = {{"built-in", ""}, {"ssh", ";__SSHMode=ssh_command"}};
    for (const Case& c : cases) {
        WriteBytes(dir.file("known_hosts"), c.lines);
        for (const auto& [mode, extra] : modes) {
            SCOPED_TRACE(std::string(c.name) + " through " + mode + ": " + c.lines);
            const std::string logBefore = ReadBytes(Env("KDN2_SSH_LOG"));
            TKdExConnection conn;
            conn.SetConnectionString(ConnectionString(KeyAndHosts(dir.file("known_hosts")) + extra));
            const std::string message = ConnectError(conn);
            EXPECT_EQ(message.empty(), c.accepted) << message;
            conn.Disconnect();
            if (c.accepted) continue;
            const std::string logAfter = ReadBytes(Env("KDN2_SSH_LOG")).substr(logBefore.size());
            EXPECT_EQ(logAfter.find("Accepted publickey"), std::string::npos) << "logged in with a withheld key";
        }
    }
}

// With neither a key file nor a password the built-in client sends no password at all (an empty one is no one's
// login), and says what is missing.
TEST_F(SSHTunnel, BuiltInClientSendsNoEmptyPassword)
{
    const std::string logBefore = ReadBytes(Env("KDN2_SSH_LOG"));
    TKdExConnection conn;
    conn.SetConnectionString(ConnectionString("__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")));
    const std::string message = ConnectError(conn);
    EXPECT_NE(message.find("neither __SSHKeyFile nor __SSHPassword is given"), std::string::npos) << message;
    const std::string logAfter = ReadBytes(Env("KDN2_SSH_LOG")).substr(logBefore.size());
    EXPECT_EQ(logAfter.find("method password"), std::string::npos) << logAfter;
    EXPECT_NE(logAfter.find("method none"), std::string::npos) << logAfter;
}

// A forwarding the SSH server refuses (nothing listens at the destination) is said with the server's reason in
// both modes, not only as the link end the database's client sees.
TEST_F(SSHTunnel, ARefusedForwardingIsSaidWithTheServersReason)
{
    // A port nothing listens on: bound, then let go.
    int closedPort = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        closedPort = ntohs(a.sin_port);
        ::close(fd);
    }
    const std::pair<const char*, std::string> modes[] = {{"built-in", ""}, {"ssh", ";__SSHMode=ssh_command"}};
    for (const auto& [mode, extra] : modes) {
        SCOPED_TRACE(mode);
        TKdExConnection conn;
        conn.SetConnectionString(ConnectionString(KeyAndHosts() + extra, closedPort));
        const std::string message = ConnectError(conn);
        EXPECT_EQ(message.rfind(fmt::format("The SSH server 127.0.0.1 refused to forward the connection to "
                                            "127.0.0.1:{}: ",
                                            closedPort),
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
    }
}

// A word for sh -c, quoted whatever it holds.
std::string ShellWord(const std::string& word)
{
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Under a terminal, ssh would ask whether to trust an unknown host key, and a "yes" typed there would connect and
// record the key; the program must fail as on the built-in road, asking nothing.
TEST_F(SSHTunnel, SshModeNeverAsksOnTheTerminal)
{
    TempDir dir;
    WriteBytes(dir.file("known_hosts"), "");
    WriteBytes(dir.file("q.sql"), "select 1;\n");
    const std::string logBefore = ReadBytes(Env("KDN2_SSH_LOG"));
    std::string command = std::string("env LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 ") + kdn2::test::ProgramPath();
    for (const std::string& a :
         {std::string("/RUNSQL"),
          "/Connect=" + ConnectionString(KeyAndHosts(dir.file("known_hosts")) + ";__SSHMode=ssh_command"),
          "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()})
        command += " " + ShellWord(a);
    // script gives the program a terminal of its own; every question gets "yes", one every tenth of a second (a
    // flood from yes(1) kept script copying it for minutes after the program had ended). The limit only proves it
    // ends.
    const std::string out =
        ShellOutput("(while echo yes; do sleep 0.1; done) | timeout 300 script -qefc " + ShellWord(command) + " " +
                    ShellWord(dir.file("typescript")) + "; echo \"exit=$?\"");
    EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
    EXPECT_NE(out.find("ssh.exe の起動に失敗しました。"), std::string::npos) << out;
    EXPECT_EQ(ReadBytes(dir.file("known_hosts")), "") << "ssh recorded the key it was never told";
    EXPECT_FALSE(std::filesystem::exists(dir.file("Query-1.csv")));
    const std::string logAfter = ReadBytes(Env("KDN2_SSH_LOG")).substr(logBefore.size());
    EXPECT_EQ(logAfter.find("Accepted publickey"), std::string::npos) << "authenticated with an unknown host key";
}

// Runs started together each get their own local port: three at once all connect, through ssh and through plink.
TEST_F(SSHTunnel, ExternalClientsRunSideBySide)
{
    const std::pair<const char*, std::string> modes[] = {
        {"ssh", KeyAndHosts() + ";__SSHMode=ssh_command"},
        {"plink", "__SSHKeyFile=" + Env("KDN2_SSH_PPK") + ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")},
    };
    for (const auto& [name, extra] : modes) {
        SCOPED_TRACE(name);
        if (std::string(name) == "plink" && (Env("KDN2_SSH_PPK").empty() || ::access("/usr/bin/plink", X_OK) != 0)) {
            if (UnderCi()) ADD_FAILURE() << "plink (putty-tools) or the PuTTY key of the test server is missing";
            continue;
        }
        TempDir dir;
        WriteBytes(dir.file("q.sql"), "select 'side by side';\n");
        // Started by one shell, all in the background, so they start as close together as the machine allows.
        std::string command;
        for (int i = 0; i < 3; ++i) {
            const std::string folder = dir.file(std::to_string(i));
            std::filesystem::create_directory(folder);
            command += std::string("(env LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 ") + kdn2::test::ProgramPath() +
                       " /RUNSQL " + ShellWord("/Connect=" + ConnectionString(extra)) + " " +
                       ShellWord("/FileName=" + dir.file("q.sql")) + " " + ShellWord("/OutputFolder=" + folder) + " >" +
                       ShellWord(folder + ".out") + " 2>&1; echo $? >" + ShellWord(folder + ".rc") + ") & ";
        }
        ShellOutput(command + "wait");
        for (int i = 0; i < 3; ++i) {
            const std::string folder = dir.file(std::to_string(i));
            EXPECT_EQ(ReadBytes(folder + ".rc"), "0\n") << i << ": " << ReadBytes(folder + ".out");
            EXPECT_EQ(ReadBytes(folder + "/Query-1.csv"), "\"?column?\"\r\n\"side by side\"\r\n") << i;
        }
    }
}

// ssh mode with a key's pass phrase given: ssh gets it from the program, not from a terminal there is none of, and
// a wrong one fails the run instead of waiting.
TEST_F(SSHTunnel, SshModeTakesThePassPhraseWithoutATerminal)
{
    TempDir dir;
    WriteBytes(dir.file("q.sql"), "select 'through ssh';\n");
    struct Case {
        const char* name;
        std::string phrase;
        int exitCode;
    } cases[] = {{"right pass phrase", Env("KDN2_SSH_KEY_PASSPHRASE"), 0}, {"wrong pass phrase", "Not-This-One", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extra = "__SSHKeyFile=" + Env("KDN2_SSH_KEY_PASS") + ";" +
                                  Quoted("__SSHPassword=" + c.phrase) +
                                  ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS") + ";__SSHMode=ssh_command";
        // setsid: no controlling terminal, as in a CI job or a cron run.
        const ProgramResult r =
            RunProgramAt("/usr/bin/setsid", {"-w", kdn2::test::ProgramPath(), "/RUNSQL", "/Timeout=20",
                                             "/Connect=" + ConnectionString(extra), "/FileName=" + dir.file("q.sql"),
                                             "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out.find("Not-This-One"), std::string::npos) << r.out;
        if (c.exitCode == 0) {
            EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"?column?\"\r\n\"through ssh\"\r\n");
        }
    }
}

// The real ssh, but someone else takes the chosen local port first, as another run would between the choice and
// ssh's bind: ssh ends, and the tunnel comes up on another port.
class PortTakingSpawner : public TSSHProcessSpawner {
public:
    int Spawn(const std::vector<std::string>& argv) override
    {
        if (Taken < 0) {
            const auto l = std::find(argv.begin(), argv.end(), "-L");
            const std::string spec = *(l + 1); // "127.0.0.1:port:host:port"
            Taken = std::stoi(spec.substr(spec.find(':') + 1));
            m_Holder = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(Taken));
            if (::bind(m_Holder, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_Holder, 1) != 0)
                Taken = 0;
        }
        ++Spawns;
        return TSSHProcessSpawner::Spawn(argv);
    }
    ~PortTakingSpawner() override
    {
        if (m_Holder >= 0) ::close(m_Holder);
    }
    int Taken = -1;
    int Spawns = 0;

private:
    int m_Holder = -1;
};

TEST_F(SSHTunnel, SshModeTriesAnotherPortWhenItsPortIsTaken)
{
    auto spawner = std::make_unique<PortTakingSpawner>();
    PortTakingSpawner& ref = *spawner;
    TSSHBridge bridge;
    bridge.KnownHostsFile = Env("KDN2_SSH_KNOWN_HOSTS");
    bridge.SetSpawner(std::move(spawner));
    const int port = bridge.Open(smSshCommand, "127.0.0.1", std::stoi(Env("KDN2_SSH_PORT")), "127.0.0.1", m_Pg->Port,
                                 Env("KDN2_SSH_USER"), "", Env("KDN2_SSH_KEY"), ipV4, ipV4);
    ASSERT_GT(ref.Taken, 0) << "the test could not take the port";
    EXPECT_NE(port, ref.Taken);
    EXPECT_EQ(ref.Spawns, 2);
    // The tunnel carries PostgreSQL's protocol: an SSL request gets PostgreSQL's one-byte answer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const unsigned char sslRequest[] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
    ASSERT_EQ(::write(fd, sslRequest, sizeof sslRequest), 8);
    char answer = 0;
    EXPECT_EQ(::read(fd, &answer, 1), 1);
    EXPECT_TRUE(answer == 'N' || answer == 'S') << static_cast<int>(answer);
    ::close(fd);
    bridge.Close();
}

// The socket inodes a process holds open ("socket:[123]" of its descriptors).
std::set<std::string> SocketsOf(pid_t pid)
{
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (!linkError && target.starts_with("socket:[")) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

// One TCP connection as the kernel lists it: its two ports and the socket's inode.
struct TTcpEntry {
    int LocalPort = 0;
    int RemotePort = 0;
    std::string Inode;
};

std::vector<TTcpEntry> TcpEntries()
{
    std::vector<TTcpEntry> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto port = [](const std::string& address) {
                return std::stoi(address.substr(address.rfind(':') + 1), nullptr, 16);
            };
            if (!inode.empty()) out.push_back({port(local), port(remote), inode});
        }
    }
    return out;
}

// pid and the processes it started, and theirs: the ssh or plink child holds the tunnel's link.
std::set<pid_t> ProcessTree(pid_t pid)
{
    std::set<pid_t> out{pid};
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child = 0; in >> child;) out.merge(ProcessTree(child));
    }
    return out;
}

// The processes that hold the server's end of the connections to the SSH server at sshPort that client or a child of
// it opened: the sshd processes of the session that carries the tunnel. When none is found, why says how far the search
// got.
std::vector<pid_t> ServerEndOf(pid_t client, int sshPort, std::string* why = nullptr)
{
    const std::set<pid_t> clients = ProcessTree(client);
    std::set<std::string> own;
    for (pid_t pid : clients) own.merge(SocketsOf(pid));
    const std::vector<TTcpEntry> entries = TcpEntries();
    std::set<int> clientPorts;
    for (const TTcpEntry& e : entries)
        if (e.RemotePort == sshPort && own.count(e.Inode)) clientPorts.insert(e.LocalPort);
    std::set<std::string> serverEnds;
    for (const TTcpEntry& e : entries)
        if (e.LocalPort == sshPort && clientPorts.count(e.RemotePort)) serverEnds.insert(e.Inode);
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (clients.count(pid)) continue;
        for (const std::string& inode : SocketsOf(pid))
            if (serverEnds.count(inode)) {
                out.push_back(pid);
                break;
            }
    }
    if (why && out.empty())
        *why = fmt::format("process {}: {} in its tree holding {} sockets, {} of them to port {} among {} TCP entries, "
                           "{} server ends",
                           client, clients.size(), own.size(), clientPorts.size(), sshPort, entries.size(),
                           serverEnds.size());
    return out;
}

// Stops processes while it lives, as a link that stops carrying anything looks to both ends; they go on after.
class TStoppedProcesses {
public:
    explicit TStoppedProcesses(std::vector<pid_t> pids) : m_Pids(std::move(pids))
    {
        for (pid_t pid : m_Pids) ::kill(pid, SIGSTOP);
    }
    ~TStoppedProcesses()
    {
        for (pid_t pid : m_Pids) ::kill(pid, SIGCONT);
    }
    TStoppedProcesses(const TStoppedProcesses&) = delete;
    TStoppedProcesses& operator=(const TStoppedProcesses&) = delete;

private:
    std::vector<pid_t> m_Pids;
};

// The link of the tunnel freezes once the database login has begun (the SSH server's session stops, its TCP
// connection open), at the program's own first statement after the login, while a statement of the script runs or
// while an import's rows are on their way, in each SSH mode: the run ends at the time-out with its message, and the
// import's rows are undone. Neither the cancel, which goes through the same
// frozen link and is never answered, nor the drop, nor the tunnel's end (the built-in client's channels and its
// forwarding thread held in a libssh call; the ssh or plink child) waits for the frozen server.
TEST_F(SSHTunnel, AFrozenLinkEndsTheRunAtTheTimeOut)
{
    constexpr int kTimeout = 3;
    // Besides the time-out and the grace: the sanitized program's end.
    constexpr int kSlack = 2;
    const bool plink = !Env("KDN2_SSH_PPK").empty() && ::access("/usr/bin/plink", X_OK) == 0;
    if (!plink && UnderCi()) ADD_FAILURE() << "plink (putty-tools) or the PuTTY key of the test server is missing";
    struct TMode {
        const char* Name;
        std::string Extra;
    } modes[] = {
        {"built-in", KeyAndHosts()},
        {"ssh", KeyAndHosts() + ";__SSHMode=ssh_command"},
        {"plink",
         "__SSHMode=putty;__SSHKeyFile=" + Env("KDN2_SSH_PPK") + ";__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")},
    };
    // Where the link freezes: what the program sends to the database just before (as the proxy between the SSH
    // server and the database sees it go by), or for an import the first megabyte of its rows, the rest on the way.
    struct TPhase {
        const char* Name;
        const char* Marker;
        // Seconds the program may go on after the freeze without waiting on the server: an import writes rows for
        // as long as the sockets and the channel's window on the way take them.
        int Writing = 0;
    } phases[] = {
        {"the set-up after the login", "SET DateStyle"},
        {"a statement of the script", "tunnel_frozen_statement"},
        {"an import's rows", nullptr, 3},
    };
    const int sshPort = std::stoi(Env("KDN2_SSH_PORT"));
    auto db = CreateDbConnection("PostgreSQL");
    db->Open(*m_Pg);
    const std::string table = fmt::format("tunnel_frozen_{}", getpid());
    db->ExecDirect("create table " + table + " (a integer, b varchar(100))");
    struct TDropTable {
        TDbConnection& Db;
        std::string Name;
        ~TDropTable() { Db.ExecDirect("drop table " + Name); }
    } dropTable{*db, table};
    // About 10 MB, several times what the channel's window and the sockets on the way take: the rows wait on the
    // frozen link.
    std::string rows = "a,b\n";
    for (int i = 0; i < 100000; ++i) rows += fmt::format("{},{}\n", i, std::string(96, 'y'));
    for (const TMode& m : modes) {
        if (std::string(m.Name) == "plink" && !plink) continue;
        for (const TPhase& phase : phases) {
            SCOPED_TRACE(fmt::format("{}, {}", m.Name, phase.Name));
            // What the proxy's thread reads and writes when the phase comes stands before the proxy, which ends
            // its thread first: a phase that comes as a failed case ends must not find them gone.
            std::atomic<pid_t> program{0};
            std::atomic<bool> stopped{false};
            std::mutex searchLock;
            std::vector<pid_t> serverEnd;
            std::string notFound = "the phase did not come";
            const auto searchOnce = [&] {
                {
                    const std::lock_guard lock(searchLock);
                    if (!serverEnd.empty()) return true;
                }
                std::string why;
                std::vector<pid_t> found = ServerEndOf(program, sshPort, &why);
                const std::lock_guard lock(searchLock);
                if (serverEnd.empty()) serverEnd = std::move(found);
                if (serverEnd.empty()) notFound = why;
                return !serverEnd.empty();
            };
            // The tunnel leads to the database through the proxy, which tells when the phase has come; the test
            // then stops the SSH server's end, the statement on its way.
            TLoopbackProxy proxy("127.0.0.1", m_Pg->Port);
            if (phase.Marker)
                proxy.FreezeOn(phase.Marker);
            else
                proxy.FreezeAfterSentBytes(1 << 20);
            // At that moment the proxy stops the SSH server's end and forwards on: from then the stopped link alone
            // holds the run, while the database answers and takes a cancel.
            // The server's end is looked for as soon as the tunnel carries the database connection, while the
            // program logs in, and again by the proxy's thread if the phase comes first: on a busy machine one
            // search can take longer than the phase takes to come, or miss an entry (/proc/net/tcp is read a page
            // at a time, and an entry can move between two pages and be read in neither).
            proxy.StopServerInstead([&] {
                for (int i = 0; i < 5000 && program == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!searchOnce() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const std::lock_guard lock(searchLock);
                for (pid_t end : serverEnd) ::kill(end, SIGSTOP);
                stopped = true;
            });
            TempDir dir;
            std::filesystem::create_directory(dir.file("tmp"));
            std::filesystem::create_directory(dir.file("out"));
            std::vector<std::string> args{fmt::format("/Timeout={}", kTimeout),
                                          "/Connect=" + ConnectionString(m.Extra + ";SSLMODE=disable", proxy.Port())};
            if (phase.Marker) {
                WriteBytes(dir.file("q.sql"), "select pg_sleep(10) as tunnel_frozen_statement;\n");
                args.insert(args.end(),
                            {"/RUNSQL", "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.file("out")});
            } else {
                WriteBytes(dir.file("in.csv"), rows);
                args.insert(args.end(),
                            {"/IMPORT", "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + dir.file("in.csv")});
            }
            const int out = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            const pid_t pid = StartProgram(args, out, RLIM_INFINITY, -1, {}, {{"TMPDIR", dir.file("tmp")}});
            program = pid;
            ::close(out);
            for (int i = 0; i < 600 && !stopped; ++i) {
                if (proxy.Accepted() > 0) searchOnce();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            int status = 0;
            std::chrono::steady_clock::duration took{};
            {
                // Resumes them at the end.
                TStoppedProcesses frozen(stopped ? serverEnd : std::vector<pid_t>{});
                const auto started = proxy.FirstFrozenAt();
                const auto limit = std::chrono::steady_clock::now() +
                                   std::chrono::seconds(kTimeout + TStatementWatchdog::kDropGraceSeconds + 30);
                while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                took = std::chrono::steady_clock::now() - started;
                if (::waitpid(pid, &status, WNOHANG) == 0) {
                    ::kill(pid, SIGKILL);
                    ::waitpid(pid, &status, 0);
                }
            }
            const std::string said = ReadBytes(dir.file("stdout"));
            if (phase.Marker)
                EXPECT_NE(proxy.ClientBytes().find(phase.Marker), std::string::npos)
                    << "the marker " << phase.Marker << " never crossed the proxy in clear: " << said;
            ASSERT_FALSE(serverEnd.empty()) << "the SSH server's end was not found (" << notFound << "): " << said;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << said;
            EXPECT_LT(took,
                      std::chrono::seconds(kTimeout + TStatementWatchdog::kDropGraceSeconds + kSlack + phase.Writing))
                << said;
            // Sooner, the cancel got through: the link was not frozen, and the case proves nothing.
            EXPECT_GT(took, std::chrono::seconds(kTimeout + TStatementWatchdog::kDropGraceSeconds - 1)) << said;
            EXPECT_NE(said.find(fmt::format("time-out of {} seconds", kTimeout)), std::string::npos) << said;
            EXPECT_EQ(NamesIn(dir.file("out")), std::vector<std::string>{});
            EXPECT_EQ(NamesIn(dir.file("tmp")), std::vector<std::string>{});
            // An import outside a transaction commits its rows a group at a time, a group at the latest once it is a
            // few seconds old: on a busy machine one may commit before the freeze. What the table holds is what the
            // run said it committed, and at most the rows it says it cannot tell of besides.
            int64_t committed = 0, unknown = 0;
            const auto told = TTextPattern("(\\d+) rows of the file were committed before it").Search(said);
            if (told) committed = std::stoll((*told)[1]);
            if (!phase.Marker) EXPECT_TRUE(told) << "an import that ends says how many rows it committed: " << said;
            if (const auto m =
                    TTextPattern("whether the (\\d+) rows after them were committed is unknown").Search(said))
                unknown = std::stoll((*m)[1]);
            if (phase.Marker) EXPECT_EQ(committed + unknown, 0) << said;
            const int64_t held = std::stoll(Scalar(*db, "select count(*) from " + table));
            EXPECT_GE(held, committed) << said;
            EXPECT_LE(held, committed + unknown) << said;
            db->ExecDirect("delete from " + table);
        }
    }
}

// The built-in client's end while its link is frozen with more data on the way than the channel's window takes:
// neither the forwarding thread nor the closing messages wait for the stopped server.
TEST_F(SSHTunnel, TheBuiltInTunnelEndsAtOnceOverAFrozenLink)
{
    const int sshPort = std::stoi(Env("KDN2_SSH_PORT"));
    TSSHBridge bridge;
    bridge.KnownHostsFile = Env("KDN2_SSH_KNOWN_HOSTS");
    const int port = bridge.Open(smInternal, "127.0.0.1", sshPort, "127.0.0.1", m_Pg->Port, Env("KDN2_SSH_USER"), "",
                                 Env("KDN2_SSH_KEY"), ipV4, ipV4);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The channel is open once the server's end of the database connection shows it.
    for (int i = 0; i < 100 && ServerEndOf(getpid(), sshPort).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::chrono::steady_clock::duration took{};
    {
        TStoppedProcesses frozen(ServerEndOf(getpid(), sshPort));
        // More than the channel's window and every buffer on the way: the forwarding thread ends up waiting in its
        // write.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        const std::string chunk(65536, 'x');
        size_t sent = 0;
        for (auto last = std::chrono::steady_clock::now();
             sent < 64u << 20 && std::chrono::steady_clock::now() - last < std::chrono::seconds(1);) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                last = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ASSERT_GT(sent, 2u << 20) << "the tunnel took too little to fill the channel's window";
        const auto started = std::chrono::steady_clock::now();
        bridge.Close();
        took = std::chrono::steady_clock::now() - started;
    }
    ::close(fd);
    EXPECT_LT(took, std::chrono::seconds(3));
}

// The built-in client's turns once the keys are exchanged: its request for the login service, then its login.
constexpr int kSshLoginTurn = 2;

// The link freezes while the built-in client logs in with its key: libssh gives up at its time-out, and the message
// says the server did not answer in time, not that it refused a key that is right.
TEST_F(SSHTunnel, AFrozenLoginOfTheBuiltInClientSaysTheTimeOut)
{
    constexpr int kTimeout = 3;
    const int sshPort = std::stoi(Env("KDN2_SSH_PORT"));
    const int limit = Option().SqlTimeout;
    Option().SqlTimeout = kTimeout;
    TLoopbackProxy proxy("127.0.0.1", sshPort);
    proxy.FreezeAtSshTurnAfterKeys(kSshLoginTurn);
    // The server's key, known under the proxy's port.
    TempDir dir;
    std::string hosts = ReadBytes(Env("KDN2_SSH_KNOWN_HOSTS"));
    for (size_t at = hosts.find(fmt::format("]:{} ", sshPort)); at != std::string::npos;
         at = hosts.find(fmt::format("]:{} ", sshPort), at + 1))
        hosts.replace(at, fmt::format("]:{} ", sshPort).size(), fmt::format("]:{} ", proxy.Port()));
    WriteBytes(dir.file("known_hosts"), hosts);
    TSSHBridge bridge;
    bridge.KnownHostsFile = dir.file("known_hosts");
    std::string message;
    const auto started = std::chrono::steady_clock::now();
    try {
        bridge.Open(smInternal, "127.0.0.1", proxy.Port(), "127.0.0.1", m_Pg->Port, Env("KDN2_SSH_USER"), "",
                    Env("KDN2_SSH_KEY"), ipV4, ipV4);
    } catch (const std::exception& e) {
        message = e.what();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    Option().SqlTimeout = limit;
    EXPECT_EQ(proxy.Frozen(), 1) << message;
    EXPECT_NE(message.find(fmt::format("did not answer within {} seconds", kTimeout)), std::string::npos) << message;
    EXPECT_EQ(message.find("refused"), std::string::npos) << message;
    EXPECT_LT(took, std::chrono::seconds(kTimeout + 3)) << message;
}

TEST_F(SSHTunnel, FailuresNameTheirStage)
{
    {
        TKdExConnection conn;
        conn.SetConnectionString(
            ConnectionString("__SSHKeyFile=" + Env("KDN2_SSH_KEY_PASS") +
                             ";__SSHPassword=Not-This-One;__SSHKnownHostsFile=" + Env("KDN2_SSH_KNOWN_HOSTS")));
        const std::string message = ConnectError(conn);
        EXPECT_EQ(message.rfind("SSHトンネルの作成に失敗しました。(Key file import)\r\r", 0), 0u) << message;
        EXPECT_EQ(message.find("Not-This-One"), std::string::npos) << "the pass phrase must not be shown";
    }
    {
        // A port another program holds: the manual local port cannot be used.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        const int port = ntohs(a.sin_port);
        TKdExConnection conn;
        conn.SetConnectionString(
            ConnectionString(KeyAndHosts() + fmt::format(";__SSHLocalportMode=manual;__SSHLocalport={}", port)));
        const std::string message = ConnectError(conn);
        EXPECT_NE(message.find("SSHトンネル用のローカルポートが使用中でした。"), std::string::npos) << message;
        ::close(fd);
    }
    {
        // The database refuses the login: its message names the database as written, not the tunnel's local end.
        TKdExConnection conn;
        std::string text = ConnectionString(KeyAndHosts());
        text.replace(text.find("Database=postgres"), 17, "Database=kdn2_no_such_database");
        conn.SetConnectionString(text);
        const std::string message = ConnectError(conn);
        EXPECT_NE(message.find(fmt::format("\"127.0.0.1\", port {} failed", m_Pg->Port)), std::string::npos) << message;
        EXPECT_NE(message.find("kdn2_no_such_database"), std::string::npos) << message;
        EXPECT_NE(message.find("through the SSH tunnel of 127.0.0.1"), std::string::npos) << message;
    }
}

// An ssh-agent of the test's own, listening in its scratch folder, ended by its process id.
class TScratchAgent {
public:
    explicit TScratchAgent(const std::string& socket) : m_sSocket(socket)
    {
        const std::string out = ShellOutput("ssh-agent -s -a " + ShellWord(socket));
        const size_t at = out.find("SSH_AGENT_PID=");
        if (at != std::string::npos) m_nPid = std::atoi(out.c_str() + at + 14);
    }
    ~TScratchAgent()
    {
        if (m_nPid > 0) ::kill(m_nPid, SIGTERM);
    }
    TScratchAgent(const TScratchAgent&) = delete;
    TScratchAgent& operator=(const TScratchAgent&) = delete;
    bool Running() const { return m_nPid > 0; }
    bool Add(const std::string& keyFile) const
    {
        return ShellSucceeds("SSH_AUTH_SOCK=" + ShellWord(m_sSocket) + " ssh-add -q " + ShellWord(keyFile));
    }

private:
    std::string m_sSocket;
    pid_t m_nPid = 0;
};

// With a key file ssh offers that key alone: neither an agent holding a key the server takes nor the user's default
// keys log in in its stead. Without one the agent's key is ssh's to offer (it shows the agent does work here).
TEST_F(SSHTunnel, SshModeOffersTheNamedKeyAlone)
{
    TempDir dir;
    ASSERT_TRUE(ShellSucceeds("ssh-keygen -q -t ed25519 -N '' -C kdn2-refused -f " + ShellWord(dir.file("refused"))));
    TScratchAgent agent(dir.file("agent.sock"));
    ASSERT_TRUE(agent.Running());
    ASSERT_TRUE(agent.Add(Env("KDN2_SSH_KEY")));
    WriteBytes(dir.file("q.sql"), "select 1;\n");
    struct Case {
        const char* name;
        std::string keyEntry;
        int exitCode;
    } cases[] = {
        {"a key file the server refuses", "__SSHKeyFile=" + dir.file("refused") + ";", 1},
        {"no key file", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logBefore = ReadBytes(Env("KDN2_SSH_LOG"));
        const auto r =
            RunProgram({"/RUNSQL",
                        "/Connect=" + ConnectionString(c.keyEntry + "__SSHKnownHostsFile=" +
                                                       Env("KDN2_SSH_KNOWN_HOSTS") + ";__SSHMode=ssh_command"),
                        "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()},
                       "", {{"SSH_AUTH_SOCK", dir.file("agent.sock")}});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        const std::string logAfter = ReadBytes(Env("KDN2_SSH_LOG")).substr(logBefore.size());
        EXPECT_EQ(logAfter.find("Accepted publickey") != std::string::npos, c.exitCode == 0) << logAfter;
    }
}

TEST_F(SSHTunnel, ProgramExitsWithTheMessageOnAnUnknownHostKey)
{
    TempDir dir;
    WriteBytes(dir.file("q.sql"), "select 1;\n");
    const auto r =
        RunProgram({"/RUNSQL", "/Connect=" + ConnectionString(KeyAndHosts(Env("KDN2_SSH_KNOWN_HOSTS_EMPTY"))),
                    "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("SSHトンネルの作成に失敗しました。(Client connection)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("is not in"), std::string::npos) << r.out;
}

} // namespace
} // namespace kdn2::test
