// Catalog lists: lookups, sorts, size completion, ownership of shared entries, comma text and the code tables.
#include "connection/uKdExMetadata.h"

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

// Collects each entry's Key in list order so that a sort test can check a whole order in one
// comparison. It works for any list whose Items() entries have a Key field, which here means
// tables, indexes and procedures.
TStringList Keys(const auto& list)
{
    TStringList keys;
    for (const auto& e : list.Items()) keys.push_back(e.Key);
    return keys;
}

TEST(CommentDictionary, IgnoreCaseFoldsKeysAndDropsQuoting)
{
    // Without SetIgnoreCase, "Emp" and "EMP" are two separate keys, and a lookup must match case
    // exactly. A key that is not present reads back as an empty string.
    TCommentDictionary exact;
    exact.Put("Emp", "a");
    exact.Put("EMP", "b");
    EXPECT_EQ(exact.Count(), 2);
    EXPECT_EQ(exact.Get("Emp"), "a");
    EXPECT_EQ(exact.Get("emp"), "");

    TCommentDictionary folded;
    folded.SetIgnoreCase(true);
    folded.Put("[dbo].[Orders]", "orders");
    folded.Put("Emp", "a");
    folded.Put("EMP", "b");
    // With folding on, "EMP" lands on the same entry as "Emp" and replaces its value, so Count()
    // stays at 2 and "emp" reads "b".
    EXPECT_EQ(folded.Count(), 2);
    // Brackets, double quotes and backquotes are dropped before comparing, so "[dbo].[Orders]",
    // "DBO.orders" and "\"dbo\".`orders`" all meet on one entry.
    EXPECT_EQ(folded.Get("DBO.orders"), "orders");
    EXPECT_EQ(folded.Get("\"dbo\".`orders`"), "orders");
    EXPECT_EQ(folded.Get("emp"), "b");
    EXPECT_EQ(folded.Get("missing"), "");
    EXPECT_TRUE(folded.ContainsKey("DBO.ORDERS")); // raw operations see the stored key
}

TEST(TableList, LookupByNameIgnoresCaseAndQuotingOnBothSides)
{
    TTableList list;
    // Keys are stored as written, quotes included. GetTableInfo(name) strips quoting and case on
    // both the stored key and the argument before it compares them.
    list.AddTableInfo("\"SCOTT\".\"EMP\"", "SCOTT", "EMP", false, false, false, false, true);
    list.AddTableInfo("`db`.`t`", "db", "t", false, false, false, false, true);
    list.AddTableInfo("dbo.t", "dbo", "t", false, false, false, false, true);
    list.AddTableInfo("dbo.T", "dbo", "T", true, false, false, false, true); // a duplicate key: the first wins

    struct Case {
        const char* name;
        int expected; // position, -1 for none
    } cases[] = {
        {"scott.emp", 0}, {"\"scott\".\"emp\"", 0}, {"DB.T", 1}, {"DBO.T", 2}, {"[dbo].[t]", 2}, {"dbo.x", -1},
    };
    for (const auto& c : cases) {
        TTableInfo* found = list.GetTableInfo(c.name);
        // The expected pointer comes from the positional overload, so the check proves that the
        // name lookup returns the entry held in the list itself.
        TTableInfo* expected = c.expected < 0 ? nullptr : &list.GetTableInfo(c.expected);
        EXPECT_EQ(found, expected) << c.name;
    }
    // IndexOf takes schema and table separately and ignores case. "DBO","t" gives 2 rather than 3,
    // because the duplicate "dbo.T" comes later, and no match gives -1.
    EXPECT_EQ(list.IndexOf("DBO", "t"), 2);
    EXPECT_EQ(list.IndexOf("dbo", "nope"), -1);
    // Entries added after a lookup are found too.
    list.AddTableInfo("late.one", "late", "one", false, false, false, false, true);
    EXPECT_EQ(list.GetTableInfo("[LATE].[ONE]"), &list.GetTableInfo(4));
    EXPECT_EQ(list.IndexOf("late", "ONE"), 4);
    // Positions run from 0 to Count()-1. Index 5 is one past the five entries, so the positional
    // overload raises Exception.
    EXPECT_THROW(list.GetTableInfo(5), Exception);
}

