// What the client libraries and the servers settle for themselves holds on the program's roads as under their own
// clients: the session's zone a PostgreSQL client or database chose, the port PGPORT, MYSQL_TCP_PORT, TDSPORT or a
// libpq service names; and a MariaDB session zone the server refuses ends the run instead of dropping the offsets.
#include <gtest/gtest.h>

#include <ctime>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// Skips, or fails under CI, when the test server of backend was not started.
#define KDN2_SERVER_OR_SKIP(params, backend)                                          \
    const auto params = ServerParams(backend);                                        \
    if (!params) {                                                                    \
        if (UnderCi()) FAIL() << "the " << backend << " test server was not started"; \
        GTEST_SKIP() << "the " << backend << " test server was not started";          \
    }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file's bytes; empty when there is no such file.
std::string ReadBytesIfAny(const std::string& path) { return access(path.c_str(), F_OK) == 0 ? ReadBytes(path) : ""; }

// psql alone, as the administrator of the test server, in env on top of the test's own.
ProgramResult Psql(const TDbConnectParams& admin, const std::string& database, const std::string& command,
                   std::map<std::string, std::string> env = {})
{
    env["PGPASSWORD"] = admin.Password;
    return RunProgramAt(PgClient("psql"),
                        {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1",
                         fmt::format("host={} port={} user={} dbname={}", admin.Server, admin.Port, admin.Username,
                                     database),
                         "-c", command},
                        "", env);
}

// A database of the test's own on the PostgreSQL test server, dropped at the end.
class TScratchPgDatabase {
public:
    explicit TScratchPgDatabase(const TDbConnectParams& admin)
        : m_Admin(admin), m_sName(fmt::format("kdn2_zone_{}", static_cast<long>(getpid())))
    {
        Psql(m_Admin, "postgres", "DROP DATABASE IF EXISTS " + m_sName);
        const ProgramResult r = Psql(m_Admin, "postgres", "CREATE DATABASE " + m_sName);
        Ok = r.exitCode == 0;
        Error = r.err;
    }
    ~TScratchPgDatabase() { Psql(m_Admin, "postgres", "DROP DATABASE IF EXISTS " + m_sName); }
    TScratchPgDatabase(const TScratchPgDatabase&) = delete;
    TScratchPgDatabase& operator=(const TScratchPgDatabase&) = delete;
    const std::string& Name() const { return m_sName; }
    bool Ok = false;
    std::string Error;

private:
    TDbConnectParams m_Admin;
    std::string m_sName;
};

