// The standard regex templates cost seconds of compiling in every unity batch that includes their header, many times
// over on a two-core CI machine: the program scans its few fixed patterns by hand, and the tests reach the header
// through their one wrapper.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

TEST(RegexHeader, OnlyTheTestsWrapperIncludesIt)
{
    const fs::path top = fs::path(TestDataDir()).parent_path().parent_path();
    ASSERT_TRUE(fs::is_directory(top / "src")) << top;
    size_t units = 0;
    for (const char* folder : {"src", "tests", "fuzz", "bench"}) {
        if (!fs::is_directory(top / folder)) continue;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(top / folder)) {
            const fs::path& path = e.path();
            if (!e.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
            ++units;
            const std::string unit = fs::relative(path, top).string();
            std::ifstream in(path);
            for (std::string line; std::getline(in, line);) {
                // The header's name spelt whole would make this file one of the units a search for it finds.
                const size_t hash = line.find_first_not_of(" \t"), name = line.find("regex>");
                if (hash == std::string::npos || line[hash] != '#' || line.find("include") == std::string::npos ||
                    name == std::string::npos || name == 0 || line[name - 1] != '<')
                    continue;
                if (unit != "tests/support/TextPattern.cpp")
                    ADD_FAILURE() << unit << ": " << line << ": use tests/support/TextPattern.h, or scan by hand";
            }
        }
    }
    EXPECT_GT(units, 300u);
}

} // namespace
} // namespace kdn2::test
