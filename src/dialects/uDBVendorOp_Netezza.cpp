// Netezza recognition.
#include "dialects/uDBVendorOp_Netezza.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_Netezza::ValidateDriver(TKdExConnection& connection)
{
    if (UpperCase(GetRDBMSName(connection)).find("NETEZZA") == std::string::npos) return false;
    connection.Log().Write("DB : IBM PureData System for Analytics (Netezza)", llInfo);
    return true;
}

} // namespace kdn2
