// The SQL Server Compact dialect: recognition (no session set-up) and the lists of tables, columns and indexes read
// from the one system table "__sysObjects" by field position.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Microsoft SQL Server Compact Edition database files.
class TDBVendorOp_SQLServerCE : public TDBVendorOp {
public:
    // Accepts the internal Compact provider and a "DBMS Name" holding MICROSOFT, SQL SERVER and COMPACT.
    bool ValidateDriver(TKdExConnection& connection) override;
    // No feature: not even schemas.
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // A Compact database has no schemas.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // The user tables, named without quotes; the arguments after the connection are not used.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // The columns whose parent is exactly sFullTableName (no unquoting).
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Always '': the system table does not say which columns a key holds.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The table's indexes, without columns; the one a key object names is the primary key.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // Always '': no stored sources, and no CREATE TABLE text either.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "select * into " + sBackupTable + " from " + sTable;
    }
};

// The type text of a column of "__sysObjects" from its type code, byte length, precision and scale.
std::string SqlServerCETypeText(int nTypeCode, int nLength, int nPrecision, int nScale);

} // namespace kdn2
