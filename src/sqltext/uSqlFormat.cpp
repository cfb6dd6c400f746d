// The multi-line SQL formatter. It does not parse SQL: it lays out the one-line formatter's text token by token and
// decides line breaks from the token, the previous token, the statement's first word and a few flags. This file
// holds the entry points and the layout of everything but keywords (uSqlFormatWords.cpp).
#include "sqltext/uSqlFormat.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <vector>

#include "sqltext/uSqlFormatAlign.h"
#include "sqltext/uSqlFormatLayout.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace sqlformat {

namespace {

// The two-character comparison and concatenation operators after which the layout writes exactly one blank.
bool IsLayoutPair(string_view op)
{
    return op == "<>" || op == "<=" || op == ">=" || op == "||" || op == "!=" || op == "!<" || op == "!>";
}

void RTrimBlanks(std::string& s)
{
    size_t n = s.size();
    while (n > 0 && IsBlank(s[n - 1])) --n;
    s.resize(n);
}

} // namespace

// After spaces, tabs and line breaks from i, a comment begins.
bool CommentFollows(string_view s, size_t i)
{
    i = SkipAllBlanks(s, i);
    return (At(s, i) == '-' && At(s, i + 1) == '-') || (At(s, i) == '/' && At(s, i + 1) == '*');
}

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

void TLayout::Prepare(string_view sql, size_t start, size_t end, const TPassedTo* passed)
{
    auto modeOf = [&](TSqlFormatCommaPositon pos) {
        if (!o.ChangeCommaComment) return static_cast<int>(ssmNone);
        return static_cast<int>(pos == scpAfter ? ssmBeforeComment : ssmAfterComment);
    };
    // The case is set once, over whole statements: a group re-cased alone would not know a column list from an
    // expression, and would give a column called date the keywords' case.
    const TSqlFormatCase keywordCase = m_Depth == 0 ? o.KeywordCaseOption : sfcNoproc;
    const TSqlFormatCase identifierCase = m_Depth == 0 ? o.IdentifierCaseOption : sfcNoproc;
    m_s = FormatSqlOneLine(sql, Pos(start), static_cast<TTextPos>(end), keywordCase, identifierCase, o.QuoteOption,
                           o.CommentAfterNoSpace, o.BackSlashEscape, modeOf(o.CommaPosition), modeOf(o.AndOrPosition),
                           o.BackSlashUnsure, o.LineEnd, passed);
}

void TLayout::Run()
{
    Begin();
    TDisputeScanner readers(m_s, o.BackSlashEscape);
    size_t p = 0;
    while (p < m_s.size()) {
        BreakLongLine(p);
        Token(p, readers);
    }
    if (o.AlignColumn && m_AliasColumn >= 0) AlignColumns();
}

void TLayout::Begin()
{
    if (o.BackSlashUnsure && !o.BackSlashEscape) m_Disputed = DisputedStretches(m_s, 0);
    // Pages reserved but not written cost no memory: room to grow without copying what is written.
    if (!m_HandOn) m_Out.reserve(2 * m_s.size() + 64);
    StartLine(m_Base);
    m_Indent = m_Base;
    // Directive lines stand one step left of the code. The outermost call steps back by the indent width as given;
    // a nested group steps back by one unit, so that with tabs its directives sit one tab left of its code.
    m_DirectiveIndent = m_Base - (m_Depth == 0 ? o.IndentWidth : m_Unit);
}

// The lines before upTo are never changed again: they go to the writer. Blanks just before upTo stay, as the text's
// end is trimmed of its blanks and the lines kept may all be blank.
void TLayout::HandOnLines(size_t upTo)
{
    size_t cut = upTo;
    while (cut > 0 && IsBlank(m_Out[cut - 1])) --cut;
    if (cut == 0) return;
    (*m_HandOn)(string_view(m_Out).substr(0, cut));
    m_Out.erase(0, cut);
    for (size_t& start : m_Starts)
        if (start >= upTo) start -= cut;
    m_WidthStart = npos;
}

// A line as wide as LineFeedPos beyond its indent is continued on a new line. Long lines are cut only where the
// one-line text has a blank, never inside N'..', 1.5, ::int or f(.
void TLayout::BreakLongLine(size_t p)
{
    const string_view s = m_s;
    const char c = s[p];
    if (m_SkipWidthCheck)
        m_SkipWidthCheck = false;
    else if ((IsBlank(c) || (p > 0 && IsBlank(s[p - 1]))) && !LineStartMarkAt(IsBlank(c) ? p + 1 : p) &&
             CurrentWidth() - m_Indent >= o.LineFeedPos)
        StartLine(m_Indent);
}

