// How a database reads the text of a statement: which quoted texts and comments it knows. The script splitter, the
// parameter scans and the back ends' marker scans read one text alike through it.
#pragma once

#include <string>
#include <string_view>

#include "sqltext/uSqlBodies.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// The rules of one database; the defaults are the plain SQL ones ('...', "...", `...`, "--" and "/* */").
struct TSqlReading {
    // A backslash escapes the next byte inside '...' and "..." (MySQL).
    bool BackslashEscapes = false;
    // A backslash escapes the next byte inside '...' only (PostgreSQL with standard_conforming_strings off).
    bool StringBackslashEscapes = false;
    // E'...' and e'...' hold backslash escapes (PostgreSQL).
    bool EscapeStrings = false;
    // $$...$$ and $tag$...$tag$ are quoted texts (PostgreSQL).
    bool DollarQuotes = false;
    // "#" begins a comment to the end of its line (MySQL).
    bool HashComments = false;
    // "--" begins a comment only before a blank or a control character: "5--1" is 5 - -1 (MySQL).
    bool DashCommentsNeedBlank = false;
    // A word glued to a colon before LOOP, BEGIN, WHILE or REPEAT is a label ("outer:LOOP"), the colon no
    // parameter's (MySQL).
    bool GluedLabels = false;
    // "/*!", "/*!40101", "/*M!" and "/*M!100101" open code, not a comment: the server runs what they hold (MySQL).
    bool ExecutableComments = false;
    // "/*" inside a block comment opens a nested one, so the comment ends at the matching "*/" (PostgreSQL).
    bool NestedComments = false;
    // q'<d>...<d>' is a text running to the delimiter d (or the closing bracket of an opening one) and a quote,
    // whatever quotes and separators it holds (Firebird).
    bool AlternativeQuotes = false;
    // The bodies of statements a ";" inside one statement stands in.
    TSqlBodyRules Bodies;
};

// The readings of the databases whose servers read statements otherwise than plain SQL; each back end that talks
// to one of them, directly or through a driver, reads by the same one.
// E'...' strings, dollar quotes, nested block comments, BEGIN ATOMIC bodies of routines.
TSqlReading PostgreSqlReading();
// Backslash escapes, "#" comments, code inside "/*!" comments, compound statements.
TSqlReading MySqlReading();
// Trigger bodies.
TSqlReading SqliteReading();

// The text as a MySQL or MariaDB server of that version (major * 10000 + minor * 100 + patch) reads its executable
// comments: the opener and closer of each whose code runs blanked, the others left as plain comments; every byte
// stays at its place. For a driver that would take such code for a comment.
std::string OpenExecutableComments(std::string_view sql, long serverVersion, bool mariaDb);

// True when the text opens an executable comment the rules read as code ("/*!", "/*M!"): what the server runs of it
// depends on the server's version, so its first word tells nothing of what comes back.
bool HoldsExecutableComment(std::string_view sql, const TSqlReading& reading);

// True when the statement is a query that only reads rows and ends on its own last word: SELECT, or WITH whose
// parts only read; nothing in it writes, locks rows, stores into a table or variable, and no comment follows its
// end. A driver's option that reads rows a block at a time changes nothing else of such a statement; any other
// statement runs as the driver runs it without the option.
bool IsPlainQuery(std::string_view sql, const TSqlReading& reading);

// True when the colon at pos (1-based) ends a label glued to it ("outer:LOOP", "body:BEGIN") where the reading
// knows such labels: no parameter's colon.
bool IsGluedLabelColon(std::string_view sql, TTextPos pos, const TSqlReading& reading);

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
