// Bounds every wait of the program on a server. Each connection owns one watch with one watcher thread; every wait
// runs inside a TWatchedWait, which arms the watch's deadline and disarms it on return (two atomic stores, no thread
// per call: it wraps each fetch). The waits are armed at the access layer's doors (uDbAccess.h): the public calls of
// a connection (the login, Close, transactions, statements, catalogue reads, versions, procedures), of a statement
// (Execute, the array writes, Open, a text change, its release) and of a result set (Next, the next result, Close,
// its release) are not virtual, and arm one deadline around the back end's protected virtual; a back end reaches its
// client library from those virtuals only (tools/door_check.py proves it). At the deadline the watcher asks the back
// end to cancel, on a thread of its own, and when the wait has not ended a short grace later it drops the
// connection's sockets: the waiting call fails at once, whatever the server does (a wait inside a library that a
// failing link crashes ends the run there instead). A login is ended by shutting the sockets opened since it began.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// How a wait is ended when its time is up.
enum class TWaitEnd {
    // The back end's cancel first, the drop after the grace: a statement the server may still break off itself.
    CancelThenDrop,
    // The drop at once: a wait that no cancel reaches (closing the link).
    Drop,
    // The cancel first; after the grace the run ends at once (output files put back, the time-out message, exit
    // code 1) and the link is left as it is: a wait inside a client library that a link failing under it crashes.
    CancelThenEndRun,
    // A login, which no cancel reaches and whose sockets the back end does not know yet: after the grace (the
    // library's own time-outs, which say more, end most logins first) every socket the process opened since the
    // login began is shut down, again and again until the login returns (a library that tries once more opens
    // another).
    Login
};

// The watcher of one connection; the connection owns it, and a back end stops it (Stop) before it frees what its
// Cancel and Drop use.
class TConnectionWatch {
public:
    // Seconds the cancel is given to end the wait before the connection is dropped.
    static constexpr int kDropGraceSeconds = 3;

    explicit TConnectionWatch(TDbConnection& conn) : m_Conn(conn) {}
    ~TConnectionWatch() { Stop(); }
    TConnectionWatch(const TConnectionWatch&) = delete;
    TConnectionWatch& operator=(const TConnectionWatch&) = delete;

    // Ends the watcher and a cancel still waiting for a server that does not answer it (its sockets are shut down,
    // so that it returns). A later wait starts the watcher again.
    void Stop();
    // True when the deadline of the last outermost wait (or of a wait inside it) passed.
    bool TimedOut() const;
    // True once the watch shut the link at a deadline, until the connection opens anew (NewLink): every later
    // failure on it is that time-out's.
    bool LinkDropped() const { return m_nDroppedSeq.load() != 0; }
    void NewLink() { m_nDroppedSeq = 0; }
    // The time-out error of that wait, naming it, with what e carries of codes.
    EDbError TimedOutError(const EDbError& e) const;
    // Raises TimedOutError(e) when TimedOut(), else e itself: for a handler that catches what a wait raised.
    [[noreturn]] void Raise(const EDbError& e) const;
    // Seconds each single wait on the server may last (a statement's own limit aside); 0 means no limit.
    void SetWaitLimit(int seconds) { m_nWaitLimit = seconds; }
    int WaitLimit() const { return m_nWaitLimit; }

private:
    friend class TWatchedWait;
    struct TArm {
        int64_t Deadline = 0;
        TWaitEnd End = TWaitEnd::CancelThenDrop;
        int Seconds = 0;
        std::string_view What;
    };
    // Sets the deadline (steady-clock nanoseconds, 0: none); returns the arm's number.
    uint64_t Arm(TArm arm);
    TArm Armed() const;
    // The current arm and its number, read as one; false while an arm is being written.
    bool ReadArm(uint64_t& seq, TArm& arm) const;
    void Run();
    void Fire(std::unique_lock<std::mutex>& lock, uint64_t seq, const TArm& arm);
    // Waits the grace for the wait of seq to end; false when it did (or the watch stops).
    bool WaitGrace(std::unique_lock<std::mutex>& lock, uint64_t seq);
    void FireLogin(std::unique_lock<std::mutex>& lock, uint64_t seq, const TArm& arm);
    // Ends the run with the time-out message of the wait that passed its deadline.
    [[noreturn]] void EndRun() const;
    bool CancelRunning() const { return m_bCancelRunning; }
    // Shuts the sockets the running cancel opened.
    void ShutCancelSockets();

