// The Db2 dialect: recognition (no session set-up; the IBM i probe tells the two Db2 dialects apart). Isolation
// statements and the information-message filter key on its class.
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
};

} // namespace kdn2
