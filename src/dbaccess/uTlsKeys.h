// The connection-string keys that carry TLS, a certificate, encryption or a secret: the program's own (from its
// table of connection keys), read the same way on every road that has TLS, and a rule that tells such a key apart by
// its name where the program does not know it. A key of this kind never reaches a library unread: a road either
// translates it or refuses it by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// The program's own TLS keys (the TLS rows of the table of connection keys), in the table's order.
std::vector<std::string_view> ProgramTlsKeys();

bool IsProgramTlsKey(std::string_view key);

// The program's TLS keys that PostgreSQL's and MySQL's roads read: all but SQL Server's own.
std::vector<std::string_view> InternalTlsKeys();

// Whether a key's name speaks of TLS, encryption, a certificate or an authority (ssl, tls, encrypt, crypt, cert,
// "CA" as a word of its own). Any case, the name trimmed.
bool IsTlsKeyName(std::string_view key);

// Whether a key's name speaks of a secret (pwd, pass, phrase, secret, token, credential), a TLS key's among
// them ("SSLKeyPassword", "TLSKeyPwd"). Any case. Whether a value is hidden is IsSecretConnectionKey's to say.
bool IsSecretKeyName(std::string_view key);

// Whether a key's name speaks of a password (pwd, passw, secret) or is a TLS key name.
bool IsGuardedKeyName(std::string_view key);

} // namespace kdn2
