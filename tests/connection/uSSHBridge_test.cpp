// The argument vectors of the ssh and plink modes (pinned through a recording spawner), the local-port search,
// known_hosts lookup, and the key store of the INI mode over an in-memory settings store.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "base/uOption.h"
#include "ssh/uSSHBridge.h"
#include "ssh/uSSHKeyStore.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

using Args = std::vector<std::string>;

// True while path still leads to one of the memory files a tunnel hands its child (its descriptor may be reused
// for something else once the file is gone).
bool IsMemoryFileOfTheRun(const std::string& path)
{
    // readlink adds no terminating zero, so at most size minus one bytes are read and the length
    // comes from n.
    char target[256] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    // On Linux the link of a memory file reads "/memfd:" followed by its name. Once the path leads
    // nowhere, n is not above zero and the answer is false.
    return n > 0 && std::string(target, static_cast<size_t>(n)).rfind("/memfd:kdn2-", 0) == 0;
}

// Records what would be started and what the password file held at that moment; the child "ends" at once.
class RecordingSpawner : public TSSHProcessSpawner {
public:
    // The spawner keeps references to the test's own variables, so what it records outlives the
    // spawner, which the bridge owns.
    explicit RecordingSpawner(std::vector<Args>& calls, std::string& fileSeen, std::string& modeSeen)
        : m_Calls(calls), m_FileSeen(fileSeen), m_ModeSeen(modeSeen)
    {
    }
    int Spawn(const Args& argv) override
    {
        m_Calls.push_back(argv);
        // The password file is read while the "child" starts, because it is gone by the time Open
        // returns.
        const auto it = std::find(argv.begin(), argv.end(), "-pwfile");
        if (it != argv.end() && it + 1 != argv.end()) {
            m_FileSeen = ReadBytes(*(it + 1));
            struct stat st {};
            ::stat((it + 1)->c_str(), &st);
            // The permission bits are kept as a decimal string: 0600 gives "384".
            m_ModeSeen = std::to_string(st.st_mode & 0777);
        }
        // 4242 is a fixed child id that Running and Stop receive.
        return 4242;
    }
    // With Alive false, which is the default, the child looks as if it has ended as soon as it
    // started.
    bool Running(int) override { return Alive; }
    void Stop(int) override { ++Stops; }
    // A child that keeps running without ever forwarding its port.
    bool Alive = false;
    int Stops = 0;

private:
    std::vector<Args>& m_Calls;
    std::string& m_FileSeen;
    std::string& m_ModeSeen;
};

// The host is in the bracketed form with a non-default port, so it matches example.test only on
// port 2222.
constexpr const char* kHostKeyLine =
    "[example.test]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAII5UcjhODvfefN8c8yzLVbM7X1SgqPwJwCKYvafCqKTA\n";
// The same key under a hashed host field. The lookups below find it for example.test on port 2222
// and not on port 22.
constexpr const char* kHashedHostKeyLine = "|1|AaQG3Wy2CQzdQK2rQLbzb3Ysik8=|li+xf9S0Pp+8DEKsn7LnaePbx/c= ssh-ed25519 "
                                           "AAAAC3NzaC1lZDI1NTE5AAAAII5UcjhODvfefN8c8yzLVbM7X1SgqPwJwCKYvafCqKTA\n";
// The fingerprint that lookups of kHostKeyLine's key are expected to return.
constexpr const char* kFingerprint = "SHA256:pQKv3+sa+fkg9+UB5gen/gA7eFfvCrrMLuU5sRWAxvc";
// The key of kHostKeyLine after its host field.
const std::string kKeyPart = " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAII5UcjhODvfefN8c8yzLVbM7X1SgqPwJwCKYvafCqKTA\n";

