// Catalog lists through the connection object and the generic dialect on real databases (SQLite, and the
// PostgreSQL and MariaDB test servers): tables, columns with types and sizes, primary keys and indexes, names that
// hold quotes, and caches that answer a second time without the catalog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <optional>

#include "connection/uKdExConnection.h"
#include "connection/uProviderUniDAC.h"
#include "dbaccess/uDbAccess.h"
#include "support/ProgramRunner.h"

namespace kdn2 {
namespace {

// Returns true only when the CI variable is set to exactly true.
bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The connection string of a back end's test database; nullopt when there is none here.
std::optional<std::string> ServerConnectionString(const std::string& backend, const std::string& database)
{
    // Any back end other than MySQL reads the KDN2_PG variables. If any of the four is missing,
    // the result is nullopt.
    const std::string prefix = backend == "MySQL" ? "KDN2_MYSQL" : "KDN2_PG";
    const char* host = std::getenv((prefix + "_HOST").c_str());
    const char* port = std::getenv((prefix + "_PORT").c_str());
    const char* user = std::getenv((prefix + "_USER").c_str());
    const char* password = std::getenv((prefix + "_PASSWORD").c_str());
    if (!host || !port || !user || !password) return std::nullopt;
    return fmt::format("__ConnectionType=Internal;ProviderName={};ServerName={};Port={};UserName={};Password={};"
                       "Database={}",
                       backend, host, port, user, password, database);
}

// For SQLite the fixture uses a new database file in a temporary directory. For the servers it
// uses a scratch database (MySQL) or schema (PostgreSQL) named after the process id, so runs going
// at the same time do not collide.
class CatalogBackend : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const std::string backend = GetParam();
        if (backend == "SQLite") {
            // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the created
            // directory's name.
            char pattern[] = "/tmp/kdn2-catalog-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_Dir = pattern;
            Open("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                 (m_Dir / "test.db").string());
            return;
        }
        if (!DbBackendAvailable(backend)) GTEST_SKIP() << backend << " back end not in this build yet";
        const auto admin = ServerConnectionString(backend, backend == "MySQL" ? "mysql" : "postgres");
        if (!admin) {
            if (UnderCi()) FAIL() << backend << " test server was not started";
            GTEST_SKIP() << backend << " test server not started (run through ./test.sh)";
        }
        m_sSchema = fmt::format("kdn2_meta_{}", static_cast<long>(getpid()));
        if (backend == "MySQL") {
            Open(*admin);
            // On MySQL the scratch space is a database, so the connection is closed and opened
            // again on it.
            m_Conn->ExecuteSQL("create database " + m_sSchema + " character set utf8mb4");
            m_Conn->Disconnect();
            Open(*ServerConnectionString(backend, m_sSchema));
        } else {
            Open(*admin);
            m_Conn->ExecuteSQL("create schema " + m_sSchema);
            // On PostgreSQL the search path sends the unqualified fixture statements into the
            // scratch schema.
            m_Conn->ExecuteSQL("set search_path to " + m_sSchema);
        }
    }
    void TearDown() override
    {
        // A failure to drop the scratch space is ignored.
        if (m_Conn && !m_sSchema.empty()) {
            try {
                m_Conn->ExecuteSQL(GetParam() == "MySQL" ? "drop database " + m_sSchema
                                                         : "drop schema " + m_sSchema + " cascade");
            } catch (const std::exception&) {
                // The throwaway server goes with its scratch schemas.
            }
        }
        // The connection holds the address of m_Dialect, so the dialect is detached before the
        // connection is destroyed.
        if (m_Conn) m_Conn->SetVendorOp(nullptr);
        m_Conn.reset();
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    }
    void Open(const std::string& connectionString)
    {
        // Open replaces any earlier connection. The dialect is attached only after Connect.
        m_Conn = std::make_unique<TKdExConnection>();
        m_Conn->SetConnectionString(connectionString);
        m_Conn->Connect();
        m_Conn->SetVendorOp(&m_Dialect);
    }
    bool IsMySql() const { return GetParam() == "MySQL"; }
    // A name quoted for the database's own DDL.
    std::string Q(const std::string& name) const
    {
        // MySQL quotes with backticks and others with double quotes, doubling the quote character
        // inside. For example, a"b becomes "a""b".
        if (IsMySql()) return "`" + ReplaceTextAll(name, "`", "``") + "`";
        return "\"" + ReplaceTextAll(name, "\"", "\"\"") + "\"";
    }
    // The schema the fixture tables live in, as the catalog reports it ("" for SQLite's main database).
    const std::string& Schema() const { return m_sSchema; }
    void CreateFixture()
    {
        TKdExConnection& c = *m_Conn;
        // The primary key order (y, x) differs from the column order (x, y). The checks below
        // therefore see key order and not column order.
        c.ExecuteSQL("create table pair(x varchar(5) not null, y numeric(10,2), z numeric(8,0), primary key (y, x))");
        c.ExecuteSQL("create unique index ix_z on pair(z)");
        c.ExecuteSQL("create table " + Q("O'Neil") + " (id int not null primary key, name varchar(20))");
        c.ExecuteSQL("create index ix_name on " + Q("O'Neil") + " (name)");
        c.ExecuteSQL("create table " + Q("a\"b") + " (id int not null primary key, " + Q("c\"d") + " int)");
        // The view v is created to separate tables from views in the lists and in GetTableType.
        c.ExecuteSQL("create view v as select x from pair");
    }
    // The key of a table in the connection's list of the fixture schema.
    std::string KeyOf(const std::string& table)
    {
        // The table is looked up in the list that includes views. If it is not listed, a failure
        // is recorded and the bare name is returned so the test can go on.
        auto list = m_Conn->CreateTableList(Schema(), true, true);
        for (const auto& e : list->Items())
            if (e.Object->TableName == table) return e.Key;
        ADD_FAILURE() << table << " not listed";
        return table;
    }

