// A one-client loopback server for handshake fakes.
#include "support/OneClientServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "dbaccess/ServerFixture.h"

namespace kdn2::test {

// Binding port 0 lets the kernel choose a free loopback port, which getsockname then reads back.
// The thread starts only after that, so Port() is valid once the constructor returns, and any
// failure throws before a thread exists.
TOneClientServer::TOneClientServer(std::function<size_t(int fd)> serve) : m_Serve(std::move(serve))
{
    m_nListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(m_nListen, 1) != 0 ||
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_nPort = ntohs(a.sin_port);
    m_Thread = std::thread([this] { Serve(); });
}

TOneClientServer::~TOneClientServer()
{
    // Shutting the listening socket down wakes a Serve still waiting in poll or accept, so the
    // join does not sit out the 10 second wait for a client that never came.
    shutdown(m_nListen, SHUT_RDWR);
    close(m_nListen);
    if (m_Thread.joinable()) m_Thread.join();
}

size_t TOneClientServer::Received()
{
    // The join waits for the handshake to end, so m_nReceived holds the thread's result. Where no
    // client came, the result is 0.
    if (m_Thread.joinable()) m_Thread.join();
    return m_nReceived;
}

void TOneClientServer::Serve()
{
    pollfd p{m_nListen, POLLIN, 0};
    // The fake waits 10 seconds at most for its one client. Without one, Accepted() stays false
    // and Received() gives 0.
    if (poll(&p, 1, 10000) <= 0) return;
    const int c = accept(m_nListen, nullptr, nullptr);
    if (c < 0) return;
    // This is set before the handshake runs, so Accepted() is already true while the client is
    // still being served.
    m_bAccepted = true;
    m_nReceived = m_Serve(c);
    close(c);
}

void ExpectNoLoginThroughOdbc(TOneClientServer& server, const std::string& connectionString, const std::string& message,
                              bool refusedBeforeConnecting, const std::string& driverName)
{
    TDbConnectParams p;
    p.ProviderName = "ODBC";
    p.SpecificOptions.Set("ConnectionString", connectionString);
    p.SpecificOptions.Set("ConnectionTimeout", "5");
    auto conn = CreateDbConnection("ODBC");
    try {
        conn->Open(p);
        ADD_FAILURE() << "connected without TLS";
    } catch (const EDbError& e) {
        // A driver manager that cannot load the driver is a skip only outside CI. Under CI the
        // same error falls through to the message check and fails there.
        if (std::string(e.what()).find("Can't open lib") != std::string::npos && !UnderCi())
            GTEST_SKIP() << driverName << " is not installed";
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(conn->Connected());
    if (refusedBeforeConnecting)
        EXPECT_FALSE(server.Accepted()) << "the program connected to the server it should have refused";
    else
        EXPECT_EQ(server.Received(), 0u) << "the client sent its login to a server without TLS";
}

size_t ReadUntilQuiet(int fd)
{
    size_t total = 0;
    char buf[4096];
    pollfd q{fd, POLLIN, 0};
    // Each read restarts the 3 second wait. A read of 0 (the client closed) or an error ends the
    // loop.
    while (poll(&q, 1, 3000) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

} // namespace kdn2::test
