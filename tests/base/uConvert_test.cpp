// The encoding catalogue, the codecs behind its entries, and encoding detection.
#include "base/uConvert.h"

#include <gtest/gtest.h>

#include "platform/uPlatform.h"
#include "support/JapaneseText.h"

namespace kdn2 {
namespace {

using namespace std::string_literals;

using test::kWaveDashText;

TEST(EncodingCatalogue, ListsEntriesInOrderAfterTheLocaleEntry)
{
    TStringList expected, expectedDisplay;
    for (const auto& e : AnsiEntriesForCharset(platform::GetLocaleCharset())) {
        expected.push_back(e.Name);
        expectedDisplay.push_back(e.DisplayName);
    }
    const std::pair<const char*, const char*> fixed[] = {
        {"UTF-8", "UTF-8"},
        {"UTF-8N", "UTF-8 (Non BOM)"},
        {"UTF-16LE", "UTF-16 (LE)"},
        {"UTF-16BE", "UTF-16 (BE)"},
        {"ISO-2022-JP", "JIS"},
        {"EUC-JP", "EUC-JP"},
        {"Shift_JIS", "Shift_JIS (MS932)"},
    };
    for (const auto& [name, display] : fixed) {
        if (std::find(expected.begin(), expected.end(), name) != expected.end()) continue;
        expected.push_back(name);
        expectedDisplay.push_back(display);
    }
    EXPECT_EQ(GetEncodingList(), expected);
    EXPECT_EQ(GetEncodingDisplayNameList(), expectedDisplay);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(GetEncodingByIndex(static_cast<int>(i))->Name(), expected[i]);
}

TEST(EncodingCatalogue, LocaleEntryIsNamedAsWindowsNamesTheCodePage)
{
    struct Case {
        const char* charset;
        std::vector<TAnsiEntry> entries;
    };
    const Case cases[] = {
        {"UTF-8", {{"Windows-65001", "Windows-65001", "UTF-8"}}},
        {"SHIFT_JIS", {{"Shift_JIS", "Shift_JIS (MS932)", "CP932"}}},
        {"CP932", {{"Shift_JIS", "Shift_JIS (MS932)", "CP932"}}},
        {"CP1252", {{"Windows-1252", "Windows-1252", "CP1252"}}},
        {"CP1258", {{"Windows-1258", "Windows-1258 (Viet Nam)", "CP1258"}}},
        {"GB2312", {{"GB_2312-80", "GB_2312-80", "CP936"}, {"GB18030", "Chinese Simplified (GB18030)", "GB18030"}}},
        {"EUC-KR", {{"ks_c_5601-1987", "ks_c_5601-1987 (Korean)", "CP949"}}},
        {"BIG5", {{"Big5", "BIG5 (Chinese)", "CP950"}}},
        {"KOI8-R", {{"KOI8-R", "KOI8-R", "KOI8-R"}}},
        {"IBM866", {{"IBM866", "IBM866", "IBM866"}}},
        {"EUC-JP", {{"EUC-JP", "EUC-JP", "EUC-JP-MS"}}},
        {"ISO-8859-1", {{"ISO-8859-1", "ISO-8859-1", "ISO-8859-1"}}},
    };
    for (const auto& c : cases) {
        const auto got = AnsiEntriesForCharset(c.charset);
        ASSERT_EQ(got.size(), c.entries.size()) << c.charset;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Name, c.entries[i].Name) << c.charset;
            EXPECT_EQ(got[i].DisplayName, c.entries[i].DisplayName) << c.charset;
            EXPECT_EQ(got[i].Charset, c.entries[i].Charset) << c.charset;
        }
    }
}

TEST(EncodingCatalogue, DefaultEncodingWritesNoMarkAndDoesNotShadowUtf8)
{
    const TEncoding* def = GetDefaultEncoding();
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(GetEncodingByName(""), def);
    EXPECT_EQ(GetEncodingByIndex(0), def);
    EXPECT_TRUE(def->GetPreamble().empty());
    EXPECT_EQ(GetEncodingByName("UTF-8")->GetPreamble(), "\xEF\xBB\xBF");
}

TEST(EncodingCatalogue, LooksUpNamesAndDisplayNamesIgnoringCase)
{
    EXPECT_EQ(GetEncodingByName("UTF-8 (Non BOM)"), GetEncodingByName("UTF-8N"));
    EXPECT_EQ(GetEncodingByName("utf-8n"), TUTF8NEncoding::GetEncoding());
    EXPECT_EQ(GetEncodingByName("UTF-8"), TUTF8Encoding::GetEncoding());
    EXPECT_EQ(GetEncodingByName("jis")->Name(), "ISO-2022-JP");
    EXPECT_EQ(GetEncodingByName("shift_jis (ms932)")->Name(), "Shift_JIS");
    EXPECT_EQ(GetEncodingByName("euc-jp")->Name(), "EUC-JP");
    EXPECT_EQ(GetEncodingByName("Latin-1"), nullptr);
    EXPECT_EQ(GetEncodingByIndex(-1), nullptr);
    EXPECT_EQ(GetEncodingByIndex(static_cast<int>(GetEncodingList().size())), nullptr);
}

