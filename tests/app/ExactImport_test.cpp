// An imported field is stored exactly or its row fails: for each type family (decimals, integers, lengths, binary,
// fractions of a second, zones), fields just inside and just outside what the column holds, in plain, exponent and
// ISO spellings, with and without blanks, on every road of every database here. The database judges: the rows
// inside must equal the same values written as its own literals; a row outside fails, naming its row and column,
// and the row before it stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/sqlite/uSQLiteValues.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// One column type of one database: fields the column holds (as written in the file, beside the literal of the value
// the database must then hold) and fields it would store changed.
struct Family {
    const char* type;
    std::vector<std::pair<std::string, std::string>> inside;
    std::vector<std::string> outside;
    // The column as every refusal of the family names it, with its type as the catalogue spells it; nullptr: the
    // column's name alone is looked for.
    const char* named = nullptr;
};

// Fields as the file writes them: a quoted one in double quotes.
std::string Q(const std::string& s) { return "\"" + s + "\""; }

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::vector<Family> PostgreSqlFamilies()
{
    return {
        {"numeric(4,2)",
         {{"12.5", "12.5"},
          {"12.50e0", "12.5"},
          {"1.25E+1", "12.5"},
          {"+12.5", "12.5"},
          {"-0.00", "0"},
          {"99.99", "99.99"},
          {Q(" 1.5 "), "1.5"},
          {"1.2300", "1.23"}},
         {"1.235", "1E-3", "125E-3", "100", "1E2", "99.995"}},
        {"numeric(10,0)", {{"9999.0", "9999"}, {"1E3", "1000"}}, {"1.5", "0.5E0"}},
        {"int",
         {{"1.0", "1"}, {"1E3", "1000"}, {"-0", "0"}, {"2147483647", "2147483647"}},
         {"1.5", "2147483648", "1E10", Q("")}},
        {"bigint", {{"1E18", "1000000000000000000"}}, {"1E19", "1.5E0"}},
        {"varchar(3)",
         {{Q("abc"), "'abc'"}, {Q("日本語"), "'日本語'"}, {Q(" ab"), "' ab'"}},
         {Q("abc   "), Q("abcd"), Q("日本語x")}},
        {"char(3)", {{Q("abc   "), "'abc'"}, {Q("ab"), "'ab'"}}, {Q("abcd")}},
        {"timestamp(0)",
         {{"2024/01/15 12:34:56", "'2024-01-15 12:34:56'"},
          {"2024-01-15T12:34:56", "'2024-01-15 12:34:56'"},
          {"2024/01/15 12:34:56.000", "'2024-01-15 12:34:56'"},
          {"2024/02/29 24:00:00", "'2024-02-29 24:00:00'"},
          {"12345/01/01 00:00:00", "'12345-01-01 00:00:00'"}},
         {"2024/01/15 12:34:56.5", "2024-01-15T12:34:56.1"}},
        {"timestamp(3)", {{"2024/01/15 12:34:56.125", "'2024-01-15 12:34:56.125'"}}, {"2024/01/15 12:34:56.1255"}},
        {"time(0)", {{"12:00:00", "'12:00:00'"}}, {"12:00:00.75"}},
        {"timestamptz(2)",
         {{"2024-01-15T12:00:00Z", "'2024-01-15 12:00:00+00'"},
          {"2024-01-15 12:00:00 UTC", "'2024-01-15 12:00:00+00'"},
          {"2024-01-15 21:00:00+0900", "'2024-01-15 12:00:00+00'"},
          {"2024/01/15 12:00:00.12+00:00", "'2024-01-15 12:00:00.12+00'"}},
         {"2024-01-15 12:00:00.125+00:00"}},
        // Without a time zone the server reads the wall clock and drops a written offset.
        {"timestamp",
         {{"2024-01-15 12:34:56.123456", "'2024-01-15 12:34:56.123456'"}},
         {"2024-01-15 12:00:00+09:00", "2024-01-15T12:00:00Z", "2024-01-15 12:00:00 UTC", "2024-01-15 12:00:00-0500"}},
        {"time", {{"12:00:00", "'12:00:00'"}}, {"12:00:00+09:00", "12:00:00Z"}},
        {"timetz", {{"12:00:00+09:00", "'12:00:00+09:00'"}}, {}},
        // Midnight is the date; any other time of day the column would drop.
        {"date",
         {{"2026/01/02", "'2026-01-02'"},
          {"2026-01-02 00:00:00", "'2026-01-02'"},
          {"2026-01-02T00:00:00.000", "'2026-01-02'"},
          {"0044/03/15 00:00:00 BC", "'0044-03-15 BC'"},
          {"10000/01/01", "'10000-01-01'"}},
         {"2026-01-02 10:30:00", "2026-01-02 00:00:00.5", "2026-01-02 00:00:01", "2026-01-02 00:00:00+09:00"}},
        // The server's lc_monetary keeps two digits after the point here.
        {"money",
         {{"12.5", "12.5"}, {"1.25E+1", "12.5"}, {"-0.01", "-0.01"}, {"12.50", "12.5"}},
         {"1.235", "1.005", "1E-3"}},
        {"bytea",
         {{"414243", "'\\x414243'::bytea"}, {"0x414243", "'\\x414243'::bytea"}, {"\\x414243", "'\\x414243'::bytea"}},
         {Q("hello world"), Q("abc"), "0x4142434", Q("it's")}},
    };
}

