// An import into an SQLite file that a reader holds a shared lock on while the import's COMMIT waits for it: the
// database refuses the COMMIT, and every count the run gives is held against count(*) of the table once the reader
// let go. The reader is a second connection of this process, its transaction opened by a read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// A second connection to the file: Hold opens a transaction and reads, which keeps a shared lock until Release.
class TReader {
public:
    explicit TReader(const std::string& file)
    {
        sqlite3_open_v2(file.c_str(), &m_Db, SQLITE_OPEN_READWRITE, nullptr);
        // A read that meets the run's COMMIT under way waits for it rather than failing.
        sqlite3_busy_timeout(m_Db, 60000);
    }
    ~TReader()
    {
        Release();
        sqlite3_close(m_Db);
    }
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    // count(*) of t; inside the held transaction, the rows committed when the lock was taken.
    int64_t Rows()
    {
        sqlite3_stmt* stmt = nullptr;
        int64_t rows = -1;
        if (sqlite3_prepare_v2(m_Db, "select count(*) from t", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return rows;
    }
    // The rows committed, read with the lock taken.
    int64_t Hold()
    {
        sqlite3_exec(m_Db, "begin", nullptr, nullptr, nullptr);
        m_bHeld = true;
        return Rows();
    }
    void Release()
    {
        if (m_bHeld) sqlite3_exec(m_Db, "commit", nullptr, nullptr, nullptr);
        m_bHeld = false;
    }

private:
    sqlite3* m_Db = nullptr;
    bool m_bHeld = false;
};

struct TRoad {
    const char* Name;
    // The /Connect switch of the file.
    std::string (*Connect)(const std::string& file);
};

const TRoad kRoads[] = {
    {"internal", [](const std::string& file) { return "/Connect=SQLITE:@/" + file; }},
    {"sqliteodbc", [](const std::string& file) { return "/Connect=Driver=SQLite3;Database=" + file; }},
};

struct TTable {
    const char* Name;
    const char* Columns;
    bool Keyed;
};

const TTable kTables[] = {
    {"with a key", "a integer primary key, b text", true},
    {"without a key", "a integer, b text", false},
};

std::string Rows(int64_t from, int64_t to)
{
    std::string csv;
    for (int64_t i = from; i <= to; ++i) csv += fmt::format("{},y\n", i);
    return csv;
}

// What the run said of the rows committed: the count of its message, or -1 when it gave none.
int64_t SaidCommitted(const std::string& said)
{
    static const TTextPattern committed(R"((\d+) rows of the file (?:were committed|stored) before it)");
    const auto match = committed.Search(said);
    return match ? std::stoll((*match)[1]) : -1;
}

class RefusedCommit : public ::testing::Test {
protected:
    std::string MakeDb(const TTable& table)
    {
        const std::string file = m_Dir.file(fmt::format("t{}.db", m_nDb++));
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_exec(db, fmt::format("create table t ({})", table.Columns).c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return file;
    }

    // The run's words against the table: exit 1, a key refused only where the file repeats one (a batch sent again
    // inside the refused transaction repeats its own), and the count it gives is count(*). Where the run's time-out
    // broke the COMMIT's wait off before the database's own lock wait ended (the two limits are the same), the
    // rows of the group are said unknown: the table then holds from the count to the count and those.
    static void Judge(const ProgramResult& r, int64_t rows, bool keyRefused)
    {
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.exitCode, 1) << said;
        // The repeated key may never be reached: a commit group's time limit can come first on a slow machine, and
        // its refused COMMIT ends the run there.
        if (!keyRefused) EXPECT_EQ(said.find("UNIQUE"), std::string::npos) << said;
        static const TTextPattern unknownText(R"(whether the (\d+) rows after them were committed is unknown)");
        if (const auto unknown = unknownText.Search(said)) {
            EXPECT_LE(SaidCommitted(said), rows) << said;
            EXPECT_GE(SaidCommitted(said) + std::stoll((*unknown)[1]), rows) << said;
            return;
        }
        EXPECT_NE(said.find("database is locked"), std::string::npos) << said;
        EXPECT_NE(said.find("refused the COMMIT"), std::string::npos) << said;
        EXPECT_EQ(SaidCommitted(said), rows) << said;
    }

    TempDir m_Dir;
    int m_nDb = 0;
};

// A reader holds its lock from before the run on: nothing is stored, and the run says none was. A file whose last
// row repeats the first key fails its last batch, whose rows before it go again one by one: the count after that
// failure is of the COMMIT's answer too.
TEST_F(RefusedCommit, ALockHeldFromTheStartStoresNothingAndSaysSo)
{
    constexpr int kRows = 5000;
    struct TShape {
        const char* Name;
        bool KeyedOnly;
        std::string File;
    };
    const TShape kShapes[] = {
        {"a file that goes through", false, "a,b\n" + Rows(1, kRows)},
        {"its last row's key taken", true, "a,b\n" + Rows(1, kRows - 1) + "1,y\n"},
    };
    for (const TRoad& road : kRoads)
        for (const TTable& table : kTables)
            for (const TShape& shape : kShapes) {
                if (shape.KeyedOnly && !table.Keyed) continue;
                SCOPED_TRACE(fmt::format("{}, {}, {}", road.Name, table.Name, shape.Name));
                const std::string file = MakeDb(table);
                WriteBytes(m_Dir.file("in.csv"), shape.File);
                TReader reader(file);
                reader.Hold();
                const ProgramResult r = RunProgram({"/IMPORT", "/Timeout=2", road.Connect(file), "/TableName=t",
                                                    "/InFileName=" + m_Dir.file("in.csv"), "/SkipFirstRow"});
                reader.Release();
                const int64_t rows = reader.Rows();
                EXPECT_EQ(rows, 0) << r.out;
                Judge(r, rows, shape.KeyedOnly);
            }
}

// The reader takes its lock once the first group was committed (every 2 seconds), between two of the run's batches:
// the groups before it stay and are counted, the one the lock refused is not. A file the machine imports before a
// group was committed and the lock taken is made longer.
TEST_F(RefusedCommit, ALockTakenAfterTheFirstGroupKeepsTheGroupsBeforeIt)
{
    for (const TRoad& road : kRoads)
        for (const TTable& table : kTables) {
            SCOPED_TRACE(fmt::format("{}, {}", road.Name, table.Name));
            bool judged = false;
            for (int64_t total = 100000; !judged && total <= 3200000; total *= 2) {
                const std::string file = MakeDb(table);
                WriteBytes(m_Dir.file("in.csv"), "a,b\n" + Rows(1, total));
                int out[2];
                ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
                const pid_t pid = StartProgram({"/IMPORT", "/Timeout=2", road.Connect(file), "/TableName=t",
                                                "/InFileName=" + m_Dir.file("in.csv"), "/SkipFirstRow"},
                                               out[1]);
                ::close(out[1]);
                TReader reader(file);
                int status = 0;
                bool ended = false;
                while (reader.Rows() <= 0 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid))
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const int64_t before = ended ? total : reader.Hold();
                std::string said;
                char buffer[4096];
                for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                    said.append(buffer, static_cast<size_t>(n));
                ::close(out[0]);
                if (!ended) ::waitpid(pid, &status, 0);
                reader.Release();
                const int64_t rows = reader.Rows();
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // The whole file went before the lock: a longer one is tried.
                if (before == total) {
                    EXPECT_EQ(code, 0) << said;
                    EXPECT_EQ(rows, total) << said;
                    continue;
                }
                judged = true;
                EXPECT_GT(before, 0) << said;
                EXPECT_EQ(rows, before) << said;
                Judge({code, said, ""}, rows, false);
            }
            EXPECT_TRUE(judged) << "every file was imported before the lock was taken";
        }
}

// The same lock held past the run's default time limit and SQLite's lock wait, which is as long: no /Timeout is
// given. Every road and table waits side by side, each its own file and reader, so the case waits the limit once.
class RefusedCommitDefaultWait : public RefusedCommit {};

TEST_F(RefusedCommitDefaultWait, ALockHeldPastTheDefaultWaitIsSaidAsTheTableHoldsIt)
{
    constexpr int kRows = 5000;
    struct TRun {
        std::string Name;
        std::string File;
        std::unique_ptr<TReader> Reader;
        pid_t Pid = -1;
        int Out = -1;
    };
    std::vector<TRun> runs;
    WriteBytes(m_Dir.file("in.csv"), "a,b\n" + Rows(1, kRows));
    for (const TRoad& road : kRoads)
        for (const TTable& table : kTables) {
            TRun run;
            run.Name = fmt::format("{}, {}", road.Name, table.Name);
            run.File = MakeDb(table);
            run.Reader = std::make_unique<TReader>(run.File);
            run.Reader->Hold();
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            run.Pid = StartProgram({"/IMPORT", road.Connect(run.File), "/TableName=t",
                                    "/InFileName=" + m_Dir.file("in.csv"), "/SkipFirstRow"},
                                   out[1]);
            ::close(out[1]);
            run.Out = out[0];
            runs.push_back(std::move(run));
        }
    for (TRun& run : runs) {
        SCOPED_TRACE(run.Name);
        std::string said;
        char buffer[4096];
        for (ssize_t n; (n = ::read(run.Out, buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
        ::close(run.Out);
        int status = 0;
        ::waitpid(run.Pid, &status, 0);
        run.Reader->Release();
        const int64_t rows = run.Reader->Rows();
        EXPECT_EQ(rows, 0) << said;
        Judge({WIFEXITED(status) ? WEXITSTATUS(status) : -1, said, ""}, rows, false);
    }
}

} // namespace
} // namespace kdn2::test
