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

// Characters a run of which PostgreSQL reads as one operator.
inline bool IsOperatorChar(char c)
{
    return c != '\0' && std::string_view("+-*/<>=~!@#%^&|?").find(c) != std::string_view::npos;
}

// End of the operator at i. A run of operator characters is one operator; it stops before "--" and "/*" and before
// an @ or # that begins a name (=@id, =#tmp), and sheds a trailing + or - unless it holds one of ~ ! @ # % ^ & | ?.
inline size_t OperatorEnd(std::string_view s, size_t i)
{
    if (s[i] == ':') return At(s, i + 1) == ':' || At(s, i + 1) == '=' ? i + 2 : i + 1;
    size_t e = i;
    bool special = false;
    while (e < s.size() && IsOperatorChar(s[e])) {
        if ((s[e] == '-' && At(s, e + 1) == '-') || (s[e] == '/' && At(s, e + 1) == '*')) break;
        if (s[e] == '@' || s[e] == '#') {
            size_t k = e;
            while (At(s, k) == s[e]) ++k;
            if (IsWord(At(s, k))) break;
        }
        special = special || std::string_view("~!@#%^&|?").find(s[e]) != std::string_view::npos;
        ++e;
    }
    if (!special)
        while (e > i + 1 && (s[e - 1] == '+' || s[e - 1] == '-')) --e;
    return e == i ? i + 1 : e;
}

// An operator begins at i: an operator character that opens no comment.
inline bool OpensOperator(std::string_view s, size_t i)
{
    return IsOperatorChar(At(s, i)) && !(At(s, i) == '-' && At(s, i + 1) == '-') &&
           !(At(s, i) == '/' && At(s, i + 1) == '*');
}

// End of the dollar-quoted text ($$..$$, $tag$..$tag$) at the token start i, or i when none opens there or it is
// never closed (a "$" inside a word is read with the word).
inline size_t DollarQuoteEnd(std::string_view s, size_t i)
{
    if (At(s, i) != '$') return i;
    size_t e = i + 1;
    if (IsDigit(At(s, e))) return i;
    while (IsWord(At(s, e)) && s[e] != '$' && s[e] != '#') ++e;
    if (At(s, e) != '$') return i;
    const std::string_view tag = s.substr(i, e + 1 - i);
    const size_t close = s.find(tag, e + 1);
    return close == std::string_view::npos ? i : close + tag.size();
}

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
            if (close != ']' && At(s, p + 1) == close) { // a doubled quote stands for itself, in a name too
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

// Words, numbers (with a signed exponent), literals with their N/E/X/B/U& prefix, dollar-quoted literals, quoted
// names, comments (trailing blanks dropped) and operators (runs, as above), in order; blanks and line breaks
// separate only. With backslashEscapes a backslash escapes the next character inside '...' (MySQL).
inline std::vector<std::string> SqlTokens(std::string_view s, bool backslashEscapes = false)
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
        const bool lineStart = i == 0 || s[i - 1] == '\n' || s[i - 1] == '\r';
        if ((c == '-' && At(s, i + 1) == '-') || ((c == '\\' || c == '#') && lineStart)) {
            // A line comment (# too as a line's first character), or a psql meta-command line, which psql reads.
            e = s.find_first_of("\r\n", i);
            e = e == std::string_view::npos ? s.size() : e + 1;
        } else if (c == '/' && At(s, i + 1) == '*') {
            e = s.find("*/", i + 2);
            e = e == std::string_view::npos ? s.size() : e + 2;
        } else if (DollarQuoteEnd(s, i) != i) {
            e = DollarQuoteEnd(s, i);
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            e = QuoteEnd(s, i, c == '\'' && backslashEscapes);
        } else if (IsDigit(c) || (c == '.' && IsDigit(At(s, i + 1)) && (i == 0 || !IsWord(s[i - 1])))) {
            e = i;
            bool dot = false;
            while (e < s.size() && (IsDigit(s[e]) || (s[e] == '.' && !dot))) dot |= s[e++] == '.';
            if ((At(s, e) == 'e' || At(s, e) == 'E') && (At(s, e + 1) == '+' || At(s, e + 1) == '-') &&
                IsDigit(At(s, e + 2)))
                e += 2;
            else if ((At(s, e) == 'e' || At(s, e) == 'E') && IsDigit(At(s, e + 1)))
                ++e;
            while (e < s.size() && (dot ? IsDigit(s[e]) : IsWord(s[e]))) {
                if (s[e] == '$' && DollarQuoteEnd(s, e) != e &&
                    s.substr(i, e - i).find_first_not_of("0123456789") == std::string_view::npos)
                    break; // a number never holds a "$": 1$$x$$
                ++e;
            }
            if (s[e - 1] == '#' && OpensOperator(s, e)) --e;
        } else if (IsWord(c) && !(c == '#' && !IsWord(At(s, i + 1)) && IsOperatorChar(At(s, i + 1)))) {
            e = i;
            while (e < s.size() && IsWord(s[e])) ++e;
            if (e - i > 1 && s[e - 1] == '#' && OpensOperator(s, e)) --e;
            const char u = static_cast<char>(c & ~0x20);
            // A letter right after a number (.5N) is no prefix; after an operator's # or a literal's $ it is.
            const bool alone = e == i + 1 && (i == 0 || !IsWord(s[i - 1]) || s[i - 1] == '#' || s[i - 1] == '$');
            if (alone && At(s, e) == '\'' && (u == 'N' || u == 'E' || u == 'X' || u == 'B'))
                e = QuoteEnd(s, e, u == 'E' || backslashEscapes);
            else if (alone && u == 'U' && At(s, e) == '&' && At(s, e + 1) == '\'')
                e = QuoteEnd(s, e + 1, backslashEscapes);
        } else if (IsOperatorChar(c) || c == ':') {
            e = OperatorEnd(s, i);
        }
        tokens.push_back(RTrimmed(s.substr(i, e - i)));
        i = e;
    }
    return tokens;
}

} // namespace kdn2::test
