// Dates and times of CSV fields read in the import's layouts.
#include "batch/uKdExBatchDateText.h"

#include <cstdint>
#include <fmt/format.h>
#include <string>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"

namespace kdn2 {

namespace {

// Years counted on through 0 (1 BC) and below, so the rule holds before year 1 too.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The year's range is the database's to judge: PostgreSQL's dates reach 4713 BC and 5874897 AD.
bool ValidDate(int y, int m, int d)
{
    // The table holds February's 28 days, and the return adds the leap day: ValidDate(2024, 2, 29)
    // passes as 28 + 1, while 1900 is not leap and gets no 29th. The month is range-checked before
    // it indexes the table.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    return d <= kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Reads an unsigned number at i; false when there is none.
bool ReadNumber(std::string_view s, size_t& i, int& value, size_t maxDigits = 9)
{
    // maxDigits caps the digits read, so the default of nine keeps the value within an int (at
    // most 999999999). Digits past the cap are left at i for the caller to reject.
    const size_t start = i;
    value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits) value = value * 10 + (s[i++] - '0');
    return i > start;
}

// Removes the " BC" that ends the text of a date before year 1 (its year counted back from 1); false when there is
// none.
bool StripEra(std::string_view& s)
{
    // The final "BC" matches in any case and must follow a blank. Blanks before it are trimmed
    // too, so "0044/03/15  BC" leaves "0044/03/15".
    if (s.size() < 3 || !SameText(s.substr(s.size() - 2), "BC") || s[s.size() - 3] != ' ') return false;
    s.remove_suffix(3);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return true;
}

// The date at the start of s, numbers in the order of the format's y, m and d; i is left after it. bc counts the
// year back from 1.
bool ParseDatePart(std::string_view s, size_t& i, const TBatchDateTimeFormat& format, TDateTimeValue& v, bool bc)
{
    // Order of the three parts from the format letters.
    char order[3] = {'y', 'm', 'd'};
    int n = 0;
    char last = 0;
    // Runs of one letter count once and the first three runs set the order. "dd/mm/yyyy" gives d,
    // m, y. The | 0x20 lowers 'Y', 'M' and 'D'. With fewer than three runs, the remaining slots
    // keep their y, m, d defaults.
    for (char c : format.ShortDateFormat) {
        const char l = static_cast<char>(c | 0x20);
        if ((l == 'y' || l == 'm' || l == 'd') && l != last && n < 3) order[n++] = l;
        if (l == 'y' || l == 'm' || l == 'd') last = l;
    }
    int parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != format.DateSeparator) return false;
            ++i;
        }
        if (!ReadNumber(s, i, parts[k])) return false;
    }
    for (int k = 0; k < 3; ++k) {
        if (order[k] == 'y')
            v.Year = parts[k];
        else if (order[k] == 'm')
            v.Month = parts[k];
        else
            v.Day = parts[k];
    }
    // Year 0 is refused before the era applies. With bc, "0044 BC" becomes 1 - 44 = -43, a year
    // counted through 0, which IsLeapYear and ValidDate then judge.
    if (v.Year < 1) return false;
    if (bc) v.Year = 1 - v.Year;
    return ValidDate(v.Year, v.Month, v.Day);
}

// h:n[:s[.fraction]] at i.
bool ParseTimePart(std::string_view s, size_t& i, const TBatchDateTimeFormat& format, TDateTimeValue& v)
{
    // Hours and minutes take at most two digits each. Seconds are optional, and a fraction is read
    // only after seconds.
    if (!ReadNumber(s, i, v.Hour, 2)) return false;
    if (i >= s.size() || s[i] != format.TimeSeparator) return false;
    ++i;
    if (!ReadNumber(s, i, v.Minute, 2)) return false;
    if (i < s.size() && s[i] == format.TimeSeparator) {
        ++i;
        if (!ReadNumber(s, i, v.Second, 2)) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            const size_t start = i;
            int digits = 0;
            v.Nanosecond = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                // Digits past the ninth are consumed but dropped, which truncates. The loop after
                // scales to nanoseconds, so ".5" gives 5, which becomes 500000000.
                if (digits < 9) {
                    v.Nanosecond = v.Nanosecond * 10 + (s[i] - '0');
                    ++digits;
                }
                ++i;
            }
            // A dot followed by no digit fails the time.
            if (i == start) return false;
            for (; digits < 9; ++digits) v.Nanosecond *= 10;
        }
    }
    // 24:00:00 is the end of the day, which PostgreSQL keeps apart from the next day's 00:00:00.
    const bool endOfDay = v.Hour == 24 && v.Minute == 0 && v.Second == 0 && v.Nanosecond == 0;
    return (v.Hour <= 23 || endOfDay) && v.Minute <= 59 && v.Second <= 59;
}

} // namespace

