// Both modes judged by the readers that matter: scripts loaded by sqlite3 and by the mariadb client before and after
// formatting must leave equal databases (their dumps) and end alike, and PostgreSQL's parser must read the same
// statements. Debian's own scripts (the DNS server's SQLite and MySQL schemas and upgrade scripts, which begin with
// sqlite3 command lines) and small scripts of the shapes the readers disagree on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/uSysUtils.h"
#include "support/TestPaths.h"
#include "format/SqlTokens.h"
#include "support/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;
using kdn2::test::Env;
using kdn2::test::ProgramResult;
using kdn2::test::ReadBytes;
using kdn2::test::TempDir;
using kdn2::test::WriteBytes;

ProgramResult Shell(const std::string& command, const std::map<std::string, std::string>& env = {})
{
    return kdn2::test::RunProgramAt("/bin/sh", {"-c", command}, "", env);
}

// The .sql files of a folder of the Debian packages ./test.sh unpacks (KDN2_DEBIAN_SCRIPTS), in name order; none
// when it did not (a run outside ./test.sh), which fails under CI.
std::vector<std::string> ScriptsIn(const char* folder)
{
    std::vector<std::string> files;
    const std::string root = Env("KDN2_DEBIAN_SCRIPTS");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root + folder, ec))
        if (entry.path().extension() == ".sql") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    if (files.empty() && Env("CI") == "true") ADD_FAILURE() << "no Debian scripts in " << root + folder;
    return files;
}

// The ways a script is formatted: each mode, with the defaults, with keywords upper-cased and lower-cased, and with
// commas and AND/OR moved across the comments beside them.
struct FormatRun {
    const char* mode;
    std::vector<std::string> options;
    bool recases = false; // keywords change case, and the texts of CREATE statements that SQLite keeps with them
};
const std::vector<FormatRun> kRuns = {
    {"/FORMATSQL", {}},
    {"/FORMATSQLLINE", {}},
    {"/FORMATSQL", {"/KeywordCaseOption=UpperCase"}, true},
    {"/FORMATSQLLINE", {"/KeywordCaseOption=UpperCase"}, true},
    {"/FORMATSQL", {"/KeywordCaseOption=LowerCase"}, true},
    {"/FORMATSQLLINE", {"/KeywordCaseOption=LowerCase"}, true},
    {"/FORMATSQL", {"/ChangeCommaComment=True", "/CommaPosition=After", "/AndOrPosition=After"}},
    {"/FORMATSQL", {"/ChangeCommaComment=True", "/CommaPosition=Before", "/AndOrPosition=Before"}},
};

