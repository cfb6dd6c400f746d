// What the script runner needs to know of a connection's dialect.
#include "script/uScriptDialect.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"

namespace kdn2 {

namespace {

template <class T>
bool Is(const TKdExConnection& connection)
{
    return dynamic_cast<const T*>(connection.VendorOp()) != nullptr;
}

} // namespace

bool IsMySqlDialect(const TKdExConnection* connection)
{
    return connection != nullptr && Is<TDBVendorOp_MySQL>(*connection);
}

bool IsSqlServerDialect(const TKdExConnection& connection)
{
    return Is<TDBVendorOp_SQLServer>(connection);
}

bool IsPostgreSqlDialect(const TKdExConnection& connection)
{
    return Is<TDBVendorOp_PostgreSQL>(connection) || Is<TDBVendorOp_PostgreSQL72>(connection);
}

TScriptDialect ScriptDialectOf(TKdExConnection& connection)
{
    TScriptDialect d;
    if (Is<TDBVendorOp_Oracle>(connection))
        d.Kind = sdkOracle;
    else if (Is<TDBVendorOp_SQLServer>(connection))
        d.Kind = sdkSQLServer;
    else if (IsPostgreSqlDialect(connection))
        d.Kind = sdkPostgreSQL;
    else if (Is<TDBVendorOp_MySQL>(connection))
        d.Kind = sdkMySQL;
    d.BackSlashEscape = connection.VendorOp() != nullptr && connection.VendorOp()->BackSlashEscape();
    d.MongoDB = connection.Connected() && connection.InternalDBProviderType() == iptMongoDB;
    return d;
}

TBackupDialect BackupDialectOf(TKdExConnection& connection)
{
    if (Is<TDBVendorOp_MySQL>(connection)) return bdMySQL;
    if (Is<TDBVendorOp_SQLServer>(connection)) return bdSelectInto;
    if (Is<TDBVendorOp_DB2>(connection)) return bdDB2;
    if (Is<TDBVendorOp_Oracle>(connection)) return bdOracle;
    if (Is<TDBVendorOp_PostgreSQL>(connection)) return bdPostgreSQL;
    // The dialects without a class of their own here are told by the provider that reaches them.
    switch (connection.Connected() ? connection.InternalDBProviderType() : iptUnknown) {
    case iptInterbase:
    case iptMongoDB: return bdUnsupported;
    case iptSQLServerCompact:
    case iptAccess: return bdSelectInto;
    default: return bdGeneric;
    }
}

} // namespace kdn2
