// SQLite answers to the metadata kinds, read from pragma_table_list and the other pragma functions with every
// restriction bound or compared, never spliced into the SQL text; over the library's own connection, or over another
// back end's connection to a SQLite database (sqliteodbc).
#include "dbaccess/sqlite/common.h"

#include "base/uTextUtils.h"
#include "dbaccess/sqlite/uSQLiteBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>

namespace kdn2::sqlite {

namespace {

using Row = std::vector<TVariant>;

// Runs sql with its ?1, ?2 ... given args and hands each row's columns as text (NULL as empty) to onRow: over the
// library's own handle, or over a connection of another back end that reaches a SQLite database (its ODBC driver).
using RowReader = std::function<void(const std::string& sql, const std::vector<std::string>& args,
                                     const std::function<void(const std::vector<std::string>&)>& onRow)>;

// Lets each caller pass its row callback as a plain lambda; it becomes the std::function that
// RowReader expects only at this call, so every metadata query goes through the same reader,
// whichever connection it wraps.
template <typename F>
void ForEachRow(const RowReader& read, const std::string& sql, const std::vector<std::string>& args, F onRow)
{
    read(sql, args, onRow);
}

// Prepares sql as a single statement, binds args to ?1, ?2 ... in order, and steps it to the end.
// Each row's columns are handed over as text. The same vector is refilled for every row, so onRow
// must copy whatever it keeps.
void ReadRows(SQLiteConnection& conn, const std::string& sql, const std::vector<std::string>& args,
              const std::function<void(const std::vector<std::string>&)>& onRow)
{
    TDbParams none;
    // No markers and no parameters are given, so the numbered ?1, ?2 of the metadata queries reach
    // SQLite as written.
    const SentSql sent = RewriteMarkers(sql, {}, none);
    StmtHandle stmt = PrepareOne(conn, sent);
    // Every argument is bound as text, table and schema names included. No dateText is passed, so
    // SQLite takes its own copy of each value.
    for (size_t i = 0; i < args.size(); ++i) BindValue(conn, stmt.get(), static_cast<int>(i + 1), args[i], ftString);
    const int columns = sqlite3_column_count(stmt.get());
    std::vector<std::string> values(static_cast<size_t>(columns));
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const auto* text = sqlite3_column_text(stmt.get(), c);
            // sqlite3_column_text gives a null pointer for NULL, which becomes an empty string.
            // Callers therefore cannot tell NULL from empty text, and MetaColumns relies on this
            // when it reports an empty default as null.
            values[static_cast<size_t>(c)] = text ? reinterpret_cast<const char*>(text) : "";
        }
        onRow(values);
    }
    // The loop stops at the first result other than SQLITE_ROW. SQLITE_DONE is the normal end; an
    // error or an interrupt raises with sent, so a position can be placed in the query text.
    if (rc != SQLITE_DONE) RaiseError(conn, rc, &sent);
}

// The same through a runner of queries with ":name" parameters (another back end's connection): ?n becomes :an.
void ReadRows(const TSQLiteQueryRunner& run, const std::string& sql, const std::vector<std::string>& args,
              const std::function<void(const std::vector<std::string>&)>& onRow)
{
    // The numbers are replaced from the highest down, so a marker such as ?12 is rewritten whole
    // before ?1 could match its first two characters.
    std::string text = sql;
    for (size_t i = args.size(); i > 0; --i) text = ReplaceTextAll(text, fmt::format("?{}", i), fmt::format(":a{}", i));
    auto ds = run(text, args);
    // The field count is read once to size the buffer, and rows are read from the data set's
    // current position until Eof.
    std::vector<std::string> values(static_cast<size_t>(ds->FieldCount()));
    for (; !ds->Eof(); ds->Next()) {
        for (int c = 0; c < ds->FieldCount(); ++c)
            values[static_cast<size_t>(c)] = ds->Fields(c).IsNull() ? std::string() : ds->Fields(c).AsString();
        onRow(values);
    }
}

