// SQL text scanning: positions, UTF-8 character helpers, display width, blank/comment/quote skipping, tokens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// A position in a text: 1-based byte offset; Length + 1 (or more) means the end was reached.
using TTextPos = std::ptrdiff_t;

// The byte at 1-based position pos, or '\0' outside the text; the one way scanners look past the end.
constexpr char CharAt(std::string_view s, TTextPos pos) noexcept
{
    return (pos >= 1 && pos <= static_cast<TTextPos>(s.size())) ? s[static_cast<std::size_t>(pos - 1)] : '\0';
}

// Length of s as a position count (bytes); the end-of-text position is this plus 1.
constexpr TTextPos TextLength(std::string_view s) noexcept { return static_cast<TTextPos>(s.size()); }

// Bytes of the UTF-8 character that starts at pos: 1 for ASCII and malformed bytes, 0 outside the text.
TTextPos Utf8CharLength(std::string_view s, TTextPos pos) noexcept;

// Characters of s counted as UTF-16 units: the one count for lengths and columns compared with user numbers or shown.
TTextPos Utf16Length(std::string_view s) noexcept;

// 1-based UTF-16 column (from the start of s) of the byte position pos; pos past the end counts the whole text + 1.
TTextPos Utf16Position(std::string_view s, TTextPos pos) noexcept;

// Display columns of one code point: 2 for East-Asian wide and full-width characters, 1 for all others.
int CharWidth(char32_t c) noexcept;

// Display width of a line; derive from it to substitute another width rule.
class TWidthSupport {
public:
    virtual ~TWidthSupport() = default;
    // Columns the text takes: the sum of CharWidth over its characters (a malformed byte counts 1).
    virtual TTextPos Width(std::string_view sStr) const;
};

// The process-wide width measure, used whenever a caller passes none; lives until the process ends.
const TWidthSupport& DefaultWidthSupport();

// First position at or after pos that is not a space or tab (nor CR or LF when lineBreaks is set).
TTextPos SkipBlanks(std::string_view s, TTextPos pos, bool lineBreaks);

// Position just after the first CR or LF at or after pos (the "--"); TextLength + 1 when there is none.
TTextPos SkipLineComment(std::string_view s, TTextPos pos);

// Position just after the "*/" closing the "/*" at pos (searched from pos + 2); TextLength + 1 when unclosed.
TTextPos SkipBlockComment(std::string_view s, TTextPos pos);

// First position at or after pos that is neither a space, tab, CR, LF nor inside a "--" or "/*" comment.
TTextPos SkipBlanksAndComments(std::string_view s, TTextPos pos);

// Position just after the quote closing the one at pos (' ` [ or "); '' inside '...' is an escaped quote, and with
// backSlashEscape (MySQL) a backslash escapes the next byte inside '...' and "..." (where "" is one quote too). Unclosed: TextLength + 1 (+ 2 after a final \).
TTextPos SkipQuotedText(std::string_view s, TTextPos pos, bool backSlashEscape);

// Position just after the character closing the one at pos ( ( [ { " ' ` ; others close with ")" ); with
// stopAtSemicolon a ";" returns its own position; with nested, inner groups, quotes and comments are skipped whole.
// Not found: raises Exception("No matching closing parenthesis found") when raiseWhenMissing, else TextLength + 1.
TTextPos FindClosingBracket(std::string_view s, TTextPos pos, bool stopAtSemicolon, bool nested, bool backSlashEscape,
                            bool raiseWhenMissing);

// The tag ($$ or $name$) that opens a PostgreSQL dollar-quoted text at pos, whether it is closed or not; empty
// when none opens there.
std::string_view DollarQuoteTag(std::string_view s, TTextPos pos);

// Position just after the PostgreSQL dollar-quoted text ($$...$$ or $tag$...$tag$) opening at pos, or 0 when none
// opens there or its closing tag is missing (an unclosed one is no quote: "$$" may then be part of a name).
TTextPos SkipDollarQuotedText(std::string_view s, TTextPos pos);

// The token beginning at pos, as a view into s: a quoted text or bracketed name whole (to the end when unclosed), a
// run of word characters (ASCII letters, digits, _ $ # and, unless stopAtNonAscii, every non-ASCII character), or
// else the single (UTF-8) character there; empty past the end. Advance by its size().
std::string_view GetSqlToken(std::string_view s, TTextPos pos, bool stopAtNonAscii, bool backSlashEscape);

// True for a non-empty [A-Za-z_][A-Za-z0-9_]* text.
bool IsAsciiIdentifier(std::string_view s) noexcept;

// True for a non-empty text of ASCII letters, digits, # $ _ and non-ASCII characters that does not begin with a digit.
bool IsIdentifierText(std::string_view s) noexcept;

// The text with every "'" doubled: the body of an SQL string literal, without enclosing quotes.
std::string DoubleSingleQuotes(std::string_view s);

// The first count words of sql, upper-cased, past blanks and comments; the list stops at the first thing that is
// no ASCII word.
std::vector<std::string> LeadingWords(std::string_view sql, size_t count);

// True for a Firebird routine text (CREATE, ALTER, RECREATE or CREATE OR ALTER of a PROCEDURE, TRIGGER, FUNCTION or
// PACKAGE) and EXECUTE BLOCK: their ":name" words are the body's own variables, not parameters.
bool IsFirebirdRoutineText(std::string_view sql);

} // namespace kdn2
