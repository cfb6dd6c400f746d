// Layout cases as data: every tests/data/format/layout/<case>.sql is formatted by its mode with the switches of
// <case>.args (one per line; /FORMATSQLLINE chooses the one-line mode) and must give <case>.expected exactly.
// KDN2_UPDATE_GOLDEN=1 rewrites the expected files from the current output.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"
#include "app/uKdN2cmd.h"
#include "base/uSysUtils.h"
#include "base/uTextFile.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;

const fs::path kCaseDir = fs::path(kdn2::test::TestDataDir()) / "format" / "layout";

std::vector<std::string> CaseNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kCaseDir))
        if (entry.path().extension() == ".sql") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string WithoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

class FormatGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(FormatGolden, MatchesExpectedLayout)
{
    const fs::path base = kCaseDir / GetParam();
    TStringList args;
    std::string mode = "/FORMATSQL";
    if (fs::exists(base.string() + ".args")) {
        for (auto& line : SplitLines(ReadFileBytes(base.string() + ".args"))) {
            if (line.empty()) continue;
            if (SameText(line, "/FORMATSQLLINE"))
                mode = line;
            else
                args.push_back(line);
        }
    }
    const kdn2::test::TempDir scratch;
    const fs::path out = fs::path(scratch.path()) / "formatted.out";
    args.insert(args.begin(), mode);
    args.push_back("/InFileName=" + base.string() + ".sql");
    args.push_back("/OutFileName=" + out.string());
    TKdN2cmd cmd;
    cmd.DoCommand(args);

    const std::string bytes = ReadFileBytes(out.string());
    // Files are written with CR LF after every line and nothing else.
    std::string lf = bytes;
    for (size_t i = 0; i < lf.size(); ++i) {
        if (lf[i] != '\r') continue;
        ASSERT_TRUE(i + 1 < lf.size() && lf[i + 1] == '\n') << "a lone CR at byte " << i;
    }
    lf = WithoutCarriageReturns(lf);

    const std::string expectedPath = base.string() + ".expected";
    if (const char* update = std::getenv("KDN2_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        WriteFileBytes(expectedPath, lf);
        return;
    }
    EXPECT_EQ(lf, ReadFileBytes(expectedPath));
}

INSTANTIATE_TEST_SUITE_P(Layout, FormatGolden, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace kdn2
