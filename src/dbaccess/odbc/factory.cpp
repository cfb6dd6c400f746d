// The ODBC back end's factory and the connection strings it writes for the "ODBC" and "SQL Server" settings.
#include "dbaccess/odbc/uOdbcBackend.h"

#include <fmt/format.h>

#include "base/uLog.h"
#include "base/uTextUtils.h"
#include "dbaccess/odbc/common.h"

namespace kdn2 {

std::unique_ptr<TDbConnection> CreateOdbcConnection() { return std::make_unique<odbc::OdbcConnection>(); }

// Returns the value unchanged when it holds no ";", "{" or "}" and neither starts nor ends with a
// space. Otherwise it wraps the value in braces and doubles each "}". For example, "a}b" becomes
// "{a}}b}", " x" becomes "{ x}", and an empty value stays empty.
std::string OdbcQuoteValue(std::string_view value)
{
    const bool plain = value.find_first_of(";{}") == std::string_view::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' '));
    if (plain) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

// Splits at each ";" outside a braced value and keeps every entry raw, braces and spaces included.
// Inside braces, "}}" is kept and does not close, so "PWD={a;b}}c};UID=x" gives "PWD={a;b}}c}" and
// "UID=x". An unclosed brace takes the rest of the text into the last entry, and ";;" gives an
// empty entry.
std::vector<std::string> SplitOdbcConnectionString(std::string_view text)
{
    std::vector<std::string> entries;
    std::string entry;
    bool inBraces = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inBraces) {
            entry += c;
            if (c == '}') {
                if (i + 1 < text.size() && text[i + 1] == '}') {
                    entry += '}';
                    ++i;
                } else {
                    inBraces = false;
                }
            }
            continue;
        }
        if (c == ';') {
            entries.push_back(std::move(entry));
            entry.clear();
            continue;
        }
        // A brace opens a quoted value only where the value starts.
        if (c == '{' && std::string(Trim(entry)).ends_with("=")) inBraces = true;
        entry += c;
    }
    // Only a non-empty tail is kept, so a trailing ";" adds no empty entry.
    if (!entry.empty()) entries.push_back(std::move(entry));
    return entries;
}

// The first entry whose trimmed key matches by SameText wins, and later duplicates are not looked
// at. "KEY=" gives an empty string, not nullopt, and "{a}}b}" gives "a}b".
std::optional<std::string> OdbcEntryValue(const std::vector<std::string>& entries, std::string_view key)
{
    for (const std::string& entry : entries) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || !SameText(Trim(std::string_view(entry).substr(0, eq)), key)) continue;
        std::string value(Trim(std::string_view(entry).substr(eq + 1)));
        // A braced value stands for the text inside, "}}" for one "}".
        if (value.size() >= 2 && value.front() == '{' && value.back() == '}')
            value = ReplaceTextAll(value.substr(1, value.size() - 2), "}}", "}");
        return value;
    }
    return std::nullopt;
}

