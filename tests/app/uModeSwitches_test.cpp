// Every word switch of every mode refuses a value it does not take, naming the switch and the words it takes, before
// the mode reads or writes anything; the words the help lists are taken in any letter case.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/uModeSwitches.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"
#include "support/SilentListener.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

struct ModeName {
    TRunMode mode;
    const char* name;
};

constexpr ModeName kModes[] = {
    {TRunMode::RunSql, "/RUNSQL"},
    {TRunMode::FormatSql, "/FORMATSQL"},
    {TRunMode::FormatSqlLine, "/FORMATSQLLINE"},
    {TRunMode::Import, "/IMPORT"},
    {TRunMode::Export, "/EXPORT"},
    {TRunMode::Definition, "/DEFINITION"},
    {TRunMode::DefinitionER, "/DEFINITIONER"},
    {TRunMode::ERDDL, "/ERDDL"},
    {TRunMode::ERPDF, "/ERPDF"},
    {TRunMode::ERImage, "/ERIMAGE"},
};

// A word switch as the help texts list it: its words in the help's order.
struct WordSwitch {
    const char* mode;
    const char* name;
    std::vector<std::string> words;
    TSwitchMessage message;
};

constexpr TSwitchMessage kInvalid = TSwitchMessage::InvalidValue;
constexpr TSwitchMessage kIncorrect = TSwitchMessage::Incorrect;

const std::vector<std::string> kCases = {"NoProc", "UpperCase", "LowerCase"};
const std::vector<std::string> kPositions = {"Before", "After"};
const std::vector<std::string> kQuotes = {"None", "DoubleQuote", "Bracket", "BackQuote"};
const std::vector<std::string> kSeparators = {";", "semicolon", "/", "slash", "GO"};

const std::vector<WordSwitch> kWordSwitches = {
    {"/RUNSQL", "/Separator", kSeparators, kInvalid},
    {"/FORMATSQL", "/KeywordCaseOption", kCases, kIncorrect},
    {"/FORMATSQL", "/IdentifierCaseOption", kCases, kIncorrect},
    {"/FORMATSQL", "/CommaPosition", kPositions, kIncorrect},
    {"/FORMATSQL", "/AndOrPosition", kPositions, kIncorrect},
    {"/FORMATSQL", "/IndentType", {"Tab", "Space"}, kIncorrect},
    {"/FORMATSQL", "/QuoteOption", kQuotes, kIncorrect},
    {"/FORMATSQLLINE", "/KeywordCaseOption", kCases, kIncorrect},
    {"/FORMATSQLLINE", "/IdentifierCaseOption", kCases, kIncorrect},
    {"/FORMATSQLLINE", "/QuoteOption", kQuotes, kIncorrect},
    {"/FORMATSQLLINE", "/CommentAfterNoSpace", {"Yes", "No"}, kIncorrect},
    {"/IMPORT", "/DeleteTable", {"Truncate", "True", "T", "Yes", "Y", "False", "F", "No", "N"}, kInvalid},
    {"/EXPORT", "/QuoteMark", {"None", "Single", "Double"}, kInvalid},
    {"/DEFINITION", "/CommentMode", {"None", "LName", "Comment", "LNameAndComment", "BOTH"}, kInvalid},
    {"/ERDDL",
     "/RDBMSType",
     {"ORACLE", "DB2", "MSSQL2000", "MSSQL2005", "MSSQL2008", "MSSQL", "MYSQL", "POSTGRESQL"},
     kInvalid},
    {"/ERDDL",
     "/GenerateCommentStatement",
     {"None", "LName", "Comment", "BOTH", "BOTH_TAB", "BOTH_COLON", "BOTH_COMMA", "BOTH_SEMICOLON"},
     kInvalid},
    {"/ERDDL", "/SqlSeparator", kSeparators, kInvalid},
    {"/ERDDL", "/CreateOrder", {"Default", "PName", "LName", "Tag", "Dependent"}, kInvalid},
    {"/ERPDF", "/View", {"Logical", "L", "Physical", "P", "Both", "B"}, TSwitchMessage::UnknownParameter},
};

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

