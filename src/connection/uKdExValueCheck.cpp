// The exactness check of imported fields: a byte scan per field against what its column holds.
#include "connection/uKdExValueCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exponents beyond this are read as this: no column holds such a number, and the digit arithmetic stays small.
constexpr int64_t kExponentCap = 1000000;
// A number of more digits than this written in an exponent goes on as written: only a column without precision
// holds it, and the database reads its exponent itself.
constexpr int64_t kLongestPlain = 1000;

// A number spelled as sign, digits with an optional point and an optional exponent, and where its digits lie: as
// one run (the digits before the point, then those after it) whose first and last digits other than zero bound the
// value.
class TNumberSpelling {
public:
    // False when the text is no such spelling (a word, a hexadecimal, an empty text).
    bool Read(std::string_view s)
    {
        size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) Negative = s[i++] == '-';
        const size_t wholeBegin = i;
        while (i < s.size() && IsDigit(s[i])) ++i;
        m_Whole = s.substr(wholeBegin, i - wholeBegin);
        if (i < s.size() && s[i] == '.') {
            Plain = false;
            const size_t begin = ++i;
            while (i < s.size() && IsDigit(s[i])) ++i;
            m_Fraction = s.substr(begin, i - begin);
        }
        if (m_Whole.empty() && m_Fraction.empty()) return false;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            Plain = false;
            HasExponent = true;
            bool negative = false;
            if (++i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
            const size_t begin = i;
            for (; i < s.size() && IsDigit(s[i]); ++i)
                if (m_Exponent < kExponentCap) m_Exponent = m_Exponent * 10 + (s[i] - '0');
            if (i == begin) return false;
            if (negative) m_Exponent = -m_Exponent;
        }
        if (i != s.size()) return false;
        const int64_t count = Size();
        for (int64_t j = 0; j < count; ++j)
            if (At(j) != '0') {
                if (m_First < 0) m_First = j;
                m_Last = j;
            }
        return true;
    }

    // Digits of the value before the point (none for zero or a value below one).
    int64_t WholeDigits() const
    {
        return m_First < 0 ? 0 : std::max<int64_t>(0, static_cast<int64_t>(m_Whole.size()) - m_First + m_Exponent);
    }
    // Digits of the value after the point, trailing zeros not counted.
    int64_t FractionDigits() const
    {
        return m_Last < 0 ? 0 : std::max<int64_t>(0, m_Last - static_cast<int64_t>(m_Whole.size()) + 1 - m_Exponent);
    }
    bool IsZero() const { return m_First < 0; }
    // Digits from the first to the last other than zero.
    int64_t SignificantDigits() const { return m_First < 0 ? 0 : m_Last - m_First + 1; }
    // Whether both spell the same number (every zero alike).
    bool SameValue(const TNumberSpelling& other) const
    {
        if (IsZero() || other.IsZero()) return IsZero() && other.IsZero();
        if (Negative != other.Negative || LeadWeight() != other.LeadWeight() ||
            m_Last - m_First != other.m_Last - other.m_First)
            return false;
        for (int64_t j = 0; j <= m_Last - m_First; ++j)
            if (At(m_First + j) != other.At(other.m_First + j)) return false;
        return true;
    }

    // The value written as plain digits: sign, the digits before the point ("0" for none), then those after it.
    void WritePlain(std::string& out) const
    {
        out.clear();
        if (Negative && !IsZero()) out += '-';
        const int64_t whole = WholeDigits(), fraction = FractionDigits();
        if (whole == 0) out += '0';
        for (int64_t w = whole - 1; w >= 0; --w) out += DigitOfWeight(w);
        if (fraction > 0) out += '.';
        for (int64_t w = -1; w >= -fraction; --w) out += DigitOfWeight(w);
    }

    // The magnitude of the value times 10^scale where that is a whole number of up to 20 digits that fits 64 bits.
    bool Magnitude(uint64_t& value, int scale = 0) const
    {
        const int64_t whole = WholeDigits();
        if (FractionDigits() > scale || whole + scale > 20) return false;
        unsigned __int128 v = 0;
        for (int64_t w = whole - 1; w >= -scale; --w) v = v * 10 + static_cast<unsigned>(DigitOfWeight(w) - '0');
        if (v > std::numeric_limits<uint64_t>::max()) return false;
        value = static_cast<uint64_t>(v);
        return true;
    }

    bool Negative = false;
    // Only a sign and digits: the readers take it as written.
    bool Plain = true;
    bool HasExponent = false;

