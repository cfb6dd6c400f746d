// An output file the run replaces keeps what the user set on it: its ACL (its mask too), its extended attributes, and
// its other hard links, which see the new text; by /EXPORT and by the result files of /RUNSQL alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

#include "dbaccess/SQLiteFixture.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// What the tools show of a file's ACL and attributes, its name left out.
std::string Shown(const std::string& file)
{
    return ShellOutput(
        fmt::format("getfacl -cp '{0}' && getfattr --absolute-names -d -m - '{0}' | grep -v '^# file'", file));
}

TEST(ReplacedFile, KeepsItsAclAttributesAndLinks)
{
    if (!ShellOutput("setfacl --version && getfattr --version && echo ok").ends_with("ok\n"))
        GTEST_SKIP() << "setfacl or getfattr missing";
    TempDir dir;
    {
        auto db = OpenSQLiteFile(dir.file("k.db"));
        db->ExecDirect("create table t (v text)");
        db->ExecDirect("insert into t values ('new text')");
    }
    const std::string connect = "/Connect=SQLITE:@/" + dir.file("k.db");
    WriteBytes(dir.file("q.sql"), "select v from t;\n");
    std::filesystem::create_directory(dir.file("out"));
    const struct {
        const char* mode;
        std::string target;
        std::vector<std::string> args;
    } modes[] = {
        {"/EXPORT",
         dir.file("export.csv"),
         {"/EXPORT", connect, "/TableName=t", "/OutFileName=" + dir.file("export.csv")}},
        {"/RUNSQL",
         dir.file("out/Query-1.csv"),
         {"/RUNSQL", connect, "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.file("out")}},
    };
    for (const auto& m : modes) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", m.mode, linked ? " with a second link" : ""));
            const std::string other = m.target + ".link";
            std::filesystem::remove(other);
            WriteBytes(m.target, "old text\r\n");
            ASSERT_EQ(::chmod(m.target.c_str(), 0640), 0);
            // A group that may read, under a mask that lets no group write.
            ASSERT_EQ(ShellOutput(fmt::format("setfacl -m g:54321:r,m::r '{0}' && setfattr -n user.kdn2 -v kept '{0}' "
                                              "&& echo ok",
                                              m.target)),
                      "ok\n");
            if (linked) ASSERT_EQ(::link(m.target.c_str(), other.c_str()), 0);
            const std::string before = Shown(m.target);
            ASSERT_NE(before.find("group:54321:r--"), std::string::npos) << before;
            ASSERT_NE(before.find("user.kdn2=\"kept\""), std::string::npos) << before;

            const ProgramResult r = RunProgram(m.args);
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(ReadBytes(m.target).find("new text"), std::string::npos);
            EXPECT_EQ(Shown(m.target), before);
            if (linked) EXPECT_EQ(ReadBytes(other), ReadBytes(m.target));
        }
    }
}

} // namespace
} // namespace kdn2::test
