// The live PostgreSQL server ends a session under each fallback that answers without a fact (a schema or procedure
// list, a feature question, a probe or session setting of a dialect, the columns of a table): the request ends with
// the client's own message instead of an empty answer, on the internal road and through psqlODBC alike.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDialectSupport.h"

namespace kdn2::test {
namespace {

std::string InternalRoad(const TDbConnectParams& p)
{
    return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};UserName={};"
                       "Password={};Database=postgres",
                       p.Server, p.Port, p.Username, p.Password);
}

std::string OdbcRoad(const TDbConnectParams& p)
{
    return fmt::format("__ConnectionType=ADO;Driver=PostgreSQL Unicode;Server={};Port={};Database=postgres;Uid={};"
                       "Pwd={}",
                       p.Server, p.Port, p.Username, p.Password);
}

// Ends the connection's session from the scratch connection, and waits until the server has let it go.
void EndSession(ScratchDb& db, TKdExConnection& conn)
{
    const std::string pid = conn.Query1("select pg_backend_pid()");
    Scalar(db.Conn(), "select pg_terminate_backend(" + pid + ")");
    for (int i = 0; i < 100; ++i) {
        if (Scalar(db.Conn(), "select count(*) from pg_stat_activity where pid = " + pid) == "0") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "session " << pid << " was not ended";
}

TEST(LostLinkFallbacks, EachFallbackEndsWithTheClientsMessage)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    const struct {
        const char* name;
        std::string (*connectionString)(const TDbConnectParams&);
    } roads[] = {{"internal", InternalRoad}, {"psqlODBC", OdbcRoad}};
    const struct {
        const char* name;
        std::function<void(TKdExConnection&)> ask;
    } fallbacks[] = {
        {"schema list", [](TKdExConnection& c) { c.ConnectionProvider()->CreateSchemaList(); }},
        {"procedure list", [](TKdExConnection& c) { c.ConnectionProvider()->CreateProcedureList("public"); }},
        {"feature question", [](TKdExConnection& c) { c.IsSupport(dbfSchema); }},
        {"probe", [](TKdExConnection& c) { TryQuery1(c, "show search_path"); }},
        {"session setting", [](TKdExConnection& c) { TryExecuteSQL(c, "set CLIENT_ENCODING to 'UTF8'"); }},
        {"columns of a table", [](TKdExConnection& c) { c.CreateTableColumnList("pg_catalog.pg_class"); }},
    };
    // The generic dialect: its feature question reads the schema list, and its column list is the shared one.
    TDBVendorOp generic;
    for (const auto& road : roads) {
        for (const auto& fallback : fallbacks) {
            SCOPED_TRACE(fmt::format("{}, {}", road.name, fallback.name));
            TKdExConnection conn;
            conn.SetConnectionString(road.connectionString(db.Params()));
            conn.Connect();
            conn.SetVendorOp(&generic);
            EndSession(db, conn);
            try {
                fallback.ask(conn);
                ADD_FAILURE() << "answered without the server";
            } catch (const EDbError& e) {
                // The client's own words (libpq says the connection is gone; psqlODBC may name only the call that
                // failed), not an answer made up without the server.
                EXPECT_EQ(e.Kind(), TDbErrorKind::Other) << e.what();
                EXPECT_NE(std::string(e.what()), "") << e.what();
            }
            conn.SetVendorOp(nullptr);
        }
    }
}

} // namespace
} // namespace kdn2::test
