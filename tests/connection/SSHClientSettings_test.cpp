// What the SSH clients read besides the connection string, judged by ssh itself where ssh reads it too: the
// known_hosts files and the host-key alias ssh's configuration names for the host (in a mount namespace of a child
// whose home and /etc/ssh are scratch folders), the permissions of a private key file, and plink's saved sessions
// in the home it is given (a scratch one), which no run of the program may read.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "base/uOption.h"
#include "ssh/uSSHBridge.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"
#include "support/TestSshd.h"

namespace kdn2::test {
namespace {

// An sshd on 127.0.0.1 with an ed25519 host key; "other" is a host key it does not have, and the client key
// "client" is authorised (also in PuTTY's form, client.ppk).
class TClientSshd : public TTestSshd {
public:
    TClientSshd()
        : TTestSshd({.ClientKeys = "ssh-keygen -q -t ed25519 -N '' -f other && "
                                   "ssh-keygen -q -t ed25519 -N '' -f client && cp client.pub authorized_keys",
                     .PuttyKeys = "puttygen client -O private -o client.ppk"})
    {
    }
    // ssh's own answer: whether it logs in with the key file, checking the host key against the sshd's known_hosts.
    bool SshLogsInWith(const std::string& keyFile) const
    {
        WriteBytes(File("empty"), "");
        return ShellSucceeds(fmt::format(
            "ssh -F {0}/empty -o BatchMode=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=20 "
            "-o UserKnownHostsFile={0}/known_hosts -o GlobalKnownHostsFile={0}/empty -o IdentitiesOnly=yes -i {1} "
            "-p {2} -- {3} true 2>/dev/null",
            QuotedForSh(Folder()), QuotedForSh(keyFile), Port(), QuotedForSh(User() + "@127.0.0.1")));
    }
};

// Skips (fails under CI) when the sshd did not start.
bool Ready(const TClientSshd& sshd)
{
    if (sshd.Unavailable().empty()) return true;
    if (UnderCi()) ADD_FAILURE() << sshd.Unavailable();
    return false;
}

// The message the bridge fails with; empty when the tunnel came up.
std::string OpenError(TSSHBridge& bridge, const TClientSshd& sshd, TSSHMode mode, const std::string& key)
{
    try {
        bridge.Open(mode, "127.0.0.1", sshd.Port(), "127.0.0.1", sshd.Port(), TClientSshd::User(), "", key, ipV4, ipV4);
    } catch (const std::exception& e) {
        return e.what();
    }
    bridge.Close();
    return {};
}

// ~/.ssh/config (and /etc/ssh/ssh_config) naming known_hosts files and an alias for the host: each mode that checks
// the key itself accepts where ssh, run in the same namespace, accepts, and refuses where it refuses; what it cannot
// check as ssh does is refused by name. "@D" in a case stands for the case's scratch folder, "@HP" for the host
// under its port, "@ED" for the server's key and "@OTHER" for a key it does not have.
TEST(SSHConfigHostKeys, EachModeTrustsTheKeysSshsConfigurationNames)
{
    TClientSshd sshd;
    if (!Ready(sshd)) GTEST_SKIP() << sshd.Unavailable();
    const auto pg = ServerParams("PostgreSQL");
    if (!pg) {
        if (UnderCi()) FAIL() << "the PostgreSQL test server was not started";
        GTEST_SKIP() << "the PostgreSQL test server was not started";
    }
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = pw->pw_dir;
    if (!ShellSucceeds("unshare -m true") || !std::filesystem::is_directory("/etc/ssh") ||
        !std::filesystem::is_directory(home)) {
        if (UnderCi()) FAIL() << "no mount namespace can be made here";
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    struct TFile {
        std::string Path; // under the case's folder: "home/.ssh/config", "etc_ssh/ssh_config", "g", ...
        std::string Text;
    };
    struct TCase {
        const char* Name;
        std::vector<TFile> Files;
        bool Accepted;               // ssh's answer
        const char* Named = nullptr; // where set, the modes refuse naming this instead of answering as ssh
    };
    const std::string config = "home/.ssh/config", known = "home/.ssh/known_hosts";
    const std::vector<TCase> cases = {
        {"a global file revokes the key",
         {{config, "Host 127.0.0.1\n  GlobalKnownHostsFile @D/g\n"}, {known, "@HP @ED"}, {"g", "@revoked @HP @ED"}},
         false},
        {"a global file alone records the key", {{config, "GlobalKnownHostsFile @D/g\n"}, {"g", "@HP @ED"}}, true},
        {"the system's configuration names the global file that revokes the key",
         {{"etc_ssh/ssh_config", "Host *\n  GlobalKnownHostsFile @D/g\n"}, {known, "@HP @ED"}, {"g", "@revoked * @ED"}},
         false},
        {"the user's file records another key",
         {{config, "UserKnownHostsFile @D/u\n"}, {known, "@HP @ED"}, {"u", "@HP @OTHER"}},
         false},
        {"the user's files, the key in the second",
         {{config, "UserKnownHostsFile @D/u @D/u2\n"}, {"u", "@HP @OTHER\n"}, {"u2", "@HP @ED"}},
         true},
        {"the user's file records another key and the global file the right one",
         {{config, "UserKnownHostsFile @D/u\nGlobalKnownHostsFile @D/g\n"}, {"u", "@HP @OTHER"}, {"g", "@HP @ED"}},
         true},
        {"a file named for another host only",
         {{config, "Host 127.0.0.2\n  UserKnownHostsFile @D/u\n"}, {known, "@HP @ED"}, {"u", "@HP @OTHER"}},
         true},
        {"the key recorded under the alias", {{config, "HostKeyAlias gw.alias\n"}, {known, "gw.alias @ED"}}, true},
        {"the key recorded under the host, not the alias",
         {{config, "HostKeyAlias gw.alias\n"}, {known, "@HP @ED"}},
         false},
        {"another key recorded under the alias",
         {{config, "HostKeyAlias gw.alias\n"}, {known, "@HP @ED\ngw.alias @OTHER"}},
         false},
        {"the alias with the port", {{config, "HostKeyAlias gw.alias\n"}, {known, "[gw.alias]:* @ED"}}, false},
        {"the key revoked under the alias",
         {{config, "HostKeyAlias gw.alias\n"}, {known, "gw.alias @ED\n@revoked gw.alias @ED"}},
         false},
        {"the key revoked under the host, recorded under the alias",
         {{config, "HostKeyAlias gw.alias\n"}, {known, "gw.alias @ED\n@revoked @HP @ED"}},
         true},
        {"a list of revoked keys",
         {{config, "RevokedHostKeys @D/krl\n"}, {known, "@HP @ED"}, {"krl", "@ED"}},
         false,
         "RevokedHostKeys"},
        {"a command that gives keys", {{config, "KnownHostsCommand /bin/echo @HP @ED\n"}}, true, "KnownHostsCommand"},
        {"another name to connect to", {{config, "HostName 127.0.0.3\n"}, {known, "@HP @ED"}}, false, "HostName"},
    };
    const std::pair<const char*, std::string> modes[] = {
        {"built-in", "__SSHKeyFile=" + sshd.File("client")},
        {"plink", "__SSHMode=putty;__SSHKeyFile=" + sshd.File("client.ppk")},
    };
    auto expand = [&](std::string text, const std::string& folder) {
        const std::pair<std::string, std::string> marks[] = {{"@D", folder},
                                                             {"@HP", fmt::format("[127.0.0.1]:{}", sshd.Port())},
                                                             {"@ED", sshd.Key("host_ed25519")},
                                                             {"@OTHER", sshd.Key("other")}};
        for (const auto& [mark, value] : marks)
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        return text;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::filesystem::create_directories(dir.file("home/.ssh"));
        std::filesystem::create_directories(dir.file("etc_ssh"));
        for (const TFile& f : c.Files) WriteBytes(dir.file(f.Path), expand(f.Text, dir.path()) + "\n");
        WriteBytes(dir.file("q.sql"), "select 1;\n");
        std::string script =
            fmt::format("mount --bind {} {} && mount --bind {} /etc/ssh || exit 97\n"
                        "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o UpdateHostKeys=no -o ConnectTimeout=20 "
                        "-o IdentitiesOnly=yes -i {} -p {} -- {} true 2>/dev/null; echo ssh=$?\n",
                        QuotedForSh(dir.file("home")), QuotedForSh(home), QuotedForSh(dir.file("etc_ssh")),
                        QuotedForSh(sshd.File("client")), sshd.Port(), QuotedForSh(TClientSshd::User() + "@127.0.0.1"));
        for (const auto& [name, entries] : modes) {
            if (std::string(name) == "plink" && !sshd.Putty()) continue;
            const std::string connect = fmt::format(
                "/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                "UserName={};Password={};Database=postgres;__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName={};{}",
                pg->Port, pg->Username, pg->Password, sshd.Port(), TClientSshd::User(), entries);
            script += fmt::format("{} /RUNSQL {} /FileName={} /OutputFolder={} >{} 2>&1; echo {}=$?\n",
                                  QuotedForSh(ProgramPath()), QuotedForSh(connect), QuotedForSh(dir.file("q.sql")),
                                  QuotedForSh(dir.path()), QuotedForSh(dir.file(std::string("out-") + name)), name);
        }
        const std::string answers = ShellOutput("unshare -m sh -c " + QuotedForSh(script));
        EXPECT_NE(answers.find("ssh=" + std::string(c.Accepted ? "0" : "255")), std::string::npos)
            << "ssh's own answer: " << answers;
        for (const auto& [name, entries] : modes) {
            if (std::string(name) == "plink" && !sshd.Putty()) {
                if (UnderCi()) ADD_FAILURE() << "plink or puttygen (putty-tools) is missing";
                continue;
            }
            const std::string output = ReadBytes(dir.file(std::string("out-") + name));
            const bool accepted = c.Named == nullptr && c.Accepted;
            EXPECT_NE(answers.find(name + std::string(accepted ? "=0" : "=1")), std::string::npos)
                << name << ": " << answers << output;
            if (c.Named)
                EXPECT_NE(output.find(std::string("ssh's configuration sets ") + c.Named), std::string::npos)
                    << name << ": " << output;
        }
    }
}

// A private key file that others may read is refused as ssh refuses it, root included: any group or other bit of a
// file the user owns; ssh does not judge a file another user owns so.
TEST(SSHKeyFilePermissions, AKeyOthersMayReadIsRefusedAsSshRefusesIt)
{
    TClientSshd sshd;
    if (!Ready(sshd)) GTEST_SKIP() << sshd.Unavailable();
    struct TCase {
        mode_t Mode;
        bool OtherOwner;
        bool Accepted; // ssh's answer
    };
    const TCase cases[] = {
        {0600, false, true},  {0400, false, true},  {0700, false, true},  {0640, false, false},
        {0604, false, false}, {0644, false, false}, {0660, false, false}, {0644, true, true},
    };
    TempDir dir;
    const std::string key = ReadBytes(sshd.File("client"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{:04o}{}", c.Mode, c.OtherOwner ? ", another owner" : ""));
        const std::string file = dir.file(fmt::format("key-{:o}-{}", c.Mode, c.OtherOwner));
        WriteBytes(file, key);
        ASSERT_EQ(::chmod(file.c_str(), c.Mode), 0);
        if (c.OtherOwner) ASSERT_EQ(::chown(file.c_str(), ::getuid() + 4242, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(sshd.SshLogsInWith(file), c.Accepted) << "ssh's own answer";
        TSSHBridge bridge;
        bridge.KnownHostsFile = sshd.File("known_hosts");
        const std::string message = OpenError(bridge, sshd, smInternal, file);
        EXPECT_EQ(message.empty(), c.Accepted) << message;
        if (!c.Accepted)
            EXPECT_NE(message.find(fmt::format("has permissions {:04o}, which let others read it", c.Mode)),
                      std::string::npos)
                << message;
    }
}

// Starts each child with HOME set to a folder of the test's own, where plink would find the user's settings.
class THomeSpawner : public TSSHProcessSpawner {
public:
    explicit THomeSpawner(std::string home) : m_sHome(std::move(home)) {}
    int Spawn(const std::vector<std::string>& argv) override
    {
        std::vector<std::string> withHome{"env", "HOME=" + m_sHome};
        withHome.insert(withHome.end(), argv.begin(), argv.end());
        return TSSHProcessSpawner::Spawn(withHome);
    }

private:
    std::string m_sHome;
};

// A saved PuTTY session named after the host (plink loads one that names a host), or the default one, that sends the
// link through a proxy command, in the home plink is given: plink alone reads it and runs the command; the
// program's plink reads none of it and reaches the server itself.
TEST(PlinkSettings, NoSavedSessionOfTheUserIsRead)
{
    TClientSshd sshd;
    if (!Ready(sshd)) GTEST_SKIP() << sshd.Unavailable();
    if (!sshd.Putty()) {
        if (UnderCi()) FAIL() << "plink or puttygen (putty-tools) is missing";
        GTEST_SKIP() << "plink or puttygen (putty-tools) is missing";
    }
    const std::string plinkExe = Option().SshPlinkExe;
    Option().SshPlinkExe = "plink";
    for (const char* session : {"127.0.0.1", "Default%20Settings"}) {
        SCOPED_TRACE(session);
        TempDir home;
        std::filesystem::create_directories(home.file(".putty/sessions"));
        const std::string marker = home.file("proxy-ran");
        WriteBytes(home.file(std::string(".putty/sessions/") + session),
                   "HostName=127.0.0.1\nProxyMethod=5\nProxyLocalhost=1\nProxyTelnetCommand=touch " + marker + "\n");
        // The session does change what plink does when it is read.
        const std::string hostKey =
            ShellOutput(fmt::format("ssh-keygen -l -f {} | cut -d' ' -f2", QuotedForSh(sshd.File("host_ed25519.pub"))));
        ShellSucceeds(fmt::format("HOME={} timeout 20 plink -batch -N -P {} -i {} -hostkey {} {} </dev/null "
                                  ">/dev/null 2>&1",
                                  QuotedForSh(home.path()), sshd.Port(), QuotedForSh(sshd.File("client.ppk")),
                                  QuotedForSh(hostKey.substr(0, hostKey.find('\n'))),
                                  QuotedForSh(TClientSshd::User() + "@127.0.0.1")));
        ASSERT_TRUE(std::filesystem::exists(marker)) << "plink alone did not read the saved session";
        std::filesystem::remove(marker);
        TSSHBridge bridge;
        bridge.KnownHostsFile = sshd.File("known_hosts");
        bridge.SetSpawner(std::make_unique<THomeSpawner>(home.path()));
        const std::string message = OpenError(bridge, sshd, smPutty, sshd.File("client.ppk"));
        EXPECT_EQ(message, "");
        EXPECT_FALSE(std::filesystem::exists(marker)) << "the program's plink read the saved session";
    }
    Option().SshPlinkExe = plinkExe;
}

} // namespace
} // namespace kdn2::test
