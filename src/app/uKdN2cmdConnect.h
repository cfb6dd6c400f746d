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

// A /Connect value with every secret as the connection reads it replaced by "****", the rest as written: the short
// form's password (from the first "/" to the last "@"), and in a whole string the value of every secret key (braces
// or quotes around it included), that of a TLS or password key no road reads, and an entry without "=" after a
// secret, which a ";" in the secret would have cut off.
std::string MaskedConnectValue(std::string_view value);

// Gives a string with a ProviderName "UseUnicode=True" unless it has a value, and copies UseUnicode into
// UseUnicodeMetaData.
std::string NormalizeConnectionString(const std::string& sConnectionString);

} // namespace kdn2
