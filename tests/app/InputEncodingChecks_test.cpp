// An input file whose bytes its encoding cannot read is refused before anything of it is used: a bad byte at the
// end of a large script or import runs and stores nothing, judged by the database (a SQLite file the test opens on
// its own connection).
#include <gtest/gtest.h>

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

TEST(InputEncodingChecks, BadByteAtTheEndRunsAndStoresNothing)
{
    for (const WholeInputCase& c : kWholeInputCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string db = dir.file("whole.db");
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = db;
        p.SpecificOptions.Set("ForceCreateDatabase", "True");
        conn->Open(p);
        conn->ExecDirect("create table t (a int, s text)");

        const std::string input = dir.file("input");
        const std::string bytes = c.bytes();
        WriteBytes(input, bytes);
        std::vector<std::string> args = c.args;
        args.push_back("/Connect=SQLITE:@/" + db);
        args.push_back(std::string(c.args[0] == "/RUNSQL" ? "/FileName=" : "/InFileName=") + input);
        const ProgramResult r = RunInProcess(args);
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(fmt::format("'{}' is not valid Shift_JIS: byte offset {}.", input,
                                         bytes.rfind(kBadPair))),
                  std::string::npos)
            << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);

        auto q = conn->CreateQuery();
        q->SetSql("select count(*) from t");
        auto ds = q->Open();
        EXPECT_EQ(ds->Fields(0).AsString(), "0");
    }
}

} // namespace
} // namespace kdn2::test
