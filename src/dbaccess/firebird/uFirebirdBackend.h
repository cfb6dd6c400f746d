// The InterBase/Firebird back end of the database-access layer (libfbclient): its one public entry point.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed Firebird connection (a server by "host/port:path", or a database file through the embedded engine).
std::unique_ptr<TDbConnection> CreateFirebirdConnection();

// iconv's name of a Firebird character set ("WIN1252" gives "CP1252"); empty for one whose texts need no
// conversion (UTF8, UNICODE_FSS, and NONE and OCTETS, whose texts are the bytes as they stand); a name the table
// does not hold comes back as it is, for iconv to know or not.
std::string FirebirdCharsetIconvName(std::string_view charset);

// The encoding by which Firebird itself reads and writes the character set charset, iconvName being what
// FirebirdCharsetIconvName gives for it: iconv's table, but Firebird's own for SJIS_0208 and EUCJ_0208, which no
// table of iconv's matches. Raises where iconv does not know iconvName.
std::unique_ptr<TEncoding> MakeFirebirdEncoding(std::string_view charset, const std::string& iconvName);

} // namespace kdn2
