// Informix recognition and names.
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

std::string TDBVendorOp_Informix::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                                      const std::string& sQuoteCharStart,
                                                      const std::string& sQuoteCharEnd, bool bCaseSencitive)
{
    return TDBVendorOp::SafedFullObjectName(sSchemaName, LowerCase(sTableName), sQuoteCharStart, sQuoteCharEnd,
                                            bCaseSencitive);
}

} // namespace kdn2
