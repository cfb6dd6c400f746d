// Debian's own PostgreSQL and MariaDB scripts, formatted by both formatters with the modes' defaults: every token
// and every literal comes out as it went in. Runs on whatever of those scripts this machine has: those up to 64 KB,
// or all of them (43 MB, minutes under the sanitizers) with KDN2_SYSTEM_SCRIPTS=all.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uTextFile.h"
#include "format/MySqlTokens.h"
#include "sqltext/uSqlScriptParts.h"
#include "format/SqlTokens.h"
#include "sqltext/uSqlFormat.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> SystemScripts()
{
    const char* scope = std::getenv("KDN2_SYSTEM_SCRIPTS");
    const bool all = scope && std::string_view(scope) == "all";
    std::vector<fs::path> files;
    for (const char* root : {"/usr/share/postgresql", "/usr/share/mysql"}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec) && it->path().extension() == ".sql" &&
                (all || it->file_size(ec) <= (64u << 10)))
                files.push_back(it->path());
    }
    return files;
}

TEST(FormatSystemScripts, KeepEveryTokenAndLiteral)
{
    const auto files = SystemScripts();
    if (files.empty()) GTEST_SKIP() << "no PostgreSQL or MariaDB scripts under /usr/share";
    for (const auto& file : files) {
        // The text as the modes hand it to the formatters: every line followed by CR LF.
        std::string in;
        for (const auto& line : SplitLines(ReadFileBytes(file.string()))) in += line + "\r\n";
        // What the modes do without switches: backslash escapes when only they close the quotes.
        const bool escapes = GuessBackSlashEscape(in);
        const auto expected = test::SqlTokens(in, escapes);
        TSqlFormatOptions o;
        o.BackSlashEscape = escapes;
        EXPECT_EQ(test::SqlTokens(FormatSql(in, 0, o), escapes), expected) << file;
        EXPECT_EQ(test::SqlTokens(FormatSqlOneLine(in, 1, TextLength(in), sfcNoproc, sfcNoproc, sfqNone, false, escapes,
                                                   ssmNone, ssmNone),
                                  escapes),
                  expected)
            << file;
    }
}

// Debian's MariaDB scripts as the server's lexer reads them (# comments, backslashes in both quote kinds), through
// both formatters as the modes call them without switches: every token comes out as it went in, so no statement is
// merged, split or broken. The scripts are read as they stand, line breaks and all.
TEST(FormatSystemScripts, MariaDbScriptsKeepTheTokensTheServerReads)
{
    int n = 0;
    for (const auto& file : SystemScripts()) {
        if (file.string().rfind("/usr/share/mysql/", 0) != 0) continue;
        ++n;
        const std::string in = ReadFileBytes(file.string());
        TSqlFormatOptions o;
        o.BackSlashEscape = GuessBackSlashEscape(in);
        o.BackSlashUnsure = true;
        const auto expected = test::MySqlTokens(in);
        // Part by part, as the modes hand a script with DELIMITER lines to the formatters.
        const auto parts = SplitScriptParts(in, o.BackSlashEscape);
        EXPECT_EQ(test::MySqlTokens(FormatScriptParts(parts, "\r\n",
                                                      [&](std::string_view sql) {
                                                          std::string text = FormatSql(sql, 0, o);
                                                          text.pop_back();
                                                          return text + "\r\n";
                                                      })),
                  expected)
            << file;
        EXPECT_EQ(test::MySqlTokens(FormatScriptParts(parts, "\r\n",
                                                      [&](std::string_view sql) {
                                                          return FormatSqlOneLine(sql, 1, TextLength(sql), sfcNoproc,
                                                                                  sfcNoproc, sfqNone, false,
                                                                                  o.BackSlashEscape, ssmNone, ssmNone,
                                                                                  true) +
                                                                 "\r\n";
                                                      })),
                  expected)
            << file;
    }
    if (n == 0) GTEST_SKIP() << "no MariaDB scripts under /usr/share/mysql";
}

} // namespace
} // namespace kdn2
