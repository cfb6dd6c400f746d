// The parameter table: rows, typed values, the reference rewriting and the clipboard text.
#include "script/ufmParam.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uOption.h"
#include "connection/uKdExParams.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

using test::ErrorOf;

// Rewrites sql and returns the parameter index bound for each ":pN", in order.
std::vector<int> Rewrite(TfrmParam& params, std::string& sql, bool dollarQuotes = false,
                         TSourcePositionMap* positions = nullptr)
{
    // The callback checks that reference numbers arrive as 0, 1, 2 and so on, so bound[k] is the
    // row index bound to :pk. For example, "where id = :id or id = :id and name = :name" gives {0,
    // 0, 1}.
    std::vector<int> bound;
    params.RewriteParams(sql, false, positions, dollarQuotes, [&](int nIdx, int number) {
        EXPECT_EQ(number, static_cast<int>(bound.size()));
        bound.push_back(nIdx);
    });
    return bound;
}

// A new table holds one blank string row. Reading past the last row throws nothing: it gives an
// empty name, ftUnknown, not null and empty text.
TEST(TfrmParam, StartsWithOneBlankRow)
{
    TfrmParam params;
    EXPECT_EQ(params.ParamCount(), 1);
    EXPECT_EQ(params.GetParamName(0), "");
    EXPECT_EQ(params.GetParamType(0), ftString);
    EXPECT_FALSE(params.IsParamNull(0));
    // Grid row 0 holds these titles, so parameter i lives in grid row i + 1. The first column is
    // the blank-titled one.
    EXPECT_EQ(params.Grid().ColTitles(), (TStringList{" ", "パラメータ名", "データ型", "NULL", "値"}));
    // past the rows
    EXPECT_EQ(params.GetParamName(1), "");
    EXPECT_EQ(params.GetParamType(1), ftUnknown);
    EXPECT_FALSE(params.IsParamNull(1));
    EXPECT_EQ(params.GetParamText(1), "");
    // GetInstance returns the same object on every call.
    EXPECT_EQ(&TfrmParam::GetInstance(), &TfrmParam::GetInstance());
}

TEST(TfrmParam, SetParameterFillsOverwritesAndAppends)
{
    TfrmParam params;
    // The first call fills the blank row instead of appending to it.
    params.SetParameter("id", "5", false, ftInteger);
    EXPECT_EQ(params.ParamCount(), 1); // the blank row is filled
    params.SetParameter("Name", "x", false, ftString);
    EXPECT_EQ(params.ParamCount(), 2);
    // Names match regardless of case, so "ID" overwrites the "id" row, spelling included, along
    // with its type and null flag.
    params.SetParameter("ID", "6", true, ftSmallint);
    EXPECT_EQ(params.ParamCount(), 2);
    EXPECT_EQ(params.GetParamName(0), "ID"); // the row takes the new spelling
    EXPECT_EQ(params.GetParamType(0), ftSmallint);
    EXPECT_TRUE(params.IsParamNull(0));
    // SearchParam matches whole names regardless of case: "name" finds "Name" at 1, and the prefix
    // "nam" gives -1.
    EXPECT_EQ(params.SearchParam("name"), 1);
    EXPECT_EQ(params.SearchParam("nam"), -1);
    // A type outside the eleven named ones is refused with a list-index error.
    EXPECT_EQ(ErrorOf([&] { params.SetParameter("x", "", false, ftBytes); }), "List index out of bounds (11)");
}

TEST(TfrmParam, TypeNamesGiveTheElevenTypes)
{
    TfrmParam params;
    // The names follow the order of the types array below, which pairs them by index.
    const TStringList& names = TfrmParam::DataTypeNames();
    ASSERT_EQ(names.size(), 11u);
    const TFieldType types[] = {ftString,   ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat,
                                ftCurrency, ftBCD,      ftDate,    ftTime, ftDateTime};
    for (std::size_t i = 0; i < names.size(); ++i) {
        params.SetParameter("p", "", false, types[i]);
        EXPECT_EQ(params.Grid().Cells(TfrmParam::kColType, 1), names[i]);
        EXPECT_EQ(params.GetParamType(0), types[i]);
    }
    // Type text that is not one of the names reads back as ftUnknown, and the value then reads as
    // an empty string.
    params.Grid().SetCells(TfrmParam::kColType, 1, "varchar");
    EXPECT_EQ(params.GetParamType(0), ftUnknown);
    EXPECT_EQ(params.GetParamValue(0), TVariant(std::string()));
}

