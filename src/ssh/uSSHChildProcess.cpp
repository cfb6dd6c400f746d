// The ssh and plink children of the SSH tunnel: how they are started and stopped, their argument vectors, the
// hand-over of a password or pass phrase, and the wait for their forwarded port.
#include "ssh/uSSHChildProcess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "base/uLog.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "ssh/uSSHBridge.h"
#include "ssh/uSSHKnownHosts.h"
#include "ssh/uSSHLoopback.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

// The destination of a forwarding as ssh and plink read it: an IPv6 address in brackets, whose own colons would
// otherwise be taken for the separators of the forwarding ("-L port:::1:port" is refused by ssh, and plink
// listens nowhere and waits).
std::string ForwardHost(const std::string& host)
{
    if (host.find(':') == std::string::npos || host.starts_with('[')) return host;
    return "[" + host + "]";
}

constexpr const char* kSshFailed = "ssh.exe の起動に失敗しました。";
constexpr const char* kPlinkFailed = "PLINK.exe "
                                     "の起動に失敗しました。エラーの理由が分からない場合、オプションダイアログのSSHタブ"
                                     "からPlink.exeのウィンドウを表示にして"
                                     "試してみてください。";

// A host or user name that begins with "-" would reach ssh or plink as one of their options ("-oProxyCommand=...").
void RefuseOptionLikeNames(const char* failure, const std::string& host, const std::string& user)
{
    const std::pair<const char*, std::string> names[] = {{"host name (__SSHHostName)", UnbracketedHost(host)},
                                                         {"user name (__SSHUserName)", user}};
    for (const auto& [what, name] : names)
        if (name.starts_with('-'))
            throw Exception(fmt::format("{}\r\n\r\nThe SSH {} \"{}\" begins with \"-\", which the SSH client "
                                        "would read as an option: it is refused.",
                                        failure, what, name));
}

// True when a PuTTY key file says its private part is enciphered ("Encryption: aes256-cbc"; "none" when it is not).
bool PuttyKeyIsEncrypted(const std::string& sKeyFile)
{
    std::ifstream in(sKeyFile);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Encryption:", 0) == 0) return Trim(line.substr(11)) != "none";
    }
    return false;
}

// True when a key file is in PuTTY's own form ("PuTTY-User-Key-File-3: ssh-ed25519").
bool IsPuttyKeyFile(const std::string& sKeyFile)
{
    std::ifstream in(sKeyFile);
    std::string first;
    std::getline(in, first);
    return StartsText("PuTTY-User-Key-File-", first);
}

// A file held in memory by this process alone, which its children reach by a path into this process's descriptors
// (/proc/<pid>/fd/<n>; only the user and root may follow it). It has no name in any folder: however the run ends,
// a signal included, nothing of it is left behind, and a password written to it never reaches a disk.
class TMemoryFile {
public:
    TMemoryFile(const char* name, const std::string& text, mode_t mode, const char* failure)
    {
        m_Fd = ::memfd_create(name, MFD_CLOEXEC);
        if (m_Fd < 0 || ::fchmod(m_Fd, mode) != 0 || !Write(text))
            throw Exception(fmt::format("{} {}", failure, std::strerror(errno)));
    }
    ~TMemoryFile() { ::close(m_Fd); }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;

    std::string Path() const { return fmt::format("/proc/{}/fd/{}", ::getpid(), m_Fd); }
    // Empties the file for the next child.
    void Clear() { (void)::ftruncate(m_Fd, 0); }
    std::string Text() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_Fd, buffer, sizeof buffer, at);
            if (n <= 0) return text;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
    }

