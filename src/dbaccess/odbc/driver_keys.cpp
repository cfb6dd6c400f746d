// The connection string an ODBC driver receives, written by the program from its own reading of the one it was
// given: every key trimmed (a driver that does not know " sslmode" passes it over, and goes on without TLS), a
// value quoted as the program read it, and TLS only in the spelling of the driver's row, last, where no earlier
// entry can undo it. A key that speaks of TLS or a secret and that the row does not map is refused by name.
#include <cctype>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uTlsKeys.h"

namespace kdn2::odbc {

namespace {

enum class TDriver { PsqlOdbc, MariaDb, FreeTds, Sqlite };

struct TDriverRow {
    std::string_view Name;
    TDriver Kind;
    // The driver's library by its file name, matched whole (a version after ".so" aside).
    std::initializer_list<std::string_view> Libraries;
    // The driver's own TLS keys, handed on in its spelling.
    std::initializer_list<std::string_view> OwnTlsKeys;
    // The program's TLS keys the row translates into the driver's own; any other is refused.
    std::initializer_list<std::string_view> Mapped;
};

const TDriverRow kDrivers[] = {
    {"psqlODBC", TDriver::PsqlOdbc, {"psqlodbcw.so", "psqlodbca.so"}, {"CA"}, {"SSLMODE"}},
    {"MariaDB ODBC",
     TDriver::MariaDb,
     {"libmaodbc.so"},
     {"SSLKEY", "SSLCERT", "SSLCA", "SSLCAPATH", "SSLCIPHER", "SSLVERIFY", "TLSPEERFP", "TLSPEERFPLIST", "SSLCRL",
      "SSLCRLPATH", "TLSVERSION", "FORCETLS", "TLSKEYPWD", "SSLFP", "SSLFPLIST"},
     {"SSLMODE", "EnableSSL", "SSLCACert", "SSLCipherList", "SSLTrustServerCertificate"}},
    {"FreeTDS",
     TDriver::FreeTds,
     {"libtdsodbc.so"},
     {"Encryption", "ca file", "check certificate hostname"},
     {"SSLMODE", "EnableSSL", "Encrypt", "SSLCACert", "TrustServerCertificate", "SSLTrustServerCertificate"}},
    {"sqliteodbc", TDriver::Sqlite, {"libsqlite3odbc.so", "libsqliteodbc.so"}, {}, {}},
};

bool Listed(std::initializer_list<std::string_view> keys, std::string_view key)
{
    for (std::string_view k : keys)
        if (SameText(k, key)) return true;
    return false;
}

const TDriverRow* RowOf(std::string_view library)
{
    // A version after ".so" or before it ("libsqlite3odbc-0.9998.so") names the same driver.
    for (const TDriverRow& row : kDrivers)
        for (std::string_view file : row.Libraries) {
            const std::string_view stem = file.substr(0, file.size() - 3);
            if (library == file || (library.starts_with(file) && library.substr(file.size()).starts_with(".")) ||
                (library.starts_with(stem) && library.substr(stem.size()).starts_with("-") && library.ends_with(".so")))
                return &row;
        }
    // A driver names itself by its file name, some without the "lib" ("sqlite3odbc.so").
    if (!library.empty() && !library.starts_with("lib")) return RowOf("lib" + std::string(library));
    return nullptr;
}

// One entry as the program read it.
struct TRead {
    std::string Key;
    std::string Value;
    // An entry without "=", handed on as it stands (the driver refuses it or passes it over).
    bool Bare = false;
};

const TRead* Find(const std::vector<TRead>& read, std::string_view key)
{
    for (const TRead& r : read)
        if (SameText(r.Key, key)) return &r;
    return nullptr;
}

std::string PlainValue(const std::vector<TRead>& read, std::string_view key)
{
    const TRead* r = Find(read, key);
    return r ? r->Value : std::string();
}

std::string Entry(std::string_view key, std::string_view value)
{
    return fmt::format("{}={}", key, OdbcQuoteValue(value));
}

// A value shown in a refusal: a long one cut, a secret never.
std::string Shown(const TRead& r)
{
    if (IsSecretKeyName(r.Key)) return r.Key + "=...";
    if (r.Value.size() > 80) return r.Key + "=" + r.Value.substr(0, 80) + "...";
    return r.Key + "=" + r.Value;
}

constexpr std::string_view kModes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

int Level(std::string_view mode)
{
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (mode == kModes[i]) return static_cast<int>(i);
    return -1;
}

// libpq's mode a key names ("smRequire" as the settings store writes it), in lower case; refused by name when it
// names none.
std::string ModeOf(const TRead& r)
{
    std::string mode = LowerCase(r.Value);
    if (mode.starts_with("sm")) mode.erase(0, 2);
    if (Level(mode) < 0)
        throw EDbError(kBackendName, fmt::format("Invalid connection string value. {}: one of disable, allow, prefer, "
                                                 "require, verify-ca, verify-full (any case).",
                                                 Shown(r)));
    return mode;
}

std::optional<bool> OnOff(const TRead* r, std::initializer_list<std::string_view> on,
                          std::initializer_list<std::string_view> off)
{
    if (!r || r->Value.empty()) return std::nullopt;
    if (Listed(on, r->Value)) return true;
    if (Listed(off, r->Value)) return false;
    throw EDbError(kBackendName, fmt::format("Invalid connection string value. {}: one of {}, or {}.", Shown(*r),
                                             fmt::join(on, ", "), fmt::join(off, ", ")));
}

// The mode the program's keys and a driver's own ask for together ("" when none does); two that disagree (one asks
// for TLS, one for none) are refused naming both.
struct TAsked {
    std::string Mode;
    std::string By;
};

void Ask(TAsked& asked, const std::string& mode, const std::string& by)
{
    if (mode.empty()) return;
    const bool off = mode == "disable";
    const bool was = !asked.Mode.empty() && asked.Mode == "disable";
    if (!asked.Mode.empty() && off != was && (off ? Level(asked.Mode) : Level(mode)) >= Level("require"))
        throw EDbError(kBackendName, fmt::format("{} and {} contradict each other: one asks for TLS and the other for "
                                                 "none. Give one of them.",
                                                 asked.By, by));
    if (asked.Mode.empty() || Level(mode) > Level(asked.Mode)) {
        asked.Mode = mode;
        asked.By = by;
    }
}

void Ask(TAsked& asked, const std::string& mode, const TRead& by) { Ask(asked, mode, Shown(by)); }

// libpq's mode a configuration source names, refused naming the source when it names none.
std::string SourceMode(const TConfigured& c)
{
    std::string mode = LowerCase(c.Value);
    if (Level(mode) < 0)
        throw EDbError(kBackendName, fmt::format("{} names no TLS mode: one of disable, allow, prefer, require, "
                                                 "verify-ca, verify-full.",
                                                 c.By));
    return mode;
}

// The entries of a libpq conninfo text ("service=svc sslmode='require'"), keys in lower case.
std::vector<std::pair<std::string, std::string>> ConninfoEntries(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const size_t eq = text.find('=', at);
        if (at >= text.size() || eq == std::string_view::npos) break;
        const std::string key = LowerCase(Trim(text.substr(at, eq - at)));
        at = eq + 1;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::string value;
        if (at < text.size() && text[at] == '\'') {
            for (++at; at < text.size() && text[at] != '\''; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at];
            }
            ++at;
        } else {
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) value += text[at++];
        }
        out.emplace_back(key, value);
    }
    return out;
}

