// Parameter markers: found outside quotes and comments, never in a "::" cast.
#include <gtest/gtest.h>

#include "dbaccess/uDbAccess.h"

namespace kdn2 {
namespace {

std::string Names(std::string_view sql, bool backslash = false)
{
    std::string out;
    for (const auto& m : FindParamMarkers(sql, backslash)) {
        if (!out.empty()) out += ',';
        out += m.Name;
    }
    return out;
}

TEST(ParamMarkers, FoundOnlyOutsideQuotesCommentsAndCasts)
{
    struct Case {
        const char* sql;
        const char* names;
    } cases[] = {
        {"select * from t where a = :a and b=:B1", "a,B1"},
        {"select ':x', \":y\", `:z`, [:w] from t where c = :c", "c"},
        {"select 'it''s :no' || :yes", "yes"},
        {"select 1 -- :comment\n, :after", "after"},
        {"select /* :block\n :more */ :p", "p"},
        {"select a::int, b:::text, :c::int from t", "c"},
        {"begin :r := f(:x); end;", "r,x"},
        {"select $$ :in_dollar $$, $tag$ :x $tag$, :out", "out"},
        {"select a$b, :p$1#x", "p$1#x"},
        {"select :名前 from t", "名前"},
        {"select : from t where x = ':'", ""},
        {"select 'unterminated :x", ""},
        {"insert into t values (:P0,:P1,:P0)", "P0,P1,P0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(c.sql), c.names) << c.sql;
}

TEST(ParamMarkers, BackslashEscapesOnlyWhenAsked)
{
    // Without escapes the backslash ends nothing: the quote after it closes the text and :x is a marker.
    EXPECT_EQ(Names("select 'a\\' :x '"), "x");
    EXPECT_EQ(Names("select 'a\\' :x '", true), "");
}

// Mended: the scan knew neither E'...' strings, nested comments, "#" comments nor executable comments, so a colon in
// a literal or a comment became a marker without a value, or one in executable code was missed.
TEST(ParamMarkers, ReadAsTheBackEndsDatabaseReadsTheText)
{
    TSqlReading pg;
    pg.EscapeStrings = pg.DollarQuotes = pg.NestedComments = true;
    TSqlReading my;
    my.BackslashEscapes = my.HashComments = my.ExecutableComments = true;
    const struct {
        const char* sql;
        const TSqlReading& reading;
        const char* names;
    } cases[] = {
        {"select E'it\\'s', ':x', :p0", pg, "p0"},
        {"select e'\\\\', :p0, some':x'", pg, "p0"},
        {"select /* a /* b */ :x */ :p0", pg, "p0"},
        {"select 3 # see:foo\n, :p0", my, "p0"},
        {"select :p0# x", my, "p0"},
        {"/*!40101 set @a = :p0 */", my, "p0"},
    };
    for (const auto& c : cases) {
        std::string names;
        for (const auto& m : FindParamMarkers(c.sql, c.reading)) names += (names.empty() ? "" : ",") + m.Name;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(ParamMarkers, PositionsCoverColonAndName)
{
    const auto m = FindParamMarkers("x = :abc + 1");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Pos, 4u);
    EXPECT_EQ(m[0].Length, 4u);
}

// The list a statement's markers are bound from: a name meets its parameter whatever its case, a name given twice
// meets the first, and a marker whose name the list lacks is written after the list's places.
TEST(ParamMarkers, EachMarkerIsWrittenForItsParameterInTheBackEndsStyle)
{
    TDbParams params;
    for (const char* name : {"a", "B", "c", "A"}) {
        TDbParam p;
        p.Name = name;
        params.Add(std::move(p));
    }
    EXPECT_EQ(params.IndexOf("b"), 1);
    EXPECT_EQ(params.IndexOf("A"), 0);
    EXPECT_EQ(params.IndexOf("d"), -1);
    EXPECT_EQ(params.Find("C"), &params[2]);

    const std::string sql = "values (:c, :A, :b, :zz, :C, :a)";
    const struct {
        TDbMarkerStyle style;
        const char* text;
    } cases[] = {
        {TDbMarkerStyle::Question, "values (?, ?, ?, ?, ?, ?)"},
        {TDbMarkerStyle::NumberedQuestion, "values (?3, ?1, ?2, ?5, ?3, ?1)"},
        {TDbMarkerStyle::NumberedDollar, "values ($1, $2, $3, $4, $1, $2)"},
    };
    for (const auto& c : cases) {
        const TDbSentSql sent = RewriteParamMarkers(sql, FindParamMarkers(sql), params, c.style);
        EXPECT_EQ(sent.Text, c.text);
        EXPECT_EQ(sent.MarkerParams, (std::vector<int>{2, 0, 1, 4, 2, 0})) << c.text;
        EXPECT_EQ(sent.SentParams, (std::vector<int>{2, 0, 1, 4})) << c.text;
    }

    params.Clear();
    EXPECT_EQ(params.IndexOf("a"), -1);
    TDbParam again;
    again.Name = "C";
    params.Add(std::move(again));
    EXPECT_EQ(params.IndexOf("c"), 0);
}

} // namespace
} // namespace kdn2
