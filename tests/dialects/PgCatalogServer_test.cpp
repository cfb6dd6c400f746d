// The PostgreSQL dialect's catalogue answers on the test server, on a fixture schema built for them: types, keys,
// indexes, constraints, triggers, partitions, sources, names with quotes and Japanese, and the schema-wide answers
// compared with the per-table ones.
#include <gtest/gtest.h>
#include <set>

#include <fmt/format.h>
#include <unistd.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"

namespace kdn2::test {
namespace {

// Both schema names end in the process id, so two test processes that share one server each build
// and drop their own schemas. With process id 4242 they are kdn2_pgcat_4242 and kdn2_pgref_4242.
const std::string kSchema = fmt::format("kdn2_pgcat_{}", static_cast<long>(getpid()));
const std::string kOther = fmt::format("kdn2_pgref_{}", static_cast<long>(getpid()));

// Returns an empty string when ServerParams has nothing for PostgreSQL. SetUpTestSuite takes that
// as "no server" and leaves s_bReady false, so every test skips or fails in SetUp. Otherwise the
// string connects to the postgres database, and fixture objects are reached by schema-qualified
// names.
std::string PgConnectionString()
{
    auto p = ServerParams("PostgreSQL");
    if (!p) return {};
    return fmt::format("__ConnectionType=Internal;ProviderName=PostgreSQL;ServerName={};Port={};UserName={};"
                       "Password={};Database=postgres",
                       p->Server, p->Port, p->Username, p->Password);
}

class PgCatalog : public ::testing::Test {
protected:
    // Builds the fixture once for the suite over a connection of its own. The statements run in
    // list order, and that order matters: the enum and domain come before items uses them, keyed's
    // primary key before refs references it, trg() before its trigger, the partitioned parent
    // before its partitions, and items before its views. A throwing statement ends setup with
    // s_bReady still false.
    static void SetUpTestSuite()
    {
        const std::string cs = PgConnectionString();
        if (cs.empty()) return;
        TKdExConnection c;
        c.SetConnectionString(cs);
        c.Connect();
        // Set before the attempt and cleared only when create extension fails, so later tests can
        // tell whether the geometry and geography types exist.
        s_bPostGis = true;
        try {
            c.ExecuteSQL("create extension if not exists postgis");
        } catch (const std::exception&) {
            s_bPostGis = false;
        }
        // Both schemas are dropped first with cascade, so leftovers of an earlier run with the
        // same process id cannot make a create fail. keyed gets column z only to drop it, which
        // leaves a gap in its attribute numbers, and its key (b, a) runs against column order.
        // refs, in the other schema, points y, x at b, a, so foreign keys must be found across
        // schemas and paired in key order.
        const std::string S = kSchema, R = kOther;
        for (const std::string& sql : {
                 "drop schema if exists " + S + " cascade",
                 "drop schema if exists " + R + " cascade",
                 "create schema " + S,
                 "create schema " + R,
                 "create type " + S + ".mood as enum ('happy', 'sad')",
                 "create domain " + S + ".posint as integer check (value > 0)",
                 "create table " + S +
                     ".items (id integer generated always as identity primary key, code "
                     "varchar(10) not null, price numeric(4,2) default 1.50 check (price > 0), ts timestamp(3) with "
                     "time zone, iv interval day to second(3), iv2 interval(3), s serial, ss smallserial, bs "
                     "bigserial, total numeric generated always as (price * 2) stored, m " +
                     S +
                     ".mood default "
                     "'happy', d " +
                     S + ".posint, tags text[], name varchar(40), flag boolean, unique (code))",
                 "create index items_lower on " + S + ".items (lower(name))",
                 "create unique index items_partial on " + S + ".items (code) where flag",
                 "create index items_incl on " + S + ".items (code) include (name)",
                 "create table " + S + ".keyed (z int, a int not null, b int not null, c int)",
                 "alter table " + S + ".keyed drop column z",
                 "alter table " + S + ".keyed add primary key (b, a)",
                 "create table " + R + ".refs (x int, y int, foreign key (y, x) references " + S +
                     ".keyed (b, a) on delete set null)",
                 "create function " + S + ".trg() returns trigger language plpgsql as $$begin return new; end$$",
                 "create trigger items_trg before insert or update on " + S +
                     ".items for each row execute "
                     "function " +
                     S + ".trg()",
                 "create function " + S +
                     ".addone(a integer, b integer default greatest(1, 2)) returns integer "
                     "language sql as $$select a + b$$",
                 "create table " + S + ".parted (id int, k int) partition by range (k)",
                 "create table " + S + ".parted_1 partition of " + S + ".parted for values from (0) to (10)",
                 "create table " + S + ".parted_2 partition of " + S + ".parted for values from (10) to (20)",
                 "create table " + S + ".parted_3 partition of " + S + ".parted for values from (20) to (30)",
                 "create view " + S + ".v_items as select id, code from " + S + ".items",
                 "create materialized view " + S + ".mv_items as select id from " + S + ".items",
                 "create table " + S + ".\"商品\" (\"名前\" text primary key, \"価格\" integer)",
                 "comment on table " + S + ".\"商品\" is '商品の表'",
                 "comment on column " + S + ".\"商品\".\"名前\" is '商品名'",
                 "create table " + S + ".\"quo\"\"te\" (id int primary key, \"a'b\" int not null)",
                 "create index \"quo\"\"te_ix\" on " + S + ".\"quo\"\"te\" (\"a'b\")",
                 "create table " + S + ".\"it's\" (\"Id\" int primary key, \"select\" text)",
             })
            c.ExecuteSQL(sql);
        // The spatial table needs the PostGIS types, so it is made only when the extension could
        // be created; SpatialColumns skips otherwise.
        if (s_bPostGis)
            c.ExecuteSQL("create table " + S +
                         ".places (id int primary key, geom public.geometry(point, 4326), "
                         "geog public.geography, anyg public.geometry)");
        c.Disconnect();
        // Reached only when every statement above ran. SetUp and TearDownTestSuite both key off
        // this flag.
        s_bReady = true;
    }

