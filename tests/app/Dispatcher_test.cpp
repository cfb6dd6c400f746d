// The command line end to end: mode choice, common switches, parameter files, help, version and exit codes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "app/uKdN2cmd.h"
#include "dialects/DialectTestSupport.h"
#include "platform/uSanitizer.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2 {
namespace {

using test::ErrorOf;
using test::RunProgram;
using test::TempDir;
using test::TScriptedBackend;
using test::TScriptedProvider;

const std::string kVersion = "Kd:SQL Nq-2 Command Line Utilities\n  Version 2.21.0\n";

struct CommandCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out; // exact standard output; a value ending in "*" is a prefix
    std::string err = {};
};

const CommandCase kCommandCases[] = {
    {"no_arguments", {}, 1, "No run mode option specified.\n"},
    {"only_switches", {"/Timeout=5", "/Enc=UTF-8"}, 1, "No run mode option specified.\n"},
    {"mode_with_value_is_no_mode", {"/FMT=1"}, 1, "No run mode option specified.\n"},
    {"version", {"/VERSION"}, 0, kVersion},
    {"version_alias_lower", {"/v"}, 0, kVersion},
    {"version_ignores_other_switches", {"/V", "/Foo", "bar"}, 0, kVersion},
    {"help_ignores_other_switches", {"/H", "/Foo"}, 0, kVersion + "\n*"},
    // The later of two modes is run, and the other is said to be left out; the same mode twice is one mode.
    {"later_mode_wins",
     {"/V", "/H"},
     0,
     kVersion + "\n*",
     "Warning: /V and /H: a run performs one mode; /H, the later, is run.\n"},
    {"same_mode_twice", {"/V", "/version"}, 0, kVersion},
    {"bad_timeout",
     {"/V", "/Timeout=x"},
     1,
     "Invalid parameter value. /Timeout=x: the time limit is given in seconds, 0 to 2147483 (0: no limit).\n"},
    {"empty_timeout",
     {"/V", "/Timeout="},
     1,
     "Invalid parameter value. /Timeout=: the time limit is given in seconds, 0 to 2147483 (0: no limit).\n"},
    {"negative_timeout",
     {"/V", "/Timeout=-5", "/Conn=sqlite:a=b"},
     1,
     "Invalid parameter value. /Timeout=-5: the time limit is given in seconds, 0 to 2147483 (0: no limit).\n"},
    // PostgreSQL takes no statement_timeout beyond 2147483 seconds: every back end refuses it alike.
    {"timeout_beyond_what_every_server_takes",
     {"/V", "/Timeout=2147484", "/Conn=sqlite:a=b"},
     1,
     "Invalid parameter value. /Timeout=2147484: the time limit is given in seconds, 0 to 2147483 (0: no limit).\n"},
    {"longest_timeout", {"/V", "/timeout=2147483"}, 0, kVersion},
    {"no_limit_timeout", {"/V", "/timeout=0"}, 0, kVersion},
    {"good_timeout", {"/V", "/timeout=120"}, 0, kVersion},
    {"unknown_encoding_is_no_error",
     {"/V", "/Encoding=Latin-1"},
     0,
     kVersion,
     "Warning: /Encoding=Latin-1: not an encoding this program knows; UTF-8 (the locale's charset) is used "
     "instead.\n"},
    {"connect_is_honoured_in_version_mode",
     {"/V", "/conn=sqlite:a=b"},
     1,
     "No SQLite database file is given (Database is empty).\n"},
    {"missing_parameter_file",
     {"/PARAMETERFILE=/nonexistent/p.txt"},
     1,
     "Cannot open file \"/nonexistent/p.txt\". No such file or directory\n"},
};

