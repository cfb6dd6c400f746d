// The entity definition document set of an ER diagram: golden pages of the sample diagram with domains decoded and
// not, and /DEFINITIONER through the program on a diagram of awkward names (strict HTML, links that lead to pages).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "app/uKdN2cmd.h"
#include "docs/DocsFixture.h"
#include "er/uER.h"
#include "support/Golden.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

const std::string kDocsData = std::string(kdn2::test::TestDataDir()) + "/docs/";
const std::string kErData = std::string(kdn2::test::TestDataDir()) + "/er/";

// Compares a generated file byte for byte with a golden file of the same kind; goldenName is
// relative to the docs test data folder.
void ExpectGolden(const std::string& actualPath, const std::string& goldenName)
{
    ExpectGoldenFile(actualPath, kDocsData + goldenName);
}

// Counts occurrences that may overlap, because each search resumes one character after the
// previous hit: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Loads the sample diagram and copies its project name, author and RDBMS type into the options. It
// also collects the name of each entity in diagram order, so every test starts from the full
// entity list.
class EntitySet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixes the date the pages print, so the golden pages can match byte for byte.
        SetDefinitionClock([] { return kDocumentDay; });
        doc.OpenDocument(kErData + "sample.er");
        options.sSystemName = doc.ProjectName;
        options.sAuthor = doc.Author;
        options.rtRDBMSType = doc.RDBMSType();
        // The dynamic_cast skips every diagram object that is not an entity, so only entity names
        // enter the list.
        for (const auto& obj : doc.Objects())
            if (const auto* e = dynamic_cast<const TEREntity*>(obj.get())) names.push_back(e->PName());
    }
    // Clears the fixed clock so the pinned day does not carry over into later tests.
    void TearDown() override { SetDefinitionClock(nullptr); }

    TERDocument doc;
    TEntitySpecificationOptions options;
    TStringList names;
    TempDir out;
};

TEST_F(EntitySet, SampleDiagramMatchesTheGoldenPages)
{
    // With domains left undecoded, the set holds one page per listed entity plus the domain list
    // page.
    options.bDomainDecode = false;
    TTableSpecificationHtml::OutputHtml(out.path(), names, doc, options);
    ExpectGolden(out.file("index.html"), "er-index.html");
    ExpectGolden(out.file("entities/ORDERS.html"), "er-ORDERS.html");
    ExpectGolden(out.file("entities/domain_list.html"), "er-domain_list.html");
    // The entities folder must hold exactly these files, with no stray or leftover pages.
    EXPECT_EQ(PageFiles(out.file("entities")), (std::set<std::string>{"CUSTOMER.html", "ORDERS.html", "V_ORDERS.html",
                                                                      "ORDER_KIND.html", "domain_list.html"}));
    // An empty string from HtmlFaults means no page in the folder broke the checks, such as
    // validity or links to pages that do not exist.
    EXPECT_EQ(HtmlFaults(out.path()), "");

    // Decoded: no domain page, no menu entry for it, and the frame shows the first entity.
    TempDir decoded;
    // The second run writes into a fresh folder, so files from the first run cannot satisfy these
    // checks.
    options.bDomainDecode = true;
    TTableSpecificationHtml::OutputHtml(decoded.path(), names, doc, options);
    ExpectGolden(decoded.file("index.html"), "er-index-decoded.html");
    ExpectGolden(decoded.file("entities/ORDERS.html"), "er-ORDERS-decoded.html");
    EXPECT_FALSE(fs::exists(decoded.file("entities/domain_list.html")));
    EXPECT_EQ(HtmlFaults(decoded.path()), "");
}

TEST_F(EntitySet, EmptyListStillShowsTheDomainPageFirst)
{
    options.bDomainDecode = false;
    // With no entities listed, the index frame still opens the domain list page, and the menu has
    // no entity entries.
    TTableSpecificationHtml::OutputHtml(out.path(), {}, doc, options);
    const std::string index = ReadBytes(out.file("index.html"));
    EXPECT_NE(index.find("src=\"entities/domain_list.html\""), std::string::npos);
    EXPECT_EQ(Count(index, "menu-tableinfo-no"), 0u);
    // A style sheet is written both beside index.html and inside entities, so pages in either
    // folder find one.
    EXPECT_TRUE(fs::exists(out.file("kdn2.css")));
    EXPECT_TRUE(fs::exists(out.file("entities/kdn2.css")));
}

