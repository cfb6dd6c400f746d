// Batch inserters: the base class with its typed setters, and CSV text read as typed values.
#include "batch/uKdExBatchExecute.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>
#include <type_traits>

#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"
#include "util/uFieldText.h"
#include "util/uFloatText.h"

namespace kdn2 {

namespace {

[[noreturn]] void RaiseConvert(const char* pattern, std::string_view text)
{
    throw EConvertError(fmt::format(fmt::runtime(pattern), text));
}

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
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || magnitude > limit)
        RaiseConvert("'{}' is not a valid integer value.", text);
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

template <typename T>
T TextToIntOf(std::string_view text)
{
    const int64_t v = TextToInt64(text);
    // A value that does not fit the column is refused, never cut down to its low bits.
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        RaiseConvert("'{}' is not a valid integer value.", text);
    return static_cast<T>(v);
}

bool TryTextToFloat(std::string_view text, double& value)
{
    std::string_view s = Trim(text);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc() && end == s.data() + s.size();
}

double TextToFloat(std::string_view text)
{
    double v = 0;
    if (!TryTextToFloat(text, v)) RaiseConvert("'{}' is not a valid floating point value", text);
    return v;
}

TDecimalText TextToBcd(std::string_view text)
{
    std::string_view s = Trim(text);
    // Values outside the number line, as the export writes them: the database's own words for them.
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return TDecimalText{std::string(s)};
    if (!IsDecimalText(s)) RaiseConvert("'{}' is not a valid BCD value", text);
    if (s.front() == '+') s.remove_prefix(1);
    return TDecimalText{std::string(s)};
}

// Ten-thousandths, rounded half away from zero at the fifth decimal.
int64_t TextToCurrency(std::string_view text)
{
    int64_t value = 0;
    if (ReadCurrencyText(text, value) != TCurrencyRead::Read)
        RaiseConvert("'{}' is not a valid floating point value", text);
    return value;
}

// True when the plain decimal amount fits a currency value's ten-thousandths.
bool FitsCurrency(std::string_view amount)
{
    if (amount.find_first_of("eE") != std::string_view::npos) return true;
    if (!amount.empty() && (amount.front() == '-' || amount.front() == '+')) amount.remove_prefix(1);
    std::string_view whole = amount.substr(0, amount.find('.'));
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    return whole.size() < 15 || (whole.size() == 15 && whole < "922337203685477");
}

} // namespace

bool IsDecimalText(std::string_view s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

TCurrencyRead ReadCurrencyText(std::string_view text, int64_t& value)
{
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The exponent moves the decimal point within the digits: no binary float comes between text and amount.
    std::string_view exponent;
    bool exponentNegative = false;
    if (const size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
        exponent = s.substr(e + 1);
        s = s.substr(0, e);
        if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) {
            exponentNegative = exponent.front() == '-';
            exponent.remove_prefix(1);
        }
        if (exponent.empty() || exponent.find_first_not_of("0123456789") != std::string_view::npos)
            return TCurrencyRead::NotANumber;
        exponent.remove_prefix(std::min(exponent.find_first_not_of('0'), exponent.size()));
    }
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || whole.find_first_not_of("0123456789") != std::string_view::npos ||
        fraction.find_first_not_of("0123456789") != std::string_view::npos)
        return TCurrencyRead::NotANumber;
    std::string digits = std::string(whole) + std::string(fraction);
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        value = 0;
        return TCurrencyRead::Read;
    }
    digits.erase(0, lead);
    // Where the decimal point stands after the first significant digit's place: 15 places and more are 10^15 and
    // beyond, past the largest amount.
    if (exponent.size() > 6) {
        if (!exponentNegative) return TCurrencyRead::OutOfRange;
        value = 0;
        return TCurrencyRead::Read;
    }
    const long shift = exponent.empty() ? 0 : std::stol(std::string(exponent));
    const long pointAt =
        static_cast<long>(whole.size()) - static_cast<long>(lead) + (exponentNegative ? -shift : shift);
    if (pointAt > 15) return TCurrencyRead::OutOfRange;
    const long last = pointAt + 4; // the digits up to the fourth decimal
    __int128 v = 0;
    for (long i = 0; i < last; ++i)
        v = v * 10 + (i < static_cast<long>(digits.size()) ? digits[static_cast<size_t>(i)] - '0' : 0);
    if (last >= 0 && last < static_cast<long>(digits.size()) && digits[static_cast<size_t>(last)] >= '5') v += 1;
    const __int128 limit = negative ? -static_cast<__int128>(std::numeric_limits<int64_t>::min())
                                    : static_cast<__int128>(std::numeric_limits<int64_t>::max());
    if (v > limit) return TCurrencyRead::OutOfRange;
    value = static_cast<int64_t>(negative ? -v : v);
    return TCurrencyRead::Read;
}

