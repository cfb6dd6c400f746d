// What a client library reads for itself, in environments other than the one its writer pictured: the home folder
// unset, empty, or another than the account's (the account's own being the test's folder, bound over it in a private
// mount namespace of the child), FREETDS, PGSYSCONFDIR empty, MYSQL_HOME; files with duplicate keys and sections,
// sections that differ in case, trailing comments, includes. The library's own client, run alone in the same
// environment, is the judge: where it sends no login to a server that offers no TLS, the program sends none either,
// and a refusal names the source.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/NoTlsServers.h"
#include "support/OdbcAlone.h"
#include "support/OneClientServer.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

enum class THome { Own, Unset, Empty, Elsewhere };

const char* HomeSetting(THome h)
{
    switch (h) {
    case THome::Own: return "HOME the account's";
    case THome::Unset: return "HOME unset";
    case THome::Empty: return "HOME empty";
    case THome::Elsewhere: return "HOME elsewhere";
    }
    return "";
}

struct TSourceRow {
    // psqlODBC, MariaDB ODBC, FreeTDS, PostgreSQL (the internal road).
    std::string Road;
    THome Home;
    // Files written into the test's folder: "home/..." is the account's home folder in the child.
    std::map<std::string, std::string> Files;
    // Variables for both runs; "{dir}" stands for the test's folder, and an empty value is set empty.
    std::map<std::string, std::string> Env;
    // Entries after the road's own connection string.
    std::string Entries;
    // Whether the library's own client, alone, sends a login: the fixture's check that the file was found.
    bool ClientSends;
    // What a refusal of the program names; empty where the program may log in.
    std::string Named;
};

// Port and folder placeholders of the fixtures.
std::string Filled(std::string text, const std::string& dir, int port)
{
    text = ReplaceTextAll(text, "{dir}", dir);
    return ReplaceTextAll(text, "{port}", std::to_string(port));
}

const std::string kTds = "[kdn2_tds]\n\thost = 127.0.0.1\n\tport = {port}\n";
const std::string kHomeTds = "home/.freetds.conf";