TEST(TfrmParam, ValuesAreReadByTheirType)
{
    struct Case {
        TFieldType type;
        std::string text;
        TVariant value;
    };
    // Integer types come back as int64_t. Booleans accept true or false in any case, and also 0
    // and -1. Currency is rounded to four places: 12.345678 gives 12.3457, 0.00005 gives 0.0001,
    // and -0.00004 gives 0. Trailing zeros are stripped, so 000.1000 gives 0.1. Spaces and an
    // exponent are accepted, so " +1.5e3 " gives 1500. BCD keeps its text unchanged. Dates take /
    // or - and one-digit parts. A time fraction of .25 gives 250000000 nanoseconds. A date-time
    // without a time gives midnight.
    const Case cases[] = {
        {ftString, " a ", std::string(" a ")},
        {ftInteger, "42", int64_t{42}},
        {ftSmallint, "-7", int64_t{-7}},
        {ftWord, "65535", int64_t{65535}},
        {ftBoolean, "true", true},
        {ftBoolean, "FALSE", false},
        {ftBoolean, "0", false},
        {ftBoolean, "-1", true},
        {ftFloat, "1.5", 1.5},
        {ftFloat, "-2.5e3", -2500.0},
        // A currency amount keeps its digits, as the decimal text a double would round.
        {ftCurrency, "12.345678", TDecimalText{"12.3457"}},
        {ftCurrency, "12345678901234.5678", TDecimalText{"12345678901234.5678"}},
        {ftCurrency, "12345678901234.56785", TDecimalText{"12345678901234.5679"}},
        {ftCurrency, "922337203685477.5807", TDecimalText{"922337203685477.5807"}},
        {ftCurrency, "-922337203685477.5808", TDecimalText{"-922337203685477.5808"}},
        {ftCurrency, " +1.5e3 ", TDecimalText{"1500"}},
        {ftCurrency, "92233720368547.75807E1", TDecimalText{"922337203685477.5807"}},
        {ftCurrency, "0.00005", TDecimalText{"0.0001"}},
        {ftCurrency, "-0.00004", TDecimalText{"0"}},
        {ftCurrency, "000.1000", TDecimalText{"0.1"}},
        {ftBCD, "123.4500", std::string("123.4500")},
        {ftDate, "2024/02/29", TDateTimeValue{2024, 2, 29}},
        {ftDate, "2024-1-5", TDateTimeValue{2024, 1, 5}},
        {ftTime, "13:05:09", TDateTimeValue{0, 0, 0, 13, 5, 9}},
        {ftTime, "07:30", TDateTimeValue{0, 0, 0, 7, 30, 0}},
        {ftTime, "07:30:00.25", TDateTimeValue{0, 0, 0, 7, 30, 0, 250000000}},
        {ftDateTime, "2024/12/31 23:59:58", TDateTimeValue{2024, 12, 31, 23, 59, 58}},
        {ftDateTime, "2024/12/31", TDateTimeValue{2024, 12, 31}},
    };
    // One row is reused: each SetParameter finds "v" again and overwrites its type and text.
    TfrmParam params;
    for (const Case& c : cases) {
        params.SetParameter("v", c.text, false, c.type);
        EXPECT_EQ(params.GetParamValue(0), c.value) << c.text;
        // Lookup by name ignores case, and the text reads back exactly as it was set.
        EXPECT_EQ(params.GetParamValue("V"), c.value) << c.text;
        EXPECT_EQ(params.GetParamText(0), c.text);
    }
}

