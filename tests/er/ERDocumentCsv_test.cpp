// The five entity list exports of an ER document: golden files pinning quoting, the schema split, cardinalities,
// CR LF, the byte-order mark and Shift_JIS; the rules for names, lists and characters an encoding cannot hold.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "base/uConvert.h"
#include "base/uTextFile.h"
#include "er/ERHelperSupport.h"
#include "support/ProgramRunner.h"
#include "support/Golden.h"

namespace kdn2::test {
namespace {

// Tests the five CSV exports of TERDocument: the entity list, attributes, indexes, relationships
// and domains. A fixture builds one sales diagram full of quoting traps, writes all five files
// through WriteAll and compares them with golden files. Output is checked in UTF-8 with its
// byte-order mark and in Shift_JIS; a file written without an encoding must equal the UTF-8 golden
// minus its first three bytes. Other tests cover an empty name list, a character Shift_JIS cannot
// hold, and QuoteCsvField and SplitSchemaName. kCsvData ends in a slash so golden file names are
// appended directly.
const std::string kCsvData = std::string(kdn2::test::TestDataDir()) + "/er/csv/";

void ExpectCsvGolden(const std::string& actualPath, const std::string& goldenName)
{
    ExpectGoldenFile(actualPath, kCsvData + goldenName);
}

// Runs fn and returns the message of any std::exception it throws, or "(no error)" when it
// returns, so a failure and its text are checked with one EXPECT_EQ.
std::string CsvError(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Counts CR LF pairs without overlap, resuming the search two bytes past each match; the exports
// end every line with CR LF, the last included, so the count is the number of lines.
int CrLfCount(const std::string& text)
{
    int n = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
    return n;
}

// A sales diagram with every awkward field the exports meet.
class EntityCsv : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The project name holds a comma, so any field carrying it must be quoted.
        doc.ProjectName = "販売, 管理";
        // A dotted name, which the exports split into schema and table, with a logical name
        // holding double quotes.
        TEREntity& orders = *AddEntity(doc, "sales.ORDERS", "注文 \"見出し\"");
        // A CR LF inside a field, which must stay within one quoted field.
        orders.Comment = "line one\r\nline two";
        orders.Tag = "t1";
        // A key attribute of key index 0 that refers to the user domain ID and is not null.
        AddAttribute(orders, "ORDER_ID", "*ID", 0, "注文ID", "", true);
        TERAttribute* note = AddAttribute(orders, "NOTE", "VARCHAR(200)", -1, "備考", "自由, 記入");
        note->DefaultValue = "'x'";
        // A disabled attribute.
        AddAttribute(orders, "OLD", "INT")->Enable = false;
        // A unique index with a descending column and an option, a unique constraint and a plain
        // two-column index.
        orders.AddIndex("IX_NOTE", 1, "NOTE desc", "tablespace ts");
        orders.AddIndex("UQ_ORDER", 2, "ORDER_ID", "");
        orders.AddIndex("IX_PLAIN", 0, "NOTE,ORDER_ID", "");
        TEREntity& customer = *AddEntity(doc, "CUSTOMER", "顧客");
        AddAttribute(customer, "CUSTOMER_ID", "*ID", 0, "顧客ID", "", true);
        // A view with a comment, a NoDDL entity and two entities left out of the name list.
        AddEntity<TERView>(doc, "V_ORDERS", "注文一覧")->Comment = "ビュー";
        AddEntity(doc, "HIDDEN", "隠す")->NoDDL = true;
        AddEntity(doc, "OTHER_A");
        AddEntity(doc, "OTHER_B");

        // A relationship with a dotted name, a rtFixedN child end of cardinality 3, a caption with
        // quotes and an ON UPDATE rule.
        TERRelation* places =
            AddRelation(doc, "CUSTOMER", "sales.ORDERS", "CUSTOMER_ID", "CUSTOMER_ID", "sales.FK_ORDERS");
        places->RelationType1 = rtOne;
        places->RelationType2 = rtFixedN;
        places->Cardinarity2 = "3";
        places->RelationCaption = "places \"many\"";
        places->FkOnUpdateOption = "ON UPDATE CASCADE";
        // Links the view to the NoDDL entity, with ends rtZeroOne and rtOneUpper and an ON DELETE
        // rule.
        TERRelation* loose = AddRelation(doc, "V_ORDERS", "HIDDEN", "A", "B", "R2");
        loose->RelationType1 = rtZeroOne;
        loose->RelationType2 = rtOneUpper;
        loose->FkOnDeleteOption = "ON DELETE SET NULL";
        // Joins two entities absent from the name list, with a first end of rtNoDraw.
        TERRelation* none = AddRelation(doc, "OTHER_A", "OTHER_B", "A", "B", "R_OTHERS");
        none->RelationType1 = rtNoDraw;

        AddDomain(doc, "ID", "@INT", "ID", "識別子");
        // A domain with no column name and a comment holding a bare LF.
        AddDomain(doc, "MEMO", "@VARCHAR(200)", "", "長い\n説明");

        // A common attribute, which the attribute export includes only when asked.
        auto common = std::make_unique<TERAttribute>();
        common->PName = "CREATED";
        common->DataType = "@DATETIME";
        common->NotNull = true;
        doc.CommonAttributes().AddAttribute(std::move(common));
    }

