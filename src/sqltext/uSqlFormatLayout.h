// The multi-line layout of /FORMATSQL, shared by the files that hold its steps: uSqlFormat.cpp lays out tokens,
// brackets, comments and statement ends, uSqlFormatWords.cpp the line rules of keywords.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sqltext/uSqlFormat.h"
#include "sqltext/uSqlFormatSupport.h"

namespace kdn2::sqlformat {

// Beyond this many nested long groups and CASE expressions the layout writes a group on one line instead of
// recursing again, and indents a CASE no further: the indent, and with it the output, stays bounded.
constexpr int kMaxLayoutDepth = 40;

// An indent of n characters: tabs, or spaces.
inline std::string IndentString(bool tabs, int n)
{
    if (n <= 0) return {};
    return std::string(static_cast<size_t>(n), tabs ? '\t' : ' ');
}

// After spaces, tabs and line breaks from i, a comment begins.
bool CommentFollows(string_view s, size_t i);

// The keywords that have a line rule of their own; a word of one rule is laid out alike.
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

// Lays out one text, or the inside of one long bracketed group, over several lines; a long group inside is laid out
// by a nested TLayout one level deeper.
class TLayout {
public:
    TLayout(const TSqlFormatOptions& o, const TWidthSupport& width, int baseIndent, int unit, int depth)
        : o(o), m_Width(width), m_Base(baseIndent), m_Unit(unit), m_Depth(depth)
    {
    }

    // Lays out sql[start, end) into Text(), aligned when asked. The text before start is read as context: a group's
    // first token does not begin a line. Prepare reads the text into its one-line form, telling passed how far it
    // has read; the caller may then drop it.
    void Prepare(string_view sql, size_t start, size_t end, const TPassedTo* passed = nullptr);
    // The outermost layout, unaligned, may hand its finished lines to write as it goes instead of holding them all:
    // Text() then keeps what is not yet handed on.
    void HandOnTo(const std::function<void(string_view)>* write) { m_HandOn = write; }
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
        if (m_Depth == 0 && m_Starts.size() > 4096) {
            if (m_HandOn && !o.AlignColumn) HandOnLines(m_Starts[m_Starts.size() - 16]);
            m_Starts.erase(m_Starts.begin(), m_Starts.end() - 16);
        }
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
    void HandOnLines(size_t upTo);
    // A # or backslash that is code begins at i of m_s: a long line is cut after it rather than before, so that it
    // stays beside its left operand.
    bool LineStartMarkAt(size_t i) const
    {
        return IsLineStartMark(At(m_s, i)) && !IsHashComment(m_s, i, o.BackSlashEscape) && !IsMetaCommand(m_s, i);
    }

    // The steps of Run: the line a long line is cut at, then one step per kind of token.
    void Begin();
    void BreakLongLine(size_t p);
    void Token(size_t& p, TDisputeScanner& readers);
    void Blank(size_t& p);
    void HashComment(size_t& p);
    void CommandLine(size_t& p);
    void TrailingCommand(size_t& p);
    void EndWithCommand(size_t& p, size_t e);
    void BackslashNull(size_t& p);
    void QuotedText(size_t& p);
    void BracketedName(size_t& p);
    void Semicolon(size_t& p);
    void Operator(size_t& p, size_t n);
    void SlashTerminator(size_t& p);
    void BindParameter(size_t& p);
    void AlignColumns();

    void Group(size_t& p);
    void AppendNested(size_t start, size_t end);
    void LineComment(size_t& p);
    void BlockComment(size_t& p, size_t e);
    void DirectiveLine(string_view comment);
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
    const std::function<void(string_view)>* m_HandOn = nullptr;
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

} // namespace kdn2::sqlformat
