// Every line of the README's example block runs as written from the top of a clean clone, once ./run.sh has built
// the program and the demo database: in a scratch copy of the files the examples read, each line through /bin/sh.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

const fs::path kReadmeTop = fs::path(kdn2::test::TestDataDir()).parent_path().parent_path();

// The lines of the code block under the heading, without their trailing comments.
std::vector<std::string> ExampleLines(const std::string& readme, const std::string& heading)
{
    std::vector<std::string> lines;
    const size_t at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return lines;
    const size_t open = readme.find("\n```\n", at);
    const size_t close = readme.find("\n```", open + 5);
    std::istringstream block(readme.substr(open + 5, close - open - 4));
    for (std::string line; std::getline(block, line);) {
        if (const size_t comment = line.find(" # "); comment != std::string::npos) line.erase(comment);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST(ReadmeExamples, EveryExampleRunsAsWrittenOnAFreshClone)
{
    const std::vector<std::string> lines =
        ExampleLines(ReadBytes((kReadmeTop / "README.md").string()), "## One example per mode");
    // One line a mode at least: /VERSION, /FORMATSQL, /FORMATSQLLINE, /RUNSQL, /EXPORT, /IMPORT, /DEFINITION,
    // /DEFINITIONER, /ERDDL, /ERPDF, /ERIMAGE.
    ASSERT_GE(lines.size(), 11u);
    // What a fresh clone holds that the examples read, and what ./run.sh makes before its first run.
    TempDir clone;
    for (const char* file : {"examples/demo.sql", "examples/demo-db.sql", "tests/data/er/sample.er"}) {
        fs::create_directories(fs::path(clone.file(file)).parent_path());
        fs::copy_file(kReadmeTop / file, clone.file(file));
    }
    fs::create_directories(clone.file("build"));
    fs::copy_file(kdn2::test::ProgramPath(), clone.file("build/kdn2cmd"));
    ShellOutput("cd '" + clone.path() + "' && sqlite3 examples/demo.db < examples/demo-db.sql");
    ASSERT_TRUE(fs::exists(clone.file("examples/demo.db")));
    for (std::string line : lines) {
        // ./run.sh ends by running build/kdn2cmd with its switches; its installing and building are this build's.
        if (line.starts_with("./run.sh ")) line = "build/kdn2cmd " + line.substr(9);
        SCOPED_TRACE(line);
        const ProgramResult r = RunProgramAt("/bin/sh", {"-c", line}, "", {}, clone.path());
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    // The files the examples name were written.
    for (const char* written :
         {"one-line.sql", "out/orders.csv", "pages/index.html", "out/sample.sql", "out/sample.pdf", "out/sample.png"})
        EXPECT_TRUE(fs::exists(clone.file(written))) << written;
}

} // namespace
} // namespace kdn2::test
