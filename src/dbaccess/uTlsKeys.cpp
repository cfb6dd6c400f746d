// Which connection-string keys carry TLS or a secret, by the program's table and by their names.
#include "dbaccess/uTlsKeys.h"

#include <algorithm>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"

namespace kdn2 {

bool IsProgramTlsKey(std::string_view key)
{
    for (std::string_view k : kProgramTlsKeys)
        if (SameText(k, Trim(key))) return true;
    return false;
}

std::vector<std::string_view> InternalTlsKeys()
{
    std::vector<std::string_view> keys;
    for (std::string_view k : kProgramTlsKeys)
        if (std::ranges::find(kSqlServerTlsKeys, k) == std::end(kSqlServerTlsKeys)) keys.push_back(k);
    return keys;
}

bool IsTlsKeyName(std::string_view key)
{
    const std::string name = LowerCase(Trim(key));
    for (std::string_view part : {"ssl", "tls", "encrypt", "crypt", "cert"})
        if (name.find(part) != std::string::npos) return true;
    // "CA" alone or as the first word of a name ("CA file", "CAPath", "ca_file"); "Catalog" is not one.
    if (name == "ca") return true;
    for (std::string_view start : {"ca ", "ca_", "ca-", "cafile", "capath", "cacert", "cabundle"})
        if (name.starts_with(start)) return true;
    return false;
}

bool IsSecretKeyName(std::string_view key)
{
    const std::string name = LowerCase(Trim(key));
    for (std::string_view part : {"pwd", "passw", "passphrase", "secret", "token", "credential"})
        if (name.find(part) != std::string::npos) return true;
    return false;
}

bool IsGuardedKeyName(std::string_view key)
{
    if (IsTlsKeyName(key)) return true;
    const std::string name = LowerCase(Trim(key));
    for (std::string_view part : {"pwd", "passw", "secret"})
        if (name.find(part) != std::string::npos) return true;
    return false;
}

} // namespace kdn2