TEST(TfrmParam, UnreadableValuesNullsAndMissingNamesRaise)
{
    // Each text fails for its type: a fraction for an integer, "yes" for a boolean, a comma
    // decimal, nan, a non-leap 29 February, a day-first dotted date, 24:00, trailing junk, an
    // exponent without digits, or a lone dot.
    const std::pair<TFieldType, std::string> bad[] = {
        {ftInteger, "1.5"},     {ftBoolean, "yes"},     {ftFloat, "1,5"},  {ftFloat, "nan"},
        {ftDate, "2023/02/29"}, {ftDate, "29.02.2024"}, {ftTime, "24:00"}, {ftDateTime, "2024/01/01 x"},
        {ftCurrency, "1,5"},    {ftCurrency, "1e"},     {ftCurrency, "."}, {ftCurrency, "nan"},
    };
    TfrmParam params;
    for (const auto& [type, text] : bad) {
        params.SetParameter("v", text, false, type);
        EXPECT_THROW(params.GetParamValue(0), EConvertError) << text;
    }
    // Switching "v" to a string type stops it from throwing. "n" then becomes row 1, null.
    params.SetParameter("v", "'1.5' is fine", false, ftString);
    params.SetParameter("n", "5", true, ftInteger);
    EXPECT_TRUE(VarIsNull(params.GetParamValue(1)));
    // The text of a null row cannot be read, and reading it raises the variant conversion error.
    EXPECT_EQ(ErrorOf([&] { params.GetParamText("n"); }),
              "Could not convert variant of type (Null) into type (UnicodeString)");
    // Grid row 2 is parameter 1. Its flag "x" is not what IsParamNull counts as null, yet
    // GetParamValue still reads the row as null, so the two read the flag differently.
    params.Grid().SetCells(TfrmParam::kColNull, 2, "x"); // any flag but "0" is null for the value
    EXPECT_FALSE(params.IsParamNull(1));
    EXPECT_TRUE(VarIsNull(params.GetParamValue(1)));
    // Both the text and the value lookups report the same not-found message with the name.
    EXPECT_EQ(ErrorOf([&] { params.GetParamText("zz"); }), "パラメータ(zz)が見つかりません。");
    EXPECT_EQ(ErrorOf([&] { params.GetParamValue("zz"); }), "パラメータ(zz)が見つかりません。");
}

// Beyond the range of a currency amount the value is refused with the parameter's name, never rounded into it.
TEST(TfrmParam, CurrencyBeyondItsRangeIsRefusedByName)
{
    // One past each end of the range, far beyond it, 1e16, a fifth decimal that rounds the maximum
    // up to ...5808, and a huge exponent. The message quotes each text as it was typed.
    const char* beyond[] = {"922337203685477.5808",   "-922337203685477.5809",
                            "99999999999999999.9999", "1e16",
                            "922337203685477.58075",  "1e9999999"};
    TfrmParam params;
    for (const char* text : beyond) {
        params.SetParameter("amount", text, false, ftCurrency);
        EXPECT_EQ(ErrorOf([&] { params.GetParamValue(0); }),
                  fmt::format("The value '{}' of parameter amount is beyond the range of a currency amount "
                              "(-922337203685477.5808 to 922337203685477.5807).",
                              text));
    }
}

TEST(TfrmParamRewrite, ReplacesReferencesOutsideQuotesAndComments)
{
    struct Case {
        std::string sql;
        std::string expected;
        std::vector<int> bound;
    };
    // Each occurrence gets its own :pN, so two :id give :p0 and :p1, both bound to row 0. The "::"
    // cast and @id are left alone, as are quoted forms in '', "", [] and backquotes. Comments and
    // tabs are copied unchanged. A colon before a digit is not a reference.
    const Case cases[] = {
        {"WHERE id = :ID", "WHERE id = :p0", {0}},
        {"where id = :id or id = :id and name = :name", "where id = :p0 or id = :p1 and name = :p2", {0, 0, 1}},
        {"select a::INT, @id from t", "select a::INT, @id from t", {}},
        {"select ':id', \":id\", [:id], `:id` from t", "select ':id', \":id\", [:id], `:id` from t", {}},
        // comments and tabs reach the database as written (SQLite keeps them in the text of a table)
        {"select 1 -- :id\r\n, :id /* x:y\t*/\tfrom t", "select 1 -- :id\r\n, :p0 /* x:y\t*/\tfrom t", {0}},
        {"select '\t' from t", "select '\t' from t", {}},
        // an apostrophe in a comment starts no quoted text that would hide the reference after it
        {"select :id -- don't\n from t where x = :name", "select :p0 -- don't\n from t where x = :p1", {0, 1}},
        {"/* it's */ select :name", "/* it's */ select :p0", {1}},
        // a colon before a digit is left for the colon-digit escape
        {"select 10:30, :1 from t", "select 10:30, :1 from t", {}},
        {"select $$ :x $$", "select $$ :x $$", {}},
    };
    // Row indexes are id 0, name 1 and x 2. These are the numbers in the expected bound lists.
    TfrmParam params;
    params.SetParameter("id", "5", false, ftInteger);
    params.SetParameter("name", "n", false, ftString);
    params.SetParameter("x", "1", false, ftString);
    for (const Case& c : cases) {
        std::string sql = c.sql;
        // Dollar quotes are turned on only for the texts that contain them.
        const bool dollar = c.sql.find("$$") != std::string::npos;
        EXPECT_EQ(Rewrite(params, sql, dollar), c.bound) << c.sql;
        EXPECT_EQ(sql, c.expected) << c.sql;
    }
    // With dollar quotes off, :x inside $$ is a reference to row 2.
    std::string sql = "select $$ :x $$";
    EXPECT_EQ(Rewrite(params, sql, false), std::vector<int>{2}); // without dollar quotes it is a reference
}

