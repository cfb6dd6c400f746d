// Golden files: output compared byte for byte with a kept file; KDN2_UPDATE_GOLDEN=1 rewrites the kept file from
// the output (review the diff before keeping it).
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

namespace kdn2::test {

inline void ExpectGoldenFile(const std::string& actualPath, const std::string& goldenPath)
{
    const std::string actual = ReadBytes(actualPath);
    if (const char* update = std::getenv("KDN2_UPDATE_GOLDEN"); update && std::string(update) == "1")
        WriteBytes(goldenPath, actual);
    EXPECT_EQ(actual, ReadBytes(goldenPath)) << goldenPath;
}

} // namespace kdn2::test
