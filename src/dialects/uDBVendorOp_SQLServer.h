// The SQL Server dialect (class identity for now: isolation statements and the batch inserter choice).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Microsoft SQL Server.
class TDBVendorOp_SQLServer : public TDBVendorOp {
public:
    // Names that need no quoting; empty after construction.
    TStringList NoQuotedList;
};

} // namespace kdn2
