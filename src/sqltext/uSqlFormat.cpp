// The SQL formatters. Neither parses SQL: both scan tokens left to right and decide blanks and line breaks from the
// token, its neighbours and a few flags. Whatever they do, the sequence of tokens stays the one of the input; only
// blanks and line breaks change, apart from the case, quoting and separator moves the caller asks for.
#include "sqltext/uSqlFormat.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

using std::size_t;
using std::string_view;
constexpr size_t npos = string_view::npos;

// Beyond this many nested long groups and CASE expressions the layout writes a group on one line instead of
// recursing again, and indents a CASE no further: the indent, and with it the output, stays bounded.
constexpr int kMaxLayoutDepth = 40;

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsWordByte(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '$' || c == '#' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline bool IsOperatorChar(char c)
{
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '=':
    case '>':
    case '<':
    case '!':
    case '^':
    case '|':
    case '&': return true;
    default: return false;
    }
}
inline char At(string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }

// The scanners of uSqlSupport count from 1; the formatters index from 0. These convert and clip to the text.
inline TTextPos Pos(size_t i) { return static_cast<TTextPos>(i) + 1; }
inline size_t Idx(TTextPos pos, string_view s)
{
    return pos <= 1 ? 0 : std::min(static_cast<size_t>(pos - 1), s.size());
}

size_t LineCommentEnd(string_view s, size_t i) { return Idx(SkipLineComment(s, Pos(i)), s); }
size_t BlockCommentEnd(string_view s, size_t i) { return Idx(SkipBlockComment(s, Pos(i)), s); }
size_t SkipAllBlanks(string_view s, size_t i) { return Idx(SkipBlanks(s, Pos(i), true), s); }

// True when the quote at i opens an E'...' string, whose backslashes escape whatever the caller's setting.
bool IsEscapeString(string_view s, size_t i)
{
    return At(s, i) == '\'' && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !IsWordByte(s[i - 2]));
}

// Index just after the quoted text (' " ` or [) that opens at i; the end of the text when unclosed. A doubled closer
// stands for itself in a quoted name too ("a""b", `a``b`): the name is one, never two names a blank could part. A
// bracket is no name in PostgreSQL (a[b[1]]), so "]]" ends it as before.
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

// Index just after the dollar-quoted text ($$..$$, $tag$..$tag$) that opens at i, a token's start, 0 when none
// does: a literal the formatters copy as it stands, as the script splitter reads it.
size_t DollarQuoteEnd(string_view s, size_t i)
{
    if (At(s, i) != '$') return 0;
    const TTextPos after = SkipDollarQuotedText(s, Pos(i));
    return after > 0 ? Idx(after, s) : 0;
}

// Index just after the word that begins at i (letters, digits, _ $ # and non-ASCII characters); a number ends
// where a dollar-quoted literal begins (1$$x$$), as no number holds a "$". Byte scanners step over words with it,
// so that they meet a "$" only where the token readers do.
size_t WordEnd(string_view s, size_t i)
{
    size_t e = i;
    while (e < s.size() && IsWordByte(s[e])) ++e;
    size_t k = i;
    while (k < e && IsDigit(s[k])) ++k;
    if (k > i && k < e && s[k] == '$' && DollarQuoteEnd(s, k)) return k;
    return e;
}

// A "#" that begins a comment to the end of its line: anywhere where the text reads as MySQL, else only as the first
// character of a line, where no PostgreSQL operator (a # b, #-, #>>) stands in practice.
bool IsHashComment(string_view s, size_t i, bool anywhere)
{
    return At(s, i) == '#' && (anywhere || i == 0 || IsLineBreak(s[i - 1]));
}

// A backslash that begins its line begins a psql meta-command (\echo, \set, \i), which runs to the line's end.
bool IsMetaCommand(string_view s, size_t i) { return At(s, i) == '\\' && (i == 0 || IsLineBreak(s[i - 1])); }

// Characters that change their meaning first on a line: # begins a comment there, a backslash a meta-command line.
// Where either is code (a # b, #tmp), no line may begin with it.
inline bool IsLineStartMark(char c) { return c == '#' || c == '\\'; }

// Index of the line break ending the line that holds i, or the text's end.
size_t LineEndAt(string_view s, size_t i)
{
    while (i < s.size() && !IsLineBreak(s[i])) ++i;
    return i;
}

// Stretches [first, second) of a text in ascending order.
using TStretches = std::vector<std::pair<size_t, size_t>>;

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

// Where reading backslashes as escapes and reading them as plain characters disagree about what is quoted, from i
// on. Each stretch begins at a quote both readings open and ends where both read code again; nothing inside it may
// change, as either reading may be the database's.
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

// Index just after the disputed stretch that begins at i, 0 when none does.
size_t DisputedEnd(const TStretches* disputed, size_t i)
{
    if (!disputed || disputed->empty()) return 0;
    const auto it = std::lower_bound(disputed->begin(), disputed->end(), std::make_pair(i, size_t{0}));
    return it != disputed->end() && it->first == i ? it->second : 0;
}

// Only blanks holding a line break stand between from and to: a string literal at to continues the one that ended
// at from, which PostgreSQL reads as one literal only while the line break stays.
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

// A block comment opens at i and runs to the end of the text: whatever is written after it is commented out, so no
// separator waits behind it.
bool IsUnclosedBlockComment(string_view s, size_t i)
{
    return At(s, i) == '/' && At(s, i + 1) == '*' && s.find("*/", i + 2) == npos;
}

// The line holding i has only spaces and tabs before i, and a line break before them.
bool IsLineStart(string_view s, size_t i)
{
    while (i > 0 && IsSpaceTab(s[i - 1])) --i;
    return i > 0 && IsLineBreak(s[i - 1]);
}

// Only spaces and tabs follow i up to the end of its line or of the text.
bool IsLineEnd(string_view s, size_t i)
{
    while (i < s.size() && IsSpaceTab(s[i])) ++i;
    return i >= s.size() || IsLineBreak(s[i]);
}

// A "/" that stands alone on its line ends a block; anywhere else it divides.
bool IsSlashTerminator(string_view s, size_t i) { return At(s, i) == '/' && IsLineStart(s, i) && IsLineEnd(s, i + 1); }

// The GO of length n at i begins its line and is followed by a blank or the end: a batch separator, not go.x.
bool IsGoSeparator(string_view s, size_t i, size_t n)
{
    return IsLineStart(s, i) && (i + n >= s.size() || IsBlank(s[i + n]));
}

char CloserOf(char c)
{
    switch (c) {
    case '[': return ']';
    case '{': return '}';
    default: return ')';
    }
}

struct TGroupEnd {
    size_t end; // index just after the closer, or the text's end
    bool closed;
};

// The end of the bracketed group opening at i, skipping inner groups, quoted texts, bracketed names and comments.
// The stack of closers lives on the heap, so nesting depth is bounded by memory, not by the call stack.
TGroupEnd FindGroupEnd(string_view s, size_t i, bool backSlashEscape, const TStretches* disputed = nullptr)
{
    std::string closers(1, CloserOf(s[i]));
    size_t p = i + 1;
    while (p < s.size()) {
        const char c = s[p];
        if (c == closers.back()) {
            closers.pop_back();
            ++p;
            if (closers.empty()) return {p, true};
            continue;
        }
        switch (c) {
        case '(':
        case '{':
            closers.push_back(CloserOf(c));
            ++p;
            continue;
        case '"':
        case '\'':
        case '`':
        case '[':
            // A bracketed name ends at its first "]", as the token readers take it: a quote inside, as in
            // [O'Brien], opens nothing.
            if (const size_t d = DisputedEnd(disputed, p))
                p = d;
            else
                p = QuotedEnd(s, p, backSlashEscape);
            continue;
        case '#':
        case '\\':
            // A psql meta-command line is psql's: a bracket in it belongs to no group.
            if (IsHashComment(s, p, backSlashEscape) || IsMetaCommand(s, p)) {
                p = LineCommentEnd(s, p);
                continue;
            }
            break;
        case '/':
            if (At(s, p + 1) == '*') {
                p = BlockCommentEnd(s, p);
                continue;
            }
            break;
        case '-':
            if (At(s, p + 1) == '-') {
                p = LineCommentEnd(s, p);
                continue;
            }
            break;
        case '$':
            if (const size_t e = DollarQuoteEnd(s, p)) {
                p = e;
                continue;
            }
            break;
        default: break;
        }
        p = IsWordByte(c) ? WordEnd(s, p) : p + 1;
    }
    return {s.size(), false};
}

