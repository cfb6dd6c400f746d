// What the access layer reads in a statement's text before a back end sends it: its ":name" parameter markers, a
// second statement, a COPY that needs a client program, a NUL character; each read as the back end's database reads
// quoted texts, quoted names and comments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqltext/uSqlReading.h"

namespace kdn2 {

// How a statement is read where its back end gives no reading of its own: dollar quotes, and a backslash escaping the
// next character inside quotes with backslashEscapes (MySQL's default).
TSqlReading DefaultDbReading(bool backslashEscapes);

// One ":name" parameter marker of a statement text (byte offset from 0 and length including the colon).
struct TDbParamMarker {
    size_t Pos = 0;
    size_t Length = 0;
    std::string Name;
};

// The ":name" markers of sql, outside quoted texts, quoted names and comments; "::" is no marker (a cast).
// With backslashEscapes a backslash escapes the next character inside quotes (MySQL's default).
std::vector<TDbParamMarker> FindParamMarkers(std::string_view sql, bool backslashEscapes = false);
// The same, quoted texts and comments read by the rules of the back end's database.
std::vector<TDbParamMarker> FindParamMarkers(std::string_view sql, const TSqlReading& reading);

// Offset of a second statement in sql: the first character after a ";" outside quotes, quoted names and comments
// that is neither a blank, a comment nor another ";". None when the text holds one statement. firstSemicolon, when
// given, receives the offset of the first such ";" (npos when there is none).
std::optional<size_t> FindSecondStatement(std::string_view sql, bool backslashEscapes = false,
                                          size_t* firstSemicolon = nullptr);
std::optional<size_t> FindSecondStatement(std::string_view sql, const TSqlReading& reading,
                                          size_t* firstSemicolon = nullptr);

// The one message every back end gives for a text holding more than one statement; position (from 1, UTF-16 units)
// of the second one, 0 or less when unknown.
std::string MoreThanOneStatementMessage(int position);

// The one message every PostgreSQL road gives for COPY ... FROM STDIN or TO STDOUT, which needs a client program.
std::string ClientCopyMessage();
// True when sql, read by the rules, is a COPY whose rows come from or go to the client (FROM STDIN, TO STDOUT).
bool IsClientCopy(std::string_view sql, const TSqlReading& reading);

// Raises, with the line and position of the byte, when sql holds a NUL.
void RefuseNulInStatement(std::string_view sql);

} // namespace kdn2