std::string CurrencyToText(int64_t value)
{
    const bool negative = value < 0;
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
    const std::string& dateFormat = Option().IEDateFormat;
    if (!dateFormat.empty()) {
        m_DateTimeFormat.ShortDateFormat = dateFormat;
        m_DateTimeFormat.LongDateFormat = dateFormat;
    } else {
        m_DateTimeFormat.LongDateFormat = m_DateTimeFormat.ShortDateFormat;
    }
    std::string timeFormat = Option().IETimeFormat.empty() ? std::string("hh:nn:ss") : Option().IETimeFormat;
    timeFormat = ReplaceTextAll(timeFormat, ".zzz", "") + ".zzz";
    m_DateTimeFormat.LongTimeFormat = timeFormat;
    m_DateTimeFormat.ShortTimeFormat = timeFormat;
    m_bDateSeparatorSlash = m_DateTimeFormat.LongDateFormat.find('/') != std::string::npos;
    // The separators the numbers are read between: the first one the formats use, else the program's own.
    m_DateTimeFormat.DateSeparator = '/';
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

void TKdExBatchExecute::KeepColumns(const TColumnList* columns)
{
    if (!columns) return;
    m_Columns = std::make_unique<TColumnList>();
    for (const auto& e : columns->Items()) m_Columns->AddColumnInfo(*e.Object);
    m_Columns->PrimaryKeys = columns->PrimaryKeys;
}

void TKdExBatchExecute::AddParam(const std::string& sParamName, TFieldType dataType, int)
{
    m_ssParamNames.push_back(sParamName);
    m_ParamTypes.push_back(ParamTypeConvert(dataType));
}

const std::string& TKdExBatchExecute::GetParamName(int nIdx) const
{
    if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return m_ssParamNames[static_cast<size_t>(nIdx)];
}

TFieldType TKdExBatchExecute::GetParamType(int nIdx) const
{
    if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    return m_ParamTypes[static_cast<size_t>(nIdx)];
}

TFieldType TKdExBatchExecute::ParamTypeConvert(TFieldType fieldType)
{
    struct TRow {
        TFieldType Column;
        TFieldType Param;
    };
    static constexpr TRow kRows[] = {
        {ftString, ftString},
        {ftMemo, ftString},
        {ftFmtMemo, ftString},
        {ftFixedChar, ftString},
        {ftOraClob, ftString},
        {ftVariant, ftString},
        {ftGuid, ftString},
        {ftOraInterval, ftString},
        // A time stamp with a zone is handed over as its text: the database reads its own zone notation, where a
        // number would reject the date-time text an export writes.
        {ftTimeStampOffset, ftString},
        {ftSmallint, ftSmallint},
        {ftInteger, ftInteger},
        {ftWord, ftInteger},
        {ftAutoInc, ftInteger},
        {ftShortint, ftInteger},
        {ftByte, ftInteger},
        {ftBoolean, ftBoolean},
        {ftFloat, ftFloat},
        {ftExtended, ftFloat},
        {ftSingle, ftFloat},
        {ftCurrency, ftCurrency},
        {ftBCD, ftBCD},
        {ftDate, ftDate},
        {ftTime, ftTime},
        {ftDateTime, ftDateTime},
        {ftTimeStamp, ftDateTime},
        {ftOraTimeStamp, ftDateTime},
        {ftWideString, ftWideString},
        {ftFixedWideChar, ftWideString},
        {ftWideMemo, ftWideString},
        {ftLargeint, ftLargeint},
        {ftFMTBcd, ftFMTBcd},
        {ftLongWord, ftFMTBcd},
        {ftLargeUint, ftFMTBcd},
        // The bind kinds of IsBinaryBindType (dbaccess/uDbValueText.cpp) and ftADT, whose text is turned into bytes
        // here: all travel as ftBytes.
        {ftBytes, ftBytes},
        {ftVarBytes, ftBytes},
        {ftBlob, ftBytes},
        {ftGraphic, ftBytes},
        {ftParadoxOle, ftBytes},
        {ftDBaseOle, ftBytes},
        {ftTypedBinary, ftBytes},
        {ftADT, ftBytes},
        {ftOraBlob, ftBytes},
        {ftStream, ftBytes},
    };
    // Looked up by index: the writer of a table whose columns keep any value asks for every field it writes.
    static const auto kByType = [] {
        std::array<TFieldType, ftLargeUint + 1> byType{};
        byType.fill(ftUnknown);
        for (const TRow& row : kRows) byType[row.Column] = row.Param;
        return byType;
    }();
    return fieldType >= 0 && fieldType <= ftLargeUint ? kByType[fieldType] : ftUnknown;
}

void TKdExBatchExecute::SetParamNull(int nIdx) { SetParamValue(nIdx, {bvNull, TNull{}}); }
void TKdExBatchExecute::SetParamAsBoolean(int nIdx, bool value) { SetParamValue(nIdx, {bvBoolean, value}); }
void TKdExBatchExecute::SetParamAsString(int nIdx, const std::string& value) { SetParamValue(nIdx, {bvString, value}); }
void TKdExBatchExecute::SetParamAsWideString(int nIdx, const std::string& value)
{
    SetParamValue(nIdx, {bvWideString, value});
}
void TKdExBatchExecute::SetParamAsSmallInt(int nIdx, int16_t value)
{
    SetParamValue(nIdx, {bvSmallInt, int64_t{value}});
}
void TKdExBatchExecute::SetParamAsInteger(int nIdx, int32_t value) { SetParamValue(nIdx, {bvInteger, int64_t{value}}); }
void TKdExBatchExecute::SetParamAsLongInt(int nIdx, int64_t value) { SetParamValue(nIdx, {bvLongInt, value}); }
void TKdExBatchExecute::SetParamAsDouble(int nIdx, double value) { SetParamValue(nIdx, {bvDouble, value}); }
void TKdExBatchExecute::SetParamAsBCD(int nIdx, const TDecimalText& value) { SetParamValue(nIdx, {bvBCD, value}); }
void TKdExBatchExecute::SetParamAsCurrency(int nIdx, int64_t value) { SetParamValue(nIdx, {bvCurrency, value}); }
void TKdExBatchExecute::SetParamAsDate(int nIdx, const TDateTimeValue& value) { SetParamValue(nIdx, {bvDate, value}); }
void TKdExBatchExecute::SetParamAsTime(int nIdx, const TDateTimeValue& value) { SetParamValue(nIdx, {bvTime, value}); }
void TKdExBatchExecute::SetParamAsDateTime(int nIdx, const TDateTimeValue& value)
{
    SetParamValue(nIdx, {bvDateTime, value});
}
void TKdExBatchExecute::SetParamAsBytes(int nIdx, const TBytes& value) { SetParamValue(nIdx, {bvBytes, value}); }

void TKdExBatchExecute::SetParamValue(int, TBatchValue) {}

void TKdExBatchExecute::Start() {}

void TKdExBatchExecute::Post() { ++m_nPostCount; }

void TKdExBatchExecute::Flash() { m_nFlashCount = m_nPostCount; }

namespace {

// Whether text begins as the export writes a date ("yyyy/mm/dd") or a time of day ("hh:nn:ss"), without a "T" or
// "Z". A time past the end of a day (PostgreSQL's 24:00:00, MariaDB's 25:00:00) is no time of day: the column keeps
// it as the text it is, which its export writes again.
bool IsExportedDateTimeText(std::string_view text, bool time)
{
    const std::string_view pattern = time ? "99:99:99" : "9999/99/99";
    // A scan of its own: find_first_of searches the two letters once for every byte of the field.
    if (text.size() < pattern.size() || std::ranges::any_of(text, [](char c) { return c == 'T' || c == 'Z'; }))
        return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '9' ? text[i] < '0' || text[i] > '9' : text[i] != pattern[i]) return false;
    const auto two = [&](size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    return !time || (two(0) < 24 && two(3) < 60 && two(6) < 60);
}

} // namespace

void TKdExBatchExecute::SetParamFromUnquotedText(int nIdx, const std::string& sText)
{
    switch (GetParamType(nIdx)) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo:
        // A text column keeps the field as written; a number bound instead would come back in the column's own
        // digits of it.
        if (!m_bKeepUnreadableText ||
            (static_cast<size_t>(nIdx) < m_Holds.size() && m_Holds[static_cast<size_t>(nIdx)].Kind == THoldKind::Text))
            break;
        if (int64_t n = 0;
            !sText.empty() &&
            std::from_chars(sText.data(), sText.data() + sText.size(), n).ptr == sText.data() + sText.size() &&
            std::to_string(n) == sText) {
            SetParamAsLongInt(nIdx, n);
            return;
        }
        // A real of integral value is written with ".0", which keeps it from reading back as an integer.
        if (double d = 0; TryTextToFloat(sText, d) && !std::isnan(d) &&
                          (FloatToText(d, 15) == sText || FloatToText(d, 15) + ".0" == sText)) {
            SetParamAsDouble(nIdx, d);
            return;
        }
        break;
    default: break;
    }
    SetParamFromText(nIdx, sText, false);
}

