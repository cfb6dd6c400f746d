// The SQLite dialect on temporary database files: generated columns, constraints, sources and literals.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connection/uKdExConnection.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Fixture giving each test a fresh SQLite database file, t.db, inside a temporary directory,
// opened through the internal provider. dir is declared before conn, so its path exists when the
// constructor builds the connection string.
class SQLiteDialect : public ::testing::Test {
protected:
    SQLiteDialect()
    {
        conn.SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                                 dir.file("t.db"));
        conn.Connect();
        // The dialect is attached after Connect and is passed by address, so it must stay alive
        // for as long as conn uses it.
        conn.SetVendorOp(&dialect);
    }
    // Disconnect runs in the destructor body, before any member is destroyed, so the file is
    // closed while dir still exists.
    ~SQLiteDialect() override { conn.Disconnect(); }

    TempDir dir;
    TKdExConnection conn;
    TDBVendorOp_SQLite dialect;
};

// SQLiteTableDefinitions splits a CREATE TABLE body into one piece per column or table constraint.
// A comma splits only at the top level: commas inside parentheses, string literals, double-quoted
// or bracketed names and comments do not. The expected pieces show that comments are dropped and
// surrounding whitespace is trimmed.
TEST(SQLiteDefinitions, CommasAndCommentsBetweenAndInsideDefinitions)
{
    struct Case {
        const char* sql;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"create table t (a int, b text)", {"a int", "b text"}},
        {"CREATE TABLE t(\n  a int, -- first, with a comma\n  /* between, */ b text default 'x,y' check (b <> 'a,b'),\n"
         "  c int generated always as (a * 2) stored\n)",
         {"a int", "b text default 'x,y' check (b <> 'a,b')", "c int generated always as (a * 2) stored"}},
        {"create table \"q,t\" (\"a,b\" int,[c d] text, constraint pk primary key (\"a,b\", [c d]))",
         {"\"a,b\" int", "[c d] text", "constraint pk primary key (\"a,b\", [c d])"}},
    };
    for (const Case& c : cases) {
        // Prints the statement alongside any failure, so the failing case can be told apart.
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(SQLiteTableDefinitions(c.sql), c.expected);
    }
}

// Covers both spellings of a generated column, "generated always as (...)" and a bare "as (...)".
// The expected rows show that DataType becomes "<Virtual column>", the expression comes back
// upper-cased ("a * 2" gives "(A * 2)"), STORED or VIRTUAL is kept only where written (d has
// neither), and the quoted name "e f" is unquoted. The comment and the 'x,y' default add no extra
// columns.
TEST_F(SQLiteDialect, GeneratedColumnsInBothSpellings)
{
    conn.ExecuteSQL("create table g (id integer primary key, a int, -- note, here\n"
                    "  b int generated always as (a * 2) stored, /* c, */ c text default 'x,y',\n"
                    "  d int as (a + 1), \"e f\" int GENERATED ALWAYS AS (a - 1) VIRTUAL, g int)");
    auto list = dialect.CreateTableColumnDetailList(conn, "g");
    std::vector<std::string> got;
    for (int i = 0; i < list->Count(); ++i) {
        const TColumnInfo& c = list->GetColumnInfo(i);
        // Folds each column into one "Name|DataType|IsVirtualColumn|VirtualColumnDef" string, so
        // the whole list compares in one EXPECT_EQ. fmt formats the bool as true/false.
        got.push_back(fmt::format("{}|{}|{}|{}", c.Name, c.DataType, c.IsVirtualColumn, c.VirtualColumnDef));
    }
    const std::vector<std::string> expected = {"id|INTEGER|false|",
                                               "a|INT|false|",
                                               "b|<Virtual column>|true|(A * 2) STORED",
                                               "c|TEXT|false|",
                                               "d|<Virtual column>|true|(A + 1)",
                                               "e f|<Virtual column>|true|(A - 1) VIRTUAL",
                                               "g|INT|false|"};
    EXPECT_EQ(got, expected);
}

