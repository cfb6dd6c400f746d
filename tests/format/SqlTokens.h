// A reference lexer for the format tests: the tokens a database would see, so a test can tell whether formatting
// kept them. It is written apart from the formatters on purpose and shares no code with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2::test {

namespace detail {

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsWord(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '$' || c == '#' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline char At(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// The operators that must reach the database whole.
inline constexpr std::string_view kOperators[] = {
    "!~*", "#>>", "->>", "<=>", "!~", "~*", "<@", "@>", "#>", "?|", "?&", "->", "||", ":=", "=>", "::",
    "<>",  "<=",  ">=",  "!=",  "!<", "!>",
};

inline size_t QuoteEnd(std::string_view s, size_t i, bool escapes)
{
    const char open = s[i];
    const char close = open == '[' ? ']' : open;
    size_t p = i + 1;
    while (p < s.size()) {
        if (escapes && s[p] == '\\') {
            p += 2;
            continue;
        }
        if (s[p] == close) {
            if (close == '\'' && At(s, p + 1) == '\'') {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return s.size();
}

inline std::string RTrimmed(std::string_view t)
{
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return std::string(t);
}

} // namespace detail

// Words, numbers (with a signed exponent), literals with their N/E/X/B/U& prefix, quoted names, comments (trailing
// blanks dropped) and operators (the multi-character ones whole), in order; blanks and line breaks separate only.
inline std::vector<std::string> SqlTokens(std::string_view s)
{
    using namespace detail;
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        size_t e = i + 1;
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '-' && At(s, i + 1) == '-') {
            e = s.find_first_of("\r\n", i);
            e = e == std::string_view::npos ? s.size() : e + 1;
        } else if (c == '/' && At(s, i + 1) == '*') {
            e = s.find("*/", i + 2);
            e = e == std::string_view::npos ? s.size() : e + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            e = QuoteEnd(s, i, false);
        } else if (IsDigit(c) || (c == '.' && IsDigit(At(s, i + 1)) && (i == 0 || !IsWord(s[i - 1])))) {
            e = i;
            bool dot = false;
            while (e < s.size() && (IsDigit(s[e]) || (s[e] == '.' && !dot))) dot |= s[e++] == '.';
            if ((At(s, e) == 'e' || At(s, e) == 'E') && (At(s, e + 1) == '+' || At(s, e + 1) == '-') &&
                IsDigit(At(s, e + 2)))
                e += 2;
            else if ((At(s, e) == 'e' || At(s, e) == 'E') && IsDigit(At(s, e + 1)))
                ++e;
            while (e < s.size() && (dot ? IsDigit(s[e]) : IsWord(s[e]))) ++e;
            if (s[e - 1] == '#' && (At(s, e) == '>' || (At(s, e) == '-' && At(s, e + 1) != '-'))) --e;
        } else if (IsWord(c)) {
            e = i;
            while (e < s.size() && IsWord(s[e])) ++e;
            if (e - i > 1 && s[e - 1] == '#' && (At(s, e) == '>' || (At(s, e) == '-' && At(s, e + 1) != '-'))) --e;
            const char u = static_cast<char>(c & ~0x20);
            const bool alone = e == i + 1 && (i == 0 || !IsWord(s[i - 1]));
            if (alone && At(s, e) == '\'' && (u == 'N' || u == 'E' || u == 'X' || u == 'B'))
                e = QuoteEnd(s, e, u == 'E');
            else if (alone && u == 'U' && At(s, e) == '&' && At(s, e + 1) == '\'')
                e = QuoteEnd(s, e + 1, false);
        } else {
            for (std::string_view op : kOperators)
                if (s.substr(i, op.size()) == op && !(op.back() == '-' && At(s, i + op.size()) == '-')) {
                    e = i + op.size();
                    break;
                }
        }
        tokens.push_back(RTrimmed(s.substr(i, e - i)));
        i = e;
    }
    return tokens;
}

} // namespace kdn2::test
