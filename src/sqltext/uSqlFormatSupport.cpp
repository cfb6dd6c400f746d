// What both SQL formatters read alike, and the guess whether a script reads as MySQL.
#include "sqltext/uSqlFormatSupport.h"

#include <algorithm>
#include <string>

namespace kdn2 {
namespace sqlformat {

namespace {

// The quoted texts, comments, dollar-quoted texts and meta-command lines of s from i on, read with or without
// backslash escapes.
TStretches OpaqueStretches(string_view s, size_t i, bool backSlashEscape)
{
    TStretches out;
    while (i < s.size()) {
        const char c = s[i];
        size_t e = 0;
        if ((c == '-' && At(s, i + 1) == '-') || IsHashComment(s, i, false) || IsMetaCommand(s, i))
            e = LineCommentEnd(s, i);
        else if (c == '/' && At(s, i + 1) == '*')
            e = BlockCommentEnd(s, i);
        else if (c == '\'' || c == '"' || c == '`' || c == '[')
            e = QuotedEnd(s, i, backSlashEscape);
        else
            e = DollarQuoteEnd(s, i);
        if (e > i)
            out.emplace_back(i, e);
        else
            e = IsWordByte(c) ? WordEnd(s, i) : i + 1;
        i = e;
    }
    return out;
}

// The @ or # at i begins a name: @var, @@rowcount, #tmp, ##tmp.
bool BeginsName(string_view s, size_t i)
{
    const char c = s[i];
    while (At(s, i) == c) ++i;
    return IsWordByte(At(s, i));
}

} // namespace

size_t LineCommentEnd(string_view s, size_t i) { return Idx(SkipLineComment(s, Pos(i)), s); }

size_t BlockCommentEnd(string_view s, size_t i) { return Idx(SkipBlockComment(s, Pos(i)), s); }

size_t SkipAllBlanks(string_view s, size_t i) { return Idx(SkipBlanks(s, Pos(i), true), s); }

bool IsEscapeString(string_view s, size_t i)
{
    return At(s, i) == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !IsWordByte(s[i - 2]));
}

size_t QuotedEnd(string_view s, size_t i, bool backSlashEscape)
{
    size_t e = Idx(SkipQuotedText(s, Pos(i), backSlashEscape || IsEscapeString(s, i)), s);
    const char closer = s[i];
    if (closer != '"' && closer != '`') return e;
    while (At(s, e) == closer && e >= i + 2 && s[e - 1] == closer) {
        const size_t next = s.find(closer, e + 1);
        e = next == npos ? s.size() : next + 1;
    }
    return e;
}

size_t DollarQuoteEnd(string_view s, size_t i)
{
    if (At(s, i) != '$') return 0;
    const TTextPos after = SkipDollarQuotedText(s, Pos(i));
    return after > 0 ? Idx(after, s) : 0;
}

size_t WordEnd(string_view s, size_t i)
{
    size_t e = i;
    while (e < s.size() && IsWordByte(s[e])) ++e;
    size_t k = i;
    while (k < e && IsDigit(s[k])) ++k;
    if (k > i && k < e && s[k] == '$' && DollarQuoteEnd(s, k)) return k;
    return e;
}

bool IsHashComment(string_view s, size_t i, bool anywhere)
{
    return At(s, i) == '#' && (anywhere || i == 0 || IsLineBreak(s[i - 1]));
}

bool IsDashCommentForAll(string_view s, size_t i)
{
    return At(s, i) == '-' && At(s, i + 1) == '-' && (i + 2 >= s.size() || static_cast<unsigned char>(s[i + 2]) <= ' ');
}

bool IsMetaCommand(string_view s, size_t i) { return At(s, i) == '\\' && (i == 0 || IsLineBreak(s[i - 1])); }

size_t LineEndAt(string_view s, size_t i)
{
    while (i < s.size() && !IsLineBreak(s[i])) ++i;
    return i;
}

bool IsDotCommandLine(string_view s, size_t i) { return At(s, i) == '.' && (i == 0 || IsLineBreak(s[i - 1])); }

bool IsClientCommandLine(string_view s, size_t i)
{
    // The client finds its commands past the blanks and tabs a line starts with.
    for (size_t k = i; k > 0 && !IsLineBreak(s[k - 1]); --k)
        if (s[k - 1] != ' ' && s[k - 1] != '\t') return false;
    return IsClientCommandAt(s, i);
}

bool ClientWordAfter(string_view s, size_t i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i < s.size() && !IsLineBreak(s[i]) && s[i] != '\\' && IsClientCommandAt(s, i);
}

bool IsClientCommandAt(string_view s, size_t i)
{
    // Its backslash forms (\u db, \. file, \C charset, ...), which a backslash in the first column already is.
    static constexpr string_view kBackslashForms = "uC.rTPR!tnwW#sqe";
    if (At(s, i) == '\\') return kBackslashForms.find(At(s, i + 1)) != string_view::npos;
    // The client's own commands that read the rest of their line as an argument, and those that stand alone.
    static constexpr string_view kWithArgument[] = {"use", "charset", "source", "connect",
                                                    "tee", "pager",   "prompt", "system"};
    static constexpr string_view kAlone[] = {"notee",  "nopager", "nowarning", "warnings", "rehash",
                                             "status", "exit",    "quit",      "ego",      "print"};
    size_t end = i;
    while (end < s.size() && ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z'))) ++end;
    const string_view word = s.substr(i, end - i);
    size_t k = end;
    while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
    const bool lineEnds = k == s.size() || IsLineBreak(s[k]) || s[k] == ';';
    for (const string_view name : kWithArgument)
        if (SameText(word, name)) return k > end && !lineEnds;
    for (const string_view name : kAlone)
        if (SameText(word, name)) return lineEnds;
    return false;
}

bool IsTrailingClientCommand(string_view s, size_t i)
{
    // Only the commands that run or print what stands before them on the line: another backslash and letters (an
    // operator's backslash before a name) is left to the statement's own reading.
    static constexpr string_view kCommands[] = {"g", "G", "gx", "gset", "gexec", "gdesc", "echo", "qecho", "warn", "u"};
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (At(s, i) != '\\' || !letter(At(s, i + 1))) return false;
    size_t end = i + 1;
    while (letter(At(s, end))) ++end;
    const string_view word = s.substr(i + 1, end - i - 1);
    return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
}

bool IsStatementStartCommand(string_view s, size_t i)
{
    // psql's commands (and the mariadb client's that psql lacks, \u and \s), whole words: a backslash before other
    // letters is left to the statement's reading.
    static constexpr string_view kCommands[] = {"a",     "c",          "C",    "cd",         "connect", "conninfo",
                                                "copy",  "d",          "echo", "elif",       "else",    "encoding",
                                                "endif", "errverbose", "f",    "g",          "gdesc",   "getenv",
                                                "gexec", "gset",       "gx",   "h",          "H",       "i",
                                                "if",    "include",    "ir",   "l",          "o",       "out",
                                                "p",     "prompt",     "pset", "q",          "qecho",   "quit",
                                                "r",     "restrict",   "s",    "set",        "setenv",  "t",
                                                "T",     "timing",     "u",    "unrestrict", "unset",   "w",
                                                "warn",  "watch",      "x",    "z"};
    if (At(s, i) != '\\' || !IsAsciiLetter(At(s, i + 1))) return false;
    size_t end = i + 1;
    while (IsAsciiLetter(At(s, end))) ++end;
    if (IsWordByte(At(s, end))) return false;
    const string_view word = s.substr(i + 1, end - i - 1);
    return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
}

bool IsBackslashNull(string_view s, size_t i)
{
    return At(s, i) == '\\' && At(s, i + 1) == 'N' && !IsWordByte(At(s, i + 2));
}

size_t NestedCommentEnd(string_view s, size_t i)
{
    int depth = 1;
    size_t p = i + 2;
    while (p + 1 < s.size()) {
        if (s[p] == '/' && s[p + 1] == '*') {
            ++depth;
            p += 2;
        } else if (s[p] == '*' && s[p + 1] == '/') {
            p += 2;
            if (--depth == 0) return p;
        } else {
            ++p;
        }
    }
    return s.size();
}

namespace {

// One reader's way with the two things readers disagree on.
struct TReading {
    bool hashAnywhere; // # begins a comment wherever code stands (MySQL)
    bool nested;       // block comments nest (PostgreSQL)
};

struct TReadToken {
    size_t end;
    bool code; // neither a comment nor a literal
};

// The token at i as the reading takes it. Line comments end before their line break, so that readings meet there.
TReadToken ReadToken(string_view s, size_t i, bool backSlashEscape, TReading r)
{
    const char c = s[i];
    if ((c == '-' && At(s, i + 1) == '-') || IsHashComment(s, i, r.hashAnywhere) || IsMetaCommand(s, i))
        return {LineEndAt(s, i), false};
    if (c == '/' && At(s, i + 1) == '*') return {r.nested ? NestedCommentEnd(s, i) : BlockCommentEnd(s, i), false};
    if (c == '\'' || c == '"' || c == '`' || c == '[') return {QuotedEnd(s, i, backSlashEscape), false};
    if (const size_t e = DollarQuoteEnd(s, i)) return {e, false};
    size_t e = i + 1;
    if (IsWordByte(c))
        e = WordEnd(s, i);
    else if (IsRunChar(c))
        e = i + std::max<size_t>(OperatorLength(s, i), 1);
    if (r.hashAnywhere) // a # inside a word or an operator begins a comment there
        for (size_t k = i + 1; k < e; ++k)
            if (s[k] == '#') {
                e = k;
                break;
            }
    return {e, true};
}

// Moves each reader on from where it stands, token by token, until all stand at one place, where each reads code
// next; returns that place.
size_t MeetingPoint(string_view s, size_t* at, const TReading* readings, int n, bool backSlashEscape)
{
    for (;;) {
        const size_t most = *std::max_element(at, at + n);
        if (std::all_of(at, at + n, [most](size_t a) { return a == most; })) return most;
        for (int k = 0; k < n; ++k)
            while (at[k] < most) at[k] = ReadToken(s, at[k], backSlashEscape, readings[k]).end;
    }
}

// The formatters' own reading, MySQL's and PostgreSQL's.
void ThreeReadings(bool backSlashEscape, TReading* r)
{
    r[0] = {backSlashEscape, false};
    r[1] = {true, false};
    r[2] = {backSlashEscape, true};
}

} // namespace

size_t DotCommandEnd(string_view s, size_t i, bool backSlashEscape)
{
    // sqlite3 reads the line, then code as the formatters do; the others read code from the ".".
    TReading readings[4];
    ThreeReadings(backSlashEscape, readings);
    readings[3] = readings[0];
    size_t at[4];
    for (int k = 0; k < 3; ++k) at[k] = ReadToken(s, i, backSlashEscape, readings[k]).end;
    at[3] = LineEndAt(s, i);
    return MeetingPoint(s, at, readings, 4, backSlashEscape);
}

size_t TDisputeScanner::EndAt(size_t i)
{
    if (i >= m_s.size()) return 0;
    if (m_s[i] == '/' && At(m_s, i + 1) == '*') return ReadersDisputeEnd(m_s, i, m_BackSlashEscape);
    if (m_BackSlashEscape) return 0;
    if (m_Hash != npos && i > m_Hash) m_Hash = npos;
    if (m_Hash == npos) {
        if (i < m_SearchedTo) return 0;
        const size_t to = std::min(m_s.size(), i + m_Window);
        m_Window = std::min(m_Window * 2, m_s.size() + 1);
        const size_t h = m_s.substr(0, to).find('#', i);
        if (h == npos) {
            m_SearchedTo = to;
            return 0;
        }
        m_Hash = h;
        m_SearchedTo = h + 1;
        m_RunStart = h;
        while (m_RunStart > i && (IsWordByte(m_s[m_RunStart - 1]) || IsRunChar(m_s[m_RunStart - 1]))) --m_RunStart;
    }
    if (i < m_RunStart) return 0;
    return ReadersDisputeEnd(m_s, i, m_BackSlashEscape);
}

size_t ReadersDisputeEnd(string_view s, size_t i, bool backSlashEscape)
{
    if (i >= s.size()) return 0;
    TReading readings[3];
    ThreeReadings(backSlashEscape, readings);
    // The formatters' own token first: only a block comment or code holding a # can be read otherwise.
    const TReadToken own = ReadToken(s, i, backSlashEscape, readings[0]);
    if (s[i] == '/' && At(s, i + 1) == '*') {
        if (NestedCommentEnd(s, i) == own.end) return 0;
    } else if (backSlashEscape || !own.code ||
               std::find(s.begin() + i, s.begin() + own.end, '#') == s.begin() + own.end) {
        return 0;
    }
    TReadToken first[3] = {own, ReadToken(s, i, backSlashEscape, readings[1]),
                           ReadToken(s, i, backSlashEscape, readings[2])};
    if (first[0].end == first[1].end && first[0].end == first[2].end && first[0].code == first[1].code &&
        first[0].code == first[2].code)
        return 0;
    size_t at[3] = {first[0].end, first[1].end, first[2].end};
    return MeetingPoint(s, at, readings, 3, backSlashEscape);
}

TStretches DisputedStretches(string_view s, size_t i)
{
    if (s.find('\\', i) == npos) return {};
    const TStretches plain = OpaqueStretches(s, i, false), escaped = OpaqueStretches(s, i, true);
    TStretches differing;
    size_t a = 0, b = 0;
    while (a < plain.size() || b < escaped.size()) {
        if (a < plain.size() && b < escaped.size() && plain[a] == escaped[b]) {
            ++a;
            ++b;
        } else if (b >= escaped.size() || (a < plain.size() && plain[a].first <= escaped[b].first)) {
            differing.push_back(plain[a++]);
        } else {
            differing.push_back(escaped[b++]);
        }
    }
    std::sort(differing.begin(), differing.end());
    TStretches merged;
    for (const auto& d : differing) {
        if (!merged.empty() && d.first < merged.back().second)
            merged.back().second = std::max(merged.back().second, d.second);
        else
            merged.push_back(d);
    }
    return merged;
}

size_t DisputedEnd(const TStretches* disputed, size_t i)
{
    if (!disputed || disputed->empty()) return 0;
    const auto it = std::lower_bound(disputed->begin(), disputed->end(), std::make_pair(i, size_t{0}));
    return it != disputed->end() && it->first == i ? it->second : 0;
}

bool ContinuesString(string_view s, size_t from, size_t to)
{
    if (from == npos || from > to) return false;
    bool lineBreak = false;
    for (size_t k = from; k < to; ++k) {
        if (!IsBlank(s[k])) return false;
        lineBreak |= IsLineBreak(s[k]);
    }
    return lineBreak;
}

bool IsLineStart(string_view s, size_t i)
{
    while (i > 0 && IsSpaceTab(s[i - 1])) --i;
    return i > 0 && IsLineBreak(s[i - 1]);
}

bool IsLineEnd(string_view s, size_t i)
{
    while (i < s.size() && IsSpaceTab(s[i])) ++i;
    return i >= s.size() || IsLineBreak(s[i]);
}

bool IsSlashTerminator(string_view s, size_t i) { return At(s, i) == '/' && IsLineStart(s, i) && IsLineEnd(s, i + 1); }

bool IsGoSeparator(string_view s, size_t i, size_t n)
{
    return IsLineStart(s, i) && (i + n >= s.size() || IsBlank(s[i + n]));
}

TGroupEnd FindGroupEnd(string_view s, size_t i, bool backSlashEscape, const TStretches* disputed)
{
    std::string closers(1, CloserOf(s[i]));
    const TReading own = {backSlashEscape, false};
    TDisputeScanner readers(s, backSlashEscape);
    size_t farthest = 0; // the end of the disputed stretches met
    size_t p = i + 1;
    while (p < s.size()) {
        const char c = s[p];
        if (c == closers.back()) {
            closers.pop_back();
            ++p;
            if (closers.empty()) return {p, true, farthest >= p}; // the closer is inside a stretch
            continue;
        }
        if (c == '(' || c == '{') {
            closers.push_back(CloserOf(c));
            ++p;
            continue;
        }
        if (IsBlank(c)) {
            ++p;
            continue;
        }
        // A bracketed name ends at its first "]", as the token readers take it: a quote inside, as in [O'Brien],
        // opens nothing. A psql meta-command line is psql's: a bracket in it belongs to no group.
        if (const size_t d = DisputedEnd(disputed, p)) {
            p = d;
            continue;
        }
        if (p >= farthest) farthest = std::max(farthest, readers.EndAt(p)); // one stretch is read once
        p = ReadToken(s, p, backSlashEscape, own).end;
    }
    return {s.size(), false};
}

size_t OperatorLength(string_view s, size_t i)
{
    if (s[i] == ':') return At(s, i + 1) == ':' || At(s, i + 1) == '=' ? 2 : 0;
    size_t e = i;
    bool keepsSign = false;
    while (e < s.size() && IsRunChar(s[e])) {
        const char c = s[e];
        if ((c == '-' && At(s, e + 1) == '-') || (c == '/' && At(s, e + 1) == '*')) break;
        if ((c == '@' || c == '#') && BeginsName(s, e)) break;
        keepsSign |= c != '+' && c != '-' && c != '*' && c != '/' && c != '<' && c != '>' && c != '=';
        ++e;
    }
    if (!keepsSign)
        while (e > i + 1 && (s[e - 1] == '+' || s[e - 1] == '-')) --e;
    return e - i;
}

size_t MatchOperator(string_view s, size_t i)
{
    const size_t n = OperatorLength(s, i);
    return n >= 2 ? n : 0;
}

size_t ContinueQuote(string_view line, size_t i, char closer, bool escapes)
{
    while (i < line.size()) {
        const char c = line[i];
        if (escapes && c == '\\') {
            i += 2;
            continue;
        }
        if (c == closer) {
            if (closer == '\'' && At(line, i + 1) == '\'') {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return npos;
}

} // namespace sqlformat

namespace {

using namespace sqlformat;

// Every quoted text of sql closes, read as the formatters read it with or without backslash escapes.
bool QuotesClose(string_view s, bool backSlashEscape)
{
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if ((c == '-' && At(s, i + 1) == '-') || IsHashComment(s, i, backSlashEscape) || IsMetaCommand(s, i)) {
            i = LineCommentEnd(s, i);
        } else if (c == '/' && At(s, i + 1) == '*') {
            i = BlockCommentEnd(s, i);
        } else if (const size_t e = DollarQuoteEnd(s, i)) {
            i = e;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const bool escapes = (c != '`' && c != '[' && backSlashEscape) || IsEscapeString(s, i);
            i = ContinueQuote(s, i + 1, c == '[' ? ']' : c, escapes);
            if (i == npos) return false;
        } else {
            i = IsWordByte(c) ? WordEnd(s, i) : i + 1;
        }
    }
    return true;
}

} // namespace

bool GuessBackSlashEscape(std::string_view sql) { return !QuotesClose(sql, false) && QuotesClose(sql, true); }

} // namespace kdn2
