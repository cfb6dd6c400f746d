// What a connection string asks of TLS, on each network road (PostgreSQL and MariaDB through the program's own client
// libraries, psqlODBC, MariaDB's ODBC driver): against a server that offers no TLS no login leaves and the run names
// the key, and against servers under the test's own certificate authority each mode connects over TLS or refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/uKdN2cmdConnect.h"
#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/DialectTestSupport.h"
#include "dbaccess/mysql/common.h"
#include "dbaccess/mysql/uMySqlBackend.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/pg/common.h"
#include "dbaccess/pg/uPgBackend.h"
#include "support/LoopbackProxy.h"
#include "support/NoTlsServers.h"
#include "support/PrivateServer.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

enum class TRoad { PgInternal, MySqlInternal, PsqlOdbc, MariaDbOdbc };

// The /Connect value of a road for a server at port, with entries after the road's own; the short form where the
// road has one and shortForm asks for it.
std::string ConnectValue(TRoad road, bool shortForm, int port, const std::string& entries)
{
    switch (road) {
    case TRoad::PgInternal:
        return shortForm ? fmt::format("PG:tls_stripped_user/secret@127.0.0.1:{}/postgres;{}", port, entries)
                         : fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                                       "UserName=tls_stripped_user;Password=secret;Database=postgres;{}",
                                       port, entries);
    case TRoad::MySqlInternal:
        return shortForm ? fmt::format("MARIADB:tls_stripped_user/secret@127.0.0.1:{}/d;{}", port, entries)
                         : fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port={};"
                                       "UserName=tls_stripped_user;Password=secret;Database=d;{}",
                                       port, entries);
    case TRoad::PsqlOdbc:
        return fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid=tls_stripped_user;Pwd=secret;"
                           "Database=postgres;{}",
                           port, entries);
    case TRoad::MariaDbOdbc:
        return fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User=tls_stripped_user;Password=secret;"
                           "Database=d;{}",
                           port, entries);
    }
    return {};
}

const char* RoadName(TRoad road)
{
    switch (road) {
    case TRoad::PgInternal: return "PostgreSQL internal";
    case TRoad::MySqlInternal: return "MariaDB internal";
    case TRoad::PsqlOdbc: return "psqlODBC";
    case TRoad::MariaDbOdbc: return "MariaDB ODBC";
    }
    return "";
}

bool Contains(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

// Every spelling of a TLS request, in both forms of the string: the run ends with exit code 1 and names the key, and
// the server gets nothing past the point where TLS would begin. Refused means the string is refused before any
// connection; otherwise the client asks the server for TLS, hears it has none and goes no further.
TEST(TlsOnEveryRoad, NoLoginReachesAServerThatOffersNoTls)
{
    const std::string ca = "/nonexistent/kdn2-ca.pem";
    struct TCase {
        TRoad Road;
        std::string Entries;
        std::string Named;
        bool Refused;
    };
    const std::vector<TCase> cases = {
        {TRoad::PgInternal, "SSLMODE=verify-full", "SSLMODE=verify-full", false},
        {TRoad::PgInternal, "SSLMODE=verify-ca", "SSLMODE=verify-ca", false},
        {TRoad::PgInternal, "sslmode=VERIFY-FULL", "SSLMODE=VERIFY-FULL", false},
        {TRoad::PgInternal, "SSLMODE=Require", "SSLMODE=Require", false},
        {TRoad::PgInternal, "SSLMODE= require", "SSLMODE=require", false},
        {TRoad::PgInternal, "SSLMODE = require", "SSLMODE=require", false},
        {TRoad::PgInternal, " SSLMODE=require", "SSLMODE=require", false},
        {TRoad::PgInternal, "SSLMODE=require ", "SSLMODE=require", false},
        {TRoad::PgInternal, "SSLMODE={require}", "SSLMODE=require", false},
        {TRoad::PgInternal, "SSLMODE=smRequire", "SSLMODE=smRequire", false},
        {TRoad::PgInternal, "SSLCACert=" + ca, "SSLCACert=" + ca, false},
        {TRoad::PgInternal, "EnableSSL=TRUE", "EnableSSL=TRUE", false},
        {TRoad::PgInternal, "EnableSSL = true", "EnableSSL=true", false},
        {TRoad::PgInternal, "SSLMODE=true", "SSLMODE=true", true},
        {TRoad::PgInternal, "SSLMODE=1", "SSLMODE=1", true},
        {TRoad::PgInternal, "SSLMODE=on", "SSLMODE=on", true},
        {TRoad::PgInternal, "SSLMODE=disable;SSLMODE=require", "SSLMODE", true},
        {TRoad::PgInternal, "SSLMODE=require;sslmode=disable", "SSLMODE", true},
        {TRoad::PgInternal, "SSLMODE=prefer;SSLCACert=" + ca, "SSLCACert=" + ca, true},
        {TRoad::PgInternal, "SSLMODE=allow;EnableSSL=True", "EnableSSL=True", true},
        {TRoad::PgInternal, "EnableSSL=False;SSLCACert=" + ca, "SSLCACert=" + ca, true},
        {TRoad::PgInternal, "SSLMODE=verify-full;SSLTrustServerCertificate=True", "SSLTrustServerCertificate", true},
        {TRoad::MySqlInternal, "EnableSSL=TRUE", "EnableSSL=TRUE", false},
        {TRoad::MySqlInternal, "EnableSSL = TRUE", "EnableSSL=TRUE", false},
        {TRoad::MySqlInternal, " EnableSSL=TRUE", "EnableSSL=TRUE", false},
        {TRoad::MySqlInternal, "EnableSSL= TRUE", "EnableSSL=TRUE", false},
        {TRoad::MySqlInternal, "EnableSSL={TRUE}", "EnableSSL=TRUE", false},
        {TRoad::MySqlInternal, "enablessl=true ", "EnableSSL=true", false},
        {TRoad::MySqlInternal, "SSLCACert = " + ca, "SSLCACert=" + ca, false},
        {TRoad::MySqlInternal, "EnableSSL=FALSE;EnableSSL=TRUE", "EnableSSL", true},
        {TRoad::MySqlInternal, "EnableSSL=TRUE;EnableSSL=FALSE", "EnableSSL", true},
        {TRoad::MySqlInternal, "SSLCACert=" + ca + ";EnableSSL=False", "SSLCACert=" + ca, true},
        {TRoad::MySqlInternal, "SSLMODE=require", "SSLMODE=require", false},
        {TRoad::MySqlInternal, "sslmode = Verify-Full", "SSLMODE=Verify-Full", false},
        {TRoad::MySqlInternal, "SSLMODE=allow", "SSLMODE=allow", true},
        {TRoad::MySqlInternal, "SSLMODE=prefer;SSLCACert=" + ca, "SSLCACert=" + ca, true},
        {TRoad::MySqlInternal, "SSLMODE=prefer;EnableSSL=True", "EnableSSL=True", true},
        {TRoad::MySqlInternal, "SSLMODE=disable;EnableSSL=True", "SSLMODE=disable", true},
        {TRoad::PsqlOdbc, "SSLCACert=" + ca, "SSLCACert", true},
        {TRoad::PsqlOdbc, "sslrootcert=" + ca, "sslrootcert", true},
        {TRoad::PsqlOdbc, "EnableSSL=TRUE", "EnableSSL", true},
        {TRoad::PsqlOdbc, "SSLmode=require;SSLmode=disable", "SSLMODE", true},
        {TRoad::PsqlOdbc, "SSLmode=disable;sslmode=require", "SSLMODE", true},
        {TRoad::MariaDbOdbc, "EnableSSL=FALSE;EnableSSL=TRUE", "EnableSSL", true},
        {TRoad::MariaDbOdbc, "EnableSSL=TRUE;EnableSSL=FALSE", "EnableSSL", true},
        {TRoad::MariaDbOdbc, "SSLCACert=" + ca + ";SSLCACert=/other.pem", "SSLCACert", true},
        {TRoad::MariaDbOdbc, "SSLMODE=prefer;EnableSSL=TRUE", "EnableSSL=TRUE", true},
        {TRoad::MariaDbOdbc, "SSLMODE=prefer;SSLVERIFY=1", "SSLVERIFY=1", true},
        {TRoad::MariaDbOdbc, "SSLMODE=allow", "SSLMODE=allow", true},
    };
    for (const TCase& c : cases) {
        const bool internal = c.Road == TRoad::PgInternal || c.Road == TRoad::MySqlInternal;
        for (const bool shortForm : {false, true}) {
            if (shortForm && !internal) continue;
            SCOPED_TRACE(
                fmt::format("{} {}: {}", RoadName(c.Road), shortForm ? "short form" : "whole string", c.Entries));
            const bool pg = c.Road == TRoad::PgInternal || c.Road == TRoad::PsqlOdbc;
            std::unique_ptr<TOneClientServer> server;
            if (pg)
                server = std::make_unique<TNoTlsPgServer>();
            else
                server = std::make_unique<TNoTlsMySqlServer>();
            const ProgramResult r =
                RunInProcess({"/VERSION", "/Connect=" + ConnectValue(c.Road, shortForm, server->Port(), c.Entries)});
            if (!internal && Contains(r.out, "Can't open lib") && !UnderCi()) {
                GTEST_SKIP() << RoadName(c.Road) << " is not installed";
            }
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_TRUE(Contains(r.out, c.Named)) << r.out;
            EXPECT_FALSE(Contains(r.out, "secret")) << r.out;
            if (c.Refused) EXPECT_FALSE(server->Accepted()) << "connected to the server it should have refused";
            if (server->Accepted()) EXPECT_EQ(server->Received(), 0u) << "the login left for a server without TLS";
        }
    }
}

// Firebird's wire has no TLS: a string that asks for it is refused by name before anything reaches the server.
TEST(TlsOnEveryRoad, ARoadWithoutTlsRefusesTheKeys)
{
    for (const std::string entries : {"SSLMODE=require", " EnableSSL = True", "SSLCACert={/ca.pem}"}) {
        SCOPED_TRACE(entries);
        TOneClientServer server([](int fd) { return ReadUntilQuiet(fd); });
        const ProgramResult r = RunInProcess(
            {"/VERSION", fmt::format("/Connect=IB:SYSDBA/secret@127.0.0.1:{}/kdn2.fdb;{}", server.Port(), entries)});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, std::string(Trim(entries.substr(0, entries.find('='))))) &&
                    Contains(r.out, "no TLS"))
            << r.out;
        EXPECT_FALSE(server.Accepted());
    }
}

