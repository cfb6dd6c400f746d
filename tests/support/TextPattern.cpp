/*
 * Wraps one std::regex, compiled once, behind the query methods the tests use. TCompiled holds the
 * regex and lives behind a shared pointer to const. Copies of a pattern therefore share one
 * compiled regex and never compile it again. MatchOf copies every group of a std::match_results
 * into owned strings, so a TTextMatch never points into the searched text. Matches and Match use
 * std::regex_match. Found and Search use std::regex_search. All, ReplaceAll and Split walk the
 * matches with the standard iterators and algorithms.
 */
#include "support/TextPattern.h"

#include <regex>

namespace kdn2::test {

// The only type that holds std::regex, so the header never has to include <regex>.
struct TTextPattern::TCompiled {
    std::regex Pattern;
};

namespace {

using TIter = std::string_view::const_iterator;

// group.str() gives "" for a group that did not take part, and matched keeps the difference
// between that and an empty match.
TTextMatch MatchOf(const std::match_results<TIter>& m)
{
    std::vector<std::string> groups;
    std::vector<bool> matched;
    for (const auto& group : m) {
        groups.push_back(group.str());
        matched.push_back(group.matched);
    }
    return TTextMatch(std::move(groups), std::move(matched));
}

} // namespace

TTextMatch::TTextMatch(std::vector<std::string> groups, std::vector<bool> matched)
    : m_Groups(std::move(groups)), m_Matched(std::move(matched))
{
}

// icase is added to the ECMAScript flag only when asked. An invalid pattern throws
// std::regex_error from here.
TTextPattern::TTextPattern(std::string_view pattern, bool bIgnoreCase)
    : m_Compiled(std::make_shared<const TCompiled>(
          TCompiled{std::regex(pattern.begin(), pattern.end(),
                               bIgnoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript)}))
{
}

// Defaulted here, where TCompiled is complete, so no other file instantiates code that copies or
// destroys it.
TTextPattern::~TTextPattern() = default;
TTextPattern::TTextPattern(const TTextPattern&) = default;
TTextPattern& TTextPattern::operator=(const TTextPattern&) = default;

bool TTextPattern::Matches(std::string_view text) const
{
    return std::regex_match(text.begin(), text.end(), m_Compiled->Pattern);
}

std::optional<TTextMatch> TTextPattern::Match(std::string_view text) const
{
    std::match_results<TIter> m;
    if (!std::regex_match(text.begin(), text.end(), m, m_Compiled->Pattern)) return std::nullopt;
    return MatchOf(m);
}

bool TTextPattern::Found(std::string_view text) const
{
    return std::regex_search(text.begin(), text.end(), m_Compiled->Pattern);
}

std::optional<TTextMatch> TTextPattern::Search(std::string_view text) const
{
    std::match_results<TIter> m;
    if (!std::regex_search(text.begin(), text.end(), m, m_Compiled->Pattern)) return std::nullopt;
    return MatchOf(m);
}

std::vector<TTextMatch> TTextPattern::All(std::string_view text) const
{
    std::vector<TTextMatch> all;
    // The default iterator is the end sentinel. After an empty match the standard iterator moves
    // on, so the loop always ends.
    for (std::regex_iterator<TIter> it(text.begin(), text.end(), m_Compiled->Pattern), end; it != end; ++it)
        all.push_back(MatchOf(*it));
    return all;
}

std::string TTextPattern::ReplaceAll(std::string_view text, std::string_view format) const
{
    std::string out;
    // std::regex_replace takes a std::string or a null-terminated format, which a string_view need
    // not be.
    std::regex_replace(std::back_inserter(out), text.begin(), text.end(), m_Compiled->Pattern, std::string(format));
    return out;
}

std::vector<std::string> TTextPattern::Split(std::string_view text) const
{
    std::vector<std::string> pieces;
    // Submatch -1 yields the text between matches. On "," the text ",a,b," gives "", "a" and "b",
    // with no empty piece after the last comma.
    for (std::regex_token_iterator<TIter> it(text.begin(), text.end(), m_Compiled->Pattern, -1), end; it != end; ++it)
        pieces.push_back(it->str());
    return pieces;
}

} // namespace kdn2::test
