// Every word switch of every mode refuses a value it does not take, naming the switch and the words it takes, before
// the mode reads or writes anything; the words the help lists are taken in any letter case.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "app/uModeSwitches.h"
#include "support/ProgramRunner.h"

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
    bool incorrect; // the formatting modes' "<name> is incorrect: ..."
};

const std::vector<std::string> kCases = {"NoProc", "UpperCase", "LowerCase"};
const std::vector<std::string> kPositions = {"Before", "After"};
const std::vector<std::string> kQuotes = {"None", "DoubleQuote", "Bracket", "BackQuote"};
const std::vector<std::string> kSeparators = {";", "semicolon", "/", "slash", "GO"};

const std::vector<WordSwitch> kWordSwitches = {
    {"/RUNSQL", "/Separator", kSeparators, false},
    {"/FORMATSQL", "/KeywordCaseOption", kCases, true},
    {"/FORMATSQL", "/IdentifierCaseOption", kCases, true},
    {"/FORMATSQL", "/CommaPosition", kPositions, true},
    {"/FORMATSQL", "/AndOrPosition", kPositions, true},
    {"/FORMATSQL", "/IndentType", {"Tab", "Space"}, true},
    {"/FORMATSQL", "/QuoteOption", kQuotes, true},
    {"/FORMATSQLLINE", "/KeywordCaseOption", kCases, true},
    {"/FORMATSQLLINE", "/IdentifierCaseOption", kCases, true},
    {"/FORMATSQLLINE", "/QuoteOption", kQuotes, true},
    {"/FORMATSQLLINE", "/CommentAfterNoSpace", {"Yes", "No"}, true},
    {"/IMPORT", "/DeleteTable", {"Truncate", "True", "T", "Yes", "Y", "False", "F", "No", "N"}, false},
    {"/EXPORT", "/QuoteMark", {"None", "Single", "Double"}, false},
    {"/DEFINITION", "/CommentMode", {"None", "LName", "Comment", "LNameAndComment", "BOTH"}, false},
    {"/ERDDL",
     "/RDBMSType",
     {"ORACLE", "DB2", "MSSQL2000", "MSSQL2005", "MSSQL2008", "MSSQL", "MYSQL", "POSTGRESQL"},
     false},
    {"/ERDDL",
     "/GenerateCommentStatement",
     {"None", "LName", "Comment", "BOTH", "BOTH_TAB", "BOTH_COLON", "BOTH_COMMA", "BOTH_SEMICOLON"},
     false},
    {"/ERDDL", "/SqlSeparator", kSeparators, false},
    {"/ERDDL", "/CreateOrder", {"Default", "PName", "LName", "Tag", "Dependent"}, false},
    {"/ERPDF", "/View", {"Logical", "L", "Physical", "P", "Both", "B"}, false},
};

std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : ", ") + w;
    return text;
}

std::string Refusal(const WordSwitch& s, const std::string& value)
{
    const std::string start = s.incorrect ? std::string(s.name) + " is incorrect"
                                          : "Invalid parameter value. " + std::string(s.name) + "=" + value;
    return start + ": one of " + Joined(s.words) + ".\n";
}

// The arguments of a run of the mode with one switch; a mode that needs a connection gets a new SQLite database.
std::vector<std::string> Args(const TempDir& dir, const std::string& mode, const std::string& entry)
{
    std::vector<std::string> args = {mode, entry};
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
                          "Invalid parameter value. " + name + "=Maybe\n");
            }
        }
    }
}
