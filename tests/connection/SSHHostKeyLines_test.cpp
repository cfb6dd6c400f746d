// known_hosts lines judged by ssh itself and by each SSH mode of the program, against sshds of the test's own that
// have host keys of three types (one of them also with a certificate): every mode accepts the lines ssh accepts and
// refuses the others; the files ssh reads by default are read, in a mount namespace of a child whose home and
// /etc/ssh are scratch folders; and a known_hosts path that is a FIFO is refused by name without a wait.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/uOption.h"
#include "ssh/uSSHBridge.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"
#include "support/TestSshd.h"

namespace kdn2::test {
namespace {

std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// An sshd on 127.0.0.1 with ed25519, ECDSA and RSA host keys, the ed25519 one with a host certificate for
// 127.0.0.1 when asked, signed by the key "ca"; "other" is a host key it does not have. The client key "client" is
// authorised (also in PuTTY's form, client.ppk).
class TKeysSshd : public TTestSshd {
public:
    explicit TKeysSshd(bool certificate)
        : TTestSshd({.HostKeyTypes = {"ed25519", "ecdsa", "rsa"},
                     .HostCertificate = certificate,
                     .ClientKeys = "ssh-keygen -q -t ed25519 -N '' -f ca && ssh-keygen -q -t ed25519 -N '' -f other && "
                                   "ssh-keygen -q -t ed25519 -N '' -f client && cp client.pub authorized_keys",
                     .PuttyKeys = "puttygen client -O private -o client.ppk"})
    {
        WriteBytes(File("empty"), "");
        WriteBytes(File("ssh_config"), "");
    }

    // ssh's own answer for a known_hosts file: whether it logs in to host with it (and no system file).
    bool SshAccepts(const std::string& host, const std::string& knownHosts) const
    {
        return ShellSucceeds(fmt::format(
            "ssh -F {0}/ssh_config -o BatchMode=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=20 "
            "-o UserKnownHostsFile={1} -o GlobalKnownHostsFile={0}/empty -o IdentitiesOnly=yes -i {0}/client "
            "-p {2} -- {3} true 2>/dev/null",
            QuotedForSh(Folder()), QuotedForSh(knownHosts), Port(), QuotedForSh(User() + "@" + host)));
    }
    // The line known_hosts holds for text ("[127.0.0.1]:2222 ssh-ed25519 AAAA...") with its host name hashed, as
    // ssh-keygen -H writes it.
    std::string Hashed(const std::string& text) const
    {
        WriteBytes(File("to_hash"), text + "\n");
        ShellSucceeds(fmt::format("ssh-keygen -q -H -f {} >/dev/null 2>&1", QuotedForSh(File("to_hash"))));
        return FirstLineOf(ReadBytes(File("to_hash")));
    }
};

// The message the bridge fails with in a mode; empty when the tunnel is up.
std::string OpenError(const TKeysSshd& sshd, TSSHMode mode, const std::string& host, const std::string& knownHosts)
{
    TSSHBridge bridge;
    bridge.KnownHostsFile = knownHosts;
    const std::string key = sshd.File(mode == smPutty ? "client.ppk" : "client");
    try {
        bridge.Open(mode, host, sshd.Port(), "127.0.0.1", sshd.Port(), TKeysSshd::User(), "", key, ipV4, ipV4);
    } catch (const std::exception& e) {
        return e.what();
    }
    bridge.Close();
    return {};
}

class SSHHostKeyLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sPlinkExe = Option().SshPlinkExe;
        Option().SshPlinkExe = "plink";
    }
    void TearDown() override { Option().SshPlinkExe = m_sPlinkExe; }

    // Skips (fails under CI) when the sshd did not start.
    static bool Ready(const TKeysSshd& sshd)
    {
        if (sshd.Unavailable().empty()) return true;
        if (UnderCi()) ADD_FAILURE() << sshd.Unavailable();
        return false;
    }

    struct TCase {
        const char* Name;
        std::string Lines;
        std::string Host;
        bool Accepted;
    };
    // Each case's file given to ssh and to each mode: ssh's answer is the case's, and each mode's is ssh's. The
    // built-in client, which gets no host certificate from libssh, refuses where only a certificate authority
    // vouches for the host, and says why.
    static void Judge(const TKeysSshd& sshd, const std::vector<TCase>& cases, bool certificate)
    {
        TempDir dir;
        const std::pair<const char*, TSSHMode> modes[] = {{"built-in", smInternal},
                                                          {"ssh", smSshCommand},
                                                          {"plink", smPutty}};
        for (const TCase& c : cases) {
            WriteBytes(dir.file("known_hosts"), c.Lines + "\n");
            SCOPED_TRACE(fmt::format("{} (host {}):\n{}", c.Name, c.Host, c.Lines));
            const bool ssh = sshd.SshAccepts(c.Host, dir.file("known_hosts"));
            EXPECT_EQ(ssh, c.Accepted) << "ssh's own answer";
            for (const auto& [name, mode] : modes) {
                SCOPED_TRACE(name);
                if (mode == smPutty && !sshd.Putty()) {
                    if (UnderCi()) ADD_FAILURE() << "plink or puttygen (putty-tools) is missing";
                    continue;
                }
                const std::string message = OpenError(sshd, mode, c.Host, dir.file("known_hosts"));
                if (certificate && mode == smInternal && ssh) {
                    EXPECT_NE(message.find("cannot check a host certificate"), std::string::npos) << message;
                    continue;
                }
                EXPECT_EQ(message.empty(), ssh) << message;
            }
        }
    }

