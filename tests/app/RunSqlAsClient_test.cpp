// /RUNSQL judged by the databases' own clients: each script is loaded once by psql, mariadb or sqlite3 and once by
// /RUNSQL into a second, empty database, and the database's own dump of both must be the same. Every case runs on
// each road to the database: the internal one and its ODBC driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dbaccess/odbc/common.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::Env;
using test::ProgramResult;
using test::ReadBytes;
using test::RunProgram;
using test::TempDir;
using test::WriteBytes;

ProgramResult Shell(const std::string& command, const std::map<std::string, std::string>& env)
{
    return test::RunProgramAt("/bin/sh", {"-c", command}, "", env);
}

// The dump without its comment lines (they name the database and the time) and psql's random restrict keys.
std::string Comparable(const std::string& dump)
{
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("--", 0) != 0 && line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0)
            out += line + "\n";
    return out;
}

enum class TClient { Psql, MariaDb, Sqlite3 };

// How /RUNSQL reaches the database: its own client library, or the database's ODBC driver.
enum class TRoad { Internal, Odbc };

const char* RoadName(TRoad road) { return road == TRoad::Internal ? "Internal" : "Odbc"; }

struct TClientCase {
    const char* name;
    TClient client;
    const char* script;
    // Appended to the /Connect of the /RUNSQL run.
    const char* connectOptions = "";
    // The same script for /RUNSQL where the client's needs its own command lines (mariadb's DELIMITER), which
    // /RUNSQL does not read: its statements end at GO lines.
    const char* goScript = nullptr;
    // On the ODBC road: the driver's own refusal the run must fail with, naming the statement, where the driver
    // cannot run what the client runs.
    const char* odbcRefusal = nullptr;
    // The /Encoding the script is written in, when not UTF-8.
    const char* encoding = nullptr;
};

void PrintTo(const TClientCase& c, std::ostream* os) { *os << c.name; }

