// The Db2 for IBM i dialect: recognition by the QSYS2 catalogue (no session set-up).
#pragma once

#include "dialects/uDBVendorOp_DB2.h"

namespace kdn2 {

// IBM Db2 for IBM i; answers every test for the Db2 dialect.
class TDBVendorOp_DB2_AS400 : public TDBVendorOp_DB2 {
public:
    // Accepts a Db2 connection (internal provider, or "DBMS Name" naming IBM or DB2) whose server answers the
    // QSYS2 probe.
    bool ValidateDriver(TKdExConnection& connection) override;
};

} // namespace kdn2
