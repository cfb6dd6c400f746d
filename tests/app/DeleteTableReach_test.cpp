// /IMPORT /DeleteTable on a table other tables refer to: the rows its foreign keys delete or change in those tables
// are named on standard error before the deletion, and an import failing after it says the table was emptied and
// whether the rollback put the rows back.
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

// A parent with a cascading child (which has a cascading child of its own), a child whose key it sets to NULL and
// one whose key stops the deletion of a row it refers to: only the last is left unnamed.
const char* const kSchema[] = {
    "create table parent (id int primary key)",
    "create table child_cascade (id int primary key, pid int references parent (id) on delete cascade)",
    "create table grandchild_cascade (id int primary key, cid int references child_cascade (id) on delete cascade)",
    "create table child_setnull (id int primary key, pid int references parent (id) on delete set null)",
    "create table child_plain (id int primary key, pid int references parent (id))",
};

// A scratch database of the backend the test runs on, reached by the program's internal road, and the prefix its
// tables take.
class DeleteTable : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        backend = GetParam();
        if (backend == "SQLite") {
            own = OpenSQLiteFile(dir.file("delete.db"));
            db = own.get();
            connect = "/Connect=SQLITE:@/" + dir.file("delete.db");
            return;
        }
        if (!server.Open(backend)) KDN2_SKIP_WITHOUT_SERVER(backend);
        db = &server.Conn();
        const TDbConnectParams& p = server.Params();
        const bool my = backend == "MySQL";
        connect = fmt::format("/Connect={}:{}/{}@{}:{}/{}", my ? "mysql" : "pg", p.Username, p.Password, p.Server,
                              p.Port, my ? server.Name() : "postgres");
        if (!my) prefix = server.Name() + ".";
    }

    std::string backend;
    TempDir dir;
    ScratchDb server;
    std::unique_ptr<TDbConnection> own;
    TDbConnection* db = nullptr;
    std::string connect, prefix;
};

class DeleteTableReach : public DeleteTable {};

TEST_P(DeleteTableReach, NamesWhatTheDeletionTakesAndWhatAFailureLeaves)
{
    for (const char* sql : kSchema) db->ExecDirect(sql);
    // PostgreSQL (15 on) limits a SET NULL to the columns it names, and says so in the rule it reports.
    if (backend == "PostgreSQL")
        db->ExecDirect("create table child_setnull_cols (id int primary key, pid int, foreign key (pid) references "
                       "parent (id) on delete set null (pid))");
    db->ExecDirect("insert into parent values (1), (2)");
    db->ExecDirect("insert into child_cascade values (10, 1)");
    db->ExecDirect("insert into grandchild_cascade values (100, 10)");
    db->ExecDirect("insert into child_setnull values (20, 2)");
    const std::string file = dir.file("parent.csv");

    WriteBytes(file, "1\r\n2\r\n");
    ProgramResult r =
        RunProgram({"/IMPORT", connect, "/DeleteTable=True", "/TableName=" + prefix + "parent", "/InFileName=" + file});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Warning: /DeleteTable"), std::string::npos) << r.err;
    // The names as the database quotes them, quotes left out.
    std::string said = r.err;
    std::erase_if(said, [](char c) { return c == '"' || c == '`'; });
    for (const char* named : {"child_cascade (ON DELETE CASCADE)", "grandchild_cascade (ON DELETE CASCADE)",
                              "child_setnull (ON DELETE SET NULL)"})
        EXPECT_NE(said.find(named), std::string::npos) << named << " not in " << r.err;
    if (backend == "PostgreSQL")
        EXPECT_NE(said.find("child_setnull_cols (ON DELETE SET NULL (PID))"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("child_plain"), std::string::npos) << r.err;
    EXPECT_EQ(Scalar(*db, "select count(*) from child_cascade"), "0");

    // A row the key refuses after the deletion: the message says what became of the table.
    WriteBytes(file, "1\r\n1\r\n");
    for (const bool transaction : {true, false}) {
        SCOPED_TRACE(transaction ? "with /UseTransaction" : "without");
        std::vector<std::string> args = {"/IMPORT", connect, "/DeleteTable=True", "/TableName=" + prefix + "parent",
                                         "/InFileName=" + file};
        if (transaction) args.push_back("/UseTransaction");
        r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.err.find("/DeleteTable emptied " + prefix + "parent (2 rows deleted) before the import failed"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(transaction ? "put the rows back" : "nothing undoes that"), std::string::npos) << r.err;
        if (transaction) EXPECT_EQ(Scalar(*db, "select count(*) from parent"), "2");
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, DeleteTableReach, ::testing::Values("PostgreSQL", "MySQL", "SQLite"));

// /DeleteTable deletes nothing before the import can read its input: a file missing, unreadable or broken at its first
// record (or title) leaves every row of the table; a deletion the database refuses is said as such, not as a table
// emptied.
class DeleteTableInput : public DeleteTable {};

TEST_P(DeleteTableInput, NothingIsDeletedBeforeTheInputIsRead)
{
    db->ExecDirect("create table parent (id int primary key)");
    db->ExecDirect("create table child (id int primary key, pid int references parent (id))");
    db->ExecDirect("insert into parent values (1), (2), (3)");
    const std::string table = prefix + "parent";

    const std::string folder = dir.file("folder.csv");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    WriteBytes(dir.file("broken.csv"), "\"4\r\n");
    WriteBytes(dir.file("title.csv"), "\"id\r\n");
    const struct {
        const char* name;
        std::string file;
        bool skipTitle;
    } inputs[] = {
        {"a file that is not there", dir.file("missing.csv"), false},
        {"a folder", folder, false},
        {"a first record never closed", dir.file("broken.csv"), false},
        {"a title never closed", dir.file("title.csv"), true},
    };
    for (const auto& input : inputs) {
        for (const char* how : {"True", "Truncate"}) {
            SCOPED_TRACE(fmt::format("{}, /DeleteTable={}", input.name, how));
            std::vector<std::string> args = {"/IMPORT", connect, fmt::format("/DeleteTable={}", how),
                                             "/TableName=" + table, "/InFileName=" + input.file};
            if (input.skipTitle) args.push_back("/SkipFirstRow");
            const ProgramResult r = RunProgram(args);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_EQ(r.err.find("emptied"), std::string::npos) << r.err;
            EXPECT_EQ(Scalar(*db, "select count(*) from parent"), "3");
        }
    }

    // A deletion the key refuses: the table keeps its rows, and the run says the deletion failed.
    db->ExecDirect("insert into child values (10, 1)");
    WriteBytes(dir.file("good.csv"), "4\r\n");
    for (const char* how : {"True", "Truncate"}) {
        SCOPED_TRACE(fmt::format("refused, /DeleteTable={}", how));
        const ProgramResult r = RunProgram({"/IMPORT", connect, fmt::format("/DeleteTable={}", how),
                                            "/TableName=" + table, "/InFileName=" + dir.file("good.csv")});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.err.find("emptied"), std::string::npos) << r.err;
        EXPECT_NE((r.out + r.err).find("the rows of " + table + " were not deleted"), std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(Scalar(*db, "select count(*) from parent"), "3");
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, DeleteTableInput, ::testing::Values("PostgreSQL", "MySQL", "SQLite"));

} // namespace
} // namespace kdn2::test
