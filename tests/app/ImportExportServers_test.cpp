// Export then import of hard values on the PostgreSQL and MariaDB test servers, in three file encodings: the copy
// holds the same rows as the original, NULL and empty text told apart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dbaccess/uDbAccess.h"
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
    {"PostgreSQL", "KDN2_PG",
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
    {"MySQL", "KDN2_MYSQL",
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

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

class CsvModesServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(CsvModesServer, ExportThenImportReproducesHardValuesInEveryEncoding)
{
    const ServerCase& c = GetParam();
    if (!DbBackendAvailable(c.backend)) GTEST_SKIP() << c.backend << " back end not in this build";
    auto env = [&](const char* suffix) {
        const char* v = std::getenv((std::string(c.prefix) + suffix).c_str());
        return std::string(v ? v : "");
    };
    if (env("_HOST").empty()) {
        if (UnderCi()) FAIL() << c.backend << " test server missing";
        GTEST_SKIP() << c.backend << " test server missing";
    }
    const bool mysql = std::string(c.backend) == "MySQL";
    const std::string scratch = fmt::format("kdn2_imp{}", static_cast<long>(getpid()));

    TDBVendorOp_PostgreSQL pg;
    TDBVendorOp_MySQL my(true);
    // The command object owns the connection and outlives the clean-up below.
    TKdN2cmd cmd;
    cmd.SetConnection(std::make_unique<TKdExConnection>());
    TKdExConnection& db = *cmd.Connection();
    db.SetConnectionString(fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};Database={};"
                                       "UserName={};Password={};SSLMODE=DISABLE;UseUnicode=True",
                                       c.backend, env("_HOST"), env("_PORT"), mysql ? "" : "postgres", env("_USER"),
                                       env("_PASSWORD")));
    db.Connect();
    db.SetVendorOp(mysql ? static_cast<TDBVendorOp*>(&my) : &pg);
    if (mysql) {
        db.ExecuteSQL("create database " + scratch + " character set utf8mb4");
        db.ExecuteSQL("use " + scratch);
    } else {
        db.ExecuteSQL("create schema " + scratch);
        db.ExecuteSQL("set search_path to " + scratch);
    }
    struct Drop {
        TKdExConnection& db;
        std::string sql;
        ~Drop()
        {
            try {
                db.ExecuteSQL(sql);
            } catch (...) {
            }
        }
    } drop{db, mysql ? "drop database " + scratch : "drop schema " + scratch + " cascade"};
    db.ExecuteSQL(std::string("create table A") + c.hardTable);
    db.ExecuteSQL(std::string("create table B") + c.binaryTable);
    for (const std::string& sql : c.rows) db.ExecuteSQL(sql);

    TempDir dir;
    auto same = [&](const char* a, const char* b) {
        const std::string count = db.Query1(fmt::format("select count(*) from {}", b));
        const std::string lost = db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b));
        const std::string added = db.Query1(fmt::format("select count(*) from (select * from {} except select * from {}) x", b, a));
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
        cmd.DoCommand({"/IMPORT", "/Encoding=UTF-8", "/UseTransaction", "/DeleteTable=Truncate", "/MultiRowInsert=1", "/SkipFirstRow",
                       "/TableName=E", "/InFileName=" + e});
    } catch (const std::exception& ex) {
        message = ex.what();
    }
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_GT(message.size(), ("Import error - E(" + e + ":3) : ").size() + 5) << message;
    EXPECT_EQ(db.Query1("select count(*) from E"), "1");
    EXPECT_EQ(db.Query1("select n from E where id = 10"), "1");
}

INSTANTIATE_TEST_SUITE_P(Servers, CsvModesServer, ::testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.backend); });

} // namespace
} // namespace kdn2::test
