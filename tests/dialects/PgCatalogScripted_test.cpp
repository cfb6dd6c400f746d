// The PostgreSQL dialects over the scripted provider: version gates, fallbacks, exact statements, text helpers and
// the dialect of servers without schemas.
#include <gtest/gtest.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"

namespace kdn2 {
namespace {

// Connection text for the internal PostgreSQL provider; every fixture test but the error-position
// one opens with it together with iptPostgreSQL.
const std::string kPgCatalogInternal = "__ConnectionType=Internal;ProviderName=PostgreSQL";

// ---- Text helpers ----

TEST(PgText, StripTypeCastStopsAtTheFirstTopLevelCast)
{
    // Pairs of input and expected output. The nextval case shows a cast inside brackets is not top
    // level, and 'a::b' shows that colons inside a quoted literal are skipped; text with no cast,
    // and empty text, come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"'abc'::character varying", "'abc'"},
        {"nextval('t_id_seq'::regclass)", "nextval('t_id_seq'::regclass)"},
        {"'a::b'::text", "'a::b'"},
        {"ARRAY['x'::text]::text[]", "ARRAY['x'::text]"},
        {"(1)::numeric", "(1)"},
        {"'-1'::integer", "'-1'"},
        // A cast that makes the value stays: the number rounded, the text cut, a second cast.
        {"(1.7)::integer", "(1.7)::integer"},
        {"(2.5)::integer", "(2.5)::integer"},
        {"'abcd'::character varying(2)", "'abcd'::character varying(2)"},
        {"('now'::text)::date", "('now'::text)::date"},
        {"'x'::text::character varying", "'x'::text::character varying"},
        {"ARRAY[1.5]::integer[]", "ARRAY[1.5]::integer[]"},
        {"42", "42"},
        {"", ""},
    };
    // The streamed input names the failing case in the test report.
    for (const auto& [in, out] : cases) EXPECT_EQ(StripTypeCast(in), out) << in;
}

// Commas inside brackets, double-quoted names and single-quoted literals do not split, and the
// space after a separating comma is dropped.
TEST(PgText, ParametersSplitOutsideBracketsAndQuotes)
{
    EXPECT_EQ(SplitPgParameters("a integer, b integer DEFAULT f(1, 2), \"x,y\" text, c text DEFAULT 'p,q'"),
              (TStringList{"a integer", "b integer DEFAULT f(1, 2)", "\"x,y\" text", "c text DEFAULT 'p,q'"}));
    // Empty text gives no items rather than one empty item.
    EXPECT_EQ(SplitPgParameters(""), TStringList{});
    EXPECT_EQ(SplitPgParameters("integer"), TStringList{"integer"});
}

TEST(PgText, SearchPathItems)
{
    // Unquoted names are folded to lower case and trimmed, quoted names keep their case and lose
    // their quotes, and a doubled quote inside quotes becomes one; $user stays as written here.
    const std::pair<const char*, TStringList> cases[] = {
        {"\"$user\", public", {"$user", "public"}},
        {"Sales,\"Mixed Case\" , public", {"sales", "Mixed Case", "public"}},
        {"\"a\"\"b\"", {"a\"b"}},
        {"", {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SplitPgSearchPath(in), out) << in;
}

TEST(PgText, ParameterTypes)
{
    // Matching ignores case and an array suffix, accepts aliases such as int8 and timestamptz, and
    // gives ftUnknown for any name it does not know.
    const std::pair<const char*, TFieldType> cases[] = {
        {"integer", ftInteger},
        {"INTEGER[]", ftInteger},
        {"character varying", ftString},
        {"int8", ftLargeint},
        {"double precision", ftFloat},
        {"timestamptz", ftDateTime},
        {"numeric", ftBCD},
        {"bytea", ftBytes},
        {"setof", ftUnknown},
        {"a", ftUnknown},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(PgParamFieldType(in), out) << in;
}

TEST(PgText, RowLimitsLiteralsAndQuoting)
{
    // No connection is opened here; these helpers work on the text alone.
    TDBVendorOp_PostgreSQL pg;
    // The limit goes on a new line after the text, which keeps a leading comment and spaces as
    // they were.
    EXPECT_EQ(pg.ToRowLimitQuery("  /* c */ select 1", 100), "  /* c */ select 1\nlimit 100");
    // A trailing semicolon and the white space around it are dropped before the limit is added.
    EXPECT_EQ(pg.ToRowLimitQuery("select 1; \n", 5), "select 1\nlimit 5");
    // Because the limit starts a new line, a trailing line comment cannot swallow it.
    EXPECT_EQ(pg.ToRowLimitQuery("select 1 -- note", 5), "select 1 -- note\nlimit 5");
    // A statement that starts with a with clause comes back unchanged.
    EXPECT_EQ(pg.ToRowLimitQuery("with a as (select 1) select * from a", 5), "with a as (select 1) select * from a");
    EXPECT_TRUE(pg.IsRowLimitQuery("select * from t LIMIT 3"));
    // A limit word inside a literal, a subquery or a comment does not count; only a top-level
    // limit makes the query row-limited.
    for (const char* sql : {"select 'limit' from t", "select * from (select 1 limit 1) x", "select 1 -- limit"})
        EXPECT_FALSE(pg.IsRowLimitQuery(sql)) << sql;
    // The bytes travel as base64 inside DECODE; no bytes still give the whole call with an empty
    // literal.
    EXPECT_EQ(pg.BinaryToExpression(TBytes{'a', 'b', 'c'}), "DECODE('YWJj', 'base64')");
    EXPECT_EQ(pg.BinaryToExpression(TBytes{}), "DECODE('', 'base64')");
    // The schema comes out bare, even in upper case, while the object name gets the given quote
    // marks and any quote inside it is doubled.
    EXPECT_EQ(pg.SafedFullObjectName("PUBLIC", "Orders", "\"", "\"", true), "PUBLIC.\"Orders\"");
    EXPECT_EQ(pg.SafedFullObjectName("sales", "quo\"te", "\"", "\"", true), "sales.\"quo\"\"te\"");
}

// ---- Catalogue statements over the scripted provider ----

// True when a statement holding part was sent.
bool Sent(const test::TScriptedBackend& backend, const std::string& part)
{
    for (const std::string& s : backend.Statements())
        if (s.find(part) != std::string::npos) return true;
    return false;
}

class PgScripted : public test::DialectFixture {
protected:
    // The version is set on the backend before Open. StrictQueries is off so that statements
    // without a scripted answer return no rows instead of failing.
    void OpenPg(const std::string& version)
    {
        backend->RDBMSVersion = version;
        backend->StrictQueries = false;
        Open(kPgCatalogInternal, iptPostgreSQL);
        conn.SetVendorOp(&pg);
    }
    // The member hides the free function of the same name, hence the qualified call.
    bool Sent(const std::string& part) const { return kdn2::Sent(*backend, part); }
    TDBVendorOp_PostgreSQL pg;
};

TEST_F(PgScripted, PartitionsAskedFromVersionTen)
{
    // Each pair is a server version and whether pg_inherits should be asked: 9.6 never, 10.1 by
    // both lists.
    for (const auto& [version, asked] : {std::pair{"9.6", false}, std::pair{"10.1", true}}) {
        OpenPg(version);
        pg.CreateTableList(conn, "s", true, true);
        EXPECT_EQ(Sent("pg_inherits"), asked) << version;
        // Clearing the calls leaves only the partition list's statements for the second check.
        backend->Calls.clear();
        const auto children = pg.CreateChildPartitionList(conn, "s.t");
        // With no scripted rows the child partition list comes back null.
        EXPECT_EQ(children, nullptr);
        EXPECT_EQ(Sent("pg_inherits"), asked) << version;
        // Disconnecting lets the next round's OpenPg start from a fresh connection.
        conn.Disconnect();
    }
}

TEST_F(PgScripted, ConstraintQueryByVersion)
{
    for (const auto& [version, local] : {std::pair{"8.4", false}, std::pair{"15.2", true}}) {
        OpenPg(version);
        // Turning off the schema-wide catalogue makes each call send its own per-table statement,
        // whose text the checks below look for.
        pg.UseSchemaWideCatalog = false;
        pg.CreateConstraintList(conn, "s.t");
        // From 9 on the system catalogues, which a reader with SELECT alone may read too.
        EXPECT_EQ(Sent("from pg_constraint con"), local) << version;
        // Before 9, here 8.4, the constraints come from information_schema instead.
        EXPECT_EQ(Sent("information_schema.check_constraints"), !local) << version;
        conn.Disconnect();
    }
}

TEST_F(PgScripted, IntervalFallbackAndOlderColumnQuery)
{
    OpenPg("15.2");
    // The first form, with the interval column live, fails once; the count of 1 lets later rules
    // for the same text take over.
    backend->OnMatch("[\\s\\S]*\\n  , information_schema\\._pg_interval_type[\\s\\S]*", 1).Error = "no such function";
    // The second form has that column commented out and answers once, so the column comes from
    // this fallback.
    auto& answer = backend->OnMatch("[\\s\\S]*/\\* , information_schema\\._pg_interval_type[\\s\\S]*", 1);
    answer.Columns = {"table_name",         "column_name",    "data_type", "is_nullable",
                      "datetime_precision", "column_default", "type_text"};
    answer.Rows = {{std::string("t"), std::string("iv"), std::string("interval"), std::string("NO"), int64_t(3),
                    TVariant(), std::string("interval(3)")}};
    const auto columns = pg.CreateTableColumnDetailList(conn, "s.t");
    ASSERT_EQ(columns->Count(), 1);
    // The type comes from type_text, and is_nullable NO gives a not-null column.
    EXPECT_EQ(columns->GetColumnInfo(0).DataType, "interval(3)");
    EXPECT_TRUE(columns->GetColumnInfo(0).IsNotNull);

    // Both forms failing: the base column list with the old catalogue's types.
    backend->OnMatch("[\\s\\S]*_pg_interval_type[\\s\\S]*").Error = "no such function";
    // The zero-row select gives the table's column names and order for the base list.
    backend->OnRows("select * from s.u where 0=1", {"a", "b", "c"}, {});
    auto& old = backend->OnMatch("[\\s\\S]*a\\.atttypmod[\\s\\S]*");
    old.Columns = {"relname", "attname", "attlen", "typname", "atttypmod", "attnotnull"};
    // As checked below, typmod 14 on varchar gives varchar(10), 655366 on numeric gives
    // numeric(10,2), and -1 leaves the bare type name.
    old.Rows = {{std::string("u"), std::string("a"), int64_t(-1), std::string("varchar"), int64_t(14), true},
                {std::string("u"), std::string("b"), int64_t(-1), std::string("varchar"), int64_t(-1), false},
                {std::string("u"), std::string("c"), int64_t(-1), std::string("numeric"), int64_t(655366), false}};
    const auto older = pg.CreateTableColumnDetailList(conn, "s.u");
    ASSERT_EQ(older->Count(), 3);
    EXPECT_EQ(older->GetColumnInfo(0).DataType, "varchar(10)");
    EXPECT_TRUE(older->GetColumnInfo(0).IsNotNull);
    EXPECT_EQ(older->GetColumnInfo(1).DataType, "varchar");
    EXPECT_EQ(older->GetColumnInfo(2).DataType, "numeric(10,2)");
}

TEST_F(PgScripted, SchemaChangeStatements)
{
    OpenPg("15.2");
    // The schema is always quoted with inner quotes doubled, and public is appended unless the
    // name is exactly the lower-case public; PUBLIC is a different schema.
    const std::pair<const char*, const char*> cases[] = {
        {"sales", "set search_path to \"sales\", public"},
        {"public", "set search_path to \"public\""},
        {"PUBLIC", "set search_path to \"PUBLIC\", public"},
        {"a\"b", "set search_path to \"a\"\"b\", public"},
    };
    for (const auto& [schema, sql] : cases) {
        // Calls are cleared per case, so exactly one statement must be sent.
        backend->Calls.clear();
        pg.SetCurrentSchema(conn, schema);
        EXPECT_EQ(backend->Statements(), TStringList{sql});
    }
}

TEST_F(PgScripted, SearchPathReadAgainOnlyAfterAnotherStatement)
{
    OpenPg("15.2");
    // $user in the path is resolved through current_user.
    backend->OnRows("show search_path", {"search_path"}, {{std::string("\"$user\", public")}});
    backend->OnRows("select current_user", {"current_user"}, {{std::string("Alice")}});
    EXPECT_TRUE(pg.IsOmittableSchema(conn, "alice"));
    // Both checks pass though the case differs, so names are compared ignoring case.
    EXPECT_TRUE(pg.IsOmittableSchema(conn, "PUBLIC"));
    EXPECT_FALSE(pg.IsOmittableSchema(conn, "sales"));
    // The list holds the resolved user as the server spelled it, then the path, then pg_catalog.
    EXPECT_EQ(pg.CreateOmittedSchemaList(conn), (TStringList{"Alice", "public", "pg_catalog"}));
    // Counts exact sends of the path query.
    auto reads = [&] {
        const TStringList sent = backend->Statements();
        return std::count(sent.begin(), sent.end(), "show search_path");
    };
    EXPECT_EQ(reads(), 1);
    // Any other statement ends the cached path, so the next check reads it again.
    conn.Query1("select 1");
    pg.IsOmittableSchema(conn, "alice");
    EXPECT_EQ(reads(), 2);
}

TEST_F(PgScripted, NamesGoIntoCatalogueTextAsLiterals)
{
    OpenPg("15.2");
    pg.UseSchemaWideCatalog = false;
    // The double-quoted name is unquoted and its single quote doubled before going into the
    // catalogue text as a literal.
    pg.CreateTriggerList(conn, "s.\"it's\"");
    EXPECT_TRUE(Sent("c.relname = 'it''s'"));
    backend->Calls.clear();
    pg.CreateIndexList(conn, "s.\"it's\"");
    EXPECT_TRUE(Sent("c.relname = 'it''s'"));
}

TEST_F(PgScripted, SchemaWideRowsAreReadOncePerSchemaAndCleared)
{
    OpenPg("15.2");
    conn.SetVendorOp(&pg);
    // With the schema-wide catalogue left on, three tables in schema s share one read per
    // catalogue.
    for (const char* t : {"s.a", "s.b", "s.c"}) {
        pg.CreateIndexList(conn, t);
        pg.CreateConstraintList(conn, t);
        pg.CreateTriggerList(conn, t);
    }
    const TStringList sent = backend->Statements();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& s) { return s.find("pg_get_indexdef") != std::string::npos; }),
              1);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& s) { return s.find("from pg_trigger") != std::string::npos; }),
              1);
    // Clearing the table list cache drops the schema rows, so the trigger list asks the server
    // again.
    conn.ClearTableListCache();
    backend->Calls.clear();
    pg.CreateTriggerList(conn, "s.a");
    EXPECT_TRUE(Sent("from pg_trigger"));
}

