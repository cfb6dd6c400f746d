// Field values of a result set as export text, binary values as text, and text back to bytes.
#include "util/uFieldText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDbValueText.h"
#include "util/uFloatText.h"
#include "util/uGeometryText.h"

namespace kdn2 {

namespace {

// ---- Base64 -------------------------------------------------------------------------------------------------------

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64; line breaks and blanks are skipped, "=" may only pad the end, missing padding is accepted.
// nullopt for anything else.
std::optional<TBytes> DecodeBase64(std::string_view text)
{
    TBytes out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Six bits left over cannot come from whole bytes.
    if (bits >= 6) return std::nullopt;
    return out;
}

TBytes DecodeBase64OrRaise(std::string_view text)
{
    if (auto bytes = DecodeBase64(text)) return std::move(*bytes);
    throw EConvertError("Invalid Base64 text.");
}

// ---- decimals ------------------------------------------------------------------------------------------------------

// An exact decimal split into sign, integer digits (no leading zeros) and fraction digits as recorded.
struct TDecimalParts {
    bool bNegative = false;
    std::string sInt;
    std::string sFrac;
    bool IsZero() const { return sInt.empty() && sFrac.find_first_not_of('0') == std::string::npos; }
};

// Reads [+-]digits[.digits][E[+-]digits]; nullopt when the text is no decimal number.
std::optional<TDecimalParts> ParseDecimal(std::string_view s)
{
    TDecimalParts d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.bNegative = s[i++] == '-';
    std::string digits;
    int nIntDigits = 0;
    bool seenPoint = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            if (!seenPoint) ++nIntDigits;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    if (digits.empty()) return std::nullopt;
    if (i < s.size()) {
        if (s[i] != 'E' && s[i] != 'e') return std::nullopt;
        ++i;
        bool negExp = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) negExp = s[i++] == '-';
        if (i == s.size()) return std::nullopt;
        long exp = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9' || exp > 100000) return std::nullopt;
            exp = exp * 10 + (s[i] - '0');
        }
        nIntDigits += static_cast<int>(negExp ? -exp : exp);
        if (nIntDigits < 0) {
            digits.insert(0, static_cast<size_t>(-nIntDigits), '0');
            nIntDigits = 0;
        } else if (static_cast<size_t>(nIntDigits) > digits.size()) {
            digits.append(static_cast<size_t>(nIntDigits) - digits.size(), '0');
        }
    }
    d.sInt = digits.substr(0, static_cast<size_t>(nIntDigits));
    d.sFrac = digits.substr(static_cast<size_t>(nIntDigits));
    const size_t firstNonZero = d.sInt.find_first_not_of('0');
    d.sInt.erase(0, firstNonZero == std::string::npos ? d.sInt.size() : firstNonZero);
    return d;
}

// The value with exactly nScale fraction digits, rounded half away from zero; "-" only for a non-zero result.
std::string DecimalFixed(TDecimalParts d, int nScale)
{
    const auto scale = static_cast<size_t>(std::max(nScale, 0));
    if (d.sFrac.size() > scale) {
        const bool roundUp = d.sFrac[scale] >= '5';
        d.sFrac.resize(scale);
        if (roundUp) {
            std::string all = d.sInt + d.sFrac;
            size_t k = all.size();
            while (k > 0 && all[k - 1] == '9') all[--k] = '0';
            if (k == 0)
                all.insert(0, 1, '1');
            else
                ++all[k - 1];
            d.sInt = all.substr(0, all.size() - scale);
            d.sFrac = all.substr(all.size() - scale);
        }
    } else {
        d.sFrac.append(scale - d.sFrac.size(), '0');
    }
    std::string out;
    if (d.bNegative && !d.IsZero()) out += '-';
    out += d.sInt.empty() ? "0" : d.sInt;
    if (scale > 0) {
        out += '.';
        out += d.sFrac;
    }
    return out;
}

// The shortest text: no trailing fraction zeros, no lone ".".
std::string DecimalPlain(TDecimalParts d)
{
    while (!d.sFrac.empty() && d.sFrac.back() == '0') d.sFrac.pop_back();
    return DecimalFixed(d, static_cast<int>(d.sFrac.size()));
}