    std::string m_sPlinkExe;
};

TEST_F(SSHHostKeyLines, EveryModeAcceptsTheLinesSshAccepts)
{
    TKeysSshd sshd(false);
    if (!Ready(sshd)) GTEST_SKIP() << sshd.Unavailable();
    const std::string h = "127.0.0.1";
    const std::string hp = fmt::format("[127.0.0.1]:{}", sshd.Port());
    const std::string ed = " " + sshd.Key("host_ed25519"), rsa = " " + sshd.Key("host_rsa"),
                      ecdsa = " " + sshd.Key("host_ecdsa"), other = " " + sshd.Key("other"), ca = " " + sshd.Key("ca");
    const std::vector<TCase> cases = {
        {"the host under its port", hp + ed, h, true},
        {"the bare name, for a port that is not 22", h + ed, h, true},
        {"the bare name, with a key of a type the server shows later", h + rsa, h, false},
        {"every host but this one on another port", "*,![127.0.0.1]:1" + ed, h, true},
        {"every host but this one under its port: ssh turns to the bare name", "*,!" + hp + ed, h, true},
        {"every port but this one", "[127.0.0.1]:*,!" + hp + ed, h, false},
        {"an RSA key alone, the server also having ed25519 and ECDSA", hp + rsa, h, true},
        {"an ECDSA key alone", hp + ecdsa, h, true},
        {"another key under the port, the right one under the bare name", hp + other + "\n" + h + ed, h, false},
        {"RSA under the port, ed25519 under the bare name", hp + rsa + "\n" + h + ed, h, true},
        {"revoked under the bare name only", hp + ed + "\n@revoked " + h + ed, h, true},
        {"revoked for every host", hp + ed + "\n@revoked *" + ed, h, false},
        {"ed25519 revoked, RSA recorded", hp + rsa + "\n@revoked " + hp + ed, h, true},
        {"a numeric spelling of the address", hp + ed, "127.1", true},
        {"a hexadecimal spelling of the address", hp + ed, "0x7f.0.0.1", true},
        {"hashed, reached by a numeric spelling", sshd.Hashed(hp + ed), "127.1", true},
        {"a line written with the numeric spelling", fmt::format("[127.1]:{}", sshd.Port()) + ed, h, false},
        {"an authority, the server without a certificate", "@cert-authority " + hp + ca, h, false},
    };
    Judge(sshd, cases, false);
}

TEST_F(SSHHostKeyLines, EveryModeAcceptsAHostCertificateAsSshDoes)
{
    TKeysSshd sshd(true);
    if (!Ready(sshd)) GTEST_SKIP() << sshd.Unavailable();
    const std::string h = "127.0.0.1";
    const std::string hp = fmt::format("[127.0.0.1]:{}", sshd.Port());
    const std::string ca = " " + sshd.Key("ca"), other = " " + sshd.Key("other");
    const std::vector<TCase> cases = {
        {"an authority for the host under its port", "@cert-authority " + hp + ca, h, true},
        {"an authority for the bare name", "@cert-authority " + h + ca, h, true},
        {"an authority for every host", "@cert-authority *" + ca, h, true},
        {"an authority for another host", "@cert-authority 127.0.0.2" + ca, h, false},
        {"another key as the authority", "@cert-authority " + hp + other, h, false},
    };
    Judge(sshd, cases, true);
}

