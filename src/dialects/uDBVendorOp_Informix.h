// The Informix dialect: recognition (no session set-up); identifiers fold to lower case, table names are written so.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// IBM Informix.
class TDBVendorOp_Informix : public TDBVendorOp {
public:
    TDBVendorOp_Informix() { m_ciCaseIdentifier = ciLower; }
    // Accepts a "DBMS Name" holding INFORMIX.
    bool ValidateDriver(TKdExConnection& connection) override;
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    // The base rule with the table name in lower case first, as Informix stores it.
    std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                    const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                    bool bCaseSencitive) override;
};

} // namespace kdn2
