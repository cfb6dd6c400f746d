// ISO-2022-JP as Windows code page 50221 reads and writes it, built on glibc's CP932.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/uIconv.h"

namespace kdn2::platform {

// JIS X 0208 after ESC $ B (with the NEC special characters and NEC-selected IBM extensions of CP932),
// half-width kana after ESC ( I, ASCII after ESC ( B. glibc's ISO-2022-JP converters know neither the NEC rows
// nor ESC ( I together with JIS X 0208, so the CP932 bytes are shifted into JIS here.
class Iso2022JpCodec {
public:
    // Throws kdn2::Exception when iconv lacks CP932.
    Iso2022JpCodec();

    // ISO-2022-JP bytes to UTF-8; also reads SO/SI kana and ESC ( J. Unreadable bytes (an 8-bit byte, an escape
    // of another character set, a pair outside JIS X 0208's rows) become U+FFFD.
    // pFirstBad, when given, receives the offset of the first unreadable byte (or npos).
    std::string Decode(std::string_view bytes, size_t* pFirstBad = nullptr) const;
    // UTF-8 to ISO-2022-JP ending in ASCII; characters CP932 cannot hold become "?". pFirstBad, when given,
    // receives the text offset of the first such character (or npos).
    std::string Encode(std::string_view text, size_t* pFirstBad = nullptr) const;

private:
    // The JIS-row twin of an IBM extension code (0xFA40-0xFC4B), 0 when it has none.
    uint16_t IbmTwin(uint16_t sjis) const;

    IconvCodec m_Decoder;
    IconvCodec m_Encoder;
    mutable std::once_flag m_TwinsBuilt;
    mutable std::map<uint16_t, uint16_t> m_IbmTwins;
};

} // namespace kdn2::platform
