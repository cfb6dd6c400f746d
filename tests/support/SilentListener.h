// A port on 127.0.0.1 that accepts every connection and then answers nothing (or only garbage), for the tests of
// every wait that must end within its time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kdn2::test {

// A port on 127.0.0.1 that accepts every connection and then answers nothing, or only bytes no server would send,
// keeping each socket open until it is freed.
class SilentListener {
public:
    explicit SilentListener(bool garbage) : m_bGarbage(garbage)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_Fd, 16) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        m_Thread = std::thread([this] {
            std::vector<int> accepted;
            while (!m_bStop) {
                pollfd p{m_Fd, POLLIN, 0};
                if (::poll(&p, 1, 100) != 1) continue;
                const int c = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::chrono::steady_clock::rep none = 0;
                m_nFirstAcceptedAt.compare_exchange_strong(none,
                                                           std::chrono::steady_clock::now().time_since_epoch().count());
                accepted.push_back(c);
                if (m_bGarbage) (void)::send(c, "\x04\x01garbage\xff\x00", 12, MSG_NOSIGNAL);
            }
            for (int c : accepted) ::close(c);
        });
    }
    ~SilentListener()
    {
        m_bStop = true;
        if (m_Thread.joinable()) m_Thread.join();
        ::close(m_Fd);
    }
    // When the first connection since the listener's start or the last ForgetAccepted came, if one has: where a
    // client's wait on the listener began, whatever its own start cost.
    std::optional<std::chrono::steady_clock::time_point> FirstAcceptedAt() const
    {
        const std::chrono::steady_clock::rep at = m_nFirstAcceptedAt.load();
        if (at == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
    }
    // Before the next client: FirstAcceptedAt then tells of its connections.
    void ForgetAccepted() { m_nFirstAcceptedAt = 0; }
    int Port = 0;

private:
    bool m_bGarbage;
    int m_Fd = -1;
    std::atomic<std::chrono::steady_clock::rep> m_nFirstAcceptedAt{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

// A port on 127.0.0.1 whose server starts its first packet (prefix, which announces more) and then sends one byte
// of it a second for ever: a first packet that never completes, though every read gets a byte.
class TricklingListener {
public:
    TricklingListener(std::string prefix, char byte) : m_sPrefix(std::move(prefix)), m_cByte(byte)
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_Fd, 16) != 0) return;
        socklen_t len = sizeof a;
        ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
        m_Thread = std::thread([this] {
            std::vector<int> accepted;
            auto next = std::chrono::steady_clock::now();
            while (!m_bStop) {
                pollfd p{m_Fd, POLLIN, 0};
                if (::poll(&p, 1, 100) == 1) {
                    const int c = ::accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        accepted.push_back(c);
                        (void)::send(c, m_sPrefix.data(), m_sPrefix.size(), MSG_NOSIGNAL);
                    }
                }
                if (std::chrono::steady_clock::now() < next) continue;
                next += std::chrono::seconds(1);
                for (int c : accepted) (void)::send(c, &m_cByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            for (int c : accepted) ::close(c);
        });
    }
    ~TricklingListener()
    {
        m_bStop = true;
        if (m_Thread.joinable()) m_Thread.join();
        ::close(m_Fd);
    }
    TricklingListener(const TricklingListener&) = delete;
    TricklingListener& operator=(const TricklingListener&) = delete;
    int Port = 0;

private:
    std::string m_sPrefix;
    char m_cByte;
    int m_Fd = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

} // namespace kdn2::test
