// The connection object over the scripted provider: provider choice, one-time password, log lines, busy rule,
// isolation statements, statements and their errors, result sets, batch-inserter choice.
#include "connection/uKdExConnection.h"
#include "batch/uKdExBatchChoice.h"
#include "batch/uKdExBatchExecute_NoBatch.h"
#include "batch/uKdExBatchExecute_UniDAC.h"
#include "batch/uKdExBatchInsert_DataSet.h"
#include "batch/uKdExBatchInsert_STDSQL.h"

#include <gtest/gtest.h>

#include "ConnectionFixture.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

using test::ErrorOf;

using test::ConnectionFixture;
using test::TScriptAnswer;

using Connection = ConnectionFixture;

// The connection type decides the provider kind. The cases show that the name's case is ignored,
// ADO and ODBC strings both take the ADO road, the dbExpress driver names in the error cases are
// refused before any provider exists, and the accepted dbExpress string is rewritten for the
// internal provider with HostName split into ServerName and Port.
TEST_F(Connection, ProviderChoiceByConnectionType)
{
    struct Case {
        const char* text;
        const char* kind;     // "Internal", "ADO", or nullptr when Connect fails
        const char* handedOn; // what the provider gets; nullptr: the string unchanged
        const char* error;
    } cases[] = {
        {"__ConnectionType=internal;ProviderName=SQLite", "Internal", nullptr, nullptr},
        {"Provider=MSDASQL;DSN=x", "ADO", nullptr, nullptr},
        {"__ConnectionType=ODBC;DSN=x", "ADO", nullptr, nullptr},
        {"__ConnectionType=DBEXPRESS;__DriverName=DevartMySQLDirect", nullptr, nullptr,
         "Unknown Database driver. : DevartMySQLDirect"},
        {"__ConnectionType=dbExpress;__DriverName=DevartMySQL", nullptr, nullptr,
         "Unknown Database driver. : DevartMySQL"},
        {"__ConnectionType=dbExpress;__DriverName=DevartPostgreSQL;HostName=pg1:5433", "Internal",
         "__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName=pg1;Port=5433", nullptr},
    };
    for (const auto& c : cases) {
        TKdExConnection& cn = conn;
        if (cn.Connected()) cn.Disconnect();
        // kinds records each provider the fixture's factory creates. Clearing it per case lets the
        // check below demand exactly one provider per Connect.
        kinds.clear();
        backend->Calls.clear();
        cn.SetConnectionString(c.text);
        if (c.error) {
            EXPECT_EQ(ErrorOf([&] { cn.Connect(); }), c.error) << c.text;
            // A refused driver leaves no provider at all.
            EXPECT_EQ(cn.ConnectionProvider(), nullptr) << c.text;
            continue;
        }
        cn.Connect();
        ASSERT_EQ(kinds.size(), 1u) << c.text;
        EXPECT_EQ(kinds[0] == TKdProviderKind::Internal ? "Internal" : "ADO", std::string(c.kind)) << c.text;
        EXPECT_EQ(cn.IsInternalConnection(), kinds[0] == TKdProviderKind::Internal);
        // The provider receives either the rewritten string or the user's text unchanged.
        EXPECT_EQ(backend->CallTexts(), TStringList{"Connect:" + std::string(c.handedOn ? c.handedOn : c.text)});
        // Without a separate catalog provider, the catalog provider is the main one.
        EXPECT_EQ(cn.ConnectionProviderMeta(), cn.ConnectionProvider());
    }
}

TEST_F(Connection, ConnectLogsAndDoesNothingWhenConnected)
{
    ConnectWith("__ConnectionType=Internal");
    // A second Connect while connected creates no provider and writes no log lines. With no
    // database name set, each line starts with "I| : ".
    conn.Connect();
    EXPECT_EQ(kinds.size(), 1u);
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"I| : Connect Database start", "I| : Connect Database end"}));
}

TEST_F(Connection, ColorFromTheConnectionString)
{
    ConnectWith("__ConnectionType=Internal;__Color=255");
    EXPECT_EQ(conn.Color(), 255);
    conn.Disconnect();
    ConnectWith("__ConnectionType=Internal;__Color=abc");
    // A value that does not parse as a number gives clNone.
    EXPECT_EQ(conn.Color(), clNone);
}

