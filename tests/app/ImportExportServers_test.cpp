// Export then import of hard values on the PostgreSQL and MariaDB test servers, in three file encodings: the copy
// holds the same rows as the original, NULL and empty text told apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <thread>

#include "app/uKdN2cmd.h"
#include "batch/uKdExBatchChoice.h"
#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExBatchExecute_UniDAC.h"
#include "batch/uKdExBatchInsert_MySQLBulk.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

struct ServerCase {
    const char* backend; // access-layer back end
    const char* prefix;  // environment variables of its test server
    const char* hardTable;
    const char* binaryTable;
    std::vector<std::string> rows;
};

const ServerCase kServers[] = {
    {"PostgreSQL",
     "KDN2_PG",
     "(id int primary key, s text, v varchar(50), z varchar(10), j text, dec numeric(38,10), d timestamp(3), "
     "dt date, f double precision, i bigint, bo boolean)",
     "(id int, b bytea, t text)",
     {"insert into A values (1, null, '', '007', '日本語のテキスト', 12345678901234567890123456.0123456789, "
      "'2024-01-31 10:20:30.123', '2024-02-29', 0.1, 9223372036854775807, true)",
      "insert into A values (2, 'a \"quoted\", comma', E'line1\\r\\nline2\\nx', '0', '髙橋①～ｶﾅ', -0.5, "
      "'1999-12-31 23:59:59.999', null, 1e-300, -1, false)",
      "insert into A values (3, '''single'' \\ back', ' lead and trail ', null, '', null, null, '0001-01-01', "
      "-123.456, 0, null)",
      "insert into B values (1, '\\x00ff100d0a2c22', 'x'), (2, null, ''), (3, '\\x41', null)"}},
    {"MySQL",
     "KDN2_MYSQL",
     "(id int primary key, s text, v varchar(50), z varchar(10), j text, `dec` decimal(38,10), d datetime(3), "
     "dt date, f double, i bigint, bo tinyint)",
     "(id int, b blob, t text)",
     {"insert into A values (1, null, '', '007', '日本語のテキスト', 1234567890123456789012345678.0123456789, "
      "'2024-01-31 10:20:30.123', '2024-02-29', 0.1, 9223372036854775807, 1)",
      "insert into A values (2, 'a \"quoted\", comma', 'line1\\r\\nline2\\nx', '0', '髙橋①～ｶﾅ', -0.5, "
      "'1999-12-31 23:59:59.999', null, 1e-300, -1, 0)",
      "insert into A values (3, '''single'' \\\\ back', ' lead and trail ', null, '', null, null, '1000-01-01', "
      "-123.456, 0, null)",
      "insert into B values (1, x'00ff100d0a2c22', 'x'), (2, null, ''), (3, x'41', null)"}},
};

class CsvModesServer : public ::testing::TestWithParam<ServerCase> {};

// A connected command object with a scratch schema (PostgreSQL) or database (MariaDB) of its own, dropped at the end.
struct TScratchServer {
    explicit TScratchServer(const ServerCase& c) : mysql(std::string(c.backend) == "MySQL"), prefix(c.prefix)
    {
        scratch = fmt::format("kdn2_imp{}", static_cast<long>(getpid()));
        cmd.SetConnection(std::make_unique<TKdExConnection>());
        TKdExConnection& db = *cmd.Connection();
        connectionString =
            fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};Database={};"
                        "UserName={};Password={};SSLMODE=DISABLE;UseUnicode=True",
                        c.backend, Env("_HOST"), Env("_PORT"), mysql ? "" : "postgres", Env("_USER"), Env("_PASSWORD"));
        db.SetConnectionString(connectionString);
        db.Connect();
        db.SetVendorOp(mysql ? static_cast<TDBVendorOp*>(&my) : &pg);
        if (mysql) {
            db.ExecuteSQL("create database " + scratch + " character set utf8mb4");
            db.ExecuteSQL("use " + scratch);
        } else {
            db.ExecuteSQL("create schema " + scratch);
            db.ExecuteSQL("set search_path to " + scratch);
        }
    }
    ~TScratchServer()
    {
        try {
            Db().ExecuteSQL(mysql ? "drop database " + scratch : "drop schema " + scratch + " cascade");
        } catch (...) {
        }
    }
    std::string Env(const char* suffix) const
    {
        const char* v = std::getenv((prefix + suffix).c_str());
        return std::string(v ? v : "");
    }
    TKdExConnection& Db() { return *cmd.Connection(); }

    bool mysql;
    std::string prefix;
    std::string connectionString;
    std::string scratch;
    TDBVendorOp_PostgreSQL pg;
    TDBVendorOp_MySQL my{true};
    // The command object owns the connection.
    TKdN2cmd cmd;
};

// Skips (or fails under CI) when the case's back end or server is missing.
#define KDN2_REQUIRE_SERVER(c)                                                                              \
    do {                                                                                                    \
        if (!DbBackendAvailable((c).backend)) GTEST_SKIP() << (c).backend << " back end not in this build"; \
        const char* host = std::getenv((std::string((c).prefix) + "_HOST").c_str());                        \
        if (!host || !*host) {                                                                              \
            if (UnderCi()) FAIL() << (c).backend << " test server missing";                                 \
            GTEST_SKIP() << (c).backend << " test server missing";                                          \
        }                                                                                                   \
    } while (0)

TEST_P(CsvModesServer, ExportThenImportReproducesHardValuesInEveryEncoding)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    const bool mysql = server.mysql;
    const std::string& scratch = server.scratch;
    auto env = [&](const char* suffix) { return server.Env(suffix); };
    TKdN2cmd& cmd = server.cmd;
    TKdExConnection& db = server.Db();
    db.ExecuteSQL(std::string("create table A") + c.hardTable);
    db.ExecuteSQL(std::string("create table B") + c.binaryTable);
    for (const std::string& sql : c.rows) db.ExecuteSQL(sql);

    TempDir dir;
    auto same = [&](const char* a, const char* b) {
        const std::string count = db.Query1(fmt::format("select count(*) from {}", b));
        const std::string lost =
            db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b));
        const std::string added =
            db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", b, a));
        return count + "/" + lost + "/" + added;
    };
    for (const char* encoding : {"UTF-8", "Shift_JIS", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        const std::string a = dir.file(std::string("a-") + encoding + ".csv");
        const std::string b = dir.file(std::string("b-") + encoding + ".csv");
        cmd.DoCommand({"/EXPORT", std::string("/Encoding=") + encoding, "/TableName=A", "/OutFileName=" + a,
                       "/TableName=B", "/OutFileName=" + b});
        db.ExecuteSQL("drop table if exists A2");
        db.ExecuteSQL("drop table if exists B2");
        db.ExecuteSQL(std::string("create table A2") + c.hardTable);
        db.ExecuteSQL(std::string("create table B2") + c.binaryTable);
        cmd.DoCommand({"/IMPORT", std::string("/Encoding=") + encoding, "/SkipFirstRow", "/TableName=A2",
                       "/InFileName=" + a, "/TableName=B2", "/InFileName=" + b});
        EXPECT_EQ(same("A", "A2"), "3/0/0");
        EXPECT_EQ(same("B", "B2"), "3/0/0");
    }

    // The same through the program, its own /Connect short form choosing the dialect, names qualified as typed.
    const std::string connect = fmt::format("/Connect={}:{}/{}@{}:{}/{}", mysql ? "mysql" : "pg", env("_USER"),
                                            env("_PASSWORD"), env("_HOST"), env("_PORT"), mysql ? scratch : "postgres");
    db.ExecuteSQL(std::string("create table A3") + c.hardTable);
    db.ExecuteSQL(std::string("create table B3") + c.binaryTable);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/EXPORT", connect, "/TableName=" + scratch + ".A", "/OutFileName=" + dir.file("pa.csv"),
              "/TableName=" + scratch + ".B", "/OutFileName=" + dir.file("pb.csv")},
             {"/IMPORT", connect, "/SkipFirstRow", "/TableName=" + scratch + ".A3", "/InFileName=" + dir.file("pa.csv"),
              "/TableName=" + scratch + ".B3", "/InFileName=" + dir.file("pb.csv")}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_EQ(same("A", "A3"), "3/0/0");
    EXPECT_EQ(same("B", "B3"), "3/0/0");

    // A failing row inside the transaction: the database's message with table, file and row, and the table as it
    // was, although truncation was asked for (it would have committed on MySQL).
    db.ExecuteSQL("create table E(id int primary key, n int check (n < 10))");
    db.ExecuteSQL("insert into E values (10, 1)");
    const std::string e = dir.file("e.csv");
    WriteBytes(e, "id,n\r\n1,1\r\n2,2\r\n3,99\r\n");
    std::string message;
    try {
        cmd.DoCommand({"/IMPORT", "/Encoding=UTF-8", "/UseTransaction", "/DeleteTable=Truncate", "/MultiRowInsert=1",
                       "/SkipFirstRow", "/TableName=E", "/InFileName=" + e});
    } catch (const std::exception& ex) {
        message = ex.what();
    }
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_GT(message.size(), ("Import error - E(" + e + ":3) : ").size() + 5) << message;
    EXPECT_EQ(db.Query1("select count(*) from E"), "1");
    EXPECT_EQ(db.Query1("select n from E where id = 10"), "1");
}

// A table read that fails part-way, thousands of rows in, fails the export and leaves no file behind.
TEST_P(CsvModesServer, AnExportFailingPartWayLeavesNoFile)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    if (server.mysql) GTEST_SKIP() << "MariaDB divides by zero into NULL";
    server.Db().ExecuteSQL("create view bad as select g, 10 / (20000 - g) as r from generate_series(1, 30000) g");
    TempDir dir;
    const std::string out = dir.file("bad.csv");
    try {
        server.cmd.DoCommand({"/EXPORT", "/Encoding=UTF-8", "/TableName=bad", "/OutFileName=" + out});
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
    }
    struct stat st {};
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a file was left";
}

