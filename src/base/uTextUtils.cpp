// Small shared text and colour routines.
#include "base/uTextUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cwctype>
#include <vector>
#include <locale.h>
#include <wchar.h>

#include <fmt/format.h>

#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

// Red goes in the low byte, green in the next and blue in the third, the layout that Red, Green
// and Blue read back.
constexpr TColor Rgb(int r, int g, int b) { return r | g << 8 | b << 16; }

// The Windows 10 default system colours, by COLOR_* index; this program has no desktop to ask.
constexpr TColor kSysColors[] = {
    Rgb(200, 200, 200), // COLOR_SCROLLBAR
    Rgb(0, 0, 0),       // COLOR_BACKGROUND
    Rgb(153, 180, 209), // COLOR_ACTIVECAPTION
    Rgb(191, 205, 219), // COLOR_INACTIVECAPTION
    Rgb(240, 240, 240), // COLOR_MENU
    Rgb(255, 255, 255), // COLOR_WINDOW
    Rgb(100, 100, 100), // COLOR_WINDOWFRAME
    Rgb(0, 0, 0),       // COLOR_MENUTEXT
    Rgb(0, 0, 0),       // COLOR_WINDOWTEXT
    Rgb(0, 0, 0),       // COLOR_CAPTIONTEXT
    Rgb(180, 180, 180), // COLOR_ACTIVEBORDER
    Rgb(244, 247, 252), // COLOR_INACTIVEBORDER
    Rgb(171, 171, 171), // COLOR_APPWORKSPACE
    Rgb(0, 120, 215),   // COLOR_HIGHLIGHT
    Rgb(255, 255, 255), // COLOR_HIGHLIGHTTEXT
    Rgb(240, 240, 240), // COLOR_BTNFACE
    Rgb(160, 160, 160), // COLOR_BTNSHADOW
    Rgb(109, 109, 109), // COLOR_GRAYTEXT
    Rgb(0, 0, 0),       // COLOR_BTNTEXT
    Rgb(0, 0, 0),       // COLOR_INACTIVECAPTIONTEXT
    Rgb(255, 255, 255), // COLOR_BTNHIGHLIGHT
    Rgb(105, 105, 105), // COLOR_3DDKSHADOW
    Rgb(227, 227, 227), // COLOR_3DLIGHT
    Rgb(0, 0, 0),       // COLOR_INFOTEXT
    Rgb(255, 255, 225), // COLOR_INFOBK
    Rgb(0, 0, 0),       // (unused index 25)
    Rgb(0, 102, 204),   // COLOR_HOTLIGHT
    Rgb(185, 209, 234), // COLOR_GRADIENTACTIVECAPTION
    Rgb(215, 228, 242), // COLOR_GRADIENTINACTIVECAPTION
    Rgb(0, 120, 215),   // COLOR_MENUHILIGHT
    Rgb(240, 240, 240), // COLOR_MENUBAR
};

int Red(TColor c) { return c & 0xFF; }
int Green(TColor c) { return (c >> 8) & 0xFF; }
int Blue(TColor c) { return (c >> 16) & 0xFF; }

int GrayLevel(TColor color)
{
    // System colours are resolved first. The weights 2, 4 and 1 over 7 favour green, so pure red
    // gives 510/7 = 72 and white gives 255.
    const TColor c = ColorToRGB(color);
    return (2 * Red(c) + 4 * Green(c) + Blue(c)) / 7;
}

