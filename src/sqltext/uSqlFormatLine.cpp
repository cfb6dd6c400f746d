// The one-line SQL formatter. It does not parse SQL: it scans tokens left to right and writes the blanks their
// classes ask for. Whatever it does, the sequence of tokens stays the one of the input; only blanks and line breaks
// change, apart from the case, quoting and separator moves the caller asks for.
#include "sqltext/uSqlFormatLine.h"

#include <algorithm>

#include "sqltext/uSqlFormatSupport.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlNamePlaces.h"

namespace kdn2 {

namespace {

using namespace sqlformat;

// A block comment opens at i and runs to the end of the text: whatever is written after it is commented out, so no
// separator waits behind it.
bool IsUnclosedBlockComment(string_view s, size_t i)
{
    return At(s, i) == '/' && At(s, i + 1) == '*' && s.find("*/", i + 2) == npos;
}

// A word ending in "#" right before an operator ends before it: the "#" begins the operator (x#>y, x#-y).
string_view CutJsonOperator(string_view s, size_t i, string_view tok)
{
    const size_t next = i + tok.size();
    if (tok.size() > 1 && tok.back() == '#' && OperatorLength(s, next) > 0 && At(s, next) != ':') tok.remove_suffix(1);
    return tok;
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

enum class TOutClass { StatementStart, Operand, Operator, Joiner, Open };

class TOneLineWriter {
public:
    TOneLineWriter(string_view s, TSqlFormatCase keywordCase, TSqlFormatCase identifierCase, int quoteOption,
                   bool commentAfterNoSpace, bool backSlashEscape, int commaMode, int andOrMode, bool unsure,
                   string_view lineEnd, const TPassedTo* passed)
        : m_s(s), m_KeywordCase(keywordCase), m_IdentifierCase(identifierCase), m_QuoteOption(quoteOption),
          m_CommentAfterNoSpace(commentAfterNoSpace), m_BackSlashEscape(backSlashEscape), m_CommaMode(commaMode),
          m_AndOrMode(andOrMode), m_Unsure(unsure), m_LineEnd(lineEnd), m_Passed(passed), m_Readers(s, backSlashEscape)
    {
    }

    std::string Run(size_t i, size_t end);

private:
    size_t Step(size_t i);
    size_t Code(size_t i, bool prevNumber);
    void GuardMerge(size_t i);
    void Blank()
    {
        if (m_Out.empty() || m_Out.back() != ' ') m_Out += ' ';
    }
    size_t LineComment(size_t i);
    size_t HashComment(size_t i);
    size_t BlockComment(size_t i, size_t e);
    size_t MetaCommand(size_t i, size_t lineEnd);
    size_t TrailingCommand(size_t i, size_t lineEnd);
    size_t SkipBlanksOnLine(size_t i) const
    {
        while (i < m_s.size() && (m_s[i] == ' ' || m_s[i] == '\t')) ++i;
        return i;
    }
    size_t DisputedStretch(size_t i, size_t e);
    // The steps of Code, one per kind of token.
    size_t SeparatorLine(string_view line, size_t next);
    size_t OperatorRun(size_t i, size_t n);
    size_t Joiner(size_t i);
    size_t Comma(size_t i);
    size_t Semicolon(size_t i);
    size_t QuotedText(size_t i);
    size_t OpenBracket(size_t i);
    size_t CloseBracket(size_t i);
    size_t Dot(size_t i, bool prevNumber);
    size_t DollarQuoteOrBraces(size_t i);
    // A statement begins with the next token.
    void NewStatement()
    {
        m_Prev = TOutClass::StatementStart;
        m_HasFirstWord = false;
        m_StatementOpen = false;
        m_Depth = 0;
        m_Places.Reset();
    }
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
    // The steps of Word.
    string_view WordAt(size_t i) const;
    size_t SignedExponentEnd(string_view tok, size_t next) const;
    std::string CasedWord(string_view tok, size_t next, bool listName) const;
    string_view FollowingToken(size_t next, int n) const;
    bool DropsMovedAndOr(string_view tok);
    bool HoldsAndOrBack(string_view tok, size_t next, std::string& word);
    void BlankBeforeWord(size_t i, string_view tok);
    size_t PrefixedLiteral(string_view tok, size_t next, const std::string& word);
    void WriteWord(const std::string& word);
    bool StandsForName(size_t next) const;
    // The input parts the token at i from what was written before it (a blank or a line break between them).
    bool ApartInInput(size_t i) const { return i > 0 && IsBlank(m_s[i - 1]); }
    void Operator(size_t i, size_t n);
    void PendingCheck(size_t afterComment, bool openLineComment);
    string_view NextSeparatorMark(size_t i) const;
    bool BreakWouldMakeSeparator(size_t i) const;
    // The block comment at j ends where every reader ends it, and before the text's end: a separator may be moved
    // across it. Across a comment PostgreSQL nests, it would move into or out of the comment for some reader.
    bool PlainBlockComment(size_t j) const
    {
        return !IsUnclosedBlockComment(m_s, j) && ReadersDisputeEnd(m_s, j, m_BackSlashEscape) == 0;
    }
    // Only blanks and comments that are plain for every reader stand between from and to.
    bool PlainCommentsBetween(size_t from, size_t to) const
    {
        for (size_t k = SkipAllBlanks(m_s, from); k < to; k = SkipAllBlanks(m_s, k)) {
            if (m_s[k] == '/' && At(m_s, k + 1) == '*') {
                if (ReadersDisputeEnd(m_s, k, m_BackSlashEscape)) return false;
                k = BlockCommentEnd(m_s, k);
            } else {
                if (m_s[k] == '-' && !IsDashCommentForAll(m_s, k)) return false;
                k = LineCommentEnd(m_s, k);
            }
        }
        return true;
    }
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
    const TPassedTo* m_Passed;
    TStretches m_Disputed;
    TDisputeScanner m_Readers;
    TSqlNamePlaces m_Places;   // where the statement's column lists stand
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
    bool m_PrevNumber = false;    // the operand just written is a number
    bool m_StatementOpen = false; // a token of a statement was written since the last statement end
};

std::string TOneLineWriter::Run(size_t i, size_t end)
{
    m_End = end;
    m_Out.reserve(end - i + (end - i) / 8 + 16); // room for the blanks added, for the stretch alone
    if (m_Unsure) m_Disputed = DisputedStretches(m_s.substr(0, end), i);
    size_t lastEnd = npos;
    // Told at every megabyte: little of the text read stays held beside the text written.
    constexpr size_t kPassedStep = 1 << 20;
    size_t nextPassed = i + kPassedStep;
    while (i < m_End) {
        if (m_Passed && i >= nextPassed) {
            (*m_Passed)(i);
            nextPassed = i + kPassedStep;
        }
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

// Writes the token at i; returns the index after it. Comments and client command lines are written as read, wherever
// they stand; what is left is code.
size_t TOneLineWriter::Step(size_t i)
{
    const char c = m_s[i];
    const bool prevNumber = m_PrevNumber;
    m_PrevNumber = false;
    if (c == '-' && At(m_s, i + 1) == '-') return LineComment(i);
    if (c == '/' && At(m_s, i + 1) == '*') {
        // Where PostgreSQL nests it and the others end it at the first "*/", the whole span is written as read.
        const size_t e = ReadersDisputeEnd(m_s, i, m_BackSlashEscape);
        return BlockComment(i, e ? e : BlockCommentEnd(m_s, i));
    }
    if (IsHashComment(m_s, i, m_BackSlashEscape)) return HashComment(i);
    if (IsMetaCommand(m_s, i)) return MetaCommand(i, LineEndAt(m_s, i));
    if (IsTrailingClientCommand(m_s, i)) return TrailingCommand(i, LineEndAt(m_s, i));
    if (!m_StatementOpen && IsDotCommandLine(m_s, i)) return MetaCommand(i, DotCommandEnd(m_s, i, m_BackSlashEscape));
    if (!m_StatementOpen && IsClientCommandLine(m_s, i)) return MetaCommand(i, LineEndAt(m_s, i));
    // No statement begins with a backslash: there it begins a client's command (psql's \set after "select 1;" on
    // its line), which reads to the line's end.
    if (!m_StatementOpen && IsStatementStartCommand(m_s, i)) return MetaCommand(i, LineEndAt(m_s, i));
    // Code that would stand first on a line, where it would read as a comment or a meta-command, gets a blank.
    if (IsLineStartMark(c) && (m_Out.empty() || IsLineBreak(m_Out.back()))) m_Out += ' ';
    if (const size_t e = m_Readers.EndAt(i)) return DisputedStretch(i, e);
    m_StatementOpen = true;
    return Code(i, prevNumber);
}

// Writes the code token at i by its kind: operators, then the characters with a spacing rule of their own, then words.
size_t TOneLineWriter::Code(size_t i, bool prevNumber)
{
    const char c = m_s[i];
    if (c == '/' && IsSlashTerminator(m_s, i)) return SeparatorLine("/", i + 1);
    if (IsBackslashNull(m_s, i)) {
        // MariaDB's NULL: split, the backslash would be an operator that no database reads.
        BlankIfAfterOperand();
        m_Out.append("\\N");
        m_Prev = TOutClass::Operand;
        m_Places.Quoted(true);
        return i + 2;
    }
    if (const size_t n = MatchOperator(m_s, i)) return OperatorRun(i, n);
    if (IsOperatorChar(c)) {
        Operator(i, 1);
        return i + 1;
    }
    switch (c) {
    case ':':
    case '@':
    case '?': return Joiner(i);
    case ',': return Comma(i);
    case ';':
        if (m_Depth == 0) return Semicolon(i);
        break; // inside brackets it is an ordinary one-character word
    case '"':
    case '\'':
    case '`':
    case '[': return QuotedText(i);
    case '(': return OpenBracket(i);
    case ')': return CloseBracket(i);
    case '.': return Dot(i, prevNumber);
    case '#':
    case '$':
    case '{':
        if (const size_t e = DollarQuoteOrBraces(i)) return e;
        break;
    default: break;
    }
    return Word(i);
}

// A "/" or GO separator line stands on a line of its own; the next statement begins behind it.
size_t TOneLineWriter::SeparatorLine(string_view line, size_t next)
{
    m_Out += m_LineEnd;
    m_Out.append(line);
    m_Out += m_LineEnd;
    NewStatement();
    return SkipAllBlanks(m_s, next);
}

size_t TOneLineWriter::OperatorRun(size_t i, size_t n)
{
    // Read as MySQL, a # inside an operator begins a comment there.
    if (m_BackSlashEscape) n = std::min(n, m_s.substr(i, n).find('#'));
    Operator(i, n);
    return i + n;
}

// A : @ or ? joins what follows it (:name, @var, ?1); it is set apart from what stands before it unless that would
// change the reading.
size_t TOneLineWriter::Joiner(size_t i)
{
    const char c = m_s[i];
    if (m_Prev == TOutClass::Joiner) {
        if (ApartInInput(i)) Blank(); // @ @x is no @@x
    } else if (m_Prev != TOutClass::Open && m_Prev != TOutClass::StatementStart) {
        // A database link (x.y@link) stays glued to the name before it, and a variable to the operator right
        // before it (=@id), which would otherwise read as another operator (<@b).
        const bool link =
            c == '@' && m_Prev == TOutClass::Operand && !IsSqlReservedWord(m_PrevWord) && !ApartInInput(i);
        const bool gluedToOperator = c == '@' && m_Prev == TOutClass::Operator && m_LastOperatorEnd == i;
        if (!link && !gluedToOperator) Blank();
    }
    m_Out += c;
    if (c == '?') m_Out += ' ';
    m_Prev = TOutClass::Joiner;
    m_Places.Joiner();
    return i + 1;
}

// A comma is followed by a blank; one moved in front of a comment is already written, and one to be moved behind a
// line comment waits for it.
size_t TOneLineWriter::Comma(size_t i)
{
    if (m_Moved == ",") {
        m_Moved.clear();
    } else if (m_CommaMode == ssmAfterComment && NextSeparatorMark(i + 1) == "--") {
        if (!m_Pending.empty()) m_Out += m_Pending + ' ';
        m_Pending.assign(1, ',');
    } else {
        m_Out += ", ";
        m_Prev = TOutClass::Open;
    }
    m_Places.Comma();
    return i + 1;
}

// A statement's semicolon ends its line, unless the break would make the next token look like a separator line.
size_t TOneLineWriter::Semicolon(size_t i)
{
    m_Out += ';';
    if (ClientWordAfter(m_s, i + 1)) {
        // The client reads the word, with the rest of its line, where it stands: kept there as written.
        const size_t from = SkipBlanksOnLine(i + 1);
        const size_t e = std::min(LineEndAt(m_s, from), std::max(m_End, from));
        m_Out += ' ';
        m_Out.append(m_s.substr(from, e - from));
        m_Out += m_LineEnd;
        NewStatement();
        return e;
    }
    if (BreakWouldMakeSeparator(i + 1))
        m_Out += ' ';
    else
        m_Out += m_LineEnd;
    NewStatement();
    return i + 1;
}

size_t TOneLineWriter::QuotedText(size_t i)
{
    const char c = m_s[i];
    const size_t e = QuoteEnd(i);
    if (c == '\'' && ContinuesString(m_s, m_StringEnd, i))
        EndLine();
    else if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open &&
             (m_Prev != TOutClass::Joiner || ApartInInput(i)))
        Blank(); // @ 'x' is no @'x'
    m_Out.append(m_s.substr(i, e - i));
    m_Prev = TOutClass::Operand;
    if (c == '\'') m_StringEnd = e;
    m_Places.Quoted(c == '\'');
    return e;
}

size_t TOneLineWriter::OpenBracket(size_t i)
{
    // A function call keeps its bracket; IN (, VALUES ( and the like get a blank. MySQL reads SESSION_USER and
    // SYSTEM_USER as its own functions only glued to their bracket (with a blank, as a function of the database);
    // every other reserved word it calls the same either way.
    bool glued = false;
    for (const std::string_view name : {"CAST", "LEFT", "RIGHT", "SESSION_USER", "SYSTEM_USER"})
        glued = glued || SameText(m_PrevWord, name);
    const bool keyword = m_Prev == TOutClass::Operand && IsSqlReservedWord(m_PrevWord) && !glued;
    if (m_Prev == TOutClass::Operator || keyword) Blank();
    m_Out += '(';
    ++m_Depth;
    m_Places.Open();
    m_Prev = TOutClass::Open;
    return i + 1;
}

size_t TOneLineWriter::CloseBracket(size_t i)
{
    m_Out += ')';
    if (m_Depth > 0) --m_Depth;
    m_Places.Close();
    m_Prev = TOutClass::Operand;
    return i + 1;
}

size_t TOneLineWriter::Dot(size_t i, bool prevNumber)
{
    // A number written as .5 is an operand of its own, not a qualifier joining two names.
    const char before = i > 0 ? m_s[i - 1] : ' ';
    if (IsDigit(At(m_s, i + 1)) && !IsWordByte(before) && before != ')' && before != ']' && before != '"' &&
        before != '`' && before != '.')
        BlankIfAfterOperand();
    else if (prevNumber && m_Prev == TOutClass::Operand && IsBlank(before))
        Blank(); // 1 . 5 is no 1.5
    m_Out += '.';
    m_Prev = TOutClass::Joiner;
    m_Places.Dot();
    return i + 1;
}

// A dollar-quoted literal, or a {..}, #{..} or ${..} placeholder, is one operand written as read; 0 when neither
// begins at i, or when a stretch the readers dispute holds the placeholder's closer.
size_t TOneLineWriter::DollarQuoteOrBraces(size_t i)
{
    const char c = m_s[i];
    if (const size_t e = DollarQuoteEnd(m_s, i)) {
        if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Joiner && m_Prev != TOutClass::Open) Blank();
        m_Out.append(m_s.substr(i, std::min(e, m_End) - i));
        m_Prev = TOutClass::Operand;
        m_Places.Quoted(true);
        return std::min(e, m_End);
    }
    if (const TGroupEnd g = c == '{' || At(m_s, i + 1) == '{' ? FindGroupEnd(m_s, c == '{' ? i : i + 1, false)
                                                              : TGroupEnd{0, false, true};
        !g.straddled) {
        BlankIfAfterOperand();
        m_Out.append(m_s.substr(i, g.end - i));
        m_Prev = TOutClass::Operand;
        m_Places.Quoted(true);
        return g.end;
    }
    return 0;
}

void TOneLineWriter::Operator(size_t i, size_t n)
{
    const string_view op = m_s.substr(i, n);
    m_Places.Operator(op);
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

// The comment or comma that follows at i, across line breaks too: this pass joins the lines, so a comment on the
// next line comes to follow the separator on its line, and a second pass would move what this one left.
string_view TOneLineWriter::NextSeparatorMark(size_t i) const
{
    i = SkipAllBlanks(m_s, i);
    if (i >= m_s.size()) return {};
    if (m_s[i] == ',') return ",";
    if (IsDashCommentForAll(m_s, i)) return "--"; // separators move across no comment some reader reads as code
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
    if (anotherComment && (m_s[j] == '-' ? IsDashCommentForAll(m_s, j) : PlainBlockComment(j))) return;
    if (openLineComment) m_Out += m_LineEnd; // a line comment that ends the text would swallow the separator
    m_Out += m_Pending;
    m_Out += ' ';
    m_Pending.clear();
}

// Where # comments only as the first character of a line, it stays there.
size_t TOneLineWriter::HashComment(size_t i)
{
    if (!m_BackSlashEscape) {
        EndLine();
        m_Prev = TOutClass::Open;
    }
    return LineComment(i);
}

size_t TOneLineWriter::LineComment(size_t i)
{
    const size_t e = LineCommentEnd(m_s, i);
    if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open) Blank();
    // Nothing is moved in front of the comment while a separator waits to be written behind it: the two would swap.
    // Nor in front of a # comment that is one only first on its line.
    // Nor in front of dashes MySQL reads as code (--2).
    const bool lineStartOnly = m_s[i] == '#' && !m_BackSlashEscape;
    const bool codeToSomeReader = m_s[i] == '-' && !IsDashCommentForAll(m_s, i);
    if (m_CommaMode == ssmBeforeComment && m_Moved.empty() && m_Pending.empty() && !lineStartOnly &&
        !codeToSomeReader) {
        const size_t j = Idx(SkipBlanksAndComments(m_s, Pos(e)), m_s);
        const string_view t = GetSqlToken(m_s, Pos(j), false, m_BackSlashEscape);
        if ((t == "," || SameText(t, "AND") || SameText(t, "OR")) && PlainCommentsBetween(e, j)) {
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

// A psql meta-command or sqlite3 command line is written on a line of its own as it stands: the client, not the
// server, reads it.
size_t TOneLineWriter::MetaCommand(size_t i, size_t lineEnd)
{
    const size_t e = std::min(lineEnd, std::max(m_End, i));
    EndLine();
    m_Out.append(m_s.substr(i, e - i));
    m_Out += m_LineEnd;
    NewStatement();
    return e;
}

// A client's backslash command after text ("select 5\\g", "select 2 as x \\gset") stays where it stands, whole: split
// or moved to a line of its own it would be another command, or run nothing. The client ends the statement there.
size_t TOneLineWriter::TrailingCommand(size_t i, size_t lineEnd)
{
    const size_t e = std::min(lineEnd, std::max(m_End, i));
    if (i > 0 && IsBlank(m_s[i - 1]) && !m_Out.empty() && !IsLineBreak(m_Out.back())) Blank();
    m_Out.append(m_s.substr(i, e - i));
    m_Out += m_LineEnd;
    NewStatement();
    return e;
}

// From a # MySQL reads as a comment on, the stretch the readers of the script take differently, written as read;
// the line break that ends MySQL's comment stays.
size_t TOneLineWriter::DisputedStretch(size_t i, size_t e)
{
    if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open && i > 0 && IsBlank(m_s[i - 1])) Blank();
    m_Out.append(m_s.substr(i, e - i));
    m_StatementOpen = true;
    m_HasFirstWord = true;
    if (e < m_s.size() && IsLineBreak(m_s[e])) {
        m_Out += m_LineEnd;
        m_Prev = TOutClass::Open;
    } else {
        m_Prev = TOutClass::Operand;
    }
    PendingCheck(e, e >= m_s.size());
    return e;
}

size_t TOneLineWriter::BlockComment(size_t i, size_t e)
{
    const string_view comment = m_s.substr(i, e - i);
    if (m_Prev != TOutClass::StatementStart && m_Prev != TOutClass::Open) Blank();
    m_Out.append(comment);
    const bool disputed = e != BlockCommentEnd(m_s, i);
    // A span the readers dispute ends in what one of them reads as a literal or a word: glued to the next token it
    // would read as a longer one ($$'$$as).
    if (!m_CommentAfterNoSpace || disputed) {
        const bool glued = comment.find_first_of("\r\n") == npos && e < m_s.size() && !IsBlank(m_s[e]);
        // A span one reader reads to the text's end as a literal gets nothing behind it.
        if (!glued && !(disputed && e >= m_s.size())) m_Out += ' ';
    }
    m_Prev = TOutClass::Open;
    // A comment in front of a statement keeps its own line; a span PostgreSQL nests that ends on a line break may
    // end inside another reader's line comment, which the break ends.
    const bool endsLine = disputed && e < m_s.size() && IsLineBreak(m_s[e]);
    if (!m_HasFirstWord && !BreakWouldMakeSeparator(e))
        EndLine(); // no blank before the break: a second pass would keep the one it found
    else if (endsLine)
        EndLine();
    PendingCheck(e, false);
    return e;
}

// The keyword at next stands before or after the dot of a qualified name. Its case is then a name's: MariaDB on
// Linux tells table names apart by their case.
bool TOneLineWriter::StandsForName(size_t next) const
{
    if (At(m_s, next) == '.' && !IsDigit(At(m_s, next + 1))) return true;
    return m_Prev == TOutClass::Joiner && !m_Out.empty() && m_Out.back() == '.';
}

size_t TOneLineWriter::Word(size_t i)
{
    string_view tok = WordAt(i);
    size_t next = i + tok.size();
    if (SameText(tok, "GO") && IsGoSeparator(m_s, i, tok.size())) return SeparatorLine(tok, next);
    m_HasFirstWord = true;
    if (const size_t withExponent = SignedExponentEnd(tok, next); withExponent != next) {
        next = withExponent;
        tok = m_s.substr(i, next - i);
    }
    const bool listName = m_Places.Word(tok, [this, next](int n) { return FollowingToken(next, n); });
    std::string word = CasedWord(tok, next, listName);
    if (DropsMovedAndOr(tok) || HoldsAndOrBack(tok, next, word)) return next;

    BlankBeforeWord(i, tok);
    m_Prev = TOutClass::Operand;
    m_PrevWord = tok;
    m_PrevNumber = IsDigit(tok[0]);
    if (const size_t e = PrefixedLiteral(tok, next, word)) return e;
    WriteWord(word);
    return next;
}

// The word at i as the database reads it: read as MySQL, x#.. is x and a comment; a # right before an operator
// begins the operator; a number ends where a dollar-quoted literal begins.
string_view TOneLineWriter::WordAt(size_t i) const
{
    string_view tok = GetSqlToken(m_s, Pos(i), false, m_BackSlashEscape);
    if (tok.empty()) tok = m_s.substr(i, 1);
    if (m_BackSlashEscape) tok = tok.substr(0, std::max<size_t>(tok.find('#'), 1));
    tok = CutJsonOperator(m_s, i, tok);
    if (IsDigit(tok[0])) tok = m_s.substr(i, std::min(tok.size(), WordEnd(m_s, i) - i));
    return tok;
}

// A signed exponent belongs to its number (1e-5, 1.5E+3): the index after the exponent, next when none follows.
size_t TOneLineWriter::SignedExponentEnd(string_view tok, size_t next) const
{
    if (!IsExponentStem(tok) || (At(m_s, next) != '+' && At(m_s, next) != '-') || !IsDigit(At(m_s, next + 1)))
        return next;
    const string_view exponent = GetSqlToken(m_s, Pos(next + 1), false, false);
    return next + 1 + std::min(exponent.size(), exponent.find('#')); // a # there is the next token's
}

// The word in the case asked for: keywords in the keyword case, names (also keywords standing for names, as in a
// column list: listName) in the identifier case. Numbers keep their letters as written: 0x1F and 1E5 are not words
// to re-case.
std::string TOneLineWriter::CasedWord(string_view tok, size_t next, bool listName) const
{
    if (IsDigit(tok[0]) || (m_KeywordCase == sfcNoproc && m_IdentifierCase == sfcNoproc)) return std::string(tok);
    if (m_KeywordCase == m_IdentifierCase) return ApplyCase(tok, m_KeywordCase);
    const bool keyword = IsSqlReservedWord(tok) && !listName && !StandsForName(next);
    return ApplyCase(tok, keyword ? m_KeywordCase : m_IdentifierCase);
}

// The n-th token from next on, past blanks and comments: what tells a column called key from MySQL's KEY idx (..).
string_view TOneLineWriter::FollowingToken(size_t next, int n) const
{
    string_view tok;
    for (size_t j = next; n-- > 0; j += tok.size()) {
        j = Idx(SkipBlanksAndComments(m_s, Pos(j)), m_s);
        if (j >= m_s.size()) return {};
        tok = GetSqlToken(m_s, Pos(j), false, m_BackSlashEscape);
        if (tok.empty()) return {};
    }
    return tok;
}

// An AND or OR already written in front of a comment is done with, before it could be held back for the comments
// behind it: holding it too would write it twice. True when tok is that word.
bool TOneLineWriter::DropsMovedAndOr(string_view tok)
{
    if (m_Moved.empty() || m_Moved == ",") return false;
    const bool same = SameText(m_Moved, tok);
    m_Moved.clear();
    return same;
}

// An AND or OR followed by a comment waits behind it, where it is to be moved; true when it is held back. After @ or
// : it is a name (@or), not the operator.
bool TOneLineWriter::HoldsAndOrBack(string_view tok, size_t next, std::string& word)
{
    const bool andOr = m_Prev != TOutClass::Joiner && (SameText(tok, "AND") || SameText(tok, "OR"));
    if (m_AndOrMode != ssmAfterComment || !andOr) return false;
    const string_view mark = NextSeparatorMark(next);
    if (mark != "--" && (mark != "/*" || !PlainBlockComment(SkipAllBlanks(m_s, next)))) return false;
    if (!m_Pending.empty()) m_Out += m_Pending + ' ';
    m_Pending = std::move(word);
    return true;
}

void TOneLineWriter::BlankBeforeWord(size_t i, string_view tok)
{
    // A # name glued to the operator before it stays glued (=#tmp).
    if (!(tok[0] == '#' && m_Prev == TOutClass::Operator && m_LastOperatorEnd == i)) BlankIfAfterOperand();
    // A word the input set apart from an @, : or . before it stays apart: @NAMESPACE@ to is no @to, x. 5 no x.5.
    if (m_Prev == TOutClass::Joiner && ApartInInput(i)) Blank();
}

// A string prefix stays glued to its literal: N'..', E'..', X'..', B'..', U&'..', and U& to its name U&"..". The
// index after the literal, 0 when tok is no such prefix.
size_t TOneLineWriter::PrefixedLiteral(string_view tok, size_t next, const std::string& word)
{
    if (tok.size() != 1) return 0;
    const char u = static_cast<char>(tok[0] & ~0x20);
    size_t quote = npos;
    if ((u == 'N' || u == 'E' || u == 'X' || u == 'B') && At(m_s, next) == '\'')
        quote = next;
    else if (u == 'U' && At(m_s, next) == '&' && (At(m_s, next + 1) == '\'' || At(m_s, next + 1) == '"'))
        quote = next + 1;
    if (quote == npos) return 0;
    const size_t e = QuoteEnd(quote);
    m_Out += word;
    m_Out.append(m_s.substr(next, e - next));
    if (m_s[quote] == '\'') m_StringEnd = e;
    return e;
}

// Only names holding non-ASCII characters are quoted; $1, $$, #tmp, %, ~ and numbers never are.
void TOneLineWriter::WriteWord(const std::string& word)
{
    const bool quote = m_QuoteOption >= sfqDoubleQuote && m_QuoteOption <= sfqBackQuote && !IsDigit(word[0]) &&
                       word[0] != '$' && word[0] != '#' && HasNonAscii(word);
    if (!quote) {
        m_Out += word;
        return;
    }
    static constexpr char kOpen[] = {0, '"', '[', '`'};
    static constexpr char kClose[] = {0, '"', ']', '`'};
    m_Out += kOpen[m_QuoteOption];
    m_Out += word;
    m_Out += kClose[m_QuoteOption];
}

} // namespace

std::string FormatSqlOneLine(std::string_view sql, TTextPos startPos, TTextPos endPos, TSqlFormatCase keywordCase,
                             TSqlFormatCase identifierCase, int quoteOption, bool commentAfterNoSpace,
                             bool backSlashEscape, int commaMode, int andOrMode, bool backSlashUnsure,
                             std::string_view lineEnd, const TPassedTo* passed)
{
    const size_t start = Idx(startPos, sql);
    const size_t end = endPos < 1 ? 0 : std::min(static_cast<size_t>(endPos), sql.size());
    if (start >= end) return {};
    TOneLineWriter writer(sql, keywordCase, identifierCase, quoteOption, commentAfterNoSpace, backSlashEscape,
                          commaMode, andOrMode, backSlashUnsure && !backSlashEscape, lineEnd, passed);
    return writer.Run(start, end);
}

} // namespace kdn2
