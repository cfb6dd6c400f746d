#include "support/TestPaths.h"

#include <stdlib.h>

#include <filesystem>

namespace kdn2::test {

const char* TestDataDir() { return KDN2_TEST_DATA_DIR; }
const char* ProgramPath() { return KDN2_PROGRAM_PATH; }
const char* NpmDir() { return KDN2_NPM_PATH; }

namespace {

// Before any test opens an ODBC connection: the drivers of the tests' own list (tests/CMakeLists.txt), which write no
// communication log outside the tests' folders.
[[maybe_unused]] const int kOdbcList = [] {
    if (std::filesystem::exists(KDN2_ODBC_DIR "/odbcinst.ini")) ::setenv("ODBCSYSINI", KDN2_ODBC_DIR, 1);
    return 0;
}();

} // namespace

} // namespace kdn2::test
