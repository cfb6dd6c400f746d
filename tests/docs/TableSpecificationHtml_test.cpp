// The table-definition document set: text routines, link targets, style sheet, pages and the order of catalogue
// requests, on a scripted catalogue.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uOption.h"
#include "base/uTextFile.h"
#include "base/uTextUtils.h"
#include "docs/DocsFixture.h"
#include "support/Golden.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// Golden pages and the golden style sheet live in the docs test data folder.
const std::string kSpecData = std::string(kdn2::test::TestDataDir()) + "/docs/";

void ExpectSpecGolden(const std::string& actualPath, const std::string& goldenName)
{
    ExpectGoldenFile(actualPath, kSpecData + goldenName);
}

// ---- Text routines ----

struct TextCase {
    const char* input;
    const char* expected;
};

// Escaping takes place only when the text holds a blank, angle bracket, ampersand or line break.
// That is why "x'y" stays as it is, while "x'y z" also gets &#39;. Both \r\n and a lone \n become
// one <br>. Control characters and bytes that are not UTF-8 are replaced whether or not anything
// else is escaped. For example, the cut-off sequence "\xE3\x81" becomes two replacement
// characters, one per byte.
TEST(HtmlText, EscapeMapsMarkupBlanksAndLineBreaksOnlyWhenOneIsPresent)
{
    const TextCase cases[] = {
        {"a<b", "a&lt;b"},
        {"x'y", "x'y"}, // no blank, angle bracket, ampersand or line break: unchanged
        {"say \"hi\"", "say&#32;&quot;hi&quot;"},
        {"x'y z", "x&#39;y&#32;z"},
        {"l1\r\nl2\nl3", "l1<br>l2<br>l3"},
        {"a&b", "a&amp;b"},
        {"tab\there", "tab\there"}, // a tab is not one of the six
        {"", ""},
        {"顧客 一覧", "顧客&#32;一覧"},
        // Control characters HTML forbids become U+FFFD, with or without the other replacements.
        {"a\x01z", "a\xEF\xBF\xBDz"},
        {"a\x7F<", "a\xEF\xBF\xBD&lt;"},
        {"\x1B[0m x", "\xEF\xBF\xBD[0m&#32;x"},
        {"c1\xC2\x85!", "c1\xEF\xBF\xBD!"},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"}, // U+00A0 is text, not a control character
        // Bytes that are no UTF-8 (a binary catalogue value) become U+FFFD too, so the page stays valid.
        {"\x01\xFF\x80ID", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDID"},
        {"ok\xE3\x81", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xFE<x", "\xEF\xBF\xBD&lt;x"},
    };
    for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.input), c.expected) << c.input;
}