// An entity named domain_list keeps a page of its own beside the domain list, and the menu leads to each.
TEST_F(EntitySet, AnEntityNamedDomainListKeepsItsOwnPage)
{
    // The entity is renamed both in the diagram and in the name list, so the list still names an
    // existing entity.
    TEREntity* customer = doc.SearchEntity("CUSTOMER");
    ASSERT_NE(customer, nullptr);
    customer->SetPName("domain_list");
    std::replace(names.begin(), names.end(), std::string("CUSTOMER"), std::string("domain_list"));
    options.bDomainDecode = false;
    TTableSpecificationHtml::OutputHtml(out.path(), names, doc, options);
    // domain_list.html keeps the domain list heading, and the entity named domain_list moves to
    // domain_list_2.html, which lacks that heading.
    EXPECT_NE(ReadBytes(out.file("entities/domain_list.html")).find("ドメイン一覧"), std::string::npos);
    const std::string own = ReadBytes(out.file("entities/domain_list_2.html"));
    EXPECT_NE(own.find("domain_list"), std::string::npos) << own.substr(0, 400);
    EXPECT_EQ(own.find("ドメイン一覧"), std::string::npos);
    const std::string index = ReadBytes(out.file("index.html"));
    EXPECT_NE(index.find("href=\"entities/domain_list_2.html\""), std::string::npos) << index;
    EXPECT_NE(index.find("href=\"entities/domain_list.html\""), std::string::npos) << index;
    EXPECT_EQ(HtmlFaults(out.path()), "");
}

