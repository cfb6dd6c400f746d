// The SQL formatters: the one-line normaliser and the multi-line layout built on it.
#pragma once

#include <string>
#include <string_view>

#include "base/uOption.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// Quoting of words that hold non-ASCII characters, as the formatters take it: 0 none, 1 "..", 2 [..], 3 `..`.
enum TSqlFormatQuote : int { sfqNone = 0, sfqDoubleQuote = 1, sfqBracket = 2, sfqBackQuote = 3 };

// How the one-line pass moves a comma (or AND/OR) across a line comment: 0 not at all, 1 in front of the comment,
// 2 behind it.
enum TSqlSeparatorMove : int { ssmNone = 0, ssmBeforeComment = 1, ssmAfterComment = 2 };

// The layout settings of FormatSql; the defaults are those of the /FORMATSQL mode.
struct TSqlFormatOptions {
    int LineFeedPos = 100;           // a line this wide beyond its indent is continued on a new line
    int ParenthesesLineFeedPos = 50; // a bracketed group shorter than this stays on one line
    TSqlFormatCase KeywordCaseOption = sfcNoproc;
    TSqlFormatCase IdentifierCaseOption = sfcNoproc;
    TSqlFormatCommaPositon CommaPosition = scpBefore;
    TSqlFormatCommaPositon AndOrPosition = scpBefore;
    bool ChangeCommaComment = false; // move commas, AND and OR across line comments to their side
    bool IndentType = false;         // true: one tab per level; false: IndentWidth spaces
    int IndentWidth = 2;
    int LineCommentPos = 51; // column of a trailing "--" comment; -1 puts it on a line of its own
    bool DoubleIndent = false;
    bool AlignColumn = false; // align the AS of select lists and the line comments
    int QuoteOption = sfqNone;
    bool CommentAfterNoSpace = false; // no blank or line break after a block comment
    bool BackSlashEscape = false;     // MySQL: backslash escapes inside '...' and "...", # comments anywhere
    // The script's reading is not known: wherever reading backslashes as escapes or as plain characters gives other
    // quoted texts, the whole disputed stretch is written as it stands.
    bool BackSlashUnsure = false;
    std::string_view LineEnd = "\r\n"; // the formatter's own line breaks; those inside literals are kept as read
    bool BlockCommentIndependentLine = true;
    bool IndependentSemicolon = false;
    bool JoinOnLineEnd = false;
    const TWidthSupport* WidthSupport = nullptr; // null: DefaultWidthSupport()
};

// The stretch startPos..endPos (1-based, both included) of sql on one line: single blanks between tokens as their
// classes ask, words in the requested case, non-ASCII names quoted on request, separators moved across comments.
// Line breaks (lineEnd) remain only after line comments, around statement ends, "/" and GO lines, psql
// meta-command lines and between literals continued on a new line; those inside literals and comments are kept as
// read. backSlashEscape and backSlashUnsure read as the fields of TSqlFormatOptions.
std::string FormatSqlOneLine(std::string_view sql, TTextPos startPos, TTextPos endPos, TSqlFormatCase keywordCase,
                             TSqlFormatCase identifierCase, int quoteOption, bool commentAfterNoSpace,
                             bool backSlashEscape, int commaMode, int andOrMode, bool backSlashUnsure = false,
                             std::string_view lineEnd = "\r\n");

// True when sql reads as MySQL (backslash escapes inside '...' and "...", # comments anywhere): read without them a
// quoted text is still open at its end, read with them every quoted text closes.
bool GuessBackSlashEscape(std::string_view sql);

// sql laid out over several lines from baseIndent (in indent characters); lines end in options.LineEnd, the text in
// one CR.
std::string FormatSql(std::string_view sql, int baseIndent = 0, const TSqlFormatOptions& options = {});

} // namespace kdn2
