// What the script runner needs to know of a connection's dialect.
#include "script/uScriptDialect.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

bool IsPostgreSqlDialect(const TKdExConnection& connection)
{
    return connection.VendorOp() != nullptr && connection.VendorOp()->ScriptDialectKind() == sdkPostgreSQL;
}

TScriptDialect ScriptDialectOf(TKdExConnection& connection)
{
    TScriptDialect d;
    if (TDBVendorOp* op = connection.VendorOp()) {
        d.Kind = op->ScriptDialectKind();
        d.BackSlashEscape = op->BackSlashEscape();
        d.HashComments = op->HashLineComments();
        d.TriggerBodies = op->TriggerBodyEndsWithEnd();
    }
    d.MongoDB = connection.Connected() && connection.InternalDBProviderType() == iptMongoDB;
    return d;
}

TBackupDialect BackupDialectOf(TKdExConnection& connection)
{
    return connection.VendorOp() != nullptr ? connection.VendorOp()->BackupDialect() : bdGeneric;
}

} // namespace kdn2
