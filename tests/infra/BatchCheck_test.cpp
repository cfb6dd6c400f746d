// tools/batch_check.py, which ./test.sh runs on the program's and the test program's compiled batches: a scratch copy
// of the build rules compiles a planted pair of files in one batch, with the flags of each build the check reads.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

const fs::path kClone = fs::path(kdn2::test::TestDataDir()).parent_path().parent_path();

// a.cpp keeps a Pad(long) to itself; c.cpp defines the Pad(int) that b.cpp declares. Compiled alone, b.cpp's calls
// of Pad(2L) reach c.cpp's Pad(int); in one batch with a.cpp they silently reach a.cpp's own Pad(long). One call lies
// in the section of a.cpp's Pad, which the compiler resolves itself; the other in an inline function, which has a
// section of its own and reaches Pad through a relocation.
const char* const kKeeper = "// Keeps a helper to itself.\n"
                            "namespace {\n"
                            "long Pad(long n) { return n + 1; }\n"
                            "}\n"
                            "long PadTwice(long n) { return Pad(Pad(n)); }\n";
const char* const kSharer = "// The shared helper.\n"
                            "long Pad(int n) { return n * 2; }\n";

std::string Caller(const std::string& argument)
{
    return "// Calls the shared helper through its own declaration, directly and from an inline function.\n"
           "long Pad(int n);\n"
           "inline long Padding() { return Pad(" +
           argument +
           "); }\n"
           "long Padded() { return Pad(" +
           argument + ") + Padding(); }\n";
}

// A project of the three files, batched by the build rules of the clone under test.
void WriteProject(const TempDir& repo)
{
    fs::create_directories(repo.file("tools"));
    for (const char* name : {"common.sh", "build_rules.cmake"})
        fs::copy_file(kClone / "tools" / name, repo.file(std::string("tools/") + name));
    WriteBytes(repo.file("CMakeLists.txt"), "cmake_minimum_required(VERSION 3.25)\n"
                                            "project(guarded LANGUAGES CXX)\n"
                                            "include(${CMAKE_CURRENT_SOURCE_DIR}/tools/build_rules.cmake)\n"
                                            "add_library(guarded STATIC)\n"
                                            "kdn2_batched_sources(guarded ${CMAKE_CURRENT_SOURCE_DIR}/a.cpp "
                                            "${CMAKE_CURRENT_SOURCE_DIR}/b.cpp ${CMAKE_CURRENT_SOURCE_DIR}/c.cpp)\n");
    WriteBytes(repo.file("a.cpp"), kKeeper);
    WriteBytes(repo.file("c.cpp"), kSharer);
}

// Builds the project in its own build folder inside it, as the clone's builds lie inside the clone, and runs the check.
ProgramResult BuildAndCheck(const TempDir& repo, const std::string& cmakeArgs)
{
    const std::map<std::string, std::string> env = {{"CCACHE_DISABLE", "1"}, {"CCACHE_DIR", repo.file("ccache")}};
    const ProgramResult built =
        RunProgramAt("/bin/bash", {"-c", ". tools/common.sh && kdn2_build_plain \"$PWD/build\" " + cmakeArgs}, "", env,
                     repo.path());
    EXPECT_EQ(built.exitCode, 0) << built.out << built.err;
    return RunProgramAt("/usr/bin/env", {"python3", (kClone / "tools" / "batch_check.py").string(), repo.file("build")},
                        "", env, repo.path());
}

TEST(BatchCheck, FailsOnACallOfAnotherFilesOwnHelper)
{
    struct Config {
        const char* name;
        const char* cmakeArgs;
    };
    // The program's batches are read in the plain build; the test program's in the sanitized one, where they are
    // compiled without optimisation.
    const Config configs[] = {{"plain", ""}, {"sanitized", "-DKDN2_SANITIZE=ON"}};
    for (const auto& config : configs) {
        SCOPED_TRACE(config.name);
        TempDir repo;
        WriteProject(repo);
        WriteBytes(repo.file("b.cpp"), Caller("2"));
        const ProgramResult clean = BuildAndCheck(repo, config.cmakeArgs);
        EXPECT_EQ(clean.exitCode, 0) << clean.err;

        WriteBytes(repo.file("b.cpp"), Caller("2L"));
        const ProgramResult planted = BuildAndCheck(repo, config.cmakeArgs);
        EXPECT_EQ(planted.exitCode, 1) << planted.err;
        for (const char* caller : {"Padded()", "Padding()"})
            EXPECT_NE(planted.err.find(std::string("b.cpp: ") + caller +
                                       " calls (anonymous namespace)::Pad(long), which a.cpp keeps to itself"),
                      std::string::npos)
                << caller << "\n"
                << planted.err;
    }
}

} // namespace
} // namespace kdn2::test
