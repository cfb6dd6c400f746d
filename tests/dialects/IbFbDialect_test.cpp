// The InterBase/Firebird dialect: its type table, scripted catalogue SQL (names bound, the retry without array
// dimensions, array bounds, swallowed property failures), and live on the Firebird test server the columns of a
// table of every type, comments and view sources of quoted and unquoted names, and no transaction left open.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_IB_FB.h"

namespace kdn2::test {
namespace {

// Builds a text-valued cell for the scripted rows below, the same as test::S in the shared support
// header.
TVariant FbS(const char* v) { return TVariant(std::string(v)); }

// Each row gives the catalogue's type number, sub-type, precision, scale and length, and the type
// text, size and scale IbFieldType must derive from them. A scale of -1 marks a type with no
// scale. The row {16, 1, "0", "0"} shows that a NUMERIC sub-type with precision 0 reads as BIGINT
// yet keeps scale 0, while plain {16, 0} gives -1.
TEST(IbFieldType, TypesByNumberSubTypePrecisionAndScale)
{
    // Precision, scale and length are passed as text, and an empty text stands for a null
    // catalogue value.
    const struct {
        int type, sub;
        const char *precision, *scale, *length;
        const char* text;
        int size, nScale;
    } cases[] = {
        {7, 0, "0", "0", "", "SMALLINT", 0, -1},
        {7, 1, "4", "2", "", "NUMERIC(4,2)", 4, 2},
        // Types 8 and 16 carry NUMERIC and DECIMAL by sub-type: a NUMERIC(9,2) keeps its scale.
        {8, 0, "0", "0", "", "INTEGER", 0, -1},
        {8, 1, "9", "2", "", "NUMERIC(9,2)", 9, 2},
        {8, 2, "9", "3", "", "DECIMAL(9,3)", 9, 3},
        {16, 0, "0", "0", "", "BIGINT", 0, -1},
        {16, 1, "18", "2", "", "NUMERIC(18,2)", 18, 2},
        {16, 1, "0", "0", "", "BIGINT", 0, 0},
        {16, 2, "18", "4", "", "DECIMAL(18,4)", 18, 4},
        {23, 0, "", "", "", "BOOLEAN", 0, -1},
        {9, 0, "", "", "", "BIGINT", 0, -1},
        {10, 0, "", "", "", "FLOAT", 0, -1},
        {27, 0, "", "", "", "DOUBLE PRECISION", 0, -1},
        {12, 0, "", "", "", "DATE", 0, -1},
        {13, 0, "", "", "", "TIME", 0, -1},
        {35, 0, "", "", "", "TIMESTAMP", 0, -1},
        {14, 0, "", "", "10", "CHAR(10)", 10, -1},
        {37, 0, "", "", "100", "VARCHAR(100)", 100, -1},
        {261, 0, "", "", "", "BLOB SUB_TYPE BINARY", 0, -1},
        {261, 1, "", "", "", "BLOB SUB_TYPE TEXT", 0, -1},
        {261, 6, "", "", "", "BLOB SUB_TYPE 6", 0, -1},
        {45, 0, "", "", "", "BLOB_ID", 0, -1},
        {11, 0, "", "", "", "???", 0, -1},
        {99, 0, "", "", "", "(unknown)", 0, -1},
    };
    // The streamed type/sub-type or type text names the failing row, because one loop checks every
    // case.
    for (const auto& c : cases) {
        const TIbFieldType t = IbFieldType(c.type, c.sub, c.precision, c.scale, c.length);
        EXPECT_EQ(t.TypeText, c.text) << c.type << "/" << c.sub;
        EXPECT_EQ(t.Size, c.size) << c.text;
        EXPECT_EQ(t.Scale, c.nScale) << c.text;
    }
}

// Opens the scripted backend as the internal InterBase provider and attaches the dialect, so
// catalogue reads go through it. The primary-key query answers with a column header and no rows,
// so every column list sees no primary key.
class IbFbScripted : public DialectFixture {
protected:
    IbFbScripted()
    {
        Open("__ConnectionType=Internal;ProviderName=Interbase", iptInterbase);
        conn.SetVendorOp(&dialect);
        // The primary key a column list asks for: none.
        backend->OnMatch(".*RDB\\$CONSTRAINT_TYPE = 'PRIMARY KEY'.*").Columns = {"RDB$FIELD_NAME"};
    }
    TDBVendorOp_IB_FB dialect;
};

// The first column query, which names F.RDB$DIMENSIONS, fails as an older server would. The
// dialect must then retry with NULL in its place and build the list from the retry's rows.
TEST_F(IbFbScripted, ColumnsRetryWithoutDimensionsAndReadArrayBounds)
{
    // Result columns in the order the catalogue query selects them; the rows below are positional
    // against this list.
    const std::vector<std::string> columns = {"RDB$FIELD_NAME",     "INTERNAL_FIELD_NAME",  "RDB$FIELD_TYPE",
                                              "RDB$FIELD_SUB_TYPE", "RDB$CHARACTER_LENGTH", "RDB$FIELD_SCALE",
                                              "RDB$DEFAULT_VALUE",  "RDB$NULL_FLAG",        "RDB$FIELD_PRECISION",
                                              "RDB$DIMENSIONS"};
    backend->OnMatch(".*F\\.RDB\\$DIMENSIONS from.*").Error = "Column unknown RDB$DIMENSIONS";
    TScriptAnswer& retry = backend->OnMatch(".*NULL as RDB\\$DIMENSIONS from.*");
    retry.Columns = columns;
    // AMOUNT is padded with blanks as a CHAR catalogue name comes back, and the list must give it
    // trimmed. Type 8, sub-type 1, precision 9 and scale 2 give NUMERIC(9,2), and a null flag of 1
    // means NOT NULL.
    retry.Rows = {{FbS("AMOUNT                         "), FbS("RDB$1"), TVariant(int64_t{8}), TVariant(int64_t{1}),
                   TVariant(), FbS("2"), TVariant(), TVariant(int64_t{1}), FbS("9"), TVariant()},
                  {FbS("NOTE"), FbS("RDB$2"), TVariant(int64_t{261}), TVariant(int64_t{1}), TVariant(), FbS("0"),
                   TVariant(), TVariant(), TVariant(), TVariant()}};
    auto list = dialect.CreateTableColumnDetailList(conn, "t");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetColumnInfo(0).Name, "AMOUNT");
    EXPECT_EQ(list->GetColumnInfo(0).DataType, "NUMERIC(9,2)");
    EXPECT_TRUE(list->GetColumnInfo(0).IsNotNull);
    EXPECT_EQ(list->GetColumnInfo(1).DataType, "BLOB SUB_TYPE TEXT");
    EXPECT_FALSE(list->GetColumnInfo(1).IsNotNull);
    // The name is bound, never put into the text; unquoted, the server upper-cases it (and takes it as written
    // only when no table has the upper-cased name).
    bool bound = false;
    for (const auto& call : backend->Calls)
        if (call.Text.find("NULL as RDB$DIMENSIONS") != std::string::npos) {
            // The unquoted name is looked up upper-cased first, and only if no table has that name
            // is it taken as written; both uses go through the bound parameter.
            EXPECT_NE(call.Text.find("RF.RDB$RELATION_NAME = COALESCE((select O.RDB$RELATION_NAME from RDB$RELATIONS "
                                     "O where O.RDB$RELATION_NAME = UPPER(:TABLE_NAME)), :TABLE_NAME)"),
                      std::string::npos)
                << call.Text;
            ASSERT_NE(call.Named("TABLE_NAME"), nullptr);
            EXPECT_EQ(std::get<std::string>(*call.Named("TABLE_NAME")), "t");
            bound = true;
        }
    // Fails if the retry was never sent, not only if its text was wrong.
    EXPECT_TRUE(bound);
}

// A field with two dimensions makes the dialect read its bounds by the field's internal name.
// Bounds (1,5) and (0,3) give [5,0:3], so a lower bound of 1 is left out and any other lower bound
// is written.
TEST_F(IbFbScripted, ArrayBoundsFollowTheTypeAndQuotedNamesMatchAsWritten)
{
    TScriptAnswer& fields = backend->OnMatch(".*F\\.RDB\\$DIMENSIONS from.*");
    fields.Columns = {"RDB$FIELD_NAME",       "INTERNAL_FIELD_NAME", "RDB$FIELD_TYPE",    "RDB$FIELD_SUB_TYPE",
                      "RDB$CHARACTER_LENGTH", "RDB$FIELD_SCALE",     "RDB$DEFAULT_VALUE", "RDB$NULL_FLAG",
                      "RDB$FIELD_PRECISION",  "RDB$DIMENSIONS"};
    fields.Rows = {{FbS("V"), FbS("RDB$9"), TVariant(int64_t{8}), TVariant(int64_t{0}), TVariant(), FbS("0"),
                    TVariant(), TVariant(), TVariant(), TVariant(int64_t{2})}};
    TScriptAnswer& bounds = backend->OnMatch(".*from RDB\\$FIELD_DIMENSIONS.*");
    bounds.Columns = {"RDB$LOWER_BOUND", "RDB$UPPER_BOUND"};
    bounds.Rows = {{FbS("1"), FbS("5")}, {FbS("0"), FbS("3")}};
    // A quoted name with its inner double quotes doubled; unquoted, it is O'Neil "x", and it must
    // be compared exactly, without the UPPER/COALESCE fallback.
    auto list = dialect.CreateTableColumnDetailList(conn, "\"O'Neil \"\"x\"\"\"");
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetColumnInfo(0).DataType, "INTEGER[5,0:3]");
    for (const auto& call : backend->Calls) {
        if (call.Text.find("RDB$FIELD_DIMENSIONS") != std::string::npos) {
            EXPECT_EQ(std::get<std::string>(*call.Named("FIELD_NAME")), "RDB$9");
        } else if (call.Text.find("RDB$RELATION_FIELDS") != std::string::npos) {
            EXPECT_NE(call.Text.find("RF.RDB$RELATION_NAME = :TABLE_NAME"), std::string::npos) << call.Text;
            EXPECT_EQ(std::get<std::string>(*call.Named("TABLE_NAME")), "O'Neil \"x\"");
        }
    }
}

