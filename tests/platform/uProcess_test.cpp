// Whose listener answers on a port: the tunnel start trusts a port only once its own child listens there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/uProcess.h"

namespace kdn2::platform {
namespace {

// A listening IPv4 socket on a port the system chose; closed with the object.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0) ::close(fd);
    }
};

TEST(ProcessListensOn, OnlyTheProcessHoldingTheListenerCounts)
{
    Listener mine;
    ASSERT_GT(mine.port, 0);
    EXPECT_TRUE(ProcessListensOn(::getpid(), mine.port));
    // Another process does not own this listener, though the port answers.
    const int child = SpawnProcess({"sleep", "5"});
    ASSERT_GT(child, 0);
    EXPECT_FALSE(ProcessListensOn(child, mine.port));
    StopProcess(child);
    Listener other;
    ::close(other.fd);
    other.fd = -1;
    EXPECT_FALSE(ProcessListensOn(::getpid(), other.port)); // closed: nobody listens
}

} // namespace
} // namespace kdn2::platform
