// The file a SQLite short form names is the one every mode opens: "SQLITE:@data/app.db" is data/app.db in the current
// folder, never app.db beside it (which once took its place, its "data/" read as a server name and dropped).
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>

#include "dbaccess/SQLiteFixture.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

TEST(FileShortForm, EveryModeOpensThePathAsWritten)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("data"));
    // The namesake in the current folder, which the form must leave alone.
    auto decoy = OpenSQLiteFile(dir.file("app.db"));
    decoy->ExecDirect("create table t (id int primary key, from_decoy text)");
    decoy->ExecDirect("insert into t values (1, 'decoy')");
    auto db = OpenSQLiteFile(dir.file("data/app.db"));
    db->ExecDirect("create table t (id int primary key, from_data text)");
    db->ExecDirect("insert into t values (1, 'data')");
    const std::string connect = "/Connect=SQLITE:@data/app.db";

    WriteBytes(dir.file("add.sql"), "insert into t values (2, 'by runsql');\n");
    ProgramResult r = RunProgram({"/RUNSQL", connect, "/FileName=add.sql"}, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    WriteBytes(dir.file("rows.csv"), "3,by import\r\n");
    r = RunProgram({"/IMPORT", connect, "/TableName=t", "/InFileName=rows.csv"}, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(Scalar(*db, "select group_concat(from_data, '|') from (select from_data from t order by id)"),
              "data|by runsql|by import");
    EXPECT_EQ(Scalar(*decoy, "select count(*) from t"), "1");

    r = RunProgram({"/EXPORT", connect, "/TableName=t", "/OutFileName=out.csv"}, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(ReadBytes(dir.file("out.csv")).find("by import"), std::string::npos);
    std::filesystem::create_directory(dir.file("pages"));
    r = RunProgram({"/DEFINITION", connect, "/TableName=t", "/FolderName=pages"}, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    std::string pages;
    for (const auto& page : std::filesystem::recursive_directory_iterator(dir.file("pages")))
        if (page.is_regular_file()) pages += ReadBytes(page.path().string());
    EXPECT_NE(pages.find("from_data"), std::string::npos);
    EXPECT_EQ(pages.find("from_decoy"), std::string::npos);

    // A missing file is named by its path; CreateForce makes it there.
    r = RunProgram({"/RUNSQL", "/Connect=SQLITE:@data/new.db", "/FileName=add.sql"}, "", {}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("data/new.db"), std::string::npos) << r.out;
    WriteBytes(dir.file("make.sql"), "create table m (id int);\n");
    r = RunProgram({"/RUNSQL", "/Connect=SQLITE:@data/new.db;CreateForce=TRUE", "/FileName=make.sql"}, "", {},
                   dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("data/new.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));
}

} // namespace
} // namespace kdn2::test
