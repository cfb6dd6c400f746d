// The InterBase/Firebird dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// InterBase and Firebird.
class TDBVendorOp_IB_FB : public TDBVendorOp {
public:
    // Accepts the internal InterBase provider or a DBMS product name naming InterBase or Firebird.
    bool ValidateDriver(TKdExConnection& connection) override;
    // The temporary-table pseudo-commands have no copy statement here.
    TBackupDialect BackupDialect() override { return bdUnsupported; }
};

} // namespace kdn2