std::vector<Family> MariaDbFamilies()
{
    return {
        {"decimal(4,2)",
         {{"12.5", "12.5"}, {"12.50e0", "12.5"}, {"+12.5", "12.5"}, {"-0.00", "0"}, {"1.25E+1", "12.5"}},
         {"1.235", "1E-3", "100", "99.995"}},
        {"decimal(10,0)", {{"9999.0", "9999"}, {"1E3", "1000"}}, {"1.5"}},
        {"int", {{"1.0", "1"}, {"1E3", "1000"}}, {"1.5", "2147483648"}},
        {"tinyint unsigned", {{"255", "255"}, {"2.55E2", "255"}}, {"256", "-1"}},
        {"bigint", {{"1E18", "1000000000000000000"}}, {"1E19"}},
        {"varchar(3)", {{Q("abc"), "'abc'"}, {Q("日本語"), "'日本語'"}}, {Q("abc   "), Q("abcd")}},
        {"char(3)", {{Q("abc   "), "'abc'"}}, {Q("abcd")}},
        {"datetime",
         {{"2024/01/15 12:34:56", "'2024-01-15 12:34:56'"},
          {"2024-01-15T12:34:56", "'2024-01-15 12:34:56'"},
          {"2024-01-15T12:00:00Z", "'2024-01-15 12:00:00'"},
          {"2024-01-15 12:00:00 UTC", "'2024-01-15 12:00:00'"},
          {"2024-01-15 21:00:00+0900", "'2024-01-15 12:00:00'"},
          // Written in year 10000, an instant of 9999 at the session's offset.
          {"10000/01/01 08:59:59+09:00", "'9999-12-31 23:59:59'"}},
         {"2024/01/15 12:34:56.5", "9999-12-31 23:59:59.999999", "10000/01/01 00:00:00", "2024/02/29 24:00:00"}},
        {"datetime(2)", {{"2024/01/15 12:34:56.12", "'2024-01-15 12:34:56.12'"}}, {"2024/01/15 12:34:56.125"}},
        {"time", {{"12:34:56", "'12:34:56'"}}, {"12:34:56.5", "12:34:56+09:00", "12:34:56Z"}},
        {"date",
         {{"2026/01/02", "'2026-01-02'"}, {"2026-01-02 00:00:00", "'2026-01-02'"}, {"9999/12/31", "'9999-12-31'"}},
         {"2026-01-02 10:30:00", "2026-01-02 00:00:00.5", "10000/01/01", "0044/03/15 BC"}},
        // Bounded in bytes of UTF-8, whatever the session's sql_mode.
        {"tinytext",
         {{Q(std::string(255, 'a')), "repeat('a', 255)"}, {Q(Repeat("あ", 85)), "repeat('あ', 85)"}},
         {Q(std::string(256, 'a')), Q(Repeat("あ", 86))}},
        {"tinyblob", {{Repeat("41", 255), "repeat('A', 255)"}}, {Repeat("41", 256)}},
        {"varbinary(10)", {{"414243", "X'414243'"}, {"0x414243", "X'414243'"}}, {Q("hello world"), Q("abc")}},
        {"bit(3)", {{"5", "b'101'"}, {"101", "b'101'"}}, {Q("")}},
    };
}

std::vector<Family> FirebirdFamilies()
{
    return {
        {"numeric(9,2)",
         {{"1.0E+1", "10"}, {"12.50e0", "12.5"}, {"1.25E0", "1.25"}, {"-0.00", "0"}, {"1E3", "1000"}},
         {"1E-3", "125E-3", "1.235"}},
        {"numeric(4,0)", {{"9999.0", "9999"}, {"1E3", "1000"}}, {"1.5"}},
        {"bigint", {{"1.0", "1"}, {"1E18", "1000000000000000000"}}, {"1.5", "1E19"}, "'C' (BIGINT)"},
        {"smallint", {{"32767", "32767"}, {"-32768", "-32768"}}, {"32768", "-32769"}, "'C' (SMALLINT)"},
        // Stored as an integer of ten-thousandths, which bounds it; the precision does not.
        {"numeric(18,4)",
         {{"922337203685477.5807", "cast('922337203685477.5807' as numeric(18,4))"},
          {"-922337203685477.5807", "cast('-922337203685477.5807' as numeric(18,4))"}},
         {"922337203685477.5808", "1E15", "-1E15"},
         "'C' (NUMERIC(18,4))"},
        {"varchar(3)", {{Q("abc"), "'abc'"}}, {Q("abc   "), Q("abcd")}},
        {"varchar(10) character set win1252",
         {{Q("café € ½"), "'café € ½'"}},
         {Q("Ωx"), Q("x𠮷")},
         "'C' (VARCHAR(10) CHARACTER SET WIN1252)"},
        {"char(4) character set octets",
         {{"41424344", "x'41424344'"}},
         {"4142434445"},
         "'C' (CHAR(4) CHARACTER SET OCTETS)"},
        {"varchar(4) character set octets",
         {{"414243", "x'414243'"}},
         {"4142434445"},
         "'C' (VARCHAR(4) CHARACTER SET OCTETS)"},
        // The 4-byte float keeps the nearest float: what it would keep as 0, or as a subnormal number other than the
        // one written, is refused, and so is a double beyond its largest, which the server refuses without naming
        // the column; its smallest normal number and its largest go in exactly, the largest in its own shortest
        // digits too (a double above it, which the server reads as beyond), and so does the smallest subnormal in
        // the shortest form an export writes it. Firebird reads no NaN or infinity from text.
        {"float",
         {{"1.17549435E-38", "1.17549435E-38"},
          {"3.402823466E+38", "3.402823466E+38"},
          {"-3.402823466E+38", "-3.402823466E+38"},
          {"3.4028235E38", "3.402823466E+38"},
          {"-3.4028235e+38", "-3.402823466E+38"},
          {"1E-45", "1E-45"},
          {"1.4E-45", "1.4E-45"},
          {"16777216", "16777216"},
          {"0.100000001490116", "0.1"},
          {"0.1", "0.1"}},
         {"1e-50", "-3e-46", "7e-46", "2E-45", "1e39", "-1e39", "3.4028236E38", "3.40282356E38", "16777217",
          "0.1000000001", "NaN", "-Infinity"},
         "'C' (FLOAT)"},
        {"double precision",
         {{"1.7976931348623157E308", "1.7976931348623157E308"}, {"-0.1", "-0.1"}},
         {"NaN", "Infinity", "-Infinity", "inf", "+infinity", "1e309"},
         "'C' (DOUBLE PRECISION)"},
        {"timestamp",
         {{"2024/01/15 12:34:56.1234", "'2024-01-15 12:34:56.1234'"}, {"2024-01-15T12:34:56", "'2024-01-15 12:34:56'"}},
         {"2024/01/15 12:34:56.12345", "10000/01/01 00:00:00", "0044/03/15 12:00:00 BC"},
         "'C' (TIMESTAMP)"},
        {"time", {{"12:34:56", "'12:34:56'"}}, {"12:34:56+09:00"}},
        {"date",
         {{"2026/01/02", "'2026-01-02'"}, {"2026-01-02 00:00:00", "'2026-01-02'"}, {"9999/12/31", "'9999-12-31'"}},
         {"2026-01-02 10:30:00", "10000/01/01", "0044/03/15 BC"},
         "'C' (DATE)"},
        {"blob sub_type binary", {{"0x414243", "x'414243'"}, {"414243", "x'414243'"}}, {Q("hello world")}},
    };
}

std::vector<Family> SQLiteFamilies()
{
    return {
        // SQLite keeps such a decimal as it is: nothing there is refused.
        {"numeric(4,2)", {{"1.235", "1.235"}, {"12.5", "12.5"}}, {}},
        {"blob", {{"414243", "X'414243'"}, {"0x414243", "X'414243'"}}, {Q("hello world"), Q("abc"), "0x4142434"}},
        // Mended: PostgreSQL's and Oracle's byte strings, which SQLite's rules read as number columns, stored an
        // exported value's hexadecimal digits as a number ("0012" as 12).
        {"bytea", {{"0012", "X'0012'"}, {"1E10", "X'1E10'"}, {"0x41", "X'41'"}}, {Q("abc"), "0x4142434"}},
        {"raw(4)", {{"0012", "X'0012'"}, {"00000001", "X'00000001'"}}, {Q("abc")}},
        // A time stamp with an offset is stored as text its date functions read.
        {"timestamp", {{"2026/10/25 02:30:00+02:00", "'2026-10-25 02:30:00+02:00'"}}, {}},
        // A date column keeps a time of day as the text it is.
        {"date", {{"2026-01-02 10:30:00", "'2026-01-02 10:30:00'"}, {"2026/01/02", "'2026-01-02'"}}, {}},
    };
}

