// SQL text scanning: the byte-level scanners every SQL reader in the program is built on.
#include "sqltext/uSqlSupport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

namespace {

// Byte classes, looked up once per byte on the hot paths.
enum : unsigned char { kWord = 1, kHigh = 2, kBlank = 4, kBreak = 8 };

// Builds the 256-entry byte class table at compile time, so each scanner classifies a byte with
// one lookup instead of a chain of comparisons.
constexpr auto MakeClassTable()
{
    struct Table {
        unsigned char c[256]{};
    } t;
    for (int b = 0; b < 256; ++b) {
        unsigned char v = 0;
        // "$" and "#" count as word bytes, so "a$b" and "#tmp" read as one word. Bytes 0x80 and
        // above get their own class, which lets callers choose whether UTF-8 letters continue a
        // word.
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' || b == '$' ||
            b == '#')
            v |= kWord;
        if (b >= 0x80) v |= kHigh;
        if (b == ' ' || b == '\t') v |= kBlank;
        if (b == '\r' || b == '\n') v |= kBreak;
        t.c[b] = v;
    }
    return t;
}
// The table that ClassOf reads. A byte can carry several flags, so callers test it with a mask
// such as kBlank | kBreak.
constexpr auto kClass = MakeClassTable();

inline unsigned char ClassOf(char c) { return kClass.c[static_cast<unsigned char>(c)]; }

// Turns a 1-based text position into a 0-based index. Callers must range-check pos first, since
// pos 0 would wrap to the largest size_t.
inline std::size_t Idx(TTextPos pos) { return static_cast<std::size_t>(pos - 1); }

// Length of the well-formed UTF-8 sequence at s[i], or 1 for ASCII and for any malformed byte.
inline std::size_t SeqLen(std::string_view s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // C0, C1 and F5 to FF never lead a sequence. The lo and hi limits reject overlong forms (E0
    // below A0, F0 below 90), UTF-16 surrogates (ED above 9F) and code points above U+10FFFF (F4
    // above 8F).
    if (b >= 0xC2 && b <= 0xDF)
        n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else
        return 1;
    // A sequence cut short by the end of the text counts as one malformed byte, so no later read
    // goes past the end.
    if (i + n > s.size()) return 1;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return 1;
    for (std::size_t k = 2; k < n; ++k) {
        const auto bk = static_cast<unsigned char>(s[i + k]);
        if (bk < 0x80 || bk > 0xBF) return 1;
    }
    return n;
}

// Code point of a well-formed sequence of length n at s[i].
inline char32_t Decode(std::string_view s, std::size_t i, std::size_t n)
{
    const auto b = static_cast<unsigned char>(s[i]);
    if (n == 1) return b;
    // Keeps the payload bits of the lead byte: 0x1F for n = 2, 0x0F for n = 3, 0x07 for n = 4. For
    // example, E3 81 82 gives ((0x3 << 6 | 0x01) << 6) | 0x02 = U+3042.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// East-Asian wide (W) and full-width (F) ranges; gaps of unassigned code points are folded into their neighbours.
struct TRange {
    char32_t lo, hi;
};
// Sorted by lo and non-overlapping, which the binary search in CharWidth relies on.
constexpr TRange kWideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA4C6},   {0xA960, 0xA97C},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6B},   {0xFF01, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x16FE0, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAF6},
    {0x20000, 0x3FFFD}};

// The character that closes the group or quoted text opened by c.
inline char ClosingBracketOf(char c)
{
    switch (c) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '"':
    case '\'':
    case '`': return c;
    default: return ')';
    }
}

} // namespace

// Returns 0 when pos lies outside the text; a malformed byte counts as a character of length 1.
TTextPos Utf8CharLength(std::string_view s, TTextPos pos) noexcept
{
    if (pos < 1 || pos > TextLength(s)) return 0;
    return static_cast<TTextPos>(SeqLen(s, Idx(pos)));
}

TTextPos Utf16Length(std::string_view s) noexcept
{
    TTextPos units = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++units;
            ++i;
            continue;
        }
        const std::size_t len = SeqLen(s, i);
        // A malformed byte counts as one unit, the same as a BMP character.
        units += len == 4 ? 2 : 1; // beyond the BMP a character is a surrogate pair
        i += len;
    }
    return units;
}

