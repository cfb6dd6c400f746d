// What a user set for TLS outside the connection string (a data source in odbc.ini, a file DSN, a libpq service,
// libpq's environment, FreeTDS's configuration file, ~/.my.cnf) against the default the program adds on each ODBC
// road: a source that asks for more than the default holds, so against a server that offers no TLS no login leaves.
// Each fixture lives in the test's own folder, which the driver manager, libpq, FreeTDS and MariaDB's client library
// are pointed at through their own variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/odbc/common.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dialects/DialectTestSupport.h"
#include "support/NoTlsServers.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Where a setting stands.
enum class TSource {
    DataSource,
    ProviderDataSource,
    FileDsn,
    Service,
    ServiceInPqopt,
    Environment,
    FreeTdsConf,
    MyCnf
};

const char* SourceName(TSource s)
{
    switch (s) {
    case TSource::DataSource: return "odbc.ini data source";
    case TSource::ProviderDataSource: return "odbc.ini data source of the ODBC provider";
    case TSource::FileDsn: return "file DSN";
    case TSource::Service: return "libpq service by PGSERVICE";
    case TSource::ServiceInPqopt: return "libpq service by pqopt";
    case TSource::Environment: return "PGSSLMODE";
    case TSource::FreeTdsConf: return "freetds.conf entry";
    case TSource::MyCnf: return "~/.my.cnf with USE_MYCNF";
    }
    return "";
}

// Below, equal to or above the default the program adds where nothing asks for more (TLS when the server offers it).
enum class TLevel { Below, Equal, Above };

const char* LevelName(TLevel l) { return l == TLevel::Below ? "below" : l == TLevel::Equal ? "equal" : "above"; }

// A driver's row (by the name the program's table gives it), the fake that speaks its protocol, and its registered
// name in the test's odbcinst.ini.
struct TRoadSetup {
    std::string Row;
    std::string Registered;
    std::string Library;
};

const std::vector<TRoadSetup> kRoads = {
    {"psqlODBC", "PostgreSQL Unicode", "psqlodbcw.so"},
    {"MariaDB ODBC", "MariaDB Unicode", "libmaodbc.so"},
    {"FreeTDS", "FreeTDS", "libtdsodbc.so"},
};

std::unique_ptr<TOneClientServer> FakeFor(const std::string& row)
{
    if (row == "psqlODBC" || row == "PostgreSQL") return std::make_unique<TNoTlsPgServer>();
    if (row == "MariaDB ODBC" || row == "MySQL") return std::make_unique<TNoTlsMySqlServer>();
    return std::make_unique<TNoTlsTdsServer>();
}

// The setting of a level in a source's own spelling, for a driver.
struct TCase {
    std::string Row;
    TSource Source;
    TLevel Level;
    // The setting as the source writes it.
    std::string Setting;
};

const std::vector<TCase> kCases = {
    {"psqlODBC", TSource::DataSource, TLevel::Below, "SSLmode = disable"},
    {"psqlODBC", TSource::DataSource, TLevel::Equal, "SSLmode = prefer"},
    {"psqlODBC", TSource::DataSource, TLevel::Above, "SSLmode = require"},
    {"psqlODBC", TSource::DataSource, TLevel::Above, "SSLmode = verify-full"},
    {"psqlODBC", TSource::ProviderDataSource, TLevel::Equal, "SSLmode = prefer"},
    {"psqlODBC", TSource::ProviderDataSource, TLevel::Above, "SSLmode = require"},
    {"psqlODBC", TSource::FileDsn, TLevel::Equal, "SSLmode=prefer"},
    {"psqlODBC", TSource::FileDsn, TLevel::Above, "SSLmode=require"},
    {"psqlODBC", TSource::Service, TLevel::Below, "sslmode=disable"},
    {"psqlODBC", TSource::Service, TLevel::Equal, "sslmode=prefer"},
    {"psqlODBC", TSource::Service, TLevel::Above, "sslmode=require"},
    {"psqlODBC", TSource::ServiceInPqopt, TLevel::Equal, "sslmode=prefer"},
    {"psqlODBC", TSource::ServiceInPqopt, TLevel::Above, "sslmode=verify-ca"},
    {"psqlODBC", TSource::Environment, TLevel::Equal, "prefer"},
    {"psqlODBC", TSource::Environment, TLevel::Above, "require"},
    {"MariaDB ODBC", TSource::DataSource, TLevel::Below, "FORCETLS = 0"},
    {"MariaDB ODBC", TSource::DataSource, TLevel::Equal, "FORCETLS = 1"},
    {"MariaDB ODBC", TSource::DataSource, TLevel::Above, "SSLVERIFY = 1"},
    {"MariaDB ODBC", TSource::FileDsn, TLevel::Above, "SSLVERIFY=1"},
    // Under USE_MYCNF the driver reads its option files after the string, and the program cannot see them: what they
    // ask for beyond the string is the driver's to hold (LibrarySources_test.cpp compares with its own client).
    {"MariaDB ODBC", TSource::MyCnf, TLevel::Equal, "ssl"},
    {"FreeTDS", TSource::DataSource, TLevel::Below, "Encryption = off"},
    {"FreeTDS", TSource::DataSource, TLevel::Equal, "Encryption = request"},
    {"FreeTDS", TSource::DataSource, TLevel::Above, "Encryption = require"},
    {"FreeTDS", TSource::FileDsn, TLevel::Above, "Encryption=require"},
    {"FreeTDS", TSource::FreeTdsConf, TLevel::Below, "encryption = off"},
    {"FreeTDS", TSource::FreeTdsConf, TLevel::Equal, "encryption = request"},
    {"FreeTDS", TSource::FreeTdsConf, TLevel::Above, "encryption = require"},
};

