// What an import or export would change or leave out without a word, on every road of every database the machine
// has: fields beyond a table's columns and rows short of them, PostgreSQL bit strings through psqlODBC and into
// MariaDB's BIT, MariaDB's largest FLOAT, and SQLite integers beyond 2^53 through sqliteodbc. Each case is judged by
// the database (EXCEPT against rows written as its own literals) or by what the program says on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// One database and the /Connect switches of the roads that reach it: the internal one, then its ODBC driver's.
class Database {
public:
    // False when the server is missing.
    bool Open(const std::string& backend, const TempDir& dir)
    {
        if (backend == "SQLite") {
            const std::string file = dir.file("nothing-lost.db");
            TDbConnectParams p;
            p.ProviderName = "SQLite";
            p.Database = file;
            p.SpecificOptions.Set("ForceCreateDatabase", "True");
            m_Own = CreateDbConnection("SQLite");
            m_Own->Open(p);
            m_Db = m_Own.get();
            m_Roads = {{"internal", "/Connect=SQLITE:@/" + file},
                       {"sqliteodbc", "/Connect=Driver=SQLite3;Database=" + file}};
            return true;
        }
        if (!m_Server.Open(backend)) return false;
        m_Db = &m_Server.Conn();
        const TDbConnectParams& p = m_Server.Params();
        if (backend == "InterBase") {
            m_Roads = {{"internal", fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port,
                                                p.Database)}};
            return true;
        }
        const bool my = backend == "MySQL";
        m_Roads = {{"internal", fmt::format("/Connect={}:{}/{}@{}:{}/{}", my ? "mysql" : "pg", p.Username, p.Password,
                                            p.Server, p.Port, my ? m_Server.Name() : "postgres")},
                   {"ODBC", "/Connect=" + OdbcServerString(backend, p)}};
        if (!my) m_Prefix = m_Server.Name() + ".";
        return true;
    }

    TDbConnection& Db() { return *m_Db; }
    // Name and /Connect switch of each road.
    const std::vector<std::pair<std::string, std::string>>& Roads() const { return m_Roads; }
    // The table's name as the program is given it.
    std::string Table(const std::string& name) const { return m_Prefix + name; }
    void Run(const std::string& sql) { m_Db->ExecDirect(sql); }
    std::string Query(const std::string& sql) { return Scalar(*m_Db, sql); }
    // Rows of a that b lacks, and rows of b that a lacks, of the columns given, counted by the database.
    std::string Differ(const std::string& a, const std::string& b, const std::string& columns = "*")
    {
        const auto count = [&](const std::string& x, const std::string& y) {
            return Query(fmt::format("select count(*) from (select {0} from {1} except select {0} from {2}) d", columns,
                                     Table(x), Table(y)));
        };
        return count(a, b) + "/" + count(b, a);
    }

private:
    ScratchDb m_Server;
    std::unique_ptr<TDbConnection> m_Own;
    TDbConnection* m_Db = nullptr;
    std::vector<std::pair<std::string, std::string>> m_Roads;
    std::string m_Prefix;
};

#define KDN2_OPEN_DATABASE_OR_SKIP(db, backend, dir)                                          \
    do {                                                                                      \
        if (!(db).Open(backend, dir)) {                                                       \
            if (::kdn2::test::UnderCi()) FAIL() << backend << " test server was not started"; \
            GTEST_SKIP() << backend << " test server not started (run through ./test.sh)";    \
        }                                                                                     \
    } while (0)

class FieldsBeyondColumns : public ::testing::TestWithParam<const char*> {};