TEST(TableList, ObjectTypeAndPartitions)
{
    // A default entry is a table that is not valid. Because the flags are set cumulatively, the
    // later checks show the order of precedence: synonym over materialized view, and materialized
    // view over view.
    TTableInfo t;
    EXPECT_EQ(t.ObjectType(), "TABLE");
    EXPECT_FALSE(t.IsValid);
    t.IsView = true;
    EXPECT_EQ(t.ObjectType(), "VIEW");
    t.IsMaterializedView = true;
    EXPECT_EQ(t.ObjectType(), "MATERIALIZED VIEW");
    t.IsSynonym = true;
    EXPECT_EQ(t.ObjectType(), "SYNONYM");
    EXPECT_FALSE(t.IsPartitionParent());
    // Allocating the child list is not enough to make a partition parent. IsPartitionParent turns
    // true only once the list holds a name.
    t.AssiginPartitionChildList();
    EXPECT_FALSE(t.IsPartitionParent());
    t.PartitionChildList()->push_back("p1");
    EXPECT_TRUE(t.IsPartitionParent());
}

TEST(TableList, SortsBySchemaThenNameNaturallyAndStably)
{
    TTableList list;
    // Every entry gets an empty schema and its key as table name. "a.x" is added twice so that
    // stability has two equal keys to follow.
    for (const char* key : {"b.x", "a.x", "A.x", "x9", "t10", "t9", "[a].[a]", "a.x"})
        list.AddTableInfo(key, "", key, false, false, false, false, false);
    // Position 1 holds the earlier of the two "a.x" entries. After sorting it must sit at 5, ahead
    // of the later copy at 6.
    TTableInfo* firstAx = &list.GetTableInfo(1);
    list.Sort();
    // The program's name order compares character by character: digits before letters, "1" before "9".
    EXPECT_EQ(Keys(list), (TStringList{"t10", "t9", "x9", "A.x", "[a].[a]", "a.x", "a.x", "b.x"}));
    EXPECT_EQ(&list.GetTableInfo(5), firstAx);                  // equal keys keep their order
    // "b.x" moves from position 0 to 7, and a name lookup made after Sort must report it there.
    EXPECT_EQ(list.GetTableInfo("B.X"), &list.GetTableInfo(7)); // the index follows the new order
}

TEST(TableList, SharedEntriesOutliveTheListThatOwnedThem)
{
    // This list receives entries through Shared(), and after such an add NoListDestroy() is
    // expected to be true.
    auto shared = std::make_unique<TTableList>(false);
    {
        TTableList owner;
        owner.AddTableInfo("s.t", "s", "t", false, false, false, false, true);
        // Shared(0) hands the owner's entry to a second list, which keeps it alive after the owner
        // is destroyed.
        shared->AddTableInfo("s.t", owner.Shared(0));
        EXPECT_TRUE(shared->NoListDestroy());
    }
    // The owning list is gone; the sharing list still reads a live entry.
    EXPECT_EQ(shared->GetTableInfo(0).TableName, "t");
    TTableList cache;
    cache.AddTableInfo("c.t", "c", "t", false, false, false, false, true);
    shared->AddTableInfo("c.t", cache.Shared(0));
    // The reverse order is also checked: destroying the sharing list must not free an entry that
    // the creating list still holds.
    shared.reset(); // freeing the result leaves the cache's entry intact
    EXPECT_EQ(cache.GetTableInfo(0).SchemaName, "c");
}

