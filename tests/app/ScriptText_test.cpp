// Text routines of /RUNSQL: environment expansion, safe titles and result file names, and reading a statement by
// the server's own table of the set its script set.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/uScriptRunner.h"
#include "base/uConvert.h"
#include "base/uTextUtils.h"
#include "script/uSqlExecSupport.h"

namespace kdn2 {
namespace {

TEST(ExpandEnvironmentVariables, ReplacesBracedReferencesEverywhere)
{
    setenv("KDN2_RUNSQL_A", "alpha", 1);
    unsetenv("KDN2_RUNSQL_UNSET");
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"select '${KDN2_RUNSQL_A}' -- ${KDN2_RUNSQL_A}", "select 'alpha' -- alpha"},
        {"a${KDN2_RUNSQL_UNSET}b", "ab"},
        {"$KDN2_RUNSQL_A ${KDN2_RUNSQL_A}${KDN2_RUNSQL_A}", "$KDN2_RUNSQL_A alphaalpha"},
        {"cost $ {x} $", "cost $ {x} $"},
        {"open ${KDN2_RUNSQL_A", "open ${KDN2_RUNSQL_A"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEnvironmentVariables(c.text), c.expected) << c.text;
}

TEST(SafeFileTitle, NothingLeadsOutOfTheFolder)
{
    const struct {
        std::string title;
        std::string expected;
    } cases[] = {
        {"monthly report", "monthly report"},
        {"../../etc/passwd", "____etc_passwd"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"v1.2...", "v1.2_."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileTitle(c.title), c.expected) << c.title;
}

TEST(ResultFileName, ReplacesLowerCasePlaceholdersOnly)
{
    TScriptRunSettings s;
    s.DateText = "20240229";
    s.TimeText = "070809";
    EXPECT_EQ(ResultFileName(s, 3, ""), "Query-3.csv");
    s.OutputFolder = "out/";
    s.FilePattern = "${DATE}_${num}_${num}_${title}_${date}_${time}.csv";
    EXPECT_EQ(ResultFileName(s, 12, "a/b"), "out/${DATE}_12_12_a_b_20240229_070809.csv");
}

TEST(EscapeColonDigits, DollarQuotedBodiesKeepTheirColonsOnPostgreSql)
{
    const struct {
        const char* sql;
        bool dollarQuotes;
        const char* expected;
    } cases[] = {
        {"select $$at 10:30$$, x::int, 1:2", true, "select $$at 10:30$$, x::int, 1: 2"},
        {"select $t$ a $$ 1:2 $t$ from t where a = :1", true, "select $t$ a $$ 1:2 $t$ from t where a = : 1"},
        {"select '$$' || 1:2 || '$$'", true, "select '$$' || 1: 2 || '$$'"},
        {"select $$ 1:2", true, "select $$ 1: 2"}, // unclosed: no quote
        {"select $$at 10:30$$", false, "select $$at 10: 30$$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeColonDigits(c.sql, nullptr, false, c.dollarQuotes), c.expected) << c.sql;
}

// A statement read as Shift_JIS after its script set a set the program reads by the server's own table: each
// character goes back to the bytes the script holds (0x8790, which code page 932 reads as it reads 0x81E0, too) and
// is read as the server reads them, each code asked once; a backslash the server reads a code as is escaped inside a
// MariaDB literal, which the server reads code by code, and not in PostgreSQL's, which it reads once converted.
TEST(ReadByServerTable, ReadsTheScriptsBytesAsTheServerReadsThem)
{
    const TEncoding* shiftJis = GetEncodingByName("Shift_JIS");
    ASSERT_NE(shiftJis, nullptr);
    const std::unique_ptr<TEncoding> keeping = TwinKeepingEncoding(*shiftJis, true);
    ASSERT_NE(keeping, nullptr);
    // The server's readings: 0x815F is "\", 0x8160 "〜", 0x8790 none, 0x81E0 "≒", 0x82A0 "あ", 0x81AF (none in code
    // page 932) "－", 0x8540 (none in either) none.
    const std::map<std::string, std::string> server = {{"\x81\x5f", "\\"}, {"\x81\x60", "〜"}, {"\x87\x90", ""},
                                                       {"\x81\xe0", "≒"},  {"\x82\xa0", "あ"}, {"\x81\xaf", "－"},
                                                       {"\x85\x40", ""}};
    const TScriptServerSet mariaDb{"sjis", "the client's character set", true, true};
    const TScriptServerSet postgreSql{"SHIFT_JIS_2004", "the client encoding", true, false};
    struct Case {
        const char* script; // in Shift_JIS
        bool mariaDb;
        const char* read;    // nullptr where it is refused
        const char* refusal; // a part of the refusal
    };
    const Case cases[] = {
        {"insert into t values ('a\x81\x5f\x81\x60', \"\x81\x5f\") -- \x81\x5f", true,
         "insert into t values ('a\\\\〜', \"\\\\\") -- \\", nullptr},
        {"insert into `\x81\x5f` values ('\x82\xa0\x81\xe0')", true, "insert into `\\` values ('あ≒')", nullptr},
        {"insert into t values (E'a\x81\x5fn', '\x81\x5f')", false, "insert into t values (E'a\\n', '\\')", nullptr},
        {"select '\x87\x90'", true, nullptr,
         "the server reads 0x8790 (\"≒\" as the script is read, in Shift_JIS) as no "
         "character of it: the statement at line 7 of the script was not run"},
        {"select '\x87\x90'", false, nullptr, "The script set the client encoding to SHIFT_JIS_2004"},
        {"select 1 \x81\x5f 2", true, nullptr, "as \"\\\", which outside a quoted text or comment is read as code"},
        {"select 1 \x81\x5f 2", false, "select 1 \\ 2", nullptr},
        {"select '\x81\xaf\x82\xa0'", false, "select '－あ'", nullptr},
        {"select '\x85\x40'", true, nullptr,
         "the server reads 0x8540 (no character as the script is read, in Shift_JIS) as no character of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::map<std::string, std::string> known;
        std::vector<std::string> asked;
        const auto ask = [&](const std::vector<std::string>& codes) {
            std::vector<std::string> read;
            for (const std::string& code : codes) {
                asked.push_back(code);
                read.push_back(server.at(code));
            }
            return read;
        };
        TScriptPlace place;
        place.Line = 7;
        for (int time = 0; time < 2; ++time) {
            std::string sql = keeping->GetString(c.script);
            try {
                ReadByServerTable(sql, place, *shiftJis, c.mariaDb ? MySqlReading() : PostgreSqlReading(),
                                  c.mariaDb ? mariaDb : postgreSql, known, ask);
                EXPECT_NE(c.read, nullptr) << sql;
                if (c.read) EXPECT_EQ(sql, c.read);
            } catch (const Exception& e) {
                EXPECT_EQ(c.read, nullptr) << e.what();
                if (c.refusal) EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
        }
        // Each code once, though the statement was read twice.
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(std::adjacent_find(asked.begin(), asked.end()), asked.end());
    }
}

// Where the server reads ASCII bytes of the set as other characters (Firebird's SJIS_0208: 0x5C "¥", 0x7E "‾"), they
// are read so in quoted texts and comments, and in a SETPARAMETER value, which is a text; outside a text they stay the
// code they are ("~=" is an operator), and so do the other pseudo-commands' words (a REPLACE pattern, which may be a
// regular expression). A set without such bytes leaves ASCII as it stands. A Shift_JIS
// "C:\data" reached a SJIS_0208 column as 0x815F ("\"), where the server's own client stores 0x5C.
TEST(ReadByServerTable, AsciiTheServerReadsOtherwiseIsReadSoInTexts)
{
    const TEncoding* shiftJis = GetEncodingByName("Shift_JIS");
    ASSERT_NE(shiftJis, nullptr);
    const std::map<std::string, std::string> server = {{"\\", "¥"}, {"~", "‾"}, {"\x81\x5f", "\\"}};
    TScriptServerSet firebird{"SJIS_0208", "character set (Charset)", true, false, true};
    firebird.AsciiReadOtherwise = "\\~";
    const TScriptServerSet plain{"SJIS_0208", "character set (Charset)", true, false, true};
    struct Case {
        const char* script; // in Shift_JIS
        bool readsAsciiOtherwise;
        bool allText;
        const char* read;
    };
    const Case cases[] = {
        {"insert into t values ('C:\\data~', \"a\\b\") -- x\\y", true, false,
         "insert into t values ('C:¥data‾', \"a¥b\") -- x¥y"},
        {"select 1 from t where a ~= 'x~\x81\x5f'", true, false, "select 1 from t where a ~= 'x‾\\'"},
        {" SETPARAMETER p C:\\data~ S\r\n", true, true, " SETPARAMETER p C:¥data‾ S\r\n"},
        {" REPLACE '\\d~' '1' R\r\n setparameter p C:\\data~ S\r\n", true, true,
         " REPLACE '\\d~' '1' R\r\n setparameter p C:¥data‾ S\r\n"},
        {"insert into t values ('C:\\data~\x81\x5f')", false, false, "insert into t values ('C:\\data~\\')"},
        {" SETPARAMETER p C:\\data~ S\r\n", false, true, " SETPARAMETER p C:\\data~ S\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::map<std::string, std::string> known;
        const auto ask = [&](const std::vector<std::string>& codes) {
            std::vector<std::string> read;
            for (const std::string& code : codes) read.push_back(server.at(code));
            return read;
        };
        std::string sql = shiftJis->GetString(c.script);
        ReadByServerTable(sql, TScriptPlace{}, *shiftJis, TSqlReading{}, c.readsAsciiOtherwise ? firebird : plain,
                          known, ask, c.allText);
        EXPECT_EQ(sql, c.read);
    }
}

// Where the server takes a set's own bytes, a MariaDB string literal holding a code it reads as ASCII (0x815F as
// "\"), or an ASCII character it writes at other bytes ("\" in sjis), goes as the bytes the script holds, unescaped
// as the server unescapes them; any other literal, one with an introducer of its own, a name and a comment go as text.
TEST(ReadByServerTable, ALiteralTheTextWouldNotBringGoesAsTheScriptsBytes)
{
    const TEncoding* shiftJis = GetEncodingByName("Shift_JIS");
    ASSERT_NE(shiftJis, nullptr);
    const std::unique_ptr<TEncoding> keeping = TwinKeepingEncoding(*shiftJis, true);
    const std::map<std::string, std::string> server = {
        {"\x81\x5f", "\\"}, {"\x81\x60", "〜"}, {"\x82\xa0", "あ"}, {"\x95\x5c", "表"}, {"\x87\x40", ""}};
    TScriptServerSet set{"sjis", "the client's character set", true, true};
    set.BytesIntroducer = "_sjis X";
    set.AsciiWrittenOtherwise = "\\";
    const struct {
        const char* script; // in Shift_JIS
        const char* read;   // nullptr where it is refused
    } cases[] = {
        {"insert into t values ('a\x81\x5f\x81\x60', \"\x81\x5f\") -- \x81\x5f",
         "insert into t values (_sjis X'61815F8160', _sjis X'815F') -- \\"},
        {"select 'a\\\\b\x82\xa0', 'c\\\\', '\x82\xa0'", "select _sjis X'615C6282A0', _sjis X'635C', 'あ'"},
        {"select '\x95\x5c''\\'\\n\\%\\_\\0\\q\x81\x5f'", "select _sjis X'955C27270A5C255C5F0071815F'"},
        {"select _utf8mb4'\x81\x5f', N'\x81\x5f', `\x81\x5f`", "select _utf8mb4'\\\\', N'\\\\', `\\`"},
        {"select 'it''s \x82\xa0'", "select 'it''s あ'"},
        {"select '\x81\x5f\x87\x40'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::map<std::string, std::string> known;
        std::string sql = keeping->GetString(c.script);
        TScriptPlace place;
        try {
            ReadByServerTable(sql, place, *shiftJis, MySqlReading(), set, known,
                              [&](const std::vector<std::string>& codes) {
                                  std::vector<std::string> read;
                                  for (const std::string& code : codes) read.push_back(server.at(code));
                                  return read;
                              });
            ASSERT_NE(c.read, nullptr) << sql;
            EXPECT_EQ(sql, c.read);
        } catch (const Exception& e) {
            EXPECT_EQ(c.read, nullptr) << e.what();
        }
    }
}

// A well-formed code code page 932 lacks (0x81AF, 0x8540; EUC-JP's 0xA2B1 and 0x8FA1A2) is kept as the script holds
// it only where asked, and refused, naming its place, where the statement stands under no set that reads it; an
// ill-formed one (0x82FF) is not valid either way.
TEST(ReadByServerTable, ACodeTheReadingLacksIsKeptOnlyWhereAsked)
{
    const struct {
        const char* encoding;
        const char* code;
        bool wellFormed;
    } cases[] = {{"Shift_JIS", "\x81\xaf", true},
                 {"Shift_JIS", "\x85\x40", true},
                 {"Shift_JIS", "\x82\xff", false},
                 {"EUC-JP", "\xa2\xb1", true},
                 {"EUC-JP", "\x8f\xa1\xa2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(BytesToHex(c.code));
        const TEncoding* reading = GetEncodingByName(c.encoding);
        ASSERT_NE(reading, nullptr);
        const std::string script = std::string("select 1;\nselect 'a") + c.code + "b'";
        for (const bool keepUnread : {false, true}) {
            size_t bad = std::string::npos;
            const std::string text = TwinKeepingEncoding(*reading, keepUnread)->Decode(script, bad);
            EXPECT_EQ(bad != std::string::npos, !(keepUnread && c.wellFormed)) << keepUnread;
            if (bad != std::string::npos) continue;
            EXPECT_EQ(RestoreTwinCodes(text, *reading).find("select 'a"), 10U);
            TScriptPlace place;
            place.Line = 3;
            try {
                RefuseUnreadCodes(text, place, *reading);
                ADD_FAILURE() << "not refused";
            } catch (const Exception& e) {
                EXPECT_NE(std::string(e.what()).find(
                              fmt::format("line 3 of the script holds 0x{} at line 4, column 10, "
                                          "which is not valid {}",
                                          BytesToHex(c.code), c.encoding)),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

} // namespace
} // namespace kdn2