// Each metadata column is declared as a wide string of size 255, including those whose rows carry
// integers, such as POSITION and NULLABLE.
std::vector<TFieldDef> Defs(std::initializer_list<const char*> names)
{
    std::vector<TFieldDef> defs;
    for (const char* n : names) {
        TFieldDef d;
        d.FieldName = n;
        d.DataType = ftWideString;
        d.Size = 255;
        defs.push_back(std::move(d));
    }
    return defs;
}

// A table-name restriction: trimmed, and one pair of enclosing square brackets removed (dialects pass names
// that may still carry them).
std::string TableRestriction(const TDbOptions& r)
{
    // Trimming comes first, so " [My Table] " becomes "My Table". A single bracket at one end
    // only, as in "[a", is left as it is.
    std::string name(TrimChars(r.Get("TABLE_NAME"), " \t\r\n"));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return name;
}

// SQLite names compare ignoring ASCII case, as SQLite itself compares them.
bool Matches(const std::string& restriction, const std::string& value)
{
    // An empty restriction admits every value.
    return restriction.empty() || SameText(restriction, value);
}

// The schema a row reports: the main database has none, attached ones and "temp" their name.
std::string ReportedSchema(const std::string& schema) { return schema == "main" ? std::string() : schema; }

struct TableRef {
    std::string Schema; // as SQLite names it ("main", "temp", attached name)
    std::string Name;
    std::string Type; // TABLE, VIEW, SYSTEM TABLE
};

// The tables and views that the schema and table restrictions admit.
std::vector<TableRef> Tables(const RowReader& conn, const TDbOptions& r, const std::string& schemaKey)
{
    const std::string schema(TrimChars(r.Get(schemaKey), " \t\r\n"));
    const std::string table = TableRestriction(r);
    std::vector<TableRef> out;
    // The sort puts the main database first, then the other schemas by name, each listed by table
    // name. Every restriction is applied in C++ to the rows, not in the SQL.
    ForEachRow(conn, "SELECT schema, name, type FROM pragma_table_list ORDER BY schema = 'main' DESC, schema, name", {},
               [&](const std::vector<std::string>& v) {
                   const std::string& s = v[0];
                   const std::string& name = v[1];
                   // A schema restriction of "main" is compared with the reported name, which is
                   // empty for main. The second clause is what lets "main" admit main's own
                   // tables, while any other restriction must equal the schema name ignoring case.
                   if (!schema.empty() && !SameText(schema, ReportedSchema(s)) &&
                       !(SameText(schema, "main") && s == "main"))
                       return;
                   if (!Matches(table, name)) return;
                   std::string type = "TABLE";
                   if (v[2] == "view") type = "VIEW";
                   // Shadow tables and names starting with "sqlite_" become SYSTEM TABLE, even
                   // when SQLite lists them as views. rfind(..., 0) == 0 tests for that prefix.
                   if (v[2] == "shadow" || name.rfind("sqlite_", 0) == 0) type = "SYSTEM TABLE";
                   out.push_back({s, name, type});
               });
    return out;
}

struct ColumnInfo {
    std::string Name, Type, Default;
    bool NotNull = false;
    int PrimaryKey = 0;
};

std::vector<ColumnInfo> Columns(const RowReader& conn, const TableRef& t)
{
    std::vector<ColumnInfo> out;
    // ?1 is the table name and ?2 the schema. Only a hidden value of exactly "1" is skipped;
    // columns with any other hidden value are kept.
    ForEachRow(conn, "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1, ?2)",
               {t.Name, t.Schema}, [&](const std::vector<std::string>& v) {
                   // Hidden columns of virtual tables are no columns a user selects.
                   if (v[5] == "1") return;
                   // pk holds the column's 1-based place in the primary key, or 0 when the column
                   // is not part of it. atoi turns an empty value into 0.
                   out.push_back({v[0], v[1], v[3], v[2] == "1", std::atoi(v[4].c_str())});
               });
    return out;
}

