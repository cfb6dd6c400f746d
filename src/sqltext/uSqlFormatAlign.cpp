// The alignment pass of the multi-line layout: it rebuilds the laid-out text line by line, carrying open quoted
// texts, comments and disputed stretches from one line to the next, so that only blanks in code change.
#include "sqltext/uSqlFormatAlign.h"

#include <algorithm>

#include "base/uSysUtils.h"

namespace kdn2::sqlformat {

namespace {

std::string SpaceString(TTextPos n) { return n <= 0 ? std::string() : std::string(static_cast<size_t>(n), ' '); }

void RTrimSpaces(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && IsSpaceTab(s[n - 1])) --n;
    s.resize(n);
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

// The settings every line is aligned by.
struct TAlignColumns {
    int alias;
    int comment;
    bool backSlashEscape;
    const TWidthSupport& width;
};

// Rebuilds one line: the AS of a top-level select list moves to the alias column, a line comment to the comment
// column. Quoted texts and block comments, also those running over several lines, are copied untouched. Each step
// returns false once the rest of the line is copied as it stands.
class TLineAligner {
public:
    TLineAligner(string_view text, size_t lineStart, size_t lineEnd, TAlignState& st, const TAlignColumns& columns)
        : m_Text(text), m_Line(text.substr(lineStart, lineEnd - lineStart)), m_LineStart(lineStart), m_St(st),
          m_Columns(columns)
    {
        m_Out.reserve(m_Line.size() + 16);
    }

    std::string Run();

private:
    bool CopyVerbatim();
    bool ResumeOpenText();
    bool Step();
    bool CommentToColumn();
    bool BlockComment();
    bool RestOfLine();
    bool QuotedText(char opener);
    bool DollarQuoted(string_view tag);
    void Bracket(char c);
    void Word();

