// The connection-string keys that carry TLS, a certificate, encryption or a secret: the program's own, read the same
// way on every road that has TLS, and a rule that tells such a key apart by its name where the program does not know
// it. A key of this kind never reaches a library unread: a road either translates it or refuses it by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// The program's own TLS keys and their meaning on every road: the mode (libpq's words), TLS on or off, the
// authority, the client certificate and its key, the ciphers, and the switches that trust a server unverified.
inline constexpr std::string_view kProgramTlsKeys[] = {"SSLMODE",
                                                       "EnableSSL",
                                                       "SSLCACert",
                                                       "SSLCert",
                                                       "SSLKey",
                                                       "SSLCipherList",
                                                       "SSLTrustServerCertificate",
                                                       "SSLIgnoreServerCertificateValidity",
                                                       "SSLIgnoreServerCertificateConstraints",
                                                       "Encrypt",
                                                       "TrustServerCertificate"};

// SQL Server's own keys among them, which PostgreSQL's and MySQL's roads do not read.
inline constexpr std::string_view kSqlServerTlsKeys[] = {"Encrypt", "TrustServerCertificate"};

bool IsProgramTlsKey(std::string_view key);

// The program's keys that PostgreSQL's and MySQL's roads read: all but SQL Server's own.
std::vector<std::string_view> InternalTlsKeys();

// Whether a key's name speaks of TLS, encryption, a certificate or an authority (ssl, tls, encrypt, crypt, cert,
// "CA" as a word of its own). Any case, the name trimmed.
bool IsTlsKeyName(std::string_view key);

// Whether a key's name speaks of a secret (pwd, passw, passphrase, secret, token, credential), a TLS key's among
// them ("SSLKeyPassword", "TLSKeyPwd"): its value is shown in no message. Any case.
bool IsSecretKeyName(std::string_view key);

// Whether a key's name speaks of a password (pwd, passw, secret) or is a TLS key name.
bool IsGuardedKeyName(std::string_view key);

} // namespace kdn2