// Runs a shell command that makes certificates; false when it fails.
bool Make(const std::string& command) { return ShellSucceeds(command); }

// A certificate authority of the test's own, a second one that signed nothing the servers show, and a server
// certificate the first signed for the one name given (the address 127.0.0.1 unless told), its key readable by the
// postgres user.
struct TTestAuthority {
    explicit TTestAuthority(const TempDir& dir, const std::string& name = "IP:127.0.0.1")
        : Ca(dir.file("ca.crt")), OtherCa(dir.file("other-ca.crt")), Cert(dir.file("server.crt")),
          Key(dir.file("server.key"))
    {
        const std::string d = dir.path();
        // P-256 keys: making three RSA keys was most of these tests' processor time, and what is checked here
        // (which authority signed, for which name) does not depend on the type of key.
        Ok = Make(fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                              "-days 2 -subj '/CN=kdn2 test CA' -keyout ca.key -out ca.crt && openssl req -x509 "
                              "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=kdn2 other "
                              "CA' -keyout other-ca.key -out other-ca.crt && openssl req -newkey ec -pkeyopt "
                              "ec_paramgen_curve:prime256v1 -nodes -subj /CN={} -keyout server.key -out server.csr && "
                              "printf 'subjectAltName={}\\n' > san.ext && openssl x509 -req -in server.csr "
                              "-CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.crt && "
                              "chgrp postgres server.key && chmod 640 server.key && chmod 755 .",
                              d, name.substr(name.find(':') + 1), name));
    }
    std::string Ca, OtherCa, Cert, Key;
    bool Ok = false;
};

// Whether the connection's own session runs over TLS, as the server sees it.
std::string PgSessionTls(TKdExConnection& conn)
{
    return conn.Query1("SELECT CASE WHEN ssl THEN 'tls' ELSE 'clear' END FROM pg_stat_ssl WHERE pid = "
                       "pg_backend_pid()");
}

// The cipher of the connection's own MariaDB session, as the server sees it; empty in clear.
std::string MySqlSessionCipher(TKdExConnection& conn)
{
    return conn.Query1("SELECT variable_value FROM information_schema.session_status WHERE variable_name = "
                       "'SSL_CIPHER'");
}

// Connects on road with the account OfferTlsAndAClearTextAccount makes and expects the session the server sees ("tls"
// or "clear"), or a refusal whose message holds expected.
void ExpectClearAccountSession(TRoad road, int port, const std::string& expected)
{
    TKdExConnection conn;
    conn.SetConnectionString(
        ReplaceTextAll(ReplaceTextAll(ConnectValue(road, false, port, ""), "tls_stripped_user", "clear_user"), "secret",
                       "clear_pw"));
    try {
        conn.Connect();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        return;
    }
    EXPECT_EQ(PgSessionTls(conn), expected);
}

// Has libpq read the section kdn2_svc of file as its service, and nothing of TLS from its environment.
void UseService(ScopedEnv& env, const std::string& file)
{
    env.Set("PGSERVICEFILE", file);
    env.Set("PGSERVICE", "kdn2_svc");
    env.Set("PGSSLMODE", "");
    env.Set("PGREQUIRESSL", "");
    env.Set("PGSSLROOTCERT", "");
}

