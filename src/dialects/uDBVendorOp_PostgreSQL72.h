// The dialect of PostgreSQL servers without schemas: recognition by a pg_tables probe (no session set-up).
// Isolation statements key on its class.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// PostgreSQL 7.2 and other servers without schemas; not a kind of TDBVendorOp_PostgreSQL.
class TDBVendorOp_PostgreSQL72 : public TDBVendorOp {
public:
    // Accepts an internal PostgreSQL (not Redshift) back end, a provider naming POSTGRE or a "DBMS Name" naming
    // POSTGRESQL, when the server answers "select tablename from pg_tables where 0=1".
    bool ValidateDriver(TKdExConnection& connection) override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
};

} // namespace kdn2
