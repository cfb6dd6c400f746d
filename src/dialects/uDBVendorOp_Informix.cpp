// Informix recognition.
#include "dialects/uDBVendorOp_Informix.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool TDBVendorOp_Informix::ValidateDriver(TKdExConnection& connection)
{
    if (UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("INFORMIX") == std::string::npos)
        return false;
    connection.Log().Write("DB : Informix", llInfo);
    return true;
}

} // namespace kdn2