// Only some object types have properties; INDEX gives an empty list without a query. A failing
// TABLE query also gives an empty list rather than throwing, and the error text must reach the
// dialect's log.
TEST_F(IbFbScripted, PropertiesOfOtherTypesAreEmptyAndAFailureIsLogged)
{
    EXPECT_TRUE(dialect.CreateExtendPropertyList(conn, "T", "INDEX").empty());
    backend->OnMatch("select \\* from RDB\\$RELATIONS where .*").Error = "no permission";
    EXPECT_TRUE(dialect.CreateExtendPropertyList(conn, "T", "TABLE").empty());
    bool warned = false;
    // DialectLog drops the connection's own lines, so a match here comes from the dialect's
    // warning.
    for (const auto& line : DialectLog()) warned = warned || line.find("no permission") != std::string::npos;
    EXPECT_TRUE(warned);
    TScriptAnswer& procedure = backend->OnMatch("select \\* from RDB\\$PROCEDURES where .*");
    procedure.Columns = {"RDB$PROCEDURE_NAME", "RDB$PROCEDURE_ID"};
    // The padded name must come back trimmed and the integer id as its decimal text, as name=value
    // pairs in column order.
    procedure.Rows = {{FbS("P  "), TVariant(int64_t{3})}};
    EXPECT_EQ(dialect.CreateExtendPropertyList(conn, "p", "PROCEDURE"),
              (TStringList{"RDB$PROCEDURE_NAME=P", "RDB$PROCEDURE_ID=3"}));
    EXPECT_TRUE(dialect.CreateSchemaList(conn).empty());
    EXPECT_TRUE(dialect.IsSupport(conn, dbfSetComment));
    EXPECT_FALSE(dialect.IsSupport(conn, dbfSchema));
}

