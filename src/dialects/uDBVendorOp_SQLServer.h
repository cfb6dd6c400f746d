// The SQL Server dialect: recognition (no session set-up), isolation statements, the batch inserter's family and
// identity insertion.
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
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    // Multi-row INSERT from SQL Server 2008 on.
    TBulkInsertFamily BulkInsertFamily() override { return bifSQLServer; }
    bool HasIdentityColumn(TKdExConnection& connection, const std::string& sFullTableName) override;
    // "set IDENTITY_INSERT <table> on|off" when the table has an identity column.
    bool SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bOn) override;
    TScriptDialectKind ScriptDialectKind() override { return sdkSQLServer; }
    TBackupDialect BackupDialect() override { return bdSelectInto; }

    // Names that need no quoting; empty after construction.
    TStringList NoQuotedList;
};

} // namespace kdn2
