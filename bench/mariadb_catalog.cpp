// Reads what a definition document reads of every table of one MariaDB database through the connection object and
// the MySQL dialect: table list, table comments, the schema's column dictionary, all foreign keys, and per table
// the columns, primary key, indexes, constraints, triggers and table properties.
//   mariadb_catalog available                   exit 0 when this build has the MySQL back end
//   mariadb_catalog read <connstr> <database>   prints "<seconds> <tables> <indexes> <constraints> <triggers>"
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"
#include "dialects/uDialectChoice.h"

using namespace kdn2;

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "available") return DbBackendAvailable("MySQL") ? 0 : 1;
    if (mode != "read" || argc != 4) {
        std::fprintf(stderr, "usage: mariadb_catalog available | read <connstr> <database>\n");
        return 2;
    }
    try {
        Option().LoadOption();
        TKdExConnection c;
        c.SetConnectionString(argv[2]);
        c.Connect();
        const std::unique_ptr<TDBVendorOp> dialect = ChooseVendorOp(c);
        c.SetVendorOp(dialect.get());
        const std::string database = argv[3];
        const auto t0 = std::chrono::steady_clock::now();
        const auto tables = c.CreateTableList(database, false, true);
        const auto comments = c.CreateTableRawCommentList(database);
        c.CacheSchemaColumnList(database);
        const auto fks = c.CreateFkList("", "");
        long indexes = 0, constraints = 0, triggers = 0;
        for (const auto& e : tables->Items()) {
            c.CreateTableColumnDetailList(e.Key);
            c.GetTablePrimaryKey(e.Key);
            indexes += c.CreateIndexList(e.Key)->Count();
            constraints += c.CreateConstraintList(e.Key)->Count();
            triggers += c.CreateTriggerList(e.Key)->Count();
            c.CreateExtendProperty(e.Key, e.Object->IsView ? "VIEW" : "TABLE");
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%.4f %d %ld %ld %ld\n", seconds, tables->Count(), indexes, constraints, triggers);
        c.Disconnect();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
