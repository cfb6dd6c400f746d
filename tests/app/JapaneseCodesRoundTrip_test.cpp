// Every code of a server's Japanese set, as the server itself lists them, exported to a file of the set's shape and
// imported back: the file holds the codes the column holds, and the import stores them again, byte for byte, on every
// road, as the database's own client keeps them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/ranges.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "support/FaultProxyRoads.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// The rows of a CSV file the export wrote without a title, each line "id,field" (the field maybe in double quotes):
// the hexadecimal of the field's bytes by id.
std::map<std::string, std::string> FileCodes(const std::string& bytes)
{
    std::map<std::string, std::string> rows;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 2;
        const size_t comma = line.find(',');
        std::string field = line.substr(comma + 1);
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
            field = ReplaceTextAll(field.substr(1, field.size() - 2), "\"\"", "\"");
        rows[line.substr(0, comma)] = BytesToHex(field);
    }
    return rows;
}

// Rows of a query of two columns, the first as the key.
std::map<std::string, std::string> Pairs(TDbConnection& conn, const std::string& sql)
{
    std::map<std::string, std::string> rows;
    auto q = conn.CreateQuery();
    q->SetSql(sql);
    for (auto ds = q->Open(); !ds->Eof(); ds->Next()) rows[ds->Fields(0).AsString()] = ds->Fields(1).AsString();
    return rows;
}

// The first rows where two maps of codes differ, for a message short enough to read.
std::string FirstDifferences(const std::map<std::string, std::string>& expected,
                             const std::map<std::string, std::string>& actual)
{
    std::string out;
    int shown = 0;
    for (const auto& [id, hex] : expected) {
        const auto it = actual.find(id);
        const std::string got = it == actual.end() ? "(missing)" : it->second;
        if (got == hex) continue;
        out += fmt::format(" {}: {} became {};", id, hex, got);
        if (++shown == 8) break;
    }
    return fmt::format("{} rows expected, {} found;{}", expected.size(), actual.size(), out);
}

bool OdbcDriverRegistered(TProxyRoad road)
{
    if (road != TProxyRoad::MariaDbOdbc && road != TProxyRoad::PsqlOdbc) return true;
    const std::string drivers = ShellOutput("odbcinst -q -d");
    return drivers.find(road == TProxyRoad::MariaDbOdbc ? "[MariaDB Unicode]" : "[PostgreSQL Unicode]") !=
           std::string::npos;
}

