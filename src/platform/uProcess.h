// Child processes: a shell command line run with its standard output captured through a pipe.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// standard error are this process's own. Waits for the process, so ExitCode is its final status. An interrupt meanwhile
// ends the run at once (TInterruptEndsAtOnce); the shell is sent SIGTERM when this process ends, however it ends.
TProcessResult RunShellCapture(const std::string& commandLine);

// Starts argv[0] (looked up on PATH when it holds no "/") with the arguments as they stand, no shell between;
// standard input is /dev/null, the other streams are this process's own, no other descriptor is inherited. Returns the process id, or -1 with errno
// set when it could not be started. The child is ended when this process exits while it still runs, and sent SIGTERM
// when this process ends in any other way (SIGKILL included).
int SpawnProcess(const std::vector<std::string>& argv);

// The signals that end the program as SIGTERM does: an interrupt, a closed terminal or ssh session (SIGHUP), the
// quit key, and SIGUSR1 and SIGALRM, whose default is to end the process too.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};

// Sends SIGTERM to every child SpawnProcess or RunShellCapture started that has not ended yet, and to their
// descendants. Safe inside a signal handler: a program ended by one of kEndingSignals must not leave, say, an ssh
// tunnel or an @HOST command running. SpawnProcess and RunShellCapture install a handler that does this and then
// dies of the signal as before, unless the program already handles the signal itself (its own handler then calls
// this).
void EndChildrenNow();

// True while the child pid has not ended; an ended child is reaped.
bool ProcessRunning(int pid);

// True when the process pid holds a socket listening on TCP port (IPv4 or IPv6), read from /proc. Something else
// answering on the port does not count: another program may have taken it between choosing it and listening.
bool ProcessListensOn(int pid, int port);

// How a forked copy of the process ended.
struct TForkedResult {
    int ExitCode = -1;        // -1 when a signal ended it
    int Signal = 0;           // the signal that ended it, else 0
    std::string Message;      // what an exception leaving the work said (exit code 1)
    bool OutOfMemory = false; // std::bad_alloc left the work
};

// Hands bytes on, from the forked copy to the caller of RunForked.
using TForkedWrite = std::function<void(std::string_view)>;

// Runs work in a forked copy of this process: the bytes work passes to its write function reach put here, in order.
// For work inside libraries that end the process themselves when memory runs out (an abort, a trap, a segmentation
// fault): that end is reported here, and the run goes on to end with a message. An exception leaving work ends the
// copy with exit code 1 and its message (std::bad_alloc: OutOfMemory). The copy holds only the calling thread, so no other thread may hold a lock
// the work needs (start no drawing library before). A signal that ends this process ends the copy too; an exception
// leaving put ends it at once.
TForkedResult RunForked(const std::function<void(const TForkedWrite&)>& work, const TForkedWrite& put);

// Ends the child: SIGTERM, after two seconds SIGKILL; waits for it and reaps it.
void StopProcess(int pid);

// The full path of program: itself when it holds a "/", else the first executable of that name on PATH; empty when
// there is none.
std::string FindOnPath(const std::string& program);

} // namespace kdn2::platform