private:
    bool Write(const std::string& text)
    {
        for (size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(m_Fd, text.data() + at, text.size() - at);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    int m_Fd = -1;
};

// What one ssh child is handed beside its command line: the log ssh writes its messages to (-E), so that a failure
// can say why, and a password or pass phrase handed over by an askpass program (SSH_ASKPASS_REQUIRE=force) instead
// of the terminal, where a run would wait for ever. All of it in memory files (ssh closes every inherited descriptor
// above standard error, so a pipe would not reach its askpass program).
class TSshScratch {
public:
    TSshScratch() : m_Log(std::make_shared<TMemoryFile>("kdn2-ssh-log", "", 0600, kSshFailed)) {}

    // The askpass program that gives ssh the secret.
    std::string AskPass(const std::string& secret)
    {
        m_Secret = std::make_unique<TMemoryFile>("kdn2-ssh-secret", secret, 0600, kSshFailed);
        m_AskPass = std::make_unique<TMemoryFile>("kdn2-ssh-askpass", "#!/bin/sh\nexec cat " + m_Secret->Path() + "\n",
                                                  0700, kSshFailed);
        return m_AskPass->Path();
    }
    std::string LogFile() const { return m_Log->Path(); }
    void ClearLog() { m_Log->Clear(); }
    // The log, to be read while the child runs on after the scratch is gone.
    std::shared_ptr<const TMemoryFile> Log() const { return m_Log; }
    // The last lines ssh logged, for a message; empty when it logged nothing.
    std::string LastWords() const
    {
        std::istringstream in(m_Log->Text());
        std::string line;
        std::vector<std::string> last;
        while (std::getline(in, line)) {
            line = Trim(line);
            if (line.empty()) continue;
            if (last.size() == 3) last.erase(last.begin());
            last.push_back(line);
        }
        std::string words;
        for (const std::string& l : last) words += (words.empty() ? "" : " ") + l;
        return words;
    }

private:
    std::shared_ptr<TMemoryFile> m_Log;
    // Made apart on the heap: gcc at -O2 takes the descriptor of a file in an std::optional for one that may be
    // closed unset.
    std::unique_ptr<TMemoryFile> m_Secret;
    std::unique_ptr<TMemoryFile> m_AskPass;
};

// plink's settings for one run, none of them the user's: PuTTY reads a saved session named after the host, and its
// "Default Settings", from the user's folder (~/.putty), which could send the link through a proxy, to another host
// or port, or trust host keys cached there. Its settings folder (PUTTYDIR) is always the run's own: where the host
// needs settings (the order of the host-key types it asks the server for, the certificate authorities known_hosts
// names for the host) a scratch folder that lasts as long as the child; otherwise an empty folder removed at once
// and reached through this process's descriptor, in which nothing can be read or written, so none can outlive a run
// that a signal ends while it waits. The random seed plink writes when it ends goes to a memory file
// (PUTTYRANDOMSEED), since the removed folder takes nothing.
class TPlinkSettings {
public:
    TPlinkSettings(const std::vector<TKnownHostKey>& recorded, const std::vector<std::string>& authorities)
        : m_Seed("kdn2-plink-seed", "", 0600, kPlinkFailed)
    {
        std::string folder = (std::filesystem::temp_directory_path() / "kdn2-plink-XXXXXX").string();
        if (!::mkdtemp(folder.data())) throw Exception(fmt::format("{} {}", kPlinkFailed, std::strerror(errno)));
        if (!Needed(recorded, authorities)) {
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int opened = errno;
            const bool removed = ::rmdir(folder.c_str()) == 0;
            const int why = fd < 0 ? opened : errno;
            if (fd < 0 || !removed) {
                if (fd >= 0) ::close(fd);
                throw Exception(fmt::format("{} {}", kPlinkFailed, std::strerror(why)));
            }
            m_EmptyFd = fd;
            return;
        }
        m_Folder = folder;
        std::error_code error;
        std::filesystem::create_directory(m_Folder / "sessions", error);
        std::ofstream out(m_Folder / "sessions" / "Default%20Settings");
        out << "HostKey=" << HostKeyOrder(recorded) << "\n";
        // The authorities vouch for this one host, which alone plink reaches with these settings.
        std::filesystem::create_directory(m_Folder / "sshhostcas", error);
        for (size_t i = 0; i < authorities.size() && !error; ++i) {
            std::ofstream ca(m_Folder / "sshhostcas" / fmt::format("known_hosts-{}", i + 1));
            ca << "PublicKey=" << authorities[i] << "\nValidity=*\n";
            if (!ca.flush()) error = std::make_error_code(std::errc::io_error);
        }
        if (error || !out.flush()) throw Exception(fmt::format("{} {}", kPlinkFailed, m_Folder.string()));
    }
    ~TPlinkSettings()
    {
        if (m_EmptyFd >= 0) ::close(m_EmptyFd);
        std::error_code error;
        if (!m_Folder.empty()) std::filesystem::remove_all(m_Folder, error);
    }
    TPlinkSettings(const TPlinkSettings&) = delete;
    TPlinkSettings& operator=(const TPlinkSettings&) = delete;

    // What plink's environment gets: its settings folder and its random seed's file.
    std::vector<std::string> Environment() const
    {
        const std::string folder =
            m_EmptyFd >= 0 ? fmt::format("/proc/{}/fd/{}", ::getpid(), m_EmptyFd) : m_Folder.string();
        return {"PUTTYDIR=" + folder, "PUTTYRANDOMSEED=" + m_Seed.Path()};
    }

private:
    // Whether plink needs settings for the host: its own order of the types would ask for one recorded later, or an
    // authority vouches for the host.
    static bool Needed(const std::vector<TKnownHostKey>& recorded, const std::vector<std::string>& authorities)
    {
        return !authorities.empty() || HostKeyOrder(recorded) != HostKeyOrder({});
    }

    // PuTTY's names of the types, in its own order, those recorded first.
    static std::string HostKeyOrder(const std::vector<TKnownHostKey>& recorded)
    {
        static const std::pair<const char*, const char*> kTypes[] = {{"ssh-ed25519", "ed25519"},
                                                                     {"ssh-ed448", "ed448"},
                                                                     {"ecdsa-sha2-", "ecdsa"},
                                                                     {"ssh-rsa", "rsa"},
                                                                     {"ssh-dss", "dsa"}};
        std::string first, rest;
        for (const auto& kind : kTypes) {
            const bool isRecorded = std::any_of(recorded.begin(), recorded.end(),
                                                [&](const TKnownHostKey& k) { return k.Type.starts_with(kind.first); });
            std::string& list = isRecorded ? first : rest;
            list += std::string(list.empty() ? "" : ",") + kind.second;
        }
        return first + (first.empty() ? "" : ",") + rest + ",WARN";
    }

    std::filesystem::path m_Folder;
    int m_EmptyFd = -1;
    TMemoryFile m_Seed;
};

} // namespace