int HexDigit(char c)
{
    // Only upper-case hex letters are accepted, so callers upper-case their text first, as
    // HexToBytes does; any other byte gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the UTF-8 sequence that begins with lead byte c (1 for a stray byte).
size_t SequenceLength(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// The character at i, i moved past it; a stray byte stands for itself.
char32_t NextChar(std::string_view s, size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t len = SequenceLength(lead);
    // A sequence that would run past the end is cut to one byte. A following byte that is not
    // 10xxxxxx also makes the lead stand alone, and in both cases i moves on by one byte only.
    if (i + len > s.size()) len = 1;
    // The lead keeps 7, 5, 4 or 3 payload bits by length, and each following byte adds 6, so E2 82
    // AC gives 0x20AC.
    char32_t c = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        c = c << 6 | (b & 0x3F);
    }
    i += len;
    return c;
}

// Weights that put punctuation before digits and digits before letters, each capital just before its small letter.
char32_t NaturalWeight(char32_t c)
{
    // Digits become 65-74. The ranges ':' to '@' move to 48-54, '[' to '`' to 55-60 and '{' to '~'
    // to 61-64, all above '!' to '/' (33-47). Letters take 75-126, with 'A' 75, 'a' 76, 'Z' 125
    // and 'z' 126. Codes from 127 up stay as they are, so they sort after every ASCII letter.
    if (c >= '0' && c <= '9') return c + 17;
    if (c >= ':' && c <= '@') return c - 10;
    if (c >= '[' && c <= '`') return c - 36;
    if (c >= '{' && c <= '~') return c - 62;
    if (c >= 'A' && c <= 'Z') return 2 * c - 55;
    if (c >= 'a' && c <= 'z') return 2 * c - 118;
    return c;
}

int LocaleCompareIgnoreCase(const std::u32string& a, const std::u32string& b)
{
    // Without a user locale, towlower and a plain wcscmp code-point compare stand in for the
    // locale's rules.
    const locale_t loc = platform::UserLocale();
    auto fold = [&](const std::u32string& s) {
        std::wstring w;
        for (char32_t c : s) {
            const auto wc = static_cast<wint_t>(c);
            w += static_cast<wchar_t>(loc ? towlower_l(wc, loc) : towlower(wc));
        }
        return w;
    };
    const std::wstring wa = fold(a), wb = fold(b);
    const int r = loc ? wcscoll_l(wa.c_str(), wb.c_str(), loc) : wcscmp(wa.c_str(), wb.c_str());
    // Only the sign of the compare is kept, so callers get -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

std::string ReplaceAll(std::string_view s, std::string_view searchIn, std::string_view oldText,
                       std::string_view newText)
{
    // An empty oldText would match at every offset, so s comes back unchanged.
    if (oldText.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        // Hits are found in searchIn, but text is copied from s, so searchIn must be as long as s
        // with its bytes in the same places. The search resumes after each hit, so hits never
        // overlap: "aaa" with "aa" replaced by "b" gives "ba".
        const size_t hit = searchIn.find(oldText, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        out.append(newText);
        pos = hit + oldText.size();
    }
    out.append(s.substr(pos));
    return out;
}

} // namespace

namespace {

// The blanks and control characters Trim removes: every byte up to ' '.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

} // namespace

// Bytes from 0 to ' ' go at both ends, tabs and line breaks included. Bytes from 0x80 up count as
// text, so UTF-8 characters stay whole.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    return TrimRight(s);
}

std::string_view TrimRight(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimChars(std::string_view s, std::string_view chars)
{
    // When all of s is in chars, the result is an empty view; otherwise it spans from the first to
    // the last byte not in chars, so "--a-b--" with "-" gives "a-b".
    const size_t first = s.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

std::string_view TrimRightChars(std::string_view s, std::string_view chars)
{
    // When every byte is in chars, find_last_not_of gives npos and npos + 1 wraps to 0, so the
    // result is empty.
    return s.substr(0, s.find_last_not_of(chars) + 1);
}

void AppendBytesHex(std::string& out, std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Written in place: appended a digit at a time, an export's binary column cost it more than its other columns.
    const size_t start = out.size();
    // The string is sized once to two digits per byte and filled through a pointer with upper-case
    // digits, so {0x0A, 0xFF} appends "0AFF".
    out.resize(start + bytes.size() * 2);
    char* at = out.data() + start;
    for (uint8_t b : bytes) {
        *at++ = kDigits[b >> 4];
        *at++ = kDigits[b & 0x0F];
    }
}

std::string BytesToHex(std::span<const uint8_t> bytes)
{
    std::string out;
    AppendBytesHex(out, bytes);
    return out;
}

std::string BytesToHex(std::string_view bytes)
{
    // The chars are read as unsigned bytes, so a byte 0xE9 shows as "E9".
    return BytesToHex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TBytes HexToBytes(std::string_view text)
{
    TBytes out;
    out.reserve(text.size() / 2);
    int pending = -1;
    // Upper-casing lets lower-case digits pass HexDigit. Any non-digit byte is skipped and pairs
    // are formed from the digits that remain, so "0a ff 1" gives {0x0A, 0xFF} and the odd last
    // digit is dropped.
    for (char ch : UpperCase(text)) {
        const int nibble = HexDigit(ch);
        if (nibble < 0) continue;
        if (pending < 0) {
            pending = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(pending * 16 + nibble));
            pending = -1;
        }
    }
    return out;
}

TColor GetSysColor(int index)
{
    // An index outside the table gives 0, which is black.
    if (index < 0 || static_cast<size_t>(index) >= std::size(kSysColors)) return 0;
    return kSysColors[index];
}

TColor ColorToRGB(TColor color)
{
    // Non-negative values are already RGB; a negative one refers to a system colour whose index is
    // in its low 24 bits.
    if (color >= 0) return color;
    return GetSysColor(color & 0xFFFFFF);
}

std::string ColorToHtml(TColor color)
{
    // The bytes are read as they stand, red first: Rgb(255, 128, 0) gives "#FF8000".
    return fmt::format("#{:02X}{:02X}{:02X}", Red(color), Green(color), Blue(color));
}

TColor GrayColor(TColor color)
{
    const int g = GrayLevel(color);
    return Rgb(g, g, g);
}

// A gray level above 128 maps to white, and 128 or below maps to black.
TColor NearestMonochrome(TColor color) { return GrayLevel(color) > 128 ? 0xFFFFFF : 0; }

// A background of gray level 128 or more gets black text; anything darker gets white text.
TColor ContrastTextColor(TColor color) { return GrayLevel(color) >= 128 ? 0 : 0xFFFFFF; }

TColor BlendColor(TColor color1, TColor color2, int percent)
{
    const TColor c1 = ColorToRGB(color1);
    const TColor c2 = ColorToRGB(color2);
    // percent weighs color2: 0 gives color1 and 100 gives color2. At 25, a red of 200 blended with
    // a red of 0 gives 150.
    auto mix = [&](int a, int b) { return ((a * (100 - percent) + b * percent) / 100) & 0xFF; };
    return Rgb(mix(Red(c1), Red(c2)), mix(Green(c1), Green(c2)), mix(Blue(c1), Blue(c2)));
}

std::string GetWindowsUserName() { return platform::GetUserName(); }

// Only single quotes are doubled, so O'Brien becomes O''Brien.
std::string EscapeQuoteChar(std::string_view s) { return ReplaceTextAll(s, "'", "''"); }

std::string EscapeText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        switch (s[i]) {
        case '\t': out += "\\t"; break;
        // A lone CR and a lone LF each become \n, and a CR LF pair becomes one \n because the LF
        // after a CR adds nothing. UnescapeText turns each \n back into CR LF.
        case '\r': out += "\\n"; break;
        case '\n':
            if (i == 0 || s[i - 1] != '\r') out += "\\n";
            break;
        // Both quote characters become letter escapes, so escaped text holds no quote.
        case '"': out += "\\Q"; break;
        case '\'': out += "\\q"; break;
        case '\\': out += "\\\\"; break;
        default: out += s[i]; break;
        }
    }
    return out;
}

std::string UnescapeText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // A backslash that is the last byte is kept as it stands.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i++];
            continue;
        }
        const char next = s[i + 1];
        switch (next) {
        case 'n': out += "\r\n"; break;
        case 'Q': out += '"'; break;
        case 'q': out += '\''; break;
        case 't': out += '\t'; break;
        default: out += '\\'; break; // the unknown character goes, all of it
        }
        // Steps over the backslash and the whole UTF-8 sequence of the next character. "\\" has no
        // case of its own, yet it still yields one backslash through the default.
        i += 1 + SequenceLength(static_cast<unsigned char>(next));
    }
    return out;
}

