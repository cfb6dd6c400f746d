// /DEFINITION facts as each catalogue words them, judged by the catalogue on both roads of PostgreSQL (internal,
// psqlODBC) and MariaDB (internal, MariaDB ODBC): PostgreSQL times, intervals and bpchar as format_type writes them, the NOT
// NULL, default and CHECKs of every domain under a column's domain (the server's refusal of a NULL beside them),
// triggers of ENABLE REPLICA and ENABLE ALWAYS, a view's check option (its shown statement, run again, keeps it) and
// a materialized view's properties; MariaDB's ON UPDATE with its precision (EXTRA), and a view's source as SHOW CREATE
// VIEW gives it with its check option among the properties.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

// name|type of each row of a page's column section.
Facts PageTypes(const std::string& page)
{
    Facts types;
    for (const auto& r : SectionRows(page, "カラム情報")) types.insert(r[1] + "|" + r[2]);
    return types;
}

// name|value of each property of a page whose name is one of names (compared without letter case).
Facts PageProperties(const std::string& page, const std::vector<std::string>& names)
{
    Facts rows;
    for (const auto& r : SectionRows(page, "RDBMS固有の情報"))
        for (const std::string& name : names)
            if (SameText(r[0], name)) rows.insert(LowerCase(r[0]) + "|" + r[1]);
    return rows;
}

// The statement of a page's source section as the page shows it.
std::string PageSource(const std::string& page)
{
    const auto cells = SectionCells(page, "ソース");
    return cells.empty() ? std::string() : std::string(Trim(Unescape(cells[0][0])));
}

std::vector<std::string> PgRoads(const TDbConnectParams& p)
{
    return {fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port),
            "/Connect=" + OdbcServerString("PostgreSQL", p)};
}

std::vector<std::string> MariaDbRoads(const TDbConnectParams& p, const std::string& database)
{
    return {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, database),
            "/Connect=" + OdbcServerString("MySQL", p)};
}

TEST(DefinitionDeclaredForms, PostgreSQLTypesDomainChainsAndTriggerFiring)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql :
         {"create domain nn as integer not null check (value > 0)",
          "create domain nn2 as nn default 7 check (value < 100)", "create domain nn3 as nn2",
          "create domain dd as text default 'x'", "create domain dd2 as dd",
          "create table dt (id integer primary key, a timestamp, b timestamptz, c timestamp(6), d timestamp(3) with "
          "time zone, e timestamp(0) without time zone, f interval day to second(3), g interval(2), h interval, i "
          "interval year to month, j interval second(6), k time, l time(6) with time zone, m nn3, n dd2, o nn2 "
          "default 3, p timestamptz[], q bpchar, r char(4), s varchar)",
          "create function dt_trg() returns trigger language plpgsql as $$ begin return new; end $$",
          "create trigger dt_plain before insert on dt for each row execute function dt_trg()",
          "create trigger dt_replica before update on dt for each row execute function dt_trg()",
          "create trigger dt_always after delete on dt for each row execute function dt_trg()",
          "create trigger dt_off after insert on dt for each row execute function dt_trg()",
          "alter table dt enable replica trigger dt_replica", "alter table dt enable always trigger dt_always",
          "alter table dt disable trigger dt_off"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    // The server refuses a NULL for the column whose NOT NULL stands two domains down.
    EXPECT_ANY_THROW(db.Conn().ExecDirect("insert into dt (id, m, o) values (1, null, 1)"));
    if (db.Conn().InTransaction()) db.Conn().Rollback();
    db.Conn().ExecDirect("set search_path to default");
    // A domain's type with the type under it, each as format_type writes it.
    const Facts types =
        Rows(db.Conn(), fmt::format("select a.attname, format_type(a.atttypid, a.atttypmod) || case when t.typtype = "
                                    "'d' then ' (' || format_type(t.typbasetype, t.typtypmod) || ')' else '' end from "
                                    "pg_attribute a join pg_type t on t.oid = a.atttypid where a.attrelid = "
                                    "'{}.dt'::regclass and a.attnum > 0 and not a.attisdropped",
                                    db.Name()));
    ASSERT_EQ(types.size(), 20u);
    ASSERT_TRUE(types.count("a|timestamp without time zone")) << fmt::format("{}", fmt::join(types, "; "));
    ASSERT_TRUE(types.count("f|interval day to second(3)")) << fmt::format("{}", fmt::join(types, "; "));
    ASSERT_TRUE(types.count("q|bpchar")) << fmt::format("{}", fmt::join(types, "; "));
    const PageFacts facts = PgCatalogue(db.Conn(), db.Name(), "dt");
    ASSERT_TRUE(facts.Columns.count("m|NN|7")) << fmt::format("{}", fmt::join(facts.Columns, "; "));
    ASSERT_TRUE(facts.Columns.count("n||'x'")) << fmt::format("{}", fmt::join(facts.Columns, "; "));
    ASSERT_TRUE(facts.Checks.count("nn_check|value>0")) << fmt::format("{}", fmt::join(facts.Checks, "; "));
    ASSERT_TRUE(facts.Triggers.count("dt_replica|Update|Before row (replica only)"))
        << fmt::format("{}", fmt::join(facts.Triggers, "; "));
    ASSERT_TRUE(facts.Triggers.count("dt_always|Delete|After row (always)"));

    TempDir out;
    int n = 0;
    for (const std::string& connect : PgRoads(db.Params())) {
        SCOPED_TRACE(connect.substr(0, 30));
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect, db.Name() + ".dt", {"/WithSchema=False"}));
        const std::string page = folder + "/tables/dt.html";
        EXPECT_EQ(PageTypes(ReadBytes(page)), types);
        const PageFacts got = ReadPage(page);
        EXPECT_EQ(got.Columns, facts.Columns);
        EXPECT_EQ(got.Checks, facts.Checks);
        EXPECT_EQ(got.Triggers, facts.Triggers);
    }
}