// Loads one script both ways into fresh databases and hands back both dumps.
class ClientJudge {
public:
    explicit ClientJudge(TClient client) : m_Client(client)
    {
        if (client == TClient::Psql)
            m_Env = {{"PGHOST", Env("KDN2_PG_HOST")},
                     {"PGPORT", Env("KDN2_PG_PORT")},
                     {"PGUSER", Env("KDN2_PG_USER")},
                     {"PGPASSWORD", Env("KDN2_PG_PASSWORD")}};
        // The server's own psql, pg_dump, createdb and dropdb where the test servers name their folder: the ones on
        // the PATH go through a wrapper whose start costs more than most of these runs.
        if (client == TClient::Psql && !Env("KDN2_PG_BIN").empty())
            m_Env["PATH"] = Env("KDN2_PG_BIN") + ":" + Env("PATH");
        if (client == TClient::MariaDb) m_Env = {{"MYSQL_PWD", Env("KDN2_MYSQL_PASSWORD")}};
    }
    // Empty when the server of the client was not started (or, on the ODBC road, its driver is not installed).
    std::string Missing(TRoad road = TRoad::Internal) const
    {
        if (m_Client == TClient::Psql && Env("KDN2_PG_HOST").empty()) return "PG";
        if (m_Client == TClient::MariaDb && Env("KDN2_MYSQL_HOST").empty()) return "MYSQL";
        if (m_Client == TClient::Sqlite3 && test::ShellOutput("command -v sqlite3").empty()) return "sqlite3";
        if (road == TRoad::Odbc &&
            test::ShellOutput("odbcinst -q -d").find("[" + OdbcDriver() + "]") == std::string::npos)
            return "the ODBC driver " + OdbcDriver();
        return "";
    }
    std::string OdbcDriver() const
    {
        switch (m_Client) {
        case TClient::Psql: return "PostgreSQL Unicode";
        case TClient::MariaDb: return "MariaDB Unicode";
        case TClient::Sqlite3: return "SQLite3";
        }
        return "";
    }
    std::string Sh(const std::string& command) const
    {
        const ProgramResult r = Shell(command, m_Env);
        EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
        return r.out;
    }
    std::string MariaDb() const
    {
        // The peer client loads without TLS: the handshake is most of a short load's time, and no case here is about it.
        return fmt::format("mariadb --no-defaults --skip-ssl -h {} -P {} -u {}", Env("KDN2_MYSQL_HOST"),
                           Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"));
    }
    // A new empty database; its /Connect for the program on the road.
    std::string Create(const std::string& name, TRoad road = TRoad::Internal) const
    {
        if (m_Client == TClient::Psql) Sh("createdb " + name);
        if (m_Client == TClient::MariaDb) Sh(MariaDb() + " -e 'create database " + name + "'");
        return Connect(name, road);
    }
    // The /Connect of an existing database on the road.
    std::string Connect(const std::string& name, TRoad road = TRoad::Internal) const
    {
        switch (m_Client) {
        case TClient::Psql:
            if (road == TRoad::Odbc)
                return fmt::format("/Connect=Driver={};Server={};Port={};Database={};Uid={};Pwd={}", OdbcDriver(),
                                   Env("KDN2_PG_HOST"), Env("KDN2_PG_PORT"), name, Env("KDN2_PG_USER"),
                                   Env("KDN2_PG_PASSWORD"));
            return fmt::format("/Connect=PG:{}/{}@{}:{}/{}", Env("KDN2_PG_USER"), Env("KDN2_PG_PASSWORD"),
                               Env("KDN2_PG_HOST"), Env("KDN2_PG_PORT"), name);
        case TClient::MariaDb:
            if (road == TRoad::Odbc)
                return fmt::format("/Connect=Driver={};Server={};Port={};Database={};User={};Password={}", OdbcDriver(),
                                   Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), name, Env("KDN2_MYSQL_USER"),
                                   Env("KDN2_MYSQL_PASSWORD"));
            return fmt::format("/Connect=MYSQL:{}/{}@{}:{}/{}", Env("KDN2_MYSQL_USER"), Env("KDN2_MYSQL_PASSWORD"),
                               Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), name);
        case TClient::Sqlite3:
            if (road == TRoad::Odbc) return "/Connect=Driver=" + OdbcDriver() + ";Database=" + name;
            return "/Connect=SQLITE:@/" + name + ";CreateForce=TRUE";
        }
        return "";
    }
    void LoadByClient(const std::string& name, const std::string& script) const
    {
        switch (m_Client) {
        case TClient::Psql: Sh(fmt::format("psql -qX -v ON_ERROR_STOP=1 -d {} -f {}", name, script)); break;
        case TClient::MariaDb: Sh(fmt::format("{} {} < {}", MariaDb(), name, script)); break;
        case TClient::Sqlite3: Sh(fmt::format("sqlite3 -bail {} < {}", name, script)); break;
        }
    }
    std::string Dump(const std::string& name) const
    {
        switch (m_Client) {
        case TClient::Psql: return Comparable(Sh("pg_dump -d " + name));
        case TClient::MariaDb:
            return Sh(fmt::format("mariadb-dump --no-defaults --skip-ssl --skip-comments -h {} -P {} -u {} {}",
                                  Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"), name));
        case TClient::Sqlite3: return Sh("sqlite3 " + name + " .dump");
        }
        return "";
    }
    // What the client shows of the script's result sets, as comma-separated lines with a title line each.
    std::string Rows(const std::string& name, const std::string& script) const
    {
        switch (m_Client) {
        case TClient::Psql: return Sh(fmt::format("psql -qX --csv -v ON_ERROR_STOP=1 -d {} -f {}", name, script));
        case TClient::MariaDb: return Sh(fmt::format("{} --batch {} < {} | tr '\\t' ,", MariaDb(), name, script));
        case TClient::Sqlite3: return Sh(fmt::format("sqlite3 -bail -csv -header {} < {}", name, script));
        }
        return "";
    }
    void Drop(const std::string& name) const
    {
        if (m_Client == TClient::Psql) Shell("dropdb --if-exists " + name, m_Env);
        if (m_Client == TClient::MariaDb) Shell(MariaDb() + " -e 'drop database if exists " + name + "'", m_Env);
    }

private:
    TClient m_Client;
    std::map<std::string, std::string> m_Env;
};

// A procedure whose body holds statements of every kind of block, each ended by a ";".
#define MARIADB_FILL_PROCEDURE                                                                            \
    "create procedure fill(n int)\nbegin\n  declare i int default 0;\n"                                   \
    "  while i < n do insert into pb values (i, 'w;'); set i = i + 1; end while;\n"                       \
    "  if n > 2 then insert into pb values (100, case when n > 5 then 'big' else 'small' end); end if;\n" \
    "  case n when 3 then insert into pb values (3, 'three'); else begin end; end case;\n"                \
    "end"

// A procedure whose blocks carry labels written without a blank after the colon.
#define MARIADB_GLUED_LABELS                                                                 \
    "create procedure lp()\nproc_label:BEGIN\n  declare i int default 0;\n  ext_loop:LOOP\n" \
    "    set i = i + 1;\n    if i > 2 then leave ext_loop; end if;\n  end loop ext_loop;\n"  \
    "  w:WHILE i < 5 do set i = i + 1; end while w;\n  insert into lb values (i);\nend proc_label"

// Mended, each a script that /RUNSQL loaded otherwise than the client, with exit code 0 or refused:
const TClientCase kCases[] = {
    // Executable comments were dropped as comments: id 0 was stored as 1, and a forward key stopped the run.
    {"MariaDbExecutableComments", TClient::MariaDb,
     "/*!40101 SET NAMES utf8mb4 */;\n"
     "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
     "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
     "/*M!100101 SET @x = 1 */;\n"
     "create table child(id int primary key, p int, foreign key (p) references parent(id)) engine=InnoDB;\n"
     "create table parent(id int auto_increment primary key, v varchar(9)) engine=InnoDB;\n"
     "insert into parent values (0, 'zero'), (1, 'one');\n"
     "insert into child values (1, 0);\n"
     "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
     "/*!50001 VIEW `pv` AS select `id` AS `id` from `parent` */;\n"
     "/*!99999 insert into parent values (7, 'future') */;\n"
     "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
     "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"},
    // The parameter scan did not know "#" comments: a quote in one hid the colon of a literal, which was blanked.
    {"MariaDbHashCommentsAndColons", TClient::MariaDb,
     "create table hc(a varchar(20));\n"
     "insert into hc values # don't\n('a -- b: c');\n"
     "insert into hc select 'd' # see:foo\n;\n"
     "insert into hc values ('x:y') /* it's: */, ('#:z');\n"},
    // ":=" is an assignment, not a parameter.
    {"MariaDbAssignment", TClient::MariaDb,
     "set @a := 5;\ncreate table sa(a int);\ninsert into sa select @b := @a + 1;\ninsert into sa values (@b);\n"},
    // E'...' strings were read without their backslash escapes: the colon of the next literal was blanked, and a
    // quote made two statements one.
    {"PsqlEscapeStrings", TClient::Psql,
     "create table tc(a text, b text);\n"
     "insert into tc values (E'it\\'s', 'a -- b: c'\n);\n"
     "insert into tc values (e'\\\\', ':x 10:30');\n"
     "insert into tc values ('plain\\', E'\\'; drop table tc; --');\n"
     "insert into tc(a) select E'a\\'b';\n"},
    // Named arguments ("days := 2") and nested comments, as the server reads them.
    {"PsqlAssignmentAndNestedComments", TClient::Psql,
     "create table iv(i interval, t text);\n"
     "insert into iv values (make_interval(days := 2), 'a');\n"
     "insert into iv values (null, 'z') /* a /* b; */ ' c */;\n"
     "comment on table iv is 'see LBFactory::getMainLB'; -- LBFactory::getMainLB\n"},
    // A BEGIN ATOMIC body was cut at its first ";".
    {"PsqlBeginAtomicBodies", TClient::Psql,
     "create table ba(a int);\n"
     "create function twice(x int) returns int language sql\n"
     "begin atomic\n  select case when x > 0 then x * 2 else 0 end;\nend;\n"
     "create or replace procedure fill() language sql begin atomic\n"
     "  insert into ba values (1);\n  insert into ba values (twice(2));\nend;\n"
     "call fill();\n"},
    // The session's DateStyle=ISO,YMD read '01/02/03' as 2001-02-03; the database's own order decides.
    {"PsqlDateInputOrder", TClient::Psql,
     "create table d(x date);\ninsert into d values ('01/02/03'), ('03/04/2024'), ('2024-05-06');\n"},
    // Colons in comments were blanked in the text SQLite keeps of the table.
    {"Sqlite3CommentsKeepTheirColons", TClient::Sqlite3,
     "create table lb(\n  a int, -- see LBFactory::getMainLB\n  b text /* x:y */\n);\n"
     "insert into lb values (1, ':b');\n"},
    // ForeignKeys=False in /Connect was never read: an orphan row the shell stores was refused.
    {"Sqlite3ForeignKeysOff", TClient::Sqlite3,
     "create table p(id integer primary key);\ncreate table c(id integer, pid integer references p(id));\n"
     "insert into c values (1, 42);\n",
     ";ForeignKeys=False"},
    // Through the ODBC drivers the statement's end was found by plain SQL's reading: a ";" inside a MySQL string
    // after an escaped quote, inside a nested PostgreSQL comment or a SQLite trigger's body was taken for the start
    // of a second statement and refused (and with it the dump's whole transaction).
    {"MariaDbBackslashEscapes", TClient::MariaDb,
     "create table bq(a int, b varchar(40));\n"
     "insert into bq values (1, 'it\\'s; fine');\n"
     "insert into bq values (2, 'a\\\\'), (3, \"say \\\"hi\\\"; ok\");\n"},
    {"MariaDbRoutineBodies", TClient::MariaDb,
     "create table pb(a int, s varchar(9));\n"
     "delimiter //\n" MARIADB_FILL_PROCEDURE "//\n"
     "delimiter ;\n"
     "call fill(3);\n",
     "", "create table pb(a int, s varchar(9))\nGO\n" MARIADB_FILL_PROCEDURE "\nGO\ncall fill(3)\nGO\n"},
    // A label glued to its colon ("ext_loop:LOOP") was taken for an undefined parameter and refused.
    {"MariaDbGluedLabels", TClient::MariaDb,
     "create table lb(n int);\ndelimiter //\n" MARIADB_GLUED_LABELS "//\ndelimiter ;\ncall lp();\n", "",
     "create table lb(n int)\nGO\n" MARIADB_GLUED_LABELS "\nGO\ncall lp()\nGO\n"},
    // The script's NO_BACKSLASH_ESCAPES, however it set it, makes a backslash in a literal a character, and a mode
    // without it an escape again: the quote after it was read as escaped, and the literal ran on over the ";".
    {"MariaDbNoBackslashEscapes", TClient::MariaDb,
     "create table nb(id int, s varchar(20));\n"
     "insert into nb values (1, 'it\\'s; ok');\n"
     "SET sql_mode='NO_BACKSLASH_ESCAPES';\n"
     "insert into nb values (2, 'a\\'), (3, 'b;c');\n"
     "SET SESSION sql_mode='';\n"
     "insert into nb values (4, 'y\\'z;');\n"
     "set @@sql_mode=concat(@@sql_mode, ',NO_BACKSLASH_ESCAPES');\n"
     "insert into nb values (5, 'c:\\'), (6, ':d\tx');\n"
     "insert into nb values (8, \"p\\\"), (9, \"q;r\");\n"
     "/*!40101 SET SQL_MODE='' */;\n"
     "insert into nb values (7, 'e\\'f\t');\n"},
    // "--" before no blank was read as a comment, which hid the statement's ";" and took the next statement in.
    {"MariaDbDoubleMinus", TClient::MariaDb,
     "create table m as select 5--1 as a;\ninsert into m values (7--2);\n"
     "insert into m values (1) -- a comment; still one\n;\n"},
    // Lines the client strips as comments where no statement has begun, though no blank follows their "--": a line
    // of dashes, as schemas draw rules with, was sent and refused. Inside a statement "--x" stays code.
    {"MariaDbDashLines", TClient::MariaDb,
     "-------\ncreate table dl(a int);\n  ----- indented\ninsert into dl values (1);\n--glued\n"
     "insert into dl values (2); --after a statement\n/* c */ --x\ninsert into dl values (3);\n--\n"
     "insert into dl values (4)\n-- \n;\ninsert into dl select 6--1;\n\t--last"},
    // Under standard_conforming_strings off a backslash escapes inside '...', as the script's own SET, a SET LOCAL
    // up to its transaction's end, and RESET say: the tab rule blanked a tab it took for code, a quote taken for a
    // literal's end joined two statements into one the server refused, and a colon in a literal was a parameter.
    {"PsqlStandardConformingStringsOff", TClient::Psql,
     "create table sc(id int, s text);\n"
     "set standard_conforming_strings = off;\n"
     "insert into sc values (1, 'o\\'k\ty');\n"
     "insert into sc values (2, 'a\\';b');\n"
     "insert into sc select 10, 'm\\';n';\n"
     "insert into sc values (3, 'c:\\'d'), (4, ':x\\\\');\n"
     "reset standard_conforming_strings;\n"
     "insert into sc values (5, 'e\\'), (6, 'f\t;g');\n"
     "begin;\nset local standard_conforming_strings to off;\ninsert into sc values (7, 'h\\'i\t');\ncommit;\n"
     "insert into sc values (8, 'j\\'), (9, ':k\t');\n"},
    {"PsqlNestedCommentHoldingASemicolon", TClient::Psql,
     "create table nc(a int, b text);\n"
     "insert into nc select 1 /* a /* b */ ; c */, E'it\\'s; x';\n"},
    // psqlODBC refused a rule whose list of actions holds ";" inside its parentheses as two statements, leaving the
    // load part-way; psql sends it whole.
    {"PsqlRuleWithTwoActions", TClient::Psql,
     "create table a(x int);\ncreate table b(x int);\ncreate view v as select 1 as x;\n"
     "create rule r as on insert to v do instead (insert into a values (new.x); insert into b values (new.x * 2));\n"
     "create rule s as on update to v do instead (\n  insert into a values (old.x);\n  insert into b values "
     "(new.x)\n);\n"
     "insert into v values (5);\nupdate v set x = 4;\n"},
    // A script that sets its own client encoding had its text sent in UTF-8 all the same, which the server then
    // read in the script's encoding: "日本" was stored as four other characters. The program sets the session's
    // encoding back after such a statement (with a warning) and goes on sending the text it decoded.
    {"PsqlShiftJisDump", TClient::Psql,
     "SET client_encoding = 'SJIS';\nSELECT pg_catalog.set_config('search_path', '', false);\n"
     "CREATE TABLE public.jp (id integer, name text);\n"
     // 日本, and ソ表, each of whose second bytes is a backslash's
     "INSERT INTO public.jp VALUES (1, '\x93\xfa\x96\x7b');\n"
     "INSERT INTO public.jp VALUES (2, '\x83\x5c\x95\x5c');\n",
     "", nullptr, nullptr, "Shift_JIS"},
    // 日本, テスト, 日: none with a backslash's byte, which the client would read as an escape
    {"MariaDbShiftJisSetNames", TClient::MariaDb,
     "/*!40101 SET NAMES cp932 */;\ncreate table c(id int, a varchar(20)) default charset utf8mb4;\n"
     "insert into c values (1, '\x93\xfa\x96\x7b');\n"
     "SET character_set_client = cp932;\ninsert into c values (2, '\x83\x65\x83\x58\x83\x67');\n"
     "SET CHARACTER SET cp932;\ninsert into c values (3, '\x93\xfa');\n",
     "", nullptr, nullptr, "Shift_JIS"},
    // A tab outside quotes and comments went to the database as a blank: a column named by its expression, a view's
    // and a trigger's stored text differed from the client's.
    {"Sqlite3TabsStayTabs", TClient::Sqlite3,
     "create table t(a int,\tb int);\ninsert into t values (1, 2);\n"
     "create table t2 as select a +\tb from t;\n"
     "create view v as select a +\tb from t;\n"
     "create trigger tt after insert on t begin\n\tinsert into t2 values (new.a\t+ 1);\nend;\n"
     "insert into t values (3,\t4);\n"},
    // (A view or trigger would keep the client's own character set, which the judge's client sets otherwise.)
    {"MariaDbTabsStayTabs", TClient::MariaDb,
     "create table t(a int,\tb int);\ninsert into t values (1, 2);\n"
     "create table t2 as select a +\tb from t;\n"
     "create table t3 as select a,\tb * 2 as `c\td`, b from t where\ta < 9;\n"
     "insert into t2 select a\t+ b from t;\n"},
    {"Sqlite3DumpWithATrigger", TClient::Sqlite3,
     "PRAGMA foreign_keys=OFF;\n"
     "BEGIN TRANSACTION;\n"
     "CREATE TABLE t(a int, b text);\n"
     "INSERT INTO t VALUES(1,'x');\n"
     "CREATE TABLE log(a int, note text);\n"
     "CREATE TRIGGER tl AFTER INSERT ON t BEGIN\n"
     "  INSERT INTO log VALUES (new.a, 'in; one');\n"
     "  INSERT INTO log VALUES (new.a * 10, 'two');\nEND;\n"
     "INSERT INTO t VALUES(2,'y');\n"
     "COMMIT;\n"},
};

// The /RUNSQL run of a case: the client's script, or its GO form.
std::vector<std::string> RunArgs(const TClientCase& c, const TempDir& dir, const std::string& connect)
{
    std::vector<std::string> args{"/RUNSQL", connect, "/FileName=" + dir.file("script.sql"),
                                  "/OutputFolder=" + dir.path()};
    if (c.goScript) {
        WriteBytes(dir.file("go.sql"), c.goScript);
        args[2] = "/FileName=" + dir.file("go.sql");
        args.push_back("/Separator=GO");
    }
    if (c.encoding) args.push_back(std::string("/Encoding=") + c.encoding);
    return args;
}

// A case on a road.
using TRoadCase = std::tuple<TClientCase, TRoad>;

std::string RoadCaseName(const ::testing::TestParamInfo<TRoadCase>& info)
{
    return std::string(std::get<0>(info.param).name) + RoadName(std::get<1>(info.param));
}

class RunSqlAsClient : public ::testing::TestWithParam<TRoadCase> {};

TEST_P(RunSqlAsClient, TheDatabaseEqualsTheClientsLoad)
{
    const auto& [c, road] = GetParam();
    const ClientJudge judge(c.client);
    if (const std::string missing = judge.Missing(road); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    WriteBytes(dir.file("script.sql"), c.script);
    const bool file = c.client == TClient::Sqlite3;
    const std::string base = fmt::format("kdn2_client_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
    const std::string byClient = file ? dir.file("client.db") : base + "_a";
    const std::string byRun = file ? dir.file("run.db") : base + "_b";
    judge.Create(byClient);
    const std::string connect = judge.Create(byRun, road) + c.connectOptions;
    judge.LoadByClient(byClient, dir.file("script.sql"));
    const ProgramResult r = RunProgram(RunArgs(c, dir, connect));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    if (c.encoding) EXPECT_NE(r.err.find("of the script set the client"), std::string::npos) << r.err;
    const std::string expected = judge.Dump(byClient);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(judge.Dump(byRun), expected);
    judge.Drop(byClient);
    judge.Drop(byRun);
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlAsClient,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(TRoad::Internal, TRoad::Odbc)),
                         RoadCaseName);

// The result files of a run as the clients show rows: the files in order, quotes and CRs dropped.
std::string ResultFilesAsClientText(const TempDir& dir)
{
    std::string out;
    for (int n = 1; std::filesystem::exists(dir.file(fmt::format("Query-{}.csv", n))); ++n)
        for (const char c : ReadBytes(dir.file(fmt::format("Query-{}.csv", n))))
            if (c != '"' && c != '\r') out += c;
    return out;
}

// A trigger whose body is a compound statement.
#define MARIADB_COMPOUND_TRIGGER \
    "create trigger tr before insert on tg for each row begin if 1 then set new.x = new.x + 1; end if; end"

// A procedure that returns three result sets.
#define MARIADB_TWO_SETS_PROCEDURE                                                                          \
    "create procedure two() begin select a from t order by a; select 'b' as b, a as c from t where a = 2; " \
    "select 'x;' as d; end"

// Mended: a statement whose first word is no query word ran as a plain statement and its rows were dropped without
// notice. The rows are the client's.
const TClientCase kResultCases[] = {
    {"PsqlTableAndExecute", TClient::Psql,
     "create table t(a int, b text);\ninsert into t values (1, 'x'), (2, 'y');\ntable t;\n"
     "prepare q as select a from t order by a desc;\nexecute q;\n"
     "create procedure p(inout r int) language plpgsql as $$begin r := 7; end$$;\ncall p(null);\n"},
    {"MariaDbExecuteAndCall", TClient::MariaDb,
     "create table t(a int);\ninsert into t values (1), (2);\n"
     "prepare q from 'select a from t order by a desc';\nexecute q;\ndeallocate prepare q;\n"
     "create procedure p() select a * 10 as b from t order by 1;\ncall p();\n",
     "", nullptr,
     // MariaDB's driver sends every statement through the prepared-statement protocol, which has no EXECUTE.
     "This command is not supported in the prepared statement protocol yet\n(statement at line 4 of the script)"},
    {"Sqlite3Pragma", TClient::Sqlite3, "create table t(a int not null, b text default 7);\npragma table_info(t);\n"},
    // Mended: a query written inside an executable comment gave an empty file through MariaDB's driver (which
    // took it for a comment and left the rows unread for the next statement to stumble on).
    {"MariaDbQueryInAnExecutableComment", TClient::MariaDb,
     "/*!40101 select 4 as four */;\n/*M!100101 select 5 as five */;\nselect 6 as six /*!99999 , 7 as seven */;\n"},
    // Mended: the first word inside an executable comment decided whether rows came back, whatever the server ran:
    // "select 7" after a comment the server skips said "Executed SQL" and wrote no file, and through MariaDB's
    // driver "/*M!50700 ... */" (which MariaDB runs, unlike "/*!50700") wrote an empty file, and a comment the
    // server skips whole a file of one line break.
    {"MariaDbVersionedComments", TClient::MariaDb,
     "create table t(a int);\n/*!99999 insert into t values (9) */ select 7 as a;\n"
     "/*M!50700 select 6 as f */;\n/*!50700 select 8 as g */;\n/*!99999 select 9 as h, */ select 5 as i;\n"
     "/*!40101 insert into t values (1) */;\nselect count(*) as n from t;\n"},
    // Mended: a CALL of a procedure that returns two result sets wrote the first and dropped the second. Each set is
    // a result file of its own, in order, and the query after the call is counted after them.
    // Mended: MariaDB's driver (3.1.15) died in SQLMoreResults after a trigger whose body is a compound statement
    // (the dump's trigger is stored with the session's character sets, which differ from the client's: its rows
    // are the judge).
    {"MariaDbTriggerWithCompoundBody", TClient::MariaDb,
     "create table tg(x int);\ndelimiter //\n" MARIADB_COMPOUND_TRIGGER "//\ndelimiter ;\n"
     "insert into tg values (5);\nselect x from tg;\n",
     "",
     "create table tg(x int)\nGO\n" MARIADB_COMPOUND_TRIGGER "\nGO\ninsert into tg values (5)\nGO\n"
     "select x from tg\nGO\n"},
    {"MariaDbCallWithTwoResultSets", TClient::MariaDb,
     "create table t(a int);\ninsert into t values (1), (2);\n"
     "delimiter //\n" MARIADB_TWO_SETS_PROCEDURE "//\ndelimiter ;\n"
     "call two();\nselect 3 as after_call;\n",
     "",
     "create table t(a int)\nGO\ninsert into t values (1), (2)\nGO\n" MARIADB_TWO_SETS_PROCEDURE
     "\nGO\ncall two()\nGO\nselect 3 as after_call\nGO\n"},
};

class RunSqlResultsAsClient : public ::testing::TestWithParam<TRoadCase> {};

TEST_P(RunSqlResultsAsClient, RowsAreWrittenAsTheClientShowsThem)
{
    const auto& [c, road] = GetParam();
    const ClientJudge judge(c.client);
    if (const std::string missing = judge.Missing(road); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    WriteBytes(dir.file("script.sql"), c.script);
    const bool file = c.client == TClient::Sqlite3;
    const std::string base = fmt::format("kdn2_rows_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
    const std::string byClient = file ? dir.file("client.db") : base + "_a";
    const std::string byRun = file ? dir.file("run.db") : base + "_b";
    judge.Create(byClient);
    const std::string connect = judge.Create(byRun, road) + c.connectOptions;
    const std::string expected = judge.Rows(byClient, dir.file("script.sql"));
    const ProgramResult r = RunProgram(RunArgs(c, dir, connect));
    if (road == TRoad::Odbc && c.odbcRefusal) {
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(c.odbcRefusal), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ResultFilesAsClientText(dir), expected);
    }
    EXPECT_NE(expected, "");
    judge.Drop(byClient);
    judge.Drop(byRun);
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlResultsAsClient,
                         ::testing::Combine(::testing::ValuesIn(kResultCases),
                                            ::testing::Values(TRoad::Internal, TRoad::Odbc)),
                         RoadCaseName);

// A script judged by the rows the internal road writes for it; on the ODBC road, where the driver cannot run it as
// written, the refusal the run must end with instead (naming what the driver misreads).
struct TLikeInternalCase {
    const char* name;
    TClient client;
    const char* script;
    const char* odbcRefusal = nullptr;
};

void PrintTo(const TLikeInternalCase& c, std::ostream* os) { *os << c.name; }

const TLikeInternalCase kLikeInternalCases[] = {
    // Mended: sqliteodbc, which reads comments as code, took a "?" in a comment (or one a quote in a comment hid from
    // it) for a parameter marker, and the statement was refused.
    {"Sqlite3MarksInComments", TClient::Sqlite3,
     "create table n(v int);\nselect 1 as a /* a? */;\nselect 2 as b -- why?\n;\n"
     "select 3 as c /* it's */, 'x?' as d;\ninsert into n values (7) -- really?\n;\nselect v from n;\n"},
    // Mended: sqliteodbc cut a column's name after its last dot ("0/4", "y", "a").
    {"Sqlite3NamesWithDots", TClient::Sqlite3,
     "create table t(a int);\ninsert into t values (1);\nselect 1.0/4;\nselect 1 as \"x.y\";\n"
     "select a as \"t.a\", a + 1 as \"t.b\" from t;\n"},
    // Mended: values SQLite keeps as they are in a number column ('12abc' in a NUMERIC one, 1.5 in an INTEGER one)
    // came as the numbers sqliteodbc made of them (12, 1).
    {"Sqlite3NumberColumnsHoldingOtherValues", TClient::Sqlite3,
     "create table n(v numeric, i integer, r real);\n"
     "insert into n values ('12abc', '7x', 0.5), (12, 5, 1e300), (0.25, 1.5, 2);\nselect v, i, r from n;\n"},
    // Mended: sqliteodbc read a BOOLEAN column's values as truth values (-1 as False, 2 and 'yes!' as True) and a
    // real by its text of 15 digits (the largest double as Infinity, a third cut short), and gave no rows for a
    // standalone VALUES.
    {"Sqlite3BooleansAndRealsAsStored", TClient::Sqlite3,
     "create table b(f boolean, d double);\n"
     "insert into b values (-1, 1.7976931348623157e308), (2, -1.7976931348623157e308), ('yes!', 1.0/3), (0, 0.1), "
     "(1, 2.5e-310);\nselect f, d from b;\nselect f + 0 as g, d * 1 as e, 1 as a, 2 as a -- the last\nfrom b;\n"
     "values (1, 0.1 + 0.2), (2, 'x');\n"},
    // SQLite keeps the comment of a CREATE with the table: sqliteodbc cannot be kept from reading its "?".
    {"Sqlite3MarkInACommentSQLiteKeeps", TClient::Sqlite3,
     "create table k(a int -- why?\n);\nselect count(*) from k;\n",
     "takes the \"?\" at line 1, column 28 of the statement for a parameter marker; SQLite keeps the comment with the "
     "CREATE statement"},
    // psqlODBC takes the jsonb operators' "?" for parameter markers and has no setting to read it otherwise; it was
    // refused with the driver's count of bound parameters.
    {"PsqlJsonbQuestionOperators", TClient::Psql,
     "select '{\"a\":1}'::jsonb ? 'a' as has, '{\"a\":1}'::jsonb ?| array['a','b'] as anyk,\n"
     "  '{\"a\":1}'::jsonb ?& array['a','b'] as allk -- why?\n;\n",
     "psqlODBC takes the \"?\" at line 1, column 25 of the statement for a parameter marker"},
};

class RunSqlOdbcAsInternal : public ::testing::TestWithParam<TLikeInternalCase> {};

TEST_P(RunSqlOdbcAsInternal, WritesTheInternalRoadsRowsOrNamesWhatTheDriverMisreads)
{
    const TLikeInternalCase& c = GetParam();
    const ClientJudge judge(c.client);
    if (const std::string missing = judge.Missing(TRoad::Odbc); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    const TempDir dir;
    std::string written[2];
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        const TempDir out;
        const std::string name =
            c.client == TClient::Sqlite3
                ? dir.file(std::string(RoadName(road)) + ".db")
                : fmt::format("kdn2_like_internal_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
        const ProgramResult r =
            RunProgram({"/RUNSQL", judge.Create(name, road), "/OutputFolder=" + out.path()}, c.script);
        if (road == TRoad::Odbc && c.odbcRefusal) {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(c.odbcRefusal), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            written[road == TRoad::Odbc] = ResultFilesAsClientText(out);
        }
        judge.Drop(name);
    }
    EXPECT_NE(written[0], "");
    if (!c.odbcRefusal) EXPECT_EQ(written[1], written[0]);
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlOdbcAsInternal, ::testing::ValuesIn(kLikeInternalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A query that gives rows on the internal road and none through its ODBC driver.
struct TNoSetCase {
    const char* name;
    TClient client;
    const char* script;
    // Through the driver: the warning on standard error (the run goes on), or the refusal that ends the run.
    const char* warning;
    const char* refusal;
};

const TNoSetCase kNoSetCases[] = {
    // Mended: MariaDB's driver left the rows of HANDLER ... READ unread, and the next statement, which the server
    // ran, was reported as failed with an empty message.
    {"MariaDbHandlerRead", TClient::MariaDb,
     "create table t(a int);\ninsert into t values (1);\nhandler t open;\nhandler t read first;\nhandler t close;\n"
     "insert into t values (2);\n",
     nullptr,
     "MariaDB's ODBC driver gives no rows of HANDLER ... READ and leaves them unread, which breaks the session's next "
     "statement; the internal road (ProviderName=MySQL) runs it.\n(statement at line 4 of the script)"},
};

void PrintTo(const TNoSetCase& c, std::ostream* os) { *os << c.name; }

class RunSqlQueryWithoutAResultSet : public ::testing::TestWithParam<TNoSetCase> {};

// The internal road writes the client's rows and leaves the client's database. Through the driver the run says so:
// on standard error, writing no file for the query and going on, or ending the run before the statement is sent,
// the statements before it done.
TEST_P(RunSqlQueryWithoutAResultSet, IsSaidThroughTheDriver)
{
    const TNoSetCase& c = GetParam();
    const ClientJudge judge(c.client);
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
        const TempDir dir, out;
        WriteBytes(dir.file("script.sql"), c.script);
        const bool file = c.client == TClient::Sqlite3;
        const std::string base =
            fmt::format("kdn2_noset_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
        const std::string byClient = file ? dir.file("client.db") : base + "_a";
        const std::string byRun = file ? dir.file("run.db") : base + "_b";
        judge.Create(byClient);
        const std::string expected = judge.Rows(byClient, dir.file("script.sql"));
        const ProgramResult r =
            RunProgram({"/RUNSQL", judge.Create(byRun, road), "/OutputFolder=" + out.path()}, c.script);
        if (road == TRoad::Odbc && c.refusal) {
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(c.refusal), std::string::npos) << r.out;
        } else if (road == TRoad::Odbc) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out.file("Query-1.csv")));
            EXPECT_EQ(judge.Dump(byRun), judge.Dump(byClient));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(ResultFilesAsClientText(out), expected);
            EXPECT_EQ(judge.Dump(byRun), judge.Dump(byClient));
        }
        judge.Drop(byClient);
        judge.Drop(byRun);
    }
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlQueryWithoutAResultSet, ::testing::ValuesIn(kNoSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mended: a procedure whose second query failed after its first set was written ended with exit code 0, the error
// read and dropped with the call's status. The run fails there, naming the call, on every road.
TEST(RunSqlCallFailingAfterASet, FailsNamingTheCall)
{
    const ClientJudge judge(TClient::MariaDb);
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
        TempDir dir;
        const std::string name = fmt::format("kdn2_call_fails_{}_{}", static_cast<long>(getpid()), RoadName(road));
        const ProgramResult r =
            RunProgram({"/RUNSQL", judge.Create(name, road), "/Separator=GO", "/OutputFolder=" + dir.path()},
                       "create procedure bad() begin select 1 as a; select * from no_such_table; "
                       "end\nGO\nselect 0 as before_call\nGO\ncall bad()\nGO\n");
        EXPECT_EQ(r.exitCode, 1) << RoadName(road) << ": " << r.out;
        EXPECT_NE(r.out.find("no_such_table"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(statement at line 5 of the script)"), std::string::npos) << r.out;
        judge.Drop(name);
    }
}

// A script's statements without parameters reach a MariaDB server as its own client sends them, one text query
// each, and on the internal road so does the program's reading of the session's settings after each: the session's
// count of prepared statements, which the script reads at its end, does not grow with them. MariaDB's ODBC driver
// prepares every query that gives rows on the server (SQLExecDirect's too): there the count grows by that reading
// alone, one a statement, never by a script statement prepared as well. The rows the statements leave and a
// failure's line stay as they were.
TEST(RunSqlMariaDbText, StatementsWithoutParametersGoAsOneQuery)
{
    const ClientJudge judge(TClient::MariaDb);
    struct TCase {
        const char* label;
        const char* failing; // a last statement that fails, or ""
        int exitCode;
    };
    const TCase kTextCases[] = {{"passes", "", 0}, {"fails", "insert into t values (1, 'again');\n", 1}};
    constexpr int kStatements = 40;
    // The most prepared statements each road may leave: on the internal road what the program prepares whatever the
    // script's length (its questions on connecting); through the driver, one reading of the settings a statement.
    constexpr int kFewPrepared = 10;
    const std::pair<TRoad, int> kRoads[] = {{TRoad::Internal, kFewPrepared}, {TRoad::Odbc, 2 * kStatements}};
    for (const auto& [road, mostPrepared] : kRoads) {
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
        for (const TCase& c : kTextCases) {
            SCOPED_TRACE(fmt::format("{} {}", RoadName(road), c.label));
            TempDir dir;
            const std::string name =
                fmt::format("kdn2_text_{}_{}_{}", static_cast<long>(getpid()), RoadName(road), c.label);
            const std::string connect = judge.Create(name, road);
            std::string script = "create table t (id int primary key, name varchar(20));\n";
            for (int i = 1; i <= kStatements; ++i) script += fmt::format("insert into t values ({}, 'n{}');\n", i, i);
            script += "update t set name = concat(name, ';x') where id % 2 = 0;\ndelete from t where id > 30;\n";
            script += "show session status like 'Com_stmt_prepare';\n";
            script += c.failing;
            const ProgramResult r = RunProgram({"/RUNSQL", connect, "/OutputFolder=" + dir.path()}, script);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
            if (c.exitCode != 0)
                EXPECT_NE(r.out.find("Duplicate entry '1' for key 'PRIMARY'\n(statement at line 45 of the script)"),
                          std::string::npos)
                    << r.out;
            std::string status;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) status += ReadBytes(entry.path());
            // "Com_stmt_prepare","<count>"
            const size_t count = status.find_first_of("0123456789", status.rfind(','));
            ASSERT_NE(count, std::string::npos) << status;
            EXPECT_LT(std::atoi(status.c_str() + count), mostPrepared) << status;
            EXPECT_EQ(judge.Sh(judge.MariaDb() + " -N -e 'select count(*), sum(name like \"%;x\") from t' " + name),
                      "30\t15\n");
            judge.Drop(name);
        }
    }
}

// Mended: COPY from or to the client failed with an empty message (and COPY FROM STDIN left the connection
// waiting for rows; through psqlODBC it was sent and broke the session). The message says what to use instead, the
// statements before it stay done, and the table holds no row of the COPY, on every road.
TEST(RunSqlCopyWithTheClient, IsRefusedNamingImportAndExport)
{
    const ClientJudge judge(TClient::Psql);
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
        const std::string name = fmt::format("kdn2_copy_client_{}_{}", static_cast<long>(getpid()), RoadName(road));
        const std::string connect = judge.Create(name, road);
        for (const char* copy :
             {"copy t from stdin;\n1\n\\.\n", "COPY t (a) FROM STDIN WITH (FORMAT csv);\n1\n\\.\n",
              "/* rows */ copy t from\n  stdin;\n1\n\\.\n", "copy t to stdout;\n", "copy (select 1) to stdout;\n"}) {
            const ProgramResult r =
                RunProgram({"/RUNSQL", connect}, std::string("create table if not exists t(a int);\n") + copy);
            EXPECT_EQ(r.exitCode, 1) << copy;
            EXPECT_NE(r.out.find("/RUNSQL does not do: load a CSV or TSV file into a table with /IMPORT, write one "
                                 "with /EXPORT.\n(statement at line 2 of the script)"),
                      std::string::npos)
                << copy << r.out;
        }
        EXPECT_EQ(judge.Sh(fmt::format("psql -AtX -d {} -c 'select count(*) from t'", name)), "0\n");
        judge.Drop(name);
    }
}

// Mended: a mariadb-dump reloaded by /RUNSQL stored id 0 as 1, moved TIMESTAMP values by the session's offset (the
// dump's SET TIME_ZONE never ran), lost its view and stopped at a forward key. Reloaded in a session of another
// time zone (the program's, +09:00), the database dumps as the one the dump came from.
TEST(RunSqlMariaDbDump, ReloadsInAnotherTimeZoneAsTheSource)
{
    const ClientJudge judge(TClient::MariaDb);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    const std::string source = fmt::format("kdn2_dump_{}_a", static_cast<long>(getpid()));
    const std::string copy = fmt::format("kdn2_dump_{}_b", static_cast<long>(getpid()));
    WriteBytes(
        dir.file("source.sql"),
        "set time_zone = '+00:00';\n"
        "create table b_parent(id int auto_increment primary key, at timestamp not null, v varchar(9))"
        " engine=InnoDB;\n"
        "create table a_child(id int primary key, p int, foreign key (p) references b_parent(id))"
        " engine=InnoDB;\n"
        "set sql_mode = 'NO_AUTO_VALUE_ON_ZERO';\n"
        "insert into b_parent values (0, '2024-03-04 05:06:07', 'zero'), (1, '2024-06-30 23:30:00', 'one');\n"
        "insert into a_child values (1, 0), (2, 1);\n"
        "create view c_view as select p.id, p.at, c.id as child from b_parent p join a_child c on c.p = p.id;\n");
    judge.Create(source);
    judge.LoadByClient(source, dir.file("source.sql"));
    const std::string dump = judge.Dump(source);
    ASSERT_NE(dump.find("SET TIME_ZONE='+00:00'"), std::string::npos) << dump;
    WriteBytes(dir.file("dump.sql"), dump);
    const ProgramResult r =
        RunProgram({"/RUNSQL", judge.Create(copy), "/FileName=" + dir.file("dump.sql")}, "", {{"TZ", "JST-9"}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(judge.Dump(copy), dump);
    judge.Drop(source);
    judge.Drop(copy);
}

// The counts of the rows each of two queries gives that the other does not, and of the first one's rows, as
// "<a not in b> <b not in a> <a>"; the queries run where both are seen (MariaDB's databases side by side, on
// PostgreSQL in the database where, through dblink).
std::string ExceptBothWays(const ClientJudge& judge, TClient client, const std::string& where, const std::string& a,
                           const std::string& b, const TempDir& dir)
{
    const std::string sql = fmt::format("select (select count(*) from ({0} except {1}) x), "
                                        "(select count(*) from ({1} except {0}) y), (select count(*) from ({0}) z);\n",
                                        a, b);
    WriteBytes(dir.file("except.sql"), sql);
    if (client == TClient::Psql)
        return judge.Sh(fmt::format("psql -AtX -F ' ' -v ON_ERROR_STOP=1 -d {} -f {}", where, dir.file("except.sql")));
    return judge.Sh(
        fmt::format("{} --batch --skip-column-names < {} | tr '\\t' ' '", judge.MariaDb(), dir.file("except.sql")));
}

// A Japanese database as psql makes it: kanji, kana, half-width kana, characters whose Shift_JIS form ends in a
// backslash's byte (ソ表能十), the ones Windows' Shift_JIS maps otherwise than JIS' (～ ∥ － ￢ ￠ ￡ ―), NEC and IBM
// characters (①Ⅰ㈱髙﨑), several types, a view, a function and a comment, so the dump holds SET lines.
constexpr const char* kJapaneseDatabase =
    "create table jp(id int primary key, name text, kana varchar(40), note char(6), price numeric(8,2), born date,"
    " tags text[], doc jsonb);\n"
    "insert into jp values\n"
    " (1, '日本語の表示', 'カタカナ ソフト', 'ﾊﾝｶｸ', 12.50, '2024-01-02', '{漢字,かな}', '{\"名前\":\"山田\"}'),\n"
    " (2, '～ ∥ － ￢ ￠ ￡', 'ソ表能十予', 'ｱｲｳｴｵ', 0, null, '{}', '{\"k\":\"～\"}'),\n"
    " (3, '①Ⅰ㈱髙﨑', 'ゝゞ々〆', '―', -1, '1999-12-31', null, null),\n"
    " (4, 'a\\b ''quote'' x', E'line1\\nline2', null, null, null, '{\"a\\\\b\"}', '{\"s\":\"\\\\\\\\\"}');\n"
    "create view jpv as select id, name || '様' as title from jp where name <> '';\n"
    "create function greet(n text) returns text language sql as $$ select 'こんにちは、' || n || '～' $$;\n"
    "comment on table jp is '日本のテーブル';\n"
    "create table t2 as select greet('世界') as g;\n";

// Each table and the view of the Japanese database, read through dblink from the database named.
std::vector<std::string> JapaneseRows(const std::string& database)
{
    const std::string link = fmt::format("host={} port={} user={} password={} dbname={}", Env("KDN2_PG_HOST"),
                                         Env("KDN2_PG_PORT"), Env("KDN2_PG_USER"), Env("KDN2_PG_PASSWORD"), database);
    return {fmt::format("select * from dblink('{}', 'select * from public.jp') as t(id int, name text, "
                        "kana varchar(40), note char(6), price numeric(8,2), born date, tags text[], doc jsonb)",
                        link),
            fmt::format("select * from dblink('{}', 'select * from public.jpv') as t(id int, title text)", link),
            fmt::format("select * from dblink('{}', 'select * from public.t2') as t(g text)", link)};
}

// Mended: a Shift_JIS dump's SET client_encoding = 'SJIS' made the server read the UTF-8 the program sends as
// Shift_JIS ("日本" stored as four other characters, exit 0). The real pg_dump -E SJIS of a Japanese database, its
// rows as INSERTs (/RUNSQL refuses COPY FROM stdin), loads by /RUNSQL /Encoding=Shift_JIS as psql loads it, on
// every road: the same dump, and no row of one load the other lacks.
TEST(RunSqlShiftJisDump, LoadsAsPsqlLoadsIt)
{
    const ClientJudge judge(TClient::Psql);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    const std::string base = fmt::format("kdn2_sjis_{}", static_cast<long>(getpid()));
    judge.Create(base + "_src");
    WriteBytes(dir.file("source.sql"), kJapaneseDatabase);
    judge.LoadByClient(base + "_src", dir.file("source.sql"));
    // The dump's \restrict lines are psql's own, which /RUNSQL does not read.
    judge.Sh(fmt::format("pg_dump -E SJIS --inserts -d {} | sed -e '/^\\\\restrict /d' -e '/^\\\\unrestrict /d' > {}",
                         base + "_src", dir.file("dump.sql")));
    const std::string dump = ReadBytes(dir.file("dump.sql"));
    ASSERT_NE(dump.find("SET client_encoding = 'SJIS';"), std::string::npos) << dump;
    ASSERT_NE(dump.find("\x83\x5c\x95\x5c\x94\x5c\x8f\x5c"), std::string::npos) << "ソ表能十 in Shift_JIS";
    judge.Create(base + "_judge");
    judge.Sh(fmt::format("psql -qX -d {} -c 'create extension dblink'", base + "_judge"));
    judge.Create(base + "_psql");
    judge.LoadByClient(base + "_psql", dir.file("dump.sql"));
    const std::string expected = judge.Dump(base + "_psql");
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            continue;
        }
        const std::string byRun = base + "_" + RoadName(road);
        const ProgramResult r = RunProgram({"/RUNSQL", judge.Create(byRun, road), "/FileName=" + dir.file("dump.sql"),
                                            "/Encoding=Shift_JIS", "/OutputFolder=" + dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("of the script set the client encoding to SJIS; it was set back"), std::string::npos)
            << r.err;
        EXPECT_EQ(judge.Dump(byRun), expected);
        const std::vector<std::string> byClient = JapaneseRows(base + "_psql"), byProgram = JapaneseRows(byRun);
        // Rows of one load the other lacks, both ways, and the rows there are.
        const char* const counts[] = {"0 0 4\n", "0 0 4\n", "0 0 1\n"};
        for (size_t i = 0; i < byClient.size(); ++i)
            EXPECT_EQ(ExceptBothWays(judge, TClient::Psql, base + "_judge", byClient[i], byProgram[i], dir), counts[i])
                << byClient[i];
        judge.Drop(byRun);
    }
    for (const char* name : {"_src", "_judge", "_psql"}) judge.Drop(base + name);
}

// A script for the mariadb client in a character set of its own, which it declares: MariaDB's latin1 is
// Windows-1252, whose 0x80-0x9F hold € œ Š ™ ‰ „ “ …; cp932 is Windows' Shift_JIS.
struct TCharsetScriptCase {
    const char* name;
    const char* charset;  // MariaDB's name, as the dump and the client's --default-character-set take it
    const char* encoding; // the /Encoding of the run
    const char* locale;   // the charmap of the locale the run needs for that name, or nullptr
    // The script; or, for a dump, the UTF-8 script of the database mariadb-dump writes it from, and bytes the dump
    // must hold.
    const char* script;
    const char* dumpHolds = nullptr;
};

void PrintTo(const TCharsetScriptCase& c, std::ostream* os) { *os << c.name; }

// Each makes a table l1 (name, note) in its own character set and u8 (name, price) in utf8mb4.
const TCharsetScriptCase kCharsetScriptCases[] = {
    {"Latin1SetNames", "latin1", "Windows-1252", "CP1252",
     "/*!40101 SET NAMES latin1 */;\n"
     "create table l1(id int primary key, name varchar(40), note text) default charset latin1;\n"
     "create table u8(id int primary key, name varchar(40), price decimal(8,2)) default charset utf8mb4;\n"
     "insert into l1 values (1, 'caf\xe9 cr\xe8me', '\xa3"
     "5 \x80"
     "10 \x9c \x8a \x99 \x89 \x84x\x93 \x85');\n"
     "SET character_set_client = latin1;\n"
     "insert into u8 values (1, 'M\xfcller \xff \x8e \x9e \x9f \x83', 1.5);\n"
     "SET CHARACTER SET latin1;\n"
     "insert into l1 values (2, 'na\xefve fa\xe7"
     "ade', '\xa4 \xa6 \x96 \x97 \x95');\n"
     "insert into u8 values (2, 'se\xf1or \xdf \x80', -2);\n"},
    // mariadb-dump --default-character-set=latin1 sets NAMES latin1, and utf8mb4 around each table and view it
    // creates, whose definitions it writes in UTF-8: a default, comments and a view's text were stored as what their
    // UTF-8 bytes read as in Windows-1252 ("crÃ¨me"), exit 0.
    {"Latin1Dump", "latin1", "Windows-1252", "CP1252",
     "create table l1(id int primary key, name varchar(40) default 'crème' comment 'prénom', note text)"
     " default charset latin1 comment 'clients du café';\n"
     "create table u8(id int primary key, name varchar(40), price decimal(8,2)) default charset utf8mb4;\n"
     "insert into l1 values (1, 'café crème', 'Müller £5 — €10 ‰ œ Š ™ „quoted“ ‚x‘ …'),"
     " (2, 'naïve façade', 'tab\\tin\\\\back'), (3, 'ÿ Ž ž Ÿ ƒ ˆ ˜', '• – ¤ ¦');\n"
     "insert into u8 values (1, 'Ångström €', 1.50), (2, 'señor ß', -2);\n"
     "create view lv as select id, concat(name, ' ✓ é') as t from l1;\n",
     "caf\xe9 cr\xe8me"},
    // The trail bytes of ソ表能十 are a backslash's, which the client takes for one unless it reads cp932 itself.
    // (Definitions beyond ASCII, which the dump writes in UTF-8, are mostly no Shift_JIS: the dump is refused whole.)
    {"Cp932Dump", "cp932", "Shift_JIS", nullptr,
     "create table l1(id int primary key, name varchar(40), note varchar(40)) default charset cp932;\n"
     "create table u8(id int primary key, name varchar(40), price decimal(8,2)) default charset utf8mb4;\n"
     "insert into l1 values (1, '日本語の表示', 'ｱｲｳｴｵ'), (2, '～ ∥ － ￢ ￠ ￡', 'ソ表能十予'),"
     " (3, '①Ⅰ㈱髙﨑', 'a\\\\b ''q''');\n"
     "insert into u8 values (1, 'ソフト ～', 1.5), (2, '髙橋 ①', -2);\n",
     "\x83\x5c\x95\x5c\x94\x5c\x8f\x5c"},
};

using TCharsetRoadCase = std::tuple<TCharsetScriptCase, TRoad>;

std::string CharsetCaseName(const ::testing::TestParamInfo<TCharsetRoadCase>& info)
{
    return std::string(std::get<0>(info.param).name) + RoadName(std::get<1>(info.param));
}

class RunSqlCharsetScript : public ::testing::TestWithParam<TCharsetRoadCase> {};

// Mended: SET NAMES latin1 and SET character_set_client = latin1 made the server read the UTF-8 the program sends
// as latin1 ("café" stored as "cafÃ©", exit 0). Read in its /Encoding (Windows-1252: the program's name for the
// locale's charset where that is CP1252, a locale made in the scratch folder), the script or the real dump loads as
// the mariadb client, reading the same character set, loads it.
TEST_P(RunSqlCharsetScript, LoadsAsTheClientLoadsIt)
{
    const auto& [c, road] = GetParam();
    const ClientJudge judge(TClient::MariaDb);
    if (const std::string missing = judge.Missing(road); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    std::map<std::string, std::string> env;
    if (c.locale) {
        const std::string locale = std::string("en_US.") + c.locale;
        judge.Sh(fmt::format("localedef -i en_US -f {} {}", c.locale, dir.file(locale)));
        env = {{"LOCPATH", dir.path()}, {"LC_ALL", locale}};
    }
    const std::string base = fmt::format("kdn2_charset_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
    WriteBytes(dir.file("script.sql"), c.script);
    if (c.dumpHolds) {
        judge.Create(base + "_src");
        judge.LoadByClient(base + "_src", dir.file("script.sql"));
        judge.Sh(
            fmt::format("mariadb-dump --no-defaults --skip-ssl --default-character-set={} -h {} -P {} -u {} {} > {}",
                        c.charset, Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"),
                        base + "_src", dir.file("script.sql")));
        ASSERT_NE(ReadBytes(dir.file("script.sql")).find(c.dumpHolds), std::string::npos);
        judge.Drop(base + "_src");
    }
    judge.Create(base + "_a");
    judge.Sh(fmt::format("{} --default-character-set={} {} < {}", judge.MariaDb(), c.charset, base + "_a",
                         dir.file("script.sql")));
    const ProgramResult r =
        RunProgram({"/RUNSQL", judge.Create(base + "_b", road), "/FileName=" + dir.file("script.sql"),
                    std::string("/Encoding=") + c.encoding, "/OutputFolder=" + dir.path()},
                   "", env);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Said once, though a dump sets its character set again after each table and view.
    const std::string setBack =
        fmt::format("of the script set the client's character set to {}; it was set back", c.charset);
    EXPECT_NE(r.err.find(setBack), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(setBack, r.err.find(setBack) + 1), std::string::npos) << r.err;
    EXPECT_EQ(judge.Dump(base + "_b"), judge.Dump(base + "_a"));
    for (const auto& [table, columns] :
         {std::pair{"l1", "id, hex(name), hex(note)"}, std::pair{"u8", "id, hex(name), price"}}) {
        const std::string counts =
            ExceptBothWays(judge, TClient::MariaDb, "", fmt::format("select {} from {}_a.{}", columns, base, table),
                           fmt::format("select {} from {}_b.{}", columns, base, table), dir);
        EXPECT_EQ(counts.substr(0, 4), "0 0 ") << table << ": " << counts;
        EXPECT_NE(counts, "0 0 0\n") << table;
    }
    judge.Drop(base + "_a");
    judge.Drop(base + "_b");
}

// Text a latin1 script declares UTF-8 that is no UTF-8 is refused, naming its line, where the client stores "caf?",
// on every road; the statements before it stay done.
TEST(RunSqlCharsetScriptDeclaredUtf8, RefusesTextThatIsNoUtf8)
{
    const ClientJudge judge(TClient::MariaDb);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    judge.Sh(fmt::format("localedef -i en_US -f CP1252 {}", dir.file("en_US.CP1252")));
    WriteBytes(dir.file("script.sql"),
               "/*!40101 SET NAMES latin1 */;\ncreate table t(a varchar(9)) default charset utf8mb4;\n"
               "SET character_set_client = utf8mb4;\ninsert into t values ('caf\xe9');\n");
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
        const std::string name = fmt::format("kdn2_declared_utf8_{}_{}", static_cast<long>(getpid()), RoadName(road));
        const ProgramResult r = RunProgram({"/RUNSQL", judge.Create(name, road), "/FileName=" + dir.file("script.sql"),
                                            "/Encoding=Windows-1252", "/OutputFolder=" + dir.path()},
                                           "", {{"LOCPATH", dir.path()}, {"LC_ALL", "en_US.CP1252"}});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(
                      "The statement at line 4 of the script is written where the script set its client's "
                      "character set to UTF-8, and its bytes are no UTF-8 (the script is read as Windows-1252)."),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(judge.Sh(fmt::format("{} --batch --skip-column-names -e 'select count(*) from {}.t'", judge.MariaDb(),
                                       name)),
                  "0\n");
        judge.Drop(name);
    }
}

// MariaDB's sjis and ujis are not code page 932, by which the program reads a Shift_JIS or EUC-JP script: their
// 0x815F (EUC 0xA1C0) is "\" and 0x8160 (0xA1C1) "〜", which the client stores as such; text beyond ASCII in a script
// that set one of them was stored as "?" (exit 0), then refused. It is read by the server's own table from the bytes
// the script holds, and loads as the client loads it, on every road; a code the server reads as no character is
// refused naming its line and the set, and nothing of it is stored. eucjpms and cp932 have code page 932's "＼" and "～" there, and load as the client loads them, a dump's
// backslash that escapes the third byte of an eucjpms character included. Sets the server reads a few codes of
// otherwise than the published tables, by which the program would read them, are refused.
TEST(RunSqlJapaneseSetScript, TextBeyondAsciiLoadsAsTheClientLoadsItOrIsRefusedNamingTheSet)
{
    const ClientJudge judge(TClient::MariaDb);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    struct Case {
        const char* charset;
        const char* encoding;
        const char* text;   // by the server's table of the set
        const char* stored; // the hexadecimal of what the client stores; nullptr where it refuses the row
        bool refused;
    };
    const Case cases[] = {
        // 予定\表〜
        {"sjis", "Shift_JIS", "\x97\x5c\x92\xe8\x81\x5f\x95\x5c\x81\x60", "E4BA88E5AE9A5CE8A1A8E3809C", false},
        {"ujis", "EUC-JP", "\xcd\xbd\xc4\xea\xa1\xc0\xc9\xbd\xa1\xc1", "E4BA88E5AE9A5CE8A1A8E3809C", false},
        // The codes where published tables of Japanese sets differ, half-width kana, an escaped backslash, a tilde;
        // ujis reads 0x8FA2B7 as "~" too.
        {"sjis", "Shift_JIS", "\x81\x5f\x81\x60\x81\x61\x81\x7c\x81\x91\x81\x92\xb6\xde a\\\\b~",
         "5CE3809CE28096E28892C2A2C2A3EFBDB6EFBE9E20615C627E", false},
        {"ujis", "EUC-JP", "\xa1\xc0\xa1\xc1\xa1\xc2\xa1\xdd\xa1\xf1\xa1\xf2\x8e\xb6\x8e\xde a\\\\b\x8f\xa2\xb7",
         "5CE3809CE28096E28892C2A2C2A3EFBDB6EFBE9E20615C627E", false},
        // Codes code page 932 reads as it reads others: 0x81CA, 0xEEF9 and 0xFA54 are all "￢", 0x81E0 and 0x8790
        // "≒"; EUC-JP reads 0xA1C1 and 0x8FA2B7 as "～". Each is read as the server reads the bytes the script holds.
        {"sjis", "Shift_JIS", "\x81\xca\x81\xe0", "C2ACE28992", false},
        {"ujis", "EUC-JP", "\xa1\xc1\x8f\xa2\xb7", "E3809C7E", false},
        {"sjis", "Shift_JIS", "\xfa\x54", nullptr, true},
        {"sjis", "Shift_JIS", "\x87\x90", nullptr, true},
        // ① of code page 932, which sjis and ujis do not hold.
        {"sjis", "Shift_JIS", "\x87\x40", nullptr, true},
        {"ujis", "EUC-JP", "\xad\xa1", nullptr, true},
        // Codes code page 932 lacks, which sjis and ujis do not hold either ("－" of JIS X 0213): kept as the script
        // holds them, they are refused at their line, where the whole script was refused as not valid Shift_JIS.
        {"sjis", "Shift_JIS", "\x81\xaf", nullptr, true},
        {"ujis", "EUC-JP", "\xa2\xb1", nullptr, true},
        {"greek", "Shift_JIS", "\xa1\xa2", "CABDCABC", true},
        {"hebrew", "Shift_JIS", "\xaf", "E280BE", true},
        {"koi8u", "Shift_JIS", "\x95\x41", "E280A241", true},
        {"cp866", "Shift_JIS", "\xfc\x40", "E281BF40", true},
        {"big5", "Shift_JIS", "\xa1\xc2", "E280BE", true},
        {"eucjpms", "EUC-JP", "\xcd\xbd\xc4\xea\xa1\xc0\xc9\xbd\xa1\xc1", "E4BA88E5AE9AEFBCBCE8A1A8EFBD9E", false},
        // 丂髙 as mariadb-dump writes them, a backslash before the third byte of each, then the codes where published
        // tables of Japanese sets differ.
        {"eucjpms", "EUC-JP",
         "\x8f\xb0\x5c\xa1\x8f\xf4\x5c\xfb\xa1\xc0\xa1\xc1\xa1\xc2\xa1\xdd\xa1\xf1\xa1\xf2\xa2\xcc\x8f\xa2\xc3"
         "\x8f\xf3\xf3\xad\xa1\x8e\xb1",
         "E4B882E9AB99EFBCBCEFBD9EE288A5EFBC8DEFBFA0EFBFA1EFBFA2EFBFA4E285B0E291A0EFBDB1", false},
        {"cp932", "Shift_JIS",
         "\x81\x5f\x81\x60\x81\x61\x81\x7c\x81\x91\x81\x92\x81\xca\x87\x40\x87\x90\xfa\x40\xb1\x95\x5c",
         "EFBCBCEFBD9EE288A5EFBC8DEFBFA0EFBFA1EFBFA2E291A0E28992E285B0EFBDB1E8A1A8", false}};
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc})
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
    // Each case loads into a table of its own, t0, t1, ...: by the client once, each in a run of its own in the
    // case's character set, and by the program on each road into a database of its own.
    const auto caseScript = [&](size_t i) {
        return fmt::format("/*!40101 SET NAMES {0} */;\ncreate table t{1}(id int, a varchar(20)) default charset "
                           "utf8mb4;\ninsert into t{1} values (1, 'abc');\ninsert into t{1} values (2, '{2}');\n",
                           cases[i].charset, i, cases[i].text);
    };
    const std::string name = fmt::format("kdn2_japanese_set_{}", static_cast<long>(getpid()));
    judge.Create(name + "_client");
    for (size_t i = 0; i < std::size(cases); ++i) {
        WriteBytes(dir.file("script.sql"), caseScript(i));
        judge.Sh(fmt::format("{} --default-character-set={} {} < {}{}", judge.MariaDb(), cases[i].charset,
                             name + "_client", dir.file("script.sql"), cases[i].stored ? "" : " 2>/dev/null || true"));
    }
    // Of each table: its row count and the hexadecimal of its texts in the order of their ids, read in one run that
    // goes on past a table it cannot read.
    const auto stored = [&](const std::string& db) {
        std::string queries;
        for (size_t i = 0; i < std::size(cases); ++i)
            queries += fmt::format("select {0}, count(*), group_concat(hex(a) order by id) from {1}.t{0};\n", i, db);
        WriteBytes(dir.file("stored.sql"), queries);
        std::map<size_t, std::string> rows;
        std::istringstream out(judge.Sh(fmt::format("{} --batch --skip-column-names --force < {} 2>/dev/null",
                                                    judge.MariaDb(), dir.file("stored.sql"))));
        for (std::string line; std::getline(out, line);)
            if (const size_t tab = line.find('\t'); tab != std::string::npos)
                rows[std::stoul(line.substr(0, tab))] = line.substr(tab + 1);
        return rows;
    };
    const std::map<size_t, std::string> byClient = stored(name + "_client");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].charset);
        EXPECT_EQ(byClient.contains(i) ? byClient.at(i) : "none",
                  cases[i].stored ? fmt::format("2\t616263,{}", cases[i].stored) : std::string("1\t616263"));
    }
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        const std::string db = fmt::format("{}_{}", name, RoadName(road)), connect = judge.Create(db, road);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.charset);
            WriteBytes(dir.file("script.sql"), caseScript(i));
            const ProgramResult r = RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("script.sql"),
                                                std::string("/Encoding=") + c.encoding, "/OutputFolder=" + dir.path()});
            if (c.refused) {
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_NE(r.out.find(fmt::format("set the client's character set to {}, whose text", c.charset)),
                          std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("line 4 of the script"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.exitCode, 0) << r.out;
            }
        }
        // Table by table: what the program stored beside what the client stored, or the first row alone where it
        // refused.
        const std::map<size_t, std::string> byRun = stored(db);
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].charset);
            EXPECT_EQ(byRun.contains(i) ? byRun.at(i) : "none",
                      cases[i].refused ? std::string("1\t616263") : (byClient.contains(i) ? byClient.at(i) : "none"));
        }
        judge.Drop(db);
    }
    judge.Drop(name + "_client");
}

