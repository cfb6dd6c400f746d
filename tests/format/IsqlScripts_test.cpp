// Firebird's example scripts, whose routines and packages stand between isql's SET TERM lines, formatted by both
// formatters: isql-fb runs each formatted copy as it runs the script, into a database of its own, and leaves the same
// tables, columns, routines, packages with their bodies, and triggers.
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/uSysUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// What a database holds by name: no source text, whose layout formatting changes.
constexpr const char* kCatalogue =
    "set list on;\n"
    "select trim(rdb$relation_name) as r, trim(rdb$field_name) as f from rdb$relation_fields where "
    "rdb$system_flag = 0 order by 1, rdb$field_position;\n"
    "select trim(rdb$procedure_name) as p, trim(coalesce(rdb$package_name, '')) as pk, rdb$valid_blr as v from "
    "rdb$procedures where rdb$system_flag = 0 order by 2, 1;\n"
    "select trim(rdb$package_name) as pk, iif(rdb$package_body_source is null, 'no body', 'body') as b, "
    "rdb$valid_body_flag as v from rdb$packages where rdb$system_flag = 0 order by 1;\n"
    "select trim(rdb$trigger_name) as t, trim(rdb$relation_name) as r, rdb$trigger_type as ty from rdb$triggers "
    "where rdb$system_flag = 0 order by 1;\n"
    "select count(*) as employees from rdb$relations r where r.rdb$relation_name = 'EMPLOYEE';\n";

// A script of the package, read as it stands; a script isql creates its database in has that line taken out (the
// test's database is attached instead).
std::string ReadScript(const std::string& path)
{
    std::string text = path.ends_with(".gz") ? ShellOutput("zcat '" + path + "'") : ReadBytes(path);
    std::string kept;
    for (const std::string& line : kdn2::SplitLines(text))
        if (line.rfind("create database ", 0) != 0) kept += line + "\n";
    return kept;
}

TEST(IsqlScripts, FormattedExamplesRunAsTheOriginals)
{
    if (!ServerParams("InterBase")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
    const std::string root = Env("KDN2_DEBIAN_SCRIPTS") + "/usr/share/doc/firebird3.0-common-doc/examples";
    std::vector<std::pair<std::string, std::string>> scripts; // name, text
    // The package's header and body run one after the other, as its own test script inputs them.
    if (fs::exists(root + "/package/fbout-body.sql"))
        scripts.emplace_back("fbout", ReadScript(root + "/package/fbout-header.sql") +
                                          ReadScript(root + "/package/fbout-body.sql"));
    if (fs::exists(root + "/employee.sql.gz")) scripts.emplace_back("employee", ReadScript(root + "/employee.sql.gz"));
    if (scripts.empty()) {
        if (Env("CI") == "true") FAIL() << "no Firebird examples in " << root;
        GTEST_SKIP() << "no Firebird examples in " << root << " (./test.sh unpacks them)";
    }
    // Blanks and no blanks around the terminators, a terminator of two characters, and a ";" inside the routine.
    scripts.emplace_back("terms", "create table t (a integer, b varchar(10));\nset term ^ ;\n"
                                  "create procedure p (x integer) returns (y integer) as\nbegin\n  y = x + 1;\n"
                                  "  suspend;\nend^\nset term ; ^\nset term !!;\n"
                                  "create trigger tr for t before insert as begin new.b = 'x;y'; end!!\n"
                                  "set term ;!!\ninsert into t (a) values (1);\n");
    TempDir dir;
    const std::vector<std::vector<std::string>> runs = {{"/FORMATSQL"},
                                                        {"/FORMATSQLLINE"},
                                                        {"/FORMATSQL", "/KeywordCaseOption=UpperCase"},
                                                        {"/FORMATSQLLINE", "/KeywordCaseOption=LowerCase"}};
    for (const auto& [name, text] : scripts) {
        // The employee database is the long one: each formatter once, one of them changing the keywords' case.
        const auto used = name == "employee" ? std::vector<std::vector<std::string>>{runs[1], runs[2]} : runs;
        std::list<TFirebirdDatabase> databases;
        auto load = [&](const std::string& script) {
            TFirebirdDatabase& db = databases.emplace_back();
            db.Create("fmt");
            const std::string said = db.Isql(script);
            return std::make_pair(said, db.Isql(kCatalogue));
        };
        const auto expected = load(text);
        EXPECT_EQ(expected.first.find("failed"), std::string::npos) << name << ": " << expected.first;
        EXPECT_NE(expected.second.find("P "), std::string::npos) << name << ": " << expected.second;
        WriteBytes(dir.file(name + ".sql"), text);
        for (const auto& run : used) {
            SCOPED_TRACE(fmt::format("{} {}", name, fmt::join(run, " ")));
            std::vector<std::string> args = run;
            args.push_back("/InFileName=" + dir.file(name + ".sql"));
            const ProgramResult r = RunProgram(args);
            ASSERT_EQ(r.exitCode, 0) << r.out;
            const auto got = load(r.out);
            EXPECT_EQ(got, expected) << r.out;
        }
    }
}

} // namespace
} // namespace kdn2::test
