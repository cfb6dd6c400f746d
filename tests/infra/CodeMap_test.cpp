// The README's code map says what each layer may use; the layers' CMakeLists.txt decide it. They must agree.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/TextPattern.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTop = fs::path(kdn2::test::TestDataDir()).parent_path().parent_path();

std::string FileText(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using kdn2::test::TTextMatch;
using kdn2::test::TTextPattern;

std::set<std::string> Words(const std::string& text, const TTextPattern& separator)
{
    std::set<std::string> words;
    for (const std::string& word : separator.Split(text))
        if (!word.empty()) words.insert(word);
    return words;
}

// Layer folder -> the layers its "may use" cell names ("nothing": none).
std::map<std::string, std::set<std::string>> CodeMapUses()
{
    std::map<std::string, std::set<std::string>> uses;
    const std::string readme = FileText(kTop / "README.md");
    const TTextPattern row(R"(\n\| `([a-z_]+)/` \|.*\| ([^|\n]+) \|(?=\n))");
    for (const TTextMatch& m : row.All(readme)) {
        const std::string cell = m[2];
        uses[m[1]] = cell == "nothing" ? std::set<std::string>{} : Words(cell, TTextPattern(", "));
    }
    return uses;
}

// The USES list of the layer's kdn2_layer() call.
std::set<std::string> CMakeUses(const std::string& layer)
{
    const std::string text = FileText(kTop / "src" / layer / "CMakeLists.txt");
    const auto call = TTextPattern(R"(kdn2_layer\(\s*([a-z_]+)([^)]*)\))").Search(text);
    if (!call) return {"<no call>"};
    EXPECT_EQ((*call)[1], layer);
    const std::string args = (*call)[2];
    const auto list = TTextPattern(R"(USES\s+([a-z_\s]+?)\s*(LIBS|$))").Search(args);
    if (!list) return {};
    return Words((*list)[1], TTextPattern(R"(\s+)"));
}

TEST(CodeMap, MayUseColumnIsEachLayersUses)
{
    const auto map = CodeMapUses();
    size_t layers = 0;
    for (const auto& entry : fs::directory_iterator(kTop / "src")) {
        if (!entry.is_directory()) continue;
        const std::string layer = entry.path().filename();
        ++layers;
        EXPECT_TRUE(fs::exists(entry.path() / "CMakeLists.txt")) << layer << " has no CMakeLists.txt of its own";
        const auto it = map.find(layer);
        if (it == map.end()) {
            ADD_FAILURE() << layer << " has no row in the README's code map";
            continue;
        }
        EXPECT_EQ(it->second, CMakeUses(layer)) << layer;
    }
    EXPECT_EQ(map.size(), layers) << "the code map names a folder src/ does not hold";
}

// Each folder is one short line of the map, read whole in a terminal or a diff; the detail is doc/code.md's.
TEST(CodeMap, EachRowIsOneShortLine)
{
    constexpr size_t kWidth = 160;
    const std::string readme = FileText(kTop / "README.md");
    size_t rows = 0;
    for (const TTextMatch& m : TTextPattern(R"(\n(\| `[a-z_]+/` \|[^\n]*))").All(readme)) {
        ++rows;
        EXPECT_LE(m[1].size(), kWidth) << m[1];
    }
    EXPECT_EQ(rows, CodeMapUses().size());
}

} // namespace
