// The multi-line layout's line rules of keywords: which word begins a line, at which indent, and which line it
// indents the words after it to.
#include <string>
#include <unordered_map>

#include "sqltext/uSqlFormatLayout.h"
#include "platform/uGccRestrict.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2::sqlformat {

namespace {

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

// Maps each upper-cased word to the rule RuleWord routes it by; a word missing here is written by
// PlainWord. The function-local static is built on first use, and its string_view keys point at
// literals that live as long as the program.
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

} // namespace

void TLayout::Word(size_t& p)
{
    // Reads one token at p, lays it out by its rule and moves p past it; m_LastToken then holds it
    // for the next word's rules to test.
    const string_view s = m_s;
    string_view tok = GetSqlToken(s, Pos(p), false, o.BackSlashEscape);
    // An empty token would leave p where it is; taking one character makes p move forward on every
    // call that does not end a statement.
    if (tok.empty()) tok = s.substr(p, 1);
    const std::string upper = UpperCase(tok);
    // m_FirstWord keeps the first word written while it is empty, and OnOrUsingWord, PlainWord and
    // DistinctWord decide on it.
    if (m_FirstWord.empty()) m_FirstWord = upper;
    const size_t next = p + tok.size();
    // A word glued to what follows (from.5, by;) gets no line break after it: the break would split a token.
    const bool glued = next < s.size() && !IsBlank(s[next]);

    // The part of a dotted name after a dot is a name even where it is a keyword (t.limit, @sys.x.from): a keyword's
    // line break would split the name, and a MySQL user variable split so is another variable.
    const bool afterDot = p > 0 && s[p - 1] == '.';
    const auto& rules = WordRules();
    const auto found = afterDot ? rules.end() : rules.find(upper);
    // Only a GO that IsGoSeparator accepts ends the statement here; the return skips p = next and
    // the update of m_LastToken.
    if (found != rules.end() && found->second == TWordRule::Go && IsGoSeparator(s, p, tok.size())) {
        m_Indent = m_Base;
        EndStatement(p, std::string(tok));
        return;
    }
    // A handler's false means the word needs no line rule in its place (GROUP after WITHIN, AND
    // inside BETWEEN) and it is written as a plain word.
    if (found == rules.end() || !RuleWord(found->second, tok, upper, next, glued)) PlainWord(tok, upper);
    p = next;
    m_LastToken = upper;
}

// Returns true when the handler has written the word; false leaves the writing to PlainWord in
// Word. The handlers that return void always write, so their cases return true.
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
    // SELECT starts a base-indent line unless the current line is still empty; its items go on the
    // next line at item level unless a token is glued to it.
    if (LineHasContent()) StartLine(m_Base);
    Append(tok);
    m_Indent = ItemLevel();
    if (!glued) {
        StartLine(m_Indent);
        // In a comma-first layout each later item begins with ", ", so two blanks put the first
        // item in the same column.
        if (o.CommaPosition == scpBefore && o.AlignColumn) Append("  "); // line up with the items after ", "
    }
    m_AtSeparator = true;
}

// Set operators and DELETE/INSERT return to the base indent, but only when a break is needed; on
// an empty line the indent is left unchanged.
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
    // The clause word sits at clause level and its items one line below at item level; LIMIT also
    // sets m_AfterLimit for code that reads it later.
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
    // WITHIN GROUP is part of an expression, so that GROUP gets no clause line.
    if (rule == TWordRule::Group && m_LastToken == "WITHIN") return false;
    // GROUP, ORDER, START and CONNECT open the clause line; the BY or WITH that follows is what
    // moves the items to item level (ORDER BY x puts x on the next line).
    m_Indent = ClauseLevel();
    OpenLine(m_Indent);
    Append(tok);
    m_AtSeparator = false;
    return true;
}

