// The /DEFINITION switches of the command object, on a scripted catalogue.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

class DefinitionMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto connection = std::make_unique<TKdExConnection>();
        connection->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        connection->SetConnectionString("__ConnectionType=Internal");
        connection->Connect();
        connection->SetVendorOp(&dialect);
        cmd.SetConnection(std::move(connection));
        SetDefinitionClock([] { return kDocumentDay; });

        DocsDialect::Table a = NamedTable("S", "A");
        a.Comment = "論理:備考の文";
        dialect.Tables = {a, NamedTable("S", "B"), NamedTable("S", "C"), NamedTable("S", "V", 'V')};
        dialect.Indexes["S.A"] = {TIndexInfo{"IX_A", {{"X", {}}}, false, false, false, ""}};
    }
    void TearDown() override { SetDefinitionClock(nullptr); }

    // Runs the mode with the switches, writing into the test's folder (named without a trailing slash).
    void Run(TStringList switches)
    {
        switches.insert(switches.begin(), {"/DEFINITION", "/FolderName=" + out.path()});
        cmd.DoCommand(switches);
    }
    std::string RunError(TStringList switches)
    {
        try {
            // Into the test's folder, should a case write a set after all.
            switches.insert(switches.begin(), {"/DEFINITION", "/FolderName=" + out.path()});
            cmd.DoCommand(switches);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
    // The texts of the menu entries' divisions of one class, in menu order.
    TStringList Menu(const std::string& cssClass)
    {
        TStringList texts;
        const std::string index = ReadBytes(out.file("index.html"));
        const std::string open = "<div class=\"" + cssClass + "\">";
        for (size_t at = index.find(open); at != std::string::npos; at = index.find(open, at + 1)) {
            const size_t start = at + open.size();
            texts.push_back(index.substr(start, index.find("</div>", start) - start));
        }
        return texts;
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    DocsDialect dialect; // outlives the command object's connection, which points at it
    TKdN2cmd cmd;
    TempDir out;
};

TEST_F(DefinitionMode, TableNamesAndSchemasAddUpInSwitchOrder)
{
    // A table named again (by /SchemaName, or after a stray comma) keeps the one page of its first naming.
    Run({"/TableName=S.A,S.B", "/SchemaName=S", "/TableName=S.C,,S.A"});
    EXPECT_EQ(Menu("menu-tableinfo-pname"), (TStringList{"S.A", "S.B", "S.C", "S.V"}));
    // Entries of /SchemaName carry their kind; named ones are looked up.
    EXPECT_EQ(Menu("menu-tableinfo-type"), (TStringList{"", "", "", "View"}));
    EXPECT_EQ(PageFiles(out.file("tables")), (std::set<std::string>{"S.A.html", "S.B.html", "S.C.html", "S.V.html"}));
}

TEST_F(DefinitionMode, CommentModeChoosesWhatTheCommentHolds)
{
    struct Case {
        const char* mode;
        const char* lname;
        const char* remark;
    } cases[] = {
        {"", "論理", "備考の文"},
        {"/CommentMode=None", "", ""},
        {"/CommentMode=lname", "論理:備考の文", ""},
        {"/CommentMode=Comment", "", "論理:備考の文"},
        {"/CommentMode=LNameAndComment", "論理", "備考の文"},
        {"/CommentMode=both", "論理", "備考の文"},
        // Any letter case; a word the switch does not take is refused (ModeSwitches).
        {"/CommentMode=COMMENT", "", "論理:備考の文"},
    };
    for (const auto& c : cases) {
        TStringList switches = {"/TableName=S.A"};
        if (*c.mode) switches.push_back(c.mode);
        Run(switches);
        EXPECT_EQ(Menu("menu-tableinfo-lname"), TStringList{c.lname}) << c.mode;
        const std::string page = ReadBytes(out.file("tables/S.A.html"));
        EXPECT_NE(page.find(std::string("<td colspan=\"4\"><b>備考</b><br>") + c.remark + "</td>"), std::string::npos)
            << c.mode;
    }
}

TEST_F(DefinitionMode, BooleanSwitchesLeaveSectionsOut)
{
    Run({"/TableName=S.A", "/SystemName=販売", "/SubSystemName=受注", "/Author=Ada", "/Index=No", "/Constraint=F",
         "/Fk=false", "/Trigger=N", "/Properties=no", "/WithSchema=False"});
    const std::string page = ReadBytes(out.file("tables/A.html"));
    EXPECT_NE(page.find("<title>テーブル定義書&#32;販売&#32;受注</title>"), std::string::npos);
    EXPECT_NE(page.find("<td>Ada</td>"), std::string::npos);
    EXPECT_NE(page.find("\t\t\t<td>A</td>"), std::string::npos);
    for (const char* caption : {"インデックス情報", "制約情報", "外部キー情報", "トリガー情報", "RDBMS固有の情報"})
        EXPECT_EQ(page.find(caption), std::string::npos) << caption;
    EXPECT_TRUE(dialect.Requests.empty());

    Run({"/TableName=S.A", "/Index=Yes"});
    EXPECT_NE(ReadBytes(out.file("tables/S.A.html")).find("<td>IX_A</td>"), std::string::npos);
}

TEST_F(DefinitionMode, ErrorsNameTheSwitch)
{
    const std::pair<TStringList, std::string> cases[] = {
        {{"/TableName=S.A", "/Color=red"}, "Unknown parameter. - /Color=... (argument 4)"},
        {{"/TableName=S.A", "/Index=maybe"},
         "Invalid parameter value. /Index=maybe: one of True, T, Yes, Y, False, F, No, N."},
        {{},
         "Option /SchemaName must be specified, or at least one each of the options /TableName and "
         "/OutFileName."},
        // The schema was named: what it lacks is tables.
        {{"/SchemaName=NOTHING"}, "Schema \"NOTHING\" holds no tables or views."},
        {{"/TableName=,"},
         "Option /SchemaName must be specified, or at least one each of the options /TableName and "
         "/OutFileName."},
    };
    for (const auto& [switches, message] : cases) EXPECT_EQ(RunError(switches), message);
}

} // namespace
} // namespace kdn2::test
