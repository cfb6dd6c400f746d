// The Informix dialect: recognition (no session set-up); identifiers fold to lower case.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// IBM Informix.
class TDBVendorOp_Informix : public TDBVendorOp {
public:
    TDBVendorOp_Informix() { m_ciCaseIdentifier = ciLower; }
    // Accepts a "DBMS Name" holding INFORMIX.
    bool ValidateDriver(TKdExConnection& connection) override;
};

} // namespace kdn2