TEST(ColumnList, SizeAndScaleCompletion)
{
    // A value of -1 means not given. When the size is -1, the text in parentheses is split at the
    // comma, and each part that reads as a number replaces the given value. So "NUMBER(x,2)" keeps
    // size -1 but takes scale 2, while "NUMBER(10,y)" takes 10 and keeps scale 7. Parentheses
    // without a comma give scale 0, spaces around numbers are tolerated, and "DATE" keeps -1 for
    // both.
    struct Case {
        const char* type;
        int nSize, nScale;       // given
        int wantSize, wantScale; // stored
    } cases[] = {
        {"NUMBER(10,2)", -1, -1, 10, 2},
        {"NUMBER( 10 , 2 )", -1, -1, 10, 2},
        {"VARCHAR2(20 BYTE)", -1, -1, -1, 0},
        {"VARCHAR(30)", -1, -1, 30, 0},
        {"DATE", -1, -1, -1, -1},
        {"NUMBER(x,2)", -1, 7, -1, 2},
        {"NUMBER(10,y)", -1, 7, 10, 7},
        {"DECIMAL(12", -1, -1, 1, 0}, // unclosed: the text runs to the last-but-one character
        {"CHAR((3))", -1, -1, -1, 0},
        {"NUMBER(10,2)", 5, 1, 5, 1}, // a given size is kept whatever the type says
    };
    // All cases go into one list in order, so entry i is checked against cases[i].
    TColumnList list;
    for (const auto& c : cases)
        list.AddColumnInfo("c", c.type, ftUnknown, "", c.nSize, c.nScale, false, "", false, "", "");
    for (int i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.GetColumnInfo(i).nSize, cases[i].wantSize) << cases[i].type;
        EXPECT_EQ(list.GetColumnInfo(i).nScale, cases[i].wantScale) << cases[i].type;
    }
}

TEST(ColumnList, LookupByNameFirstOfDuplicatesAndMissingNameRaises)
{
    TColumnList list;
    list.AddColumnInfo("ID", "int", ftInteger, "", 4, 0, true, "", false, "", "first");
    list.AddColumnInfo("id", "int", ftInteger, "", 4, 0, true, "", false, "", "second");
    EXPECT_EQ(list.Count(), 2);
    // Both "ID" and "id" are stored, but the name lookup ignores case and returns the first match.
    // A missing name raises Exception with a message that names the field.
    EXPECT_EQ(list.GetColumnInfo("Id").DBComment, "first");
    try {
        list.GetColumnInfo("name");
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Field name not found : name");
    }
    // Only positions 0 and 1 exist.
    EXPECT_THROW(list.GetColumnInfo(2), Exception);
}

TEST(IndexList, ColumnsPropertiesAndPrimaryKeyFirst)
{
    TIndexList list;
    // Comma text is split so that the quoted "b c" stays one column and the space after the first
    // comma is dropped. ColumnNameList rejoins the names, quoting where a name needs it.
    list.AddIndexInfo("ix1", "a, \"b c\",d", false, false, false);
    TIndexColumnList columns{{"a", std::nullopt}, {"b", TIndexColumnProperties{true, false}}};
    list.AddIndexInfo("pk1", columns, true, true, false);
    list.AddIndexInfo("ix2", "x", false, true, true);
    list.AddIndexInfo("pk2", "y", true, true, false);

    EXPECT_EQ(list.GetIndexInfo(0).ColumnNameList(), "a,\"b c\",d");
    // Column "a", with nullopt, renders bare. Column "b", with TIndexColumnProperties{true,
    // false}, renders as "b desc".
    EXPECT_EQ(list.GetIndexInfo(1).ColumnNameAndPropertyList(), "a,b desc");
    columns.clear(); // the index keeps its own copy
    EXPECT_EQ(list.GetIndexInfo(1).ColumnList.size(), 2u);

    // Indexes added with true as the third argument, pk1 and pk2, move ahead of ix1 and ix2.
    list.SortIndexList();
    EXPECT_EQ(Keys(list), (TStringList{"pk2", "pk1", "ix1", "ix2"}));
    EXPECT_EQ(list.Find("PK1"), &list.GetIndexInfo(1));

    // With no such index, the added order is kept, so "b" stays ahead of "a" and names are not
    // sorted.
    TIndexList noKey;
    noKey.AddIndexInfo("b", "x", false, false, false);
    noKey.AddIndexInfo("a", "y", false, false, false);
    noKey.SortIndexList();
    EXPECT_EQ(Keys(noKey), (TStringList{"b", "a"}));
}