struct IndexInfo {
    std::string Name;     // as reported
    std::string RealName; // as SQLite knows it
    bool Unique = false;
    std::string Origin; // c (CREATE INDEX), u (UNIQUE), pk
};

std::vector<IndexInfo> Indexes(const RowReader& conn, const TableRef& t)
{
    std::vector<IndexInfo> out;
    // The list is ordered by descending seq. RealName keeps SQLite's own name so that IndexColumns
    // can still look up the columns of an index that is renamed to "autoindex0" here.
    ForEachRow(conn, "SELECT name, \"unique\", origin FROM pragma_index_list(?1, ?2) ORDER BY seq DESC",
               {t.Name, t.Schema}, [&](const std::vector<std::string>& v) {
                   // The index behind an unnamed primary key goes by the name the provider's lists give it.
                   const std::string name = v[2] == "pk" ? std::string("autoindex0") : v[0];
                   out.push_back({name, v[0], v[1] == "1", v[2]});
               });
    return out;
}

std::vector<std::string> IndexColumns(const RowReader& conn, const TableRef& t, const std::string& realName,
                                      std::vector<std::string>* sortOrders = nullptr)
{
    std::vector<std::string> out;
    // key = 1 keeps only the indexed columns, in key order. sortOrders, when given, grows in step
    // with out, so element k of each belongs to the same column.
    ForEachRow(conn, "SELECT name, \"desc\" FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 ORDER BY seqno",
               {realName, t.Schema}, [&](const std::vector<std::string>& v) {
                   out.push_back(v[0]);
                   if (sortOrders) sortOrders->push_back(v[1] == "1" ? "DESC" : "ASC");
               });
    return out;
}

struct ConstraintInfo {
    std::string Name, Type;
    std::vector<std::string> Columns;
};

// Name given by "CONSTRAINT name PRIMARY KEY" in the table's SQL, if any.
std::string PrimaryKeyName(const RowReader& conn, const TableRef& t)
{
    std::string sql;
    // Only main and temp are searched. For a table of an attached schema the name comes back
    // empty, and Constraints then calls the key "autoindex0".
    const std::string master = t.Schema == "temp" ? "sqlite_temp_master" : "sqlite_master";
    if (t.Schema != "main" && t.Schema != "temp") return {};
    // When no row matches, sql stays empty and the scan below finds no name.
    ForEachRow(conn, "SELECT sql FROM " + master + " WHERE type = 'table' AND name = ?1", {t.Name},
               [&](const std::vector<std::string>& v) { sql = v[0]; });
    // Scan words outside quotes for CONSTRAINT <name> PRIMARY.
    std::vector<std::string> words;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        // A quoted or bracketed identifier becomes one word without its quotes, and a doubled
        // closing quote inside it stands for one quote character (not inside brackets). A string
        // literal becomes the single word "'", so its contents can never match. An unclosed quote
        // runs to the end of the text, and i then passes the end and stops the loop.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            std::string w;
            while (j < sql.size()) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        w += close;
                        j += 2;
                        continue;
                    }
                    break;
                }
                w += sql[j++];
            }
            words.push_back(c == '\'' ? "'" : w);
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
            size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                      static_cast<unsigned char>(sql[j]) >= 0x80))
                ++j;
            words.push_back(sql.substr(i, j - i));
            i = j;
        } else {
            // Each punctuation character is a word of its own, and blanks are dropped. For
            // "CONSTRAINT pk_t PRIMARY KEY (id)" the words are CONSTRAINT, pk_t, PRIMARY, KEY, (,
            // id, ).
            if (!std::isspace(static_cast<unsigned char>(c))) words.emplace_back(1, c);
            ++i;
        }
    }
    // The first CONSTRAINT x PRIMARY triple wins; in the example above it returns "pk_t".
    for (size_t k = 0; k + 2 < words.size(); ++k)
        if (SameText(words[k], "CONSTRAINT") && SameText(words[k + 2], "PRIMARY")) return words[k + 1];
    return {};
}

