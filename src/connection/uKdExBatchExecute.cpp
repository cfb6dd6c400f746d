// Batch inserters: CSV text to typed values, and the five ways rows reach a table.
#include "connection/uKdExBatchExecute.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "dbaccess/uDbAccess.h"
#include "util/uFieldText.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

// Strips every byte at or below the space character from both ends, so tabs, CR, LF and other
// control bytes go too. The result is a view into the argument's storage; blank or empty text
// gives an empty view.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

// "[-]h:mm:ss[.f]" with a sign or at least 24 hours: a span of time, not a time of day.
bool IsTimeSpanText(std::string_view s)
{
    // A leading "-" is taken off before the hour digits are counted; the sign alone is enough to
    // make the text a span.
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    size_t hours = 0;
    while (hours < s.size() && s[hours] >= '0' && s[hours] <= '9') ++hours;
    // One to three hour digits, then ":mm:ss" with the colons at fixed places: "838:59:59" has 3
    // hour digits and needs at least 9 characters.
    if (hours == 0 || hours > 3 || s.size() < hours + 6 || s[hours] != ':' || s[hours + 3] != ':') return false;
    for (size_t i : {hours + 1, hours + 2, hours + 4, hours + 5})
        if (s[i] < '0' || s[i] > '9') return false;
    // The tens digits of minutes and seconds are at most 5, so each part stays within 00 to 59.
    if (s[hours + 1] > '5' || s[hours + 4] > '5') return false;
    size_t rest = hours + 6;
    if (rest < s.size()) {
        // A fraction must be "." followed by at least one digit: "10:00:00." is refused, and so is
        // any other trailing text.
        if (s[rest] != '.' || rest + 1 == s.size()) return false;
        for (++rest; rest < s.size(); ++rest)
            if (s[rest] < '0' || s[rest] > '9') return false;
    }
    // At most three digits were counted, so stoi cannot overflow here.
    const int h = std::stoi(std::string(s.substr(0, hours)));
    // "-01:00:00" and "25:00:00" are spans; "23:59:59" is not. A negative "-24:..." returns true
    // here too; only a plain 24 hours goes on to the next test.
    if (negative || h != 24) return negative || h > 24;
    // 24:00:00 itself is the end of a day, which every database reads as a time of day.
    return s.substr(hours + 1).find_first_not_of("0:.") != std::string_view::npos;
}

[[noreturn]] void RaiseConvert(const char* pattern, std::string_view text)
{
    // The pattern is chosen at run time, hence fmt::runtime; "{}" receives the text as the caller
    // gave it, untrimmed.
    throw EConvertError(fmt::format(fmt::runtime(pattern), text));
}

// Reads an optional sign, then an optional "$" that switches to base 16 ("-$FF" gives -255);
// surrounding blanks are trimmed. A "$" with no digits, a second sign or trailing text raises
// EConvertError.
int64_t TextToInt64(std::string_view text)
{
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // A negative value may reach 2^63 in magnitude so that the smallest int64 reads; a positive
    // one stops at 2^63 - 1.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    // from_chars reports a magnitude beyond uint64 as an error, and the end check refuses text
    // such as "12abc".
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || magnitude > limit)
        RaiseConvert("'{}' is not a valid integer value.", text);
    // The unsigned negation gives the two's-complement pattern, so a magnitude of 2^63 with "-"
    // becomes the smallest int64.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

template <typename T>
T TextToIntOf(std::string_view text)
{
    // Read at full width first, then range-checked for T: "40000" fails for int16_t, since it is
    // above 32767.
    const int64_t v = TextToInt64(text);
    // A value that does not fit the column is refused, never cut down to its low bits.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        RaiseConvert("'{}' is not a valid integer value.", text);
    return static_cast<T>(v);
}

// from_chars reads no leading "+", so one is removed first. It uses "." as the decimal point in
// any locale, accepts exponents and the inf and nan words, and must consume the whole trimmed
// text. A value out of double's range returns false.
bool TryTextToFloat(std::string_view text, double& value)
{
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

// Raises EConvertError naming the untrimmed text; the parsing is TryTextToFloat's.
double TextToFloat(std::string_view text)
{
    double v = 0;
    if (!TryTextToFloat(text, v)) RaiseConvert("'{}' is not a valid floating point value", text);
    return v;
}

// "True" and "False" match in any case; otherwise any number is read and nonzero means true: "0.0"
// gives false, "2" and "-1" give true, "yes" raises.
bool TextToBool(std::string_view text)
{
    const std::string_view s = Trim(text);
    if (SameText(s, "True")) return true;
    if (SameText(s, "False")) return false;
    double v = 0;
    if (TryTextToFloat(s, v)) return v != 0;
    RaiseConvert("'{}' is not a valid boolean value", text);
}

// Sign, digits with an optional point, optional exponent: the decimal text the databases read exactly.
bool IsDecimalText(std::string_view s)
{
    // Does not trim and does not read "NaN" or hex; callers trim first.
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit overall: ".5" and "5." pass, "." and "+" fail.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        // An exponent needs digits: "1e" fails, "1e+3" passes.
        if (exp == 0) return false;
    }
    return i == s.size();
}

// Returns the trimmed digits as written, trailing zeros kept; only a leading "+" is removed, so
// "+12.50" becomes "12.50".
TDecimalText TextToBcd(std::string_view text)
{
    std::string_view s = Trim(text);
    // Values outside the number line, as the export writes them: the database's own words for them.
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return TDecimalText{std::string(s)};
    if (!IsDecimalText(s)) RaiseConvert("'{}' is not a valid BCD value", text);
    // IsDecimalText demands a digit, so s is not empty here.
    if (s.front() == '+') s.remove_prefix(1);
    return TDecimalText{std::string(s)};
}

// Ten-thousandths, rounded half away from zero at the fifth decimal.
int64_t TextToCurrency(std::string_view text)
{
    // The sign is stripped for the plain-digit path below; the exponent path reads the whole
    // original text, sign included.
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.find_first_of("eE") != std::string_view::npos) {
        double d = 0;
        // The bound sits just under int64's maximum divided by 10000, so the scaled double rounds
        // into range: "1.5e2" gives 150, then 1500000.
        if (!TryTextToFloat(text, d) || !std::isfinite(d) || std::fabs(d) >= 922337203685477.0)
            RaiseConvert("'{}' is not a valid floating point value", text);
        return std::llround(d * 10000.0);
    }
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    // Only digits on each side of the point, and not both sides empty: "5." and ".25" are read,
    // "." and "--5" are refused.
    if ((whole.empty() && fraction.empty()) || whole.find_first_not_of("0123456789") != std::string_view::npos ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos)
        RaiseConvert("'{}' is not a valid floating point value", text);
    // A 128-bit accumulator lets the whole part be built and checked without overflowing first.
    __int128 v = 0;
    for (char c : whole) {
        v = v * 10 + (c - '0');
        // The check stops the loop once the value passes 2^64, so a long digit string cannot
        // overflow the accumulator.
        if (v > (__int128{1} << 64)) RaiseConvert("'{}' is not a valid floating point value", text);
    }
    // Exactly four fraction digits are appended, zeros padding a shorter fraction: "12.3" gives
    // 123000.
    for (size_t i = 0; i < 4; ++i) v = v * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    // Only the fifth fraction digit decides rounding: "1.23456" gives 12345 + 1 = 12346, while
    // "0.00004" gives 0; later digits are ignored.
    if (fraction.size() > 4 && fraction[4] >= '5') v += 1;
    // Anything past int64's maximum is refused after rounding, so the value always fits the cast
    // below.
    if (v > std::numeric_limits<int64_t>::max()) RaiseConvert("'{}' is not a valid floating point value", text);
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

