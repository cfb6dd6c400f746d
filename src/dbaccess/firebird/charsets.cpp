// Firebird's own tables of the character sets where they differ from every table iconv holds.
#include "dbaccess/firebird/uFirebirdBackend.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "base/uConvert.h"
#include "base/uSysUtils.h"
#include "dbaccess/firebird/common.h"

namespace kdn2 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

size_t Utf8Length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

// Bytes iconv reads as one character and Firebird as another.
struct TSwap {
    std::string_view Firebird;
    std::string_view Iconv;
    // False where Firebird writes its character at other bytes (EUCJ_0208's backslash is ASCII's 0x5C, as read
    // at 0xA1C0 too): iconv's character is then written at the bytes it reads them from.
    bool Written = true;
};

// A set as iconv's table reads it but for the swapped characters, and, for EUC (eucOnly), without the half-width
// kana (0x8E) and JIS X 0212 (0x8F) Firebird reads as U+FFFD. A character goes only where Firebird reads its bytes
// back as that character.
class TFirebirdEncoding : public TEncoding {
public:
    TFirebirdEncoding(std::string name, const std::string& iconvName, std::vector<TSwap> swaps, bool euc)
        : m_Iconv(MakeIconvEncoding(std::move(name), iconvName)), m_Swaps(std::move(swaps)), m_bEuc(euc)
    {
    }
    std::string GetPreamble() const override { return {}; }
    std::string Name() const override { return m_Iconv->Name(); }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        nBadOffset = std::string_view::npos;
        std::string text;
        size_t from = 0;
        const auto decodeUpTo = [&](size_t to) {
            size_t bad;
            text += m_Iconv->Decode(bytes.substr(from, to - from), bad);
            if (bad != std::string_view::npos && nBadOffset == std::string_view::npos) nBadOffset = from + bad;
        };
        for (size_t i = 0; m_bEuc && i < bytes.size();) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            const size_t n = std::min(bytes.size() - i, lead == 0x8F                   ? size_t{3}
                                                        : lead >= 0xA1 || lead == 0x8E ? 2
                                                                                       : 1);
            if (lead == 0x8E || lead == 0x8F) {
                decodeUpTo(i);
                if (nBadOffset == std::string_view::npos) nBadOffset = i;
                text += kReplacement;
                from = i + n;
            }
            i += n;
        }
        decodeUpTo(bytes.size());
        for (const TSwap& swap : m_Swaps)
            for (size_t at = 0; (at = text.find(swap.Iconv, at)) != std::string::npos; at += swap.Firebird.size())
                text.replace(at, swap.Iconv.size(), swap.Firebird);
        return text;
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        size_t ignored;
        std::string bytes = EncodeByIconv(text, nBadOffset);
        if (nBadOffset == std::string_view::npos && Decode(bytes, ignored) == AsFirebirdReads(text)) return bytes;
        // Only text holding a character Firebird would read as another pays for the walk one character at a time.
        std::string readable;
        nBadOffset = std::string_view::npos;
        for (size_t i = 0; i < text.size();) {
            const std::string_view ch = text.substr(i, Utf8Length(static_cast<unsigned char>(text[i])));
            size_t bad;
            const std::string one = EncodeByIconv(ch, bad);
            if (bad == std::string_view::npos && Decode(one, ignored) == AsFirebirdReads(ch)) {
                readable += ch;
            } else {
                if (nBadOffset == std::string_view::npos) nBadOffset = i;
                readable += '?';
            }
            i += ch.size();
        }
        return EncodeByIconv(readable, ignored);
    }

private:
    // text as Firebird reads its bytes back: iconv's character of a swap Firebird writes elsewhere goes at the bytes
    // iconv writes it at, which Firebird reads as its own character. That code (EUCJ_0208's 0xA1C0) is written by
    // no other character, and a file that holds it gets it back so.
    std::string AsFirebirdReads(std::string_view text) const
    {
        std::string read(text);
        for (const TSwap& swap : m_Swaps)
            for (size_t at = 0; !swap.Written && (at = read.find(swap.Iconv, at)) != std::string::npos;
                 at += swap.Firebird.size())
                read.replace(at, swap.Iconv.size(), swap.Firebird);
        return read;
    }
    // iconv's bytes of text, a swapped character of Firebird's written at the bytes iconv reads as its own. Where
    // iconv cannot write a character, Encode walks the text one character at a time: the offset is not mapped back.
    std::string EncodeByIconv(std::string_view text, size_t& nBadOffset) const
    {
        std::string swapped(text);
        for (const TSwap& swap : m_Swaps)
            for (size_t at = 0; swap.Written && (at = swapped.find(swap.Firebird, at)) != std::string::npos;
                 at += swap.Iconv.size())
                swapped.replace(at, swap.Firebird.size(), swap.Iconv);
        return m_Iconv->Encode(swapped, nBadOffset);
    }

    std::unique_ptr<TEncoding> m_Iconv;
    std::vector<TSwap> m_Swaps;
    bool m_bEuc;
};

