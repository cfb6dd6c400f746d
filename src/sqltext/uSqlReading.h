// How a database reads the text of a statement: which quoted texts and comments it knows. The script splitter, the
// parameter scans and the back ends' marker scans read one text alike through it.
#pragma once

#include <string_view>

#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// The rules of one database; the defaults are the plain SQL ones ('...', "...", `...`, "--" and "/* */").
struct TSqlReading {
    // A backslash escapes the next byte inside '...' and "..." (MySQL).
    bool BackslashEscapes = false;
    // E'...' and e'...' hold backslash escapes (PostgreSQL).
    bool EscapeStrings = false;
    // $$...$$ and $tag$...$tag$ are quoted texts (PostgreSQL).
    bool DollarQuotes = false;
    // "#" begins a comment to the end of its line (MySQL).
    bool HashComments = false;
    // "/*!", "/*!40101", "/*M!" and "/*M!100101" open code, not a comment: the server runs what they hold (MySQL).
    bool ExecutableComments = false;
    // "/*" inside a block comment opens a nested one, so the comment ends at the matching "*/" (PostgreSQL).
    bool NestedComments = false;
};

// What stands at a position of a statement's text.
enum TSqlSpanKind {
    skCode,      // code: a word, an operator, a blank
    skQuoted,    // a quoted text or name, whole
    skComment,   // a comment, whole (a line comment with the line break that ends it)
    skCodeOpener // the opening of an executable comment: the code it holds follows
};

struct TSqlSpan {
    TSqlSpanKind Kind = skCode;
    // Position just after the span (at most the text's end + 1); pos itself for code.
    TTextPos After = 0;
};

// The quoted text, comment or executable-comment opening that begins at pos (1-based), read by the rules; code when
// none begins there. An unclosed quote or comment runs to the end of the text.
TSqlSpan SqlSpanAt(std::string_view s, TTextPos pos, const TSqlReading& reading);

} // namespace kdn2