// The decimal text of the field's value, whatever form the back end delivered it in: a view of the value's own
// text where it is one, else of the text made in room.
std::string_view DecimalSource(const TField& field, std::string& room)
{
    const TVariant& v = field.Value();
    if (auto* dec = std::get_if<TDecimalText>(&v)) return dec->Text;
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* n = std::get_if<int64_t>(&v)) {
        char digits[24];
        room.assign(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits));
        return room;
    }
    if (auto* d = std::get_if<double>(&v)) {
        AppendFloatText(room, *d, 15);
        return room;
    }
    throw EConvertError(fmt::format("Field '{}' does not hold a decimal value.", field.FieldName()));
}

// DecimalFixed of plain "[-]digits[.digits]" text that needs no rounding (at most nScale fraction digits, nScale
// below 0 keeping them all), appended to out without taking the text apart; false, with nothing appended, for any
// other text.
bool AppendPlainDecimalFixed(std::string& out, std::string_view s, int nScale)
{
    const bool negative = !s.empty() && s[0] == '-';
    size_t i = negative ? 1 : 0;
    const size_t intBegin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const size_t intEnd = i;
    if (intEnd == intBegin) return false;
    size_t fracBegin = i, fracEnd = i;
    if (i < s.size()) {
        if (s[i] != '.') return false;
        fracBegin = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        fracEnd = i;
        if (i != s.size() || fracEnd == fracBegin) return false;
    }
    const size_t fracDigits = fracEnd - fracBegin;
    const size_t scale = nScale < 0 ? fracDigits : static_cast<size_t>(nScale);
    if (fracDigits > scale) return false;
    size_t firstDigit = intBegin;
    while (firstDigit < intEnd && s[firstDigit] == '0') ++firstDigit;
    bool zero = firstDigit == intEnd;
    for (size_t k = fracBegin; zero && k < fracEnd; ++k) zero = s[k] == '0';
    if (negative && !zero) out += '-';
    if (firstDigit == intEnd)
        out += '0';
    else
        out.append(s, firstDigit, intEnd - firstDigit);
    if (scale > 0) {
        out += '.';
        out.append(s, fracBegin, fracDigits);
        out.append(scale - fracDigits, '0');
    }
    return true;
}

} // namespace

void AppendDecimalText(std::string& out, std::string_view source, const TField& field, bool bNumericScale)
{
    // Values outside the number line are the database's own words, not conversion failures.
    if (source == "NaN" || source == "Infinity" || source == "-Infinity") {
        out += source;
        return;
    }
    int P = field.Def().Precision;
    int S = field.Size() != 0 ? field.Size() : field.Def().Scale;
    const size_t start = out.size();
    // Most values are plain digits within their scale: they are only padded, every row of an export.
    const bool fast = P != 32 && AppendPlainDecimalFixed(out, source, P == 0 && S == 0 ? -1 : S);
    const std::optional<TDecimalParts> parts = fast ? std::nullopt : ParseDecimal(source);
    if (!fast && !parts)
        throw EConvertError(fmt::format("'{}' is not a valid decimal value (field '{}').", source, field.FieldName()));

    if (fast) {
        // No declared scale: the value keeps the fraction digits it was delivered with.
        if (P == 0 && S == 0) {
            const size_t point = source.find('.');
            S = point == std::string_view::npos ? 0 : static_cast<int>(source.size() - point - 1);
        }
    } else if (P == 0 && S == 0) {
        // No declared scale: the value keeps the fraction digits it was delivered with.
        S = static_cast<int>(parts->sFrac.size());
        out += DecimalFixed(*parts, S);
    } else if (P == 32 && S == 32) {
        out += DecimalPlain(*parts);
    } else if (P == 32 && S == 0) {
        std::string plain = DecimalPlain(*parts);
        out += plain.find('.') != std::string::npos ? plain : DecimalFixed(*parts, S);
    } else {
        // The digits beyond the scale a column announces are kept as delivered, never rounded away: a driver may
        // announce one the value does not have (psqlODBC gives a numeric without precision as NUMERIC(28,6)).
        out += DecimalFixed(*parts, std::max(S, static_cast<int>(parts->sFrac.size())));
    }

    const std::string_view text(out.data() + start, out.size() - start);
    if (bNumericScale && S >= 1 && S <= 7 && text.find_first_of("eE") == std::string_view::npos) {
        size_t point = text.find('.');
        size_t have = 0;
        if (point == std::string_view::npos)
            out += '.';
        else
            have = text.size() - point - 1;
        if (have < static_cast<size_t>(S)) out.append(static_cast<size_t>(S) - have, '0');
    }
}

