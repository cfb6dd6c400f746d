#include "dbaccess/sqlite/uSQLiteDateTime.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "dbaccess/uDbValueText.h"

namespace kdn2 {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 back to 1899-12-30, the day 0 of serial date-times.
constexpr int64_t kSerialEpoch = -25569;
// Julian day of 1899-12-30 00:00.
constexpr double kJulianOfSerialZero = 2415018.5;
// Julian day of 9999-12-31 12:00: from here on, days convert past the year 9999.
constexpr double kJulianEndOfCalendar = 5373484.0;

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

bool ValidDate(int y, int m, int d)
{
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ValidTime(int h, int n, int s) { return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60; }

std::optional<TDateTimeValue> FromSerial(double days, bool allowPast9999)
{
    if (!std::isfinite(days) || std::fabs(days) > 1e7) return std::nullopt;
    // The date is the whole part toward zero; the time of day is the fraction's absolute value.
    int64_t day = static_cast<int64_t>(std::trunc(days));
    int64_t ms = std::llround(std::fabs(days - std::trunc(days)) * kMsPerDay);
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        day += days < 0 ? -1 : 1;
    }
    TDateTimeValue v;
    CivilFromDays(day + kSerialEpoch, v.Year, v.Month, v.Day);
    if (v.Year < 1 || (v.Year > 9999 && !allowPast9999)) return std::nullopt;
    v.Hour = static_cast<int>(ms / 3600000);
    v.Minute = static_cast<int>(ms / 60000 % 60);
    v.Second = static_cast<int>(ms / 1000 % 60);
    v.Nanosecond = static_cast<int>(ms % 1000) * 1000000;
    return v;
}

TDateTimeValue ApplyKind(TDateTimeValue v, TSQLiteDateKind kind)
{
    if (kind == TSQLiteDateKind::Date) {
        v.Hour = v.Minute = v.Second = v.Nanosecond = 0;
    } else if (kind == TSQLiteDateKind::Time) {
        v.Year = 1899;
        v.Month = 12;
        v.Day = 30;
    }
    return v;
}

bool IsSeparator(char c) { return c == ',' || c == '-' || c == '.' || c == '/' || c == ':'; }

// Reads 1 to maxDigits digits at i.
bool ReadNumber(std::string_view s, size_t& i, int maxDigits, int& out)
{
    const size_t start = i;
    out = 0;
    while (i < s.size() && i - start < static_cast<size_t>(maxDigits) && std::isdigit(static_cast<unsigned char>(s[i])))
        out = out * 10 + (s[i++] - '0');
    return i > start;
}

// hh:nn[:ss][.fraction] at i.
bool ParseTime(std::string_view s, size_t& i, TDateTimeValue& v)
{
    if (!ReadNumber(s, i, 2, v.Hour) || i >= s.size() || s[i] != ':') return false;
    ++i;
    if (!ReadNumber(s, i, 2, v.Minute)) return false;
    v.Second = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!ReadNumber(s, i, 2, v.Second)) return false;
    }
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        const size_t start = i;
        int64_t ns = 0;
        int digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            // Digits past nanoseconds are dropped; all up to them are kept.
            if (digits < 9) {
                ns = ns * 10 + (s[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (i == start) return false;
        while (digits < 9) {
            ns *= 10;
            ++digits;
        }
        v.Nanosecond = static_cast<int>(ns);
    }
    return ValidTime(v.Hour, v.Minute, v.Second);
}

// "Z", "+hh:mm", "+hhmm" or "+hh" at i, to the end of the text.
bool ParseZone(std::string_view s, size_t& i, TDateTimeValue& v)
{
    if (i >= s.size()) return true;
    if (s[i] == 'Z' || s[i] == 'z') {
        v.HasZone = true;
        v.ZoneMinutes = 0;
        return ++i == s.size();
    }
    if (s[i] != '+' && s[i] != '-') return false;
    const int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int h = 0, m = 0;
    if (!ReadNumber(s, i, 2, h)) return false;
    if (i < s.size() && s[i] == ':') ++i;
    if (i < s.size() && !ReadNumber(s, i, 2, m)) return false;
    if (h > 23 || m > 59) return false;
    v.HasZone = true;
    v.ZoneMinutes = sign * (h * 60 + m);
    return i == s.size();
}

// yyyy-mm-dd, yyyy/mm/dd, either followed by a blank or "T" and a time; or a time alone.
std::optional<TDateTimeValue> ParseDateTimeText(std::string_view s)
{
    TDateTimeValue v;
    size_t i = 0;
    const size_t digits = s.find_first_not_of("0123456789");
    if (digits != std::string_view::npos && s[digits] == ':') {
        v.Year = 1899;
        v.Month = 12;
        v.Day = 30;
        if (!ParseTime(s, i, v)) return std::nullopt;
    } else {
        if (!ReadNumber(s, i, 4, v.Year) || i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
        const char sep = s[i++];
        if (!ReadNumber(s, i, 2, v.Month) || i >= s.size() || s[i] != sep) return std::nullopt;
        ++i;
        if (!ReadNumber(s, i, 2, v.Day) || !ValidDate(v.Year, v.Month, v.Day)) return std::nullopt;
        if (i < s.size() && (s[i] == ' ' || s[i] == 'T' || s[i] == 't')) {
            ++i;
            if (!ParseTime(s, i, v)) return std::nullopt;
        }
    }
    if (!ParseZone(s, i, v)) return std::nullopt;
    return v;
}

bool IsIntegerText(std::string_view s)
{
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Digits yyyymmddhhnnsszzz (shorter ones padded with zeros, six digits taken as yymmdd of the 2000s).
std::optional<TDateTimeValue> CompactDigits(std::string s)
{
    if (s.size() == 6) s = "20" + s;
    if (s.size() == 7) return std::nullopt;
    s += "000000000";
    s.resize(17);
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    auto num = [&](size_t pos, size_t len) { return std::atoi(s.substr(pos, len).c_str()); };
    TDateTimeValue v;
    v.Year = num(0, 4);
    v.Month = num(4, 2);
    v.Day = num(6, 2);
    v.Hour = num(8, 2);
    v.Minute = num(10, 2);
    v.Second = num(12, 2);
    v.Nanosecond = num(14, 3) * 1000000;
    if (!ValidDate(v.Year, v.Month, v.Day) || !ValidTime(v.Hour, v.Minute, v.Second)) return std::nullopt;
    return v;
}

} // namespace

std::optional<TDateTimeValue> DateTimeFromSerial(double days) { return FromSerial(days, false); }

std::optional<TDateTimeValue> SQLiteJulianToDateTime(double julianDay)
{
    return FromSerial(julianDay - kJulianOfSerialZero, julianDay >= kJulianEndOfCalendar);
}

std::optional<TDateTimeValue> SQLiteRealToDateTime(double value, TSQLiteDateKind kind, bool nativeDate)
{
    auto v = nativeDate ? SQLiteJulianToDateTime(value) : DateTimeFromSerial(value);
    if (!v) return std::nullopt;
    return ApplyKind(*v, kind);
}

std::optional<TDateTimeValue> SQLiteTextToDateTime(std::string_view text, TSQLiteDateKind kind, bool nativeDate)
{
    // An empty text or a lone letter (what a CSV import leaves in a date column) is no date: a made-up
    // 1899-12-30 would replace it in every export. A lone digit is read as any other integer.
    if (text.empty() || (text.size() == 1 && (text[0] < '0' || text[0] > '9'))) return std::nullopt;
    int separators = 0;
    for (size_t i = text.size() - 1; i >= 1; --i)
        if (IsSeparator(text[i])) ++separators;
    if (separators >= 2) {
        auto v = ParseDateTimeText(text);
        if (!v) return std::nullopt;
        return ApplyKind(*v, kind);
    }
    if (separators == 1) {
        const std::string s(text);
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        if (end && *end == '\0') return SQLiteRealToDateTime(d, kind, nativeDate);
        // "hh:nn" is a time, not a number.
        auto v = ParseDateTimeText(text);
        if (!v) return std::nullopt;
        return ApplyKind(*v, kind);
    }
    if (!IsIntegerText(text)) return std::nullopt;
    const std::string s(text);
    const long long n = std::strtoll(s.c_str(), nullptr, 10);
    if (!nativeDate) return SQLiteRealToDateTime(static_cast<double>(n), kind, false);
    if (kind != TSQLiteDateKind::Time && n >= 1721425.5 && n < 5373485) {
        auto v = SQLiteJulianToDateTime(static_cast<double>(n));
        if (!v) return std::nullopt;
        return ApplyKind(*v, kind);
    }
    // Digits that are neither a Julian day nor a compact date (a Unix time such as 1700000000) are no date: a
    // made-up 9999-12-31 in their place would be exported and stored back instead of the number.
    auto v = CompactDigits(s);
    if (!v) return std::nullopt;
    return ApplyKind(*v, kind);
}

namespace {

// Zero-padded digits without a format call: every date a batch binds goes through here.
void AppendDigits(std::string& out, int value, int width)
{
    if (value < 0) {
        out += fmt::format("{:0{}}", value, width);
        return;
    }
    // Written backwards into a buffer and appended at once: a character at a time, the dates of an export took
    // a twentieth of its time here.
    char digits[12];
    char* const end = digits + sizeof digits;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (end - at < width && at > digits) *--at = '0';
    out.append(at, static_cast<size_t>(end - at));
}

} // namespace

std::string SQLiteDateTimeText(const TDateTimeValue& v, TSQLiteDateKind kind)
{
    std::string out;
    out.reserve(32);
    AppendSQLiteDateTimeText(out, v, kind);
    return out;
}

void AppendSQLiteDateTimeText(std::string& out, const TDateTimeValue& v, TSQLiteDateKind kind)
{
    // A year before 1 as PostgreSQL writes it, counted back with " BC" after the whole value, as the ODBC road's
    // text stores it: SQLite's own date functions read no year below 0 either way.
    const bool bc = kind != TSQLiteDateKind::Time && v.Year < 1;
    if (kind != TSQLiteDateKind::Time) {
        AppendDigits(out, bc ? 1 - v.Year : v.Year, 4);
        out += '-';
        AppendDigits(out, v.Month, 2);
        out += '-';
        AppendDigits(out, v.Day, 2);
    }
    if (kind == TSQLiteDateKind::Date) {
        if (bc) out += " BC";
        return;
    }
    if (kind != TSQLiteDateKind::Time) out += ' ';
    AppendDigits(out, v.Hour, 2);
    out += ':';
    AppendDigits(out, v.Minute, 2);
    out += ':';
    AppendDigits(out, v.Second, 2);
    if (v.Nanosecond != 0) {
        out += '.';
        if (v.Nanosecond % 1000000 == 0)
            AppendDigits(out, v.Nanosecond / 1000000, 3);
        else if (v.Nanosecond % 1000 == 0)
            AppendDigits(out, v.Nanosecond / 1000, 6);
        else
            AppendDigits(out, v.Nanosecond, 9);
    }
    if (v.HasZone) {
        const int m = v.ZoneMinutes < 0 ? -v.ZoneMinutes : v.ZoneMinutes;
        out += v.ZoneMinutes < 0 ? '-' : '+';
        AppendDigits(out, m / 60, 2);
        out += ':';
        AppendDigits(out, m % 60, 2);
    }
    if (bc) out += " BC";
}

} // namespace kdn2