// True when the plain decimal amount fits a currency value's ten-thousandths.
bool FitsCurrency(std::string_view amount)
{
    // Exponent text is let through here; TextToCurrency's double path then checks its range.
    if (amount.find_first_of("eE") != std::string_view::npos) return true;
    if (!amount.empty() && (amount.front() == '-' || amount.front() == '+')) amount.remove_prefix(1);
    std::string_view whole = amount.substr(0, amount.find('.'));
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    // Leading zeros are dropped and the whole digits counted; at equal length a string comparison
    // orders like the numbers. "922337203685477.99" has 15 digits that do not compare below, so it
    // goes as decimal text.
    return whole.size() < 15 || (whole.size() == 15 && whole < "922337203685477");
}

// Years counted on through 0 (1 BC) and below, so the rule holds before year 1 too.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The year's range is the database's to judge: PostgreSQL's dates reach 4713 BC and 5874897 AD.
bool ValidDate(int y, int m, int d)
{
    // Indexed only after the month is checked to lie in 1 to 12; February's 28 gains one in a leap
    // year.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    // Day 29 of month 2 passes for year 2000 and fails for 1900.
    return d <= kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

// Reads an unsigned number at i; false when there is none.
bool ReadNumber(std::string_view s, size_t& i, int& value, size_t maxDigits = 9)
{
    // maxDigits caps both the value and how far i moves: the default 9 keeps the value below int's
    // limit, and with 2, "123" reads 12 and leaves "3" for the caller's next check.
    const size_t start = i;
    value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < maxDigits) value = value * 10 + (s[i++] - '0');
    return i > start;
}

// Removes the " BC" that ends the text of a date before year 1 (its year counted back from 1); false when there is
// none.
bool StripEra(std::string_view& s)
{
    // Needs one blank before a "BC" in any case: "44 BC" is stripped and reports true, "44BC"
    // stays and later fails to parse.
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
    // Collects the first three distinct runs of y, m or d letters in the format, case folded by |
    // 0x20: "dd.mm.yyyy" gives d, m, y and "yyyy/mm/dd" gives y, m, d.
    int n = 0;
    char last = 0;
    for (char c : format.ShortDateFormat) {
        const char l = static_cast<char>(c | 0x20);
        if ((l == 'y' || l == 'm' || l == 'd') && l != last && n < 3) order[n++] = l;
        if (l == 'y' || l == 'm' || l == 'd') last = l;
    }
    int parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            // Between numbers only the format's one DateSeparator is accepted, which the
            // constructor chose to match the text after adjustment.
            if (i >= s.size() || s[i] != format.DateSeparator) return false;
            ++i;
        }
        // Each part may have up to nine digits; ValidDate then judges the month and day.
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
    // A written year below 1 is refused before the era applies; with bc, "1 BC" becomes year 0 and
    // "44 BC" becomes -43.
    if (v.Year < 1) return false;
    if (bc) v.Year = 1 - v.Year;
    return ValidDate(v.Year, v.Month, v.Day);
}

// h:n[:s[.fraction]] at i.
bool ParseTimePart(std::string_view s, size_t& i, const TBatchDateTimeFormat& format, TDateTimeValue& v)
{
    // Hour and minute take at most two digits each and need the format's TimeSeparator between
    // them; seconds are optional.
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
            // Fraction digits past the ninth are read and dropped; fewer are scaled up, so ".5"
            // gives 500000000 nanoseconds.
            v.Nanosecond = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                if (digits < 9) {
                    v.Nanosecond = v.Nanosecond * 10 + (s[i] - '0');
                    ++digits;
                }
                ++i;
            }
            // A "." with no digit after it is refused.
            if (i == start) return false;
            for (; digits < 9; ++digits) v.Nanosecond *= 10;
        }
    }
    // 24:00:00 is the end of the day, which PostgreSQL keeps apart from the next day's 00:00:00.
    const bool endOfDay = v.Hour == 24 && v.Minute == 0 && v.Second == 0 && v.Nanosecond == 0;
    // Minute and second at most 59; hour 24 passes only with every other part zero.
    return (v.Hour <= 23 || endOfDay) && v.Minute <= 59 && v.Second <= 59;
}

// After the era is stripped, the whole text must be a date, so a time part is refused. The message
// quotes the text as passed, which callers have already adjusted for separators.
TDateTimeValue TextToDate(std::string_view text, const TBatchDateTimeFormat& format)
{
    std::string_view s = Trim(text);
    const bool bc = StripEra(s);
    TDateTimeValue v;
    size_t i = 0;
    if (!ParseDatePart(s, i, format, v, bc) || i != s.size()) RaiseConvert("'{}' is not a valid date", text);
    return v;
}

// A time, and the offset from UTC that may follow it ("+14:00", "-03:30", "+09"): part of the value of PostgreSQL's
// time with time zone. bSecondsOffset tells of an offset with seconds ("+01:02:03"), which the value has no place
// for: the database that wrote it reads its text.
TDateTimeValue TextToTime(std::string_view text, const TBatchDateTimeFormat& format, bool& bSecondsOffset)
{
    // The zone offset is read only when "+" or "-" directly follows the time: "10:00:00+05:30"
    // gives ZoneMinutes 330, "-03:30" gives -210, "+09" gives 540.
    const std::string_view s = Trim(text);
    TDateTimeValue v;
    size_t i = 0;
    bool ok = ParseTimePart(s, i, format, v);
    bSecondsOffset = false;
    if (ok && i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i++] == '-' ? -1 : 1;
        int offset[3] = {0, 0, 0};
        ok = ReadNumber(s, i, offset[0], 2);
        // ++i steps past the ":" before each further number is read; at most three offset parts.
        for (int k = 1; ok && k < 3 && i < s.size() && s[i] == ':'; ++k) ok = ReadNumber(s, ++i, offset[k], 2);
        // Offset hours at most 15, minutes and seconds at most 59.
        ok = ok && offset[0] <= 15 && offset[1] <= 59 && offset[2] <= 59;
        v.HasZone = true;
        // Seconds of the offset have no place in ZoneMinutes; the flag below sends such a value on
        // as text.
        v.ZoneMinutes = sign * (offset[0] * 60 + offset[1]);
        bSecondsOffset = offset[2] != 0;
    }
    if (!ok || i != s.size()) RaiseConvert("'{}' is not a valid time", text);
    return v;
}

// A date alone is accepted; when text follows it, blanks are skipped and a full time must end the
// text. A "T" separator was turned into a blank by the caller.
TDateTimeValue TextToDateTime(std::string_view text, const TBatchDateTimeFormat& format)
{
    std::string_view s = Trim(text);
    const bool bc = StripEra(s);
    TDateTimeValue v;
    size_t i = 0;
    bool ok = ParseDatePart(s, i, format, v, bc);
    if (ok && i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        ok = ParseTimePart(s, i, format, v) && i == s.size();
    }
    if (!ok) RaiseConvert("'{}' is not a valid date and time", text);
    return v;
}

std::string DatePart(const TDateTimeValue& v, const char* sep)
{
    // fmt counts the sign within the zero-padded width, so year -43 prints as "-043" and year 5 as
    // "0005".
    return fmt::format("{:04}{}{:02}{}{:02}", v.Year, sep, v.Month, sep, v.Day);
}
std::string TimePart(const TDateTimeValue& v, char msSep)
{
    // Only milliseconds appear: 123456789 ns gives "123". msSep puts ":" before them for SQL
    // Server's style 14, "." elsewhere.
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", v.Hour, v.Minute, v.Second, msSep, v.Nanosecond / 1000000);
}

// The three digits after the milliseconds, when the value has any (the server keeps no more than microseconds).
std::string MicrosecondDigits(const TDateTimeValue& v)
{
    // 123456789 ns gives 123456 microseconds, mod 1000 gives "456", which follows TimePart's
    // "123"; 123000000 ns adds nothing.
    const int micro = v.Nanosecond / 1000 % 1000;
    return micro == 0 ? std::string() : fmt::format("{:03}", micro);
}

// A name between the connection's quote characters, a closing quote inside it doubled.
std::string QuoteColumn(const std::string& name, const std::string& quoteStart, const std::string& quoteEnd)
{
    // Without a closing quote string the name follows the opening one unchanged.
    if (quoteEnd.empty()) return quoteStart + name;
    // With "[" and "]", the name a]b becomes [a]]b].
    return quoteStart + ReplaceTextAll(name, quoteEnd, quoteEnd + quoteEnd) + quoteEnd;
}