std::string Refusal(const WordSwitch& s, const std::string& value)
{
    const std::string start = s.message == kIncorrect ? std::string(s.name) + " is incorrect"
                              : s.message == kInvalid ? "Invalid parameter value. " + std::string(s.name) + "=" + value
                                                      : "Unknown parameter. - " + std::string(s.name) + "=" + value;
    return start + ": one of " + Joined(s.words) + ".\n";
}

// The arguments of a run of the mode with one switch; a mode that needs a connection gets a new SQLite database.
std::vector<std::string> Args(const TempDir& dir, const std::string& mode, const std::string& entry)
{
    std::vector<std::string> args = {mode, entry};
    // The short names apply to the tables of a /SchemaName after them, without which the switch is refused.
    if (entry.rfind("/ShortCSVFileName", 0) == 0) args.push_back("/SchemaName=main");
    for (const char* connected : {"/RUNSQL", "/IMPORT", "/EXPORT", "/DEFINITION"})
        if (mode == connected) args.push_back("/Connect=SQLITE:@/" + dir.file("switches.db") + ";CreateForce=TRUE");
    return args;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The two values of the report, as the program itself runs them: nothing is written, the run ends with exit code 1.
TEST(ModeSwitches, ProgramRefusesAnUnknownWord)
{
    TempDir dir;
    const std::string connect = "/Connect=SQLITE:@/" + dir.file("x.db") + ";CreateForce=TRUE";
    ProgramResult r = RunProgram({"/EXPORT", "/QuoteMark=Bogus", "/TableName=t", "/OutFileName=t.csv", connect});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Invalid parameter value. /QuoteMark=Bogus: one of None, Single, Double.\n");
    r = RunProgram({"/DEF", "/CommentMode=Bogus", "/TableName=t", connect});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Invalid parameter value. /CommentMode=Bogus: one of None, LName, Comment, LNameAndComment, "
                     "BOTH.\n");
}

TEST(ModeSwitches, EveryWordSwitchRefusesAnotherWordAndTakesItsOwn)
{
    TempDir dir;
    for (const WordSwitch& s : kWordSwitches) {
        SCOPED_TRACE(std::string(s.mode) + " " + s.name);
        std::vector<std::string> bogus = {"Bogus", ""};
        // A word with more after it; a target's name with more is a target (below).
        if (s.name != std::string("/RDBMSType")) bogus.push_back(s.words.back() + "_X");
        for (const std::string& value : bogus) {
            const ProgramResult r = RunInProcess(Args(dir, s.mode, std::string(s.name) + "=" + value));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, Refusal(s, value));
        }
        for (const std::string& word : s.words) {
            for (const std::string& spelled : {word, Lower(word)}) {
                // Refused or not, the run goes on to what the mode needs next (a connection, a file), or formats
                // the empty input.
                const ProgramResult r = RunInProcess(Args(dir, s.mode, std::string(s.name) + "=" + spelled));
                EXPECT_EQ(r.out.find(s.name), std::string::npos) << spelled << ": " << r.out;
            }
        }
    }
}

// A text holding a target's name is a target, as the ER file's own RDBMSTypeName is read.
TEST(ModeSwitches, TargetNamesAreFoundInsideTheValue)
{
    for (const char* value : {"PostgreSQL 15", "pgsql", "Microsoft SQL Server (MSSQL2008)"})
        EXPECT_EQ(RunInProcess({"/ERDDL", std::string("/RDBMSType=") + value}).out,
                  "No ER diagram file was specified. /ERD=FileName to specify.\n")
            << value;
    EXPECT_EQ(RunInProcess({"/ERDDL", "/RDBMSType=SQLite"}).out,
              "Invalid parameter value. /RDBMSType=SQLite: one of ORACLE, DB2, MSSQL2000, MSSQL2005, MSSQL2008, MSSQL, "
              "MYSQL, POSTGRESQL.\n");
}

