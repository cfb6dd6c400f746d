// The TLS reading of a connection string shared by every road, and what it decides for PostgreSQL and MySQL.
#include "connection/uConnectionTls.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/uTextUtils.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uConnectionKeys.h"
#include "dbaccess/uTlsKeys.h"

namespace kdn2 {

namespace {

// The ODBC drivers' own TLS keys that other roads read too: beside the program's own, every key a road reads as a
// TLS setting.
constexpr std::string_view kDriverTlsKeys[] = {"SSLVERIFY", "SSLCA", "SSLCAPATH", "FORCETLS", "sslrootcert", "CA"};

// Calls use for every key a road reads as a TLS setting.
template <typename F>
void ForEachTlsKey(F use)
{
    for (std::string_view key : ProgramTlsKeys()) use(key);
    for (std::string_view key : kDriverTlsKeys) use(key);
}

// The drivers' TLS keys whose values are words, read in any case (the program's are told by their kind).
constexpr std::string_view kDriverTlsWords[] = {"SSLVERIFY", "FORCETLS", "CA"};

// Whether key's value is a mode or a switch, read in any case, rather than a file's name or a list.
bool IsTlsWord(std::string_view key)
{
    if (const TConnectionKey* row = FindConnectionKey(key))
        return row->Kind == TConnectionKeyKind::TlsMode || row->Kind == TConnectionKeyKind::Flag;
    return std::ranges::any_of(kDriverTlsWords, [&](std::string_view word) { return SameText(word, key); });
}

// The entry's value as every road reads it; nullopt when the entry does not name key. The entries come from the one
// splitter, which has read a braced value already: a brace left in the value is the value's own.
std::optional<std::string> EntryValue(std::string_view entry, std::string_view key)
{
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || !SameText(Trim(entry.substr(0, eq)), key)) return std::nullopt;
    return std::string(Trim(entry.substr(eq + 1)));
}

// A value that is given: an empty one leaves the key's default, as it always has.
std::string Given(const TStringList& entries, std::string_view key)
{
    return ReadTlsEntry(entries, key).value_or(std::string());
}

// A security switch, read as it always was (True, False or a number), its key named when it does not read.
std::optional<bool> Switch(const TStringList& entries, std::string_view key)
{
    const std::string value = Given(entries, key);
    if (value.empty()) return std::nullopt;
    try {
        return TextToBool(value);
    } catch (const EConvertError&) {
        throw EConvertError(
            fmt::format("Invalid connection string value. {}={}: True or False.", key, ShownInMessage(value)));
    }
}

// The certificates and switches both internal roads load once TLS is on.
TDbTlsSettings TlsFiles(const TStringList& entries)
{
    TDbTlsSettings tls;
    tls.Enabled = true;
    tls.IgnoreServerCertificateValidity = Switch(entries, "SSLIgnoreServerCertificateValidity");
    tls.IgnoreServerCertificateConstraints = Switch(entries, "SSLIgnoreServerCertificateConstraints");
    tls.TrustServerCertificate = Switch(entries, "SSLTrustServerCertificate");
    tls.CACertFile = Given(entries, "SSLCACert");
    tls.CertFile = Given(entries, "SSLCert");
    // A key belongs to the client certificate; without one it is not loaded.
    if (!tls.CertFile.empty()) tls.KeyFile = Given(entries, "SSLKey");
    return tls;
}

constexpr std::string_view kPgModes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

// The mode SSLMODE names, in libpq's spelling; empty when not given. The settings store writes the modes as
// "smRequire" and the like, which read as the mode they name.
std::string PgMode(const TStringList& entries)
{
    const std::string value = Given(entries, "SSLMODE");
    if (value.empty()) return {};
    std::string mode = LowerCase(value);
    if (mode.starts_with("sm")) mode.erase(0, 2);
    for (std::string_view known : kPgModes)
        if (mode == known) return mode;
    throw EConvertError(fmt::format("Invalid connection string value. SSLMODE={}: one of disable, allow, prefer, "
                                    "require, verify-ca, verify-full (any case).",
                                    ShownInMessage(value)));
}

// True for a mode that may go on without TLS, or with TLS no authority vouches for.
bool Unverified(const std::string& mode) { return mode == "disable" || mode == "allow" || mode == "prefer"; }

} // namespace

