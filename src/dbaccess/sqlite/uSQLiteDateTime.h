// How SQLite date, time and date-time columns, which hold text or numbers, become date-time values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/uDataTypes.h"

namespace kdn2 {

// Which part of a date-time a column keeps.
enum class TSQLiteDateKind { Date, Time, DateTime };

// The date-time a stored text stands for: ISO-like date and time text, a Julian day (with nativeDate) or days since
// 1899-12-30 (without), or compact digits yyyymmddhhnnsszzz; nothing when the text is none of these (an integer
// outside the Julian days that is no compact date either).
std::optional<TDateTimeValue> SQLiteTextToDateTime(std::string_view text, TSQLiteDateKind kind, bool nativeDate);

// The date-time of a stored real number: a Julian day with nativeDate, days since 1899-12-30 without.
std::optional<TDateTimeValue> SQLiteRealToDateTime(double value, TSQLiteDateKind kind, bool nativeDate);

// Julian day number to date-time; from 5373484 (9999-12-31 12:00) on, values convert past the year 9999.
std::optional<TDateTimeValue> SQLiteJulianToDateTime(double julianDay);

// Days since 1899-12-30 with the time of day as fraction, to date-time; nothing outside the years 1 to 9999.
std::optional<TDateTimeValue> DateTimeFromSerial(double days);

// The text a date-time is stored as: "yyyy-mm-dd", "hh:nn:ss" or both, with the fraction and zone it carries; a year
// before 1 counted back, " BC" after the whole ("0044-03-15 BC").
std::string SQLiteDateTimeText(const TDateTimeValue& value, TSQLiteDateKind kind);
// The same text appended to out.
void AppendSQLiteDateTimeText(std::string& out, const TDateTimeValue& value, TSQLiteDateKind kind);

} // namespace kdn2
