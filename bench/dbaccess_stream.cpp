// Streams an SQLite table through the access layer and reports time and peak memory, beside the sqlite3 shell
// reading the same table; peak memory must not grow with the row count.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"

using namespace kdn2;

namespace {

// With create, the ForceCreateDatabase option is set so that a missing file is made; stream opens
// without it.
std::unique_ptr<TDbConnection> OpenDb(const std::string& path, bool create)
{
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.Database = path;
    if (create) p.SpecificOptions.Set("ForceCreateDatabase", "True");
    conn->Open(p);
    return conn;
}

void Create(const std::string& path, int64_t rows)
{
    // Deleting the file first lets create table succeed and the row count start fresh on a
    // repeated run.
    std::filesystem::remove(path);
    auto conn = OpenDb(path, true);
    conn->ExecDirect("create table t(id integer, name varchar(40), amount real, created datetime, data blob)");
    auto q = conn->CreateQuery();
    q->SetSql("insert into t values (:id, :name, :amount, :created, :data)");
    q->Params().ByName("data").DataType = ftBlob;
    // Rows are sent in batches of 10000. For example, 25000 rows go as 10000, 10000 and then 5000.
    const int batch = 10000;
    for (int64_t done = 0; done < rows;) {
        const int n = static_cast<int>(std::min<int64_t>(batch, rows - done));
        // The arrays must be emptied before each batch, because emplace_back appends and
        // ExecuteArray would otherwise see the previous batch's values as well.
        for (int i = 0; i < q->Params().Count(); ++i) q->Params()[i].ArrayValues.clear();
        for (int k = 0; k < n; ++k) {
            const int64_t id = done + k;
            q->Params()[0].ArrayValues.emplace_back(id);
            q->Params()[1].ArrayValues.emplace_back("name " + std::to_string(id));
            q->Params()[2].ArrayValues.emplace_back(static_cast<double>(id) / 7.0);
            q->Params()[3].ArrayValues.emplace_back(std::string("2024-01-02 03:04:05"));
            // The 16-byte blob repeats the low byte of the id.
            q->Params()[4].ArrayValues.emplace_back(TBytes(16, static_cast<uint8_t>(id)));
        }
        q->ExecuteArray(n);
        done += n;
    }
}

// Reads every field of every row as text, as an export does.
void Stream(const std::string& path)
{
    auto conn = OpenDb(path, false);
    auto q = conn->CreateQuery();
    q->SetSql("select * from t");
    q->SetFetchRows(1000);
    // The clock starts after the connection is opened, so only the query's open and fetching are
    // timed.
    const auto t0 = std::chrono::steady_clock::now();
    auto ds = q->Open();
    int64_t rows = 0;
    size_t bytes = 0;
    for (; !ds->Eof(); ds->Next()) {
        for (int i = 0; i < ds->FieldCount(); ++i) bytes += ds->Fields(i).AsString().size();
        ++rows;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld %zu %.4f\n", static_cast<long long>(rows), bytes, secs);
}

// Runs argv as a child and prints its wall time and peak resident memory; its output goes to /dev/null.
int Measure(char** argv)
{
    // The child sends its stdout to /dev/null and exits with 127 if it cannot exec. The parent
    // prints nothing and returns 1 if the wait fails or the child does not exit normally with
    // status 0.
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
    // ru_maxrss comes from the child's own usage as reported by wait4.
    std::printf("%.4f %ld\n", secs, ru.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "create") == 0) {
        Create(argv[2], std::stoll(argv[3]));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "stream") == 0) {
        Stream(argv[2]);
        return 0;
    }
    // argv + 2 is the null-terminated rest of the command line, which execvp takes directly.
    if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return Measure(argv + 2);
    std::fprintf(stderr, "usage: dbaccess_stream create FILE ROWS | stream FILE | measure COMMAND...\n");
    return 2;
}
