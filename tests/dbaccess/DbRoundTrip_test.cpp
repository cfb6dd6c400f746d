// One typed round-trip table run on every back end: values bound as parameters come back unchanged, with empty
// text kept apart from NULL. Then what both database servers must do alike, run on each with its own dialect.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/DateTimes.h"

namespace kdn2::test {
namespace {

// One column of the table: its type on each back end and how bound and read values are compared.
enum class Kind { Int, Decimal, Float, Text, Bytes, Date, Time, DateTime, Boolean };

struct Column {
    const char* Name;
    Kind ValueKind;
    TFieldType ParamType;
    std::map<std::string, std::string> Ddl;
};

const std::vector<Column>& Columns()
{
    static const std::vector<Column> columns = {
        {"i16",
         Kind::Int,
         ftSmallint,
         {{"SQLite", "SMALLINT"}, {"PostgreSQL", "smallint"}, {"MySQL", "smallint"}, {"InterBase", "SMALLINT"}}},
        {"i32",
         Kind::Int,
         ftInteger,
         {{"SQLite", "INT4"}, {"PostgreSQL", "integer"}, {"MySQL", "int"}, {"InterBase", "INTEGER"}}},
        {"i64",
         Kind::Int,
         ftLargeint,
         {{"SQLite", "BIGINT"}, {"PostgreSQL", "bigint"}, {"MySQL", "bigint"}, {"InterBase", "BIGINT"}}},
        {"amount",
         Kind::Decimal,
         ftFMTBcd,
         {{"SQLite", "NUMERIC(20,6)"},
          {"PostgreSQL", "numeric(20,6)"},
          {"MySQL", "decimal(20,6)"},
          {"InterBase", "NUMERIC(18,6)"}}},
        {"f64",
         Kind::Float,
         ftFloat,
         {{"SQLite", "DOUBLE"},
          {"PostgreSQL", "double precision"},
          {"MySQL", "double"},
          {"InterBase", "DOUBLE PRECISION"}}},
        {"txt",
         Kind::Text,
         ftWideString,
         {{"SQLite", "VARCHAR(100)"},
          {"PostgreSQL", "varchar(100)"},
          {"MySQL", "varchar(100)"},
          {"InterBase", "VARCHAR(100)"}}},
        {"memo",
         Kind::Text,
         ftWideMemo,
         {{"SQLite", "TEXT"}, {"PostgreSQL", "text"}, {"MySQL", "longtext"}, {"InterBase", "BLOB SUB_TYPE TEXT"}}},
        {"bin",
         Kind::Bytes,
         ftBlob,
         {{"SQLite", "BLOB"}, {"PostgreSQL", "bytea"}, {"MySQL", "longblob"}, {"InterBase", "BLOB SUB_TYPE BINARY"}}},
        {"d",
         Kind::Date,
         ftDate,
         {{"SQLite", "DATE"}, {"PostgreSQL", "date"}, {"MySQL", "date"}, {"InterBase", "DATE"}}},
        {"tm",
         Kind::Time,
         ftTime,
         {{"SQLite", "TIME"}, {"PostgreSQL", "time(3)"}, {"MySQL", "time(3)"}, {"InterBase", "TIME"}}},
        {"ts",
         Kind::DateTime,
         ftDateTime,
         {{"SQLite", "DATETIME"},
          {"PostgreSQL", "timestamp(3)"},
          {"MySQL", "datetime(3)"},
          {"InterBase", "TIMESTAMP"}}},
        {"b",
         Kind::Boolean,
         ftBoolean,
         {{"SQLite", "BOOLEAN"}, {"PostgreSQL", "boolean"}, {"MySQL", "boolean"}, {"InterBase", "BOOLEAN"}}},
    };
    return columns;
}

TBytes Bytes(std::initializer_list<int> values)
{
    TBytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Rows in column order: hard values, empty values, nulls, the other end of each range.
const std::vector<std::vector<TVariant>>& Rows()
{
    static const std::vector<std::vector<TVariant>> rows = {
        {int64_t{-32768}, int64_t{2147483647}, int64_t{INT64_MIN}, TDecimalText{"1234567.891234"}, 0.1,
         std::string("It's \"quoted\" :not_a_marker"), std::string("日本語のテキスト\r\n二行目 🍣"),
         Bytes({0x00, 0xFF, 0x5C, 0x27, 0x0A, 0x80}), Dt(2024, 2, 29), Dt(0, 0, 0, 23, 59, 58, 999),
         Dt(1999, 12, 31, 23, 59, 59, 123), true},
        {int64_t{0}, int64_t{0}, int64_t{0}, TDecimalText{"0"}, 0.0, std::string(), std::string(), TBytes{},
         Dt(1970, 1, 1), Dt(0, 0, 0, 0, 0, 0, 0), Dt(2000, 1, 1, 0, 0, 0, 1), false},
        {TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}},
        {int64_t{32767}, int64_t{-2147483647 - 1}, int64_t{INT64_MAX}, TDecimalText{"-0.000001"}, -1.5e300,
         std::string("ｶﾀｶﾅ and 'single' \\ backslash"), std::string(5000, 'x'), TBytes(70000, 0xAB), Dt(1, 1, 1),
         Dt(0, 0, 0, 12, 0, 0, 500), Dt(9999, 12, 31, 23, 59, 59, 999), true},
    };
    return rows;
}

// Decimal text without trailing zeros after the point, so "-0.500000" and "-0.5" compare equal.
std::string NormalDecimal(std::string s)
{
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

void ExpectSame(const TField& field, const TVariant& expected, Kind kind, const std::string& where)
{
    SCOPED_TRACE(where);
    if (VarIsNull(expected)) {
        EXPECT_TRUE(field.IsNull()) << field.AsString();
        return;
    }
    ASSERT_FALSE(field.IsNull());
    switch (kind) {
    case Kind::Int: EXPECT_EQ(field.AsLargeInt(), std::get<int64_t>(expected)); break;
    case Kind::Decimal:
        if (auto* d = std::get_if<double>(&field.Value())) {
            // A database without exact decimals keeps 15 digits, which these values stay within.
            EXPECT_DOUBLE_EQ(*d, std::stod(std::get<TDecimalText>(expected).Text));
        } else {
            EXPECT_EQ(NormalDecimal(field.AsString()), NormalDecimal(std::get<TDecimalText>(expected).Text));
        }
        break;
    case Kind::Float: EXPECT_EQ(field.AsFloat(), std::get<double>(expected)); break;
    case Kind::Text: EXPECT_EQ(field.AsString(), std::get<std::string>(expected)); break;
    case Kind::Bytes: EXPECT_EQ(field.AsBytes(), std::get<TBytes>(expected)); break;
    case Kind::Boolean: EXPECT_EQ(field.AsBoolean(), std::get<bool>(expected)); break;
    case Kind::Date:
    case Kind::Time:
    case Kind::DateTime: {
        const auto* got = std::get_if<TDateTimeValue>(&field.Value());
        ASSERT_NE(got, nullptr) << "not a date-time value: " << field.AsString();
        const auto& want = std::get<TDateTimeValue>(expected);
        if (kind != Kind::Time) {
            EXPECT_EQ(got->Year, want.Year);
            EXPECT_EQ(got->Month, want.Month);
            EXPECT_EQ(got->Day, want.Day);
        }
        if (kind != Kind::Date) {
            EXPECT_EQ(got->Hour, want.Hour);
            EXPECT_EQ(got->Minute, want.Minute);
            EXPECT_EQ(got->Second, want.Second);
            EXPECT_EQ(got->Nanosecond / 1000000, want.Nanosecond / 1000000);
        }
        break;
    }
    }
}

// The back end a case runs on, and whose column types it uses: "ODBC-PostgreSQL" is the PostgreSQL server reached
// through its ODBC driver.
std::string DialectOf(const std::string& param) { return param.starts_with("ODBC-") ? param.substr(5) : param; }

class DbRoundTrip : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        const std::string backend = GetParam();
        if (DialectOf(backend) == "SQLite") {
            char pattern[] = "/tmp/kdn2-roundtrip-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_Dir = pattern;
            TDbConnectParams p;
            p.Database = (m_Dir / "t.db").string();
            if (backend == "SQLite") {
                p.ProviderName = "SQLite";
                p.SpecificOptions.Set("ForceCreateDatabase", "True");
            } else {
                p.ProviderName = "ODBC";
                p.SpecificOptions.Set("ConnectionString", "Driver=SQLite3;Database=" + p.Database);
            }
            m_Own = CreateDbConnection(p.ProviderName);
            m_Own->Open(p);
            m_Conn = m_Own.get();
            return;
        }
        KDN2_OPEN_SERVER_OR_SKIP(m_Db, DialectOf(backend));
        m_Conn = &m_Db.Conn();
        if (backend.starts_with("ODBC-")) {
            m_Own = OpenOdbcTo(m_Db);
            m_Conn = m_Own.get();
        }
    }
    void TearDown() override
    {
        m_Own.reset();
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    }
    TDbConnection* m_Conn = nullptr;
    ScratchDb m_Db;
    std::unique_ptr<TDbConnection> m_Own;
    std::filesystem::path m_Dir;
};

// Creates table rt with every column of the table and inserts its rows bound as parameters; the column list.
std::string FillRoundTripTable(TDbConnection& conn, const std::string& backend)
{
    std::string ddl = "CREATE TABLE rt (id int PRIMARY KEY";
    std::string names = "id", markers = ":id";
    for (const auto& c : Columns()) {
        ddl += fmt::format(", {} {}", c.Name, c.Ddl.at(backend));
        names += std::string(",") + c.Name;
        markers += std::string(",:") + c.Name;
    }
    conn.ExecDirect(ddl + ")");

    auto insert = conn.CreateQuery();
    insert->SetSql(fmt::format("INSERT INTO rt ({}) VALUES ({})", names, markers));
    EXPECT_EQ(insert->Params().Count(), static_cast<int>(Columns().size()) + 1);
    for (size_t r = 0; r < Rows().size(); ++r) {
        insert->Params().ByName("id").Value = static_cast<int64_t>(r);
        for (size_t c = 0; c < Columns().size(); ++c) {
            TDbParam& p = insert->Params().ByName(Columns()[c].Name);
            p.DataType = Columns()[c].ParamType;
            p.Value = Rows()[r][c];
        }
        EXPECT_EQ(insert->Execute(), 1) << "row " << r;
    }
    return names;
}

// Reads table rt back in blocks of fetchRows (0: the back end's own way) and compares every value.
void ExpectRoundTripRows(TDbConnection& conn, const std::string& backend, const std::string& names, int fetchRows)
{
    auto select = conn.CreateQuery();
    select->SetSql("SELECT " + names + " FROM rt ORDER BY id");
    select->SetFetchRows(fetchRows);
    auto ds = select->Open();
    for (size_t r = 0; r < Rows().size(); ++r) {
        ASSERT_FALSE(ds->Eof()) << "row " << r;
        EXPECT_EQ(ds->Fields(0).AsLargeInt(), static_cast<int64_t>(r));
        for (size_t c = 0; c < Columns().size(); ++c)
            ExpectSame(ds->Fields(static_cast<int>(c) + 1), Rows()[r][c], Columns()[c].ValueKind,
                       fmt::format("{} row {} column {}", backend, r, Columns()[c].Name));
        ds->Next();
    }
    EXPECT_TRUE(ds->Eof());
}

TEST_P(DbRoundTrip, TypedValuesComeBackUnchanged)
{
    const std::string backend = DialectOf(GetParam());
    const std::string names = FillRoundTripTable(*m_Conn, backend);
    ExpectRoundTripRows(*m_Conn, backend, names, 0);
}

// Rows read in blocks (a back end that binds buffers per block converts each type its own way there): a block
// of three and the last row alone, and the whole table in one block.
TEST_P(DbRoundTrip, TypedValuesComeBackUnchangedInBlocks)
{
    const std::string backend = DialectOf(GetParam());
    const std::string names = FillRoundTripTable(*m_Conn, backend);
    for (int fetchRows : {3, 1000}) {
        SCOPED_TRACE(fmt::format("blocks of {}", fetchRows));
        ExpectRoundTripRows(*m_Conn, backend, names, fetchRows);
    }
}

TEST_P(DbRoundTrip, ColumnsAreTypedByTheirDeclaredType)
{
    const std::string backend = DialectOf(GetParam());
    std::string ddl = "CREATE TABLE rt (id int";
    for (const auto& c : Columns()) ddl += fmt::format(", {} {}", c.Name, c.Ddl.at(backend));
    m_Conn->ExecDirect(ddl + ")");
    auto q = m_Conn->CreateQuery();
    q->SetSql("SELECT * FROM rt");
    auto ds = q->Open();
    EXPECT_TRUE(ds->Eof());
    // SQLite's ODBC driver reports a NUMERIC column as the floats SQLite keeps in it.
    const bool odbcSqlite = GetParam() == "ODBC-SQLite";
    const std::map<std::string, std::vector<TFieldType>> expected = {
        {"i64", {ftLargeint}},
        {"amount", odbcSqlite ? std::vector<TFieldType>{ftFMTBcd, ftFloat} : std::vector<TFieldType>{ftFMTBcd}},
        {"f64", {ftFloat}},
        {"txt", {ftWideString}},
        {"bin", {ftBlob}},
        {"d", {ftDate}},
        {"tm", {ftTime}},
        {"ts", {ftDateTime}},
        // MySQL's BOOLEAN is TINYINT(1), read as the number it is.
        {"b", {ftBoolean, ftSmallint}},
    };
    for (const auto& [name, types] : expected) {
        TField* f = ds->FindField(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_NE(std::find(types.begin(), types.end(), f->DataType()), types.end()) << name << " " << f->DataType();
    }
    EXPECT_EQ(ds->FieldByName("txt").Size(), 100);
}

// A client library reads a statement only up to a NUL; "delete from t<NUL> where ..." must not empty the table.
TEST_P(DbRoundTrip, AStatementHoldingANulIsRefusedBeforeItRuns)
{
    using namespace std::string_literals;
    m_Conn->ExecDirect("CREATE TABLE t (id int)");
    m_Conn->ExecDirect("INSERT INTO t VALUES (1)");
    m_Conn->ExecDirect("INSERT INTO t VALUES (2)");
    const struct {
        std::string sql, message;
    } cases[] = {
        {"DELETE FROM t\0 WHERE id = 1"s, "The statement holds a NUL character at line 1, position 14; it is not run."},
        {"DELETE FROM t -- x\r\n  -- a\0b\r\n WHERE id = 1"s,
         "The statement holds a NUL character at line 2, position 7; it is not run."},
    };
    for (const auto& c : cases) {
        auto q = m_Conn->CreateQuery();
        try {
            q->SetSql(c.sql);
            q->Execute();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM t"), "2");
    }
}

// Each client library words this differently, or runs nothing and says only "syntax error": one message names it.
TEST_P(DbRoundTrip, TwoStatementsInOneCallGiveOneMessageEverywhere)
{
    m_Conn->ExecDirect("CREATE TABLE t (id int)");
    const struct {
        std::string sql;
        int position;
    } cases[] = {
        {"INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)", 27},
        {"INSERT INTO t VALUES (';'); /* ; */ -- ;\n  UPDATE t SET id = 3", 44},
    };
    for (const auto& c : cases) {
        auto q = m_Conn->CreateQuery();
        q->SetSql(c.sql);
        try {
            q->Execute();
            ADD_FAILURE() << "no error: " << c.sql;
        } catch (const EDbError& e) {
            EXPECT_EQ(std::string(e.what()), MoreThanOneStatementMessage(e.Position())) << c.sql;
            EXPECT_EQ(e.Position(), c.position) << c.sql;
        }
    }
    EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM t"), "0");
    // A ";" at the end is no second statement.
    auto q = m_Conn->CreateQuery();
    q->SetSql("INSERT INTO t VALUES (4); -- done");
    EXPECT_EQ(q->Execute(), 1);
}

// A catalogue reader falls back over a missing object, privilege or feature and over nothing else: each back end
// reads the cause from its own codes, and a syntax error or a broken key is no missing object.
TEST_P(DbRoundTrip, ErrorsSayWhetherTheObjectIsMissing)
{
    const std::string backend = GetParam();
    m_Conn->ExecDirect("CREATE TABLE t (id int NOT NULL PRIMARY KEY)");
    m_Conn->ExecDirect("INSERT INTO t VALUES (1)");
    const std::string dual = DialectOf(backend) == "InterBase" ? " FROM rdb$database" : "";
    const struct {
        std::string sql;
        TDbErrorKind kind;
    } cases[] = {
        {"SELECT * FROM no_such_table", TDbErrorKind::MissingObject},
        {"SELECT no_such_column FROM t", TDbErrorKind::MissingObject},
        {"SELECT no_such_function(1)" + dual, TDbErrorKind::MissingObject},
        {"SELEC 1" + dual, TDbErrorKind::Other},
        {"INSERT INTO t VALUES (1)", TDbErrorKind::Other},
    };
    for (const auto& c : cases) {
        TDbErrorKind expected = c.kind;
        // The SQLite ODBC driver answers HY000 to every failure, and MySQL's answers a missing function with the
        // 42000 of a syntax error: neither tells a missing object from anything else.
        if (backend == "ODBC-SQLite" || (backend == "ODBC-MySQL" && c.sql.starts_with("SELECT no_such_function")))
            expected = TDbErrorKind::Other;
        try {
            auto q = m_Conn->CreateQuery();
            q->SetSql(c.sql);
            q->Execute();
            ADD_FAILURE() << "no error: " << c.sql;
        } catch (const EDbError& e) {
            EXPECT_EQ(e.Kind(), expected) << c.sql << ": " << e.what() << " (" << e.SqlState() << ")";
        }
    }
}

// An array execution inside the caller's transaction is a savepoint of it: a failing row takes back the array's
// rows only, the caller's own work before it stays, and the transaction stays open; outside one, the array's own
// transaction leaves nothing. Where the driver takes parameter arrays, the failed array runs again row by row.
TEST_P(DbRoundTrip, AFailedArrayTakesBackItsOwnRowsOnly)
{
    m_Conn->ExecDirect("CREATE TABLE u (id int PRIMARY KEY, name varchar(20))");
    for (const bool callers : {false, true}) {
        SCOPED_TRACE(callers ? "inside the caller's transaction" : "in a transaction of its own");
        if (callers) {
            m_Conn->StartTransaction(dilReadCommitted, false);
            m_Conn->ExecDirect("INSERT INTO u (id, name) VALUES (100, 'caller')");
        }
        auto q = m_Conn->CreateQuery();
        q->SetSql("INSERT INTO u (id, name) VALUES (:id, :name)");
        q->Params().ByName("id").ArrayValues = {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{1}, int64_t{5}};
        q->Params().ByName("name").ArrayValues = {std::string("一"), std::string("二"), TNull{}, std::string("四"),
                                                  std::string("五")};
        try {
            q->ExecuteArray(5);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            const std::string message = e.what();
            EXPECT_TRUE(message.ends_with(" (array row 4)")) << message;
        }
        EXPECT_EQ(m_Conn->InTransaction(), callers);
        EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM u"), callers ? "1" : "0");
        // The same connection takes the corrected rows at once (their count is the database's own: psqlODBC's row
        // count of a parameter array is that of its last row).
        q->Params().ByName("id").ArrayValues[3] = int64_t{4};
        q->ExecuteArray(5);
        if (callers) m_Conn->Commit();
        EXPECT_FALSE(m_Conn->InTransaction());
        EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM u"), callers ? "6" : "5");
        EXPECT_EQ(Scalar(*m_Conn, "SELECT name FROM u WHERE id = 4"), "四");
        m_Conn->ExecDirect("DELETE FROM u");
    }
}

// Binary values of every length in one parameter array each keep their own bytes (a driver that bound every row
// with the first row's length stored them cut or padded): judged by the database against the same values written
// as literals.
TEST_P(DbRoundTrip, ArraysOfBinaryValuesKeepEachRowsLength)
{
    const std::string dialect = DialectOf(GetParam());
    if (dialect == "InterBase") GTEST_SKIP() << "no binary literal to compare with";
    const std::string type = dialect == "PostgreSQL" ? "bytea" : dialect == "MySQL" ? "longblob" : "blob";
    m_Conn->ExecDirect("CREATE TABLE bin (id int PRIMARY KEY, b " + type + ")");
    m_Conn->ExecDirect("CREATE TABLE lit (id int PRIMARY KEY, b " + type + ")");
    std::vector<TBytes> values;
    for (int n = 0; n < 40; ++n) values.emplace_back(static_cast<size_t>(n), static_cast<uint8_t>(0x41 + n % 26));
    values.push_back(Bytes({0x00, 0xFF, 0x41}));
    values.push_back(Bytes({0x0D, 0x0A}));
    values.push_back(TBytes(9000, 0x00));
    values.push_back(Bytes({0xFF}));
    auto q = m_Conn->CreateQuery();
    q->SetSql("INSERT INTO bin (id, b) VALUES (:id, :b)");
    for (size_t i = 0; i < values.size(); ++i) {
        q->Params().ByName("id").ArrayValues.emplace_back(static_cast<int64_t>(i));
        q->Params().ByName("b").ArrayValues.emplace_back(values[i]);
        std::string hex;
        for (const uint8_t byte : values[i]) hex += fmt::format("{:02X}", byte);
        m_Conn->ExecDirect(fmt::format("INSERT INTO lit (id, b) VALUES ({}, {})", i,
                                       dialect == "PostgreSQL" ? "'\\x" + hex + "'::bytea" : "X'" + hex + "'"));
    }
    q->ExecuteArray(static_cast<int>(values.size()));
    EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM bin"), std::to_string(values.size()));
    EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM (SELECT id, b FROM lit EXCEPT SELECT id, b FROM bin) x"), "0");
    EXPECT_EQ(Scalar(*m_Conn, "SELECT count(*) FROM (SELECT id, b FROM bin EXCEPT SELECT id, b FROM lit) x"), "0");
}

// Every metadata kind answers, under its name in any case, with the fields that kind carries; a kind no back end
// knows fails naming itself.
TEST_P(DbRoundTrip, EveryMetadataKindAnswersWithItsOwnFields)
{
    const struct {
        const char* kind;
        std::vector<const char*> fields;
    } cases[] = {
        {"tables", {"TABLE_NAME", "TABLE_TYPE"}},
        {"COLUMNS", {"COLUMN_NAME", "DATA_TYPE", "DEFAULT_VALUE"}},
        {"constraints", {"CONSTRAINT_NAME", "CONSTRAINT_TYPE"}},
        {"ConstraintColumns", {"CONSTRAINT_NAME", "COLUMN_POSITION"}},
        {"indexes", {"INDEX_NAME", "UNIQUE"}},
        {"IndexColumns", {"INDEX_NAME", "COLUMN_POSITION", "SORT_ORDER"}},
        {"procedures", {"PROCEDURE_NAME", "PROCEDURE_TYPE"}},
        {"PROCEDUREPARAMETERS", {"PARAMETER_NAME", "DIRECTION"}},
    };
    m_Conn->ExecDirect("CREATE TABLE k (id int PRIMARY KEY, name varchar(20))");
    // ODBC's catalog functions for keys and indexes need a table.
    TDbOptions r;
    r.Set("TABLE_NAME", "k");
    r.Set("PROCEDURE_NAME", "k");
    for (const auto& c : cases) {
        auto ds = m_Conn->OpenMetaData(c.kind, r);
        for (const char* field : c.fields) EXPECT_NE(ds->FindField(field), nullptr) << c.kind << " " << field;
    }
    try {
        m_Conn->OpenMetaData("triggers", {});
        ADD_FAILURE() << "no error";
    } catch (const EDbError& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown metadata kind 'triggers'.");
        EXPECT_EQ(e.Backend(), m_Conn->BackendName());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DbRoundTrip,
                         ::testing::Values("SQLite", "PostgreSQL", "MySQL", "InterBase", "ODBC-SQLite",
                                           "ODBC-PostgreSQL", "ODBC-MySQL"),
                         [](const auto& info) { return ReplaceTextAll(info.param, "-", "_"); });

// What the two database servers answer differently to the same test: statements in each one's own dialect, and
// how each one ends a cancelled or timed-out statement.
struct ServerTraits {
    std::string Backend;
    // A wrong password: a phrase of the server's message and its error number (0: the server gives none).
    const char* WrongPasswordText;
    int WrongPasswordCode;
    // Make table n with the numbers 1 to 5000 in column v.
    std::vector<std::string> FillNumbers;
    // What "UPDATE n SET v = v WHERE v <= 10" reports: rows found, or rows changed.
    int64_t UnchangedUpdateCount;
    // A statement that sleeps for 30 seconds and what a cancel does to it: an error with this state or number, or
    // (MariaDB) the value 1 as the result of the sleep.
    const char* SleepSql;
    const char* CancelSqlState;
    int CancelCode;
    bool CancelledSleepReturnsOne;
    // A statement the time-out must break off with an error, and what it needs first. A sleep will not do on
    // MariaDB: the interrupt ends it with a value, not an error.
    std::vector<std::string> SlowSetup;
    const char* SlowSql;
    // Whether the time-out is checked on a set opened from the statement rather than on running it.
    bool SlowSqlOpened;
    // Array execution: the table, the rows sent (PostgreSQL: more than one pipeline batch), the row index made to
    // fail with a duplicate key, the hex text of a blob and how a duplicate key is reported.
    const char* ArrayTableDdl;
    int ArrayRows;
    int DuplicateAt;
    const char* HexSql;
    const char* Hex;
    const char* DuplicateSqlState;
    int DuplicateCode;
    // Metadata: tables parent and child (and on PostgreSQL a view the table types leave out), and a routine with
    // one IN and one OUT parameter.
    std::vector<std::string> MetadataDdl;
    const char* TableTypes;
    const char* Routine;
    const char* RoutineType;
    // What a SELECT of constants needs after it (Firebird selects from a table).
    const char* FromNothing;
};

const std::vector<ServerTraits>& Servers()
{
    static const std::vector<ServerTraits> servers = {
        {"PostgreSQL",
         "password authentication failed",
         0,
         {"CREATE TABLE n AS SELECT g AS v FROM generate_series(1, 5000) g"},
         10,
         "SELECT pg_sleep(30)",
         "57014",
         0,
         false,
         {},
         "SELECT pg_sleep(30)",
         false,
         "CREATE TABLE a (id int PRIMARY KEY, name text, data bytea)",
         2500,
         1500,
         "SELECT encode(data, 'hex') FROM a WHERE id = 258",
         "0200ff",
         "23505",
         0,
         {"CREATE TABLE parent (id int CONSTRAINT parent_pk PRIMARY KEY, code varchar(10) UNIQUE)",
          "CREATE TABLE child (id int, parent_id int REFERENCES parent (id), amount numeric(12,3) NOT NULL)",
          "CREATE VIEW v AS SELECT id FROM child",
          "CREATE FUNCTION f(a int, OUT b text) AS $$ SELECT a::text $$ LANGUAGE sql"},
         "TABLE",
         "f",
         "FUNCTION",
         ""},
        {"MySQL",
         "Access denied",
         1045,
         {"CREATE TABLE n (v int PRIMARY KEY)", "INSERT INTO n SELECT seq FROM seq_1_to_5000"},
         0,
         "SELECT SLEEP(30) AS s, 1 AS x",
         "",
         1317,
         true,
         {"CREATE TABLE big (v int)", "INSERT INTO big SELECT seq FROM seq_1_to_3000"},
         "SELECT count(*) FROM big a, big b, big c WHERE a.v + b.v + c.v = -1",
         true,
         "CREATE TABLE a (id int PRIMARY KEY, name varchar(20), data blob) ENGINE=InnoDB",
         500,
         300,
         "SELECT hex(data) FROM a WHERE id = 258",
         "0200FF",
         "",
         1062,
         {"CREATE TABLE parent (id int PRIMARY KEY, code varchar(10) UNIQUE)",
          "CREATE TABLE child (id int, parent_id int, amount decimal(12,3) NOT NULL, "
          "FOREIGN KEY (parent_id) REFERENCES parent (id))",
          "CREATE PROCEDURE p(IN a int, OUT b varchar(10)) SET b = a"},
         "TABLE,VIEW",
         "p",
         "PROCEDURE",
         ""},
        // Firebird: names quoted in lower case, as the other servers store them; no sleep, so a join that runs
        // for minutes stands in for one.
        {"InterBase",
         "Your user name and password are not defined",
         -902,
         {"CREATE TABLE n (v int)", "EXECUTE BLOCK AS DECLARE i INT = 1; BEGIN WHILE (i <= 5000) DO BEGIN "
                                    "INSERT INTO n VALUES (:i); i = i + 1; END END"},
         10,
         "SELECT count(*) FROM rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d",
         "HY008",
         0,
         false,
         {},
         "SELECT count(*) FROM rdb$fields a, rdb$fields b, rdb$fields c, rdb$fields d",
         true,
         "CREATE TABLE a (id int PRIMARY KEY, name varchar(20), data blob)",
         2500,
         1500,
         "SELECT ascii_val(cast(substring(data FROM 1 FOR 1) AS char(1) CHARACTER SET octets)) || ',' || "
         "ascii_val(cast(substring(data FROM 2 FOR 1) AS char(1) CHARACTER SET octets)) || ',' || "
         "ascii_val(cast(substring(data FROM 3 FOR 1) AS char(1) CHARACTER SET octets)) FROM a WHERE id = 258",
         "2,0,255",
         "23000",
         -803,
         {"CREATE TABLE \"parent\" (\"id\" int NOT NULL CONSTRAINT \"parent_pk\" PRIMARY KEY, "
          "\"code\" varchar(10) UNIQUE)",
          "CREATE TABLE \"child\" (\"id\" int, \"parent_id\" int REFERENCES \"parent\" (\"id\"), "
          "\"amount\" numeric(12,3) NOT NULL)",
          "CREATE VIEW \"v\" AS SELECT \"id\" FROM \"child\"",
          "CREATE PROCEDURE \"p\" (a int) RETURNS (b varchar(10)) AS BEGIN b = a; END"},
         "TABLE",
         "p",
         "PROCEDURE",
         " FROM rdb$database"},
    };
    return servers;
}

// Failures name the back end, not the bytes of its traits.
void PrintTo(const ServerTraits& t, std::ostream* os) { *os << t.Backend; }

// A server error carries the state (PostgreSQL) or the number (MySQL) the traits give.
void ExpectCode(const EDbError& e, const std::string& sqlState, int code)
{
    if (!sqlState.empty()) {
        EXPECT_EQ(e.SqlState(), sqlState) << e.what();
    }
    if (code != 0) {
        EXPECT_EQ(e.NativeCode(), code) << e.what();
    }
}

class ServerBackend : public ::testing::TestWithParam<ServerTraits> {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, GetParam().Backend); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    ScratchDb m_Db;
};

TEST_P(ServerBackend, WrongPasswordFailsWithTheServersMessage)
{
    const ServerTraits& t = GetParam();
    TDbConnectParams p = m_Db.Params();
    p.Password += "x";
    auto c = CreateDbConnection(t.Backend);
    try {
        c->Open(p);
        FAIL() << "connected with a wrong password";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find(t.WrongPasswordText), std::string::npos) << e.what();
        EXPECT_EQ(e.Backend(), t.Backend);
        EXPECT_EQ(std::string(e.what()).find(p.Password), std::string::npos) << "the password is shown";
        ExpectCode(e, "", t.WrongPasswordCode);
    }
    EXPECT_FALSE(c->Connected());
}

TEST_P(ServerBackend, StreamingSetsLetOtherCommandsRunAndStopAtTheirLimit)
{
    const ServerTraits& t = GetParam();
    for (const auto& sql : t.FillNumbers) Conn().ExecDirect(sql);
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT v FROM n ORDER BY v");
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    ds->Next();
    // Another command while rows still stream: the set keeps its rows and the command runs.
    EXPECT_EQ(Conn().ExecDirect("UPDATE n SET v = v + 0 WHERE v <= 10"), t.UnchangedUpdateCount);
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM n"), "5000");
    int64_t expected = 2, count = 1;
    for (; !ds->Eof(); ds->Next(), ++count) ASSERT_EQ(ds->Fields(0).AsLargeInt(), expected++);
    EXPECT_EQ(count, 5000);

    // The limit counts whole fetch blocks; closing early leaves the connection usable.
    q->SetFetchRows(300);
    q->SetMaxRecords(1000);
    auto limited = q->Open();
    int rows = 0;
    for (; !limited->Eof(); limited->Next()) ++rows;
    EXPECT_EQ(rows, 1200);
    auto early = q->Open();
    early->Close();
    EXPECT_EQ(Scalar(Conn(), std::string("SELECT 7") + t.FromNothing), "7");
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM n"), "5000");
}

// Whether the session numbered session runs a statement now (MySQL: as text or prepared), as the server's own list
// shows it to watcher; each look in a transaction of its own, as Firebird's list is fixed for a transaction.
bool SessionRuns(TDbConnection& watcher, const std::string& backend, const std::string& session)
{
    const std::string sql =
        backend == "PostgreSQL" ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid = " + session
        : backend == "MySQL"
            ? "SELECT count(*) FROM information_schema.processlist WHERE command IN ('Query', "
              "'Execute') AND id = " +
                  session
            : "SELECT count(*) FROM mon$statements WHERE mon$state = 1 AND mon$attachment_id = " + session;
    const bool runs = Scalar(watcher, sql) != "0";
    if (watcher.InTransaction()) watcher.Commit();
    return runs;
}

TEST_P(ServerBackend, CancelAndTimeOutBreakOffARunningStatement)
{
    const ServerTraits& t = GetParam();
    // The cancel goes once the server runs the statement: one sent before would find nothing to break off.
    const std::string session = Scalar(Conn(), t.Backend == "PostgreSQL" ? "SELECT pg_backend_pid()"
                                               : t.Backend == "MySQL"    ? "SELECT connection_id()"
                                                                      : "SELECT current_connection FROM rdb$database");
    if (Conn().InTransaction()) Conn().Commit();
    auto watcher = CreateDbConnection(t.Backend);
    watcher->Open(m_Db.Params());
    auto q = Conn().CreateQuery();
    q->SetSql(t.SleepSql);
    std::thread canceller([&] {
        for (int i = 0; i < 3000 && !SessionRuns(*watcher, t.Backend, session); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Conn().Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        auto ds = q->Open();
        if (!t.CancelledSleepReturnsOne) {
            ADD_FAILURE() << "not cancelled";
        } else if (!ds->Eof()) {
            EXPECT_EQ(ds->Fields(0).AsLargeInt(), 1);
        }
    } catch (const EDbError& e) {
        ExpectCode(e, t.CancelSqlState, t.CancelCode);
    }
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    for (const auto& sql : t.SlowSetup) Conn().ExecDirect(sql);
    // The query that was cancelled runs again, now under a time-out.
    q->SetSql(t.SlowSql);
    q->SetCommandTimeout(1);
    try {
        if (t.SlowSqlOpened) {
            q->Open();
        } else {
            q->Execute();
        }
        ADD_FAILURE() << "no time-out";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("time-out of 1 seconds"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar(Conn(), std::string("SELECT 2") + t.FromNothing), "2");
}

TEST_P(ServerBackend, ArrayExecutionIsOneUnitOfWork)
{
    const ServerTraits& t = GetParam();
    const int rows = t.ArrayRows;
    Conn().ExecDirect(t.ArrayTableDdl);
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO a (id, name, data) VALUES (:id, :name, :data)");
    for (int i = 0; i < rows; ++i) {
        q->Params().ByName("id").ArrayValues.emplace_back(int64_t{i});
        q->Params().ByName("name").ArrayValues.emplace_back(i % 7 == 0 ? TVariant{TNull{}}
                                                                       : TVariant{"名前" + std::to_string(i)});
        q->Params().ByName("data").ArrayValues.emplace_back(TBytes{static_cast<uint8_t>(i), 0, 0xFF});
    }
    const std::string count = std::to_string(rows);
    EXPECT_EQ(q->ExecuteArray(rows), rows);
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM a"), count);
    EXPECT_EQ(Scalar(Conn(), "SELECT name FROM a WHERE id = 1"), "名前1");
    EXPECT_EQ(Scalar(Conn(), t.HexSql), t.Hex);
    EXPECT_FALSE(Conn().InTransaction());

    // A failing row (a duplicate key, in the second batch where there is one) undoes every row and is named.
    for (auto& v : q->Params().ByName("id").ArrayValues) v = std::get<int64_t>(v) + rows;
    q->Params().ByName("id").ArrayValues[static_cast<size_t>(t.DuplicateAt)] = int64_t{0};
    try {
        q->ExecuteArray(rows);
        FAIL();
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find(fmt::format("(array row {})", t.DuplicateAt + 1)), std::string::npos)
            << e.what();
        ExpectCode(e, t.DuplicateSqlState, t.DuplicateCode);
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM a"), count);

    // Inside the caller's transaction the rows become part of it.
    Conn().StartTransaction(dilReadCommitted, false);
    for (auto& v : q->Params().ByName("id").ArrayValues) v = std::get<int64_t>(v) + 2 * rows;
    EXPECT_EQ(q->ExecuteArray(10), 10);
    EXPECT_TRUE(Conn().InTransaction());
    Conn().Rollback();
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM a"), count);
}

TEST_P(ServerBackend, MetadataKindsAnswerWithBoundRestrictions)
{
    const ServerTraits& t = GetParam();
    for (const auto& sql : t.MetadataDdl) Conn().ExecDirect(sql);
    TDbOptions r;
    r.Set("TABLE_SCHEMA", m_Db.Name());
    r.Set("TABLE_TYPE", t.TableTypes);
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("tables", r), "TABLE_NAME"), "child;parent;");
    r.Set("TABLE_NAME", "child");
    r.Set("COLUMN_NAME", "amount");
    auto cols = Conn().OpenMetaData("columns", r);
    ASSERT_FALSE(cols->Eof());
    EXPECT_EQ(cols->FieldByName("DATA_PRECISION").AsString(), "12");
    EXPECT_EQ(cols->FieldByName("DATA_SCALE").AsString(), "3");
    EXPECT_EQ(cols->FieldByName("NULLABLE").AsString(), "0");
    r.Set("TABLE_NAME", "parent");
    r.Set("COLUMN_NAME", "");
    // By constraint name: the unique key on code sorts before the primary key.
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("constraints", r), "CONSTRAINT_TYPE"), "UNIQUE;PRIMARY KEY;");
    // A restriction is a value, never SQL.
    r.Set("TABLE_NAME", "x' OR '1'='1");
    EXPECT_TRUE(Conn().OpenMetaData("tables", r)->Eof());
    TDbOptions pr;
    pr.Set("PROCEDURE_SCHEMA", "\"" + m_Db.Name() + "\"");
    pr.Set("PROCEDURE_NAME", std::string("\"") + t.Routine + "\"");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("procedures", pr), "PROCEDURE_TYPE"), std::string(t.RoutineType) + ";");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("procedureparameters", pr), "DIRECTION"), "IN;OUT;");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerBackend, ::testing::ValuesIn(Servers()),
                         [](const auto& info) { return info.param.Backend; });

} // namespace
} // namespace kdn2::test
