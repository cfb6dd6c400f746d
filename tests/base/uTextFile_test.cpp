// Text files in the chosen encodings: marks, line ends and conversions, directly and through the command object.
#include "base/uTextFile.h"

#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ErrorOf.h"
#include "support/JapaneseText.h"
#include "support/ProgramRunner.h"
#include "app/uKdN2cmd.h"
#include "base/uSafeFileWriter.h"

namespace kdn2 {
namespace {

using namespace std::string_literals;
using test::ErrorOf;
using test::kWaveDashText;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kWaveDashSjis = "\x81\x60\x81\x5B\x87\x40";

const TEncoding& Enc(const char* name)
{
    const TEncoding* enc = GetEncodingByName(name);
    if (!enc) throw std::runtime_error(std::string("no encoding ") + name);
    return *enc;
}

// Sends standard output to a file while it lives: the version mode writes its two lines there.
class SilencedStdout {
public:
    explicit SilencedStdout(const std::string& file) : m_saved(::dup(STDOUT_FILENO))
    {
        std::fflush(stdout);
        const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
    }
    ~SilencedStdout()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

TEST(TextFile, ShiftJisReadAndWrittenAsUtf8KeepsItsCharacters)
{
    TempDir dir;
    WriteBytes(dir.file("in.sql"), kWaveDashSjis + "\r\nx\r\n");
    const TStringList lines = ReadTextFile(dir.file("in.sql"), Enc("Shift_JIS"));
    EXPECT_EQ(lines, (TStringList{kWaveDashText, "x"}));
    WriteTextFile(dir.file("out.sql"), lines, Enc("UTF-8"));
    EXPECT_EQ(ReadBytes(dir.file("out.sql")), kBom + kWaveDashText + "\r\nx\r\n");
}

TEST(TextFile, WritesTheEncodingsOwnMarkAndCrLf)
{
    struct Case {
        const char* encoding;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8", kBom + "a\r\n\r\nb\r\n"},
        {"UTF-8N", "a\r\n\r\nb\r\n"},
        {"UTF-16LE", "\xFF\xFE"
                     "a\0\r\0\n\0\r\0\n\0b\0\r\0\n\0"s},
        {"UTF-16BE", "\xFE\xFF\0a\0\r\0\n\0\r\0\n\0b\0\r\0\n"s},
        {"Shift_JIS", "a\r\n\r\nb\r\n"},
        {"", "a\r\n\r\nb\r\n"}, // the locale's charset writes no mark
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteTextFile(dir.file("out.txt"), {"a", "", "b"}, Enc(c.encoding));
        EXPECT_EQ(ReadBytes(dir.file("out.txt")), c.bytes) << c.encoding;
    }
}

TEST(TextFile, SkipsOnlyTheEncodingsOwnMark)
{
    struct Case {
        const char* encoding;
        std::string bytes;
        TStringList lines;
    };
    const Case cases[] = {
        {"UTF-8", kBom + "a\r\nb", {"a", "b"}},
        {"UTF-8N", kBom + "a", {"a"}}, // UTF-8 without a written mark still owns it when reading
        {"UTF-8N", "a\nb\rc", {"a", "b", "c"}},
        {"UTF-16LE",
         "\xFF\xFE"
         "a\0"s,
         {"a"}},
        {"UTF-16LE", "a\0"s, {"a"}},
        {"UTF-16BE", "\xFE\xFF\0a"s, {"a"}},
        {"ISO-2022-JP", "\x1B$B-!\x1B(B", {"\u2460"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteBytes(dir.file("in.txt"), c.bytes);
        EXPECT_EQ(ReadTextFile(dir.file("in.txt"), Enc(c.encoding)), c.lines) << c.encoding << " " << c.bytes;
    }
}

TEST(TextFile, BytesTheEncodingCannotReadStopTheReadingNamingFileAndOffset)
{
    struct Case {
        const char* encoding;
        std::string bytes;
        size_t offset;
    } cases[] = {
        {"UTF-8",
         "\xFF\xFE"
         "a",
         0},                                   // another encoding's mark is text, and not UTF-8
        {"UTF-8N", "select 'caf\xE9';\n", 11}, // Latin-1 read as UTF-8
        {"UTF-8", kBom + "ab\n\xE3\x81", 6},   // cut-off sequence; the mark counts in the offset
        {"Shift_JIS", "ok\x81\x20", 2},        // a lead byte without its trail byte
        {"UTF-16LE", "a\0\x00\xDC"s, 2},       // a lone low surrogate
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteBytes(dir.file("in.txt"), c.bytes);
        std::string message;
        try {
            ReadTextFile(dir.file("in.txt"), Enc(c.encoding));
        } catch (const Exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "'" + dir.file("in.txt") + "' is not valid " + c.encoding + ": byte offset " +
                               std::to_string(c.offset) + ".");
    }
}

// A UTF-16 reader takes no mark but its own (UTF-8's would be read as the characters U+BBEF U+00BF), and no reader
// takes UTF-32's, whose LE form begins with UTF-16LE's bytes: each is named as what it is.
TEST(TextFile, AMarkOfAnotherEncodingIsRefusedNamingIt)
{
    struct Case {
        const char* encoding;
        std::string bytes;
        const char* marked;
    } cases[] = {
        {"UTF-16LE", kBom + "\0"s, "UTF-8"},
        {"UTF-16BE", kBom + "ab\n", "UTF-8"},
        {"UTF-16LE", "\xFF\xFE\0\0a\0\0\0"s, "UTF-32LE"},
        {"UTF-16BE", "\0\0\xFE\xFF\0\0\0a"s, "UTF-32BE"},
        {"UTF-8", "\xFF\xFE\0\0a\0\0\0"s, "UTF-32LE"},
        {"Shift_JIS", "\0\0\xFE\xFF\0\0\0a"s, "UTF-32BE"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteBytes(dir.file("in.txt"), c.bytes);
        EXPECT_EQ(ErrorOf([&] { ReadTextFile(dir.file("in.txt"), Enc(c.encoding)); }),
                  "'" + dir.file("in.txt") + "' is not valid " + c.encoding +
                      ": byte offset 0 holds the byte-order mark of " + c.marked + ".")
            << c.encoding << " " << c.marked;
    }
}

TEST(TextFile, InvalidStandardInputIsNamedAsSuchAndNothingIsWritten)
{
    test::ProgramResult r = test::RunProgram({"/FORMATSQL"}, "select 'caf\xE9' from t;\n");
    EXPECT_EQ(r.exitCode, 1);
    // The run's locale is C.UTF-8, the catalogue's code page 65001, which a message calls by its own name.
    EXPECT_EQ(r.out, "'standard input' is not valid UTF-8: byte offset 11.\n");

    TempDir dir;
    WriteBytes(dir.file("in.sql"), "select 'caf\xE9' from t;\n");
    r = test::RunProgram(
        {"/FORMATSQL", "/Encoding=UTF-8N", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file("out.sql")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "'" + dir.file("in.sql") + "' is not valid UTF-8N: byte offset 11.\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.sql")));
    // A named file read in the default encoding.
    r = test::RunProgram({"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file("out.sql")});
    EXPECT_EQ(r.out, "'" + dir.file("in.sql") + "' is not valid UTF-8: byte offset 11.\n");
}

TEST(TextFile, AWriteThatFailsAfterTheOpenSaysSoAndNamesTheFile)
{
    TempDir dir;
    const std::string full = dir.file("full");
    if (!test::MakeCharDevice(full, 1, 7)) GTEST_SKIP() << "cannot make a device node";
    std::string message;
    try {
        WriteFileBytes(full, "x");
    } catch (const Exception& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "Cannot write file \"" + full + "\". No space left on device");
}

TEST(TextFile, RoundTripsJapaneseText)
{
    const TStringList lines = {kWaveDashText + "\uFF71\uFF9E\uFF6F", "\u6F22\u5B57 and ascii", "", "\u2160\u3231"};
    TempDir dir;
    for (const char* name : {"UTF-16LE", "UTF-16BE", "EUC-JP", "Shift_JIS", "ISO-2022-JP", "UTF-8", "UTF-8N"}) {
        WriteTextFile(dir.file("rt.txt"), lines, Enc(name));
        EXPECT_EQ(ReadTextFile(dir.file("rt.txt"), Enc(name)), lines) << name;
    }
}

// A script read for a pass that lets go of it as it goes is the text ReadTextFileText reads, or the same error,
// whether it is mapped (UTF-8 read as UTF-8) or read; what the pass has passed still reads the same when read again,
// across pages and behind a mark that leaves the text off a page's start.
TEST(TextFile, ATextLetGoOfAsItIsReadReadsAsTheWholeText)
{
    std::string large;
    for (int k = 0; large.size() < 3 * 4096 + 100; ++k) large += "select '\u00E9t\u00E9 " + std::to_string(k) + "';\n";
    struct Case {
        const char* name;
        const char* encoding;
        std::string bytes;
    };
    const Case cases[] = {
        {"large, marked", "UTF-8", kBom + large},
        {"large", "UTF-8N", large},
        {"marked only", "UTF-8", kBom},
        {"empty", "UTF-8", ""},
        {"Latin-1 read as UTF-8", "UTF-8N", "select 'caf\xE9';\n"},
        {"cut-off sequence", "UTF-8", kBom + "ab\n\xE3\x81"},
        {"UTF-32's mark", "UTF-8", "\xFF\xFE\0\0a\0\0\0"s},
        {"Shift_JIS", "Shift_JIS", kWaveDashSjis + "\r\nx\r\n"},
        {"UTF-16LE", "UTF-16LE",
         "\xFF\xFE"
         "a\0"s},
    };
    TempDir dir;
    const std::string path = dir.file("in.sql");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        std::string expected;
        const std::string error = ErrorOf([&] { expected = ReadTextFileText(path, Enc(c.encoding)); });
        EXPECT_EQ(ErrorOf([&] { TReleasableText(path, Enc(c.encoding)); }), error);
        if (error != "<no error>") continue;
        TReleasableText text(path, Enc(c.encoding));
        ASSERT_EQ(text.Text(), expected);
        for (const size_t offset : {size_t{1}, size_t{4093}, size_t{4096}, size_t{2 * 4096 + 7}, expected.size() - 1}) {
            text.Release(offset);
            ASSERT_EQ(text.Text(), expected) << "after letting go of " << offset << " bytes";
        }
        text.Drop();
        EXPECT_EQ(text.Text(), "");
    }
}

TEST(TextFile, MissingFileRaisesTheFileOpenError)
{
    TempDir dir;
    EXPECT_THROW(ReadTextFile(dir.file("none.txt"), Enc("UTF-8")), EFOpenError);
    EXPECT_THROW(WriteTextFile(dir.file("no/such/dir.txt"), {"a"}, Enc("UTF-8")), EFOpenError);
}

// The encoding switches reach LoadFromFile and SaveToFile of the command object.
TEST(CommandObjectFiles, EncodingSwitchesApplyToNamedFiles)
{
    struct Case {
        TStringList switches;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {{"/InEncoding=Shift_JIS", "/OutEncoding=UTF-8"}, kWaveDashSjis + "\r\n", kBom + kWaveDashText + "\r\n"},
        {{"/inenc=euc-jp", "/OutEnc=UTF-16LE"}, "\xA1\xC1\n", "\xFF\xFE\x5E\xFF\r\0\n\0"s},
        {{"/Encoding=JIS"}, "\x1B(I1\x1B$B-!\x1B(B", "\x1B(I1\x1B$B-!\x1B(B\r\n"},
        {{"/Enc=UTF-8N"}, kBom + "a", "a\r\n"},
        // An unknown name is no error: the locale's charset stays in force.
        {{"/Encoding=Latin-1"}, "a", "a\r\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        TKdN2cmd cmd;
        TStringList args = {"/VERSION"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        {
            SilencedStdout quiet(dir.file("stdout.txt"));
            cmd.DoCommand(args);
        }
        WriteBytes(dir.file("in.txt"), c.input);
        cmd.SaveToFile(dir.file("out.txt"), cmd.LoadFromFile(dir.file("in.txt")));
        EXPECT_EQ(ReadBytes(dir.file("out.txt")), c.output) << c.switches.front();
    }
}

} // namespace
} // namespace kdn2