namespace {
std::optional<int64_t> WholeNumber(std::string_view text);
// FreeTypedReading, with the integer (n) or the real (d) the text reads as when it is one: read once per field.
// read: the float the text reads as where the caller has read it already.
TFreeTypedReading FreeTypedReadingOf(TFieldType paramType, std::string_view text, int64_t& n, double& d,
                                     const std::optional<double>& read = std::nullopt);
} // namespace

void TKdExBatchExecute::SetParamFromText(int nIdx, const std::string& sText, bool bNull)
{
    if (bNull) {
        SetParamNull(nIdx);
        return;
    }
    const size_t index = static_cast<size_t>(nIdx);
    if (index >= m_Holds.size()) {
        ReadParamText(nIdx, sText);
        return;
    }
    const TColumnHolds& holds = m_Holds[index];
    const std::string& text = CheckExactField(holds, sText, m_sRewritten, &m_CheckedReal) ? m_sRewritten : sText;
    m_ReadDate.reset();
    try {
        ReadParamText(nIdx, text, m_CheckedReal);
    } catch (const EConvertError& e) {
        // The reader names the text; the row's error also names its column.
        throw EConvertError(fmt::format("Column {}: {}", ColumnAndType(holds), e.what()));
    }
    // The years are judged on the value read, which a written offset may move into another year: a row that fails
    // here fails as one whose later field did not read.
    if (m_ReadDate) CheckReadDate(holds, sText, *m_ReadDate);
}

