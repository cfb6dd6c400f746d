// The check after the login, the second guard behind the composition of each library's settings: reached through a
// connection class built only into the tests, which opens its session in clear while it reports an entry that asked
// for TLS, as a composition that lost the request would leave it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/mysql/common.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/pg/common.h"
#include "support/PrivateServer.h"

namespace kdn2::test {
namespace {

bool ContainsText(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

// A connection of a back end that opens its session without TLS while it reports asked as the entry that asked for
// it: what a composition of the library's settings that lost the request would leave. Built only into the tests.
template <class TBase>
class TLeftInClear : public TBase {
public:
    template <class... TArgs>
    explicit TLeftInClear(std::string asked, TArgs&&... args) : TBase(std::forward<TArgs>(args)...), m_Asked(asked)
    {
    }

protected:
    std::string DoTlsAsked() const override { return m_Asked; }

private:
    std::string m_Asked;
};

// The check after the login, at the one door every road passes: a session the server reports in clear, where an
// entry asked for TLS, is closed before its first statement, naming the entry.
TEST(TlsCheckAfterLogin, EndsASessionLeftInClearOnEveryRoad)
{
    struct TCase {
        const char* Road;
        const char* Backend;
        // The entry the session reports as the one that asked for TLS.
        std::string Asked;
        std::function<std::unique_ptr<TDbConnection>(const std::string& asked)> Make;
    };
    const auto makeOdbc = [](const std::string& asked) {
        return std::make_unique<TLeftInClear<odbc::OdbcConnection>>(asked);
    };
    const std::vector<TCase> cases = {
        {"PostgreSQL", "PostgreSQL", "SSLMODE=require",
         [](const std::string& asked) {
             return std::make_unique<TLeftInClear<pg::PgConnection>>(asked, pg::PgServer::PostgreSQL);
         }},
        {"MySQL", "MySQL", "EnableSSL=True",
         [](const std::string& asked) { return std::make_unique<TLeftInClear<mysql::MySqlConnection>>(asked); }},
        {"psqlODBC", "PostgreSQL", "SSLMODE=require", makeOdbc},
        {"MariaDB ODBC", "MySQL", "SSLVERIFY=1", makeOdbc},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Road);
        if (const std::string why = TPrivateServer::Unavailable(c.Backend); !why.empty()) {
            if (UnderCi()) ADD_FAILURE() << why;
            continue;
        }
        TPrivateServer server(c.Backend);
        TDbConnectParams params = server.Params();
        params.Server = "127.0.0.1";
        const std::string road = c.Road;
        // Each opens its session without TLS.
        if (road == "psqlODBC" || road == "MariaDB ODBC")
            params.SpecificOptions.Set(
                "ConnectionString",
                fmt::format("Driver={};Server=127.0.0.1;Port={};Uid={};Pwd={};Database={};SSLMODE=disable",
                            road == "psqlODBC" ? "PostgreSQL Unicode" : "MariaDB Unicode", params.Port, params.Username,
                            params.Password, road == "psqlODBC" ? "postgres" : "mysql"));
        if (road == "MySQL") params.Tls.Declined = "SSLMODE=disable";
        const std::unique_ptr<TDbConnection> conn = c.Make(c.Asked);
        try {
            conn->Open(params);
            ADD_FAILURE() << "the session went on in clear";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            if (!UnderCi() && message.find("Can't open lib") != std::string::npos) continue;
            EXPECT_NE(message.find("not encrypted"), std::string::npos) << message;
            EXPECT_TRUE(ContainsText(message, c.Asked)) << message;
        }
        EXPECT_FALSE(conn->Connected());
    }
}

} // namespace
} // namespace kdn2::test
