// The libpq back end against the test PostgreSQL server: TLS rules, error positions, one statement per call,
// bulk array execution, output parameters, client encodings, its own types and geometry, its own metadata. What it
// shares with the MySQL back end runs in the suite of every back end.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <thread>

#include "dbaccess/ServerFixture.h"
#include "dbaccess/pg/uPgBackend.h"
#include "dbaccess/uRowTextSource.h"
#include "script/CsvIo.h"
#include "support/NoTlsServers.h"
#include "support/OneClientServer.h"
#include "support/PrivateServer.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

class PgBackend : public ::testing::Test {
protected:
    void SetUp() override { KDN2_OPEN_SERVER_OR_SKIP(m_Db, "PostgreSQL"); }
    TDbConnection& Conn() { return m_Db.Conn(); }
    // A second connection with the test's settings (search path set to the scratch schema).
    std::unique_ptr<TDbConnection> Second(const TDbConnectParams& params)
    {
        auto c = CreateDbConnection("PostgreSQL");
        c->Open(params);
        c->ExecDirect("SET search_path TO " + m_Db.Name());
        return c;
    }
    ScratchDb m_Db;
};

// Debian's own server certificate is self-signed: the refusal must say how to go on. The server that offers TLS is the
// test's own: turned on in the server the other tests share, TLS would change how their sessions cross the wire.
TEST_F(PgBackend, AnUnverifiableCertificateSaysHowToProceed)
{
    KDN2_PRIVATE_SERVER_OR_SKIP("PostgreSQL");
    const TPrivateServer server("PostgreSQL");
    char pattern[] = "/tmp/kdn2-pgtls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string crt = (dir / "server.crt").string(), key = (dir / "server.key").string();
    const std::string make = "openssl req -new -x509 -days 2 -nodes -subj /CN=127.0.0.1 -keyout '" + key + "' -out '" +
                             crt + "' >'" + (dir / "openssl.out").string() + "' 2>&1 && chgrp postgres '" + key +
                             "' && chmod 640 '" + key + "' && chmod 755 '" + dir.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        if (UnderCi()) FAIL() << "cannot make a certificate: " << make;
        GTEST_SKIP() << "openssl or the postgres group is missing";
    }
    {
        auto admin = CreateDbConnection("PostgreSQL");
        admin->Open(server.Params());
        admin->ExecDirect("ALTER SYSTEM SET ssl_cert_file = '" + crt + "'");
        admin->ExecDirect("ALTER SYSTEM SET ssl_key_file = '" + key + "'");
        admin->ExecDirect("ALTER SYSTEM SET ssl = on");
        Scalar(*admin, "SELECT pg_reload_conf()");
    }
    TDbConnectParams p = server.Params();
    p.Tls.Enabled = true;
    p.SpecificOptions.Set("SSLMode", "verify-full");
    std::string message;
    try {
        CreateDbConnection("PostgreSQL")->Open(p);
    } catch (const EDbError& e) {
        message = e.what();
    }
    p.Tls.CACertFile = crt;
    std::string trusted;
    try {
        CreateDbConnection("PostgreSQL")->Open(p);
    } catch (const EDbError& e) {
        trusted = e.what();
    }
    std::filesystem::remove_all(dir);
    EXPECT_NE(message.find("SSLCACert=<file>"), std::string::npos) << message;
    EXPECT_NE(message.find("SSLTrustServerCertificate=True"), std::string::npos) << message;
    EXPECT_EQ(trusted, "");
}

