// A TCP proxy on loopback that can stop answering one connection mid-statement, or have its server stopped.
#include "support/LoopbackProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace kdn2::test {

// The listening socket's port stays zero from the value-initialised address, so bind takes a free
// port, which getsockname then writes back into a. The thread starts last, once every descriptor
// it polls exists.
TLoopbackProxy::TLoopbackProxy(const std::string& listenAddress, int targetPort) : m_nTargetPort(targetPort)
{
    // A colon marks an IPv6 literal such as "::1"; any other text is parsed as IPv4, and text that
    // parses as neither fails inet_pton and throws below.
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
    // Each step runs only if every one before it succeeded. If one fails, the listening socket is
    // the only descriptor closed before the throw.
    ok = ok && ::bind(m_nListen, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_nListen, 16) == 0 &&
         ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ::pipe2(m_WakeUp, O_CLOEXEC) == 0;
    if (!ok) {
        if (m_nListen >= 0) ::close(m_nListen);
        throw std::runtime_error("the proxy cannot listen on " + listenAddress);
    }
    // The port is read from the address getsockname filled in and converted from network order.
    m_nPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    // From here on, m_Pairs and m_Ending belong to this thread until StopThread has joined it.
    m_Thread = std::thread([this] { Run(); });
}

// The thread is joined before any descriptor is closed, so Run never polls a closed one. Pairs
// that EndPair ended hold -1, and closing -1 just returns an error.
TLoopbackProxy::~TLoopbackProxy()
{
    StopThread();
    for (const TPair& p : m_Pairs) {
        ::close(p.Client);
        ::close(p.Server);
    }
    // Server ends still draining after EndPair are closed whether or not their servers closed
    // them.
    for (const int server : m_Ending) ::close(server);
    ::close(m_nListen);
    ::close(m_WakeUp[0]);
    ::close(m_WakeUp[1]);
}

// One byte on the pipe sets fds[0] in Run's poll, and Run returns at once. After the join the
// thread is no longer joinable, so a second call does nothing.
void TLoopbackProxy::StopThread()
{
    if (!m_Thread.joinable()) return;
    (void)::write(m_WakeUp[1], "x", 1);
    m_Thread.join();
}

// The client gets a close, but the server only gets a FIN. Its end stays open in m_Ending so that
// its answer can still be read and dropped. The pair stays in m_Pairs, so Run's indices stay
// valid, and its -1 descriptors mark it as over.
void TLoopbackProxy::EndPair(TPair& pair)
{
    ::close(pair.Client);
    ::shutdown(pair.Server, SHUT_WR);
    m_Ending.push_back(pair.Server);
    pair.Client = pair.Server = -1;
    pair.ToClient.clear();
    pair.ToServer.clear();
}

// Only ends whose revents are set are read, once each. Data or a transient error keeps the end;
// end of file or a hard error closes it and removes it from m_Ending.
void TLoopbackProxy::DropWhatCame(const std::vector<pollfd>& fds, size_t from)
{
    for (size_t i = from; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) continue;
        ::close(fds[i].fd);
        std::erase(m_Ending, fds[i].fd);
    }
}

