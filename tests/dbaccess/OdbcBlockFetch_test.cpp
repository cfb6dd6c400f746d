// Results read through the ODBC drivers in blocks of rows: every row once across block edges, long values beside
// bound short ones, values longer than their column claims, NULL blocks and the row limit.
#include <gtest/gtest.h>

#include <filesystem>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/odbc/common.h"

namespace kdn2::test {
namespace {

struct Driver {
    const char* Name;
    const char* Backend;
    // Added to the connection string: the options that make a driver stream.
    const char* Extra;
    // The driver reads a long value beside a block, so rows come in blocks.
    bool Blocks;
};

const Driver kDrivers[] = {
    {"SQLite", "SQLite", "", false},
    {"SQLiteStepAPI", "SQLite", ";StepAPI=1", false},
    // The drivers' modes that read a whole result at once, which the program no longer chooses by itself.
    {"SQLiteWholeResult", "SQLite", ";StepAPI=0", false},
    {"PostgreSQLWholeResult", "PostgreSQL", ";UseDeclareFetch=0", true},
    {"PostgreSQL", "PostgreSQL", "", true},
    // The driver's own chunks (3 rows) cross the blocks (4 rows).
    {"PostgreSQLDeclareFetch", "PostgreSQL", ";UseDeclareFetch=1;Fetch=3", true},
    // MariaDB's driver claims SQLGetData in a block but reads the wrong row there.
    {"MySQL", "MySQL", "", false},
};

class OdbcBlockFetch : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override
    {
        const Driver& d = GetParam();
        std::string text;
        if (std::string(d.Backend) == "SQLite") {
            char pattern[] = "/tmp/kdn2-blockfetch-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_Dir = pattern;
            text = "Driver=SQLite3;Database=" + (m_Dir / "t.db").string();
        } else {
            KDN2_OPEN_SERVER_OR_SKIP(m_Db, d.Backend);
            text = OdbcServerString(d.Backend, m_Db.Params());
        }
        TDbConnectParams p;
        p.ProviderName = "ODBC";
        p.SpecificOptions.Set("ConnectionString", text + d.Extra);
        m_Conn = CreateDbConnection("ODBC");
        m_Conn->Open(p);
        if (std::string(d.Backend) == "PostgreSQL") m_Conn->ExecDirect("SET search_path TO " + m_Db.Name());
    }
    void TearDown() override
    {
        m_Conn.reset();
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    }
    std::string Ddl(const char* sqlite, const char* pg, const char* mysql) const
    {
        const std::string b = GetParam().Backend;
        return b == "SQLite" ? sqlite : b == "PostgreSQL" ? pg : mysql;
    }
    std::unique_ptr<TDbDataSet> Open(const std::string& sql, int fetchRows, int maxRecords = 0)
    {
        auto q = m_Conn->CreateQuery();
        q->SetSql(sql);
        q->SetFetchRows(fetchRows);
        q->SetMaxRecords(maxRecords);
        return q->Open();
    }
    // Numbers 1..rows into table n (id, v), a block-sized insert at a time.
    void FillNumbers(int rows)
    {
        m_Conn->ExecDirect("CREATE TABLE n (id int, v varchar(20))");
        auto q = m_Conn->CreateQuery();
        q->SetSql("INSERT INTO n VALUES (:id, :v)");
        for (int i = 1; i <= rows; ++i) {
            q->Params().ByName("id").Value = int64_t{i};
            q->Params().ByName("v").Value = fmt::format("値{}", i);
            q->Execute();
        }
    }
    ScratchDb m_Db;
    std::unique_ptr<TDbConnection> m_Conn;
    std::filesystem::path m_Dir;
};

TEST_P(OdbcBlockFetch, EveryRowComesOnceAcrossBlockEdges)
{
    FillNumbers(9);
    const struct {
        int rows, fetchRows;
    } cases[] = {{0, 4}, {4, 4}, {5, 4}, {8, 4}, {9, 4}, {3, 1}, {9, 1}, {1, 9}, {9, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} rows in blocks of {}", c.rows, c.fetchRows));
        auto ds = Open(fmt::format("SELECT id, v FROM n WHERE id <= {} ORDER BY id", c.rows), c.fetchRows);
        if (auto* odbc = dynamic_cast<odbc::OdbcDataSet*>(ds.get()); odbc && c.rows > 0) {
            EXPECT_EQ(odbc->RowsPerFetch(), GetParam().Blocks ? static_cast<size_t>(c.fetchRows) : 1u);
        }
        int64_t expected = 1;
        for (; !ds->Eof(); ds->Next(), ++expected) {
            ASSERT_EQ(ds->Fields(0).AsLargeInt(), expected);
            EXPECT_EQ(ds->Fields(1).AsString(), fmt::format("値{}", expected));
        }
        EXPECT_EQ(expected - 1, c.rows);
        EXPECT_EQ(ds->RecordCount(), c.rows);
        EXPECT_TRUE(ds->Fields(0).IsNull());
    }
}

// The limit counts whole blocks of the caller's size; a limit inside a block ends at that block's end, and the
// connection takes the next statement with the rest of the result left unread.
TEST_P(OdbcBlockFetch, RowLimitEndsAtTheBlockThatReachesIt)
{
    FillNumbers(9);
    const struct {
        int maxRecords, fetchRows, rows;
    } cases[] = {{5, 4, 8}, {4, 4, 4}, {3, 1, 3}, {1, 9, 9}, {20, 4, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("limit {} in blocks of {}", c.maxRecords, c.fetchRows));
        auto ds = Open("SELECT id FROM n ORDER BY id", c.fetchRows, c.maxRecords);
        int rows = 0;
        for (; !ds->Eof(); ds->Next()) EXPECT_EQ(ds->Fields(0).AsLargeInt(), ++rows);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM n"), "9");
    }
}

// Short columns are bound, the long ones read beside them; a value longer than its buffer is read again whole.
TEST_P(OdbcBlockFetch, LongValuesAndNullBlocksBesideBoundColumns)
{
    m_Conn->ExecDirect(Ddl("CREATE TABLE t (id int, short varchar(10), long text, bin blob, amount varchar(80), "
                           "tiny varchar(3), n int, free varchar)",
                           "CREATE TABLE t (id int, short varchar(10), long text, bin bytea, amount numeric, "
                           "tiny varchar(3), n int, free varchar)",
                           "CREATE TABLE t (id int, short varchar(10), `long` longtext, bin longblob, "
                           "amount decimal(65,30), tiny varchar(3), n int, free varchar(2000))"));
    const std::string longText = [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "長い";
        return s + "end";
    }();
    const TBytes longBytes = [] {
        TBytes b(100000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }();
    // SQLite keeps numerics as floats: its column holds the text, which must come back just as whole. PostgreSQL's
    // unconstrained numeric holds more digits than any buffer made for it.
    std::string bigDecimal = "12345678901234567890123456789012345.012345678901234567890123456789";
    if (GetParam().Backend != std::string("MySQL")) {
        bigDecimal.clear();
        for (int i = 0; i < 40; ++i) bigDecimal += "1234567890";
        bigDecimal += ".0123456789";
    }
    struct Row {
        TVariant shortText, longText, bin, amount, tiny, n, free;
    };
    // psqlODBC gives a varchar without length 255 characters, however long its values are.
    std::string freeText;
    for (int i = 0; i < 300; ++i) freeText += "自由";
    const std::vector<Row> rows = {
        {TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}},
        {TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}},
        {TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}},
        {std::string("🍣🍣🍣🍣🍣日本語テキ"), longText, longBytes, TDecimalText{bigDecimal}, std::string("ｶﾀｶ"), int64_t{7},
         freeText},
        {std::string(), std::string(), TBytes{}, TDecimalText{"-0.5"}, std::string("a"), int64_t{0},
         std::string("short")},
        {std::string("x"), std::string("短い"), TBytes{0, 1}, TNull{}, TNull{}, int64_t{-1}, freeText + "!"},
        {TNull{}, longText, TNull{}, TDecimalText{bigDecimal}, std::string("tr"), TNull{}, TNull{}},
    };
    auto insert = m_Conn->CreateQuery();
    insert->SetSql("INSERT INTO t VALUES (:id, :s, :l, :b, :a, :t, :n, :f)");
    for (size_t r = 0; r < rows.size(); ++r) {
        insert->Params().ByName("id").Value = static_cast<int64_t>(r);
        insert->Params().ByName("s").Value = rows[r].shortText;
        insert->Params().ByName("l").Value = rows[r].longText;
        insert->Params().ByName("b").DataType = ftBlob;
        insert->Params().ByName("b").Value = rows[r].bin;
        insert->Params().ByName("a").DataType = ftFMTBcd;
        insert->Params().ByName("a").Value = rows[r].amount;
        insert->Params().ByName("t").Value = rows[r].tiny;
        insert->Params().ByName("n").Value = rows[r].n;
        insert->Params().ByName("f").Value = rows[r].free;
        insert->Execute();
    }
    if (GetParam().Backend == std::string("SQLite"))
        // SQLite keeps a text longer than its column's declared size: the buffer made for that size is too short.
        m_Conn->ExecDirect("UPDATE t SET tiny = 'much longer than three' WHERE id = 6");
    for (int fetchRows : {3, 1, 2}) {
        SCOPED_TRACE(fmt::format("blocks of {}", fetchRows));
        auto ds = Open(Ddl("SELECT id, short, long, bin, amount, tiny, n, free FROM t ORDER BY id",
                           "SELECT id, short, long, bin, amount, tiny, n, free FROM t ORDER BY id",
                           "SELECT id, short, `long`, bin, amount, tiny, n, free FROM t ORDER BY id"),
                       fetchRows);
        for (size_t r = 0; r < rows.size(); ++r, ds->Next()) {
            SCOPED_TRACE(fmt::format("row {}", r));
            ASSERT_FALSE(ds->Eof());
            EXPECT_EQ(ds->Fields(0).AsLargeInt(), static_cast<int64_t>(r));
            const Row& want = rows[r];
            const auto text = [&](int field, const TVariant& v) {
                if (VarIsNull(v))
                    EXPECT_TRUE(ds->Fields(field).IsNull()) << field;
                else
                    EXPECT_EQ(ds->Fields(field).AsString(), std::get<std::string>(v)) << field;
            };
            text(1, want.shortText);
            text(2, want.longText);
            if (VarIsNull(want.bin))
                EXPECT_TRUE(ds->Fields(3).IsNull());
            else
                EXPECT_EQ(ds->Fields(3).AsBytes(), std::get<TBytes>(want.bin));
            if (VarIsNull(want.amount)) {
                EXPECT_TRUE(ds->Fields(4).IsNull());
            } else {
                // Exact: as text, never through a double; trailing zeros of the column's scale aside.
                std::string got = ds->Fields(4).AsString();
                if (got.find('.') != std::string::npos)
                    while (got.back() == '0') got.pop_back();
                EXPECT_EQ(got, std::get<TDecimalText>(want.amount).Text);
            }
            if (r == 6 && GetParam().Backend == std::string("SQLite"))
                EXPECT_EQ(ds->Fields(5).AsString(), "much longer than three");
            else
                text(5, want.tiny);
            if (VarIsNull(want.n))
                EXPECT_TRUE(ds->Fields(6).IsNull());
            else
                EXPECT_EQ(ds->Fields(6).AsLargeInt(), std::get<int64_t>(want.n));
            text(7, want.free);
        }
        EXPECT_TRUE(ds->Eof());
    }
}

