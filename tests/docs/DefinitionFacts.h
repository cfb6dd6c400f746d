// What a /DEFINITION page states, read section by section, and the same facts read from each database's own catalogue
// with queries of the tests' own (PostgreSQL, MariaDB, SQLite, Firebird), so a page can be compared fact by fact.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

namespace kdn2::test {

using Facts = std::set<std::string>;

// What one page states, section by section, each row as "cell|cell|...".
struct PageFacts {
    Facts Columns;    // name|NN, NN PK, PK or ''|default
    Facts Indexes;    // name|columns
    Facts Checks;     // name|condition (blanks, quotes and enclosing brackets left out)
    Facts Keys;       // name|columns|parent|parent columns|on delete|on update
    Facts Referrers;  // name|parent columns|child|child columns|on delete|on update
    Facts Triggers;   // name|events|timing
    Facts Exclusions; // name|definition (as Condition writes a CHECK's)
    // name|PRIMARY KEY or UNIQUE|columns, where the reader of the catalogue gives them.
    std::optional<Facts> KeyConstraints;
    // The table's comment (one without a separator is all logical name), in the title block.
    std::string Comment;
};

inline std::string Unescape(std::string_view html)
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

// The cells of each row of the section captioned caption as the page holds them (escaped, links and all), the
// number cell first.
inline std::vector<std::vector<std::string>> SectionCells(const std::string& page, const std::string& caption)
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
            cells.push_back(page.substr(open, page.find("</td>", open) - open));
        }
        if (!cells.empty()) rows.push_back(std::move(cells));
    }
    return rows;
}

