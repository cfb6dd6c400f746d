// Firebird answers to the metadata kinds, read from the RDB$ system tables with every restriction bound as a
// parameter. Firebird has no schemas: schema restrictions do not narrow and schema fields are empty.
#include "dbaccess/firebird/common.h"

#include <fmt/format.h>

#include "base/uSysUtils.h"

namespace kdn2::firebird {

namespace {

// The type name of a domain of RDB$FIELDS aliased f.
constexpr const char* kTypeName =
    "CASE f.RDB$FIELD_TYPE WHEN 7 THEN (CASE f.RDB$FIELD_SUB_TYPE WHEN 1 THEN 'NUMERIC' WHEN 2 THEN 'DECIMAL' "
    "ELSE 'SMALLINT' END) WHEN 8 THEN (CASE f.RDB$FIELD_SUB_TYPE WHEN 1 THEN 'NUMERIC' WHEN 2 THEN 'DECIMAL' "
    "ELSE 'INTEGER' END) WHEN 16 THEN (CASE f.RDB$FIELD_SUB_TYPE WHEN 1 THEN 'NUMERIC' WHEN 2 THEN 'DECIMAL' "
    "ELSE 'BIGINT' END) WHEN 10 THEN 'FLOAT' WHEN 27 THEN 'DOUBLE PRECISION' WHEN 12 THEN 'DATE' "
    "WHEN 13 THEN 'TIME' WHEN 35 THEN 'TIMESTAMP' WHEN 14 THEN 'CHAR' WHEN 37 THEN 'VARCHAR' "
    "WHEN 261 THEN 'BLOB' WHEN 23 THEN 'BOOLEAN' ELSE 'UNKNOWN' END";

// A query over the catalog whose restrictions are added as bound parameters.
class CatalogQuery {
public:
    // Holds r by reference, so the restrictions must outlive this query. Every Name and Bind call
    // has to come before Rows, which binds only the values gathered so far.
    CatalogQuery(const TDbOptions& r) : m_R(r) {}
    // A condition on column for restriction key: a quoted value matches as written, an unquoted one also in upper
    // case (how Firebird stores a name typed without quotes).
    std::string Name(const char* column, const char* key)
    {
        // CatalogRestriction reports through quoted whether the value was written in double
        // quotes.
        bool quoted = false;
        const std::string v = CatalogRestriction(m_R, key, "\"", &quoted);
        // An absent restriction gives a condition that is always true, so it does not narrow the
        // query.
        if (v.empty()) return "1 = 1";
        const std::string a = Bind(v);
        if (quoted) return fmt::format("TRIM({}) = {}", column, a);
        // An unquoted value is bound twice, once as written and once upper-cased. For
        // TABLE_NAME=orders this gives "(TRIM(col) = CAST(:r0 …) OR TRIM(col) = UPPER(CAST(:r1
        // …)))", which matches ORDERS as well as a quoted "orders". TRIM takes the blank padding
        // off the catalog's stored names before the comparison.
        return fmt::format("(TRIM({0}) = {1} OR TRIM({0}) = UPPER({2}))", column, a, Bind(v));
    }
    // A bound text value.
    std::string Bind(std::string value)
    {
        // The name is taken from the count before the push, so the values get the names r0, r1, …
        // in call order. Rows rebuilds exactly these names to assign the values.
        const std::string name = fmt::format("r{}", m_Values.size());
        m_Values.push_back(std::move(value));
        // Each value goes as a UTF8 VARCHAR parameter, so no restriction's text is ever spliced
        // into the SQL.
        return fmt::format("CAST(:{} AS VARCHAR(252) CHARACTER SET UTF8)", name);
    }
    // Runs sql and copies its rows into a memory set whose fields carry names; texts lose their padding.
    std::unique_ptr<TMemoryDataSet> Rows(FbConnection& conn, const std::string& sql,
                                         std::initializer_list<const char*> names)
    {
        auto q = conn.CreateQuery();
        q->SetSql(sql);
        // Assigns each collected value to the parameter Bind named for it.
        for (size_t i = 0; i < m_Values.size(); ++i) q->Params().ByName(fmt::format("r{}", i)).Value = m_Values[i];
        auto ds = q->Open();
        std::vector<TFieldDef> defs;
        int c = 0;
        // Each name renames the field at the same position of the select list, so the SELECT's
        // columns and names must stay in the same order.
        for (const char* n : names) {
            TFieldDef d = ds->Fields(c++).Def();
            // A memo field, such as the blob of a default's source, becomes a string field of 255
            // characters in the memory set.
            if (d.DataType == ftWideMemo) {
                d.DataType = ftWideString;
                d.Size = 255;
            }
            d.FieldName = n;
            // Cleared so that no label from the query's own column stays beside the new name.
            d.DisplayLabel.clear();
            defs.push_back(std::move(d));
        }
        std::vector<std::vector<TVariant>> rows;
        for (; !ds->Eof(); ds->Next()) {
            std::vector<TVariant> row;
            for (int k = 0; k < ds->FieldCount(); ++k) {
                TVariant v = ds->Fields(k).Value();
                // Trailing blanks are cut from every text value, so "ORDERS   " is copied as
                // "ORDERS".
                if (auto* s = std::get_if<std::string>(&v)) *s = std::string(TrimRightChars(*s, " "));
                row.push_back(std::move(v));
            }
            rows.push_back(std::move(row));
        }
        return std::make_unique<TMemoryDataSet>(std::move(defs), std::move(rows));
    }

private:
    const TDbOptions& m_R;
    std::vector<std::string> m_Values;
};

// An empty text stands in every catalog and schema column, since Firebird has neither.
constexpr const char* kNoName = "CAST('' AS VARCHAR(1))";

std::unique_ptr<TDataSet> Tables(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    // A nonzero system flag makes a SYSTEM TABLE, and otherwise stored view BLR makes a VIEW. Rows
    // are sorted by the name, the third column.
    auto ds = q.Rows(conn,
                     fmt::format("SELECT {0}, {0}, r.RDB$RELATION_NAME, CASE WHEN COALESCE(r.RDB$SYSTEM_FLAG, 0) <> 0 "
                                 "THEN 'SYSTEM TABLE' WHEN r.RDB$VIEW_BLR IS NOT NULL THEN 'VIEW' ELSE 'TABLE' END "
                                 "FROM RDB$RELATIONS r WHERE {1} ORDER BY 3",
                                 kNoName, q.Name("r.RDB$RELATION_NAME", "TABLE_NAME")),
                     {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
    // The TABLE_TYPE restriction is not part of the SQL; it is applied to the rows already read.
    return KeepTableTypes(std::move(ds), r.Get("TABLE_TYPE"));
}

std::unique_ptr<TDataSet> Columns(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    const std::string where =
        q.Name("rf.RDB$RELATION_NAME", "TABLE_NAME") + " AND " + q.Name("rf.RDB$FIELD_NAME", "COLUMN_NAME");
    // RDB$FIELD_POSITION counts from 0, so 1 is added. The stored scale is negative, so
    // NUMERIC(10,2) holds -2 and reports 2. The column's own null flag and default come before its
    // domain's. A flag of 1 (NOT NULL) gives NULLABLE 0.
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, rf.RDB$FIELD_POSITION + 1, "
                              "{1}, f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_PRECISION, -f.RDB$FIELD_SCALE, "
                              "CASE WHEN COALESCE(rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, 0) = 1 THEN 0 ELSE 1 END, "
                              "COALESCE(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE) "
                              "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                              "WHERE {2} ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION",
                              kNoName, kTypeName, where),
                  {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
                   "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"});
}

std::unique_ptr<TDataSet> Constraints(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    std::string where =
        q.Name("c.RDB$RELATION_NAME", "TABLE_NAME") + " AND " + q.Name("c.RDB$CONSTRAINT_NAME", "CONSTRAINT_NAME");
    // The bound type is upper-cased and compared with the trimmed stored type, so "primary key"
    // matches PRIMARY KEY.
    if (const std::string type = r.Get("CONSTRAINT_TYPE"); !type.empty())
        where += " AND TRIM(c.RDB$CONSTRAINT_TYPE) = UPPER(" + q.Bind(type) + ")";
    // NOT NULL is a column's property here as on the other databases, not a constraint of its own.
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, c.RDB$RELATION_NAME, c.RDB$CONSTRAINT_NAME, c.RDB$CONSTRAINT_TYPE "
                              "FROM RDB$RELATION_CONSTRAINTS c WHERE c.RDB$CONSTRAINT_TYPE <> 'NOT NULL' AND {1} "
                              "ORDER BY 3, 4",
                              kNoName, where),
                  {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"});
}

std::unique_ptr<TDataSet> ConstraintColumns(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    const std::string where = q.Name("c.RDB$RELATION_NAME", "TABLE_NAME") + " AND " +
                              q.Name("c.RDB$CONSTRAINT_NAME", "CONSTRAINT_NAME") + " AND " +
                              q.Name("s.RDB$FIELD_NAME", "COLUMN_NAME");
    // The columns come from the segments of the constraint's index. A constraint with no index,
    // whose RDB$INDEX_NAME is null, joins no segment and gives no rows.
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, c.RDB$RELATION_NAME, c.RDB$CONSTRAINT_NAME, s.RDB$FIELD_NAME, "
                              "s.RDB$FIELD_POSITION + 1 FROM RDB$RELATION_CONSTRAINTS c "
                              "JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME WHERE {1} "
                              "ORDER BY 3, 4, 6",
                              kNoName, where),
                  {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"});
}

std::unique_ptr<TDataSet> Indexes(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    const std::string where =
        q.Name("i.RDB$RELATION_NAME", "TABLE_NAME") + " AND " + q.Name("i.RDB$INDEX_NAME", "INDEX_NAME");
    // System indexes are left out, and a null unique flag reads as 0.
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, i.RDB$RELATION_NAME, {0}, {0}, i.RDB$INDEX_NAME, "
                              "COALESCE(i.RDB$UNIQUE_FLAG, 0) FROM RDB$INDICES i "
                              "WHERE COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0 AND {1} ORDER BY 3, 6",
                              kNoName, where),
                  {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                   "UNIQUE"});
}

