// The shared text and colour routines, one table per family.
#include "base/uTextUtils.h"

#include <memory>

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

// Trim and TrimRight strip blanks, both ends or the right end only, while TrimChars and
// TrimRightChars strip only the bytes in the set they are given; bytes inside the text are never
// touched by any of them.
TEST(TrimText, RemovesOnlyWhatEachVariantNames)
{
    using namespace std::string_view_literals;
    // Blanks are the bytes up to ' ' (NUL and control characters too); DEL and the bytes of UTF-8 sequences are not.
    const std::string_view text = "\t\x01 a\xE3\x80\x80 b\r\n\0 "sv;
    // The leading tab, 0x01 and space go, and so do the trailing space, NUL, LF and CR; the three
    // bytes E3 80 80 sit inside the text, so they stay.
    EXPECT_EQ(Trim(text), "a\xE3\x80\x80 b");
    EXPECT_EQ(TrimRight(text), "\t\x01 a\xE3\x80\x80 b");
    // DEL (0x7F) lies above ' ', so it is no blank, and it shields the spaces next to it at both
    // ends.
    EXPECT_EQ(Trim("\x7F x \x7F"), "\x7F x \x7F");
    struct Case {
        std::string_view text, chars, both, right;
    } cases[] = {
        {" \t a \v\n", " \t\r\n", "a \v", " \t a \v"},
        {"ab\0 \0"sv, " \0"sv, "ab", "ab"},
        {"\0ab \n"sv, " "sv, "\0ab \n"sv, "\0ab \n"sv},
        {"   ", " ", "", ""},
        {"", " ", "", ""},
    };
    // In the first case \v is not in the set, so the right-hand trim stops at it and the space
    // before it stays; in the third case the set is only a space, so neither the leading NUL nor
    // the trailing LF goes.
    for (const Case& c : cases) {
        EXPECT_EQ(TrimChars(c.text, c.chars), c.both) << c.text;
        EXPECT_EQ(TrimRightChars(c.text, c.chars), c.right) << c.text;
    }
    // A text made only of blanks, a lone NUL included, trims to empty.
    for (std::string_view blank : {""sv, " "sv, "\r\n\t"sv, "\0"sv}) {
        EXPECT_EQ(Trim(blank), "");
        EXPECT_EQ(TrimRight(blank), "");
    }
}

