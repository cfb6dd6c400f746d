// Regular expressions (PCRE2 syntax over UTF-8 text) with bounded matching, for the pseudo-commands.
#include "util/uRegex.h"

// The 8-bit code unit width has to be defined before pcre2.h is included: it makes the unsuffixed
// pcre2_ names and types refer to the UTF-8 library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "base/uSysUtils.h"

namespace kdn2 {

namespace {

// Bounds on one match attempt: enough for any pattern a script writer means, far from hanging the run.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;
// pcre2_set_heap_limit counts in kibibytes, so this is 256 MiB of backtracking memory for one
// match.
constexpr uint32_t kHeapLimitKiB = 256 * 1024;

std::string EngineMessage(int code)
{
    PCRE2_UCHAR buffer[256];
    // pcre2_get_error_message fails for a code it does not know or a buffer that is too small; the
    // number is then shown alone, as "error -51".
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
    return reinterpret_cast<const char*>(buffer);
}

// Bytes of the UTF-8 character starting at offset (1 for a malformed byte), so a search never lands inside one.
std::size_t CharBytes(std::string_view s, std::size_t offset)
{
    const auto c = static_cast<unsigned char>(s[offset]);
    // The lead byte gives the length: below 0xC0 (ASCII or a stray continuation byte) 1, below
    // 0xE0 2, below 0xF0 3, else 4. The loop counts only the continuation bytes actually present,
    // so 0xC3 0xA9 gives 2, but a lone 0xC3 at the end gives 1.
    std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::size_t k = 1;
    while (k < n && offset + k < s.size() && (static_cast<unsigned char>(s[offset + k]) & 0xC0) == 0x80) ++k;
    return k;
}

} // namespace

// Holds the compiled pattern and the match context that carries the limits. Both start as null so
// that a constructor that throws midway leaves a destructor that only frees what was made.
struct TRegex::TImpl {
    pcre2_code* Code = nullptr;
    pcre2_match_context* Context = nullptr;
    ~TImpl()
    {
        pcre2_match_context_free(Context);
        pcre2_code_free(Code);
    }
};

std::string_view TRegexMatch::Group(std::string_view subject, std::size_t k) const
{
    if (k >= Groups.size() || Groups[k].Start == std::string_view::npos) return {};
    return subject.substr(Groups[k].Start, Groups[k].End - Groups[k].Start);
}

TRegex::TRegex(std::string_view pattern, bool ignoreCase, bool multiLine) : m_Impl(std::make_unique<TImpl>())
{
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    // PCRE2_MATCH_INVALID_UTF lets subjects with malformed UTF-8 be searched instead of rejected.
    // The malformed bytes simply never match.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (ignoreCase) options |= PCRE2_CASELESS;
    if (multiLine) options |= PCRE2_MULTILINE;
    m_Impl->Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                 &errorOffset, nullptr);
    if (m_Impl->Code == nullptr)
        throw Exception(fmt::format("Error in regular expression at offset {}: {}", errorOffset, EngineMessage(error)));
    m_Impl->Context = pcre2_match_context_create(nullptr);
    if (m_Impl->Context == nullptr) throw std::bad_alloc();
    pcre2_set_match_limit(m_Impl->Context, kMatchLimit);
    pcre2_set_depth_limit(m_Impl->Context, kDepthLimit);
    pcre2_set_heap_limit(m_Impl->Context, kHeapLimitKiB);
}

TRegex::~TRegex() = default;

std::size_t TRegex::CaptureCount() const
{
    uint32_t n = 0;
    // If the query fails, n stays 0.
    pcre2_pattern_info(m_Impl->Code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

std::vector<TRegexMatch> TRegex::FindAll(std::string_view subject) const
{
    // Sized from the pattern (capture count plus one pair) and reused for every attempt in the
    // loop below.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_Impl->Code, nullptr), &pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    std::vector<TRegexMatch> matches;
    std::size_t offset = 0;
    uint32_t options = 0;
    // The "<=" lets an empty match at the very end of the subject be found.
    while (offset <= subject.size()) {
        const int rc = pcre2_match(m_Impl->Code, text, subject.size(), offset, options, data.get(), m_Impl->Context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // With no options this was an ordinary search, so nothing further matches.
            if (options == 0) break;
            // The last match was empty and no non-empty one starts there: step over one character and go on.
            if (offset >= subject.size()) break;
            offset += CharBytes(subject, offset);
            options = 0;
            continue;
        }
        if (rc < 0) throw Exception(fmt::format("Regular expression error: {}", EngineMessage(rc)));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        const uint32_t pairs = pcre2_get_ovector_count(data.get());
        TRegexMatch m;
        m.Groups.resize(pairs);
        for (uint32_t k = 0; k < pairs; ++k) {
            // Pairs at or beyond rc were not set by this attempt and may hold offsets left from an
            // earlier one, so they stay unset.
            if (ov[2 * k] == PCRE2_UNSET || k >= static_cast<uint32_t>(rc)) continue;
            m.Groups[k].Start = ov[2 * k];
            // Keeps End no smaller than Start, so End - Start in Group cannot wrap.
            m.Groups[k].End = std::max(ov[2 * k], ov[2 * k + 1]);
        }
        const std::size_t start = m.Groups[0].Start, end = m.Groups[0].End;
        if (start < offset) break; // \K reaching back: refuse rather than overlap the text already taken
        matches.push_back(std::move(m));
        // After an empty match, first try a non-empty one at the same place (as Perl does), then move on.
        options = (start == end) ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        offset = end;
    }
    return matches;
}

std::optional<TRegexMatch> TRegex::FindFirst(std::string_view subject) const
{
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(m_Impl->Code, nullptr), &pcre2_match_data_free);
    if (!data) throw std::bad_alloc();
    const int rc = pcre2_match(m_Impl->Code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                               data.get(), m_Impl->Context);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw Exception(fmt::format("Regular expression error: {}", EngineMessage(rc)));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    const uint32_t pairs = pcre2_get_ovector_count(data.get());
    TRegexMatch m;
    m.Groups.resize(pairs);
    // Only the first rc pairs belong to this match.
    for (uint32_t k = 0; k < pairs && k < static_cast<uint32_t>(rc); ++k) {
        if (ov[2 * k] == PCRE2_UNSET) continue;
        m.Groups[k].Start = ov[2 * k];
        m.Groups[k].End = std::max(ov[2 * k], ov[2 * k + 1]);
    }
    return m;
}

} // namespace kdn2