// The same hard values through the server's ODBC driver on the ADO road: export, import into a copy, same rows.
TEST_P(CsvModesServer, ExportThenImportThroughOdbcReproducesHardValues)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const std::string& scratch = server.scratch;
    for (const char* t : {"A", "A2"}) db.ExecuteSQL(std::string("create table ") + t + c.hardTable);
    for (const char* t : {"B", "B2"}) db.ExecuteSQL(std::string("create table ") + t + c.binaryTable);
    for (const std::string& sql : c.rows) db.ExecuteSQL(sql);
    const std::string odbc =
        server.mysql
            ? fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                          server.Env("_HOST"), server.Env("_PORT"), scratch, server.Env("_USER"),
                          server.Env("_PASSWORD"))
            : fmt::format("/Connect=Driver=PostgreSQL Unicode;Server={};Port={};Database=postgres;Uid={};Pwd={}",
                          server.Env("_HOST"), server.Env("_PORT"), server.Env("_USER"), server.Env("_PASSWORD"));
    TempDir dir;
    const std::string q = scratch + ".";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/EXPORT", odbc, "/TableName=" + q + "A", "/OutFileName=" + dir.file("a.csv"), "/TableName=" + q + "B",
              "/OutFileName=" + dir.file("b.csv")},
             {"/IMPORT", odbc, "/SkipFirstRow", "/TableName=" + q + "A2", "/InFileName=" + dir.file("a.csv"),
              "/TableName=" + q + "B2", "/InFileName=" + dir.file("b.csv")}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out;
    }
    for (const auto& [a, b] : {std::pair{"A", "A2"}, std::pair{"B", "B2"}}) {
        EXPECT_EQ(db.Query1(fmt::format("select count(*) from {}", b)), "3");
        EXPECT_EQ(db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b)),
                  "0")
            << a << " row "
            << db.Query1(fmt::format("select min(id) from (select * from {} except select * from {}) x", a, b));
    }
}

// Two tables whose names give the same file name ("a/b" and "a_b") go to two files under /SchemaName, and the
// import of the schema reads each table's own rows back.
TEST_P(CsvModesServer, TablesWhoseFileNamesClashKeepTheirOwnRows)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const auto quoted = [&](const std::string& name) { return server.mysql ? "`" + name + "`" : "\"" + name + "\""; };
    db.ExecuteSQL("create table " + quoted("a/b") + "(id int, v varchar(10))");
    db.ExecuteSQL("create table " + quoted("a_b") + "(id int, v varchar(10))");
    db.ExecuteSQL("insert into " + quoted("a/b") + " values (1, 'slash'), (2, null)");
    db.ExecuteSQL("insert into " + quoted("a_b") + " values (3, 'under'), (4, ''), (5, 'score')");
    db.ExecuteSQL("create table keep1 as select * from " + quoted("a/b"));
    db.ExecuteSQL("create table keep2 as select * from " + quoted("a_b"));
    TempDir dir;
    server.cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=" + server.scratch});
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().find("a_b") != std::string::npos) ++files;
    EXPECT_EQ(files, 2);
    for (const char* t : {"a/b", "a_b"}) db.ExecuteSQL("delete from " + quoted(t));
    server.cmd.DoCommand({"/IMPORT", "/SkipFirstRow", "/FolderName=" + dir.path(), "/SchemaName=" + server.scratch});
    for (const auto& [a, b] : {std::pair{"a/b", "keep1"}, std::pair{"a_b", "keep2"}}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(db.Query1("select count(*) from " + quoted(a)), b == std::string("keep1") ? "2" : "3");
        EXPECT_EQ(db.Query1(
                      fmt::format("select count(*) from (select * from {} except select * from {}) x", quoted(a), b)),
                  "0");
    }
}

TEST_P(CsvModesServer, CatalogNamesAreQuotedAndBatchErrorsNameTheirRow)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    TempDir dir;
    const std::string f = dir.file("q.csv");

    // Names that only work quoted: mixed case on PostgreSQL, a keyword on MariaDB; the binary column makes the
    // inserter build its own column list, and so does a batch size of 1.
    const std::string key = server.mysql ? "`select`" : "\"Id\"";
    const std::string other = server.mysql ? "`Order`" : "\"x y\"";
    db.ExecuteSQL(fmt::format("create table q({} int primary key, {} varchar(10), b {})", key, other,
                              server.mysql ? "blob" : "bytea"));
    for (const char* batch : {"/MultiRowInsert=100", "/MultiRowInsert=1"}) {
        SCOPED_TRACE(batch);
        db.ExecuteSQL("delete from q");
        WriteBytes(f, "2,b,41\r\n1,a,\r\n");
        server.cmd.DoCommand({"/IMPORT", batch, "/TableName=q", "/InFileName=" + f});
        EXPECT_EQ(db.Query1("select count(*) from q"), "2");
    }
    server.cmd.DoCommand({"/EXPORT", "/SortPrimaryKey", "/UseTitle=False", "/TableName=q", "/OutFileName=" + f});
    EXPECT_EQ(ReadBytes(f), "1,\"a\",\r\n2,\"b\",\"41\"\r\n");

    // A duplicate key at row 150 of 300: the array execution names its row in the batch, the multi-row statement
    // of MariaDB is sent again row by row to find it.
    db.ExecuteSQL("create table D(id int primary key, v varchar(10))");
    std::string text;
    for (int i = 1; i <= 300; ++i) text += (i == 150 ? std::string("1") : std::to_string(i)) + ",v\r\n";
    WriteBytes(f, text);
    const std::string message = ErrorOf([&] { server.cmd.DoCommand({"/IMPORT", "/TableName=D", "/InFileName=" + f}); });
    const std::string stored = server.mysql ? "149" : "100";
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - D(" + f + ":150) : ");
    const std::string tail = " (" + stored + " rows of the file stored before it)";
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), tail.size())), tail) << message;
    EXPECT_EQ(message.find("array row"), std::string::npos) << message;
    EXPECT_EQ(db.Query1("select count(*) from D"), stored);

    if (server.mysql) return;
    // Endless dates and time stamps go out and come back.
    db.ExecuteSQL("create table I(id int, d date, t timestamp)");
    db.ExecuteSQL("insert into I values (1, 'infinity', 'infinity'), (2, '-infinity', '-infinity')");
    server.cmd.DoCommand({"/EXPORT", "/TableName=I", "/OutFileName=" + f});
    db.ExecuteSQL("create table I2(id int, d date, t timestamp)");
    server.cmd.DoCommand({"/IMPORT", "/SkipFirstRow", "/TableName=I2", "/InFileName=" + f});
    EXPECT_EQ(db.Query1("select count(*) from (select * from I except select * from I2) x"), "0");
    EXPECT_EQ(db.Query1("select count(*) from I2"), "2");
}

// The row a failing batch names is the one the database refused, whatever its message says: a trigger's text that
// itself ends in "(array row 7)" is the message, not a row number, and reaches the user whole.
TEST_P(CsvModesServer, ARowNumberInsideTheDatabasesMessageIsNotTakenForTheFailingRow)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    TempDir dir;
    const std::string f = dir.file("r.csv");
    db.ExecuteSQL("create table R(id int primary key, v varchar(10))");
    if (server.mysql) {
        db.ExecuteSQL("create trigger R_refuse before insert on R for each row begin if new.v = 'bad' then "
                      "signal sqlstate '45000' set message_text = 'refused (array row 7)'; end if; end");
    } else {
        db.ExecuteSQL("create function R_refuse() returns trigger language plpgsql as $$begin if new.v = 'bad' then "
                      "raise exception 'refused (array row 7)'; end if; return new; end$$");
        db.ExecuteSQL("create trigger R_refuse before insert on R for each row execute function R_refuse()");
    }
    WriteBytes(f, "1,a\r\n2,a\r\n3,bad\r\n4,a\r\n5,a\r\n");
    const std::string message = ErrorOf([&] { server.cmd.DoCommand({"/IMPORT", "/TableName=R", "/InFileName=" + f}); });
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - R(" + f + ":3) : ") << message;
    EXPECT_NE(message.find("refused (array row 7)"), std::string::npos) << message;
}

// PostgreSQL takes many batches as one bulk load that it checks only at its end. A bad row deep inside a large
// load still leaves what batches of /MultiRowInsert rows would have left, and is named with the rows stored
// before it; the rows go again read back from the file, or from a copy kept of input that cannot be read twice.
TEST_P(CsvModesServer, FailureDeepInsideALargeLoadLeavesWhatItsBatchesWould)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    TempDir dir;
    db.ExecuteSQL("create table L(id int primary key, v varchar(10))");
    constexpr int kBad = 25050;
    std::string text;
    for (int i = 1; i <= 30000; ++i) text += (i == kBad ? std::string("7") : std::to_string(i)) + ",v\r\n";
    const std::string file = dir.file("big.csv");
    WriteBytes(file, text);
    struct Case {
        const char* name;
        TStringList switches;
        bool pipe;
        int stored; // PostgreSQL: whole batches before the bad row's; MariaDB: every row before it
    } cases[] = {
        {"batches of 100", {}, false, 25000},
        {"batches of 7", {"/MultiRowInsert=7"}, false, 25046},
        {"a pipe, read once", {}, true, 25000},
        {"in a transaction", {"/UseTransaction"}, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.ExecuteSQL("delete from L");
        std::string input = file;
        std::thread writer;
        if (k.pipe) {
            input = dir.file("pipe.csv");
            ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
            writer = std::thread([&] { WriteBytes(input, text); });
        }
        TStringList args = {"/IMPORT", "/TableName=L", "/InFileName=" + input};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
        if (writer.joinable()) writer.join();
        if (k.pipe) std::remove(input.c_str());
        const int stored = k.stored == 0 || !server.mysql ? k.stored : kBad - 1;
        EXPECT_EQ(message.substr(0, message.find(" : ") + 3), fmt::format("Import error - L({}:{}) : ", input, kBad));
        const std::string tail = k.stored == 0 ? "" : fmt::format(" ({} rows of the file stored before it)", stored);
        EXPECT_TRUE(message.ends_with(tail)) << message;
        EXPECT_EQ(message.find("array row"), std::string::npos) << message;
        EXPECT_EQ(db.Query1("select count(*) from L"), std::to_string(stored));
        EXPECT_FALSE(db.InTransaction());
    }
    // Without the bad row the file goes in whole.
    db.ExecuteSQL("delete from L");
    std::string good;
    for (int i = 1; i <= 30000; ++i) good += std::to_string(i) + ",v\r\n";
    WriteBytes(file, good);
    server.cmd.DoCommand({"/IMPORT", "/TableName=L", "/InFileName=" + file});
    EXPECT_EQ(db.Query1("select concat(count(*), ',', sum(id)) from L"), "30000,450015000");
}

