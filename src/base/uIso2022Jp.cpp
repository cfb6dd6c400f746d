// ISO-2022-JP over CP932: escape-sequence state machine and the Shift_JIS <-> JIS row arithmetic.
#include "base/uIso2022Jp.h"

#include <unordered_map>

namespace kdn2::platform {

namespace {

constexpr std::string_view kToAscii = "\x1B(B";
constexpr std::string_view kToKana = "\x1B(I";
constexpr std::string_view kToJis = "\x1B$B";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Mode { Ascii, Kana, Jis };

bool IsSjisLead(unsigned b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

bool IsSjisTrail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Shift_JIS leads 0x81-0x9F and 0xE0-0xEF cover the 94 JIS rows; later leads have no JIS row.
bool HasJisRow(unsigned lead) { return (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF); }

void JisToSjis(unsigned j1, unsigned j2, std::string& out)
{
    const unsigned s1 = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
    const unsigned s2 = (j1 & 1) ? j2 + (j2 < 0x60 ? 0x1F : 0x20) : j2 + 0x7E;
    out += static_cast<char>(s1);
    out += static_cast<char>(s2);
}

void SjisToJis(unsigned s1, unsigned s2, std::string& out)
{
    const unsigned base = s1 <= 0x9F ? s1 - 0x70 : s1 - 0xB0;
    if (s2 < 0x9F) {
        out += static_cast<char>(base * 2 - 1);
        out += static_cast<char>(s2 - (s2 >= 0x80 ? 0x20 : 0x1F));
    } else {
        out += static_cast<char>(base * 2);
        out += static_cast<char>(s2 - 0x7E);
    }
}

} // namespace

Iso2022JpCodec::Iso2022JpCodec() : m_Decoder("UTF-8", "CP932"), m_Encoder("CP932", "UTF-8") {}

uint16_t Iso2022JpCodec::IbmTwin(uint16_t sjis) const
{
    // CP932 writes the IBM extensions (leads 0xFA-0xFC) for characters that also sit in JIS rows (NEC row 13,
    // the NEC-selected rows 89-92, or JIS X 0208 itself); the JIS form needs that other code.
    std::call_once(m_TwinsBuilt, [this] {
        std::unordered_map<std::string, uint16_t> byText;
        std::string code(2, '\0');
        for (unsigned lead = 0x81; lead <= 0xEF; ++lead) {
            if (!HasJisRow(lead)) continue;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!IsSjisTrail(trail)) continue;
                code[0] = static_cast<char>(lead);
                code[1] = static_cast<char>(trail);
                std::string text = m_Decoder.Convert(code);
                if (text.find(kReplacement) == std::string::npos)
                    byText.emplace(std::move(text), static_cast<uint16_t>(lead << 8 | trail));
            }
        }
        for (unsigned lead = 0xFA; lead <= 0xFC; ++lead)
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                if (!IsSjisTrail(trail)) continue;
                code[0] = static_cast<char>(lead);
                code[1] = static_cast<char>(trail);
                const std::string text = m_Decoder.Convert(code);
                auto it = byText.find(text);
                if (text.find(kReplacement) == std::string::npos && it != byText.end())
                    m_IbmTwins.emplace(static_cast<uint16_t>(lead << 8 | trail), it->second);
            }
    });
    auto it = m_IbmTwins.find(sjis);
    return it == m_IbmTwins.end() ? 0 : it->second;
}

