// The ER document as metadata lists: columns and keys, dictionaries, tables, indexes, relationships, and the
// default type names of every target database, by kind and by live connection.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Netezza.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDBVendorOp_Sybase.h"
#include "er/ERHelperSupport.h"
#include "docs/uER_Helper.h"

namespace kdn2::test {
namespace {

// Tests how TERHelper turns an ER document into metadata lists. It covers column lists with their
// primary-key text, and the dictionaries of logical names and comments. It also covers table,
// index and foreign-key lists, and the case-insensitively sorted data-type names of each target,
// chosen by TRDBMSType or from a connection. Each test builds a small TERDocument with the
// ERHelperSupport builders, calls one builder and checks the result field by field. The connection
// tests attach a vendor-op object to a DialectFixture connection and detach it again. The live
// test needs a PostgreSQL server from ServerParams.
std::string HelperError(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Collects the keys of a TColumnList in list order, so a whole column list compares with one
// TStringList; two columns of one name stay two entries.
TStringList ColumnNames(const TColumnList& list)
{
    TStringList names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Key(i));
    return names;
}

TEST(ERHelperColumns, KeysFollowKeyOrderAndCommonColumnsFollowTheEntity)
{
    TERDocument doc;
    // A has key index 1, C has 0 and B none (-1), so the expected key text is "C,A": keys follow
    // KeyIdx, not the attributes' positions in the entity.
    TEREntity& e = *AddEntity(doc, "T");
    AddAttribute(e, "A", "INT", 1, "エー", "first");
    AddAttribute(e, "B", "VARCHAR(20)", -1, "ビー", "second");
    AddAttribute(e, "C", "INT", 0, "シー", "third");
    // A document-wide common attribute; it appears in the lists only when a builder is asked to
    // include common columns.
    auto common = std::make_unique<TERAttribute>();
    common->PName = "CREATED";
    common->DataType = "DATE";
    doc.CommonAttributes().AddAttribute(std::move(common));

    // Each case gives whether common columns are included, whether C is disabled, the expected
    // column names and the expected primary-key text.
    struct Case {
        bool common;
        bool disableC;
        TStringList columns;
        const char* keys;
    } cases[] = {
        {false, false, {"A", "B", "C"}, "C,A"},
        {true, false, {"A", "B", "C", "CREATED"}, "C,A"},
        // A disabled key column leaves the columns, the key and the dictionaries alike.
        {true, true, {"A", "B", "CREATED"}, "A"},
        // Without common columns every attribute counts, disabled ones included.
        {false, true, {"A", "B", "C"}, "C,A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.common << c.disableC);
        // Attribute index 2 is C; its Enable flag is set anew on every pass, so no case depends on
        // the one before it.
        e.Attributes().GetAttribute(2)->Enable = !c.disableC;
        // The fourth argument false leaves data types as written; the decoding case is tested
        // separately with true.
        const auto list = TERHelper::CreateColumnList(e, doc, c.common, false, rtOracle);
        EXPECT_EQ(ColumnNames(*list), c.columns);
        EXPECT_EQ(list->PrimaryKeys, c.keys);
        const TColumnInfo& b = list->GetColumnInfo("B");
        EXPECT_EQ(b.DataType, "VARCHAR(20)");
        EXPECT_EQ(b.nSize, 0); // the type text is not parsed
        EXPECT_EQ(b.nScale, 0);
        const auto lnames = TERHelper::CreateColumnLNameList(e, c.common);
        const auto comments = TERHelper::CreateColumnCommentList(e, c.common);
        // Only with common columns on and C disabled is C absent from both dictionaries, where Get
        // then yields an empty string; otherwise C keeps its logical name and comment.
        EXPECT_EQ(lnames->Get("C"), c.disableC && c.common ? "" : "シー");
        EXPECT_EQ(comments->Get("C"), c.disableC && c.common ? "" : "third");
        // The logical-name dictionary has one entry per listed column, so CREATED, which has no
        // logical name, still counts when common columns are on.
        EXPECT_EQ(lnames->Count(), static_cast<int>(c.columns.size()));
    }

    // An entity with no attribute of key index 0 or more gives empty key text.
    TEREntity& none = *AddEntity(doc, "NOKEY");
    AddAttribute(none, "X", "INT");
    EXPECT_EQ(TERHelper::CreateColumnList(none, doc, false, false, rtOracle)->PrimaryKeys, "");
}

TEST(ERHelperColumns, DomainsDecodeForTheTargetOrStayRaw)
{
    TERDocument doc;
    // A user domain whose type is the default domain @DECIMAL(12,2); attributes refer to it as
    // *MONEY.
    AddDomain(doc, "MONEY", "@DECIMAL(12,2)");
    TEREntity& e = *AddEntity(doc, "T");
    AddAttribute(e, "PRICE", "*MONEY");
    AddAttribute(e, "NAME", "@VARCHAR(20)");
    // With decoding on, *MONEY resolves through the user domain to PostgreSQL's spelling of
    // DECIMAL(12,2), while @VARCHAR(20) maps straight to its PostgreSQL default type.
    const auto decoded = TERHelper::CreateColumnList(e, doc, false, true, rtPostgreSQL);
    EXPECT_EQ(decoded->GetColumnInfo("PRICE").DataType, "numeric(12,2)");
    EXPECT_EQ(decoded->GetColumnInfo("NAME").DataType, "character varying(20)");
    // With decoding off, the type text is copied as written, the * reference included.
    const auto raw = TERHelper::CreateColumnList(e, doc, false, false, rtPostgreSQL);
    EXPECT_EQ(raw->GetColumnInfo("PRICE").DataType, "*MONEY");

    // A reference to a domain the document lacks makes the decoding builder throw, naming the
    // domain and, after the colon, the attribute.
    AddAttribute(e, "LOST", "*NOWHERE");
    EXPECT_EQ(HelperError([&] { TERHelper::CreateColumnList(e, doc, false, true, rtPostgreSQL); }),
              "ユーザー定義ドメイン [NOWHERE] が見つかりません。: LOST");
}

TEST(ERHelperColumns, TwoAttributesOfOneNameGiveTwoColumnsAndOneEntry)
{
    TERDocument doc;
    TEREntity& e = *AddEntity(doc, "T");
    AddAttribute(e, "X", "INT", -1, "first", "c1");
    AddAttribute(e, "X", "INT", -1, "second", "c2");
    // The column list keeps both same-named attributes as separate entries.
    EXPECT_EQ(TERHelper::CreateColumnList(e, doc, false, false, rtOracle)->Count(), 2);
    // Dictionaries keyed by name hold one entry for X, and the later attribute's logical name and
    // comment replace the earlier one's.
    const auto lnames = TERHelper::CreateColumnLNameList(e, false);
    EXPECT_EQ(lnames->Count(), 1);
    EXPECT_EQ(lnames->Get("X"), "second");
    EXPECT_EQ(TERHelper::CreateColumnCommentList(e, false)->Get("X"), "c2");
    EXPECT_EQ(lnames->Get("x"), ""); // keys are exact
}

TEST(ERHelperTables, ViewsFlaggedAndNameLinesInDocumentOrder)
{
    TERDocument doc;
    // The comment holds an '=', which appears unescaped after the name's own '=' in the comment
    // list, as "T=a=b".
    AddEntity(doc, "T", "表")->Comment = "a=b";
    AddEntity<TERView>(doc, "V", "ビュー");
    AddEntity<TERSubtype>(doc, "S");
    // Only the TERView entry is flagged as a view; the TERSubtype is listed as a table, and schema
    // names stay empty for names without a dot.
    const auto list = TERHelper::CreateTableList(doc);
    ASSERT_EQ(list->Count(), 3);
    EXPECT_FALSE(list->GetTableInfo(0).IsView);
    EXPECT_TRUE(list->GetTableInfo(1).IsView);
    EXPECT_FALSE(list->GetTableInfo(2).IsView);
    EXPECT_EQ(list->GetTableInfo(1).TableName, "V");
    EXPECT_EQ(list->GetTableInfo(1).SchemaName, "");
    // Name lines take the form PName=LName in document order; an entity without a logical name
    // gives "S=".
    EXPECT_EQ(TERHelper::CreateTableLNameList(doc), (TStringList{"T=表", "V=ビュー", "S="}));
    EXPECT_EQ(TERHelper::CreateTableCommentList(doc), (TStringList{"T=a=b", "V=", "S="}));
}

TEST(ERHelperIndexes, TypesAndDescendingColumns)
{
    TERDocument doc;
    TEREntity& e = *AddEntity(doc, "T");
    // Index type 0 expects a plain index, 1 a unique index and 2 a unique constraint; type 5
    // expects the same flags as type 1.
    e.AddIndex("IX0", 0, "A,B", "tablespace x");
    // The second column is quoted because it holds a comma and a space; the list keeps it as one
    // column and prints it without quotes.
    e.AddIndex("IX1", 1, "price desc,\"odd, name\"", "");
    e.AddIndex("IX2", 2, "A", "");
    // Upper-case DESC comes back as lower-case "desc" in the column text.
    e.AddIndex("IX5", 5, "C DESC", "");
    const auto list = TERHelper::CreateIndexList(e);
    // Expected per index, in the order the indexes were added: name, unique flag,
    // unique-constraint flag and column text.
    struct Expected {
        const char* name;
        bool unique, constraint;
        const char* columns;
    } expected[] = {
        {"IX0", false, false, "A,B"},
        {"IX1", true, false, "price desc,odd, name"},
        {"IX2", true, true, "A"},
        {"IX5", true, false, "C desc"},
    };
    ASSERT_EQ(list->Count(), 4);
    for (int i = 0; i < 4; ++i) {
        const TIndexInfo& info = list->GetIndexInfo(i);
        EXPECT_EQ(list->Key(i), expected[i].name);
        EXPECT_EQ(info.IsUnique, expected[i].unique) << i;
        EXPECT_EQ(info.IsUniqueConstraint, expected[i].constraint) << i;
        // No index built from the entity's index list is marked as the primary key.
        EXPECT_FALSE(info.IsPrimaryKey);
        EXPECT_EQ(info.Option, "") << i; // the option is not carried
        EXPECT_EQ(info.ColumnNameAndPropertyList(), expected[i].columns) << i;
    }
    // "price desc" is one descending column, not the columns "price" and "desc".
    ASSERT_EQ(list->GetIndexInfo(1).ColumnList.size(), 2u);
    EXPECT_EQ(list->GetIndexInfo(1).ColumnList[0].Name, "price");
    EXPECT_TRUE(list->GetIndexInfo(1).ColumnList[0].Properties->IsDescending);
}

TEST(ERHelperRelations, RulesLoseTheirPrefixAndSchemasStayEmpty)
{
    TERDocument doc;
    // Each case pairs the raw ON DELETE and ON UPDATE text with the rule expected once the prefix
    // is stripped: "ON DELETEX" loses its prefix even with no space, a bare "ON UPDATE" leaves
    // nothing, and surrounding spaces after the prefix are trimmed.
    struct Case {
        const char* onDelete;
        const char* onUpdate;
        const char* deleteRule;
        const char* updateRule;
    } cases[] = {
        {"ON DELETE CASCADE", "", "CASCADE", ""},
        {"on delete set null", "ON UPDATE  restrict ", "set null", "restrict"},
        {"ON DELETEX", "ON UPDATE", "X", ""},
        {" cascade ", "NO ACTION", " cascade ", "NO ACTION"}, // without the prefix: kept as it is
    };
    // Relationships are named R0 to R3 in case order, so list entry i matches cases[i].
    int n = 0;
    for (const auto& c : cases) {
        TERRelation* r = AddRelation(doc, "P", "C", "ID", "P_ID", "R" + std::to_string(n++));
        r->FkOnDeleteOption = c.onDelete;
        r->FkOnUpdateOption = c.onUpdate;
    }
    // A NoDDL relationship between entities the document lacks, with empty column lists, is still
    // listed, as the fifth entry.
    AddRelation(doc, "GONE", "ALSO_GONE", "", "", "R_MISSING")->NoDDL = true;
    const auto list = TERHelper::CreateFkList(doc);
    ASSERT_EQ(list->Count(), 5);
    for (int i = 0; i < 4; ++i) {
        const TFKInfo& fk = list->GetFkInfo(i);
        EXPECT_EQ(fk.DeleteRule, cases[i].deleteRule) << i;
        EXPECT_EQ(fk.UpdateRule, cases[i].updateRule) << i;
    }
    const TFKInfo& fk = list->GetFkInfo(0);
    EXPECT_EQ(list->Key(0), "R0");
    EXPECT_EQ(fk.FkName, "R0");
    EXPECT_EQ(fk.PkSchemaName, "");
    EXPECT_EQ(fk.FkSchemaName, "");
    // Entity1 fills the Pk side and Entity2 the Fk side, each with its own column list.
    EXPECT_EQ(fk.PkTableName, "P");
    EXPECT_EQ(fk.PkColumns, "ID");
    EXPECT_EQ(fk.FkTableName, "C");
    EXPECT_EQ(fk.FkColumns, "P_ID");
    EXPECT_EQ(list->GetFkInfo(4).PkTableName, "GONE");
}

TEST(ERHelperDataTypes, EveryTargetSorted)
{
    // The number of type names each target's list must hold.
    const std::pair<TRDBMSType, size_t> cases[] = {
        {rtOracle, 17},        {rtDB2, 18},           {rtSQLServer2000, 28}, {rtSQLServer2005, 28},
        {rtSQLServer2008, 35}, {rtSQLServer2016, 35}, {rtMySQL, 27},         {rtPostgreSQL, 37},
    };
    for (const auto& [type, count] : cases) {
        const TStringList names = TERHelper::CreateDataTypes(type);
        EXPECT_EQ(names.size(), count) << int(type);
        // Order ignores case: each name, compared by its lower-case form, must not come before the
        // one ahead of it.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const auto& a, const auto& b) {
            return LowerCase(a) < LowerCase(b);
        })) << int(type);
    }
    // SQL Server 2016 offers the same list as 2008.
    EXPECT_EQ(TERHelper::CreateDataTypes(rtSQLServer2016), TERHelper::CreateDataTypes(rtSQLServer2008));
    const TStringList s2000 = TERHelper::CreateDataTypes(rtSQLServer2000);
    const TStringList s2005 = TERHelper::CreateDataTypes(rtSQLServer2005);
    // The 2000 list has a bare CHAR; the 2005 list lacks it and has CHAR(1).
    EXPECT_NE(std::find(s2000.begin(), s2000.end(), "CHAR"), s2000.end());
    EXPECT_EQ(std::find(s2005.begin(), s2005.end(), "CHAR"), s2005.end());
    EXPECT_NE(std::find(s2005.begin(), s2005.end(), "CHAR(1)"), s2005.end());
    const TStringList oracle = TERHelper::CreateDataTypes(rtOracle);
    // Under case-insensitive order, BFILE is first and XMLType last in Oracle's list.
    EXPECT_EQ(oracle.front(), "BFILE");
    EXPECT_EQ(oracle.back(), "XMLType");
    const TStringList pg = TERHelper::CreateDataTypes(rtPostgreSQL);
    // "time" before "time with time zone" before "timestamp".
    const auto at = [&](const char* n) { return std::find(pg.begin(), pg.end(), n) - pg.begin(); };
    EXPECT_LT(at("time"), at("time with time zone"));
    EXPECT_LT(at("time with time zone"), at("timestamp"));
    // An ordinal with no list gives an empty list, not an error.
    EXPECT_TRUE(TERHelper::CreateDataTypes(static_cast<TRDBMSType>(42)).empty());
}

