// TLS asked for through MariaDB's ODBC driver, read as the driver reads it: Connector/ODBC 3.1 (as Debian 12 ships
// it) reads some spellings a person means as "on" as "off", and would then send the login (the user name and the
// password's scramble) in clear to a server that offers no TLS.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>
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

// The keys the driver knows, its aliases among them. Only their values may be braced: the value of a key it does not
// know runs to the next ";", braces or not, so "X={a;SSLVERIFY=0}" sets SSLVERIFY to "0}".
constexpr std::string_view kDriverKeys[] = {
    "DSN",           "DESCRIPTION",   "DRIVER",      "OPTIONS",       "OPTION",
    "NamedPipe",     "TCPIP",         "SERVER",      "UID",           "PWD",
    "DATABASE",      "PORT",          "INITSTMT",    "CONN_TIMEOUT",  "AUTO_RECONNECT",
    "NO_PROMPT",     "CHARSET",       "TRACE",       "PLUGIN_DIR",    "SSLKEY",
    "SSLCERT",       "SSLCA",         "SSLCAPATH",   "SSLCIPHER",     "SSLVERIFY",
    "TLSPEERFP",     "TLSPEERFPLIST", "SSLCRL",      "SSLCRLPATH",    "SOCKET",
    "SAVEFILE",      "USE_MYCNF",     "TLSVERSION",  "FORCETLS",      "SERVERKEY",
    "TLSKEYPWD",     "INTERACTIVE",   "FORWARDONLY", "SCHEMANOERROR", "READ_TIMEOUT",
    "WRITE_TIMEOUT", "SERVERNAME",    "USER",        "PASSWORD",      "DB",
    "SSLFP",         "SSLFPLIST"};

// The keys whose value, when not empty, asks for TLS; SSLCACert and SSLCipherList are the program's own names for
// SSLCA and SSLCIPHER.
constexpr std::string_view kTlsFileKeys[] = {"SSLCACert", "SSLCipherList", "SSLCA",         "SSLCAPATH",  "SSLCERT",
                                             "SSLKEY",    "SSLCIPHER",     "SSLCRL",        "SSLCRLPATH", "SSLFP",
                                             "SSLFPLIST", "TLSPEERFP",     "TLSPEERFPLIST", "TLSVERSION", "TLSKEYPWD"};

bool DriverKnows(std::string_view key)
{
    for (std::string_view k : kDriverKeys)
        if (SameText(k, key)) return true;
    return false;
}

// The driver trims with the C library's notion of white space.
std::string_view TrimSpace(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

using TDriverEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of the keys the driver knows, in the order it stores them (a later one replaces an earlier one);
// nothing when it refuses the string (an entry without "=" fails its parse, and the connection with it). Its
// reading differs from the usual one: a braced value ends at its first lone "}", and the character after that
// brace is skipped unread, whatever it is; an unclosed brace ends the reading of the whole string.
std::optional<TDriverEntries> DriverEntries(std::string_view text)
{
    TDriverEntries entries;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ';') {
            ++at;
            continue;
        }
        const size_t eq = text.find('=', at);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string key(TrimSpace(text.substr(at, eq - at)));
        if (!DriverKnows(key)) {
            const size_t semicolon = text.find(';', eq + 1);
            if (semicolon == std::string_view::npos) break;
            at = semicolon + 1;
            continue;
        }
        size_t v = eq + 1;
        while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
        if (v < text.size() && text[v] == '{') {
            std::string value;
            size_t from = v + 1;
            bool closed = false;
            for (size_t brace = text.find('}', from); brace != std::string_view::npos; brace = text.find('}', from)) {
                value += text.substr(from, brace - from);
                if (brace + 1 < text.size() && text[brace + 1] == '}') {
                    value += '}';
                    from = brace + 2;
                    continue;
                }
                closed = true;
                from = brace + 1;
                break;
            }
            entries.emplace_back(key, std::string(TrimSpace(value)));
            if (!closed) break;
            at = from + 1;
            continue;
        }
        const size_t semicolon = text.find(';', v);
        entries.emplace_back(key, std::string(TrimSpace(text.substr(v, semicolon == std::string_view::npos
                                                                           ? std::string_view::npos
                                                                           : semicolon - v))));
        if (semicolon == std::string_view::npos) break;
        at = semicolon + 1;
    }
    return entries;
}

// The driver's SSLVERIFY: the last one given, read as C's atoi stored in one byte ("TRUE" is 0, and so is 256).
bool DriverVerifies(const TDriverEntries& entries)
{
    const std::string* last = nullptr;
    for (const auto& [key, value] : entries)
        if (SameText(key, "SSLVERIFY")) last = &value;
    if (!last) return false;
    return static_cast<unsigned char>(static_cast<int>(std::strtol(last->c_str(), nullptr, 10))) != 0;
}

