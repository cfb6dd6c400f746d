// What each client library reads besides the string, and libpq's own answer for its TLS settings.
#include "dbaccess/uLibrarySources.h"

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

// Each row holds Road, Setting, Sources, Known, OwnDefault and FilesAfterString in that order.
// LibrarySource matches Road and Setting exactly and returns the first hit, so a pair listed twice
// only ever yields its first row. Only the MariaDB ODBC option-files row sets FilesAfterString.
constexpr TLibrarySource kSources[] = {
    {"psqlODBC", "TLS mode",
     "the data source's SSLmode and pqopt (odbc.ini); the libpq service of pqopt or PGSERVICE; PGSSLMODE, "
     "PGREQUIRESSL",
     TKnownBy::Library, "disable (the driver's own, sent to libpq over libpq's settings)", false},
    {"psqlODBC", "authority", "pqopt's or a service's sslrootcert, PGSSLROOTCERT, ~/.postgresql/root.crt",
     TKnownBy::Library, "~/.postgresql/root.crt", false},
    {"MariaDB ODBC", "TLS mode", "the data source's SSLVERIFY, FORCETLS (odbc.ini)", TKnownBy::DriverManager, "no TLS",
     false},
    {"MariaDB ODBC", "option files",
     "with USE_MYCNF=1: the client library's option files (my.cnf and its includes, MYSQL_HOME, MARIADB_HOME, "
     "~/.my.cnf)",
     TKnownBy::NotKnowable, "not read", true},
    {"FreeTDS", "TLS mode", "the data source's Encryption (odbc.ini)", TKnownBy::DriverManager, "request", false},
    {"FreeTDS", "configuration file",
     "freetds.conf: FREETDSCONF, $FREETDS/etc/freetds.conf, ~/.freetds.conf of the account, the system's",
     TKnownBy::NotKnowable, "request", false},
    {"PostgreSQL", "TLS mode", "the libpq service of PGSERVICE; PGSSLMODE, PGREQUIRESSL", TKnownBy::Library, "prefer",
     false},
    {"PostgreSQL", "authority", "a service's sslrootcert, PGSSLROOTCERT, ~/.postgresql/root.crt", TKnownBy::Library,
     "~/.postgresql/root.crt", false},
    {"MySQL", "TLS mode",
     "MariaDB's option files as the client library reads them (the groups client, client-server, client-mariadb of "
     "the system's my.cnf, MARIADB_HOME's or MYSQL_HOME's, ~/.my.cnf, and their includes): ssl-verify-server-cert=1, "
     "ssl-enforce=1; the connection itself reads none",
     TKnownBy::Library, "TLS when offered", false},
    {"SQL Server", "TLS mode",
     "freetds.conf: FREETDSCONF, $FREETDS/etc/freetds.conf, ~/.freetds.conf of the account, the system's",
     TKnownBy::NotKnowable, "request", false},
};

// The position is the level TlsModeLevel returns, from disable at 0 to verify-full at 5, and
// RefuseStringBelowSource compares these numbers, so reordering the entries changes which strings
// are refused.
constexpr std::string_view kLibpqModes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

// A host address no resolver reads: libpq gives up on it before it opens a socket, after it has read every setting.
constexpr const char* kNoAddress = "kdn2-no-address";

// Lets unique_ptr free both the parsed and the reported option arrays with PQconninfoFree on every
// way out of AskLibpqTls, throws included.
struct TConninfoFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using TConninfo = std::unique_ptr<PQconninfoOption, TConninfoFree>;

// Walks up to the terminating entry with a null keyword. It returns empty both when key is absent
// and when it has no value, so callers cannot tell these apart.
std::string OptionValue(const PQconninfoOption* options, std::string_view key)
{
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (key == o->keyword && o->val) return o->val;
    return {};
}

// Same walk as OptionValue, but it reads libpq's compiled-in default; empty when libpq has none
// for key.
std::string CompiledDefault(const PQconninfoOption* options, std::string_view key)
{
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (key == o->keyword && o->compiled) return o->compiled;
    return {};
}

// The source a mode libpq took stands in, as a message names it: libpq takes a service's settings over its
// variables.
std::string ModeSource(const std::string& mode, const std::string& service, const std::string& pqoptMode)
{
    // pqopt's own sslmode is checked first, compared without regard to case: if libpq ended with
    // that mode, the conninfo is credited.
    if (!pqoptMode.empty() && SameText(pqoptMode, mode)) return fmt::format("sslmode={} in pqopt", pqoptMode);
    const std::string env = platform::GetEnv("PGSSLMODE").value_or("");
    const bool requireEnv = platform::GetEnv("PGREQUIRESSL").value_or("") == "1";
    if (!env.empty() && SameText(env, mode)) return fmt::format("PGSSLMODE={} in the environment", env);
    // PGREQUIRESSL counts only while PGSSLMODE is empty. For example, PGSSLMODE unset,
    // PGREQUIRESSL=1 and mode "require" give "PGREQUIRESSL=1 in the environment".
    if (env.empty() && requireEnv && mode == "require") return "PGREQUIRESSL=1 in the environment";
    // Any other configured mode is credited to the service when one is named, else to libpq's
    // settings at large.
    if (!service.empty()) return fmt::format("sslmode={} in the libpq service {}", mode, service);
    return fmt::format("sslmode={} in libpq's settings", mode);
}

} // namespace

// A span over the static table: nothing is copied, and it stays valid for the whole run.
std::span<const TLibrarySource> LibrarySources() { return kSources; }

