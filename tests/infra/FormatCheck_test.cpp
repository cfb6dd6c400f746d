// tools/format.sh --check, run under CI: it refuses an #include that climbs out of its folder, which the compiler
// would find beside the including file and so let one layer use another it does not link.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

const fs::path kTop = fs::path(kdn2::test::TestDataDir()).parent_path().parent_path();

// A repository holding the script, the layout rules and one source file with the given line.
ProgramResult CheckWith(const TempDir& repo, const std::string& line)
{
    fs::create_directories(repo.file("tools"));
    fs::create_directories(repo.file("src/base"));
    fs::copy_file(kTop / "tools" / "format.sh", repo.file("tools/format.sh"), fs::copy_options::overwrite_existing);
    fs::copy_file(kTop / ".clang-format", repo.file(".clang-format"), fs::copy_options::overwrite_existing);
    WriteBytes(repo.file("src/base/uUnit.cpp"), "// A unit.\n" + line + "\n");
    const std::string script =
        "cd '" + repo.path() + "' && git init -q . && git add -A && bash tools/format.sh --check";
    return RunProgramAt("/bin/sh", {"-c", script});
}

TEST(FormatCheck, RefusesAnIncludeThatClimbsOutOfItsFolder)
{
    struct Case {
        const char* line;
        bool refused;
    };
    const Case cases[] = {
        {"#include \"../connection/uKdExConnection.h\"", true},
        {"#include <../connection/uKdExConnection.h>", true},
        {"#  include \"./../base/uLog.h\"", true},
        {"#include \"base/../connection/uKdExConnection.h\"", true},
        {"#include \"connection/uKdExConnection.h\"", false},
        {"#include \"base/uLog..h\"", false},
        {"// #include \"../connection/uKdExConnection.h\" was refused", false},
    };
    for (const auto& c : cases) {
        TempDir repo;
        const ProgramResult r = CheckWith(repo, c.line);
        EXPECT_EQ(r.exitCode, c.refused ? 1 : 0) << c.line << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("src/base/uUnit.cpp:2:") != std::string::npos, c.refused) << c.line << "\n" << r.out;
    }
}

} // namespace
} // namespace kdn2::test