// What a person means by a switch's value.
enum class TMeant { On, Off, Unclear };

TMeant Meant(std::string_view value)
{
    const std::string_view v = Trim(value);
    if (SameText(v, "true") || SameText(v, "yes") || SameText(v, "on")) return TMeant::On;
    if (SameText(v, "false") || SameText(v, "no") || SameText(v, "off")) return TMeant::Off;
    const std::string_view digits = !v.empty() && (v.front() == '+' || v.front() == '-') ? v.substr(1) : v;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return TMeant::Unclear;
    return digits.find_first_not_of('0') == std::string_view::npos ? TMeant::Off : TMeant::On;
}

// Every value the string gives key, in order: a duplicate is what its writer wrote too.
std::vector<std::string> AllValues(const std::vector<std::string>& entries, std::string_view key)
{
    std::vector<std::string> values;
    for (const std::string& entry : entries)
        if (std::optional<std::string> v = OdbcEntryValue({entry}, key)) values.push_back(std::move(*v));
    return values;
}

bool AnyMeant(const std::vector<std::string>& values, TMeant meant)
{
    for (const std::string& v : values)
        if (Meant(v) == meant) return true;
    return false;
}

constexpr const char* kWhy = "the MariaDB ODBC driver refuses a server that offers no TLS only when it verifies the "
                             "server certificate (SSLVERIFY=1), and would otherwise send the login in clear";

// The entry that asks for TLS, "key=value"; empty when none does. A switch whose value is unclear asks as well:
// the question is then put to its writer rather than answered with a login in clear.
std::string TlsAsked(const std::vector<std::string>& entries)
{
    for (const char* key : {"SSLVERIFY", "FORCETLS"})
        for (const std::string& v : AllValues(entries, key))
            if (Meant(v) != TMeant::Off) return fmt::format("{}={}", key, v);
    for (const std::string& v : AllValues(entries, "EnableSSL"))
        if (!Trim(v).empty() && Meant(v) != TMeant::Off) return "EnableSSL=" + v;
    for (std::string_view key : kTlsFileKeys)
        for (const std::string& v : AllValues(entries, key))
            if (!Trim(v).empty()) return fmt::format("{}={}", key, IsSecretConnectionKey(key) ? std::string("...") : v);
    return {};
}

// Refuses a string whose SSLVERIFY the driver would read otherwise than its writer meant: a value that is no number
// (the driver reads "TRUE" and an empty one as 0), or duplicates that disagree (the driver takes the last).
void RefuseUnclearVerify(const std::vector<std::string>& verify, const TDriverEntries& driver)
{
    for (const std::string& v : verify) {
        if (Meant(v) != TMeant::Unclear) continue;
        const int read = DriverVerifies({{"SSLVERIFY", v}}) ? 1 : 0;
        throw EDbError(
            kBackendName,
            fmt::format("{}: the MariaDB ODBC driver reads only a number there, and reads this one as {}; {}. "
                        "Write SSLVERIFY=1.",
                        Trim(v).empty() ? std::string("SSLVERIFY has no value")
                                        : fmt::format("SSLVERIFY={} is not a number", ShownInMessage(v)),
                        read, kWhy));
    }
    if (!AnyMeant(verify, TMeant::On) || !AnyMeant(verify, TMeant::Off)) return;
    std::string list;
    for (const std::string& v : verify) list += (list.empty() ? "SSLVERIFY=" : ", SSLVERIFY=") + v;
    std::string last;
    for (const auto& [key, value] : driver)
        if (SameText(key, "SSLVERIFY")) last = value;
    throw EDbError(kBackendName, fmt::format("The connection string gives SSLVERIFY more than once ({}): the MariaDB "
                                             "ODBC driver takes the last one it reads (SSLVERIFY={}), and {}. Give "
                                             "SSLVERIFY once: SSLVERIFY=1.",
                                             list, last, kWhy));
}

} // namespace

void MariaDbPasswordCheck(const std::string& text)
{
    const std::vector<std::string> entries = SplitOdbcConnectionString(text);
    for (const char* key : {"PWD", "Password"}) {
        const std::string value = OdbcEntryValue(entries, key).value_or("");
        if (value != TrimSpace(value))
            throw EDbError(kBackendName,
                           fmt::format("The password ({}=) begins or ends with a blank, which the MariaDB ODBC driver "
                                       "cuts from every value, braces or not: it would log in with another password. "
                                       "Such a password reaches the server on the internal road "
                                       "(ProviderName=MySQL).",
                                       key));
    }
}