// Has a private PostgreSQL server offer TLS under the test's authority, and take the password of clear_user
// (clear_pw) as it is sent: over TLS or in clear, as the client chose.
void OfferTlsAndAClearTextAccount(const TDbConnectParams& admin, const TTestAuthority& tls)
{
    TKdExConnection conn;
    conn.SetConnectionString(fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;"
                                         "Port={};UserName={};Password={};Database=postgres;SSLMODE=disable",
                                         admin.Port, admin.Username, admin.Password));
    conn.Connect();
    conn.ExecuteSQL(fmt::format("ALTER SYSTEM SET ssl_cert_file = '{}'", tls.Cert));
    conn.ExecuteSQL(fmt::format("ALTER SYSTEM SET ssl_key_file = '{}'", tls.Key));
    conn.ExecuteSQL("ALTER SYSTEM SET ssl = on");
    conn.ExecuteSQL("CREATE ROLE clear_user LOGIN PASSWORD 'clear_pw'");
    const std::string hba = conn.Query1("SHOW hba_file");
    WriteBytes(hba,
               "host all clear_user 127.0.0.1/32 password\nhost all clear_user ::1/128 password\n" + ReadBytes(hba));
    conn.Query1("SELECT pg_reload_conf()");
}

// A private PostgreSQL server that offers TLS under an authority of the test's own (in Dir) and takes clear_user's
// password as it is sent.
struct TTlsPgServer {
    TTlsPgServer()
    {
        if (Tls.Ok) OfferTlsAndAClearTextAccount(Server.Params(), Tls);
    }
    TempDir Dir;
    TTestAuthority Tls{Dir};
    TPrivateServer Server{"PostgreSQL"};
};

// A PostgreSQL server of the test's own that offers TLS with a certificate its authority signed, and takes a
// clear-text password from one account: each mode that should connect does so over TLS, each that should refuse
// does, on the internal road (both forms) and through psqlODBC.
TEST(TlsOnEveryRoad, PostgreSqlModesAgainstTheTestsOwnAuthority)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    const TTlsPgServer pg;
    const TTestAuthority& tls = pg.Tls;
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    const TDbConnectParams& admin = pg.Server.Params();
    struct TCase {
        std::string Entries;
        std::string Host;
        const char* Expected; // "tls", or a part of the refusal
    };
    const std::vector<TCase> cases = {
        {"", "127.0.0.1", "tls"},
        {"SSLMODE=prefer", "127.0.0.1", "tls"},
        {"SSLMODE=allow", "127.0.0.1", "clear"},
        {"SSLMODE=disable", "127.0.0.1", "clear"},
        {"SSLMODE=verify-full;SSLCACert=" + tls.Ca, "127.0.0.1", "tls"},
        {"SSLMODE=VERIFY-FULL ;SSLCACert={" + tls.Ca + "}", "127.0.0.1", "tls"},
        {"SSLMODE=verify-full;SSLCACert=" + tls.Ca, "localhost", "does not match host name"},
        {"SSLMODE=verify-ca;SSLCACert=" + tls.Ca, "localhost", "tls"},
        {"SSLMODE=verify-full;SSLCACert=" + tls.OtherCa, "127.0.0.1", "certificate"},
        {"SSLMODE=verify-ca;SSLCACert=" + tls.OtherCa, "127.0.0.1", "certificate"},
        {"SSLMODE=require;SSLCACert=" + tls.Ca, "127.0.0.1", "tls"},
        {"SSLMODE=require", "127.0.0.1", "SSLCACert=<file>"},
        {"SSLMODE=require;SSLTrustServerCertificate=True", "127.0.0.1", "tls"},
        {"SSLCACert=" + tls.Ca, "127.0.0.1", "tls"},
        {"SSLCACert=" + tls.OtherCa, "127.0.0.1", "certificate"},
        {"EnableSSL=True;SSLCACert=" + tls.Ca, "127.0.0.1", "tls"},
    };
    for (const TCase& c : cases) {
        for (const bool shortForm : {false, true}) {
            const std::string text =
                shortForm ? fmt::format("PG:clear_user/clear_pw@{}:{}/postgres;{}", c.Host, admin.Port, c.Entries)
                          : fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};"
                                        "UserName=clear_user;Password=clear_pw;Database=postgres;{}",
                                        c.Host, admin.Port, c.Entries);
            SCOPED_TRACE(text);
            const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + text});
            if (c.Expected == std::string("tls") || c.Expected == std::string("clear")) {
                EXPECT_EQ(r.exitCode, 0) << r.out;
            } else {
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_NE(r.out.find(c.Expected), std::string::npos) << r.out;
                continue;
            }
            if (shortForm) continue;
            // The connection gets the string as /Connect hands it over, its braces read.
            TKdExConnection conn;
            conn.SetConnectionString(NormalizeConnectionString(text));
            conn.Connect();
            EXPECT_EQ(PgSessionTls(conn), c.Expected);
        }
    }
    // psqlODBC takes an authority of the test's own through its client library's settings, as the refusal of
    // SSLCACert on that road advises.
    TKdExConnection odbc;
    odbc.SetConnectionString(fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid=clear_user;"
                                         "Pwd=clear_pw;Database=postgres;SSLmode=verify-full;pqopt={{sslrootcert={}}}",
                                         admin.Port, tls.Ca));
    try {
        odbc.Connect();
        EXPECT_EQ(PgSessionTls(odbc), "tls");
    } catch (const std::exception& e) {
        if (!UnderCi() && std::string(e.what()).find("Can't open lib") != std::string::npos)
            GTEST_SKIP() << "psqlODBC is not installed";
        ADD_FAILURE() << e.what();
    }
}

// An authority of the user's in libpq's own place, root.crt under .postgresql of the home (HOME here, a folder of the
// test's), is the one the internal road verifies against where the string names none, as psql does: the program adds
// the system's authorities only where the user has none of their own. psql alone in the same environment is the
// oracle, and it sees both outcomes.
TEST(TlsOnEveryRoad, TheUsersOwnRootCertificateIsTheOneVerifiedAgainst)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    const TTlsPgServer pg;
    const TTestAuthority& tls = pg.Tls;
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    const int port = pg.Server.Params().Port;
    struct TCase {
        const char* Name;
        std::string RootCrt; // the authority copied to root.crt; none where empty
    };
    const std::vector<TCase> cases = {{"root.crt of the server's authority", tls.Ca},
                                      {"root.crt of another", tls.OtherCa},
                                      {"no root.crt", ""}};
    std::vector<bool> psqlOutcomes;
    for (const TCase& c : cases) {
        TempDir home;
        if (!c.RootCrt.empty()) {
            ASSERT_EQ(::mkdir(home.file(".postgresql").c_str(), 0700), 0);
            WriteBytes(home.file(".postgresql/root.crt"), ReadBytes(c.RootCrt));
        }
        const bool psqlConnects = ShellSucceeds(fmt::format(
            "env -u PGSSLROOTCERT -u PGSSLMODE -u PGSERVICE -u PGSERVICEFILE HOME='{}' PGPASSWORD=clear_pw {} -X -At "
            "'host=127.0.0.1 port={} user=clear_user dbname=postgres sslmode=verify-full' -c 'select 1'",
            home.path(), PgClient("psql"), port));
        psqlOutcomes.push_back(psqlConnects);
        ScopedEnv env;
        for (const char* name : {"PGSSLROOTCERT", "PGSSLMODE", "PGSERVICE", "PGSERVICEFILE"}) env.Set(name, "");
        env.Set("HOME", home.path());
        for (const bool shortForm : {false, true}) {
            const std::string text =
                shortForm
                    ? fmt::format("PG:clear_user/clear_pw@127.0.0.1:{}/postgres;SSLMODE=verify-full", port)
                    : fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                                  "UserName=clear_user;Password=clear_pw;Database=postgres;SSLMODE=verify-full",
                                  port);
            SCOPED_TRACE(fmt::format("{}: {}", c.Name, text));
            const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + text});
            EXPECT_EQ(r.exitCode, psqlConnects ? 0 : 1)
                << "psql " << (psqlConnects ? "connects" : "refuses") << ": " << r.out;
            if (shortForm || r.exitCode != 0) continue;
            TKdExConnection conn;
            conn.SetConnectionString(text);
            conn.Connect();
            EXPECT_EQ(PgSessionTls(conn), "tls");
        }
    }
    EXPECT_EQ(psqlOutcomes, (std::vector<bool>{true, false, false}));
}

