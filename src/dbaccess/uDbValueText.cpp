#include "dbaccess/uDbValueText.h"
#include "platform/uGccRestrict.h"

#include "base/uTimeZone.h"

namespace kdn2 {

namespace {

// Reads digits at s[i..] into value; false when there are none.
bool Digits(std::string_view s, size_t& i, int& value, size_t maxDigits = 9)
{
    const size_t start = i;
    value = 0;
    while (i < s.size() && i - start < maxDigits && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    return i > start;
}

bool ParseDate(std::string_view s, size_t& i, TDateTimeValue& v)
{
    if (!Digits(s, i, v.Year) || i >= s.size() || s[i++] != '-') return false;
    if (!Digits(s, i, v.Month, 2) || i >= s.size() || s[i++] != '-') return false;
    return Digits(s, i, v.Day, 2);
}

// zoneSeconds receives the seconds of the offset, which the value has no place for.
bool ParseTime(std::string_view s, size_t& i, TDateTimeValue& v, int& zoneSeconds)
{
    if (!Digits(s, i, v.Hour, 2) || i >= s.size() || s[i++] != ':') return false;
    if (!Digits(s, i, v.Minute, 2) || i >= s.size() || s[i++] != ':') return false;
    if (!Digits(s, i, v.Second, 2)) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int scale = 100000000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            v.Nanosecond += (s[i++] - '0') * scale;
            scale /= 10;
        }
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i++] == '-' ? -1 : 1;
        int h = 0, m = 0, sec = 0;
        if (!Digits(s, i, h, 2)) return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            Digits(s, i, m, 2);
            if (i < s.size() && s[i] == ':') {
                ++i;
                Digits(s, i, sec, 2);
            }
        }
        zoneSeconds = sec;
        v.HasZone = true;
        v.ZoneMinutes = sign * (h * 60 + m);
    }
    return true;
}

} // namespace

std::optional<TDateTimeValue> ParseIsoDateTime(std::string_view s, TIsoDateKind kind)
{
    TDateTimeValue v;
    size_t i = 0;
    int zoneSeconds = 0;
    if (kind == TIsoDateKind::Time) {
        // The offset is part of a time's value, and of a time stamp's (the instant it names): one in seconds keeps
        // the text as the database wrote it.
        if (!ParseTime(s, i, v, zoneSeconds) || zoneSeconds != 0) return std::nullopt;
        // Beyond a day (MariaDB's 25:00:00 to 838:59:59) no time of day: its text, as for longer hours.
        if (v.Hour > 24) return std::nullopt;
    } else {
        if (!ParseDate(s, i, v)) return std::nullopt;
        if (kind == TIsoDateKind::DateTime) {
            if (i >= s.size() || s[i++] != ' ' || !ParseTime(s, i, v, zoneSeconds) || zoneSeconds != 0)
                return std::nullopt;
        }
        if (s.substr(i) == " BC") {
            v.Year = 1 - v.Year;
            i = s.size();
        }
        // MySQL's zero dates name no day of the calendar.
        if (v.Month == 0 || v.Day == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    return v;
}

TVariant SessionInstant(TVariant value, std::optional<TWallClockZone> sessionZone)
{
    const auto* wall = std::get_if<TDateTimeValue>(&value);
    if (!wall || wall->HasZone || !sessionZone) return value;
    return InstantOfWallClock(*wall, *sessionZone);
}

KDN2_GCC_RESTRICT_OFF
TDecimalText MoneyTextToDecimal(std::string_view s)
{
    std::string digits;
    bool negative = false;
    for (char c : s) {
        if ((c >= '0' && c <= '9') || c == '.') digits += c;
        if (c == '-' || c == '(') negative = true;
    }
    if (digits.find('.') != std::string::npos) {
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == '0' && digits[lead + 1] != '.') ++lead;
    digits.erase(0, lead);
    if (digits.empty()) digits = "0";
    if (negative && digits != "0") digits.insert(0, "-");
    return TDecimalText{std::move(digits)};
}
KDN2_GCC_RESTRICT_ON

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<TBytes> HexTextToBytes(std::string_view s)
{
    if (s.size() % 2 != 0) return std::nullopt;
    TBytes out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

// The kinds a parameter may declare for a bytes value: those of IsBinaryFieldType (util/uFieldText.cpp) that a
// statement can bind, without the cursor, interface and object kinds. ftADT is not here: the batch inserters
// (batch/uKdExBatchExecute.cpp) turn an ADT column's text into bytes and bind those as ftBytes, so no back end
// sees the kind.
bool IsBinaryBindType(TFieldType t)
{
    switch (t) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftStream: return true;
    default: return false;
    }
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

} // namespace kdn2
