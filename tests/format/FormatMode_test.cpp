// The /FORMATSQL and /FORMATSQLLINE modes end to end: the built program with standard streams, files, encodings
// and the messages of bad switch values.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

namespace {

namespace fs = std::filesystem;
using kdn2::test::ProgramResult;
using kdn2::test::ReadBytes;
using kdn2::test::RunInProcess;
using kdn2::test::WriteBytes;

// Runs the program with the arguments and input on standard input, in the C locale.
ProgramResult RunProgram(const std::vector<std::string>& args, const std::string& input = "")
{
    return kdn2::test::RunProgram(args, input, {{"LC_ALL", "C"}});
}

// RunProgram under a limit of 16 blocks on the size of a file written, with SIGXFSZ ignored, so that a write past
// it fails as on a full disk.
ProgramResult RunProgramWithSmallFileLimit(const std::vector<std::string>& args)
{
    std::vector<std::string> shellArgs = {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"",
                                          kdn2::test::ProgramPath()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return kdn2::test::RunProgramAt("/bin/sh", shellArgs, "", {{"LC_ALL", "C"}});
}

TEST(FormatSqlMode, FormatsStandardInputWithTheDefaults)
{
    const ProgramResult r = RunProgram({"/FORMATSQL"}, "select a, b from t");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "select\n  a\n  , b \nfrom\n  t\n");
}

TEST(FormatSqlMode, OneLineModeJoinsTheLines)
{
    const ProgramResult r = RunProgram({"/FORMATSQLLINE"}, "select  a ,b\nfrom t");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "select a, b from t\n");
    EXPECT_EQ(RunProgram({"/FL", "/KeywordCaseOption=UpperCase", "/CommentAfterNoSpace=yes"}, "select /* c */ a").out,
              "SELECT /* c */a\n");
}

TEST(FormatSqlMode, BadSwitchValuesNameTheSwitch)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"/F", "/KeywordCaseOption=Upper"}, "/KeywordCaseOption is incorrect: one of NoProc, UpperCase, LowerCase."},
        {{"/F", "/IdentifierCaseOption=Lower"},
         "/IdentifierCaseOption is incorrect: one of NoProc, UpperCase, LowerCase."},
        {{"/F", "/CommaPosition=Middle"}, "/CommaPosition is incorrect: one of Before, After."},
        {{"/F", "/AndOrPosition=Middle"}, "/AndOrPosition is incorrect: one of Before, After."},
        {{"/F", "/IndentType=Tabs"}, "/IndentType is incorrect: one of Tab, Space."},
        {{"/F", "/IndentWidth=two"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/F", "/LineCommentPos=x"}, "/LineCommentPos is incorrect: an integer from -1 to 10000."},
        // Every unit of these is written out: beyond a sane range a tiny script would become gigabytes.
        {{"/F", "/IndentWidth=65"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/F", "/IndentWidth=100000000"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/F", "/LineCommentPos=10001"}, "/LineCommentPos is incorrect: an integer from -1 to 10000."},
        // No indent has fewer than no blanks; -1 is the one comment column that is no column.
        {{"/F", "/IndentWidth=-1"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/F", "/IndentWidth=$FFFFFFFF"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/F", "/LineCommentPos=-2"}, "/LineCommentPos is incorrect: an integer from -1 to 10000."},
        {{"/F", "/BackslashEscape=Maybe"},
         "Invalid parameter value. /BackslashEscape=Maybe: one of True, T, Yes, Y, False, F, No, N."},
        {{"/FL", "/BackslashEscape=2"},
         "Invalid parameter value. /BackslashEscape=2: one of True, T, Yes, Y, False, F, No, N."},
        {{"/F", "/QuoteOption=Single"}, "/QuoteOption is incorrect: one of None, DoubleQuote, Bracket, BackQuote."},
        {{"/F", "/LineFeedPos=two"}, "Invalid parameter value. /LineFeedPos=two: an integer."},
        {{"/F", "/ParenthesesLineFeedPos="}, "Invalid parameter value. /ParenthesesLineFeedPos=: an integer."},
        {{"/F", "/DoubleIndent=1"},
         "Invalid parameter value. /DoubleIndent=1: one of True, T, Yes, Y, False, F, No, N."},
        {{"/F", "/alignColumn="}, "Invalid parameter value. /alignColumn=: one of True, T, Yes, Y, False, F, No, N."},
        {{"/F", "/Unknown=1"}, "Unknown parameter. - /Unknown=... (argument 2)"},
        {{"/FL", "/CommentAfterNoSpace=True"}, "/CommentAfterNoSpace is incorrect: one of Yes, No."},
        {{"/FL", "/QuoteOption=Auto"}, "/QuoteOption is incorrect: one of None, DoubleQuote, Bracket, BackQuote."},
        {{"/FL", "/BlockCommentIndependentLine=Y"},
         "Unknown parameter. - /BlockCommentIndependentLine=... (argument 2)"},
        {{"/FL", "/InFileName=/nonexistent/in.sql"},
         "Cannot open file \"/nonexistent/in.sql\". No such file or directory"},
    };
    for (const auto& c : cases) {
        const ProgramResult r = RunInProcess(c.args, "select 1");
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_EQ(r.out, c.message + "\n");
    }
    // The program prints the message alone, as the command object raised it.
    const ProgramResult r = RunProgram(cases[0].args, "select 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, cases[0].message + "\n");
}

TEST(FormatSqlMode, AcceptsSwitchValuesInAnyCase)
{
    const ProgramResult r = RunProgram({"/F", "/keywordcaseoption=uppercase", "/INDENTTYPE=tab", "/IndentWidth=7",
                                        "/CommentAfterNoSpace=True", "/QuoteOption=backquote"},
                                       "select 列 from t");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "SELECT\n\t`列` \nFROM\n\tt\n");
}

