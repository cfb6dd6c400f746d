// What the script runner needs to know of a connection's dialect.
#include "script/uScriptDialect.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

TScriptDialect ScriptDialectOf(TKdExConnection& connection) { return ScriptDialectOf(connection.VendorOp()); }

TScriptDialect ScriptDialectOf(TDBVendorOp* op) { return op ? op->ScriptRules() : TScriptDialect{}; }

} // namespace kdn2