TEST(SSHBridge, SshArgumentVectors)
{
    TSSHBridge bridge;
    // The setting is global; it is saved here and put back at the end.
    const int timeout = Option().SqlTimeout;
    // With 60 the vectors below carry ConnectTimeout=30; with 5 they carry ConnectTimeout=5.
    Option().SqlTimeout = 60;
    // ssh never asks whether to trust a host key; without a password to type it asks nothing at all. Each loopback
    // has its own forwarding, so ssh ends unless it holds the port on both.
    struct Case {
        // Port 22 adds no -p. No key and no password add BatchMode=yes. A key adds -i and turns
        // off the agent, passwords and keyboard prompts. ipv6 adds a second -L on [::1]. A
        // password given drops BatchMode so that ssh may ask for it.
        int sshPort;
        std::string user, key, knownHosts;
        bool passwordGiven, ipv6;
        Args expected;
    } cases[] = {
        {22,
         "alice",
         "",
         "",
         false,
         false,
         {"ssh", "-L", "127.0.0.1:50000:db:5432", "-N", "-o", "ExitOnForwardFailure=yes", "-o",
          "StrictHostKeyChecking=yes", "-o", "BatchMode=yes", "-o", "ConnectTimeout=30", "--", "alice@gw"}},
        {2222,
         "",
         "/k/id key",
         "/k/known",
         false,
         true,
         {"ssh",
          "-p",
          "2222",
          "-L",
          "127.0.0.1:50000:db:5432",
          "-L",
          "[::1]:50000:db:5432",
          "-N",
          "-o",
          "ExitOnForwardFailure=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "BatchMode=yes",
          "-o",
          "ConnectTimeout=30",
          "-o",
          "UserKnownHostsFile=/k/known",
          "-i",
          "/k/id key",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "IdentityAgent=none",
          "-o",
          "PasswordAuthentication=no",
          "-o",
          "KbdInteractiveAuthentication=no",
          "--",
          "gw"}},
        {22,
         "bob",
         "/k/id",
         "",
         true,
         false,
         {"ssh",
          "-L",
          "127.0.0.1:50000:db:5432",
          "-N",
          "-o",
          "ExitOnForwardFailure=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "ConnectTimeout=30",
          "-i",
          "/k/id",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "IdentityAgent=none",
          "-o",
          "PasswordAuthentication=no",
          "-o",
          "KbdInteractiveAuthentication=no",
          "--",
          "bob@gw"}},
    };
    for (const Case& c : cases) {
        // An empty KnownHostsFile, as in the first and third cases, adds no UserKnownHostsFile
        // option.
        bridge.KnownHostsFile = c.knownHosts;
        EXPECT_EQ(bridge.SshArguments("ssh", "gw", c.sshPort, 50000, "db", 5432, c.user, c.key, c.passwordGiven,
                                      c.ipv6),
                  c.expected);
    }
    // Without -f, ssh stays in the foreground as the child the bridge watches.
    for (const std::string& a : bridge.SshArguments("ssh", "gw", 22, 1, "db", 1, "u", "k")) EXPECT_NE(a, "-f");
    // A shorter /Timeout bounds ssh's wait for the server too.
    Option().SqlTimeout = 5;
    const Args shorter = bridge.SshArguments("ssh", "gw", 22, 1, "db", 1, "u", "");
    EXPECT_NE(std::find(shorter.begin(), shorter.end(), "ConnectTimeout=5"), shorter.end());
    Option().SqlTimeout = timeout;
}

TEST(SSHBridge, PlinkArgumentVectors)
{
    TSSHBridge bridge;
    // An empty user still gives "@gw". Each fingerprint becomes its own -hostkey pair, and -i and
    // -pwfile appear only when a key file and a password file are given.
    EXPECT_EQ(bridge.PlinkArguments("plink", "gw", 22, 50000, "db", 5432, "", "", "", {"SHA256:x"}),
              (Args{"plink", "-batch", "-N", "-P", "22", "-L", "50000:db:5432", "@gw", "-hostkey", "SHA256:x"}));
    EXPECT_EQ(bridge.PlinkArguments("plink", "gw", 2222, 50000, "db", 5432, "bob", "/k/id.ppk", "/tmp/pw", {"a", "b"}),
              (Args{"plink", "-batch", "-N", "-P", "2222", "-L", "50000:db:5432", "bob@gw", "-i", "/k/id.ppk",
                    "-pwfile", "/tmp/pw", "-hostkey", "a", "-hostkey", "b"}));
}