// DialectFixture provides conn, backend and Open(); each test attaches vendor-op objects of its
// own to conn.
class ERHelperConnection : public DialectFixture {};

TEST_F(ERHelperConnection, SqlServerByMajorVersion)
{
    TDBVendorOp_SQLServer sqlServer;
    // The connection is opened as SQL Server; CreateDataTypes(conn) then picks the version from
    // backend->RDBMSVersion.
    Open("__ConnectionType=Internal;ProviderName=SQL Server", iptSQLServer);
    conn.SetVendorOp(&sqlServer);
    // A version text that does not begin with a number, such as "abc", gives the 2000 list; major
    // 8 gives 2000, 9 gives 2005, 10 gives 2008 and 16 gives 2016.
    const std::pair<const char*, TRDBMSType> cases[] = {
        {"abc", rtSQLServer2000},        {"8.00.2039", rtSQLServer2000}, {"9.00.1399", rtSQLServer2005},
        {"10.50.1600", rtSQLServer2008}, {"16.0.1000", rtSQLServer2016},
    };
    for (const auto& [version, type] : cases) {
        backend->RDBMSVersion = version;
        EXPECT_EQ(TERHelper::CreateDataTypes(conn), TERHelper::CreateDataTypes(type)) << version;
    }
    // sqlServer is a local object, so it is detached before the test ends and conn is left
    // pointing at no destroyed object.
    conn.SetVendorOp(nullptr);
}

