// InterBase/Firebird recognition.
#include "dialects/uDBVendorOp_IB_FB.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_IB_FB::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = connection.IsInternalConnection() && connection.InternalDBProviderType() == iptInterbase;
    if (!accepted) {
        const std::string name = UpperCase(GetRDBMSName(connection));
        accepted = name.find("INTERBASE") != std::string::npos || name.find("INTRBASE") != std::string::npos ||
                   name.find("FIREBIRD") != std::string::npos;
    }
    if (accepted) connection.Log().Write("DB : Interbase / Firebird", llInfo);
    return accepted;
}

} // namespace kdn2
