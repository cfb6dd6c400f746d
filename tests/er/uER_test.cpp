// The ER model: shared helpers, domain decoder, document upkeep, sections and the whole file.
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "er/uER.h"
#include "er/uERShapes.h"
#include "er/uERSubtype.h"
#include "er/uERTarget.h"
#include "er/uERView.h"
#include "support/ProgramRunner.h"

using namespace kdn2;

namespace {

// Tests the ER model: the shared text helpers for integers, rounding, colours, comma lists and
// indexed name patterns, and TERDomainDecoder for every target. It covers TERDocument's defaults,
// target names, z-order upkeep, naming and deletion, and the section readers and writers of
// entities, relationships and [Manager], with errors that name the file line. Whole files are read
// in several encodings and line ends. Further tests cover the view column parser, subtype key
// passing and the dependency and z-order sorts. ErError returns the message of an Exception, or
// "(no error)" when none is thrown.
std::string ErError(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Splits text into lines with SplitLines, as the section and document loaders take a TStringList.
TStringList Lines(std::string_view text) { return SplitLines(text); }

// Ends every line with LF, the last included, so saved lines can be loaded back as one text.
std::string Joined(const TStringList& lines)
{
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

const std::string kErData = kdn2::test::TestDataDir();

} // namespace

TEST(ERCommon, IntegerReader)
{
    const struct {
        const char* text;
        int32_t value;
    } ok[] = {{"15", 15},        {" 15", 15},       {"-3", -3},
              {"$FF", 255},      {"x10", 16},       {"0x10", 16},
              {"$FFFFFFFF", -1}, {"$FFFFFFFE", -2}, {"-2147483648", INT32_MIN},
              {"X1f", 31},       {"-$1", -1}};
    for (const auto& c : ok) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    // A fraction, a trailing space, an empty or prefix-only text, a value beyond 32 bits
    // (2147483648, nine hex digits) or trailing letters each throw EConvertError.
    for (const char* bad : {"15.5", "15 ", "", "$", "abc", "2147483648", "$1FFFFFFFF", "1x", "0x", "x"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
}

TEST(ERCommon, RoundingNumbersAndColours)
{
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    // A whole number prints with no decimal part.
    EXPECT_EQ(ERFloatToStr(9), "9");
    EXPECT_EQ(ERFloatToStr(10.5), "10.5");
    EXPECT_DOUBLE_EQ(ERStrToFloat("10.5"), 10.5);
    // "$" then the given number of hex digits; -2 in eight digits shows its two's-complement bits.
    EXPECT_EQ(ColorToHexText(0xFFFFFF, 6), "$FFFFFF");
    EXPECT_EQ(ColorToHexText(-2, 8), "$FFFFFFFE");
    // Upper-casing maps ß to SS; SameText does not match Ä with ä, while SameTextUnicode does.
    EXPECT_EQ(UpperCaseUnicode("straße"), "STRASSE");
    EXPECT_TRUE(SameTextUnicode("ÄBC", "äbc"));
    EXPECT_FALSE(SameText("ÄBC", "äbc"));
}

TEST(ERCommon, CommaLists)
{
    // True splits only at commas, keeping spaces inside items; false also splits at spaces.
    EXPECT_EQ(SplitCommaText("A B,C", true), (TStringList{"A B", "C"}));
    EXPECT_EQ(SplitCommaText("A B,C", false), (TStringList{"A", "B", "C"}));
    // A quoted item may hold commas and doubled quotes, and a trailing comma gives a last empty
    // item.
    EXPECT_EQ(SplitCommaText("\"a,\"\"b\",", true), (TStringList{"a,\"b", ""}));
    EXPECT_EQ(SplitCommaText("A,,B", true), (TStringList{"A", "", "B"}));
    // Joining with false quotes an item that holds a space; with true it leaves it bare.
    EXPECT_EQ(JoinCommaText({"A B", "C"}, false), "\"A B\",C");
    EXPECT_EQ(JoinCommaText({"A B", "C"}, true), "A B,C");
    // A lone empty item is written as a pair of quotes, while an empty item after B leaves only
    // the comma.
    EXPECT_EQ(JoinCommaText({""}, true), "\"\"");
    EXPECT_EQ(JoinCommaText({"B", ""}, false), "B,");
}

TEST(ERCommon, NamePatternsExpandOrFailCleanly)
{
    // "%0:s" takes argument 0 as a string and "%1:d" argument 1 as an integer; a plain "%s" takes
    // the next argument and "%%" is a literal percent.
    EXPECT_EQ(FormatIndexed("%0:s_IX%1:d", {std::string("EMP"), int64_t{2}}), "EMP_IX2");
    EXPECT_EQ(FormatIndexed("%s_PKC", {std::string("EMP"), int64_t{0}}), "EMP_PKC");
    EXPECT_EQ(FormatIndexed("100%%_%0:s", {std::string("T")}), "100%_T");
    // A type that does not fit its argument, an index past the arguments, an unknown type letter,
    // a lone "%" and the last pattern each throw one message naming the pattern.
    for (const char* bad : {"%0:d_IX", "%5:s", "%0:n", "%", "%0:s%n%n%n"})
        EXPECT_EQ(ErError([&] {
                      FormatIndexed(bad, {std::string("EMP"), int64_t{1}});
                  }),
                  fmt::format("Format '{}' invalid or incompatible with argument", bad))
            << bad;
}

TEST(ERDomainDecoder, EveryTarget)
{
    // Each row gives a target and its spelling of VARCHAR(20), DECIMAL(10,2), DATE and BOOLEAN.
    const struct {
        TRDBMSType type;
        const char* varchar20;
        const char* decimal;
        const char* date;
        const char* boolean;
    } cases[] = {
        {rtOracle, "VARCHAR2(20)", "NUMBER(10,2)", "DATE", "NUMBER(1)"},
        {rtDB2, "VARCHAR(20)", "DECIMAL(10,2)", "DATE", "BOOLEAN"},
        {rtSQLServer2000, "VARCHAR(20)", "DECIMAL(10,2)", "DATETIME", "BIT"},
        {rtSQLServer2005, "VARCHAR(20)", "DECIMAL(10,2)", "DATETIME", "BIT"},
        {rtSQLServer2008, "VARCHAR(20)", "DECIMAL(10,2)", "DATE", "BIT"},
        {rtSQLServer2016, "VARCHAR(20)", "DECIMAL(10,2)", "DATE", "BIT"},
        {rtMySQL, "VARCHAR(20)", "DECIMAL(10,2)", "DATE", "BOOLEAN"},
        {rtPostgreSQL, "character varying(20)", "numeric(10,2)", "date", "BOOLEAN"},
    };
    for (const auto& c : cases) {
        TERDomainDecoder d(c.type, true, true);
        EXPECT_EQ(d.DecodeType(nullptr, "@VARCHAR(20)", "F"), c.varchar20);
        EXPECT_EQ(d.DecodeType(nullptr, "@DECIMAL(10,2)", "F"), c.decimal);
        EXPECT_EQ(d.DecodeType(nullptr, "@DATE", "F"), c.date);
        EXPECT_EQ(d.DecodeType(nullptr, "@BOOLEAN", "F"), c.boolean);
        // A type without the "@" default-domain mark passes through unchanged.
        EXPECT_EQ(d.DecodeType(nullptr, "VARCHAR(20)", "F"), "VARCHAR(20)");
    }
    // With the second flag false, DECIMAL becomes REAL on SQL Server 2016; with the third flag
    // false, MySQL's DECIMAL(10,2) becomes DOUBLE(10,2).
    EXPECT_EQ(TERDomainDecoder(rtSQLServer2016, false, true).DecodeType(nullptr, "@DECIMAL(10,2)", ""), "REAL");
    EXPECT_EQ(TERDomainDecoder(rtMySQL, true, false).DecodeType(nullptr, "@DECIMAL(10,2)", ""), "DOUBLE(10,2)");
    // FLOAT(24) becomes REAL on SQL Server 2008 but keeps its size on PostgreSQL.
    EXPECT_EQ(TERDomainDecoder(rtSQLServer2008, true, true).DecodeType(nullptr, "@FLOAT(24)", ""), "REAL");
    EXPECT_EQ(TERDomainDecoder(rtPostgreSQL, true, true).DecodeType(nullptr, "@FLOAT(24)", ""), "float(24)");
    // A type that carries its own size takes no second one.
    EXPECT_EQ(TERDomainDecoder(rtOracle, true, true).DecodeType(nullptr, "@INT(5)", ""), "NUMBER(10)");
}

TEST(ERDomainDecoder, UserDomainsAndErrors)
{
    TERDomain money;
    money.Name = "MONEY";
    money.DataType = "@DECIMAL(12,2)";
    // A domain with no data type is reported as not found when referenced.
    TERDomain empty;
    empty.Name = "EMPTY";
    TERDomainDictionary dic{{"MONEY", &money}, {"EMPTY", &empty}};
    TERDomainDecoder pg(rtPostgreSQL, true, true);
    EXPECT_EQ(pg.DecodeType(&dic, "*MONEY", "F"), "numeric(12,2)");
    EXPECT_EQ(ErError([&] { pg.DecodeType(&dic, "*EMPTY", "F"); }),
              "ユーザー定義ドメイン [EMPTY] が見つかりません。: F");
    // A bare "*" names an empty domain, and with no dictionary the lookup fails.
    EXPECT_EQ(ErError([&] { pg.DecodeType(nullptr, "*", "F"); }), "ユーザー定義ドメイン [] が見つかりません。: F");
    // Default-domain names match case-sensitively, so "varchar" fails. The name runs up to "(", so
    // a space before it stays part of the name.
    EXPECT_EQ(ErError([&] { pg.DecodeType(nullptr, "@varchar(20)", "COL"); }),
              "デフォルトドメイン [varchar] が見つかりません。: COL");
    EXPECT_EQ(ErError([&] { pg.DecodeType(nullptr, "@VARCHAR (20)", "COL"); }),
              "デフォルトドメイン [VARCHAR ] が見つかりません。: COL");
}

TEST(ERDocument, Defaults)
{
    TERDocument doc;
    // A new document has one page, Main, which is also current.
    ASSERT_EQ(doc.Pages().size(), 1u);
    EXPECT_EQ(doc.Pages()[0].Name, "Main");
    EXPECT_EQ(doc.CurrentPage(), "Main");
    EXPECT_EQ(doc.GetPageInfo(0)->PaperSize(), psA3Landscape);
    EXPECT_EQ(doc.GetPageInfo(0)->Width(), 4100);
    EXPECT_EQ(doc.GetPageInfo(0)->ViewMode, vmAttribute);
    EXPECT_EQ(doc.Width_(), 2870);
    EXPECT_EQ(doc.Height_(), 2000);
    EXPECT_EQ(doc.RDBMSType(), rtOracle);
    EXPECT_FALSE(doc.Modified);
    // The page is found case-insensitively, but the current name is stored as given.
    doc.SetCurrentPage("main");
    EXPECT_EQ(doc.CurrentPage(), "main");
    EXPECT_EQ(ErError([&] { doc.SetCurrentPage("Other"); }), "ページが見つかりません。 : Other");
    // On an empty document GetObj(0) gives null, while a negative index throws.
    EXPECT_EQ(doc.GetObj(0), nullptr);
    EXPECT_THROW(doc.GetObj(-1), Exception);
    // L2P(254) gives 96, and P2L(96) gives 254 back.
    EXPECT_FLOAT_EQ(doc.L2P(254), 96.0f);
    EXPECT_EQ(doc.P2L(96.0f), 254);
    doc.SetPaperSize_old(psB1Portrait);
    EXPECT_EQ(doc.PaperSize_old(), psA4Landscape);
}

TEST(ERDocument, TargetNameRecreatesDecoder)
{
    TERDocument doc;
    // A short name is accepted and stored as the full label, and the domain decoder is rebuilt for
    // the new target.
    doc.SetRDBMSTypeName("pgsql");
    EXPECT_EQ(doc.RDBMSType(), rtPostgreSQL);
    EXPECT_EQ(doc.RDBMSTypeName(), "PostgreSQL");
    EXPECT_EQ(doc.DomainDecoder().RDBMSType(), rtPostgreSQL);
    EXPECT_EQ(doc.DecodeUserAndDefaultDomain("@VARCHAR(5)"), "character varying(5)");
    doc.SetRDBMSTypeName("Microsoft SQL Server 2016 \xEF\xBD\x9E");
    EXPECT_EQ(doc.RDBMSType(), rtSQLServer2016);
    // An unknown name leaves the target as it was, here SQL Server 2016.
    doc.SetRDBMSTypeName("Sybase");
    EXPECT_EQ(doc.RDBMSType(), rtSQLServer2016);
    EXPECT_EQ(TERDocument::GetRDBMSTypeName(8), "");
}

// Each target answers for its own ordinal, and its stored name and its label lead back to it although the words
// of one SQL Server version are contained in another's.
TEST(ERTarget, EveryTargetIsFoundByItsOwnNames)
{
    for (int i = 0; i < kRDBMSTypeCount; ++i) {
        const TRDBMSType type = static_cast<TRDBMSType>(i);
        EXPECT_EQ(ERTargetOf(type).Type, type) << i;
        for (const std::string& name : {RDBMSTypeNameOf(i), RDBMSTypeLabelOf(i)}) {
            TERDocument doc;
            // The document starts on a different target, so a name that fails to match cannot pass
            // by leaving the old value.
            doc.SetRDBMSType(type == rtOracle ? rtPostgreSQL : rtOracle);
            doc.SetRDBMSTypeName(name);
            EXPECT_EQ(doc.RDBMSType(), type) << name;
            EXPECT_EQ(doc.RDBMSTypeName(), RDBMSTypeLabelOf(i)) << name;
        }
    }
    // MSSQL and SQL Server without a year pick 2016, names with a year pick that year, and
    // "db2/400" picks DB2.
    const std::pair<const char*, TRDBMSType> words[] = {
        {"mssql2000", rtSQLServer2000}, {"MSSQL2005", rtSQLServer2005},  {"sql server 2008 r2", rtSQLServer2008},
        {"MSSQL", rtSQLServer2016},     {"SQL Server", rtSQLServer2016}, {"db2/400", rtDB2},
    };
    for (const auto& [word, type] : words) {
        TERDocument doc;
        doc.SetRDBMSTypeName(word);
        EXPECT_EQ(doc.RDBMSType(), type) << word;
    }
    // An ordinal past the last target throws.
    EXPECT_THROW(ERTargetOf(static_cast<TRDBMSType>(kRDBMSTypeCount)), Exception);
}

TEST(ERDocument, ZOrderUpkeep)
{
    TERDocument doc;
    // Appended objects take z-orders counting down from -1.
    TERObject* a = doc.AddObj(std::make_unique<TERComment>(&doc));
    TERObject* b = doc.AddObj(std::make_unique<TERComment>(&doc));
    TERObject* c = doc.AddObj(std::make_unique<TERComment>(&doc));
    EXPECT_EQ(a->ZOrder, -1);
    EXPECT_EQ(b->ZOrder, -2);
    EXPECT_EQ(c->ZOrder, -3);
    EXPECT_EQ(doc.MinZOrder(), -3);
    TERObject* top = doc.InsertObj(0, std::make_unique<TERComment>(&doc));
    EXPECT_EQ(top->ZOrder, 1);
    // After the second insert all five are renumbered from the back: c at the end gets 0, mid 3
    // and top at the front 4.
    TERObject* mid = doc.InsertObj(1, std::make_unique<TERComment>(&doc));
    EXPECT_EQ(top->ZOrder, 4);
    EXPECT_EQ(mid->ZOrder, 3);
    EXPECT_EQ(c->ZOrder, 0);
    EXPECT_EQ(doc.MaxZOrder(), 5);
    // An emptied slot is skipped, and handed back to the caller.
    std::unique_ptr<TERObject> taken = doc.DelObj(2);
    EXPECT_EQ(taken.get(), a);
    // DelObj left a null slot; renumbering and then updating the bounds gives 0 and 4.
    doc.RenumZOrder();
    doc.UpdateMinMaxZOrder();
    EXPECT_EQ(doc.MinZOrder(), 0);
    EXPECT_EQ(doc.MaxZOrder(), 4);
    // Extreme z-orders are compared, not subtracted.
    top->ZOrder = INT32_MIN;
    c->ZOrder = INT32_MAX;
    // Sorting puts the highest z-order first and the null slot last.
    doc.SortZOrder();
    EXPECT_EQ(doc.GetObj(0), c);
    EXPECT_EQ(doc.GetObj(4), nullptr);
}

TEST(ERDocument, DeletingAnEntityTakesItsRelationships)
{
    TERDocument doc;
    auto* emp = doc.AddObj(std::make_unique<TEREntity>(&doc, "Emp", ""));
    auto* r1 = doc.AddObj(std::make_unique<TERRelation>(&doc));
    // r1 starts at "Emp" and r2 ends at "EMP"; names match case-insensitively, so deleting Emp
    // takes both.
    r1->SetEntityPName1("Emp");
    r1->SetEntityPName2("X");
    auto* r2 = doc.AddObj(std::make_unique<TERRelation>(&doc));
    r2->SetEntityPName1("Y");
    r2->SetEntityPName2("EMP");
    doc.DelAndFreeObj(emp);
    // Deletion leaves null slots with the count unchanged; PackNullObjects removes them.
    EXPECT_EQ(doc.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(doc.GetObj(i), nullptr);
    doc.PackNullObjects();
    EXPECT_EQ(doc.Count(), 0);
}

TEST(ERDocument, NewEntityNamesAndSearch)
{
    TERDocument doc;
    doc.AddObj(std::make_unique<TEREntity>(&doc, "NEW_ENTITY1", ""));
    doc.AddObj(std::make_unique<TEREntity>(&doc, "new_entity2", ""));
    // Existing names compare case-insensitively, so after NEW_ENTITY1 and new_entity2 the next
    // free number is 3.
    EXPECT_EQ(doc.SearchNewEntityName("NEW_ENTITY"), "NEW_ENTITY3");
    // An entity added with an empty name receives the generated name.
    auto* e = doc.AddObj(std::make_unique<TEREntity>(&doc, "", ""));
    EXPECT_EQ(e->PName(), "NEW_ENTITY3");
    EXPECT_EQ(doc.SearchEntity("new_entity3"), e);
    e->SetPName("CUSTOMER");
    EXPECT_EQ(doc.SearchEntity("customer"), e);
    EXPECT_EQ(doc.SearchEntity("NEW_ENTITY3"), nullptr);
    // A schema prefix is not stripped, so dbo.CUSTOMER finds nothing.
    EXPECT_EQ(doc.SearchEntity("dbo.CUSTOMER"), nullptr);
}

namespace {

// Loads one section into a document that has a second page "Sub"; the header is file line 10.
template <class T>
T* LoadSection(TERDocument& doc, std::string_view text, std::unique_ptr<T> obj)
{
    T* raw = doc.AddObj(std::move(obj));
    raw->Load(Lines(text), 10);
    return raw;
}

} // namespace

TEST(EREntity, SaveThenLoadKeepsEveryField)
{
    TERDocument doc;
    doc.AddPage("Sub");
    auto* e = doc.AddObj(std::make_unique<TEREntity>(&doc, "EMP", "社員"));
    // CR LF, both kinds of quote and a backslash must survive the escaping of the saved text.
    e->Comment = "line1\r\nline2 \"q\" 'x' \\";
    e->TableInnerOption = "inner";
    e->TableOption = "tablespace t";
    e->NoDDL = true;
    e->UsingCommonAttributes = false;
    e->EffectMode = emGradation;
    e->Tag = "tag,1";
    e->Color = 0x123456;
    e->BkColor = 0xABCDEF;
    e->ModifiedDateTime = "2024/01/02 03:04:05";
    e->ZOrder = 7;
    // Main gets a position with a size; Sub gets only left and top, left being 10.5.
    e->SetPosition("Main", 100, 250, 300, 80);
    e->SetPosition("Sub", 10.5f, 20);
    auto a = std::make_unique<TERAttribute>();
    a->LName = "番号";
    a->PName = "ID";
    a->DataType = "@INT";
    a->NotNull = true;
    a->KeyIdx = 0;
    a->DefaultValue = "getdate(1, 2)";
    a->Comment = "c,\"x\"";
    a->Color = -2;
    a->Option = "identity";
    e->Attributes().AddAttribute(std::move(a));
    auto b = std::make_unique<TERAttribute>();
    b->PName = "NAME";
    b->Enable = false;
    e->Attributes().AddAttribute(std::move(b));
    e->AddIndex("IX1", 1, "NAME desc,ID", "with x");
    e->AddIndex("IX2", 2, "ID", "");

    TStringList saved;
    // Saving, loading into a fresh document and saving again must give identical lines; the loaded
    // PName replaces the "*" placeholder.
    e->Save(saved, smComplate);
    TERDocument doc2;
    doc2.AddPage("Sub");
    auto* r = LoadSection(doc2, Joined(saved), std::make_unique<TEREntity>(&doc2, "*", ""));
    TStringList again;
    r->Save(again, smComplate);
    EXPECT_EQ(again, saved);
    EXPECT_EQ(r->PName(), "EMP");
    EXPECT_EQ(r->LName(), "社員");
    EXPECT_EQ(r->Comment, e->Comment);
    EXPECT_EQ(r->Tag, "tag,1");
    EXPECT_TRUE(r->NoDDL);
    EXPECT_FALSE(r->UsingCommonAttributes);
    EXPECT_EQ(r->EffectMode, emGradation);
    EXPECT_EQ(r->BkColor, 0xABCDEF);
    EXPECT_EQ(r->ZOrder, 7);
    ASSERT_EQ(r->AttributeCount(), 2);
    const TERAttribute& ra = *r->GetAttribute(0);
    EXPECT_EQ(ra.DefaultValue, "getdate(1, 2)");
    EXPECT_EQ(ra.Comment, "c,\"x\"");
    EXPECT_EQ(ra.Color, -2);
    EXPECT_EQ(ra.KeyIdx, 0);
    EXPECT_TRUE(ra.NotNull);
    EXPECT_FALSE(r->GetAttribute(1)->Enable);
    ASSERT_EQ(r->IndexCount(), 2);
    EXPECT_EQ(r->GetIndexAttributes(0), "NAME desc,ID");
    EXPECT_EQ(r->GetIndexOption(0), "with x");
    ASSERT_EQ(r->ShowPageCount(), 2);
    // Position names match case-insensitively; Main was given a size, so UseSize is set, and Sub's
    // left of 10.5 comes back as 10.
    EXPECT_TRUE(r->GetPosition("main")->UseSize);
    EXPECT_FLOAT_EQ(r->GetPosition("SUB")->Left, 10);
}

TEST(EREntity, ReadingRules)
{
    TERDocument doc;
    auto* e = LoadSection(doc,
                          "[Entity]\nPName=T\n"
                          "Field=\"L\",\"A\",\"varchar\",\"not null\",,getdate(1, 2),\"cmt\",$FFFFFFFF\n"
                          "Field=\"L\",\"B\",\"\",,,,,,,\"ENABLE,disable\"\n"
                          "Field=\"L\",\"id\"\nField=\"L\",\"ID\"\n"
                          "Index=IX1=1,A,B\nIndex=IX2=9,C\nIndexInfo=\"IX3\",0,\"A\",\"\"\nIndex=IX4=1,A\n"
                          "Position=\"main\",10,20,,5\n",
                          std::make_unique<TEREntity>(&doc, "*", ""));
    EXPECT_EQ(e->GetAttribute(0)->DefaultValue, "getdate(1, 2)");
    EXPECT_EQ(e->GetAttribute(0)->Comment, "cmt");
    // The colour $FFFFFFFF reads as -1.
    EXPECT_EQ(e->GetAttribute(0)->Color, -1);
    EXPECT_TRUE(e->GetAttribute(0)->NotNull);
    // A flags field holding both ENABLE and disable leaves the attribute disabled.
    EXPECT_FALSE(e->GetAttribute(1)->Enable);
    EXPECT_EQ(e->AttributeCount(), 4);
    // "id" and "ID" both load, and the lookup of "ID" returns the earlier one, "id".
    EXPECT_EQ(e->GetAttributeByName("ID"), e->GetAttribute(2));
    // Four index lines give three indexes: IX4, after the IndexInfo line, is not among them, and
    // IX2's type 9 reads as 0.
    ASSERT_EQ(e->IndexCount(), 3);
    EXPECT_EQ(e->GetIndexType(0), 1);
    EXPECT_EQ(e->GetIndexAttributes(0), "A,B");
    EXPECT_EQ(e->GetIndexType(1), 0);
    EXPECT_EQ(e->GetIndexAttributes(1), "C");
    EXPECT_EQ(e->GetIndexName(2), "IX3");
    // The position's page name is stored upper-cased, and with the width left empty UseSize stays
    // false.
    EXPECT_EQ(e->LPositions()[0].Name, "MAIN");
    EXPECT_FALSE(e->GetPosition("Main")->UseSize);
}

TEST(EREntity, ErrorsNameTheirLine)
{
    // Messages count file lines from the header at 10. The cases are: no physical name in a Field,
    // an empty Field, a repeated attribute, PName "*" reported as defined twice, Page/Left/Top
    // keys with no Position, a fractional coordinate, and a short IndexInfo.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[Entity]\nPName=T\nField=\"L\"\nPosition=\"Main\",1,1",
         "ER図ファイルの読み込みでエラーが発生しました。(12 行目) : 属性に物理名が付けられていません。"},
        {"[Entity]\nPName=T\nField=\nPosition=\"Main\",1,1",
         "ER図ファイルの読み込みでエラーが発生しました。(12 行目) : 属性に物理名が付けられていません。"},
        {"[Entity]\nPName=T\nField=\"L\",\"A\"\nField=\"M\",\"A\"\nPosition=\"Main\",1,1",
         "ER図ファイルの読み込みでエラーが発生しました。(13 行目) : A の属性が複数定義されています。"},
        {"[Entity]\nPName=*\nPosition=\"Main\",1,1",
         "ER図ファイルの読み込みでエラーが発生しました。(11 行目) : * のエンティティが複数定義されています。"},
        {"[Entity]\nPName=T\nPage=Main\nLeft=1\nTop=1",
         "ER図ファイルの読み込みでエラーが発生しました。(10 行目) : オブジェクトはどのページにも配置されていません。"},
        {"[Entity]\nPName=T\nPosition=\"Main\",1.5,1",
         "ER図ファイルの読み込みでエラーが発生しました。(12 行目) : '1.5' is not a valid integer value."},
        {"[Entity]\nPName=T\nPosition=\"Main\",1,1\nIndexInfo=\"IX\",1",
         "ER図ファイルの読み込みでエラーが発生しました。(13 行目) : List index out of bounds (2)"},
    };
    // Each case loads into a fresh document.
    for (const auto& c : cases) {
        TERDocument doc;
        EXPECT_EQ(ErError([&] { LoadSection(doc, c.text, std::make_unique<TEREntity>(&doc, "*", "")); }), c.message)
            << c.text;
    }
}

// Mended: a section without a PName= line, or with an empty one, kept the placeholder name and gave DDL such as
// create table "*" or create view  as, with exit code 0. It is the missing-name error at the header's line.
TEST(EREntity, SectionsWithoutANameFailAtTheirHeader)
{
    const std::string message =
        "ER図ファイルの読み込みでエラーが発生しました。(10 行目) : エンティティに物理名(PName)が付けられていません。";
    // Each text is tried as an entity, a view and a subtype, each in its own document.
    const char* const texts[] = {"[X]\nPosition=\"Main\",1,1", "[X]\nPName=\nPosition=\"Main\",1,1"};
    for (const char* text : texts) {
        TERDocument d1, d2, d3;
        EXPECT_EQ(ErError([&] { LoadSection(d1, text, std::make_unique<TEREntity>(&d1, "*", "")); }), message) << text;
        EXPECT_EQ(ErError([&] { LoadSection(d2, text, std::make_unique<TERView>(&d2, "*", "")); }), message) << text;
        EXPECT_EQ(ErError([&] { LoadSection(d3, text, std::make_unique<TERSubtype>(&d3, "*", "")); }), message) << text;
    }
    TERDocument whole;
    EXPECT_EQ(
        ErError([&] {
            whole.OpenDocument(Lines("[Manager]\nPageInfo=\"Main\",2\n[View]\nQuery=select 1\nPosition=\"Main\",1,1\n"),
                               "");
        }),
        "ER図ファイルの読み込みでエラーが発生しました。(3 行目) : エンティティに物理名(PName)が付けられていません。");
}

TEST(EREntity, KeysListsAndUpkeep)
{
    TERDocument doc;
    auto* e = doc.AddObj(std::make_unique<TEREntity>(&doc, "T", ""));
    auto add = [&](const char* name, int key) {
        auto a = std::make_unique<TERAttribute>();
        a->PName = name;
        a->KeyIdx = key;
        e->Attributes().AddAttribute(std::move(a));
    };
    // A has key index 1 and B 0, so the key text is "B,A".
    add("A", 1);
    add("B", 0);
    add("C", -1);
    EXPECT_EQ(e->GetPk(), "B,A");
    EXPECT_EQ(e->GetDDLPk(), "B,A");
    e->AddIndex("IX", 0, "B,A", "");
    e->AddIndex("IX2", 0, "A desc,B", "");
    // Renaming A to X rewrites the index IX, while IX2, whose entry reads "A desc", is left as it
    // was.
    e->NotifyRenameAttributes(e, "T", "A", "X");
    EXPECT_EQ(e->GetIndexAttributes(0), "B,X");
    EXPECT_EQ(e->GetIndexAttributes(1), "A desc,B");
    // The attribute's own name is set here to match the rename.
    e->GetAttribute(0)->PName = "X";
    // Deleting B removes it from both indexes and renumbers the remaining key: X goes from 1 to 0.
    e->DeleteAttributeByName("B");
    EXPECT_EQ(e->GetAttribute(0)->KeyIdx, 0);
    EXPECT_EQ(e->GetIndexAttributes(0), "X");
    EXPECT_EQ(e->GetIndexAttributes(1), "A desc");
    EXPECT_THROW(e->DeleteAttributeByName("NOPE"), Exception);
    // A repeated key number: drawing still gets its text, DDL gets a clear refusal.
    e->GetAttribute(1)->KeyIdx = 0;
    EXPECT_EQ(e->GetPk(), "C,");
    EXPECT_EQ(ErError([&] { e->GetDDLPk(); }), "T の主キー順序 (KeyIdx) 0 が重複しているか欠けています。");
    // Key index 5 with two attributes points past the end, so GetPk throws too.
    e->GetAttribute(1)->KeyIdx = 5;
    EXPECT_EQ(ErError([&] { e->GetPk(); }), "List index out of bounds (5)");
    // CheckAttributes rejects a disabled column and an unknown one, while "X desc" counts as
    // column X.
    e->GetAttribute(1)->Enable = false;
    EXPECT_EQ(ErError([&] { e->CheckAttributes("X,C"); }), "T の C は無効列です。");
    EXPECT_EQ(ErError([&] { e->CheckAttributes("X desc,Q"); }), "Q は T の列名ではありません。");
}

TEST(ERRelation, SaveThenLoadKeepsEveryField)
{
    TERDocument doc;
    doc.AddPage("Sub");
    auto* r = doc.AddObj(std::make_unique<TERRelation>(&doc));
    r->SetEntityPName1("P");
    r->SetEntityPName2("C");
    r->RelationType1 = rtOne;
    r->RelationType2 = rtOneUpper;
    r->Attributes1 = "A,B";
    r->Attributes2 = "\"X Y\",Z";
    r->Cardinarity1 = "1";
    r->Cardinarity2 = "0..n";
    r->RelationCaption = "has \"many\"\r\nlines";
    r->PName = "FK_C";
    r->NoDDL = true;
    r->LineColor = 0xFF;
    r->FkOnDeleteOption = "cascade";
    r->FkOnUpdateOption = "restrict";
    r->ModifiedDateTime = "now";
    r->Dependence = true;
    // Four numbers in the last argument give two connect points.
    r->SetPosition("Main", lmFreeConnect, 5005, 5015, 100, "L", "R", "10;20;30;40");
    r->SetPosition("Sub", lmKO, 1, 2, 3, "R", "L", "");
    TStringList saved;
    r->Save(saved, smComplate);
    // Bar positions are saved in tenths, halves going to even: 5005 gives 500 and 5015 gives 502.
    EXPECT_NE(std::find(saved.begin(), saved.end(), "Bar1=500"), saved.end());
    EXPECT_NE(std::find(saved.begin(), saved.end(), "Bar2=502"), saved.end());

    TERDocument doc2;
    doc2.AddPage("Sub");
    auto* l = LoadSection(doc2, Joined(saved), std::make_unique<TERRelation>(&doc2));
    TStringList again;
    l->Save(again, smComplate);
    EXPECT_EQ(again, saved);
    EXPECT_EQ(l->RelationCaption, r->RelationCaption);
    EXPECT_EQ(l->Attributes2, "\"X Y\",Z");
    ASSERT_NE(l->GetPosition("main"), nullptr);
    EXPECT_EQ(l->GetPosition("main")->ConnectPositions.size(), 2u);
    EXPECT_EQ(l->GetPosition("sub")->LineMode, lmKO);
}

TEST(ERRelation, ReadingRulesAndErrors)
{
    TERDocument doc;
    auto* r = LoadSection(doc,
                          "[Relation]\nEntity1=A\nEntity2=B\nRelationType1=9\nRelationType2=-1\nBar1=250\n"
                          "Position=\"Main\",0,1,2,3,R\nPosition=\"Nowhere\",0,1,2,3,R,R\n",
                          std::make_unique<TERRelation>(&doc));
    // Out-of-range types read as rtZeroOne for the first end (9) and rtZeroUpper for the second
    // (-1).
    EXPECT_EQ(r->RelationType1, rtZeroOne);
    EXPECT_EQ(r->RelationType2, rtZeroUpper);
    // A position on an unknown page is dropped, and the Main name is stored upper-cased.
    ASSERT_EQ(r->Positions().size(), 1u);
    EXPECT_EQ(r->Positions()[0].Name, "MAIN");
    // Bar1=250 reads as 2500, and the missing Bar2 gives 5000.
    EXPECT_EQ(r->GetPosition("Main")->BarPos1, 2500);
    EXPECT_EQ(r->GetPosition("Main")->BarPos2, 5000);

    // Cases: no Entity2, no Entity1, and a LineColor that is not a number, reported at its own
    // line.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"[Relation]\nEntity1=A\n", "(10 行目) : リレーションシップの Entity2 が指定されていません。"},
             {"[Relation]\n", "(10 行目) : リレーションシップの Entity1 が指定されていません。"},
             {"[Relation]\nEntity1=A\nEntity2=B\nLineColor=red", "(13 行目) : 'red' is not a valid integer value."},
         }) {
        TERDocument d;
        EXPECT_EQ(ErError([&, section = text] { LoadSection(d, section, std::make_unique<TERRelation>(&d)); }),
                  "ER図ファイルの読み込みでエラーが発生しました。" + message);
    }
    TERRelation loose(&doc);
    // Index 4 is refused, yet the relationship has a Main position afterwards.
    EXPECT_EQ(ErError([&] { loose.SetPosition("Main", 4, 1); }), "TERRelation.SetPosition method PosIdx Error.");
    EXPECT_NE(loose.GetPosition("Main"), nullptr);
}

TEST(ERRelation, AutoAttributeSet)
{
    TERDocument doc;
    auto* p = doc.AddObj(std::make_unique<TEREntity>(&doc, "P", ""));
    auto key = std::make_unique<TERAttribute>();
    key->PName = "ID";
    key->KeyIdx = 0;
    p->Attributes().AddAttribute(std::move(key));
    auto* c = doc.AddObj(std::make_unique<TEREntity>(&doc, "C", ""));
    for (const char* name : {"WIDTH", "PARENT_ID"}) {
        auto a = std::make_unique<TERAttribute>();
        a->PName = name;
        c->Attributes().AddAttribute(std::move(a));
    }
    auto* r = doc.AddObj(std::make_unique<TERRelation>(&doc));
    r->SetEntityPName1("P");
    r->SetEntityPName2("C");
    // Given parent key ID and child columns WIDTH and PARENT_ID, the child side is set to WIDTH;
    // the relationship is not dependent and its parent end is rtZeroOne.
    r->AutoAttributeSet();
    EXPECT_EQ(r->Attributes2, "WIDTH");
    EXPECT_FALSE(r->Dependence);
    EXPECT_EQ(r->RelationType1, rtZeroOne);
}

TEST(ERFile, FixturesLoadAndRoundTripByteForByte)
{
    // The same diagram in three encodings must read alike.
    for (const char* name : {"sample.er", "sample-nobom.er", "sample-sjis.er"}) {
        TERDocument doc;
        doc.OpenDocument(kErData + "/er/" + name);
        EXPECT_EQ(doc.ProjectName, "販売管理") << name;
        EXPECT_EQ(doc.RDBMSType(), rtPostgreSQL);
        ASSERT_EQ(doc.Pages().size(), 2u);
        EXPECT_EQ(doc.Pages()[1].Name, "詳細");
        EXPECT_EQ(doc.GetPageInfo(1)->ViewMode, vmAttrLandP);
        EXPECT_EQ(doc.GetPageInfo(1)->Color, 0x00FF00);
        EXPECT_EQ(doc.Count(), 8);
        auto* customer = doc.SearchEntity("customer");
        ASSERT_NE(customer, nullptr);
        EXPECT_EQ(customer->LName(), "顧客");
        // The customer's first attribute decodes to PostgreSQL's integer.
        EXPECT_EQ(doc.DecodeUserAndDefaultDomain(customer->GetAttribute(0)->DataType), "integer");
        EXPECT_TRUE(doc.SearchEntity("ORDERS")->GetAttribute(1)->IsFkFlag);
        auto* view = dynamic_cast<TERView*>(doc.SearchEntity("V_ORDERS"));
        ASSERT_NE(view, nullptr);
        // UpdateAttribute derives the view's columns from its query.
        view->UpdateAttribute();
        EXPECT_EQ(view->Attributes().CommaPNames(), "ORDER_ID,CUSTOMER_ID,NAME");
        auto* shape = dynamic_cast<TERShape*>(doc.GetObj(6));
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->ShapeType, stEllipse);

        // Saving, loading and saving again must give identical lines.
        TStringList first, second;
        doc.SaveDocument(first, smComplate);
        TERDocument copy;
        copy.OpenDocument(first, "");
        copy.SaveDocument(second, smComplate);
        EXPECT_EQ(second, first) << name;
    }
}

