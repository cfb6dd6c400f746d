// The standard streams as a CI job may hand them over: closed, a pipe whose reader left, a full device. A closed one
// must not give its number to a descriptor of the program's own, and a standard output that cannot take what the run
// writes ends the run with the cause on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

// What standard output is for a run.
enum class TOut { Captured, Closed, BrokenPipe, Full };

// Runs the program under timeout(1): a run that waits for ever on a stream ends with 124 instead of holding the
// test program up.
ProgramResult RunWith(const TempDir& dir, const std::vector<std::string>& args, bool stdinClosed, TOut out)
{
    int outFd = -1;
    int pipeFds[2] = {-1, -1};
    if (out == TOut::Closed) outFd = kClosedStream;
    if (out == TOut::BrokenPipe) {
        // The reader gone before the first write: every write fails with EPIPE.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        ::close(pipeFds[0]);
        outFd = pipeFds[1];
    }
    if (out == TOut::Full) {
        if (!MakeCharDevice(dir.file("full"), 1, 7)) return {};
        outFd = ::open(dir.file("full").c_str(), O_WRONLY | O_CLOEXEC);
    }
    std::vector<std::string> command = {"-s", "KILL", "30", ProgramPath()};
    command.insert(command.end(), args.begin(), args.end());
    ProgramResult r = RunProgramWithStreams("/usr/bin/timeout", command, stdinClosed ? kClosedStream : -1, outFd);
    if (outFd >= 0) ::close(outFd);
    return r;
}

// The number of rows of table t in the SQLite file db; -1 when there is no such table.
int RowsOf(const std::string& db)
{
    sqlite3* handle = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, "select count(*) from t", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return rows;
}

TEST(StandardStreams, ClosedOrUnwritableStreamsEndTheRunSayingWhy)
{
    const std::string closedOut = "Cannot write to standard output. Bad file descriptor: it was closed when the run "
                                  "started.\n";
    // What a run whose output was lost adds once the database committed some of its work.
    const std::string committed = "; the server had committed work of this run before it: what it committed stays "
                                  "in the database";
    const std::string closedOutCommitted = "Cannot write to standard output. Bad file descriptor: it was closed when "
                                           "the run started" +
                                           committed + ".\n";
    struct Case {
        const char* what;
        std::vector<std::string> args; // "{dir}" stands for the scratch folder
        bool stdinClosed;
        TOut out;
        int exitCode;
        std::string err;
        int rows;                // rows of t after the run; -1: no table t; -2: no database to look at
        bool tableFirst = false; // t made before the run
    };
    const std::string script = "/FileName={dir}/script.sql";
    // A script whose first statement opens a transaction: nothing of it is committed when its first line is written.
    const std::string inTransaction = "/FileName={dir}/tx.sql";
    const std::string db =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database={dir}/z.db";
    const std::vector<Case> cases = {
        // A script read from a closed standard input is empty, not the program's own signal pipe waited on.
        {"format, input closed", {"/FORMATSQL"}, true, TOut::Captured, 0, "", -2},
        {"runsql, script from a closed input", {"/RUNSQL", db}, true, TOut::Captured, 0, "", -1},
        // Every statement runs; what was meant for standard output is lost, which ends the run failed.
        {"runsql, input and output closed", {"/RUNSQL", db, script}, true, TOut::Closed, 1, closedOutCommitted, 3},
        {"runsql, output closed", {"/RUNSQL", db, script}, false, TOut::Closed, 1, closedOutCommitted, 3},
        {"runsql in a transaction, output closed",
         {"/RUNSQL", db, inTransaction},
         false,
         TOut::Closed,
         1,
         closedOutCommitted,
         1,
         true},
        {"format, output closed",
         {"/FORMATSQL", "/InFileName={dir}/script.sql"},
         false,
         TOut::Closed,
         1,
         closedOut,
         -2},
        // A run that fails for its own reason tells that reason where it can.
        {"bad switch, output closed",
         {"/FORMATSQL", "/Bogus"},
         false,
         TOut::Closed,
         1,
         "Unknown parameter. - /Bogus (argument 2)\n",
         -2},
        // The first progress line fails: the run ends there, the cause said once.
        {"runsql, broken pipe",
         {"/RUNSQL", db, script},
         false,
         TOut::BrokenPipe,
         1,
         "Cannot write to standard output. Broken pipe\n",
         0},
        // The row the statement before it inserted was committed by itself: the message says so.
        {"runsql, broken pipe after an insert",
         {"/RUNSQL", db, "/FileName={dir}/insert.sql"},
         false,
         TOut::BrokenPipe,
         1,
         "Cannot write to standard output. Broken pipe" + committed + "\n",
         1,
         true},
        // Nothing is committed before the first line: the transaction ends undone with the run.
        {"runsql in a transaction, broken pipe",
         {"/RUNSQL", db, inTransaction},
         false,
         TOut::BrokenPipe,
         1,
         "Cannot write to standard output. Broken pipe\n",
         0,
         true},
        {"format, broken pipe",
         {"/FORMATSQL", "/InFileName={dir}/script.sql"},
         false,
         TOut::BrokenPipe,
         1,
         "Cannot write to standard output. Broken pipe\n",
         -2},
        {"format, full output",
         {"/FORMATSQL", "/InFileName={dir}/script.sql"},
         false,
         TOut::Full,
         1,
         "Cannot write to standard output. No space left on device\n",
         -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("script.sql"),
                   "create table t(a int);\ninsert into t values(1);\ninsert into t values(2);\n"
                   "insert into t values(3);\n");
        WriteBytes(dir.file("tx.sql"), "begin;\ninsert into t values(1);\ncommit;\n");
        WriteBytes(dir.file("insert.sql"), "insert into t values(1);\ninsert into t values(2);\n");
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (const size_t at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.path());
            args.push_back(a);
        }
        if (c.tableFirst) {
            const ProgramResult made = RunProgram({"/RUNSQL", args[1]}, "create table t(a int);\n");
            ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
        }
        const ProgramResult r = RunWith(dir, args, c.stdinClosed, c.out);
        if (c.out == TOut::Full && r.exitCode == -1) GTEST_SKIP() << "cannot make a device node";
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
        // A closed standard input reads as an empty one.
        if (c.out == TOut::Captured) EXPECT_EQ(r.out, RunProgram(args, "").out);
        if (c.rows != -2) EXPECT_EQ(RowsOf(dir.file("z.db")), c.rows);
        // The words against the table: work said committed only where the run left rows in it, and said wherever
        // it did.
        const int rows = RowsOf(dir.file("z.db"));
        const bool changed = rows > 0;
        EXPECT_EQ(r.err.find(committed) != std::string::npos, changed) << r.err << "rows in t: " << rows;
    }
}

