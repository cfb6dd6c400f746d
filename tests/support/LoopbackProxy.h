// A TCP proxy on a loopback address in front of a test server: it forwards both ways until a connection's client
// sends a given text, then stops forwarding that connection, as a server that stops answering mid-statement looks to
// its client; other connections (a cancel's) go on. Or, at that moment, it has the server itself stopped and goes on
// forwarding, so that what the client waits for is a real stopped server. Also the IPv6 loopback before a server that
// listens on IPv4 only.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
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
    // From now on, the connection whose client sends marker (in its occurrence-th read that carries it) is frozen once
    // that data has gone to the server.
    void FreezeOn(const std::string& marker, int occurrence = 1);
    // As FreezeOn, for a client that sends at least bytes at once: what an enciphered protocol shows of a long
    // statement.
    void FreezeOnLargerThan(size_t bytes);
    // From now on, a connection is frozen once its server has sent more than bytes: a result read part-way.
    void FreezeAfterAnswerBytes(size_t bytes);
    // From now on, a connection is frozen once its client has sent more than bytes: rows written part-way.
    void FreezeAfterSentBytes(size_t bytes);
    // An SSH connection freezes at its client's turn-th turn (from 1) once the key exchange is done: the first is
    // the request for the login service, the second the login. The clear part of the wire is read up to the
    // client's NEWKEYS; what follows is enciphered, and a turn is what the client sends between two answers of its
    // server, so neither the machine's load nor the way the client's bytes are cut into reads moves the place.
    void FreezeAtSshTurnAfterKeys(int turn);
    // From now on, a connection freezes once its client has sent bytes from the start of its turn-th request (from
    // 1) on: a request of a protocol whose wire is enciphered, found by its place among the requests. A turn is what
    // a client sends between two answers of its server, however many reads it takes, so the count does not depend
    // on the machine's load as the reads do, nor on the few bytes by which runs differ; the bytes are counted
    // on from the turn, so a request whose deferred part the server answered before the rest came freezes alike.
    void FreezeAtClientTurn(int turn, size_t bytes);
    // The sizes of what each connection's client sent, turn by turn, by connection in the order they came; once the
    // clients are done.
    std::vector<std::vector<size_t>> ClientTurnSizes();
    // From now on, a connection freezes at its client's pieces-th read after the first read that carried marker: a
    // request that follows the one that names it (the execution of a prepared statement; the next request once the
    // answer to it came).
    void FreezeOnPieceAfter(const std::string& marker, int pieces);
    // From now on, the answer to what a client sends with marker is held back until the proxy takes another
    // connection (a cancel's), and then passed on: an answer that comes once the client gave up waiting for it.
    void HoldAnswerUntilNextConnection(const std::string& marker);
    // What servers answer reaches their clients one byte a second: a server or a link that crawls. Before the
    // client connects.
    void TrickleAnswers();
    // A connection that freezes is reset after delay: its client gets a reset, as from a server or a network that
    // failed once what the client sent had gone through. Before the client connects.
    void ResetFrozenAfter(std::chrono::milliseconds delay);
    // As ResetFrozenAfter, with an orderly close instead of a reset: a server that ended the session.
    void CloseFrozenAfter(std::chrono::milliseconds delay);
    // From now on, the read that freezes a connection is not passed on: the request in it never reaches the server,
    // though its client has sent it. Before the client connects.
    void DropFrozenRead();
    // Every byte the clients sent, connection after connection as they were read: what a listener on the wire saw.
    std::string ClientBytes();
    // From now on, the first time a connection would freeze, the proxy calls stop (on its own thread, before it
    // forwards what the client just sent) and goes on forwarding every connection: stop stops the server.
    void StopServerInstead(std::function<void()> stop);
    // When the first connection froze (or the server was stopped); the proxy's start while none has.
    std::chrono::steady_clock::time_point FirstFrozenAt() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_nFirstFrozenAt.load()));
    }
    // Ends the proxy's part: every client's end is closed, every server told that nothing more comes, and then the
    // proxy waits until each server has closed its end, its session over and what it made of the last request it
    // got decided (a COMMIT passed on may be carried out well after the client gave up on a busy machine). False
    // when a server still held its end after limit. Nothing is forwarded after.
    bool EndSessions(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The connections frozen so far (1 once the server was stopped).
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
        // An SSH client's bytes while its NEWKEYS is not yet among them; where its enciphered messages begin (0 while
        // they have not), and its turns from there.
        std::string SshClear;
        size_t SshKeysEnd = 0;
        int SshTurns = 0;
        // The sizes of the client's turns; the server answered since the client's last read.
        std::vector<size_t> TurnSizes;
        bool Answered = true;
        // The client's reads that carried the marker of FreezeOn (the read where it ends, when a read boundary cuts it).
        int MarkerReads = 0;
        // The last bytes the client sent: a marker cut between two reads (the machine's load decides where a read
        // ends) is found in the read it ends in.
        std::string ClientTail;
        // The client's read that first carried the marker of FreezeOnPieceAfter; 0 while none has.
        int MarkerPiece = 0;
        // What the server answers waits until the next connection comes.
        bool Holding = false;
        // When the last byte trickled to the client.
        std::chrono::steady_clock::time_point Trickled;
        // When a frozen connection is reset; none while it is not frozen or ResetFrozenAfter was not asked.
        std::chrono::steady_clock::time_point ResetAt{};
        // Read from one end and not yet taken by the other: neither end is read again until its data is taken.
        std::string ToClient;
        std::string ToServer;
    };
    void Run();
    void Accept();
    // Stops the proxy's thread; once.
    void StopThread();
    // Closes the client's end of pair; the server's is only shut for writing, and what still comes on it is dropped
    // until the server closes it, which EndSessions waits for.
    void EndPair(TPair& pair);
    // Reads and drops what came on the servers' ends of fds from index from on (each one of m_Ending, polled); an end
    // its server closed is closed and leaves m_Ending.
    void DropWhatCame(const std::vector<pollfd>& fds, size_t from);
    // Reads what one end has for the other and passes it on; false when either end is gone.
    bool Forward(TPair& pair, bool fromClient);
    // Resets the connections whose time came; true while one is still to be reset.
    bool ResetDue();
    // Writes what waits for one end as far as it takes it; false when it is gone.
    static bool Flush(TPair& pair, bool toClient);
    // Passes one byte of what waits for the client, when a second has gone since the last; false when it is gone.
    static bool Trickle(TPair& pair);
    // Where the SSH client's NEWKEYS message ends in what it sent in the clear; 0 while it has not come whole.
    static size_t SshKeysEndIn(std::string_view clear);
    // What the client of pair sent from the start of its turn-th turn on; 0 before that turn.
    static size_t SentFromTurn(const TPair& pair, int turn);
    // Whether marker ends in data, the client's last bytes before it (tail) counted: once per occurrence.
    static bool Carries(std::string_view tail, std::string_view data, std::string_view marker);
    // Whether what the client or server just sent freezes its connection; marked: it carries the marker of FreezeOn.
    bool FreezesOn(const TPair& pair, bool fromClient, std::string_view data, bool marked) const;

    int m_nListen = -1;
    int m_nPort = 0;
    int m_nTargetPort = 0;
    int m_WakeUp[2] = {-1, -1};
    std::mutex m_Lock;
    std::string m_sMarker;
    int m_nMarkerOccurrence = 1;
    size_t m_nFreezeBytes = 0;
    size_t m_nAnswerBytes = 0;
    size_t m_nSentBytes = 0;
    int m_nFreezeSshTurn = 0;
    int m_nFreezeTurn = 0;
    size_t m_nFreezeTurnBytes = 0;
    std::string m_sPieceMarker;
    std::string m_sHoldMarker;
    int m_nPiecesAfterMarker = 0;
    std::atomic<bool> m_bTrickle{false};
    std::atomic<std::chrono::milliseconds::rep> m_nResetAfter{-1};
    std::atomic<bool> m_bCloseNotReset{false};
    std::atomic<bool> m_bDropFrozenRead{false};
    std::function<void()> m_Stop;
    bool m_bServerStopped = false;
    std::atomic<int> m_nFrozen{0};
    std::atomic<std::chrono::steady_clock::rep> m_nFirstFrozenAt{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    std::atomic<int> m_nAccepted{0};
    std::vector<TPair> m_Pairs;
    // The servers' ends of the connections that ended, not yet closed by their servers as far as the proxy knows.
    std::vector<int> m_Ending;
    std::string m_sClientBytes;
    std::thread m_Thread;
};

} // namespace kdn2::test
