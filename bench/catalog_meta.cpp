// Builds the table, column, primary-key and index metadata of generated PostgreSQL tables through the connection
// object and the generic dialect, as a definition document run does, and reports the time per table count.
//   catalog_meta available                       exit 0 when this build has the PostgreSQL back end
//   catalog_meta create <connstr> <schema> <n>    makes <schema> with n tables of 6 columns, a key and an index
//   catalog_meta read <connstr> <schema>          prints "<seconds> <tables> <columns> <indexes>"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <string>

#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"

using namespace kdn2;

namespace {

void Create(TKdExConnection& c, const std::string& schema, int n)
{
    c.ExecuteSQL("drop schema if exists " + schema + " cascade");
    c.ExecuteSQL("create schema " + schema);
    c.BeginTrans();
    for (int i = 0; i < n; ++i) {
        const std::string t = fmt::format("{}.t{:05d}", schema, i);
        c.ExecuteSQL("create table " + t +
                     " (id integer not null, part integer not null, name varchar(40), amount numeric(12,2), "
                     "created timestamp, note text, primary key (id, part))");
        c.ExecuteSQL(fmt::format("create index ix{:05d} on {} (name, created)", i, t));
    }
    c.CommitTrans();
}

int Read(TKdExConnection& c, const std::string& schema)
{
    c.ClearTableListCache();
    c.ClearTableColumnCache();
    const auto t0 = std::chrono::steady_clock::now();
    const auto tables = c.CreateTableList(schema, false, false);
    long columns = 0, indexes = 0;
    for (const auto& e : tables->Items()) {
        columns += c.CreateTableColumnDetailList(e.Key)->Count();
        if (c.GetTablePrimaryKey(e.Key).empty()) return 1;
        indexes += c.CreateIndexList(e.Key)->Count();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.4f %d %ld %ld\n", seconds, tables->Count(), columns, indexes);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "available") return DbBackendAvailable("PostgreSQL") ? 0 : 1;
    if ((mode != "create" || argc != 5) && (mode != "read" || argc != 4)) {
        std::fprintf(stderr, "usage: catalog_meta available | create <connstr> <schema> <n> | read <connstr> <schema>\n");
        return 2;
    }
    try {
        TDBVendorOp dialect; // outlives the connection that points to it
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
