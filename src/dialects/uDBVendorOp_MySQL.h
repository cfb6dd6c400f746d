// The MySQL/MariaDB dialect (class identity for now: isolation statements and the batch inserter choice).
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// MySQL and MariaDB: lower-case identifiers, backslash escapes in string literals, databases used as schemas or not.
class TDBVendorOp_MySQL : public TDBVendorOp {
public:
    explicit TDBVendorOp_MySQL(bool bUsingSchema) : m_bUsingSchema(bUsingSchema)
    {
        m_ciCaseIdentifier = ciLower;
        m_bBackSlashEscape = true;
    }
    bool UsingSchema() const { return m_bUsingSchema; }

private:
    bool m_bUsingSchema;
};

} // namespace kdn2
