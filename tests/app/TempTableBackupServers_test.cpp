// BACKUPTOTEMPTABLE run by a user who may drop a table but not read it, on the test PostgreSQL and MariaDB servers,
// through the internal client and each server's ODBC driver: the probe of whether the table is there takes only "no
// such table" for its absence, so a refusal ends the run with the server's own words before the DROP, and the table
// keeps its rows, as the owner reads them.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// A login made for the test, dropped with what it owns when the test ends, however it ends.
struct TestLogin {
    TDbConnection& Conn;
    std::vector<std::string> Drop;
    ~TestLogin()
    {
        try {
            for (const std::string& sql : Drop) Conn.ExecDirect(sql);
        } catch (const std::exception&) {
            // The throwaway server keeps it.
        }
    }
};

// What the server answers the user who runs sql: its error message, empty when it ran or when the server's own code
// says the table does not exist (PostgreSQL's state 42P01, MariaDB's error 1146).
std::string RefusalAs(const TDbConnectParams& login, const std::string& backend, const std::string& setup,
                      const std::string& sql)
{
    auto conn = CreateDbConnection(backend);
    conn->Open(login);
    if (!setup.empty()) conn->ExecDirect(setup);
    try {
        conn->ExecDirect(sql);
    } catch (const EDbError& e) {
        if (e.SqlState() == "42P01" || (backend == "MySQL" && e.NativeCode() == 1146)) return "";
        return e.what();
    }
    return "";
}

// Each script drops table; the run ends with the server's refusal of the look at it, or with exit 0 where the
// server says it does not exist (MariaDB refuses this user to say so of any table).
struct ScriptCase {
    const char* label;
    const char* table;
    const char* script;
};

const ScriptCase kScripts[] = {
    {"IF EXISTS of a table the user may not read", "t", "--* BACKUPTOTEMPTABLE\ndrop table if exists t;\n"},
    {"a table the user may not read", "t", "--* BACKUPTOTEMPTABLE\ndrop table t;\n"},
    {"IF EXISTS of a missing table", "absent", "--* BACKUPTOTEMPTABLE\ndrop table if exists absent;\n"},
};

void ExpectRowsKept(ScratchDb& db, const TDbConnectParams& login, const std::string& backend, const std::string& setup,
                    const std::vector<std::string>& roads)
{
    ASSERT_NE(RefusalAs(login, backend, setup, "select 1 from t where 1=2"), "");
    for (const std::string& road : roads) {
        SCOPED_TRACE(road.substr(0, 30));
        for (const ScriptCase& c : kScripts) {
            SCOPED_TRACE(c.label);
            // The server's own words for the look the program takes.
            const std::string refusal =
                RefusalAs(login, backend, setup, std::string("select 1 from ") + c.table + " where 1=2");
            TempDir dir;
            const ProgramResult r = RunProgram({"/RUNSQL", road, "/OutputFolder=" + dir.path()}, c.script);
            EXPECT_EQ(r.exitCode, refusal.empty() ? 0 : 1) << r.out << r.err;
            if (!refusal.empty()) {
                // psqlODBC and MariaDB's driver put their own names before the server's words.
                const std::string words = refusal.substr(refusal.find("denied"));
                EXPECT_NE(r.out.find(words.substr(0, words.find('\n'))), std::string::npos) << r.out;
            }
            EXPECT_EQ(Scalar(db.Conn(), "select count(*) from t"), "3");
            EXPECT_EQ(Scalar(db.Conn(), backend == "MySQL"
                                            ? "select count(*) from information_schema.tables where table_schema = "
                                              "database() and table_name = '$$t'"
                                            : "select count(*) from pg_tables where tablename = '$$t'"),
                      "0");
        }
    }
}

TEST(TempTableBackupServers, PostgreSqlOwnerWithoutSelectKeepsTheRows)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    const std::string user = "u" + db.Name(), password = "pw" + db.Name();
    db.Conn().ExecDirect(fmt::format("create role {} login password '{}'", user, password));
    TestLogin drop{db.Conn(), {"drop owned by " + user, "drop role " + user}};
    db.Conn().ExecDirect(fmt::format("grant usage, create on schema {} to {}", db.Name(), user));
    db.Conn().ExecDirect("create table t(id int primary key, name text)");
    db.Conn().ExecDirect("insert into t values (1, 'a'), (2, 'b'), (3, 'c')");
    // The owner may drop its table; it revoked its own right to read it.
    db.Conn().ExecDirect(fmt::format("alter table t owner to {}", user));
    db.Conn().ExecDirect(fmt::format("revoke select on t from {}", user));
    db.Conn().ExecDirect(fmt::format("alter role {} set search_path to {}", user, db.Name()));

    TDbConnectParams login = db.Params();
    login.Username = user;
    login.Password = password;
    ExpectRowsKept(db, login, "PostgreSQL", "set search_path to " + db.Name(),
                   {fmt::format("/Connect=POSTGRESQL:{}/{}@{}:{}/{}", user, password, login.Server, login.Port,
                                login.Database),
                    "/Connect=" + OdbcServerString("PostgreSQL", login)});
}

TEST(TempTableBackupServers, MariaDbUserWhoMayDropButNotReadKeepsTheRows)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    const std::string user = "u" + db.Name(), password = "pw" + db.Name();
    db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", user, password));
    TestLogin drop{db.Conn(), {fmt::format("drop user '{}'@'%'", user)}};
    db.Conn().ExecDirect(fmt::format("grant create, drop, insert on {}.* to '{}'@'%'", db.Name(), user));
    db.Conn().ExecDirect("create table t(id int primary key, name varchar(9))");
    db.Conn().ExecDirect("insert into t values (1, 'a'), (2, 'b'), (3, 'c')");

    TDbConnectParams login = db.Params();
    login.Username = user;
    login.Password = password;
    ExpectRowsKept(db, login, "MySQL", "",
                   {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", user, password, login.Server, login.Port, db.Name()),
                    "/Connect=" + OdbcServerString("MySQL", login)});
}

} // namespace
} // namespace kdn2::test