namespace {

// Each value goes through OdbcQuoteValue, so a password holding ";" or "}" reaches the driver
// whole.
void Add(std::string& text, const char* key, std::string_view value)
{
    if (!text.empty()) text += ';';
    text += key;
    text += '=';
    text += OdbcQuoteValue(value);
}

// Builds a FreeTDS string from the parameters. Only the Compact provider is refused, before
// anything is written.
std::string SqlServerString(const TDbConnectParams& p)
{
    const TDbOptions& o = p.SpecificOptions;
    if (SameText(o.Get("Provider"), "prCompact"))
        throw EDbError("SQL Server", "SQL Server Compact cannot be opened: it exists for Windows only, and this build "
                                     "runs on Linux.");
    std::string text = "Driver=FreeTDS";
    Add(text, "Server", p.Server);
    // FreeTDS reads no port of its configuration for a server named by Server= and refuses one without a port
    // ("invalid port number"); its TDSPORT stays above the port given here, as FreeTDS applies it last.
    text += fmt::format(";Port={}", p.Port > 0 ? p.Port : 1433);
    if (!p.Database.empty()) Add(text, "Database", p.Database);
    // With auWindows, the user name and password are left out of the string altogether.
    if (SameText(o.Get("Authentication"), "auWindows")) {
        text += ";Trusted_Connection=Yes";
    } else {
        Add(text, "UID", p.Username);
        Add(text, "PWD", p.Password);
    }
    text += ";ClientCharset=UTF-8";
    if (const std::string size = o.Get("PacketSize"); !size.empty()) Add(text, "PacketSize", size);
    // A CA file and the host-name check are added only when Encrypt is set and
    // TrustServerCertificate is not.
    if (o.IsTrue("Encrypt")) {
        // Without a CA file FreeTDS encrypts but believes any certificate: the system bundle and the host-name
        // check make the encryption worth having.
        text += ";Encryption=require";
        // Encryption is still required here, but only a warning is logged and no certificate is
        // checked.
        if (o.IsTrue("TrustServerCertificate")) {
            Logger().WriteWarn(fmt::format("SQL Server {}: TLS without verifying the server certificate "
                                           "(TrustServerCertificate=True).",
                                           p.Server));
        } else {
            Add(text, "ca file", kOdbcSystemCaBundle);
            text += ";check certificate hostname=yes";
        }
    }
    return text;
}

} // namespace

// For every provider but "SQL Server", Server is taken as a DSN name, and UID and PWD are written
// only when not empty.
std::string OdbcConnectionString(const TDbConnectParams& p)
{
    if (SameText(p.ProviderName, "SQL Server")) return SqlServerString(p);
    std::string text;
    Add(text, "DSN", p.Server);
    if (!p.Username.empty()) Add(text, "UID", p.Username);
    if (!p.Password.empty()) Add(text, "PWD", p.Password);
    // TlsEntries is appended raw, not through OdbcQuoteValue, as it already holds whole
    // "key=value" entries.
    if (const std::string tls = p.SpecificOptions.Get("TlsEntries"); !tls.empty()) text += ";" + tls;
    return text;
}

// Throws for any connection that is not an OdbcConnection, and only then asks it for the property.
std::string OdbcProperty(TDbConnection& connection, std::string_view name)
{
    if (!dynamic_cast<odbc::OdbcConnection*>(&connection))
        throw EDbError(connection.BackendName(), "The connection is no ODBC connection.");
    return connection.Property(name);
}

namespace odbc {

// Matches the name case-insensitively against a fixed table of SQLGetInfo items and returns that
// item's text. An unknown name throws.
std::string OdbcConnection::DoProperty(std::string_view name)
{
    static const std::pair<const char*, SQLUSMALLINT> properties[] = {
        {"DBMS Name", SQL_DBMS_NAME},           {"DBMS Version", SQL_DBMS_VER},
        {"Server Name", SQL_SERVER_NAME},       {"Data Source Name", SQL_DATA_SOURCE_NAME},
        {"Current Catalog", SQL_DATABASE_NAME}, {"User Name", SQL_USER_NAME},
        {"Driver Name", SQL_DRIVER_NAME},       {"Driver Version", SQL_DRIVER_VER},
    };
    for (const auto& [key, info] : properties)
        if (SameText(key, name)) return InfoText(info);
    throw EDbError(kBackendName, fmt::format("The ODBC connection has no property '{}'.", name));
}

} // namespace odbc

// A connection that is not ODBC is ignored without error, and an empty handler clears the one set
// before. Otherwise each DiagRecord is unpacked into the handler's three arguments.
void SetOdbcInfoHandler(TDbConnection& connection, TOdbcInfoHandler handler)
{
    auto* odbc = dynamic_cast<odbc::OdbcConnection*>(&connection);
    if (!odbc) return;
    if (!handler) {
        odbc->SetInfoHandler(nullptr);
        return;
    }
    odbc->SetInfoHandler(
        [handler = std::move(handler)](const odbc::DiagRecord& r) { handler(r.SqlState, r.NativeCode, r.Message); });
}

} // namespace kdn2
