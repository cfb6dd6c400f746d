// Keeping a table's rows across its DROP TABLE and CREATE TABLE in a script: the BACKUPTOTEMPTABLE and
// RESTOREFROMTEMPTABLE pseudo-commands and the restore the script runner calls after the CREATE TABLE.
#pragma once

#include <string>
#include <string_view>

#include "script/uSqlExecSupport.h"

namespace kdn2 {

class TKdExConnection;

// "$$" + name: the name of a table's backup copy.
std::string TempTableName(std::string_view name);

// BACKUPTOTEMPTABLE on a DROP TABLE statement: copies the dropped table into its backup table now, before the
// statement runs. A DROP TABLE IF EXISTS of a missing table copies nothing. Raises when the statement is no
// DROP TABLE, the database cannot take a backup, or the copy fails (naming a backup table left from an earlier run).
void ParseBackupToTempTable(TKdExConnection& connection, std::string_view line, TSqlData& item);

// RESTOREFROMTEMPTABLE on a CREATE ... TABLE statement: marks the item for the restore after it has run (the created
// table and its backup table). Sends nothing to the database.
void ParseRestoreFromTempTable(TKdExConnection& connection, std::string_view line, TSqlData& item);

// Copies the rows of the item's backup table into the table the item has just created, by the columns both share
// (names compared ignoring case), and drops the backup table. Nothing happens when the backup table is missing;
// when no column is shared, or the copy or the drop fails, it raises and the backup table keeps the rows.
void ExecRestoreFromTempTable(TKdExConnection& connection, const TSqlData& item);

// The pseudo-command context of a connection: its dialect for the splitter's rules and hooks carrying out
// BACKUPTOTEMPTABLE and RESTOREFROMTEMPTABLE on it.
TDirectiveContext MakeDirectiveContext(TKdExConnection& connection);

} // namespace kdn2
