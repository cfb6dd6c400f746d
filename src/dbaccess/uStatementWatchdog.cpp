#include "dbaccess/uStatementWatchdog.h"

#include <chrono>

namespace kdn2 {

TStatementWatchdog::TStatementWatchdog(int seconds, std::function<void()> cancel) : m_nSeconds(seconds)
{
    if (seconds <= 0) return;
    m_Thread = std::thread([this, cancel = std::move(cancel)] {
        std::unique_lock lock(m_Lock);
        if (m_Done.wait_for(lock, std::chrono::seconds(m_nSeconds), [this] { return m_bStop; })) return;
        m_bFired = true;
        lock.unlock();
        cancel();
    });
}

TStatementWatchdog::~TStatementWatchdog()
{
    if (!m_Thread.joinable()) return;
    {
        std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Done.notify_all();
    m_Thread.join();
}

} // namespace kdn2
