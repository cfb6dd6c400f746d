// /DEFINITION facts that read as true when stated loosely, judged by the catalogue's own answer on both roads: the
// PostgreSQL type (format_type), default (pg_get_expr), index key (pg_get_indexdef), trigger (pg_get_triggerdef) and
// version (server_version), a serial only where the column owns its sequence (pg_get_serial_sequence); SQLite keys
// that take NULL (what the table lets in) and key collations (pragma_index_xinfo), and the engine's version; Firebird
// domain CHECKs, NOT NULL and defaults (RDB$FIELDS); PostGIS geometry types with their coordinates; MariaDB text
// defaults (information_schema's SQL form).
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// Each row of a page section as "cell|cell|...", the number cell left out.
Facts SectionFacts(const std::string& page, const std::string& caption, size_t cells)
{
    Facts facts;
    for (const auto& r : SectionRows(page, caption)) {
        std::string row;
        for (size_t i = 0; i < cells && i < r.size(); ++i) row += (i ? "|" : "") + r[i];
        facts.insert(row);
    }
    return facts;
}

// The /Connect switches of both roads to the test PostgreSQL: the internal one and psqlODBC.
std::vector<std::string> PgRoadConnects(const TDbConnectParams& p)
{
    return {fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port),
            "/Connect=" + OdbcServerString("PostgreSQL", p)};
}

// The last word of the RDBMS line of a page's title block: the version the page states.
std::string PageVersion(const std::string& page)
{
    const size_t th = page.find("<th>RDBMS</th>");
    if (th == std::string::npos) return {};
    const size_t open = page.find('>', page.find("<td", th)) + 1;
    const std::string line = Unescape(page.substr(open, page.find("</td>", open) - open));
    return line.substr(line.rfind(' ') + 1);
}

// A trigger as pg_get_triggerdef writes it, one row per event as the pages list them: name|event|timing|condition.
Facts TriggerRows(const std::string& name, const std::string& definition)
{
    static const TTextPattern kTrigger(R"(^CREATE (?:CONSTRAINT )?TRIGGER \S+ (BEFORE|AFTER|INSTEAD OF) (.*) ON \S+ )"
                                       R"(FOR EACH (ROW|STATEMENT) (?:WHEN \((.*)\) )?EXECUTE )");
    const auto found = kTrigger.Search(definition);
    EXPECT_TRUE(found) << definition;
    if (!found) return {};
    const TTextMatch& m = *found;
    std::string timing = LowerCase(m[1]) + " " + LowerCase(m[3]);
    timing[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(timing[0])));
    Facts rows;
    const std::string events = m[2];
    for (size_t from = 0;;) {
        const size_t to = events.find(" OR ", from);
        std::string event = events.substr(from, to == std::string::npos ? std::string::npos : to - from);
        std::string columns;
        if (const size_t of = event.find(" OF "); of != std::string::npos) {
            columns = "(" + ReplaceTextAll(event.substr(of + 4), ", ", ",") + ")";
            event.erase(of);
        }
        rows.insert(name + "|" + event.substr(0, 1) + LowerCase(event.substr(1)) + columns + "|" + timing + "|" + m[4]);
        if (to == std::string::npos) break;
        from = to + 4;
    }
    return rows;
}

