// Where an ODBC driver reads its settings besides the connection string: the driver that the driver manager loads for
// a string, found the way it finds it, and the places that driver reads that the driver manager answers for (the
// data source's entries, its file DSN, the driver's section), asked through the driver manager's own calls. A client
// library's own files are asked of that library or left alone (see uLibrarySources.h).
#include <odbcinst.h>

#include <optional>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"

namespace kdn2::odbc {

namespace {

// A value the installer returns when a key is missing, so that a key set to nothing is told from one not there.
constexpr const char* kMissingProfileValue = "\x01";

std::optional<std::string> ProfileValue(const std::string& section, const std::string& key, const char* file)
{
    char value[4096] = {};
    SQLGetPrivateProfileString(section.c_str(), key.c_str(), kMissingProfileValue, value, sizeof value, file);
    if (std::string_view(value) == kMissingProfileValue) return std::nullopt;
    return std::string(Trim(value));
}

std::string LibraryFileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
}

// The library a driver's name stands for: its odbcinst.ini section's Driver64, else Driver (the driver manager's
// order on a 64-bit system); a path as it is.
std::string LibraryOfDriver(const std::string& driver, std::string& section)
{
    if (driver.find('/') != std::string::npos) return LibraryFileName(driver);
    for (const char* key : {"Driver64", "Driver"})
        if (const std::optional<std::string> lib = ProfileValue(driver, key, "odbcinst.ini"); lib && !lib->empty()) {
            section = driver;
            return LibraryFileName(*lib);
        }
    return {};
}

} // namespace

std::string WithFileDsnEntries(const std::string& text)
{
    const std::vector<std::string> entries = SplitOdbcConnectionString(text);
    const std::optional<std::string> file = OdbcEntryValue(entries, "FILEDSN");
    if (!file) return text;
    // The driver manager's own reading of the file: its [ODBC] section as "key=value;key=value;".
    char read[16384] = {};
    WORD length = 0;
    if (!SQLReadFileDSN(file->c_str(), "ODBC", nullptr, read, sizeof read, &length))
        throw EDbError(kBackendName, fmt::format("FILEDSN={}: the file DSN cannot be read.", ShownInMessage(*file)));
    if (length >= sizeof read - 1)
        throw EDbError(kBackendName, fmt::format("FILEDSN={}: the file DSN is longer than {} bytes.",
                                                 ShownInMessage(*file), sizeof read - 2));
    // The wide entry point of the driver manager, which the program calls, reads no file DSN: the file's entries go
    // into the string, under the string's own, as the narrow one would put them.
    std::string out;
    for (const std::string& entry : SplitOdbcConnectionString(read)) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || OdbcEntryValue(entries, Trim(std::string_view(entry).substr(0, eq)))) continue;
        out += entry + ";";
    }
    for (const std::string& entry : entries) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && SameText(Trim(std::string_view(entry).substr(0, eq)), "FILEDSN")) continue;
        out += entry + ";";
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TDriverSources ResolveDriver(const std::vector<std::string>& entries)
{
    TDriverSources s;
    const std::optional<std::string> driver = OdbcEntryValue(entries, "Driver");
    const std::optional<std::string> dsn = OdbcEntryValue(entries, "DSN");
    if (driver) {
        s.Dsn = dsn.value_or("");
        s.Library = LibraryOfDriver(std::string(Trim(*driver)), s.DriverSection);
        // A name no section registers is loaded as a library file of that name ("psqlodbcw.so").
        if (s.Library.empty()) s.Library = LibraryFileName(Trim(*driver));
        return s;
    }
    // Without a driver the driver manager needs a data source, and takes DEFAULT for one without a name.
    if (!dsn) return s;
    s.Dsn = Trim(*dsn).empty() ? "DEFAULT" : std::string(Trim(*dsn));
    if (const std::optional<std::string> of = ProfileValue(s.Dsn, "Driver", "odbc.ini"); of && !of->empty())
        s.Library = LibraryOfDriver(*of, s.DriverSection);
    return s;
}

std::optional<TConfigured> ConfiguredValue(const TDriverSources& sources, std::string_view key, bool driverSection)
{
    const std::string name(key);
    if (!sources.Dsn.empty())
        if (std::optional<std::string> v = ProfileValue(sources.Dsn, name, "odbc.ini"))
            return TConfigured{*v, fmt::format("{} in odbc.ini [{}]", name + "=" + *v, sources.Dsn)};
    if (driverSection && !sources.DriverSection.empty())
        if (std::optional<std::string> v = ProfileValue(sources.DriverSection, name, "odbcinst.ini"))
            return TConfigured{*v, fmt::format("{} in odbcinst.ini [{}]", name + "=" + *v, sources.DriverSection)};
    return std::nullopt;
}

} // namespace kdn2::odbc
