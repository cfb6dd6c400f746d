// Streams a table of a PostgreSQL or MariaDB test server through the access layer and times array execution;
// run by dbaccess_servers.sh, which starts the servers and measures the peers beside it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbaccess/uDbAccess.h"

using namespace kdn2;

namespace {

std::unique_ptr<TDbConnection> OpenServer(const std::string& backend)
{
    const std::string prefix = backend == "MySQL" ? "KDN2_MYSQL" : "KDN2_PG";
    auto env = [&](const char* suffix) {
        const char* v = std::getenv((prefix + suffix).c_str());
        if (!v) throw Exception(prefix + suffix + " is not set");
        return std::string(v);
    };
    TDbConnectParams p;
    p.ProviderName = backend;
    p.Server = env("_HOST");
    p.Port = std::atoi(env("_PORT").c_str());
    p.Username = env("_USER");
    p.Password = env("_PASSWORD");
    p.Database = backend == "MySQL" ? "kdn2bench" : "postgres";
    auto conn = CreateDbConnection(backend);
    conn->Open(p);
    return conn;
}

// Reads every field of every row of the table as text, as an export does.
void Stream(const std::string& backend, const std::string& table)
{
    auto conn = OpenServer(backend);
    auto q = conn->CreateQuery();
    q->SetSql("SELECT * FROM " + table);
    q->SetFetchRows(1000);
    auto ds = q->Open();
    int64_t rows = 0;
    size_t bytes = 0;
    for (; !ds->Eof(); ds->Next()) {
        for (int i = 0; i < ds->FieldCount(); ++i) bytes += ds->Fields(i).AsString().size();
        ++rows;
    }
    std::printf("%lld %zu\n", static_cast<long long>(rows), bytes);
}

// Inserts rows through one array execution into a fresh table and prints the seconds it took.
void Array(const std::string& backend, int rows)
{
    auto conn = OpenServer(backend);
    conn->ExecDirect("DROP TABLE IF EXISTS kdn2_array");
    conn->ExecDirect("CREATE TABLE kdn2_array (id int PRIMARY KEY, name varchar(40), amount double precision, "
                     "created timestamp)");
    auto q = conn->CreateQuery();
    q->SetSql("INSERT INTO kdn2_array (id, name, amount, created) VALUES (:id, :name, :amount, :created)");
    q->Params().ByName("created").DataType = ftDateTime;
    for (int i = 0; i < rows; ++i) {
        q->Params()[0].ArrayValues.emplace_back(int64_t{i});
        q->Params()[1].ArrayValues.emplace_back("name " + std::to_string(i));
        q->Params()[2].ArrayValues.emplace_back(i / 7.0);
        TDateTimeValue v;
        v.Year = 2024;
        v.Month = 1 + i % 12;
        v.Day = 1 + i % 28;
        v.Hour = i % 24;
        q->Params()[3].ArrayValues.emplace_back(v);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t n = q->ExecuteArray(rows);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (n != rows) throw Exception("array execution inserted " + std::to_string(n) + " rows");
    std::printf("%.4f\n", secs);
}

// Runs argv as a child and prints its wall time and peak resident memory; its output goes to /dev/null.
int Measure(char** argv)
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
    std::printf("%.4f %ld\n", secs, ru.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc >= 4 && std::strcmp(argv[1], "stream") == 0) {
            Stream(argv[2], argv[3]);
            return 0;
        }
        if (argc >= 4 && std::strcmp(argv[1], "array") == 0) {
            Array(argv[2], std::atoi(argv[3]));
            return 0;
        }
        if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return Measure(argv + 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: dbaccess_servers stream BACKEND TABLE | array BACKEND ROWS | measure COMMAND...\n");
    return 2;
}
