// The MySQL back end's factory.
#include "platform/dbaccess/mysql/uMySqlBackend.h"

#include "platform/dbaccess/mysql/common.h"

namespace kdn2 {

std::unique_ptr<TDbConnection> CreateMySqlConnection() { return std::make_unique<mysql::MySqlConnection>(); }

}  // namespace kdn2