TEST_F(ERHelperConnection, EveryDialectAndItsDescendants)
{
    Open("__ConnectionType=Internal;ProviderName=Generic");
    struct Case {
        const char* name;
        std::unique_ptr<TDBVendorOp> op;
        std::optional<TRDBMSType> type;
    };
    // Each dialect with a target gives that target's list: DB2 for IBM i shares DB2's, and
    // PostgreSQL 7.2 and both MySQL forms share theirs. Each dialect marked nullopt, the plain
    // TDBVendorOp among them, expects an empty list.
    Case cases[] = {
        {"Oracle", std::make_unique<TDBVendorOp_Oracle>(), rtOracle},
        {"DB2", std::make_unique<TDBVendorOp_DB2>(), rtDB2},
        {"DB2 for IBM i", std::make_unique<TDBVendorOp_DB2_AS400>(), rtDB2},
        {"MySQL", std::make_unique<TDBVendorOp_MySQL>(false), rtMySQL},
        {"MySQL with schemas", std::make_unique<TDBVendorOp_MySQL>(true), rtMySQL},
        {"PostgreSQL", std::make_unique<TDBVendorOp_PostgreSQL>(), rtPostgreSQL},
        {"PostgreSQL 7.2", std::make_unique<TDBVendorOp_PostgreSQL72>(), rtPostgreSQL},
        {"SQL Server Compact", std::make_unique<TDBVendorOp_SQLServerCE>(), std::nullopt},
        {"SQLite", std::make_unique<TDBVendorOp_SQLite>(), std::nullopt},
        {"Firebird", std::make_unique<TDBVendorOp_IB_FB>(), std::nullopt},
        {"Netezza", std::make_unique<TDBVendorOp_Netezza>(), std::nullopt},
        {"Informix", std::make_unique<TDBVendorOp_Informix>(), std::nullopt},
        {"Access", std::make_unique<TDBVendorOp_MSJet>(), std::nullopt},
        {"MongoDB", std::make_unique<TDBVendorOp_MongoDB>(), std::nullopt},
        {"Sybase", std::make_unique<TDBVendorOp_Sybase>(), std::nullopt},
        {"generic", std::make_unique<TDBVendorOp>(), std::nullopt},
    };
    for (auto& c : cases) {
        // Each op, owned by its case's unique_ptr, is attached only for its own check and detached
        // before the next.
        conn.SetVendorOp(c.op.get());
        EXPECT_EQ(TERHelper::CreateDataTypes(conn), c.type ? TERHelper::CreateDataTypes(*c.type) : TStringList{})
            << c.name;
        conn.SetVendorOp(nullptr);
    }
}