namespace {

void AppendDecimalFieldText(std::string& out, const TField& field, bool bNumericScale)
{
    std::string room;
    AppendDecimalText(out, DecimalSource(field, room), field, bNumericScale);
}

// ---- date and time -------------------------------------------------------------------------------------------------

constexpr int64_t kInfinityDay = 1410065407;
constexpr int64_t kMinusInfinityDay = 1410065406;

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

const int64_t kEpoch1899 = DaysFromCivil(1899, 12, 30);

bool IsAllZeroDate(const TDateTimeValue& v) { return v.Year == 0 && v.Month == 0 && v.Day == 0; }

// Day number since 1899-12-30; a database's all-zero date counts as 1 January of year 1.
int64_t DayNumber(const TDateTimeValue& v)
{
    if (IsAllZeroDate(v)) return DaysFromCivil(1, 1, 1) - kEpoch1899;
    return DaysFromCivil(v.Year, v.Month, v.Day) - kEpoch1899;
}

bool IsMidnight(const TDateTimeValue& v)
{
    return v.Hour == 0 && v.Minute == 0 && v.Second == 0 && v.Nanosecond / 1000000 == 0;
}

bool IsValidDate(const TDateTimeValue& v)
{
    if (IsAllZeroDate(v)) return true;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return v.Month >= 1 && v.Month <= 12 && v.Day >= 1 && v.Day <= kDays[v.Month - 1];
}

// Hour 24 is PostgreSQL's end-of-day time.
bool IsValidTime(const TDateTimeValue& v)
{
    return v.Hour >= 0 && v.Hour <= 24 && v.Minute >= 0 && v.Minute <= 59 && v.Second >= 0 && v.Second <= 60 &&
           v.Nanosecond >= 0 && v.Nanosecond <= 999999999;
}

[[noreturn]] void RaiseDateTime(const TField& field)
{
    throw EConvertError(fmt::format("Field '{}' does not hold a valid date or time value.", field.FieldName()));
}

// The field's value as a calendar value; nullopt when the back end delivered text (written as it came).
std::optional<TDateTimeValue> DateTimeOf(const TField& field, bool bNeedDate)
{
    const TVariant& v = field.Value();
    if (auto* dt = std::get_if<TDateTimeValue>(&v)) {
        if ((bNeedDate && !IsValidDate(*dt)) || !IsValidTime(*dt)) RaiseDateTime(field);
        return *dt;
    }
    if (auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 1e12) RaiseDateTime(field);
        return NumberToDateTime(*d);
    }
    if (std::holds_alternative<std::string>(v) || std::holds_alternative<int64_t>(v)) return std::nullopt;
    RaiseDateTime(field);
}

