// Helpers every part of the ER model shares.
#include "er/uERCommon.h"

#include <charconv>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/uTextUtils.h"

namespace kdn2 {

namespace {

// Converts UTF-8 to UTF-16 and replaces invalid sequences with U+FFFD. The buffer is one unit
// longer than the byte count, because UTF-16 never needs more units than UTF-8 has bytes. When ICU
// fails, the result is empty.
std::u16string ToUtf16(std::string_view s)
{
    std::u16string out(s.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len, s.data(),
                         static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(len) : 0);
    return out;
}

std::string ToUtf8(const std::u16string& s)
{
    // Each UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair of two units
    // becomes four, so size times three plus one always holds the output.
    std::string out(s.size() * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, reinterpret_cast<const UChar*>(s.data()),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
    out.resize(U_SUCCESS(status) ? static_cast<size_t>(len) : 0);
    return out;
}

// Runs one of ICU's whole-string case mappings, growing the buffer when the mapping lengthens the text.
template <class Map>
std::string MapCase(std::string_view text, Map&& map)
{
    const std::u16string src = ToUtf16(text);
    std::u16string dst(src.size() + 8, u'\0');
    // The first try uses the source length plus 8. When a mapping lengthens the text beyond that,
    // ICU reports the length it needs in len, and the second try uses exactly that length plus
    // one. If both tries fail, the text comes back unchanged.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = map(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                                reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            dst.assign(static_cast<size_t>(len) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        dst.resize(static_cast<size_t>(len));
        return ToUtf8(dst);
    }
    return std::string(text);
}

// Every malformed pattern, argument of the wrong type or missing argument in FormatIndexed ends
// here with the same message.
[[noreturn]] void BadFormat(std::string_view pattern)
{
    throw Exception(fmt::format("Format '{}' invalid or incompatible with argument", pattern));
}

} // namespace

// Expands a subset of %[index:][-][width][.precision]type, where type is s, d, u or x, and %%
// gives a literal %. An index moves the argument cursor next, and later specifiers carry on from
// it. For example, "%0:s_IX%1:d" with {"EMP", 3} gives "EMP_IX3".
std::string FormatIndexed(std::string_view pattern, std::initializer_list<TERFormatArg> args)
{
    const std::vector<TERFormatArg> argv(args);
    std::string out;
    size_t next = 0;
    size_t i = 0;
    const size_t n = pattern.size();
    // Reports whether any digit was read. It raises once a value above 100000 would take another
    // digit, which keeps the int from overflowing.
    auto readNumber = [&](size_t& pos, int& value) {
        bool any = false;
        value = 0;
        while (pos < n && pattern[pos] >= '0' && pattern[pos] <= '9') {
            if (value > 100000) BadFormat(pattern);
            value = value * 10 + (pattern[pos] - '0');
            ++pos;
            any = true;
        }
        return any;
    };
    while (i < n) {
        const char c = pattern[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < n && pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index:]
        size_t pos = i;
        int number = 0;
        // Digits count as an index only when ':' follows them. Otherwise i stays put and the same
        // digits are read again as the width, so "%5d" has width 5 and no index.
        if (readNumber(pos, number) && pos < n && pattern[pos] == ':') {
            next = static_cast<size_t>(number);
            i = pos + 1;
        }
        bool leftAlign = false;
        if (i < n && pattern[i] == '-') {
            leftAlign = true;
            ++i;
        }
        int width = 0;
        readNumber(i, width);
        int precision = -1;
        if (i < n && pattern[i] == '.') {
            ++i;
            if (!readNumber(i, precision)) BadFormat(pattern);
        }
        if (i >= n) BadFormat(pattern);
        // OR-ing in 0x20 lowercases an ASCII letter, so "%S" and "%D" act like "%s" and "%d".
        const char type = static_cast<char>(pattern[i] | 0x20);
        ++i;
        if (next >= argv.size()) BadFormat(pattern);
        const TERFormatArg& arg = argv[next++];
        std::string text;
        if (type == 's') {
            const auto* s = std::get_if<std::string>(&arg);
            if (!s) BadFormat(pattern);
            text = *s;
            // For strings the precision is a maximum length, so "%.2s" of "ABC" gives "AB".
            if (precision >= 0 && static_cast<size_t>(precision) < text.size())
                text.resize(static_cast<size_t>(precision));
        } else if (type == 'd' || type == 'u' || type == 'x') {
            const auto* v = std::get_if<int64_t>(&arg);
            if (!v) BadFormat(pattern);
            // For %x and %u the value is reinterpreted as 32-bit unsigned, so -1 with %x gives
            // "FFFFFFFF" in upper case.
            if (type == 'x')
                text = fmt::format("{:X}", static_cast<uint32_t>(*v));
            else if (type == 'u')
                text = fmt::format("{}", static_cast<uint32_t>(*v));
            else
                text = fmt::format("{}", std::llabs(*v));
            // The precision of a number is its least count of digits.
            if (precision > 0 && text.size() < static_cast<size_t>(precision))
                text.insert(0, static_cast<size_t>(precision) - text.size(), '0');
            // The sign is added after the zero padding, so "%.3d" of -5 gives "-005" rather than
            // "0-5".
            if (type == 'd' && *v < 0) text.insert(0, 1, '-');
        } else {
            BadFormat(pattern);
        }
        // Width pads with spaces on the left, or on the right after '-'. Text longer than the
        // width is never cut, so "%-4s" of "ab" gives "ab  ".
        if (text.size() < static_cast<size_t>(width)) {
            const std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = leftAlign ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

// The pattern is given an integer and then a string, so it must use them as a number and as text,
// or FormatIndexed raises instead.
void RaiseERFileLoadError(int nLineNo, std::string_view sInner)
{
    throw EERFileLoadError(FormatIndexed(ermsg::kFileLoadError, {int64_t{nLineNo}, std::string(sInner)}));
}

void RaiseListIndexError(int64_t nIndex) { throw Exception(fmt::format("List index out of bounds ({})", nIndex)); }

// Removes surrounding spaces and tabs and one leading '+', which from_chars would refuse. It
// accepts only a text that parses completely to a finite number with '.' as the decimal point. "
// +1.5\t" gives 1.5, while "1.5x", "" and "inf" raise EConvertError.
double ERStrToFloat(std::string_view text)
{
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        throw EConvertError(fmt::format("'{}' is not a valid floating point value.", text));
    return value;
}

double ERFontSize(std::string_view text)
{
    const double value = ERStrToFloat(text);
    // The bound applies to the magnitude, so a negative size within it passes.
    if (std::fabs(value) > kERMaxFontSize)
        throw EConvertError(fmt::format("FontSize '{}' is beyond what the drawing library takes (at most {} points).",
                                        text, kERMaxFontSize));
    return value;
}

// Gives 15 significant digits in %g style: 0.1 gives "0.1" and 1e20 gives "1e+20".
std::string ERFloatToStr(double value) { return fmt::format("{:.15g}", value); }

int32_t RoundHalfEven(double value)
{
    const double r = std::nearbyint(value); // the default rounding mode takes halves to even
    // Values outside the int32 range clamp to the nearer limit. NaN fails both tests and is not
    // below zero, so it gives INT32_MAX. Halves go to even, so 2.5 gives 2 and 3.5 gives 4.
    if (!(r >= INT32_MIN && r <= INT32_MAX)) return r < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(r);
}

std::string ColorToHexText(int32_t color, int nDigits)
{
    // The cast makes negative colors print as their 32-bit pattern: 255 with 6 digits gives
    // "$0000FF", and -1 gives "$FFFFFFFF".
    return fmt::format("${:0{}X}", static_cast<uint32_t>(color), nDigits);
}

std::string UpperCaseUnicode(std::string_view text)
{
    // Pure ASCII takes the cheap ASCII mapping, and anything else goes through ICU's whole-string
    // mapping.
    if (IsAsciiText(text)) return UpperCase(text);
    return MapCase(text, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* st) {
        return u_strToUpper(d, dn, s, sn, "", st);
    });
}

std::string FoldCaseUnicode(std::string_view text)
{
    if (IsAsciiText(text)) return LowerCase(text);
    return MapCase(text, [](UChar* d, int32_t dn, const UChar* s, int32_t sn, UErrorCode* st) {
        return u_strFoldCase(d, dn, s, sn, U_FOLD_CASE_DEFAULT, st);
    });
}

// Compares full case foldings, so "Straße" and "STRASSE" count as the same.
bool SameTextUnicode(std::string_view a, std::string_view b)
{
    if (IsAsciiText(a) && IsAsciiText(b)) return SameText(a, b);
    return FoldCaseUnicode(a) == FoldCaseUnicode(b);
}

// In non-strict mode, blanks (codes 1 to 32) split items as commas do and are trimmed. Strict mode
// splits only at commas. A NUL also ends an item and is skipped. A leading comma yields an empty
// first item, so non-strict "a b,c" gives {"a","b","c"}.
TStringList SplitCommaText(std::string_view text, bool bStrict)
{
    TStringList items;
    const size_t n = text.size();
    auto isBlank = [](char c) { return c >= 1 && c <= ' '; };
    size_t p = 0;
    if (!bStrict)
        while (p < n && isBlank(text[p])) ++p;
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            p = ReadQuotedRun(text, p, item);
        } else {
            const size_t start = p;
            while (p < n && text[p] != ',' && (bStrict || !isBlank(text[p])) && text[p] != '\0') ++p;
            item.assign(text.substr(start, p - start));
        }
        items.push_back(std::move(item));
        if (!bStrict)
            while (p < n && isBlank(text[p])) ++p;
        if (p < n && text[p] == ',') {
            // Only a comma that is the very last character adds a final empty item, so "a," gives
            // {"a",""}. In non-strict mode, "a, " gives just {"a"}, because the blank after the
            // comma is skipped and the loop ends.
            if (p + 1 == n) items.emplace_back();
            do {
                ++p;
            } while (!bStrict && p < n && isBlank(text[p]));
        } else if (p < n && text[p] == '\0') {
            ++p;
        }
    }
    return items;
}

// Inverse of SplitCommaText. An item is quoted, with its quotes doubled, when it holds a quote, a
// comma, a NUL or, in non-strict mode, any blank.
std::string JoinCommaText(const TStringList& items, bool bStrict)
{
    // A lone empty item is written as "" so that it reads back as one item. An empty list gives an
    // empty string, which reads back as no items.
    if (items.size() == 1 && items[0].empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& s = items[i];
        bool quote = false;
        for (char c : s) {
            if (c == '"' || c == ',' || c == '\0' || (!bStrict && c >= 1 && c <= ' ')) {
                quote = true;
                break;
            }
        }
        if (i > 0) out += ',';
        if (quote) {
            out += '"';
            for (char c : s) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += s;
        }
    }
    return out;
}

// Splits at the first '=', so further '=' signs stay in the value. The key is upper-cased so
// callers can match it regardless of case: "font=Tahoma" gives "FONT" and "Tahoma". Without an '='
// it returns false and leaves both outputs untouched.
bool SplitKeyValue(std::string_view line, std::string& key, std::string& value)
{
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = UpperCaseUnicode(line.substr(0, eq));
    value.assign(line.substr(eq + 1));
    return true;
}

} // namespace kdn2