private:
    int64_t Size() const { return static_cast<int64_t>(m_Whole.size() + m_Fraction.size()); }
    char At(int64_t j) const
    {
        const auto k = static_cast<size_t>(j);
        return k < m_Whole.size() ? m_Whole[k] : m_Fraction[k - m_Whole.size()];
    }
    // The digit of weight 10^w.
    char DigitOfWeight(int64_t w) const
    {
        const int64_t j = static_cast<int64_t>(m_Whole.size()) - 1 - w + m_Exponent;
        return j >= m_First && j <= m_Last ? At(j) : '0';
    }

    // The weight of the first digit other than zero: 10^LeadWeight.
    int64_t LeadWeight() const { return static_cast<int64_t>(m_Whole.size()) - 1 - m_First + m_Exponent; }

    std::string_view m_Whole, m_Fraction;
    int64_t m_Exponent = 0;
    int64_t m_First = -1, m_Last = -1;
};

[[noreturn]] void Refuse(const TColumnHolds& holds, std::string_view field, const std::string& why)
{
    throw EConvertError(fmt::format("The value '{}' for column {} {}.", field, ColumnAndType(holds), why));
}

// Whether a magnitude lies within the range Min to Max (negative: up to -Min).
bool WithinRange(const TColumnHolds& holds, uint64_t magnitude, bool negative)
{
    const uint64_t lowest = holds.Min < 0 ? 0 - static_cast<uint64_t>(holds.Min) : 0;
    return negative ? magnitude <= lowest : magnitude <= holds.Max;
}

// An integer of the range divided by 10^scale, written as a decimal.
std::string Scaled(int64_t value, int scale)
{
    std::string digits =
        fmt::format("{:0{}}", value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value), scale + 1);
    if (scale > 0) digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    return value < 0 ? "-" + digits : digits;
}

bool CheckInteger(const TColumnHolds& holds, std::string_view field, std::string& rewritten)
{
    TNumberSpelling n;
    if (!n.Read(Trim(field))) return false;
    if (n.FractionDigits() > 0) Refuse(holds, field, "has a fraction, which an integer column does not hold");
    uint64_t magnitude = 0;
    const bool fits = n.Magnitude(magnitude);
    const bool negative = n.Negative && magnitude != 0;
    if (!fits || !WithinRange(holds, magnitude, negative))
        Refuse(holds, field, fmt::format("lies beyond the column's range of {} to {}", holds.Min, holds.Max));
    if (n.Plain) return false;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    rewritten.assign(negative ? "-" : "");
    rewritten.append(digits, end);
    return true;
}

bool CheckDecimal(const TColumnHolds& holds, std::string_view field, std::string& rewritten)
{
    TNumberSpelling n;
    // NaN and the infinities, which a decimal column of some databases holds, are the readers' to take.
    if (!n.Read(Trim(field))) return false;
    const int64_t fraction = n.FractionDigits(), whole = n.WholeDigits();
    if (holds.Scale >= 0 && fraction > holds.Scale)
        Refuse(holds, field,
               fmt::format("has {} digits after the point, more than the column's scale of {}", fraction, holds.Scale));
    if (holds.Precision >= 0 && whole > holds.Precision - std::max(holds.Scale, 0))
        Refuse(holds, field,
               fmt::format("has {} digits before the point, more than the column's precision of {} with a scale of "
                           "{} leaves",
                           whole, holds.Precision, std::max(holds.Scale, 0)));
    if (const int scale = std::max(holds.Scale, 0);
        holds.Min != std::numeric_limits<int64_t>::min() || holds.Max != std::numeric_limits<uint64_t>::max()) {
        // The column stores the value as an integer of so many hundredths (or other parts): that integer's range.
        uint64_t magnitude = 0;
        const bool fits = n.Magnitude(magnitude, scale);
        if (!fits || !WithinRange(holds, magnitude, n.Negative && magnitude != 0))
            Refuse(holds, field,
                   fmt::format("lies beyond the column's range of {} to {}", Scaled(holds.Min, scale),
                               Scaled(static_cast<int64_t>(holds.Max), scale)));
    }
    if (!n.HasExponent || whole + fraction > kLongestPlain) return false;
    n.WritePlain(rewritten);
    return true;
}