    // Drops both schemas with cascade, which takes the cross-schema foreign key, views, partitions
    // and functions with them. It does nothing when setup did not finish, including when no server
    // was configured.
    static void TearDownTestSuite()
    {
        if (!s_bReady) return;
        TKdExConnection c;
        c.SetConnectionString(PgConnectionString());
        c.Connect();
        c.ExecuteSQL("drop schema if exists " + kOther + " cascade");
        c.ExecuteSQL("drop schema if exists " + kSchema + " cascade");
        c.Disconnect();
    }

    // gtest builds a new fixture object for each test, so pg and conn are fresh. A
    // UseSchemaWideCatalog setting or catalogue cache left by one test never reaches the next. The
    // vendor op is attached only after the connection is open.
    void SetUp() override
    {
        if (!s_bReady) {
            if (UnderCi()) FAIL() << "PostgreSQL test server was not started";
            GTEST_SKIP() << "PostgreSQL test server not started (run through ./test.sh)";
        }
        conn.SetConnectionString(PgConnectionString());
        conn.Connect();
        conn.SetVendorOp(&pg);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp skipped before connecting, so it disconnects only a
        // connection that was opened.
        if (conn.Connected()) conn.Disconnect();
        conn.SetVendorOp(nullptr);
    }

    // Every catalogue call gets its table through this helper. Names with quotes, spaces or
    // Japanese therefore reach the dialect in the form the connection builds for a
    // schema-qualified name.
    std::string T(const std::string& table) { return conn.SafedFullObjectName(kSchema, table); }

