// The connection's catalog operations over a recording dialect: schema mode and current schema, the caches and
// their clearing, completion of table names, primary-key index order, foreign-key filtering, identifier quoting and
// row-limit detection.
#include "connection/uKdExConnection.h"

#include <gtest/gtest.h>

#include <map>

#include "ConnectionFixture.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

using test::ConnectionFixture;

// One table of the recording dialect's catalog: schema, name and kind (T table, V view, M materialized view,
// S synonym, Y system table).
struct TableRow {
    std::string SchemaName;
    std::string TableName;
    // Any letter other than V, M, S or Y sets none of the view, materialized, synonym or system
    // flags in CreateTableList, so the default 'T' yields a plain table entry.
    char Kind = 'T';
};

// A dialect whose catalog is a few maps; every question it is asked is counted by operation name.
class TRecordingDialect : public TDBVendorOp {
public:
    // Each operation name maps to how often the connection reached the dialect. Reading an absent
    // key with operator[] inserts it at zero, which matters wherever a test checks Asked.size() or
    // Asked.empty().
    std::map<std::string, int> Asked;
    TStringList Schemas;
    std::string CurrentSchema;
    // The schema the connection passes is used as the key exactly as given, so a test that asks
    // "hr" only sees entries if the connection upper-cases it first.
    std::map<std::string, std::vector<TableRow>> Tables; // schema -> entries ("" for the whole list)
    std::map<std::string, std::vector<TColumnInfo>> Columns;
    // It is copied into the returned list's WithComment. When true, the connection is expected to
    // skip the separate CreateTableColumnComment query.
    bool ColumnsWithComment = false;
    std::map<std::string, std::map<std::string, std::string>> ColumnComments;
    std::map<std::string, std::string> PrimaryKeys;
    // The first of each pair is the index's comma-separated column text. The second marks the
    // index as the primary key already, which lets the connection skip GetTablePrimaryKey.
    std::map<std::string, std::vector<std::pair<std::string, bool>>> Indexes; // table -> (columns, primary)
    std::vector<TFKInfo> ForeignKeys;
    std::map<std::string, std::string> TableComments; // full name -> comment
    // When set, IsSupport answers yes for dbfSchemaColumnListDictionary, and only for that id.
    bool SchemaColumnDictionary = false;
    std::string FailOn;           // operation name that raises, as the database refusing its catalogue query
    bool FailsByOwnFault = false; // FailOn raises an error that is not the database's
    // What the database's error says of its cause: by default the one of a driver without the operation.
    TDbErrorKind FailKind = TDbErrorKind::NotSupported;
    // It is read by CaseIdentifier and decides which spellings SafedIdentifier may leave unquoted.
    TCaseIdentifier Case = ciUpper;

