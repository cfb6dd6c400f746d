// MariaDB values on both roads (the internal client and MariaDB's ODBC driver), judged by the server: BIT as the
// unsigned number it spells, the ENUM error value that a '' member makes unwritable, the session's time zone, and
// the row a failing one-row import names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/PrivateServer.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

struct Roads {
    std::string internal, odbc;
};

Roads RoadsTo(ScratchDb& db)
{
    const TDbConnectParams& p = db.Params();
    return {fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, db.Name()),
            "/Connect=" + OdbcServerString("MySQL", p)};
}

// Both roads write each BIT as the unsigned number it spells, and either file goes back on either road.
TEST(MariaDbBits, AreWrittenAsTheirUnsignedValueOnBothRoads)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("create table o (id int primary key, b1 bit(1), b4 bit(4), b63 bit(63), b64 bit(64))");
    db.Conn().ExecDirect("insert into o values (1, b'1', b'1010', b'0', b'" + std::string(64, '1') +
                         "'), (2, b'0', b'0', b'" + std::string(63, '1') + "', b'1" + std::string(63, '0') +
                         "'), (3, null, b'1111', b'1', b'0')");
    const std::string expected = "\"id\",\"b1\",\"b4\",\"b63\",\"b64\"\r\n"
                                 "1,1,10,0,18446744073709551615\r\n"
                                 "2,0,0,9223372036854775807,9223372036854775808\r\n"
                                 "3,,15,1,0\r\n";
    TempDir dir;
    const Roads roads = RoadsTo(db);
    int copy = 0;
    for (const std::string& from : {roads.internal, roads.odbc}) {
        const std::string file = dir.file(fmt::format("o{}.csv", copy));
        const ProgramResult r = RunProgram({"/EXPORT", from, "/TableName=o", "/OutFileName=" + file});
        ASSERT_EQ(r.exitCode, 0) << from.substr(0, 20) << ": " << r.out;
        EXPECT_EQ(ReadBytes(file), expected) << from.substr(0, 20);
        for (const std::string& to : {roads.internal, roads.odbc}) {
            const std::string table = fmt::format("c{}", ++copy);
            db.Conn().ExecDirect("create table " + table + " like o");
            const ProgramResult in =
                RunProgram({"/IMPORT", to, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + file});
            EXPECT_EQ(in.exitCode, 0) << from.substr(0, 20) << " -> " << to.substr(0, 20) << ": " << in.out;
            const std::string list = "id, b1 + 0, b4 + 0, b63 + 0, b64 + 0";
            for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", table}, {table, "o"}})
                EXPECT_EQ(Scalar(db.Conn(), fmt::format("select count(*) from (select {0} from {1} except select {0} "
                                                        "from {2}) x",
                                                        list, a, b)),
                          "0")
                    << from.substr(0, 20) << " -> " << to.substr(0, 20) << ": rows in " << a << " only";
        }
    }
}

// A table with an ENUM beside its time stamps imports its own export on either road: the rows of the ENUM's error
// value go their own way, and their time stamps written with an offset still name the same instant.
TEST(MariaDbEnums, ATableWithAnEnumBesideTimeStampsImportsItsOwnExport)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("create table o (id int primary key, e enum('a','b'), ts timestamp(3) null, dt datetime(6))");
    db.Conn().ExecDirect("insert into o values (1, 'a', '2024-02-29 12:34:56.5', '2024-02-29 12:34:56.123456'), "
                         "(2, 'b', '1999-12-31 23:59:59', null), (3, null, null, '2024-01-01 00:00:00')");
    TempDir dir;
    const Roads roads = RoadsTo(db);
    int copy = 0;
    for (const std::string& road : {roads.internal, roads.odbc}) {
        const std::string file = dir.file(fmt::format("o{}.csv", copy));
        const std::string table = fmt::format("c{}", ++copy);
        db.Conn().ExecDirect("create table " + table + " like o");
        ProgramResult r = RunProgram({"/EXPORT", road, "/TableName=o", "/OutFileName=" + file});
        ASSERT_EQ(r.exitCode, 0) << road.substr(0, 20) << ": " << r.out;
        r = RunProgram({"/IMPORT", road, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + file});
        EXPECT_EQ(r.exitCode, 0) << road.substr(0, 20) << ": " << r.out;
        for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", table}, {table, "o"}})
            EXPECT_EQ(Scalar(db.Conn(),
                             fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b)),
                      "0")
                << road.substr(0, 20) << ": rows in " << a << " only";
    }
}

