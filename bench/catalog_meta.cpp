// Reads what a definition document reads of generated PostgreSQL tables through the connection object and the
// PostgreSQL dialect: per schema the table list, the column dictionary and the table comments, once the foreign
// keys, per table the indexes, constraints, triggers and properties, and the sources of the views.
//   catalog_meta available                       exit 0 when this build has the PostgreSQL back end
//   catalog_meta create <connstr> <schema> <n>    makes <schema> with n tables (and a view on every fiftieth)
//   catalog_meta read <connstr> <schema>          prints "<seconds> <tables> <columns> <indexes> <statements>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"

using namespace kdn2;

namespace {

void Create(TKdExConnection& c, const std::string& schema, int n)
{
    c.ExecuteSQL("drop schema if exists " + schema + " cascade");
    c.ExecuteSQL("create schema " + schema);
    c.ExecuteSQL("create function " + schema +
                 ".touch() returns trigger language plpgsql as $$begin return new; "
                 "end$$");
    c.BeginTrans();
    for (int i = 0; i < n; ++i) {
        const std::string t = fmt::format("{}.t{:05d}", schema, i);
        c.ExecuteSQL("create table " + t +
                     " (id integer not null, part integer not null, code varchar(20) not null, name varchar(40), "
                     "amount numeric(12,2) check (amount >= 0), qty smallint default 1, created timestamp(3) with "
                     "time zone, span interval, flag boolean, note text, parent_id integer, parent_part integer, "
                     "total numeric generated always as (amount * qty) stored, primary key (id, part), unique (code))");
        if (i > 0)
            c.ExecuteSQL(fmt::format("alter table {} add foreign key (parent_id, parent_part) references "
                                     "{}.t{:05d} (id, part)",
                                     t, schema, i - 1));
        c.ExecuteSQL(fmt::format("create index ix{:05d}_lower on {} (lower(name))", i, t));
        c.ExecuteSQL(fmt::format("create index ix{:05d}_flag on {} (created) where flag", i, t));
        c.ExecuteSQL(fmt::format("comment on table {} is 'table {}'", t, i));
        c.ExecuteSQL(fmt::format("comment on column {}.name is 'name of {}'", t, i));
        if (i % 10 == 0)
            c.ExecuteSQL(fmt::format("create trigger tg{:05d} before insert or update on {} for each row execute "
                                     "function {}.touch()",
                                     i, t, schema));
        if (i % 50 == 0) c.ExecuteSQL(fmt::format("create view {}.v{:05d} as select id, name from {}", schema, i, t));
    }
    c.CommitTrans();
}

int Read(TKdExConnection& c, const std::string& schema)
{
    c.ClearTableListCache();
    c.ClearTableColumnCache();
    const int64_t before = c.ExecSqlCount();
    const auto t0 = std::chrono::steady_clock::now();
    const auto tables = c.CreateTableList(schema, false, true);
    c.CacheSchemaColumnList(schema);
    const auto comments = c.CreateTableRawCommentList(schema);
    const auto fks = c.CreateFkList("", "");
    long columns = 0, indexes = 0;
    for (const auto& e : tables->Items()) {
        const TTableInfo& t = *e.Object;
        columns += c.CreateTableColumnDetailList(e.Key)->Count();
        indexes += c.CreateIndexList(e.Key)->Count();
        c.CreateConstraintList(e.Key);
        c.CreateTriggerList(e.Key);
        c.CreateExtendProperty(e.Key, t.IsView ? "VIEW" : "TABLE");
        if (t.IsView) c.GetSource(e.Key, "VIEW", "");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The connection counts a catalogue query twice (once as a catalogue query, once as a result set).
    std::printf("%.4f %d %ld %ld %lld\n", seconds, tables->Count(), columns, indexes,
                static_cast<long long>(c.ExecSqlCount() - before));
    return comments && fks ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "available") return DbBackendAvailable("PostgreSQL") ? 0 : 1;
    if ((mode != "create" || argc != 5) && (mode != "read" || argc != 4)) {
        std::fprintf(stderr,
                     "usage: catalog_meta available | create <connstr> <schema> <n> | read <connstr> <schema>\n");
        return 2;
    }
    try {
        TDBVendorOp_PostgreSQL dialect; // outlives the connection that points to it
        TKdExConnection c;
        c.SetConnectionString(argv[2]);
        c.Connect();
        c.SetVendorOp(&dialect);
        int rc = 0;
        if (mode == "create")
            Create(c, argv[3], std::atoi(argv[4]));
        else
            rc = Read(c, argv[3]);
        c.SetVendorOp(nullptr);
        return rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