// Characters that PostgreSQL reads as one operator when they stand together (the back quote quotes names here).
inline bool IsRunChar(char c)
{
    switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '<':
    case '>':
    case '=':
    case '~':
    case '!':
    case '@':
    case '#':
    case '%':
    case '^':
    case '&':
    case '|':
    case '?': return true;
    default: return false;
    }
}

// The @ or # at i begins a name: @var, @@rowcount, #tmp, ##tmp.
bool BeginsName(string_view s, size_t i)
{
    const char c = s[i];
    while (At(s, i) == c) ++i;
    return IsWordByte(At(s, i));
}

// Length of the operator that begins at i, 0 when none does. A run of operator characters is one operator, as
// PostgreSQL reads it, so that no blank ever splits <-> or ~= into other operators; the run ends before a "--" or
// "/*" and before an @ or # that begins a name (=@id, =#tmp; the writers keep the two glued, so that a<@b and
// a?#b read as before either way), and a trailing + or - splits off (a=-1) unless the run holds one of
// ~ ! @ # % ^ & | ?. The colon pairs :: and := are operators too.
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

// Length of the operator of two or more characters that begins at i, 0 when none does.
size_t MatchOperator(string_view s, size_t i)
{
    const size_t n = OperatorLength(s, i);
    return n >= 2 ? n : 0;
}

// A word ending in "#" right before an operator ends before it: the "#" begins the operator (x#>y, x#-y).
string_view CutJsonOperator(string_view s, size_t i, string_view tok)
{
    const size_t next = i + tok.size();
    if (tok.size() > 1 && tok.back() == '#' && OperatorLength(s, next) > 0 && At(s, next) != ':') tok.remove_suffix(1);
    return tok;
}

// The two-character comparison and concatenation operators after which the layout writes exactly one blank.
bool IsLayoutPair(string_view op)
{
    return op == "<>" || op == "<=" || op == ">=" || op == "||" || op == "!=" || op == "!<" || op == "!>";
}

// digits followed by e or E: the stem of a number whose exponent sign follows.
bool IsExponentStem(string_view t)
{
    if (t.size() < 2 || (t.back() != 'e' && t.back() != 'E')) return false;
    return std::all_of(t.begin(), t.end() - 1, IsDigit);
}

std::string ApplyCase(string_view word, TSqlFormatCase c)
{
    switch (c) {
    case sfcUpperCase: return UpperCase(word);
    case sfcLowerCase: return LowerCase(word);
    default: return std::string(word);
    }
}

bool HasNonAscii(string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// ---------------------------------------------------------------------------------------------------------------
// One-line pass

enum class TOutClass { StatementStart, Operand, Operator, Joiner, Open };

class TOneLineWriter {
public:
    TOneLineWriter(string_view s, TSqlFormatCase keywordCase, TSqlFormatCase identifierCase, int quoteOption,
                   bool commentAfterNoSpace, bool backSlashEscape, int commaMode, int andOrMode, bool unsure,
                   string_view lineEnd)
        : m_s(s), m_KeywordCase(keywordCase), m_IdentifierCase(identifierCase), m_QuoteOption(quoteOption),
          m_CommentAfterNoSpace(commentAfterNoSpace), m_BackSlashEscape(backSlashEscape), m_CommaMode(commaMode),
          m_AndOrMode(andOrMode), m_Unsure(unsure), m_LineEnd(lineEnd)
    {
    }

    std::string Run(size_t i, size_t end);

private:
    size_t Step(size_t i);
    void GuardMerge(size_t i);
    void Blank()
    {
        if (m_Out.empty() || m_Out.back() != ' ') m_Out += ' ';
    }
    size_t LineComment(size_t i);
    size_t BlockComment(size_t i);
    size_t MetaCommand(size_t i);
    size_t QuoteEnd(size_t i) const
    {
        const size_t d = DisputedEnd(&m_Disputed, i);
        return d ? d : QuotedEnd(m_s, i, m_BackSlashEscape);
    }
    // Ends the line written so far unless it is empty, dropping the blank at its end.
    void EndLine()
    {
        if (m_Out.empty() || IsLineBreak(m_Out.back())) return;
        if (m_Out.back() == ' ') m_Out.pop_back();
        m_Out += m_LineEnd;
    }
    size_t Word(size_t i);
    void Operator(size_t i, size_t n);
    void PendingCheck(size_t afterComment, bool openLineComment);
    string_view NextSeparatorMark(size_t i) const;
    bool BreakWouldMakeSeparator(size_t i) const;
    void BlankIfAfterOperand()
    {
        if (m_Prev == TOutClass::Operand || m_Prev == TOutClass::Operator) Blank();
    }

    string_view m_s;
    TSqlFormatCase m_KeywordCase, m_IdentifierCase;
    int m_QuoteOption;
    bool m_CommentAfterNoSpace, m_BackSlashEscape;
    int m_CommaMode, m_AndOrMode;
    bool m_Unsure;
    string_view m_LineEnd;
    TStretches m_Disputed;
    size_t m_StringEnd = npos; // just after the last '...' literal written

    size_t m_End = 0;
    std::string m_Out;
    TOutClass m_Prev = TOutClass::Open;
    int m_Depth = 0;
    bool m_HasFirstWord = false;
    string_view m_PrevWord; // the last word written, as in the input
    std::string m_Pending;  // a comma, AND or OR held back until after the following comments
    std::string m_Moved;    // a comma, AND or OR already written in front of a comment
    size_t m_LastOperatorEnd = npos;
    bool m_PrevNumber = false; // the operand just written is a number
};

std::string TOneLineWriter::Run(size_t i, size_t end)
{
    m_End = end;
    m_Out.reserve(end - i + end / 8 + 16);
    if (m_Unsure) m_Disputed = DisputedStretches(m_s.substr(0, end), i);
    size_t lastEnd = npos;
    while (i < m_End) {
        if (IsBlank(m_s[i])) {
            ++i;
            continue;
        }
        if (lastEnd != i) GuardMerge(i);
        i = Step(i);
        lastEnd = i;
    }
    if (!m_Pending.empty()) m_Out += m_Pending; // never lose a held separator
    return std::move(m_Out);
}

// Two characters apart in the input that would read as one operator or a comment opener once glued get a blank.
void TOneLineWriter::GuardMerge(size_t i)
{
    if (m_Out.empty()) return;
    const char pair[2] = {m_Out.back(), m_s[i]};
    const string_view two(pair, 2);
    if (two == "--" || two == "/*" || (IsRunChar(pair[0]) && IsRunChar(pair[1])) || OperatorLength(two, 0) == 2)
        Blank();
}

// Writes the token at i; returns the index after it.
size_t TOneLineWriter::Step(size_t i)
{
    const char c = m_s[i];
    const bool prevNumber = m_PrevNumber;
    m_PrevNumber = false;
    if (c == '-' && At(m_s, i + 1) == '-') {
        return LineComment(i);
    }
    if (c == '/' && At(m_s, i + 1) == '*') {
        return BlockComment(i);
    }
    if (IsHashComment(m_s, i, m_BackSlashEscape)) {
        // Where # comments only as the first character of a line, it stays there.
        if (!m_BackSlashEscape) {
            EndLine();
            m_Prev = TOutClass::Open;
        }
        return LineComment(i);
    }
    if (IsMetaCommand(m_s, i)) return MetaCommand(i);
    // Code that would stand first on a line, where it would read as a comment or a meta-command, gets a blank.
    if (IsLineStartMark(c) && (m_Out.empty() || IsLineBreak(m_Out.back()))) m_Out += ' ';
    if (c == '/' && IsSlashTerminator(m_s, i)) {
        m_Out += m_LineEnd;
        m_Out += '/';
        m_Out += m_LineEnd;
        i = SkipAllBlanks(m_s, i + 1);
        m_Prev = TOutClass::StatementStart;
        m_HasFirstWord = false;
        m_Depth = 0;
        return i;
    }
    if (const size_t n = MatchOperator(m_s, i)) {
        Operator(i, n);
        return i + n;
    }
    if (IsOperatorChar(c)) {
        Operator(i, 1);
        return i + 1;
    }
    switch (c) {
    case ':':
    case '@':
    case '?':
        if (m_Prev != TOutClass::Joiner && m_Prev != TOutClass::Open && m_Prev != TOutClass::StatementStart) {
            // A database link (x.y@link) stays glued to the name before it, and a variable to the operator right
            // before it (=@id), which would otherwise read as another operator (<@b).
            const bool link = c == '@' && m_Prev == TOutClass::Operand && !IsSqlReservedWord(m_PrevWord);
            const bool gluedToOperator = c == '@' && m_Prev == TOutClass::Operator && m_LastOperatorEnd == i;
            if (!link && !gluedToOperator) Blank();
        }
        m_Out += c;
        if (c == '?') m_Out += ' ';
        m_Prev = TOutClass::Joiner;
        return i + 1;
    case ',':
        if (m_Moved == ",") {
            m_Moved.clear();
        } else if (m_CommaMode == ssmAfterComment && NextSeparatorMark(i + 1) == "--") {
            if (!m_Pending.empty()) m_Out += m_Pending + ' ';
            m_Pending.assign(1, ',');
        } else {
            m_Out += ", ";
            m_Prev = TOutClass::Open;
        }
        return i + 1;
    case ';':
        if (m_Depth != 0) break; // inside brackets it is an ordinary one-character word
        m_Out += ';';
        if (BreakWouldMakeSeparator(i + 1))
            m_Out += ' ';
        else
            m_Out += m_LineEnd;
        m_Prev = TOutClass::StatementStart;
        m_HasFirstWord = false;
        return i + 1;
    case '"':
    case '\'':
    case '`':
    case '[': {
        const size_t e = QuoteEnd(i);
        if (c == '\'' && ContinuesString(m_s, m_StringEnd, i))
            EndLine();
        else if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Joiner && m_Prev != TOutClass::Open)
            Blank();
        m_Out.append(m_s.substr(i, e - i));
        m_Prev = TOutClass::Operand;
        if (c == '\'') m_StringEnd = e;
        return e;
    }
    case '(': {
        // A function call keeps its bracket; IN (, VALUES ( and the like get a blank.
        const bool keyword = m_Prev == TOutClass::Operand && IsSqlReservedWord(m_PrevWord) &&
                             !SameText(m_PrevWord, "CAST") && !SameText(m_PrevWord, "LEFT") &&
                             !SameText(m_PrevWord, "RIGHT");
        if (m_Prev == TOutClass::Operator || keyword) Blank();
        m_Out += '(';
        ++m_Depth;
        m_Prev = TOutClass::Open;
        return i + 1;
    }
    case ')':
        m_Out += ')';
        if (m_Depth > 0) --m_Depth;
        m_Prev = TOutClass::Operand;
        return i + 1;
    case '.': {
        // A number written as .5 is an operand of its own, not a qualifier joining two names.
        const char before = i > 0 ? m_s[i - 1] : ' ';
        if (IsDigit(At(m_s, i + 1)) && !IsWordByte(before) && before != ')' && before != ']' && before != '"' &&
            before != '`' && before != '.')
            BlankIfAfterOperand();
        else if (prevNumber && m_Prev == TOutClass::Operand && IsBlank(before))
            Blank(); // 1 . 5 is no 1.5
        m_Out += '.';
        m_Prev = TOutClass::Joiner;
        return i + 1;
    }
    case '#':
    case '$':
    case '{':
        if (const size_t e = DollarQuoteEnd(m_s, i)) {
            if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Joiner && m_Prev != TOutClass::Open)
                Blank();
            m_Out.append(m_s.substr(i, std::min(e, m_End) - i));
            m_Prev = TOutClass::Operand;
            return std::min(e, m_End);
        }
        if (c == '{' || At(m_s, i + 1) == '{') {
            const TGroupEnd g = FindGroupEnd(m_s, c == '{' ? i : i + 1, false);
            BlankIfAfterOperand();
            m_Out.append(m_s.substr(i, g.end - i));
            m_Prev = TOutClass::Operand;
            return g.end;
        }
        break;
    default: break;
    }
    return Word(i);
}

