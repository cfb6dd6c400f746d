// PostgreSQL schemas, tables, columns, primary keys and indexes, and the schema-wide rows later requests share.
#include "dialects/uDBVendorOp_PostgreSQL.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_PostgreSQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

TStringList SplitPgSearchPath(const std::string& sSearchPath)
{
    TStringList items;
    std::string item;
    bool any = false;
    auto flush = [&] {
        if (any) items.push_back(item);
        item.clear();
        any = false;
    };
    for (size_t i = 0; i < sSearchPath.size(); ++i) {
        const char c = sSearchPath[i];
        if (c == '"') {
            std::string quoted;
            i = ReadQuotedRun(sSearchPath, i, quoted) - 1;
            item += quoted;
            any = true;
        } else if (c == ',' || c == ' ' || c == '\t') {
            flush();
        } else {
            item += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            any = true;
        }
    }
    flush();
    return items;
}

// ---- Search path and schema-wide rows ----

TStringList TDBVendorOp_PostgreSQL::SearchPathSchemas(TKdExConnection& connection)
{
    if (m_nSearchPath_ExecSqlCount == connection.ExecSqlCount()) return m_SearchPath;
    const TPgRows rows = OpenPgRows(connection, "show search_path");
    TStringList schemas = SplitPgSearchPath(rows.Rows.empty() ? std::string() : PgText(rows, 0, rows.Columns[0]));
    std::string user;
    for (std::string& s : schemas)
        if (s == "$user") {
            if (user.empty()) {
                const TPgRows u = OpenPgRows(connection, "select current_user");
                user = u.Rows.empty() ? std::string() : PgText(u, 0, u.Columns[0]);
            }
            s = user;
        }
    m_SearchPath = schemas;
    m_nSearchPath_ExecSqlCount = connection.ExecSqlCount();
    return schemas;
}

void TDBVendorOp_PostgreSQL::ClearCatalogCache()
{
    m_SchemaRows.clear();
    m_SchemaPrimaryKeys.clear();
    m_SearchPath.clear();
    m_nSearchPath_ExecSqlCount = -1;
    m_sServerVersion.reset();
}

std::string TDBVendorOp_PostgreSQL::DefaultSchema(TKdExConnection& connection, const std::string& schema)
{
    return schema.empty() ? GetCurrentSchema(connection) : schema;
}

TPgRows TDBVendorOp_PostgreSQL::KindRows(TKdExConnection& connection, const std::string& kind,
                                         const std::string& schema, const std::string& table,
                                         const std::string& tableColumn, const std::function<std::string()>& schemaSql,
                                         const std::function<std::string()>& tableSql, bool bHandOver)
{
    if (UseSchemaWideCatalog && !schema.empty()) {
        const std::string key = kind + '\0' + schema;
        auto it = m_SchemaRows.find(key);
        if (it == m_SchemaRows.end()) {
            TSchemaRows grouped;
            try {
                TPgRows all = OpenPgRows(connection, schemaSql());
                grouped.Columns = all.Columns;
                const int c = all.Col(tableColumn);
                for (auto& row : all.Rows) {
                    const std::string name = c >= 0 && row[static_cast<size_t>(c)] ? *row[static_cast<size_t>(c)] : "";
                    grouped.ByTable[name].Rows.push_back(std::move(row));
                }
            } catch (const EDbError& e) {
                // A catalogue column the server does not have, or a table of the schema the user may not read: each
                // table is asked for on its own instead.
                if (e.Kind() == TDbErrorKind::Other) throw;
                connection.Log().WriteWarn("PostgreSQL " + kind + " rows of schema " + schema +
                                           " not read at once: " + e.what());
                grouped.Failed = true;
            }
            it = m_SchemaRows.emplace(key, std::move(grouped)).first;
        }
        TSchemaRows& grouped = it->second;
        if (!grouped.Failed) {
            TPgRows rows;
            const auto hit = grouped.ByTable.find(table);
            if (hit != grouped.ByTable.end() && !bHandOver) {
                rows.Rows = hit->second.Rows;
            } else if (hit != grouped.ByTable.end()) {
                // Not kept for the rest of the run: the pages of a large schema would otherwise hold its whole
                // catalogue to the end.
                rows.Rows = std::move(hit->second.Rows);
                grouped.ByTable.erase(hit);
                grouped.HandedOver.insert(table);
            } else if (grouped.HandedOver.contains(table)) {
                // Asked again: the table's own query gives the same rows.
                return OpenPgRows(connection, tableSql());
            }
            rows.Columns = grouped.Columns;
            return rows;
        }
    }
    return OpenPgRows(connection, tableSql());
}

// ---- Schemas and tables ----

TStringList TDBVendorOp_PostgreSQL::CreateSchemaList(TKdExConnection& connection)
{
    const TPgRows rows =
        OpenPgRows(connection,
                   Option().PgSQLEnumTempSchema
                       ? "select nspname from pg_namespace order by nspname"
                       : "select nspname from pg_namespace where not nspname ~ 'pg_temp_\\d+' and not nspname ~ "
                         "'pg_toast_temp_\\d+' order by nspname");
    TStringList list;
    for (size_t i = 0; i < rows.Rows.size(); ++i) list.push_back(PgText(rows, i, "nspname"));
    return list;
}