    // The call is counted before it may throw, so a refused request still shows in Asked. The
    // error is thrown only when op equals FailOn exactly, so operations counted under a compound
    // key such as "CreateTableColumnDetailList:EMP" cannot be made to fail through a bare name.
    void Ask(const std::string& op)
    {
        ++Asked[op];
        if (op != FailOn) return;
        if (FailsByOwnFault) throw Exception(op + " broke");
        // The kind set on the database error is what the connection uses to decide between falling
        // back and passing the failure on, as the NotSupported and Other tests below show.
        EDbError error("Fake", op + " failed");
        error.SetKind(FailKind);
        throw error;
    }
    bool IsSupport(TKdExConnection&, TDBOpFunctionId id) override
    {
        Ask("IsSupport");
        // Every other function id answers no, including dbfTrigger in the feature-question test.
        return id == dbfSchemaColumnListDictionary && SchemaColumnDictionary;
    }
    TStringList CreateSchemaList(TKdExConnection&) override
    {
        Ask("CreateSchemaList");
        return Schemas;
    }
    std::string GetCurrentSchema(TKdExConnection&) override
    {
        Ask("GetCurrentSchema");
        return CurrentSchema;
    }
    // Both flags are ignored and the whole schema's rows are returned. Dropping views or system
    // tables is therefore the connection's work, which the caching test checks.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& c, const std::string& schema, bool, bool) override
    {
        Ask("CreateTableList");
        auto list = std::make_unique<TTableList>();
        // Tables[schema] inserts an empty list for an unknown schema, so an unknown schema yields
        // an empty table list rather than an error.
        for (const TableRow& t : Tables[schema])
            list->AddTableInfo(c.SafedFullObjectName(t.SchemaName, t.TableName), t.SchemaName, t.TableName,
                               t.Kind == 'V', t.Kind == 'M', t.Kind == 'S', t.Kind == 'Y', true);
        return list;
    }
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection&, const std::string& name) override
    {
        // The requested name is part of the counted key, so a test can see which spelling the
        // connection completed the name to before asking, such as "SCOTT.EMP" for "EMP".
        Ask("CreateTableColumnDetailList:" + name);
        auto list = std::make_unique<TColumnList>();
        for (const auto& c : Columns[name]) list->AddColumnInfo(c);
        // This is the same map GetTablePrimaryKey reads, so both answers agree for a given name.
        list->PrimaryKeys = PrimaryKeys[name];
        list->WithComment = ColumnsWithComment;
        return list;
    }
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection&, const std::string& name) override
    {
        Ask("CreateTableColumnComment");
        auto d = std::make_unique<TCommentDictionary>();
        // Comments are keyed by column name. The connection matches them to the list's columns,
        // and names with no column, such as OTHER in the column test, are left out.
        for (const auto& [k, v] : ColumnComments[name]) d->Put(k, v);
        return d;
    }
    // Both flags are ignored, as in CreateTableList.
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& c,
                                                                                  const std::string& schema, bool,
                                                                                  bool) override
    {
        Ask("CreateSchemaColumnListDictionary");
        auto d = std::make_unique<TSchemaColumnListDictionary>();
        for (const TableRow& t : Tables[schema]) {
            auto list = std::make_unique<TColumnList>();
            // Each table gets one marker column named FROM_SCHEMA_LOAD. A later detail list
            // holding it proves the columns came from this bulk load and not from
            // CreateTableColumnDetailList.
            list->AddColumnInfo("FROM_SCHEMA_LOAD", "INT", ftInteger, "", -1, -1, false, "", false, "", "");
            (*d)[c.SafedFullObjectName(t.SchemaName, t.TableName)] = std::move(list);
        }
        return d;
    }
    std::string GetTablePrimaryKey(TKdExConnection&, const std::string& name) override
    {
        Ask("GetTablePrimaryKey");
        // An unknown name answers an empty key, and operator[] records that name in the map.
        return PrimaryKeys[name];
    }
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection&, const std::string& name) override
    {
        Ask("CreateIndexList");
        auto list = std::make_unique<TIndexList>();
        int n = 0;
        for (const auto& [columns, primary] : Indexes[name])
            list->AddIndexInfo("IX" + std::to_string(++n), std::string_view(columns), primary, true, false);
        return list;
    }
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection&, const std::string& pk, const std::string& fk) override
    {
        // The key records both arguments. The foreign-key test expects only "CreateFkList:,",
        // showing that the connection always reads the full list and filters it itself.
        Ask("CreateFkList:" + pk + "," + fk);
        auto list = std::make_unique<TFKList>();
        // Every stored key is returned whatever pk and fk say.
        for (const auto& f : ForeignKeys)
            list->AddFkInfo(f.FkName, f.PkSchemaName, f.PkTableName, f.PkColumns, f.FkSchemaName, f.FkTableName,
                            f.FkColumns, f.DeleteRule, f.UpdateRule);
        return list;
    }
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection&, const std::string&) override
    {
        Ask("CreateTableCommentList");
        auto d = std::make_unique<TCommentDictionary>();
        // The schema argument is ignored, and the whole comment map is returned.
        for (const auto& [k, v] : TableComments) d->Put(k, v);
        return d;
    }
    // Not routed through Ask, so it is never counted and never fails.
    bool IsOmittableSchema(TKdExConnection&, const std::string& schema) override { return schema == "COMMON"; }
    void SetCurrentSchema(TKdExConnection& c, const std::string& schema) override
    {
        // For "NOWHERE" the base implementation runs first. The schema test expects that path to
        // end in TKdDBException, which skips the assignment below and leaves the caches alone.
        if (schema == "NOWHERE") TDBVendorOp::SetCurrentSchema(c, schema);
        CurrentSchema = schema;
    }
    TCaseIdentifier CaseIdentifier() override { return Case; }
};