// MariaDB's Japanese sets, each with every code it holds a character for, listed by the server: single bytes,
// pairs and EUC's triples of 0x8F whose conversion to utf8mb4 is one character other than "?". The export wrote
// ujis's 0xA1C0 and 0x5C both as 0x5C, cp932's 0xEEF9 as 0x81CA (398 such codes), eucjpms's 24 likewise, and
// stopped at sjis's 0x817C and ujis's 0xA1DD, read as "−", which code page 932 has no code for; the import stored
// cp932's and eucjpms's twins as the other code.
TEST(JapaneseCodesRoundTrip, EveryCodeOfAMariaDbJapaneseSetComesBackAsItWas)
{
    ScratchDb db;
    if (!db.Open("MySQL")) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    struct TSet {
        const char* Name;
        const char* Encoding;
        bool Euc;
    };
    const TSet sets[] = {{"sjis", "Shift_JIS", false},
                         {"cp932", "Shift_JIS", false},
                         {"ujis", "EUC-JP", true},
                         {"eucjpms", "EUC-JP", true}};
    TDbConnection& conn = db.Conn();
    TempDir dir;
    for (const TSet& set : sets) {
        SCOPED_TRACE(set.Name);
        conn.ExecDirect(
            fmt::format("create table ta_{0} (id int primary key, x varchar(64) character set {0})", set.Name));
        // Printable ASCII and every byte beyond, every pair with a lead beyond ASCII, and EUC's triples.
        // A code that is none of the set's is a warning where the session is not strict.
        conn.ExecDirect("set session sql_mode = ''");
        std::vector<std::string> ranges = {"seq_32_to_126", "seq_128_to_255", "seq_32768_to_65535"};
        if (set.Euc) ranges.emplace_back("seq_9413025_to_9436926");
        for (const std::string& range : ranges)
            // 32 codes a row: the import asks the server once a row about the codes it has not met yet.
            conn.ExecDirect(fmt::format("insert into ta_{0} select seq div 32, group_concat(convert(unhex(hex(seq)) "
                                        "using {0}) order by seq separator '') from {1} where "
                                        "char_length(convert(unhex(hex(seq)) using {0})) = 1 and (seq = 63 or "
                                        "hex(convert(convert(unhex(hex(seq)) using {0}) using utf8mb4)) <> '3F') "
                                        "group by seq div 32",
                                        set.Name, range));
        conn.ExecDirect("set session sql_mode = default");
        const auto held = Pairs(conn, fmt::format("select id, hex(x) from ta_{} order by id", set.Name));
        // The codes as the server listed them, the twins its conversion merges among them.
        ASSERT_GT(held.size(), 200u);
        ASSERT_EQ(held.at("2").substr(56, 2), "5C");
        for (const TProxyRoad road : {TProxyRoad::MariaDb, TProxyRoad::MariaDbOdbc}) {
            SCOPED_TRACE(RoadName(road));
            if (!OdbcDriverRegistered(road)) {
                if (UnderCi()) FAIL() << "the road's ODBC driver is not registered";
                continue;
            }
            const std::string connect = ConnectSwitch(road, db.Params(), db.Params().Port);
            const std::string file = dir.file(fmt::format("{}_{}.csv", set.Name, RoadName(road)));
            auto r = RunProgram({"/EXPORT", connect, fmt::format("/TableName=ta_{}", set.Name), "/OutFileName=" + file,
                                 std::string("/OutEncoding=") + set.Encoding, "/UseTitle=False", "/SortPrimaryKey"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            if (r.exitCode != 0) continue;
            const auto written = FileCodes(ReadBytes(file));
            EXPECT_TRUE(written == held) << FirstDifferences(held, written);

            conn.ExecDirect(fmt::format("create table tb_{0} like ta_{0}", set.Name));
            r = RunProgram({"/IMPORT", connect, fmt::format("/TableName=tb_{}", set.Name), "/InFileName=" + file,
                            std::string("/InEncoding=") + set.Encoding});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const auto stored = Pairs(conn, fmt::format("select id, hex(x) from tb_{} order by id", set.Name));
            EXPECT_TRUE(stored == held) << FirstDifferences(held, stored);
            conn.ExecDirect(fmt::format("drop table tb_{}", set.Name));
        }
    }
}

// The rows of a CSV file the export wrote without a title, each line "id,field,..." (fields maybe in double quotes):
// the hexadecimal of each field's bytes after the id, joined by 7C, by id.
std::map<std::string, std::string> FileFieldCodes(const std::string& bytes)
{
    std::map<std::string, std::string> rows;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t at = 0; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (quoted && c == '"' && at + 1 < bytes.size() && bytes[at + 1] == '"') {
            fields.back() += '"';
            ++at;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            fields.emplace_back();
        } else if (!quoted && c == '\r' && bytes.compare(at, 2, "\r\n") == 0) {
            std::string hex;
            for (size_t i = 1; i < fields.size(); ++i) hex += (i > 1 ? "7C" : "") + BytesToHex(fields[i]);
            rows[fields[0]] = hex;
            fields.assign(1, std::string());
            ++at;
        } else {
            fields.back() += c;
        }
    }
    return rows;
}

// A PostgreSQL database of encoding EUC_JP, made by the test and dropped after it.
class TEucJpDatabase {
public:
    explicit TEucJpDatabase(ScratchDb& db) : m_Db(db), m_sName(db.Name() + "_euc")
    {
        db.Conn().ExecDirect("create database " + m_sName +
                             " encoding 'EUC_JP' lc_collate 'C' lc_ctype 'C' template template0");
        m_Params = db.Params();
        m_Params.Database = m_sName;
        m_Conn = CreateDbConnection("PostgreSQL");
        m_Conn->Open(m_Params);
    }
    ~TEucJpDatabase()
    {
        m_Conn->Close();
        try {
            m_Db.Conn().ExecDirect("drop database if exists " + m_sName + " with (force)");
        } catch (const std::exception&) {
            // Left for the server's end: the folder it lives in is the test run's.
        }
    }
    TDbConnection& Conn() { return *m_Conn; }
    const TDbConnectParams& Params() const { return m_Params; }

private:
    ScratchDb& m_Db;
    std::string m_sName;
    TDbConnectParams m_Params;
    std::unique_ptr<TDbConnection> m_Conn;
};

// Every code of a PostgreSQL database of encoding EUC_JP, listed by the server (printable ASCII, kana, every pair and
// every triple of 0x8F that it reads as a character), in a varchar and a char column, exported to an EUC-JP file and
// imported back, on both roads and under ForceEncoding=EUC_JP. The server's conversion to UTF8 reads 23 of them as
// the character of another code (NEC's 0xADF0 as JIS's 0xA2E2 "≒", 0x8FF4AB as 0xADEA "㈱"), so the export wrote
// the other code and the import stored it.
TEST(JapaneseCodesRoundTrip, EveryCodeOfAPostgreSqlEucJpDatabaseComesBackAsItWas)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    TEucJpDatabase euc(db);
    TDbConnection& conn = euc.Conn();
    // The codes the server reads as a character: its conversion to UTF8 refuses any other.
    conn.ExecDirect("create function euc_char(b bytea) returns boolean language plpgsql as $$ begin perform "
                    "convert(b, 'EUC_JP', 'UTF8'); return true; exception when others then return false; end $$");
    // 32 codes a row; convert_from reads them in the database's own encoding, which checks them and converts nothing.
    conn.ExecDirect("create table ta (id integer primary key, x varchar(100), c char(40))");
    conn.ExecDirect("create table tb (like ta including all)");
    conn.ExecDirect(R"(insert into ta select n / 32, convert_from(string_agg(b, ''::bytea order by n), 'EUC_JP'),
convert_from(string_agg(b, ''::bytea order by n), 'EUC_JP') from (select row_number() over (order by k) - 1 as n,
decode(lpad(to_hex(k), case when k < 256 then 2 when k < 65536 then 4 else 6 end, '0'), 'hex') as b from (
select k from generate_series(32, 126) k
union all select 36352 + l from generate_series(161, 223) l
union all select h * 256 + l from generate_series(161, 254) h, generate_series(161, 254) l
union all select 9371648 + h * 256 + l from generate_series(161, 254) h, generate_series(161, 254) l) all_codes
where euc_char(decode(lpad(to_hex(k), case when k < 256 then 2 when k < 65536 then 4 else 6 end, '0'), 'hex'))) codes
group by n / 32)");
    // Each column's bytes, the char's padding after them, joined by 7C as FileFieldCodes joins a row's fields.
    const std::string codes = "select id, upper(encode(convert_to(x, 'EUC_JP'), 'hex') || '7C' || encode(convert_to(c, "
                              "'EUC_JP'), 'hex') || repeat('20', 40 - char_length(c))) from {} order by id";
    const auto held = Pairs(conn, fmt::format(fmt::runtime(codes), "ta"));
    // The codes as the server listed them, a twin of its conversion among them.
    ASSERT_GT(held.size(), 400u);
    ASSERT_NE(Pairs(conn, "select 1, count(*) from ta where position('\\xadf0'::bytea in convert_to(x, 'EUC_JP')) > 0")
                  .at("1"),
              "0");
    TempDir dir;
    for (const auto& [road, force] : {std::pair{TProxyRoad::Pg, ""}, std::pair{TProxyRoad::Pg, ";ForceEncoding=EUC_JP"},
                                      std::pair{TProxyRoad::PsqlOdbc, ""}}) {
        SCOPED_TRACE(fmt::format("{}{}", RoadName(road), force));
        if (!OdbcDriverRegistered(road)) {
            if (UnderCi()) FAIL() << "the road's ODBC driver is not registered";
            continue;
        }
        const std::string connect = ConnectSwitch(road, euc.Params(), euc.Params().Port) + force;
        const std::string file = dir.file(fmt::format("{}{}.csv", RoadName(road), *force ? "_forced" : ""));
        auto r = RunProgram({"/EXPORT", connect, "/TableName=ta", "/OutFileName=" + file, "/OutEncoding=EUC-JP",
                             "/UseTitle=False", "/SortPrimaryKey"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        if (r.exitCode != 0) continue;
        const auto written = FileFieldCodes(ReadBytes(file));
        EXPECT_TRUE(written == held) << FirstDifferences(held, written);

        r = RunProgram({"/IMPORT", connect, "/TableName=tb", "/InFileName=" + file, "/InEncoding=EUC-JP"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const auto stored = Pairs(conn, fmt::format(fmt::runtime(codes), "tb"));
        EXPECT_TRUE(stored == held) << FirstDifferences(held, stored);
        conn.ExecDirect("delete from tb");
    }
}

// An EUC-JP file's empty, NULL and plain fields reach the text columns of an EUC_JP database, which take every
// value as its codes, as they reach a UTF8 database's, under each rule of empty fields and NULL, on both roads; the
// twins as written.
TEST(JapaneseCodesRoundTrip, AnEucJpDatabasesTextColumnsTakeEmptyAndNullFieldsAsAnyDatabase)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    TEucJpDatabase euc(db);
    TempDir dir;
    WriteBytes(dir.file("t.csv"), "1,,\r\n2,\"\",\"\"\r\n3,NULL,abc\r\n4,\"a\"\"b\",\"NULL\"\r\n"
                                  "5,\xad\xf0,\xa2\xe2\r\n");
    const std::string create = "create table t (id integer primary key, x varchar(10), c char(4))";
    const std::string rows = "select id, coalesce(upper(encode(convert_to(x, 'EUC_JP'), 'hex')), 'null') || ' ' || "
                             "coalesce(upper(encode(convert_to(c, 'EUC_JP'), 'hex')), 'null') from t order by id";
    const std::vector<std::vector<std::string>> rules = {{},
                                                         {"/NullString=NULL"},
                                                         {"/QuotedEmptyIsNull=True", "/UnquotedEmptyIsNull=False"}};
    for (const TProxyRoad road : {TProxyRoad::Pg, TProxyRoad::PsqlOdbc})
        for (const std::vector<std::string>& rule : rules) {
            SCOPED_TRACE(fmt::format("{} {}", RoadName(road), fmt::join(rule, " ")));
            if (!OdbcDriverRegistered(road)) {
                if (UnderCi()) FAIL() << "the road's ODBC driver is not registered";
                continue;
            }
            std::map<std::string, std::string> byDatabase[2];
            for (const int e : {0, 1}) {
                TDbConnection& conn = e == 1 ? euc.Conn() : db.Conn();
                conn.ExecDirect(create);
                std::vector<std::string> args = {"/IMPORT",
                                                 ConnectSwitch(road, e == 1 ? euc.Params() : db.Params(),
                                                               db.Params().Port),
                                                 "/TableName=" + (e == 1 ? std::string("t") : db.Name() + ".t"),
                                                 "/InFileName=" + dir.file("t.csv"), "/InEncoding=EUC-JP"};
                args.insert(args.end(), rule.begin(), rule.end());
                const auto r = RunProgram(args);
                EXPECT_EQ(r.exitCode, 0) << r.out;
                byDatabase[e] = Pairs(conn, rows);
                conn.ExecDirect("drop table t");
            }
            ASSERT_EQ(byDatabase[1].size(), 5u);
            EXPECT_EQ(byDatabase[1]["5"], "ADF0 A2E2");
            byDatabase[0].erase("5");
            byDatabase[1].erase("5");
            EXPECT_EQ(byDatabase[1], byDatabase[0]);
        }
}

// An EUC-JP script holding every code an EUC_JP database reads as another's character (listed by the server: its
// conversion to UTF8 and back gives another code), in literals of an INSERT and a COMMENT, loads into such a database
// as psql loads it in EUC_JP: where the script sets the client encoding EUC_JP, on both roads, and where the
// connection holds its texts to EUC_JP (ForceEncoding, which the psqlODBC road does not read). The codes were stored
// as the other ones (0xADF0 as 0xA2E2), exit 0.
TEST(JapaneseCodesRoundTrip, AnEucJpScriptsTwinCodesReachAnEucJpDatabaseAsPsqlStoresThem)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    TEucJpDatabase euc(db);
    TDbConnection& conn = euc.Conn();
    conn.ExecDirect("create function euc_char(b bytea) returns boolean language plpgsql as $$ begin perform "
                    "convert(b, 'EUC_JP', 'UTF8'); return true; exception when others then return false; end $$");
    const auto twins = Pairs(
        conn,
        "select k, upper(encode(b, 'hex')) from (select k, decode(to_hex(k), 'hex') as b from (select h * 256 + "
        "l as k from generate_series(161, 254) h, generate_series(161, 254) l union all select 9371648 + h * 256 "
        "+ l from generate_series(161, 254) h, generate_series(161, 254) l) c) s where case when euc_char(b) then "
        "convert(convert(b, 'EUC_JP', 'UTF8'), 'UTF8', 'EUC_JP') <> b else false end");
    ASSERT_GE(twins.size(), 20u);
    std::string codes;
    for (const auto& [k, hex] : twins) {
        const TBytes code = HexToBytes(hex);
        codes.append(code.begin(), code.end());
    }
    // Beside the twins a quote and a backslash, which the literal of the codes must keep; JIS's own "≒" as text;
    // and the wave dash's code, which the program reads as psql's server does not and which goes as its text.
    const std::string statements = "create table t (id integer, x varchar(100));\n"
                                   "insert into t values (1, 'a''b\\c" +
                                   codes +
                                   "'), (2, '\xa2\xe2'), (3, '\xa1\xc1');\n"
                                   "comment on table t is '\xad\xf0';\n";
    struct TCase {
        const char* Name;
        std::string Script;
        // The connection string's addition, and the client encoding psql is started in.
        const char* Connection;
        const char* PsqlEncoding;
        std::vector<TProxyRoad> Roads;
    };
    const TCase cases[] = {
        {"the script's SET",
         "SET client_encoding = 'EUC_JP';\n" + statements,
         "",
         "UTF8",
         {TProxyRoad::Pg, TProxyRoad::PsqlOdbc}},
        {"ForceEncoding", statements, ";ForceEncoding=EUC_JP", "EUC_JP", {TProxyRoad::Pg}},
    };
    const std::string stored = "select id, upper(encode(convert_to(x, 'EUC_JP'), 'hex')) from t union all select 0, "
                               "upper(encode(convert_to(obj_description('t'::regclass, 'pg_class'), 'EUC_JP'), "
                               "'hex')) order by 1";
    const std::string bin = Env("KDN2_PG_BIN").empty() ? std::string() : Env("KDN2_PG_BIN") + "/";
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(dir.file("twins.sql"), c.Script);
        conn.ExecDirect("drop table if exists t");
        ShellOutput(fmt::format("PGCLIENTENCODING={} PGPASSWORD='{}' {}psql -qX -v ON_ERROR_STOP=1 -h {} -p {} -U {} "
                                "-d {} -f '{}' 2>&1",
                                c.PsqlEncoding, euc.Params().Password, bin, euc.Params().Server, euc.Params().Port,
                                euc.Params().Username, euc.Params().Database, dir.file("twins.sql")));
        const auto expected = Pairs(conn, stored);
        ASSERT_EQ(expected.size(), 4u);
        ASSERT_EQ(expected.at("0"), "ADF0");
        for (const TProxyRoad road : c.Roads) {
            SCOPED_TRACE(RoadName(road));
            if (!OdbcDriverRegistered(road)) {
                if (UnderCi()) FAIL() << "the road's ODBC driver is not registered";
                continue;
            }
            conn.ExecDirect("drop table if exists t");
            const auto r =
                RunProgram({"/RUNSQL", ConnectSwitch(road, euc.Params(), euc.Params().Port) + c.Connection,
                            "/FileName=" + dir.file("twins.sql"), "/Encoding=EUC-JP", "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const auto byProgram = Pairs(conn, stored);
            EXPECT_TRUE(byProgram == expected) << FirstDifferences(expected, byProgram);
        }
    }
}

// Rows of isql-fb's SET LIST output of a query of two columns, ID and H, the first as the key.
std::map<std::string, std::string> IsqlPairs(const std::string& out) { return IsqlRowsByKey(out, "ID", {"H"}); }

// Firebird's Japanese sets, each with every code the server reads as one character (single bytes and pairs, listed
// by isql-fb: the code cast to the set and then to UTF8, leaving out what comes back as a control character or as
// the server's marks of no character, and pairs ending in 0x7F, which no file of the set's shape holds), filled by isql-fb, exported under the
// attachment sets UTF8, NONE and the set itself and imported back under the last two. The export stopped at
// SJIS_0208's 0x5C, read as "¥", and EUCJ_0208's 0xA1C1, read as "〜", which code page 932 writes at no code or
// another, and wrote the codes Firebird's table reads alike (EUCJ_0208's 0xA1C0 and 0x5C as "\", SJIS_0208's 0x815F
// too) as one.
TEST(JapaneseCodesRoundTrip, EveryCodeOfAFirebirdJapaneseSetComesBackAsItWas)
{
    TFirebirdDatabase db;
    if (!db.Create("jacodes")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
    struct TSet {
        const char* Name;
        const char* Encoding;
        const char* Twin;
        // The first pair, beyond the lead bytes the set's shape has not.
        int FirstPair;
    };
    // Twin: a code the server holds apart from another its table reads alike, or from one code page 932 writes
    // at other bytes.
    const TSet sets[] = {{"SJIS_0208", "Shift_JIS", "815F", 0x8140}, {"EUCJ_0208", "EUC-JP", "A1C0", 0x8EA1}};
    const TDbConnectParams& params = db.Params();
    const auto connect = [&params](const std::string& charset) {
        return fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            params.Server, params.Port, params.Database, params.Username, params.Password, charset);
    };
    TempDir dir;
    for (const TSet& set : sets) {
        SCOPED_TRACE(set.Name);
        // 32 codes a row, from printable ASCII on, then every pair from the set's first lead byte.
        const std::string fill = fmt::format(
            R"(create table ta (id integer primary key, x varchar(64) character set {0}, c char(40) character set {0});
create table tb (id integer primary key, x varchar(64) character set {0}, c char(40) character set {0});
set term ^;
execute block as
declare b integer = 32; declare c varchar(2) character set octets; declare s varchar(128) character set octets = '';
declare u varchar(4) character set utf8; declare h varchar(4) character set octets; declare n integer = 0;
declare r integer = 0;
begin
  while (b <= 65535) do begin
    if (b < 256) then c = ascii_char(b); else c = ascii_char(b / 256) || ascii_char(mod(b, 256));
    u = null;
    begin
      if (char_length(cast(c as varchar(2) character set {0})) = 1) then
        u = cast(cast(c as varchar(2) character set {0}) as varchar(1) character set utf8);
      when any do u = null;
    end
    h = cast(u as varchar(4) character set octets);
    if (octet_length(h) > 0 and (b < 256 or mod(b, 256) <> 127) and not (octet_length(h) = 1 and (h < x'20' or h = x'7F'))
        and h <> x'EFBFBD' and left(h, 1) <> x'EE' and not (left(h, 1) = x'EF' and substring(h from 2 for 1) < x'A4')
        and not (left(h, 1) = x'C2' and substring(h from 2 for 1) < x'A0')) then begin
      s = s || c; n = n + 1;
      if (n = 32) then begin
        r = r + 1; insert into ta values (:r, cast(:s as varchar(64) character set {0}), cast(:s as varchar(64)
          character set {0})); s = ''; n = 0;
      end
    end
    b = b + 1;
    if (b = 256) then b = {1};
  end
  if (n > 0) then insert into ta values (:r + 1, cast(:s as varchar(64) character set {0}), cast(:s as varchar(64)
    character set {0}));
end^
set term ;^
commit;
)",
            set.Name, set.FirstPair);
        ASSERT_EQ(db.Isql(fill), "");
        // Each column's bytes, the CHAR's padding with them, joined by 7C as FileFieldCodes joins a row's fields.
        const std::string codes = "set list on;\nselect id, cast(x as varchar(128) character set octets) || x'7C' || "
                                  "cast(c as varchar(128) character set octets) as h from {} order by id;\n";
        const auto held = IsqlPairs(db.Isql(fmt::format(fmt::runtime(codes), "ta")));
        // The codes as the server listed them, ASCII's backslash and the twin among them.
        ASSERT_GT(held.size(), 200u);
        ASSERT_EQ(held.at("2").substr(56, 2), "5C");
        bool twin = false;
        for (const auto& [id, hex] : held)
            for (size_t at = 0; !twin && at + 4 <= hex.size(); at += 2) twin = hex.substr(at, 4) == set.Twin;
        ASSERT_TRUE(twin);
        // Under UTF8 the import refuses by name a code the server reads as another's character (0xA1C0 as "\"):
        // no UTF-8 text brings it to the column.
        for (const auto& [attachment, imports] :
             {std::pair<std::string, bool>{"UTF8", false}, {"NONE", true}, {set.Name, true}}) {
            SCOPED_TRACE(attachment);
            const std::string file = dir.file(fmt::format("{}_{}.csv", set.Name, attachment));
            auto r = RunProgram({"/EXPORT", connect(attachment), "/TableName=ta", "/OutFileName=" + file,
                                 std::string("/OutEncoding=") + set.Encoding, "/UseTitle=False", "/SortPrimaryKey"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            if (r.exitCode != 0) continue;
            const auto written = FileFieldCodes(ReadBytes(file));
            EXPECT_TRUE(written == held) << FirstDifferences(held, written);
            if (!imports) continue;

            r = RunProgram({"/IMPORT", connect(attachment), "/TableName=tb", "/InFileName=" + file,
                            std::string("/InEncoding=") + set.Encoding});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const auto stored = IsqlPairs(db.Isql(fmt::format(fmt::runtime(codes), "tb")));
            EXPECT_TRUE(stored == held) << FirstDifferences(held, stored);
            db.Isql("delete from tb;\ncommit;\n");
        }
        db.Isql("drop table ta;\ndrop table tb;\ncommit;\n");
    }
}

// A script in cp932 or eucjpms, which it declares as a dump does, holding every code the server reads as it reads
// another (listed by the server: its conversion to utf8mb4 and back gives the other code), loads as the mariadb client
// in that set loads it, into a column of the set and a utf8mb4 one, on every road. The codes were stored as the
// other ones (cp932's 0xEEF9 as 0x81CA, eucjpms's 0x8FA2B7 as 0xA1C1), exit 0.
TEST(JapaneseCodesRoundTrip, AScriptsTwinCodesReachTheColumnAsTheClientStoresThem)
{
    ScratchDb db;
    if (!db.Open("MySQL")) {
        if (UnderCi()) FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started";
    }
    struct TSet {
        const char* Name;
        const char* Encoding;
        const char* Ranges;
    };
    const TSet sets[] = {{"cp932", "Shift_JIS", "select seq from seq_32768_to_65535"},
                         {"eucjpms", "EUC-JP",
                          "select seq from seq_32768_to_65535 union all select seq from seq_9413025_to_9436926"}};
    TDbConnection& conn = db.Conn();
    TempDir dir;
    for (const TSet& set : sets) {
        SCOPED_TRACE(set.Name);
        conn.ExecDirect("set session sql_mode = ''");
        const auto twins = Pairs(
            conn,
            fmt::format("select seq, hex(seq) from ({1}) s where char_length(convert(unhex(hex(seq)) using {0})) "
                        "= 1 and hex(convert(convert(convert(unhex(hex(seq)) using {0}) using utf8mb4) using {0}))"
                        " not in (hex(seq), '3F')",
                        set.Name, set.Ranges));
        conn.ExecDirect("set session sql_mode = default");
        ASSERT_GE(twins.size(), 20u);
        std::string script = fmt::format("/*!40101 SET NAMES {0} */;\ncreate table t (id int, x varchar(64) character "
                                         "set {0}, u varchar(64) character set utf8mb4);\n",
                                         set.Name);
        std::string codes;
        int id = 0;
        for (auto it = twins.begin(); it != twins.end();) {
            const TBytes code = HexToBytes(it->second);
            codes.append(code.begin(), code.end());
            if (++it == twins.end() || codes.size() >= 40) {
                script += fmt::format("insert into t values ({0}, '{1}', '{1}');\n", ++id, codes);
                codes.clear();
            }
        }
        WriteBytes(dir.file("twins.sql"), script);
        const std::string byClient = db.Name() + "_client";
        conn.ExecDirect("create database " + byClient);
        ShellOutput(fmt::format("MYSQL_PWD='{}' mariadb --no-defaults --skip-ssl -h {} -P {} -u {} "
                                "--default-character-set={} {} < '{}' 2>&1",
                                db.Params().Password, db.Params().Server, db.Params().Port, db.Params().Username,
                                set.Name, byClient, dir.file("twins.sql")));
        const std::string stored = "select id, concat(hex(x), ' ', hex(u)) from {}.t order by id";
        const auto expected = Pairs(conn, fmt::format(fmt::runtime(stored), byClient));
        ASSERT_EQ(expected.size(), static_cast<size_t>(id));
        conn.ExecDirect("drop database " + byClient);
        for (const TProxyRoad road : {TProxyRoad::MariaDb, TProxyRoad::MariaDbOdbc}) {
            SCOPED_TRACE(RoadName(road));
            if (!OdbcDriverRegistered(road)) {
                if (UnderCi()) FAIL() << "the road's ODBC driver is not registered";
                continue;
            }
            conn.ExecDirect("drop table if exists t");
            const auto r = RunProgram({"/RUNSQL", ConnectSwitch(road, db.Params(), db.Params().Port),
                                       "/FileName=" + dir.file("twins.sql"), std::string("/Encoding=") + set.Encoding,
                                       "/OutputFolder=" + dir.path()});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            const auto byProgram = Pairs(conn, fmt::format(fmt::runtime(stored), db.Name()));
            EXPECT_TRUE(byProgram == expected) << FirstDifferences(expected, byProgram);
        }
        conn.ExecDirect("drop table if exists t");
    }
}

} // namespace
} // namespace kdn2::test
