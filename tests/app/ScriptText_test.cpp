// Text routines of /RUNSQL: environment expansion, safe titles and result file names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/uScriptRunner.h"
#include "script/uSqlExecSupport.h"

namespace kdn2 {
namespace {

TEST(ExpandEnvironmentVariables, ReplacesBracedReferencesEverywhere)
{
    setenv("KDN2_RUNSQL_A", "alpha", 1);
    unsetenv("KDN2_RUNSQL_UNSET");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"select '${KDN2_RUNSQL_A}' -- ${KDN2_RUNSQL_A}", "select 'alpha' -- alpha"},
        {"a${KDN2_RUNSQL_UNSET}b", "ab"},
        {"$KDN2_RUNSQL_A ${KDN2_RUNSQL_A}${KDN2_RUNSQL_A}", "$KDN2_RUNSQL_A alphaalpha"},
        {"cost $ {x} $", "cost $ {x} $"},
        {"open ${KDN2_RUNSQL_A", "open ${KDN2_RUNSQL_A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentVariables(c.text), c.expected) << c.text;
}

TEST(SafeFileTitle, NothingLeadsOutOfTheFolder)
{
    const struct {
        std::string title;
        std::string expected;
    } cases[] = {
        {"monthly report", "monthly report"},
        {"../../etc/passwd", "____etc_passwd"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"v1.2...", "v1.2_."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileTitle(c.title), c.expected) << c.title;
}

TEST(ResultFileName, ReplacesLowerCasePlaceholdersOnly)
{
    TScriptRunSettings s;
    s.DateText = "20240229";
    s.TimeText = "070809";
    EXPECT_EQ(ResultFileName(s, 3, ""), "Query-3.csv");
    s.OutputFolder = "out/";
    s.FilePattern = "${DATE}_${num}_${num}_${title}_${date}_${time}.csv";
    EXPECT_EQ(ResultFileName(s, 12, "a/b"), "out/${DATE}_12_12_a_b_20240229_070809.csv");
}

TEST(EscapeColonDigits, DollarQuotedBodiesKeepTheirColonsOnPostgreSql)
{
    const struct {
        const char* sql;
        bool dollarQuotes;
        const char* expected;
    } cases[] = {
        {"select $$at 10:30$$, x::int, 1:2", true, "select $$at 10:30$$, x::int, 1: 2"},
        {"select $t$ a $$ 1:2 $t$ from t where a = :1", true, "select $t$ a $$ 1:2 $t$ from t where a = : 1"},
        {"select '$$' || 1:2 || '$$'", true, "select '$$' || 1: 2 || '$$'"},
        {"select $$ 1:2", true, "select $$ 1: 2"}, // unclosed: no quote
        {"select $$at 10:30$$", false, "select $$at 10: 30$$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeColonDigits(c.sql, nullptr, false, c.dollarQuotes), c.expected) << c.sql;
}

} // namespace
} // namespace kdn2