// A date-time without an offset goes into a timestamptz at the session's zone: on both PostgreSQL roads the program
// stores it where psql's \copy does in the same environment, whichever source chose the zone (PGTZ, PGOPTIONS, the
// database's own setting), judged by the offset and not by the zone's name. Only a server zone that is UTC in all but
// name, not chosen by the client, gives way to this machine's (TZ), as the documentation says.
TEST(LibrarySettingsHold, PostgreSqlSessionZoneIsTheOneTheClientOrDatabaseChose)
{
    KDN2_SERVER_OR_SKIP(admin, "PostgreSQL");
    const TScratchPgDatabase db(*admin);
    ASSERT_TRUE(db.Ok) << db.Error;
    TempDir dir;
    const std::string csv = dir.file("v.csv");
    WriteBytes(csv, "2024-01-15 12:00:00\n2024-07-15 12:00:00\n");
    const std::string machineZone = "Asia/Tokyo";
    struct TCase {
        const char* DatabaseZone; // "" leaves the server's
        std::map<std::string, std::string> Env;
        bool MachineZone; // the program reads at this machine's zone, psql is given it as PGTZ to compare
    };
    const std::vector<TCase> cases = {
        {"", {{"PGTZ", "UTC"}}, false},
        {"", {{"PGOPTIONS", "-c timezone=UTC"}}, false},
        {"", {{"PGTZ", "Etc/GMT-3"}}, false},
        {"Asia/Kolkata", {}, false},
        {"Asia/Kolkata", {{"PGTZ", "UTC"}}, false},
        {"Etc/GMT-3", {}, false},
        {"Europe/London", {}, false},
        {"UTC", {}, true},
        {"Etc/UTC", {{"PGOPTIONS", "-c geqo=on"}}, true},
    };
    struct TRoad {
        const char* Name;
        std::string Connect;
    };
    const std::vector<TRoad> roads = {
        {"internal", fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};UserName={};"
                                 "Password={};Database={}",
                                 admin->Server, admin->Port, admin->Username, admin->Password, db.Name())},
        {"psqlODBC", fmt::format("Driver=PostgreSQL Unicode;Server={};Port={};Uid={};Pwd={};Database={}", admin->Server,
                                 admin->Port, admin->Username, admin->Password, db.Name())},
    };
    for (const TCase& c : cases) {
        ASSERT_EQ(Psql(*admin, "postgres",
                       *c.DatabaseZone ? fmt::format("ALTER DATABASE {} SET timezone = '{}'", db.Name(), c.DatabaseZone)
                                       : fmt::format("ALTER DATABASE {} RESET timezone", db.Name()))
                      .exitCode,
                  0);
        for (const TRoad& road : roads) {
            std::string described = fmt::format("{} road, database zone '{}'", road.Name, c.DatabaseZone);
            for (const auto& [k, v] : c.Env) described += fmt::format(", {}={}", k, v);
            SCOPED_TRACE(described);
            ASSERT_EQ(Psql(*admin, db.Name(),
                           "DROP TABLE IF EXISTS by_program, by_psql; CREATE TABLE by_program (v timestamptz); "
                           "CREATE TABLE by_psql (v timestamptz)")
                          .exitCode,
                      0);
            std::map<std::string, std::string> env = c.Env;
            env["TZ"] = machineZone;
            const ProgramResult r =
                RunProgram({"/IMPORT", "/Connect=" + road.Connect, "/TableName=by_program", "/InFileName=" + csv}, "",
                           env);
            if (std::string(road.Name) == "psqlODBC" && Has(r.out + r.err, "Can't open lib") && !UnderCi()) continue;
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            std::map<std::string, std::string> oracle = c.Env;
            if (c.MachineZone) oracle["PGTZ"] = machineZone;
            const ProgramResult copied =
                Psql(*admin, db.Name(), fmt::format("\\copy by_psql (v) from '{}' csv", csv), oracle);
            ASSERT_EQ(copied.exitCode, 0) << copied.err;
            const ProgramResult differ =
                Psql(*admin, db.Name(),
                     "SELECT (SELECT count(*) FROM by_program) || ' ' || (SELECT count(*) FROM by_psql) || ' ' || "
                     "(SELECT count(*) FROM (TABLE by_program EXCEPT TABLE by_psql) d) || ' ' || "
                     "(SELECT string_agg(v::text, ', ' ORDER BY v) FROM by_program)");
            EXPECT_TRUE(differ.out.starts_with("2 2 0 ")) << "rows stored by the program, by psql, and those of the "
                                                             "program's that psql did not store (UTC): "
                                                          << differ.out;
        }
    }
}

// The instant a TIMESTAMP field of an /EXPORT file names: seconds since 1970 for a field that carries its offset, none
// for one without.
std::optional<std::time_t> InstantOfField(const std::string& field)
{
    static const TTextPattern form(
        R"((\d{4})[-/](\d\d)[-/](\d\d)[ T](\d\d):(\d\d):(\d\d)(?:\.\d+)?([+-])(\d\d):(\d\d))");
    const auto found = form.Search(field);
    if (!found) return std::nullopt;
    const TTextMatch& m = *found;
    std::tm t{};
    t.tm_year = std::stoi(m[1]) - 1900;
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = std::stoi(m[6]);
    const long offset = (std::stol(m[8]) * 60 + std::stol(m[9])) * 60 * (m[7] == "-" ? -1 : 1);
    return timegm(&t) - offset;
}

