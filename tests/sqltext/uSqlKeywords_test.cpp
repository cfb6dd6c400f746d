// Reserved words and the SQL text searches: keyword lookups, top-level word searches and column captions.
#include "sqltext/uSqlKeywords.h"

#include <string>

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

TEST(SqlReservedWords, HoldsTheSortedVocabulary)
{
    const TStringList& words = SqlReservedWords();
    ASSERT_EQ(words.size(), 326u);
    EXPECT_EQ(words.front(), "ABSOLUTE");
    EXPECT_EQ(words.back(), "ZONE");
    EXPECT_EQ(&words, &SqlReservedWords());
    for (const std::string& w : words) {
        EXPECT_EQ(w, UpperCase(w));
        EXPECT_TRUE(SortedListContainsText(w, words)) << w; // the binary search agrees with the order
        EXPECT_TRUE(IsSqlReservedWord(LowerCase(w))) << w;
    }
}

TEST(SqlReservedWords, ListSearchesIgnoreCase)
{
    const TStringList& words = SqlReservedWords();
    const std::ptrdiff_t select = SortedListIndexOfText("select", words);
    ASSERT_GE(select, 0);
    EXPECT_EQ(words[static_cast<std::size_t>(select)], "SELECT");
    EXPECT_EQ(SortedListIndexOfText("selects", words), -1);
    EXPECT_TRUE(SortedListContainsText("End-Exec", words));
    EXPECT_TRUE(SortedListContainsText("current_date", words));
    EXPECT_FALSE(SortedListContainsText("", words));
    EXPECT_FALSE(SortedListContainsText("テーブル", words));
    EXPECT_FALSE(IsSqlReservedWord("CURRENT_"));
    EXPECT_TRUE(ListContainsText("Abc", TStringList{"x", "ABC"}));
    EXPECT_FALSE(ListContainsText("Ab", TStringList{"ABC"}));
    EXPECT_EQ(SortedListIndexOfText("a", TStringList{}), -1);
}

TEST(FindSqlKeyword, FindsOnlyTopLevelTokens)
{
    struct Case {
        std::string sql;
        std::string keyword;
        bool inside;
        TTextPos expected;
    };
    const Case cases[] = {
        {"select * from t limit 10", "LIMIT", false, 17},
        {"select * from (select * from t limit 1) x", "LIMIT", false, 0},
        {"select * from (select * from t limit 1) x", "LIMIT", true, 32},
        {"select 'limit' from t", "LIMIT", false, 0},
        {"select 1 -- limit", "LIMIT", false, 0},
        {"select 1 /* limit */", "LIMIT", false, 0},
        {"select * from t Limit 5", "limit", false, 17},
        {"select top 5 * from t", "TOP", false, 8},
        {"select [limit], \"limit\", `limit` from t", "LIMIT", false, 0},
        {"select {fn limit} from t", "LIMIT", true, 0}, // braces are skipped whatever the flag
        {"select limited from t", "LIMIT", false, 0},
        {"select 'it''s' テ limit", "LIMIT", false, 20},
        {"select 'a\\' limit '", "LIMIT", false, 13}, // without backslash escapes the quote ends at \'
    };
    for (const auto& c : cases) EXPECT_EQ(FindSqlKeyword(c.sql, c.keyword, c.inside, false), c.expected) << c.sql;
    EXPECT_EQ(FindSqlKeyword("select 'a\\' limit '", "LIMIT", false, true), 0);
    EXPECT_EQ(FindSqlKeyword("select 'a\\'' limit 1", "LIMIT", false, true), 14);
}

TEST(SqlContainsWord, IgnoresQuotesAndGroups)
{
    struct Case {
        std::string sql;
        std::string word;
        bool expected;
    };
    const Case cases[] = {
        {"insert into t values (1) returning id", "RETURNING", true},
        {"insert into t values (1, 'returning')", "RETURNING", false},
        {"insert into t values ((returning))", "RETURNING", false},
        {"insert into t \"returning\" [returning] `returning`", "RETURNING", false},
        {"-- returning\ninsert into t /* returning */", "returning", false},
        {"  Returning", "RETURNING", true},
        {"select 1 from t where x = '", "WHERE", true},
        {"select {returning} returnin", "RETURNING", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SqlContainsWord(c.sql, c.word, false), c.expected) << c.sql;
}

struct CaptionCase {
    std::string sql;
    TStringList expected;
};

TEST(ReadColumnCaptions, TakesCommentsBesideSelectColumns)
{
    const CaptionCase cases[] = {
        {"select a, -- Alpha\nb /* Beta */\nfrom t", {"a=Alpha", "b=Beta"}},
        {"select a, -- Alpha\r\nb /* Beta */\r\nfrom t", {"a=Alpha", "b=Beta"}},
        {"select t.col1 as c1 /* One */, count(*) /* Two */ from t", {"c1=One"}},
        {"select a,\n-- not a caption\nb\nfrom t", {}}, // a comment that begins its line
        {"select a /* one\ntwo */ from t", {}},         // multi-line block comment
        // Nor one that ends before the column's comma.
        {"select a /* x\ny */, b\nfrom t", {}},
        // A bracketed expression names no column.
        {"select f(x), -- F\nb -- B\nfrom t", {"b=B"}},
        // The scan ends at the keyword of the next query.
        {"select a -- A\nminus select b -- B\nfrom t", {"a=A"}},
        {"select x.\"列名\" /* 名前 */ , b -- B\nfrom t", {"列名=名前", "b=B"}},
        {"select a as 'x y' -- XY\n, b from t", {"x y=XY"}}, // a quoted alias loses its quotes
        {"select a as 'xy' -- XY\n, b from t", {"xy=XY"}},
        {"select a -- One\n, a -- Two\nfrom t", {"a=Two"}}, // a later caption replaces
        {"select t.*, -- All\nb from t", {}},               // no caption for a star
        {"select a from t where b -- B\n", {}},             // the scan ends at FROM
        {"select a -- A", {"a=A"}},
        {"select a /* A", {"a=A"}}, // unclosed block comment
    };
    for (const auto& c : cases) {
        TStringList list;
        ReadColumnCaptions(c.sql, 1, TextLength(c.sql), &list, false);
        EXPECT_EQ(list, c.expected) << c.sql;
    }
}

TEST(ReadColumnCaptions, HonoursItsRangeAndANullList)
{
    const std::string sql = "xx select a -- A\n, b -- B\nfrom t";
    TStringList list;
    ReadColumnCaptions(sql, 4, 19, &list, false); // ends inside the second line
    EXPECT_EQ(list, TStringList{"a=A"});
    EXPECT_EQ(ListValue(list, "A"), "A");
    list.clear();
    ReadColumnCaptions(sql, 4, 1000, &list, false); // an end beyond the text stops at the text's end
    EXPECT_EQ(list, (TStringList{"a=A", "b=B"}));
    ReadColumnCaptions(sql, 1, TextLength(sql), nullptr, false);
}

} // namespace
} // namespace kdn2