void TOneLineWriter::Operator(size_t i, size_t n)
{
    const string_view op = m_s.substr(i, n);
    if (op == "::") { // a cast stays glued to both sides
        m_Out.append(op);
        m_Prev = TOutClass::Joiner;
        return;
    }
    // Operator characters apart in the input stay apart, so that no new operator is formed; a minus after an
    // operator is set apart in any case.
    const bool blank =
        m_Prev == TOutClass::Operand || (m_Prev == TOutClass::Operator && (m_s[i] == '-' || m_LastOperatorEnd != i));
    if (blank) Blank();
    m_Out.append(op);
    m_Prev = TOutClass::Operator;
    m_LastOperatorEnd = i + n;
}

string_view TOneLineWriter::NextSeparatorMark(size_t i) const
{
    while (i < m_s.size() && IsSpaceTab(m_s[i])) ++i;
    if (i >= m_s.size()) return {};
    if (m_s[i] == ',') return ",";
    if (m_s[i] == '-' && At(m_s, i + 1) == '-') return "--";
    if (m_s[i] == '/' && At(m_s, i + 1) == '*') return "/*";
    return {};
}

// A line break written before the next token would make a GO or "/" that is none in the input look like a
// separator line to the layout pass.
bool TOneLineWriter::BreakWouldMakeSeparator(size_t i) const
{
    const size_t j = SkipAllBlanks(m_s, i);
    if (j >= m_s.size()) return false;
    if (m_s[j] == '/') return At(m_s, j + 1) != '*' && !IsSlashTerminator(m_s, j);
    return SameText(GetSqlToken(m_s, Pos(j), false, false), "GO") && !IsGoSeparator(m_s, j, 2);
}

void TOneLineWriter::PendingCheck(size_t afterComment, bool openLineComment)
{
    if (m_Pending.empty()) return;
    const size_t j = SkipAllBlanks(m_s, afterComment);
    const bool anotherComment =
        j + 1 < m_End && ((m_s[j] == '-' && m_s[j + 1] == '-') || (m_s[j] == '/' && m_s[j + 1] == '*'));
    if (anotherComment && !IsUnclosedBlockComment(m_s, j)) return;
    if (openLineComment) m_Out += m_LineEnd; // a line comment that ends the text would swallow the separator
    m_Out += m_Pending;
    m_Out += ' ';
    m_Pending.clear();
}

size_t TOneLineWriter::LineComment(size_t i)
{
    const size_t e = LineCommentEnd(m_s, i);
    if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open) Blank();
    // Nothing is moved in front of the comment while a separator waits to be written behind it: the two would swap.
    // Nor in front of a # comment that is one only first on its line.
    const bool lineStartOnly = m_s[i] == '#' && !m_BackSlashEscape;
    if (m_CommaMode == ssmBeforeComment && m_Moved.empty() && m_Pending.empty() && !lineStartOnly) {
        const size_t j = Idx(SkipBlanksAndComments(m_s, Pos(e)), m_s);
        const string_view t = GetSqlToken(m_s, Pos(j), false, m_BackSlashEscape);
        if (t == "," || SameText(t, "AND") || SameText(t, "OR")) {
            m_Out.append(t);
            m_Out += ' ';
            m_Moved = std::string(t);
        }
    }
    // The break that ends the comment is the output's own, whatever the input's was.
    const bool broken = IsLineBreak(m_s[e - 1]);
    m_Out.append(m_s.substr(i, e - i - (broken ? 1 : 0)));
    if (broken) m_Out += m_LineEnd;
    PendingCheck(e, !broken);
    m_Prev = TOutClass::Open;
    return e;
}