TableRow Table(std::string schema, std::string name, char kind = 'T')
{
    return {std::move(schema), std::move(name), kind};
}

TColumnInfo Column(std::string name, std::string comment = {})
{
    TColumnInfo c;
    c.Name = std::move(name);
    c.DataType = "INT";
    c.DBComment = std::move(comment);
    return c;
}

// The fixture connects over the internal provider with the recording dialect as the connection's
// dialect.
class CatalogCache : public ConnectionFixture {
protected:
    void SetUp() override { ConnectWith("__ConnectionType=Internal", &dialect); }
    // dialect is a member of this derived fixture, so it is destroyed before the base class's
    // connection. Detaching it here keeps the connection from holding a dangling dialect pointer.
    void TearDown() override { conn.SetVendorOp(nullptr); }

    TStringList Keys(const TTableList& list)
    {
        TStringList keys;
        // Keys are collected in list order, so comparisons also check the connection's ordering.
        // For example, rows stored as T2, V1, M1, S1, SYS1, T1 come back as M1, S1, SYS1, T1, T2,
        // V1.
        for (const auto& e : list.Items()) keys.push_back(e.Key);
        return keys;
    }

    TRecordingDialect dialect;
};

TEST_F(CatalogCache, EmptySchemaListMeansNoSchemasForGood)
{
    // An empty first schema list puts the connection in non-schema mode. The counts below show
    // that the empty answer is kept for good: later schemas are never fetched, and the current
    // schema is answered as empty without asking.
    EXPECT_TRUE(conn.CreateSchemaList().empty());
    EXPECT_EQ(conn.SchemaMode(), smNonSchema);
    dialect.Schemas = {"HR"};
    EXPECT_TRUE(conn.CreateSchemaList().empty());
    EXPECT_EQ(dialect.Asked["CreateSchemaList"], 1);
    EXPECT_EQ(conn.GetCurrentSchema(), "");
    EXPECT_EQ(dialect.Asked["GetCurrentSchema"], 0);
}

TEST_F(CatalogCache, OnlyTheCurrentSchemaWhenNotEnumeratingAll)
{
    dialect.Schemas = {"HR", "SCOTT"};
    dialect.CurrentSchema = "SCOTT";
    // With enumeration of all schemas off, the list holds only the current schema. The test also
    // expects no "CreateSchemaList end" log line on this path.
    conn.SetEnumAllSchema(false);
    EXPECT_EQ(conn.CreateSchemaList(), TStringList{"SCOTT"});
    EXPECT_EQ(conn.SchemaMode(), smUseSchema);
    bool endLine = false;
    for (const auto& line : LogLines()) endLine = endLine || line.find("CreateSchemaList end") != std::string::npos;
    EXPECT_FALSE(endLine);
}

TEST_F(CatalogCache, CurrentSchemaIsReadAgainOnlyAfterAResultSetOpened)
{
    dialect.Schemas = {"SCOTT"};
    dialect.CurrentSchema = "SCOTT";
    EXPECT_EQ(conn.GetCurrentSchema(), "SCOTT");
    dialect.CurrentSchema = "HR";
    // The current schema is cached. A changed dialect answer is not seen until a result set has
    // been opened.
    EXPECT_EQ(conn.GetCurrentSchema(), "SCOTT");
    conn.ExecuteSQL("update t set a = 1"); // statements do not move the counter
    EXPECT_EQ(conn.GetCurrentSchema(), "SCOTT");
    // This is cleared before the unscripted select. Opening that result set makes the next
    // GetCurrentSchema ask the dialect again and see HR.
    backend->StrictQueries = false;
    conn.CreateResultSet("select 1");
    EXPECT_EQ(conn.GetCurrentSchema(), "HR");
}

TEST_F(CatalogCache, UnreadableSchemaListFallsBackToTheDialectsCurrentSchema)
{
    // The default FailKind is NotSupported. A refused schema list therefore falls back to the
    // dialect's current schema, and the mode becomes smUseSchema.
    dialect.FailOn = "CreateSchemaList";
    dialect.CurrentSchema = "APP";
    EXPECT_EQ(conn.GetCurrentSchema(), "APP");
    EXPECT_EQ(conn.SchemaMode(), smUseSchema);
}

