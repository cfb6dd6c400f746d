// The program's own connection-string keys in one table: each key's name, the kind of value it holds and the roads
// that read it. Whatever asks of a key (is its value a secret, does a road read it, is it a TLS setting) asks here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// What a key's value is. A secret is shown in no message, log or property, and handed to no driver that did not ask.
enum class TConnectionKeyKind { Secret, TlsMode, FilePath, Flag, Number, Text };

// The roads that read a key, as bits: each internal provider's translation, the SSH tunnel, and the TLS reading of
// the roads that have TLS.
enum TConnectionKeyRoad : std::uint32_t {
    kcrOracle = 1u << 0,
    kcrDB2 = 1u << 1,
    kcrSQLServer = 1u << 2,
    kcrPostgreSQL = 1u << 3,
    kcrMySQL = 1u << 4,
    kcrInterbase = 1u << 5,
    kcrSQLite = 1u << 6,
    kcrAccess = 1u << 7,
    kcrMongoDB = 1u << 8,
    kcrODBC = 1u << 9,
    kcrTunnel = 1u << 10,
    kcrEveryProvider = (1u << 10) - 1,
};

struct TConnectionKey {
    std::string_view Name;
    TConnectionKeyKind Kind;
    std::uint32_t Roads;
    // A TLS key: every road with TLS translates it, every other refuses it by name.
    bool Tls = false;
};

