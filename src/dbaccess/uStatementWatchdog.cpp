// Breaks off a statement that runs past its time-out, and drops a connection whose server no longer answers.
#include "dbaccess/uStatementWatchdog.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

TStatementWatchdog::TStatementWatchdog(int seconds, TDbConnection& conn)
    : TStatementWatchdog(
          seconds, [&conn] { conn.Cancel(); }, [&conn] { conn.Drop(); })
{
}

TStatementWatchdog::TStatementWatchdog(int seconds, std::function<void()> cancel, std::function<void()> drop)
    : m_nSeconds(seconds)
{
    if (seconds <= 0) return;
    m_Thread = std::thread([this, cancel = std::move(cancel), drop = std::move(drop)] {
        std::unique_lock lock(m_Lock);
        if (m_Done.wait_for(lock, std::chrono::seconds(m_nSeconds), [this] { return m_bStop; })) return;
        m_bFired = true;
        m_CancelThread = std::thread(cancel);
        if (!drop || m_Done.wait_for(lock, std::chrono::seconds(kDropGraceSeconds), [this] { return m_bStop; })) return;
        m_bDropped = true;
        lock.unlock();
        drop();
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
    if (m_CancelThread.joinable()) m_CancelThread.join();
}

std::map<int, std::string> OpenSockets()
{
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || !target.starts_with("socket:")) continue;
        out[std::atoi(entry.path().filename().c_str())] = target;
    }
    return out;
}

std::map<int, std::string> SocketsOpenedSince(const std::map<int, std::string>& before)
{
    std::map<int, std::string> opened;
    for (const auto& [fd, inode] : OpenSockets()) {
        const auto was = before.find(fd);
        if (was == before.end() || was->second != inode) opened.emplace(fd, inode);
    }
    return opened;
}

void ShutdownSockets(const std::map<int, std::string>& sockets)
{
    const std::map<int, std::string> now = OpenSockets();
    for (const auto& [fd, inode] : sockets) {
        const auto it = now.find(fd);
        if (it != now.end() && it->second == inode) ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace kdn2
