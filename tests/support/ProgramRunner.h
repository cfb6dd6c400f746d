// Runs the built kdn2cmd as a child process, feeding standard input and capturing standard output, or a command
// line in this process through the command object as the program's main() runs it.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kdn2::test {

struct ProgramResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the program with args under LC_ALL=C.UTF-8 (LANGUAGE unset); env entries are set on top (an empty value
// unsets the variable).
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& input = "",
                         const std::map<std::string, std::string>& env = {}, const std::string& workDir = "");
// RunProgram with another copy of the program (one that has its own log file beside it, for instance).
ProgramResult RunProgramAt(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "", const std::map<std::string, std::string>& env = {},
                           const std::string& workDir = "");

// A standard stream the program starts without, as `<&-` and `>&-` of a shell leave it.
constexpr int kClosedStream = -2;

// RunProgramAt with standard input inFd and standard output outFd: a descriptor of the caller, kClosedStream, or -1
// for an empty input and a captured output as RunProgram gives; standard error is captured.
ProgramResult RunProgramWithStreams(const std::string& program, const std::vector<std::string>& args, int inFd,
                                    int outFd);

// Starts the program with args in the environment RunProgram gives it, its standard output going to outFd (the
// caller closes its own copy) and standard input inFd (-1: this process's) and standard error this process's; returns
// its process id. fileSizeLimit is the child's `ulimit -f` in bytes. The ending signals are at their defaults but
// for ignoredSignals, which the program starts with ignored (nohup, a script's background job); env entries are set
// as for RunProgram.
pid_t StartProgram(const std::vector<std::string>& args, int outFd, rlim_t fileSizeLimit = RLIM_INFINITY, int inFd = -1,
                   const std::vector<int>& ignoredSignals = {}, const std::map<std::string, std::string>& env = {});

// Runs the command line through TKdN2cmd::DoCommand in this process, with input as standard input and standard
// output captured: what the program would print and exit with, less the cost of starting it (which the sanitized
// build makes a good part of a second). An error ends the output with its message on a line of its own, exit code 1.
ProgramResult RunInProcess(const std::vector<std::string>& args, const std::string& input = "");

// A fresh empty folder under the system temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes bytes to a file, replacing it.
void WriteBytes(const std::string& path, const std::string& bytes);
// Reads a whole file as bytes.
std::string ReadBytes(const std::string& path);
// The value of an environment variable, empty when it is not set.
std::string Env(const char* name);
// A PostgreSQL client (psql, createdb, dropdb) itself rather than the distribution's wrapper of the same name, which
// starts a Perl interpreter first (most of a short psql run's processor time) and may add a local cluster's host,
// port and configuration folder that the program, linked to libpq alone, never gets.
std::string PgClient(const std::string& name);

// Makes a character device node at path inside a test's scratch folder (a full device is 1 7, a null device 1 3);
// false when it cannot be made or opened there (not root, a nodev mount), and the caller skips.
bool MakeCharDevice(const std::string& path, unsigned major, unsigned minor);

// The entry at path itself, a link not followed (a failed test when there is none).
struct stat LinkStat(const std::string& path);
// The names in a folder, sorted: what a writer left there besides the names it was given shows as a fault.
std::vector<std::string> NamesIn(const std::string& folder);

// Standard output of a command run by the shell; empty when it cannot be started.
std::string ShellOutput(const std::string& command);
// Whether a command run by the shell exits with 0; what it writes on either stream is read and dropped.
bool ShellSucceeds(const std::string& command);

} // namespace kdn2::test