// A bulk load ends where its commit group is due. One that fails after several committed groups is undone alone:
// the groups before it stay, and no transaction is left open.
TEST_P(CsvModesServer, BulkLoadFailingAfterCommittedGroupsKeepsTheGroupsBeforeIt)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    db.ExecuteSQL("create table G(id int primary key, n int check (n < 10))");
    std::unique_ptr<TKdExBatchExecute> inserter = CreateBatchInsert(db, "G", 4, "");
    auto* array = dynamic_cast<TKdExBatchExecute_UniDAC*>(inserter.get());
    if (!array) GTEST_SKIP() << c.backend << " sends multi-row statements, not bulk loads";
    TKdExConnection observer;
    observer.SetConnectionString(server.connectionString);
    observer.Connect();
    const auto seen = [&] { return observer.Query1("select count(*) from " + server.scratch + ".G"); };

    array->SetCommitGroup(10, 1000 * 1000);
    inserter->Start();
    std::string message;
    bool bulk = false;
    int posted = 0;
    try {
        for (int id = 1; id <= 40; ++id) {
            inserter->SetParamAsInteger(0, id);
            inserter->SetParamAsInteger(1, id == 23 ? 99 : 1);
            inserter->Post();
            posted = id;
            // Batches of 4 rows in one load until the group holds 10: committed after 12 rows.
            if (id == 8) {
                EXPECT_EQ(seen(), "0");
            } else if (id == 16) {
                EXPECT_EQ(seen(), "12");
            }
        }
    } catch (const EKdExBulkLoadError& e) {
        message = e.what();
        bulk = true;
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The load of rows 13 to 24 fails as a whole when it ends, at row 24.
    EXPECT_TRUE(bulk) << message;
    EXPECT_EQ(posted, 23);
    EXPECT_NE(message.find("check constraint"), std::string::npos) << message;
    EXPECT_EQ(inserter->FlashCount(), 24);
    inserter.reset();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(seen(), "12");
    EXPECT_EQ(db.Query1("select min(id) || '-' || max(id) from G"), "1-12");
}

// MariaDB takes the rows of many batches as bound arrays in one execution. What lands in the table is what literal
// inserts of the same values store: NULLs (also in a column NULL in its first rows), empty texts, Japanese, exact
// decimals, dates, times and binary values.
TEST(MariaDbBulkImport, StoresWhatLiteralInsertsStore)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const char* columns = "(id int primary key, s varchar(40), t text, j varchar(40), `dec` decimal(38,10), "
                          "d date, ts datetime(3), tm time, f double, i bigint, b blob, n int)";
    db.ExecuteSQL(std::string("create table R") + columns);
    db.ExecuteSQL(std::string("create table T") + columns);

    struct Row {
        const char* csv;     // the fields after id
        const char* literal; // the same values as SQL literals
    } kinds[] = {
        {",,,,,,,,,,", "null, null, null, null, null, null, null, null, null, null, null"},
        {"\"\",\"\",\"\",0,,,,0,0,,0", "'', '', '', 0, null, null, null, 0, 0, null, 0"},
        {"\"a, \"\"b\"\"\",\"line1\r\nline2\",日本語のテキスト,1234567890123456789012345678.0123456789,2024/02/29,"
         "2024/01/31 10:20:30.123,23:59:58,0.1,9223372036854775807,00ff100d0a2c22,-7",
         "'a, \"b\"', 'line1\\r\\nline2', '日本語のテキスト', 1234567890123456789012345678.0123456789, "
         "'2024-02-29', '2024-01-31 10:20:30.123', '23:59:58', 0.1, 9223372036854775807, x'00ff100d0a2c22', -7"},
        {"'q' \\ b,髙橋①～ｶﾅ,,-0.0000000001,1000/01/01,1999/12/31 23:59:59.999,00:00:00,1e-300,-1,41,",
         "'''q'' \\\\ b', '髙橋①～ｶﾅ', null, -0.0000000001, '1000-01-01', '1999-12-31 23:59:59.999', "
         "'00:00:00', 1e-300, -1, x'41', null"},
    };
    std::string csv;
    int id = 0;
    // Many rows of each kind, so that kinds meet inside one execution and across executions.
    for (int round = 0; round < 300; ++round) {
        for (const Row& r : kinds) {
            ++id;
            csv += std::to_string(id) + "," + r.csv + "\r\n";
            db.ExecuteSQL(fmt::format("insert into R values ({}, {})", id, r.literal));
        }
    }
    TempDir dir;
    const std::string file = dir.file("r.csv");
    WriteBytes(file, csv);
    server.cmd.DoCommand({"/IMPORT", "/Encoding=UTF-8", "/TableName=T", "/InFileName=" + file});
    EXPECT_EQ(db.Query1("select count(*) from T"), std::to_string(id));
    EXPECT_EQ(db.Query1("select count(*) from (select * from R except select * from T) x"), "0");
    EXPECT_EQ(db.Query1("select count(*) from (select * from T except select * from R) x"), "0");

    // The inserter the import used goes by bound arrays on this server, and by text once bulk loading is off.
    for (const bool bulk : {true, false}) {
        std::unique_ptr<TKdExBatchExecute> inserter = CreateBatchInsert(db, "T", 100, "");
        auto* chooser = dynamic_cast<TKdExBatchInsert_MySQLBulk*>(inserter.get());
        ASSERT_NE(chooser, nullptr);
        inserter->SetBulkLoad(bulk);
        inserter->Start();
        EXPECT_EQ(chooser->SendsArrays(), bulk);
    }
}

// A row the server refuses inside a bound-array execution: named with the server's message for it, the rows before
// it stored as batches of /MultiRowInsert rows sent as text store them, nothing after it.
TEST(MariaDbBulkImport, RowFailingInsideAnExecutionIsNamed)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    db.ExecuteSQL("create table F(id int primary key, v varchar(5) not null, n int check (n < 10), d date)");
    constexpr int kBad = 1777;
    struct Case {
        const char* name;
        const char* badRow; // after the id
        TStringList switches;
        const char* message; // part of the message
    } cases[] = {
        // A text longer than its column, and an empty one in a number column, fail before they are sent.
        {"text too long", "abcdefgh,1,2024/01/01", {}, "for column 'v'"},
        {"NULL into NOT NULL", ",1,2024/01/01", {"/MultiRowInsert=7"}, "cannot be null"},
        {"check constraint", "x,99,2024/01/01", {}, "CONSTRAINT"},
        {"text into an integer", "x,\"\",2024/01/01", {"/QuotedEmptyIsNull=False"}, "for column 'n'"},
        {"a date the program cannot read", "x,1,2024/13/45", {}, "2024/13/45"},
        {"in a transaction", "abcdefgh,1,2024/01/01", {"/UseTransaction"}, "for column 'v'"},
    };
    TempDir dir;
    const std::string file = dir.file("f.csv");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string csv;
        for (int i = 1; i <= 3000; ++i)
            csv += std::to_string(i) + "," + (i == kBad ? std::string(k.badRow) : "x,1,2024/01/01") + "\r\n";
        WriteBytes(file, csv);
        db.ExecuteSQL("delete from F");
        TStringList args = {"/IMPORT", "/Encoding=UTF-8", "/TableName=F", "/InFileName=" + file};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
        const bool transaction = !k.switches.empty() && k.switches[0] == "/UseTransaction";
        const int stored = transaction ? 0 : kBad - 1;
        EXPECT_TRUE(message.starts_with(fmt::format("Import error - F({}:{}) : ", file, kBad))) << message;
        EXPECT_NE(message.find(k.message), std::string::npos) << message;
        EXPECT_EQ(message.find("array row"), std::string::npos) << message;
        if (!transaction) {
            EXPECT_TRUE(message.ends_with(fmt::format(" ({} rows of the file stored before it)", stored))) << message;
            EXPECT_EQ(db.Query1("select max(id) from F"), std::to_string(stored));
        }
        EXPECT_EQ(db.Query1("select count(*) from F"), std::to_string(stored));
        EXPECT_FALSE(db.InTransaction());
    }
}

