// The modes over the ADO road's ODBC drivers, as a user runs them: DSN-less strings, the dialect the log names,
// the driver's own messages, a tunnel refused, hard values through export and import, a cancel from a second thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

#include "support/TestPaths.h"
#include "connection/uKdExConnection.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdUniConnection.h"
#include "connection/uProviderADO.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uDbAccess.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/SilentListener.h"

namespace kdn2::test {
namespace {

class OdbcModes : public ::testing::Test {
protected:
    TempDir dir;
    std::string Connect() const { return "/Connect=Driver=SQLite3;Database=" + dir.file("t.db"); }
    ProgramResult Run(std::vector<std::string> args, const std::string& input = "") { return RunProgram(args, input); }
};

TEST_F(OdbcModes, ExportThenImportOfHardValuesGivesTheSameFile)
{
    const std::string columns =
        "(id int primary key, t varchar(100), e varchar(10), n numeric(20,4), ts datetime, b blob)";
    const std::string script =
        "create table h " + columns +
        ";\n"
        "insert into h values (1, 'a\"b''c' || char(13, 10) || 'line2 日本語 🍣', '', 123456.7891, "
        "'2024-01-02 03:04:05.123', x'00ff0d0a22');\n"
        "insert into h values (2, null, null, -0.5, null, null);\n"
        "create table h2 " +
        columns + ";\n";
    ProgramResult r = Run({"/RUNSQL", Connect()}, script);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Run({"/EXPORT", Connect(), "/TableName=h", "/OutFileName=" + dir.file("h.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Run({"/IMPORT", Connect(), "/SkipFirstRow", "/UnquotedEmptyIsNull=True", "/TableName=h2",
             "/InFileName=" + dir.file("h.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = Run({"/EXPORT", Connect(), "/TableName=h2", "/OutFileName=" + dir.file("h2.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("h2.csv")), ReadBytes(dir.file("h.csv")));
    EXPECT_NE(ReadBytes(dir.file("h.csv")).find("日本語 🍣"), std::string::npos);
}

// SQLite keeps a date column's text as written: through its driver a text in a form of its own (milliseconds of
// zero, an offset) or a day outside the calendar comes back as that text, not as the date it reads as or an
// error; a text holding a NUL byte goes in and comes out whole. Both roads write the same file, each road's file is
// imported on the other, and the database compares class and bytes.
TEST_F(OdbcModes, SQLiteDateTextsAndNulBytesComeBackAsStored)
{
    const std::string internal = "/Connect=SQLITE:@/" + dir.file("t.db");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = dir.file("t.db");
    p.SpecificOptions.Set("ForceCreateDatabase", "True");
    std::unique_ptr<TDbConnection> db = CreateDbConnection("SQLite");
    db->Open(p);
    for (const char* t : {"o", "c1", "c2", "c3"})
        db->ExecDirect(fmt::format("create table {} (id int primary key, d date, dt datetime, s text)", t));
    const char* const rows[][3] = {
        {"'2024-02-29'", "'2024-02-29 12:00:00'", "'a' || char(0) || 'b'"},
        {"'2024-02-30'", "'2024-02-29 12:00:00.000'", "char(0)"},
        {"'2024-13-01'", "'2024-02-29 12:00:00+05:00'", "'x'"},
        {"'2024-02-29 00:00:00'", "'2024-02-30 10:00:00'", "''"},
    };
    for (size_t k = 0; k < std::size(rows); ++k)
        db->ExecDirect(fmt::format("insert into o values ({}, {}, {}, {})", k + 1, rows[k][0], rows[k][1], rows[k][2]));
    const std::string viaInternal = dir.file("i.csv"), viaOdbc = dir.file("o.csv");
    const std::vector<std::vector<std::string>> runs = {
        {"/EXPORT", internal, "/TableName=o", "/OutFileName=" + viaInternal},
        {"/IMPORT", Connect(), "/SkipFirstRow", "/TableName=c1", "/InFileName=" + viaInternal},
        {"/EXPORT", Connect(), "/TableName=o", "/OutFileName=" + viaOdbc},
        {"/IMPORT", internal, "/SkipFirstRow", "/TableName=c2", "/InFileName=" + viaOdbc},
        {"/IMPORT", Connect(), "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=c3", "/InFileName=" + viaOdbc},
    };
    for (const auto& args : runs) {
        const ProgramResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.out;
    }
    EXPECT_EQ(ReadBytes(viaOdbc), ReadBytes(viaInternal));
    for (const char* copy : {"c1", "c2", "c3"}) {
        const std::string columns = "id, typeof(d), hex(d), typeof(dt), hex(dt), typeof(s), hex(s)";
        for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", copy}, {copy, "o"}})
            EXPECT_EQ(Scalar(*db, fmt::format("select group_concat(id) from (select {0} from {1} except select {0} "
                                              "from {2})",
                                              columns, a, b)),
                      "")
                << a << " against " << b;
    }
}

TEST_F(OdbcModes, NonAsciiNamesAndMessagesKeepTheirLength)
{
    // Debian's SQLite driver has no wide entry points: the lengths it reports count UTF-8 bytes, more than the
    // converted names hold, and the rest of the buffer must not come along.
    const std::string out = dir.file("out");
    std::filesystem::create_directory(out);
    ProgramResult r = Run({"/RUNSQL", Connect(), "/OutputFolder=" + out},
                          "create table \"表\" (id int, \"値段\" int);\ninsert into \"表\" values (1, 2);\n"
                          "select * from \"表\";\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(out + "/Query-1.csv"), "\"id\",\"値段\"\r\n1,2\r\n");
    r = Run({"/RUNSQL", Connect()}, "select * from \"無い表\"");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("no such table: 無い表"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\0'), std::string::npos);
}

TEST_F(OdbcModes, FailuresEndWithTheDriversMessage)
{
    const struct {
        std::vector<std::string> args;
        std::string input, phrase;
    } cases[] = {
        {{"/RUNSQL", Connect()}, "select * from no_such_table", "no such table"},
        // A tunnel exists on the internal road only: never a direct connection instead.
        {{"/RUNSQL", Connect() + ";__SSHHostName=gateway"}, "select 1", "SSH tunnel"},
        {{"/RUNSQL", "/Connect=Driver=kdn2 no such driver"}, "select 1", "Can't open lib"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = Run(c.args, c.input);
        EXPECT_EQ(r.exitCode, 1) << c.input;
        EXPECT_NE(r.out.find(c.phrase), std::string::npos) << r.out;
    }
}

TEST(OdbcConnectionStrings, ProgramKeysGoWhereverTheyStandAndBracesStay)
{
    const struct {
        std::string text, handedOn;
    } cases[] = {
        {"__ConnectionType=ADO;Driver=X;__Color=255;Database=a;__SSHPassword=secret;", "Driver=X;Database=a"},
        {"Driver=X;PWD={p;w}}x};UID=u", "Driver=X;PWD={p;w}}x};UID=u"},
        {"Driver=X;__SSHHostName=;Server=s", "Driver=X;Server=s"},
    };
    for (const auto& c : cases) EXPECT_EQ(OdbcDriverConnectionString(c.text), c.handedOn) << c.text;
    EXPECT_THROW(OdbcDriverConnectionString("Driver=X;__SSHHostName=h"), ENotAvailable);
}

TEST(OdbcConnectionStrings, UserIdFromUserIdUidOrUser)
{
    TempDir dir;
    const struct {
        std::string keys, user;
    } cases[] = {{"User ID=a;UID=b", "a"}, {"UID={b;c}", "b;c"}, {"User=d", "d"}, {"", ""}};
    for (const auto& c : cases) {
        TKdExConnection conn;
        conn.SetConnectionString("Driver=SQLite3;Database=" + dir.file("u.db") + ";" + c.keys);
        conn.Connect();
        EXPECT_EQ(conn.GetUserId(), c.user) << c.keys;
        EXPECT_EQ(std::get<std::string>(conn.Provider().GetDatabaseProperty("DBMS Name")), "SQLite");
        EXPECT_EQ(std::get<std::string>(conn.Provider().GetDatabaseProperty("PWD")), "");
    }
}

// The ADO road binds a parameter's bytes as its value in a query and when a prepared statement runs again, as the
// internal road does.
TEST(OdbcParameters, BytesStandForTheValueInQueriesAndOnReExecution)
{
    TempDir dir;
    TKdExConnection c;
    c.SetConnectionString("Driver=SQLite3;Database=" + dir.file("b.db"));
    c.Connect();
    c.ExecuteSQL("create table t(pic blob)");
    auto cmd = c.CreateSqlCommand();
    cmd->SetSql("insert into t values (:P0)");
    TKdExParameter& p = cmd->Parameters().AddParam("P0", ftBytes, 0, TNull{}, pdInput);
    p.Bytes = {1, 2, 3};
    cmd->Execute();
    p.Bytes = {4, 5};
    cmd->Execute();
    EXPECT_EQ(c.Query1("select group_concat(hex(pic)) from t"), "010203,0405");
    TKdExParameters params;
    params.AddParam("b", ftBytes, 0, TNull{}, pdInput).Bytes = {0xAB, 0xCD};
    auto ds = c.CreateResultSet("select hex(:b)", &params);
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).AsString(), "ABCD");
}

TEST(OdbcConnectionStrings, SqlServerAndDsnSettingsBecomeDriverStrings)
{
    const std::string base = "ProviderName=SQL Server;ServerName=db.example;Database=w;UserName=sa;Password=pw";
    const std::string tail = ";Database=w;UID=sa;PWD=pw;ClientCharset=UTF-8";
    const struct {
        std::string text, driverString;
    } cases[] = {
        {"__ConnectionType=Internal;ProviderName=ODBC;DSN=my dsn;UserName=u;\"Password=p;w}x\"",
         "DSN=my dsn;UID=u;PWD={p;w}}x}"},
        {"ProviderName=ODBC;DSN=d", "DSN=d"},
        {base, "Driver=FreeTDS;Server=db.example;Port=1433" + tail},
        {base + ";Port=14333;PacketSize=8192",
         "Driver=FreeTDS;Server=db.example;Port=14333" + tail + ";PacketSize=8192"},
        {"ProviderName=SQL Server;ServerName=h;Authentication=OS",
         "Driver=FreeTDS;Server=h;Port=1433;Trusted_Connection=Yes;ClientCharset=UTF-8"},
        // FreeTDS believes any certificate unless it has a CA file.
        {base + ";Encrypt=True", "Driver=FreeTDS;Server=db.example;Port=1433" + tail +
                                     ";Encryption=require;ca file=/etc/ssl/certs/ca-certificates.crt;"
                                     "check certificate hostname=yes"},
        {base + ";Encrypt=True;TrustServerCertificate=True",
         "Driver=FreeTDS;Server=db.example;Port=1433" + tail + ";Encryption=require"},
    };
    for (const auto& c : cases) {
        TKdUniConnection conn;
        conn.ApplyConnectionString(ConnectionStringToList(c.text), false);
        EXPECT_EQ(OdbcConnectionString(conn.Settings()), c.driverString) << c.text;
    }
    TKdUniConnection compact;
    compact.ApplyConnectionString(ConnectionStringToList("ProviderName=SQL Server;ProviderSubType=Compact"), false);
    EXPECT_THROW(OdbcConnectionString(compact.Settings()), EDbError);
}

// The array executor on the ADO road: a failing row undoes the batch and is named by its place.
TEST(OdbcArrays, AFailingRowIsNamedAndTheBatchLeavesNothing)
{
    TempDir dir;
    TDbConnectParams p;
    p.ProviderName = "ODBC";
    p.SpecificOptions.Set("ConnectionString", "Driver=SQLite3;Database=" + dir.file("a.db"));
    auto db = CreateDbConnection("ODBC");
    db->Open(p);
    db->ExecDirect("create table a (id int primary key, name varchar(20))");
    auto q = db->CreateQuery();
    q->SetSql("insert into a (id, name) values (:id, :name)");
    q->Params().ByName("id").ArrayValues = {int64_t{1}, int64_t{2}, int64_t{1}, int64_t{4}};
    q->Params().ByName("name").ArrayValues = {std::string("一"), std::string("二"), std::string("三"), TNull{}};
    try {
        q->ExecuteArray(4);
        ADD_FAILURE() << "no error";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("(array row 3)"), std::string::npos) << e.what();
    }
    auto count = db->CreateQuery();
    count->SetSql("select count(*) from a");
    EXPECT_EQ(count->Open()->Fields(0).AsString(), "0");
    q->Params().ByName("id").ArrayValues[2] = int64_t{3};
    EXPECT_EQ(q->ExecuteArray(4), 4);
    EXPECT_EQ(count->Open()->Fields(0).AsString(), "4");
}

// FreeTDS waits for ever for a server that accepts the connection and then stays silent: the run must end with a
// clear error of its own, on the internal road and on the ADO road, whichever answer the listener gives.
TEST(OdbcServers, FreeTdsLoginToASilentServerEnds)
{
    if (::access("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", F_OK) != 0) {
        if (UnderCi()) FAIL() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
        GTEST_SKIP() << "the FreeTDS ODBC driver (tdsodbc) is not installed";
    }
    TempDir dir;
    WriteBytes(dir.file("q.sql"), "select 1;\n");
    for (const bool garbage : {false, true}) {
        SilentListener listener(garbage);
        ASSERT_GT(listener.Port, 0);
        const std::string roads[] = {
            fmt::format("__ConnectionType=Internal;ProviderName=SQL Server;ServerName=127.0.0.1;Port={};"
                        "UserName=sa;Password=x;Database=master",
                        listener.Port),
            fmt::format("Driver=FreeTDS;Server=127.0.0.1;Port={};UID=sa;PWD=x;Database=master", listener.Port),
        };
        for (const std::string& road : roads) {
            SCOPED_TRACE(road + (garbage ? " (garbage)" : " (silent)"));
            // The limit of the wrapper only proves that the run ends at all; it is far beyond the time-out.
            const ProgramResult r =
                RunProgramAt("/usr/bin/timeout",
                             {"600", kdn2::test::ProgramPath(), "/RUNSQL", "/Timeout=3", "/Connect=" + road,
                              "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            if (!garbage) {
                EXPECT_NE(r.out.find("login time-out of 3 seconds"), std::string::npos) << r.out;
            }
        }
    }
}

// A cancel from a second thread stops a running pg_sleep through the PostgreSQL driver.
TEST(OdbcServers, CancelFromASecondThreadStopsASleep)
{
    const char* host = std::getenv("KDN2_PG_HOST");
    if (!host) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "PostgreSQL test server missing";
        GTEST_SKIP() << "PostgreSQL test server missing";
    }
    TDbConnectParams p;
    p.ProviderName = "ODBC";
    p.SpecificOptions.Set("ConnectionString",
                          fmt::format("Driver=PostgreSQL Unicode;Server={};Port={};Database=postgres;Uid={};Pwd={}",
                                      host, std::getenv("KDN2_PG_PORT"), std::getenv("KDN2_PG_USER"),
                                      std::getenv("KDN2_PG_PASSWORD")));
    auto db = CreateDbConnection("ODBC");
    db->Open(p);
    // The cancel goes once the server runs the sleep, as a second session sees it: one sent before would find
    // nothing to break off.
    const std::string session = Scalar(*db, "select pg_backend_pid()");
    auto watcher = CreateDbConnection("ODBC");
    watcher->Open(p);
    // Each look in a transaction of its own: the server's list is fixed for a transaction.
    const auto runs = [&] {
        const bool active = Scalar(*watcher, "select count(*) from pg_stat_activity where state = 'active' and pid = " +
                                                 session) != "0";
        if (watcher->InTransaction()) watcher->Commit();
        return active;
    };
    auto q = db->CreateQuery();
    q->SetSql("select pg_sleep(30)");
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        for (int i = 0; i < 3000 && !runs(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        q->Cancel();
    });
    EXPECT_THROW(q->Open(), EDbError);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The connection goes on working.
    auto again = db->CreateQuery();
    again->SetSql("select 2");
    EXPECT_EQ(again->Open()->Fields(0).AsString(), "2");
}

} // namespace
} // namespace kdn2::test

namespace kdn2::test {
namespace {

// A stored procedure through the ODBC call escape, its output parameter read back (MariaDB).
TEST(OdbcServers, ProcedureCallReturnsItsOutputParameter)
{
    auto p = ServerParams("MySQL");
    if (!p) GTEST_SKIP() << "MariaDB test server missing";
    ScratchDb scratch;
    ASSERT_TRUE(scratch.Open("MySQL"));
    scratch.Conn().ExecDirect("CREATE PROCEDURE twice(IN a INT, OUT b INT) SET b = a * 2");
    TDbConnectParams params;
    params.ProviderName = "ODBC";
    params.SpecificOptions.Set("ConnectionString", OdbcServerString("MySQL", scratch.Params()));
    auto db = CreateDbConnection("ODBC");
    db->Open(params);
    TDbStoredProc proc(*db);
    proc.StoredProcName = "twice";
    TDbParam a, b;
    a.Name = "a";
    a.DataType = ftInteger;
    a.Value = int64_t{21};
    b.Name = "b";
    b.DataType = ftInteger;
    b.Direction = pdOutput;
    proc.Params().Add(a);
    proc.Params().Add(b);
    proc.ExecProc();
    EXPECT_EQ(proc.Params().ByName("b").Value, TVariant{int64_t{42}});
}

// A script's own transaction through psqlODBC, which commits every transaction block it finds open while
// autocommit is on: the database must hold what the same script leaves through psql, ended or failed.
TEST(OdbcServers, AScriptsOwnTransactionEndsAsTheScriptSays)
{
    ScratchDb scratch;
    if (!scratch.Open("PostgreSQL")) KDN2_SKIP_WITHOUT_SERVER("PostgreSQL");
    const TDbConnectParams& p = scratch.Params();
    const std::string odbc =
        fmt::format("/Connect=Driver=PostgreSQL Unicode;Server={};Port={};Database={};Uid={};Pwd={}", p.Server, p.Port,
                    p.Database, p.Username, p.Password);
    const std::string t = scratch.Name() + ".tx";
    scratch.Conn().ExecDirect("create table " + t + "(a int)");
    struct Case {
        const char* name;
        std::string script;
        int exitCode;
        const char* stored; // the rows left, as psql leaves them
    } cases[] = {
        {"failed inside the transaction", "start transaction;\ninsert into " + t + " values (1);\nselect 1/0;\n", 1,
         ""},
        {"committed, then a statement of its own",
         "begin;\ninsert into " + t + " values (1);\ncommit;\ninsert into " + t + " values (2);\n", 0, "1;2;"},
        {"rolled back", "begin;\ninsert into " + t + " values (1);\nrollback;\n", 0, ""},
        {"failed after a committed transaction",
         "begin;\ninsert into " + t + " values (1);\ncommit;\ninsert into " + t + " values (2);\nselect 1/0;\n", 1,
         "1;2;"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch.Conn().ExecDirect("delete from " + t);
        WriteBytes(dir.file("s.sql"), c.script);
        const ProgramResult r =
            RunProgram({"/RUNSQL", odbc, "/FileName=" + dir.file("s.sql"), "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        auto q = scratch.Conn().CreateQuery();
        q->SetSql("select a from " + t + " order by a");
        std::string stored;
        for (auto ds = q->Open(); !ds->Eof(); ds->Next()) stored += ds->Fields(0).AsString() + ";";
        EXPECT_EQ(stored, c.stored);
    }
}

} // namespace
} // namespace kdn2::test
