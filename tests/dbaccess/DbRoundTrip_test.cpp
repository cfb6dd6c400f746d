// One typed round-trip table run on every back end: values bound as parameters come back unchanged, with empty
// text kept apart from NULL.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "dbaccess/ServerFixture.h"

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

const std::vector<Column>& Columns() {
    static const std::vector<Column> columns = {
        {"i16", Kind::Int, ftSmallint, {{"SQLite", "SMALLINT"}, {"PostgreSQL", "smallint"}, {"MySQL", "smallint"}}},
        {"i32", Kind::Int, ftInteger, {{"SQLite", "INT4"}, {"PostgreSQL", "integer"}, {"MySQL", "int"}}},
        {"i64", Kind::Int, ftLargeint, {{"SQLite", "BIGINT"}, {"PostgreSQL", "bigint"}, {"MySQL", "bigint"}}},
        {"amount", Kind::Decimal, ftFMTBcd,
         {{"SQLite", "NUMERIC(20,6)"}, {"PostgreSQL", "numeric(20,6)"}, {"MySQL", "decimal(20,6)"}}},
        {"f64", Kind::Float, ftFloat, {{"SQLite", "DOUBLE"}, {"PostgreSQL", "double precision"}, {"MySQL", "double"}}},
        {"txt", Kind::Text, ftWideString,
         {{"SQLite", "VARCHAR(100)"}, {"PostgreSQL", "varchar(100)"}, {"MySQL", "varchar(100)"}}},
        {"memo", Kind::Text, ftWideMemo, {{"SQLite", "TEXT"}, {"PostgreSQL", "text"}, {"MySQL", "longtext"}}},
        {"bin", Kind::Bytes, ftBlob, {{"SQLite", "BLOB"}, {"PostgreSQL", "bytea"}, {"MySQL", "longblob"}}},
        {"d", Kind::Date, ftDate, {{"SQLite", "DATE"}, {"PostgreSQL", "date"}, {"MySQL", "date"}}},
        {"tm", Kind::Time, ftTime, {{"SQLite", "TIME"}, {"PostgreSQL", "time(3)"}, {"MySQL", "time(3)"}}},
        {"ts", Kind::DateTime, ftDateTime,
         {{"SQLite", "DATETIME"}, {"PostgreSQL", "timestamp(3)"}, {"MySQL", "datetime(3)"}}},
        {"b", Kind::Boolean, ftBoolean, {{"SQLite", "BOOLEAN"}, {"PostgreSQL", "boolean"}, {"MySQL", "boolean"}}},
    };
    return columns;
}

TDateTimeValue Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    TDateTimeValue v;
    v.Year = y;
    v.Month = mo;
    v.Day = d;
    v.Hour = h;
    v.Minute = mi;
    v.Second = s;
    v.Nanosecond = ms * 1000000;
    return v;
}

TBytes Bytes(std::initializer_list<int> values) {
    TBytes b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    return b;
}

// Rows in column order: hard values, empty values, nulls, the other end of each range.
const std::vector<std::vector<TVariant>>& Rows() {
    static const std::vector<std::vector<TVariant>> rows = {
        {int64_t{-32768}, int64_t{2147483647}, int64_t{INT64_MIN}, TDecimalText{"1234567.891234"}, 0.1,
         std::string("It's \"quoted\" :not_a_marker"), std::string("日本語のテキスト\r\n二行目 🍣"),
         Bytes({0x00, 0xFF, 0x5C, 0x27, 0x0A, 0x80}), Dt(2024, 2, 29), Dt(0, 0, 0, 23, 59, 58, 999),
         Dt(1999, 12, 31, 23, 59, 59, 123), true},
        {int64_t{0}, int64_t{0}, int64_t{0}, TDecimalText{"0"}, 0.0, std::string(), std::string(), TBytes{},
         Dt(1970, 1, 1), Dt(0, 0, 0, 0, 0, 0, 0), Dt(2000, 1, 1, 0, 0, 0, 1), false},
        {TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}, TNull{}},
        {int64_t{32767}, int64_t{-2147483647 - 1}, int64_t{INT64_MAX}, TDecimalText{"-0.000001"}, -1.5e300,
         std::string("ｶﾀｶﾅ and 'single' \\ backslash"), std::string(5000, 'x'), TBytes(70000, 0xAB),
         Dt(1, 1, 1), Dt(0, 0, 0, 12, 0, 0, 500), Dt(9999, 12, 31, 23, 59, 59, 999), true},
    };
    return rows;
}

