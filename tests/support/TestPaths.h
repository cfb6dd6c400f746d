// Where the test program finds its data, the program under test and the npm packages of the judges. Only
// TestPaths.cpp knows the build's absolute paths, so every other test file compiles to the same object in any clone
// of the repository and the compiler cache can reuse it.
#pragma once

namespace kdn2::test {

// tests/data of the source tree.
const char* TestDataDir();
// The kdn2cmd program of this build.
const char* ProgramPath();
// The npm packages ./test.sh installs into the build folder (PostgreSQL's parser for the format judges).
const char* NpmDir();

} // namespace kdn2::test