// Stopping the thread first hands m_Pairs and m_Ending to the caller's thread. Each poll round
// waits only for the time left, and a poll failure other than EINTR gives up with false.
bool TLoopbackProxy::EndSessions(std::chrono::milliseconds limit)
{
    StopThread();
    for (TPair& p : m_Pairs)
        if (p.Client >= 0) EndPair(p);
    // What a server still answers is read and dropped: it ends its session once it reads that nothing more comes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_Ending.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds, so less than one millisecond left
        // counts as the deadline passed.
        if (left.count() <= 0) return false;
        std::vector<pollfd> fds;
        for (const int server : m_Ending) fds.push_back({server, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        DropWhatCame(fds, 0);
    }
    return true;
}

// The freeze settings are written under m_Lock, because Forward reads them on the proxy's thread
// under the same lock.
void TLoopbackProxy::FreezeOn(const std::string& marker, int occurrence)
{
    std::lock_guard lock(m_Lock);
    m_sMarker = marker;
    m_nMarkerOccurrence = occurrence;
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

void TLoopbackProxy::FreezeAtSshTurnAfterKeys(int turn)
{
    std::lock_guard lock(m_Lock);
    m_nFreezeSshTurn = turn;
}

void TLoopbackProxy::FreezeAtClientTurn(int turn, size_t bytes)
{
    std::lock_guard lock(m_Lock);
    m_nFreezeTurn = turn;
    m_nFreezeTurnBytes = bytes;
}

std::vector<std::vector<size_t>> TLoopbackProxy::ClientTurnSizes()
{
    std::lock_guard lock(m_Lock);
    std::vector<std::vector<size_t>> sizes;
    for (const TPair& p : m_Pairs) sizes.push_back(p.TurnSizes);
    return sizes;
}

void TLoopbackProxy::FreezeOnPieceAfter(const std::string& marker, int pieces)
{
    std::lock_guard lock(m_Lock);
    m_sPieceMarker = marker;
    m_nPiecesAfterMarker = pieces;
}

void TLoopbackProxy::HoldAnswerUntilNextConnection(const std::string& marker)
{
    std::lock_guard lock(m_Lock);
    m_sHoldMarker = marker;
}

void TLoopbackProxy::TrickleAnswers()
{
    // Read by the proxy's thread at its next round: call it before the client connects.
    m_bTrickle = true;
}

// m_nResetAfter starts at -1, which Forward takes as no reset; a delay of 0 resets the frozen pair
// at the next round.
void TLoopbackProxy::ResetFrozenAfter(std::chrono::milliseconds delay) { m_nResetAfter = delay.count(); }

// The close flag is set before the delay, so by the time Forward can see the delay as
// non-negative, ResetDue already finds the close chosen.
void TLoopbackProxy::CloseFrozenAfter(std::chrono::milliseconds delay)
{
    m_bCloseNotReset = true;
    m_nResetAfter = delay.count();
}

void TLoopbackProxy::DropFrozenRead() { m_bDropFrozenRead = true; }

std::string TLoopbackProxy::ClientBytes()
{
    std::lock_guard lock(m_Lock);
    return m_sClientBytes;
}

// This runs at the start of every round of Run and only looks at open pairs with a ResetAt set.
// Pairs still waiting make it return true, which makes Run poll with a 20 ms timeout so that their
// time is not missed.
bool TLoopbackProxy::ResetDue()
{
    const auto now = std::chrono::steady_clock::now();
    bool pending = false;
    for (TPair& p : m_Pairs) {
        if (p.Client < 0 || p.ResetAt == std::chrono::steady_clock::time_point{}) continue;
        if (now < p.ResetAt) {
            pending = true;
            continue;
        }
        // A linger of 0 makes the close a reset.
        const linger abort{1, 0};
        // With m_bCloseNotReset set, the option is left alone and EndPair's close is an orderly
        // one.
        if (!m_bCloseNotReset) ::setsockopt(p.Client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        EndPair(p);
    }
    return pending;
}

// Forward copies this callback under the lock and calls it only after releasing the lock.
void TLoopbackProxy::StopServerInstead(std::function<void()> stop)
{
    std::lock_guard lock(m_Lock);
    m_Stop = std::move(stop);
}

// Skips the version line, then walks the packets. Each has a 4-byte big-endian length of what
// follows it; byte 5 is the message number. For example, 00 00 00 0C 0A 15 … is 16 bytes long, and
// since 0x15 is 21 the offset past it is returned. A packet not yet whole gives 0.
size_t TLoopbackProxy::SshKeysEndIn(std::string_view clear)
{
    // The client's version line, then packets of a length, a padding length and the message's number, in the clear
    // until the client's NEWKEYS (21) has gone.
    constexpr unsigned char kNewKeys = 21;
    size_t at = clear.find('\n');
    if (at == std::string_view::npos) return 0;
    // at + 6 makes sure the length field and the two bytes after it are present before byte(5) is
    // read.
    for (++at; at + 6 <= clear.size();) {
        const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(clear[at + i])); };
        const size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (at + 4 + length > clear.size()) return 0;
        const bool newKeys = byte(5) == kNewKeys;
        at += 4 + length;
        if (newKeys) return at;
    }
    return 0;
}

// Turns count from 1, hence the turn - 1 index. With TurnSizes {40, 120, 300} and turn 2, the
// result is 120 + 300 = 420.
size_t TLoopbackProxy::SentFromTurn(const TPair& pair, int turn)
{
    size_t sent = 0;
    for (size_t i = static_cast<size_t>(turn) - 1; i < pair.TurnSizes.size(); ++i) sent += pair.TurnSizes[i];
    return sent;
}

// When data alone lacks the marker, the seam holds at most marker.size() - 1 tail bytes and as
// many leading data bytes. That is enough for an occurrence crossing the boundary but never for
// one lying wholly in the tail, which an earlier read already counted. For example, tail "…COM"
// and data "MIT;" give the seam "…COMMIT;".
bool TLoopbackProxy::Carries(std::string_view tail, std::string_view data, std::string_view marker)
{
    if (marker.empty()) return false;
    if (data.find(marker) != std::string_view::npos) return true;
    // A marker that began in the tail ends within its length less one byte of data's start.
    const size_t before = std::min(tail.size(), marker.size() - 1);
    std::string seam(tail.substr(tail.size() - before));
    seam.append(data.substr(0, std::min(data.size(), marker.size() - 1)));
    return seam.find(marker) != std::string::npos;
}

// This is called under m_Lock. For server data, only the answer-byte limit applies; for client
// data, any one enabled condition freezes the pair. The occurrence test uses equality, so only
// that one read of the marker matches, not later ones.
bool TLoopbackProxy::FreezesOn(const TPair& pair, bool fromClient, std::string_view data, bool marked) const
{
    if (!fromClient) return m_nAnswerBytes > 0 && pair.FromServer > m_nAnswerBytes;
    return (m_nFreezeSshTurn > 0 && pair.SshTurns == m_nFreezeSshTurn) ||
           (m_nFreezeTurn > 0 && SentFromTurn(pair, m_nFreezeTurn) >= m_nFreezeTurnBytes) ||
           (pair.MarkerPiece > 0 && pair.ClientPieces == pair.MarkerPiece + m_nPiecesAfterMarker) ||
           (marked && pair.MarkerReads == m_nMarkerOccurrence) ||
           (m_nFreezeBytes > 0 && data.size() >= m_nFreezeBytes) ||
           (m_nSentBytes > 0 && pair.FromClient > m_nSentBytes);
}

// Makes at most one read of 64 KiB. A transient error counts as success with nothing read, while
// end of file or a hard error reports the end as gone.
bool TLoopbackProxy::Forward(TPair& pair, bool fromClient)
{
    char buffer[65536];
    const ssize_t n = ::read(fromClient ? pair.Client : pair.Server, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    const std::string_view data(buffer, static_cast<size_t>(n));
    std::function<void()> stop;
    bool freeze = false;
    bool marked = false;
    {
        std::lock_guard lock(m_Lock);
        (fromClient ? pair.FromClient : pair.FromServer) += data.size();
        if (!fromClient) pair.Answered = true;
        if (fromClient) {
            // The client sends its next request only once the server answered the last, so a read after an answer
            // begins a turn, and the reads between two answers are one turn however they are split.
            const bool answered = pair.Answered;
            if (answered) pair.TurnSizes.push_back(0);
            pair.Answered = false;
            // The clear bytes are parsed only while a turn is asked for and NEWKEYS is not yet
            // found. They pile up across reads until the packet is whole and are then freed.
            if (m_nFreezeSshTurn > 0 && pair.SshKeysEnd == 0) {
                pair.SshClear.append(data);
                pair.SshKeysEnd = SshKeysEndIn(pair.SshClear);
                if (pair.SshKeysEnd > 0) pair.SshClear.clear();
            }
            // The enciphered messages begin a turn of their own, whether or not the NEWKEYS before them came in
            // the same read.
            if (pair.SshKeysEnd > 0 && pair.FromClient > pair.SshKeysEnd && (pair.SshTurns == 0 || answered))
                ++pair.SshTurns;
            // TurnSizes is never empty here: Answered starts true, so a pair's first client read
            // pushes the first entry.
            pair.TurnSizes.back() += data.size();
            ++pair.ClientPieces;
            m_sClientBytes.append(data);
            // All three marker checks use the tail from before this read, which is why the tail is
            // updated only after them.
            marked = Carries(pair.ClientTail, data, m_sMarker);
            if (marked) ++pair.MarkerReads;
            if (pair.MarkerPiece == 0 && Carries(pair.ClientTail, data, m_sPieceMarker))
                pair.MarkerPiece = pair.ClientPieces;
            // The hold marker is cleared once seen, so only the first connection that sends it
            // holds its answers.
            if (Carries(pair.ClientTail, data, m_sHoldMarker)) {
                pair.Holding = true;
                m_sHoldMarker.clear();
            }
            // A 256-byte tail lets markers of up to 257 bytes be found across a read boundary.
            constexpr size_t kTail = 256;
            pair.ClientTail.append(data.substr(data.size() - std::min(data.size(), kTail)));
            if (pair.ClientTail.size() > kTail) pair.ClientTail.erase(0, pair.ClientTail.size() - kTail);
        }
        // Once the server is stopped, nothing freezes any more. Only the first freeze records the
        // time that FirstFrozenAt reports; with a stop callback set, that freeze stops the server
        // instead.
        if (!m_bServerStopped && FreezesOn(pair, fromClient, data, marked)) {
            if (m_nFrozen++ == 0) m_nFirstFrozenAt = std::chrono::steady_clock::now().time_since_epoch().count();
            if (m_Stop) {
                m_bServerStopped = true;
                stop = m_Stop;
            } else {
                freeze = true;
            }
        }
    }
    // The server stops before it sees what the client sent at that moment, so the run is still in that phase.
    if (stop) stop();
    // With DropFrozenRead set, the client's read that froze the pair is discarded instead of being
    // queued for the server.
    if (!(freeze && fromClient && m_bDropFrozenRead)) (fromClient ? pair.ToServer : pair.ToClient).append(data);
    // A frozen connection still passes on what it read: frozen once that has gone.
    if (freeze && !pair.Frozen && m_nResetAfter >= 0)
        pair.ResetAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nResetAfter);
    // A frozen pair stays frozen: Run stops reading it, while its queues still flush.
    pair.Frozen = pair.Frozen || freeze;
    // Under trickle, a server's data is not flushed here: Trickle passes at most one byte per
    // call, and Run's 100 ms rounds pass the rest. A held answer waits in ToClient until Accept
    // clears Holding.
    if (!fromClient && m_bTrickle) return Trickle(pair);
    if (!fromClient && pair.Holding) return true;
    return Flush(pair, !fromClient);
}

bool TLoopbackProxy::Trickle(TPair& pair)
{
    const auto now = std::chrono::steady_clock::now();
    if (pair.ToClient.empty() || now - pair.Trickled < std::chrono::seconds(1)) return true;
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error rather than a SIGPIPE.
    const ssize_t w = ::send(pair.Client, pair.ToClient.data(), 1, MSG_NOSIGNAL);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (w <= 0) return false;
    pair.ToClient.erase(0, 1);
    pair.Trickled = now;
    return true;
}

// Sends until the queue is empty or the socket would block; a partial send leaves the rest for the
// next POLLOUT. A zero-byte send counts as the end being gone.
bool TLoopbackProxy::Flush(TPair& pair, bool toClient)
{
    std::string& pending = toClient ? pair.ToClient : pair.ToServer;
    const int to = toClient ? pair.Client : pair.Server;
    while (!pending.empty()) {
        const ssize_t w = ::send(to, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (w <= 0) return false;
        pending.erase(0, static_cast<size_t>(w));
    }
    return true;
}

// The connect to the target is made blocking, on the proxy's thread, before both ends are made
// non-blocking. If accept, socket or connect fails, whatever was opened is closed and nothing is
// counted.
void TLoopbackProxy::Accept()
{
    const int client = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = client >= 0 ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(m_nTargetPort));
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
        return;
    }
    // A server that stops taking data must not stop the proxy: the other connections go on meanwhile.
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    // A held answer goes on once another connection came.
    for (TPair& held : m_Pairs) held.Holding = false;
    // Pairs are only ever appended, so ClientTurnSizes lists connections in the order they came.
    TPair pair;
    pair.Client = client;
    pair.Server = server;
    m_Pairs.push_back(std::move(pair));
    ++m_nAccepted;
}