// A password given reaches ssh through an askpass program, never through its command line or the terminal.
TEST(SSHBridge, SshThatEndsAtOnceFailsWithItsCommandLine)
{
    std::vector<Args> calls;
    std::string file, mode;
    TSSHBridge bridge;
    bridge.SetSpawner(std::make_unique<RecordingSpawner>(calls, file, mode));
    // The recording child ends at once, so Open throws; the message is kept.
    const std::string message =
        ErrorOf([&] { bridge.Open(smSshCommand, "gw", 2222, "db", 5432, "alice", "secret", "", ipV4, ipV4); });
    ASSERT_EQ(calls.size(), 1u);
    const Args& argv = calls[0];
    ASSERT_GE(argv.size(), 4u);
    // env sets SSH_ASKPASS to a descriptor path of this process, and SSH_ASKPASS_REQUIRE=force
    // makes ssh use that program even when a terminal is present.
    EXPECT_EQ(argv[0], "env");
    EXPECT_EQ(argv[1].rfind(fmt::format("SSH_ASKPASS=/proc/{}/fd/", getpid()), 0), 0u) << argv[1];
    EXPECT_EQ(argv[2], "SSH_ASKPASS_REQUIRE=force");
    EXPECT_EQ(argv[3], "ssh");
    for (const std::string& a : argv) EXPECT_EQ(a.find("secret"), std::string::npos) << a;
    // Once Open has returned, the askpass path must no longer lead to a memory file of the run.
    EXPECT_FALSE(IsMemoryFileOfTheRun(argv[1].substr(argv[1].find('=') + 1))) << "the askpass program must be gone";
    // The message gives the start failure and then the ssh command line without the env prefix,
    // and it never contains the password.
    EXPECT_EQ(message.rfind("ssh.exe の起動に失敗しました。\r\n\r\nssh -p 2222 -L ", 0), 0u) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_FALSE(bridge.Active());
}

// A bridge whose plink start is recorded, with a known_hosts file holding the key of [example.test]:2222.
class PlinkStart : public ::testing::Test {
protected:
    PlinkStart()
    {
        // A comment line comes first, so the lookup must skip it before it reaches the key line.
        WriteBytes(dir.file("known_hosts"), std::string("# comment\n") + kHostKeyLine);
        bridge.KnownHostsFile = dir.file("known_hosts");
        bridge.SetSpawner(std::make_unique<RecordingSpawner>(calls, file, mode));
    }
    // Each start goes to example.test as bob in PuTTY mode; only the port and the password change.
    std::string Open(int sshPort, const std::string& password)
    {
        return ErrorOf(
            [&] { bridge.Open(smPutty, "example.test", sshPort, "db", 5432, "bob", password, "", ipV4, ipV4); });
    }
    TempDir dir;
    std::vector<Args> calls;
    std::string file, mode;
    TSSHBridge bridge;
};

