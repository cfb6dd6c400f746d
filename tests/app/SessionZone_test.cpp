// The session's zone is the machine's with its rules, and what a statement changed in the session is what the server
// says after it: a winter and a summer wall clock land on the instants the machine's rules give, whatever the day of
// the run, with and without MariaDB's zone tables, on both roads; a procedure or a function that moves the zone or
// the client encoding is followed, whatever a statement's text holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/PrivateServer.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// A database to import into: the shared test server's scratch database, or a private MariaDB server whose zone
// tables hold Europe/Berlin (loading them into the shared server would change what other tests see).
class Target {
public:
    // False when the server is missing or cannot be started.
    bool Open(const std::string& backend, bool zoneTables)
    {
        m_bMaria = backend == "MySQL";
        if (zoneTables) {
            if (!TPrivateServer::Unavailable(backend).empty()) return false;
            m_Private = std::make_unique<TPrivateServer>(backend);
            m_Params = m_Private->Params();
            m_Own = CreateDbConnection(backend);
            m_Own->Open(m_Params);
            LoadZoneTables();
        } else {
            if (!m_Scratch.Open(backend)) return false;
            m_Params = m_Scratch.Params();
        }
        // The judge writes and reads MariaDB's TIMESTAMP in UTC.
        if (m_bMaria) Judge().ExecDirect("set time_zone = '+00:00'");
        m_Roads = {fmt::format("/Connect={}:{}/{}@{}:{}/{}", m_bMaria ? "mysql" : "pg", m_Params.Username,
                               m_Params.Password, m_Params.Server, m_Params.Port,
                               m_bMaria ? m_Params.Database : std::string("postgres")),
                   "/Connect=" + OdbcServerString(backend, m_Params)};
        return true;
    }
    TDbConnection& Judge() { return m_Own ? *m_Own : m_Scratch.Conn(); }
    const std::vector<std::string>& Roads() const { return m_Roads; }
    bool Maria() const { return m_bMaria; }
    // A table name as the program's connection reaches it (PostgreSQL's scratch schema is not on its path).
    std::string Table(const std::string& name) const { return m_bMaria ? name : m_Scratch.Name() + "." + name; }

private:
    void LoadZoneTables()
    {
        const ProgramResult sql =
            RunProgramAt("/usr/bin/mariadb-tzinfo-to-sql", {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"});
        ASSERT_EQ(sql.exitCode, 0) << sql.err;
        m_Own->ExecDirect("use mysql");
        for (size_t at = 0; at < sql.out.size();) {
            size_t end = sql.out.find(";\n", at);
            if (end == std::string::npos) end = sql.out.size();
            const std::string statement = sql.out.substr(at, end - at);
            if (statement.find_first_not_of(" \n") != std::string::npos) m_Own->ExecDirect(statement);
            at = end + 2;
        }
        m_Own->ExecDirect("use " + m_Params.Database);
        ASSERT_EQ(Scalar(*m_Own, "select count(*) from mysql.time_zone_name where name = 'Europe/Berlin'"), "1");
    }

    bool m_bMaria = false;
    ScratchDb m_Scratch;
    std::unique_ptr<TPrivateServer> m_Private;
    std::unique_ptr<TDbConnection> m_Own;
    TDbConnectParams m_Params;
    std::vector<std::string> m_Roads;
};

struct ZoneCase {
    const char* backend;
    bool zoneTables;
    const char* name;
};

class SessionZone : public ::testing::TestWithParam<ZoneCase> {};

// January and July noon in Berlin, in one file: 11:00 and 10:00 UTC by the zone's rules, as psql under
// PGTZ=Europe/Berlin and date(1) under TZ=Europe/Berlin read them, whatever month the run is in; by the zone's name
// and by its rule alike. Exported and imported again (in another zone) they come back to the same instants.
TEST_P(SessionZone, WinterAndSummerAreTheMachinesRulesOnEveryRoad)
{
    const ZoneCase c = GetParam();
    Target target;
    if (!target.Open(c.backend, c.zoneTables)) {
        if (c.zoneTables) KDN2_PRIVATE_SERVER_OR_SKIP(c.backend);
        KDN2_SKIP_WITHOUT_SERVER(c.backend);
    }
    TempDir dir;
    const std::string file = dir.file("berlin.csv");
    WriteBytes(file, "1,2026/01/15 12:00:00\r\n2,2026/07/01 12:00:00\r\n");
    const std::string type = target.Maria() ? "timestamp(6) null" : "timestamptz(6)";
    const auto judged = [&](const std::string& table) {
        const std::string at = target.Maria() ? "" : "+00";
        return Scalar(target.Judge(),
                      fmt::format("select count(*) from {} where (id = 1 and v = '2026-01-15 11:00:00{}') or (id = 2 "
                                  "and v = '2026-07-01 10:00:00{}')",
                                  target.Table(table), at, at));
    };
    int copy = 0;
    for (const char* tz : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        for (const std::string& road : target.Roads()) {
            SCOPED_TRACE(fmt::format("TZ={} {}", tz, road.substr(0, 24)));
            const std::string table = fmt::format("z{}", ++copy);
            target.Judge().ExecDirect(
                fmt::format("create table {} (id int primary key, v {})", target.Table(table), type));
            const ProgramResult r =
                RunProgram({"/IMPORT", road, "/TableName=" + target.Table(table), "/InFileName=" + file}, "",
                           {{"TZ", tz}});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(judged(table), "2") << Scalar(target.Judge(), "select max(v) from " + target.Table(table));

            const std::string exported = dir.file(fmt::format("e{}.csv", copy));
            const ProgramResult e =
                RunProgram({"/EXPORT", road, "/TableName=" + target.Table(table), "/OutFileName=" + exported}, "",
                           {{"TZ", tz}});
            ASSERT_EQ(e.exitCode, 0) << e.out;
            const std::string back = fmt::format("b{}", copy);
            target.Judge().ExecDirect(
                fmt::format("create table {} (id int primary key, v {})", target.Table(back), type));
            const ProgramResult i = RunProgram({"/IMPORT", road, "/SkipFirstRow", "/TableName=" + target.Table(back),
                                                "/InFileName=" + exported},
                                               "", {{"TZ", "America/Denver"}});
            ASSERT_EQ(i.exitCode, 0) << i.out;
            EXPECT_EQ(judged(back), "2") << ReadBytes(exported);
            if (!target.Maria()) continue;
            // A script's own literal is read by the server: by the zone's rules where its tables hold the zone's
            // name, else at UTC, which the run says.
            const bool named = c.zoneTables && std::string(tz) == "Europe/Berlin";
            const ProgramResult q =
                RunProgram({"/RUNSQL", road, "/OutputFolder=" + dir.path()},
                           fmt::format("insert into {} values (3, '2026-07-01 12:00:00');", target.Table(table)),
                           {{"TZ", tz}});
            ASSERT_EQ(q.exitCode, 0) << q.out;
            EXPECT_EQ(Scalar(target.Judge(),
                             fmt::format("select count(*) from {} where id = 3 and v = '{}'", target.Table(table),
                                         named ? "2026-07-01 10:00:00" : "2026-07-01 12:00:00")),
                      "1");
            EXPECT_EQ(q.err.find("time-zone tables do not hold") != std::string::npos, !named) << q.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionZone,
                         ::testing::Values(ZoneCase{"PostgreSQL", false, "PostgreSQL"},
                                           ZoneCase{"MySQL", false, "MariaDbWithoutZoneTables"},
                                           ZoneCase{"MySQL", true, "MariaDbWithZoneTables"}),
                         [](const ::testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

// Every result file of a /RUNSQL script writes MariaDB's TIMESTAMP with its offset, whatever the statement's text
// holds, and after a procedure that moved the session's zone too: the server says what changed, not the text.
TEST(SessionChanges, MariaDbTimestampsKeepTheirOffsetWhateverTheText)
{
    Target target;
    if (!target.Open("MySQL", false)) KDN2_SKIP_WITHOUT_SERVER("MySQL");
    TDbConnection& judge = target.Judge();
    judge.ExecDirect("create table time_zone_events (id int primary key, ts timestamp(0) null, time_zone varchar(9))");
    judge.ExecDirect("insert into time_zone_events values (1, '2024-07-01 12:00:00', 'x')");
    judge.ExecDirect("create procedure p() set time_zone = '-03:00'");
    const std::vector<std::string> queries = {
        "select id, ts from time_zone_events",
        "select id, ts, time_zone from time_zone_events",
        "select id, ts, 'time_zone' as t from time_zone_events",
        "select id, ts, @@time_zone as z from time_zone_events",
    };
    std::string script;
    for (const std::string& q : queries) script += q + ";\n";
    script += "call p();\n" + queries[0] + ";\n";
    TempDir dir;
    int run = 0;
    for (const std::string& road : target.Roads()) {
        SCOPED_TRACE(road.substr(0, 24));
        const std::string folder = dir.file(fmt::format("out{}", ++run));
        std::filesystem::create_directory(folder);
        const ProgramResult r =
            RunProgram({"/RUNSQL", road, "/OutputFolder=" + folder}, script, {{"TZ", "Europe/Berlin"}});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            ++files;
            const std::string text = ReadBytes(entry.path().string());
            EXPECT_NE(text.find("1,2024/07/01 14:00:00+02:00"), std::string::npos)
                << entry.path().filename() << ": " << text;
        }
        EXPECT_EQ(files, static_cast<int>(queries.size()) + 1);
    }
}

// A function that sets the client encoding (set_config) is followed on both roads: the script's next text is sent
// as the program sends it, not read by the function's encoding.
TEST(SessionChanges, PostgreSqlFunctionThatMovesTheClientEncodingIsFollowed)
{
    Target target;
    if (!target.Open("PostgreSQL", false)) KDN2_SKIP_WITHOUT_SERVER("PostgreSQL");
    TDbConnection& judge = target.Judge();
    const std::string t = target.Table("enc");
    judge.ExecDirect(fmt::format("create table {} (id int primary key, v text)", t));
    judge.ExecDirect(fmt::format("create function {}() returns int language sql as $$ select 1 from "
                                 "(select set_config('client_encoding', 'LATIN1', false)) s $$",
                                 target.Table("f")));
    int id = 0;
    for (const std::string& road : target.Roads()) {
        SCOPED_TRACE(road.substr(0, 24));
        ++id;
        const std::string script =
            fmt::format("select {}();\ninsert into {} values ({}, '\xE6\x97\xA5\xE6\x9C\xAC');\n", target.Table("f"), t,
                        id);
        TempDir dir;
        const ProgramResult r = RunProgram({"/RUNSQL", road, "/OutputFolder=" + dir.path()}, script, {{"TZ", "UTC"}});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(Scalar(judge,
                         fmt::format("select encode(convert_to(v, 'UTF8'), 'hex') from {} where id = {}", t, id)),
                  "e697a5e69cac");
        EXPECT_NE(r.err.find("LATIN1"), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace kdn2::test