// Each round rebuilds the poll list: the pipe at index 0, the listening socket at 1, each open
// pair's client and server ends, and then the ending server ends. A side is read only while its
// outgoing queue is empty and the pair is not frozen, so nothing is read before the last read has
// been written on.
void TLoopbackProxy::Run()
{
    for (;;) {
        const bool trickle = m_bTrickle;
        const bool resetting = ResetDue();
        std::vector<pollfd> fds{{m_WakeUp[0], POLLIN, 0}, {m_nListen, POLLIN, 0}};
        std::vector<std::pair<size_t, bool>> owners;
        for (size_t i = 0; i < m_Pairs.size(); ++i) {
            const TPair& p = m_Pairs[i];
            if (p.Client < 0) continue;
            // A trickle is passed on the clock, not when the client can take more.
            const short client = static_cast<short>((!p.Frozen && p.ToServer.empty() ? POLLIN : 0) |
                                                    (p.ToClient.empty() || trickle || p.Holding ? 0 : POLLOUT));
            const short server =
                static_cast<short>((!p.Frozen && p.ToClient.empty() ? POLLIN : 0) | (p.ToServer.empty() ? 0 : POLLOUT));
            // A pair that waits for nothing is left out, except under trickle while bytes remain
            // for its client.
            if (!client && !server && !(trickle && !p.ToClient.empty())) continue;
            fds.push_back({p.Client, client, 0});
            owners.emplace_back(i, true);
            fds.push_back({p.Server, server, 0});
            owners.emplace_back(i, false);
        }
        // A server still answering on a connection that ended has its answer read and dropped, as a closed socket
        // would refuse it: it must not wait on the proxy with a long answer, holding what its session locked.
        const size_t endingFrom = fds.size();
        for (const int server : m_Ending) fds.push_back({server, POLLIN, 0});
        // The timeout is 100 ms under trickle so that its one-second pace is kept, 20 ms while a
        // reset is pending, and otherwise none. A failed poll starts a new round.
        if (::poll(fds.data(), fds.size(), trickle ? 100 : resetting ? 20 : -1) < 0) continue;
        if (fds[0].revents) return;
        // Pairs that Accept appends lie beyond this round's poll list and are polled from the next
        // round.
        if (fds[1].revents & POLLIN) Accept();
        if (trickle)
            for (TPair& pair : m_Pairs)
                if (pair.Client >= 0 && !Trickle(pair)) EndPair(pair);
        DropWhatCame(fds, endingFrom);
        // owners[i - 2] maps each polled end back to its pair and side. Trickle or the partner end
        // may already have ended the pair this round, hence the Client check.
        for (size_t i = 2; i < endingFrom; ++i) {
            const short got = fds[i].revents;
            if (!got) continue;
            TPair& pair = m_Pairs[owners[i - 2].first];
            const bool client = owners[i - 2].second;
            if (pair.Client < 0) continue;
            bool ok = true;
            // Queued data goes out first. A read happens only if this end was polled for reading,
            // and then HUP or ERR also lead to the read that reports the end.
            if (got & POLLOUT) ok = Flush(pair, client);
            if (ok && (fds[i].events & POLLIN) && !pair.Frozen && (got & (POLLIN | POLLHUP | POLLERR)))
                ok = Forward(pair, client);
            else if (ok && !(fds[i].events & POLLIN) && (got & (POLLHUP | POLLERR)) && !(got & POLLOUT))
                // An end that is gone while the proxy does not read it: nothing more can pass.
                ok = false;
            if (!ok) EndPair(pair);
        }
    }
}

} // namespace kdn2::test