// Writes v with at least width digits, zero-padded, at p and returns the end; room for 26 characters. Written by
// hand because every date field of every exported row passes through here.
char* PutPadded(char* p, int64_t v, int width)
{
    // The usual case, a field that fits its width, digit by digit into place.
    if (v >= 0 && width >= 1 && width <= 4 && v < (width == 1 ? 10 : width == 2 ? 100 : width == 3 ? 1000 : 10000)) {
        for (int k = width - 1; k >= 0; --k) {
            p[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        return p + width;
    }
    char buf[48];
    char* end = buf + sizeof buf;
    char* q = end;
    const bool negative = v < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        *--q = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    const int pad = std::min(width, 24) - static_cast<int>(end - q);
    for (int i = 0; i < pad; ++i) *--q = '0';
    if (negative) *--q = '-';
    return std::copy(q, end, p);
}

// Appends v with at least width digits, zero-padded.
void AppendPadded(std::string& out, int64_t v, int width)
{
    char buf[32];
    out.append(buf, static_cast<size_t>(PutPadded(buf, v, width) - buf));
}

std::string Pad(int64_t v, int width)
{
    std::string out;
    AppendPadded(out, v, width);
    return out;
}

void AppendDefaultDate(std::string& out, const TDateTimeValue& v)
{
    char buf[96];
    char* p = PutPadded(buf, v.Year, 4);
    *p++ = '/';
    p = PutPadded(p, v.Month, 2);
    *p++ = '/';
    p = PutPadded(p, v.Day, 2);
    out.append(buf, static_cast<size_t>(p - buf));
}

// Microseconds and nanoseconds a database keeps would be lost at the millisecond, so a value that has them gets
// them after the three millisecond digits; values without keep their three digits exactly.
void AppendSubMillisecondDigits(std::string& out, const TDateTimeValue& v)
{
    int rest = v.Nanosecond % 1000000;
    if (rest <= 0) return;
    int digits = 6;
    while (rest % 10 == 0) {
        rest /= 10;
        --digits;
    }
    AppendPadded(out, rest, digits);
}

} // namespace

std::string SubMillisecondDigits(const TDateTimeValue& v)
{
    std::string out;
    AppendSubMillisecondDigits(out, v);
    return out;
}

namespace {

void AppendDefaultTimeMs(std::string& out, const TDateTimeValue& v)
{
    char buf[128];
    char* p = PutPadded(buf, v.Hour, 2);
    *p++ = ':';
    p = PutPadded(p, v.Minute, 2);
    *p++ = ':';
    p = PutPadded(p, v.Second, 2);
    *p++ = '.';
    p = PutPadded(p, v.Nanosecond / 1000000, 3);
    out.append(buf, static_cast<size_t>(p - buf));
    AppendSubMillisecondDigits(out, v);
}

// The long time format of an export: the given one (or "hh:nn:ss") with its ".zzz" moved to the end.
std::string LongTimeFormat(std::string_view timeFormat)
{
    std::string f =
        ReplaceTextAllIgnoreCase(timeFormat.empty() ? std::string_view("hh:nn:ss") : timeFormat, ".zzz", "");
    return f + ".zzz";
}

void AppendDateText(std::string& out, const TDateTimeValue& v, std::string_view dateFormat)
{
    if (dateFormat.empty())
        AppendDefaultDate(out, v);
    else
        out += FormatDateTimePattern(dateFormat, v);
}

// The long time format always ends in ".zzz", so the digits below the millisecond follow it.
void AppendTimeText(std::string& out, const TDateTimeValue& v, std::string_view timeFormat)
{
    if (timeFormat.empty()) {
        AppendDefaultTimeMs(out, v);
    } else {
        out += FormatDateTimePattern(LongTimeFormat(timeFormat), v);
        AppendSubMillisecondDigits(out, v);
    }
}

// Drops a ".000" that ends the text appended to out from start on.
void DropZeroMilliseconds(std::string& out, size_t start)
{
    if (out.size() - start >= 4 && out.compare(out.size() - 4, 4, ".000") == 0) out.resize(out.size() - 4);
}

// A time's offset from UTC as "+hh:mm" (PostgreSQL's time with time zone): the offset is part of the value.
void AppendZoneOffset(std::string& out, const TDateTimeValue& v)
{
    const int absZone = v.ZoneMinutes < 0 ? -v.ZoneMinutes : v.ZoneMinutes;
    out += v.ZoneMinutes < 0 ? '-' : '+';
    AppendPadded(out, absZone / 60, 2);
    out += ':';
    AppendPadded(out, absZone % 60, 2);
}

// Years before 1 have no digits of their own in a date text: the year is counted back from 1 and the text ends in
// " BC", as PostgreSQL writes and reads it. The value with its year so counted, and whether it was.
bool CountedBack(TDateTimeValue& v)
{
    if (v.Year > 0 || IsAllZeroDate(v)) return false;
    v.Year = 1 - v.Year;
    return true;
}

void AppendDateTimeText(std::string& out, const TField& field, bool bUsingZeroDate, std::string_view dateFormat,
                        std::string_view timeFormat)
{
    const TFieldType type = field.DataType();
    const std::optional<TDateTimeValue> value = DateTimeOf(field, type != ftTime);
    if (!value) {
        out += field.AsString();
        return;
    }
    TDateTimeValue v = *value;
    const size_t start = out.size();
    if (type == ftTime) {
        AppendTimeText(out, v, timeFormat);
        DropZeroMilliseconds(out, start);
        if (v.HasZone) AppendZoneOffset(out, v);
        return;
    }

    const int64_t day = DayNumber(v);
    const bool midnight = IsMidnight(v);
    // Only a database's all-zero date is written as zeros: 1 January of year 1 is a date of its own (Firebird's and
    // PostgreSQL's first), and a query's result file writes it as the export does.
    if (bUsingZeroDate && IsAllZeroDate(v) && midnight) {
        out += "0000-00-00 00:00:00";
        return;
    }
    if (midnight && day == kInfinityDay) {
        out += "Infinity";
        return;
    }
    if (midnight && day == kMinusInfinityDay) {
        out += "-Infinity";
        return;
    }
    const bool bc = CountedBack(v);
    AppendDateText(out, v, dateFormat);
    if (!midnight || v.HasZone || std::string_view(out).substr(start).find(':') == std::string_view::npos) {
        out += ' ';
        AppendTimeText(out, v, timeFormat);
    }
    DropZeroMilliseconds(out, start);
    // A time stamp with a zone is an instant: without its offset two instants of a daylight-saving change would be
    // written alike, and a file read in another zone would move every value.
    if (v.HasZone) AppendZoneOffset(out, v);
    if (bc) out += " BC";
}

void AppendDateOnlyText(std::string& out, const TField& field, bool bUsingZeroDate, std::string_view dateFormat)
{
    const std::optional<TDateTimeValue> value = DateTimeOf(field, true);
    if (!value) {
        out += field.AsString();
        return;
    }
    const int64_t day = DayNumber(*value);
    const bool midnight = IsMidnight(*value);
    if (bUsingZeroDate && IsAllZeroDate(*value) && midnight)
        out += "0000-00-00";
    else if (midnight && day == kInfinityDay)
        out += "infinity";
    else if (midnight && day == kMinusInfinityDay)
        out += "-infinity";
    else {
        TDateTimeValue v = *value;
        const bool bc = CountedBack(v);
        AppendDateText(out, v, dateFormat);
        if (bc) out += " BC";
    }
}

// A time stamp with its zone: always milliseconds, the offset signed even below one hour (" -00:30").
void AppendTimeStampOffsetText(std::string& out, const TField& field)
{
    const std::optional<TDateTimeValue> value = DateTimeOf(field, true);
    if (!value) {
        out += field.AsString();
        return;
    }
    const TDateTimeValue& v = *value;
    const int zone = v.HasZone ? v.ZoneMinutes : 0;
    const int absZone = zone < 0 ? -zone : zone;
    AppendDefaultDate(out, v);
    out += ' ';
    AppendDefaultTimeMs(out, v);
    out += fmt::format(" {}{:02}:{:02}", zone < 0 ? '-' : '+', absZone / 60, absZone % 60);
}

// ---- binary --------------------------------------------------------------------------------------------------------

constexpr size_t kPreviewBytes = 128;

std::string BinaryToText(const TField& field, bool bWholeBlob, TBinaryExpressionMode mode, const TEncoding* encoding)
{
    if (mode == bemNone) return "(Blob)";
    TBytes bytes = field.AsBytes();
    bool cut = false;
    const TFieldType type = field.DataType();
    if (!bWholeBlob && type != ftBytes && type != ftVarBytes && bytes.size() > kPreviewBytes) {
        bytes.resize(kPreviewBytes);
        cut = true;
        // A preview shown as UTF-8 must not end inside a character: drop the cut one.
        if (encoding && mode == bemEncodingString && encoding->Name().find("UTF-8") == 0) {
            size_t k = bytes.size();
            while (k > 0 && ((bytes[k - 1] >= 128 && bytes[k - 1] <= 191) || bytes[k - 1] >= 254)) --k;
            if (k > 0 && bytes[k - 1] >= 192) bytes.resize(k - 1);
        }
    }
    std::string text;
    switch (mode) {
    case bemHex: text = BytesToHex(std::span<const uint8_t>(bytes)); break;
    case bemBase64: text = EncodeBase64(bytes); break;
    case bemEncodingString:
        if (encoding)
            text = encoding->GetString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        break;
    default: break;
    }
    if (cut) text += " ...";
    return text;
}

bool IsSpatialSubType(int sub)
{
    return sub == kSubTypePgGeometry || sub == kSubTypePgGeography || sub == kSubTypeMySqlGeometry;
}

std::span<const uint8_t> AsSpan(const TBytes& b) { return std::span<const uint8_t>(b.data(), b.size()); }

// ---- date-time pattern ----------------------------------------------------------------------------------------------

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

int Lower(char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

} // namespace

// The widest of the binary type lists: every kind whose value is read back as bytes for display and export, the
// cursor, interface and object kinds included, which a driver hands over as opaque bytes. The lists that bind values
// (IsBinaryBindType, the batch inserters' two in batch/uKdExBatchExecute.cpp) leave those out, since no
// statement binds a value of them.
bool IsBinaryFieldType(TFieldType type)
{
    switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftCursor:
    case ftOraBlob:
    case ftInterface:
    case ftIDispatch:
    case ftStream:
    case ftObject: return true;
    default: return false;
    }
}

bool IsBinaryField(const TField& field) { return IsBinaryFieldType(field.DataType()); }

std::string BlobToText(std::span<const uint8_t> bytes, TBinaryExpressionMode mode)
{
    switch (mode) {
    case bemNone: return "(Blob)";
    case bemHex: return BytesToHex(bytes);
    case bemBase64: return EncodeBase64(bytes);
    default: return {};
    }
}

TBytes TextToBlob(std::string_view text, bool bTryBase64First)
{
    if (StartsText("data:", text)) {
        const size_t comma = text.find(',');
        if (comma != std::string_view::npos) return DecodeBase64OrRaise(text.substr(comma + 1));
    }
    if (StartsText("BASE64:", text) || StartsText("BASE64,", text)) return DecodeBase64OrRaise(text.substr(7));
    if (bTryBase64First)
        if (auto bytes = DecodeBase64(text)) return std::move(*bytes);
    if (StartsText("HEX:", text) || StartsText("HEX,", text)) text.remove_prefix(4);
    return HexToBytes(text);
}

namespace {

// A number the back end left in a date or Boolean column (1700000000 in a SQLite DATETIME, 2 in a BOOLEAN) is
// no date and no truth value: as one it would be stored back as another number.
bool HoldsForeignNumber(const TField& field)
{
    const TVariant& v = field.Value();
    const auto* n = std::get_if<int64_t>(&v);
    // A real number in a date column is a day count unless the back end handed it over as its exact text.
    const bool exact = std::holds_alternative<TDecimalText>(v);
    switch (field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return n || exact;
    case ftBoolean: return (n && *n != 0 && *n != 1) || exact || std::holds_alternative<double>(v);
    default: return false;
    }
}

// SQLite keeps any value in any column ('n/a' in a REAL column, '' in a NUMERIC one): such a text is written as it
// is stored, where reading it as the column's type would end the whole export.
bool HoldsForeignText(const TField& field)
{
    if (HoldsForeignNumber(field)) return true;
    const auto* text = std::get_if<std::string>(&field.Value());
    if (!text) return false;
    switch (field.DataType()) {
    case ftSingle:
    case ftFloat:
    case ftExtended: {
        if (text->empty()) return true;
        char* end = nullptr;
        std::strtod(text->c_str(), &end);
        return *end != '\0';
    }
    case ftBCD:
    case ftFMTBcd: return *text != "NaN" && *text != "Infinity" && *text != "-Infinity" && !ParseDecimal(*text);
    case ftBoolean:
        return !(SameText(*text, "true") || SameText(*text, "false") || SameText(*text, "t") || SameText(*text, "f") ||
                 *text == "1" || *text == "0");
    default: return false;
    }
}

} // namespace

void AppendFieldText(std::string& out, const TField& field, bool bWholeBlob, TBinaryExpressionMode binaryMode,
                     const TEncoding* binaryEncoding, bool bNumericScale, bool bUsingZeroDate,
                     TBooleanStyle booleanStyle, std::string_view dateFormat, std::string_view timeFormat)
{
    if (field.IsNull()) return;
    const TFieldType type = field.DataType();
    if (IsSpatialSubType(field.Def().SubDataType)) {
        out += GeometryFieldToText(field, 0);
        return;
    }
    if (HoldsForeignText(field)) {
        if (const auto* d = std::get_if<double>(&field.Value()))
            AppendFloatText(out, *d, 15);
        else
            out += field.AsString();
        return;
    }
    if (booleanStyle == bsTF && type == ftBoolean) {
        out += field.AsBoolean() ? 'T' : 'F';
        return;
    }
    switch (type) {
    case ftBCD:
    case ftFMTBcd: AppendDecimalFieldText(out, field, bNumericScale); return;
    case ftTimeStampOffset: AppendTimeStampOffsetText(out, field); return;
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: AppendDateTimeText(out, field, bUsingZeroDate, dateFormat, timeFormat); return;
    case ftDate: AppendDateOnlyText(out, field, bUsingZeroDate, dateFormat); return;
    case ftMemo:
    case ftOraClob:
    case ftWideMemo: out += field.AsString(); return;
    case ftSingle:
    case ftFloat:
    case ftExtended: {
        const TVariant& v = field.Value();
        // Exact forms the back end chose to keep are written as they are.
        if (auto* dec = std::get_if<TDecimalText>(&v)) {
            out += dec->Text;
        } else if (auto* n = std::get_if<int64_t>(&v)) {
            char digits[24];
            out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, *n).ptr - digits));
        } else {
            const double d = field.AsFloat();
            if (type == ftSingle)
                AppendFloatText(out, d, 7, true);
            else
                AppendFloatText(out, d, type == ftExtended ? 18 : 15);
        }
        return;
    }
    default: break;
    }
    if (!field.IsBlob() && type != ftBytes && type != ftVarBytes) {
        if (auto* d = std::get_if<double>(&field.Value()))
            AppendFloatText(out, *d, 15);
        else
            out += field.AsString();
        return;
    }
    out += BinaryToText(field, bWholeBlob, binaryMode, binaryEncoding);
}