// A real mariadb-dump in eucjpms, cp932, sjis or ujis of Japanese rows (a backslash, the codes where Japanese tables
// differ, the NEC and IBM rows, JIS X 0212, half-width kana) loads as the client loads it, on every road: mariadb-dump
// writes a backslash before the third byte of each eucjpms character of lead 0x8F, and such a dump was refused whole
// as not valid EUC-JP; an sjis or ujis dump was refused at its first row, where it sets its own character set.
TEST(RunSqlJapaneseSetScript, AJapaneseDumpLoadsAsTheClientLoadsIt)
{
    const ClientJudge judge(TClient::MariaDb);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    const std::string source = fmt::format("kdn2_japanese_dump_{}", static_cast<long>(getpid()));
    judge.Create(source);
    WriteBytes(dir.file("rows.sql"),
               "create table t(id int, a varchar(40)) default charset utf8mb4;\n"
               "insert into t values (1, '予定\\\\表 a~b'), (2, '＼～∥－￠￡￢'), (3, '①№ｱ髙丂鷗𠂉'),"
               " (4, '〜−‖¢£ ｶﾞ');\n");
    judge.Sh(fmt::format("{} --default-character-set=utf8mb4 {} < {}", judge.MariaDb(), source, dir.file("rows.sql")));
    const auto stored = [&](const std::string& db) {
        return judge.Sh(fmt::format("{} --batch --skip-column-names -e 'select count(*), group_concat(hex(a) order by "
                                    "id) from {}.t'",
                                    judge.MariaDb(), db));
    };
    // Each set with the bytes of 〜 or ～ in it.
    const std::tuple<const char*, const char*, const char*> sets[] = {{"eucjpms", "EUC-JP", "\xa1\xc1"},
                                                                      {"cp932", "Shift_JIS", "\x81\x60"},
                                                                      {"sjis", "Shift_JIS", "\x81\x60"},
                                                                      {"ujis", "EUC-JP", "\xa1\xc1"}};
    for (const auto& [charset, encoding, tilde] : sets) {
        SCOPED_TRACE(charset);
        judge.Sh(fmt::format("mariadb-dump --no-defaults --skip-ssl --skip-comments -h {} -P {} -u {} "
                             "--default-character-set={} {} > {}",
                             Env("KDN2_MYSQL_HOST"), Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"), charset, source,
                             dir.file("dump.sql")));
        ASSERT_NE(ReadBytes(dir.file("dump.sql")).find(tilde), std::string::npos);
        // The client loads the dump once; the program on each road.
        const std::string name = fmt::format("{}_{}", source, charset);
        judge.Create(name + "_client");
        judge.Sh(fmt::format("{} --default-character-set={} {} < {}", judge.MariaDb(), charset, name + "_client",
                             dir.file("dump.sql")));
        const std::string byClient = stored(name + "_client");
        EXPECT_EQ(byClient.substr(0, 2), "4\t");
        for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
            SCOPED_TRACE(RoadName(road));
            if (const std::string missing = judge.Missing(road); !missing.empty()) {
                if (Env("CI") == "true") FAIL() << missing << " was not started";
                GTEST_SKIP() << missing << " not started (run through ./test.sh)";
            }
            const std::string db = fmt::format("{}_{}", name, RoadName(road));
            const ProgramResult r = RunProgram({"/RUNSQL", judge.Create(db, road), "/FileName=" + dir.file("dump.sql"),
                                                std::string("/Encoding=") + encoding, "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(stored(db), byClient);
            judge.Drop(db);
        }
        judge.Drop(name + "_client");
    }
    judge.Drop(source);
}

// Of each of the tables t0 to t<tables - 1> of the database: its row count and the hexadecimal of its texts in
// UTF-8 in the order of their ids, "2|616263,e3809c", read by psql in one run; a table psql cannot read has none.
std::map<size_t, std::string> StoredByTable(const ClientJudge& judge, const std::string& db, size_t tables)
{
    std::string command = "psql -qXtA -d " + db;
    for (size_t i = 0; i < tables; ++i)
        command += fmt::format(" -c 'select {0}, count(*), string_agg(encode(convert_to(a, $$UTF8$$), $$hex$$), "
                               "$$,$$ order by id) from t{0}'",
                               i);
    std::map<size_t, std::string> stored;
    std::istringstream out(judge.Sh(command + " 2>/dev/null"));
    for (std::string line; std::getline(out, line);)
        if (const size_t bar = line.find('|'); bar != std::string::npos)
            stored[std::stoul(line.substr(0, bar))] = line.substr(bar + 1);
    return stored;
}

// PostgreSQL's SHIFT_JIS_2004 reads 0x8160 as "〜" and 0x817C as "−", and 0x815F as "\", which psql stores; read as
// code page 932 they were "～", "－" and "＼", stored with exit 0, then refused. A script that sets that encoding or
// EUC_JIS_2004 is read by the server's own table and loads as psql loads it, on every road: the server converts the
// text before it reads it, so a "\" it reads 0x815F as escapes in E'...' under psql too. A code the server reads as
// no character (0x8790, which code page 932 reads as "≒") is refused naming its line and the encoding, and nothing
// of it is stored; so is text in BIG5 and JOHAB, which the server reads by tables of its own (0xA1C2 of BIG5 is
// U+203E where code page 950 has "¯"). SJIS and EUC_JP are read by the server too: they hold no character for the
// user-defined codes (0xF040-0xF9FC, EUC rows 0xF5-0xFE), which code page 932 reads as private-use characters; those
// were stored with exit 0 where psql refuses them.
TEST(RunSqlJapaneseSetScript, Jis2004TextLoadsAsPsqlLoadsItOrIsRefusedNamingTheEncoding)
{
    const ClientJudge judge(TClient::Psql);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    struct Case {
        const char* encoding;
        const char* runEncoding; // the /Encoding of the run
        const char* literal;     // by the server's table of the encoding
        const char* stored;      // the hexadecimal of what psql stores; nullptr where it refuses the row
        bool refused;
    };
    const Case cases[] = {
        {"SHIFT_JIS_2004", "Shift_JIS", "'\x81\x60\x81\x7c\x81\x61\x81\x91\x81\x92\x81\x5f\xb6\xde a\\b~'",
         "e3809ce28892e28096c2a2c2a35cefbdb6efbe9e20615c627e", false},
        {"SHIFT_JIS_2004", "Shift_JIS", "E'a\x81\x5fnb'", "610a62", false},
        {"EUC_JIS_2004", "EUC-JP", "'\xa1\xc1\xa1\xdd\xa1\xc2\xa1\xf1\xa1\xf2\x8e\xb6\x8e\xde a\\b~'",
         "e3809ce28892e28096c2a2c2a3efbdb6efbe9e20615c627e", false},
        // 0x81CA of code page 932, which reads 0xFA54 alike, and its 0x81E0, which reads 0x8790 alike: the server
        // holds no character for 0x8790.
        {"SHIFT_JIS_2004", "Shift_JIS", "'\x81\xca\x81\xe0'", "c2ace28992", false},
        {"SHIFT_JIS_2004", "Shift_JIS", "'\x87\x90'", nullptr, true},
        // The user-defined codes, which code page 932 reads as private-use characters: SJIS and EUC_JP hold none.
        // (Every one of them is refused so: PgUserDefinedCodes.)
        {"SJIS", "Shift_JIS", "'\xf0\x40'", nullptr, true},
        {"SJIS", "Shift_JIS", "'\xf5\x9e'", nullptr, true},
        {"SJIS", "Shift_JIS", "'\xf9\xfc'", nullptr, true},
        {"EUC_JP", "EUC-JP", "'\xf5\xa1'", nullptr, true},
        {"EUC_JP", "EUC-JP", "'\xfa\xd0'", nullptr, true},
        {"EUC_JP", "EUC-JP", "'\x8f\xf9\xc3'", nullptr, true},
        {"EUC_JP", "EUC-JP", "'\x8f\xfe\xfe'", nullptr, true},
        {"SJIS", "Shift_JIS", "'\x81\x60\x81\x5f\xb6\xde a\\b~'", "efbd9eefbcbcefbdb6efbe9e20615c627e", false},
        {"EUC_JP", "EUC-JP", "'\xa1\xc1\xa1\xdd\x8e\xb6 a\\b~'", "efbd9eefbc8defbdb620615c627e", false},
        {"BIG5", "Shift_JIS", "'\xa1\xc2'", "e280be", true},
        {"JOHAB", "Shift_JIS", "'\xa1\xa1'", "ebaaa8", true},
    };
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc})
        if (const std::string missing = judge.Missing(road); !missing.empty()) {
            if (Env("CI") == "true") FAIL() << missing << " was not started";
            GTEST_SKIP() << missing << " not started (run through ./test.sh)";
        }
    // Each case loads into a table of its own, t0, t1, ...: psql takes them all in one run, as one script that sets
    // each case's encoding before its statements, and the program takes each case as a script of its own, on each
    // road into a database of its own.
    const auto caseScript = [&](size_t i) {
        return fmt::format(
            "SET client_encoding = '{0}';\ncreate table t{1}(id int, a text);\ninsert into t{1} values (1, "
            "'abc');\ninsert into t{1} values (2, {2});\n",
            cases[i].encoding, i, cases[i].literal);
    };
    const std::string name = fmt::format("kdn2_jis2004_{}", static_cast<long>(getpid()));
    std::string all;
    for (size_t i = 0; i < std::size(cases); ++i) all += caseScript(i);
    WriteBytes(dir.file("all.sql"), all);
    judge.Create(name + "_psql");
    judge.Sh(fmt::format("psql -qX -d {} -f {} 2>/dev/null", name + "_psql", dir.file("all.sql")));
    const std::map<size_t, std::string> byPsql = StoredByTable(judge, name + "_psql", std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(byPsql.contains(i) ? byPsql.at(i) : "none",
                  c.stored ? fmt::format("2|616263,{}", c.stored) : std::string("1|616263"));
    }
    for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        const std::string db = fmt::format("{}_{}", name, RoadName(road)), connect = judge.Create(db, road);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.literal);
            WriteBytes(dir.file("script.sql"), caseScript(i));
            const ProgramResult r =
                RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("script.sql"),
                            std::string("/Encoding=") + c.runEncoding, "/OutputFolder=" + dir.path()});
            if (c.refused) {
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_NE(r.out.find(fmt::format("set the client encoding to {}", c.encoding)), std::string::npos)
                    << r.out;
                EXPECT_NE(r.out.find("line 4 of the script"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.exitCode, 0) << r.out;
            }
        }
        // Table by table: what the program stored beside what psql stored, or the first row alone where it refused.
        const std::map<size_t, std::string> byRun = StoredByTable(judge, db, std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].literal);
            EXPECT_EQ(byRun.contains(i) ? byRun.at(i) : "none",
                      cases[i].refused ? std::string("1|616263") : (byPsql.contains(i) ? byPsql.at(i) : "none"));
        }
        judge.Drop(db);
    }
    judge.Drop(name + "_psql");
}