// psqlODBC found however the driver manager finds it (its library file named bare, an odbcinst.ini section that
// names it by Driver64 alone, a data source, a file DSN, the DEFAULT data source) gets the TLS of its row: TLS where
// the server offers it. Its require verifies the certificate as the internal road's does: an authority of the
// user's own goes to its client library, and without one the certificate is refused.
TEST(TlsOnEveryRoad, PsqlOdbcFoundAnyWayGetsItsRowAndItsRequireVerifies)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    const TTlsPgServer pg;
    const TempDir& dir = pg.Dir;
    const TTestAuthority& tls = pg.Tls;
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    const TPrivateServer& server = pg.Server;
    const std::string at =
        fmt::format("Server=127.0.0.1;Port={};Uid=clear_user;Pwd=clear_pw;Database=postgres", server.Params().Port);
    WriteBytes(dir.file("odbcinst.ini"), "[PostgreSQL Unicode]\nDriver = psqlodbcw.so\n\n[kdn2_pg64]\n"
                                         "Driver64 = psqlodbcw.so\n");
    WriteBytes(dir.file("odbc.ini"), "[kdn2_pg]\nDriver = kdn2_pg64\n\n[DEFAULT]\nDriver = PostgreSQL Unicode\n");
    WriteBytes(dir.file("kdn2.dsn"), "[ODBC]\nDRIVER=PostgreSQL Unicode\n");
    std::filesystem::create_directory(dir.file("home"));
    // The driver manager keeps the folder of its files once it has read it: each run is a program of its own.
    const std::map<std::string, std::string> env = {{"ODBCSYSINI", dir.path()},
                                                    {"ODBCINI", dir.file("odbc.ini")},
                                                    {"HOME", dir.file("home")}};
    struct TCase {
        std::string Text;
        const char* Expected; // "tls", or a part of the refusal
    };
    const std::vector<TCase> cases = {
        {"Driver=psqlodbcw.so;" + at, "tls"},
        {"Driver=kdn2_pg64;" + at, "tls"},
        {"DSN=kdn2_pg;" + at, "tls"},
        {"FILEDSN=" + dir.file("kdn2.dsn") + ";" + at, "tls"},
        {"DSN=;" + at, "tls"},
        {"Driver=psqlodbcw.so;" + at + ";SSLMODE=require", "root certificate"},
        {"Driver=PostgreSQL Unicode;" + at + ";SSLMODE=require;pqopt={sslrootcert=" + tls.OtherCa + "}",
         "certificate verify failed"},
        {"Driver=PostgreSQL Unicode;" + at + ";SSLMODE=require;pqopt={sslrootcert=" + tls.Ca + "}", "tls"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TempDir out;
        const ProgramResult r = RunProgram({"/RUNSQL", "/Connect=" + c.Text, "/OutputFolder=" + out.path()},
                                           "SELECT CASE WHEN ssl THEN 'tls' ELSE 'clear' END AS s FROM pg_stat_ssl "
                                           "WHERE pid = pg_backend_pid();\n",
                                           env);
        if (!UnderCi() && Contains(r.out + r.err, "Can't open lib")) GTEST_SKIP() << "psqlODBC is not installed";
        if (c.Expected != std::string("tls")) {
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_TRUE(Contains(r.out + r.err, c.Expected)) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(ReadBytes(out.file("Query-1.csv")).find("tls"), std::string::npos) << r.out << r.err;
    }
}

// MariaDB's driver named by its library file gets the TLS of its row: TLS where the server offers it.
TEST(TlsOnEveryRoad, MariaDbOdbcNamedByItsLibraryFileGetsItsRow)
{
    const auto p = ServerParams("MySQL");
    if (!p || !std::getenv("KDN2_MYSQL_TLS_CERT")) {
        if (UnderCi()) FAIL() << "the MariaDB test server with TLS was not started";
        GTEST_SKIP() << "the MariaDB test server with TLS was not started";
    }
    TKdExConnection conn;
    conn.SetConnectionString(fmt::format("Driver=libmaodbc.so;Server=127.0.0.1;Port={};User={};Password={};"
                                         "Database=mysql",
                                         p->Port, p->Username, p->Password));
    try {
        conn.Connect();
    } catch (const std::exception& e) {
        if (!UnderCi() && std::string(e.what()).find("Can't open lib") != std::string::npos)
            GTEST_SKIP() << "MariaDB's ODBC driver is not installed";
        FAIL() << e.what();
    }
    EXPECT_NE(MySqlSessionCipher(conn), "");
}

// A connection string longer than the driver manager's 16-bit length is refused by name: cut, it would lose the TLS
// entries the program writes last, and the login would leave for a server without TLS.
TEST(TlsOnEveryRoad, AnOdbcStringTooLongForTheDriverManagerIsRefusedBeforeTheLogin)
{
    const std::string filler(70000, 'a');
    for (const TRoad road : {TRoad::PsqlOdbc, TRoad::MariaDbOdbc}) {
        SCOPED_TRACE(RoadName(road));
        const bool pg = road == TRoad::PsqlOdbc;
        std::unique_ptr<TOneClientServer> server;
        if (pg)
            server = std::make_unique<TNoTlsPgServer>();
        else
            server = std::make_unique<TNoTlsMySqlServer>();
        const std::string text = ConnectValue(road, false, server->Port(),
                                              (pg ? "ConnSettings={SET application_name='" : "INITSTMT={SET @a='") +
                                                  filler + "'};SSLMODE=require");
        ASSERT_GT(text.size(), 70000u);
        const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + text});
        if (Contains(r.out, "Can't open lib") && !UnderCi()) continue;
        EXPECT_EQ(r.exitCode, 1) << r.out.substr(0, 2000);
        EXPECT_TRUE(Contains(r.out, "connection string is")) << r.out.substr(0, 2000);
        EXPECT_FALSE(server->Accepted()) << "connected although the string was refused";
    }
}

