// The Netezza dialect pinned on the scripted provider: its catalog SQL, column table, empty lists, schema
// statements, name probes and row limits.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_Netezza.h"

namespace kdn2::test {
namespace {

// The exact column statement the dialect sends for admin.orders, shared by two tests so their
// scripted answers match byte for byte; schema and table go in as quoted literals, not as bound
// parameters.
const std::string kColumnsSql =
    "select TABLE_SCHEM as TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, NULLABLE, "
    "COLUMN_DEF from DEFINITION_SCHEMA._V_ODBC_COLUMNS1 where TABLE_CAT = CURRENT_CATALOG and TABLE_SCHEM='admin' and "
    "TABLE_NAME='orders' order by ORDINAL_POSITION";

// Each test gets a connection opened against the scripted backend with a Netezza product name,
// with the dialect under test attached to it through SetVendorOp.
class NetezzaDialect : public DialectFixture {
protected:
    NetezzaDialect()
    {
        backend->RDBMSName = "Netezza NPS";
        Open("Provider=MSDASQL;DSN=nz");
        conn.SetVendorOp(&dialect);
    }
    // conn receives this member's address, so the dialect lives exactly as long as the fixture
    // that uses it.
    TDBVendorOp_Netezza dialect;
};

TEST_F(NetezzaDialect, RecognisedByTheProductNameAlone)
{
    // Case does not matter and extra words around the product name are allowed: both Netezza
    // spellings pass, while another product fails.
    for (const auto& [name, accepted] :
         std::vector<std::pair<std::string, bool>>{{"IBM NETEZZA", true}, {"netezza", true}, {"PostgreSQL", false}}) {
        backend->RDBMSName = name;
        // Calls are cleared each round so the check below sees only what ValidateDriver itself
        // sent; an empty statement list shows the decision needs no query.
        backend->Calls.clear();
        EXPECT_EQ(dialect.ValidateDriver(conn), accepted) << name;
        EXPECT_TRUE(backend->Statements().empty());
    }
}

TEST_F(NetezzaDialect, SchemasAndComments)
{
    // The union with CURRENT_SCHEMA makes the current schema appear even when it holds no tables;
    // the rows come back in the order the server sorted them.
    backend->OnRows("select distinct TABLE_SCHEM as TABLE_SCHEMA from DEFINITION_SCHEMA._V_ODBC_TABLES1 where "
                    "TABLE_CAT = CURRENT_CATALOG union select CURRENT_SCHEMA order by TABLE_SCHEMA",
                    {"TABLE_SCHEMA"}, {{std::string("admin")}, {std::string("empty_current")}});
    EXPECT_EQ(dialect.CreateSchemaList(conn), (TStringList{"admin", "empty_current"}));

    backend->OnRows("select TABLE_SCHEM as SCHEMA_NAME, TABLE_NAME, REMARKS as TABLE_COMMENT from "
                    "DEFINITION_SCHEMA._V_ODBC_TABLES1 where TABLE_CAT = CURRENT_CATALOG and REMARKS is not null "
                    "order by TABLE_SCHEM, TABLE_NAME",
                    {"SCHEMA_NAME", "TABLE_NAME", "TABLE_COMMENT"},
                    {{std::string("dev"), std::string("orders"), std::string("受注")},
                     {std::string("Sales"), std::string("Big Table"), std::string("x")}});
    // An empty schema drops the TABLE_SCHEM filter, so every commented table in the catalog is
    // read.
    auto all = dialect.CreateTableCommentList(conn, "");
    // Keys are schema.table: lower-case names stay bare, while an upper-case letter or a space
    // makes a part quoted, as the next line shows.
    EXPECT_EQ(all->Get("dev.orders"), "受注");
    EXPECT_EQ(all->Get("\"Sales\".\"Big Table\""), "x");

    // A schema name holding a quote stays one literal.
    backend->OnRows("select TABLE_SCHEM as SCHEMA_NAME, TABLE_NAME, REMARKS as TABLE_COMMENT from "
                    "DEFINITION_SCHEMA._V_ODBC_TABLES1 where TABLE_CAT = CURRENT_CATALOG and TABLE_SCHEM='o''k' and "
                    "REMARKS is not null order by TABLE_SCHEM, TABLE_NAME",
                    {"SCHEMA_NAME", "TABLE_NAME", "TABLE_COMMENT"}, {});
    EXPECT_EQ(dialect.CreateTableCommentList(conn, "o'k")->Count(), 0);

    // The spaces around '=' differ from kColumnsSql, and the scripted match is exact, so this
    // string must not be tidied.
    backend->OnRows("select TABLE_SCHEM as TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, REMARKS as COLUMN_COMMENT from "
                    "DEFINITION_SCHEMA._V_ODBC_COLUMNS1 where TABLE_CAT = CURRENT_CATALOG and TABLE_SCHEM = 'admin' "
                    "and TABLE_NAME='orders' and REMARKS is not null order by ORDINAL_POSITION",
                    {"TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "COLUMN_COMMENT"},
                    {{std::string("admin"), std::string("orders"), std::string("id"), std::string("番号")}});
    // The column comment list is keyed by the bare column name.
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "admin.orders")->Get("id"), "番号");
}

TEST_F(NetezzaDialect, ColumnTable)
{
    // Every catalog value here is given as text, even the numbers, to show the dialect reads sizes
    // and flags from strings.
    auto s = [](const char* v) { return TVariant(std::string(v)); };
    backend->OnRows(kColumnsSql,
                    {"TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "TYPE_NAME", "COLUMN_SIZE", "DECIMAL_DIGITS",
                     "NULLABLE", "COLUMN_DEF"},
                    {{s("admin"), s("orders"), s("name"), s("VARCHAR"), s("20"), TVariant(), s("0"),
                      s("'abc'::VARCHAR(20)")},
                     {s("admin"), s("orders"), s("amount"), s("numeric"), s("12"), s("3"), s("1"), s("0")},
                     {s("admin"), s("orders"), s("id"), s("INTEGER"), s("10"), s("0"), s("1"), TVariant()}});
    auto list = dialect.CreateTableColumnDetailList(conn, "admin.orders");
    std::vector<std::string> got;
    for (int i = 0; i < list->Count(); ++i) {
        const TColumnInfo& c = list->GetColumnInfo(i);
        got.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", c.Name, c.DataType, c.Size, c.nSize, c.nScale, c.IsNotNull,
                                  c.DefalutValue));
    }
    // Traced per row: VARCHAR with COLUMN_SIZE 20 becomes VARCHAR(20) and a null DECIMAL_DIGITS
    // gives scale -1; NULLABLE "0" means not null; the cast suffix is cut from the default,
    // leaving 'abc'. numeric gets (12,3) and scale 3. INTEGER takes no length, so size 10 and
    // digits 0 are dropped to size 0 and scale -1, and a null default becomes empty.
    const std::vector<std::string> expected = {"name|VARCHAR(20)|20|20|-1|true|'abc'",
                                               "amount|numeric(12,3)|12|12|3|false|0", "id|INTEGER|0|0|-1|false|"};
    EXPECT_EQ(got, expected);
    // Consistent with GetTablePrimaryKey returning nothing, this dialect never fills PrimaryKeys.
    EXPECT_EQ(list->PrimaryKeys, "");
}

