// Thin RAII wrapper over glibc iconv: converts whole buffers between two charsets.
#pragma once

#include <iconv.h>
#include <mutex>
#include <string>
#include <string_view>

namespace kdn2::platform {

// One conversion direction. Bytes the source charset cannot read become U+FFFD when decoding to UTF-8;
// characters the target charset cannot hold become its "?" when encoding.
class IconvCodec {
public:
    // Throws kdn2::Exception when iconv does not know one of the charsets.
    IconvCodec(const std::string& toCode, const std::string& fromCode);
    ~IconvCodec();
    IconvCodec(const IconvCodec&) = delete;
    IconvCodec& operator=(const IconvCodec&) = delete;

    // Converts one whole buffer, starting from the initial shift state; safe to call from several threads.
    // pFirstBad, when given, receives the input offset of the first unit that could not be converted, or npos.
    std::string Convert(std::string_view input, size_t* pFirstBad = nullptr) const;

private:
    // How many input bytes one unreadable unit takes at the start of input.
    size_t SkipLength(std::string_view input) const;

    iconv_t m_cd;
    std::string m_sTo;
    std::string m_sFrom;
    std::string m_sReplacement;
    size_t m_nFromUnit;
    mutable std::mutex m_Lock;
};

// True when iconv can convert between the charset and UTF-8.
bool IconvKnows(const std::string& charset);

} // namespace kdn2::platform
