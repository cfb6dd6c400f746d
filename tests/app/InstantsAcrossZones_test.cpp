// Time stamps that name an instant (MariaDB's TIMESTAMP, PostgreSQL's timestamptz) moved between machines of other
// zones: written under one TZ and read under another, on every road of both databases, the receiving database
// judging the instants it stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Zones with summer time, by their rules rather than a name, so that no zone database is needed: Berlin and Denver.
const std::map<std::string, std::string> kBerlin = {{"TZ", "CET-1CEST,M3.5.0,M10.5.0/3"}};
const std::map<std::string, std::string> kDenver = {{"TZ", "MST7MDT,M3.2.0,M11.1.0"}};

// The instants of the table, in UTC: winter and summer with fractions, a NULL, and the two instants Berlin's clock
// shows alike on the night summer time ends (02:30 in summer time, then 02:30 in winter time).
const char* const kInstants[] = {"2024-01-15 03:04:05.123456", "2024-07-15 22:30:00.5", nullptr, "2024-10-27 00:30:00",
                                 "2024-10-27 01:30:00"};

// One database with its scratch connection (the judge) and the /Connect switches of its two roads.
class Side {
public:
    bool Open(const std::string& backend)
    {
        if (!m_Db.Open(backend)) return false;
        m_bMaria = backend == "MySQL";
        const TDbConnectParams& p = m_Db.Params();
        m_Roads = {fmt::format("/Connect={}:{}/{}@{}:{}/{}", m_bMaria ? "mysql" : "pg", p.Username, p.Password,
                               p.Server, p.Port, m_bMaria ? m_Db.Name() : "postgres"),
                   "/Connect=" + OdbcServerString(backend, p)};
        // The judge writes and reads MariaDB's TIMESTAMP in UTC.
        if (m_bMaria) m_Db.Conn().ExecDirect("set time_zone = '+00:00'");
        return true;
    }
    const std::vector<std::string>& Roads() const { return m_Roads; }
    // A table name as the program's connection reaches it (PostgreSQL's scratch schema is not on its path).
    std::string Table(const std::string& name) const { return m_bMaria ? name : m_Db.Name() + "." + name; }
    // A new table of the instants' column type, filled with kInstants when filled.
    void Create(const std::string& name, bool filled)
    {
        m_Db.Conn().ExecDirect(fmt::format("create table {} (id int primary key, ts {})", Table(name),
                                           m_bMaria ? "timestamp(6) null" : "timestamptz(6)"));
        if (!filled) return;
        int id = 0;
        for (const char* utc : kInstants)
            m_Db.Conn().ExecDirect(fmt::format("insert into {} values ({}, {})", Table(name), ++id,
                                               !utc       ? std::string("null")
                                               : m_bMaria ? fmt::format("'{}'", utc)
                                                          : fmt::format("'{}+00'", utc)));
    }
    // Rows of table a whose instant table b lacks, counted by the database.
    std::string Missing(const std::string& a, const std::string& b)
    {
        const char* list = m_bMaria ? "id, unix_timestamp(ts)" : "id, ts";
        return Scalar(m_Db.Conn(),
                      fmt::format("select count(*) from (select {0} from {1} except select {0} from {2}) x", list,
                                  Table(a), Table(b)));
    }
    TDbConnection& Judge() { return m_Db.Conn(); }

private:
    ScratchDb m_Db;
    bool m_bMaria = false;
    std::vector<std::string> m_Roads;
};

struct Move {
    const char* from;
    const char* to;
};

class InstantsAcrossZones : public ::testing::TestWithParam<Move> {};