TEST(CommaText, SplitAndJoin)
{
    // Unquoted spaces split items just as commas do, and a doubled quote inside quotes stands for
    // one quote. Empty text gives no items, while a trailing comma gives a trailing empty item.
    EXPECT_EQ(CommaTextToList("a,b c,\"d,e\",\"f\"\"g\""), (TStringList{"a", "b", "c", "d,e", "f\"g"}));
    EXPECT_EQ(CommaTextToList(""), TStringList{});
    EXPECT_EQ(CommaTextToList("a,"), (TStringList{"a", ""}));
    // Joining quotes only items that contain a space, comma or quote, doubling the inner quotes.
    // An empty item is written as a pair of quotes.
    EXPECT_EQ(ListToCommaText({"a", "b c", "d,e", "f\"g"}), "a,\"b c\",\"d,e\",\"f\"\"g\"");
    EXPECT_EQ(ListToCommaText({""}), "\"\"");
}

TEST(ProcList, SharedEntriesAndSort)
{
    TProcList owner;
    owner.AddProcInfo("s.p", "s", "p", "1", ptFunction, true, "int", "(a int)");
    EXPECT_EQ(owner.GetProcInfo(0).ReturnTypeName, "int");
    EXPECT_EQ(owner.GetProcInfo(0).OverloadId, "1");
    {
        TProcList sharing;
        // Procedure entries share the same way as table entries: the owner's entry stays readable
        // after the sharing list is gone.
        sharing.AddProcInfo("s.p", owner.Shared(0));
        EXPECT_TRUE(sharing.NoListDestroy());
    }
    EXPECT_EQ(owner.GetProcInfo(0).ProcName, "p");

    TProcList list;
    for (const char* key : {"b.p", "a.p2", "\"a\".p1_"}) list.AddProcInfo(key, "", key, "", ptProcedure, true, "", "");
    list.Sort();
    EXPECT_EQ(Keys(list), (TStringList{"\"a\".p1_", "a.p2", "b.p"}));
}

TEST(SPParamListOverloads, OwnsItsListsAndChecksRange)
{
    TSPParamListOverloads overloads;
    for (int n = 0; n < 2; ++n) {
        auto params = std::make_unique<TSPParamList>();
        for (const char* p : {"a", "b", "c"}) params->AddParamInfo(p, ftInteger, "(Integer)", pdInput, false);
        // The container owns each parameter list through unique_ptr, and GetParamList hands back a
        // reference into it.
        overloads.Items.push_back(std::move(params));
    }
    EXPECT_EQ(overloads.Count(), 2);
    EXPECT_EQ(overloads.GetParamList(1).GetCount(), 3);
    EXPECT_EQ(overloads.GetParamList(1).GetParamInfo(2).FieldName, "c");
    // Only lists 0 and 1 exist, so both 2 and -1 raise Exception.
    EXPECT_THROW(overloads.GetParamList(2), Exception);
    EXPECT_THROW(overloads.GetParamList(-1), Exception);
}

TEST(PublicSynonymList, SortedWithoutIdenticalTexts)
{
    TPublicSynonymList list;
    list.AddSynonym("S1", "HR.T1");
    list.AddSynonym("s1", "hr.t1"); // the same text ignoring case: dropped
    list.AddSynonym("S1", "HR.A0"); // same name, another target: kept
    list.AddSynonym("E", "");
    EXPECT_EQ(list.Count(), 3);
    // Entries are kept sorted as "name=target" texts. An empty target still leaves "E=".
    EXPECT_EQ(list.Items(), (TStringList{"E=", "S1=HR.A0", "S1=HR.T1"}));
    // Convert matches the name ignoring case and returns the first target in sorted order, so
    // "HR.A0" wins over "HR.T1". An unknown name, or a name whose target is empty, comes back
    // unchanged.
    EXPECT_EQ(list.Convert("s1"), "HR.A0");
    EXPECT_EQ(list.Convert("other"), "other");
    EXPECT_EQ(list.Convert("e"), "e");
}