bool IsTlsKeyOfSomeRoad(std::string_view key)
{
    bool found = false;
    ForEachTlsKey([&](std::string_view k) { found = found || SameText(k, Trim(key)); });
    return found;
}

std::optional<std::string> ReadTlsEntry(const TStringList& entries, std::string_view key)
{
    // A mode or a switch reads in any case; a file's name does not.
    const bool anyCase = IsTlsWord(key);
    std::optional<std::string> found;
    std::string written;
    for (const std::string& entry : entries) {
        std::optional<std::string> value = EntryValue(entry, key);
        if (!value) continue;
        if (found && (anyCase ? !SameText(*found, *value) : *found != *value))
            throw EConvertError(fmt::format("The connection string gives {} more than once, with different values "
                                            "({}, {}): one road would take the first and another the last. Give {} "
                                            "once.",
                                            key, written, std::string(Trim(entry)), key));
        if (!found) {
            found = std::move(value);
            written = std::string(Trim(entry));
        }
    }
    return found;
}

std::optional<bool> ReadTlsOnOff(const TStringList& entries, std::string_view key)
{
    const std::string value = Given(entries, key);
    if (value.empty()) return std::nullopt;
    if (SameText(value, "True")) return true;
    if (SameText(value, "False")) return false;
    throw EConvertError(
        fmt::format("Invalid connection string value. {}={}: True or False.", key, ShownInMessage(value)));
}

void RefuseTlsEntries(const TStringList& entries, std::string_view road)
{
    ForEachTlsKey([&](std::string_view key) {
        if (const std::string value = Given(entries, key); !value.empty())
            throw EConvertError(fmt::format("{}={}: a {} connection has no TLS, and would go on in clear. Leave the "
                                            "entry out.",
                                            key, ShownInMessage(value), road));
    });
    RefuseUnreadTlsKeys(entries, {}, road);
}

void RefuseUnreadTlsKeys(const TStringList& entries, const std::vector<std::string_view>& read, std::string_view road,
                         std::string_view noTls)
{
    for (const std::string& entry : entries) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key(Trim(std::string_view(entry).substr(0, eq)));
        // The program's own settings ("__SSHPassword") are no library's.
        if (key.starts_with("__") || !IsTlsKeyName(key)) continue;
        bool known = false;
        for (std::string_view k : read) known = known || SameText(k, key);
        if (known) continue;
        const std::string value = EntryValue(entry, key).value_or("");
        if (value.empty()) continue;
        // A key of the table is named with its value; any other is named with the table's key nearest to it and
        // never with its value: whatever its name, it may hold a pass phrase.
        std::string named;
        if (IsTlsKeyOfSomeRoad(key)) {
            named = fmt::format("{}={}", key, ShownInMessage(value));
        } else {
            std::string_view nearest;
            const auto nearer = [&](std::string_view k) {
                if (nearest.empty() || NameDistance(k, key) < NameDistance(nearest, key)) nearest = k;
            };
            ForEachTlsKey(nearer);
            std::ranges::for_each(read, nearer);
            named = fmt::format("{} (did you mean {}? its value is not shown)", key, nearest);
        }
        throw EConvertError(
            fmt::format("{}: a {} connection reads no such key, and would go on without it. {}.", named, road,
                        !noTls.empty()     ? std::string(noTls)
                        : read.size() == 0 ? std::string("TLS on this road is not available")
                                           : fmt::format("TLS on this road is set by {}", fmt::join(read, ", "))));
    }
}

TSqlServerTlsChoice ChooseSqlServerEncrypt(const TStringList& entries)
{
    CheckTlsEntriesAgree(entries);
    RefuseUnreadTlsKeys(entries, {"Encrypt", "TrustServerCertificate", "SSLMODE", "EnableSSL"}, "SQL Server");
    std::optional<bool> encrypt;
    std::string by;
    const auto ask = [&](bool on, const std::string& entry) {
        if (encrypt && *encrypt != on)
            throw EConvertError(fmt::format("{} and {} contradict each other: give one of them.", by, entry));
        encrypt = on;
        by = entry;
    };
    if (const std::optional<bool> on = ReadTlsOnOff(entries, "Encrypt"))
        ask(*on, "Encrypt=" + Given(entries, "Encrypt"));
    if (const std::optional<bool> on = ReadTlsOnOff(entries, "EnableSSL"))
        ask(*on, "EnableSSL=" + Given(entries, "EnableSSL"));
    // prefer and allow leave FreeTDS's own default, which encrypts the login where the server can.
    if (const std::string mode = PgMode(entries); !mode.empty() && mode != "prefer" && mode != "allow")
        ask(mode != "disable", "SSLMODE=" + Given(entries, "SSLMODE"));
    return {encrypt, by};
}