// A script handed over on standard input by a shell of another user (sudo -u app kdn2cmd ... < file) is read from the
// descriptor: the file or pipe behind it is root's, and the run's own user may not open it again by a path.
TEST(StandardStreams, AScriptOnStandardInputIsReadUnderAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "the run is handed to another user by root";
    struct Case {
        const char* what;
        const char* shell; // "$0" is the program, "$@" its switches, run in the scratch folder
    } cases[] = {
        {"a redirected file", "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\" < script.sql"},
        {"a pipe", "cat script.sql | setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        // Root's own script, which the other user may not open.
        WriteBytes(dir.file("script.sql"), "create table t(a int);\ninsert into t values (1);\ninsert into t values "
                                           "(2);\n");
        ASSERT_EQ(::chmod(dir.file("script.sql").c_str(), 0600), 0);
        // The database and the spool of a pipe are the other user's to write.
        for (const char* folder : {"db", "tmp"}) {
            ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0700), 0);
            ASSERT_EQ(::chown(dir.file(folder).c_str(), 65534, 65534), 0);
        }
        const std::string db = dir.file("db/s.db");
        const ProgramResult r =
            RunProgramAt("/bin/sh",
                         {"-c", "cd \"$KDN2_SCRATCH\" && " + std::string(c.shell), ProgramPath(), "/RUNSQL",
                          "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + db,
                          "/OutputFolder=" + dir.file("db")},
                         "", {{"TMPDIR", dir.file("tmp")}, {"KDN2_SCRATCH", dir.path()}});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Executed SQL\nExecuted SQL\nExecuted SQL\n");
        EXPECT_EQ(ShellOutput("sqlite3 " + db + " 'select group_concat(a) from t'"), "1,2\n");
    }
}

} // namespace
} // namespace kdn2::test