// A number the column turns into a 64-bit integer or an 8-byte float: the integer holds every whole number of its
// range, and goes as its plain digits so that no float stands between (12345678901234567e2 is whole, its float is
// not that number); a float holds a number of up to 17 significant digits that it shows again at as many digits
// (0.1, 0.30000000000000004, 4.94065645841247e-324 as an export of 15 digits wrote it), never more digits than
// those. "-0" is zero to both: the column keeps no sign of a zero.
// A float an integer column keeps as a 64-bit integer: whole and inside the range, its ends left out as SQLite
// leaves them.
bool IsWhole(double d)
{
    constexpr double limit = 9223372036854775808.0;
    return d == std::trunc(d) && d > -limit && d < limit;
}

// Whether d, written at as many significant digits as n has (up to 17, all a double shows), is the number n spells:
// the digits written come back from the float the column keeps.
bool ShowsAgain(double d, const TNumberSpelling& n)
{
    const int64_t digits = n.SignificantDigits();
    if (!std::isfinite(d) || digits > 17) return false;
    char buf[40];
    TNumberSpelling shown;
    return shown.Read(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific,
                                                          static_cast<int>(std::max<int64_t>(digits, 1) - 1))
                                                .ptr)) &&
           shown.SameValue(n);
}

// Whether the float d the column keeps gives back the number n spells, as ShowsAgain tells or as the shortest digits
// of d (those a refusal names) do, printed only where the answer could be no: a decimal of up to 15 significant
// digits (DBL_DIG) always comes back from its nearest normal double at as many digits. The shortest digits, the
// cheaper print, go first: an export writes them.
bool KeepsAsWritten(double d, const TNumberSpelling& n)
{
    if (!std::isfinite(d)) return false;
    if (n.SignificantDigits() <= std::numeric_limits<double>::digits10 && std::fpclassify(d) == FP_NORMAL) return true;
    char buf[40];
    if (TNumberSpelling shortest;
        shortest.Read(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general).ptr)) &&
        shortest.SameValue(n))
        return true;
    return ShowsAgain(d, n);
}

bool CheckLooseNumber(const TColumnHolds& holds, std::string_view field, std::string& rewritten,
                      std::optional<double>* read)
{
    std::string_view t = Trim(field);
    TNumberSpelling n;
    if (!n.Read(t)) return false;
    const bool integers = holds.Kind == THoldKind::LooseInteger;
    uint64_t magnitude = 0;
    if (integers && n.Magnitude(magnitude) &&
        magnitude <= (n.Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
        if (n.Plain) return false;
        rewritten.assign(n.Negative && magnitude != 0 ? "-" : "");
        rewritten += std::to_string(magnitude);
        return true;
    }
    if (t.front() == '+') t.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) d = n.WholeDigits() > 0 ? std::numeric_limits<double>::infinity() : 0;
    if (n.Negative) d = -std::abs(d);
    // The reader's own reading of the field as written: the same digits without blanks, read the same way.
    if (read && ec == std::errc() && end == t.data() + t.size() && Trim(field).size() == field.size()) *read = d;
    if (!(integers && IsWhole(d)) && KeepsAsWritten(d, n)) return false;
    char buf[40];
    std::string kept;
    if (std::isinf(d)) {
        kept = d < 0 ? "-Inf" : "Inf";
    } else if (integers && IsWhole(d)) {
        // A whole float in the integer range the column keeps as that integer, every digit of which counts.
        kept = std::to_string(static_cast<int64_t>(d));
    } else {
        // Its shortest digits, in an exponent where more would stand before the point: the digits beyond are not
        // the float's to keep (2^63 is a float, its last three digits not).
        kept.assign(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general).ptr);
    }
    TNumberSpelling keeps;
    if (!std::isinf(d) && keeps.Read(kept) && keeps.SameValue(n)) return false;
    Refuse(holds, field,
           fmt::format("would be kept as {}, the nearest number the column's {} affinity holds", kept,
                       integers ? "integer or numeric" : "real"));
}