std::vector<ConstraintInfo> Constraints(const RowReader& conn, const TableRef& t)
{
    std::vector<ConstraintInfo> out;
    ConstraintInfo pk;
    pk.Type = "PRIMARY KEY";
    std::vector<std::pair<int, std::string>> keyColumns;
    for (const auto& c : Columns(conn, t))
        if (c.PrimaryKey > 0) keyColumns.emplace_back(c.PrimaryKey, c.Name);
    // Sorting on the key position gives the declared key order. For PRIMARY KEY (b, a), b has
    // position 1 and a has position 2, so the list is [b, a].
    std::sort(keyColumns.begin(), keyColumns.end());
    for (auto& kc : keyColumns) pk.Columns.push_back(kc.second);
    if (!pk.Columns.empty()) {
        pk.Name = PrimaryKeyName(conn, t);
        // An unnamed primary key goes by the name of its index in the provider's lists.
        if (pk.Name.empty()) pk.Name = "autoindex0";
        out.push_back(std::move(pk));
    }
    // Only indexes that come from a UNIQUE constraint (origin "u") are listed. A CREATE UNIQUE
    // INDEX has origin "c" and is not a constraint, and the primary key's index is already covered
    // above.
    for (const auto& ix : Indexes(conn, t)) {
        if (ix.Origin != "u") continue;
        out.push_back({ix.Name, "UNIQUE", IndexColumns(conn, t, ix.RealName)});
    }
    std::vector<ConstraintInfo> foreign;
    // Each row is one column of a foreign key. Because the rows are ordered by id, the rows of one
    // key are adjacent and collect under one entry. Id 0 of table orders with two columns gives
    // "FK_orders_0" with both columns, the keys coming from the highest id down.
    ForEachRow(conn, "SELECT id, \"from\" FROM pragma_foreign_key_list(?1, ?2) ORDER BY id DESC, seq",
               {t.Name, t.Schema}, [&](const std::vector<std::string>& v) {
                   const std::string name = fmt::format("FK_{}_{}", t.Name, v[0]);
                   if (foreign.empty() || foreign.back().Name != name) foreign.push_back({name, "FOREIGN KEY", {}});
                   foreign.back().Columns.push_back(v[1]);
               });
    for (auto& f : foreign) out.push_back(std::move(f));
    return out;
}

