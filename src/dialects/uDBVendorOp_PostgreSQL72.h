// The dialect of PostgreSQL servers without schemas: recognition by a pg_tables probe (no session set-up).
// Isolation statements and the splitter's PostgreSQL rules.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// PostgreSQL 7.2 and other servers without schemas; not a kind of TDBVendorOp_PostgreSQL.
class TDBVendorOp_PostgreSQL72 : public TDBVendorOp {
public:
    // Accepts an internal PostgreSQL (not Redshift) back end, a provider naming POSTGRE or a "DBMS Name" naming
    // POSTGRESQL, when the server answers "select tablename from pg_tables where 0=1".
    bool ValidateDriver(TKdExConnection& connection) override;
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    bool TruncateEndsTransaction() override { return true; }
    TScriptDialectKind ScriptDialectKind() override { return sdkPostgreSQL; }
};

} // namespace kdn2