bool IsTimeSpanText(std::string_view s)
{
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    size_t hours = 0;
    while (hours < s.size() && s[hours] >= '0' && s[hours] <= '9') ++hours;
    // The hours take one to three digits, followed by ":mm:ss". Checked against 5, the tens of
    // minutes and seconds reach 59 at most. "1000:00:00" is no span.
    if (hours == 0 || hours > 3 || s.size() < hours + 6 || s[hours] != ':' || s[hours + 3] != ':') return false;
    for (size_t i : {hours + 1, hours + 2, hours + 4, hours + 5})
        if (s[i] < '0' || s[i] > '9') return false;
    if (s[hours + 1] > '5' || s[hours + 4] > '5') return false;
    size_t rest = hours + 6;
    if (rest < s.size()) {
        if (s[rest] != '.' || rest + 1 == s.size()) return false;
        for (++rest; rest < s.size(); ++rest)
            if (s[rest] < '0' || s[rest] > '9') return false;
    }
    const int h = std::stoi(std::string(s.substr(0, hours)));
    // Every negative text is a span, and so is any hour count past 24. Below 24 it is a time of
    // day. For exactly 24 the digits after decide: "24:00:00" is false, "24:00:01" is true, and
    // "838:59:59" is true.
    if (negative || h != 24) return negative || h > 24;
    // 24:00:00 itself is the end of a day, which every database reads as a time of day.
    return s.substr(hours + 1).find_first_not_of("0:.") != std::string_view::npos;
}

TDateTimeValue TextToDate(std::string_view text, const TBatchDateTimeFormat& format)
{
    std::string_view s = Trim(text);
    const bool bc = StripEra(s);
    TDateTimeValue v;
    size_t i = 0;
    // The whole trimmed text must be the date. Anything left after it fails, and the era is
    // stripped first so that bc reaches the year.
    if (!ParseDatePart(s, i, format, v, bc) || i != s.size())
        throw EConvertError(fmt::format("'{}' is not a valid date", text));
    return v;
}

TDateTimeValue TextToTime(std::string_view text, const TBatchDateTimeFormat& format, bool& bSecondsOffset)
{
    const std::string_view s = Trim(text);
    TDateTimeValue v;
    size_t i = 0;
    bool ok = ParseTimePart(s, i, format, v);
    bSecondsOffset = false;
    if (ok && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i++] == '-' ? -1 : 1;
        int offset[3] = {0, 0, 0};
        // The offset hours take up to two digits and may be followed by ":mm" and ":ss". The ++i
        // inside the call skips each colon.
        ok = ReadNumber(s, i, offset[0], 2);
        for (int k = 1; ok && k < 3 && i < s.size() && s[i] == ':'; ++k) ok = ReadNumber(s, ++i, offset[k], 2);
        ok = ok && offset[0] <= 15 && offset[1] <= 59 && offset[2] <= 59;
        v.HasZone = true;
        // "-03:30" gives -(3 * 60 + 30) = -210 minutes. Offset seconds are left out of the minutes
        // and only reported through bSecondsOffset.
        v.ZoneMinutes = sign * (offset[0] * 60 + offset[1]);
        bSecondsOffset = offset[2] != 0;
    }
    if (!ok || i != s.size()) throw EConvertError(fmt::format("'{}' is not a valid time", text));
    return v;
}

