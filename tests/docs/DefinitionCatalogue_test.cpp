// /DEFINITION pages against the database's own catalogue, fact by fact, on SQLite, PostgreSQL, MariaDB and Firebird:
// a parent and a child table with foreign keys both ways (one onto the child itself), defaults of '' and of an
// expression, a descending and a prefix or expression index, a CHECK and a trigger, and on Firebird a column whose
// domain is NOT NULL with a default. Each page's columns, indexes, checks, keys and triggers must be what the
// catalogue holds, read here with queries of the test's own.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDialectSupport.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;
using Facts = std::set<std::string>;

// What one page states, section by section, each row as "cell|cell|...".
struct PageFacts {
    Facts Columns;   // name|NN, NN PK, PK or ''|default
    Facts Indexes;   // name|columns
    Facts Checks;    // name|condition (blanks, quotes and enclosing brackets left out)
    Facts Keys;      // name|columns|parent|parent columns|on delete|on update
    Facts Referrers; // name|parent columns|child|child columns|on delete|on update
    Facts Triggers;  // name|events|timing
    // name|PRIMARY KEY or UNIQUE|columns, where the reader of the catalogue gives them.
    std::optional<Facts> KeyConstraints;
    // The table's comment (one without a separator is all logical name), in the title block.
    std::string Comment;
};

std::string Unescape(std::string_view html)
{
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            const size_t end = html.find('>', i);
            if (html.substr(i, 4) == "<br>") out += '\n';
            i = end;
            continue;
        }
        if (html[i] == '&') {
            const size_t end = html.find(';', i);
            const std::string_view entity = html.substr(i, end - i + 1);
            static const std::map<std::string_view, char> kEntities = {{"&#32;", ' '},  {"&amp;", '&'},
                                                                       {"&lt;", '<'},   {"&gt;", '>'},
                                                                       {"&quot;", '"'}, {"&#39;", '\''}};
            const auto it = kEntities.find(entity);
            if (it != kEntities.end()) {
                out += it->second;
                i = end;
                continue;
            }
        }
        out += html[i];
    }
    return out;
}

// The data rows of the section captioned caption, without their number cell.
std::vector<std::vector<std::string>> SectionRows(const std::string& page, const std::string& caption)
{
    std::vector<std::vector<std::string>> rows;
    const size_t at = page.find("<caption>" + caption + "</caption>");
    if (at == std::string::npos) return rows;
    const size_t end = page.find("</table>", at);
    for (size_t tr = page.find("<tr>", at); tr < end; tr = page.find("<tr>", tr + 1)) {
        const size_t trEnd = page.find("</tr>", tr);
        std::vector<std::string> cells;
        for (size_t td = page.find("<td", tr); td < trEnd; td = page.find("<td", td + 1)) {
            const size_t open = page.find('>', td) + 1;
            cells.push_back(Unescape(std::string_view(page).substr(open, page.find("</td>", open) - open)));
        }
        if (!cells.empty()) rows.emplace_back(cells.begin() + 1, cells.end());
    }
    return rows;
}

// A condition written without blanks, quotes, a CHECK keyword or enclosing brackets, in lower case: each
// database spells the same condition its own way.
std::string Condition(std::string text)
{
    std::string out;
    for (const char c : LowerCase(text))
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '`' && c != '"') out += c;
    if (out.rfind("check", 0) == 0) out.erase(0, 5);
    while (out.size() >= 2 && out.front() == '(' && out.back() == ')') out = out.substr(1, out.size() - 2);
    return out;
}

PageFacts ReadPage(const std::string& path)
{
    const std::string page = ReadBytes(path);
    PageFacts facts;
    for (const auto& r : SectionRows(page, "カラム情報"))
        facts.Columns.insert(r[1] + "|" + (r[3].rfind("Yes", 0) == 0 ? "NN" : "") +
                             (r[3].find("(PK)") != std::string::npos ? " PK" : "") + "|" + r[4]);
    for (const auto& r : SectionRows(page, "インデックス情報")) facts.Indexes.insert(r[0] + "|" + r[1]);
    for (const auto& r : SectionRows(page, "制約情報"))
        if (r[1] == "CHECK")
            facts.Checks.insert(r[0] + "|" + Condition(r[2]));
        else if (r[1] == "PRIMARY KEY" || r[1] == "UNIQUE")
            (facts.KeyConstraints ? *facts.KeyConstraints : facts.KeyConstraints.emplace())
                .insert(r[0] + "|" + r[1] + "|" + r[2]);
    for (const auto& r : SectionRows(page, "外部キー情報"))
        facts.Keys.insert(fmt::format("{}|{}|{}|{}|{}|{}", r[0], r[1], r[2], r[3], r[4], r[5]));
    for (const auto& r : SectionRows(page, "外部キー情報(PK側)"))
        facts.Referrers.insert(fmt::format("{}|{}|{}|{}|{}|{}", r[0], r[1], r[2], r[3], r[4], r[5]));
    for (const auto& r : SectionRows(page, "トリガー情報")) facts.Triggers.insert(r[0] + "|" + r[1] + "|" + r[2]);
    const size_t title = page.find("<th>", page.find("tableinfo-caption"));
    facts.Comment = Unescape(page.substr(title + 4, page.find("</th>", title) - title - 4));
    return facts;
}

