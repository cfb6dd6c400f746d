// Every road that reaches a server through a client library with files of its own, in every environment a scheduler
// may start the program in, with the library's file written every way its parser meets (duplicate keys, duplicate
// and differently cased sections, comments, includes), at a TLS level below, equal to and above the string's. The
// library's own client, run alone in the same environment against a fake server that offers no TLS, is the judge:
// where it sends no login, the program sends none; where the program knows the source (the program's own table of
// library sources says so) and the string asks for less, the program refuses before connecting, naming the source
// the library used; elsewhere it does what the client does.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dbaccess/uLibrarySources.h"
#include "support/NoTlsServers.h"
#include "support/OdbcAlone.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

// A namespace of its own: the tests are built in unity batches, where another file's unnamed namespace is this one's.
namespace kdn2::test::library_matrix {
namespace {

enum class THome { Own, Unset, Empty, Elsewhere, Unreadable };

// The libraries whose files a road reads.
enum class TFamily { FreeTds, Libpq, MariaDb };

// An environment and where the library's file stands in it: "home/..." is the account's home folder in the child,
// bound over it in a private mount namespace; "{dir}" in a variable is the test's folder, an empty value set empty.
struct TEnvironment {
    std::string Name;
    THome Home;
    std::map<std::string, std::string> Env;
    std::string File;
};

const std::map<TFamily, std::vector<TEnvironment>> kEnvironments = {
    {TFamily::FreeTds,
     {{"HOME the account's", THome::Own, {}, "home/.freetds.conf"},
      {"HOME unset", THome::Unset, {}, "home/.freetds.conf"},
      {"HOME empty", THome::Empty, {}, "home/.freetds.conf"},
      {"HOME elsewhere", THome::Elsewhere, {}, "elsewhere/.freetds.conf"},
      {"HOME unreadable", THome::Unreadable, {}, "home/.freetds.conf"},
      {"FREETDS set", THome::Own, {{"FREETDS", "{dir}/ftds"}}, "ftds/etc/freetds.conf"},
      {"FREETDSCONF set", THome::Own, {{"FREETDSCONF", "{dir}/named.conf"}}, "named.conf"},
      {"FREETDSCONF empty", THome::Own, {{"FREETDSCONF", ""}}, "home/.freetds.conf"}}},
    {TFamily::Libpq,
     {{"HOME the account's", THome::Own, {}, "home/.pg_service.conf"},
      {"HOME unset", THome::Unset, {}, "home/.pg_service.conf"},
      {"HOME empty", THome::Empty, {}, "home/.pg_service.conf"},
      {"HOME elsewhere", THome::Elsewhere, {}, "elsewhere/.pg_service.conf"},
      {"HOME unreadable", THome::Unreadable, {}, "home/.pg_service.conf"},
      {"PGSERVICEFILE set", THome::Own, {{"PGSERVICEFILE", "{dir}/svc.conf"}}, "svc.conf"},
      {"PGSERVICEFILE empty", THome::Own, {{"PGSERVICEFILE", ""}}, "home/.pg_service.conf"},
      {"PGSYSCONFDIR set", THome::Own, {{"PGSYSCONFDIR", "{dir}/sys"}}, "sys/pg_service.conf"},
      {"PGSYSCONFDIR empty", THome::Own, {{"PGSYSCONFDIR", ""}}, "home/.pg_service.conf"}}},
    {TFamily::MariaDb,
     {{"HOME the account's", THome::Own, {}, "home/.my.cnf"},
      {"HOME unset", THome::Unset, {}, "home/.my.cnf"},
      {"HOME empty", THome::Empty, {}, "home/.my.cnf"},
      {"HOME elsewhere", THome::Elsewhere, {}, "elsewhere/.my.cnf"},
      {"HOME unreadable", THome::Unreadable, {}, "home/.my.cnf"},
      {"MYSQL_HOME set", THome::Own, {{"MYSQL_HOME", "{dir}/mh"}}, "mh/my.cnf"},
      {"MARIADB_HOME set", THome::Own, {{"MARIADB_HOME", "{dir}/mdh"}}, "mdh/my.cnf"},
      {"MYSQL_HOME empty", THome::Own, {{"MYSQL_HOME", ""}}, "home/.my.cnf"}}},
};

// One way of writing the file: {w} is the level's word, {x} a word at the other end of the ladder that the library
// must not take where it takes the first value ({x} stands after {w} or in another section), {section} the section's
// name, {SECTION} in capitals, {host} the lines that name the fake server; {inc} the path of the file Included, which
// is written beside the first.
struct TSyntax {
    std::string Name;
    std::string Text;
    std::string Included;
};

const std::map<TFamily, std::vector<TSyntax>> kSyntaxes = {
    {TFamily::FreeTds,
     {{"plain", "[{section}]\n{host}\tencryption = {w}\n", ""},
      {"duplicate key", "[{section}]\n{host}\tencryption = {w}\n\tencryption = {x}\n", ""},
      {"sections differing in case", "[{SECTION}]\n\tencryption = {x}\n[{section}]\n{host}\tencryption = {w}\n", ""},
      {"trailing comment", "[{section}]\n{host}\tencryption = {w} ; asked here\n", ""},
      {"duplicate section", "[{section}]\n{host}\tencryption = {w}\n[{section}]\n\tencryption = {x}\n", ""}}},
    {TFamily::Libpq,
     {{"plain", "[{section}]\nsslmode={w}\n", ""},
      {"duplicate key", "[{section}]\nsslmode={w}\nsslmode={x}\n", ""},
      {"sections differing in case", "[{SECTION}]\nsslmode={x}\n[{section}]\nsslmode={w}\n", ""},
      {"duplicate section", "[{section}]\nsslmode={w}\n[{section}]\nsslmode={x}\n", ""},
      {"comment lines", "# kdn2\n[{section}]\n# the mode\nsslmode={w}\n", ""},
      {"trailing comment", "[{section}]\nsslmode={w} # asked here\n", ""}}},
    {TFamily::MariaDb,
     {{"plain", "[{section}]\n{w}\n", ""},
      {"trailing comment", "[{section}]\n{w} # asked here\n", ""},
      {"!include", "[{section}]\n!include {inc}\n", "[{section}]\n{w}\n"},
      {"duplicate section", "[{section}]\n{x}\n[{section}]\n{w}\n", ""},
      {"duplicate key", "[{section}]\n{x}\n{w}\n", ""},
      // The client library takes a group by its name as written, the command-line client in any case: the other
      // case holds nothing either would act on.
      {"sections differing in case", "[{SECTION}]\nconnect-timeout=10\n[{section}]\n{w}\n", ""}}},
};

// The source's level against the string's: the string at the road's middle word, the source a word below, the same,
// or above; and above a string that names no TLS at all, where the road's middle word is one the string can give.
enum class TLevel { Below, Equal, Above, AboveUnsaid };

const char* LevelName(TLevel l)
{
    switch (l) {
    case TLevel::Below: return "source below the string";
    case TLevel::Equal: return "source equal to the string";
    case TLevel::Above: return "source above the string";
    case TLevel::AboveUnsaid: return "source above a string without TLS";
    }
    return "";
}

// A road, by its row in the program's table of library sources, with its string and its own client's command.
struct TRoad {
    std::string Name;
    // The program's table row whose Known says whether the program can see the file.
    std::string TableRoad, TableSetting;
    TFamily Family;
    std::string Section;
    // Whether the section names the fake server (host and port), or stands beside a string that does.
    bool SectionNamesServer;
    // The file's words, lowest first.
    std::vector<std::string> Words;
    // The string's middle word as the program's entry and as the client's own (empty: the road's default).
    std::string Entry, ClientWord;
};

const std::vector<TRoad> kRoads = {
    {"FreeTDS",
     "FreeTDS",
     "configuration file",
     TFamily::FreeTds,
     "kdn2_tds",
     true,
     {"off", "request", "require"},
     "Encryption=request",
     "Encryption=request"},
    {"SQL Server, internal",
     "SQL Server",
     "TLS mode",
     TFamily::FreeTds,
     "global",
     false,
     {"off", "request", "require"},
     "Encrypt=False",
     ""},
    {"psqlODBC",
     "psqlODBC",
     "TLS mode",
     TFamily::Libpq,
     "kdn2_svc",
     false,
     {"disable", "prefer", "require"},
     "SSLMODE=prefer",
     "sslmode=prefer"},
    {"PostgreSQL, internal",
     "PostgreSQL",
     "TLS mode",
     TFamily::Libpq,
     "kdn2_svc",
     false,
     {"disable", "prefer", "require"},
     "SSLMODE=prefer",
     "sslmode=prefer"},
    // MariaDB's client library reads a bare ssl-verify-server-cert as off, its command-line client as on: the rows
    // write the value, which both read alike.
    {"MariaDB ODBC",
     "MariaDB ODBC",
     "option files",
     TFamily::MariaDb,
     "client",
     false,
     {"skip-ssl", "ssl", "ssl-verify-server-cert=1"},
     "USE_MYCNF=1",
     ""},
    {"MariaDB, internal",
     "MySQL",
     "TLS mode",
     TFamily::MariaDb,
     "client",
     false,
     {"skip-ssl", "ssl", "ssl-verify-server-cert=1"},
     "",
     ""},
};

struct TRow {
    const TRoad* Road;
    const TEnvironment* Environment;
    const TSyntax* Syntax;
    TLevel Level;
};

// Every environment at every level for each road, the ways of writing the file taken in turn, so each meets each
// road more than once.
std::vector<TRow> Rows()
{
    std::vector<TRow> rows;
    for (const TRoad& road : kRoads) {
        const std::vector<TSyntax>& syntaxes = kSyntaxes.at(road.Family);
        size_t turn = 0;
        for (const TEnvironment& environment : kEnvironments.at(road.Family))
            for (const TLevel level : {TLevel::Below, TLevel::Equal, TLevel::Above, TLevel::AboveUnsaid}) {
                // Where the string's middle word is the road's default, a string without it is the same row.
                if (level == TLevel::AboveUnsaid && road.ClientWord.empty()) continue;
                rows.push_back({&road, &environment, &syntaxes[turn++ % syntaxes.size()], level});
            }
    }
    return rows;
}

size_t SourceWord(TLevel level) { return level == TLevel::Below ? 0 : level == TLevel::Equal ? 1 : 2; }

std::string Filled(std::string text, const std::map<std::string, std::string>& with)
{
    for (const auto& [from, to] : with) text = ReplaceTextAll(text, from, to);
    return text;
}

std::string ProgramString(const TRow& row, int port)
{
    const std::string& road = row.Road->Name;
    std::string text;
    if (road == "FreeTDS")
        text = "Driver=FreeTDS;Servername=kdn2_tds;UID=kdn2_user;PWD=secret;Database=w";
    else if (road == "psqlODBC")
        text = fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid=kdn2_user;Pwd=secret;"
                           "Database=postgres",
                           port);
    else if (road == "MariaDB ODBC")
        text = fmt::format("Driver=MariaDB Unicode;Server=127.0.0.1;Port={};User=kdn2_user;Password=secret;"
                           "Database=d",
                           port);
    else
        text = fmt::format("__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};"
                           "UserName=kdn2_user;Password=secret;Database={}",
                           row.Road->TableRoad, port, row.Road->Family == TFamily::Libpq ? "postgres" : "d");
    if (!row.Road->Entry.empty() && row.Level != TLevel::AboveUnsaid) text += ";" + row.Road->Entry;
    if (row.Road->Name == "MariaDB ODBC") text += row.Level == TLevel::AboveUnsaid ? ";USE_MYCNF=1" : "";
    return text;
}

// The library's own client alone, given what the string gives: unixODBC's isql for a driver and for FreeTDS behind
// the internal SQL Server road, psql for libpq (psqlODBC's TLS is libpq's), the mariadb client for MariaDB's
// library.
std::vector<std::string> ClientCommand(const TRow& row, int port, const std::string& odbcConnect)
{
    const TRoad& road = *row.Road;
    const std::string word = row.Level == TLevel::AboveUnsaid ? "" : road.ClientWord;
    const auto odbc = [&](const std::string& text) -> std::vector<std::string> {
        if (row.Environment->Home == THome::Unset) return {"/usr/bin/python3", odbcConnect, text};
        return {"/usr/bin/isql", "-k", text, "-b"};
    };
    if (road.Name == "FreeTDS" || road.Name == "MariaDB ODBC") return odbc(ProgramString(row, port));
    if (road.Family == TFamily::FreeTds)
        return odbc(fmt::format("Driver=FreeTDS;Server=127.0.0.1;Port={};UID=kdn2_user;PWD=secret;Database=w{}", port,
                                word.empty() ? "" : ";" + word));
    if (road.Family == TFamily::Libpq)
        return {PgClient("psql"),
                "-X",
                "-w",
                fmt::format("host=127.0.0.1 port={} user=kdn2_user dbname=postgres {}", port, word),
                "-c",
                "SELECT 1"};
    return {"/usr/bin/mariadb",
            "--host=127.0.0.1",
            fmt::format("--port={}", port),
            "--user=kdn2_user",
            "--password=secret",
            "--connect-timeout=10",
            "-e",
            "SELECT 1",
            "d"};
}

std::unique_ptr<TOneClientServer> FakeServerOf(TFamily family)
{
    if (family == TFamily::FreeTds) return std::make_unique<TNoTlsTdsServer>(TListen::FirstByte);
    if (family == TFamily::MariaDb) return std::make_unique<TNoTlsMySqlServer>(TListen::FirstByte);
    return std::make_unique<TNoTlsPgServer>(TListen::FirstByte);
}

// Runs command in a child whose account home is the test's home folder (a private mount namespace), under the
// environment's HOME and variables. An unreadable home is one the child cannot read: its mode 000 and the child
// without the capabilities that let root read past a mode.
ProgramResult RunAsAccount(const TempDir& dir, const std::string& accountHome, const TEnvironment& environment,
                           const std::vector<std::string>& command, const std::map<std::string, std::string>& env)
{
    std::vector<std::string> args = {"-m",       "/bin/sh",
                                     "-c",       "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                     "sh",       dir.file("home"),
                                     accountHome};
    if (environment.Home == THome::Unreadable)
        args.insert(args.end(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    args.push_back("/usr/bin/env");
    switch (environment.Home) {
    case THome::Own:
    case THome::Unreadable: args.push_back("HOME=" + accountHome); break;
    case THome::Unset: args.insert(args.end(), {"-u", "HOME"}); break;
    case THome::Empty: args.push_back("HOME="); break;
    case THome::Elsewhere: args.push_back("HOME=" + dir.file("elsewhere")); break;
    }
    for (const auto& [name, value] : environment.Env)
        args.push_back(name + "=" + ReplaceTextAll(value, "{dir}", dir.path()));
    args.insert(args.end(), command.begin(), command.end());
    return RunProgramAt("/usr/bin/unshare", args, "", env);
}

bool NamedAnywhere(const std::string& text, const std::string& part)
{
    return UpperCase(text).find(UpperCase(part)) != std::string::npos;
}

bool Knowable(const TRow& row)
{
    const TKnownBy known = LibrarySource(row.Road->TableRoad, row.Road->TableSetting).Known;
    return known == TKnownBy::Library || known == TKnownBy::DriverManager;
}

// How the program's message names a source it reads: the libpq service, MariaDB's option files.
std::string SourceNamed(const TRow& row)
{
    return row.Road->Family == TFamily::Libpq ? row.Road->Section : "option files";
}

// What the program must do beyond the client: refuse, naming the source and the string's mode, where it can see the
// source and the string asks for less; empty where it does what the client does.
std::vector<std::string> RefusalNames(const TRow& row)
{
    if (row.Level == TLevel::AboveUnsaid || row.Road->Entry.empty()) return {};
    if (Knowable(row))
        return row.Level == TLevel::Above ? std::vector<std::string>{row.Road->Section, row.Road->Words[1]}
                                          : std::vector<std::string>{};
    return {};
}

TEST(LibraryMatrix, NoLoginLeavesWhereTheLibrarysOwnClientSendsNone)
{
    // Every road of the program's table that reads files of a library has its rows here.
    for (const TLibrarySource& source : LibrarySources()) {
        if (source.Known != TKnownBy::NotKnowable) continue;
        bool covered = false;
        for (const TRoad& road : kRoads) covered = covered || road.TableRoad == source.Road;
        EXPECT_TRUE(covered) << source.Road << " / " << source.Setting << " has no rows";
    }
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;
    {
        const TempDir probe;
        std::filesystem::create_directory(probe.file("home"));
        const ProgramResult r = RunAsAccount(probe, accountHome, {"", THome::Unreadable, {}, ""}, {"/bin/true"}, {});
        if (r.exitCode != 0) {
            if (UnderCi()) FAIL() << "no private mount namespace here: " << r.err;
            GTEST_SKIP() << "no private mount namespace here: " << r.err;
        }
    }
    const std::string odbcinst = "[PostgreSQL Unicode]\nDriver = psqlodbcw.so\n\n[MariaDB Unicode]\nDriver = "
                                 "libmaodbc.so\n\n[FreeTDS]\nDriver = libtdsodbc.so\n";
    for (const TRow& row : Rows()) {
        const TRoad& road = *row.Road;
        const std::string word = road.Words[SourceWord(row.Level)];
        const std::string decoy = road.Words[SourceWord(row.Level) == 2 ? 0 : 2];
        SCOPED_TRACE(fmt::format("{}, {}, {} written with {}: {}", road.Name, row.Environment->Name,
                                 LevelName(row.Level), row.Syntax->Name, word));
        const TempDir dir;
        for (const char* folder : {"home", "elsewhere", "ftds/etc", "mh", "mdh", "sys"})
            std::filesystem::create_directories(dir.file(folder));
        WriteBytes(dir.file("odbcinst.ini"), odbcinst);
        WriteBytes(dir.file("odbc.ini"), "");
        WriteBytes(dir.file("connect.py"), kOdbcConnectScript);
        std::map<std::string, std::string> env = {{"ODBCSYSINI", dir.path()},
                                                  {"ODBCINI", dir.file("odbc.ini")},
                                                  {"PGPASSWORD", "secret"},
                                                  {"PGCONNECT_TIMEOUT", "10"}};
        if (road.Family == TFamily::Libpq) env["PGSERVICE"] = road.Section;
        for (const char* name : {"FREETDS", "FREETDSCONF", "PGSERVICEFILE", "PGSYSCONFDIR", "PGSSLMODE", "PGREQUIRESSL",
                                 "PGSSLROOTCERT", "MYSQL_HOME", "MARIADB_HOME", "TDSVER", "TDSPORT", "MYSQL_TCP_PORT"})
            env[name] = "";
        // Each run gets a fake of its own: the client's, then the program's.
        const auto run = [&](bool client) {
            const std::unique_ptr<TOneClientServer> server = FakeServerOf(road.Family);
            const std::string file = dir.file(row.Environment->File);
            const std::map<std::string, std::string> with = {
                {"{w}", word},
                {"{x}", decoy},
                {"{section}", road.Section},
                {"{SECTION}", UpperCase(road.Section)},
                {"{inc}", file + ".inc"},
                {"{host}", road.SectionNamesServer ? fmt::format("\thost = 127.0.0.1\n\tport = {}\n", server->Port())
                                                   : std::string()}};
            ::chmod(dir.file("home").c_str(), 0700);
            WriteBytes(file, Filled(row.Syntax->Text, with));
            if (!row.Syntax->Included.empty()) WriteBytes(file + ".inc", Filled(row.Syntax->Included, with));
            if (row.Environment->Home == THome::Unreadable) ::chmod(dir.file("home").c_str(), 0);
            const std::vector<std::string> command =
                client ? ClientCommand(row, server->Port(), dir.file("connect.py"))
                       : std::vector<std::string>{ProgramPath(), "/VERSION",
                                                  "/Connect=" + ProgramString(row, server->Port())};
            const ProgramResult r = RunAsAccount(dir, accountHome, *row.Environment, command, env);
            const size_t sent = server->Accepted() ? server->Received() : 0;
            ::chmod(dir.file("home").c_str(), 0700);
            return std::tuple<ProgramResult, size_t, bool>(r, sent, server->Accepted());
        };
        const auto [alone, clientSent, clientReached] = run(true);
        if (NamedAnywhere(alone.out + alone.err, "Can't open lib") && !UnderCi()) continue;
        const auto [r, sent, reached] = run(false);
        const std::string shown = fmt::format("client: {}{}\nprogram: {}{}", alone.out, alone.err, r.out, r.err);
        EXPECT_FALSE(NamedAnywhere(r.out + r.err, "secret")) << shown;
        const std::vector<std::string> named = RefusalNames(row);
        if (clientSent == 0) {
            EXPECT_EQ(sent, 0u) << "the login left where the library's own client sends none: " << shown;
            EXPECT_EQ(r.exitCode, 1) << shown;
            // Where the program reads the source that asks for TLS, its refusal says which.
            if (Knowable(row) && SourceWord(row.Level) == 2)
                EXPECT_TRUE(NamedAnywhere(r.out + r.err, SourceNamed(row))) << "the source is not named: " << shown;
        } else if (!named.empty()) {
            EXPECT_FALSE(reached) << "the program connected where the string asks less than its source: " << shown;
            EXPECT_EQ(r.exitCode, 1) << shown;
            for (const std::string& name : named) EXPECT_TRUE(NamedAnywhere(r.out + r.err, name)) << shown;
        } else if (sent == 0 && Knowable(row)) {
            // A source the program reads that the client passed over (a mode libpq cannot read beside the string's
            // own): refused before connecting, naming it.
            EXPECT_FALSE(reached) << shown;
            EXPECT_TRUE(NamedAnywhere(r.out + r.err, road.Section)) << shown;
        } else {
            EXPECT_GT(sent, 0u) << "the program sent no login where the library's client does: " << shown;
        }
    }
}

} // namespace
} // namespace kdn2::test::library_matrix