// BytesToHex writes two uppercase digits per byte and takes either TBytes or raw bytes in a
// string_view.
TEST(HexText, ConvertsBothWays)
{
    EXPECT_EQ(BytesToHex(TBytes{0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(BytesToHex(TBytes{}), "");
    EXPECT_EQ(BytesToHex(std::string_view("\xFF\x10", 2)), "FF10");
    // HexToBytes skips every byte that is no hex digit and pairs the digits that remain, so "00
    // ab-7F" gives 00 AB 7F.
    const std::pair<const char*, TBytes> cases[] = {
        {"00 ab-7F", {0x00, 0xAB, 0x7F}},
        {"ABC", {0xAB}},      // an unpaired last digit is dropped
        {"a\u3042b", {0xAB}}, // a character between the digits of a pair does not disturb it
        {"zz", {}},
        {"", {}},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(HexToBytes(text), bytes) << text;
}

// ColorToHtml reads the low byte as red: 11396999 is 0xADE787, so R=87, G=E7, B=AD.
TEST(Colours, ConvertsAndMixes)
{
    EXPECT_EQ(ColorToHtml(0x0080FF), "#FF8000");
    EXPECT_EQ(ColorToHtml(0x7F123456), "#563412"); // the fourth byte is ignored
    EXPECT_EQ(ColorToHtml(11396999), "#87E7AD");

    struct Case {
        TColor color;
        TColor gray;
        TColor monochrome;
        TColor contrast;
    };
    // The cases fit g = (2*R + 4*G + B) / 7, truncated. Monochrome turns white only above 128:
    // 0x00E000 gives exactly 128 and so black, 0x07E000 gives 129 and so white. The two system
    // colours come out as white and black.
    const Case cases[] = {
        {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0},
        {0x000000, 0x000000, 0, 0xFFFFFF},
        {0x000080, 0x242424, 0, 0xFFFFFF},                 // dark red: g = 36
        {0x00E000, 0x808080, 0, 0},                        // g = (0 + 4 * 224 + 0) / 7 = 128 exactly
        {0x07E000, 0x818181, 0xFFFFFF, 0},                 // g = (0 + 896 + 7) / 7 = 129
        {-2147483643, 0xFFFFFF, 0xFFFFFF, 0},              // system colour COLOR_WINDOW (0x80000005)
        {static_cast<TColor>(0xFF000008), 0, 0, 0xFFFFFF}, // COLOR_WINDOWTEXT
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GrayColor(c.color), c.gray) << std::hex << c.color;
        EXPECT_EQ(NearestMonochrome(c.color), c.monochrome) << std::hex << c.color;
        EXPECT_EQ(ContrastTextColor(c.color), c.contrast) << std::hex << c.color;
    }

    // The percent is the share of the second colour, truncated: 255 * 50 / 100 gives 127, which is
    // 0x7F.
    EXPECT_EQ(BlendColor(0x000000, 0xFFFFFF, 50), 0x7F7F7F);
    EXPECT_EQ(BlendColor(0x123456, 0xFFFFFF, 0), 0x123456);
    EXPECT_EQ(BlendColor(0x123456, 0xABCDEF, 100), 0xABCDEF);
    // 7053621 is R=53, G=161, B=107; 90 percent of each, truncated, is 47, 144 and 96, which is
    // #2F9060.
    EXPECT_EQ(ColorToHtml(BlendColor(7053621, 0, 10)), "#2F9060");
    // A system colour is resolved before blending, so COLOR_WINDOW (white) halfway to black gives
    // 0x7F7F7F.
    EXPECT_EQ(BlendColor(static_cast<TColor>(0x80000005), 0, 50), 0x7F7F7F);
    EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
    EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x8000FFFF)), 0); // no such system colour
}

// CR LF, a lone LF and a lone CR each become \n, so unescaping gives every line end back as CR LF;
// quotes become \Q and \q, and multibyte text passes unchanged.
TEST(QuotesAndEscapes, EscapeAndUnescape)
{
    const std::pair<std::string, std::string> escapes[] = {
        {"a\r\nb\nc", "a\\nb\\nc"},
        {"a\rb\n\rc", "a\\nb\\n\\nc"},
        {"\t\"'\\", "\\t\\Q\\q\\\\"},
        {"\u65E5\u672C", "\u65E5\u672C"},
    };
    for (const auto& [plain, escaped] : escapes) EXPECT_EQ(EscapeText(plain), escaped) << plain;

    // A backslash before an unknown character keeps one backslash and drops the character, and a
    // backslash at the very end stays.
    const std::pair<std::string, std::string> unescapes[] = {
        {"a\\nb\\nc", "a\r\nb\r\nc"}, {"\\t\\Q\\q\\\\", "\t\"'\\"}, {"\\x", "\\"}, {"a\\", "a\\"},
        {"\\\u65E5b", "\\b"}, // the whole unknown character goes, not one byte of it
    };
    for (const auto& [escaped, plain] : unescapes) EXPECT_EQ(UnescapeText(escaped), plain) << escaped;
}

TEST(QuotesAndEscapes, SqlLiterals)
{
    // QuoteSqlLiteral adds no surrounding quotes, which is why the empty case stays empty; with
    // backslash set it also doubles each backslash.
    EXPECT_EQ(EscapeQuoteChar("it's 'x'"), "it''s ''x''");
    struct Case {
        std::string plain;
        bool backslash;
        std::string quoted;
    };
    const Case cases[] = {
        {"it's\\", true, "it''s\\\\"},
        {"it's\\", false, "it''s\\"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteSqlLiteral(c.plain, c.backslash), c.quoted) << c.plain;
        EXPECT_EQ(UnquoteSqlLiteral(c.quoted, c.backslash), c.plain) << c.quoted;
    }
    // Each '' pair becomes one quote, and a lone quote is kept: a ' b then ''' gives a'b''.
    EXPECT_EQ(UnquoteSqlLiteral("a'b'''", false), "a'b''");
    EXPECT_EQ(UnquoteSqlLiteral("a\\\\b", false), "a\\\\b");
    EXPECT_EQ(UnquoteSqlLiteral("a\\\\\\b", true), "a\\\\b");
}

