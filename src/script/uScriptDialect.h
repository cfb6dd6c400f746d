// What the script runner needs to know of a connection's dialect: the splitter's rules and the family of SQL the
// temporary-table pseudo-commands write.
#pragma once

#include <cstdint>

#include "connection/uDBVendorOp.h"
#include "script/uSqlExecSupport.h"

namespace kdn2 {

class TKdExConnection;

// The splitter's view of the connection: dialect kind, its backslash rule, MongoDB from the provider type.
TScriptDialect ScriptDialectOf(TKdExConnection& connection);

// The family of the connection's dialect for the temporary-table pseudo-commands.
TBackupDialect BackupDialectOf(TKdExConnection& connection);

// True when the connection's dialect is a PostgreSQL one ($$ bodies are quoted texts).
bool IsPostgreSqlDialect(const TKdExConnection& connection);

} // namespace kdn2