// A MariaDB export in a zone whose offset the server does not take as a session's (beyond +13:00) writes each
// TIMESTAMP with its own offset, naming the instant the server holds, or ends the run naming the offset: never the
// wall clock of another zone without one. Both MariaDB roads; a zone the server takes is the control.
TEST(LibrarySettingsHold, MariaDbExportBeyondTheServersOffsetsKeepsTheInstantOrRefuses)
{
    ScratchDb db;
    if (!db.Open("MySQL")) {
        if (UnderCi()) FAIL() << "the MySQL test server was not started";
        GTEST_SKIP() << "the MySQL test server was not started";
    }
    const TDbConnectParams& p = db.Params();
    db.Conn().ExecDirect("SET time_zone = '+00:00'");
    db.Conn().ExecDirect("CREATE TABLE t (id int PRIMARY KEY, v TIMESTAMP NULL)");
    db.Conn().ExecDirect("INSERT INTO t VALUES (1, '2024-01-15 12:00:00'), (2, '2024-07-15 12:00:00')");
    // The instants as the server holds them, asked of it.
    const std::time_t first = 1705320000, second = 1721044800;
    TempDir dir;
    struct TCase {
        const char* Zone;
        bool MayRefuse;
    };
    const std::vector<TCase> cases = {{"Pacific/Kiritimati", true}, {"Pacific/Chatham", true}, {"Asia/Tokyo", false}};
    const std::vector<std::pair<const char*, std::string>> roads = {
        {"internal", fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName={};Port={};UserName={};"
                                 "Password={};Database={}",
                                 p.Server, p.Port, p.Username, p.Password, p.Database)},
        {"MariaDB ODBC", fmt::format("Driver=MariaDB Unicode;Server={};Port={};User={};Password={};Database={}",
                                     p.Server, p.Port, p.Username, p.Password, p.Database)},
    };
    int runs = 0;
    for (const TCase& c : cases) {
        for (const auto& [road, connect] : roads) {
            SCOPED_TRACE(fmt::format("{} road, TZ={}", road, c.Zone));
            const std::string out = dir.file(fmt::format("t{}.csv", ++runs));
            const ProgramResult r =
                RunProgram({"/EXPORT", "/Connect=" + connect, "/TableName=t", "/OutFileName=" + out}, "",
                           {{"TZ", c.Zone}});
            if (std::string(road) == "MariaDB ODBC" && Has(r.out + r.err, "Can't open lib") && !UnderCi()) continue;
            if (r.exitCode != 0) {
                EXPECT_TRUE(c.MayRefuse) << r.out << r.err;
                // The refusal names the offset the server refused.
                EXPECT_TRUE(TTextPattern(R"(\+1[34]:[0-5]\d)").Found(r.out + r.err)) << r.out << r.err;
                continue;
            }
            const std::string file = ReadBytes(out);
            std::vector<std::time_t> instants;
            std::istringstream lines(file);
            for (std::string line; std::getline(lines, line);)
                if (const auto instant = InstantOfField(line)) instants.push_back(*instant);
            EXPECT_EQ(instants, (std::vector<std::time_t>{first, second})) << file;
        }
    }
    // The same instants read by the server's own client, so that the constants above are the rows inserted.
    const ProgramResult held =
        RunProgramAt("/usr/bin/mariadb",
                     {"--no-defaults", "-h", p.Server, "-P", std::to_string(p.Port), "-u", p.Username, "-N", "-B", "-e",
                      "SELECT group_concat(unix_timestamp(v) ORDER BY id) FROM t", p.Database},
                     "", {{"MYSQL_PWD", p.Password}});
    EXPECT_EQ(held.out, fmt::format("{},{}\n", first, second)) << held.err;
}

// Runs in a network namespace of its own, with the loopback up: a decoy at the road's usual port that records any
// connection, and at another port either a way through to the test server (over a socket in the scratch folder, which
// the namespace does not hide) or a recorder. Then the program, with the environment given on top.
const char* const kInnerScript = R"(set -u
ip link set lo up || exit 90
S=$KDN2_T_DIR
socat TCP-LISTEN:$KDN2_T_DECOY,bind=127.0.0.1,reuseaddr,fork SYSTEM:"echo hit >> $S/decoy" 2>/dev/null &
if [ "$KDN2_T_FORWARD" = 1 ]; then
    socat TCP-LISTEN:$KDN2_T_PORT,bind=127.0.0.1,reuseaddr,fork UNIX-CONNECT:$S/through.sock 2>/dev/null &
else
    socat TCP-LISTEN:$KDN2_T_PORT,bind=127.0.0.1,reuseaddr,fork SYSTEM:"echo hit >> $S/reached" 2>/dev/null &
fi
ready=
for i in $(seq 1 1200); do
    listening=$(ss -ltnH)
    case "$listening" in *"127.0.0.1:$KDN2_T_DECOY "*) ;; *) sleep 0.05; continue ;; esac
    case "$listening" in *"127.0.0.1:$KDN2_T_PORT "*) ready=1; break ;; esac
    sleep 0.05
done
if [ -z "$ready" ]; then kill $(jobs -p); wait; exit 91; fi
"$KDN2_T_PROGRAM" /VERSION "/Connect=$KDN2_T_CONNECT"
echo "program exit $?"
kill $(jobs -p) 2>/dev/null
wait
)";

// The way through to the test server at its real port, from outside the namespace, around the inner script.
const char* const kOuterScript = R"(set -u
S=$KDN2_T_DIR
socat UNIX-LISTEN:$S/through.sock,fork TCP:127.0.0.1:$KDN2_T_REAL 2>/dev/null &
through=$!
for i in $(seq 1 1200); do [ -S "$S/through.sock" ] && break; sleep 0.05; done
[ -S "$S/through.sock" ] || { kill $through; wait; exit 92; }
unshare -n bash "$S/inner.sh"
rc=$?
kill $through 2>/dev/null
wait $through 2>/dev/null
exit $rc
)";

