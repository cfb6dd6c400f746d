// The Oracle dialect: recognition, the national-language and option session settings, the data-dictionary prefix
// and the feature answers, isolation statements, truncation and DATE as a date-time.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// The message of a wrong line of the OracleSessionParams setting; the line and the server's message follow.
inline constexpr std::string_view kOracleSessionParamsError =
    "オプションダイアログで指定されたパラメータに誤りがあります";

// Oracle Database.
class TDBVendorOp_Oracle : public TDBVendorOp {
public:
    // Accepts the internal Oracle provider, Oracle's and Microsoft's OLE DB providers and any "DBMS Name" naming
    // Oracle; sets up the session and chooses the dictionary prefix. Raises on a wrong OracleSessionParams line.
    bool ValidateDriver(TKdExConnection& connection) override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // READ COMMITTED or SERIALIZABLE, the two levels Oracle has: a lower level asks for the one above it.
    std::string IsolationStatement(TDBIsolationLebel level) override;
    bool TruncateEndsTransaction() override { return true; }
    // Over ADO TRUNCATE is DDL the provider must run itself.
    bool TruncateBypassesCommand() override { return true; }
    bool DateHoldsTime() const override { return true; }
    TScriptDialectKind ScriptDialectKind() override { return sdkOracle; }
    TBackupDialect BackupDialect() override { return bdOracle; }

private:
    // The NLS variables of the environment as "alter session" statements (internal provider only).
    void SetNlsSession(TKdExConnection& connection);
    // One statement per line of OracleSessionParams that has a value.
    void SetOptionSessionParams(TKdExConnection& connection);
};

} // namespace kdn2
