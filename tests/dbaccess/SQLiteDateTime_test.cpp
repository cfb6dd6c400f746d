// Stored SQLite date and time values (text, integers, reals) read as date-times.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dbaccess/sqlite/uSQLiteDateTime.h"

namespace kdn2 {
namespace {

// Text renders an optional date-time as fixed-width fields so that one string compare checks every
// part. The fraction is cut to milliseconds by integer division, so 5000000 ns shows as .005 and
// finer digits are dropped.
std::string Text(const std::optional<TDateTimeValue>& v)
{
    // "none" stands for input that gave no date, so failing cases sit in the same table as the
    // passing ones.
    if (!v) return "none";
    std::string s = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", v->Year, v->Month, v->Day, v->Hour,
                                v->Minute, v->Second, v->Nanosecond / 1000000);
    // The zone is appended only when HasZone is set, as signed minutes. A trailing Z gives "+0"
    // and +09:00 gives "+540", so a zero offset stays distinct from no zone at all.
    if (v->HasZone) s += fmt::format(" {:+}", v->ZoneMinutes);
    return s;
}

TEST(SQLiteDateTime, StoredTextAndNumbers)
{
    using K = TSQLiteDateKind;
    // nativeDate decides whether a bare small integer may count as a day serial from 1899-12-30.
    // "7" gives none when it is true, and 1900-01-06 (1899-12-30 plus 7 days) when it is false.
    // Julian 2460311 lands at noon as DateTime and at midnight as Date.
    struct Case {
        const char* text;
        K kind;
        bool nativeDate;
        const char* expected;
    } cases[] = {
        {"2460311", K::Date, true, "2024-01-01 00:00:00.000"},
        {"2460311", K::DateTime, true, "2024-01-01 12:00:00.000"},
        {"240102", K::DateTime, true, "2024-01-02 00:00:00.000"},
        {"20240102", K::DateTime, true, "2024-01-02 00:00:00.000"},
        {"20240102030405", K::DateTime, true, "2024-01-02 03:04:05.000"},
        // Integers that are neither Julian days nor compact dates are no date.
        {"1234567", K::DateTime, true, "none"},
        {"1700000000", K::DateTime, true, "none"},
        {"1200", K::Time, true, "none"},
        {"7", K::DateTime, true, "none"},
        {"7", K::DateTime, false, "1900-01-06 00:00:00.000"},
        {"", K::Date, true, "none"},
        {"x", K::DateTime, false, "none"},
        {"2460311.5", K::DateTime, true, "2024-01-02 00:00:00.000"},
        {"45292", K::Date, false, "2024-01-01 00:00:00.000"},
        {"45292.25", K::DateTime, false, "2024-01-01 06:00:00.000"},
        {"2024-01-31", K::Date, true, "2024-01-31 00:00:00.000"},
        {"2024/01/31 10:20:30", K::DateTime, true, "2024-01-31 10:20:30.000"},
        {"2024-01-31T10:20:30.5Z", K::DateTime, true, "2024-01-31 10:20:30.500 +0"},
        {"2024-01-31 10:20:30+09:00", K::DateTime, true, "2024-01-31 10:20:30.000 +540"},
        {"2024-01-31 10:20:30", K::Date, true, "2024-01-31 00:00:00.000"},
        {"10:20:30.123", K::Time, true, "1899-12-30 10:20:30.123"},
        {"12:34", K::Time, true, "1899-12-30 12:34:00.000"},
        {"2024-02-30", K::Date, true, "none"},
        {"next week", K::Date, true, "none"},
        {"2024-01-31 25:00", K::DateTime, true, "none"},
    };
    // The input text is streamed into a failure so that it names the case that broke.
    for (const auto& c : cases)
        EXPECT_EQ(Text(SQLiteTextToDateTime(c.text, c.kind, c.nativeDate)), c.expected) << c.text;
}

// Whole Julian days land at 12:00, so 2415018.5 is midnight of 1899-12-30. Year 10000 prints five
// digits because {:04} is only a minimum width, and day 0 gives no value.
TEST(SQLiteDateTime, JulianDaysAtTheEndOfTheCalendar)
{
    EXPECT_EQ(Text(SQLiteJulianToDateTime(5373484)), "9999-12-31 12:00:00.000");
    EXPECT_EQ(Text(SQLiteJulianToDateTime(5373485)), "10000-01-01 12:00:00.000");
    EXPECT_EQ(Text(SQLiteJulianToDateTime(2415018.5)), "1899-12-30 00:00:00.000");
    EXPECT_EQ(Text(SQLiteJulianToDateTime(0)), "none");
}

TEST(SQLiteDateTime, WrittenText)
{
    // The fields in order are Year, Month, Day, Hour, Minute, Second, Nanosecond; 5000000 ns is 5
    // ms.
    const TDateTimeValue v{2024, 2, 1, 12, 0, 0, 5000000};
    // Date kind drops the time and Time kind drops the date. The fraction shows as .005 here but
    // as .123456 below, so its digit count follows the value.
    EXPECT_EQ(SQLiteDateTimeText(v, TSQLiteDateKind::DateTime), "2024-02-01 12:00:00.005");
    EXPECT_EQ(SQLiteDateTimeText(v, TSQLiteDateKind::Date), "2024-02-01");
    EXPECT_EQ(SQLiteDateTimeText(v, TSQLiteDateKind::Time), "12:00:00.005");
    // HasZone with -90 minutes is written as -01:30 right after the fraction.
    TDateTimeValue z{2024, 2, 1, 1, 2, 3, 123456000, true, -90};
    EXPECT_EQ(SQLiteDateTimeText(z, TSQLiteDateKind::DateTime), "2024-02-01 01:02:03.123456-01:30");
}

} // namespace
} // namespace kdn2