std::string FieldToText(const TField& field, bool bWholeBlob, TBinaryExpressionMode binaryMode,
                        const TEncoding* binaryEncoding, bool bNumericScale, bool bUsingZeroDate,
                        TBooleanStyle booleanStyle, std::string_view dateFormat, std::string_view timeFormat)
{
    std::string out;
    AppendFieldText(out, field, bWholeBlob, binaryMode, binaryEncoding, bNumericScale, bUsingZeroDate, booleanStyle,
                    dateFormat, timeFormat);
    return out;
}

std::string GeometryFieldToText(const TField& field, int nAxisOrder)
{
    if (field.IsNull()) return {};
    const int sub = field.Def().SubDataType;
    if (sub == kSubTypePgGeometry || sub == kSubTypePgGeography || sub == kSubTypeMySqlGeometry) {
        const bool mysql = sub == kSubTypeMySqlGeometry;
        auto convert = [&](const TBytes& bytes) {
            return mysql ? SridWkbToWkt(AsSpan(bytes), true, nAxisOrder) : WkbToWkt(AsSpan(bytes), true);
        };
        const TFieldType type = field.DataType();
        if (type == ftString || type == ftMemo || type == ftWideString || type == ftWideMemo) {
            const std::string s = field.AsString();
            // Text that already reads as Well-Known Text (or its "SRID=" prefix) is kept; anything else is hex.
            const char first = s.empty() ? '\0' : static_cast<char>(Lower(s[0]) - 'a' + 'A');
            if (!s.empty() && std::string_view("PLMGS").find(first) == std::string_view::npos)
                return convert(HexToBytes(s));
            return s;
        }
        return convert(field.AsBytes());
    }
    if (IsBinaryField(field)) return WkbToWkt(AsSpan(field.AsBytes()), true);
    return field.AsString();
}

