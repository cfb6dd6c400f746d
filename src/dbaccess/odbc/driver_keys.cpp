// The connection string an ODBC driver receives, written by the program from its own reading of the one it was
// given: every key trimmed (a driver that does not know " sslmode" passes it over, and goes on without TLS), a
// value quoted as the program read it, and TLS only in the spelling of the driver's row, last, where no earlier
// entry can undo it. A key that speaks of TLS or a secret and that the row does not map is refused by name.
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uLibrarySources.h"
#include "dbaccess/uTlsKeys.h"
#include "dbaccess/uConnectionKeys.h"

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

// Whether a key looks like a password's, spelt right or not ("Pasword", "PDW", "Psw", "Pass", "Passphrase",
// "KeyPhrase"): handed on unread, its value (most likely the password, or a piece of it) would stand where no driver
// reads it, and the login go on without it.
bool LooksLikePasswordKey(std::string_view key)
{
    std::string name;
    for (const char c : key)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view part : {"pass", "phrase", "pwd", "psw", "pdw"})
        if (name.find(part) != std::string::npos) return true;
    if (name == "pw") return true;
    return name.size() >= 5 && (NameDistance(name, "password") <= 2 || NameDistance(name, "passwd") <= 2);
}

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
    if (IsSecretConnectionKey(r.Key)) return r.Key + "=...";
    if (r.Value.size() > 80) return r.Key + "=" + r.Value.substr(0, 80) + "...";
    return r.Key + "=" + r.Value;
}

int Level(std::string_view mode) { return TlsModeLevel(mode); }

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

// The mode psqlODBC's string goes out with. The driver reads its data source's SSLmode under the string's (asked
// of the driver manager), and sends a mode of its own (disable where none is given) to libpq over what libpq reads
// itself: the service its pqopt or PGSERVICE names, PGSSLMODE, PGREQUIRESSL. The driver loads the same libpq as the
// program, so libpq is asked, here, in the same environment; nothing of its files is read again.
std::string PsqlOdbcTls(const std::vector<TRead>& read, const TDriverSources& sources, const std::string& pqopt,
                        std::string& requested)
{
    TAsked asked = ProgramMode(read);
    if (const TRead* r = Find(read, "CA")) Ask(asked, ModeOf(*r), *r);
    const TAsked given = asked;
    TAsked configured;
    // The installer library reads keys in any case.
    if (const std::optional<TConfigured> c = ConfiguredValue(sources, "SSLmode"))
        Ask(configured, SourceMode(*c), c->By);
    // The driver hands libpq the string's pqopt, else the data source's.
    const std::string conninfo =
        !pqopt.empty() ? pqopt : ConfiguredValue(sources, "pqopt").value_or(TConfigured{}).Value;
    const TLibpqTls libpq = AskLibpqTls(conninfo, kBackendName);
    if (libpq.Configured) Ask(configured, libpq.Mode, libpq.By);
    RefuseStringBelowSource(kBackendName, given.Mode, given.By, configured.Mode, configured.By);
    if (!configured.Mode.empty()) Ask(asked, configured.Mode, configured.By);
    if (Level(asked.Mode) >= Level("require")) requested = asked.By;
    // The string's require verifies the certificate, host name included, as on the internal road: libpq's own
    // require would take any certificate.
    if (asked.Mode == "require" && given.Mode == "require") asked.Mode = "verify-full";
    if (!asked.Mode.empty()) return ";SSLmode=" + asked.Mode;
    // Where none says anything, libpq's own default (TLS whenever the server offers it), over the driver's disable.
    return ";SSLmode=" + (libpq.Mode.empty() ? std::string("prefer") : libpq.Mode);
}

// FreeTDS's encryption word as libpq's mode; empty for a word it does not take.
const char* FreeTdsMode(std::string_view value)
{
    const std::string word = LowerCase(Trim(value));
    return word == "off" ? "disable" : word == "request" ? "prefer" : word == "require" ? "require" : "";
}

// FreeTDS reads the data source's Encryption under the string's (asked of the driver manager) and its configuration
// files (FREETDSCONF, $FREETDS/etc, the account's ~/.freetds.conf, the system's), which it exports no call to ask
// about. Its own default is already request, and the string's Encryption=require beats every file: so the program
// writes require where the string asks for TLS, the driver's own word where the string gives it, and nothing
// otherwise, which leaves a file that asks for more to hold.
std::string FreeTdsTls(const std::vector<TRead>& read, const TDriverSources& sources, std::string& requested)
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
    std::string configuredBy;
    if (const std::optional<TConfigured> c = ConfiguredValue(sources, "Encryption")) {
        const char* mode = FreeTdsMode(c->Value);
        if (!*mode)
            throw EDbError(kBackendName, fmt::format("{}: the program knows off, request and require there, and "
                                                     "cannot tell what the driver makes of another word.",
                                                     c->By));
        RefuseStringBelowSource(kBackendName, asked.Mode, asked.By, mode, c->By);
        if (Level(mode) >= Level("require")) configuredBy = c->By;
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
    if (Level(asked.Mode) < Level("require")) {
        // The data source's require holds by itself; the check after the login names it.
        requested = configuredBy;
        // The driver's own word goes as its writer gave it; the program's keys below require add nothing.
        const TRead* own = Find(read, "Encryption");
        return own ? ";Encryption=" + LowerCase(Trim(own->Value)) : std::string();
    }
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
    return enforced;
}

// The TLS entries of a driver's row, last in its string, and the entry that asked for TLS.
void ComposeRowTls(const TDriverRow& row, const std::vector<TRead>& tls, const std::vector<TRead>& plain,
                   const TDriverSources& sources, TComposedDriverString& composed)
{
    switch (row.Kind) {
    case TDriver::PsqlOdbc: composed.Tls = PsqlOdbcTls(tls, sources, PlainValue(plain, "pqopt"), composed.Asked); break;
    case TDriver::MariaDb: {
        composed.Tls = MariaDbTls(tls, composed.Entries);
        // The driver refuses a server without TLS only when it verifies, which the enforcement has made sure of.
        if (composed.Tls.find("SSLVERIFY=1") != std::string::npos && !tls.empty()) composed.Asked = Shown(tls.front());
        // What the string asks for TLS is verified on this road, whatever word asked for it.
        TAsked given = ProgramMode(tls);
        if (Level(given.Mode) >= Level("require")) given.Mode = "verify-full";
        MariaDbConfiguredTls(sources, composed.Entries, {given.Mode, given.By}, composed.Tls, composed.Asked);
        break;
    }
    case TDriver::FreeTds: composed.Tls = FreeTdsTls(tls, sources, composed.Asked); break;
    case TDriver::Sqlite: break;
    }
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
        if (!known && !login && !FindConnectionKey(r.Key) && LooksLikePasswordKey(r.Key))
            throw EDbError(kBackendName, fmt::format("The connection string's key {} looks like a password's, and is "
                                                     "none the program or the driver reads ({}): its value would "
                                                     "reach the driver unread. The password is PWD= (or "
                                                     "Password=); the value is not shown.",
                                                     r.Key, row ? row->Name : "an ODBC driver without a row"));
        // The driver manager's trace hides the value of "PWD=" as spelt so, and every driver reads the password by
        // that key: another spelling would stand in the trace file in clear.
        if (login) r.Key = "PWD";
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
    if (row) ComposeRowTls(*row, tls, plain, sources, composed);
    return composed;
}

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
