// The lookups over the program's table of connection keys.
#include "dbaccess/uConnectionKeys.h"

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/uTlsKeys.h"

namespace kdn2 {

const TConnectionKey* FindConnectionKey(std::string_view key)
{
    const std::string_view name = Trim(key);
    for (const TConnectionKey& row : kConnectionKeys)
        if (SameText(row.Name, name)) return &row;
    return nullptr;
}

std::vector<std::string_view> ConnectionKeysOf(std::uint32_t road, bool tls)
{
    std::vector<std::string_view> keys;
    for (const TConnectionKey& row : kConnectionKeys)
        if ((row.Roads & road) != 0 && row.Tls == tls) keys.push_back(row.Name);
    return keys;
}

bool IsSecretConnectionKey(std::string_view key)
{
    if (const TConnectionKey* row = FindConnectionKey(key)) return row->Kind == TConnectionKeyKind::Secret;
    // A driver's key ("PWD", "SSLKeyPassword", an encryption key) is judged by its name.
    return IsSecretKeyName(key) || LowerCase(Trim(key)).ends_with("key");
}

} // namespace kdn2