// A date with a zero month or day (MySQL's "0000-00-00", with a zero time or not), as the export writes it: no day
// of the calendar, so it cannot be read as one; the database that made it reads it as text.
bool IsZeroInDateText(std::string_view text)
{
    const std::string_view s = Trim(text);
    // The lambda checks bounds itself, so a short text just fails the pattern.
    const auto digits = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    const auto separator = [&](size_t at) { return at < s.size() && (s[at] == '-' || s[at] == '/'); };
    // Four digits, a "-" or "/", two digits, a separator, two digits; the year's value is not
    // judged.
    if (!digits(0, 4) || !separator(4) || !digits(5, 2) || !separator(7) || !digits(8, 2)) return false;
    // The text is taken only when the month or the day is "00"; a real calendar date returns false
    // here and is parsed normally.
    if (s.substr(5, 2) != "00" && s.substr(8, 2) != "00") return false;
    if (s.size() == 10) return true;
    // The time part: "hh:nn[:ss[.fraction]]" and nothing else.
    size_t i = 10;
    // Reached only when the text is longer than 10, so s[10] exists; the time may follow a blank
    // or a "T".
    if (s[i] != ' ' && s[i] != 'T') return false;
    ++i;
    // Hours and minutes as two digits each around ":"; the size check guards the index of the
    // colon.
    if (!digits(i, 2) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(i + 3, 2)) return false;
    i += 5;
    if (i < s.size()) {
        // Seconds, when present, need ":" and two digits; a fraction then needs at least one
        // digit.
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

TDbQuery& RequireQuery(const std::unique_ptr<TDbQuery>& query)
{
    // The query is made by Start; a setter or Post before it raises here.
    if (!query) throw Exception("The batch statement is not started.");
    return *query;
}

} // namespace

// Renders ten-thousandths as a decimal with trailing fraction zeros dropped: 12345 gives "1.2345",
// 15000 gives "1.5", 20000 gives "2", -5 gives "-0.0005".
std::string CurrencyToText(int64_t value)
{
    const bool negative = value < 0;
    // The negation is unsigned, so the smallest int64 still yields its magnitude.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string text = std::to_string(magnitude / 10000);
    std::string fraction = fmt::format("{:04}", magnitude % 10000);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return negative ? "-" + text : text;
}

// ---- base ----

TKdExBatchExecute::TKdExBatchExecute(int nBatchSize) : m_nBatchSize(nBatchSize)
{
    // A date format option replaces both date formats; otherwise the long format takes the short
    // one's value.
    const std::string& dateFormat = Option().IEDateFormat;
    if (!dateFormat.empty()) {
        m_DateTimeFormat.ShortDateFormat = dateFormat;
        m_DateTimeFormat.LongDateFormat = dateFormat;
    } else {
        m_DateTimeFormat.LongDateFormat = m_DateTimeFormat.ShortDateFormat;
    }
    std::string timeFormat = Option().IETimeFormat.empty() ? std::string("hh:nn:ss") : Option().IETimeFormat;
    // Any ".zzz" is removed and one appended, so "hh:nn:ss.zzz" stays as it is and "hh:nn" becomes
    // "hh:nn.zzz".
    timeFormat = ReplaceTextAll(timeFormat, ".zzz", "") + ".zzz";
    m_DateTimeFormat.LongTimeFormat = timeFormat;
    m_DateTimeFormat.ShortTimeFormat = timeFormat;
    // The slash flag decides how adjustDate rewrites date text: "-" to "/" when true, "/" to "-"
    // when false.
    m_bDateSeparatorSlash = m_DateTimeFormat.LongDateFormat.find('/') != std::string::npos;
    // The separators the numbers are read between: the first one the formats use, else the program's own.
    m_DateTimeFormat.DateSeparator = '/';
    // The first "/", "-" or "." in the short format is kept; "dd.mm.yyyy" gives ".", a format
    // without any leaves "/".
    for (char c : m_DateTimeFormat.ShortDateFormat) {
        if (c == '/' || c == '-' || c == '.') {
            m_DateTimeFormat.DateSeparator = c;
            break;
        }
    }
    // The adjustment below turns "-" and "/" into each other; the reader then needs the separator that results.
    if (m_DateTimeFormat.DateSeparator != '.') m_DateTimeFormat.DateSeparator = m_bDateSeparatorSlash ? '/' : '-';
}

TKdExBatchExecute::~TKdExBatchExecute() = default;

// A null list leaves any kept columns as they were; otherwise a new list is built from the entries
// and the primary keys.
void TKdExBatchExecute::KeepColumns(const TColumnList* columns)
{
    if (!columns) return;
    m_Columns = std::make_unique<TColumnList>();
    for (const auto& e : columns->Items()) m_Columns->AddColumnInfo(*e.Object);
    m_Columns->PrimaryKeys = columns->PrimaryKeys;
}

// The size is unused here; the type stored is the converted one that SetParamFromTextOfType
// dispatches on.
void TKdExBatchExecute::AddParam(const std::string& sParamName, TFieldType dataType, int)
{
    m_ssParamNames.push_back(sParamName);
    m_ParamTypes.push_back(ParamTypeConvert(dataType));
}

const std::string& TKdExBatchExecute::GetParamName(int nIdx) const
{
    // Index checked against the kept names; GetParamType applies the same check to the types.
    if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return m_ssParamNames[static_cast<size_t>(nIdx)];
}

TFieldType TKdExBatchExecute::GetParamType(int nIdx) const
{
    if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return m_ParamTypes[static_cast<size_t>(nIdx)];
}

// Folds the many field types into the few the setters handle. The mapping returns the same value
// for its own results, except that ftTimeStamp folds to ftDateTime.
TFieldType TKdExBatchExecute::ParamTypeConvert(TFieldType fieldType)
{
    switch (fieldType) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftOraClob:
    case ftVariant:
    case ftGuid:
    case ftOraInterval: return ftString;
    // A time stamp with a zone is handed over as its text: the database reads its own zone notation, where a
    // number would reject the date-time text an export writes.
    case ftTimeStampOffset: return ftString;
    case ftSmallint: return ftSmallint;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftShortint:
    case ftByte: return ftInteger;
    case ftBoolean: return ftBoolean;
    case ftFloat:
    case ftExtended:
    case ftSingle: return ftFloat;
    case ftCurrency: return ftCurrency;
    case ftBCD: return ftBCD;
    case ftDate: return ftDate;
    case ftTime: return ftTime;
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: return ftDateTime;
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: return ftWideString;
    case ftLargeint: return ftLargeint;
    // Unsigned 32-bit and 64-bit values join ftFMTBcd and travel as decimal digits.
    case ftFMTBcd:
    case ftLongWord:
    case ftLargeUint: return ftFMTBcd;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftADT:
    case ftOraBlob:
    case ftStream: return ftBytes;
    // Any other type gives ftUnknown, which SetParamFromTextOfType answers with "Unknown data
    // type."
    default: return ftUnknown;
    }
}

// The base setters store nothing; each inserter overrides the ones its way of sending uses.
void TKdExBatchExecute::SetParamNull(int) {}
void TKdExBatchExecute::SetParamAsBoolean(int, bool) {}
void TKdExBatchExecute::SetParamAsString(int, const std::string&) {}
void TKdExBatchExecute::SetParamAsWideString(int, const std::string&) {}
void TKdExBatchExecute::SetParamAsSmallInt(int, int16_t) {}
void TKdExBatchExecute::SetParamAsInteger(int, int32_t) {}
void TKdExBatchExecute::SetParamAsLongInt(int, int64_t) {}
void TKdExBatchExecute::SetParamAsDouble(int, double) {}
void TKdExBatchExecute::SetParamAsBCD(int, const TDecimalText&) {}
void TKdExBatchExecute::SetParamAsCurrency(int, int64_t) {}
void TKdExBatchExecute::SetParamAsDate(int, const TDateTimeValue&) {}
void TKdExBatchExecute::SetParamAsTime(int, const TDateTimeValue&) {}
void TKdExBatchExecute::SetParamAsDateTime(int, const TDateTimeValue&) {}
void TKdExBatchExecute::SetParamAsBytes(int, const TBytes&) {}

