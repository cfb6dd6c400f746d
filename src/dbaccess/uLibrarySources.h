// What each client library reads besides the connection string, and how the program knows what it will make of it.
// The program never looks for or parses a library's configuration files itself: a copy of a library's search differs
// from the library wherever the environment is not the one its writer pictured (HOME unset, another home, an empty
// variable). A setting is asked of the library in this process, of the driver manager, of the server after the
// login, or it is not knowable, and then the program adds nothing that a file could have raised.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kdn2 {

enum class TKnownBy {
    // The library answers in this process, with its own search and parse (libpq; MariaDB's client library, asked
    // to read its option files in a connect that cannot reach anything).
    Library,
    // unixODBC's installer calls read the data source and the driver's section, as the driver will.
    DriverManager,
    // Only the server says, after the login: a second guard, never the first.
    Server,
    // The library exports nothing that tells (FreeTDS's files, MariaDB Connector/C's option files).
    NotKnowable,
};

struct TLibrarySource {
    std::string_view Road;
    std::string_view Setting;
    // Where the library reads the setting besides the string, in its own order.
    std::string_view Sources;
    TKnownBy Known;
    // What the driver or library does when nothing says anything.
    std::string_view OwnDefault;
    // Whether the library reads its files after the string, so that they beat whatever the string says.
    bool FilesAfterString;
};

// One row for every road and setting the program adds something for.
std::span<const TLibrarySource> LibrarySources();
// The row of road and setting; throws std::logic_error for a pair the table does not hold.
const TLibrarySource& LibrarySource(std::string_view road, std::string_view setting);

// libpq's TLS mode as it will take it for a conninfo that names none of its own (the user's `pqopt`, or nothing):
// asked of libpq itself, which expands the service (the conninfo's, else PGSERVICE) and reads its variables with
// its own search. Configured is false where the mode is libpq's compiled-in default; By names the source then
// ("sslmode=require in the libpq service s", "PGSSLMODE=require in the environment"). Throws EDbError naming libpq's
// own message where libpq cannot read its settings (a service it does not find, an empty PGSERVICEFILE).
struct TLibpqTls {
    std::string Mode;
    std::string RootCert;
    bool Configured = false;
    std::string By;
};
TLibpqTls AskLibpqTls(const std::string& conninfo, std::string_view backend);

// libpq's order of TLS modes, lowest first; -1 for a word that names none.
int TlsModeLevel(std::string_view mode);

// One rule on every road: a mode the string gives explicitly (stringMode, as libpq's words, named by stringBy) below
// the one a configured source asks for is refused before any login, naming both.
void RefuseStringBelowSource(std::string_view backend, const std::string& stringMode, const std::string& stringBy,
                             const std::string& sourceMode, const std::string& sourceBy);

} // namespace kdn2
