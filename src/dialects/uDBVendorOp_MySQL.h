// The MySQL/MariaDB dialect: recognition, the session time zone and autocommit, the recorded session statements and
// the feature answers, isolation statements and the batch inserter's family.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// MySQL and MariaDB: lower-case identifiers, backslash escapes in string literals, databases used as schemas or not.
class TDBVendorOp_MySQL : public TDBVendorOp {
public:
    explicit TDBVendorOp_MySQL(bool bUsingSchema) : m_bUsingSchema(bUsingSchema)
    {
        m_ciCaseIdentifier = ciLower;
        m_bBackSlashEscape = true;
    }
    bool UsingSchema() const { return m_bUsingSchema; }
    void SetUsingSchema(bool value) { m_bUsingSchema = value; }

    // Accepts the internal MySQL provider or a "DBMS Name" naming MySQL or MariaDB; the schema-using object also
    // needs the MySqlUsingSchema option and a server of 3.23 or later. Sets the session's time zone and autocommit.
    bool ValidateDriver(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // "select version()", asked anew on every call.
    std::string GetRDBMSVersion(TKdExConnection& connection) override;
    // Identifiers are quoted with back quotes (the closing one through the base QuoteCharEnd).
    std::string QuoteCharStart() override { return "`"; }
    std::string IsolationStatement(TDBIsolationLebel level) override
    {
        return StandardIsolationStatement(level, "SET SESSION");
    }
    // TRUNCATE commits the open transaction.
    bool TruncateEndsTransaction() override { return true; }
    TBulkInsertFamily BulkInsertFamily() override { return bifMySQL; }
    TScriptDialectKind ScriptDialectKind() override { return sdkMySQL; }
    TBackupDialect BackupDialect() override { return bdMySQL; }

    // Remembers a statement that begins with the keyword SET in the connection's session data.
    void RecSessionData(TKdExConnection& connection, const std::string& sSetStatement);
    // Runs the remembered statements again; a failing one does not stop the others.
    void ReproductionSessionData(TKdExConnection& connection);

private:
    bool m_bUsingSchema;
};

// The zone text of "SET time_zone" for a local zone abbreviation: "UTC" for "GMT", else the offset as +hh:mm.
std::string MySqlTimeZoneText(const std::string& sAbbreviation);

} // namespace kdn2
