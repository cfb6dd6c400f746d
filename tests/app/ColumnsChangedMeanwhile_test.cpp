// A table whose columns another session reorders while a run reads it: the file's title row and its values come
// from one description, on every road.
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The values of a written file by their titles: {"id": "1", "b": "\"b1\"", ...}; empty unless it holds one row.
std::map<std::string, std::string> ByTitle(const std::string& csv)
{
    const auto split = [](std::string_view line) {
        std::vector<std::string> cells;
        for (size_t start = 0;;) {
            const size_t comma = line.find(',', start);
            cells.emplace_back(line.substr(start, comma - start));
            if (comma == std::string_view::npos) return cells;
            start = comma + 1;
        }
    };
    const size_t end = csv.find("\r\n");
    if (end == std::string::npos || csv.find("\r\n", end + 2) != csv.size() - 2) return {};
    const std::vector<std::string> titles = split(std::string_view(csv).substr(0, end));
    const std::vector<std::string> values = split(std::string_view(csv).substr(end + 2, csv.size() - end - 4));
    std::map<std::string, std::string> row;
    for (size_t i = 0; i < titles.size() && i < values.size(); ++i) row[titles[i]] = values[i];
    return row;
}

struct Road {
    const char* backend;
    bool odbc;
};

class ColumnsChangedMeanwhile : public ::testing::TestWithParam<Road> {};

// Another session holds the table locked as the run starts; once the run waits for it, b moves behind c (on
// PostgreSQL, which cannot move a column, b is made anew at the end) and the lock goes. MariaDB's client library and
// ODBC driver prepare the run's statement before the lock lets it run, and the server prepares it again for the
// changed table: the names of the first preparation over the values in the new order wrote "id","b","c" over
// 1,"c1","b1", which imports back with b and c swapped.
TEST_P(ColumnsChangedMeanwhile, TitlesAndValuesComeFromOneDescription)
{
    const Road road = GetParam();
    const bool maria = std::string(road.backend) == "MySQL";
    struct Mode {
        const char* what;
        bool runsql;
    };
    std::vector<Mode> modes = {{"export", false}};
    // The ODBC driver of MariaDB gives the names of the first preparation for a statement of the user's own, which
    // the program does not rewrite.
    if (!(maria && road.odbc)) modes.push_back({"runsql", true});
    for (const Mode& mode : modes) {
        SCOPED_TRACE(std::string(road.backend) + (road.odbc ? " ODBC " : " internal ") + mode.what);
        ScratchDb db;
        KDN2_OPEN_SERVER_OR_SKIP(db, road.backend);
        const TDbConnectParams& p = db.Params();
        const std::string table = maria ? "tc" : db.Name() + ".tc";
        db.Conn().ExecDirect("create table " + table + " (id int primary key, b varchar(10), c varchar(10))");
        db.Conn().ExecDirect("insert into " + table + " values (1, 'b1', 'c1')");
        if (db.Conn().InTransaction()) db.Conn().Commit();
        const std::string connect =
            road.odbc
                ? "/Connect=" + OdbcServerString(road.backend, p)
                : fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};"
                              "Password={};Database={}",
                              road.backend, p.Server, p.Port, p.Username, p.Password, p.Database);
        if (maria) {
            db.Conn().ExecDirect("lock tables tc write");
        } else {
            db.Conn().StartTransaction(dilReadCommitted, false);
            db.Conn().ExecDirect("lock table " + table + " in access exclusive mode");
        }
        const std::string waiting =
            maria ? fmt::format("select count(*) from information_schema.PROCESSLIST where DB = '{}' and STATE like "
                                "'Waiting for table metadata lock%' and ID <> connection_id()",
                                db.Name())
                  : fmt::format("select count(*) from pg_locks where relation = '{}'::regclass and not granted", table);
        auto change = std::async(std::launch::async, [&] {
            bool waited = false;
            for (int i = 0; i < 200 && !waited; ++i) {
                waited = Scalar(db.Conn(), waiting) != "0";
                if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (maria) {
                db.Conn().ExecDirect("alter table tc modify b varchar(20) after c");
                db.Conn().ExecDirect("unlock tables");
            } else {
                for (const char* step : {"alter table {0} rename column b to b0", "alter table {0} add b varchar(20)",
                                         "update {0} set b = b0", "alter table {0} drop column b0"})
                    db.Conn().ExecDirect(fmt::format(fmt::runtime(step), table));
                db.Conn().Commit();
            }
            return waited;
        });
        TempDir dir;
        const ProgramResult r =
            mode.runsql
                ? RunProgram({"/RUNSQL", connect, "/OutputFolder=" + dir.path()}, "select * from " + table)
                : RunProgram({"/EXPORT", connect, "/TableName=" + table, "/OutFileName=" + dir.file("Query-1.csv")});
        // The change came while the run waited for the table, or the case shows nothing.
        EXPECT_TRUE(change.get());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string file = ReadBytes(dir.file("Query-1.csv"));
        EXPECT_EQ(ByTitle(file),
                  (std::map<std::string, std::string>{{"\"id\"", "1"}, {"\"b\"", "\"b1\""}, {"\"c\"", "\"c1\""}}))
            << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, ColumnsChangedMeanwhile,
                         ::testing::Values(Road{"MySQL", false}, Road{"MySQL", true}, Road{"PostgreSQL", false},
                                           Road{"PostgreSQL", true}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.backend) + (info.param.odbc ? "_ODBC" : "_Internal");
                         });

} // namespace
} // namespace kdn2::test
