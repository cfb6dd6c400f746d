// The /ERDDL mode run as the program: its switches, its errors, its output file, and golden scripts of the ER
// fixtures for every target database.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "script/uSqlExecSupport.h"
#include "support/ProgramRunner.h"

using namespace kdn2;
using namespace kdn2::test;

namespace {

// Test data root; the sample fixture is used for switch, error and golden runs, and the mixed
// fixture for golden runs.
const std::string kDdlData = kdn2::test::TestDataDir();
const std::string kDdlSample = kDdlData + "/er/sample.er";
const std::string kDdlMixed = kDdlData + "/er_render/ddl-mixed.er";

// The script with the lines that change from run to run blanked out.
std::string Masked(const std::string& text)
{
    // Each line that starts with -- Date/Time or -- Author keeps its first 15 characters, followed
    // by (masked); every other line is copied unchanged, and each line comes out ending in \n.
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.rfind("-- Date/Time", 0) == 0 || line.rfind("-- Author", 0) == 0)
            line = line.substr(0, 15) + "(masked)";
        out += line + "\n";
    }
    return out;
}

// Binary mode keeps CR LF pairs, so the golden file compares byte for byte with the masked output.
std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// One bad command line: the test name, the switches after /ERDDL, and the exact message the run
// must print.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class ERDDLErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each case must exit with code 1 and print exactly its message followed by a newline.
TEST_P(ERDDLErrors, EndWithTheMessage)
{
    const ErrorCase& c = GetParam();
    std::vector<std::string> args = {"/ERDDL"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.message + "\n");
}

const ErrorCase kErrorCases[] = {
    {"no_er_file", {}, "No ER diagram file was specified. /ERD=FileName to specify."},
    {"no_er_file_among_switches", {"/CreateFk=T"}, "No ER diagram file was specified. /ERD=FileName to specify."},
    {"unknown_entity",
     {"/ERD=" + kDdlSample, "/EntityName=CUSTOMER,NOPE"},
     "Unknown entity name specified in /EntityName [NOPE]"},
    {"bad_separator",
     {"/ERD=" + kDdlSample, "/SqlSeparator=x"},
     "Invalid parameter value. /SqlSeparator=x: one of ;, semicolon, /, slash, GO."},
    {"bad_order",
     {"/ERD=" + kDdlSample, "/createorder=Size"},
     "Invalid parameter value. /createorder=Size: one of Default, PName, LName, Tag, Dependent."},
    {"bad_boolean",
     {"/ERD=" + kDdlSample, "/CreateFk=1"},
     "Invalid parameter value. /CreateFk=1: one of True, T, Yes, Y, False, F, No, N."},
    {"unknown_switch", {"/ERD=" + kDdlSample, "/Pdf=x.pdf"}, "Unknown parameter. - /Pdf=... (argument 3)"},
    {"missing_file", {"/ERD=/nonexistent/x.er"}, "Cannot open file \"/nonexistent/x.er\". No such file or directory"},
};

