#include "connection/uKdUniConnection.h"

#include "base/uOption.h"
#include "base/uTextUtils.h"

#include <cctype>
#include <filesystem>
#include <algorithm>
#include <utility>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <span>

#include "connection/uConnectionTls.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uConnectionKeys.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uStatementWatchdog.h"
#include "dbaccess/uTlsKeys.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

std::string Value(const TStringList& entries, std::string_view key) { return ConnectionValue(entries, key); }

// True when an entry named key exists, even with an empty value; blanks around the name are read past as every key
// reader reads past them.
bool HasKey(const TStringList& entries, std::string_view key)
{
    for (const auto& e : entries) {
        const size_t eq = e.find('=');
        if (eq != std::string::npos && SameText(Trim(std::string_view(e).substr(0, eq)), key)) return true;
    }
    return false;
}

bool Is(const TStringList& entries, std::string_view key, std::string_view text)
{
    return SameText(Value(entries, key), text);
}

// A connection-string flag: "True" sets it and "False" clears it, in any case; no entry, or an empty value, leaves
// bDefault. The set-up dialog writes only these two words; any other text ("0", "maybe") is refused, naming the
// key: left at its default, a switch the user meant to turn off (ForeignKeys) would stay on without a word.
bool Flag(const TStringList& entries, std::string_view key, bool bDefault)
{
    const std::string value = Value(entries, key);
    if (value.empty()) return bDefault;
    if (SameText(value, "True")) return true;
    if (SameText(value, "False")) return false;
    throw EConvertError(
        fmt::format("Invalid connection string value. {}={}: True or False.", key, ShownInMessage(value)));
}

std::string ProgramFolder() { return std::filesystem::path(platform::GetProgramPath()).parent_path().string(); }

struct TForcedEncoding {
    // The names PostgreSQL takes for it (compared as it compares them: letters and digits alone, any case) and
    // the program's own older spellings.
    const char* Names[6];
    // iconv charset that texts of the connection are converted with, and the Windows code page it stands for.
    const char* Charset;
    int CodePage;
    const char* PgName;
};

const TForcedEncoding kForcedEncodings[] = {
    {{"EUC_JP"}, "EUC-JP-MS", 20932, "EUC_JP"},
    {{"SJIS", "Shift_JIS", "Shift_JIS (MS932)", "MSKANJI", "WIN932", "WINDOWS932"}, "CP932", 932, "SJIS"},
    {{"UTF8", "UNICODE"}, "UTF-8", 65001, "UTF8"},
    {{"EUC_CN"}, "EUC-CN", 20936, "EUC_CN"},
    {{"EUC_KR"}, "EUC-KR", 51949, "EUC_KR"},
    {{"GB18030"}, "GB18030", 54936, "GB18030"},
    {{"GBK", "WIN936", "WINDOWS936"}, "CP936", 936, "GBK"},
    {{"ISO_8859_5"}, "ISO-8859-5", 28595, "ISO_8859_5"},
    {{"ISO_8859_6"}, "ISO-8859-6", 28596, "ISO_8859_6"},
    {{"ISO_8859_7"}, "ISO-8859-7", 28597, "ISO_8859_7"},
    {{"ISO_8859_8"}, "ISO-8859-8", 28598, "ISO_8859_8"},
    {{"KOI8R", "KOI8"}, "KOI8-R", 20866, "KOI8R"},
    {{"KOI8U"}, "KOI8-U", 21866, "KOI8U"},
    {{"LATIN1", "ISO_8859_1"}, "ISO-8859-1", 28591, "LATIN1"},
    {{"LATIN2", "ISO_8859_2"}, "ISO-8859-2", 28592, "LATIN2"},
    {{"LATIN3", "ISO_8859_3"}, "ISO-8859-3", 28593, "LATIN3"},
    {{"LATIN4", "ISO_8859_4"}, "ISO-8859-4", 28594, "LATIN4"},
    {{"LATIN5", "ISO_8859_9"}, "ISO-8859-9", 28599, "LATIN5"},
    {{"LATIN6", "ISO_8859_10"}, "ISO-8859-10", 28600, "LATIN6"},
    {{"LATIN7", "ISO_8859_13"}, "ISO-8859-13", 28603, "LATIN7"},
    {{"LATIN8", "ISO_8859_14"}, "ISO-8859-14", 28604, "LATIN8"},
    {{"LATIN9", "ISO_8859_15"}, "ISO-8859-15", 28605, "LATIN9"},
    {{"LATIN10", "ISO_8859_16"}, "ISO-8859-16", 28606, "LATIN10"},
    {{"UHC", "WIN949", "WINDOWS949"}, "CP949", 949, "UHC"},
    {{"WIN866", "ALT", "WINDOWS866"}, "CP866", 866, "WIN866"},
    {{"WIN874", "WINDOWS874"}, "CP874", 874, "WIN874"},
    {{"WIN1250", "WINDOWS1250"}, "CP1250", 1250, "WIN1250"},
    {{"WIN1251", "WIN", "WINDOWS1251"}, "CP1251", 1251, "WIN1251"},
    {{"WIN1252", "WINDOWS1252"}, "CP1252", 1252, "WIN1252"},
    {{"WIN1253", "WINDOWS1253"}, "CP1253", 1253, "WIN1253"},
    {{"WIN1254", "WINDOWS1254"}, "CP1254", 1254, "WIN1254"},
    {{"WIN1255", "WINDOWS1255"}, "CP1255", 1255, "WIN1255"},
    {{"WIN1257", "WINDOWS1257"}, "CP1257", 1257, "WIN1257"},
    {{"WIN1256", "WINDOWS1256"}, "CP1256", 1256, "WIN1256"},
    {{"WIN1258", "TCVN", "TCVN5712", "VSCII", "WINDOWS1258"}, "CP1258", 1258, "WIN1258"},
};