// Mended: a [Manager] section after objects (or a second one) dropped the pages those objects stand on, and a
// domain named twice lost its comment, so the saved copy either did not load or came back changed.
TEST(ERFile, SaveLoadSaveKeepsTheFile)
{
    struct Case {
        const char* what;
        const char* text;
        // Page count expected after loading; the domain cases declare no page and expect 0.
        size_t pages;
    };
    const Case cases[] = {
        {"manager after an entity", "[Entity]\nPName=A\nPosition=\"Main\",1,1\n[Manager]\nPageInfo=\"P2\",2\n", 2},
        {"second manager",
         "[Manager]\nPageInfo=\"P1\",2\n[Entity]\nPName=A\nPosition=\"P1\",1,1\n"
         "[Manager]\nPageInfo=\"P2\",2\n",
         2},
        {"two managers before any object", "[Manager]\nPageInfo=\"P1\",2\n[Manager]\nPageInfo=\"P2\",2\n", 1},
        {"domain named twice", "[Manager]\nDomain=D=int\nDomainInfo=\"D\",\"int\",\"first\",\"\"\nDomain=D=int\n", 0},
        {"domain infos after both declarations",
         "[Manager]\nDomain=D=int\nDomain=D=int\nDomainInfo=\"D\",\"int\",\"one\",\"\"\n"
         "DomainInfo=\"D\",\"int\",\"two\",\"\"\n",
         0},
    };
    for (const Case& c : cases) {
        TERDocument doc;
        doc.OpenDocument(Lines(c.text), "");
        EXPECT_EQ(doc.Pages().size(), c.pages) << c.what;
        TStringList first, second;
        doc.SaveDocument(first, smComplate);
        TERDocument copy;
        try {
            copy.OpenDocument(first, "");
        } catch (const Exception& e) {
            ADD_FAILURE() << c.what << ": the saved copy does not load: " << e.what();
            continue;
        }
        copy.SaveDocument(second, smComplate);
        EXPECT_EQ(second, first) << c.what;
    }
    // A domain declared twice keeps two list entries, each with its own DomainInfo comment in
    // order.
    TERDocument twice;
    twice.OpenDocument(Lines(cases[4].text), "");
    ASSERT_EQ(twice.DomainList().size(), 2u);
    EXPECT_EQ(twice.DomainList()[0].Domain->Comment, "one");
    EXPECT_EQ(twice.DomainList()[1].Domain->Comment, "two");
}

