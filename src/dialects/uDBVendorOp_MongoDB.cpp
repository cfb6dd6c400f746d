// MongoDB recognition.
#include "dialects/uDBVendorOp_MongoDB.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_MongoDB::ValidateDriver(TKdExConnection& connection)
{
    if (connection.InternalDBProviderType() != iptMongoDB) return false;
    connection.Log().Write("DB : MongoDB", llInfo);
    return true;
}

} // namespace kdn2