// Live: a connected command object on a database file of its own.
class IbFbServer : public ::testing::Test {
protected:
    // Makes a fresh database file for each test and creates tables of every type, quoted and
    // unquoted names, views and comments. These include a non-ASCII comment and single quotes
    // doubled inside literals.
    void SetUp() override
    {
        auto p = NewFirebirdDatabase("dialect");
        // m_sFile stays empty until the line below, and TearDown relies on that to skip cleanup
        // when no database was made.
        if (!p) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_sFile = p->Database;
        conn.SetConnectionString(fmt::format("__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};"
                                             "UserName={};Password={};Database={}",
                                             p->Server, p->Port, p->Username, p->Password, p->Database));
        conn.Connect();
        conn.SetVendorOp(&dialect);
        // Run in order, because the views and comments name the tables created before them.
        for (const char* sql : {
                 "CREATE TABLE every (i16 SMALLINT NOT NULL, i32 INTEGER, i64 BIGINT, n4 NUMERIC(4,1), "
                 "n9 NUMERIC(9,2), n18 NUMERIC(18,6), d9 DECIMAL(9,3), f FLOAT, dp DOUBLE PRECISION, d DATE, "
                 "t TIME, ts TIMESTAMP, c CHAR(10), vc VARCHAR(100), bt BLOB SUB_TYPE TEXT, bb BLOB SUB_TYPE BINARY, "
                 "b BOOLEAN, arr INTEGER[1:5, 0:3], PRIMARY KEY (i16))",
                 "CREATE TABLE \"mixedCase\" (\"lower col\" INTEGER)",
                 "CREATE TABLE \"O'Neil\" (x INTEGER)",
                 "CREATE VIEW plain_v AS SELECT i32 FROM every",
                 "CREATE VIEW \"Quoted v\" AS SELECT x FROM \"O'Neil\"",
                 "COMMENT ON TABLE every IS 'all types'",
                 "COMMENT ON COLUMN every.i32 IS '整数'",
                 "COMMENT ON COLUMN \"mixedCase\".\"lower col\" IS 'it''s lower'",
                 "COMMENT ON COLUMN \"O'Neil\".x IS 'x of O''Neil'",
             })
            conn.ExecuteSQL(sql);
    }
    void TearDown() override
    {
        if (m_sFile.empty()) return;
        // Disconnects before removing the file so the server no longer holds it open.
        conn.Disconnect();
        std::remove(m_sFile.c_str());
    }
    TDBVendorOp_IB_FB dialect;
    TKdExConnection conn;
    std::string m_sFile;
};