TEST_F(Connection, OneTimePasswordReachesOnlyTheProvider)
{
    struct Case {
        std::string text;
        std::string handedOn;
    } cases[] = {
        {"__ConnectionType=Internal;UserName=u;OTPCommand=printf 'pw\\r\\n'",
         "__ConnectionType=Internal;UserName=u;OTPCommand=printf 'pw\\r\\n';Password=pw"},
        {"__ConnectionType=Internal;Password=;OTPCommand=printf 'a\\073b'",
         "__ConnectionType=Internal;\"Password=a;b\";OTPCommand=printf 'a\\073b'"},
        // ADO strings keep every quoted value as written; the password is put in ODBC's braces when it needs them,
        // so the driver gets it as typed.
        {"Provider=P;Extended Properties=\"a;b\";OTPCommand=printf pw",
         "Provider=P;Extended Properties=\"a;b\";OTPCommand=printf pw;Password=pw"},
        {"Provider=P;Password=;OTPCommand=printf 'x\\073\\042y'",
         "Provider=P;Password={x;\"y};OTPCommand=printf 'x\\073\\042y'"},
        {"Provider=P;Password=;OTPCommand=printf 'p\\073w}x'",
         "Provider=P;Password={p;w}}x};OTPCommand=printf 'p\\073w}x'"},
        {"__ConnectionType=Internal;OTPCommand=true", "__ConnectionType=Internal;OTPCommand=true"},
        {"__ConnectionType=Internal;Password=given;OTPCommand=printf pw",
         "__ConnectionType=Internal;Password=given;OTPCommand=printf pw"},
    };
    for (const auto& c : cases) {
        if (conn.Connected()) conn.Disconnect();
        backend->Calls.clear();
        ConnectWith(c.text);
        EXPECT_EQ(backend->CallTexts(), TStringList{"Connect:" + c.handedOn}) << c.text;
        EXPECT_EQ(conn.ConnectionString(), c.text);
    }
    // No log line may contain the one-time password's text.
    for (const auto& line : LogLines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
}

TEST_F(Connection, FailingOneTimePasswordCommandStopsTheConnect)
{
    conn.SetConnectionString("__ConnectionType=Internal;OTPCommand=false");
    // A failing command stops the connect before the backend is called. The provider just created
    // stays, unconnected.
    EXPECT_EQ(ErrorOf([&] { conn.Connect(); }), "OTPコマンドの実行でエラーが発生しました。");
    ASSERT_NE(conn.ConnectionProvider(), nullptr); // the new provider stays, not connected
    EXPECT_FALSE(conn.Connected());
    EXPECT_TRUE(backend->Calls.empty());
}

TEST_F(Connection, DisconnectInsideATransactionRollsBackFirst)
{
    ConnectWith("__ConnectionType=Internal");
    conn.BeginTrans();
    conn.Disconnect();
    EXPECT_FALSE(conn.Connected());
    // Disconnecting inside a transaction rolls back first. The log shows the rollback between the
    // disconnect's start and end lines.
    EXPECT_EQ(backend->CallTexts(),
              (TStringList{"Connect:__ConnectionType=Internal", "BeginTrans", "RollbackTrans", "Disconnect"}));
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"I| : Connect Database start", "I| : Connect Database end",
                                                     "I| : Begin transaction", "I| : Disconnect Database start",
                                                     "I| : Rollback transaction", "I| : Disconnect Database end"}));
    conn.Connect(); // the same string opens the database again
    EXPECT_TRUE(conn.Connected());
}

// A rollback the server refuses leaves the link open: closing on the worker thread says so as closing in place does,
// instead of reporting a closed connection.
TEST_F(Connection, FailedDisconnectFailsOnEitherThread)
{
    for (const bool async : {false, true}) {
        ConnectWith("__ConnectionType=Internal");
        conn.BeginTrans();
        backend->RollbackError = "server closed the connection";
        // The rollback error is passed on both in place and on the worker thread, and the
        // connection stays open either way. The error is then cleared so the plain disconnect can
        // close it.
        EXPECT_EQ(ErrorOf([&] { conn.Disconnect(async); }), "server closed the connection") << async;
        EXPECT_TRUE(conn.Connected()) << async;
        backend->RollbackError.reset();
        conn.Disconnect();
    }
}

