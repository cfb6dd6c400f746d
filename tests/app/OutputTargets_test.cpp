// Where the program's output goes: devices, FIFOs and pipes written in place, the file's own permissions as another
// user, pages left whole on a full disk, and outputs that would replace an input of the same run refused.
#include <fcntl.h>
#include <cairo.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

const std::string kErData = std::string(kdn2::test::TestDataDir()) + "/er/";
const std::string kSql = "select a,b from t";
const std::string kFormatted = "select\r\n  a\r\n  , b \r\nfrom\r\n  t\r\n";

TEST(OutputTargets, AFullDeviceEndsTheRunWithTheWriteErrorAndStays)
{
    TempDir dir;
    WriteBytes(dir.file("in.sql"), kSql);
    if (!MakeCharDevice(dir.file("full"), 1, 7)) GTEST_SKIP() << "cannot make a device node";
    ASSERT_EQ(::symlink("full", dir.file("out.sql").c_str()), 0);
    for (const std::string name : {"full", "out.sql"}) {
        SCOPED_TRACE(name);
        const ProgramResult r =
            RunProgram({"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file(name)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Cannot write file \"" + dir.file(name) + "\". No space left on device\n");
        const struct stat st = LinkStat(dir.file("full"));
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_EQ(st.st_rdev, makedev(1, 7));
        EXPECT_TRUE(S_ISLNK(LinkStat(dir.file("out.sql")).st_mode));
    }
}

TEST(OutputTargets, AReaderOfAFifoGetsTheOutput)
{
    TempDir dir;
    WriteBytes(dir.file("in.sql"), kSql);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", dir.file("out.sql").c_str()), 0);
    auto reader = std::async(std::launch::async, [&] { return ReadBytes(dir.file("fifo")); });
    const ProgramResult r =
        RunProgram({"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file("out.sql")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reader.get(), kFormatted);
    EXPECT_TRUE(S_ISFIFO(LinkStat(dir.file("fifo")).st_mode));
}

// The program's standard output is a pipe here: a link to /proc/self/fd/1 leads the output into it.
TEST(OutputTargets, ALinkToStandardOutputWritesIntoThePipe)
{
    TempDir dir;
    WriteBytes(dir.file("in.sql"), kSql);
    ASSERT_EQ(::symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
    const ProgramResult r =
        RunProgram({"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file("stdout")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kFormatted);
    EXPECT_TRUE(S_ISLNK(LinkStat(dir.file("stdout")).st_mode));
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"in.sql", "stdout"}));
}

// Standard output redirected to a file of the scratch folder, by ">" or ">>": a link to /proc/self/fd/1 (what
// /dev/stdout is) writes through that very descriptor, at its place, so the shell's ">>" keeps what the file held and
// nothing is renamed over it.
TEST(OutputTargets, StandardOutputRedirectedToAFileIsWrittenAtItsPlace)
{
    for (const bool append : {true, false}) {
        SCOPED_TRACE(append ? ">>" : ">");
        TempDir dir;
        WriteBytes(dir.file("in.sql"), kSql);
        WriteBytes(dir.file("log"), "before\n");
        ASSERT_EQ(::symlink("/proc/self/fd/1", dir.file("stdout").c_str()), 0);
        const int out = ::open(dir.file("log").c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
        ASSERT_GE(out, 0);
        const struct stat before = LinkStat(dir.file("log"));
        const pid_t pid =
            StartProgram({"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + dir.file("stdout")},
                         out);
        ::close(out);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(ReadBytes(dir.file("log")), (append ? std::string("before\n") : std::string()) + kFormatted);
        EXPECT_EQ(LinkStat(dir.file("log")).st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"in.sql", "log", "stdout"}));
    }
}

// Runs the program as the user nobody, TMPDIR inside the scratch folder; exit code -1 when that cannot be done here.
ProgramResult RunAsNobody(const TempDir& dir, const std::vector<std::string>& args, const std::string& limit = "")
{
    std::vector<std::string> shellArgs = {"-c",
                                          "trap '' XFSZ; " +
                                              (limit.empty() ? std::string() : "ulimit -f " + limit + "; ") +
                                              "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"",
                                          kdn2::test::ProgramPath()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunProgramAt("/bin/sh", shellArgs, "", {{"TMPDIR", dir.file("tmp")}});
}

// Makes the scratch folder one that nobody may enter, with a temporary folder of its own; false when the program
// cannot be run as nobody here (not root, no setpriv, a build folder nobody may not read).
bool ReadyForNobody(const TempDir& dir)
{
    if (::geteuid() != 0) return false;
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(dir.file("tmp"));
    ::chmod(dir.file("tmp").c_str(), 0777);
    return RunAsNobody(dir, {"/V"}).exitCode == 0;
}

TEST(OutputTargets, PermissionsAreTheFilesOwn)
{
    struct Case {
        const char* what;
        mode_t folderMode;
        mode_t fileMode; // 0: no file yet
        bool written;
    };
    const Case cases[] = {
        {"a read-only file in a folder anyone may write", 0777, 0444, false},
        {"a file only root may write in a folder anyone may write", 0777, 0644, false},
        {"a file anyone may write in a folder only root may write", 0755, 0666, true},
        {"a file anyone may write in a sticky folder", 01777, 0666, true},
        {"a file of root anyone may write in a folder anyone may write", 0777, 0666, true},
        {"a new file in a folder only root may write", 0755, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!ReadyForNobody(dir)) GTEST_SKIP() << "cannot run the program as nobody here";
        WriteBytes(dir.file("in.sql"), kSql);
        ::chmod(dir.file("in.sql").c_str(), 0644);
        const std::string folder = dir.file("f");
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const std::string out = folder + "/out.sql";
        struct stat before {};
        if (c.fileMode) {
            WriteBytes(out, "old text, longer than the new one: it must not show at the end\r\n");
            ASSERT_EQ(::chmod(out.c_str(), c.fileMode), 0);
            before = LinkStat(out);
        }
        const ProgramResult r =
            RunAsNobody(dir, {"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + out});
        if (!c.written) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "Cannot open file \"" + out + "\". Permission denied\n");
            if (c.fileMode)
                EXPECT_EQ(ReadBytes(out), "old text, longer than the new one: it must not show at the end\r\n");
            else
                EXPECT_FALSE(std::filesystem::exists(out));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(ReadBytes(out), kFormatted);
            // Written in place: the same file, its owner and mode as they were.
            const struct stat after = LinkStat(out);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        }
        EXPECT_EQ(NamesIn(folder), c.fileMode ? std::vector<std::string>{"out.sql"} : std::vector<std::string>{});
        EXPECT_EQ(NamesIn(dir.file("tmp")), std::vector<std::string>{});
    }
}

// Written in place, the file changes only once the whole new text is there: a failed run leaves it as it was.
TEST(OutputTargets, AFailedRunLeavesAFileWrittenInPlaceAsItWas)
{
    TempDir dir;
    if (!ReadyForNobody(dir)) GTEST_SKIP() << "cannot run the program as nobody here";
    std::string sql;
    for (int i = 0; i < 2000; ++i) sql += "select a, b from t;\n";
    WriteBytes(dir.file("in.sql"), sql);
    ::chmod(dir.file("in.sql").c_str(), 0644);
    const std::string folder = dir.file("f");
    std::filesystem::create_directory(folder);
    const std::string out = folder + "/out.sql";
    WriteBytes(out, "old\r\n");
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    // 16 blocks: the formatted script is larger.
    const ProgramResult r =
        RunAsNobody(dir, {"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + out}, "16");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Cannot write file \"" + out + "\": its new text is gathered in \"" + dir.file("tmp") +
                         "/\" first. " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(ReadBytes(out), "old\r\n");
    EXPECT_EQ(NamesIn(dir.file("tmp")), std::vector<std::string>{});
}

// The pages and style sheets of an earlier run, by name.
std::map<std::string, std::string> FilesUnder(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files[std::filesystem::relative(entry.path(), folder).string()] = ReadBytes(entry.path().string());
    return files;
}

// The program run under a file-size limit (ulimit -f): its exit code and standard output (exit code -1, and a failed
// test, when it could not be run or did not exit).
ProgramResult RunWithFileLimit(const TempDir& dir, const std::vector<std::string>& args, rlim_t limit)
{
    ProgramResult result;
    const int fd = ::open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << dir.file("stdout");
        return result;
    }
    const pid_t pid = StartProgram(args, fd, limit);
    ::close(fd);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        ADD_FAILURE() << "the program did not run to its exit";
        return result;
    }
    result.exitCode = WEXITSTATUS(status);
    result.out = ReadBytes(dir.file("stdout"));
    return result;
}

TEST(OutputTargets, AFailedDefinitionRunLeavesEarlierPagesWhole)
{
    TempDir dir;
    const std::string folder = dir.file("doc");
    std::filesystem::create_directory(folder);
    const std::vector<std::string> args = {"/DEFINITIONER", "/ERD=" + kErData + "sample.er", "/FolderName=" + folder};
    ASSERT_EQ(RunProgram(args).exitCode, 0);
    const std::map<std::string, std::string> earlier = FilesUnder(folder);
    ASSERT_GT(earlier.size(), 4u);
    // Some pages of the set are larger than the limit, the style sheet and others are not.
    const ProgramResult limited = RunWithFileLimit(dir, args, 3500);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(limited.out.find(std::strerror(EFBIG)), std::string::npos) << limited.out;
    EXPECT_EQ(FilesUnder(folder), earlier);
}

// A page a /DEFINITION run of a database cannot write ends the run with the write error: the pages before it stay as
// a run without the limit writes them, and no page after it, no index and no temporary file is left.
TEST(OutputTargets, ADefinitionRunEndsAtThePageItCannotWrite)
{
    TempDir dir;
    const std::string db = dir.file("d.db");
    {
        std::string wide = "create table z(id integer primary key";
        for (int i = 0; i < 40; ++i) wide += ", c" + std::to_string(i) + " text";
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle,
                               ("create table a(id integer); " + wide + "); create table b(id integer);").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
    auto args = [&](const std::string& folder) {
        std::filesystem::create_directory(folder);
        return std::vector<std::string>{"/DEFINITION",
                                        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db,
                                        "/TableName=a,z,b", "/FolderName=" + folder};
    };
    const ProgramResult r = RunProgram(args(dir.file("whole")));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::map<std::string, std::string> whole = FilesUnder(dir.file("whole"));
    constexpr rlim_t kLimit = 6000;
    ASSERT_LT(whole.at("tables/a.html").size(), kLimit);
    ASSERT_GT(whole.at("tables/z.html").size(), kLimit);
    const ProgramResult limited = RunWithFileLimit(dir, args(dir.file("limited")), kLimit);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_NE(limited.out.find(std::strerror(EFBIG)), std::string::npos) << limited.out;
    EXPECT_EQ(FilesUnder(dir.file("limited")),
              (std::map<std::string, std::string>{{"tables/a.html", whole.at("tables/a.html")}}));
}

TEST(OutputTargets, AnOutputThatIsTheDiagramOfTheRunIsRefused)
{
    TempDir dir;
    const std::string er = dir.file("s.er");
    WriteBytes(er, ReadBytes(kErData + "sample.er"));
    for (const char* link : {"alias.sql", "alias.png", "alias.pdf"})
        ASSERT_EQ(::symlink("s.er", dir.file(link).c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    auto refusal = [](const std::string& out) {
        return "Cannot write \"" + out + "\": it is the ER diagram file of the run.\n";
    };
    const Case cases[] = {
        {{"/ERDDL", "/ERD=" + er, "/OutFileName=" + dir.path() + "/./s.er"}, refusal(dir.path() + "/./s.er")},
        {{"/ERDDL", "/ERD=" + er, "/OutFileName=" + dir.file("alias.sql")}, refusal(dir.file("alias.sql"))},
        {{"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file("alias.png")}, refusal(dir.file("alias.png"))},
        {{"/ERPDF", "/ERD=" + er, "/Pdf=" + dir.file("alias.pdf")}, refusal(dir.file("alias.pdf"))},
    };
    const std::string diagram = ReadBytes(er);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        const ProgramResult r = RunProgram(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(ReadBytes(er), diagram);
    }
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"alias.pdf", "alias.png", "alias.sql", "s.er"}));
}

// The rows of table T as SQLite itself counts them; -1 when the file is no database with that table.
int SqliteRowCount(const std::string& file)
{
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from T", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// A SQLite database file with a table T of three rows.
bool MakeShopDatabase(const std::string& file)
{
    sqlite3* handle = nullptr;
    const bool made = sqlite3_open(file.c_str(), &handle) == SQLITE_OK &&
                      sqlite3_exec(handle, "create table T(id integer); insert into T values (1), (2), (3)", nullptr,
                                   nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    return made;
}

TEST(OutputTargets, ExportOntoTheDatabaseFileIsRefused)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    ASSERT_EQ(::symlink("shop.db", dir.file("t.csv").c_str()), 0);
    const std::string connect = "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db;
    for (const std::string& out : {dir.path() + "/./shop.db", dir.file("t.csv")}) {
        SCOPED_TRACE(out);
        const ProgramResult r = RunProgram({"/EXPORT", connect, "/TableName=T", "/OutFileName=" + out});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Cannot write \"" + out + "\": it is the database file of the connection.\n");
        EXPECT_EQ(SqliteRowCount(db), 3);
    }
    // Any other file is written as before.
    const ProgramResult r = RunProgram({"/EXPORT", connect, "/TableName=T", "/OutFileName=" + dir.file("ok.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("ok.csv")), "\"id\"\r\n1\r\n2\r\n3\r\n");
}

// The same for the result files of a script: a pattern that names the database in its folder is refused at that
// query, the statements before it done, the database whole.
TEST(OutputTargets, AResultFileThatIsTheDatabaseFileIsRefused)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    WriteBytes(dir.file("q.sql"), "insert into T values (4);\nselect id from T;\n");
    const ProgramResult r =
        RunProgram({"/RUNSQL", "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db,
                    "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path(), "/FilePattern=shop.db"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("it is the database file of the connection."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 2"), std::string::npos) << r.out;
    EXPECT_EQ(SqliteRowCount(db), 4);
}

// Two outputs of one run that name one file kept only the last. /EXPORT refuses before the first table is written
// (the file as it was); /RUNSQL, which learns which statements give rows only as they run, refuses the second result
// before it replaces the first; an empty pattern is refused before the first statement runs.
TEST(OutputTargets, TwoOutputsOfOneRunOntoOneFileAreRefused)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    const std::string connect = "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db;
    std::filesystem::create_directory(dir.file("sub"));
    ASSERT_EQ(::symlink("o.csv", dir.file("link.csv").c_str()), 0);
    const std::string o = dir.file("o.csv");
    for (const std::string& second : {o, dir.path() + "/sub/../o.csv", dir.path() + "/./o.csv", dir.file("link.csv")}) {
        SCOPED_TRACE(second);
        WriteBytes(o, "old\r\n");
        const ProgramResult r = RunProgram(
            {"/EXPORT", connect, "/TableName=T", "/OutFileName=" + o, "/TableName=T", "/OutFileName=" + second});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind("Cannot write table T to \"" + second +
                                  "\": table T of the run is written to the same "
                                  "file",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(ReadBytes(o), "old\r\n");
    }
    // Two files of their own are written as before.
    ProgramResult r = RunProgram(
        {"/EXPORT", connect, "/TableName=T", "/OutFileName=" + o, "/TableName=T", "/OutFileName=" + dir.file("p.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.out;

    WriteBytes(dir.file("two.sql"), "insert into T values (4);\nselect 1 as a;\nselect 2 as a;\n");
    r = RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("two.sql"), "/OutputFolder=" + dir.path(),
                    "/FilePattern=fixed.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("Cannot write the result of query 2 to"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("fixed.csv")), "\"a\"\r\n1\r\n");

    WriteBytes(dir.file("empty.sql"), "insert into T values (5);\nselect 1 as a;\n");
    r = RunProgram({"/RUNSQL", connect, "/FileName=" + dir.file("empty.sql"), "/FilePattern="});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.rfind("Invalid parameter value. /FilePattern=:", 0), 0u) << r.out;
    EXPECT_EQ(SqliteRowCount(db), 4) << "a statement ran before the pattern was checked";
}

// The rows of table keep in an attached database, as SQLite itself reads them; empty when it is no such database.
std::string SqliteKeptText(const std::string& file)
{
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select group_concat(x) from keep", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return text;
}

// Every file a run reads is an input, also one that becomes known only while the run goes on (a database the script
// attaches, a picture the diagram shows): a result named as it is refused under any name, and the file stays whole.
TEST(OutputTargets, EveryFileTheRunReadsIsRefusedAsAnOutput)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("att.db").c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "create table keep(x); insert into keep values('precious')", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
    WriteBytes(dir.file("attach.sql"), "attach database '" + dir.file("att.db") + "' as a2;\nselect id from T;\n");
    WriteBytes(dir.file("s.sql"), "select id from T;\n");
    WriteBytes(dir.file("p.txt"), "/RUNSQL\n/FileName=" + dir.file("s.sql") + "\n");
    WriteBytes(dir.file("e.txt"), "/TableName=T\n");
    for (const char* link : {"att-alias", "s-alias.sql"})
        ASSERT_EQ(::symlink(std::string(link).starts_with("att") ? "att.db" : "s.sql", dir.file(link).c_str()), 0);
    const std::string internal = "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db;
    const std::string odbc = "/Connect=Driver=SQLite3;Database=" + db;
    const std::string folder = "/OutputFolder=" + dir.path();
    struct Case {
        std::vector<std::string> args;
        std::string kept;  // the input that must stay as it was
        std::string words; // how the refusal names it
    };
    const std::string attached = "it is the database file of the connection.";
    const Case cases[] = {
        {{"/RUNSQL", internal, "/FileName=" + dir.file("attach.sql"), folder, "/FilePattern=att.db"},
         "att.db",
         attached},
        {{"/RUNSQL", internal, "/FileName=" + dir.file("attach.sql"), folder, "/FilePattern=att-alias"},
         "att.db",
         attached},
        {{"/RUNSQL", odbc, "/FileName=" + dir.file("attach.sql"), folder, "/FilePattern=att.db"}, "att.db", attached},
        {{"/RUNSQL", internal, "/FileName=" + dir.file("s.sql"), folder, "/FilePattern=s.sql"},
         "s.sql",
         "it is the script of the run."},
        {{"/RUNSQL", internal, "/FileName=" + dir.file("s.sql"), folder, "/FilePattern=s-alias.sql"},
         "s.sql",
         "it is the script of the run."},
        {{"/PARAMETERFILE=" + dir.file("p.txt"), internal, folder, "/FilePattern=p.txt"},
         "p.txt",
         "it is the parameter file of the run."},
        {{"/PARAMETERFILE=" + dir.file("p.txt"), internal, folder,
          "/FilePattern=../" + std::filesystem::path(dir.path()).filename().string() + "/p.txt"},
         "p.txt",
         "it is the parameter file of the run."},
        {{"/EXPORT", "/PARAMETERFILE=" + dir.file("e.txt"), internal, "/OutFileName=" + dir.file("e.txt")},
         "e.txt",
         "it is the parameter file of the run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const std::string before = ReadBytes(dir.file(c.kept));
        const ProgramResult r = RunProgram(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
        EXPECT_EQ(ReadBytes(dir.file(c.kept)), before);
        EXPECT_EQ(SqliteKeptText(dir.file("att.db")), "precious");
        EXPECT_EQ(SqliteRowCount(db), 3);
    }
    // A result of another name is written as before, the attached database read through.
    const ProgramResult r =
        RunProgram({"/RUNSQL", internal, "/FileName=" + dir.file("attach.sql"), folder, "/FilePattern=ok.csv"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("ok.csv")), "\"id\"\r\n1\r\n2\r\n3\r\n");
}

// A picture is read while the page is drawn, after the PDF was opened: it is refused all the same, and nothing is
// left beside it.
TEST(OutputTargets, APictureTheDiagramShowsIsRefusedAsTheDrawing)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("pictures"));
    const std::string picture = dir.file("pictures/red.png");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
    ASSERT_EQ(cairo_surface_write_to_png(surface, picture.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    WriteBytes(dir.file("objects.er"), ReadBytes(kErData + "objects.er"));
    const std::string before = ReadBytes(picture);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"/ERPDF", "/ERD=" + dir.file("objects.er"), "/Pdf=" + picture},
          std::vector<std::string>{"/ERIMAGE", "/ERD=" + dir.file("objects.er"), "/OutFileName=" + picture}}) {
        SCOPED_TRACE(args[0]);
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "Cannot write \"" + picture + "\": it is a picture the ER diagram shows.\n");
        EXPECT_EQ(ReadBytes(picture), before);
        EXPECT_EQ(NamesIn(dir.file("pictures")), std::vector<std::string>{"red.png"});
    }
}

// A name of 250 bytes (NAME_MAX is 255) is written by every mode that writes files, new and over an existing file:
// the temporary name beside it does not grow with it.
TEST(OutputTargets, ANameOfTwoHundredAndFiftyBytesIsWrittenByEveryMode)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    const std::string stem(245, 'n');
    const std::string name = stem + ".sql";
    ASSERT_EQ(name.size() + 1, 250u);
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, ("create table \"" + stem + "\"(id integer)").c_str(), nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        sqlite3_close(handle);
    }
    WriteBytes(dir.file("in.sql"), kSql);
    WriteBytes(dir.file("q.sql"), "select id from T;\n");
    std::filesystem::create_directories(dir.file("pages"));
    const std::string internal = "/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db;
    const std::string er = kErData + "sample.er";
    const std::string longName = dir.file(name + "x"); // 250 bytes
    struct Case {
        std::vector<std::string> args;
        std::string written;
    };
    const Case cases[] = {
        {{"/FORMATSQL", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + longName}, longName},
        {{"/FORMATSQLLINE", "/InFileName=" + dir.file("in.sql"), "/OutFileName=" + longName}, longName},
        {{"/RUNSQL", internal, "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path(),
          "/FilePattern=" + name + "x"},
         longName},
        {{"/EXPORT", internal, "/TableName=T", "/OutFileName=" + longName}, longName},
        {{"/DEFINITION", internal, "/TableName=" + stem, "/FolderName=" + dir.file("pages")},
         dir.file("pages/tables/" + stem + ".html")},
        {{"/ERDDL", "/ERD=" + er, "/OutFileName=" + longName}, longName},
        {{"/ERPDF", "/ERD=" + er, "/Pdf=" + longName}, longName},
        {{"/ERIMAGE", "/ERD=" + er, "/OutFileName=" + dir.file(stem + "n.png")}, dir.file(stem + "n.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        for (const bool existing : {false, true}) {
            if (existing)
                WriteBytes(c.written, "old");
            else
                std::filesystem::remove(c.written);
            const ProgramResult r = RunProgram(c.args);
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const std::string text = ReadBytes(c.written);
            EXPECT_FALSE(text.empty());
            EXPECT_NE(text, "old");
        }
    }
}

// The files SQLite makes and deletes beside a database file while it writes (its rollback journal, its write-ahead
// log and that log's index) are the database's too: a result or an export named as one of them is refused as the
// database file itself is, on both roads, before anything is written, where it used to be reported written and then
// deleted by SQLite. The database, in WAL mode so that two of them exist while it is open, keeps every row.
TEST(OutputTargets, TheFilesSqliteKeepsBesideTheDatabaseAreRefused)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    ASSERT_TRUE(MakeShopDatabase(db));
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "pragma journal_mode=wal", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(handle);
    }
    WriteBytes(dir.file("q.sql"), "select id from T;\n");
    const std::string roads[] = {"/Connect=__ConnectionType=Internal;ProviderName=SQLite;Database=" + db,
                                 "/Connect=Driver=SQLite3;Database=" + db};
    for (const std::string& road : roads) {
        for (const char* side : {"-journal", "-wal", "-shm"}) {
            const std::string name = std::string("shop.db") + side;
            const std::vector<std::string> runs[] = {
                {"/RUNSQL", road, "/FileName=" + dir.file("q.sql"), "/OutputFolder=" + dir.path(),
                 "/FilePattern=" + name},
                {"/EXPORT", road, "/TableName=T", "/OutFileName=" + dir.file(name)},
                {"/EXPORT", road, "/TableName=T", "/OutFileName=" + dir.path() + "/./" + name},
            };
            for (const std::vector<std::string>& args : runs) {
                SCOPED_TRACE(args[0] + " " + road.substr(0, 20) + " " + args.back());
                const ProgramResult r = RunProgram(args);
                EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
                EXPECT_NE(r.out.find("\": it is a file the database keeps beside its database file "),
                          std::string::npos)
                    << r.out;
                if (std::filesystem::exists(dir.file(name)))
                    EXPECT_NE(ReadBytes(dir.file(name)), "\"id\"\r\n1\r\n2\r\n3\r\n");
                EXPECT_EQ(SqliteRowCount(db), 3);
            }
        }
    }
    // Any other name beside it is written as before.
    const ProgramResult r = RunProgram({"/EXPORT", roads[0], "/TableName=T", "/OutFileName=" + dir.file("shop.db-x")});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(dir.file("shop.db-x")), "\"id\"\r\n1\r\n2\r\n3\r\n");
}

} // namespace
} // namespace kdn2::test
