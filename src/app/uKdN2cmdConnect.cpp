// The /Connect switch: short form, normalisation, connecting, the choice of dialect and a later /Timeout.
#include "app/uKdN2cmdConnect.h"
#include "platform/uGccRestrict.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>
#include <fmt/format.h>

#include "app/uKdN2cmd.h"
#include "base/uSafeFileWriter.h"
#include "base/uOption.h"
#include "connection/uConnectionTls.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdConnectionProvider.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdUniConnection.h"
#include "dbaccess/uTlsKeys.h"
#include "dialects/uDialectChoice.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

// A keyword of the short form and the internal provider it stands for; the provider's name in the connection
// string is the one its row of provider types gives.
struct TShortFormKeyword {
    std::string_view keyword;
    TInternalDBProviderType provider;
    // The port the server usually listens at, shown in messages.
    std::string_view defaultPort;
    // Written where the form names no port. Left out for a client library that finds the port itself (its
    // environment, a service, its own default), which a port written here would overrule.
    bool writesDefaultPort = true;
};

constexpr TShortFormKeyword kShortFormKeywords[] = {
    {.keyword = "SQLSERVER", .provider = iptSQLServer, .defaultPort = "1433"},
    {.keyword = "MSSQL", .provider = iptSQLServer, .defaultPort = "1433"},
    {.keyword = "DB2", .provider = iptDB2, .defaultPort = "50000"},
    {.keyword = "POSTGRESQL", .provider = iptPostgreSQL, .defaultPort = "5432", .writesDefaultPort = false},
    {.keyword = "PGSQL", .provider = iptPostgreSQL, .defaultPort = "5432", .writesDefaultPort = false},
    {.keyword = "PG", .provider = iptPostgreSQL, .defaultPort = "5432", .writesDefaultPort = false},
    {.keyword = "MYSQL", .provider = iptMySQL, .defaultPort = "3306", .writesDefaultPort = false},
    {.keyword = "MY", .provider = iptMySQL, .defaultPort = "3306", .writesDefaultPort = false},
    {.keyword = "MARIADB", .provider = iptMySQL, .defaultPort = "3306", .writesDefaultPort = false},
    {.keyword = "MARIA", .provider = iptMySQL, .defaultPort = "3306", .writesDefaultPort = false},
    {.keyword = "INTERBASE", .provider = iptInterbase, .defaultPort = "3050"},
    {.keyword = "IB", .provider = iptInterbase, .defaultPort = "3050"},
    {.keyword = "SQLITE", .provider = iptSQLite, .defaultPort = ""},
    {.keyword = "LITE", .provider = iptSQLite, .defaultPort = ""},
    {.keyword = "ACCESS", .provider = iptAccess, .defaultPort = ""},
    {.keyword = "ACC", .provider = iptAccess, .defaultPort = ""},
};

// Splits at the first separator; without one the left piece is the whole text.
std::pair<std::string, std::string> SplitFirst(const std::string& text, char separator)
{
    const size_t at = text.find(separator);
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + 1)};
}

// Splits at the last separator; without one the left piece is the whole text.
std::pair<std::string, std::string> SplitLast(const std::string& text, char separator)
{
    const size_t at = text.rfind(separator);
    if (at == std::string::npos) return {text, std::string()};
    return {text.substr(0, at), text.substr(at + 1)};
}

// "name=value" as one entry of the string; quoted by the delimited-text rule when the value holds ";", a double
// quote or "{", which would otherwise end the entry, open a quoted section that swallows the entries after it, or
// be read as a value in braces.
std::string Entry(std::string_view name, const std::string& value)
{
    std::string entry = std::string(name) + "=" + value;
    if (value.find_first_of(";\"{") == std::string::npos) return entry;
    return ListToDelimitedText({entry});
}

// The user and password entries, as every form with an account has them.
std::string LoginEntries(const std::string& user, const std::string& password)
{
    return Entry("UserName", user) + ";" + Entry("Password", password);
}

// The forms /Connect reads, named where a value is refused as none of them.
constexpr std::string_view kConnectForms =
    "the short form <DBMS>:<user>/<password>@<server>[:<port>]/<database> (ORACLE:<user>/<password>@<TNS name>, "
    "SQLITE:@/<file>), further entries after the database following a \";\", or a connection string of "
    "name=value entries separated by \";\"";

// A value that starts as a URI does ("postgresql://", "jdbc:mysql://"): a scheme of letters, digits, "+", "-", "."
// (and ":" between words), then "://". A connection string's "=" or ";", a short form's "/" or "@" come before any
// "://" a value of theirs may hold.
bool StartsAsUri(std::string_view value)
{
    const size_t at = value.find("://");
    if (at == std::string_view::npos || at == 0 || !std::isalpha(static_cast<unsigned char>(value[0]))) return false;
    return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == ':';
    });
}

