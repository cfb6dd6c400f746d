// The SQL Server dialect: recognition (no session set-up). Isolation statements and the batch inserter choice key
// on its class.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Microsoft SQL Server.
class TDBVendorOp_SQLServer : public TDBVendorOp {
public:
    // Accepts the internal SQL Server provider (not Compact), the providers SQLOLEDB and SQLNCLI, and a Microsoft
    // "DBMS Name" naming SQL Server without Compact. Sends nothing.
    bool ValidateDriver(TKdExConnection& connection) override;
    // By major version: 2000 up to 8 (or no number), 2005, 2008, 2016 from 11 on.
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }

    // Names that need no quoting; empty after construction.
    TStringList NoQuotedList;
};

} // namespace kdn2