// The keys the program reads itself; a key not here is a driver's, handed on or refused.
inline constexpr TConnectionKey kConnectionKeys[] = {
    // Every provider's: the provider, the login's password, the one-time password, the Unicode choice, the current
    // schema of a dialect that asks the server for none, and what the settings store writes beside them.
    {"ProviderName", TConnectionKeyKind::Text, kcrEveryProvider},
    {"Password", TConnectionKeyKind::Secret, kcrEveryProvider},
    {"OTPCommand", TConnectionKeyKind::Text, kcrEveryProvider},
    {"UseUnicode", TConnectionKeyKind::Flag, kcrEveryProvider},
    {"UseUnicodeMetaData", TConnectionKeyKind::Flag, kcrEveryProvider},
    {"User ID", TConnectionKeyKind::Text, kcrEveryProvider},
    {"SavePassword", TConnectionKeyKind::Flag, kcrEveryProvider},
    {"InitialSchemaName", TConnectionKeyKind::Text, kcrEveryProvider},
    // Each translation's.
    {"Direct", TConnectionKeyKind::Flag, kcrOracle},
    {"TNSNAME", TConnectionKeyKind::Text, kcrOracle},
    {"OraHomeName", TConnectionKeyKind::Text, kcrOracle},
    {"ProviderSubType", TConnectionKeyKind::Text, kcrSQLServer},
    {"DBType", TConnectionKeyKind::Text, kcrPostgreSQL},
    {"ProtocolVersion", TConnectionKeyKind::Text, kcrPostgreSQL},
    {"ServerName", TConnectionKeyKind::Text,
     kcrOracle | kcrDB2 | kcrSQLServer | kcrPostgreSQL | kcrMySQL | kcrInterbase | kcrMongoDB},
    {"Port", TConnectionKeyKind::Number,
     kcrOracle | kcrDB2 | kcrSQLServer | kcrPostgreSQL | kcrMySQL | kcrInterbase | kcrMongoDB},
    {"Database", TConnectionKeyKind::Text,
     kcrOracle | kcrDB2 | kcrSQLServer | kcrPostgreSQL | kcrMySQL | kcrInterbase | kcrSQLite | kcrAccess | kcrMongoDB},
    {"DSN", TConnectionKeyKind::Text, kcrODBC},
    {"UserName", TConnectionKeyKind::Text,
     kcrOracle | kcrDB2 | kcrSQLServer | kcrPostgreSQL | kcrMySQL | kcrInterbase | kcrAccess | kcrMongoDB | kcrODBC},
    {"IPVersion", TConnectionKeyKind::Text, kcrOracle | kcrPostgreSQL | kcrMySQL},
    {"RoleName", TConnectionKeyKind::Text, kcrOracle},
    {"Authentication", TConnectionKeyKind::Text, kcrSQLServer},
    {"PacketSize", TConnectionKeyKind::Number, kcrSQLServer},
    {"FlushInterval", TConnectionKeyKind::Number, kcrSQLServer},
    {"MaxBufferSize", TConnectionKeyKind::Number, kcrSQLServer},
    {"MaxDatabaseSize", TConnectionKeyKind::Number, kcrSQLServer},
    {"ForceEncoding", TConnectionKeyKind::Text, kcrPostgreSQL},
    {"LooseEncoding", TConnectionKeyKind::Flag, kcrPostgreSQL},
    {"Charset", TConnectionKeyKind::Text, kcrMySQL | kcrInterbase},
    {"Compress", TConnectionKeyKind::Flag, kcrMySQL},
    {"ClientLibrary", TConnectionKeyKind::FilePath, kcrInterbase},
    {"CreateForce", TConnectionKeyKind::Flag, kcrSQLite},
    {"EnableLoadExtension", TConnectionKeyKind::Flag, kcrSQLite},
    {"ForeignKeys", TConnectionKeyKind::Flag, kcrSQLite},
    // The file's own cipher, no TLS: a key of its own, so that it is never taken for a password's tail.
    {"EncryptAlgorithm", TConnectionKeyKind::Text, kcrSQLite},
    {"AdditionalServers", TConnectionKeyKind::Text, kcrMongoDB},
    {"ConnectionOptions", TConnectionKeyKind::Text, kcrMongoDB},
    // The tunnel's, read before any translation.
    {"__SSHHostName", TConnectionKeyKind::Text, kcrTunnel},
    {"__SSHPort", TConnectionKeyKind::Number, kcrTunnel},
    {"__SSHUserName", TConnectionKeyKind::Text, kcrTunnel},
    {"__SSHPassword", TConnectionKeyKind::Secret, kcrTunnel},
    {"__SSHKeyFile", TConnectionKeyKind::FilePath, kcrTunnel},
    {"__SSHKnownHostsFile", TConnectionKeyKind::FilePath, kcrTunnel},
    {"__SSHMode", TConnectionKeyKind::Text, kcrTunnel},
    {"__SSHIPVersion", TConnectionKeyKind::Text, kcrTunnel},
    {"__SSHLocalportMode", TConnectionKeyKind::Text, kcrTunnel},
    {"__SSHLocalport", TConnectionKeyKind::Number, kcrTunnel},
    // TLS, in the same meaning on every road that has it: the mode (libpq's words), TLS on or off, the authority,
    // the client certificate and its key, the ciphers, the switches that trust a server unverified; then SQL
    // Server's own, whose road also reads the mode and the on-off switch.
    {"SSLMODE", TConnectionKeyKind::TlsMode, kcrPostgreSQL | kcrMySQL | kcrSQLServer | kcrODBC, true},
    {"EnableSSL", TConnectionKeyKind::Flag, kcrPostgreSQL | kcrMySQL | kcrSQLServer | kcrODBC, true},
    {"SSLCACert", TConnectionKeyKind::FilePath, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLCert", TConnectionKeyKind::FilePath, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLKey", TConnectionKeyKind::FilePath, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLCipherList", TConnectionKeyKind::Text, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLTrustServerCertificate", TConnectionKeyKind::Flag, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLIgnoreServerCertificateValidity", TConnectionKeyKind::Flag, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"SSLIgnoreServerCertificateConstraints", TConnectionKeyKind::Flag, kcrPostgreSQL | kcrMySQL | kcrODBC, true},
    {"Encrypt", TConnectionKeyKind::Flag, kcrSQLServer | kcrODBC, true},
    {"TrustServerCertificate", TConnectionKeyKind::Flag, kcrSQLServer | kcrODBC, true},
};

// The row of key (any case, blanks around it read past); nullptr for a key the program does not read itself.
const TConnectionKey* FindConnectionKey(std::string_view key);

// The names of the rows a road reads (TLS rows or the others), in the table's order.
std::vector<std::string_view> ConnectionKeysOf(std::uint32_t road, bool tls);

// Whether key's value is a secret: by its row where the program reads the key ("SavePassword" is a flag, "SSLKey"
// a file's name), else by its name (pwd, pass, phrase, secret, token, credential, or a name that ends in
// "key"), since a driver's key may hold one. The one test every place that hides a value asks.
bool IsSecretConnectionKey(std::string_view key);

} // namespace kdn2