TEST_F(PgBackend, SslModeDecidesWhetherTlsIsUsed)
{
    // The test server has no TLS: the modes that can go without it connect, the one that requires it fails
    // instead of quietly going on in plain text.
    struct Case {
        const char* Mode;
        bool Enabled;
        bool Connects;
    };
    const Case cases[] = {{"", true, true},       {"disable", false, true}, {"allow", true, true},
                          {"prefer", true, true}, {"require", true, false}, {"verify-full", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        TDbConnectParams p = m_Db.Params();
        if (*c.Mode) p.SpecificOptions.Set("SSLMode", c.Mode);
        p.Tls.Enabled = c.Enabled;
        auto conn = CreateDbConnection("PostgreSQL");
        if (c.Connects) {
            EXPECT_NO_THROW(conn->Open(p));
            EXPECT_TRUE(conn->Connected());
        } else {
            EXPECT_THROW(conn->Open(p), EDbError);
            EXPECT_FALSE(conn->Connected());
        }
    }
}

using NoTlsPgServer = TNoTlsPgServer;

// psqlODBC knows an SSL mode by its first byte in lower case and takes the last one given: any other spelling of
// "require" is disable to it, and the start-up packet would go out in clear. The program writes the mode in the
// driver's spelling whatever the string's, so the driver asks the server for TLS and refuses it itself; a mode given
// twice with values that differ is refused before any connection.
TEST(PgTls, NoLoginReachesAServerThatOffersNoTlsOnThePsqlOdbcRoad)
{
    struct TCase {
        const char* Entries;
        bool RefusedBeforeConnecting;
        const char* Message;
    };
    const TCase cases[] = {
        {"SSLmode=require", false, "does not support SSL"},
        {"CA=verify-full", false, "does not support SSL"},
        {"SSLMode=Require", false, "SSLMode=Require"},
        {"sslmode=REQUIRE", false, "sslmode=REQUIRE"},
        {"SSLmode= require", false, "does not support SSL"},
        {"SSLmode={require}", false, "does not support SSL"},
        {"SSLmode=VERIFY-FULL", false, "does not support SSL"},
        {"SSLmode=require;SSLmode=disable", true, "more than once"},
        {"SSLmode=require;sslmode=", true, "more than once"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entries);
        NoTlsPgServer server;
        ExpectNoLoginThroughOdbc(server,
                                 fmt::format("Driver=PostgreSQL Unicode;Server=127.0.0.1;Port={};Uid=tls_stripped_user;"
                                             "Pwd=secret;Database=postgres;{}",
                                             server.Port(), c.Entries),
                                 c.Message, c.RefusedBeforeConnecting, "psqlODBC");
    }
}

TEST_F(PgBackend, ErrorsArePlacedInTheOriginalStatement)
{
    auto q = Conn().CreateQuery();
    // The marker before the error is sent as "$1", shorter than ":first_value"; the position still points at the
    // misspelt word in the text as written, counted in characters after the Japanese alias.
    const std::string sql = "SELECT :first_value AS \"列\", nosuchcolumn FROM pg_class";
    q->SetSql(sql);
    q->Params()[0].Value = int64_t{1};
    try {
        q->Open();
        FAIL();
    } catch (const EDbError& e) {
        EXPECT_EQ(e.SqlState(), "42703");
        EXPECT_NE(std::string(e.what()).find("nosuchcolumn"), std::string::npos);
        const int expected = static_cast<int>(sql.find("nosuchcolumn")) + 1 - 2; // one 3-byte character
        EXPECT_EQ(e.Position(), expected);
        EXPECT_EQ(PgLastErrorPosition(), expected);
    }
    // The next statement starts without a position.
    EXPECT_EQ(Scalar(Conn(), "SELECT 1"), "1");
    EXPECT_EQ(PgLastErrorPosition(), -1);
    // A server error without a position leaves none.
    EXPECT_THROW(Conn().ExecDirect("SELECT 1/0"), EDbError);
    EXPECT_EQ(PgLastErrorPosition(), -1);
}

TEST_F(PgBackend, OneStatementPerCall)
{
    EXPECT_THROW(Conn().ExecDirect("SELECT 1; SELECT 2"), EDbError);
    auto q = Conn().CreateQuery();
    q->SetSql("CREATE TABLE a (x int); DROP TABLE pg_class");
    EXPECT_THROW(q->Execute(), EDbError);
}

// A bad row deep inside a bulk load that the client sends in several pieces: the row is named, the load is undone,
// and inside the caller's transaction the rows before the load stay.
TEST_F(PgBackend, FailureInTheMiddleOfALargeBulkLoad)
{
    Conn().ExecDirect("CREATE TABLE big (id int PRIMARY KEY, note text, qty int)");
    Conn().ExecDirect("INSERT INTO big VALUES (-1, 'before', 0)");
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO big (id, note, qty) VALUES (:id, :note, :qty)");
    const int rows = 60000; // some megabytes of rows
    for (int i = 0; i < rows; ++i) {
        q->Params().ByName("id").ArrayValues.emplace_back(int64_t{i});
        q->Params().ByName("note").ArrayValues.emplace_back(std::string(40, static_cast<char>('a' + i % 26)));
        q->Params().ByName("qty").ArrayValues.emplace_back(i == 41234 ? TVariant{std::string("many")}
                                                                      : TVariant{int64_t{i}});
    }
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        if (inTransaction) Conn().StartTransaction(dilReadCommitted, false);
        try {
            q->ExecuteArray(rows);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find("(array row 41235)"), std::string::npos) << e.what();
            EXPECT_EQ(e.SqlState(), "22P02");
        }
        EXPECT_EQ(Conn().InTransaction(), inTransaction);
        EXPECT_EQ(Scalar(Conn(), "SELECT string_agg(note, ',') FROM big"), "before");
        if (inTransaction) Conn().Commit();
    }
}