void CheckTlsEntriesAgree(const TStringList& entries)
{
    ForEachTlsKey([&](std::string_view key) { (void)ReadTlsEntry(entries, key); });
}

// libpq's own settings (PGSSLROOTCERT, a service's sslrootcert) are left to libpq, which reads them where the string
// names no authority of its own.
TPgTlsChoice ChoosePostgreSqlTls(const TStringList& entries)
{
    CheckTlsEntriesAgree(entries);
    RefuseUnreadTlsKeys(entries, InternalTlsKeys(), "PostgreSQL");
    if (const std::string ciphers = Given(entries, "SSLCipherList"); !ciphers.empty())
        throw EConvertError(fmt::format("SSLCipherList={}: the PostgreSQL client library takes no list of ciphers; "
                                        "leave the entry out.",
                                        ShownInMessage(ciphers)));
    std::string mode = PgMode(entries);
    const std::optional<bool> enable = ReadTlsOnOff(entries, "EnableSSL");
    const std::string ca = Given(entries, "SSLCACert");
    // A client certificate and its key are shown only inside TLS: given alone they ask for TLS as an authority does.
    std::string client;
    for (std::string_view key : {"SSLCert", "SSLKey"})
        if (client.empty() && !Given(entries, key).empty())
            client = fmt::format("{}={}", key, ShownInMessage(Given(entries, key)));
    if (mode.empty() && !enable && ca.empty() && !client.empty()) {
        TPgTlsChoice choice;
        choice.Tls = TlsFiles(entries);
        choice.SslMode = choice.Tls.TrustServerCertificate.value_or(false) ? "require" : "verify-full";
        choice.Tls.Request = client;
        choice.Tls.ModeEntry = client;
        return choice;
    }
    if (mode.empty() && !enable && ca.empty()) {
        // Where the string says nothing the mode is libpq's own (a service file, PGSSLMODE, PGREQUIRESSL, else its
        // default prefer: TLS whenever the server offers it): the back end passes none, which would only replace
        // what the user set there.
        TPgTlsChoice choice;
        choice.Tls = TlsFiles(entries);
        return choice;
    }
    if (mode.empty()) {
        // EnableSSL reads as on the MySQL road, and an authority to verify against asks for verification.
        if (enable == false && !ca.empty())
            throw EConvertError(fmt::format("SSLCACert={} asks for a verified TLS connection, and EnableSSL=False "
                                            "for none: give one of them.",
                                            ca));
        mode = enable == false ? "disable" : "require";
    } else {
        if (enable == true && Unverified(mode))
            throw EConvertError(fmt::format("EnableSSL=True asks for TLS, which SSLMODE={} does not require: give "
                                            "SSLMODE=require (or verify-ca, verify-full) alone.",
                                            mode));
        if (enable == false && mode != "disable")
            throw EConvertError(fmt::format("EnableSSL=False asks for no TLS, and SSLMODE={} for TLS: give one of "
                                            "them.",
                                            mode));
        if (!ca.empty() && Unverified(mode))
            throw EConvertError(fmt::format("SSLCACert={} asks for a verified TLS connection, which SSLMODE={} does "
                                            "not make: write SSLMODE=verify-full (or verify-ca), or leave SSLMODE "
                                            "out.",
                                            ca, mode));
    }
    // The entry that decided the mode, as the user wrote it: a source configured for libpq that asks for more
    // names it in its refusal.
    const std::string modeEntry = !Given(entries, "SSLMODE").empty() ? "SSLMODE=" + Given(entries, "SSLMODE")
                                  : enable                           ? "EnableSSL=" + Given(entries, "EnableSSL")
                                                                     : "SSLCACert=" + ca;
    TPgTlsChoice choice;
    if (mode == "disable") {
        choice.SslMode = mode;
        choice.Tls.ModeEntry = modeEntry;
        return choice;
    }
    choice.Tls = TlsFiles(entries);
    choice.Tls.ModeEntry = modeEntry;
    const bool trust = choice.Tls.TrustServerCertificate.value_or(false);
    if (trust && mode.starts_with("verify"))
        throw EConvertError(fmt::format("SSLTrustServerCertificate=True and SSLMODE={} contradict each other: the "
                                        "mode verifies the server certificate. Give one of them.",
                                        mode));
    // "require" verifies the certificate, host name included, unless the string trusts the server.
    choice.SslMode = mode == "require" && !trust ? "verify-full" : mode;
    if (!Unverified(mode)) choice.Tls.Request = modeEntry;
    return choice;
}