// A row with fields beyond the table's columns is stored without them, and a short row with NULL in the columns it
// lacks, not their defaults; the import goes on as before, and one warning line of the file says how many rows and
// names the first of each.
TEST_P(FieldsBeyondColumns, AreStoredAsBeforeAndSaidOnceAFile)
{
    TempDir dir;
    Database db;
    KDN2_OPEN_DATABASE_OR_SKIP(db, GetParam(), dir);
    struct Case {
        const char* name;
        const char* file;
        const char* stored; // a|b of each row, in order of a
        const char* warning;
    };
    const std::string more = "rows with more fields than the table's 2 columns: ";
    const std::string fewer = "rows with fewer fields than the table's 2 columns: ";
    const std::string notStored = ", the fields beyond the columns not stored";
    const std::string asNull = ", the columns missing stored as NULL, not as their defaults";
    const std::vector<Case> cases = {
        {"fields beyond the columns", "1,x\r\n2,y,SURPLUS\r\n3,z\r\n4,w,,MORE\r\n", "1|x;2|y;3|z;4|w;", nullptr},
        {"short rows", "1,x\r\n2\r\n3\r\n", "1|x;2|-;3|-;", nullptr},
        {"both", "1\r\n2,y,S\r\n", "1|-;2|y;", nullptr},
        {"an empty field beyond the columns holds nothing", "1,x,\r\n2,y,\r\n", "1|x;2|y;", nullptr},
    };
    const std::vector<std::string> warnings = {
        more + "2 (the first: row 2)" + notStored,
        fewer + "2 (the first: row 2)" + asNull,
        more + "1 (the first: row 2)" + notStored + "; " + fewer + "1 (the first: row 1)" + asNull,
        "",
    };
    int n = 0;
    for (const auto& [road, connect] : db.Roads()) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(road + ": " + c.name);
            const std::string table = fmt::format("f{}", ++n);
            db.Run(fmt::format("create table {} (a int, b varchar(10) default 'dflt')", db.Table(table)));
            const std::string file = dir.file(table + ".csv");
            WriteBytes(file, c.file);
            const ProgramResult r =
                RunProgram({"/IMPORT", connect, "/TableName=" + db.Table(table), "/InFileName=" + file});
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            std::string stored;
            for (int a = 1; a <= 4; ++a) {
                const std::string b =
                    db.Query(fmt::format("select coalesce(b, '-') from {} where a = {}", db.Table(table), a));
                if (b != "<no row>") stored += fmt::format("{}|{};", a, b);
            }
            EXPECT_EQ(stored, c.stored);
            const std::string line = "Warning: Import - " + db.Table(table) + "(" + file + "): " + warnings[i] + "\n";
            if (warnings[i].empty())
                EXPECT_EQ(r.err.find("Warning: Import"), std::string::npos) << r.err;
            else
                EXPECT_EQ(r.err, line);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, FieldsBeyondColumns,
                         ::testing::Values("PostgreSQL", "MySQL", "SQLite", "InterBase"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "InterBase" ? std::string("Firebird")
                                                                           : std::string(info.param);
                         });

// PostgreSQL bit strings of every length, varying ones too, go out through psqlODBC as the internal road writes them
// (psqlODBC takes a bit(5) for a truth value), also in /RUNSQL result files, and come back through either road.
TEST(NothingLost, PostgreSqlBitStringsOnBothRoads)
{
    TempDir dir;
    Database pg;
    KDN2_OPEN_DATABASE_OR_SKIP(pg, "PostgreSQL", dir);
    const std::string ddl = "(id int, b1 bit(1), b3 bit(3), b5 bit(5), b8 bit(8), v varbit(10), b64 bit(64))";
    pg.Run("create table " + pg.Table("bits") + ddl);
    pg.Run("insert into " + pg.Table("bits") +
           " values (1, B'1', B'101', B'10101', B'00000101', B'0011', repeat('1', 64)::bit(64)), "
           "(2, B'0', B'000', B'00000', B'11111111', B'', (repeat('0', 63) || '1')::bit(64)), "
           "(3, null, null, null, null, null, null)");
    std::vector<std::string> files;
    for (const auto& [road, connect] : pg.Roads()) {
        files.push_back(dir.file("bits-" + road + ".csv"));
        const ProgramResult r =
            RunProgram({"/EXPORT", connect, "/TableName=" + pg.Table("bits"), "/OutFileName=" + files.back()});
        EXPECT_EQ(r.exitCode, 0) << road << ": " << r.out;
    }
    EXPECT_EQ(ReadBytes(files[1]), ReadBytes(files[0])) << "psqlODBC's file differs from the internal road's";
    int n = 0;
    for (const std::string& file : files)
        for (const auto& [road, connect] : pg.Roads()) {
            SCOPED_TRACE(file + " -> " + road);
            const std::string copy = fmt::format("copy{}", ++n);
            pg.Run("create table " + pg.Table(copy) + ddl);
            const ProgramResult r = RunProgram(
                {"/IMPORT", connect, "/SkipFirstRow", "/TableName=" + pg.Table(copy), "/InFileName=" + file});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(pg.Query("select count(*) from " + pg.Table(copy)), "3");
            EXPECT_EQ(pg.Differ("bits", copy), "0/0");
        }
    // A query's result file through psqlODBC holds the bits as the server writes them, as the internal road's does.
    std::vector<std::string> results;
    for (const auto& [road, connect] : pg.Roads()) {
        const std::string folder = dir.file("runsql-" + road);
        std::filesystem::create_directory(folder);
        const ProgramResult r = RunProgram({"/RUNSQL", connect, "/OutputFolder=" + folder},
                                           "select b5, b8 from " + pg.Table("bits") + " where id = 1;\n");
        EXPECT_EQ(r.exitCode, 0) << road << ": " << r.out;
        results.emplace_back();
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            results.back() += ReadBytes(entry.path().string());
    }
    EXPECT_NE(results[1].find(pg.Query("select b5::text from " + pg.Table("bits") + " where id = 1")),
              std::string::npos)
        << results[1];
    EXPECT_EQ(results[1], results[0]);
}