std::unique_ptr<TTableList> TDBVendorOp_PostgreSQL::CreateTableList(TKdExConnection& connection,
                                                                    const std::string& sSchema, bool bEnumSysTable,
                                                                    bool bEnumView)
{
    try {
        auto list = std::make_unique<TTableList>(false);
        std::unordered_map<std::string, TTableInfo*> byName;
        std::string sql = "select ns.nspname as TABLE_SCHEMA, t.relname as TABLE_NAME, t.relkind as TABLE_TYPE from "
                          "pg_catalog.pg_class t inner join pg_catalog.pg_namespace ns on ns.oid = t.relnamespace "
                          "where t.relkind in ('r', 'v', 'm', 'f', 'p') ";
        if (!sSchema.empty())
            sql += "and ns.nspname = " + QuoteLiteral(sSchema) + " ";
        else if (!Option().PgSQLEnumTempSchema)
            sql += "and not ns.nspname ~ 'pg_temp_\\d+' and not ns.nspname ~ 'pg_toast_temp_\\d+' ";
        sql += "ORDER BY ns.nspname, t.relname ";
        TPgRows rows = ReadPgRows(*connection.CreateResultSet(sql, nullptr, true, false, false));
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            const std::string schema = PgText(rows, i, "TABLE_SCHEMA");
            const std::string name = PgText(rows, i, "TABLE_NAME");
            const std::string kind(Trim(PgText(rows, i, "TABLE_TYPE")));
            std::string full = connection.SafedFullObjectName(schema, name);
            TTableInfo& t =
                list->AddTableInfo(full, schema, name, SameText(kind, "v"), SameText(kind, "m"), false, false, true);
            byName.emplace(std::move(full), &t);
        }

        if (GetRDBMSMajorVersionNo(connection) >= 10) {
            // Parent first in the order, so that all partitions of one parent arrive together. A partitioned parent
            // is told by its relkind, never by a catalogue function: the server may call a function in WHERE on rows
            // of other schemas before the schema filter, and one that opens a relation another session is dropping
            // ends the whole query.
            std::string psql =
                "select pns.nspname as parent_table_schema, p_tb.relname as parent_table_name, cns.nspname as "
                "table_schema, c_tb.relname as table_name from pg_catalog.pg_inherits i "
                "inner join pg_catalog.pg_class c_tb on c_tb.oid = i.inhrelid inner join pg_catalog.pg_namespace cns "
                "on cns.oid = c_tb.relnamespace inner join pg_catalog.pg_class p_tb on p_tb.oid = i.inhparent inner "
                "join pg_catalog.pg_namespace pns on pns.oid = p_tb.relnamespace where c_tb.relkind = 'r' and "
                "p_tb.relkind = 'p' ";
            if (!sSchema.empty()) psql += "and pns.nspname = " + QuoteLiteral(sSchema) + " ";
            psql += "ORDER BY 1,2,3,4";
            rows = ReadPgRows(*connection.CreateResultSet(psql, nullptr, true, false, false));
            std::string previous;
            TTableInfo* parent = nullptr;
            for (size_t i = 0; i < rows.Rows.size(); ++i) {
                const std::string parentName = connection.SafedFullObjectName(PgText(rows, i, "parent_table_schema"),
                                                                              PgText(rows, i, "parent_table_name"));
                const std::string childName =
                    connection.SafedFullObjectName(PgText(rows, i, "table_schema"), PgText(rows, i, "table_name"));
                if (i == 0 || parentName != previous) {
                    const auto hit = byName.find(parentName);
                    parent = hit == byName.end() ? nullptr : hit->second;
                    if (parent) parent->AssiginPartitionChildList();
                    previous = parentName;
                }
                if (parent) parent->PartitionChildList()->push_back(childName);
                if (const auto child = byName.find(childName); child != byName.end())
                    child->second->PartitionParentName = parentName;
            }
        }
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns (Redshift, an old server) or a user who may not
        // read them: the driver's list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL table list not read, the provider's list follows: " +
                                   std::string(e.what()));
        return TDBVendorOp::CreateTableList(connection, sSchema, bEnumSysTable, bEnumView);
    }
}

// ---- Columns ----