std::unique_ptr<TDataSet> MetaTables(const RowReader& conn, const TDbOptions& r)
{
    auto ds = std::make_unique<TMemoryDataSet>(Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}));
    std::vector<std::string> types;
    {
        const std::string list = r.Get("TABLE_TYPE");
        size_t start = 0;
        // TABLE_TYPE is a comma-separated list, so "TABLE, VIEW" gives TABLE and VIEW. Empty
        // items, such as one after a trailing comma, are dropped, and an empty list admits every
        // type.
        while (start <= list.size() && !list.empty()) {
            const size_t comma = list.find(',', start);
            const std::string item = std::string(
                TrimChars(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                          " \t\r\n"));
            if (!item.empty()) types.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    for (const auto& t : Tables(conn, r, "TABLE_SCHEMA")) {
        if (!types.empty() &&
            std::none_of(types.begin(), types.end(), [&](const std::string& ty) { return SameText(ty, t.Type); }))
            continue;
        // The catalog is always empty.
        ds->AppendRow({std::string(), ReportedSchema(t.Schema), t.Name, t.Type});
    }
    ds->First();
    return ds;
}

std::unique_ptr<TDataSet> MetaColumns(const RowReader& conn, const TDbOptions& r)
{
    auto ds = std::make_unique<TMemoryDataSet>(
        Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION", "DATA_TYPE", "DATA_LENGTH",
              "DATA_PRECISION", "DATA_SCALE", "NULLABLE", "DEFAULT_VALUE"}));
    const std::string column(TrimChars(r.Get("COLUMN_NAME"), " \t\r\n"));
    for (const auto& t : Tables(conn, r, "TABLE_SCHEMA")) {
        int position = 0;
        for (const auto& c : Columns(conn, t)) {
            ++position;
            if (!Matches(column, c.Name)) continue;
            // Unknown declared types are read as text here whatever the connection's own setting,
            // since a RowReader carries no connection options.
            const TFieldDef def = FieldDefFromDeclaredType(c.Type, true);
            // The type name without its size, upper-cased as the pack reports it.
            const std::string base = UpperCase(std::string(TrimChars(c.Type.substr(0, c.Type.find('(')), " \t\r\n")));
            TVariant length = TNull{}, precision = TNull{}, scale = TNull{};
            // Sizes are reported only when the declaration has parentheses. A BCD type gives
            // precision and scale, any other type with a positive size gives a length, and the
            // rest stay null.
            if (c.Type.find('(') != std::string::npos) {
                if (def.DataType == ftFMTBcd) {
                    precision = static_cast<int64_t>(def.Precision);
                    scale = static_cast<int64_t>(def.Scale);
                } else if (def.Size > 0) {
                    length = static_cast<int64_t>(def.Size);
                }
            }
            // A primary-key column is reported not nullable even without NOT NULL.
            const bool nullable = !c.NotNull && c.PrimaryKey == 0;
            // position counts every listed column, including those the column restriction skips,
            // so each keeps its place in the table.
            ds->AppendRow({std::string(), ReportedSchema(t.Schema), t.Name, c.Name, static_cast<int64_t>(position),
                           base, length, precision, scale, static_cast<int64_t>(nullable ? 1 : 0),
                           c.Default.empty() ? TVariant{TNull{}} : TVariant{c.Default}});
        }
    }
    ds->First();
    return ds;
}

