// The sshd of a test's own: its keys, its configuration, its start and its end.
#include "support/TestSshd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>

namespace kdn2::test {

namespace {

// The key exchange a login agrees on. OpenSSH prefers a post-quantum one that costs its client ten times the
// processor time of the whole login otherwise; what these sshds are for (host keys, client keys, passwords, tunnels)
// does not depend on the exchange, which every client here (ssh, plink, libssh) also offers.
constexpr const char* kKeyExchange = "curve25519-sha256,curve25519-sha256@libssh.org";

// A loopback port nothing listens on; with ipv6, one free on ::1 (and so, for a dual-stack socket, on 127.0.0.1).
int FreeLoopbackPort(bool ipv6)
{
    const int s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof(sockaddr_in);
    }
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port =
            ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    if (s >= 0) ::close(s);
    return port;
}

// The folder holding a host key of type ("host_<type>" and its ".pub"), made once in a test program's run and copied
// into each sshd's folder: making an RSA key took most of an sshd's start. Every test names the keys of its own sshd
// (its known_hosts lines, its certificate), and none tells one sshd from another by its key. Empty when ssh-keygen
// failed.
std::string HostKeyFolder(const std::string& type)
{
    static std::mutex lock;
    static TempDir store;
    static std::map<std::string, bool> made;
    const std::lock_guard<std::mutex> hold(lock);
    auto found = made.find(type);
    if (found == made.end())
        found = made.emplace(type, ShellSucceeds(fmt::format("cd {0} && ssh-keygen -q -t {1} -N '' -f host_{1}",
                                                             QuotedForSh(store.path()), type)))
                    .first;
    return found->second ? store.path() : "";
}

} // namespace

std::string QuotedForSh(const std::string& word)
{
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TTestSshd::TTestSshd(const TTestSshdSetup& setup)
{
    if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/sshd") || !std::filesystem::exists("/run/sshd")) {
        m_sUnavailable = "sshd cannot be started here (not root, or openssh-server missing)";
        return;
    }
    m_nPort = FreeLoopbackPort(setup.Ipv6);
    const std::string d = m_Dir.path();
    const std::string in = "cd " + QuotedForSh(d) + " && ";
    bool made = true;
    std::string hostKeys;
    for (const std::string& type : setup.HostKeyTypes) {
        const std::string store = HostKeyFolder(type);
        made = made && !store.empty() &&
               ShellSucceeds(in + fmt::format("cp -p {0}/host_{1} {0}/host_{1}.pub .", QuotedForSh(store), type));
        hostKeys += fmt::format("HostKey {}/host_{}\n", d, type);
    }
    if (made && !setup.ClientKeys.empty()) made = ShellSucceeds(in + setup.ClientKeys);
    if (made && setup.HostCertificate)
        made = ShellSucceeds(in + "(test -f ca || ssh-keygen -q -t ed25519 -N '' -f ca) && "
                                  "ssh-keygen -q -s ca -I kdn2-host -h -n 127.0.0.1 host_ed25519.pub");
    m_bPutty = made && !setup.PuttyKeys.empty() && ShellSucceeds(in + setup.PuttyKeys);
    if (made) {
        const std::string key = Key("host_" + setup.HostKeyTypes.front());
        std::string knownHosts = fmt::format("[127.0.0.1]:{} {}\n", m_nPort, key);
        if (setup.Ipv6) knownHosts += fmt::format("[::1]:{} {}\n", m_nPort, key);
        WriteBytes(m_Dir.file("known_hosts"), knownHosts);
    }
    const char* authentication = setup.Passwords ? "PasswordAuthentication yes\nKbdInteractiveAuthentication yes\n"
                                                   "LogLevel VERBOSE\n"
                                                 : "PasswordAuthentication no\nKbdInteractiveAuthentication no\n";
    WriteBytes(m_Dir.file("sshd_config"),
               fmt::format("Port {0}\nListenAddress 127.0.0.1\n{1}{2}{3}PidFile {4}/sshd.pid\n"
                           "AuthorizedKeysFile {4}/authorized_keys\n{5}PermitRootLogin yes\nUsePAM no\n"
                           "StrictModes no\nAllowTcpForwarding yes\nKexAlgorithms {6}\n",
                           m_nPort, setup.Ipv6 ? "ListenAddress ::1\n" : "", hostKeys,
                           setup.HostCertificate ? "HostCertificate " + d + "/host_ed25519-cert.pub\n" : "", d,
                           authentication, kKeyExchange));
    if (!made || !ShellSucceeds(fmt::format("/usr/sbin/sshd -f {0}/sshd_config -E {0}/sshd.log", QuotedForSh(d)))) {
        m_sUnavailable = "the test's sshd did not start: " + Log();
        return;
    }
    // sshd writes its process id once it listens.
    const std::string pidFile = m_Dir.file("sshd.pid");
    for (int i = 0; i < 200 && (!std::filesystem::exists(pidFile) || ReadBytes(pidFile).empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (std::filesystem::exists(pidFile)) m_nPid = std::atoi(ReadBytes(pidFile).c_str());
    if (m_nPid <= 0) m_sUnavailable = "the test's sshd wrote no process id";
}

TTestSshd::~TTestSshd()
{
    if (m_nPid > 0) ::kill(m_nPid, SIGTERM);
    for (int i = 0; i < 100 && m_nPid > 0 && ::kill(m_nPid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool TTestSshd::Putty() const { return m_bPutty && ::access("/usr/bin/plink", X_OK) == 0; }

std::string TTestSshd::Key(const std::string& name) const
{
    const std::string line = ReadBytes(m_Dir.file(name + ".pub"));
    return line.substr(0, line.find(' ', line.find(' ') + 1));
}

std::string TTestSshd::User()
{
    const std::string id = ShellOutput("id -un");
    return id.substr(0, id.find('\n'));
}

} // namespace kdn2::test