// Refuses a form copied from another tool that the short form would read as something else: its options after
// "?" would become a part of the database's name (and TLS asked there would go unheard), and "user:password@" would
// send the password as a part of the user name. Nothing of the value is shown: any piece of it may be a password.
void RefuseForeignShortForm(std::string_view keyword, const std::string& account, std::string_view server)
{
    if (account.find('/') == std::string::npos && account.find(':') != std::string::npos)
        throw Exception(fmt::format("/Connect: the {}: short form's account (before its last \"@\") holds \":\" "
                                    "and no \"/\": <user>:<password> is no form it reads, and the password would "
                                    "be taken for a part of the user name. The forms are {}. (The value is not "
                                    "shown.)",
                                    keyword, kConnectForms));
    if (server.substr(0, server.find(';')).find('?') != std::string_view::npos)
        throw Exception(fmt::format("/Connect: the {}: short form holds \"?\" after the server, which it does not "
                                    "read as options: they would be taken for a part of the server's or the "
                                    "database's name. The forms are {}. (The value is not shown.)",
                                    keyword, kConnectForms));
}

// A database kept in a file has no server: what follows the "@" is the file's path as written ("data/app.db",
// relative to the current folder), or after the "/" that ends an empty server ("/sales.db" is sales.db in the
// current folder, "//tmp/a.db" the file /tmp/a.db). Keys may follow the path after ";". A form that could mean
// another file is refused naming the file it would have opened.
std::string FileShortForm(const TShortFormKeyword& k, const std::string& rest)
{
    const auto [account, written] = SplitLast(rest, '@');
    // A file's path may hold "?" as any other character: only the account is judged.
    RefuseForeignShortForm(k.keyword, account, "");
    const std::string database = written.starts_with("/") ? written.substr(1) : written;
    const std::string path = database.substr(0, database.find(';'));
    const std::string form = std::string(k.keyword) + ":";
    // A password may hold "@", and so may a path: either reading would open another file.
    if (account.find('@') != std::string::npos)
        throw Exception(fmt::format("/Connect: the {} short form holds more than one \"@\", so the file's path "
                                    "cannot be told from the account: it would open \"{}\". Name the file by "
                                    "Database= in a connection string.",
                                    form, path));
    // "/x" is x in the current folder; where only the absolute /x exists, that may well be the file meant.
    std::error_code ec;
    if (written.starts_with("/") && !written.starts_with("//") && !path.empty() && !std::filesystem::exists(path, ec) &&
        std::filesystem::exists("/" + path, ec))
        throw Exception(fmt::format("/Connect: {}@/{} is the file \"{}\" in the current folder, which does not "
                                    "exist, while \"/{}\" does: write {}@//{} for that one.",
                                    form, path, path, path, form, path));
    const auto [user, password] = SplitFirst(account, '/');
    return "__ConnectionType=Internal;ProviderName=" + InternalProviderTypeName(k.provider) + ";" +
           LoginEntries(user, password) + ";ServerName=;Database=" + database;
}

} // namespace