// A set of one byte a character, read and written by the table given: the UTF-8 text of each byte, empty for a
// byte that is no character of the set. A character two bytes read as is written by neither.
class TByteTableEncoding : public TEncoding {
public:
    TByteTableEncoding(std::string name, std::array<std::string, 256> chars)
        : m_sName(std::move(name)), m_Chars(std::move(chars))
    {
        std::map<std::string, int> seen;
        for (int b = 0; b < 256; ++b)
            if (!m_Chars[b].empty()) ++seen[m_Chars[b]];
        for (int b = 0; b < 256; ++b)
            if (!m_Chars[b].empty() && seen[m_Chars[b]] == 1) m_Bytes.emplace(m_Chars[b], static_cast<char>(b));
    }
    std::string GetPreamble() const override { return {}; }
    std::string Name() const override { return m_sName; }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        nBadOffset = std::string_view::npos;
        std::string text;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const std::string& ch = m_Chars[static_cast<unsigned char>(bytes[i])];
            if (ch.empty() && nBadOffset == std::string_view::npos) nBadOffset = i;
            text += ch.empty() ? kReplacement : std::string_view(ch);
        }
        return text;
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        nBadOffset = std::string_view::npos;
        std::string bytes;
        for (size_t i = 0; i < text.size();) {
            const size_t n = std::min(text.size() - i, Utf8Length(static_cast<unsigned char>(text[i])));
            const auto it = m_Bytes.find(std::string(text.substr(i, n)));
            if (it == m_Bytes.end() && nBadOffset == std::string_view::npos) nBadOffset = i;
            bytes += it == m_Bytes.end() ? '?' : it->second;
            i += n;
        }
        return bytes;
    }

private:
    std::string m_sName;
    std::array<std::string, 256> m_Chars;
    std::map<std::string, char, std::less<>> m_Bytes;
};

} // namespace

namespace firebird {

std::unique_ptr<TEncoding> MakeByteTableEncoding(std::string name, std::array<std::string, 256> chars)
{
    return std::make_unique<TByteTableEncoding>(std::move(name), std::move(chars));
}

} // namespace firebird

std::unique_ptr<TEncoding> MakeFirebirdEncoding(std::string_view charset, const std::string& iconvName)
{
    // SJIS_0208 and EUCJ_0208 are JIS X 0208 as iconv's SJIS and EUC-JP read it (0x5C and 0x7E of SJIS are the yen
    // sign and the overline), but Firebird reads the backslash at 0x815F (EUC 0xA1C0), where iconv reads the
    // full-width one. Its KOI8U has the Belarusian short U at 0xAE and 0xBE, where KOI8-U has box drawings.
    constexpr std::string_view kBackslash = "\\", kFullWidthBackslash = "\xEF\xBC\xBC";
    if (SameText(charset, "SJIS_0208"))
        return std::make_unique<TFirebirdEncoding>(std::string(charset), iconvName,
                                                   std::vector<TSwap>{{kBackslash, kFullWidthBackslash}}, false);
    if (SameText(charset, "EUCJ_0208"))
        return std::make_unique<TFirebirdEncoding>(std::string(charset), iconvName,
                                                   std::vector<TSwap>{{kBackslash, kFullWidthBackslash, false}}, true);
    if (SameText(charset, "KOI8U"))
        return std::make_unique<TFirebirdEncoding>(std::string(charset), iconvName,
                                                   std::vector<TSwap>{{"\xD1\x9E", "\xE2\x95\x9D"},
                                                                      {"\xD0\x8E", "\xE2\x95\xAC"}},
                                                   false);
    return MakeIconvEncoding(std::string(charset), iconvName);
}

} // namespace kdn2
