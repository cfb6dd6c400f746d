// The CSV import and export modes: round trips of hard values on SQLite in three encodings, the empty-field and
// NULL rules, the row that fails, transactions, switch errors, and the statements sent to emptying and identity
// insert (scripted databases).
#include <gtest/gtest.h>
#include <sstream>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/uKdN2cmd.h"
#include "base/uConvert.h"
#include "connection/uInternalDBConnect.h"
#include "batch/uKdExBatchChoice.h"
#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExBatchExecute_UniDAC.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"
#include "support/SanitizerReports.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {
namespace {

class CsvModesSQLite : public ::testing::Test {
protected:
    CsvModesSQLite()
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                                  dir.file("test.db"));
        conn->Connect();
        conn->SetVendorOp(&dialect);
        db = conn.get();
        cmd.SetConnection(std::move(conn));
    }

    void Run(TStringList args) { cmd.DoCommand(args); }
    void Exec(const std::string& sql) { db->ExecuteSQL(sql); }
    std::string Scalar(const std::string& sql) { return db->Query1(sql); }
    // Every row of the table as quote()d values joined by ",", in rowid order.
    TStringList Rows(const std::string& table, const std::string& columns)
    {
        TStringList rows;
        std::string expr;
        for (const std::string& c : DelimitedTextToList(columns, ','))
            expr += (expr.empty() ? "" : "||','||") + std::string("quote(") + c + ")";
        auto ds = db->CreateResultSet("select " + expr + " from " + table + " order by rowid");
        for (; !ds->Eof(); ds->Next()) rows.push_back(ds->Fields(0).AsString());
        return rows;
    }

    TempDir dir;
    TDBVendorOp dialect;
    TDBVendorOp_SQLite sqliteDialect;
    TKdN2cmd cmd;
    TKdExConnection* db = nullptr;
};

const char* kHardTable =
    "(id integer primary key, s text, v varchar(50), z varchar(10), j text, dec numeric(20,4), d datetime, dt date,"
    " f double, i bigint, bo boolean)";
const char* kBinaryTable = "(id integer, b blob, t text)";