TEST_F(PgScripted, FailedListsFallBackWithAWarning)
{
    OpenPg("15.2");
    // Only the foreign-key query fails; the list must still come back with a warning logged.
    backend->OnMatch("[\\s\\S]*con\\.contype = 'f'[\\s\\S]*").Error = "permission denied for pg_constraint";
    const auto list = pg.CreateFkList(conn, "", "");
    ASSERT_NE(list, nullptr);
    bool warned = false;
    for (const std::string& line : DialectLog())
        warned = warned || (line[0] == 'W' && line.find("permission denied for pg_constraint") != std::string::npos);
    EXPECT_TRUE(warned) << ::testing::PrintToString(DialectLog());
}

TEST_F(PgScripted, RoutineParametersAndResult)
{
    OpenPg("15.2");
    auto& source = backend->OnMatch("[\\s\\S]*pg_get_functiondef[\\s\\S]*", 1);
    source.Columns = {"prosrc"};
    // The return type is read from the RETURNS clause of the definition and the parameters from
    // the text between its brackets.
    source.Rows = {{std::string(
        "CREATE OR REPLACE FUNCTION s.f(a integer, OUT b text, VARIADIC nums integer[], date date, c integer "
        "DEFAULT f(1, 2), \"x,y\" text)\n RETURNS SETOF record\n LANGUAGE sql\nAS $function$ select 1 $function$\n")}};
    const auto params = pg.CreateProcedureParameterList(conn, "s.f", "");
    struct Case {
        const char* name;
        const char* type;
        TFieldType field;
        TParamDirection direction;
    } cases[] = {
        {"Result", "setof", ftUnknown, pdReturnValue},
        {"a", "integer", ftInteger, pdInput},
        {"b", "text", ftString, pdOutput},
        {"nums", "integer", ftInteger, pdInput},
        {"p4", "date", ftDate, pdInput},
        {"c", "integer", ftInteger, pdInput},
        {"\"x,y\"", "text", ftString, pdInput},
    };
    ASSERT_EQ(params->Count(), 7);
    for (int i = 0; i < 7; ++i) {
        const TSPParamInfo& p = params->GetParamInfo(i);
        EXPECT_EQ(p.FieldName, cases[i].name);
        EXPECT_EQ(p.FieldTypeName, cases[i].type) << cases[i].name;
        EXPECT_EQ(p.FieldType, cases[i].field) << cases[i].name;
        EXPECT_EQ(p.Direction, cases[i].direction) << cases[i].name;
    }

    auto& procedure = backend->OnMatch("[\\s\\S]*pg_get_functiondef[\\s\\S]*", 1);
    procedure.Columns = {"prosrc"};
    // The returns text inside the dollar-quoted body is ignored; the procedure has no RETURNS
    // clause.
    procedure.Rows = {{std::string("CREATE OR REPLACE PROCEDURE s.p(a integer)\n LANGUAGE sql\nAS $procedure$ "
                                   "select 'returns text' $procedure$")}};
    const auto p = pg.CreateProcedureParameterList(conn, "s.p", "");
    ASSERT_EQ(p->Count(), 2);
    EXPECT_EQ(p->GetParamInfo(0).FieldTypeName, "integer");
    EXPECT_EQ(p->GetParamInfo(0).FieldType, ftString);
}