// Mended: a folder named as the ER file gave a stream error instead of the file-open message.
TEST(ERFile, AFolderIsNoFile)
{
    TERDocument doc;
    EXPECT_EQ(ErError([&] { doc.OpenDocument(kErData + "/er"); }),
              "Cannot open file \"" + kErData + "/er\". Is a directory");
}

// A file is read in one piece and its sections into strings kept from one section to the next: a section shorter
// than the one before it must not see that one's last lines, whatever ends the lines and whether the text is read
// where it lies (UTF-8) or decoded.
TEST(ERFile, EachSectionReadsOnlyItsOwnLines)
{
    const std::string text = "[Manager]\nPageInfo=\"Main\",2\n"
                             "[Entity]\nPName=A\nField=\"a\",\"ID\",\"INT\",,,\"\",\"\",$FFFFFFFF,\"\"\n"
                             "Position=\"Main\",1,1\nComment=first\nTag=t\n"
                             "[Entity]\nPName=B\nPosition=\"Main\",2,2\n"
                             "[Relation]\nEntity1=A\nEntity2=B\n";
    // Replaces every LF of text with the given line end.
    const auto withEnds = [&](const std::string& end) {
        std::string out;
        for (char c : text) out += c == '\n' ? end : std::string(1, c);
        return out;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* commentOfA;
    };
    // The Shift_JIS case puts the tag in front and replaces "first" at its offset in text;
    // withEnds("\n") equals text, so that offset holds. The CR LF case also drops the last line's
    // end.
    const Case cases[] = {
        {"LF", withEnds("\n"), "first"},
        {"CR LF, no end on the last line", withEnds("\r\n").substr(0, withEnds("\r\n").size() - 2), "first"},
        {"CR only", withEnds("\r"), "first"},
        {"decoded from Shift_JIS",
         "# Kd:ER ENCODING:SJIS\n" + withEnds("\n").replace(text.find("first"), 5, "fi\x8C\xDAst"), "fi顧st"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        test::WriteBytes(dir.file("m.er"), c.bytes);
        TERDocument doc;
        doc.OpenDocument(dir.file("m.er"));
        TEREntity* a = doc.SearchEntity("A");
        TEREntity* b = doc.SearchEntity("B");
        ASSERT_TRUE(a && b) << c.what;
        EXPECT_EQ(a->Comment, c.commentOfA) << c.what;
        EXPECT_EQ(a->AttributeCount(), 1) << c.what;
        // B must not carry over A's comment, tag or attribute from the section read before it.
        EXPECT_EQ(b->Comment, "") << c.what;
        EXPECT_EQ(b->Tag, "") << c.what;
        EXPECT_EQ(b->AttributeCount(), 0) << c.what;
        // Exactly one relationship names B.
        EXPECT_EQ(doc.RelationsNaming("B").size(), 1u) << c.what;
    }
}

TEST(ERFile, EncodingAndFrameRules)
{
    const auto open = [](const std::string& bytes) {
        auto doc = std::make_unique<TERDocument>();
        std::istringstream in(bytes);
        doc->OpenDocument(in, "x.er");
        return doc;
    };
    // A lower-case tag naming Shift_JIS is found; the mark wins over a tag.
    const std::string sjisName = "\x8C\xDA\x8B\x71"; // 顧客 in CP932
    auto d1 = open("# kd:er encoding:sjis\r\n[Manager]\r\nProjectName=" + sjisName + "\r\n");
    EXPECT_EQ(d1->ProjectName, "顧客");
    auto d2 = open("\xEF\xBB\xBF# Kd:ER ENCODING:SJIS\n[Manager]\nProjectName=顧客\n");
    EXPECT_EQ(d2->ProjectName, "顧客");
    // A tag naming an unknown code page throws EConvertError.
    EXPECT_THROW(open("# Kd:ER ENCODING:CPXX\n"), EConvertError);
    auto d3 = open("# Kd:ER ENCODING:LATIN1\n[manager]\nProjectName=ok\n");
    EXPECT_EQ(d3->ProjectName, "ok");
    // Mended: a file without a section the format knows read as an empty diagram; it is no diagram at all.
    EXPECT_EQ(ErError([&] { open("# only a comment\n"); }),
              "'x.er' is not an ER diagram file: it has no [Manager], [Entity] or other section of the ER format.");
    // A lone [Manager] is a diagram with no objects and no pages.
    auto bare = open("[Manager]\n");
    EXPECT_EQ(bare->Count(), 0);
    EXPECT_EQ(bare->Pages().size(), 0u);
    // A code page the tag names reads; the byte-order mark wins over a UTF-16 tag.
    auto d4 = open("# Kd:ER ENCODING:CP1252\n[Manager]\nProjectName=Caf\xE9\n");
    EXPECT_EQ(d4->ProjectName, "Café");
    // UTF-16 LE text with its mark; the length is passed because the text holds zero bytes, at
    // which a plain C string would stop.
    auto d5 =
        open(std::string("\xFF\xFE[\0M\0a\0n\0a\0g\0e\0r\0]\0\n\0P\0r\0o\0j\0e\0c\0t\0N\0a\0m\0e\0=\0\xE9\0", 48));
    EXPECT_EQ(d5->ProjectName, "é");
    // An unknown section between two entities is skipped; errors count lines of the whole file.
    EXPECT_EQ(ErError([&] {
                  open("[Manager]\nPageInfo=\"Main\",2\n\n[Other]\nx=1\n[Entity]\nPName=A\nPosition=\"Main\",1,x\n");
              }),
              "ER図ファイルの読み込みでエラーが発生しました。(8 行目) : 'x' is not a valid integer value.");
}

TEST(ERFile, ManagerSectionAndPageNames)
{
    TERDocument doc;
    // A page name with a backslash and quotes must survive saving.
    doc.Pages()[0].Name = "A\\B \"q\"";
    doc.SetCurrentPage("A\\B \"q\"");
    doc.SetRDBMSType(rtMySQL);
    doc.GenerateDropTableStatement = true;
    doc.CreateOrder = coDependent;
    doc.SqlSeparator = 2;
    auto common = std::make_unique<TERAttribute>();
    common->PName = "UPDATED";
    common->DefaultValue = "now()";
    doc.CommonAttributes().AddAttribute(std::move(common));
    TStringList saved;
    doc.SaveDocument(saved, smComplate);
    TERDocument copy;
    copy.OpenDocument(saved, "");
    EXPECT_EQ(copy.Pages()[0].Name, "A\\B \"q\"");
    EXPECT_EQ(copy.RDBMSType(), rtMySQL);
    EXPECT_EQ(copy.CreateOrder, coDependent);
    EXPECT_EQ(copy.SqlSeparator, 2);
    EXPECT_EQ(copy.CommonAttributes().GetAttribute(0)->DefaultValue, "now()");
    TStringList again;
    copy.SaveDocument(again, smComplate);
    EXPECT_EQ(again, saved);

    TERDocument legacy;
    // Out-of-range values read as shown below: SqlSeparator 5 as 0, ViewFormat 7 as vfIE,
    // DecodeDomain 3 as 0 and CreateOrder=Size as coDefault. The view mode and paper size land on
    // the page.
    legacy.OpenDocument(Lines("[Manager]\nsqlseparator=5\nViewFormat=7\nDecodeDomain=3\nCreateOrder=Size\n"
                              "ViewModePageIndividually=0\nViewMode=5\nPageInfo=\"P\",1\nPaperSize=B4Portrait\n"),
                        "");
    EXPECT_EQ(legacy.SqlSeparator, 0);
    EXPECT_EQ(legacy.ViewFormat, vfIE);
    EXPECT_EQ(legacy.DecodeDomain(), 0);
    EXPECT_EQ(legacy.CreateOrder, coDefault);
    EXPECT_EQ(legacy.GetPageInfo(0)->ViewMode, vmAttrLandP);
    EXPECT_EQ(legacy.GetPageInfo(0)->PaperSize(), psB4Portrait);
    EXPECT_FALSE(legacy.BugFixEntityWidth);
}

TEST(ERView, ColumnParser)
{
    TERDocument doc;
    auto entity = [&](const char* name, std::initializer_list<const char*> cols) {
        auto* e = doc.AddObj(std::make_unique<TEREntity>(&doc, name, ""));
        for (const char* c : cols) {
            auto a = std::make_unique<TERAttribute>();
            a->PName = c;
            e->Attributes().AddAttribute(std::move(a));
        }
    };
    entity("EMP", {"EMPNO", "ENAME"});
    entity("DEPT", {"DEPTNO", "DNAME"});
    TERView view(&doc, "V", "");
    // Aliases replace expressions, table prefixes drop, unnamed expressions give nothing, and a
    // star expands to the known tables' columns. Subqueries and WITH supply columns, and only a
    // union's first branch counts.
    const struct {
        const char* sql;
        const char* columns;
    } cases[] = {
        {"select a, b AS x, t.c, d y from t", "a,x,c,y"},
        {"select count(*) from EMP", ""},
        {"select count(*) cnt from EMP", "cnt"},
        {"select * from emp", "EMPNO,ENAME"},
        {"select e.*, d.DNAME from EMP e, DEPT d", "EMPNO,ENAME,DNAME"},
        {"select e.* from EMP as e", "EMPNO,ENAME"},
        {"select * from EMP join DEPT on EMP.DEPTNO = DEPT.DEPTNO", "EMPNO,ENAME,DEPTNO,DNAME"},
        {"select * from EMP a join EMP b on a.EMPNO = b.EMPNO", "EMPNO,ENAME,EMPNO,ENAME"},
        {"select x.* from (select a, b from t) x", "a,b"},
        {"with w as (select a from t) select * from w", "a"},
        {"(select a from t)", "a"},
        {"select a from t union select b from u", "a"},
        {"select [order] from t", "[order]"},
        // A quoted name is kept as written: its case, a dot, a quote or a comma inside belong to it.
        {"select a as \"AB\", t.\"x.y\", b \"a\"\"b\", c as \"a,b\" from t", "\"AB\",\"x.y\",\"a\"\"b\",\"a,b\""},
        {"select \"e\".* from EMP \"e\"", "EMPNO,ENAME"},
        {"select a, * from nosuchtable", "a"},
        {"select *, (select x from u) as m from EMP", "EMPNO,ENAME,m"},
        {"select * from \"EMP\" \"e\" where 1 = 1", "EMPNO,ENAME"},
    };
    for (const auto& c : cases) {
        view.Query = c.sql;
        view.UpdateAttribute();
        EXPECT_EQ(view.Attributes().CommaPNames(), c.columns) << c.sql;
        // One attribute per column: a star's columns are not one name holding commas.
        const size_t count = std::string(c.columns).empty() ? 0 : SplitCommaText(c.columns, true).size();
        EXPECT_EQ(static_cast<size_t>(view.AttributeCount()), count) << c.sql;
    }
    // With LNameByComment, a line or block comment after a column becomes its logical name.
    view.LNameByComment = true;
    view.Query = "select a, -- Name A\r\n b /* Name B */ from EMP";
    view.UpdateAttribute();
    ASSERT_EQ(view.AttributeCount(), 2);
    EXPECT_EQ(view.GetAttribute(0)->LName, "Name A");
    EXPECT_EQ(view.GetAttribute(1)->LName, "Name B");
    // Deep nesting ends quietly.
    std::string deep = "select * from ";
    for (int i = 0; i < 2000; ++i) deep += "(select * from ";
    view.Query = deep;
    // Nothing is checked: the call has to return without throwing.
    view.UpdateAttribute();
}

TEST(ERSubtype, KeysPassToCategories)
{
    TERDocument doc;
    auto* emp = doc.AddObj(std::make_unique<TEREntity>(&doc, "EMP", ""));
    for (auto [name, key] : {std::pair{"EMPNO", 0}, std::pair{"ENAME", -1}}) {
        auto a = std::make_unique<TERAttribute>();
        a->PName = name;
        a->KeyIdx = key;
        emp->Attributes().AddAttribute(std::move(a));
    }
    auto* sub = doc.AddObj(std::make_unique<TERSubtype>(&doc, "", ""));
    EXPECT_EQ(sub->PName(), "NEW_SUBTYPE1");
    EXPECT_TRUE(sub->NoDDL);
    auto* mgr = doc.AddObj(std::make_unique<TEREntity>(&doc, "MANAGER", ""));
    auto mk = std::make_unique<TERAttribute>();
    mk->PName = "MGR_ID";
    mk->LName = "Manager number";
    mk->KeyIdx = 0;
    mgr->Attributes().AddAttribute(std::move(mk));
    auto* toSub = doc.AddObj(std::make_unique<TERRelation>(&doc));
    toSub->SetEntityPName1("EMP");
    toSub->SetEntityPName2(sub->PName());
    auto* toMgr = doc.AddObj(std::make_unique<TERRelation>(&doc));
    toMgr->SetEntityPName1(sub->PName());
    toMgr->SetEntityPName2("MANAGER");
    toMgr->Attributes1 = "EMPNO";
    toMgr->Attributes2 = "MGR_ID";
    auto* toMissing = doc.AddObj(std::make_unique<TERRelation>(&doc));
    toMissing->SetEntityPName1(sub->PName());
    toMissing->SetEntityPName2("NOWHERE");
    // The subtype takes EMP's key from its super-type, MANAGER keeps its key MGR_ID and logical
    // name, and the relationship to the missing NOWHERE does not stop the update.
    sub->UpdateAttributes();
    ASSERT_EQ(sub->AttributeCount(), 1);
    ASSERT_EQ(mgr->AttributeCount(), 1);
    EXPECT_EQ(mgr->GetAttribute(0)->PName, "MGR_ID");
    EXPECT_EQ(mgr->GetAttribute(0)->LName, "Manager number");
    EXPECT_EQ(toMgr->Attributes2, "MGR_ID");

    // Without a super-type the categories keep their keys.
    toSub->SetEntityPName2("OTHER");
    sub->UpdateAttributes();
    // With no super-type, the subtype has no attributes.
    EXPECT_EQ(sub->AttributeCount(), 0);
    EXPECT_EQ(mgr->AttributeCount(), 1);
}

TEST(ERObjectList, Orderings)
{
    TERDocument doc;
    auto make = [&](const char* name) { return doc.AddObj(std::make_unique<TEREntity>(&doc, name, "")); };
    auto rel = [&](const char* p, const char* c) {
        auto* r = doc.AddObj(std::make_unique<TERRelation>(&doc));
        r->SetEntityPName1(p);
        r->SetEntityPName2(c);
    };
    make("ORDER");
    make("ORDER_ITEM");
    make("B_PARENT");
    make("A_CHILD");
    make("X");
    make("Y");
    rel("ORDER", "ORDER_ITEM");
    rel("B_PARENT", "A_CHILD");
    rel("X", "Y");
    rel("Y", "X");
    rel("ORDER", "ORDER");
    TERObjectList list = doc.CreateObjectList();
    // A null entry may be in the list being sorted.
    list.push_back(nullptr);
    SortDependent(list);
    TStringList names;
    for (TERObject* o : list)
        if (auto* e = dynamic_cast<TEREntity*>(o)) names.push_back(e->PName());
    // ORDER_ITEM comes before its parent ORDER, though plain name order would not put it there;
    // the X and Y cycle and ORDER's relation to itself still yield all six names.
    EXPECT_EQ(names, (TStringList{"A_CHILD", "B_PARENT", "ORDER_ITEM", "ORDER", "X", "Y"}));
    EXPECT_EQ(list.size(), 11u);

    TERDocument d2;
    std::vector<TERObject*> objs;
    // Higher z-orders come first, and on equal z-order the lower LoadOrder first: 5 with 0, 5 with
    // 2, then 0 with 1.
    for (auto [z, load] : {std::pair{5, 2u}, std::pair{0, 1u}, std::pair{5, 0u}}) {
        TERObject* o = d2.AddObj(std::make_unique<TERComment>(&d2));
        o->ZOrder = z;
        o->LoadOrder = load;
        objs.push_back(o);
    }
    TERObjectList zl = d2.CreateObjectList();
    SortZOrder(zl);
    EXPECT_EQ(zl, (TERObjectList{objs[2], objs[0], objs[1]}));
}
