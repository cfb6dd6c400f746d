// Program body: one command object runs one mode; any error ends the run with its message and exit code 1.
#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/uKdN2cmd.h"
#include "base/uLog.h"
#include "base/uTextEncoder.h"
#include "base/uTextFile.h"
#include "platform/uInterrupt.h"
#include "platform/uPlatform.h"
#include "platform/uProcess.h"
#include "platform/uResourceLimits.h"
#include "base/uSafeFileWriter.h"

namespace {

// Messages built for dialog boxes break lines with a bare CR, which a terminal reads as "back to the start of this
// line" and overwrites; standard output gets LF.
std::string TerminalLines(std::string_view message)
{
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        if (message[i] != '\r') {
            out += message[i];
        } else if (i + 1 >= message.size() || message[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

// The message of a run that failed, on standard output unless an interrupt ended the run. A standard output that
// cannot take it (closed, full, a pipe whose reader left) leaves standard error as the one place to tell it; the
// message of such a failure names the cause itself, so it is told there once.
void Say(std::string_view message) noexcept
{
    if (kdn2::platform::Interrupted()) return;
    const std::string text = TerminalLines(message);
    try {
        if (!kdn2::platform::StandardStreamWasClosed(STDOUT_FILENO)) {
            kdn2::WriteStdoutLine(text);
            return;
        }
    } catch (...) {
        // Told on standard error below.
    }
    kdn2::WriteStderrLine(text);
}

// The ending signals wait from the program's first instruction until main() puts its handlers in place: one that
// comes meanwhile (while the log starts, say) ends the run as every interrupt does, never by the default action. Only
// the loading of the program and its libraries, before any code of its own, is left to the default action.
__attribute__((constructor(101))) void HoldEndingSignals()
{
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : kdn2::platform::kEndingSignals) sigaddset(&ending, sig);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a descriptor: a closed standard stream would give its number to the next one opened.
    kdn2::platform::OpenClosedStandardStreams();
    // A closed pipe must surface as a failed write, not kill the process silently.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a write beyond the file size limit (ulimit -f): a write error that removes the unfinished file.
    std::signal(SIGXFSZ, SIG_IGN);
    // The log starts before the command line is read and writes its last lines on every way out.
    struct LogSession {
        LogSession() { kdn2::Logger(); }
        ~LogSession() { kdn2::Logger().Terminate(); }
    } logSession;

    kdn2::TStringList args(argv + 1, argv + argc);
    try {
        // An interrupt is caught from the first moment, so that it ends every run the same way (a long statement, a
        // connection attempt, formatting a large file), not only one that has started writing a file. Inside the
        // try: its watcher thread may not start under a tight memory limit, which ends the run with a message.
        kdn2::InstallInterruptCleanup();
        auto cmd = std::make_unique<kdn2::TKdN2cmd>();
        cmd->DoCommand(args);
        cmd.reset();
        // A signal during the last step ends the run as interrupted even when that step finished.
        if (!kdn2::platform::Interrupted()) {
            const std::optional<std::string> lost = kdn2::StandardOutputLost();
            if (!lost) return 0;
            kdn2::WriteStderrLine(*lost);
            return 1;
        }
    } catch (const std::bad_alloc&) {
        Say("Out of memory" + kdn2::platform::MemoryLimitNote() + ".");
    } catch (const std::exception& e) {
        // After an interrupt the error (the cancelled statement's) is its consequence, not the reason the run ended.
        Say(e.what());
    } catch (...) {
        // The top of the program: whatever escaped ends the run with exit code 1 and a message, never a crash.
        Say("Unknown error.");
    }
    if (kdn2::platform::Interrupted()) kdn2::platform::EndRunInterrupted();
    return 1;
}
