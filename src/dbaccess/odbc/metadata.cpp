// ODBC metadata: the catalog functions with restriction values as their arguments (pattern arguments escaped, so a
// name matches only itself), given both as the driver's own rows and as the layer's metadata kinds.
#include "dbaccess/odbc/common.h"

#include <fmt/format.h>

namespace kdn2::odbc {

namespace {

// One catalog function's arguments: a null argument (no restriction) is an absent optional.
using Arg = std::optional<std::u16string>;

// An absent or empty restriction gives nullopt, which becomes a null argument and so no
// restriction. For a pattern argument, "_", "%" and any character of the escape string get the
// escape in front: with escape "\" the value "my_tab" becomes "my\_tab" and matches only itself.
// Without an escape, "my_tab" also matches "myXtab".
Arg ArgOf(const TDbOptions& r, const char* name, const std::string& escape, bool pattern)
{
    if (!r.Has(name) || r.Get(name).empty()) return std::nullopt;
    std::string value = r.Get(name);
    if (pattern && !escape.empty()) {
        std::string escaped;
        for (char c : value) {
            if (c == '_' || c == '%' || escape.find(c) != std::string::npos) escaped += escape;
            escaped += c;
        }
        value = std::move(escaped);
    }
    return ToUtf16(value);
}

// Absent arguments give a null pointer. Otherwise the pointer refers into the optional's own
// buffer, so a must stay alive until the catalog call returns.
SQLWCHAR* P(Arg& a) { return a ? W(*a) : nullptr; }
// The length is counted in UTF-16 code units, and is 0 for an absent argument.
SQLSMALLINT L(const Arg& a) { return a ? static_cast<SQLSMALLINT>(a->size()) : 0; }

// The rows of a catalog function as a set read forward.
std::unique_ptr<TDataSet> RunCatalog(OdbcConnection& conn, const std::string& function, const TDbOptions& r)
{
    // Asked of the driver on every call, so the escape always fits the current connection.
    const std::string escape = [&] {
        try {
            return conn.InfoText(SQL_SEARCH_PATTERN_ESCAPE);
        } catch (const EDbError&) {
            // A driver without this SQLGetInfo item escapes nothing: names are then passed as they are.
            return std::string();
        }
    }();
    // The statement is owned by the unique_ptr and moved into the returned set, so it lives as
    // long as the rows are read. A throw before that frees it.
    auto stmt = std::make_unique<StmtHandle>();
    conn.AllocStatement(*stmt);
    SQLHSTMT h = stmt->Get();
    SQLRETURN rc = SQL_ERROR;
    // The function is chosen by exact, case-sensitive name, and any other name throws below.
    if (function == "SQLTables") {
        Arg catalog = ArgOf(r, "CATALOG", escape, true), schema = ArgOf(r, "SCHEMA", escape, true),
            table = ArgOf(r, "TABLE", escape, true), type = ArgOf(r, "TYPE", escape, false);
        rc = SQLTablesW(h, P(catalog), L(catalog), P(schema), L(schema), P(table), L(table), P(type), L(type));
    } else if (function == "SQLColumns") {
        Arg catalog = ArgOf(r, "CATALOG", escape, true), schema = ArgOf(r, "SCHEMA", escape, true),
            table = ArgOf(r, "TABLE", escape, true), column = ArgOf(r, "COLUMN", escape, true);
        rc = SQLColumnsW(h, P(catalog), L(catalog), P(schema), L(schema), P(table), L(table), P(column), L(column));
    } else if (function == "SQLPrimaryKeys") {
        // SQLPrimaryKeys, SQLStatistics and SQLForeignKeys take plain identifiers, not patterns.
        // An escape added there would become part of the name searched for.
        Arg catalog = ArgOf(r, "CATALOG", escape, false), schema = ArgOf(r, "SCHEMA", escape, false),
            table = ArgOf(r, "TABLE", escape, false);
        rc = SQLPrimaryKeysW(h, P(catalog), L(catalog), P(schema), L(schema), P(table), L(table));
    } else if (function == "SQLStatistics") {
        Arg catalog = ArgOf(r, "CATALOG", escape, false), schema = ArgOf(r, "SCHEMA", escape, false),
            table = ArgOf(r, "TABLE", escape, false);
        // SQL_INDEX_ALL lists non-unique indexes too, and SQL_QUICK takes the statistics the
        // driver already has rather than computing them.
        rc = SQLStatisticsW(h, P(catalog), L(catalog), P(schema), L(schema), P(table), L(table), SQL_INDEX_ALL,
                            SQL_QUICK);
    } else if (function == "SQLProcedures") {
        Arg catalog = ArgOf(r, "CATALOG", escape, true), schema = ArgOf(r, "SCHEMA", escape, true),
            proc = ArgOf(r, "PROCEDURE", escape, true);
        rc = SQLProceduresW(h, P(catalog), L(catalog), P(schema), L(schema), P(proc), L(proc));
    } else if (function == "SQLProcedureColumns") {
        Arg catalog = ArgOf(r, "CATALOG", escape, true), schema = ArgOf(r, "SCHEMA", escape, true),
            proc = ArgOf(r, "PROCEDURE", escape, true), column = ArgOf(r, "COLUMN", escape, true);
        rc = SQLProcedureColumnsW(h, P(catalog), L(catalog), P(schema), L(schema), P(proc), L(proc), P(column),
                                  L(column));
    } else if (function == "SQLForeignKeys") {
        Arg pkCatalog = ArgOf(r, "PK_CATALOG", escape, false), pkSchema = ArgOf(r, "PK_SCHEMA", escape, false),
            pkTable = ArgOf(r, "PK_TABLE", escape, false), fkCatalog = ArgOf(r, "FK_CATALOG", escape, false),
            fkSchema = ArgOf(r, "FK_SCHEMA", escape, false), fkTable = ArgOf(r, "FK_TABLE", escape, false);
        rc = SQLForeignKeysW(h, P(pkCatalog), L(pkCatalog), P(pkSchema), L(pkSchema), P(pkTable), L(pkTable),
                             P(fkCatalog), L(fkCatalog), P(fkSchema), L(fkSchema), P(fkTable), L(fkTable));
    } else {
        throw EDbError(kBackendName, fmt::format("Unknown metadata kind '{}'.", function));
    }
    // Throws on failure. A success with information goes to the connection's handler.
    Check(conn, rc, SQL_HANDLE_STMT, h, function.c_str());
    return std::make_unique<OdbcDataSet>(conn, std::move(stmt), 0, 0);
}

// A column past the set's last gives an empty string instead of a throw, for drivers that return
// fewer columns than ODBC lists.
std::string Text(const TDataSet& ds, int column)
{
    return column < ds.FieldCount() ? ds.Fields(column).AsString() : std::string();
}

// A layer kind from a catalog function: per field of the kind, the column (from 0) of the function's rows it
// takes, or -1 for a value made here.
struct KindMap {
    // The layer's name for the kind.
    const char* Kind;
    // The catalog function the kind's rows come from.
    const char* Function;
    // Restriction of the kind, and the argument of the function it becomes.
    std::vector<std::pair<const char*, const char*>> Args;
    // Pairs kept in the order of the result's fields. OpenMetaData finds the index schema and name
    // at positions 4 and 5 of the indexes list, so reordering these fields breaks its duplicate
    // check.
    std::vector<std::pair<const char*, int>> Fields;
};

// The catalog function and field columns of a layer kind; a switch without default, so that a kind added to the
// layer does not build until it is answered here too.
const KindMap& KindMapOf(TDbMetaKind kind)
{
    switch (kind) {
    case TDbMetaKind::Tables: {
        static const KindMap map = {"tables",
                                    "SQLTables",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}},
                                    {{"TABLE_CATALOG", 0}, {"TABLE_SCHEMA", 1}, {"TABLE_NAME", 2}, {"TABLE_TYPE", 3}}};
        return map;
    }
    case TDbMetaKind::Columns: {
        // The columns follow SQLColumns' result: 5 is TYPE_NAME, so DATA_TYPE is the type's name
        // rather than its number, and 16 is ORDINAL_POSITION.
        static const KindMap map = {"columns",
                                    "SQLColumns",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}, {"COLUMN_NAME", "COLUMN"}},
                                    {{"TABLE_CATALOG", 0},
                                     {"TABLE_SCHEMA", 1},
                                     {"TABLE_NAME", 2},
                                     {"COLUMN_NAME", 3},
                                     {"POSITION", 16},
                                     {"DATA_TYPE", 5},
                                     {"DATA_LENGTH", 6},
                                     {"DATA_PRECISION", 6},
                                     {"DATA_SCALE", 8},
                                     {"NULLABLE", 10},
                                     {"DEFAULT_VALUE", 12}}};
        return map;
    }
    case TDbMetaKind::Constraints: {
        // Only primary keys are read, and SQLPrimaryKeys returns a row per key column, so a key of
        // three columns gives three constraint rows. Column 5 is PK_NAME.
        static const KindMap map = {"constraints",
                                    "SQLPrimaryKeys",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}},
                                    {{"TABLE_CATALOG", 0},
                                     {"TABLE_SCHEMA", 1},
                                     {"TABLE_NAME", 2},
                                     {"CONSTRAINT_NAME", 5},
                                     {"CONSTRAINT_TYPE", -1}}};
        return map;
    }
    case TDbMetaKind::ConstraintColumns: {
        static const KindMap map = {"constraintcolumns",
                                    "SQLPrimaryKeys",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}},
                                    {{"TABLE_CATALOG", 0},
                                     {"TABLE_SCHEMA", 1},
                                     {"TABLE_NAME", 2},
                                     {"CONSTRAINT_NAME", 5},
                                     {"COLUMN_NAME", 3},
                                     {"COLUMN_POSITION", 4}}};
        return map;
    }
    case TDbMetaKind::Indexes: {
        // Index catalog and schema are taken from the table's columns 0 and 1. Column 5 is
        // INDEX_NAME, and UNIQUE is made from NON_UNIQUE in MadeValue.
        static const KindMap map = {"indexes",
                                    "SQLStatistics",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}},
                                    {{"TABLE_CATALOG", 0},
                                     {"TABLE_SCHEMA", 1},
                                     {"TABLE_NAME", 2},
                                     {"INDEX_CATALOG", 0},
                                     {"INDEX_SCHEMA", 1},
                                     {"INDEX_NAME", 5},
                                     {"UNIQUE", -1}}};
        return map;
    }
    case TDbMetaKind::IndexColumns: {
        static const KindMap map = {"indexcolumns",
                                    "SQLStatistics",
                                    {{"TABLE_SCHEMA", "SCHEMA"}, {"TABLE_NAME", "TABLE"}},
                                    {{"TABLE_CATALOG", 0},
                                     {"TABLE_SCHEMA", 1},
                                     {"TABLE_NAME", 2},
                                     {"INDEX_CATALOG", 0},
                                     {"INDEX_SCHEMA", 1},
                                     {"INDEX_NAME", 5},
                                     {"COLUMN_NAME", 8},
                                     {"COLUMN_POSITION", 7},
                                     {"SORT_ORDER", 9}}};
        return map;
    }
    case TDbMetaKind::Procedures: {
        static const KindMap map = {
            "procedures",
            "SQLProcedures",
            {{"PROCEDURE_SCHEMA", "SCHEMA"}, {"PROCEDURE_NAME", "PROCEDURE"}},
            {{"PROCEDURE_CATALOG", 0}, {"PROCEDURE_SCHEMA", 1}, {"PROCEDURE_NAME", 2}, {"PROCEDURE_TYPE", 7}}};
        return map;
    }
    case TDbMetaKind::ProcedureParameters: {
        // The columns follow SQLProcedureColumns: 6 is TYPE_NAME, 7 COLUMN_SIZE, 8 BUFFER_LENGTH,
        // 9 DECIMAL_DIGITS and 17 ORDINAL_POSITION.
        static const KindMap map = {"procedureparameters",
                                    "SQLProcedureColumns",
                                    {{"PROCEDURE_SCHEMA", "SCHEMA"},
                                     {"PROCEDURE_NAME", "PROCEDURE"},
                                     {"PARAMETER_NAME", "COLUMN"}},
                                    {{"PROCEDURE_CATALOG", 0},
                                     {"PROCEDURE_SCHEMA", 1},
                                     {"PROCEDURE_NAME", 2},
                                     {"PARAMETER_NAME", 3},
                                     {"POSITION", 17},
                                     {"DIRECTION", -1},
                                     {"DATA_TYPE", 6},
                                     {"DATA_LENGTH", 8},
                                     {"DATA_PRECISION", 7},
                                     {"DATA_SCALE", 9}}};
        return map;
    }
    }
    // Reached only for a value outside the enumerators, such as an integer cast to TDbMetaKind.
    throw EDbError(kBackendName, "Unknown metadata kind.");
}