// Every row of a catalogue query with its fields joined by "|", NULL as '' and trailing blanks removed.
Facts Rows(TDbConnection& conn, const std::string& sql)
{
    Facts rows;
    auto q = conn.CreateQuery();
    q->SetSql(sql);
    auto ds = q->Open();
    for (; !ds->Eof(); ds->Next()) {
        std::string row;
        for (int i = 0; i < ds->FieldCount(); ++i) {
            std::string value = ds->Fields(i).IsNull() ? std::string() : ds->Fields(i).AsString();
            while (!value.empty() && value.back() == ' ') value.pop_back();
            row += (i ? "|" : "") + value;
        }
        rows.insert(row);
    }
    return rows;
}

// The rows with one field (by position) passed through a function.
Facts Map(const Facts& rows, size_t field, const std::function<std::string(const std::string&)>& f)
{
    Facts out;
    for (const std::string& row : rows) {
        std::vector<std::string> cells;
        for (size_t from = 0;;) {
            const size_t bar = row.find('|', from);
            cells.push_back(row.substr(from, bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        cells[field] = f(cells[field]);
        std::string joined;
        for (size_t i = 0; i < cells.size(); ++i) joined += (i ? "|" : "") + cells[i];
        out.insert(joined);
    }
    return out;
}

// The catalogue's facts about one table, by database.
using CatalogueReader =
    std::function<PageFacts(TDbConnection& conn, const std::string& schema, const std::string& table)>;

void ExpectPageMatchesCatalogue(const std::string& page, const PageFacts& expected, const std::string& label)
{
    SCOPED_TRACE(label);
    const PageFacts got = ReadPage(page);
    EXPECT_EQ(got.Columns, expected.Columns);
    EXPECT_EQ(got.Indexes, expected.Indexes);
    EXPECT_EQ(got.Checks, expected.Checks);
    EXPECT_EQ(got.Keys, expected.Keys);
    EXPECT_EQ(got.Referrers, expected.Referrers);
    EXPECT_EQ(got.Triggers, expected.Triggers);
    if (expected.KeyConstraints) EXPECT_EQ(got.KeyConstraints.value_or(Facts{}), *expected.KeyConstraints);
    EXPECT_EQ(got.Comment, expected.Comment);
}

// The one value of a catalogue query, '' when it gives no row.
std::string Value(TDbConnection& conn, const std::string& sql)
{
    const Facts rows = Rows(conn, sql);
    return rows.empty() ? std::string() : *rows.begin();
}

// The primary and unique keys of a table with their columns, from information_schema read by its owner.
Facts KeyConstraintRows(TDbConnection& conn, const std::string& schema, const std::string& table, bool mariaDb)
{
    return Rows(conn, fmt::format("select t.constraint_name, t.constraint_type, {} from "
                                  "information_schema.table_constraints t join information_schema.key_column_usage k "
                                  "on k.constraint_schema = t.constraint_schema and k.constraint_name = "
                                  "t.constraint_name and k.table_name = t.table_name where t.table_schema = '{}' and "
                                  "t.table_name = '{}' and t.constraint_type in ('PRIMARY KEY', 'UNIQUE') group by "
                                  "t.constraint_name, t.constraint_type",
                                  mariaDb ? "group_concat(k.column_name order by k.ordinal_position separator ',')"
                                          : "string_agg(k.column_name, ',' order by k.ordinal_position)",
                                  schema, table));
}

// ---- PostgreSQL ----

// The key columns of an index definition joined by "," alone; a comma inside brackets or quotes keeps its blank.
std::string TopLevelCommas(const std::string& key)
{
    std::string out;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0 && i + 1 < key.size() && key[i + 1] == ' ') {
            out += c;
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

PageFacts PgCatalogue(TDbConnection& conn, const std::string& schema, const std::string& table)
{
    const std::string where = fmt::format("n.nspname = '{}' and c.relname = '{}'", schema, table);
    PageFacts f;
    // A default shows without the cast the catalogue puts after a text: ''::character varying is ''.
    // A domain's NOT NULL and default are the column's when it has none of its own.
    f.Columns =
        Map(Rows(conn, "select a.attname, concat_ws(' ', case when a.attnotnull or ty.typnotnull then 'NN' end, "
                       "case when exists (select 1 from pg_index x where x.indrelid = c.oid and x.indisprimary "
                       "and a.attnum = any (x.indkey)) then 'PK' end), "
                       "coalesce(pg_get_expr(d.adbin, d.adrelid), ty.typdefault) from pg_attribute a join "
                       "pg_type ty on ty.oid = a.atttypid join pg_class c on c.oid = "
                       "a.attrelid join pg_namespace n on n.oid = c.relnamespace left join pg_attrdef d on "
                       "d.adrelid = a.attrelid and d.adnum = a.attnum where a.attnum > 0 and not "
                       "a.attisdropped and " +
                           where),
            2, [](const std::string& def) { return std::regex_replace(def, std::regex("::[a-z ]+$"), ""); });
    // The key part of the index's own definition: "btree (code DESC, note)".
    f.Indexes = Map(Rows(conn, "select i.relname, substring(pg_get_indexdef(x.indexrelid, 0, true) from "
                               "'USING \\w+ \\((.*)\\)$') from pg_index x join pg_class i on i.oid = x.indexrelid "
                               "join pg_class c on c.oid = x.indrelid join pg_namespace n on n.oid = c.relnamespace "
                               "where " +
                                   where),
                    1, [](const std::string& key) { return ReplaceTextAll(TopLevelCommas(key), " DESC", " desc"); });
    // The server lists NOT NULL among its CHECK constraints too.
    f.Checks = Map(Rows(conn, fmt::format("select k.constraint_name, k.check_clause from "
                                          "information_schema.check_constraints k join "
                                          "information_schema.table_constraints t on t.constraint_schema = "
                                          "k.constraint_schema and t.constraint_name = k.constraint_name where "
                                          "t.table_schema = '{}' and t.table_name = '{}'",
                                          schema, table)),
                   1, Condition);
    const std::string keys =
        "select r.conname, (select string_agg(a.attname, ',' order by k.i) from unnest(r.conkey) with ordinality "
        "k(n, i) join pg_attribute a on a.attrelid = r.conrelid and a.attnum = k.n) as fk_columns, child.relname as "
        "child, parent.relname as parent, (select string_agg(a.attname, ',' order by k.i) from unnest(r.confkey) "
        "with ordinality k(n, i) join pg_attribute a on a.attrelid = r.confrelid and a.attnum = k.n) as pk_columns, "
        "rc.delete_rule, rc.update_rule from pg_constraint r join pg_class child on child.oid = r.conrelid join "
        "pg_class parent on parent.oid = r.confrelid join pg_namespace n on n.oid = r.connamespace join "
        "information_schema.referential_constraints rc on rc.constraint_schema = n.nspname and rc.constraint_name "
        "= r.conname where r.contype = 'f' and n.nspname = '" +
        schema + "'";
    // NO ACTION, what a key does unless told otherwise, is left blank on these pages.
    const std::string rules = "nullif(delete_rule, 'NO ACTION'), nullif(update_rule, 'NO ACTION')";
    f.Keys = Rows(conn, "select conname, fk_columns, parent, pk_columns, " + rules + " from (" + keys +
                            ") k where child = '" + table + "'");
    f.Referrers = Rows(conn, "select conname, pk_columns, child, fk_columns, " + rules + " from (" + keys +
                                 ") k where parent = '" + table + "'");
    f.KeyConstraints = KeyConstraintRows(conn, schema, table, false);
    f.Comment = Value(conn, "select obj_description(c.oid, 'pg_class') from pg_class c join pg_namespace n on n.oid = "
                            "c.relnamespace where " +
                                where);
    f.Triggers = Rows(conn, fmt::format("select trigger_name, initcap(event_manipulation), initcap(action_timing) || "
                                        "' ' || lower(action_orientation) from information_schema.triggers where "
                                        "event_object_schema = '{}' and event_object_table = '{}'",
                                        schema, table));
    return f;
}

// ---- MariaDB ----

PageFacts MariaDbCatalogue(TDbConnection& conn, const std::string& schema, const std::string& table)
{
    const std::string where = fmt::format("table_schema = '{}' and table_name = '{}'", schema, table);
    PageFacts f;
    // Defaults are SQL here: '' is a text default, NULL none.
    f.Columns = Rows(conn, "select column_name, concat_ws(' ', if(is_nullable = 'NO', 'NN', null), if(column_key = "
                           "'PRI', 'PK', null)), if(column_default = 'NULL', '', column_default) from "
                           "information_schema.columns where " +
                               where);
    f.Indexes = Rows(conn, "select index_name, group_concat(concat(column_name, if(sub_part is null, '', concat('(', "
                           "sub_part, ')')), if(collation = 'D', ' desc', '')) order by seq_in_index separator ',') "
                           "from information_schema.statistics where " +
                               where + " group by index_name");
    f.Checks =
        Map(Rows(conn, fmt::format("select constraint_name, check_clause from information_schema.check_constraints "
                                   "where constraint_schema = '{}' and table_name = '{}'",
                                   schema, table)),
            1, Condition);
    const std::string keys =
        "select k.constraint_name, group_concat(k.column_name order by k.ordinal_position) as fk_columns, "
        "k.table_name as child, k.referenced_table_name as parent, group_concat(k.referenced_column_name order by "
        "k.ordinal_position) as pk_columns, r.delete_rule, r.update_rule from information_schema.key_column_usage k "
        "join information_schema.referential_constraints r on r.constraint_schema = k.constraint_schema and "
        "r.constraint_name = k.constraint_name where k.table_schema = '" +
        schema + "' group by k.constraint_name, k.table_name, k.referenced_table_name, r.delete_rule, r.update_rule";
    f.Keys = Rows(conn, "select constraint_name, fk_columns, parent, pk_columns, delete_rule, update_rule from (" +
                            keys + ") k where child = '" + table + "'");
    f.Referrers = Rows(conn, "select constraint_name, pk_columns, child, fk_columns, delete_rule, update_rule from (" +
                                 keys + ") k where parent = '" + table + "'");
    f.KeyConstraints = KeyConstraintRows(conn, schema, table, true);
    f.Comment = Value(conn, "select table_comment from information_schema.tables where " + where);
    f.Triggers = Rows(conn, fmt::format("select trigger_name, concat(upper(left(event_manipulation, 1)), "
                                        "lower(substr(event_manipulation, 2))), concat(upper(left(action_timing, 1)), "
                                        "lower(substr(action_timing, 2)), ' ', lower(action_orientation)) from "
                                        "information_schema.triggers where event_object_schema = '{}' and "
                                        "event_object_table = '{}'",
                                        schema, table));
    return f;
}

// ---- SQLite ----

PageFacts SQLiteCatalogue(TDbConnection& conn, const std::string&, const std::string& table)
{
    PageFacts f;
    // The rowid key takes no NULL whatever "notnull" says.
    f.Columns = Rows(conn, fmt::format("select name, case when \"notnull\" or pk then 'NN' else '' end || case when pk "
                                       "then ' PK' else '' end, dflt_value "
                                       "from pragma_table_info('{}')",
                                       table));
    f.Indexes =
        Rows(conn, fmt::format("select l.name, (select group_concat(x.name || case when x.\"desc\" then ' desc' "
                               "else '' end, ',') from (select * from pragma_index_xinfo(l.name) where key "
                               "order by seqno) x) from pragma_index_list('{}') l",
                               table));
    // The CREATE text is SQLite's only record of a CHECK, read here by a pattern of the test's own.
    const std::string sql = *Rows(conn, fmt::format("select sql from sqlite_master where name = '{}'", table)).begin();
    static const std::regex kCheck("(?:constraint\\s+(\\w+)\\s+)?check\\s*\\(([^()]*)\\)", std::regex::icase);
    for (std::sregex_iterator it(sql.begin(), sql.end(), kCheck), end; it != end; ++it)
        f.Checks.insert((*it)[1].str() + "|" + Condition((*it)[2].str()));
    // The access layer names a key FK_<table>_<id>, its constraint list and foreign-key list alike.
    const std::string keys =
        "select 'FK_' || m.name || '_' || p.id as name, group_concat(p.\"from\", ',') as fk_columns, m.name as child, "
        "p.\"table\" as parent, group_concat(coalesce(p.\"to\", (select t.name from pragma_table_info(p.\"table\") t "
        "where t.pk = p.seq + 1)), ',') as pk_columns, p.on_delete, p.on_update from sqlite_master m join "
        "pragma_foreign_key_list(m.name) p where m.type = 'table' group by m.name, p.id";
    f.Keys = Rows(conn, "select name, fk_columns, parent, pk_columns, on_delete, on_update from (" + keys +
                            ") where child = '" + table + "'");
    f.Referrers = Rows(conn, "select name, pk_columns, child, fk_columns, on_delete, on_update from (" + keys +
                                 ") where parent = '" + table + "'");
    f.Triggers = Rows(conn, fmt::format("select name, case when sql like '% insert %' then 'Insert' when sql like "
                                        "'% delete %' then 'Delete' else 'Update' end, case when sql like '% after %' "
                                        "then 'After row' else 'Before row' end from sqlite_master where type = "
                                        "'trigger' and tbl_name = '{}'",
                                        table));
    return f;
}

// ---- Firebird ----

std::string WithoutDefaultWord(const std::string& source)
{
    const std::string trimmed(Trim(source));
    return SameText(trimmed.substr(0, 8), "DEFAULT ") ? std::string(Trim(trimmed.substr(8))) : trimmed;
}

PageFacts FirebirdCatalogue(TDbConnection& conn, const std::string&, const std::string& table)
{
    PageFacts f;
    // A column without flags of its own has its domain's.
    f.Columns = Map(Rows(conn, "select trim(rf.rdb$field_name), iif(coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0) = "
                               "1, 'NN', '') || iif(exists (select 1 from rdb$relation_constraints k join "
                               "rdb$index_segments s on s.rdb$index_name = k.rdb$index_name where "
                               "k.rdb$constraint_type = 'PRIMARY KEY' and k.rdb$relation_name = rf.rdb$relation_name "
                               "and s.rdb$field_name = rf.rdb$field_name), ' PK', ''), "
                               "coalesce(rf.rdb$default_source, f.rdb$default_source) from "
                               "rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
                               "where rf.rdb$relation_name = '" +
                                   table + "'"),
                    2, WithoutDefaultWord);
    f.Indexes =
        Map(Rows(conn, "select trim(i.rdb$index_name), coalesce(list(trim(s.rdb$field_name) || "
                       "iif(i.rdb$index_type = 1, ' desc', ''), ','), cast(i.rdb$expression_source as varchar(200))) "
                       "from rdb$indices i left join (select * from rdb$index_segments order by rdb$field_position) s "
                       "on s.rdb$index_name = i.rdb$index_name where i.rdb$relation_name = '" +
                           table + "' group by i.rdb$index_name, cast(i.rdb$expression_source as varchar(200))"),
            // An expression key's source as written, "(lower(note))": the expression alone.
            1, [](const std::string& key) {
                std::string k(Trim(key));
                if (SameText(k.substr(0, 11), "COMPUTED BY")) k = Trim(k.substr(11));
                return k.size() >= 2 && k.front() == '(' && k.back() == ')' ? k.substr(1, k.size() - 2) : k;
            });
    f.Checks = Map(Rows(conn, "select distinct trim(r.rdb$constraint_name), cast(t.rdb$trigger_source as varchar(200)) "
                              "from rdb$relation_constraints r join rdb$check_constraints c on c.rdb$constraint_name = "
                              "r.rdb$constraint_name join rdb$triggers t on t.rdb$trigger_name = c.rdb$trigger_name "
                              "where r.rdb$constraint_type = 'CHECK' and r.rdb$relation_name = '" +
                                  table + "'"),
                   1, Condition);
    // The child's index names the parent's key index it refers to.
    const std::string keys =
        "select trim(r.rdb$constraint_name) as name, (select list(trim(s.rdb$field_name), ',') from (select * from "
        "rdb$index_segments where rdb$index_name = ci.rdb$index_name order by rdb$field_position) s) as fk_columns, "
        "trim(ci.rdb$relation_name) as child, trim(pi.rdb$relation_name) as parent, (select "
        "list(trim(s.rdb$field_name), "
        "',') from (select * from rdb$index_segments where rdb$index_name = pi.rdb$index_name order by "
        "rdb$field_position) s) as pk_columns, trim(rc.rdb$delete_rule) as del, trim(rc.rdb$update_rule) as upd from "
        "rdb$relation_constraints r join rdb$indices ci on ci.rdb$index_name = r.rdb$index_name join rdb$indices pi on "
        "pi.rdb$index_name = ci.rdb$foreign_key join rdb$ref_constraints rc on rc.rdb$constraint_name = "
        "r.rdb$constraint_name where r.rdb$constraint_type = 'FOREIGN KEY'";
    f.Keys = Rows(conn, "select name, fk_columns, parent, pk_columns, del, upd from (" + keys + ") where child = '" +
                            table + "'");
    f.Referrers = Rows(conn, "select name, pk_columns, child, fk_columns, del, upd from (" + keys +
                                 ") where parent = '" + table + "'");
    f.Comment =
        Value(conn, "select cast(rdb$description as varchar(200)) from rdb$relations where rdb$relation_name = '" +
                        table + "'");
    f.Triggers = Rows(conn, "select trim(rdb$trigger_name), decode(rdb$trigger_type, 1, 'Insert', 2, 'Insert', 3, "
                            "'Update', 4, 'Update', 5, 'Delete', 6, 'Delete'), iif(mod(rdb$trigger_type, 2) = 1, "
                            "'Before row', 'After row') from rdb$triggers where coalesce(rdb$system_flag, 0) = 0 and "
                            "rdb$relation_name = '" +
                                table + "'");
    return f;
}

struct CatalogueCase {
    const char* backend;
    std::vector<const char*> ddl;
    const char* parent; // the table names as the catalogue stores them
    const char* child;
    CatalogueReader read;
    // Other spellings of the two tables, each naming them as the database reads it ("<s>": the scratch schema).
    std::vector<std::pair<const char*, const char*>> spellings;
};

const CatalogueCase kServerCases[] = {
    {"PostgreSQL",
     {"create domain posint as integer not null default 1 check (value > 0)",
      "create table par (id int primary key, code varchar(20) not null default '', note varchar(40) default 'x', "
      "made timestamp default now(), qty int, rank posint, constraint par_qty_check check (qty > 0))",
      "create index par_code_desc on par (code desc, note)", "create index par_note_prefix on par (left(note, 10))",
      "create table chi (id int primary key, par_id int references par (id) on delete cascade, self_id int "
      "references chi (id))",
      "comment on table par is '親'", "comment on table chi is 'Child table'",
      "create function par_trg() returns trigger language plpgsql as $$ begin return new; end $$",
      "create trigger par_upd before update on par for each row execute function par_trg()"},
     "par",
     "chi",
     PgCatalogue,
     {{"PAR", "Chi"}, {"\"par\"", "\"chi\""}, {"<s>.par", "<s>.CHI"}, {"\"<s>\".\"par\"", "<s>.\"chi\""}}},
    {"MySQL",
     {"create table par (id int primary key, code varchar(20) not null default '', note varchar(40) default 'x', "
      "made datetime default current_timestamp(), qty int, amount decimal(5,2) default 0.00, yr year default 2000, "
      "stamp timestamp not null, constraint par_qty_check check (qty > 0))",
      "create index par_code_desc on par (code desc, note)", "create index par_note_prefix on par (note(10))",
      "create table chi (id int primary key, par_id int, self_id int, constraint chi_par foreign key (par_id) "
      "references par (id) on delete cascade, constraint chi_self foreign key (self_id) references chi (id))",
      "create trigger par_upd before update on par for each row set new.note = new.note",
      "create view par_v as select id, code from par", "create table kl (v int check (v > 0))",
      "alter table par comment '親'"},
     "par",
     "chi",
     MariaDbCatalogue,
     {{"`par`", "`chi`"}, {"<s>.par", "<s>.chi"}, {"`<s>`.`par`", "`<s>`.chi"}}},
    {"InterBase",
     {"create domain d_code as varchar(20) default '' not null",
      "create table par (id integer not null primary key, code d_code, note varchar(40) default 'x', made timestamp "
      "default current_timestamp, qty integer, constraint par_qty_check check (qty > 0))",
      "create descending index par_code_desc on par (code, note)",
      "create index par_lower on par computed by (lower(note))",
      "create table chi (id integer not null primary key, par_id integer references par (id) on delete cascade, "
      "self_id integer references chi (id))",
      "create trigger par_upd for par before update as begin end", "comment on table par is '親'"},
     "PAR",
     "CHI",
     FirebirdCatalogue,
     {{"PAR", "Chi"}, {"\"PAR\"", "\"CHI\""}}},
};

std::string ConnectSwitch(const std::string& backend, const TDbConnectParams& p, const std::string& db)
{
    if (backend == "InterBase")
        return fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
    return fmt::format("/Connect={}:{}/{}@{}:{}/{}", backend == "MySQL" ? "MARIADB" : "PGSQL", p.Username, p.Password,
                       p.Server, p.Port, backend == "MySQL" ? db : "postgres");
}

// A login of the test, dropped with what it was granted when the test ends, however it ends.
struct TestRole {
    TestRole(TDbConnection& conn, std::string name, bool mariaDb) : Conn(conn), Name(std::move(name)), MariaDb(mariaDb)
    {
    }
    TDbConnection& Conn;
    std::string Name;
    bool MariaDb;
    ~TestRole()
    {
        try {
            if (MariaDb) {
                Conn.ExecDirect("drop user '" + Name + "'@'%'");
                return;
            }
            Conn.ExecDirect("drop owned by " + Name);
            Conn.ExecDirect("drop role " + Name);
        } catch (const std::exception&) {
            // The throwaway server keeps it.
        }
    }
};

std::string Spelled(std::string name, const std::string& schema)
{
    for (size_t at = name.find("<s>"); at != std::string::npos; at = name.find("<s>")) name.replace(at, 3, schema);
    return name;
}

class DefinitionCatalogue : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(DefinitionCatalogue, PagesStateWhatTheCatalogueHolds)
{
    const CatalogueCase& c = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, c.backend);
    for (const char* sql : c.ddl) db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const std::string connect = ConnectSwitch(c.backend, db.Params(), db.Name());
    const bool pg = c.backend == std::string("PostgreSQL"), mariaDb = c.backend == std::string("MySQL");
    const std::string schema = pg ? db.Name() : std::string();
    const std::string catalogueSchema = mariaDb ? db.Name() : schema;
    const TDbConnectParams& p = db.Params();

    // The whole schema, and the two tables named without their schema and in every other spelling.
    struct Run {
        std::string label, connect;
        std::vector<std::string> switches;
    };
    std::vector<Run> runs;
    if (!pg && !mariaDb) runs.push_back({"names", connect, {std::string("/TableName=") + c.parent + "," + c.child}});
    if (!pg && c.backend != std::string("InterBase")) runs.push_back({"schema", connect, {"/SchemaName=" + db.Name()}});
    std::vector<std::optional<TestRole>> roles(2);
    std::string namesConnect = connect, readerConnect;
    if (pg) {
        // A role named after the scratch schema finds bare names there: "$user" leads the default search path.
        const std::string password = "pw" + db.Name();
        db.Conn().ExecDirect(fmt::format("create role {} login password '{}'", db.Name(), password));
        roles[0].emplace(db.Conn(), db.Name(), false);
        db.Conn().ExecDirect(fmt::format("grant usage on schema {0} to {0}", db.Name()));
        for (const char* table : {c.parent, c.child})
            db.Conn().ExecDirect(fmt::format("alter table {0}.{1} owner to {0}", db.Name(), table));
        namesConnect = fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", db.Name(), password, p.Server, p.Port);
        // A reader with SELECT alone, whom information_schema shows neither keys, checks nor triggers.
        const std::string reader = "ro" + db.Name();
        db.Conn().ExecDirect(fmt::format("create role {} login password '{}'", reader, password));
        roles[1].emplace(db.Conn(), reader, false);
        db.Conn().ExecDirect(fmt::format("grant usage on schema {0} to {1}", db.Name(), reader));
        db.Conn().ExecDirect(fmt::format("grant select on all tables in schema {0} to {1}", db.Name(), reader));
        readerConnect = fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", reader, password, p.Server, p.Port);
    } else if (mariaDb) {
        const std::string reader = "ro" + db.Name(), password = "pw" + db.Name();
        db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", reader, password));
        roles[1].emplace(db.Conn(), reader, true);
        db.Conn().ExecDirect(fmt::format("grant select on {}.* to '{}'@'%'", db.Name(), reader));
        readerConnect = fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", reader, password, p.Server, p.Port, db.Name());
    }
    if (pg || mariaDb) {
        runs.push_back({"schema", connect, {"/SchemaName=" + db.Name()}});
        runs.push_back({"names", namesConnect, {std::string("/TableName=") + c.parent + "," + c.child}});
        runs.push_back({"reader schema", readerConnect, {"/SchemaName=" + db.Name()}});
        const std::string qualified = db.Name() + "." + c.parent + "," + db.Name() + "." + c.child;
        runs.push_back({"reader names", readerConnect, {"/TableName=" + qualified}});
    }
    for (const auto& [parent, child] : c.spellings) {
        const std::string names = Spelled(parent, db.Name()) + "," + Spelled(child, db.Name());
        runs.push_back({"spelled " + names, pg ? namesConnect : connect, {"/TableName=" + names}});
        if (!readerConnect.empty() && names.find(db.Name()) != std::string::npos)
            runs.push_back({"reader spelled " + names, readerConnect, {"/TableName=" + names}});
    }
    TempDir out;
    int n = 0;
    for (const auto& run : runs) {
        const std::string folder = out.file(std::to_string(++n));
        fs::create_directory(folder);
        std::vector<std::string> args = {"/DEFINITION", run.connect, "/FolderName=" + folder, "/WithSchema=False"};
        args.insert(args.end(), run.switches.begin(), run.switches.end());
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << run.label << ": " << r.out;
        EXPECT_EQ(HtmlFaults(folder), "");
        // A reader without SHOW VIEW gets the view's page, which says why it lacks the source.
        if (mariaDb && run.label == "reader schema") {
            EXPECT_NE(ReadBytes(folder + "/tables/par_v.html").find("SHOW&#32;VIEW&#32;command&#32;denied"),
                      std::string::npos);
            // A table without keys keeps its checks too.
            EXPECT_EQ(ReadPage(folder + "/tables/kl.html").Checks, c.read(db.Conn(), catalogueSchema, "kl").Checks);
        }
        // One page per table, whatever the spelling.
        if (run.label.rfind("schema") == std::string::npos)
            EXPECT_EQ(PageFiles(folder + "/tables").size(), 2u) << run.label;
        for (const std::string table : {c.parent, c.child}) {
            PageFacts expected = c.read(db.Conn(), catalogueSchema, table);
            // MariaDB shows triggers only to those who hold the TRIGGER privilege, rightly.
            if (mariaDb && run.label.rfind("reader", 0) == 0) expected.Triggers.clear();
            ExpectPageMatchesCatalogue(folder + "/tables/" + table + ".html", expected, run.label + " " + table);
        }
    }

    // A name that denotes no table ends the run before any page is written; so does one spelled against the
    // database's own rule.
    const std::string wrongCase = pg ? "\"PAR\"" : mariaDb ? "PAR" : "\"par\"";
    for (const std::string& missing : {std::string("nosuch"), wrongCase}) {
        const std::string folder = out.file("missing" + std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", pg ? namesConnect : connect, "/FolderName=" + folder,
                                   "/TableName=" + std::string(c.parent) + "," + missing});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder + "/index.html"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DefinitionCatalogue, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.backend); });

TEST(DefinitionCatalogueSQLite, PagesStateWhatTheCatalogueHolds)
{
    TempDir dir;
    const std::string file = dir.file("shop.db");
    // The sqlite3 shell, since a trigger body holds semicolons that a script split would cut at.
    const auto made = RunProgramAt(
        "/usr/bin/sqlite3", {file},
        "create table par (id integer primary key, code varchar(20) not null default '', note varchar(40) default "
        "'x', made timestamp default current_timestamp, qty int, constraint par_qty_check check (qty > 0));\n"
        "create index par_code_desc on par (code desc, note);\n"
        "create unique index par_note on par (note);\n"
        // A reference without columns names the parent's key.
        "create table chi (id integer primary key, par_id int references par (id) on delete cascade, self_id int "
        "references chi);\n"
        "create trigger par_upd before update on par begin select 1; end;\n");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = file;
    conn->Open(p);
    // Every spelling SQLite reads as these tables; the pages are named by the tables.
    int n = 0;
    for (const std::string names : {"par,chi", "PAR,Chi", "\"par\",\"chi\"", "main.par,main.chi", "par,chi,PAR"}) {
        const std::string folder = dir.file(std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", "/Connect=SQLITE:@/" + file, "/TableName=" + names,
                                   "/FolderName=" + folder, "/WithSchema=False"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(HtmlFaults(folder), "");
        EXPECT_EQ(PageFiles(folder + "/tables"), (std::set<std::string>{"par.html", "chi.html"})) << names;
        for (const std::string table : {"par", "chi"})
            ExpectPageMatchesCatalogue(folder + "/tables/" + table + ".html", SQLiteCatalogue(*conn, "", table),
                                       names + " " + table);
    }
    for (const std::string missing : {"nosuch", "temp.par"}) {
        const std::string folder = dir.file(std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram(
            {"/DEFINITION", "/Connect=SQLITE:@/" + file, "/TableName=par," + missing, "/FolderName=" + folder});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder + "/index.html"));
    }
}

// What SQLite keeps of an index only in its CREATE text (an expression key, a partial index's condition), and key
// columns that take NULL: judged by the CREATE texts and by what the database lets in.
TEST(DefinitionCatalogueSQLite, ExpressionKeysConditionsAndNullableKeys)
{
    TempDir dir;
    const std::string file = dir.file("kv.db");
    const auto made = RunProgramAt("/usr/bin/sqlite3", {file},
                                   "create table kv (code text primary key, a int, b text);\n"
                                   "create unique index ux on kv (lower(b), a);\n"
                                   "create index px on kv (a desc) where a > 0;\n"
                                   "create table r (id integer primary key, x text);\n"
                                   "create table w (k text primary key, v int) without rowid;\n");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string folder = dir.file("out");
    fs::create_directory(folder);
    const auto r =
        RunProgram({"/DEFINITION", "/Connect=SQLITE:@/" + file, "/TableName=kv,r,w", "/FolderName=" + folder});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = file;
    conn->Open(p);

    // Each index as the page states it: name|columns|unique|option; as its CREATE text and the pragma state it.
    Facts got, expected;
    for (const auto& row : SectionRows(ReadBytes(folder + "/tables/kv.html"), "インデックス情報"))
        if (row[0] != "autoindex0") got.insert(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3]);
    static const std::regex kIndex(R"(\((.*)\)\s*(?:where\s+(.*))?$)", std::regex::icase);
    for (const std::string& index :
         Rows(*conn, "select l.name || '|' || l.\"unique\" || '|' || m.sql from "
                     "pragma_index_list('kv') l join sqlite_master m on m.name = l.name where m.sql is not null")) {
        const std::vector<std::string> parts = {index.substr(0, index.find('|')), index.substr(index.find('|') + 1, 1),
                                                index.substr(index.find('|', index.find('|') + 1) + 1)};
        std::smatch m;
        ASSERT_TRUE(std::regex_search(parts[2], m, kIndex)) << parts[2];
        expected.insert(parts[0] + "|" + ReplaceTextAll(TopLevelCommas(m[1].str()), " DESC", " desc") + "|" +
                        (parts[1] == "1" ? "Yes" : "") + "|" + (m[2].matched ? "WHERE " + m[2].str() : ""));
    }
    EXPECT_EQ(got, expected);

    // A key column is stated NOT NULL exactly when the database keeps no NULL there (it refuses one, or puts a rowid
    // in its place).
    for (const auto& key : std::vector<std::pair<std::string, std::string>>{{"kv", "code"}, {"r", "id"}, {"w", "k"}}) {
        const std::string& table = key.first;
        const std::string& column = key.second;
        bool refused = false;
        conn->ExecDirect("savepoint probe");
        try {
            conn->ExecDirect(fmt::format("insert into {} ({}) values (null)", table, column));
            conn->ExecDirect(fmt::format("insert into {} ({}) values (null)", table, column));
            refused =
                *Rows(*conn, fmt::format("select count(*) from {} where {} is null", table, column)).begin() == "0";
        } catch (const std::exception&) {
            refused = true;
        }
        conn->ExecDirect("rollback to probe");
        conn->ExecDirect("release probe");
        const Facts columns = ReadPage(folder + "/tables/" + table + ".html").Columns;
        EXPECT_TRUE(std::any_of(columns.begin(), columns.end(),
                                [&](const std::string& c) {
                                    return c.rfind(column + "|" + (refused ? "NN PK" : " PK") + "|", 0) == 0;
                                }))
            << table << "." << column << " refuses NULL: " << refused;
    }
}