// Walks configuration files in the order a library reads them, up to the first that has section, handing visit each
// entry with its file; false when none has it. unreadable is set when a file that exists cannot be read, and the
// walk ends there.
bool WalkConfigFiles(std::initializer_list<std::string> paths, const std::string& section, bool& unreadable,
                     const std::function<void(const TIniFile::TEntry&, const std::string&)>& visit)
{
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        const std::optional<TIniFile> file = ReadIniFile(path);
        if (!file) {
            unreadable = true;
            return false;
        }
        bool listed = false;
        for (const TIniFile::TEntry& e : file->Entries) {
            listed = listed || (!section.empty() && e.Section == LowerCase(section));
            visit(e, path);
        }
        if (listed) return true;
    }
    return false;
}

// The sslmode of a libpq service, as libpq finds it: the user's service file (PGSERVICEFILE, else
// ~/.pg_service.conf), and when the service is not there the system one (in PGSYSCONFDIR, else where Debian's libpq
// was built to look). unreadable is set when a file that exists cannot be read.
std::optional<TConfigured> ServiceSslMode(const std::string& service, bool& unreadable)
{
    const char* userFile = std::getenv("PGSERVICEFILE");
    const char* sysconf = std::getenv("PGSYSCONFDIR");
    std::optional<TConfigured> mode;
    WalkConfigFiles({userFile && *userFile ? std::string(userFile) : HomeFile(".pg_service.conf"),
                     fmt::format("{}/pg_service.conf", sysconf && *sysconf ? sysconf : "/etc/postgresql-common")},
                    service, unreadable, [&](const TIniFile::TEntry& e, const std::string& path) {
                        if (e.Section != LowerCase(service)) return;
                        const std::string shown =
                            fmt::format("{}={} in the service [{}] of {}", e.Key, e.Value, service, path);
                        if (e.Key == "sslmode") mode = TConfigured{e.Value, shown};
                        if (e.Key == "requiressl" && e.Value == "1" && !mode) mode = TConfigured{"require", shown};
                    });
    return unreadable ? std::nullopt : mode;
}

