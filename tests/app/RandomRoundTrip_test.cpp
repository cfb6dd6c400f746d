// A seeded random value matrix on every road: thousands of values over the column types each back end offers (NULL,
// empty, extremes, control bytes, astral characters mixed in) are exported through the internal road and through
// the ODBC driver (Firebird, which has no driver here, twice through the internal road), each file imported on both
// roads into an empty copy, and the database itself compares the copies with the original.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

constexpr int kRows = 300;

// Makes the literals of random values in the SQL of one back end.
class ValueMaker {
public:
    ValueMaker(std::string backend, uint32_t seed) : m_Backend(std::move(backend)), m_Random(seed) {}

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_Random) < p; }
    int64_t Between(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(m_Random); }

    std::string Int()
    {
        switch (Between(0, 4)) {
        case 0: return std::to_string(INT64_MAX);
        case 1: return "(" + std::to_string(INT64_MIN + 1) + " - 1)";
        case 2: return "0";
        default: return std::to_string(Between(-1000000000000LL, 1000000000000LL));
        }
    }
    std::string Float()
    {
        switch (Between(0, 5)) {
        case 0: return m_Backend == "SQLite" ? "1.79769313486231e308" : "1.7976931348623157e308";
        // Firebird reads no literal below 1e-307.
        case 1:
            return m_Backend == "SQLite"      ? "-2.2250738585072e-308"
                   : m_Backend == "InterBase" ? "-1e-307"
                                              : "-2.2250738585072014e-308";
        case 2: return "0.1";
        default: {
            // SQLite's own reading of a decimal text is not always the nearest double at the ends of the range.
            // Firebird scales the literal's digits as a whole: 16 digits at 1e-294 are beyond its reach.
            const int64_t range = m_Backend == "SQLite" ? 30 : m_Backend == "InterBase" ? 280 : 300;
            const double d = std::uniform_real_distribution<double>(-10, 10)(m_Random) *
                             std::pow(10.0, static_cast<double>(Between(-range, range)));
            return fmt::format("{}", d);
        }
        }
    }
    std::string Decimal()
    {
        // SQLite keeps a decimal as a real: up to 17 significant digits, more than its ODBC driver's own text holds.
        if (m_Backend == "SQLite")
            return fmt::format("{}{}.{:05}", Chance(0.5) ? "-" : "", Between(0, 999999999999LL), Between(1, 99999));
        if (m_Backend == "InterBase")
            return fmt::format("{}{}.{:04}", Chance(0.5) ? "-" : "", Between(0, 99999999999999LL), Between(0, 9999));
        return fmt::format("{}{}.{:010}", Chance(0.5) ? "-" : "", Between(0, 99999999999999999LL),
                           Between(0, 9999999999LL));
    }
    // Text of up to max characters: letters, quotes, separators, line breaks, control bytes, accented, Japanese
    // and astral characters.
    std::string Text(int max)
    {
        static const char* const kPieces[] = {"a",    "Z",  "0",    " ",  ",",    "\"",   "'",    "\\",
                                              "\r",   "\n", "\r\n", "\t", "\x01", "\x1f", "\x7f", "é",
                                              "日本", "ｶﾅ", "🍣",    "𝄞",  "NULL", ";"};
        std::string out;
        const int n = static_cast<int>(Between(0, max));
        int chars = 0;
        while (chars < n) {
            if ((m_Backend == "MySQL" || m_Backend == "SQLite") && Chance(0.03)) {
                out += std::string(1, '\0');
                ++chars;
                continue;
            }
            const std::string piece = kPieces[Between(0, std::size(kPieces) - 1)];
            int count = 0;
            for (const char byte : piece) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
            if (chars + count > n) break;
            out += piece;
            chars += count;
        }
        return Quote(out);
    }
    std::string Date()
    {
        return fmt::format("'{:04}-{:02}-{:02}'", Between(1000, 9999), Between(1, 12), Between(1, 28));
    }
    std::string DateTime()
    {
        std::string t = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", Between(1000, 9999), Between(1, 12),
                                    Between(1, 28), Between(0, 23), Between(0, 59), Between(0, 59));
        if (m_Backend == "SQLite" || m_Backend == "InterBase") {
            if (const int64_t ms = Between(0, 999); ms != 0 && Chance(0.5)) t += fmt::format(".{:03}", ms);
        } else if (Chance(0.6)) {
            t += fmt::format(".{:06}", Between(0, 999999));
        }
        return "'" + t + "'";
    }
    std::string Instant()
    {
        const int64_t offset = Between(-15 * 60, 15 * 60);
        return fmt::format("'{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}{}{:02}:{:02}'", Between(1000, 9999),
                           Between(1, 12), Between(1, 28), Between(0, 23), Between(0, 59), Between(0, 59),
                           Between(0, 999), offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
    }
    std::string Boolean() { return Chance(0.5) ? "true" : "false"; }
    std::string Blob()
    {
        std::string hex;
        // Firebird has no empty binary literal.
        for (int64_t k = Between(m_Backend == "InterBase" ? 1 : 0, 16); k > 0; --k)
            hex += fmt::format("{:02x}", Between(0, 255));
        return m_Backend == "PostgreSQL" ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'";
    }

private:
    std::string Quote(const std::string& text) const
    {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'')
                out += "''";
            else if (m_Backend == "MySQL" && c == '\\')
                out += "\\\\";
            else if (c == '\0' && m_Backend == "SQLite")
                out += "' || char(0) || '";
            else if (c == '\0')
                out += "\\0";
            else
                out += c;
        }
        return out + "'";
    }

    std::string m_Backend;
    std::mt19937 m_Random;
};