std::string QuoteSqlLiteral(std::string_view s, bool bBackslash)
{
    // Quotes are doubled before backslashes, so with bBackslash, a\'b becomes a\\''b.
    std::string out = ReplaceTextAll(s, "'", "''");
    return bBackslash ? ReplaceTextAll(out, "\\", "\\\\") : out;
}

std::string UnquoteSqlLiteral(std::string_view s, bool bBackslash)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        out += c;
        const bool pairs = c == '\'' || (bBackslash && c == '\\');
        // Only a pair of the same character collapses, and the byte after a pair is read fresh, so
        // "'''" gives "''". Surrounding quotes are not stripped.
        if (pairs && i + 1 < s.size() && s[i + 1] == c) ++i;
    }
    return out;
}

int IndexOfText(const TStringList& list, std::string_view s, bool bCaseSensitive)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (bCaseSensitive ? list[i] == s : SameText(list[i], s)) return static_cast<int>(i);
    return -1;
}

std::string ReplaceTextAll(std::string_view s, std::string_view oldText, std::string_view newText)
{
    return ReplaceAll(s, s, oldText, newText);
}

bool IsAsciiText(std::string_view s)
{
    // Empty text counts as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of ASCII digits that starts at s[pos].
size_t DigitRun(std::string_view s, size_t pos)
{
    size_t end = pos;
    while (end < s.size() && IsAsciiDigit(s[end])) ++end;
    return end - pos;
}

} // namespace

