// Every writer of text, run by the program with /OutEncoding: a character the encoding lacks, or would write as a
// look-alike that reads back as another one, stops the run naming it, where it stands and the file, and leaves no
// file; text the encoding holds comes out as the iconv program writes it. The definition pages stay UTF-8.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

// A diagram whose one column has the text as its default: the DDL carries it as a string literal.
std::string DiagramWithDefault(const std::string& text)
{
    return "[Manager]\r\nProjectName=p\r\nPageInfo=\"Main\",2,\"A4Landscape\",$FFFFFF\r\nRDBMSType=7\r\n"
           "RDBMSTypeName=PostgreSQL\r\n[Entity]\r\nPName=T1\r\nLName=T1\r\nPage=Main\r\nLeft=10\r\nTop=10\r\n"
           "Field=\"note\",\"NOTE\",\"@VARCHAR(10)\",\"NOT NULL\",,\"'" +
           text + "'\",\"\",$FFFFFFFF,\"\"\r\nPosition=\"Main\",10,10\r\n";
}

// One writer: sets up its input holding the text inside dir and answers the command line that writes out.
struct Writer {
    const char* mode;
    bool csv; // names the row and column of a refused character instead of its line
    std::function<std::vector<std::string>(const TempDir& dir, const std::string& text, const std::string& out)> args;
};

std::vector<std::string> SqliteRun(const TempDir& dir, const std::string& text, const std::string& out, bool export_)
{
    std::filesystem::remove(dir.file("w.db"));
    WriteBytes(dir.file("setup.sql"), "create table t(a text); insert into t values ('" + text + "');\n");
    if (ShellOutput("sqlite3 " + dir.file("w.db") + " < " + dir.file("setup.sql") + " && echo ok") != "ok\n")
        ADD_FAILURE() << "sqlite3 did not make the database";
    const std::string connect = "/Connect=SQLITE:@/" + dir.file("w.db");
    if (export_) return {"/EXPORT", connect, "/TableName=t", "/OutFileName=" + out, "/UseTitle=False"};
    WriteBytes(dir.file("q.sql"), "select a from t;\n");
    return {"/RUNSQL", connect, "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path(),
            "/FilePattern=" + std::filesystem::path(out).filename().string()};
}

