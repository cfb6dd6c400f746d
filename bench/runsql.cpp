// Measures a child process's wall time and peak memory, so `kdn2cmd /RUNSQL` writing a CSV file can be set beside
// the sqlite3 and psql shells writing the same rows (bench/runsql.sh).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Runs argv as a child with its standard output in outFile and prints "<wall seconds> <peak KiB> <CPU seconds>"
// (CPU time, user and system, stays comparable on a busy machine); fails when the child does not exit with 0.
int Measure(const char* outFile, char** argv)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(outFile, "w", stdout)) _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::printf("%.4f %ld %.4f\n", secs, ru.ru_maxrss, cpu);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "measure") == 0) return Measure(argv[2], argv + 3);
    std::fprintf(stderr, "usage: runsql measure OUTFILE COMMAND...\n");
    return 2;
}