// Array execution of a plain INSERT goes in bulk; the statements it cannot carry that way (other shapes, tables
// whose inserts a bulk load would treat otherwise) keep their meaning, and a failing row is named either way.
TEST_F(PgBackend, ArrayExecutionInBulkKeepsValuesAndErrors)
{
    Conn().ExecDirect("CREATE TABLE b (id int PRIMARY KEY, name text, qty int)");
    Conn().ExecDirect("CREATE TABLE g (id int GENERATED ALWAYS AS IDENTITY, name text)");
    const std::vector<std::string> names = {"tab\there", "line\nbreak\r\n", "back\\slash \\N", "", "\\.", "名前"};
    struct Case {
        const char* Sql;
        const char* Table;
        int64_t Changed;
    };
    const Case cases[] = {
        {"INSERT INTO b (id, name, qty) VALUES (:id, :name, :qty)", "b", 250},
        {"insert into \"b\"(\"id\",name,qty)values(:id,:name,:qty);", "b", 250},
        // Not plain: the tuple holds an expression, or the statement goes on after it.
        {"INSERT INTO b (id, name, qty) VALUES (:id, :name, :qty + 0)", "b", 250},
        {"INSERT INTO b (id, name, qty) VALUES (:id, :name, :qty) ON CONFLICT DO NOTHING", "b", 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sql);
        Conn().ExecDirect("DELETE FROM b");
        auto q = Conn().CreateQuery();
        q->SetSql(c.Sql);
        for (int i = 0; i < 250; ++i) {
            q->Params().ByName("id").ArrayValues.emplace_back(int64_t{i});
            q->Params().ByName("name").ArrayValues.emplace_back(
                i % 7 == 6 ? TVariant{TNull{}} : TVariant{names[static_cast<size_t>(i % 7)]});
            q->Params().ByName("qty").ArrayValues.emplace_back(i % 5 == 0 ? TVariant{TNull{}} : TVariant{int64_t{i}});
        }
        EXPECT_EQ(q->ExecuteArray(250), c.Changed);
        for (int i = 0; i < 7; ++i) {
            const std::string name =
                Scalar(Conn(), fmt::format("SELECT coalesce(name, 'NULL') FROM b WHERE id = {}", i));
            EXPECT_EQ(name, i == 6 ? "NULL" : names[static_cast<size_t>(i)]) << i;
        }
        EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM b WHERE qty IS NULL"), "50");

        // A bad value in row 120 undoes the rows, names that row and leaves the caller's transaction usable.
        Conn().ExecDirect("DELETE FROM b");
        q->Params().ByName("qty").ArrayValues[119] = std::string("twelve");
        Conn().StartTransaction(dilReadCommitted, false);
        try {
            q->ExecuteArray(250);
            ADD_FAILURE() << "no error";
        } catch (const EDbError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid input syntax for type integer: \"twelve\" (array row 120)"),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(e.SqlState(), "22P02");
        }
        EXPECT_TRUE(Conn().InTransaction());
        EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM b"), "0");
        Conn().Commit();
    }

    // An identity column that refuses given values refuses them in bulk too (the statement itself fails, before
    // any row).
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO g (id, name) VALUES (:id, :name)");
    for (int i = 0; i < 3; ++i) {
        q->Params().ByName("id").ArrayValues.emplace_back(int64_t{i});
        q->Params().ByName("name").ArrayValues.emplace_back(std::string("n"));
    }
    try {
        q->ExecuteArray(3);
        ADD_FAILURE() << "values given to an identity column that is always generated";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot insert a non-DEFAULT value into column \"id\""), std::string::npos)
            << e.what();
        EXPECT_EQ(e.SqlState(), "428C9");
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM g"), "0");
}

