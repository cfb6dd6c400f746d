// Real dumps formatted by both modes and loaded again by the databases' own clients: the data and the routines a
// client loads from the formatted dump must be those of the source, as the database's own dump of each shows.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "format/MySqlTokens.h"
#include "support/ProgramRunner.h"

namespace {

using kdn2::test::Env;
using kdn2::test::ProgramResult;
using kdn2::test::ReadBytes;
using kdn2::test::TempDir;
using kdn2::test::WriteBytes;

// Runs a shell command line with the client settings of the test server in its environment.
ProgramResult DumpShell(const std::string& command, const std::map<std::string, std::string>& env)
{
    return kdn2::test::RunProgramAt("/bin/sh", {"-c", command}, "", env);
}

// The dump without the lines that differ between two dumps of equal databases: comments (which name the database
// and the time) and the random key pairs the dump tool wraps its output in.
std::string Comparable(const std::string& dump)
{
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("--", 0) != 0 && line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0)
            out += line + "\n";
    return out;
}

// The ways a script is formatted: both modes, to standard output and to a file (whose own line ends are CR LF).
struct DumpFormatRun {
    const char* mode;
    bool toFile;
};
constexpr DumpFormatRun kDumpRuns[] = {{"/FORMATSQL", false},
                                       {"/FORMATSQL", true},
                                       {"/FORMATSQLLINE", false},
                                       {"/FORMATSQLLINE", true}};

// Formats the script at in by run into out.
void Format(const DumpFormatRun& run, const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {run.mode, "/InFileName=" + in};
    if (run.toFile) args.push_back("/OutFileName=" + out);
    const ProgramResult r = kdn2::test::RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    if (!run.toFile) WriteBytes(out, r.out);
}

void SkipDumpWithoutServer(const char* hostVariable, const char* name)
{
    if (!Env(hostVariable).empty()) return;
    if (Env("CI") == "true") FAIL() << name << " test server was not started";
    GTEST_SKIP() << name << " test server not started (run through ./test.sh)";
}

// Mended: the data lines after COPY ... FROM stdin were laid out as SQL, so a formatted pg_dump no longer loaded.
// The data holds what the text format escapes (tabs, backslashes, CR LF, NULL) and what the formatters read as code
// elsewhere (quotes, comment marks, a backslash line).
TEST(DumpReload, PgDumpWithCopyDataLoadsAsTheSource)
{
    SkipDumpWithoutServer("KDN2_PG_HOST", "PG");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const std::map<std::string, std::string> env = {{"PGHOST", Env("KDN2_PG_HOST")},
                                                    {"PGPORT", Env("KDN2_PG_PORT")},
                                                    {"PGUSER", Env("KDN2_PG_USER")},
                                                    {"PGPASSWORD", Env("KDN2_PG_PASSWORD")}};
    const std::string source = fmt::format("kdn2_copy_{}", static_cast<long>(getpid()));
    TempDir dir;
    WriteBytes(dir.file("source.sql"),
               "create table \"Mixed Name\"(id int primary key, a text, b bytea, c text[], \"日本\" text);\n"
               "insert into \"Mixed Name\" values\n"
               " (1, E'tab\\there', '\\x00ff', '{x,\"y z\"}', '日本語'),\n"
               " (2, E'back\\\\slash\\r\\nCRLF', null, null, null),\n"
               " (3, E'\\\\.', E'\\\\x5c2e', '{}', ''),\n"
               " (4, E'it''s -- not; /* a comment', '', '{NULL}', E'#x\\n\\\\echo y'),\n"
               " (5, E'$$dollar$$ \\\\N', '\\x0d0a', '{\"a\\\\\\\\b\"}', E'\\n');\n"
               "create table empty_one(x int);\n");
    ASSERT_EQ(DumpShell(fmt::format("createdb {0} && psql -qX -v ON_ERROR_STOP=1 -d {0} -f {1}", source,
                                    dir.file("source.sql")),
                        env)
                  .exitCode,
              0);
    const ProgramResult dump = DumpShell(fmt::format("pg_dump -d {} > {}", source, dir.file("dump.sql")), env);
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const std::string expected = Comparable(ReadBytes(dir.file("dump.sql")));
    ASSERT_NE(expected.find("FROM stdin;"), std::string::npos);
    int n = 0;
    for (const DumpFormatRun& run : kDumpRuns) {
        SCOPED_TRACE(fmt::format("{} to file {}", run.mode, run.toFile));
        const std::string formatted = dir.file(fmt::format("formatted{}.sql", n)),
                          copy = fmt::format("{}_{}", source, n);
        ++n;
        Format(run, dir.file("dump.sql"), formatted);
        const ProgramResult load = DumpShell(
            fmt::format("createdb {0} && psql -qX -v ON_ERROR_STOP=1 -d {0} -f {1} && pg_dump -d {0} > {1}.back", copy,
                        formatted),
            env);
        EXPECT_EQ(load.exitCode, 0) << load.err;
        EXPECT_EQ(Comparable(ReadBytes(formatted + ".back")), expected);
        DumpShell(fmt::format("dropdb --if-exists {}", copy), env);
    }
    DumpShell(fmt::format("dropdb --if-exists {}", source), env);
}