const Writer kWriters[] = {
    {"/FORMATSQL", false,
     [](const TempDir& dir, const std::string& text, const std::string& out) {
         WriteBytes(dir.file("in.sql"), "select 1, '" + text + "' as a from t");
         return std::vector<std::string>{"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + out};
     }},
    {"/FORMATSQLLINE", false,
     [](const TempDir& dir, const std::string& text, const std::string& out) {
         WriteBytes(dir.file("in.sql"), "select 1;\nselect\n'" + text + "' as a\nfrom t;");
         return std::vector<std::string>{"/FORMATSQLLINE", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + out};
     }},
    {"/ERDDL", false,
     [](const TempDir& dir, const std::string& text, const std::string& out) {
         WriteBytes(dir.file("m.er"), DiagramWithDefault(text));
         return std::vector<std::string>{"/ERDDL", "/ERD=" + dir.file("m.er"), "/OutFileName=" + out};
     }},
    {"/RUNSQL", true,
     [](const TempDir& dir, const std::string& text, const std::string& out) {
         return SqliteRun(dir, text, out, false);
     }},
    {"/EXPORT", true,
     [](const TempDir& dir, const std::string& text, const std::string& out) {
         return SqliteRun(dir, text, out, true);
     }},
};

// The header line of a DDL names the second it was made, which two runs may not share.
std::string WithoutRunTime(const std::string& bytes)
{
    static const test::TTextPattern kStamp("-- Date/Time *: [^\r\n]*");
    return kStamp.ReplaceAll(bytes, "-- Date/Time");
}

std::vector<std::string> With(std::vector<std::string> args, const std::string& encoding)
{
    args.push_back("/OutEncoding=" + encoding);
    return args;
}

TEST(TextWriters, ACharacterTheEncodingLacksStopsEveryWriterNamingWhereItStands)
{
    const struct {
        const char* encoding;
        const char* charset; // iconv's name of the same table
        const char* character;
        const char* named;
    } characters[] = {
        // The wave dash and the double vertical line, which Shift_JIS would write as U+FF5E and U+2225.
        {"Shift_JIS", "CP932", "\u301C", "'\u301C' (U+301C)"},
        {"Shift_JIS", "CP932", "\u2016", "'\u2016' (U+2016)"},
        {"Shift_JIS", "CP932", "\u00E9", "'\u00E9' (U+00E9)"},
        {"EUC-JP", "EUC-JP-MS", "\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80' (U+1F600)"},
    };
    for (const Writer& w : kWriters) {
        for (const auto& c : characters) {
            SCOPED_TRACE(std::string(w.mode) + " " + c.encoding + " " + c.character);
            TempDir dir;
            const std::string out = dir.file("out.txt");
            // Where the character stands in what the writer writes: its line in the UTF-8 text.
            const ProgramResult utf8 = RunProgram(With(w.args(dir, c.character, out), "UTF-8N"));
            ASSERT_EQ(utf8.exitCode, 0) << utf8.out;
            const std::string text = ReadBytes(out);
            const size_t at = text.find(c.character);
            ASSERT_NE(at, std::string::npos) << text;
            // iconv refuses it too, or reads its bytes back as another character.
            WriteBytes(dir.file("u.txt"), text);
            EXPECT_NE(ShellOutput(fmt::format("iconv -f UTF-8 -t {0} {1} 2>{2} | iconv -f {0} -t UTF-8", c.charset,
                                              dir.file("u.txt"), dir.file("iconv.err"))),
                      text);
            std::filesystem::remove(out);

            const ProgramResult r = RunProgram(With(w.args(dir, c.character, out), c.encoding));
            const std::string where =
                w.csv ? "row 1, column 'a'"
                      : fmt::format("line {}", 1 + std::count(text.begin(), text.begin() + at, '\n'));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, fmt::format("Cannot write the character {} of {} to '{}' in {}.\n", c.named, where, out,
                                         c.encoding));
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

TEST(TextWriters, TextTheEncodingHoldsIsWrittenAsIconvWritesIt)
{
    // The Windows forms Shift_JIS holds, and a Latin letter EUC-JP holds.
    const std::pair<const char*, const char*> cases[] = {
        {"Shift_JIS", "\uFF5E\u2225\u2460\u8868"},
        {"EUC-JP", "\uFF5E\u00E9\u8868"},
    };
    const std::map<std::string, std::string> charsets = {{"Shift_JIS", "CP932"}, {"EUC-JP", "EUC-JP-MS"}};
    for (const Writer& w : kWriters) {
        for (const auto& [encoding, characters] : cases) {
            SCOPED_TRACE(std::string(w.mode) + " " + encoding);
            TempDir dir;
            const std::string out = dir.file("out.txt");
            ProgramResult r = RunProgram(With(w.args(dir, characters, out), "UTF-8N"));
            ASSERT_EQ(r.exitCode, 0) << r.out;
            ASSERT_NE(ReadBytes(out).find(characters), std::string::npos);
            const std::string expected =
                ShellOutput(fmt::format("iconv -f UTF-8 -t {} {}", charsets.at(encoding), out));
            r = RunProgram(With(w.args(dir, characters, out), encoding));
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(WithoutRunTime(ReadBytes(out)), WithoutRunTime(expected));
        }
    }
}

// The definition pages are UTF-8 with a byte-order mark, whatever /OutEncoding says: every character is kept.
TEST(TextWriters, DefinitionPagesAreUtf8WhateverTheOutputEncoding)
{
    TempDir dir;
    WriteBytes(dir.file("m.er"), DiagramWithDefault("\u301C"));
    const ProgramResult r = RunProgram(
        {"/DEFINITIONER", "/ERD=" + dir.file("m.er"), "/FolderName=" + dir.path(), "/OutEncoding=Shift_JIS"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string pages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.path().extension() == ".html") pages += ReadBytes(entry.path().string());
    EXPECT_NE(pages.find("'\u301C'"), std::string::npos);
}

} // namespace
} // namespace kdn2::test
