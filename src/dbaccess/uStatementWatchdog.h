// Breaks off a statement that runs past its time-out: a watcher thread calls the back end's cancel at the deadline
// unless the statement ended first. Shared by the network back ends, whose client libraries have no such limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kdn2 {

// Lives for the time one statement runs; 0 seconds or less watches nothing.
class TStatementWatchdog {
public:
    TStatementWatchdog(int seconds, std::function<void()> cancel);
    // Stops watching; returns once the watcher has gone, so the cancel never outlives the statement.
    ~TStatementWatchdog();
    TStatementWatchdog(const TStatementWatchdog&) = delete;
    TStatementWatchdog& operator=(const TStatementWatchdog&) = delete;

    // True when the deadline passed and the cancel was sent.
    bool Fired() const { return m_bFired; }
    int Seconds() const { return m_nSeconds; }

private:
    int m_nSeconds;
    std::atomic<bool> m_bFired{false};
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_bStop = false;
    std::thread m_Thread;
};

} // namespace kdn2
