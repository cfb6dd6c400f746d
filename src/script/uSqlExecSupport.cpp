// Script splitting into statements with their kinds and directive lines; the pseudo-commands those lines hold are
// read in uSqlDirectives.cpp.
#include "script/uSqlExecSupport.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDataSet.h"
#include "script/uScriptTextSlice.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

using script_text::IsDigit;
using script_text::Slice;

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

// The kind a statement's first word gives it. A console has no keyboard state, so the Shift key never counts as
// held and every unlisted word (also "@HOST") is an execution statement.
TSqlType KindOfFirstWord(std::string_view word, const TScriptDialect& dialect)
{
    if (word == "SELECT") return stQuery;
    if (OneOf(word, {"INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "COMMENT"})) return stExec;
    if (OneOf(word, {"VALUES", "SHOW", "DESCRIBE", "DESC", "WITH"})) return stQuery;
    if (word == "EXPLAIN" && dialect.ExplainGivesRows) return stQuery;
    return stExec;
}

// Appends the directive part of the comment [pos, after) to directives: "/**", "/* *", "--*" and "-- *" comments.
void CollectDirective(std::string_view s, TTextPos pos, TTextPos after, std::string& directives)
{
    const bool block = CharAt(s, pos + 1) == '*';
    TTextPos star = 0;
    if (CharAt(s, pos + 2) == '*')
        star = pos + 2;
    else if (CharAt(s, pos + 2) == ' ' && CharAt(s, pos + 3) == '*')
        star = pos + 3;
    if (star == 0 || star >= after) return;
    if (block) {
        const bool closed = after - 2 > star && CharAt(s, after - 2) == '*' && CharAt(s, after - 1) == '/';
        if (!closed && after - 2 == star && CharAt(s, after - 1) == '/') return; // "/* */": the star closes it
        directives.append(Slice(s, star + 1, closed ? after - 2 : after));
        directives.append("\r\n");
    } else {
        // Up to and including the CR or LF ending the comment (the LF of CR LF stays outside).
        directives.append(Slice(s, star + 1, after));
    }
}

// True for a byte that neither opens a quoted text, a comment or a code opener in any reading (SqlSpanAt) nor opens
// or closes a bracketed group: a group's scan steps over it at once, as over most of a VALUES list.
constexpr bool OpensOrClosesNothing(char c)
{
    switch (c) {
    case '\'':
    case '"':
    case '`':
    case 'E':
    case 'e':
    case 'Q':
    case 'q':
    case '$':
    case '#':
    case '-':
    case '/':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}': return false;
    default: return true;
    }
}

// True when a "$tag$" (or "$$") stands at pos, whether or not its closing tag follows.
bool OpensDollarTag(std::string_view s, TTextPos pos)
{
    TTextPos p = pos + 1;
    if (IsDigit(CharAt(s, p))) return false;
    while (IsAsciiAlnum(CharAt(s, p)) || CharAt(s, p) == '_' || static_cast<unsigned char>(CharAt(s, p)) >= 0x80) ++p;
    return CharAt(s, p) == '$';
}

class TSplitter {
public:
    TSplitter(std::string_view text, std::vector<TSqlData>& list, const TScriptDialect& dialect, TTextPos first,
              TTextPos last, TTextPos caret, TQueryRunMode runMode, TSqlRunOption runOption,
              TMultiSqlSeparator separator)
        : m_List(list), m_Dialect(dialect), m_Reading(dialect.Reading()), m_bBse(dialect.BackSlashEscape),
          m_nFirst(std::max<TTextPos>(first, 1)), m_nCaret(caret), m_RunMode(runMode), m_RunOption(runOption),
          m_Separator(separator), m_bDollarQuotes(dialect.DollarQuotes)
    {
        // The scanners see the range's end as the end of the text, so the end is a position, not a character: a
        // control character written in the script separates nothing.
        last = std::clamp<TTextPos>(last, 0, TextLength(text));
        m_S = text.substr(0, static_cast<std::size_t>(last));
        m_nRangeEnd = last + 1;
        if (m_Separator == mssSemicolon && m_nCaret >= 2 && CharAt(text, m_nCaret - 1) == ';') --m_nCaret;
    }

    void Run();
    // With more input to come, the text is a piece of the script: a statement still open at its end is not taken,
    // and Resume() tells where the unfinished part begins (1-based).
    void SetMoreInput(bool value) { m_bMoreInput = value; }
    TTextPos Resume() const { return m_nResume; }
    // Without more input: the position (1-based) of a block comment, quoted text or dollar quote the text leaves
    // open to its end (0 when none), and what it is.
    TTextPos Unclosed() const { return m_nUnclosed; }
    const char* UnclosedKind() const { return m_pUnclosedKind; }

private:
    TTextPos Clamp(TTextPos pos) const { return std::min(pos, m_nRangeEnd); }
    bool EndsHere(TTextPos pos, char c, bool atEnd, bool lineEnd, TTextPos& length, bool& atSemicolon) const;
    bool Wanted(TTextPos segStart, TTextPos pos) const;
    void EndStatement(TTextPos segStart, TTextPos pos, TTextPos length, bool atSemicolon);
    TSqlSpan SpanAt(TTextPos pos, char c, bool& unfinished) const;
    std::optional<TTextPos> SkipSpan(TTextPos pos, char c, const TSqlSpan& span);
    void StartStatement(TSqlType kind, TTextPos pos);
    TTextPos ReadWord(TTextPos pos, char c);
    void Finish(std::string_view text, TTextPos length, bool atSemicolon);
    void LaterWord(std::string_view word, TTextPos pos);
    TTextPos SkipGroup(TTextPos pos);
    TTextPos SkipDollarQuote(TTextPos pos, bool& unfinished) const;
    void NoteUnclosed(TTextPos pos, char c, const TSqlSpan& span);

    std::string_view m_S;
    std::vector<TSqlData>& m_List;
    const TScriptDialect& m_Dialect;
    const TSqlReading m_Reading;
    bool m_bBse;
    TTextPos m_nFirst;
    TTextPos m_nRangeEnd = 1;
    TTextPos m_nCaret;
    TQueryRunMode m_RunMode;
    TSqlRunOption m_RunOption;
    TMultiSqlSeparator m_Separator;
    bool m_bDollarQuotes;
    bool m_bMoreInput = false;
    TTextPos m_nResume = 0;
    TTextPos m_nUnclosed = 0;
    const char* m_pUnclosedKind = "";

    TTextPos m_nStmtStart = 1;
    TTextPos m_nLineStart = 1;
    TSqlType m_Kind = stUnknown;
    std::string m_sFirstWord;
    std::string m_sDirectives;
    std::string m_sCteAlias;
    TStringList m_CteNames;
    // Whether a ";" stands inside a trigger's or a routine's body of statements.
    TSqlBodyFollower m_Bodies{m_Reading.Bodies};
};

bool TSplitter::EndsHere(TTextPos pos, char c, bool atEnd, bool lineEnd, TTextPos& length, bool& atSemicolon) const
{
    // Under roProcedureDDL the whole range is one statement: only its end ends it.
    const bool mayEnd = m_RunOption != roProcedureDDL || atEnd;
    atSemicolon = false;
    if (m_Separator == mssSemicolon && (atEnd || (c == ';' && !m_Bodies.InBody())) && mayEnd) {
        atSemicolon = !atEnd;
        length = pos - m_nStmtStart;
        return true;
    }
    if (lineEnd && m_Separator != mssSemicolon && mayEnd) {
        const std::string_view line = Trim(Slice(m_S, m_nLineStart, pos));
        if ((m_Separator == mssSlash && line == "/") || (m_Separator == mssGO && SameText(line, "GO"))) {
            length = m_nLineStart - m_nStmtStart;
            return true;
        }
    }
    if (lineEnd && !m_sFirstWord.empty() && m_sFirstWord.front() == '@' && mayEnd) {
        length = pos - m_nStmtStart;
        return true;
    }
    if (atEnd) {
        length = pos - m_nStmtStart;
        return true;
    }
    return false;
}

void TSplitter::Run()
{
    TTextPos pos = m_nFirst;
    TTextPos segStart = m_nFirst;
    m_nStmtStart = m_nLineStart = m_nFirst;
    while (pos <= m_nRangeEnd) {
        const bool atEnd = pos == m_nRangeEnd;
        const char c = atEnd ? '\0' : CharAt(m_S, pos);
        const bool lineEnd = atEnd || IsLineBreak(c);
        if (atEnd && m_bMoreInput) {
            m_nResume = segStart;
            return;
        }

        TTextPos length = 0;
        bool atSemicolon = false;
        const bool ends = EndsHere(pos, c, atEnd, lineEnd, length, atSemicolon);
        if (!atEnd && IsLineBreak(c)) m_nLineStart = pos + 1;
        if (ends) {
            EndStatement(segStart, pos, length, atSemicolon);
            segStart = pos + 1;
            ++pos;
            continue;
        }

        bool unfinished = false;
        const TSqlSpan span = SpanAt(pos, c, unfinished);
        if (unfinished) {
            // Its closing tag may still come: only the whole script tells whether this is a quote.
            m_nResume = segStart;
            return;
        }
        if (!m_bMoreInput && m_nUnclosed == 0) NoteUnclosed(pos, c, span);
        if (const std::optional<TTextPos> after = SkipSpan(pos, c, span)) {
            pos = *after;
            continue;
        }
        pos = ReadWord(pos, c);
    }
}

// Whether the statement ending at pos is one the run option asks for, the caret standing where it says.
bool TSplitter::Wanted(TTextPos segStart, TTextPos pos) const
{
    if (m_RunOption == roCaretAfter) return m_nCaret <= pos;
    if (m_RunOption == roCaretPos || m_RunOption == roProcedureDDL) return segStart <= m_nCaret && m_nCaret <= pos;
    return true;
}

// The statement of length bytes from m_nStmtStart ends at pos: it goes to the list when wanted and not blank, and
// the next one starts after pos with nothing of this one's words remembered.
void TSplitter::EndStatement(TTextPos segStart, TTextPos pos, TTextPos length, bool atSemicolon)
{
    if (Wanted(segStart, pos)) {
        const std::string_view whole = Slice(m_S, m_nStmtStart, m_nStmtStart + std::max<TTextPos>(length, 0));
        // A NUL among the blanks around a statement stays in it, so the runner refuses the statement as it refuses
        // one with a NUL inside: a byte no client reads is no blank to drop.
        static constexpr char kBlanksButNul[] = "\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12"
                                                "\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ";
        const std::string_view text =
            whole.find('\0') == std::string_view::npos ? Trim(whole) : TrimChars(whole, kBlanksButNul);
        if (!text.empty()) Finish(text, length, atSemicolon);
    }
    m_sDirectives.clear();
    m_sFirstWord.clear();
    m_sCteAlias.clear();
    m_CteNames.clear();
    m_Bodies.Reset();
    m_Kind = stUnknown;
    m_nStmtStart = pos + 1;
}

// The comment, quoted text or code opener at pos as the dialect reads them; a dollar quote whose closing tag is not
// in the text sets unfinished.
TSqlSpan TSplitter::SpanAt(TTextPos pos, char c, bool& unfinished) const
{
    if (c == '$' && m_bDollarQuotes) {
        const TTextPos quotedEnd = SkipDollarQuote(pos, unfinished);
        if (unfinished) return {};
        if (quotedEnd > 0) return TSqlSpan{skQuoted, quotedEnd};
    }
    // Where no statement has begun, MySQL's client strips "--" to the line's end whatever follows it: a line of
    // dashes drawn between statements never reaches the server, which would read it as code.
    if (c == '-' && CharAt(m_S, pos + 1) == '-' && m_Reading.DashCommentsNeedBlank && m_Kind == stUnknown)
        return TSqlSpan{skComment, std::min(SkipLineComment(m_S, pos), TextLength(m_S) + 1)};
    // The sqlite3 shell skips a line that begins with "#" where no statement has begun.
    if (c == '#' && m_Dialect.HashCommentLines && m_Kind == stUnknown &&
        (pos == 1 || CharAt(m_S, pos - 1) == '\n' || CharAt(m_S, pos - 1) == '\r'))
        return TSqlSpan{skComment, std::min(SkipLineComment(m_S, pos), TextLength(m_S) + 1)};
    return SqlSpanAt(m_S, pos, m_Reading);
}

// Text no statement ends in - a comment (whose directives are kept), a code opener, a quoted text, a bracketed
// group - starts the statement where it is the first thing of it; the position after it, none for a word.
std::optional<TTextPos> TSplitter::SkipSpan(TTextPos pos, char c, const TSqlSpan& span)
{
    if (span.Kind == skComment) {
        const char next = CharAt(m_S, pos + 1);
        if (c != '#' && CharAt(m_S, pos + 2) == '+') StartStatement(stUnknownStatement, pos); // an optimizer hint
        const TTextPos after = Clamp(span.After);
        if (c != '#') CollectDirective(m_S, pos, after, m_sDirectives);
        if (c != '/' || next != '*') m_nLineStart = after;
        return after;
    }
    if (span.Kind == skCodeOpener) {
        // "/*!40101 SET ..." is code the server runs: it starts the statement, and its first word follows.
        StartStatement(stUnknownStatement, pos);
        return Clamp(span.After);
    }
    if (span.Kind == skQuoted) {
        m_Bodies.Token({});
        StartStatement(stUnknownStatement, pos);
        return Clamp(span.After);
    }
    if (c == '(') {
        m_Bodies.Token({});
        StartStatement(stQuery, pos);
        return Clamp(SkipGroup(pos));
    }
    return std::nullopt;
}

// Notes the block comment, quoted text or dollar quote at pos when the text ends before its closer.
void TSplitter::NoteUnclosed(TTextPos pos, char c, const TSqlSpan& span)
{
    const TTextPos len = TextLength(m_S);
    if (span.Kind == skCode) {
        // A dollar tag is read as a quote only where its closing tag follows.
        if (c == '$' && m_bDollarQuotes && OpensDollarTag(m_S, pos) && !IsAsciiAlnum(CharAt(m_S, pos - 1)) &&
            CharAt(m_S, pos - 1) != '_' && CharAt(m_S, pos - 1) != '$') {
            m_nUnclosed = pos;
            m_pUnclosedKind = "dollar-quoted text";
        }
        return;
    }
    const bool block = span.Kind == skComment && c == '/';
    if ((span.Kind != skQuoted && !block) || span.After <= len) return;
    // One that closes on the text's last byte ends there too: read again with a byte more, an open one runs on.
    std::string more(m_S);
    more += '\n';
    if (SqlSpanAt(more, pos, m_Reading).After <= len + 1) return;
    m_nUnclosed = pos;
    m_pUnclosedKind = block ? "comment" : "quoted text";
}

// A statement not yet begun begins at pos as kind.
void TSplitter::StartStatement(TSqlType kind, TTextPos pos)
{
    if (m_Kind != stUnknown) return;
    m_Kind = kind;
    m_nStmtStart = pos;
}

// The word at pos: the first one gives the statement its kind, later ones are followed for what they open
// (a WITH list, a trigger's or a routine's body); the position after it.
TTextPos TSplitter::ReadWord(TTextPos pos, char c)
{
    std::string_view token = GetSqlToken(m_S, pos, false, m_bBse);
    if (m_Dialect.HashComments && token.size() > 1) token = token.substr(0, token.find('#')); // x#.. is x, a comment
    std::string joined;
    if (token == "@") { // "@HOST" is one word
        joined = "@";
        joined += GetSqlToken(m_S, pos + 1, false, m_bBse);
        token = joined;
    }
    const bool blank = c == ' ' || c == '\t' || IsLineBreak(c);
    if (m_Kind == stUnknown || m_Kind == stUnknownStatement) {
        if (m_Kind == stUnknown) m_nStmtStart = pos;
        if (IsAsciiAlnum(c) || c == '@') {
            m_sFirstWord = UpperCase(token);
            m_Kind = KindOfFirstWord(m_sFirstWord, m_Dialect);
        } else if (!blank) {
            m_Kind = stUnknownStatement;
        }
    } else if (!blank) {
        // A blank changes nothing a later word may change.
        LaterWord(token, pos);
    }
    if (!blank) m_Bodies.Token(token);
    return pos + std::max<TTextPos>(TextLength(token), 1);
}

// The dollar-quoted text at pos: its end, or 0 when none is there. unfinished: its closing tag may come with more
// input.
TTextPos TSplitter::SkipDollarQuote(TTextPos pos, bool& unfinished) const
{
    unfinished = false;
    const TTextPos after = SkipDollarQuotedText(m_S, pos);
    if (after == 0 && m_bMoreInput && OpensDollarTag(m_S, pos)) unfinished = true;
    return after;
}

// Position after the ")" that closes the "(" at pos, inner "(", "[" and "{" groups closed by their own brackets
// and the quoted texts and comments inside read as at the top; the range's end when the group is not closed in it
// (or a dollar quote in it may close only with more input).
TTextPos TSplitter::SkipGroup(TTextPos pos)
{
    std::string closers; // the closing bracket of every open group, innermost last
    while (pos < m_nRangeEnd) {
        const char c = CharAt(m_S, pos);
        if (OpensOrClosesNothing(c)) {
            ++pos;
            continue;
        }
        if (c == '$' && m_bDollarQuotes) {
            bool unfinished = false;
            const TTextPos after = SkipDollarQuote(pos, unfinished);
            if (unfinished) return m_nRangeEnd;
            if (after > 0) {
                pos = after;
                continue;
            }
        }
        const TSqlSpan span = SqlSpanAt(m_S, pos, m_Reading);
        // A quote left open inside the group runs to the script's end as one at the top does.
        if (!m_bMoreInput && m_nUnclosed == 0) NoteUnclosed(pos, c, span);
        if (span.Kind != skCode) {
            pos = span.After;
            continue;
        }
        if (!closers.empty() && c == closers.back()) {
            closers.pop_back();
            if (closers.empty()) return pos + 1;
        } else if (c == '(' || ((c == '[' || c == '{') && !closers.empty())) {
            closers += c == '(' ? ')' : c == '[' ? ']' : '}';
        }
        ++pos;
    }
    return m_nRangeEnd;
}

void TSplitter::LaterWord(std::string_view word, TTextPos pos)
{
    const bool outputDml = m_Dialect.OutputGivesRows && OneOf(m_sFirstWord, {"INSERT", "UPDATE", "DELETE"});
    if (std::string_view(m_sFirstWord) != "WITH" && !outputDml) return; // no later word changes anything else
    const std::string upper = UpperCase(word);
    if (m_sFirstWord == "WITH") {
        if (upper == "SELECT") {
            m_sFirstWord = upper;
            m_Kind = stQuery;
        } else if (OneOf(upper, {"INSERT", "UPDATE", "DELETE", "MERGE"})) {
            m_sFirstWord = upper;
            m_Kind = stExec;
        } else if (upper != "AS" && upper != "RECURSIVE" && !Trim(word).empty() && IsIdentifierText(word)) {
            // A name followed by an optional column list and AS is a common table expression.
            TTextPos p = SkipBlanksAndComments(m_S, pos + TextLength(word));
            if (p < m_nRangeEnd && CharAt(m_S, p) == '(')
                p = SkipBlanksAndComments(m_S, FindClosingBracket(m_S, p, false, true, false, false));
            if (SameText(GetSqlToken(m_S, p, false, false), "AS")) {
                m_CteNames.emplace_back(word);
                if (pos <= m_nCaret) m_sCteAlias = word;
            }
        }
    }
    if (m_Dialect.OutputGivesRows && OneOf(m_sFirstWord, {"INSERT", "UPDATE", "DELETE"})) {
        // OUTPUT returns rows unless an INTO sends them to a table.
        if (upper == "OUTPUT")
            m_Kind = stQuery;
        else if (upper == "INTO")
            m_Kind = stExec;
    }
}

void TSplitter::Finish(std::string_view text, TTextPos length, bool atSemicolon)
{
    TSqlType kind = m_Kind;
    if (m_Dialect.ReturningGivesRows && OneOf(m_sFirstWord, {"INSERT", "UPDATE", "DELETE"}) &&
        SqlContainsWord(text, "RETURNING", m_bBse))
        kind = stQuery;
    if (kind != stQuery && m_Dialect.MongoDB && IsMongoDBQueryCommand(text)) kind = stQuery;
    if (kind == stUnknown) return;
    std::string sql(text);
    if (m_RunOption == roProcedureDDL && m_Dialect.SlashEndsRoutine) sql = RemoveTrailingSlashLine(sql);
    if (m_Separator == mssSemicolon && m_sFirstWord == "MERGE" && m_Dialect.MergeKeepsSemicolon && atSemicolon)
        sql += ';';
    TSqlData& item = m_List.emplace_back();
    item.SetSql(std::move(sql));
    item.SetStatement(m_sFirstWord);
    item.SetSqlType(kind);
    item.SetStartPos(m_nStmtStart - 1);
    item.SetLength(length);
    item.SetDirectives(m_sDirectives);
    item.SetRunMode(m_RunMode);
    item.SetWithSubqueryAlias(m_sCteAlias);
    item.WithSubqueryAliasList() = m_CteNames;
}

} // namespace

// ---- splitting

void SplitSqlStatements(std::string_view text, std::vector<TSqlData>& list, const TScriptDialect& dialect,
                        TTextPos first, TTextPos last, TTextPos caret, TQueryRunMode runMode, TSqlRunOption runOption,
                        TMultiSqlSeparator separator)
{
    TSplitter(text, list, dialect, first, last, caret, runMode, runOption, separator).Run();
}

void TScriptPlace::Advance(std::string_view text)
{
    if (text.empty()) return;
    if (text.find('\r') == std::string_view::npos) {
        // LF line ends alone, as most scripts have: the lines are counted at once and only the last one is walked.
        if (const size_t last = text.rfind('\n'); last != std::string_view::npos) {
            const auto breaks = static_cast<TTextPos>(std::count(text.begin(), text.end(), '\n'));
            Line += breaks - (AfterCR && text.front() == '\n' ? 1 : 0);
            Column = 1;
            text.remove_prefix(last + 1);
        }
        for (const char ch : text) {
            const unsigned char b = static_cast<unsigned char>(ch);
            if ((b & 0xC0) != 0x80) Column += b >= 0xF0 ? 2 : 1; // a four-byte sequence is two UTF-16 units
        }
        AfterCR = false;
        return;
    }
    for (const char ch : text) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            if (!AfterCR) ++Line;
            Column = 1;
        } else if (ch == '\r') {
            ++Line;
            Column = 1;
        } else if ((b & 0xC0) != 0x80) {
            Column += b >= 0xF0 ? 2 : 1; // a four-byte sequence is two UTF-16 units
        }
        AfterCR = ch == '\r';
    }
}