double DateTimeToNumber(const TDateTimeValue& value)
{
    const auto day = static_cast<double>(DayNumber(value));
    const double time =
        (value.Hour * 3600000.0 + value.Minute * 60000.0 + value.Second * 1000.0 + value.Nanosecond / 1000000) /
        86400000.0;
    return day >= 0 ? day + time : day - time;
}

TDateTimeValue NumberToDateTime(double value)
{
    TDateTimeValue v;
    const double day = std::trunc(value);
    // Milliseconds of the day, rounded as the platform's decoding does; a round-up to the next day stays on this one.
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - day) * 86400000.0));
    if (ms >= 86400000) ms = 86399999;
    CivilFromDays(static_cast<int64_t>(day) + kEpoch1899, v.Year, v.Month, v.Day);
    v.Hour = static_cast<int>(ms / 3600000);
    v.Minute = static_cast<int>(ms / 60000 % 60);
    v.Second = static_cast<int>(ms / 1000 % 60);
    v.Nanosecond = static_cast<int>(ms % 1000) * 1000000;
    return v;
}

std::string FormatDateTimePattern(std::string_view pattern, const TDateTimeValue& v)
{
    std::string out;
    bool lastWasHour = false;
    const int ms = v.Nanosecond / 1000000;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'' || c == '"') {
            const size_t end = pattern.find(c, i + 1);
            const size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = stop + 1;
            continue;
        }
        const int lc = Lower(c);
        size_t n = 1;
        while (i + n < pattern.size() && Lower(pattern[i + n]) == lc) ++n;
        switch (lc) {
        case 'y': out += n <= 2 ? fmt::format("{:02}", ((v.Year % 100) + 100) % 100) : Pad(v.Year, 4); break;
        case 'm':
            if (lastWasHour && n <= 2)
                out += n == 1 ? std::to_string(v.Minute) : fmt::format("{:02}", v.Minute);
            else if (n == 1)
                out += std::to_string(v.Month);
            else if (n == 2)
                out += fmt::format("{:02}", v.Month);
            else if (v.Month >= 1 && v.Month <= 12)
                out += (n == 3 ? kShortMonths : kLongMonths)[static_cast<size_t>(v.Month - 1)];
            break;
        case 'd':
            if (n <= 2) {
                out += n == 1 ? std::to_string(v.Day) : fmt::format("{:02}", v.Day);
            } else if (IsValidDate(v) && !IsAllZeroDate(v)) {
                // 1970-01-01 was a Thursday.
                const int64_t days = DaysFromCivil(v.Year, v.Month, v.Day);
                const auto dow = static_cast<size_t>(((days % 7) + 7 + 4) % 7);
                out += (n == 3 ? kShortDays : kLongDays)[dow];
            }
            break;
        case 'h': out += n == 1 ? std::to_string(v.Hour) : fmt::format("{:02}", v.Hour); break;
        case 'n': out += n == 1 ? std::to_string(v.Minute) : fmt::format("{:02}", v.Minute); break;
        case 's': out += n == 1 ? std::to_string(v.Second) : fmt::format("{:02}", v.Second); break;
        case 'z': out += n >= 3 ? fmt::format("{:03}", ms) : std::to_string(ms); break;
        default: out.append(pattern.substr(i, n)); break;
        }
        // Separators between "hh" and "mm" keep the minutes reading.
        if (lc >= 'a' && lc <= 'z') lastWasHour = lc == 'h';
        i += n;
    }
    return out;
}

} // namespace kdn2
