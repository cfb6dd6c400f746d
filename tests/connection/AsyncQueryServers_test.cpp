// Asynchronous statements against the test PostgreSQL and MariaDB servers: a cancel breaks off a sleeping
// statement on the server, reports it once and leaves the connection usable; reports reach the owning thread.
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "connection/uKdExConnection.h"
#include "connection/uKdExConnectionThread.h"
#include "dbaccess/ServerFixture.h"
#include "platform/uSynchronize.h"

namespace kdn2::test {
namespace {

using namespace std::chrono_literals;

// Holds one handler call: the record count, the message, the data set taken over from the handler,
// and the worker thread the connection reported during the call.
struct TReport {
    int64_t Records = 0;
    std::string Message;
    std::unique_ptr<TDataSet> DataSet;
    TKdExQueryThread* Thread = nullptr;
};

class AsyncServers : public ::testing::TestWithParam<std::string> {
protected:
    // Any parameter other than PostgreSQL selects the MySQL-side SQL.
    bool Pg() const { return GetParam() == "PostgreSQL"; }
    // Named apart from every other test's sleep: shards run at once against the same servers, and another test's
    // sleep seen running would pass for this one's before it started.
    std::string SleepSql() const
    {
        return Pg() ? "select pg_sleep(30) as async_servers_sleep" : "select sleep(30) as async_servers_sleep";
    }

    void SetUp() override
    {
        // When ServerParams gives nothing, the test fails under CI and is skipped elsewhere.
        auto p = ServerParams(GetParam());
        if (!p) {
            if (UnderCi()) FAIL() << GetParam() << " test server was not started";
            GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
        }
        m_sConnectionString =
            fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};Password={};"
                        "Database={}",
                        GetParam(), p->Server, p->Port, p->Username, p->Password, Pg() ? "postgres" : "mysql");
        // m_Watcher is a separate link to the same server. It is used only to count this test's
        // running sleeps.
        m_Watcher = CreateDbConnection(GetParam());
        m_Watcher->Open(*p);
        conn = std::make_unique<TKdExConnection>();
        conn->SetConnectionString(m_sConnectionString);
        conn->Connect();
    }

    // The handler that keeps every report.
    TKdSqlTerminateEvent Recorder()
    {
        return [this](TKdExConnection& c, int64_t records, const std::string& message, std::unique_ptr<TDataSet>& ds,
                      uint32_t, uint32_t) {
            // The data set is moved out of the handler's reference, which leaves the caller's
            // pointer empty.
            reports.push_back({records, message, std::move(ds), c.SqlThread()});
        };
    }

    // Runs the steps the worker hands over until done() or the time is up; true when done() came true.
    static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // CheckSynchronize runs the steps the worker hands to this thread. Reports reach the
            // handler only while this loop pumps.
            CheckSynchronize(10);
        }
        return true;
    }

    // Statements of this test still running on the server, seen from a second link.
    int RunningSleeps()
    {
        // The query text must match the sleep's text exactly, and its alias makes it unique to
        // this test. On PostgreSQL only active sessions count.
        const std::string sql =
            Pg() ? "select count(*) from pg_stat_activity where state = 'active' and query = '" + SleepSql() + "'"
                 : "select count(*) from information_schema.processlist where info = '" + SleepSql() + "'";
        return std::stoi(Scalar(*m_Watcher, sql));
    }

    std::string m_sConnectionString;
    std::unique_ptr<TDbConnection> m_Watcher;
    std::unique_ptr<TKdExConnection> conn;
    std::vector<TReport> reports;
};

