// The one-line SQL formatter (/FORMATSQLLINE, and the first pass of the multi-line layout): one line of tokens with
// the blanks their classes ask for.
#pragma once

#include <functional>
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

// Told how far a reading has come through its text, now and then as it goes: the caller may let go of the text
// before, as long as what is read of it again reads the same.
using TPassedTo = std::function<void(size_t)>;

// The stretch startPos..endPos (1-based, both included) of sql on one line: single blanks between tokens as their
// classes ask, words in the requested case, non-ASCII names quoted on request, separators moved across comments.
// Line breaks (lineEnd) remain only after line comments, around statement ends, "/" and GO lines, psql
// meta-command lines and between literals continued on a new line; those inside literals and comments are kept as
// read. backSlashEscape and backSlashUnsure read as the fields of TSqlFormatOptions. passed, given, is told how far
// the pass has read sql, as it goes (not its end: the caller knows when the pass is done).
std::string FormatSqlOneLine(std::string_view sql, TTextPos startPos, TTextPos endPos, TSqlFormatCase keywordCase,
                             TSqlFormatCase identifierCase, int quoteOption, bool commentAfterNoSpace,
                             bool backSlashEscape, int commaMode, int andOrMode, bool backSlashUnsure = false,
                             std::string_view lineEnd = "\r\n", const TPassedTo* passed = nullptr);

} // namespace kdn2