// A psql meta-command line is written on a line of its own as it stands: psql, not the server, reads it.
size_t TOneLineWriter::MetaCommand(size_t i)
{
    const size_t e = std::min(LineEndAt(m_s, i), std::max(m_End, i));
    EndLine();
    m_Out.append(m_s.substr(i, e - i));
    m_Out += m_LineEnd;
    m_Prev = TOutClass::StatementStart;
    m_HasFirstWord = false;
    m_Depth = 0;
    return e;
}

size_t TOneLineWriter::BlockComment(size_t i)
{
    const size_t e = BlockCommentEnd(m_s, i);
    const string_view comment = m_s.substr(i, e - i);
    if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open) Blank();
    m_Out.append(comment);
    if (!m_CommentAfterNoSpace) {
        const bool glued = comment.find_first_of("\r\n") == npos && e < m_s.size() && !IsBlank(m_s[e]);
        if (!glued) m_Out += ' ';
    }
    m_Prev = TOutClass::Open;
    // A comment in front of a statement keeps its own line.
    if (!m_HasFirstWord && !BreakWouldMakeSeparator(e)) m_Out += m_LineEnd;
    PendingCheck(e, false);
    return e;
}

size_t TOneLineWriter::Word(size_t i)
{
    string_view tok = GetSqlToken(m_s, Pos(i), false, m_BackSlashEscape);
    if (tok.empty()) tok = m_s.substr(i, 1);
    if (m_BackSlashEscape) tok = tok.substr(0, std::max<size_t>(tok.find('#'), 1)); // MySQL: x#.. is x and a comment
    tok = CutJsonOperator(m_s, i, tok);
    if (IsDigit(tok[0])) tok = m_s.substr(i, std::min(tok.size(), WordEnd(m_s, i) - i));
    size_t next = i + tok.size();

    if (SameText(tok, "GO") && IsGoSeparator(m_s, i, tok.size())) {
        m_Out += m_LineEnd;
        m_Out.append(tok);
        m_Out += m_LineEnd;
        m_Prev = TOutClass::StatementStart;
        m_HasFirstWord = false;
        m_Depth = 0;
        return SkipAllBlanks(m_s, next);
    }
    m_HasFirstWord = true;

    // A signed exponent belongs to its number: 1e-5, 1.5E+3.
    if (IsExponentStem(tok) && (At(m_s, next) == '+' || At(m_s, next) == '-') && IsDigit(At(m_s, next + 1))) {
        next += 1 + GetSqlToken(m_s, Pos(next + 1), false, false).size();
        tok = m_s.substr(i, next - i);
    }

    // Numbers keep their letters as written: 0x1F and 1E5 are not words to re-case.
    std::string word;
    if (IsDigit(tok[0]) || (m_KeywordCase == sfcNoproc && m_IdentifierCase == sfcNoproc))
        word = std::string(tok);
    else if (m_KeywordCase == m_IdentifierCase)
        word = ApplyCase(tok, m_KeywordCase);
    else
        word = ApplyCase(tok, IsSqlReservedWord(tok) ? m_KeywordCase : m_IdentifierCase);

    // An AND or OR already written in front of a comment is done with, before it could be held back for the
    // comments behind it: holding it too would write it twice.
    if (!m_Moved.empty() && m_Moved != ",") {
        const bool same = SameText(m_Moved, tok);
        m_Moved.clear();
        if (same) return next;
    }
    // After @ or : it is a name (@or), not the operator.
    const bool andOr = m_Prev != TOutClass::Joiner && (SameText(tok, "AND") || SameText(tok, "OR"));
    if (m_AndOrMode == ssmAfterComment && andOr) {
        const string_view mark = NextSeparatorMark(next);
        if (mark == "--" || (mark == "/*" && !IsUnclosedBlockComment(m_s, SkipAllBlanks(m_s, next)))) {
            if (!m_Pending.empty()) m_Out += m_Pending + ' ';
            m_Pending = std::move(word);
            return next;
        }
    }

    if (!(tok[0] == '#' && m_Prev == TOutClass::Operator && m_LastOperatorEnd == i)) BlankIfAfterOperand();
    if (m_Prev == TOutClass::Joiner && IsDigit(tok[0]) && !m_Out.empty() && m_Out.back() == '.' && i > 0 &&
        IsBlank(m_s[i - 1]))
        Blank(); // x. 5 is no x.5
    m_Prev = TOutClass::Operand;
    m_PrevWord = tok;
    m_PrevNumber = IsDigit(tok[0]);

    // A string prefix stays glued to its literal: N'..', E'..', X'..', B'..', U&'..', and U& to its name U&"..".
    if (tok.size() == 1) {
        const char u = static_cast<char>(tok[0] & ~0x20);
        size_t quote = npos;
        if ((u == 'N' || u == 'E' || u == 'X' || u == 'B') && At(m_s, next) == '\'')
            quote = next;
        else if (u == 'U' && At(m_s, next) == '&' && (At(m_s, next + 1) == '\'' || At(m_s, next + 1) == '"'))
            quote = next + 1;
        if (quote != npos) {
            const size_t e = QuoteEnd(quote);
            m_Out += word;
            m_Out.append(m_s.substr(next, e - next));
            if (m_s[quote] == '\'') m_StringEnd = e;
            return e;
        }
    }

    // Only names holding non-ASCII characters are quoted; $1, $$, #tmp, %, ~ and numbers never are.
    const bool quote = m_QuoteOption >= sfqDoubleQuote && m_QuoteOption <= sfqBackQuote && !IsDigit(word[0]) &&
                       word[0] != '$' && word[0] != '#' && HasNonAscii(word);
    if (quote) {
        static constexpr char kOpen[] = {0, '"', '[', '`'};
        static constexpr char kClose[] = {0, '"', ']', '`'};
        m_Out += kOpen[m_QuoteOption];
        m_Out += word;
        m_Out += kClose[m_QuoteOption];
    } else {
        m_Out += word;
    }
    return next;
}

// ---------------------------------------------------------------------------------------------------------------
// Multi-line layout

std::string IndentString(bool tabs, int n)
{
    if (n <= 0) return {};
    return std::string(static_cast<size_t>(n), tabs ? '\t' : ' ');
}

std::string SpaceString(TTextPos n) { return n <= 0 ? std::string() : std::string(static_cast<size_t>(n), ' '); }

bool IsAllBlank(string_view s) { return std::all_of(s.begin(), s.end(), IsBlank); }

void RTrimBlanks(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    s.resize(n);
}

void RTrimSpaces(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && IsSpaceTab(s[n - 1])) --n;
    s.resize(n);
}

// After spaces, tabs and line breaks from i, a comment begins.
bool CommentFollows(string_view s, size_t i)
{
    i = SkipAllBlanks(s, i);
    return (At(s, i) == '-' && At(s, i + 1) == '-') || (At(s, i) == '/' && At(s, i + 1) == '*');
}

// The line holds a "--" comment outside its block comments (quotes are not considered).
bool HasLineComment(string_view line)
{
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == '-' && At(line, i + 1) == '-') return true;
        if (line[i] == '/' && At(line, i + 1) == '*') {
            i = BlockCommentEnd(line, i);
            continue;
        }
        ++i;
    }
    return false;
}

// Removes the trailing blanks and line breaks of the text the lines make.
void TrimTrailing(TStringList& lines)
{
    while (!lines.empty() && IsAllBlank(lines.back())) lines.pop_back();
    if (!lines.empty()) RTrimBlanks(lines.back());
}

std::string JoinLines(const TStringList& lines, string_view lineEnd)
{
    size_t size = 0;
    for (const auto& l : lines) size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) text += lineEnd;
        text += lines[k];
    }
    return text;
}

