// The Sybase ASE dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// SAP (Sybase) Adaptive Server Enterprise.
class TDBVendorOp_Sybase : public TDBVendorOp {
public:
    // Accepts the provider ASEOLEDB, otherwise a "DBMS Name" naming SQL Server without MICROSOFT.
    bool ValidateDriver(TKdExConnection& connection) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    TBackupDialect BackupDialect() override { return bdSelectInto; }
};

} // namespace kdn2