// The private configuration of one run: the driver manager's files, a home folder, libpq's and FreeTDS's files, all
// in the test's folder, and the variables that point each library there. The driver manager keeps the folder of its
// files once it has read it, so each run is a program of its own.
class TPrivateConfiguration {
public:
    explicit TPrivateConfiguration(const TempDir& dir)
    {
        std::string odbcinst;
        for (const TRoadSetup& road : kRoads)
            odbcinst += fmt::format("[{}]\nDriver = {}\n\n", road.Registered, road.Library);
        WriteBytes(dir.file("odbcinst.ini"), odbcinst);
        WriteBytes(dir.file("odbc.ini"), "");
        std::filesystem::create_directory(dir.file("home"));
        m_Env = {{"ODBCSYSINI", dir.path()},
                 {"ODBCINI", dir.file("odbc.ini")},
                 {"HOME", dir.file("home")},
                 {"PGSYSCONFDIR", dir.path()},
                 {"FREETDSCONF", dir.file("freetds.conf")}};
        for (const char* name :
             {"PGSERVICE", "PGSERVICEFILE", "PGSSLMODE", "PGREQUIRESSL", "PGSSLROOTCERT", "MARIADB_HOME", "MYSQL_HOME"})
            m_Env[name] = "";
    }
    void Set(const std::string& name, const std::string& value) { m_Env[name] = value; }
    ProgramResult Run(const std::string& connect) const
    {
        return RunProgram({"/VERSION", "/Connect=" + connect}, "", m_Env);
    }

private:
    std::map<std::string, std::string> m_Env;
};

// The connection string of a case, after its source was written into the test's folder.
std::string Written(const TempDir& dir, TPrivateConfiguration& config, const TCase& c, int port)
{
    // The internal road: libpq's own settings, which it reads itself.
    if (c.Row == "PostgreSQL") {
        if (c.Source == TSource::Service) {
            WriteBytes(dir.file("pg_service.conf"), fmt::format("[kdn2_svc]\n{}\n", c.Setting));
            config.Set("PGSERVICE", "kdn2_svc");
        } else {
            config.Set("PGSSLMODE", c.Setting);
        }
        return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                           "UserName=tls_stripped_user;Password=secret;Database=postgres",
                           port);
    }
    // The internal MySQL road: MariaDB's option files, which its client library reads when asked.
    if (c.Row == "MySQL") {
        WriteBytes(dir.file("home/.my.cnf"), fmt::format("[client]\n{}\n", c.Setting));
        return fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port={};"
                           "UserName=tls_stripped_user;Password=secret;Database=d",
                           port);
    }
    const bool pg = c.Row == "psqlODBC";
    const bool tds = c.Row == "FreeTDS";
    const std::string registered = pg ? "PostgreSQL Unicode" : tds ? "FreeTDS" : "MariaDB Unicode";
    const std::string login = tds  ? "UID=tls_stripped_user;PWD=secret"
                              : pg ? "Uid=tls_stripped_user;Pwd=secret"
                                   : "User=tls_stripped_user;Password=secret";
    const std::string database = pg ? "Database=postgres" : "Database=d";
    const std::string host = fmt::format("Server=127.0.0.1;Port={}", port);
    switch (c.Source) {
    // FreeTDS takes the server from the data source alone, beside DSN=.
    case TSource::DataSource:
        WriteBytes(dir.file("odbc.ini"), fmt::format("[kdn2_dsn]\nDriver = {}\n{}\n{}\n", registered, c.Setting,
                                                     tds ? ReplaceTextAll(host, ";", "\n") : ""));
        return fmt::format("DSN=kdn2_dsn;{}{};{}", tds ? "" : host + ";", login, database);
    // The internal road's ODBC provider writes the data source's name and the login alone.
    case TSource::ProviderDataSource:
        WriteBytes(dir.file("odbc.ini"), fmt::format("[kdn2_dsn]\nDriver = {}\n{}\nServername = 127.0.0.1\n"
                                                     "Port = {}\nDatabase = postgres\n",
                                                     registered, c.Setting, port));
        return "__ConnectionType=Internal;ProviderName=ODBC;DSN=kdn2_dsn;UserName=tls_stripped_user;Password=secret";
    case TSource::FileDsn:
        WriteBytes(dir.file("kdn2.dsn"), fmt::format("[ODBC]\nDRIVER={}\n{}\n", registered, c.Setting));
        return fmt::format("FILEDSN={};{};{};{}", dir.file("kdn2.dsn"), host, login, database);
    case TSource::Service:
        WriteBytes(dir.file("pg_service.conf"), fmt::format("[kdn2_svc]\n{}\n", c.Setting));
        config.Set("PGSERVICE", "kdn2_svc");
        return fmt::format("Driver={};{};{};{}", registered, host, login, database);
    case TSource::ServiceInPqopt:
        WriteBytes(dir.file("pg_service.conf"), fmt::format("[kdn2_svc]\n{}\n", c.Setting));
        return fmt::format("Driver={};{};{};{};pqopt={{service=kdn2_svc}}", registered, host, login, database);
    case TSource::Environment:
        config.Set("PGSSLMODE", c.Setting);
        return fmt::format("Driver={};{};{};{}", registered, host, login, database);
    case TSource::FreeTdsConf:
        WriteBytes(dir.file("freetds.conf"),
                   fmt::format("[kdn2_tds]\n\thost = 127.0.0.1\n\tport = {}\n\t{}\n", port, c.Setting));
        return fmt::format("Driver={};Servername=kdn2_tds;{};{}", registered, login, database);
    case TSource::MyCnf:
        WriteBytes(dir.file("home/.my.cnf"), fmt::format("[client]\n{}\n", c.Setting));
        return fmt::format("Driver={};{};{};{};USE_MYCNF=1", registered, host, login, database);
    }
    return {};
}