TEST_P(AsyncServers, CancelBreaksOffTheStatementAndReportsOnce)
{
    conn->CreateResultSetAsync(SleepSql(), nullptr, Recorder(), false, false, false);
    ASSERT_TRUE(PumpUntil([&] { return RunningSleeps() == 1; })) << "the statement never reached the server";
    ASSERT_TRUE(conn->IsBusySql());
    // The busy rule holds while the statement runs.
    EXPECT_THROW(conn->BeginTrans(), TKdDBException);
    EXPECT_THROW(conn->Query1("select 1"), TKdDBException);
    EXPECT_THROW(conn->ExecuteSQLAsync("select 1", nullptr, Recorder()), TKdDBException);

    const auto cancelled = std::chrono::steady_clock::now();
    conn->CancelAsyncSql();
    // The cancel report is delivered inside CancelAsyncSql itself, before any pumping.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Message, "SQLを中断しました。");
    EXPECT_FALSE(reports[0].DataSet);
    // The worker finishes later. Pumping lets it detach, and the connection is then no longer
    // busy.
    ASSERT_TRUE(PumpUntil([&] { return conn->SqlThread() == nullptr && !conn->IsBusySql(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 2s);
    // Pumping for 100 ms with a condition that never comes true gives any late report time to
    // arrive.
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(reports.size(), 1u) << "the worker's own report must find no handler";
    EXPECT_EQ(RunningSleeps(), 0);
    // The same connection still answers a plain query after the cancel.
    EXPECT_EQ(conn->Query1("select 40 + 2"), "42");
}

TEST_P(AsyncServers, HandlerThatStartsTheNextStatementGetsASecondReportFromTheSameThread)
{
    std::vector<std::string> texts;
    TKdExQueryThread* first = nullptr;
    TKdExQueryThread* second = nullptr;
    TKdSqlTerminateEvent handler = [&](TKdExConnection& c, int64_t, const std::string& message,
                                       std::unique_ptr<TDataSet>& ds, uint32_t, uint32_t) {
        ASSERT_TRUE(message.empty()) << message;
        texts.push_back(ds && !ds->Eof() ? ds->Fields(0).AsString() : "<none>");
        if (!first) {
            first = c.SqlThread();
            // The handler starts the next statement from inside its own call. The test expects the
            // second report to come from the same worker object and no worker to be left running.
            c.CreateResultSetAsync("select 'second'", nullptr, handler, false, false, false);
        } else {
            second = c.SqlThread();
        }
    };
    conn->CreateResultSetAsync("select 'first'", nullptr, handler, false, false, false);
    ASSERT_TRUE(PumpUntil([&] { return texts.size() == 2 && conn->SqlThread() == nullptr; }));
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(TKdExConnection::GetRunningCount(), 0);
}

TEST_P(AsyncServers, BidirectionalQueryArrivesInMemoryOnItsFirstRow)
{
    // With the fourth argument set to true, the report's data set already knows its record count,
    // 3, before the rows are read.
    conn->CreateResultSetAsync("select 1 as n union all select 2 union all select 3", nullptr, Recorder(), true, false,
                               false);
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
    ASSERT_TRUE(reports[0].DataSet) << reports[0].Message;
    TDataSet& ds = *reports[0].DataSet;
    EXPECT_EQ(ds.RecordCount(), 3);
    std::string rows;
    for (; !ds.Eof(); ds.Next()) rows += ds.Fields(0).AsString();
    EXPECT_EQ(rows, "123");
}

TEST_P(AsyncServers, StatementReportsRowsAndErrorsCarryTheServersMessage)
{
    conn->ExecuteSQLAsync("select no_such_column from no_such_table", nullptr, Recorder());
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty() && conn->SqlThread() == nullptr; }));
    // The reported message carries the server's error text, which names the missing table or
    // column.
    EXPECT_NE(reports[0].Message.find("no_such"), std::string::npos) << reports[0].Message;
    EXPECT_FALSE(conn->IsBusySql());
}

TEST_P(AsyncServers, DestroyingTheConnectionCancelsAndWaits)
{
    conn->CreateResultSetAsync(SleepSql(), nullptr, Recorder(), false, false, false);
    ASSERT_TRUE(PumpUntil([&] { return RunningSleeps() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    // Destroying the connection cancels the statement and waits for it, without calling the
    // handler. The server-side sleep ends within 5 s.
    conn.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(PumpUntil([&] { return RunningSleeps() == 0; }, 5s));
}

TEST_P(AsyncServers, AsynchronousDisconnectCloses)
{
    conn->Disconnect(true);
    EXPECT_FALSE(conn->Connected());
    EXPECT_FALSE(conn->IsBusySql());
}

// Each parameter value also serves as the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Servers, AsyncServers, ::testing::Values("PostgreSQL", "MySQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2::test
