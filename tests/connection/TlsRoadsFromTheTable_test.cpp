// Every road the program's own tables name (its internal providers, the ODBC drivers it writes TLS for, and the
// conversions of stored dbExpress strings that lead to a network road, given every TLS key the tables know), against
// servers that offer no TLS and count what a client sends past the point where TLS would begin: each TLS key the
// tables know, in the spellings a person writes, ends the run with exit code 1 naming the key, and neither the user
// name nor the password leaves. A road added to a table without a case here fails the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "connection/uConnectionTls.h"
#include "connection/uKdConnectionProvider.h"
#include "connection/uKdUniConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/odbc/uOdbcBackend.h"
#include "dbaccess/uTlsKeys.h"
#include "support/NoTlsServers.h"
#include "support/ProgramRunner.h"

namespace kdn2::test::tls_roads {
namespace {

enum class TServer { Pg, MySql, Tds, Refused, NoNetwork };

// How the string reaches the program: the whole string or the short form on the command line, or the whole string
// read from a /PARAMETERFILE.
enum class TForm { Whole, Short, ParameterFile };

struct TRoad {
    TServer Server = TServer::Refused;
    std::vector<std::string> Keys;
    // The /Connect value for a server at port with entries after the road's own; the short form where asked.
    std::function<std::string(int port, const std::string& entries, bool shortForm)> Connect;
    bool HasShortForm = false;
    // A data source the road's driver manager reads, written for the server's port ("" where none).
    std::string DsnDriver;
};

// A value that asks for TLS by the key alone; "" for a key that does not (it is tried beside SSLMODE=require).
const std::map<std::string, std::string> kAsking = {
    {"SSLMODE", "require"},
    {"ENABLESSL", "True"},
    {"SSLCACERT", "/nonexistent/kdn2-ca.pem"},
    {"SSLCERT", "/nonexistent/kdn2-client.pem"},
    {"SSLKEY", "/nonexistent/kdn2-client.key"},
    {"SSLCIPHERLIST", "ALL"},
    {"SSLTRUSTSERVERCERTIFICATE", ""},
    {"SSLIGNORESERVERCERTIFICATEVALIDITY", ""},
    {"SSLIGNORESERVERCERTIFICATECONSTRAINTS", ""},
    {"ENCRYPT", "True"},
    {"TRUSTSERVERCERTIFICATE", ""},
    {"CA", "require"},
    {"SSLCA", "/nonexistent/kdn2-ca.pem"},
    {"SSLCAPATH", "/nonexistent"},
    {"SSLCIPHER", "ALL"},
    {"SSLVERIFY", "1"},
    {"TLSPEERFP", "00112233445566778899aabbccddeeff00112233"},
    {"TLSPEERFPLIST", "/nonexistent/kdn2-fp.txt"},
    {"SSLCRL", "/nonexistent/kdn2.crl"},
    {"SSLCRLPATH", "/nonexistent"},
    {"TLSVERSION", "TLSv1.3"},
    {"FORCETLS", "1"},
    {"TLSKEYPWD", "kdn2kp"},
    {"SSLFP", "00112233445566778899aabbccddeeff00112233"},
    {"SSLFPLIST", "/nonexistent/kdn2-fp.txt"},
    {"ENCRYPTION", "require"},
    {"CA FILE", "/nonexistent/kdn2-ca.pem"},
    {"CHECK CERTIFICATE HOSTNAME", ""},
};

// The spellings of one entry a person writes: case, blanks, tabs and line ends at the key and the value, braces,
// duplicates that agree.
std::vector<std::string> Spellings(const std::string& key, const std::string& value)
{
    return {key + "=" + value,
            LowerCase(key) + "=" + value,
            UpperCase(key) + "=" + value,
            " " + key + "=" + value,
            "\t" + key + "=" + value,
            "\n" + key + "=" + value,
            key + " = " + value,
            key + "=\t" + value + " ",
            key + "={" + value + "}",
            key + "=" + value + ";" + key + "=" + value,
            key + "=" + value + ";" + LowerCase(key) + "=" + value};
}

// The program's keys the internal PostgreSQL and MySQL roads read.
std::vector<std::string> InternalKeys()
{
    std::vector<std::string> keys;
    for (std::string_view k : InternalTlsKeys()) keys.emplace_back(k);
    return keys;
}

std::vector<std::string> ProgramKeys()
{
    std::vector<std::string> keys;
    for (std::string_view k : ProgramTlsKeys()) keys.emplace_back(k);
    return keys;
}

// Every TLS key the tables know, the program's and each driver's: a stored string may carry any of them.
std::vector<std::string> EveryTableKey()
{
    std::vector<std::string> keys = ProgramKeys();
    for (const TOdbcDriverRoad& driver : OdbcDriverRoads())
        for (const std::string& key : driver.TlsKeys)
            if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return SameText(k, key); }))
                keys.push_back(key);
    return keys;
}