// Only a driver or server without a schema list, or a user who may not read it, is answered without one: a schema
// list that breaks for another reason (a lost connection, a time-out) ends the request.
TEST_F(CatalogCache, SchemaListFailingForAnotherReasonIsNoFallback)
{
    dialect.FailOn = "CreateSchemaList";
    dialect.FailKind = TDbErrorKind::Other;
    dialect.CurrentSchema = "APP";
    dialect.Tables[""] = {Table("", "orders")};
    EXPECT_THROW(conn.GetCurrentSchema(), EDbError);
    EXPECT_THROW(conn.NormalizeTableName("ORDERS"), EDbError);
    // The mode stays undecided, so the next request tries the schema list again rather than
    // settling on no schemas.
    EXPECT_EQ(conn.SchemaMode(), smUnknown);
}

TEST_F(CatalogCache, TableListsAreCachedPerSchemaAndFilteredPerCall)
{
    dialect.Tables[""] = {Table("", "T2"),      Table("", "V1", 'V'),   Table("", "M1", 'M'),
                          Table("", "S1", 'S'), Table("", "SYS1", 'Y'), Table("", "T1")};
    auto all = conn.CreateTableList("", true, true);
    // Both calls reach the dialect only once. The per-schema cache holds the unfiltered list, and
    // each call filters it with its own flags.
    auto plain = conn.CreateTableList("", false, false);
    EXPECT_EQ(dialect.Asked["CreateTableList"], 1);
    EXPECT_EQ(Keys(*all), (TStringList{"M1", "S1", "SYS1", "T1", "T2", "V1"}));
    // Synonyms stay whatever the flags say.
    EXPECT_EQ(Keys(*plain), (TStringList{"S1", "T1", "T2"}));
    all.reset();
    plain.reset();
    // The cached list answers this flag pair too: only one of the kinds excluded above comes back,
    // giving 4 entries, and the dialect is still asked once.
    EXPECT_EQ(conn.CreateTableList("", true, false)->Count(), 4);
    EXPECT_EQ(dialect.Asked["CreateTableList"], 1);

    dialect.Tables["HR"] = {Table("HR", "EMP")};
    EXPECT_EQ(Keys(*conn.CreateTableList("HR", true, true)), TStringList{"HR.EMP"});
    // The schema's letter case is ignored for the cache key, so "hr" reuses the HR list. The
    // dialect count rises only from 1 to 2.
    EXPECT_EQ(Keys(*conn.CreateTableList("hr", true, true)), TStringList{"HR.EMP"}); // schema letter case ignored
    EXPECT_EQ(dialect.Asked["CreateTableList"], 2);
}

TEST_F(CatalogCache, FailingRequestsCacheNothingAndAreAskedAgain)
{
    dialect.FailOn = "CreateTableList";
    // The dialect's failure surfaces as an Exception and nothing is cached, so the next calls
    // below reach the dialect again and return the new answers.
    EXPECT_THROW(conn.CreateTableList("HR", true, true), Exception);
    dialect.FailOn = "GetTablePrimaryKey";
    EXPECT_THROW(conn.GetTablePrimaryKey("EMP"), Exception);
    dialect.FailOn.clear();
    dialect.Tables["HR"] = {Table("HR", "EMP")};
    dialect.PrimaryKeys["EMP"] = "ID";
    EXPECT_EQ(conn.CreateTableList("HR", true, true)->Count(), 1);
    EXPECT_EQ(conn.GetTablePrimaryKey("EMP"), "ID");
}

TEST_F(CatalogCache, ClearingMovesTheVersionAndForgetsEverythingButColumns)
{
    dialect.Tables[""] = {Table("", "T1")};
    dialect.Columns["T1"] = {Column("A")};
    conn.CreateTableList("", true, true);
    conn.GetTablePrimaryKey("T1");
    conn.CreateTableColumnDetailList("T1");
    const uint32_t version = conn.CacheVersion();
    conn.ClearTableListCache();
    // Each clear raises CacheVersion by exactly one.
    EXPECT_EQ(conn.CacheVersion(), version + 1);
    conn.CreateTableList("", true, true);
    conn.GetTablePrimaryKey("T1");
    conn.CreateTableColumnDetailList("T1");
    EXPECT_EQ(dialect.Asked["CreateTableList"], 2);
    EXPECT_EQ(dialect.Asked["GetTablePrimaryKey"], 2);
    // ClearTableListCache drops table lists and primary keys, but column details survive until
    // ClearTableColumnCache.
    EXPECT_EQ(dialect.Asked["CreateTableColumnDetailList:T1"], 1);
    conn.ClearTableColumnCache();
    conn.CreateTableColumnDetailList("T1");
    EXPECT_EQ(dialect.Asked["CreateTableColumnDetailList:T1"], 2);
}