TEST(EncodingCodecs, RoundTripTheirCharacters)
{
    struct Case {
        const char* encoding;
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"Shift_JIS", kWaveDashText + "\u2015\uFF0D\uFF71a",
         "\x81\x60\x81\x5B\x87\x40\x81\x5C\x81\x7C\xB1"
         "a"},
        {"EUC-JP", kWaveDashText + "\uFF0D\uFF71a",
         "\xA1\xC1\xA1\xBC\xAD\xA1\xA1\xDD\x8E\xB1"
         "a"},
        {"UTF-16LE", "A" + kWaveDashText, "A\0\x5E\xFF\xFC\x30\x60\x24"s},
        {"UTF-16BE", "A\U0001F600", "\0A\xD8\x3D\xDE\x00"s},
        // Half-width kana after ESC ( I, NEC row 13 in JIS X 0208, back to ASCII at the end.
        {"ISO-2022-JP", "\uFF71\uFF72\u2460a\u3042", "\x1B(I12\x1B$B-!\x1B(Ba\x1B$B$\"\x1B(B"},
        // An IBM extension (small roman one) goes out as its NEC-selected twin in row 92.
        {"ISO-2022-JP", "\u2170", "\x1B$B|q\x1B(B"},
        {"ISO-2022-JP", "a\r\n", "a\r\n"},
        {"UTF-8N", kWaveDashText, kWaveDashText},
    };
    for (const auto& c : cases) {
        const TEncoding* enc = GetEncodingByName(c.encoding);
        ASSERT_NE(enc, nullptr) << c.encoding;
        EXPECT_EQ(enc->GetBytes(c.text), c.bytes) << c.encoding << " " << c.text;
        EXPECT_EQ(enc->GetString(c.bytes), c.text) << c.encoding << " " << c.text;
    }
}

TEST(EncodingCodecs, ReadIso2022JpVariants)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\x1B$@$\"\x1B(J"
         "a",
         "\u3042a"}, // old JIS X 0208 designation, JIS Roman
        {"\x0E"
         "1\x0F"
         "a",
         "\uFF71a"},                                    // SO/SI kana
        {"\xB1", "\uFFFD"},                             // an 8-bit byte is no kana of a 7-bit code
        {"\x1B$B$\"\r\n$\"\x1B(B", "\u3042\r\n\u3042"}, // line ends inside JIS X 0208 keep the mode
        {"\x1B$B$", "\uFFFD"},                          // cut-off pair
        {"\x1B(Ia", "\uFFFD"},                          // not a kana byte
        {"\x1Bxy", "\uFFFDxy"},                         // an escape that is not ours is unreadable
        {"\x1B$(D\"/", "\uFFFD$(D\"/"},                 // JIS X 0212 is not read
        {"\x1B$B\x7F\x7F", "\uFFFD\uFFFD"},             // DEL is no half of a JIS X 0208 pair
    };
    const TEncoding* jis = GetEncodingByName("ISO-2022-JP");
    for (const auto& [bytes, text] : cases) EXPECT_EQ(jis->GetString(bytes), text) << bytes;
}