std::unique_ptr<TDataSet> IndexColumns(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    const std::string where = q.Name("i.RDB$RELATION_NAME", "TABLE_NAME") + " AND " +
                              q.Name("i.RDB$INDEX_NAME", "INDEX_NAME") + " AND " +
                              q.Name("s.RDB$FIELD_NAME", "COLUMN_NAME");
    // A descending index sorts every one of its columns so.
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, i.RDB$RELATION_NAME, {0}, {0}, i.RDB$INDEX_NAME, s.RDB$FIELD_NAME, "
                              "s.RDB$FIELD_POSITION + 1, CASE WHEN i.RDB$INDEX_TYPE = 1 THEN 'DESC' ELSE 'ASC' END "
                              "FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
                              "WHERE COALESCE(i.RDB$SYSTEM_FLAG, 0) = 0 AND {1} ORDER BY 3, 6, 8",
                              kNoName, where),
                  {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                   "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"});
}

std::unique_ptr<TDataSet> Procedures(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    std::string where = q.Name("p.RDB$PROCEDURE_NAME", "PROCEDURE_NAME");
    // Only the type PROCEDURE, in any case, keeps the rows. Any other value makes the condition
    // false, so "function" gives an empty set.
    if (const std::string type = r.Get("PROCEDURE_TYPE"); !type.empty())
        where += " AND UPPER(" + q.Bind(type) + ") = 'PROCEDURE'";
    return q.Rows(conn,
                  fmt::format("SELECT {0}, {0}, p.RDB$PROCEDURE_NAME, 'PROCEDURE' FROM RDB$PROCEDURES p "
                              "WHERE COALESCE(p.RDB$SYSTEM_FLAG, 0) = 0 AND {1} ORDER BY 3",
                              kNoName, where),
                  {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"});
}

std::unique_ptr<TDataSet> ProcedureParameters(FbConnection& conn, const TDbOptions& r)
{
    CatalogQuery q(r);
    const std::string where =
        q.Name("pp.RDB$PROCEDURE_NAME", "PROCEDURE_NAME") + " AND " + q.Name("pp.RDB$PARAMETER_NAME", "PARAMETER_NAME");
    // Parameter type 0 reads as IN and any other value as OUT. Ordering by the type lists a
    // procedure's inputs before its outputs, each in its own numbered order.
    return q.Rows(
        conn,
        fmt::format("SELECT {0}, {0}, pp.RDB$PROCEDURE_NAME, pp.RDB$PARAMETER_NAME, "
                    "pp.RDB$PARAMETER_NUMBER + 1, CASE pp.RDB$PARAMETER_TYPE WHEN 0 THEN 'IN' ELSE 'OUT' END, "
                    "{1}, f.RDB$CHARACTER_LENGTH, f.RDB$FIELD_PRECISION, -f.RDB$FIELD_SCALE "
                    "FROM RDB$PROCEDURE_PARAMETERS pp JOIN RDB$FIELDS f "
                    "ON f.RDB$FIELD_NAME = pp.RDB$FIELD_SOURCE WHERE {2} "
                    "ORDER BY 3, pp.RDB$PARAMETER_TYPE, pp.RDB$PARAMETER_NUMBER",
                    kNoName, kTypeName, where),
        {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
         "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"});
}

} // namespace

std::unique_ptr<TDataSet> OpenMetaData(FbConnection& conn, const std::string& kind, const TDbOptions& r)
{
    // Each metadata kind is dispatched to the function that builds its set from the catalog.
    switch (DbMetaKindOf(kind, kBackendName)) {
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

} // namespace kdn2::firebird