const std::initializer_list<std::string_view> kOn = {"True", "Yes", "1", "On"};
const std::initializer_list<std::string_view> kOff = {"False", "No", "0", "Off"};

// The program's SSLMODE and EnableSSL, read for a driver that translates them.
TAsked ProgramMode(const std::vector<TRead>& read)
{
    TAsked asked;
    if (const TRead* r = Find(read, "SSLMODE")) Ask(asked, ModeOf(*r), *r);
    if (const TRead* r = Find(read, "EnableSSL"))
        if (const std::optional<bool> on = OnOff(r, kOn, kOff)) Ask(asked, *on ? "require" : "disable", *r);
    return asked;
}

// The key psqlODBC's mode goes out under; a test plants one the driver does not read.
std::string_view PsqlOdbcModeKey(bool planted) { return planted ? "SSLmodus" : "SSLmode"; }

bool g_bPlantedFault = false;

// The mode psqlODBC's string goes out with: the highest that the string, the data source (or file DSN), its pqopt,
// the libpq service it names and libpq's environment ask for, since the driver reads its data source's mode
// under the string's and sends its own mode to libpq over the service's and the environment's.
std::string PsqlOdbcTls(const std::vector<TRead>& read, const TDriverSources& sources, const std::string& pqopt,
                        std::string& requested)
{
    TAsked asked = ProgramMode(read);
    if (const TRead* r = Find(read, "CA")) Ask(asked, ModeOf(*r), *r);
    const std::string stringMode = asked.Mode;
    const bool stringSaid = !asked.Mode.empty();
    // The installer library reads keys in any case.
    if (const std::optional<TConfigured> c = ConfiguredValue(sources, "SSLmode")) Ask(asked, SourceMode(*c), c->By);
    std::string service;
    bool unreadable = false;
    const std::string sourcePqopt = ConfiguredValue(sources, "pqopt").value_or(TConfigured{}).Value;
    for (const auto& [text, where] : {std::pair<std::string_view, const char*>{pqopt, "pqopt"},
                                      std::pair<std::string_view, const char*>{sourcePqopt, "data source's pqopt"}})
        for (const auto& [key, value] : ConninfoEntries(text)) {
            if (key == "service" && service.empty()) service = value;
            if (key != "sslmode") continue;
            const TConfigured c{value, fmt::format("sslmode={} in the {}", value, where)};
            Ask(asked, SourceMode(c), c.By);
        }
    if (const char* env = std::getenv("PGSERVICE"); service.empty() && env) service = env;
    if (!service.empty())
        if (const std::optional<TConfigured> c = ServiceSslMode(service, unreadable)) Ask(asked, SourceMode(*c), c->By);
    // libpq's own variables hold when nothing else says: the driver sends its own mode (none) to libpq, over them,
    // unless it is given theirs.
    if (!stringSaid) {
        const TLibpqEnvironmentTls env = LibpqEnvironmentTls();
        if (!env.Mode.empty()) Ask(asked, SourceMode({env.Mode, env.By}), env.By);
    }
    if (Level(asked.Mode) >= Level("require")) requested = asked.By;
    // The string's require verifies the certificate, host name included, as on the internal road: libpq's own
    // require would take any certificate.
    if (asked.Mode == "require" && stringMode == "require") asked.Mode = "verify-full";
    if (!asked.Mode.empty()) return fmt::format(";{}={}", PsqlOdbcModeKey(g_bPlantedFault), asked.Mode);
    // A service file the program cannot read may ask for more than the default: nothing is added over it.
    if (unreadable) return {};
    // Where none says anything, TLS whenever the server offers it, as libpq itself would.
    return ";SSLmode=prefer";
}