int TSSHProcessSpawner::Spawn(const std::vector<std::string>& argv) { return platform::SpawnProcess(argv); }

bool TSSHProcessSpawner::Running(int pid) { return platform::ProcessRunning(pid); }

void TSSHProcessSpawner::Stop(int pid) { platform::StopProcess(pid); }

bool TSSHProcessSpawner::Listens(int pid, int port) { return platform::ProcessListensOn(pid, port); }

std::vector<std::string> TSSHBridge::SshArguments(const std::string& sProgram, const std::string& sSSHHost,
                                                  int nSSHPort, int nLocalPort, const std::string& sDestHost,
                                                  int nDestPort, const std::string& sUser, const std::string& sKeyFile,
                                                  bool bPasswordGiven, bool bIPv6Loopback) const
{
    std::vector<std::string> argv{sProgram};
    if (nSSHPort != 22) argv.insert(argv.end(), {"-p", std::to_string(nSSHPort)});
    // Each loopback on its own -L: for "localhost" ssh counts the forwarding as made when one family binds, and a
    // program holding the port on the other would take this run's connections; with ExitOnForwardFailure it is
    // both or none.
    const std::string dest = ForwardHost(sDestHost);
    argv.insert(argv.end(), {"-L", fmt::format("127.0.0.1:{}:{}:{}", nLocalPort, dest, nDestPort)});
    if (bIPv6Loopback) argv.insert(argv.end(), {"-L", fmt::format("[::1]:{}:{}:{}", nLocalPort, dest, nDestPort)});
    // In the foreground (no -f, which forks and leaves no process to stop), ending when the forwarding fails.
    argv.insert(argv.end(), {"-N", "-o", "ExitOnForwardFailure=yes"});
    // An unknown host key fails as on the built-in road instead of a question on the terminal whose "yes" would
    // trust the key and record it; without a password to type, ssh asks nothing at all.
    argv.insert(argv.end(), {"-o", "StrictHostKeyChecking=yes"});
    if (!bPasswordGiven) argv.insert(argv.end(), {"-o", "BatchMode=yes"});
    // Reaching the server and its key exchange are bounded as on the built-in road.
    argv.insert(argv.end(), {"-o", fmt::format("ConnectTimeout={}", SshWaitSeconds(30))});
    if (!KnownHostsFile.empty()) argv.insert(argv.end(), {"-o", "UserKnownHostsFile=" + KnownHostsFile});
    // With a key file the secret handed over is the key's pass phrase: were the key refused, ssh would go on to
    // ask for a password, and the askpass program would send the pass phrase to the server as one.
    // Only the named key is offered: neither an agent's keys nor the user's default ones may log in in its stead.
    if (!sKeyFile.empty())
        argv.insert(argv.end(), {"-i", sKeyFile, "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o",
                                 "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no"});
    // ssh reads a host in brackets as a name to look up. After "--" the destination is never read as an option.
    const std::string host = UnbracketedHost(sSSHHost);
    argv.insert(argv.end(), {"--", sUser.empty() ? host : sUser + "@" + host});
    return argv;
}