    // Writes all five files with one encoding, named after the export and the suffix.
    void WriteAll(const std::string& suffix, const TEncoding* encoding, bool common = false)
    {
        // Every export gets the same name list; the domains file does not depend on it.
        doc.OutputEntityListCSV(names, out.file("entities" + suffix), encoding);
        doc.OutputEntityAttributeCSV(names, out.file("attributes" + suffix), encoding, common);
        doc.OutputEntityIndexCSV(names, out.file("indexes" + suffix), encoding);
        doc.OutputEntityRelationCSV(names, out.file("relations" + suffix), encoding);
        doc.OutputEntityDomainCSV(names, out.file("domains" + suffix), encoding);
    }

    TERDocument doc;
    // A name in another case, a repeat, a NoDDL entity and a name without entity.
    TStringList names = {"sales.ORDERS", "customer", "V_ORDERS", "HIDDEN", "NOPE", "CUSTOMER"};
    // Temporary folder for the written files; out.file(name) gives a path inside it.
    TempDir out;
};

TEST_F(EntityCsv, UTF8WithItsMarkMatchesTheGoldenFiles)
{
    // With the UTF-8 encoding the files start with its byte-order mark, as the golden files do.
    WriteAll(".csv", GetEncodingByName("UTF-8"));
    for (const char* name : {"entities.csv", "attributes.csv", "indexes.csv", "relations.csv", "domains.csv"})
        ExpectCsvGolden(out.file(name), name);
    // The attribute export with common columns has its own golden file.
    doc.OutputEntityAttributeCSV(names, out.file("attributes-common.csv"), GetEncodingByName("UTF-8"), true);
    ExpectCsvGolden(out.file("attributes-common.csv"), "attributes-common.csv");
}

TEST_F(EntityCsv, ShiftJISAndTheLocaleCharset)
{
    WriteAll(".sjis.csv", GetEncodingByName("Shift_JIS"));
    ExpectCsvGolden(out.file("entities.sjis.csv"), "entities.sjis.csv");
    // Without an encoding: the locale's charset (UTF-8 in the test environment) and no mark.
    WriteAll(".plain.csv", nullptr);
    const std::string plain = ReadBytes(out.file("entities.plain.csv"));
    const std::string marked = ReadBytes(kCsvData + "entities.csv");
    // The UTF-8 byte-order mark is three bytes, so the plain file must equal the golden file after
    // them.
    EXPECT_EQ(plain, marked.substr(3));
}

TEST_F(EntityCsv, EmptyListsAndCharactersTheEncodingCannotHold)
{
    // An empty name list still writes every file with its header line.
    names.clear();
    WriteAll(".empty.csv", nullptr);
    EXPECT_EQ(ReadBytes(out.file("entities.empty.csv")),
              "TABLE_CATALOG,TABLE_SCHEMA,TABLE_NAME,LOGICAL_NAME,TABLE_TYPE,DESCRIPTION,TAG\r\n");
    // The relationship file holds only its header line.
    EXPECT_EQ(CrLfCount(ReadBytes(out.file("relations.empty.csv"))), 1);
    // The domains do not depend on the list.
    EXPECT_EQ(CrLfCount(ReadBytes(out.file("domains.empty.csv"))), 3);

    // The name list holds one entity, whose logical name gets a character Shift_JIS has no code
    // for.
    names = {"CUSTOMER"};
    doc.SearchEntity("CUSTOMER")->SetLName("顧客 😀");
    const std::string path = out.file("lost.csv");
    // The error names the character, its code point, the line (2, the first after the header), the
    // path and the encoding.
    EXPECT_EQ(CsvError([&] { doc.OutputEntityListCSV(names, path, GetEncodingByName("Shift_JIS")); }),
              "Cannot write the character '😀' (U+1F600) of line 2 to '" + path + "' in Shift_JIS.");
    // After that failure no file is left at the path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(EntityCsvFields, QuotingAndSchemaSplit)
{
    // A field is quoted when it holds a comma, a double quote, CR or LF, and inner quotes are
    // doubled; an empty field and one with only letters and spaces stay bare.
    const std::pair<const char*, const char*> quoted[] = {
        {"", ""},
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"l1\r\nl2", "\"l1\r\nl2\""},
        {"lf\n", "\"lf\n\""},
        {"blank text", "blank text"},
    };
    for (const auto& [in, expected] : quoted) EXPECT_EQ(QuoteCsvField(in), expected) << in;
    // The split is at the first dot: the part before it is the schema and the rest the table. With
    // no dot, or only a leading one, the schema is empty.
    const std::tuple<const char*, const char*, const char*> split[] = {
        {"sales.ORDERS", "sales", "ORDERS"},
        {"ORDERS", "", "ORDERS"},
        {"a.b.c", "a", "b.c"},
        {".x", "", "x"},
    };
    for (const auto& [in, schema, table] : split) {
        std::string s, t;
        SplitSchemaName(in, s, t);
        EXPECT_EQ(s, schema) << in;
        EXPECT_EQ(t, table) << in;
    }
}

} // namespace
} // namespace kdn2::test