// Maps a 1-based byte position to a 1-based UTF-16 unit position. Positions past the end add one
// unit per byte: for "éa" (3 bytes), pos 3 gives 1 + 1 = 2 and pos 5 gives 2 + 1 = 3.
TTextPos Utf16Position(std::string_view s, TTextPos pos) noexcept
{
    if (pos < 1) return pos;
    const TTextPos len = TextLength(s);
    if (pos > len) return Utf16Length(s) + (pos - len);
    return Utf16Length(s.substr(0, Idx(pos))) + 1;
}

int CharWidth(char32_t c) noexcept
{
    // No range in the table starts below U+1100, so smaller code points skip the search.
    if (c < 0x1100) return 1;
    const auto* end = std::end(kWideRanges);
    // upper_bound finds the first range starting above c, and the range before it is the only one
    // that can hold c. For U+3042 that range is {0x3041, 0x3247}, so the width is 2.
    const auto* it =
        std::upper_bound(std::begin(kWideRanges), end, c, [](char32_t v, const TRange& r) { return v < r.lo; });
    if (it == std::begin(kWideRanges)) return 1;
    --it;
    return c <= it->hi ? 2 : 1;
}

TTextPos TWidthSupport::Width(std::string_view sStr) const
{
    TTextPos width = 0;
    std::size_t i = 0;
    const std::size_t n = sStr.size();
    while (i < n) {
        if (static_cast<unsigned char>(sStr[i]) < 0x80) {
            ++width;
            ++i;
            continue;
        }
        const std::size_t len = SeqLen(sStr, i);
        // Bytes that do not begin a well-formed sequence each take one column.
        width += len == 1 ? 1 : CharWidth(Decode(sStr, i, len));
        i += len;
    }
    return width;
}

// A function-local static, built once on first use and shared by every caller.
const TWidthSupport& DefaultWidthSupport()
{
    static const TWidthSupport instance;
    return instance;
}

TTextPos SkipBlanks(std::string_view s, TTextPos pos, bool lineBreaks)
{
    // With lineBreaks false the scan stops at CR or LF, so a caller can stay on the current line.
    const unsigned char stopMask = lineBreaks ? (kBlank | kBreak) : kBlank;
    const TTextPos len = TextLength(s);
    if (pos < 1) return pos;
    while (pos <= len && (ClassOf(s[Idx(pos)]) & stopMask)) ++pos;
    return pos;
}

TTextPos SkipLineComment(std::string_view s, TTextPos pos)
{
    const std::size_t n = s.size();
    for (std::size_t i = pos < 1 ? 0 : Idx(pos); i < n; ++i)
        if (ClassOf(s[i]) & kBreak) return static_cast<TTextPos>(i) + 2;
    return TextLength(s) + 1;
}

TTextPos SkipBlockComment(std::string_view s, TTextPos pos)
{
    // The search starts behind the "/*" so that "/*/" does not close the comment it opens.
    const TTextPos from = std::max<TTextPos>(pos, 1) + 2;
    if (from > TextLength(s)) return TextLength(s) + 1;
    const std::size_t at = s.find("*/", Idx(from));
    if (at == std::string_view::npos) return TextLength(s) + 1;
    // at is the 0-based index of "*", so at + 3 is the 1-based position just after "/".
    return static_cast<TTextPos>(at) + 3;
}

TTextPos SkipBlanksAndComments(std::string_view s, TTextPos pos)
{
    const TTextPos len = TextLength(s);
    if (pos < 1) pos = 1;
    while (pos <= len) {
        const char c = s[Idx(pos)];
        if (c == '/' && CharAt(s, pos + 1) == '*')
            pos = SkipBlockComment(s, pos);
        else if (c == '-' && CharAt(s, pos + 1) == '-')
            pos = SkipLineComment(s, pos);
        else if (ClassOf(c) & (kBlank | kBreak))
            ++pos;
        else
            break;
    }
    return pos;
}

TTextPos SkipQuotedText(std::string_view s, TTextPos pos, bool backSlashEscape)
{
    const char open = CharAt(s, pos);
    // Any opener other than ', ` or [ is treated as a double quote. Note that [ closes at ], not
    // at another [.
    const char close = open == '\'' ? '\'' : open == '`' ? '`' : open == '[' ? ']' : '"';
    const std::size_t n = s.size();
    if (pos > TextLength(s)) return TextLength(s) + 1;
    // pos is 1-based, so used as a 0-based index it already points just past the opener.
    std::size_t i = pos < 1 ? 0 : static_cast<std::size_t>(pos); // index of the byte after the opener
    if ((close == '\'' || close == '"') && backSlashEscape) {
        while (i < n) {
            const char c = s[i];
            if (c == '\\')
                i += 2; // may step one past the end: the caller then sees TextLength + 2
            else if (c == close) {
                if (i + 1 < n && s[i + 1] == close)
                    i += 2;
                else
                    return static_cast<TTextPos>(i) + 2;
            } else
                ++i;
        }
        return static_cast<TTextPos>(i) + 1;
    }
    while (i < n) {
        const void* hit = std::memchr(s.data() + i, close, n - i);
        if (!hit) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        // Only doubled single quotes are read as an escaped quote on this path. Any other closer
        // ends the text at its first occurrence.
        if (close == '\'' && at + 1 < n && s[at + 1] == '\'') {
            i = at + 2;
            continue;
        }
        return static_cast<TTextPos>(at) + 2;
    }
    return TextLength(s) + 1;
}