TEST_F(NetezzaDialect, UnknownTableOrFailingViewGivesTheProvidersColumns)
{
    TColumnInfo c;
    c.Name = "from_provider";
    // ColumnDetails is what the provider's own column list returns for this name; it is the
    // fallback under test.
    backend->ColumnDetails["admin.orders"] = {c};
    // Both an empty result and an error from the view must lead to the same fallback.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing view" : "no rows");
        if (fail)
            backend->OnError(kColumnsSql, "no such view");
        else
            backend->OnRows(kColumnsSql, {"COLUMN_NAME"}, {});
        auto list = dialect.CreateTableColumnDetailList(conn, "admin.orders");
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ(list->GetColumnInfo(0).Name, "from_provider");
    }
}

// Each of these answers empty without touching the server, which the statement check at the end
// proves.
TEST_F(NetezzaDialect, ListsThatAreAlwaysEmpty)
{
    EXPECT_EQ(dialect.GetTablePrimaryKey(conn, "admin.orders"), "");
    EXPECT_EQ(dialect.CreateIndexList(conn, "admin.orders")->Count(), 0);
    EXPECT_EQ(dialect.CreateProcedureList(conn, "admin")->Count(), 0);
    EXPECT_EQ(dialect.CreateProcedureParameterList(conn, "admin.p", "")->Count(), 0);
    EXPECT_EQ(dialect.CreateProcedureParameterListAll(conn, "admin.p")->Count(), 0);
    EXPECT_EQ(dialect.CreateFkList(conn, "", "")->Count(), 0);
    EXPECT_EQ(dialect.CreateConstraintList(conn, "admin.orders")->Count(), 0);
    EXPECT_EQ(dialect.CreateTriggerList(conn, "admin.orders")->Count(), 0);
    EXPECT_TRUE(dialect.CreateExtendPropertyList(conn, "admin.orders", "TABLE").empty());
    // Not even the schema named in the other tests may be left out of qualified names.
    EXPECT_FALSE(dialect.IsOmittableSchema(conn, "admin"));
    EXPECT_TRUE(backend->Statements().empty());
}