TEST_F(PlinkStart, PasswordGoesThroughAPrivateFileAndTheKnownHostKeyOnTheCommandLine)
{
    // The semicolon and the quote would break a command line if the password were ever put on one.
    const std::string message = Open(2222, "pa;ss\"word");
    ASSERT_EQ(calls.size(), 1u);
    const Args& argv = calls[0];
    EXPECT_EQ(std::find(argv.begin(), argv.end(), "-pw"), argv.end()) << "-pw shows the password to every user";
    const auto pwfile = std::find(argv.begin(), argv.end(), "-pwfile");
    ASSERT_NE(pwfile, argv.end());
    // The file holds exactly the password, with no newline added.
    EXPECT_EQ(file, "pa;ss\"word");
    EXPECT_EQ(mode, "384"); // 0600
    EXPECT_EQ((pwfile + 1)->rfind(fmt::format("/proc/{}/fd/", getpid()), 0), 0u) << "a file in no folder";
    EXPECT_FALSE(IsMemoryFileOfTheRun(*(pwfile + 1))) << "the password file must be gone";
    const auto hostkey = std::find(argv.begin(), argv.end(), "-hostkey");
    ASSERT_NE(hostkey, argv.end());
    // The key plink is told to trust is the known_hosts key of [example.test]:2222.
    EXPECT_EQ(*(hostkey + 1), kFingerprint);
    for (const std::string& a : argv) EXPECT_EQ(a.find("pa;ss"), std::string::npos);
    EXPECT_EQ(message.rfind("PLINK.exe の起動に失敗しました。", 0), 0u) << message;
    EXPECT_EQ(message.find("pa;ss"), std::string::npos);
}

TEST_F(PlinkStart, NotStartedForAHostWithoutAKnownKey)
{
    // Port 22 does not match the bracketed port-2222 entry. No child is started, and the message
    // names host:port and the file.
    const std::string message = Open(22, "");
    EXPECT_TRUE(calls.empty());
    EXPECT_NE(message.find("example.test:22 is not in " + dir.file("known_hosts")), std::string::npos) << message;
}

// A key the file also marks "@revoked" (for this host or any) is no key plink may be told to trust.
TEST_F(PlinkStart, NotStartedWithARevokedKey)
{
    // The text after the first blank: the key type and the key.
    const std::string keyPart = std::string(kHostKeyLine).substr(std::string(kHostKeyLine).find(' ') + 1);
    // The same key is revoked once for this host and once for every host through "*".
    for (const std::string& revoked : {"@revoked " + std::string(kHostKeyLine), "@revoked * " + keyPart}) {
        SCOPED_TRACE(revoked);
        calls.clear();
        // The hashed line is a valid entry for the host; the revoked line after it must still keep
        // the key out.
        WriteBytes(dir.file("known_hosts"), std::string(kHashedHostKeyLine) + revoked);
        const std::string message = Open(2222, "");
        EXPECT_TRUE(calls.empty());
        EXPECT_NE(message.find("example.test:2222 is marked @revoked in"), std::string::npos) << message;
    }
}

// plink cannot be given a key's pass phrase without a terminal: the run says so instead of a failed logon.
TEST_F(PlinkStart, NotStartedWithAPuttyKeyThatHasAPassPhrase)
{
    struct Case {
        const char* encryption;
        bool refused;
    } cases[] = {{"aes256-cbc", true}, {"none", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encryption);
        calls.clear();
        WriteBytes(dir.file("id.ppk"), std::string("PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: ") +
                                           c.encryption + "\r\nComment: k\r\n");
        const std::string message = ErrorOf([&] {
            bridge.Open(smPutty, "example.test", 2222, "db", 5432, "bob", "Sekret-9", dir.file("id.ppk"), ipV4, ipV4);
        });
        EXPECT_EQ(calls.empty(), c.refused);
        EXPECT_EQ(message.find("has a pass phrase") != std::string::npos, c.refused) << message;
        // In neither case does the password reach the message.
        EXPECT_EQ(message.find("Sekret-9"), std::string::npos);
    }
}

