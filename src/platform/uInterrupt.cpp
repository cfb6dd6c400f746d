// Ending signals: a handler that ends the run at once, unless a statement runs on a server: then a watcher thread
// cancels it first.
#include "platform/uInterrupt.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/uPlatform.h"
#include "platform/uProcess.h"
#include "platform/uResourceLimits.h"

namespace kdn2::platform {

namespace {

// How long a cancelled statement has to end, how often the cancel is sent again meanwhile, and how long the run's own
// thread then has to unwind.
constexpr auto kGrace = std::chrono::seconds(5);
constexpr auto kCancelAgain = std::chrono::milliseconds(500);
constexpr auto kUnwind = std::chrono::seconds(1);

int g_WakeFd[2] = {-1, -1};
void (*g_UndoFiles)() = nullptr;
// Released by the watcher once it waits for a wake-up. A fork while a thread is still starting copies the locks that
// thread holds (a sanitizer's allocator has no fork handlers), and the forked drawing copy waited on them for ever.
std::binary_semaphore g_WatcherWaits{0};
std::atomic<bool> g_Interrupted{false};
// Set by the first signal: a second one ends the run without waiting.
std::atomic<bool> g_SignalSeen{false};
// Whoever sets it writes "Interrupted.": main() on its way out, or the watcher or a handler ending the run at once.
std::atomic<bool> g_EndClaimed{false};
std::atomic<int> g_AtOnce{0};
std::atomic<int> g_Statements{0};
// A round of cancels is under way.
std::atomic<bool> g_Cancelling{false};
// Live TInterruptHeld sections, and the signal that came during one, acted on when the last ends.
std::atomic<int> g_Held{0};
std::atomic<int> g_HeldSignal{0};
// The signals this handler was installed for, and those the run started with ignored (bit per signal number).
std::atomic<unsigned long> g_Caught{0};
std::atomic<unsigned long> g_Ignored{0};

// The live cancels; every call of one happens under the lock, so a cancel whose owner is going waits for the call.
std::mutex g_CancelLock;
const TInterruptCancel* g_Cancels[16]{};

std::mutex g_WaitLock;
std::condition_variable g_Wake;

// The line of a TInterruptAwaitsOutcome while one lives, and the one that was live when the signal came.
std::atomic<const char*> g_Awaited{nullptr};
std::atomic<const char*> g_AwaitedAtSignal{nullptr};
// The server answered that work of the run was committed: an interrupt no longer undoes everything.
std::atomic<bool> g_Committed{false};
constexpr std::string_view kInterruptedAfterCommit =
    "Interrupted after the server had committed work of this run: what it committed stays in the database; only "
    "what was not committed yet was rolled back.\n";

// The run's last line, on standard output, or on standard error where standard output cannot take it (closed when
// the run started, full, a pipe whose reader left). Async-signal-safe.
void WriteEndLine(std::string_view line) noexcept
{
    int fd = StandardStreamWasClosed(STDOUT_FILENO) ? STDERR_FILENO : STDOUT_FILENO;
    for (size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (fd == STDOUT_FILENO && done == 0) {
            fd = STDERR_FILENO;
        } else {
            return;
        }
    }
}

// Async-signal-safe: strlen and write only.
void WriteMessage()
{
    const char* awaited = g_AwaitedAtSignal.load();
    if (!awaited) {
        WriteEndLine(g_Committed.load() ? kInterruptedAfterCommit : "Interrupted.\n");
        return;
    }
    WriteEndLine(awaited);
    WriteEndLine("\n");
}

// Async-signal-safe: unlink, ftruncate, kill, write and _exit only.
[[noreturn]] void EndNow() noexcept
{
    if (g_UndoFiles) g_UndoFiles();
    EndChildrenNow();
    if (!g_EndClaimed.exchange(true)) WriteMessage();
    ::_exit(1);
}

// What a signal does once no TInterruptHeld holds it back.
void ActOnSignal(int sig)
{
    // Nothing runs on a server that could still be committed: the run ends here and now.
    if (g_SignalSeen.exchange(true) || g_WakeFd[1] < 0 || g_Statements.load() == 0 || g_AtOnce.load() > 0) EndNow();
    const char byte = static_cast<char>(sig);
    if (::write(g_WakeFd[1], &byte, 1) != 1) EndNow();
}

void OnSignal(int sig)
{
    const int savedErrno = errno;
    // The first signal alone says what the run was waiting for.
    if (!g_Interrupted.load()) g_AwaitedAtSignal.store(g_Awaited.load());
    g_Interrupted.store(true);
    // Stored before the sections are counted: either the handler sees none left, or the last one to end sees the
    // signal; whoever takes it back acts on it.
    g_HeldSignal.store(sig);
    if (g_Held.load() == 0 && g_HeldSignal.exchange(0) != 0) ActOnSignal(sig);
    errno = savedErrno;
}

// The ending signals, for a signal mask.
sigset_t EndingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

bool AnyCancel()
{
    std::lock_guard lock(g_CancelLock);
    for (const TInterruptCancel* c : g_Cancels)
        if (c) return true;
    return false;
}

void RunCancels()
{
    std::lock_guard lock(g_CancelLock);
    for (const TInterruptCancel* c : g_Cancels) {
        if (!c) continue;
        try {
            c->Run();
        } catch (...) {
            // Runs on the signal watcher, where nothing may escape (it would end the program before the run's own
            // clean-up). A cancel that cannot reach its server changes nothing; the wait below still ends the run.
        }
    }
}

void Watch()
{
    // The one thread that takes the ending signals: it waits in a read a signal breaks at once, whereas the run's own
    // thread may be inside a call that takes the signal only when it returns (a read of a large file, a page fault
    // under memory pressure).
    const sigset_t ending = EndingSignalSet();
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    g_WatcherWaits.release();
    char byte = 0;
    while (::read(g_WakeFd[0], &byte, 1) != 1)
        if (errno != EINTR) return;
    using Clock = std::chrono::steady_clock;
    if (g_AtOnce.load() > 0 || g_Statements.load() == 0 || !AnyCancel()) EndNow();
    const auto deadline = Clock::now() + kGrace;
    Clock::time_point nextCancel{};
    Clock::time_point unwound{};
    for (;;) {
        // After main() took the end over, the watcher is only the backstop for an exit that hangs.
        const auto now = Clock::now();
        if (g_AtOnce.load() > 0 || now >= deadline) EndNow();
        if (g_Statements.load() > 0) {
            unwound = {};
            // On a thread of their own: a cancel that cannot reach its server (PQcancel has no time-out) must not
            // hold the deadline up.
            if (now >= nextCancel && !g_Cancelling.exchange(true)) {
                try {
                    StartThread("to cancel the statement", [] {
                        RunCancels();
                        g_Cancelling.store(false);
                    }).detach();
                } catch (const EThreadNotStarted&) {
                    // Without a thread for the cancel the statement is not broken off: the run ends now, as it
                    // would at the deadline, and its server rolls back what the closed session left open.
                    EndNow();
                }
                nextCancel = now + kCancelAgain;
            }
        } else if (unwound == Clock::time_point{}) {
            unwound = now + kUnwind;
        } else if (now >= unwound) {
            EndNow();
        }
        std::unique_lock lock(g_WaitLock);
        g_Wake.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// A forked copy of the process has no watcher thread: its handler ends it at once.
void ForgetWatcher() { g_WakeFd[1] = -1; }

void Install(int sig)
{
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
}

} // namespace

void InstallInterruptHandler(void (*undoFiles)())
{
    static std::once_flag installed;
    std::call_once(installed, [undoFiles] {
        g_UndoFiles = undoFiles;
        // The installing thread (main() at the start) and every thread it starts from now on leave the signals to
        // the watcher; a child the program starts clears the mask before exec. Blocked before the handlers are in
        // place, so that a signal already pending (one that came before main(), which holds them blocked from its
        // first instruction) reaches the handler once the watcher takes the signals, never the default action.
        const sigset_t ending = EndingSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        if (::pipe2(g_WakeFd, O_CLOEXEC) != 0) {
            g_WakeFd[0] = g_WakeFd[1] = -1;
        } else {
            // A handler never blocks: a full pipe means a wake-up is pending already.
            ::fcntl(g_WakeFd[1], F_SETFL, O_NONBLOCK);
        }
        unsigned long caught = 0;
        unsigned long ignored = 0;
        for (int sig : kEndingSignals) {
            // A signal ignored from the start stays ignored, as for any program: nohup's SIGHUP, and SIGINT and
            // SIGQUIT of a shell's background job.
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
                ignored |= 1UL << sig;
                continue;
            }
            Install(sig);
            caught |= 1UL << sig;
        }
        g_Ignored.store(ignored);
        g_Caught.store(caught);
        if (g_WakeFd[0] < 0) {
            // No watcher: the handler ends the run itself, on whichever thread takes the signal.
            ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
            return;
        }
        try {
            StartThread("to watch for the ending signals", Watch).detach();
            g_WatcherWaits.acquire();
        } catch (const EThreadNotStarted&) {
            ::close(g_WakeFd[0]);
            ::close(g_WakeFd[1]);
            g_WakeFd[0] = g_WakeFd[1] = -1;
            ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
            throw;
        }
        ::pthread_atfork(nullptr, nullptr, ForgetWatcher);
    });
}

void ReclaimInterruptSignals()
{
    const unsigned long caught = g_Caught.load();
    const unsigned long ignored = g_Ignored.load();
    for (int sig : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if ((caught & (1UL << sig)) && current.sa_handler != OnSignal) Install(sig);
        // A library's handler over a signal the run inherited ignored would act on what the user's shell meant to
        // keep from the run (a script's background job gets SIGINT ignored).
        if ((ignored & (1UL << sig)) && current.sa_handler != SIG_IGN) ::signal(sig, SIG_IGN);
    }
}

bool Interrupted() { return g_Interrupted.load(); }

bool WorkCommitted() { return g_Committed.load(); }

void CheckInterrupted()
{
    if (Interrupted()) throw EInterrupted();
}

void EndRunInterrupted()
{
    if (g_EndClaimed.exchange(true)) {
        // The watcher or a handler is ending the process and has written the message.
        for (;;) ::pause();
    }
    WriteMessage();
}

void EndRunNow(std::string_view line)
{
    // A file being overwritten in place is finished first: the clean-up could not take the copy back.
    while (g_Held.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An interrupt that ends the run already writes its own message and exits.
    if (g_EndClaimed.exchange(true))
        for (;;) ::pause();
    if (g_UndoFiles) g_UndoFiles();
    EndChildrenNow();
    std::string out(line);
    out += '\n';
    WriteEndLine(out);
    ::_exit(1);
}

TInterruptCancel::TInterruptCancel(std::function<void()> cancel) : m_Cancel(std::move(cancel))
{
    std::lock_guard lock(g_CancelLock);
    for (const TInterruptCancel*& slot : g_Cancels) {
        if (slot) continue;
        slot = this;
        return;
    }
    // More links than slots: this one is not cancelled, and the run's end still comes within the grace time.
}

TInterruptCancel::~TInterruptCancel()
{
    std::lock_guard lock(g_CancelLock);
    for (const TInterruptCancel*& slot : g_Cancels)
        if (slot == this) slot = nullptr;
}

TInterruptibleStatement::TInterruptibleStatement()
{
    // Counted before the flag is read: either this thread sees the interrupt, or the watcher sees the statement.
    ++g_Statements;
    if (Interrupted()) {
        --g_Statements;
        throw EInterrupted();
    }
}

TInterruptibleStatement::~TInterruptibleStatement()
{
    {
        std::lock_guard lock(g_WaitLock);
        --g_Statements;
    }
    g_Wake.notify_all();
}

TInterruptAwaitsOutcome::TInterruptAwaitsOutcome(const char* line) : m_sBefore(g_Awaited.exchange(line)) {}

TInterruptAwaitsOutcome::~TInterruptAwaitsOutcome() { g_Awaited.store(m_sBefore); }

void TInterruptAwaitsOutcome::Answered(bool committed)
{
    // Marked before the awaited line is taken back: a signal handler in between writes one or the other, both true.
    if (committed) g_Committed.store(true);
    const char* line = g_Awaited.load();
    g_AwaitedAtSignal.compare_exchange_strong(line, nullptr);
}

TInterruptEndsAtOnce::TInterruptEndsAtOnce()
{
    CheckInterrupted();
    {
        std::lock_guard lock(g_WaitLock);
        ++g_AtOnce;
    }
    g_Wake.notify_all();
}

TInterruptEndsAtOnce::~TInterruptEndsAtOnce() { --g_AtOnce; }

TInterruptHeld::TInterruptHeld() { ++g_Held; }

TInterruptHeld::~TInterruptHeld()
{
    if (--g_Held != 0) return;
    if (const int sig = g_HeldSignal.exchange(0); sig != 0) ActOnSignal(sig);
}

} // namespace kdn2::platform