TEST(TfrmParamRewrite, MapsPositionsBackToTheSource)
{
    TfrmParam params;
    params.SetParameter("abc", "1", false, ftInteger);
    // In the source, x=1, '='=2, ':'=3, "abc" is 4 to 6, the tab is 7 and "--:" is 8 to 10.
    std::string sql = "x=:abc\t--:";
    TSourcePositionMap map;
    Rewrite(params, sql, false, &map);
    EXPECT_EQ(sql, "x=:p0\t--:");
    // The map has one entry per output byte plus a leading -1, and entry k is the 1-based source
    // position of output byte k. Here "p0" takes 4 and 5, taken from "abc", and the tab maps back
    // to 7.
    EXPECT_EQ(map, (TSourcePositionMap{-1, 1, 2, 3, 4, 5, 7, 8, 9, 10}));
    params.SetParameter("a", "1", false, ftInteger);
    sql = "y=:a";
    // The map is replaced, not extended: it ends with six entries for the five bytes of "y=:p0".
    Rewrite(params, sql, false, &map);
    EXPECT_EQ(sql, "y=:p0");
    // "p0" is longer than the name "a" at 4, so both of its bytes map to 4.
    EXPECT_EQ(map, (TSourcePositionMap{-1, 1, 2, 3, 4, 4})); // a longer reference stays on the name it replaced
}

// Mended: ":=" (an assignment, a named argument) and a colon before no name were refused as bad parameter names;
// only a colon before a name is a reference.
TEST(TfrmParamRewrite, RaisesForUndefinedNamesOnly)
{
    struct Case {
        std::string sql;
        std::string message;
        bool shown;
    };
    // Only a colon followed by a name is a reference. An undefined name raises its error and shows
    // the form. ":=", a lone colon and array slices raise nothing and do not show it.
    const Case cases[] = {
        {"select :nope", "パラメータ nope が定義されていません。", true},
        {"begin x := 1; end;", "<no error>", false},
        {"select make_interval(days := 2)", "<no error>", false},
        {"select a : b, arr[1:], arr[:2]", "<no error>", false},
        {"select a:", "<no error>", false},
    };
    for (const Case& c : cases) {
        TfrmParam params;
        std::string sql = c.sql;
        EXPECT_EQ(ErrorOf([&] { Rewrite(params, sql); }), c.message) << c.sql;
        // On error the text is left untouched, and with no reference there is nothing to rewrite
        // either.
        EXPECT_EQ(sql, c.sql); // unchanged on error
        EXPECT_EQ(params.Shown(), c.shown) << c.sql;
    }
}

// Mended: the scan knew neither "#" comments, E'...' strings, executable comments nor nested comments, so a colon
// in a literal was taken for a reference (and blanked), or a reference in code was missed.
TEST(TfrmParamRewrite, ReadsQuotedTextsAndCommentsAsTheDatabaseDoes)
{
    TSqlReading my;
    my.BackslashEscapes = my.HashComments = my.ExecutableComments = true;
    TSqlReading pg;
    // PostgreSQL-style reading: E'...' strings with backslash escapes, dollar quotes and nested
    // block comments.
    pg.EscapeStrings = pg.DollarQuotes = pg.NestedComments = true;
    const struct {
        const char* sql;
        const TSqlReading& reading;
        const char* expected;
    } cases[] = {
        {"insert into t values # don't\n(':x')", my, "insert into t values # don't\n(':x')"},
        {"select 3 as c # see:foo\n, :x", my, "select 3 as c # see:foo\n, :p0"},
        {"select x#y:foo\n", my, "select x#y:foo\n"},
        {"/*!40101 SET @a = :x */", my, "/*!40101 SET @a = :p0 */"},
        {"/*M!100101 SET @a := :x */", my, "/*M!100101 SET @a := :p0 */"},
        {"select E'it\\'s', ':x', e'\\\\', :x", pg, "select E'it\\'s', ':x', e'\\\\', :p0"},
        {"select some'x:y', :x", pg, "select some'x:y', :p0"},
        {"select /* a /* b */ :x */ :x", pg, "select /* a /* b */ :x */ :p0"},
    };
    TfrmParam params;
    params.SetParameter("x", "1", false, ftInteger);
    for (const auto& c : cases) {
        std::string sql = c.sql;
        // This overload takes the reading rules instead of the single dollar-quote flag. The
        // binding callback is ignored.
        params.RewriteParams(sql, c.reading, nullptr, [](int, int) {});
        EXPECT_EQ(sql, c.expected) << c.sql;
    }
}

