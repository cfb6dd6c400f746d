// The console modes over a scripted SQL Server in process: /IMPORT switches identity insert on and off through the
// dialect's one switch, and /EXPORT /SchemaName writes the tables the catalog (internal) or the provider (ODBC) lists.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "dialects/SqlServerSupport.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Fixture tying one scripted backend to a console command object. Tests that loop over both roads
// reset the backend's contents and call Connect again for each road.
class SqlServerModes : public ::testing::Test {
protected:
    // Builds a connection whose provider factory always returns a TScriptedProvider over the
    // shared backend, so every statement the console sends is recorded in backend->Calls. The
    // dialect is attached only after Connect(). Calls are cleared last, so Statements() holds only
    // what the command under test sends, not the connection's own setup traffic.
    void Connect(Road road)
    {
        auto connection = std::make_unique<TKdExConnection>();
        connection->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        // The "__ConnectionType=Internal" string selects the internal road. Anything else here
        // goes through the MSDASQL provider with the FreeTDS driver.
        connection->SetConnectionString(road == Road::Internal ? "__ConnectionType=Internal;ProviderName=SQL Server"
                                                               : "Provider=MSDASQL;Driver=FreeTDS");
        // Only the internal road reports iptSQLServer. On the ODBC road the backend reports
        // iptUnknown, so the server's type is not given by the provider there.
        backend->ProviderType = road == Road::Internal ? iptSQLServer : iptUnknown;
        backend->RDBMSVersion = "15.0.2000";
        connection->Connect();
        connection->SetVendorOp(&dialect);
        // Cleared after Connect() and SetVendorOp(), so the expected statement lists below start
        // with the command's first query.
        backend->Calls.clear();
        cmd.SetConnection(std::move(connection));
    }

    // Held by shared_ptr because each provider made by the factory keeps its own reference. Tests
    // reset it with *backend = TScriptedBackend(), which replaces the contents in place, so
    // existing holders see the fresh script.
    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    // SetVendorOp receives this member's address. Members are destroyed in reverse order of
    // declaration, so cmd, which owns the connection, goes before dialect.
    TDBVendorOp_SQLServer dialect;
    TempDir dir;
    TKdN2cmd cmd;
};

TEST_F(SqlServerModes, ImportSwitchesIdentityInsertOnAndOff)
{
    // Both roads must send the same eight statements. The backend is reset at the top of each
    // pass, so scripted answers and recorded calls from the first road do not carry into the
    // second.
    for (const Road road : {Road::Internal, Road::Odbc}) {
        SCOPED_TRACE(RoadName(road));
        *backend = TScriptedBackend();
        Connect(road);
        // The zero-row probe only supplies column names. The key query returns ID, and an identity
        // count of 1 makes the import switch IDENTITY_INSERT on.
        backend->OnRows("select * from dbo.Orders where 0=1", {"ID", "Name"}, {});
        backend->OnRows(kTableKey, {"col_name"}, {{S("ID")}});
        backend->OnRows(IdentityCount("dbo", "Orders"), {"n"}, {{S("1")}});
        // The apostrophe must come out doubled in the insert. The non-ASCII name must pass through
        // unchanged.
        WriteBytes(dir.file("orders.csv"), "1,Bob's\r\n2,注文\r\n");
        cmd.DoCommand({"/IMPORT", "/TableName=dbo.Orders", "/InFileName=" + dir.file("orders.csv")});
        // The identity count is asked twice: once before switching on and again before switching
        // off. Both CSV rows go into one multi-row insert, with values in the quoted form '1' and
        // 'Bob''s'.
        EXPECT_EQ(backend->Statements(),
                  (TStringList{"select * from dbo.Orders where 0=1", kTableKey, IdentityCount("dbo", "Orders"),
                               "set IDENTITY_INSERT dbo.Orders on", "select * from dbo.Orders where 0=1",
                               "insert into dbo.Orders([ID],[Name]) values \r\n('1','Bob''s')\r\n,('2','注文')\r\n",
                               IdentityCount("dbo", "Orders"), "set IDENTITY_INSERT dbo.Orders off"}));
    }
}

// With an identity count of 0, no "set IDENTITY_INSERT" is sent. The count is asked only once,
// before the insert.
TEST_F(SqlServerModes, ImportIntoATableWithoutIdentitySendsNoSwitch)
{
    Connect(Road::Internal);
    backend->OnRows("select * from dbo.Lines where 0=1", {"ID"}, {});
    // The key query has a column but no rows.
    backend->OnRows(kTableKey, {"col_name"}, {});
    backend->OnRows(IdentityCount("dbo", "Lines"), {"n"}, {{S("0")}});
    WriteBytes(dir.file("lines.csv"), "1\r\n");
    cmd.DoCommand({"/IMPORT", "/TableName=dbo.Lines", "/InFileName=" + dir.file("lines.csv")});
    EXPECT_EQ(backend->Statements(),
              (TStringList{"select * from dbo.Lines where 0=1", kTableKey, IdentityCount("dbo", "Lines"),
                           "select * from dbo.Lines where 0=1", "insert into dbo.Lines([ID]) values \r\n('1')\r\n"}));
}