// One database with the /Connect switch of each road that reaches it.
class Target {
public:
    bool Open(const std::string& backend, const TempDir& dir)
    {
        m_Backend = backend;
        if (backend == "SQLite") {
            const std::string file = dir.file("exact.db");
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
            // No ODBC driver for Firebird here.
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
    const std::vector<std::pair<std::string, std::string>>& Roads() const { return m_Roads; }
    std::string Table(const std::string& name) const { return m_Prefix + name; }
    std::string Query(const std::string& sql) { return Scalar(*m_Db, sql); }
    // Rows of a that b lacks and of b that a lacks, by id and column c, counted by the database.
    std::string Differ(const std::string& a, const std::string& b)
    {
        if (m_Backend == "InterBase")
            return Query(fmt::format("select count(*) from {} x full join {} y on x.id = y.id where x.id is null or "
                                     "y.id is null or x.c is distinct from y.c",
                                     Table(a), Table(b)));
        const auto count = [&](const std::string& x, const std::string& y) {
            return Query(fmt::format("select count(*) from (select id, c from {} except select id, c from {}) d",
                                     Table(x), Table(y)));
        };
        return count(a, b) + "/" + count(b, a);
    }
    std::string NoDifference() const { return m_Backend == "InterBase" ? "0" : "0/0"; }

private:
    std::string m_Backend, m_Prefix;
    ScratchDb m_Server;
    std::unique_ptr<TDbConnection> m_Own;
    TDbConnection* m_Db = nullptr;
    std::vector<std::pair<std::string, std::string>> m_Roads;
};

class ExactImport : public ::testing::TestWithParam<const char*> {};

TEST_P(ExactImport, AFieldIsStoredExactlyOrItsRowFails)
{
    const std::string backend = GetParam();
    TempDir dir;
    Target db;
    if (!db.Open(backend, dir)) {
        if (UnderCi()) FAIL() << backend << " test server was not started";
        GTEST_SKIP() << backend << " test server not started";
    }
    const std::map<std::string, std::vector<Family> (*)()> families = {{"PostgreSQL", PostgreSqlFamilies},
                                                                       {"MySQL", MariaDbFamilies},
                                                                       {"InterBase", FirebirdFamilies},
                                                                       {"SQLite", SQLiteFamilies}};
    // The instants written with a zone land on the wall clock of the session at the run's offset.
    const std::map<std::string, std::string> utc = {{"TZ", "UTC"}};
    int n = 0;
    for (const Family& family : families.at(backend)()) {
        for (const auto& [road, connect] : db.Roads()) {
            SCOPED_TRACE(road + ": " + family.type);
            const std::string table = fmt::format("t{}", ++n), expected = fmt::format("e{}", n);
            for (const std::string& t : {table, expected})
                db.Db().ExecDirect(
                    fmt::format("create table {} (id int not null primary key, c {})", db.Table(t), family.type));
            std::string rows;
            int id = 0;
            for (const auto& [field, literal] : family.inside) {
                rows += fmt::format("{},{}\r\n", ++id, field);
                db.Db().ExecDirect(fmt::format("insert into {} values ({}, {})", db.Table(expected), id, literal));
            }
            const std::string file = dir.file(table + ".csv");
            WriteBytes(file, rows);
            ProgramResult r =
                RunProgram({"/IMPORT", connect, "/TableName=" + db.Table(table), "/InFileName=" + file}, "", utc);
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(db.Differ(table, expected), db.NoDifference()) << "rows stored otherwise than written";

            // Each field outside after one inside: the row before stays, the row fails naming row and column.
            for (const std::string& field : family.outside) {
                SCOPED_TRACE(field);
                db.Db().ExecDirect("delete from " + db.Table(table));
                WriteBytes(file, fmt::format("1,{}\r\n2,{}\r\n", family.inside.front().first, field));
                r = RunProgram({"/IMPORT", connect, "/TableName=" + db.Table(table), "/InFileName=" + file,
                                "/MultiRowInsert=50"},
                               "", utc);
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_NE(r.out.find(table + ".csv:2)"), std::string::npos) << r.out;
                EXPECT_NE(LowerCase(r.out).find("column 'c'"), std::string::npos) << r.out;
                if (family.named) EXPECT_NE(r.out.find(family.named), std::string::npos) << r.out;
                EXPECT_EQ(db.Query("select count(*) from " + db.Table(table)), "1") << r.out;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, ExactImport, ::testing::Values("PostgreSQL", "MySQL", "InterBase", "SQLite"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string b = info.param;
                             return b == "InterBase" ? std::string("Firebird") : b;
                         });

// A Firebird FLOAT field whose 4-byte float does not give back the digits written fails its row, naming row, column
// and the value the column would keep.
TEST(FirebirdFloat, ARefusalNamesWhatTheColumnWouldKeep)
{
    TempDir dir;
    Target db;
    if (!db.Open("InterBase", dir)) KDN2_SKIP_WITHOUT_SERVER("Firebird");
    const struct {
        const char* field;
        const char* why;
    } cases[] = {
        {"16777217", "would be kept as 16777216,"},
        {"0.1000000001", "would be kept as 0.1,"},
        {"-1.00000001", "would be kept as -1,"},
        {"3.4028236E38", "lies beyond the column's range"},
        {"NaN", "is no finite number"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string table = fmt::format("f{}", ++n), file = dir.file(table + ".csv");
        db.Db().ExecDirect(fmt::format("create table {} (id int not null primary key, c float)", table));
        WriteBytes(file, fmt::format("1,0.5\r\n2,{}\r\n", c.field));
        const ProgramResult r = RunProgram(
            {"/IMPORT", db.Roads().front().second, "/TableName=" + table, "/InFileName=" + file, "/MultiRowInsert=50"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        for (const std::string& part :
             {table + ".csv:2)", fmt::format("'{}'", c.field), std::string("'C' (FLOAT)"), std::string(c.why)})
            EXPECT_NE(r.out.find(part), std::string::npos) << part << " not in " << r.out;
        EXPECT_EQ(db.Query("select count(*) from " + table), "1") << r.out;
    }
}

// On PostgreSQL, by either road: a refusal names table, file and row and says why, whether the program refuses the
// field (a date written with a zone is refused for the zone, not for a time of day) or the server refuses the row
// inside a batch (through psqlODBC, which rolls the whole transaction back, once only "current transaction is
// aborted").
TEST(PgImportRefusal, NamesTheRowAndSaysWhy)
{
    TempDir dir;
    Target db;
    if (!db.Open("PostgreSQL", dir)) {
        if (UnderCi()) FAIL() << "PostgreSQL test server was not started";
        GTEST_SKIP() << "PostgreSQL test server not started";
    }
    const struct {
        const char* type;
        const char* field;
        const char* why;
    } cases[] = {
        {"date", "2026-01-02T00:00:00Z", "with an offset from UTC"},
        {"date", "2026-01-02 00:00:00+09:00", "with an offset from UTC"},
        {"date", "2026-01-02 10:30:00", "a time of day other than midnight"},
        {"int unique", "1", "duplicate key"},
    };
    int n = 0;
    for (const auto& [road, connect] : db.Roads()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {} into {}", road, c.field, c.type));
            const std::string table = fmt::format("r{}", ++n), file = dir.file(table + ".csv");
            db.Db().ExecDirect(fmt::format("create table {} (id int primary key, c {})", db.Table(table), c.type));
            const std::string first = std::string(c.type) == "date" ? "2026-01-01" : "1";
            WriteBytes(file, fmt::format("1,{}\r\n2,{}\r\n", first, c.field));
            const ProgramResult r = RunProgram(
                {"/IMPORT", connect, "/TableName=" + db.Table(table), "/InFileName=" + file, "/MultiRowInsert=50"});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(fmt::format("Import error - {}({}:2)", db.Table(table), file)), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
        }
    }
}

// Through psqlODBC a batch goes to the server as one INSERT of its rows, as many as the server counts statements
// (a trigger for each statement logs them): batches of the size asked for, a shorter last one, and batches whose
// columns of NULLs make a parameter's type change from the batch before; the rows stored are those of the internal
// road's COPY of the same file, compared by the database.
TEST(PgOdbcImport, EachBatchIsOneStatementAndStoresWhatCopyStores)
{
    TempDir dir;
    Target db;
    if (!db.Open("PostgreSQL", dir)) {
        if (UnderCi()) FAIL() << "PostgreSQL test server was not started";
        GTEST_SKIP() << "PostgreSQL test server not started";
    }
    const auto& roads = db.Roads();
    const std::string stored = db.Table("stored"), copied = db.Table("copied"), log = db.Table("statements");
    const char* const columns =
        "(id int, n numeric(30,10), f double precision, b boolean, t text, ts timestamp, d date)";
    db.Db().ExecDirect(fmt::format("create table {} {}", stored, columns));
    db.Db().ExecDirect(fmt::format("create table {} {}", copied, columns));
    db.Db().ExecDirect(fmt::format("create table {} (rows int)", log));
    db.Db().ExecDirect(fmt::format("create function {}() returns trigger language plpgsql as $$ begin insert into {} "
                                   "select count(*) from fresh; return null; end $$",
                                   db.Table("count_rows"), log));
    db.Db().ExecDirect(fmt::format("create trigger per_statement after insert on {} referencing new table as fresh "
                                   "for each statement execute function {}()",
                                   stored, db.Table("count_rows")));
    // Rows 1 to 3 hold only NULLs beside the id; the values after them are of every kind.
    std::string file;
    for (int i = 1; i <= 3; ++i) file += fmt::format("{},,,,,,\r\n", i);
    for (int i = 4; i <= 11; ++i)
        file +=
            fmt::format("{},{}12345678901234567890.{:010},{}{}.0625,{},\"t\"\"ext, {} 日本\",{}-02-28 23:59:59.{:06},"
                        "{:04}-01-01\r\n",
                        i, i % 2 ? "-" : "", i * 7919, i % 3 ? "" : "-", i, i % 2 ? "true" : "false", i, 2000 + i,
                        i * 12345, i * 100);
    WriteBytes(dir.file("rows.csv"), file);
    const ProgramResult r = RunProgram({"/IMPORT", roads[1].second, "/TableName=" + stored,
                                        "/InFileName=" + dir.file("rows.csv"), "/MultiRowInsert=3"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const ProgramResult c =
        RunProgram({"/IMPORT", roads[0].second, "/TableName=" + copied, "/InFileName=" + dir.file("rows.csv")});
    ASSERT_EQ(c.exitCode, 0) << c.out;
    EXPECT_EQ(db.Query(fmt::format("select string_agg(rows::text, ' ') from {}", log)), "3 3 3 2");
    for (const auto& [a, b] : {std::pair{stored, copied}, std::pair{copied, stored}})
        EXPECT_EQ(db.Query(fmt::format("select count(*) from (select * from {} except select * from {}) x", a, b)),
                  "0");
    EXPECT_EQ(db.Query(fmt::format("select count(*) from {}", stored)), "11");
}

// A field into a SQLite column whose declared type gives it a numeric affinity, judged by SQLite's own typeof() and
// quote() of what it stored: the number as written, or a refusal naming the row, the column, its declared type and
// the value the column would have kept instead. Text the affinity leaves as text goes in as written.
struct AffinityCase {
    const char* type;
    const char* field;
    // typeof() and quote() of the stored value; for a refused field "" and the value named as kept.
    const char* storedAs;
    const char* quoted;
};

const AffinityCase kAffinityCases[] = {
    // An integer-valued float in an integer or numeric column becomes an integer.
    {"decimal(20,2)", "12345678901234567.89", "", "12345678901234568"},
    {"numeric", "0.1234567890123456789", "", "0.12345678901234568"},
    {"integer", "18446744073709551615", "", "1.8446744073709552e+19"},
    {"real", "1e309", "", "Inf"},
    {"real", "-1e309", "", "-Inf"},
    {"real", "1e-400", "", "0"},
    {"real", "1e308", "real", "1.0e+308"},
    {"integer", "1e308", "real", "1.0e+308"},
    // 15, 16 and 17 significant digits: kept where the float shows the number written again at as many digits.
    {"real", "0.123456789012345", "real", "0.123456789012345"},
    {"numeric", "0.1234567890123456", "real", "1.23456789012345594103e-01"},
    {"real", "0.30000000000000004", "real", "3.00000000000000044408e-01"},
    // Fewer digits than the shortest text that reads back, as an export of 15 digits writes them.
    {"real", "4.94065645841247e-324", "real", "4.94065645841247e-324"},
    {"real", "0.12345678901234567", "", "0.12345678901234566"},
    // 15 digits come back from a normal float, not from one below the smallest normal, which holds fewer; 17 digits
    // come back where they are the float's shortest, as an export writes them.
    {"real", "1.23456789012345e-310", "", "1.23456789012346e-310"},
    {"double", "8.98846567431158e307", "real", "8.98846567431158e+307"},
    {"real", "2.2250738585072014e-308", "real", "2.22507385850720138345e-308"},
    {"numeric", "12.571428571428571", "real", "1.25714285714285711748e+01"},
    // 18 digits are beyond what a float shows again, even where it holds the very number written.
    {"numeric", "1234567890123456.75", "", "1.2345678901234568e+15"},
    {"numeric", "0.123456789012345678", "", "0.12345678901234568"},
    {"numeric(30,1)", "1234567890123456.7", "", "1.2345678901234568e+15"},
    {"real", "9007199254740993", "", "9.007199254740992e+15"},
    // The ends of 64 bits.
    {"integer", "9223372036854775807", "integer", "9223372036854775807"},
    {"bigint", "9223372036854775808", "", "9.223372036854776e+18"},
    {"integer", "-9223372036854775808", "integer", "-9223372036854775808"},
    {"int8", "-9223372036854775809", "", "-9.223372036854776e+18"},
    {"numeric", "12345678901234567e2", "integer", "1234567890123456700"},
    {"numeric", "1.5E3", "integer", "1500"},
    // The column keeps no sign of a zero.
    {"integer", "-0", "integer", "0"},
    {"real", "-0", "real", "0.0"},
    // Affinity by the rules, whatever the type's name: "string" is NUMERIC, "floating point" INTEGER.
    {"string", "12345678901234567890", "", "1.2345678901234567e+19"},
    {"floating point", "1.5", "real", "1.5"},
    {"numeric", "abc", "text", "'abc'"},
    {"numeric", "12 apples", "text", "'12 apples'"},
    {"varchar(30)", "12345678901234567890", "text", "'12345678901234567890'"},
    // A text column keeps a field that looks like a number as written, not in the column's own digits of it.
    {"text", "3.141592653589793", "text", "'3.141592653589793'"},
    {"varchar(40)", "123456789012345.6", "text", "'123456789012345.6'"},
    {"clob", "0.30000000000000004", "text", "'0.30000000000000004'"},
    {"text", "-0", "text", "'-0'"},
    {"varchar(40)", "-0.0", "text", "'-0.0'"},
    {"clob", "Infinity", "text", "'Infinity'"},
    {"text", "1.0", "text", "'1.0'"},
    {"varchar(40)", "2.50", "text", "'2.50'"},
    {"clob", "1E3", "text", "'1E3'"},
    {"text", "42", "text", "'42'"},
    // A column without a type keeps the number a field writes, a real as that real, on both roads.
    {"", "3.141592653589793", "real", "3.14159265358979311599e+00"},
    {"", "0.30000000000000004", "real", "3.00000000000000044408e-01"},
    {"", "42", "integer", "42"},
    {"", "2.5", "real", "2.5"},
    {"", "1.0", "real", "1.0"},
    {"", "-0", "real", "0.0"},
    {"", "Infinity", "real", "Inf"},
    {"", "12 apples", "text", "'12 apples'"},
    // Infinities are the reals they name in every number column.
    {"real", "Infinity", "real", "Inf"},
    {"double", "-Infinity", "real", "-Inf"},
    {"numeric", "Infinity", "real", "Inf"},
    {"integer", "-Infinity", "real", "-Inf"},
    {"blob", "0x4142", "blob", "X'4142'"},
};

TEST(SQLiteAffinity, AFieldIsStoredAsWrittenOrRefusedNamingWhatTheColumnWouldKeep)
{
    TempDir dir;
    Target db;
    ASSERT_TRUE(db.Open("SQLite", dir));
    int n = 0;
    for (const auto& [road, connect] : db.Roads()) {
        for (const AffinityCase& c : kAffinityCases) {
            SCOPED_TRACE(fmt::format("{}: {} into {}", road, c.field, c.type));
            const std::string table = fmt::format("a{}", ++n), file = dir.file(table + ".csv");
            db.Db().ExecDirect(fmt::format("create table {} (id int not null primary key, c {})", table, c.type));
            WriteBytes(file, fmt::format("1,{}\r\n", c.field));
            const ProgramResult r = RunProgram({"/IMPORT", connect, "/TableName=" + table, "/InFileName=" + file});
            if (*c.storedAs) {
                EXPECT_EQ(r.exitCode, 0) << r.out;
                const std::string stored = db.Query("select typeof(c) || ' ' || quote(c) from " + table);
                EXPECT_EQ(stored, std::string(c.storedAs) + " " + c.quoted);
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.out;
            for (const std::string& part :
                 {table + ".csv:1)", std::string("column 'c'"), fmt::format("kept as {},", c.quoted)})
                EXPECT_NE(r.out.find(part), std::string::npos) << part << " not in " << r.out;
            // The declared type as SQLite gives it back ("integer" as INTEGER).
            EXPECT_NE(LowerCase(r.out).find(fmt::format("({})", c.type)), std::string::npos) << r.out;
            EXPECT_EQ(db.Query("select count(*) from " + table), "0");
        }
    }
}

// Every field of the affinity table above and of the list below (one list of both) into a column of every declared
// type the program reads by a table of names, and of the other names of both, in one wide file: through sqliteodbc
// in batches every row is tried, and one row per statement every row the internal road stores; each cell is stored
// as the internal road stores it, judged by SQLite's typeof(), quote() and hex() of its bytes, and a row the
// internal road refuses is refused on the driver too, naming the same row, column and reason. The rows mix numbers,
// texts, dates, truth values and hex, so a batch's column holds values of every kind, texts before numbers. A binary
// column takes only the hex fields (any other field it refuses on both roads, which would end the run at the first
// row).
const char* const kWideTypes[] = {"",         "integer",  "real",      "numeric",      "varchar(40)", "date",
                                  "datetime", "boolean",  "timestamp", "money",        "stringint",   "binary(4)",
                                  "binary",   "image",    "longblob",  "tinyblob",     "char(1)",     "decimal(4,2)",
                                  "bit(3)",   "float(4)", "time(0)",   "varbinary(3)", "tinyint(1)"};

const char* const kWideFields[] = {
    // Texts first: a batch's column then holds a text before every number.
    "abc", "12 apples", "\"hello world\"", "\"\"", "NaN", "inf", "-inf", "INF", "true", "False", "t", "yes", "off", "2",
    "\"1,000\"", "$5", "5%", "\" 42\"", "\"42 \"", "007", "+5", "0x", "X'41'", "NULL", "\xE6\x97\xA5\xE6\x9C\xAC",
    // Blanks and quotes around and inside, an empty field (NULL) and another NULL marker.
    "\" 1.5 \"", "\"\t5\"", "\"5\t\"", "\" \"", "", "\\N", "null", "\"it's\"", "\"say \"\"hi\"\"\"", "\"a\r\nb\"",
    "\"1,5\"",
    // Digits other than ASCII ones, and letters written two ways.
    "１２３", "٣", "Ⅻ", "−5", "\u00A05", "5\u00A0", "é", "e\u0301",
    // Truth values in the other words a Boolean column reads.
    "True", "FALSE", "f", "no", "on", "n", "y",
    // Dates and times as the export writes them and in forms of their own.
    "2024/02/29", "2024-02-29", "2024/02/29 12:00:00", "2024/02/29 12:00:00.123", "2024-02-29T12:00:00Z",
    "2024-02-29 12:00:00+05:00", "2024/02/30", "12:30:00", "24:00:00", "25:00:00", "0010-06-01 BC", "2460000.5",
    "20200101", "2024/02/29 12:00:00.123456", "2024-02-29 12:00:00.5", "0001/01/01", "9999/12/31 23:59:59.999",
    "12:30:00.5", "2024/10/27 02:30:00+02:00", "2024-02-29T12:00:00.000Z", "2024-02-29 00:00:00", "-2024-01-01",
    "2024/2/9",
    // Numbers of every spelling, infinities among them.
    "0", "1", "-1", "42", "1.0", "2.5", "2.50", "-0", "-0.0", "0.0", "1E3", "1e-3", "1.5E3", "0.1",
    "0.30000000000000004", "3.141592653589793", "123456789012345.6", "12.571428571428571", "4.94065645841247e-324",
    "1e308", "1234567890123456e2", "Infinity", "-Infinity", "0.123456789012345", "2.2250738585072014e-308", "1E+3",
    "1e0", "-1.5e-3", "1.0e2", "0.5e1", "1e19", "-1e19", "12e-3", ".5", "5.", "+0", "-0.0e0", "-007", "00.5",
    "0001.5000", "+.5e-0", "nan", "-NaN", "+Infinity", "+inf", "1e", "e5", "--5", "1_000", "4.9e-324", "5e-324",
    "1.7976931348623157e308", "2.2250738585072011e-308", "0.000000000000000000000000000001",
    // The ends of 64 bits in other spellings, and digits beyond them.
    "9223372036854775807.0", "-9223372036854775808.0", "9.223372036854775807e18", "9223372036854775807e0",
    "0x7FFFFFFFFFFFFFFF", "123456789012345678901234567890",
    // Hex, which binary columns take as bytes, and texts that only look so.
    "00000000", "414243", "0x4142", "DEADBEEF", "ff", "0xFF00FF00", "0X4142", "\\x4142", "HEX:4142", "BASE64:QUJD",
    "x'4142'", "0x1A", "-0x10", "0b101", "DEADBEE"};

bool IsHexField(std::string_view field)
{
    const std::string_view digits = field.starts_with("0x") ? field.substr(2) : field;
    return !digits.empty() && digits.size() % 2 == 0 &&
           digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool IsBinaryName(std::string_view type)
{
    const std::string upper = UpperCase(type);
    return upper.find("BLOB") != std::string::npos || upper.find("BINARY") != std::string::npos || upper == "IMAGE";
}

// The fields of both tables, each once: those above in their order, then the affinity table's.
std::vector<std::string> EveryField()
{
    std::vector<std::string> fields(std::begin(kWideFields), std::end(kWideFields));
    // Digits far beyond any number a column keeps.
    fields.push_back("1" + std::string(400, '0'));
    fields.push_back("-" + std::string(40, '9') + ".5");
    for (const AffinityCase& c : kAffinityCases)
        if (std::find(fields.begin(), fields.end(), c.field) == fields.end()) fields.emplace_back(c.field);
    return fields;
}

// The names the program reads by its own table, then the others of both tables here, each once.
std::vector<std::string> EveryType()
{
    std::vector<std::string> types = SQLiteDeclaredTypeNames();
    const auto add = [&types](const std::string& type) {
        if (std::none_of(types.begin(), types.end(), [&type](const std::string& t) { return SameText(t, type); }))
            types.push_back(type);
    };
    for (const char* type : kWideTypes) add(type);
    for (const AffinityCase& c : kAffinityCases) add(c.type);
    return types;
}

TEST(SQLiteAffinity, EveryFieldIntoEveryDeclaredTypeIsStoredOrRefusedAlikeThroughTheDriverOneByOneAndBatched)
{
    TempDir dir;
    Target db;
    ASSERT_TRUE(db.Open("SQLite", dir));
    const std::vector<std::string> fields = EveryField(), types = EveryType();
    std::string columns = "id int not null primary key";
    for (size_t j = 0; j < types.size(); ++j) columns += fmt::format(", c{} {}", j, types[j]);
    std::vector<std::string> rows;
    for (size_t i = 0; i < fields.size(); ++i) {
        rows.push_back(std::to_string(i + 1));
        for (const std::string& type : types)
            rows.back() += "," + (!IsBinaryName(type) || IsHexField(fields[i]) ? fields[i] : std::string());
        rows.back() += "\r\n";
    }
    const std::string internal = db.Roads()[0].second, driver = db.Roads()[1].second, file = dir.file("wide.csv");
    struct Run {
        const char* table;
        std::string connect;
        const char* batch;
        // True: every row, a refusal ending a run and the next going on with the rows after it, so that every row
        // is tried once; false: the rows the internal road stored, in one run.
        bool everyRow;
        // Each refusal: the field, its row and what the message says from the column on.
        std::string refused;
    } runs[] = {{"wi", internal, "/MultiRowInsert=100", true, ""},
                {"wb", driver, "/MultiRowInsert=100", true, ""},
                {"w1", driver, "/MultiRowInsert=1", false, ""}};
    std::vector<bool> refusedInternally(rows.size());
    for (Run& run : runs) {
        db.Db().ExecDirect(fmt::format("create table {} ({})", run.table, columns));
        std::vector<size_t> tried;
        for (size_t i = 0; i < rows.size(); ++i)
            if (run.everyRow || !refusedInternally[i]) tried.push_back(i);
        for (size_t from = 0; from < tried.size();) {
            std::string text;
            for (size_t k = from; k < tried.size(); ++k) text += rows[tried[k]];
            WriteBytes(file, text);
            const ProgramResult r = RunInProcess(
                {"/IMPORT", run.connect, "/TableName=" + std::string(run.table), "/InFileName=" + file, run.batch});
            if (r.exitCode == 0) break;
            const size_t at = r.out.find("wide.csv:"), column = r.out.find("column '");
            const size_t line = at == std::string::npos ? 0 : std::strtoul(r.out.c_str() + at + 9, nullptr, 10);
            if (line == 0 || from + line > tried.size() || column == std::string::npos) {
                ADD_FAILURE() << run.table << ": " << r.out;
                break;
            }
            from += line;
            const size_t row = tried[from - 1];
            if (run.table == runs[0].table) refusedInternally[row] = true;
            run.refused += fmt::format("{} (row {}): {}\n", fields[row], row + 1,
                                       r.out.substr(column, r.out.find('\n', column) - column));
        }
    }
    // Each field the table above finds refused in its column is refused in some column here.
    for (const AffinityCase& c : kAffinityCases)
        if (!*c.storedAs)
            EXPECT_NE(("\n" + runs[0].refused).find(fmt::format("\n{} (row ", c.field)), std::string::npos) << c.field;
    for (const Run& other : {runs[1], runs[2]}) {
        SCOPED_TRACE(other.table);
        EXPECT_EQ(other.refused, other.everyRow ? runs[0].refused : "")
            << "refusals of the driver (left) and of the internal road";
        for (const auto& [a, b] : {std::pair{"wi", other.table}, std::pair{other.table, "wi"}})
            EXPECT_EQ(db.Query(fmt::format("select count(*) from (select id from {} except select id from {})", a, b)),
                      "0")
                << "rows " << a << " stored and " << b << " did not";
        std::string differ;
        for (size_t j = 0; j < types.size(); ++j) {
            const auto cell = [j](const char* t) {
                return fmt::format("typeof({0}.c{1}) || ' ' || quote({0}.c{1}) || ' ' || hex(cast({0}.c{1} as blob))",
                                   t, j);
            };
            differ += fmt::format("{}select i.id as id, {} as j, {} as a, {} as b from wi i join {} o on o.id = i.id "
                                  "where a is not b",
                                  j ? " union all " : "", j, cell("i"), cell("o"), other.table);
        }
        const std::string seen =
            db.Query("select coalesce(group_concat(id || ' ' || j || ' ' || a || ' / ' || b, char(10)), '') from (" +
                     differ + ")");
        std::string named;
        std::istringstream lines(seen);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream parts(line);
            size_t id = 0, j = 0;
            parts >> id >> j;
            named += fmt::format("{} (row {}) into '{}': {}\n", fields.at(id - 1), id, types.at(j),
                                 line.substr(line.find(' ', line.find(' ') + 1) + 1));
        }
        EXPECT_EQ(seen, "") << "internal / driver:\n" << named;
    }
}

// PostgreSQL dates before year 1, as the program exports them, go into SQLite DATE and DATETIME columns on either road
// as the same text, which SQLite's export writes again and PostgreSQL reads back as the same dates.
TEST(SQLiteDatesBeforeYearOne, AreStoredAlikeOnBothRoadsAndGoBackEqual)
{
    TempDir dir;
    Target sqlite, pg;
    ASSERT_TRUE(sqlite.Open("SQLite", dir));
    if (!pg.Open("PostgreSQL", dir)) KDN2_SKIP_WITHOUT_SERVER("PostgreSQL");
    const std::string columns = "(id int primary key, d date, t timestamp)";
    pg.Db().ExecDirect("create table " + pg.Table("bc") + " " + columns);
    pg.Db().ExecDirect("insert into " + pg.Table("bc") +
                       " values (1, '0010-06-01 BC', '0010-06-01 12:30:00 BC'), (2, '0001-01-01 BC', "
                       "'0001-01-01 00:00:00 BC'), (3, '4713-11-24 BC', '0999-02-28 23:59:59.5 BC')");
    const std::string pgConnect = pg.Roads().front().second, source = dir.file("bc.csv");
    ProgramResult r = RunProgram({"/EXPORT", pgConnect, "/TableName=" + pg.Table("bc"), "/OutFileName=" + source});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string stored = "select group_concat(typeof(d) || ' ' || quote(d) || ' ' || typeof(t) || ' ' || "
                               "quote(t), '; ') from (select d, t from {} order by id)";
    std::vector<std::string> seen;
    int n = 0;
    for (const auto& [road, connect] : sqlite.Roads()) {
        SCOPED_TRACE(road);
        const std::string table = fmt::format("bc{}", ++n), copy = dir.file(table + ".csv"), back = pg.Table(table);
        sqlite.Db().ExecDirect("create table " + table + " (id integer primary key, d date, t datetime)");
        r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + source});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        seen.push_back(sqlite.Query(fmt::format(fmt::runtime(stored), table)));
        EXPECT_EQ(seen.back().find("'-"), std::string::npos) << seen.back();
        r = RunProgram({"/EXPORT", connect, "/TableName=" + table, "/OutFileName=" + copy});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        pg.Db().ExecDirect("create table " + back + " " + columns);
        r = RunProgram({"/IMPORT", pgConnect, "/SkipFirstRow", "/TableName=" + back, "/InFileName=" + copy});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(pg.Query(fmt::format("select count(*) from (select * from {0} except select * from {1}) a",
                                       pg.Table("bc"), back)) +
                      "/" +
                      pg.Query(fmt::format("select count(*) from (select * from {1} except select * from {0}) a",
                                           pg.Table("bc"), back)),
                  "0/0");
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]) << "the internal road and sqliteodbc store otherwise";
    EXPECT_NE(seen[0].find("text '0010-06-01 BC'"), std::string::npos) << seen[0];
}

// Time stamps with a zone and times past the end of a day (PostgreSQL's 24:00:00, MariaDB's 25:00:00), as the
// program exports them, go into SQLite columns declared as those databases declare them, on either road: a time stamp
// as the text SQLite's date functions read, a time as the text it is, both stored alike on both roads; SQLite's export
// writes them again and the source database reads them back as the same values (EXCEPT both ways).
TEST(SQLiteZonedAndLongTimes, AreStoredAlikeOnBothRoadsAndGoBackEqual)
{
    TempDir dir;
    Target sqlite;
    ASSERT_TRUE(sqlite.Open("SQLite", dir));
    const struct Source {
        const char* backend;
        const char* columns;
        const char* rows;
        const char* sqliteColumns;
    } sources[] = {
        {"PostgreSQL", "(id int primary key, tz timestamptz, tm time)",
         "(1, '2024-01-01 10:00:00+05:30', '24:00:00'), (2, '1999-12-31 23:59:59.5+00', '12:30:00')",
         "(id integer primary key, tz timestamptz, tm time)"},
        {"PostgreSQL", "(id int primary key, tz timestamp(3) with time zone, tm time)",
         "(1, '2024-06-30 23:00:00-09:30', '24:00:00')",
         "(id integer primary key, tz timestamp with time zone, tm time)"},
        {"MySQL", "(id int primary key, tm time)", "(1, '25:00:00'), (2, '838:59:59'), (3, '-01:30:00')",
         "(id integer primary key, tm time)"},
    };
    int n = 0;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.columns);
        Target other;
        if (!other.Open(source.backend, dir)) KDN2_SKIP_WITHOUT_SERVER(source.backend);
        const std::string origin = other.Table(fmt::format("zt{}", ++n));
        other.Db().ExecDirect(fmt::format("create table {} {}", origin, source.columns));
        other.Db().ExecDirect(fmt::format("insert into {} values {}", origin, source.rows));
        const std::string connect = other.Roads().front().second, file = dir.file(fmt::format("zt{}.csv", n));
        ProgramResult r = RunProgram({"/EXPORT", connect, "/TableName=" + origin, "/OutFileName=" + file});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const bool zoned = std::string_view(source.columns).find(" tz ") != std::string_view::npos;
        std::vector<std::string> seen;
        for (const auto& [road, sqliteConnect] : sqlite.Roads()) {
            SCOPED_TRACE(road);
            const std::string table = fmt::format("zt{}{}", n, road == "internal" ? "i" : "o");
            const std::string copy = dir.file(table + ".csv"), back = other.Table(table);
            sqlite.Db().ExecDirect(fmt::format("create table {} {}", table, source.sqliteColumns));
            r = RunProgram({"/IMPORT", sqliteConnect, "/SkipFirstRow", "/TableName=" + table, "/InFileName=" + file});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            seen.push_back(sqlite.Query(fmt::format(
                "select group_concat(quote({}) || ' ' || quote(tm), '; ') from (select * from {} order by id)",
                zoned ? "tz" : "null", table)));
            if (zoned)
                EXPECT_EQ(sqlite.Query(fmt::format("select count(*) from {} where datetime(tz) is null", table)), "0")
                    << seen.back();
            r = RunProgram({"/EXPORT", sqliteConnect, "/TableName=" + table, "/OutFileName=" + copy});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            other.Db().ExecDirect(fmt::format("create table {} {}", back, source.columns));
            r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/TableName=" + back, "/InFileName=" + copy});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(other.Query(fmt::format("select count(*) from (select * from {0} except select * from {1}) a",
                                              origin, back)) +
                          "/" +
                          other.Query(fmt::format("select count(*) from (select * from {1} except select * from {0}) a",
                                                  origin, back)),
                      "0/0");
        }
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], seen[1]) << "the internal road and sqliteodbc store otherwise";
    }
}