TEST(TfrmParamExport, RoundTripsThroughTheClipboardText)
{
    TfrmParam params;
    // The name holds a tab and the value holds a backslash and CR LF, to exercise every escape on
    // export.
    params.SetParameter("a\tb", "x\\y\r\nz", false, ftString);
    params.SetParameter("n", "", true, ftInteger);
    TStringList lines;
    params.ExportToStrings(lines);
    EXPECT_EQ(lines, (TStringList{"Name\tType\tNull\tValue", "a\\tb\t文字列\t\tx\\\\y\\nz", "n\t32bit 整数\tNULL\t"}));
    // The header "Name\tType\tNull\tValue" is 4 + 1 + 4 + 1 + 4 + 1 + 5 = 20 bytes.
    EXPECT_EQ(lines.front().size(), 20u);

    TfrmParam copy;
    // Importing into a fresh table gives one row per line after the header.
    copy.ImportFromStrings(lines);
    ASSERT_EQ(copy.ParamCount(), 2);
    EXPECT_EQ(copy.GetParamName(0), "a\tb");
    EXPECT_EQ(copy.GetParamText(0), "x\\y\r\nz"); // CR LF comes back as CR LF (a lone LF would be lost)
    EXPECT_EQ(copy.GetParamType(1), ftInteger);
    EXPECT_TRUE(copy.IsParamNull(1));

    // The second line has only two tabs, so its row 0 keeps "a\tb". The lower-case "null" flag is
    // still read as null.
    copy.ImportFromStrings({"Name\tType\tNull\tValue", "only\ttwo tabs\t", "m\t文字列\tnull\tv"});
    ASSERT_EQ(copy.ParamCount(), 2);
    EXPECT_EQ(copy.GetParamName(0), "a\tb"); // a short line leaves its row as it was
    EXPECT_EQ(copy.GetParamName(1), "m");
    EXPECT_TRUE(copy.IsParamNull(1));

    // A first line without tabs is refused with the expected-header message.
    EXPECT_EQ(ErrorOf([&] { copy.ImportFromStrings({"Name Type Null Value"}); }),
              "クリップボードの内容が正しくありません。1行目は「Name\tType\tNull\tValue」である必要があります。");
}

TEST(TfrmParamExport, Escapes)
{
    // CR LF becomes \n, while a lone LF is dropped: "\ne" gives "e".
    EXPECT_EQ(EscapeParamText("a\tb\r\nc\\d\ne"), "a\\tb\\nc\\\\de");
    // \n comes back as CR LF. The unknown \q keeps its backslash, and a trailing lone backslash
    // stays.
    EXPECT_EQ(UnescapeParamText("a\\tb\\nc\\\\d\\qe\\"), "a\tb\r\nc\\d\\e\\");
}

TEST(TfrmParam, TrimGridKeepsTheLastRow)
{
    TfrmParam params;
    // The rows are blank, "a", blank and blank, all typed as strings.
    params.ImportFromStrings(
        {"Name\tType\tNull\tValue", "\t文字列\t\t", "a\t文字列\t\t", "\t文字列\t\t", "\t文字列\t\t"});
    // Blank-named rows are removed except for one at the end, leaving "a" followed by a blank row.
    params.TrimGrid();
    ASSERT_EQ(params.ParamCount(), 2);
    EXPECT_EQ(params.GetParamName(0), "a");
    EXPECT_EQ(params.GetParamName(1), "");
}

