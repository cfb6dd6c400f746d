// glibc iconv behind IconvCodec.
#include "platform/uIconv.h"

#include <cerrno>
#include <mutex>

#include "base/uSysUtils.h"

namespace kdn2::platform {

IconvCodec::IconvCodec(const std::string& toCode, const std::string& fromCode)
    : m_cd(iconv_open(toCode.c_str(), fromCode.c_str())), m_sTo(toCode), m_sFrom(fromCode),
      m_sReplacement(toCode == "UTF-8" ? std::string("\xEF\xBF\xBD") : std::string("?"))
{
    if (m_cd == reinterpret_cast<iconv_t>(-1))
        throw Exception("Unknown encoding: " + fromCode + " -> " + toCode);
}

IconvCodec::~IconvCodec()
{
    iconv_close(m_cd);
}

std::string IconvCodec::Convert(std::string_view input) const
{
    // iconv keeps shift state in the descriptor; one buffer at a time, from the initial state.
    static std::mutex guard;
    std::lock_guard lock(guard);
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);

    std::string out;
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    size_t used = 0;
    auto room = [&]() -> std::pair<char*, size_t> { return {out.data() + used, out.size() - used}; };
    for (;;) {
        auto [outPtr, outLeft] = room();
        char* outStart = outPtr;
        size_t rc = iconv(m_cd, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        used += static_cast<size_t>(outPtr - outStart);
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0) {
                // Flush any closing shift sequence (ISO-2022-JP returns to ASCII).
                for (;;) {
                    auto [fp, fl] = room();
                    char* fs = fp;
                    size_t frc = iconv(m_cd, nullptr, nullptr, &fp, &fl);
                    used += static_cast<size_t>(fp - fs);
                    if (frc != static_cast<size_t>(-1)) break;
                    if (errno != E2BIG) break;
                    out.resize(out.size() * 2);
                }
                break;
            }
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Invalid or truncated input: mark it and go on with the next byte.
            if (out.size() - used < m_sReplacement.size()) out.resize(out.size() * 2 + 16);
            out.replace(used, m_sReplacement.size(), m_sReplacement);
            used += m_sReplacement.size();
            if (inLeft == 0) break;
            // Skip one character's worth of input: a byte when decoding, a UTF-8 sequence when encoding.
            size_t skip = 1;
            if (m_sFrom == "UTF-8") {
                unsigned char c = static_cast<unsigned char>(*in);
                skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                if (skip > inLeft) skip = inLeft;
            }
            in += skip;
            inLeft -= skip;
        } else {
            break;
        }
    }
    out.resize(used);
    return out;
}

bool IconvKnows(const std::string& charset)
{
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

} // namespace kdn2::platform