TEST_F(CatalogCache, SchemaChangeClearsTheCachesOnlyWhenTheDialectAccepts)
{
    dialect.Tables[""] = {Table("", "T1")};
    conn.CreateTableList("", true, true);
    const uint32_t version = conn.CacheVersion();
    // The dialect throws before it stores "NOWHERE", and the version below shows that no cache was
    // cleared.
    EXPECT_THROW(conn.SetCurrentSchema("NOWHERE"), TKdDBException);
    EXPECT_EQ(conn.CacheVersion(), version);
    conn.SetCurrentSchema("HR");
    // An accepted schema change clears the caches once, and the next table list is fetched again
    // (count 2).
    EXPECT_EQ(conn.CacheVersion(), version + 1);
    conn.CreateTableList("", true, true);
    EXPECT_EQ(dialect.Asked["CreateTableList"], 2);
}

TEST_F(CatalogCache, ColumnDetailsAreCachedUnderTheCompletedNameWithComments)
{
    dialect.Schemas = {"HR", "SCOTT"};
    dialect.CurrentSchema = "SCOTT";
    // The schema list is read first, so "EMP" below can be completed with the current schema SCOTT
    // before the dialect is asked.
    conn.CreateSchemaList();
    dialect.Columns["SCOTT.EMP"] = {Column("ID"), Column("NAME")};
    dialect.PrimaryKeys["SCOTT.EMP"] = "ID";
    dialect.ColumnComments["SCOTT.EMP"] = {{"NAME", "Name:full name"}, {"OTHER", "x"}};
    auto columns = conn.CreateTableColumnDetailList("EMP");
    ASSERT_EQ(columns->Count(), 2);
    // The comment for NAME is merged onto the second column. OTHER has no column and is dropped.
    EXPECT_EQ(columns->GetColumnInfo(1).DBComment, "Name:full name");
    EXPECT_TRUE(columns->WithComment);
    EXPECT_EQ(columns->PrimaryKeys, "ID");
    // The returned list is a copy: changing it leaves the cached entry intact, and the next lookup
    // still gives "ID".
    columns->GetColumnInfo(0).Name = "CHANGED"; // a copy: the cache keeps its own
    // The full name hits the entry cached for "EMP", so the dialect counts stay at 1.
    EXPECT_EQ(conn.CreateTableColumnDetailList("SCOTT.EMP")->GetColumnInfo(0).Name, "ID");
    EXPECT_EQ(dialect.Asked["CreateTableColumnDetailList:SCOTT.EMP"], 1);
    EXPECT_EQ(dialect.Asked["CreateTableColumnComment"], 1);

    // A quoted name is passed to the dialect as written. Because ColumnsWithComment is still
    // false, this call also runs a comment query, raising that count to 2.
    conn.CreateTableColumnDetailList("\"emp\"");
    EXPECT_EQ(dialect.Asked["CreateTableColumnDetailList:\"emp\""], 1);

    // A list that arrives with its comments gets no separate comment query.
    dialect.ColumnsWithComment = true;
    conn.CreateTableColumnDetailList("HR.DEPT");
    // The count is still 2 after "HR.DEPT", so a list flagged WithComment gets no comment query of
    // its own.
    EXPECT_EQ(dialect.Asked["CreateTableColumnComment"], 2);
}

