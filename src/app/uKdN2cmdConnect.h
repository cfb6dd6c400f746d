// The /Connect switch: its short form expanded into a connection string and the normalisation of every string.
#pragma once

#include <string>
#include <string_view>

namespace kdn2 {

// The connection string of a /Connect value: the short form (keyword, ":", user, "/", password, "@", then the TNS
// name for Oracle or server[:port]/database) expanded, any other value unchanged. The account ends at the last "@",
// so a password may hold "@" (and "/"); a server or database after it may not. A user or password holding ";" or a
// double quote is written as one quoted entry, so it reaches the server as typed.
std::string ConnectSwitchToConnectionString(const std::string& sValue);

// Gives a string with a ProviderName "UseUnicode=True" unless it has a value, and copies UseUnicode into
// UseUnicodeMetaData.
std::string NormalizeConnectionString(const std::string& sConnectionString);

} // namespace kdn2