// The certificate is checked against the host the user named, whatever address the link goes to: the name resolved
// by the program itself, or the far end of an SSH tunnel (either client) whose local end the library connects to. The
// MySQL client library can check no name but the address it connects to: through a tunnel it refuses to verify
// before the login rather than check the tunnel's end.
TEST(TlsOnEveryRoad, VerifyFullChecksTheNameTheUserNamed)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    const auto my = ServerParams("MySQL");
    const char* myCert = std::getenv("KDN2_MYSQL_TLS_CERT");
    if (Env("KDN2_SSH_PORT").empty() || !my || !myCert) {
        if (UnderCi()) FAIL() << "the SSH or MariaDB test server was not started";
        GTEST_SKIP() << "the SSH or MariaDB test server was not started";
    }
    TempDir dir;
    const TTestAuthority tls(dir, "DNS:localhost");
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    TPrivateServer server("PostgreSQL");
    OfferTlsAndAClearTextAccount(server.Params(), tls);
    const std::string ssh =
        fmt::format("__SSHHostName=127.0.0.1;__SSHPort={};__SSHUserName={};__SSHKeyFile={};"
                    "__SSHKnownHostsFile={}",
                    Env("KDN2_SSH_PORT"), Env("KDN2_SSH_USER"), Env("KDN2_SSH_KEY"), Env("KDN2_SSH_KNOWN_HOSTS"));
    const std::string pg = fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;Port={};UserName=clear_user;"
                                       "Password=clear_pw;Database=postgres;SSLMODE=verify-full;SSLCACert={};",
                                       server.Params().Port, tls.Ca);
    const std::string mysql = fmt::format("__ConnectionType=Internal;ProviderName=MySQL;Port={};UserName={};"
                                          "Password={};Database=mysql;SSLCACert={};",
                                          my->Port, my->Username, my->Password, myCert);
    struct TCase {
        std::string Text;
        const char* Expected; // "tls", or a part of the refusal
    };
    const std::vector<TCase> cases = {
        {pg + "ServerName=localhost", "tls"},
        {pg + "ServerName=localhost;" + ssh, "tls"},
        {pg + "ServerName=localhost;" + ssh + ";__SSHMode=ssh_command", "tls"},
        // A second connection for the catalogue, through the first one's tunnel.
        {pg + "ServerName=localhost;UseUnicode=True;UseUnicodeMetaData=False;" + ssh, "tls"},
        {pg + "ServerName=127.0.0.1;" + ssh, "does not match host name"},
        {pg + "ServerName=127.0.0.1;" + ssh + ";__SSHMode=ssh_command", "does not match host name"},
        {ReplaceTextAll(pg, tls.Ca, tls.OtherCa) + "ServerName=localhost;" + ssh, "certificate"},
        {mysql + "ServerName=127.0.0.1;" + ssh, "tls"},
        {mysql + "ServerName=localhost;" + ssh, "cannot check it against localhost"},
        {mysql + "ServerName=localhost;" + ssh + ";__SSHMode=ssh_command", "cannot check it against localhost"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TKdExConnection conn;
        conn.SetConnectionString(c.Text);
        try {
            conn.Connect();
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.Expected), std::string::npos) << message;
            // The database as the user named it, not the tunnel's local end the client library saw.
            if (message.find("connection to server at") != std::string::npos)
                EXPECT_NE(message.find(fmt::format(", port {} failed", server.Params().Port)), std::string::npos)
                    << message;
            continue;
        }
        ASSERT_EQ(c.Expected, std::string("tls")) << "connected where it should have refused";
        if (c.Text.starts_with(pg))
            EXPECT_EQ(PgSessionTls(conn), "tls");
        else
            EXPECT_NE(MySqlSessionCipher(conn), "");
    }
}

// libpq's own variables PGSSLMODE, PGREQUIRESSL and PGSSLROOTCERT hold on every PostgreSQL road where the string
// says nothing of TLS: against a server without TLS a variable that requires it lets no login leave; against one
// with TLS the session is what the variable asks, the program's own default (TLS when offered) giving way to it.
TEST(TlsOnEveryRoad, LibpqsOwnVariablesHoldWhereTheStringSaysNothing)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    TempDir dir;
    const TTestAuthority tls(dir);
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    struct TVariables {
        std::string Mode, Require, Root;
    };
    const auto use = [](ScopedEnv& env, const TVariables& v) {
        env.Set("PGSSLMODE", v.Mode);
        env.Set("PGREQUIRESSL", v.Require);
        env.Set("PGSSLROOTCERT", v.Root);
    };
    const auto described = [](const TVariables& v) {
        return fmt::format("PGSSLMODE={} PGREQUIRESSL={} PGSSLROOTCERT={}", v.Mode, v.Require, v.Root);
    };
    bool psqlOdbcMissing = false;
    for (const TVariables& v : std::vector<TVariables>{{"require", "", ""}, {"", "1", ""}, {"verify-full", "", ""}}) {
        for (const TRoad road : {TRoad::PgInternal, TRoad::PsqlOdbc}) {
            for (const bool shortForm : {false, true}) {
                if (shortForm && road != TRoad::PgInternal) continue;
                SCOPED_TRACE(fmt::format("{}{}, server without TLS: {}", RoadName(road), shortForm ? " (short)" : "",
                                         described(v)));
                ScopedEnv env;
                use(env, v);
                TNoTlsPgServer server;
                const ProgramResult r =
                    RunInProcess({"/VERSION", "/Connect=" + ConnectValue(road, shortForm, server.Port(), "")});
                if (road == TRoad::PsqlOdbc && Contains(r.out, "Can't open lib") && !UnderCi()) {
                    psqlOdbcMissing = true;
                    continue;
                }
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_FALSE(Contains(r.out, "secret")) << r.out;
                if (server.Accepted()) EXPECT_EQ(server.Received(), 0u) << "the login left for a server without TLS";
            }
        }
    }
    TPrivateServer server("PostgreSQL");
    OfferTlsAndAClearTextAccount(server.Params(), tls);
    struct TCase {
        TVariables Variables;
        const char* Expected; // "tls", "clear", or a part of the refusal
    };
    const std::vector<TCase> cases = {
        {{"require", "", ""}, "tls"},
        {{"", "1", ""}, "tls"},
        {{"disable", "", ""}, "clear"},
        {{"verify-full", "", tls.Ca}, "tls"},
        {{"verify-full", "", tls.OtherCa}, "certificate"},
    };
    for (const TCase& c : cases) {
        for (const TRoad road : {TRoad::PgInternal, TRoad::PsqlOdbc}) {
            if (road == TRoad::PsqlOdbc && psqlOdbcMissing) continue;
            SCOPED_TRACE(fmt::format("{}, server with TLS: {}", RoadName(road), described(c.Variables)));
            ScopedEnv env;
            use(env, c.Variables);
            ExpectClearAccountSession(road, server.Params().Port, c.Expected);
        }
    }
}

