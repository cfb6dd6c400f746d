// A TCP proxy on a loopback address in front of a test server: it forwards both ways until a connection's client
// sends a given text, then stops forwarding that connection, as a server that stops answering mid-statement looks to
// its client; other connections (a cancel's) go on. Also the IPv6 loopback before a server that listens on IPv4 only.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kdn2::test {

class TLoopbackProxy {
public:
    // Listens on listenAddress ("127.0.0.1" or "::1") at a free port and forwards to 127.0.0.1:targetPort. Throws
    // when it cannot listen there.
    TLoopbackProxy(const std::string& listenAddress, int targetPort);
    ~TLoopbackProxy();
    TLoopbackProxy(const TLoopbackProxy&) = delete;
    TLoopbackProxy& operator=(const TLoopbackProxy&) = delete;

    int Port() const { return m_nPort; }
    // From now on, the connection whose client sends marker is frozen once that data has gone to the server.
    void FreezeOn(const std::string& marker);
    // As FreezeOn, for a client that sends at least bytes at once: what an enciphered protocol shows of a long
    // statement.
    void FreezeOnLargerThan(size_t bytes);
    // From now on, a connection is frozen once its server has sent more than bytes: a result read part-way.
    void FreezeAfterAnswerBytes(size_t bytes);
    // From now on, a connection is frozen once its client has sent more than bytes: rows written part-way.
    void FreezeAfterSentBytes(size_t bytes);
    // From now on, once a connection froze every later one (a cancel's) is frozen from its start: the whole server
    // stopped, as SIGSTOP leaves it, whose kernel still takes connections.
    void FreezeWholeServer();
    // A connection freezes at its client's pieces-th read (from 1): a phase of a protocol whose wire is enciphered.
    void FreezeAtClientPiece(int pieces);
    // Every frozen connection forwards again, and none freezes any more: the proxy marked the moment, and another
    // freeze (a stopped process on the way) holds the connection from now on.
    void Thaw();
    // When the first connection froze; the proxy's start while none has.
    std::chrono::steady_clock::time_point FirstFrozenAt() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_nFirstFrozenAt.load()));
    }
    // The connections frozen so far.
    int Frozen() const { return m_nFrozen; }
    // The connections forwarded so far.
    int Accepted() const { return m_nAccepted; }

private:
    struct TPair {
        int Client = -1;
        int Server = -1;
        bool Frozen = false;
        size_t FromClient = 0;
        size_t FromServer = 0;
        int ClientPieces = 0;
    };
    void Run();
    // Forwards what from has to to; false when either end is gone.
    bool Forward(TPair& pair, bool fromClient);

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nTargetPort = 0;
    int m_WakeUp[2] = {-1, -1};
    std::mutex m_Lock;
    std::string m_sMarker;
    size_t m_nFreezeBytes = 0;
    size_t m_nAnswerBytes = 0;
    size_t m_nSentBytes = 0;
    bool m_bWholeServer = false;
    int m_nFreezePiece = 0;
    std::atomic<int> m_nFrozen{0};
    std::atomic<std::chrono::steady_clock::rep> m_nFirstFrozenAt{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<int> m_nAccepted{0};
    std::vector<TPair> m_Pairs;
    std::thread m_Thread;
};

} // namespace kdn2::test