TEST_F(CatalogCache, WholeSchemaColumnLoadHappensOncePerSchema)
{
    dialect.Tables["HR"] = {Table("HR", "EMP")};
    conn.CacheSchemaColumnList("HR");
    conn.CacheSchemaColumnList("HR");
    // Without support, no dictionary load is made. IsSupport is counted once for the two HR calls,
    // so the second call asks nothing.
    EXPECT_EQ(dialect.Asked["CreateSchemaColumnListDictionary"], 0);
    EXPECT_EQ(dialect.Asked["IsSupport"], 1);

    dialect.SchemaColumnDictionary = true;
    // SALES is loaded while it has no tables, which is the first of the two loads counted below.
    conn.CacheSchemaColumnList("SALES");
    dialect.Tables["SALES"] = {Table("SALES", "ORDERS")};
    // After the clear, the same schema is loaded once more, and the repeated call after it is not.
    conn.ClearTableListCache(); // forgets which schemas were loaded, not the columns
    conn.CacheSchemaColumnList("SALES");
    conn.CacheSchemaColumnList("SALES");
    EXPECT_EQ(dialect.Asked["CreateSchemaColumnListDictionary"], 2);
    auto columns = conn.CreateTableColumnDetailList("SALES.ORDERS");
    ASSERT_EQ(columns->Count(), 1);
    EXPECT_EQ(columns->GetColumnInfo(0).Name, "FROM_SCHEMA_LOAD");
    // The detail list comes from the bulk load's marker column, and no comment query is made for
    // it.
    EXPECT_EQ(dialect.Asked["CreateTableColumnComment"], 0);
}

TEST_F(CatalogCache, IndexOverThePrimaryKeyColumnsComesFirstAndMarked)
{
    dialect.Indexes["EMP"] = {{"NAME", false}, {"ID,DEPT", false}, {"ID", false}};
    // The key matches the "ID,DEPT" index (IX2), so that index is moved to the front and marked.
    // The others keep their order, IX1 then IX3, and IX3 on ID alone is not marked.
    dialect.PrimaryKeys["EMP"] = "ID,DEPT";
    auto indexes = conn.CreateIndexList("EMP");
    ASSERT_EQ(indexes->Count(), 3);
    EXPECT_EQ(indexes->GetIndexInfo(0).IndexName, "IX2");
    EXPECT_TRUE(indexes->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(indexes->GetIndexInfo(1).IndexName, "IX1");
    EXPECT_EQ(indexes->GetIndexInfo(2).IndexName, "IX3");
    EXPECT_FALSE(indexes->GetIndexInfo(2).IsPrimaryKey);
    conn.CreateIndexList("EMP");
    // The index list and the key lookup are cached: the second request asks the dialect nothing.
    EXPECT_EQ(dialect.Asked["CreateIndexList"], 1);
    EXPECT_EQ(dialect.Asked["GetTablePrimaryKey"], 1);

    // A flagged key index is moved to the front without asking for the key.
    dialect.Indexes["DEPT"] = {{"NAME", false}, {"ID", true}};
    auto flagged = conn.CreateIndexList("DEPT");
    EXPECT_EQ(flagged->GetIndexInfo(0).IndexName, "IX2");
    EXPECT_EQ(dialect.Asked["GetTablePrimaryKey"], 1);
}

TEST_F(CatalogCache, ForeignKeysAreReadOnceAndFilteredByEitherTable)
{
    dialect.ForeignKeys = {
        {"FK1", "HR", "DEPT", "ID", "HR", "EMP", "DEPT_ID", "", ""},
        {"FK2", "HR", "EMP", "ID", "HR", "EMP", "BOSS_ID", "", ""},
        {"FK3", "", "DEPT", "ID", "", "EMP", "DEPT_ID", "", ""},
    };
    auto names = [](const TFKList& list) {
        TStringList out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.GetFkInfo(i).FkName);
        return out;
    };
    // Empty filters return all three keys from the one full read.
    EXPECT_EQ(names(*conn.CreateFkList("", "")), (TStringList{"FK1", "FK2", "FK3"}));
    // "hr.emp" on the referencing side matches FK1 and FK2 regardless of letter case. FK3 has no
    // schema and is left out.
    EXPECT_EQ(names(*conn.CreateFkList("", "hr.emp")), (TStringList{"FK1", "FK2"}));
    EXPECT_EQ(names(*conn.CreateFkList("HR.DEPT", "")), TStringList{"FK1"});
    EXPECT_EQ(names(*conn.CreateFkList("HR.EMP", "HR.EMP")), TStringList{"FK2"});
    // A name without a schema matches only keys that have no schema, so FK1 on HR.DEPT is not
    // returned.
    EXPECT_EQ(names(*conn.CreateFkList("DEPT", "")), TStringList{"FK3"}); // no schema: only keys without one
    EXPECT_TRUE(conn.CreateFkList("HR.NONE", "").get()->Count() == 0);
    EXPECT_EQ(dialect.Asked["CreateFkList:,"], 1);
    // Only the one full read reached the dialect. Reading the same key above did not add another
    // entry to Asked.
    EXPECT_EQ(dialect.Asked.size(), 1u);
}

