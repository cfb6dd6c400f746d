// The libmariadb back end against the test MariaDB server: TLS, backslash-escaped texts, statements the server will
// not prepare, its own types and geometry, editable result sets, its own metadata. What it shares with the
// PostgreSQL back end runs in the suite of every back end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <fmt/format.h>

#include "dbaccess/ServerFixture.h"
#include "support/NoTlsServers.h"
#include "support/OneClientServer.h"

namespace kdn2::test {
namespace {

class MySqlBackend : public ::testing::Test {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, "MySQL"); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    ScratchDb m_Db;
};

using NoTlsServer = TNoTlsMySqlServer;

// TLS asked for is never dropped for a server that offers none, and the login is not sent to it: the client library
// itself checks this only when it verifies the certificate, so trusting the server is the case that matters.
TEST(MySqlTls, NoLoginReachesAServerThatOffersNoTls)
{
    for (const bool trust : {true, false}) {
        SCOPED_TRACE(trust ? "SSLTrustServerCertificate=True" : "verified");
        NoTlsServer server;
        TDbConnectParams p;
        p.ProviderName = "MySQL";
        p.Server = "127.0.0.1";
        p.Port = server.Port();
        p.Username = "tls_stripped_user";
        p.Password = "secret";
        p.Tls.Enabled = true;
        p.Tls.TrustServerCertificate = trust;
        auto c = CreateDbConnection("MySQL");
        try {
            c->Open(p);
            ADD_FAILURE() << "connected without TLS";
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find("offers no TLS"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(c->Connected());
        EXPECT_EQ(server.Received(), 0u) << "the client sent its login to a server without TLS";
    }
}

// The same promise on the ODBC road, for each way a MariaDB ODBC string asks for TLS: the driver itself refuses a
// server without TLS only when it verifies the certificate, so the documented keys reach it as SSLVERIFY=1 and the
// forms it does not enforce are refused before any connection is made.
TEST(MySqlTls, NoLoginReachesAServerThatOffersNoTlsOnTheOdbcRoad)
{
    const std::string ca = std::getenv("KDN2_MYSQL_TLS_CERT") ? std::getenv("KDN2_MYSQL_TLS_CERT") : "";
    if (ca.empty()) {
        if (UnderCi()) FAIL() << "KDN2_MYSQL_TLS_CERT is not set";
        GTEST_SKIP() << "KDN2_MYSQL_TLS_CERT is not set";
    }
    struct TCase {
        std::string Entries;
        // Refused by the program before connecting; otherwise the driver refuses the server.
        bool RefusedBeforeConnecting;
        const char* Message;
    };
    const TCase cases[] = {
        {"EnableSSL=TRUE", false, "SSL is required"},
        {"EnableSSL=TRUE;SSLCACert=" + ca, false, "SSL is required"},
        {"EnableSSL=TRUE;SSLTrustServerCertificate=True", true, "SSLTrustServerCertificate=True"},
        {"FORCETLS=1", true, "without SSLVERIFY=1"},
        {"SSLCA=" + ca, true, "without SSLVERIFY=1"},
        {"SSLCA=" + ca + ";SSLVERIFY=1", false, "SSL is required"},
        // Spellings a person means as on, which the driver reads as 0 (it takes a number, stored in one byte): it
        // is handed the value it reads as on.
        {"SSLVERIFY=TRUE", false, "SSL is required"},
        {"SSLVERIFY=true", false, "SSL is required"},
        {"SSLVERIFY=on", false, "SSL is required"},
        {"SSLVERIFY=Yes", false, "SSL is required"},
        {"SSLVERIFY=256", false, "SSL is required"},
        {"SSLCA=" + ca + ";SSLVERIFY=TRUE", false, "SSL is required"},
        // The driver reads a value of a key it does not know up to the next ";", braces or not.
        {"SSLVERIFY=1;Comment={a;SSLVERIFY=0}", false, "SSL is required"},
        // No value, or duplicates the driver settles by the last one: the writer is asked what was meant.
        {"SSLVERIFY=", true, "SSLVERIFY has no value"},
        {"SSLVERIFY=1;SSLVERIFY=0", true, "more than once"},
        {"SslVerify=1;SSLVERIFY=0", true, "more than once"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entries);
        NoTlsServer server;
        ExpectNoLoginThroughOdbc(server,
                                 fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User=tls_stripped_user;"
                                             "Password=secret;{}",
                                             server.Port(), c.Entries),
                                 c.Message, c.RefusedBeforeConnecting, "MariaDB Connector/ODBC");
    }
}

// A password with a blank at its end: the internal road logs in with it as written; MariaDB's ODBC driver would cut
// the blank from the braced value and log in with another password, so the string is refused naming the entry.
TEST_F(MySqlBackend, APasswordEndingInABlankIsTakenAsWrittenOrRefused)
{
    const std::string user = fmt::format("kdn2_blank_pw_{}", static_cast<long>(::getpid()));
    Conn().ExecDirect(fmt::format("CREATE OR REPLACE USER '{}'@'%' IDENTIFIED BY 'sec;ret '", user));
    const TDbConnectParams& admin = m_Db.Params();
    TDbConnectParams p = admin;
    p.Username = user;
    p.Password = "sec;ret ";
    p.Database.clear();
    std::string internal;
    try {
        CreateDbConnection("MySQL")->Open(p);
    } catch (const EDbError& e) {
        internal = e.what();
    }
    TDbConnectParams odbc;
    odbc.ProviderName = "ODBC";
    odbc.SpecificOptions.Set("ConnectionString",
                             fmt::format("Driver=MariaDB Unicode;Server={};Port={};User={};Password={{sec;ret }}",
                                         admin.Server, admin.Port, user));
    std::string message;
    try {
        CreateDbConnection("ODBC")->Open(odbc);
    } catch (const EDbError& e) {
        message = e.what();
    }
    Conn().ExecDirect(fmt::format("DROP USER '{}'@'%'", user));
    EXPECT_EQ(internal, "");
    if (message.find("Can't open lib") != std::string::npos && !UnderCi()) GTEST_SKIP() << "MariaDB ODBC is missing";
    EXPECT_NE(message.find("begins or ends with a blank"), std::string::npos) << message;
    EXPECT_EQ(message.find("Access denied"), std::string::npos) << message;
}

// The test server offers TLS with a self-signed certificate: trusted, or verified against that certificate, the
// login goes through encrypted; verified against the system's authorities it is refused.
TEST_F(MySqlBackend, TlsLoginsOnAServerThatOffersTls)
{
    const char* cert = std::getenv("KDN2_MYSQL_TLS_CERT");
    if (!cert) {
        if (UnderCi()) FAIL() << "KDN2_MYSQL_TLS_CERT is not set";
        GTEST_SKIP() << "the test server offers no TLS";
    }
    struct Case {
        const char* Name;
        bool Trust;
        bool WithCa;
        bool Connects;
    };
    const Case cases[] = {{"trusted", true, false, true},
                          {"verified against its certificate", false, true, true},
                          {"verified against the system authorities", false, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        TDbConnectParams p = m_Db.Params();
        p.Tls.Enabled = true;
        p.Tls.TrustServerCertificate = k.Trust;
        if (k.WithCa) p.Tls.CACertFile = cert;
        auto c = CreateDbConnection("MySQL");
        if (!k.Connects) {
            EXPECT_THROW(c->Open(p), EDbError);
            continue;
        }
        ASSERT_NO_THROW(c->Open(p));
        EXPECT_NE(Scalar(*c, "SELECT variable_value FROM information_schema.session_status "
                             "WHERE variable_name = 'SSL_CIPHER'"),
                  "");
    }
}

TEST_F(MySqlBackend, MarkersInsideBackslashEscapedTextsStayText)
{
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT 'it\\'s :no', :yes");
    ASSERT_EQ(q->Params().Count(), 1);
    q->Params()[0].Value = std::string("a\\b'c");
    auto ds = q->Open();
    EXPECT_EQ(ds->Fields(0).AsString(), "it's :no");
    EXPECT_EQ(ds->Fields(1).AsString(), "a\\b'c");
}

TEST_F(MySqlBackend, StatementsTheServerWillNotPrepareRunAsText)
{
    auto q = Conn().CreateQuery();
    for (const char* sql : {"prepare s from 'select 40 + 2 into @answer'", "execute s", "deallocate prepare s"}) {
        q->SetSql(sql);
        EXPECT_NO_THROW(q->Execute()) << sql;
    }
    q->SetSql("select @answer");
    EXPECT_EQ(q->Open()->Fields(0).AsString(), "42");
    // With a parameter the text cannot carry its value: the server's refusal stands.
    q->SetSql("prepare s from :text");
    q->Params()[0].Value = std::string("select 1");
    try {
        q->Execute();
        ADD_FAILURE() << "a parameter went into a statement the server will not prepare";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1295);
    }
}

TEST_F(MySqlBackend, GeometryAndServerTypes)
{
    Conn().ExecDirect("CREATE TABLE g (shape geometry, big bigint unsigned, flags bit(10), y year, "
                      "e enum('a','b'), j json)");
    Conn().ExecDirect("INSERT INTO g VALUES (ST_GeomFromText('POINT(1 2)', 4326), 18446744073709551615, b'1000000001', "
                      "2024, 'b', '{\"k\": 1}')");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT * FROM g");
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).Def().SubDataType, kSubTypeMySqlGeometry);
    const TBytes geometry = ds->Fields(0).AsBytes();
    // The SRID first, then Well-Known Binary.
    ASSERT_EQ(geometry.size(), 25u);
    EXPECT_EQ(geometry[0] | geometry[1] << 8, 4326);
    EXPECT_EQ(geometry[4], 1);
    EXPECT_EQ(ds->FieldByName("big").AsString(), "18446744073709551615");
    EXPECT_EQ(ds->FieldByName("flags").AsLargeInt(), 513);
    EXPECT_EQ(ds->FieldByName("y").AsLargeInt(), 2024);
    EXPECT_EQ(ds->FieldByName("e").AsString(), "b");
    EXPECT_EQ(ds->FieldByName("j").AsString(), "{\"k\": 1}");
}

