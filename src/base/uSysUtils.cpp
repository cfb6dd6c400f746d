// Run-time basics: exception helpers, integer parsing, ASCII case helpers and line splitting.
#include "base/uSysUtils.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/uTextUtils.h"

namespace kdn2 {

// Returns message itself when it holds no NUL; otherwise it builds a copy in which each NUL
// becomes the two characters backslash and 0. For example, "a\0b" (three bytes) comes back as the
// four bytes a, \, 0, b.
std::string Exception::ShowNul(const std::string& message)
{
    if (message.find('\0') == std::string::npos) return message;
    std::string shown;
    shown.reserve(message.size() + 8);
    for (const char c : message) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

void RaiseFileError(const std::string& path, int err)
{
    // The reason is std::strerror's text for err, so the caller must pass errno as it stood right
    // after the failing call.
    throw EFOpenError(fmt::format("Cannot open file \"{}\". {}", path, std::strerror(err)));
}

int32_t StrToInt(std::string_view text)
{
    // Declared to return int32_t only so that each failing branch can be written as return fail().
    // It always throws, and it quotes the text through ShownInMessage so that a long input is cut.
    auto fail = [&]() -> int32_t {
        throw EConvertError(fmt::format("'{}' is not a valid integer value.", ShownInMessage(text)));
    };
    std::string_view s = text;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The hex prefix is read after the sign, so "-$10" gives -16 while "$-10" fails.
    int base = 10;
    if (!s.empty() && (s.front() == '$' || s.front() == 'x' || s.front() == 'X')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // Nothing left after the sign and prefix, as in "", "-" or "$", is no number.
    if (s.empty()) return fail();
    uint64_t magnitude = 0;
    // from_chars reads no sign or blank of its own, so a second sign ("+-5") or a blank after the
    // sign fails here. A value beyond 64 bits comes back as out_of_range in ec.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return fail();
    if (base == 16) {
        // Hexadecimal names a 32-bit pattern: $FFFFFFFF is -1.
        if (magnitude > UINT32_MAX) return fail();
        uint32_t bits = static_cast<uint32_t>(magnitude);
        // Two's-complement negation of the pattern: "-$1" gives 0xFFFFFFFF, returned as -1.
        if (negative) bits = 0u - bits;
        return static_cast<int32_t>(bits);
    }
    // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" fails.
    if (magnitude > (negative ? uint64_t{2147483648u} : uint64_t{2147483647u})) return fail();
    // Negated in 64 bits, where 2147483648 fits, before narrowing to the 32-bit minimum.
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

std::string UpperCase(std::string_view text)
{
    // Only a-z change; bytes from 0x80 up are left alone, so UTF-8 text stays valid.
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

static char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(std::string_view a, std::string_view b)
{
    // Per byte, only ASCII letters are folded, so any other letters must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool StartsText(std::string_view prefix, std::string_view text)
{
    // The length is checked first so that substr never asks past the end of text; an empty prefix
    // starts every text.
    return text.size() >= prefix.size() && SameText(prefix, text.substr(0, prefix.size()));
}

size_t ReadQuotedRun(std::string_view text, size_t pos, std::string& out, char quote)
{
    // Starts past the opening quote at text[pos], and each doubled quote adds one quote while
    // reading goes on. For `"a""b"x` with pos 0, out gets a"b and 6 is returned, the offset of x.
    size_t i = pos + 1;
    while (i < text.size()) {
        const size_t next = text.find(quote, i);
        // In an unclosed run, the rest of text is taken as content.
        if (next == std::string_view::npos) {
            out.append(text.substr(i));
            return text.size();
        }
        out.append(text.substr(i, next - i));
        if (next + 1 < text.size() && text[next + 1] == quote) {
            out += quote;
            i = next + 2;
            continue;
        }
        return next + 1;
    }
    return text.size();
}

std::vector<std::string_view> SplitLineViews(std::string_view text)
{
    // The views point into text, which must outlive them. For example, "a\r\n\nb\r" gives "a", ""
    // and "b", and empty text gives no lines.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.push_back(text.substr(start, i - start));
            // CR followed by LF is one break: the LF is stepped over so that it does not end an
            // empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Text after the last break is a line of its own; a break at the very end adds nothing.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

TStringList SplitLines(std::string_view text)
{
    // Each view is copied into its own string, so the result does not depend on text living on.
    const std::vector<std::string_view> views = SplitLineViews(text);
    return TStringList(views.begin(), views.end());
}

} // namespace kdn2
