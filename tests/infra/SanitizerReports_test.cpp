// The copies of this test program that a death test starts end without running destructors, so whatever they make
// as they start stays behind: a folder for the sanitizers' reports used to be left in the temporary folder by each.
#include "support/ProgramRunner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace kdn2::test {
namespace {

TEST(SanitizerReportsDeathTest, ACopyStartedByADeathTestLeavesNothingInTheTemporaryFolder)
{
    const TempDir scratch;
    const std::string style = GTEST_FLAG_GET(death_test_style);
    const std::string tmpdir = Env("TMPDIR");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("TMPDIR", scratch.path().c_str(), 1);
    EXPECT_EXIT(std::_Exit(0), ::testing::ExitedWithCode(0), "");
    if (tmpdir.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, style);
    // The copy runs this test's body up to the death statement, so it makes a scratch folder of its own in this one.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path(), ec))
        if (entry.path().filename().string().rfind("kdn2test-", 0) != 0)
            ADD_FAILURE() << "the copy left " << entry.path().filename().string();
}

} // namespace
} // namespace kdn2::test
