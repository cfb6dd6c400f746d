// The libmariadb back end against the test MariaDB server: connecting and TLS, backslash-escaped texts, streaming
// with other commands in between, cancel and time-out, array execution, geometry, metadata.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dbaccess/ServerFixture.h"

namespace kdn2::test {
namespace {

class MySqlBackend : public ::testing::Test {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, "MySQL"); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    ScratchDb m_Db;
};

TEST_F(MySqlBackend, WrongPasswordFailsWithTheServersMessage) {
    TDbConnectParams p = m_Db.Params();
    p.Password += "x";
    auto c = CreateDbConnection("MySQL");
    try {
        c->Open(p);
        FAIL() << "connected with a wrong password";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
        EXPECT_EQ(e.NativeCode(), 1045);
    }
    EXPECT_FALSE(c->Connected());
}

TEST_F(MySqlBackend, RequiredTlsIsNotDroppedForAPlainServer) {
    TDbConnectParams p = m_Db.Params();
    p.Tls.Enabled = true;
    auto c = CreateDbConnection("MySQL");
    EXPECT_THROW(c->Open(p), EDbError);
    EXPECT_FALSE(c->Connected());
}

// The client library enforces TLS only with certificate verification: trusting the server must not turn an asked-for
// encrypted session into a plain one.
TEST_F(MySqlBackend, TlsAskedForWithoutVerificationIsNotDroppedEither) {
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

TEST_F(MySqlBackend, MarkersInsideBackslashEscapedTextsStayText) {
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT 'it\\'s :no', :yes");
    ASSERT_EQ(q->Params().Count(), 1);
    q->Params()[0].Value = std::string("a\\b'c");
    auto ds = q->Open();
    EXPECT_EQ(ds->Fields(0).AsString(), "it's :no");
    EXPECT_EQ(ds->Fields(1).AsString(), "a\\b'c");
}

TEST_F(MySqlBackend, StatementsTheServerWillNotPrepareRunAsText) {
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

TEST_F(MySqlBackend, StreamingSetsLetOtherCommandsRunAndStopAtTheirLimit) {
    Conn().ExecDirect("CREATE TABLE n (v int PRIMARY KEY)");
    Conn().ExecDirect("INSERT INTO n SELECT seq FROM seq_1_to_5000");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT v FROM n ORDER BY v");
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    ds->Next();
    EXPECT_EQ(Conn().ExecDirect("UPDATE n SET v = v + 0 WHERE v <= 10"), 0);  // found, not changed
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM n"), "5000");
    int64_t expected = 2, count = 1;
    for (; !ds->Eof(); ds->Next(), ++count) ASSERT_EQ(ds->Fields(0).AsLargeInt(), expected++);
    EXPECT_EQ(count, 5000);

    q->SetFetchRows(300);
    q->SetMaxRecords(1000);
    auto limited = q->Open();
    int rows = 0;
    for (; !limited->Eof(); limited->Next()) ++rows;
    EXPECT_EQ(rows, 1200);
    auto early = q->Open();
    early->Close();
    EXPECT_EQ(Scalar(Conn(), "SELECT 7"), "7");
}

TEST_F(MySqlBackend, CancelAndTimeOutBreakOffARunningStatement) {
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT SLEEP(30) AS s, 1 AS x");
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Conn().Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // MariaDB ends an interrupted SLEEP with the value 1 rather than with an error.
    try {
        auto ds = q->Open();
        if (!ds->Eof()) {
            EXPECT_EQ(ds->Fields(0).AsLargeInt(), 1);
        }
    } catch (const EDbError& e) {
        EXPECT_EQ(e.NativeCode(), 1317) << e.what();
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    Conn().ExecDirect("CREATE TABLE big (v int)");
    Conn().ExecDirect("INSERT INTO big SELECT seq FROM seq_1_to_3000");
    auto slow = Conn().CreateQuery();
    // A statement that runs long and is stopped by the interrupt with an error.
    slow->SetSql("SELECT count(*) FROM big a, big b, big c WHERE a.v + b.v + c.v = -1");
    slow->SetCommandTimeout(1);
    try {
        slow->Open();
        ADD_FAILURE() << "no time-out";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("time-out of 1 seconds"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT 2"), "2");
}

TEST_F(MySqlBackend, ArrayExecutionIsOneUnitOfWork) {
    Conn().ExecDirect("CREATE TABLE a (id int PRIMARY KEY, name varchar(20), data blob) ENGINE=InnoDB");
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO a (id, name, data) VALUES (:id, :name, :data)");
    const int rows = 500;
    for (int i = 0; i < rows; ++i) {
        q->Params().ByName("id").ArrayValues.emplace_back(int64_t{i});
        q->Params().ByName("name").ArrayValues.emplace_back(i % 7 == 0 ? TVariant{TNull{}} : TVariant{"名前" + std::to_string(i)});
        q->Params().ByName("data").ArrayValues.emplace_back(TBytes{static_cast<uint8_t>(i), 0, 0xFF});
    }
    EXPECT_EQ(q->ExecuteArray(rows), rows);
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM a"), "500");
    EXPECT_EQ(Scalar(Conn(), "SELECT name FROM a WHERE id = 1"), "名前1");
    EXPECT_EQ(Scalar(Conn(), "SELECT hex(data) FROM a WHERE id = 258"), "0200FF");
    EXPECT_FALSE(Conn().InTransaction());

    for (auto& v : q->Params().ByName("id").ArrayValues) v = std::get<int64_t>(v) + rows;
    q->Params().ByName("id").ArrayValues[300] = int64_t{0};
    try {
        q->ExecuteArray(rows);
        FAIL();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("(array row 301)"), std::string::npos) << e.what();
        EXPECT_EQ(e.NativeCode(), 1062);
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM a"), "500");
}

TEST_F(MySqlBackend, GeometryAndServerTypes) {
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

TEST_F(MySqlBackend, ResultSetsOfOneTableTakeNewRows) {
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

TEST_F(MySqlBackend, MetadataKindsAnswerWithBoundRestrictions) {
    Conn().ExecDirect("CREATE TABLE parent (id int PRIMARY KEY, code varchar(10) UNIQUE)");
    Conn().ExecDirect("CREATE TABLE child (id int, parent_id int, amount decimal(12,3) NOT NULL, "
                      "FOREIGN KEY (parent_id) REFERENCES parent (id))");
    Conn().ExecDirect("CREATE PROCEDURE p(IN a int, OUT b varchar(10)) SET b = a");
    TDbOptions r;
    r.Set("TABLE_SCHEMA", m_Db.Name());
    auto names = [](TDataSet& ds, const char* field) {
        std::string out;
        for (; !ds.Eof(); ds.Next()) out += ds.FieldByName(field).AsString() + ";";
        return out;
    };
    r.Set("TABLE_TYPE", "TABLE,VIEW");
    EXPECT_EQ(names(*Conn().OpenMetaData("tables", r), "TABLE_NAME"), "child;parent;");
    r.Set("TABLE_NAME", "child");
    r.Set("COLUMN_NAME", "amount");
    auto cols = Conn().OpenMetaData("columns", r);
    ASSERT_FALSE(cols->Eof());
    EXPECT_EQ(cols->FieldByName("DATA_TYPE").AsString(), "DECIMAL");
    EXPECT_EQ(cols->FieldByName("DATA_PRECISION").AsString(), "12");
    EXPECT_EQ(cols->FieldByName("NULLABLE").AsString(), "0");
    r.Set("TABLE_NAME", "parent");
    r.Set("COLUMN_NAME", "");
    EXPECT_EQ(names(*Conn().OpenMetaData("constraints", r), "CONSTRAINT_TYPE"), "UNIQUE;PRIMARY KEY;");  // by name: code, PRIMARY
    EXPECT_EQ(names(*Conn().OpenMetaData("indexes", r), "UNIQUE"), "1;1;");
    r.Set("TABLE_NAME", "x' OR '1'='1");
    EXPECT_TRUE(Conn().OpenMetaData("tables", r)->Eof());
    TDbOptions pr;
    pr.Set("PROCEDURE_SCHEMA", "\"" + m_Db.Name() + "\"");
    pr.Set("PROCEDURE_NAME", "\"p\"");
    EXPECT_EQ(names(*Conn().OpenMetaData("procedures", pr), "PROCEDURE_TYPE"), "PROCEDURE;");
    EXPECT_EQ(names(*Conn().OpenMetaData("procedureparameters", pr), "DIRECTION"), "IN;OUT;");
}

}  // namespace
}  // namespace kdn2::test