TEST(TfrmParam, IncludeParamAddsMissingNames)
{
    // The parameter mode is a global option, so it is saved here and restored at the end.
    const TSqlParameterMode saved = Option().SqlParameterMode;
    Option().SqlParameterMode = spmCollonAndAt;
    TfrmParam params;
    params.SetParameter("known", "1", false, ftInteger);
    // In colon-and-at mode, :new1 and @new2 are added in order with the string type. The known
    // name, the cast, the quoted text and the comment add nothing. True means a row was added.
    EXPECT_TRUE(params.IncludeParam("select :known, :new1, @new2, a::int, ':q' -- :c\nfrom t", false));
    EXPECT_EQ(params.ParamCount(), 3);
    EXPECT_EQ(params.GetParamName(1), "new1");
    EXPECT_EQ(params.GetParamName(2), "new2");
    EXPECT_EQ(params.GetParamType(2), ftString);
    EXPECT_FALSE(params.IncludeParam("select :known", false));
    // Colon-only mode ignores @at, and mode none ignores even :colon, so neither adds a row.
    Option().SqlParameterMode = spmCollon;
    EXPECT_FALSE(params.IncludeParam("select @at", false));
    Option().SqlParameterMode = spmNone;
    EXPECT_FALSE(params.IncludeParam("select :colon", false));
    Option().SqlParameterMode = saved;
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

TEST(TfrmParamApply, BindsTypedParametersToTheStatement)
{
    TfrmParam params;
    params.SetParameter("id", "5", false, ftInteger);
    params.SetParameter("name", "x", false, ftString);
    params.SetParameter("gone", "7", true, ftInteger);
    TKdExParameters list;
    // The entry already in the list stays at index 0, and the new ones follow it.
    list.AddParam("before", ftInteger, 0, int64_t{1}, pdInput);
    std::string sql = "select * from t where id = :ID and name = :name and g = :gone or id = :id";
    // Every occurrence is appended as its own pN: :ID and :id both take row "id" and become p0 and
    // p3.
    params.ApplyParam(sql, list, false);
    EXPECT_EQ(sql, "select * from t where id = :p0 and name = :p1 and g = :p2 or id = :p3");
    // The list ends with one entry already present plus four appended ones.
    ASSERT_EQ(list.ParamCount(), 5); // appended after what the list held
    const struct {
        std::string name;
        TFieldType type;
        TVariant value;
    } expected[] = {{"p0", ftInteger, int64_t{5}},
                    {"p1", ftWideString, std::string("x")},
                    {"p2", ftInteger, TNull{}},
                    {"p3", ftInteger, int64_t{5}}};
    // The string row is bound as ftWideString. The null row keeps ftInteger with a TNull value.
    // Every entry is an input of size 0.
    for (int i = 0; i < 4; ++i) {
        // i + 1 skips the "before" entry.
        const TKdExParameter& p = list.GetParam(i + 1);
        EXPECT_EQ(p.ParamName, expected[i].name);
        EXPECT_EQ(p.DataType, expected[i].type) << p.ParamName;
        EXPECT_EQ(p.Value, expected[i].value) << p.ParamName;
        EXPECT_EQ(p.Direction, pdInput);
        EXPECT_EQ(p.Size, 0);
    }
    // Numbering restarts at p0 in each call, while entries keep being appended, so index 5 is this
    // call's p0.
    std::string again = "values (:name)";
    params.ApplyParam(again, list, false);
    EXPECT_EQ(again, "values (:p0)"); // numbering restarts in every call
    EXPECT_EQ(list.GetParam(5).ParamName, "p0");
}

TEST(TfrmParamApply, AValueItsTypeCannotReadPointsAtItsRow)
{
    TfrmParam params;
    params.SetParameter("ok", "1", false, ftInteger);
    params.SetParameter("bad", "abc", false, ftInteger);
    TKdExParameters list;
    std::string sql = "select :ok, :bad";
    // "abc" cannot be read as an integer, so the rewrite throws.
    EXPECT_THROW(params.ApplyParam(sql, list, false), EConvertError);
    // The text is left as it was, even though some parameters were already appended.
    EXPECT_EQ(sql, "select :ok, :bad");
    EXPECT_EQ(list.ParamCount(), 2); // the ones appended before the error stay
    // The row of the unreadable value, grid row 2, becomes current, and the form is shown.
    EXPECT_EQ(params.Grid().Row(), 2);
    EXPECT_TRUE(params.Shown());
}

} // namespace
} // namespace kdn2