TEST(ListsAndText, SearchAndReplace)
{
    const TStringList list = {"ABC", "abc"};
    // With true the match is exact; with false, case is ignored and the first match wins. A
    // missing text or an empty list gives -1.
    EXPECT_EQ(IndexOfText(list, "abc", true), 1);
    EXPECT_EQ(IndexOfText(list, "abc", false), 0);
    EXPECT_EQ(IndexOfText(list, "abd", false), -1);
    EXPECT_EQ(IndexOfText({}, "a", false), -1);

    struct Case {
        const char* s;
        const char* oldText;
        const char* newText;
        const char* exact;
        const char* ignoreCase;
    };
    const Case cases[] = {
        {"${num}-${NUM}", "${num}", "1", "1-${NUM}", "1-1"},
        {"aaa", "a", "aa", "aaaaaa", "aaaaaa"}, // replaced text is not searched again
        {"abc", "", "x", "abc", "abc"},         // an empty search text changes nothing
        {"\u65E5a\u65E5", "A", "b", "\u65E5a\u65E5", "\u65E5b\u65E5"},
        {"", "a", "b", "", ""},
    };
    for (const auto& c : cases) {
        // The ignore-case form folds the ASCII letter A even next to multibyte characters, which
        // it leaves as they are.
        EXPECT_EQ(ReplaceTextAll(c.s, c.oldText, c.newText), c.exact) << c.s;
        EXPECT_EQ(ReplaceTextAllIgnoreCase(c.s, c.oldText, c.newText), c.ignoreCase) << c.s;
    }
}

// Four runs of digits joined by dots, anywhere in the text, each run as long as it likes.
TEST(NumbersInText, DottedQuadAnywhere)
{
    const struct {
        const char* Text;
        bool Holds;
    } cases[] = {
        {"127.0.0.1", true},
        {"db-10.20.30.40.example.org", true},
        {"1.2.3.4.5", true},
        {"999999.0.0.12345678901234567890", true},
        {"x1.2.3.4", true},
        {"a.1.2.3.4", true},
        {"1.2..3.4", false},
        {"1.2.3.", false},
        {"1.2.3", false},
        {".1.2.3", false},
        {"1.2.3.x4", false},
        {"1.2.3 .4 1.2.3", false},
        {"1.2.3 then 4.5.6.7", true},
        {"localhost", false},
        {"::1", false},
        {"\xEF\xBC\x91.2.3.4", false}, // a full-width digit is no ASCII digit
        {"", false},
    };
    // A quad is found anywhere, even inside a longer dotted run or after other text; an empty run
    // or a missing fourth run fails.
    for (const auto& c : cases) EXPECT_EQ(ContainsDottedQuad(c.Text), c.Holds) << c.Text;
}

// The first "line N, column M" the text holds, whole digit runs; a first one out of range gives nothing.
TEST(NumbersInText, LineAndColumnOfTheFirstPlace)
{
    using TPlace = std::optional<std::pair<long, long>>;
    const struct {
        const char* Text;
        TPlace Place;
    } cases[] = {
        {"Dynamic SQL Error\n-Token unknown - line 3, column 12\n-x", std::pair{3L, 12L}},
        {"line 1, column 1", std::pair{1L, 1L}},
        {"at line 20, column 7 and line 4, column 5", std::pair{20L, 7L}},
        {"line x, column 2 then line 8, column 9", std::pair{8L, 9L}},
        {"line 5, column  then line 6, column 10", std::pair{6L, 10L}},
        {"pipeline 2, column 3", std::pair{2L, 3L}},
        {"line 3,column 4", std::nullopt},
        {"line 3, column", std::nullopt},
        {"Line 3, column 4", std::nullopt},
        {"line 99999999999999999999, column 1", std::nullopt},
        {"", std::nullopt},
    };
    // "line" may end a longer word, as in "pipeline"; ", column " needs its single space; "Line"
    // with a capital never matches; a place with no digits is skipped for a later one.
    for (const auto& c : cases) EXPECT_EQ(FindLineColumn(c.Text), c.Place) << c.Text;
}

