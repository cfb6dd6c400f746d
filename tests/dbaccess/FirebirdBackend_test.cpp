// What the Firebird back end does beyond the shared server suite: transactions that end with their statement or
// result set, the isolation levels and transaction statements, exact scaled integers, array columns, the
// attachment's character set, error details, and a database file opened without a server.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/uConvert.h"
#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

class FirebirdBackend : public ::testing::Test {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, "InterBase"); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    std::unique_ptr<TDbConnection> Second(const std::string& charset = "")
    {
        TDbConnectParams p = m_Db.Params();
        if (!charset.empty()) p.SpecificOptions.Set("Charset", charset);
        auto c = CreateDbConnection("InterBase");
        c->Open(p);
        return c;
    }
    ScratchDb m_Db;
};

TEST_F(FirebirdBackend, ATableJustReadCanBeDroppedAndNothingStaysOpen)
{
    Conn().ExecDirect("CREATE TABLE r (v int)");
    Conn().ExecDirect("INSERT INTO r VALUES (1)");
    Conn().ExecDirect("INSERT INTO r VALUES (2)");
    {
        auto q = Conn().CreateQuery();
        q->SetSql("SELECT v FROM r");
        auto all = q->Open();
        while (!all->Eof()) all->Next();
        // A set closed before its end lets go of its transaction too.
        auto part = q->Open();
        part->Close();
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM r"), "2");
    EXPECT_FALSE(Conn().InTransaction());
    Conn().ExecDirect("DROP TABLE r");
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM rdb$relations WHERE rdb$relation_name = 'R'"), "0");
}

TEST_F(FirebirdBackend, IsolationLevelsAndReadOnlyReachTheServer)
{
    Conn().ExecDirect("CREATE TABLE s (v int)");
    auto other = Second();
    Conn().StartTransaction(dilRepeatableRead, true);
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM s"), "0");
    other->ExecDirect("INSERT INTO s VALUES (1)");
    // A snapshot does not see what was committed after it began; read committed does.
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM s"), "0");
    try {
        Conn().ExecDirect("INSERT INTO s VALUES (2)");
        ADD_FAILURE() << "a read-only transaction wrote";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    Conn().Rollback();
    Conn().StartTransaction(dilReadCommitted, false);
    other->ExecDirect("INSERT INTO s VALUES (3)");
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM s"), "2");
    Conn().Commit();
    EXPECT_FALSE(Conn().InTransaction());
}

TEST_F(FirebirdBackend, TransactionStatementsActOnTheConnectionsTransaction)
{
    Conn().ExecDirect("CREATE TABLE t (v int)");
    // Outside a transaction COMMIT has nothing to end.
    EXPECT_EQ(Conn().ExecDirect("COMMIT"), 0);
    Conn().ExecDirect("SET TRANSACTION SNAPSHOT");
    EXPECT_TRUE(Conn().InTransaction());
    Conn().ExecDirect("INSERT INTO t VALUES (1)");
    Conn().ExecDirect("ROLLBACK;");
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM t"), "0");

    // A set reading in the user's transaction keeps its rows when that transaction ends under it.
    for (int i = 1; i <= 3; ++i) Conn().ExecDirect(fmt::format("INSERT INTO t VALUES ({})", i));
    Conn().StartTransaction(dilReadCommitted, false);
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT v FROM t ORDER BY v");
    auto ds = q->Open();
    Conn().Commit();
    std::string seen;
    for (; !ds->Eof(); ds->Next()) seen += ds->Fields(0).AsString();
    EXPECT_EQ(seen, "123");
}

// Inside the user's transaction a batch that fits one EXECUTE BLOCK runs without a savepoint; when it fails, its rows
// run again one by one and the failing one is named, the transaction's earlier work kept.
TEST_F(FirebirdBackend, AFailingBatchInsideTheUsersTransactionNamesItsRow)
{
    Conn().ExecDirect("CREATE TABLE k (id int PRIMARY KEY)");
    Conn().StartTransaction(dilReadCommitted, false);
    Conn().ExecDirect("INSERT INTO k VALUES (100)");
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO k (id) VALUES (:id)");
    for (int64_t id : {1, 2, 100, 4}) q->Params().ByName("id").ArrayValues.emplace_back(id);
    try {
        q->ExecuteArray(4);
        ADD_FAILURE() << "a duplicate key was stored";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("(array row 3)"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Conn().InTransaction());
    EXPECT_EQ(Scalar(Conn(), "SELECT list(id) FROM k"), "100");
    q->Params().ByName("id").ArrayValues[2] = int64_t{3};
    EXPECT_EQ(q->ExecuteArray(4), 4);
    Conn().Commit();
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM k"), "5");
}

// Array blocks send each value in the type its block declares where it fits, and as it stands where it does not:
// every value is stored, or refused with its message, as one execution of the statement stores or refuses it.
TEST_F(FirebirdBackend, ArrayBlocksStoreAndRefuseWhatOneExecutionDoes)
{
    const struct {
        const char* type;
        TVariant value;
    } cases[] = {
        {"VARCHAR(3)", std::string("日本語")},
        {"VARCHAR(3)", std::string("日本語x")}, // four characters in fewer bytes than the column allows
        {"VARCHAR(3)", std::string("abcdefghijklmn")},
        {"VARCHAR(3)", std::string()},
        {"CHAR(3)", std::string("ab")},
        {"VARCHAR(10)", int64_t{42}},
        {"INTEGER", int64_t{2147483647}},
        {"INTEGER", int64_t{2147483648}},
        {"INTEGER", std::string("17")},
        {"SMALLINT", int64_t{-32768}},
        {"SMALLINT", int64_t{40000}},
        {"BIGINT", int64_t{INT64_MIN}},
        {"NUMERIC(9,2)", TDecimalText{"1234567.89"}},
    };
    for (bool inTransaction : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{} (case {}){}", c.type, &c - cases, inTransaction ? " in a transaction" : ""));
            Conn().ExecDirect(fmt::format("RECREATE TABLE v (id INT PRIMARY KEY, x {})", c.type));
            auto q = Conn().CreateQuery();
            q->SetSql("INSERT INTO v (id, x) VALUES (:id, :x)");
            q->Params().ByName("id").Value = int64_t{2};
            q->Params().ByName("x").Value = c.value;
            std::string single, stored;
            try {
                q->Execute();
                stored = Scalar(Conn(), "SELECT x FROM v");
                Conn().ExecDirect("DELETE FROM v");
            } catch (const EDbError& e) {
                single = e.what();
            }
            for (int64_t id : {1, 2, 3}) q->Params().ByName("id").ArrayValues.emplace_back(id);
            q->Params().ByName("x").ArrayValues = {TNull{}, c.value, TNull{}};
            if (inTransaction) Conn().StartTransaction(dilReadCommitted, false);
            try {
                EXPECT_EQ(q->ExecuteArray(3), 3);
                EXPECT_EQ(single, "") << "one execution refused what the block stored";
                EXPECT_EQ(Scalar(Conn(), "SELECT x FROM v WHERE id = 2"), stored);
            } catch (const EDbError& e) {
                EXPECT_EQ(std::string(e.what()), single + " (array row 2)");
                EXPECT_NE(single, "") << "the block refused what one execution stored";
                EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM v"), "0");
            }
            if (inTransaction) Conn().Rollback();
        }
    }
}

TEST_F(FirebirdBackend, ScaledIntegersAreExactDecimals)
{
    Conn().ExecDirect("CREATE TABLE d (a NUMERIC(18,4), b NUMERIC(9,2), c DECIMAL(4,1), s SMALLINT)");
    const struct {
        const char *a, *b, *c;
    } rows[] = {{"-92233720368547.7580", "-9999999.99", "-999.9"}, {"0.0001", "0.05", "0.0"}, {"12", "7", "1"}};
    auto insert = Conn().CreateQuery();
    insert->SetSql("INSERT INTO d (a, b, c) VALUES (:a, :b, :c)");
    auto select = Conn().CreateQuery();
    select->SetSql("SELECT a, b, c, s FROM d");
    for (const auto& r : rows) {
        Conn().ExecDirect("DELETE FROM d");
        insert->Params().ByName("a").Value = TDecimalText{r.a};
        insert->Params().ByName("b").Value = TDecimalText{r.b};
        insert->Params().ByName("c").Value = TDecimalText{r.c};
        insert->Execute();
        auto ds = select->Open();
        ASSERT_FALSE(ds->Eof());
        EXPECT_EQ(ds->Fields(0).Def().DataType, ftFMTBcd);
        EXPECT_EQ(ds->Fields(0).Def().Scale, 4);
        EXPECT_EQ(ds->Fields(3).Def().DataType, ftSmallint);
        const std::string a = ds->Fields(0).AsString(), b = ds->Fields(1).AsString(), c = ds->Fields(2).AsString();
        // Read back at the column's scale.
        EXPECT_EQ(std::stold(a), std::stold(r.a)) << a;
        EXPECT_EQ(a.substr(a.find('.') + 1).size(), 4u) << a;
        EXPECT_EQ(b.substr(b.find('.') + 1).size(), 2u) << b;
        EXPECT_EQ(c.substr(c.find('.') + 1).size(), 1u) << c;
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT a FROM d"), "12.0000");
    EXPECT_EQ(Scalar(Conn(), "SELECT CAST(-0.05 AS NUMERIC(9,2)) FROM rdb$database"), "-0.05");
}

TEST_F(FirebirdBackend, AnArrayColumnIsRefusedByName)
{
    Conn().ExecDirect("CREATE TABLE arr (id int, vals int[3])");
    Conn().ExecDirect("INSERT INTO arr (id) VALUES (1)");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT id, vals FROM arr");
    try {
        q->Open();
        ADD_FAILURE() << "an array column was read";
    } catch (const EDbError& e) {
        EXPECT_EQ(std::string(e.what()), "Column 'VALS' is an array, which cannot be read as a value.");
    }
    EXPECT_FALSE(Conn().InTransaction());
    EXPECT_EQ(Scalar(Conn(), "SELECT id FROM arr"), "1");
}

TEST_F(FirebirdBackend, ErrorsCarryEveryLineSqlcodeStateAndPlace)
{
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT 1\n  FROM rdb$database WHERE nope = :p");
    q->Params().ByName("p").Value = int64_t{1};
    try {
        q->Execute();
        FAIL() << "no error";
    } catch (const EDbError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Column unknown\nNOPE"), std::string::npos) << text;
        EXPECT_EQ(e.NativeCode(), -206);
        EXPECT_EQ(e.SqlState(), "42S22");
        // Line 2, column 27 of the text sent ("nope"): the same place in the original.
        EXPECT_EQ(e.Position(), 36);
        EXPECT_EQ(e.Backend(), "InterBase");
    }
    // The server names an unquoted non-ASCII word by its first byte alone: the message stays valid UTF-8.
    try {
        Conn().ExecDirect("SELECT * FROM 社員");
        FAIL() << "no error";
    } catch (const EDbError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Token unknown"), std::string::npos) << text;
        EXPECT_TRUE(IsValidUtf8(text)) << text;
    }
}

// The embedded engine opens a database file with no server at all; with another character set of the
// attachment, texts are converted both ways.
TEST(FirebirdEmbedded, AFileOpensWithoutAServerInAnyCharset)
{
    if (!ShellSucceeds("command -v isql-fb")) {
        if (UnderCi()) FAIL() << "isql-fb is not installed";
        GTEST_SKIP() << "isql-fb is not installed";
    }
    char pattern[] = "/tmp/kdn2-fbemb-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/e.fdb";
    const std::string create =
        fmt::format("echo \"create database '{}' user SYSDBA default character set UTF8;\" | isql-fb -q", file);
    ASSERT_EQ(std::system(create.c_str()), 0);
    {
        TDbConnectParams p;
        p.ProviderName = "InterBase";
        p.Database = file;
        p.Username = "SYSDBA";
        auto c = CreateDbConnection("InterBase");
        c->Open(p);
        c->ExecDirect("CREATE TABLE e (v varchar(10))");
        c->ExecDirect("INSERT INTO e VALUES ('日本')");
        c->ExecDirect("INSERT INTO e VALUES ('café')");
        EXPECT_EQ(Scalar(*c, "SELECT v FROM e WHERE v STARTING WITH '日'"), "日本");
        EXPECT_NE(c->ServerVersionFull().find("Firebird 3.0"), std::string::npos);
        c->Close();

        p.SpecificOptions.Set("Charset", "WIN1252");
        c->Open(p);
        EXPECT_EQ(Scalar(*c, "SELECT v FROM e WHERE v STARTING WITH 'caf'"), "café");
        auto q = c->CreateQuery();
        q->SetSql("INSERT INTO e VALUES (:v)");
        q->Params().ByName("v").Value = std::string("naïve");
        q->Execute();
        c->Close();
        p.SpecificOptions.Remove("Charset");
        c->Open(p);
        EXPECT_EQ(Scalar(*c, "SELECT v FROM e WHERE v STARTING WITH 'na'"), "naïve");
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace kdn2::test
