// The MySQL back end's factory.
#include "dbaccess/mysql/uMySqlBackend.h"

#include "dbaccess/mysql/common.h"

namespace kdn2 {

std::unique_ptr<TDbConnection> CreateMySqlConnection() { return std::make_unique<mysql::MySqlConnection>(); }

} // namespace kdn2
