// Files the databases' own tools write, imported on every road and judged by the database: psql's CSV, whose truth
// values are t and f, and every other word the server itself reads as a truth value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The /Connect switches of both PostgreSQL roads to the scratch database.
std::vector<std::string> PgRoads(ScratchDb& db)
{
    // Both switches reach the postgres database; the tables these tests make sit under the scratch
    // database's name, so every table name is qualified with db.Name().
    const TDbConnectParams& p = db.Params();
    return {fmt::format("/Connect=pg:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port),
            "/Connect=" + OdbcServerString("PostgreSQL", p)};
}

TEST(PsqlCsvFiles, ATableWithBooleansImportsOnBothRoads)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    // One column list makes the source o and every copy, so EXCEPT can compare them column by
    // column.
    const std::string ddl = "(id int primary key, bo boolean, s text, n numeric(12,3), d date, ts timestamp(3), "
                            "b bytea)";
    db.Conn().ExecDirect("create table o " + ddl);
    // The rows carry a comma with doubled quotes, a CR LF inside text, an empty bytea, an empty
    // text beside a NULL one, a NULL boolean and the year 9999.
    db.Conn().ExecDirect("insert into o values (1, true, 'a \"q\", b', 1.5, '2024-02-29', '2024-02-29 12:00:00.5', "
                         "'\\x00ff'), (2, false, E'x\\r\\ny', -0.001, '1970-01-01', '1999-12-31 23:59:59', ''), "
                         "(3, null, '', null, null, null, null), (4, true, null, 0, '9999-12-31', null, '\\x41')");
    TempDir dir;
    const std::string file = dir.file("o.csv");
    const TDbConnectParams& p = db.Params();
    // \copy writes the file on the client side, -X skips any startup file, and ON_ERROR_STOP gives
    // a failing copy a nonzero exit status for the assertion below.
    const std::string psql =
        fmt::format("PGHOST={} PGPORT={} PGUSER={} PGPASSWORD={} psql -qX -v ON_ERROR_STOP=1 -d postgres -c "
                    "\"\\copy {}.o to '{}' csv header\"",
                    p.Server, p.Port, p.Username, p.Password, db.Name(), file);
    ASSERT_EQ(std::system(psql.c_str()), 0) << psql;
    // psql writes its own truth values.
    ASSERT_NE(ReadBytes(file).find(",t,"), std::string::npos) << ReadBytes(file);
    // Each road imports into its own empty table, c1 then c2, so one road's rows never reach the
    // other's comparison.
    int copy = 0;
    for (const std::string& road : PgRoads(db)) {
        const std::string table = fmt::format("{}.c{}", db.Name(), ++copy);
        db.Conn().ExecDirect("create table " + table + " " + ddl);
        // /SkipFirstRow drops the header line psql wrote.
        const ProgramResult r =
            RunProgram({"/IMPORT", road, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + file});
        EXPECT_EQ(r.exitCode, 0) << road.substr(0, 20) << ": " << r.out;
        // EXCEPT runs both ways: no rows in o only and none in the copy only means equal rows, and
        // the primary key leaves no duplicates to hide a difference.
        for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", table}, {table, "o"}})
            EXPECT_EQ(Scalar(db.Conn(),
                             fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b)),
                      "0")
                << road.substr(0, 20) << ": rows in " << a << " only";
    }
}

// Every word the server reads as a truth value imports as that value; a word it refuses fails its row.
TEST(PsqlCsvFiles, TruthWordsReadAsTheServerReadsThem)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    // No expected value is written here: the server's own cast below judges each word, so the list
    // may hold any spelling, prefix or padding.
    const char* const words[] = {"t",  "f",  "T",  "F",   "true", "FALSE", "tr", "fal", "y",   "n",    "yes",
                                 "NO", "ye", "on", "off", "OF",   "ON",    "1",  "0",   " t ", "True", "False"};
    std::string text = "id,w,b\r\n";
    // Each word goes twice on a CRLF line: quoted into the text column w, kept as written, and
    // bare into the boolean b under test.
    for (size_t i = 0; i < std::size(words); ++i) text += fmt::format("{},\"{}\",{}\r\n", i + 1, words[i], words[i]);
    TempDir dir;
    WriteBytes(dir.file("w.csv"), text);
    int copy = 0;
    for (const std::string& road : PgRoads(db)) {
        const std::string table = fmt::format("{}.w{}", db.Name(), ++copy);
        db.Conn().ExecDirect("create table " + table + " (id int primary key, w text, b boolean)");
        const ProgramResult r =
            RunProgram({"/IMPORT", road, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + dir.file("w.csv")});
        EXPECT_EQ(r.exitCode, 0) << road.substr(0, 20) << ": " << r.out;
        EXPECT_EQ(Scalar(db.Conn(), "select count(*) from " + table), std::to_string(std::size(words)));
        // Names every word whose imported value differs from the server's own reading, NULLs
        // included through IS DISTINCT FROM.
        EXPECT_EQ(Scalar(db.Conn(), "select string_agg(w, '|') from " + table + " where b is distinct from w::boolean"),
                  "")
            << road.substr(0, 20);
    }
    // Neither the server nor the import reads these.
    for (const char* word : {"o", "tx", "nope", "2x"}) {
        SCOPED_TRACE(word);
        // Row 1 is good and row 2 holds the word; the file has no header, so no /SkipFirstRow.
        WriteBytes(dir.file("bad.csv"), fmt::format("1,x,t\r\n2,x,{}\r\n", word));
        // The server must refuse the word as well.
        EXPECT_NE(ErrorOf([&] { Scalar(db.Conn(), fmt::format("select '{}'::boolean", word)); }), "<no error>");
        for (const std::string& road : PgRoads(db)) {
            // Recreated for every road and word so rows from an earlier import cannot remain.
            db.Conn().ExecDirect("drop table if exists " + db.Name() + ".bad");
            db.Conn().ExecDirect("create table " + db.Name() + ".bad (id int, w text, b boolean)");
            const ProgramResult r = RunProgram({"/IMPORT", road, "/UseTransaction", "/TableName=" + db.Name() + ".bad",
                                                "/InFileName=" + dir.file("bad.csv")});
            // The import must fail, and its output must name the second row through ":2)".
            EXPECT_EQ(r.exitCode, 1) << road.substr(0, 20);
            EXPECT_NE(r.out.find(":2)"), std::string::npos) << road.substr(0, 20) << ": " << r.out;
        }
    }
}

} // namespace
} // namespace kdn2::test