TTextPos FindClosingBracket(std::string_view s, TTextPos pos, bool stopAtSemicolon, bool nested, bool backSlashEscape,
                            bool raiseWhenMissing)
{
    // Inner groups are tracked on an explicit stack of their closing characters, so that nesting depth is bounded
    // by memory, not by the call stack. Only the outermost level uses the caller's backslash rule.
    constexpr std::size_t kInline = 64;
    // The first 64 levels live on the native stack, and deeper levels spill into the vector, so
    // shallow text never allocates.
    char inlineStack[kInline];
    std::vector<char> spill;
    std::size_t depth = 0;
    auto push = [&](char c) {
        if (depth < kInline)
            inlineStack[depth] = c;
        else
            spill.push_back(c);
        ++depth;
    };
    // At depth 64 or less the top sits in inlineStack. Past that it is the last spilled byte,
    // because push fills the vector only beyond 64.
    auto top = [&]() { return depth <= kInline ? inlineStack[depth - 1] : spill.back(); };
    auto pop = [&]() {
        if (depth > kInline) spill.pop_back();
        --depth;
    };

    // The byte at pos fixes the closer of the outermost level. A byte that opens nothing waits for
    // ")".
    push(ClosingBracketOf(CharAt(s, pos)));
    const TTextPos len = TextLength(s);
    // The scan starts just past the opener, so "(" at pos 3 starts at 4. Returned positions lie
    // just past the matching closer.
    TTextPos p = std::max<TTextPos>(pos, 0) + 1;
    while (p <= len) {
        const char c = s[Idx(p)];
        if (c == top()) {
            pop();
            ++p;
            if (depth == 0) return p;
            continue;
        }
        // Stopping at ";" returns the position of the ";" itself, not the one after it.
        if (c == ';' && stopAtSemicolon) return p;
        if (nested) {
            switch (c) {
            case '(':
            case '[':
            case '{':
                push(ClosingBracketOf(c));
                ++p;
                continue;
            case '"':
            case '\'':
            // Quotes, comments and inner brackets are read only when nested is set. Without it, a
            // closer inside a quoted text ends the group.
            case '`': p = SkipQuotedText(s, p, depth == 1 && backSlashEscape); continue;
            case '/':
                if (CharAt(s, p + 1) == '*') {
                    p = SkipBlockComment(s, p);
                    continue;
                }
                break;
            case '-':
                if (CharAt(s, p + 1) == '-') {
                    p = SkipLineComment(s, p);
                    continue;
                }
                break;
            default: break;
            }
        }
        ++p;
    }
    // Otherwise an unmatched opener runs to the end of the text, like an unclosed quote.
    if (raiseWhenMissing) throw Exception("No matching closing parenthesis found");
    return len + 1;
}

std::string_view DollarQuoteTag(std::string_view s, TTextPos pos)
{
    if (CharAt(s, pos) != '$') return {};
    TTextPos p = pos + 1;
    // Tag bytes may be letters, digits, "_" or UTF-8 bytes. An empty tag gives "$$".
    if (const char first = CharAt(s, p); first >= '0' && first <= '9') return {}; // "$1" is a positional parameter
    // A tag is a word without "$" and "#": the word class less those two.
    while (p <= TextLength(s) && (ClassOf(s[Idx(p)]) & (kWord | kHigh)) && s[Idx(p)] != '$' && s[Idx(p)] != '#') ++p;
    if (CharAt(s, p) != '$') return {};
    // The tag includes both dollars: for "$ab$" at pos 1, p stops at 4, and the substring of
    // length 4 is "$ab$".
    return s.substr(Idx(pos), static_cast<std::size_t>(p + 1 - pos));
}

