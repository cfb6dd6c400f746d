// MongoDB recognition, features and keys.
#include "dialects/uDBVendorOp_MongoDB.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_MongoDB::ValidateDriver(TKdExConnection& connection)
{
    // Recognition rests on the provider type alone: no database property is read, and nothing is
    // set up on the session.
    if (connection.InternalDBProviderType() != iptMongoDB) return false;
    connection.Log().Write("DB : MongoDB", llInfo);
    return true;
}

bool TDBVendorOp_MongoDB::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Every other function id is reported unsupported.
    return functionId == dbfSchema || functionId == dbfChangeSchema;
}

// Answered without asking the server; the connection and the table name go unused.
std::string TDBVendorOp_MongoDB::GetTablePrimaryKey(TKdExConnection&, const std::string&) { return "_id"; }

} // namespace kdn2