TEST_F(SQLiteDialect, NamedAndUnnamedConstraints)
{
    conn.ExecuteSQL("create table k (a int not null, b text, c int, constraint pk_k primary key (a, b), "
                    "constraint uq_c unique (c), unique (b, c), check (c > 0))");
    // The same file through sqliteodbc: its own catalogue functions list no constraints at all.
    TKdExConnection odbc;
    // The same database file is opened a second time through the ODBC driver, and both connections
    // share one dialect object.
    odbc.SetConnectionString("Driver=SQLite3;Database=" + dir.file("t.db"));
    odbc.Connect();
    odbc.SetVendorOp(&dialect);
    // Runs the same expectations over both connections. Under ODBC the constraints must therefore
    // come from the dialect's own reading of the schema.
    for (TKdExConnection* road : {&conn, &odbc}) {
        SCOPED_TRACE(road == &conn ? "internal" : "sqliteodbc");
        auto list = dialect.CreateConstraintList(*road, "k");
        std::vector<std::string> got;
        for (int i = 0; i < list->Count(); ++i) {
            const TConstraintInfo& c = list->GetConstraintInfo(i);
            got.push_back(fmt::format("{}|{}|{}|{}", c.ConstraintName, c.ConstraintType, c.ConstraintTableName,
                                      c.ConstraintContents));
        }
        ASSERT_FALSE(got.empty());
        // Constraint contents are the column names joined by commas with no spaces, "a,b".
        EXPECT_NE(std::find(got.begin(), got.end(), "pk_k|PRIMARY KEY|k|a,b"), got.end())
            << fmt::format("{}", fmt::join(got, "\n"));
        // SQLite keeps no name for a table's unique constraint: its index's name stands for it.
        EXPECT_NE(std::find(got.begin(), got.end(), "sqlite_autoindex_k_2|UNIQUE|k|c"), got.end())
            << fmt::format("{}", fmt::join(got, "\n"));
        // SQLite numbers its automatic indexes in the order of the constraints: _1 belongs to the
        // primary key (a, b), _2 to uq_c and _3 to the unnamed unique (b, c). The check constraint
        // is not looked for.
        EXPECT_NE(std::find(got.begin(), got.end(), "sqlite_autoindex_k_3|UNIQUE|k|b,c"), got.end());
    }
    odbc.Disconnect();
}

TEST_F(SQLiteDialect, SourcesOfTheObjectItself)
{
    conn.ExecuteSQL("create table s (a int, b int)");
    conn.ExecuteSQL("create index s_ix on s (b)");
    conn.ExecuteSQL("create trigger s_tr after insert on s begin update s set b = 1 where a = new.a; end");
    conn.ExecuteSQL("create view s_v as select a, b from s where a > 1 order by b");
    const std::string index = dialect.GetSource(conn, "s_ix", "INDEX", "");
    EXPECT_NE(index.find("s_ix"), std::string::npos) << index;
    // The stored statement reads "on s (b)". Expecting "on s(b)" with no space shows the source is
    // rebuilt rather than returned verbatim.
    EXPECT_NE(index.find("on s(b)"), std::string::npos) << index;
    // The index's source must not carry its table's definition.
    EXPECT_EQ(index.find("TABLE"), std::string::npos) << index;
    EXPECT_NE(dialect.GetSource(conn, "s_tr", "TRIGGER", "").find("update"), std::string::npos);
    const std::string view = dialect.GetSource(conn, "s_v", "VIEW", "");
    // The view was created on a single line, so the CRLF breaks are added by GetSource.
    EXPECT_NE(view.find("\r\n"), std::string::npos) << "laid out over several lines: " << view;
    EXPECT_NE(view.find("s_v"), std::string::npos);
    // An object that does not exist yields an empty string rather than an exception.
    EXPECT_EQ(dialect.GetSource(conn, "nothing", "VIEW", ""), "");
}

TEST_F(SQLiteDialect, LiteralsKeepMilliseconds)
{
    TDateTimeValue v;
    // 56000000 ns is 56 ms, which appears as ".056" in the results below.
    v.Year = 2024, v.Month = 2, v.Day = 1, v.Hour = 12, v.Minute = 3, v.Second = 4, v.Nanosecond = 56000000;
    // Each literal is sent back through SQLite, so the test checks the text SQLite itself
    // evaluates, not just the text the dialect builds.
    EXPECT_EQ(conn.Query1("select " + dialect.DateTimeToExpression(v)), "2024-02-01 12:03:04.056");
    EXPECT_EQ(conn.Query1("select " + dialect.TimeToExpression(v)), "12:03:04.056");
    EXPECT_EQ(conn.Query1("select " + dialect.DateToExpression(v)), "2024-02-01");
    // Binary values become upper-case hex blob literals, and an empty value becomes X''.
    EXPECT_EQ(dialect.BinaryToExpression({0x01, 0xAB}), "X'01AB'");
    EXPECT_EQ(dialect.BinaryToExpression({}), "X''");
    // hex() of the literal returns the same digits, showing SQLite reads the literal as a blob of
    // exactly those two bytes.
    EXPECT_EQ(conn.Query1("select hex(" + dialect.BinaryToExpression({0x01, 0xAB}) + ")"), "01AB");
}

} // namespace
} // namespace kdn2::test
