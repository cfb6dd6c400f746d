// A TCP proxy on loopback that can stop answering one connection mid-statement.
#include "support/LoopbackProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kdn2::test {

TLoopbackProxy::TLoopbackProxy(const std::string& listenAddress, int targetPort) : m_nTargetPort(targetPort)
{
    const bool v6 = listenAddress.find(':') != std::string::npos;
    m_nListen = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    bool ok = m_nListen >= 0;
    if (v6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        a6->sin6_family = AF_INET6;
        ok = ok && ::inet_pton(AF_INET6, listenAddress.c_str(), &a6->sin6_addr) == 1;
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
        a4->sin_family = AF_INET;
        ok = ok && ::inet_pton(AF_INET, listenAddress.c_str(), &a4->sin_addr) == 1;
        len = sizeof(sockaddr_in);
    }
    ok = ok && ::bind(m_nListen, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_nListen, 16) == 0 &&
         ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ::pipe2(m_WakeUp, O_CLOEXEC) == 0;
    if (!ok) {
        if (m_nListen >= 0) ::close(m_nListen);
        throw std::runtime_error("the proxy cannot listen on " + listenAddress);
    }
    m_nPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    m_Thread = std::thread([this] { Run(); });
}

TLoopbackProxy::~TLoopbackProxy()
{
    (void)::write(m_WakeUp[1], "x", 1);
    m_Thread.join();
    for (const TPair& p : m_Pairs) {
        ::close(p.Client);
        ::close(p.Server);
    }
    ::close(m_nListen);
    ::close(m_WakeUp[0]);
    ::close(m_WakeUp[1]);
}

void TLoopbackProxy::FreezeOn(const std::string& marker)
{
    std::lock_guard lock(m_Lock);
    m_sMarker = marker;
}

void TLoopbackProxy::FreezeOnLargerThan(size_t bytes)
{
    std::lock_guard lock(m_Lock);
    m_nFreezeBytes = bytes;
}

void TLoopbackProxy::FreezeAfterAnswerBytes(size_t bytes)
{
    std::lock_guard lock(m_Lock);
    m_nAnswerBytes = bytes;
}

void TLoopbackProxy::FreezeAfterSentBytes(size_t bytes)
{
    std::lock_guard lock(m_Lock);
    m_nSentBytes = bytes;
}

void TLoopbackProxy::FreezeWholeServer()
{
    std::lock_guard lock(m_Lock);
    m_bWholeServer = true;
}

void TLoopbackProxy::FreezeAtClientPiece(int pieces)
{
    std::lock_guard lock(m_Lock);
    m_nFreezePiece = pieces;
}

void TLoopbackProxy::Thaw()
{
    {
        std::lock_guard lock(m_Lock);
        m_sMarker.clear();
        m_nFreezeBytes = m_nAnswerBytes = m_nSentBytes = 0;
        m_bWholeServer = false;
        m_nFreezePiece = 0;
    }
    (void)::write(m_WakeUp[1], "t", 1);
}

bool TLoopbackProxy::Forward(TPair& pair, bool fromClient)
{
    char buffer[65536];
    const ssize_t n = ::read(fromClient ? pair.Client : pair.Server, buffer, sizeof buffer);
    if (n <= 0) return false;
    const int to = fromClient ? pair.Server : pair.Client;
    for (ssize_t at = 0; at < n;) {
        const ssize_t w = ::write(to, buffer + at, static_cast<size_t>(n - at));
        if (w <= 0) return false;
        at += w;
    }
    std::lock_guard lock(m_Lock);
    (fromClient ? pair.FromClient : pair.FromServer) += static_cast<size_t>(n);
    if (fromClient) ++pair.ClientPieces;
    const bool freeze =
        fromClient ? (m_nFreezePiece > 0 && pair.ClientPieces == m_nFreezePiece) ||
                         (!m_sMarker.empty() &&
                          std::string_view(buffer, static_cast<size_t>(n)).find(m_sMarker) != std::string_view::npos) ||
                         (m_nFreezeBytes > 0 && static_cast<size_t>(n) >= m_nFreezeBytes) ||
                         (m_nSentBytes > 0 && pair.FromClient > m_nSentBytes)
                   : m_nAnswerBytes > 0 && pair.FromServer > m_nAnswerBytes;
    if (freeze) {
        pair.Frozen = true;
        if (m_nFrozen++ == 0) m_nFirstFrozenAt = std::chrono::steady_clock::now().time_since_epoch().count();
    }
    return true;
}

void TLoopbackProxy::Run()
{
    for (;;) {
        std::vector<pollfd> fds{{m_WakeUp[0], POLLIN, 0}, {m_nListen, POLLIN, 0}};
        std::vector<std::pair<size_t, bool>> owners;
        for (size_t i = 0; i < m_Pairs.size(); ++i) {
            if (m_Pairs[i].Frozen || m_Pairs[i].Client < 0) continue;
            fds.push_back({m_Pairs[i].Client, POLLIN, 0});
            owners.emplace_back(i, true);
            fds.push_back({m_Pairs[i].Server, POLLIN, 0});
            owners.emplace_back(i, false);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) {
            char wake = 0;
            // 't' is Thaw's, anything else the destructor's.
            if (::read(m_WakeUp[0], &wake, 1) != 1 || wake != 't') return;
            for (TPair& pair : m_Pairs) pair.Frozen = false;
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            target.sin_port = htons(static_cast<uint16_t>(m_nTargetPort));
            if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
                bool stopped = false;
                {
                    std::lock_guard lock(m_Lock);
                    stopped = m_bWholeServer && m_nFrozen > 0;
                }
                m_Pairs.push_back({client, server, stopped});
                if (stopped) ++m_nFrozen;
                ++m_nAccepted;
            } else {
                if (client >= 0) ::close(client);
                if (server >= 0) ::close(server);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            TPair& pair = m_Pairs[owners[i - 2].first];
            if (pair.Client < 0 || pair.Frozen) continue;
            if (!Forward(pair, owners[i - 2].second)) {
                ::close(pair.Client);
                ::close(pair.Server);
                pair.Client = pair.Server = -1;
            }
        }
    }
}

} // namespace kdn2::test