// Values at the edges of MariaDB's types, each beside its neighbours, go out and come back the same on the
// internal road and through MariaDB's ODBC driver: times beyond a day and below zero, geometries, zero dates,
// texts at their column's length, NULL beside empty text; the server's EXCEPT finds no difference.
TEST(MariaDbRoundTrip, EveryValueComesBackTheSame)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const char* columns = "(id int primary key, tm time, tf time(3), g geometry, p point, v varchar(10), "
                          "d date, dt datetime(6), i tinyint, u bigint unsigned, x double, e decimal(65,30))";
    for (const char* t : {"V", "V2", "V3", "V4", "V5"}) db.ExecuteSQL(std::string("create table ") + t + columns);
    db.ExecuteSQL(
        "insert into V values "
        "(1, '-838:59:59', '838:59:59.000', ST_GeomFromText('POINT(1 2)', 4326), ST_GeomFromText('POINT(-0.1 1e300)'),"
        " 'nnnnnnnnnn', '0000-00-00', '0000-00-00 00:00:00', -128, 18446744073709551615, 1.7976931348623157e308,"
        " 99999999999999999999999999999999999.999999999999999999999999999999),"
        "(2, '838:59:59', '-838:59:59.000', ST_GeomFromText('LINESTRING(0 0,1.5 2.25,3 -4)'), "
        "ST_GeomFromText('POINT(0 0)', 3857), '', '2024-00-15', '9999-12-31 23:59:59.999999', 127, 0, "
        "-2.2250738585072014e-308, -0.000000000000000000000000000001),"
        "(3, '24:00:00', '-00:00:00.001', ST_GeomFromText('POLYGON((0 0,10 0,10 10,0 10,0 0),(1 1,2 1,2 2,1 1))'),"
        " null, null, '1000-01-01', '1000-01-01 00:00:00', 0, null, 5e-324, 0),"
        "(4, '-00:00:01', '23:59:59.999', ST_GeomFromText('MULTIPOINT(1 2,3 4)'), null, '日本語のテキスト〜−', "
        "'9999-12-31', null, null, 1, 0.1, null),"
        "(5, '00:00:00', null, ST_GeomFromText('GEOMETRYCOLLECTION(POINT(1 2),LINESTRING(0 0,1 1))'), null, "
        "'\"a\"b,c', null, null, 1, 2, -0, 1),"
        "(6, '23:59:59', '00:00:00.000', ST_GeomFromText('MULTIPOLYGON(((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))'), "
        "null, 'x\r\ny', null, null, 2, 3, 1e-300, 2),"
        "(7, null, null, ST_GeomFromText('MULTILINESTRING((0 0,1 1),(2 2,3 3))'), null, ' ', null, null, null, null,"
        " null, null),"
        "(8, '100:00:00', null, ST_GeomFromText('GEOMETRYCOLLECTION EMPTY'), null, null, null, null, null, null,"
        " null, null),"
        "(9, '25:00:00', '99:59:59.500', null, null, null, null, null, null, null, null, null),"
        "(10, '99:59:59', '-25:00:00.001', null, null, null, null, null, null, null, null, null)");
    const auto differences = [&](const char* copy) {
        return db.Query1(fmt::format("select count(*) from (select * from V except select * from {0}) a", copy)) + "/" +
               db.Query1(fmt::format("select count(*) from (select * from {0} except select * from V) b", copy)) + "/" +
               db.Query1(fmt::format("select count(*) from {0}", copy));
    };
    TempDir dir;
    const std::string file = dir.file("v.csv");
    for (const char* batch : {"/MultiRowInsert=100", "/MultiRowInsert=1"}) {
        SCOPED_TRACE(batch);
        db.ExecuteSQL("delete from V2");
        server.cmd.DoCommand({"/EXPORT", "/Encoding=UTF-8", "/TableName=V", "/OutFileName=" + file});
        server.cmd.DoCommand(
            {"/IMPORT", "/Encoding=UTF-8", "/SkipFirstRow", batch, "/TableName=V2", "/InFileName=" + file});
        EXPECT_EQ(differences("V2"), "0/0/10");
    }

    // Through the ODBC driver.
    const std::string odbc =
        fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                    server.Env("_HOST"), server.Env("_PORT"), server.scratch, server.Env("_USER"),
                    server.Env("_PASSWORD"));
    const std::string odbcFile = dir.file("o.csv");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/EXPORT", odbc, "/Encoding=UTF-8", "/TableName=V", "/OutFileName=" + odbcFile},
             {"/IMPORT", odbc, "/Encoding=UTF-8", "/SkipFirstRow", "/TableName=V3", "/InFileName=" + odbcFile}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out;
    }
    EXPECT_EQ(differences("V3"), "0/0/10");
    // Each road's file imports on the other (geometry included), and the two files are the same.
    const std::string internal =
        fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", server.Env("_USER"), server.Env("_PASSWORD"), server.Env("_HOST"),
                    server.Env("_PORT"), server.scratch);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/IMPORT", internal, "/Encoding=UTF-8", "/SkipFirstRow", "/TableName=V4", "/InFileName=" + odbcFile},
             {"/IMPORT", odbc, "/Encoding=UTF-8", "/SkipFirstRow", "/TableName=V5", "/InFileName=" + file}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out;
    }
    EXPECT_EQ(differences("V4"), "0/0/10");
    EXPECT_EQ(differences("V5"), "0/0/10");
    EXPECT_EQ(ReadBytes(odbcFile), ReadBytes(file));

    // The wave dash and the minus sign have no place in Shift_JIS: the export names the first.
    const std::string message = ErrorOf([&] {
        server.cmd.DoCommand({"/EXPORT", "/Encoding=Shift_JIS", "/TableName=V", "/OutFileName=" + file});
    });
    EXPECT_NE(message.find("'\u301C' (U+301C) of row 4"), std::string::npos) << message;
}

// Text and decimal values are written as the server spells them, whatever came before them in the column: a value
// longer than the one before, one too long to keep a buffer for, NULL and the empty text after a long one. The
// expected lines are built by the server itself.
TEST(MariaDbExport, TextAndDecimalValuesAreWrittenAsTheServerSpellsThem)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    db.ExecuteSQL("create table T (id int primary key, s mediumtext, v varchar(300), e enum('red', 'gr\"een'), "
                  "n decimal(18,4))");
    struct Row {
        const char *s, *v, *e, *n;
    };
    const Row rows[] = {
        {"repeat('long first row, ', 20)", "repeat('x', 300)", "'red'", "-5000.1234"},
        {"'short after a long one'", "'y'", "'gr\"een'", "0"},
        {"null", "null", "null", "null"},
        {"''", "''", "'red'", "99999999999999.9999"},
        {"repeat('日本語 \"q\", ', 9000)", "repeat('z', 299)", "null", "-0.5"},
        {"'a'", "'b'", "'red'", "1"},
        {"repeat('w', 65)", "null", "'gr\"een'", "null"},
        {"concat('x', char(13), char(10), 'y')", "repeat('v', 65)", "'red'", "12.3"},
        {"repeat('u', 70000)", "repeat('t', 100)", "null", "7"},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
        db.ExecuteSQL(fmt::format("insert into T values ({}, {}, {}, {}, {})", i + 1, rows[i].s, rows[i].v, rows[i].e,
                                  rows[i].n));
    db.ExecuteSQL("set session group_concat_max_len = 16777216");
    const std::string expected =
        db.Query1("select group_concat(concat(id, ',', ifnull(concat('\"', replace(s, '\"', '\"\"'), '\"'), ''), ',', "
                  "ifnull(concat('\"', replace(v, '\"', '\"\"'), '\"'), ''), ',', "
                  "ifnull(concat('\"', replace(e, '\"', '\"\"'), '\"'), ''), ',', ifnull(n, ''), '\r\n') "
                  "order by id separator '') from T");
    TempDir dir;
    const std::string file = dir.file("t.csv");
    server.cmd.DoCommand({"/EXPORT", "/Encoding=UTF-8N", "/TableName=T", "/OutFileName=" + file});
    const std::string written = ReadBytes(file);
    const size_t title = written.find("\r\n");
    ASSERT_NE(title, std::string::npos);
    EXPECT_EQ(written.substr(0, title), "\"id\",\"s\",\"v\",\"e\",\"n\"");
    EXPECT_EQ(written.substr(title + 2), expected);
}