// A stored string of the older dbExpress kind for driver, which the program converts to an internal one.
std::string DbExpress(const std::string& driver, int port, const std::string& entries)
{
    return fmt::format("__ConnectionType=dbExpress;__DriverName={};HostName=127.0.0.1:{};Database=postgres;"
                       "User_Name=tls_stripped_user;Password=secret;{}",
                       driver, port, entries);
}

std::string Internal(const std::string& provider, const std::string& server, const std::string& entries)
{
    return fmt::format("__ConnectionType=Internal;ProviderName={};{}UserName=tls_stripped_user;Password=secret;{}",
                       provider, server, entries);
}

// The case of each road the tables name; a road missing here is a failure of its own.
std::map<std::string, TRoad> RoadCases(const TempDir& dir)
{
    std::map<std::string, TRoad> roads;
    roads["internal PostgreSQL"] = {
        TServer::Pg, InternalKeys(),
        [](int port, const std::string& e, bool shortForm) {
            return shortForm ? fmt::format("PG:tls_stripped_user/secret@127.0.0.1:{}/postgres;{}", port, e)
                             : Internal("PostgreSQL",
                                        fmt::format("ServerName=127.0.0.1;Port={};Database=postgres;", port), e);
        },
        true, ""};
    roads["internal MySQL"] = {
        TServer::MySql, InternalKeys(),
        [](int port, const std::string& e, bool shortForm) {
            return shortForm ? fmt::format("MARIADB:tls_stripped_user/secret@127.0.0.1:{}/d;{}", port, e)
                             : Internal("MySQL", fmt::format("ServerName=127.0.0.1;Port={};Database=d;", port), e);
        },
        true, ""};
    roads["internal SQL Server"] = {TServer::Tds, ProgramKeys(),
                                    [](int port, const std::string& e, bool) {
                                        return Internal("SQL Server",
                                                        fmt::format("ServerName=127.0.0.1;Port={};Database=w;", port),
                                                        e);
                                    },
                                    false, ""};
    roads["internal Interbase"] = {TServer::Refused, ProgramKeys(),
                                   [](int port, const std::string& e, bool) {
                                       return fmt::format("IB:SYSDBA/secret@127.0.0.1:{}/kdn2.fdb;{}", port, e);
                                   },
                                   false, ""};
    const std::string db = dir.file("never-made.db");
    roads["internal SQLite"] = {TServer::NoNetwork, ProgramKeys(),
                                [db](int, const std::string& e, bool) {
                                    return Internal("SQLite", "Database=" + db + ";", e);
                                },
                                false, ""};
    roads["ODBC sqliteodbc"] = {TServer::NoNetwork, ProgramKeys(),
                                [db](int, const std::string& e, bool) {
                                    return "Driver=SQLite3;Database=" + db + ";Pwd=secret;" + e;
                                },
                                false, ""};
    for (const TOdbcDriverRoad& driver : OdbcDriverRoads()) {
        std::vector<std::string> keys = ProgramKeys();
        keys.insert(keys.end(), driver.TlsKeys.begin(), driver.TlsKeys.end());
        if (driver.Name == "psqlODBC")
            roads["ODBC psqlODBC"] = {TServer::Pg, keys,
                                      [](int port, const std::string& e, bool) {
                                          return fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};"
                                                             "Uid=tls_stripped_user;Pwd=secret;Database=postgres;{}",
                                                             port, e);
                                      },
                                      false, ""};
        if (driver.Name == "FreeTDS")
            roads["ODBC FreeTDS"] = {TServer::Tds, keys,
                                     [](int port, const std::string& e, bool) {
                                         return fmt::format("Driver=FreeTDS;Server=127.0.0.1;Port={};"
                                                            "UID=tls_stripped_user;PWD=secret;Database=w;{}",
                                                            port, e);
                                     },
                                     false, ""};
        if (driver.Name == "MariaDB ODBC")
            roads["ODBC MariaDB ODBC"] = {TServer::MySql, keys,
                                          [](int port, const std::string& e, bool) {
                                              return fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};"
                                                                 "User=tls_stripped_user;Password=secret;Database=d;{}",
                                                                 port, e);
                                          },
                                          false, ""};
    }
    // The conversions of stored strings that lead to a network road.
    roads["dbExpress PostgreSQL"] = {TServer::Pg, EveryTableKey(),
                                     [](int port, const std::string& e, bool) {
                                         return DbExpress("DevartPostgreSQL", port, e);
                                     },
                                     false, ""};
    roads["dbExpress MySQL"] = {TServer::MySql, EveryTableKey(),
                                [](int port, const std::string& e, bool) {
                                    return DbExpress("DevartMySQLDirect", port, e);
                                },
                                false, ""};
    // A data source names its driver: the internal ODBC road once through each network driver.
    const auto dsn = [](int, const std::string& e, bool) { return Internal("ODBC", "DSN=kdn2_tls_dsn;", e); };
    roads["internal ODBC"] = {TServer::Pg, ProgramKeys(), dsn, false, "PostgreSQL Unicode"};
    roads["internal ODBC (MariaDB)"] = {TServer::MySql, ProgramKeys(), dsn, false, "MariaDB Unicode"};
    return roads;
}

