// Which connection-string keys carry TLS or a secret, by the program's table and by their names.
#include "dbaccess/uTlsKeys.h"

#include <algorithm>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

std::vector<std::string_view> ProgramTlsKeys() { return ConnectionKeysOf(~std::uint32_t{0}, true); }

bool IsProgramTlsKey(std::string_view key)
{
    const TConnectionKey* row = FindConnectionKey(key);
    return row && row->Tls;
}

std::vector<std::string_view> InternalTlsKeys() { return ConnectionKeysOf(kcrPostgreSQL, true); }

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
    for (std::string_view part : {"pwd", "pass", "phrase", "secret", "token", "credential"})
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