namespace {

// The type and typmod under a domain, as information_schema._pg_truetypid and _pg_truetypmod give them.
constexpr const char* kTrueType = "(tt.tid, tt.tmod)";

// The text of a column's default. Given the table, pg_get_expr opens it to name its columns, which builds the
// server's cache entry of every table of the schema in turn; a default names no column (the server refuses one that
// does), so only a generated column's expression (version 12 on) is deparsed with its table.
std::string DefaultText(int nMajor)
{
    if (nMajor < 12) return "pg_get_expr(ad.adbin, 0)";
    return "CASE WHEN a.attgenerated <> '' THEN pg_get_expr(ad.adbin, ad.adrelid) ELSE pg_get_expr(ad.adbin, 0) END";
}

// The columns with the sizes information_schema works out from a type and typmod. Its size functions are SQL
// functions the server does not inline, each call run as a small query of its own: they are called once per
// distinct type and typmod (a schema of thousands of columns has a handful) rather than once per column.
std::string ColumnQuery(int nMajor, const std::string& schemaLiteral, const std::string& tableLiteral)
{
    const std::string tt = kTrueType;
    std::string sql =
        std::string(kPgDomainChains) +
        ", dom AS (\r\nSELECT ch.domain_id, bool_or(d.typnotnull) AS typnotnull, (array_remove(array_agg(d.typdefault "
        "ORDER BY ch.depth), NULL))[1] AS typdefault FROM dchain ch INNER JOIN pg_type d ON d.oid = ch.type_id AND "
        "d.typtype = 'd' GROUP BY ch.domain_id\r\n)\r\n"
        ", col AS (\r\nSELECT\r\n    c.relname AS table_name\r\n  , a.attname AS column_name\r\n"
        "  , a.attnum AS ordinal_position\r\n  , a.attlen\r\n"
        // The type, or a domain's base type, as the server names it: with its schema where the search path would
        // not find it.
        "  , format_type(CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END, NULL) AS data_type\r\n"
        // A domain's NOT NULL and default hold for its columns as if written on them, and so do those of every
        // domain under it: the nearest default is the one taken.
        "  , CASE WHEN a.attnotnull OR coalesce(dom.typnotnull, false) THEN 'NO' ELSE 'YES' END AS is_nullable\r\n"
        "  , tt.tid AS type_id\r\n  , tt.tmod AS type_mod\r\n"
        "  , coalesce(" +
        DefaultText(nMajor) +
        ", dom.typdefault) AS column_default\r\n"
        "  , coalesce(ndt.nspname, nt.nspname) AS udt_schema\r\n"
        "  , coalesce(dt.typname, t.typname) AS udt_name\r\n"
        "  , CASE WHEN t.typtype = 'd' THEN format_type(a.atttypid, NULL) END AS domain_name\r\n"
        // The server's own spelling of the type under any domain, sizes included, for what the rule above loses: a
        // time's precision and an array's element size (an array of a domain has only its internal name above).
        "  , format_type(tt.tid, tt.tmod) AS type_text\r\n"
        "  , coalesce(tty.typelem <> 0 AND tty.typlen = -1, false) AS is_array\r\n"
        // A default of nextval() makes a serial only when the column owns the sequence, as a serial's does.
        "  , ad.oid IS NOT NULL AND EXISTS (SELECT 1 FROM pg_depend sd INNER JOIN pg_class sc ON sc.oid = sd.objid "
        "AND sc.relkind = 'S' INNER JOIN pg_depend dd ON dd.classid = 'pg_attrdef'::regclass AND dd.objid = ad.oid "
        "AND dd.refclassid = 'pg_class'::regclass AND dd.refobjid = sd.objid WHERE sd.classid = "
        "'pg_class'::regclass AND sd.refclassid = 'pg_class'::regclass AND sd.refobjid = a.attrelid AND "
        "sd.refobjsubid = a.attnum AND sd.deptype = 'a') AS owns_sequence\r\n";
    // Generated columns came with version 12; information_schema calls every older column NEVER.
    if (nMajor >= 12)
        sql += "  , CASE WHEN a.attgenerated <> '' THEN 'ALWAYS' ELSE 'NEVER' END AS is_generated\r\n"
               "  , CASE WHEN a.attgenerated <> '' THEN pg_get_expr(ad.adbin, ad.adrelid) END AS "
               "generation_expression\r\n  , a.attgenerated AS generation_kind\r\n";
    else
        sql += "  , 'NEVER' AS is_generated\r\n  , NULL AS generation_expression\r\n  , '' AS generation_kind\r\n";
    // Identity columns came with version 10: 'a' GENERATED ALWAYS, 'd' BY DEFAULT.
    sql += nMajor >= 10 ? "  , a.attidentity AS identity_kind\r\n" : "  , '' AS identity_kind\r\n";
    // col_description as a join: one lookup per column as a function call costs a third of the query.
    sql += "  , dsc.description AS column_comment\r\n"
           "FROM pg_attribute a\r\n"
           "  INNER JOIN pg_class c ON c.oid = a.attrelid\r\n"
           "  INNER JOIN pg_namespace ns ON ns.oid = c.relnamespace\r\n"
           "  INNER JOIN pg_type t ON t.oid = a.atttypid\r\n"
           "  LEFT JOIN pg_namespace nt ON nt.oid = t.typnamespace\r\n"
           "  LEFT JOIN pg_type dt ON dt.oid = t.typbasetype AND t.typtype = 'd'\r\n"
           "  LEFT JOIN pg_namespace ndt ON ndt.oid = dt.typnamespace\r\n"
           "  LEFT JOIN pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum\r\n"
           "  LEFT JOIN dom ON dom.domain_id = a.atttypid\r\n"
           "  LEFT JOIN pg_description dsc ON dsc.objoid = c.oid AND dsc.classoid = 'pg_class'::regclass AND "
           "dsc.objsubid = a.attnum\r\n"
           "  CROSS JOIN LATERAL (SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END AS tid, "
           "CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END AS tmod) tt\r\n"
           "  LEFT JOIN pg_type tty ON tty.oid = tt.tid\r\n"
           "WHERE     ns.nspname = " +
           schemaLiteral + "\r\n";
    // Dropped columns stay in pg_attribute under a made-up name; no query of the table shows them.
    if (!tableLiteral.empty())
        sql += "    AND c.relname = " + tableLiteral + "\r\n    AND a.attnum > 0 AND NOT a.attisdropped\r\n";
    else
        sql += "    AND c.relkind IN ('r', 'v', 'm', 'f', 'p')\r\n    AND a.attnum > 0 AND NOT a.attisdropped\r\n";
    // OFFSET 0 keeps the planner from pulling the calls up into the join, where they would run once per column.
    sql += "), sizes AS (\r\nSELECT\r\n    tt.tid AS size_type_id\r\n  , tt.tmod AS size_type_mod\r\n"
           "  , information_schema._pg_char_max_length" +
           tt +
           " AS character_maximum_length\r\n"
           "  , information_schema._pg_numeric_precision" +
           tt +
           " AS numeric_precision\r\n"
           "  , information_schema._pg_numeric_precision_radix" +
           tt +
           " AS numeric_precision_radix\r\n"
           "  , information_schema._pg_numeric_scale" +
           tt +
           " AS numeric_scale\r\n"
           "  , information_schema._pg_datetime_precision" +
           tt +
           " AS datetime_precision\r\n"
           "  , information_schema._pg_interval_type" +
           tt +
           " AS interval_type\r\n"
           "FROM (SELECT DISTINCT type_id AS tid, type_mod AS tmod FROM col) tt\r\nOFFSET 0\r\n)\r\n"
           "SELECT col.*, sizes.*\r\nFROM col\r\n"
           "  INNER JOIN sizes ON sizes.size_type_id = col.type_id AND sizes.size_type_mod = col.type_mod\r\n";
    if (!tableLiteral.empty())
        sql += "ORDER BY\r\n    col.ordinal_position ";
    else
        sql += "ORDER BY\r\n    col.table_name\r\n    , col.ordinal_position ";
    return sql;
}

} // namespace