    string_view m_Text, m_Line;
    size_t m_LineStart;
    TAlignState& m_St;
    const TAlignColumns& m_Columns;
    std::string m_Out;
    size_t m_I = 0;
};

std::string TLineAligner::Run()
{
    if (m_St.verbatimEnd > m_LineStart && CopyVerbatim()) return std::move(m_Out);
    if (ResumeOpenText()) return std::string(m_Line);
    while (m_I < m_Line.size() && Step()) {}
    return std::move(m_Out);
}

// Copies the rest of a disputed stretch that lies on this line; true when it runs on past the line.
bool TLineAligner::CopyVerbatim()
{
    const size_t e = std::min(m_Line.size(), m_St.verbatimEnd - m_LineStart);
    m_Out.append(m_Line.substr(m_I, e - m_I));
    m_I = e;
    return m_I >= m_Line.size();
}

// A comment or quoted text that an earlier line opened is copied up to its end; true when it does not end on this
// line, which is then copied whole.
bool TLineAligner::ResumeOpenText()
{
    if (m_St.inComment) {
        const size_t e = m_Line.find("*/");
        if (e == npos) return true;
        m_Out.append(m_Line.substr(0, e + 2));
        m_I = e + 2;
        m_St.inComment = false;
    } else if (m_St.quoteCloser) {
        const size_t e = ContinueQuote(m_Line, 0, m_St.quoteCloser, m_St.escapes);
        if (e == npos) return true;
        m_Out.append(m_Line.substr(0, e));
        m_I = e;
        m_St.quoteCloser = 0;
    } else if (!m_St.dollarTag.empty()) {
        const size_t e = m_Line.find(m_St.dollarTag);
        if (e == npos) return true;
        m_I = e + m_St.dollarTag.size();
        m_Out.append(m_Line.substr(0, m_I));
        m_St.dollarTag.clear();
    }
    return false;
}

bool TLineAligner::Step()
{
    const size_t i = m_I;
    const char c = m_Line[i];
    if (!IsSpaceTab(c))
        if (const size_t e = ReadersDisputeEnd(m_Text, m_LineStart + i, m_Columns.backSlashEscape)) {
            m_St.verbatimEnd = e;
            return !CopyVerbatim();
        }
    if (IsSpaceTab(c)) {
        m_Out += c;
        ++m_I;
        return true;
    }
    if (c == '-' && At(m_Line, i + 1) == '-') return CommentToColumn();
    if (c == '/' && At(m_Line, i + 1) == '*') return BlockComment();
    // Where it stands: first on its line, or a MySQL comment anywhere; a meta-command line is psql's.
    if (IsHashComment(m_Line, i, m_Columns.backSlashEscape) || IsMetaCommand(m_Line, i)) return RestOfLine();
    if (c == '\'' || c == '"' || c == '`' || c == '[') return QuotedText(c);
    if (const string_view tag = c == '$' ? DollarQuoteTag(m_Line, Pos(i)) : string_view(); !tag.empty())
        return DollarQuoted(tag);
    if (c == '(' || c == ')')
        Bracket(c);
    else
        Word();
    return true;
}

bool TLineAligner::CommentToColumn()
{
    RTrimSpaces(m_Out);
    m_Out += CommentPadding(m_Columns.comment, m_Columns.width.Width(m_Out), m_Out.empty() ? '\0' : m_Out.back());
    return RestOfLine();
}

bool TLineAligner::BlockComment()
{
    const size_t e = m_Line.find("*/", m_I + 2);
    if (e == npos) {
        m_St.inComment = true;
        return RestOfLine();
    }
    m_Out.append(m_Line.substr(m_I, e + 2 - m_I));
    m_I = e + 2;
    return true;
}

bool TLineAligner::RestOfLine()
{
    m_Out.append(m_Line.substr(m_I));
    m_I = m_Line.size();
    return false;
}

bool TLineAligner::QuotedText(char opener)
{
    const char closer = opener == '[' ? ']' : opener;
    const bool escapes = (opener != '`' && opener != '[' && m_Columns.backSlashEscape) || IsEscapeString(m_Line, m_I);
    const size_t e = ContinueQuote(m_Line, m_I + 1, closer, escapes);
    if (e == npos) {
        m_St.quoteCloser = closer;
        m_St.escapes = escapes;
        return RestOfLine();
    }
    m_Out.append(m_Line.substr(m_I, e - m_I));
    m_I = e;
    return true;
}

// The layout took a dollar-quoted text for a literal only when it closes, so an unclosed one is left as it stands
// too.
bool TLineAligner::DollarQuoted(string_view tag)
{
    const size_t e = m_Line.find(tag, m_I + tag.size());
    if (e == npos) {
        m_St.dollarTag = std::string(tag);
        return RestOfLine();
    }
    m_Out.append(m_Line.substr(m_I, e + tag.size() - m_I));
    m_I = e + tag.size();
    return true;
}

void TLineAligner::Bracket(char c)
{
    m_St.depth += c == '(' ? 1 : -1;
    m_Out += c;
    ++m_I;
}

// Only a select list at the top level has its AS aligned: the clause word in force there says whether it is one.
void TLineAligner::Word()
{
    string_view tok = GetSqlToken(m_Line, Pos(m_I), false, m_Columns.backSlashEscape);
    if (tok.empty()) tok = m_Line.substr(m_I, 1);
    if (m_St.depth <= 0) {
        if (SameText(tok, "AS") && m_St.clause == "SELECT")
            m_Out += SpaceString(m_Columns.alias - m_Columns.width.Width(m_Out) - 1);
        else if (SameText(tok, "WITH") || SameText(tok, "SELECT") || SameText(tok, "FROM") || SameText(tok, "WHERE") ||
                 SameText(tok, "GROUP") || SameText(tok, "HAVING") || SameText(tok, "ORDER"))
            m_St.clause = UpperCase(tok);
    }
    m_Out.append(tok);
    m_I += tok.size();
}

} // namespace

std::string CommentPadding(TTextPos column, TTextPos width, char last)
{
    TTextPos n = column - width - 1;
    if (n <= 0 && last == '-') n = 1;
    return SpaceString(n);
}

std::string AlignAliasAndCommentColumns(string_view text, int aliasColumn, int commentColumn, bool backSlashEscape,
                                        const TWidthSupport& width)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    TAlignState st;
    const TAlignColumns columns{aliasColumn, commentColumn, backSlashEscape, width};
    size_t i = 0;
    while (i <= text.size()) {
        size_t e = text.find_first_of("\r\n", i);
        if (e == npos) e = text.size();
        out += TLineAligner(text, i, e, st, columns).Run();
        if (e >= text.size()) break;
        const size_t breakLen = (text[e] == '\r' && At(text, e + 1) == '\n') ? 2 : 1;
        out.append(text.substr(e, breakLen));
        i = e + breakLen;
    }
    return out;
}

} // namespace kdn2::sqlformat