TEST_F(CsvModesSQLite, ExportThenImportReproducesHardValuesInEveryEncoding)
{
    Exec(std::string("create table A") + kHardTable);
    Exec("insert into A values (1, null, '', '007', '日本語のテキスト', 12345678.1234, '2024-01-31 10:20:30.123', "
         "'2024-02-29', 0.1, 9223372036854775807, 1)");
    Exec("insert into A values (2, 'a \"quoted\", comma', 'line1' || char(13,10) || 'line2' || char(10) || 'x', '0',"
         " '髙橋①～ｶﾅ', -0.5, '1999-12-31 23:59:59.999', null, 1e-300, -1, 0)");
    Exec("insert into A values (3, '''single''', ' lead and trail ', null, '', null, null, '0001-01-01', "
         "-123.456, 0, null)");
    Exec(std::string("create table B") + kBinaryTable);
    Exec("insert into B values (1, x'00FF100D0A2C22', 'x'), (2, null, ''), (3, x'41', null)");

    for (const char* encoding : {"UTF-8", "Shift_JIS", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        const std::string a = dir.file(std::string("a-") + encoding + ".csv");
        const std::string b = dir.file(std::string("b-") + encoding + ".csv");
        Run({"/EXPORT", std::string("/Encoding=") + encoding, "/TableName=A", "/OutFileName=" + a, "/TableName=B",
             "/OutFileName=" + b});
        Exec("drop table if exists A2");
        Exec("drop table if exists B2");
        Exec(std::string("create table A2") + kHardTable);
        Exec(std::string("create table B2") + kBinaryTable);
        // The array inserter takes both tables, B with its binary column.
        Run({"/IMPORT", std::string("/Encoding=") + encoding, "/SkipFirstRow", "/TableName=A2", "/InFileName=" + a,
             "/TableName=B2", "/InFileName=" + b});
        const std::string all = "id,s,v,z,j,dec,d,dt,f,i,bo";
        const std::string types = "typeof(s),typeof(v),typeof(z),typeof(j),typeof(dec),typeof(d),typeof(f),typeof(i)";
        ASSERT_EQ(Rows("A2", all).size(), 3u);
        EXPECT_EQ(Rows("A2", all), Rows("A", all));
        EXPECT_EQ(Rows("A2", types), Rows("A", types));
        EXPECT_EQ(Rows("B2", "id,b,t"), Rows("B", "id,b,t"));
    }
}

// A value longer than the reader holds undecoded at once, of letters alone: what the export writes, the import of
// the same file reads back.
TEST_F(CsvModesSQLite, AnEightyMegabyteValueComesBack)
{
    // The value is the case, not the time: on two busy cores the sanitized build takes longer than a statement's
    // default limit to make, move and compare 80 MB, so the session and the runs go without a limit.
    db->ConnectionProvider()->SetLockWait(0);
    Exec("create table H (id integer, t text)");
    Exec("insert into H values (1, 'a'), (2, replace(hex(zeroblob(40000000)), '0', 'x')), (3, 'z')");
    Exec("create table H2 (id integer, t text)");
    const std::string file = dir.file("h.csv");
    Run({"/EXPORT", "/Timeout=0", "/TableName=H", "/OutFileName=" + file});
    Run({"/IMPORT", "/Timeout=0", "/SkipFirstRow", "/TableName=H2", "/InFileName=" + file});
    EXPECT_EQ(Scalar("select group_concat(id || ':' || length(t)) from (select * from H2 order by id)"),
              "1:1,2:80000000,3:1");
    EXPECT_EQ(Scalar("select count(*) from (select * from H except select * from H2)"), "0");
}

TEST_F(CsvModesSQLite, EmptyFieldsAndTheNullText)
{
    struct Case {
        const char* name;
        TStringList switches;
        const char* file;
        TStringList rows;
    } cases[] = {
        {"defaults",
         {},
         "\"\",,x\r\nonly\r\n1,2,3,4\r\n\r\nlast,\"\"\r\n",
         {"'',NULL,'x'", "'only',NULL,NULL", "'1','2','3'", "NULL,NULL,NULL", "'last','',NULL"}},
        {"swapped", {"/QuotedEmptyIsNull=True", "/UnquotedEmptyIsNull=False"}, "\"\",,x\r\n", {"NULL,'','x'"}},
        // A quoted field is text, never the NULL text.
        {"null_text", {"/NullString=NULL"}, "NULL,null,\"NULL\"\r\n", {"NULL,'null','NULL'"}},
        {"quoted_line_breaks", {}, "\"a\r\nb\",\"c,\"\"d\"\"\",\r\n", {"'a\r\nb','c,\"d\"',NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("drop table if exists N");
        Exec("create table N(a text, b text, c text)");
        WriteBytes(dir.file("n.csv"), c.file);
        TStringList args = {"/IMPORT", "/TableName=N", "/InFileName=" + dir.file("n.csv")};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Run(args);
        EXPECT_EQ(Rows("N", "a,b,c"), c.rows);
    }
}

// A value the file cannot carry fails the export, naming its row and column, and leaves no file: a separator, a
// double quote or a line break without quote marks, bytes that are no UTF-8 text (named by their value, never
// printed), and without quote marks a value written as the NULL text. Beside them the NULL text and the text NULL
// stay apart.
TEST_F(CsvModesSQLite, WhatAFileCannotCarryFailsNamingRowAndColumn)
{
    struct Case {
        const char* name;
        const char* value; // row 2's s, an SQL expression
        TStringList switches;
        const char* message; // "" when the export succeeds and reads back
    } cases[] = {
        {"a separator without quote marks", "'a,b'", {"/QuoteMark=None"}, "column 's' holds a separator"},
        {"a double quote without quote marks", "'a\"b'", {"/QuoteMark=None"}, "column 's' holds a separator"},
        {"a line break without quote marks", "'a' || char(10) || 'b'", {"/QuoteMark=None"}, "column 's' holds"},
        {"plain text without quote marks", "'a b''c'", {"/QuoteMark=None"}, ""},
        // Unquoted, the NULL text is NULL: a value written as it would come back NULL.
        {"the empty text without quote marks", "''", {"/QuoteMark=None"}, "column 's' is written as the NULL text ''"},
        {"the text NULL without quote marks",
         "'NULL'",
         {"/QuoteMark=None", "/NullString=NULL"},
         "column 's' is written as the NULL text 'NULL'"},
        {"an integer written as the NULL text",
         "'b'",
         {"/QuoteMark=None", "/NullString=2"},
         "column 'id' is written as"},
        {"the NULL text inside a value without quote marks", "'NULLx'", {"/QuoteMark=None", "/NullString=NULL"}, ""},
        {"no UTF-8",
         "cast(x'61ff62' as text)",
         {"/Encoding=UTF-8"},
         "Cannot write the byte 0xFF (not valid UTF-8) of row 2, column 's' to '"},
        {"no UTF-8 into UTF-16",
         "cast(x'61ff62' as text)",
         {"/Encoding=UTF-16LE"},
         "Cannot write the byte 0xFF (not valid UTF-8) of row 2, column 's' to '"},
        {"the text NULL beside NULL", "'NULL'", {"/NullString=NULL"}, ""},
        // Characters of Unicode's private planes are the text's own, never codes kept for a file of the set: the
        // file's encoding has none of them.
        {"a private-plane character into Shift_JIS",
         "char(0xF815F)",
         {"/Encoding=Shift_JIS"},
         "Cannot write the character '\xF3\xB8\x85\x9F' (U+F815F) of row 2, column 's' to '"},
        {"a private-plane character into EUC-JP",
         "char(0x10A1C0)",
         {"/Encoding=EUC-JP"},
         "Cannot write the character '\xF4\x8A\x87\x80' (U+10A1C0) of row 2, column 's' to '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("drop table if exists Q");
        Exec("drop table if exists Q2");
        Exec("create table Q(id integer primary key, s text, n integer)");
        Exec("create table Q2(id integer primary key, s text, n integer)");
        Exec(std::string("insert into Q values (1, 'x', null), (2, ") + c.value + ", 2), (3, null, 3)");
        const std::string file = dir.file("q.csv");
        std::filesystem::remove(file);
        TStringList args = {"/EXPORT", "/TableName=Q", "/OutFileName=" + file};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const std::string message = ErrorOf([&] { Run(args); });
        if (*c.message) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find("row 2"), std::string::npos) << message;
            EXPECT_TRUE(IsValidUtf8(message)) << message;
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(message, "<no error>");
        TStringList import = {"/IMPORT", "/SkipFirstRow", "/TableName=Q2", "/InFileName=" + file};
        for (const std::string& sw : c.switches)
            if (sw.starts_with("/NullString")) import.push_back(sw);
        Run(import);
        const std::string typed = "select *, typeof(s), typeof(n) from ";
        EXPECT_EQ(Scalar("select count(*) from (" + typed + "Q except " + typed + "Q2)"), "0");
        EXPECT_EQ(Scalar("select count(*) from Q2"), "3");
    }
}

// SQLite stores any value in any column: what the column's type does not describe is exported as stored, an empty
// text stays apart from NULL, and the file imports back to the same values.
TEST_F(CsvModesSQLite, ValuesTheColumnTypeDoesNotDescribeGoOutAndComeBackAsStored)
{
    db->SetVendorOp(&sqliteDialect);
    const char* table = "(id integer primary key, r real, n numeric(10,2), bo boolean, d date, c integer_or_text)";
    Exec(std::string("create table F") + table);
    Exec("insert into F values (1, 'n/a', 'unknown', 'maybe', 'someday', 'DM')");
    Exec("insert into F values (2, '', '', '', '', '')");
    Exec("insert into F values (3, 1.5, 2.25, 1, '2024-02-29', 9302)");
    Exec("insert into F values (4, null, null, null, null, null)");
    // A Unix time in a date column and numbers other than 0 and 1 in a Boolean one.
    Exec("insert into F values (5, null, null, 2, 1700000000, null)");
    Exec("insert into F values (6, null, null, -1, 7, null)");
    Exec("insert into F values (7, null, null, 0.5, 1234567, null)");
    const std::string file = dir.file("f.csv");
    Run({"/EXPORT", "/TableName=F", "/OutFileName=" + file});
    EXPECT_EQ(ReadBytes(file), "\"id\",\"r\",\"n\",\"bo\",\"d\",\"c\"\r\n"
                               "1,n/a,unknown,maybe,someday,DM\r\n"
                               "2,\"\",\"\",\"\",\"\",\"\"\r\n"
                               "3,1.5,2.25,True,2024/02/29,9302\r\n"
                               "4,,,,,\r\n"
                               "5,,,2,1700000000,\r\n"
                               "6,,,-1,7,\r\n"
                               "7,,,0.5,1234567,\r\n");

    Exec(std::string("create table F2") + table);
    Exec("create table S(id integer primary key, r real, n text, bo integer, d text, c integer) strict");
    Run({"/IMPORT", "/SkipFirstRow", "/TableName=F2", "/InFileName=" + file});
    const std::string all = "id,r,n,bo,d,c,typeof(r),typeof(n),typeof(bo),typeof(d),typeof(c)";
    EXPECT_EQ(Rows("F2", all), Rows("F", all));
    // A STRICT table refuses such text itself, naming the row.
    const std::string message = ErrorOf([&] {
        Run({"/IMPORT", "/SkipFirstRow", "/TableName=S", "/InFileName=" + file});
    });
    EXPECT_NE(message.find("cannot store TEXT value in REAL column"), std::string::npos) << message;
    EXPECT_EQ(Scalar("select count(*) from S"), "0");
}

// SQLite's free typing: a value its column's declared type does not describe comes back as stored, storage class
// included (numbers in an untyped column, a Julian day and a compact date in a DATE column, a time stamp with "T"
// and "Z", the text NaN in a NUMERIC column); a blob among texts, which a CSV file cannot tell from a text, fails
// the export naming its row and column.
TEST_F(CsvModesSQLite, FreeTypingComesBackAsStored)
{
    db->SetVendorOp(&sqliteDialect);
    const char* columns = "(id integer primary key, x, n numeric, d date, dt datetime, t time, s text)";
    Exec(std::string("create table FT") + columns);
    Exec(std::string("create table FT2") + columns);
    Exec("insert into FT values (1, 'text', 'NaN', 2460000.5, '2024-02-29T12:00:00Z', '12:34', 'a')");
    Exec("insert into FT values (2, 42, 1.5, 20200101, '2024-02-29 12:00:00', 1200, 42)");
    Exec("insert into FT values (3, 1.5, 'n/a', '2024-01-01', 1700000000.25, '23:59:59.999', 1.5)");
    Exec("insert into FT values (4, '42', null, '2024.01.02', '2024-01-01 10:00', '12:00:00', '007')");
    Exec("insert into FT values (5, -0.0, 7, '', 2460000, 0.5, '1e3')");
    Exec("insert into FT values (6, 9223372036854775807, -1e-300, null, null, null, null)");
    const std::string file = dir.file("ft.csv");
    for (const char* batch : {"/MultiRowInsert=100", "/MultiRowInsert=1"}) {
        SCOPED_TRACE(batch);
        Exec("delete from FT2");
        Run({"/EXPORT", "/TableName=FT", "/OutFileName=" + file});
        Run({"/IMPORT", "/SkipFirstRow", batch, "/TableName=FT2", "/InFileName=" + file});
        const std::string typed = "select *, typeof(x), typeof(n), typeof(d), typeof(dt), typeof(t), typeof(s) from ";
        EXPECT_EQ(Scalar("select group_concat(id) from (" + typed + "FT except " + typed + "FT2)"), "");
        EXPECT_EQ(Scalar("select count(*) from FT2"), "6");
    }
    Exec("insert into FT values (7, x'414243', null, null, null, null, null)");
    std::string message = ErrorOf([&] { Run({"/EXPORT", "/TableName=FT", "/OutFileName=" + file}); });
    EXPECT_NE(message.find("row 7"), std::string::npos) << message;
    EXPECT_NE(message.find("column 'x' is binary in a text column"), std::string::npos) << message;
    // And the other way round: a text or a number after a blob.
    Exec("create table FB(id integer primary key, x, b blob)");
    Exec("insert into FB values (1, 'a', x'01'), (2, 2, 'text'), (3, 'text', x'03')");
    message = ErrorOf([&] { Run({"/EXPORT", "/TableName=FB", "/OutFileName=" + file}); });
    EXPECT_NE(message.find("row 2"), std::string::npos) << message;
    EXPECT_NE(message.find("column 'b' is no binary value"), std::string::npos) << message;
}

// Each storage class in each declared type the export reads comes back with the same class and value, or the export
// fails naming its row and column: texts that other readings took for numbers, infinities, truth values or dates
// ('0x1A', 'INF', 'true', an offset), blobs outside a binary column, reals of integral value in an untyped one. A
// number is never refused outside a binary column, nor a text in a text or untyped one. Through SQLite's ODBC driver
// (which keeps a real in 15 digits, a text up to a NUL byte, a blob in another column as "X'..'") the export writes
// the same file or refuses with the same message, and either road imports it.
TEST_F(CsvModesSQLite, EveryStorageClassInEveryDeclaredTypeComesBackOrIsRefused)
{
    db->SetVendorOp(&sqliteDialect);
    TKdN2cmd odbc;
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetConnectionString("Driver=SQLite3;Database=" + dir.file("test.db"));
        conn->Connect();
        conn->SetVendorOp(&sqliteDialect);
        odbc.SetConnection(std::move(conn));
    }
    const std::string types[] = {"integer", "real", "numeric", "numeric(10,2)", "text",
                                 "",        "blob", "boolean", "date",          "datetime"};
    const std::string values[] = {"null",
                                  "0",
                                  "1",
                                  "-7",
                                  "9223372036854775807",
                                  "0.30000000000000004",
                                  "2.5",
                                  "2.0",
                                  "-0.0",
                                  "1e20",
                                  "5e-324",
                                  "1.2345678901234567e-300",
                                  "-1.7976931348623157e308",
                                  "123456789.01234567",
                                  "9e999",
                                  "-9e999",
                                  "2460000.5",
                                  "'0x1A'",
                                  "'Infinity'",
                                  "'-inf'",
                                  "'INF'",
                                  "'nan'",
                                  "'NaN'",
                                  "'true'",
                                  "'false'",
                                  "'True'",
                                  "'t'",
                                  "''",
                                  "'a,b'",
                                  "'12abc'",
                                  "'007'",
                                  "'2024-02-29 12:00:00+05:00'",
                                  "'2024-02-29 12:00:00.000'",
                                  "'2024-02-29 12:00:00'",
                                  "'2024-02-30'",
                                  "'2024-02-29'",
                                  "'2024/02/29'",
                                  "'a' || char(0) || 'b'",
                                  "char(0)",
                                  "'2024-02-29' || char(0)",
                                  "x''",
                                  "x'00'",
                                  "x'4142'",
                                  "x'31'"};
    const std::string file = dir.file("v.csv");
    for (const std::string& type : types) {
        Exec("drop table if exists V");
        Exec("drop table if exists V2");
        Exec("create table V(id integer primary key, v " + type + ")");
        Exec("create table V2(id integer primary key, v " + type + ")");
        for (const std::string& value : values) {
            SCOPED_TRACE(type + " " + value);
            Exec("delete from V");
            Exec("delete from V2");
            Exec("insert into V values (1, " + value + ")");
            const std::string stored = Scalar("select typeof(v) from V");
            const TStringList exportV = {"/EXPORT", "/TableName=V", "/OutFileName=" + file};
            std::filesystem::remove(file);
            const std::string message = ErrorOf([&] { Run(exportV); });
            const std::string written = std::filesystem::exists(file) ? ReadBytes(file) : "<no file>";
            std::filesystem::remove(file);
            EXPECT_EQ(ErrorOf([&] { odbc.DoCommand(exportV); }), message) << "through the driver";
            EXPECT_EQ(std::filesystem::exists(file) ? ReadBytes(file) : "<no file>", written) << "through the driver";
            if (message != "<no error>") {
                EXPECT_NE(message.find("Cannot write row 1 "), std::string::npos) << message;
                EXPECT_NE(message.find("column 'v'"), std::string::npos) << message;
                const bool number = stored == "integer" || stored == "real";
                EXPECT_FALSE(number && type != "blob") << message;
                EXPECT_FALSE(stored == "text" && (type == "text" || type.empty())) << message;
                continue;
            }
            // The file imported on each road. The driver takes a real as text, which SQLite reads by its own rules:
            // in an untyped column it stays text, an infinity ("inf") stays text anywhere, and a real near the end
            // of the range may be read a digit apart; such a real is imported on the internal road alone.
            const bool realTheDriverChanges =
                Scalar("select typeof(v) = 'real' and (" + std::string(type.empty() ? "1" : "0") +
                       " or abs(v) = 9e999 or abs(v) < 1e-290) from V") == "1";
            for (TKdN2cmd* road : {&cmd, &odbc}) {
                if (road == &odbc && realTheDriverChanges) continue;
                SCOPED_TRACE(road == &cmd ? "imported on the internal road" : "imported through the driver");
                Exec("delete from V2");
                road->DoCommand({"/IMPORT", "/SkipFirstRow", "/TableName=V2", "/InFileName=" + file});
                EXPECT_EQ(Scalar("select count(*) from V2"), "1");
                EXPECT_EQ(Scalar("select typeof(v) from V2"), stored);
                EXPECT_EQ(Scalar("select count(*) from (select v from V except select v from V2)"), "0")
                    << Scalar("select quote(v) from V2");
                // Bytes for bytes, a real to its last digit.
                const std::string exact = "select hex(v) || ':' || printf('%!.17g', v) from ";
                EXPECT_EQ(Scalar(exact + "V2"), Scalar(exact + "V"));
            }
        }
    }
}

// Every stored value beside its neighbours comes back the same, storage class included: numbers in date and
// Boolean columns, NULL beside empty text, quotes and line breaks, the characters Japanese charsets would swap for
// look-alikes, the ends of the integer and float ranges. The database's EXCEPT finds no difference.
TEST_F(CsvModesSQLite, EveryStoredValueComesBackTheSame)
{
    db->SetVendorOp(&sqliteDialect);
    const char* columns = "(id integer primary key, d datetime, dd date, t time, bo boolean, s text, v varchar(5), "
                          "i bigint, f double, n numeric(10,2))";
    Exec(std::string("create table R") + columns);
    Exec(std::string("create table R2") + columns);
    Exec("insert into R values (1, 1700000000, 20240230, 1200, 2, '', '', 9223372036854775807, 1.7976931348623157e308,"
         " 12345678.9)");
    Exec("insert into R values (2, 7, 1234567, 86400, -1, null, null, -9223372036854775808, 5e-324, -0.01)");
    Exec("insert into R values (3, '2024-01-31 10:20:30.123', '2024-02-29', '23:59:59.999', 1, "
         "'\"a\"b' || char(13,10) || 'c', 'x,y', 0, -0.1, 'n/a')");
    Exec("insert into R values (4, 'someday', '', '', 0, '〜−‖¢£¬—', '\"', 1, 1e-300, '')");
    Exec("insert into R values (5, 2.5, null, null, 0.5, ' ', ' ', null, null, null)");
    Exec("insert into R values (6, null, null, null, null, 'NULL', 'a''b', -1, 0, 0)");
    const std::string file = dir.file("r.csv");
    for (const char* batch : {"/MultiRowInsert=100", "/MultiRowInsert=1"}) {
        SCOPED_TRACE(batch);
        Exec("delete from R2");
        Run({"/EXPORT", "/Encoding=UTF-8", "/TableName=R", "/OutFileName=" + file});
        Run({"/IMPORT", "/Encoding=UTF-8", "/SkipFirstRow", batch, "/TableName=R2", "/InFileName=" + file});
        const std::string typed = "select *, typeof(d), typeof(dd), typeof(t), typeof(bo), typeof(s), typeof(v), "
                                  "typeof(f), typeof(n) from ";
        EXPECT_EQ(Scalar("select count(*) from (" + typed + "R except " + typed + "R2)"), "0");
        EXPECT_EQ(Scalar("select count(*) from (" + typed + "R2 except " + typed + "R)"), "0");
        EXPECT_EQ(Scalar("select count(*) from R2"), "6");
    }
    // No Japanese charset holds the look-alikes: the export fails, naming the first and its row.
    for (const char* encoding : {"Shift_JIS", "EUC-JP", "ISO-2022-JP"}) {
        const std::string message = ErrorOf([&] {
            Run({"/EXPORT", std::string("/Encoding=") + encoding, "/TableName=R", "/OutFileName=" + file});
        });
        EXPECT_NE(message.find("'〜' (U+301C) of row 4"), std::string::npos) << message;
    }
}

// The values of a batch are bound where they lie, not copied: each row's own bytes and storage class arrive, in
// batches that end mid-table and at its end, however long the neighbouring rows' values are.
TEST_F(CsvModesSQLite, EveryRowOfEveryBatchKeepsItsOwnBytes)
{
    db->SetVendorOp(&sqliteDialect);
    const char* columns = "(id integer primary key, s text, v varchar(300), b blob, d datetime, dd date, "
                          "n numeric(12,2), f double, i bigint, bo boolean, u)";
    Exec(std::string("create table E") + columns);
    Exec(std::string("create table E2") + columns);
    Exec("with recursive k(x) as (select 1 union all select x + 1 from k where x < 50) "
         "insert into E select x, substr(replace(hex(randomblob(x * 3)), 'A', '\",'), 1, x * 5 % 97), "
         "case x % 4 when 0 then null when 1 then '' else printf('%.*c', x * 6 % 250, 'v') end, "
         "case x % 5 when 0 then null when 1 then x'' else randomblob(x * 7 % 60) end, "
         "case x % 3 when 0 then printf('20%02d-%02d-%02d %02d:%02d:%02d', x % 99, x % 12 + 1, x % 28 + 1, x % 24, "
         "x % 60, x * 7 % 60) when 1 then 'someday ' || x else null end, "
         "printf('19%02d-%02d-%02d', x % 99, x % 12 + 1, x % 28 + 1), x * 101 / 100.0, x / 7.0, x * 1000003, "
         "x % 2, case x % 3 when 0 then x when 1 then 'w' || x else x / 3.0 end from k");
    const std::string file = dir.file("e.csv");
    Run({"/EXPORT", "/Encoding=UTF-8", "/TableName=E", "/OutFileName=" + file});
    const std::string typed = "select id, hex(s), typeof(s), hex(v), typeof(v), hex(b), typeof(b), hex(d), typeof(d), "
                              "hex(dd), typeof(dd), hex(n), typeof(n), hex(f), typeof(f), hex(i), typeof(i), hex(bo), "
                              "typeof(bo), hex(u), typeof(u) from ";
    for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=7", "/MultiRowInsert=1000"}) {
        SCOPED_TRACE(batch);
        Exec("delete from E2");
        Run({"/IMPORT", "/Encoding=UTF-8", "/SkipFirstRow", batch, "/TableName=E2", "/InFileName=" + file});
        EXPECT_EQ(Scalar("select count(*) from (" + typed + "E except " + typed + "E2)"), "0");
        EXPECT_EQ(Scalar("select count(*) from (" + typed + "E2 except " + typed + "E)"), "0");
        EXPECT_EQ(Scalar("select count(*) from E2"), "50");
    }
}

TEST_F(CsvModesSQLite, FailingRowNamesTableFileAndRowAndTheTransactionRestoresEveryTable)
{
    Exec("create table P(id integer primary key, n integer)");
    Exec("create table E(id integer primary key, n integer check (n < 10))");
    Exec("insert into P values (10, 1)");
    Exec("insert into E values (10, 1)");
    const std::string p = dir.file("p.csv");
    const std::string e = dir.file("e.csv");
    WriteBytes(p, "id,n\r\n1,1\r\n2,2\r\n");
    WriteBytes(e, "id,n\r\n1,1\r\n2,2\r\n3,99\r\n4,4\r\n");
    const TStringList base = {"/IMPORT",      "/SkipFirstRow",    "/MultiRowInsert=1", "/DeleteTable=True",
                              "/TableName=P", "/InFileName=" + p, "/TableName=E",      "/InFileName=" + e};

    TStringList args = base;
    args.push_back("/UseTransaction");
    const std::string message = ErrorOf([&] { Run(args); });
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_NE(message.find("CHECK constraint failed"), std::string::npos) << message;
    EXPECT_EQ(Rows("P", "id,n"), (TStringList{"10,1"}));
    EXPECT_EQ(Rows("E", "id,n"), (TStringList{"10,1"}));

    // Without the transaction the emptied tables and the rows before the failure stay.
    const std::string again = ErrorOf([&] { Run(base); });
    EXPECT_EQ(again.substr(0, again.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_EQ(Rows("P", "id,n"), (TStringList{"1,1", "2,2"}));
    EXPECT_EQ(Rows("E", "id,n"), (TStringList{"1,1", "2,2"}));
}

// /DeleteTable empties nothing before every input has been opened, checked in its encoding and its first record
// read: a folder import with one bad file leaves every table as it was.
// A table name longer than a file name may be gives a shortened file name, ending in a hash of the whole name,
// and the import of the schema finds the same file.
TEST_F(CsvModesSQLite, ALongTableNameGivesAShortenedFileBothWays)
{
    std::string name;
    for (int i = 0; i < 90; ++i) name += "表";
    name += "x"; // 271 bytes: "<name>.csv" is 275
    const std::string quoted = "\"" + name + "\"";
    Exec("create table " + quoted + " (id integer, s text)");
    Exec("insert into " + quoted + " values (1, 'one'), (2, null)");
    Exec("create table keep as select * from " + quoted);
    const std::string folder = dir.file("long");
    std::filesystem::create_directory(folder);
    Run({"/EXPORT", "/FolderName=" + folder, "/SchemaName=main"});
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files[0], "keep.csv");
    EXPECT_LE(files[1].size(), 255u);
    EXPECT_EQ(files[1].substr(0, 30), name.substr(0, 30));
    EXPECT_EQ(files[1].find('~'), files[1].size() - 21) << files[1];
    Exec("delete from " + quoted);
    Run({"/IMPORT", "/SkipFirstRow", "/FolderName=" + folder, "/SchemaName=main"});
    EXPECT_EQ(Rows(quoted, "id,s"), (TStringList{"1,'one'", "2,NULL"}));
}

TEST_F(CsvModesSQLite, DeleteTableWaitsUntilEveryInputIsGood)
{
    for (const char* t : {"ta", "tb", "tc"}) {
        Exec(std::string("create table ") + t + "(id integer, s text)");
        Exec(std::string("insert into ") + t + " values (7, 'kept')");
    }
    const std::string folder = dir.file("in");
    std::filesystem::create_directory(folder);
    const std::string good = "1,\"new\"\r\n2,\"rows\"\r\n";
    struct Case {
        const char* name;
        std::string badFile; // in the folder, written in place of a good one; empty: none
        std::string badText; // its bytes; empty with a name: the file is missing
        TStringList tail;    // what follows /FolderName
    } cases[] = {
        {"a folder that is not there", "", "", {"/FolderName=" + dir.file("typo_folder"), "/SchemaName=main"}},
        {"the last file missing", "tc.csv", "", {"/FolderName=" + folder, "/SchemaName=main"}},
        {"the middle file not UTF-8", "tb.csv", "1,\"caf\xC3(\"\r\n", {"/FolderName=" + folder, "/SchemaName=main"}},
        {"the last file's first record broken",
         "tc.csv",
         "1,\"open quote\r\n",
         {"/FolderName=" + folder, "/SchemaName=main"}},
        {"a named file missing",
         "tb.csv",
         "",
         {"/FolderName=" + folder, "/TableName=ta", "/InFileName=ta.csv", "/TableName=tb", "/InFileName=tb.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* f : {"ta.csv", "tb.csv", "tc.csv"}) WriteBytes(folder + "/" + f, good);
        if (!c.badFile.empty()) {
            std::filesystem::remove(folder + "/" + c.badFile);
            if (!c.badText.empty()) WriteBytes(folder + "/" + c.badFile, c.badText);
        }
        TStringList args = {"/IMPORT", "/DeleteTable=True"};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        EXPECT_NE(ErrorOf([&] { Run(args); }), "");
        for (const char* t : {"ta", "tb", "tc"}) EXPECT_EQ(Rows(t, "id,s"), (TStringList{"7,'kept'"})) << t;
    }
    // With every file good, each table holds the rows of its file alone.
    for (const char* f : {"ta.csv", "tb.csv", "tc.csv"}) WriteBytes(folder + "/" + f, good);
    Run({"/IMPORT", "/DeleteTable=True", "/FolderName=" + folder, "/SchemaName=main"});
    for (const char* t : {"ta", "tb", "tc"}) EXPECT_EQ(Rows(t, "id,s"), (TStringList{"1,'new'", "2,'rows'"})) << t;
}

TEST_F(CsvModesSQLite, ImportErrorsNameTheTrueRowAndTheRowsStoredBeforeIt)
{
    // 300 rows; row 150 is broken in the way each case says.
    auto file = [](const std::string& row150) {
        std::string text;
        for (int i = 1; i <= 300; ++i)
            text += (i == 150 ? row150 : std::to_string(i) + ",v" + std::to_string(i)) + "\r\n";
        return text;
    };
    struct Case {
        const char* name;
        std::string row150;
        TStringList switches;
        const char* message; // after "Import error - T(<file>:"
        int storedRows;
    } cases[] = {
        {"stray quote in a batch",
         "150,\"v150",
         {},
         "150) : A quoted field is not closed before the end of the file. (149 rows of the file stored before it)",
         149},
        {"quote inside a field is a character", "150,v\"150", {}, nullptr, 300},
        {"text after a quote that closes on the next row",
         "150,\"v150\r\n151,x\"y",
         {},
         "150) : A quoted field is followed by text other than a separator or a line end after its closing quote. "
         "(149 rows of the file stored before it)",
         149},
        {"duplicate key inside a batch",
         "1,dup",
         {},
         "150) : UNIQUE constraint failed: T.id (100 rows of the file stored before it)",
         100},
        {"duplicate key one row at a time",
         "1,dup",
         {"/MultiRowInsert=1"},
         "150) : UNIQUE constraint failed: T.id (149 rows of the file stored before it)",
         149},
        {"duplicate key in the final flush",
         "1,dup",
         {"/MultiRowInsert=1000"},
         "150) : UNIQUE constraint failed: T.id (0 rows of the file stored before it)",
         0},
        {"conversion error",
         "x,v",
         {},
         // The reader's refusal names the column too.
         "150) : Column 'id': 'x' is not a valid integer value. (149 rows of the file stored before it)",
         149},
        {"in a transaction nothing is stored",
         "1,dup",
         {"/UseTransaction"},
         "150) : UNIQUE constraint failed: T.id",
         0},
    };
    const std::string f = dir.file("f.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("drop table if exists T");
        Exec("create table T(id integer primary key, v text)");
        WriteBytes(f, file(c.row150));
        TStringList args = {"/IMPORT", "/TableName=T", "/InFileName=" + f};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const std::string message = ErrorOf([&] { Run(args); });
        if (c.message)
            EXPECT_EQ(message, "Import error - T(" + f + ":" + c.message);
        else
            EXPECT_EQ(message, "<no error>");
        EXPECT_EQ(Scalar("select count(*) from T"), std::to_string(c.storedRows));
    }
}

TEST_F(CsvModesSQLite, AHugeBatchSizeTakesMemoryOnlyAsRowsCome)
{
    Exec("create table T(id integer primary key, v text)");
    WriteBytes(dir.file("f.csv"), "1,a\r\n2,b\r\n");
    Run({"/IMPORT", "/TableName=T", "/InFileName=" + dir.file("f.csv"), "/MultiRowInsert=2147483647"});
    EXPECT_EQ(Rows("T", "id,v"), (TStringList{"1,'a'", "2,'b'"}));
}

// Without the caller's transaction the array inserter commits in groups of batches. A failing batch after several
// committed groups is undone alone: every row before it stays, none of it or after it, and no transaction is left.
TEST_F(CsvModesSQLite, FailingBatchAfterCommittedGroupsKeepsEveryRowBeforeIt)
{
    Exec("create table G(id integer primary key, n integer check (n < 10))");
    TKdExConnection observer;
    observer.SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;Database=" + dir.file("test.db"));
    observer.Connect();
    const auto seen = [&] { return observer.Query1("select count(*) from G"); };

    std::unique_ptr<TKdExBatchExecute> inserter = CreateBatchInsert(*db, "G", 4, "");
    auto* array = dynamic_cast<TKdExBatchExecute_UniDAC*>(inserter.get());
    ASSERT_NE(array, nullptr);
    array->SetCommitGroup(10, 1000 * 1000);
    inserter->Start();
    std::string message;
    int posted = 0;
    try {
        for (int id = 1; id <= 40; ++id) {
            inserter->SetParamAsInteger(0, id);
            inserter->SetParamAsInteger(1, id == 23 ? 99 : 1);
            inserter->Post();
            posted = id;
            // Batches of 4 rows, committed once a group holds 10: after 12 rows, and not again before 24.
            if (id == 8) {
                EXPECT_EQ(seen(), "0");
            } else if (id == 16) {
                EXPECT_EQ(seen(), "12");
            }
        }
    } catch (const std::exception& e) {
        message = e.what();
    }
    inserter.reset();
    EXPECT_EQ(posted, 23);
    EXPECT_NE(message.find("CHECK constraint failed"), std::string::npos) << message;
    EXPECT_NE(message.find("(array row 3)"), std::string::npos) << message;
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(seen(), "20");
    EXPECT_EQ(Scalar("select min(id) || '-' || max(id) from G"), "1-20");

    // The end of a run commits the last, partial group at once.
    inserter = CreateBatchInsert(*db, "G", 4, "");
    inserter->Start();
    for (int id = 100; id < 106; ++id) {
        inserter->SetParamAsInteger(0, id);
        inserter->SetParamAsInteger(1, 1);
        inserter->Post();
    }
    inserter->Flash();
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(seen(), "26");
}

TEST_F(CsvModesSQLite, ExportSwitches)
{
    Exec("create table X(id text primary key, s text, n integer)");
    Exec("insert into X values ('b', 'it''s', 1), ('a', null, null)");
    struct Case {
        const char* name;
        TStringList switches;
        const char* file;
    } cases[] = {
        {"defaults", {}, "\"id\",\"s\",\"n\"\r\n\"b\",\"it's\",1\r\n\"a\",,\r\n"},
        {"sorted_single_no_title",
         {"/SortPrimaryKey", "/QuoteMark=Single", "/UseTitle=False", "/NullString=<N>"},
         "'a',<N>,<N>\r\n'b','it''s',1\r\n"},
        // The words in any letter case; another word is refused (ModeSwitches).
        {"lower_case_quote_mark", {"/QuoteMark=double", "/UseTitle=No"}, "\"b\",\"it's\",1\r\n\"a\",,\r\n"},
        {"quote_all", {"/QuoteAll", "/UseTitle=F"}, "\"b\",\"it's\",\"1\"\r\n\"a\",,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStringList args = {"/EXPORT", "/Encoding=UTF-8N", "/TableName=X", "/FolderName=" + dir.path(),
                            "/OutFileName=x.csv"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Run(args);
        EXPECT_EQ(ReadBytes(dir.file("x.csv")), c.file);
    }
}

TEST_F(CsvModesSQLite, SwitchErrors)
{
    Exec("create table X(id text)");
    WriteBytes(dir.file("x.csv"), "a\r\n");
    const std::string file = "/InFileName=" + dir.file("x.csv");
    struct Case {
        TStringList args;
        const char* message;
    } cases[] = {
        {{"/IMPORT", "/TableName=A", "/TableName=B", "/InFileName=a.csv"},
         "Number of options /TableName and /InFileName must not be different (2 /TableName, 1 /InFileName)."},
        {{"/EXPORT"},
         "Option /SchemaName must be specified, or at least one each of the options /TableName and /OutFileName."},
        {{"/IMPORT", "/Bogus=1"}, "Unknown parameter. - /Bogus=... (argument 2)"},
        {{"/EXPORT", "/InFileName=x"}, "Unknown parameter. - /InFileName=... (argument 2)"},
        {{"/IMPORT", "/UnquotedEmptyIsNull=maybe"},
         "Invalid parameter value. /UnquotedEmptyIsNull=maybe: one of True, T, Yes, Y, False, F, No, N."},
        {{"/IMPORT", "/DeleteTable=Truncat"},
         "Invalid parameter value. /DeleteTable=Truncat: one of Truncate, True, T, Yes, Y, False, F, No, N."},
        {{"/IMPORT", "/MultiRowInsert=abc"}, "Invalid parameter value. /MultiRowInsert=abc: an integer, or OFF."},
        {{"/IMPORT", "/TableName=nosuch", file}, "Table is not found."},
        {{"/IMPORT", "/TableName=X", file, "/Encoding=ISO-2022-JP"}, "<no error>"},
    };
    // The whole command line: a case of one switch has no second one to name.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Run(c.args); }), c.message) << ::testing::PrintToString(c.args);
}

// The /Connect switch of a new SQLite database in dir made by the statements.
std::string ProgramDatabase(const TempDir& dir, const TStringList& statements)
{
    const std::string connect =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + dir.file("p.db");
    TKdExConnection db;
    db.SetConnectionString(connect.substr(9));
    db.Connect();
    for (const std::string& sql : statements) db.ExecuteSQL(sql);
    return connect;
}

// A folder or short-name switch that no file switch follows applies to nothing: the run would read or replace the
// files of the current folder. It is refused before a row is deleted or a file written.
TEST(CsvModesProgram, AFolderSwitchThatAppliesToNoFileIsRefusedBeforeAnythingIsDone)
{
    TempDir dir;
    const std::string connect =
        ProgramDatabase(dir, {"create table t(id integer, s text)", "insert into t values (1, 'kept')"});
    std::filesystem::create_directory(dir.file("backup"));
    const std::string oldCsv = "9,older\r\n";
    const std::string report = "the user's own report\r\n";
    struct Case {
        TStringList args;
        const char* message;
    } cases[] = {
        {{"/IMPORT", "/TableName=t", "/InFileName=t.csv", "/FolderName=backup", "/DeleteTable=True"},
         "/FolderName=backup applies to no file: it must precede the /InFileName or /SchemaName switches it is "
         "meant for (as in /FolderName=backup /TableName=t /InFileName=t.csv)."},
        {{"/EXPORT", "/TableName=t", "/OutFileName=report.csv", "/FolderName=backup"},
         "/FolderName=backup applies to no file: it must precede the /OutFileName or /SchemaName switches it is "
         "meant for (as in /FolderName=backup /TableName=t /OutFileName=t.csv)."},
        // A second folder takes the first one's place before any file.
        {{"/EXPORT", "/FolderName=old", "/FolderName=backup", "/TableName=t", "/OutFileName=report.csv"},
         "/FolderName=old applies to no file: it must precede the /OutFileName or /SchemaName switches it is "
         "meant for (as in /FolderName=old /TableName=t /OutFileName=t.csv)."},
        // The short names are made by /SchemaName alone.
        {{"/IMPORT", "/DeleteTable=True", "/TableName=t", "/ShortCSVFileName", "/InFileName=t.csv"},
         "/ShortCSVFileName applies to no file: it must precede the /SchemaName switch it is meant for (as in "
         "/ShortCSVFileName /SchemaName=s)."},
        {{"/EXPORT", "/SchemaName=main", "/ShortCSVFileName"},
         "/ShortCSVFileName applies to no file: it must precede the /SchemaName switch it is meant for (as in "
         "/ShortCSVFileName /SchemaName=s)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        WriteBytes(dir.file("t.csv"), oldCsv);
        WriteBytes(dir.file("report.csv"), report);
        TStringList args = c.args;
        args.insert(args.begin() + 1, connect);
        const ProgramResult r = RunProgram(args, "", {}, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, std::string(c.message) + "\n");
        EXPECT_EQ(ReadBytes(dir.file("t.csv")), oldCsv);
        EXPECT_EQ(ReadBytes(dir.file("report.csv")), report);
        EXPECT_EQ(NamesIn(dir.file("backup")), std::vector<std::string>{});
        EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"backup", "p.db", "report.csv", "t.csv"}));
        // The database's own reading of the table.
        EXPECT_EQ(ShellOutput("sqlite3 " + dir.file("p.db") + " 'select id, s from t'"), "1|kept\n");
    }
    // In the order the switches take effect, the same runs read and write in the folder.
    WriteBytes(dir.file("backup/t.csv"), "2,from backup\r\n");
    EXPECT_EQ(RunProgram({"/IMPORT", connect, "/TableName=t", "/FolderName=backup", "/InFileName=t.csv",
                          "/DeleteTable=True"},
                         "", {}, dir.path())
                  .out,
              "");
    EXPECT_EQ(ShellOutput("sqlite3 " + dir.file("p.db") + " 'select id, s from t'"), "2|from backup\n");
    EXPECT_EQ(RunProgram({"/EXPORT", connect, "/FolderName=backup", "/TableName=t", "/OutFileName=report.csv"}, "", {},
                         dir.path())
                  .out,
              "");
    EXPECT_EQ(ReadBytes(dir.file("backup/report.csv")), "\"id\",\"s\"\r\n2,\"from backup\"\r\n");
    EXPECT_EQ(ReadBytes(dir.file("report.csv")), report);
}

TEST(CsvModesProgram, SilentOnSuccessAndTheFailingRowAloneOnFailure)
{
    TempDir dir;
    const std::string connect =
        ProgramDatabase(dir, {"create table T(id integer primary key, n integer check (n < 10))",
                              "insert into T values (10, 1)"});
    const std::string f = dir.file("f.csv");
    WriteBytes(f, "id,n\r\n1,1\r\n2,2\r\n3,99\r\n");
    ProgramResult r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/MultiRowInsert=1", "/UseTransaction",
                                  "/TableName=T", "/InFileName=" + f});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find(" : ") + 3), "Import error - T(" + f + ":3) : ");
    EXPECT_NE(r.out.find("CHECK constraint failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;

    r = RunProgram({"/EXPORT", connect, "/TableName=T", "/OutFileName=" + dir.file("out.csv")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadBytes(dir.file("out.csv")), "\"id\",\"n\"\r\n10,1\r\n");

    WriteBytes(f, "id,n\r\n1,1\r\n");
    r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/TableName=T", "/InFileName=" + f});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

// Starts the program with args, its standard output to outFile; returns its process id. fileSizeLimit is the
// child's `ulimit -f` in bytes.
pid_t StartProgramWritingTo(const std::vector<std::string>& args, const std::string& outFile,
                            rlim_t fileSizeLimit = RLIM_INFINITY, const std::map<std::string, std::string>& env = {})
{
    const int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return -1;
    const pid_t pid = StartProgram(args, fd, fileSizeLimit, -1, {}, env);
    close(fd);
    return pid;
}

// The size of a regular file the process pid holds open in folder, named there or made there without a name; -1
// while it holds none.
off_t OpenFileSizeIn(pid_t pid, const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (auto it = std::filesystem::directory_iterator(fds, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        struct stat st {};
        if (!linkError && target.starts_with(folder + "/") && ::stat(it->path().c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            return st.st_size;
    }
    return -1;
}

// Waits until the process pid writes a file in folder of more than minSize bytes; false when it never does.
bool WaitForOutputIn(pid_t pid, const std::string& folder, off_t minSize)
{
    for (int i = 0; i < 30000; ++i) {
        if (OpenFileSizeIn(pid, folder) > minSize) return true;
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
        usleep(1000);
    }
    return false;
}

TEST(CsvModesProgram, InterruptedExportLeavesNoTemporaryFileAndEndsWithOne)
{
    TempDir dir;
    // Rows without end: the export is surely still writing when the signal comes.
    const std::string connect =
        ProgramDatabase(dir, {"create view V as with recursive c(x) as (select 1 union all select x + 1 from c) "
                              "select x, 'some text to make the file grow' as t from c"});
    const std::string folder = dir.file("out");
    std::filesystem::create_directory(folder);
    // SIGHUP comes with a closed terminal or ssh session; SIGQUIT, SIGUSR1 and SIGALRM also end a process.
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(signal);
        const pid_t pid =
            StartProgramWritingTo({"/EXPORT", connect, "/TableName=V", "/OutFileName=" + folder + "/v.csv"},
                                  dir.file("stdout"));
        ASSERT_GT(pid, 0);
        // Wait until the file being written is there and growing.
        EXPECT_TRUE(WaitForOutputIn(pid, folder, 1 << 16));
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadBytes(dir.file("stdout")), "Interrupted.\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);
    }
}

// A run that dies where no clean-up runs (killed, or crashed inside a driver) leaves nothing of its output file. The
// SIGSEGV is sent on purpose, so the sanitizers let it end the run as it ends a build without them.
TEST(CsvModesProgram, ARunKilledOrCrashedWhileWritingLeavesNoFile)
{
    TempDir dir;
    // Rows without end: the run is surely still writing when the signal comes.
    const std::string connect =
        ProgramDatabase(dir, {"create view V as with recursive c(x) as (select 1 union all select x + 1 from c) "
                              "select x, 'some text to make the file grow' as t from c"});
    WriteBytes(dir.file("q.sql"), "select * from V;\n");
    const std::string folder = dir.file("out");
    std::filesystem::create_directory(folder);
    const struct {
        const char* Mode;
        int Signal;
    } kCases[] = {{"/EXPORT", SIGKILL}, {"/RUNSQL", SIGKILL}, {"/EXPORT", SIGSEGV}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.Mode) + " " + strsignal(c.Signal));
        const std::vector<std::string> args =
            std::string(c.Mode) == "/EXPORT"
                ? std::vector<std::string>{"/EXPORT", connect, "/TableName=V", "/OutFileName=" + folder + "/v.csv"}
                : std::vector<std::string>{"/RUNSQL", connect, "/FileName=" + dir.file("q.sql"),
                                           "/OutputFolder=" + folder};
        const pid_t pid = StartProgramWritingTo(args, dir.file("stdout"), RLIM_INFINITY, CrashSignalSentOnPurpose());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(WaitForOutputIn(pid, folder, 1 << 16));
        kill(pid, c.Signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << "status " << status;
        EXPECT_EQ(test::NamesIn(folder), std::vector<std::string>{});
    }
}

// An output folder renamed and replaced by a link while the run writes: the result goes into neither folder, and
// the run says why.
TEST(CsvModesProgram, AnOutputFolderSwappedDuringTheRunGetsNothing)
{
    TempDir dir;
    const std::string connect =
        ProgramDatabase(dir, {"create view V as with recursive c(x) as (select 1 union all select x + 1 from c "
                              "where x < 300000) select x, 'some text to make the file grow' as t from c"});
    WriteBytes(dir.file("q.sql"), "select * from V;\n");
    const std::string folder = dir.file("out"), moved = dir.file("out-moved"), other = dir.file("other");
    for (const char* mode : {"/RUNSQL", "/EXPORT"}) {
        SCOPED_TRACE(mode);
        for (const std::string& f : {folder, moved, other}) std::filesystem::remove_all(f);
        std::filesystem::create_directory(folder);
        std::filesystem::create_directory(other);
        const std::vector<std::string> args =
            std::string(mode) == "/EXPORT"
                ? std::vector<std::string>{"/EXPORT", connect, "/TableName=V", "/OutFileName=" + folder + "/v.csv"}
                : std::vector<std::string>{"/RUNSQL", connect, "/FileName=" + dir.file("q.sql"),
                                           "/OutputFolder=" + folder};
        const pid_t pid = StartProgramWritingTo(args, dir.file("stdout"));
        ASSERT_GT(pid, 0);
        // Held still while the folder is swapped, so that the swap falls inside the write.
        ASSERT_TRUE(WaitForOutputIn(pid, folder, 0));
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        std::filesystem::rename(folder, moved);
        std::filesystem::create_directory_symlink("other", folder);
        ASSERT_EQ(kill(pid, SIGCONT), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(ReadBytes(dir.file("stdout")).find("was moved or replaced while the run wrote it"), std::string::npos)
            << ReadBytes(dir.file("stdout"));
        EXPECT_EQ(test::NamesIn(moved), std::vector<std::string>{});
        EXPECT_EQ(test::NamesIn(other), std::vector<std::string>{});
    }
}

// A write beyond `ulimit -f` is an ordinary write error, not death by SIGXFSZ, so the unfinished file goes.
TEST(CsvModesProgram, ExportBeyondTheFileSizeLimitFailsAndLeavesNoFile)
{
    TempDir dir;
    const std::string connect =
        ProgramDatabase(dir, {"create view V as with recursive c(x) as (select 1 union all select x + 1 from c "
                              "where x < 2000000) select x, 'some text to make the file grow' as t from c"});
    const std::string folder = dir.file("out");
    std::filesystem::create_directory(folder);
    const pid_t pid = StartProgramWritingTo({"/EXPORT", connect, "/TableName=V", "/OutFileName=" + folder + "/v.csv"},
                                            dir.file("stdout"), 1 << 20);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadBytes(dir.file("stdout")).find(std::strerror(EFBIG)), std::string::npos)
        << ReadBytes(dir.file("stdout"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 0);
}

// The descendants of pid as "pid command line" texts, read from the process table.
// A file of /proc as text; empty when the process is gone (reading a vanished process's file fails with ESRCH,
// which a stream would raise as an exception).
std::string ReadProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

std::vector<std::string> Descendants(pid_t pid)
{
    std::vector<std::string> out;
    std::vector<pid_t> todo{pid};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::istringstream children(ReadProcFile(fmt::format("/proc/{}/task/{}/children", p, p)));
        for (pid_t c; children >> c;) {
            // A child may end while it is read: its command line is then empty.
            std::string cmdline = ReadProcFile(fmt::format("/proc/{}/cmdline", c));
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            out.push_back(fmt::format("{} {}", c, cmdline));
            todo.push_back(c);
        }
    }
    return out;
}

// Whether a process with that pid still runs the same command line (a reused pid does not count).
bool StillRunning(const std::string& entry)
{
    const std::string pid = entry.substr(0, entry.find(' '));
    std::string cmdline = ReadProcFile("/proc/" + pid + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    const std::string stat = ReadProcFile("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    return !zombie && !cmdline.empty() && pid + " " + cmdline == entry;
}

// An @HOST command line runs as a shell with its own children; a terminated run takes the whole tree with it.
TEST(CsvModesProgram, TerminatedRunLeavesNoChildBehind)
{
    TempDir dir;
    const std::string connect = ProgramDatabase(dir, {"create table T(a)"});
    const std::string marker = dir.file("started");
    WriteBytes(dir.file("q.sql"), "@HOST touch " + marker + " && sleep 600 && sleep 601\ninsert into T values (1);\n");
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove(marker);
        const pid_t pid =
            StartProgramWritingTo({"/RUNSQL", connect, "/FileName=" + dir.file("q.sql")}, dir.file("stdout"));
        ASSERT_GT(pid, 0);
        // The shell's own command line names the sleep too: the sleep itself is the one whose line starts with it.
        const auto isSleep = [](const std::string& e) { return e.find(" sleep 600 ") == e.find(' '); };
        std::vector<std::string> tree;
        // However the case ends, nothing it started outlives it: a sleep left behind would hold the test run's
        // output open for ten minutes.
        bool reaped = false;
        struct TEndAll {
            std::function<void()> End;
            ~TEndAll() { End(); }
        } const endAll{[&] {
            for (const std::string& entry : tree)
                if (StillRunning(entry)) kill(std::stoi(entry), SIGKILL);
            if (!reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }};
        bool sleeping = false;
        for (int i = 0; i < 6000 && !sleeping; ++i) {
            tree = Descendants(pid);
            sleeping = std::any_of(tree.begin(), tree.end(), isSleep);
            if (!sleeping) usleep(10000);
        }
        if (!sleeping || tree.size() < 2) FAIL() << "the @HOST command never ran as a shell with a child of its own";
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        reaped = true;
        for (const std::string& entry : tree) {
            bool running = StillRunning(entry);
            for (int i = 0; i < 1000 && running; ++i) {
                usleep(10000);
                running = StillRunning(entry);
            }
            EXPECT_FALSE(running) << entry << " was left running";
            if (running) kill(std::stoi(entry), SIGKILL);
        }
    }
}

// SQLite has no server to queue its callers: a run waits for another process's lock as long as /Timeout says,
// wherever the switch stands, and without limit for 0.
TEST(CsvModesProgram, SqliteLockWaitFollowsTheTimeout)
{
    struct Case {
        const char* name;
        bool connectFirst;
        const char* timeout;
        bool stored; // waited long enough for the lock to go
    } cases[] = {
        {"short time-out after /Connect", true, "/Timeout=1", false},
        {"short time-out before /Connect", false, "/Timeout=1", false},
        {"no limit after /Connect", true, "/Timeout=0", true},
        {"no limit before /Connect", false, "/Timeout=0", true},
        {"long time-out after /Connect", true, "/Timeout=600", true},
    };
    // Each case in its own file, all at once: the lock is held for the same seconds in every case.
    struct Run {
        TempDir dir;
        TKdExConnection holder;
        pid_t pid = 0;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        auto& r = *runs.emplace_back(std::make_unique<Run>());
        const std::string connect = ProgramDatabase(r.dir, {"create table T(a)"});
        WriteBytes(r.dir.file("q.sql"), "@HOST touch " + r.dir.file("started") + "\ninsert into T values (1);\n");
        r.holder.SetConnectionString(connect.substr(9));
        r.holder.Connect();
        // The write lock only: the program still opens the file and reads its schema.
        r.holder.ExecuteSQL("begin immediate");
        std::vector<std::string> args{"/RUNSQL", "/FileName=" + r.dir.file("q.sql")};
        if (c.connectFirst) args.push_back(connect);
        args.push_back(c.timeout);
        if (!c.connectFirst) args.push_back(connect);
        r.pid = StartProgramWritingTo(args, r.dir.file("stdout"));
        ASSERT_GT(r.pid, 0) << c.name;
    }
    for (const auto& r : runs)
        for (int i = 0; i < 6000 && !std::filesystem::exists(r->dir.file("started")); ++i) usleep(10000);
    // Every insert is under way; a wait of one second has failed long before the locks go.
    sleep(8);
    for (const auto& r : runs) r->holder.ExecuteSQL("commit");
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        Run& r = *runs[i];
        SCOPED_TRACE(c.name);
        int status = 0;
        ASSERT_EQ(waitpid(r.pid, &status, 0), r.pid);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string out = ReadBytes(r.dir.file("stdout"));
        EXPECT_EQ(WEXITSTATUS(status), c.stored ? 0 : 1) << out;
        if (!c.stored) {
            EXPECT_NE(out.find("locked"), std::string::npos) << out;
        }
        EXPECT_EQ(r.holder.Query1("select count(*) from T"), c.stored ? "1" : "0");
    }
}

// Two imports into one file under /UseTransaction take turns: both store every row.
TEST(CsvModesProgram, TwoTransactionImportsIntoOneSqliteFileBothStoreTheirRows)
{
    TempDir dir;
    const std::string connect = ProgramDatabase(dir, {"create table T(id integer, src text)"});
    for (const char* src : {"a", "b"}) {
        std::string csv = "id,src\r\n";
        for (int i = 0; i < 100000; ++i) csv += fmt::format("{},{}\r\n", i, src);
        WriteBytes(dir.file(std::string(src) + ".csv"), csv);
    }
    std::vector<pid_t> runs;
    for (const char* src : {"a", "b"})
        runs.push_back(StartProgramWritingTo({"/IMPORT", connect, "/Timeout=600", "/UseTransaction", "/SkipFirstRow",
                                              "/TableName=T", "/InFileName=" + dir.file(std::string(src) + ".csv")},
                                             dir.file(std::string(src) + ".out")));
    for (size_t i = 0; i < runs.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(runs[i], &status, 0), runs[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(dir.file(i ? "b.out" : "a.out"));
    }
    TKdExConnection db;
    db.SetConnectionString(connect.substr(9));
    db.Connect();
    EXPECT_EQ(db.Query1("select count(*) || ' ' || count(distinct id) from T where src = 'a'"), "100000 100000");
    EXPECT_EQ(db.Query1("select count(*) || ' ' || count(distinct id) from T where src = 'b'"), "100000 100000");
}

// ---- scripted databases: the statements the modes send ----

class CsvModesScripted : public ::testing::Test {
protected:
    void Connect(TDBVendorOp* vendorOp)
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        conn->SetConnectionString("Provider=P");
        conn->Connect();
        conn->SetVendorOp(vendorOp);
        connection = conn.get();
        cmd.SetConnection(std::move(conn));
    }
    void Table(const std::string& name)
    {
        backend->OnRows("select * from " + name + " where 0=1", {"id"}, {});
        WriteBytes(dir.file(name + ".csv"), "1\r\n");
    }
    // The statements that empty tables or switch identity insert, and the transaction calls, in order.
    TStringList Interesting() const
    {
        TStringList out;
        for (const TScriptCall& call : backend->Calls) {
            const std::string op = call.Op + ":" + call.Text;
            for (const char* prefix : {"truncate", "delete", "ALTER", "set IDENTITY", "insert"})
                if (StartsText(prefix, call.Text) && call.Op != "CreateResultSet") out.push_back(call.Text);
            if (call.Op == "BeginTrans" || call.Op == "CommitTrans" || call.Op == "RollbackTrans")
                out.push_back(call.Op);
        }
        return out;
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    TempDir dir;
    TKdN2cmd cmd;
    TKdExConnection* connection = nullptr; // owned by cmd
};

TEST_F(CsvModesScripted, TablesAreEmptiedLastFirstAndImportedFirstFirst)
{
    TDBVendorOp generic;
    Connect(&generic);
    Table("P");
    Table("C");
    cmd.DoCommand({"/IMPORT", "/DeleteTable=Truncate", "/TableName=P", "/InFileName=" + dir.file("P.csv"),
                   "/TableName=C", "/InFileName=" + dir.file("C.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"truncate table C", "delete from C", "truncate table P", "delete from P",
                                          "insert into P(\"id\") values (:P0)", "insert into C(\"id\") values (:P0)"}));
}

TEST_F(CsvModesScripted, QuoteCharactersInCatalogColumnNamesAreDoubled)
{
    TDBVendorOp generic;
    Connect(&generic);
    backend->OnRows("select * from Q where 0=1", {"a\"b"}, {});
    WriteBytes(dir.file("Q.csv"), "1\r\n");
    cmd.DoCommand({"/IMPORT", "/TableName=Q", "/InFileName=" + dir.file("Q.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"insert into Q(\"a\"\"b\") values (:P0)"}));
}

TEST_F(CsvModesScripted, Db2TriesTheEmptyTableAlterationWhenTruncationFails)
{
    TDBVendorOp_DB2 db2;
    Connect(&db2);
    Table("T");
    backend->OnError("truncate table T", "SQL0104N");
    // No table refers to T: the deletion takes nothing else with it.
    backend->OnMatch(
        "select .* from   SYSIBM\\.SQLFOREIGNKEYS F where  F\\.PKTABLE_SCHEM = '' and F\\.PKTABLE_NAME = 'T' .*");
    cmd.DoCommand({"/IMPORT", "/DeleteTable=truncate", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(),
              (TStringList{"truncate table T", "ALTER TABLE T ACTIVATE NOT LOGGED INITIALLY WITH EMPTY TABLE",
                           "delete from T", "insert into T(\"id\") values (:P0)"}));
}

TEST_F(CsvModesScripted, InsideATransactionTruncationIsLeftOutWhereItWouldCommit)
{
    TDBVendorOp_MySQL mysql(true);
    Connect(&mysql);
    Table("T");
    backend->OnRows("select @@session.sql_mode", {"m"}, {{std::string("STRICT_TRANS_TABLES,NO_ZERO_DATE")}});
    // A MySQL server: without a statement-level sql_mode, the import asks nothing of its ENUM columns.
    backend->OnRows("select version()", {"v"}, {{std::string("8.0.36")}});
    // The declared types the import checks fields against: none known here.
    backend->OnMatch("select COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME from information_schema\\.COLUMNS .*")
        .Columns = {"COLUMN_NAME", "COLUMN_TYPE", "CHARACTER_SET_NAME"};
    // An InnoDB table: its engine undoes a failed statement.
    TScriptAnswer& engine = backend->OnMatch("select e\\.TRANSACTIONS from information_schema\\.TABLES .*");
    engine.Columns = {"TRANSACTIONS"};
    engine.Rows = {{std::string("YES")}};
    // The catalogue finds no table T of that name, so none refers to it: the deletion takes nothing else with it.
    backend->OnMatch(
        "select TABLE_SCHEMA, TABLE_NAME, @@lower_case_table_names as FOLD from information_schema\\.TABLES .*");
    cmd.DoCommand(
        {"/IMPORT", "/UseTransaction", "/DeleteTable=Truncate", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(),
              (TStringList{"BeginTrans", "delete from T", "insert into T(`id`) values \r\n('1')\r\n", "CommitTrans"}));
    // The session is strict for every table while the import runs, and as it was afterwards.
    TStringList session;
    for (const TScriptCall& call : backend->Calls)
        if (StartsText("set session sql_mode", call.Text)) session.push_back(call.Text);
    EXPECT_EQ(session, (TStringList{"set session sql_mode = 'STRICT_TRANS_TABLES,NO_ZERO_DATE,STRICT_ALL_TABLES'",
                                    "set session sql_mode = 'STRICT_TRANS_TABLES,NO_ZERO_DATE'"}));
}

TEST_F(CsvModesScripted, SqlServerIdentityInsertGoesOffAfterEveryFileEvenInATransaction)
{
    TDBVendorOp_SQLServer mssql;
    Connect(&mssql);
    backend->RDBMSVersion = "15.0.2000";
    Table("T");
    TScriptAnswer& count = backend->OnMatch("select   count\\(\\*\\) from   sys\\.columns.*");
    count.Columns = {"n"};
    count.Rows = {{std::string("1")}};
    cmd.DoCommand({"/IMPORT", "/UseTransaction", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(),
              (TStringList{"BeginTrans", "set IDENTITY_INSERT T on", "insert into T([id]) values \r\n('1')\r\n",
                           "set IDENTITY_INSERT T off", "CommitTrans"}));
}

// A table whose identity insert the user may not switch on still imports its rows, and the log says why their
// identity values are the database's own.
TEST_F(CsvModesScripted, RefusedIdentityInsertLeavesTheRowsGoingAndIsLogged)
{
    TDBVendorOp_SQLServer mssql;
    Connect(&mssql);
    TLogger logger;
    logger.Start(dir.file("import.log"));
    connection->SetLogger(&logger);
    backend->RDBMSVersion = "15.0.2000";
    Table("T");
    TScriptAnswer& count = backend->OnMatch("select   count\\(\\*\\) from   sys\\.columns.*");
    count.Columns = {"n"};
    count.Rows = {{std::string("1")}};
    backend->OnError("set IDENTITY_INSERT T on", "User does not have permission");
    cmd.DoCommand({"/IMPORT", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"set IDENTITY_INSERT T on", "insert into T([id]) values \r\n('1')\r\n"}));
    connection->SetLogger(nullptr);
    logger.Terminate();
    const std::string log = ReadBytes(dir.file("import.log"));
    EXPECT_NE(log.find(" : W : Import: identity insert not switched on for T: User does not have permission"),
              std::string::npos)
        << log;
}

TEST_F(CsvModesScripted, SchemaNameListsTablesAndNamesTheirFiles)
{
    TDBVendorOp generic;
    Connect(&generic);
    backend->TableLists = [](const std::string& schema, bool, bool) {
        auto list = std::make_unique<TTableList>();
        list->AddTableInfo(schema + ".T1", schema, "T1", false, false, false, false, true);
        list->AddTableInfo(schema + ".T2", schema, "T2", false, false, false, false, true);
        return list;
    };
    for (const char* name : {"S.T1", "S.T2"})
        backend->OnRows(std::string("select * from ") + name, {"id"}, {{int64_t{1}}});
    cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=S"});
    EXPECT_EQ(ReadBytes(dir.file("S.T1.csv")), "\"id\"\r\n1\r\n");
    EXPECT_EQ(ReadBytes(dir.file("S.T2.csv")), "\"id\"\r\n1\r\n");
    cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path() + "/", "/ShortCSVFileName", "/SchemaName=S"});
    EXPECT_EQ(ReadBytes(dir.file("T2.csv")), "\"id\"\r\n1\r\n");
}

TEST_F(CsvModesScripted, FileNamesMadeFromTableNamesStayInsideTheFolder)
{
    TDBVendorOp generic;
    Connect(&generic);
    struct Case {
        const char* table;
        const char* file;
    } cases[] = {{"../x", "S.__x.csv"}, {"/abs/y", "S._abs_y.csv"}, {"a\\b", "S.a_b.csv"}, {"t\nu", "S.t_u.csv"}};
    backend->TableLists = [&](const std::string& schema, bool, bool) {
        auto list = std::make_unique<TTableList>();
        for (const Case& c : cases)
            list->AddTableInfo(schema + ".\"" + c.table + "\"", schema, c.table, false, false, false, false, true);
        return list;
    };
    for (const Case& c : cases) {
        backend->OnRows(std::string("select * from S.\"") + c.table + "\"", {"id"}, {{int64_t{1}}});
        backend->OnRows(std::string("select * from S.\"") + c.table + "\" where 0=1", {"id"}, {});
    }
    TempDir outer;
    const std::string folder = outer.file("in");
    std::filesystem::create_directory(folder);
    cmd.DoCommand({"/EXPORT", "/FolderName=" + folder, "/SchemaName=S"});
    for (const Case& c : cases) EXPECT_EQ(ReadBytes(folder + "/" + c.file), "\"id\"\r\n1\r\n") << c.table;
    // Nothing was written beside or above the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outer.path()), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);

    // The import reads the same cleaned files: a path outside the folder would not be there.
    cmd.DoCommand({"/IMPORT", "/SkipFirstRow", "/FolderName=" + folder, "/SchemaName=S"});
    EXPECT_EQ(std::count_if(backend->Calls.begin(), backend->Calls.end(),
                            [](const TScriptCall& call) { return StartsText("insert into S.", call.Text); }),
              4);
}

} // namespace
} // namespace kdn2::test
