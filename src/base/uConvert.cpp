// The encoding catalogue over iconv.
#include "base/uConvert.h"

#include <vector>

#include "platform/uIconv.h"
#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

// UTF-8 itself: text passes through; only the preamble differs between "UTF-8" and "UTF-8N".
class TUTF8Encoding : public TEncoding {
public:
    TUTF8Encoding(std::string name, bool withBom) : m_sName(std::move(name)), m_bBom(withBom) {}
    std::string GetPreamble() const override { return m_bBom ? "\xEF\xBB\xBF" : ""; }
    std::string GetString(std::string_view bytes) const override { return std::string(bytes); }
    std::string GetBytes(std::string_view text) const override { return std::string(text); }
    std::string Name() const override { return m_sName; }

private:
    std::string m_sName;
    bool m_bBom;
};

// Any charset iconv knows.
class TIconvEncoding : public TEncoding {
public:
    TIconvEncoding(std::string name, const std::string& charset, std::string preamble)
        : m_sName(std::move(name)), m_Decoder("UTF-8", charset), m_Encoder(charset, "UTF-8"),
          m_sPreamble(std::move(preamble))
    {
    }
    std::string GetPreamble() const override { return m_sPreamble; }
    std::string GetString(std::string_view bytes) const override { return m_Decoder.Convert(bytes); }
    std::string GetBytes(std::string_view text) const override { return m_Encoder.Convert(text); }
    std::string Name() const override { return m_sName; }

private:
    std::string m_sName;
    platform::IconvCodec m_Decoder;
    platform::IconvCodec m_Encoder;
    std::string m_sPreamble;
};

struct Catalogue {
    TStringList names;
    TStringList displayNames;
    std::vector<std::unique_ptr<TEncoding>> encodings;

    void Add(std::string name, std::string display, std::unique_ptr<TEncoding> enc)
    {
        names.push_back(std::move(name));
        displayNames.push_back(std::move(display));
        encodings.push_back(std::move(enc));
    }
};

const TEncoding* Utf8N()
{
    static const TUTF8Encoding instance("UTF-8N", false);
    return &instance;
}

Catalogue& GetCatalogue()
{
    static Catalogue cat = [] {
        Catalogue c;
        // Entry 0 stands for the system code page: the locale's charset. It never takes the name "UTF-8",
        // which means UTF-8 with a byte-order mark.
        try {
            const std::string cs = platform::GetLocaleCharset();
            if (cs == "UTF-8")
                c.Add("UTF-8 (Locale)", "UTF-8 (Locale)", std::make_unique<TUTF8Encoding>("UTF-8 (Locale)", false));
            else
                c.Add(cs, cs, std::make_unique<TIconvEncoding>(cs, cs, ""));
        } catch (const std::exception&) {
        }
        c.Add("UTF-8", "UTF-8", std::make_unique<TUTF8Encoding>("UTF-8", true));
        c.Add("UTF-8N", "UTF-8 (Non BOM)", std::make_unique<TUTF8Encoding>("UTF-8N", false));
        auto addIconv = [&](const char* name, const char* display, const char* charset, std::string bom) {
            try {
                c.Add(name, display, std::make_unique<TIconvEncoding>(name, charset, std::move(bom)));
            } catch (const std::exception&) {
            }
        };
        addIconv("UTF-16LE", "UTF-16 (LE)", "UTF-16LE", "\xFF\xFE");
        addIconv("UTF-16BE", "UTF-16 (BE)", "UTF-16BE", "\xFE\xFF");
        addIconv("ISO-2022-JP", "JIS", "ISO-2022-JP", "");
        addIconv("EUC-JP", "EUC-JP", "EUC-JP-MS", "");
        addIconv("Shift_JIS", "Shift_JIS (MS932)", "CP932", "");
        return c;
    }();
    return cat;
}

} // namespace

const TEncoding* TUTF8NEncoding::GetEncoding()
{
    return Utf8N();
}

const TStringList& GetEncodingList()
{
    return GetCatalogue().names;
}

const TStringList& GetEncodingDisplayNameList()
{
    return GetCatalogue().displayNames;
}

const TEncoding* GetEncodingByIndex(int index)
{
    const auto& cat = GetCatalogue();
    if (index < 0 || static_cast<size_t>(index) >= cat.encodings.size()) return nullptr;
    return cat.encodings[static_cast<size_t>(index)].get();
}

const TEncoding* GetDefaultEncoding()
{
    return GetEncodingByIndex(0);
}

const TEncoding* GetEncodingByName(std::string_view name)
{
    if (name.empty()) return GetDefaultEncoding();
    const auto& cat = GetCatalogue();
    for (const TStringList* list : {&cat.names, &cat.displayNames})
        for (size_t i = 0; i < list->size(); ++i)
            if (SameText((*list)[i], name)) return cat.encodings[i].get();
    return nullptr;
}

const TEncoding* DetectEncoding(std::string_view bytes, size_t count)
{
    auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
    if (count >= 3 && starts("\xEF\xBB\xBF")) return GetEncodingByName("UTF-8");
    if (bytes.size() >= 2 && starts("\xFF\xFE")) return GetEncodingByName("UTF-16LE");
    if (bytes.size() >= 2 && starts("\xFE\xFF")) return GetEncodingByName("UTF-16BE");
    return nullptr;
}

std::string DecodeBytes(std::string_view bytes, size_t count, const TEncoding* encoding)
{
    count = std::min(count, bytes.size());
    if (!encoding) encoding = DetectEncoding(bytes, count);
    if (!encoding) encoding = GetDefaultEncoding();
    return encoding->GetString(bytes.substr(0, count));
}

} // namespace kdn2