// Every user-defined code of Shift_JIS (0xF040-0xF9FC) and EUC (rows 0xF5-0xFE, and 0x8F before them), which code
// page 932 reads as private-use characters and SHIFT_JIS_2004 and EUC_JIS_2004 as kanji of JIS X 0213's second
// plane, each its own statement: the program stores each as psql stores it, row by row, and refuses the statements
// psql refuses (the program stops at one, so it runs again from the statement after it).
TEST(RunSqlJapaneseSetScript, EveryUserDefinedCodeLoadsAsPsqlLoadsIt)
{
    const ClientJudge judge(TClient::Psql);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    const std::tuple<const char*, const char*, bool> encodings[] = {{"SHIFT_JIS_2004", "Shift_JIS", true},
                                                                    {"EUC_JIS_2004", "EUC-JP", false}};
    for (const auto& [encoding, runEncoding, shiftJis] : encodings) {
        SCOPED_TRACE(encoding);
        std::vector<std::string> codes;
        if (shiftJis) {
            for (int lead = 0xF0; lead <= 0xF9; ++lead)
                for (int trail = 0x40; trail <= 0xFC; ++trail)
                    if (trail != 0x7F) codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        } else {
            for (const std::string prefix : {"", "\x8f"})
                for (int lead = 0xF5; lead <= 0xFE; ++lead)
                    for (int trail = 0xA1; trail <= 0xFE; ++trail)
                        codes.push_back(prefix + std::string{static_cast<char>(lead), static_cast<char>(trail)});
        }
        ASSERT_EQ(codes.size(), 1880u);
        const std::string head = fmt::format("SET client_encoding = '{}';\ncreate table if not exists t(id int, a "
                                             "text);\n",
                                             encoding);
        // The statements of index from to to; the first stands at line 3.
        const auto script = [&](size_t from, size_t to) {
            std::string text = head;
            for (size_t i = from; i <= to; ++i) text += fmt::format("insert into t values ({}, '{}');\n", i, codes[i]);
            return text;
        };
        // Each row stored: its id and the hexadecimal of its text in UTF-8.
        const auto stored = [&](const std::string& db) {
            std::map<size_t, std::string> rows;
            std::istringstream out(judge.Sh(
                fmt::format("psql -qXtA -F ' ' -d {} -c 'select id, encode(convert_to(a, $$UTF8$$), $$hex$$) from t'",
                            db)));
            size_t id;
            std::string hex;
            while (out >> id >> hex) rows[id] = hex;
            return rows;
        };
        const std::string name = fmt::format("kdn2_user_codes_{}", static_cast<long>(getpid()));
        judge.Create(name + "_a");
        WriteBytes(dir.file("script.sql"), script(0, codes.size() - 1));
        judge.Sh(fmt::format("psql -qX -d {} -f {} 2>/dev/null", name + "_a", dir.file("script.sql")));
        const std::map<size_t, std::string> byPsql = stored(name + "_a");
        // The case this test stands on: psql stores most of them and refuses a few (EUC_JIS_2004's).
        ASSERT_GE(byPsql.size(), 1800u);

        // Each run ends with the next statement psql refused, or the last, so that no statement is sent twice.
        const std::string connect = judge.Create(name + "_b");
        size_t from = 0, refusals = 0;
        for (size_t runs = 0; from < codes.size(); ++runs) {
            ASSERT_LE(runs, codes.size() - byPsql.size()) << "more runs than psql refused statements";
            size_t to = from;
            while (to + 1 < codes.size() && byPsql.contains(to)) ++to;
            WriteBytes(dir.file("script.sql"), script(from, to));
            const ProgramResult r =
                RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("script.sql"),
                            std::string("/Encoding=") + runEncoding, "/OutputFolder=" + dir.path()});
            if (r.exitCode == 0) {
                from = to + 1;
                continue;
            }
            const size_t at = r.out.find(" of the script");
            const size_t line = r.out.rfind("line ", at);
            ASSERT_TRUE(at != std::string::npos && line != std::string::npos) << r.out;
            const size_t refused = from + std::stoul(r.out.substr(line + 5, at - line - 5)) - 3;
            ASSERT_LE(refused, to) << r.out;
            EXPECT_FALSE(byPsql.contains(refused)) << r.out;
            EXPECT_NE(r.out.find(fmt::format("set the client encoding to {}", encoding)), std::string::npos) << r.out;
            ++refusals;
            from = refused + 1;
        }
        EXPECT_EQ(refusals, codes.size() - byPsql.size());
        // Row by row: the rows stored otherwise than psql stored them, or only by one of the two.
        const std::map<size_t, std::string> byRun = stored(name + "_b");
        std::vector<std::string> differ;
        for (size_t id = 0; id < codes.size(); ++id)
            if (const auto a = byPsql.find(id), b = byRun.find(id);
                (a == byPsql.end()) != (b == byRun.end()) || (a != byPsql.end() && a->second != b->second))
                differ.push_back(fmt::format("{}: psql {}, the program {}", id, a == byPsql.end() ? "none" : a->second,
                                             b == byRun.end() ? "none" : b->second));
        EXPECT_EQ(differ, std::vector<std::string>{});
        judge.Drop(name + "_a");
        judge.Drop(name + "_b");
    }
}