    // Shared by all tests of the suite and written only by SetUpTestSuite.
    static inline bool s_bReady = false;
    static inline bool s_bPostGis = false;
    TDBVendorOp_PostgreSQL pg;
    TKdExConnection conn;
};

// One expected row per column of items: the type text the dialect reports, its default text, and
// whether the column is not null.
struct ColumnCase {
    const char* name;
    const char* type;
    const char* defaultValue;
    bool notNull;
};

// Covers the forms the dialect must rebuild. Serial columns report as serial with no default text,
// though the server gives them a sequence default. The identity id shows no default, the domain
// column d shows its base type integer, and the generated total shows as "<Virtual column>". flag
// has no case, so the table checks 14 of the 15 columns the count below expects.
TEST_F(PgCatalog, ColumnTypesDefaultsAndFlags)
{
    const auto columns = pg.CreateTableColumnDetailList(conn, T("items"));
    const ColumnCase cases[] = {
        {"id", "integer", "", true},
        {"code", "character varying(10)", "", true},
        {"price", "numeric(4, 2)", "1.50", false},
        {"ts", "timestamp(3) with time zone", "", false},
        {"iv", "interval day to second(3)", "", false},
        {"iv2", "interval(3)", "", false},
        {"s", "serial", "", true},
        {"ss", "smallserial", "", true},
        {"bs", "bigserial", "", true},
        {"total", "<Virtual column>", "", false},
        // A type of a schema the session's search path does not hold is named with it ("<s>": the test's schema).
        {"m", "<s>.mood", "'happy'", false},
        {"d", "integer", "", false},
        {"tags", "text[]", "", false},
        {"name", "character varying(40)", "", false},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TColumnInfo& info = columns->GetColumnInfo(c.name);
        // For example, with schema kdn2_pgcat_4242 the case "<s>.mood" expects
        // kdn2_pgcat_4242.mood.
        EXPECT_EQ(info.DataType, ReplaceTextAll(c.type, "<s>", kSchema));
        // total's expression is not compared as a default; it is checked through VirtualColumnDef
        // below.
        if (std::string(c.name) != "total") {
            EXPECT_EQ(info.DefalutValue, c.defaultValue);
        }
        EXPECT_EQ(info.IsNotNull, c.notNull);
    }
    // s and bs map to ftAutoInc while smallserial ss stays ftUnknown, though all three report not
    // null.
    EXPECT_EQ(columns->GetColumnInfo("s").NDataType, ftAutoInc);
    EXPECT_EQ(columns->GetColumnInfo("bs").NDataType, ftAutoInc);
    EXPECT_EQ(columns->GetColumnInfo("ss").NDataType, ftUnknown);
    // numeric(4,2) splits into size 4 and scale 2, while the type text keeps the spaced form
    // "numeric(4, 2)".
    EXPECT_EQ(columns->GetColumnInfo("price").nSize, 4);
    EXPECT_EQ(columns->GetColumnInfo("price").nScale, 2);
    EXPECT_TRUE(columns->GetColumnInfo("total").IsVirtualColumn);
    EXPECT_NE(columns->GetColumnInfo("total").VirtualColumnDef.find("price"), std::string::npos);
    // The key list comes from the same read as the columns; the identity id is the only key column
    // of items.
    EXPECT_EQ(columns->PrimaryKeys, "id");
    EXPECT_EQ(columns->Count(), 15);
}

// Both catalogue modes must type spatial columns the same way. A restricted geometry shows its
// subtype and SRID as "geometry(POINT,4326)", and the unrestricted columns show their bare type
// names.
TEST_F(PgCatalog, SpatialColumns)
{
    if (!s_bPostGis) GTEST_SKIP() << "PostGIS is not installed on the test server";
    for (bool wide : {false, true}) {
        pg.UseSchemaWideCatalog = wide;
        // Cleared after each flip, so the second pass reads the catalogue again instead of serving
        // what the first pass cached.
        pg.ClearCatalogCache();
        const auto columns = pg.CreateTableColumnDetailList(conn, T("places"));
        EXPECT_EQ(columns->GetColumnInfo("geom").DataType, "geometry(POINT,4326)");
        EXPECT_EQ(columns->GetColumnInfo("geog").DataType, "geography");
        EXPECT_EQ(columns->GetColumnInfo("anyg").DataType, "geometry");
    }
    // The schema's columns read at once give each spatial column the same type, asked once the rows are read.
    pg.ClearCatalogCache();
    // The dictionary is keyed by the same qualified name T gives, hence the lookup with
    // T("places").
    const auto dictionary = pg.CreateSchemaColumnListDictionary(conn, kSchema, true, true);
    const auto places = dictionary->find(T("places"));
    ASSERT_NE(places, dictionary->end());
    EXPECT_EQ(places->second->GetColumnInfo("geom").DataType, "geometry(POINT,4326)");
    EXPECT_EQ(places->second->GetColumnInfo("geog").DataType, "geography");
    EXPECT_EQ(places->second->GetColumnInfo("anyg").DataType, "geometry");
    EXPECT_EQ(places->second->GetColumnInfo("id").DataType, "integer");
}

TEST_F(PgCatalog, PrimaryKeysInKeyOrder)
{
    // keyed's key was declared (b, a) while its columns run a, b, so an answer sorted by column
    // order would read "a,b". The view has no key and gives an empty string in both modes.
    for (bool wide : {false, true}) {
        pg.UseSchemaWideCatalog = wide;
        pg.ClearCatalogCache();
        EXPECT_EQ(pg.GetTablePrimaryKey(conn, T("keyed")), "b,a");
        EXPECT_EQ(pg.GetTablePrimaryKey(conn, T("v_items")), "");
    }
    // A dropped column leaves a gap in the attribute numbers: they are no list positions.
    EXPECT_EQ(pg.GetTablePrimaryKey_old(conn, T("keyed")), "b,a");
    // The session's search path starts at public here, as SearchPathNamesAndSchemaChange checks.
    // The bare name therefore finds no table and the answer is empty.
    EXPECT_EQ(pg.GetTablePrimaryKey(conn, "keyed"), "");
}

// items has five indexes: items_pkey and items_code_key from the table's key and unique
// constraint, plus the three made with create index. An expression key is reported as the server
// prints it. The partial index's predicate and the included column go into Option, and the
// included name stays out of ColumnList.
TEST_F(PgCatalog, IndexesWithExpressionsOptionsAndUniqueConstraints)
{
    const auto list = pg.CreateIndexList(conn, T("items"));
    std::map<std::string, const TIndexInfo*> byName;
    for (int i = 0; i < list->Count(); ++i) byName[list->GetIndexInfo(i).IndexName] = &list->GetIndexInfo(i);
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName["items_lower"]->ColumnList.at(0).Name, "lower(name::text)");
    EXPECT_EQ(byName["items_lower"]->Option, "");
    EXPECT_EQ(byName["items_partial"]->Option, "WHERE flag");
    EXPECT_TRUE(byName["items_partial"]->IsUnique);
    // The partial index is unique but backs no constraint, unlike items_code_key.
    EXPECT_FALSE(byName["items_partial"]->IsUniqueConstraint);
    EXPECT_EQ(byName["items_incl"]->Option, "INCLUDE (name)");
    ASSERT_EQ(byName["items_incl"]->ColumnList.size(), 1u);
    EXPECT_TRUE(byName["items_code_key"]->IsUniqueConstraint);
    EXPECT_TRUE(byName["items_pkey"]->IsPrimaryKey);
    EXPECT_TRUE(byName["items_pkey"]->IsUnique);
    // keyed's only index is its primary key, and it lists the columns in key order b,a.
    EXPECT_EQ(pg.CreateIndexList(conn, T("keyed"))->GetIndexInfo(0).ColumnNameList(), "b,a");
}

// A table's rows of the schema-wide reads leave the cache when they are handed out: asked for again, the table's
// indexes and constraints are the same.
TEST_F(PgCatalog, TableAskedAgainGetsTheSameRows)
{
    pg.UseSchemaWideCatalog = true;
    pg.ClearCatalogCache();
    // The second pass checks that rows the first request took from the cache are read again rather
    // than coming back empty.
    for (int ask = 1; ask <= 2; ++ask) {
        const auto indexes = pg.CreateIndexList(conn, T("items"));
        std::set<std::string> names, uniqueConstraints;
        for (int i = 0; i < indexes->Count(); ++i) {
            names.insert(indexes->GetIndexInfo(i).IndexName);
            if (indexes->GetIndexInfo(i).IsUniqueConstraint)
                uniqueConstraints.insert(indexes->GetIndexInfo(i).IndexName);
        }
        EXPECT_EQ(names,
                  (std::set<std::string>{"items_code_key", "items_incl", "items_lower", "items_partial", "items_pkey"}))
            << "request " << ask;
        EXPECT_EQ(uniqueConstraints, std::set<std::string>{"items_code_key"}) << "request " << ask;
        EXPECT_GT(pg.CreateConstraintList(conn, T("items"))->Count(), 0) << "request " << ask;
    }
}

// Each not-null column appears as a CHECK row with the text "<column> IS NOT NULL", beside the
// real check, whose text is the server's rewritten form of price > 0.
TEST_F(PgCatalog, ConstraintsWithNotNullRows)
{
    const auto list = pg.CreateConstraintList(conn, T("items"));
    std::multimap<std::string, std::string> byType;
    for (int i = 0; i < list->Count(); ++i)
        byType.emplace(list->GetConstraintInfo(i).ConstraintType, list->GetConstraintInfo(i).ConstraintContents);
    EXPECT_EQ(byType.find("PRIMARY KEY")->second, "id");
    EXPECT_EQ(byType.find("UNIQUE")->second, "code");
    std::set<std::string> checks;
    for (auto [it, end] = byType.equal_range("CHECK"); it != end; ++it) checks.insert(it->second);
    // PrintToString shows every check text when the expected one is missing.
    EXPECT_TRUE(checks.count("((price > (0)::numeric))")) << ::testing::PrintToString(checks);
    EXPECT_TRUE(checks.count("id IS NOT NULL"));
    EXPECT_TRUE(checks.count("code IS NOT NULL"));
    EXPECT_EQ(pg.CreateConstraintList(conn, T("keyed"))->Count(), 3); // key, a and b not null
}

TEST_F(PgCatalog, ForeignKeyFromOtherSchemaInKeyOrder)
{
    // Asked from the referenced side with an empty referencing table, the list still finds refs in
    // the other schema.
    const auto list = pg.CreateFkList(conn, T("keyed"), "");
    ASSERT_EQ(list->Count(), 1);
    const TFKInfo& fk = list->GetFkInfo(0);
    EXPECT_EQ(fk.FkSchemaName, kOther);
    EXPECT_EQ(fk.FkTableName, "refs");
    // y pairs with b and x with a, so both lists keep key order rather than column order.
    EXPECT_EQ(fk.FkColumns, "y,x");
    EXPECT_EQ(fk.PkColumns, "b,a");
    EXPECT_EQ(fk.DeleteRule, "SET NULL");
    // The key sets only an on-delete rule; the update rule, left at the server's default, comes
    // back empty.
    EXPECT_EQ(fk.UpdateRule, "");
    // Asked from the referencing side with an empty referenced table, the same single key is
    // found.
    EXPECT_EQ(pg.CreateFkList(conn, "", conn.SafedFullObjectName(kOther, "refs"))->Count(), 1);
}

// A trigger firing on insert or update is split into one entry per event, each with only its own
// flag set. The sums of 1 show that neither event is counted twice.
TEST_F(PgCatalog, TriggerOnTwoEventsGivesTwoEntries)
{
    const auto list = pg.CreateTriggerList(conn, T("items"));
    ASSERT_EQ(list->Count(), 2);
    int inserts = 0, updates = 0;
    for (int i = 0; i < 2; ++i) {
        const TTriggerInfo& t = list->GetTriggerInfo(i);
        EXPECT_EQ(t.TriggerName, "items_trg");
        EXPECT_EQ(t.Timing, ttBeforeRow);
        inserts += t.UseInsert;
        updates += t.UseUpdate;
    }
    EXPECT_EQ(inserts, 1);
    EXPECT_EQ(updates, 1);
}

// Partition links run both ways: the parent lists its three partitions in order, and each
// partition names the parent by its qualified name.
TEST_F(PgCatalog, PartitionsLinkedBothWays)
{
    const auto tables = pg.CreateTableList(conn, kSchema, false, false);
    const TTableInfo* parent = tables->GetTableInfo(T("parted"));
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(parent->PartitionChildList(), nullptr);
    EXPECT_EQ(*parent->PartitionChildList(), (TStringList{T("parted_1"), T("parted_2"), T("parted_3")}));
    for (const char* child : {"parted_1", "parted_2", "parted_3"})
        EXPECT_EQ(tables->GetTableInfo(T(child))->PartitionParentName, T("parted"));
    EXPECT_TRUE(tables->GetTableInfo(T("v_items"))->IsView);
    EXPECT_TRUE(tables->GetTableInfo(T("mv_items"))->IsMaterializedView);
    EXPECT_EQ(*pg.CreateChildPartitionList(conn, T("parted")), *parent->PartitionChildList());
    // A table that is not partitioned gives a null list, not an empty one.
    EXPECT_EQ(pg.CreateChildPartitionList(conn, T("items")), nullptr);
}

// The view source ends with a semicolon and CRLF, while the materialized view source ends with
// neither. An index source is the server's definition followed by CRLF.
TEST_F(PgCatalog, ViewSourcesKeepOrDropTheSemicolon)
{
    const std::string view = pg.GetSource(conn, T("v_items"), "VIEW", "");
    EXPECT_TRUE(view.starts_with("CREATE OR REPLACE VIEW " + T("v_items") + " AS \r\n")) << view;
    EXPECT_TRUE(view.ends_with(";\r\n")) << view;
    const std::string mv = pg.GetSource(conn, T("mv_items"), "MATERIALIZED VIEW", "");
    EXPECT_TRUE(mv.starts_with("CREATE MATERIALIZED VIEW " + T("mv_items") + " AS \r\n")) << mv;
    EXPECT_FALSE(mv.ends_with(";\r\n")) << mv;
    EXPECT_EQ(pg.GetSource(conn, T("items_lower"), "INDEX", ""),
              "CREATE INDEX items_lower ON " + kSchema + ".items USING btree (lower((name)::text))\r\n");
}

TEST_F(PgCatalog, TableSourceRunsAsWritten)
{
    // The enum type is named without its schema, as the catalogue names it.
    conn.ExecuteSQL("set search_path to " + kSchema + ", public");
    // Each table tests the generator differently. items has identity, serial, generated, enum and
    // array columns; it's has a single quote and the keyword column select; quo"te has a doubled
    // quote; 商品 has Japanese names; keyed has a composite key after a dropped column.
    for (const char* table : {"items", "it's", "quo\"te", "商品", "keyed"}) {
        SCOPED_TRACE(table);
        const std::string source = pg.GetTableSource(conn, T(table));
        ASSERT_FALSE(source.empty());
        // The text must be a statement the server takes: recreated under another name, it gives the same columns.
        const std::string copy = T(std::string("copy of ") + table);
        std::string sql = source;
        // Everything before the first " (" is taken as the statement head and replaced, so the
        // source must open with its header followed by the column list. The copy's name, for
        // example "copy of items", holds spaces, so the copy also goes through T's quoting.
        sql.replace(0, sql.find(" ("), "create table " + copy);
        conn.ExecuteSQL(sql);
        EXPECT_EQ(pg.CreateTableColumnDetailList(conn, copy)->Count(),
                  pg.CreateTableColumnDetailList(conn, T(table))->Count());
        // Each copy is dropped at once. A copy left behind by a throw goes with the schema's
        // cascade drop at the end of the suite.
        conn.ExecuteSQL("drop table " + copy);
    }
    // The generated column keeps its expression in the source, and the mixed-case key column keeps
    // its quotes.
    EXPECT_NE(pg.GetTableSource(conn, T("items")).find("GENERATED ALWAYS AS ("), std::string::npos);
    EXPECT_NE(pg.GetTableSource(conn, T("it's")).find("primary key (\"Id\")"), std::string::npos);
}

TEST_F(PgCatalog, ErrorPositionOfAFailedStatement)
{
    // Position is a 1-based character offset into the statement. In "select 1 from nosuchtable"
    // the table name starts at character 15, and "nonsense" fails at its first character.
    EXPECT_THROW(conn.CreateResultSet("select 1 from nosuchtable"), std::exception);
    EXPECT_EQ(conn.GetLastError().Position, 15);
    EXPECT_THROW(conn.ExecuteSQL("nonsense"), std::exception);
    EXPECT_EQ(conn.GetLastError().Position, 1);
}

TEST_F(PgCatalog, NamesWithQuotesAndJapaneseAnswerEveryOperation)
{
    // Each of these tables has exactly two columns and a primary key. Each therefore has at least
    // one index and one constraint, and no trigger.
    for (const char* table : {"quo\"te", "it's", "商品"}) {
        SCOPED_TRACE(table);
        const std::string name = T(table);
        EXPECT_EQ(pg.CreateTableColumnDetailList(conn, name)->Count(), 2);
        EXPECT_FALSE(pg.GetTablePrimaryKey(conn, name).empty());
        EXPECT_GE(pg.CreateIndexList(conn, name)->Count(), 1);
        EXPECT_GE(pg.CreateConstraintList(conn, name)->Count(), 1);
        EXPECT_EQ(pg.CreateTriggerList(conn, name)->Count(), 0);
        const TStringList properties = pg.CreateExtendPropertyList(conn, name, "TABLE");
        // The second property line names the table bare, without schema or quotes.
        EXPECT_EQ(properties.at(1), std::string("tablename=") + table);
        // An already qualified, quoted name comes back unchanged.
        EXPECT_EQ(pg.NormalizeTableName(conn, name), name);
    }
    // Index and column names are given unquoted, quote characters included.
    EXPECT_EQ(pg.CreateIndexList(conn, T("quo\"te"))->Find("quo\"te_ix")->ColumnNameList(), "a'b");
    // The table comment and the column comment are each read through separate calls, and those
    // answers must agree with each other.
    const auto comments = pg.CreateTableCommentList(conn, kSchema);
    EXPECT_EQ(comments->Get(T("商品")), "商品の表");
    EXPECT_EQ(pg.CreateTableColumnComment(conn, T("商品"))->Get("名前"), "商品名");
    EXPECT_EQ(pg.CreateTableColumnDetailList(conn, T("商品"))->GetColumnInfo("名前").DBComment, "商品名");
}

TEST_F(PgCatalog, RoutineParametersFromTheDefinition)
{
    // Each parameter list starts with the return type at index 0, followed by the arguments in
    // order.
    const auto procs = pg.CreateProcedureList(conn, kSchema);
    ASSERT_NE(procs->IndexOfKey(T("addone")), -1);
    // addone's default greatest(1, 2) holds a comma inside a call. The count of 3 shows that comma
    // is not taken as an argument separator.
    const auto params = pg.CreateProcedureParameterList(conn, T("addone"), "");
    ASSERT_EQ(params->Count(), 3);
    EXPECT_EQ(params->GetParamInfo(0).FieldTypeName, "integer");
    EXPECT_EQ(params->GetParamInfo(0).FieldType, ftInteger);
    EXPECT_EQ(params->GetParamInfo(1).FieldName, "a");
    EXPECT_EQ(params->GetParamInfo(2).FieldName, "b");
    // The All variant gives one parameter list per routine of that name; addone has no overloads,
    // so there is one.
    const auto all = pg.CreateProcedureParameterListAll(conn, T("addone"));
    ASSERT_EQ(all->Count(), 1);
    EXPECT_EQ(all->GetParamList(0).Count(), 3);
    // A trigger function reports its return type as "trigger".
    EXPECT_EQ(pg.CreateProcedureParameterList(conn, T("trg"), "")->GetParamInfo(0).FieldTypeName, "trigger");
}

// Every table of the fixture: the answers read once per schema equal the per-table queries' answers.
TEST_F(PgCatalog, SchemaWideAnswersEqualPerTableAnswers)
{
    // pg keeps its default catalogue setting, while single is forced to per-table reads. The
    // dictionary is filled once for the whole schema before any table is described.
    const auto tables = pg.CreateTableList(conn, kSchema, false, true);
    TDBVendorOp_PostgreSQL single;
    single.UseSchemaWideCatalog = false;
    const auto dictionary = pg.CreateSchemaColumnListDictionary(conn, kSchema, true, true);
    // Renders indexes, constraints, triggers, extended properties and the primary key as one text,
    // one line per item. A single comparison then covers them all, and a failure shows which line
    // differs. Views have their properties asked as VIEW.
    auto describe = [&](TDBVendorOp_PostgreSQL& d, const std::string& name, const TTableInfo& t) {
        std::string out;
        const auto ix = d.CreateIndexList(conn, name);
        for (int i = 0; i < ix->Count(); ++i) {
            const TIndexInfo& x = ix->GetIndexInfo(i);
            out += fmt::format("I {} {} {}{}{} {}\n", x.IndexName, x.ColumnNameList(), x.IsPrimaryKey, x.IsUnique,
                               x.IsUniqueConstraint, x.Option);
        }
        const auto cs = d.CreateConstraintList(conn, name);
        for (int i = 0; i < cs->Count(); ++i) {
            const TConstraintInfo& c = cs->GetConstraintInfo(i);
            out += fmt::format("C {} {} {}\n", c.ConstraintName, c.ConstraintType, c.ConstraintContents);
        }
        const auto ts = d.CreateTriggerList(conn, name);
        for (int i = 0; i < ts->Count(); ++i) out += "T " + ts->GetTriggerInfo(i).TriggerName + "\n";
        for (const std::string& line : d.CreateExtendPropertyList(conn, name, t.IsView ? "VIEW" : "TABLE"))
            out += "P " + line + "\n";
        out += "K " + d.GetTablePrimaryKey(conn, name) + "\n";
        return out;
    };
    // Without PostGIS the fixture holds eleven tables and views: items, keyed, parted and its
    // three partitions, both views, 商品, quo"te and it's. The bound keeps a short list from passing
    // the loop with little checked.
    ASSERT_GE(tables->Count(), 10);
    for (int i = 0; i < tables->Count(); ++i) {
        const std::string name = tables->Key(i);
        SCOPED_TRACE(name);
        const TTableInfo& t = tables->GetTableInfo(i);
        EXPECT_EQ(describe(pg, name, t), describe(single, name, t));
        const auto perTable = single.CreateTableColumnDetailList(conn, name);
        ASSERT_TRUE(dictionary->count(name));
        const TColumnList& wide = *dictionary->at(name);
        ASSERT_EQ(wide.Count(), perTable->Count());
        EXPECT_EQ(wide.PrimaryKeys, perTable->PrimaryKeys);
        // Columns are compared by position, so the schema-wide read must keep the same column
        // order. One formatted line per column shows every differing field at once.
        for (int c = 0; c < wide.Count(); ++c) {
            const TColumnInfo& a = wide.GetColumnInfo(c);
            const TColumnInfo& b = perTable->GetColumnInfo(c);
            EXPECT_EQ(fmt::format("{} {} {} {} {} {} {}", a.Name, a.DataType, a.nSize, a.nScale, a.IsNotNull,
                                  a.DefalutValue, a.DBComment),
                      fmt::format("{} {} {} {} {} {} {}", b.Name, b.DataType, b.nSize, b.nScale, b.IsNotNull,
                                  b.DefalutValue, b.DBComment));
        }
    }
}

TEST_F(PgCatalog, ObjectListsAndServerObjects)
{
    // The schema's object list includes objects the server made implicitly: items_s_seq is the
    // sequence behind serial column s, and items_code_key is the unique constraint.
    const auto objects = pg.CreateObjectList(conn, kSchema);
    std::set<std::string> seen;
    for (int i = 0; i < objects->Count(); ++i)
        seen.insert(objects->GetObjectInfo(i).ObjectTypeName + " " + objects->GetObjectInfo(i).ObjectName);
    for (const char* expected :
         {"CONSTRAINT items_code_key", "INDEX items_lower", "SEQUENCE items_s_seq", "TRIGGER items_trg"})
        EXPECT_TRUE(seen.count(expected)) << expected;
    const auto admin = pg.CreateAdminObjectList(conn);
    std::set<std::string> kinds;
    for (int i = 0; i < admin->Count(); ++i) kinds.insert(admin->GetObjectInfo(i).ObjectTypeName);
    // The server-wide list holds exactly these five kinds.
    EXPECT_EQ(kinds, (std::set<std::string>{"USER", "ROLE", "DATABASE", "TABLE SPACE", "LANGUAGE"}));
    // Role properties come without the password hash.
    const std::string user = conn.Query1("select current_user");
    const TStringList role = pg.CreateExtendPropertyList(conn, user, "ROLE");
    EXPECT_EQ(role.at(0), "rolname=" + user);
    for (const std::string& line : role)
        if (line.starts_with("rolpassword=")) {
            EXPECT_EQ(line, "rolpassword=********");
        }
    // A constraint has no extended properties and a sequence has no source here; both answers are
    // empty rather than errors.
    EXPECT_TRUE(pg.CreateExtendPropertyList(conn, T("items_code_key"), "CONSTRAINT").empty());
    EXPECT_EQ(pg.GetSource(conn, T("items_s_seq"), "SEQUENCE", ""), "");
    const TStringList schemas = pg.CreateSchemaList(conn);
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), kSchema), schemas.end());
    // Session temporary schemas stay out of the schema list.
    for (const std::string& s : schemas) EXPECT_FALSE(s.starts_with("pg_temp_")) << s;
}