TEST_F(CatalogCache, TableTypeFromTheSchemasListAskedEachTime)
{
    dialect.Tables["HR"] = {Table("HR", "EMP"), Table("HR", "V", 'V'), Table("HR", "S", 'S'), Table("HR", "M", 'M')};
    // Nothing is cached for table types, so each of the five calls fetches HR's table list.
    EXPECT_EQ(conn.GetTableType("HR.EMP"), "TABLE");
    EXPECT_EQ(conn.GetTableType("HR.V"), "VIEW");
    EXPECT_EQ(conn.GetTableType("HR.S"), "SYNONYM");
    // A materialized view is reported as TABLE, and an unknown name as an empty string.
    EXPECT_EQ(conn.GetTableType("HR.M"), "TABLE");
    EXPECT_EQ(conn.GetTableType("HR.NONE"), "");
    EXPECT_EQ(dialect.Asked["CreateTableList"], 5);
}

TEST_F(CatalogCache, NormalizeTableNameCompletesAgainstTheCatalog)
{
    dialect.Schemas = {"HR", "SCOTT", "COMMON"};
    dialect.CurrentSchema = "SCOTT";
    dialect.Tables["SCOTT"] = {Table("SCOTT", "EMP"), Table("SCOTT", "Mixed")};
    dialect.Tables["HR"] = {Table("HR", "JOBS")};
    dialect.Tables["COMMON"] = {Table("COMMON", "SHARED")};
    // A bare name is searched in the current schema SCOTT and found regardless of letter case.
    EXPECT_EQ(conn.NormalizeTableName("emp"), "SCOTT.EMP");
    EXPECT_EQ(conn.NormalizeTableName("EMP"), "SCOTT.EMP");
    // "Mixed" is not all upper case, so under ciUpper it comes back quoted.
    EXPECT_EQ(conn.NormalizeTableName("mixed"), "SCOTT.\"Mixed\"");
    EXPECT_EQ(conn.NormalizeTableName("hr.jobs"), "HR.JOBS");
    // COMMON is omittable and is searched as well. HR is neither the current nor an omittable
    // schema, so "jobs" below is not found there.
    EXPECT_EQ(conn.NormalizeTableName("shared"), "COMMON.SHARED"); // an omittable schema is searched too
    const int asked = dialect.Asked["CreateSchemaList"];
    EXPECT_EQ(conn.NormalizeTableName("Emp"), "SCOTT.EMP");
    // A differently cased spelling of a name already found is answered without reading the schema
    // list again.
    EXPECT_EQ(dialect.Asked["CreateSchemaList"], asked);
    // Not found: upper case, not remembered.
    EXPECT_EQ(conn.NormalizeTableName("jobs"), "JOBS");
    EXPECT_EQ(conn.NormalizeTableName("jobs"), "JOBS");
    // A name that is not found is upper-cased and not cached, so each of the two calls reads the
    // schema list once more.
    EXPECT_EQ(dialect.Asked["CreateSchemaList"], asked + 2);
    // SCOTT, HR and COMMON are each listed once however many names are looked up.
    EXPECT_EQ(dialect.Asked["CreateTableList"], 3); // one list per schema, however many names
}

TEST_F(CatalogCache, NormalizeTableNameWithoutSchemas)
{
    dialect.FailOn = "CreateSchemaList";
    dialect.Tables[""] = {Table("", "orders")};
    // The refused schema list leaves non-schema mode, where the "" list is searched. The stored
    // lower-case "orders" is matched and returned quoted.
    EXPECT_EQ(conn.NormalizeTableName("ORDERS"), "\"orders\"");
    EXPECT_EQ(conn.SchemaMode(), smNonSchema);
}