// Lays out the token at p by its kind and moves p behind it.
void TLayout::Token(size_t& p, TDisputeScanner& readers)
{
    const string_view s = m_s;
    const char c = s[p];
    const size_t disputed = IsBlank(c) ? 0 : readers.EndAt(p);
    if (disputed && c == '/')
        BlockComment(p, disputed); // a block comment PostgreSQL nests, as written
    else if (disputed)
        DisputedStretch(p, disputed);
    else if (c == '(' || c == '{')
        Group(p);
    else if (IsBlank(c))
        Blank(p);
    else if (c == '-' && At(s, p + 1) == '-')
        LineComment(p);
    else if (c == '/' && At(s, p + 1) == '*')
        BlockComment(p, BlockCommentEnd(s, p));
    else if (IsHashComment(s, p, o.BackSlashEscape))
        HashComment(p);
    else if (IsMetaCommand(s, p) || (m_FirstWord.empty() && (IsDotCommandLine(s, p) || IsClientCommandLine(s, p))))
        CommandLine(p);
    else if (IsTrailingClientCommand(s, p))
        TrailingCommand(p);
    else if (IsBackslashNull(s, p))
        BackslashNull(p);
    else if (c == '"' || c == '\'' || (c == '$' && DollarQuoteEnd(s, p)))
        QuotedText(p);
    else if (c == '[')
        BracketedName(p);
    else if (c == ',')
        Comma(p);
    else if (c == ';')
        Semicolon(p);
    else if (const size_t n = MatchOperator(s, p))
        Operator(p, n);
    else if (c == '/' && IsSlashTerminator(s, p))
        SlashTerminator(p);
    else if (c == ':' || c == '@')
        BindParameter(p);
    else
        Word(p);
}

// A run of blanks is one blank, none after a token that already ends in its separator.
void TLayout::Blank(size_t& p)
{
    if (!m_AtSeparator) {
        Append(' ');
        m_AtSeparator = true;
    }
    ++p;
}

void TLayout::HashComment(size_t& p)
{
    if (!o.BackSlashEscape) { // it comments only as the first character of a line
        RTrimCurrent();
        OpenLine(0);
    }
    LineComment(p);
}

// The one-line text holds a psql or sqlite3 command line as read, on a line of its own; a statement begins after it.
void TLayout::CommandLine(size_t& p)
{
    const string_view s = m_s;
    const size_t e = s[p] == '.' ? DotCommandEnd(s, p, o.BackSlashEscape) : LineEndAt(s, p);
    RTrimCurrent();
    OpenLine(0);
    EndWithCommand(p, e);
}

// A client's backslash command after text stays whole where it stands; the statement ends with it.
void TLayout::TrailingCommand(size_t& p)
{
    const string_view s = m_s;
    const size_t e = LineEndAt(s, p);
    RTrimCurrent();
    if (p > 0 && IsBlank(s[p - 1])) Append(' ');
    EndWithCommand(p, e);
}

// The client's command from p to e, written as read, ends the statement: the next one begins on a line of its own.
void TLayout::EndWithCommand(size_t& p, size_t e)
{
    const string_view s = m_s;
    m_Out.append(s.substr(p, e - p));
    m_Indent = m_Base;
    StartLine(m_Base);
    m_FirstWord.clear();
    m_LastToken.clear();
    m_AtSeparator = true;
    p = SkipAllBlanks(s, e);
}

// MariaDB's \N (NULL), a value: its backslash is no operator.
void TLayout::BackslashNull(size_t& p)
{
    Append("\\N");
    m_AtSeparator = false;
    m_LastToken = "\\N";
    p += 2;
}

// A literal as read; one continued on a new line (PostgreSQL's 'a'<break>'b') keeps its line break.
void TLayout::QuotedText(size_t& p)
{
    const string_view s = m_s;
    const char c = s[p];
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
}

void TLayout::BracketedName(size_t& p)
{
    const string_view name = GetSqlToken(m_s, Pos(p), false, o.BackSlashEscape);
    Append(name);
    m_AtSeparator = false;
    m_LastToken.assign(1, ']');
    p += name.size();
}

// A semicolon ends the statement: the next one begins after an empty line, at the base indent.
void TLayout::Semicolon(size_t& p)
{
    if (ClientWordAfter(m_s, p + 1)) {
        // The client reads the word, with the rest of its line, where it stands: kept there as written.
        size_t from = p + 1;
        while (from < m_s.size() && (m_s[from] == ' ' || m_s[from] == '\t')) ++from;
        RTrimCurrent();
        Append("; ");
        p = from;
        TrailingCommand(p);
        return;
    }
    if (o.IndependentSemicolon) StartLine(m_Indent);
    m_Indent = m_Base;
    RTrimCurrent();
    Append("; ");
    PushLine({});
    PushLine({});
    m_FirstWord.clear();
    p = SkipAllBlanks(m_s, p + 1);
    m_AtSeparator = true;
    m_LastToken.clear();
}