TEST_F(PgCatalog, SearchPathNamesAndSchemaChange)
{
    // Each test's own connection starts with search path public.
    EXPECT_EQ(pg.GetCurrentSchema(conn), "public");
    // Schema comparison ignores case, and pg_catalog counts as omittable though the path does not
    // name it.
    EXPECT_TRUE(pg.IsOmittableSchema(conn, "PUBLIC"));
    EXPECT_TRUE(pg.IsOmittableSchema(conn, "pg_catalog"));
    EXPECT_FALSE(pg.IsOmittableSchema(conn, kSchema));
    // Setting the current schema rewrites the session's search path. The omittable list then reads
    // kSchema, public, pg_catalog, and names resolve through that path.
    pg.SetCurrentSchema(conn, kSchema);
    EXPECT_EQ(pg.GetCurrentSchema(conn), kSchema);
    EXPECT_TRUE(pg.IsOmittableSchema(conn, kSchema));
    EXPECT_EQ(pg.CreateOmittedSchemaList(conn), (TStringList{kSchema, "public", "pg_catalog"}));
    // An unquoted name folds to lowercase and gains its schema; a name that resolves to no table
    // comes back as given.
    EXPECT_EQ(pg.NormalizeTableName(conn, "ITEMS"), kSchema + ".items");
    EXPECT_EQ(pg.NormalizeTableName(conn, "nosuch"), "nosuch");
    // "Keyed" folds to keyed and resolves through the new path, and a quoted Japanese name is
    // found as written.
    EXPECT_EQ(pg.CreateTableColumnDetailList(conn, "Keyed")->PrimaryKeys, "b,a");
    EXPECT_EQ(pg.CreateTableColumnComment(conn, "\"商品\"")->Get("名前"), "商品名");
    // Setting public back leaves the path as public alone, with the test schema removed.
    pg.SetCurrentSchema(conn, "public");
    EXPECT_EQ(conn.Query1("show search_path"), "public");
}

} // namespace
} // namespace kdn2::test