TEST(ERHelperLiveConnection, SQLiteHasNoListAndPostgreSQLHasItsOwn)
{
    TempDir dir;
    TKdN2cmd sqlite;
    WriteBytes(dir.file("x.db"), ""); // an empty file is an empty database
    sqlite.Connect("SQLITE:@/" + dir.file("x.db"));
    // A live SQLite connection yields an empty type list.
    EXPECT_TRUE(TERHelper::CreateDataTypes(*sqlite.Connection()).empty());

    const auto params = ServerParams("PostgreSQL");
    if (!params) {
        if (UnderCi()) FAIL() << "PostgreSQL test server not started";
        GTEST_SKIP() << "PostgreSQL test server not started (run through ./test.sh)";
    }
    TKdN2cmd pg;
    // The connect string has the form PGSQL:user/password@server:port/database, here with the
    // postgres database.
    pg.Connect("PGSQL:" + params->Username + "/" + params->Password + "@" + params->Server + ":" +
               std::to_string(params->Port) + "/postgres");
    // A live PostgreSQL connection yields the same list as the rtPostgreSQL target.
    EXPECT_EQ(TERHelper::CreateDataTypes(*pg.Connection()), TERHelper::CreateDataTypes(rtPostgreSQL));
}

} // namespace
} // namespace kdn2::test