// The files ssh reads when no file is named: ~/.ssh/known_hosts and known_hosts2 of the home the password database
// gives, /etc/ssh/ssh_known_hosts and ssh_known_hosts2. Each run is a child in a mount namespace of its own in which
// that home and /etc/ssh are scratch folders, so that neither the machine's files nor its real home are read or
// touched; ssh, run there too, gives the answer each mode must give.
TEST_F(SSHHostKeyLines, TheFilesSshReadsByDefaultAreRead)
{
    TKeysSshd sshd(false);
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
    const std::string hp = fmt::format("[127.0.0.1]:{}", sshd.Port());
    const std::string ed = " " + sshd.Key("host_ed25519");
    struct TFile {
        const char* Name; // under the scratch home's .ssh, or under the scratch /etc/ssh when it begins "ssh_"
        std::string Text;
    };
    struct TDefaultCase {
        const char* Name;
        std::vector<TFile> Files;
        bool Accepted;
    };
    const std::vector<TDefaultCase> cases = {
        {"known_hosts", {{"known_hosts", hp + ed}}, true},
        {"known_hosts2 alone", {{"known_hosts2", hp + ed}}, true},
        {"ssh_known_hosts2 alone", {{"ssh_known_hosts2", hp + ed}}, true},
        {"revoked in known_hosts2", {{"known_hosts", hp + ed}, {"known_hosts2", "@revoked " + hp + ed}}, false},
        {"revoked in ssh_known_hosts2", {{"ssh_known_hosts", hp + ed}, {"ssh_known_hosts2", "@revoked *" + ed}}, false},
    };
    // ssh records the keys a server shows after the login in the files it found the host in (UpdateHostKeys), so
    // the ssh child of the program comes last and ssh's own answer is asked without it.
    const std::pair<const char*, std::string> modes[] = {
        {"built-in", "__SSHKeyFile=" + sshd.File("client")},
        {"plink", "__SSHMode=putty;__SSHKeyFile=" + sshd.File("client.ppk")},
        {"ssh", "__SSHMode=ssh_command;__SSHKeyFile=" + sshd.File("client")},
    };
    for (const TDefaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        std::filesystem::create_directories(dir.file("home/.ssh"));
        std::filesystem::create_directories(dir.file("etc_ssh"));
        for (const TFile& f : c.Files)
            WriteBytes(std::string(f.Name).starts_with("ssh_") ? dir.file("etc_ssh/" + std::string(f.Name))
                                                               : dir.file("home/.ssh/" + std::string(f.Name)),
                       f.Text + "\n");
        WriteBytes(dir.file("q.sql"), "select 1;\n");
        std::string script =
            fmt::format("mount --bind {} {} && mount --bind {} /etc/ssh || exit 97\n"
                        "ssh -o BatchMode=yes -o StrictHostKeyChecking=yes -o UpdateHostKeys=no -o ConnectTimeout=20 "
                        "-o IdentitiesOnly=yes -i {} -p {} -- {} true 2>/dev/null; echo ssh=$?\n",
                        QuotedForSh(dir.file("home")), QuotedForSh(home), QuotedForSh(dir.file("etc_ssh")),
                        QuotedForSh(sshd.File("client")), sshd.Port(), QuotedForSh(TKeysSshd::User() + "@127.0.0.1"));
        for (const auto& [name, entries] : modes) {
            if (std::string(name) == "plink" && !sshd.Putty()) continue;
            const std::string connect = fmt::format(
                "/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                "UserName={};Password={};Database=postgres;__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName={};{}",
                pg->Port, pg->Username, pg->Password, sshd.Port(), TKeysSshd::User(), entries);
            // The last lines the program wrote go with its answer, for the message of a failure.
            script += fmt::format("out=$({} /RUNSQL {} /FileName={} /OutputFolder={} 2>&1); rc=$?; "
                                  "printf '%s\\n' \"$out\" | tail -n 3; echo {}=$rc\n",
                                  QuotedForSh(ProgramPath()), QuotedForSh(connect), QuotedForSh(dir.file("q.sql")),
                                  QuotedForSh(dir.path()), name);
        }
        const std::string answers = ShellOutput("unshare -m sh -c " + QuotedForSh(script));
        const std::string expected = c.Accepted ? "=0" : "=1";
        EXPECT_NE(answers.find("ssh=" + std::string(c.Accepted ? "0" : "255")), std::string::npos)
            << "ssh's own answer: " << answers;
        for (const auto& [name, entries] : modes) {
            if (std::string(name) == "plink" && !sshd.Putty()) continue;
            EXPECT_NE(answers.find(name + expected), std::string::npos) << name << ": " << answers;
        }
    }
}

// A known_hosts path that is a FIFO is refused by name in every mode, before anything opens it: nobody writes to
// it, so a reader would wait for ever. A writer here opens it whenever a reader does and closes it at once, so a
// client that opens it anyway reads an empty file and fails otherwise, instead of hanging the test.
TEST(SSHKnownHostsFile, AFifoIsRefusedByNameBeforeItIsOpened)
{
    TempDir dir;
    const std::string fifo = dir.file("known_hosts");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const std::string sPlinkExe = Option().SshPlinkExe;
    Option().SshPlinkExe = "plink";
    for (const TSSHMode mode : {smInternal, smSshCommand, smPutty}) {
        SCOPED_TRACE(mode);
        TSSHBridge bridge;
        bridge.KnownHostsFile = fifo;
        bridge.StartTimeoutMs = 20000;
        std::string message;
        try {
            bridge.Open(mode, "127.0.0.1", 1, "127.0.0.1", 5432, "nobody", "", "", ipV4, ipV4);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("\"" + fifo + "\" is not a regular file"), std::string::npos) << message;
    }
    Option().SshPlinkExe = sPlinkExe;
    done.store(true);
    writer.join();
}

} // namespace
} // namespace kdn2::test
