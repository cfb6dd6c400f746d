// The built-in SSH client: one libssh session that checks the server's host key, authenticates, listens on the
// loopback and forwards each accepted connection through a channel of its own, on a thread of its own.
#include "ssh/uSSHForwarder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <libssh/libssh.h>

#include "base/uLog.h"
#include "base/uSysUtils.h"
#include "ssh/uSSHKnownHosts.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/uHostLookup.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

namespace {

std::string SshError(ssh_session session) { return session ? ssh_get_error(session) : "out of memory"; }

// The host-key algorithms offered, those of the keys known_hosts records for the host first, as ssh orders them: a
// server with keys of several types then shows one the file vouches for. Empty (libssh's own order) when it records
// none.
std::string HostKeyAlgorithms(const std::vector<TKnownHostKey>& known)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {"ssh-ed25519", "ssh-ed25519"},
        {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
        {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
        {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
        {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256"},
    };
    std::string first, rest;
    for (const auto& kind : kTypes) {
        const bool recorded =
            std::any_of(known.begin(), known.end(), [&](const TKnownHostKey& k) { return k.Type == kind.first; });
        std::string& list = recorded ? first : rest;
        list += (list.empty() ? "" : ",") + std::string(kind.second);
    }
    return first.empty() ? std::string() : first + "," + rest;
}

// How long Stop lets the forwarding thread end by itself.
constexpr auto kStopWait = std::chrono::milliseconds(500);

} // namespace

TSSHForwarder::~TSSHForwarder()
{
    Stop();
    // The closing messages go out if the socket takes them at once; a blocking session would wait up to its
    // time-out for a server that no longer reads.
    if (m_Session) ssh_set_blocking(m_Session, 0);
    for (auto& c : m_Links) ssh_channel_free(c.Channel);
    if (m_Session) {
        ssh_disconnect(m_Session);
        ssh_free(m_Session);
    }
    if (m_Key) ssh_key_free(m_Key);
}

void TSSHForwarder::ImportKey(const std::string& text, const std::string& passPhrase)
{
    if (ssh_pki_import_privkey_base64(text.c_str(), passPhrase.empty() ? nullptr : passPhrase.c_str(), nullptr, nullptr,
                                      &m_Key) != SSH_OK)
        throw Exception("The key file cannot be read: a wrong pass phrase, or not an OpenSSH or PEM private key.");
}

void TSSHForwarder::Connect(const std::string& host, int port, const std::string& user, const std::string& password,
                            TIPVersion ipVersion, const std::string& knownHostsFile)
{
    m_Session = ssh_new();
    if (!m_Session) throw Exception("libssh could not make a session.");
    const int no = 0;
    const long timeout = SshWaitSeconds(30);
    ssh_options_set(m_Session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Database protocols answer small requests: Nagle's delay against the server's delayed ACK costs 40 ms each.
    const int yes = 1;
    ssh_options_set(m_Session, SSH_OPTIONS_NODELAY, &yes);
    // libssh would look the name up itself, beyond every limit; the host key is still checked under the name.
    const std::string name = HostNameToLookUp(UnbracketedHost(host));
    const std::string address =
        name.empty() ? host : OneAddressOr(LookUpHost(name, static_cast<int>(timeout), "SSH"), name);
    ssh_options_set(m_Session, SSH_OPTIONS_HOST, address.c_str());
    const unsigned int p = static_cast<unsigned int>(port);
    ssh_options_set(m_Session, SSH_OPTIONS_PORT, &p);
    if (!user.empty()) ssh_options_set(m_Session, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(m_Session, SSH_OPTIONS_TIMEOUT, &timeout);
    // The host key is checked against the files as ssh reads them (libssh takes a line whose negated pattern
    // withholds the key from the host for one that grants it): libssh itself reads no known_hosts file.
    const THostKeyLookup lookup = SshHostKeyLookup(UnbracketedHost(host), port, user, knownHostsFile);
    const TKnownHosts known(lookup.Files, lookup.Alias);
    ssh_options_set(m_Session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(m_Session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (const std::string algorithms = HostKeyAlgorithms(known.Recorded(UnbracketedHost(host), port));
        !algorithms.empty())
        ssh_options_set(m_Session, SSH_OPTIONS_HOSTKEYS, algorithms.c_str());
    (void)ipVersion; // the name resolves to what the host has; a literal address shows its family itself
    // A wait libssh gave up at its time-out says so, whatever libssh found wrong with the link it left.
    auto start = std::chrono::steady_clock::now();
    auto timedOut = [&] {
        if (std::chrono::steady_clock::now() - start < std::chrono::seconds(timeout)) return;
        throw Exception(fmt::format("The SSH server {} did not answer within {} seconds (the time-out, /Timeout when "
                                    "shorter than 30 seconds): {}",
                                    HostPortText(host, port), timeout, SshError(m_Session)));
    };
    if (ssh_connect(m_Session) != SSH_OK) {
        timedOut();
        throw Exception(SshError(m_Session));
    }
    int keepAlive = 1;
    ::setsockopt(ssh_get_fd(m_Session), SOL_SOCKET, SO_KEEPALIVE, &keepAlive, sizeof keepAlive);
    CheckHostKey(host, port, known);
    start = std::chrono::steady_clock::now();
    // With neither a key nor a password nothing secret is sent: an empty password is no one's login.
    const bool secret = m_Key || !password.empty();
    const int rc = m_Key     ? ssh_userauth_publickey(m_Session, nullptr, m_Key)
                   : !secret ? ssh_userauth_none(m_Session, nullptr)
                             : LogInWithPassword(host, port, user, password);
    if (rc == SSH_AUTH_SUCCESS) return;
    // Only a denial is the server's refusal; an error is the link's.
    if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) {
        timedOut();
        throw Exception(fmt::format("The SSH connection to {} failed while user \"{}\" logged in: {}",
                                    HostPortText(host, port), user, SshError(m_Session)));
    }
    if (!secret)
        throw Exception(fmt::format("The SSH server {}:{} wants user \"{}\" to log in with a key or a password, and "
                                    "neither __SSHKeyFile nor __SSHPassword is given.",
                                    host, port, user));
    throw Exception(fmt::format("The SSH server {}:{} refused the {} of user \"{}\". {}", host, port,
                                m_Key ? "key" : "password", user, SshError(m_Session)));
}

int TSSHForwarder::LogInWithPassword(const std::string& host, int port, const std::string& user,
                                     const std::string& password)
{
    // The methods the server offers are known only once a first request is refused.
    int rc = ssh_userauth_none(m_Session, nullptr);
    if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return rc;
    const int methods = ssh_userauth_list(m_Session, nullptr);
    if (!(methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)))
        throw Exception(fmt::format("The SSH server {}:{} takes neither a password nor keyboard-interactive answers "
                                    "from user \"{}\": it wants a key (__SSHKeyFile).",
                                    host, port, user));
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
        rc = ssh_userauth_password(m_Session, nullptr, password.c_str());
        if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) return rc;
    }
    if (!(methods & SSH_AUTH_METHOD_INTERACTIVE)) return rc;
    // Keyboard-interactive: every prompt that hides what is typed is a question for the password; the password is
    // given once, so a server asking again (after a wrong one, or for a second secret) is taken as refusing it.
    bool answered = false;
    for (rc = ssh_userauth_kbdint(m_Session, nullptr, nullptr); rc == SSH_AUTH_INFO;
         rc = ssh_userauth_kbdint(m_Session, nullptr, nullptr)) {
        const int prompts = ssh_userauth_kbdint_getnprompts(m_Session);
        if (prompts > 0 && answered) return SSH_AUTH_DENIED;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char* prompt = ssh_userauth_kbdint_getprompt(m_Session, static_cast<unsigned int>(i), &echo);
            if (echo)
                throw Exception(fmt::format("The SSH server {}:{} asks user \"{}\" for \"{}\" in the clear: the "
                                            "built-in client answers only hidden prompts, with __SSHPassword.",
                                            host, port, user, prompt ? prompt : ""));
            if (ssh_userauth_kbdint_setanswer(m_Session, static_cast<unsigned int>(i), password.c_str()) < 0)
                return SSH_AUTH_ERROR;
        }
        answered = answered || prompts > 0;
    }
    return rc;
}

int TSSHForwarder::Listen(int port)
{
    TSocket v4 = ListenOn(false, port);
    if (v4.Get() < 0) throw Exception(port ? kSshPortInUse : kSshNoFreePort);
    m_nPort = BoundPort(v4);
    m_Listeners.push_back(std::move(v4));
    if (HasIPv6Loopback()) {
        TSocket v6 = ListenOn(true, m_nPort);
        if (v6.Get() >= 0) m_Listeners.push_back(std::move(v6));
    }
    for (auto& l : m_Listeners) SetNonBlocking(l.Get());
    return m_nPort;
}

void TSSHForwarder::Start(const std::string& destHost, int destPort)
{
    m_sDestHost = destHost;
    m_nDestPort = destPort;
    m_Thread = platform::StartThread("to carry the SSH tunnel", [this] { Run(); });
}

void TSSHForwarder::Stop()
{
    m_bStop.store(true);
    if (!m_Thread.joinable()) return;
    // The thread looks at the flag at least every 50 ms unless a libssh call holds it.
    const auto limit = std::chrono::steady_clock::now() + kStopWait;
    while (!m_bEnded.load() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!m_bEnded.load() && m_Session && ssh_get_fd(m_Session) >= 0) ::shutdown(ssh_get_fd(m_Session), SHUT_RDWR);
    m_Thread.join();
}

std::string TSSHForwarder::Refusal() const
{
    const std::lock_guard<std::mutex> hold(m_RefusalLock);
    return m_sRefusal;
}

std::vector<std::pair<std::string, std::string>> TSSHForwarder::Negotiated() const
{
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    return {{"ClientInfo.Version", text(ssh_get_serverbanner(m_Session))},
            {"ClientInfo.KeyExchangeAlgorithm", text(ssh_get_kex_algo(m_Session))},
            {"ClientInfo.CipherClient", text(ssh_get_cipher_out(m_Session))},
            {"ClientInfo.CipherServer", text(ssh_get_cipher_in(m_Session))},
            {"ClientInfo.HMACClient", text(ssh_get_hmac_out(m_Session))},
            {"ClientInfo.HMACServer", text(ssh_get_hmac_in(m_Session))}};
}

void TSSHForwarder::CheckHostKey(const std::string& host, int port, const TKnownHosts& knownHosts)
{
    ssh_key serverKey = nullptr;
    std::string fingerprint;
    if (ssh_get_server_publickey(m_Session, &serverKey) == SSH_OK) {
        fingerprint = KeyFingerprint(serverKey);
        ssh_key_free(serverKey);
    }
    if (fingerprint.empty()) fingerprint = "(unknown)";
    const std::string files = knownHosts.FileList();
    // libssh reads "@revoked" lines as names of no host: the verdict is the program's own, as ssh gives it.
    switch (knownHosts.Judge(UnbracketedHost(host), port, fingerprint)) {
    case THostKeyVerdict::Known: return;
    case THostKeyVerdict::Revoked:
        throw Exception(fmt::format("The host key of the SSH server {}:{} ({}) is marked @revoked in {}: the "
                                    "connection is refused before authentication.",
                                    host, port, fingerprint, files));
    case THostKeyVerdict::Changed:
        throw Exception(fmt::format("The host key of the SSH server {}:{} ({}) differs from the key recorded for it "
                                    "in {}: the connection is refused before authentication.",
                                    host, port, fingerprint, files));
    case THostKeyVerdict::Unknown: break;
    }
    // libssh takes no host certificate, so a certificate authority's line cannot vouch for the host here.
    const std::string authority =
        !knownHosts.Authorities(UnbracketedHost(host), port).empty()
            ? " A @cert-authority line names the host, but the built-in client cannot check a host certificate: "
              "record the host's own key, or use ssh (__SSHMode=ssh_command)."
            : "";
    throw Exception(fmt::format("The host key of the SSH server {}:{} ({}) is not in {}: the connection is refused "
                                "before authentication. Add the key there (ssh-keyscan -p {} {}).{}",
                                host, port, fingerprint, files, port, host, authority));
}

void TSSHForwarder::Accept(int listener)
{
    for (;;) {
        TSocket s(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (s.Get() < 0) return;
        ssh_channel channel = ssh_channel_new(m_Session);
        if (!channel ||
            ssh_channel_open_forward(channel, m_sDestHost.c_str(), m_nDestPort, "127.0.0.1", m_nPort) != SSH_OK) {
            const std::string reason = SshError(m_Session);
            {
                const std::lock_guard<std::mutex> hold(m_RefusalLock);
                m_sRefusal = reason;
            }
            Logger().WriteWarn(fmt::format("SSH forwarding to {}:{} refused: {}", m_sDestHost, m_nDestPort, reason));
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

bool TSSHForwarder::Pump(TLink& l, bool sockReadable)
{
    bool moved = false;
    char buf[65536];
    if (sockReadable && !l.SockEof) {
        for (;;) {
            // No more than the server's window takes: a write beyond it would hold this thread, every other
            // channel's traffic with it, until the session's time-out ended the link under the program's own limit.
            const uint32_t window = ssh_channel_window_size(l.Channel);
            if (window == 0) break;
            const ssize_t n = ::recv(l.Sock.Get(), buf, std::min<size_t>(sizeof buf, window), 0);
            if (n > 0) {
                if (ssh_channel_write(l.Channel, buf, static_cast<uint32_t>(n)) != n) {
                    l.Broken = true;
                    return true;
                }
                moved = true;
                if (n < static_cast<ssize_t>(std::min<size_t>(sizeof buf, window))) break;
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

bool TSSHForwarder::Flush(TLink& l)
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

void TSSHForwarder::Run()
{
    struct TEnded {
        std::atomic<bool>& Flag;
        ~TEnded() { Flag.store(true); }
    } ended{m_bEnded};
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
            // A closed window leaves the socket's bytes where they are: the server's window adjust wakes the poll.
            if (!l.SockEof && ssh_channel_window_size(l.Channel) > 0) events |= POLLIN;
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

} // namespace kdn2