bool TLayout::ByWord(TWordRule rule, string_view tok, bool glued)
{
    // WITH is handled here only as START WITH; any other WITH is a plain word. BY stays on the
    // clause line that GROUP, ORDER or CONNECT opened.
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

// A JOIN after a side word such as LEFT or OUTER was placed by that word, so it stays on the same
// line as plain text.
bool TLayout::JoinWord(TWordRule rule, string_view tok, const std::string& upper, size_t next)
{
    if (rule == TWordRule::Join &&
        (m_LastToken == "INNER" || m_LastToken == "LEFT" || m_LastToken == "RIGHT" || m_LastToken == "FULL" ||
         m_LastToken == "NATURAL" || m_LastToken == "CROSS" || m_LastToken == "OUTER"))
        return false;
    const string_view s = m_s;
    // Looks past blanks and comments at the next token: LEFT JOIN and LEFT OUTER JOIN open a join
    // line at level 1, or 2 with DoubleIndent, while LEFT followed by anything else stays inline.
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
    // In a statement that begins with SELECT, ON and USING sit at a fixed level (2, or 3 with
    // DoubleIndent); elsewhere they go one unit deeper than the current indent.
    m_Indent = m_FirstWord == "SELECT" ? Level(o.DoubleIndent ? 3 : 2) : m_Indent + m_Unit;
    // With JoinOnLineEnd, ON ends its line and the condition starts below it; otherwise ON or
    // USING opens its own line.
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
    // The AND of BETWEEN a AND b goes to PlainWord, which clears m_Between again.
    if (rule == TWordRule::And && m_Between) return false;
    if (o.AndOrPosition == scpBefore) {
        OpenLine(m_Indent);
        Append(tok);
        m_AtSeparator = false;
    } else {
        Append(tok);
        // An operator at line end breaks after itself, but not when a token is glued to it or a
        // comment follows, so that comment stays on the operator's line.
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
    // Beyond kMaxLayoutDepth the CASE gets a 'P' entry and is written plain, and CaseBranchWord
    // then writes its branches plain as well. Otherwise 'W' marks CASE WHEN and 'E' a CASE with an
    // operand, and the indent goes one unit deeper.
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
    // WHEN, THEN, ELSE or END outside any CASE are plain words; inside a 'P' CASE only END
    // matters, to pop the entry.
    if (m_CaseStack.empty()) return false;
    if (m_CaseStack.back() == 'P') {
        if (rule == TWordRule::End) m_CaseStack.pop_back();
        return false;
    }
    if (rule == TWordRule::Then) {
        // In a CASE WHEN, THEN gets a line one unit deeper than its WHEN; in a CASE with an
        // operand it stays on the WHEN line.
        if (m_CaseStack.back() == 'W') OpenLine(m_Indent + m_Unit);
    } else {
        OpenLine(m_Indent);
    }
    Append(tok);
    // END undoes what CaseWord did: one unit of indent, the stack entry and the count of indented
    // cases.
    if (rule == TWordRule::End) {
        m_Indent -= m_Unit;
        m_CaseStack.pop_back();
        --m_IndentedCases;
    }
    m_AtSeparator = false;
    return true;
}

KDN2_GCC_RESTRICT_OFF
bool TLayout::DistinctWord(string_view tok)
{
    // Only while nothing stands between it and the SELECT line, so that no comment changes sides.
    if (m_LastToken != "SELECT" || m_Starts.size() < 2 || LineHasContent()) return false;
    // DISTINCT joins the SELECT line, unless a line comment ends that line.
    const size_t prevStart = m_Starts[m_Starts.size() - 2], prevEnd = CurStart() - o.LineEnd.size();
    // DISTINCT cannot go behind a line comment, so a new line is started first and the blank
    // current line becomes the one it is inserted into.
    if (HasLineComment(string_view(m_Out).substr(prevStart, prevEnd - prevStart))) StartLine(m_Indent);
    // The line before the current one: insert there, moving the (blank) current line on.
    const size_t at = m_Starts[m_Starts.size() - 2] == prevStart ? prevEnd : CurStart() - o.LineEnd.size();
    const std::string words = " " + std::string(tok);
    m_Out.insert(at, words);
    // Moves the current line's recorded start past the inserted text so it still points at that
    // line's first character.
    m_Starts.back() += words.size();
    m_WidthStart = npos;
    m_AtSeparator = true;
    return true;
}
KDN2_GCC_RESTRICT_ON

void TLayout::PlainWord(string_view tok, const std::string& upper)
{
    // Tracks BETWEEN so that AndOrWord passes its AND back here, and that AND ends the BETWEEN.
    if (upper == "BETWEEN")
        m_Between = true;
    else if (upper == "AND")
        m_Between = false;
    // m_AliasColumn keeps the widest column after which an AS was seen in SELECT or WITH
    // statements, plus one.
    if (o.AlignColumn && upper == "AS" && (m_FirstWord == "SELECT" || m_FirstWord == "WITH"))
        m_AliasColumn = std::max(m_AliasColumn, CurrentWidth() + 1);
    Append(tok);
    m_AtSeparator = false;
}

} // namespace kdn2::sqlformat
