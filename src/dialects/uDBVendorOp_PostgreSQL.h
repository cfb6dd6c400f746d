// The PostgreSQL dialect (class identity for now: isolation statements).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// PostgreSQL: lower-case identifiers; "public" needs no quoting.
class TDBVendorOp_PostgreSQL : public TDBVendorOp {
public:
    TDBVendorOp_PostgreSQL() { m_ciCaseIdentifier = ciLower; }
    TStringList NoQuotedList{"public"};
};

} // namespace kdn2