// The error value (index 0) of an ENUM with '' among its members reads as that member: the export refuses it,
// naming its row and column, on both roads and in either order of rows; without such a member it is written.
TEST(MariaDbEnums, TheErrorValueBesideAnEmptyMemberFailsNamingRowAndColumn)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("set session sql_mode = ''");
    // Rows kept in the order they came (MyISAM): the file's order is not the key's.
    db.Conn().ExecDirect("create table t (id int primary key, a enum('x',''), e enum('x','y','')) engine=MyISAM");
    db.Conn().ExecDirect("insert into t values (3, 'x', ''), (1, '', 'x'), (2, 'x', 'bogus'), (4, 'bogus', 'x')");
    db.Conn().ExecDirect("create table u (id int primary key, e enum('x','y'))");
    db.Conn().ExecDirect("insert into u values (1, 'bogus'), (2, 'x')");
    TempDir dir;
    const Roads roads = RoadsTo(db);
    for (const std::string& road : {roads.internal, roads.odbc}) {
        SCOPED_TRACE(road.substr(0, 20));
        const std::string file = dir.file(road == roads.internal ? "internal.csv" : "odbc.csv");
        ProgramResult r = RunProgram({"/EXPORT", road, "/TableName=t", "/OutFileName=" + file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("row 3, column 'e'"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(file));
        db.Conn().ExecDirect("update t set e = 'y' where id = 2");
        r = RunProgram({"/EXPORT", road, "/TableName=t", "/OutFileName=" + file});
        EXPECT_NE(r.out.find("row 4, column 'a'"), std::string::npos) << r.out;
        db.Conn().ExecDirect("update t set e = 'bogus' where id = 2");
        r = RunProgram({"/EXPORT", road, "/TableName=t", "/SortPrimaryKey", "/OutFileName=" + file});
        EXPECT_NE(r.out.find("row 2, column 'e'"), std::string::npos) << r.out;
        r = RunProgram({"/EXPORT", road, "/TableName=u", "/OutFileName=" + file});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

// The session runs at the program's UTC offset (TZ), not the server's zone: a TIMESTAMP is written as the wall
// clock of that offset with the offset, which a run at another offset reads back to the same instant; a DATETIME is
// its wall clock, in every zone.
TEST(MariaDbTimeZone, SessionsRunAtTheProgramsOffset)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("set time_zone = '+00:00'");
    db.Conn().ExecDirect("create table o (id int primary key, ts timestamp(3) null, dt datetime)");
    db.Conn().ExecDirect("insert into o values (1, '2024-01-01 00:00:00.5', '2024-01-01 00:00:00'), "
                         "(2, '2024-07-01 12:00:00', null)");
    TempDir dir;
    const Roads roads = RoadsTo(db);
    const std::map<std::string, std::string> tokyo = {{"TZ", "JST-9"}}, utc = {{"TZ", "UTC0"}};
    int copy = 0;
    for (const std::string& road : {roads.internal, roads.odbc}) {
        SCOPED_TRACE(road.substr(0, 20));
        const std::string file = dir.file("o.csv");
        const ProgramResult r = RunProgram({"/EXPORT", road, "/TableName=o", "/OutFileName=" + file}, "", tokyo);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadBytes(file), "\"id\",\"ts\",\"dt\"\r\n1,2024/01/01 09:00:00.500+09:00,2024/01/01 00:00:00\r\n"
                                   "2,2024/07/01 21:00:00+09:00,\r\n");
        for (const auto& env : {tokyo, utc}) {
            const std::string table = fmt::format("c{}", ++copy);
            db.Conn().ExecDirect("create table " + table + " like o");
            const ProgramResult in =
                RunProgram({"/IMPORT", road, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + file}, "", env);
            EXPECT_EQ(in.exitCode, 0) << in.out;
            EXPECT_EQ(Scalar(db.Conn(), fmt::format("select count(*) from o join {} c using (id) where c.ts = o.ts "
                                                    "and c.dt <=> o.dt",
                                                    table)),
                      "2")
                << env.at("TZ");
        }
    }
}

// A row refused on the one-row road is named with the server's own reason, after the rows before it, which the
// road stores although they hold negative times and zero dates.
TEST(MariaDbOneRowImport, NamesTheFailingRowAndKeepsTheRowsBefore)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    TempDir dir;
    WriteBytes(dir.file("t.csv"), "1,-00:00:01,0000-00-00,ab\r\n2,-838:59:59,2024-00-15,abc\r\n"
                                  "1,00:00:00,2024-01-01,abc\r\n4,01:00:00,2024-01-02,x\r\n");
    const Roads roads = RoadsTo(db);
    int copy = 0;
    for (const std::string& road : {roads.internal, roads.odbc}) {
        for (const char* engine : {"InnoDB", "MyISAM"}) {
            for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=100"}) {
                SCOPED_TRACE(fmt::format("{} {} {}", road.substr(0, 20), engine, batch));
                const std::string table = fmt::format("t{}", ++copy);
                db.Conn().ExecDirect(
                    fmt::format("create table {} (id int primary key, t time, d date, s varchar(3)) engine={}", table,
                                engine));
                const ProgramResult r =
                    RunProgram({"/IMPORT", road, batch, "/TableName=" + table, "/InFileName=" + dir.file("t.csv")});
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_NE(r.out.find("t.csv:3)"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("Duplicate entry '1'"), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("(2 rows of the file stored before it)"), std::string::npos) << r.out;
                EXPECT_EQ(Scalar(db.Conn(), fmt::format("select coalesce(group_concat(concat_ws('|', id, t, d, s) "
                                                        "order by id), '') from {}",
                                                        table)),
                          "1|-00:00:01|0000-00-00|ab,2|-838:59:59|2024-00-15|abc");
            }
        }
    }
}

