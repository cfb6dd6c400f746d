// An input file whose bytes its encoding cannot read is refused before anything of it is used: a bad byte at the
// end of a large script or import runs and stores nothing, a UTF-16 byte-order mark of the other byte order is not
// read byte-swapped, and ISO-2022-JP takes only what its escapes allow. Judged by the database (a SQLite file the
// test opens on its own connection).
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// A Shift_JIS lead byte followed by a byte no character of it ends with.
const std::string kBadPair = "\x82\xff";
// "漢字" in Shift_JIS, so that the text is no ASCII.
const std::string kSjisText = "\x8a\xbf\x8e\x9a";

struct WholeInputCase {
    const char* name;
    // The input file's bytes, a bad pair at its end, and the program's switches (file and connection appended).
    std::string (*bytes)();
    std::vector<std::string> args;
};

std::string LargeScript()
{
    std::string s;
    for (int i = 1; i <= 3000; ++i) s += fmt::format("insert into t values ({}, '{}');\r\n", i, kSjisText);
    return s + "insert into t values (0, '" + kBadPair + "');\r\n";
}

std::string LargeCsv()
{
    std::string s;
    for (int i = 1; i <= 20000; ++i) s += fmt::format("{},\"{}\"\r\n", i, kSjisText);
    return s + "0,\"" + kBadPair + "\"\r\n";
}

const WholeInputCase kWholeInputCases[] = {
    {"script", LargeScript, {"/RUNSQL", "/InEncoding=Shift_JIS"}},
    {"import", LargeCsv, {"/IMPORT", "/TableName=t", "/InEncoding=Shift_JIS"}},
};

// A new SQLite database file holding the empty table t (a int, s text), and a connection to it.
std::unique_ptr<TDbConnection> OpenScratchTable(const std::string& db)
{
    auto conn = CreateDbConnection("SQLite");
    TDbConnectParams p;
    p.ProviderName = "SQLite";
    p.Database = db;
    p.SpecificOptions.Set("ForceCreateDatabase", "True");
    conn->Open(p);
    conn->ExecDirect("create table t (a int, s text)");
    return conn;
}

std::string RowCount(TDbConnection& conn)
{
    auto q = conn.CreateQuery();
    q->SetSql("select count(*) from t");
    auto ds = q->Open();
    return ds->Fields(0).AsString();
}

struct RefusedInput {
    const char* name;
    std::string bytes;
    const char* mode; // "/IMPORT" or "/RUNSQL"
    const char* encoding;
    const char* why; // what the message says after "'<file>' is not valid <encoding>: "
};

const RefusedInput kRefusedInputs[] = {
    {"UTF-16BE mark, read as UTF-16LE",
     std::string("\xFE\xFF\0"
                 "1\0,\0a\0\r\0\n",
                 12),
     "/IMPORT", "UTF-16LE", "byte offset 0 holds the byte-order mark of UTF-16BE."},
    {"UTF-16LE mark, read as UTF-16BE",
     std::string("\xFF\xFE"
                 "1\0,\0a\0\r\0\n\0",
                 12),
     "/IMPORT", "UTF-16BE", "byte offset 0 holds the byte-order mark of UTF-16LE."},
    {"UTF-16BE mark on a script read as UTF-16LE",
     std::string("\xFE\xFF\0s\0e\0l\0e\0c\0t\0 \0"
                 "1",
                 16),
     "/RUNSQL", "UTF-16LE", "byte offset 0 holds the byte-order mark of UTF-16BE."},
    // UTF-32's marks begin with UTF-16's bytes, and UTF-8's is no character of UTF-16: each is named as what it is.
    {"UTF-32LE mark, read as UTF-16LE",
     std::string("\xFF\xFE\0\0"
                 "1\0\0\0,\0\0\0a\0\0\0\r\0\0\0\n\0\0\0",
                 24),
     "/IMPORT", "UTF-16LE", "byte offset 0 holds the byte-order mark of UTF-32LE."},
    {"UTF-32BE mark, read as UTF-16BE",
     std::string("\0\0\xFE\xFF\0\0\0"
                 "1\0\0\0,\0\0\0a\0\0\0\r\0\0\0\n",
                 24),
     "/IMPORT", "UTF-16BE", "byte offset 0 holds the byte-order mark of UTF-32BE."},
    {"UTF-8 mark, read as UTF-16LE",
     "\xEF\xBB\xBF"
     "1,ab\r\n",
     "/IMPORT", "UTF-16LE", "byte offset 0 holds the byte-order mark of UTF-8."},
    {"UTF-8 mark on a script read as UTF-16BE",
     "\xEF\xBB\xBF"
     "select 1",
     "/RUNSQL", "UTF-16BE", "byte offset 0 holds the byte-order mark of UTF-8."},
    {"UTF-32LE mark on a script read as UTF-8", std::string("\xFF\xFE\0\0s\0\0\0", 8), "/RUNSQL", "UTF-8",
     "byte offset 0 holds the byte-order mark of UTF-32LE."},
    {"EUC-JP bytes", "1,\xA4\xA2\xA4\xA4\r\n", "/IMPORT", "ISO-2022-JP", "byte offset 2."},
    {"JIS X 0212", "1,\x1B$(D\x22\x2F\x1B(B\r\n", "/IMPORT", "ISO-2022-JP", "byte offset 2."},
    {"an escape of nothing", "1,\x1Bx\r\n", "/IMPORT", "ISO-2022-JP", "byte offset 2."},
    {"DEL in JIS X 0208", "1,\x1B$B\x7F\x7F\x1B(B\r\n", "/IMPORT", "ISO-2022-JP", "byte offset 5."},
};

