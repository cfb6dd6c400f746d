// Loopback sockets of the SSH tunnel, the local ports this process's tunnels hold, and how long a wait on the SSH
// server may take.
#pragma once

#include <unistd.h>

#include <utility>

namespace kdn2 {

inline constexpr const char* kSshPortInUse = "SSHトンネル用のローカルポートが使用中でした。";
inline constexpr const char* kSshNoFreePort = "SSHトンネル用のローカル空きポートを見つけられませんでした。";

// Seconds a wait on the SSH server may take: the client's own limit, or /Timeout when that is shorter, so that an
// SSH port that never answers holds a run no longer than a database that never answers.
int SshWaitSeconds(int nClientLimit);

// Whether a tunnel of this process holds the local port.
bool PortListed(int port);
// Adds the port to the ports of the open tunnels, or takes it away.
void ListPort(int port, bool add);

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
TSocket ListenOn(bool v6, int port);
// The port a socket is bound to; 0 when it cannot be read.
int BoundPort(const TSocket& s);
// Whether this host has an IPv6 loopback to bind to (containers often have none).
bool HasIPv6Loopback();
void SetNonBlocking(int fd);

} // namespace kdn2
