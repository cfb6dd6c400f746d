// Program body: one command object runs one mode; any error ends the run with its message and exit code 1.
#include <csignal>
#include <exception>
#include <memory>

#include "app/uKdN2cmd.h"
#include "base/uLog.h"
#include "base/uTextFile.h"

int main(int argc, char** argv)
{
    // A closed pipe must surface as a failed write, not kill the process silently.
    std::signal(SIGPIPE, SIG_IGN);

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
            kdn2::WriteStdoutLine(e.what());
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