struct Column {
    const char* name;
    const char* type;
    std::string (*make)(ValueMaker&);
};

std::vector<Column> ColumnsOf(const std::string& backend)
{
    const bool pg = backend == "PostgreSQL", my = backend == "MySQL", fb = backend == "InterBase";
    std::vector<Column> c = {
        {"i", "bigint", [](ValueMaker& m) { return m.Int(); }},
        {"f", pg || fb ? "double precision" : "double", [](ValueMaker& m) { return m.Float(); }},
        {"n",
         pg   ? "numeric(30,10)"
         : my ? "decimal(30,10)"
         : fb ? "numeric(18,4)"
              : "numeric",
         [](ValueMaker& m) { return m.Decimal(); }},
        {"s", fb ? "blob sub_type text" : "text", [](ValueMaker& m) { return m.Text(40); }},
        {"v", "varchar(20)", [](ValueMaker& m) { return m.Text(20); }},
        {"d", "date", [](ValueMaker& m) { return m.Date(); }},
        {"dt",
         pg   ? "timestamp(6)"
         : my ? "datetime(6)"
         : fb ? "timestamp"
              : "datetime",
         [](ValueMaker& m) { return m.DateTime(); }},
        {"bo", "boolean", [](ValueMaker& m) { return m.Boolean(); }},
        {"b",
         pg   ? "bytea"
         : my ? "longblob"
         : fb ? "blob sub_type binary"
              : "blob",
         [](ValueMaker& m) { return m.Blob(); }},
    };
    if (pg) c.push_back({"tz", "timestamptz", [](ValueMaker& m) { return m.Instant(); }});
    return c;
}

class RandomRoundTrip : public ::testing::TestWithParam<std::string> {};

// The source table o and its copy hold the same rows, columns compared as given, each way by the database's own
// EXCEPT; the first id of a row on one side only is named.
void ExpectSameRows(TDbConnection& db, const std::string& copy, const std::string& columns)
{
    for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", copy}, {copy, "o"}}) {
        const std::string differing =
            fmt::format("select id from (select {2} from {0} except select {2} from {1}) x", a, b, columns);
        EXPECT_EQ(Scalar(db, "select count(*) from (" + differing + ") y"), "0")
            << copy << ": in " << a << " only, first id " << Scalar(db, "select min(id) from (" + differing + ") y");
    }
}

