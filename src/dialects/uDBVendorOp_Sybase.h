// The Sybase ASE dialect: recognition (no session set-up), the current schema and the TOP test.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// SAP (Sybase) Adaptive Server Enterprise.
class TDBVendorOp_Sybase : public TDBVendorOp {
public:
    // Accepts the provider ASEOLEDB, otherwise a "DBMS Name" naming SQL Server without MICROSOFT.
    bool ValidateDriver(TKdExConnection& connection) override;
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    // Schemas; changing them is not supported.
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // SCHEMA_NAME() run on the ADO/ODBC provider itself above version 8; "dbo" otherwise and on any failure.
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // A top-level TOP.
    bool IsRowLimitQuery(const std::string& sSql) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "select * into " + sBackupTable + " from " + sTable;
    }
};

} // namespace kdn2
