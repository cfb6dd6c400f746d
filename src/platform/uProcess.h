// Child processes: a shell command line run with its standard output captured through a pipe.
#pragma once

#include <string>

namespace kdn2::platform {

// What a finished command left behind.
struct TProcessResult {
    // False when the shell could not be started at all (no pipe, no process).
    bool Started = false;
    // The exit status when the process exited normally; -1 when it was killed by a signal or never started.
    int ExitCode = -1;
    // Every byte the command wrote to its standard output, undecoded.
    std::string Output;
};

// Runs commandLine with /bin/sh -c; its standard output goes to a pipe that is read to the end, standard input and
// standard error are this process's own. Waits for the process, so ExitCode is its final status.
TProcessResult RunShellCapture(const std::string& commandLine);

} // namespace kdn2::platform
