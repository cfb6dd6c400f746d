// The tests' regular expressions (ECMAScript grammar): one pattern compiled once, and what the tests ask of it.
// Only TextPattern.cpp sees the standard regex templates, which take seconds to compile in every batch that uses them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2::test {

// One match: the text matched (group 0) and that of each group; a group that took no part reads as "".
class TTextMatch {
public:
    TTextMatch(std::vector<std::string> groups, std::vector<bool> matched);

    const std::string& operator[](size_t group) const { return m_Groups.at(group); }
    // Whether the group took part in the match (an empty group may have).
    bool Matched(size_t group) const { return m_Matched.at(group); }

private:
    std::vector<std::string> m_Groups;
    std::vector<bool> m_Matched;
};

// The second argument of TTextPattern for a pattern that ignores the case of letters.
inline constexpr bool kIgnoreCase = true;

class TTextPattern {
public:
    explicit TTextPattern(std::string_view pattern, bool bIgnoreCase = false);
    ~TTextPattern();
    TTextPattern(const TTextPattern&);
    TTextPattern& operator=(const TTextPattern&);

    // Whether the pattern matches the whole text; the match with its groups.
    bool Matches(std::string_view text) const;
    std::optional<TTextMatch> Match(std::string_view text) const;
    // Whether the pattern matches anywhere in the text; the first match with its groups.
    bool Found(std::string_view text) const;
    std::optional<TTextMatch> Search(std::string_view text) const;
    // Every match, left to right, none overlapping.
    std::vector<TTextMatch> All(std::string_view text) const;
    // The text with every match replaced by format, where $1, $& and $$ stand for what they do in ECMAScript.
    std::string ReplaceAll(std::string_view text, std::string_view format) const;
    // The pieces between the matches: the one before the first match even when empty, the one after the last only
    // when not.
    std::vector<std::string> Split(std::string_view text) const;

private:
    struct TCompiled;
    std::shared_ptr<const TCompiled> m_Compiled;
};

} // namespace kdn2::test