// A libpq service that asks for TLS (PGSERVICE naming a section of the file PGSERVICEFILE names) holds on the
// internal road where the string says nothing of TLS, as it does for libpq's own clients: against a server without
// TLS no login leaves.
TEST(TlsOnEveryRoad, ALibpqServiceThatAsksForTlsHoldsWhereTheStringSaysNothing)
{
    TempDir dir;
    const std::string services = dir.file("pg_service.conf");
    for (const char* mode : {"require", "verify-ca", "verify-full", "Require"}) {
        for (const bool shortForm : {false, true}) {
            SCOPED_TRACE(fmt::format("sslmode={} in the service, {}", mode, shortForm ? "short form" : "whole string"));
            WriteBytes(services, fmt::format("[kdn2_svc]\nsslmode={}\n", LowerCase(mode)));
            ScopedEnv env;
            UseService(env, services);
            TNoTlsPgServer server;
            const ProgramResult r =
                RunInProcess({"/VERSION", "/Connect=" + ConnectValue(TRoad::PgInternal, shortForm, server.Port(), "")});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_FALSE(Contains(r.out, "secret")) << r.out;
            if (server.Accepted()) EXPECT_EQ(server.Received(), 0u) << "the login left for a server without TLS";
        }
    }
}

// Against a server that offers TLS under the test's authority, the session of the internal road is what the libpq
// service asks: verified against the service's own authority (the system's authorities do not replace it), refused
// under another authority, and in clear where the service says disable and the string says nothing.
TEST(TlsOnEveryRoad, ALibpqServiceDecidesTheSessionWhereTheStringSaysNothing)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    TempDir dir;
    const TTestAuthority tls(dir);
    ASSERT_TRUE(tls.Ok) << "openssl could not make the certificates";
    TPrivateServer server("PostgreSQL");
    OfferTlsAndAClearTextAccount(server.Params(), tls);
    const std::string services = dir.file("pg_service.conf");
    struct TCase {
        std::string Service;
        const char* Expected; // "tls", "clear", or a part of the refusal
    };
    const std::vector<TCase> cases = {
        {"sslmode=require", "tls"},
        {"sslmode=verify-full\nsslrootcert=" + tls.Ca, "tls"},
        {"sslmode=verify-ca\nsslrootcert=" + tls.Ca, "tls"},
        {"sslmode=verify-full\nsslrootcert=" + tls.OtherCa, "certificate"},
        {"sslmode=disable", "clear"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Service);
        WriteBytes(services, "[kdn2_svc]\n" + c.Service + "\n");
        ScopedEnv env;
        UseService(env, services);
        ExpectClearAccountSession(TRoad::PgInternal, server.Params().Port, c.Expected);
    }
}

// libpq's own session options (PGOPTIONS, or the options of the service PGSERVICE names) stay on the internal road
// and through psqlODBC: the program's own settings come after them, and win only where the two name the same setting.
// The database itself tells where a script's table went and which settings the internal road's session has.
TEST(TlsOnEveryRoad, LibpqsOwnSessionOptionsStayBesideTheProgramsOwn)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    TPrivateServer server("PostgreSQL");
    const TDbConnectParams& admin = server.Params();
    const std::string text = fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;"
                                         "Port={};UserName={};Password={};Database=postgres",
                                         admin.Port, admin.Username, admin.Password);
    TKdExConnection adminConn;
    adminConn.SetConnectionString(text);
    adminConn.Connect();
    adminConn.ExecuteSQL("CREATE SCHEMA app");
    TempDir dir;
    const std::string services = dir.file("pg_service.conf");
    WriteBytes(services, "[kdn2_opts]\noptions=-c search_path=app -c bytea_output=escape\n");
    struct TCase {
        std::string Options, Service;
    };
    const std::vector<TCase> cases = {
        {"-c search_path=app", ""},
        {"-c search_path=app -c bytea_output=escape", ""},
        {"", "kdn2_opts"},
    };
    const std::string odbc = fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid={};Pwd={};"
                                         "Database=postgres",
                                         admin.Port, admin.Username, admin.Password);
    int n = 0;
    for (const TCase& c : cases) {
        for (const bool internal : {true, false}) {
            SCOPED_TRACE(
                fmt::format("{}: PGOPTIONS={} PGSERVICE={}", internal ? "internal" : "psqlODBC", c.Options, c.Service));
            const std::string table = fmt::format("t{}", ++n);
            {
                ScopedEnv env;
                env.Set("PGOPTIONS", c.Options);
                env.Set("PGSERVICE", c.Service);
                env.Set("PGSERVICEFILE", services);
                TKdExConnection conn;
                conn.SetConnectionString(internal ? text : odbc);
                try {
                    conn.Connect();
                } catch (const std::exception& e) {
                    if (!internal && !UnderCi() && std::string(e.what()).find("Can't open lib") != std::string::npos)
                        continue;
                    throw;
                }
                conn.ExecuteSQL("CREATE TABLE " + table + " (a integer)");
                if (internal) {
                    EXPECT_EQ(conn.Query1("SHOW bytea_output"), "hex");
                    EXPECT_EQ(conn.Query1("SHOW IntervalStyle"), "postgres");
                }
            }
            EXPECT_EQ(adminConn.Query1(fmt::format("SELECT n.nspname FROM pg_catalog.pg_class c JOIN "
                                                   "pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE "
                                                   "c.relname = '{}'",
                                                   table)),
                      "app");
        }
    }
}

// A stored string of the older dbExpress kind is converted whole for what keeps a connection private: each TLS key
// it gives reaches the internal road, which enforces or refuses it, and a secret the conversion has no place for is
// refused by name. Against a server that offers no TLS the run ends with exit code 1 and nothing sensitive leaves.
TEST(TlsOnEveryRoad, AStoredDbExpressStringCarriesEveryTlsKey)
{
    struct TCase {
        bool Pg;
        std::string Entries;
        std::string Named;
    };
    const std::vector<TCase> cases = {
        {true, "EnableSSL=True", ""},
        {true, "enablessl = TRUE", ""},
        {true, "SSLMODE=require", ""},
        {true, "sslmode=Require", ""},
        {true, "SSLMode=require;SSLMODE=disable", "SSLMODE"},
        {true, "SSLTrustServerCertificate=True;SSLMode=require", ""},
        {true, "ProxyPassword=hunter2", "ProxyPassword"},
        {false, "SSLMODE=require", ""},
        {false, "EnableSSL=True", ""},
        {false, "Encrypt=True", "Encrypt"},
        {false, "SSLVERIFY=1", "SSLVERIFY"},
        {false, "sslmode = verify-full", ""},
        {false, "SSLKeyPassword=hunter2", "SSLKeyPassword"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.Pg ? "DevartPostgreSQL" : "DevartMySQLDirect", c.Entries));
        std::unique_ptr<TOneClientServer> server;
        if (c.Pg)
            server = std::make_unique<TNoTlsPgServer>();
        else
            server = std::make_unique<TNoTlsMySqlServer>();
        const ProgramResult r = RunInProcess(
            {"/VERSION", fmt::format("/Connect=__ConnectionType=dbExpress;__DriverName={};HostName=127.0.0.1:{};"
                                     "Database=postgres;User_Name=tls_stripped_user;Password=secret;{}",
                                     c.Pg ? "DevartPostgreSQL" : "DevartMySQLDirect", server->Port(), c.Entries)});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_TRUE(Contains(r.out, c.Named)) << r.out;
        EXPECT_FALSE(Contains(r.out, "secret")) << r.out;
        EXPECT_FALSE(Contains(r.out, "hunter2")) << r.out;
        if (server->Accepted()) EXPECT_EQ(server->Received(), 0u) << "the login left for a server without TLS";
    }
}

