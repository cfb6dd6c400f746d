// Replays every input a fuzz target once crashed, hung or broke an invariant on, through the target's own entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/TestPaths.h"
#include "fuzz/FuzzTargets.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(kdn2::test::TestDataDir()) / "fuzz-regressions";

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public ::testing::TestWithParam<fuzz::TFuzzTarget> {};

// A fault shows as a sanitizer report or an abort naming the broken invariant; the trace names the input.
TEST_P(FuzzReplay, KeptInputsRunCleanly)
{
    const fs::path folder = kRegressions / std::string(GetParam().Name);
    if (!fs::is_directory(folder)) return;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::string bytes = ReadBytes(input);
        fprintf(stderr, "replaying %s\n", input.c_str());
        GetParam().Entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(fuzz::FuzzTargets()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A folder of kept inputs that names no target would never be replayed.
TEST(FuzzReplayFolders, EveryFolderNamesATarget)
{
    if (!fs::is_directory(kRegressions)) return;
    for (const auto& entry : fs::directory_iterator(kRegressions)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        const auto& targets = fuzz::FuzzTargets();
        EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.Name == name; })) << name;
    }
}

} // namespace
} // namespace kdn2