TEST(HtmlText, StripIdentifierQuotesRemovesEveryQuoteCharacter)
{
    // Brackets, double quotes and backquotes are removed wherever they appear, and the dots
    // between parts stay.
    const TextCase cases[] = {
        {"[dbo].[T1]", "dbo.T1"}, {"\"s\".\"t\"", "s.t"}, {"`db`.`t`", "db.t"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(StripIdentifierQuotes(c.input), c.expected) << c.input;
}

// Entries are unquoted before an exact, case-sensitive comparison. An empty schema matches only an
// entry with no schema, such as "T3", and an empty list never matches.
TEST(HtmlText, ContainsTableNameComparesUnquotedEntriesExactly)
{
    const TStringList entries = {"[dbo].[T1]", "dbo.T2", "T3", "\"Sales\".\"Orders\""};
    struct Case {
        const char* schema;
        const char* table;
        bool found;
    } cases[] = {
        {"dbo", "T1", true},  {"", "T1", false},         {"", "T3", true},           {"dbo", "T3", false},
        {"DBO", "T1", false}, {"Sales", "Orders", true}, {"sales", "orders", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsTableName(c.schema, c.table, entries), c.found) << c.schema << "." << c.table;
    EXPECT_FALSE(ContainsTableName("", "T3", {}));
}

TEST(HtmlText, PageFileNameReplacesWhatAFileNameCannotHold)
{
    struct Case {
        const char* base;
        bool strip;
        const char* expected;
    } cases[] = {
        {"[SALES].[ORDER/2024]", true, "SALES.ORDER_2024.html"},
        {"ORDER/2024", true, "ORDER_2024.html"},
        {"a\\b/c:d*e?f\"g<h>i|j", false, "a_b_c_d_e_f_g_h_i_j.html"},
        {"\"q\"", false, "_q_.html"}, // quotes kept, then replaced, when not stripped
        {"tab\there\x01\x7F", true, "tab_here__.html"},
        {"顧客 #%&", true, "顧客 #%&.html"}, // legal on disk; links encode them
    };
    for (const auto& c : cases) EXPECT_EQ(PageFileName(c.base, c.strip), c.expected) << c.base;
}

// Every byte other than letters, digits and "-", "_", ".", "~" is written as %XX in upper-case
// hex. The two characters of 顧客 are six UTF-8 bytes, so they become six escapes.
TEST(HtmlText, HrefValueIsPercentEncodedThenAttributeSafe)
{
    const TextCase cases[] = {
        {"SALES.CUSTOMER.html", "SALES.CUSTOMER.html"},
        {"a b#1%.html", "a%20b%231%25.html"},
        {"x?y&z'\"<>.html", "x%3Fy%26z%27%22%3C%3E.html"},
        {"顧客.html", "%E9%A1%A7%E5%AE%A2.html"},
        {"a-b_c~d.html", "a-b_c~d.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(HrefValue(c.input), c.expected) << c.input;
}

// ---- Style sheet ----

TEST(StyleSheet, IsFixedTextWithBomAndCrLf)
{
    // Writing the sheet twice must give identical text. It starts with a UTF-8 byte order mark,
    // uses CRLF line endings, and ends with one line break after the last brace, with no blank
    // line.
    TempDir dir;
    TTableSpecificationHtml::OutputCSS(dir.file("a.css"));
    TTableSpecificationHtml::OutputCSS(dir.file("b.css"));
    const std::string css = ReadBytes(dir.file("a.css"));
    EXPECT_EQ(css, ReadBytes(dir.file("b.css")));
    EXPECT_EQ(css.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_FALSE(css.ends_with("}\r\n\r\n"));
    EXPECT_TRUE(css.ends_with("height: 60px;\r\n}\r\n"));
    EXPECT_NE(css.find(".menu-domaininfo-caption {\r\n}\r\n\r\n"), std::string::npos);
    EXPECT_NE(css.find("border: none solid #fffff;"), std::string::npos);
    ExpectSpecGolden(dir.file("a.css"), "kdn2.css");
}

// The colours come from the global settings. A TColor value holds its bytes in reverse order, so
// 0xADE787 prints as #87E7AD and 0x800000 as #000080. With clNone as the font colour, the text is
// black or white to suit the header colour. A font colour of its own, such as 0x0000FF, prints as
// #FF0000.
TEST(StyleSheet, EarlierSheetTakesTheHeaderColoursFromTheSettings)
{
    struct Case {
        TColor header, font;
        const char *background, *text;
    } cases[] = {
        {0xADE787, clNone, "#87E7AD", "#000000"},   // light header: black text
        {0x800000, clNone, "#000080", "#FFFFFF"},   // dark header: white text
        {0xADE787, 0x0000FF, "#87E7AD", "#FF0000"}, // a text colour of its own wins
    };
    TKdOption& option = Option();
    // Option() is shared by other tests, so the two colours are saved here and restored after the
    // loop. EXPECT failures do not stop the loop, so the restore still runs.
    const TColor savedHeader = option.ExcelHeaderColor, savedFont = option.ExcelHeaderFontColor;
    TempDir dir;
    for (const auto& c : cases) {
        option.ExcelHeaderColor = c.header;
        option.ExcelHeaderFontColor = c.font;
        // Each case rewrites the same file, so the checks read only that case's output.
        TTableSpecificationHtml::OutputCSS_v1(dir.file("v1.css"));
        const std::string css = ReadBytes(dir.file("v1.css"));
        EXPECT_NE(css.find(std::string("\tbackground-color: ") + c.background + ";\r\n"), std::string::npos)
            << c.background;
        EXPECT_NE(css.find(std::string("\tcolor: ") + c.text + ";\r\n"), std::string::npos) << c.text;
        EXPECT_TRUE(css.starts_with("\xEF\xBB\xBF"
                                    "body {\r\n"));
        EXPECT_TRUE(css.ends_with("a:hover { \r\n\tcolor: #FF9900;\r\n}\r\n"));
    }
    option.ExcelHeaderColor = savedHeader;
    option.ExcelHeaderFontColor = savedFont;
}

// ---- Document sets ----

class DocumentSet : public DocsFixture {
protected:
    // The sales catalogue: every block of a page has something to show on ORDERS and on the view.
    void BuildSales()
    {
        using T = DocsDialect::Table;
        T customer{"SALES",
                   "CUSTOMER",
                   'T',
                   {DocColumn("CUST_ID", "INTEGER", true), DocColumn("NAME", "VARCHAR(40)", true)},
                   "CUST_ID",
                   "顧客:得意先の一覧 <main>",
                   {{"NAME", "氏名:姓と名"}}};
        T orders{"SALES",
                 "ORDERS",
                 'T',
                 {DocColumn("ORDER_ID", "INTEGER", true), DocColumn("LINE_NO", "INTEGER", true),
                  DocColumn("ID", "INTEGER", false), DocColumn("CUST_ID", "INTEGER", true),
                  DocColumn("AMOUNT", "NUMERIC(10,2)", false, "0")},
                 "ORDER_ID,LINE_NO",
                 "受注",
                 {{"AMOUNT", "金額:税込み\r\n円単位"}}};
        T line{"SALES", "ORDER LINE#1", 'T', {DocColumn("ORDER_ID", "INTEGER", true)}, "", "", {}};
        T view{"SALES", "ORDER_VIEW", 'V', {DocColumn("ORDER_ID", "INTEGER", false)}, "", "受注ビュー", {}};
        dialect.Tables = {customer, orders, line, view};
        dialect.ForeignKeys = {
            {"SALES.FK_ORDERS_CUSTOMER", "SALES", "CUSTOMER", "CUST_ID", "SALES", "ORDERS", "CUST_ID", "CASCADE",
             "NO ACTION"},
            {"SALES.FK_ORDERS_REGION", "SALES", "REGION", "REGION_ID", "SALES", "ORDERS", "ID", "SET NULL",
             "NO ACTION"},
            {"SALES.FK_LINE_ORDERS", "SALES", "ORDERS", "ORDER_ID,LINE_NO", "SALES", "ORDER LINE#1", "ORDER_ID,LINE_NO",
             "CASCADE", "CASCADE"},
            {"SALES.FK_SHIP_ORDERS", "SALES", "ORDERS", "ORDER_ID", "SALES", "SHIPMENT", "ORDER_ID", "RESTRICT",
             "RESTRICT"},
        };
        // The dialect maps are keyed by the connection's own full object name, so the writer's
        // lookups find these entries.
        const std::string ordersName = conn.SafedFullObjectName("SALES", "ORDERS");
        TIndexInfo pk{"PK_ORDERS", {{"ORDER_ID", {}}, {"LINE_NO", {}}}, true, true, false, ""};
        TIndexInfo uq{"UQ_ORDERS_ID", {{"ID", {}}}, false, true, true, ""};
        TIndexInfo ix{"IX_AMOUNT",       {{"AMOUNT", TIndexColumnProperties{true, false}}}, false, false, false,
                      "WHERE AMOUNT > 0"};
        dialect.Indexes[ordersName] = {pk, uq, ix};
        dialect.Constraints[ordersName] = {{"CK_AMOUNT", "CHECK", "", "", "AMOUNT >= 0 AND AMOUNT < 1e9"}};
        TTriggerInfo audit;
        audit.SchemaName = "SALES";
        audit.TriggerName = "TR_ORDERS_AUDIT";
        audit.ColumnNames = "AMOUNT,CUST_ID";
        audit.UseUpdate = audit.UseDelete = true;
        audit.Timing = ttBeforeRow;
        audit.WhenExpression = "OLD.AMOUNT <> NEW.AMOUNT";
        TTriggerInfo foreign;
        foreign.SchemaName = "AUDIT";
        foreign.TriggerName = "TR_LOG";
        foreign.UseInsert = true;
        foreign.Timing = ttAfterStatement;
        // The AUDIT trigger has a schema other than the table's, so its name appears
        // schema-qualified, as TriggerEventsTimingsAndNames shows.
        dialect.Triggers[ordersName] = {audit, foreign};
        // "FILLFACTOR" has no equals sign, so its value cell is empty, as
        // PropertyLinesSplitAtTheFirstEqualsSign shows.
        dialect.Properties[ordersName] = {"TABLESPACE=pg_default", "OWNER=sales&co", "FILLFACTOR"};
        const std::string viewName = conn.SafedFullObjectName("SALES", "ORDER_VIEW");
        // Only the view has a source, and its lines end in CRLF.
        dialect.Sources[viewName] = "select o.ORDER_ID\r\n  from ORDERS o\r\n where o.AMOUNT > 0";
    }

    std::string Page(const std::string& name) { return ReadBytes(out.file("tables/" + name)); }
};

TEST_F(DocumentSet, SalesSetMatchesTheGoldenPages)
{
    BuildSales();
    TTableSpecificationOptions options;
    options.sSystemName = "販売";
    options.sSubSystemName = "受注 <b>";
    options.sAuthor = "Ada & Co";
    // The sub system name holds markup and the author an ampersand, so the golden pages also cover
    // escaping in the information block.
    TTableSpecificationHtml::OutputHtml(out.path(), SchemaEntries("SALES"), conn, options);

    EXPECT_EQ(HtmlFaults(out.path()), "");
    ExpectSpecGolden(out.file("index.html"), "index.html");
    ExpectSpecGolden(out.file("tables/SALES.ORDERS.html"), "SALES.ORDERS.html");
    ExpectSpecGolden(out.file("tables/SALES.ORDER_VIEW.html"), "SALES.ORDER_VIEW.html");
    EXPECT_EQ(ReadBytes(out.file("kdn2.css")), ReadBytes(kSpecData + "kdn2.css"));
    EXPECT_EQ(ReadBytes(out.file("tables/kdn2.css")), ReadBytes(kSpecData + "kdn2.css"));
    // A blank and a "#" are legal in a file name, so this page keeps its name unchanged.
    EXPECT_TRUE(fs::exists(out.file("tables/SALES.ORDER LINE#1.html")));
}

// Comments are fetched again only when the schema differs from the previous entry's. The order A,
// A, B, A therefore gives three fetches, while the table list is fetched once.
TEST_F(DocumentSet, CommentDictionariesAreFetchedAgainOnlyWhenTheSchemaChanges)
{
    dialect.Tables = {NamedTable("A", "T1"), NamedTable("A", "T2"), NamedTable("B", "T3"), NamedTable("A", "T4")};
    TTableSpecificationHtml::OutputHtml(out.path(), NamedEntries({"A.T1", "A.T2", "B.T3", "A.T4"}), conn, {});
    // Each bool from starts_with adds 0 or 1 to its count.
    int comments = 0, tableLists = 0;
    for (const auto& line : LogLines()) {
        comments += line.starts_with("D|TKdExConnection.CreateTableCommentList start");
        tableLists += line.starts_with("D|TKdExConnection.CreateTableList start");
    }
    EXPECT_EQ(comments, 3); // A, B, A
    EXPECT_EQ(tableLists, 1);
}

TEST_F(DocumentSet, EntriesWithTableInformationNeedNoTableList)
{
    dialect.Tables = {NamedTable("A", "T1"), NamedTable("A", "T2")};
    TTableSpecificationHtml::OutputHtml(out.path(), SchemaEntries("A"), conn, {});
    int tableLists = 0;
    for (const auto& line : LogLines()) tableLists += line.starts_with("D|TKdExConnection.CreateTableList start");
    EXPECT_EQ(tableLists, 1); // the one SchemaEntries made
}

// Requests are logged as kind:name:object type, in entry order. Every entry gets a Property
// request, and only 'V' and 'M' get a Source request. 'M' asks for properties as VIEW but for its
// source as MATERIALIZED VIEW. S.GONE, which is not in the catalogue, falls back to TABLE.
TEST_F(DocumentSet, PropertyAndSourceObjectTypesFollowTheKindOfTable)
{
    dialect.Tables = {NamedTable("S", "TAB"), NamedTable("S", "VW", 'V'), NamedTable("S", "MV", 'M'),
                      NamedTable("S", "SYN", 'S')};
    dialect.Sources["S.VW"] = "select 1";
    dialect.Sources["S.MV"] = "select 2";
    TTableSpecificationHtml::OutputHtml(out.path(), NamedEntries({"S.TAB", "S.VW", "S.MV", "S.SYN", "S.GONE"}), conn,
                                        {});
    const TStringList expected = {
        "Property:S.TAB:TABLE",          "Property:S.VW:VIEW",     "Source:S.VW:VIEW",     "Property:S.MV:VIEW",
        "Source:S.MV:MATERIALIZED VIEW", "Property:S.SYN:SYNONYM", "Property:S.GONE:TABLE"};
    EXPECT_EQ(dialect.Requests, expected);
    EXPECT_NE(Page("S.VW.html").find("<caption>ソース</caption>"), std::string::npos);
    EXPECT_EQ(Page("S.TAB.html").find("<caption>ソース</caption>"), std::string::npos);
    const std::string index = ReadBytes(out.file("index.html"));
    EXPECT_NE(index.find("<div class=\"menu-tableinfo-type\">MView</div>"), std::string::npos);
    EXPECT_NE(index.find("<div class=\"menu-tableinfo-type\">Synonym</div>"), std::string::npos);
}

// With these five blocks off, the dialect receives no request at all. Each page then keeps its
// column block and drops every other block, the view's source included.
TEST_F(DocumentSet, SwitchedOffSectionsAreNeitherFetchedNorShown)
{
    BuildSales();
    TTableSpecificationOptions options;
    options.bOutputIndexInfo = options.bOutputConstraint = options.bOutputFk = options.bOutputTrigger =
        options.bOutputProperties = false;
    TTableSpecificationHtml::OutputHtml(out.path(), SchemaEntries("SALES"), conn, options);
    EXPECT_TRUE(dialect.Requests.empty());
    for (const char* page : {"SALES.ORDERS.html", "SALES.ORDER_VIEW.html"}) {
        const std::string html = Page(page);
        EXPECT_NE(html.find("<caption>カラム情報</caption>"), std::string::npos) << page;
        for (const char* caption :
             {"ソース", "インデックス情報", "制約情報", "外部キー情報", "トリガー情報", "RDBMS固有の情報"})
            EXPECT_EQ(html.find(std::string("<caption>") + caption), std::string::npos) << page << caption;
    }
}

// Without the schema, file names, titles, key names and link text all use the bare name. REGION
// has no page in the set, so it stays text.
TEST_F(DocumentSet, WithoutSchemaPagesAndLinksUseTheTableNameAlone)
{
    BuildSales();
    TTableSpecificationOptions options;
    options.bWithSchema = false;
    TTableSpecificationHtml::OutputHtml(out.path(), SchemaEntries("SALES"), conn, options);
    EXPECT_EQ(HtmlFaults(out.path()), "");
    const std::string orders = Page("ORDERS.html");
    EXPECT_NE(orders.find("\t\t\t<td>ORDERS</td>"), std::string::npos);       // title without schema
    EXPECT_NE(orders.find("<td>FK_ORDERS_CUSTOMER</td>"), std::string::npos); // key name's object part
    EXPECT_NE(orders.find("<td><a href=\"CUSTOMER.html\">CUSTOMER</a></td>"), std::string::npos);
    EXPECT_NE(orders.find("<td><a href=\"ORDER%20LINE%231.html\">ORDER&#32;LINE#1</a></td>"), std::string::npos);
    EXPECT_NE(orders.find("<td>REGION</td>"), std::string::npos);
    const std::string index = ReadBytes(out.file("index.html"));
    EXPECT_NE(index.find("<div class=\"menu-tableinfo-pname\">ORDERS</div>"), std::string::npos);
}

// All three names map to A_B.html. Pages are numbered in entry order, so the first keeps the plain
// name and the next get _2 and _3; nothing is overwritten.
TEST_F(DocumentSet, CollidingPageNamesGetNumberedPagesInsteadOfOverwriting)
{
    dialect.Tables = {NamedTable("", "A:B"), NamedTable("", "A?B"), NamedTable("", "A_B")};
    TTableSpecificationHtml::OutputHtml(out.path(), NamedEntries({"A:B", "A?B", "A_B"}), conn, {});
    EXPECT_EQ(HtmlFaults(out.path()), "");
    EXPECT_NE(Page("A_B.html").find("<td>A:B</td>"), std::string::npos);
    EXPECT_NE(Page("A_B_2.html").find("<td>A?B</td>"), std::string::npos);
    EXPECT_NE(Page("A_B_3.html").find("<td>A_B</td>"), std::string::npos);
    const std::string index = ReadBytes(out.file("index.html"));
    for (const char* href : {"tables/A_B.html", "tables/A_B_2.html", "tables/A_B_3.html"})
        EXPECT_NE(index.find(std::string("href=\"") + href + "\""), std::string::npos) << href;
}

// The string literals are split after "\x02" so the "b" is not read as one more hex digit of that
// escape. The title cell joins schema and name with escaped blanks around the dot.
TEST_F(DocumentSet, DatabaseTextIsShownAsTextNeverAsMarkup)
{
    dialect.Tables = {{"S",
                       "<script>&x",
                       'T',
                       {DocColumn("c<1>", "INT", false, "'<b>'")},
                       "",
                       "<script>alert(1)</script>:\x01remark",
                       {{"c<1>", "a\x02"
                                 "b"}}}};
    TTableSpecificationHtml::OutputHtml(out.path(), SchemaEntries("S"), conn, {});
    EXPECT_EQ(HtmlFaults(out.path()), "");
    // Each page in tables is checked, and none may hold a raw script tag.
    for (const auto& entry : fs::directory_iterator(out.file("tables"))) {
        if (entry.path().extension() != ".html") continue;
        const std::string html = ReadBytes(entry.path());
        EXPECT_EQ(html.find("<script"), std::string::npos);
        EXPECT_NE(html.find("<th>&lt;script&gt;alert(1)&lt;/script&gt;</th>"), std::string::npos);
        EXPECT_NE(html.find("\xEF\xBF\xBDremark"), std::string::npos);
        // The split literal keeps "\xBD" and "b" apart, for the same hex-escape reason.
        EXPECT_NE(html.find("<td>a\xEF\xBF\xBD"
                            "b</td>"),
                  std::string::npos);
        EXPECT_NE(html.find("<td>S&#32;.&#32;&lt;script&gt;&amp;x</td>"), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(out.file("index.html")).find("<script"), std::string::npos);
}

// With no entries the menu has no table rows, and the frame points at the tables folder itself
// because there is no first page.
TEST_F(DocumentSet, EmptyListWritesAnIndexWithoutEntries)
{
    TTableSpecificationHtml::OutputHtml(out.path(), {}, conn, {});
    const std::string index = ReadBytes(out.file("index.html"));
    EXPECT_EQ(index.find("menu-tableinfo\""), std::string::npos);
    EXPECT_NE(index.find("frameborder=\"no\" src=\"tables/\"></iframe>"), std::string::npos);
    EXPECT_TRUE(fs::exists(out.file("tables/kdn2.css")));
}

// The output folder is two levels short. The error names the tables folder it could not use, and
// no folder is created along the way.
TEST_F(DocumentSet, MissingOutputFolderFailsBeforeAnyFile)
{
    dialect.Tables = {NamedTable("S", "T")};
    try {
        TTableSpecificationHtml::OutputHtml(out.file("none/deeper"), NamedEntries({"S.T"}), conn, {});
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(out.file("none/deeper/tables")), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(out.file("none")));
}

// ---- Sections ----

TEST(Sections, PrimaryKeyColumnsAreMatchedWholeName)
{
    // Primary key columns are compared by whole name, so ID inside ORDER_ID and NO inside LINE_NO
    // do not count. The cell two lines below a name joins Yes, for not null, with (PK).
    TColumnList columns;
    columns.PrimaryKeys = "ORDER_ID,LINE_NO";
    struct Case {
        const char* name;
        bool notNull;
        const char* cell;
    } cases[] = {
        {"ORDER_ID", true, "<td>Yes (PK)</td>"},
        {"LINE_NO", false, "<td>(PK)</td>"},
        {"ID", true, "<td>Yes</td>"},
        {"NO", false, "<td></td>"},
    };
    for (const auto& c : cases) columns.AddColumnInfo(DocColumn(c.name, "INT", c.notNull));
    // ColumnInfoTag's output is split into lines so that each case can find its name row and then
    // its not-null cell two lines below.
    const TStringList lines = SplitLines(TTableSpecificationHtml::ColumnInfoTag(columns, {}, {}));
    for (const auto& c : cases) {
        const auto at = std::find(lines.begin(), lines.end(), std::string("\t\t\t<td>") + c.name + "</td>");
        ASSERT_NE(at, lines.end()) << c.name;
        EXPECT_EQ(*(at + 2), std::string("\t\t\t") + c.cell) << c.name;
    }
}

// The trigger block is built for schema "dbo". A trigger in that schema shows its bare name, while
// "DBO" differs by case and so shows as DBO.T3. Events are joined by commas, with update columns
// in parentheses. A trigger with ttUnknown timing has empty event and timing cells.
TEST(Sections, TriggerEventsTimingsAndNames)
{
    TTriggerList triggers;
    struct Case {
        const char* schema;
        bool ins, upd, del;
        const char* columns;
        TTriggerTiming timing;
        const char *name, *events, *timingText;
    } cases[] = {
        {"dbo", false, false, false, "", ttUnknown, "T0", "", ""},
        {"dbo", true, true, false, "", ttBeforeStatement, "T1", "Insert,Update", "Before&#32;statement"},
        {"dbo", false, true, true, "A,B", ttBeforeRow, "T2", "Update(A,B),Delete", "Before&#32;row"},
        {"DBO", true, false, false, "", ttAfterRow, "DBO.T3", "Insert", "After&#32;row"},
        {"dbo", false, false, true, "", ttAfterStatement, "T4", "Delete", "After&#32;statement"},
        {"dbo", true, false, false, "", ttInsteadOf, "T5", "Insert", "Instead&#32;of"},
        {"dbo", true, false, false, "", ttCompound, "T6", "Insert", "Compound"},
    };
    // Triggers are named T0, T1, … in case order, matching the expected names.
    int n = 0;
    for (const auto& c : cases) {
        const std::string bare = "T" + std::to_string(n++);
        triggers.AddTrigger(std::string(c.schema) + "." + bare, c.schema, bare, "", "", "", c.columns, c.ins, c.upd,
                            c.del, c.timing, true, true, "", false);
    }
    const std::string block = TTableSpecificationHtml::TriggerInfoTag(triggers, "dbo");
    n = 0;
    for (const auto& c : cases) {
        // Each expected row holds a 1-based number cell, the name, events and timing, and a final
        // empty cell.
        const std::string row = fmt::format(
            "\t\t<tr>\r\n\t\t\t<td class=\"number-format\">{}</td>\r\n\t\t\t<td>{}</td>\r\n\t\t\t<td>{}</td>\r\n"
            "\t\t\t<td>{}</td>\r\n\t\t\t<td></td>\r\n\t\t</tr>\r\n",
            ++n, c.name, c.events, c.timingText);
        EXPECT_NE(block.find(row), std::string::npos) << row;
    }
}

// The third flag makes U1's cell show the constraint label in place of Yes. An index without an
// option gets an empty option cell, while I3's option text is escaped.
TEST(Sections, UniqueConstraintWinsOverUniqueAndEmptyOptionIsAnEmptyCell)
{
    TIndexList indexes;
    indexes.AddIndexInfo("U1", std::string_view("A"), false, true, true);
    indexes.AddIndexInfo("U2", std::string_view("B"), false, true, false);
    indexes.AddIndexInfo("I3", std::string_view("C"), false, false, false).Option = "USING gin";
    const std::string block = TTableSpecificationHtml::IndexInfoTag(indexes);
    EXPECT_NE(block.find("<td>U1</td>\r\n\t\t\t<td>A</td>\r\n\t\t\t<td>制約</td>\r\n\t\t\t<td></td>"),
              std::string::npos);
    EXPECT_NE(block.find("<td>U2</td>\r\n\t\t\t<td>B</td>\r\n\t\t\t<td>Yes</td>"), std::string::npos);
    EXPECT_NE(block.find("<td>I3</td>\r\n\t\t\t<td>C</td>\r\n\t\t\t<td></td>\r\n\t\t\t<td>USING&#32;gin</td>"),
              std::string::npos);
}

TEST(Sections, PropertyLinesSplitAtTheFirstEqualsSign)
{
    // Each line is split at its first "=" only, so "a=b=c" gives a and b=c. "none", the second
    // row, has no "=", so both of its cells are empty, and "=v" has an empty name.
    const std::string block = TTableSpecificationHtml::PropertiesTag({"a=b=c", "none", "=v"});
    EXPECT_NE(block.find("<td>a</td>\r\n\t\t\t<td>b=c</td>"), std::string::npos);
    EXPECT_NE(block.find("<td class=\"number-format\">2</td>\r\n\t\t\t<td></td>\r\n\t\t\t<td></td>"),
              std::string::npos);
    EXPECT_NE(block.find("<td></td>\r\n\t\t\t<td>v</td>"), std::string::npos);
}

} // namespace
} // namespace kdn2::test