TEST(InputEncodingChecks, RefusedInputsStoreNothing)
{
    for (const RefusedInput& c : kRefusedInputs) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.file("refused.db");
        auto conn = OpenScratchTable(db);
        const std::string input = dir.file("input");
        WriteBytes(input, c.bytes);
        const bool import = std::string(c.mode) == "/IMPORT";
        std::vector<std::string> args = {c.mode, "/Connect=SQLITE:@/" + db, std::string("/InEncoding=") + c.encoding};
        args.push_back(import ? "/InFileName=" + input : "/FileName=" + input);
        if (import) args.push_back("/TableName=t");
        const ProgramResult r = RunInProcess(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(fmt::format("'{}' is not valid {}: {}", input, c.encoding, c.why)), std::string::npos)
            << r.out;
        EXPECT_EQ(RowCount(*conn), "0");
    }
}

// An import read in an encoding of single bytes names the mark the file starts with: UTF-32's are not taken for
// UTF-16's, whose /InEncoding would store every other character as NUL.
TEST(InputEncodingChecks, AnImportNamesTheMarkItsFileStartsWith)
{
    const struct {
        const char* name;
        std::string bytes;
        const char* encoding;
        const char* after; // what follows "Import error - t(<file>:1) : the file starts with the byte-order mark of "
    } cases[] = {
        {"UTF-32LE",
         std::string("\xFF\xFE\0\0"
                     "1\0\0\0,\0\0\0a\0\0\0\n\0\0\0",
                     20),
         "UTF-8", "UTF-32LE, which no /InEncoding reads: convert it to UTF-8 or UTF-16 first."},
        {"UTF-32BE",
         std::string("\0\0\xFE\xFF\0\0\0"
                     "1\0\0\0,\0\0\0a\0\0\0\n",
                     20),
         "Shift_JIS", "UTF-32BE, which no /InEncoding reads: convert it to UTF-8 or UTF-16 first."},
        {"UTF-16LE",
         std::string("\xFF\xFE"
                     "1\0,\0a\0\n\0",
                     10),
         "Shift_JIS", "UTF-16LE and is read as Shift_JIS: give /InEncoding=UTF-16LE to read it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.file("marked.db");
        auto conn = OpenScratchTable(db);
        const std::string input = dir.file("input");
        WriteBytes(input, c.bytes);
        const ProgramResult r =
            RunInProcess({"/IMPORT", "/Connect=SQLITE:@/" + db, std::string("/InEncoding=") + c.encoding,
                          "/InFileName=" + input, "/TableName=t"});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("Import error - t(" + input + ":1) : the file starts with the byte-order mark of " +
                             c.after),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(RowCount(*conn), "0");
    }
}

TEST(InputEncodingChecks, BadByteAtTheEndRunsAndStoresNothing)
{
    for (const WholeInputCase& c : kWholeInputCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.file("whole.db");
        auto conn = OpenScratchTable(db);

        const std::string input = dir.file("input");
        const std::string bytes = c.bytes();
        WriteBytes(input, bytes);
        std::vector<std::string> args = c.args;
        args.push_back("/Connect=SQLITE:@/" + db);
        args.push_back(std::string(c.args[0] == "/RUNSQL" ? "/FileName=" : "/InFileName=") + input);
        const ProgramResult r = RunInProcess(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(fmt::format("'{}' is not valid Shift_JIS: byte offset {}.", input, bytes.rfind(kBadPair))),
                  std::string::npos)
            << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);

        EXPECT_EQ(RowCount(*conn), "0");
    }
}

std::string LargeUtf8Script()
{
    std::string s;
    for (int i = 1; i <= 3000; ++i) s += fmt::format("insert into t values ({}, '漢字');\n", i);
    return s + "insert into t values (0, '\xff');\n";
}

// A script or a file to import through a pipe is checked before use as a file is: the pipe is kept in a temporary
// file of TMPDIR (the test's folder here) first. Standard input without /FileName is in the locale's UTF-8.
TEST(InputEncodingChecks, BadByteAtTheEndOfAPipeRunsAndStoresNothing)
{
    const struct PipedCase {
        const char* name;
        std::string (*bytes)();
        std::vector<std::string> args;
        const char* encoding;
    } cases[] = {
        {"script on standard input", LargeUtf8Script, {"/RUNSQL"}, "UTF-8"},
        {"script named /dev/stdin",
         LargeScript,
         {"/RUNSQL", "/FileName=/dev/stdin", "/InEncoding=Shift_JIS"},
         "Shift_JIS"},
        {"import",
         LargeCsv,
         {"/IMPORT", "/TableName=t", "/InFileName=/dev/stdin", "/InEncoding=Shift_JIS"},
         "Shift_JIS"},
        {"import in a transaction",
         LargeCsv,
         {"/IMPORT", "/TableName=t", "/InFileName=/dev/stdin", "/InEncoding=Shift_JIS", "/UseTransaction"},
         "Shift_JIS"},
    };
    for (const PipedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.file("piped.db");
        auto conn = OpenScratchTable(db);
        const std::string bytes = c.bytes();
        std::vector<std::string> args = c.args;
        args.push_back("/Connect=SQLITE:@/" + db);
        const ProgramResult r = RunProgram(args, bytes, {{"TMPDIR", dir.path()}});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        const size_t bad = std::min(bytes.rfind(kBadPair), bytes.rfind('\xff'));
        const std::string shown = c.args.size() == 1 ? "standard input" : "/dev/stdin";
        EXPECT_NE(r.out.find(fmt::format("'{}' is not valid {}: byte offset {}.", shown, c.encoding, bad)),
                  std::string::npos)
            << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
        EXPECT_EQ(RowCount(*conn), "0");
    }
}

} // namespace
} // namespace kdn2::test
