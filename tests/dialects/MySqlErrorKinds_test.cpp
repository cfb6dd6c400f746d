// What the MySQL dialect reads as the cause of the test MariaDB server's own errors, on the internal road and through
// MariaDB's ODBC driver, which hands most of them over under the one state 42000 (a view whose table is gone under
// HY000): a refused privilege or a missing object is one a catalogue reader may fall back over, a syntax error or a
// broken key never is.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDialectChoice.h"

namespace kdn2::test {
namespace {

// The internal connection string of the server's database as the given login.
std::string InternalRoad(const TDbConnectParams& p)
{
    return fmt::format(
        "__ConnectionType=Internal;ProviderName=MySQL;ServerName={};Port={};UserName={};Password={};Database={}",
        p.Server, p.Port, p.Username, p.Password, p.Database);
}

std::string DriverRoad(const TDbConnectParams& p) { return OdbcServerString("MySQL", p); }

TEST(MySqlErrorKinds, TheServersNumberNamesTheCauseOnBothRoads)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    db.Conn().ExecDirect("create table child (a int primary key, b int, c int)");
    db.Conn().ExecDirect("insert into child values (1, 1, 1)");
    // A view whose table is gone.
    for (const char* sql : {"create table gone (a int)", "create view stale as select a from gone", "drop table gone"})
        db.Conn().ExecDirect(sql);
    TDbConnectParams reader = db.Params();
    reader.Username = "r" + db.Name();
    reader.Password = "pw" + db.Name();
    db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", reader.Username, reader.Password));
    db.Conn().ExecDirect(fmt::format("grant select (a, b) on {}.child to '{}'@'%'", db.Name(), reader.Username));
    struct Case {
        bool owner; // run by the owner, else by the user who may read columns a and b alone
        const char* sql;
        TDbErrorKind kind;
    };
    const Case cases[] = {
        {false, "show create table child", TDbErrorKind::NoPrivilege},      // 1142
        {false, "select c from child", TDbErrorKind::NoPrivilege},          // 1143
        {false, "select no_such_function(1)", TDbErrorKind::NoPrivilege},   // 1370
        {true, "select * from no_such_table", TDbErrorKind::MissingObject}, // 1146
        {true, "select no_such_function(1)", TDbErrorKind::MissingObject},  // 1305
        {true, "select * from stale", TDbErrorKind::MissingObject},         // 1356
        {true, "selec 1", TDbErrorKind::Other},                             // 1064
        {true, "insert into child values (1, 2, 2)", TDbErrorKind::Other},  // 1062
    };
    const struct {
        const char* name;
        std::string (*connectionString)(const TDbConnectParams&);
    } roads[] = {{"internal", InternalRoad}, {"MariaDB ODBC", DriverRoad}};
    for (const auto& road : roads) {
        for (const bool owner : {true, false}) {
            TKdExConnection conn;
            conn.SetConnectionString(road.connectionString(owner ? db.Params() : reader));
            conn.Connect();
            const auto dialect = ChooseVendorOp(conn);
            conn.SetVendorOp(dialect.get());
            for (const Case& c : cases) {
                if (c.owner != owner) continue;
                try {
                    conn.ExecuteSQL(c.sql);
                    ADD_FAILURE() << "no error: " << c.sql;
                } catch (const EDbError& e) {
                    EXPECT_EQ(conn.ErrorKind(e), c.kind)
                        << road.name << ": " << c.sql << ": " << e.what() << " (" << e.SqlState() << ")";
                }
            }
            conn.Disconnect();
        }
    }
    db.Conn().ExecDirect(fmt::format("drop user '{}'@'%'", reader.Username));
}

} // namespace
} // namespace kdn2::test