TTextPos SkipDollarQuotedText(std::string_view s, TTextPos pos)
{
    const std::string_view tag = DollarQuoteTag(s, pos);
    // Returns 0 both when no tag starts at pos and when the closing tag never appears. The caller
    // must then read the "$" as code.
    if (tag.empty()) return 0;
    const std::size_t close = s.find(tag, Idx(pos) + tag.size());
    if (close == std::string_view::npos) return 0;
    return static_cast<TTextPos>(close + tag.size()) + 1;
}

std::string_view GetSqlToken(std::string_view s, TTextPos pos, bool stopAtNonAscii, bool backSlashEscape)
{
    const TTextPos len = TextLength(s);
    if (pos < 1 || pos > len) return {};
    const std::size_t start = Idx(pos);
    const char c = s[start];
    auto upTo = [&](TTextPos after) { // the text from pos to just before after, clipped to the text
        return s.substr(start, static_cast<std::size_t>(std::min(after, len + 1) - pos));
    };
    if (c == '"' || c == '\'') return upTo(SkipQuotedText(s, pos, backSlashEscape));
    // Both are read without nesting and without quotes, so "[" ends at the first "]" and "`" at
    // the next "`". The result is clipped to the text when unclosed.
    if (c == '[' || c == '`') return upTo(FindClosingBracket(s, pos, false, false, backSlashEscape, false));

    const unsigned char wordMask = stopAtNonAscii ? kWord : (kWord | kHigh);
    std::size_t i = start;
    const std::size_t n = s.size();
    while (i < n && (ClassOf(s[i]) & wordMask)) ++i;
    if (i > start) return s.substr(start, i - start);
    // A byte that starts no word or quote is a token of its own, widened to its whole UTF-8
    // character.
    return s.substr(start, SeqLen(s, start));
}

bool IsAsciiIdentifier(std::string_view s) noexcept
{
    if (s.empty()) return false;
    const char first = s[0];
    // Stricter than IsIdentifierText: it starts with an ASCII letter or "_", and "$", "#" and
    // bytes 0x80 and above are refused everywhere.
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_')) return false;
    for (const char c : s.substr(1))
        if (!((ClassOf(c) & kWord) && c != '$' && c != '#')) return false;
    return true;
}

bool IsIdentifierText(std::string_view s) noexcept
{
    if (s.empty()) return false;
    // Only a leading digit is refused, so "_x", "$x", "#x" and UTF-8 names pass.
    if (s[0] >= '0' && s[0] <= '9') return false;
    for (const char c : s)
        if (!(ClassOf(c) & (kWord | kHigh))) return false;
    return true;
}

std::string DoubleSingleQuotes(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0;;) {
        const std::size_t q = s.find('\'', i);
        if (q == std::string_view::npos) {
            out.append(s.substr(i));
            return out;
        }
        // Copies up to and including the quote, then adds a second one, so "it's" becomes "it''s".
        out.append(s.substr(i, q + 1 - i));
        out.push_back('\'');
        i = q + 1;
    }
}

std::vector<std::string> LeadingWords(std::string_view sql, size_t count)
{
    std::vector<std::string> words;
    // Asked before every statement a script runs.
    words.reserve(count);
    size_t i = 0;
    while (i < sql.size() && words.size() < count) {
        const char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (sql.compare(i, 2, "--") == 0) {
            // The newline is left for the whitespace branch. A final line comment with no newline
            // ends the scan.
            i = sql.find('\n', i);
            if (i == std::string_view::npos) break;
        } else if (sql.compare(i, 2, "/*") == 0) {
            i = sql.find("*/", i + 2);
            if (i == std::string_view::npos) break;
            i += 2;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
            words.push_back(UpperCase(sql.substr(i, j - i)));
            i = j;
        } else {
            break;
        }
    }
    return words;
}

bool IsFirebirdRoutineText(std::string_view sql)
{
    std::vector<std::string> w = LeadingWords(sql, 4);
    if (w.size() >= 2 && w[0] == "EXECUTE" && w[1] == "BLOCK") return true;
    // Removing the first two words turns CREATE OR ALTER PROCEDURE into ALTER PROCEDURE, so the
    // check below covers it. This is why four words are read.
    if (w.size() >= 3 && w[0] == "CREATE" && w[1] == "OR" && w[2] == "ALTER") w.erase(w.begin(), w.begin() + 2);
    if (w.size() < 2 || (w[0] != "CREATE" && w[0] != "ALTER" && w[0] != "RECREATE")) return false;
    return w[1] == "PROCEDURE" || w[1] == "TRIGGER" || w[1] == "FUNCTION" || w[1] == "PACKAGE";
}

} // namespace kdn2