TEST(FormatSqlMode, FilesUseTheEncodingSwitches)
{
    const kdn2::test::TempDir scratch;
    const fs::path dir = scratch.path();
    const fs::path in = dir / "in.sql", out = dir / "out.sql";
    WriteBytes(in.string(), "select \x97\xf1 from t\r\n"); // 列 in Shift_JIS
    fs::remove(out);
    ProgramResult r = RunProgram({"/F", "/InFileName=" + in.string(), "/OutFileName=" + out.string(),
                                  "/InEncoding=Shift_JIS", "/OutEncoding=UTF-8"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadBytes(out.string()), "\xEF\xBB\xBFselect\r\n  列 \r\nfrom\r\n  t\r\n");

    // A failed run writes no output file.
    fs::remove(out);
    r = RunProgram({"/FL", "/OutFileName=" + out.string(), "/QuoteOption=Wrong"}, "select 1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(fs::exists(out));
}

TEST(FormatSqlMode, AnyInputFormatsWithoutFailing)
{
    // Bytes that are not UTF-8 stop the run with their offset (the text-file tests pin that); control bytes do not.
    const std::string inputs[] = {"", "'unclosed", "/* unclosed", std::string("\0\x01\x1b(((", 6), "select ((((a"};
    for (const auto& in : inputs) {
        EXPECT_EQ(RunInProcess({"/F"}, in).exitCode, 0) << in;
        EXPECT_EQ(RunInProcess({"/FL"}, in).exitCode, 0) << in;
    }
}

TEST(FormatSqlMode, LayoutSwitchesTakeTheirWholeRange)
{
    // The lower ends, also in the integer reader's hexadecimal form.
    for (const char* indent : {"/IndentWidth=0", "/IndentWidth=$0"}) {
        const ProgramResult low = RunProgram({"/F", indent, "/LineCommentPos=-1"}, "select a -- c\nfrom t");
        EXPECT_EQ(low.exitCode, 0) << low.out;
        EXPECT_EQ(low.out, "select\na \n-- c\nfrom\nt\n");
    }
    const ProgramResult r = RunProgram({"/F", "/IndentWidth=64", "/LineCommentPos=10000"}, "select a -- c\nfrom t");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "select\n" + std::string(64, ' ') + "a" + std::string(10000 - 66, ' ') + "-- c\nfrom\n" +
                         std::string(64, ' ') + "t\n");
}

// MySQL strings: 'Can\'t' reads right only with backslash escapes, so both modes read it so unless told otherwise;
// read without them, the layout re-spaced text inside the next string.
TEST(FormatSqlMode, BackslashEscapesAreGuessedOrSwitched)
{
    const std::string in = "select CONCAT('Can\\'t create ', '/var/lib/mysql/x.ibd') from t";
    for (const char* mode : {"/F", "/FL"}) {
        const ProgramResult guessed = RunProgram({mode}, in);
        EXPECT_EQ(guessed.exitCode, 0);
        EXPECT_NE(guessed.out.find("'Can\\'t create '"), std::string::npos) << guessed.out;
        EXPECT_NE(guessed.out.find("'/var/lib/mysql/x.ibd'"), std::string::npos) << guessed.out;
        EXPECT_EQ(RunProgram({mode, "/BackslashEscape=True"}, in).out, guessed.out);
        // Told there are none, the backslash is an ordinary character and 'Can\' a whole string.
        const ProgramResult told = RunProgram({mode, "/BackslashEscape=False"}, "select 'a\\' ,b");
        EXPECT_EQ(told.exitCode, 0);
        EXPECT_NE(told.out.find("'a\\'"), std::string::npos) << told.out;
        EXPECT_NE(told.out.find(", b"), std::string::npos) << told.out;
    }
}

// Mended: the output step cut the formatted text at every line break and ended each piece with the output's own line
// end, so a CR LF inside a literal became LF on standard output and an LF one CR LF in a file: the stored value
// changed. Only the formatter's own line breaks follow the output (LF on standard output, CR LF in a file).
TEST(FormatSqlMode, LineBreaksInsideLiteralsAreWrittenByteForByte)
{
    struct Case {
        const char* in;
        const char* kept;
    };
    const Case cases[] = {
        {"insert into t values ('a\r\nb');\nselect 1 from t;\n", "'a\r\nb'"},
        {"insert into t values ('a\nb');\r\nselect 1 from t;\r\n", "'a\nb'"},
        {"select 1 /* x\r\ny */ from t -- z\r\n;", "/* x\r\ny */"},
        {"select $q$a\nb\r\n$q$ as \"c\rd\";", "$q$a\nb\r\n$q$ as \"c\rd\""},
    };
    const kdn2::test::TempDir scratch;
    const fs::path dir = scratch.path();
    const fs::path in = dir / "in.sql", out = dir / "out.sql";
    // Without the kept text, every line break is lineEnd and the text ends in one.
    auto onlyLineEnds = [](std::string text, const std::string& kept, const std::string& lineEnd) {
        const size_t at = text.find(kept);
        if (at == std::string::npos) return false;
        text.erase(at, kept.size());
        size_t breaks = 0, ends = 0;
        for (char c : text) breaks += c == '\r' || c == '\n';
        for (size_t k = text.find(lineEnd); k != std::string::npos; k = text.find(lineEnd, k + lineEnd.size())) ++ends;
        return breaks == ends * lineEnd.size() && text.size() >= lineEnd.size() &&
               text.compare(text.size() - lineEnd.size(), lineEnd.size(), lineEnd) == 0;
    };
    for (const Case& c : cases) {
        for (const char* mode : {"/F", "/FL"}) {
            SCOPED_TRACE(std::string(mode) + " " + ::testing::PrintToString(c.in));
            const ProgramResult piped = RunProgram({mode}, c.in);
            EXPECT_EQ(piped.exitCode, 0);
            EXPECT_TRUE(onlyLineEnds(piped.out, c.kept, "\n")) << ::testing::PrintToString(piped.out);
            WriteBytes(in, c.in);
            const ProgramResult filed =
                RunProgram({mode, "/InFileName=" + in.string(), "/OutFileName=" + out.string()});
            EXPECT_EQ(filed.exitCode, 0);
            const std::string written = ReadBytes(out);
            EXPECT_TRUE(onlyLineEnds(written, c.kept, "\r\n")) << ::testing::PrintToString(written);
        }
    }
}

// Mended: the data lines after COPY ... FROM stdin were laid out as SQL (tabs became blanks, "\." became "\ ."), and
// a DELIMITER line lost its blank while the statements it ends were cut at their inner semicolons: the dumps no
// longer loaded. Each kept text must stand in both modes' output as read, on standard output and in a file.
TEST(FormatSqlMode, CopyDataAndDelimiterLinesAreWrittenAsRead)
{
    struct Case {
        std::string in;
        std::vector<std::string> kept;
        std::vector<std::string> absent;
    };
    const std::string data = "1\thello  world\r\n2\t\\N\n3\ta\\tb\\\\c\t'x\n\\.\n";
    const Case cases[] = {
        {"COPY public.t (a, b) FROM stdin;\n" + data + "select a,b from t;\n", {data}, {}},
        {"copy t from STDIN ;\r\n" + data, {data}, {}},
        // Unclosed data runs to the end; a '#' or '--' in data is no comment, a quote opens nothing.
        {"COPY t FROM stdin;\n#a\t-- b\t/* c\n'd", {"#a\t-- b\t/* c\n'd"}, {}},
        // Only a whole "\." line ends the data.
        {"COPY t FROM stdin;\na\\.\n\\. \n\\.\r\nselect  1;", {"a\\.\n\\. \n\\.\r\n"}, {"select  1"}},
        // No data follows a COPY to stdout or from a file, nor a COPY inside a literal or a comment.
        {"COPY t TO stdout;\nselect  1;", {}, {"select  1"}},
        {"select 'COPY t FROM stdin;';\nselect  1;", {}, {"select  1"}},
        {"-- COPY t FROM stdin;\nselect  1;", {}, {"select  1"}},
        {"DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n  set new.a = 1;\n  set new.b=2;\nEND "
         ";;\nDELIMITER ;\nselect 1;\n",
         {"DELIMITER ;;\n", "\nDELIMITER ;\n", "END;;"},
         {"; ;", "DELIMITER;"}},
        // "$$" ends the statement here, no dollar quote; the delimiter of a word's end is cut off it.
        {"delimiter $$\ncreate procedure p() begin select 1; select 'a$$b'; end$$\nDelimiter ;\n",
         {"delimiter $$\n", "end$$", "'a$$b'", "\nDelimiter ;\n"},
         {"$ $"}},
        {"DELIMITER //\nselect 1 //\n-- c\n//\nDELIMITER ;\n", {"DELIMITER //\n", "1//", "-- c"}, {"/ /", "-- c//"}},
        // Only at a statement's start: an option of COPY is no client line.
        {"COPY t FROM '/x' WITH\nDELIMITER  ',';\nselect  1;", {}, {"select  1", "DELIMITER  ','"}},
    };
    const kdn2::test::TempDir scratch;
    const fs::path dir = scratch.path();
    const fs::path in = dir / "in.sql", out = dir / "out.sql";
    for (const Case& c : cases) {
        for (const char* mode : {"/F", "/FL"}) {
            SCOPED_TRACE(std::string(mode) + " " + ::testing::PrintToString(c.in));
            const ProgramResult piped = RunProgram({mode}, c.in);
            EXPECT_EQ(piped.exitCode, 0);
            WriteBytes(in, c.in);
            const ProgramResult filed =
                RunProgram({mode, "/InFileName=" + in.string(), "/OutFileName=" + out.string()});
            EXPECT_EQ(filed.exitCode, 0);
            for (const std::string& written : {piped.out, ReadBytes(out)}) {
                for (const std::string& kept : c.kept)
                    EXPECT_NE(written.find(kept), std::string::npos)
                        << ::testing::PrintToString(kept) << " in " << ::testing::PrintToString(written);
                for (const std::string& absent : c.absent)
                    EXPECT_EQ(written.find(absent), std::string::npos)
                        << ::testing::PrintToString(absent) << " in " << ::testing::PrintToString(written);
            }
        }
    }
}

// Mended: the output file was truncated before it was written, so a write that failed part-way (a full disk) left
// a script formatted onto itself cut short, with no original. A file-size limit stands in for the full disk.
TEST(FormatSqlMode, FailedWriteLeavesTheTargetAsItWas)
{
    const kdn2::test::TempDir scratch;
    const fs::path dir = scratch.path();
    const fs::path script = dir / "script.sql";
    std::string original;
    for (int k = 0; k < 800; ++k) original += "select a" + std::to_string(k) + ", b from t where c = 1;\r\n";
    for (const char* mode : {"/F", "/FL"}) {
        WriteBytes(script.string(), original);
        const ProgramResult r =
            RunProgramWithSmallFileLimit({mode, "/InFileName=" + script.string(), "/OutFileName=" + script.string()});
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        EXPECT_EQ(ReadBytes(script.string()), original) << mode;
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }
    // Without the limit it is formatted in place.
    EXPECT_EQ(RunProgram({"/FL", "/InFileName=" + script.string(), "/OutFileName=" + script.string()}).exitCode, 0);
    EXPECT_EQ(ReadBytes(script.string()).substr(0, 20), "select a0, b from t ");
}

} // namespace