// A text holding a backslash or a NUL is stored as the file holds it whether or not the server's own sql_mode reads
// a backslash as an escape (NO_BACKSLASH_ESCAPES), on both roads, in the bound arrays and in the INSERT texts a
// refused row sends the rows after it by, in a utf8mb4 and a latin1 column. The server's own sql_mode needs a server
// of the test's own.
TEST(MariaDbBackslashes, AreStoredAsWrittenWhateverTheServersSqlMode)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("MySQL");
    TPrivateServer server("MySQL");
    auto admin = CreateDbConnection("MySQL");
    admin->Open(server.Params());
    // The texts and the bytes the server must hold for each.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"x\\y", "785C79"},    {"p\\\\q", "705C5C71"},
        {"r\\0s", "725C3073"}, {"it's \xC3\xA9\\", "6974277320C3A95C"},
        {"\\'", "5C27"},       {std::string("n\0l", 3), "6E006C"},
    };
    std::string csv;
    for (size_t i = 0; i < values.size(); ++i) {
        std::string quoted;
        for (char c : values[i].first) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        csv += fmt::format("{},\"{}\",\"{}\"\r\n", i + 1, quoted, quoted);
    }
    TempDir dir;
    WriteBytes(dir.file("all.csv"), csv);
    // The last row is refused: the internal road sends the rows again as INSERT texts.
    WriteBytes(dir.file("refused.csv"), csv + "1,dup,dup\r\n");
    const TDbConnectParams& p = server.Params();
    const std::string roads[] = {fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port,
                                             p.Database),
                                 "/Connect=" + OdbcServerString("MySQL", p)};
    int copy = 0;
    for (const char* mode : {"STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES"}) {
        admin->ExecDirect(fmt::format("set global sql_mode = '{}'", mode));
        for (const std::string& road : roads)
            for (const char* file : {"all.csv", "refused.csv"}) {
                SCOPED_TRACE(fmt::format("{} {} {}", mode, road.substr(0, 20), file));
                const std::string table = fmt::format("t{}", ++copy);
                admin->ExecDirect(fmt::format("create table {} (id int primary key, u varchar(20) character set "
                                              "utf8mb4, l varchar(20) character set latin1)",
                                              table));
                const ProgramResult r = RunProgram(
                    {"/IMPORT", road, "/TableName=" + table, "/MultiRowInsert=2", "/InFileName=" + dir.file(file)});
                EXPECT_EQ(r.exitCode, std::string(file) == "all.csv" ? 0 : 1) << r.out;
                for (size_t i = 0; i < values.size(); ++i) {
                    const std::string row = fmt::format(" from {} where id = {}", table, i + 1);
                    EXPECT_EQ(Scalar(*admin, "select hex(u)" + row), values[i].second) << i + 1;
                    EXPECT_EQ(Scalar(*admin, "select hex(convert(l using utf8mb4))" + row), values[i].second) << i + 1;
                }
            }
    }
}

