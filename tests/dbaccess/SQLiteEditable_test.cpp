// The editable empty result set: a posted row goes into the set's table, binary values included, at once or when
// cached updates are applied.
#include <gtest/gtest.h>

#include "SQLiteFixture.h"

namespace kdn2::test {
namespace {

class SQLiteEditable : public SQLiteFixture {
protected:
    // The tests pass queries with "where 0=1", so the set opens empty and only rows posted through
    // it reach the table.
    std::unique_ptr<TDbDataSet> EmptySet(const std::string& sql)
    {
        auto q = Conn().CreateQuery();
        q->SetSql(sql);
        return q->Open();
    }
};

TEST_F(SQLiteEditable, PostedRowIsInsertedWithItsBinaryValue)
{
    // A space and doubled quotes in the table name show that UpdatingTable keeps the name with its
    // quoting.
    Exec("create table \"odd \"\"name\"\"\"(id integer, pic blob, note text default 'none')");
    auto ds = EmptySet("select id, pic, note from \"odd \"\"name\"\"\" where 0=1");
    ASSERT_TRUE(ds->CanModify());
    EXPECT_EQ(ds->UpdatingTable(), "\"odd \"\"name\"\"\"");
    // The blob starts and ends with zero bytes, so a value cut at a zero byte would miss the count
    // below.
    const TBytes pic{0x00, 0x01, 0xfe, 0xff, 0x00};
    // Both rows get the same blob, so the match count must be 2.
    for (int64_t id = 1; id <= 2; ++id) {
        ds->Insert();
        ds->FieldByName("id").SetValue(id);
        ds->FieldByName("pic").SetValue(pic);
        ds->Post();
    }
    // A field left unassigned keeps the column default; one set to NULL is written as NULL.
    ds->Insert();
    ds->FieldByName("id").SetValue(int64_t{3});
    ds->FieldByName("note").SetValue(TNull{});
    ds->Post();
    EXPECT_EQ(Scalar("select count(*) from \"odd \"\"name\"\"\" where pic = x'0001feff00'"), "2");
    // coalesce is needed because group_concat skips NULL values, and the explicit NULL of row 3
    // would otherwise vanish.
    EXPECT_EQ(Scalar("select group_concat(coalesce(note, 'NULL')) from \"odd \"\"name\"\"\""), "none,none,NULL");
}

TEST_F(SQLiteEditable, CancelDropsTheRowAndFailedPostKeepsIt)
{
    Exec("create table t(id integer not null)");
    auto ds = EmptySet("select * from t where 0=1");
    ds->Insert();
    ds->Fields(0).SetValue(int64_t{1});
    // Cancel discards the pending row. In browse state there is nothing to post, so the next Post
    // throws.
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_THROW(ds->Post(), Exception);
    ds->Insert();
    ds->Fields(0).SetValue(TNull{});
    // NULL into the not-null column makes the insert fail. The set stays in insert state with its
    // row, so assigning 2 and posting again succeeds without a new Insert.
    EXPECT_THROW(ds->Post(), EDbError);
    EXPECT_EQ(ds->State(), dsInsert);
    ds->Fields(0).SetValue(int64_t{2});
    ds->Post();
    EXPECT_EQ(Scalar("select group_concat(id) from t"), "2");
}

TEST_F(SQLiteEditable, CachedRowsWaitForApply)
{
    Exec("create table t(id integer)");
    auto ds = EmptySet("select * from t where 0=1");
    // With cached updates, Post keeps rows in the set, and the table count stays 0 until
    // ApplyUpdates.
    ds->SetCachedUpdates(true);
    for (int64_t id : {1, 2}) {
        ds->Insert();
        ds->Fields(0).SetValue(id);
        ds->Post();
    }
    EXPECT_EQ(Scalar("select count(*) from t"), "0");
    ds->ApplyUpdates();
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
    ds->Insert();
    ds->Fields(0).SetValue(int64_t{3});
    ds->Post();
    // CancelUpdates drops the pending row 3. The second ApplyUpdates neither writes it nor writes
    // rows 1 and 2 again, so the count stays 2.
    ds->CancelUpdates();
    ds->ApplyUpdates();
    EXPECT_EQ(Scalar("select count(*) from t"), "2");
}

TEST_F(SQLiteEditable, SetsThatAreNotOneTableRefuseInsert)
{
    Exec("create table a(x)");
    Exec("create table b(y)");
    // The three sets are a join of two tables, a select with no table, and an aggregate.
    for (const char* sql : {"select x, y from a, b where 0=1", "select 1 as one", "select count(*) from a"}) {
        auto ds = EmptySet(sql);
        EXPECT_FALSE(ds->CanModify()) << sql;
        EXPECT_THROW(ds->Insert(), Exception) << sql;
    }
    auto ds = EmptySet("select x from a where 0=1");
    // ReadOnly refuses Insert even on a single-table set that could otherwise be modified.
    ds->SetReadOnly(true);
    EXPECT_THROW(ds->Insert(), Exception);
}

} // namespace
} // namespace kdn2::test
