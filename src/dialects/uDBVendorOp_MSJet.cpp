// Access/Jet recognition.
#include "dialects/uDBVendorOp_MSJet.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_MSJet::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = false;
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptAccess)
        accepted = true;
    else
        accepted = UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("MS JET") != std::string::npos;
    if (accepted) connection.Log().Write("DB : Microsoft Jet Database Engine", llInfo);
    return accepted;
}

} // namespace kdn2
