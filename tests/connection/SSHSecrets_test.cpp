// The SSH tunnel against an sshd of the test's own that takes passwords and logs every failed one: a key's pass
// phrase opens the key and is never offered to the server as a password, in the ssh and plink modes; and an SSH host
// written as a bracketed IPv6 address works in each mode.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "base/uOption.h"
#include "base/uSysUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestSshd.h"

namespace kdn2::test {
namespace {

constexpr const char* kPhrase = "kdn2 key phrase";

// An sshd on 127.0.0.1 and ::1 that takes keys and passwords and logs each attempt, with keys of its own: one
// authorised without a pass phrase (also in PuTTY's form), one authorised with kPhrase, and one nobody authorised,
// with kPhrase in OpenSSH's form and without one in PuTTY's.
class TOwnSshd : public TTestSshd {
public:
    TOwnSshd()
        : TTestSshd({.Ipv6 = true,
                     .Passwords = true,
                     .ClientKeys = fmt::format("ssh-keygen -q -t ed25519 -N '' -f client && ssh-keygen -q -t ed25519 "
                                               "-N '{0}' -f phrase && ssh-keygen -q -t ed25519 -N '{0}' -f stranger && "
                                               "ssh-keygen -q -t ed25519 -N '' -f stranger_plain && cat client.pub "
                                               "phrase.pub > authorized_keys",
                                               kPhrase),
                     .PuttyKeys = "puttygen client -O private -o client.ppk && puttygen stranger_plain -O private -o "
                                  "stranger.ppk"})
    {
    }

    // The lines of sshd's log that tell of a password tried, by either method that carries one.
    std::vector<std::string> PasswordAttempts() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(Log()))
            if (line.find(" password ") != std::string::npos || line.find("keyboard-interactive") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

class SSHSecrets : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Pg = ServerParams("PostgreSQL");
        if (!m_Sshd.Unavailable().empty() || !m_Pg) {
            const std::string why = m_Pg ? m_Sshd.Unavailable() : "the PostgreSQL test server was not started";
            if (UnderCi()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        m_sPlinkExe = Option().SshPlinkExe;
        Option().SshPlinkExe = "plink";
        m_nTimeout = Option().SqlTimeout;
        Option().SqlTimeout = 20;
    }
    void TearDown() override
    {
        if (!m_sPlinkExe.empty()) Option().SshPlinkExe = m_sPlinkExe;
        Option().SqlTimeout = m_nTimeout;
    }

    // The test PostgreSQL through the test's sshd at host, with the "__SSH" entries of a case.
    std::string ConnectionString(const std::string& host, const std::string& extra) const
    {
        return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database=postgres;__SSHHostName={};__SSHPort={};"
                           "__SSHKnownHostsFile={};{}",
                           m_Pg->Port, m_Pg->Username, m_Pg->Password, host, m_Sshd.Port(), m_Sshd.File("known_hosts"),
                           extra);
    }

    TOwnSshd m_Sshd;
    std::optional<TDbConnectParams> m_Pg;
    std::string m_sPlinkExe;
    int m_nTimeout = 0;
};

// A key the server refuses (not authorised, or the account mistyped), given with its pass phrase: the run fails,
// and the server never hears a password.
TEST_F(SSHSecrets, APassPhraseIsNeverSentAsAPassword)
{
    const std::string user = ShellOutput("id -un").substr(0, ShellOutput("id -un").find('\n'));
    struct TCase {
        const char* Name;
        std::string Extra;
        bool Putty;
    };
    const std::string phrase = std::string(";__SSHPassword=") + kPhrase;
    const std::vector<TCase> cases = {
        {"ssh, key not authorised",
         "__SSHMode=ssh_command;__SSHUserName=" + user + ";__SSHKeyFile=" + m_Sshd.File("stranger") + phrase, false},
        {"ssh, user name mistyped",
         "__SSHMode=ssh_command;__SSHUserName=no_such_kdn2_user;__SSHKeyFile=" + m_Sshd.File("phrase") + phrase, false},
        {"plink, OpenSSH key",
         "__SSHMode=putty;__SSHUserName=" + user + ";__SSHKeyFile=" + m_Sshd.File("stranger") + phrase, true},
        {"plink, PuTTY key not authorised",
         "__SSHMode=putty;__SSHUserName=" + user + ";__SSHKeyFile=" + m_Sshd.File("stranger.ppk") + phrase, true},
        {"plink, user name mistyped",
         "__SSHMode=putty;__SSHUserName=no_such_kdn2_user;__SSHKeyFile=" + m_Sshd.File("client.ppk") + phrase, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Putty && !m_Sshd.Putty()) {
            if (UnderCi()) ADD_FAILURE() << "plink or puttygen (putty-tools) is missing";
            continue;
        }
        TKdExConnection conn;
        conn.SetConnectionString(ConnectionString("127.0.0.1", c.Extra));
        EXPECT_THROW(conn.Connect(), std::exception);
        EXPECT_FALSE(conn.Connected());
        const std::vector<std::string> attempts = m_Sshd.PasswordAttempts();
        EXPECT_TRUE(attempts.empty()) << attempts.front();
    }
}

// "[::1]" as the SSH host, as known_hosts writes it, through each client.
TEST_F(SSHSecrets, BracketedIPv6SshHostInEveryMode)
{
    const std::string user = ShellOutput("id -un").substr(0, ShellOutput("id -un").find('\n'));
    const std::string key = "__SSHUserName=" + user + ";__SSHKeyFile=" + m_Sshd.File("client");
    const struct {
        const char* Name;
        std::string Extra;
        bool Putty;
    } modes[] = {{"built-in", key, false},
                 {"ssh", key + ";__SSHMode=ssh_command", false},
                 {"plink", "__SSHMode=putty;__SSHUserName=" + user + ";__SSHKeyFile=" + m_Sshd.File("client.ppk"),
                  true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.Name);
        if (mode.Putty && !m_Sshd.Putty()) {
            if (UnderCi()) ADD_FAILURE() << "plink or puttygen (putty-tools) is missing";
            continue;
        }
        TKdExConnection conn;
        conn.SetConnectionString(ConnectionString("[::1]", mode.Extra));
        try {
            conn.Connect();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << m_Sshd.Log();
            continue;
        }
        EXPECT_EQ(conn.Query1("select 6 * 7"), "42");
        conn.Disconnect();
    }
}

} // namespace
} // namespace kdn2::test