bool CheckText(const TColumnHolds& holds, std::string_view field)
{
    if (holds.Encoding) {
        size_t bad;
        holds.Encoding->Encode(field, bad);
        if (bad != std::string_view::npos)
            Refuse(holds, field,
                   fmt::format("holds the {}, which the column's character set cannot carry as itself",
                               CharacterAt(field, bad).starts_with("byte ") ? CharacterAt(field, bad)
                                                                            : "character " + CharacterAt(field, bad)));
    }
    if (holds.Bytes >= 0 && field.size() > static_cast<uint64_t>(holds.Bytes))
        Refuse(holds, field,
               fmt::format("is {} bytes long in UTF-8, more than the column's {} bytes", field.size(), holds.Bytes));
    if (holds.Length < 0 || field.size() <= static_cast<size_t>(holds.Length)) return false;
    std::string_view text = field;
    if (holds.Padded)
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int64_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters > holds.Length)
        Refuse(holds, field,
               fmt::format("is {} characters long, more than the column's length of {}", characters, holds.Length));
    return false;
}

bool CheckBinary(const TColumnHolds& holds, std::string_view field, std::string& rewritten)
{
    std::string_view body = field;
    const bool prefixed = body.size() >= 2 && ((body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) ||
                                               (body[0] == '\\' && body[1] == 'x'));
    if (prefixed) {
        body.remove_prefix(2);
    } else if (StartsText("HEX:", body) || StartsText("HEX,", body)) {
        body.remove_prefix(4);
    } else if (StartsText("BASE64:", body) || StartsText("BASE64,", body) || StartsText("data:", body)) {
        // Base64 under its own mark: its reader refuses what is not Base64.
        return false;
    }
    if (body.size() % 2 != 0 || !std::all_of(body.begin(), body.end(), IsHexDigit))
        Refuse(holds, field, "is no even run of hexadecimal digits, which is what a binary column takes");
    if (holds.Bytes >= 0 && body.size() / 2 > static_cast<uint64_t>(holds.Bytes))
        Refuse(holds, field,
               fmt::format("is {} bytes long, more than the column's {} bytes", body.size() / 2, holds.Bytes));
    if (!prefixed) return false;
    rewritten.assign(body);
    return true;
}

// The digits of a second's fraction that count (trailing zeros do not) in a time or date-time text: after the
// first "h:mm:ss.".
int64_t SecondFractionDigits(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon + 6 >= text.size() || text[colon + 3] != ':') return 0;
    size_t i = colon + 6;
    if (text[i] != '.') return 0;
    int64_t digits = 0, counted = 0;
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
        ++digits;
        if (text[i] != '0') counted = digits;
    }
    return counted;
}

// A time of day written as the end of the day ("24:00:00", "2026-01-02 24:00"), alone or after a date.
bool IsEndOfDay(std::string_view field)
{
    const std::string_view t = Trim(field);
    const size_t date = t.find_last_of(" T");
    return t.substr(date == std::string_view::npos ? 0 : date + 1).starts_with("24:");
}

bool CheckTemporal(const TColumnHolds& holds, std::string_view field)
{
    if (!holds.EndOfDay && IsEndOfDay(field))
        Refuse(holds, field, "is the end of a day, which the column holds no time of day for");
    if (const int64_t digits = SecondFractionDigits(field); holds.Fraction >= 0 && digits > holds.Fraction)
        Refuse(holds, field,
               fmt::format("has {} digits in its fraction of a second, more than the {} the column keeps", digits,
                           holds.Fraction));
    if (!holds.NoOffset) return false;
    const std::string_view t = Trim(field);
    std::string zone;
    if (HasTimeOffset(t) || WithOffsetZone(t, zone))
        Refuse(holds, field,
               "is written with an offset from UTC, which the column holds no place for and the database would drop");
    return false;
}