// A value the server would store changed (cut to the column's length, clamped into range) fails its row on a
// table without transactions and under a session that is not strict, whatever the batch size (the import's check
// of the column's declared type refuses it before it is sent): the rows before it stored once each, nothing after
// it, none cut.
TEST(MariaDbStrictImport, AValueTheServerWouldChangeFailsItsRow)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    constexpr int kBad = 1777;
    struct Case {
        const char* name;
        const char* engine;
        const char* sessionMode; // nullptr: the server's own
        const char* badRow;      // after the id
        TStringList switches;
        const char* message;
    } cases[] = {
        {"MyISAM, bound arrays", "MyISAM", nullptr, "nnnnnnnnnnnnnnnnnnnnnnnnn,1", {}, "for column 'v'"},
        {"MyISAM, batches of 7",
         "MyISAM",
         nullptr,
         "nnnnnnnnnnnnnnnnnnnnnnnnn,1",
         {"/MultiRowInsert=7"},
         "for column 'v'"},
        {"MyISAM, one row at a time", "MyISAM", nullptr, "x,300", {"/MultiRowInsert=1"}, "for column 'n'"},
        // The transaction cannot take back what a table without transactions stored: the message says so.
        {"MyISAM, in a transaction",
         "MyISAM",
         nullptr,
         "x,300",
         {"/UseTransaction"},
         "(1776 rows of the file stored before it stay: the table cannot roll them back)"},
        {"not strict, bound arrays", "InnoDB", "", "nnnnnnnnnnnnnnnnnnnnnnnnn,1", {}, "for column 'v'"},
        {"not strict, batches of 100", "InnoDB", "", "x,300", {"/MultiRowInsert=100"}, "for column 'n'"},
        {"not strict, in a transaction",
         "InnoDB",
         "NO_ENGINE_SUBSTITUTION",
         "x,\"\"",
         {"/UseTransaction", "/QuotedEmptyIsNull=False"},
         "for column 'n'"},
    };
    TempDir dir;
    const std::string file = dir.file("s.csv");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.ExecuteSQL("drop table if exists S");
        db.ExecuteSQL(std::string("create table S(id int primary key, v varchar(10), n tinyint) engine=") + k.engine);
        std::string csv;
        for (int i = 1; i <= 3000; ++i)
            csv += std::to_string(i) + "," + (i == kBad ? std::string(k.badRow) : "nnnnnnnnnn,1") + "\r\n";
        WriteBytes(file, csv);
        const std::string before = db.Query1("select @@session.sql_mode");
        if (k.sessionMode) db.ExecuteSQL(fmt::format("set session sql_mode = '{}'", k.sessionMode));
        const std::string mode = db.Query1("select @@session.sql_mode");
        TStringList args = {"/IMPORT", "/Encoding=UTF-8", "/TableName=S", "/InFileName=" + file};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
        // The import leaves the session as it found it.
        EXPECT_EQ(db.Query1("select @@session.sql_mode"), mode);
        db.ExecuteSQL(fmt::format("set session sql_mode = '{}'", before));
        const bool transaction = !k.switches.empty() && k.switches[0] == "/UseTransaction";
        const int stored = transaction && std::string_view(k.engine) != "MyISAM" ? 0 : kBad - 1;
        EXPECT_TRUE(message.starts_with(fmt::format("Import error - S({}:{}) : ", file, kBad))) << message;
        EXPECT_NE(message.find(k.message), std::string::npos) << message;
        EXPECT_EQ(db.Query1("select count(*) from S"), std::to_string(stored));
        if (stored > 0) {
            EXPECT_EQ(db.Query1("select concat(min(id), '-', max(id), ' ', min(v), ' ', max(n)) from S"),
                      fmt::format("1-{} nnnnnnnnnn 1", stored));
        }
    }

    // Through MariaDB's ODBC driver, in a session of the server's own mode, on a table without transactions: a
    // value cut, or one outside an ENUM's list (which the driver once reported as success, the row left out).
    const struct {
        const char* name;
        const char* badRow;
        const char* batch;
    } odbcCases[] = {
        {"too long, in batches", "nnnnnnnnnnnnnnnnnnnnnnnnn,1,a", "/MultiRowInsert=100"},
        {"too long, one row at a time", "nnnnnnnnnnnnnnnnnnnnnnnnn,1,a", "/MultiRowInsert=1"},
        {"not in the ENUM, in batches", "v,1,zz", "/MultiRowInsert=100"},
        {"not in the ENUM, one row at a time", "v,1,zz", "/MultiRowInsert=1"},
    };
    for (const auto& k : odbcCases) {
        SCOPED_TRACE(k.name);
        db.ExecuteSQL("drop table if exists S");
        db.ExecuteSQL("create table S(id int primary key, v varchar(10), n int, e enum('a','b')) engine=MyISAM");
        std::string csv;
        for (int i = 1; i <= 300; ++i) csv += std::to_string(i) + "," + (i == 150 ? k.badRow : "v,1,b") + "\r\n";
        WriteBytes(file, csv);
        const ProgramResult r =
            RunProgram({"/IMPORT",
                        fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                                    server.Env("_HOST"), server.Env("_PORT"), server.scratch, server.Env("_USER"),
                                    server.Env("_PASSWORD")),
                        "/TableName=S", "/InFileName=" + file, k.batch});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.starts_with(fmt::format("Import error - S({}:150) : ", file))) << r.out;
        EXPECT_EQ(db.Query1("select concat(count(*), ' ', max(id), ' ', max(length(v)), ' ', min(e)) from S"),
                  "149 149 1 b");
    }
}

// A session that is not strict stores a value outside an ENUM's members as the server's error value (index 0,
// shown as ''); the export writes it as the empty text. It comes back as the same error value on both roads, into
// tables with and without transactions, whatever the batch size, while '' stays the member of an ENUM that has it;
// a row whose other values the strict import refuses still fails naming its row, and nothing of it is stored.
TEST(MariaDbStrictImport, EnumErrorValuesComeBackAsStored)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    db.ExecuteSQL("create table E(id int primary key, e enum('a','b'), e2 enum('x','y') not null, f enum('','z'), "
                  "n tinyint, v varchar(3), b blob)");
    const std::string mode = db.Query1("select @@session.sql_mode");
    db.ExecuteSQL("set session sql_mode = ''");
    db.ExecuteSQL("insert into E values (1, 'a', 'x', 'z', 1, 'abc', null), (2, 'bad', 'x', '', 2, '', x'00ff'), "
                  "(3, '', 'nope', null, 3, null, x''), (4, null, 'y', 'z', null, 'a', x'0d0a'), "
                  "(5, 'b', '?', '', 5, 'xy', x'41')");
    db.ExecuteSQL(fmt::format("set session sql_mode = '{}'", mode));
    ASSERT_EQ(db.Query1("select group_concat(id, ':', e+0, e2+0 order by id) from E where e = '' or e2 = ''"),
              "2:01,3:00,5:20");
    const auto differences = [&](const std::string& copy) {
        const std::string cols = "id, e+0, e2+0, f+0, n, v, hex(b)";
        return db.Query1(
                   fmt::format("select count(*) from (select {0} from E except select {0} from {1}) a", cols, copy)) +
               "/" +
               db.Query1(
                   fmt::format("select count(*) from (select {0} from {1} except select {0} from E) b", cols, copy)) +
               "/" + db.Query1("select count(*) from " + copy);
    };
    TempDir dir;
    const std::string file = dir.file("e.csv");
    server.cmd.DoCommand({"/EXPORT", "/TableName=E", "/OutFileName=" + file});
    const std::vector<TStringList> runs = {{"/MultiRowInsert=100"},
                                           {"/MultiRowInsert=1"},
                                           {"/UseTransaction"},
                                           {"/UseTransaction", "/MultiRowInsert=1"}};
    for (const char* engine : {"InnoDB", "MyISAM"}) {
        db.ExecuteSQL(fmt::format("create table C_{0} like E", engine));
        db.ExecuteSQL(fmt::format("alter table C_{0} engine={0}", engine));
        for (const TStringList& switches : runs) {
            SCOPED_TRACE(fmt::format("{} {}", engine, switches.back()));
            db.ExecuteSQL(fmt::format("delete from C_{}", engine));
            TStringList args = {"/IMPORT", "/SkipFirstRow", fmt::format("/TableName=C_{}", engine),
                                "/InFileName=" + file};
            args.insert(args.end(), switches.begin(), switches.end());
            server.cmd.DoCommand(args);
            EXPECT_EQ(differences(fmt::format("C_{}", engine)), "0/0/5");
            // The import leaves the session as it found it.
            EXPECT_EQ(db.Query1("select @@session.sql_mode"), mode);
        }
    }

    // Through MariaDB's ODBC driver: the same file, and the same rows back.
    const std::string odbc =
        fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                    server.Env("_HOST"), server.Env("_PORT"), server.scratch, server.Env("_USER"),
                    server.Env("_PASSWORD"));
    const std::string odbcFile = dir.file("o.csv");
    ProgramResult r = RunProgram({"/EXPORT", odbc, "/TableName=E", "/OutFileName=" + odbcFile});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(odbcFile), ReadBytes(file));
    for (const char* engine : {"InnoDB", "MyISAM"}) {
        for (const char* batch : {"/MultiRowInsert=100", "/MultiRowInsert=1"}) {
            SCOPED_TRACE(fmt::format("ODBC {} {}", engine, batch));
            db.ExecuteSQL(fmt::format("delete from C_{}", engine));
            r = RunProgram({"/IMPORT", odbc, "/SkipFirstRow", batch, fmt::format("/TableName=C_{}", engine),
                            "/InFileName=" + odbcFile});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(differences(fmt::format("C_{}", engine)), "0/0/5");
        }
    }

    // Row 4 fails; the error value of row 2 does not.
    const struct {
        const char* name;
        const char* row4;
        const char* message;
    } failing[] = {
        {"error value and a number out of range", R"(4,"","x",,300,"a")", "for column 'n'"},
        {"error value and a text too long", R"(4,"","x",,4,"abcd")", "column 'v'"},
        {"error values and a NULL where none goes", R"(4,"",,,4,"a")", "Column 'e2' cannot be null"},
        {"a text outside the ENUM", R"(4,"zz","x",,4,"a")", "Data truncated for column 'e'"},
    };
    for (const auto& k : failing) {
        WriteBytes(file, std::string("1,\"a\",\"x\",\"\",1,\"a\"\r\n2,\"\",\"x\",\"z\",2,\"b\"\r\n"
                                     "3,\"b\",\"\",,3,\"abc\"\r\n") +
                             k.row4 + "\r\n5,\"a\",\"x\",,5,\"a\"\r\n");
        for (const char* engine : {"InnoDB", "MyISAM"}) {
            for (const TStringList& switches : runs) {
                SCOPED_TRACE(fmt::format("{}: {} {}", k.name, engine, switches.back()));
                db.ExecuteSQL(fmt::format("delete from C_{}", engine));
                TStringList args = {"/IMPORT", fmt::format("/TableName=C_{}", engine), "/InFileName=" + file,
                                    "/QuotedEmptyIsNull=False"};
                args.insert(args.end(), switches.begin(), switches.end());
                const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
                EXPECT_TRUE(message.starts_with(fmt::format("Import error - C_{}({}:4) : ", engine, file))) << message;
                EXPECT_NE(message.find(k.message), std::string::npos) << message;
                const bool undone = switches[0] == "/UseTransaction" && std::string_view(engine) == "InnoDB";
                EXPECT_EQ(db.Query1(fmt::format("select concat(count(*), ' ', ifnull(group_concat(id, ':', e+0, "
                                                "e2+0, ':', v order by id), '')) from C_{}",
                                                engine)),
                          undone ? "0 " : "3 1:11:a,2:01:b,3:20:abc");
            }
        }
    }

    // Many rows in batches, bulk loads among them, every 37th holding an error value: each row is stored once, and a
    // row failing in a load that an error value's row ends is the one named.
    std::string expected;
    for (int id = 37; id <= 300; id += 37) expected += (expected.empty() ? "" : ",") + std::to_string(id);
    for (const int bad : {0, 120}) {
        std::string csv;
        for (int id = 1; id <= 300; ++id)
            csv += fmt::format("{},\"{}\",\"x\",,{},\"a\"\r\n", id, id % 37 == 0 ? "" : "a", id == bad ? 300 : 1);
        WriteBytes(file, csv);
        for (const char* engine : {"InnoDB", "MyISAM"}) {
            for (const TStringList& switches : runs) {
                SCOPED_TRACE(fmt::format("bad row {}: {} {}", bad, engine, switches.back()));
                db.ExecuteSQL(fmt::format("delete from C_{}", engine));
                TStringList args = {"/IMPORT", fmt::format("/TableName=C_{}", engine), "/InFileName=" + file};
                args.insert(args.end(), switches.begin(), switches.end());
                const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
                const std::string content = db.Query1(
                    fmt::format("select concat(count(*), ' ', count(distinct id), ' ', ifnull(max(id), ''), ' ', "
                                "ifnull(group_concat(case when e = '' then id end order by id), '')) from C_{}",
                                engine));
                if (bad == 0) {
                    EXPECT_EQ(message, "<no error>");
                    EXPECT_EQ(content, "300 300 300 " + expected);
                    continue;
                }
                EXPECT_TRUE(message.starts_with(fmt::format("Import error - C_{}({}:120) : ", engine, file)))
                    << message;
                const bool undone = switches[0] == "/UseTransaction" && std::string_view(engine) == "InnoDB";
                EXPECT_EQ(content, undone ? "0 0  " : "119 119 119 37,74,111");
            }
        }
    }

    // A row is tried on a copy of a MERGE table only at the cost of the tables under it: there the row is refused
    // unsent.
    db.ExecuteSQL("create table M1(id int, e enum('a','b')) engine=MyISAM");
    db.ExecuteSQL("create table MM(id int, e enum('a','b')) engine=MERGE union=(M1) insert_method=last");
    WriteBytes(file, "1,\"a\"\r\n2,\"\"\r\n3,\"b\"\r\n");
    const std::string message = ErrorOf([&] {
        server.cmd.DoCommand({"/IMPORT", "/TableName=MM", "/InFileName=" + file});
    });
    EXPECT_TRUE(message.starts_with(fmt::format("Import error - MM({}:2) : ", file))) << message;
    EXPECT_NE(message.find("engine MRG_MyISAM"), std::string::npos) << message;
    EXPECT_EQ(db.Query1("select group_concat(id) from M1"), "1");
}

