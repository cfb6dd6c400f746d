// PostgreSQL answers to the metadata kinds, read from pg_catalog with every restriction bound as a parameter.
#include "dbaccess/pg/common.h"

#include <fmt/format.h>

namespace kdn2::pg {

namespace {

// A restriction value: trimmed, and one pair of enclosing quotes removed.
std::string Restriction(const TDbOptions& r, const char* key) { return CatalogRestriction(r, key); }

// Runs sql with $1.. bound to args and copies its rows into a memory set whose fields carry names.
std::unique_ptr<TMemoryDataSet> Rows(PgConnection& conn, const std::string& sql, const std::vector<std::string>& args,
                                     std::initializer_list<const char*> names)
{
    SentSql sent;
    sent.Text = sent.Original = sql;
    BoundParams bound;
    // Room for every argument is reserved first, so Storage never reallocates in the loop; a
    // reallocation would move the strings (short ones live inside the string object) and leave the
    // pointers already kept in Values dangling.
    bound.Storage.reserve(args.size());
    for (const auto& a : args) {
        // Each argument goes in the server's encoding as text (format 0, type OID 25), so the
        // queries' "$n = ''" tests compare text, and an empty restriction switches its test off
        // and matches every row.
        bound.Storage.push_back(conn.ToServer(a));
        bound.Values.push_back(bound.Storage.back().c_str());
        bound.Lengths.push_back(static_cast<int>(bound.Storage.back().size()));
        bound.Formats.push_back(0);
        bound.Types.push_back(25); // text
    }
    ResultHandle r = conn.Exec(sent, bound);
    std::vector<TFieldDef> defs;
    std::vector<ValueRule> rules;
    // c is the result column index: names are paired with the selected columns in order, and
    // columns past the last name are not copied. For example, ProcedureParameters selects 11
    // columns with p.oid last but passes 10 names, so that oid is used only for sorting.
    int c = 0;
    for (const char* n : names) {
        ValueRule rule;
        // FieldDefOfType also fills rule, which tells DecodeValue how to turn that column's text
        // into a value.
        TFieldDef d = FieldDefOfType(conn, PQftype(r.get(), c), PQfmod(r.get(), c), rule);
        // A column that FieldDefOfType reports as a wide memo is declared as a wide string of size
        // 255 instead; only the field definition changes here.
        if (d.DataType == ftWideMemo) {
            d.DataType = ftWideString;
            d.Size = 255;
        }
        d.FieldName = n;
        defs.push_back(std::move(d));
        rules.push_back(rule);
        ++c;
    }
    std::vector<std::vector<TVariant>> rows;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::vector<TVariant> row;
        for (int k = 0; k < static_cast<int>(defs.size()); ++k) {
            // NULL is tested first because PQgetvalue gives an empty string for a NULL, which
            // DecodeValue would otherwise read as a value.
            if (PQgetisnull(r.get(), i, k))
                row.emplace_back(TNull{});
            else
                row.push_back(DecodeValue(conn, rules[static_cast<size_t>(k)], PQgetvalue(r.get(), i, k),
                                          PQgetlength(r.get(), i, k)));
        }
        rows.push_back(std::move(row));
    }
    return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
}

// Relations in pg_catalog, information_schema or a pg_toast schema count as SYSTEM TABLE whatever
// their kind. The C++ "\\_" reaches SQL as "\_", so LIKE matches a literal underscore:
// "pg_toast_temp_1" matches, "pgxtoast" does not.
constexpr const char* kTableType =
    "CASE WHEN n.nspname IN ('pg_catalog', 'information_schema') OR n.nspname LIKE 'pg\\_toast%' "
    "THEN 'SYSTEM TABLE' WHEN c.relkind IN ('v', 'm') THEN 'VIEW' ELSE 'TABLE' END";

// Keeps ordinary, partitioned, foreign tables, views and materialized views (relkind r, p, f, v,
// m), so indexes and sequences never appear. Every query using it must bind the schema as $1 and
// the table name as $2.
constexpr const char* kTableFilter =
    "c.relkind IN ('r', 'p', 'v', 'm', 'f') AND ($1 = '' OR n.nspname = $1) AND ($2 = '' OR c.relname = $2)";

std::unique_ptr<TDataSet> Tables(PgConnection& conn, const TDbOptions& r)
{
    auto ds = Rows(conn,
                   fmt::format("SELECT current_database(), n.nspname, c.relname, {} "
                               "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                               "WHERE {} ORDER BY 2, 3",
                               kTableType, kTableFilter),
                   {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME")},
                   {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
    // The TABLE_TYPE restriction is not part of the SQL: all matching relations are read, then
    // KeepTableTypes filters the set with the option's raw value, which Restriction has not
    // trimmed or unquoted.
    return KeepTableTypes(std::move(ds), r.Get("TABLE_TYPE"));
}

std::unique_ptr<TDataSet> Columns(PgConnection& conn, const TDbOptions& r)
{
    // POSITION comes from row_number, not attnum, so dropped columns leave no gaps: attnums 1, 2,
    // 4 give 1, 2, 3. Lengths and numeric precision come from atttypmod less its 4-byte offset:
    // varchar(20) stores 24, giving 20; numeric(10,2) stores 655366, giving precision 10 in the
    // high 16 bits and scale 2 in the low ones. An unlimited type has typmod -1 and gets NULL.
    // attnum > 0 leaves out system columns.
    return Rows(
        conn,
        fmt::format("SELECT current_database(), n.nspname, c.relname, a.attname, "
                    "row_number() OVER (PARTITION BY c.oid ORDER BY a.attnum), t.typname, "
                    "CASE WHEN a.atttypid IN (1042, 1043) AND a.atttypmod > 4 THEN a.atttypmod - 4 END, "
                    "CASE WHEN a.atttypid = 1700 AND a.atttypmod > 4 THEN ((a.atttypmod - 4) >> 16) & 65535 END, "
                    "CASE WHEN a.atttypid = 1700 AND a.atttypmod > 4 THEN (a.atttypmod - 4) & 65535 END, "
                    "CASE WHEN a.attnotnull THEN 0 ELSE 1 END, pg_catalog.pg_get_expr(d.adbin, d.adrelid) "
                    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
                    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
                    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                    "WHERE a.attnum > 0 AND NOT a.attisdropped AND {} AND ($3 = '' OR a.attname = $3) "
                    "ORDER BY n.nspname, c.relname, a.attnum",
                    kTableFilter),
        {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME"), Restriction(r, "COLUMN_NAME")},
        {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
         "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"});
}

// A contype letter with no case of its own is passed on as its text.
constexpr const char* kConstraintType =
    "CASE k.contype WHEN 'p' THEN 'PRIMARY KEY' WHEN 'u' THEN 'UNIQUE' WHEN 'f' THEN 'FOREIGN KEY' "
    "WHEN 'c' THEN 'CHECK' WHEN 'x' THEN 'EXCLUDE' ELSE k.contype::text END";

std::unique_ptr<TDataSet> Constraints(PgConnection& conn, const TDbOptions& r)
{
    // The CASE appears both in the select list and in the WHERE clause (format index 0 twice). It
    // is compared with upper($4), so a restriction of "primary key" matches PRIMARY KEY.
    return Rows(conn,
                fmt::format("SELECT current_database(), n.nspname, c.relname, k.conname, {0} "
                            "FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
                            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                            "WHERE {1} AND ($3 = '' OR k.conname = $3) AND ($4 = '' OR {0} = upper($4)) "
                            "ORDER BY 2, 3, 4",
                            kConstraintType, kTableFilter),
                {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME"), Restriction(r, "CONSTRAINT_NAME"),
                 Restriction(r, "CONSTRAINT_TYPE")},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"});
}

std::unique_ptr<TDataSet> ConstraintColumns(PgConnection& conn, const TDbOptions& r)
{
    // unnest WITH ORDINALITY gives one row per key column with its 1-based place in the key: a key
    // on (b, a) lists b as 1 and a as 2. A constraint whose conkey is NULL yields no rows.
    return Rows(conn,
                fmt::format("SELECT current_database(), n.nspname, c.relname, k.conname, a.attname, u.ord "
                            "FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
                            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                            "CROSS JOIN LATERAL unnest(k.conkey) WITH ORDINALITY AS u(attnum, ord) "
                            "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.attnum "
                            "WHERE {} AND ($3 = '' OR k.conname = $3) AND ($4 = '' OR a.attname = $4) "
                            "ORDER BY 2, 3, 4, 6",
                            kTableFilter),
                {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME"), Restriction(r, "CONSTRAINT_NAME"),
                 Restriction(r, "COLUMN_NAME")},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"});
}

// The index's own class and namespace are joined, because an index's schema is read apart from its
// table's. The trailing space matters: the callers append the next clause directly after it.
constexpr const char* kIndexFrom = "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
                                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                   "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
                                   "JOIN pg_catalog.pg_namespace ni ON ni.oid = ic.relnamespace ";

std::unique_ptr<TDataSet> Indexes(PgConnection& conn, const TDbOptions& r)
{
    // UNIQUE is 1 or 0. $3 and $4 restrict the index's schema and name, not the table's.
    return Rows(conn,
                fmt::format("SELECT current_database(), n.nspname, c.relname, current_database(), ni.nspname, "
                            "ic.relname, CASE WHEN i.indisunique THEN 1 ELSE 0 END {} "
                            "WHERE {} AND ($3 = '' OR ni.nspname = $3) AND ($4 = '' OR ic.relname = $4) "
                            "ORDER BY 2, 3, 6",
                            kIndexFrom, kTableFilter),
                {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME"), Restriction(r, "INDEX_SCHEMA"),
                 Restriction(r, "INDEX_NAME")},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                 "UNIQUE"});
}

// indkey is cast to int2[] so it can be unnested. An entry of 0 fails the join's attnum > 0 test,
// leaving attname NULL. indoption is subscripted with ord - 1 because its subscripts start at 0
// while ordinality starts at 1; its bit 1 marks DESC. ord <= indnkeyatts leaves out INCLUDE
// columns. The column restriction is applied outside the subquery, so it also matches expression
// texts.
std::unique_ptr<TDataSet> IndexColumns(PgConnection& conn, const TDbOptions& r)
{
    // An expression column has no attribute; its expression stands for the name.
    return Rows(conn,
                fmt::format("SELECT * FROM (SELECT current_database(), n.nspname, c.relname, current_database() AS ic, "
                            "ni.nspname AS ins, ic.relname AS iname, "
                            "COALESCE(a.attname, pg_catalog.pg_get_indexdef(i.indexrelid, u.ord::int, true)) AS col, "
                            "u.ord, CASE WHEN i.indoption[u.ord - 1] & 1 = 1 THEN 'DESC' ELSE 'ASC' END {} "
                            "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS u(attnum, ord) "
                            "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = u.attnum "
                            "AND u.attnum > 0 "
                            "WHERE {} AND ($3 = '' OR ni.nspname = $3) AND ($4 = '' OR ic.relname = $4) "
                            "AND u.ord <= i.indnkeyatts) x WHERE $5 = '' OR x.col = $5 ORDER BY 2, 3, 6, 8",
                            kIndexFrom, kTableFilter),
                {Restriction(r, "TABLE_SCHEMA"), Restriction(r, "TABLE_NAME"), Restriction(r, "INDEX_SCHEMA"),
                 Restriction(r, "INDEX_NAME"), Restriction(r, "COLUMN_NAME")},
                {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                 "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"});
}

// Without a schema restriction the system catalog's thousands of built-in routines are left out.
constexpr const char* kRoutineFilter =
    "p.prokind IN ('f', 'p') AND ($1 = '' OR n.nspname = $1) AND ($2 = '' OR p.proname = $2) "
    "AND ($1 <> '' OR n.nspname NOT IN ('pg_catalog', 'information_schema'))";

std::unique_ptr<TDataSet> Procedures(PgConnection& conn, const TDbOptions& r)
{
    // The type restriction is upper-cased here, so "function" matches FUNCTION. prokind f and p
    // keep plain functions and procedures only, so aggregates and window functions are never
    // listed.
    const std::string type = UpperCase(Restriction(r, "PROCEDURE_TYPE"));
    return Rows(conn,
                fmt::format("SELECT current_database(), n.nspname, p.proname, "
                            "CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END "
                            "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
                            "WHERE {} AND ($3 = '' OR (CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END) "
                            "= $3) ORDER BY 2, 3",
                            kRoutineFilter),
                {Restriction(r, "PROCEDURE_SCHEMA"), Restriction(r, "PROCEDURE_NAME"), type},
                {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"});
}

// Arguments come from proallargtypes when it is set, since that array also lists OUT arguments;
// otherwise from proargtypes, cast to oid[]. A missing mode counts as IN; VARIADIC (v) reads as IN
// and TABLE (t) as OUT. Rows are ordered by oid before position, so overloads with one name stay
// apart. Length, precision and scale are always NULL.
std::unique_ptr<TDataSet> ProcedureParameters(PgConnection& conn, const TDbOptions& r)
{
    // A function's result comes first as position 0 with the direction RETURN (none for procedures and for
    // functions whose results are OUT parameters).
    return Rows(
        conn,
        fmt::format(
            "SELECT * FROM ("
            "SELECT current_database(), n.nspname, p.proname, ''::text AS pname, 0::bigint AS pos, 'RETURN' AS dir, "
            "t.typname, NULL::int, NULL::int, NULL::int, p.oid AS poid "
            "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
            "JOIN pg_catalog.pg_type t ON t.oid = p.prorettype "
            "WHERE {0} AND p.prokind = 'f' AND p.proargmodes IS NULL AND p.prorettype <> 'pg_catalog.void'::regtype "
            "UNION ALL "
            "SELECT current_database(), n.nspname, p.proname, COALESCE(p.proargnames[u.ord], ''), u.ord, "
            "CASE COALESCE(p.proargmodes[u.ord], 'i') WHEN 'i' THEN 'IN' WHEN 'o' THEN 'OUT' WHEN 'b' THEN 'IN/OUT' "
            "WHEN 'v' THEN 'IN' WHEN 't' THEN 'OUT' END, t.typname, NULL::int, NULL::int, NULL::int, p.oid "
            "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
            "CROSS JOIN LATERAL unnest(COALESCE(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY "
            "AS u(typ, ord) JOIN pg_catalog.pg_type t ON t.oid = u.typ WHERE {0}) x "
            "WHERE $3 = '' OR x.pname = $3 ORDER BY 2, 3, x.poid, 5",
            kRoutineFilter),
        {Restriction(r, "PROCEDURE_SCHEMA"), Restriction(r, "PROCEDURE_NAME"), Restriction(r, "PARAMETER_NAME")},
        {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
         "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"});
}

} // namespace

std::unique_ptr<TDataSet> OpenMetaData(PgConnection& conn, const std::string& kind, const TDbOptions& r)
{
    // Each kind runs a single catalog query on conn. Restriction keys that the chosen query does
    // not read are not looked at.
    switch (DbMetaKindOf(kind, conn.BackendName())) {
    case TDbMetaKind::Tables: return Tables(conn, r);
    case TDbMetaKind::Columns: return Columns(conn, r);
    case TDbMetaKind::Constraints: return Constraints(conn, r);
    case TDbMetaKind::ConstraintColumns: return ConstraintColumns(conn, r);
    case TDbMetaKind::Indexes: return Indexes(conn, r);
    case TDbMetaKind::IndexColumns: return IndexColumns(conn, r);
    case TDbMetaKind::Procedures: return Procedures(conn, r);
    case TDbMetaKind::ProcedureParameters: return ProcedureParameters(conn, r);
    }
    return nullptr; // not reached: every kind has its case
}

} // namespace kdn2::pg
