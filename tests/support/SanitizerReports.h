// The sanitized program's crashes, told apart from its own failures. This test program sets the sanitizers' options
// in its own environment as it starts, so every program it starts (by this runner, a shell, timeout(1), a script)
// and every copy such a program forks gets them: a report ends that process with an exit code of its own and is
// written to a file, and a test during which a report was written fails, naming it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kdn2::test {

// The exit code a sanitizer report ends a program with: neither the program's own (0, 1) nor a shell's (126, 127,
// 128 + a signal).
constexpr int kSanitizerExitCode = 86;

// The environment entries of a run the test sends a crash signal (SIGSEGV, SIGABRT, SIGILL, ...) on purpose: the
// signal ends the program as it ends a build without the sanitizers, and no report of it is written.
std::map<std::string, std::string> CrashSignalSentOnPurpose();

// Remembers the command line of a program run started as pid, for a report to name.
void RememberRun(pid_t pid, const std::string& commandLine);

// Fails the running test when a run ended with kSanitizerExitCode: a report of it follows once the test ends.
void ExpectNoSanitizerExit(const std::string& commandLine, int exitCode);

} // namespace kdn2::test