// A dump of MariaDB as the server reads it: its versioned comments are code, so the tokens of the routine bodies
// they hold count, while the blanks between tokens (which formatting may change in a stored body) do not.
std::vector<std::string> ServerTokens(const std::string& dump)
{
    std::string code;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("--", 0) == 0 || line.rfind("/*M!", 0) == 0) continue;
        code += line + "\n";
    }
    std::string plain;
    for (size_t i = 0; i < code.size();) {
        if (code.compare(i, 3, "/*!") == 0) {
            i += 3;
            while (i < code.size() && code[i] >= '0' && code[i] <= '9') ++i;
            plain += ' ';
        } else if (code.compare(i, 2, "*/") == 0) {
            i += 2;
            plain += ' ';
        } else {
            plain += code[i++];
        }
    }
    return kdn2::test::MySqlTokens(plain);
}

// Mended: DELIMITER ;; became DELIMITER; and the trigger and routine bodies it guards were cut at their inner
// semicolons, so the mariadb client failed on a formatted dump. A script of its own ("$$" and "//" ends, a body
// with a string holding the end) and the dump made of the database it builds both load as before formatting.
TEST(DumpReload, MariaDbDumpWithDelimitersLoadsAsTheSource)
{
    SkipDumpWithoutServer("KDN2_MYSQL_HOST", "MYSQL");
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const std::map<std::string, std::string> env = {{"MYSQL_PWD", Env("KDN2_MYSQL_PASSWORD")}};
    const std::string client = fmt::format("-h {} -P {} -u {} --skip-ssl", Env("KDN2_MYSQL_HOST"),
                                           Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"));
    const std::string source = fmt::format("kdn2_delim_{}", static_cast<long>(getpid()));
    TempDir dir;
    WriteBytes(dir.file("source.sql"),
               "create table t(a int, b varchar(40));\n"
               "create table log(m varchar(40));\n"
               "DELIMITER $$\n"
               "create trigger t_ai after insert on t for each row begin\n"
               "  insert into log values (concat('a;', new.a));\n"
               "  insert into log values ('it\\'s $$ here');\n"
               "end$$\n"
               "create procedure p(in x int)\nbegin\n  declare y int default 0; # a ; in a comment\n"
               "  set y = x * 2;\n  select y;\nend $$\n"
               "delimiter //\n"
               "create function f(x int) returns int deterministic\nbegin\n  return x + 1;\nend\n//\n"
               "DELIMITER ;\n"
               "insert into t values (1, 'x;y'), (2, null);\n");
    auto run = [&](const std::string& command) { return DumpShell(command, env); };
    ASSERT_EQ(run(fmt::format("mariadb {0} -e 'create database {1}' && mariadb {0} {1} < {2}", client, source,
                              dir.file("source.sql")))
                  .exitCode,
              0);
    const std::string dumpCommand = "mariadb-dump " + client + " --routines --triggers --skip-dump-date {} > {}";
    ASSERT_EQ(run(fmt::format(fmt::runtime(dumpCommand), source, dir.file("dump.sql"))).exitCode, 0);
    const std::string dumped = ReadBytes(dir.file("dump.sql"));
    ASSERT_NE(dumped.find("DELIMITER ;;"), std::string::npos);
    const std::vector<std::string> expected = ServerTokens(dumped);
    int n = 0;
    for (const char* script : {"source.sql", "dump.sql"}) {
        for (const DumpFormatRun& formatRun : kDumpRuns) {
            SCOPED_TRACE(fmt::format("{} {} to file {}", script, formatRun.mode, formatRun.toFile));
            const std::string formatted = dir.file(fmt::format("formatted{}.sql", n)),
                              copy = fmt::format("{}_{}", source, n);
            ++n;
            Format(formatRun, dir.file(script), formatted);
            const ProgramResult load = run(
                fmt::format("mariadb {0} -e 'create database {1}' && mariadb {0} {1} < {2}", client, copy, formatted));
            EXPECT_EQ(load.exitCode, 0) << load.err;
            ASSERT_EQ(run(fmt::format(fmt::runtime(dumpCommand), copy, formatted + ".back")).exitCode, 0);
            EXPECT_EQ(ServerTokens(ReadBytes(formatted + ".back")), expected);
            run(fmt::format("mariadb {} -e 'drop database if exists {}'", client, copy));
        }
    }
    run(fmt::format("mariadb {} -e 'drop database if exists {}'", client, source));
}

} // namespace
