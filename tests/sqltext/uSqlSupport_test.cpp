// Scanners of SQL text: positions returned at quotes, comments, groups and tokens, over ASCII and UTF-8 text.
#include "sqltext/uSqlSupport.h"

#include <string>

#include <gtest/gtest.h>

#include "base/uSysUtils.h"

namespace kdn2 {
namespace {

struct QuoteCase {
    std::string text;
    TTextPos pos;
    bool backSlash;
    TTextPos expected;
};

TEST(SkipQuotedText, StopsAfterTheClosingQuote)
{
    const QuoteCase cases[] = {
        {"'it''s' x", 1, false, 8},   // doubled single quote is an escaped quote
        {"\"a\"\"b\"", 1, false, 4},  // double quotes have no doubling: two adjacent texts
        {"'a\\'b' c", 1, true, 7},    // backslash escape when asked
        {"'a\\'b' c", 1, false, 5},   // and not otherwise
        {"\"a\\\"b\" c", 1, true, 7}, // and in double quotes too (MySQL)
        {"[x y] z", 1, false, 6},
        {"`a``b`", 1, false, 4},
        {"'abc", 1, false, 5},            // unclosed: length + 1
        {"'ab\\", 1, true, 6},            // ends in an escaping backslash: length + 2
        {"x 'テ''スト' y", 3, false, 16}, // UTF-8 inside: byte positions
        {"'a'", 4, false, 4},             // past the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(SkipQuotedText(c.text, c.pos, c.backSlash), c.expected) << c.text << " @" << c.pos;
}

TEST(SkipComments, LineAndBlockCommentsEndWhereExpected)
{
    EXPECT_EQ(SkipLineComment("-- a", 1), 5);
    EXPECT_EQ(SkipLineComment("-- a\r\nb", 1), 6);  // points at the LF of CR LF
    EXPECT_EQ(SkipLineComment("-- it's\nx", 1), 9); // a quote in a comment is inert
    EXPECT_EQ(SkipBlockComment("/*/ x */y", 1), 9); // "/*/" does not close itself
    EXPECT_EQ(SkipBlockComment("a /*/ x */", 3), 11);
    EXPECT_EQ(SkipBlockComment("/* x", 1), 5); // unclosed
    EXPECT_EQ(SkipBlockComment("/*/", 1), 4);
    EXPECT_EQ(SkipBlockComment("/* /* */ */", 1), 9); // no nesting
}

TEST(SkipBlanks, LineBreaksOnlyWhenAsked)
{
    const std::string text = "  \t\r\n x";
    EXPECT_EQ(SkipBlanks(text, 1, false), 4);
    EXPECT_EQ(SkipBlanks(text, 1, true), 7);
    EXPECT_EQ(SkipBlanks("  ", 1, false), 3);
    EXPECT_EQ(SkipBlanks("a", 5, true), 5);
}

TEST(SkipBlanksAndComments, SkipsMixedRunsAndStopsAtTheEnd)
{
    EXPECT_EQ(SkipBlanksAndComments(" -- c\n /* d */\tx", 1), 16);
    EXPECT_EQ(SkipBlanksAndComments("  /* open", 1), 10);
    EXPECT_EQ(SkipBlanksAndComments("  -- last", 1), 10);
    EXPECT_EQ(SkipBlanksAndComments(" - x", 1), 2); // a lone minus is not a comment
    EXPECT_EQ(SkipBlanksAndComments(" /", 1), 2);
}

struct BracketCase {
    std::string text;
    bool stopAtSemicolon;
    bool nested;
    bool backSlash;
    TTextPos expected;
};

TEST(FindClosingBracket, MatchesTheOpenerWithOrWithoutNesting)
{
    const BracketCase cases[] = {
        {"(a (b) ')' -- )\n)", false, true, false, 18},
        {"(a ')')", false, false, false, 6}, // without nesting quotes are ordinary characters
        {"(a ')')", false, true, false, 8},
        {"[a(b]", false, false, false, 6},
        {"{a [}] }", false, true, false, 9},
        {"(a /* ) */ b)", false, true, false, 14},
        {"(a; b)", true, false, false, 3},
        {"(a (b; c))", true, true, false, 6}, // a ";" inside an inner group still stops
        {"(a; b)", false, true, false, 7},
        {"('\\')')", false, true, true, 8}, // the outer level honours backslash escapes
        {"('\\')')", false, true, false, 6},
        {"(('\\')')) x", false, true, true, 12}, // inner groups never do: the last quote stays open
        {"(abc", false, true, false, 5},
        {"'a'b", false, false, false, 4}, // quotes close with themselves
        {"x)", false, false, false, 3},   // any other opener closes with ")"
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindClosingBracket(c.text, 1, c.stopAtSemicolon, c.nested, c.backSlash, false), c.expected)
            << c.text << " semicolon=" << c.stopAtSemicolon << " nested=" << c.nested << " bs=" << c.backSlash;
}

TEST(FindClosingBracket, RaisesOnlyWhenAskedTo)
{
    try {
        FindClosingBracket("(a (b)", 1, false, true, false, true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "No matching closing parenthesis found");
    }
    EXPECT_EQ(FindClosingBracket("(a (b)", 1, false, true, false, false), 7);
    // An inner group that runs off the end does not raise by itself; the outer call decides.
    EXPECT_THROW(FindClosingBracket("((", 1, false, true, false, true), Exception);
}

TEST(FindClosingBracket, DeepNestingIsAnOrdinaryInput)
{
    const std::size_t depth = 100000;
    const std::string balanced = std::string(depth, '(') + "x" + std::string(depth, ')') + " tail";
    EXPECT_EQ(FindClosingBracket(balanced, 1, false, true, false, false), static_cast<TTextPos>(2 * depth + 2));
    const std::string open = std::string(depth, '(') + "'a";
    EXPECT_EQ(FindClosingBracket(open, 1, false, true, false, false), TextLength(open) + 1);
    EXPECT_THROW(FindClosingBracket(open, 1, false, true, false, true), Exception);
    const std::string mixed = std::string(depth, '[') + ";";
    EXPECT_EQ(FindClosingBracket(mixed, 1, true, true, false, false), TextLength(mixed));
}

struct TokenCase {
    std::string text;
    TTextPos pos;
    bool stopAtNonAscii;
    bool backSlash;
    std::string expected;
};

TEST(GetSqlToken, ReadsWordsQuotesAndSingleCharacters)
{
    const TokenCase cases[] = {
        {"abc,d", 1, false, false, "abc"},
        {"abc,d", 4, false, false, ","},
        {"#tmp$1 x", 1, false, false, "#tmp$1"},
        {"テーブル1 x", 1, false, false, "テーブル1"},
        {"テーブル1 x", 1, true, false, "テ"}, // one whole UTF-8 character
        {"abcテ", 1, true, false, "abc"},
        {"'it''s'x", 1, false, false, "'it''s'"},
        {"\"a b\".c", 1, false, false, "\"a b\""},
        {"[a b]c", 1, false, false, "[a b]"},
        {"`a`b", 1, false, false, "`a`"},
        {"'abc", 1, false, false, "'abc"}, // unclosed: to the end
        {"[abc", 1, false, false, "[abc"},
        {"'a\\", 1, true, false, "'a\\"}, // position length + 2 is clipped
        {"'a\\'b' c", 1, false, true, "'a\\'b'"},
        {"1e5+2", 1, false, false, "1e5"},
        {"<>", 1, false, false, "<"}, // operators are one character each
        {std::string("\x01z", 2), 1, false, false, "\x01"},
        {"\xff"
         "a",
         1, true, false, "\xff"},     // a malformed byte is one character
        {"abc", 4, false, false, ""}, // past the end
        {"abc", 0, false, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSqlToken(c.text, c.pos, c.stopAtNonAscii, c.backSlash), c.expected) << c.text << " @" << c.pos;
}

TEST(GetSqlToken, ReturnsAViewIntoTheText)
{
    const std::string text = "select x";
    const std::string_view token = GetSqlToken(text, 8, false, false);
    EXPECT_EQ(token.data(), text.data() + 7);
}

TEST(IdentifierTests, AcceptOnlyTheirCharacterSets)
{
    struct Case {
        std::string text;
        bool ascii;
        bool identifier;
    };
    const Case cases[] = {
        {"_a1", true, true}, {"1a", false, false},  {"a-b", false, false}, {"Ａ", false, true}, {"#tmp", false, true},
        {"$x", false, true}, {"列名", false, true}, {"", false, false},    {"a$", false, true}, {"a b", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAsciiIdentifier(c.text), c.ascii) << c.text;
        EXPECT_EQ(IsIdentifierText(c.text), c.identifier) << c.text;
    }
}

TEST(DoubleSingleQuotes, DoublesEveryQuote)
{
    EXPECT_EQ(DoubleSingleQuotes("O'Neil"), "O''Neil");
    EXPECT_EQ(DoubleSingleQuotes(""), "");
    EXPECT_EQ(DoubleSingleQuotes("''"), "''''");
    EXPECT_EQ(DoubleSingleQuotes("テ'スト"), "テ''スト");
}

TEST(CharacterCounts, Utf16UnitsAndDisplayWidth)
{
    struct Case {
        std::string text;
        TTextPos utf16;
        TTextPos width;
    };
    const Case cases[] = {
        {"abc", 3, 3},
        {"テーブル", 4, 8},
        {"ＡＢ", 2, 4}, // full-width letters
        {"ｱｲ", 2, 2},   // half-width katakana
        {"é", 1, 1},
        {"α", 1, 1},            // ambiguous width counts 1
        {"\xe3\x80\x80", 1, 2}, // ideographic space
        {"😀", 2, 2},            // beyond the BMP: a surrogate pair
        {"\xff\xfe", 2, 2},     // malformed bytes count one each
        {"\xe3\x81", 2, 2},     // truncated sequence
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Length(c.text), c.utf16) << c.text;
        EXPECT_EQ(DefaultWidthSupport().Width(c.text), c.width) << c.text;
    }
    EXPECT_EQ(Utf16Position("テa😀b", 4), 2); // the "a" after one 3-byte character
    EXPECT_EQ(Utf16Position("テa😀b", 9), 5); // the "b" after the surrogate pair
    EXPECT_EQ(Utf16Position("テa", 5), 3);   // one past the end
    EXPECT_EQ(Utf8CharLength("a😀", 2), 4);
    EXPECT_EQ(Utf8CharLength("a", 2), 0);
}

TEST(IsFirebirdRoutineText, RoutineHeadsPastCommentsInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"CREATE PROCEDURE p AS BEGIN END", true},
        {"-- head\n/* x */ create or alter trigger t for emp before insert as begin end", true},
        {"RECREATE FUNCTION f RETURNS INT AS BEGIN RETURN 1; END", true},
        {"ALTER PACKAGE pk AS BEGIN END", true},
        {"execute block returns (n int) as begin n = 1; suspend; end", true},
        {"CREATE TABLE procedure_log (id INT)", false},
        {"CREATE OR ALTER VIEW v AS SELECT 1 FROM rdb$database", false},
        {"SELECT * FROM p(:x)", false},
        {"EXECUTE PROCEDURE p :x", false},
        {"", false},
    };
    for (const auto& [sql, routine] : cases) EXPECT_EQ(IsFirebirdRoutineText(sql), routine) << sql;
}

TEST(CharAt, IsZeroOutsideTheText)
{
    EXPECT_EQ(CharAt("ab", 0), '\0');
    EXPECT_EQ(CharAt("ab", 1), 'a');
    EXPECT_EQ(CharAt("ab", 3), '\0');
    EXPECT_EQ(CharAt(std::string_view(), 1), '\0');
}

} // namespace
} // namespace kdn2
