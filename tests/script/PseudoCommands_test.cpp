// Pseudo-commands in directive comments: titles, captions, SETPARAMETER, REPLACE and the dispatch.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbaccess/uDataSet.h"
#include "script/uSqlExecSupport.h"
#include "script/ufmParam.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

using test::ErrorOf;

// Tests the pseudo-commands that the script runner reads from directive comments.
// ApplySqlDirectives splits directive text into lines and hands each known word to its parser. The
// parsers set a TSqlData's title, captions or flags, set parameters on a TfrmParam, or call the
// hooks in a TDirectiveContext. ApplyCaptions later labels a dataset's fields from the item, and
// ParseReplace rewrites the item's SQL and records position maps. Fields builds a memory dataset
// whose labels equal its field names, so any label that no caption touched is still its field
// name.
TMemoryDataSet Fields(const TStringList& names)
{
    std::vector<TFieldDef> defs;
    for (const std::string& n : names) {
        TFieldDef def;
        def.FieldName = def.DisplayLabel = n;
        defs.push_back(def);
    }
    return TMemoryDataSet(defs);
}

// Reads every DisplayLabel in field order, so untouched fields show up in the list as well.
TStringList Labels(const TDataSet& ds)
{
    TStringList labels;
    for (int i = 0; i < ds.FieldCount(); ++i) labels.push_back(ds.Fields(i).DisplayLabel());
    return labels;
}

TEST(ApplySqlDirectives, DispatchesUntilAnUnknownWord)
{
    TfrmParam params;
    TDirectiveContext context;
    context.Params = &params;
    TSqlData item;
    // The text mixes CRLF, a blank line, a lone CR and LF, leading blanks and mixed case. "this is
    // prose" is the first unknown word and stops dispatch, so the later DATATITLE never applies
    // and the title stays "first".
    ApplySqlDirectives(context, "  datatitle first\r\n\r\nSetParameter n 1\rthis is prose\nDATATITLE second\n", item);
    EXPECT_EQ(item.Title(), "first");
    EXPECT_EQ(params.GetParamText("n"), "1");

    // the splitter's directive text of a statement, run as the script runner does
    std::vector<TSqlData> list;
    const std::string script = "--* DATATITLE 'Q''1'\n/** CAPTIONS a, b */\nselect 1 x, 2 y";
    SplitSqlStatements(script, list, {}, 1, TextLength(script), 1, rmNormalRun, roAll, mssSemicolon);
    ASSERT_EQ(list.size(), 1u);
    ApplySqlDirectives(context, list[0].Directives(), list[0]);
    EXPECT_EQ(list[0].Title(), "Q'1");
    EXPECT_EQ(list[0].Captions(), "a,b");
}

// A name with a letter left out, one added, one changed or two swapped is told with the name it is near; prose and
// the names themselves are not.
TEST(ApplySqlDirectives, AMisspeltNameIsToldWithTheNameItIsNear)
{
    // Swapping indices 1 and 2 needs every pseudo-command name to be at least three characters
    // long.
    for (const std::string& name : PseudoCommandNames()) {
        std::string swapped = name;
        std::swap(swapped[1], swapped[2]);
        // Each slip must be reported exactly once, paired with its own name. Dispatch stops at the
        // slip, so "DATATITLE later" is not applied and the title stays "t".
        for (const std::string& slip : {name.substr(0, name.size() - 1), name + "S", "X" + name.substr(1), swapped}) {
            SCOPED_TRACE(slip);
            TDirectiveContext context;
            std::vector<std::string> told;
            context.NearName = [&](std::string_view word, std::string_view near) {
                told.push_back(std::string(word) + ">" + std::string(near));
            };
            TSqlData item;
            ApplySqlDirectives(context, "DATATITLE t\n" + slip + " x 1\nDATATITLE later\n", item);
            EXPECT_EQ(told, std::vector<std::string>{slip + ">" + name});
            EXPECT_EQ(item.Title(), "t");
        }
    }
    for (const char* prose : {"Replace the old theme table", "Note: runs once", "Data title below", "Caption"}) {
        SCOPED_TRACE(prose);
        TDirectiveContext context;
        std::vector<std::string> told;
        context.NearName = [&](std::string_view word, std::string_view) { told.emplace_back(word); };
        TSqlData item;
        ApplySqlDirectives(context, prose, item);
        // Only "Caption", one letter short of CAPTIONS, is allowed to be reported; the other prose
        // lines must stay silent.
        EXPECT_TRUE(told.empty() || std::string_view(prose) == "Caption") << told.size();
    }
}

