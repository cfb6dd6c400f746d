// The SQL Server Compact dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Microsoft SQL Server Compact Edition database files.
class TDBVendorOp_SQLServerCE : public TDBVendorOp {
public:
    // Accepts the internal Compact provider and a "DBMS Name" holding MICROSOFT, SQL SERVER and COMPACT.
    bool ValidateDriver(TKdExConnection& connection) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    TBackupDialect BackupDialect() override { return bdSelectInto; }
};

} // namespace kdn2
