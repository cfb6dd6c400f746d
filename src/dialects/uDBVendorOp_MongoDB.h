// The MongoDB dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// MongoDB through the internal provider.
class TDBVendorOp_MongoDB : public TDBVendorOp {
public:
    // Accepts the internal MongoDB provider, whatever the "DBMS Name".
    bool ValidateDriver(TKdExConnection& connection) override;
    // The temporary-table pseudo-commands have no copy statement here.
    TBackupDialect BackupDialect() override { return bdUnsupported; }
};

} // namespace kdn2