std::string MariaDbTlsEnforcement(const std::string& text)
{
    const std::optional<TDriverEntries> driver = DriverEntries(text);
    // A string the driver cannot read it refuses itself, before it connects.
    if (!driver) return {};
    const std::vector<std::string> entries = SplitOdbcConnectionString(text);
    // SSLCACert is the program's name for the driver's SSLCA: the certificate is verified against that authority.
    std::string authority;
    const std::string ca = OdbcEntryValue(entries, "SSLCACert").value_or("");
    if (!ca.empty() && OdbcEntryValue(entries, "SSLCA").value_or("").empty())
        authority = ";SSLCA={" + ReplaceTextAll(ca, "}", "}}") + "}";
    if (DriverVerifies(*driver)) return authority;
    const std::string asked = TlsAsked(entries);
    if (asked.empty()) return {};
    for (const std::string& v : AllValues(entries, "SSLTrustServerCertificate"))
        if (Meant(v) == TMeant::On)
            throw EDbError(kBackendName,
                           fmt::format("TLS without verifying the server certificate (SSLTrustServerCertificate=True) "
                                       "cannot be enforced on this road: {}. Verify the certificate (SSLVERIFY=1, "
                                       "SSLCA=<file>), or connect through the internal road (ProviderName=MySQL).",
                                       kWhy));
    const std::vector<std::string> verify = AllValues(entries, "SSLVERIFY");
    RefuseUnclearVerify(verify, *driver);
    const std::vector<std::string> enable = AllValues(entries, "EnableSSL");
    for (const std::string& v : enable)
        if (!Trim(v).empty() && Meant(v) == TMeant::Unclear)
            throw EDbError(kBackendName,
                           fmt::format("EnableSSL={} is neither True nor False, and {}.", ShownInMessage(v), kWhy));
    // Verification asked for in a spelling the driver does not read as on ("TRUE", or a brace that hides the
    // entry from it), or the program's own EnableSSL=TRUE, whose promise is a verified certificate anyway: the
    // driver gets the value it reads as on, last, where no earlier entry can undo it.
    if (!AnyMeant(verify, TMeant::On) && !AnyMeant(enable, TMeant::On))
        throw EDbError(kBackendName, fmt::format("The connection string asks for TLS ({}) without SSLVERIFY=1: {}. Add "
                                                 "SSLVERIFY=1 (and SSLCA=<file> for an authority of your own).",
                                                 asked, kWhy));
    const std::string added = ";SSLVERIFY=1" + authority;
    if (const std::optional<TDriverEntries> after = DriverEntries(text + added); after && !DriverVerifies(*after))
        throw EDbError(kBackendName, fmt::format("The connection string asks for TLS ({}), but the MariaDB ODBC driver "
                                                 "would not read the SSLVERIFY=1 added to it (a brace left open ends "
                                                 "its reading of the string): {}. Close the brace.",
                                                 asked, kWhy));
    return added;
}

void MariaDbConfiguredTls(const TDriverSources& sources, const std::string& entries, const TConfigured& given,
                          std::string& tls, std::string& asked)
{
    const std::vector<std::string> split = SplitOdbcConnectionString(entries + tls);
    const std::vector<std::string> verify = AllValues(split, "SSLVERIFY");
    if (const std::optional<TConfigured> c = ConfiguredValue(sources, "SSLVERIFY");
        c && Meant(c->Value) == TMeant::On) {
        if (AnyMeant(verify, TMeant::Off))
            throw EDbError(kBackendName, fmt::format("The connection string's SSLVERIFY=0 turns off what {} asks for. "
                                                     "Give one of them.",
                                                     c->By));
        RefuseStringBelowSource(kBackendName, given.Value, given.By, "verify-full", c->By);
        if (asked.empty()) asked = c->By;
    }
    if (const std::optional<TConfigured> c = ConfiguredValue(sources, "FORCETLS"); c && Meant(c->Value) == TMeant::On)
        RefuseStringBelowSource(kBackendName, given.Value, given.By, "prefer", c->By);
    std::optional<TConfigured> mycnf;
    if (const std::optional<std::string> v = OdbcEntryValue(split, "USE_MYCNF"))
        mycnf = TConfigured{*v, "USE_MYCNF=" + *v};
    else
        mycnf = ConfiguredValue(sources, "USE_MYCNF");
    if (!mycnf || Meant(mycnf->Value) == TMeant::Off) return;
    // The client library's option files are not knowable: it reads them after the string, and a line there (its
    // own search, its includes, its variables) can turn off any TLS the string or the data source asks for.
    if (!asked.empty())
        throw EDbError(kBackendName,
                       fmt::format("{} asks for TLS, and {} has the MariaDB ODBC driver read its client library's "
                                   "option files after the connection string, where a line can turn that TLS off "
                                   "unseen. Leave USE_MYCNF out, or connect through the internal road "
                                   "(ProviderName=MySQL), which reads no option file.",
                                   asked, mycnf->By));
}

} // namespace kdn2::odbc