// A real copy between databases: a PostgreSQL table of text, fractional time stamps and scaled decimals goes to
// MariaDB or SQLite and back (each way by /EXPORT and /IMPORT), into the column types a schema there would use. It
// either arrives equal (EXCEPT both ways) or fails, naming the row; a middle whose columns hold every value must
// arrive equal, one whose columns cannot must fail at the row named.
struct Middle {
    const char* backend;
    const char* columns;
    int failingRow; // 0: arrives equal
};

class CopyThroughAnotherDatabase : public ::testing::TestWithParam<Middle> {};

TEST_P(CopyThroughAnotherDatabase, ArrivesEqualOrFailsNamingTheRow)
{
    const Middle middle = GetParam();
    TempDir dir;
    ScratchDb pg, my;
    if (!pg.Open("PostgreSQL") || (std::string(middle.backend) == "MySQL" && !my.Open("MySQL"))) {
        if (UnderCi()) FAIL() << "test server was not started";
        GTEST_SKIP() << "test server not started";
    }
    const TDbConnectParams& p = pg.Params();
    const std::string pgConnect =
        fmt::format("/Connect=pg:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port);
    std::string middleConnect;
    std::unique_ptr<TDbConnection> sqlite;
    TDbConnection* mid = nullptr;
    if (std::string(middle.backend) == "MySQL") {
        const TDbConnectParams& m = my.Params();
        middleConnect =
            fmt::format("/Connect=mysql:{}/{}@{}:{}/{}", m.Username, m.Password, m.Server, m.Port, my.Name());
        mid = &my.Conn();
    } else {
        TDbConnectParams s;
        s.ProviderName = "SQLite";
        s.Database = dir.file("middle.db");
        s.SpecificOptions.Set("ForceCreateDatabase", "True");
        sqlite = CreateDbConnection("SQLite");
        sqlite->Open(s);
        mid = sqlite.get();
        middleConnect = "/Connect=SQLITE:@/" + s.Database;
    }
    const std::string pgColumns = "(id int primary key, title text, ts timestamp(6), amount numeric(12,4))";
    const std::string o = pg.Name() + ".o", back = pg.Name() + ".back";
    pg.Conn().ExecDirect("create table " + o + " " + pgColumns);
    pg.Conn().ExecDirect("create table " + back + " " + pgColumns);
    pg.Conn().ExecDirect("insert into " + o +
                         " values (1, 'Main_Page', '2024-01-15 12:34:56', 1.5), (2, 'hello world', "
                         "'9999-12-31 23:59:59.999999', 1.2345), (3, 'it''s', '2024-02-29 00:00:00.5', -0.0001)");
    mid->ExecDirect(std::string("create table m ") + middle.columns);

    const std::string first = dir.file("o.csv"), second = dir.file("m.csv");
    ProgramResult r = RunProgram({"/EXPORT", pgConnect, "/TableName=" + o, "/OutFileName=" + first});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/IMPORT", middleConnect, "/SkipFirstRow", "/TableName=m", "/InFileName=" + first});
    if (middle.failingRow > 0) {
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(fmt::format("o.csv:{})", middle.failingRow)), std::string::npos) << r.out;
        return;
    }
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/EXPORT", middleConnect, "/TableName=m", "/OutFileName=" + second});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/IMPORT", pgConnect, "/SkipFirstRow", "/TableName=" + back, "/InFileName=" + second});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const auto& [a, b] : {std::pair{o, back}, std::pair{back, o}})
        EXPECT_EQ(Scalar(pg.Conn(),
                         fmt::format("select count(*) from (select * from {} except select * from {}) d", a, b)),
                  "0")
            << "rows of " << a << " that " << b << " lacks";
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, CopyThroughAnotherDatabase,
    ::testing::Values(
        Middle{"MySQL", "(id int primary key, title varchar(255), ts datetime(6), amount decimal(12,4))", 0},
        // MediaWiki's text columns are VARBINARY: a text that is no hex fails its row, not stored as other bytes.
        Middle{"MySQL", "(id int primary key, title varbinary(255), ts datetime(6), amount decimal(12,4))", 1},
        // The usual DATETIME keeps no fraction of a second.
        Middle{"MySQL", "(id int primary key, title varchar(255), ts datetime, amount decimal(12,4))", 2},
        Middle{"MySQL", "(id int primary key, title varchar(255), ts datetime(6), amount decimal(12,2))", 2},
        Middle{"SQLite", "(id integer primary key, title text, ts timestamp, amount numeric(12,2))", 0},
        Middle{"SQLite", "(id integer primary key, title blob, ts timestamp, amount numeric(12,4))", 1}),
    [](const ::testing::TestParamInfo<Middle>& info) { return fmt::format("{}{}", info.param.backend, info.index); });

} // namespace
} // namespace kdn2::test