// Unquoted names read back upper-cased, and the array declared [1:5, 0:3] reads back as [5,0:3] by
// the bounds rule above. The catalogue reads must leave no transaction open on a connection that
// had none.
TEST_F(IbFbServer, ColumnsOfEveryTypeReadBackAsTheTypesThatMadeThem)
{
    auto list = dialect.CreateTableColumnDetailList(conn, "every");
    std::vector<std::string> got;
    for (int i = 0; i < list->Count(); ++i) {
        const TColumnInfo& c = list->GetColumnInfo(i);
        got.push_back(c.Name + " " + c.DataType + (c.IsNotNull ? " NOT NULL" : ""));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"I16 SMALLINT NOT NULL", "I32 INTEGER", "I64 BIGINT", "N4 NUMERIC(4,1)",
                                             "N9 NUMERIC(9,2)", "N18 NUMERIC(18,6)", "D9 DECIMAL(9,3)", "F FLOAT",
                                             "DP DOUBLE PRECISION", "D DATE", "T TIME", "TS TIMESTAMP", "C CHAR(10)",
                                             "VC VARCHAR(100)", "BT BLOB SUB_TYPE TEXT", "BB BLOB SUB_TYPE BINARY",
                                             "B BOOLEAN", "ARR INTEGER[5,0:3]"}));
    EXPECT_EQ(list->PrimaryKeys, "I16");
    EXPECT_FALSE(conn.InTransaction());
}

TEST_F(IbFbServer, CommentsAndViewSourcesOfQuotedAndUnquotedNames)
{
    // An empty name asks for every table's comment, found here under the upper-cased EVERY.
    EXPECT_EQ(dialect.CreateTableCommentList(conn, "")->Get("EVERY"), "all types");
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "every")->Get("I32"), "整数");
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "\"mixedCase\"")->Get("lower col"), "it's lower");
    EXPECT_EQ(dialect.CreateTableColumnComment(conn, "\"O'Neil\"")->Get("X"), "x of O'Neil");
    EXPECT_EQ(dialect.GetSource(conn, "plain_v", "VIEW", ""), "SELECT i32 FROM every");
    EXPECT_EQ(dialect.GetViewSource(conn, "\"Quoted v\""), "SELECT x FROM \"O'Neil\"");
    // A catalogue name handed on without its quotes still finds its object.
    EXPECT_EQ(dialect.GetViewSource(conn, "Quoted v"), "SELECT x FROM \"O'Neil\"");
    // No MIXEDCASE table exists, so the lookup falls back to the name as written and finds the
    // quoted table.
    EXPECT_EQ(dialect.CreateTableColumnDetailList(conn, "mixedCase")->Count(), 1);
    const TStringList props = dialect.CreateExtendPropertyList(conn, "\"mixedCase\"", "TABLE");
    EXPECT_NE(std::find(props.begin(), props.end(), "RDB$RELATION_NAME=mixedCase"), props.end());
    EXPECT_FALSE(conn.InTransaction());
    // A read inside the user's transaction leaves that transaction open.
    conn.BeginTrans();
    dialect.CreateTableColumnDetailList(conn, "\"O'Neil\"");
    EXPECT_TRUE(conn.InTransaction());
    conn.RollbackTrans();
}

} // namespace
} // namespace kdn2::test
