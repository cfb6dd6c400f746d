// Batch inserters over the scripted provider: statement texts and batch splits of the multi-row inserters, SQL
// literals per dialect, bound binary values, per-row statements, and CSV text converted by column type.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>

#include "connection/ConnectionFixture.h"
#include "base/uOption.h"
#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExBatchExecute_NoBatch.h"
#include "batch/uKdExBatchInsert_STDSQL.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "support/ErrorOf.h"

namespace kdn2::test {
namespace {

TColumnList Columns(std::initializer_list<std::pair<const char*, TFieldType>> columns)
{
    TColumnList list;
    for (const auto& [name, type] : columns) {
        TColumnInfo c;
        c.Name = name;
        c.NDataType = type;
        list.AddColumnInfo(c);
    }
    return list;
}

class MultiRowInsert : public ConnectionFixture {
protected:
    void SetUp() override { ConnectWith("__ConnectionType=Internal", &dialect); }
    TDBVendorOp dialect;
};

// With a batch size of 4, the fourth and eighth Post each send a statement of four rows. After ten
// posts, rows 9 and 10 wait for Flash. Row 2 puts a null in the name column, and row 1's name
// holds a single quote and a backslash.
TEST_F(MultiRowInsert, TenRowsInBatchesOfFourRunThreeStatementsTheLastAtFlash)
{
    const TColumnList columns = Columns({{"id", ftInteger}, {"name", ftString}});
    TKdExBatchInsert_MySQL inserter(conn, "t", &columns, 4, false);
    inserter.Start();
    for (int i = 1; i <= 10; ++i) {
        inserter.SetParamAsInteger(0, i);
        // Row 2 takes the null path. Every other row sets a string, so the expected statement
        // mixes null, a hexadecimal literal and quoted text.
        if (i == 2)
            inserter.SetParamNull(1);
        else
            inserter.SetParamAsString(1, i == 1 ? "O'Neil \\ x" : "r" + std::to_string(i));
        inserter.Post();
    }
    // Post alone has sent two full batches by now. FlashCount counts the rows sent so far: 4 + 4 =
    // 8.
    EXPECT_EQ(backend->Statements().size(), 2u);
    EXPECT_EQ(inserter.FlashCount(), 8);
    inserter.Flash();
    const TStringList statements = backend->Statements();
    ASSERT_EQ(statements.size(), 3u);
    // Row 1's string is written as a _utf8mb4 hexadecimal literal, while plain strings such as r3
    // stay quoted. Rows are separated by CRLF, and every row after the first starts with a comma.
    EXPECT_EQ(statements[0],
              "insert into t(\"id\",\"name\") values \r\n(1,_utf8mb4 X'4F274E65696C205C2078')\r\n,(2,null)\r\n,"
              "(3,'r3')\r\n,(4,'r4')\r\n");
    // The statement sent by Flash holds only the two rows still pending, not a full batch of four.
    EXPECT_EQ(statements[2], "insert into t(\"id\",\"name\") values \r\n(9,'r9')\r\n,(10,'r10')\r\n");
    EXPECT_EQ(inserter.PostCount(), 10);
    EXPECT_EQ(inserter.FlashCount(), 10);

    // Nothing pending: no statement, but the flush count still follows.
    inserter.Flash();
    EXPECT_EQ(backend->Statements().size(), 3u);
}

// The column name a"b is wrapped in double quotes with its inner quote doubled, which gives "a""b"
// in the statement text.
TEST_F(MultiRowInsert, QuoteCharactersInsideCatalogColumnNamesAreDoubled)
{
    const TColumnList columns = Columns({{"a\"b", ftInteger}});
    TKdExBatchInsert_STDSQL inserter(conn, "t", &columns, 10, false);
    inserter.Start();
    inserter.SetParamAsInteger(0, 1);
    inserter.Post();
    inserter.Flash();
    EXPECT_EQ(backend->Statements().back(), "insert into t(\"a\"\"b\") values \r\n(1)\r\n");
}

TEST_F(MultiRowInsert, SelectUnionAllRows)
{
    const TColumnList columns = Columns({{"a", ftInteger}, {"b", ftWideString}});
    // The last constructor argument true switches from the values list to the select ... union all
    // select form. Wide strings get the N prefix.
    TKdExBatchInsert_STDSQL inserter(conn, "t", &columns, 10, true);
    inserter.Start();
    for (int i = 1; i <= 2; ++i) {
        inserter.SetParamAsInteger(0, i);
        inserter.SetParamAsWideString(1, "y");
        inserter.Post();
    }
    inserter.Flash();
    EXPECT_EQ(backend->Statements().back(),
              "insert into t(\"a\",\"b\") \r\nselect 1,N'y'\r\nunion all select 2,N'y'\r\n");
}

// One date and time value is formatted by three dialects. The Case table holds each inserter
// through a TKdExBatchInsert_STDSQL reference, so the MySQL and SQL Server inserters are called
// through that type.
TEST_F(MultiRowInsert, LiteralsPerDialect)
{
    const TColumnList columns = Columns({{"v", ftString}});
    TKdExBatchInsert_STDSQL std(conn, "t", &columns, 10, false);
    TKdExBatchInsert_MySQL mysql(conn, "t", &columns, 10, false);
    TKdExBatchInsert_SQLServer mssql(conn, "t", &columns, 10, false);
    TDateTimeValue v;
    // 45000000 ns is 45 ms, shown as .045 by all three dialects. In the SQL Server time form
    // (style 14) the milliseconds follow a colon.
    v.Year = 2024, v.Month = 1, v.Day = 31, v.Hour = 9, v.Minute = 5, v.Second = 7, v.Nanosecond = 45000000;
    struct Case {
        TKdExBatchInsert_STDSQL& inserter;
        const char* date;
        const char* time;
        const char* dateTime;
    } cases[] = {
        {std, "{d '2024-01-31'}", "{t '09:05:07.045'}", "{ts '2024-01-31 09:05:07.045'}"},
        {mysql, "cast('20240131' as Date)", "cast('09:05:07.045' as Time(6))",
         "cast('2024-01-31 09:05:07.045' as DateTime(6))"},
        {mssql, "convert(Date,'20240131',112)", "convert(Time,'09:05:07:045',14)",
         "convert(DateTime,'2024-01-31 09:05:07.045',21)"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.inserter.DateToStr(v), c.date);
        EXPECT_EQ(c.inserter.TimeToStr(v), c.time);
        EXPECT_EQ(c.inserter.DateTimeToStr(v), c.dateTime);
        // All three dialects throw for BytesToStr. Binary values are bound as parameters instead
        // of being written as literals, as the binary test below shows.
        EXPECT_EQ(ErrorOf([&] { c.inserter.BytesToStr({1}); }), "not implements");
    }
    // MySQL keeps microseconds: an imported .045678 must not arrive as .045.
    TDateTimeValue micro = v;
    // 45678900 ns is 45678.9 µs. MySQL shows six fraction digits, 045678, so the last 900 ns do
    // not appear.
    micro.Nanosecond = 45678900;
    EXPECT_EQ(mysql.TimeToStr(micro), "cast('09:05:07.045678' as Time(6))");
    EXPECT_EQ(mysql.DateTimeToStr(micro), "cast('2024-01-31 09:05:07.045678' as DateTime(6))");

    // Numbers always read back exactly and use "." whatever the locale.
    std.Start();
    // literal posts and flushes a one-column row, then cuts out the text between the first "\r\n("
    // and the last ")\r\n". For example, "insert into t(\"v\") values \r\n(0.1)\r\n" yields 0.1.
    const auto literal = [&](const std::function<void()>& set) {
        set();
        std.Post();
        std.Flash();
        const std::string s = backend->Statements().back();
        return s.substr(s.find("\r\n(") + 3, s.rfind(")\r\n") - s.find("\r\n(") - 3);
    };
    EXPECT_EQ(literal([&] { std.SetParamAsDouble(0, 0.1); }), "0.1");
    EXPECT_EQ(literal([&] { std.SetParamAsDouble(0, 1.0 / 3); }), "0.3333333333333333");
    EXPECT_EQ(literal([&] { std.SetParamAsDouble(0, 1e-7); }), "1E-7");
    // Currency is an integer count of ten-thousandths: -125000 / 10000 = -12.5.
    EXPECT_EQ(literal([&] { std.SetParamAsCurrency(0, -125000); }), "-12.5");
    EXPECT_EQ(literal([&] { std.SetParamAsBCD(0, TDecimalText{"12345678901234567890.123456789"}); }),
              "12345678901234567890.123456789");
    EXPECT_EQ(literal([&] { std.SetParamAsBoolean(0, true); }), "1");
    // The value is spelled as -9223372036854775807 - 1 because 9223372036854775808 alone does not
    // fit a signed 64-bit literal. The minimum must print in full.
    EXPECT_EQ(literal([&] { std.SetParamAsLongInt(0, -9223372036854775807 - 1); }), "-9223372036854775808");
    // An exact-decimal value that is not a number must not reach the statement text.
    EXPECT_EQ(ErrorOf([&] { std.SetParamAsBCD(0, TDecimalText{"1);drop table t;--"}); }),
              "'1);drop table t;--' is not a valid BCD value");
}

// In the SQL Server inserter, blob, varbytes and bytes columns become bound parameters named :P0,
// :P1 and so on, not literal text.
TEST_F(MultiRowInsert, BinaryValuesAreBoundAndLimitTheBatch)
{
    const TColumnList columns = Columns({{"id", ftInteger}, {"b1", ftBlob}, {"b2", ftVarBytes}, {"b3", ftBytes}});
    TKdExBatchInsert_SQLServer inserter(conn, "t", &columns, 100, false);
    // The requested size of 100 is lowered to 85. With three bound binary columns per row, that is
    // 85 × 3 = 255 parameters in one statement.
    EXPECT_EQ(inserter.BatchSize(), 85);

    const TColumnList one = Columns({{"id", ftInteger}, {"b", ftBlob}});
    TKdExBatchInsert_SQLServer small(conn, "t", &one, 2, false);
    small.Start();
    // The counter is a uint8_t so that TBytes{i, 0} can take it without narrowing.
    for (uint8_t i = 1; i <= 2; ++i) {
        small.SetParamAsInteger(0, i);
        small.SetParamAsBytes(1, TBytes{i, 0});
        small.Post();
    }
    // With a batch size of 2, the second Post already sends the statement, so Calls holds it
    // before any Flash.
    ASSERT_FALSE(backend->Calls.empty());
    const TScriptCall& call = backend->Calls.back();
    EXPECT_EQ(call.Text, "insert into t(\"id\",\"b\") values \r\n(1,:P0)\r\n,(2,:P1)\r\n");
    ASSERT_EQ(call.Params.size(), 2u);
    // Parameters are numbered across the rows in order, so P1 is the second row's bytes, {2, 0}.
    EXPECT_EQ(call.Params[1], TVariant(TBytes{2, 0}));

    // The next statement numbers its parameters from P0 again.
    small.SetParamAsInteger(0, 3);
    small.SetParamAsBytes(1, TBytes{3});
    small.Post();
    small.Flash();
    EXPECT_EQ(backend->Calls.back().Text, "insert into t(\"id\",\"b\") values \r\n(3,:P0)\r\n");
    EXPECT_EQ(backend->Calls.back().Params.size(), 1u);
}

// The scripted error is tied to the exact statement text. Only a statement spelled like sql fails,
// with the message deadlock.
TEST_F(MultiRowInsert, FailedFlushKeepsItsRowsPending)
{
    const TColumnList columns = Columns({{"id", ftInteger}});
    TKdExBatchInsert_MySQL inserter(conn, "t", &columns, 10, false);
    const std::string sql = "insert into t(\"id\") values \r\n(1)\r\n";
    backend->OnError(sql, "deadlock", 1);
    inserter.Start();
    inserter.SetParamAsInteger(0, 1);
    inserter.Post();
    EXPECT_EQ(ErrorOf([&] { inserter.Flash(); }), "deadlock");
    // The failed Flash counts no rows and keeps the row pending. The second Flash therefore sends
    // the same text again, and this time it succeeds.
    EXPECT_EQ(inserter.FlashCount(), 0);
    inserter.Flash();
    EXPECT_EQ(backend->Statements(), (TStringList{sql, sql}));
    EXPECT_EQ(inserter.FlashCount(), 1);
}

// The no-batch inserter runs the caller's own statement once per Post. It binds each value with
// the type taken from its column.
TEST_F(MultiRowInsert, OneStatementPerRowBindsTypedParameters)
{
    const TColumnList columns = Columns({{"id", ftAutoInc}, {"d", ftDate}, {"n", ftFMTBcd}});
    TKdExBatchExecute_NoBatch inserter(conn, "insert into t(\"id\",\"d\",\"n\") values (:P0,:P1,:P2)", &columns, 100);
    // An auto-increment column is reported as an integer parameter.
    EXPECT_EQ(inserter.GetParamType(0), ftInteger);
    inserter.Start();
    inserter.SetParamFromText(0, "7", false);
    inserter.SetParamFromText(1, "2024-01-31", false);
    inserter.SetParamFromText(2, "-0.50", false);
    inserter.Post();
    // Post executes at once, so FlashCount is already 1 without any Flash.
    EXPECT_EQ(inserter.FlashCount(), 1);
    const TScriptCall& call = backend->Calls.back();
    EXPECT_EQ(call.Op, "Execute");
    TDateTimeValue date;
    date.Year = 2024, date.Month = 1, date.Day = 31;
    // "7" becomes int64_t 7, and the date text becomes a TDateTimeValue with only its date parts
    // set. The decimal text keeps its written form, -0.50 rather than -0.5.
    EXPECT_EQ(call.Params, (std::vector<TVariant>{int64_t{7}, date, TDecimalText{"-0.50"}}));
}

// Records what SetParamFromText hands to the typed setters.
class TRecordingInserter : public TKdExBatchExecute {
public:
    TRecordingInserter() : TKdExBatchExecute(1) {}
    // last holds a tag for the kind and then the value, for example int:7. Each call overwrites
    // it.
    std::string last;
    void SetParamValue(int, TBatchValue value) override
    {
        const TVariant& v = value.Value;
        // The lambda delays std::get until a date or time kind has been chosen. Calling it for any
        // other kind would throw std::bad_variant_access.
        const auto dateTime = [&] { return std::get<TDateTimeValue>(v); };
        switch (value.Kind) {
        case bvNull: last = "null"; break;
        case bvBoolean: last = std::get<bool>(v) ? "bool:1" : "bool:0"; break;
        case bvString: last = "str:" + std::get<std::string>(v); break;
        case bvWideString: last = "wstr:" + std::get<std::string>(v); break;
        // The small-integer, integer, long-integer and currency kinds all carry an int64_t. Only
        // the tag in last tells them apart.
        case bvSmallInt: last = "small:" + std::to_string(std::get<int64_t>(v)); break;
        case bvInteger: last = "int:" + std::to_string(std::get<int64_t>(v)); break;
        case bvLongInt: last = "long:" + std::to_string(std::get<int64_t>(v)); break;
        // fmt's {} prints the shortest form that reads back exactly, so 1.5E-7 shows as 1.5e-07
        // and minus infinity as -inf.
        case bvDouble: last = fmt::format("float:{}", std::get<double>(v)); break;
        case bvBCD: last = "bcd:" + std::get<TDecimalText>(v).Text; break;
        case bvCurrency: last = "cur:" + std::to_string(std::get<int64_t>(v)); break;
        // The fields are printed without zero padding, so 2024-01-31 is recorded as 2024-1-31.
        case bvDate: last = fmt::format("date:{}-{}-{}", dateTime().Year, dateTime().Month, dateTime().Day); break;
        case bvTime:
            last = fmt::format("time:{}:{}:{}.{}", dateTime().Hour, dateTime().Minute, dateTime().Second,
                               dateTime().Nanosecond);
            // The zone is added only when HasZone is set, in minutes. For example, +14:00 gives
            // 840 and -15:59 gives -959.
            if (dateTime().HasZone) last += fmt::format(" zone {}", dateTime().ZoneMinutes);
            break;
        case bvDateTime:
            last = fmt::format("dt:{}-{}-{} {}:{}:{}.{}", dateTime().Year, dateTime().Month, dateTime().Day,
                               dateTime().Hour, dateTime().Minute, dateTime().Second, dateTime().Nanosecond);
            break;
        // Byte values are recorded by their count only, so HEX:0a0B0c gives bytes:3.
        case bvBytes: last = fmt::format("bytes:{}", std::get<TBytes>(v).size()); break;
        }
    }
};

// Each case gets a fresh inserter with one parameter of the case's type, converts the text, and
// compares either the recorded value or the exception message.
TEST(SetParamFromText, ConvertsByColumnType)
{
    struct Case {
        TFieldType type;
        const char* text;
        const char* result; // what the setter got, or the error message
    } cases[] = {
        {ftString, "", "str:"},
        {ftMemo, "x", "str:x"},
        {ftWideMemo, "日本", "wstr:日本"},
        {ftSmallint, "-32768", "small:-32768"},
        // A value that does not fit the column is refused rather than cut to its low bits.
        {ftSmallint, "70000", "'70000' is not a valid integer value."},
        {ftInteger, "007", "int:7"},
        {ftInteger, "1.5", "'1.5' is not a valid integer value."},
        {ftInteger, "2147483648", "'2147483648' is not a valid integer value."},
        {ftLargeint, "-9223372036854775808", "long:-9223372036854775808"},
        {ftLargeint, "9223372036854775808", "'9223372036854775808' is not a valid integer value."},
        {ftBoolean, "TRUE", "bool:1"},
        {ftBoolean, "0", "bool:0"},
        {ftBoolean, "2", "bool:1"},
        // The words the servers read for a truth value (psql writes t and f), and their unambiguous beginnings.
        {ftBoolean, "yes", "bool:1"},
        {ftBoolean, " Of ", "bool:0"},
        {ftBoolean, "o", "'o' is not a valid boolean value"},
        {ftBoolean, "yess", "'yess' is not a valid boolean value"},
        // The one Boolean value reader: blanks around, a fraction, and the integers the settings take (hexadecimal).
        {ftBoolean, " false ", "bool:0"},
        {ftBoolean, "0.0", "bool:0"},
        {ftBoolean, "-1e3", "bool:1"},
        {ftBoolean, "$0", "bool:0"},
        {ftBoolean, "0x1F", "bool:1"},
        {ftBoolean, "", "'' is not a valid boolean value"},
        {ftBoolean, "T", "bool:1"},
        // The export's truth values in an integer column (MariaDB's BOOLEAN is a TINYINT(1)); no other word.
        {ftSmallint, "True", "small:1"},
        {ftInteger, " false ", "int:0"},
        {ftLargeint, "FALSE", "long:0"},
        {ftSmallint, "t", "'t' is not a valid integer value."},
        {ftFloat, "1.5E-7", "float:1.5e-07"},
        {ftSingle, "-Infinity", "float:-inf"},
        {ftFloat, "1,5", "'1,5' is not a valid floating point value"},
        {ftCurrency, "12.34565", "cur:123457"},
        {ftCurrency, "-0.5", "cur:-5000"},
        {ftFMTBcd, "12345678901234567890.0001", "bcd:12345678901234567890.0001"},
        {ftLongWord, "+4294967295", "bcd:4294967295"},
        {ftLargeUint, "18446744073709551615", "bcd:18446744073709551615"},
        {ftBCD, "1e", "'1e' is not a valid BCD value"},
        {ftFMTBcd, "NaN", "bcd:NaN"},
        {ftFMTBcd, "-Infinity", "bcd:-Infinity"},
        {ftFMTBcd, "nan", "'nan' is not a valid BCD value"},
        // Beyond what a currency value holds (PostgreSQL's money reaches 9.2e16), the amount goes as its digits.
        {ftCurrency, "922337203685476.9999", "cur:9223372036854769999"},
        {ftCurrency, "92233720368547758.07", "bcd:92233720368547758.07"},
        {ftCurrency, "-92233720368547758.08", "bcd:-92233720368547758.08"},
        {ftDate, "2024-01-31", "date:2024-1-31"},
        {ftDate, "2024/02/29", "date:2024-2-29"},
        // The refusal quotes the field as written, not as the reader rewrote its separators.
        {ftDate, "2023-02-29", "'2023-02-29' is not a valid date"},
        // MySQL's dates with a zero month or day, as the export writes them, go to the database as their text.
        {ftDate, "0000-00-00", "str:0000-00-00"},
        {ftDate, "2024-00-15", "str:2024-00-15"},
        {ftDateTime, " 0000-00-00 00:00:00.000000", "str:0000-00-00 00:00:00.000000"},
        {ftTimeStamp, "2024/05/00 10:20", "str:2024/05/00 10:20"},
        {ftDateTime, "0000-00-00 00:00:00x", "'0000-00-00 00:00:00x' is not a valid date and time"},
        {ftDateTime, "2024-01-15 12:00:00 UT", "'2024-01-15 12:00:00 UT' is not a valid date and time"},
        {ftDate, "2024-13-00", "str:2024-13-00"},
        {ftTime, "10:20:30.123", "time:10:20:30.123000000"},
        {ftTime, "10:20", "time:10:20:0.0"},
        // Beyond a day or below zero: no time of day, the text goes as it is for the database to read.
        {ftTime, "25:00:00", "str:25:00:00"},
        {ftTime, " -838:59:59.5 ", "str:-838:59:59.5"},
        {ftTime, "-00:00:01", "str:-00:00:01"},
        {ftTime, "24:61:00", "'24:61:00' is not a valid time"},
        {ftTime, "24:00", "time:24:0:0.0"},
        // PostgreSQL's end of the day, and the offset of its time with time zone, are part of the value.
        {ftTime, "24:00:00", "time:24:0:0.0"},
        {ftTime, "24:00:00.5", "str:24:00:00.5"},
        {ftTime, "23:59:59.500+14:00", "time:23:59:59.500000000 zone 840"},
        {ftTime, "00:00:00-15:59", "time:0:0:0.0 zone -959"},
        {ftTime, "12:00+05", "time:12:0:0.0 zone 300"},
        {ftTime, "12:00:00+01:02:03", "str:12:00:00+01:02:03"},
        {ftTime, "12:00:00+16:00", "'12:00:00+16:00' is not a valid time"},
        // Years before 1 counted back and marked, as the export writes them; years beyond 9999 are the database's.
        {ftDate, "0001/01/01 BC", "date:0-1-1"},
        {ftDate, "4713-01-01 bc", "date:-4712-1-1"},
        {ftDate, "0001/02/29 BC", "date:0-2-29"},
        {ftDate, "0002/02/29 BC", "'0002/02/29 BC' is not a valid date"},
        {ftDate, "0000/01/01", "'0000/01/01' is not a valid date"},
        {ftDate, "5874897/12/31", "date:5874897-12-31"},
        {ftDateTime, "4713/11/24 12:34:56.789012 BC", "dt:-4712-11-24 12:34:56.789012000"},
        {ftDateTime, "294276/12/31 23:59:59.999999", "dt:294276-12-31 23:59:59.999999000"},
        {ftDateTime, "2024/01/31 BC 10:00", "'2024/01/31 BC 10:00' is not a valid date and time"},
        {ftDateTime, "2024-01-31T10:20:30", "dt:2024-1-31 10:20:30.0"},
        {ftTimeStamp, "2024/01/31 10:20:30.5", "dt:2024-1-31 10:20:30.500000000"},
        {ftDateTime, "2024-01-31", "dt:2024-1-31 0:0:0.0"},
        {ftDateTime, "Infinity", "str:infinity"},
        {ftDateTime, "-INFINITY", "str:-infinity"},
        {ftDateTime, "31.01.2024", "'31.01.2024' is not a valid date and time"},
        {ftBlob, "HEX:0a0B0c", "bytes:3"},
        {ftVarBytes, "BASE64:AAEC", "bytes:3"},
        {ftTimeStampOffset, "2024-01-31 10:20:30+09", "str:2024-01-31 10:20:30+09"},
        {ftCursor, "x", "Unknown data type."},
    };
    // Worked currency cases: 12.34565 × 10000 = 123456.5, which rounds to 123457.
    // 922337203685476.9999 × 10000 still fits int64_t, while 92233720368547758.07 does not and is
    // passed on as decimal text.
    for (const Case& c : cases) {
        TRecordingInserter inserter;
        // The parameter is added at index 0, which is the index SetParamFromText addresses.
        inserter.AddParam("c", c.type, 0);
        const std::string error = ErrorOf([&] { inserter.SetParamFromText(0, c.text, false); });
        // ErrorOf returns <no error> when nothing was thrown. The streamed type and text name the
        // case that failed.
        EXPECT_EQ(error == "<no error>" ? inserter.last : error, c.result) << c.type << " " << c.text;
    }
    // The null flag wins over any text, an empty one included.
    TRecordingInserter inserter;
    // The parameter is an integer, so the empty text alone would be refused. The null flag decides
    // first.
    inserter.AddParam("c", ftInteger, 0);
    inserter.SetParamFromText(0, "", true);
    EXPECT_EQ(inserter.last, "null");
}

TEST(SetParamFromText, ImportDateFormatSettingChangesTheOrder)
{
    // Option() is process-wide. The date order is saved and put back around the one conversion, so
    // later tests read dates in the saved order.
    const std::string saved = Option().IEDateFormat;
    Option().IEDateFormat = "dd-mm-yyyy";
    TRecordingInserter inserter;
    inserter.AddParam("c", ftDate, 0);
    // With day-month-year order, 31/01/2024 reads as day 31 and month 1. The slashes are accepted
    // although the setting is written with dashes.
    inserter.SetParamFromText(0, "31/01/2024", false);
    Option().IEDateFormat = saved;
    EXPECT_EQ(inserter.last, "date:2024-1-31");
}

TEST(ParamTypeConvert, ConvertingTwiceChangesNothing)
{
    // The loop walks every integer value from ftUnknown to ftLargeUint. It checks that
    // ParamTypeConvert applied to its own result returns that result unchanged.
    for (int t = ftUnknown; t <= ftLargeUint; ++t) {
        const TFieldType once = TKdExBatchExecute::ParamTypeConvert(static_cast<TFieldType>(t));
        EXPECT_EQ(TKdExBatchExecute::ParamTypeConvert(once), once) << t;
    }
}

} // namespace
} // namespace kdn2::test