TEST(DefinitionExactFacts, PostgreSQLTypesDefaultsIndexesTriggersAndVersion)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql :
         {"create domain d_nn as integer not null", "create sequence free_seq", "create type mood as enum ('a', 'b')",
          "create type pt as (x int, y int)", "create domain d_en as mood", "create domain d_en2 as d_en",
          "create table ty (id serial primary key, o mood, p pt, q d_en, r d_en2, a time(3), b time(3) with time zone, "
          "c time(0) with time zone, "
          "d numeric(10,2)[], e char(5)[], f bit(3)[], g varchar(10)[], h timestamp(0) with time zone[], i d_nn[], "
          "j integer default nextval('free_seq'), k integer default 1.7::numeric::int, l varchar(5) default "
          "'abcd'::varchar(2), m integer default (2.5)::int, n text default 'x'::text, v text, w text)",
          "create index ty_c on ty (v collate \"C\")", "create index ty_nulls on ty (v desc nulls last, w nulls first)",
          "create index ty_ops on ty (v text_pattern_ops, w)", "create index ty_desc on ty (v desc)",
          "create function ty_trg() returns trigger language plpgsql as $$ begin return null; end $$",
          "create trigger ty_trunc before truncate on ty for each statement execute function ty_trg()",
          "create trigger ty_upd before update of v, w on ty for each row when (new.v is distinct from old.v) "
          "execute function ty_trg()",
          "create trigger ty_ins after insert or update on ty for each row execute function ty_trg()"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    // The catalogue's answers as a session of the default search path gets them, as the program's sessions do.
    db.Conn().ExecDirect("set search_path to default");
    const std::string table = fmt::format("'{}.ty'::regclass", db.Name());
    // name|type|default: a serial where the column owns its sequence, with no default; else the type as
    // format_type gives it (with its schema where the search path would not find it; a domain's with the type under
    // it) and the default as pg_get_expr gives it, without the cast the server puts on a literal.
    const Facts columns =
        Map(Rows(db.Conn(),
                 "select a.attname, case when pg_get_serial_sequence(" + table +
                     "::text, a.attname) is not null then 'serial' else format_type(a.atttypid, a.atttypmod) || "
                     "case when t.typtype = 'd' then ' (' || format_type(t.typbasetype, t.typtypmod) || ')' else '' "
                     "end end, case when pg_get_serial_sequence(" +
                     table +
                     "::text, a.attname) is null then pg_get_expr(d.adbin, d.adrelid) end from pg_attribute a "
                     "join pg_type t on t.oid = a.atttypid left join pg_attrdef d on d.adrelid = a.attrelid and "
                     "d.adnum = a.attnum where a.attrelid = " +
                     table + " and a.attnum > 0"),
            2,
            [](const std::string& def) { return TTextPattern("^('(?:[^']|'')*')::[a-z ]+$").ReplaceAll(def, "$1"); });
    ASSERT_EQ(columns.size(), 21u);
    ASSERT_TRUE(columns.count(fmt::format("q|{0}.d_en ({0}.mood)|", db.Name())))
        << fmt::format("{}", fmt::join(columns, "; "));
    ASSERT_TRUE(columns.count("i|" + db.Name() + ".d_nn[]|")) << fmt::format("{}", fmt::join(columns, "; "));
    const Facts indexes = PgCatalogue(db.Conn(), db.Name(), "ty").Indexes;
    Facts triggers;
    for (const std::string& row :
         Rows(db.Conn(), "select tgname || '|' || pg_get_triggerdef(oid, true) from pg_trigger "
                         "where not tgisinternal and tgrelid = " +
                             table))
        for (const std::string& event : TriggerRows(row.substr(0, row.find('|')), row.substr(row.find('|') + 1)))
            triggers.insert(event);
    ASSERT_EQ(triggers.size(), 4u);
    std::string version = Value(db.Conn(), "select current_setting('server_version')");
    version = version.substr(0, version.find(' '));

    const TDbConnectParams& p = db.Params();
    TempDir out;
    int n = 0;
    for (const std::string& connect : PgRoadConnects(p)) {
        SCOPED_TRACE(connect);
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect, db.Name() + ".ty", {"/WithSchema=False"}));
        const std::string page = ReadBytes(folder + "/tables/ty.html");
        Facts got;
        for (const auto& r : SectionRows(page, "カラム情報")) got.insert(r[1] + "|" + r[2] + "|" + r[4]);
        EXPECT_EQ(got, columns);
        EXPECT_EQ(ReadPage(folder + "/tables/ty.html").Indexes, indexes);
        EXPECT_EQ(SectionFacts(page, "トリガー情報", 4), triggers);
        EXPECT_EQ(PageVersion(page), version);
    }
}

