// The SSH tunnel: which client opens it, the choice of its local port and the port check, and its closing.
#include "ssh/uSSHBridge.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "base/uLog.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "ssh/uSSHForwarder.h"
#include "ssh/uSSHLoopback.h"
#include "platform/uProcess.h"

namespace kdn2 {

namespace {

// Start of every error message from the built-in client; after it come the failed stage in
// parentheses, two CRs and the cause.
constexpr const char* kInternalFailed = "SSHトンネルの作成に失敗しました。";

// A private key file of this user that others may read (any group or other bit) is refused by the built-in client as
// ssh refuses it, root included: a key others could read may no longer be the user's alone. ssh judges so only files
// the user owns (and the ssh child judges for itself; plink does not judge, and keeps its way).
void RefuseUnprotectedKeyFile(const std::string& file)
{
    struct stat st {};
    // Only a file that exists, is owned by the current user and has some group or other permission
    // bit is refused. For example, 0644 & 077 = 044 is refused, while 0600 & 077 = 0 passes.
    if (::stat(file.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) == 0) return;
    // The permissions are shown as four octal digits, so 0100644 is printed as 0644.
    throw Exception(fmt::format("The private key file \"{0}\" (__SSHKeyFile) has permissions {1:04o}, which let "
                                "others read it: an unprotected private key file is refused, as ssh refuses it. "
                                "Make it readable by its owner alone (chmod 600 \"{0}\").",
                                file, st.st_mode & 07777));
}

} // namespace

bool DetectWine() { return false; }

// ---- the bridge ----

TSSHBridge::TSSHBridge() : m_Spawner(std::make_unique<TSSHProcessSpawner>()) {}

TSSHBridge::~TSSHBridge()
{
    // A bridge that was never opened, or is already closed, is not closed again and writes no
    // close log lines.
    if (m_bActive) Close();
}

// Open checks the known_hosts files, detects a PuTTY key, picks a client, logs the result, and
// only then marks the bridge active and records the port. A throw at any step leaves m_bActive
// false.
int TSSHBridge::Open(TSSHMode mode, const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost,
                     int nDestPort, const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
                     TIPVersion sshIPVersion, TIPVersion destIPVersion)
{
    // A known_hosts file that is not a regular one is refused before any client opens it, in every mode.
    RefuseIrregularKnownHostsFiles(KnownHostsFiles(KnownHostsFile));
    std::string destHost = sDestHost;
    if (DetectWine() && sshIPVersion == ipV4 && destHost == "localhost") destHost = "127.0.0.1";
    bool bPuttyKey = false;
    std::string plink;
    if (!sKeyFile.empty()) {
        // Only the first line of the key file is read. A file that cannot be opened raises an
        // error carrying the errno text.
        std::ifstream in(sKeyFile);
        if (!in) throw Exception(fmt::format("Cannot open file \"{}\". {}", sKeyFile, std::strerror(errno)));
        std::string first;
        std::getline(in, first);
        // The first five characters, compared case-insensitively, decide whether this is a PuTTY
        // key. A shorter first line yields a shorter substring, which never equals "PUTTY".
        bPuttyKey = UpperCase(first.substr(0, 5)) == "PUTTY";
        // The plink program is looked up only for PuTTY keys, so plink stays empty otherwise.
        if (bPuttyKey) plink = Option().SshPlinkExe;
    }
    int port = 0;
    std::string module;
    // The order matters. An explicit ssh command mode wins. Next comes PuTTY mode, or a PuTTY key
    // whose plink is found on PATH. Everything else falls to the built-in client.
    if (mode == smSshCommand) {
        port = OpenBySSHCommand(sSSHHost, nSSHPort, destHost, nDestPort, sUser, sKeyFile, sshIPVersion, sPassword);
        module = "ssh";
    } else if (mode == smPutty || (bPuttyKey && !platform::FindOnPath(plink).empty())) {
        port = OpenByPutty(sSSHHost, nSSHPort, destHost, nDestPort, sUser, sPassword, sKeyFile);
        module = "PLINK.exe (" + plink + ")";
    } else {
        // The built-in client cannot read a PuTTY key, so the error names both ways out: install
        // plink or convert the key with puttygen.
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
    // This is paired with ListPort(m_nLocalPort, false) in Close.
    ListPort(port, true);
    m_nLocalPort = port;
    return port;
}

int TSSHBridge::OpenByInternal(const std::string& sSSHHost, int nSSHPort, const std::string& sDestHost, int nDestPort,
                               const std::string& sUser, const std::string& sPassword, const std::string& sKeyFile,
                               TIPVersion sshIPVersion, TIPVersion destIPVersion)
{
    // Names the step in progress, so the rethrown error says where the failure happened.
    std::string stage = "initial setting";
    // The forwarder stays local until every step succeeds. On a throw it is destroyed, so
    // m_Forwarder never holds a half-started tunnel.
    auto forwarder = std::make_unique<TSSHForwarder>();
    int port = 0;
    try {
        if (!sKeyFile.empty()) {
            stage = "Key file import";
            // The permission check runs before the key is read, so a refused key is never loaded.
            RefuseUnprotectedKeyFile(sKeyFile);
            std::ifstream in(sKeyFile, std::ios::binary);
            if (!in) throw Exception(fmt::format("Cannot open file \"{}\". {}", sKeyFile, std::strerror(errno)));
            std::ostringstream text;
            text << in.rdbuf();
            // In memory only: no key store holds it, so nothing is left behind when the tunnel closes.
            forwarder->ImportKey(text.str(), sPassword);
        }
        stage = "Client connection";
        forwarder->Connect(sSSHHost, nSSHPort, sUser, sPassword, sshIPVersion, KnownHostsFile);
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
        // With flpmBind the listener gets 0 and chooses the port itself; with flpmApp it gets the
        // searched port. The port actually used is returned.
        port = forwarder->Listen(FindLocalPortMode == flpmApp ? FindFreeLocalPort() : 0);
        // The destination decides the version shown: a colon means an IPv6 literal such as
        // "fe80::1", and a dotted quad means IPv4. Anything else keeps destIPVersion. This value
        // is only logged.
        TIPVersion channelIp = destIPVersion;
        if (sDestHost.find(':') != std::string::npos)
            channelIp = ipV6;
        else if (ContainsDottedQuad(sDestHost))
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
        // Every std::exception is rewrapped with the stage, for example "...(Client
        // connection)\r\r<cause>".
        throw Exception(fmt::format("{}({})\r\r{}", kInternalFailed, stage, e.what()));
    }
    m_Forwarder = std::move(forwarder);
    return port;
}

std::string TSSHBridge::ForwardingRefusal() const
{
    // The built-in forwarder answers first. Without one, the child's log reader answers, and with
    // neither the result is empty.
    if (m_Forwarder) return m_Forwarder->Refusal();
    return m_ChildRefusal ? m_ChildRefusal() : std::string();
}

int TSSHBridge::ChooseChildPort()
{
    // With flpmApp the same range search as FindFreeLocalPort is used.
    if (FindLocalPortMode == flpmApp) return FindFreeLocalPort();
    // The system's choice of a free port, as the built-in client's listener makes it: runs started together get
    // different ports, where a search from the bottom of the range gives each the same one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Binding IPv4 to port 0 lets the system pick the port, which BoundPort reads back. If the
        // listen fails, the attempts end and the function throws.
        TSocket v4 = ListenOn(false, 0);
        if (v4.Get() < 0) break;
        const int port = BoundPort(v4);
        // A port already recorded is retried. When an IPv6 loopback exists, it must also accept
        // the same port. After 100 failed attempts the function throws.
        if (PortListed(port)) continue;
        if (HasIPv6Loopback() && ListenOn(true, port).Get() < 0) continue;
        return port;
    }
    throw Exception(kSshNoFreePort);
}

void TSSHBridge::Close()
{
    TLogger& log = Logger();
    log.WriteDebug("SSHクローズ開始");
    // The port is unlisted first, whichever client ran.
    ListPort(m_nLocalPort, false);
    // A child process (ssh or plink) is stopped, and its refusal reader and plink settings are
    // dropped with it. Otherwise the built-in forwarder is stopped before it is destroyed.
    if (m_hSshProcessHandle) {
        m_Spawner->Stop(m_hSshProcessHandle);
        m_hSshProcessHandle = 0;
        m_ChildRefusal = nullptr;
        m_PlinkSettings.reset();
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
    // Ports are scanned upward from FindLocalPortMin. A port is skipped when it is already listed,
    // when IPv4 listening fails, or when an IPv6 loopback exists and listening there fails.
    for (int port = FindLocalPortMin; port <= FindLocalPortMax; ++port) {
        if (PortListed(port)) continue;
        if (ListenOn(false, port).Get() < 0) continue;
        if (HasIPv6Loopback() && ListenOn(true, port).Get() < 0) continue;
        return port;
    }
    // A one-port range such as 5432..5432 reports that port as in use. A wider range, or one with
    // Min above Max (where the loop never runs), reports that no free port was found.
    throw Exception(FindLocalPortMin == FindLocalPortMax ? kSshPortInUse : kSshNoFreePort);
}

bool TSSHBridge::PortCheck(int nPort)
{
    // Only the IPv4 loopback is probed, with a non-blocking socket. A failed socket call counts as
    // nothing listening.
    TSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.Get() < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(nPort));
    if (::connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    // Any error other than EINPROGRESS means the connection was refused.
    if (errno != EINPROGRESS) return false;
    pollfd p{s.Get(), POLLOUT, 0};
    // The function waits at most 1000 ms for the socket to become writable. After that, SO_ERROR
    // tells whether the connect succeeded.
    if (::poll(&p, 1, 1000) != 1) return false;
    int error = 0;
    socklen_t len = sizeof error;
    ::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
    return error == 0;
}

} // namespace kdn2