TPgRows TDBVendorOp_PostgreSQL::ColumnRows(TKdExConnection& connection, const std::string& schema,
                                           const std::string& table)
{
    TPgRows rows;
    ReadColumnRows(connection, schema, table, [&](TDataSet& dataSet) { rows = ReadPgRows(dataSet); });
    return rows;
}

void TDBVendorOp_PostgreSQL::ReadColumnRows(TKdExConnection& connection, const std::string& schema,
                                            const std::string& table, const std::function<void(TDataSet&)>& read)
{
    const std::string sql = ColumnQuery(GetRDBMSMajorVersionNo(connection), QuoteLiteral(schema),
                                        table.empty() ? std::string() : QuoteLiteral(table));
    try {
        connection.ReadResultSet_Meta(sql, read);
        return;
    } catch (const EDbError& e) {
        // Servers without information_schema._pg_interval_type (before 8.4, Redshift) answer 42883; the query is asked
        // again without it.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL column query failed, retried without the interval type: " +
                                   std::string(e.what()));
    }
    const std::string older = ReplaceTextAll(ReplaceTextAllIgnoreCase(sql, ", information_schema._pg_interval_type",
                                                                      "/* , information_schema._pg_interval_type"),
                                             "AS interval_type", "AS interval_type */");
    connection.ReadResultSet_Meta(older, read);
}

std::string TDBVendorOp_PostgreSQL::SpatialType(TKdExConnection& connection, const std::string& sType,
                                                const std::string& schema, const std::string& table,
                                                const std::string& column)
{
    const bool geography = sType == "geography";
    if (!geography && !SameText(sType, "geometry")) return sType;
    const std::string view = geography ? "geography" : "geometry";
    try {
        const TPgRows rows = KindRows(
            connection, view, schema, table, "f_table_name",
            [&] {
                return "select f_table_name, f_" + view + "_column as column_name, type, srid, coord_dimension from " +
                       view + "_columns where f_table_schema = " + QuoteLiteral(schema);
            },
            [&] {
                return "select f_table_name, f_" + view + "_column as column_name, type, srid, coord_dimension from " +
                       view + "_columns where f_table_schema = " + QuoteLiteral(schema) +
                       " and f_table_name = " + QuoteLiteral(table) + " and f_" + view +
                       "_column = " + QuoteLiteral(column);
            });
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            if (PgText(rows, i, "column_name") != column) continue;
            std::string type = PgText(rows, i, "type");
            const int srid = PgInt(rows, i, "srid");
            // geometry_columns names a measured type (POINTM) but leaves a Z out of the name, telling it only by the
            // number of coordinates: a LineStringZ column, which takes no 2-D value, would read as LINESTRING.
            if (!geography && !PgIsNull(rows, i, "coord_dimension")) {
                const int dimensions = PgInt(rows, i, "coord_dimension");
                if (dimensions == 4)
                    type += "ZM";
                else if (dimensions == 3 && !(type.ends_with("M") || type.ends_with("m")))
                    type += "Z";
            }
            // PostGIS 3 reports an unconstrained geography column as Geometry with SRID 0.
            const bool plain = SameText(type, "GEOMETRY") && (geography ? (srid == 4326 || srid == 0) : srid == 0);
            return plain ? sType : sType + "(" + type + "," + std::to_string(srid) + ")";
        }
    } catch (const EDbError& e) {
        // A database without PostGIS has no such view (42P01): the bare type is all there is to say.
        if (!CatalogGap(connection, e, "PostGIS type of " + table + "." + column)) throw;
    }
    return sType;
}