TEST_F(Connection, LogLinesBeginWithTheDatabaseName)
{
    conn.SetDatabaseName("db1");
    ConnectWith("__ConnectionType=Internal");
    conn.CommitTrans();
    EXPECT_EQ(InfoLines(), (std::vector<std::string>{"I|db1 : Connect Database start", "I|db1 : Connect Database end",
                                                     "I|db1 : Commit transaction"}));
}

TEST_F(Connection, BusyRuleRefusesTheGuardedOperations)
{
    ConnectWith("__ConnectionType=Internal");
    conn.SetIsBusySql(true);
    const std::function<void()> operations[] = {
        [&] { conn.Disconnect(); }, [&] { conn.Query1("select 1"); }, [&] { conn.GetUserId(); },
        [&] { conn.BeginTrans(); }, [&] { conn.CommitTrans(); },      [&] { conn.RollbackTrans(); },
    };
    for (const auto& op : operations) {
        try {
            op();
            ADD_FAILURE() << "no error";
        } catch (const TKdDBException& e) {
            // Every guarded operation refuses with the same message, and none of them reaches the
            // backend.
            EXPECT_STREQ(e.what(), "現在非同期でSQLを実行中です。しばらくお待ち下さい。");
        }
    }
    EXPECT_EQ(backend->CallTexts(), TStringList{"Connect:__ConnectionType=Internal"});
    // Asking whether a transaction is open is allowed while busy.
    EXPECT_NO_THROW(conn.InTransaction());
    conn.SetIsBusySql(false);
}

