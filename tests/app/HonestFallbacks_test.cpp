// What the program says when a step meets a failure, through the program on SQLite files on both roads (the internal
// provider and sqliteodbc): a view whose base table was dropped names that table instead of "Table is not found.",
// and a step skipped or a fact left out is a warning line on standard error, not only in the opt-in log.
#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

struct Road {
    const char* name;
    std::string (*connect)(const std::string& file);
};

const Road kSqliteRoads[] = {
    {"internal", [](const std::string& file) { return "/Connect=SQLITE:@/" + file; }},
    {"sqliteodbc", [](const std::string& file) { return "/Connect=Driver=SQLite3;Database=" + file; }},
};

// Runs sql on a new database file through sqlite3 itself; its standard output and error.
std::string Sqlite3(const std::string& file, const std::string& sql)
{
    return ShellOutput("sqlite3 '" + file + "' \"" + sql + "\" 2>&1");
}

TEST(HonestFallbacks, ImportIntoAViewOverADroppedTableNamesTheMissingTable)
{
    for (const Road& road : kSqliteRoads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        const std::string db = dir.file("v.db");
        Sqlite3(db, "create table other(a int); create view v as select a from other; drop table other;");
        // sqlite3's own words for reading the view are the cause the run must name.
        const std::string cause = Sqlite3(db, "select * from v;");
        ASSERT_NE(cause.find("no such table: main.other"), std::string::npos) << cause;
        WriteBytes(dir.file("in.csv"), "1\r\n");
        const auto r = RunProgram({"/IMPORT", road.connect(db), "/TableName=v", "/InFileName=" + dir.file("in.csv")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("no such table: main.other"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Table is not found."), std::string::npos) << r.out;
    }
}

// A table that is not there is still "Table is not found.", and the warning says what the database answered.
TEST(HonestFallbacks, ImportIntoAMissingTableIsNotFoundAndWarnsWhy)
{
    for (const Road& road : kSqliteRoads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        const std::string db = dir.file("m.db");
        Sqlite3(db, "create table present(a int);");
        WriteBytes(dir.file("in.csv"), "1\r\n");
        const auto r =
            RunProgram({"/IMPORT", road.connect(db), "/TableName=absent", "/InFileName=" + dir.file("in.csv")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Table is not found.\n");
        // sqliteodbc puts "[SQLite]" before the library's words.
        EXPECT_NE(r.err.find("Warning: Columns of absent not read: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no such table: absent"), std::string::npos) << r.err;
    }
}

// A restore whose backup table was never made restores nothing and the run goes on (exit 0), but the user hears of
// it on standard error, with no log file beside the program; standard output stays as it was.
TEST(HonestFallbacks, RunSqlWarnsOnStandardErrorOfARestoreWithoutBackup)
{
    for (const Road& road : kSqliteRoads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        const std::string db = dir.file("r.db");
        Sqlite3(db, "create table keep(a int);");
        const auto r = RunProgram({"/RUNSQL", road.connect(db), "/OutputFolder=" + dir.path()},
                                  "--* RESTOREFROMTEMPTABLE\ncreate table emp(id integer);\n");
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("Warning: RestoreFromTempTable: no rows restored from"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
        // The table was made all the same.
        EXPECT_EQ(Sqlite3(db, "select count(*) from sqlite_master where name = 'emp';"), "1\n");
    }
}

} // namespace
} // namespace kdn2::test