void TDBVendorOp_PostgreSQL::AddColumnRow(TKdExConnection& connection, TColumnList& list, const TPgRows& rows,
                                          size_t row, const std::string& schema, const std::string& table,
                                          bool bSpatial)
{
    const std::string name = PgText(rows, row, "column_name");
    const std::string dataType = PgText(rows, row, "data_type");
    std::string type = dataType;
    int nSize = 0;
    int nScale = -1;
    const bool array = PgFlag(rows, row, "is_array");
    // A time, a timestamp or an interval as format_type writes it: its precision only where one was declared
    // (information_schema's datetime_precision says 6 for none), and an interval's fields in the server's words.
    const bool datetime = StartsText("time", dataType) || SameText(dataType, "interval");
    // A blank-padded type declared without a length is no character(1): format_type's bpchar says what was declared.
    const bool unsizedPadded = SameText(dataType, "character") && PgIsNull(rows, row, "character_maximum_length");
    if (array || datetime || unsizedPadded) {
        type = PgText(rows, row, "type_text");
    } else if (SameText(dataType, "USER-DEFINED") && !PgIsNull(rows, row, "udt_schema")) {
        if (!PgIsNull(rows, row, "udt_name")) {
            const std::string udtSchema = PgText(rows, row, "udt_schema");
            type = (udtSchema == "public" ? std::string() : udtSchema + ".") + PgText(rows, row, "udt_name");
        }
    }

    if (!PgIsNull(rows, row, "character_maximum_length")) {
        nSize = PgInt(rows, row, "character_maximum_length");
        type += "(" + std::to_string(nSize) + ")";
    } else if (!PgIsNull(rows, row, "numeric_scale") && PgInt(rows, row, "numeric_scale") != 0) {
        nSize = PgInt(rows, row, "numeric_precision");
        type += "(" + PgText(rows, row, "numeric_precision") + ", " + PgText(rows, row, "numeric_scale") + ")";
        nScale = PgInt(rows, row, "numeric_scale");
    } else if (!PgIsNull(rows, row, "numeric_precision")) {
        nSize = PgInt(rows, row, "numeric_precision");
        if (PgInt(rows, row, "numeric_precision_radix") != 2) {
            type += "(" + std::to_string(nSize) + ")";
            nScale = 0;
        }
    }

    const bool notNull = PgText(rows, row, "is_nullable") == "NO";
    std::string defaultValue = StripTypeCast(PgText(rows, row, "column_default"));
    if (StartsText("nextval(", defaultValue) && PgFlag(rows, row, "owns_sequence")) {
        if (SameText(type, "integer"))
            type = "serial";
        else if (SameText(type, "bigint"))
            type = "bigserial";
        else if (SameText(type, "smallint"))
            type = "smallserial";
        if (type == "serial" || type == "bigserial" || type == "smallserial") defaultValue.clear();
    }

    bool isVirtual = false;
    std::string virtualDef;
    std::string valueRule;
    if (PgText(rows, row, "is_generated") == "ALWAYS") {
        isVirtual = true;
        virtualDef = PgText(rows, row, "generation_expression");
        type = "<Virtual column>";
        // The expression is no default: the page states it with its kind ('s' stored, 'v' virtual) instead.
        defaultValue.clear();
        valueRule = virtualDef + (PgText(rows, row, "generation_kind") == "v" ? " VIRTUAL" : " STORED");
    }

    if (bSpatial && !type.starts_with("serial") && !type.starts_with("bigserial"))
        type = SpatialType(connection, type, schema, table, name);

    list.AddColumnInfo(name, type, ftUnknown, std::to_string(nSize), nSize, nScale, notNull, defaultValue, isVirtual,
                       virtualDef, PgText(rows, row, "column_comment"));
    // An identity column's values come from its own sequence, as a serial's do, by one of two rules.
    const std::string identity = PgText(rows, row, "identity_kind");
    if (identity == "a" || identity == "d")
        valueRule = identity == "a" ? "GENERATED ALWAYS AS IDENTITY" : "GENERATED BY DEFAULT AS IDENTITY";
    list.GetColumnInfo(list.Count() - 1).ValueRule = valueRule;
    // A domain column's type is the domain with the type under it; a domain whose name reads as that type's adds
    // nothing.
    const std::string domain = PgIsNull(rows, row, "domain_name") ? std::string() : PgText(rows, row, "domain_name");
    if (!domain.empty() && domain != type) list.GetColumnInfo(list.Count() - 1).Domain = domain;
}

std::unique_ptr<TColumnList> TDBVendorOp_PostgreSQL::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                                 const std::string& sFullTableName)
{
    const std::string name = sFullTableName.find('"') == std::string::npos ? LowerCase(sFullTableName) : sFullTableName;
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(name, schema, table);
        const TStringList schemas = schema.empty() ? SearchPathSchemas(connection) : TStringList{schema};
        auto list = std::make_unique<TColumnList>();
        std::string found;
        for (const std::string& s : schemas) {
            const TPgRows rows = ColumnRows(connection, s, table);
            for (size_t i = 0; i < rows.Rows.size(); ++i) AddColumnRow(connection, *list, rows, i, s, table, false);
            if (list->Count() > 0) {
                found = s;
                break;
            }
        }
        for (int i = 0; i < list->Count(); ++i) {
            TColumnInfo& c = list->GetColumnInfo(i);
            if (c.DataType.starts_with("serial") || c.DataType.starts_with("bigserial"))
                c.NDataType = ftAutoInc;
            else
                c.DataType = SpatialType(connection, c.DataType, found, table, c.Name);
        }
        // An unqualified name found along the search path has its key in the schema it was found in.
        list->PrimaryKeys =
            GetTablePrimaryKey(connection,
                               schema.empty() && !found.empty() ? connection.SafedFullObjectName(found, table) : name);
        list->WithComment = true;
        return list;
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: the older query
        // follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL columns of " + name + " read by the older query: " + e.what());
        return CreateTableColumnDetailList_old(connection, name);
    }
}

namespace {

// The type text of pg_type's name and the column's typmod in the old catalogue form; no bracket without a typmod.
std::string OldTypeText(const std::string& typname, const std::string& typmodText)
{
    int typmod = -1;
    try {
        typmod = StrToInt(typmodText);
    } catch (const EConvertError&) {
        // A typmod that is no integer counts as none.
        typmod = -1;
    }
    if (typmod < 0) return typname;
    const int n = typmod - 4;
    if (typname == "bit varying" || typname == "varbit" || typname == "character varying" || typname == "varchar" ||
        typname == "character" || typname == "char" || typname == "bpchar")
        return typname + "(" + std::to_string(n) + ")";
    if (typname == "numeric" || typname == "decimal")
        return typname + "(" + std::to_string(n / 65536) + "," + std::to_string(n % 65536) + ")";
    return typname;
}

} // namespace

std::string PgOldTypeText(const std::string& typname, const std::string& typmodText)
{
    return OldTypeText(typname, typmodText);
}

std::unique_ptr<TColumnList> TDBVendorOp_PostgreSQL::CreateTableColumnDetailList_old(TKdExConnection& connection,
                                                                                     const std::string& sFullTableName)
{
    std::unique_ptr<TColumnList> list = TDBVendorOp::CreateTableColumnList(connection, sFullTableName);
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    const TStringList schemas = schema.empty() ? SearchPathSchemas(connection) : TStringList{schema};
    for (const std::string& s : schemas) {
        const TPgRows rows =
            OpenPgRows(connection,
                       "select\r\n  c.relname\r\n  , a.attname\r\n  , a.attlen\r\n  , t.typname\r\n  , a.atttypmod\r\n"
                       "  , a.attnotnull\r\nfrom\r\n  pg_attribute a\r\n  inner join pg_class c\r\n    on c.oid = "
                       "a.attrelid\r\n  inner join pg_type t\r\n    on t.oid = a.atttypid\r\n  inner join "
                       "pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\nwhere\r\n  ns.nspname=" +
                           QuoteLiteral(s) + "\r\n  and c.relname = " + QuoteLiteral(table) +
                           "\r\n  and a.attnum > 0\r\n  and not a.attisdropped\r\norder by\r\n  a.attnum");
        for (size_t k = 0; k < rows.Rows.size() && static_cast<int>(k) < list->Count(); ++k) {
            TColumnInfo& c = list->GetColumnInfo(static_cast<int>(k));
            c.DataType = OldTypeText(PgText(rows, k, "typname"), PgText(rows, k, "atttypmod"));
            if (!PgIsNull(rows, k, "attnotnull")) c.IsNotNull = PgFlag(rows, k, "attnotnull");
        }
    }
    return list;
}