// A view's check option is in the statement its page shows, which, run again, leaves the view's option as it was,
// and among its properties as information_schema names it; a materialized view's properties are pg_matviews' own.
TEST(DefinitionDeclaredForms, PostgreSQLViewCheckOptionsAndMaterializedViews)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql :
         {"create table vt (a int, b text)",
          "create view v_local as select a, b from vt where a > 0 with local check option",
          "create view v_cascaded as select a from v_local where a < 10 with cascaded check option",
          "create view v_plain as select a from vt", "create materialized view mv as select a from vt"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const std::string optionsSql =
        fmt::format("select table_name, check_option from information_schema.views where table_schema = '{}'",
                    db.Name());
    const Facts options = Rows(db.Conn(), optionsSql);
    ASSERT_EQ(options, (Facts{"v_cascaded|CASCADED", "v_local|LOCAL", "v_plain|NONE"}));
    // The definition as a session of the default search path gets it, as the program's sessions do.
    db.Conn().ExecDirect("set search_path to default");
    const Facts mvFacts =
        Rows(db.Conn(),
             fmt::format("select 'schemaname|' || schemaname from pg_matviews where schemaname = '{0}' union all "
                         "select 'matviewname|' || matviewname from pg_matviews where schemaname = '{0}' union "
                         "all select 'matviewowner|' || matviewowner from pg_matviews where schemaname = '{0}' "
                         "union all select 'definition|' || definition from pg_matviews where schemaname = '{0}'",
                         db.Name()));
    ASSERT_EQ(mvFacts.size(), 4u);

    TempDir out;
    int n = 0;
    for (const std::string& connect : PgRoads(db.Params())) {
        SCOPED_TRACE(connect.substr(0, 30));
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect,
                                        fmt::format("{0}.v_local,{0}.v_cascaded,{0}.v_plain,{0}.mv", db.Name()),
                                        {"/WithSchema=False"}));
        for (const std::string& option : options) {
            const std::string view = option.substr(0, option.find('|'));
            SCOPED_TRACE(view);
            const std::string page = ReadBytes(folder + "/tables/" + view + ".html");
            EXPECT_EQ(PageProperties(page, {"check_option"}),
                      Facts{"check_option|" + option.substr(option.find('|') + 1)});
            const std::string source = PageSource(page);
            ASSERT_NE(source, "");
            db.Conn().ExecDirect(source);
            if (db.Conn().InTransaction()) db.Conn().Commit();
            EXPECT_EQ(Rows(db.Conn(), optionsSql), options) << source;
        }
        EXPECT_EQ(PageProperties(ReadBytes(folder + "/tables/mv.html"),
                                 {"schemaname", "matviewname", "matviewowner", "definition"}),
                  mvFacts);
    }
}

// The statement SHOW CREATE VIEW gives, its second field.
std::string ShowCreateView(TDbConnection& conn, const std::string& view)
{
    auto q = conn.CreateQuery();
    q->SetSql("show create view " + view);
    auto ds = q->Open();
    return ds->Eof() ? std::string() : ds->Fields(1).AsString();
}

TEST(DefinitionDeclaredForms, MariaDbOnUpdatePrecisionAndViewSources)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    for (const char* sql :
         {"create table ou (id int primary key, a timestamp(3) not null default current_timestamp(3) on update "
          "current_timestamp(3), b datetime on update current_timestamp, c timestamp(6) null default null on update "
          "now(6), d datetime(2) default current_timestamp(2))",
          "create table vt (a int, b varchar(10))",
          "create view v_local as select a, b from vt where a > 0 with local check option",
          "create view v_cascaded as select a from v_local where a < 10 with cascaded check option",
          "create view v_plain as select a from vt"})
        db.Conn().ExecDirect(sql);
    // The declared type, and the ON UPDATE rule as EXTRA words it (current_timestamp() is current_timestamp).
    const Facts types =
        Rows(db.Conn(),
             fmt::format("select column_name, concat(column_type, if(extra like '%on update %', concat(' on "
                         "update ', upper(replace(substring_index(extra, 'on update ', -1), '()', ''))), '')) "
                         "from information_schema.columns where table_schema = '{}' and table_name = 'ou'",
                         db.Name()));
    ASSERT_TRUE(types.count("a|timestamp(3) on update CURRENT_TIMESTAMP(3)"))
        << fmt::format("{}", fmt::join(types, "; "));
    const Facts options =
        Rows(db.Conn(),
             fmt::format("select table_name, check_option from information_schema.views where table_schema = '{}'",
                         db.Name()));
    ASSERT_EQ(options, (Facts{"v_cascaded|CASCADED", "v_local|LOCAL", "v_plain|NONE"}));

    TempDir out;
    int n = 0;
    for (const std::string& connect : MariaDbRoads(db.Params(), db.Name())) {
        SCOPED_TRACE(connect.substr(0, 30));
        const std::string folder = out.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, connect, "ou,v_local,v_cascaded,v_plain", {"/WithSchema=False"}));
        EXPECT_EQ(PageTypes(ReadBytes(folder + "/tables/ou.html")), types);
        for (const std::string& option : options) {
            const std::string view = option.substr(0, option.find('|'));
            SCOPED_TRACE(view);
            const std::string page = ReadBytes(folder + "/tables/" + view + ".html");
            EXPECT_EQ(PageSource(page), ShowCreateView(db.Conn(), view));
            EXPECT_EQ(PageProperties(page, {"check_option"}),
                      Facts{"check_option|" + option.substr(option.find('|') + 1)});
        }
    }
}

} // namespace
} // namespace kdn2::test
