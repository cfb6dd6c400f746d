// A thread the system will not start under a memory limit: every mode ends with exit code 1 and a message naming
// what ran out and the limit, never an abort.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "platform/uSanitizer.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

// The stack each new thread maps (`ulimit -s` sets it), in KiB: larger than what the program maps besides, so that
// a memory limit of n stacks and a half lets n threads start and stops the next, whatever the mode maps.
constexpr long kStackKiB = 1L << 20;

// The uncaught std::system_error of a thread whose stack could not be mapped aborted the run (SIGABRT, exit code
// 134), or ended it with "Resource temporarily unavailable" alone. The sanitizers reserve more address space than
// any such limit leaves, so a sanitized test program runs the program built without them (KDN2_PLAIN_PROGRAM).
TEST(ThreadLimits, AThreadThatCannotStartEndsEveryModeNamingTheLimit)
{
#ifdef KDN2_LEAK_CHECKED
    const std::string program = Env("KDN2_PLAIN_PROGRAM");
    if (program.empty()) {
        if (Env("CI") == "true") FAIL() << "KDN2_PLAIN_PROGRAM names no program built without the sanitizers";
        GTEST_SKIP() << "a sanitized build cannot start under a memory limit (set KDN2_PLAIN_PROGRAM)";
    }
#else
    const std::string program = ProgramPath();
#endif
    TempDir dir;
    const std::string sqlite =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + dir.file("z.db");
    WriteBytes(dir.file("s.sql"),
               "create table if not exists t(a int);\ninsert into t values (1);\nselect a from t;\n");
    WriteBytes(dir.file("t.csv"), "2\r\n");
    ASSERT_EQ(RunProgram({"/RUNSQL", sqlite, "/FileName=" + dir.file("s.sql"), "/OutputFolder=" + dir.path()}).exitCode,
              0);
    const std::string er = "/ERD=" + std::string(TestDataDir()) + "/er/sample.er";
    std::vector<std::vector<std::string>> modes = {
        {"/FORMATSQL", "/InFileName=" + dir.file("s.sql"), "/OutFileName=" + dir.file("f.sql")},
        {"/RUNSQL", sqlite, "/FileName=" + dir.file("s.sql"), "/OutputFolder=" + dir.path()},
        {"/EXPORT", sqlite, "/TableName=t", "/OutFileName=" + dir.file("e.csv")},
        {"/IMPORT", sqlite, "/TableName=t", "/InFileName=" + dir.file("t.csv")},
        {"/DEFINITION", sqlite, "/TableName=t", "/FolderName=" + dir.path()},
        {"/ERDDL", er, "/RDBMSType=POSTGRESQL", "/OutFileName=" + dir.file("e.sql")},
        {"/ERPDF", er, "/Pdf=" + dir.file("e.pdf")},
    };
    ScratchDb pg;
    if (pg.Open("PostgreSQL")) {
        const TDbConnectParams& p = pg.Params();
        pg.Conn().ExecDirect("create table " + pg.Name() + ".t as select generate_series(1, 1000) as a");
        const std::string connect =
            fmt::format("/Connect=postgresql:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
        modes.push_back({"/EXPORT", connect, "/TableName=" + pg.Name() + ".t", "/OutFileName=" + dir.file("p.csv")});
        modes.push_back({"/RUNSQL", connect, "/FileName=" + dir.file("p.sql"), "/OutputFolder=" + dir.path()});
        WriteBytes(dir.file("p.sql"), "select a from " + pg.Name() + ".t;\n");
    } else if (UnderCi()) {
        FAIL() << "no PostgreSQL server";
    }
    for (const auto& args : modes) {
        // No thread at all, then one, two and three.
        for (int threads = 0; threads <= 3; ++threads) {
            const long limit = kStackKiB * threads + kStackKiB / 2;
            SCOPED_TRACE(
                fmt::format("{} {}, ulimit -v {}", args[0], args.size() > 1 ? args[1].substr(0, 30) : "", limit));
            std::vector<std::string> shell = {
                "-c", fmt::format("ulimit -s {}; ulimit -v {}; exec \"$0\" \"$@\"", kStackKiB, limit), program};
            shell.insert(shell.end(), args.begin(), args.end());
            const ProgramResult r = RunProgramAt("/bin/sh", shell);
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << " " << r.out << r.err;
            // Not even the watcher of the ending signals starts: every mode ends.
            if (threads == 0) EXPECT_EQ(r.exitCode, 1);
            if (r.exitCode == 0) continue;
            const std::string message = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
            EXPECT_TRUE(message.starts_with("Out of memory")) << r.out;
            EXPECT_TRUE(message.ends_with(fmt::format(" under a memory limit of {} KiB (ulimit -v).\n", limit)))
                << r.out;
        }
    }
}

} // namespace
} // namespace kdn2::test
