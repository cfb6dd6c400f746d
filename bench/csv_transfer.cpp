// Helpers of bench/csv_transfer.sh: a generated CSV file of 10 mixed columns, the table it loads into (SQLite or
// PostgreSQL), and a command's wall time and peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <string>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"

using namespace kdn2;

namespace {

// The CSV the import reads and the peers load: no title line, NULL as an empty unquoted field.
void Generate(const std::string& path, long rows)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw Exception("cannot write " + path);
    std::string line;
    for (long i = 0; i < rows; ++i) {
        line.clear();
        const char* note = i % 7 == 0 ? "\"品名, \"\"特注\"\"\"" : "plain note";
        fmt::format_to(std::back_inserter(line),
                       "{},C{},{},{}.{:02},{},{:04}-{:02}-{:02} {:02}:{:02}:{:02},{},{},{},{:04}-{:02}-{:02}\r\n", i,
                       100000 + i % 900000, note, i % 100000, i % 100, static_cast<double>(i) / 7.0, 2000 + i % 25,
                       1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 2 == 0 ? "true" : "false", i % 1000,
                       i % 3 == 0 ? "" : "x", 1990 + i % 30, 1 + i % 12, 1 + i % 28);
        std::fwrite(line.data(), 1, line.size(), f);
    }
    std::fclose(f);
}

const char* kColumns = "(id bigint, code varchar(20), note varchar(100), price numeric(12,2), ratio double precision, "
                       "created timestamp, flag boolean, qty integer, maybe varchar(10), born date)";

// A connection string of the internal provider for "sqlite:<file>" or "pg" (the test server's variables).
std::string ConnectionString(const std::string& target)
{
    if (target.rfind("sqlite:", 0) == 0)
        return "__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + target.substr(7);
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=" + env("KDN2_PG_HOST") +
           ";Port=" + env("KDN2_PG_PORT") + ";Database=postgres;UserName=" + env("KDN2_PG_USER") +
           ";Password=" + env("KDN2_PG_PASSWORD") + ";SSLMODE=DISABLE";
}

TKdN2cmd& Command(const std::string& target)
{
    static TDBVendorOp dialect;
    static TKdN2cmd cmd;
    auto conn = std::make_unique<TKdExConnection>();
    conn->SetConnectionString(ConnectionString(target));
    conn->Connect();
    conn->SetVendorOp(&dialect);
    cmd.SetConnection(std::move(conn));
    return cmd;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv as a child and prints its wall time, peak resident memory and CPU time (user and system together); with
// split, its wall time, user time, system time and peak resident memory instead. Its output goes to /dev/null.
int Measure(char** argv, bool split = false)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (split)
        std::printf("%.4f %.4f %.4f %ld\n", secs, Seconds(ru.ru_utime), Seconds(ru.ru_stime), ru.ru_maxrss);
    else
        std::printf("%.4f %ld %.4f\n", secs, ru.ru_maxrss, Seconds(ru.ru_utime) + Seconds(ru.ru_stime));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::string op = argc > 1 ? argv[1] : "";
        if (op == "gen" && argc == 4) {
            Generate(argv[2], std::atol(argv[3]));
            return 0;
        }
        if (op == "measure" && argc > 2) return Measure(argv + 2);
        if (op == "times" && argc > 2) return Measure(argv + 2, true);
        if (op == "create" && argc == 3) {
            TKdN2cmd& cmd = Command(argv[2]);
            cmd.Connection()->ExecuteSQL("drop table if exists t");
            cmd.Connection()->ExecuteSQL(std::string("create table t") + kColumns);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: csv_transfer gen CSV ROWS | create TARGET | measure COMMAND... | times COMMAND...\n"
                         "  TARGET: sqlite:<file> or pg\n");
    return 2;
}
