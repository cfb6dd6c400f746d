// The SSH tunnel: the built-in client over libssh with its forwarding thread, the ssh and plink children, the
// free-port search and port check, the host-key lookup in known_hosts files, and the key store of the INI mode.
#include "connection/uSSHBridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <fmt/format.h>
#include <fstream>
#include <libssh/libssh.h>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/uLog.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

constexpr const char* kInternalFailed = "SSHトンネルの作成に失敗しました。";
constexpr const char* kPortInUse = "SSHトンネル用のローカルポートが使用中でした。";
constexpr const char* kNoFreePort = "SSHトンネル用のローカル空きポートを見つけられませんでした。";
constexpr const char* kSshFailed = "ssh.exe の起動に失敗しました。";
constexpr const char* kPlinkFailed = "PLINK.exe "
                                     "の起動に失敗しました。エラーの理由が分からない場合、オプションダイアログのSSHタブ"
                                     "からPlink.exeのウィンドウを表示にして"
                                     "試してみてください。";

// Seconds a wait on the SSH server may take: the client's own limit, or /Timeout when that is shorter, so that an
// SSH port that never answers holds a run no longer than a database that never answers.
int SshWaitSeconds(int nClientLimit)
{
    const int statement = Option().SqlTimeout;
    return statement > 0 ? std::min(statement, nClientLimit) : nClientLimit;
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

// A folder of its own for one ssh child, removed with what it holds: the log ssh writes its messages to (-E), so
// that a failure can say why, and a password or pass phrase handed over by an askpass program
// (SSH_ASKPASS_REQUIRE=force) instead of the terminal, where a run would wait for ever, in a file only the user can
// read.
class TSshScratch {
public:
    TSshScratch()
    {
        char dir[] = "/tmp/kdn2-ssh-XXXXXX";
        if (!::mkdtemp(dir)) throw Exception(fmt::format("{} {}", kSshFailed, std::strerror(errno)));
        m_sDir = dir;
    }
    ~TSshScratch()
    {
        for (const char* name : {"secret", "askpass", "ssh.log"}) ::unlink((m_sDir + "/" + name).c_str());
        ::rmdir(m_sDir.c_str());
    }
    TSshScratch(const TSshScratch&) = delete;
    TSshScratch& operator=(const TSshScratch&) = delete;

    // The askpass program that gives ssh the secret.
    std::string AskPass(const std::string& secret)
    {
        Write("secret", secret, 0600);
        // The folder's name is made of letters and digits only: it needs no quoting in the script.
        Write("askpass", "#!/bin/sh\nexec cat " + m_sDir + "/secret\n", 0700);
        return m_sDir + "/askpass";
    }
    std::string LogFile() const { return m_sDir + "/ssh.log"; }
    // The last lines ssh logged, for a message; empty when it logged nothing.
    std::string LastWords() const
    {
        std::ifstream in(LogFile());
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
    void Write(const char* name, const std::string& text, mode_t mode)
    {
        const std::string path = m_sDir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        if (!written) throw Exception(fmt::format("{} {}", kSshFailed, std::strerror(errno)));
    }
    std::string m_sDir;
};

// Local ports of the open tunnels of this process.
std::mutex g_PortLock;
std::set<int> g_Ports;

bool PortListed(int port)
{
    std::lock_guard lock(g_PortLock);
    return g_Ports.count(port) != 0;
}

void ListPort(int port, bool add)
{
    std::lock_guard lock(g_PortLock);
    if (add)
        g_Ports.insert(port);
    else
        g_Ports.erase(port);
}

// Owns one socket or file descriptor.
class TSocket {
public:
    explicit TSocket(int fd = -1) : m_fd(fd) {}
    ~TSocket() { Reset(); }
    TSocket(TSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    TSocket& operator=(TSocket&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int Get() const { return m_fd; }
    void Reset()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// A listening socket on the loopback of one family at port (0: the system's choice); an invalid one when it cannot
// be bound.
TSocket ListenOn(bool v6, int port)
{
    TSocket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0) return s;
    int rc;
    if (v6) {
        int only = 1;
        ::setsockopt(s.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        rc = ::bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0 || ::listen(s.Get(), 16) != 0) s.Reset();
    return s;
}

int BoundPort(const TSocket& s)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Whether this host has an IPv6 loopback to bind to (containers often have none).
bool HasIPv6Loopback()
{
    static const bool has = ListenOn(true, 0).Get() >= 0;
    return has;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::string UserHome()
{
    // The password database, as ssh reads it: HOME may name another user's folder under sudo.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

std::string HostPortText(const std::string& host, int port)
{
    return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

std::string SshError(ssh_session session) { return session ? ssh_get_error(session) : "out of memory"; }

// The error of the built-in client: the stage it reached, two carriage returns and what went wrong.
class EStage : public Exception {
public:
    using Exception::Exception;
};

std::string Base64Decode(const std::string& text)
{
    std::string out;
    try {
        CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
    } catch (const CryptoPP::Exception&) {
        out.clear();
    }
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return out;
}

// Whether a known_hosts host field (comma list, or one hashed "|1|salt|hash" entry) names hostPort.
bool HostFieldMatches(const std::string& field, const std::string& hostPort)
{
    if (field.rfind("|1|", 0) == 0) {
        const size_t bar = field.find('|', 3);
        if (bar == std::string::npos) return false;
        const std::string salt = Base64Decode(field.substr(3, bar - 3));
        const std::string hash = Base64Decode(field.substr(bar + 1));
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(reinterpret_cast<const CryptoPP::byte*>(salt.data()), salt.size());
        std::string mac;
        CryptoPP::StringSource(hostPort, true, new CryptoPP::HashFilter(hmac, new CryptoPP::StringSink(mac)));
        return !hash.empty() && mac == hash;
    }
    std::istringstream names(field);
    for (std::string name; std::getline(names, name, ',');)
        if (name == hostPort) return true;
    return false;
}

// "SHA256:..." of a public key; empty when it cannot be hashed.
std::string KeyFingerprint(const ssh_key key)
{
    unsigned char* hash = nullptr;
    size_t len = 0;
    std::string text;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
        char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
        if (fp) text = fp;
        ssh_string_free_char(fp);
        ssh_clean_pubkey_hash(&hash);
    }
    return text;
}

// "SHA256:..." of a key given as its type name and Base64 blob.
std::string Fingerprint(const std::string& type, const std::string& blob)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(blob.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK) return {};
    std::string text = KeyFingerprint(key);
    ssh_key_free(key);
    return text;
}

} // namespace

// ---- key fingerprints of known_hosts files ----

std::vector<std::string> KnownHostsFiles(const std::string& sGiven)
{
    if (!sGiven.empty()) return {sGiven};
    return {UserHome() + "/.ssh/known_hosts", "/etc/ssh/ssh_known_hosts"};
}

std::vector<std::string> KnownHostKeyFingerprints(const std::string& sFile, const std::string& sHost, int nPort)
{
    std::vector<std::string> out;
    std::ifstream in(sFile);
    const std::string hostPort = HostPortText(sHost, nPort);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string field, type, blob;
        if (!(words >> field) || field.empty() || field[0] == '#') continue;
        // "@revoked" and "@cert-authority" lines do not vouch for a host key.
        if (field[0] == '@') continue;
        if (!(words >> type >> blob) || !HostFieldMatches(field, hostPort)) continue;
        const std::string fp = Fingerprint(type, blob);
        if (!fp.empty()) out.push_back(fp);
    }
    return out;
}

std::set<std::string> RevokedHostKeyFingerprints(const std::vector<std::string>& files)
{
    std::set<std::string> out;
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string marker, hosts, type, blob;
            if (!(words >> marker) || marker != "@revoked") continue;
            // A revoked key is refused whichever host offers it, so the host field is not matched.
            if (!(words >> hosts >> type >> blob)) continue;
            if (std::string fp = Fingerprint(type, blob); !fp.empty()) out.insert(std::move(fp));
        }
    }
    return out;
}

bool DetectWine() { return false; }

// ---- the spawner of ssh and plink ----

int TSSHProcessSpawner::Spawn(const std::vector<std::string>& argv) { return platform::SpawnProcess(argv); }

bool TSSHProcessSpawner::Running(int pid) { return platform::ProcessRunning(pid); }

void TSSHProcessSpawner::Stop(int pid) { platform::StopProcess(pid); }

bool TSSHProcessSpawner::Listens(int pid, int port) { return platform::ProcessListensOn(pid, port); }

// ---- the built-in client ----

// One SSH session with its listeners, run by one thread that owns every libssh call once it has started:
// libssh sessions are not thread-safe.
class TSSHForwarder {
public:
    ~TSSHForwarder()
    {
        Stop();
        for (auto& c : m_Links) ssh_channel_free(c.Channel);
        if (m_Session) {
            ssh_disconnect(m_Session);
            ssh_free(m_Session);
        }
        if (m_Key) ssh_key_free(m_Key);
    }

    // Reads a private key (OpenSSH or PEM text) with its pass phrase.
    void ImportKey(const std::string& text, const std::string& passPhrase)
    {
        if (ssh_pki_import_privkey_base64(text.c_str(), passPhrase.empty() ? nullptr : passPhrase.c_str(), nullptr,
                                          nullptr, &m_Key) != SSH_OK)
            throw Exception("The key file cannot be read: a wrong pass phrase, or not an OpenSSH or PEM private key.");
    }

    // Connects, checks the server's key against the known_hosts files and authenticates.
    void Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                 TIPVersion ipVersion, const std::vector<std::string>& knownHosts, bool explicitKnownHosts)
    {
        m_Session = ssh_new();
        if (!m_Session) throw Exception("libssh could not make a session.");
        const int no = 0;
        const long timeout = SshWaitSeconds(30);
        ssh_options_set(m_Session, SSH_OPTIONS_PROCESS_CONFIG, &no);
        // Database protocols answer small requests: Nagle's delay against the server's delayed ACK costs 40 ms each.
        const int yes = 1;
        ssh_options_set(m_Session, SSH_OPTIONS_NODELAY, &yes);
        ssh_options_set(m_Session, SSH_OPTIONS_HOST, host.c_str());
        const unsigned int p = static_cast<unsigned int>(port);
        ssh_options_set(m_Session, SSH_OPTIONS_PORT, &p);
        if (!user.empty()) ssh_options_set(m_Session, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(m_Session, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(m_Session, SSH_OPTIONS_KNOWNHOSTS, knownHosts[0].c_str());
        ssh_options_set(m_Session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS,
                        explicitKnownHosts || knownHosts.size() < 2 ? "/dev/null" : knownHosts[1].c_str());
        (void)ipVersion; // the name resolves to what the host has; a literal address shows its family itself
        const auto start = std::chrono::steady_clock::now();
        if (ssh_connect(m_Session) != SSH_OK) {
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(timeout))
                throw Exception(fmt::format("The SSH server {} did not answer within {} seconds (the time-out, "
                                            "/Timeout when shorter than 30 seconds): {}",
                                            HostPortText(host, port), timeout, SshError(m_Session)));
            throw Exception(SshError(m_Session));
        }
        int keepAlive = 1;
        ::setsockopt(ssh_get_fd(m_Session), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
        CheckHostKey(host, port, knownHosts);
        const int rc = m_Key ? ssh_userauth_publickey(m_Session, nullptr, m_Key)
                             : ssh_userauth_password(m_Session, nullptr, password.c_str());
        if (rc != SSH_AUTH_SUCCESS)
            throw Exception(fmt::format("The SSH server {}:{} refused the {} of user \"{}\". {}", host, port,
                                        m_Key ? "key" : "password", user, SshError(m_Session)));
    }

    // Listens on the loopback at port (0: any free one), on ::1 too where the host has it; returns the port.
    int Listen(int port)
    {
        TSocket v4 = ListenOn(false, port);
        if (v4.Get() < 0) throw Exception(port ? kPortInUse : kNoFreePort);
        m_nPort = BoundPort(v4);
        m_Listeners.push_back(std::move(v4));
        if (HasIPv6Loopback()) {
            TSocket v6 = ListenOn(true, m_nPort);
            if (v6.Get() >= 0) m_Listeners.push_back(std::move(v6));
        }
        for (auto& l : m_Listeners) SetNonBlocking(l.Get());
        return m_nPort;
    }

    void Start(const std::string& destHost, int destPort)
    {
        m_sDestHost = destHost;
        m_nDestPort = destPort;
        m_Thread = std::thread([this] { Run(); });
    }

    void Stop()
    {
        m_bStop.store(true);
        if (m_Thread.joinable()) m_Thread.join();
    }

    // What the session negotiated, for the debug log (before Start only).
    std::vector<std::pair<std::string, std::string>> Negotiated() const
    {
        auto text = [](const char* s) { return std::string(s ? s : ""); };
        return {{"ClientInfo.Version", text(ssh_get_serverbanner(m_Session))},
                {"ClientInfo.KeyExchangeAlgorithm", text(ssh_get_kex_algo(m_Session))},
                {"ClientInfo.CipherClient", text(ssh_get_cipher_out(m_Session))},
                {"ClientInfo.CipherServer", text(ssh_get_cipher_in(m_Session))},
                {"ClientInfo.HMACClient", text(ssh_get_hmac_out(m_Session))},
                {"ClientInfo.HMACServer", text(ssh_get_hmac_in(m_Session))}};
    }

private:
    // One forwarded connection: the accepted socket and its direct-tcpip channel.
    struct TLink {
        TSocket Sock;
        ssh_channel Channel = nullptr;
        // Bytes from the channel that the socket has not taken yet.
        std::string Pending;
        bool SockEof = false;
        bool ChannelEof = false;
        bool Broken = false;
    };

    void CheckHostKey(const std::string& host, int port, const std::vector<std::string>& knownHosts)
    {
        ssh_key serverKey = nullptr;
        std::string fingerprint;
        if (ssh_get_server_publickey(m_Session, &serverKey) == SSH_OK) {
            fingerprint = KeyFingerprint(serverKey);
            ssh_key_free(serverKey);
        }
        if (fingerprint.empty()) fingerprint = "(unknown)";
        std::string files;
        for (const auto& f : knownHosts) files += (files.empty() ? "" : ", ") + f;
        // libssh reads "@revoked" lines as names of no host: a key listed both revoked and plain would pass.
        if (RevokedHostKeyFingerprints(knownHosts).count(fingerprint))
            throw Exception(fmt::format("The host key of the SSH server {}:{} ({}) is marked @revoked in {}: the "
                                        "connection is refused before authentication.",
                                        host, port, fingerprint, files));
        switch (ssh_session_is_known_server(m_Session)) {
        case SSH_KNOWN_HOSTS_OK: return;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            throw Exception(
                fmt::format("The host key of the SSH server {}:{} ({}) differs from the key recorded for it "
                            "in {}: the connection is refused before authentication.",
                            host, port, fingerprint, files));
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND:
            throw Exception(fmt::format("The host key of the SSH server {}:{} ({}) is not in {}: the connection is "
                                        "refused before authentication. Add the key there (ssh-keyscan -p {} {}).",
                                        host, port, fingerprint, files, port, host));
        default:
            throw Exception(fmt::format("The host key of the SSH server {}:{} cannot be checked against {}: {}", host,
                                        port, files, SshError(m_Session)));
        }
    }

    void Accept(int listener)
    {
        for (;;) {
            TSocket s(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (s.Get() < 0) return;
            ssh_channel channel = ssh_channel_new(m_Session);
            if (!channel ||
                ssh_channel_open_forward(channel, m_sDestHost.c_str(), m_nDestPort, "127.0.0.1", m_nPort) != SSH_OK) {
                Logger().WriteWarn(
                    fmt::format("SSH forwarding to {}:{} refused: {}", m_sDestHost, m_nDestPort, SshError(m_Session)));
                if (channel) ssh_channel_free(channel);
                continue;
            }
            SetNonBlocking(s.Get());
            int one = 1;
            ::setsockopt(s.Get(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
            TLink link;
            link.Sock = std::move(s);
            link.Channel = channel;
            m_Links.push_back(std::move(link));
        }
    }

    // Moves what waits in both directions; true when anything moved.
    bool Pump(TLink& l, bool sockReadable)
    {
        bool moved = false;
        char buf[65536];
        if (sockReadable && !l.SockEof) {
            for (;;) {
                const ssize_t n = ::recv(l.Sock.Get(), buf, sizeof buf, 0);
                if (n > 0) {
                    if (ssh_channel_write(l.Channel, buf, static_cast<uint32_t>(n)) != n) {
                        l.Broken = true;
                        return true;
                    }
                    moved = true;
                    if (n < static_cast<ssize_t>(sizeof buf)) break;
                    continue;
                }
                if (n == 0) {
                    l.SockEof = true;
                    ssh_channel_send_eof(l.Channel);
                    moved = true;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    l.Broken = true;
                }
                break;
            }
        }
        if (!l.Pending.empty()) moved |= Flush(l);
        while (l.Pending.empty() && !l.ChannelEof && !l.Broken) {
            const int n = ssh_channel_read_nonblocking(l.Channel, buf, sizeof buf, 0);
            if (n > 0) {
                l.Pending.assign(buf, static_cast<size_t>(n));
                Flush(l);
                moved = true;
                continue;
            }
            if (n == SSH_ERROR) {
                l.Broken = true;
            } else if (ssh_channel_is_eof(l.Channel) || ssh_channel_is_closed(l.Channel)) {
                l.ChannelEof = true;
                moved = true;
            }
            break;
        }
        if (l.ChannelEof && l.Pending.empty()) ::shutdown(l.Sock.Get(), SHUT_WR);
        return moved;
    }

    bool Flush(TLink& l)
    {
        size_t done = 0;
        while (done < l.Pending.size()) {
            const ssize_t n = ::send(l.Sock.Get(), l.Pending.data() + done, l.Pending.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            l.Broken = true;
            break;
        }
        l.Pending.erase(0, done);
        return done > 0;
    }

    void Run()
    {
        using TClock = std::chrono::steady_clock;
        auto lastTraffic = TClock::now();
        bool busy = false;
        while (!m_bStop.load()) {
            std::vector<pollfd> fds;
            for (auto& l : m_Listeners) fds.push_back({l.Get(), POLLIN, 0});
            fds.push_back({ssh_get_fd(m_Session), POLLIN, 0});
            const size_t first = fds.size();
            for (auto& l : m_Links) {
                short events = 0;
                if (!l.SockEof) events |= POLLIN;
                if (!l.Pending.empty()) events |= POLLOUT;
                fds.push_back({l.Sock.Get(), events, 0});
            }
            // libssh may hold read data in its buffers without the socket showing any: look again soon while busy.
            ::poll(fds.data(), fds.size(), busy ? 0 : 50);
            busy = false;
            for (size_t i = 0; i < m_Listeners.size(); ++i)
                if (fds[i].revents & POLLIN) Accept(m_Listeners[i].Get());
            size_t i = first;
            for (auto it = m_Links.begin(); it != m_Links.end(); ++i) {
                const bool readable = i < fds.size() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
                busy |= Pump(*it, readable);
                const bool done = it->Broken || (it->SockEof && it->ChannelEof && it->Pending.empty());
                if (done) {
                    ssh_channel_close(it->Channel);
                    ssh_channel_free(it->Channel);
                    it = m_Links.erase(it);
                } else {
                    ++it;
                }
            }
            const auto now = TClock::now();
            if (busy) {
                lastTraffic = now;
            } else if (now - lastTraffic > std::chrono::seconds(20)) {
                // Keeps NAT and firewall state of an idle tunnel alive, as a server-alive interval would.
                ssh_send_ignore(m_Session, "");
                lastTraffic = now;
            }
        }
    }

    ssh_session m_Session = nullptr;
    ssh_key m_Key = nullptr;
    std::vector<TSocket> m_Listeners;
    std::list<TLink> m_Links;
    std::string m_sDestHost;
    int m_nDestPort = 0;
    int m_nPort = 0;
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
};

// ---- the bridge ----

TSSHBridge::TSSHBridge() : m_Spawner(std::make_unique<TSSHProcessSpawner>()) {}

TSSHBridge::~TSSHBridge()
{
    if (m_bActive) Close();
}

int TSSHBridge::Open(TSSHMode mode, const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost,
                     int nDestPort, const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
                     TIPVersion sshIPVersion, TIPVersion destIPVersion)
{
    std::string destHost = sDestHost;
    if (DetectWine() && sshIPVersion == ipV4 && destHost == "localhost") destHost = "127.0.0.1";
    bool bPuttyKey = false;
    std::string plink;
    if (!sKeyFile.empty()) {
        std::ifstream in(sKeyFile);
        if (!in) throw Exception(fmt::format("Cannot open file \"{}\". {}", sKeyFile, std::strerror(errno)));
        std::string first;
        std::getline(in, first);
        bPuttyKey = UpperCase(first.substr(0, 5)) == "PUTTY";
        if (bPuttyKey) plink = Option().SshPlinkExe;
    }
    int port = 0;
    std::string module;
    if (mode == smSshCommand) {
        port = OpenBySSHCommand(sSSHHost, nSSHPort, destHost, nDestPort, sUser, sKeyFile, sshIPVersion, sPassword);
        module = "ssh";
    } else if (mode == smPutty || (bPuttyKey && !platform::FindOnPath(plink).empty())) {
        port = OpenByPutty(sSSHHost, nSSHPort, destHost, nDestPort, sUser, sPassword, sKeyFile);
        module = "PLINK.exe (" + plink + ")";
    } else {
        if (bPuttyKey)
            throw Exception(fmt::format("{}(Key file import)\r\r\"{}\" is a PuTTY key, which needs plink (package "
                                        "putty-tools; plink program \"{}\" not found), or convert it with "
                                        "puttygen {} -O private-openssh -o <new file>.",
                                        kInternalFailed, sKeyFile, plink, sKeyFile));
        port = OpenByInternal(sSSHHost, nSSHPort, destHost, nDestPort, sUser, sPassword, sKeyFile, sshIPVersion,
                              destIPVersion);
        module = "Internal SSH Library (libssh)";
    }
    TLogger& log = Logger();
    log.WriteDebug("SSH Bridge properties");
    log.WriteDebug(fmt::format("  SSHHost         : {}:{}", sSSHHost, nSSHPort));
    log.WriteDebug(fmt::format("  DestinationHost : {}:{}", destHost, nDestPort));
    log.WriteDebug(fmt::format("  ListendedPort   : {}", port));
    log.WriteDebug("  Username        : " + sUser);
    if (!sKeyFile.empty()) log.WriteDebug("  Keyfile         : " + sKeyFile);
    log.WriteDebug("  SSHModule       : " + module);
    m_bActive = true;
    ListPort(port, true);
    m_nLocalPort = port;
    return port;
}

int TSSHBridge::OpenByInternal(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                               const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
                               TIPVersion sshIPVersion, TIPVersion destIPVersion)
{
    std::string stage = "initial setting";
    auto forwarder = std::make_unique<TSSHForwarder>();
    int port = 0;
    try {
        if (!sKeyFile.empty()) {
            stage = "Key file import";
            std::ifstream in(sKeyFile, std::ios::binary);
            if (!in) throw Exception(fmt::format("Cannot open file \"{}\". {}", sKeyFile, std::strerror(errno)));
            std::ostringstream text;
            text << in.rdbuf();
            // In memory only: no key store holds it, so nothing is left behind when the tunnel closes.
            forwarder->ImportKey(text.str(), sPassword);
        }
        stage = "Client connection";
        const std::vector<std::string> files = KnownHostsFiles(KnownHostsFile);
        forwarder->Connect(sSSHHost, nSSHPort, sUser, sPassword, sshIPVersion, files, !KnownHostsFile.empty());
        TLogger& log = Logger();
        log.WriteDebug("SSH Client properties");
        log.WriteDebug("  HostName                        : " + sSSHHost);
        log.WriteDebug(fmt::format("  Port                            : {}", nSSHPort));
        for (const auto& [label, value] : forwarder->Negotiated())
            log.WriteDebug(fmt::format("  {:<32}: {}", label, value));
        log.WriteDebug("  ClientInfo.User                 : " + sUser);
        log.WriteDebug(std::string("  IPVersion     : ") + (sshIPVersion == ipV4   ? "v4"
                                                            : sshIPVersion == ipV6 ? "v6"
                                                                                   : "auto"));
        port = forwarder->Listen(FindLocalPortMode == flpmApp ? FindFreeLocalPort() : 0);
        TIPVersion channelIp = destIPVersion;
        if (sDestHost.find(':') != std::string::npos)
            channelIp = ipV6;
        else if (std::regex_search(sDestHost, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
            channelIp = ipV4;
        log.WriteDebug("SSH Channel properties");
        log.WriteDebug("  DestHost      : " + sDestHost);
        log.WriteDebug(fmt::format("  DestPort      : {}", nDestPort));
        log.WriteDebug(fmt::format("  ListenedPort  : {}", port));
        log.WriteDebug(std::string("  IPVersion     : ") + (channelIp == ipV4   ? "v4"
                                                            : channelIp == ipV6 ? "v6"
                                                                                : "auto"));
        forwarder->Start(sDestHost, nDestPort);
        stage = "finalize";
    } catch (const std::exception& e) {
        throw Exception(fmt::format("{}({})\r\r{}", kInternalFailed, stage, e.what()));
    }
    m_Forwarder = std::move(forwarder);
    return port;
}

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
    argv.insert(argv.end(), {"-L", fmt::format("127.0.0.1:{}:{}:{}", nLocalPort, sDestHost, nDestPort)});
    if (bIPv6Loopback) argv.insert(argv.end(), {"-L", fmt::format("[::1]:{}:{}:{}", nLocalPort, sDestHost, nDestPort)});
    // In the foreground (no -f, which forks and leaves no process to stop), ending when the forwarding fails.
    argv.insert(argv.end(), {"-N", "-o", "ExitOnForwardFailure=yes"});
    // An unknown host key fails as on the built-in road instead of a question on the terminal whose "yes" would
    // trust the key and record it; without a password to type, ssh asks nothing at all.
    argv.insert(argv.end(), {"-o", "StrictHostKeyChecking=yes"});
    if (!bPasswordGiven) argv.insert(argv.end(), {"-o", "BatchMode=yes"});
    // Reaching the server and its key exchange are bounded as on the built-in road.
    argv.insert(argv.end(), {"-o", fmt::format("ConnectTimeout={}", SshWaitSeconds(30))});
    if (!KnownHostsFile.empty()) argv.insert(argv.end(), {"-o", "UserKnownHostsFile=" + KnownHostsFile});
    if (!sKeyFile.empty()) argv.insert(argv.end(), {"-i", sKeyFile});
    argv.push_back(sUser.empty() ? sSSHHost : sUser + "@" + sSSHHost);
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
                                  fmt::format("{}:{}:{}", nLocalPort, sDestHost, nDestPort),
                                  sUser + "@" + sSSHHost};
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

int TSSHBridge::ChooseChildPort()
{
    if (FindLocalPortMode == flpmApp) return FindFreeLocalPort();
    // The system's choice of a free port, as the built-in client's listener makes it: runs started together get
    // different ports, where a search from the bottom of the range gives each the same one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        TSocket v4 = ListenOn(false, 0);
        if (v4.Get() < 0) break;
        const int port = BoundPort(v4);
        if (PortListed(port)) continue;
        if (HasIPv6Loopback() && ListenOn(true, port).Get() < 0) continue;
        return port;
    }
    throw Exception(kNoFreePort);
}

int TSSHBridge::OpenBySSHCommand(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                                 const std::string& sUser, const std::string& sKeyFile, TIPVersion sshIPVersion,
                                 const std::string& sPassword)
{
    (void)sshIPVersion;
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
        ::unlink(scratch.LogFile().c_str());
        argv.insert(argv.begin() + 1, {"-E", scratch.LogFile()});
        if (!askPass.empty()) argv.insert(argv.begin(), {"env", "SSH_ASKPASS=" + askPass, "SSH_ASKPASS_REQUIRE=force"});
        const int pid = m_Spawner->Spawn(argv);
        const TChildStart start = pid > 0 ? WaitForChild(pid, port, false) : csEnded;
        if (start == csListening) {
            m_hSshProcessHandle = pid;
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
    const std::string program = Option().SshPlinkExe;
    // plink in batch mode cannot ask about an unknown host key: it gets the key known_hosts records, and is not
    // started for a host without one.
    std::vector<std::string> keys;
    std::string files;
    bool anyRevoked = false;
    const std::vector<std::string> knownHosts = KnownHostsFiles(KnownHostsFile);
    const std::set<std::string> revoked = RevokedHostKeyFingerprints(knownHosts);
    for (const std::string& f : knownHosts) {
        for (auto& k : KnownHostKeyFingerprints(f, sSSHHost, nSSHPort)) {
            if (!revoked.count(k))
                keys.push_back(k);
            else
                anyRevoked = true;
        }
        files += (files.empty() ? "" : ", ") + f;
    }
    if (keys.empty() && anyRevoked)
        throw Exception(fmt::format("{}\r\n\r\nThe host key of the SSH server {}:{} is marked @revoked in {}.",
                                    kPlinkFailed, sSSHHost, nSSHPort, files));
    if (keys.empty())
        throw Exception(fmt::format("{}\r\n\r\nThe host key of the SSH server {}:{} is not in {}.", kPlinkFailed,
                                    sSSHHost, nSSHPort, files));
    // plink's -pwfile answers a password question, never a key's pass phrase, which plink in batch mode cannot be
    // given at all: say so instead of a failed logon.
    if (!sKeyFile.empty() && !sPassword.empty() && PuttyKeyIsEncrypted(sKeyFile))
        throw Exception(fmt::format("{}\r\n\r\nThe PuTTY key \"{}\" has a pass phrase, which plink cannot be given "
                                    "without asking on a terminal. Convert it with puttygen {} -O private-openssh "
                                    "-o <new file> and name that file: the built-in client takes its pass phrase "
                                    "from __SSHPassword.",
                                    kPlinkFailed, sKeyFile, sKeyFile));
    std::string passwordFile;
    if (!sPassword.empty()) {
        char name[] = "/tmp/kdn2-plink-XXXXXX";
        const int fd = ::mkstemp(name); // created 0600
        if (fd < 0) throw Exception(fmt::format("{} {}", kPlinkFailed, std::strerror(errno)));
        passwordFile = name;
        const bool written = ::write(fd, sPassword.data(), sPassword.size()) == static_cast<ssize_t>(sPassword.size());
        ::close(fd);
        if (!written) {
            ::unlink(name);
            throw Exception(kPlinkFailed);
        }
    }
    const std::string path = platform::FindOnPath(program).empty() ? program : platform::FindOnPath(program);
    // As for ssh: the system's choice of port, and another one when someone else took it before plink listened.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        const int port = ChooseChildPort();
        const std::vector<std::string> argv =
            PlinkArguments(path, sSSHHost, nSSHPort, port, sDestHost, nDestPort, sUser, sKeyFile, passwordFile, keys);
        const int pid = m_Spawner->Spawn(argv);
        const TChildStart start = pid > 0 ? WaitForChild(pid, port, true) : csEnded;
        if (start == csListening) {
            if (!passwordFile.empty()) ::unlink(passwordFile.c_str());
            m_hSshProcessHandle = pid;
            return port;
        }
        if (start != csClash || attempt == kAttempts) {
            if (!passwordFile.empty()) ::unlink(passwordFile.c_str());
            if (start == csTimedOut)
                throw Exception(fmt::format("{}\r\n\r\nplink did not set up the forwarding within {} seconds (the "
                                            "time-out, /Timeout when shorter than 60 seconds).",
                                            kPlinkFailed, SshWaitSeconds(StartTimeoutMs / 1000)));
            throw Exception(kPlinkFailed);
        }
        Logger().WriteDebug(fmt::format("SSH local port {} was taken before plink could listen on it", port));
    }
}

void TSSHBridge::Close()
{
    TLogger& log = Logger();
    log.WriteDebug("SSHクローズ開始");
    ListPort(m_nLocalPort, false);
    if (m_hSshProcessHandle) {
        m_Spawner->Stop(m_hSshProcessHandle);
        m_hSshProcessHandle = 0;
    } else if (m_Forwarder) {
        m_Forwarder->Stop();
        log.WriteDebug("SSHチャンネル接続解除");
        m_Forwarder.reset();
        log.WriteDebug("SSHクライアント接続解除");
    }
    log.WriteDebug("SSHクローズ完了");
    m_bActive = false;
}

int TSSHBridge::FindFreeLocalPort()
{
    for (int port = FindLocalPortMin; port <= FindLocalPortMax; ++port) {
        if (PortListed(port)) continue;
        if (ListenOn(false, port).Get() < 0) continue;
        if (HasIPv6Loopback() && ListenOn(true, port).Get() < 0) continue;
        return port;
    }
    throw Exception(FindLocalPortMin == FindLocalPortMax ? kPortInUse : kNoFreePort);
}

bool TSSHBridge::PortCheck(int nPort)
{
    TSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.Get() < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{s.Get(), POLLOUT, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
    return error == 0;
}

} // namespace kdn2