std::optional<std::map<std::string, std::string>> TDBVendorOp_PostgreSQL::SchemaPrimaryKeys(TKdExConnection& connection,
                                                                                            const std::string& schema)
{
    if (const auto it = m_SchemaPrimaryKeys.find(schema); it != m_SchemaPrimaryKeys.end()) return it->second;
    // From pg_index, which every user may read: information_schema shows a key only to those who may change the
    // table, so a reader with SELECT alone would lose every key there.
    TPgRows rows;
    try {
        rows = OpenPgRows(connection,
                          "select\r\n  c.relname as TABLE_NAME\r\n  , a.attname as COLUMN_NAME\r\nfrom\r\n"
                          "  pg_index i\r\n  inner join pg_class c\r\n    on c.oid = i.indrelid\r\n"
                          "  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\n"
                          "  cross join lateral unnest(i.indkey::int2[]) with ordinality k(attnum, n)\r\n"
                          "  inner join pg_attribute a\r\n    on a.attrelid = c.oid and a.attnum = k.attnum\r\n"
                          "where\r\n  ns.nspname = " +
                              QuoteLiteral(schema) +
                              "\r\n  and i.indisprimary = true\r\norder by\r\n"
                              "  c.relname, k.n");
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: each table's
        // key is asked for on its own.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL primary keys of schema " + schema + " not read: " + e.what());
        return std::nullopt;
    }
    std::map<std::string, std::string> keys;
    for (size_t i = 0; i < rows.Rows.size(); ++i) {
        std::string& key = keys[PgText(rows, i, "TABLE_NAME")];
        if (!key.empty()) key += ',';
        key += PgText(rows, i, "COLUMN_NAME");
    }
    m_SchemaPrimaryKeys[schema] = keys;
    return keys;
}

std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_PostgreSQL::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool, bool)
{
    auto dictionary = std::make_unique<TSchemaColumnListDictionary>();
    const auto keys = SchemaPrimaryKeys(connection, sSchemaName);
    if (!keys) throw Exception("The primary keys of schema " + sSchemaName + " could not be read.");
    // A column whose spatial type asks the server again, once the column rows are read: its row, and its place.
    struct TSpatialColumn {
        TPgRows Row;
        TColumnInfo* Column;
        std::string Table;
    };
    std::vector<TSpatialColumn> spatial;
    // The rows go into the lists as they stream: a schema of thousands of tables is not held as rows beside them.
    ReadColumnRows(connection, sSchemaName, "", [&](TDataSet& dataSet) {
        dictionary->clear();
        spatial.clear();
        std::string previous;
        TColumnList* current = nullptr;
        ReadPgRowsOneAtATime(dataSet, [&](const TPgRows& row) {
            const std::string table = PgText(row, 0, "table_name");
            if (!current || table != previous) {
                auto list = std::make_unique<TColumnList>();
                const auto key = keys->find(table);
                list->PrimaryKeys = key == keys->end() ? std::string() : key->second;
                list->WithComment = true;
                current = list.get();
                (*dictionary)[connection.SafedFullObjectName(sSchemaName, table)] = std::move(list);
                previous = table;
            }
            AddColumnRow(connection, *current, row, 0, sSchemaName, table, false);
            TColumnInfo& added = current->GetColumnInfo(current->Count() - 1);
            if (added.DataType == "geography" || SameText(added.DataType, "geometry"))
                spatial.push_back({row, &added, table});
        });
    });
    for (const TSpatialColumn& s : spatial) {
        TColumnList one;
        AddColumnRow(connection, one, s.Row, 0, sSchemaName, s.Table, true);
        *s.Column = one.GetColumnInfo(0);
    }
    return dictionary;
}

// ---- Primary keys and indexes ----

std::string TDBVendorOp_PostgreSQL::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    // A name typed without its schema (/EXPORT /TableName=t /SortPrimaryKey) is the current schema's table, as
    // for the index list; an empty schema would find no key and leave the rows unsorted without a word.
    if (schema.empty()) schema = GetCurrentSchema(connection);
    if (UseSchemaWideCatalog && !schema.empty()) {
        if (const auto keys = SchemaPrimaryKeys(connection, schema)) {
            const auto it = keys->find(table);
            return it == keys->end() ? std::string() : it->second;
        }
    }
    // pg_index, not information_schema, which hides the key from a reader with SELECT alone.
    return GetTablePrimaryKey_old(connection, connection.SafedFullObjectName(schema, table));
}