// FreeTDS's encryption word as libpq's mode; empty for a word it does not take.
const char* FreeTdsMode(std::string_view value)
{
    const std::string word = LowerCase(Trim(value));
    return word == "off" ? "disable" : word == "request" ? "prefer" : word == "require" ? "require" : "";
}

// The encryption of FreeTDS's configuration entry for server (the server's section over [global]), from the first
// file that has the entry: FREETDSCONF, else ~/.freetds.conf, else the system file. FreeTDS looks the name of
// Servername up there, and the host name of Server too. unreadable is set when a file that exists cannot be read.
std::optional<TConfigured> FreeTdsConfEncryption(const std::string& server, bool& unreadable)
{
    const char* named = std::getenv("FREETDSCONF");
    // The [global] section of every file read holds until the server's own entry is found.
    std::optional<TConfigured> global, own;
    WalkConfigFiles({named && *named ? std::string(named) : std::string(), HomeFile(".freetds.conf"),
                     std::string("/etc/freetds/freetds.conf")},
                    server, unreadable, [&](const TIniFile::TEntry& e, const std::string& path) {
                        const bool mine = !server.empty() && e.Section == LowerCase(server);
                        if (e.Key != "encryption" || (!mine && e.Section != "global")) return;
                        (mine ? own : global) =
                            TConfigured{e.Value, fmt::format("encryption = {} in [{}] of {}", e.Value,
                                                             mine ? server : "global", path)};
                    });
    if (unreadable) return std::nullopt;
    return own ? own : global;
}

