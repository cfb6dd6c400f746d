// The ending signals of a run, caught from its first moment: the database statement a run waits for is cancelled on
// its server before the run ends with "Interrupted." and exit code 1.
#pragma once

#include <functional>
#include <stdexcept>
#include <string_view>

namespace kdn2::platform {

// What a thread waiting at a check point gets once the run is interrupted.
class EInterrupted : public std::runtime_error {
public:
    EInterrupted() : std::runtime_error("Interrupted.") {}
};

// Catches the signals of kEndingSignals from now on, once per process; a signal ignored when the program started
// stays ignored (nohup's SIGHUP, SIGINT of a background job). undoFiles puts the output files being written back as
// they were; it runs inside a signal handler, so it may call async-signal-safe functions only.
//
// The handler marks the run interrupted. While no TInterruptibleStatement lives, nothing runs on a server that
// could still be committed, and the handler ends the run at once: output files put back, children ended,
// "Interrupted.", exit code 1; a server rolls back what a closed session left open, SQLite from its journal. While
// one lives, the handler wakes a watcher thread, which calls every live TInterruptCancel (again every half second, so that a
// statement sent just after the first cancel is broken off too); the run's own thread, failing with the cancelled
// statement or stopped at its next check point, unwinds as on any error (the open transaction rolled back with the
// connection, written files and children gone with their owners) and main() ends the run with EndRunInterrupted.
// The run ends at once all the same at a second signal, inside a TInterruptEndsAtOnce, a second after the statement
// ended, or five seconds after the signal. The signals are taken by the watcher thread alone, so that the end comes
// at once whatever the run's own thread is inside (a read of a large file); a child started through uProcess clears
// the mask before exec.
void InstallInterruptHandler(void (*undoFiles)());

// Puts the run's own dispositions of the ending signals back over those a library put in their place: the handler
// where the run catches a signal, SIG_IGN where it started with the signal ignored. libfbclient puts its handler of
// SIGINT and SIGTERM in at its first attachment, even over an ignored signal; that handler starts the library's
// shutdown, which closes every attachment under the calls still running on it.
void ReclaimInterruptSignals();

// True once an ending signal was caught.
bool Interrupted();

// True once a server answered that work of this run was committed (TInterruptAwaitsOutcome::Answered): a run that
// ends failed from then on leaves that work in the database.
bool WorkCommitted();

// A check point: raises EInterrupted once an ending signal was caught, so that nothing new reaches a database.
void CheckInterrupted();

// For main(): writes "Interrupted." and returns, after which the run ends with exit code 1; never returns when the
// watcher is ending the process already.
void EndRunInterrupted();

// Ends the run from any thread, as an interrupt does when it cannot wait for the run's own thread: once no
// TInterruptHeld section is live, the output files put back, children ended, line (its bytes as written, without the
// line end) on standard output instead of "Interrupted.", exit code 1. For a thread that waits inside a library call
// which nothing can end safely; nothing is written when an interrupt is ending the run already.
[[noreturn]] void EndRunNow(std::string_view line);

// While it lives, an interrupt calls cancel on the watcher thread to break off what the run waits for on a server.
class TInterruptCancel {
public:
    explicit TInterruptCancel(std::function<void()> cancel);
    // Returns only when no call of cancel runs any longer.
    ~TInterruptCancel();
    TInterruptCancel(const TInterruptCancel&) = delete;
    TInterruptCancel& operator=(const TInterruptCancel&) = delete;

    void Run() const { m_Cancel(); }

private:
    std::function<void()> m_Cancel;
};

// While it lives, the thread runs a statement on a database server (or its commit): an interrupt cancels it and
// waits for it to end, so that nothing of it is committed after the run ended. Raises EInterrupted instead when the
// run is interrupted already: nothing new reaches a database then.
class TInterruptibleStatement {
public:
    TInterruptibleStatement();
    ~TInterruptibleStatement();
    TInterruptibleStatement(const TInterruptibleStatement&) = delete;
    TInterruptibleStatement& operator=(const TInterruptibleStatement&) = delete;
};

// While it lives, the thread waits for the answer to a request that changes the server whatever becomes of the
// run (a COMMIT sent): an interrupt that comes meanwhile ends the run with line instead of "Interrupted.", unless
// Answered() said before the section ended that the answer came, for it then says nothing the run does not know.
// line must last as long as the process (a literal). An answer that says the work was committed (committed true)
// makes every later end by an interrupt say so instead of "Interrupted.", which stands for work rolled back.
class TInterruptAwaitsOutcome {
public:
    explicit TInterruptAwaitsOutcome(const char* line);
    ~TInterruptAwaitsOutcome();
    TInterruptAwaitsOutcome(const TInterruptAwaitsOutcome&) = delete;
    TInterruptAwaitsOutcome& operator=(const TInterruptAwaitsOutcome&) = delete;

    void Answered(bool committed);

private:
    const char* m_sBefore;
};

// While it lives, the thread waits on something no cancel breaks (a connection attempt, a shell command): an
// interrupt ends the run at once. Raises EInterrupted when the run is interrupted already.
class TInterruptEndsAtOnce {
public:
    TInterruptEndsAtOnce();
    ~TInterruptEndsAtOnce();
    TInterruptEndsAtOnce(const TInterruptEndsAtOnce&) = delete;
    TInterruptEndsAtOnce& operator=(const TInterruptEndsAtOnce&) = delete;
};

// While it lives, an ending signal waits, and is acted on as it arrived when the last such section ends: for a file
// being overwritten in place, which the clean-up could not take back half done.
class TInterruptHeld {
public:
    TInterruptHeld();
    ~TInterruptHeld();
    TInterruptHeld(const TInterruptHeld&) = delete;
    TInterruptHeld& operator=(const TInterruptHeld&) = delete;
};

} // namespace kdn2::platform
