// The OLE DB schema rowsets made from the ODBC catalog functions: columns renamed and recoded, primary-key flags of
// indexes from SQLPrimaryKeys.
#include "connection/uProviderADOSchema.h"

#include <fmt/format.h>
#include <map>

#include "base/uSysUtils.h"

namespace kdn2 {

// Looks up a fixed table of ODBC SQL type codes. Any code outside the table falls to 202, the same
// code that SQL_WVARCHAR gives, so a type the table lacks reads as a wide variable-length string.
int OdbcSqlTypeToAdoType(int sqlType)
{
    switch (sqlType) {
    case 1: return 129;   // SQL_CHAR: adChar
    case 12: return 200;  // SQL_VARCHAR: adVarChar
    case -1: return 201;  // SQL_LONGVARCHAR: adLongVarChar
    case -8: return 130;  // SQL_WCHAR: adWChar
    case -9: return 202;  // SQL_WVARCHAR: adVarWChar
    case -10: return 203; // SQL_WLONGVARCHAR: adLongVarWChar
    case 3: return 14;    // SQL_DECIMAL: adDecimal
    case 2: return 131;   // SQL_NUMERIC: adNumeric
    case 5: return 2;     // SQL_SMALLINT: adSmallInt
    case 4: return 3;     // SQL_INTEGER: adInteger
    case 7: return 4;     // SQL_REAL: adSingle
    case 6:
    case 8: return 5;    // SQL_FLOAT, SQL_DOUBLE: adDouble
    case -7: return 11;  // SQL_BIT: adBoolean
    case -6: return 16;  // SQL_TINYINT: adTinyInt
    case -5: return 20;  // SQL_BIGINT: adBigInt
    case -2: return 128; // SQL_BINARY: adBinary
    case -3: return 204; // SQL_VARBINARY: adVarBinary
    case -4: return 205; // SQL_LONGVARBINARY: adLongVarBinary
    case 9:
    case 91: return 133; // SQL_DATE, SQL_TYPE_DATE: adDBDate
    case 10:
    case 92: return 134; // SQL_TIME, SQL_TYPE_TIME: adDBTime
    case 11:
    case 93: return 135; // SQL_TIMESTAMP, SQL_TYPE_TIMESTAMP: adDBTimeStamp
    case -11: return 72; // SQL_GUID: adGUID
    default: return 202;
    }
}

int OdbcColumnTypeToOleDbParameterType(int columnType)
{
    switch (columnType) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    // OpenSchema's parameters case uses this negative result to drop the row, so result-set
    // columns never reach the parameter rowset.
    case 3: return -1;
    // A null kind, which IntAt reads as 0, lands here too and gives 0.
    default: return 0;
    }
}

namespace {

// Builds a column definition whose display label equals its name. It is string-typed unless
// another type is passed, so every rowset column is text unless Def is called with a type of its
// own.
TFieldDef Def(const char* name, TFieldType type = ftWideString)
{
    TFieldDef d;
    d.FieldName = name;
    d.DisplayLabel = name;
    d.DataType = type;
    return d;
}

// Gives definitions for a list of names, all of the default wide-string type; boolean and integer
// columns are appended one by one with Def.
std::vector<TFieldDef> Defs(std::initializer_list<const char*> names)
{
    std::vector<TFieldDef> defs;
    for (const char* n : names) defs.push_back(Def(n));
    return defs;
}

// A column of a catalog row by its place (ODBC fixes the order, not every driver the names); null stays null.
TVariant At(const TDataSet& ds, int column)
{
    // A place past the driver's last column also gives null, so a driver that returns fewer
    // columns yields nulls instead of raising.
    if (column >= ds.FieldCount() || ds.Fields(column).IsNull()) return TNull{};
    return ds.Fields(column).AsString();
}

// Integer counterpart of At: a missing or null column reads as 0, which callers take as a real
// value (a null NON_UNIQUE then counts as unique).
int IntAt(const TDataSet& ds, int column)
{
    if (column >= ds.FieldCount() || ds.Fields(column).IsNull()) return 0;
    return static_cast<int>(ds.Fields(column).AsLargeInt());
}

// A restriction past the end of the vector reads as unrestricted. The static empty optional lets
// the result be returned by reference either way.
const std::optional<std::string>& Restriction(const TADORestrictions& r, size_t i)
{
    static const std::optional<std::string> none;
    return i < r.size() ? r[i] : none;
}

void SetIf(TDbOptions& o, const char* name, const std::optional<std::string>& value)
{
    // Only given restrictions become catalog arguments, so an unrestricted column leaves the
    // argument unset rather than empty.
    if (value) o.Set(name, *value);
}

// Null reads as empty text. A non-null value must hold a string, which every At result does.
std::string Text(const TVariant& v) { return VarIsNull(v) ? std::string() : std::get<std::string>(v); }

} // namespace

