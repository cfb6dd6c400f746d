// /RUNSQL through the program: the refusal without a connection comes first, under every alias of the mode.
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::RunProgram;

TEST(RunSqlMode, WithoutConnectItStopsBeforeReadingAnything)
{
    const char* kMessage = "Not connected to database. specify /Connect to connect to the database.\n";
    for (const char* mode : {"/RUNSQL", "/run", "/SQL", "/r"}) {
        const auto r = RunProgram({mode, "/FileName=/nonexistent/script.sql", "/Bogus=1"});
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_EQ(r.out, kMessage) << mode;
    }
}

} // namespace
} // namespace kdn2