// Every name is checked before anything is written, so one unknown name throws with that name in
// the message and leaves the folder empty.
TEST_F(EntitySet, UnknownNameStopsBeforeAnyFile)
{
    try {
        TTableSpecificationHtml::OutputHtml(out.path(), {"CUSTOMER", "NOPE"}, doc, options);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unknown entity name specified in /EntityName [NOPE]");
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// ---- /DEFINITIONER through the program ----

class DefinitionERMode : public ::testing::Test {
protected:
    // Runs the program with /DEFINITIONER, the awkward diagram and the output folder before the given switches.
    ProgramResult Run(TStringList switches, bool withDiagram = true)
    {
        // Each switch is inserted at the front, so the final order is /DEFINITIONER, /ERD=...,
        // /FolderName=..., then the caller's switches. Passing withDiagram as false leaves out
        // /ERD.
        switches.insert(switches.begin(), "/FolderName=" + out.path());
        if (withDiagram) switches.insert(switches.begin(), "/ERD=" + kErData + "awkward.er");
        switches.insert(switches.begin(), "/DEFINITIONER");
        return RunProgram(switches);
    }
    std::string Page(const std::string& name) { return ReadBytes(out.file("entities/" + name)); }

    TempDir out;
};

TEST_F(DefinitionERMode, AwkwardDiagramGivesValidLinkedPages)
{
    // With no extra switches the run succeeds and prints nothing.
    const auto r = Run({});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    // File names keep blanks but turn "/" and a double quote into "_". For example, 品目/区分 is
    // written as 品目_区分.html and Q"x as Q_x.html.
    EXPECT_EQ(PageFiles(out.file("entities")),
              (std::set<std::string>{"品目_区分.html", "Price List.html", "v_prices_.html", "PRICE_KIND.html",
                                     "Q_x.html"}));
    EXPECT_EQ(HtmlFaults(out.path()), "");

    const std::string parent = Page("品目_区分.html");
    // Script text from the diagram appears only in escaped form, never as a live tag.
    EXPECT_NE(parent.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(parent.find("<script>"), std::string::npos);
    // The document's project and author fill the information block.
    EXPECT_NE(parent.find("<td>在庫&#32;&lt;管理&gt;</td>"), std::string::npos);
    EXPECT_NE(parent.find("<td>O&#39;Neil&#32;&amp;&#32;山田</td>"), std::string::npos);
    // The parent side lists the relationship, linked to the child's page.
    EXPECT_NE(parent.find("<caption>リレーションシップ情報(PK側)</caption>"), std::string::npos);
    // The href percent-encodes the blank, while the link text escapes it as &#32;.
    EXPECT_NE(parent.find("<td><a href=\"Price%20List.html\">Price&#32;List</a></td>"), std::string::npos);
    // A quote is part of an entity's name, not an identifier quote to drop.
    EXPECT_NE(parent.find("<td><a href=\"Q_x.html\">Q\"x</a></td>"), std::string::npos);

    const std::string child = Page("Price List.html");
    EXPECT_NE(child.find("<td>price&#32;desc,ITEM</td>"), std::string::npos);
    // The child's own relationship links to the parent whose name holds "/".
    EXPECT_NE(child.find("<td><a href=\"%E5%93%81%E7%9B%AE_%E5%8C%BA%E5%88%86.html\">品目/区分</a></td>"),
              std::string::npos);
    EXPECT_NE(child.find("<td>FK_PRICE_KIND</td>"), std::string::npos);
    // The tag row uses the default caption Tag, and its value is escaped.
    EXPECT_NE(child.find("<th>Tag</th>\r\n\t\t\t<td colspan=\"3\">a&lt;b&gt;</td>"), std::string::npos);
    EXPECT_NE(child.find("<td>integer</td>"), std::string::npos); // domains decoded by default

    const std::string view = Page("v_prices_.html");
    EXPECT_NE(view.find("<caption>ソース</caption>"), std::string::npos);
    const std::string index = ReadBytes(out.file("index.html"));
    // The index menu marks a view's type, and the title joins the heading with the escaped project
    // name.
    EXPECT_NE(index.find("<div class=\"menu-tableinfo-type\">View</div>"), std::string::npos);
    EXPECT_NE(index.find("<title>エンティティ定義書&#32;在庫&#32;&lt;管理&gt;</title>"), std::string::npos);
}

TEST_F(DefinitionERMode, SwitchesDropBlocksAndRows)
{
    // /TagCaption= with no value drops the tag row. /DecodeDomain=No brings back the domain list
    // page. The unused /Comment switch still lets the run succeed.
    const auto r = Run(
        {"/Relationship=False", "/Index=F", "/TagCaption=", "/DecodeDomain=No", "/CommonColumn=N", "/Comment=ignored"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string child = Page("Price List.html");
    for (const char* gone : {"リレーションシップ情報", "インデックス情報", "<th>Tag</th>"})
        EXPECT_EQ(child.find(gone), std::string::npos) << gone;
    EXPECT_NE(child.find("<td>*ID</td>"), std::string::npos);
    EXPECT_TRUE(fs::exists(out.file("entities/domain_list.html")));
    EXPECT_EQ(HtmlFaults(out.path()), "");

    // This run rewrites the same folder, so its checks see the pages as regenerated with the
    // relationship block on and the tag header renamed.
    const auto kept = Run({"/Relationship=True", "/TagCaption=分類"});
    ASSERT_EQ(kept.exitCode, 0) << kept.out;
    EXPECT_NE(Page("Price List.html").find("<caption>リレーションシップ情報</caption>"), std::string::npos);
    EXPECT_NE(Page("Price List.html").find("<th>分類</th>"), std::string::npos);
}

TEST_F(DefinitionERMode, NamedEntitiesBeforeOrAfterTheDiagram)
{
    // The order of /EntityName and /ERD must not matter. In both orders the lower-case "price
    // list" finds the entity "Price List", and the page file takes the spelling given in the
    // switch.
    for (const bool before : {true, false}) {
        TempDir folder;
        TStringList switches = {"/DEFINITIONER", "/FolderName=" + folder.path()};
        const std::string erd = "/ERD=" + kErData + "awkward.er";
        if (before) switches.push_back("/EntityName=price list");
        switches.push_back(erd);
        if (!before) switches.push_back("/EntityName=price list");
        const auto r = RunProgram(switches);
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(PageFiles(folder.file("entities")), std::set<std::string>{"price list.html"}) << before;
        // The parent has no page in this set: its name stays text, so no link leads nowhere.
        EXPECT_EQ(HtmlFaults(folder.path()), "") << before;
        const std::string index = ReadBytes(folder.file("index.html"));
        // One listed entity gives exactly one menu entry.
        EXPECT_EQ(Count(index, "menu-tableinfo-no"), 1u);
    }
}

TEST_F(DefinitionERMode, ErrorsNameTheSwitchOrEntity)
{
    // Each case must fail with exit code 1 and print exactly its message. Names in /EntityName are
    // split at commas, and "argument 4" is the position of /Color after the three switches Run
    // puts first.
    const std::pair<TStringList, std::string> cases[] = {
        {{"/EntityName=Price List,NOPE"}, "Unknown entity name specified in /EntityName [NOPE]"},
        {{"/Color=red"}, "Unknown parameter. - /Color=... (argument 4)"},
        {{"/Index=maybe"}, "Invalid parameter value. /Index=maybe: one of True, T, Yes, Y, False, F, No, N."},
    };
    for (const auto& [switches, message] : cases) {
        const auto r = Run(switches);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, message + "\n");
    }
    // None of the failing runs created any file.
    EXPECT_TRUE(fs::is_empty(out.path()));
    // Without /ERD the program says how to give a diagram file.
    const auto none = Run({}, false);
    EXPECT_EQ(none.out, "No ER diagram file was specified. /ERD=FileName to specify.\n");
}

} // namespace
} // namespace kdn2::test