TEST(ApplySqlDirectives, TempTablePseudoCommandsGoToTheirHooks)
{
    TDirectiveContext context;
    TSqlData item;
    // With no hook set, the temp-table pseudo-command throws ENotAvailable rather than being
    // skipped.
    EXPECT_THROW(ApplySqlDirectives(context, "BACKUPTOTEMPTABLE", item), ENotAvailable);
    TStringList calls;
    context.BackupToTempTable = [&](std::string_view line, TSqlData&) { calls.push_back("B:" + std::string(line)); };
    context.RestoreFromTempTable = [&](std::string_view line, TSqlData& d) {
        calls.push_back("R:" + std::string(line));
        d.SetRestoreFromTempTable(true);
    };
    ApplySqlDirectives(context, " BackupToTempTable x \r\nrestorefromtemptable", item);
    // Each hook gets its line trimmed but with its case kept, and the item it receives is the one
    // passed in, so RestoreFromTempTable below reflects the hook's change.
    EXPECT_EQ(calls, (TStringList{"B:BackupToTempTable x", "R:restorefromtemptable"}));
    EXPECT_TRUE(item.RestoreFromTempTable());
}

TEST(PseudoCommands, DataTitle)
{
    // A quoted title is unescaped and any text after it is ignored. An unquoted title is trimmed
    // at both ends but keeps inner spaces. An unclosed quote takes the rest of the line. A bare
    // DATATITLE replaces "old" with an empty title.
    const std::pair<std::string, std::string> cases[] = {
        {"DATATITLE 'It''s' ignored", "It's"},
        {"DATATITLE   monthly  report ", "monthly  report"},
        {"DataTitle\t'unclosed", "unclosed"},
        {"DATATITLE", ""},
    };
    for (const auto& [line, title] : cases) {
        TSqlData item;
        item.SetTitle("old");
        ParseDataTitle(line, item);
        EXPECT_EQ(item.Title(), title) << line;
    }
}

TEST(PseudoCommands, CaptionsAndCaptionListLabelTheFields)
{
    struct Case {
        std::vector<std::string> lines;
        TStringList labels;
    };
    // An empty entry between commas is dropped, so "c" moves to the second field, while '' keeps
    // its slot and leaves f2. CAPTIONLIST names match fields without regard to case. An unquoted
    // CAPTIONLIST has no effect.
    const Case cases[] = {
        {{"CAPTIONS a,,c"}, {"a", "c", "f3"}},
        {{"CAPTIONS a,'',c"}, {"a", "f2", "c"}},
        {{"CAPTIONS 'x, \"y\"' , ' z '"}, {"x, \"y\"", "z", "f3"}},
        {{"CAPTIONS a", "CAPTIONS b"}, {"b", "f2", "f3"}},                       // the last CAPTIONS wins
        {{"CAPTIONS a,b,c", "CAPTIONLIST 'F2=Two,f3='"}, {"a", "Two", "c"}},     // names win, empty keeps
        {{"CAPTIONLIST 'f1=Old'", "CAPTIONLIST 'f1=New'"}, {"New", "f2", "f3"}}, // the newest first
        {{"CAPTIONLIST f1=NoQuotes"}, {"f1", "f2", "f3"}},
        {{"CAPTIONLIST 'f1=It''s'"}, {"It's", "f2", "f3"}},
    };
    for (const Case& c : cases) {
        TSqlData item;
        std::string directives;
        for (const std::string& line : c.lines) directives += line + "\r\n";
        // A default context has no parameters and no hooks; the caption directives need neither.
        ApplySqlDirectives({}, directives, item);
        TMemoryDataSet ds = Fields({"f1", "f2", "f3"});
        ApplyCaptions(ds, item);
        EXPECT_EQ(Labels(ds), c.labels) << directives;
    }
}

TEST(PseudoCommands, CaptionFromCommentReadsTheSelectList)
{
    TSqlData item;
    item.SetSql("select id, -- Number\nname /* Name */\nfrom t");
    // CAPTIONFROMCOMMENT takes the comment after each select-list column, whether a line or block
    // comment. It puts the new pairs ahead of the existing list, so id=Number wins over id=Old,
    // and ID matches id.
    ApplySqlDirectives({}, "CAPTIONLIST 'id=Old'\r\nCAPTIONFROMCOMMENT anything", item);
    EXPECT_EQ(FromCommaText(item.CaptionList()), (TStringList{"id=Number", "name=Name", "id=Old"}));
    TMemoryDataSet ds = Fields({"ID", "NAME"});
    ApplyCaptions(ds, item);
    EXPECT_EQ(Labels(ds), (TStringList{"Number", "Name"}));
}