// Texts holding NUL bytes and unsigned integers at their tops go through both roads, and each road's file imports on
// the other: the database finds no difference.
TEST(MariaDbRoundTrip, NulBytesAndUnsignedTopsOnBothRoads)
{
    const ServerCase& c = kServers[1];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const char* columns = "(id int primary key, t text, v varchar(10), tu tinyint unsigned, su smallint unsigned, "
                          "mu mediumint unsigned, iu int unsigned, bu bigint unsigned, b blob)";
    for (const char* t : {"U", "U1", "U2", "U3", "U4"}) db.ExecuteSQL(std::string("create table ") + t + columns);
    db.ExecuteSQL("insert into U values "
                  "(1, concat('x', char(0), 'y'), concat(char(0), 'a'), 255, 65535, 16777215, 4294967295, "
                  "18446744073709551615, x'00ff'),"
                  "(2, char(0), '', 0, 0, 0, 0, 0, x''),"
                  "(3, concat('日本', char(0), '🍣'), char(0, 0), 128, 32768, 8388608, 2147483648, "
                  "9223372036854775808, x'00'),"
                  "(4, null, null, null, null, null, null, null, null)");
    TempDir dir;
    const std::string odbc =
        fmt::format("/Connect=Driver=MariaDB Unicode;Server={};Port={};Database={};User={};Password={}",
                    server.Env("_HOST"), server.Env("_PORT"), server.scratch, server.Env("_USER"),
                    server.Env("_PASSWORD"));
    const std::string internal =
        fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", server.Env("_USER"), server.Env("_PASSWORD"), server.Env("_HOST"),
                    server.Env("_PORT"), server.scratch);
    const std::string o = dir.file("o.csv"), i = dir.file("i.csv");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"/EXPORT", odbc, "/TableName=U", "/OutFileName=" + o},
             {"/EXPORT", internal, "/TableName=U", "/OutFileName=" + i},
             {"/IMPORT", odbc, "/SkipFirstRow", "/TableName=U1", "/InFileName=" + o},
             {"/IMPORT", odbc, "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=U2", "/InFileName=" + i},
             {"/IMPORT", internal, "/SkipFirstRow", "/TableName=U3", "/InFileName=" + o},
             {"/IMPORT", internal, "/SkipFirstRow", "/TableName=U4", "/InFileName=" + i}}) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args.back() << ": " << r.out;
    }
    EXPECT_EQ(ReadBytes(o), ReadBytes(i));
    for (const char* copy : {"U1", "U2", "U3", "U4"}) {
        EXPECT_EQ(db.Query1(fmt::format("select count(*) from {}", copy)), "4") << copy;
        EXPECT_EQ(db.Query1(fmt::format("select count(*) from (select * from U except select * from {}) x", copy)), "0")
            << copy;
        EXPECT_EQ(db.Query1(fmt::format("select count(*) from U join {} c using (id) where not (U.t <=> c.t and "
                                        "hex(U.t) <=> hex(c.t) and hex(U.v) <=> hex(c.v))",
                                        copy)),
                  "0")
            << copy;
    }
}

// PostgreSQL's own values at their edges, beside their neighbours (NULL against empty, extremes), in a database of
// their own with PostGIS.
struct TPgEdgeValues {
    static constexpr const char* kColumns =
        "(id int primary key, d date, ts timestamp, tz timestamptz, t time, ttz timetz, n numeric, n2 numeric(12,3), "
        "m money, f double precision, r real, g geometry, gg geography, s text)";
    static std::vector<std::string> Rows()
    {
        return {
            "(1, '0001-01-01 BC', '0001-01-01 00:00:00 BC', '0001-01-01 00:00:00+00 BC', '24:00:00', "
            "'23:59:59.5+14', 'NaN', 'NaN', '92233720368547758.07', 'NaN', 'Infinity', 'SRID=4326;POINT(1 2)', "
            "'SRID=4326;POINT(1 2)', '')",
            "(2, '4713-01-01 BC', '4713-11-24 12:34:56.789012 BC', 'infinity', '00:00:00', '00:00:00-15:59', "
            "12.3456789, 1.5, '-92233720368547758.08', '-Infinity', '-Infinity', 'POINT(1 2)', null, null)",
            "(3, 'infinity', 'infinity', '-infinity', '23:59:59.999999', '12:00+05:30', 1e-40, null, "
            "'1000000000000000.01', 1e308, 3.4e38, 'POINT ZM(1 2 3 4)', 'SRID=4326;LINESTRING(0 0,1 1)', 'x')",
            "(4, '-infinity', '-infinity', '2024-01-01 10:00:00.123456+09', '12:34:56.123456', "
            "'12:00:00.000001-00:01', -0.0000001, -0.000, '0.00', 5e-324, 1.17549435e-38, "
            "'SRID=3857;POLYGON((0 0,1 0,1 1,0 0))', null, null)",
            "(5, '5874897-12-31', '294276-12-31 23:59:59.999999', '294276-12-31 23:59:59.999999+00', "
            "'00:00:00.000001', '12:00:00+01:02:03', "
            "123456789012345678901234567890.123456789012345678901234567890, 999999999.999, '-0.01', -2.5, "
            "-1.5, 'GEOMETRYCOLLECTION EMPTY', null, null)",
            "(6, '0001-02-29 BC', '1999-12-31 23:59:59.999', '0001-12-31 23:59:59.999999+00 BC', '23:59:59', "
            "'24:00:00-15:59', 0, 1e-3, '0.01', 1e-300, 0, 'LINESTRING EMPTY', 'POINT(-180 -90)', ' ')",
            "(7, null, null, '2024-10-27 00:30:00+00', null, null, null, null, null, '-0', '-0', 'POINT EMPTY', "
            "null, null)",
            "(8, null, null, '2024-10-27 01:30:00+00', null, null, null, null, null, null, null, null, null, null)",
        };
    }
};

