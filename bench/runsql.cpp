// Runs a one-query script through the /RUNSQL statement road into a CSV file, and measures a child process's wall
// time and peak memory, so the script run can be set beside the sqlite3 and psql shells writing the same rows.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/uScriptRunner.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"

using namespace kdn2;

namespace {

// Connects as /Connect does and runs the query with the mode's defaults: Query-1.csv in folder.
int Run(const std::string& connectionString, const std::string& folder, const std::string& sql)
{
    TKdExConnection conn;
    conn.SetConnectionString(connectionString);
    conn.Connect();
    std::unique_ptr<TDBVendorOp> op;
    if (connectionString.find("ProviderName=PostgreSQL") != std::string::npos)
        op = std::make_unique<TDBVendorOp_PostgreSQL>();
    else
        op = std::make_unique<TDBVendorOp>();
    conn.SetVendorOp(op.get());
    TScriptRunSettings settings;
    settings.OutputFolder = folder + "/";
    TScriptRunner runner(conn, settings);
    runner.Run(sql + ";\r\n");
    conn.SetVendorOp(nullptr);
    return 0;
}

// Runs argv as a child with its standard output in outFile and prints "<seconds> <peak KiB>".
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
    std::printf("%.4f %ld\n", secs, ru.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 5 && std::strcmp(argv[1], "run") == 0) return Run(argv[2], argv[3], argv[4]);
        if (argc >= 4 && std::strcmp(argv[1], "measure") == 0) return Measure(argv[2], argv + 3);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: runsql run CONNECTION FOLDER SQL | measure OUTFILE COMMAND...\n");
    return 2;
}