std::string FreeTdsTls(const std::vector<TRead>& read, const TDriverSources& sources, const std::string& servername,
                       const std::string& serverHost, std::string& requested)
{
    TAsked asked = ProgramMode(read);
    if (const TRead* r = Find(read, "Encrypt"))
        if (const std::optional<bool> on =
                OnOff(r, {"True", "Yes", "Mandatory", "Strict", "1"}, {"False", "No", "Optional", "0"}))
            Ask(asked, *on ? "require" : "prefer", *r);
    // The verification below is the program's promise for its own keys; the driver's own Encryption is its writer's.
    const bool promised = Level(asked.Mode) >= Level("require");
    if (const TRead* r = Find(read, "Encryption")) {
        const char* mode = FreeTdsMode(r->Value);
        if (!*mode)
            throw EDbError(kBackendName,
                           fmt::format("Invalid connection string value. {}: one of off, request, require.",
                                       Shown(*r)));
        Ask(asked, mode, *r);
    }
    // What the data source and the configuration file's entry ask for holds under the string's entries, which the
    // driver reads over them: the string goes out with the higher of each.
    bool unreadable = false;
    std::string server = servername;
    if (server.empty()) server = ConfiguredValue(sources, "Servername").value_or(TConfigured{}).Value;
    if (server.empty()) server = serverHost;
    if (server.empty()) server = ConfiguredValue(sources, "Server").value_or(TConfigured{}).Value;
    for (const std::optional<TConfigured>& c :
         {ConfiguredValue(sources, "Encryption"), FreeTdsConfEncryption(server, unreadable)}) {
        if (!c) continue;
        const char* mode = FreeTdsMode(c->Value);
        if (!*mode)
            throw EDbError(kBackendName, fmt::format("{}: the program knows off, request and require there, and "
                                                     "would write over another word.",
                                                     c->By));
        // Encryption off there gives way to the program's default, and to nothing the string asks for.
        if (std::string_view(mode) == "disable" && Level(asked.Mode) < Level("require")) continue;
        Ask(asked, mode, c->By);
    }
    std::string ca, caBy;
    for (const char* key : {"SSLCACert", "ca file"}) {
        const TRead* r = Find(read, key);
        if (!r) continue;
        if (!ca.empty() && r->Value != ca)
            throw EDbError(kBackendName, fmt::format("{} and {} name two authorities: give one.", caBy, Shown(*r)));
        ca = r->Value;
        caBy = Shown(*r);
    }
    if (!ca.empty() && Level(asked.Mode) < Level("require")) {
        if (asked.Mode == "disable")
            throw EDbError(kBackendName, fmt::format("An authority ({}) asks for a verified TLS connection, and {} for "
                                                     "none: give one of them.",
                                                     ca, asked.By));
        asked = {"verify-full", caBy};
    }
    bool trust = false;
    for (const char* key : {"TrustServerCertificate", "SSLTrustServerCertificate"})
        trust = OnOff(Find(read, key), kOn, kOff).value_or(false) || trust;
    // Without a word from any source, encryption whenever the server offers it; nothing over a file the program
    // cannot read.
    if (asked.Mode.empty()) return unreadable ? "" : ";Encryption=request";
    if (asked.Mode == "disable") return ";Encryption=off";
    if (Level(asked.Mode) < Level("require")) return ";Encryption=request";
    requested = asked.By;
    std::string text = ";Encryption=require";
    // Without a CA file FreeTDS encrypts but believes any certificate.
    if (ca.empty() && (trust || !promised)) return text;
    text += ";" + Entry("ca file", ca.empty() ? kOdbcSystemCaBundle : ca);
    const TRead* host = Find(read, "check certificate hostname");
    return text + ";check certificate hostname=" + (host ? host->Value : std::string("yes"));
}

// What MariaDB's driver reads as TLS when the server offers it, unverified, and in clear otherwise: its client
// library falls back to clear text unless it verifies the certificate.
constexpr std::string_view kWhenOffered = "FORCETLS=1";