// A port the string does not name is the client library's to find: PGPORT, a libpq service's port and MYSQL_TCP_PORT
// reach the server there, in both forms of the string, and nothing goes to the usual port, where another server
// listens. FreeTDS takes no port of its own for the server the program names and refuses to connect without one: the
// program gives it 1433, and TDSPORT, which FreeTDS applies last, still holds.
TEST(LibrarySettingsHold, APortTheStringDoesNotNameIsTheLibrarys)
{
    KDN2_SERVER_OR_SKIP(pg, "PostgreSQL");
    KDN2_SERVER_OR_SKIP(my, "MySQL");
    if (!ShellSucceeds("command -v socat && command -v ss && unshare -n true"))
        GTEST_SKIP() << "no private network namespace (unshare -n) or no socat and ss here: the usual ports cannot be "
                        "given to a decoy without taking them from the machine";
    const std::string pgLong = fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=127.0.0.1;"
                                           "UserName={};Password={};Database=postgres",
                                           pg->Username, pg->Password);
    const std::string myLong = fmt::format("__ConnectionType=Internal;ProviderName=MySQL;ServerName=127.0.0.1;"
                                           "UserName={};Password={};Database=mysql",
                                           my->Username, my->Password);
    struct TCase {
        std::string Connect;
        std::map<std::string, std::string> Env; // "{dir}" stands for the scratch folder
        int Decoy, Port, Real;                  // Real 0: a recorder at Port, for a road without a server here
    };
    const std::vector<TCase> cases = {
        {fmt::format("PG:{}/{}@127.0.0.1/postgres", pg->Username, pg->Password),
         {{"PGPORT", "15432"}},
         5432,
         15432,
         pg->Port},
        {pgLong, {{"PGPORT", "15432"}}, 5432, 15432, pg->Port},
        {pgLong, {{"PGSERVICEFILE", "{dir}/service.conf"}, {"PGSERVICE", "kdn2_port"}}, 5432, 15432, pg->Port},
        {fmt::format("MARIADB:{}/{}@127.0.0.1/mysql", my->Username, my->Password),
         {{"MYSQL_TCP_PORT", "13306"}},
         3306,
         13306,
         my->Port},
        {myLong, {{"MYSQL_TCP_PORT", "13306"}}, 3306, 13306, my->Port},
        {"MSSQL:sa/kdn2_pw@127.0.0.1/master", {{"TDSPORT", "11433"}}, 1433, 11433, 0},
        {"MSSQL:sa/kdn2_pw@127.0.0.1/master", {}, 11433, 1433, 0},
        {"__ConnectionType=Internal;ProviderName=SQL Server;ServerName=127.0.0.1;UserName=sa;Password=kdn2_pw;"
         "Database=master",
         {{"TDSPORT", "11433"}},
         1433,
         11433,
         0},
    };
    for (const TCase& c : cases) {
        TempDir dir;
        WriteBytes(dir.file("inner.sh"), kInnerScript);
        WriteBytes(dir.file("outer.sh"), kOuterScript);
        WriteBytes(dir.file("service.conf"), "[kdn2_port]\nport=15432\n");
        std::map<std::string, std::string> env = {
            {"KDN2_T_DIR", dir.path()},
            {"KDN2_T_DECOY", std::to_string(c.Decoy)},
            {"KDN2_T_PORT", std::to_string(c.Port)},
            {"KDN2_T_FORWARD", c.Real ? "1" : "0"},
            {"KDN2_T_REAL", std::to_string(c.Real ? c.Real : pg->Port)},
            {"KDN2_T_PROGRAM", ProgramPath()},
            {"KDN2_T_CONNECT", c.Connect},
        };
        std::string described = c.Connect;
        for (const auto& [k, v] : c.Env) {
            const std::string value = TTextPattern(R"(\{dir\})").ReplaceAll(v, dir.path());
            env[k] = value;
            described += fmt::format(", {}={}", k, value);
        }
        SCOPED_TRACE(described);
        const ProgramResult r = RunProgramAt("/bin/bash", {dir.file("outer.sh")}, "", env);
        ASSERT_NE(r.exitCode, 90) << "the namespace's loopback could not be brought up: " << r.err;
        ASSERT_NE(r.exitCode, 91) << "the listeners in the namespace did not start: " << r.err;
        ASSERT_NE(r.exitCode, 92) << "the way through to the test server did not start: " << r.err;
        EXPECT_EQ(ReadBytesIfAny(dir.file("decoy")), "")
            << "the run went to the usual port " << c.Decoy << ": " << r.out << r.err;
        if (c.Real)
            EXPECT_TRUE(Has(r.out, "program exit 0")) << r.out << r.err;
        else
            EXPECT_NE(ReadBytesIfAny(dir.file("reached")), "") << r.out << r.err;
    }
}

} // namespace
} // namespace kdn2::test