namespace kdn2 {
namespace {

TEST(TfrmParamRewrite, MapsEveryWrittenByteOnAnyText)
{
    // The pieces mix colons, names, blanks, quotes, comment marks, dollar quotes, brackets, a
    // digit, a multibyte character and a backslash.
    const char* const pieces[] = {":",  "::", "id", "x",  " ", "\t", "\r\n", "'", "\"", "--",
                                  "/*", "*/", "*",  "$$", "[", "]",  "`",    "1", "あ", "\\"};
    TfrmParam params;
    params.SetParameter("id", "5", false, ftInteger);
    params.SetParameter("x", "", true, ftString);
    // A fixed seed draws the same 3000 texts on every run.
    unsigned long seed = 11;
    auto next = [&](unsigned n) {
        seed = seed * 6364136223846793005UL + 1442695040888963407UL;
        return static_cast<unsigned>((seed >> 33) % n);
    };
    // Each round builds a random text and rewrites it with both flags chosen at random.
    for (int round = 0; round < 3000; ++round) {
        std::string source;
        // From 0 to 29 pieces are used, so an empty text is also tried.
        for (unsigned k = next(30); k > 0; --k) source += pieces[next(std::size(pieces))];
        std::string sql = source;
        TSourcePositionMap map;
        try {
            // The two draws choose the first flag and the dollar-quote flag.
            params.RewriteParams(sql, next(2) == 1, &map, next(2) == 1, [](int, int) {});
        } catch (const Exception&) {
            // A rewrite that throws must leave the text unchanged.
            EXPECT_EQ(sql, source);
            continue;
        }
        // On success, the map holds one entry per output byte plus the leading one.
        ASSERT_EQ(map.size(), sql.size() + 1) << source;
        // Every entry after the first must point inside the source, from 1 up to
        // TextLength(source).
        for (std::size_t k = 1; k < map.size(); ++k) {
            ASSERT_GE(map[k], 1) << source;
            ASSERT_LE(map[k], TextLength(source)) << source;
        }
    }
}

// Names and flags of every row, for comparing whole tables.
std::vector<std::string> Rows(const TfrmParam& params)
{
    // One string per row from the name and the grid's type, null and value cells. Grid row i + 1
    // holds parameter i, and the null cell shows "0" when the row is not null.
    std::vector<std::string> rows;
    for (int i = 0; i < params.ParamCount(); ++i)
        rows.push_back(params.GetParamName(i) + "|" + params.Grid().Cells(TfrmParam::kColType, i + 1) + "|" +
                       params.Grid().Cells(TfrmParam::kColNull, i + 1) + "|" +
                       params.Grid().Cells(TfrmParam::kColValue, i + 1));
    return rows;
}

TEST(TfrmParamForm, SortingOrdersWholeLinesByCharacterCodeAndKeepsTheTitle)
{
    TfrmParam params;
    // Names that differ only in case can only come in through the clipboard.
    params.btPasteAllClick("Name\tType\tNull\tValue\r\nbeta\t32bit 整数\t\t2\r\nBeta\t32bit 整数\t\t1\r\n"
                           "alpha\t文字列\tNULL\t\r\nALPHA\t文字列\t\tx\r\n");
    // Sorting ascending by character code puts upper case before lower case: ALPHA, Beta, alpha,
    // beta.
    params.btSortClick(true);
    const std::vector<std::string> names = {params.GetParamName(0), params.GetParamName(1), params.GetParamName(2),
                                            params.GetParamName(3)};
    EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "Beta", "alpha", "beta"}));
    // Sorting descending reverses that order. Whole lines move, so the null flag of "alpha" goes
    // with it.
    params.btSortClick(false);
    EXPECT_EQ(params.GetParamName(0), "beta");
    EXPECT_EQ(params.GetParamName(3), "ALPHA");
    EXPECT_TRUE(params.IsParamNull(1)); // "alpha" kept its flag through both sorts
    // The clipboard text still starts with the title line after sorting.
    EXPECT_EQ(params.btCopyAllClick().substr(0, TfrmParam::kClipboardTitle.size()), TfrmParam::kClipboardTitle);
}