    std::filesystem::path m_Dir;
    std::string m_sSchema;
    TDBVendorOp m_Dialect;
    std::unique_ptr<TKdExConnection> m_Conn;
};

TEST_P(CatalogBackend, TablesColumnsKeysAndIndexes)
{
    CreateFixture();
    TKdExConnection& c = *m_Conn;
    TStringList tables, all;
    // The list built with false, false leaves out the view v, while the one built with true, true
    // includes it.
    const auto plainList = c.CreateTableList(Schema(), false, false);
    const auto allList = c.CreateTableList(Schema(), true, true);
    for (const auto& e : plainList->Items()) tables.push_back(e.Object->TableName);
    for (const auto& e : allList->Items()) all.push_back(e.Object->TableName);
    EXPECT_EQ(tables, (TStringList{"a\"b", "O'Neil", "pair"}));
    EXPECT_EQ(all, (TStringList{"a\"b", "O'Neil", "pair", "v"}));

    const std::string pair = KeyOf("pair");
    auto columns = c.CreateTableColumnDetailList(pair);
    ASSERT_EQ(columns->Count(), 3);
    EXPECT_EQ(columns->GetColumnInfo(0).Name, "x");
    EXPECT_EQ(columns->GetColumnInfo(0).DataType, "VARCHAR(5)");
    EXPECT_TRUE(columns->GetColumnInfo(0).IsNotNull);
    // Precision and scale are shown as (10, 2). The text before them differs between back ends, so
    // only the end is checked.
    EXPECT_TRUE(columns->GetColumnInfo(1).DataType.ends_with("(10, 2)")) << columns->GetColumnInfo(1).DataType;
    // Scale 0 shows no precision.
    EXPECT_EQ(columns->GetColumnInfo(2).DataType.find('('), std::string::npos) << columns->GetColumnInfo(2).DataType;
    EXPECT_EQ(columns->PrimaryKeys, "y,x");
    EXPECT_EQ(c.GetTablePrimaryKey(pair), "y,x");
    auto indexes = c.CreateIndexList(pair);
    // The primary key index comes first, then ix_z.
    ASSERT_EQ(indexes->Count(), 2);
    EXPECT_TRUE(indexes->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(indexes->GetIndexInfo(0).ColumnNameList(), "y,x");
    EXPECT_EQ(indexes->GetIndexInfo(1).IndexName, "ix_z");
    EXPECT_TRUE(indexes->GetIndexInfo(1).IsUnique);

    // Names holding quotes reach the catalog bound or escaped.
    const std::string oneil = KeyOf("O'Neil");
    auto oneilColumns = c.CreateTableColumnDetailList(oneil);
    ASSERT_EQ(oneilColumns->Count(), 2);
    EXPECT_EQ(oneilColumns->GetColumnInfo(1).DataType, "VARCHAR(20)");
    EXPECT_EQ(c.GetTablePrimaryKey(oneil), "id");
    auto oneilIndexes = c.CreateIndexList(oneil);
    ASSERT_EQ(oneilIndexes->Count(), 2);
    EXPECT_TRUE(oneilIndexes->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(oneilIndexes->GetIndexInfo(1).IndexName, "ix_name");
    EXPECT_EQ(oneilIndexes->GetIndexInfo(1).ColumnNameList(), "name");

    const std::string ab = KeyOf("a\"b");
    auto abColumns = c.CreateTableColumnDetailList(ab);
    ASSERT_EQ(abColumns->Count(), 2);
    EXPECT_EQ(abColumns->GetColumnInfo(1).Name, "c\"d");
    EXPECT_EQ(c.GetTablePrimaryKey(ab), "id");
    EXPECT_EQ(c.GetTableType(ab), "TABLE");
    EXPECT_EQ(c.GetTableType(KeyOf("v")), "VIEW");
}

// After the table is dropped, its columns, key, indexes and list entry still come from the caches.
// The table list count stays 4 (three tables and the view) until cleared, then drops to 3.
TEST_P(CatalogBackend, CachesAnswerWithoutTheCatalogUntilCleared)
{
    CreateFixture();
    TKdExConnection& c = *m_Conn;
    const std::string oneil = KeyOf("O'Neil");
    const auto columns = c.CreateTableColumnDetailList(oneil)->Count();
    const auto key = c.GetTablePrimaryKey(oneil);
    const auto indexes = c.CreateIndexList(oneil)->Count();
    c.ExecuteSQL("drop table " + Q("O'Neil"));
    // Only the caches know the table now.
    EXPECT_EQ(c.CreateTableColumnDetailList(oneil)->Count(), columns);
    EXPECT_EQ(c.GetTablePrimaryKey(oneil), key);
    EXPECT_EQ(c.CreateIndexList(oneil)->Count(), indexes);
    EXPECT_EQ(c.CreateTableList(Schema(), true, true)->Count(), 4);
    c.ClearTableListCache();
    c.ClearTableColumnCache();
    EXPECT_EQ(c.CreateTableList(Schema(), true, true)->Count(), 3);
    // Once the caches are cleared, the dropped table gives an empty key and an empty index list,
    // not an exception.
    EXPECT_EQ(c.GetTablePrimaryKey(oneil), "");
    EXPECT_EQ(c.CreateIndexList(oneil)->Count(), 0);
}

TEST_P(CatalogBackend, NormalizeTableNameFindsTheCatalogSpelling)
{
    CreateFixture();
    const std::string pair = KeyOf("pair");
    // A table name in a different case, schema-qualified where there is a schema, is mapped to the
    // key the table list uses.
    EXPECT_EQ(m_Conn->NormalizeTableName(Schema().empty() ? "PAIR" : Schema() + ".PAIR"), pair);
    EXPECT_EQ(m_Conn->NormalizeTableName(Schema().empty() ? "o'neil" : Schema() + ".o'neil"), KeyOf("O'Neil"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogBackend, ::testing::Values("SQLite", "PostgreSQL", "MySQL"),
                         [](const auto& info) { return info.param; });

// SQLite's constraint metadata reads a table named in square brackets by its bare name, compared in lower case.
TEST(CatalogSQLite, ConstraintsOfABracketedName)
{
    char pattern[] = "/tmp/kdn2-catalog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    {
        TKdExConnection c;
        c.SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                              (dir / "t.db").string());
        c.Connect();
        TDBVendorOp dialect;
        c.SetVendorOp(&dialect);
        c.ExecuteSQL("create table Pair(x int, y int, constraint pk_pair primary key (y, x))");
        c.ExecuteSQL("create table plain(a int primary key, b int unique)");
        // The cast to a reference throws std::bad_cast if the provider is of another type.
        auto& provider = dynamic_cast<TKdUniDACConnectionProvider&>(*c.ConnectionProvider());
        const std::pair<std::string, std::string> cases[] = {
            {"[Pair]", "y,x"}, {"PAIR", "y,x"}, {" [pair] ", "y,x"}, {"[Pair", ""}, {"plain", "a"}};
        for (const auto& [name, key] : cases) EXPECT_EQ(provider.GetTablePrimaryKey(name), key) << name;
        // The unnamed key goes by the constraint name autoindex0, and its index is the one marked primary.
        EXPECT_EQ(provider.GetConstraintColumns_Uni("", "plain", "", "autoindex0"), "a");
        // The two indexes are the primary key's autoindex0 and the unique index on b.
        auto indexes = provider.CreateIndexList("plain");
        ASSERT_EQ(indexes->Count(), 2);
        EXPECT_EQ(indexes->GetIndexInfo(0).IndexName, "autoindex0");
        EXPECT_TRUE(indexes->GetIndexInfo(0).IsPrimaryKey);
        EXPECT_FALSE(indexes->GetIndexInfo(1).IsPrimaryKey);
        EXPECT_TRUE(indexes->GetIndexInfo(1).IsUnique);
        // The dialect goes out of scope at the end of this block, so it is detached from the
        // connection first.
        c.SetVendorOp(nullptr);
    }
    // The directory is removed only after the block has destroyed the connection.
    std::filesystem::remove_all(dir);
}

// Where a catalog request keeps going after a failure, the log says so: an empty answer must not pass for "no such
// table" or "no schemas" unnoticed.
TEST(CatalogSQLite, FailuresThatGiveEmptyAnswersAreLogged)
{
    test::TempDir dir;
    TLogger logger;
    logger.Start(dir.file("catalog.log"));
    {
        TKdExConnection c;
        c.SetLogger(&logger);
        c.SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                              dir.file("t.db"));
        c.Connect();
        TDBVendorOp dialect;
        c.SetVendorOp(&dialect);
        // Asking for the columns of a missing table gives an empty list, not an exception, and the
        // failure is written to the log as a warning.
        EXPECT_EQ(c.CreateTableColumnList("missing")->Count(), 0);
        // A link that is gone is no database without schemas: the request ends with the reason.
        c.ConnectionProvider()->Disconnect();
        // Once the provider is disconnected, CreateSchemaList throws EDbError instead of returning
        // an empty list.
        EXPECT_THROW(c.ConnectionProvider()->CreateSchemaList(), EDbError);
        c.SetVendorOp(nullptr);
        c.SetLogger(nullptr);
    }
    // The logger is terminated before its file is read back.
    logger.Terminate();
    const std::string log = test::ReadBytes(dir.file("catalog.log"));
    // The " : W : " in a log line marks a warning.
    EXPECT_NE(log.find(" : W : Columns of missing not read: "), std::string::npos) << log;
}

} // namespace
} // namespace kdn2