bool ContainsDottedQuad(std::string_view s)
{
    // An address that starts within a run of digits has the tail of one that starts where the run does: only the
    // starts of runs need trying.
    for (size_t start = 0; start < s.size(); ++start) {
        // Skips a digit whose left neighbour is a digit, because the start of that run was already
        // tried.
        if (!IsAsciiDigit(s[start]) || (start > 0 && IsAsciiDigit(s[start - 1]))) continue;
        size_t pos = start;
        for (int runs = 1;; ++runs) {
            const size_t run = DigitRun(s, pos);
            if (run == 0) break;
            pos += run;
            if (runs == 4) return true;
            if (pos == s.size() || s[pos] != '.') break;
            ++pos;
        }
    }
    return false;
}

std::optional<std::pair<long, long>> FindLineColumn(std::string_view s)
{
    constexpr std::string_view kLine = "line ", kColumn = ", column ";
    for (size_t at = s.find(kLine); at != std::string_view::npos; at = s.find(kLine, at + 1)) {
        const size_t lineAt = at + kLine.size();
        const size_t lineDigits = DigitRun(s, lineAt);
        if (lineDigits == 0 || s.substr(lineAt + lineDigits, kColumn.size()) != kColumn) continue;
        const size_t columnAt = lineAt + lineDigits + kColumn.size();
        const size_t columnDigits = DigitRun(s, columnAt);
        if (columnDigits == 0) continue;
        long line = 0, column = 0;
        // A number too large for long ends the search with nothing rather than trying a later
        // match.
        if (std::from_chars(s.data() + lineAt, s.data() + lineAt + lineDigits, line).ec != std::errc() ||
            std::from_chars(s.data() + columnAt, s.data() + columnAt + columnDigits, column).ec != std::errc())
            return std::nullopt;
        return std::pair{line, column};
    }
    return std::nullopt;
}

bool ContainsAnyText(std::string_view s, std::initializer_list<std::string_view> words)
{
    // Only s is lowered, so words must be given in lower case; "SELECT x" contains "select".
    const auto lower = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b; };
    for (std::string_view word : words)
        if (std::search(s.begin(), s.end(), word.begin(), word.end(), lower) != s.end()) return true;
    return false;
}

