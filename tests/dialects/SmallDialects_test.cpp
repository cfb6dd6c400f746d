// The operations of the small dialects beyond recognition over scripted connections: SQL Server Compact's lists
// from __sysObjects, Informix names, MongoDB keys, Access keys through the key-schema reader, Sybase's current
// schema and row limits.
#include <gtest/gtest.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_Sybase.h"

namespace kdn2::test {
namespace {

// Each test reconnects through one of these two helpers, so every case starts on a connection of
// the provider type it needs.
class SmallDialects : public DialectFixture {
protected:
    // Disconnects before opening, so a second call within one test replaces the earlier
    // connection; extra is appended to the connection string as it is and must bring its own
    // leading ';', as the Access test's does.
    void Internal(TInternalDBProviderType type, const std::string& extra = "")
    {
        conn.Disconnect();
        Open("__ConnectionType=Internal;ProviderName=X" + extra, type);
    }
    // Opens through MSDASQL, the provider road on which the dialects below ask the provider itself
    // for keys and the current schema.
    void Odbc()
    {
        conn.Disconnect();
        Open("Provider=MSDASQL;Driver=FreeTDS");
    }
};

// ---- SQL Server Compact ----

// A row of __sysObjects: kind, parent, name, and for columns type code, length, precision, scale and nullable.
std::vector<TVariant> SysObject(int kind, const char* parent, const char* name, int type = 0, int length = 0,
                                int precision = 0, int scale = 0, bool nullable = true)
{
    // Nineteen fields to match the F0..F18 names scripted in the test; because those names say
    // nothing, the dialect can only find kind, parent, name and the column facts by position.
    std::vector<TVariant> row(19);
    row[0] = int64_t{kind};
    row[1] = S(parent);
    row[2] = S(name);
    row[13] = int64_t{type};
    row[14] = int64_t{length};
    row[15] = int64_t{precision};
    row[16] = int64_t{scale};
    // nullable defaults to true, so only a row that passes false, such as Price below, makes a NOT
    // NULL column.
    row[18] = nullable;
    return row;
}

TEST_F(SmallDialects, CompactListsReadSysObjectsByPosition)
{
    TDBVendorOp_SQLServerCE ce;
    Internal(iptSQLServerCompact);
    conn.SetVendorOp(&ce);
    std::vector<std::string> fields;
    for (int i = 0; i < 19; ++i) fields.push_back("F" + std::to_string(i));
    // One scripted answer serves every list: kind 1 rows become tables, kind 4 rows columns of
    // their parent, kind 2 rows indexes; __SysHelper and __sysIndex are left out. PK_Orders
    // appears both as kind 2 and kind 8 and comes out as the primary key, while the kind 8 row
    // SomeKey matches no index.
    backend->OnRows("select * from __sysObjects", fields,
                    {SysObject(1, "", "Orders"), SysObject(1, "", "__SysHelper"),
                     SysObject(4, "Orders", "Name", 8, 100, 0, 0, true),
                     SysObject(4, "Orders", "Price", 19, 9, 18, 2, false), SysObject(4, "Orders", "Odd", 21, 4),
                     SysObject(4, "Other", "X", 3), SysObject(2, "Orders", "PK_Orders"),
                     SysObject(8, "Orders", "PK_Orders"), SysObject(2, "Orders", "IX_Name"),
                     SysObject(8, "Orders", "SomeKey"), SysObject(2, "Orders", "__sysIndex"),
                     SysObject(1, "", "Lines")});

    // The schema argument changes nothing here: each table comes back with an empty SchemaName.
    const auto tables = ce.CreateTableList(conn, "ignored", true, false);
    ASSERT_EQ(tables->Count(), 2);
    EXPECT_EQ(tables->Key(0), "Orders");
    EXPECT_EQ(tables->GetTableInfo(0).SchemaName, "");
    EXPECT_TRUE(tables->GetTableInfo(0).IsValid);
    EXPECT_EQ(tables->Key(1), "Lines");

    // Only the three kind 4 rows whose parent is Orders count, since X belongs to Other. Name's
    // type 8 with length 100 gives nvarchar(50), the length halved; Price's type 19 gives
    // numeric(18, 2) from precision and scale; type 21 has no name.
    const auto columns = ce.CreateTableColumnDetailList(conn, "Orders");
    ASSERT_EQ(columns->Count(), 3);
    EXPECT_EQ(columns->GetColumnInfo(0).DataType, "nvarchar(50)");
    EXPECT_EQ(columns->GetColumnInfo(0).nSize, 50);
    EXPECT_FALSE(columns->GetColumnInfo(0).IsNotNull);
    EXPECT_EQ(columns->GetColumnInfo(1).DataType, "numeric(18, 2)");
    EXPECT_EQ(columns->GetColumnInfo(1).nScale, 2);
    EXPECT_TRUE(columns->GetColumnInfo(1).IsNotNull);
    EXPECT_EQ(columns->GetColumnInfo(2).DataType, "(unknown)");
    // No primary key is filled in for a Compact column list, even though PK_Orders exists.
    EXPECT_EQ(columns->PrimaryKeys, "");
    EXPECT_EQ(ce.CreateTableColumnDetailList(conn, "[Orders]")->Count(), 0) << "parent names are compared as they are";

    const auto indexes = ce.CreateIndexList(conn, "Orders");
    ASSERT_EQ(indexes->Count(), 2);
    EXPECT_TRUE(indexes->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(indexes->GetIndexInfo(1).IndexName, "IX_Name");
    EXPECT_FALSE(indexes->GetIndexInfo(1).IsPrimaryKey) << "a key named otherwise marks nothing";
    // The index rows carry no column names, so index entries have empty column lists.
    EXPECT_TRUE(indexes->GetIndexInfo(1).ColumnList.empty());

    // Four reads, one per list call above including the "[Orders]" one: nothing is kept between
    // calls.
    EXPECT_EQ(backend->Statements(), TStringList(4, "select * from __sysObjects"));
    // These four answers are given without any statement, as the unchanged count below checks.
    EXPECT_EQ(ce.GetSource(conn, "Orders", "TABLE", ""), "");
    EXPECT_EQ(ce.GetTablePrimaryKey(conn, "Orders"), "");
    EXPECT_TRUE(ce.CreateSchemaList(conn).empty());
    EXPECT_FALSE(ce.IsSupport(conn, dbfSchema));
    EXPECT_EQ(backend->Statements().size(), 4u);

    *backend = TScriptedBackend();
    // A failing read of __sysObjects reaches the caller as an Exception.
    backend->OnError("select * from __sysObjects", "file is locked");
    EXPECT_THROW(ce.CreateTableList(conn, "", false, false), Exception);
}

TEST(SqlServerCETypes, EveryCode)
{
    const std::pair<int, const char*> cases[] = {{0, "tinyint"},    {1, "smallint"},       {2, "(unknown)"},
                                                 {3, "integer"},    {4, "(unknown)"},      {5, "bigint"},
                                                 {6, "(unknown)"},  {7, "nchar(5)"},       {8, "nvarchar(5)"},
                                                 {9, "ntext"},      {10, "binary(10)"},    {11, "varbinary(10)"},
                                                 {12, "image"},     {13, "datetime"},      {14, "uniqueidentifier"},
                                                 {15, "bit"},       {16, "real"},          {17, "float"},
                                                 {18, "money"},     {19, "numeric(7, 3)"}, {20, "rowversion"},
                                                 {21, "(unknown)"}, {-1, "(unknown)"}};
    // Every code from -1 to 21 with length 10, precision 7 and scale 3: the n-character types
    // halve the length (nchar(5), nvarchar(5)), the binary types keep it (binary(10)), numeric
    // takes precision and scale, and 2, 4, 6, 21 and -1 give "(unknown)".
    for (const auto& [code, text] : cases) EXPECT_EQ(SqlServerCETypeText(code, 10, 7, 3), text) << code;
}

// ---- Informix, MongoDB ----

TEST_F(SmallDialects, InformixWritesTableNamesInLowerCase)
{
    TDBVendorOp_Informix informix;
    // The owner informix stays bare, any other owner is quoted with its case kept, and the table
    // name is always lowered.
    EXPECT_EQ(informix.SafedFullObjectName("informix", "Customers", "\"", "\"", true), "informix.customers");
    EXPECT_EQ(informix.SafedFullObjectName("Sales", "Customers", "\"", "\"", true), "\"Sales\".customers");
    // A name with a space comes back quoted, still in lower case.
    EXPECT_EQ(informix.SafedFullObjectName("", "Order Lines", "\"", "\"", true), "\"order lines\"");
    EXPECT_EQ(informix.CaseIdentifier(), ciLower);
}

TEST_F(SmallDialects, MongoDbKeysAndFeatures)
{
    TDBVendorOp_MongoDB mongo;
    Internal(iptMongoDB);
    conn.SetVendorOp(&mongo);
    // The key is "_id" whatever the collection name, qualified or bracketed.
    for (const char* collection : {"orders", "db.Users", "[x y]"})
        EXPECT_EQ(mongo.GetTablePrimaryKey(conn, collection), "_id");
    EXPECT_TRUE(mongo.IsSupport(conn, dbfSchema));
    EXPECT_TRUE(mongo.IsSupport(conn, dbfChangeSchema));
    EXPECT_FALSE(mongo.IsSupport(conn, dbfTrigger));
    // Nothing reached the connection: keys and features are answered without asking the server.
    EXPECT_TRUE(Calls().empty());
    // Changing the schema is refused with TKdDBException, although dbfChangeSchema is reported as
    // supported.
    EXPECT_THROW(mongo.SetCurrentSchema(conn, "other"), TKdDBException);
}

// ---- Access / Jet ----

class RecordingKeyReader : public TAccessKeySchemaReader {
public:
    // m_Seen is a reference, so the test's vector holds the arguments of the latest call; with
    // bFail the call throws an EDbError of kind NotSupported instead of answering.
    explicit RecordingKeyReader(std::vector<std::string>& seen, bool bFail) : m_Seen(seen), m_bFail(bFail) {}
    std::string GetPrimaryKeyViaADOSchema(const std::string& file, const std::string& user, const std::string& password,
                                          const std::string& table) override
    {
        // Overwrites rather than appends, so seen never holds more than one call.
        m_Seen = {file, user, password, table};
        if (m_bFail) {
            EDbError error("ADO", "provider cannot be found");
            error.SetKind(TDbErrorKind::NotSupported);
            throw error;
        }
        return "ID,Line";
    }

private:
    std::vector<std::string>& m_Seen;
    bool m_bFail;
};

TEST_F(SmallDialects, AccessKeysThroughTheKeySchemaReader)
{
    TDBVendorOp_MSJet jet;
    std::vector<std::string> seen;
    jet.SetKeySchemaReader(std::make_unique<RecordingKeyReader>(seen, false));
    // The Database, UserName and Password settings of the connection string are what the reader
    // receives as file, user and password.
    Internal(iptAccess, ";Database=/data/shop.accdb;UserName=admin;Password=secret");
    conn.SetVendorOp(&jet);
    // The table name reaches the reader with its brackets kept, and no SQL is sent.
    EXPECT_EQ(jet.GetTablePrimaryKey(conn, "[Order Lines]"), "ID,Line");
    EXPECT_EQ(seen, (std::vector<std::string>{"/data/shop.accdb", "admin", "secret", "[Order Lines]"}));
    EXPECT_TRUE(backend->Statements().empty());

    // A reader that fails gives '' and nothing escapes; the platform's reader has no provider and gives ''.
    jet.SetKeySchemaReader(std::make_unique<RecordingKeyReader>(seen, true));
    EXPECT_EQ(jet.GetTablePrimaryKey(conn, "Orders"), "");
    jet.SetKeySchemaReader(nullptr);
    EXPECT_EQ(jet.GetTablePrimaryKey(conn, "Orders"), "");

    // Over ADO/ODBC the provider knows the key.
    jet.SetKeySchemaReader(std::make_unique<RecordingKeyReader>(seen, false));
    seen.clear();
    // The reader set above stays in place; seen was cleared so the check below proves it was not
    // consulted on this road.
    Odbc();
    backend->PrimaryKeys["Orders"] = "OrderID";
    // On ODBC the key comes from the provider's PrimaryKeys entry.
    EXPECT_EQ(jet.GetTablePrimaryKey(conn, "Orders"), "OrderID");
    EXPECT_TRUE(seen.empty());
    // Access names are quoted with square brackets.
    EXPECT_EQ(jet.QuoteCharStart(), "[");
    EXPECT_EQ(jet.QuoteCharEnd(), "]");
}

// ---- Sybase ----

TEST_F(SmallDialects, SybaseCurrentSchema)
{
    const std::string sql = "select SCHEMA_NAME() as SchemaName";
    // version is what the backend reports as RDBMSVersion, fails scripts an error for the query,
    // and sent lists the statements expected.
    struct Case {
        const char* name;
        bool odbc;
        const char* version;
        bool fails;
        const char* answer;
        TStringList sent;
    } cases[] = {{"odbc 15", true, "15.7", false, "sales", {sql}},
                 {"odbc 15, no SCHEMA_NAME", true, "15.7", true, "dbo", {sql}},
                 {"odbc 8", true, "8.0", false, "dbo", {}},
                 {"odbc, no number", true, "Adaptive Server", false, "dbo", {}},
                 {"internal", false, "15.7", false, "dbo", {}}};
    TDBVendorOp_Sybase sybase;
    // Only ODBC with major version 15 sends SCHEMA_NAME(); an error from it, version 8, a version
    // text with no number or the internal road all give "dbo".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.odbc)
            Odbc();
        else
            Internal(iptODBC);
        conn.SetVendorOp(&sybase);
        *backend = TScriptedBackend();
        backend->RDBMSVersion = c.version;
        if (c.fails)
            backend->OnError(sql, "Function SCHEMA_NAME not found.");
        else
            backend->OnRows(sql, {"SchemaName"}, {{S("sales")}});
        const int64_t before = conn.ExecSqlCount();
        EXPECT_EQ(sybase.GetCurrentSchema(conn), c.answer);
        EXPECT_EQ(backend->Statements(), c.sent);
        EXPECT_EQ(conn.ExecSqlCount(), before) << "asked of the provider itself";
    }
    EXPECT_TRUE(sybase.IsSupport(conn, dbfSchema));
    // Sybase lists schemas but cannot switch to another.
    EXPECT_FALSE(sybase.IsSupport(conn, dbfChangeSchema));
    // The word top in the statement marks a row limit, while 'top' inside a string literal does
    // not.
    EXPECT_TRUE(sybase.IsRowLimitQuery("select top 10 * from T"));
    EXPECT_FALSE(sybase.IsRowLimitQuery("select 'top' from T"));
}

} // namespace
} // namespace kdn2::test