// What the alignment pass carries from one line to the next.
struct TAlignState {
    std::string clause; // the clause word in force at depth 0
    int depth = 0;
    char quoteCloser = 0;  // inside a quoted text that began on an earlier line
    bool escapes = false;  // that quoted text takes backslash escapes
    std::string dollarTag; // inside a dollar-quoted text that began on an earlier line
    bool inComment = false;
};

// Index just after the closer of a quoted text continued from i; npos when the line ends first.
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

// Rebuilds one line: the AS of a top-level select list moves to aliasColumn, a line comment to commentColumn.
// Quoted texts and block comments, also those running over several lines, are copied untouched.
std::string AlignLine(string_view line, TAlignState& st, int aliasColumn, int commentColumn, bool backSlashEscape,
                      const TWidthSupport& width)
{
    std::string out;
    out.reserve(line.size() + 16);
    size_t i = 0;
    if (st.inComment) {
        const size_t e = line.find("*/");
        if (e == npos) return std::string(line);
        out.append(line.substr(0, e + 2));
        i = e + 2;
        st.inComment = false;
    } else if (st.quoteCloser) {
        const size_t e = ContinueQuote(line, 0, st.quoteCloser, st.escapes);
        if (e == npos) return std::string(line);
        out.append(line.substr(0, e));
        i = e;
        st.quoteCloser = 0;
    } else if (!st.dollarTag.empty()) {
        const size_t e = line.find(st.dollarTag);
        if (e == npos) return std::string(line);
        i = e + st.dollarTag.size();
        out.append(line.substr(0, i));
        st.dollarTag.clear();
    }
    while (i < line.size()) {
        const char c = line[i];
        if (IsSpaceTab(c)) {
            out += c;
            ++i;
        } else if (c == '-' && At(line, i + 1) == '-') {
            RTrimSpaces(out);
            TTextPos n = commentColumn - width.Width(out) - 1;
            if (n <= 0 && !out.empty() && out.back() == '-') n = 1; // never glue a minus to the comment
            out += SpaceString(n);
            out.append(line.substr(i));
            break;
        } else if (c == '/' && At(line, i + 1) == '*') {
            const size_t e = line.find("*/", i + 2);
            if (e == npos) {
                out.append(line.substr(i));
                st.inComment = true;
                break;
            }
            out.append(line.substr(i, e + 2 - i));
            i = e + 2;
        } else if (IsHashComment(line, i, backSlashEscape) || IsMetaCommand(line, i)) {
            // Where it stands: first on its line, or a MySQL comment anywhere; a meta-command line is psql's.
            out.append(line.substr(i));
            break;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char closer = c == '[' ? ']' : c;
            const bool escapes = (c != '`' && c != '[' && backSlashEscape) || IsEscapeString(line, i);
            const size_t e = ContinueQuote(line, i + 1, closer, escapes);
            if (e == npos) {
                out.append(line.substr(i));
                st.quoteCloser = closer;
                st.escapes = escapes;
                break;
            }
            out.append(line.substr(i, e - i));
            i = e;
        } else if (const string_view tag = c == '$' ? DollarQuoteTag(line, Pos(i)) : string_view(); !tag.empty()) {
            // The layout took it for a literal only when it closes, so an unclosed one is left as it stands too.
            const size_t e = line.find(tag, i + tag.size());
            if (e == npos) {
                out.append(line.substr(i));
                st.dollarTag = std::string(tag);
                break;
            }
            out.append(line.substr(i, e + tag.size() - i));
            i = e + tag.size();
        } else if (c == '(' || c == ')') {
            st.depth += c == '(' ? 1 : -1;
            out += c;
            ++i;
        } else {
            string_view tok = GetSqlToken(line, Pos(i), false, backSlashEscape);
            if (tok.empty()) tok = line.substr(i, 1);
            if (st.depth <= 0) {
                if (SameText(tok, "AS") && st.clause == "SELECT")
                    out += SpaceString(aliasColumn - width.Width(out) - 1);
                else if (SameText(tok, "WITH") || SameText(tok, "SELECT") || SameText(tok, "FROM") ||
                         SameText(tok, "WHERE") || SameText(tok, "GROUP") || SameText(tok, "HAVING") ||
                         SameText(tok, "ORDER"))
                    st.clause = UpperCase(tok);
            }
            out.append(tok);
            i += tok.size();
        }
    }
    return out;
}

// Aligns the text line by line; every line keeps the break that ended it, so literals keep theirs.
std::string AlignAliasAndCommentColumns(string_view text, int aliasColumn, int commentColumn, bool backSlashEscape,
                                        const TWidthSupport& width)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    TAlignState st;
    size_t i = 0;
    while (i <= text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == npos) e = text.size();
        out += AlignLine(text.substr(i, e - i), st, aliasColumn, commentColumn, backSlashEscape, width);
        if (e >= text.size()) break;
        const size_t breakLen = (text[e] == '\r' && At(text, e + 1) == '\n') ? 2 : 1;
        out.append(text.substr(e, breakLen));
        i = e + breakLen;
    }
    return out;
}

enum class TWordRule {
    Select,
    Statement,
    Clause,
    Group,
    Order,
    By,
    With,
    IntoValues,
    JoinSide,
    Join,
    On,
    Using,
    And,
    Or,
    Case,
    When,
    Then,
    Else,
    End,
    Distinct,
    Go,
    Between,
    As
};

const std::unordered_map<string_view, TWordRule>& WordRules()
{
    static const std::unordered_map<string_view, TWordRule> rules = {
        {"SELECT", TWordRule::Select},
        {"DELETE", TWordRule::Statement},
        {"INSERT", TWordRule::Statement},
        {"UNION", TWordRule::Statement},
        {"MINUS", TWordRule::Statement},
        {"INTERSECT", TWordRule::Statement},
        {"EXCEPT", TWordRule::Statement},
        {"FROM", TWordRule::Clause},
        {"WHERE", TWordRule::Clause},
        {"HAVING", TWordRule::Clause},
        {"SET", TWordRule::Clause},
        {"LIMIT", TWordRule::Clause},
        {"WINDOW", TWordRule::Clause},
        {"OUTPUT", TWordRule::Clause},
        {"GROUP", TWordRule::Group},
        {"ORDER", TWordRule::Order},
        {"START", TWordRule::Order},
        {"CONNECT", TWordRule::Order},
        {"BY", TWordRule::By},
        {"WITH", TWordRule::With},
        {"INTO", TWordRule::IntoValues},
        {"VALUES", TWordRule::IntoValues},
        {"INNER", TWordRule::JoinSide},
        {"LEFT", TWordRule::JoinSide},
        {"RIGHT", TWordRule::JoinSide},
        {"FULL", TWordRule::JoinSide},
        {"NATURAL", TWordRule::JoinSide},
        {"CROSS", TWordRule::JoinSide},
        {"JOIN", TWordRule::Join},
        {"ON", TWordRule::On},
        {"USING", TWordRule::Using},
        {"AND", TWordRule::And},
        {"OR", TWordRule::Or},
        {"CASE", TWordRule::Case},
        {"WHEN", TWordRule::When},
        {"THEN", TWordRule::Then},
        {"ELSE", TWordRule::Else},
        {"END", TWordRule::End},
        {"DISTINCT", TWordRule::Distinct},
        {"GO", TWordRule::Go},
        {"BETWEEN", TWordRule::Between},
        {"AS", TWordRule::As},
    };
    return rules;
}

class TLayout {
public:
    TLayout(const TSqlFormatOptions& o, const TWidthSupport& width, int baseIndent, int unit, int depth)
        : o(o), m_Width(width), m_Base(baseIndent), m_Unit(unit), m_Depth(depth)
    {
    }

