// What a failed connection says about the string it was given: a value read from a parameter file may be a megabyte
// long, and the message quotes a readable part of it, never a secret, and the run ends with exit code 1 (not with the
// driver manager's overrun buffer); a host with a bracket left open is named as such, and so is a misspelt key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/NoTlsServers.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

constexpr const char* kInternal = "__ConnectionType=Internal;ProviderName=PostgreSQL;";
// The rest of an internal string: the database at a port where nothing listens, a password and an SSH pass phrase.
constexpr const char* kInternalRest = ";ServerName=127.0.0.1;Port=1;UserName=u;Password=sekrit1;__SSHPassword=sekrit2";

TEST(ConnectionMessages, ALongValueIsCutAndNoSecretIsShown)
{
    TempDir dir;
    const std::string big(1000000, 'v');
    struct TCase {
        std::string Connect; // "{}" stands for the long value
        std::string Named;   // what the message names
    };
    const std::vector<TCase> cases = {
        {std::string(kInternal) + "Port={}" + kInternalRest, "is not a valid integer value"},
        {std::string(kInternal) + "__SSHHostName=h;__SSHPort={}" + kInternalRest, "is not a valid integer value"},
        {std::string(kInternal) + "SSLMODE={}" + kInternalRest, "SSLMODE="},
        {std::string(kInternal) + "EnableSSL={}" + kInternalRest, "EnableSSL="},
        {std::string(kInternal) + "SSLTrustServerCertificate={}" + kInternalRest, "SSLTrustServerCertificate="},
        {std::string(kInternal) + "SSLCipherList={}" + kInternalRest, "SSLCipherList="},
        {std::string(kInternal) + "ForceEncoding={}" + kInternalRest, "ForceEncoding="},
        {"__ConnectionType=Internal;ProviderName=MySQL;SSLMODE=prefer;SSLCert={}" + std::string(kInternalRest),
         "SSLCert="},
        {std::string(kInternal) + "ServerName={}" + kInternalRest, "The host name"},
        {std::string(kInternal) + "__SSHHostName={};__SSHPort=22" + kInternalRest, "The host name"},
        {"Driver={};Pwd=sekrit1", "Driver="},
        {"DSN={};Pwd=sekrit1", "DSN="},
        {"Driver=MariaDB Unicode;Server=127.0.0.1;Port=1;Password=sekrit1;SSLVERIFY={}", "SSLVERIFY="},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Connect);
        WriteBytes(dir.file("p.txt"), "/RUNSQL\n/Connect=" + ReplaceTextAll(c.Connect, "{}", big) +
                                          "\n/FileName=" + dir.file("none.sql") + "\n");
        const ProgramResult r = RunProgram({"/PARAMETERFILE=" + dir.file("p.txt")});
        if (r.out.find("Can't open lib") != std::string::npos && !UnderCi()) continue;
        EXPECT_EQ(r.exitCode, 1) << r.out.substr(0, 300) << r.err.substr(0, 300);
        EXPECT_LT(r.out.size(), 1000u) << r.out.substr(0, 300);
        EXPECT_NE(r.out.find(c.Named), std::string::npos) << r.out.substr(0, 300);
        EXPECT_NE(r.out.find("(cut)"), std::string::npos) << r.out.substr(0, 300);
        EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out.substr(0, 300);
    }
}