TEST_F(SqlServerModes, ExportBySchemaWritesTheListedTables)
{
    // The catalog query the internal road sends to list schema dbo. It must match byte for byte,
    // including the padding spaces, because the backend answers by exact text.
    const std::string tables =
        "select S.name as TABLE_SCHEMA, T.name as TABLE_NAME, T.type_desc as TABLE_TYPE from sys.tables T         "
        "inner join sys.schemas S on S.schema_id = T.schema_id where T.type_desc in ('USER_TABLE') and S.name = 'dbo' "
        "union all select S.name, T.name, 'VIEW'                              from sys.views T          inner join "
        "sys.schemas S on S.schema_id = T.schema_id where 0=0 and S.name = 'dbo' union all select S.name, T.name, "
        "'SYNONYM'                           from sys.synonyms T       inner join sys.schemas S on S.schema_id = "
        "T.schema_id where 0=0 and S.name = 'dbo' union all select S.name, T.name, T.type_desc                         "
        "from sys.system_objects T inner join sys.schemas S on S.schema_id = T.schema_id where 0=0 and S.name = 'dbo' "
        "order by TABLE_SCHEMA, TABLE_NAME";
    // The connection caches the whole list, system objects included, and filters it.
    struct Case {
        Road road;
        const char* customers; // the full name each road lists
        // On the ODBC road the table list comes from the TableLists callback and no catalog query
        // is sent. On the internal road the catalog query comes first.
        TStringList sent;
    } cases[] = {{Road::Odbc, "dbo.Customers", {"select * from dbo.Customers"}},
                 {Road::Internal, "[dbo].[Customers]", {tables, "select * from [dbo].[Customers]"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(RoadName(c.road));
        *backend = TScriptedBackend();
        Connect(c.road);
        // Answers provider-side table-list requests. For schema dbo it returns one entry keyed
        // "dbo.Customers".
        backend->TableLists = [](const std::string& schema, bool, bool) {
            auto list = std::make_unique<TTableList>();
            list->AddTableInfo(schema + ".Customers", schema, "Customers", false, false, false, false, true);
            return list;
        };
        backend->OnRows(tables, {"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"},
                        {{S("dbo"), S("Customers"), S("USER_TABLE")}});
        // Each road selects by the name it listed: unquoted on ODBC, bracketed on the internal
        // road.
        backend->OnRows(std::string("select * from ") + c.customers, {"ID", "Name"}, {{I(1), S("山田")}});
        TempDir out;
        cmd.DoCommand({"/EXPORT", "/FolderName=" + out.path(), "/SchemaName=dbo"});
        EXPECT_EQ(backend->Statements(), c.sent);
        // Both roads write the same file name, dbo.Customers.csv. The header and string values are
        // quoted and the integer is not.
        EXPECT_EQ(ReadBytes(out.file("dbo.Customers.csv")), "\"ID\",\"Name\"\r\n1,\"山田\"\r\n");
    }
}

// What the definition writer asks of the connection: column details completed with the column comments.
TEST_F(SqlServerModes, ConnectionColumnDetailsCarryTheColumnComments)
{
    Connect(Road::Internal);
    // The pattern is a regular expression, so the dot in "c.name" is escaped. The first answer
    // gives the column details.
    TScriptAnswer& columns = backend->OnMatch("select c\\.name AS COLUMN_NAME.*");
    columns.Columns = {"COLUMN_NAME", "DATA_TYPE",      "LENGTH",         "PRECISION",   "SCALE",
                       "IS_NULLABLE", "COLUMN_DEFAULT", "COMPUTE_COLUMN", "is_identity", "COLUMN_COMMENT"};
    // With is_identity true, the data type below reads "int identity".
    columns.Rows = {{S("ID"), S("int"), I(4), I(10), I(0), B(false), kNull, kNull, B(true), kNull}};
    backend->OnRows(kTableKey, {"col_name"}, {{S("ID")}});
    // [\s\S]* lets the pattern run across the CRLF-separated lines of the comment query.
    TScriptAnswer& comments = backend->OnMatch("select\r\n  c\\.name as COLUMN_NAME[\\s\\S]*");
    comments.Columns = {"COLUMN_NAME", "ID", "COLUMN_COMMENT"};
    comments.Rows = {{S("ID"), I(1), S("番号")}};
    TKdExConnection& connection = *cmd.Connection();
    const auto list = connection.CreateTableColumnDetailList("dbo.T");
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetColumnInfo(0).DataType, "int identity");
    EXPECT_EQ(list->GetColumnInfo(0).DBComment, "番号");
    EXPECT_EQ(list->PrimaryKeys, "ID");
    // Exactly three queries are sent: column details, the key query and the comments query.
    EXPECT_EQ(backend->Statements().size(), 3u) << "columns, key, comments";
}

} // namespace
} // namespace kdn2::test