TEST_F(Connection, IsolationStatementsPerDialect)
{
    TDBVendorOp_Oracle oracle;
    TDBVendorOp_SQLServer sqlServer;
    TDBVendorOp_DB2 db2;
    TDBVendorOp_DB2_AS400 db2i;
    TDBVendorOp_PostgreSQL pg;
    TDBVendorOp_PostgreSQL72 pg72;
    TDBVendorOp_MySQL mysql(true);
    TDBVendorOp generic;
    struct Case {
        TDBVendorOp* op;
        TStringList statements; // for the four levels in order
    } cases[] = {
        {&oracle,
         {"ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED", "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED",
          "ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE", "ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE"}},
        {&sqlServer,
         {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", "SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
          "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
        {&db2,
         {"set current isolation UR", "set current isolation CS", "set current isolation RS",
          "set current isolation RR"}},
        {&db2i,
         {"set current isolation UR", "set current isolation CS", "set current isolation RS",
          "set current isolation RR"}},
        {&pg,
         {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", "SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
          "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
        {&pg72,
         {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", "SET TRANSACTION ISOLATION LEVEL READ COMMITTED",
          "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
        {&mysql,
         {"SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
          "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
          "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ",
          "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
        {&generic, {}},
        {nullptr, {}},
    };
    ConnectWith("__ConnectionType=Internal");
    for (const auto& c : cases) {
        conn.SetVendorOp(c.op);
        backend->Calls.clear();
        for (auto level : {ilDBReadUncommitted, ilDBReadCommited, ilDBRepeatableRead, ilDBSerializable}) {
            conn.SetIsolationLebel(level);
            EXPECT_EQ(conn.IsolationLebel(), level);
        }
        EXPECT_EQ(backend->Statements(), c.statements);
    }
}

TEST_F(Connection, BeginTransSendsTheLevelInsideTheTransaction)
{
    TDBVendorOp_SQLServer sqlServer;
    ConnectWith("__ConnectionType=Internal", &sqlServer);
    conn.BeginTrans();
    // The isolation statement is sent after BeginTrans, inside the transaction, at the default
    // read-committed level.
    EXPECT_EQ(backend->CallTexts(), (TStringList{"Connect:__ConnectionType=Internal", "BeginTrans",
                                                 "Execute:SET TRANSACTION ISOLATION LEVEL READ COMMITTED"}));
}

TEST_F(Connection, FailingIsolationStatementIsLoggedAsAWarning)
{
    TDBVendorOp_MySQL mysql(false);
    backend->OnError("SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE", "denied");
    ConnectWith("__ConnectionType=Internal", &mysql);
    // A refused statement is not thrown. The level is kept and a warning line records the server's
    // message.
    EXPECT_NO_THROW(conn.SetIsolationLebel(ilDBSerializable));
    EXPECT_EQ(conn.IsolationLebel(), ilDBSerializable);
    const auto lines = InfoLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "W| : Isolation level not set: denied");
}

TEST_F(Connection, UserIdIsAskedOncePerConnect)
{
    ConnectWith("__ConnectionType=Internal");
    EXPECT_EQ(conn.GetUserId(), "scott");
    EXPECT_EQ(conn.GetUserId(), "scott");
    conn.Disconnect();
    backend->UserId = "tiger";
    conn.Connect();
    EXPECT_EQ(conn.GetUserId(), "tiger");
    int asked = 0;
    for (const auto& call : backend->Calls) asked += call.Op == "GetUserId";
    // The user id is cached per connect: two reads ask once, and reconnecting asks again, so the
    // backend counts 2.
    EXPECT_EQ(asked, 2);
}

class QuoteDialect : public TDBVendorOp {
public:
    std::string QuoteCharStart() override
    {
        ++asked;
        // Each call is counted, so the test can tell cached answers from fresh ones.
        return answer;
    }
    int asked = 0;
    std::string answer = "`";
};

TEST_F(Connection, QuoteCharactersAreCachedUnlessBlank)
{
    QuoteDialect dialect;
    ConnectWith("__ConnectionType=Internal", &dialect);
    EXPECT_EQ(conn.GetQuoteCharStart(), "`");
    EXPECT_EQ(conn.GetQuoteCharStart(), "`");
    EXPECT_EQ(conn.GetQuoteCharEnd(), "`"); // follows the overridden opening quote
    // The second start request is cached and the end request asks again, giving 2 in all.
    EXPECT_EQ(dialect.asked, 2);
    conn.SetQuoteCharStart(" ");
    dialect.answer = " ";
    // A blank answer is treated as no quote and is not cached, so both calls ask again (4).
    EXPECT_EQ(conn.GetQuoteCharStart(), "");
    EXPECT_EQ(conn.GetQuoteCharStart(), "");
    EXPECT_EQ(dialect.asked, 4);
}

TEST_F(Connection, Db2InformationNoticesAreDropped)
{
    TDBVendorOp_DB2 db2;
    TDBVendorOp_SQLServer sqlServer;
    std::vector<std::string> received;
    conn.SetOnInfoMessage([&](TKdExConnection&, const TKdInfoMessage& m) { received.push_back(m.Description); });
    ConnectWith("Provider=IBMDADB2", &db2);
    // With the DB2 dialect, this notice, leading spaces included, is dropped and "other" passes.
    conn.OnADOInfoMessage({"  CLI0005W Option value changed.", "01S02", 0});
    conn.OnADOInfoMessage({"other", "", 0});
    conn.SetVendorOp(&sqlServer);
    // Under the SQL Server dialect the same kind of notice is delivered. With receiving turned
    // off, nothing is delivered.
    conn.OnADOInfoMessage({"  cli0005w Option value changed.", "01S02", 0});
    conn.SetReceiveInfoMessage(false);
    conn.OnADOInfoMessage({"ignored", "", 0});
    EXPECT_EQ(received, (std::vector<std::string>{"other", "  cli0005w Option value changed."}));
}

TEST_F(Connection, ExecuteSqlCopiesParametersBothWays)
{
    TDBVendorOp generic;
    ConnectWith("__ConnectionType=Internal", &generic);
    TScriptAnswer& answer = backend->On("call p(:A, :B)");
    answer.RowsAffected = 1;
    answer.OutParams = {{"B", std::string("out")}};
    TKdExParameters params;
    params.AddParam("A", ftBlob, 3, TVariant{}, pdInput).Bytes = {1, 2, 3};
    params.AddParam("B", ftString, 10, TVariant{}, pdOutput);
    // ExecuteSQL returns the scripted rows-affected count and copies the output parameter back
    // into params.
    EXPECT_EQ(conn.ExecuteSQL("call p(:A, :B)", &params), 1);
    EXPECT_EQ(std::get<std::string>(params.GetParam(1).Value), "out");
    ASSERT_EQ(backend->Calls.back().Params.size(), 2u);
    EXPECT_EQ(std::get<TBytes>(backend->Calls.back().Params[0]), (TBytes{1, 2, 3})); // bytes are bound, not lost
    EXPECT_EQ(backend->Calls.back().ParamNames, (std::vector<std::string>{"A", "B"}));
    ASSERT_NE(backend->Calls.back().Named("B"), nullptr);
}

TEST_F(Connection, TruncateOverAdoOnOracleGoesStraightToTheProvider)
{
    TDBVendorOp_Oracle oracle;
    const std::string sql = "-- empty it\ntruncate table t";
    ConnectWith("Provider=OraOLEDB.Oracle", &oracle);
    conn.ExecuteSQL(sql);
    conn.Disconnect();
    ConnectWith("__ConnectionType=Internal", &oracle);
    conn.ExecuteSQL(sql);
    TStringList ops;
    for (const auto& call : backend->Calls)
        if (call.Text == sql) ops.push_back(call.Op);
    // Over ADO with the Oracle dialect, the truncate goes to the provider's ExecuteSQL. Over the
    // internal provider it goes through Execute.
    EXPECT_EQ(ops, (TStringList{"ExecuteSQL", "Execute"}));
}

TEST_F(Connection, LastErrorRecordOfAFailedStatementOrQuery)
{
    TDBVendorOp generic;
    backend->OnError("bad statement", "syntax error at or near \"bad\"");
    backend->OnError("bad query", "no such table");
    ConnectWith("__ConnectionType=Internal");
    EXPECT_THROW(conn.ExecuteSQL("bad statement"), Exception);
    // Without a dialect, a failed statement leaves the error record untouched.
    EXPECT_EQ(conn.GetLastError().Sql, ""); // no dialect yet: the record is not touched

    conn.SetVendorOp(&generic);
    conn.GetLastError().Line = 7; // left over from an earlier failure
    EXPECT_EQ(ErrorOf([&] { conn.ExecuteSQL("bad statement"); }), "syntax error at or near \"bad\"");
    const TSqlErrorInfo& info = conn.GetLastError();
    EXPECT_EQ(info.Sql, "bad statement");
    EXPECT_EQ(info.ErrorMessage, "syntax error at or near \"bad\"");
    EXPECT_EQ(info.Position, -1);
    EXPECT_EQ(info.Line, -1);
    EXPECT_EQ(info.Col, -1);

    EXPECT_THROW(conn.CreateResultSet("bad query"), Exception);
    // info is a reference to the live record, so it shows the later query failure. A later success
    // leaves it unchanged.
    EXPECT_EQ(info.Sql, "bad query");
    EXPECT_EQ(info.ErrorMessage, "no such table");
    EXPECT_EQ(info.Position, -1);
    conn.ExecuteSQL("good"); // success does not clear the record
    EXPECT_EQ(info.Sql, "bad query");
}

// A provider that hands out a separate catalog provider, as one with different catalog settings does.
class MetaProvider : public test::TScriptedProvider {
public:
    using TScriptedProvider::TScriptedProvider;
    // After the normal connect, a second scripted backend is installed as the catalog provider.
    // The static meta keeps that backend alive for the test's scripted answers.
    void Connect(const std::string& text) override
    {
        TScriptedProvider::Connect(text);
        meta = std::make_shared<test::TScriptedBackend>();
        meta->OnError("select bad", "catalog error");
        meta->OnRows("select 1", {"x"}, {{std::string("1")}});
        Connection().SetConnectionProviderMeta(std::make_unique<test::TScriptedProvider>(Connection(), meta));
    }
    static inline std::shared_ptr<test::TScriptedBackend> meta;
};

TEST_F(Connection, CatalogQueriesRunOnTheCatalogProviderAndCountTwice)
{
    conn.SetProviderFactory(
        [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<MetaProvider>(c, backend); });
    ConnectWith("__ConnectionType=Internal");
    ASSERT_NE(conn.ConnectionProviderMeta(), conn.ConnectionProvider());
    const int64_t before = conn.ExecSqlCount();
    EXPECT_EQ(conn.CreateResultSet_Meta("select 1")->Fields(0).AsString(), "1");
    // A catalog query adds 2 to the statement count even when it fails, while a query on the main
    // provider adds 1.
    EXPECT_EQ(conn.ExecSqlCount(), before + 2);
    EXPECT_THROW(conn.CreateResultSet_Meta("select bad"), Exception);
    EXPECT_EQ(conn.ExecSqlCount(), before + 4);
    backend->OnRows("select 1", {"x"}, {{std::string("main")}});
    EXPECT_EQ(conn.Query1("select 1"), "main"); // the main provider is back
    EXPECT_EQ(conn.ExecSqlCount(), before + 5);
    conn.Disconnect();
    // Disconnecting makes the catalog provider the main one again.
    EXPECT_EQ(conn.ConnectionProviderMeta(), conn.ConnectionProvider());
}

TEST_F(Connection, Query1AnswersTheFirstValue)
{
    ConnectWith("__ConnectionType=Internal");
    backend->OnRows("select none", {"a"}, {});
    backend->OnRows("select two", {"a", "b"}, {{int64_t{42}, std::string("x")}, {int64_t{1}, std::string("y")}});
    backend->OnRows("select null", {"a"}, {{TVariant{}}});
    // No rows, or a null first value, give an empty string. Otherwise the result is the first
    // row's first column as text, such as "42".
    EXPECT_EQ(conn.Query1("select none"), "");
    EXPECT_EQ(conn.Query1("select two"), "42");
    EXPECT_EQ(conn.Query1("select null"), "");
}

TEST_F(Connection, CancelWhileNotBusyDoesNothing)
{
    ConnectWith("__ConnectionType=Internal");
    int reports = 0;
    conn.SetOnSqlTerminate([&](TKdExConnection&, int64_t, const std::string&, std::unique_ptr<TDataSet>&, uint32_t,
                               uint32_t) { ++reports; });
    conn.CancelAsyncSql();
    // Cancelling while not busy reports nothing and keeps the handler set.
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(static_cast<bool>(conn.OnSqlTerminate()));
    conn.SetIsBusySql(true);
    std::string message;
    conn.SetOnSqlTerminate(
        [&](TKdExConnection&, int64_t, const std::string& m, std::unique_ptr<TDataSet>&, uint32_t, uint32_t) {
            message = m;
            ++reports;
        });
    conn.CancelAsyncSql();
    conn.CancelAsyncSql();
    conn.SetIsBusySql(false);
    // Two cancels while busy report once, with the fixed message, and leave CancelRequest set.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(message, "SQLを中断しました。");
    EXPECT_TRUE(conn.CancelRequest());
}

class BatchInsert : public ConnectionFixture {
protected:
    void TableWithColumns(const std::string& table, std::vector<std::string> columns)
    {
        // This scripts the empty "where 0=1" probe the inserters use to read a table's columns.
        backend->OnRows("select * from " + table + " where 0=1", std::move(columns), {});
    }
};

TEST_F(BatchInsert, ChoiceOfInserter)
{
    TDBVendorOp_MySQL mysql(true);
    TDBVendorOp generic;
    TableWithColumns("t", {"id", "name"});
    // Catalog names are always quoted: "Id" would fold to another name and "select" is a keyword.
    backend->OnRows("select `id`,`name` from t where 0=1", {"id", "name"}, {});
    backend->OnRows("select COLUMN_NAME, COLUMN_TYPE, CHARACTER_SET_NAME from information_schema.COLUMNS where "
                    "TABLE_SCHEMA = database() and TABLE_NAME = 't'",
                    {"COLUMN_NAME", "COLUMN_TYPE", "CHARACTER_SET_NAME"}, {});

    ConnectWith("__ConnectionType=Internal", &mysql);
    // The MySQL dialect over the internal provider with a batch of 100 gets its own inserter.
    EXPECT_NE(dynamic_cast<TKdExBatchInsert_MySQL*>(CreateBatchInsert(conn, "t", 100, "").get()), nullptr);
    // A batch of one row goes as an array of one row: its own unit of work inside a commit group.
    EXPECT_NE(dynamic_cast<TKdExBatchExecute_UniDAC*>(CreateBatchInsert(conn, "t", 1, "").get()), nullptr);

    // Internal provider, batch > 1: array execution of the INSERT, quoted by the new dialect, not the cached MySQL one.
    conn.SetVendorOp(&generic);
    // The generic dialect gives array execution of an INSERT whose column names are quoted.
    auto batch = CreateBatchInsert(conn, "t", 100, "");
    auto* uniDac = dynamic_cast<TKdExBatchExecute_UniDAC*>(batch.get());
    ASSERT_NE(uniDac, nullptr);
    EXPECT_EQ(uniDac->Sql(), "insert into t(\"id\",\"name\") values (:P0,:P1)");
    EXPECT_EQ(uniDac->Columns()->Count(), 2);

    conn.Disconnect();
    ConnectWith("Provider=P", &generic); // not internal: one statement per row
    // A non-internal provider with the generic dialect runs one statement per row.
    EXPECT_NE(dynamic_cast<TKdExBatchExecute_NoBatch*>(CreateBatchInsert(conn, "t", 100, "").get()), nullptr);
    // Without arrays a batch of one row is appended to an editable result set.
    conn.Disconnect();
    ConnectWith("Provider=P", &mysql);
    auto single = CreateBatchInsert(conn, "t", 1, "");
    auto* dataSetInserter = dynamic_cast<TKdExBatchInsert_DataSet*>(single.get());
    ASSERT_NE(dataSetInserter, nullptr);
    ASSERT_NE(dataSetInserter->DataSet(), nullptr);
    // The data-set inserter's result set must be editable.
    EXPECT_FALSE(dataSetInserter->DataSet()->Fields(0).Def().ReadOnly);
}

TEST_F(BatchInsert, ColumnListNamesMustMatchExactlyButForCase)
{
    TDBVendorOp generic;
    TableWithColumns("t", {"id", "name"});
    ConnectWith("__ConnectionType=Internal", &generic);
    // Names in the column list are not trimmed, so " name" is not found. Letter case is ignored
    // and the list's order is kept, with the table's spelling.
    EXPECT_EQ(ErrorOf([&] { CreateBatchInsert(conn, "t", 100, "id, name"); }), "Field name not found :  name");
    auto inserter = CreateBatchInsert(conn, "t", 100, "NAME,ID");
    auto* uniDac = dynamic_cast<TKdExBatchExecute_UniDAC*>(inserter.get());
    ASSERT_NE(uniDac, nullptr);
    EXPECT_EQ(uniDac->Sql(), "insert into t(\"name\",\"id\") values (:P0,:P1)");
}

TEST_F(BatchInsert, SqlServerCountsIdentityColumnsWithEscapedNames)
{
    TDBVendorOp_SQLServer sqlServer;
    backend->RDBMSVersion = "9.00.1399";
    TableWithColumns("dbo.O'Neil", {"id"});
    const std::string countSql =
        "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id   "
        "inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = "
        "'dbo'   and ST.name = 'O''Neil' ";
    TScriptAnswer& count = backend->On(countSql, 1);
    count.Columns = {"n"};
    count.Rows = {{std::string("1")}};
    ConnectWith("__ConnectionType=Internal", &sqlServer);
    // With the first version string, the identity count leads to the row-by-row inserter. With the
    // second, it leads to the SQL Server inserter.
    EXPECT_NE(dynamic_cast<TKdExBatchExecute_NoBatch*>(CreateBatchInsert(conn, "dbo.O'Neil", 100, "").get()), nullptr);
    backend->RDBMSVersion = "15.0.2000";
    EXPECT_NE(dynamic_cast<TKdExBatchInsert_SQLServer*>(CreateBatchInsert(conn, "dbo.O'Neil", 100, "").get()), nullptr);
}

TEST(IsUpdatableQuery, SingleTableQueriesOnly)
{
    struct Case {
        const char* sql;
        bool updatable;
    } cases[] = {
        {"select * from emp where a in (1,2)", true},
        {"SELECT TOP 10 * FROM T", true},
        {"select distinct e.* from emp e where x = '(' order by 1", true},
        {"select e.* from emp e, dept d", false},
        {"select count(*) from emp", false},
        {"select top x * from t", false},
        {"select * from a join b on 1=1", false},
        {"select * from t group by a", false},
        {"select * from (select 1) x", false},
        {"update t set a = 1", false},
        {"select * from t union select * from u", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TKdExConnection::IsUpdatableQuery(c.sql), c.updatable) << c.sql;
    // An unclosed parenthesis throws instead of answering false.
    EXPECT_THROW(TKdExConnection::IsUpdatableQuery("select * from t where a in (1"), Exception);
}

TEST(ProviderFactory, AdoKindOpensOdbcAndUnknownKindsFail)
{
    TKdExConnection conn;
    // The ADO road reaches the ODBC driver manager, which names what it lacks.
    conn.SetConnectionString("__ConnectionType=ADO");
    // The ADO kind reaches the ODBC driver manager, whose error names the missing data source.
    EXPECT_NE(ErrorOf([&] { conn.Connect(); }).find("Data source name not found"), std::string::npos);
    EXPECT_FALSE(conn.Connected());
    // A kind value outside the known ones throws.
    EXPECT_THROW(CreateConnectionProvider(static_cast<TKdProviderKind>(7), conn), Exception);
}

} // namespace
} // namespace kdn2