// The table above covers every word switch the modes read, and every Boolean switch refuses another word.
TEST(ModeSwitches, EveryWordAndBooleanSwitchIsChecked)
{
    TempDir dir;
    for (const ModeName& m : kModes) {
        for (const TSwitchDef& def : ModeSwitches(m.mode)) {
            const std::string name(def.Name);
            SCOPED_TRACE(std::string(m.name) + " " + name);
            if (def.Kind == TSwitchKind::Choice) {
                bool listed = false;
                for (const WordSwitch& s : kWordSwitches)
                    listed = listed || (s.mode == std::string(m.name) && s.name == name);
                EXPECT_TRUE(listed) << "a word switch the test does not know";
            } else if (def.Kind == TSwitchKind::Bool) {
                EXPECT_EQ(RunInProcess(Args(dir, m.name, name + "=Maybe")).out,
                          "Invalid parameter value. " + name + "=Maybe: one of True, T, Yes, Y, False, F, No, N.\n");
            }
        }
    }
}

namespace {

// What a switch that takes no value does with each way of writing it: on, or refused by name.
struct FlagSpelling {
    const char* suffix; // after the switch name
    bool on;
};

constexpr FlagSpelling kFlagSpellings[] = {
    {"", true},    {"=True", true},   {"=T", true},      {"=yes", true}, {"=Y", true},
    {"=1", true},  {"=False", false}, {"=No", false},    {"=0", false},  {"=", false},
    {"=F", false}, {"=N", false},     {"=Bogus", false}, {"=on", false}, {"=True ", false},
};

} // namespace

// A switch that takes no value used to be switched on by any value, "=False" too (/SkipFirstRow=False dropped the
// first row). Every one of the table's, in every mode that takes it: on as written bare or with a value reading as
// on, refused by name otherwise, before the run connects (the SQLite file it would create is not there).
TEST(ModeSwitches, EveryValuelessSwitchIsOnOrRefusedNeverOffInNameButOn)
{
    TempDir dir;
    int flags = 0;
    for (const ModeName& m : kModes) {
        for (const TSwitchDef& def : ModeSwitches(m.mode)) {
            if (def.Kind != TSwitchKind::Flag) continue;
            ++flags;
            const std::string name(def.Name);
            for (const FlagSpelling& spelling : kFlagSpellings) {
                const std::string entry = name + spelling.suffix;
                SCOPED_TRACE(std::string(m.name) + " " + entry);
                std::filesystem::remove(dir.file("switches.db"));
                const ProgramResult r = RunInProcess(Args(dir, m.name, entry));
                if (spelling.on) {
                    EXPECT_EQ(r.out.find(name), std::string::npos) << r.out;
                    continue;
                }
                const std::string value = std::string(spelling.suffix).substr(1);
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(r.out.rfind("Invalid parameter value. " + entry + ": " + name + " takes no value", 0), 0u)
                    << r.out;
                EXPECT_NE(r.out.find("leave the switch out"), std::string::npos) << r.out;
                EXPECT_FALSE(std::filesystem::exists(dir.file("switches.db"))) << "connected before the check";
            }
        }
    }
    EXPECT_EQ(flags, 7) << "/UseEnvVar, /ShortCSVFileName twice, /SkipFirstRow, /UseTransaction, /SortPrimaryKey, "
                           "/QuoteAll";
}