// A host or user name beginning with "-" would be read as an option of the child: it is refused by name, and no
// child is started.
TEST(SSHBridge, OptionLikeNamesAreRefusedBeforeAnyChildStarts)
{
    TempDir dir;
    // The known_hosts file names the option-like hosts, so the refusal must come from the name
    // check and not from a missing key.
    WriteBytes(dir.file("known_hosts"), std::string("-V,[-V]:*,-oProxyCommand=x") + kKeyPart);
    struct Case {
        TSSHMode mode;
        std::string host, user, named;
    } cases[] = {
        {smSshCommand, "-V", "alice", "host name (__SSHHostName) \"-V\""},
        {smSshCommand, "[-V]", "alice", "host name (__SSHHostName) \"-V\""},
        {smSshCommand, "gw", "-oProxyCommand=touch x", "user name (__SSHUserName) \"-oProxyCommand=touch x\""},
        {smPutty, "-V", "bob", "host name (__SSHHostName) \"-V\""},
        {smPutty, "gw", "-oProxyCommand=x", "user name (__SSHUserName) \"-oProxyCommand=x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.user);
        std::vector<Args> calls;
        std::string file, mode;
        TSSHBridge bridge;
        bridge.KnownHostsFile = dir.file("known_hosts");
        bridge.SetSpawner(std::make_unique<RecordingSpawner>(calls, file, mode));
        const std::string message =
            ErrorOf([&] { bridge.Open(c.mode, c.host, 22, "db", 5432, c.user, "", "", ipV4, ipV4); });
        EXPECT_TRUE(calls.empty());
        EXPECT_NE(message.find(c.named + " begins with \"-\""), std::string::npos) << message;
        EXPECT_FALSE(bridge.Active());
    }
}

TEST(SSHBridge, ChildThatNeverForwardsIsStoppedAfterTheTimeLimit)
{
    std::vector<Args> calls;
    std::string file, mode;
    auto spawner = std::make_unique<RecordingSpawner>(calls, file, mode);
    // The reference is taken before the move, so the test can still read the spawner the bridge
    // now owns.
    RecordingSpawner& ref = *spawner;
    ref.Alive = true;
    TSSHBridge bridge;
    bridge.SetSpawner(std::move(spawner));
    // With Alive true the child seems to run but never forwards, so the start waits out 300 ms and
    // then stops it, exactly once.
    bridge.StartTimeoutMs = 300;
    const std::string message =
        ErrorOf([&] { bridge.Open(smSshCommand, "gw", 22, "db", 5432, "alice", "", "", ipV4, ipV4); });
    EXPECT_EQ(message.rfind("ssh.exe の起動に失敗しました。", 0), 0u) << message;
    EXPECT_EQ(ref.Stops, 1);
    EXPECT_FALSE(bridge.Active());
}

TEST(SSHBridge, KnownHostsLookupReadsPlainAndHashedEntries)
{
    TempDir dir;
    struct Case {
        std::string text;
        std::string host;
        int port;
        std::vector<std::string> expected;
    } cases[] = {
        {kHostKeyLine, "example.test", 2222, {kFingerprint}},
        {kHashedHostKeyLine, "example.test", 2222, {kFingerprint}},
        {kHashedHostKeyLine, "example.test", 22, {}},
        {kHostKeyLine, "other.test", 2222, {}},
        {std::string("@revoked ") + kHostKeyLine, "example.test", 2222, {}},
        // Patterns as ssh reads them: wildcards, any case, and a negated pattern that names the host withholds the
        // line from it whatever else names it.
        {"*.corp,!db.corp" + kKeyPart, "db.corp", 22, {}},
        {"*.corp,!db.corp" + kKeyPart, "app.corp", 22, {kFingerprint}},
        {"!example.test,example.test" + kKeyPart, "example.test", 22, {}},
        {"example.test,!example.test" + kKeyPart, "example.test", 22, {}},
        {"[example.test]:*,![example.test]:2222" + kKeyPart, "example.test", 2222, {}},
        {"[example.test]:*,![example.test]:2222" + kKeyPart, "example.test", 2223, {kFingerprint}},
        {"[example.test]:222*,![example.test]:222?" + kKeyPart, "example.test", 2222, {}},
        {"[example.test]:222*,![example.test]:222?" + kKeyPart, "example.test", 22222, {kFingerprint}},
        {"[EXAMPLE.test]:2222" + kKeyPart, "Example.TEST", 2222, {kFingerprint}},
        {"[exam*.tes?]:2222" + kKeyPart, "example.test", 2222, {kFingerprint}},
        {"[exam*.tes?]:2222" + kKeyPart, "example.tests", 2222, {}},
        {"*" + kKeyPart, "example.test", 2222, {kFingerprint}},
        {"example.test*" + kKeyPart, "example.test", 2222, {}},
        {"!*,example.test" + kKeyPart, "example.test", 22, {}},
    };
    for (const Case& c : cases) {
        WriteBytes(dir.file("kh"), c.text);
        EXPECT_EQ(KnownHostKeyFingerprints(dir.file("kh"), c.host, c.port), c.expected) << c.text;
    }
    // A missing file gives an empty list rather than an error.
    EXPECT_TRUE(KnownHostKeyFingerprints(dir.file("missing"), "example.test", 22).empty());
}

TEST(SSHBridge, LocalPortSearch)
{
    TSSHBridge bridge;
    // A port held by another program.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int held = ntohs(a.sin_port);
    // PortCheck true means the port is in use.
    EXPECT_TRUE(bridge.PortCheck(held));
    // A range made only of the held port has nothing free, so the search fails with its "in use"
    // message.
    bridge.FindLocalPortMin = bridge.FindLocalPortMax = held;
    EXPECT_EQ(ErrorOf([&] { bridge.FindFreeLocalPort(); }), "SSHトンネル用のローカルポートが使用中でした。");
    bridge.FindLocalPortMax = held + 1;
    // Another process (a parallel test shard, a client's own ephemeral port) may hold the next port too; then the
    // search has nothing to find, and that is no fault of it.
    int next = 0;
    const std::string error = ErrorOf([&] { next = bridge.FindFreeLocalPort(); });
    if (next != held + 1) GTEST_SKIP() << "the port after the held one is in use too: " << error;
    ::close(fd);
    EXPECT_FALSE(bridge.PortCheck(held));
    EXPECT_EQ(bridge.FindFreeLocalPort(), held);
}

// Settings in memory, in INI mode unless told otherwise.
class MemoryIni : public TScCiniSettings {
public:
    // Sections maps a path to its values by name. Writes records every written name in order, so a
    // test can count temporary names.
    bool Ini = true;
    std::map<std::string, std::map<std::string, TBytes>> Sections;
    std::vector<std::string> Writes;
    bool IniMode() const override { return Ini; }
    bool ReadBinary(const std::string& path, const std::string& name, TBytes& value) override
    {
        auto s = Sections.find(path);
        // A missing section or a missing name is reported as not found, and value is left
        // untouched.
        if (s == Sections.end() || !s->second.count(name)) return false;
        value = s->second[name];
        return true;
    }
    void WriteBinary(const std::string& path, const std::string& name, const TBytes& value) override
    {
        Writes.push_back(name);
        Sections[path][name] = value;
    }
    void DeleteValue(const std::string& path, const std::string& name) override { Sections[path].erase(name); }
    std::vector<std::string> ValueNames(const std::string& path) override
    {
        std::vector<std::string> names;
        for (auto& [n, v] : Sections[path]) names.push_back(n);
        return names;
    }
    void DeleteSection(const std::string& path) override { Sections.erase(path); }
};

std::string TestKey()
{
    // The key is made once per process, with ssh-keygen and no pass phrase, and each call returns
    // that same text.
    static const std::string key = [] {
        TempDir dir;
        const std::string file = dir.file("k");
        EXPECT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + file).c_str()), 0);
        return ReadBytes(file);
    }();
    return key;
}

