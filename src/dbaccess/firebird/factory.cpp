// The Firebird back end's factory.
#include "dbaccess/firebird/uFirebirdBackend.h"

#include "dbaccess/firebird/common.h"

namespace kdn2 {

std::unique_ptr<TDbConnection> CreateFirebirdConnection() { return std::make_unique<firebird::FbConnection>(); }

} // namespace kdn2