// Keeps test names readable in CTest's listing.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Command : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Command, ExitCodeAndOutput)
{
    const CommandCase& c = GetParam();
    auto r = RunProgram(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (!c.out.empty() && c.out.back() == '*')
        EXPECT_EQ(r.out.substr(0, c.out.size() - 1), c.out.substr(0, c.out.size() - 1));
    else
        EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Table, Command, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The message a command line ends with when run in this process: the program prints it alone and exits 1.
std::string MessageOf(const TStringList& args)
{
    return ErrorOf([&] { TKdN2cmd().DoCommand(args); });
}

TEST(Command, EveryModeSwitchAndAliasIsRecognised)
{
    // The help text lies beside the test program as beside kdn2cmd (the build copies it there), in English.
    test::ScopedEnv env;
    env.Set("LANGUAGE", "en");
    for (const char* arg : {"/HELP", "/h", "/VERSION", "/V"}) {
        auto r = test::RunInProcess({arg});
        EXPECT_EQ(r.exitCode, 0) << arg << ": " << r.out;
        EXPECT_EQ(r.out.substr(0, kVersion.size()), kVersion) << arg;
    }
    // Every ER mode, whatever alias or case names it, first asks for its diagram file.
    for (const char* arg : {"/DEFINITIONER", "/defer", "/erpdf", "/ERIMAGE"})
        EXPECT_EQ(MessageOf({arg}), "No ER diagram file was specified. /ERD=FileName to specify.") << arg;
    for (const char* arg : {"/DEFINITION", "/def"}) {
        EXPECT_EQ(MessageOf({arg, "/TableName=t"}),
                  "Not connected to database. specify /Connect to connect to the database.")
            << arg;
    }
    // One run of the program itself for each kind of mode: what it prints and its exit code.
    auto r = RunProgram({"/erpdf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "No ER diagram file was specified. /ERD=FileName to specify.\n");
    r = RunProgram({"/def", "/TableName=t"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Not connected to database. specify /Connect to connect to the database.\n");
}

TEST(Command, CsvModesNeedAConnection)
{
    const std::string message = "Not connected to database. specify /Connect to connect to the database.";
    for (const char* arg : {"/IMPORT", "/imp", "/I", "/EXPORT", "/Exp", "/e"})
        EXPECT_EQ(MessageOf({arg, "/TableName=t", "/InFileName=t.csv"}), message) << arg;
    auto r = RunProgram({"/e", "/TableName=t", "/OutFileName=t.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, message + "\n");
}

TEST(Command, ParameterFileLinesAreArguments)
{
    TempDir dir;
    // BOM-marked UTF-16LE holding "/V": the file's own mark decides its encoding.
    test::WriteBytes(dir.file("p16.txt"), std::string("\xFF\xFE/\0V\0\r\0\n\0", 10));
    test::WriteBytes(dir.file("p8.txt"), "/Timeout=5\r\n\r\n/V\r\n");
    for (const char* name : {"p16.txt", "p8.txt"}) {
        auto r = RunProgram({"/parameterfile=" + dir.file(name)});
        EXPECT_EQ(r.exitCode, 0) << name;
        EXPECT_EQ(r.out, kVersion) << name;
    }
}

TEST(Command, ParameterFilesAreNotExpandedTwice)
{
    TempDir dir;
    test::WriteBytes(dir.file("inner.txt"), "/V\n");
    test::WriteBytes(dir.file("outer.txt"), "/PARAMETERFILE=" + dir.file("inner.txt") + "\n");
    // The inner line stays an ordinary argument: no mode is chosen.
    auto r = RunProgram({"/PARAMETERFILE=" + dir.file("outer.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "No run mode option specified.\n");
}

// A NUL would cut the argument where it is handed on as a C string (the file opened would be "in", the rest of the
// line lost); the whole message names the file and the line.
TEST(Command, ANulInAParameterFileLineIsRefusedNamingFileAndLine)
{
    TempDir dir;
    test::WriteBytes(dir.file("in"), "select 1");
    const struct {
        const char* name;
        std::string bytes;
        int line;
    } cases[] = {
        {"p8.txt",
         "/FORMATSQL\n/InFileName=" + dir.file("in") + '\0' + ".sql\n/OutFileName=" + dir.file("o.sql") + "\n", 2},
        {"p16.txt", std::string("\xFF\xFE/\0V\0\0\0x\0\r\0\n\0", 14), 1},
    };
    for (const auto& c : cases) {
        test::WriteBytes(dir.file(c.name), c.bytes);
        auto r = RunProgram({"/PARAMETERFILE=" + dir.file(c.name)});
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, fmt::format("'{}' line {} holds a NUL character, which no argument can carry.\n",
                                     dir.file(c.name), c.line));
    }
    EXPECT_EQ(test::NamesIn(dir.path()), (std::vector<std::string>{"in", "p16.txt", "p8.txt"}));
}

TEST(Command, HelpFollowsTheLanguageAndFallsBackToEnglish)
{
    auto ja = RunProgram({"/H"}, "", {{"LANGUAGE", ""}, {"LC_ALL", "ja_JP.UTF-8"}});
    EXPECT_EQ(ja.exitCode, 0);
    auto en = RunProgram({"/H"}, "", {{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LANG", ""}});
    EXPECT_EQ(en.exitCode, 0);
    EXPECT_NE(ja.out, en.out);

    // A language without a text of its own, whichever variable names it, gets the English text.
    const std::map<std::string, std::string> others[] = {
        {{"LANGUAGE", ""}, {"LC_ALL", "fr_FR.UTF-8"}},
        {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "de_DE.UTF-8"}},
        {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "fr_FR"}},
        {{"LANGUAGE", "de"}},
    };
    for (const auto& env : others) {
        auto other = RunProgram({"/H"}, "", env);
        EXPECT_EQ(other.exitCode, 0) << other.out.substr(0, 300);
        EXPECT_EQ(other.out, en.out);
    }
}

TEST(Command, ClosedStandardOutputFailsTheRun)
{
    // SIGPIPE is ignored, so writing the version into a closed pipe is an error, not a silent death.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const pid_t pid = test::StartProgram({"/V"}, fds[1]);
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

struct BoolCase {
    const char* value;
    int expected; // 1 true, 0 false, -1 error
};

TEST(ToBool, AcceptsTheBooleanWordsOnly)
{
    const BoolCase cases[] = {{"True", 1}, {"t", 1}, {"yes", 1}, {"Y", 1}, {"TRUE", 1}, {"False", 0}, {"f", 0},
                              {"NO", 0},   {"n", 0}, {"1", -1},  {"", -1}, {"on", -1},  {"yes ", -1}};
    for (const auto& c : cases) {
        if (c.expected < 0) {
            try {
                TKdN2cmd::ToBool("/Name", c.value);
                ADD_FAILURE() << "accepted " << c.value;
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Invalid parameter value. /Name=") + c.value);
            }
        } else {
            EXPECT_EQ(TKdN2cmd::ToBool("/Name", c.value), c.expected == 1) << c.value;
        }
    }
}

TEST(AddCommmaTokens, SplitsAtCommasOnly)
{
    const std::pair<const char*, TStringList> cases[] = {
        {"a, b", {"a", " b"}},
        {"a,b,c", {"a", "b", "c"}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        TStringList target = {"kept"};
        TKdN2cmd::AddCommmaTokens(target, text);
        TStringList want = {"kept"};
        want.insert(want.end(), expected.begin(), expected.end());
        EXPECT_EQ(target, want) << text;
    }
}

// Under a memory limit (ulimit -v) the run used to end with the library's bare "std::bad_alloc". The sanitizers
// reserve more address space than any such limit leaves and end the process themselves when memory runs out, so
// the case runs where the program is built without them.
TEST(CommandLimits, MemoryRunningOutIsToldWithWhatTheRunWasDoing)
{
#ifdef KDN2_LEAK_CHECKED
    GTEST_SKIP() << "a sanitized build ends the process itself when memory runs out";
#else
    TempDir dir;
    std::string sql = "select ";
    for (int i = 0; i < 3000000; ++i) sql += "c" + std::to_string(i) + ",";
    sql += "c from t;\n";
    test::WriteBytes(dir.file("big.sql"), sql);
    test::WriteBytes(dir.file("small.sql"), "select 1;\n");
    // A value larger than the memory left, in the second statement of a script: SQLite makes it, its text does not
    // fit.
    test::WriteBytes(dir.file("script.sql"), "select 1 as a;\nselect zeroblob(150000000) as b;\n");
    const std::string sqlite =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + dir.file("z.db");
    const auto run = [&](std::vector<std::string> args, rlim_t megabytes = 100) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = ::open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            const rlimit limit{megabytes << 20, megabytes << 20};
            setrlimit(RLIMIT_AS, &limit);
            std::vector<char*> argv = {const_cast<char*>(kdn2::test::ProgramPath())};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(kdn2::test::ProgramPath(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadBytes(dir.file("out.txt")));
    };
    const std::string out = "/OutFileName=" + dir.file("f.sql");
    // The limit leaves a run room enough: a small file formats under it.
    EXPECT_EQ(run({"/FORMATSQL", "/InFileName=" + dir.file("small.sql"), out}), std::make_pair(0, std::string()));
    EXPECT_EQ(run({"/FORMATSQL", "/InFileName=" + dir.file("big.sql"), out}),
              std::make_pair(1, std::string("Out of memory while running /FORMATSQL under a memory limit of 102400 "
                                            "KiB (ulimit -v).\n")));
    EXPECT_EQ(run({"/RUNSQL", sqlite, "/FileName=" + dir.file("script.sql"), "/OutputFolder=" + dir.path()}, 300),
              std::make_pair(1, std::string("Executed query.\nOut of memory while running the statement at line 2 of "
                                            "the script under a memory limit of 307200 KiB (ulimit -v).\n")));
#endif
}

// The same messages where the sanitized build runs too: a scripted database whose answer to one statement is more
// than the memory left.
TEST(CommandLimits, MemoryRunningOutInAStatementNamesItsLine)
{
    auto backend = std::make_shared<TScriptedBackend>();
    backend->StrictQueries = false;
    backend->On("select huge from t").OutOfMemory = true;
    auto conn = std::make_unique<TKdExConnection>();
    conn->SetProviderFactory(
        [&backend](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
    conn->SetConnectionString("__ConnectionType=Internal;ProviderName=Scripted");
    conn->Connect();
    TDBVendorOp generic;
    conn->SetVendorOp(&generic);
    TKdN2cmd cmd;
    cmd.SetConnection(std::move(conn));
    TempDir dir;
    test::WriteBytes(dir.file("s.sql"), "select 1 as a from t;\nselect huge from t;\n");
    EXPECT_EQ(ErrorOf([&] {
                  cmd.DoCommand({"/RUNSQL", "/FileName=" + dir.file("s.sql"), "/OutputFolder=" + dir.path()});
              }),
              "Out of memory while running the statement at line 2 of the script.");
}

TEST(SplitSwitch, ValueKeepsFurtherEquals)
{
    EXPECT_EQ(SplitSwitch("/CONNECT=a=b;c=d"), (std::pair<std::string, std::string>{"/CONNECT", "a=b;c=d"}));
    EXPECT_EQ(SplitSwitch("/Name"), (std::pair<std::string, std::string>{"/Name", ""}));
}

} // namespace
} // namespace kdn2
