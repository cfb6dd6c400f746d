// The entries an ODBC connection string gets so that a driver able to stream a result reads it a block of rows at a
// time instead of holding it whole in memory, where the string names no choice of its own.
#include <initializer_list>
#include <string_view>

#include "base/uSysUtils.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"

namespace kdn2::odbc {

namespace {

// One entry added for a driver, left out when the string names any of the keys (the driver's names and
// abbreviations that set the same thing; psqlODBC's "CX" packs UseDeclareFetch among its flags).
struct TStreamingDefault {
    std::string_view Library;
    std::string_view Entry;
    std::initializer_list<std::string_view> Keys;
};

// psqlODBC reads a query through a cursor, 1,000 rows a round trip, instead of the whole result at once;
// sqliteodbc steps through the rows instead of reading them all first; MariaDB Connector/ODBC from 3.1.17 reads a
// forward-only result row by row from the server (earlier versions read the key and ignore it).
const TStreamingDefault kDefaults[] = {
    {"psqlodbc", "UseDeclareFetch=1", {"UseDeclareFetch", "B6", "CX"}},
    {"psqlodbc", "Fetch=1000", {"Fetch", "A7"}},
    {"sqlite3odbc", "StepAPI=1", {"StepAPI"}},
    {"libmaodbc", "NO_CACHE=1", {"NO_CACHE", "STREAMRS"}},
};

} // namespace

std::string StreamingDefaults(std::string_view library, const std::vector<std::string>& entries)
{
    std::string added;
    for (const TStreamingDefault& d : kDefaults) {
        if (library.find(d.Library) == std::string_view::npos) continue;
        bool named = false;
        for (std::string_view key : d.Keys) named = named || OdbcEntryValue(entries, key).has_value();
        if (!named) added.append(";").append(d.Entry);
    }
    return added;
}

bool MariaDbDriverStreams(std::string_view driverVersion)
{
    // "03.01.0017": major, minor and release, each a number.
    long parts[3] = {};
    size_t k = 0;
    for (size_t i = 0; i < driverVersion.size() && k < 3; ++k) {
        while (i < driverVersion.size() && (driverVersion[i] < '0' || driverVersion[i] > '9')) ++i;
        while (i < driverVersion.size() && driverVersion[i] >= '0' && driverVersion[i] <= '9')
            parts[k] = parts[k] * 10 + (driverVersion[i++] - '0');
    }
    return parts[0] * 10000 + parts[1] * 100 + parts[2] >= 30117;
}

} // namespace kdn2::odbc