size_t NameDistance(std::string_view a, std::string_view b)
{
    // One row of the edit-distance table is updated in place, with diagonal holding the old value
    // at the left of row[j]. Insert, delete and change each cost 1, and letters compare
    // case-insensitively. "Name" to "nmae" is 2, and an empty a gives b's length.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string ShownInMessage(std::string_view value)
{
    constexpr size_t kShown = 200;
    // Values over 200 bytes are cut. end backs off continuation bytes so that the cut falls before
    // a lead byte and no UTF-8 character is split, then "... (cut)" is added.
    if (value.size() <= kShown) return std::string(value);
    size_t end = kShown;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return std::string(value.substr(0, end)) + "... (cut)";
}

std::string ReplaceTextAllIgnoreCase(std::string_view s, std::string_view oldText, std::string_view newText)
{
    // ASCII folding keeps every byte in place, so hits in the folded copy are hits in s.
    const std::string folded = UpperCase(s);
    return ReplaceAll(s, folded, UpperCase(oldText), newText);
}

int CompareNatural(std::string_view s1, std::string_view s2, bool bLocaleRuns)
{
    // Characters are compared by NaturalWeight. With bLocaleRuns, a character from U+0100 up in s1
    // starts a run that goes on while s1 has such characters, taking as many characters from s2;
    // the two runs are then compared by LocaleCompareIgnoreCase.
    size_t i1 = 0, i2 = 0;
    while (i1 < s1.size() && i2 < s2.size()) {
        char32_t c1 = NextChar(s1, i1);
        char32_t c2 = NextChar(s2, i2);
        if (bLocaleRuns && c1 >= 0x100) {
            std::u32string run1(1, c1), run2(1, c2);
            while (i1 < s1.size() && i2 < s2.size()) {
                size_t n1 = i1, n2 = i2;
                const char32_t d1 = NextChar(s1, n1);
                const char32_t d2 = NextChar(s2, n2);
                if (d1 < 0x100) break;
                run1 += d1;
                run2 += d2;
                i1 = n1;
                i2 = n2;
            }
            if (const int r = LocaleCompareIgnoreCase(run1, run2)) return r;
            // When the runs are equal, the characters after them are compared by weight; if either
            // string has ended, the runs' last characters are compared instead.
            if (i1 < s1.size() && i2 < s2.size()) {
                c1 = NextChar(s1, i1);
                c2 = NextChar(s2, i2);
            } else {
                c1 = run1.back();
                c2 = run2.back();
            }
        }
        const char32_t w1 = NaturalWeight(c1), w2 = NaturalWeight(c2);
        if (w1 != w2) return w1 < w2 ? -1 : 1;
    }
    // When every compared character is equal, the string with text left is greater, so "ab" sorts
    // after "a".
    if (i1 < s1.size()) return 1;
    if (i2 < s2.size()) return -1;
    return 0;
}

std::string EncodeBase64(std::span<const uint8_t> bytes)
{
    std::string out;
    // Four digits for each three bytes, rounded up, so 4 bytes need 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Digits[(n >> 18) & 63];
        out += kBase64Digits[(n >> 12) & 63];
        out += kBase64Digits[(n >> 6) & 63];
        out += kBase64Digits[n & 63];
    }
    // One byte left gives two digits and "==", and two bytes left give three digits and "=".
    if (i < bytes.size()) {
        uint32_t n = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) n |= uint32_t{bytes[i + 1]} << 8;
        out += kBase64Digits[(n >> 18) & 63];
        out += kBase64Digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64Digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string FittedFileName(const std::string& name, std::string_view extension)
{
    if (name.size() <= kMaxFileNameBytes) return name;
    // Every byte of the full name goes into a 64-bit hash, so long names that share their kept
    // head differ in their tails unless their hashes collide.
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // The tail is '~', 16 hex digits and the extension; the head is cut to leave room for it.
    const std::string tail = fmt::format("~{:016x}{}", hash, extension);
    size_t cut = kMaxFileNameBytes - tail.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + tail;
}

} // namespace kdn2