TDbTlsSettings ChooseMySqlTls(const TStringList& entries)
{
    CheckTlsEntriesAgree(entries);
    RefuseUnreadTlsKeys(entries, InternalTlsKeys(), "MySQL");
    std::optional<bool> enable = ReadTlsOnOff(entries, "EnableSSL");
    const std::string ca = Given(entries, "SSLCACert");
    // SSLMODE as strings written for either server give it. prefer is what a string without TLS entries gets: TLS
    // when the server offers it; the client library cannot try without TLS first and then with it.
    std::string mode = PgMode(entries);
    if (mode == "allow")
        throw EConvertError(fmt::format("SSLMODE={}: the MySQL road cannot try a connection without TLS first. Leave "
                                        "SSLMODE out (or write prefer) for TLS when the server offers it, require for "
                                        "TLS or no connection, disable for none.",
                                        Given(entries, "SSLMODE")));
    if (mode == "prefer") {
        for (std::string_view key : {"EnableSSL", "SSLCACert", "SSLCert", "SSLKey", "SSLCipherList"})
            if (const std::string value = Given(entries, key); !value.empty())
                throw EConvertError(fmt::format("SSLMODE={} uses TLS only when the server offers it, unverified, and "
                                                "{}={} asks for more or for none: give one of them.",
                                                Given(entries, "SSLMODE"), key, ShownInMessage(value)));
        mode.clear();
    }
    if (!mode.empty()) {
        const bool on = mode != "disable";
        if (enable && *enable != on)
            throw EConvertError(fmt::format("EnableSSL={} and SSLMODE={} contradict each other: give one of them.",
                                            Given(entries, "EnableSSL"), Given(entries, "SSLMODE")));
        enable = on;
    }
    if (enable == false && !ca.empty())
        throw EConvertError(
            fmt::format("SSLCACert={} asks for a verified TLS connection, and {} for none: give one "
                        "of them.",
                        ca, mode.empty() ? std::string("EnableSSL=False") : "SSLMODE=" + Given(entries, "SSLMODE")));
    // A client certificate, its key or a list of ciphers means something only inside TLS: given alone, they ask
    // for it as an authority does.
    std::string implied = !ca.empty() ? "SSLCACert=" + ShownInMessage(ca) : std::string();
    for (std::string_view key : {"SSLCert", "SSLKey", "SSLCipherList"})
        if (implied.empty() && !Given(entries, key).empty())
            implied = fmt::format("{}={}", key, ShownInMessage(Given(entries, key)));
    if (!enable.value_or(!implied.empty())) {
        TDbTlsSettings none;
        if (enable == false)
            none.Declined =
                !mode.empty() ? "SSLMODE=" + Given(entries, "SSLMODE") : "EnableSSL=" + Given(entries, "EnableSSL");
        return none;
    }
    TDbTlsSettings tls = TlsFiles(entries);
    if (tls.TrustServerCertificate.value_or(false) && mode.starts_with("verify"))
        throw EConvertError(fmt::format("SSLTrustServerCertificate=True and SSLMODE={} contradict each other: the "
                                        "mode verifies the server certificate. Give one of them.",
                                        mode));
    tls.CipherList = Given(entries, "SSLCipherList");
    tls.Request = !mode.empty() ? "SSLMODE=" + Given(entries, "SSLMODE")
                  : enable      ? "EnableSSL=" + Given(entries, "EnableSSL")
                                : implied;
    return tls;
}

} // namespace kdn2
