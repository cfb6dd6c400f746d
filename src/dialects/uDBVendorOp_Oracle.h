// The Oracle dialect (class identity for now: isolation statements, truncation over ADO, DATE as a date-time).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Oracle Database.
class TDBVendorOp_Oracle : public TDBVendorOp {
};

} // namespace kdn2