TEST(OtherLists, AddersFillEveryField)
{
    TFKList fks;
    const TFKInfo& fk = fks.AddFkInfo("fk", "ps", "pt", "a,b", "fs", "ft", "c,d", "CASCADE", "NO ACTION");
    EXPECT_EQ(fk.FkName, "fk");
    EXPECT_EQ(fk.PkColumns, "a,b");
    EXPECT_EQ(fk.FkTableName, "ft");
    EXPECT_EQ(fk.UpdateRule, "NO ACTION");

    TConstraintList constraints;
    // AddConstraintInfo returns the stored entry, so the text appended through it shows up through
    // GetConstraintInfo(0).
    constraints.AddConstraintInfo("c1", "CHECK", "s", "t", "a").ConstraintContents += ",b";
    EXPECT_EQ(constraints.GetConstraintInfo(0).ConstraintContents, "a,b");

    TTriggerList triggers;
    // All arguments are positional. The checks below single out the target table, the delete flag,
    // the timing and the WHEN text, so a value stored in the wrong field would show.
    triggers.AddTrigger("s.tr", "s", "tr", "ts", "tt", "TABLE", "a", true, false, true, ttAfterRow, true, true,
                        "new.a > 0", false);
    const TTriggerInfo& tr = triggers.GetTriggerInfo(0);
    EXPECT_EQ(tr.TargetTableName, "tt");
    EXPECT_TRUE(tr.UseDelete);
    EXPECT_EQ(tr.Timing, ttAfterRow);
    EXPECT_EQ(tr.WhenExpression, "new.a > 0");

    TDBObjectList objects;
    objects.AddObjectInfo("s.seq", "s", "seq", "SEQUENCE", "numbers");
    EXPECT_EQ(objects.GetObjectInfo(0).ObjectTypeName, "SEQUENCE");
    EXPECT_EQ(objects.GetObjectInfo(0).Comment, "numbers");
}

TEST(CodeTables, FieldTypeDisplayNames)
{
    struct Case {
        TFieldType type;
        const char* name;
    } cases[] = {
        {ftUnknown, "(Unknown)"},   {ftString, "(String)"},     {ftSmallint, "(SmallInt)"},
        {ftLargeint, "(Largeint)"}, {ftFMTBcd, "(FMTBcd)"},     {ftTimeStampOffset, "(TimeStampOffset)"},
        {ftSingle, "(Single)"},     {ftLargeUint, "(Unknown)"}, {static_cast<TFieldType>(99), "(Unknown)"},
    };
    // Types without their own name, such as ftLargeUint, and values outside the enumeration both
    // give "(Unknown)". Each case streams its type into the failure message.
    for (const auto& c : cases) EXPECT_EQ(FieldTypeToDisplayName(c.type), c.name) << c.type;
}

TEST(CodeTables, AdoDataTypes)
{
    struct Case {
        int code;
        TFieldType type;
    } cases[] = {
        {8192 + 3, ftArray}, {0, ftUnknown},  {13, ftUnknown}, {2, ftSmallint},  {18, ftSmallint}, {3, ftInteger},
        {19, ftInteger},     {5, ftFloat},    {139, ftFloat},  {6, ftCurrency},  {7, ftDateTime},  {135, ftDateTime},
        {9, ftIDispatch},    {11, ftBoolean}, {12, ftVariant}, {14, ftBCD},      {21, ftLargeint}, {72, ftGuid},
        {205, ftBlob},       {133, ftDate},   {134, ftTime},   {136, ftDataSet}, {201, ftMemo},    {200, ftString},
        {129, ftString},     {999, ftString}, {128, ftBlob},
    };
    // Codes not listed fall back by the table: 999 gives ftString, while 0 and 13 give ftUnknown.
    // A code with 8192 added gives ftArray.
    for (const auto& c : cases) EXPECT_EQ(ADODataTypeToFieldType(c.code), c.type) << c.code;
}

TEST(CodeTables, ConnectionStringValueIgnoresCase)
{
    EXPECT_EQ(GetConnectionStringValue("Provider=SQLOLEDB.1;User ID=sa", "user id"), "sa");
    // Keys match ignoring case, and a pair wrapped in double quotes keeps its semicolon, so "a;b"
    // comes back whole. A missing key gives an empty string.
    EXPECT_EQ(GetConnectionStringValue("__ConnectionType=Internal;\"Password=a;b\"", "PASSWORD"), "a;b");
    EXPECT_EQ(GetConnectionStringValue("a=1", "b"), "");
}

} // namespace
} // namespace kdn2