// Each case turns the restrictions, by their OLE DB position, into named catalog arguments. It
// then reads every row of the ODBC result into memory by column position and returns the rows
// under OLE DB column names; the driver's result set is fully read before the method returns.
std::unique_ptr<TDataSet> TADOSchemaFromOdbc::OpenSchema(TADOSchemaKind kind, const TADORestrictions& r)
{
    TDbOptions args;
    std::vector<std::vector<TVariant>> rows;
    switch (kind) {
    case siSchemata: {
        auto ds = m_Db.OpenMetaData("SQLTables", args);
        // No arguments are set, and only the catalog and schema columns are kept: one row per row
        // of SQLTables, so a schema appears once for each of its tables.
        for (; !ds->Eof(); ds->Next()) rows.push_back({At(*ds, 0), At(*ds, 1)});
        return std::make_unique<TMemoryDataSet>(Defs({"CATALOG_NAME", "SCHEMA_NAME"}), std::move(rows));
    }
    case siTables: {
        SetIf(args, "CATALOG", Restriction(r, 0));
        SetIf(args, "SCHEMA", Restriction(r, 1));
        SetIf(args, "TABLE", Restriction(r, 2));
        // OLE DB's fourth restriction is the table type, passed on as SQLTables' type argument.
        SetIf(args, "TYPE", Restriction(r, 3));
        auto ds = m_Db.OpenMetaData("SQLTables", args);
        // Column 4 is ODBC's REMARKS, presented as DESCRIPTION.
        for (; !ds->Eof(); ds->Next()) rows.push_back({At(*ds, 0), At(*ds, 1), At(*ds, 2), At(*ds, 3), At(*ds, 4)});
        return std::make_unique<TMemoryDataSet>(Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE",
                                                      "DESCRIPTION"}),
                                                std::move(rows));
    }
    case siPrimaryKeys: {
        SetIf(args, "CATALOG", Restriction(r, 0));
        SetIf(args, "SCHEMA", Restriction(r, 1));
        SetIf(args, "TABLE", Restriction(r, 2));
        auto ds = m_Db.OpenMetaData("SQLPrimaryKeys", args);
        // KEY_SEQ becomes ORDINAL and, like every column here, is kept as text.
        for (; !ds->Eof(); ds->Next())
            rows.push_back({At(*ds, 0), At(*ds, 1), At(*ds, 2), At(*ds, 3), At(*ds, 4), At(*ds, 5)});
        return std::make_unique<TMemoryDataSet>(Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME",
                                                      "ORDINAL", "PK_NAME"}),
                                                std::move(rows));
    }
    case siIndexes: {
        SetIf(args, "CATALOG", Restriction(r, 0));
        SetIf(args, "SCHEMA", Restriction(r, 1));
        // SQLStatistics takes its table from OLE DB's fifth restriction (index 4); restrictions at
        // indexes 2 and 3 are not passed on.
        SetIf(args, "TABLE", Restriction(r, 4));
        // Checked before any catalog call, so a request without a table raises without touching
        // the driver.
        if (!args.Has("TABLE")) throw EDbError("ODBC", "The ODBC driver lists indexes of one table at a time.");
        // The primary key by name, or (a driver that names none) by its columns in order.
        auto pk = m_Db.OpenMetaData("SQLPrimaryKeys", args);
        // With several key columns, pkName ends as the last row's name and pkColumns joins
        // COLUMN_NAME in the driver's row order. For example, rows (ID, PK_T) and (SEQ, PK_T) give
        // "ID,SEQ".
        std::string pkName, pkColumns;
        for (; !pk->Eof(); pk->Next()) {
            pkName = Text(At(*pk, 5));
            pkColumns += (pkColumns.empty() ? "" : ",") + Text(At(*pk, 3));
        }
        auto ds = m_Db.OpenMetaData("SQLStatistics", args);
        std::vector<std::vector<TVariant>> raw;
        for (; !ds->Eof(); ds->Next()) {
            // Column 5 is INDEX_NAME.
            if (VarIsNull(At(*ds, 5))) continue; // the table's own statistics row
            // Keeps catalog, schema, table, INDEX_NAME and COLUMN_NAME (column 8). NON_UNIQUE
            // (column 3) equal to 0 becomes UNIQUE true. PRIMARY_KEY starts false and is decided
            // below, once all index rows are known.
            raw.push_back({At(*ds, 0), At(*ds, 1), At(*ds, 2), At(*ds, 5), At(*ds, 8), TVariant{IntAt(*ds, 3) == 0},
                           TVariant{false}});
        }
        // Joins each index's columns with commas in row order, for comparison with pkColumns when
        // the driver gives no key name.
        std::map<std::string, std::string> columnsOf;
        for (const auto& row : raw) {
            std::string& c = columnsOf[Text(row[3])];
            c += (c.empty() ? "" : ",") + Text(row[4]);
        }
        for (auto& row : raw) {
            const std::string name = Text(row[3]);
            // A table without primary-key rows marks no index. With a key name, the index of that
            // name, in any letter case, is the key. Without one, an index whose joined columns
            // equal the key's exactly is the key: "ID,SEQ" matches "ID,SEQ" but not "SEQ,ID", and
            // several indexes can match that way.
            row[6] = !pkColumns.empty() && (pkName.empty() ? columnsOf[name] == pkColumns : SameText(name, pkName));
            rows.push_back(std::move(row));
        }
        std::vector<TFieldDef> defs =
            Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME", "COLUMN_NAME"});
        defs.push_back(Def("UNIQUE", ftBoolean));
        defs.push_back(Def("PRIMARY_KEY", ftBoolean));
        return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
    }
    case siProcedures: {
        SetIf(args, "CATALOG", Restriction(r, 0));
        SetIf(args, "SCHEMA", Restriction(r, 1));
        SetIf(args, "PROCEDURE", Restriction(r, 2));
        auto ds = m_Db.OpenMetaData("SQLProcedures", args);
        // Column 7 is ODBC's PROCEDURE_TYPE, kept as text and not recoded.
        for (; !ds->Eof(); ds->Next()) rows.push_back({At(*ds, 0), At(*ds, 1), At(*ds, 2), At(*ds, 7)});
        return std::make_unique<TMemoryDataSet>(Defs({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME",
                                                      "PROCEDURE_TYPE"}),
                                                std::move(rows));
    }
    case siProcedureParameters: {
        SetIf(args, "CATALOG", Restriction(r, 0));
        SetIf(args, "SCHEMA", Restriction(r, 1));
        SetIf(args, "PROCEDURE", Restriction(r, 2));
        SetIf(args, "COLUMN", Restriction(r, 3));
        auto ds = m_Db.OpenMetaData("SQLProcedureColumns", args);
        for (; !ds->Eof(); ds->Next()) {
            // Column 4 is the procedure-column kind and column 5 its SQL type.
            const int kind = OdbcColumnTypeToOleDbParameterType(IntAt(*ds, 4));
            if (kind < 0) continue;
            // Both codes are stored as 64-bit integers, to go with the two integer field
            // definitions below.
            rows.push_back({At(*ds, 0), At(*ds, 1), At(*ds, 2), At(*ds, 3), TVariant{int64_t{kind}},
                            TVariant{int64_t{OdbcSqlTypeToAdoType(IntAt(*ds, 5))}}});
        }
        std::vector<TFieldDef> defs =
            Defs({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"});
        defs.push_back(Def("PARAMETER_TYPE", ftInteger));
        defs.push_back(Def("DATA_TYPE", ftInteger));
        return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
    }
    case siForeignKeys: {
        // Restrictions 0 to 2 name the primary-key table and 3 to 5 the foreign-key table; each
        // one narrows SQLForeignKeys only when given.
        SetIf(args, "PK_CATALOG", Restriction(r, 0));
        SetIf(args, "PK_SCHEMA", Restriction(r, 1));
        SetIf(args, "PK_TABLE", Restriction(r, 2));
        SetIf(args, "FK_CATALOG", Restriction(r, 3));
        SetIf(args, "FK_SCHEMA", Restriction(r, 4));
        SetIf(args, "FK_TABLE", Restriction(r, 5));
        auto ds = m_Db.OpenMetaData("SQLForeignKeys", args);
        // Keeps PK schema 1, table 2 and column 3; FK schema 5, table 6 and column 7; FK_NAME 11;
        // and KEY_SEQ 8 as ORDINAL. Both catalogs (0 and 4) are dropped.
        for (; !ds->Eof(); ds->Next())
            rows.push_back(
                {At(*ds, 1), At(*ds, 2), At(*ds, 3), At(*ds, 5), At(*ds, 6), At(*ds, 7), At(*ds, 11), At(*ds, 8)});
        return std::make_unique<TMemoryDataSet>(Defs({"PK_TABLE_SCHEMA", "PK_TABLE_NAME", "PK_COLUMN_NAME",
                                                      "FK_TABLE_SCHEMA", "FK_TABLE_NAME", "FK_COLUMN_NAME", "FK_NAME",
                                                      "ORDINAL"}),
                                                std::move(rows));
    }
    }
    // Reached only for a kind value outside the enum, since every case returns.
    throw Exception(fmt::format("Unknown schema rowset {}.", static_cast<int>(kind)));
}

} // namespace kdn2
