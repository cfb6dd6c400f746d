// The encoding catalogue over iconv, the UTF-8 encodings and encoding detection.
#include "base/uConvert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/uIconv.h"
#include "base/uIso2022Jp.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s, 0 when it is not one.
size_t ValidSequenceLength(std::string_view s)
{
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 < lo || b1 > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
    return len;
}

// The end of the run of ASCII bytes that starts at i: most of any text, passed over eight bytes at a time.
size_t AsciiRunEnd(std::string_view s, size_t i)
{
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    for (uint64_t word = 0; i + sizeof word <= s.size(); i += sizeof word) {
        std::memcpy(&word, s.data() + i, sizeof word);
        if (word & kHighBits) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

// s with every invalid UTF-8 byte replaced by U+FFFD; valid text is returned as it is. nBadOffset receives the
// offset of the first invalid byte, or npos.
std::string ValidUtf8(std::string_view s, size_t& nBadOffset)
{
    size_t i = 0;
    while ((i = AsciiRunEnd(s, i)) < s.size()) {
        const size_t n = ValidSequenceLength(s.substr(i));
        if (n == 0) break;
        i += n;
    }
    nBadOffset = i == s.size() ? std::string_view::npos : i;
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        const size_t n = ValidSequenceLength(s.substr(i));
        if (n == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

} // namespace

std::string EscapeNonText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = ValidSequenceLength(s.substr(i));
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 0x0F]};
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string ReplaceInvalidUtf8(std::string_view s)
{
    size_t nBadOffset = 0;
    return ValidUtf8(s, nBadOffset);
}

size_t FirstInvalidUtf8(std::string_view s)
{
    for (size_t i = 0; (i = AsciiRunEnd(s, i)) < s.size();) {
        const size_t n = ValidSequenceLength(s.substr(i));
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool IsValidUtf8(std::string_view s) { return FirstInvalidUtf8(s) == std::string_view::npos; }

namespace {

// Encodes text so that decoding the bytes gives the text back. A converter may write a character as a look-alike
// of the charset (a best-fit form such as the full-width tilde for the wave dash); the file would then read back
// as other text, so such a character counts as one the encoding cannot hold: it becomes "?" and nBadOffset
// receives the text offset of the first of them, or npos.
template <typename EncodeFn, typename DecodeFn>
std::string EncodeReadingBack(std::string_view text, size_t& nBadOffset, EncodeFn encode, DecodeFn decode)
{
    std::string bytes = encode(text, nBadOffset);
    size_t ignored;
    if (nBadOffset == std::string_view::npos && decode(bytes, ignored) == text) return bytes;
    // Only text holding such a character pays for the walk one character at a time.
    std::string readable;
    readable.reserve(text.size());
    nBadOffset = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        size_t n = ValidSequenceLength(text.substr(i));
        if (n == 0) n = 1;
        const std::string_view ch = text.substr(i, n);
        size_t bad;
        const std::string one = encode(ch, bad);
        if (bad == std::string_view::npos && decode(one, ignored) == ch) {
            readable += ch;
        } else {
            if (nBadOffset == std::string_view::npos) nBadOffset = i;
            readable += '?';
        }
        i += n;
    }
    return encode(readable, ignored);
}

// Any charset iconv knows.
class TIconvEncoding : public TEncoding {
public:
    TIconvEncoding(std::string name, const std::string& charset, std::string preamble)
        : m_sName(std::move(name)), m_Decoder("UTF-8", charset), m_Encoder(charset, "UTF-8"),
          m_sPreamble(std::move(preamble)), m_bUnicode(StartsText("UTF-", charset))
    {
    }
    std::string GetPreamble() const override { return m_sPreamble; }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        return m_Decoder.Convert(bytes, &nBadOffset);
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        // The Unicode forms hold every character as itself.
        if (m_bUnicode) return m_Encoder.Convert(text, &nBadOffset);
        return EncodeReadingBack(
            text, nBadOffset, [&](std::string_view t, size_t& bad) { return m_Encoder.Convert(t, &bad); },
            [&](std::string_view b, size_t& bad) { return m_Decoder.Convert(b, &bad); });
    }
    std::string Name() const override { return m_sName; }

private:
    std::string m_sName;
    platform::IconvCodec m_Decoder;
    platform::IconvCodec m_Encoder;
    std::string m_sPreamble;
    bool m_bUnicode;
};

// ISO-2022-JP as code page 50221 has it: half-width kana and the NEC special characters survive.
class TIso2022JpEncoding : public TEncoding {
public:
    std::string GetPreamble() const override { return {}; }
    std::string Decode(std::string_view bytes, size_t& nBadOffset) const override
    {
        return m_Codec.Decode(bytes, &nBadOffset);
    }
    std::string Encode(std::string_view text, size_t& nBadOffset) const override
    {
        return EncodeReadingBack(
            text, nBadOffset, [&](std::string_view t, size_t& bad) { return m_Codec.Encode(t, &bad); },
            [&](std::string_view b, size_t& bad) { return m_Codec.Decode(b, &bad); });
    }
    bool IsStateful() const override { return true; }
    std::string Name() const override { return "ISO-2022-JP"; }

private:
    platform::Iso2022JpCodec m_Codec;
};

struct Catalogue {
    TStringList names;
    TStringList displayNames;
    std::vector<const TEncoding*> encodings;
    std::vector<std::unique_ptr<TEncoding>> owned;

    bool Has(std::string_view name) const
    {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
    }
    void Add(std::string name, std::string display, const TEncoding* enc)
    {
        names.push_back(std::move(name));
        displayNames.push_back(std::move(display));
        encodings.push_back(enc);
    }
    void Add(std::string name, std::string display, std::unique_ptr<TEncoding> enc)
    {
        Add(std::move(name), std::move(display), enc.get());
        owned.push_back(std::move(enc));
    }
};

std::unique_ptr<TEncoding> MakeAnsiEncoding(const TAnsiEntry& entry)
{
    // On Linux the locale's UTF-8 is UTF-8 to the user, whatever Windows code page the catalogue calls it.
    if (entry.Charset == "UTF-8") return std::make_unique<TUTF8NEncoding>(entry.Name, "UTF-8");
    return std::make_unique<TIconvEncoding>(entry.Name, entry.Charset, "");
}

Catalogue BuildCatalogue()
{
    Catalogue c;
    // Entry 0 stands for the locale's charset and writes no byte-order mark. A charset iconv cannot convert
    // leaves it out, and "UTF-8" becomes entry 0.
    try {
        for (const auto& entry : AnsiEntriesForCharset(platform::GetLocaleCharset()))
            c.Add(entry.Name, entry.DisplayName, MakeAnsiEncoding(entry));
    } catch (const Exception&) {
        // The Exception IconvCodec raises for a charset this system's iconv does not know: the entry is left out.
    }
    // Each of the others on its own; an entry the locale's charset already gave is not repeated. Shift_JIS and
    // EUC-JP are there on every locale so that Japanese files read right anywhere.
    auto add = [&](const char* name, const char* display, auto make) {
        if (c.Has(name)) return;
        try {
            c.Add(name, display, make());
        } catch (const Exception&) {
            // The Exception IconvCodec raises for a charset this system's iconv does not know: the entry is left out.
        }
    };
    auto iconvEntry = [](const char* name, const char* charset, std::string_view bom) {
        return [=] { return std::make_unique<TIconvEncoding>(name, charset, std::string(bom)); };
    };
    add("UTF-8", "UTF-8", [] { return static_cast<const TEncoding*>(TUTF8Encoding::GetEncoding()); });
    add("UTF-8N", "UTF-8 (Non BOM)", [] { return static_cast<const TEncoding*>(TUTF8NEncoding::GetEncoding()); });
    add("UTF-16LE", "UTF-16 (LE)", iconvEntry("UTF-16LE", "UTF-16LE", "\xFF\xFE"));
    add("UTF-16BE", "UTF-16 (BE)", iconvEntry("UTF-16BE", "UTF-16BE", "\xFE\xFF"));
    add("ISO-2022-JP", "JIS", [] { return std::make_unique<TIso2022JpEncoding>(); });
    // glibc's EUC-JP and SHIFT_JIS lose the Windows forms of the wave dash, dashes and NEC characters.
    add("EUC-JP", "EUC-JP", iconvEntry("EUC-JP", "EUC-JP-MS", ""));
    add("Shift_JIS", "Shift_JIS (MS932)", iconvEntry("Shift_JIS", "CP932", ""));
    return c;
}

const Catalogue& GetCatalogue()
{
    // Built once before any thread asks, then only read. The shared UTF-8 instances are made first so that
    // they outlive the catalogue.
    static const Catalogue cat = [] {
        TUTF8Encoding::GetEncoding();
        TUTF8NEncoding::GetEncoding();
        return BuildCatalogue();
    }();
    return cat;
}

// Windows code pages with a name of their own as the first catalogue entry.
struct NamedCodePage {
    int codePage;
    std::string_view name;
    std::string_view display;
    std::string_view charset;
};

constexpr NamedCodePage kNamedCodePages[] = {
    {852, "IBM852", "IBM852", "IBM852"},
    {866, "IBM866", "IBM866", "IBM866"},
    {932, "Shift_JIS", "Shift_JIS (MS932)", "CP932"},
    {936, "GB_2312-80", "GB_2312-80", "CP936"},
    {949, "ks_c_5601-1987", "ks_c_5601-1987 (Korean)", "CP949"},
    {950, "Big5", "BIG5 (Chinese)", "CP950"},
    {1258, "Windows-1258", "Windows-1258 (Viet Nam)", "CP1258"},
    {1361, "Johab", "Johab (Korean)", "JOHAB"},
    {20866, "KOI8-R", "KOI8-R", "KOI8-R"},
    {28592, "ISO-8859-2", "ISO-8859-2", "ISO-8859-2"},
    {54936, "GB18030", "Chinese Simplified (GB18030)", "GB18030"},
    {65001, "Windows-65001", "Windows-65001", "UTF-8"},
};

// Locale charsets that are Windows code pages under another name.
struct CharsetCodePage {
    std::string_view charset;
    int codePage;
};

constexpr CharsetCodePage kCharsetCodePages[] = {
    {"UTF-8", 65001},  {"UTF8", 65001},      {"SHIFT_JIS", 932}, {"SHIFT-JIS", 932},    {"SJIS", 932},
    {"MS_KANJI", 932}, {"WINDOWS-31J", 932}, {"GB2312", 936},    {"EUC-CN", 936},       {"EUCCN", 936},
    {"GBK", 936},      {"EUC-KR", 949},      {"EUCKR", 949},     {"UHC", 949},          {"BIG5", 950},
    {"BIG-5", 950},    {"JOHAB", 1361},      {"KOI8-R", 20866},  {"ISO-8859-2", 28592}, {"ISO8859-2", 28592},
    {"LATIN2", 28592}, {"IBM852", 852},      {"IBM866", 866},    {"GB18030", 54936},
};

// The Windows code page a charset is, 0 when it is none.
int CodePageOf(std::string_view charset)
{
    const std::string upper = UpperCase(charset);
    for (const auto& e : kCharsetCodePages)
        if (e.charset == upper) return e.codePage;
    for (std::string_view prefix : {"WINDOWS-", "CP", "MS"}) {
        if (upper.size() > prefix.size() && upper.compare(0, prefix.size(), prefix) == 0) {
            const std::string digits = upper.substr(prefix.size());
            if (digits.size() <= 5 &&
                std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                return std::stoi(digits);
        }
    }
    return 0;
}

} // namespace

TUTF8Encoding::TUTF8Encoding(std::string name) : m_sName(std::move(name)) {}

const TUTF8Encoding* TUTF8Encoding::GetEncoding()
{
    static const TUTF8Encoding instance;
    return &instance;
}

std::string TUTF8Encoding::GetPreamble() const { return std::string(kUtf8Bom); }

std::string TUTF8Encoding::GetReadPreamble() const { return std::string(kUtf8Bom); }

std::string TUTF8Encoding::Decode(std::string_view bytes, size_t& nBadOffset) const
{
    return ValidUtf8(bytes, nBadOffset);
}

std::string TUTF8Encoding::Encode(std::string_view text, size_t& nBadOffset) const
{
    // Text inside the program is valid UTF-8, and UTF-8 holds every character.
    nBadOffset = std::string_view::npos;
    return std::string(text);
}

std::string TUTF8Encoding::Name() const { return m_sName; }

TUTF8NEncoding::TUTF8NEncoding(std::string name, std::string messageName)
    : TUTF8Encoding(std::move(name)), m_sMessageName(std::move(messageName))
{
}

const TUTF8NEncoding* TUTF8NEncoding::GetEncoding()
{
    static const TUTF8NEncoding instance;
    return &instance;
}

std::string TUTF8NEncoding::GetPreamble() const { return {}; }

std::string TUTF8NEncoding::MessageName() const { return m_sMessageName.empty() ? Name() : m_sMessageName; }

std::vector<TAnsiEntry> AnsiEntriesForCharset(std::string_view charset)
{
    auto fromTable = [](int codePage) -> std::optional<TAnsiEntry> {
        for (const auto& e : kNamedCodePages)
            if (e.codePage == codePage)
                return TAnsiEntry{std::string(e.name), std::string(e.display), std::string(e.charset)};
        return std::nullopt;
    };
    const int codePage = CodePageOf(charset);
    if (codePage == 936) return {*fromTable(936), *fromTable(54936)};
    if (auto entry = fromTable(codePage)) return {*entry};
    if (codePage != 0) {
        const std::string name = "Windows-" + std::to_string(codePage);
        return {{name, name, std::string(charset)}};
    }
    // EUC-JP is the catalogue's own EUC-JP, Windows forms included.
    if (SameText(charset, "EUC-JP") || SameText(charset, "EUCJP")) return {{"EUC-JP", "EUC-JP", "EUC-JP-MS"}};
    return {{std::string(charset), std::string(charset), std::string(charset)}};
}

std::unique_ptr<TEncoding> MakeIconvEncoding(std::string name, const std::string& charset)
{
    return std::make_unique<TIconvEncoding>(std::move(name), charset, "");
}

const TStringList& GetEncodingList() { return GetCatalogue().names; }

const TStringList& GetEncodingDisplayNameList() { return GetCatalogue().displayNames; }

const TEncoding* GetEncodingByIndex(int index)
{
    const auto& cat = GetCatalogue();
    if (index < 0 || static_cast<size_t>(index) >= cat.encodings.size()) return nullptr;
    return cat.encodings[static_cast<size_t>(index)];
}

const TEncoding* GetDefaultEncoding() { return GetEncodingByIndex(0); }

const TEncoding* GetEncodingByName(std::string_view name)
{
    if (name.empty()) return GetDefaultEncoding();
    const auto& cat = GetCatalogue();
    for (const TStringList* list : {&cat.names, &cat.displayNames})
        for (size_t i = 0; i < list->size(); ++i)
            if (SameText((*list)[i], name)) return cat.encodings[i];
    return nullptr;
}

namespace {

// UTF-8 is plausible when the first 10 KiB hold no ESC, no broken sequence and at least 15 bytes of 0x80 or more.
bool LooksLikeUtf8(std::string_view bytes)
{
    const size_t n = std::min<size_t>(bytes.size(), 10240);
    size_t highBytes = 0;
    int expected = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) ++highBytes;
        if (expected > 0) {
            if ((b & 0xC0) != 0x80) return false;
            --expected;
        } else if (b == 0x1B) {
            return false;
        } else if (b < 0x80) {
            // nothing expected
        } else if (b >= 0xFC) {
            expected = 5;
        } else if (b >= 0xF8) {
            expected = 4;
        } else if (b >= 0xF0) {
            expected = 3;
        } else if (b >= 0xE0) {
            expected = 2;
        } else if (b >= 0xC0) {
            expected = 1;
        } else {
            return false; // a continuation byte where a character should start
        }
    }
    return highBytes >= 15;
}

bool In(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// The byte scan that tells ISO-2022-JP, Shift_JIS and EUC-JP apart; the first decision the catalogue can
// serve wins.
const TEncoding* ScanJapanese(std::string_view bytes, size_t count)
{
    size_t i = 0;
    // The byte at position p, or nothing past the examined bytes.
    auto at = [&](size_t p) -> std::optional<unsigned> {
        if (p >= count) return std::nullopt;
        return static_cast<unsigned char>(bytes[p]);
    };
    while (i < count) {
        const unsigned b = *at(i);
        const char* decision = nullptr;
        if (b == 0x1B) {
            const auto c = at(i + 1);
            if (!c) break;
            ++i;
            if (*c == '$') {
                const auto d = at(i + 1);
                if (!d) break;
                ++i;
                if (*d == 'B' || *d == '@') decision = "ISO-2022-JP";
            }
        } else if (b <= 0x07 || b == 0xFF) {
            decision = "UTF-8";
        } else if (In(b, 0x81, 0x8D) || In(b, 0x8F, 0x9F)) {
            decision = "Shift_JIS";
        } else if (b == 0x8E) {
            const auto c = at(i + 1);
            if (!c) break;
            ++i;
            if (In(*c, 0x40, 0x7E) || In(*c, 0x80, 0xA0) || In(*c, 0xE0, 0xFC)) decision = "Shift_JIS";
        } else if (In(b, 0xA1, 0xDF)) {
            const auto c = at(i + 1);
            if (!c) break;
            ++i;
            if (In(*c, 0xF0, 0xFE)) {
                decision = "EUC-JP";
            } else if (In(*c, 0xE0, 0xEF)) {
                // Walk the run of bytes from 0x40 up; the last telling byte decides.
                for (;;) {
                    const auto d = at(i);
                    if (!d || *d < 0x40) break;
                    if (In(*d, 0x81, 0x8D) || In(*d, 0x8F, 0x9C))
                        decision = "Shift_JIS";
                    else if (In(*d, 0xFD, 0xFE))
                        decision = "EUC-JP";
                    ++i;
                }
                // The byte that ended the walk has been looked at and is passed over below.
            } else if (*c <= 0x9F) {
                decision = "Shift_JIS";
            }
        } else if (In(b, 0xF0, 0xFE)) {
            decision = "EUC-JP";
        } else if (In(b, 0xE0, 0xEF)) {
            const auto c = at(i + 1);
            if (!c) break;
            ++i;
            if (In(*c, 0x40, 0x7E) || In(*c, 0x80, 0xA0))
                decision = "Shift_JIS";
            else if (In(*c, 0xFD, 0xFE))
                decision = "EUC-JP";
        }
        if (decision)
            if (const TEncoding* enc = GetEncodingByName(decision)) return enc;
        ++i;
    }
    return nullptr;
}

} // namespace

std::string ByteOrderMarkName(std::string_view bytes)
{
    auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
    // UTF-32LE's mark begins with UTF-16LE's: the longer marks are looked for first.
    if (starts(std::string_view("\xFF\xFE\0\0", 4))) return "UTF-32LE";
    if (starts(std::string_view("\0\0\xFE\xFF", 4))) return "UTF-32BE";
    if (starts(kUtf8Bom)) return "UTF-8";
    if (starts("\xFF\xFE")) return "UTF-16LE";
    if (starts("\xFE\xFF")) return "UTF-16BE";
    return {};
}

const TEncoding* EncodingByBom(std::string_view bytes)
{
    const std::string marked = ByteOrderMarkName(bytes);
    // No encoding of the catalogue reads UTF-32: its marks choose none.
    return marked.empty() || marked.starts_with("UTF-32") ? nullptr : GetEncodingByName(marked);
}

const TEncoding* DetectEncoding(std::string_view bytes, size_t count)
{
    count = std::min(count, bytes.size());
    // The UTF-8 mark counts only inside the examined bytes; the UTF-16 marks wherever the buffer holds them.
    if (const TEncoding* e = EncodingByBom(bytes); e && (count >= 3 || e->Name() != "UTF-8")) return e;
    if (LooksLikeUtf8(bytes)) return GetEncodingByName("UTF-8N");
    return ScanJapanese(bytes, count);
}

void CheckByteOrderMark(const TEncoding& encoding, std::string_view bytes, std::string_view sSource)
{
    const std::string marked = ByteOrderMarkName(bytes);
    if (marked.empty()) return;
    const std::string own = encoding.GetReadPreamble();
    const bool utf16 = own == "\xFF\xFE" || own == "\xFE\xFF";
    // UTF-32 is read by no encoding; a UTF-16 reader would take any other mark's bytes for characters.
    if (!marked.starts_with("UTF-32") && !(utf16 && marked != encoding.Name())) return;
    throw Exception(fmt::format("'{}' is not valid {}: byte offset 0 holds the byte-order mark of {}.", sSource,
                                encoding.MessageName(), marked));
}

std::string DecodeStrict(const TEncoding& encoding, std::string_view bytes, std::string_view sSource,
                         uint64_t nBaseOffset)
{
    size_t bad;
    std::string text = encoding.Decode(bytes, bad);
    if (bad != std::string_view::npos)
        throw Exception(
            fmt::format("'{}' is not valid {}: byte offset {}.", sSource, encoding.MessageName(), nBaseOffset + bad));
    return text;
}

std::string CharacterAt(std::string_view text, size_t offset)
{
    if (offset >= text.size()) return {};
    const std::string_view rest = text.substr(offset);
    const size_t n = ValidSequenceLength(rest);
    const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(rest[i])); };
    // A byte that begins no character is named by its value: printed as it is it would garble the message.
    if (n == 0) return fmt::format("byte 0x{:02X} (not valid UTF-8)", b(0));
    uint32_t code = b(0);
    if (n == 2)
        code = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    else if (n == 3)
        code = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    else if (n == 4)
        code = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    return fmt::format("'{}' (U+{:04X})", rest.substr(0, n), code);
}

std::string DecodeBytes(std::string_view bytes, size_t count, const TEncoding* encoding)
{
    count = std::min(count, bytes.size());
    if (!encoding) encoding = DetectEncoding(bytes, count);
    if (!encoding) encoding = GetDefaultEncoding();
    return encoding->GetString(bytes.substr(0, count));
}

} // namespace kdn2