TScriptStatementReader::TScriptStatementReader(TReadPiece read, const TScriptDialect& dialect,
                                               TMultiSqlSeparator separator, std::size_t piece)
    : m_Read(std::move(read)), m_Dialect(dialect), m_Separator(separator), m_nPiece(std::max<std::size_t>(piece, 1)),
      m_nCutAt(m_nPiece)
{
}

bool TScriptStatementReader::Next(TSqlData& item, TScriptPlace& place)
{
    while (m_nNextReady >= m_Ready.size()) {
        if (m_bEnd && m_nCutEnd == m_sText.size()) return false;
        // The statements given out are done with; only the text not yet cut is kept.
        m_nBase += static_cast<TTextPos>(m_nCutEnd);
        m_BasePlace = m_CutEndPlace;
        m_sText.erase(0, m_nCutEnd);
        m_nCutEnd = m_nGivenEnd = 0;
        m_nGivenStart = 0;
        m_GivenPlace = m_BasePlace;
        while (!m_bEnd && m_sText.size() < m_nCutAt)
            if (!m_Read(m_sText)) m_bEnd = true;
        Cut();
    }
    item = std::move(m_Ready[m_nNextReady]);
    place = m_ReadyPlaces[m_nNextReady++];
    m_nGivenStart = item.StartPos() - m_nBase;
    m_nGivenEnd = static_cast<std::size_t>(m_nGivenStart + item.Length());
    m_GivenPlace = place;
    return true;
}