TEST_F(NetezzaDialect, CurrentSchemaAndItsChange)
{
    // The current schema is read with a plain select, and the omitted-schema list holds just that
    // one name.
    backend->OnRows("select CURRENT_SCHEMA", {"CURRENT_SCHEMA"}, {{std::string("ADMIN")}});
    EXPECT_EQ(dialect.GetCurrentSchema(conn), "ADMIN");
    EXPECT_EQ(dialect.CreateOmittedSchemaList(conn), TStringList{"ADMIN"});
    dialect.SetCurrentSchema(conn, "S");
    dialect.SetCurrentSchema(conn, "a\"b");
    const TStringList statements = backend->Statements();
    // The name is always double-quoted, even when plain, and the two spaces after "schema" are
    // part of the exact text.
    EXPECT_EQ(statements[statements.size() - 2], "set schema  \"S\"");
    // An embedded double quote is doubled: a"b is sent as "a""b".
    EXPECT_EQ(statements.back(), "set schema  \"a\"\"b\"");
}

TEST_F(NetezzaDialect, NameProbesTypedLowerThenUpper)
{
    // An unqualified name is completed with the current schema, here dev, and each candidate is
    // probed with a select that returns no rows.
    backend->OnRows("select CURRENT_SCHEMA", {"CURRENT_SCHEMA"}, {{std::string("dev")}});
    backend->OnError("select * from dev.\"Orders\" where 0=1", "no table");
    backend->OnRows("select * from dev.orders where 0=1", {"id"}, {});
    backend->OnError("select * from dev.\"Missing\" where 0=1", "no table");
    backend->OnError("select * from dev.missing where 0=1", "no table");
    backend->OnError("select * from dev.\"MISSING\" where 0=1", "no table");
    // For "Orders", the quoted form as typed fails, then the lower-case unquoted form succeeds,
    // giving dev.orders.
    EXPECT_EQ(dialect.NormalizeTableName(conn, "orders"), "dev.orders");
    EXPECT_EQ(dialect.NormalizeTableName(conn, "Orders"), "dev.orders");
    // When the as-typed, lower-case and upper-case probes all fail, the name comes back exactly as
    // given, without a schema.
    EXPECT_EQ(dialect.NormalizeTableName(conn, "Missing"), "Missing");

    // A name that already carries a schema part comes back unchanged.
    EXPECT_EQ(dialect.NormalizeTableName(conn, "x.Orders"), "x.Orders");
}

TEST_F(NetezzaDialect, RowLimits)
{
    struct Case {
        std::string sql, limited;
        bool isLimited;
    };
    // The limit always goes on a new CRLF line after a trailing semicolon or newline is removed,
    // so a closing line comment cannot swallow it. IsRowLimitQuery is true only for a limit at the
    // outer end of the text: one inside a string or a subquery does not count, and even an already
    // limited query gets a second limit appended.
    const Case cases[] = {
        {"select * from t", "select * from t\r\nlimit 100", false},
        {"select * from t;", "select * from t\r\nlimit 100", false},
        {"select * from t -- last\n", "select * from t -- last\r\nlimit 100", false},
        {"select * from t limit 5", "select * from t limit 5\r\nlimit 100", true},
        {"select 'limit' from (select * from t limit 1) x",
         "select 'limit' from (select * from t limit 1) x\r\nlimit 100", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialect.ToRowLimitQuery(c.sql, 100), c.limited);
        EXPECT_EQ(dialect.IsRowLimitQuery(c.sql), c.isLimited) << c.sql;
    }
}

} // namespace
} // namespace kdn2::test