TEST(TfrmParamForm, ClearingOneRowDeletesOrBlanks)
{
    TfrmParam params;
    params.FormCreate();
    params.SetParameter("a", "1", false, ftInteger);
    params.SetParameter("b", "2", false, ftInteger);
    params.SetParameter("c", "3", false, ftInteger);
    // Grid row 3 is "c", the last row.
    params.Grid().SelectCell(TfrmParam::kColName, 3);
    // After "c" is deleted, grid row 3 no longer exists, so row 2 becomes current.
    params.btClearOneClick(); // past the end: the last row becomes current
    EXPECT_EQ(Rows(params), (std::vector<std::string>{"a|32bit 整数|0|1", "b|32bit 整数|0|2"}));
    EXPECT_EQ(params.Grid().Row(), 2);
    params.Grid().SelectCell(TfrmParam::kColName, 1);
    // Deleting grid row 1 removes "a" and leaves only "b".
    params.btClearOneClick();
    EXPECT_EQ(Rows(params), (std::vector<std::string>{"b|32bit 整数|0|2"}));
    // The blanked row is reset to the string type with no value.
    params.btClearOneClick(); // the last remaining row is blanked, not deleted
    EXPECT_EQ(Rows(params), (std::vector<std::string>{"|文字列|0|"}));
}

TEST(TfrmParamForm, NullFlagAndValueExcludeEachOther)
{
    TfrmParam params;
    params.SetParameter("a", "", true, ftString);
    // Typing a value into a null row clears its flag.
    params.gridParamsSetEditText(TfrmParam::kColValue, 1, "typed");
    params.Grid().SetCells(TfrmParam::kColValue, 1, "typed");
    EXPECT_FALSE(params.IsParamNull(0));
    params.gridParamsSetEditText(TfrmParam::kColValue, 1, ""); // an emptied value leaves the flag
    EXPECT_FALSE(params.IsParamNull(0));
    // Setting the flag to "1" empties the value cell.
    params.gridParamsSetEditText(TfrmParam::kColNull, 1, "1");
    EXPECT_EQ(params.Grid().Cells(TfrmParam::kColValue, 1), "");

    params.Grid().SetCells(TfrmParam::kColValue, 1, "again");
    params.Grid().SelectCell(TfrmParam::kColNull, 1);
    // Unticking the null box keeps the value, while ticking it (below) empties the value.
    params.ckIsNullClick(false);
    EXPECT_EQ(params.Grid().Cells(TfrmParam::kColValue, 1), "again");
    params.ckIsNullClick(true);
    EXPECT_EQ(params.Grid().Cells(TfrmParam::kColValue, 1), "");
}

TEST(TfrmParamForm, ClipboardCutPasteAndKeys)
{
    TfrmParam params;
    params.SetParameter("when", "2024/01/02", false, ftDate);
    params.SetParameter("n", "1", false, ftInteger);
    const std::vector<std::string> before = Rows(params);
    // Cutting returns the clipboard text and leaves one blank string row.
    const std::string text = params.btCutAllClick();
    EXPECT_EQ(Rows(params), (std::vector<std::string>{"|文字列|0|"}));
    // Pasting that text brings back the same rows, and copying them gives the same text again.
    params.btPasteAllClick(text);
    EXPECT_EQ(Rows(params), before);
    EXPECT_EQ(params.btCopyAllClick(), text);

    params.Grid().SelectCell(TfrmParam::kColValue, 1);
    // The picker is offered only in the value cell of a date row. The name column and the integer
    // row in grid row 2 do not offer it.
    EXPECT_TRUE(params.UpdatePickerButton());
    params.Grid().SelectCell(TfrmParam::kColName, 1);
    EXPECT_FALSE(params.UpdatePickerButton());
    params.Grid().SelectCell(TfrmParam::kColValue, 2);
    EXPECT_FALSE(params.UpdatePickerButton());

    // Blank rows go on Up and Down; a last row without a type gets the first type name.
    params.Grid().SetRowCount(5);
    // Five grid rows are the title row plus four parameter rows, the last two blank. After Down,
    // three rows remain, and the last one gets the first type name.
    params.gridParamsKeyDown(TfrmParam::TGridKey::Down);
    EXPECT_EQ(params.ParamCount(), 3);
    EXPECT_EQ(params.Grid().Cells(TfrmParam::kColType, 3), "文字列");
}

} // namespace
} // namespace kdn2