    TDbConnection& m_Conn;
    std::atomic<int> m_nWaitLimit{0};
    // Even while stable, odd while an arm is being written.
    std::atomic<uint64_t> m_nSeq{0};
    std::atomic<int64_t> m_nDeadline{0};
    std::atomic<int> m_nEnd{0};
    std::atomic<int> m_nSeconds{0};
    std::atomic<const char*> m_pWhat{nullptr};
    std::atomic<size_t> m_nWhat{0};
    // The arm of the outermost wait now or last.
    std::atomic<uint64_t> m_nTopSeq{0};
    std::atomic<uint64_t> m_nFiredSeq{0};
    std::atomic<uint64_t> m_nDroppedSeq{0};
    std::atomic<bool> m_bStarted{false};
    mutable std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_bStop = false;
    std::thread m_Thread;
    // The cancel runs apart from the watcher: one that cannot reach the server must not hold back the drop.
    std::thread m_CancelThread;
    std::atomic<bool> m_bCancelRunning{false};
    std::map<int, std::string> m_CancelSocketsBefore;
    // What the wait that passed its deadline last was, its limit and how it was ended.
    std::string m_sFiredWhat;
    int m_nFiredSeconds = 0;
    TWaitEnd m_FiredEnd = TWaitEnd::CancelThenDrop;
    // The sockets open when the login now running began.
    std::map<int, std::string> m_LoginSocketsBefore;
};

// One wait on the server, from construction to destruction: bounded by seconds (0 or less: the enclosing wait's
// bound, or none). what names the wait in the time-out message; its text must outlive the object.
class TWatchedWait {
public:
    TWatchedWait(TDbConnection& conn, int seconds, std::string_view what, TWaitEnd end = TWaitEnd::CancelThenDrop);
    ~TWatchedWait();
    TWatchedWait(const TWatchedWait&) = delete;
    TWatchedWait& operator=(const TWatchedWait&) = delete;

    // True when the deadline passed during this wait (or a wait inside it) and the cancel was sent.
    bool Fired() const;
    // True when the connection was dropped after the grace.
    bool Dropped() const;
    // The bound in force: this wait's own, or the enclosing one's when that ends first.
    int Seconds() const { return m_Arm.Seconds; }
    // Raises the time-out error when the deadline passed, else e itself.
    [[noreturn]] void Raise(const EDbError& e) const;
    // Raises the time-out when the deadline passed during a call that returned as if nothing happened: its answer
    // came during the grace, or the connection was dropped under it.
    void Passed(const std::string& backend) const;

private:
    TConnectionWatch* m_pWatch;
    TConnectionWatch::TArm m_Before;
    TConnectionWatch::TArm m_Arm;
    uint64_t m_nSeq = 0;
};

// The wait of one statement's whole execution, its limit the statement's own.
class TStatementWatchdog : public TWatchedWait {
public:
    static constexpr int kDropGraceSeconds = TConnectionWatch::kDropGraceSeconds;
    TStatementWatchdog(int seconds, TDbConnection& conn) : TWatchedWait(conn, seconds, "The statement") {}
};

// True for the error a TWatchedWait raised at its time-out (a login's too).
bool IsWaitTimeOut(const EDbError& e);

// The watch of conn, made at its first use; every connection has one.
TConnectionWatch& WatchOf(TDbConnection& conn);
// Stops and forgets the watch of conn: its destructor calls this, after Close.
void EndWatch(TDbConnection& conn);
// The limit of each single wait of conn on its server (a fetch, a write of rows, a commit, a catalogue query, a
// statement the back end sends itself); a statement's own limit is its CommandTimeout. 0 means no limit.
inline void SetWaitLimit(TDbConnection& conn, int seconds) { WatchOf(conn).SetWaitLimit(seconds); }
inline int WaitLimit(TDbConnection& conn) { return WatchOf(conn).WaitLimit(); }

// Runs call as one wait on conn bounded by seconds; an error it raises after the deadline passed becomes the
// time-out error naming what, and a call that returns over a link dropped under it raises that too.
template <class F>
auto Watched(TDbConnection& conn, int seconds, std::string_view what, F&& call) -> decltype(call())
{
    TWatchedWait wait(conn, seconds, what);
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            wait.Passed(conn.BackendName());
        } else {
            auto result = call();
            wait.Passed(conn.BackendName());
            return result;
        }
    } catch (const EDbError& e) {
        wait.Raise(e);
    }
}

// The same, bounded by the connection's wait limit.
template <class F>
auto Watched(TDbConnection& conn, std::string_view what, F&& call) -> decltype(call())
{
    return Watched(conn, WaitLimit(conn), what, std::forward<F>(call));
}

// The inodes of this process's sockets, by descriptor, as /proc names them ("socket:[123]").
std::map<int, std::string> OpenSockets();
// The sockets open now that were not open, or were another socket, in before.
std::map<int, std::string> SocketsOpenedSince(const std::map<int, std::string>& before);
// The socket of descriptor fd as OpenSockets names it; empty when fd is none.
std::map<int, std::string> SocketsOf(int fd);
// Shuts down each socket still open as the same socket: a read or write on it, in any thread, fails at once.
void ShutdownSockets(const std::map<int, std::string>& sockets);

} // namespace kdn2
