// Program body: one command object runs one mode; any error ends the run with its message and exit code 1.
#include <csignal>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "app/uKdN2cmd.h"
#include "base/uLog.h"
#include "base/uTextFile.h"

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

} // namespace

int main(int argc, char** argv)
{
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
        auto cmd = std::make_unique<kdn2::TKdN2cmd>();
        cmd->DoCommand(args);
        return 0;
    } catch (const std::exception& e) {
        try {
            kdn2::WriteStdoutLine(TerminalLines(e.what()));
        } catch (...) {
        }
    } catch (...) {
        try {
            kdn2::WriteStdoutLine("Unknown error.");
        } catch (...) {
        }
    }
    return 1;
}
