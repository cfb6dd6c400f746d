// Thin RAII wrapper over glibc iconv: converts whole buffers between two charsets.
#pragma once

#include <iconv.h>
#include <string>
#include <string_view>

namespace kdn2::platform {

// One conversion direction. Bytes the source charset cannot hold become U+FFFD when decoding to UTF-8;
// characters the target charset cannot hold become '?' when encoding.
class IconvCodec {
public:
    // Throws kdn2::Exception when iconv does not know one of the charsets.
    IconvCodec(const std::string& toCode, const std::string& fromCode);
    ~IconvCodec();
    IconvCodec(const IconvCodec&) = delete;
    IconvCodec& operator=(const IconvCodec&) = delete;

    std::string Convert(std::string_view input) const;

private:
    iconv_t m_cd;
    std::string m_sTo;
    std::string m_sFrom;
    std::string m_sReplacement;
};

// True when iconv can convert between the charset and UTF-8.
bool IconvKnows(const std::string& charset);

} // namespace kdn2::platform