TEST_F(CatalogCache, IdentifiersAreQuotedWhenTheirCaseOrCharactersNeedIt)
{
    const std::pair<TCaseIdentifier, std::vector<std::pair<std::string, std::string>>> cases[] = {
        {ciUpper, {{"NAME", "NAME"}, {"Name", "\"Name\""}, {"a b", "\"a b\""}, {"a\"b", "\"a\"\"b\""}}},
        {ciLower, {{"name", "name"}, {"Name", "\"Name\""}, {"1x", "\"1x\""}}},
    };
    for (const auto& [ci, rows] : cases) {
        dialect.Case = ci;
        for (const auto& [in, out] : rows) EXPECT_EQ(conn.SafedIdentifier(in), out) << in;
    }
    dialect.Case = ciUpper;
    // Each item is trimmed and then quoted on its own. Under ciUpper "a" and "c" need quotes and
    // "B" does not.
    EXPECT_EQ(conn.SafedIdentifierCommaText("a, B ,c"), "\"a\",B,\"c\"");
    // A quoted item containing a comma is kept whole and not split.
    EXPECT_EQ(conn.SafedIdentifierCommaText("\"x,y\",Z"), "\"x,y\",Z");
    EXPECT_EQ(conn.SafedIdentifierCommaText(""), "");
}

TEST_F(CatalogCache, RowLimitedStatements)
{
    const std::pair<const char*, bool> cases[] = {
        {"select * from t fetch first 10 rows only", true},
        {"select * from t offset 5 rows fetch next 5 rows only", false},
        {"select * from t FETCH FIRST ROW ONLY", true},
        {"select * from t fetch first 10 rows /* c */ only", true},
        {"select * from t where x = 'rows only'", false},
        {"select * from (select * from t fetch first 1 rows only) q", false},
        {"select * from t", false},
    };
    for (const auto& [sql, expected] : cases) EXPECT_EQ(conn.IsRowLimitQuery(sql), expected) << sql;
}

TEST_F(CatalogCache, ProductionDatabaseByExactType)
{
    const std::pair<const char*, bool> cases[] = {{"__DatabaseType=production", true},
                                                  {"__DatabaseType=staging", true},
                                                  {"__DatabaseType=Production", false},
                                                  {"__DatabaseType=test", false},
                                                  {"", false}};
    for (const auto& [text, expected] : cases) {
        conn.SetConnectionString(text);
        EXPECT_EQ(conn.IsProductionDatabase(), expected) << text;
    }
}

TEST_F(CatalogCache, FailingFeatureQuestionAnswersNoAndIsLogged)
{
    dialect.FailOn = "IsSupport";
    // A NotSupported failure of the feature question answers no and leaves a warning line in the
    // log.
    EXPECT_FALSE(conn.IsSupport(dbfTrigger));
    bool warned = false;
    for (const auto& line : LogLines())
        warned = warned || line.starts_with("W|Whether the database supports function 3 not read");
    EXPECT_TRUE(warned);
    // Only the database's refusal for a missing view, privilege or feature is a "no": a database error of another
    // kind (a syntax error, a lost link) and any other failure are faults the run must show.
    dialect.FailKind = TDbErrorKind::Other;
    // A database error of another kind passes its message through unchanged.
    EXPECT_EQ(test::ErrorOf([&] { conn.IsSupport(dbfTrigger); }), "IsSupport failed");
    dialect.FailsByOwnFault = true;
    // A failure that is not a database error also reaches the caller.
    EXPECT_EQ(test::ErrorOf([&] { conn.IsSupport(dbfTrigger); }), "IsSupport broke");
}

TEST_F(CatalogCache, BusyConnectionRefusesCatalogRequests)
{
    conn.SetIsBusySql(true);
    const std::function<void()> operations[] = {
        [&] { conn.CreateSchemaList(); },
        [&] { conn.CreateTableList("", true, true); },
        [&] { conn.CreateTableColumnDetailList("T"); },
        [&] { conn.CreateIndexList("T"); },
        [&] { conn.CreateFkList("", ""); },
        [&] { conn.GetTablePrimaryKey("T"); },
        [&] { conn.NormalizeTableName("T"); },
        [&] { conn.CreateTableRawCommentList(""); },
    };
    // Every catalog request throws while busy. Asked stays empty, which shows the refusal comes
    // before the dialect is reached.
    for (const auto& op : operations) EXPECT_THROW(op(), TKdDBException);
    conn.SetIsBusySql(false);
    EXPECT_TRUE(dialect.Asked.empty());
}

} // namespace
} // namespace kdn2
