// Regular expressions (PCRE2 syntax over UTF-8 text) with bounded matching, for the pseudo-commands.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// One match: byte offsets (0-based) of the whole match and of every capture group; an unset group has Start npos.
struct TRegexMatch {
    struct TSpan {
        std::size_t Start = std::string_view::npos;
        std::size_t End = std::string_view::npos;
    };
    // Groups[0] is the whole match, Groups[k] capture group k.
    std::vector<TSpan> Groups;
    // Text of group k in subject; empty when the group did not take part.
    std::string_view Group(std::string_view subject, std::size_t k) const;
};

// A compiled pattern. Matching is bounded by match and depth limits, so no pattern can hang or exhaust the stack;
// hitting a limit raises like any other engine error.
class TRegex {
public:
    // Compiles pattern; a pattern the engine rejects raises Exception with the engine's message and offset.
    // With multiLine, ^ and $ also match at line breaks.
    explicit TRegex(std::string_view pattern, bool ignoreCase, bool multiLine = false);
    ~TRegex();
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;

    // Number of capture groups of the pattern.
    std::size_t CaptureCount() const;
    // Every match in subject, left to right, without overlap; an empty match never stops the search.
    std::vector<TRegexMatch> FindAll(std::string_view subject) const;
    // The leftmost match in subject, or nothing.
    std::optional<TRegexMatch> FindFirst(std::string_view subject) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> m_Impl;
};

} // namespace kdn2
