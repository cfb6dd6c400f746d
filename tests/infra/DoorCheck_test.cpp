// tools/door_check.py, run under CI: every wait of a back end on its server goes through the access layer's doors,
// which arm the watch; a back-end call that skips them, or a door made virtual, is found.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRepoTop = fs::path(kdn2::test::TestDataDir()).parent_path().parent_path();
// The build whose compile commands the checker reads: the one this test program belongs to.
const fs::path kCheckedBuild = fs::path(kdn2::test::ProgramPath()).parent_path();

ProgramResult RunDoorCheck(const std::vector<std::string>& plants)
{
    std::vector<std::string> args{(kRepoTop / "tools" / "door_check.py").string(), kCheckedBuild.string()};
    args.insert(args.end(), plants.begin(), plants.end());
    return RunProgramAt("/usr/bin/python3", args);
}

// One case: the planted run parses only the planted units and reads the others as the clean run left them, which
// halves the cost of the two runs (parsing is all of it).
TEST(DoorCheck, EveryWaitPassesTheWatchsDoorAndAPlantedWayAroundIsFound)
{
    if (!fs::exists(kCheckedBuild / "compile_commands.json"))
        GTEST_SKIP() << "no compile commands in " << kCheckedBuild;
    const ProgramResult clean = RunDoorCheck({});
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("0 way(s) around the watch's door"), std::string::npos) << clean.out;

    // Each plant is seen by the parser only; the files stay as they are. All go in one run.
    struct Plant {
        const char* file;
        const char* line;
        const char* found; // what the report names
    } plants[] = {
        // A function of the back end's own that calls the client library directly.
        {"src/dbaccess/pg/session.cpp",
         "namespace kdn2::pg { bool PlantedPg(PgConnection& c) { return PQexec(c.Pg(), \"SELECT 1\") != nullptr; } }",
         "PlantedPg"},
        // One that reaches the library through a helper the doors use too.
        {"src/dbaccess/mysql/session.cpp",
         "namespace kdn2::mysql { void PlantedMySql(MySqlConnection& c) { c.Prepare(SentSql{}); } }",
         "<- kdn2::mysql::PlantedMySql"},
        {"src/dbaccess/firebird/session.cpp",
         "namespace kdn2::firebird { void PlantedFb(FbConnection& c) { ISC_STATUS_ARRAY s; "
         "isc_detach_database(s, c.Db()); } }",
         "PlantedFb"},
        {"src/dbaccess/odbc/session.cpp",
         "namespace kdn2::odbc { void PlantedOdbc(OdbcConnection& c) { SQLEndTran(SQL_HANDLE_DBC, c.Dbc(), 0); } }",
         "PlantedOdbc"},
        {"src/dbaccess/sqlite/session.cpp",
         "namespace kdn2::sqlite { void PlantedSqlite(SQLiteConnection& c) { "
         "sqlite3_exec(c.Db(), \"SELECT 1\", nullptr, nullptr, nullptr); } }",
         "PlantedSqlite"},
    };
    std::vector<std::string> args;
    for (const Plant& p : plants) args.insert(args.end(), {"--plant", p.file, p.line});
    const ProgramResult planted = RunDoorCheck(args);
    EXPECT_EQ(planted.exitCode, 1) << planted.out << planted.err;
    for (const Plant& p : plants)
        EXPECT_NE(planted.out.find(p.found), std::string::npos) << p.found << "\n" << planted.out;
    EXPECT_EQ(planted.out.find("0 way(s) around the watch's door"), std::string::npos) << planted.out;

    // A door a back end could override: its wait would be its own again. The interface's own unit shows it.
    const ProgramResult door = RunDoorCheck({"--interface-only", "--replace", "src/dbaccess/uDbAccess.h",
                                             "    int64_t Execute();", "    virtual int64_t Execute();"});
    EXPECT_EQ(door.exitCode, 1) << door.out << door.err;
    EXPECT_NE(door.out.find("TDbQuery::Execute must not be virtual"), std::string::npos) << door.out;
}

} // namespace
} // namespace kdn2::test