TEST_P(RandomRoundTrip, EveryRoadAndEveryFileGiveTheSameRows)
{
    const std::string backend = GetParam();
    const std::vector<Column> columns = ColumnsOf(backend);
    TempDir dir;
    ScratchDb server;
    std::unique_ptr<TDbConnection> own;
    TDbConnection* db = nullptr;
    std::string internal, odbc, prefix;
    if (backend == "SQLite") {
        const std::string file = dir.file("r.db");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = file;
        p.SpecificOptions.Set("ForceCreateDatabase", "True");
        own = CreateDbConnection("SQLite");
        own->Open(p);
        db = own.get();
        internal = "/Connect=SQLITE:@/" + file;
        odbc = "/Connect=Driver=SQLite3;Database=" + file;
    } else if (backend == "InterBase") {
        // No ODBC driver here: the internal road alone.
        KDN2_OPEN_SERVER_OR_SKIP(server, backend);
        db = &server.Conn();
        const TDbConnectParams& p = server.Params();
        internal = fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
        odbc = internal;
    } else {
        KDN2_OPEN_SERVER_OR_SKIP(server, backend);
        db = &server.Conn();
        const TDbConnectParams& p = server.Params();
        internal = fmt::format("/Connect={}:{}/{}@{}:{}/{}", backend == "MySQL" ? "mysql" : "pg", p.Username,
                               p.Password, p.Server, p.Port, backend == "MySQL" ? server.Name() : "postgres");
        odbc = "/Connect=" + OdbcServerString(backend, p);
        if (backend == "PostgreSQL") prefix = server.Name() + ".";
    }
    std::string ddl = "(id int not null primary key";
    for (const Column& c : columns) ddl += fmt::format(", {} {}", c.name, c.type);
    ddl += ")";
    for (const char* t : {"o", "c1", "c2", "c3", "c4"}) db->ExecDirect(std::string("create table ") + t + ddl);

    ValueMaker maker(backend, 20240229);
    const int perInsert = backend == "InterBase" ? 1 : 50;
    for (int first = 1; first <= kRows; first += perInsert) {
        std::string sql = "insert into o values ";
        for (int id = first; id < first + perInsert && id <= kRows; ++id) {
            sql += (id == first ? "(" : ", (") + std::to_string(id);
            for (const Column& c : columns) sql += ", " + (maker.Chance(0.12) ? std::string("null") : c.make(maker));
            sql += ")";
        }
        db->ExecDirect(sql);
    }

    const std::string viaInternal = dir.file("internal.csv"), viaOdbc = dir.file("odbc.csv");
    const std::vector<std::vector<std::string>> runs = {
        {"/EXPORT", internal, "/TableName=" + prefix + "o", "/OutFileName=" + viaInternal},
        {"/EXPORT", odbc, "/TableName=" + prefix + "o", "/OutFileName=" + viaOdbc},
        {"/IMPORT", internal, "/SkipFirstRow", "/TableName=" + prefix + "c1", "/InFileName=" + viaInternal},
        {"/IMPORT", odbc, "/SkipFirstRow", "/TableName=" + prefix + "c2", "/InFileName=" + viaOdbc},
        {"/IMPORT", odbc, "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=" + prefix + "c3",
         "/InFileName=" + viaInternal},
        {"/IMPORT", internal, "/SkipFirstRow", "/MultiRowInsert=7", "/TableName=" + prefix + "c4",
         "/InFileName=" + viaOdbc},
    };
    for (const auto& args : runs) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1].substr(0, 20) << " " << args.back() << ": " << r.out;
    }
    // Through SQLite's driver the export reads SQLite's exact texts of the values: the same file as the internal road.
    if (backend == "SQLite") EXPECT_EQ(ReadBytes(viaOdbc), ReadBytes(viaInternal));
    // SQLite keeps any value in any column: the storage class is part of the value, and a text its bytes.
    std::string typed = "*";
    if (backend == "SQLite")
        for (const Column& c : columns) typed += fmt::format(", typeof({0}), hex({0})", c.name);
    for (const char* copy : {"c1", "c2", "c3", "c4"}) {
        EXPECT_EQ(Scalar(*db, fmt::format("select count(*) from {}", copy)), std::to_string(kRows)) << copy;
        if (backend == "InterBase") {
            // No EXCEPT: every column compared with IS DISTINCT FROM.
            std::string differ;
            for (const Column& c : columns) differ += fmt::format(" or a.{0} is distinct from b.{0}", c.name);
            const std::string differing =
                fmt::format("from o a full join {} b on a.id = b.id where a.id is null or b.id is null{}", copy,
                            differ);
            EXPECT_EQ(Scalar(*db, "select count(*) " + differing), "0")
                << copy << ": first id " << Scalar(*db, "select min(coalesce(a.id, b.id)) " + differing);
            continue;
        }
        ExpectSameRows(*db, copy, typed);
    }
}