TEST_F(PgScripted, ErrorPositionOnlyFromTheInternalPostgreSQLProvider)
{
    // No OpenPg here: the connection uses another provider string, so the position and line stay
    // at -1.
    backend->StrictQueries = false;
    Open("Provider=MSDASQL");
    conn.SetVendorOp(&pg);
    TSqlErrorInfo info;
    pg.GetLastErrorPos(conn, info);
    EXPECT_EQ(info.Position, -1);
    EXPECT_EQ(info.Line, -1);
}

// ---- Servers without schemas ----

class Pg72Scripted : public test::DialectFixture {
protected:
    bool Sent72(const std::string& part) const { return kdn2::Sent(*backend, part); }
    TDBVendorOp_PostgreSQL72 pg;
};

TEST_F(Pg72Scripted, TableListHidesOnlyPgPrefixedNames)
{
    backend->StrictQueries = false;
    Open(kPgCatalogInternal, iptPostgreSQL);
    conn.SetVendorOp(&pg);
    // The backslash escapes LIKE's single-character wildcard, so only names starting with pg_ are
    // hidden and pgx is kept as a user table with no schema.
    backend->OnRows("select relname, relkind from pg_class where relkind in ('r', 'v', 's', 'c')\r\n"
                    " and relname not like 'pg\\_%' order by relname",
                    {"relname", "relkind"}, {{std::string("pgx"), std::string("r")}});
    const auto list = pg.CreateTableList(conn, "", false, true);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetTableInfo(0).TableName, "pgx");
    EXPECT_FALSE(list->GetTableInfo(0).IsSystem);
    EXPECT_EQ(list->GetTableInfo(0).SchemaName, "");

    // With system tables included and views left out, the filter on views replaces the name
    // filter, and pg_class is flagged as system.
    backend->OnRows("select relname, relkind from pg_class where relkind in ('r', 'v', 's', 'c')\r\n"
                    " and relkind <> 'v' order by relname",
                    {"relname", "relkind"}, {{std::string("pg_class"), std::string("r")}});
    EXPECT_TRUE(pg.CreateTableList(conn, "", true, false)->GetTableInfo(0).IsSystem);
    // This dialect reports no schema support and an empty schema list.
    EXPECT_FALSE(pg.IsSupport(conn, dbfSchema));
    EXPECT_TRUE(pg.CreateSchemaList(conn).empty());
}