// A PostGIS column's type with its coordinates: a LineStringZ column takes no 2-D value, so it must not read as
// LINESTRING. The judge is PostGIS's own reading of each column's type modifier.
TEST(DefinitionExactFacts, PostGISGeometryDimensions)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    try {
        db.Conn().ExecDirect("create extension if not exists postgis schema public");
    } catch (const std::exception&) {
        // Another test's session made it between the check and the creation.
    }
    if (db.Conn().InTransaction()) db.Conn().Commit();
    ASSERT_EQ(Value(db.Conn(), "select count(*) from pg_extension where extname = 'postgis'"), "1");
    db.Conn().ExecDirect("set search_path to " + db.Name() + ", public");
    db.Conn().ExecDirect("create table gz (id integer primary key, a geometry(LineStringZ,4326), b "
                         "geometry(PointZM,4326), c geometry(PointM,3857), d geometry(Geometry,4326), e "
                         "geometry(GeometryZ,0), f geometry(MultiPolygonZ,3857), g geometry, h geometry(Point,4326))");
    if (db.Conn().InTransaction()) db.Conn().Commit();
    // The bare type where the column is bound to neither a kind nor a reference system.
    const Facts types = Rows(db.Conn(), "select attname, upper(case when postgis_typmod_type(atttypmod) = 'Geometry' "
                                        "and postgis_typmod_srid(atttypmod) = 0 then 'geometry' else "
                                        "format('geometry(%s,%s)', postgis_typmod_type(atttypmod), "
                                        "postgis_typmod_srid(atttypmod)) end) from pg_attribute where attrelid = '" +
                                            db.Name() + ".gz'::regclass and attnum > 1");
    ASSERT_EQ(types.size(), 8u);
    const TDbConnectParams& p = db.Params();
    TempDir out;
    int n = 0;
    for (const std::string& connect : PgRoadConnects(p)) {
        SCOPED_TRACE(connect);
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect, db.Name() + ".gz", {"/WithSchema=False"}));
        Facts got;
        for (const auto& r : SectionRows(ReadBytes(folder + "/tables/gz.html"), "カラム情報"))
            if (r[1] != "id") got.insert(r[1] + "|" + UpperCase(r[2]));
        EXPECT_EQ(got, types);
    }
}

// A MariaDB text default is quoted on the page whatever the column's type: an enum or a set whose members spell a
// numeric type's name ('REAL_AS_FLOAT', as MariaDB's own mysql.proc has) keeps the quotes, so its default '' does not
// read as no default at all. The judge is information_schema's own SQL form of each default.
TEST(DefinitionExactFacts, MariaDbTextDefaultsOfEveryType)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("create table dv (id int primary key, s set('REAL_AS_FLOAT','x') not null default '', e "
                         "enum('int','b') default 'b', g enum('double','point') default 'point', t tinytext default "
                         "'abc', u tinytext default '', n int default 5, f float default 1.5, d decimal(5,2) default "
                         "0.00, v varchar(5) default 'int', w varchar(5))");
    const Facts columns = MariaDbCatalogue(db.Conn(), db.Name(), "dv").Columns;
    ASSERT_EQ(columns.size(), 11u);
    const TDbConnectParams& p = db.Params();
    TempDir out;
    int n = 0;
    for (const std::string& connect :
         {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, db.Name()),
          "/Connect=" + OdbcServerString("MySQL", p)}) {
        SCOPED_TRACE(connect);
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect, "dv", {"/WithSchema=False"}));
        EXPECT_EQ(ReadPage(folder + "/tables/dv.html").Columns, columns);
    }
}