void TKdExBatchExecute::Start() {}

// m_nPostCount counts rows handed in; PostCount minus FlashCount is the rows not yet sent.
void TKdExBatchExecute::Post() { ++m_nPostCount; }

// Marks every row posted so far as sent; subclasses call this only after their rows reached the
// server.
void TKdExBatchExecute::Flash() { m_nFlashCount = m_nPostCount; }

void TKdExBatchExecute::SetParamFromText(int nIdx, const std::string& sText, bool bNull)
{
    // NULL is set before any conversion, so the text is not looked at.
    if (bNull) {
        SetParamNull(nIdx);
        return;
    }
    // Without the keep option a conversion failure reaches the caller.
    if (!m_bKeepUnreadableText) {
        SetParamFromTextOfType(nIdx, sText);
        return;
    }
    // A number other than 0 and 1 is no truth value: the column keeps it as the number it is, not as true.
    if (GetParamType(nIdx) == ftBoolean) {
        const std::string_view s = Trim(sText);
        double v = 0;
        if (s != "0" && s != "1" && TryTextToFloat(s, v)) {
            SetParamAsString(nIdx, sText);
            return;
        }
    }
    try {
        SetParamFromTextOfType(nIdx, sText);
    } catch (const EConvertError&) {
        SetParamAsString(nIdx, sText);
    }
}

void TKdExBatchExecute::SetParamFromTextOfType(int nIdx, const std::string& sText)
{
    // Rewrites every "-" or "/" in the text to the one separator the format reads; time text
    // passed through it is rewritten too.
    const auto adjustDate = [&](std::string text) {
        for (char& c : text) {
            if (m_bDateSeparatorSlash && c == '-')
                c = '/';
            else if (!m_bDateSeparatorSlash && c == '/')
                c = '-';
        }
        return text;
    };
    switch (GetParamType(nIdx)) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
    case ftFixedChar:
    case ftOraClob:
    case ftVariant:
    case ftGuid:
    case ftOraInterval: SetParamAsString(nIdx, sText); break;
    case ftSmallint:
    case ftShortint:
    // Shortint and byte values go through the 16-bit range check: "40000" raises EConvertError.
    case ftByte: SetParamAsSmallInt(nIdx, TextToIntOf<int16_t>(sText)); break;
    case ftInteger:
    case ftWord:
    // 32-bit range; a word value fits it.
    case ftAutoInc: SetParamAsInteger(nIdx, TextToIntOf<int32_t>(sText)); break;
    case ftBoolean: SetParamAsBoolean(nIdx, TextToBool(sText)); break;
    case ftFloat:
    case ftExtended:
    case ftSingle: SetParamAsDouble(nIdx, TextToFloat(sText)); break;
    case ftCurrency:
        // PostgreSQL's money reaches 92233720368547758.07, beyond what ten-thousandths in 64 bits hold: such an
        // amount goes as its exact digits.
        if (const std::string_view amount = Trim(sText); IsDecimalText(amount) && !FitsCurrency(amount))
            SetParamAsBCD(nIdx, TextToBcd(amount));
        else
            SetParamAsCurrency(nIdx, TextToCurrency(sText));
        break;
    case ftBCD:
    case ftFMTBcd:
    case ftLongWord:
    // An unsigned 64-bit value may not fit a signed one: it travels as its decimal digits.
    case ftLargeUint: SetParamAsBCD(nIdx, TextToBcd(sText)); break;
    case ftDate:
        // Endless dates as the export writes them: the database's own words, like the time stamps below.
        if (SameText(sText, "Infinity") || SameText(sText, "-Infinity")) {
            SetParamAsString(nIdx, LowerCase(sText));
            break;
        }
        // A zero month or day, such as "0000-00-00", goes as its trimmed text before the date
        // parser can refuse it.
        if (IsZeroInDateText(sText)) {
            SetParamAsString(nIdx, std::string(Trim(sText)));
            break;
        }
        // The separators are adjusted first, so "/" and "-" text both parse against the chosen
        // DateSeparator.
        SetParamAsDate(nIdx, TextToDate(adjustDate(sText), m_DateTimeFormat));
        break;
    case ftTime: {
        // A time beyond a day or below zero (MariaDB's -838:59:59 to 838:59:59, 24:00:00) is no time of day: it
        // travels as the text the database reads back itself, as does a zone offset with seconds.
        if (IsTimeSpanText(Trim(sText))) {
            SetParamAsString(nIdx, std::string(Trim(sText)));
            break;
        }
        bool bSecondsOffset = false;
        // TextToTime raises on unreadable text; a zone offset with seconds, such as "+01:02:03",
        // is sent as text instead.
        const TDateTimeValue time = TextToTime(sText, m_DateTimeFormat, bSecondsOffset);
        if (bSecondsOffset)
            SetParamAsString(nIdx, std::string(Trim(sText)));
        else
            SetParamAsTime(nIdx, time);
        break;
    }
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: {
        // The endless time stamps travel as the words the database itself reads for them.
        if (SameText(sText, "Infinity") || SameText(sText, "-Infinity")) {
            SetParamAsString(nIdx, LowerCase(sText));
            break;
        }
        if (IsZeroInDateText(sText)) {
            SetParamAsString(nIdx, std::string(Trim(sText)));
            break;
        }
        std::string text = adjustDate(sText);
        // Every "T" becomes a blank, so ISO text with "T" between date and time reads like text
        // with a blank.
        for (char& c : text)
            if (c == 'T') c = ' ';
        SetParamAsDateTime(nIdx, TextToDateTime(text, m_DateTimeFormat));
        break;
    }
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftADT:
    case ftOraBlob:
    // Binary columns take their bytes from TextToBlob.
    case ftStream: SetParamAsBytes(nIdx, TextToBlob(sText, false)); break;
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: SetParamAsWideString(nIdx, sText); break;
    case ftLargeint: SetParamAsLongInt(nIdx, TextToInt64(sText)); break;
    default: throw Exception("Unknown data type.");
    }
}

// ---- one statement per row ----

