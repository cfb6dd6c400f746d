// The entries an ODBC connection string gets where it names no choice of its own: so that a driver able to stream a
// result reads it a block of rows at a time instead of holding it whole in memory, and so that a driver names the
// columns of a result as the database does.
#include <initializer_list>
#include <string_view>

#include "base/uSysUtils.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"

namespace kdn2::odbc {

namespace {

// One entry added for a driver, left out when the string names any of the keys (the driver's names and
// abbreviations that set the same thing; psqlODBC's "CX" packs UseDeclareFetch among its flags). Off is what the
// driver reads without it. A switch turns it on only for plain queries; an entry without one holds for every
// statement, as it changes nothing without the others or nothing but the names of a result's columns.
struct TStreamingDefault {
    // A library file of the driver's row.
    std::string_view Library;
    std::string_view Entry;
    std::string_view Off;
    std::initializer_list<std::string_view> Keys;
    TStreamingSwitch Switch;
};

// psqlODBC reads a query through a cursor, 1,000 rows a round trip, instead of the whole result at once: its
// cursor would hold a data-modifying WITH, a "--" comment at the query's end swallows the FETCH the driver appends,
// and it is turned on query by query through the driver's connection attribute, never in the string.
// sqliteodbc steps through the rows instead of reading them all first, but only when the statement's cursor is
// forward-only, and it leaves a WITH ... INSERT or a PRAGMA that sets a value unrun until a fetch that never comes.
// MariaDB Connector/ODBC from 3.1.17 reads a forward-only result row by row from the server (earlier versions read
// the key and ignore it). Both keep the others on a static cursor, which reads as the driver does without the key.
const TStreamingDefault kDefaults[] = {
    {"psqlodbcw.so",
     "UseDeclareFetch=1",
     "UseDeclareFetch=0",
     {"UseDeclareFetch", "B6", "CX"},
     TStreamingSwitch::DeclareFetch},
    {"psqlodbcw.so", "Fetch=1000", "Fetch=100", {"Fetch", "A7"}, TStreamingSwitch::None},
    {"libsqlite3odbc.so", "StepAPI=1", "StepAPI=0", {"StepAPI"}, TStreamingSwitch::CursorType},
    {"libmaodbc.so", "NO_CACHE=1", "NO_CACHE=0", {"NO_CACHE", "STREAMRS"}, TStreamingSwitch::CursorType},
    // sqliteodbc cuts a column's name after its last dot ("1.0/3" becomes "0/3", "x.y" becomes "y"); LongNames
    // keeps the name whole, and ShortNames beside it leaves SQLite's naming of columns as it is by default (alone,
    // LongNames has SQLite write "table.column"). Nothing but the names of result columns changes.
    {"libsqlite3odbc.so",
     "LongNames=1;ShortNames=1",
     "LongNames=0;ShortNames=0",
     {"LongNames", "ShortNames"},
     TStreamingSwitch::None},
};

} // namespace

TStreamingChoice StreamingDefaults(const TDriverSources& sources, const std::vector<std::string>& entries)
{
    TStreamingChoice choice;
    const std::string_view row = DriverRowName(sources.Library);
    for (const TStreamingDefault& d : kDefaults) {
        if (row.empty() || DriverRowName(d.Library) != row) continue;
        // The data source's choice and the driver section's are the user's as much as the string's.
        bool named = false;
        for (std::string_view key : d.Keys)
            named = named || OdbcEntryValue(entries, key).has_value() || ConfiguredValue(sources, key, true);
        if (named) continue;
        if (d.Switch != TStreamingSwitch::DeclareFetch) choice.Added.append(";").append(d.Entry);
        if (d.Switch != TStreamingSwitch::None) choice.Switch = d.Switch;
    }
    return choice;
}

std::vector<TAddedDriverOption> AddedDriverOptions()
{
    std::vector<TAddedDriverOption> out;
    for (const TStreamingDefault& d : kDefaults) out.push_back({d.Library, d.Entry, d.Off});
    return out;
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
