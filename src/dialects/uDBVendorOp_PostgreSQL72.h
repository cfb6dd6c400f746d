// The dialect of PostgreSQL servers without schemas (class identity for now: isolation statements).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// PostgreSQL 7.2 and other servers without schemas; not a kind of TDBVendorOp_PostgreSQL.
class TDBVendorOp_PostgreSQL72 : public TDBVendorOp {
};

} // namespace kdn2