std::string TDBVendorOp_PostgreSQL::GetTablePrimaryKey_old(TKdExConnection& connection,
                                                           const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    const TPgRows index =
        OpenPgRows(connection,
                   "select\r\n  ns.nspname as SCHEMA_NAME\r\n  , c.relname as TABLE_NAME\r\n  , i.indkey\r\nfrom\r\n"
                   "  pg_index i\r\n  inner join pg_class c\r\n    on c.oid = i.indrelid\r\n"
                   "  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\nwhere\r\n  ns.nspname = " +
                       QuoteLiteral(schema) + "\r\n  and c.relname = " + QuoteLiteral(table) +
                       "\r\n  and i.indisprimary = true");
    if (index.Rows.empty()) return {};
    // indkey holds attribute numbers; a dropped column leaves a gap, so they are no list positions.
    const TPgRows attributes =
        OpenPgRows(connection,
                   "select\r\n  a.attnum\r\n  , a.attname\r\nfrom\r\n  pg_attribute a\r\n  inner join pg_class c\r\n"
                   "    on c.oid = a.attrelid\r\n  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\n"
                   "where\r\n  ns.nspname = " +
                       QuoteLiteral(schema) + "\r\n  and c.relname = " + QuoteLiteral(table) +
                       "\r\n  and a.attnum > 0");
    std::map<std::string, std::string> names;
    for (size_t i = 0; i < attributes.Rows.size(); ++i)
        names[PgText(attributes, i, "attnum")] = PgText(attributes, i, "attname");
    std::string key;
    for (const std::string& number : SplitPgSearchPath(PgText(index, 0, "indkey"))) {
        if (!key.empty()) key += ',';
        const auto it = names.find(number);
        key += it == names.end() ? number : it->second;
    }
    return key;
}

namespace {

// The text after the bracket that closes the first "(" of an index definition (its WHERE or INCLUDE part).
std::string IndexOption(const std::string& ddl)
{
    const size_t open = ddl.find('(');
    if (open == std::string::npos) return ddl;
    const TTextPos close = FindClosingBracket(ddl, static_cast<TTextPos>(open) + 1, false, true, false, false);
    const TTextPos start = SkipBlanksAndComments(ddl, close);
    if (start > TextLength(ddl)) return {};
    return ddl.substr(static_cast<size_t>(start - 1));
}

// The key terms of a pretty index definition, each as the server writes it ("note COLLATE \"C\" DESC NULLS LAST").
TStringList IndexKeyTerms(const std::string& ddl)
{
    TStringList terms;
    const size_t open = ddl.find('(', ddl.find(" USING "));
    if (open == std::string::npos) return terms;
    const TTextPos close = FindClosingBracket(ddl, static_cast<TTextPos>(open) + 1, false, true, false, false);
    const std::string keys = ddl.substr(open + 1, static_cast<size_t>(close) - open - 3);
    TTextPos from = 1;
    for (TTextPos pos = 1; pos <= TextLength(keys);) {
        const char c = CharAt(keys, pos);
        if (c == '\'' || c == '"') {
            pos = SkipQuotedText(keys, pos, false);
        } else if (c == '(' || c == '[') {
            pos = FindClosingBracket(keys, pos, false, true, false, false);
        } else if (c == ',') {
            terms.emplace_back(Trim(keys.substr(static_cast<size_t>(from - 1), static_cast<size_t>(pos - from))));
            from = ++pos;
        } else {
            ++pos;
        }
    }
    terms.emplace_back(Trim(keys.substr(static_cast<size_t>(from - 1))));
    return terms;
}

// A key term's DESC in the lower case the pages write it in; a DESC inside a name or text stays.
std::string LowerDesc(std::string term)
{
    for (const char* tail : {" DESC NULLS LAST", " DESC"}) {
        const size_t n = std::string_view(tail).size();
        if (term.size() >= n && term.compare(term.size() - n, n, tail) == 0) {
            term.replace(term.size() - n, 5, " desc");
            break;
        }
    }
    return term;
}

// Whether the key column k of index i has what its name alone does not say: a collation other than its column's, an
// operator class other than its type's default, or NULLS FIRST/LAST other than its order's default.
std::string KeyModifiedCondition(const std::string& k, const std::string& column)
{
    return "(not (select o.opcdefault from pg_opclass o where o.oid = i.indclass[" + k + " - 1]) or ((i.indoption[" +
           k + " - 1] & 1) <> 0) <> ((i.indoption[" + k + " - 1] & 2) <> 0) or i.indcollation[" + k +
           " - 1] not in (0, coalesce(" + column + ".attcollation, 100)))";
}

// The unique and exclusion constraints of a schema from pg_constraint, which every user may read: each makes an
// index of its own name.
const std::string kUniqueConstraintQuery =
    "select c.relname as TABLE_NAME, con.conname as CONSTRAINT_NAME from pg_constraint con inner join pg_class c on "
    "c.oid = con.conrelid inner join pg_namespace ns on ns.oid = c.relnamespace where con.contype in ('u', 'x') and "
    "ns.nspname = ";

// The condition under which an index's definition holds anything after its column list, the only part read of
// it: what a server of these versions writes there (INCLUDE, NULLS NOT DISTINCT, WITH, WHERE) stands in pg_index and
// pg_class, so an index without any of them is not deparsed. A later server may write more: its every index is.
std::string IndexOptionCondition(int nMajor)
{
    if (nMajor > 17) return {};
    std::string sql = " and (i.indpred is not null or ic.reloptions is not null";
    if (nMajor >= 11) sql += " or i.indnatts > i.indnkeyatts";
    if (nMajor >= 15) sql += " or i.indnullsnotdistinct";
    return sql + ")";
}

// The condition under which an index's key terms are read from its pretty definition: one of them has a modifier.
// Servers before 10 (no collation of index columns before 9.1) show the bare columns.
std::string KeyTermsCondition(int nMajor, const std::string& keyCount)
{
    if (nMajor < 10) return "false";
    return "exists (select 1 from pg_attribute ka left join pg_attribute ta on ta.attrelid = i.indrelid and ta.attnum "
           "= i.indkey[ka.attnum - 1] where ka.attrelid = i.indexrelid and ka.attnum <= " +
           keyCount + " and " + KeyModifiedCondition("ka.attnum", "ta") + ")";
}

std::string IndexQuery(int nMajor, const std::string& schemaLiteral, const std::string& tableLiteral)
{
    // INCLUDE columns (version 11 on) follow the key columns and are no part of the key.
    const std::string keyCount = nMajor >= 11 ? "i.indnkeyatts" : "i.indnatts";
    std::string sql = "select\r\n";
    if (tableLiteral.empty())
        sql += "  c.relname as TABLE_NAME\r\n  , ";
    else
        sql += "  ";
    sql +=
        "ic.relname as INDEX_NAME\r\n"
        "  , case when i.indkey[k.attnum - 1] <> 0 then a.attname else pg_get_indexdef(i.indexrelid, k.attnum, true) "
        "end "
        "as COLUMN_NAME\r\n"
        "  , i.indisunique as ISNUNIQUE\r\n  , i.indisprimary as ISPRIMARY\r\n"
        // Bit 1 of a key column's option marks DESC.
        "  , (i.indoption[k.attnum - 1] & 1) <> 0 as ISDESC\r\n"
        // Only an index's first row is read for its definition, and deparsing it is the costly part.
        "  , case when k.attnum = 1" +
        IndexOptionCondition(nMajor) +
        " then pg_get_indexdef(i.indexrelid) end as DDL\r\n"
        "  , case when k.attnum = 1 and " +
        KeyTermsCondition(nMajor, keyCount) +
        " then pg_get_indexdef(i.indexrelid, 0, true) end as KEYDEF\r\n"
        "  , " +
        (nMajor < 10 ? std::string("false") : KeyModifiedCondition("k.attnum", "a")) +
        " as ISMODIFIED\r\nfrom\r\n  pg_index i\r\n"
        "  inner join pg_class ic\r\n    on ic.oid = i.indexrelid\r\n"
        "  inner join pg_class c\r\n    on c.oid = i.indrelid\r\n"
        "  inner join pg_namespace ns\r\n    on ns.oid = c.relnamespace\r\n"
        // The index's own attributes number its columns; a generated series would be estimated at a thousand
        // rows an index and push the plan over the JIT threshold.
        "  inner join pg_attribute k\r\n    on k.attrelid = i.indexrelid\r\n    and k.attnum <= " +
        keyCount +
        "\r\n"
        "  left join pg_attribute a\r\n    on a.attrelid = i.indrelid\r\n    and a.attnum = i.indkey[k.attnum - 1]\r\n"
        "where\r\n  ns.nspname = " +
        schemaLiteral + "\r\n";
    if (!tableLiteral.empty())
        sql += "  and c.relname = " + tableLiteral + "\r\norder by\r\n  ic.relname, k.attnum";
    else
        sql += "order by\r\n  c.relname, ic.relname, k.attnum";
    return sql;
}

} // namespace

