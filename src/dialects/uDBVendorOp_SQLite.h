// The SQLite dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// SQLite database files.
class TDBVendorOp_SQLite : public TDBVendorOp {
public:
    // Accepts the internal SQLite provider, the provider SQLITE or a "DBMS Name" naming SQLite.
    bool ValidateDriver(TKdExConnection& connection) override;
};

} // namespace kdn2