// A database of its own holding table v of the edge values, with the program run on it through a connect switch.
class PgEdgeValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        KDN2_REQUIRE_SERVER(kServers[0]);
        m_Server = std::make_unique<TScratchServer>(kServers[0]);
        m_sDatabase = m_Server->scratch + "_edge";
        m_Server->Db().ExecuteSQL("create database " + m_sDatabase);
        // Sessions in a zone with daylight saving: two instants of its change show the same local time.
        m_Server->Db().ExecuteSQL("alter database " + m_sDatabase + " set timezone to 'Europe/Berlin'");
        std::string rows;
        for (const std::string& r : TPgEdgeValues::Rows()) rows += (rows.empty() ? "" : ", ") + r;
        Sql(std::string("create extension postgis;\ncreate table v") + TPgEdgeValues::kColumns +
            ";\ninsert into v values " + rows + ";\n");
    }
    void TearDown() override
    {
        if (!m_Server) return;
        try {
            m_Server->Db().ExecuteSQL("drop database " + m_sDatabase + " with (force)");
        } catch (...) {
        }
    }
    std::string Internal() const
    {
        return fmt::format("/Connect=pg:{}/{}@{}:{}/{}", m_Server->Env("_USER"), m_Server->Env("_PASSWORD"),
                           m_Server->Env("_HOST"), m_Server->Env("_PORT"), m_sDatabase);
    }
    std::string Odbc() const
    {
        return fmt::format("/Connect=Driver=PostgreSQL Unicode;Server={};Port={};Database={};Uid={};Pwd={}",
                           m_Server->Env("_HOST"), m_Server->Env("_PORT"), m_sDatabase, m_Server->Env("_USER"),
                           m_Server->Env("_PASSWORD"));
    }
    // Runs a mode with the connect switch after the mode switch; it must end with 0.
    void Run(const std::string& connect, std::vector<std::string> args)
    {
        args.insert(args.begin() + 1, connect);
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.out;
    }
    // Runs a script on the internal connection; a query titled by "--* DATATITLE x" lands in file x.csv.
    void Sql(const std::string& text, const std::string& connect = {})
    {
        WriteBytes(m_Dir.file("s.sql"), text);
        Run(connect.empty() ? Internal() : connect, {"/RUNSQL", "/FileName=" + m_Dir.file("s.sql"),
                                                     "/OutputFolder=" + m_Dir.path(), "/FilePattern=${title}.csv"});
    }
    // What EXCEPT finds between v and each copy, both ways ("" when nothing), and the rows each copy holds.
    std::string Differences(const std::vector<std::string>& copies)
    {
        std::string script = "--* DATATITLE diff\nselect k, string_agg(id::text, ' ' order by id) from (";
        for (size_t i = 0; i < copies.size(); ++i) {
            const std::string& c = copies[i];
            script += fmt::format("{}select '{} lost' k, * from (select * from v except select * from {}) x union all "
                                  "select '{} added', * from (select * from {} except select * from v) x",
                                  i == 0 ? "" : " union all ", c, c, c, c);
            // EXCEPT holds 12:00+05:30 and 06:30+00 equal, and NULL equal to NULL: the rows' texts are compared too.
            script += fmt::format(" union all select '{} text', * from v where v::text not in (select {}::text from "
                                  "{}) union all select '{} rows', (select count(*) from {})::int, v.d, v.ts, v.tz, "
                                  "v.t, v.ttz, v.n, v.n2, v.m, v.f, v.r, v.g, v.gg, v.s from v where id = 1 and "
                                  "(select count(*) from {}) <> 8",
                                  c, c, c, c, c, c);
        }
        script += ") d group by k order by k;\n";
        Sql(script);
        const std::string out = ReadBytes(m_Dir.file("diff.csv"));
        const std::string title = "\"k\",\"string_agg\"\r\n";
        return out.starts_with(title) ? out.substr(title.size()) : out;
    }
    std::unique_ptr<TScratchServer> m_Server;
    std::string m_sDatabase;
    TempDir m_Dir;
};

// Export, import into a copy, and the database's own EXCEPT both ways: every edge value comes back the same, through
// the COPY road of /EXPORT and the row road of /RUNSQL, each imported by COPY and by one statement per row.
TEST_F(PgEdgeValues, ComeBackTheSameThroughEveryRoad)
{
    Sql("create table c1 (like v);\ncreate table c2 (like v);\ncreate table c3 (like v);\n");
    Run(Internal(), {"/EXPORT", "/TableName=v", "/OutFileName=" + m_Dir.file("copy.csv")});
    Sql("--* DATATITLE rows\nselect * from v where true order by id;\n");
    Run(Internal(), {"/IMPORT", "/SkipFirstRow", "/TableName=c1", "/InFileName=" + m_Dir.file("copy.csv")});
    Run(Internal(),
        {"/IMPORT", "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=c2", "/InFileName=" + m_Dir.file("copy.csv")});
    Run(Internal(), {"/IMPORT", "/SkipFirstRow", "/TableName=c3", "/InFileName=" + m_Dir.file("rows.csv")});
    EXPECT_EQ(Differences({"c1", "c2", "c3"}), "");
    // The file speaks the database's own notation where the program's has no form of its own.
    const std::string file = ReadBytes(m_Dir.file("copy.csv"));
    for (const char* text : {"0001/01/01 BC", "24:00:00", "23:59:59.500+14:00", ",NaN,", "92233720368547758.07",
                             "12.3456789", "\"SRID=0;GEOMETRYCOLLECTION EMPTY\"", "12:00:00+01:02:03"})
        EXPECT_NE(file.find(text), std::string::npos) << text << " in\n" << file;
}

// Time stamps with a zone are written with their offset and read back as the instants they name, in a session of
// another zone, on both roads and each road's file on the other: the two instants of a daylight-saving change
// (02:30 local twice) stay two, and negative zero keeps its sign.
TEST_F(PgEdgeValues, InstantsKeepTheirOffsetInAnotherZone)
{
    Run(Internal(), {"/EXPORT", "/TableName=v", "/OutFileName=" + m_Dir.file("internal.csv")});
    Run(Odbc(), {"/EXPORT", "/TableName=v", "/OutFileName=" + m_Dir.file("odbc.csv")});
    Sql("alter database " + m_sDatabase +
        " set timezone to 'America/St_Johns';\ncreate table c1 (like v);\ncreate table c2 (like v);\n"
        "create table c3 (like v);\ncreate table c4 (like v);\n");
    Run(Internal(), {"/IMPORT", "/SkipFirstRow", "/TableName=c1", "/InFileName=" + m_Dir.file("internal.csv")});
    Run(Odbc(), {"/IMPORT", "/SkipFirstRow", "/TableName=c2", "/InFileName=" + m_Dir.file("odbc.csv")});
    Run(Odbc(), {"/IMPORT", "/SkipFirstRow", "/TableName=c3", "/InFileName=" + m_Dir.file("internal.csv")});
    Run(Internal(), {"/IMPORT", "/SkipFirstRow", "/TableName=c4", "/InFileName=" + m_Dir.file("odbc.csv")});
    EXPECT_EQ(Differences({"c1", "c2", "c3", "c4"}), "");
    for (const char* name : {"internal.csv", "odbc.csv"}) {
        const std::string file = ReadBytes(m_Dir.file(name));
        for (const char* text : {"2024/10/27 02:30:00+02:00", "2024/10/27 02:30:00+01:00", ",-0,-0,"})
            EXPECT_NE(file.find(text), std::string::npos) << text << " in " << name << "\n" << file;
    }
}

// The same values through psqlODBC, which announces a numeric without precision as NUMERIC(28,6), reads money as a
// float and keeps no era, infinity or year beyond 9999 in its dates: the file holds what the internal road writes.
TEST_F(PgEdgeValues, ComeBackTheSameThroughOdbc)
{
    Sql("create table c1 (like v);\ncreate table c2 (like v);\n");
    Run(Odbc(), {"/EXPORT", "/TableName=v", "/OutFileName=" + m_Dir.file("odbc.csv")});
    Run(Internal(), {"/EXPORT", "/TableName=v", "/OutFileName=" + m_Dir.file("internal.csv")});
    Sql("--* DATATITLE rows\nselect * from v order by id;\n", Odbc());
    Run(Odbc(), {"/IMPORT", "/SkipFirstRow", "/TableName=c1", "/InFileName=" + m_Dir.file("odbc.csv")});
    Run(Odbc(), {"/IMPORT", "/SkipFirstRow", "/TableName=c2", "/InFileName=" + m_Dir.file("rows.csv")});
    EXPECT_EQ(Differences({"c1", "c2"}), "");
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find("\r\n", at);
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 2;
        }
        return out;
    };
    const std::vector<std::string> odbc = lines(ReadBytes(m_Dir.file("odbc.csv")));
    const std::vector<std::string> internal = lines(ReadBytes(m_Dir.file("internal.csv")));
    ASSERT_EQ(odbc.size(), internal.size());
    // The dates, time stamps, numerics and amounts are written as the internal road writes them (the leading
    // columns hold no separator inside a value).
    auto pick = [](const std::string& line) {
        std::vector<std::string> fields;
        for (size_t at = 0, k = 0; k <= 8; ++k) {
            const size_t comma = line.find(',', at);
            if (k != 4 && k != 5 && k != 7) fields.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        return fields;
    };
    for (size_t i = 1; i < odbc.size(); ++i) EXPECT_EQ(pick(odbc[i]), pick(internal[i])) << "row " << i;
}

// Numerics without a declared precision through psqlODBC, which reads them in blocks of bound buffers: one longer
// than its buffer beside short ones, negative, NULL and NaN, in more rows than one block holds; the file is the
// internal road's, byte for byte.
TEST_F(PgEdgeValues, LongNumericsBesideShortOnesAreWrittenAsTheInternalRoadWrites)
{
    Sql("create table nums (id int, n numeric, s numeric(5,2));\n"
        "insert into nums select g, case g % 5 when 0 then null when 1 then g * 1.5 when 2 then -(repeat('9', 70) "
        "|| '.' || repeat('1', g % 40))::numeric when 3 then 'NaN' else ('0.' || repeat('0', 60) || g)::numeric end, "
        "g % 1000 / 10.0 from generate_series(1, 2500) g;\n");
    Run(Odbc(), {"/EXPORT", "/TableName=nums", "/OutFileName=" + m_Dir.file("odbc.csv")});
    Run(Internal(), {"/EXPORT", "/TableName=nums", "/OutFileName=" + m_Dir.file("internal.csv")});
    const std::string odbc = ReadBytes(m_Dir.file("odbc.csv"));
    EXPECT_EQ(odbc, ReadBytes(m_Dir.file("internal.csv")));
    for (const std::string& text : {"-" + std::string(70, '9') + ".111", "0." + std::string(60, '0') + "4,"})
        EXPECT_NE(odbc.find(text), std::string::npos) << text;
}

