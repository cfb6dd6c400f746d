// The Db2 dialects (class identities for now: isolation statements and the information-message filter).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// IBM Db2.
class TDBVendorOp_DB2 : public TDBVendorOp {
};

// IBM Db2 on IBM i; answers every test for the Db2 dialect.
class TDBVendorOp_DB2_AS400 : public TDBVendorOp_DB2 {
};

} // namespace kdn2
