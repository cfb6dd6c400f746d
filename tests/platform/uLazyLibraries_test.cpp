// Libraries loaded on the first call into them: that first call must reach the function with every argument intact,
// and a library that cannot be loaded is named in the error.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/uLazyLibraries.h"

namespace kdn2::platform {
namespace {

struct FirstCallCase {
    const char* name;
    const char* library;
    // True when the function saw the arguments it was given.
    std::function<bool()> call;
};

const FirstCallCase kFirstCalls[] = {
    // Variadic: integers past the six argument registers, doubles in all eight vector registers and beyond, and %al
    // counting the vector registers.
    {"variadic integers, doubles and a string", "libsqlite3.so.0",
     [] {
         char* text = sqlite3_mprintf("%d %d %d %d %d|%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f|%s", 1, 2, 3, 4, 5,
                                      0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, "end");
         const bool ok = text && std::string(text) == "1 2 3 4 5|0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5|end";
         sqlite3_free(text);
         return ok;
     }},
    // Fixed arguments: a pointer and six doubles.
    {"a pointer and six doubles", "libcairo.so.2",
     [] {
         cairo_matrix_t m{};
         cairo_matrix_init(&m, 1.25, -2.5, 3.75, -5.0, 6.25, -7.5);
         return m.xx == 1.25 && m.yx == -2.5 && m.xy == 3.75 && m.yy == -5.0 && m.x0 == 6.25 && m.y0 == -7.5;
     }},
};

// Each case runs in a new process (the test program started again), where its library is not loaded yet, so the
// call under test really is the first.
TEST(LazyLibraries, FirstCallKeepsEveryArgument)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const FirstCallCase& c : kFirstCalls) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                if (LazyLibraryLoaded(c.library)) std::_Exit(2);
                const bool ok = c.call();
                std::_Exit(ok && LazyLibraryLoaded(c.library) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(LazyLibraries, ErrorsNameTheLibrary)
{
    try {
        LoadLazyLibrary("libkdn2-absent.so.1");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("libkdn2-absent.so.1"), std::string::npos) << e.what();
    }
    // Loading a library twice is no error; the name before ".so" names it as well as its file name.
    EXPECT_NO_THROW(LoadLazyLibrary("libsqlite3"));
    EXPECT_NO_THROW(LoadLazyLibrary("libsqlite3.so.0"));
    EXPECT_TRUE(LazyLibraryLoaded("libsqlite3"));
    EXPECT_FALSE(LazyLibraryLoaded("libsqlite"));
}

} // namespace
} // namespace kdn2::platform