    // The formatted lines of sql[start, end), aligned when asked; a line may hold line breaks of comments and
    // literals. The text before start is read as context: a group's first token does not begin a line.
    TStringList Run(string_view sql, size_t start, size_t end);

private:
    int Level(int k) const { return m_Base + k * m_Unit; }
    int ItemLevel() const { return Level(o.DoubleIndent ? 2 : 1); }
    // Groups and CASE expressions this layout is nested in, its own open ones included.
    int Nesting() const { return m_Depth + m_IndentedCases; }
    int ClauseLevel() const { return Level(o.DoubleIndent ? 1 : 0); }
    std::string& Cur() { return m_Lines.back(); }
    bool LineHasContent() const { return !IsAllBlank(m_Lines.back()); }
    void StartLine(int n)
    {
        m_Lines.push_back(IndentString(o.IndentType, n));
        m_WidthLine = npos;
    }
    void OpenLine(int n)
    {
        if (LineHasContent()) {
            StartLine(n);
        } else {
            Cur() = IndentString(o.IndentType, n);
            m_WidthLine = npos;
        }
    }
    void PushLine(std::string line)
    {
        m_Lines.push_back(std::move(line));
        m_WidthLine = npos;
    }
    // Appends code. A # or backslash reaching this way is code, which a blank keeps from standing first on a line.
    void Append(string_view t)
    {
        if (!t.empty() && IsLineStartMark(t[0]) && Cur().empty()) Cur() += ' ';
        Cur().append(t);
    }
    void Append(char c) { Cur() += c; }
    void RTrimCurrent()
    {
        RTrimSpaces(Cur());
        m_WidthLine = npos;
    }
    void RemoveBlankLine()
    {
        if (!LineHasContent()) { // a new line is always started right after
            m_Lines.pop_back();
            m_WidthLine = npos;
        }
    }
    TTextPos CurrentWidth();
    // A # or backslash that is code begins at i of m_s: a long line is cut after it rather than before, so that it
    // stays beside its left operand.
    bool LineStartMarkAt(size_t i) const
    {
        return IsLineStartMark(At(m_s, i)) && !IsHashComment(m_s, i, o.BackSlashEscape) && !IsMetaCommand(m_s, i);
    }

    void Group(size_t& p);
    void AppendNested(size_t start, size_t end);
    void LineComment(size_t& p);
    void BlockComment(size_t& p);
    void Comma(size_t& p);
    void Word(size_t& p);
    void EndStatement(size_t& p, std::string separatorLine);

    const TSqlFormatOptions& o;
    const TWidthSupport& m_Width;
    const int m_Base, m_Unit, m_Depth;

    std::string m_s;
    TStringList m_Lines;
    int m_Indent = 0;
    std::string m_FirstWord, m_LastToken;
    bool m_AtSeparator = true;
    std::string m_CaseStack; // per open CASE: W (CASE WHEN), E (CASE x WHEN), P (beyond the depth cap, not laid out)
    int m_IndentedCases = 0; // the W and E entries of m_CaseStack
    bool m_Between = false, m_AfterLimit = false, m_SkipWidthCheck = false;
    TTextPos m_AliasColumn = -1;
    int m_DirectiveIndent = 0;
    TStretches m_Disputed;     // of m_s, when the backslash reading is unsure
    size_t m_StringEnd = npos; // just after the last '...' literal of m_s appended

    // Width of the current line, measured incrementally: lines only grow at their end between invalidations.
    size_t m_WidthLine = npos, m_WidthBytes = 0;
    TTextPos m_WidthValue = 0;
};

TTextPos TLayout::CurrentWidth()
{
    const std::string& line = m_Lines.back();
    if (m_WidthLine != m_Lines.size() - 1 || m_WidthBytes > line.size()) {
        m_WidthLine = m_Lines.size() - 1;
        m_WidthBytes = 0;
        m_WidthValue = 0;
    }
    if (m_WidthBytes < line.size()) {
        m_WidthValue += m_Width.Width(string_view(line).substr(m_WidthBytes));
        m_WidthBytes = line.size();
    }
    return m_WidthValue;
}

TStringList TLayout::Run(string_view sql, size_t start, size_t end)
{
    auto modeOf = [&](TSqlFormatCommaPositon pos) {
        if (!o.ChangeCommaComment) return static_cast<int>(ssmNone);
        return static_cast<int>(pos == scpAfter ? ssmBeforeComment : ssmAfterComment);
    };
    m_s = FormatSqlOneLine(sql, Pos(start), static_cast<TTextPos>(end), o.KeywordCaseOption, o.IdentifierCaseOption,
                           o.QuoteOption, o.CommentAfterNoSpace, o.BackSlashEscape, modeOf(o.CommaPosition),
                           modeOf(o.AndOrPosition), o.BackSlashUnsure, o.LineEnd);
    if (o.BackSlashUnsure && !o.BackSlashEscape) m_Disputed = DisputedStretches(m_s, 0);
    m_Lines.reserve(m_s.size() / 16 + 4);
    m_Lines.push_back(IndentString(o.IndentType, m_Base));
    m_Indent = m_Base;
    // Directive lines stand one step left of the code. The outermost call steps back by the indent width as given;
    // a nested group steps back by one unit, so that with tabs its directives sit one tab left of its code.
    m_DirectiveIndent = m_Base - (m_Depth == 0 ? o.IndentWidth : m_Unit);

    size_t p = 0;
    const string_view s = m_s;
    while (p < s.size()) {
        const char c = s[p];
        // Long lines are cut only where the one-line text has a blank, never inside N'..', 1.5, ::int or f(.
        if (m_SkipWidthCheck)
            m_SkipWidthCheck = false;
        else if ((IsBlank(c) || (p > 0 && IsBlank(s[p - 1]))) && !LineStartMarkAt(IsBlank(c) ? p + 1 : p) &&
                 CurrentWidth() - m_Indent >= o.LineFeedPos)
            StartLine(m_Indent);

        if (c == '(' || c == '{') {
            Group(p);
        } else if (IsBlank(c)) {
            if (!m_AtSeparator) {
                Append(' ');
                m_AtSeparator = true;
            }
            ++p;
        } else if (c == '-' && At(s, p + 1) == '-') {
            LineComment(p);
        } else if (c == '/' && At(s, p + 1) == '*') {
            BlockComment(p);
        } else if (IsHashComment(s, p, o.BackSlashEscape)) {
            if (!o.BackSlashEscape) { // it comments only as the first character of a line
                RTrimCurrent();
                OpenLine(0);
            }
            LineComment(p);
        } else if (IsMetaCommand(s, p)) {
            const size_t e = LineEndAt(s, p);
            RTrimCurrent();
            OpenLine(0);
            Cur().append(s.substr(p, e - p));
            m_Indent = m_Base;
            StartLine(m_Base);
            m_FirstWord.clear();
            m_LastToken.clear();
            m_AtSeparator = true;
            p = SkipAllBlanks(s, e);
        } else if (c == '"' || c == '\'' || (c == '$' && DollarQuoteEnd(s, p))) {
            size_t e = DisputedEnd(&m_Disputed, p);
            if (e == 0) e = c == '$' ? DollarQuoteEnd(s, p) : QuotedEnd(s, p, o.BackSlashEscape);
            if (c == '\'' && ContinuesString(s, m_StringEnd, p)) {
                RTrimCurrent();
                StartLine(m_Indent);
            }
            Append(s.substr(p, e - p));
            if (c == '\'') m_StringEnd = e;
            m_AtSeparator = false;
            p = e;
        } else if (c == '[') {
            const string_view name = GetSqlToken(s, Pos(p), false, o.BackSlashEscape);
            Append(name);
            m_AtSeparator = false;
            m_LastToken.assign(1, ']');
            p += name.size();
        } else if (c == ',') {
            Comma(p);
        } else if (c == ';') {
            if (o.IndependentSemicolon) StartLine(m_Indent);
            m_Indent = m_Base;
            RTrimCurrent();
            Append("; ");
            PushLine({});
            PushLine({});
            m_FirstWord.clear();
            p = SkipAllBlanks(s, p + 1);
            m_AtSeparator = true;
            m_LastToken.clear();
        } else if (const size_t n = MatchOperator(s, p)) {
            const string_view op = s.substr(p, n);
            Append(op);
            m_LastToken = std::string(op);
            if (IsLayoutPair(op)) {
                Append(' ');
                p = SkipAllBlanks(s, p + n);
                m_AtSeparator = true;
            } else {
                p += n;
                m_AtSeparator = false;
            }
        } else if (c == '/' && IsSlashTerminator(s, p)) {
            m_Indent = m_Base;
            RTrimCurrent();
            EndStatement(p, "/");
        } else if (c == ':' || c == '@') {
            // A bind parameter or variable stays glued to its name, also when the name is a keyword (@join): a
            // line break would part them. A dollar-quoted literal after it is no name.
            const string_view tok = GetSqlToken(s, Pos(p + 1), false, o.BackSlashEscape);
            Append(c);
            ++p;
            if (IsIdentifierText(tok) && !DollarQuoteEnd(s, p)) {
                Append(tok);
                p += tok.size();
            }
            m_LastToken = UpperCase(tok);
            m_AtSeparator = false;
        } else {
            Word(p);
        }
    }

    if (o.AlignColumn && m_AliasColumn >= 0) {
        const std::string text = JoinLines(m_Lines, o.LineEnd);
        const TTextPos commentColumn = o.LineCommentPos;
        TStringList aligned;
        aligned.push_back(AlignAliasAndCommentColumns(text, static_cast<int>(m_AliasColumn),
                                                      static_cast<int>(commentColumn), o.BackSlashEscape, m_Width));
        return aligned;
    }
    return std::move(m_Lines);
}

