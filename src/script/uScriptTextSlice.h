// Text helpers the script splitter and the pseudo-command parsers share: positions count from 1, as the script's.
#pragma once

#include <algorithm>
#include <string_view>

#include "sqltext/uSqlSupport.h"

namespace kdn2::script_text {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The part [from, to) of s (1-based), cut to s.
inline std::string_view Slice(std::string_view s, TTextPos from, TTextPos to)
{
    from = std::max<TTextPos>(from, 1);
    to = std::min(to, TextLength(s) + 1);
    if (to <= from) return {};
    return s.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from));
}

} // namespace kdn2::script_text