TEST(EncodingCodecs, ReplaceWhatTheyCannotConvert)
{
    EXPECT_EQ(GetEncodingByName("Shift_JIS")->GetBytes("a\U0001F600b"), "a?b");
    // The em dash would go out as the horizontal bar's bytes, which read back as U+2015.
    EXPECT_EQ(GetEncodingByName("Shift_JIS")->GetBytes("a\u2014"), "a?");
    EXPECT_EQ(GetEncodingByName("ISO-2022-JP")->GetBytes("a\U0001F600b"), "a?b");
    EXPECT_EQ(GetEncodingByName("UTF-16LE")->GetString("A\0B"s), "A\uFFFD");
    EXPECT_EQ(GetEncodingByName("Shift_JIS")
                  ->GetString("a\x80"
                              "b"),
              "a\uFFFDb");
    EXPECT_EQ(GetEncodingByName("UTF-8")->GetString("a\xFF"
                                                    "b\xE3\x81"),
              "a\uFFFDb\uFFFD\uFFFD");
    EXPECT_EQ(GetEncodingByName("UTF-8")->GetString("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD"); // a surrogate
}

TEST(EncodingCodecs, WriteOnlyCharactersThatReadBackAsThemselves)
{
    // Each character beside the look-alike the Japanese charsets hold in its place and read back instead.
    const std::pair<std::string, std::string> lookAlikes[] = {
        {"\u301C", "\uFF5E"}, // wave dash, full-width tilde
        {"\u2212", "\uFF0D"}, // minus sign, full-width hyphen-minus
        {"\u2016", "\u2225"}, // double vertical line, parallel to
        {"\u00A2", "\uFFE0"}, // cent sign
        {"\u00A3", "\uFFE1"}, // pound sign
        {"\u00AC", "\uFFE2"}, // not sign
        {"\u2014", "\u2015"}, // em dash, horizontal bar
    };
    for (const char* name : {"Shift_JIS", "EUC-JP", "ISO-2022-JP"}) {
        const TEncoding* enc = GetEncodingByName(name);
        ASSERT_NE(enc, nullptr) << name;
        for (const auto& [character, lookAlike] : lookAlikes) {
            SCOPED_TRACE(std::string(name) + " " + character);
            size_t bad = 0;
            const std::string text = "\u3042" + character + "x" + character;
            const std::string bytes = enc->Encode(text, bad);
            EXPECT_EQ(bad, std::string("\u3042").size());
            EXPECT_EQ(enc->GetString(bytes), "\u3042?x?");
            EXPECT_FALSE(enc->Encode("x" + lookAlike, bad).empty());
            EXPECT_EQ(bad, std::string::npos);
            EXPECT_EQ(enc->GetString(enc->GetBytes(lookAlike + "\u3042")), lookAlike + "\u3042");
        }
    }
}

TEST(EncodingDetection, DecidesByMarkThenUtf8ThenJapaneseScan)
{
    struct Case {
        std::string bytes;
        const char* expected; // nullptr: nothing decides
    };
    const std::string plausibleUtf8 = "\u3042\u3044\u3046\u3048\u304A"; // 15 bytes of 0x80 and more
    const Case cases[] = {
        {"\xEF\xBB\xBF"
         "A",
         "UTF-8"},
        {"\xFF\xFE"
         "A\0"s,
         "UTF-16LE"},
        {"\xFE\xFF\0A"s, "UTF-16BE"},
        {plausibleUtf8, "UTF-8N"},
        {"\xE3\x81\x82\xE3\x81\x84", "Shift_JIS"}, // too few high bytes for UTF-8
        {"SELECT 1;\r\n\tFROM x", nullptr},
        {"abc\x1B$B$\"\x1B(B", "ISO-2022-JP"},
        {"\x1B$Bxx" + plausibleUtf8, "ISO-2022-JP"}, // ESC rules UTF-8 out
        {"\x1B(B", nullptr},
        {"ab\x1B", nullptr},
        {"A\0B\0"s, "UTF-8"},
        {"\x82\xA0", "Shift_JIS"},
        {"\x8E\x40", "Shift_JIS"},
        {"\x8E\xB1", nullptr},          // EUC-JP half-width kana tells nothing
        {"\xB4\xC1\xBB\xFA", "EUC-JP"}, // EUC-JP kanji: the second pair's trail decides
        {"\xA4\xA2\xA4\xA4", nullptr},  // EUC-JP hiragana alone tells nothing
        {"\xB1\x0A", "Shift_JIS"},      // half-width kana before a line break
        {"\xA4\xE0\x81", "Shift_JIS"},
        {"\xA4\xE0\xFD", "EUC-JP"},
        {"\xA4\xE0\x81\xFD", "EUC-JP"}, // the last telling byte of the walk stands
        {"\xF0\xA1", "EUC-JP"},
        {"\xE0\x40", "Shift_JIS"},
        {"\xE0\xFE", "EUC-JP"},
    };
    for (const auto& c : cases) {
        const TEncoding* got = DetectEncoding(c.bytes, c.bytes.size());
        if (!c.expected)
            EXPECT_EQ(got, nullptr) << testing::PrintToString(c.bytes) << " gave " << got->Name();
        else
            EXPECT_EQ(got, GetEncodingByName(c.expected)) << testing::PrintToString(c.bytes);
    }
    // The Japanese scan stops at count.
    EXPECT_EQ(DetectEncoding("abc\x82\xA0", 3), nullptr);
}

TEST(EncodingDetection, DecodeBytesKeepsTheMarkAsACharacter)
{
    EXPECT_EQ(DecodeBytes("\xEF\xBB\xBF"
                          "A",
                          4, nullptr),
              "\uFEFF"
              "A");
    EXPECT_EQ(DecodeBytes("\x82\xA0\x82\xA2", 4, nullptr), "\u3042\u3044");
    EXPECT_EQ(DecodeBytes("abcdef", 3, nullptr), "abc");
    EXPECT_EQ(DecodeBytes("abc", 99, GetEncodingByName("UTF-16LE")), "\u6261\uFFFD");
}

// Messages of servers and drivers are shown through this: whatever is no text comes out as \xNN, text as it is.
TEST(EscapeNonText, WritesWhatIsNoTextAsItsByteValue)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\r\nline ends", "tab\tand\r\nline ends"},
        {"\x04\x01 garbage \x7F", "\\x04\\x01 garbage \\x7F"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"Latin-1 caf\xE9", "Latin-1 caf\\xE9"},
        {"cut \xE6\x97", "cut \\xE6\\x97"},
        {"overlong \xC0\xAF, surrogate \xED\xA0\x80", "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeNonText(in), out) << in;
}

} // namespace
} // namespace kdn2
