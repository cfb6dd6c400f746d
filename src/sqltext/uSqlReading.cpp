// How a database reads the text of a statement.
#include "sqltext/uSqlReading.h"

#include <algorithm>
#include <cctype>

#include "base/uSysUtils.h"
#include "sqltext/uSqlFormatSupport.h"

namespace kdn2 {

namespace {

using sqlformat::IsDigit;

// A byte that continues a word: a quote right after it belongs to no E'...' prefix ("some'x'" is not one).
bool IsQuoteWordByte(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '$' || b >= 0x80;
}

// Position after the E'...' text whose quote is at pos: a backslash escapes the next byte, '' is a quote too.
TTextPos SkipEscapeString(std::string_view s, TTextPos pos)
{
    const TTextPos len = TextLength(s);
    TTextPos p = pos + 1;
    while (p <= len) {
        const char c = CharAt(s, p);
        if (c == '\\') {
            p += 2;
        } else if (c == '\'') {
            if (CharAt(s, p + 1) != '\'') return p + 1;
            p += 2;
        } else {
            ++p;
        }
    }
    return len + 1;
}

// Position after the q'<d>...<d>' text whose quote is at pos; past the end when it is not closed.
TTextPos SkipAlternativeQuote(std::string_view s, TTextPos pos)
{
    const TTextPos len = TextLength(s);
    const char open = CharAt(s, pos + 1);
    const char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
    for (TTextPos p = pos + 2; p < len; ++p)
        if (CharAt(s, p) == close && CharAt(s, p + 1) == '\'') return p + 2;
    return len + 1;
}

// Position after the block comment at pos, counting inner "/*" when comments nest.
TTextPos SkipComment(std::string_view s, TTextPos pos, bool nested)
{
    if (!nested) return SkipBlockComment(s, pos);
    const TTextPos len = TextLength(s);
    int depth = 1;
    TTextPos p = pos + 2;
    while (p < len) {
        const char c = CharAt(s, p), next = CharAt(s, p + 1);
        if (c == '*' && next == '/') {
            p += 2;
            if (--depth == 0) return p;
        } else if (c == '/' && next == '*') {
            ++depth;
            p += 2;
        } else {
            ++p;
        }
    }
    return len + 1;
}

} // namespace

TSqlSpan SqlSpanAt(std::string_view s, TTextPos pos, const TSqlReading& reading)
{
    const TTextPos end = TextLength(s) + 1;
    const char c = CharAt(s, pos);
    const char next = CharAt(s, pos + 1);
    auto span = [&](TSqlSpanKind kind, TTextPos after) { return TSqlSpan{kind, std::clamp(after, pos + 1, end)}; };
    switch (c) {
    case '\'':
    case '"':
    case '`':
        return span(skQuoted, SkipQuotedText(s, pos,
                                             (reading.BackslashEscapes && c != '`') ||
                                                 (reading.StringBackslashEscapes && c == '\'')));
    case 'E':
    case 'e':
        if (reading.EscapeStrings && next == '\'' && !IsQuoteWordByte(CharAt(s, pos - 1)))
            return span(skQuoted, SkipEscapeString(s, pos + 1));
        break;
    case 'Q':
    case 'q':
        // The delimiter is any byte but a blank (and the quote would close it at once).
        if (reading.AlternativeQuotes && next == '\'' && !IsQuoteWordByte(CharAt(s, pos - 1)) &&
            pos + 2 <= TextLength(s) && static_cast<unsigned char>(CharAt(s, pos + 2)) > ' ')
            return span(skQuoted, SkipAlternativeQuote(s, pos + 1));
        break;
    case '$':
        if (reading.DollarQuotes && !IsQuoteWordByte(CharAt(s, pos - 1)))
            if (const TTextPos after = SkipDollarQuotedText(s, pos); after > 0) return span(skQuoted, after);
        break;
    case '#':
        if (reading.HashComments) return span(skComment, SkipLineComment(s, pos));
        break;
    case '-':
        // "--*" begins the program's own pseudo-commands, whatever the database reads ("- -*" is no SQL).
        if (next == '-' && (!reading.DashCommentsNeedBlank || static_cast<unsigned char>(CharAt(s, pos + 2)) <= ' ' ||
                            CharAt(s, pos + 2) == '*'))
            return span(skComment, SkipLineComment(s, pos));
        break;
    case '/':
        if (next != '*') break;
        if (reading.ExecutableComments) {
            TTextPos p = pos + 2;
            if (CharAt(s, p) == 'M' && CharAt(s, p + 1) == '!') ++p;
            if (CharAt(s, p) == '!') {
                ++p;
                while (IsDigit(CharAt(s, p))) ++p;
                return span(skCodeOpener, p);
            }
        }
        return span(skComment, SkipComment(s, pos, reading.NestedComments));
    default: break;
    }
    return TSqlSpan{skCode, pos};
}

TSqlReading PostgreSqlReading()
{
    TSqlReading reading;
    reading.EscapeStrings = reading.DollarQuotes = reading.NestedComments = true;
    reading.Bodies.RoutineBodies = reading.Bodies.Parentheses = true;
    return reading;
}

TSqlReading MySqlReading()
{
    TSqlReading reading;
    reading.BackslashEscapes = reading.HashComments = reading.ExecutableComments = reading.DashCommentsNeedBlank =
        reading.GluedLabels = true;
    reading.Bodies.CompoundBodies = true;
    return reading;
}

TSqlReading SqliteReading()
{
    TSqlReading reading;
    reading.Bodies.TriggerBodies = true;
    return reading;
}

bool HoldsExecutableComment(std::string_view sql, const TSqlReading& reading)
{
    if (!reading.ExecutableComments || sql.find("/*") == std::string_view::npos) return false;
    const TTextPos len = TextLength(sql);
    for (TTextPos pos = 1; pos <= len;) {
        const TSqlSpan span = SqlSpanAt(sql, pos, reading);
        if (span.Kind == skCodeOpener) return true;
        pos = span.Kind == skCode ? pos + 1 : span.After;
    }
    return false;
}

bool IsPlainQuery(std::string_view sql, const TSqlReading& reading)
{
    // Words that make a query write (a WITH part that changes rows, SELECT ... INTO), lock what it reads (FOR
    // UPDATE, FOR SHARE, LOCK IN SHARE MODE) or change the session. A column named so only costs the streaming.
    static constexpr std::string_view kWriting[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE",
                                                    "UPSERT", "INTO",   "SHARE",  "LOCK",  "SET"};
    const TTextPos len = TextLength(sql);
    bool first = true;
    bool commentLast = false;
    for (TTextPos pos = 1; pos <= len;) {
        const char c = CharAt(sql, pos);
        if (static_cast<unsigned char>(c) <= ' ') {
            ++pos;
            continue;
        }
        const TSqlSpan span = SqlSpanAt(sql, pos, reading);
        // What a server runs of an executable comment depends on its version.
        if (span.Kind == skCodeOpener) return false;
        if (span.Kind != skCode) {
            commentLast = span.Kind == skComment;
            pos = span.After;
            continue;
        }
        commentLast = false;
        if (!std::isalpha(static_cast<unsigned char>(c)) && c != '_') {
            // Several statements in one text are none of this kind.
            if (c == ';') return false;
            ++pos;
            continue;
        }
        TTextPos end = pos;
        while (end <= len && (std::isalnum(static_cast<unsigned char>(CharAt(sql, end))) || CharAt(sql, end) == '_' ||
                              CharAt(sql, end) == '$'))
            ++end;
        const std::string word = UpperCase(sql.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(end - pos)));
        if (first && word != "SELECT" && word != "WITH") return false;
        first = false;
        for (std::string_view w : kWriting)
            if (word == w) return false;
        pos = end;
    }
    return !first && !commentLast;
}

