// The ODBC back end of the database-access layer (unixODBC): its factory and the connection strings it writes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// A new, closed ODBC connection. It opens the option "ConnectionString" as it stands when that is given, else the
// string OdbcConnectionString writes for the settings.
std::unique_ptr<TDbConnection> CreateOdbcConnection();

// A value as an ODBC connection string holds it: in braces, "}" doubled, when it holds ";", "{", "}" or starts or
// ends with a blank; otherwise as it is.
std::string OdbcQuoteValue(std::string_view value);

// The entries of an ODBC connection string split at ";" outside braces, each as written.
std::vector<std::string> SplitOdbcConnectionString(std::string_view text);
// The value of the entry named key (ASCII case ignored) among entries, braces removed and "}}" read as "}"; nullopt
// when there is none.
std::optional<std::string> OdbcEntryValue(const std::vector<std::string>& entries, std::string_view key);

// The string the driver manager gets for translated settings: "ODBC" names a data source ("DSN=...;UID=...;PWD=..."),
// "SQL Server" the FreeTDS driver. SQL Server Compact raises: it does not exist for Linux.
std::string OdbcConnectionString(const TDbConnectParams& params);

// A property the driver answers through SQLGetInfo, by its OLE DB name ("DBMS Name", "DBMS Version", "Server Name",
// "Data Source Name", "Current Catalog", "User Name", "Driver Name", "Driver Version"); raises for another name, a
// connection of another back end or a driver that does not answer.
std::string OdbcProperty(TDbConnection& connection, std::string_view name);

// Where an ODBC connection sends the messages of calls that succeeded with information (SQLSTATE, native code,
// text); nothing happens on a connection of another back end.
using TOdbcInfoHandler = std::function<void(const std::string& sqlState, int nativeCode, const std::string& text)>;
void SetOdbcInfoHandler(TDbConnection& connection, TOdbcInfoHandler handler);

// The ODBC drivers the program writes TLS for, one row each: its name, its library files and the TLS keys it reads
// (the program's it translates, then its own). A driver without a row gets no TLS key at all.
struct TOdbcDriverRoad {
    std::string Name;
    std::vector<std::string> Libraries;
    std::vector<std::string> TlsKeys;
};
std::vector<TOdbcDriverRoad> OdbcDriverRoads();

// The CA bundle FreeTDS checks a SQL Server certificate against when the string asks for encryption.
inline constexpr const char* kOdbcSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

} // namespace kdn2
