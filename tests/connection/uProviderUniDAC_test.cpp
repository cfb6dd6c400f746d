// The internal provider under the connection object on temporary SQLite files: opening rules, parameters,
// rows affected, array and data-set insertion, cancel, catalog lists and output values of re-executed statements.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "batch/uKdExBatchExecute_UniDAC.h"
#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

// libpq's words for the tunnel's local end name the server beyond the tunnel; the host is plain text (its dots and
// brackets stand for themselves) and the local port a whole number.
TEST(TunnelEndInMessage, NamesTheServerBeyondTheTunnel)
{
    // Each case gives a libpq message, the host by which the tunnel's local end was reached, and
    // the message expected once that end (Host with port 50000) is renamed to db.example port
    // 5432. Where Named equals Message, nothing is renamed: a longer port (500001), a port
    // followed by "_", a shorter port (5000), dots not matched as wildcards, a blank before the
    // comma, or parentheses that hold anything but one address.
    const struct {
        const char* Message;
        const char* Host;
        const char* Named;
    } cases[] = {
        {R"(connection to server at "127.0.0.1", port 50000 failed)", "127.0.0.1",
         R"(connection to server at "db.example", port 5432 failed)"},
        {R"(at "localhost" (127.0.0.1), port 50000 failed)", "localhost", R"(at "db.example", port 5432 failed)"},
        {R"(at "localhost" (::1), port 50000 failed: x; at "localhost" (127.0.0.1), port 50000 failed)", "localhost",
         R"(at "db.example", port 5432 failed: x; at "db.example", port 5432 failed)"},
        {R"("::1", port 50000)", "::1", R"("db.example", port 5432)"},
        {R"(at "127.0.0.1", port 500001 failed)", "127.0.0.1", R"(at "127.0.0.1", port 500001 failed)"},
        {R"(at "127.0.0.1", port 50000_ failed)", "127.0.0.1", R"(at "127.0.0.1", port 50000_ failed)"},
        {R"(at "127.0.0.1", port 50000.)", "127.0.0.1", R"(at "db.example", port 5432.)"},
        {R"(at "127.0.0.1", port 5000 failed)", "127.0.0.1", R"(at "127.0.0.1", port 5000 failed)"},
        {R"(at "127x0x0x1", port 50000 failed)", "127.0.0.1", R"(at "127x0x0x1", port 50000 failed)"},
        {R"(at "127.0.0.1" , port 50000 failed)", "127.0.0.1", R"(at "127.0.0.1" , port 50000 failed)"},
        {R"(at "localhost" (127.0.0.1) and more, port 50000)", "localhost",
         R"(at "localhost" (127.0.0.1) and more, port 50000)"},
        {R"(at "localhost" (127.0.0.1, port 50000)", "localhost", R"(at "localhost" (127.0.0.1, port 50000)"},
        {R"(at "localhost" (a) (b), port 50000)", "localhost", R"(at "localhost" (a) (b), port 50000)"},
        {R"("127.0.0.1" "127.0.0.1", port 50000)", "127.0.0.1", R"("127.0.0.1" "db.example", port 5432)"},
        {"no such place", "127.0.0.1", "no such place"},
        {"", "127.0.0.1", ""},
    };
    // The failing message is streamed with each check, so a failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(NamedServerForTunnelEnd(c.Message, c.Host, "50000", "db.example", "5432"), c.Named) << c.Message;
    // The server's name goes in as it is written, "$&" and all.
    EXPECT_EQ(NamedServerForTunnelEnd(R"("::1", port 50000)", "::1", "50000", "$&$1", "5432"), R"("$&$1", port 5432)");
}

