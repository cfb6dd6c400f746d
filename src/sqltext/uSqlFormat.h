// The multi-line SQL formatter (/FORMATSQL), laid out on the one-line formatter's text; includes both formatters'
// public parts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/uOption.h"
#include "sqltext/uSqlFormatLine.h"
#include "sqltext/uSqlFormatSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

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

// sql laid out over several lines from baseIndent (in indent characters); lines end in options.LineEnd, the text in
// one CR.
std::string FormatSql(std::string_view sql, int baseIndent = 0, const TSqlFormatOptions& options = {});

// FormatSql of a text its caller lets go of as it is read, so that a large script is not held beside its layout:
// passed is told how far the reading has come, and the text's size once it is read whole; none of it is read after
// that. Given write, the lines laid out go to it as they are finished and only the text after them is returned
// (all of it when the columns are aligned, which takes the whole text): FormatSql's text is what write got joined
// to the returned text.
std::string FormatSqlPassing(std::string_view sql, int baseIndent, const TSqlFormatOptions& options,
                             const TPassedTo& passed, const std::function<void(std::string_view)>& write = {});

} // namespace kdn2