TEST(ScCiniStorage, EveryOperationOutsideIniModeIsAModeError)
{
    // A store with no settings object is not in INI mode, so each operation must fail with the
    // mode error.
    TScCiniStorage store;
    const std::vector<std::function<void()>> operations = {
        [&] { store.LoadKey("k"); },
        [&] { store.SaveKey("k", "x"); },
        [&] { store.DeleteItem(sikKey, "k"); },
        [&] { store.RenameItem(sikKey, "a", "b"); },
        [&] { store.ItemNames(sikCRL); },
        [&] { store.InternalDeleteStorage(); },
        [&] { store.ChangePassword("new"); },
        [&] { store.SaveUser("u", {}); },
    };
    for (const auto& op : operations) EXPECT_EQ(ErrorOf(op), "TScCiniStorage mode error.");
}

TEST(ScCiniStorage, KeysUnderKeyPathRenameAndChangePassword)
{
    auto ini = std::make_shared<MemoryIni>();
    TScCiniStorage store(ini);
    // The blanks around the key path are trimmed away.
    store.SetKeyPath("  ssh ");
    EXPECT_EQ(store.KeyPath(), "ssh");
    store.Password = "old";
    store.SaveKey("gw", TestKey());
    store.SaveKey("_tmp", TestKey());
    ASSERT_EQ(store.ItemNames(sikKey), (std::vector<std::string>{"_tmp", "gw"}));
    // The keys go under the key path followed by "\\Keys".
    EXPECT_EQ(ini->Sections.begin()->first, "ssh\\Keys");
    const std::string stored(ini->Sections["ssh\\Keys"]["gw"].begin(), ini->Sections["ssh\\Keys"]["gw"].end());
    EXPECT_NE(stored.find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
    EXPECT_NE(stored, TestKey()) << "a stored key is protected by the store's password";

    // Each failure gives its own message: the target name is taken, the source name is empty, or
    // the source is missing.
    EXPECT_EQ(ErrorOf([&] { store.RenameItem(sikKey, "gw", "_tmp"); }), "An object named _tmp already exists");
    EXPECT_EQ(ErrorOf([&] { store.RenameItem(sikKey, "", "x"); }), "Name cannot be empty");
    EXPECT_EQ(ErrorOf([&] { store.RenameItem(sikKey, "none", "x"); }), "Object not found");
    EXPECT_EQ(ErrorOf([&] { store.LoadKey("none"); }), "Object not found");

    ini->Writes.clear();
    store.ChangePassword("new");
    // "_tmp" exists, so the re-encoded copies go through "__tmp".
    EXPECT_EQ(std::count(ini->Writes.begin(), ini->Writes.end(), "__tmp"), 2);
    // After the change the temporary name is gone, and the keys have the names they had before.
    EXPECT_EQ(store.ItemNames(sikKey), (std::vector<std::string>{"_tmp", "gw"}));
    store.Password = "old";
    // The old password no longer opens a stored key.
    EXPECT_NE(ErrorOf([&] { store.LoadKey("gw"); }), "<no error>");
    store.Password = "new";
    EXPECT_NE(store.LoadKey("gw").find("BEGIN OPENSSH PRIVATE KEY"), std::string::npos);
    EXPECT_NE(ErrorOf([&] { store.SaveCertificate("c", {}); }).find("not supported"), std::string::npos);
}

TEST(ScCiniStorage, FailedPasswordChangePutsTheOldPasswordBack)
{
    auto ini = std::make_shared<MemoryIni>();
    TScCiniStorage store(ini);
    store.Password = "old";
    store.SaveKey("gw", TestKey());
    // A one-byte value that the store cannot read back as a key makes ChangePassword fail part way
    // through.
    ini->Sections["SSH\\Keys"]["broken"] = TBytes{'x'};
    EXPECT_NE(ErrorOf([&] { store.ChangePassword("new"); }), "<no error>");
    // After the failure the store still uses the old password.
    EXPECT_EQ(store.Password, "old");
}

} // namespace
} // namespace kdn2::test