// Each test gets its own folder from mkdtemp, with test.db inside it, and holds at most one
// connection in m_Conn.
class UniDACProvider : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the six X's over in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/kdn2-unidac-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        m_Path = (m_Dir / "test.db").string();
    }
    void TearDown() override
    {
        // The connection is dropped before its folder is removed, so nothing of it outlives the
        // files it was opened on.
        m_Conn.reset();
        std::filesystem::remove_all(m_Dir);
    }
    // A connection object for the given connection string; "__ConnectionType" picks the provider as in the program.
    TKdExConnection& Open(const std::string& connectionString)
    {
        // Any earlier connection is replaced. If Connect throws, m_Conn still holds the
        // unconnected object, and TearDown drops it.
        m_Conn = std::make_unique<TKdExConnection>();
        m_Conn->SetConnectionString(connectionString);
        m_Conn->Connect();
        return *m_Conn;
    }
    TKdExConnection& OpenTestFile()
    {
        // CreateForce=TRUE lets the open create test.db. The next test shows that without it a
        // missing file is refused.
        return Open("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + m_Path);
    }
    TKdUniDACConnectionProvider& Provider()
    {
        // A reference dynamic_cast throws std::bad_cast if the connection runs on another kind of
        // provider, so such a test fails at once.
        return dynamic_cast<TKdUniDACConnectionProvider&>(*m_Conn->ConnectionProvider());
    }

    std::filesystem::path m_Dir;
    std::string m_Path;
    std::unique_ptr<TKdExConnection> m_Conn;
};

TEST_F(UniDACProvider, ExistingFileOpensMissingFileFailsAndIsNotCreated)
{
    // The table gives the file content, so the reopen below, which has no CreateForce, finds an
    // existing database.
    OpenTestFile().ExecuteSQL("create table t(a)");
    m_Conn.reset();
    EXPECT_TRUE(Open("__ConnectionType=Internal;ProviderName=SQLite;Database=" + m_Path).Connected());
    EXPECT_EQ(Provider().GetProviderType(), iptSQLite);
    m_Conn.reset();
    const std::string missing = (m_Dir / "missing.db").string();
    try {
        Open("__ConnectionType=Internal;ProviderName=SQLite;Database=" + missing);
        // This is reached only if Open returned instead of throwing.
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("does not exist"), std::string::npos) << e.what();
    }
    // The refused open must not leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    try {
        // An existing file opened with encryption options must be refused with a message that
        // names encryption.
        Open("__ConnectionType=Internal;ProviderName=SQLite;EncryptAlgorithm=AES256;Password=k;Database=" + m_Path);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("encryption"), std::string::npos) << e.what();
    }
}

// Statements, array inserters and procedures all run on the link of the main provider: once it is closed, each
// says so rather than failing on some other account.
TEST_F(UniDACProvider, WorkOnAClosedLinkSaysItIsNotOpen)
{
    TKdExConnection& conn = OpenTestFile();
    conn.ExecuteSQL("create table t(a integer)");
    TColumnList columns;
    TColumnInfo column;
    column.Name = "a";
    column.NDataType = ftInteger;
    columns.AddColumnInfo(column);
    auto command = conn.CreateSqlCommand();
    command->SetSql("insert into t values (1)");
    // The inserter is built while the link is still open, so only its later Start meets the closed
    // link.
    TKdExBatchExecute_UniDAC arrays(conn, "insert into t(a) values (:P0)", &columns, 10);
    // Only the provider is disconnected; the connection object and the objects made from it stay
    // alive.
    conn.ConnectionProvider()->Disconnect();
    const std::function<void()> steps[] = {
        [&] { command->Execute(); },
        [&] { arrays.Start(); },
        [&] { conn.ConnectionProvider()->SetupStoredProc("p", TSPParamList()); },
    };
    // ErrorOf gives the message each step throws, and all three must give the same one.
    for (const auto& step : steps) EXPECT_EQ(test::ErrorOf(step), "The database connection is not open.");
}