// A PostgreSQL bit(n) file goes into MariaDB's BIT(n) as its bits on both MariaDB roads, from either PostgreSQL road,
// while MariaDB's own numbers still read as numbers.
TEST(NothingLost, PostgreSqlBitStringsIntoMariaDbBit)
{
    TempDir dir;
    Database pg, my;
    KDN2_OPEN_DATABASE_OR_SKIP(pg, "PostgreSQL", dir);
    KDN2_OPEN_DATABASE_OR_SKIP(my, "MySQL", dir);
    pg.Run("create table " + pg.Table("bits") + " (id int, b3 bit(3), b8 bit(8), b16 bit(16))");
    pg.Run("insert into " + pg.Table("bits") +
           " values (1, B'101', B'00000101', B'0000000100000001'), (2, B'000', B'11111111', B'1000000000000000'), "
           "(3, B'011', B'01100101', null)");
    const std::string ddl = "(id int, b3 bit(3), b8 bit(8), b16 bit(16))";
    my.Run("create table e " + ddl);
    my.Run("insert into e values (1, b'101', b'00000101', b'0000000100000001'), (2, 0, b'11111111', "
           "b'1000000000000000'), (3, b'011', b'01100101', null), (4, 5, 101, 257)");
    // MariaDB's own numbers, as its export writes them: 101 in a BIT(8) is the number, not the bits.
    const std::string numbers = dir.file("numbers.csv");
    WriteBytes(numbers, "4,5,101,257\r\n");
    int n = 0;
    for (const auto& [from, pgConnect] : pg.Roads()) {
        const std::string file = dir.file("pg-" + from + ".csv");
        const ProgramResult exported =
            RunProgram({"/EXPORT", pgConnect, "/TableName=" + pg.Table("bits"), "/OutFileName=" + file});
        ASSERT_EQ(exported.exitCode, 0) << exported.out;
        for (const auto& [to, myConnect] : my.Roads()) {
            SCOPED_TRACE("PostgreSQL " + from + " -> MariaDB " + to);
            const std::string copy = fmt::format("c{}", ++n);
            my.Run("create table " + copy + " " + ddl);
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{"/SkipFirstRow", "/InFileName=" + file}, {"/InFileName=" + numbers}}) {
                std::vector<std::string> command = {"/IMPORT", myConnect, "/TableName=" + copy};
                command.insert(command.end(), args.begin(), args.end());
                const ProgramResult r = RunProgram(command);
                EXPECT_EQ(r.exitCode, 0) << r.out;
            }
            EXPECT_EQ(my.Differ("e", copy, "id, b3 + 0, b8 + 0, b16 + 0"), "0/0");
        }
    }
}