// What the refusal protects: a file without a title line keeps its first row unless /SkipFirstRow is given, whatever
// value is written after it; read back by sqlite3 itself.
TEST(ModeSwitches, SkipFirstRowWithAValueNeverDropsARowInSilence)
{
    struct Case {
        const char* entry;
        const char* stored; // sqlite3's answer
        int exitCode;
    } cases[] = {
        {"/SkipFirstRow", "2|y\n", 0}, {"/SkipFirstRow=True", "2|y\n", 0}, {"/SkipFirstRow=False", "", 1},
        {"/SkipFirstRow=No", "", 1},   {"/SkipFirstRow=", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir dir;
        const std::string db = dir.file("k.db");
        ASSERT_EQ(ShellOutput("sqlite3 '" + db + "' 'create table k(a int, b text)' && echo ok"), "ok\n");
        WriteBytes(dir.file("k.csv"), "1,x\r\n2,y\r\n");
        const ProgramResult r = RunInProcess(
            {"/IMPORT", "/Connect=SQLITE:@/" + db, "/TableName=k", "/InFileName=" + dir.file("k.csv"), c.entry});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_EQ(ShellOutput("sqlite3 '" + db + "' 'select * from k order by a'"), c.stored);
    }
}

// Every switch is checked before the run connects: against a server that never answers, a bad switch ends the run
// at once with its own message, not after the login's time-out.
TEST(ModeSwitches, ABadSwitchEndsTheRunBeforeTheLogin)
{
    SilentListener listener(false);
    ASSERT_GT(listener.Port, 0);
    const std::string connect = "/Connect=PG:u/p@127.0.0.1:" + std::to_string(listener.Port) + "/d";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"/RUNSQL", connect, "/Separator=Bogus"}, "Invalid parameter value. /Separator=Bogus: one of"},
        {{"/IMPORT", connect, "/SkipFirstRow=False", "/TableName=t", "/InFileName=t.csv"},
         "Invalid parameter value. /SkipFirstRow=False: /SkipFirstRow takes no value"},
        {{"/EXPORT", connect, "/TableName=t", "/OutFileName=t.csv", "/QuoteMark=Bogus"},
         "Invalid parameter value. /QuoteMark=Bogus: one of"},
        {{"/DEFINITION", connect, "/TableName=t", "/Bogus=1"}, "Unknown parameter. - /Bogus=... (argument 4)"},
        {{"/RUNSQL", connect, "/Timeout=-1"}, "Invalid parameter value. /Timeout=-1: the time limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult r = RunInProcess(c.args);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << r.out;
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

// A mistyped switch is named by "Unknown parameter. - ..." with its place and the letters of its name, nothing of what
// follows (a password of a connection string in it, however written), whether the entry came from the command line
// or a parameter file.
TEST(ModeSwitches, AnUnknownSwitchIsNamedWithoutItsValue)
{
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"/Conect=PG:u/secret@127.0.0.1/d", "/Conect=..."},
        {"/Conn3ct=MY:u/se@cr/et@h:3307/d", "/Conn3ct=..."},
        {"/Connection=Driver=PostgreSQL Unicode;Server=h;Uid=u;Pwd=secret;Database=d", "/Connection=..."},
        {"/Cnnect=__ConnectionType=Internal;ProviderName=MySQL;UserName=u;password={se;cret};ServerName=h",
         "/Cnnect=..."},
        {"/Conect=PG:u/p@h/d;__SSHPassword=sshsecret", "/Conect=..."},
        {"/Conect=Driver=X;Password = secret;Server=h", "/Conect=..."},
        {"/Conect=Driver=X;\tPWD=secret;Server=h", "/Conect=..."},
        {"/Conect=Driver=X;PWD ={se;c}}ret};Server=h", "/Conect=..."},
        {"/Conect=Driver=X;TLSKeyPwd=secret;SSLKeyPassword=secret", "/Conect=..."},
        {"/Conect=__ConnectionType=Internal;ProviderName=ODBC;\"Password=se;cret\";DSN=d", "/Conect=..."},
        {"/Conect:PG:u/secret@127.0.0.1/d", "/Conect:..."},
        {"/Conect PG:u/secret@127.0.0.1/d", "/Conect ..."},
        {"PG:u/secret@127.0.0.1/d", ""},
        {"/Bogus=1", "/Bogus=..."},
        {"/Bogus", "/Bogus"},
        {"/Bogus=" + std::string(300, 'v'), "/Bogus=..."},
    };
    for (const auto& [entry, name] : cases) {
        SCOPED_TRACE(entry);
        const std::string& named = name;
        const auto says = [&](const std::string& place) {
            return "Unknown parameter. - " +
                   (named.empty() ? place + ", which is no switch (not shown: it may be a part of a password)"
                                  : named + " (" + place + ")") +
                   "\n";
        };
        ProgramResult r = RunInProcess({"/FORMATSQL", entry});
        EXPECT_EQ(r.out, says("argument 2"));
        WriteBytes(dir.file("args.txt"), "/FORMATSQL\n" + entry + "\n");
        r = RunInProcess({"/PARAMETERFILE=" + dir.file("args.txt")});
        EXPECT_EQ(r.out, says("line 2 of the parameter file " + dir.file("args.txt")));
    }
}

