// The message an action raises, for tests that compare error texts.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kdn2::test {

// The message of the exception the action raises; "<no error>" when it raises none.
inline std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace kdn2::test