// The parts of SQLite's CREATE texts that its catalogue keeps nowhere else.
TEST(SQLiteCreateTexts, ChecksAndTriggerHeads)
{
    struct CheckCase {
        const char* sql;
        std::vector<TSQLiteCheck> checks;
    };
    const CheckCase checks[] = {
        {"create table t (a int check (a > 0), b text)", {{"", "a > 0"}}},
        {"create table t (a int constraint a_pos check(a>0) not null, b text, constraint \"b ok\" check (b <> 'x,y'))",
         {{"a_pos", "a>0"}, {"b ok", "b <> 'x,y'"}}},
        // A name given to another constraint is not the CHECK's; "check" inside a text or a name is no CHECK.
        {"create table t (a int constraint pk primary key check (a in (1, 2)), \"check\" text default 'check (x)')",
         {{"", "a in (1, 2)"}}},
        {"create table t (a int, /* check (no) */ b int, check (a < b), check ((a + b) > 0))",
         {{"", "a < b"}, {"", "(a + b) > 0"}}},
        {"create table t (a int)", {}},
    };
    for (const auto& c : checks) EXPECT_EQ(SQLiteCheckConstraints(c.sql), c.checks) << c.sql;

    struct IndexCase {
        const char* sql;
        std::vector<std::string> keys;
        const char* where;
    };
    const IndexCase indexes[] = {
        {"create unique index ux on child (lower(b), a)", {"lower(b)", "a"}, ""},
        {"CREATE INDEX \"on (x)\" ON \"t(1)\" (substr(b, 1, 2) DESC, \"a,b\" collate nocase asc) WHERE c > 0 and d "
         "in (1, 2)",
         {"substr(b, 1, 2)", "\"a,b\" collate nocase"},
         "c > 0 and d in (1, 2)"},
        {"create index i on t (a)", {"a"}, ""},
    };
    for (const auto& c : indexes) {
        const TSQLiteIndexText text = SQLiteIndexText(c.sql);
        EXPECT_EQ(text.Keys, c.keys) << c.sql;
        EXPECT_EQ(text.Where, c.where) << c.sql;
    }

    struct TriggerCase {
        const char* sql;
        const char* facts; // events|columns|timing|when
    };
    const TriggerCase triggers[] = {
        {"create trigger t1 before update of \"a b\", c on t begin select 1; end", "U|a b,c|2|"},
        {"CREATE TEMP TRIGGER IF NOT EXISTS main.t2 AFTER INSERT ON t FOR EACH ROW WHEN new.a > 0 BEGIN select 1; END",
         "I||3|new.a > 0"},
        {"create trigger t3 instead of delete on v begin delete from t; end", "D||5|"},
        // Without BEFORE or AFTER a trigger fires before the row changes.
        {"create trigger \"after\" update on t when (select count(*) from t) > 1 begin select 1; end",
         "U||2|(select count(*) from t) > 1"},
    };
    for (const auto& c : triggers) {
        TTriggerInfo info;
        ReadSQLiteTriggerHead(c.sql, info);
        EXPECT_EQ(fmt::format("{}{}{}|{}|{}|{}", info.UseInsert ? "I" : "", info.UseUpdate ? "U" : "",
                              info.UseDelete ? "D" : "", info.ColumnNames, static_cast<int>(info.Timing),
                              info.WhenExpression),
                  c.facts)
            << c.sql;
    }
}

} // namespace
} // namespace kdn2::test