void AddPgIndexRows(TIndexList& list, const TPgRows& rows, const TStringList& uniqueNames)
{
    std::string previous;
    TIndexInfo* current = nullptr;
    TStringList terms;
    size_t key = 0;
    for (size_t i = 0; i < rows.Rows.size(); ++i) {
        const std::string name = PgText(rows, i, "INDEX_NAME");
        if (!current || name != previous) {
            terms = IndexKeyTerms(PgText(rows, i, "KEYDEF"));
            key = 0;
        }
        TIndexColumn column{PgText(rows, i, "COLUMN_NAME"), std::nullopt};
        // A key with a collation, an operator class or a NULLS order of its own is stated as the server writes it.
        if (PgFlag(rows, i, "ISMODIFIED") && key < terms.size())
            column.Name = LowerDesc(terms[key]);
        else if (PgFlag(rows, i, "ISDESC"))
            column.Properties = TIndexColumnProperties{true, false};
        ++key;
        if (!current || name != previous) {
            const bool uniqueConstraint = IndexOfText(uniqueNames, name, false) >= 0;
            current = &list.AddIndexInfo(name, TIndexColumnList{column}, PgFlag(rows, i, "ISPRIMARY"),
                                         PgFlag(rows, i, "ISNUNIQUE"), uniqueConstraint);
            current->Option = IndexOption(PgText(rows, i, "DDL"));
            previous = name;
        } else {
            current->ColumnList.push_back(std::move(column));
        }
    }
}

std::unique_ptr<TIndexList> TDBVendorOp_PostgreSQL::CreateIndexList(TKdExConnection& connection,
                                                                    const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    schema = DefaultSchema(connection, schema);
    auto list = std::make_unique<TIndexList>();

    TStringList uniqueNames;
    try {
        const TPgRows rows = KindRows(
            connection, "unique", schema, table, "TABLE_NAME",
            [&] { return kUniqueConstraintQuery + QuoteLiteral(schema); },
            [&] { return kUniqueConstraintQuery + QuoteLiteral(schema) + " and c.relname = " + QuoteLiteral(table); },
            true);
        for (size_t i = 0; i < rows.Rows.size(); ++i) uniqueNames.push_back(PgText(rows, i, "CONSTRAINT_NAME"));
    } catch (const EDbError& e) {
        // A server without pg_constraint's columns, or a user who may not read them: no index is known to back a unique
        // constraint.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL unique constraints of " + sFullTableName + " not read: " + e.what());
    }

    try {
        const int major = GetRDBMSMajorVersionNo(connection);
        const TPgRows rows = KindRows(
            connection, "index", schema, table, "TABLE_NAME",
            [&] { return IndexQuery(major, QuoteLiteral(schema), ""); },
            [&] { return IndexQuery(major, QuoteLiteral(schema), QuoteLiteral(table)); }, true);
        AddPgIndexRows(*list, rows, uniqueNames);
    } catch (const EDbError& e) {
        // A server of the family without one of the catalogue columns, or a user who may not read them: no index is
        // known.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL indexes of " + sFullTableName + " not read: " + e.what());
    }
    return list;
}

} // namespace kdn2