// Client encodings the server reads by a table no table of this program matches: its BIG5 has U+203E at 0xA1C2, "∼"
// at 0xA1E3 and no character at 0xA1C3 (code page 950 has "¯", "～" and "￣"), its JOHAB the backslash at 0x5C (the
// won sign in the published table). Such a text would be stored as another character than the user wrote.
const TForcedEncoding kUnmatchedEncodings[] = {
    {{"BIG5", "WIN950", "WINDOWS950"}, "", 950, "BIG5"},
    {{"JOHAB"}, "", 1361, "JOHAB"},
};

// An encoding name as PostgreSQL compares them: its letters and digits, in one case.
std::string EncodingNameKey(std::string_view name)
{
    std::string out;
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string Normalized(std::string_view charset)
{
    std::string out;
    for (char c : charset)
        if (c != '-' && c != '_' && c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

int ReadPortNumber(std::string_view key, const std::string& value)
{
    const int port = StrToInt(value);
    // Port 0 would leave the choice to the client library (its default, or any port), and a larger number is cut
    // to 16 bits by some of them: either would reach another server than the one named.
    if (port < 1 || port > 65535)
        throw EConvertError(
            fmt::format("Invalid connection string value. {}={}: a port is 1 to 65535.", key, ShownInMessage(value)));
    return port;
}

std::string PgCharsetOfLocaleCharset(std::string_view charset)
{
    const std::string n = Normalized(charset);
    struct Entry {
        const char* Charset;
        const char* Pg;
    };
    static const Entry table[] = {
        {"ISO88592", "LATIN2"}, {"CP852", "LATIN2"},  {"IBM852", "LATIN2"}, {"CP866", "WIN866"}, {"IBM866", "WIN866"},
        {"CP874", "WIN874"},    {"SHIFTJIS", "SJIS"}, {"SJIS", "SJIS"},     {"CP932", "SJIS"},   {"WINDOWS31J", "SJIS"},
        {"CP936", "WIN936"},    {"GBK", "WIN936"},    {"CP949", "WIN949"},  {"UHC", "WIN949"},   {"CP950", "BIG5"},
        {"BIG5", "BIG5"},       {"JOHAB", "JOHAB"},   {"KOI8R", "KOI8"},    {"EUCJP", "EUC_JP"}, {"EUCJPMS", "EUC_JP"},
        {"GB18030", "GB18030"}, {"UTF8", "UTF8"},
    };
    for (const auto& e : table)
        if (n == e.Charset) return e.Pg;
    for (int cp = 1250; cp <= 1258; ++cp)
        if (n == fmt::format("CP{}", cp) || n == fmt::format("WINDOWS{}", cp)) return fmt::format("WIN{}", cp);
    return {};
}

namespace {

// One internal provider type: the "ProviderName" that chooses it, its translation of the connection string, its road
// in the table of connection keys (the keys that translation reads), and how its statements run. The unknown type and
// SQL Server Compact have no name: the SQL Server translation chooses Compact by its ProviderSubType.
struct TInternalProviderRow {
    const char* Name = nullptr;
    void (TKdUniConnection::*Apply)(const TStringList&, bool) = nullptr;
    TInternalProviderTraits Traits;
    std::uint32_t Road = 0;
};

// The row of a provider type, by a switch without default, so that a type added to the enumeration does not build
// until it has its row. nullptr for a value past the last type: it ends the walk over all types.
const TInternalProviderRow* InternalProviderRow(TInternalDBProviderType type)
{
    using C = TKdUniConnection;
    static const TInternalProviderRow unknown{};
    static const TInternalProviderRow oracle{.Name = "Oracle",
                                             .Apply = &C::ApplyConnectionString_Oracle,
                                             .Traits = {.bCommandTimeout = true,
                                                        .ProcCall = TProcCallForm::Block,
                                                        .bDecimalParamsAsText = true},
                                             .Road = kcrOracle};
    static const TInternalProviderRow db2{.Name = "DB2",
                                          .Apply = &C::ApplyConnectionString_DB2,
                                          .Traits = {.bCommandTimeout = true},
                                          .Road = kcrDB2};
    static const TInternalProviderRow sqlServer{.Name = "SQL Server",
                                                .Apply = &C::ApplyConnectionString_SQLServer,
                                                .Traits = {.bCommandTimeout = true, .nTunnelPort = 1433},
                                                .Road = kcrSQLServer};
    static const TInternalProviderRow sqlServerCompact{};
    static const TInternalProviderRow postgreSql{.Name = "PostgreSQL",
                                                 .Apply = &C::ApplyConnectionString_PostgreSQL,
                                                 .Traits = {.bCommandTimeout = true,
                                                            .ProcCall = TProcCallForm::CallOrSelect,
                                                            .nTunnelPort = 5432},
                                                 .Road = kcrPostgreSQL};
    static const TInternalProviderRow mySql{.Name = "MySQL",
                                            .Apply = &C::ApplyConnectionString_MySQL,
                                            .Traits = {.bCommandTimeout = true, .nTunnelPort = 3306},
                                            .Road = kcrMySQL};
    static const TInternalProviderRow interbase{.Name = "Interbase",
                                                .Apply = &C::ApplyConnectionString_Interbase,
                                                .Traits = {.bCommandTimeout = true},
                                                .Road = kcrInterbase};
    static const TInternalProviderRow sqlite{.Name = "SQLite",
                                             .Apply = &C::ApplyConnectionString_SQLite,
                                             .Traits = {.bPrimaryKeyAsAutoIndex = true},
                                             .Road = kcrSQLite};
    static const TInternalProviderRow access{.Name = "Access",
                                             .Apply = &C::ApplyConnectionString_Access,
                                             .Traits = {},
                                             .Road = kcrAccess};
    static const TInternalProviderRow mongoDb{.Name = "MongoDB",
                                              .Apply = &C::ApplyConnectionString_MongoDB,
                                              .Traits = {},
                                              .Road = kcrMongoDB};
    static const TInternalProviderRow odbc{.Name = "ODBC",
                                           .Apply = &C::ApplyConnectionString_ODBC,
                                           .Traits = {.bCommandTimeout = true},
                                           .Road = kcrODBC};
    switch (type) {
    case iptUnknown: return &unknown;
    case iptOracle: return &oracle;
    case iptDB2: return &db2;
    case iptSQLServer: return &sqlServer;
    case iptSQLServerCompact: return &sqlServerCompact;
    case iptPostgreSQL: return &postgreSql;
    case iptMySQL: return &mySql;
    case iptInterbase: return &interbase;
    case iptSQLite: return &sqlite;
    case iptAccess: return &access;
    case iptMongoDB: return &mongoDb;
    case iptODBC: return &odbc;
    }
    return nullptr;
}

bool Listed(std::span<const std::string_view> keys, std::string_view key)
{
    return std::ranges::any_of(keys, [&](std::string_view k) { return SameText(k, key); });
}

// "did you mean <key>?" for the known key nearest to key, where one is near; else the keys listed.
std::string KeyHint(std::span<const std::string_view> known, std::span<const std::string_view> listed,
                    std::string_view key)
{
    const auto nearest = std::ranges::min_element(known, {}, [&](std::string_view k) { return NameDistance(k, key); });
    if (nearest != known.end() && NameDistance(*nearest, key) <= 2) return fmt::format("did you mean {}?", *nearest);
    return fmt::format("it reads {}", fmt::join(listed, ", "));
}

// Whether some internal provider's translation reads key (TLS keys aside, which each reads or refuses itself).
bool ReadByAProvider(std::string_view key)
{
    const TConnectionKey* row = FindConnectionKey(key);
    return row && !row->Tls && (row->Roads & kcrEveryProvider) != 0;
}

// Refuses, naming it, a key that no translation reads, so that a misspelt key ("Databse") never leaves the setting it
// meant to the client library's default. The program's own "__" keys belong to other layers, the tunnel's aside;
// TLS keys are read or refused by each translation. The value is never shown: a misspelt password key may hold the
// password. Nor is the name of a key that follows a secret, which may be the secret's own tail, cut at a ";" it held
// ("Password=Tiger7;Secret=99x"): such an entry is named by its place.
void RefuseUnknownKeys(const TStringList& entries, const TInternalProviderRow& row)
{
    const std::vector<std::string_view> ssh = ConnectionKeysOf(kcrTunnel, false);
    std::string afterSecret;
    for (size_t n = 0; n < entries.size(); ++n) {
        const std::string& entry = entries[n];
        const size_t eq = entry.find('=');
        const std::string key =
            eq == std::string::npos ? std::string() : std::string(Trim(std::string_view(entry).substr(0, eq)));
        const std::string before = std::exchange(afterSecret, IsSecretConnectionKey(key) ? key : std::string());
        if (eq == std::string::npos) continue;
        const std::string named = before.empty() ? "key " + key : fmt::format("entry {} (after {}=)", n + 1, before);
        if (StartsText("__SSH", key) && !Listed(ssh, key))
            throw EConvertError(fmt::format("The connection string's {}: the SSH tunnel reads no such key, and the "
                                            "connection would go on without it ({}).",
                                            named, KeyHint(ssh, ssh, key)));
        const std::vector<std::string_view> known = ConnectionKeysOf(row.Road, false);
        // A name that speaks of TLS is the TLS reading's to refuse, unless it is a key of the translation's own
        // misspelt ("EncryptAgorithm", SQLite's cipher, is no TLS key).
        const bool ownMisspelt = !IsTlsKeyOfSomeRoad(key) && std::ranges::any_of(known, [&](std::string_view k) {
            return NameDistance(k, key) <= 2;
        });
        if (key.empty() || key.starts_with("__") || (IsTlsKeyName(key) && !ownMisspelt) || ReadByAProvider(key))
            continue;
        // The hint lists the translation's own keys, not those every provider's string may carry.
        std::vector<std::string_view> own;
        for (std::string_view k : known)
            if ((FindConnectionKey(k)->Roads & kcrEveryProvider) != kcrEveryProvider) own.push_back(k);
        throw EConvertError(fmt::format("The connection string's {}: a {} connection reads no such key, and would "
                                        "go on without it ({}).",
                                        named, row.Name, KeyHint(known, own, key)));
    }
}

// Whether any internal provider, the tunnel or the TLS reading takes key.
bool ReadByTheProgram(std::string_view key) { return FindConnectionKey(key) || IsTlsKeyOfSomeRoad(key); }

// Whether some ODBC driver the program writes TLS for reads key as a TLS setting.
bool ReadByADriverAsTls(std::string_view key)
{
    for (const TOdbcDriverRoad& road : OdbcDriverRoads())
        for (const std::string& k : road.TlsKeys)
            if (SameText(k, key)) return true;
    return IsTlsKeyOfSomeRoad(key);
}

} // namespace

void RefuseCutValues(const TStringList& entries, bool internal)
{
    std::string secret;
    for (size_t n = 0; n < entries.size(); ++n) {
        const std::string_view entry = Trim(entries[n]);
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        const std::string key = eq == std::string_view::npos ? std::string() : std::string(Trim(entry.substr(0, eq)));
        // Past a secret, a key that nothing reads is most likely the secret's own tail, cut at a ";" it held. An
        // ODBC driver reads keys the program does not know: there a tail is told by a name a message would show.
        // A key that itself names a secret ("SSLKeyPassword") is one of its own, refused by name where it is read.
        const bool tail = !secret.empty() && !key.starts_with("__") && !IsSecretKeyName(key) &&
                          (internal ? !ReadByTheProgram(key) : IsGuardedKeyName(key) && !ReadByADriverAsTls(key));
        if ((eq == std::string_view::npos && (internal || !secret.empty())) || tail)
            throw EConvertError(fmt::format(
                "The connection string's entry {}{} {}: a \";\" ends a value that is not written in braces, so a "
                "value that holds one is cut there. Write it as {}={{...}} (a \"}}\" inside as \"}}}}\"); the "
                "entry is not shown, as it may be a part of a password.",
                n + 1, secret.empty() ? std::string() : fmt::format(" (after {}=)", secret),
                eq == std::string_view::npos ? "holds no \"=\""
                : internal                   ? "names no key the program reads"
                                             : "names a TLS or password key that no driver reads",
                secret.empty() ? std::string("Key") : secret));
        secret = IsSecretConnectionKey(key) ? key : std::string();
    }
}

std::uint32_t InternalProviderRoad(TInternalDBProviderType type)
{
    const TInternalProviderRow* row = InternalProviderRow(type);
    return row && row->Name ? row->Road : 0;
}

void RefuseEmptyValues(std::string_view text, bool everyRow)
{
    for (const TConnectionEntrySpan& span : ConnectionEntrySpans(text)) {
        if (span.ValueBegin == std::string_view::npos) continue;
        const TConnectionKey* row = FindConnectionKey(span.Key);
        if (!row || row->Kind == TConnectionKeyKind::Secret || row->Kind == TConnectionKeyKind::Text) continue;
        if (everyRow ? (row->Roads & kcrTunnel) != 0 : !row->Tls) continue;
        std::string_view value = Trim(text.substr(span.ValueBegin, span.ValueEnd - span.ValueBegin));
        if (span.Braced && value.size() >= 2) value = Trim(value.substr(1, value.size() - 2));
        if (!value.empty()) continue;
        const char* takes = row->Kind == TConnectionKeyKind::Flag       ? "True or False"
                            : row->Kind == TConnectionKeyKind::TlsMode  ? "one of disable, allow, prefer, require, "
                                                                          "verify-ca, verify-full"
                            : row->Kind == TConnectionKeyKind::FilePath ? "a file's path"
                                                                        : "a number";
        throw EConvertError(fmt::format("The connection string's entry {}= has no value: it takes {}, and an empty "
                                        "value is refused rather than read as the entry's default. Give a value, or "
                                        "leave the entry out for its default.",
                                        span.Key, takes));
    }
}

const TInternalProviderTraits& InternalProviderTraits(TInternalDBProviderType type)
{
    if (const TInternalProviderRow* row = InternalProviderRow(type)) return row->Traits;
    static const TInternalProviderTraits defaults;
    return defaults;
}

std::string InternalProviderTypeName(TInternalDBProviderType type)
{
    const TInternalProviderRow* row = InternalProviderRow(type);
    return row && row->Name ? row->Name : "";
}

std::vector<std::string> InternalProviderKeys(TInternalDBProviderType type)
{
    std::vector<std::string> keys;
    if (const TInternalProviderRow* row = InternalProviderRow(type); row && row->Name)
        for (std::string_view key : ConnectionKeysOf(row->Road, false)) keys.emplace_back(key);
    return keys;
}

TKdUniConnection::TKdUniConnection() = default;

TKdUniConnection::~TKdUniConnection() = default;

void TKdUniConnection::ApplyConnectionString(const TStringList& entries, bool bMetaConnection)
{
    const std::string name = Value(entries, "ProviderName");
    // The types run from 0 without gaps (see TInternalDBProviderType), so this walk meets every one.
    for (int i = 0;; ++i) {
        const auto type = static_cast<TInternalDBProviderType>(i);
        const TInternalProviderRow* row = InternalProviderRow(type);
        if (!row) break;
        if (row->Name && SameText(name, row->Name)) {
            RefuseUnknownKeys(entries, *row);
            m_ProviderType = type;
            (this->*row->Apply)(entries, bMetaConnection);
            return;
        }
    }
    m_ProviderType = iptUnknown;
}

void TKdUniConnection::ApplyServerAndLogin(const TStringList& e, int nDefaultPort)
{
    m_Settings.Server = Value(e, "ServerName");
    if (const std::string port = Value(e, "Port"); !port.empty())
        m_Settings.Port = ReadPortNumber("Port", port);
    else if (nDefaultPort != 0)
        m_Settings.Port = nDefaultPort;
    m_Settings.Database = Value(e, "Database");
    m_Settings.Username = Value(e, "UserName");
    m_Settings.Password = Value(e, "Password");
}

void TKdUniConnection::ApplyConnectionString_Oracle(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "Oracle";
    o.Set("UseUnicode", "True");
    o.Set("UnicodeEnvironment", "True");
    if (!Flag(e, "Direct", false)) {
        m_Settings.Server = Value(e, "TNSNAME");
        o.Set("Direct", "False");
        o.Set("HomeName", Value(e, "OraHomeName"));
        o.Set("ConnectionTimeout", LoginTimeout());
    } else {
        const std::string port = Value(e, "Port");
        m_Settings.Server = Value(e, "ServerName") + ":" + (port.empty() ? "1521" : port) + ":" + Value(e, "Database");
        o.Set("Direct", "True");
        if (Is(e, "IPVersion", "v6")) o.Set("IPVersion", "ivIPv6");
    }
    // The role words are matched as the settings store writes them ("SYSOPR", "SYSACKUP").
    static const std::pair<const char*, const char*> roles[] = {{"SYSDBA", "cmSysDBA"}, {"SYSOPR", "cmSysOper"},
                                                                {"SYSASM", "cmSysASM"}, {"SYSACKUP", "cmSysBackup"},
                                                                {"SYSDG", "cmSysDG"},   {"SYSKM", "cmSysKM"}};
    std::string mode = "cmNormal";
    for (const auto& [role, value] : roles) {
        if (Is(e, "RoleName", role)) {
            mode = value;
            break;
        }
    }
    o.Set("ConnectMode", mode);
    m_Settings.Username = Value(e, "UserName");
    m_Settings.Password = Value(e, "Password");
}

void TKdUniConnection::ApplyConnectionString_DB2(const TStringList& e, bool)
{
    m_Settings.ProviderName = "DB2";
    ApplyServerAndLogin(e, 50000);
    m_Settings.SpecificOptions.Set("UseUnicode", "True");
    m_Settings.SpecificOptions.Set("ConnectionTimeout", LoginTimeout());
}

void TKdUniConnection::ApplyConnectionString_SQLServer(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "SQL Server";
    if (!Is(e, "ProviderSubType", "Compact")) {
        ApplyServerAndLogin(e, 0);
        o.Set("Authentication", Is(e, "Authentication", "OS") ? "auWindows" : "auServer");
        o.Set("Provider", "prAuto");
        if (const TSqlServerTlsChoice tls = ChooseSqlServerEncrypt(e); tls.Encrypt.value_or(false)) {
            o.Set("Encrypt", "True");
            m_Settings.Tls.Request = tls.Request;
        }
        if (ReadTlsOnOff(e, "TrustServerCertificate").value_or(false)) o.Set("TrustServerCertificate", "True");
        if (const std::string size = Value(e, "PacketSize"); !size.empty()) o.Set("PacketSize", size);
    } else {
        m_ProviderType = iptSQLServerCompact;
        m_Settings.Server.clear();
        m_Settings.Database = Value(e, "Database");
        o.Set("Provider", "prCompact");
        m_Settings.Password = Value(e, "Password");
        if (HasKey(e, "FlushInterval")) o.Set("CompactFlushInterval", Value(e, "FlushInterval"));
        if (HasKey(e, "MaxBufferSize")) o.Set("CompactMaxBufferSize", Value(e, "MaxBufferSize"));
        if (HasKey(e, "MaxDatabaseSize")) {
            o.Set("CompactMaxDatabaseSize", Value(e, "MaxDatabaseSize"));
            o.Set("CompactTempFileMaxSize", Value(e, "MaxDatabaseSize"));
        }
    }
    o.Set("ConnectionTimeout", LoginTimeout());
}

void TKdUniConnection::ApplyConnectionString_PostgreSQL(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    if (Is(e, "DBType", "Redshift")) {
        m_Settings.ProviderName = "Redshift";
    } else {
        m_Settings.ProviderName = "PostgreSQL";
        const std::string protocol = Value(e, "ProtocolVersion");
        if (!protocol.empty()) o.Set("ProtocolVersion", "pv" + protocol);
        if (protocol == "20") {
            o.Set("UseUnicode", "False");
            o.Set("Charset", PgCharsetOfLocaleCharset(platform::GetLocaleCharset()));
        } else {
            o.Set("UseUnicode", "True");
            o.Set("Charset", "UTF8");
        }
    }
    // A port the string does not name is libpq's to find (PGPORT, a service, its default).
    ApplyServerAndLogin(e, 0);
    if (Is(e, "IPVersion", "v6")) o.Set("IPVersion", "ivIPv6");

    TPgTlsChoice tls = ChoosePostgreSqlTls(e);
    o.Set("SSLMode", tls.SslMode);
    m_Settings.Tls = std::move(tls.Tls);
    if (m_Settings.Tls.Enabled) m_Settings.Tls.CipherList = "ALL";

    if (const std::string force = Value(e, "ForceEncoding"); !force.empty()) {
        const TForcedEncoding* match = nullptr;
        std::string known;
        for (const auto& f : kForcedEncodings) {
            for (const char* n : f.Names)
                if (n && EncodingNameKey(force) == EncodingNameKey(n)) match = &f;
            known += known.empty() ? f.PgName : std::string(", ") + f.PgName;
        }
        for (const auto& f : kUnmatchedEncodings)
            for (const char* n : f.Names)
                if (n && EncodingNameKey(force) == EncodingNameKey(n))
                    throw EConvertError(fmt::format("Invalid connection string value. ForceEncoding={}: PostgreSQL "
                                                    "reads {} by a table of its own, which this program does not "
                                                    "hold; leave ForceEncoding out and the texts travel in UTF8, "
                                                    "which the server converts.",
                                                    ShownInMessage(force), f.PgName));
        // An encoding left unset would send the texts in UTF-8 to a database whose columns hold another.
        if (!match)
            throw EConvertError(fmt::format("Invalid connection string value. ForceEncoding={}: no client encoding of "
                                            "PostgreSQL this program converts; it takes {}.",
                                            ShownInMessage(force), known));
        o.Set("ForcedEncoding", match->Charset);
        o.Set("ForcedCodePage", std::to_string(match->CodePage));
        m_sInitializeSQL = fmt::format("SET CLIENT_ENCODING TO '{}'", match->PgName);
        if (Flag(e, "LooseEncoding", false)) m_sInitializeSQL = "SET CLIENT_ENCODING TO 'SQL_ASCII'";
    }
    o.Set("ConnectionTimeout", LoginTimeout());
}

void TKdUniConnection::ApplyConnectionString_MySQL(const TStringList& e, bool bMetaConnection)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "MySQL";
    // A port the string does not name is the client library's to find (MYSQL_TCP_PORT, its default).
    ApplyServerAndLogin(e, 0);
    if (const std::string charset = Value(e, "Charset"); !charset.empty()) o.Set("Charset", charset);
    o.Set("UseUnicode", Value(e, bMetaConnection ? "UseUnicodeMetaData" : "UseUnicode"));
    EnableFMTBCD = true;
    if (Is(e, "IPVersion", "v6")) o.Set("IPVersion", "ivIPv6");
    if (Flag(e, "Compress", false)) o.Set("Compress", "True");
    m_Settings.Tls = ChooseMySqlTls(e);
    if (m_Settings.Tls.Enabled) o.Set("Protocol", "mpSSL");
    o.Set("ConnectionTimeout", LoginTimeout());
}

void TKdUniConnection::ApplyConnectionString_Interbase(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "InterBase";
    ApplyServerAndLogin(e, 3050);
    RefuseTlsEntries(e, "Firebird");
    o.Set("ConnectionTimeout", LoginTimeout());
    o.Set("UseUnicode", "True");
    if (const std::string lib = Value(e, "ClientLibrary"); !lib.empty()) o.Set("ClientLibrary", lib);
    if (const std::string charset = Value(e, "Charset"); !charset.empty()) {
        o.Set("Charset", charset);
        const std::string upper = UpperCase(charset);
        if (upper.find("UTF") == std::string::npos && upper.find("UNICODE") == std::string::npos)
            o.Set("UseUnicode", "False");
    }
}

void TKdUniConnection::ApplyConnectionString_SQLite(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "SQLite";
    // A file on this machine has no connection for TLS to protect; EncryptAlgorithm is the file's own cipher, refused
    // when it opens.
    RefuseUnreadTlsKeys(e, {"EncryptAlgorithm"}, "SQLite",
                        "SQLite opens a file on this machine, with no connection to protect");
    m_Settings.Database = Value(e, "Database");
    o.Set("UseUnicode", "True");
    if (Flag(e, "CreateForce", false)) o.Set("ForceCreateDatabase", "True");
    if (const std::string algorithm = Value(e, "EncryptAlgorithm"); !algorithm.empty()) {
        // The ciphers a SQLite file may be encrypted with: any other name is a mistake, named as such.
        static constexpr std::string_view ciphers[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                                       "AES256",    "Cast128",  "RC4"};
        if (!Listed(ciphers, algorithm))
            throw EConvertError(fmt::format("Invalid connection string value. EncryptAlgorithm={}: no cipher of a "
                                            "SQLite file; the names are {}.",
                                            ShownInMessage(algorithm), fmt::join(ciphers, ", ")));
        // Recorded so that opening refuses it: the system's SQLite has no codec to honour it.
        o.Set("EncryptionAlgorithm", "le" + algorithm);
        o.Set("EncryptionKey", Value(e, "Password"));
    }
    m_Settings.Password = Value(e, "Password");
    // The system's libsqlite3 is linked in: there is no client library beside the program to switch to.
    o.Set("Direct", "True");
    if (Flag(e, "EnableLoadExtension", false)) o.Set("EnableLoadExtension", "True");
    // Foreign keys are enforced unless the connection string turns them off, as the sqlite3 shell's default is.
    if (!Flag(e, "ForeignKeys", true)) o.Set("ForeignKeys", "False");
    o.Set("LockingMode", "lmNormal");
    // A database another process holds locked is waited for as long as a statement may run, not failed at once
    // (milliseconds; 0, as a time-out of 0, without limit).
    o.Set("BusyTimeout", std::to_string(static_cast<int64_t>(std::max(Option().SqlTimeout, 0)) * 1000));
}

void TKdUniConnection::ApplyConnectionString_Access(const TStringList& e, bool)
{
    m_Settings.ProviderName = "Access";
    m_Settings.Database = Value(e, "Database");
    m_Settings.Username = Value(e, "UserName");
    m_Settings.Password = Value(e, "Password");
    m_Settings.SpecificOptions.Set("UseUnicode", "True");
    m_Settings.SpecificOptions.Set("ConnectionTimeout", LoginTimeout());
}

void TKdUniConnection::ApplyConnectionString_MongoDB(const TStringList& e, bool)
{
    TDbOptions& o = m_Settings.SpecificOptions;
    m_Settings.ProviderName = "MongoDB";
    ApplyServerAndLogin(e, 0);
    // Its port has no default: a missing one is named as such, a wrong one fails as a number that does not read.
    const std::string port = Value(e, "Port");
    if (port.empty())
        throw EConvertError("The MongoDB connection string gives no Port: a MongoDB connection needs the port of its "
                            "server (Port=<number>).");
    m_Settings.Port = ReadPortNumber("Port", port);
    o.Set("UseUnicode", "True");
    const std::string folder = ProgramFolder();
    o.Set("ClientLibrary", folder + "/libmongoc-1.0.so.0");
    o.Set("BSONLibrary", folder + "/libbson-1.0.so.0");
    o.Set("AdditionalServers", Value(e, "AdditionalServers"));
    o.Set("ConnectionOptions", Value(e, "ConnectionOptions"));
}

void TKdUniConnection::ApplyConnectionString_ODBC(const TStringList& e, bool)
{
    m_Settings.ProviderName = "ODBC";
    m_Settings.Server = Value(e, "DSN");
    m_Settings.Username = Value(e, "UserName");
    m_Settings.Password = Value(e, "Password");
    // The data source's driver is known only once the driver manager has read the DSN: its TLS entries go to the
    // back end, which writes them in that driver's spelling or refuses them there.
    CheckTlsEntriesAgree(e);
    std::string tls;
    for (const std::string& entry : e) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key(Trim(std::string_view(entry).substr(0, eq)));
        if (key.starts_with("__") || !IsTlsKeyName(key)) continue;
        if (const std::string value = ReadTlsEntry(e, key).value_or(""); !value.empty())
            tls += (tls.empty() ? "" : ";") + key + "=" + OdbcQuoteValue(value);
    }
    if (!tls.empty()) m_Settings.SpecificOptions.Set("TlsEntries", tls);
    m_Settings.SpecificOptions.Set("UseUnicode", "True");
    m_Settings.SpecificOptions.Set("ConnectionTimeout", LoginTimeout());
}

std::string LoginTimeout()
{
    const int statement = Option().SqlTimeout;
    return std::to_string(statement > 0 ? std::min(statement, 15) : 15);
}

void TKdUniConnection::Open()
{
    if (Connected()) return;
    if (m_Settings.ProviderName.empty())
        throw EDbError("", "No database provider is set: the connection string names no known ProviderName.");
    auto db = CreateDbConnection(m_Settings.ProviderName);
    // Every wait on the server after the login, the back end's own set-up statements included, is bounded by the
    // run's limit.
    SetWaitLimit(*db, Option().SqlTimeout);
    {
        // Nothing breaks off a connection attempt to a server that never answers but the end of the process.
        platform::TInterruptEndsAtOnce attempt;
        db->Open(m_Settings);
    }
    m_Db = std::move(db);
    m_InterruptCancel = std::make_unique<platform::TInterruptCancel>([db = m_Db.get()] { db->Cancel(); });
}

void TKdUniConnection::InitializeConnection()
{
    if (!m_sInitializeSQL.empty()) Db().ExecDirect(m_sInitializeSQL);
}

void TKdUniConnection::Close()
{
    m_InterruptCancel.reset();
    if (m_Db) m_Db->Close();
    m_Db.reset();
}

bool TKdUniConnection::Connected() const { return m_Db && m_Db->Connected(); }

TDbConnection& TKdUniConnection::Db()
{
    if (!Connected()) throw EDbError(m_Settings.ProviderName, "The database connection is not open.");
    return *m_Db;
}

} // namespace kdn2