// A driver that writes no length for a fixed-width value (MariaDB's for BIT) still gives the value; an unsigned
// BIGINT keeps its upper half.
TEST_P(OdbcBlockFetch, BooleansAndTheWidestIntegersKeepTheirValues)
{
    const bool mysql = GetParam().Backend == std::string("MySQL");
    m_Conn->ExecDirect(Ddl("CREATE TABLE b (id int, flag boolean, big bigint)",
                           "CREATE TABLE b (id int, flag boolean, big bigint)",
                           "CREATE TABLE b (id int, flag bit(1), big bigint unsigned)"));
    const std::string biggest = mysql ? "18446744073709551615" : "9223372036854775807";
    m_Conn->ExecDirect(Ddl("INSERT INTO b VALUES (1, 1, 9223372036854775807), (2, 0, 0), (3, NULL, NULL)",
                           "INSERT INTO b VALUES (1, true, 9223372036854775807), (2, false, 0), (3, NULL, NULL)",
                           "INSERT INTO b VALUES (1, b'1', 18446744073709551615), (2, b'0', 0), (3, NULL, NULL)"));
    for (int fetchRows : {1, 3}) {
        SCOPED_TRACE(fmt::format("blocks of {}", fetchRows));
        auto ds = Open("SELECT flag, big FROM b ORDER BY id", fetchRows);
        const std::pair<const char*, const char*> want[] = {{"1", biggest.c_str()}, {"0", "0"}, {nullptr, nullptr}};
        for (const auto& [flag, big] : want) {
            ASSERT_FALSE(ds->Eof());
            if (flag == nullptr) {
                EXPECT_TRUE(ds->Fields(0).IsNull());
                EXPECT_TRUE(ds->Fields(1).IsNull());
            } else {
                EXPECT_EQ(ds->Fields(0).AsLargeInt(), flag[0] - '0');
                EXPECT_EQ(ds->Fields(1).AsString(), big);
            }
            ds->Next();
        }
        EXPECT_TRUE(ds->Eof());
    }
}