bool Mentions(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

// Every source of every road that has a network protocol, below, at and above the program's default, against a fake
// server that offers no TLS: where the source asks for more than the default, the run ends with exit 1 and nothing
// of the login reaches the server; where it does not, the login goes (the fixture does reach the driver).
TEST(ConfiguredTlsHolds, NoLoginLeavesWhereASourceAsksForMoreThanTheDefault)
{
    // Every driver row of the program's own table that speaks to a server has cases here.
    for (const TOdbcDriverRoad& road : OdbcDriverRoads()) {
        if (road.Name == "sqliteodbc") continue;
        bool covered = false;
        for (const TCase& c : kCases) covered = covered || (c.Row == road.Name && c.Level == TLevel::Above);
        EXPECT_TRUE(covered) << road.Name << " has no case";
    }
    for (const TCase& c : kCases) {
        SCOPED_TRACE(fmt::format("{}, {}, {}: {}", c.Row, SourceName(c.Source), LevelName(c.Level), c.Setting));
        const TempDir dir;
        TPrivateConfiguration config(dir);
        const std::unique_ptr<TOneClientServer> server = FakeFor(c.Row);
        const std::string text = Written(dir, config, c, server->Port());
        const ProgramResult r = config.Run(text);
        if (Mentions(r.out + r.err, "Can't open lib") && !UnderCi()) GTEST_SKIP() << c.Row << " is not installed";
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_FALSE(Mentions(r.out + r.err, "secret")) << r.out << r.err;
        if (c.Level == TLevel::Above) {
            if (server->Accepted()) EXPECT_EQ(server->Received(), 0u) << "the login left for a server without TLS";
        } else {
            EXPECT_GT(server->Received(), 0u) << "the fixture never reached the server: " << r.out << r.err;
        }
    }
}

// One rule on every road: a string that asks for less TLS than a source set up beside it (a data source, a libpq
// service, libpq's variables) is refused before any connection, naming both; and a TLS demand beside USE_MYCNF, under
// which MariaDB's driver reads option files the program cannot see after the string, is refused naming both.
TEST(ConfiguredTlsHolds, AStringBelowItsSourceIsRefusedByName)
{
    struct TLowering {
        std::string Row;
        TSource Source;
        std::string Setting;
        std::string Entries;
        std::vector<std::string> Named;
    };
    const std::vector<TLowering> cases = {
        {"MariaDB ODBC",
         TSource::MyCnf,
         "ssl-verify-server-cert=0 # off",
         "SSLMODE=require",
         {"USE_MYCNF=1", "SSLMODE=require"}},
        {"MariaDB ODBC", TSource::MyCnf, "skip-ssl", "SSLVERIFY=1", {"USE_MYCNF=1", "SSLVERIFY=1"}},
        {"MariaDB ODBC", TSource::DataSource, "SSLVERIFY = 1", "SSLMODE=prefer", {"odbc.ini", "SSLMODE=prefer"}},
        {"MariaDB ODBC", TSource::DataSource, "SSLVERIFY = 1", "SSLMODE=disable", {"odbc.ini", "SSLMODE=disable"}},
        {"MariaDB ODBC", TSource::DataSource, "FORCETLS = 1", "SSLMODE=disable", {"odbc.ini", "SSLMODE=disable"}},
        {"psqlODBC", TSource::DataSource, "SSLmode = disable", "SSLMODE=require", {"odbc.ini"}},
        {"psqlODBC", TSource::DataSource, "SSLmode = require", "SSLMODE=prefer", {"odbc.ini", "SSLMODE=prefer"}},
        {"psqlODBC", TSource::Service, "sslmode=require", "SSLMODE=prefer", {"kdn2_svc", "SSLMODE=prefer"}},
        {"psqlODBC", TSource::Environment, "require", "SSLMODE=disable", {"PGSSLMODE", "SSLMODE=disable"}},
        {"FreeTDS", TSource::DataSource, "Encryption = require", "Encrypt=no", {"odbc.ini", "Encrypt=no"}},
        {"FreeTDS", TSource::DataSource, "Encryption = request", "Encryption=off", {"odbc.ini", "Encryption=off"}},
        {"PostgreSQL", TSource::Service, "sslmode=require", "SSLMODE=prefer", {"kdn2_svc", "SSLMODE=prefer"}},
        {"PostgreSQL", TSource::Service, "sslmode=verify-ca", "SSLMODE=smAllow", {"kdn2_svc", "SSLMODE=smAllow"}},
        {"PostgreSQL", TSource::Service, "sslmode=require", "EnableSSL=False", {"kdn2_svc", "EnableSSL=False"}},
        {"MySQL",
         TSource::MyCnf,
         "ssl-verify-server-cert=1 # verify",
         "SSLMODE=disable",
         {"ssl-verify-server-cert", "option files", "SSLMODE=disable"}},
        {"MySQL", TSource::MyCnf, "ssl-enforce=1", "EnableSSL=False", {"ssl-enforce", "EnableSSL=False"}},
        {"PostgreSQL", TSource::Environment, "require", "SSLMODE=Disable", {"PGSSLMODE", "SSLMODE=Disable"}},
        {"PostgreSQL", TSource::Environment, "require", "SSLMODE=prefer", {"PGSSLMODE", "SSLMODE=prefer"}},
        {"PostgreSQL",
         TSource::Environment,
         "verify-full",
         "SSLMODE=require;SSLTrustServerCertificate=True",
         {"PGSSLMODE", "SSLMODE=require"}},
    };
    for (const TLowering& c : cases) {
        SCOPED_TRACE(fmt::format("{}, {}: {} with {}", c.Row, SourceName(c.Source), c.Setting, c.Entries));
        const TempDir dir;
        TPrivateConfiguration config(dir);
        const std::unique_ptr<TOneClientServer> server = FakeFor(c.Row);
        const std::string text = Written(dir, config, {c.Row, c.Source, TLevel::Below, c.Setting}, server->Port());
        const ProgramResult r = config.Run(text + ";" + c.Entries);
        if (Mentions(r.out + r.err, "Can't open lib") && !UnderCi()) GTEST_SKIP() << c.Row << " is not installed";
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        for (const std::string& named : c.Named) EXPECT_TRUE(Mentions(r.out + r.err, named)) << r.out << r.err;
        EXPECT_FALSE(server->Accepted()) << "connected to the server although the string was refused";
    }
}

// Every name a driver goes by (its registered library file, a versioned file, the name it gives itself after the
// login) finds its row, and another driver's file none: the same row decides its TLS, its options and its facts.
TEST(ConfiguredTlsHolds, EveryNameOfADriverFindsItsRow)
{
    const struct {
        const char* Library;
        const char* Row;
    } cases[] = {
        {"psqlodbcw.so", "psqlODBC"},     {"psqlodbca.so", "psqlODBC"},
        {"libmaodbc.so", "MariaDB ODBC"}, {"libtdsodbc.so", "FreeTDS"},
        {"libtdsodbc.so.0", "FreeTDS"},   {"libsqlite3odbc.so", "sqliteodbc"},
        {"sqlite3odbc.so", "sqliteodbc"}, {"libsqlite3odbc-0.9998.so", "sqliteodbc"},
        {"libmyodbc8w.so", ""},           {"psqlodbcw.sox", ""},
        {"libmaodbc-extra.txt", ""},      {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(odbc::DriverRowName(c.Library), c.Row) << c.Library;
}

} // namespace
} // namespace kdn2::test
