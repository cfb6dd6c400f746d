// A reference lexer of MySQL and MariaDB text for the format tests: the tokens the server would see, written apart
// from the formatters and sharing no code with them, so a test can tell whether formatting kept them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2::test {

namespace mysql_detail {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
inline bool IsIdent(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline char At(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// End of the '...' or "..." text at i: a backslash escapes the next byte, a doubled quote is one quote.
inline size_t StringEnd(std::string_view s, size_t i)
{
    const char q = s[i];
    size_t p = i + 1;
    while (p < s.size()) {
        if (s[p] == '\\') {
            p += 2;
            continue;
        }
        if (s[p] == q) {
            if (At(s, p + 1) == q) {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return s.size();
}

} // namespace mysql_detail

// The tokens of s as the MySQL server's lexer cuts them: '...' and "..." strings (backslash escapes, doubled
// quotes), `names`, # and "-- " comments to the line's end and /* */ comments (trailing blanks dropped), words,
// the two- and three-character operators, and every other character alone. White space only separates. As the mysql
// client reads a script: a line whose first word is DELIMITER, at a statement's start, is one token, and the text it
// names is then one token wherever it stands outside quotes and comments (a ";" is then an ordinary token).
inline std::vector<std::string> MySqlTokens(std::string_view s)
{
    using namespace mysql_detail;
    static constexpr std::string_view kOperators[] = {"<=>", "->>", "<=", ">=", "<>", "!=",
                                                      ":=",  "||",  "&&", "<<", ">>", "->"};
    std::vector<std::string> tokens;
    std::string delimiter = ";";
    bool atStart = true;
    auto isDelimiterLine = [&](size_t i) {
        static constexpr std::string_view kWord = "DELIMITER";
        if (!atStart || s.size() - i < kWord.size() || IsIdent(At(s, i + kWord.size()))) return false;
        for (size_t k = 0; k < kWord.size(); ++k)
            if ((s[i + k] & ~0x20) != kWord[k]) return false;
        size_t b = i;
        while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
        return b == 0 || s[b - 1] == '\n' || s[b - 1] == '\r';
    };
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (IsSpace(c)) {
            ++i;
            continue;
        }
        if (delimiter != ";" && s.substr(i, delimiter.size()) == delimiter) {
            tokens.push_back(delimiter);
            i += delimiter.size();
            atStart = true;
            continue;
        }
        if (isDelimiterLine(i)) {
            size_t e = s.find_first_of("\r\n", i);
            if (e == std::string_view::npos) e = s.size();
            std::string_view line = s.substr(i, e - i);
            while (IsSpace(line.back())) line.remove_suffix(1);
            tokens.emplace_back(line);
            size_t a = 9;
            while (a < line.size() && IsSpace(line[a])) ++a;
            size_t b = a;
            while (b < line.size() && !IsSpace(line[b])) ++b;
            if (b > a) delimiter = line.substr(a, b - a);
            i = e;
            continue;
        }
        size_t e = i + 1;
        const bool dashComment = c == '-' && At(s, i + 1) == '-' && (i + 2 >= s.size() || IsSpace(s[i + 2]));
        if (c == '#' || dashComment) {
            e = s.find_first_of("\r\n", i);
            if (e == std::string_view::npos) e = s.size();
        } else if (c == '/' && At(s, i + 1) == '*') {
            e = s.find("*/", i + 2);
            e = e == std::string_view::npos ? s.size() : e + 2;
        } else if (c == '\'' || c == '"') {
            e = StringEnd(s, i);
        } else if (c == '`') {
            e = i + 1;
            while (e < s.size() && !(s[e] == '`' && At(s, e + 1) != '`')) e += s[e] == '`' ? 2 : 1;
            e = e < s.size() ? e + 1 : s.size();
        } else if (IsIdent(c)) {
            while (e < s.size() && (IsIdent(s[e]) || (s[e] == '.' && IsIdent(s[i]) && c >= '0' && c <= '9')) &&
                   !(delimiter != ";" && s.substr(e, delimiter.size()) == delimiter))
                ++e;
        } else {
            for (const std::string_view op : kOperators)
                if (s.substr(i, op.size()) == op) {
                    e = i + op.size();
                    break;
                }
        }
        std::string_view t = s.substr(i, e - i);
        if (c == '#' || dashComment || (c == '/' && At(s, i + 1) == '*'))
            while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
        tokens.emplace_back(t);
        const bool comment = c == '#' || dashComment || (c == '/' && At(s, i + 1) == '*');
        if (!comment) atStart = delimiter == ";" && t == ";";
        i = e;
    }
    return tokens;
}

} // namespace kdn2::test