const TLibrarySource& LibrarySource(std::string_view road, std::string_view setting)
{
    for (const TLibrarySource& s : kSources)
        if (s.Road == road && s.Setting == setting) return s;
    // A missing pair is the program's own error, not the user's, hence std::logic_error rather
    // than EDbError.
    throw std::logic_error(fmt::format("No row for {} / {} in the table of library sources.", road, setting));
}

// Compared without regard to case: "Require" gives 3, "verify-full" gives 5, and a word libpq does
// not know gives -1.
int TlsModeLevel(std::string_view mode)
{
    for (size_t i = 0; i < std::size(kLibpqModes); ++i)
        if (SameText(mode, kLibpqModes[i])) return static_cast<int>(i);
    return -1;
}

// Works by starting a connection that cannot succeed: the parsed conninfo plus an unresolvable
// hostaddr. libpq applies its service and environment, then fails on the address, and the options
// it settled on are read back.
TLibpqTls AskLibpqTls(const std::string& conninfo, std::string_view backend)
{
    std::vector<const char*> keys, values;
    TConninfo given;
    std::string pqoptMode;
    // With an empty conninfo only hostaddr is passed, so the service can come only from PGSERVICE.
    if (!conninfo.empty()) {
        char* error = nullptr;
        given.reset(PQconninfoParse(conninfo.c_str(), &error));
        if (!given) {
            // PQconninfoParse leaves error null only when it ran out of memory; otherwise its
            // message is freed unread.
            const bool outOfMemory = error == nullptr;
            PQfreemem(error);
            // libpq's message quotes the piece it could not read, which may be a password's.
            throw EDbError(std::string(backend),
                           outOfMemory ? std::string("libpq cannot read the entry pqopt: out of memory")
                                       : std::string("libpq cannot read the entry pqopt (its message is not shown: "
                                                     "it quotes the value, which may hold a password). Check how "
                                                     "that value is written: key=value pairs, a value with blanks "
                                                     "in single quotes."));
        }
        // Only entries with a value are passed, so libpq fills the rest from the service and the
        // environment as for a fresh connection. The user's hostaddr is left out so that
        // kNoAddress is the one used. The pointers point into given, which lives until the
        // function returns.
        for (const PQconninfoOption* o = given.get(); o->keyword; ++o) {
            if (!o->val || std::string_view(o->keyword) == "hostaddr") continue;
            keys.push_back(o->keyword);
            values.push_back(o->val);
        }
        pqoptMode = OptionValue(given.get(), "sslmode");
    }
    keys.push_back("hostaddr");
    values.push_back(kNoAddress);
    // Null entries end both arrays; the final 0 keeps libpq from reading dbname as a conninfo of
    // its own.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // libpq reads the service (this conninfo's, else PGSERVICE) and its variables where it starts a connection; the
    // address stops it before a socket is opened.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectStartParams(keys.data(), values.data(), 0),
                                                            &PQfinish);
    // A null PGconn means libpq could not allocate one; every other failure shows only in its
    // error message.
    if (!conn) throw EDbError(std::string(backend), "Out of memory while asking libpq for its settings.");
    // libpq keeps no service among a connection's options: the conninfo's, else PGSERVICE's.
    std::string service = given ? OptionValue(given.get(), "service") : std::string();
    if (service.empty()) service = platform::GetEnv("PGSERVICE").value_or("");
    const std::string message = PQerrorMessage(conn.get());
    // The expected result is an error that quotes kNoAddress. Any other message means libpq
    // stopped before reaching the address, for example at its service file, so its settings are
    // unknown.
    if (message.find(kNoAddress) == std::string::npos)
        throw EDbError(std::string(backend),
                       fmt::format("libpq cannot read its own settings{}, so the TLS it would take is not known: {}",
                                   service.empty() ? std::string() : " (the libpq service " + service + ")",
                                   Trim(message)));
    // PQconninfo reports the options as libpq resolved them for this connection, services and
    // variables applied.
    const TConninfo options(PQconninfo(conn.get()));
    TLibpqTls tls;
    tls.Mode = LowerCase(OptionValue(options.get(), "sslmode"));
    tls.RootCert = OptionValue(options.get(), "sslrootcert");
    // A mode equal to the compiled default counts as not configured, even when a source states it.
    // For example, PGSSLMODE=prefer against a default of prefer gives Configured false and leaves
    // By empty.
    tls.Configured = !tls.Mode.empty() && tls.Mode != CompiledDefault(options.get(), "sslmode");
    if (!tls.Configured) return tls;
    tls.By = ModeSource(tls.Mode, service, pqoptMode);
    // Only a configured mode is checked, so an unknown word is reported together with the source
    // that gave it.
    if (TlsModeLevel(tls.Mode) < 0)
        throw EDbError(std::string(backend), fmt::format("{} names no TLS mode of libpq's: one of disable, allow, "
                                                         "prefer, require, verify-ca, verify-full.",
                                                         tls.By));
    return tls;
}

void RefuseStringBelowSource(std::string_view backend, const std::string& stringMode, const std::string& stringBy,
                             const std::string& sourceMode, const std::string& sourceBy)
{
    // With either mode absent there is nothing to compare, and the login goes on.
    if (stringMode.empty() || sourceMode.empty()) return;
    // An equal or higher level passes. For example, string "require" (3) against source
    // "verify-ca" (4) is refused, while "verify-full" against "require" passes.
    if (TlsModeLevel(stringMode) >= TlsModeLevel(sourceMode)) return;
    throw EDbError(std::string(backend),
                   fmt::format("{} asks for less TLS than {}: a source set up to protect this login is not lowered "
                               "by the connection string. Take the entry out, or change {}.",
                               stringBy, sourceBy, sourceBy));
}

} // namespace kdn2