TDateTimeValue TextToDateTime(std::string_view text, const TBatchDateTimeFormat& format)
{
    std::string_view s = Trim(text);
    const bool bc = StripEra(s);
    TDateTimeValue v;
    size_t i = 0;
    bool ok = ParseDatePart(s, i, format, v, bc);
    // A date with nothing after it is a whole date-time. Otherwise blanks are skipped, and a time
    // must end the text.
    if (ok && i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        ok = ParseTimePart(s, i, format, v) && i == s.size();
    }
    if (!ok) throw EConvertError(fmt::format("'{}' is not a valid date and time", text));
    return v;
}

bool IsZeroInDateText(std::string_view text)
{
    const std::string_view s = Trim(text);
    const auto digits = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    const auto separator = [&](size_t at) { return at < s.size() && (s[at] == '-' || s[at] == '/'); };
    // The layout is fixed as yyyy?mm?dd, with '-' or '/' at positions 4 and 7.
    if (!digits(0, 4) || !separator(4) || !digits(5, 2) || !separator(7) || !digits(8, 2)) return false;
    // Only a zero month or day counts: "2024-00-15" is true, "0000-01-01" is false.
    if (s.substr(5, 2) != "00" && s.substr(8, 2) != "00") return false;
    if (s.size() == 10) return true;
    // The time part: "hh:nn[:ss[.fraction]]" and nothing else.
    size_t i = 10;
    if (s[i] != ' ' && s[i] != 'T') return false;
    ++i;
    // The bound check guards s[i + 2] before it is read. "hh:nn" must be exactly two digits each.
    if (!digits(i, 2) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(i + 3, 2)) return false;
    i += 5;
    if (i < s.size()) {
        if (s[i] != ':' || !digits(i + 1, 2)) return false;
        i += 3;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digits(i, 1)) return false;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        }
    }
    return i == s.size();
}

std::string WithDateSeparator(std::string text, bool bSlash)
{
    // Every '-' or '/' in the whole text is swapped, not only those in the date. InstantAtZone
    // therefore passes only the part before the offset's sign.
    for (char& c : text) {
        if (bSlash && c == '-')
            c = '/';
        else if (!bSlash && c == '/')
            c = '-';
    }
    return text;
}

TDateTimeValue ReadDateTime(std::string_view sText, const TBatchDateTimeFormat& format, bool bSlash)
{
    std::string text = WithDateSeparator(std::string(sText), bSlash);
    // Every 'T' becomes a blank, so "2024/01/15T12:00:00" reads as date, then time.
    for (char& c : text)
        if (c == 'T') c = ' ';
    return TextToDateTime(text, format);
}

std::optional<TDateTimeValue> InstantAtZone(std::string_view text, const TBatchDateTimeFormat& format, bool bSlash,
                                            const TWallClockZone& zone)
{
    // The sign is searched for only after the first colon, so the dashes of a date such as
    // "2024-01-15" are never taken as the offset.
    const size_t sign = text.find_first_of("+-", text.find(':'));
    size_t i = sign + 1;
    int parts[3] = {0, 0, 0};
    // The offset hours must be exactly two digits (i == sign + 3): "+9" fails, "+09" reads.
    bool ok = ReadNumber(text, i, parts[0], 2) && i == sign + 3;
    for (int k = 1; ok && k < 3 && i < text.size(); ++k) {
        const size_t start = i + 1;
        // start is taken before ++i skips the colon, so i == start + 2 demands exactly two digits
        // for minutes and for seconds.
        ok = text[i] == ':' && ReadNumber(text, ++i, parts[k], 2) && i == start + 2;
    }
    if (!ok || i != text.size() || parts[1] > 59 || parts[2] > 59) return std::nullopt;
    // "+09:00" gives 32400 seconds and "-03:30" gives -12600. The wall clock before the sign is
    // then moved by that offset into the zone.
    const int64_t offset = (text[sign] == '-' ? -1 : 1) * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return WallClockInZone(ReadDateTime(text.substr(0, sign), format, bSlash), offset, zone);
}

} // namespace kdn2