// A real pg_dump -E SHIFT_JIS_2004 or EUC_JIS_2004 of Japanese rows (a backslash, a tilde, the codes where Japanese
// tables differ, half-width kana, and codes code page 932 lacks: "－" and "∥" of row 2, rows 9 and 14, the leads
// 0xEB-0xEF and plane 2), its rows as INSERTs, loads by /RUNSQL as psql loads it, on every road: such a dump was
// refused at its first row, and one holding a code code page 932 lacks whole before its first statement.
TEST(RunSqlJapaneseSetScript, AJis2004DumpLoadsAsPsqlLoadsIt)
{
    const ClientJudge judge(TClient::Psql);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    const std::string source = fmt::format("kdn2_jis2004_dump_{}", static_cast<long>(getpid()));
    judge.Create(source);
    WriteBytes(dir.file("rows.sql"), "create table t(id int, a text);\n"
                                     "insert into t values (1, '予定\\表 a\\b a~b'), (2, '〜−‖¢£'), (3, '①ｶﾞｱ'), "
                                     "(4, '－∥à𠀋俱擄顗丂 a\\b');\n");
    judge.LoadByClient(source, dir.file("rows.sql"));
    const auto stored = [&](const std::string& db) {
        return judge.Sh(fmt::format("psql -qXtA -d {} -c 'select count(*), string_agg(encode(convert_to(a, "
                                    "$$UTF8$$), $$hex$$), $$,$$ order by id) from t'",
                                    db));
    };
    const std::string bySource = stored(source);
    // Each encoding with the bytes of 〜−‖, and of －∥à𠀋俱擄顗丂, in it.
    const std::tuple<const char*, const char*, const char*, const char*> sets[] = {
        {"SHIFT_JIS_2004", "Shift_JIS", "\x81\x60\x81\x7c\x81\x61",
         "\x81\xaf\x81\xd2\x85\x75\x87\xa0\x87\x9f\xeb\x40\xef\x9f\xf0\x41"},
        {"EUC_JIS_2004", "EUC-JP", "\xa1\xc1\xa1\xdd\xa1\xc2",
         "\xa2\xb1\xa2\xd4\xa9\xd6\xae\xa2\xae\xa1\xf5\xa1\xfe\xa1\x8f\xa1\xa2"}};
    for (const auto& [encoding, runEncoding, waveDash, unread] : sets) {
        SCOPED_TRACE(encoding);
        // The dump's \restrict lines are psql's own, which /RUNSQL does not read.
        judge.Sh(fmt::format("pg_dump -E {} --inserts -d {} | sed -e '/^\\\\restrict /d' -e '/^\\\\unrestrict /d' > {}",
                             encoding, source, dir.file("dump.sql")));
        const std::string dump = ReadBytes(dir.file("dump.sql"));
        ASSERT_NE(dump.find(fmt::format("SET client_encoding = '{}';", encoding)), std::string::npos) << dump;
        ASSERT_NE(dump.find(waveDash), std::string::npos);
        ASSERT_NE(dump.find(unread), std::string::npos);
        // psql loads the dump once; the program on each road.
        const std::string name = fmt::format("{}_{}", source, encoding);
        judge.Create(name + "_psql");
        judge.LoadByClient(name + "_psql", dir.file("dump.sql"));
        const std::string byPsql = stored(name + "_psql");
        EXPECT_EQ(byPsql, bySource);
        for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
            SCOPED_TRACE(RoadName(road));
            if (const std::string missing = judge.Missing(road); !missing.empty()) {
                if (Env("CI") == "true") FAIL() << missing << " was not started";
                GTEST_SKIP() << missing << " not started (run through ./test.sh)";
            }
            const std::string db = fmt::format("{}_{}", name, RoadName(road));
            const ProgramResult r =
                RunProgram({"/RUNSQL", judge.Create(db, road), "/FileName=" + dir.file("dump.sql"),
                            std::string("/Encoding=") + runEncoding, "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(stored(db), byPsql);
            judge.Drop(db);
        }
        judge.Drop(name + "_psql");
    }
    judge.Drop(source);
}

// A code code page 932 lacks (SHIFT_JIS_2004's "－", 0x81AF; EUC_JIS_2004's 0xA2B1) in a script that never sets
// its text in a set the server reads it in is refused as not valid in the script's encoding, before its statement
// runs: the program's tables, by which the script is read, hold no character for it. Where the script sets SJIS or
// EUC_JP, which hold none either, the server refuses it at its statement.
TEST(RunSqlJapaneseSetScript, ACodeTheReadingLacksIsRefusedWhereNoSetReadsIt)
{
    const ClientJudge judge(TClient::Psql);
    if (const std::string missing = judge.Missing(); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    TempDir dir;
    // The refusal: by the program's reading before the first statement, or, where the script sets a set the server
    // reads its text in (SJIS, EUC_JP), by the server at the statement, as psql's load of it fails there.
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"", "Shift_JIS", "\x81\xaf", "not valid Shift_JIS"},
        {"SET client_encoding = 'SJIS';", "Shift_JIS", "\x81\xaf", "set the client encoding to SJIS"},
        {"", "EUC-JP", "\xa2\xb1", "not valid EUC-JP"},
        {"SET client_encoding = 'EUC_JP';", "EUC-JP", "\xa2\xb1", "set the client encoding to EUC_JP"},
    };
    for (const auto& [set, runEncoding, code, refusal] : cases) {
        SCOPED_TRACE(fmt::format("{} {}", set, runEncoding));
        WriteBytes(dir.file("script.sql"), fmt::format("{}\ncreate table t(id int, a text);\n"
                                                       "insert into t values (1, 'abc');\ninsert into t values (2, "
                                                       "'a{}b');\n",
                                                       set, code));
        for (const TRoad road : {TRoad::Internal, TRoad::Odbc}) {
            SCOPED_TRACE(RoadName(road));
            if (const std::string missing = judge.Missing(road); !missing.empty()) {
                if (Env("CI") == "true") FAIL() << missing << " was not started";
                GTEST_SKIP() << missing << " not started (run through ./test.sh)";
            }
            const std::string name = fmt::format("kdn2_unread_{}_{}", static_cast<long>(getpid()), RoadName(road));
            const ProgramResult r =
                RunProgram({"/RUNSQL", judge.Create(name, road), "/FileName=" + dir.file("script.sql"),
                            std::string("/Encoding=") + runEncoding, "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(refusal), std::string::npos) << r.out;
            // Refused before the first statement, no table was made; at its own statement, the row is not there.
            EXPECT_EQ(judge.Sh(
                          fmt::format("psql -qXtA -d {} -c 'select count(*) from t where id = 2' 2>/dev/null || echo 0",
                                      name)),
                      "0\n");
            judge.Drop(name);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlCharsetScript,
                         ::testing::Combine(::testing::ValuesIn(kCharsetScriptCases),
                                            ::testing::Values(TRoad::Internal, TRoad::Odbc)),
                         CharsetCaseName);

// A statement of every kind a script holds, for one database, and the queries that read what they left behind.
struct TKindScript {
    const char* name;
    TClient client;
    const char* script;
    const char* judge;
};

void PrintTo(const TKindScript& k, std::ostream* os) { *os << k.name; }

// Plain query, query ending in a "--" comment, WITH query, WITH insert/update/delete, data-modifying WITH with
// RETURNING, session setting (SET, PRAGMA set and get), DDL, DML with RETURNING, procedure call, transaction.
const TKindScript kKindScripts[] = {
    {"Psql", TClient::Psql,
     "create table a(id int);\ncreate procedure p() language sql as $$ insert into a values (9) $$;\n"
     "select count(*) as plain from a;\n"
     "select 1 as tail -- the end\n;\n"
     "with q as (select 2 as v) select v from q;\n"
     "with q as (select 5 as v) insert into a select v from q;\n"
     "with q as (select 5 as v) update a set id = 6 from q where a.id = q.v;\n"
     "with q as (select 6 as v) delete from a using q where a.id = q.v;\n"
     "with q as (select 4 as v) insert into a select v from q returning id;\n"
     "with x as (insert into a values (7) returning id) select id from x;\n"
     "set lock_timeout = 1234;\n"
     "create table s as select current_setting('lock_timeout') as lock_timeout;\n"
     "insert into a values (8) returning id;\n"
     "call p();\n"
     "begin;\ninsert into a values (10);\nrollback;\n"
     "start transaction;\ninsert into a values (11);\ncommit;\n",
     "select id from a order by id;\nselect lock_timeout from s;\n"},
    {"MariaDb", TClient::MariaDb,
     "create table a(id int);\ncreate procedure p() insert into a values (9);\n"
     "select count(*) as plain from a;\n"
     "select 1 as tail -- the end\n;\n"
     "with q as (select 2 as v) select v from q;\n"
     "insert into a with q as (select 5 as v) select v from q;\n"
     "update a set id = 6 where id in (with q as (select 5 as v) select v from q);\n"
     "delete from a where id in (with q as (select 6 as v) select v from q);\n"
     "insert into a with q as (select 4 as v) select v from q returning id;\n"
     "set @k = 12;\n"
     "insert into a select @k;\n"
     "insert into a values (8) returning id;\n"
     "call p();\n"
     "begin;\ninsert into a values (10);\nrollback;\n"
     "start transaction;\ninsert into a values (11);\ncommit;\n",
     "select id from a order by id;\n"
     "select table_name from information_schema.tables where table_schema = database() order by 1;\n"},
    {"Sqlite3", TClient::Sqlite3,
     "create table a(id int);\n"
     "select count(*) as plain from a;\n"
     "select 1 as tail -- the end\n;\n"
     "with q as (select 2 as v) select v from q;\n"
     "with q as (select 5 as v) insert into a select v from q;\n"
     "with q as (select 5 as v) update a set id = 6 where id in (select v from q);\n"
     "with q as (select 6 as v) delete from a where id in (select v from q);\n"
     "with q as (select 4 as v) insert into a select v from q returning id;\n"
     "pragma user_version = 7;\npragma application_id = 8;\n"
     "pragma user_version;\n"
     "insert into a values (8) returning id;\n"
     "begin;\ninsert into a values (10);\nrollback;\n"
     "begin transaction;\ninsert into a values (11);\ncommit;\n",
     "select id from a order by id;\npragma user_version;\npragma application_id;\n"
     "select name from sqlite_master order by name;\n"},
};

// The file name of the library the driver manager loads for an ODBC driver.
std::string DriverLibrary(const std::string& driver)
{
    std::istringstream in(test::ShellOutput("odbcinst -q -d -n '" + driver + "'"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Driver=", 0) == 0) return std::filesystem::path(line.substr(7)).filename().string();
    return "";
}

// The entries that turn off each option the program adds for the library, as a connection string names them.
std::string AddedOptionsOff(const std::string& library)
{
    std::string off;
    for (const odbc::TAddedDriverOption& o : odbc::AddedDriverOptions())
        if (library.find(o.Library) != std::string::npos) off += ";" + std::string(o.Off);
    return off;
}

// What a run left: its exit code, the rows it wrote, and the judge's rows read afterwards on the internal road.
std::string RunAndJudge(const ClientJudge& judge, const TKindScript& k, const std::string& name,
                        const std::string& connect)
{
    const TempDir run, read;
    const ProgramResult r = RunProgram({"/RUNSQL", connect, "/OutputFolder=" + run.path()}, k.script);
    const ProgramResult j = RunProgram({"/RUNSQL", judge.Connect(name), "/OutputFolder=" + read.path()}, k.judge);
    EXPECT_EQ(j.exitCode, 0) << j.out;
    return fmt::format("exit {}\n{}\n-- rows:\n{}-- left:\n{}", r.exitCode, r.exitCode == 0 ? "" : r.out,
                       ResultFilesAsClientText(run), ResultFilesAsClientText(read));
}

class RunSqlStatementKinds : public ::testing::TestWithParam<TKindScript> {};

// Mended: the options the program adds to ODBC connection strings so that results stream changed what statements
// did (sqliteodbc left WITH ... INSERT and PRAGMA settings unrun, psqlODBC refused a data-modifying WITH and a query
// ending in a comment). Every statement kind runs on each driver, with those options, with the driver's own
// setting named instead, and for a server in clear instead of the TLS the program asks for when it is offered, as
// on the internal road: the same rows written, the same rows and values left behind.
TEST_P(RunSqlStatementKinds, EveryRoadLeavesWhatTheInternalRoadLeaves)
{
    const TKindScript& k = GetParam();
    const ClientJudge judge(k.client);
    if (const std::string missing = judge.Missing(TRoad::Odbc); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    const TempDir dir;
    const bool file = k.client == TClient::Sqlite3;
    auto name = [&](const char* road) {
        return file ? dir.file(std::string(road) + ".db")
                    : fmt::format("kdn2_kinds_{}_{}_{}", static_cast<long>(getpid()), k.name, road);
    };
    const std::string expected = RunAndJudge(judge, k, name("internal"), judge.Create(name("internal")));
    EXPECT_NE(expected.find("exit 0"), std::string::npos) << expected;
    const std::string off = AddedOptionsOff(DriverLibrary(judge.OdbcDriver()));
    EXPECT_NE(off, "") << judge.OdbcDriver() << " gets no option of the program's";
    std::vector<std::pair<const char*, std::string>> variants = {{"added", ""}, {"off", off}};
    // The TLS the program asks for when the server offers it (FORCETLS, SSLmode=prefer) changes nothing either.
    if (!file) variants.emplace_back("clear", ";SSLMODE=disable");
    for (const auto& [road, extra] : variants) {
        SCOPED_TRACE(road);
        EXPECT_EQ(RunAndJudge(judge, k, name(road), judge.Create(name(road), TRoad::Odbc) + extra), expected);
        judge.Drop(name(road));
    }
    judge.Drop(name("internal"));
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlStatementKinds, ::testing::ValuesIn(kKindScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// Every driver the program adds an option for has its statement kinds above.
TEST(RunSqlStatementKinds, CoverEveryDriverThatGetsAnOption)
{
    std::string libraries;
    for (const TKindScript& k : kKindScripts) libraries += DriverLibrary(ClientJudge(k.client).OdbcDriver()) + " ";
    if (test::ShellOutput("odbcinst -q -d").empty()) GTEST_SKIP() << "no ODBC driver installed";
    for (const odbc::TAddedDriverOption& o : odbc::AddedDriverOptions())
        EXPECT_NE(libraries.find(o.Library), std::string::npos) << o.Library << " in " << libraries;
}

// A script whose third line opens what the rest of the script never closes (on the line said, where the opener
// puts it on a line of its own).
struct TUnclosedCase {
    const char* name;
    TClient client;
    const char* opener;
    const char* kind;
    int line = 3;
};

void PrintTo(const TUnclosedCase& c, std::ostream* os) { *os << c.name; }

const TUnclosedCase kUnclosedCases[] = {
    {"PsqlComment", TClient::Psql, "/* old block, never closed", "comment"},
    {"PsqlQuote", TClient::Psql, "insert into t1 select 'never closed", "quoted text"},
    {"PsqlDollarQuote", TClient::Psql, "create function f() returns int language sql as $f$ select 1;",
     "dollar-quoted text"},
    // A quote left open inside parentheses ran with them to the script's end, which was sent as the last statement.
    {"PsqlQuoteInParentheses", TClient::Psql, "insert into t1 values (4, 'abc);", "quoted text"},
    {"MariaDbComment", TClient::MariaDb, "/* old block, never closed", "comment"},
    {"MariaDbQuoteInParentheses", TClient::MariaDb, "insert into t1 values (4, 'abc);", "quoted text"},
    {"MariaDbQuote", TClient::MariaDb, "insert into t1 select \"never closed", "quoted text"},
    {"Sqlite3Comment", TClient::Sqlite3, "/* old block, never closed", "comment"},
    // sqlite3 runs the statement before the comment: the comment runs on to the end of the text it sends.
    {"Sqlite3CommentAfterAStatement", TClient::Sqlite3, "insert into t1 values (4) /* never closed", "comment"},
    {"Sqlite3CommentUnderAStatement", TClient::Sqlite3, "insert into t1 values (4)\n  /* never closed", "comment", 4},
    {"Sqlite3Quote", TClient::Sqlite3, "insert into t1 select 'never closed", "quoted text"},
    {"Sqlite3QuoteInParentheses", TClient::Sqlite3, "insert into t1 values (4, 'abc);", "quoted text"},
    {"Sqlite3QuotedName", TClient::Sqlite3, "insert into t1 select \"never closed", "quoted text"},
};

using TUnclosedRoadCase = std::tuple<TUnclosedCase, TRoad>;

class RunSqlUnclosedAtTheEnd : public ::testing::TestWithParam<TUnclosedRoadCase> {};

// Mended: the statements after an unclosed "/*" were dropped as part of the comment, and the run ended with exit
// code 0. Where the database's client refuses such a script the run fails naming the line the comment, quote or
// dollar quote opens on; the statements before it ran. sqlite3 is the judge of its own: it runs the statement text
// before a comment left open (the run warns of the comment, naming its line) and fails on a quote left open; the
// database and the exit code are the ones it leaves.
TEST_P(RunSqlUnclosedAtTheEnd, FailsOrWarnsNamingTheLineItOpensOn)
{
    const auto& [c, road] = GetParam();
    const ClientJudge judge(c.client);
    if (const std::string missing = judge.Missing(road); !missing.empty()) {
        if (Env("CI") == "true") FAIL() << missing << " was not started";
        GTEST_SKIP() << missing << " not started (run through ./test.sh)";
    }
    const TempDir dir;
    const std::string name =
        c.client == TClient::Sqlite3
            ? dir.file("u.db")
            : fmt::format("kdn2_unclosed_{}_{}_{}", static_cast<long>(getpid()), c.name, RoadName(road));
    const std::string script =
        fmt::format("create table t1(a int);\ninsert into t1 values (1);\n{}\ninsert into t1 values (2);\n"
                    "insert into t1 values (3);\n",
                    c.opener);
    const ProgramResult r = RunProgram({"/RUNSQL", judge.Create(name, road), "/OutputFolder=" + dir.path()}, script);
    const std::string message = fmt::format("script ends inside a {} opened at line {}, column ", c.kind, c.line);
    if (c.client == TClient::Sqlite3) {
        WriteBytes(dir.file("script.sql"), script);
        const ProgramResult shell =
            Shell(fmt::format("sqlite3 {} < {}", dir.file("client.db"), dir.file("script.sql")), {});
        EXPECT_EQ(r.exitCode, shell.exitCode) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(std::string(r.exitCode == 0 ? "Warning: " : "") + "The " + message),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(judge.Dump(name), judge.Dump(dir.file("client.db")));
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("The " + message), std::string::npos) << r.out << r.err;
        const TempDir read;
        const ProgramResult j = RunProgram({"/RUNSQL", judge.Connect(name), "/OutputFolder=" + read.path()},
                                           "select a from t1 order by a;\n");
        EXPECT_EQ(j.exitCode, 0) << j.out;
        EXPECT_EQ(ResultFilesAsClientText(read), "a\n1\n");
    }
    judge.Drop(name);
}

INSTANTIATE_TEST_SUITE_P(All, RunSqlUnclosedAtTheEnd,
                         ::testing::Combine(::testing::ValuesIn(kUnclosedCases),
                                            ::testing::Values(TRoad::Internal, TRoad::Odbc)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + RoadName(std::get<1>(info.param));
                         });

} // namespace
} // namespace kdn2