TEST_F(Pg72Scripted, ColumnTypesFromTypmodAndKeyFromIndex)
{
    backend->StrictQueries = false;
    Open(kPgCatalogInternal, iptPostgreSQL);
    conn.SetVendorOp(&pg);
    // The zero-row select fixes the four columns and their order.
    backend->OnRows("select * from t where 0=1", {"a", "b", "c", "d"}, {});
    auto& types = backend->OnMatch("[\\s\\S]*a\\.atttypmod[\\s\\S]*");
    types.Columns = {"relname", "attname", "attlen", "typname", "atttypmod", "attnotnull"};
    types.Rows = {{std::string("t"), std::string("a"), int64_t(-1), std::string("varchar"), int64_t(14), true},
                  {std::string("t"), std::string("b"), int64_t(-1), std::string("varchar"), int64_t(-1), false},
                  {std::string("t"), std::string("c"), int64_t(-1), std::string("numeric"), int64_t(655366), false},
                  {std::string("t"), std::string("d"), int64_t(-1), std::string("text"), int64_t(-1), false}};
    // Index rows flagged primary give the key columns, joined by commas in row order.
    auto& index = backend->OnMatch("[\\s\\S]*i\\.indisprimary as ISPRIMARY[\\s\\S]*");
    index.Columns = {"INDEX_NAME", "COLUMN_NAME", "ISNUNIQUE", "ISPRIMARY"};
    index.Rows = {{std::string("t_pkey"), std::string("a"), true, true},
                  {std::string("t_pkey"), std::string("c"), true, true}};
    const auto columns = pg.CreateTableColumnDetailList(conn, "\"t\"");
    ASSERT_EQ(columns->Count(), 4);
    EXPECT_EQ(columns->GetColumnInfo(0).DataType, "varchar(10)");
    EXPECT_TRUE(columns->GetColumnInfo(0).IsNotNull);
    EXPECT_EQ(columns->GetColumnInfo(1).DataType, "varchar");
    EXPECT_EQ(columns->GetColumnInfo(2).DataType, "numeric(10,2)");
    EXPECT_EQ(columns->GetColumnInfo(3).DataType, "text");
    EXPECT_EQ(columns->PrimaryKeys, "a,c");
    // The quoted table name reaches the catalogue query without its quotes.
    EXPECT_TRUE(Sent72("c.relname='t'"));
}

} // namespace
} // namespace kdn2