// The data rows of the section captioned caption, without their number cell, as text.
inline std::vector<std::vector<std::string>> SectionRows(const std::string& page, const std::string& caption)
{
    std::vector<std::vector<std::string>> rows;
    for (const auto& cells : SectionCells(page, caption)) {
        std::vector<std::string> row;
        for (size_t i = 1; i < cells.size(); ++i) row.push_back(Unescape(cells[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A condition written without blanks, quotes, a CHECK keyword or enclosing brackets, in lower case: each
// database spells the same condition its own way.
inline std::string Condition(std::string text)
{
    std::string out;
    for (const char c : LowerCase(text))
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '`' && c != '"') out += c;
    if (out.rfind("check", 0) == 0) out.erase(0, 5);
    while (out.size() >= 2 && out.front() == '(' && out.back() == ')') out = out.substr(1, out.size() - 2);
    return out;
}

inline PageFacts ReadPage(const std::string& path)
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
        else if (r[1] == "EXCLUDE")
            facts.Exclusions.insert(r[0] + "|" + Condition(r[2]));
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
inline Facts Rows(TDbConnection& conn, const std::string& sql)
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
inline Facts Map(const Facts& rows, size_t field, const std::function<std::string(const std::string&)>& f)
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

inline void ExpectPageMatchesCatalogue(const std::string& page, const PageFacts& expected, const std::string& label)
{
    SCOPED_TRACE(label);
    const PageFacts got = ReadPage(page);
    EXPECT_EQ(got.Columns, expected.Columns);
    EXPECT_EQ(got.Indexes, expected.Indexes);
    EXPECT_EQ(got.Checks, expected.Checks);
    EXPECT_EQ(got.Keys, expected.Keys);
    EXPECT_EQ(got.Referrers, expected.Referrers);
    EXPECT_EQ(got.Triggers, expected.Triggers);
    EXPECT_EQ(got.Exclusions, expected.Exclusions);
    if (expected.KeyConstraints) EXPECT_EQ(got.KeyConstraints.value_or(Facts{}), *expected.KeyConstraints);
    EXPECT_EQ(got.Comment, expected.Comment);
}

// The one value of a catalogue query, '' when it gives no row.
inline std::string Value(TDbConnection& conn, const std::string& sql)
{
    const Facts rows = Rows(conn, sql);
    return rows.empty() ? std::string() : *rows.begin();
}

// The primary and unique keys of a table with their columns, from information_schema read by its owner. MariaDB
// compares the view's names without letter case: "binary" keeps "Parent" and parent apart, as its tables are.
inline Facts KeyConstraintRows(TDbConnection& conn, const std::string& schema, const std::string& table, bool mariaDb)
{
    return Rows(conn,
                fmt::format("select t.constraint_name, t.constraint_type, {0} from "
                            "information_schema.table_constraints t join information_schema.key_column_usage k "
                            "on {1}k.constraint_schema = t.constraint_schema and k.constraint_name = "
                            "t.constraint_name and {1}k.table_name = t.table_name where {1}t.table_schema = '{2}' "
                            "and {1}t.table_name = '{3}' and t.constraint_type in ('PRIMARY KEY', 'UNIQUE') "
                            "group by t.constraint_name, t.constraint_type",
                            mariaDb ? "group_concat(k.column_name order by k.ordinal_position separator ',')"
                                    : "string_agg(k.column_name, ',' order by k.ordinal_position)",
                            mariaDb ? "binary " : "", schema, table));
}

// ---- PostgreSQL ----

// The key columns of an index definition joined by "," alone; a comma inside brackets or quotes keeps its blank.
inline std::string TopLevelCommas(const std::string& key)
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

// The rows "o" of a column a's type and each type under it, "n" steps down: a domain may stand on another domain.
inline const std::string kPgTypeChain = "with recursive ch(o, n) as (select a.atttypid, 0 union all select "
                                        "t.typbasetype, ch.n + 1 from ch join pg_type t on t.oid = ch.o and "
                                        "t.typtype = 'd') ";

inline PageFacts PgCatalogue(TDbConnection& conn, const std::string& schema, const std::string& table)
{
    const std::string where = fmt::format("n.nspname = '{}' and c.relname = '{}'", schema, table);
    PageFacts f;
    // A default shows without the cast the catalogue puts after a text: ''::character varying is ''.
    // A domain's NOT NULL and default (the nearest one) are the column's when it has none of its own, and so are
    // those of the domains under it; an identity column states its rule where a default would stand, a generated
    // column its expression and kind.
    f.Columns =
        Map(Rows(conn, "select a.attname, concat_ws(' ', case when a.attnotnull or exists (" + kPgTypeChain +
                           "select 1 from ch join pg_type ct on ct.oid = ch.o where ct.typnotnull) then 'NN' end, "
                           "case when exists (select 1 from pg_index x where x.indrelid = c.oid and x.indisprimary "
                           "and a.attnum = any (x.indkey)) then 'PK' end), "
                           "case a.attgenerated when 's' then pg_get_expr(d.adbin, d.adrelid) || ' STORED' when 'v' "
                           "then pg_get_expr(d.adbin, d.adrelid) || ' VIRTUAL' else coalesce(pg_get_expr(d.adbin, "
                           "d.adrelid), (" +
                           kPgTypeChain +
                           "select ct.typdefault from ch join pg_type ct on ct.oid = ch.o where ct.typdefault is not "
                           "null order by ch.n limit 1), case a.attidentity when 'a' then 'GENERATED ALWAYS AS "
                           "IDENTITY' "
                           "when 'd' then 'GENERATED BY DEFAULT AS IDENTITY' end) end from pg_attribute a join "
                           "pg_type ty on ty.oid = a.atttypid join pg_class c on c.oid = "
                           "a.attrelid join pg_namespace n on n.oid = c.relnamespace left join pg_attrdef d on "
                           "d.adrelid = a.attrelid and d.adnum = a.attnum where a.attnum > 0 and not "
                           "a.attisdropped and " +
                           where),
            2, [](const std::string& def) { return TTextPattern("::[a-z ]+$").ReplaceAll(def, ""); });
    // The key part of the index's own definition: "btree (code DESC, note)".
    f.Indexes = Map(Rows(conn, "select i.relname, substring(pg_get_indexdef(x.indexrelid, 0, true) from "
                               "'USING \\w+ \\((.*)\\)$') from pg_index x join pg_class i on i.oid = x.indexrelid "
                               "join pg_class c on c.oid = x.indrelid join pg_namespace n on n.oid = c.relnamespace "
                               "where " +
                                   where),
                    1, [](const std::string& key) { return ReplaceTextAll(TopLevelCommas(key), " DESC", " desc"); });
    // The server lists NOT NULL among its CHECK constraints too. The view is narrowed by its own schema as well:
    // otherwise it deparses every CHECK of the database, and one of a table that another session drops meanwhile
    // fails the read.
    f.Checks = Map(Rows(conn, fmt::format("select k.constraint_name, k.check_clause from "
                                          "information_schema.check_constraints k join "
                                          "information_schema.table_constraints t on t.constraint_schema = "
                                          "k.constraint_schema and t.constraint_name = k.constraint_name where "
                                          "k.constraint_schema = '{0}' and t.table_schema = '{0}' and "
                                          "t.table_name = '{1}'",
                                          schema, table)),
                   1, Condition);
    // A domain's CHECK holds for each column declared with it, as on Firebird, and so do those of the domains under it.
    for (const std::string& check :
         Map(Rows(conn,
                  "select distinct k.conname, pg_get_constraintdef(k.oid) from pg_constraint k join pg_attribute "
                  "a on k.contypid in (" +
                      kPgTypeChain +
                      "select o from ch) join pg_class c on c.oid = a.attrelid join pg_namespace n on "
                      "n.oid = c.relnamespace where k.contype = 'c' and a.attnum > 0 and not a.attisdropped and " +
                      where),
             1, Condition))
        f.Checks.insert(check);
    f.Exclusions =
        Map(Rows(conn, "select k.conname, pg_get_constraintdef(k.oid) from pg_constraint k join pg_class c on "
                       "c.oid = k.conrelid join pg_namespace n on n.oid = c.relnamespace where k.contype = "
                       "'x' and " +
                           where),
            1, Condition);
    // A SET NULL or SET DEFAULT on delete limited to some of the key's columns names them.
    const std::string keys =
        "select r.conname, (select string_agg(a.attname, ',' order by k.i) from unnest(r.conkey) with ordinality "
        "k(n, i) join pg_attribute a on a.attrelid = r.conrelid and a.attnum = k.n) as fk_columns, child.relname as "
        "child, parent.relname as parent, (select string_agg(a.attname, ',' order by k.i) from unnest(r.confkey) "
        "with ordinality k(n, i) join pg_attribute a on a.attrelid = r.confrelid and a.attnum = k.n) as pk_columns, "
        "rc.delete_rule || coalesce(' (' || (select string_agg(a.attname, ',' order by k.i) from "
        "unnest(r.confdelsetcols) with ordinality k(n, i) join pg_attribute a on a.attrelid = r.conrelid and "
        "a.attnum = k.n) || ')', '') as delete_rule, rc.update_rule from pg_constraint r join pg_class child on "
        "child.oid = r.conrelid join "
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
    // A disabled trigger is marked as one, and so are one that fires in replica sessions alone and one that fires
    // in every session.
    f.Triggers = Rows(conn, fmt::format("select trigger_name, initcap(event_manipulation), initcap(action_timing) || "
                                        "' ' || lower(action_orientation) || coalesce((select case g.tgenabled when "
                                        "'D' then ' (disabled)' when 'R' then ' (replica only)' when 'A' then ' "
                                        "(always)' end from pg_trigger g join pg_class gc on gc.oid = g.tgrelid join "
                                        "pg_namespace gn on gn.oid = gc.relnamespace where g.tgname = trigger_name and "
                                        "gc.relname = event_object_table and gn.nspname = event_object_schema), '') "
                                        "from information_schema.triggers where event_object_schema = '{}' and "
                                        "event_object_table = '{}'",
                                        schema, table));
    return f;
}

// ---- MariaDB ----

inline PageFacts MariaDbCatalogue(TDbConnection& conn, const std::string& schema, const std::string& table)
{
    // Names compared byte by byte, as the server compares its tables' names (lower_case_table_names=0).
    const std::string where = fmt::format("binary table_schema = '{}' and binary table_name = '{}'", schema, table);
    PageFacts f;
    // Defaults are SQL here: '' is a text default, NULL none. A generated column states its expression and kind.
    f.Columns = Rows(conn, "select column_name, concat_ws(' ', if(is_nullable = 'NO', 'NN', null), if(column_key = "
                           "'PRI', 'PK', null)), if(is_generated = 'ALWAYS', concat(generation_expression, if(extra "
                           "like 'STORED%' or extra like 'PERSISTENT%', ' STORED', ' VIRTUAL')), if(column_default = "
                           "'NULL', '', column_default)) from information_schema.columns where " +
                               where);
    f.Indexes = Rows(conn, "select index_name, group_concat(concat(column_name, if(sub_part is null, '', concat('(', "
                           "sub_part, ')')), if(collation = 'D', ' desc', '')) order by seq_in_index separator ',') "
                           "from information_schema.statistics where " +
                               where + " group by index_name");
    f.Checks =
        Map(Rows(conn, fmt::format("select constraint_name, check_clause from information_schema.check_constraints "
                                   "where binary constraint_schema = '{}' and binary table_name = '{}'",
                                   schema, table)),
            1, Condition);
    const std::string keys =
        "select k.constraint_name, group_concat(k.column_name order by k.ordinal_position) as fk_columns, "
        "k.table_name as child, k.referenced_table_name as parent, group_concat(k.referenced_column_name order by "
        "k.ordinal_position) as pk_columns, r.delete_rule, r.update_rule from information_schema.key_column_usage k "
        "join information_schema.referential_constraints r on r.constraint_schema = k.constraint_schema and "
        "r.constraint_name = k.constraint_name where binary k.table_schema = '" +
        schema + "' group by k.constraint_name, k.table_name, k.referenced_table_name, r.delete_rule, r.update_rule";
    f.Keys = Rows(conn, "select constraint_name, fk_columns, parent, pk_columns, delete_rule, update_rule from (" +
                            keys + ") k where binary child = '" + table + "'");
    f.Referrers = Rows(conn, "select constraint_name, pk_columns, child, fk_columns, delete_rule, update_rule from (" +
                                 keys + ") k where binary parent = '" + table + "'");
    f.KeyConstraints = KeyConstraintRows(conn, schema, table, true);
    f.Comment = Value(conn, "select table_comment from information_schema.tables where " + where);
    f.Triggers = Rows(conn, fmt::format("select trigger_name, concat(upper(left(event_manipulation, 1)), "
                                        "lower(substr(event_manipulation, 2))), concat(upper(left(action_timing, 1)), "
                                        "lower(substr(action_timing, 2)), ' ', lower(action_orientation)) from "
                                        "information_schema.triggers where binary event_object_schema = '{}' and "
                                        "binary event_object_table = '{}'",
                                        schema, table));
    return f;
}

// ---- SQLite ----

// The /Connect switches of every road to a SQLite file: the internal one and the sqliteodbc driver.
inline std::vector<std::string> SQLiteRoads(const std::string& file)
{
    return {"/Connect=SQLITE:@/" + file, "/Connect=Driver=SQLite3;Database=" + file};
}

// A SQLite file made by the sqlite3 shell (a trigger body's semicolons stay whole there) and opened on the internal
// road for the judge's own catalogue queries; null, and a failed test, when the shell refuses the script.
inline std::unique_ptr<TDbConnection> MakeSQLite(const std::string& file, const std::string& script)
{
    const ProgramResult made = RunProgramAt("/usr/bin/sqlite3", {file}, script);
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    if (made.exitCode != 0) return nullptr;
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = file;
    conn->Open(p);
    return conn;
}

// /DEFINITION of the tables on road into a new folder; true when the run succeeded (else a failed test).
inline bool DefinitionPagesInto(const std::string& folder, const std::string& road, const std::string& tables,
                                const std::vector<std::string>& more = {})
{
    std::filesystem::create_directory(folder);
    std::vector<std::string> args = {"/DEFINITION", road, "/TableName=" + tables, "/FolderName=" + folder};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.exitCode == 0;
}

inline PageFacts SQLiteCatalogue(TDbConnection& conn, const std::string&, const std::string& table)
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
    static const TTextPattern kCheck("(?:constraint\\s+(\\w+)\\s+)?check\\s*\\(([^()]*)\\)", kIgnoreCase);
    for (const TTextMatch& m : kCheck.All(sql)) f.Checks.insert(m[1] + "|" + Condition(m[2]));
    // The access layer names a key FK_<table>_<id>, its constraint list and foreign-key list alike.
    const std::string keys =
        "select 'FK_' || m.name || '_' || p.id as name, group_concat(p.\"from\", ',') as fk_columns, m.name as child, "
        "coalesce((select t.name from sqlite_master t where t.type = 'table' and t.name = p.\"table\" collate nocase), "
        "p.\"table\") as parent, group_concat(coalesce(p.\"to\", (select t.name from pragma_table_info(p.\"table\") t "
        "where t.pk = p.seq + 1)), ',') as pk_columns, p.on_delete, p.on_update from sqlite_master m join "
        "pragma_foreign_key_list(m.name) p where m.type = 'table' group by m.name, p.id";
    // A key may spell its parent in any letter case: SQLite compares names without it.
    f.Keys = Rows(conn, "select name, fk_columns, parent, pk_columns, on_delete, on_update from (" + keys +
                            ") where child = '" + table + "' collate nocase");
    f.Referrers = Rows(conn, "select name, pk_columns, child, fk_columns, on_delete, on_update from (" + keys +
                                 ") where parent = '" + table + "' collate nocase");
    f.Triggers = Rows(conn, fmt::format("select name, case when sql like '% insert %' then 'Insert' when sql like "
                                        "'% delete %' then 'Delete' else 'Update' end, case when sql like '% after %' "
                                        "then 'After row' else 'Before row' end from sqlite_master where type = "
                                        "'trigger' and tbl_name = '{}'",
                                        table));
    return f;
}

// ---- Firebird ----

inline std::string WithoutDefaultWord(const std::string& source)
{
    const std::string trimmed(Trim(source));
    return SameText(trimmed.substr(0, 8), "DEFAULT ") ? std::string(Trim(trimmed.substr(8))) : trimmed;
}

inline PageFacts FirebirdCatalogue(TDbConnection& conn, const std::string&, const std::string& table)
{
    PageFacts f;
    // A column without flags of its own has its domain's.
    f.Columns = Map(Rows(conn, "select trim(rf.rdb$field_name), iif(coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0) = "
                               "1, 'NN', '') || iif(exists (select 1 from rdb$relation_constraints k join "
                               "rdb$index_segments s on s.rdb$index_name = k.rdb$index_name where "
                               "k.rdb$constraint_type = 'PRIMARY KEY' and k.rdb$relation_name = rf.rdb$relation_name "
                               "and s.rdb$field_name = rf.rdb$field_name), ' PK', ''), "
                               "coalesce(rf.rdb$default_source, f.rdb$default_source, decode(rf.rdb$identity_type, "
                               "0, 'GENERATED ALWAYS AS IDENTITY', 1, 'GENERATED BY DEFAULT AS IDENTITY')) from "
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
    // A domain's CHECK, named by its domain, holds for each column of a table declared with it.
    for (const std::string& check :
         Map(Rows(conn, "select distinct trim(f.rdb$field_name), cast(f.rdb$validation_source as varchar(500)) from "
                        "rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = rf.rdb$field_source join "
                        "rdb$relations r on r.rdb$relation_name = rf.rdb$relation_name where r.rdb$view_blr is null "
                        "and f.rdb$validation_source is not null and rf.rdb$relation_name = '" +
                            table + "'"),
             1, Condition))
        f.Checks.insert(check);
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
                            "'Update', 4, 'Update', 5, 'Delete', 6, 'Delete'), trim(iif(mod(rdb$trigger_type, 2) = 1, "
                            "'Before row', 'After row')) || iif(rdb$trigger_inactive = 1, ' (disabled)', '') from "
                            "rdb$triggers where coalesce(rdb$system_flag, 0) = 0 and "
                            "rdb$relation_name = '" +
                                table + "'");
    return f;
}

} // namespace kdn2::test
