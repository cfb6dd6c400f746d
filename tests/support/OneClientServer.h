// A server on 127.0.0.1 that takes one client and runs a handshake of the test's own on it: the fake servers that
// check what a client sends before any login is allowed to leave.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace kdn2::test {

class TOneClientServer {
public:
    // serve gets the accepted socket and returns how many bytes the client sent past the handshake; the socket is
    // closed after it returns.
    explicit TOneClientServer(std::function<size_t(int fd)> serve);
    ~TOneClientServer();
    TOneClientServer(const TOneClientServer&) = delete;
    TOneClientServer& operator=(const TOneClientServer&) = delete;

    int Port() const { return m_nPort; }
    // True once a client connected.
    bool Accepted() const { return m_bAccepted; }
    // What the client sent past the handshake; call after the client gave up.
    size_t Received();

private:
    void Serve();

    std::function<size_t(int fd)> m_Serve;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bAccepted{false};
    size_t m_nReceived = 0;
    std::thread m_Thread;
};

// Opens an ODBC connection string that asks for TLS against server, which offers none: the open must fail with
// message in its text, and either never reach the server (refusedBeforeConnecting) or send it nothing past its
// handshake. A driver that is not installed skips the test outside CI.
void ExpectNoLoginThroughOdbc(TOneClientServer& server, const std::string& connectionString, const std::string& message,
                              bool refusedBeforeConnecting, const std::string& driverName);

// Reads fd until the client has been quiet for 3 seconds or closed it; returns the bytes read.
size_t ReadUntilQuiet(int fd);

} // namespace kdn2::test