// MariaDB's FLOAT at its limits, on tables with and without transactions: what either road exports, either road
// imports back to the same value.
TEST(NothingLost, MariaDbFloatLimitsComeBack)
{
    TempDir dir;
    Database my;
    KDN2_OPEN_DATABASE_OR_SKIP(my, "MySQL", dir);
    const std::string rows = "(1, 3.4028234663852886e38), (2, -3.4028234663852886e38), (3, 1.1754943508222875e-38), "
                             "(4, 1.401298464324817e-45), (5, 0.1), (6, 16777217), (7, 3.4028232635611926e38), "
                             "(8, null)";
    int n = 0;
    for (const char* engine : {"InnoDB", "MyISAM"}) {
        const std::string table = fmt::format("f_{}", engine);
        my.Run(fmt::format("create table {} (id int, f float) engine={}", table, engine));
        my.Run(fmt::format("insert into {} values {}", table, rows));
        for (const auto& [from, fromConnect] : my.Roads()) {
            const std::string file = dir.file(table + "-" + from + ".csv");
            const ProgramResult exported =
                RunProgram({"/EXPORT", fromConnect, "/TableName=" + table, "/OutFileName=" + file});
            ASSERT_EQ(exported.exitCode, 0) << exported.out;
            for (const auto& [to, toConnect] : my.Roads()) {
                SCOPED_TRACE(std::string(engine) + ": " + from + " -> " + to);
                const std::string copy = fmt::format("c{}", ++n);
                my.Run(fmt::format("create table {} (id int, f float) engine={}", copy, engine));
                const ProgramResult r =
                    RunProgram({"/IMPORT", toConnect, "/SkipFirstRow", "/TableName=" + copy, "/InFileName=" + file});
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(my.Query("select count(*) from " + copy), "8");
                EXPECT_EQ(my.Differ(table, copy), "0/0");
            }
        }
    }
}

// SQLite integers beyond 2^53 in DECIMAL and NUMERIC columns come back exact, and as integers, on both roads.
TEST(NothingLost, SqliteIntegersBeyondDoublesComeBackExact)
{
    TempDir dir;
    Database lite;
    KDN2_OPEN_DATABASE_OR_SKIP(lite, "SQLite", dir);
    const std::string ddl = "(id integer, d decimal(20,0), m decimal(30,2), n numeric)";
    lite.Run("create table e " + ddl);
    lite.Run("insert into e values (1, 9007199254740993, 9007199254740993, 9007199254740993), "
             "(2, -9007199254740993, -9007199254740995, 18014398509481985), "
             "(3, 9223372036854775807, -9223372036854775808, 123456789012345678), (4, 2.5, 0.25, null)");
    const std::string columns = "id, d, typeof(d), m, typeof(m), n, typeof(n)";
    const std::string handWritten = dir.file("hand.csv");
    WriteBytes(handWritten, "1,9007199254740993,9007199254740993,9007199254740993\r\n"
                            "2,-9007199254740993,-9007199254740995,18014398509481985\r\n"
                            "3,9223372036854775807,-9223372036854775808,123456789012345678\r\n4,2.5,0.25,\r\n");
    int n = 0;
    for (const auto& [from, fromConnect] : lite.Roads()) {
        const std::string file = dir.file("e-" + from + ".csv");
        const ProgramResult exported = RunProgram({"/EXPORT", fromConnect, "/TableName=e", "/OutFileName=" + file});
        ASSERT_EQ(exported.exitCode, 0) << exported.out;
        for (const auto& [to, toConnect] : lite.Roads()) {
            for (const bool hand : {false, true}) {
                SCOPED_TRACE((hand ? std::string("hand-written") : from) + " -> " + to);
                const std::string copy = fmt::format("c{}", ++n);
                lite.Run("create table " + copy + " " + ddl);
                std::vector<std::string> command = {"/IMPORT", toConnect, "/TableName=" + copy,
                                                    "/InFileName=" + (hand ? handWritten : file)};
                if (!hand) command.push_back("/SkipFirstRow");
                const ProgramResult r = RunProgram(command);
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(lite.Query("select count(*) from " + copy), "4");
                EXPECT_EQ(lite.Differ("e", copy, columns), "0/0");
            }
        }
    }
}

} // namespace
} // namespace kdn2::test