std::string ConnectSwitchToConnectionString(const std::string& sValue)
{
    if (StartsAsUri(Trim(sValue))) {
        const std::string_view trimmed = Trim(sValue);
        const std::string_view scheme = trimmed.substr(0, trimmed.find("://"));
        // A scheme of one word names no account; one with ":" in it might ("u:pw://"), and is not shown.
        throw Exception(
            fmt::format("/Connect: a URI ({}://...) is not a form /Connect reads: read as one of its forms, "
                        "its account, database and options would be taken for other pieces, and nothing "
                        "is sent. The forms are {}.",
                        scheme.find(':') == std::string_view::npos ? scheme : "<scheme>", kConnectForms));
    }
    const size_t colon = sValue.find(':');
    const std::string keyword = colon == std::string::npos ? std::string() : UpperCase(sValue.substr(0, colon));
    const std::string rest = colon == std::string::npos ? std::string() : sValue.substr(colon + 1);

    if (keyword == "ORACLE" || keyword == "ORA") {
        // A password may hold "@": split at the first, the rest of it would be looked up as a host name.
        const auto [account, tnsName] = SplitLast(rest, '@');
        // The TNS name is the Oracle client's to read, options and all.
        RefuseForeignShortForm(keyword, account, "");
        const auto [user, password] = SplitFirst(account, '/');
        return "__ConnectionType=Internal;ProviderName=" + InternalProviderTypeName(iptOracle) + ";" +
               LoginEntries(user, password) + ";TNSNAME=" + tnsName + ";Direct=False";
    }
    for (const auto& k : kShortFormKeywords) {
        if (keyword != k.keyword) continue;
        if (k.provider == iptSQLite || k.provider == iptAccess) return FileShortForm(k, rest);
        const auto [account, serverPart] = SplitLast(rest, '@');
        RefuseForeignShortForm(keyword, account, serverPart);
        const auto [user, password] = SplitFirst(account, '/');
        const auto [address, database] = SplitFirst(serverPart, '/');
        // An IPv6 address is written in brackets ("[::1]:5432"), which it keeps: its own colons end no server.
        const size_t close = address.starts_with("[") ? address.find(']') : std::string::npos;
        // Without them the address cannot be told from its port.
        if (close == std::string::npos && !k.defaultPort.empty() && std::count(address.begin(), address.end(), ':') > 1)
            throw Exception(fmt::format("/Connect: the server \"{}\" holds more than one \":\", and the one before "
                                        "the port cannot be told from the address's own: write an IPv6 address in "
                                        "brackets: [{}] (with a port: [{}]:{}).",
                                        address, address, address, k.defaultPort));
        auto [server, port] =
            close != std::string::npos
                ? std::pair{address.substr(0, close + 1), address.substr(std::min(close + 2, address.size()))}
                : SplitFirst(address, ':');
        if (port.empty() && k.writesDefaultPort) port = k.defaultPort;
        std::string text = "__ConnectionType=Internal;ProviderName=" + InternalProviderTypeName(k.provider) + ";" +
                           LoginEntries(user, password) + ";ServerName=" + server;
        if (!port.empty()) text += ";Port=" + port;
        // The database piece stays as typed: keys written after it ("a.db;CreateForce=TRUE") are meant as keys.
        return text + ";Database=" + database;
    }
    // A word before the first ":" with no "=" before it is a short form's keyword, never a connection string's
    // entry: one the table lacks would otherwise reach the ODBC driver manager as a data source name.
    const bool word = !keyword.empty() && std::all_of(keyword.begin(), keyword.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    if (word) {
        std::string known = "ORACLE, ORA";
        for (const auto& k : kShortFormKeywords) known += fmt::format(", {}", k.keyword);
        throw Exception(fmt::format("/Connect: \"{}:\" is not a known keyword of the short form <DBMS>:<user>/"
                                    "<password>@<server>/<database>; the keywords are {}.",
                                    sValue.substr(0, colon), known));
    }
    return sValue;
}

std::string NormalizeConnectionString(const std::string& sConnectionString)
{
    TStringList entries = ConnectionStringToList(sConnectionString);
    if (!ConnectionValue(entries, "ProviderName").empty() && ConnectionValue(entries, "UseUnicode").empty())
        SetConnectionValue(entries, "UseUnicode", "True");
    const std::string useUnicode = ConnectionValue(entries, "UseUnicode");
    if (!useUnicode.empty()) SetConnectionValue(entries, "UseUnicodeMetaData", useUnicode);
    return ListToConnectionString(entries);
}

KDN2_GCC_RESTRICT_OFF
void TKdN2cmd::Connect(const std::string& value)
{
    if (m_Connection) {
        if (m_Connection->Connected()) m_Connection->Disconnect();
        m_Connection.reset();
        m_VendorOp.reset();
    }
    const std::string connectionString = NormalizeConnectionString(ConnectSwitchToConnectionString(value));
    m_Connection = std::make_unique<TKdExConnection>();
    m_Connection->SetConnectionString(connectionString);
    m_Connection->Connect();
    m_VendorOp = ChooseVendorOp(*m_Connection);
    m_Connection->SetVendorOp(m_VendorOp.get());
    // The database is read by every mode that connects: no output of the run may replace its files.
    for (const std::string& file : m_VendorOp->DatabaseFiles(*m_Connection)) {
        AddRunInput(file, "the database file of the connection");
        for (const std::string& side : m_VendorOp->DatabaseSideFiles(file))
            AddRunInputName(side, "a file the database keeps beside its database file " + file);
    }
}
KDN2_GCC_RESTRICT_ON

void TKdN2cmd::ApplyTimeoutToSession()
{
    if (!m_Connection) return;
    if (m_Connection->Connected() && m_Connection->ConnectionProvider())
        m_Connection->ConnectionProvider()->SetLockWait(Option().SqlTimeout);
    if (m_VendorOp) m_VendorOp->SessionTimeoutChanged(*m_Connection, Option().SqlTimeout);
}

} // namespace kdn2