const std::vector<TSourceRow> kSourceRows = {
    // FreeTDS reads the account's ~/.freetds.conf, whatever HOME says, and $FREETDS/etc/freetds.conf.
    {"FreeTDS", THome::Own, {{kHomeTds, kTds + "\tencryption = require\n"}}, {}, "", false, ""},
    {"FreeTDS", THome::Unset, {{kHomeTds, kTds + "\tencryption = require\n"}}, {}, "", false, ""},
    {"FreeTDS", THome::Empty, {{kHomeTds, kTds + "\tencryption = require\n"}}, {}, "", false, ""},
    {"FreeTDS", THome::Elsewhere, {{kHomeTds, kTds + "\tencryption = require\n"}}, {}, "", false, ""},
    {"FreeTDS", THome::Elsewhere, {{kHomeTds, kTds + "\tencryption = request\n"}}, {}, "", true, ""},
    {"FreeTDS", THome::Own, {{kHomeTds, kTds + "\tencryption = off\n"}}, {}, "", true, ""},
    {"FreeTDS", THome::Own, {{kHomeTds, kTds + "\tencryption = off\n"}}, {}, "Encryption=require", false, ""},
    {"FreeTDS",
     THome::Own,
     {{"ftds/etc/freetds.conf", kTds + "\tencryption = require\n"}},
     {{"FREETDS", "{dir}/ftds"}},
     "",
     false,
     ""},
    {"FreeTDS",
     THome::Own,
     {{"named.conf", "[global]\n\tencryption = require\n" + kTds + "\tport = {port} ; the fake\n"}},
     {{"FREETDSCONF", "{dir}/named.conf"}},
     "",
     false,
     ""},
    // libpq reads ~/.pg_service.conf of the account where HOME is unset or empty; the first value of a key, the
    // first section of the name, the name as written.
    {"psqlODBC", THome::Own, {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n"}}, {}, "", false, ""},
    {"psqlODBC", THome::Unset, {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n"}}, {}, "", false, ""},
    {"psqlODBC", THome::Empty, {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n"}}, {}, "", false, ""},
    {"psqlODBC",
     THome::Own,
     {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\nsslmode=disable\n"}},
     {},
     "",
     false,
     ""},
    {"psqlODBC",
     THome::Own,
     {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n[KDN2_SVC]\nsslmode=disable\n"}},
     {},
     "",
     false,
     ""},
    {"psqlODBC",
     THome::Own,
     {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n[kdn2_svc]\nsslmode=disable\n"}},
     {},
     "",
     false,
     ""},
    {"psqlODBC",
     THome::Own,
     {{"svc.conf", "[kdn2_svc]\nsslmode=prefer\n"}},
     {{"PGSERVICEFILE", "{dir}/svc.conf"}},
     "",
     true,
     ""},
    {"psqlODBC",
     THome::Own,
     {{"svc.conf", "[kdn2_svc]\nsslmode=disable\n"}},
     {{"PGSERVICEFILE", "{dir}/svc.conf"}},
     "",
     true,
     ""},
    {"psqlODBC", THome::Own, {}, {{"PGSYSCONFDIR", ""}}, "", false, "kdn2_svc"},
    {"psqlODBC",
     THome::Own,
     {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n"}},
     {},
     "SSLMODE=verify-full",
     false,
     ""},
    {"PostgreSQL", THome::Unset, {{"home/.pg_service.conf", "[kdn2_svc]\nsslmode=require\n"}}, {}, "", false, ""},
    {"PostgreSQL",
     THome::Own,
     {{"home/.pg_service.conf", "[KDN2_SVC]\nsslmode=disable\n[kdn2_svc]\nsslmode=require\n"}},
     {},
     "",
     false,
     ""},
    // MariaDB's client library reads its option files after the string under USE_MYCNF: a TLS demand beside it is
    // refused, whatever the files say.
    {"MariaDB ODBC",
     THome::Own,
     {{"home/.my.cnf", "[client]\nssl-verify-server-cert=0 # no check\n"}},
     {},
     "USE_MYCNF=1;SSLVERIFY=1",
     true,
     "USE_MYCNF=1"},
    // Without a TLS demand the files are the driver's: the program sends the login where its client does.
    {"MariaDB ODBC", THome::Own, {{"home/.my.cnf", "[client]\nssl-verify-server-cert\n"}}, {}, "USE_MYCNF=1", true, ""},
    {"MariaDB ODBC",
     THome::Own,
     {{"mh/my.cnf", "[client]\n!include {dir}/mh/off.cnf\n"}, {"mh/off.cnf", "[client]\nskip-ssl\n"}},
     {{"MYSQL_HOME", "{dir}/mh"}},
     "USE_MYCNF=1;SSLMODE=require",
     true,
     "USE_MYCNF=1"},
};

std::string RoadString(const std::string& road, int port)
{
    if (road == "FreeTDS") return "Driver=FreeTDS;Servername=kdn2_tds;UID=kdn2_user;PWD=secret;Database=w";
    if (road == "psqlODBC")
        return fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid=kdn2_user;Pwd=secret;"
                           "Database=postgres",
                           port);
    if (road == "MariaDB ODBC")
        return fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User=kdn2_user;Password=secret;"
                           "Database=d",
                           port);
    return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;Port={};"
                       "UserName=kdn2_user;Password=secret;Database=postgres",
                       port);
}

std::unique_ptr<TOneClientServer> FakeServerOf(const std::string& road)
{
    if (road == "FreeTDS") return std::make_unique<TNoTlsTdsServer>();
    if (road == "MariaDB ODBC") return std::make_unique<TNoTlsMySqlServer>();
    return std::make_unique<TNoTlsPgServer>();
}

// The command line of the library's own client for a row: unixODBC's isql for a driver, psql for libpq (psqlODBC's
// TLS is libpq's, which the program asks for psqlODBC).
std::vector<std::string> ClientCommand(const TSourceRow& row, int port, const std::string& odbcConnect)
{
    if (row.Road == "FreeTDS" || row.Road == "MariaDB ODBC") {
        std::string text = RoadString(row.Road, port);
        if (!row.Entries.empty()) text += ";" + row.Entries;
        if (row.Home == THome::Unset) return {"/usr/bin/python3", odbcConnect, text};
        return {"/usr/bin/isql", "-k", text, "-b"};
    }
    std::string conninfo = fmt::format("host=127.0.0.1 port={} user=kdn2_user dbname=postgres", port);
    if (const size_t at = row.Entries.find("SSLMODE="); at != std::string::npos)
        conninfo += " sslmode=" + row.Entries.substr(at + 8);
    return {PgClient("psql"), "-X", "-w", conninfo, "-c", "SELECT 1"};
}

// Runs command in a child whose account home is the test's home folder (a private mount namespace), under the
// row's HOME and variables; the run's own variables come from env.
ProgramResult RunAsAccount(const TempDir& dir, const std::string& accountHome, const TSourceRow& row,
                           const std::vector<std::string>& command, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> args = {"-m",        "/bin/sh",
                                     "-c",        "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                     "sh",        dir.file("home"),
                                     accountHome, "/usr/bin/env"};
    switch (row.Home) {
    case THome::Own: args.push_back("HOME=" + accountHome); break;
    case THome::Unset: args.insert(args.end(), {"-u", "HOME"}); break;
    case THome::Empty: args.push_back("HOME="); break;
    case THome::Elsewhere: args.push_back("HOME=" + dir.file("elsewhere")); break;
    }
    for (const auto& [name, value] : row.Env) args.push_back(name + "=" + Filled(value, dir.path(), 0));
    args.insert(args.end(), command.begin(), command.end());
    return RunProgramAt("/usr/bin/unshare", args, "", env);
}

bool NamedAnywhere(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

TEST(LibrarySources, NoLoginLeavesWhereTheLibrarysOwnClientSendsNone)
{
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;
    {
        const TempDir probe;
        std::filesystem::create_directory(probe.file("home"));
        const ProgramResult r =
            RunAsAccount(probe, accountHome, {"", THome::Own, {}, {}, "", false, ""}, {"/bin/true"}, {});
        if (r.exitCode != 0) {
            if (UnderCi()) FAIL() << "no private mount namespace here: " << r.err;
            GTEST_SKIP() << "no private mount namespace here: " << r.err;
        }
    }
    for (const TSourceRow& row : kSourceRows) {
        std::string files;
        for (const auto& [name, text] : row.Files)
            files += fmt::format(" {}: {}", name, ReplaceTextAll(text, "\n", "|"));
        SCOPED_TRACE(fmt::format("{}, {},{} {}", row.Road, HomeSetting(row.Home), files, row.Entries));
        const TempDir dir;
        for (const char* folder : {"home", "elsewhere", "ftds/etc", "mh"})
            std::filesystem::create_directories(dir.file(folder));
        std::string odbcinst;
        for (const auto& [name, library] : std::map<std::string, std::string>{{"PostgreSQL Unicode", "psqlodbcw.so"},
                                                                              {"MariaDB Unicode", "libmaodbc.so"},
                                                                              {"FreeTDS", "libtdsodbc.so"}})
            odbcinst += fmt::format("[{}]\nDriver = {}\n\n", name, library);
        WriteBytes(dir.file("odbcinst.ini"), odbcinst);
        WriteBytes(dir.file("odbc.ini"), "");
        WriteBytes(dir.file("connect.py"), kOdbcConnectScript);
        std::map<std::string, std::string> env = {{"ODBCSYSINI", dir.path()},
                                                  {"ODBCINI", dir.file("odbc.ini")},
                                                  {"PGSERVICE", "kdn2_svc"},
                                                  {"PGPASSWORD", "secret"},
                                                  {"PGCONNECT_TIMEOUT", "10"}};
        for (const char* name : {"FREETDS", "FREETDSCONF", "PGSERVICEFILE", "PGSYSCONFDIR", "PGSSLMODE", "PGREQUIRESSL",
                                 "PGSSLROOTCERT", "MYSQL_HOME", "MARIADB_HOME", "TDSVER"})
            env[name] = "";
        // Each run gets a fake of its own: the client's, then the program's.
        const auto run = [&](bool client) {
            const std::unique_ptr<TOneClientServer> server = FakeServerOf(row.Road);
            for (const auto& [name, text] : row.Files)
                WriteBytes(dir.file(name), Filled(text, dir.path(), server->Port()));
            std::string text = RoadString(row.Road, server->Port());
            if (!row.Entries.empty()) text += ";" + row.Entries;
            const std::vector<std::string> command =
                client ? ClientCommand(row, server->Port(), dir.file("connect.py"))
                       : std::vector<std::string>{ProgramPath(), "/VERSION", "/Connect=" + text};
            const ProgramResult r = RunAsAccount(dir, accountHome, row, command, env);
            const size_t sent = server->Accepted() ? server->Received() : 0;
            return std::pair<ProgramResult, size_t>(r, sent);
        };
        const auto [alone, clientSent] = run(true);
        if (NamedAnywhere(alone.out + alone.err, "Can't open lib") && !UnderCi()) continue;
        EXPECT_EQ(clientSent > 0, row.ClientSends)
            << "the library's own client did not do what the fixture expects: " << alone.out << alone.err;
        const auto [r, sent] = run(false);
        EXPECT_FALSE(NamedAnywhere(r.out + r.err, "secret")) << r.out << r.err;
        if (!row.Named.empty()) {
            EXPECT_EQ(sent, 0u) << r.out << r.err;
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            EXPECT_TRUE(NamedAnywhere(r.out + r.err, row.Named)) << r.out << r.err;
        } else if (clientSent == 0) {
            EXPECT_EQ(sent, 0u) << "the login left where the library's own client sends none: " << r.out << r.err;
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        } else {
            EXPECT_GT(sent, 0u) << "the program sent no login where the library's client does: " << r.out << r.err;
        }
    }
}

// FreeTDS's first packet says what the client wants of encryption: 0 encryption when the server offers it, 1
// encryption or no connection, 2 none. FreeTDS's configuration files are its own to read (FREETDSCONF, else
// $FREETDS/etc/freetds.conf, the account's ~/.freetds.conf, the system's): the program writes no encryption word a
// file could have asked more than, so the file's word holds where the string asks for no TLS, and the string's
// require or its own Encryption word where it does.
TEST(LibrarySources, FreeTdsConfigurationHoldsWhereTheStringAsksNoTls)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("freetds/etc"));
    struct TSaved {
        explicit TSaved(const char* name) : Name(name)
        {
            if (const char* v = std::getenv(name)) Value = v;
        }
        ~TSaved()
        {
            if (Value)
                setenv(Name, Value->c_str(), 1);
            else
                unsetenv(Name);
        }
        const char* Name;
        std::optional<std::string> Value;
    };
    const TSaved conf("FREETDSCONF"), home("FREETDS");
    struct TCase {
        // Where the file stands: FREETDSCONF names it, or FREETDS names the folder of its etc/.
        bool ByFreetds;
        const char* Word;
        std::string Entries;
        int Asked;
    };
    const std::vector<TCase> cases = {
        {false, "off", "", 2},
        {false, "require", "", 1},
        {true, "require", "", 1},
        {true, "require", "Encrypt=no", 1},
        {true, "require", "SSLMODE=disable", 1},
        {true, "request", "", 0},
        {true, "off", "Encrypt=yes", 1},
        {false, "require", "Encryption=off", 2},
        {false, "off", "Encryption=request", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} encryption = {}; {}", c.ByFreetds ? "$FREETDS/etc/freetds.conf" : "FREETDSCONF",
                                 c.Word, c.Entries));
        if (c.ByFreetds) {
            unsetenv("FREETDSCONF");
            setenv("FREETDS", dir.file("freetds").c_str(), 1);
        } else {
            setenv("FREETDSCONF", dir.file("freetds.conf").c_str(), 1);
            unsetenv("FREETDS");
        }
        std::atomic<int> asked{-1};
        TOneClientServer server([&asked](int fd) -> size_t {
            unsigned char header[8];
            if (::read(fd, header, sizeof header) != static_cast<ssize_t>(sizeof header) || header[0] != 0x12) return 0;
            std::string body(static_cast<size_t>(header[2] << 8 | header[3]) - sizeof header, '\0');
            size_t got = 0;
            while (got < body.size()) {
                const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
                if (n <= 0) return 0;
                got += static_cast<size_t>(n);
            }
            // Options: a token, the offset and length of its value (big-endian), until 0xFF.
            for (size_t at = 0; at + 5 <= body.size() && static_cast<unsigned char>(body[at]) != 0xFF; at += 5) {
                const size_t offset =
                    static_cast<unsigned char>(body[at + 1]) << 8 | static_cast<unsigned char>(body[at + 2]);
                if (body[at] == 0x01 && offset < body.size()) asked = static_cast<unsigned char>(body[offset]);
            }
            // A server without encryption answers, and then is gone: the client's next packet fails at once.
            const unsigned char answer[] = {0x04, 0x01, 0x00, 26,   0x00, 0x00, 0x01, 0x00, 0x00,
                                            0x00, 0x0B, 0x00, 0x06, 0x01, 0x00, 0x11, 0x00, 0x01,
                                            0xFF, 0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00, 0x02};
            [[maybe_unused]] const ssize_t sent = ::write(fd, answer, sizeof answer);
            return 0;
        });
        WriteBytes(dir.file(c.ByFreetds ? "freetds/etc/freetds.conf" : "freetds.conf"),
                   fmt::format("[kdn2_tds]\n\thost = 127.0.0.1\n\tport = {}\n\tencryption = {}\n", server.Port(),
                               c.Word));
        const ProgramResult r = RunInProcess(
            {"/VERSION", "/Connect=Driver=FreeTDS;Servername=kdn2_tds;UID=u;PWD=secret;Database=w;" + c.Entries});
        if (NamedAnywhere(r.out, "Can't open lib") && !UnderCi()) break;
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_EQ(asked.load(), c.Asked) << r.out;
    }
}

} // namespace
} // namespace kdn2::test
