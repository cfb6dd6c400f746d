// The run's error messages: a value they quote is shown whole, NUL bytes included.
#include <gtest/gtest.h>

#include <string>

#include "base/uSysUtils.h"

namespace kdn2 {
namespace {

// A CSV field with a NUL in a number column reaches the integer reader, whose message quotes it: the message goes on
// past the NUL, as the program prints what() as a C string.
TEST(ErrorMessages, ANulInAQuotedValueDoesNotCutTheMessage)
{
    const std::string field("12\0ab", 5);
    try {
        StrToInt(field);
        FAIL() << "the field was read as a number";
    } catch (const EConvertError& e) {
        EXPECT_EQ(std::string(e.what()), "'12\\0ab' is not a valid integer value.");
    }
}

} // namespace
} // namespace kdn2