// MariaDB's driver: the program's keys in the driver's names, its own as they were read, judged with the rest of the
// string by MariaDbTlsEnforcement, which adds what the driver needs to refuse a server without TLS; the program's
// keys the driver does not read stay out of what it gets.
std::string MariaDbTls(const std::vector<TRead>& read, const std::string& entries)
{
    std::string text, handed;
    for (const TRead& r : read) {
        if (SameText(r.Key, "SSLCipherList")) {
            text += ";" + Entry(r.Key, r.Value);
            handed += ";" + Entry("SSLCIPHER", r.Value);
            continue;
        }
        if (!SameText(r.Key, "SSLMODE")) {
            text += ";" + Entry(r.Key, r.Value);
            if (!IsProgramTlsKey(r.Key)) handed += ";" + Entry(r.Key, r.Value);
            continue;
        }
        const std::string mode = ModeOf(r);
        if (mode == "allow")
            throw EDbError(kBackendName, fmt::format("{}: the MariaDB ODBC driver cannot try a connection without TLS "
                                                     "first. Leave SSLMODE out (or write prefer) for TLS when the "
                                                     "server offers it, require (or verify-ca, verify-full) for TLS or "
                                                     "no connection, disable for none.",
                                                     Shown(r)));
        if (mode == "disable" || mode == "prefer") {
            for (const TRead& other : read)
                if (!SameText(other.Key, "SSLMODE"))
                    throw EDbError(kBackendName,
                                   mode == "disable"
                                       ? fmt::format("{} asks for no TLS, and {} for TLS: give one of them.", Shown(r),
                                                     Shown(other))
                                       : fmt::format("{} asks for TLS only when the server offers it, unverified, and "
                                                     "{} asks otherwise: give one of them.",
                                                     Shown(r), Shown(other)));
            if (mode == "prefer") {
                MariaDbPasswordCheck(entries);
                return ";" + std::string(kWhenOffered);
            }
            continue;
        }
        if (const std::optional<bool> on = OnOff(Find(read, "EnableSSL"), kOn, kOff); on == false)
            throw EDbError(kBackendName,
                           fmt::format("{} asks for TLS, and EnableSSL=False for none: give one of them.", Shown(r)));
        if (!Find(read, "EnableSSL")) text += ";EnableSSL=True";
    }
    MariaDbPasswordCheck(entries);
    if (read.empty()) return ";" + std::string(kWhenOffered);
    const std::string enforced = handed + MariaDbTlsEnforcement(entries + text);
    // A planted fault sends the verification under a key the driver does not read.
    return g_bPlantedFault ? ReplaceTextAll(enforced, ";SSLVERIFY=1", ";XSSLVERIFY=1") : enforced;
}

} // namespace

std::string_view DriverRowName(std::string_view library)
{
    const TDriverRow* row = RowOf(library);
    return row ? row->Name : std::string_view();
}

