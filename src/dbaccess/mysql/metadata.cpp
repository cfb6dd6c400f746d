// MySQL answers to the metadata kinds, read from information_schema with every restriction bound as a parameter.
#include "dbaccess/mysql/common.h"

#include <fmt/format.h>

namespace kdn2::mysql {

namespace {

// A restriction value: trimmed, and one pair of enclosing quotes removed.
std::string Restriction(const TDbOptions& r, const char* key) { return CatalogRestriction(r, key, "\"`"); }

// Runs sql with its ?s bound to args in order and copies the rows into a memory set with the given field names.
std::unique_ptr<TDataSet> Rows(MySqlConnection& conn, const std::string& sql, const std::vector<std::string>& args,
                               std::initializer_list<const char*> names)
{
    // Rows is the single path every metadata kind takes: rewrite the ?s into named markers, bind
    // args in order, open the query, then copy the result into a read-only memory set.
    auto query = conn.CreateQuery();
    std::string text;
    // n counts the ?s seen and numbers the markers: "A = ? OR B = ?" becomes "A = :a0 OR B = :a1"
    // with n = 2. Every ? character is rewritten, quoted or not.
    int n = 0;
    // Each ? becomes a marker of its own, so the same value may be bound twice.
    for (char c : sql) {
        if (c == '?')
            text += fmt::format(":a{}", n++);
        else
            text += c;
    }
    query->SetSql(text);
    // Marker ai takes args[i], so each caller lists its values in the order of the ?s in its text.
    // args.at throws when the list is shorter than the count of ?s; extra values are ignored.
    for (int i = 0; i < n; ++i) query->Params().ByName(fmt::format("a{}", i)).Value = args.at(static_cast<size_t>(i));
    auto ds = query->Open();
    std::vector<TFieldDef> defs;
    int k = 0;
    // names relabel the result's first columns by position, so every caller selects exactly as
    // many columns as it names. The shown callers do: 4, 11, 5, 6, 7 or 9, 4 and 10.
    for (const char* name : names) {
        TFieldDef d = ds->Fields(k++).Def();
        d.FieldName = name;
        d.DisplayLabel = name;
        d.ReadOnly = true;
        // A column reported as ftWideMemo is listed as a ftWideString of size 255 instead.
        if (d.DataType == ftWideMemo) {
            d.DataType = ftWideString;
            d.Size = 255;
        }
        defs.push_back(std::move(d));
    }
    // Every row is read into memory now; the set returned holds values, not the open query.
    std::vector<std::vector<TVariant>> rows;
    for (; !ds->Eof(); ds->Next()) {
        std::vector<TVariant> row;
        for (int i = 0; i < static_cast<int>(defs.size()); ++i) row.push_back(ds->Fields(i).Value());
        rows.push_back(std::move(row));
    }
    return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
}

// Without a schema restriction the server's own schemas are left out.
constexpr const char* kSystemSchemas = "('information_schema', 'mysql', 'performance_schema', 'sys')";

// Takes three ?s, all bound to the schema restriction. With "shop" only rows of shop pass, and the
// second clause is true. With "" the first clause is true and the second drops the server's own
// schemas. Naming "mysql" explicitly still lists it.
std::string SchemaFilter(const char* column)
{
    return fmt::format("(? = '' OR {0} = ?) AND (? <> '' OR {0} NOT IN {1})", column, kSystemSchemas);
}

std::unique_ptr<TDataSet> Tables(MySqlConnection& conn, const TDbOptions& r)
{
    // The schema value is passed three times for SchemaFilter's three ?s; each other restriction
    // is passed twice, once for its emptiness test and once for its comparison.
    const std::string schema = Restriction(r, "TABLE_SCHEMA");
    // TABLE_TYPE is mapped in SQL: BASE TABLE and SYSTEM VERSIONED become TABLE, SYSTEM VIEW
    // becomes SYSTEM TABLE, and any other type, such as VIEW, passes through unchanged.
    auto all =
        Rows(conn,
             "SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CASE WHEN TABLE_TYPE = 'BASE TABLE' THEN 'TABLE' "
             "WHEN TABLE_TYPE = 'SYSTEM VIEW' THEN 'SYSTEM TABLE' WHEN TABLE_TYPE = 'SYSTEM VERSIONED' THEN "
             "'TABLE' ELSE TABLE_TYPE END FROM information_schema.TABLES WHERE " +
                 SchemaFilter("TABLE_SCHEMA") + " AND (? = '' OR TABLE_NAME = ?) ORDER BY TABLE_SCHEMA, TABLE_NAME",
             {schema, schema, schema, Restriction(r, "TABLE_NAME"), Restriction(r, "TABLE_NAME")},
             {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
    // The TABLE_TYPE restriction is applied here, after the query, so it matches the mapped names
    // rather than the server's.
    return KeepTableTypes(std::move(all), r.Get("TABLE_TYPE"));
}

std::unique_ptr<TDataSet> Columns(MySqlConnection& conn, const TDbOptions& r)
{
    const std::string schema = Restriction(r, "TABLE_SCHEMA"), table = Restriction(r, "TABLE_NAME"),
                      column = Restriction(r, "COLUMN_NAME");
    // NULLABLE comes back as 1 or 0 from IS_NULLABLE, and DATA_TYPE is upper-cased on the server.
    return Rows(conn,
                "SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, UPPER(DATA_TYPE), "
                "CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, CASE WHEN IS_NULLABLE = 'YES' THEN 1 "
                "ELSE 0 END, COLUMN_DEFAULT FROM information_schema.COLUMNS WHERE " +
                    SchemaFilter("TABLE_SCHEMA") +
                    " AND (? = '' OR TABLE_NAME = ?) AND (? = '' OR COLUMN_NAME = ?) "
                    "ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION",
                {schema, schema, schema, table, table, column, column},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
                 "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"});
}

std::unique_ptr<TDataSet> Constraints(MySqlConnection& conn, const TDbOptions& r)
{
    const std::string schema = Restriction(r, "TABLE_SCHEMA"), table = Restriction(r, "TABLE_NAME"),
                      name = Restriction(r, "CONSTRAINT_NAME"), type = Restriction(r, "CONSTRAINT_TYPE");
    // The type is compared with UPPER(?), so a restriction of "unique" matches UNIQUE.
    return Rows(conn,
                "SELECT CONSTRAINT_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE "
                "FROM information_schema.TABLE_CONSTRAINTS WHERE " +
                    SchemaFilter("TABLE_SCHEMA") +
                    " AND (? = '' OR TABLE_NAME = ?) AND (? = '' OR CONSTRAINT_NAME = ?) "
                    "AND (? = '' OR CONSTRAINT_TYPE = UPPER(?)) ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME",
                {schema, schema, schema, table, table, name, name, type, type},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"});
}

std::unique_ptr<TDataSet> ConstraintColumns(MySqlConnection& conn, const TDbOptions& r)
{
    const std::string schema = Restriction(r, "TABLE_SCHEMA"), table = Restriction(r, "TABLE_NAME"),
                      name = Restriction(r, "CONSTRAINT_NAME"), column = Restriction(r, "COLUMN_NAME");
    // KEY_COLUMN_USAGE's ORDINAL_POSITION is the column's place in the constraint and is listed as
    // COLUMN_POSITION.
    return Rows(conn,
                "SELECT CONSTRAINT_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME, "
                "ORDINAL_POSITION FROM information_schema.KEY_COLUMN_USAGE WHERE " +
                    SchemaFilter("TABLE_SCHEMA") +
                    " AND (? = '' OR TABLE_NAME = ?) AND (? = '' OR CONSTRAINT_NAME = ?) "
                    "AND (? = '' OR COLUMN_NAME = ?) ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
                    "ORDINAL_POSITION",
                {schema, schema, schema, table, table, name, name, column, column},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"});
}

// columns chooses between one row per index and one row per index column; TABLE_CATALOG is
// selected twice, the second copy listed as INDEX_CATALOG.
std::unique_ptr<TDataSet> Indexes(MySqlConnection& conn, const TDbOptions& r, bool columns)
{
    const std::string schema = Restriction(r, "TABLE_SCHEMA"), table = Restriction(r, "TABLE_NAME"),
                      indexSchema = Restriction(r, "INDEX_SCHEMA"), index = Restriction(r, "INDEX_NAME"),
                      column = Restriction(r, "COLUMN_NAME");
    // Shared by both forms; only the per-column form adds the COLUMN_NAME test, so its argument
    // list has 11 values against 9.
    const std::string where = SchemaFilter("TABLE_SCHEMA") +
                              " AND (? = '' OR TABLE_NAME = ?) AND (? = '' OR INDEX_SCHEMA = ?) "
                              "AND (? = '' OR INDEX_NAME = ?)";
    // STATISTICS holds one row per index column, and DISTINCT over these index-level columns
    // collapses them to one row per index. UNIQUE is 1 - NON_UNIQUE: a unique index has NON_UNIQUE
    // 0 and so gives 1.
    if (!columns)
        return Rows(conn,
                    "SELECT DISTINCT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_CATALOG, INDEX_SCHEMA, INDEX_NAME, "
                    "1 - NON_UNIQUE FROM information_schema.STATISTICS WHERE " +
                        where + " ORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME",
                    {schema, schema, schema, table, table, indexSchema, indexSchema, index, index},
                    {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                     "UNIQUE"});
    // A COLLATION of 'D' gives DESC; any other value, NULL included, gives ASC.
    return Rows(conn,
                "SELECT TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_CATALOG, INDEX_SCHEMA, INDEX_NAME, "
                "COLUMN_NAME, SEQ_IN_INDEX, CASE WHEN COLLATION = 'D' THEN 'DESC' ELSE 'ASC' END "
                "FROM information_schema.STATISTICS WHERE " +
                    where +
                    " AND (? = '' OR COLUMN_NAME = ?) ORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, "
                    "SEQ_IN_INDEX",
                {schema, schema, schema, table, table, indexSchema, indexSchema, index, index, column, column},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                 "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"});
}

std::unique_ptr<TDataSet> Procedures(MySqlConnection& conn, const TDbOptions& r)
{
    // The type is upper-cased before binding, so "procedure" matches ROUTINE_TYPE PROCEDURE.
    const std::string schema = Restriction(r, "PROCEDURE_SCHEMA"), name = Restriction(r, "PROCEDURE_NAME"),
                      type = UpperCase(Restriction(r, "PROCEDURE_TYPE"));
    // Each routine gives one row with its catalog, schema, name and type, ordered by schema and
    // name.
    return Rows(conn,
                "SELECT ROUTINE_CATALOG, ROUTINE_SCHEMA, ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES "
                "WHERE " +
                    SchemaFilter("ROUTINE_SCHEMA") +
                    " AND (? = '' OR ROUTINE_NAME = ?) AND (? = '' OR ROUTINE_TYPE = ?) "
                    "ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME",
                {schema, schema, schema, name, name, type, type},
                {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"});
}

std::unique_ptr<TDataSet> ProcedureParameters(MySqlConnection& conn, const TDbOptions& r)
{
    // The name restriction matches SPECIFIC_NAME, and the schema restriction goes through
    // SchemaFilter on SPECIFIC_SCHEMA.
    const std::string schema = Restriction(r, "PROCEDURE_SCHEMA"), name = Restriction(r, "PROCEDURE_NAME"),
                      parameter = Restriction(r, "PARAMETER_NAME");
    // A function's result is the row of position 0 without a mode: its direction is RETURN.
    return Rows(conn,
                "SELECT SPECIFIC_CATALOG, SPECIFIC_SCHEMA, SPECIFIC_NAME, COALESCE(PARAMETER_NAME, ''), "
                "ORDINAL_POSITION, CASE WHEN PARAMETER_MODE IS NULL THEN 'RETURN' WHEN PARAMETER_MODE = 'INOUT' "
                "THEN 'IN/OUT' ELSE PARAMETER_MODE END, UPPER(DATA_TYPE), CHARACTER_MAXIMUM_LENGTH, "
                "NUMERIC_PRECISION, NUMERIC_SCALE FROM information_schema.PARAMETERS WHERE " +
                    SchemaFilter("SPECIFIC_SCHEMA") +
                    " AND (? = '' OR SPECIFIC_NAME = ?) AND (? = '' OR PARAMETER_NAME = ?) "
                    "ORDER BY SPECIFIC_SCHEMA, SPECIFIC_NAME, ORDINAL_POSITION",
                {schema, schema, schema, name, name, parameter, parameter},
                {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
                 "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"});
}

} // namespace

std::unique_ptr<TDataSet> OpenMetaData(MySqlConnection& conn, const std::string& kind, const TDbOptions& r)
{
    // DbMetaKindOf turns the kind text into one of the listed kinds, and each case sends it to the
    // matching reader above. Indexes and index columns share one reader.
    switch (DbMetaKindOf(kind, kBackendName)) {
    case TDbMetaKind::Tables: return Tables(conn, r);
    case TDbMetaKind::Columns: return Columns(conn, r);
    case TDbMetaKind::Constraints: return Constraints(conn, r);
    case TDbMetaKind::ConstraintColumns: return ConstraintColumns(conn, r);
    case TDbMetaKind::Indexes: return Indexes(conn, r, false);
    case TDbMetaKind::IndexColumns: return Indexes(conn, r, true);
    case TDbMetaKind::Procedures: return Procedures(conn, r);
    case TDbMetaKind::ProcedureParameters: return ProcedureParameters(conn, r);
    }
    return nullptr; // not reached: every kind has its case
}

} // namespace kdn2::mysql
