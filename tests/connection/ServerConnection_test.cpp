// The connection object reaches the test PostgreSQL and MariaDB servers through the internal provider with the
// connection strings users write, and reports the server's own message for a wrong password.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"

namespace kdn2::test {
namespace {

// Each test runs once for each back-end name that INSTANTIATE_TEST_SUITE_P lists below, and
// GetParam() is that name.
class ServerConnection : public ::testing::TestWithParam<std::string> {
protected:
    // The short form of the connection string: no SSLMODE, no TLS keys.
    std::optional<std::string> ConnectionString(const std::string& passwordSuffix = {})
    {
        // ServerParams gives nothing when that test server was not started, and the empty optional
        // lets each caller skip the test, or fail it under CI.
        auto p = ServerParams(GetParam());
        if (!p) return std::nullopt;
        // passwordSuffix is appended to the real password, so "wrong" makes only the password
        // invalid and leaves every other entry right; MySQL opens database "mysql" and PostgreSQL
        // opens "postgres".
        return fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};"
                           "Password={}{};Database={}",
                           GetParam(), p->Server, p->Port, p->Username, p->Password, passwordSuffix,
                           GetParam() == "MySQL" ? "mysql" : "postgres");
    }
};

TEST_P(ServerConnection, ConnectsAndRunsStatements)
{
    auto cs = ConnectionString();
    if (!cs) {
        if (UnderCi()) FAIL() << GetParam() << " test server was not started";
        GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
    }
    TKdExConnection conn;
    conn.SetConnectionString(*cs);
    conn.Connect();
    ASSERT_TRUE(conn.Connected());
    // Query1 returns the first value as text, so the sum is compared with "42".
    EXPECT_EQ(conn.Query1("SELECT 40 + 2"), "42");
    // Non-ASCII text checks that the characters come back unchanged through the connection's
    // encoding.
    auto ds = conn.CreateResultSet("SELECT 'テキスト' AS t");
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).AsString(), "テキスト");
    conn.Disconnect();
    // Disconnect must leave Connected() reporting false.
    EXPECT_FALSE(conn.Connected());
}

TEST_P(ServerConnection, WrongPasswordFailsWithTheServersMessage)
{
    auto cs = ConnectionString("wrong");
    if (!cs) {
        if (UnderCi()) FAIL() << GetParam() << " test server was not started";
        GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
    }
    TKdExConnection conn;
    conn.SetConnectionString(*cs);
    try {
        conn.Connect();
        // Connect should have thrown before this line, so reaching it means the wrong password was
        // accepted.
        FAIL() << "connected with a wrong password";
    } catch (const Exception& e) {
        // Each back end words the refusal its own way, and the test looks for that wording inside
        // the exception text.
        const std::string expected = GetParam() == "MySQL" ? "Access denied" : "password authentication failed";
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    // A Connect that threw must leave the connection unconnected.
    EXPECT_FALSE(conn.Connected());
}

// Blanks, tabs and line ends around a key and its "=" are read alike for every key, the password's among them.
TEST_P(ServerConnection, KeysWithBlanksAroundThemAreRead)
{
    auto p = ServerParams(GetParam());
    if (!p) {
        if (UnderCi()) FAIL() << GetParam() << " test server was not started";
        GTEST_SKIP() << GetParam() << " test server not started (run through ./test.sh)";
    }
    // Each form is formatted with the password as {0} and the user name as {1}; the third form
    // gives UserName a second time, after the one in the base string.
    for (const char* form : {"; Password = {} ;", ";\tPassword={};", "; UserName = {1} ;Password = {0};"}) {
        // fmt::runtime is needed because form is chosen at run time, not written as a literal.
        const std::string entries = fmt::format(fmt::runtime(form), p->Password, p->Username);
        SCOPED_TRACE(entries);
        TKdExConnection conn;
        conn.SetConnectionString(fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};"
                                             "UserName={};Database={}{}",
                                             GetParam(), p->Server, p->Port, p->Username,
                                             GetParam() == "MySQL" ? "mysql" : "postgres", entries));
        conn.Connect();
        EXPECT_EQ(conn.Query1("SELECT 40 + 2"), "42");
    }
}

// The name generator returns the parameter itself, so the runs are labelled PostgreSQL and MySQL.
INSTANTIATE_TEST_SUITE_P(Servers, ServerConnection, ::testing::Values("PostgreSQL", "MySQL"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2::test