void TKdExBatchVariantInsert::SetParamNull(int nIdx) { SetValue(nIdx, TNull{}); }
// Each setter wraps its value in a TVariant for SetValue; the 16-bit and 32-bit integers are
// widened to int64 first.
void TKdExBatchVariantInsert::SetParamAsBoolean(int nIdx, bool value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsString(int nIdx, const std::string& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsWideString(int nIdx, const std::string& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsSmallInt(int nIdx, int16_t value) { SetValue(nIdx, int64_t{value}); }
void TKdExBatchVariantInsert::SetParamAsInteger(int nIdx, int32_t value) { SetValue(nIdx, int64_t{value}); }
void TKdExBatchVariantInsert::SetParamAsLongInt(int nIdx, int64_t value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsDouble(int nIdx, double value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsBCD(int nIdx, const TDecimalText& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsCurrency(int nIdx, int64_t value)
{
    // Currency goes as exact decimal text: 123456 is sent as "12.3456".
    SetValue(nIdx, TDecimalText{CurrencyToText(value)});
}
void TKdExBatchVariantInsert::SetParamAsDate(int nIdx, const TDateTimeValue& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsTime(int nIdx, const TDateTimeValue& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsDateTime(int nIdx, const TDateTimeValue& value) { SetValue(nIdx, value); }
void TKdExBatchVariantInsert::SetParamAsBytes(int nIdx, const TBytes& value) { SetValue(nIdx, value); }

TKdExBatchExecute_NoBatch::TKdExBatchExecute_NoBatch(TKdExConnection& connection, std::string sSql,
                                                     const TColumnList* paramColumnList, int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
{
    // The statement and its SQL are set once and reused for every row; only the parameter values
    // change.
    KeepColumns(paramColumnList);
    m_Cmd = m_Connection.CreateSqlCommand();
    m_Cmd->SetSql(m_sSql);
    if (paramColumnList)
        for (const auto& e : paramColumnList->Items()) AddParam(e.Object->Name, e.Object->NDataType, e.Object->nSize);
}

TKdExBatchExecute_NoBatch::~TKdExBatchExecute_NoBatch() = default;

void TKdExBatchExecute_NoBatch::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    const TFieldType t = ParamTypeConvert(dataType);
    TKdExBatchExecute::AddParam(sParamName, t, nSize);
    TKdExParameters& params = m_Cmd->Parameters();
    // Parameters are named "P0", "P1" and so on by position, not by column, so the SQL's
    // placeholders bind in column order.
    params.AddParam(fmt::format("P{}", params.ParamCount()), t, nSize, TVariant{TNull{}}, pdInput);
}

TFieldType TKdExBatchExecute_NoBatch::GetParamType(int nIdx) const
{
    // The type comes from the command's parameter, which holds the converted type.
    return m_Cmd->Parameters().GetParam(nIdx).DataType;
}

void TKdExBatchExecute_NoBatch::SetValue(int nIdx, TVariant value)
{
    TKdExParameter& p = m_Cmd->Parameters().GetParam(nIdx);
    // Bytes are cleared so a blob from an earlier row cannot ride along with a non-binary value.
    p.Bytes.clear();
    p.Value = std::move(value);
}

void TKdExBatchExecute_NoBatch::SetParamAsBytes(int nIdx, const TBytes& value)
{
    TKdExParameter& p = m_Cmd->Parameters().GetParam(nIdx);
    // A binary value is kept both as the variant and as Bytes.
    p.Value = value;
    p.Bytes = value;
}

// Runs the statement at once for each row; a failure is recorded with its SQL and rethrown, and
// the row then counts neither as posted nor as sent.
void TKdExBatchExecute_NoBatch::Post()
{
    try {
        m_Cmd->Execute();
    } catch (const std::exception& e) {
        m_Connection.RecordQueryError(m_sSql, e.what());
        throw;
    }
    // After success the row is counted and at once marked sent, so nothing stays pending between
    // rows.
    TKdExBatchExecute::Post();
    Flash();
}

// ---- commit groups ----

TKdExCommitGroup::~TKdExCommitGroup()
{
    try {
        // A group still open when the inserter goes away commits what it holds.
        Commit();
    } catch (const std::exception&) {
        // The failure that ended the inserter is the one the caller reports.
    }
}

void TKdExCommitGroup::SetLimits(int nRows, int64_t nMilliseconds)
{
    // Rows and milliseconds after which an open group is due to commit; either limit suffices.
    m_nLimitRows = nRows;
    m_nLimitMilliseconds = nMilliseconds;
}

void TKdExCommitGroup::BeforeBatch()
{
    TKdConnectionProvider* provider = m_Connection.ConnectionProvider();
    // A transaction already open, such as one the caller began, is left alone: m_bOpen stays
    // false, so AfterBatch and Commit do nothing with it.
    if (m_bOpen || !provider || provider->InTransaction()) return;
    provider->BeginTrans();
    m_bOpen = true;
    m_nRows = 0;
    // Row count and start tick reset only when this group opens its own transaction.
    m_nStartTick = GetTickCount();
}

bool TKdExCommitGroup::Due(int64_t nMoreRows) const
{
    if (!m_bOpen) return false;
    // The difference is taken modulo 2^32, so a tick count that wrapped still gives the elapsed
    // time: a start of 4294967000 and a current 200 give 496.
    const auto elapsed = static_cast<int64_t>(static_cast<uint32_t>(GetTickCount() - m_nStartTick));
    // Counts rows not yet added: with a limit of 1000, 900 rows held and 100 more, the group is
    // due.
    return m_nRows + nMoreRows >= m_nLimitRows || elapsed >= m_nLimitMilliseconds;
}

void TKdExCommitGroup::AfterBatch(int64_t nRows)
{
    if (!m_bOpen) return;
    // The batch just sent is already inside the transaction, so a due group commits it along with
    // the rest and does not add its count.
    if (Due(nRows)) {
        Commit();
        return;
    }
    m_nRows += nRows;
}

void TKdExCommitGroup::Commit()
{
    if (!m_bOpen) return;
    // The flag is cleared before committing, so a CommitTrans that raises leaves the group closed
    // and the destructor does not retry.
    m_bOpen = false;
    TKdConnectionProvider* provider = m_Connection.ConnectionProvider();
    // Commits only when a transaction is still open; one ended elsewhere is not touched.
    if (provider && provider->InTransaction()) provider->CommitTrans();
}

// ---- array execution ----

TKdExBatchExecute_UniDAC::TKdExBatchExecute_UniDAC(TKdExConnection& connection, std::string sSql,
                                                   const TColumnList* paramColumnList, int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
{
    KeepColumns(paramColumnList);
    // The provider's type decides one parameter type below; the connection's Provider must exist
    // here.
    const bool oracle = m_Connection.Provider().GetProviderType() == iptOracle;
    if (paramColumnList) {
        for (const auto& e : paramColumnList->Items()) {
            TFieldType t = ParamTypeConvert(e.Object->NDataType);
            // On Oracle a BCD column is declared ftWideString, so its text reaches
            // SetParamAsWideString as written, without TextToBcd's check.
            if (oracle && t == ftBCD) t = ftWideString;
            AddParam(e.Object->Name, t, e.Object->nSize);
        }
    }
}

TKdExBatchExecute_UniDAC::~TKdExBatchExecute_UniDAC()
{
    // Only a failure ends an inserter without Flash: the rows of the load stay, as sent batches do, before the
    // group commits.
    try {
        // Ends any bulk load still open; the load's rows then go in with whatever transaction the
        // group holds.
        EndBulkLoad();
    } catch (const std::exception&) {
        // The failure that ended the inserter is the one the caller reports.
    }
}

void TKdExBatchExecute_UniDAC::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    TFieldType t = ParamTypeConvert(dataType);
    // The query parameter gets ftTimeStamp, while the base list, after converting again, keeps
    // ftDateTime, so the text is still parsed as a date and time.
    if (t == ftDateTime) t = ftTimeStamp;
    TKdExBatchExecute::AddParam(sParamName, t, nSize);
    // Types and sizes are kept apart for the query, which Start makes later.
    m_QueryTypes.push_back(t);
    m_QuerySizes.push_back(nSize);
}

void TKdExBatchExecute_UniDAC::Start()
{
    // The query is made once and reused across Starts, with parameters bound by position.
    if (!m_Query) {
        TDbConnection* db =
            m_Connection.ConnectionProvider() ? m_Connection.ConnectionProvider()->AccessConnection() : nullptr;
        if (!db) {
            auto* provider = dynamic_cast<TKdUniDACConnectionProvider*>(m_Connection.ConnectionProvider());
            // Without an access connection from the provider, only a UniDAC provider with a live
            // connection can serve; any other raises.
            if (!provider || !provider->UniConnection()) throw Exception("Invalid class typecast");
            db = &provider->UniConnection()->Db();
        }
        m_Query = db->CreateQuery();
        m_Query->SetSql(m_sSql);
        TDbParams& params = m_Query->Params();
        // Types are applied up to the smaller of the statement's parameter count and the columns
        // kept.
        for (int i = 0; i < params.Count() && i < static_cast<int>(m_QueryTypes.size()); ++i) {
            params[i].DataType = m_QueryTypes[static_cast<size_t>(i)];
            params[i].Size = m_QuerySizes[static_cast<size_t>(i)];
            params[i].Direction = pdInput;
        }
    }
    // The value arrays grow as rows come: a huge batch size must not claim its memory before the first row.
    m_nRowCount = 0;
}

void TKdExBatchExecute_UniDAC::SetValue(int nIdx, TVariant value)
{
    TDbParams& params = RequireQuery(m_Query).Params();
    if (nIdx < 0 || nIdx >= params.Count()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    // Each parameter has one value array; the current row's slot is at m_nRowCount.
    auto& values = params[nIdx].ArrayValues;
    // Arrays grow one slot at a time as values arrive, never to the batch size in advance.
    if (static_cast<size_t>(m_nRowCount) >= values.size()) values.resize(static_cast<size_t>(m_nRowCount) + 1);
    values[static_cast<size_t>(m_nRowCount)] = std::move(value);
}

void TKdExBatchExecute_UniDAC::Post()
{
    // A parameter no setter reached for this row keeps what its position held before, NULL at first.
    TDbParams& params = RequireQuery(m_Query).Params();
    for (int i = 0; i < params.Count(); ++i) {
        auto& values = params[i].ArrayValues;
        // Arrays no setter reached for this row are padded with NULL, so every array has at least
        // m_nRowCount + 1 entries.
        if (values.size() <= static_cast<size_t>(m_nRowCount))
            values.resize(static_cast<size_t>(m_nRowCount) + 1, TVariant{TNull{}});
    }
    ++m_nRowCount;
    TKdExBatchExecute::Post();
    // SendBatch returns false while the rows sit in a bulk load still open; they count as sent
    // only once it ends.
    if (m_nRowCount >= BatchSize()) {
        if (SendBatch()) TKdExBatchExecute::Flash();
    }
}

void TKdExBatchExecute_UniDAC::Flash()
{
    // Sending first, then ending the load, then committing: the load's rows must reach the server
    // before the group's transaction commits.
    SendBatch();
    EndBulkLoad();
    m_Group.Commit();
    TKdExBatchExecute::Flash();
}

void TKdExBatchExecute_UniDAC::EndBulkLoad()
{
    // Nothing happens when no load is open, which makes repeated calls harmless.
    if (!m_Query || !m_Query->ArrayLoading()) return;
    // The load's row count is taken and zeroed before EndArray, so a failing end does not count
    // the same rows twice.
    const int64_t rows = m_nLoadRows;
    m_nLoadRows = 0;
    try {
        m_Query->EndArray();
    } catch (const std::exception& e) {
        m_Connection.RecordQueryError(m_sSql, e.what());
        // The rows are the caller's again: it sends them anew.
        m_nFlashCount = m_nPostCount - m_nRowCount;
        throw EKdExBulkLoadError(e.what());
    }
    m_Connection.SetLastExecuteTickCount(GetTickCount());
    // Rows still in the value arrays stay unsent; with 2500 posted and 500 waiting, FlashCount
    // becomes 2000.
    m_nFlashCount = m_nPostCount - m_nRowCount;
    // The group learns of the load's rows only after it ended, so a due commit follows the load.
    m_Group.AfterBatch(rows);
}

bool TKdExBatchExecute_UniDAC::LoadsArrays() const
{
    // With no rows and no load open, AppendArray only says whether the statement would load.
    return m_Query && m_bBulkLoad && !m_Query->ArrayLoading() && m_Query->AppendArray(0);
}

bool TKdExBatchExecute_UniDAC::SendBatch()
{
    if (m_nRowCount > 0) {
        TDbQuery& query = RequireQuery(m_Query);
        // The group's transaction opens before the rows go out, so they fall inside it.
        m_Group.BeforeBatch();
        // Batches of more than one row go into one bulk load where the back end has it: the server checks them
        // while the next are read, and a load is one round trip however many batches it holds.
        if (m_bBulkLoad && m_bLoadable && (m_nRowCount > 1 || query.ArrayLoading())) {
            bool loaded = false;
            try {
                // False means the back end will not load these arrays; the rows then fall through
                // to ExecuteArray.
                loaded = query.AppendArray(m_nRowCount);
            } catch (const std::exception& e) {
                m_Connection.RecordQueryError(m_sSql, e.what());
                throw;
            }
            if (loaded) {
                m_nLoadRows += m_nRowCount;
                m_nRowCount = 0;
                // Each load the server starts costs it as much as many thousand rows: a load ends only where its
                // caller's copy of the rows would grow too large or the group is due for its commit.
                if (m_nLoadRows >= m_nLoadRowLimit || query.ArrayLoadBytes() >= m_nLoadByteLimit ||
                    m_Group.Due(m_nLoadRows)) {
                    EndBulkLoad();
                    return true;
                }
                // The rows are in an open load but not yet ended, so the caller must not count
                // them sent.
                return false;
            }
            // Once refused, no later batch tries the load again.
            m_bLoadable = false;
        }
        try {
            // The query is held in the connection while it runs, so CancelAsyncSql can abandon it;
            // it is cleared on both paths.
            m_Connection.SetAsyncSQLCommand(&query);
            query.ExecuteArray(m_nRowCount);
            m_Connection.SetAsyncSQLCommand(nullptr);
        } catch (const std::exception& e) {
            m_Connection.SetAsyncSQLCommand(nullptr);
            m_Connection.RecordQueryError(m_sSql, e.what());
            throw;
        }
        m_Connection.SetLastExecuteTickCount(GetTickCount());
        m_Group.AfterBatch(m_nRowCount);
    }
    // Reached also with no rows, which returns true and lets Flash count everything sent.
    m_nRowCount = 0;
    return true;
}

// ---- multi-row INSERT text ----

TKdExBatchInsert_STDSQL::TKdExBatchInsert_STDSQL(TKdExConnection& connection, std::string sTableName,
                                                 const TColumnList* columnList, int nBatchSize, bool bUseSelectUnionAll)
    : TKdExBatchExecute(nBatchSize), m_Connection(connection), m_sTableName(std::move(sTableName)),
      m_bUseSelectUnionAll(bUseSelectUnionAll)
{
    KeepColumns(columnList);
    int binaryColumns = 0;
    if (columnList) {
        for (const auto& e : columnList->Items()) {
            AddParam(e.Object->Name, e.Object->NDataType, e.Object->nSize);
            if (IsBinaryFieldType(e.Object->NDataType)) ++binaryColumns;
        }
    }
    // Keeps rows times binary columns at or below 255: 3 binary columns and a batch of 100 give 85
    // rows per statement.
    if (binaryColumns > 0 && 255 / binaryColumns < BatchSize()) SetBatchSize(255 / binaryColumns);
}

TKdExBatchInsert_STDSQL::~TKdExBatchInsert_STDSQL() = default;

void TKdExBatchInsert_STDSQL::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    TKdExBatchExecute::AddParam(sParamName, ParamTypeConvert(dataType), nSize);
    // One text slot per column, filled by the setters and joined by Post.
    m_ssParams.emplace_back();
}

std::string TKdExBatchInsert_STDSQL::StringLiteral(const std::string& value) const
{
    // The text goes through QuoteSqlLiteral inside single quotes; the MySQL class passes the other
    // flag.
    return "'" + QuoteSqlLiteral(value, false) + "'";
}

static std::string& Slot(std::vector<std::string>& slots, int nIdx)
{
    // Index checked against the slots; a bad one raises the same message as GetParamName.
    if (nIdx < 0 || nIdx >= static_cast<int>(slots.size()))
        throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return slots[static_cast<size_t>(nIdx)];
}

// Values go into the SQL as literals: NULL as the keyword, booleans as 1 or 0.
void TKdExBatchInsert_STDSQL::SetParamNull(int nIdx) { Slot(m_ssParams, nIdx) = "null"; }
void TKdExBatchInsert_STDSQL::SetParamAsBoolean(int nIdx, bool value) { Slot(m_ssParams, nIdx) = value ? "1" : "0"; }
void TKdExBatchInsert_STDSQL::SetParamAsString(int nIdx, const std::string& value)
{
    Slot(m_ssParams, nIdx) = StringLiteral(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsWideString(int nIdx, const std::string& value)
{
    // MySQL sets the prefix to "_utf8mb4", giving _utf8mb4'abc'.
    Slot(m_ssParams, nIdx) = m_sWideStringPrefix + StringLiteral(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsSmallInt(int nIdx, int16_t value)
{
    Slot(m_ssParams, nIdx) = std::to_string(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsInteger(int nIdx, int32_t value)
{
    Slot(m_ssParams, nIdx) = std::to_string(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsLongInt(int nIdx, int64_t value)
{
    Slot(m_ssParams, nIdx) = std::to_string(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsDouble(int nIdx, double value)
{
    // The shortest digits that read back to the same value, with "." whatever the locale.
    Slot(m_ssParams, nIdx) = FloatToText(value, 15);
}
void TKdExBatchInsert_STDSQL::SetParamAsBCD(int nIdx, const TDecimalText& value)
{
    // The digits go into the SQL unquoted, so they are checked again: "NaN" from TextToBcd raises
    // here, and with the keep option the value then goes as a string.
    if (!IsDecimalText(value.Text)) throw EConvertError(fmt::format("'{}' is not a valid BCD value", value.Text));
    Slot(m_ssParams, nIdx) = value.Text;
}
void TKdExBatchInsert_STDSQL::SetParamAsCurrency(int nIdx, int64_t value)
{
    // Currency appears as plain decimal text: 123456 gives 12.3456.
    Slot(m_ssParams, nIdx) = CurrencyToText(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsDate(int nIdx, const TDateTimeValue& value)
{
    Slot(m_ssParams, nIdx) = DateToStr(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsTime(int nIdx, const TDateTimeValue& value)
{
    Slot(m_ssParams, nIdx) = TimeToStr(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsDateTime(int nIdx, const TDateTimeValue& value)
{
    Slot(m_ssParams, nIdx) = DateTimeToStr(value);
}
void TKdExBatchInsert_STDSQL::SetParamAsBytes(int nIdx, const TBytes& value)
{
    std::string& slot = Slot(m_ssParams, nIdx);
    // Binary values go as named parameters numbered across the whole batch: 2 binary columns over
    // 3 rows give :P0 to :P5, all cleared after each send.
    const std::string name = fmt::format("P{}", m_BinaryParams.ParamCount());
    TKdExParameter& p =
        m_BinaryParams.AddParam(name, ftBytes, static_cast<int32_t>(value.size()), TVariant{value}, pdInput);
    p.Bytes = value;
    slot = ":" + name;
}

void TKdExBatchInsert_STDSQL::Start()
{
    // Column names are quoted with the connection's characters; the table name is used as given.
    const std::string quoteStart = m_Connection.GetQuoteCharStart();
    const std::string quoteEnd = m_Connection.GetQuoteCharEnd();
    std::string names;
    for (int i = 0; i < GetParamCount(); ++i) {
        if (i > 0) names += ',';
        names += QuoteColumn(GetParamName(i), quoteStart, quoteEnd);
    }
    // Gives "insert into T(a,b) values " or, for the union form, "insert into T(a,b) ".
    m_sSqlPreText = "insert into " + m_sTableName + "(" + names + (m_bUseSelectUnionAll ? ") " : ") values ");
    m_sSqlPostText.clear();
    // The statement text restarts as the prefix alone, with no rows yet.
    m_ssSql.assign(1, m_sSqlPreText);
    m_nRowCount = 0;
}

void TKdExBatchInsert_STDSQL::Post()
{
    std::string line;
    // The first row opens without a joiner; later rows begin with "union all select " or ",(".
    if (m_bUseSelectUnionAll)
        line = m_nRowCount == 0 ? "select " : "union all select ";
    else
        line = m_nRowCount == 0 ? "(" : ",(";
    // Slots are not reset between rows: a column no setter reached for this row repeats the
    // previous row's text.
    for (size_t i = 0; i < m_ssParams.size(); ++i) {
        if (i > 0) line += ',';
        line += m_ssParams[i];
    }
    if (m_bUseSelectUnionAll) {
        // Each select gets " from " and the line-1 table name when one is set.
        if (!m_sLine1TableName.empty()) line += " from " + m_sLine1TableName;
    } else {
        line += ')';
    }
    m_ssSql.push_back(std::move(line));
    ++m_nRowCount;
    TKdExBatchExecute::Post();
    // A full batch is sent at once and its rows counted as sent.
    if (m_nRowCount >= BatchSize()) {
        SendBatch();
        TKdExBatchExecute::Flash();
    }
}

void TKdExBatchInsert_STDSQL::Flash()
{
    // The rows left are sent, then the group commits, then every row counts as sent.
    SendBatch();
    m_Group.Commit();
    TKdExBatchExecute::Flash();
}

void TKdExBatchInsert_STDSQL::SendBatch()
{
    if (m_nRowCount > 0) {
        // The post text is appended only for this attempt; the catch below takes it off again.
        if (!m_sSqlPostText.empty()) m_ssSql.push_back(m_sSqlPostText);
        std::string sql;
        // Lines are joined with CRLF: "insert into T(a,b) values \r\n(1,'x')\r\n,(2,'y')\r\n".
        for (const std::string& line : m_ssSql) {
            sql += line;
            sql += "\r\n";
        }
        // Only inserters that commit in groups open one; AfterBatch below does nothing when no
        // group is open.
        if (CommitsInGroups()) m_Group.BeforeBatch();
        try {
            // The binary parameters are passed only when some row used them.
            m_Connection.ExecuteSQL(sql, m_BinaryParams.ParamCount() > 0 ? &m_BinaryParams : nullptr);
        } catch (...) {
            // The rows stay pending as they were: the post text goes again with the next try.
            if (!m_sSqlPostText.empty()) m_ssSql.pop_back();
            throw;
        }
        m_Group.AfterBatch(m_nRowCount);
    }
    // Reset only after a successful send, or with no rows; a failed send keeps the rows for
    // another try.
    m_ssSql.assign(1, m_sSqlPreText);
    m_nRowCount = 0;
    m_BinaryParams.Clear();
}

std::string TKdExBatchInsert_STDSQL::DateToStr(const TDateTimeValue& value)
{
    // The ODBC escape {d 'yyyy-mm-dd'}, which the driver turns into the database's own date.
    return "{d '" + DatePart(value, "-") + "'}";
}

std::string TKdExBatchInsert_STDSQL::TimeToStr(const TDateTimeValue& value)
{
    // Likewise {t 'hh:nn:ss.zzz'}, with milliseconds only.
    return "{t '" + TimePart(value, '.') + "'}";
}

std::string TKdExBatchInsert_STDSQL::DateTimeToStr(const TDateTimeValue& value)
{
    return "{ts '" + DatePart(value, "-") + " " + TimePart(value, '.') + "'}";
}

std::string TKdExBatchInsert_STDSQL::BytesToStr(const TBytes&) { throw Exception("not implements"); }

TKdExBatchInsert_MySQL::TKdExBatchInsert_MySQL(TKdExConnection& connection, std::string sTableName,
                                               const TColumnList* columnList, int nBatchSize, bool bUseSelectUnionAll)
    : TKdExBatchInsert_STDSQL(connection, std::move(sTableName), columnList, nBatchSize, bUseSelectUnionAll)
{
    // The prefix is the MySQL character-set introducer placed before each wide string literal.
    m_sWideStringPrefix = "_utf8mb4";
}

std::string TKdExBatchInsert_MySQL::StringLiteral(const std::string& value) const
{
    return "'" + QuoteSqlLiteral(value, true) + "'";
}

std::string TKdExBatchInsert_MySQL::DateToStr(const TDateTimeValue& value)
{
    // DatePart with no separator gives yyyymmdd: year 5, month 3, day 7 give '00050307'.
    return "cast('" + DatePart(value, "") + "' as Date)";
}

// MySQL and MariaDB keep microseconds; a plain Time cast would cut the fraction off before the column sees it.
std::string TKdExBatchInsert_MySQL::TimeToStr(const TDateTimeValue& value)
{
    // 10:20:30 and 123456000 ns give cast('10:20:30.123456' as Time(6)).
    return "cast('" + TimePart(value, '.') + MicrosecondDigits(value) + "' as Time(6))";
}

std::string TKdExBatchInsert_MySQL::DateTimeToStr(const TDateTimeValue& value)
{
    // The date-time form adds microseconds the same way, with "-" in the date.
    return "cast('" + DatePart(value, "-") + " " + TimePart(value, '.') + MicrosecondDigits(value) +
           "' as DateTime(6))";
}

std::string TKdExBatchInsert_MySQL::BytesToStr(const TBytes&) { throw Exception("not implements"); }

// ---- MySQL bulk arrays or text ----

TKdExBatchInsert_MySQLBulk::TKdExBatchInsert_MySQLBulk(TKdExConnection& connection, std::string sTableName,
                                                       const TColumnList* columnList, int nBatchSize,
                                                       std::unique_ptr<TKdExBatchExecute_UniDAC> arrays)
    : TKdExBatchInsert_MySQL(connection, std::move(sTableName), columnList, nBatchSize, false),
      m_Arrays(std::move(arrays))
{
}

TKdExBatchInsert_MySQLBulk::~TKdExBatchInsert_MySQLBulk() = default;

template <typename Step>
void TKdExBatchInsert_MySQLBulk::OnArrays(Step step)
{
    try {
        // The counters are copied from the arrays whether the step succeeds or raises, so this
        // object reports the same posted and sent rows.
        step(*m_Arrays);
    } catch (...) {
        m_nPostCount = m_Arrays->PostCount();
        m_nFlashCount = m_Arrays->FlashCount();
        throw;
    }
    m_nPostCount = m_Arrays->PostCount();
    m_nFlashCount = m_Arrays->FlashCount();
}

// Each member goes to the arrays once Start chose them, else to the text of the base class.
#define KDN2_ARRAYS_OR_TEXT(call)         \
    do {                                  \
        if (m_bArrays)                    \
            m_Arrays->call;               \
        else                              \
            TKdExBatchInsert_MySQL::call; \
    } while (0)

TFieldType TKdExBatchInsert_MySQLBulk::GetParamType(int nIdx) const
{
    // Types follow whichever way Start chose, since the array inserter keeps its own list.
    return m_bArrays ? m_Arrays->GetParamType(nIdx) : TKdExBatchInsert_MySQL::GetParamType(nIdx);
}
void TKdExBatchInsert_MySQLBulk::SetParamNull(int nIdx) { KDN2_ARRAYS_OR_TEXT(SetParamNull(nIdx)); }
void TKdExBatchInsert_MySQLBulk::SetParamAsBoolean(int nIdx, bool value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsBoolean(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsString(int nIdx, const std::string& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsString(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsWideString(int nIdx, const std::string& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsWideString(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsSmallInt(int nIdx, int16_t value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsSmallInt(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsInteger(int nIdx, int32_t value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsInteger(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsLongInt(int nIdx, int64_t value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsLongInt(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsDouble(int nIdx, double value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsDouble(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsBCD(int nIdx, const TDecimalText& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsBCD(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsCurrency(int nIdx, int64_t value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsCurrency(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsDate(int nIdx, const TDateTimeValue& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsDate(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsTime(int nIdx, const TDateTimeValue& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsTime(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsDateTime(int nIdx, const TDateTimeValue& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsDateTime(nIdx, value));
}
void TKdExBatchInsert_MySQLBulk::SetParamAsBytes(int nIdx, const TBytes& value)
{
    KDN2_ARRAYS_OR_TEXT(SetParamAsBytes(nIdx, value));
}

#undef KDN2_ARRAYS_OR_TEXT

void TKdExBatchInsert_MySQLBulk::Start()
{
    // The text way is the default; the arrays are used only when Start proves they load.
    m_bArrays = false;
    if (m_bBulkLoad) {
        // The arrays inherit this object's load limits before they start.
        m_Arrays->SetBulkLoadLimits(m_nLoadRowLimit, m_nLoadByteLimit);
        try {
            m_Arrays->Start();
            // A server without bulk execution would run the arrays a row at a time: the text is faster there.
            m_bArrays = m_Arrays->LoadsArrays();
        } catch (const std::exception&) {
            // A statement the server will not prepare fails in the text too, where the caller traces its row.
        }
        // With the arrays chosen, the text statement is never prepared.
        if (m_bArrays) return;
    }
    TKdExBatchInsert_MySQL::Start();
}

void TKdExBatchInsert_MySQLBulk::Post()
{
    // Each row goes to one way only, as chosen by the last Start.
    if (!m_bArrays) return TKdExBatchInsert_MySQL::Post();
    OnArrays([](TKdExBatchExecute& arrays) { arrays.Post(); });
}

void TKdExBatchInsert_MySQLBulk::Flash()
{
    if (!m_bArrays) return TKdExBatchInsert_MySQL::Flash();
    OnArrays([](TKdExBatchExecute& arrays) { arrays.Flash(); });
}

void TKdExBatchInsert_MySQLBulk::EndBulkLoad()
{
    // Only the array way has a bulk load to end; the text way sends nothing here.
    if (m_bArrays) OnArrays([](TKdExBatchExecute& arrays) { arrays.EndBulkLoad(); });
}

std::string TKdExBatchInsert_SQLServer::DateToStr(const TDateTimeValue& value)
{
    // SQL Server style 112 reads the yyyymmdd that DatePart gives with no separator.
    return "convert(Date,'" + DatePart(value, "") + "',112)";
}

std::string TKdExBatchInsert_SQLServer::TimeToStr(const TDateTimeValue& value)
{
    // Style 14 reads hh:mi:ss:mmm, hence ":" before the milliseconds.
    return "convert(Time,'" + TimePart(value, ':') + "',14)";
}

std::string TKdExBatchInsert_SQLServer::DateTimeToStr(const TDateTimeValue& value)
{
    // Style 21 reads yyyy-mm-dd hh:mi:ss.mmm.
    return "convert(DateTime,'" + DatePart(value, "-") + " " + TimePart(value, '.') + "',21)";
}

std::string TKdExBatchInsert_SQLServer::BytesToStr(const TBytes&) { throw Exception("not implements"); }

// ---- rows appended to a result set ----

TKdExBatchInsert_DataSet::TKdExBatchInsert_DataSet(TKdExConnection& connection, std::unique_ptr<TDataSet> dataSet,
                                                   int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_Connection(connection), m_DataSet(std::move(dataSet))
{
    // One parameter per field, in field order, so indexes address fields directly; the base
    // AddParam converts each type.
    if (m_DataSet) {
        for (int i = 0; i < m_DataSet->FieldCount(); ++i) {
            const TField& f = m_DataSet->Fields(i);
            TKdExBatchExecute::AddParam(f.FieldName(), f.DataType(), f.Size());
        }
    }
}

TKdExBatchInsert_DataSet::~TKdExBatchInsert_DataSet()
{
    try {
        // Flash cancels the empty row Post left open; errors are swallowed.
        Flash();
    } catch (...) {
        // Dropping an empty row does not fail; a destructor must not raise either way.
    }
}

void TKdExBatchInsert_DataSet::SetValue(int nIdx, TVariant value)
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    // The value goes straight into the field at that index of the row being inserted.
    m_DataSet->Fields(nIdx).SetValue(std::move(value));
}

void TKdExBatchInsert_DataSet::Start()
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    // Puts the data set into insert state for the first row.
    m_DataSet->Insert();
}

void TKdExBatchInsert_DataSet::Post()
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    // Each row is posted to the data set at once, counted as sent, and a fresh empty row is opened
    // for the next.
    m_DataSet->Post();
    TKdExBatchExecute::Post();
    m_nFlashCount = m_nPostCount;
    m_DataSet->Insert();
}

void TKdExBatchInsert_DataSet::Flash()
{
    // Cancel drops the empty row Post opened; rows already posted stay.
    if (m_DataSet) m_DataSet->Cancel();
    TKdExBatchExecute::Flash();
}

} // namespace kdn2