// The value a layer field gets that no column of the function gives as it stands.
std::string MadeValue(const std::string& kind, const std::string& field, const TDataSet& ds)
{
    // Constraints come from SQLPrimaryKeys alone, so every constraint row is a primary key.
    if (field == "CONSTRAINT_TYPE") return "PRIMARY KEY";
    // NON_UNIQUE "0" gives "True". Any other text, empty or null included, gives "False".
    if (field == "UNIQUE") return Text(ds, 3) == "0" ? "True" : "False";
    if (field == "DIRECTION") {
        const std::string t = Text(ds, 4);
        // COLUMN_TYPE codes 1, 2, 4 and 5 are ODBC's input, input/output, output and return value.
        // A result column (3) or an unknown one (0) gives an empty string.
        return t == "1" ? "IN" : t == "2" ? "IN/OUT" : t == "4" ? "OUT" : t == "5" ? "RESULT" : "";
    }
    (void)kind;
    return {};
}

} // namespace

// A name starting with "SQL" runs that catalog function with the restrictions as its arguments
// (CATALOG, TABLE and so on). Any other name is a layer kind, read from its catalog function into
// a TMemoryDataSet whose fields are all wide strings.
std::unique_ptr<TDataSet> OpenMetaData(OdbcConnection& conn, const std::string& kind, const TDbOptions& restrictions)
{
    if (kind.starts_with("SQL")) return RunCatalog(conn, kind, restrictions);
    const KindMap& map = KindMapOf(DbMetaKindOf(kind, kBackendName));
    TDbOptions args;
    // Only the restrictions the kind lists are passed on, so an unlisted one such as TABLE_CATALOG
    // is dropped without error. The escaping in RunCatalog then makes "a_b" match only "a_b".
    for (const auto& [from, to] : map.Args)
        if (restrictions.Has(from)) args.Set(to, restrictions.Get(from));
    auto ds = RunCatalog(conn, map.Function, args);
    std::vector<TFieldDef> defs;
    for (const auto& [name, column] : map.Fields) {
        TFieldDef def;
        def.FieldName = name;
        def.DisplayLabel = name;
        def.DataType = ftWideString;
        defs.push_back(def);
    }
    std::vector<std::vector<TVariant>> rows;
    // Every row is read into memory before the set is returned.
    for (; !ds->Eof(); ds->Next()) {
        // SQLStatistics gives a row of table statistics without an index name first.
        if (map.Function == std::string("SQLStatistics") && Text(*ds, 5).empty()) continue;
        std::vector<TVariant> row;
        for (const auto& [name, column] : map.Fields) {
            // A null column stays TNull rather than an empty string. A column past the end falls
            // through to Text and gives "".
            if (column < 0)
                row.emplace_back(MadeValue(kind, name, *ds));
            else if (column < ds->FieldCount() && ds->Fields(column).IsNull())
                row.emplace_back(TNull{});
            else
                row.emplace_back(Text(*ds, column));
        }
        rows.push_back(std::move(row));
    }
    // Each index once in the list of indexes, though SQLStatistics gives it a row per column.
    if (SameText(kind, "indexes")) {
        std::vector<std::vector<TVariant>> unique;
        for (auto& row : rows) {
            bool seen = false;
            for (const auto& u : unique) seen = seen || (u[4] == row[4] && u[5] == row[5]);
            if (!seen) unique.push_back(std::move(row));
        }
        rows = std::move(unique);
    }
    return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
}

} // namespace kdn2::odbc
