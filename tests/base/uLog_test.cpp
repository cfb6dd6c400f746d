// The logger on a temporary file: line format, order, batches, termination and file errors.
#include "base/uLog.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TextPattern.h"
#include "platform/uPlatform.h"

namespace kdn2 {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Waits until condition holds; the writer works on its own thread. False when it never does.
template <class Condition>
bool Eventually(Condition condition)
{
    // Polls up to 200 times with 50 ms sleeps, so the writer thread gets about ten seconds to
    // reach the condition.
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One more check after the last sleep, so a condition that turns true during that sleep still
    // counts.
    return condition();
}

// The file's lines split at CR LF; a line break other than CR LF fails the test.
TStringList CrLfLines(const std::string& bytes)
{
    // Each line is returned without its CR LF, so "a\r\nb\r\n" yields {"a", "b"}.
    TStringList lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find("\r\n", pos);
        // Bytes after the last CR LF fail the test, and the loop stops so the lines gathered so
        // far are still returned.
        EXPECT_NE(end, std::string::npos) << "last line without CR LF";
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(pos, end - pos));
        // A lone CR or LF inside a line means the logger wrote a line break other than CR LF.
        EXPECT_EQ(lines.back().find_first_of("\r\n"), std::string::npos) << "stray line break";
        pos = end + 2;
    }
    return lines;
}

TEST(Logger, WritesFormattedLinesInCallOrderAtTermination)
{
    TempDir dir;
    const std::string path = dir.file("kdn2cmd.log");
    // The file is made empty first because StartWhenExists starts only on a file that already
    // exists.
    WriteBytes(path, "");
    TLogger logger;
    ASSERT_TRUE(logger.StartWhenExists(path));
    EXPECT_TRUE(logger.IsStarted());
    logger.Write("first");
    // The Japanese text must reach the file byte for byte in UTF-8.
    logger.WriteDebug("debug \u65E5\u672C");
    logger.WriteWarn("warn");
    logger.AddEmptyLine();
    logger.WriteError("error");
    logger.Write("last", llInfo);
    // The lines are read only after Terminate, so Terminate must have written everything queued
    // before it returns.
    logger.Terminate();
    EXPECT_FALSE(logger.IsStarted());
    logger.Write("after termination"); // an unstarted logger writes nothing

    const std::string bytes = ReadBytes(path);
    ASSERT_FALSE(bytes.empty());
    // The file must not start with a UTF-8 byte order mark.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const TStringList lines = CrLfLines(bytes);
    // A null letter marks the line from AddEmptyLine, which is written with neither stamp nor
    // level.
    const std::pair<const char*, std::string> expected[] = {
        {"I", "first"}, {"D", "debug \u65E5\u672C"}, {"W", "warn"}, {nullptr, ""}, {"E", "error"}, {"I", "last"},
    };
    ASSERT_EQ(lines.size(), std::size(expected));
    // Matches a line such as "YYYY/MM/DD hh:mm:ss.mmm : W : warn", with group 1 as the level
    // letter and group 2 as the text.
    const test::TTextPattern stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} : ([DIWE]) : (.*)$)");
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& [letter, text] = expected[i];
        if (!letter) {
            EXPECT_EQ(lines[i], "");
            continue;
        }
        const auto m = stamp.Match(lines[i]);
        ASSERT_TRUE(m) << lines[i];
        EXPECT_EQ((*m)[1], letter);
        EXPECT_EQ((*m)[2], text);
    }
}

TEST(Logger, AppendsToWhatTheFileHolds)
{
    TempDir dir;
    const std::string path = dir.file("kdn2cmd.log");
    // The old line must survive, so starting appends rather than truncating.
    WriteBytes(path, "old line\r\n");
    {
        TLogger logger;
        ASSERT_TRUE(logger.StartWhenExists(path));
        logger.Write("new line");
    } // destruction terminates the writer, as at program exit
    const TStringList lines = CrLfLines(ReadBytes(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "old line");
    // The suffix is checked because the stamp in front differs on every run.
    EXPECT_TRUE(lines[1].ends_with(" : I : new line")) << lines[1];
}

TEST(Logger, WithoutAFileAtStartNothingIsWrittenOrCreated)
{
    TempDir dir;
    const std::string path = dir.file("kdn2cmd.log");
    TLogger logger;
    // The file is absent, so the logger refuses to start.
    EXPECT_FALSE(logger.StartWhenExists(path));
    EXPECT_FALSE(logger.IsStarted());
    // Lines written to an unstarted logger are dropped and never reach the memory buffer, as the
    // FlushBuffer below shows.
    for (int i = 0; i < 100; ++i) logger.Write("dropped");
    TStringList buffered;
    logger.FlushBuffer(buffered);
    EXPECT_TRUE(buffered.empty());
    logger.Terminate();
    // Terminate must not create the file either.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Logger, RecreatesAFileDeletedWhileRunning)
{
    TempDir dir;
    const std::string path = dir.file("kdn2cmd.log");
    WriteBytes(path, "");
    TLogger logger;
    ASSERT_TRUE(logger.StartWhenExists(path));
    logger.Write("before");
    // Waits until "before" is on disk, so that the file is removed after that write and "before"
    // cannot land in the new file.
    ASSERT_TRUE(Eventually([&] { return !ReadBytes(path).empty(); }));
    std::filesystem::remove(path);
    logger.Write("after");
    logger.Terminate();
    const TStringList lines = CrLfLines(ReadBytes(path));
    // Only "after" appears, so the writer made a fresh file at the same path.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" : I : after")) << lines[0];
}

TEST(Logger, DropsLinesOnceTheWriterFailed)
{
    TempDir dir;
    TLogger logger;
    // Start, unlike StartWhenExists, does not check the path; the folder is missing, so the writer
    // thread fails when it opens the file.
    logger.Start(dir.file("no-such-folder/kdn2cmd.log"));
    logger.Write("cannot be written");
    // The failure happens on the writer thread, so IsStarted turns false only some time later.
    ASSERT_TRUE(Eventually([&] { return !logger.IsStarted(); }));
    logger.Write("dropped");
    // AddLine is dropped after the failure as well, not only Write.
    logger.AddLine("dropped too");
    TStringList buffered;
    logger.FlushBuffer(buffered);
    EXPECT_TRUE(buffered.empty());
    logger.Terminate();
}

TEST(Logger, FlushBufferMovesLinesInOrder)
{
    // AddLine fills the memory buffer even though the logger was never started.
    TLogger logger;
    logger.AddLine("a");
    logger.AddLine("b");
    TStringList target = {"x"};
    // Buffered lines are appended after what the target already holds, and the buffer is emptied.
    logger.FlushBuffer(target);
    EXPECT_EQ(target, (TStringList{"x", "a", "b"}));
    // A second flush adds nothing, because the first one emptied the buffer.
    logger.FlushBuffer(target);
    EXPECT_EQ(target.size(), 3u);
}

TEST(Logger, ProcessLogFileSitsBesideTheProgram) { EXPECT_EQ(LogFileName(), platform::GetProgramPath() + ".log"); }

} // namespace
} // namespace kdn2
