// SQLite statements through the access layer: parameters by name, rows affected, field types and values, row
// limits, output values, one statement per call, error positions, array execution, cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SQLiteFixture.h"

namespace kdn2::test {
namespace {

class SQLiteQuery : public SQLiteFixture {};

TEST_F(SQLiteQuery, BindsByNameAndCountsRowsAffected)
{
    Exec("create table t(id integer, name text, note text)");
    auto q = Conn().CreateQuery();
    // Markers inside a quoted string, a block comment and a line comment are not counted, which
    // leaves only :id and :name.
    q->SetSql("insert into t values (:id, :name, ':id is no marker' /* :name */) -- :note");
    ASSERT_EQ(q->Params().Count(), 2);
    // ByName ignores case, so "ID" finds :id.
    q->Params().ByName("ID").Value = int64_t{7};
    q->Params().ByName("name").Value = std::string("seven");
    EXPECT_EQ(q->Execute(), 1);
    // Parameters keep their values between executions, so row 8 also gets name "seven".
    q->Params().ByName("id").Value = int64_t{8};
    EXPECT_EQ(q->Execute(), 1);

    auto upd = Conn().CreateQuery();
    upd->SetSql("update t set name = name || '!' where id >= :low");
    upd->Params()[0].Value = int64_t{0};
    // Both rows have id >= 0, so 2 rows are reported.
    EXPECT_EQ(upd->Execute(), 2);
    // DDL and statements that change nothing report 0, not the count of the statement before them.
    EXPECT_EQ(Conn().ExecDirect("create index ix on t(id)"), 0);
    upd->Params()[0].Value = int64_t{100};
    // No id reaches 100, so the update reports 0 rows.
    EXPECT_EQ(upd->Execute(), 0);

    EXPECT_EQ(Scalar("select group_concat(note, '|') from t"), ":id is no marker|:id is no marker");
    EXPECT_EQ(Scalar("select name from t where id = 8"), "seven!");
}

TEST_F(SQLiteQuery, RepeatedNameIsOneParameterAndCastsAreNoMarkers)
{
    auto q = Conn().CreateQuery();
    // :v appears twice but is one parameter, so both take 21 and the sum is 42.
    q->SetSql("select :v + :v as twice, cast('5' as integer) as five");
    ASSERT_EQ(q->Params().Count(), 1);
    q->Params()[0].Value = int64_t{21};
    auto ds = q->Open();
    EXPECT_EQ(ds->FieldByName("twice").AsLargeInt(), 42);
}

TEST_F(SQLiteQuery, FieldTypesFollowDeclaredTypes)
{
    // Declared type names map to field types. integer and int give Largeint and mediumint gives
    // Integer. An unsized varchar, an unknown type and a literal give WideString of 8191, guid has
    // size 38, and an autoincrement key gives AutoInc.
    Exec("create table t(i integer, n int, m mediumint, s smallint, b boolean, r real, d numeric(10,2), "
         "v varchar(20), u varchar, c char(3), x text, bl blob, dt datetime, da date, ti time, g guid, "
         "w mytype, ai integer primary key autoincrement not null)");
    Exec("create table req(k text not null)");
    auto q = Conn().CreateQuery();
    // The cross join with req brings in k's not-null column. The expression and literal columns
    // have no table behind them.
    q->SetSql("select t.*, 1 + 1 as expr, 'a' as lit, k from t, req");
    auto ds = q->Open();
    struct Case {
        const char* name;
        TFieldType type;
        int size;
    } cases[] = {{"i", ftLargeint, 0},       {"n", ftLargeint, 0},      {"m", ftInteger, 0},
                 {"s", ftSmallint, 0},       {"b", ftBoolean, 0},       {"r", ftFloat, 0},
                 {"d", ftFMTBcd, 2},         {"v", ftWideString, 20},   {"u", ftWideString, 8191},
                 {"c", ftFixedWideChar, 3},  {"x", ftWideMemo, 0},      {"bl", ftBlob, 0},
                 {"dt", ftDateTime, 0},      {"da", ftDate, 0},         {"ti", ftTime, 0},
                 {"g", ftGuid, 38},          {"w", ftWideString, 8191}, {"ai", ftAutoInc, 0},
                 {"lit", ftWideString, 8191}};
    for (const auto& c : cases) {
        const TField& f = ds->FieldByName(c.name);
        EXPECT_EQ(f.DataType(), c.type) << c.name;
        EXPECT_EQ(f.Size(), c.size) << c.name;
    }
    EXPECT_EQ(ds->FieldByName("d").Def().Precision, 10);
    EXPECT_TRUE(ds->FieldByName("k").Def().Required);
    // ai is declared not null but is not required, because autoincrement supplies its value.
    EXPECT_FALSE(ds->FieldByName("ai").Def().Required);
    EXPECT_TRUE(ds->FieldByName("expr").Def().ReadOnly);
    // Two tables: rows cannot be inserted through this set.
    EXPECT_FALSE(ds->CanModify());
}

TEST_F(SQLiteQuery, ValuesKeepTheirStorageAndDatesAreRead)
{
    Exec(
        "create table t(i integer, r real, s text, b blob, e blob, f boolean, dt datetime, d date, tm time, bad date)");
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so reading it back exactly shows
    // it stayed an integer. x'' is an empty blob, not NULL.
    Exec("insert into t values (9007199254740993, 0.1, 'ü', x'00ff', x'', 1, '2024-01-02 03:04:05.123456', "
         "2460311, '12:34', 'soon')");
    auto q = Conn().CreateQuery();
    q->SetSql("select * from t");
    auto ds = q->Open();
    EXPECT_EQ(ds->FieldByName("i").AsLargeInt(), 9007199254740993);
    EXPECT_EQ(ds->FieldByName("r").AsFloat(), 0.1);
    EXPECT_EQ(ds->FieldByName("s").AsString(), "ü");
    EXPECT_EQ(ds->FieldByName("b").AsBytes(), (TBytes{0x00, 0xff}));
    EXPECT_FALSE(ds->FieldByName("e").IsNull());
    EXPECT_TRUE(ds->FieldByName("f").AsBoolean());
    // A recognised datetime text comes back as a TDateTimeValue, and .123456 seconds becomes
    // 123456000 ns.
    const auto& dt = std::get<TDateTimeValue>(ds->FieldByName("dt").Value());
    EXPECT_EQ(dt.Second, 5);
    EXPECT_EQ(dt.Nanosecond, 123456000);
    // A number in a date column and a time in a form of its own stay as stored: as date-times they would come
    // back changed.
    EXPECT_EQ(ds->FieldByName("d").AsString(), "2460311");
    EXPECT_EQ(ds->FieldByName("tm").AsString(), "12:34");
    // A stored text that is no date stays as it was rather than turning into 1899-12-30.
    EXPECT_EQ(ds->FieldByName("bad").AsString(), "soon");
}

TEST_F(SQLiteQuery, DateTimeParametersRoundTrip)
{
    Exec("create table t(d datetime)");
    auto q = Conn().CreateQuery();
    q->SetSql("insert into t values (:d)");
    // With DataType ftDateTime the value is bound as text, as typeof shows below.
    q->Params()[0].DataType = ftDateTime;
    q->Params()[0].Value = TDateTimeValue{2024, 2, 1, 12, 0, 0, 5000000};
    q->Execute();
    // The field's string form uses slashes and drops the milliseconds, while the stored text keeps
    // .005.
    EXPECT_EQ(Scalar("select d from t"), "2024/02/01 12:00:00");
    EXPECT_EQ(Scalar("select typeof(d) || ':' || d from t"), "text:2024-02-01 12:00:00.005");
}

TEST_F(SQLiteQuery, StreamsAndStopsAtWholeFetchBlocks)
{
    Exec("create table t(n integer)");
    Exec(
        "with recursive c(n) as (select 1 union all select n + 1 from c where n < 2500) insert into t select n from c");
    struct Case {
        int maxRecords, fetchRows;
        int64_t rows;
    } cases[] = {{1000, 300, 1200}, {0, 300, 2500}, {1000, 0, 1000}, {3000, 1000, 2500}, {1, 1, 1}};
    for (const auto& c : cases) {
        auto q = Conn().CreateQuery();
        q->SetSql("select n from t order by n");
        q->SetFetchRows(c.fetchRows);
        q->SetMaxRecords(c.maxRecords);
        auto ds = q->Open();
        int64_t rows = 0, last = 0;
        for (; !ds->Eof(); ds->Next()) {
            ++rows;
            last = ds->Fields(0).AsLargeInt();
        }
        EXPECT_EQ(rows, c.rows) << c.maxRecords << "/" << c.fetchRows;
        // The rows are ordered by n from 1, so the last value read equals the row count.
        EXPECT_EQ(last, c.rows);
        EXPECT_EQ(ds->RecordCount(), c.rows);
        // Past the last row the field reads as null.
        EXPECT_TRUE(ds->Fields(0).IsNull());
    }
}

TEST_F(SQLiteQuery, EmptyResultAndStatementsWithoutRows)
{
    Exec("create table t(a integer)");
    auto q = Conn().CreateQuery();
    q->SetSql("select a from t");
    auto ds = q->Open();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldCount(), 1);

