// What the script runner needs to know of a connection's dialect: the splitter's rules and the family of SQL the
// temporary-table pseudo-commands write.
#pragma once

#include <cstdint>

#include "script/uSqlExecSupport.h"

namespace kdn2 {

class TKdExConnection;

// The dialect families whose copy, restore and drop statements differ.
enum TBackupDialect : uint8_t {
    bdGeneric,    // "create table B as select * from F"
    bdMySQL,      // "create table B (select * from F)"
    bdSelectInto, // SQL Server, SQL Server Compact, Access/Jet, Sybase: "select * into B from F"
    bdDB2,        // "create table B as (select * from F) with data"
    bdOracle,     // generic copy, dropped with purge
    bdPostgreSQL, // generic copy, serial columns reset after the restore
    bdUnsupported // InterBase/Firebird and MongoDB: no backup
};

// The splitter's view of the connection: dialect kind, its backslash rule, MongoDB from the provider type.
TScriptDialect ScriptDialectOf(TKdExConnection& connection);

// The family of the connection's dialect for the temporary-table pseudo-commands.
TBackupDialect BackupDialectOf(TKdExConnection& connection);

// True when the connection's dialect is the SQL Server one (identity insertion around restored rows).
bool IsSqlServerDialect(const TKdExConnection& connection);

// True when the connection's dialect is a PostgreSQL one ($$ bodies are quoted texts).
bool IsPostgreSqlDialect(const TKdExConnection& connection);

} // namespace kdn2
