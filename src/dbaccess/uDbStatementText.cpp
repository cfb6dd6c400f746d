// What the access layer reads in a statement's text before a back end sends it.
#include "dbaccess/uDbStatementText.h"

#include <fmt/format.h>

#include "base/uConvert.h"
#include "base/uSysUtils.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// Letters, digits, '_', '$', '#' and every byte from 0x80 up, so each byte of a UTF-8 name stays
// inside the word; callers that read '#' as a comment start stop a name there themselves.
bool IsNameByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c >= 0x80;
}

} // namespace

// Every field other than these two keeps the default of TSqlReading.
TSqlReading DefaultDbReading(bool backslashEscapes)
{
    TSqlReading reading;
    reading.BackslashEscapes = backslashEscapes;
    reading.DollarQuotes = true;
    return reading;
}

std::vector<TDbParamMarker> FindParamMarkers(std::string_view sql, bool backslashEscapes)
{
    return FindParamMarkers(sql, DefaultDbReading(backslashEscapes));
}

// Walks the text once, jumping over bracketed names and every span SqlSpanAt does not call code,
// and reads a marker only at a colon in plain code.
std::vector<TDbParamMarker> FindParamMarkers(std::string_view sql, const TSqlReading& reading)
{
    std::vector<TDbParamMarker> markers;
    // Only a colon starts a marker: a statement without one (most of a script) is not read span by span.
    if (sql.find(':') == std::string_view::npos) return markers;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '[') {
            const size_t end = sql.find(']', i + 1);
            // A bracket with no closing ']' swallows the rest of the text, so no marker is found
            // after it.
            i = end == std::string_view::npos ? sql.size() : end + 1;
            continue;
        }
        // SqlSpanAt counts positions from 1: i + 1 goes in, and After - 1 turns the span's end
        // back into a 0-based index.
        if (const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, reading); span.Kind != skCode) {
            i = static_cast<size_t>(span.After - 1);
            continue;
        }
        if (c == ':') {
            if (i + 1 < sql.size() && sql[i + 1] == ':') {
                // A cast (a::int) or a run of colons: none of them starts a marker.
                while (i < sql.size() && sql[i] == ':') ++i;
                continue;
            }
            if (IsGluedLabelColon(sql, static_cast<TTextPos>(i) + 1, reading)) {
                ++i;
                continue;
            }
            size_t j = i + 1;
            // With hash comments a '#' ends the name, since it opens a comment there; in "WHERE id
            // = :id1" the colon at 11 gives j = 15 and the marker {11, 4, "id1"}.
            while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j])) &&
                   !(reading.HashComments && sql[j] == '#'))
                ++j;
            // A colon followed by no name byte (": " or a colon at the end) gives no marker.
            if (j > i + 1) markers.push_back({i, j - i, std::string(sql.substr(i + 1, j - i - 1))});
            i = j;
        } else {
            ++i;
        }
    }
    return markers;
}

std::optional<size_t> FindSecondStatement(std::string_view sql, bool backslashEscapes, size_t* firstSemicolon)
{
    return FindSecondStatement(sql, DefaultDbReading(backslashEscapes), firstSemicolon);
}