TEST(PseudoCommands, SetParameterTypesAndValues)
{
    struct Case {
        std::string line;
        std::string name;
        std::string value;
        bool isNull;
        TFieldType type;
    };
    // Without a type, the kind is inferred from the value: whole number, decimal, boolean, quoted
    // string, or #...# date with or without a time. "- 3" is joined to -3. null sets the null flag
    // and defaults to string. A given type, even an abbreviation, overrides the inferred one. The
    // name and arguments may be quoted and separated by commas.
    const Case cases[] = {
        {"SETPARAMETER n 10", "n", "10", false, ftInteger},
        {"SETPARAMETER n 1.5", "n", "1.5", false, ftFloat},
        {"SETPARAMETER n -12.5", "n", "-12.5", false, ftFloat},
        {"SETPARAMETER n - 3", "n", "-3", false, ftInteger},
        {"SETPARAMETER n true", "n", "true", false, ftBoolean},
        {"SETPARAMETER n 'it''s', S", "n", "it's", false, ftString},
        {"SETPARAMETER n #2024/01/31 10:00:00#", "n", "2024/01/31 10:00:00", false, ftDateTime},
        {"SETPARAMETER n #2024/01/31# d", "n", "2024/01/31", false, ftDate},
        {"SETPARAMETER n null", "n", "", true, ftString},
        {"SETPARAMETER n NULL int", "n", "", true, ftInteger},
        {"SETPARAMETER n 10 S", "n", "10", false, ftString},
        {"SETPARAMETER 'my name', abc, 'String'", "my name", "abc", false, ftString},
        {"SetParameter n 5 i16", "n", "5", false, ftSmallint},
        {"SETPARAMETER n 5 money", "n", "5", false, ftCurrency},
        {"SETPARAMETER n 5 BCD", "n", "5", false, ftBCD},
        {"SETPARAMETER n 12:30 T", "n", "12", false, ftTime}, // ":30" is read as the type: see the errors
    };
    for (const Case& c : cases) {
        TfrmParam params;
        if (c.line.find("12:30") != std::string::npos) {
            // The colon case must fail with the syntax message rather than produce a time
            // parameter.
            EXPECT_EQ(ErrorOf([&] { ParseSetParameter(params, c.line); }), SetParameterSyntaxMessage());
            continue;
        }
        ParseSetParameter(params, c.line);
        const int i = params.SearchParam(c.name);
        ASSERT_GE(i, 0) << c.line;
        EXPECT_EQ(params.GetParamType(i), c.type) << c.line;
        EXPECT_EQ(params.IsParamNull(i), c.isNull) << c.line;
        // Grid rows sit one below parameter indices, hence i + 1.
        EXPECT_EQ(params.Grid().Cells(TfrmParam::kColValue, i + 1), c.value) << c.line;
    }
}

TEST(PseudoCommands, SetParameterSyntaxErrors)
{
    const std::string expected =
        "疑似命令 SetParameter の構文が間違っています。\r\r(SetParameter <name> <value> [<type>])\r\r"
        " type に指定可能な一覧:\r    String または S\r    Integer または I\r    Short または I16\r"
        "    Float または F\r    BCD\r    Currency または Money または C\r    Boolean または B\r"
        "    Date または D\r    Time または T\r    DateTime または DT";
    EXPECT_EQ(SetParameterSyntaxMessage(), expected);
    // A missing name or value, an empty value, a bare word, an unknown type and an unmarked dash
    // date each give the same full message.
    for (const char* line : {"SETPARAMETER", "SETPARAMETER n", "SETPARAMETER n ,", "SETPARAMETER n abc",
                             "SETPARAMETER n 1 VARCHAR", "SETPARAMETER n 2024-01-01"}) {
        TfrmParam params;
        EXPECT_EQ(ErrorOf([&] { ParseSetParameter(params, line); }), expected) << line;
    }
}

struct ReplaceCase {
    std::string sql;
    std::string line;
    std::string expected;
};

