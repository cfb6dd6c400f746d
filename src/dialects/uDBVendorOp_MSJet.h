// The Access/Jet dialect: recognition (no session set-up), bracket quotes, and primary keys of Access files opened
// through the internal provider read through a second connection that knows the file's key schema.
#pragma once

#include <memory>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Reads the primary-key columns of a table of an Access/Jet file through a connection of its own (the ACE 12.0
// provider, then Jet 4.0). Tests replace it to see what reaches it.
class TAccessKeySchemaReader {
public:
    virtual ~TAccessKeySchemaReader() = default;
    // The key columns joined by ","; '' on any failure (no provider, wrong password, missing file), never raises.
    virtual std::string GetPrimaryKeyViaADOSchema(const std::string& sDatabaseFile, const std::string& sUserName,
                                                  const std::string& sPassword, const std::string& sTableName);
};

// Microsoft Access / Jet database files.
class TDBVendorOp_MSJet : public TDBVendorOp {
public:
    TDBVendorOp_MSJet();
    // Accepts the internal Access provider, otherwise a "DBMS Name" holding MS JET.
    bool ValidateDriver(TKdExConnection& connection) override;
    // The provider's column details, unchanged.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Through the key-schema reader for the internal Access provider; the provider's key otherwise.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "select * into " + sBackupTable + " from " + sTable;
    }

    // Replaces the key-schema reader (tests); null puts the platform's one back.
    void SetKeySchemaReader(std::unique_ptr<TAccessKeySchemaReader> reader);

private:
    std::unique_ptr<TAccessKeySchemaReader> m_KeySchemaReader;
};

} // namespace kdn2