// Each message names the switch, the value as written (a blank at its end said) and what the switch takes.
TEST(ModeSwitches, MessagesNameTheSwitchTheValueAndWhatItTakes)
{
    TempDir dir;
    const std::string sample = std::string(TestDataDir()) + "/er/sample.er";
    const std::string connect = "/Connect=SQLITE:@/" + dir.file("m.db") + ";CreateForce=TRUE";
    const std::string png = "/OutFileName=" + dir.file("m.png");
    const std::string u16 = dir.file("u16.csv");
    WriteBytes(u16, std::string("\xFF\xFE"
                                "1\0,\0x\0\r\0\n\0",
                                12));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"/FORMATSQL", "/LineFeedPos=abc"}, "Invalid parameter value. /LineFeedPos=abc: an integer."},
        {{"/FORMATSQL", "/IndentWidth=x"}, "/IndentWidth is incorrect: an integer from 0 to 64."},
        {{"/IMPORT", connect, "/MultiRowInsert=lots"},
         "Invalid parameter value. /MultiRowInsert=lots: an integer, or OFF."},
        {{"/EXPORT", connect, "/QuoteMark=None "},
         "Invalid parameter value. /QuoteMark=None : one of None, Single, Double. (the value \"None \" has a blank "
         "at its end)"},
        // A Boolean switch takes neither a near miss of its words nor the 1 a switch without a value takes.
        {{"/EXPORT", connect, "/UseTitle=yess"},
         "Invalid parameter value. /UseTitle=yess: one of True, T, Yes, Y, False, F, No, N."},
        {{"/EXPORT", connect, "/UseTitle=1"},
         "Invalid parameter value. /UseTitle=1: one of True, T, Yes, Y, False, F, No, N."},
        {{"/DEFINITION", connect, "/Index=maybe"},
         "Invalid parameter value. /Index=maybe: one of True, T, Yes, Y, False, F, No, N."},
        {{"/ERPDF", "/ERD=" + sample, "/View=Sideways"},
         "Unknown parameter. - /View=Sideways: one of Logical, L, Physical, P, Both, B."},
        {{"/ERIMAGE", "/ERD=" + sample, png, "/PageIdx=2"},
         "Invalid parameter value. /PageIdx=2: the file has 2 pages, so the index is 0 to 1."},
        {{"/ERIMAGE", "/ERD=" + sample, png, "/Page=nope"},
         "ER diagram page not found. [nope] The pages of the file: Main, 詳細."},
        {{"/ERIMAGE", "/ERD=" + sample, png, "/Width=1"},
         "Invalid parameter value. /Width=1: Cannot draw the page into an image of 1 x 0 pixels"},
        {{"/EXPORT", connect, "/SchemaName=nosuch"},
         "/SchemaName=nosuch: the database has no such schema, or it holds no tables."},
        {{"/EXPORT", connect, "/TableName=a", "/TableName=b", "/OutFileName=a.csv"},
         "Number of options /TableName and /OutFileName must not be different (2 /TableName, 1 /OutFileName)."},
        {{"/IMPORT", connect, "/TableName=k", "/InFileName=" + u16},
         "Import error - k(" + u16 +
             ":1) : the file starts with the byte-order mark of UTF-16LE and is read as "
             "UTF-8: give /InEncoding=UTF-16LE to read it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // In a child under an English locale: the page message is the user's language.
        const ProgramResult r = RunProgram(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.png")));
}

// /Width=0 is the documented default, the width at 96 dots per inch; it was refused.
TEST(ModeSwitches, WidthZeroDrawsAtTheDefaultWidth)
{
    TempDir dir;
    const std::string sample = std::string(TestDataDir()) + "/er/sample.er";
    for (const char* name : {"zero.bmp", "default.bmp"}) {
        std::vector<std::string> args = {"/ERIMAGE", "/ERD=" + sample, "/OutFileName=" + dir.file(name)};
        if (std::string(name) == "zero.bmp") args.push_back("/Width=0");
        const ProgramResult r = RunProgram(args);
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    EXPECT_EQ(ReadBytes(dir.file("zero.bmp")), ReadBytes(dir.file("default.bmp")));
}

// An encoding name the catalogue does not know falls back to the locale's charset, as callers rely on, and says so.
TEST(ModeSwitches, AnUnknownEncodingNameIsWarnedAbout)
{
    for (const char* name : {"SJIS", "CP932", "Shift-JIS", "MS932", "eucjp", "Bogus"}) {
        SCOPED_TRACE(name);
        const ProgramResult r = RunProgram({"/FORMATSQL", std::string("/OutEncoding=") + name}, "select 1");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.err.find(std::string("Warning: /OutEncoding=") + name + ": not an encoding this program knows; "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("is used instead"), std::string::npos) << r.err;
    }
    EXPECT_EQ(RunProgram({"/FORMATSQL", "/OutEncoding=Shift_JIS"}, "select 1").err, "");
}

// An empty /DefaultPkName wrote "constraint  primary key", which no database runs: the default name stays.
TEST(ModeSwitches, AnEmptyDefaultNameKeepsTheDefault)
{
    const std::string sample = std::string(TestDataDir()) + "/er/sample.er";
    const ProgramResult given = RunInProcess({"/ERDDL", "/ERD=" + sample, "/DefaultPkName="});
    const ProgramResult left = RunInProcess({"/ERDDL", "/ERD=" + sample});
    EXPECT_EQ(given.exitCode, 0) << given.out;
    EXPECT_EQ(given.out.find("constraint  primary key"), std::string::npos) << given.out;
    // The header's time of writing may fall in another second between the two runs.
    const auto undated = [](std::string text) {
        const size_t at = text.find("-- Date/Time");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
        return text;
    };
    EXPECT_EQ(undated(given.out), undated(left.out));
}

// A file or folder switch given empty (/FileName=, or bare /FileName) named nothing and the run read standard input,
// wrote to standard output or used the current folder in silence: every such switch of the table, in every mode
// that takes it, is refused by name before anything is read or run (the script on standard input creates no table).
TEST(ModeSwitches, EveryEmptyFileOrFolderSwitchIsRefusedByName)
{
    TempDir dir;
    int paths = 0;
    for (const ModeName& m : kModes) {
        for (const TSwitchDef& def : ModeSwitches(m.mode)) {
            if (def.Kind != TSwitchKind::Path) continue;
            ++paths;
            const std::string name(def.Name);
            for (const std::string& entry : {name + "=", name}) {
                SCOPED_TRACE(std::string(m.name) + " " + entry);
                std::filesystem::remove(dir.file("switches.db"));
                std::vector<std::string> args = Args(dir, m.name, entry);
                // The switches a mode asks for first, so that only the empty one can be refused.
                if (m.mode == TRunMode::Import || m.mode == TRunMode::Export) args.push_back("/TableName=t");
                const ProgramResult r = RunInProcess(args, "create table made (a int);\n");
                EXPECT_EQ(r.exitCode, 1) << r.out;
                EXPECT_EQ(
                    r.out.rfind("Invalid parameter value. " + name + "=: " + name + " takes a file or folder name", 0),
                    0u)
                    << r.out;
                EXPECT_FALSE(std::filesystem::exists(dir.file("switches.db"))) << "connected before the check";
            }
        }
    }
    // /FileName and /OutputFolder; /InFileName and /OutFileName of both formatters; /InFileName or /OutFileName and
    // /FolderName of each transfer; /FolderName of both definition modes; /ERD of four modes, /OutFileName of the
    // DDL and the image, /Pdf.
    EXPECT_EQ(paths, 19);
}