// A lone INTEGER key written DESC is no rowid: it takes NULL, which the page must not deny; a unique key compared
// without letter case says so; and the version is that of the engine running, on both roads.
TEST(DefinitionExactFacts, SQLiteKeysThatTakeNullCollationsAndVersion)
{
    TempDir dir;
    const std::string file = dir.file("k.db");
    const auto conn = MakeSQLite(file, "create table d (id integer primary key desc, x text);\n"
                                       "create table a (id integer primary key asc, x text);\n"
                                       "create table u (v text, w text, unique (v collate nocase), unique (w));\n"
                                       "create index u_rtrim on u (w collate rtrim, v);\n");
    ASSERT_TRUE(conn);
    // Whether the key column takes NULL, asked of the table itself.
    Facts keys;
    for (const std::string table : {"d", "a"}) {
        conn->ExecDirect("savepoint probe");
        conn->ExecDirect("insert into " + table + " (id, x) values (null, 'n')");
        const bool takesNull = Value(*conn, "select count(*) from " + table + " where id is null") == "1";
        conn->ExecDirect("rollback to probe");
        conn->ExecDirect("release probe");
        keys.insert(table + "|id|" + (takesNull ? " PK" : "NN PK"));
    }
    ASSERT_EQ(keys, (Facts{"d|id| PK", "a|id|NN PK"}));
    // Each index key with the collation it compares by where that is not the plain one.
    const Facts indexes = Rows(*conn, "select l.name, (select group_concat(x.name || case when x.coll <> 'BINARY' then "
                                      "' collate ' || x.coll else '' end, ',') from (select * from "
                                      "pragma_index_xinfo(l.name) where key order by seqno) x) from "
                                      "pragma_index_list('u') l");
    ASSERT_EQ(indexes.size(), 3u);
    const std::string version = Value(*conn, "select sqlite_version()");
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        SCOPED_TRACE(road);
        const std::string folder = dir.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, road, "d,a,u"));
        Facts got;
        for (const std::string table : {"d", "a"})
            for (const std::string& column : ReadPage(folder + "/tables/" + table + ".html").Columns)
                if (column.rfind("id|", 0) == 0) got.insert(table + "|" + column.substr(0, column.rfind('|')));
        EXPECT_EQ(got, keys);
        // The page names the key indexes SQLite made after its own pattern; the pragma, after SQLite's.
        Facts pageIndexes;
        for (const std::string& index : ReadPage(folder + "/tables/u.html").Indexes)
            pageIndexes.insert(index.substr(index.find('|') + 1));
        Facts expectedIndexes;
        for (const std::string& index : indexes) expectedIndexes.insert(index.substr(index.find('|') + 1));
        EXPECT_EQ(pageIndexes, expectedIndexes);
        EXPECT_EQ(PageVersion(ReadBytes(folder + "/tables/u.html")), version);
    }
}

// A Firebird domain's CHECK is the server's rule for each column declared with it, though it stands on the domain
// and not among the table's constraints; so are its NOT NULL and its default where the column has none of its own.
// A view tests no domain CHECK of its own.
TEST(DefinitionExactFacts, FirebirdDomainChecksNotNullAndDefaults)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "InterBase");
    for (const char* sql :
         {"create domain d_pos as integer check (value > 0)",
          "create domain d_nn as varchar(10) default 'x' not null check (value <> '' and value not starting with ' ')",
          "create domain d_def as integer default 5", "create domain d_few as smallint check (value between 1 and 9)",
          "create table fd (id integer not null primary key, a d_pos, b d_nn, c d_def, d d_def default 7, e d_pos not "
          "null, g d_nn default 'y', h d_def default null, m1 d_few, m2 d_few, f integer, constraint fd_f check (f > "
          "0))",
          "create view fd_v as select a, b, m1 from fd"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const PageFacts table = FirebirdCatalogue(db.Conn(), "", "FD");
    ASSERT_EQ(table.Checks.size(), 4u) << fmt::format("{}", fmt::join(table.Checks, "; "));
    const PageFacts view = FirebirdCatalogue(db.Conn(), "", "FD_V");
    ASSERT_TRUE(view.Checks.empty());

    const TDbConnectParams& p = db.Params();
    TempDir out;
    const std::string folder = out.file("ib");
    ASSERT_TRUE(DefinitionPagesInto(folder,
                                    fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port,
                                                p.Database),
                                    "fd,fd_v", {"/WithSchema=False"}));
    const PageFacts got = ReadPage(folder + "/tables/FD.html");
    EXPECT_EQ(got.Checks, table.Checks);
    EXPECT_EQ(got.Columns, table.Columns);
    EXPECT_EQ(ReadPage(folder + "/tables/FD_V.html").Checks, view.Checks);
}

} // namespace
} // namespace kdn2::test