TEST_F(UniDACProvider, ParametersByNameRowsAffectedAndTypes)
{
    TKdExConnection& c = OpenTestFile();
    c.ExecuteSQL("create table t(id integer, name varchar(10), pic blob)");
    TKdExParameters params;
    params.AddParam("id", ftInteger, 0, int64_t{1}, pdInput);
    params.AddParam("name", ftString, 0, std::string("it's"), pdInput);
    // The ":nope" inside the SQL comment is not taken as a parameter, so only :id and :name are
    // bound, and one row goes in.
    EXPECT_EQ(c.ExecuteSQL("insert into t(id, name) values (:id, :name) -- :nope", &params), 1);
    // The "::x" inside the string literal is not a parameter either. The row's name becomes "it's"
    // followed by "::x", which the select below reads back as "it's::x".
    EXPECT_EQ(c.ExecuteSQL("update t set name = name || '::x' where id = :id", &params), 1);
    TKdExParameters one;
    one.AddParam("id", ftInteger, 0, int64_t{1}, pdInput);
    auto ds = c.CreateResultSet("select id, name, ':id' as lit from t where id = :id", &one);
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("name").AsString(), "it's::x");
    // A varchar(10) column comes back as a wide string field of size 10.
    EXPECT_EQ(ds->FieldByName("name").DataType(), ftWideString);
    EXPECT_EQ(ds->FieldByName("name").Size(), 10);
    EXPECT_EQ(ds->FieldByName("lit").AsString(), ":id");
    // The provider's own direct execution takes no count; through a statement the count comes back.
    EXPECT_EQ(Provider().ExecuteSQL("update t set id = 2", nullptr), 0);
    EXPECT_EQ(c.ExecuteSQL("delete from t"), 1);
}

TEST_F(UniDACProvider, OutputValuesReturnOnEveryExecutionWhateverFollows)
{
    TKdExConnection& c = OpenTestFile();
    c.ExecuteSQL("create table t(id integer primary key, name text)");
    auto cmd = c.CreateSqlCommand();
    cmd->SetSql("insert into t(name) values (:name) returning id");
    cmd->Parameters().AddParam("name", ftString, 0, std::string("a"), pdInput);
    // The output parameter gets its value from the returning clause. "extra" has no placeholder in
    // the SQL and must not make the execution fail.
    cmd->Parameters().AddParam("id", ftLargeint, 0, TNull{}, pdOutput);
    cmd->Parameters().AddParam("extra", ftString, 0, TNull{}, pdUnknown);
    EXPECT_EQ(cmd->Execute(), 1);
    // Index 1 is "id", by the order in which the parameters were added. The first row of an empty
    // table with an integer primary key gets id 1.
    EXPECT_EQ(std::get<int64_t>(cmd->Parameters().GetParam(1).Value), 1);
    EXPECT_TRUE(cmd->Parameters().ParamPrepared());
    // Only the input value changes. The prepared parameters are reused, and the second row's id,
    // 2, still comes back.
    cmd->Parameters().GetParam(0).Value = std::string("b");
    EXPECT_EQ(cmd->Execute(), 1);
    EXPECT_EQ(std::get<int64_t>(cmd->Parameters().GetParam(1).Value), 2);
}

TEST_F(UniDACProvider, BytesStandForTheValueOnReExecutionToo)
{
    TKdExConnection& c = OpenTestFile();
    c.ExecuteSQL("create table t(pic blob)");
    auto cmd = c.CreateSqlCommand();
    cmd->SetSql("insert into t values (:P0)");
    // The parameter's Value stays TNull; what is stored comes from its Bytes.
    TKdExParameter& p = cmd->Parameters().AddParam("P0", ftBytes, 0, TNull{}, pdInput);
    p.Bytes = {1, 2, 3};
    cmd->Execute();
    // Bytes changed after the first Execute must be the ones the second Execute sends, giving
    // 010203 and then 0405.
    p.Bytes = {4, 5};
    cmd->Execute();
    EXPECT_EQ(c.Query1("select group_concat(hex(pic)) from t"), "010203,0405");
}

TEST_F(UniDACProvider, EditableEmptyResultSetInsertsABinaryRow)
{
    TKdExConnection& c = OpenTestFile();
    c.ExecuteSQL("create table t(id integer, pic blob)");
    // The third argument asks for an editable set. The always-false filter gives an empty set that
    // still has its columns.
    auto ds = c.CreateResultSet("select id, pic from t where 0=1", nullptr, true);
    ds->Insert();
    ds->FieldByName("id").SetValue(int64_t{1});
    // The value holds zero bytes; the hex 00FF00 read back shows they were stored whole.
    ds->FieldByName("pic").SetValue(TBytes{0x00, 0xff, 0x00});
    ds->Post();
    EXPECT_EQ(c.Query1("select hex(pic) from t where id = 1"), "00FF00");

    // With the fifth argument true, Post leaves the table alone: the count stays 1 until
    // ApplyUpdate writes the row, which makes it 2.
    auto cached = c.CreateResultSet("select id from t where 0=1", nullptr, true, false, true);
    cached->Insert();
    cached->Fields(0).SetValue(int64_t{2});
    cached->Post();
    EXPECT_EQ(c.Query1("select count(*) from t"), "1");
    Provider().ApplyUpdate(*cached);
    EXPECT_EQ(c.Query1("select count(*) from t"), "2");
}

