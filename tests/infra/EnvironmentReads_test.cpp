// The environment and the password database are read in src/platform/ alone: a unit elsewhere that reads HOME or a
// library's variable itself makes a copy of that library's search, and the copy differs from the library wherever
// the environment is not the one its writer pictured.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// The code of a unit without its comments and its string and character literals.
std::string CodeOnly(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos) break;
            out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (text.compare(i, 2, "R\"") == 0) {
            const size_t open = text.find('(', i + 2);
            const std::string end = ")" + text.substr(i + 2, open - i - 2) + "\"";
            i = text.find(end, open);
            if (i == std::string::npos) break;
            i += end.size() - 1;
        } else if (text[i] == '"' || text[i] == '\'') {
            const char quote = text[i];
            for (++i; i < text.size() && text[i] != quote; ++i)
                if (text[i] == '\\') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The calls that read the environment or the password database in a unit's code.
std::vector<std::string> EnvironmentCalls(const std::string& text)
{
    static const TTextPattern call(R"(\b((secure_)?getenv|getpw(uid|nam|ent)(_r)?)\s*\()");
    std::vector<std::string> found;
    if (text.find("getenv") == std::string::npos && text.find("getpw") == std::string::npos) return found;
    const std::string code = CodeOnly(text);
    for (const TTextMatch& m : call.All(code)) found.push_back(m[1]);
    return found;
}

TEST(EnvironmentReads, OnlyThePlatformLayerReadsTheEnvironmentOrThePasswordDatabase)
{
    // The finder itself, on planted lines.
    const struct {
        const char* Code;
        size_t Found;
    } plants[] = {
        {"const char* h = std::getenv(\"HOME\");", 1},
        {"if (const passwd* pw = ::getpwuid(::getuid())) {}", 1},
        {"getpwnam_r(name, &e, b, n, &f); secure_getenv (\"X\");", 2},
        {"// std::getenv(\"HOME\") in a comment", 0},
        {"auto v = platform::GetEnv(\"PGSERVICE\"); const char* s = \"getenv(\";", 0},
        {"/* getpwuid( */ int mygetenv(int);", 0},
    };
    for (const auto& p : plants) EXPECT_EQ(EnvironmentCalls(p.Code).size(), p.Found) << p.Code;

    const fs::path src = fs::path(TestDataDir()).parent_path().parent_path() / "src";
    ASSERT_TRUE(fs::is_directory(src / "platform")) << src;
    size_t units = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
        const fs::path& path = e.path();
        if (!e.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
        if (fs::relative(path, src).begin()->string() == "platform") continue;
        ++units;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        for (const std::string& name : EnvironmentCalls(text.str()))
            ADD_FAILURE() << fs::relative(path, src).string() << " calls " << name
                          << ": ask the client library, or platform::GetEnv / platform::GetAccountHome";
    }
    EXPECT_GT(units, 100u);
}

} // namespace
} // namespace kdn2::test
