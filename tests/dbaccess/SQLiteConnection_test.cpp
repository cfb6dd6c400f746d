// Opening SQLite files: an existing file opens, a missing one fails and stays missing unless creation is asked,
// encryption is refused, a file that is no database fails at connect; transactions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "SQLiteFixture.h"

namespace kdn2::test {
namespace {

class SQLiteOpen : public SQLiteFixture {
protected:
    // The message of opening path with the given options, or "" when it opened.
    std::string OpenError(const std::string& path, std::initializer_list<std::pair<const char*, const char*>> opts)
    {
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = path;
        for (const auto& [k, v] : opts) p.SpecificOptions.Set(k, v);
        try {
            conn->Open(p);
        } catch (const EDbError& e) {
            return e.what();
        }
        EXPECT_TRUE(conn->Connected());
        return {};
    }
};

TEST_F(SQLiteOpen, ExistingFileOpensAndMissingFileIsNeverCreated)
{
    Exec("create table t(a)");
    m_Conn.reset();
    EXPECT_EQ(OpenError(m_Path, {}), "");

    const std::string missing = (m_Dir / "typo.db").string();
    const std::string msg = OpenError(missing, {});
    EXPECT_NE(msg.find("does not exist"), std::string::npos) << msg;
    EXPECT_NE(msg.find(missing), std::string::npos) << msg;
    EXPECT_FALSE(std::filesystem::exists(missing));

    EXPECT_EQ(OpenError(missing, {{"ForceCreateDatabase", "True"}}), "");
    EXPECT_TRUE(std::filesystem::exists(missing));
}

// Another process holding the database locked is waited for (BusyTimeout, SetLockWait), not failed at once.
TEST_F(SQLiteOpen, ALockedDatabaseIsWaitedFor)
{
    Exec("create table t(a)");
    m_Conn.reset();
    for (const bool wait : {true, false}) {
        auto holder = CreateDbConnection("SQLite");
        auto waiter = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.ProviderName = "SQLite";
        p.Database = m_Path;
        holder->Open(p);
        p.SpecificOptions.Set("BusyTimeout", "60000");
        waiter->Open(p);
        if (!wait) waiter->SetLockWait(-1);
        holder->ExecDirect("BEGIN EXCLUSIVE");
        holder->ExecDirect("insert into t values (1)");
        std::thread release;
        if (wait) {
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                holder->ExecDirect("COMMIT");
            });
        }
        try {
            waiter->ExecDirect("insert into t values (2)");
            EXPECT_TRUE(wait) << "ran while the database was locked";
        } catch (const EDbError& e) {
            EXPECT_FALSE(wait) << e.what();
            EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
        }
        if (release.joinable()) release.join();
        if (!wait) holder->ExecDirect("COMMIT");
    }
    EXPECT_EQ(Scalar("select group_concat(a) from t"), "1,2,1");
}

TEST_F(SQLiteOpen, RefusesWhatItCannotHonour)
{
    Exec("create table t(a)");
    m_Conn.reset();
    struct Case {
        std::string path;
        std::vector<std::pair<const char*, const char*>> opts;
        const char* expected;
    } cases[] = {
        {m_Path, {{"EncryptionAlgorithm", "leAES256"}, {"EncryptionKey", "k"}}, "no encryption codec"},
        {m_Path, {{"EncryptionKey", "k"}}, "no encryption codec"},
        {"", {}, "No SQLite database file"},
        {m_Dir.string(), {}, "is a folder"},
    };
    for (const auto& c : cases) {
        auto conn = CreateDbConnection("SQLite");
        TDbConnectParams p;
        p.Database = c.path;
        for (const auto& [k, v] : c.opts) p.SpecificOptions.Set(k, v);
        try {
            conn->Open(p);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_FALSE(conn->Connected());
    }
}

TEST_F(SQLiteOpen, FileThatIsNoDatabaseFailsAtConnect)
{
    const std::string path = (m_Dir / "notes.txt").string();
    std::ofstream(path) << "this is not an SQLite database, just text that is long enough to fill a header page";
    const std::string msg = OpenError(path, {});
    EXPECT_NE(msg.find("not a database"), std::string::npos) << msg;
}

TEST_F(SQLiteOpen, OtherProvidersNameWhatIsMissing)
{
    struct Case {
        const char* provider;
        const char* names;
    } cases[] = {{"Oracle", "Oracle client"},
                 {"DB2", "Db2 CLI"},
                 {"Access", "Access database engine"},
                 {"MongoDB", "libmongoc"}};
    // SQL Server goes through the FreeTDS driver of the ODBC back end.
    EXPECT_TRUE(DbBackendAvailable("ODBC"));
    EXPECT_TRUE(DbBackendAvailable("SQL Server"));
    for (const auto& c : cases) {
        EXPECT_FALSE(DbBackendAvailable(c.provider));
        try {
            CreateDbConnection(c.provider);
            ADD_FAILURE() << c.provider;
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
    EXPECT_TRUE(DbBackendAvailable("sqlite"));
    for (const char* built : {"PostgreSQL", "Redshift", "MySQL", "InterBase"})
        EXPECT_TRUE(DbBackendAvailable(built)) << built;
}

TEST_F(SQLiteOpen, TransactionsCommitRollBackAndRefuseWritesWhenReadOnly)
{
    Exec("create table t(a)");
    TDbConnection& c = Conn();
    c.StartTransaction(dilReadCommitted, false);
    EXPECT_TRUE(c.InTransaction());
    Exec("insert into t values (1)");
    c.Rollback();
    EXPECT_FALSE(c.InTransaction());
    EXPECT_EQ(Scalar("select count(*) from t"), "0");

    c.StartTransaction(dilSerializable, true);
    EXPECT_THROW(Exec("insert into t values (2)"), EDbError);
    c.Commit();
    Exec("insert into t values (3)");
    EXPECT_EQ(Scalar("select count(*) from t"), "1");
}

TEST_F(SQLiteOpen, VersionTexts)
{
    EXPECT_FALSE(Conn().ServerVersion().empty());
    EXPECT_EQ(Conn().ServerVersionFull(), "SQLite " + Conn().ServerVersion());
}

} // namespace
} // namespace kdn2::test