// The test MariaDB server offers TLS with a self-signed certificate: named as the authority, on the internal road
// with blanks around the key and through MariaDB's ODBC driver beside SSLVERIFY=1, the login goes over TLS; another
// authority is refused.
TEST(TlsOnEveryRoad, MariaDbAgainstTheServersOwnAuthority)
{
    const auto p = ServerParams("MySQL");
    const char* cert = std::getenv("KDN2_MYSQL_TLS_CERT");
    if (!p || !cert) {
        if (UnderCi()) FAIL() << "the MariaDB test server with TLS was not started";
        GTEST_SKIP() << "the MariaDB test server with TLS was not started";
    }
    TempDir dir;
    const TTestAuthority other(dir);
    ASSERT_TRUE(other.Ok) << "openssl could not make the certificates";
    const std::string internal = fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;"
                                             "Port={};UserName={};Password={};Database=mysql;",
                                             p->Port, p->Username, p->Password);
    const std::string odbc = fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User={};Password={};"
                                         "Database=mysql;",
                                         p->Port, p->Username, p->Password);
    struct TCase {
        std::string Text;
        bool Connects;
    };
    const std::vector<TCase> cases = {
        {internal + "SSLCACert = " + cert, true},
        {internal + " EnableSSL=True; SSLCACert={" + std::string(cert) + "}", true},
        {internal + "SSLCACert=" + other.Ca, false},
        {internal + "EnableSSL=True", false},
        {odbc + "SSLCACert=" + cert + ";SSLVERIFY=1", true},
        {odbc + "SSLCACert=" + other.Ca + ";SSLVERIFY=1", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TKdExConnection conn;
        conn.SetConnectionString(NormalizeConnectionString(c.Text));
        try {
            conn.Connect();
        } catch (const std::exception& e) {
            if (!UnderCi() && std::string(e.what()).find("Can't open lib") != std::string::npos) continue;
            EXPECT_FALSE(c.Connects) << e.what();
            continue;
        }
        EXPECT_TRUE(c.Connects) << "connected although the authority did not sign the server's certificate";
        EXPECT_NE(MySqlSessionCipher(conn), "");
    }
}

// Whether a MariaDB session runs over TLS, as the server sees it.
std::string MySqlSessionTls(TKdExConnection& conn) { return MySqlSessionCipher(conn).empty() ? "clear" : "tls"; }

// Runs statements on a MariaDB server as its administrator.
void AsMySqlAdmin(const TDbConnectParams& admin, const std::function<void(TKdExConnection&)>& run)
{
    TKdExConnection conn;
    conn.SetConnectionString(fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port={};"
                                         "UserName={};Password={};SSLMODE=disable",
                                         admin.Port, admin.Username, admin.Password));
    conn.Connect();
    run(conn);
}

// Has a MariaDB server take an account's password through PAM, which asks the client for it as it is (the dialog
// method). The service named has no file of its own, so the login fails once the password has arrived: what counts
// is how it travelled.
void AddPamAccount(const TDbConnectParams& admin, const std::string& name)
{
    AsMySqlAdmin(admin, [&](TKdExConnection& conn) {
        if (conn.Query1("SELECT COUNT(*) FROM information_schema.plugins WHERE plugin_name = 'pam'") == "0")
            conn.ExecuteSQL("INSTALL SONAME 'auth_pam'");
        for (const char* host : {"%", "localhost"})
            conn.ExecuteSQL(
                fmt::format("CREATE OR REPLACE USER '{}'@'{}' IDENTIFIED VIA pam USING 'kdn2_no_such_service'", name,
                            host));
    });
}

void DropMySqlAccount(const TDbConnectParams& admin, const std::string& name)
{
    AsMySqlAdmin(admin, [&](TKdExConnection& conn) {
        for (const char* host : {"%", "localhost"})
            conn.ExecuteSQL(fmt::format("DROP USER IF EXISTS '{}'@'{}'", name, host));
    });
}

// The /Connect value of a road for a login at port.
std::string LoginValue(TRoad road, int port, const std::string& user, const std::string& password,
                       const std::string& entries)
{
    switch (road) {
    case TRoad::PgInternal:
        return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database=postgres;{}",
                           port, user, password, entries);
    case TRoad::MySqlInternal:
        return fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port={};UserName={};"
                           "Password={};{}",
                           port, user, password, entries);
    case TRoad::PsqlOdbc:
        return fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid={};Pwd={};Database=postgres;{}",
                           port, user, password, entries);
    case TRoad::MariaDbOdbc:
        return fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User={};Password={};{}", port, user,
                           password, entries);
    }
    return {};
}