// Rows of long values the size of which no column declares: after a first small block the blocks, psqlODBC's from
// the server and the program's, hold as many rows as fit a fixed number of bytes, however many the settings allow;
// a Fetch the connection string names is the user's and stays.
TEST_P(OdbcBlockFetch, WideRowsComeInBlocksOfBoundedBytes)
{
    if (std::string(GetParam().Backend) != "PostgreSQL") GTEST_SKIP() << "psqlODBC's blocks";
    constexpr int kRows = 20, kBytes = 1 << 19;
    m_Conn->ExecDirect(fmt::format("CREATE TABLE w AS SELECT g AS id, repeat(chr(64 + g), {}) AS body FROM "
                                   "generate_series(1, {}) g",
                                   kBytes, kRows));
    auto ds = Open("SELECT id, body FROM w ORDER BY id", 1000);
    auto* odbc = dynamic_cast<odbc::OdbcDataSet*>(ds.get());
    ASSERT_NE(odbc, nullptr);
    EXPECT_EQ(odbc->RowsPerFetch(), odbc::kFirstBlockRows);
    int rows = 0;
    for (; !ds->Eof(); ds->Next()) {
        ++rows;
        ASSERT_EQ(ds->Fields(0).AsLargeInt(), rows);
        const std::string body = ds->Fields(1).AsString();
        ASSERT_EQ(body.size(), static_cast<size_t>(kBytes));
        EXPECT_EQ(body.front(), static_cast<char>(64 + rows));
        if (rows == kRows) {
            // The blocks after the first: as many rows as fit the bytes of one block.
            EXPECT_GE(odbc->RowsPerFetch(), 1u);
            EXPECT_LE(odbc->RowsPerFetch() * kBytes, 8u << 20);
        }
    }
    EXPECT_EQ(rows, kRows);
    // psqlODBC's own block: sized with the program's unless the string named a Fetch.
    SQLINTEGER driverRows = 0;
    auto& conn = dynamic_cast<odbc::OdbcConnection&>(*m_Conn);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(conn.Dbc(), 65541, &driverRows, SQL_IS_INTEGER, nullptr)));
    if (std::string_view(GetParam().Extra).find("Fetch=3") != std::string_view::npos)
        EXPECT_EQ(driverRows, 3);
    else
        EXPECT_EQ(static_cast<size_t>(driverRows), odbc->RowsPerFetch());
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcBlockFetch, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<Driver>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace kdn2::test
