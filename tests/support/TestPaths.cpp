#include "support/TestPaths.h"

namespace kdn2::test {

const char* TestDataDir() { return KDN2_TEST_DATA_DIR; }
const char* ProgramPath() { return KDN2_PROGRAM_PATH; }
const char* NpmDir() { return KDN2_NPM_PATH; }

} // namespace kdn2::test