void TScriptStatementReader::ChangeDialect(const TScriptDialect& dialect)
{
    m_Dialect = dialect;
    // Cut from the end of the statement given out: what follows it is read as the rules now say.
    m_Ready.clear();
    m_ReadyPlaces.clear();
    m_nNextReady = 0;
    m_CutEndPlace = m_GivenPlace;
    m_CutEndPlace.Advance(std::string_view(m_sText).substr(static_cast<std::size_t>(m_nGivenStart),
                                                           m_nGivenEnd - static_cast<std::size_t>(m_nGivenStart)));
    m_nCutEnd = m_nGivenEnd;
    m_sEndsInside.clear();
    m_nCutAt = 0;
}

void TScriptStatementReader::Cut()
{
    std::vector<TSqlData> list;
    TSplitter splitter(m_sText, list, m_Dialect, 1, TextLength(m_sText), 1, rmNormalRun, roAll, m_Separator);
    splitter.SetMoreInput(!m_bEnd);
    splitter.Run();

    m_ReadyPlaces.clear();
    m_nNextReady = 0;
    m_ReadyPlaces.reserve(list.size());
    TScriptPlace place = m_BasePlace;
    std::size_t walked = 0;
    for (TSqlData& item : list) {
        const auto start = static_cast<std::size_t>(item.StartPos());
        place.Advance(std::string_view(m_sText).substr(walked, start - walked));
        walked = start;
        item.SetStartPos(m_nBase + item.StartPos());
        m_ReadyPlaces.push_back(place);
    }
    m_Ready = std::move(list);
    m_sEndsInside.clear();
    if (m_bEnd) {
        if (const TTextPos open = splitter.Unclosed(); open > 0) {
            m_nEndsInsideAt = m_nBase + open - 1;
            m_sEndsInside = splitter.UnclosedKind();
            m_EndsInsidePlace = m_BasePlace;
            m_EndsInsidePlace.Advance(std::string_view(m_sText).substr(0, static_cast<std::size_t>(open - 1)));
        }
        // Kept until the statements are given out: a change of the rules cuts the rest again.
        m_nCutEnd = m_sText.size();
        m_CutEndPlace = place;
        return;
    }
    // Everything before the unfinished statement is cut; that statement's text is cut again with more.
    const auto keep = static_cast<std::size_t>(splitter.Resume() - 1);
    place.Advance(std::string_view(m_sText).substr(walked, keep - walked));
    m_CutEndPlace = place;
    m_nCutEnd = keep;
    // A statement longer than a piece is tried again only once its text has doubled: the cuts stay linear.
    const std::size_t rest = m_sText.size() - keep;
    m_nCutAt = m_Ready.empty() ? std::max(2 * rest, m_nPiece) : rest + m_nPiece;
}

