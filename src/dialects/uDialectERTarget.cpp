// Which ER target database's default type names suit each dialect's DBMS.
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "er/uERDomainDecoder.h"

namespace kdn2 {

// Oracle, MySQL and both PostgreSQL dialects answer a fixed target without looking at the
// connection. PostgreSQL72 shares PostgreSQL's type list.
std::optional<TRDBMSType> TDBVendorOp_Oracle::ERDataTypeTarget(TKdExConnection&) { return rtOracle; }

// Db2 for IBM i inherits this answer.
std::optional<TRDBMSType> TDBVendorOp_DB2::ERDataTypeTarget(TKdExConnection&) { return rtDB2; }

std::optional<TRDBMSType> TDBVendorOp_SQLServer::ERDataTypeTarget(TKdExConnection& connection)
{
    // The server's major version picks the list. A major of 8 or below gives the 2000 list, 9
    // gives 2005 and 10 gives 2008. Everything above, for example 11 or 16, gives the 2016 list.
    const int major = GetRDBMSMajorVersionNo(connection);
    if (major <= 8) return rtSQLServer2000;
    if (major == 9) return rtSQLServer2005;
    if (major == 10) return rtSQLServer2008;
    return rtSQLServer2016;
}

std::optional<TRDBMSType> TDBVendorOp_MySQL::ERDataTypeTarget(TKdExConnection&) { return rtMySQL; }

std::optional<TRDBMSType> TDBVendorOp_PostgreSQL::ERDataTypeTarget(TKdExConnection&) { return rtPostgreSQL; }

std::optional<TRDBMSType> TDBVendorOp_PostgreSQL72::ERDataTypeTarget(TKdExConnection&) { return rtPostgreSQL; }

} // namespace kdn2
