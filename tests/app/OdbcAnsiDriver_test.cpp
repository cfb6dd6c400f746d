// psqlODBC's ANSI driver, which Debian registers beside the Unicode one: every run through it failed after the login
// with "Received an unsupported type from Postgres.". It is refused before the login, naming the Unicode driver, and
// nothing is run or stored.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The test needs a PostgreSQL server reached through the KDN2_PG_* variables and a registered ANSI
// driver; when either is missing it skips locally but fails when CI is "true".
TEST(OdbcAnsiDriver, IsRefusedBeforeTheLoginNamingTheUnicodeDriver)
{
    if (Env("KDN2_PG_HOST").empty()) {
        if (Env("CI") == "true") FAIL() << "PG was not started";
        GTEST_SKIP() << "PG not started (run through ./test.sh)";
    }
    // odbcinst -q -d prints each registered driver as a bracketed section name, so the bracketed
    // text marks the ANSI driver as installed.
    if (ShellOutput("odbcinst -q -d").find("[PostgreSQL ANSI]") == std::string::npos) {
        if (Env("CI") == "true") FAIL() << "the driver PostgreSQL ANSI is not registered";
        GTEST_SKIP() << "the driver PostgreSQL ANSI is not registered";
    }
    const std::map<std::string, std::string> env = {{"PGHOST", Env("KDN2_PG_HOST")},
                                                    {"PGPORT", Env("KDN2_PG_PORT")},
                                                    {"PGUSER", Env("KDN2_PG_USER")},
                                                    {"PGPASSWORD", Env("KDN2_PG_PASSWORD")}};
    // sh -c receives the SQL as $0, and "$0" hands it to psql as one argument without splitting;
    // -qAtX prints bare rows, so a one-row result reads as "7\n".
    auto psql = [&](const std::string& sql) {
        return RunProgramAt("/bin/sh", {"-c", "psql -qAtX -d postgres -c \"$0\"", sql}, "", env);
    };
    // The process id keeps concurrent runs on one server apart, e.g. pid 4321 gives
    // kdn2_ansi_4321.
    const std::string table = fmt::format("kdn2_ansi_{}", static_cast<long>(::getpid()));
    ASSERT_EQ(psql("create table " + table + " (id int)").exitCode, 0);
    // Row 7 is the witness: a run past the login would add 1 through RUNSQL or, through IMPORT
    // with DeleteTable, replace the rows with 2.
    ASSERT_EQ(psql("insert into " + table + " values (7)").exitCode, 0);
    TempDir dir;
    WriteBytes(dir.file("one.sql"), "insert into " + table + " values (1);\nselect 1 as x;\n");
    WriteBytes(dir.file("t.csv"), "2\r\n");
    const std::string rest = fmt::format(";Server={};Port={};Database=postgres;Uid={};Pwd={}", Env("KDN2_PG_HOST"),
                                         Env("KDN2_PG_PORT"), Env("KDN2_PG_USER"), Env("KDN2_PG_PASSWORD"));
    // The three entries are three spellings of one driver: bare name, braced name and library
    // file; the first two are named in the message with the library in parentheses.
    struct Driver {
        const char* entry;
        const char* named; // as the message names the driver
    } drivers[] = {
        {"Driver=PostgreSQL ANSI", "PostgreSQL ANSI (psqlodbca.so)"},
        {"Driver={PostgreSQL ANSI}", "PostgreSQL ANSI (psqlodbca.so)"},
        {"Driver=psqlodbca.so", "psqlodbca.so"},
    };
    for (const Driver& d : drivers) {
        for (const std::vector<std::string>& mode :
             {std::vector<std::string>{"/RUNSQL", "/FileName=" + dir.file("one.sql"), "/OutputFolder=" + dir.path()},
              std::vector<std::string>{"/IMPORT", "/TableName=" + table, "/InFileName=" + dir.file("t.csv"),
                                       "/DeleteTable=True"}}) {
            SCOPED_TRACE(std::string(d.entry) + " " + mode[0]);
            std::vector<std::string> args = mode;
            // The connection goes right after the mode switch, e.g. {"/RUNSQL",
            // "/Connect=Driver=psqlodbca.so;Server=...", "/FileName=...", ...}.
            args.insert(args.begin() + 1, "/Connect=" + std::string(d.entry) + rest);
            const ProgramResult r = RunProgram(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, fmt::format("The ODBC driver {} is psqlODBC's ANSI build, which reads no text as "
                                         "Unicode; the program reads every text so. Name the Unicode driver instead: "
                                         "Driver=PostgreSQL Unicode (psqlodbcw.so).\n",
                                         d.named));
            // The server's own count: nothing ran, nothing was deleted or stored.
            EXPECT_EQ(psql("select string_agg(id::text, ',') from " + table).out, "7\n");
        }
    }
    // Through the Unicode driver the same runs work.
    const std::string unicode = "/Connect=Driver=PostgreSQL Unicode" + rest;
    EXPECT_EQ(
        RunProgram({"/RUNSQL", unicode, "/FileName=" + dir.file("one.sql"), "/OutputFolder=" + dir.path()}).exitCode,
        0);
    // The select's result comes back with a quoted header and CRLF line ends.
    EXPECT_EQ(ReadBytes(dir.file("Query-1.csv")), "\"x\"\r\n1\r\n");
    // A successful import prints nothing; DeleteTable clears both 7 and the 1 the RUNSQL run just
    // inserted, so only 2 remains.
    EXPECT_EQ(RunProgram(
                  {"/IMPORT", unicode, "/TableName=" + table, "/InFileName=" + dir.file("t.csv"), "/DeleteTable=True"})
                  .out,
              "");
    EXPECT_EQ(psql("select string_agg(id::text, ',') from " + table).out, "2\n");
    psql("drop table " + table);
}

} // namespace
} // namespace kdn2::test