std::vector<std::string> TSSHBridge::PlinkArguments(const std::string& sProgram, const std::string& sSSHHost,
                                                    int nSSHPort, int nLocalPort, const std::string& sDestHost,
                                                    int nDestPort, const std::string& sUser,
                                                    const std::string& sKeyFile, const std::string& sPasswordFile,
                                                    const std::vector<std::string>& hostKeys) const
{
    std::vector<std::string> argv{sProgram,
                                  "-batch",
                                  "-N",
                                  "-P",
                                  std::to_string(nSSHPort),
                                  "-L",
                                  fmt::format("{}:{}:{}", nLocalPort, ForwardHost(sDestHost), nDestPort),
                                  sUser + "@" + UnbracketedHost(sSSHHost)};
    if (!sKeyFile.empty()) argv.insert(argv.end(), {"-i", sKeyFile});
    // A file only the user can read, never -pw: the command line is visible to every user of the machine.
    if (!sPasswordFile.empty()) argv.insert(argv.end(), {"-pwfile", sPasswordFile});
    for (const std::string& key : hostKeys) argv.insert(argv.end(), {"-hostkey", key});
    return argv;
}

TSSHBridge::TChildStart TSSHBridge::WaitForChild(int pid, int nPort, bool bOthersPortIsClash)
{
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(std::min<int64_t>(StartTimeoutMs, SshWaitSeconds(60) * 1000LL));
    // Two runs at once can choose the same free port; the one whose child could not listen on it must not take the
    // other's tunnel (to another server) for its own, so the port counts only once the child itself listens there.
    while (!PortCheck(nPort) || !m_Spawner->Listens(pid, nPort)) {
        if (!m_Spawner->Running(pid)) return csEnded;
        // plink goes on running when its forwarding fails: a port someone else listens on is a port it cannot get.
        if (bOthersPortIsClash && PortCheck(nPort) && !m_Spawner->Listens(pid, nPort) && m_Spawner->Running(pid)) {
            m_Spawner->Stop(pid);
            return csClash;
        }
        if (std::chrono::steady_clock::now() > limit) {
            m_Spawner->Stop(pid);
            return csTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return csListening;
}

int TSSHBridge::OpenBySSHCommand(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                                 const std::string& sUser, const std::string& sKeyFile, TIPVersion sshIPVersion,
                                 const std::string& sPassword)
{
    (void)sshIPVersion;
    RefuseOptionLikeNames(kSshFailed, sSSHHost, sUser);
    TSshScratch scratch;
    const std::string askPass = sPassword.empty() ? std::string() : scratch.AskPass(sPassword);
    // A port free when it was chosen can be taken before ssh binds it (ssh binds only after authenticating); ssh
    // then ends, and another port is tried while someone else holds the first.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const int port = ChooseChildPort();
        std::vector<std::string> argv = SshArguments("ssh", sSSHHost, nSSHPort, port, sDestHost, nDestPort, sUser,
                                                     sKeyFile, !askPass.empty(), HasIPv6Loopback());
        std::string commandLine;
        for (const std::string& a : argv) commandLine += (commandLine.empty() ? "" : " ") + a;
        scratch.ClearLog();
        argv.insert(argv.begin() + 1, {"-E", scratch.LogFile()});
        if (!askPass.empty()) argv.insert(argv.begin(), {"env", "SSH_ASKPASS=" + askPass, "SSH_ASKPASS_REQUIRE=force"});
        const int pid = m_Spawner->Spawn(argv);
        const TChildStart start = pid > 0 ? WaitForChild(pid, port, false) : csEnded;
        if (start == csListening) {
            m_hSshProcessHandle = pid;
            // ssh logs a forwarding the server refuses ("channel 2: open failed: administratively prohibited: open
            // failed") and closes the connection it accepted: the database's client sees only the link end.
            m_ChildRefusal = [log = scratch.Log()] {
                std::istringstream in(log->Text());
                std::string refusal;
                for (std::string line; std::getline(in, line);)
                    if (const size_t at = line.find("open failed: "); at != std::string::npos)
                        refusal = Trim(line.substr(at + 13));
                return refusal;
            };
            return port;
        }
        const bool clash = start == csEnded && pid > 0 && ListenOn(false, port).Get() < 0;
        if (clash && attempt < kAttempts) {
            Logger().WriteDebug(fmt::format("SSH local port {} was taken before ssh could listen on it", port));
            continue;
        }
        std::string why = start == csTimedOut ? fmt::format("ssh did not set up the forwarding within {} seconds (the "
                                                            "time-out, /Timeout when shorter than 60 seconds).",
                                                            SshWaitSeconds(StartTimeoutMs / 1000))
                                              : std::string();
        if (const std::string words = scratch.LastWords(); !words.empty())
            why += (why.empty() ? "ssh: " : " ssh: ") + words;
        throw Exception(why.empty() ? fmt::format("{}\r\n\r\n{}", kSshFailed, commandLine)
                                    : fmt::format("{}\r\n\r\n{}\r\n\r\n{}", kSshFailed, why, commandLine));
    }
}

int TSSHBridge::OpenByPutty(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                            const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile)
{
    RefuseOptionLikeNames(kPlinkFailed, sSSHHost, sUser);
    const std::string program = Option().SshPlinkExe;
    // plink in batch mode cannot ask about an unknown host key: it gets every key the files vouch for, and is not
    // started for a host without one. known_hosts writes an IPv6 address in brackets of its own, with the port.
    const THostKeyLookup lookup = SshHostKeyLookup(UnbracketedHost(sSSHHost), nSSHPort, sUser, KnownHostsFile);
    const TKnownHosts knownHosts(lookup.Files, lookup.Alias);
    bool anyRevoked = false;
    std::vector<std::string> keys;
    for (TKnownHostKey& k : knownHosts.Vouched(UnbracketedHost(sSSHHost), nSSHPort, &anyRevoked))
        keys.push_back(std::move(k.Fingerprint));
    const std::string files = knownHosts.FileList();
    const std::vector<std::string> authorities = knownHosts.Authorities(UnbracketedHost(sSSHHost), nSSHPort);
    if (keys.empty() && authorities.empty() && anyRevoked)
        throw Exception(fmt::format("{}\r\n\r\nThe host key of the SSH server {}:{} is marked @revoked in {}.",
                                    kPlinkFailed, sSSHHost, nSSHPort, files));
    if (keys.empty() && authorities.empty())
        throw Exception(fmt::format("{}\r\n\r\nThe host key of the SSH server {}:{} is not in {}.", kPlinkFailed,
                                    sSSHHost, nSSHPort, files));
    // plink reads PuTTY's own key files only, and goes on without a key it cannot read: to a password question
    // that -pwfile would answer with the key's pass phrase.
    if (!sKeyFile.empty() && !IsPuttyKeyFile(sKeyFile))
        throw Exception(fmt::format("{}\r\n\r\nThe key file \"{}\" (__SSHKeyFile) is not a PuTTY key, the only kind "
                                    "plink reads. Convert it with puttygen {} -O private -o <new file>.ppk, or use "
                                    "it with the built-in client or ssh (__SSHMode empty or ssh_command).",
                                    kPlinkFailed, sKeyFile, sKeyFile));
    // plink's -pwfile answers a password question, never a key's pass phrase, which plink in batch mode cannot be
    // given at all: say so instead of a failed logon.
    if (!sKeyFile.empty() && !sPassword.empty() && PuttyKeyIsEncrypted(sKeyFile))
        throw Exception(fmt::format("{}\r\n\r\nThe PuTTY key \"{}\" has a pass phrase, which plink cannot be given "
                                    "without asking on a terminal. Convert it with puttygen {} -O private-openssh "
                                    "-o <new file> and name that file: the built-in client takes its pass phrase "
                                    "from __SSHPassword.",
                                    kPlinkFailed, sKeyFile, sKeyFile));
    // plink reads -pwfile by its name: a memory file, left nowhere whichever way the run ends. With a key file the
    // secret is the key's pass phrase, which is never a password.
    std::optional<TMemoryFile> password;
    if (!sPassword.empty() && sKeyFile.empty()) password.emplace("kdn2-plink-password", sPassword, 0600, kPlinkFailed);
    const std::string passwordFile = password ? password->Path() : std::string();
    const std::string path = platform::FindOnPath(program).empty() ? program : platform::FindOnPath(program);
    // plink takes the first host-key type of its list the server has, and knows no key but those given: it is made
    // to ask for the types recorded for the host first, as ssh does, or a server that also has a key of a type plink
    // prefers would show that one and be refused.
    const std::vector<TKnownHostKey> recorded = knownHosts.Recorded(UnbracketedHost(sSSHHost), nSSHPort);
    const auto settings = std::make_shared<TPlinkSettings>(recorded, authorities);
    // As for ssh: the system's choice of port, and another one when someone else took it before plink listened.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const int port = ChooseChildPort();
        std::vector<std::string> argv =
            PlinkArguments(path, sSSHHost, nSSHPort, port, sDestHost, nDestPort, sUser, sKeyFile, passwordFile, keys);
        const std::vector<std::string> environment = settings->Environment();
        argv.insert(argv.begin(), environment.begin(), environment.end());
        argv.insert(argv.begin(), "env");
        const int pid = m_Spawner->Spawn(argv);
        const TChildStart start = pid > 0 ? WaitForChild(pid, port, true) : csEnded;
        if (start == csListening) {
            m_hSshProcessHandle = pid;
            m_PlinkSettings = settings;
            return port;
        }
        if (start != csClash || attempt == kAttempts) {
            if (start == csTimedOut)
                throw Exception(fmt::format("{}\r\n\r\nplink did not set up the forwarding within {} seconds (the "
                                            "time-out, /Timeout when shorter than 60 seconds).",
                                            kPlinkFailed, SshWaitSeconds(StartTimeoutMs / 1000)));
            throw Exception(kPlinkFailed);
        }
        Logger().WriteDebug(fmt::format("SSH local port {} was taken before plink could listen on it", port));
    }
}

} // namespace kdn2
