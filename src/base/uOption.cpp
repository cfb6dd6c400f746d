// Loading and saving the option object's table of settings.
#include "base/uOption.h"

#include <algorithm>
#include <type_traits>

#include "platform/uPlatform.h"

namespace kdn2 {

namespace {

struct NlsLang {
    int id;
    const char* value;
};

// Each row pairs a locale id with its NLS_LANG text; NlsLangForLocaleId scans the rows in order,
// so an id that is not listed gives the empty string.
constexpr NlsLang kNlsLang[] = {
    {1025, "ARABIC_SAUDI ARABIA.AR8ISO8859P6"},
    {1026, "BULGARIAN_BULGARIA.CL8MSWIN1251"},
    {1027, "CATALAN_CATALONIA.WE8MSWIN1252"},
    {1028, "TRADITIONAL CHINESE_TAIWAN.ZHT16MSWIN950"},
    {1029, "CZECH_CZECH REPUBLIC.EE8MSWIN1250"},
    {1030, "DANISH_DENMARK.WE8MSWIN1252"},
    {1031, "GERMAN_GERMANY.WE8MSWIN1252"},
    {1032, "GREEK_GREECE.EL8MSWIN1253"},
    {1033, "AMERICAN_AMERICA.WE8MSWIN1252"},
    {1034, "SPANISH_SPAIN.WE8MSWIN1252"},
    {1035, "FINNISH_FINLAND.WE8MSWIN1252"},
    {1036, "FRENCH_FRANCE.WE8MSWIN1252"},
    {1037, "HEBREW_ISRAEL.IW8MSWIN1255"},
    {1038, "HUNGARIAN_HUNGARY.EE8MSWIN1250"},
    {1039, "ICELANDIC_ICELAND.WE8MSWIN1252"},
    {1040, "ITALIAN_ITALY.WE8MSWIN1252"},
    {1041, "JAPANESE_JAPAN.JA16SJIS"},
    {1042, "KOREAN_KOREA.KO16MSWIN949"},
    {1043, "DUTCH_THE NETHERLANDS.WE8MSWIN1252"},
    {1044, "NORWEGIAN_NORWAY.WE8MSWIN1252"},
    {1045, "POLISH_POLAND.EE8MSWIN1250"},
    {1046, "BRAZILIAN PORTUGUESE_BRAZIL.WE8MSWIN1252"},
    {1048, "ROMANIAN_ROMANIA.EE8MSWIN1250"},
    {1049, "RUSSIAN_RUSSIA.CL8MSWIN1251"},
    {1050, "CROATIAN_CROATIA.EE8MSWIN1250"},
    {1051, "SLOVAK_SLOVAKIA.EE8MSWIN1250"},
    {1053, "SWEDISH_SWEDEN.WE8MSWIN1252"},
    {1054, "THAI_THAILAND.TH8TISASCII"},
    {1055, "TURKISH_TURKEY.TR8MSWIN1254"},
    {1057, "INDONESIAN_INDONESIA.WE8MSWIN1252"},
    {1058, "UKRAINIAN_UKRAINE.CL8MSWIN1251"},
    {1061, "ESTONIAN_ESTONIA.BLT8MSWIN1257"},
    {1062, "LATVIAN_LATVIA.BLT8MSWIN1257"},
    {1063, "LITHUANIAN_LITHUANIA.BLT8MSWIN1257"},
    {1066, "VIETNAMESE_VIETNAM.VN8MSWIN1258"},
    {2052, "SIMPLIFIED CHINESE_CHINA.ZHS16GBK"},
    {2057, "ENGLISH_UNITED KINGDOM.WE8MSWIN1252"},
    {2058, "MEXICAN SPANISH_MEXICO.WE8MSWIN1252"},
    {2067, "DUTCH_BELGIUM.WE8MSWIN1252"},
    {2070, "PORTUGUESE_PORTUGAL.WE8MSWIN1252"},
    {3081, "ENGLISH_AUSTRALIA.WE8ISO8859P1"},
    {3084, "CANADIAN FRENCH_CANADA.WE8MSWIN1252"},
    {4105, "ENGLISH_CANADA.WE8MSWIN1252"},
    {8202, "LATIN AMERICAN SPANISH_VENEZUELA.WE8MSWIN1252"},
    {14337, "ARABIC_UNITED ARAB EMIRATES.AR8MSWIN1256"},
};

// The two keys read only to derive the defaults of their successors.
struct LegacyKeys {
    bool SqlHistDMLOnly = false;
    int32_t SqlFormatCaseIdentifer = 0;
};

// A missing key and a stored value outside [lo, hi] both give def: with lo 0 and hi 2, a stored 5
// reads as def. The default itself is not checked against the range.
int32_t ReadIntegerOption(TSettings& store, const std::string& key, int32_t def, int64_t lo, int64_t hi)
{
    const int32_t value = store.ValueExists(key) ? store.ReadInteger(key) : def;
    return (value < lo || value > hi) ? def : value;
}

std::string ReadStringOption(TSettings& store, const std::string& key, const std::string& def)
{
    return store.ValueExists(key) ? store.ReadString(key) : def;
}

bool ReadBoolOption(TSettings& store, const std::string& key, bool def)
{
    return store.ValueExists(key) ? store.ReadBool(key) : def;
}

// Per kind: how a field is read and written.
template <typename T>
void ReadB(TSettings& s, T& field, const char* key, bool def, int64_t, int64_t)
{
    field = ReadBoolOption(s, key, def);
}
template <typename T>
void ReadI(TSettings& s, T& field, const char* key, int32_t def, int64_t lo, int64_t hi)
{
    field = ReadIntegerOption(s, key, def, lo, hi);
}
// No range here: the stored int32 is cast back to uint32, the reverse of WriteField's cast, so a
// stored -1 reads as 4294967295.
template <typename T>
void ReadU(TSettings& s, T& field, const char* key, uint32_t def, int64_t, int64_t)
{
    field = static_cast<uint32_t>(ReadIntegerOption(s, key, static_cast<int32_t>(def), INT32_MIN, INT32_MAX));
}
template <typename T>
void ReadC(TSettings& s, T& field, const char* key, TColor def, int64_t, int64_t)
{
    field = ReadIntegerOption(s, key, def, INT32_MIN, INT32_MAX);
}
template <typename T>
void ReadS(TSettings& s, T& field, const char* key, const std::string& def, int64_t, int64_t)
{
    field = ReadStringOption(s, key, def);
}
// The enum travels as int32: def is cast in, the result is cast back, and lo and hi keep stored
// values out of the enum's range.
template <typename T>
void ReadE(TSettings& s, T& field, const char* key, T def, int64_t lo, int64_t hi)
{
    field = static_cast<T>(ReadIntegerOption(s, key, static_cast<int32_t>(def), lo, hi));
}

// Two Booleans are stored as 0/1 integers, as earlier versions stored them.
bool IsIntegerStoredBool(std::string_view key)
{
    return key == "SqlFormatIndependentSemicolon" || key == "ExcelChangeEvenColor";
}

template <typename T>
void WriteField(TSettings& s, const char* key, const T& v)
{
    // The branch is chosen at compile time from the field's type. Integers, colors, unsigned
    // values and enums all fall to the last branch and are stored as int32.
    if constexpr (std::is_same_v<T, bool>) {
        if (IsIntegerStoredBool(key))
            s.WriteInteger(key, v ? 1 : 0);
        else
            s.WriteBool(key, v);
    } else if constexpr (std::is_same_v<T, std::string>) {
        s.WriteString(key, v);
    } else {
        s.WriteInteger(key, static_cast<int32_t>(v));
    }
}

} // namespace

// Returns the first matching row.
std::string NlsLangForLocaleId(int localeId)
{
    for (const auto& e : kNlsLang)
        if (e.id == localeId) return e.value;
    return {};
}

TKdOption::TKdOption() = default;

void TKdOption::LoadOption()
{
    auto store = OpenSettings("Option", true);
    // The system locale is consulted only when OracleNlsLang is stored as "*".
    LoadOption(*store, platform::GetSystemDefaultLCID());
}

void TKdOption::LoadOption(TSettings& store, int localeId)
{
    TKdOption& o = *this;
    LegacyKeys legacy;
    legacy.SqlHistDMLOnly = ReadBoolOption(store, "SqlHistDMLOnly", false);
    // Read before the field table expands; a stored value outside 0..2 gives 0.
    legacy.SqlFormatCaseIdentifer = ReadIntegerOption(store, "SqlFormatCaseIdentifer", 0, 0, 2);

#define KDN2_READ_OPTION(kind, type, field, key, def, lo, hi) Read##kind<type>(store, o.field, key, def, lo, hi);
    KDN2_OPTION_FIELDS(KDN2_READ_OPTION)
#undef KDN2_READ_OPTION

    GenFormFontCharset = 1;
    // These are set after the table, whatever the store holds.
    TableFillSpace = false;
    AiEnabled = false;

    // "*" asks for the value of the system locale. The result is written back, so the next load
    // reads that value, or the empty string for an unlisted locale, instead of "*".
    if (OracleNlsLang == "*") {
        OracleNlsLang = NlsLangForLocaleId(localeId);
        store.WriteString("OracleNlsLang", OracleNlsLang);
    }

    // Each step runs once, in order, and raises _FixIndex past itself: a stored 1 runs steps 2 and
    // 3 and ends at 3. The store is rewritten only when a step ran, so each step is kept.
    bool upgraded = false;
    if (_FixIndex < 1) {
        MySQLTextToString = false;
        _FixIndex = 1;
        upgraded = true;
    }
    if (_FixIndex < 2) {
        DBShowFocusMaker = false;
        _FixIndex = 2;
        upgraded = true;
    }
    if (_FixIndex < 3) {
        // Only the Consolas font has its ligature switched off; any other font keeps its setting.
        if (SqlEditorFontName == "Consolas") SqlEditorUseLigature = false;
        _FixIndex = 3;
        upgraded = true;
    }
    if (upgraded) SaveOption(store);
}

void TKdOption::SaveOption()
{
    auto store = OpenSettings("Option", true);
    SaveOption(*store);
}

void TKdOption::SaveOption(TSettings& store)
{
    // ExtraOption is a session switch and is never stored.
#define KDN2_WRITE_OPTION(kind, type, field, key, def, lo, hi) \
    if (std::string_view(key) != "ExtraOption") WriteField(store, key, field);
    // Every stored field is written, ExtraOption excepted, and then the key is closed.
    KDN2_OPTION_FIELDS(KDN2_WRITE_OPTION)
#undef KDN2_WRITE_OPTION
    store.CloseKey();
}

TAiPersona* TKdOption::AiSelectedPersona()
{
    // The cached pointer is returned only while AiPersonaList still holds it, so a removed persona
    // is never handed out.
    if (_AiSelectedPersona) {
        for (const auto& p : AiPersonaList)
            if (p.get() == _AiSelectedPersona) return _AiSelectedPersona;
    }
    // Otherwise the default index picks the persona when it is in range. With two personas and
    // index 2 the result is nullptr, and that result is cached.
    if (!AiPersonaList.empty() && AiDefaultPersonaIdx >= 0 &&
        AiDefaultPersonaIdx < static_cast<int32_t>(AiPersonaList.size()))
        _AiSelectedPersona = AiPersonaList[static_cast<size_t>(AiDefaultPersonaIdx)].get();
    else
        _AiSelectedPersona = nullptr;
    return _AiSelectedPersona;
}

TKdOption& Option()
{
    // Built once, on the first call, by the lambda. SqlEditorFontSizePct starts at 100 instead of
    // the 0 a plain TKdOption has. Nothing is loaded here: LoadOption must be called on the
    // instance.
    static TKdOption instance = [] {
        TKdOption o;
        o.SqlEditorFontSizePct = 100;
        return o;
    }();
    return instance;
}

} // namespace kdn2