std::unique_ptr<TDataSet> MetaConstraints(const RowReader& conn, const TDbOptions& r, bool columns)
{
    std::unique_ptr<TMemoryDataSet> ds;
    if (columns)
        ds = std::make_unique<TMemoryDataSet>(
            Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME", "COLUMN_POSITION"}));
    else
        ds = std::make_unique<TMemoryDataSet>(
            Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"}));
    const std::string name(TrimChars(r.Get("CONSTRAINT_NAME"), " \t\r\n"));
    const std::string type(TrimChars(r.Get("CONSTRAINT_TYPE"), " \t\r\n"));
    const std::string column(TrimChars(r.Get("COLUMN_NAME"), " \t\r\n"));
    for (const auto& t : Tables(conn, r, "TABLE_SCHEMA")) {
        // Views are skipped, since no constraints are read for them. The type restriction applies
        // only to the constraint list, and the column restriction only to the column list.
        if (t.Type == "VIEW") continue;
        for (const auto& c : Constraints(conn, t)) {
            if (!Matches(name, c.Name)) continue;
            if (!columns) {
                if (!Matches(type, c.Type)) continue;
                ds->AppendRow({std::string(), ReportedSchema(t.Schema), t.Name, c.Name, c.Type});
                continue;
            }
            // The position counts all of the constraint's columns, so a filtered row keeps its
            // place in the key.
            int64_t position = 0;
            for (const auto& col : c.Columns) {
                ++position;
                if (!Matches(column, col)) continue;
                ds->AppendRow({std::string(), ReportedSchema(t.Schema), t.Name, c.Name, col, position});
            }
        }
    }
    ds->First();
    return ds;
}

std::unique_ptr<TDataSet> MetaIndexes(const RowReader& conn, const TDbOptions& r, bool columns)
{
    std::unique_ptr<TMemoryDataSet> ds;
    if (columns)
        ds = std::make_unique<TMemoryDataSet>(
            Defs({"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME",
                  "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"}));
    else
        ds = std::make_unique<TMemoryDataSet>(Defs(
            {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME", "UNIQUE"}));
    const std::string indexSchema(TrimChars(r.Get("INDEX_SCHEMA"), " \t\r\n"));
    const std::string indexName(TrimChars(r.Get("INDEX_NAME"), " \t\r\n"));
    const std::string column(TrimChars(r.Get("COLUMN_NAME"), " \t\r\n"));
    for (const auto& t : Tables(conn, r, "TABLE_SCHEMA")) {
        if (t.Type == "VIEW") continue;
        const std::string schema = ReportedSchema(t.Schema);
        // An INDEX_SCHEMA of "main" also admits the main database, whose reported schema is empty.
        if (!Matches(indexSchema, schema) && !(SameText(indexSchema, "main") && schema.empty())) continue;
        for (const auto& ix : Indexes(conn, t)) {
            if (!Matches(indexName, ix.Name)) continue;
            if (!columns) {
                // The index catalog is empty, and the index schema is always the table's own.
                ds->AppendRow({std::string(), schema, t.Name, std::string(), schema, ix.Name,
                               static_cast<int64_t>(ix.Unique ? 1 : 0)});
                continue;
            }
            std::vector<std::string> orders;
            const auto names = IndexColumns(conn, t, ix.RealName, &orders);
            for (size_t k = 0; k < names.size(); ++k) {
                if (!Matches(column, names[k])) continue;
                ds->AppendRow({std::string(), schema, t.Name, std::string(), schema, ix.Name, names[k],
                               static_cast<int64_t>(k + 1), orders[k]});
            }
        }
    }
    ds->First();
    return ds;
}

// Each kind is read through the same RowReader, so the own connection and the runner of another
// back end give the same rows.
std::unique_ptr<TDataSet> MetaData(const RowReader& conn, const std::string& kind, const TDbOptions& r)
{
    switch (DbMetaKindOf(kind, kBackendName)) {
    case TDbMetaKind::Tables: return MetaTables(conn, r);
    case TDbMetaKind::Columns: return MetaColumns(conn, r);
    case TDbMetaKind::Constraints: return MetaConstraints(conn, r, false);
    case TDbMetaKind::ConstraintColumns: return MetaConstraints(conn, r, true);
    case TDbMetaKind::Indexes: return MetaIndexes(conn, r, false);
    case TDbMetaKind::IndexColumns: return MetaIndexes(conn, r, true);
    // SQLite has no stored routines: the kinds exist with their fields and no rows.
    case TDbMetaKind::Procedures:
        return std::make_unique<TMemoryDataSet>(
            Defs({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"}));
    case TDbMetaKind::ProcedureParameters:
        return std::make_unique<TMemoryDataSet>(
            Defs({"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME", "POSITION", "DIRECTION",
                  "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE"}));
    }
    return nullptr; // not reached: every kind has its case
}

} // namespace

// conn is captured by reference, which lasts only for this call: the data sets are built in memory
// before MetaData returns.
std::unique_ptr<TDataSet> OpenMetaData(SQLiteConnection& conn, const std::string& kind, const TDbOptions& r)
{
    return MetaData(
        [&conn](const std::string& sql, const std::vector<std::string>& args,
                const std::function<void(const std::vector<std::string>&)>& onRow) {
            ReadRows(conn, sql, args, onRow);
        },
        kind, r);
}

} // namespace kdn2::sqlite

namespace kdn2 {

// The same answers over another back end's connection to a SQLite database. The queries reach it
// through run with ":a1", ":a2" markers.
std::unique_ptr<TDataSet> SQLiteMetaData(const TSQLiteQueryRunner& run, const std::string& kind,
                                         const TDbOptions& restrictions)
{
    return sqlite::MetaData(
        [&run](const std::string& sql, const std::vector<std::string>& args,
               const std::function<void(const std::vector<std::string>&)>& onRow) {
            sqlite::ReadRows(run, sql, args, onRow);
        },
        kind, restrictions);
}

} // namespace kdn2