TEST_F(UniDACProvider, CancelFromASecondThread)
{
    TKdExConnection& c = OpenTestFile();
    std::atomic<bool> done{false};
    // The canceller calls CancelAsyncSql every 5 ms until the query ends, because a cancel sent
    // before the statement starts has nothing to stop.
    std::thread canceller([&] {
        while (!done) {
            Provider().CancelAsyncSql();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string message;
    try {
        // The recursive query never ends by itself, so only a cancel can end it.
        c.CreateResultSet("with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n");
    } catch (const std::exception& e) {
        message = e.what();
    }
    // The loop stops only after the query has thrown, and is joined before the checks.
    done = true;
    canceller.join();
    EXPECT_EQ(message, "The statement was cancelled.");
    // The cancel is also kept as the connection's last error, and no async command is left behind.
    EXPECT_EQ(c.GetLastError().ErrorMessage, message);
    EXPECT_EQ(c.AsyncSQLCommand(), nullptr);
}

TEST_F(UniDACProvider, CatalogListsFromTheMetadataKinds)
{
    TKdExConnection& c = OpenTestFile();
    // The primary key's order (y, x) differs from the column order (x, y), and GetTablePrimaryKey
    // must follow the key's order.
    c.ExecuteSQL("create table pair(x varchar(5) not null, y numeric(10,2), z numeric(8,0), primary key (y, x))");
    c.ExecuteSQL("create unique index ix_z on pair(z)");
    c.ExecuteSQL("create view v as select * from pair");
    // The generic dialect stands in for the SQLite one: names are built and split by the dialect.
    TDBVendorOp dialect;
    c.SetVendorOp(&dialect);
    TKdUniDACConnectionProvider& p = Provider();

    // With the third argument false, only the table is listed; with it true, the view v is listed
    // too, which makes 2.
    auto tables = p.CreateTableList("", false, false);
    ASSERT_EQ(tables->Count(), 1);
    EXPECT_NE(tables->Key(0).find("pair"), std::string::npos);
    EXPECT_EQ(p.CreateTableList("", false, true)->Count(), 2);

    EXPECT_EQ(p.GetTablePrimaryKey("pair"), "y,x");
    auto indexes = p.CreateIndexList("pair");
    ASSERT_EQ(indexes->Count(), 2);
    // The index SQLite makes for the primary key is listed first, as autoindex0.
    EXPECT_EQ(indexes->Key(0), "autoindex0");
    EXPECT_TRUE(indexes->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(p.GetIndexColumns_Uni("", "pair", "", "ix_z"), "z");
    // Column names with a blank, a comma or a quote stay whole in the index's column list.
    c.ExecuteSQL("create table odd(\"first name\" int, \"a,b\" int, \"q\"\"x y\" int)");
    c.ExecuteSQL("create index ix_odd on odd(\"first name\", \"a,b\", \"q\"\"x y\")");
    auto oddIndexes = p.CreateIndexList("odd");
    ASSERT_EQ(oddIndexes->Count(), 1);
    std::vector<std::string> names;
    for (const auto& column : oddIndexes->GetIndexInfo(0).ColumnList) names.push_back(column.Name);
    // The doubled quote in the third name is read as a single quote.
    EXPECT_EQ(names, (std::vector<std::string>{"first name", "a,b", "q\"x y"}));
    EXPECT_TRUE(p.CreateProcedureList("")->Count() == 0);
    // This unencrypted file reports an empty password.
    EXPECT_EQ(p.GetDatabaseProperty("PASSWORD"), TVariant{std::string()});
    EXPECT_EQ(p.GetRDBMSName(), "SQLite");
    // The dialect is cleared before the local one goes out of scope.
    c.SetVendorOp(nullptr);
}

} // namespace
} // namespace kdn2