// A key that names both TLS and a secret (a client key's pass phrase) is refused by name on every road that does not
// map it, and its value is not shown with it.
TEST(ConnectionMessages, TheSecretOfAnUnreadTlsKeyIsNotShown)
{
    const std::vector<std::string> roads = {
        "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port=1;UserName=u",
        "__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;Port=1;UserName=u",
        "__ConnectionType=Internal;ProviderName=InterBase;ServerName=127.0.0.1;Port=1;UserName=u;Database=d",
        "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=u",
        "Driver=MariaDB Unicode;Server=127.0.0.1;Port=1;User=u",
    };
    for (const std::string& road : roads) {
        for (const std::string entry :
             {"SSLKeyPassword=sekrit3", " sslpassword = sekrit3", "TLSKeyPwd=sekrit3", "SSLCertPassphrase={sekrit3}"}) {
            SCOPED_TRACE(road + ";" + entry);
            const ProgramResult r = RunInProcess({"/VERSION", "/Connect=" + road + ";" + entry});
            if (r.out.find("Can't open lib") != std::string::npos && !UnderCi()) continue;
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(UpperCase(r.out).find(UpperCase(std::string(Trim(entry.substr(0, entry.find('=')))))),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
        }
    }
}

// A host written with one bracket of an IPv6 address: the message names the entry, before any tunnel is tried and
// whether or not the port after it was given.
TEST(ConnectionMessages, AnIPv6HostWithOneBracketIsNamed)
{
    struct TCase {
        std::string Entries;
        std::string Named;
    };
    const std::vector<TCase> cases = {
        {"__SSHHostName=[::1", "__SSHHostName=[::1:"},
        {"__SSHHostName=[::1;__SSHPort=22", "__SSHHostName=[::1:"},
        {"__SSHHostName=::1];__SSHPort=22", "__SSHHostName=::1]:"},
        {"__SSHHostName=127.0.0.1;__SSHPort=22;ServerName=[::1", "ServerName=[::1:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entries);
        const ProgramResult r =
            RunInProcess({"/VERSION", "/Connect=__ConnectionType=Internal;ProviderName=PostgreSQL;" + c.Entries +
                                          ";ServerName=127.0.0.1;Port=1;UserName=u;Password=sekrit1;"
                                          "__SSHPassword=sekrit2"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(c.Named), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("both brackets or none"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
    }
}

// A misspelt key on an internal road ends the run naming it (and the key meant, where one is near), before anything
// is opened: it never leaves its setting to the client library's default (the database libpq takes by the user's
// name, a new empty SQLite file). The value of a misspelt key is never shown: it may be a password. SQLite's file
// encryption is no TLS, and its ciphers are named as the string names them.
TEST(ConnectionMessages, AMisspeltKeyOnAnInternalRoadIsRefusedByName)
{
    TempDir dir;
    const std::string file = dir.file("a.db");
    struct TCase {
        std::string Connect; // "{port}" stands for a server's port that counts what reaches it
        std::vector<std::string> Named;
        std::vector<std::string> NotShown;
    };
    const std::vector<TCase> cases = {
        {"PG:u/sekrit1@127.0.0.1:{port}/postgres;Databse=w", {"Databse", "Database"}, {}},
        {"__ConnectionType=Internal;ProviderName=PostgreSQL;ServerNme=127.0.0.1;Port={port};UserName=u;"
         "Password=sekrit1;Database=w",
         {"ServerNme", "ServerName"},
         {}},
        {"PG:u/sekrit1@127.0.0.1:{port}/postgres;Pasword=sekrit2", {"Pasword", "Password"}, {}},
        {"PG:u/sekrit1@127.0.0.1:{port}/postgres; forceencodng =SJIS", {"forceencodng", "ForceEncoding"}, {}},
        {"MARIADB:u/sekrit1@127.0.0.1:{port}/d;Charst=utf8mb4", {"Charst", "Charset"}, {}},
        {"PG:u/sekrit1@127.0.0.1:{port}/postgres;__SSHHostNme=127.0.0.1;__SSHUserName=u",
         {"__SSHHostNme", "__SSHHostName"},
         {}},
        {"PG:u/sekrit1@127.0.0.1:{port}/postgres;__SSHHostName=127.0.0.1;__SSHPasword=sekrit2",
         {"__SSHPasword", "__SSHPassword"},
         {}},
        {"SQLITE:@" + file + ";CreateForce=TRUE;Servr=x", {"Servr", "SQLite"}, {}},
        {"SQLITE:@" + file + ";CreateForce=TRUE;ForeignKey=False", {"ForeignKey", "ForeignKeys"}, {}},
        {"SQLITE:@" + file + ";CreateForce=TRUE;EncryptAlgorithm=foo", {"EncryptAlgorithm=foo", "AES256"}, {"lefoo"}},
        {"SQLITE:@" + file + ";CreateForce=TRUE;EncryptAlgorithm=AES256;Password=sekrit1",
         {"EncryptAlgorithm=AES256"},
         {"leAES256"}},
        {"SQLITE:@" + file + ";CreateForce=TRUE;SSLMODE=require", {"SSLMODE=require"}, {"EncryptAlgorithm"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Connect);
        std::unique_ptr<TOneClientServer> server;
        if (c.Connect.starts_with("MARIADB"))
            server = std::make_unique<TNoTlsMySqlServer>();
        else
            server = std::make_unique<TNoTlsPgServer>();
        const ProgramResult r = RunInProcess(
            {"/VERSION", "/Connect=" + ReplaceTextAll(c.Connect, "{port}", std::to_string(server->Port()))});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        for (const std::string& named : c.Named) EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
        for (const std::string& hidden : c.NotShown) EXPECT_EQ(r.out.find(hidden), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("sekrit"), std::string::npos) << r.out;
        EXPECT_FALSE(server->Accepted()) << "connected with a key it should have refused";
        EXPECT_FALSE(std::filesystem::exists(file)) << "opened the file with a key it should have refused";
    }
}

} // namespace
} // namespace kdn2::test