// The table written in Berlin (by /EXPORT, and by /RUNSQL from MariaDB) on each road of its database, read in Denver
// on each road of the other: every row comes back to its instant.
TEST_P(InstantsAcrossZones, ComeBackToTheSameInstants)
{
    const Move move = GetParam();
    Side source, target;
    for (auto [side, backend] : {std::pair{&source, move.from}, {&target, move.to}})
        if (!side->Open(backend)) KDN2_SKIP_WITHOUT_SERVER(backend);
    source.Create("o", true);
    target.Create("e", true);
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files; // what wrote it, the file
    for (const std::string& road : source.Roads()) {
        const std::string file = dir.file(fmt::format("export{}.csv", files.size()));
        const ProgramResult r =
            RunProgram({"/EXPORT", road, "/TableName=" + source.Table("o"), "/OutFileName=" + file}, "", kBerlin);
        ASSERT_EQ(r.exitCode, 0) << road.substr(0, 20) << ": " << r.out;
        files.emplace_back("/EXPORT " + road.substr(0, 20), file);
        if (std::string(move.from) != "MySQL") continue;
        // Each value with the offset in force at its instant, not the one of the day the run started.
        const std::string text = ReadBytes(file);
        EXPECT_NE(text.find("4,2024/10/27 02:30:00+02:00\r\n5,2024/10/27 02:30:00+01:00\r\n"), std::string::npos)
            << text;
        // A script may move its session to a zone of its own: the values it reads are at that one.
        const std::string folder = dir.file(fmt::format("runsql{}", files.size()));
        std::filesystem::create_directory(folder);
        const ProgramResult q =
            RunProgram({"/RUNSQL", road, "/OutputFolder=" + folder},
                       "set time_zone = '-03:00';\nselect id, ts from " + source.Table("o") + " order by id;", kBerlin);
        ASSERT_EQ(q.exitCode, 0) << road.substr(0, 20) << ": " << q.out;
        files.emplace_back("/RUNSQL " + road.substr(0, 20), folder + "/Query-1.csv");
    }
    int copy = 0;
    for (const auto& [writer, file] : files) {
        for (const std::string& to : target.Roads()) {
            const std::string table = fmt::format("c{}", ++copy);
            const std::string trace = writer + " -> " + to.substr(0, 20);
            target.Create(table, false);
            const ProgramResult r =
                RunProgram({"/IMPORT", to, "/SkipFirstRow", "/TableName=" + target.Table(table), "/InFileName=" + file},
                           "", kDenver);
            EXPECT_EQ(r.exitCode, 0) << trace << ": " << r.out;
            EXPECT_EQ(target.Missing("e", table), "0") << trace << ": instants lost in the copy";
            EXPECT_EQ(target.Missing(table, "e"), "0") << trace << ": instants the copy moved";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, InstantsAcrossZones,
                         ::testing::Values(Move{"MySQL", "MySQL"}, Move{"MySQL", "PostgreSQL"},
                                           Move{"PostgreSQL", "MySQL"}),
                         [](const ::testing::TestParamInfo<Move>& info) {
                             const auto name = [](std::string b) { return b == "MySQL" ? "MariaDb" : b; };
                             return name(info.param.from) + "To" + name(info.param.to);
                         });

// How one field is read into one column type, on both roads of its database: a field with an offset is that instant
// (on MariaDB the session's wall clock of it, DATETIME included); one without is read at the offset the run starts
// with, where the server runs in UTC.
struct Reading {
    const char* backend;
    const char* type;
    const char* field;
    const char* tz;
    // What the stored value v must be, as the database's own condition (MariaDB's judge runs in UTC).
    const char* stored;
};

const Reading kReadings[] = {
    {"PostgreSQL", "timestamptz(6)", "2024/01/15 12:00:00", "JST-9", "v = '2024-01-15 03:00:00+00'"},
    {"PostgreSQL", "timestamptz(6)", "2024/07/15 12:00:00.25", "JST-9", "v = '2024-07-15 03:00:00.25+00'"},
    {"PostgreSQL", "timestamptz(6)", "2024/01/15 12:00:00+05:30", "JST-9", "v = '2024-01-15 06:30:00+00'"},
    {"MySQL", "datetime(6)", "2024/01/15 12:00:00.5+09:00", "UTC0", "v = '2024-01-15 03:00:00.5'"},
    {"MySQL", "datetime", "2024/01/15 12:00:00+09", "EST5", "v = '2024-01-14 22:00:00'"},
    {"MySQL", "timestamp(6) null", "2024/01/15 12:00:00-03:30", "JST-9", "v = '2024-01-15 15:30:00'"},
    // A zone's local mean time of old, as PostgreSQL writes it, has seconds.
    {"MySQL", "datetime", "1890/01/01 12:00:00+00:19:32", "UTC0", "v = '1890-01-01 11:40:28'"},
    {"MySQL", "timestamp(6) null", "2024/01/15 12:00:00", "JST-9", "v = '2024-01-15 03:00:00'"},
};

TEST(InstantReading, AFieldIsReadByOneRuleOnBothRoads)
{
    TempDir dir;
    int copy = 0;
    for (const Reading& c : kReadings) {
        Side side;
        if (!side.Open(c.backend)) KDN2_SKIP_WITHOUT_SERVER(c.backend);
        if (std::string(c.backend) == "PostgreSQL") {
            const std::string zone = Scalar(side.Judge(), "show timezone");
            if (zone.find("UTC") == std::string::npos && zone.find("GMT") == std::string::npos)
                GTEST_SKIP() << "the PostgreSQL test server runs in " << zone << ", not in UTC";
        }
        const std::string file = dir.file(fmt::format("f{}.csv", copy));
        WriteBytes(file, fmt::format("1,{}\r\n", c.field));
        for (const std::string& road : side.Roads()) {
            const std::string table = side.Table(fmt::format("r{}", ++copy));
            SCOPED_TRACE(fmt::format("{} {} under {}: {}", c.field, c.type, c.tz, road.substr(0, 20)));
            side.Judge().ExecDirect(fmt::format("create table {} (id int primary key, v {})", table, c.type));
            const ProgramResult r =
                RunProgram({"/IMPORT", road, "/TableName=" + table, "/InFileName=" + file}, "", {{"TZ", c.tz}});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(Scalar(side.Judge(), fmt::format("select count(*) from {} where {}", table, c.stored)), "1")
                << Scalar(side.Judge(), "select v from " + table);
        }
    }
}

} // namespace
} // namespace kdn2::test
