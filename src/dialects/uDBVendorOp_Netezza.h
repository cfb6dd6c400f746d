// The Netezza dialect: recognition (no session set-up); identifiers fold to lower case.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// IBM PureData System for Analytics (Netezza).
class TDBVendorOp_Netezza : public TDBVendorOp {
public:
    TDBVendorOp_Netezza() { m_ciCaseIdentifier = ciLower; }
    // Accepts a DBMS product name naming NETEZZA.
    bool ValidateDriver(TKdExConnection& connection) override;
};

} // namespace kdn2
