// glibc iconv behind IconvCodec.
#include "base/uIconv.h"

#include <algorithm>
#include <cerrno>

#include "base/uSysUtils.h"

namespace kdn2::platform {

namespace {

const iconv_t kBadDescriptor = reinterpret_cast<iconv_t>(-1);

bool IsUtf8Name(const std::string& charset) { return SameText(charset, "UTF-8") || SameText(charset, "UTF8"); }

// Bytes of one code unit of a wide source charset; byte-oriented charsets step one byte at a time.
size_t UnitSize(const std::string& charset)
{
    if (StartsText("UTF-16", charset) || StartsText("UCS-2", charset)) return 2;
    if (StartsText("UTF-32", charset) || StartsText("UCS-4", charset)) return 4;
    return 1;
}

// "?" as the target charset writes it, so that a wide target stays aligned.
std::string QuestionMarkIn(const std::string& charset)
{
    iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
    if (cd == kBadDescriptor) return "?";
    char in[] = "?";
    char out[16];
    char* inPtr = in;
    size_t inLeft = 1;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    std::string result = "?";
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        result.assign(out, static_cast<size_t>(outPtr - out));
    }
    iconv_close(cd);
    return result;
}

} // namespace

IconvCodec::IconvCodec(const std::string& toCode, const std::string& fromCode)
    : m_cd(iconv_open(toCode.c_str(), fromCode.c_str())), m_sTo(toCode), m_sFrom(fromCode),
      m_nFromUnit(UnitSize(fromCode))
{
    if (m_cd == kBadDescriptor) throw Exception("Unknown encoding: " + fromCode + " -> " + toCode);
    m_sReplacement = IsUtf8Name(toCode) ? std::string("\xEF\xBF\xBD") : QuestionMarkIn(toCode);
}

IconvCodec::~IconvCodec() { iconv_close(m_cd); }

size_t IconvCodec::SkipLength(std::string_view input) const
{
    size_t skip = m_nFromUnit;
    if (IsUtf8Name(m_sFrom)) {
        // A whole UTF-8 sequence is one character the target cannot hold.
        const auto c = static_cast<unsigned char>(input.front());
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        for (size_t i = 1; i < skip && i < input.size(); ++i)
            if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) return i;
    }
    return std::min(skip, input.size());
}

std::string IconvCodec::Convert(std::string_view input, size_t* pFirstBad) const
{
    if (pFirstBad) *pFirstBad = std::string_view::npos;
    // iconv keeps shift state in the descriptor: one buffer at a time, from the initial state.
    std::lock_guard lock(m_Lock);
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);

    std::string out;
    out.resize(input.size() * 2 + 16);
    size_t used = 0;
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    auto grow = [&](size_t need) {
        if (out.size() - used < need) out.resize(out.size() * 2 + need);
    };
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t rc = iconv(m_cd, &in, &inLeft, &outPtr, &outLeft);
        used = static_cast<size_t>(outPtr - out.data());
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            grow(out.size() + 16);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Unreadable or cut-off input: mark it and go on after it.
            if (pFirstBad && *pFirstBad == std::string_view::npos) *pFirstBad = static_cast<size_t>(in - input.data());
            grow(m_sReplacement.size());
            out.replace(used, m_sReplacement.size(), m_sReplacement);
            used += m_sReplacement.size();
            const size_t skip = SkipLength(std::string_view(in, inLeft));
            in += skip;
            inLeft -= skip;
        } else {
            break;
        }
    }
    // Close any shift state (ISO-2022 charsets return to ASCII; CP1258 releases a held base letter).
    for (;;) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        const size_t rc = iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
        used = static_cast<size_t>(outPtr - out.data());
        if (rc != static_cast<size_t>(-1) || errno != E2BIG) break;
        grow(out.size() + 16);
    }
    out.resize(used);
    return out;
}

bool IconvKnows(const std::string& charset)
{
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == kBadDescriptor) return false;
    iconv_close(cd);
    return true;
}

} // namespace kdn2::platform