TComposedDriverString ComposeDriverString(const TDriverSources& sources, const std::string& text)
{
    const TDriverRow* row = RowOf(sources.Library);
    std::vector<TRead> plain, tls;
    for (const std::string& entry : SplitOdbcConnectionString(text)) {
        const std::string_view trimmed = Trim(entry);
        if (trimmed.empty()) continue;
        const size_t eq = trimmed.find('=');
        // A driver reads no key in an entry without "=", and some fail the whole string on it.
        if (eq == std::string_view::npos) {
            plain.push_back({std::string(trimmed), {}, true});
            continue;
        }
        const std::string key(Trim(trimmed.substr(0, eq)));
        TRead r{key, OdbcEntryValue({entry}, key).value_or(""), false};
        // The driver manager copies these into buffers of a fixed size: a longer driver name overruns its buffer and
        // ends the process, a longer data source name is read as a syntax error of another key.
        const bool dsn = SameText(r.Key, "DSN");
        if (const size_t limit = dsn                         ? SQL_MAX_DSN_LENGTH
                                 : SameText(r.Key, "Driver") ? 1000
                                                             : 0;
            limit && r.Value.size() > limit)
            throw EDbError(kBackendName, fmt::format("{}={}: the ODBC driver manager takes a {} of at most {} "
                                                     "bytes.",
                                                     r.Key, ShownInMessage(r.Value),
                                                     dsn ? "data source name" : "driver name", limit));
        const bool own = row && Listed(row->OwnTlsKeys, r.Key);
        const bool known = own || IsProgramTlsKey(r.Key);
        const bool login = SameText(r.Key, "PWD") || SameText(r.Key, "Password");
        if (!known && !login && IsGuardedKeyName(r.Key))
            throw EDbError(kBackendName, fmt::format("The connection string's key {} is not one the program reads on "
                                                     "this road ({}), and it is not handed to the driver unread: a "
                                                     "TLS or password key the driver reads otherwise would decide "
                                                     "for you. Leave it out, or use a key this road maps.",
                                                     r.Key, row ? row->Name : "an ODBC driver without TLS settings"));
        std::vector<TRead>& into = known ? tls : plain;
        // A key given twice with values that differ: one driver takes the first, another the last.
        if (const TRead* before = Find(into, r.Key)) {
            const bool same = known ? SameText(before->Value, r.Value) : before->Value == r.Value;
            if (!same)
                throw EDbError(kBackendName, fmt::format("The connection string gives {} more than once, with "
                                                         "different values: one driver would take the first and "
                                                         "another the last. Give {} once.",
                                                         r.Key, r.Key));
            continue;
        }
        if (known && !own && r.Value.empty()) continue;
        if (known && !own && !(row && Listed(row->Mapped, r.Key)))
            throw EDbError(kBackendName,
                           row && row->Kind == TDriver::PsqlOdbc
                               ? fmt::format("psqlODBC reads no {}: the entry {} would be passed over. TLS on this "
                                             "road is SSLmode=require, verify-ca or verify-full, and an authority of "
                                             "your own goes to the driver's client library as "
                                             "pqopt={{sslrootcert=<file>}}.",
                                             r.Key, Shown(r))
                               : fmt::format("{}: {} has no TLS setting the program can give it, and would go on "
                                             "in clear. Leave the entry out, or connect through a road that has TLS.",
                                             Shown(r), row ? row->Name : "this ODBC driver"));
        into.push_back(std::move(r));
    }
    TComposedDriverString composed;
    for (const TRead& r : plain) {
        if (!composed.Entries.empty()) composed.Entries += ';';
        composed.Entries += r.Bare ? r.Key : Entry(r.Key, r.Value);
        // psqlODBC hands this one to its client library as conninfo: TLS is the row's to give.
        if (row && row->Kind == TDriver::PsqlOdbc && SameText(r.Key, "pqopt")) {
            const std::string lower = LowerCase(r.Value);
            for (std::string_view word : {"sslmode", "requiressl", "gssencmode"})
                if (lower.find(word) != std::string::npos)
                    throw EDbError(kBackendName, fmt::format("pqopt names {}: the TLS mode on this road is "
                                                             "SSLmode=..., which the program checks. Move it there.",
                                                             word));
        }
    }
    if (!row) return composed;
    switch (row->Kind) {
    case TDriver::PsqlOdbc: composed.Tls = PsqlOdbcTls(tls, sources, PlainValue(plain, "pqopt"), composed.Asked); break;
    case TDriver::MariaDb:
        composed.Tls = MariaDbTls(tls, composed.Entries);
        // The driver refuses a server without TLS only when it verifies, which the enforcement has made sure of.
        if (composed.Tls.find("SSLVERIFY=1") != std::string::npos && !tls.empty()) composed.Asked = Shown(tls.front());
        MariaDbConfiguredTls(sources, composed.Entries, composed.Tls, composed.Asked);
        break;
    case TDriver::FreeTds:
        composed.Tls =
            FreeTdsTls(tls, sources, PlainValue(plain, "Servername"), PlainValue(plain, "Server"), composed.Asked);
        break;
    case TDriver::Sqlite: break;
    }
    return composed;
}

void PlantTlsSpellingFault(bool planted) { g_bPlantedFault = planted; }

} // namespace kdn2::odbc

namespace kdn2 {

std::vector<TOdbcDriverRoad> OdbcDriverRoads()
{
    std::vector<TOdbcDriverRoad> roads;
    for (const odbc::TDriverRow& row : odbc::kDrivers) {
        TOdbcDriverRoad road{std::string(row.Name), {}, {}};
        for (std::string_view file : row.Libraries) road.Libraries.emplace_back(file);
        for (std::string_view key : row.Mapped) road.TlsKeys.emplace_back(key);
        for (std::string_view key : row.OwnTlsKeys) road.TlsKeys.emplace_back(key);
        roads.push_back(std::move(road));
    }
    return roads;
}

} // namespace kdn2