bool IsMongoDBQueryCommand(std::string_view sql)
{
    static const std::string kMessage = "MongoDBのコマンドは find, insert, update, delete のみ実行可能です。";
    if (sql.empty() || sql.front() != '{' || sql.back() != '}') throw Exception(kMessage);
    std::string_view token = GetSqlToken(sql, SkipBlanks(sql, 2, false), false, false);
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') token = token.substr(1, token.size() - 2);
    const std::string word = LowerCase(token);
    if (word == "find") return true;
    if (word == "insert" || word == "update" || word == "delete") return false;
    throw Exception(kMessage);
}

std::string RemoveTrailingSlashLine(std::string_view text)
{
    TStringList lines = SplitLines(text);
    if (lines.empty() || TrimRight(lines.back()) != "/") return std::string(text);
    lines.pop_back();
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string EscapeColonDigits(std::string_view sql, TSourcePositionMap* positions, bool backSlashEscape,
                              bool dollarQuotes)
{
    TSqlReading reading;
    reading.BackslashEscapes = backSlashEscape;
    reading.DollarQuotes = dollarQuotes;
    return EscapeColonDigits(sql, positions, reading);
}

std::string EscapeColonDigits(std::string_view sql, TSourcePositionMap* positions, const TSqlReading& reading)
{
    const TTextPos len = TextLength(sql);
    std::string out;
    out.reserve(sql.size() + 16);
    if (positions != nullptr) {
        positions->clear();
        positions->push_back(1);
    }
    auto copy = [&](TTextPos from, TTextPos to) {
        out.append(Slice(sql, from, to));
        if (positions != nullptr)
            for (TTextPos p = from; p < std::min(to, len + 1); ++p) positions->push_back(p);
    };
    TTextPos pos = 1;
    while (pos <= len) {
        const char c = CharAt(sql, pos);
        const TSqlSpan span = SqlSpanAt(sql, pos, reading);
        TTextPos to = pos + 1;
        if (span.Kind != skCode)
            to = span.After;
        else if (c == ':' && pos < len && IsDigit(CharAt(sql, pos + 1))) {
            out += ": ";
            if (positions != nullptr) positions->insert(positions->end(), {pos, pos});
            ++pos;
            continue;
        }
        to = std::min(to, len + 1);
        copy(pos, to);
        pos = to;
    }
    return out;
}

} // namespace kdn2