// Ends a statement with a separator line ("/" or GO): that line, an empty line, and a new current line.
void TLayout::EndStatement(size_t& p, std::string separatorLine)
{
    const size_t after = p + separatorLine.size();
    PushLine(std::move(separatorLine));
    PushLine({});
    PushLine({});
    m_FirstWord.clear();
    p = SkipAllBlanks(m_s, after);
    m_AtSeparator = true;
    m_LastToken.clear();
}

void TLayout::Group(size_t& p)
{
    const string_view s = m_s;
    const char opener = s[p];
    const TGroupEnd g = FindGroupEnd(s, p, o.BackSlashEscape, &m_Disputed);
    const string_view group = s.substr(p, g.end - p);
    const TTextPos limit = o.ParenthesesLineFeedPos;
    const TTextPos length =
        static_cast<TTextPos>(group.size()) < limit ? static_cast<TTextPos>(group.size()) : Utf16Length(group);
    // A #{..} or ${..} placeholder is one operand however long it is.
    const bool placeholder = opener == '{' && p > 0 && (s[p - 1] == '#' || s[p - 1] == '$');
    if (length < limit || placeholder || Nesting() >= kMaxLayoutDepth) {
        Append(FormatSqlOneLine(s, Pos(p), static_cast<TTextPos>(g.end), o.KeywordCaseOption, o.IdentifierCaseOption,
                                o.QuoteOption, o.CommentAfterNoSpace, o.BackSlashEscape, ssmNone, ssmNone,
                                o.BackSlashUnsure, o.LineEnd));
        m_AtSeparator = false;
    } else if (g.closed) {
        Append(opener);
        Append(' ');
        AppendNested(p + 1, g.end - 1);
        StartLine(m_Indent);
        Append(s[g.end - 1]);
        Append(' ');
        m_AtSeparator = true;
    } else {
        Append(opener);
        Append(' ');
        AppendNested(p + 1, s.size());
        StartLine(m_Indent);
    }
    m_LastToken = std::string(1, CloserOf(opener));
    p = g.end;
}

// Lays out m_s[start, end), the inside of a long group, one level deeper.
void TLayout::AppendNested(size_t start, size_t end)
{
    TLayout nested(o, m_Width, m_Indent + m_Unit, m_Unit, Nesting() + 1);
    TStringList lines = nested.Run(m_s, start, end);
    TrimTrailing(lines);
    for (auto& line : lines) m_Lines.push_back(std::move(line));
    m_WidthLine = npos;
}

void TLayout::LineComment(size_t& p)
{
    const size_t e = LineCommentEnd(m_s, p);
    std::string comment(string_view(m_s).substr(p, e - p));
    RTrimBlanks(comment);
    if (LineHasContent()) {
        if (o.LineCommentPos == -1) {
            StartLine(m_Indent);
        } else {
            TTextPos n = o.LineCommentPos - CurrentWidth() - 1;
            if (n <= 0 && !Cur().empty() && Cur().back() == '-') n = 1; // never glue a minus to the comment
            Append(SpaceString(n));
        }
    }
    Cur().append(comment); // a # comment may stand first on its line
    StartLine(m_Indent);
    p = SkipAllBlanks(m_s, e);
    m_AtSeparator = false;
}

void TLayout::BlockComment(size_t& p)
{
    const string_view s = m_s;
    const size_t e = BlockCommentEnd(s, p);
    const string_view comment = s.substr(p, e - p);
    const bool multiLine = comment.find_first_of("\r\n") != npos;
    if (o.BlockCommentIndependentLine && LineHasContent() && (multiLine || e >= s.size() || IsBlank(s[e])))
        StartLine(m_Indent);

    // Two-way SQL directives: /*%IF ..*/ and /*IF ..*/ blocks indent the lines between them.
    const std::string upper = UpperCase(comment.substr(0, 9));
    auto starts = [&](string_view prefix) { return upper.compare(0, prefix.size(), prefix) == 0; };
    if (upper.size() > 2 && upper[2] == '%') {
        if (starts("/*%IF") || starts("/*%FOR") || starts("/*%WHILE") || starts("/*%BEGIN")) {
            RemoveBlankLine();
            StartLine(m_DirectiveIndent);
            m_DirectiveIndent += m_Unit;
        } else if (starts("/*%ELSE")) {
            RemoveBlankLine();
            StartLine(m_DirectiveIndent);
        } else if (starts("/*%END")) {
            RemoveBlankLine();
            m_DirectiveIndent -= m_Unit;
            StartLine(m_DirectiveIndent);
        }
    } else if (starts("/*IF") || starts("/*FOR") || starts("/*WHILE") || starts("/*BEGIN")) {
        RemoveBlankLine();
        m_DirectiveIndent += m_Unit;
        StartLine(m_DirectiveIndent);
    } else if (starts("/*ELSE")) {
        RemoveBlankLine();
        StartLine(m_DirectiveIndent);
    } else if (starts("/*END")) {
        RemoveBlankLine();
        StartLine(m_DirectiveIndent);
        m_DirectiveIndent -= m_Unit;
    }

    if (LineHasContent()) {
        RTrimCurrent();
        Append(' ');
    }
    Append(comment);
    const bool nextIsToken = e < s.size() && !IsBlank(s[e]);
    if (!o.CommentAfterNoSpace) {
        if (multiLine || !nextIsToken) StartLine(m_Indent);
    } else if (nextIsToken) {
        m_SkipWidthCheck = true;
    }
    m_AtSeparator = true;
    p = e;
}

void TLayout::Comma(size_t& p)
{
    const bool select = m_FirstWord == "SELECT";
    if (o.CommaPosition == scpBefore) {
        if (LineHasContent() && !(select && m_AfterLimit)) StartLine(select ? ItemLevel() : m_Indent);
        Append(", ");
    } else {
        if (select) RTrimCurrent();
        Append(", ");
        if (!CommentFollows(m_s, p + 1) && !(select && m_AfterLimit)) StartLine(select ? ItemLevel() : m_Indent);
    }
    ++p;
    m_AtSeparator = true;
    m_LastToken.assign(1, ',');
    m_AfterLimit = false;
}

