// What the script runner needs to know of a connection's dialect.
#include "script/uScriptDialect.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_Sybase.h"

namespace kdn2 {

namespace {

template <class T>
bool Is(const TKdExConnection& connection)
{
    return dynamic_cast<const T*>(connection.VendorOp()) != nullptr;
}

} // namespace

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
    if (Is<TDBVendorOp_SQLServer>(connection) || Is<TDBVendorOp_SQLServerCE>(connection) ||
        Is<TDBVendorOp_MSJet>(connection) || Is<TDBVendorOp_Sybase>(connection))
        return bdSelectInto;
    if (Is<TDBVendorOp_DB2>(connection)) return bdDB2;
    if (Is<TDBVendorOp_Oracle>(connection)) return bdOracle;
    if (Is<TDBVendorOp_PostgreSQL>(connection)) return bdPostgreSQL;
    if (Is<TDBVendorOp_IB_FB>(connection) || Is<TDBVendorOp_MongoDB>(connection)) return bdUnsupported;
    return bdGeneric;
}

} // namespace kdn2