void TKdExBatchExecute::TakeReadingOf(const TKdExBatchExecute& other)
{
    m_bKeepUnreadableText = other.m_bKeepUnreadableText;
    m_InstantZone = other.m_InstantZone;
    m_BitWidths = other.m_BitWidths;
    m_Holds = other.m_Holds;
}

void TKdExBatchExecute::ReadParamText(int nIdx, const std::string& sText, const std::optional<double>& read)
{
    if (!m_bKeepUnreadableText) {
        SetParamFromTextOfType(nIdx, sText);
        return;
    }
    if (const TFieldType type = GetParamType(nIdx); IsFreeTypedParamType(type)) {
        int64_t n = 0;
        double d = 0;
        switch (FreeTypedReadingOf(type, sText, n, d, read)) {
        // Bound as the number itself: the database's own reading of its text is not always the nearest double,
        // and the column's rules then store it as they stored the value exported.
        case TFreeTypedReading::Integer: SetParamAsLongInt(nIdx, n); return;
        case TFreeTypedReading::Real: SetParamAsDouble(nIdx, d); return;
        case TFreeTypedReading::Text: SetParamAsString(nIdx, sText); return;
        case TFreeTypedReading::OfType: break;
        }
    }
    try {
        SetParamFromTextOfType(nIdx, sText);
    } catch (const EConvertError&) {
        SetParamAsString(nIdx, sText);
    }
}

