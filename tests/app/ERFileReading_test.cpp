// ER files every ER mode refuses as a whole, before anything is written: bytes their encoding cannot read, a UTF-16
// ER files every ER mode refuses as a whole, before anything is written: bytes their encoding cannot read, a UTF-16
// tag on a file written in 8 bits, no section the format knows, a NUL, a device named as the file, and one larger than
// any diagram.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"
#include "support/TextPattern.h"

using namespace kdn2::test;

namespace {

const std::string kReadingData = kdn2::test::TestDataDir();

// A diagram good to the last byte but for what a case puts after it: one page and one entity with a remark.
const std::string kHead = "[Manager]\r\nProjectName=p\r\nPageInfo=\"Main\",2,\"A4Landscape\",$FFFFFF\r\n"
                          "[Entity]\r\nPName=T1\r\nPosition=\"Main\",10,10\r\nLName=";

// The mode's command line for the ER file, its outputs inside dir.
std::vector<std::vector<std::string>> ModesOf(const TempDir& dir, const std::string& er)
{
    return {{"/ERDDL", "/ERD=" + er, "/OutFileName=" + dir.file("out.sql")},
            {"/ERPDF", "/ERD=" + er, "/Pdf=" + dir.file("out.pdf")},
            {"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file("out.png")},
            {"/DEFINITIONER", "/ERD=" + er, "/FolderName=" + dir.path()}};
}

} // namespace

// Each file beside the message every mode stops with; {} stands for the file's name. A text that reached the
// DDL, the pages or the drawings with U+FFFD in it, or an empty diagram read from garbage, would be a run that
// looks fine and is not.
TEST(ERFileReading, BadFilesStopEveryMode)
{
    const auto notValid = [](const char* encoding, size_t offset) {
        return fmt::format("'{{}}' is not valid {}: byte offset {}.", encoding, offset);
    };
    const auto nul = [](int line) {
        return fmt::format("'{{}}' line {} holds a NUL character, which no name or text of an ER diagram can carry.",
                           line);
    };
    const std::string sjisTag = "# Kd:ER ENCODING:SJIS\r\n";
    const std::string noSection =
        "'{}' is not an ER diagram file: it has no [Manager], [Entity] or other section of the ER format.";
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"a Latin-1 byte in UTF-8 with a mark", "\xEF\xBB\xBF" + kHead + "Caf\xE9 table\r\n",
         notValid("UTF-8", 3 + kHead.size() + 3)},
        {"a Latin-1 byte in UTF-8 without a mark", kHead + "Caf\xE9 table\r\n", notValid("UTF-8", kHead.size() + 3)},
        {"a character cut at the end", kHead + "\xE9\xA1", notValid("UTF-8", kHead.size())},
        {"a bad Shift_JIS pair", sjisTag + kHead + "\x8C\xDA\x81\x20\r\n",
         notValid("Shift_JIS", sjisTag.size() + kHead.size() + 2)},
        {"a Shift_JIS byte no character begins with", sjisTag + kHead + "\xA0\r\n",
         notValid("Shift_JIS", sjisTag.size() + kHead.size())},
        {"a Shift_JIS character cut at the end", sjisTag + kHead + "\x8C",
         notValid("Shift_JIS", sjisTag.size() + kHead.size())},
        {"UTF-16 cut in the middle of a unit", std::string("\xFF\xFE[\0M\0", 6) + "a", notValid("UTF-16LE", 6)},
        {"a UTF-16 tag on 8-bit text", "# Kd:ER FORMAT:21\r\n# Kd:ER ENCODING:UTF16\r\n" + kHead + "x\r\n",
         "'{}' is not valid UTF-16LE: its encoding line at byte offset 19 is written in 8-bit characters."},
        {"a UTF-16BE tag on 8-bit text", "# kd:er encoding:utf16be\n" + kHead + "x\r\n",
         "'{}' is not valid UTF-16BE: its encoding line at byte offset 0 is written in 8-bit characters."},
        {"garbage",
         std::string("\x7F"
                     "ELF\x02\x01\x01\0\0\0 not a diagram\n",
                     25),
         noSection},
        {"an empty file", "", noSection},
        {"only comments", "# Kd:ER FORMAT:21\r\n# Kd:ER ENCODING:UTF8\r\n\r\n", noSection},
        {"only sections of no known kind", "[Managers]\r\nx=1\r\n[Entity] \r\nPName=A\r\n", noSection},
        {"UTF-16 without its mark", std::string("[\0M\0a\0n\0a\0g\0e\0r\0]\0\r\0\n\0", 22), noSection},
        // A NUL no name or text can carry: the DDL would hold it, and a database read the name only up to it.
        {"a NUL in an entity's name",
         "[Manager]\r\nProjectName=p\r\nPageInfo=\"Main\",2,\"A4Landscape\",$FFFFFF\r\n[Entity]\r\nPName=T" +
             std::string(1, '\0') + "X\r\nPosition=\"Main\",10,10\r\n",
         nul(5)},
        {"a NUL in a remark", kHead + "a" + std::string(1, '\0') + "b\r\n", nul(7)},
        {"a NUL character in UTF-16",
         std::string("\xFF\xFE[\0M\0a\0n\0a\0g\0e\0r\0]\0\n\0P\0r\0o\0j\0e\0c\0t\0N\0a\0m\0e\0=\0\0\0\n\0", 50),
         nul(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string er = dir.file("m.er");
        WriteBytes(er, c.bytes);
        const std::string message = fmt::format(fmt::runtime(c.message), er) + "\n";
        for (const auto& args : ModesOf(dir, er)) {
            const ProgramResult r = RunInProcess(args);
            EXPECT_EQ(r.exitCode, 1) << args[0];
            EXPECT_EQ(r.out, message) << args[0];
        }
        // Nothing was written.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

// The diagram named on the command line may be a regular file or a pipe (a FIFO, process substitution); a device
// would be read without end (/dev/zero) or wait for typing (a terminal). The node is made in the test's folder.
TEST(ERFileReading, ADeviceIsRefusedAndAPipeIsRead)
{
    TempDir dir;
    const std::string sample = ReadBytes(kReadingData + "/er/sample.er");
    WriteBytes(dir.file("m.er"), sample);
    const ProgramResult fromFile = RunInProcess({"/ERDDL", "/ERD=" + dir.file("m.er")});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.out;

    const std::string fifo = dir.file("pipe.er");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { WriteBytes(fifo, sample); });
    const ProgramResult fromPipe = RunInProcess({"/ERDDL", "/ERD=" + fifo});
    writer.join();
    EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.out;
    // The header names the second of the run, which the two runs may not share.
    const auto withoutRunTime = [](const std::string& ddl) {
        static const TTextPattern kStamp("-- Date/Time    : [^\n]*");
        return kStamp.ReplaceAll(ddl, "-- Date/Time");
    };
    EXPECT_EQ(withoutRunTime(fromPipe.out), withoutRunTime(fromFile.out));

    if (::mknod(dir.file("zero").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here";
    ASSERT_EQ(::symlink("zero", dir.file("zero-link").c_str()), 0);
    for (const std::string name : {"zero", "zero-link"}) {
        const std::string path = dir.file(name);
        for (const auto& args : ModesOf(dir, path)) {
            const ProgramResult r = RunInProcess(args);
            EXPECT_EQ(r.exitCode, 1) << args[0];
            EXPECT_EQ(r.out, "Cannot open file \"" + path + "\". Not a regular file or a pipe\n") << args[0];
        }
    }
}

// A file larger than any diagram (a disk image named by mistake) is refused before it is read, whatever kind of file
// it is, and a signal ends a run that reads a large diagram at once.
TEST(ERFileReading, ALargeFileIsRefusedAtOnceAndASignalEndsItsReading)
{
    using Clock = std::chrono::steady_clock;
    TempDir dir;
    const std::string big = dir.file("big.er");
    {
        // Sparse: a gigabyte that takes no room in the scratch folder.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    const std::string tooLarge =
        "'{}' is not an ER diagram file: it is larger than 256 MiB, the most an ER file may hold.\n";
    for (const auto& args : ModesOf(dir, big)) {
        const auto start = Clock::now();
        const ProgramResult r = RunProgram(args);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << args[0];
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.out, fmt::format(fmt::runtime(tooLarge), big)) << args[0];
    }
    // Through a pipe the bound holds as the bytes arrive.
    const std::string fifo = dir.file("endless.er");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        std::thread feeder([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            const std::string block(1 << 20, '\n');
            while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {}
            if (fd >= 0) ::close(fd);
        });
        const ProgramResult r = RunProgram({"/ERDDL", "/ERD=" + fifo});
        feeder.join();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, fmt::format(fmt::runtime(tooLarge), fifo));
    }
    // A signal while the pipe is read ends the run within a second: "Interrupted.", exit code 1.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        const std::string block(1 << 16, '\n');
        while (fd >= 0 && !stop.load() && ::write(fd, block.data(), block.size()) > 0) {
            fed.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) ::close(fd);
    });
    const pid_t pid = StartProgram({"/ERDDL", "/ERD=" + fifo}, out[1]);
    ::close(out[1]);
    while (!fed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto signalled = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto ended = Clock::now();
    stop.store(true);
    feeder.join();
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_LT(ended - signalled, std::chrono::seconds(1));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "Interrupted.\n");
}