// Without /UseTransaction rows are committed in groups whatever the batch size: with /MultiRowInsert=1 each row is
// still its own unit of work, so a refused row is named with every row before it stored, yet no row costs a commit
// of its own. The server counts the commits that stored rows: on PostgreSQL the transaction ids a trigger logs beside
// each row; on MariaDB the session's COMMIT statements, plus the rows a trigger saw stored outside a transaction.
TEST_P(CsvModesServer, BatchesOfOneRowAreCommittedInGroups)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    // With a binary column too, which once sent a table a row at a time whatever the batch size.
    db.ExecuteSQL(
        fmt::format("create table C(id int primary key, v varchar(5), b {})", server.mysql ? "blob" : "bytea"));
    if (server.mysql) {
        db.ExecuteSQL("create table C_log(inside int)");
        db.ExecuteSQL(
            "create trigger C_log after insert on C for each row insert into C_log values (@@in_transaction)");
    } else {
        db.ExecuteSQL("create table C_log(tx bigint)");
        db.ExecuteSQL("create function C_log() returns trigger language plpgsql as "
                      "$$begin insert into C_log values (txid_current()); return null; end$$");
        db.ExecuteSQL("create trigger C_log after insert on C for each row execute function C_log()");
    }
    const auto commits = [&] {
        if (!server.mysql) return std::stoll(db.Query1("select count(distinct tx) from C_log"));
        return std::stoll(db.Query1("select variable_value from information_schema.session_status "
                                    "where variable_name = 'COM_COMMIT'")) +
               std::stoll(db.Query1("select count(*) from C_log where inside = 0"));
    };
    constexpr int kRows = 3000;
    constexpr int kBad = 1777; // its id repeats row 1's
    struct Case {
        const char* name;
        bool bad;
        TStringList switches;
    } cases[] = {
        {"every row stored", false, {"/MultiRowInsert=1"}},
        {"OFF is one row", false, {"/MultiRowInsert=OFF"}},
        {"a refused row", true, {"/MultiRowInsert=1"}},
        {"a refused row in a transaction", true, {"/MultiRowInsert=1", "/UseTransaction"}},
    };
    TempDir dir;
    const std::string file = dir.file("c.csv");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.ExecuteSQL("delete from C");
        db.ExecuteSQL("delete from C_log");
        std::string text;
        for (int i = 1; i <= kRows; ++i)
            text += fmt::format("{},v,{}\r\n", k.bad && i == kBad ? 1 : i, i % 2 == 0 ? "00ff0a" : "");
        WriteBytes(file, text);
        const long long before = commits();
        TStringList args = {"/IMPORT", "/TableName=C", "/InFileName=" + file};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
        const long long made = commits() - before;
        const bool transaction = k.switches.back() == "/UseTransaction";
        const int stored = !k.bad ? kRows : transaction ? 0 : kBad - 1;
        if (!k.bad) {
            EXPECT_EQ(message, "<no error>");
        } else {
            EXPECT_TRUE(message.starts_with(fmt::format("Import error - C({}:{}) : ", file, kBad))) << message;
            if (!transaction) {
                EXPECT_TRUE(message.ends_with(fmt::format(" ({} rows of the file stored before it)", stored)))
                    << message;
            }
            EXPECT_EQ(message.find("array row"), std::string::npos) << message;
        }
        EXPECT_EQ(db.Query1("select count(*) from C"), std::to_string(stored));
        EXPECT_EQ(db.Query1("select count(*) from C where octet_length(b) = 3"), std::to_string(stored / 2));
        EXPECT_FALSE(db.InTransaction());
        // A group is committed every 2 seconds at the latest: far fewer commits than rows.
        EXPECT_LT(made, kRows / 10) << made << " commits";
    }
}

// Binary columns go in bulk with the others (COPY on PostgreSQL, bound arrays on MariaDB) and come back byte for
// byte: NULL and empty told apart, a lone 0x00, every byte value, values of a megabyte (larger than the pieces a
// load is sent in) and a domain over bytea. A row the server refuses is named with the rows stored before it.
TEST_P(CsvModesServer, BinaryValuesGoInBulkAndComeBackExactly)
{
    const ServerCase& c = GetParam();
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const bool mysql = server.mysql;
    std::string everyByte;
    for (int i = 0; i < 256; ++i) everyByte += fmt::format("{:02x}", i);
    if (!mysql) db.ExecuteSQL("create domain bin as bytea");
    const std::string columns = mysql ? "(id int primary key, b longblob, v varbinary(300), t varchar(10))"
                                      : "(id int primary key, b bytea, v bin, t varchar(10))";
    for (const char* table : {"S", "T"}) db.ExecuteSQL(std::string("create table ") + table + columns);
    db.ExecuteSQL(std::string("create table F") + columns);
    db.ExecuteSQL("alter table F add constraint refused check (id <> 1777)");
    const std::string g = mysql ? "seq" : "g";
    const auto hex = [&](const std::string& text) {
        return mysql ? "unhex(" + text + ")" : "decode(" + text + ", 'hex')";
    };
    db.ExecuteSQL(fmt::format(
        "insert into S select {0}, case when {0} in (7, 1500) then {1} when {0} % 5 = 0 then null when {0} % 5 = 1 "
        "then {2} when {0} % 5 = 2 then {3} when {0} % 5 = 3 then {4} else {5} end, case {0} % 3 when 0 then null "
        "when 1 then {6} else {2} end, case when {0} % 4 = 0 then null else concat('t', {0}) end from {7}",
        g, hex("repeat('00ff5c0a0d092c22', 131072)"), hex("''"), hex("'00'"), hex("'" + everyByte + "'"),
        mysql ? "unhex(sha2(seq, 256))" : "sha256(convert_to(cast(g as text), 'UTF8'))",
        mysql ? "unhex(md5(seq))" : "decode(md5(cast(g as text)), 'hex')",
        mysql ? "seq_1_to_3000" : "generate_series(1, 3000) g"));
    ASSERT_EQ(db.Query1("select count(*) from S where b is not null and octet_length(b) = 0"), "600");

    TempDir dir;
    const std::string file = dir.file("s.csv");
    server.cmd.DoCommand({"/EXPORT", "/TableName=S", "/OutFileName=" + file});
    const auto differing = [&](const char* a, const char* b) {
        return db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b));
    };
    struct Case {
        const char* name;
        const char* table;
        TStringList switches;
        int stored; // PostgreSQL: the whole batches before the refused row's; MariaDB: every row before it
    } cases[] = {
        {"batches of 100", "T", {}, 3000},
        {"batches of 1", "T", {"/MultiRowInsert=1"}, 3000},
        {"a refused row", "F", {}, 1700},
        {"a refused row, batches of 7", "F", {"/MultiRowInsert=7"}, 1771},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        db.ExecuteSQL(std::string("delete from ") + k.table);
        TStringList args = {"/IMPORT", "/SkipFirstRow", std::string("/TableName=") + k.table, "/InFileName=" + file};
        args.insert(args.end(), k.switches.begin(), k.switches.end());
        const std::string message = ErrorOf([&] { server.cmd.DoCommand(args); });
        const int stored = k.stored == 3000 || !mysql ? k.stored : 1776;
        if (k.stored == 3000) {
            EXPECT_EQ(message, "<no error>");
            EXPECT_EQ(differing("S", k.table), "0");
        } else {
            EXPECT_TRUE(message.starts_with(fmt::format("Import error - {}({}:1777) : ", k.table, file))) << message;
            EXPECT_TRUE(message.ends_with(fmt::format(" ({} rows of the file stored before it)", stored))) << message;
        }
        EXPECT_EQ(differing(k.table, "S"), "0");
        EXPECT_EQ(db.Query1(std::string("select count(*) from ") + k.table), std::to_string(stored));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CsvModesServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.backend); });

} // namespace
} // namespace kdn2::test

namespace kdn2::test {
namespace {

// /SchemaName is an SQL name in every mode, read as the database reads it: a bare name folds to lower case on
// PostgreSQL and the mixed-case schema is named in quotes. The CSV modes and /DEFINITION take or refuse the same
// spellings.
TEST(CsvModesSchemaName, EveryModeReadsTheNameAsTheDatabaseDoes)
{
    const ServerCase& c = kServers[0];
    KDN2_REQUIRE_SERVER(c);
    TScratchServer server(c);
    TKdExConnection& db = server.Db();
    const std::string mixed = "Kdn2Mix" + std::to_string(static_cast<long>(getpid()));
    db.ExecuteSQL("create schema \"" + mixed + "\"");
    struct DropSchema {
        TKdExConnection& db;
        std::string name;
        ~DropSchema()
        {
            try {
                db.ExecuteSQL("drop schema \"" + name + "\" cascade");
            } catch (...) {
            }
        }
    } drop{db, mixed};
    db.ExecuteSQL("create table \"" + mixed + "\".t (id int)");
    db.ExecuteSQL("insert into \"" + mixed + "\".t values (1), (2)");
    const struct {
        std::string typed;
        bool found;
    } cases[] = {{"\"" + mixed + "\"", true}, {mixed, false}, {" \"" + mixed + "\" ", true}};
    for (const auto& k : cases) {
        for (const char* mode : {"/EXPORT", "/IMPORT", "/DEFINITION"}) {
            SCOPED_TRACE(k.typed + " " + mode);
            TempDir dir;
            const std::string csv = dir.file(mixed + ".t.csv");
            if (std::string(mode) == "/IMPORT") WriteBytes(csv, "3\r\n");
            const std::string error = ErrorOf([&] {
                server.cmd.DoCommand({mode, "/FolderName=" + dir.path(), "/SchemaName=" + k.typed});
            });
            EXPECT_EQ(error == "<no error>", k.found) << error;
            if (std::string(mode) == "/EXPORT") EXPECT_EQ(std::filesystem::exists(csv), k.found);
        }
    }
    EXPECT_EQ(db.Query1("select string_agg(id::text, ',' order by id) from \"" + mixed + "\".t"), "1,2,3,3");
}

} // namespace
} // namespace kdn2::test
