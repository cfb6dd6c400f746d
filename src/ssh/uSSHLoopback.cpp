// Loopback sockets of the SSH tunnel, the local ports this process's tunnels hold, and how long a wait on the SSH
// server may take.
#include "ssh/uSSHLoopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "base/uOption.h"

namespace kdn2 {

namespace {

// Local ports of the open tunnels of this process.
std::mutex g_PortLock;
// Guarded by g_PortLock: PortListed and ListPort each take the lock before touching the set.
std::set<int> g_Ports;

} // namespace

int SshWaitSeconds(int nClientLimit)
{
    // A SqlTimeout of 0 or below sets no limit, so the client's stands; with SqlTimeout 10 and a
    // client limit of 30 the wait is 10.
    const int statement = Option().SqlTimeout;
    return statement > 0 ? std::min(statement, nClientLimit) : nClientLimit;
}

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

TSocket ListenOn(bool v6, int port)
{
    TSocket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0) return s;
    int rc;
    if (v6) {
        // V6ONLY keeps this socket off IPv4 traffic, so an IPv4 socket can bind the same port
        // number beside it.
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
    // A failed bind or listen closes the socket, so the caller sees Get() below 0.
    if (rc != 0 || ::listen(s.Get(), 16) != 0) s.Reset();
    return s;
}

int BoundPort(const TSocket& s)
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    // sockaddr_storage holds either family; the family read back picks the layout the port is
    // taken from.
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool HasIPv6Loopback()
{
    // Probed once per process; the test socket closes as soon as the temporary is destroyed.
    static const bool has = ListenOn(true, 0).Get() >= 0;
    return has;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace kdn2
