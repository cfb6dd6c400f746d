// Option loading: defaults, range fallbacks, legacy keys, the locale-derived NLS_LANG and the upgrade steps.
#include "base/uOption.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/MemorySettings.h"

namespace kdn2 {
namespace {

using test::MemorySettings;
using Stored = std::map<std::string, MemorySettings::Value>;
using Field = std::variant<int64_t, std::string, bool>;

// One table row: a case name, the values the memory store holds before loading, a getter for one
// option, and the value that option must have after LoadOption.
struct OptionCase {
    const char* name;
    Stored stored;
    // The getter turns the option into Field, so options of different types can be compared in one
    // table.
    std::function<Field(const TKdOption&)> get;
    Field expected;
};

// FIELD keeps the member's own type and is used for strings and bools.
#define FIELD(f) [](const TKdOption& o) -> Field { return Field(o.f); }
// INT_FIELD widens integer and enum members to int64_t, so every number compares as the same
// variant alternative.
#define INT_FIELD(f) [](const TKdOption& o) -> Field { return Field(static_cast<int64_t>(o.f)); }

// With an empty store every option takes its default. GenGridFontName and GenGridFontSize take the
// stored form font values when they have none of their own. GenTabUseIndexCount keeps 10 but turns
// -1 and 11 into 7, while SqlTimeout keeps -5 because it has no range check. The legacy
// SqlHistDMLOnly counts only when SqlHistoryMode is absent. A ligature flag stored with no editor
// font is cleared, and MySQLTextToString is reset unless _FixIndex is already 3.
const OptionCase kCases[] = {
    // Defaults the program runs with.
    {"SqlTimeout default", {}, INT_FIELD(SqlTimeout), int64_t{30}},
    {"DBMaxRecords default", {}, INT_FIELD(DBMaxRecords), int64_t{10000}},
    {"DBFetchSize default", {}, INT_FIELD(DBFetchSize), int64_t{1000}},
    {"GenEnableBCD default", {}, FIELD(GenEnableBCD), false},
    {"OracleTrimChar default", {}, FIELD(OracleTrimChar), false},
    {"OracleDelayedReadBlob default", {}, FIELD(OracleDelayedReadBlob), true},
    {"PgSQLDelayedReadBlob default", {}, FIELD(PgSQLDelayedReadBlob), true},
    {"SQLiteTextToString default", {}, FIELD(SQLiteTextToString), true},
    {"OracleSessionParams default", {}, FIELD(OracleSessionParams), std::string("NLS_DATE_FORMAT=\rNLS_TIME_FORMAT=")},
    {"MySqlUsingSchema default", {}, FIELD(MySqlUsingSchema), true},
    {"MySqlUsingPkFromInformation_schema default", {}, FIELD(MySqlUsingPkFromInformation_schema), true},
    {"MySqlUsingForeignKey default", {}, FIELD(MySqlUsingForeignKey), true},
    {"PgSQLEnumTempSchema default", {}, FIELD(PgSQLEnumTempSchema), false},
    {"IEDateFormat default", {}, FIELD(IEDateFormat), std::string()},
    {"TableCommentSeparator default", {}, INT_FIELD(TableCommentSeparator), int64_t{7}},
    {"TableCommentSeparatorRegExText default",
     {},
     FIELD(TableCommentSeparatorRegExText),
     std::string("(.*)\\((.*)\\)")},
    {"Db2TromCommentDb2_400 default", {}, FIELD(Db2TromCommentDb2_400), true},
    {"SshPlinkExe default", {}, FIELD(SshPlinkExe), std::string("plink")},
    {"SshPlinkWindow default", {}, INT_FIELD(SshPlinkWindow), int64_t{0}},
    {"SqlBackgroundFetch default", {}, FIELD(SqlBackgroundFetch), false},
    {"SqlParameterMode default", {}, INT_FIELD(SqlParameterMode), int64_t{spmCollonAndAt}},
    {"ExcelHeaderColor default", {}, INT_FIELD(ExcelHeaderColor), int64_t{0xADE787}},
    {"ExcelHeaderFontColor default", {}, INT_FIELD(ExcelHeaderFontColor), int64_t{clNone}},
    {"GenGridFontName follows GenFormFontName",
     {{"GenFormFontName", std::string("Noto")}},
     FIELD(GenGridFontName),
     std::string("Noto")},
    {"GenGridFontSize follows GenFormFontSize",
     {{"GenFormFontSize", int32_t{14}}},
     INT_FIELD(GenGridFontSize),
     int64_t{14}},
    {"GenFormFontCharset", {}, INT_FIELD(GenFormFontCharset), int64_t{1}},
    {"DBOutputNullString default", {}, FIELD(DBOutputNullString), std::string("\u00ab NULL \u00bb")},
    {"SqlDefaultEncodingName default", {}, FIELD(SqlDefaultEncodingName), std::string("UTF-8N")},
    {"SqlFormat widths default", {}, INT_FIELD(SqlFormatParenthesesLineFeedPos), int64_t{50}},
    {"SqlFormatLineCommentPosition default", {}, INT_FIELD(SqlFormatLineCommentPosition), int64_t{49}},
    {"IEQuotateMark default", {}, INT_FIELD(IEQuotateMark), int64_t{qmDouble}},
    {"ERTextAntiAlias default", {}, INT_FIELD(ERTextAntiAlias), int64_t{aaAntiAlias}},
    // Range fallbacks.
    {"GenTabUseIndexCount 11 falls back",
     {{"GenTabUseIndexCount", int32_t{11}}},
     INT_FIELD(GenTabUseIndexCount),
     int64_t{7}},
    {"GenTabUseIndexCount -1 falls back",
     {{"GenTabUseIndexCount", int32_t{-1}}},
     INT_FIELD(GenTabUseIndexCount),
     int64_t{7}},
    {"GenTabUseIndexCount 10 kept",
     {{"GenTabUseIndexCount", int32_t{10}}},
     INT_FIELD(GenTabUseIndexCount),
     int64_t{10}},
    {"SqlParameterMode 3 falls back", {{"SqlParameterMode", int32_t{3}}}, INT_FIELD(SqlParameterMode), int64_t{2}},
    {"SqlTimeout -5 has no range", {{"SqlTimeout", int32_t{-5}}}, INT_FIELD(SqlTimeout), int64_t{-5}},
    {"SqlFormatQuoteOption 5 falls back",
     {{"SqlFormatQuoteOption", int32_t{5}}},
     INT_FIELD(SqlFormatQuoteOption),
     int64_t{sfqoNone}},
    {"SqlFormatQuoteOption 4 kept",
     {{"SqlFormatQuoteOption", int32_t{4}}},
     INT_FIELD(SqlFormatQuoteOption),
     int64_t{sfqoBackQuote}},
    {"TableCommentSeparator regex bit",
     {{"TableCommentSeparator", int32_t(0x10000000)}},
     INT_FIELD(TableCommentSeparator),
     int64_t{0x10000000}},
    // Legacy keys.
    {"SqlHistDMLOnly true", {{"SqlHistDMLOnly", true}}, INT_FIELD(SqlHistoryMode), int64_t{shmDMLOnly}},
    {"no history keys", {}, INT_FIELD(SqlHistoryMode), int64_t{shmAll}},
    {"SqlHistoryMode wins over legacy",
     {{"SqlHistDMLOnly", true}, {"SqlHistoryMode", int32_t{shmNone}}},
     INT_FIELD(SqlHistoryMode),
     int64_t{shmNone}},
    {"legacy SqlFormatCaseIdentifer",
     {{"SqlFormatCaseIdentifer", int32_t{1}}},
     INT_FIELD(SqlFormatCaseIdentifier),
     int64_t{sfcUpperCase}},
    {"legacy SqlFormatCaseIdentifer out of range",
     {{"SqlFormatCaseIdentifer", int32_t{9}}},
     INT_FIELD(SqlFormatCaseIdentifier),
     int64_t{sfcNoproc}},
    {"AndOr follows comma position",
     {{"SqlFormatCommmaPosition", int32_t{scpAfter}}},
     INT_FIELD(SqlFormatAndOrPosition),
     int64_t{scpAfter}},
    // Stored NLS_LANG other than "*" is kept, even empty.
    {"stored OracleNlsLang kept", {{"OracleNlsLang", std::string()}}, FIELD(OracleNlsLang), std::string()},
    // Upgrade steps.
    {"upgrade clears ligatures under Consolas", {{"SqlEditorUseLigature", true}}, FIELD(SqlEditorUseLigature), false},
    {"upgrade keeps ligatures under another font",
     {{"SqlEditorUseLigature", true}, {"SqlEditorFontName", std::string("Fira")}},
     FIELD(SqlEditorUseLigature),
     true},
    {"upgrade step 1", {{"MySQLTextToString", true}}, FIELD(MySQLTextToString), false},
    {"no upgrade at 3", {{"_FixIndex", int32_t{3}}, {"MySQLTextToString", true}}, FIELD(MySQLTextToString), true},
    {"fix index ends at 3", {}, INT_FIELD(_FixIndex), int64_t{3}},
};

// Keeps test names readable in CTest's listing.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// The fixture adds nothing; each run takes one row of kCases.
class OptionLoad : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionLoad, LoadsExpectedValue)
{
    const OptionCase& c = GetParam();
    // The store starts with exactly the row's values, so any key the row leaves out is missing.
    MemorySettings store;
    store.values = c.stored;
    TKdOption o;
    // Locale id 1041 gives JAPANESE_JAPAN.JA16SJIS, as the NLS_LANG test below shows; that value
    // is used wherever a row stores no OracleNlsLang.
    o.LoadOption(store, 1041);
    // Variant equality needs the same alternative as well as the same value, so a bool compared
    // with an int64_t fails.
    EXPECT_EQ(c.get(o), c.expected);
}

// Each row's name becomes its test name, so names must stay unique after the replacement below.
INSTANTIATE_TEST_SUITE_P(Table, OptionLoad, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    // Googletest names may hold only letters, digits and underscores, so "GenTabUseIndexCount 11
    // falls back" becomes "GenTabUseIndexCount_11_falls_back".
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(OptionLoad, NlsLangComesFromTheLocaleIdAndIsWrittenBack)
{
    // Each pair is a locale id and the NLS_LANG text expected from it; id 2055 must give empty
    // text.
    const std::pair<int, std::string> cases[] = {{1041, "JAPANESE_JAPAN.JA16SJIS"},
                                                 {1033, "AMERICAN_AMERICA.WE8MSWIN1252"},
                                                 {2055, ""},
                                                 {14337, "ARABIC_UNITED ARAB EMIRATES.AR8MSWIN1256"}};
    for (const auto& [id, expected] : cases) {
        MemorySettings store;
        TKdOption o;
        o.LoadOption(store, id);
        EXPECT_EQ(o.OracleNlsLang, expected) << id;
        // The derived value is also written back to the store, even when it is empty.
        EXPECT_EQ(std::get<std::string>(store.values.at("OracleNlsLang")), expected) << id;
    }
}

TEST(OptionLoad, UpgradeSavesEveryKeyButExtraOptionOnce)
{
    MemorySettings store;
    TKdOption o;
    // The store is empty, so no _FixIndex is stored and the upgrade runs all its steps and then
    // saves.
    o.LoadOption(store, 1033);
    // 226 stored keys less ExtraOption; the legacy keys are never written.
    EXPECT_EQ(store.values.size(), 225u);
    EXPECT_EQ(store.values.count("ExtraOption"), 0u);
    EXPECT_EQ(store.values.count("SqlHistDMLOnly"), 0u);
    // The whole save ends with a single close of the store.
    EXPECT_EQ(store.closes, 1);
    // The stored types are fixed: these two are written as int32_t and SqlErrorStop as bool, so
    // reading them back must expect those types.
    EXPECT_TRUE(std::holds_alternative<int32_t>(store.values.at("SqlFormatIndependentSemicolon")));
    EXPECT_TRUE(std::holds_alternative<int32_t>(store.values.at("ExcelChangeEvenColor")));
    EXPECT_TRUE(std::holds_alternative<bool>(store.values.at("SqlErrorStop")));
}

TEST(OptionLoad, FixIndexTwoRunsOnlyTheLastStepAndSaves)
{
    MemorySettings store;
    // With _FixIndex 2, only the last step runs. The values stored as true stay true, and the
    // stored OracleNlsLang means no locale-derived value replaces it.
    store.values = {{"_FixIndex", int32_t{2}},
                    {"MySQLTextToString", true},
                    {"DBShowFocusMaker", true},
                    {"OracleNlsLang", std::string("X")}};
    TKdOption o;
    o.LoadOption(store, 1033);
    EXPECT_TRUE(o.MySQLTextToString);
    EXPECT_TRUE(o.DBShowFocusMaker);
    // The index moves to 3, and that change is saved with one close.
    EXPECT_EQ(o._FixIndex, 3);
    EXPECT_EQ(store.closes, 1);
}

TEST(OptionLoad, CurrentFixIndexDoesNotSave)
{
    MemorySettings store;
    // With the index already current and an OracleNlsLang stored, loading has no reason to write
    // anything.
    store.values = {{"_FixIndex", int32_t{3}}, {"OracleNlsLang", std::string("X")}};
    TKdOption o;
    o.LoadOption(store, 1033);
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.closes, 0);
}

TEST(OptionLoad, SavedValuesLoadBack)
{
    MemorySettings store;
    TKdOption first;
    first.LoadOption(store, 1033);
    first.SqlTimeout = 77;
    first.SqlFormatQuoteOption = sfqoBracket;
    first.SqlFormatIndependentSemicolon = true;
    first.IEPopupLoadDialog = true;
    // SaveOption writes into the same store that the second load then reads.
    first.SaveOption(store);
    TKdOption second;
    second.LoadOption(store, 1033);
    EXPECT_EQ(second.SqlTimeout, 77);
    EXPECT_EQ(second.SqlFormatQuoteOption, sfqoBracket);
    EXPECT_EQ(second.IEPopupLoadDialog, true);
}

TEST(OptionPersona, NoPersonaWithAnEmptyList)
{
    TKdOption o;
    // An empty AiPersonaList yields no selected persona.
    EXPECT_EQ(o.AiSelectedPersona(), nullptr);
    o.AiPersonaList.push_back(std::make_unique<TAiPersona>());
    // With one persona in the list, that entry is the selected one.
    EXPECT_EQ(o.AiSelectedPersona(), o.AiPersonaList[0].get());
}

} // namespace
} // namespace kdn2
