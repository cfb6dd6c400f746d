// The libmariadb back end against the test MariaDB server: TLS, backslash-escaped texts, statements the server will
// not prepare, its own types and geometry, editable result sets, its own metadata. What it shares with the
// PostgreSQL back end runs in the suite of every back end.
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"

namespace kdn2::test {
namespace {

class MySqlBackend : public ::testing::Test {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, "MySQL"); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    ScratchDb m_Db;
};

TEST_F(MySqlBackend, RequiredTlsIsNotDroppedForAPlainServer)
{
    TDbConnectParams p = m_Db.Params();
    p.Tls.Enabled = true;
    auto c = CreateDbConnection("MySQL");
    EXPECT_THROW(c->Open(p), EDbError);
    EXPECT_FALSE(c->Connected());
}

// The client library enforces TLS only with certificate verification: trusting the server must not turn an asked-for
// encrypted session into a plain one.
TEST_F(MySqlBackend, TlsAskedForWithoutVerificationIsNotDroppedEither)
{
    TDbConnectParams p = m_Db.Params();
    p.Tls.Enabled = true;
    p.Tls.TrustServerCertificate = true;
    auto c = CreateDbConnection("MySQL");
    try {
        c->Open(p);
        FAIL() << "connected in plain text";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("is not encrypted"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c->Connected());
}

TEST_F(MySqlBackend, MarkersInsideBackslashEscapedTextsStayText)
{
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT 'it\\'s :no', :yes");
    ASSERT_EQ(q->Params().Count(), 1);
    q->Params()[0].Value = std::string("a\\b'c");
    auto ds = q->Open();
    EXPECT_EQ(ds->Fields(0).AsString(), "it's :no");
    EXPECT_EQ(ds->Fields(1).AsString(), "a\\b'c");
}

TEST_F(MySqlBackend, StatementsTheServerWillNotPrepareRunAsText)
{
    auto q = Conn().CreateQuery();
    for (const char* sql : {"prepare s from 'select 40 + 2 into @answer'", "execute s", "deallocate prepare s"}) {
        q->SetSql(sql);
        EXPECT_NO_THROW(q->Execute()) << sql;
    }
    q->SetSql("select @answer");
    EXPECT_EQ(q->Open()->Fields(0).AsString(), "42");
    // With a parameter the text cannot carry its value: the server's refusal stands.
    q->SetSql("prepare s from :text");
    q->Params()[0].Value = std::string("select 1");
    try {
        q->Execute();
        ADD_FAILURE() << "a parameter went into a statement the server will not prepare";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1295);
    }
}

TEST_F(MySqlBackend, GeometryAndServerTypes)
{
    Conn().ExecDirect("CREATE TABLE g (shape geometry, big bigint unsigned, flags bit(10), y year, "
                      "e enum('a','b'), j json)");
    Conn().ExecDirect("INSERT INTO g VALUES (ST_GeomFromText('POINT(1 2)', 4326), 18446744073709551615, b'1000000001', "
                      "2024, 'b', '{\"k\": 1}')");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT * FROM g");
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->Fields(0).Def().SubDataType, kSubTypeMySqlGeometry);
    const TBytes geometry = ds->Fields(0).AsBytes();
    // The SRID first, then Well-Known Binary.
    ASSERT_EQ(geometry.size(), 25u);
    EXPECT_EQ(geometry[0] | geometry[1] << 8, 4326);
    EXPECT_EQ(geometry[4], 1);
    EXPECT_EQ(ds->FieldByName("big").AsString(), "18446744073709551615");
    EXPECT_EQ(ds->FieldByName("flags").AsLargeInt(), 513);
    EXPECT_EQ(ds->FieldByName("y").AsLargeInt(), 2024);
    EXPECT_EQ(ds->FieldByName("e").AsString(), "b");
    EXPECT_EQ(ds->FieldByName("j").AsString(), "{\"k\": 1}");
}

TEST_F(MySqlBackend, ResultSetsOfOneTableTakeNewRows)
{
    Conn().ExecDirect("CREATE TABLE e (id int PRIMARY KEY, name varchar(10))");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT id, name FROM e");
    auto ds = q->Open();
    ASSERT_TRUE(ds->CanModify());
    ds->Insert();
    ds->FieldByName("id").SetValue(int64_t{1});
    ds->FieldByName("name").SetValue(std::string("it`s"));
    ds->Post();
    EXPECT_EQ(Scalar(Conn(), "SELECT name FROM e WHERE id = 1"), "it`s");
}

// What the metadata kinds answer beyond what both servers share: the server's own type name and index uniqueness.
TEST_F(MySqlBackend, MetadataKindsOfTheMySqlKind)
{
    Conn().ExecDirect("CREATE TABLE parent (id int PRIMARY KEY, code varchar(10) UNIQUE)");
    Conn().ExecDirect("CREATE TABLE child (id int, amount decimal(12,3) NOT NULL)");
    TDbOptions r;
    r.Set("TABLE_SCHEMA", m_Db.Name());
    r.Set("TABLE_TYPE", "TABLE,VIEW");
    r.Set("TABLE_NAME", "child");
    r.Set("COLUMN_NAME", "amount");
    auto cols = Conn().OpenMetaData("columns", r);
    ASSERT_FALSE(cols->Eof());
    EXPECT_EQ(cols->FieldByName("DATA_TYPE").AsString(), "DECIMAL");
    r.Set("TABLE_NAME", "parent");
    r.Set("COLUMN_NAME", "");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("indexes", r), "UNIQUE"), "1;1;");
}

} // namespace
} // namespace kdn2::test