void TLayout::Word(size_t& p)
{
    const string_view s = m_s;
    string_view tok = GetSqlToken(s, Pos(p), false, o.BackSlashEscape);
    if (tok.empty()) tok = s.substr(p, 1);
    const std::string upper = UpperCase(tok);
    if (m_FirstWord.empty()) m_FirstWord = upper;
    size_t next = p + tok.size();
    // A word glued to what follows (from.5, by;) gets no line break after it: the break would split a token.
    const bool glued = next < s.size() && !IsBlank(s[next]);

    const auto& rules = WordRules();
    const auto found = rules.find(upper);
    bool plain = found == rules.end();
    if (!plain) {
        switch (found->second) {
        case TWordRule::Select:
            if (LineHasContent()) StartLine(m_Base);
            Append(tok);
            m_Indent = ItemLevel();
            if (!glued) {
                StartLine(m_Indent);
                if (o.CommaPosition == scpBefore && o.AlignColumn) Append("  "); // line up with the items after ", "
            }
            m_AtSeparator = true;
            break;
        case TWordRule::Statement:
            if (LineHasContent()) {
                m_Indent = m_Base;
                StartLine(m_Base);
            }
            Append(tok);
            m_AtSeparator = false;
            break;
        case TWordRule::Clause:
            m_Indent = ClauseLevel();
            OpenLine(m_Indent);
            Append(tok);
            m_Indent = ItemLevel();
            if (!glued) StartLine(m_Indent);
            m_AtSeparator = true;
            if (upper == "LIMIT") m_AfterLimit = true;
            break;
        case TWordRule::Group:
        case TWordRule::Order:
            if (found->second == TWordRule::Group && m_LastToken == "WITHIN") {
                plain = true;
                break;
            }
            m_Indent = ClauseLevel();
            OpenLine(m_Indent);
            Append(tok);
            m_AtSeparator = false;
            break;
        case TWordRule::With:
        case TWordRule::By:
            if (found->second == TWordRule::With && m_LastToken != "START") {
                plain = true;
                break;
            }
            Append(tok);
            m_Indent = ItemLevel();
            if (!glued) StartLine(m_Indent);
            m_AtSeparator = true;
            break;
        case TWordRule::IntoValues:
            m_Indent = ClauseLevel();
            OpenLine(m_Indent);
            Append(tok);
            // The blank stands for the one the one-line pass wrote; a glued neighbour (into.x) stays glued.
            if (next >= s.size() || IsBlank(s[next])) Append(' ');
            m_AtSeparator = true;
            break;
        case TWordRule::Join:
        case TWordRule::JoinSide: {
            if (found->second == TWordRule::Join &&
                (m_LastToken == "INNER" || m_LastToken == "LEFT" || m_LastToken == "RIGHT" || m_LastToken == "FULL" ||
                 m_LastToken == "NATURAL" || m_LastToken == "CROSS" || m_LastToken == "OUTER")) {
                plain = true;
                break;
            }
            const size_t q = Idx(SkipBlanksAndComments(s, Pos(next)), s);
            const string_view following = GetSqlToken(s, Pos(q), false, false);
            if (upper == "JOIN" || SameText(following, "JOIN") || SameText(following, "OUTER")) {
                m_Indent = Level(o.DoubleIndent ? 2 : 1);
                OpenLine(m_Indent);
            }
            Append(tok);
            m_AtSeparator = false;
            break;
        }
        case TWordRule::On:
        case TWordRule::Using:
            m_Indent = m_FirstWord == "SELECT" ? Level(o.DoubleIndent ? 3 : 2) : m_Indent + m_Unit;
            if (found->second == TWordRule::On && o.JoinOnLineEnd) {
                Append(tok);
                if (!glued) StartLine(m_Indent);
                m_AtSeparator = true;
            } else {
                OpenLine(m_Indent);
                Append(tok);
                m_AtSeparator = false;
            }
            break;
        case TWordRule::And:
        case TWordRule::Or:
            if (found->second == TWordRule::And && m_Between) {
                plain = true;
                break;
            }
            if (o.AndOrPosition == scpBefore) {
                OpenLine(m_Indent);
                Append(tok);
                m_AtSeparator = false;
            } else {
                Append(tok);
                if (!glued && !CommentFollows(s, next)) OpenLine(m_Indent);
                m_AtSeparator = true;
            }
            break;
        case TWordRule::Case: {
            const size_t q = Idx(SkipBlanksAndComments(s, Pos(next)), s);
            const string_view following = GetSqlToken(s, Pos(q), false, false);
            if (Nesting() >= kMaxLayoutDepth) {
                m_CaseStack.push_back('P');
                plain = true;
                break;
            }
            m_CaseStack.push_back(SameText(following, "WHEN") ? 'W' : 'E');
            ++m_IndentedCases;
            m_Indent += m_Unit;
            Append(tok);
            m_AtSeparator = false;
            break;
        }
        case TWordRule::When:
        case TWordRule::Else:
        case TWordRule::Then:
        case TWordRule::End:
            if (m_CaseStack.empty()) {
                plain = true;
                break;
            }
            if (m_CaseStack.back() == 'P') {
                if (found->second == TWordRule::End) m_CaseStack.pop_back();
                plain = true;
                break;
            }
            if (found->second == TWordRule::Then) {
                if (m_CaseStack.back() == 'W') OpenLine(m_Indent + m_Unit);
            } else {
                OpenLine(m_Indent);
            }
            Append(tok);
            if (found->second == TWordRule::End) {
                m_Indent -= m_Unit;
                m_CaseStack.pop_back();
                --m_IndentedCases;
            }
            m_AtSeparator = false;
            break;
        case TWordRule::Distinct:
            // Only while nothing stands between it and the SELECT line, so that no comment changes sides.
            if (m_LastToken != "SELECT" || m_Lines.size() < 2 || LineHasContent()) {
                plain = true;
                break;
            }
            // DISTINCT joins the SELECT line, unless a line comment ends that line.
            if (HasLineComment(m_Lines[m_Lines.size() - 2])) StartLine(m_Indent);
            m_Lines[m_Lines.size() - 2] += ' ';
            m_Lines[m_Lines.size() - 2].append(tok);
            m_AtSeparator = true;
            break;
        case TWordRule::Go:
            if (!IsGoSeparator(s, p, tok.size())) {
                plain = true;
                break;
            }
            m_Indent = m_Base;
            EndStatement(p, std::string(tok));
            return;
        case TWordRule::Between:
        case TWordRule::As: plain = true; break;
        }
    }
    if (plain) {
        if (upper == "BETWEEN")
            m_Between = true;
        else if (upper == "AND")
            m_Between = false;
        if (o.AlignColumn && upper == "AS" && (m_FirstWord == "SELECT" || m_FirstWord == "WITH"))
            m_AliasColumn = std::max(m_AliasColumn, CurrentWidth() + 1);
        Append(tok);
        m_AtSeparator = false;
    }
    p = next;
    m_LastToken = upper;
}

} // namespace

std::string FormatSqlOneLine(std::string_view sql, TTextPos startPos, TTextPos endPos, TSqlFormatCase keywordCase,
                             TSqlFormatCase identifierCase, int quoteOption, bool commentAfterNoSpace,
                             bool backSlashEscape, int commaMode, int andOrMode, bool backSlashUnsure,
                             std::string_view lineEnd)
{
    const size_t start = Idx(startPos, sql);
    const size_t end = endPos < 1 ? 0 : std::min(static_cast<size_t>(endPos), sql.size());
    if (start >= end) return {};
    TOneLineWriter writer(sql, keywordCase, identifierCase, quoteOption, commentAfterNoSpace, backSlashEscape,
                          commaMode, andOrMode, backSlashUnsure && !backSlashEscape, lineEnd);
    return writer.Run(start, end);
}

namespace {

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

std::string FormatSql(std::string_view sql, int baseIndent, const TSqlFormatOptions& options)
{
    const TWidthSupport& width = options.WidthSupport ? *options.WidthSupport : DefaultWidthSupport();
    // With tabs every level is one tab, whatever the indent width says.
    const int unit = options.IndentType ? 1 : options.IndentWidth;
    TLayout layout(options, width, baseIndent, unit, 0);
    std::string text = JoinLines(layout.Run(sql, 0, sql.size()), options.LineEnd);
    RTrimBlanks(text);
    text += '\r';
    return text;
}

} // namespace kdn2