std::string Iso2022JpCodec::Decode(std::string_view bytes, size_t* pFirstBad) const
{
    std::string out;
    std::string sjis;       // pending CP932 bytes, decoded in one go
    size_t pendingFrom = 0; // where the pending bytes began in the input
    size_t i = 0;
    if (pFirstBad) *pFirstBad = std::string_view::npos;
    auto note = [&](size_t at) {
        if (pFirstBad && *pFirstBad == std::string_view::npos) *pFirstBad = at;
    };
    auto flush = [&] {
        size_t bad = std::string_view::npos;
        out += m_Decoder.Convert(sjis, &bad);
        // Shifted pairs change length: the pending stretch's start is as near as the input can be named.
        if (bad != std::string_view::npos) note(pendingFrom);
        sjis.clear();
        pendingFrom = i + 1;
    };
    auto bad = [&] {
        flush();
        note(i);
        out += kReplacement;
    };
    auto at = [&](size_t i) -> unsigned { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };

    Mode mode = Mode::Ascii;
    bool shiftedOut = false; // SO ... SI kana of the 7-bit variant
    for (; i < bytes.size(); ++i) {
        if (sjis.empty()) pendingFrom = i;
        const unsigned b = at(i);
        if (b == 0x1B) {
            const std::string_view rest = bytes.substr(i + 1);
            auto designates = [&](std::string_view seq) { return rest.substr(0, seq.size()) == seq; };
            if (designates("$B") || designates("$@")) {
                mode = Mode::Jis;
                i += 2;
            } else if (designates("$(B") || designates("$(@")) {
                mode = Mode::Jis;
                i += 3;
            } else if (designates("(B") || designates("(J")) {
                mode = Mode::Ascii;
                i += 2;
            } else if (designates("(I")) {
                mode = Mode::Kana;
                i += 2;
            } else if (designates("&@")) {
                i += 2; // revision announcement before ESC $ B
            } else {
                bad(); // an escape of another character set (JIS X 0212, ESC x): its bytes would mean nothing here
            }
        } else if (b == 0x0E) {
            shiftedOut = true;
        } else if (b == 0x0F) {
            shiftedOut = false;
        } else if (b < 0x21 || (b == 0x7F && mode != Mode::Jis)) {
            sjis += static_cast<char>(b); // controls and blanks mean the same in every mode
        } else if (b >= 0x80) {
            // A 7-bit code: an 8-bit byte is text of another encoding (EUC-JP, Shift_JIS), not half-width kana.
            bad();
        } else if (shiftedOut || mode == Mode::Kana) {
            if (b <= 0x5F)
                sjis += static_cast<char>(b + 0x80);
            else
                bad();
        } else if (mode == Mode::Jis) {
            const unsigned b2 = at(i + 1);
            if (b <= 0x7E && b2 >= 0x21 && b2 <= 0x7E) {
                JisToSjis(b, b2, sjis);
                ++i;
            } else {
                bad();
            }
        } else {
            sjis += static_cast<char>(b);
        }
    }
    flush();
    return out;
}

std::string Iso2022JpCodec::Encode(std::string_view text, size_t* pFirstBad) const
{
    const std::string sjis = m_Encoder.Convert(text, pFirstBad);
    std::string out;
    out.reserve(sjis.size() + 16);
    Mode mode = Mode::Ascii;
    auto enter = [&](Mode m) {
        if (mode == m) return;
        mode = m;
        out += m == Mode::Ascii ? kToAscii : m == Mode::Kana ? kToKana : kToJis;
    };
    for (size_t i = 0; i < sjis.size(); ++i) {
        const unsigned b = static_cast<unsigned char>(sjis[i]);
        if (b < 0x80) {
            enter(Mode::Ascii);
            out += static_cast<char>(b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            enter(Mode::Kana);
            out += static_cast<char>(b - 0x80);
        } else if (IsSjisLead(b) && i + 1 < sjis.size()) {
            unsigned lead = b;
            unsigned trail = static_cast<unsigned char>(sjis[++i]);
            if (!HasJisRow(lead)) {
                // User-defined characters have no JIS row; IBM extensions use their twin in the JIS rows.
                const uint16_t twin = lead >= 0xFA ? IbmTwin(static_cast<uint16_t>(lead << 8 | trail)) : 0;
                if (twin == 0) {
                    enter(Mode::Ascii);
                    out += '?';
                    continue;
                }
                lead = twin >> 8;
                trail = twin & 0xFF;
            }
            enter(Mode::Jis);
            SjisToJis(lead, trail, out);
        } else {
            enter(Mode::Ascii);
            out += '?';
        }
    }
    enter(Mode::Ascii);
    return out;
}

} // namespace kdn2::platform