// The first ';' that ends a statement sets afterSemicolon; from then on, the first byte that is
// not a blank, a comment or another ';' is returned. In "SELECT 1; ; -- x\n SELECT 2" that gives
// 18, with firstSemicolon set to 8.
std::optional<size_t> FindSecondStatement(std::string_view sql, const TSqlReading& reading, size_t* firstSemicolon)
{
    bool afterSemicolon = false;
    TSqlBodyFollower bodies(reading.Bodies);
    if (firstSemicolon) *firstSemicolon = std::string_view::npos;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const size_t at = i;
        // The span is read before the ';' tests so that a ';' inside a comment is skipped along
        // with the comment.
        const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, reading);
        if (span.Kind == skComment) {
            i = static_cast<size_t>(span.After - 1);
            continue;
        }
        // While the follower says a body is open, a ';' separates that body's own statements; once
        // the first terminator is passed, bodies no longer matter.
        if (c == ';' && !afterSemicolon && bodies.InBody()) {
            // A statement of a body: the statement goes on.
            bodies.Token(";");
            ++i;
            continue;
        }
        if (c == ';') {
            if (firstSemicolon && !afterSemicolon) *firstSemicolon = i;
            afterSemicolon = true;
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) <= ' ') {
            ++i;
            continue;
        }
        if (afterSemicolon) return at;
        // An opener span is stepped over whole without a token; other non-code spans, such as
        // quoted texts, reach the follower as one empty token.
        if (span.Kind == skCodeOpener) {
            i = static_cast<size_t>(span.After - 1);
        } else if (span.Kind != skCode) {
            bodies.Token({});
            i = static_cast<size_t>(span.After - 1);
        } else if (c == '[') {
            bodies.Token({});
            const size_t end = sql.find(']', i + 1);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (IsNameByte(static_cast<unsigned char>(c)) && c != '#') {
            size_t j = i + 1;
            while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j])) &&
                   !(reading.HashComments && sql[j] == '#'))
                ++j;
            bodies.Token(sql.substr(i, j - i));
            i = j;
        } else {
            bodies.Token(sql.substr(i, 1));
            ++i;
        }
    }
    return std::nullopt;
}

std::string ClientCopyMessage()
{
    return "COPY ... FROM STDIN and COPY ... TO STDOUT copy rows between the server and its client program, which "
           "/RUNSQL does not do: load a CSV or TSV file into a table with /IMPORT, write one with /EXPORT.";
}

// Collects the upper-cased words outside parentheses: "copy t from stdin" gives COPY, T, FROM,
// then STDIN returns true, and in "COPY (SELECT 1) TO STDOUT" the inner words are passed over.
bool IsClientCopy(std::string_view sql, const TSqlReading& reading)
{
    // The words outside quotes, comments and brackets: COPY first, then FROM STDIN or TO STDOUT.
    std::vector<std::string> words;
    int depth = 0;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        const TSqlSpan span = SqlSpanAt(sql, static_cast<TTextPos>(i) + 1, reading);
        if (span.Kind != skCode) {
            i = static_cast<size_t>(span.After - 1);
            continue;
        }
        if (c == '(' || c == ')') {
            // A ')' with no open '(' leaves depth at 0.
            depth += c == '(' ? 1 : depth > 0 ? -1 : 0;
            ++i;
            continue;
        }
        if (depth == 0 && IsNameByte(static_cast<unsigned char>(c))) {
            size_t j = i + 1;
            while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j]))) ++j;
            std::string word(sql.substr(i, j - i));
            for (char& ch : word)
                if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (words.empty() && word != "COPY") return false;
            if (!words.empty() &&
                ((words.back() == "FROM" && word == "STDIN") || (words.back() == "TO" && word == "STDOUT")))
                return true;
            words.push_back(std::move(word));
            i = j;
            continue;
        }
        // Punctuation before the first word, as in "(COPY ...", means the text does not start with
        // COPY.
        if (words.empty() && static_cast<unsigned char>(c) > ' ') return false;
        ++i;
    }
    return false;
}

std::string MoreThanOneStatementMessage(int position)
{
    std::string message = "The text holds more than one statement, and only one runs per call";
    if (position > 0) message += fmt::format(" (the second begins at position {})", position);
    return message + ". End each statement with the script's separator (/Separator=).";
}

void RefuseNulInStatement(std::string_view sql)
{
    const size_t nul = sql.find('\0');
    if (nul == std::string_view::npos) return;
    int line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < nul; ++i) {
        if (sql[i] == '\n' || (sql[i] == '\r' && (i + 1 >= sql.size() || sql[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    throw Exception(fmt::format("The statement holds a NUL character at line {}, position {}; it is not run.", line,
                                Utf16Position(sql.substr(lineStart), static_cast<TTextPos>(nul - lineStart + 1))));
}

} // namespace kdn2
