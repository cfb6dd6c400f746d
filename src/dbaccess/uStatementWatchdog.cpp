// Bounds every wait of the program on a server: the watch of one connection, and the drop of a connection whose
// server no longer answers.
#include "dbaccess/uStatementWatchdog.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <unordered_map>

#include "base/uConvert.h"
#include "base/uLog.h"
#include "platform/uInterrupt.h"
#include "platform/uResourceLimits.h"

namespace kdn2 {

namespace {

// How often the watcher looks at the deadline: arming it is a store the watcher is not woken for.
constexpr auto kPoll = std::chrono::milliseconds(100);

int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::nanoseconds(1); }

constexpr int64_t kNanosPerSecond = 1000000000;

} // namespace

uint64_t TConnectionWatch::Arm(TArm arm)
{
    // The watcher first: a deadline armed that no thread watches would be left behind by a start that fails.
    if (arm.Deadline != 0 && !m_bStarted.load()) {
        std::lock_guard lock(m_Lock);
        if (!m_Thread.joinable()) {
            m_bStop = false;
            m_Thread = platform::StartThread("to watch the time limit", [this] { Run(); });
        }
        m_bStarted = true;
    }
    // Armed around every fetch of a row: plain stores ordered by the number, which only this thread writes, instead
    // of a locked instruction for each (perf put a twentieth of an export's CPU time there). The watcher's loads
    // acquire, so one that sees a field of this arm sees the number odd, and one that sees it even sees every field.
    const uint64_t before = m_nSeq.load(std::memory_order_relaxed);
    m_nSeq.store(before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_nDeadline.store(arm.Deadline, std::memory_order_relaxed);
    m_nEnd.store(static_cast<int>(arm.End), std::memory_order_relaxed);
    m_nSeconds.store(arm.Seconds, std::memory_order_relaxed);
    m_pWhat.store(arm.What.data(), std::memory_order_relaxed);
    m_nWhat.store(arm.What.size(), std::memory_order_relaxed);
    const uint64_t seq = before + 2;
    m_nSeq.store(seq, std::memory_order_release);
    return seq;
}

TConnectionWatch::TArm TConnectionWatch::Armed() const
{
    // Only the connection's own thread arms, and it is the caller: what it reads is stable.
    const char* what = m_pWhat.load();
    return {m_nDeadline.load(), static_cast<TWaitEnd>(m_nEnd.load()), m_nSeconds.load(),
            what ? std::string_view(what, m_nWhat.load()) : std::string_view()};
}

bool TConnectionWatch::ReadArm(uint64_t& seq, TArm& arm) const
{
    seq = m_nSeq.load();
    if (seq % 2 != 0) return false;
    arm = Armed();
    return m_nSeq.load() == seq;
}

void TConnectionWatch::Run()
{
    std::unique_lock lock(m_Lock);
    while (!m_bStop) {
        m_Wake.wait_for(lock, kPoll, [this] { return m_bStop; });
        if (m_bStop) break;
        uint64_t seq = 0;
        TArm arm;
        if (!ReadArm(seq, arm) || arm.Deadline == 0 || Now() < arm.Deadline || m_nFiredSeq.load() == seq) continue;
        Fire(lock, seq, arm);
    }
}

bool TConnectionWatch::WaitGrace(std::unique_lock<std::mutex>& lock, uint64_t seq)
{
    const int64_t dropAt = Now() + int64_t{kDropGraceSeconds} * kNanosPerSecond;
    while (!m_bStop && Now() < dropAt) {
        m_Wake.wait_for(lock, kPoll, [this] { return m_bStop; });
        uint64_t now = 0;
        TArm current;
        // The wait ended (or another began) within the grace.
        if (ReadArm(now, current) && now != seq) return false;
    }
    return !m_bStop;
}

void TConnectionWatch::FireLogin(std::unique_lock<std::mutex>& lock, uint64_t seq, const TArm& arm)
{
    if (!WaitGrace(lock, seq)) return;
    m_sFiredWhat = arm.What;
    m_nFiredSeconds = arm.Seconds;
    m_FiredEnd = TWaitEnd::Login;
    m_nFiredSeq = seq;
    m_nDroppedSeq = seq;
    const std::map<int, std::string> before = m_LoginSocketsBefore;
    while (!m_bStop) {
        uint64_t now = 0;
        TArm current;
        if (ReadArm(now, current) && now != seq) return;
        lock.unlock();
        ShutdownSockets(SocketsOpenedSince(before));
        lock.lock();
        m_Wake.wait_for(lock, kPoll, [this] { return m_bStop; });
    }
}

void TConnectionWatch::Fire(std::unique_lock<std::mutex>& lock, uint64_t seq, const TArm& arm)
{
    if (arm.End == TWaitEnd::Login) {
        FireLogin(lock, seq, arm);
        return;
    }
    m_FiredEnd = arm.End;
    m_sFiredWhat = arm.What;
    m_nFiredSeconds = arm.Seconds;
    m_nFiredSeq = seq;
    if (arm.End != TWaitEnd::Drop) {
        if (m_CancelThread.joinable() && !m_bCancelRunning) m_CancelThread.join();
        // A cancel still waiting from an earlier deadline is not sent again: the drop follows.
        if (!m_CancelThread.joinable()) {
            m_CancelSocketsBefore = OpenSockets();
            m_bCancelRunning = true;
            try {
                m_CancelThread = platform::StartThread("to cancel the statement", [this] {
                    try {
                        m_Conn.Cancel();
                    } catch (const std::exception&) {
                        // A cancel that fails leaves the wait to the drop.
                    }
                    m_bCancelRunning = false;
                });
            } catch (const platform::EThreadNotStarted&) {
                // Nor does a cancel that cannot start: the drop still ends the wait, with the time-out message.
                m_bCancelRunning = false;
            }
        }
        // The wait that ends within the grace was ended by the cancel.
        if (!WaitGrace(lock, seq)) return;
    }
    m_nDroppedSeq = seq;
    lock.unlock();
    if (arm.End == TWaitEnd::CancelThenEndRun) {
        uint64_t now = 0;
        TArm current;
        while (!ReadArm(now, current)) std::this_thread::yield();
        // Unless the wait ended this very moment, and with it the library call the link must not fail under.
        if (now == seq) EndRun();
        lock.lock();
        return;
    }
    m_Conn.Drop();
    // A cancel that waits for the server may hold the library's locks the failed call needs on its way out.
    if (m_bCancelRunning) ShutCancelSockets();
    lock.lock();
}

void TConnectionWatch::EndRun() const
{
    const std::string message = TimedOutError(EDbError(m_Conn.BackendName(), "")).what();
    // The lines logged so far reach the log file, as on the run's own way out.
    Logger().Terminate();
    platform::EndRunNow(GetDefaultEncoding()->GetBytes(message));
}

void TConnectionWatch::ShutCancelSockets()
{
    // The connection's own thread waits on the server meanwhile: the sockets opened since the cancel began are
    // the cancel's.
    ShutdownSockets(SocketsOpenedSince(m_CancelSocketsBefore));
}

void TConnectionWatch::Stop()
{
    {
        std::lock_guard lock(m_Lock);
        m_bStop = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
    // A cancel sent to a server that never answers it returns once its socket is shut; a cancel that opens another
    // one meanwhile finds it shut on the next round.
    for (int round = 0; m_CancelThread.joinable() && m_bCancelRunning; ++round) {
        ShutCancelSockets();
        // A cancel that goes over the connection's own link (Firebird's) returns once that is dropped.
        if (round > 0) m_Conn.Drop();
        std::this_thread::sleep_for(kPoll);
    }
    if (m_CancelThread.joinable()) m_CancelThread.join();
    std::lock_guard lock(m_Lock);
    m_bStop = false;
    m_bStarted = false;
}

TWatchedWait::TWatchedWait(TDbConnection& conn, int seconds, std::string_view what, TWaitEnd end)
{
    TConnectionWatch& watch = WatchOf(conn);
    m_Before = watch.Armed();
    m_Arm = {seconds > 0 ? Now() + int64_t{seconds} * kNanosPerSecond : 0, end, seconds, what};
    if (m_Before.Deadline != 0 && (m_Arm.Deadline == 0 || m_Before.Deadline < m_Arm.Deadline)) {
        // The enclosing wait ends first: its limit is the one that passes, and the message names it.
        m_Arm.Deadline = m_Before.Deadline;
        m_Arm.Seconds = m_Before.Seconds;
        m_Arm.What = m_Before.What;
    }
    const bool outermost = m_Before.Deadline == 0;
    if (end == TWaitEnd::Login && m_Arm.Deadline != 0) {
        std::map<int, std::string> before = OpenSockets();
        std::lock_guard lock(watch.m_Lock);
        watch.m_LoginSocketsBefore = std::move(before);
    }
    m_pWatch = &watch;
    if (m_Arm.Deadline == 0) {
        // Unbounded; an outermost one still ends what a handler may take for the last wait's time-out.
        if (outermost) watch.m_nTopSeq = watch.m_nSeq.load() + 1;
        return;
    }
    m_nSeq = watch.Arm(m_Arm);
    if (outermost) watch.m_nTopSeq = m_nSeq;
}

TWatchedWait::~TWatchedWait()
{
    if (m_nSeq == 0) return;
    try {
        m_pWatch->Arm(m_Before);
    } catch (const platform::EThreadNotStarted& e) {
        // The watcher stopped inside the wait (a connection closed) cannot start again for the wait around it, which
        // would go on without its limit; a destructor cannot raise it.
        platform::EndRunNow(GetDefaultEncoding()->GetBytes(e.what()));
    }
}

bool TWatchedWait::Fired() const { return m_nSeq != 0 && m_pWatch->m_nFiredSeq.load() >= m_nSeq; }

bool TWatchedWait::Dropped() const { return m_nSeq != 0 && m_pWatch->m_nDroppedSeq.load() >= m_nSeq; }

void TWatchedWait::Raise(const EDbError& e) const
{
    // A link the watch shut under an earlier wait, whose error a caller took for a refusal and went on, fails
    // this one: the time-out is what ended it.
    const bool ended = Fired() || m_pWatch->LinkDropped();
    if (ended && !IsWaitTimeOut(e) && !m_pWatch->m_Conn.SaysWhyItTimedOut(e)) throw m_pWatch->TimedOutError(e);
    throw e;
}

void TWatchedWait::Passed(const std::string& backend) const
{
    // An answer that came after the deadline, during the cancel's grace, is late all the same: the run goes no
    // further on it than on one that never came.
    if (Fired() || Dropped()) throw m_pWatch->TimedOutError(EDbError(backend, ""));
}

bool TConnectionWatch::TimedOut() const
{
    const uint64_t top = m_nTopSeq.load();
    return top != 0 && m_nFiredSeq.load() >= top;
}

EDbError TConnectionWatch::TimedOutError(const EDbError& e) const
{
    std::string what;
    int seconds = 0;
    TWaitEnd end = TWaitEnd::CancelThenDrop;
    {
        std::lock_guard lock(m_Lock);
        what = m_sFiredWhat;
        seconds = m_nFiredSeconds;
        end = m_FiredEnd;
    }
    if (end == TWaitEnd::Login)
        return EDbError(e.Backend(),
                        fmt::format("The server did not complete the login within the login time-out of {} seconds.",
                                    seconds),
                        e.NativeCode(), "HYT00", e.Position());
    return EDbError(e.Backend(), fmt::format("{} was broken off after its time-out of {} seconds.", what, seconds),
                    e.NativeCode(), e.SqlState(), e.Position());
}

void TConnectionWatch::Raise(const EDbError& e) const
{
    if ((TimedOut() || LinkDropped()) && !IsWaitTimeOut(e) && !m_Conn.SaysWhyItTimedOut(e)) throw TimedOutError(e);
    throw e;
}

namespace {

// The watches by connection: the access layer's connection class stays as its callers were built against. The
// table is never destroyed: a connection owned by a static object closes through its doors at exit, after a
// table made later than that object would already be gone.
std::mutex g_WatchesLock;
std::unordered_map<const TDbConnection*, std::unique_ptr<TConnectionWatch>>& Watches()
{
    static auto* const watches = new std::unordered_map<const TDbConnection*, std::unique_ptr<TConnectionWatch>>();
    return *watches;
}

} // namespace

TConnectionWatch& WatchOf(TDbConnection& conn)
{
    std::lock_guard lock(g_WatchesLock);
    std::unique_ptr<TConnectionWatch>& watch = Watches()[&conn];
    if (!watch) watch = std::make_unique<TConnectionWatch>(conn);
    return *watch;
}

void EndWatch(TDbConnection& conn)
{
    std::unique_ptr<TConnectionWatch> watch;
    {
        std::lock_guard lock(g_WatchesLock);
        const auto it = Watches().find(&conn);
        if (it == Watches().end()) return;
        watch = std::move(it->second);
        Watches().erase(it);
    }
    watch->Stop();
}

bool IsWaitTimeOut(const EDbError& e)
{
    const std::string_view text = e.what();
    return text.find(" was broken off after its time-out of ") != std::string_view::npos ||
           text.starts_with("The server did not complete the login within the login time-out of ");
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

std::map<int, std::string> SocketsOf(int fd)
{
    std::map<int, std::string> out;
    if (fd < 0) return out;
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
    if (!ec && target.starts_with("socket:")) out[fd] = target;
    return out;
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
