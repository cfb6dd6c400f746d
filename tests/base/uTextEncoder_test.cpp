// The encoder every text writer shares, judged by the iconv program: what iconv carries there and back comes out as
// iconv's bytes, and what it cannot (or gives back as a look-alike) is refused naming the character and its line.
#include "base/uTextEncoder.h"

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::ReadBytes;
using test::ShellOutput;
using test::ShellSucceeds;
using test::TempDir;
using test::WriteBytes;

// The bytes iconv writes for text in charset, when decoding them with iconv gives the text back; nullopt when iconv
// refuses the text or reads its bytes back as other text.
std::optional<std::string> IconvRoundTrip(const TempDir& dir, const std::string& text, const std::string& charset)
{
    WriteBytes(dir.file("in.txt"), text);
    const std::string encoded = dir.file("enc.bin");
    const std::string back =
        ShellOutput("iconv -f UTF-8 -t " + charset + " " + dir.file("in.txt") + " > " + encoded + " 2>" +
                    dir.file("iconv.err") + " && iconv -f " + charset + " -t UTF-8 " + encoded + " && echo :ok");
    if (back != text + ":ok\n") return std::nullopt;
    return ReadBytes(encoded);
}

TEST(TextEncoder, WritesWhatIconvCarriesAndRefusesTheRestNamingCharacterAndLine)
{
    if (!ShellSucceeds("iconv --version")) GTEST_SKIP() << "no iconv program";
    struct Case {
        const char* encoding; // the catalogue's name
        const char* charset;  // iconv's name for the same table
        const char* character;
        const char* named; // as the refusal names it, empty when the character is carried
    };
    const Case cases[] = {
        // Forms the Windows tables hold as themselves.
        {"Shift_JIS", "CP932", "\uFF5E", ""},
        {"Shift_JIS", "CP932", "\u2225", ""},
        {"Shift_JIS", "CP932", "\u2460", ""},
        {"EUC-JP", "EUC-JP-MS", "\uFF5E", ""},
        {"EUC-JP", "EUC-JP-MS", "\u00E9", ""},
        // Look-alikes: iconv writes them, and reads back another character.
        {"Shift_JIS", "CP932", "\u301C", "'\u301C' (U+301C)"},
        {"Shift_JIS", "CP932", "\u2016", "'\u2016' (U+2016)"},
        {"Shift_JIS", "CP932", "\u2212", "'\u2212' (U+2212)"},
        {"EUC-JP", "EUC-JP-MS", "\u301C", "'\u301C' (U+301C)"},
        // Characters the table lacks.
        {"Shift_JIS", "CP932", "\u00E9", "'\u00E9' (U+00E9)"},
        {"Shift_JIS", "CP932", "\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80' (U+1F600)"},
        {"EUC-JP", "EUC-JP-MS", "\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80' (U+1F600)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + c.character);
        // Two pieces, as a writer hands over a large text: the line is counted over both.
        const std::string first = "select 1\r\n";
        const std::string second = std::string("  , '") + c.character + "' as a\r\n;\r\n";
        const std::optional<std::string> iconvBytes = IconvRoundTrip(dir, first + second, c.charset);
        ASSERT_EQ(iconvBytes.has_value(), *c.named == '\0') << "iconv and the case disagree";
        TTextEncoder encoder(*GetEncodingByName(c.encoding), "out.sql");
        std::string bytes = encoder.Encode(first);
        try {
            bytes += encoder.Encode(second);
            EXPECT_EQ(bytes, *iconvBytes);
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Cannot write the character ") + c.named +
                                                 " of line 2 to 'out.sql' in " + c.encoding + ".");
            EXPECT_FALSE(iconvBytes.has_value());
        }
    }
}

TEST(TextEncoder, UnicodeFormsCarryEveryCharacterButNoByteThatIsNoUtf8)
{
    const std::string text = "a\n\u301C\u2016\xF0\x9F\x98\x80\n";
    for (const char* name : {"UTF-8", "UTF-8N", "UTF-16LE", "UTF-16BE"}) {
        SCOPED_TRACE(name);
        const TEncoding& encoding = *GetEncodingByName(name);
        EXPECT_EQ(encoding.GetString(TTextEncoder(encoding, "f").Encode(text)), text);
        TTextEncoder encoder(encoding, "f");
        std::string message;
        try {
            encoder.Encode("ok\nstill \xFF\n");
        } catch (const Exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message,
                  std::string("Cannot write the byte 0xFF (not valid UTF-8) of line 2 to 'f' in ") + name + ".");
    }
}

} // namespace
} // namespace kdn2