TEST(PseudoCommands, ReplaceRules)
{
    // A plain pattern replaces every occurrence, inside quotes and comments too, with case kept
    // unless IC is given. With R or REGEX, $n and ${n} expand, $0, $3 and \$1 come out as $0, $3
    // and $1, and empty matches step one whole character, even a multibyte or malformed one. :v
    // and @ v insert a parameter's value. Q or Q1 wraps it in single quotes, doubling any inside,
    // and each extra Q adds another layer. Q2 uses double quotes. A missing replacement deletes
    // the match.
    const ReplaceCase cases[] = {
        {"select 'tbl', tbl /* tbl */ from tbl", "REPLACE 'tbl' 'tbl_2024'",
         "select 'tbl_2024', tbl_2024 /* tbl_2024 */ from tbl_2024"},
        {"select * from TBL, tbl", "REPLACE tbl x", "select * from TBL, x"},
        {"select * from TBL, tbl", "REPLACE tbl x IC", "select * from x, x"},
        {"select a.b from t", "REPLACE '.' '$1'", "select a$1b from t"}, // literal: no group expansion
        {"select * from t_2023_01", "REPLACE 't_(\\d+)_(\\d+)' 'u_$2_${1}_$0_$3_\\$1' R",
         "select * from u_01_2023_$0_$3_$1"},
        {"a b", "REPLACE 'x*' '-' REGEX", "-a- -b-"}, // empty matches advance
        {"name = ?", "REPLACE '?' :v Q1", "name = 'O''Brien'"},
        {"name = ?", "REPLACE '?' @ v q", "name = 'O''Brien'"},
        {"name = ?", "REPLACE '?' :v Q Q", "name = '''O''''Brien'''"},
        {"name = ?", "REPLACE '?' 'a\"b' Q2", "name = \"a\"\"b\""},
        {"あい", "REPLACE 'x*' '-' R", "-あ-い-"},                             // and step over whole characters
        {std::string("a\xff"), "REPLACE 'x*' '-' R", std::string("-a-\xff-")}, // malformed bytes too
        {"表 Ä ä", "REPLACE 'ä' 'e' IC", "表 e e"},
        {"x", "REPLACE y z", "x"},
        {"x", "REPLACE x", ""},
    };
    for (const ReplaceCase& c : cases) {
        TfrmParam params;
        params.SetParameter("v", "O'Brien", false, ftString);
        TSqlData item;
        item.SetSql(c.sql);
        ParseReplace(params, c.line, item);
        EXPECT_EQ(item.Sql(), c.expected) << c.line;
        // SqlRewrite is set even when nothing matched, as with "REPLACE y z".
        EXPECT_TRUE(item.SqlRewrite()) << c.line;
    }
}

TEST(PseudoCommands, ReplaceMapsPositionsAndRaises)
{
    TfrmParam params;
    params.SetParameter("n", "", true, ftString);
    TSqlData item;
    item.SetSql("ab-ab");
    ParseReplace(params, "REPLACE ab xyz", item);
    EXPECT_EQ(item.Sql(), "xyz-xyz");
    ASSERT_EQ(item.SourcePositionList().size(), 1u);
    // The two matches make one map for "xyz-xyz", compared here entry by entry.
    EXPECT_EQ(item.SourcePositionList()[0], (TSourcePositionMap{-1, 1, 1, 1, 3, 4, 4, 4}));
    ParseReplace(params, "REPLACE nothing here", item);
    EXPECT_EQ(item.SourcePositionList().size(), 1u); // no match, no map

    EXPECT_EQ(ErrorOf([&] { ParseReplace(params, "REPLACE :missing x", item); }),
              "パラメータ(missing)が見つかりません。");
    // A null parameter used as the replacement cannot be converted, so it raises EConvertError
    // instead of inserting an empty string.
    EXPECT_THROW(ParseReplace(params, "REPLACE x :n", item), EConvertError);
    EXPECT_NE(ErrorOf([&] { ParseReplace(params, "REPLACE '(' x R", item); }).find("regular expression"),
              std::string::npos);

    // a pattern that backtracks exponentially ends with an error, not a hang
    item.SetSql(std::string(40, 'a') + "!");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(ParseReplace(params, "REPLACE '(a+)+$' x R", item), Exception);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(PseudoCommands, RegexHelpers)
{
    // Every regex metacharacter, including the backslash itself, gets a backslash in front of it.
    EXPECT_EQ(RegexEscape("a.b$(c)*+?[d]^{e}|\\"), "a\\.b\\$\\(c\\)\\*\\+\\?\\[d\\]\\^\\{e\\}\\|\\\\");
    const TRegex re("(a)(x)?", false);
    const std::string subject = "a";
    const auto matches = re.FindAll(subject);
    ASSERT_EQ(matches.size(), 1u);
    // The unmatched optional group expands to an empty string. The unclosed ${1, the lone $ and
    // the trailing backslash are copied literally.
    EXPECT_EQ(ExpandRegexReplacement("[$1][$2][${1}][${1][$][\\", subject, matches[0], 2), "[a][][a][${1][$][\\");
    EXPECT_EQ(ExpandRegexReplacement("plain", subject, matches[0], 2), "plain");
}

TEST(CommaText, RoundTrips)
{
    const TStringList lists[] = {{}, {""}, {"a", "", "c"}, {"x, y", "say \"hi\"", " blank "}, {"a="}};
    for (const TStringList& list : lists) EXPECT_EQ(FromCommaText(ToCommaText(list)), list) << ToCommaText(list);
    EXPECT_EQ(ToCommaText({"x, y", "b"}), "\"x, y\",b");
    // A quoted part followed by plain text joins into one entry, "b,cd", and a trailing comma adds
    // a final empty entry.
    EXPECT_EQ(FromCommaText("a,\"b,c\"d,"), (TStringList{"a", "b,cd", ""}));
}

} // namespace
} // namespace kdn2
