// The choice of a connection's dialect: one object of every dialect class asked in a fixed order.
#pragma once

#include <memory>
#include <vector>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

class TKdExConnection;

// The seventeen dialect objects in their order of creation: the generic one first, Oracle last.
std::vector<std::unique_ptr<TDBVendorOp>> CreateDialectCandidates();

// Offers the open connection to the candidates from the last to the first and returns the first that accepts (it
// has set up the session); the generic dialect accepts any connection. A failure inside a recognition raises.
std::unique_ptr<TDBVendorOp> ChooseVendorOp(TKdExConnection& connection);

} // namespace kdn2