TEST_F(PgBackend, OutputParametersTakeReturnedColumns)
{
    Conn().ExecDirect("CREATE TABLE o (id serial PRIMARY KEY, name text)");
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO o (name) VALUES (:name) RETURNING id AS new_id");
    q->Params().ByName("name").Value = std::string("x");
    TDbParam out;
    out.Name = "new_id";
    out.Direction = pdOutput;
    q->Params().Add(out);
    EXPECT_EQ(q->Execute(), 1);
    EXPECT_EQ(std::get<int64_t>(q->Params().ByName("new_id").Value), 1);
}

TEST_F(PgBackend, ForcedClientEncodingConvertsBothWays)
{
    TDbConnectParams p = m_Db.Params();
    p.SpecificOptions.Set("ForcedEncoding", "CP932");
    auto c = Second(p);
    c->ExecDirect("SET CLIENT_ENCODING TO 'SJIS'");
    EXPECT_EQ(Scalar(*c, "SELECT '日本語' || 'ｶﾅ'"), "日本語ｶﾅ");
    auto q = c->CreateQuery();
    q->SetSql("SELECT octet_length(convert_to(:t, 'UTF8'))::int");
    q->Params()[0].Value = std::string("表");
    auto ds = q->Open();
    EXPECT_EQ(ds->Fields(0).AsLargeInt(), 3); // arrived on the server as the one character it is
    // A whole table read in an encoding whose characters may end in the byte of a backslash (表 is 95 5C).
    c->ExecDirect("CREATE TABLE sj (t text)");
    c->ExecDirect("INSERT INTO sj VALUES ('表ソ\\')");
    EXPECT_EQ(Scalar(*c, "SELECT * FROM sj"), "表ソ\\");
}

TEST_F(PgBackend, TypesOfThePostgreSqlKind)
{
    Conn().ExecDirect("CREATE TABLE k (m money, u uuid, j jsonb, tz timestamptz, iv interval, arr int[], c char(3))");
    Conn().ExecDirect("SET TIME ZONE 'Asia/Tokyo'");
    Conn().ExecDirect("INSERT INTO k VALUES ('-1234.56', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": 1}', "
                      "'2024-01-02 03:04:05.678+09', '1 day 02:00:00', '{1,2}', 'ab')");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT * FROM k");
    auto ds = q->Open();
    ASSERT_FALSE(ds->Eof());
    EXPECT_EQ(ds->FieldByName("m").DataType(), ftCurrency);
    EXPECT_DOUBLE_EQ(ds->FieldByName("m").AsFloat(), -1234.56);
    EXPECT_EQ(ds->FieldByName("u").DataType(), ftGuid);
    EXPECT_EQ(ds->FieldByName("j").AsString(), "{\"a\": 1}");
    const auto& tz = std::get<TDateTimeValue>(ds->FieldByName("tz").Value());
    EXPECT_EQ(tz.Hour, 3);
    EXPECT_EQ(tz.Nanosecond, 678000000);
    EXPECT_TRUE(tz.HasZone);
    EXPECT_EQ(tz.ZoneMinutes, 9 * 60);
    EXPECT_EQ(ds->FieldByName("iv").AsString(), "1 day 02:00:00");
    EXPECT_EQ(ds->FieldByName("arr").AsString(), "{1,2}");
    EXPECT_EQ(ds->FieldByName("c").DataType(), ftFixedWideChar);
    EXPECT_EQ(ds->FieldByName("c").Size(), 3);
    EXPECT_EQ(ds->FieldByName("c").AsString(), "ab ");
    // Amounts stay exact up to the type's limits, written as a currency is.
    q->SetSql("SELECT '92233720368547758.07'::money, '-92233720368547758.08'::money, '-0.10'::money, '0'::money, "
              "'1200'::money, '0.05'::money");
    ds = q->Open();
    const char* amounts[] = {"92233720368547758.07", "-92233720368547758.08", "-0.1", "0", "1200", "0.05"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ds->Fields(i).AsString(), amounts[i]) << i;
}