bool IsGluedLabelColon(std::string_view sql, TTextPos pos, const TSqlReading& reading)
{
    const auto b = static_cast<unsigned char>(CharAt(sql, pos - 1));
    if (!reading.GluedLabels || !(std::isalnum(b) || b == '_' || b == '$' || b == '`' || b >= 0x80)) return false;
    TTextPos end = pos + 1;
    while (std::isalpha(static_cast<unsigned char>(CharAt(sql, end)))) ++end;
    const std::string word = UpperCase(sql.substr(static_cast<size_t>(pos), static_cast<size_t>(end - pos - 1)));
    return word == "LOOP" || word == "BEGIN" || word == "WHILE" || word == "REPEAT";
}

std::string OpenExecutableComments(std::string_view sql, long serverVersion, bool mariaDb)
{
    std::string out(sql);
    const TSqlReading reading = MySqlReading();
    const TTextPos len = TextLength(sql);
    bool open = false; // inside the code of an executable comment the server runs
    TTextPos pos = 1;
    while (pos <= len) {
        const char c = CharAt(sql, pos);
        if (open && c == '*' && CharAt(sql, pos + 1) == '/') {
            out[static_cast<size_t>(pos - 1)] = out[static_cast<size_t>(pos)] = ' ';
            open = false;
            pos += 2;
            continue;
        }
        const TSqlSpan span = SqlSpanAt(sql, pos, reading);
        if (span.Kind == skCode) {
            ++pos;
            continue;
        }
        if (span.Kind != skCodeOpener || open) {
            pos = span.After;
            continue;
        }
        // "/*!" or "/*M!" (MariaDB's own), then the lowest server version that runs the code, if any.
        const TTextPos markStart = pos + 2;
        const TTextPos digits = markStart + (CharAt(sql, markStart) == 'M' ? 2 : 1);
        const bool mariaOnly = CharAt(sql, markStart) == 'M';
        long version = 0;
        for (TTextPos p = digits; p < span.After; ++p) version = version * 10 + (CharAt(sql, p) - '0');
        // MariaDB reads a five-digit version of "/*!" as MySQL's and runs only what MySQL 5.6 had; its own "/*M!"
        // runs whatever version it names up to the server's.
        const long reach =
            mariaDb && !mariaOnly && span.After - digits == 5 ? std::min(serverVersion, 50699L) : serverVersion;
        const bool runs = (!mariaOnly || mariaDb) && (digits == span.After || version <= reach);
        if (runs) {
            for (TTextPos p = pos; p < span.After; ++p) out[static_cast<size_t>(p - 1)] = ' ';
            open = true;
            pos = span.After;
            continue;
        }
        // The server skips it whole, up to the first "*/": a plain comment.
        for (TTextPos p = markStart; p < span.After; ++p) out[static_cast<size_t>(p - 1)] = ' ';
        const size_t close = sql.find("*/", static_cast<size_t>(span.After - 1));
        pos = close == std::string_view::npos ? len + 1 : static_cast<TTextPos>(close) + 3;
    }
    return out;
}

} // namespace kdn2
