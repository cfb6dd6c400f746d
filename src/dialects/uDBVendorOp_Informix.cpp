// Informix recognition and names.
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDialectSupport.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

TDbErrorKind TDBVendorOp_Informix::KindOfNativeError(int nNativeCode) const
{
    // Informix error numbers its driver reports under 42000.
    static constexpr std::pair<int, TDbErrorKind> kNumbers[] = {
        {-206, TDbErrorKind::MissingObject}, // table not in the database
        {-217, TDbErrorKind::MissingObject}, // column not in any table of the query
        {-272, TDbErrorKind::NoPrivilege},   // no SELECT permission
        {-273, TDbErrorKind::NoPrivilege},   // no UPDATE permission
    };
    return KindOfNumber(nNativeCode, kNumbers);
}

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
