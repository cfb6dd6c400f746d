// The Db2 dialect: recognition (no session set-up; the IBM i probe tells the two Db2 dialects apart). The
// isolation statements, the information-message filter and the emptying of a table TRUNCATE could not empty.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// The probe that only a Db2 for IBM i server answers.
inline constexpr std::string_view kDb2ForIbmiProbe = "select count(*) from QSYS2.SYSTABLES";

// IBM Db2 with the SYSCAT catalogue.
class TDBVendorOp_DB2 : public TDBVendorOp {
public:
    // Accepts the internal Db2 provider when the IBM i probe fails, the provider IBMDADB2 (without a log line) and
    // a "DBMS Name" holding DB2.
    bool ValidateDriver(TKdExConnection& connection) override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    // "set current isolation UR|CS|RS|RR".
    std::string IsolationStatement(TDBIsolationLebel level) override;
    // Empties a table whose TRUNCATE failed without logging each row.
    std::string EmptyTableStatement(const std::string& sFullTableName) override
    {
        return "ALTER TABLE " + sFullTableName + " ACTIVATE NOT LOGGED INITIALLY WITH EMPTY TABLE";
    }
    // The CLI driver's warning that a value was truncated on fetch (CLI0005W) says nothing the user can act on.
    bool IsIgnoredInfoMessage(std::string_view sDescription) override;
    TBackupDialect BackupDialect() override { return bdDB2; }
};

} // namespace kdn2