// Decimal text without trailing zeros after the point, so "-0.500000" and "-0.5" compare equal.
std::string NormalDecimal(std::string s) {
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

void ExpectSame(const TField& field, const TVariant& expected, Kind kind, const std::string& where) {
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

class DbRoundTrip : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::string backend = GetParam();
        if (backend == "SQLite") {
            char pattern[] = "/tmp/kdn2-roundtrip-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_Dir = pattern;
            m_Sqlite = CreateDbConnection("SQLite");
            TDbConnectParams p;
            p.ProviderName = "SQLite";
            p.Database = (m_Dir / "t.db").string();
            p.SpecificOptions.Set("ForceCreateDatabase", "True");
            m_Sqlite->Open(p);
            m_Conn = m_Sqlite.get();
            return;
        }
        KDN2_OPEN_SERVER_OR_SKIP(m_Db, backend);
        m_Conn = &m_Db.Conn();
    }
    void TearDown() override {
        m_Sqlite.reset();
        if (!m_Dir.empty()) std::filesystem::remove_all(m_Dir);
    }
    TDbConnection* m_Conn = nullptr;
    ScratchDb m_Db;
    std::unique_ptr<TDbConnection> m_Sqlite;
    std::filesystem::path m_Dir;
};

TEST_P(DbRoundTrip, TypedValuesComeBackUnchanged) {
    const std::string backend = GetParam();
    std::string ddl = "CREATE TABLE rt (id int PRIMARY KEY";
    std::string names = "id", markers = ":id";
    for (const auto& c : Columns()) {
        ddl += fmt::format(", {} {}", c.Name, c.Ddl.at(backend));
        names += std::string(",") + c.Name;
        markers += std::string(",:") + c.Name;
    }
    m_Conn->ExecDirect(ddl + ")");

    auto insert = m_Conn->CreateQuery();
    insert->SetSql(fmt::format("INSERT INTO rt ({}) VALUES ({})", names, markers));
    ASSERT_EQ(insert->Params().Count(), static_cast<int>(Columns().size()) + 1);
    for (size_t r = 0; r < Rows().size(); ++r) {
        insert->Params().ByName("id").Value = static_cast<int64_t>(r);
        for (size_t c = 0; c < Columns().size(); ++c) {
            TDbParam& p = insert->Params().ByName(Columns()[c].Name);
            p.DataType = Columns()[c].ParamType;
            p.Value = Rows()[r][c];
        }
        EXPECT_EQ(insert->Execute(), 1) << "row " << r;
    }

    auto select = m_Conn->CreateQuery();
    select->SetSql("SELECT " + names + " FROM rt ORDER BY id");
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

TEST_P(DbRoundTrip, ColumnsAreTypedByTheirDeclaredType) {
    const std::string backend = GetParam();
    std::string ddl = "CREATE TABLE rt (id int";
    for (const auto& c : Columns()) ddl += fmt::format(", {} {}", c.Name, c.Ddl.at(backend));
    m_Conn->ExecDirect(ddl + ")");
    auto q = m_Conn->CreateQuery();
    q->SetSql("SELECT * FROM rt");
    auto ds = q->Open();
    EXPECT_TRUE(ds->Eof());
    const std::map<std::string, std::vector<TFieldType>> expected = {
        {"i64", {ftLargeint}}, {"amount", {ftFMTBcd}}, {"f64", {ftFloat}}, {"txt", {ftWideString}},
        {"bin", {ftBlob}},     {"d", {ftDate}},     {"tm", {ftTime}},   {"ts", {ftDateTime}},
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
TEST_P(DbRoundTrip, AStatementHoldingANulIsRefusedBeforeItRuns) {
    using namespace std::string_literals;
    m_Conn->ExecDirect("CREATE TABLE t (id int)");
    m_Conn->ExecDirect("INSERT INTO t VALUES (1), (2)");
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
TEST_P(DbRoundTrip, TwoStatementsInOneCallGiveOneMessageEverywhere) {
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

INSTANTIATE_TEST_SUITE_P(Backends, DbRoundTrip, ::testing::Values("SQLite", "PostgreSQL", "MySQL"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kdn2::test
