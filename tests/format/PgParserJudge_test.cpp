// Both formatters judged by PostgreSQL's own parser (libpg-query from the npm registry, put into the build folder by
// ./test.sh): every statement of Debian's PostgreSQL scripts, and of a data dump whose literals hold CR LF, parses to
// the same tree, locations aside, before and after formatting. The dump goes through the modes' written output, on
// standard output and into a file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uTextFile.h"
#include "sqltext/uSqlFormat.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::TempDir;
using test::WriteBytes;

// Rows a data dump holds: line breaks of every kind inside literals, quotes, escapes, dollar quotes, comments and
// the shapes the formatters once got wrong (U&"..", a literal continued on the next line, # operators).
std::string DumpLikeScript()
{
    static const char* kRows[] = {
        "({}, 'line one\r\nline two\r\n', 'tail')",
        "({}, 'only\nLF', E'tab\\there\\r\\n')",
        "({}, 'it''s\r\n''quoted''', $$dollar\r\nquoted$$)",
        "({}, 'lone\rCR', /* a comment\r\nover lines */ 'x')",
        "({}, 'a'\n'continued', U&\"body\"::text)",
        "({}, (2 # 3)::text, '{{\"a\":\"b\\r\\n\"}}'::jsonb #>> '{{a}}')",
        "({}, E'back\\\\slash\\'\r\n', '-- not a comment\r\n/* nor this */')",
    };
    std::string s = "-- data dump\nSET standard_conforming_strings = on;\n"
                    "CREATE TABLE public.notes (id integer, body text, memo text);\n";
    for (int k = 0; k < 700; ++k)
        s += fmt::format("INSERT INTO public.notes VALUES {};\n",
                         fmt::format(fmt::runtime(kRows[k % std::size(kRows)]), k));
    return s;
}

std::vector<fs::path> PostgreSqlScripts()
{
    const char* scope = std::getenv("KDN2_SYSTEM_SCRIPTS");
    const bool all = scope && std::string_view(scope) == "all";
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory("/usr/share/postgresql", ec)) return files;
    for (auto it = fs::recursive_directory_iterator("/usr/share/postgresql",
                                                    fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".sql" && (all || it->file_size(ec) <= (64u << 10)))
            files.push_back(it->path());
    return files;
}

TEST(FormatByPostgreSqlParser, EveryStatementParsesAsBefore)
{
    const std::string npm = kdn2::test::NpmDir();
    if (!fs::exists(npm + "/node_modules/libpg-query")) GTEST_SKIP() << "libpg-query is not installed in " << npm;
    if (std::system("node --version") != 0) GTEST_SKIP() << "no node";
    TempDir dir;
    std::string manifest;

    // The dump through the modes, as a user runs them.
    const std::string dump = dir.file("dump.sql");
    WriteBytes(dump, DumpLikeScript());
    manifest += dump;
    for (const char* mode : {"/FORMATSQL", "/FORMATSQLLINE"}) {
        const std::string tag = mode + 1;
        const auto piped = RunProgram({mode, "/InFileName=" + dump});
        ASSERT_EQ(piped.exitCode, 0) << piped.out;
        WriteBytes(dir.file(tag + ".stdout.sql"), piped.out);
        const auto filed = RunProgram({mode, "/InFileName=" + dump, "/OutFileName=" + dir.file(tag + ".file.sql")});
        ASSERT_EQ(filed.exitCode, 0) << filed.out;
        manifest += "\t" + dir.file(tag + ".stdout.sql") + "\t" + dir.file(tag + ".file.sql");
    }
    manifest += "\n";

    // Debian's scripts through the formatters as the modes call them without switches.
    int n = 0;
    for (const fs::path& file : PostgreSqlScripts()) {
        const std::string sql = ReadFileBytes(file.string());
        TSqlFormatOptions o;
        o.BackSlashEscape = GuessBackSlashEscape(sql);
        o.BackSlashUnsure = true;
        const std::string base = dir.file(std::to_string(++n));
        WriteBytes(base + ".f.sql", FormatSql(sql, 0, o));
        WriteBytes(base + ".fl.sql", FormatSqlOneLine(sql, 1, TextLength(sql), sfcNoproc, sfcNoproc, sfqNone, false,
                                                      o.BackSlashEscape, ssmNone, ssmNone, true));
        manifest += file.string() + "\t" + base + ".f.sql\t" + base + ".fl.sql\n";
    }
    WriteBytes(dir.file("manifest.txt"), manifest);

    const std::string report = test::ShellOutput(fmt::format("node '{}/../format/pg_parse_compare.js' '{}' '{}' 2>&1",
                                                             kdn2::test::TestDataDir(), dir.file("manifest.txt"), npm));
    int parsed = -1, skipped = -1, differences = -1;
    const size_t at = report.rfind("parsed ");
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "parsed %d skipped %d differences %d", &parsed, &skipped, &differences),
              3)
        << report;
    EXPECT_EQ(differences, 0) << report;
    // The dump and most of Debian's scripts parse at all, so the comparison is no empty one.
    EXPECT_GE(parsed, 1 + n / 2) << report;
}

} // namespace
} // namespace kdn2