void TLayout::Operator(size_t& p, size_t n)
{
    const string_view op = string_view(m_s).substr(p, n);
    Append(op);
    m_LastToken = std::string(op);
    if (IsLayoutPair(op)) {
        Append(' ');
        p = SkipAllBlanks(m_s, p + n);
        m_AtSeparator = true;
    } else {
        p += n;
        m_AtSeparator = false;
    }
}

void TLayout::SlashTerminator(size_t& p)
{
    m_Indent = m_Base;
    RTrimCurrent();
    EndStatement(p, "/");
}

// A bind parameter or variable stays glued to its name, also when the name is a keyword (@join): a line break would
// part them. A dollar-quoted literal after it is no name.
void TLayout::BindParameter(size_t& p)
{
    const string_view s = m_s;
    const string_view tok = GetSqlToken(s, Pos(p + 1), false, o.BackSlashEscape);
    Append(s[p]);
    ++p;
    // A name holding a # is a stretch of its own where MySQL reads a comment from there.
    if (IsIdentifierText(tok) && !DollarQuoteEnd(s, p) && (o.BackSlashEscape || tok.find('#') == npos)) {
        Append(tok);
        p += tok.size();
    }
    m_LastToken = UpperCase(tok);
    m_AtSeparator = false;
}

void TLayout::AlignColumns()
{
    const TTextPos commentColumn = o.LineCommentPos;
    m_Out = AlignAliasAndCommentColumns(m_Out, static_cast<int>(m_AliasColumn), static_cast<int>(commentColumn),
                                        o.BackSlashEscape, m_Width);
    m_Starts.assign(1, 0); // handed on as one line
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
        // The text is in its case already (Prepare).
        Append(FormatSqlOneLine(s, Pos(p), static_cast<TTextPos>(g.end), sfcNoproc, sfcNoproc, o.QuoteOption,
                                o.CommentAfterNoSpace, o.BackSlashEscape, ssmNone, ssmNone, o.BackSlashUnsure,
                                o.LineEnd));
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
            Append(CommentPadding(o.LineCommentPos, CurrentWidth(), CurEmpty() ? '\0' : m_Out.back()));
        }
    }
    m_Out.append(comment); // a # comment may stand first on its line
    StartLine(m_Indent);
    p = SkipAllBlanks(m_s, e);
    m_AtSeparator = false;
}

// A stretch the readers take differently (a # MySQL reads as a comment, to its line's end), as written; the line
// break that ends it stays.
KDN2_GCC_RESTRICT_OFF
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
KDN2_GCC_RESTRICT_ON

// Two-way SQL directives: /*%IF ..*/ and /*IF ..*/ blocks indent the lines between them. A directive begins a line
// of its own; the lines up to its END stand one unit further in.
void TLayout::DirectiveLine(string_view comment)
{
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
}

void TLayout::BlockComment(size_t& p, size_t e)
{
    const string_view s = m_s;
    const string_view comment = s.substr(p, e - p);
    const bool multiLine = comment.find_first_of("\r\n") != npos;
    if (o.BlockCommentIndependentLine && LineHasContent() && (multiLine || e >= s.size() || IsBlank(s[e])))
        StartLine(m_Indent);

    DirectiveLine(comment);

    if (LineHasContent()) {
        RTrimCurrent();
        Append(' ');
    }
    Append(comment);
    const bool nextIsToken = e < s.size() && !IsBlank(s[e]);
    // Nothing is glued to a span PostgreSQL nests and the others do not: one reader ends it in a literal or a word
    // the next token would lengthen, and one that ends on a line break may end inside another reader's line comment.
    const bool disputed = e != BlockCommentEnd(s, p);
    if (!o.CommentAfterNoSpace || disputed) {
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

} // namespace sqlformat

namespace {

using namespace sqlformat;

std::string FormatSqlFrom(std::string_view sql, const TPassedTo* passed, int baseIndent,
                          const TSqlFormatOptions& options,
                          const std::function<void(std::string_view)>* write = nullptr)
{
    const TWidthSupport& width = options.WidthSupport ? *options.WidthSupport : DefaultWidthSupport();
    // With tabs every level is one tab, whatever the indent width says.
    const int unit = options.IndentType ? 1 : options.IndentWidth;
    TLayout layout(options, width, baseIndent, unit, 0);
    layout.HandOnTo(write);
    layout.Prepare(sql, 0, sql.size(), passed);
    if (passed) (*passed)(sql.size());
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

std::string FormatSqlPassing(std::string_view sql, int baseIndent, const TSqlFormatOptions& options,
                             const TPassedTo& passed, const std::function<void(std::string_view)>& write)
{
    return FormatSqlFrom(sql, &passed, baseIndent, options, write ? &write : nullptr);
}

} // namespace kdn2