TEST(ListsAndText, ClearStringsObjectsFreesOwnedObjects)
{
    std::vector<std::pair<std::string, std::unique_ptr<int>>> pairs;
    pairs.emplace_back("a", std::make_unique<int>(1));
    pairs.emplace_back("b", nullptr);
    // The owned objects are freed and their pointers set to null, while the strings and the number
    // of entries stay; a null entry is left as it is.
    ClearStringsObjects(pairs);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "a");
    EXPECT_EQ(pairs[0].second, nullptr);

    struct Entry {
        std::string Text;
        std::unique_ptr<int> Object;
    };
    std::vector<Entry> entries;
    entries.push_back({"a", std::make_unique<int>(1)});
    FreeStringsObjects(entries);
    EXPECT_EQ(entries[0].Object, nullptr);
}

TEST(NaturalCompare, OrdersPunctuationDigitsThenLetters)
{
    struct Case {
        std::string s1;
        std::string s2;
        int expected;
    };
    const Case cases[] = {
        {"a", "B", -1},    {"B", "b", -1},   {"_x", "0x", -1},  {"9", "A", -1},           {"ab", "abc", -1},
        {"abc", "abc", 0}, {"abc", "ab", 1}, {" ", "!", -1},    {"/", ":", -1},           {"@", "[", -1},
        {"`", "{", -1},    {"~", "0", -1},   {"z", "\x7F", -1}, {"z", "\u00E9", -1},      {"T1", "T10", -1},
        {"T2", "T10", 1},  {"", "", 0},      {"", "a", -1},     {"\u3042", "\u3044", -1},
    };
    // Each pair is checked both ways, so the order must be antisymmetric: swapping the arguments
    // negates the result.
    for (const auto& c : cases) {
        EXPECT_EQ(CompareNatural(c.s1, c.s2, false), c.expected) << c.s1 << " vs " << c.s2;
        EXPECT_EQ(CompareNatural(c.s2, c.s1, false), -c.expected) << c.s2 << " vs " << c.s1;
    }
}

TEST(NaturalCompare, LocaleRunsIgnoreCaseFirst)
{
    // Greek capital and small alpha: the locale run treats them as equal, the weight of the last character decides.
    EXPECT_EQ(CompareNatural("\u0391", "\u03B1", true), -1);
    // The first characters are equal apart from case, so b against a decides before case does.
    EXPECT_EQ(CompareNatural("\u0391b", "\u03B1a", true), 1);
    EXPECT_EQ(CompareNatural("\u0391\u0392x", "\u03B1\u03B2x", true), 0);
    EXPECT_EQ(CompareNatural("\u3042", "\u3044", true), -1);
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

TEST(QuotedRun, UndoesDoubledQuotesAndStopsAfterTheClosingOne)
{
    struct Case {
        std::string_view text;
        char quote;
        std::string content;
        size_t next;
    };
    const Case cases[] = {
        {R"("a,b",c)", '"', "a,b", 5},
        {R"("say ""hi""" rest)", '"', R"(say "hi")", 12},
        {R"("")", '"', "", 2},
        {R"("unclosed)", '"', "unclosed", 9},
        {R"("ends in doubled "")", '"', R"(ends in doubled ")", 19},
        {"'O''Neil'.t", '\'', "O'Neil", 9},
    };
    for (const auto& c : cases) {
        // out starts as "x" to show that the run's content is appended, not assigned.
        std::string out = "x";
        // The returned index is just past the closing quote, or the text's size when no quote
        // closes the run: for "say ""hi""" rest it is 12, the space.
        EXPECT_EQ(ReadQuotedRun(c.text, 0, out, c.quote), c.next) << c.text;
        EXPECT_EQ(out, "x" + c.content) << c.text;
    }
}

} // namespace
} // namespace kdn2