// Servers that ask for a password as it is, with no TLS entry in the string: where the server offers TLS the
// password crosses inside it (a proxy in front of the server never sees it, and the server calls the session
// encrypted), and where it offers none the MariaDB road refuses to send it, saying why. Accounts that log in by
// other methods get TLS whenever the server offers it and go on in clear where it does not.
TEST(TlsOnEveryRoad, AClearTextPasswordCrossesOnlyInsideTls)
{
    const auto shared = ServerParams("MySQL");
    if (!shared || !std::getenv("KDN2_MYSQL_TLS_CERT")) {
        if (UnderCi()) FAIL() << "the MariaDB test server with TLS was not started";
        GTEST_SKIP() << "the MariaDB test server with TLS was not started";
    }
    for (const char* backend : {"PostgreSQL", "MySQL"}) KDN2_PRIVATE_SERVER_OR_SKIP(backend);
    TempDir dir;
    const TTestAuthority authority(dir);
    ASSERT_TRUE(authority.Ok) << "openssl could not make the certificates";
    TPrivateServer pg("PostgreSQL");
    OfferTlsAndAClearTextAccount(pg.Params(), authority);
    // A server of the test's own is started without TLS.
    TPrivateServer plain("MySQL");
    const std::string pam = fmt::format("kdn2_pam_{}", static_cast<long>(::getpid()));
    const std::string pamPassword = "kdn2-pam-Pw8";
    AddPamAccount(*shared, pam);
    AddPamAccount(plain.Params(), pam);

    enum class TServer { PgTls, MySqlTls, MySqlNoTls };
    struct TCase {
        TRoad Road;
        TServer Server;
        // The account whose password the server asks for as it is; otherwise the administrator's.
        bool ClearText;
        std::string Entries;
        int Exit;
        // A part of the message of a run that ends with 1.
        std::string Said;
        // The server's view of a session that opened.
        const char* Session;
    };
    const std::vector<TCase> cases = {
        {TRoad::PgInternal, TServer::PgTls, true, "", 0, "", "tls"},
        {TRoad::PsqlOdbc, TServer::PgTls, true, "", 0, "", "tls"},
        {TRoad::MySqlInternal, TServer::MySqlTls, true, "", 1, "Access denied", nullptr},
        {TRoad::MariaDbOdbc, TServer::MySqlTls, true, "", 1, "Access denied", nullptr},
        {TRoad::MySqlInternal, TServer::MySqlNoTls, true, "", 1, "clear text (an account that logs in through PAM",
         nullptr},
        {TRoad::MySqlInternal, TServer::MySqlNoTls, true, "SSLMODE=disable", 1, "SSLMODE=disable asks for no TLS",
         nullptr},
        {TRoad::MySqlInternal, TServer::MySqlTls, true, "EnableSSL=False", 1, "EnableSSL=False asks for no TLS",
         nullptr},
        {TRoad::MySqlInternal, TServer::MySqlTls, false, "", 0, "", "tls"},
        {TRoad::MySqlInternal, TServer::MySqlTls, false, "SSLMODE=prefer", 0, "", "tls"},
        {TRoad::MySqlInternal, TServer::MySqlTls, false, "SSLMODE=disable", 0, "", "clear"},
        {TRoad::MySqlInternal, TServer::MySqlNoTls, false, "", 0, "", "clear"},
        {TRoad::MariaDbOdbc, TServer::MySqlTls, false, "", 0, "", "tls"},
        {TRoad::MariaDbOdbc, TServer::MySqlTls, false, "SSLMODE=prefer", 0, "", "tls"},
        {TRoad::MariaDbOdbc, TServer::MySqlNoTls, false, "", 0, "", "clear"},
    };
    for (const TCase& c : cases) {
        const TDbConnectParams& admin = c.Server == TServer::PgTls      ? pg.Params()
                                        : c.Server == TServer::MySqlTls ? *shared
                                                                        : plain.Params();
        const std::string user = !c.ClearText ? admin.Username : c.Server == TServer::PgTls ? "clear_user" : pam;
        const std::string password = !c.ClearText                 ? admin.Password
                                     : c.Server == TServer::PgTls ? "clear_pw"
                                                                  : pamPassword;
        TLoopbackProxy proxy("127.0.0.1", admin.Port);
        const std::string text = LoginValue(c.Road, proxy.Port(), user, password, c.Entries);
        SCOPED_TRACE(fmt::format("{} as {}: {}", RoadName(c.Road), user, c.Entries));
        const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + text});
        if (Contains(r.out, "Can't open lib") && !UnderCi()) continue;
        EXPECT_EQ(r.exitCode, c.Exit) << r.out;
        if (!c.Said.empty()) EXPECT_NE(r.out.find(c.Said), std::string::npos) << r.out;
        if (c.Session && r.exitCode == 0) {
            TKdExConnection conn;
            conn.SetConnectionString(text);
            conn.Connect();
            const bool pgServer = c.Server == TServer::PgTls;
            EXPECT_EQ(pgServer ? PgSessionTls(conn) : MySqlSessionTls(conn), c.Session);
        }
        EXPECT_EQ(proxy.ClientBytes().find(password), std::string::npos) << "the password crossed in clear";
    }
    DropMySqlAccount(*shared, pam);
}

// A MariaDB server without TLS that asks for the password in clear text: by its greeting's method, or by asking the
// client to switch to mysql_clear_password once it answered. It serves clients one after another until it is
// destroyed, and keeps every byte they sent.
class TClearTextAskingServer {
public:
    explicit TClearTextAskingServer(bool inGreeting) : m_bInGreeting(inGreeting)
    {
        m_nListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_nListen < 0 || ::bind(m_nListen, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(m_nListen, 4) != 0 || ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_nPort = ntohs(a.sin_port);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~TClearTextAskingServer()
    {
        m_bStop = true;
        m_Thread.join();
        ::close(m_nListen);
    }
    TClearTextAskingServer(const TClearTextAskingServer&) = delete;
    TClearTextAskingServer& operator=(const TClearTextAskingServer&) = delete;

    int Port() const { return m_nPort; }
    int Clients() const { return m_nClients; }
    std::string Received()
    {
        std::lock_guard lock(m_Lock);
        return m_sReceived;
    }

private:
    // What the client sends until it has been quiet for a second or closed the connection.
    void Keep(int c)
    {
        char buffer[4096];
        pollfd q{c, POLLIN, 0};
        while (::poll(&q, 1, 1000) > 0) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard lock(m_Lock);
            m_sReceived.append(buffer, static_cast<size_t>(n));
            // The client's answer to the greeting: the switch follows it.
            if (!m_bInGreeting && !m_bSwitched) {
                m_bSwitched = true;
                std::string ask = std::string("\xFE") + "mysql_clear_password" + '\0';
                const std::string packet = std::string{static_cast<char>(ask.size()), 0, 0, 2} + ask;
                if (::write(c, packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) return;
            }
        }
    }
    void Serve()
    {
        pollfd p{m_nListen, POLLIN, 0};
        while (!m_bStop) {
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(m_nListen, nullptr, nullptr);
            if (c < 0) continue;
            ++m_nClients;
            m_bSwitched = false;
            const std::string greeting =
                NoTlsMySqlGreeting(m_bInGreeting ? "mysql_clear_password" : "mysql_native_password");
            if (::write(c, greeting.data(), greeting.size()) == static_cast<ssize_t>(greeting.size())) Keep(c);
            ::close(c);
        }
    }

    const bool m_bInGreeting;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nClients{0};
    bool m_bSwitched = false;
    std::mutex m_Lock;
    std::string m_sReceived;
    std::thread m_Thread;
};

// The internal MariaDB road against servers without TLS that ask for the password in clear text: the run ends saying
// why, and the password never leaves, whether the string says nothing of TLS or declines it.
TEST(TlsOnEveryRoad, NoClearTextPasswordLeavesForAServerWithoutTls)
{
    struct TCase {
        bool InGreeting;
        std::string Entries;
        std::string Said;
    };
    const std::vector<TCase> cases = {
        {false, "", "offers no TLS"},
        {true, "", "offers no TLS"},
        {false, "SSLMODE=disable", "SSLMODE=disable asks for no TLS"},
        {true, "EnableSSL=False", "EnableSSL=False asks for no TLS"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.InGreeting ? "in the greeting" : "by a switch", c.Entries));
        TClearTextAskingServer server(c.InGreeting);
        const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + LoginValue(TRoad::MySqlInternal, server.Port(),
                                                                                   "u", "kdn2-clear-Pw5", c.Entries)});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("asks for the password in clear text"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.Said), std::string::npos) << r.out;
        EXPECT_GE(server.Clients(), 1);
        EXPECT_EQ(server.Received().find("kdn2-clear-Pw5"), std::string::npos) << "the password crossed in clear";
    }
}

} // namespace
} // namespace kdn2::test
