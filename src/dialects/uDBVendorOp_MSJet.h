// The Access/Jet dialect: recognition (no session set-up).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Microsoft Access / Jet database files.
class TDBVendorOp_MSJet : public TDBVendorOp {
public:
    // Accepts the internal Access provider, otherwise a "DBMS Name" holding MS JET.
    bool ValidateDriver(TKdExConnection& connection) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    TBackupDialect BackupDialect() override { return bdSelectInto; }
};

} // namespace kdn2
