// What both SQL formatters read alike: character classes, where quoted texts, comments, words, operators and
// bracketed groups end, the stretches that the two readings of backslashes dispute, and the guess between them.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// True when sql reads as MySQL (backslash escapes inside '...' and "...", # comments anywhere): read without them a
// quoted text is still open at its end, read with them every quoted text closes.
bool GuessBackSlashEscape(std::string_view sql);

// The formatters' shared scanners. They index from 0; the routines of uSqlSupport count from 1.
namespace sqlformat {

using std::size_t;
using std::string_view;
constexpr size_t npos = string_view::npos;

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsSpaceTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsAllBlank(string_view s)
{
    for (char c : s)
        if (!IsBlank(c)) return false;
    return true;
}
inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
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

// Characters that change their meaning first on a line: # begins a comment there, a backslash a meta-command line.
// Where either is code (a # b, #tmp), no line may begin with it.
inline bool IsLineStartMark(char c) { return c == '#' || c == '\\'; }

inline char CloserOf(char c)
{
    switch (c) {
    case '[': return ']';
    case '{': return '}';
    default: return ')';
    }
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

// Stretches [first, second) of a text in ascending order.
using TStretches = std::vector<std::pair<size_t, size_t>>;

struct TGroupEnd {
    size_t end; // index just after the closer, or the text's end
    bool closed;
    bool straddled = false; // a stretch the readers dispute begins inside and ends behind the closer
};

size_t LineCommentEnd(string_view s, size_t i);

size_t BlockCommentEnd(string_view s, size_t i);

size_t SkipAllBlanks(string_view s, size_t i);

// True when the quote at i opens an E'...' string, whose backslashes escape whatever the caller's setting.
bool IsEscapeString(string_view s, size_t i);

// Index just after the quoted text (' " ` or [) that opens at i; the end of the text when unclosed. A doubled closer
// stands for itself in a quoted name too ("a""b", `a``b`): the name is one, never two names a blank could part. A
// bracket is no name in PostgreSQL (a[b[1]]), so "]]" ends it as before.
size_t QuotedEnd(string_view s, size_t i, bool backSlashEscape);

// Index just after the dollar-quoted text ($$..$$, $tag$..$tag$) that opens at i, a token's start, 0 when none
// does: a literal the formatters copy as it stands, as the script splitter reads it.
size_t DollarQuoteEnd(string_view s, size_t i);

// Index just after the word that begins at i (letters, digits, _ $ # and non-ASCII characters); a number ends
// where a dollar-quoted literal begins (1$$x$$), as no number holds a "$". Byte scanners step over words with it,
// so that they meet a "$" only where the token readers do.
size_t WordEnd(string_view s, size_t i);

// A "#" that begins a comment to the end of its line: anywhere where the text reads as MySQL, else only as the first
// character of a line, where no PostgreSQL operator (a # b, #-, #>>) stands in practice.
bool IsHashComment(string_view s, size_t i, bool anywhere);

// The "--" at i begins a comment for every reader: MySQL reads one only where a blank or a control character
// follows the dashes (3--2 is three minus minus two there).
bool IsDashCommentForAll(string_view s, size_t i);

// A backslash that begins its line begins a psql meta-command (\echo, \set, \i), which runs to the line's end.
bool IsMetaCommand(string_view s, size_t i);

// A "." first on its line begins a sqlite3 shell command (.bail on, .mode csv) where a statement may begin; the
// caller knows whether one may.
bool IsDotCommandLine(string_view s, size_t i);

// A mysql/mariadb client command first on its line ("source <file>", "use <name>", "charset <name>", "status"
// and the like), which the client reads as its line whole, where a statement may begin; the caller knows whether
// one may. Written with the next statement on one line, its argument would take that statement in.
bool IsClientCommandLine(string_view s, size_t i);
// Whether the mariadb client's command stands at i, wherever on its line (IsClientCommandLine less the line start).
bool IsClientCommandAt(string_view s, size_t i);
// Whether a client command word (use, status, print, ...) follows i on the same line: after a ";" the client reads
// it as text of the next statement, and moved to a line start of its own it would be obeyed instead.
bool ClientWordAfter(string_view s, size_t i);
// Whether a backslash command of the client (psql's \gset, \echo; the mariadb client's \g, \G) begins at i after text
// on its line: the client reads it to the line's end and runs what stands before it. MariaDB's \N (NULL) is code.
bool IsTrailingClientCommand(string_view s, size_t i);
// Whether a client's backslash command (psql's \set, \echo, \i, ...) begins at i, where a statement may begin: after a
// statement's end on its line, the client reads it to the line's end.
bool IsStatementStartCommand(string_view s, size_t i);
// Whether MariaDB's \N (NULL) stands at i.
bool IsBackslashNull(string_view s, size_t i);

// Index of the line end of the sqlite3 command line at i, or of a later one where a literal or comment that the
// formatters' reading opens on it has ended: up to there the text is written as read for either reader.
size_t DotCommandEnd(string_view s, size_t i, bool backSlashEscape);

// Index just after the block comment at i as PostgreSQL reads it: every "/*" inside opens one more level.
size_t NestedCommentEnd(string_view s, size_t i);

// Index just after the stretch beginning at the token at i that the readers of a script take differently: MySQL
// (# begins a comment anywhere), PostgreSQL (block comments nest) and the formatters' own reading (a # inside a line
// is code, the first "*/" ends a comment). 0 when they agree about that token. The stretch runs until all three
// read code again at one place, so nothing inside it may change: a # stretch ends at the end of its line (or later,
// behind a literal the code reading opened on it), and that line break must stay.
size_t ReadersDisputeEnd(string_view s, size_t i, bool backSlashEscape);

// ReadersDisputeEnd for a scan that goes forward through a text: it reads the token at i only where the readers may
// disagree (at a "/*", or within reach of a #), so that a text without either costs next to nothing.
class TDisputeScanner {
public:
    TDisputeScanner(string_view s, bool backSlashEscape) : m_s(s), m_BackSlashEscape(backSlashEscape) {}
    size_t EndAt(size_t i);

private:
    string_view m_s;
    bool m_BackSlashEscape;
    // The next # ahead of the scan (npos: none up to m_SearchedTo), and where its run of word or operator characters
    // begins: only a token starting in between can hold it. The search ahead widens step by step, so that a scan
    // that stops early (a bracketed group's end) has not read the whole text.
    size_t m_Hash = npos, m_RunStart = 0, m_SearchedTo = 0, m_Window = 256;
};

// Index of the line break ending the line that holds i, or the text's end.
size_t LineEndAt(string_view s, size_t i);

// Where reading backslashes as escapes and reading them as plain characters disagree about what is quoted, from i
// on. Each stretch begins at a quote both readings open and ends where both read code again; nothing inside it may
// change, as either reading may be the database's.
TStretches DisputedStretches(string_view s, size_t i);

// Index just after the disputed stretch that begins at i, 0 when none does.
size_t DisputedEnd(const TStretches* disputed, size_t i);

// Only blanks holding a line break stand between from and to: a string literal at to continues the one that ended
// at from, which PostgreSQL reads as one literal only while the line break stays.
bool ContinuesString(string_view s, size_t from, size_t to);

// The line holding i has only spaces and tabs before i, and a line break before them.
bool IsLineStart(string_view s, size_t i);

// Only spaces and tabs follow i up to the end of its line or of the text.
bool IsLineEnd(string_view s, size_t i);

// A "/" that stands alone on its line ends a block; anywhere else it divides.
bool IsSlashTerminator(string_view s, size_t i);

// The GO of length n at i begins its line and is followed by a blank or the end: a batch separator, not go.x.
bool IsGoSeparator(string_view s, size_t i, size_t n);

// The end of the bracketed group opening at i, skipping inner groups, quoted texts, bracketed names and comments.
// The stack of closers lives on the heap, so nesting depth is bounded by memory, not by the call stack. Where a
// stretch the readers dispute holds the closer (f(x #> 'a') followed by a line break), the group is straddled: to
// MySQL the closer is comment text, so no layout may take the bracket for a group.
TGroupEnd FindGroupEnd(string_view s, size_t i, bool backSlashEscape, const TStretches* disputed = nullptr);

// Length of the operator that begins at i, 0 when none does. A run of operator characters is one operator, as
// PostgreSQL reads it, so that no blank ever splits <-> or ~= into other operators; the run ends before a "--" or
// "/*" and before an @ or # that begins a name (=@id, =#tmp; the writers keep the two glued, so that a<@b and
// a?#b read as before either way), and a trailing + or - splits off (a=-1) unless the run holds one of
// ~ ! @ # % ^ & | ?. The colon pairs :: and := are operators too.
size_t OperatorLength(string_view s, size_t i);

// Length of the operator of two or more characters that begins at i, 0 when none does.
size_t MatchOperator(string_view s, size_t i);

// Index just after the closer of a quoted text continued from i; npos when the line ends first.
size_t ContinueQuote(string_view line, size_t i, char closer, bool escapes);

} // namespace sqlformat
} // namespace kdn2
