// The tests' fault proxy finds a marker on the wire however the client's bytes are cut into reads: a loaded machine
// cuts them anywhere, and a marker cut in two must freeze its connection as one read whole does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/LoopbackProxy.h"

namespace kdn2::test {
namespace {

// A socket of the test's own: a listener on 127.0.0.1 at a free port, or a connection.
class TOwnSocket {
public:
    explicit TOwnSocket(int fd) : Fd(fd) {}
    ~TOwnSocket()
    {
        if (Fd >= 0) ::close(Fd);
    }
    TOwnSocket(const TOwnSocket&) = delete;
    TOwnSocket& operator=(const TOwnSocket&) = delete;
    int Fd;
};

int ListenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return fd;
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// Reads from fd until size bytes came; what came (less when the peer ended, or nothing came for a minute).
std::string ReceiveExactly(int fd, size_t size)
{
    std::string got;
    char buffer[256];
    for (pollfd p{fd, POLLIN, 0}; got.size() < size && ::poll(&p, 1, 60000) == 1;) {
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, size - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(LoopbackProxy, AMarkerIsFoundHoweverTheReadsCutIt)
{
    struct TCase {
        std::vector<std::string> Pieces;
        int Occurrence;
        int Frozen;
    };
    const std::vector<TCase> cases = {
        {{"SET DateStyle = ISO"}, 1, 1},
        {{"SET Date", "Style = ISO"}, 1, 1},
        {{"SET D", "a", "teSt", "yle = ISO"}, 1, 1},
        {{"SET DateStyl", "e"}, 1, 1},
        {{"SET Date", "Time"}, 1, 0},
        // A marker whole in one read is not counted again in the next.
        {{"SET DateStyle", " = ISO"}, 2, 0},
        {{"SET DateStyle", " = ISO; SET Date", "Style"}, 2, 1},
    };
    for (const TCase& c : cases) {
        std::string all;
        for (const std::string& piece : c.Pieces) all += piece + "|";
        SCOPED_TRACE(all);
        int port = 0;
        const TOwnSocket listener(ListenOnLoopback(port));
        ASSERT_GT(port, 0);
        TLoopbackProxy proxy("127.0.0.1", port);
        proxy.FreezeOn("DateStyle", c.Occurrence);
        const TOwnSocket client(ConnectToLoopback(proxy.Port()));
        ASSERT_GE(client.Fd, 0);
        const TOwnSocket server(::accept4(listener.Fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(server.Fd, 0);
        // Each piece is one read of the proxy: the next is sent once the server has the one before it.
        for (const std::string& piece : c.Pieces) {
            ASSERT_EQ(::send(client.Fd, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
            ASSERT_EQ(ReceiveExactly(server.Fd, piece.size()), piece);
        }
        EXPECT_EQ(proxy.Frozen(), c.Frozen) << "the marker was " << (c.Frozen ? "missed" : "found where it is not");
    }
}

} // namespace
} // namespace kdn2::test