// The case name becomes the test name, so each name must be a valid gtest identifier.
INSTANTIATE_TEST_SUITE_P(Table, ERDDLErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ERDDLMode, SwitchesReachTheScript)
{
    // /EntityName before /ERD still selects; the entities named are written, the others are not.
    ProgramResult r = RunProgram({"/ERDDL", "/EntityName=orders", "/ERD=" + kDdlSample, "/SqlSeparator=go",
                                  "/GenerateCommentStatement=BOTH_TAB", "/RDBMSType=mssql2008", "/CreateFk=T"});
    // The first run shows /EntityName working before /ERD, GO as the separator, and a foreign key
    // left out because its parent entity is not selected.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("-- RDBMS Type   : Microsoft SQL Server 2008\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("create table ORDERS (\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("create table CUSTOMER"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("foreign key"), std::string::npos) << "the parent is left out: " << r.out;
    EXPECT_NE(r.out.find(") \nGO\n"), std::string::npos) << r.out;

    // An unknown switch placed after valid ones is still reported, with its position among the
    // arguments.
    r = RunProgram(
        {"/ERDDL", "/ERD=" + kDdlSample, "/GenerateCommentStatement=Comment", "/SqlSeparator=;", "/UnknownAfterAll=1"});
    EXPECT_EQ(r.out, "Unknown parameter. - /UnknownAfterAll=... (argument 5)\n");

    // With comments turned off, neither comment statements, logical-name remarks nor the caution
    // block appear.
    r = RunProgram({"/ERDDL", "/ERD=" + kDdlSample, "/GenerateCommentStatement=None", "/CreateOrder=PName",
                    "/GenerateComment=No", "/BackupRestoreTempTable=N"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.find("comment on"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-- 顧客"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("注意"), std::string::npos) << r.out;
}

// A relationship whose end the file does not hold writes no foreign key; the run says so on standard error, naming
// the relationship and the entity, and still writes the rest.
TEST(ERDDLMode, RelationToMissingEntityIsToldOnStandardError)
{
    // Three relationships: one to a missing parent, one from ITEM to itself, and one unnamed
    // relationship to a missing child.
    TempDir dir;
    const std::string er = dir.file("ghost.er");
    const std::string entity = "[Entity]\nPName=ITEM\nLName=item\n"
                               "Field=\"id\",\"ID\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"\n"
                               "Field=\"owner\",\"OWNER_ID\",\"@INT\",,,\"\",\"\",$FFFFFFFF,\"\"\n"
                               "Position=\"Main\",100,100\n\n";
    auto relation = [](const std::string& parent, const std::string& child, const std::string& name) {
        return "[Relation]\nEntity1=" + parent + "\nEntity2=" + child + "\nRelationType1=2\nRelationType2=3\n" +
               "Fields1=ID\nFields2=OWNER_ID\nPName=" + name + "\nPosition=\"Main\",0,5000,5000,5000,R,R,\"\"\n\n";
    };
    WriteBytes(er, "# Kd:ER FORMAT:21\n# Kd:ER ENCODING:UTF8\n[Manager]\nPageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF\n"
                   "CreateFk=1\n\n" +
                       entity + relation("OWNER", "ITEM", "FK_OWNER") + relation("ITEM", "ITEM", "FK_SELF") +
                       relation("ITEM", "PART", ""));
    const ProgramResult r = RunProgram({"/ERDDL", "/ERD=" + er, "/RDBMSType=POSTGRESQL"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Only the two relationships with a missing end produce warnings, and the unnamed one shows an
    // empty name before its ends.
    EXPECT_EQ(r.err, "Warning: relationship FK_OWNER (OWNER - ITEM) not written: the ER file holds no entity OWNER\n"
                     "Warning: relationship (ITEM - PART) not written: the ER file holds no entity PART\n");
    // The relationship whose ends are there is written.
    EXPECT_NE(r.out.find("add constraint FK_SELF foreign key"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OWNER "), std::string::npos) << r.out;
}

TEST(ERDDLMode, OutputFileHasCrLfLines)
{
    TempDir dir;
    const std::string out = dir.file("out.sql");
    // With /OutFileName nothing goes to standard output; the file uses CR LF line ends throughout.
    const ProgramResult r = RunProgram({"/ERDDL", "/ERD=" + kDdlSample, "/OutFileName=" + out, "/SqlSeparator=slash"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    const std::string text = ReadBytes(out);
    EXPECT_EQ(text.rfind("-- Project Name : 販売管理\r\n", 0), 0u) << text;
    // The slash separator stands on a line of its own.
    EXPECT_NE(text.find(") \r\n/\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // /Enc=UTF-8 starts the file with the UTF-8 byte order mark.
    ASSERT_EQ(RunProgram({"/ERDDL", "/ERD=" + kDdlSample, "/OutFileName=" + out, "/Enc=UTF-8"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(out).rfind("\xEF\xBB\xBF-- Project Name", 0), 0u);
}

// Strips bytes at or below a space from both ends; the unsigned cast keeps UTF-8 bytes of 0x80 and
// above from counting as whitespace.
std::string Trim(std::string s)
{
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.erase(0, 1);
    return s;
}

TEST(ERDDLMode, ScriptRunnerReadsOnlyTheIntendedDirectives)
{
    // A logical name that would read as a pseudo-command must stay prose when the script is run.
    TempDir dir;
    // The entity's logical name starts with *SETPARAMETER, and the file turns on drop statements.
    WriteBytes(dir.file("x.er"), "[Manager]\r\nPageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF\r\nRDBMSType=7\r\n"
                                 "GenerateDropTableStatement=1\r\n\r\n[Entity]\r\nPName=T\r\n"
                                 "LName=*SETPARAMETER x=1\r\nField=\"\",\"ID\",\"@INT\",,,\"\",\"\",$FFFFFFFF,\"\"\r\n"
                                 "Position=\"Main\",1,1\r\n");
    const ProgramResult r = RunProgram({"/ERDDL", "/ERD=" + dir.file("x.er"), "/OutFileName=" + dir.file("x.sql")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string script = ReadBytes(dir.file("x.sql"));
    std::vector<TSqlData> list;
    // The script is split the way the script runner splits it, so the directives it would act on
    // can be read.
    SplitSqlStatements(script, list, {}, 1, TextLength(script), 1, rmNormalRun, roAll, mssSemicolon);
    ASSERT_GE(list.size(), 2u) << script;
    // Only the backup and restore directives may be found; the logical name must not show up as a
    // directive.
    EXPECT_EQ(list[0].Statement(), "DROP");
    EXPECT_EQ(Trim(list[0].Directives()), "BackupToTempTable") << script;
    EXPECT_EQ(list[1].Statement(), "CREATE");
    EXPECT_EQ(Trim(list[1].Directives()), "RestoreFromTempTable") << script;
}

struct GoldenCase {
    const char* fixture;
    const char* target;
    std::vector<std::string> switches;
};

class ERDDLGolden : public ::testing::TestWithParam<GoldenCase> {};

// KDN2_UPDATE_GOLDEN=1 rewrites the expected scripts from the program's output (review the diff before keeping it).
TEST_P(ERDDLGolden, MatchesExpectedScript)
{
    const GoldenCase& c = GetParam();
    // Any fixture other than "sample" uses the mixed fixture.
    const std::string fixture = std::string(c.fixture) == "sample" ? kDdlSample : kDdlMixed;
    std::vector<std::string> args = {"/ERDDL", "/ERD=" + fixture, std::string("/RDBMSType=") + c.target};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const ProgramResult r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string expectedPath = kDdlData + "/er_render/golden/" + c.fixture + "." + c.target + ".sql";
    const char* update = std::getenv("KDN2_UPDATE_GOLDEN");
    // With KDN2_UPDATE_GOLDEN=1 the masked output is written over the expected file before the
    // comparison, so the comparison then passes.
    if (update && std::string(update) == "1") {
        std::filesystem::create_directories(kDdlData + "/er_render/golden");
        std::ofstream(expectedPath, std::ios::binary) << Masked(r.out);
    }
    EXPECT_EQ(Masked(r.out), ReadText(expectedPath)) << expectedPath;
}

const char* const kTargets[] = {"Oracle",    "DB2",       "MSSQL2000", "MSSQL2005",
                                "MSSQL2008", "MSSQL2016", "MySQL",     "PostgreSQL"};

// Two cases per target, one for each fixture: 16 in all for the eight targets.
std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    for (const char* t : kTargets) {
        cases.push_back({"sample", t, {"/CreateFk=T", "/GenerateDropTableStatement=T", "/FKParentIndex=T"}});
        cases.push_back({"mixed", t, {"/CreatePkIndex=Y"}});
    }
    return cases;
}

// Test names join fixture and target, as in sample_Oracle.
INSTANTIATE_TEST_SUITE_P(Targets, ERDDLGolden, ::testing::ValuesIn(GoldenCases()),
                         [](const auto& info) { return std::string(info.param.fixture) + "_" + info.param.target; });

} // namespace
