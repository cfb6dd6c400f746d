// Breaks off a statement that runs past its time-out: a watcher thread calls the back end's cancel at the deadline
// unless the statement ended first, and drops the connection when the cancel has not ended it within a short grace
// (a server that stops answering never answers the cancel either). Shared by the network back ends, whose client
// libraries have no such limit; with the sockets a connection opened, for the libraries that do not name theirs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kdn2 {

class TDbConnection;

// Lives for the time one statement runs; 0 seconds or less watches nothing.
class TStatementWatchdog {
public:
    // Seconds the cancel is given to end the statement before the connection is dropped.
    static constexpr int kDropGraceSeconds = 3;

    // At the deadline calls conn.Cancel(), and conn.Drop() when the statement still runs kDropGraceSeconds later.
    TStatementWatchdog(int seconds, TDbConnection& conn);
    TStatementWatchdog(int seconds, std::function<void()> cancel, std::function<void()> drop = {});
    // Stops watching; returns once the watcher and its cancel have gone, so neither outlives the statement.
    ~TStatementWatchdog();
    TStatementWatchdog(const TStatementWatchdog&) = delete;
    TStatementWatchdog& operator=(const TStatementWatchdog&) = delete;

    // True when the deadline passed and the cancel was sent.
    bool Fired() const { return m_bFired; }
    // True when the connection was dropped after the grace.
    bool Dropped() const { return m_bDropped; }
    int Seconds() const { return m_nSeconds; }

private:
    int m_nSeconds;
    std::atomic<bool> m_bFired{false};
    std::atomic<bool> m_bDropped{false};
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_bStop = false;
    std::thread m_Thread;
    // The cancel runs apart from the watcher: one that cannot reach the server must not hold back the drop.
    std::thread m_CancelThread;
};

// The inodes of this process's sockets, by descriptor, as /proc names them ("socket:[123]").
std::map<int, std::string> OpenSockets();
// The sockets open now that were not open, or were another socket, in before.
std::map<int, std::string> SocketsOpenedSince(const std::map<int, std::string>& before);
// Shuts down each socket still open as the same socket: a read or write on it, in any thread, fails at once.
void ShutdownSockets(const std::map<int, std::string>& sockets);

} // namespace kdn2