// SQLite keeps a value of any storage class in a column of any declared type, converting only what the column's
// affinity converts: every class a CSV file can carry there (integers, reals, texts, NULL; blobs in a binary column),
// drawn into every declared type the export reads, comes back with the same class and value. Both roads write the
// same file (reals of 17 digits and texts holding NUL bytes among the values), each road's file is imported on the
// other; the database's EXCEPT over typeof, value and bytes compares.
TEST(SQLiteStorageClasses, EveryClassInEveryDeclaredTypeComesBack)
{
    const std::vector<std::string> types = {"integer",     "real", "numeric", "numeric(10,2)", "text",
                                            "varchar(20)", "",     "boolean", "date",          "datetime"};
    TempDir dir;
    const std::string file = dir.file("s.db");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = file;
    p.SpecificOptions.Set("ForceCreateDatabase", "True");
    std::unique_ptr<TDbConnection> db = CreateDbConnection("SQLite");
    db->Open(p);
    std::string ddl = "(id int not null primary key, b blob";
    for (size_t k = 0; k < types.size(); ++k) ddl += fmt::format(", c{} {}", k, types[k]);
    ddl += ")";
    for (const char* t : {"o", "c1", "c2", "c3"}) db->ExecDirect(std::string("create table ") + t + ddl);

    ValueMaker maker("SQLite", 20240301);
    for (int first = 1; first <= kRows; first += 50) {
        std::string sql = "insert into o values ";
        for (int id = first; id < first + 50 && id <= kRows; ++id) {
            sql += fmt::format("{}({}, {}", id == first ? "" : ", ", id, maker.Chance(0.1) ? "null" : maker.Blob());
            for (size_t k = 0; k < types.size(); ++k) {
                switch (maker.Between(0, 3)) {
                case 0: sql += ", null"; break;
                case 1: sql += ", " + maker.Int(); break;
                case 2: sql += ", " + maker.Float(); break;
                default: sql += ", " + maker.Text(12); break;
                }
            }
            sql += ")";
        }
        db->ExecDirect(sql);
    }
    const std::string csv = dir.file("o.csv"), viaOdbc = dir.file("odbc.csv");
    const std::string internal = "/Connect=SQLITE:@/" + file, odbc = "/Connect=Driver=SQLite3;Database=" + file;
    const std::vector<std::vector<std::string>> runs = {
        {"/EXPORT", internal, "/TableName=o", "/OutFileName=" + csv},
        {"/EXPORT", odbc, "/TableName=o", "/OutFileName=" + viaOdbc},
        {"/IMPORT", internal, "/SkipFirstRow", "/TableName=c1", "/InFileName=" + csv},
        {"/IMPORT", odbc, "/SkipFirstRow", "/MultiRowInsert=7", "/TableName=c2", "/InFileName=" + csv},
        {"/IMPORT", internal, "/SkipFirstRow", "/TableName=c3", "/InFileName=" + viaOdbc},
    };
    for (const auto& args : runs) {
        const ProgramResult r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.out;
    }
    EXPECT_EQ(ReadBytes(viaOdbc), ReadBytes(csv));
    for (const char* copy : {"c1", "c2", "c3"}) {
        // SQLite's driver stores a real it is given in an untyped column as the text it is bound as (a double it
        // would turn into 15 digits of its own): that column is compared where the driver did not import it.
        std::string typed = "id, b, typeof(b), hex(b)";
        for (size_t k = 0; k < types.size(); ++k)
            if (!types[k].empty() || copy != std::string("c2"))
                typed += fmt::format(", c{0}, typeof(c{0}), hex(c{0})", k);
        ExpectSameRows(*db, copy, typed);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RandomRoundTrip, ::testing::Values("SQLite", "PostgreSQL", "MySQL", "InterBase"));

// MariaDB's own types on both engines: BIT of every width, ENUMs with and without '' among their members (the
// error value drawn only where the file tells it from a member), times beyond a day and below zero, zero dates.
// Each road's file is imported on both roads, in batches and one row at a time, and the server compares the copies
// by value, ENUMs by their index.
class MariaDbRandomRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(MariaDbRandomRoundTrip, EveryRoadAndEveryFileGiveTheSameRows)
{
    const std::string engine = GetParam();
    TempDir dir;
    ScratchDb server;
    KDN2_OPEN_SERVER_OR_SKIP(server, "MySQL");
    TDbConnection& db = server.Conn();
    const TDbConnectParams& p = server.Params();
    const std::string internal =
        fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, server.Name());
    const std::string odbc = "/Connect=" + OdbcServerString("MySQL", p);
    ValueMaker maker("MySQL", 20240229);
    std::vector<int> widths = {1, 64};
    for (int k = 0; k < 4; ++k) widths.push_back(static_cast<int>(maker.Between(2, 63)));
    std::string ddl = "(id int not null primary key";
    for (const int w : widths) ddl += fmt::format(", b{0} bit({0})", w);
    ddl += ", e1 enum('a','','it''s'), e2 enum('x','y z','日本'), t time(6), d date, dt datetime(6)) engine=" + engine;
    for (const char* t : {"o", "c1", "c2", "c3", "c4"}) db.ExecDirect(std::string("create table ") + t + ddl);
    // Values outside an ENUM's members and zero dates are stored by a session that is not strict.
    db.ExecDirect("set session sql_mode = ''");
    const auto bits = [&](int width) {
        const uint64_t all = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        const int64_t pick = maker.Between(0, 3);
        const uint64_t v = pick == 0   ? 0
                           : pick == 1 ? all
                                       : ((static_cast<uint64_t>(maker.Between(0, INT64_MAX)) << 1) | 1) & all;
        return fmt::format("b'{:b}'", v);
    };
    const auto time = [&] {
        switch (maker.Between(0, 3)) {
        case 0: return std::string("'-00:00:01'");
        case 1: return std::string(maker.Chance(0.5) ? "'838:59:59'" : "'-838:59:59'");
        default:
            return fmt::format("'{}{}:{:02}:{:02}.{:06}'", maker.Chance(0.3) ? "-" : "", maker.Between(0, 838),
                               maker.Between(0, 59), maker.Between(0, 59), maker.Between(0, 999999));
        }
    };
    const auto date = [&] {
        switch (maker.Between(0, 4)) {
        case 0: return std::string("'0000-00-00'");
        case 1: return fmt::format("'{:04}-00-{:02}'", maker.Between(1, 9999), maker.Between(0, 28));
        default: return maker.Date();
        }
    };
    const char* const e1[] = {"'a'", "''", "'it''s'"};
    const char* const e2[] = {"'x'", "'y z'", "'日本'", "'not a member'"};
    for (int id = 1; id <= kRows; ++id) {
        std::string row = fmt::format("insert into o values ({}", id);
        const auto value = [&](const std::string& v) { row += ", " + (maker.Chance(0.1) ? std::string("null") : v); };
        for (const int w : widths) value(bits(w));
        value(e1[maker.Between(0, 2)]);
        value(e2[maker.Between(0, 3)]);
        value(time());
        value(date());
        value(maker.Chance(0.1) ? std::string("'0000-00-00 00:00:00'") : maker.DateTime());
        db.ExecDirect(row + ")");
    }

    const std::string viaInternal = dir.file("internal.csv"), viaOdbc = dir.file("odbc.csv");
    const std::vector<std::vector<std::string>> runs = {
        {"/EXPORT", internal, "/TableName=o", "/OutFileName=" + viaInternal},
        {"/EXPORT", odbc, "/TableName=o", "/OutFileName=" + viaOdbc},
        {"/IMPORT", internal, "/SkipFirstRow", "/TableName=c1", "/InFileName=" + viaOdbc},
        {"/IMPORT", odbc, "/SkipFirstRow", "/TableName=c2", "/InFileName=" + viaInternal},
        {"/IMPORT", odbc, "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=c3", "/InFileName=" + viaOdbc},
        {"/IMPORT", internal, "/SkipFirstRow", "/MultiRowInsert=1", "/TableName=c4", "/InFileName=" + viaInternal},
    };
    for (const auto& args : runs) {
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1].substr(0, 20) << " " << args.back() << ": " << r.out;
    }
    EXPECT_EQ(ReadBytes(viaInternal), ReadBytes(viaOdbc)) << "both roads write the same file";
    std::string compared = "id";
    for (const int w : widths) compared += fmt::format(", b{} + 0", w);
    compared += ", e1 + 0, e2 + 0, t, d, dt";
    for (const char* copy : {"c1", "c2", "c3", "c4"}) {
        EXPECT_EQ(Scalar(db, fmt::format("select count(*) from {}", copy)), std::to_string(kRows)) << copy;
        for (const auto& [a, b] : {std::pair<std::string, std::string>{"o", copy}, {copy, "o"}}) {
            const std::string differing =
                fmt::format("select id from (select {2} from {0} except select {2} from {1}) x", a, b, compared);
            EXPECT_EQ(Scalar(db, "select count(*) from (" + differing + ") y"), "0")
                << copy << ": in " << a << " only, first id "
                << Scalar(db, "select min(id) from (" + differing + ") y");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, MariaDbRandomRoundTrip, ::testing::Values("InnoDB", "MyISAM"));

} // namespace
} // namespace kdn2::test