std::string Format(const FormatRun& run, const std::string& in)
{
    std::vector<std::string> args = {run.mode, "/InFileName=" + in};
    args.insert(args.end(), run.options.begin(), run.options.end());
    const ProgramResult r = kdn2::test::RunProgram(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.out;
}

// Scripts of our own: what sqlite3 reads as its own command lines, stopping at the first error only after
// .bail on (the DNS server's upgrade scripts begin so), and comments and literals the formatters must leave alone.
const std::map<std::string, std::string> kSqliteScripts = {
    {"bail.sql", ".bail on\n-- Disable foreign keys, then stop at the first error\nPRAGMA foreign_keys = 0;\n"
                 "create table a (x int);\ninsert into missing values (1);\ncreate table b (y int);\n"},
    {"commands.sql", "create table t (a text, b int);\n.print 'before  the rows'\ninsert into t values ('x  y', 1);\n"
                     "/* a /* b */ insert into t values ('*/', 2);\n.mode csv\nselect * from t;\n"
                     ".headers on\nselect a || '#', b from t;\n"},
    // Columns, indexes and constraints called by keywords, in every kind of list that names them.
    {"columns.sql",
     "create table Job (JobId integer primary key, Level int, Comment text, Date datetime, Path text,\n"
     "  Value int, User text, key text, index_ text, Action int, constraint Session unique (Date, Path),\n"
     "  constraint Zone check (Value > 0));\n"
     "create table Other (Level int references Job (Level), Time int, unique (Time, Level));\n"
     "create index Date on Job (Date, Level desc, Comment);\n"
     "insert into Job (JobId, Level, Comment, Date, Value) values (1, 2, 'c', current_date, 3);\n"
     "alter table Job add Section int;\nalter table Job add column Domain text;\n"
     "alter table Job rename column Action to Size;\nalter table Job rename column key to Names;\n"
     "create view Zones (Level, Comment) as select Level, Comment from Job;\n"
     "with recursive c (Level, Value) as (select 1, 2) insert into Other (Level, Time) select * from c;\n"},
};

// Each script through sqlite3 into a fresh database: its exit status, what it printed and the dump of what it left,
// as tokens: the schema keeps the CREATE statements as written, and formatting may change their blanks.
struct SqliteResult {
    int exitCode;
    std::string out;
    std::vector<std::string> dump;
    std::string names; // every table, view and index with the names of its columns as SQLite stores them
};

SqliteResult LoadWithSqlite(const std::string& script, const std::string& db)
{
    fs::remove(db);
    const ProgramResult load = Shell(fmt::format("sqlite3 '{}' < '{}'", db, script));
    const ProgramResult dump = Shell(fmt::format("sqlite3 '{}' .dump", db));
    const ProgramResult names = Shell(fmt::format(
        "sqlite3 '{}' \"select m.type, m.name, m.tbl_name, c.name from sqlite_master m join pragma_table_info(m.name) "
        "c "
        "where m.type in ('table', 'view') union all select m.type, m.name, m.tbl_name, c.name from sqlite_master m "
        "join pragma_index_info(m.name) c where m.type = 'index' order by 1, 2, 4\"",
        db));
    return {load.exitCode, load.out, kdn2::test::SqlTokens(dump.out), names.out};
}

TEST(ClientJudge, SqliteScriptsLoadAsBeforeFormatting)
{
    if (Shell("sqlite3 -version").exitCode != 0) GTEST_SKIP() << "no sqlite3 shell";
    TempDir dir;
    std::vector<std::string> scripts = ScriptsIn("/usr/share/pdns-backend-sqlite3/schema");
    for (const auto& [name, text] : kSqliteScripts) {
        WriteBytes(dir.file(name), text);
        scripts.push_back(dir.file(name));
    }
    for (const std::string& script : scripts) {
        const SqliteResult expected = LoadWithSqlite(script, dir.file("source.db"));
        // The shell's answer for each text it has loaded (the shell reads it from its input, so the answer depends on
        // the text alone): a run whose output another run, or the script itself, already was needs no second load.
        std::map<std::string, SqliteResult> loaded = {{ReadBytes(script), expected}};
        for (const FormatRun& run : kRuns) {
            SCOPED_TRACE(fmt::format("{} {} {}", script, run.mode, fmt::join(run.options, " ")));
            const std::string formatted = Format(run, script);
            WriteBytes(dir.file("formatted.sql"), formatted);
            auto found = loaded.find(formatted);
            if (found == loaded.end())
                found = loaded.emplace(formatted, LoadWithSqlite(dir.file("formatted.sql"), dir.file("formatted.db")))
                            .first;
            const SqliteResult& got = found->second;
            EXPECT_EQ(got.exitCode, expected.exitCode) << ReadBytes(dir.file("formatted.sql"));
            EXPECT_EQ(got.out, expected.out);
            // SQLite keeps the text of each CREATE statement, keywords in the case they were written in; the names
            // it stores must be the same.
            if (!run.recases) EXPECT_EQ(got.dump, expected.dump);
            EXPECT_EQ(got.names, expected.names) << ReadBytes(dir.file("formatted.sql"));
        }
    }
}

void SkipWithoutServer(const char* hostVariable, const char* name)
{
    if (!Env(hostVariable).empty()) return;
    if (Env("CI") == "true") FAIL() << name << " test server was not started";
    GTEST_SKIP() << name << " test server not started (run through ./test.sh)";
}

// Hand-written MySQL scripts: trailing # comments without a backslash anywhere (so nothing says MySQL), the delete
// whose # comment once swallowed its WHERE, and a table whose name is a keyword.
const std::map<std::string, std::string> kMariaDbScripts = {
    {"delete.sql", "create table t (id int, created int); # three rows\n"
                   "insert into t values (1, 1), (2, 7), (3, 9);\n"
                   "delete from t # remove old rows\nwhere created < 5;\n"},
    {"hash.sql", "create table u (a int, b varchar(20)) # the table\n;\n"
                 "insert into u values (1, 'x') # one\n, (2, 'y#z');\n"
                 "update u set a = a + # plus\n10 where b = 'x';\n"
                 "delete from u where a = 2# glued\nand b = 'nothing';\n"
                 "/* a /* b */ insert into u values (3, '*/');\n"},
    {"keyword.sql", "create table comment (id int, `user` varchar(9));\ncreate table `user` (id int);\n"
                    "insert into comment values (1, 'a');\ninsert into user values (2);\n"
                    "update comment set id = 3;\ncreate table c2 (x int references comment (id));\n"},
    // Columns, indexes and constraints called by keywords, in every kind of list that names them.
    {"columns.sql",
     "create table Job (JobId int primary key, Level int, Comment text, Date datetime, Path varchar(9),\n"
     "  Value int, User text, Action int, Session int, Zone int, key Date (Date, Path),\n"
     "  unique key Names (Level, Value), index (Comment(10)), constraint Section check (Value > 0))\n"
     "  engine=InnoDB;\n"
     "create table Other (Level int, Time int, primary key (Level, Time),\n"
     "  constraint Domain foreign key (Level) references Job (JobId));\n"
     "create unique index Size on Job (Session, Zone);\n"
     "insert into Job (JobId, Level, Comment, Date, Value) values (1, 2, 'c', current_date, 3);\n"
     "insert Other (Level, Time) values (1, 5);\n"
     "alter table Job add Status int, add column if not exists Position int after Level,\n"
     "  change Action Names int, modify Date date, drop index Size, add index Language (Position),\n"
     "  add constraint Global unique (Zone);\n"
     "alter table Job rename column Session to Local;\n"
     "create view Zones (Level, Comment) as select Level, Comment from Job;\n"},
    // The client's \g and \G after text end the statement there: split into "\ g" they fail, and the rest never runs.
    // MariaDB's \N is NULL, code of the statement.
    {"gcommands.sql",
     "create table g (a int, b int);\ninsert into g values (1, \\N)\\g\n"
     "insert into g values (2, 2) \\G\ninsert into g select 3, \\N\\g\nupdate g set b = 5 where a = 2\\g\n"},
    // Dashes MySQL reads as minus signs where no blank follows them: nothing may move across them.
    {"dashes.sql", "create table d as select 3--2 as a\n, 4 as b;\n"
                   "create table e as select 1 as x from d where 3--2 = 5\nand b = 4\n-- a real comment\nor a = 1;\n"
                   "create table f as select 7 as p -- c\n, 8 as q;\n"},
};

TEST(ClientJudge, MariaDbScriptsLoadAsBeforeFormatting)
{
    SkipWithoutServer("KDN2_MYSQL_HOST", "MYSQL");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const std::map<std::string, std::string> env = {{"MYSQL_PWD", Env("KDN2_MYSQL_PASSWORD")}};
    // Without TLS: its handshake was a third of the clients' time here, and the judge reads only what they load.
    const std::string client = fmt::format("-h {} -P {} -u {} --skip-ssl", Env("KDN2_MYSQL_HOST"),
                                           Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"));
    const std::string db = fmt::format("kdn2_judge_{}", static_cast<long>(getpid()));
    // A fresh database on the script's first line, in the client that reads the script: the script's own lines keep
    // their order and the same shift before and after formatting.
    auto load = [&](const std::string& script, std::string& dump) {
        const ProgramResult r =
            Shell(fmt::format("{{ echo 'drop database if exists {0}; create database {0}; use {0};'; "
                              "cat '{1}'; }} | mariadb {2}",
                              db, script, client),
                  env);
        dump = Shell(fmt::format("mariadb-dump {} --skip-dump-date --skip-comments {}", client, db), env).out;
        return r.exitCode;
    };
    TempDir dir;
    std::vector<std::string> scripts = ScriptsIn("/usr/share/pdns-backend-mysql/schema");
    for (const auto& [name, text] : kMariaDbScripts) {
        WriteBytes(dir.file(name), text);
        scripts.push_back(dir.file(name));
    }
    // A client's source line reads the rest of its line as a file name: spaced out as code, it names no file.
    WriteBytes(dir.file("inc.sql"), "create table inc (id int);\n");
    WriteBytes(dir.file("source.sql"), "create table s (a int);\nsource " + dir.file("inc.sql") +
                                           "\ninsert into inc values (1);\nSOURCE " + dir.file("inc.sql") + "\n");
    scripts.push_back(dir.file("source.sql"));
    // The client's own command lines, with and without ";", each before a statement written on the next line: glued
    // to it, the command would read the statement as its argument, and the statement would never run.
    WriteBytes(dir.file("commands.sql"),
               fmt::format("create table t (id int);\ninsert into t values (1), (2), (3), (4);\n"
                           "create table t2 (id int);\ninsert into t2 values (1);\n"
                           "create procedure p() delete from t where id = 4;\n"
                           "use {0}\nDELETE FROM t WHERE id = 1;\ncharset utf8mb4\nDELETE FROM t WHERE id = 2;\n"
                           "use {0}\nCALL p();\nUSE {0};\nTRUNCATE TABLE t2;\nnowarning\nDROP TABLE IF EXISTS gone;\n"
                           "\\u {0}\nDROP TABLE t2;\n",
                           db));
    scripts.push_back(dir.file("commands.sql"));
    // A client word after ";" on the same line is text of the next statement to the client, which then fails; moved to
    // a line of its own it would be obeyed and the statement after it would run. A print line glued to the next
    // statement would print instead of running it.
    WriteBytes(dir.file("words.sql"), fmt::format("create table w (a int);\ninsert into w values (1);\nprint\n"
                                                  "insert into w values (2);\nselect 3; nowarning\n"
                                                  "insert into w values (9);\n"));
    WriteBytes(dir.file("use.sql"), fmt::format("create table w2 (a int);\ninsert into w2 values (1), (2);\n"
                                                "select 3; use {0}\ndelete from w2;\n",
                                                db));
    scripts.push_back(dir.file("words.sql"));
    scripts.push_back(dir.file("use.sql"));
    // The same commands indented by blanks or a tab, which the client reads alike: each must keep its line and its
    // argument (a path, a name) as written.
    WriteBytes(dir.file("ins.sql"), "insert into t values (10);\n");
    WriteBytes(dir.file("indented.sql"),
               fmt::format("create table t (id int);\ninsert into t values (1), (2), (3), (4), (5), (6), (7), (8), "
                           "(9), (11), (12);\n"
                           "   use {0}\nDELETE FROM t WHERE id = 1;\n\tcharset utf8mb4\nDELETE FROM t WHERE id = 2;\n"
                           "  source {1}\nDELETE FROM t WHERE id = 3;\n\t\\u {0}\nDELETE FROM t WHERE id = 4;\n"
                           "  tee {2}\nDELETE FROM t WHERE id = 5;\n\tnotee\nDELETE FROM t WHERE id = 6;\n"
                           "  nowarning\nDELETE FROM t WHERE id = 7;\n\twarnings\nDELETE FROM t WHERE id = 8;\n"
                           "  rehash\nDELETE FROM t WHERE id = 9;\n \t connect {0}\nDELETE FROM t WHERE id = 11;\n"
                           "\tUSE {0};\nDELETE FROM t WHERE id = 12;\n",
                           db, dir.file("ins.sql"), dir.file("tee.out")));
    scripts.push_back(dir.file("indented.sql"));
    // Functions MariaDB reads as its own only glued to their parenthesis: with a blank before it they name a
    // function of the database, which does not exist.
    WriteBytes(dir.file("functions.sql"), "create table f as select session_user() as a, system_user() as b;\n");
    scripts.push_back(dir.file("functions.sql"));
    // The server's own system tables, whose columns are called User, Timestamp, type, comment and the like: each
    // CREATE TABLE of Debian's script, into the scratch database.
    const std::string systemScript = "/usr/share/mysql/mysql_system_tables.sql";
    std::string systemTables;
    if (fs::exists(systemScript))
        for (const std::string& line : kdn2::SplitLines(ReadBytes(systemScript)))
            if (line.rfind("CREATE TABLE IF NOT EXISTS ", 0) == 0 && line.back() == ';') systemTables += line + "\n";
    if (!systemTables.empty()) {
        WriteBytes(dir.file("system_tables.sql"), systemTables);
        scripts.push_back(dir.file("system_tables.sql"));
    }
    for (const std::string& script : scripts) {
        std::string expected;
        const int expectedExit = load(script, expected);
        // The client's answer for each text it has loaded (it reads the text from its input, and every file a script
        // names is the same for all of them): a run whose output another run, or the script itself, already was
        // needs no second load.
        std::map<std::string, std::pair<int, std::string>> loaded = {{ReadBytes(script), {expectedExit, expected}}};
        if (script == dir.file("delete.sql")) { // the original keeps two of its three rows
            EXPECT_EQ(expected.find("(1,1)"), std::string::npos) << expected;
            EXPECT_NE(expected.find("(3,9)"), std::string::npos) << expected;
        }
        std::vector<FormatRun> runs = kRuns;
        // A line width shorter than "USE name;" splits no client command.
        if (script == dir.file("commands.sql") || script == dir.file("indented.sql"))
            for (const char* width : {"/LineFeedPos=1", "/LineFeedPos=3"}) runs.push_back({"/FORMATSQL", {width}});
        for (const FormatRun& run : runs) {
            // The dump shows every name the server stores, in its case.
            SCOPED_TRACE(fmt::format("{} {} {}", script, run.mode, fmt::join(run.options, " ")));
            const std::string formatted = Format(run, script);
            WriteBytes(dir.file("formatted.sql"), formatted);
            auto found = loaded.find(formatted);
            if (found == loaded.end()) {
                std::string dump;
                const int exitCode = load(dir.file("formatted.sql"), dump);
                found = loaded.emplace(formatted, std::make_pair(exitCode, dump)).first;
            }
            const auto& [gotExit, got] = found->second;
            EXPECT_EQ(gotExit, expectedExit) << formatted;
            EXPECT_EQ(got, expected) << formatted;
        }
    }
    Shell(fmt::format("mariadb {} -e 'drop database if exists {}'", client, db), env);
}

// psql's commands after text on a line end the statement there: \gset sets a variable from the row, \g runs the
// statement, and \echo prints what was set; after a statement's ";" on its line, \set is read to the line's end.
// Split as code ("\ gset", "\ set"), the command fails and nothing after it runs.
TEST(ClientJudge, PsqlScriptsLoadAsBeforeFormatting)
{
    SkipWithoutServer("KDN2_PG_HOST", "PG");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const std::map<std::string, std::string> env = {{"PGHOST", Env("KDN2_PG_HOST")},
                                                    {"PGPORT", Env("KDN2_PG_PORT")},
                                                    {"PGUSER", Env("KDN2_PG_USER")},
                                                    {"PGPASSWORD", Env("KDN2_PG_PASSWORD")}};
    const std::string db = fmt::format("kdn2_judge_psql_{}", static_cast<long>(getpid()));
    TempDir dir;
    WriteBytes(dir.file("commands.sql"), "create table g (a int, b text);\n"
                                         "select 2 as x, 'two' as y \\gset\n"
                                         "\\echo x is :x\n"
                                         "insert into g values (:x, :'y')\\g\n"
                                         "select a * 10 as z from g \\gset\n"
                                         "insert into g select :z, b || '!' from g \\g\n"
                                         "select a, b from g order by a \\g\n"
                                         "select 'c' as w; \\set v 7\n"
                                         "\\echo done :z :v\n");
    // What psql prints for the script in a fresh database, and the rows the script left.
    auto load = [&](const std::string& script, std::string& rows) {
        const ProgramResult r =
            Shell(fmt::format("{2} --if-exists {0} && {3} {0} && {4} -X -v ON_ERROR_STOP=1 -d {0} -f '{1}' 2>&1", db,
                              script, kdn2::test::PgClient("dropdb"), kdn2::test::PgClient("createdb"),
                              kdn2::test::PgClient("psql")),
                  env);
        rows =
            Shell(fmt::format("{} -X -At -d {} -c 'select a, b from g order by a'", kdn2::test::PgClient("psql"), db),
                  env)
                .out;
        return std::make_pair(r.exitCode, r.out);
    };
    std::string expectedRows;
    const auto expected = load(dir.file("commands.sql"), expectedRows);
    ASSERT_EQ(expected.first, 0) << expected.second;
    EXPECT_NE(expected.second.find("done 20 7"), std::string::npos) << expected.second;
    for (const FormatRun& run : kRuns) {
        SCOPED_TRACE(fmt::format("{} {}", run.mode, fmt::join(run.options, " ")));
        WriteBytes(dir.file("formatted.sql"), Format(run, dir.file("commands.sql")));
        std::string rows;
        const auto got = load(dir.file("formatted.sql"), rows);
        EXPECT_EQ(got, expected) << ReadBytes(dir.file("formatted.sql"));
        EXPECT_EQ(rows, expectedRows);
    }
    Shell(fmt::format("dropdb --if-exists {}", db), env);
}

// Block comments PostgreSQL nests: every statement parses to the same tree before and after formatting, in both
// modes and with commas and AND/OR moved across comments.
TEST(ClientJudge, NestedCommentsParseAsBeforeFormatting)
{
    const std::string npm = kdn2::test::NpmDir();
    if (!fs::exists(npm + "/node_modules/libpg-query")) GTEST_SKIP() << "libpg-query is not installed in " << npm;
    if (std::system("node --version") != 0) GTEST_SKIP() << "no node";
    const char* const cases[] = {
        "select /* a /* b */ ' c */ 'z' as v;\n",
        "select 1 /* x /* y */ z */ + 2, 'a' /* p /* q */ r */\n|| 'b';\n",
        "/* head /* inner */ still head */select a,b from t where a = 1 /* c /* d */ and b = 2 */ or b = 3;\n",
        "select f(/* a /* b */ c */ 1, 2), x -- tail /* \nfrom t;\n",
        "select a, -- c\n/* x /* y */ , z */ b from t where p and -- d\n/* e /* f */ or */ q;\n",
        "select 1 /* a\n/* b */\n-- c */ , 2;\n",
        // The span ends in PostgreSQL's dollar literal: a word glued to it would read as another token to the others.
        "select /* /* */ ' */ 1;\nselect $$'$$ as e;\n",
        // Comments on the line after a separator: the one-line pass joins the lines, so it moves the separator too.
        "select a,\n-- c\nb from t where x = 1 and\n-- d\ny = 2 or\n/* e */\nz = 3;\n",
    };
    const std::vector<std::vector<std::string>> options = {
        {"/FORMATSQL"},
        {"/FORMATSQLLINE"},
        {"/FORMATSQL", "/ChangeCommaComment=True", "/CommaPosition=After", "/AndOrPosition=After"},
        {"/FORMATSQL", "/ChangeCommaComment=True", "/CommentAfterNoSpace=True", "/AlignColumn=True"},
        {"/FORMATSQLLINE", "/CommentAfterNoSpace=Yes"},
    };
    TempDir dir;
    std::string manifest;
    int n = 0;
    for (const char* sql : cases) {
        const std::string original = dir.file(fmt::format("{}.sql", ++n));
        WriteBytes(original, sql);
        manifest += original;
        int k = 0;
        for (const auto& args : options) {
            const ProgramResult r = kdn2::test::RunProgram(args, sql);
            ASSERT_EQ(r.exitCode, 0) << r.out;
            const std::string formatted = dir.file(fmt::format("{}.{}.sql", n, ++k));
            WriteBytes(formatted, r.out);
            manifest += "\t" + formatted;
            // Formatted text formats to itself: a second pass finds nothing the first left to do.
            const ProgramResult again = kdn2::test::RunProgram(args, r.out);
            EXPECT_EQ(again.out, r.out) << fmt::format("{}\n{}", sql, fmt::join(args, " "));
        }
        manifest += "\n";
    }
    WriteBytes(dir.file("manifest.txt"), manifest);
    const std::string report =
        kdn2::test::ShellOutput(fmt::format("node '{}/../format/pg_parse_compare.js' '{}' '{}' 2>&1",
                                            kdn2::test::TestDataDir(), dir.file("manifest.txt"), npm));
    int parsed = -1, skipped = -1, differences = -1;
    const size_t at = report.rfind("parsed ");
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "parsed %d skipped %d differences %d", &parsed, &skipped, &differences),
              3)
        << report;
    EXPECT_EQ(differences, 0) << report;
    EXPECT_EQ(parsed, n) << report; // every case is PostgreSQL's own SQL
}

} // namespace