TEST_F(MySqlBackend, ResultSetsOfOneTableTakeNewRows)
{
    Conn().ExecDirect("CREATE TABLE e (id int PRIMARY KEY, name varchar(10))");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT id, name FROM e");
    auto ds = q->Open();
    ASSERT_TRUE(ds->CanModify());
    ds->Insert();
    ds->FieldByName("id").SetValue(int64_t{1});
    ds->FieldByName("name").SetValue(std::string("it`s"));
    ds->Post();
    EXPECT_EQ(Scalar(Conn(), "SELECT name FROM e WHERE id = 1"), "it`s");
}

// What the metadata kinds answer beyond what both servers share: the server's own type name and index uniqueness.
TEST_F(MySqlBackend, MetadataKindsOfTheMySqlKind)
{
    Conn().ExecDirect("CREATE TABLE parent (id int PRIMARY KEY, code varchar(10) UNIQUE)");
    Conn().ExecDirect("CREATE TABLE child (id int, amount decimal(12,3) NOT NULL)");
    TDbOptions r;
    r.Set("TABLE_SCHEMA", m_Db.Name());
    r.Set("TABLE_TYPE", "TABLE,VIEW");
    r.Set("TABLE_NAME", "child");
    r.Set("COLUMN_NAME", "amount");
    auto cols = Conn().OpenMetaData("columns", r);
    ASSERT_FALSE(cols->Eof());
    EXPECT_EQ(cols->FieldByName("DATA_TYPE").AsString(), "DECIMAL");
    r.Set("TABLE_NAME", "parent");
    r.Set("COLUMN_NAME", "");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("indexes", r), "UNIQUE"), "1;1;");
}

} // namespace
} // namespace kdn2::test
