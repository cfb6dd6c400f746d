// What the script runner needs to know of a connection's dialect: the splitter's rules, copied from the dialect so
// that splitting needs no connection.
#pragma once

#include "script/uSqlExecSupport.h"

namespace kdn2 {

class TDBVendorOp;
class TKdExConnection;

// The splitter's rules of the connection's dialect.
TScriptDialect ScriptDialectOf(TKdExConnection& connection);

// The splitter's rules as a dialect answers them; without one, the generic rules.
TScriptDialect ScriptDialectOf(TDBVendorOp* op);

} // namespace kdn2