// A user who may insert into a table but not read it is refused the columns' query with error 1142, which MariaDB
// reports under the syntax error's state 42000: the import ends with the server's own refusal, on both roads, not
// with "Table is not found." as for a table that is not there; the table holds no row of the file.
TEST(MariaDbInsertOnlyUser, ImportEndsWithTheServersRefusal)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("create table t (id int primary key, s varchar(9))");
    const std::string user = "u" + db.Name(), password = "pw" + db.Name();
    db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", user, password));
    struct DropUser {
        TDbConnection& conn;
        std::string user;
        ~DropUser()
        {
            try {
                conn.ExecDirect("drop user '" + user + "'@'%'");
            } catch (const std::exception&) {
                // The throwaway server keeps it.
            }
        }
    } dropUser{db.Conn(), user};
    db.Conn().ExecDirect(fmt::format("grant insert on {}.t to '{}'@'%'", db.Name(), user));
    TDbConnectParams login = db.Params();
    login.Username = user;
    login.Password = password;
    // The server's own number and words for the query of the columns, as this user.
    std::string refusal;
    {
        auto conn = CreateDbConnection("MySQL");
        conn->Open(login);
        try {
            conn->ExecDirect("select * from t where 0=1");
        } catch (const EDbError& e) {
            EXPECT_EQ(e.NativeCode(), 1142);
            refusal = e.what();
        }
    }
    ASSERT_NE(refusal.find("SELECT command denied"), std::string::npos) << refusal;
    // MariaDB's driver puts its own name before the server's words.
    const std::string words = refusal.substr(refusal.find("SELECT command denied"));
    TempDir dir;
    WriteBytes(dir.file("t.csv"), "1,a\r\n2,b\r\n");
    const std::string roads[] = {fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", user, password, login.Server, login.Port,
                                             db.Name()),
                                 "/Connect=" + OdbcServerString("MySQL", login)};
    for (const std::string& road : roads) {
        SCOPED_TRACE(road.substr(0, 20));
        const ProgramResult r = RunProgram({"/IMPORT", road, "/TableName=t", "/InFileName=" + dir.file("t.csv")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find(words), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Table is not found."), std::string::npos) << r.out;
        EXPECT_EQ(Scalar(db.Conn(), "select count(*) from t"), "0");
    }
    // A table that is not there is still not found (for the owner: the server refuses this user any table alike).
    const ProgramResult r =
        RunProgram({"/IMPORT", RoadsTo(db).internal, "/TableName=absent", "/InFileName=" + dir.file("t.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Table is not found.\n");
}

// A row over the server's max_allowed_packet ends the connection with no word of why ("server has gone away"): the
// import names the table, the file, the row and the limit with its value, and so does a script's statement. The row
// is over the server's default limit, so that no setting of the shared test server changes.
TEST(MariaDbOverPacketLimit, NamesTheRowAndTheLimitOnBothRoads)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    const std::string limit = Scalar(db.Conn(), "select @@max_allowed_packet");
    const std::string big(static_cast<size_t>(std::stoll(limit)) + 1024, 'x');
    TempDir dir;
    WriteBytes(dir.file("big.csv"), "1,a\r\n2," + big + "\r\n3,c\r\n");
    WriteBytes(dir.file("big.sql"), "insert into s values (9, '" + big + "');\n");
    db.Conn().ExecDirect("create table s (id int primary key, v longtext)");
    const Roads roads = RoadsTo(db);
    int copy = 0;
    for (const std::string& road : {roads.internal, roads.odbc}) {
        SCOPED_TRACE(road.substr(0, 20));
        // One row a statement, and a batch that sends the rows around the big one with it.
        for (const char* batch : {"1", "100"}) {
            SCOPED_TRACE(batch);
            const std::string table = fmt::format("p{}", ++copy);
            db.Conn().ExecDirect(fmt::format("create table {} (id int primary key, v longtext)", table));
            const ProgramResult r = RunProgram({"/IMPORT", road, std::string("/MultiRowInsert=") + batch,
                                                "/TableName=" + table, "/InFileName=" + dir.file("big.csv")});
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.out.find(fmt::format("Import error - {}({}:2) : ", table, dir.file("big.csv"))),
                      std::string::npos)
                << r.out.substr(0, 600);
            EXPECT_NE(r.out.find("max_allowed_packet of " + limit + " bytes"), std::string::npos)
                << r.out.substr(0, 600);
        }
        const ProgramResult r = RunProgram({"/RUNSQL", road, "/FileName=" + dir.file("big.sql")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("max_allowed_packet of " + limit + " bytes"), std::string::npos) << r.out.substr(0, 600);
        EXPECT_NE(r.out.find("(statement at line 1 of the script)"), std::string::npos) << r.out.substr(0, 600);
    }
}

} // namespace
} // namespace kdn2::test