    q->SetSql("insert into t values (1), (2)");
    // A statement without result columns still opens a set: it is empty, has no fields and carries
    // the affected row count.
    auto none = q->Open();
    EXPECT_TRUE(none->Eof());
    EXPECT_EQ(none->FieldCount(), 0);
    EXPECT_EQ(none->RowsAffected(), 2);
}

TEST_F(SQLiteQuery, OutputParametersTakeReturnedColumns)
{
    Exec("create table t(id integer primary key, name text)");
    auto q = Conn().CreateQuery();
    q->SetSql("insert into t(name) values (:name) returning id, name || '!' as shout");
    q->Params().ByName("name").Value = std::string("a");
    // Output parameters are filled from returned columns of the same name. shout starts as "old"
    // and is overwritten with "a!".
    TDbParam& id = q->Params().Add({"id", ftLargeint, 0, pdOutput, TNull{}, {}});
    (void)id;
    TDbParam& shout = q->Params().Add({"shout", ftString, 0, pdInputOutput, std::string("old"), {}});
    (void)shout;
    EXPECT_EQ(q->Execute(), 1);
    EXPECT_EQ(std::get<int64_t>(q->Params().ByName("id").Value), 1);
    EXPECT_EQ(std::get<std::string>(q->Params().ByName("shout").Value), "a!");
    // Each execution fills the outputs again, so the second row's id 2 replaces 1.
    EXPECT_EQ(q->Execute(), 1);
    EXPECT_EQ(std::get<int64_t>(q->Params().ByName("id").Value), 2);
}

TEST_F(SQLiteQuery, OneStatementPerCallAndErrorsArePlaced)
{
    Exec("create table t(a)");
    try {
        // Two statements in one call are refused. The count of 0 below shows that the first insert
        // did not run either.
        Exec("insert into t values (1); drop table t");
        ADD_FAILURE();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("one statement"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar("select count(*) from t"), "0");
    // A trailing semicolon, spaces and a comment still count as one statement.
    EXPECT_EQ(Conn().ExecDirect("insert into t values (1);  -- done\n"), 1);

    auto q = Conn().CreateQuery();
    // The error lies after a renumbered marker and a non-ASCII text: its position counts characters of the text
    // as written.
    q->SetSql("select :first, 'ä', nosuchcolumn from t");
    try {
        q->Open();
        ADD_FAILURE();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchcolumn"), std::string::npos) << e.what();
        // Counting from 1, the 'n' of nosuchcolumn is character 21 of the text, with 'ä' as one
        // character.
        EXPECT_EQ(e.Position(), 21);
        EXPECT_EQ(e.Backend(), "SQLite");
    }
}

TEST_F(SQLiteQuery, ArrayExecutionRunsAllRowsInOneCall)
{
    Exec("create table t(id integer, name text, data blob)");
    auto q = Conn().CreateQuery();
    q->SetSql("insert into t values (:P0, :P1, :P2)");
    const int rows = 100000;
    for (int i = 0; i < 3; ++i) q->Params()[i].ArrayValues.reserve(rows);
    q->Params()[2].DataType = ftBlob;
    for (int r = 0; r < rows; ++r) {
        q->Params()[0].ArrayValues.emplace_back(int64_t{r});
        // Every tenth name is NULL, so count(name) is 90000. The ids 0 to 99999 sum to 99999 *
        // 100000 / 2 = 4999950000.
        q->Params()[1].ArrayValues.emplace_back(r % 10 == 0 ? TVariant{TNull{}} : TVariant{"n" + std::to_string(r)});
        q->Params()[2].ArrayValues.emplace_back(TBytes{static_cast<uint8_t>(r & 0xff)});
    }
    EXPECT_EQ(q->ExecuteArray(rows), rows);
    EXPECT_EQ(Scalar("select count(*) || ',' || count(name) || ',' || sum(id) from t"), "100000,90000,4999950000");
    // ExecuteArray leaves no transaction open after it returns.
    EXPECT_FALSE(Conn().InTransaction());
}

TEST_F(SQLiteQuery, FailedArrayRowUndoesTheWholeCall)
{
    Exec("create table t(id integer primary key)");
    auto q = Conn().CreateQuery();
    q->SetSql("insert into t values (:id)");
    // The second 2 breaks the primary key in the third array row, which the message numbers from
    // 1. The count of 0 shows that rows 1 and 2 were undone too.
    q->Params()[0].ArrayValues = {int64_t{1}, int64_t{2}, int64_t{2}, int64_t{3}};
    try {
        q->ExecuteArray(4);
        ADD_FAILURE();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("array row 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar("select count(*) from t"), "0");
    // Too few values for the rows asked is refused, and nothing is inserted either.
    q->Params()[0].ArrayValues = {int64_t{1}};
    EXPECT_THROW(q->ExecuteArray(2), EDbError);
    EXPECT_EQ(Scalar("select count(*) from t"), "0");
}

TEST_F(SQLiteQuery, CancelFromAnotherThreadBreaksOffTheStatement)
{
    auto q = Conn().CreateQuery();
    // The recursive query has no end condition, so only a cancel stops it.
    q->SetSql("with recursive c(n) as (select 1 union all select n + 1 from c) select count(*) from c");
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        // Cancel may arrive before the statement starts, when it has no effect: repeat until it ends.
        while (!done) {
            q->Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string message;
    try {
        q->Open();
    } catch (const EDbError& e) {
        message = e.what();
    }
    // done is set only after Open has returned or thrown, and the thread is joined before the
    // message is checked.
    done = true;
    canceller.join();
    EXPECT_EQ(message, "The statement was cancelled.");
    // The connection stays usable.
    EXPECT_EQ(Scalar("select 1"), "1");
}

TEST_F(SQLiteQuery, TimeOutBreaksOffALongStatement)
{
    auto q = Conn().CreateQuery();
    q->SetSql("with recursive c(n) as (select 1 union all select n + 1 from c) select count(*) from c");
    // The time-out is in seconds, and the same endless query must be stopped by it with a message
    // naming the limit.
    q->SetCommandTimeout(1);
    try {
        q->Open();
        ADD_FAILURE();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("time-out of 1 seconds"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace kdn2::test
