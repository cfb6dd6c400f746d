// The multi-line SQL formatter. It does not parse SQL: it lays out the one-line formatter's text token by token and
// decides line breaks from the token, the previous token, the statement's first word and a few flags.
#include "sqltext/uSqlFormat.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

using namespace sqlformat;

// Beyond this many nested long groups and CASE expressions the layout writes a group on one line instead of
// recursing again, and indents a CASE no further: the indent, and with it the output, stays bounded.
constexpr int kMaxLayoutDepth = 40;

// The two-character comparison and concatenation operators after which the layout writes exactly one blank.
bool IsLayoutPair(string_view op)
{
    return op == "<>" || op == "<=" || op == ">=" || op == "||" || op == "!=" || op == "!<" || op == "!>";
}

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

// What the alignment pass carries from one line to the next.
struct TAlignState {
    std::string clause; // the clause word in force at depth 0
    int depth = 0;
    char quoteCloser = 0;  // inside a quoted text that began on an earlier line
    bool escapes = false;  // that quoted text takes backslash escapes
    std::string dollarTag; // inside a dollar-quoted text that began on an earlier line
    bool inComment = false;
    size_t verbatimEnd = 0; // end, in the whole text, of a stretch the readers dispute, copied as it stands
};

// Rebuilds one line: the AS of a top-level select list moves to aliasColumn, a line comment to commentColumn.
// Quoted texts and block comments, also those running over several lines, are copied untouched.
std::string AlignLine(string_view text, size_t lineStart, size_t lineEnd, TAlignState& st, int aliasColumn,
                      int commentColumn, bool backSlashEscape, const TWidthSupport& width)
{
    const string_view line = text.substr(lineStart, lineEnd - lineStart);
    std::string out;
    out.reserve(line.size() + 16);
    size_t i = 0;
    // Copies the rest of a disputed stretch that lies on this line; true when it runs on past the line.
    auto copyVerbatim = [&]() {
        const size_t e = std::min(line.size(), st.verbatimEnd - lineStart);
        out.append(line.substr(i, e - i));
        i = e;
        return i >= line.size();
    };
    if (st.verbatimEnd > lineStart && copyVerbatim()) return out;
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
        if (!IsSpaceTab(c))
            if (const size_t e = ReadersDisputeEnd(text, lineStart + i, backSlashEscape)) {
                st.verbatimEnd = e;
                if (copyVerbatim()) break;
                continue;
            }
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
        out += AlignLine(text, i, e, st, aliasColumn, commentColumn, backSlashEscape, width);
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

    // Lays out sql[start, end) into Text(), aligned when asked. The text before start is read as context: a group's
    // first token does not begin a line. Prepare reads the text into its one-line form; the caller may then drop it.
    void Prepare(string_view sql, size_t start, size_t end);
    void Run();
    // The lines joined by the line end; a line may hold line breaks of comments and literals.
    std::string& Text() { return m_Out; }

private:
    int Level(int k) const { return m_Base + k * m_Unit; }
    int ItemLevel() const { return Level(o.DoubleIndent ? 2 : 1); }
    // Groups and CASE expressions this layout is nested in, its own open ones included.
    int Nesting() const { return m_Depth + m_IndentedCases; }
    int ClauseLevel() const { return Level(o.DoubleIndent ? 1 : 0); }
    // The lines live in one text, joined by the line end, as they are written out: a line of its own for each
    // would cost several times the script. m_Starts holds where each line begins (the outermost layout keeps only
    // the last few, as only a nested one hands its lines on).
    size_t CurStart() const { return m_Starts.back(); }
    string_view CurLine() const { return string_view(m_Out).substr(CurStart()); }
    bool CurEmpty() const { return m_Out.size() == CurStart(); }
    bool LineHasContent() const { return !IsAllBlank(CurLine()); }
    void NewLine()
    {
        if (!m_Starts.empty()) m_Out += o.LineEnd;
        if (m_Depth == 0 && m_Starts.size() > 4096) m_Starts.erase(m_Starts.begin(), m_Starts.end() - 16);
        m_Starts.push_back(m_Out.size());
        m_WidthStart = npos;
    }
    void StartLine(int n)
    {
        NewLine();
        m_Out += IndentString(o.IndentType, n);
    }
    void OpenLine(int n)
    {
        if (LineHasContent()) {
            StartLine(n);
        } else {
            m_Out.resize(CurStart());
            m_Out += IndentString(o.IndentType, n);
            m_WidthStart = npos;
        }
    }
    void PushLine(string_view line)
    {
        NewLine();
        m_Out.append(line);
    }
    // Appends code. A # or backslash reaching this way is code, which a blank keeps from standing first on a line.
    void Append(string_view t)
    {
        if (!t.empty() && IsLineStartMark(t[0]) && CurEmpty()) m_Out += ' ';
        m_Out.append(t);
    }
    void Append(char c) { m_Out += c; }
    void RTrimCurrent()
    {
        while (!CurEmpty() && IsSpaceTab(m_Out.back())) m_Out.pop_back();
        m_WidthStart = npos;
    }
    void RemoveBlankLine()
    {
        if (!LineHasContent()) { // a new line is always started right after
            m_Out.resize(m_Starts.size() > 1 ? CurStart() - o.LineEnd.size() : 0);
            m_Starts.pop_back();
            m_WidthStart = npos;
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
    void BlockComment(size_t& p, size_t e);
    void DisputedStretch(size_t& p, size_t e);
    void Comma(size_t& p);
    void Word(size_t& p);
    // The steps of Word: the line rule of a word of WordRules(), false when the word is laid out as a plain one here.
    bool RuleWord(TWordRule rule, string_view tok, const std::string& upper, size_t next, bool glued);
    void SelectWord(string_view tok, bool glued);
    void StatementWord(string_view tok);
    void ClauseWord(string_view tok, const std::string& upper, bool glued);
    bool GroupOrOrderWord(TWordRule rule, string_view tok);
    bool ByWord(TWordRule rule, string_view tok, bool glued); // BY, and WITH of START WITH
    void IntoValuesWord(string_view tok, size_t next);
    bool JoinWord(TWordRule rule, string_view tok, const std::string& upper, size_t next);
    void OnOrUsingWord(TWordRule rule, string_view tok, bool glued);
    bool AndOrWord(TWordRule rule, string_view tok, size_t next, bool glued);
    bool CaseWord(string_view tok, size_t next);
    bool CaseBranchWord(TWordRule rule, string_view tok); // WHEN, THEN, ELSE, END
    bool DistinctWord(string_view tok);
    void PlainWord(string_view tok, const std::string& upper);
    void EndStatement(size_t& p, std::string separatorLine);

    const TSqlFormatOptions& o;
    const TWidthSupport& m_Width;
    const int m_Base, m_Unit, m_Depth;

    std::string m_s;
    std::string m_Out;
    std::vector<size_t> m_Starts;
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
    size_t m_WidthStart = npos, m_WidthBytes = 0;
    TTextPos m_WidthValue = 0;
};

TTextPos TLayout::CurrentWidth()
{
    const string_view line = CurLine();
    if (m_WidthStart != CurStart() || m_WidthBytes > line.size()) {
        m_WidthStart = CurStart();
        m_WidthBytes = 0;
        m_WidthValue = 0;
    }
    if (m_WidthBytes < line.size()) {
        m_WidthValue += m_Width.Width(line.substr(m_WidthBytes));
        m_WidthBytes = line.size();
    }
    return m_WidthValue;
}

void TLayout::Prepare(string_view sql, size_t start, size_t end)
{
    auto modeOf = [&](TSqlFormatCommaPositon pos) {
        if (!o.ChangeCommaComment) return static_cast<int>(ssmNone);
        return static_cast<int>(pos == scpAfter ? ssmBeforeComment : ssmAfterComment);
    };
    m_s = FormatSqlOneLine(sql, Pos(start), static_cast<TTextPos>(end), o.KeywordCaseOption, o.IdentifierCaseOption,
                           o.QuoteOption, o.CommentAfterNoSpace, o.BackSlashEscape, modeOf(o.CommaPosition),
                           modeOf(o.AndOrPosition), o.BackSlashUnsure, o.LineEnd);
}

void TLayout::Run()
{
    if (o.BackSlashUnsure && !o.BackSlashEscape) m_Disputed = DisputedStretches(m_s, 0);
    // Pages reserved but not written cost no memory: room to grow without copying what is written.
    m_Out.reserve(2 * m_s.size() + 64);
    StartLine(m_Base);
    m_Indent = m_Base;
    // Directive lines stand one step left of the code. The outermost call steps back by the indent width as given;
    // a nested group steps back by one unit, so that with tabs its directives sit one tab left of its code.
    m_DirectiveIndent = m_Base - (m_Depth == 0 ? o.IndentWidth : m_Unit);

    size_t p = 0;
    const string_view s = m_s;
    TDisputeScanner readers(s, o.BackSlashEscape);
    while (p < s.size()) {
        const char c = s[p];
        // Long lines are cut only where the one-line text has a blank, never inside N'..', 1.5, ::int or f(.
        if (m_SkipWidthCheck)
            m_SkipWidthCheck = false;
        else if ((IsBlank(c) || (p > 0 && IsBlank(s[p - 1]))) && !LineStartMarkAt(IsBlank(c) ? p + 1 : p) &&
                 CurrentWidth() - m_Indent >= o.LineFeedPos)
            StartLine(m_Indent);

        const size_t disputed = IsBlank(c) ? 0 : readers.EndAt(p);
        if (disputed && c == '/') {
            BlockComment(p, disputed); // a block comment PostgreSQL nests, as written
        } else if (disputed) {
            DisputedStretch(p, disputed);
        } else if (c == '(' || c == '{') {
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
            BlockComment(p, BlockCommentEnd(s, p));
        } else if (IsHashComment(s, p, o.BackSlashEscape)) {
            if (!o.BackSlashEscape) { // it comments only as the first character of a line
                RTrimCurrent();
                OpenLine(0);
            }
            LineComment(p);
        } else if (IsMetaCommand(s, p) || (m_FirstWord.empty() && IsDotCommandLine(s, p))) {
            // The one-line text holds a psql or sqlite3 command line as read, on a line of its own.
            const size_t e = c == '.' ? DotCommandEnd(s, p, o.BackSlashEscape) : LineEndAt(s, p);
            RTrimCurrent();
            OpenLine(0);
            m_Out.append(s.substr(p, e - p));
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
            // A name holding a # is a stretch of its own where MySQL reads a comment from there.
            if (IsIdentifierText(tok) && !DollarQuoteEnd(s, p) && (o.BackSlashEscape || tok.find('#') == npos)) {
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
        const TTextPos commentColumn = o.LineCommentPos;
        m_Out = AlignAliasAndCommentColumns(m_Out, static_cast<int>(m_AliasColumn), static_cast<int>(commentColumn),
                                            o.BackSlashEscape, m_Width);
        m_Starts.assign(1, 0); // handed on as one line
    }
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
    if (g.straddled) { // the bracket is laid out as a plain character, its contents token by token
        Append(opener);
        m_AtSeparator = false;
        m_LastToken = std::string(1, opener);
        ++p;
        return;
    }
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
    nested.Prepare(m_s, start, end);
    nested.Run();
    // Its lines without the blank ones at the end, and without the trailing blanks of the last, become lines here.
    const std::string& text = nested.m_Out;
    size_t length = text.size();
    while (length > 0 && IsBlank(text[length - 1])) --length;
    if (length == 0) return;
    const auto& starts = nested.m_Starts;
    const size_t lines =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), length - 1) - starts.begin());
    m_Out += o.LineEnd;
    const size_t base = m_Out.size();
    m_Out.append(text, 0, length);
    for (size_t k = 0; k < lines; ++k) m_Starts.push_back(base + starts[k]);
    m_WidthStart = npos;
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
            if (n <= 0 && !CurEmpty() && m_Out.back() == '-') n = 1; // never glue a minus to the comment
            Append(SpaceString(n));
        }
    }
    m_Out.append(comment); // a # comment may stand first on its line
    StartLine(m_Indent);
    p = SkipAllBlanks(m_s, e);
    m_AtSeparator = false;
}

