// The session the dialects set up on the real test servers: what the server reports afterwards on that session.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDialectChoice.h"

namespace kdn2::test {
namespace {

class ServerSession : public ::testing::Test {
protected:
    ServerSession() : m_nSqlTimeout(Option().SqlTimeout), m_bMySqlUsingSchema(Option().MySqlUsingSchema)
    {
        Option().SqlTimeout = 60;
        Option().MySqlUsingSchema = true;
        env.Set("TZ", "JST-9");
    }
    ~ServerSession() override
    {
        Option().SqlTimeout = m_nSqlTimeout;
        Option().MySqlUsingSchema = m_bMySqlUsingSchema;
    }

    // Connects to the test server of backend and lets the dialects choose; false when the server is missing.
    bool Connect(const std::string& backend)
    {
        auto p = ServerParams(backend);
        if (!p) return false;
        conn.SetConnectionString(fmt::format(
            "__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};Password={};Database={}",
            backend, p->Server, p->Port, p->Username, p->Password, backend == "MySQL" ? "mysql" : "postgres"));
        conn.Connect();
        vendorOp = ChooseVendorOp(conn);
        conn.SetVendorOp(vendorOp.get());
        return true;
    }

    ScopedEnv env;
    TKdExConnection conn;
    std::unique_ptr<TDBVendorOp> vendorOp;

private:
    int32_t m_nSqlTimeout;
    bool m_bMySqlUsingSchema;
};

#define REQUIRE_SERVER(ok, backend)                                                    \
    if (!(ok)) {                                                                       \
        if (UnderCi()) FAIL() << backend << " test server was not started";            \
        GTEST_SKIP() << backend << " test server not started (run through ./test.sh)"; \
    }

TEST_F(ServerSession, PostgreSQL)
{
    REQUIRE_SERVER(Connect("PostgreSQL"), "PostgreSQL");
    auto* pg = dynamic_cast<TDBVendorOp_PostgreSQL*>(vendorOp.get());
    ASSERT_NE(pg, nullptr);
    EXPECT_EQ(conn.Query1("show statement_timeout"), "1min");
    EXPECT_EQ(conn.Query1("show application_name"), "Kd:SQL Nq-2");
    EXPECT_EQ(conn.Query1("show timezone"), "JST-9");
    EXPECT_EQ(conn.Query1("select extract(timezone from now())::int::text"), "32400");
    EXPECT_EQ(conn.PgSQLMoneyScaleRatio(), 100);
    pg->SessionTimeoutChanged(conn, 600);
    EXPECT_EQ(conn.Query1("show statement_timeout"), "10min");
    conn.Disconnect();
}

TEST_F(ServerSession, MariaDB)
{
    REQUIRE_SERVER(Connect("MySQL"), "MySQL");
    auto* mysql = dynamic_cast<TDBVendorOp_MySQL*>(vendorOp.get());
    ASSERT_NE(mysql, nullptr);
    EXPECT_TRUE(mysql->UsingSchema());
    // JST-9 is a rule, no zone's name: the session runs at UTC and the program converts each value.
    EXPECT_EQ(conn.Query1("select @@session.time_zone"), "+00:00");
    EXPECT_EQ(conn.Query1("select @@autocommit"), "1");
    EXPECT_EQ(conn.MySQLSessionData(), TStringList{"SET time_zone = '+00:00'"});
    conn.Disconnect();
}

} // namespace
} // namespace kdn2::test