// A date written with a time of day of zeros (`2026-01-02 00:00:00`, as a time stamp column of midnights writes
// them) is that date, which goes on without its time; any other time (or an offset) the column would drop.
bool CheckDate(const TColumnHolds& holds, std::string_view field, std::string& rewritten)
{
    if (field.find(':') == std::string_view::npos) return false;
    std::string_view t = Trim(field);
    const size_t start = t.find_last_of(" T", t.find(':'));
    // No date before the time: the reader's to refuse.
    if (start == std::string_view::npos || start == 0) return false;
    std::string_view era;
    if (t.size() > start + 3 && SameText(t.substr(t.size() - 3), " BC")) {
        era = t.substr(t.size() - 3);
        t.remove_suffix(3);
    }
    const std::string_view time = t.substr(start + 1);
    // Midnight somewhere else is another date here, or the same: which, the column cannot tell.
    if (std::string zone; HasTimeOffset(t) || WithOffsetZone(t, zone))
        Refuse(holds, field, "is written with an offset from UTC, which a date column holds no place for");
    if (time.find_first_not_of("0:.") != std::string_view::npos)
        Refuse(holds, field, "has a time of day other than midnight, which a date column does not hold");
    rewritten.assign(t.substr(0, start));
    rewritten += era;
    return true;
}

// The column keeps the 4-byte float nearest the value (the database rounds the double it is sent): refused where
// that is 0 for a number that is not, where the double lies beyond the largest float, and where the float does not
// give back the digits written (16777217 is kept as 16777216), as a double column's check refuses digits its 8 bytes
// lose. The float's own shortest digits (how an export writes it) are its value too.
bool CheckFloat(const TColumnHolds& holds, std::string_view field, std::string& rewritten)
{
    std::string_view t = Trim(field);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // What does not read as a finite number is the reader's to take or refuse.
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(value) || value == 0) return false;
    // A double beyond the largest float the database refuses, even one that rounds to it; but the largest float's
    // own shortest digits (3.4028235E38, as an export writes it) are its value, which goes as the double it is.
    if (std::fabs(value) > std::numeric_limits<float>::max()) {
        const double largest = std::copysign(static_cast<double>(std::numeric_limits<float>::max()), value);
        if (TNumberSpelling n; n.Read(t) && ShowsAgain(largest, n)) {
            rewritten = FloatToText(largest, 17);
            return true;
        }
        Refuse(holds, field,
               fmt::format("lies beyond the column's range of -{0} to {0}",
                           FloatToText(std::numeric_limits<float>::max(), 15, true)));
    }
    const float kept = static_cast<float>(value);
    if (kept == 0)
        Refuse(holds, field,
               fmt::format("lies nearer zero than the smallest number the column holds, {}, and would be stored as 0",
                           FloatToText(std::numeric_limits<float>::denorm_min(), 15, true)));
    TNumberSpelling n;
    if (!n.Read(t) || ShowsAgain(kept, n)) return false;
    const std::string text = FloatToText(kept, 15, true);
    if (TNumberSpelling keeps; keeps.Read(text) && keeps.SameValue(n)) return false;
    if (std::fpclassify(kept) == FP_SUBNORMAL)
        Refuse(holds, field,
               fmt::format("lies below the smallest normal number the column holds, {}, and would be stored as {}",
                           FloatToText(std::numeric_limits<float>::min(), 15, true), text));
    Refuse(holds, field, fmt::format("would be kept as {}, the nearest number the column's 4-byte float holds", text));
}

} // namespace

std::string ColumnAndType(const TColumnHolds& holds)
{
    // A type in parentheses ("(Largeint)") is the access layer's family of the parameter, where no declared type
    // was read: no name the user's catalogue would show.
    if (holds.Type.empty() || holds.Type.front() == '(') return fmt::format("'{}'", holds.Name);
    return fmt::format("'{}' ({})", holds.Name, holds.Type);
}

bool CheckExactField(const TColumnHolds& holds, std::string_view field, std::string& rewritten,
                     std::optional<double>* read)
{
    if (read) read->reset();
    if (holds.FiniteOnly) {
        std::string_view t = Trim(field);
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        double value = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec == std::errc() && end == t.data() + t.size() && !std::isfinite(value))
            Refuse(holds, field, "is no finite number, which the database never reads from text");
    }
    switch (holds.Kind) {
    case THoldKind::Any: return false;
    case THoldKind::Text: return CheckText(holds, field);
    case THoldKind::Binary: return CheckBinary(holds, field, rewritten);
    case THoldKind::LooseInteger:
    case THoldKind::LooseReal: {
        const bool rewrote = CheckLooseNumber(holds, field, rewritten, read);
        if (rewrote && read) read->reset();
        return rewrote;
    }
    case THoldKind::Integer:
    case THoldKind::Decimal:
    case THoldKind::Bits:
    case THoldKind::Temporal:
    case THoldKind::Date:
    case THoldKind::Float: break;
    }
    // An empty text is no number, bit string or time, which a database would store as a zero.
    if (field.empty()) Refuse(holds, field, "is empty, which the column holds no value of");
    switch (holds.Kind) {
    case THoldKind::Integer: return CheckInteger(holds, field, rewritten);
    case THoldKind::Decimal: return CheckDecimal(holds, field, rewritten);
    case THoldKind::Temporal: return CheckTemporal(holds, field);
    case THoldKind::Date: return CheckDate(holds, field, rewritten);
    case THoldKind::Float: return CheckFloat(holds, field, rewritten);
    default: return false;
    }
}