// Roads the tables name that this test cannot reach, each with its reason.
const std::map<std::string, std::string> kNotHere = {
    {"internal Oracle", "no client library in this build: every connection fails before the network"},
    {"internal DB2", "no client library in this build: every connection fails before the network"},
    {"internal Access", "no client library in this build: every connection fails before the network"},
    {"internal MongoDB", "no client library in this build: every connection fails before the network"},
};

bool Contains(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

// The environment variable a data source file is read from, set for one run and put back after it.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::string& value) : m_Name(name)
    {
        if (const char* old = std::getenv(name)) m_Old = old;
        setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv()
    {
        if (m_Old)
            setenv(m_Name, m_Old->c_str(), 1);
        else
            unsetenv(m_Name);
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

TEST(TlsRoadsFromTheTable, EveryTlsKeyOnEveryRoadKeepsTheLoginFromAServerWithoutTls)
{
    TempDir dir;
    const std::map<std::string, TRoad> roads = RoadCases(dir);
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i)
        if (const std::string name = InternalProviderTypeName(static_cast<TInternalDBProviderType>(i)); !name.empty())
            names.push_back("internal " + name);
    for (const TOdbcDriverRoad& driver : OdbcDriverRoads()) names.push_back("ODBC " + driver.Name);
    names.push_back("internal ODBC (MariaDB)");
    for (const char* conversion : {"dbExpress PostgreSQL", "dbExpress MySQL"}) names.push_back(conversion);
    for (const std::string& name : names) {
        if (kNotHere.contains(name)) continue;
        const auto found = roads.find(name);
        if (found == roads.end()) {
            ADD_FAILURE() << "the road " << name << " has no case in this test";
            continue;
        }
        const TRoad& road = found->second;
        for (size_t k = 0; k < road.Keys.size(); ++k) {
            const std::string& key = road.Keys[k];
            const auto asking = kAsking.find(UpperCase(key));
            if (asking == kAsking.end()) {
                ADD_FAILURE() << "the TLS key " << key << " of " << name << " has no value that asks for TLS here";
                continue;
            }
            const bool beside = asking->second.empty();
            const std::vector<std::string> all = Spellings(key, beside ? "True" : asking->second);
            std::vector<std::pair<std::string, TForm>> tries = {{all[0], TForm::Whole},
                                                                {all[k % all.size()], TForm::Whole}};
            if (k == 0)
                for (const std::string& s : all) tries.emplace_back(s, TForm::Whole);
            if (road.HasShortForm) tries.emplace_back(all[k % all.size()], TForm::Short);
            // A parameter file holds one switch a line: a spelling with a line end in it is no such switch.
            for (const std::string& s : {all[0], all[(k + 3) % all.size()]})
                if (s.find('\n') == std::string::npos) tries.emplace_back(s, TForm::ParameterFile);
            if (SameText(key, "SSLMODE") || SameText(key, "EnableSSL")) {
                const std::string off = SameText(key, "SSLMODE") ? "disable" : "False";
                tries.emplace_back(fmt::format("{}={};{}={}", key, off, key, asking->second), TForm::Whole);
                tries.emplace_back(fmt::format("{}={};{}={}", key, asking->second, LowerCase(key), off), TForm::Whole);
            }
            for (const auto& [entry, form] : tries) {
                const std::string entries = beside ? "SSLMODE=require;" + entry : entry;
                const bool shortForm = form == TForm::Short;
                SCOPED_TRACE(fmt::format("{}{}: {}", name,
                                         shortForm                      ? " (short form)"
                                         : form == TForm::ParameterFile ? " (parameter file)"
                                                                        : "",
                                         entries));
                std::unique_ptr<TOneClientServer> server;
                switch (road.Server) {
                case TServer::Pg: server = std::make_unique<TNoTlsPgServer>(); break;
                case TServer::MySql: server = std::make_unique<TNoTlsMySqlServer>(); break;
                case TServer::Tds: server = std::make_unique<TNoTlsTdsServer>(); break;
                case TServer::Refused:
                    server = std::make_unique<TOneClientServer>([](int fd) { return ReadUntilQuiet(fd); });
                    break;
                case TServer::NoNetwork: break;
                }
                const int port = server ? server->Port() : 0;
                std::optional<TScopedEnv> odbcIni;
                if (!road.DsnDriver.empty()) {
                    WriteBytes(dir.file("odbc.ini"),
                               fmt::format("[kdn2_tls_dsn]\nDriver={}\nServer=127.0.0.1\nServername=127.0.0.1\n"
                                           "Port={}\nDatabase=postgres\n",
                                           road.DsnDriver, port));
                    odbcIni.emplace("ODBCINI", dir.file("odbc.ini"));
                }
                const std::string connect = "/Connect=" + road.Connect(port, entries, shortForm);
                if (form == TForm::ParameterFile) WriteBytes(dir.file("p.txt"), "/VERSION\n" + connect + "\n");
                const ProgramResult r = form == TForm::ParameterFile
                                            ? RunInProcess({"/PARAMETERFILE=" + dir.file("p.txt")})
                                            : RunInProcess({"/VERSION", connect});
                if (Contains(r.out, "Can't open lib") && !UnderCi()) {
                    GTEST_SKIP() << name << ": the driver is not installed";
                }
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_TRUE(Contains(r.out, std::string(Trim(key))) || (beside && Contains(r.out, "SSLMODE"))) << r.out;
                EXPECT_FALSE(Contains(r.out + r.err, "secret")) << r.out << r.err;
                if (!server) continue;
                if (road.Server == TServer::Refused) EXPECT_FALSE(server->Accepted()) << "reached a road without TLS";
                if (server->Accepted()) EXPECT_EQ(server->Received(), 0u) << "the login left for a server without TLS";
            }
        }
    }
}

} // namespace
} // namespace kdn2::test::tls_roads
