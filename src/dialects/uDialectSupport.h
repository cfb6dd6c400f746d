// Small routines the dialects share while they recognise a connection and set up its session: the local time-zone
// abbreviation, the system code page test, the pack's provider name and guarded statements.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

class TKdExConnection;
class EDbError;

// The local zone's abbreviation for an offset east of Greenwich in seconds, as the run-time library forms it:
// "GMT" for zero, else "GMT", the sign, two-digit hours and, when there are minutes, ":" and two-digit minutes.
std::string TimeZoneAbbreviation(long nOffsetSeconds);
// TimeZoneAbbreviation of the operating system's local zone at this moment.
std::string LocalTimeZoneAbbreviation();
// The offset from UTC of the operating system's local zone at this moment, in whole minutes east (the minutes of
// LocalTimeZoneAbbreviation).
int LocalOffsetMinutes();

// True when the system's ANSI code page is 932: the locale's charset is Shift_JIS in one of its names.
bool IsSystemCodePage932();

// The back end the internal provider opened ("PostgreSQL", "Redshift" ...); for another provider the one its
// connection string names, so a stand-in provider is judged as the real one would be.
std::string InternalProviderName(const TKdExConnection& connection);

// The first and last UTF-8 character of a text (empty for an empty text).
std::string FirstChar(std::string_view text);
std::string LastChar(std::string_view text);

// True for a plain identifier: a letter or "_" first, then letters, digits, "_", "$" or "#".
bool IsIdentifierName(std::string_view text);

// True when a catalogue query failed for a reason the reader may fall back over: the object is missing (an old
// server without the view or table), the user lacks the privilege, or the server or driver lacks the feature. The
// log then says which fact was not read and why; the caller rethrows every other error, so a query that breaks for
// another reason (a lost connection, a time-out, a mistake in it) ends the run instead of leaving a fact out.
bool CatalogGap(TKdExConnection& connection, const EDbError& e, const std::string& sFact);
// The cause of an error of a server reached through its vendor's ODBC driver (Oracle, Db2, SQL Server, Netezza,
// Informix, Sybase ...): those drivers answer a missing catalogue view or privilege with the syntax-or-access state
// 42000 as often as with a typed one, and a syntax error with the same state, so for 42000 the vendor's own error
// number decides (TDBVendorOp::KindOfNativeError).
TDbErrorKind OdbcErrorKind(TKdExConnection& connection, const EDbError& e);
// CatalogGap for the servers reached through their vendors' ODBC drivers only, by OdbcErrorKind.
bool OdbcCatalogGap(TKdExConnection& connection, const EDbError& e, const std::string& sFact);
// The kind a table of a vendor's error numbers gives nNativeCode; Other for a number it does not hold.
TDbErrorKind KindOfNumber(int nNativeCode, std::span<const std::pair<int, TDbErrorKind>> numbers);

// True when a probe or a session setting sSql failed because the server refused it: its parser did not read it, or
// the object, privilege or feature it names is missing. Every other error (a lost connection, a time-out) the
// caller rethrows.
bool IsRefusedProbe(TKdExConnection& connection, const EDbError& e, const std::string& sSql);
// Runs a statement; returns false when the server refused it (IsRefusedProbe) and raises any other error.
bool TryExecuteSQL(TKdExConnection& connection, const std::string& sSql);
// Query1 that returns false when the server refused the query (IsRefusedProbe) and raises any other error.
bool TryQuery1(TKdExConnection& connection, const std::string& sSql, std::string* answer = nullptr);

} // namespace kdn2