void CheckReadDate(const TColumnHolds& holds, std::string_view field, const TDateTimeValue& value)
{
    const bool after = holds.LastYear >= 0 && value.Year > holds.LastYear;
    if (!after && value.Year >= holds.FirstYear) return;
    // The year the column would get is the one to name where it is not the one written.
    std::string zone;
    const std::string_view t = Trim(field);
    const std::string wallClock =
        HasTimeOffset(t) || WithOffsetZone(t, zone)
            ? fmt::format("is {:04}-{:02}-{:02} {:02}:{:02}:{:02}{} in the session's zone, ",
                          value.Year > 0 ? value.Year : 1 - value.Year, value.Month, value.Day, value.Hour,
                          value.Minute, value.Second, value.Year > 0 ? "" : " BC")
            : std::string();
    if (after)
        Refuse(holds, field,
               fmt::format("{}{} the last year the column holds, {}", wallClock,
                           wallClock.empty() ? "lies after" : "after", holds.LastYear));
    Refuse(holds, field,
           fmt::format("{}{} year {}, the first the column holds", wallClock,
                       wallClock.empty() ? "lies before" : "before", holds.FirstYear));
}

std::vector<int> TypeArguments(std::string_view type)
{
    std::vector<int> numbers;
    const size_t open = type.find('(');
    if (open == std::string_view::npos) return numbers;
    size_t i = open + 1;
    while (i < type.size()) {
        while (i < type.size() && type[i] == ' ') ++i;
        int n = 0;
        const auto [end, ec] = std::from_chars(type.data() + i, type.data() + type.size(), n);
        if (ec != std::errc()) return {};
        numbers.push_back(n);
        i = static_cast<size_t>(end - type.data());
        while (i < type.size() && type[i] == ' ') ++i;
        if (i < type.size() && type[i] == ')') return numbers;
        if (i >= type.size() || type[i] != ',') return {};
        ++i;
    }
    return {};
}

void SetIntegerRange(TColumnHolds& holds, int nBytes, bool bUnsigned)
{
    const int bits = nBytes * 8;
    holds.Kind = THoldKind::Integer;
    if (bUnsigned) {
        holds.Min = 0;
        holds.Max = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    } else {
        holds.Min = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
        holds.Max =
            bits >= 64 ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) : (uint64_t{1} << (bits - 1)) - 1;
    }
}

bool HasTimeOffset(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return text.find_first_of("+-", colon) != std::string_view::npos;
}

bool WithOffsetZone(std::string_view text, std::string& out)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto digitAt = [&text](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const size_t n = text.size();
    size_t keep = std::string_view::npos;
    if (n > colon + 1 && (text[n - 1] == 'Z' || text[n - 1] == 'z') && digitAt(n - 2)) {
        keep = n - 1;
    } else if (n > colon + 4 && SameText(text.substr(n - 3), "UTC") && (digitAt(n - 4) || text[n - 4] == ' ')) {
        keep = n - 3;
        while (keep > colon && text[keep - 1] == ' ') --keep;
    }
    if (keep != std::string_view::npos) {
        out.assign(text.substr(0, keep));
        out += "+00:00";
        return true;
    }
    if (n >= colon + 8 && (text[n - 5] == '+' || text[n - 5] == '-') && digitAt(n - 4) && digitAt(n - 3) &&
        digitAt(n - 2) && digitAt(n - 1) && digitAt(n - 6)) {
        out.assign(text.substr(0, n - 2));
        out += ':';
        out += text.substr(n - 2);
        return true;
    }
    return false;
}

} // namespace kdn2