bool IsFreeTypedParamType(TFieldType paramType)
{
    switch (paramType) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime: return true;
    default: return false;
    }
}

namespace {

// The integer a text writes in its own digits, a zero fraction allowed ("5.00", as a decimal column's scale writes
// it: a real of that value is an integer in a column that is neither text nor binary); "-0" is the real negative
// zero, "007" a text the column's rules read.
std::optional<int64_t> WholeNumber(std::string_view text)
{
    const size_t point = text.find('.');
    const std::string_view digits = text.substr(0, point);
    if (point != std::string_view::npos &&
        (point + 1 == text.size() || text.find_first_not_of('0', point + 1) != std::string_view::npos))
        return std::nullopt;
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Its own digits are those without a leading zero (but 0 itself) and no sign of a zero: what n is written as.
    const std::string_view magnitude = digits.front() == '-' ? digits.substr(1) : digits;
    if (magnitude.front() == '0' && (magnitude.size() > 1 || magnitude.size() < digits.size())) return std::nullopt;
    return n;
}

} // namespace

TFreeTypedReading FreeTypedReading(TFieldType paramType, std::string_view text)
{
    int64_t n = 0;
    double d = 0;
    return FreeTypedReadingOf(paramType, text, n, d);
}

namespace {

TFreeTypedReading FreeTypedReadingOf(TFieldType paramType, std::string_view text, int64_t& n, double& d,
                                     const std::optional<double>& read)
{
    if (const std::optional<int64_t> whole = WholeNumber(text)) {
        n = *whole;
        return TFreeTypedReading::Integer;
    }
    if (read) {
        d = *read;
        return TFreeTypedReading::Real;
    }
    // The infinities as the export writes them; a stored real is never NaN (the database keeps NULL for it), so
    // the text NaN is a text.
    if (IsDecimalText(text) && TryTextToFloat(text, d)) return TFreeTypedReading::Real;
    if (text == "Infinity" || text == "-Infinity") {
        d = text.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return TFreeTypedReading::Real;
    }
    switch (paramType) {
    case ftBoolean: {
        const std::string_view s = Trim(text);
        return SameText(s, "True") || SameText(s, "False") ? TFreeTypedReading::OfType : TFreeTypedReading::Text;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
        // A date-time the export wrote begins "yyyy/mm/dd" (a time "hh:nn:ss") and has no "T" or zone letter; any
        // other text ("2024-02-29T12:00:00Z", "12:34") is the value as stored.
        return IsExportedDateTimeText(Trim(text), paramType == ftTime) ? TFreeTypedReading::OfType
                                                                       : TFreeTypedReading::Text;
    default: return TFreeTypedReading::Text;
    }
}

// A date-time text that goes to the database as text, its date written "yyyy-mm-dd" where the export wrote
// "yyyy/mm/dd": the form every database reads, SQLite's date functions among them.
std::string WithDashedDate(std::string_view text)
{
    std::string out(text);
    if (out.size() >= 10 && out[4] == '/' && out[7] == '/' &&
        std::all_of(out.begin(), out.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        out[4] = '-';
        out[7] = '-';
    }
    return out;
}

TBatchValue CurrencyFromText(const std::string& sText)
{
    // PostgreSQL's money reaches 92233720368547758.07, beyond what ten-thousandths in 64 bits hold: such an
    // amount goes as its exact digits.
    if (const std::string_view amount = Trim(sText); IsDecimalText(amount) && !FitsCurrency(amount))
        return {bvBCD, TextToBcd(amount)};
    return {bvCurrency, TextToCurrency(sText)};
}

TBatchValue DateFromText(const std::string& sText, const TBatchDateTimeFormat& format, bool bSlash)
{
    // Endless dates as the export writes them: the database's own words, like the time stamps below.
    if (SameText(sText, "Infinity") || SameText(sText, "-Infinity")) return {bvString, LowerCase(sText)};
    if (IsZeroInDateText(sText)) return {bvString, std::string(Trim(sText))};
    return {bvDate, TextToDate(WithDateSeparator(sText, bSlash), format)};
}

TBatchValue TimeFromText(const std::string& sText, const TBatchDateTimeFormat& format)
{
    // A time beyond a day or below zero (MariaDB's -838:59:59 to 838:59:59, 24:00:00) is no time of day: it
    // travels as the text the database reads back itself, as does a zone offset with seconds.
    if (IsTimeSpanText(Trim(sText))) return {bvString, std::string(Trim(sText))};
    std::string zoned;
    const std::string& text = WithOffsetZone(Trim(sText), zoned) ? zoned : sText;
    bool bSecondsOffset = false;
    const TDateTimeValue time = TextToTime(text, format, bSecondsOffset);
    if (bSecondsOffset) return {bvString, std::string(Trim(text))};
    return {bvTime, time};
}

// instantZone: where the database reads no offset in a date-time text, the zone its session runs in; bInstant: the
// column keeps an instant.
TBatchValue DateTimeFromText(const std::string& sText, const TBatchDateTimeFormat& format, bool bSlash,
                             std::optional<TWallClockZone> instantZone, bool bInstant)
{
    // The endless time stamps travel as the words the database itself reads for them.
    if (SameText(sText, "Infinity") || SameText(sText, "-Infinity")) return {bvString, LowerCase(sText)};
    if (IsZeroInDateText(sText)) return {bvString, std::string(Trim(sText))};
    // An instant written with its offset is that instant where the database reads no offset (as MySQL 8 reads such
    // a text): the session's own wall clock of it for a column that keeps an instant, the machine's for one that
    // keeps a wall clock (DATETIME, whatever zone the session runs in); else the text, which the database reads in
    // its own zone notation (a date-time value would be taken in the session's zone).
    std::string zoned;
    std::string_view t = Trim(sText);
    if (WithOffsetZone(t, zoned)) t = zoned;
    if (HasTimeOffset(t)) {
        if (instantZone)
            if (const std::optional<TDateTimeValue> v =
                    InstantAtZone(t, format, bSlash, bInstant ? *instantZone : TWallClockZone::Machine()))
                return {bvDateTime, *v};
        return {bvString, WithDashedDate(t)};
    }
    const TDateTimeValue wall = ReadDateTime(t, format, bSlash);
    // A session at a fixed offset would read the wall clock at that one whatever its date: the machine's rules read
    // it, for the instant to go as the session's wall clock of it.
    if (bInstant && instantZone && !instantZone->MachineRules)
        return {bvDateTime, WallClockInZone(MachineWallClockAtUtc(wall), 0, *instantZone)};
    return {bvDateTime, wall};
}

// How the CSV text of a parameter type is read.
enum class TTextReading {
    Unknown,
    Text,
    WideText,
    SmallInt,
    Integer,
    LargeInt,
    Boolean,
    Float,
    Currency,
    // An exact decimal; an unsigned 64-bit value may not fit a signed one, so it travels as its decimal digits too.
    Decimal,
    Date,
    Time,
    DateTime,
    Bytes,
};

TTextReading TextReadingOf(TFieldType type)
{
    struct TRow {
        TFieldType Type;
        TTextReading Reading;
    };
    static constexpr TRow kRows[] = {
        {ftString, TTextReading::Text},
        {ftMemo, TTextReading::Text},
        {ftFmtMemo, TTextReading::Text},
        {ftFixedChar, TTextReading::Text},
        {ftOraClob, TTextReading::Text},
        {ftVariant, TTextReading::Text},
        {ftGuid, TTextReading::Text},
        {ftOraInterval, TTextReading::Text},
        {ftSmallint, TTextReading::SmallInt},
        {ftShortint, TTextReading::SmallInt},
        {ftByte, TTextReading::SmallInt},
        {ftInteger, TTextReading::Integer},
        {ftWord, TTextReading::Integer},
        {ftAutoInc, TTextReading::Integer},
        {ftBoolean, TTextReading::Boolean},
        {ftFloat, TTextReading::Float},
        {ftExtended, TTextReading::Float},
        {ftSingle, TTextReading::Float},
        {ftCurrency, TTextReading::Currency},
        {ftBCD, TTextReading::Decimal},
        {ftFMTBcd, TTextReading::Decimal},
        {ftLongWord, TTextReading::Decimal},
        {ftLargeUint, TTextReading::Decimal},
        {ftDate, TTextReading::Date},
        {ftTime, TTextReading::Time},
        {ftDateTime, TTextReading::DateTime},
        {ftTimeStamp, TTextReading::DateTime},
        {ftOraTimeStamp, TTextReading::DateTime},
        // The same kinds as the type mapping above: the text of every one of them, ftADT's included, is the value's
        // bytes written as text.
        {ftBytes, TTextReading::Bytes},
        {ftVarBytes, TTextReading::Bytes},
        {ftBlob, TTextReading::Bytes},
        {ftGraphic, TTextReading::Bytes},
        {ftParadoxOle, TTextReading::Bytes},
        {ftDBaseOle, TTextReading::Bytes},
        {ftTypedBinary, TTextReading::Bytes},
        {ftADT, TTextReading::Bytes},
        {ftOraBlob, TTextReading::Bytes},
        {ftStream, TTextReading::Bytes},
        {ftWideString, TTextReading::WideText},
        {ftFixedWideChar, TTextReading::WideText},
        {ftWideMemo, TTextReading::WideText},
        {ftLargeint, TTextReading::LargeInt},
    };
    for (const TRow& row : kRows)
        if (row.Type == type) return row.Reading;
    return TTextReading::Unknown;
}

// The truth value of a word the servers read for one besides True and False: PostgreSQL's t, f, yes, no, on, off
// and every unambiguous beginning of them (psql writes t and f), in any case, blanks around.
std::optional<bool> TruthWord(std::string_view text)
{
    const std::string word = LowerCase(std::string(Trim(text)));
    if (word.empty()) return std::nullopt;
    const auto beginsWith = [&word](std::string_view whole, size_t least) {
        return word.size() >= least && word.size() <= whole.size() && whole.substr(0, word.size()) == word;
    };
    if (beginsWith("true", 1) || beginsWith("yes", 1) || beginsWith("on", 2)) return true;
    if (beginsWith("false", 1) || beginsWith("no", 1) || beginsWith("off", 2)) return false;
    return std::nullopt;
}

// The truth value of a Boolean column's text: TextToBool's forms and the servers' words.
bool BooleanFromText(const std::string& sText)
{
    if (const std::optional<bool> word = TruthWord(sText)) return *word;
    return TextToBool(sText);
}

// An integer column's text, where True and False (what the export writes for a truth value) are 1 and 0: a truth
// value imported into a database whose Boolean is a small integer (MariaDB's BOOLEAN is TINYINT(1)).
template <typename T>
T IntegerFromText(const std::string& sText, bool bTruthWords)
{
    if (bTruthWords) {
        const std::string_view s = Trim(sText);
        if (SameText(s, "True")) return 1;
        if (SameText(s, "False")) return 0;
    }
    if constexpr (std::is_same_v<T, int64_t>)
        return TextToInt64(sText);
    else
        return TextToIntOf<T>(sText);
}

// The number the bits of text spell when it is exactly as many digits 0 and 1 as the bit column of parameter nIdx
// is wide (2 or more); nullopt for any other text or parameter.
std::optional<uint64_t> BitsOfText(const std::vector<int>& widths, int nIdx, std::string_view text)
{
    if (static_cast<size_t>(nIdx) >= widths.size()) return std::nullopt;
    const int width = widths[static_cast<size_t>(nIdx)];
    if (width < 2 || width > 64 || text.size() != static_cast<size_t>(width)) return std::nullopt;
    uint64_t bits = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') return std::nullopt;
        bits = bits << 1 | static_cast<uint64_t>(c - '0');
    }
    return bits;
}

// What read() makes of a text, whose refusal quotes the text as written (pattern holds "{}").
template <typename TRead>
TBatchValue ReadAsWritten(const std::string& sText, const char* pattern, TRead read)
{
    try {
        return read();
    } catch (const EConvertError&) {
        RaiseConvert(pattern, sText);
    }
}

} // namespace

void TKdExBatchExecute::SetParamBitWidth(int nIdx, int nBits)
{
    if (nIdx < 0 || nIdx >= GetParamCount()) throw Exception(fmt::format("List index out of bounds ({})", nIdx));
    m_BitWidths.resize(m_ssParamNames.size(), 0);
    m_BitWidths[static_cast<size_t>(nIdx)] = nBits;
}

void TKdExBatchExecute::SetParamFromTextOfType(int nIdx, const std::string& sText)
{
    // Where columns keep any value, a word is a text and stays one.
    const bool bWords = !m_bKeepUnreadableText;
    switch (TextReadingOf(GetParamType(nIdx))) {
    case TTextReading::Text: SetParamAsString(nIdx, sText); break;
    case TTextReading::WideText: SetParamAsWideString(nIdx, sText); break;
    case TTextReading::SmallInt: SetParamAsSmallInt(nIdx, IntegerFromText<int16_t>(sText, bWords)); break;
    case TTextReading::Integer: SetParamAsInteger(nIdx, IntegerFromText<int32_t>(sText, bWords)); break;
    case TTextReading::LargeInt: SetParamAsLongInt(nIdx, IntegerFromText<int64_t>(sText, bWords)); break;
    case TTextReading::Boolean: SetParamAsBoolean(nIdx, bWords ? BooleanFromText(sText) : TextToBool(sText)); break;
    case TTextReading::Float: SetParamAsDouble(nIdx, TextToFloat(sText)); break;
    case TTextReading::Currency: SetParamValue(nIdx, CurrencyFromText(sText)); break;
    case TTextReading::Decimal:
        if (const std::optional<uint64_t> bits = BitsOfText(m_BitWidths, nIdx, sText))
            SetParamAsBCD(nIdx, TDecimalText{std::to_string(*bits)});
        else
            SetParamAsBCD(nIdx, TextToBcd(sText));
        break;
    // The readers see the text with its separators and zone rewritten: the error quotes it as written.
    case TTextReading::Date:
        SetParamValue(nIdx, KeepReadDate(ReadAsWritten(sText, "'{}' is not a valid date", [&] {
                          return DateFromText(sText, m_DateTimeFormat, m_bDateSeparatorSlash);
                      })));
        break;
    case TTextReading::Time:
        SetParamValue(nIdx, ReadAsWritten(sText, "'{}' is not a valid time",
                                          [&] { return TimeFromText(sText, m_DateTimeFormat); }));
        break;
    case TTextReading::DateTime:
        SetParamValue(nIdx, KeepReadDate(ReadAsWritten(sText, "'{}' is not a valid date and time", [&] {
                          const size_t i = static_cast<size_t>(nIdx);
                          return DateTimeFromText(sText, m_DateTimeFormat, m_bDateSeparatorSlash, m_InstantZone,
                                                  i < m_Holds.size() && m_Holds[i].Instant);
                      })));
        break;
    case TTextReading::Bytes: SetParamAsBytes(nIdx, TextToBlob(sText, false)); break;
    case TTextReading::Unknown: throw Exception("Unknown data type.");
    }
}

TBatchValue TKdExBatchExecute::KeepReadDate(TBatchValue value)
{
    if (value.Kind == bvDate || value.Kind == bvDateTime) m_ReadDate = std::get<TDateTimeValue>(value.Value);
    return value;
}

// ---- inserters of variants ----

void TKdExBatchVariantInsert::SetParamValue(int nIdx, TBatchValue value)
{
    if (value.Kind == bvCurrency) value.Value = TDecimalText{CurrencyToText(std::get<int64_t>(value.Value))};
    SetValue(nIdx, std::move(value.Value));
}

} // namespace kdn2