// A read of a whole table streams as COPY text: every type comes out as the row-by-row read gives it, typed and as
// the export writes it; errors, time-outs and other commands meanwhile act as they do on the ordinary road, and a
// statement that is more than such a read keeps that road.
TEST_F(PgBackend, WholeTableReadsGiveWhatRowReadsGive)
{
    Conn().ExecDirect("SET TIME ZONE 'Asia/Tokyo'");
    Conn().ExecDirect("CREATE TABLE \"All Types\" (id int, i16 smallint, i64 bigint, o oid, amount numeric(20,6), "
                      "n numeric, f64 double precision, f32 real, txt varchar(100), memo text, bin bytea, d date, "
                      "tm time(3), ttz timetz, ts timestamp(3), tz timestamptz, bo boolean, m money, u uuid, j jsonb, "
                      "iv interval, arr text[], c char(3), nm name, x xml)");
    Conn().ExecDirect(
        "INSERT INTO \"All Types\" VALUES "
        "(1, 1, 9223372036854775807, 4000000000, 12345678901234.123456, 1.50, 0.1, 1.5, 'a \"q\", b', "
        "E'line1\\r\\nline2\\ttab\\\\back\\x01', '\\x00ff5c0d0a09', '2024-02-29', '23:59:59.999', '10:20:30+09', "
        "'2024-01-31 10:20:30.123', '2024-01-02 03:04:05.678+09', true, '-1234.56', "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{\"a\": \"日本\"}', '1 day 02:00:00', '{\"x,y\",NULL,\"\\\\\"}', "
        "'ab', 'n', '<a>日本語</a>'), "
        "(2, -32768, -1, 0, -0.5, 'NaN', 'Infinity', '-Infinity', '', '', '', 'infinity', '00:00', '00:00-03:30', "
        "'-infinity', 'infinity', false, 0, '00000000-0000-0000-0000-000000000000', '[]', '-1 mons', '{}', '', '', "
        "''), "
        "(3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "(4, 0, 0, 1, 0, -0.000, 1e-300, -0, '日本語のテキスト髙橋①～ｶﾅ', E'\\\\N', '\\x5c4e', '0044-03-15 BC', "
        "'24:00', '23:59:59.999999+14', '1999-12-31 23:59:59.999', '2000-01-01 00:00:00+00', NULL, '0.01', NULL, "
        "'\"\\\\\\\"\"', '1 year 2 mons 3 days 04:05:06.7', '{\"\t\"}', 'a b', 'x\"y', '<a/>'), "
        // The edges of dates, times and amounts: eras, the end of the day, offsets in seconds, huge amounts.
        "(5, NULL, NULL, NULL, 99999999999999.999999, 1e-40, NULL, NULL, NULL, NULL, NULL, '5874897-12-31', "
        "'24:00:00', '12:00:00+01:02:03', '0001-01-01 00:00:00 BC', '294276-12-31 23:59:59.999+00', NULL, "
        "'92233720368547758.07', NULL, NULL, NULL, NULL, NULL, NULL, NULL)");

    struct Read {
        std::vector<TFieldDef> defs;
        std::vector<std::vector<TVariant>> values;
        std::vector<std::string> lines;
    };
    auto read = [&](const std::string& sql) {
        auto q = Conn().CreateQuery();
        q->SetSql(sql);
        auto ds = q->Open();
        Read r;
        for (int i = 0; i < ds->FieldCount(); ++i) r.defs.push_back(ds->Fields(i).Def());
        TCsvIo writer;
        writer.SetDataSource(ds.get());
        writer.SetUsingZeroDate(false);
        for (; !ds->Eof(); ds->Next()) {
            r.values.emplace_back();
            for (int i = 0; i < ds->FieldCount(); ++i) r.values.back().push_back(ds->Fields(i).Value());
            r.lines.push_back(writer.RecordString());
        }
        return r;
    };
    const Read whole = read("SELECT * FROM \"All Types\" ORDER BY id");
    const Read rows = read("SELECT * FROM \"All Types\" WHERE true ORDER BY id");
    ASSERT_EQ(whole.defs.size(), 25u);
    ASSERT_EQ(whole.defs.size(), rows.defs.size());
    for (size_t i = 0; i < whole.defs.size(); ++i) {
        const TFieldDef& a = whole.defs[i];
        const TFieldDef& b = rows.defs[i];
        EXPECT_EQ(std::tie(a.FieldName, a.DataType, a.Size, a.Precision, a.Scale, a.SubDataType),
                  std::tie(b.FieldName, b.DataType, b.Size, b.Precision, b.Scale, b.SubDataType))
            << b.FieldName;
    }
    ASSERT_EQ(whole.lines.size(), 5u);
    EXPECT_EQ(whole.values, rows.values);
    for (size_t r = 0; r < rows.lines.size(); ++r) EXPECT_EQ(whole.lines[r], rows.lines[r]) << "row " << r + 1;

    // A file writer takes text, integer, Boolean and decimal columns of COPY rows as their text, without a typed value:
    // whatever its settings, the file holds the same bytes as one written from typed values.
    const struct {
        const char* name;
        std::function<void(TCsvIo&)> set;
    } settings[] = {
        {"defaults", [](TCsvIo&) {}},
        {"all quoted, NULL text quoted",
         [](TCsvIo& w) {
             w.SetQuotateAll(true);
             w.SetNullString("(null)");
             w.SetQuotateNull(true);
         }},
        {"no quote mark, T and F",
         [](TCsvIo& w) {
             w.SetQuotateMark(qmNone);
             w.SetBooleanStyle(bsTF);
         }},
        {"single quotes, trimmed text, tabs",
         [](TCsvIo& w) {
             w.SetQuotateMark(qmSingle);
             w.SetStringTrimR(true);
             w.SetFieldSeparater(fsTab);
         }},
        {"decimals to their scale, ISO 8601 separator",
         [](TCsvIo& w) {
             w.SetNumericScale(true);
             w.SetISO8601Separator(true);
         }},
    };
    TempDir dir;
    auto file = [&](const std::string& sql, const std::function<void(TCsvIo&)>& set) {
        auto q = Conn().CreateQuery();
        q->SetSql(sql);
        auto ds = q->Open();
        TCsvIo writer;
        writer.SetDataSource(ds.get());
        writer.SetUsingZeroDate(false);
        writer.SetFileName(dir.file("out.csv"));
        set(writer);
        // Without quote marks the values holding a separator fail the file: on both roads alike.
        try {
            writer.OutputFile(TUTF8NEncoding::GetEncoding(), "\r\n");
        } catch (const Exception& e) {
            return std::string("error: ") + e.what();
        }
        return ReadBytes(dir.file("out.csv"));
    };
    for (const auto& s : settings) {
        const std::string typed = file("SELECT * FROM \"All Types\" WHERE true ORDER BY id", s.set);
        EXPECT_EQ(file("SELECT * FROM \"All Types\" ORDER BY id", s.set), typed) << s.name;
    }
    {
        // Which columns went over as text (Integer, String, Boolean, Decimal), the others typed.
        auto q = Conn().CreateQuery();
        q->SetSql("SELECT * FROM \"All Types\"");
        auto ds = q->Open();
        auto* source = dynamic_cast<TRowTextSource*>(ds.get());
        ASSERT_NE(source, nullptr);
        std::string kinds;
        for (int i = 0; i < ds->FieldCount(); ++i) kinds += "-SIBD"[static_cast<int>(source->ColumnTextKind(i))];
        EXPECT_EQ(kinds, "IIIIDD--SS------B-SSSSSSS");
    }

    // Which road a statement took: the view's value is the text the server ran.
    Conn().ExecDirect("CREATE FUNCTION seen() RETURNS text LANGUAGE sql VOLATILE AS $$ SELECT current_query() $$");
    Conn().ExecDirect("CREATE VIEW \"Seen\" AS SELECT seen() AS q");
    const struct {
        std::string sql;
        bool whole;
    } roads[] = {
        {"SELECT * FROM \"Seen\"", true},
        {" select *\n from " + m_Db.Name() + ".\"Seen\"  order by q ", true},
        {"SELECT*FROM \"Seen\" ORDER BY q, \"q\"", true},
        {"SELECT * FROM \"Seen\" WHERE true", false},
        {"SELECT * FROM \"Seen\";", false},
        {"SELECT * FROM \"Seen\" LIMIT 1", false},
        {"SELECT * FROM \"Seen\" ORDER BY 1", false},
        {"SELECT * FROM \"Seen\" s", false},
        {"SELECT q FROM \"Seen\"", false},
    };
    for (const auto& road : roads) {
        const std::string ran = Scalar(Conn(), road.sql);
        EXPECT_EQ(ran.starts_with("COPY ("), road.whole) << road.sql << " ran as " << ran;
    }

    // An error found when the statement is described is placed in it as the ordinary road places it.
    try {
        read("SELECT * FROM nosuch");
        ADD_FAILURE() << "no error";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.SqlState(), "42P01");
        EXPECT_EQ(e.Position(), 15);
    }

    // A row failing after thousands have come ends the read with the server's error; the connection goes on.
    Conn().ExecDirect("CREATE VIEW bad AS SELECT g, 10 / (20000 - g) AS r FROM generate_series(1, 30000) g");
    int64_t before = 0;
    try {
        auto q = Conn().CreateQuery();
        q->SetSql("SELECT * FROM bad");
        for (auto ds = q->Open(); !ds->Eof(); ds->Next()) ++before;
        ADD_FAILURE() << "no error";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.SqlState(), "22012");
    }
    EXPECT_LT(before, 20000);
    EXPECT_EQ(Scalar(Conn(), "SELECT 3"), "3");

    // Another command while the rows stream: the set keeps the rest of them.
    Conn().ExecDirect("CREATE TABLE n AS SELECT g AS v, repeat('x', g % 50) AS t FROM generate_series(1, 5000) g");
    {
        auto q = Conn().CreateQuery();
        q->SetSql("SELECT * FROM n ORDER BY v");
        auto ds = q->Open();
        ds->Next();
        EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM n"), "5000");
        int64_t expected = 2;
        for (; !ds->Eof(); ds->Next()) ASSERT_EQ(ds->Fields(0).AsLargeInt(), expected++);
        EXPECT_EQ(expected, 5001);
        // Closed early, the set leaves the connection free.
        auto early = q->Open();
        early->Close();
        EXPECT_EQ(Scalar(Conn(), "SELECT 4"), "4");
    }

    // The same with more rows than the reading thread holds at once, some decoded ahead and some escaped: rows
    // handed over, rows still on the connection when the other command comes, all arrive whole and in order.
    Conn().ExecDirect("CREATE TABLE many AS SELECT g AS v, DATE '2000-01-01' + g AS d, "
                      "to_char(DATE '2000-01-01' + g, 'YYYY-MM-DD') AS s, "
                      "CASE WHEN g % 7 = 0 THEN E'a\\tb\\\\c' ELSE 'x' END AS t FROM generate_series(1, 60000) g");
    {
        auto q = Conn().CreateQuery();
        q->SetSql("SELECT * FROM many ORDER BY v");
        auto ds = q->Open();
        for (int k = 0; k < 3; ++k) ds->Next();
        EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM many"), "60000");
        int64_t expected = 4;
        for (; !ds->Eof(); ds->Next(), ++expected) {
            ASSERT_EQ(ds->Fields(0).AsLargeInt(), expected);
            const auto& d = std::get<TDateTimeValue>(ds->Fields(1).Value());
            ASSERT_EQ(fmt::format("{:04}-{:02}-{:02}", d.Year, d.Month, d.Day), ds->Fields(2).AsString());
            ASSERT_EQ(ds->Fields(3).AsString(), expected % 7 == 0 ? "a\tb\\c" : "x") << expected;
        }
        EXPECT_EQ(expected, 60001);
    }

    // The time-out breaks off a read whose first row is slow to come.
    Conn().ExecDirect("CREATE VIEW slow AS SELECT 1 AS one, pg_sleep(3)::text AS s");
    auto q = Conn().CreateQuery();
    q->SetSql("SELECT * FROM slow");
    q->SetCommandTimeout(1);
    try {
        q->Open();
        ADD_FAILURE() << "no time-out";
    } catch (const EDbError& e) {
        EXPECT_NE(std::string(e.what()).find("time-out of 1 seconds"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT 5"), "5");
}

// A database of its own for a test that creates PostGIS: an extension exists once per database, and tests running
// in parallel would otherwise see it in another test's schema, off their search path, or dropped with it.
struct OwnPgDatabase {
    TDbConnection& conn;
    std::string name;
    OwnPgDatabase(TDbConnection& c, std::string n) : conn(c), name(std::move(n))
    {
        conn.ExecDirect("CREATE DATABASE " + name);
    }
    ~OwnPgDatabase()
    {
        try {
            conn.ExecDirect("DROP DATABASE IF EXISTS " + name);
        } catch (const std::exception&) {
        }
    }
};

TEST_F(PgBackend, GeometryColumnsAreRecognised)
{
    OwnPgDatabase own{Conn(), m_Db.Name() + "_geo"};
    TDbConnectParams p = m_Db.Params();
    p.Database = own.name;
    {
        auto setup = CreateDbConnection("PostgreSQL");
        setup->Open(p);
        try {
            setup->ExecDirect("CREATE EXTENSION postgis");
        } catch (const EDbError& e) {
            if (UnderCi()) FAIL() << e.what();
            GTEST_SKIP() << "PostGIS is not installed: " << e.what();
        }
    }
    // The extension's types exist now; a new connection looks their OIDs up.
    auto c = CreateDbConnection("PostgreSQL");
    c->Open(p);
    c->ExecDirect("CREATE TABLE g (shape geometry, place geography)");
    c->ExecDirect("INSERT INTO g VALUES (ST_GeomFromText('POINT(1 2)', 4326), 'POINT(3 4)')");
    {
        auto q = c->CreateQuery();
        q->SetSql("SELECT shape, place FROM g");
        auto ds = q->Open();
        ASSERT_FALSE(ds->Eof());
        EXPECT_EQ(ds->Fields(0).Def().SubDataType, kSubTypePgGeometry);
        EXPECT_EQ(ds->Fields(1).Def().SubDataType, kSubTypePgGeography);
        const TBytes wkb = ds->Fields(0).AsBytes();
        // Extended WKB: little-endian point with an SRID flag.
        ASSERT_GE(wkb.size(), 9u);
        EXPECT_EQ(wkb[0], 1);
        EXPECT_EQ(wkb[4] & 0x20, 0x20);
    }
    c->Close();
}

// The type OIDs are read at connect; an extension created later on the same connection brings new ones.
TEST_F(PgBackend, GeometryOfAnExtensionCreatedOnTheOpenConnectionIsRecognised)
{
    OwnPgDatabase own{Conn(), m_Db.Name() + "_gis"};
    TDbConnectParams p = m_Db.Params();
    p.Database = own.name;
    {
        auto c = CreateDbConnection("PostgreSQL");
        c->Open(p);
        auto q = c->CreateQuery();
        q->SetSql("CREATE EXTENSION postgis");
        try {
            q->Execute();
        } catch (const EDbError& e) {
            if (UnderCi()) FAIL() << e.what();
            GTEST_SKIP() << "PostGIS is not installed: " << e.what();
        }
        c->ExecDirect("CREATE TABLE g (shape geometry)");
        c->ExecDirect("INSERT INTO g VALUES (ST_GeomFromText('POINT(1 2)'))");
        auto select = c->CreateQuery();
        select->SetSql("SELECT shape FROM g");
        auto ds = select->Open();
        ASSERT_FALSE(ds->Eof());
        EXPECT_EQ(ds->Fields(0).Def().SubDataType, kSubTypePgGeometry);
    }
}

// Text parameters travel as C strings; a NUL would cut the value short and store something else.
TEST_F(PgBackend, ATextValueHoldingANulIsRefusedNotCut)
{
    Conn().ExecDirect("CREATE TABLE t (id int, s text)");
    auto q = Conn().CreateQuery();
    q->SetSql("INSERT INTO t VALUES (:id, :s)");
    q->Params().ByName("id").Value = int64_t{1};
    q->Params().ByName("s").Value = std::string("ab\0cd", 5);
    try {
        q->Execute();
        FAIL() << "a cut value was stored";
    } catch (const EDbError& e) {
        EXPECT_EQ(e.SqlState(), "22021") << e.what();
    }
    EXPECT_EQ(Scalar(Conn(), "SELECT count(*) FROM t"), "0");
}

// What the metadata kinds answer beyond what both servers share: views, every column, constraint and index columns,
// and an unknown kind.
TEST_F(PgBackend, MetadataKindsOfThePostgreSqlKind)
{
    Conn().ExecDirect("CREATE TABLE parent (id int CONSTRAINT parent_pk PRIMARY KEY, code varchar(10) UNIQUE)");
    Conn().ExecDirect(
        "CREATE TABLE child (id int, parent_id int REFERENCES parent (id), amount numeric(12,3) NOT NULL)");
    Conn().ExecDirect("CREATE INDEX child_ix ON child (parent_id DESC, id)");
    Conn().ExecDirect("CREATE VIEW v AS SELECT id FROM child");
    TDbOptions r;
    r.Set("TABLE_SCHEMA", m_Db.Name());
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("tables", r), "TABLE_NAME"), "child;parent;v;");
    r.Set("TABLE_TYPE", "TABLE");
    r.Set("TABLE_NAME", "child");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("columns", r), "COLUMN_NAME"), "id;parent_id;amount;");
    r.Set("TABLE_NAME", "parent");
    r.Set("CONSTRAINT_NAME", "parent_pk");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("constraintcolumns", r), "COLUMN_NAME"), "id;");
    r.Set("TABLE_NAME", "child");
    EXPECT_EQ(ServerNames(*Conn().OpenMetaData("indexcolumns", r), "SORT_ORDER"), "DESC;ASC;");
    EXPECT_THROW(Conn().OpenMetaData("nosuchkind", r), EDbError);
}

} // namespace
} // namespace kdn2::test