// A stretch the readers take differently (a # MySQL reads as a comment, to its line's end), as written; the line
// break that ends it stays.
void TLayout::DisputedStretch(size_t& p, size_t e)
{
    Append(string_view(m_s).substr(p, e - p));
    m_AtSeparator = false;
    m_LastToken.clear();
    if (m_FirstWord.empty()) m_FirstWord = "#";
    if (e < m_s.size() && IsLineBreak(m_s[e])) {
        StartLine(m_Indent);
        p = SkipAllBlanks(m_s, e);
    } else {
        p = e;
    }
}

void TLayout::BlockComment(size_t& p, size_t e)
{
    const string_view s = m_s;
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
    // A span PostgreSQL nests that ends on a line break may end inside another reader's line comment.
    const bool endsLine = e != BlockCommentEnd(s, p) && e < s.size() && IsLineBreak(s[e]);
    if (!o.CommentAfterNoSpace || endsLine) {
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
    const size_t next = p + tok.size();
    // A word glued to what follows (from.5, by;) gets no line break after it: the break would split a token.
    const bool glued = next < s.size() && !IsBlank(s[next]);

    // The part of a dotted name after a dot is a name even where it is a keyword (t.limit, @sys.x.from): a keyword's
    // line break would split the name, and a MySQL user variable split so is another variable.
    const bool afterDot = p > 0 && s[p - 1] == '.';
    const auto& rules = WordRules();
    const auto found = afterDot ? rules.end() : rules.find(upper);
    if (found != rules.end() && found->second == TWordRule::Go && IsGoSeparator(s, p, tok.size())) {
        m_Indent = m_Base;
        EndStatement(p, std::string(tok));
        return;
    }
    if (found == rules.end() || !RuleWord(found->second, tok, upper, next, glued)) PlainWord(tok, upper);
    p = next;
    m_LastToken = upper;
}

bool TLayout::RuleWord(TWordRule rule, string_view tok, const std::string& upper, size_t next, bool glued)
{
    switch (rule) {
    case TWordRule::Select: SelectWord(tok, glued); return true;
    case TWordRule::Statement: StatementWord(tok); return true;
    case TWordRule::Clause: ClauseWord(tok, upper, glued); return true;
    case TWordRule::Group:
    case TWordRule::Order: return GroupOrOrderWord(rule, tok);
    case TWordRule::With:
    case TWordRule::By: return ByWord(rule, tok, glued);
    case TWordRule::IntoValues: IntoValuesWord(tok, next); return true;
    case TWordRule::Join:
    case TWordRule::JoinSide: return JoinWord(rule, tok, upper, next);
    case TWordRule::On:
    case TWordRule::Using: OnOrUsingWord(rule, tok, glued); return true;
    case TWordRule::And:
    case TWordRule::Or: return AndOrWord(rule, tok, next, glued);
    case TWordRule::Case: return CaseWord(tok, next);
    case TWordRule::When:
    case TWordRule::Else:
    case TWordRule::Then:
    case TWordRule::End: return CaseBranchWord(rule, tok);
    case TWordRule::Distinct: return DistinctWord(tok);
    case TWordRule::Go: // a GO that is no separator line
    case TWordRule::Between:
    case TWordRule::As: return false;
    }
    return false;
}

void TLayout::SelectWord(string_view tok, bool glued)
{
    if (LineHasContent()) StartLine(m_Base);
    Append(tok);
    m_Indent = ItemLevel();
    if (!glued) {
        StartLine(m_Indent);
        if (o.CommaPosition == scpBefore && o.AlignColumn) Append("  "); // line up with the items after ", "
    }
    m_AtSeparator = true;
}

void TLayout::StatementWord(string_view tok)
{
    if (LineHasContent()) {
        m_Indent = m_Base;
        StartLine(m_Base);
    }
    Append(tok);
    m_AtSeparator = false;
}

void TLayout::ClauseWord(string_view tok, const std::string& upper, bool glued)
{
    m_Indent = ClauseLevel();
    OpenLine(m_Indent);
    Append(tok);
    m_Indent = ItemLevel();
    if (!glued) StartLine(m_Indent);
    m_AtSeparator = true;
    if (upper == "LIMIT") m_AfterLimit = true;
}

bool TLayout::GroupOrOrderWord(TWordRule rule, string_view tok)
{
    if (rule == TWordRule::Group && m_LastToken == "WITHIN") return false;
    m_Indent = ClauseLevel();
    OpenLine(m_Indent);
    Append(tok);
    m_AtSeparator = false;
    return true;
}

bool TLayout::ByWord(TWordRule rule, string_view tok, bool glued)
{
    if (rule == TWordRule::With && m_LastToken != "START") return false;
    Append(tok);
    m_Indent = ItemLevel();
    if (!glued) StartLine(m_Indent);
    m_AtSeparator = true;
    return true;
}

void TLayout::IntoValuesWord(string_view tok, size_t next)
{
    const string_view s = m_s;
    m_Indent = ClauseLevel();
    OpenLine(m_Indent);
    Append(tok);
    // The blank stands for the one the one-line pass wrote; a glued neighbour (into.x) stays glued.
    if (next >= s.size() || IsBlank(s[next])) Append(' ');
    m_AtSeparator = true;
}

bool TLayout::JoinWord(TWordRule rule, string_view tok, const std::string& upper, size_t next)
{
    if (rule == TWordRule::Join &&
        (m_LastToken == "INNER" || m_LastToken == "LEFT" || m_LastToken == "RIGHT" || m_LastToken == "FULL" ||
         m_LastToken == "NATURAL" || m_LastToken == "CROSS" || m_LastToken == "OUTER"))
        return false;
    const string_view s = m_s;
    const size_t q = Idx(SkipBlanksAndComments(s, Pos(next)), s);
    const string_view following = GetSqlToken(s, Pos(q), false, false);
    if (upper == "JOIN" || SameText(following, "JOIN") || SameText(following, "OUTER")) {
        m_Indent = Level(o.DoubleIndent ? 2 : 1);
        OpenLine(m_Indent);
    }
    Append(tok);
    m_AtSeparator = false;
    return true;
}

void TLayout::OnOrUsingWord(TWordRule rule, string_view tok, bool glued)
{
    m_Indent = m_FirstWord == "SELECT" ? Level(o.DoubleIndent ? 3 : 2) : m_Indent + m_Unit;
    if (rule == TWordRule::On && o.JoinOnLineEnd) {
        Append(tok);
        if (!glued) StartLine(m_Indent);
        m_AtSeparator = true;
    } else {
        OpenLine(m_Indent);
        Append(tok);
        m_AtSeparator = false;
    }
}

bool TLayout::AndOrWord(TWordRule rule, string_view tok, size_t next, bool glued)
{
    if (rule == TWordRule::And && m_Between) return false;
    if (o.AndOrPosition == scpBefore) {
        OpenLine(m_Indent);
        Append(tok);
        m_AtSeparator = false;
    } else {
        Append(tok);
        if (!glued && !CommentFollows(m_s, next)) OpenLine(m_Indent);
        m_AtSeparator = true;
    }
    return true;
}

bool TLayout::CaseWord(string_view tok, size_t next)
{
    const string_view s = m_s;
    const size_t q = Idx(SkipBlanksAndComments(s, Pos(next)), s);
    const string_view following = GetSqlToken(s, Pos(q), false, false);
    if (Nesting() >= kMaxLayoutDepth) {
        m_CaseStack.push_back('P');
        return false;
    }
    m_CaseStack.push_back(SameText(following, "WHEN") ? 'W' : 'E');
    ++m_IndentedCases;
    m_Indent += m_Unit;
    Append(tok);
    m_AtSeparator = false;
    return true;
}

bool TLayout::CaseBranchWord(TWordRule rule, string_view tok)
{
    if (m_CaseStack.empty()) return false;
    if (m_CaseStack.back() == 'P') {
        if (rule == TWordRule::End) m_CaseStack.pop_back();
        return false;
    }
    if (rule == TWordRule::Then) {
        if (m_CaseStack.back() == 'W') OpenLine(m_Indent + m_Unit);
    } else {
        OpenLine(m_Indent);
    }
    Append(tok);
    if (rule == TWordRule::End) {
        m_Indent -= m_Unit;
        m_CaseStack.pop_back();
        --m_IndentedCases;
    }
    m_AtSeparator = false;
    return true;
}

bool TLayout::DistinctWord(string_view tok)
{
    // Only while nothing stands between it and the SELECT line, so that no comment changes sides.
    if (m_LastToken != "SELECT" || m_Starts.size() < 2 || LineHasContent()) return false;
    // DISTINCT joins the SELECT line, unless a line comment ends that line.
    const size_t prevStart = m_Starts[m_Starts.size() - 2], prevEnd = CurStart() - o.LineEnd.size();
    if (HasLineComment(string_view(m_Out).substr(prevStart, prevEnd - prevStart))) StartLine(m_Indent);
    // The line before the current one: insert there, moving the (blank) current line on.
    const size_t at = m_Starts[m_Starts.size() - 2] == prevStart ? prevEnd : CurStart() - o.LineEnd.size();
    const std::string words = " " + std::string(tok);
    m_Out.insert(at, words);
    m_Starts.back() += words.size();
    m_WidthStart = npos;
    m_AtSeparator = true;
    return true;
}

void TLayout::PlainWord(string_view tok, const std::string& upper)
{
    if (upper == "BETWEEN")
        m_Between = true;
    else if (upper == "AND")
        m_Between = false;
    if (o.AlignColumn && upper == "AS" && (m_FirstWord == "SELECT" || m_FirstWord == "WITH"))
        m_AliasColumn = std::max(m_AliasColumn, CurrentWidth() + 1);
    Append(tok);
    m_AtSeparator = false;
}

} // namespace

namespace {

std::string FormatSqlFrom(std::string_view sql, std::string* owned, int baseIndent, const TSqlFormatOptions& options)
{
    const TWidthSupport& width = options.WidthSupport ? *options.WidthSupport : DefaultWidthSupport();
    // With tabs every level is one tab, whatever the indent width says.
    const int unit = options.IndentType ? 1 : options.IndentWidth;
    TLayout layout(options, width, baseIndent, unit, 0);
    layout.Prepare(sql, 0, sql.size());
    if (owned) std::string().swap(*owned);
    layout.Run();
    std::string text = std::move(layout.Text());
    RTrimBlanks(text);
    text += '\r';
    return text;
}

} // namespace

std::string FormatSql(std::string_view sql, int baseIndent, const TSqlFormatOptions& options)
{
    return FormatSqlFrom(sql, nullptr, baseIndent, options);
}

std::string FormatSqlOwned(std::string sql, int baseIndent, const TSqlFormatOptions& options)
{
    return FormatSqlFrom(sql, &sql, baseIndent, options);
}

} // namespace kdn2
