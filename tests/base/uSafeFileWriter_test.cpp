// The safe file writer by what the target is: device nodes, FIFOs and links to them written in place and left
// standing, links to regular files written through, the replaced file's mode and owner kept.
#include "base/uSafeFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

using test::LinkStat;
using test::NamesIn;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Writes bytes through the writer; the message of what it raised, empty when it committed.
std::string WriteThrough(const std::string& path, const std::string& bytes, bool bAppend = false)
{
    try {
        TSafeFileWriter writer(path, bAppend);
        writer.Write(bytes);
        writer.Commit();
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

TEST(SafeFileWriter, DeviceNodesAndLinksToThemAreWrittenInPlaceAndStay)
{
    struct Case {
        const char* what;
        unsigned minor; // of major 1: 3 null, 7 full
        bool viaLink;
        bool appending;
        bool full;
    };
    const Case cases[] = {
        {"null device", 3, false, false, false},
        {"link to a null device", 3, true, false, false},
        {"null device appended to", 3, false, true, false},
        {"full device", 7, false, false, true},
        {"link to a full device", 7, true, false, true},
        {"full device appended to", 7, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string node = dir.file("node");
        if (!test::MakeCharDevice(node, 1, c.minor)) GTEST_SKIP() << "cannot make a device node";
        std::string target = node;
        if (c.viaLink) {
            ASSERT_EQ(::symlink("node", dir.file("link").c_str()), 0);
            target = dir.file("link");
        }
        const std::string message = WriteThrough(target, std::string(100000, 'x'), c.appending);
        EXPECT_EQ(message, c.full ? "Cannot write file \"" + target + "\". No space left on device" : "");
        const struct stat st = LinkStat(node);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, c.minor));
        if (c.viaLink) EXPECT_TRUE(S_ISLNK(LinkStat(target).st_mode));
        const std::vector<std::string> names =
            c.viaLink ? std::vector<std::string>{"link", "node"} : std::vector<std::string>{"node"};
        EXPECT_EQ(NamesIn(dir.path()), names);
    }
}

// A reader of the FIFO gets every byte, and the FIFO is still a FIFO afterwards.
TEST(SafeFileWriter, FifoAndLinkToItAreWrittenInPlace)
{
    for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(viaLink);
        TempDir dir;
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::string target = fifo;
        if (viaLink) {
            ASSERT_EQ(::symlink("fifo", dir.file("link").c_str()), 0);
            target = dir.file("link");
        }
        const std::string bytes(300000, 'q');
        // The reader opens the FIFO as the writer does; the writer blocks in its open until then.
        auto reader = std::async(std::launch::async, [&] { return ReadBytes(fifo); });
        EXPECT_EQ(WriteThrough(target, bytes), "");
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(reader.get(), bytes);
        EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
        if (viaLink) EXPECT_TRUE(S_ISLNK(LinkStat(target).st_mode));
    }
}

// The link stays a link and the file it leads to gets the bytes, keeping its mode and (as root) its owner; a link
// whose file is not there yet makes the file.
TEST(SafeFileWriter, LinkToARegularFileWritesThatFile)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // name -> link text, made in order
        std::string name;                                       // what the writer is given
        std::string file;                                       // the file that must get the bytes
    };
    const Case cases[] = {
        {"relative link", {{"l", "t.txt"}}, "l", "t.txt"},
        {"chain of links", {{"l1", "t.txt"}, {"l2", "l1"}}, "l2", "t.txt"},
        {"link into a subfolder", {{"l", "sub/t.txt"}}, "l", "sub/t.txt"},
        {"link to a file not there yet", {{"l", "new.txt"}}, "l", "new.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        const bool existing = c.file != "new.txt";
        if (existing) {
            WriteBytes(dir.file(c.file), "old");
            ASSERT_EQ(::chmod(dir.file(c.file).c_str(), 0640), 0);
            if (::geteuid() == 0) ASSERT_EQ(::chown(dir.file(c.file).c_str(), 65534, 65534), 0);
        }
        for (const auto& [name, text] : c.links) ASSERT_EQ(::symlink(text.c_str(), dir.file(name).c_str()), 0);
        EXPECT_EQ(WriteThrough(dir.file(c.name), "new bytes"), "");
        EXPECT_EQ(ReadBytes(dir.file(c.file)), "new bytes");
        for (const auto& [name, text] : c.links) {
            EXPECT_TRUE(S_ISLNK(LinkStat(dir.file(name)).st_mode)) << name;
            EXPECT_EQ(std::filesystem::read_symlink(dir.file(name)).string(), text);
        }
        const struct stat st = LinkStat(dir.file(c.file));
        if (existing) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            if (::geteuid() == 0) EXPECT_EQ(st.st_uid, 65534u);
        }
    }
}

// Appending through a link appends to the file the link leads to; a writer given up leaves it as it was.
TEST(SafeFileWriter, AppendThroughALinkAndGiveUp)
{
    TempDir dir;
    WriteBytes(dir.file("t.txt"), "old\n");
    ASSERT_EQ(::symlink("t.txt", dir.file("l").c_str()), 0);
    {
        TSafeFileWriter writer(dir.file("l"), true);
        EXPECT_TRUE(writer.Appending());
        writer.Write(std::string(200000, 'z'));
    }
    EXPECT_EQ(ReadBytes(dir.file("t.txt")), "old\n");
    EXPECT_EQ(WriteThrough(dir.file("l"), "more\n", true), "");
    EXPECT_EQ(ReadBytes(dir.file("t.txt")), "old\nmore\n");
    EXPECT_TRUE(S_ISLNK(LinkStat(dir.file("l")).st_mode));
}

// Whether a file may be written is the system's answer to opening it for writing: root may write a read-only file,
// as any program of root may, and the file keeps its mode.
TEST(SafeFileWriter, TheSystemDecidesWhoMayWriteAFile)
{
    TempDir dir;
    const std::string file = dir.file("ro.txt");
    WriteBytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const bool mayWrite = ::access(file.c_str(), W_OK) == 0;
    const std::string message = WriteThrough(file, "new");
    EXPECT_EQ(message, mayWrite ? "" : "Cannot open file \"" + file + "\". Permission denied");
    EXPECT_EQ(ReadBytes(file), mayWrite ? "new" : "old");
    EXPECT_EQ(LinkStat(file).st_mode & 07777, 0444u);
}

TEST(SafeFileWriter, AFolderIsRefused)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_EQ(WriteThrough(dir.file("sub"), "x"), "Cannot open file \"" + dir.file("sub") + "\". Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
}

TEST(SafeFileWriter, SameFileGoesByDeviceAndInode)
{
    TempDir dir;
    WriteBytes(dir.file("a"), "x");
    WriteBytes(dir.file("b"), "x");
    ASSERT_EQ(::symlink("a", dir.file("l").c_str()), 0);
    ASSERT_EQ(::link(dir.file("a").c_str(), dir.file("h").c_str()), 0);
    EXPECT_TRUE(SameFile(dir.file("a"), dir.path() + "/./a"));
    EXPECT_TRUE(SameFile(dir.file("a"), dir.file("l")));
    EXPECT_TRUE(SameFile(dir.file("a"), dir.file("h")));
    EXPECT_FALSE(SameFile(dir.file("a"), dir.file("b")));
    EXPECT_FALSE(SameFile(dir.file("a"), dir.file("missing")));
}

} // namespace
} // namespace kdn2
