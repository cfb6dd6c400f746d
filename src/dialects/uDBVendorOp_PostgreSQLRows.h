// Catalogue rows of the PostgreSQL dialect read into memory, and the typed reads of their texts.
#pragma once

#include <functional>
#include <string>

#include "dialects/uDBVendorOp_PostgreSQL.h"

namespace kdn2 {

class TDataSet;

// Every remaining row of a data set as texts.
TPgRows ReadPgRows(TDataSet& dataSet);
// Every remaining row of a data set handed to take as the one row of rows, so that only one row's texts are held.
void ReadPgRowsOneAtATime(TDataSet& dataSet, const std::function<void(const TPgRows&)>& take);
// A catalogue query's rows (ReadResultSet_Meta), read as they stream.
TPgRows OpenPgRows(TKdExConnection& connection, const std::string& sSql);

// The text of a column in a row; empty for NULL or a missing column.
std::string PgText(const TPgRows& rows, size_t row, std::string_view column);
// True when the column is missing or NULL in the row.
bool PgIsNull(const TPgRows& rows, size_t row, std::string_view column);
// The integer of a column; 0 for NULL, a missing column or a text that is no integer.
int PgInt(const TPgRows& rows, size_t row, std::string_view column);
// A Boolean column: true for the server's true ("t", "true", "1").
bool PgFlag(const TPgRows& rows, size_t row, std::string_view column);

// Index rows (INDEX_NAME, COLUMN_NAME, ISNUNIQUE, ISPRIMARY and, when present, DDL) in index order added as one
// entry per index; an index named in uniqueNames backs a unique constraint.
void AddPgIndexRows(TIndexList& list, const TPgRows& rows, const TStringList& uniqueNames);

// The opening of a WITH clause naming dchain: each domain of the database (domain_id) with itself and every type under
// it (type_id) by depth, 0 the domain itself; a domain may stand on another domain, whose rules hold beneath its own.
inline constexpr const char* kPgDomainChains =
    "WITH RECURSIVE dchain AS (\r\nSELECT d.oid AS domain_id, d.oid AS type_id, 0 AS depth FROM pg_type d WHERE "
    "d.typtype = 'd'\r\nUNION ALL\r\nSELECT ch.domain_id, d.typbasetype, ch.depth + 1 FROM dchain ch INNER JOIN "
    "pg_type d ON d.oid = ch.type_id AND d.typtype = 'd'\r\n)\r\n";

// The type text of the old catalogue form: pg_type's name with the length or precision its typmod encodes; no
// bracket for a column without typmod (-1).
std::string PgOldTypeText(const std::string& typname, const std::string& typmodText);

} // namespace kdn2
