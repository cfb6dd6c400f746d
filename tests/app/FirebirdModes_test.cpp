// /RUNSQL, /EXPORT and /IMPORT against the Firebird test server, through the program: a script of DDL, DML and
// queries writes its result files, a table read and then dropped in the same run, the refusal of the temporary-table
// backup, and hard values that come back row for row from an export imported again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "support/FirebirdDatabase.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

std::string WithoutCr(std::string s)
{
    std::erase(s, '\r');
    return s;
}

// A database file of its own on the test server and the /Connect switch that reaches it.
class FirebirdModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_Db.Create("modes")) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_Params = m_Db.Params();
        m_sConnect = m_Db.Connect();
    }
    ProgramResult RunSql(const std::string& script)
    {
        WriteBytes(m_Dir.file("s.sql"), script);
        return RunProgram({"/RUNSQL", m_sConnect, "/FileName=" + m_Dir.file("s.sql"), "/OutputFolder=" + m_Dir.path()});
    }
    // What isql-fb, Firebird's own client, prints for script in the database of params (this test's by default),
    // attached in the character set charset (its own default, NONE, when none is given).
    std::string Isql(const std::string& script, const TDbConnectParams* params = nullptr, const char* charset = nullptr)
    {
        return IsqlOutput(script, params ? *params : m_Params, charset ? charset : "");
    }
    TFirebirdDatabase m_Db;
    TDbConnectParams m_Params;
    std::string m_sConnect;
    TempDir m_Dir;
};

// The rows of isql-fb's SET LIST output, each as "name=value" lines ("<null>" for NULL), one per statement that
// answered with a row.
std::vector<std::string> IsqlListRows(const std::string& out)
{
    std::vector<std::string> rows;
    std::string row;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            if (!row.empty()) rows.push_back(std::move(row));
            row.clear();
            continue;
        }
        const size_t blank = line.find(' ');
        size_t value = line.find_first_not_of(' ', blank);
        row += line.substr(0, blank) + "=" +
               (blank == std::string::npos || value == std::string::npos ? std::string() : line.substr(value)) + "\n";
    }
    if (!row.empty()) rows.push_back(std::move(row));
    return rows;
}

// The one row of a result file in the same form: its title names beside its values, an unquoted empty field NULL.
std::string CsvRowAsList(const std::string& csv)
{
    std::vector<std::vector<std::string>> lines(1);
    std::string field;
    bool quoted = false, wasQuoted = false;
    for (size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = wasQuoted = true;
        } else if (c == ',' || c == '\n') {
            lines.back().push_back(field.empty() && !wasQuoted ? "<null>" : field);
            field.clear();
            wasQuoted = false;
            if (c == '\n') lines.emplace_back();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (lines.size() != 3 || !lines[2].empty()) return "not one row: " + csv;
    std::string row;
    for (size_t k = 0; k < lines[0].size() && k < lines[1].size(); ++k) row += lines[0][k] + "=" + lines[1][k] + "\n";
    return row;
}

TEST_F(FirebirdModes, AScriptOfDdlDmlAndQueriesWritesItsResultFiles)
{
    auto r = RunSql("CREATE TABLE \"Mixed Case\" (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(50), "
                    "amount NUMERIC(18,6));\n"
                    "INSERT INTO \"Mixed Case\" VALUES (1, '日本語', 123456789012.123456);\n"
                    "INSERT INTO \"Mixed Case\" VALUES (2, '', -0.000001);\n"
                    "INSERT INTO \"Mixed Case\" (id) VALUES (3);\n"
                    "--* SETPARAMETER min 1 I\n"
                    "SELECT id, name, amount FROM \"Mixed Case\" WHERE id >= :min ORDER BY id;\n"
                    "DROP TABLE \"Mixed Case\";\n"
                    "SELECT count(*) AS n FROM rdb$relations WHERE rdb$relation_name = 'Mixed Case';\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "Executed SQL\nExecuted SQL\nExecuted SQL\nExecuted SQL\nExecuted query.\nExecuted SQL\n"
                     "Executed query.\n");
    EXPECT_EQ(WithoutCr(ReadBytes(m_Dir.file("Query-1.csv"))),
              "\"ID\",\"NAME\",\"AMOUNT\"\n1,\"日本語\",123456789012.123456\n2,\"\",-0.000001\n3,,\n");
    EXPECT_EQ(WithoutCr(ReadBytes(m_Dir.file("Query-2.csv"))), "\"N\"\n0\n");
}

// Mended: the statements after an unclosed "/*" or quote were dropped with the comment, exit code 0, where isql
// refuses the script. The run fails naming the line it opens on; the statements before it ran.
TEST_F(FirebirdModes, AScriptEndingInsideACommentOrQuoteFailsNamingItsLine)
{
    for (const auto& [opener, kind] :
         {std::pair{"/* old block, never closed", "comment"},
          std::pair{"INSERT INTO t1 SELECT 'never closed FROM rdb$database;", "quoted text"},
          // A quote left open inside parentheses ran with them to the script's end, which went to the server.
          std::pair{"INSERT INTO t1 VALUES (4, 'abc);", "quoted text"}}) {
        auto r = RunSql(fmt::format("CREATE TABLE t1 (a INTEGER);\nINSERT INTO t1 VALUES (1);\n{}\n"
                                    "INSERT INTO t1 VALUES (2);\nINSERT INTO t1 VALUES (3);\n",
                                    opener));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(fmt::format("The script ends inside a {} opened at line 3", kind)),
                  std::string::npos)
            << r.out << r.err;
        r = RunSql("SELECT count(*) AS n FROM t1;\nDROP TABLE t1;\n");
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(WithoutCr(ReadBytes(m_Dir.file("Query-1.csv"))), "\"N\"\n1\n");
    }
}

// A query's result file writes each value as the export of its table does: the first day of year 1 (with and
// without a fraction of a millisecond) is a date of its own, not a zero date.
TEST_F(FirebirdModes, AQueryWritesValuesAsTheExportDoes)
{
    auto r = RunSql("CREATE TABLE d (id INTEGER NOT NULL PRIMARY KEY, dt DATE, ts TIMESTAMP);\n"
                    "INSERT INTO d VALUES (1, '0001-01-01', '0001-01-01 00:00:00.0001');\n"
                    "INSERT INTO d VALUES (2, '0001-01-01', '0001-01-01 00:00:00');\n"
                    "INSERT INTO d VALUES (3, '2024-02-29', '2024-02-29 12:34:56.789');\n"
                    "SELECT * FROM d ORDER BY id;\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/EXPORT", m_sConnect, "/TableName=d", "/OutFileName=" + m_Dir.file("d.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string query = ReadBytes(m_Dir.file("Query-1.csv"));
    const std::string exported = ReadBytes(m_Dir.file("d.csv"));
    EXPECT_EQ(query.substr(query.find('\n') + 1), exported.substr(exported.find('\n') + 1));
    EXPECT_NE(exported.find("1,0001/01/01,0001/01/01 00:00:00.0001\r\n"), std::string::npos) << exported;
}

TEST_F(FirebirdModes, RoutineBodiesKeepTheirOwnVariablesWhileOtherStatementsTakeParameters)
{
    WriteBytes(m_Dir.file("p.sql"),
               "CREATE TABLE t (id INTEGER, v INTEGER)\n/\n"
               "CREATE PROCEDURE p_add (pid INTEGER, pv INTEGER) RETURNS (total INTEGER) AS\n"
               "BEGIN\n  INSERT INTO t VALUES (:pid, :pv);\n"
               "  SELECT SUM(v) FROM t INTO :total;\n  SUSPEND;\nEND\n/\n"
               "EXECUTE BLOCK AS DECLARE i INTEGER = 10; BEGIN INSERT INTO t VALUES (:i, 1); END\n/\n"
               "--* SETPARAMETER n 5 I\nSELECT total FROM p_add(:n, 2)\n/\n");
    auto r = RunProgram(
        {"/RUNSQL", m_sConnect, "/FileName=" + m_Dir.file("p.sql"), "/Separator=/", "/OutputFolder=" + m_Dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(WithoutCr(ReadBytes(m_Dir.file("Query-1.csv"))), "\"TOTAL\"\n3\n");
    // Outside a routine an unknown name is still refused.
    r = RunSql("SELECT id FROM t WHERE id = :missing;\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("missing"), std::string::npos) << r.out;
}

TEST_F(FirebirdModes, TheTemporaryTableBackupIsRefusedForThisDatabase)
{
    auto r = RunSql("CREATE TABLE t (id int);\n--* BACKUPTOTEMPTABLE\nDROP TABLE t;\nCREATE TABLE t (id int);\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("BackupToTempTable"), std::string::npos) << r.out;
}

TEST_F(FirebirdModes, ExportThenImportReproducesHardValues)
{
    const std::string columns = "(id INTEGER NOT NULL PRIMARY KEY, note BLOB SUB_TYPE TEXT, bin BLOB SUB_TYPE BINARY, "
                                "amount NUMERIC(18,6), ts TIMESTAMP, flag BOOLEAN, code VARCHAR(10), fixed CHAR(3))";
    auto r = RunSql("CREATE TABLE hard " + columns + ";\n" +
                    "INSERT INTO hard VALUES (1, 'line1' || ascii_char(13) || ascii_char(10) || '二行目', x'00FF0A', "
                    "-123456789012.123456, '2024-02-29 12:34:56.789', TRUE, '007', 'ab');\n"
                    "INSERT INTO hard VALUES (2, '', x'', 0, '0001-01-01 00:00:00.001', FALSE, '', '');\n"
                    "INSERT INTO hard (id) VALUES (3);\n"
                    "CREATE TABLE copy1 " +
                    columns + ";\nCREATE TABLE copy2 " + columns + ";\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = RunProgram({"/EXPORT", m_sConnect, "/TableName=hard", "/OutFileName=" + m_Dir.file("hard.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string exported = ReadBytes(m_Dir.file("hard.csv"));
    EXPECT_NE(exported.find("\"line1\r\n二行目\""), std::string::npos) << exported;
    EXPECT_NE(exported.find(",\"007\","), std::string::npos) << exported;
    EXPECT_NE(exported.find("2024/02/29 12:34:56.789"), std::string::npos) << exported;
    EXPECT_NE(exported.find("\r\n3,,,,,,,\r\n"), std::string::npos) << exported;
    // One row at a time, and in EXECUTE BLOCK batches.
    const std::pair<const char*, const char*> imports[] = {{"copy1", "/MultiRowInsert=0"},
                                                           {"copy2", "/MultiRowInsert=50"}};
    for (const auto& [table, batch] : imports) {
        r = RunProgram({"/IMPORT", m_sConnect, std::string("/TableName=") + table,
                        "/InFileName=" + m_Dir.file("hard.csv"), "/SkipFirstRow", batch});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::string copy = m_Dir.file(std::string(table) + ".csv");
        r = RunProgram({"/EXPORT", m_sConnect, std::string("/TableName=") + table, "/OutFileName=" + copy});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadBytes(copy), exported) << table;
    }
}

// Values at the edges of Firebird's types, each beside its neighbours, come back the same from an export imported
// into a copy, as the database itself compares them (IS DISTINCT FROM, NULL beside empty text); a character no
// Japanese charset holds fails the export with its row.
TEST_F(FirebirdModes, EveryValueComesBackTheSame)
{
    const std::string columns =
        "(id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(10), c CHAR(3), i BIGINT, s SMALLINT, n NUMERIC(18,4), "
        "dp DOUBLE PRECISION, fl FLOAT, ts TIMESTAMP, d DATE, t TIME, b BOOLEAN)";
    auto r = RunSql(
        "CREATE TABLE src " + columns + ";\nCREATE TABLE dst1 " + columns + ";\nCREATE TABLE dst2 " + columns +
        ";\n"
        "INSERT INTO src VALUES (1, 'nnnnnnnnnn', 'abc', 9223372036854775807, 32767, 99999999999999.9999, "
        "1.7976931348623157e308, 3.4e38, '9999-12-31 23:59:59.9999', '9999-12-31', '23:59:59.9999', TRUE);\n"
        "INSERT INTO src VALUES (2, '', '', -9223372036854775807 - 1, -32768, -99999999999999.9999, "
        "-1e-300, -1e-37, '0001-01-01 00:00:00.0001', '0001-01-01', '00:00:00.0001', "
        "FALSE);\n"
        "INSERT INTO src (id) VALUES (3);\n"
        "INSERT INTO src VALUES (4, '〜−‖¢£¬—', ' ', 0, 0, 0.0001, 1e-307, 0.1, '2024-02-29 12:00:00', '2024-02-29', "
        "'12:00:00', NULL);\n"
        "INSERT INTO src VALUES (5, '\"a\"b,c', '\"', -1, -1, -0.0001, 0.1, 1e-30, '1999-12-31 23:59:59.9999', "
        "'1999-12-31', '23:59:59', TRUE);\n"
        "INSERT INTO src VALUES (6, 'NULL', 'a''b', 1, 1, 1, -0.0, -1, NULL, NULL, NULL, NULL);\n");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string file = m_Dir.file("src.csv");
    r = RunProgram({"/EXPORT", m_sConnect, "/Encoding=UTF-8", "/TableName=src", "/OutFileName=" + file});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::pair<const char*, const char*> imports[] = {{"dst1", "/MultiRowInsert=1"},
                                                           {"dst2", "/MultiRowInsert=50"}};
    for (const auto& [table, batch] : imports) {
        SCOPED_TRACE(table);
        r = RunProgram({"/IMPORT", m_sConnect, "/Encoding=UTF-8", std::string("/TableName=") + table,
                        "/InFileName=" + file, "/SkipFirstRow", batch});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string differ;
        for (const char* col : {"v", "c", "i", "s", "n", "dp", "fl", "ts", "d", "t", "b"})
            differ += fmt::format(" or a.{0} is distinct from b.{0}", col);
        r = RunSql(fmt::format("SELECT count(*) AS n FROM src a FULL JOIN {} b ON a.id = b.id WHERE a.id IS NULL OR "
                               "b.id IS NULL{};\n",
                               table, differ));
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(WithoutCr(ReadBytes(m_Dir.file("Query-1.csv"))), "\"N\"\n0\n");
    }
    r = RunProgram({"/EXPORT", m_sConnect, "/Encoding=EUC-JP", "/TableName=src", "/OutFileName=" + file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("'〜' (U+301C) of row 4"), std::string::npos) << r.out;
}

// EXECUTE PROCEDURE and INSERT, UPDATE and DELETE with RETURNING answer with a row, NULLs included: each is a result
// file holding what isql-fb shows for the same statement in a twin database; a statement without one writes none.
TEST_F(FirebirdModes, ProcedureAndReturningRowsAreTheRowsIsqlShows)
{
    TFirebirdDatabase twin;
    ASSERT_TRUE(twin.Create("twin"));
    const std::string setup =
        "create table t (id int not null primary key, name varchar(10), amount numeric(9,2));\n"
        "insert into t values (1, 'one', 1.50);\nset term ^;\n"
        "create procedure p42 (x int) returns (a int, b varchar(10), c numeric(9,2), d bigint) as begin a = x + 1; "
        "b = 'hi'; c = 12.5; d = 9000000000; end^\n"
        "create procedure pnull (x int) returns (a int, b varchar(10), c numeric(9,2), d bigint) as begin a = null; "
        "b = null; c = null; d = null; end^\nset term ;^\ncommit;\n";
    struct Case {
        const char* sql;
        bool answers;
    };
    const Case cases[] = {
        {"execute procedure p42 41", true},
        {"execute procedure pnull 1", true},
        {"insert into t (id, name, amount) values (2, 'two', 2.25) returning id, name, amount", true},
        {"update t set name = 'uno' where id = 1 returning old.name, new.name, amount", true},
        {"update t set name = 'x' where id = 99 returning id, name", true},
        {"update t set name = name where id = 1", false},
        {"delete from t where id = 2 returning id, name", true},
        {"update or insert into t (id, name) values (3, 'three') matching (id) returning id, name", true},
    };
    std::string script, expectedOut;
    for (const Case& c : cases) {
        script += std::string(c.sql) + ";\n";
        expectedOut += c.answers ? "Executed query.\n" : "Executed SQL\n";
    }
    Isql(setup);
    Isql(setup, &twin.Params());
    const std::vector<std::string> shown = IsqlListRows(Isql("set list on;\n" + script, &twin.Params()));
    auto r = RunSql(script);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, expectedOut);
    size_t file = 0;
    for (const Case& c : cases) {
        if (!c.answers) continue;
        SCOPED_TRACE(c.sql);
        ASSERT_LT(file, shown.size());
        EXPECT_EQ(CsvRowAsList(ReadBytes(m_Dir.file(fmt::format("Query-{}.csv", file + 1)))), shown[file]);
        ++file;
    }
    EXPECT_FALSE(std::filesystem::exists(m_Dir.file(fmt::format("Query-{}.csv", file + 1))));
}

// A value Firebird would store changed (a decimal beyond the column's scale, a fraction of a second finer than a
// ten-thousandth) fails its row, naming row and column, one row at a time and in EXECUTE BLOCK batches; an exact one
// is stored as written, as isql-fb reads it back.
TEST_F(FirebirdModes, AnImportedValueTheColumnCannotHoldExactlyFailsItsRow)
{
    Isql("create table v (id int not null primary key, n numeric(4,2), ts timestamp, t time, b blob sub_type text "
         "character set win1252);\ncommit;\n");
    struct Case {
        const char* n;
        const char* ts;
        const char* t;
        const char* column; // the column named in the refusal; nullptr: stored
        const char* stored; // as isql-fb shows the row
        const char* b = "x";
    };
    const Case cases[] = {
        {"1.23", "2024/01/01 00:00:00.1234", "12:00:00.5", nullptr,
         "N=1.23\nTS=2024-01-01 00:00:00.1234\nT=12:00:00.5000\n"},
        {"-1.2300", "2024/01/01 00:00:00.100000", "12:00:00.0001", nullptr,
         "N=-1.23\nTS=2024-01-01 00:00:00.1000\nT=12:00:00.0001\n"},
        {"1.235", "2024/01/01 00:00:00", "12:00:00", "N", nullptr},
        {"99.999", "2024/01/01 00:00:00", "12:00:00", "N", nullptr},
        {"-0.001", "2024/01/01 00:00:00", "12:00:00", "N", nullptr},
        {"1.23", "2024/01/01 00:00:00.123456", "12:00:00", "TS", nullptr},
        {"1.23", "2024/01/01 00:00:00", "12:00:00.00001", "T", nullptr},
        // Firebird has no end of a day, and a text blob has a character set of its own.
        {"1.23", "2024/01/01 00:00:00", "24:00:00", "T", nullptr},
        {"1.23", "2024/01/01 24:00:00", "12:00:00", "TS", nullptr},
        {"1.23", "2024/01/01 00:00:00", "12:00:00", "B", nullptr, "aΩ"},
    };
    for (const Case& c : cases) {
        for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=50"}) {
            SCOPED_TRACE(fmt::format("{} {} {} {} {}", c.n, c.ts, c.t, c.b, batch));
            const std::string file = m_Dir.file("v.csv");
            WriteBytes(file,
                       fmt::format("1,0.5,2000/01/01 00:00:00,00:00:00,x\r\n2,{},{},{},{}\r\n", c.n, c.ts, c.t, c.b));
            auto r = RunProgram({"/IMPORT", m_sConnect, "/TableName=v", "/InFileName=" + file, batch});
            const std::string stored = IsqlListRows(Isql("set list on;\nselect count(*) as rows_stored from v;\n"
                                                         "select n, ts, t from v where id = 2;\n"
                                                         // Empty for the next run.
                                                         "delete from v;\ncommit;\n"))
                                           .back();
            if (!c.column) {
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(stored, c.stored);
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("v.csv:2)"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(fmt::format("column '{}'", c.column)), std::string::npos) << r.out;
            // The row before it is stored, the failing one not.
            EXPECT_EQ(stored, "ROWS_STORED=1\n");
        }
    }
}

// An attachment in a one-byte character set (Charset=) stores every character as itself or refuses it by name,
// in a script and in an import, with nothing of the statement or the row stored: the server itself would store "?"
// for what the set lacks. Judged by isql-fb, which shows the column's UTF-8 bytes in hexadecimal.
TEST_F(FirebirdModes, AnAttachmentCharacterSetStoresEachCharacterOrRefusesItByName)
{
    Isql("create table wt (id integer, u varchar(10) character set utf8);\ncommit;\n");
    struct Case {
        const char* charset;
        const char* text;
        const char* refused; // the code point the refusal names; nullptr: stored exactly
    };
    const Case cases[] = {
        {"WIN1252", "café € ½", nullptr},   {"WIN1252", "𠮷", "U+20BB7"},  {"WIN1252", "Ωx", "U+03A9"},
        {"ISO8859_1", "café ½ ¬", nullptr}, {"ISO8859_1", "Ωx", "U+03A9"}, {"ISO8859_1", "x€", "U+20AC"},
    };
    const auto hex = [](const std::string& s) {
        std::string out;
        for (const unsigned char c : s) out += fmt::format("{:02X}", c);
        return out;
    };
    const std::string stored = "set list on;\nselect count(*) as n from wt;\n"
                               "select cast(u as varchar(40) character set octets) as h from wt;\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} '{}'", c.charset, c.text));
        const std::string connect = fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password, c.charset);
        const std::vector<std::string> expected =
            c.refused ? std::vector<std::string>{"N=0\n"}
                      : std::vector<std::string>{"N=1\n", fmt::format("H={}\n", hex(c.text))};
        const std::string script = m_Dir.file("wt.sql");
        WriteBytes(script, fmt::format("select 1 as one from rdb$database;\ninsert into wt (id, u) values (1, '{}');\n",
                                       c.text));
        ProgramResult r = RunProgram({"/RUNSQL", connect, "/FileName=" + script, "/OutputFolder=" + m_Dir.path()});
        EXPECT_EQ(r.exitCode, c.refused ? 1 : 0) << r.out;
        if (c.refused) {
            EXPECT_NE(r.out.find(fmt::format("({})", c.refused)), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("line 2 of the script"), std::string::npos) << r.out;
        }
        EXPECT_EQ(IsqlListRows(Isql(stored)), expected);

        Isql("delete from wt;\ncommit;\n");
        for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=50"}) {
            SCOPED_TRACE(batch);
            const std::string file = m_Dir.file("wt.csv");
            WriteBytes(file, fmt::format("1,\"{}\"\r\n", c.text));
            r = RunProgram({"/IMPORT", connect, "/TableName=wt", "/InFileName=" + file, batch});
            EXPECT_EQ(r.exitCode, c.refused ? 1 : 0) << r.out;
            if (c.refused) {
                EXPECT_NE(r.out.find(fmt::format("({}) of column 'U'", c.refused)), std::string::npos) << r.out;
                EXPECT_NE(r.out.find("wt.csv:1)"), std::string::npos) << r.out;
            }
            EXPECT_EQ(IsqlListRows(Isql(stored)), expected);
            if (!c.refused) {
                // What was stored reads back as written.
                r = RunProgram({"/EXPORT", connect, "/TableName=wt", "/OutFileName=" + m_Dir.file("back.csv")});
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_EQ(ReadBytes(m_Dir.file("back.csv")), fmt::format("\"ID\",\"U\"\r\n1,\"{}\"\r\n", c.text));
            }
            Isql("delete from wt;\ncommit;\n");
        }
    }
}

// Under Firebird's Japanese attachment sets the program reads and writes by Firebird's own tables, which differ from
// Windows' code page 932 (0x5C is the yen sign, 0x815F the backslash, 0x8160 the wave dash, ...): a text is stored
// as itself, byte for byte as the server's own transliteration stores it in the set's column, or refused naming the
// column where the set cannot carry it; an export reads what the server sends as the server reads it. The server
// alone judges: what a text becomes through the set, and the hexadecimal of what is stored.
TEST_F(FirebirdModes, JapaneseAttachmentSetsTranslateByFirebirdsOwnTables)
{
    const std::vector<std::string> texts = {"a\\b", "a~b", "〜", "～", "－", "−",  "∥", "‖", "¢",       "￠",
                                            "£",    "¬",   "①",  "№",  "ｱ",  "髙", "¥", "‾", "予定\\表"};
    const auto hex = [](const std::string& s) {
        std::string out;
        for (const unsigned char c : s) out += fmt::format("{:02X}", c);
        return out;
    };
    for (const char* charset : {"SJIS_0208", "EUCJ_0208"}) {
        SCOPED_TRACE(charset);
        Isql(fmt::format("create table jt (id integer, u varchar(10) character set utf8, x varchar(10) character set "
                         "{0});\ncreate table ut (id integer, u varchar(10) character set utf8);\ncommit;\n",
                         charset));
        // What each text becomes through the set by the server's own table, and the bytes it has there; no row
        // where the server cannot transliterate it at all.
        std::string probe = "set list on;\n";
        for (size_t i = 0; i < texts.size(); ++i)
            probe += fmt::format(
                "select {0} as k, cast(cast(cast(_utf8 '{1}' as varchar(10) character set {2}) as varchar(10) "
                "character set utf8) as varchar(40) character set octets) as r, cast(cast(_utf8 '{1}' as "
                "varchar(10) character set {2}) as varchar(40) character set octets) as b from rdb$database;\n",
                i, texts[i], charset);
        std::map<size_t, std::pair<std::string, std::string>> through; // text index: its round trip, its bytes
        for (const std::string& row : IsqlListRows(Isql(probe))) {
            if (!row.starts_with("K=")) continue; // isql-fb's refusal of a text the set cannot take
            const size_t r = row.find("\nR="), b = row.find("\nB=");
            ASSERT_TRUE(row.starts_with("K=") && r != std::string::npos && b != std::string::npos) << row;
            through[std::stoul(row.substr(2))] = {row.substr(r + 3, b - r - 3), row.substr(b + 3, row.size() - b - 4)};
        }
        std::vector<size_t> carried, refused;
        for (size_t i = 0; i < texts.size(); ++i)
            (through.contains(i) && through[i].first == hex(texts[i]) ? carried : refused).push_back(i);
        // The cases this test stands on: Firebird's table is not code page 932's.
        ASSERT_GE(carried.size(), 8u);
        ASSERT_GE(refused.size(), 4u);

        const std::string connect = fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password, charset);
        const std::string stored = "set list on;\nselect id as k, cast(u as varchar(40) character set octets) as u, "
                                   "cast(x as varchar(40) character set octets) as x from jt order by id;\n";
        // After the rows are read, for the next load.
        const std::string emptied = "delete from jt;\ncommit;\n";
        std::vector<std::string> expected;
        std::string csv, script;
        for (const size_t i : carried) {
            expected.push_back(fmt::format("K={}\nU={}\nX={}\n", i, hex(texts[i]), through[i].second));
            csv += fmt::format("{0},\"{1}\",\"{1}\"\r\n", i, texts[i]);
            script += fmt::format("insert into jt (id, u, x) values ({0}, '{1}', '{1}');\n", i, texts[i]);
        }
        for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=50"}) {
            SCOPED_TRACE(batch);
            WriteBytes(m_Dir.file("jt.csv"), csv);
            auto r = RunProgram({"/IMPORT", connect, "/TableName=jt", "/InFileName=" + m_Dir.file("jt.csv"), batch});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(IsqlListRows(Isql(stored + emptied)), expected);
        }
        WriteBytes(m_Dir.file("jt.sql"), script);
        auto r = RunProgram({"/RUNSQL", connect, "/FileName=" + m_Dir.file("jt.sql"), "/OutputFolder=" + m_Dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(IsqlListRows(Isql(stored + emptied)), expected);

        for (const size_t i : refused) {
            SCOPED_TRACE(texts[i]);
            WriteBytes(m_Dir.file("jt.csv"), fmt::format("{},\"{}\",\r\n", i, texts[i]));
            r = RunProgram({"/IMPORT", connect, "/TableName=jt", "/InFileName=" + m_Dir.file("jt.csv")});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("of column 'U'"), std::string::npos) << r.out;
            WriteBytes(m_Dir.file("jt.sql"), fmt::format("insert into jt (id, u) values ({0}, '{1}');\n", i, texts[i]));
            r = RunProgram({"/RUNSQL", connect, "/FileName=" + m_Dir.file("jt.sql"), "/OutputFolder=" + m_Dir.path()});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("line 1 of the script"), std::string::npos) << r.out;
            EXPECT_EQ(IsqlListRows(Isql(stored)), std::vector<std::string>{});
        }

        // A UTF8 column exported under the set: each value as the server's table takes it through the set.
        std::string rows, exported = "\"ID\",\"U\"\r\n";
        for (const auto& [i, trip] : through) {
            // SJIS_0208 sends '~' and the overline alike as 0x7E: such a byte is refused (tested on its own).
            if (trip.first.find("E280BE") != std::string::npos) continue;
            rows += fmt::format("insert into ut values ({}, _utf8 '{}');\n", i, texts[i]);
            std::string text;
            for (size_t at = 0; at + 1 < trip.first.size(); at += 2)
                text += static_cast<char>(std::stoi(trip.first.substr(at, 2), nullptr, 16));
            exported += fmt::format("{},\"{}\"\r\n", i, text);
        }
        Isql(rows + "commit;\n");
        r = RunProgram({"/EXPORT", connect, "/TableName=ut", "/OutFileName=" + m_Dir.file("ut.csv")});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadBytes(m_Dir.file("ut.csv")), exported);
        Isql("drop table jt;\ndrop table ut;\ncommit;\n");
    }
}

// Under the attachment set NONE the server takes a text as the bytes of its column's own set: a text goes into a
// column that declares one in that set's bytes (as the server's own transliteration of it stores them) or is
// refused naming the column, and reads back decoded by it.
TEST_F(FirebirdModes, UnderCharsetNoneATextGoesInAndComesOutInItsColumnsSet)
{
    Isql("create table nt (id integer, w varchar(10) character set win1252, c varchar(10) character set win1251, "
         "s varchar(10) character set sjis_0208, n varchar(10) character set none);\n"
         "create table nt_isql (id integer, w varchar(10) character set win1252, c varchar(10) character set "
         "win1251, s varchar(10) character set sjis_0208);\n"
         "insert into nt_isql values (1, _utf8 'café €', _utf8 'жар', _utf8 '予定\\表');\ncommit;\n");
    const std::string connect = fmt::format(
        "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
        "Password={};Charset=NONE",
        m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password);
    const std::string row = "1,\"café €\",\"жар\",\"予定\\表\",\"abc\"\r\n";
    const std::string same = "set list on;\nselect count(*) as differ from nt a join nt_isql b on a.id = b.id where "
                             "cast(a.w as varchar(40) character set octets) <> cast(b.w as varchar(40) character set "
                             "octets) or cast(a.c as varchar(40) character set octets) <> cast(b.c as varchar(40) "
                             "character set octets) or cast(a.s as varchar(40) character set octets) <> cast(b.s as "
                             "varchar(40) character set octets);\nselect count(*) as n from nt;\n";
    for (const char* batch : {"/MultiRowInsert=1", "/MultiRowInsert=50"}) {
        SCOPED_TRACE(batch);
        WriteBytes(m_Dir.file("nt.csv"), row);
        auto r = RunProgram({"/IMPORT", connect, "/TableName=nt", "/InFileName=" + m_Dir.file("nt.csv"), batch});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(IsqlListRows(Isql(same)), (std::vector<std::string>{"DIFFER=0\n", "N=1\n"}));
        r = RunProgram({"/EXPORT", connect, "/TableName=nt", "/OutFileName=" + m_Dir.file("back.csv")});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(ReadBytes(m_Dir.file("back.csv")), "\"ID\",\"W\",\"C\",\"S\",\"N\"\r\n" + row);
        Isql("delete from nt;\ncommit;\n");
    }
    // A character the column's set lacks is refused naming the column, and nothing is stored.
    const std::pair<const char*, const char*> refused[] = {{"1,\"Ω\",,,\r\n", "'W'"},
                                                           {"1,,\"é\",,\r\n", "'C'"},
                                                           {"1,,,\"é\",\r\n", "'S'"}};
    for (const auto& [line, column] : refused) {
        SCOPED_TRACE(line);
        WriteBytes(m_Dir.file("nt.csv"), line);
        auto r = RunProgram({"/IMPORT", connect, "/TableName=nt", "/InFileName=" + m_Dir.file("nt.csv")});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(column), std::string::npos) << r.out;
        EXPECT_EQ(IsqlListRows(Isql("set list on;\nselect count(*) as n from nt;\n")),
                  std::vector<std::string>{"N=0\n"});
    }
}

// Under the attachment set NONE a text written in a script goes into its column as Firebird's own client, attached in
// UTF8, stores the same script: in the bytes of the column's set by the server's own table, or refused naming the
// statement's line. A text that names its own set, a hex text and an ASCII one go as written. A definition whose
// source the server keeps (a routine, a view, a default) would keep such a text changed there, and EXECUTE STATEMENT
// reads the text it runs in NONE again: such a statement is refused naming line and position, and nothing of it is
// made.
TEST_F(FirebirdModes, UnderCharsetNoneAScriptsTextIsStoredAsAUtf8ClientStoresIt)
{
    const std::string connect = fmt::format(
        "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
        "Password={};Charset=NONE",
        m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password);
    // separator: what ends each statement, where a body holds ";" (isql-fb's SET TERM).
    const auto run = [&](const std::string& script, const char* separator = ";") {
        WriteBytes(m_Dir.file("n.sql"), script);
        return RunProgram({"/RUNSQL", connect, "/FileName=" + m_Dir.file("n.sql"), "/OutputFolder=" + m_Dir.path(),
                           fmt::format("/Separator={}", separator)});
    };
    // Each column's set beside each text; the last column is a text BLOB.
    const std::vector<std::string> sets = {"win1252", "win1251", "iso8859_1", "sjis_0208", "none", "utf8"};
    const std::vector<std::string> texts = {"abc", "é", "café €", "Ω", "жар", "予定\\表", "a~b", "😀", "l''été"};
    std::string columns, hexes;
    for (size_t c = 0; c < sets.size(); ++c) {
        columns += fmt::format(", c{0} varchar(12) character set {1}", c, sets[c]);
        hexes += fmt::format(", cast(c{0} as varchar(48) character set octets) as h{0}", c);
    }
    Isql(fmt::format("create table o (k integer{0}, b blob sub_type text character set win1252);\n"
                     "create table p (k integer{0}, b blob sub_type text character set win1252);\ncommit;\n",
                     columns));
    const auto insert = [&](const std::string& table, size_t c, size_t t) {
        return fmt::format("insert into {} (k, {}) values ({}, '{}');\n", table,
                           c < sets.size() ? fmt::format("c{}", c) : std::string("b"), c * 100 + t, texts[t]);
    };
    const auto stored = [&](const std::string& table) {
        return IsqlListRows(Isql(fmt::format("set list on;\nselect k{}, cast(b as varchar(48) character set octets) "
                                             "as hb from {} order by k;\n",
                                             hexes, table)));
    };
    std::string isql;
    for (size_t c = 0; c <= sets.size(); ++c)
        for (size_t t = 0; t < texts.size(); ++t) isql += insert("o", c, t);
    Isql(isql + "commit;\n", nullptr, "UTF8");
    const std::vector<std::string> expected = stored("o");
    std::set<size_t> carried;
    for (const std::string& row : expected) carried.insert(std::stoul(row.substr(2)));
    // The cases this test stands on: texts each set carries and texts it cannot.
    ASSERT_GE(carried.size(), 30u);
    ASSERT_LE(carried.size(), (sets.size() + 1) * texts.size() - 8);

    std::string script;
    for (size_t c = 0; c <= sets.size(); ++c)
        for (size_t t = 0; t < texts.size(); ++t)
            if (carried.contains(c * 100 + t)) script += insert("p", c, t);
    auto r = run(script);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stored("p"), expected);
    for (size_t c = 0; c <= sets.size(); ++c)
        for (size_t t = 0; t < texts.size(); ++t) {
            if (carried.contains(c * 100 + t)) continue;
            SCOPED_TRACE(insert("p", c, t));
            r = run(insert("p", c, t));
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("Cannot transliterate"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("line 1 of the script"), std::string::npos) << r.out;
        }
    EXPECT_EQ(stored("p"), expected);

    // The same script of changes, queries, texts that name their set and a block, by the program and by isql-fb.
    const std::string forms =
        "create table {0} (k integer, w varchar(12) character set win1252, c varchar(12) character set win1251, "
        "s varchar(12) character set sjis_0208, n varchar(12) character set none)\n/\ncommit\n/\n"
        "insert into {0} (k, w, s, n) values (1, 'é€', '予定\\表', 'é')\n/\n"
        "insert into {0} (k, w, s) values (2, 'ü', 'abc')\n/\n"
        "update {0} set w = 'Ä', s = s || '〜' where w = 'é€' and s = '予定\\表'\n/\n"
        "update {0} set n = 'ñ' where w = 'ü' and n is null\n/\n"
        "insert into {0} (k, w, s) select 3, w || 'ß', s from {0} where w = 'Ä'\n/\n"
        "insert into {0} (k, w, c) values (4, _win1252 'é', _utf8 'жар')\n/\n"
        "insert into {0} (k, w) values (5, x'E9')\n/\n"
        "insert into {0} (k, w, s) values (6, q'{{été}}', Q'<予定>')\n/\n"
        "execute block as declare v varchar(10) character set win1252 = 'ß'; begin\n"
        "  insert into {0} (k, w, c) values (7, :v || 'ö', 'жар');\nend\n/\n"
        "comment on table {0} is 'été'\n/\ncreate exception {0}_x 'été'\n/\n"
        "create user {0}_u password 'pä' firstname 'é'\n/\ncommit\n/\n";
    // The users are the server's, not the database's: none left from a run before.
    const std::string dropUsers = "drop user fo_u;\ndrop user fp_u;\ncommit;\n";
    Isql(dropUsers);
    r = run(fmt::format(fmt::runtime(forms), "fp"), "/");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // isql-fb takes no "/" for its terminator.
    std::string isqlForms = "set term ^;\n" + fmt::format(fmt::runtime(forms), "fo");
    for (size_t at; (at = isqlForms.find("\n/\n")) != std::string::npos;) isqlForms.replace(at, 3, "\n^\n");
    Isql(isqlForms, nullptr, "UTF8");
    const auto changed = [&](const std::string& table) {
        return IsqlListRows(Isql(
            fmt::format("set list on;\nselect k, cast(w as varchar(48) character set octets) as w, cast(c as "
                        "varchar(48) character set octets) as c, cast(s as varchar(48) character set octets) as "
                        "s, cast(n as varchar(48) character set octets) as n from {0} order by k;\nselect "
                        "cast(rdb$description as varchar(48) character set octets) as d from rdb$relations "
                        "where rdb$relation_name = upper('{0}');\nselect cast(rdb$message as varchar(48) "
                        "character set octets) as x "
                        "from rdb$exceptions where rdb$exception_name = upper('{0}_x');\nselect cast(sec$first_name as "
                        "varchar(48) character set octets) as u from sec$users where sec$user_name = "
                        "upper('{0}_u');\n",
                        table)));
    };
    const std::vector<std::string> isqlRows = changed("fo");
    ASSERT_EQ(isqlRows.size(), 10u);
    EXPECT_EQ(changed("fp"), isqlRows);
    // Each user logs in with the password as written, through isql-fb attached in UTF8.
    for (const char* user : {"FO_U", "FP_U"}) {
        TDbConnectParams login = m_Params;
        login.Username = user;
        login.Password = "pä";
        EXPECT_NE(Isql("set list on;\nselect current_user as u from rdb$database;\n", &login, "UTF8").find(user),
                  std::string::npos)
            << user;
    }
    Isql(dropUsers);

    // Definitions that keep their source: refused at the text beyond ASCII; one with ASCII texts alone is made.
    const std::pair<const char*, const char*> definitions[] = {
        {"create procedure pr as begin insert into p (k, c0) values (900, 'é'); end",
         "line 1 of the script, position 65"},
        {"create view vw as select k, 'é' as e from p", "line 1 of the script, position 29"},
        {"alter table p add d varchar(5) character set win1252 default 'é'", "line 1 of the script, position 62"},
        // A text EXECUTE STATEMENT runs is read in the attachment's set again, where the mark does not reach.
        {"execute block as begin execute statement 'insert into p (k, c0) values (902, ''é'')'; end",
         "line 1 of the script, position 42"},
        {"create procedure pa as begin insert into p (k, c0) values (901, 'abc'); end", nullptr}};
    for (const auto& [definition, place] : definitions) {
        SCOPED_TRACE(definition);
        r = run(definition + std::string("\n/\n"), "/");
        EXPECT_EQ(r.exitCode, place ? 1 : 0) << r.out;
        if (place) EXPECT_NE(r.out.find(place), std::string::npos) << r.out;
    }
    EXPECT_EQ(IsqlListRows(Isql(
                  "set list on;\nselect (select count(*) from rdb$procedures where rdb$procedure_name "
                  "starting 'P') as p, (select count(*) from rdb$relations where rdb$relation_name = "
                  "'VW') as v, (select count(*) from rdb$relation_fields where rdb$relation_name = 'P' "
                  "and rdb$field_name = 'D') as d, (select count(*) from p where k = 902) as e from rdb$database;\n")),
              std::vector<std::string>{"P=1\nV=0\nD=0\nE=0\n"});
}

// For every character set the program takes as an attachment's, the bytes where published tables of a set differ
// (the yen sign and overline of Shift_JIS, the wave dash, double bar and minus of JIS X 0208, the symbol rows of the
// Chinese and Korean sets, the upper half of a one-byte set) read as the server reads them, and go back as the same
// bytes: the program's table of a set is the server's.
TEST_F(FirebirdModes, EveryAttachmentSetTranslatesAsTheServerDoes)
{
    const auto hex = [](const std::string& s) {
        std::string out;
        for (const unsigned char c : s) out += fmt::format("{:02X}", c);
        return out;
    };
    const auto row = [](int from, int to, int lead = -1) {
        std::vector<std::string> codes;
        for (int b = from; b <= to; ++b)
            codes.push_back(lead < 0 ? fmt::format("{:02X}", b) : fmt::format("{:02X}{:02X}", lead, b));
        return codes;
    };
    const std::vector<std::string> sjis = {"5C",   "7E",   "815F", "8160", "8161", "817C", "8191",
                                           "8192", "81CA", "8740", "8790", "FA40", "B1"};
    const std::vector<std::string> euc = {"5C", "7E", "A1C0", "A1C1", "A1C2", "A1DD", "A1F1", "A1F2", "A2CC", "8EB1"};
    std::vector<std::string> chinese = row(0xA1, 0xFE, 0xA1);
    for (const std::string& c : row(0x40, 0x7E, 0xA1)) chinese.push_back(c);
    for (const std::string& c : row(0x80, 0xA0, 0xA1)) chinese.push_back(c);
    chinese.insert(chinese.end(), {"5C", "7E", "80"});
    std::string names;
    for (const std::string& line : IsqlListRows(Isql("set list on;\nselect trim(rdb$character_set_name) as n, "
                                                     "rdb$bytes_per_character as b from rdb$character_sets;\n")))
        names += line.substr(2, line.find('\n') - 2) + (line.ends_with("B=1\n") ? ":1 " : ":2 ");
    Isql("create table pt (id integer, u varchar(4) character set utf8);\ncommit;\n");
    size_t probed = 0;
    for (size_t at = 0; at < names.size();) {
        const size_t blank = names.find(' ', at);
        const std::string charset = names.substr(at, names.find(':', at) - at);
        const bool oneByte = names.substr(blank - 1, 1) == "1";
        at = blank + 1;
        if (charset == "UTF8" || charset == "UNICODE_FSS" || charset == "NONE" || charset == "OCTETS") continue;
        SCOPED_TRACE(charset);
        const std::vector<std::string> codes = oneByte                                         ? row(0x20, 0xFF)
                                               : charset == "EUCJ_0208"                        ? euc
                                               : charset == "SJIS_0208" || charset == "CP943C" ? sjis
                                                                                               : chinese;
        // What the server reads each code as; a code it refuses or reads as U+FFFD the set does not hold. Each code
        // is read in a block of its own, whose refusal leaves no row, a few dozen blocks a statement: a statement a
        // code cost the server more than all else this test asks of it.
        std::string probe = "set list on;\nset term ^;\n";
        for (size_t i = 0; i < codes.size(); ++i) {
            if (i % 48 == 0)
                probe += "execute block returns (k integer, v varchar(16) character set octets) as\nbegin\n";
            probe += fmt::format("  k = {0};\n  begin\n    v = cast(cast(cast(cast(x'{1}' as varchar(4) character set "
                                 "octets) as varchar(4) character set {2}) as varchar(4) character set utf8) as "
                                 "varchar(16) character set octets);\n    suspend;\n    when any do begin end\n  end\n",
                                 i, codes[i], charset);
            if (i % 48 == 47 || i + 1 == codes.size()) probe += "end^\n";
        }
        probe += "set term ;^\n";
        std::string query = "select 0 as k";
        std::string csv;
        std::vector<std::string> stored;
        for (const std::string& line : IsqlListRows(Isql(probe))) {
            if (!line.starts_with("K=")) continue; // isql-fb's refusal of a code the set does not hold
            const size_t v = line.find("\nV=");
            const size_t i = std::stoul(line.substr(2));
            std::string text;
            for (size_t h = v + 3; h + 2 < line.size(); h += 2)
                text += static_cast<char>(std::stoi(line.substr(h, 2), nullptr, 16));
            // Firebird reads the bytes a Windows code page leaves unassigned as U+0000, a control character (U+0080 to
            // U+009F) or one of the private use area: no character of the set, which the program refuses to read.
            char32_t first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
            if (first >= 0xC0) {
                const size_t trail = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : 1;
                first &= 0x3Fu >> trail;
                for (size_t k = 1; k <= trail && k < text.size(); ++k) first = (first << 6) | (text[k] & 0x3F);
            }
            // SJIS_0208's 0x7E stands for '~' of another set's column too, and is refused when read.
            if (charset == "SJIS_0208" && codes[i] == "7E") continue;
            if (first == 0 || first == 0xFFFD || (first >= 0x80 && first <= 0x9F) ||
                (first >= 0xE000 && first <= 0xF8FF) || text == "\"" || text == ",")
                continue;
            query += fmt::format(", cast(cast(x'{}' as varchar(4) character set octets) as varchar(4) character set "
                                 "{}) as c{}",
                                 codes[i], charset, i);
            csv += fmt::format("{},\"{}\"\r\n", i, text);
            stored.push_back(fmt::format("K={}\nU={}\n", i, hex(text)));
        }
        const std::string connect = fmt::format(
            "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
            "Password={};Charset={}",
            m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password, charset);
        WriteBytes(m_Dir.file("p.sql"), query + " from rdb$database;\n");
        auto r = RunProgram({"/RUNSQL", connect, "/FileName=" + m_Dir.file("p.sql"), "/OutputFolder=" + m_Dir.path()});
        // A set the program has no table for it refuses by name before anything is sent.
        if (r.exitCode == 1 && r.out.find("holds no table of the character set") != std::string::npos) continue;
        ++probed;
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string expected = "K=0\n";
        for (const std::string& line : stored) {
            const size_t u = line.find("\nU=");
            std::string text;
            for (size_t h = u + 3; h + 2 < line.size(); h += 2)
                text += static_cast<char>(std::stoi(line.substr(h, 2), nullptr, 16));
            expected += fmt::format("C{}={}\n", line.substr(2, u - 2), text);
        }
        EXPECT_EQ(CsvRowAsList(ReadBytes(m_Dir.file("Query-1.csv"))), expected);
        // Each text the server reads from the set goes back through it as itself; the table is emptied for the next
        // set by the run that reads it.
        WriteBytes(m_Dir.file("p.csv"), csv);
        r = RunProgram({"/IMPORT", connect, "/TableName=pt", "/InFileName=" + m_Dir.file("p.csv")});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(IsqlListRows(Isql("set list on;\nselect id as k, cast(u as varchar(16) character set octets) as u "
                                    "from pt order by id;\ndelete from pt;\ncommit;\n")),
                  stored);
    }
    EXPECT_GE(probed, 12u);
}

// Text read back under the attachment's character set is what is stored, or the run ends naming the row and the
// column of a byte the set does not read: a column of the character set NONE hands its bytes over as they stand.
TEST_F(FirebirdModes, TextReadInTheAttachmentCharacterSetIsExactOrRefusedByName)
{
    Isql("create table nb (id integer, b varchar(4) character set none);\ninsert into nb values (1, 'caf');\n"
         "insert into nb values (2, x'81');\ncommit;\n");
    const std::string connect = fmt::format(
        "/Connect=__ConnectionType=Internal;ProviderName=Interbase;ServerName={};Port={};Database={};UserName={};"
        "Password={};Charset=WIN1252",
        m_Params.Server, m_Params.Port, m_Params.Database, m_Params.Username, m_Params.Password);
    const std::string file = m_Dir.file("nb.csv");
    auto r = RunProgram({"/EXPORT", connect, "/TableName=nb", "/OutFileName=" + file});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("byte 0x81 at offset 0 of a value of row 2, column \"B\""), std::string::npos) << r.out;
    Isql("delete from nb where id = 2;\ncommit;\n");
    r = RunProgram({"/EXPORT", connect, "/TableName=nb", "/OutFileName=" + file});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(ReadBytes(file), "\"ID\",\"B\"\r\n1,\"caf\"\r\n");
    // A text blob the server cannot hand over in the attachment's set: its refusal names row and column too.
    Isql("create table eb (id integer, t blob sub_type text character set utf8);\n"
         "insert into eb values (1, _utf8 'ok');\ninsert into eb values (2, _utf8 'a\xF0\x9F\x98\x80');\ncommit;\n");
    r = RunProgram({"/EXPORT", connect, "/TableName=eb", "/OutFileName=" + file});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("row 2, column \"T\""), std::string::npos) << r.out;
}

// The definition page of a view shows the binary fields of its catalogue row (the compiled RDB$VIEW_BLR) in
// hexadecimal, not as text of replacement characters.
TEST_F(FirebirdModes, BinaryCatalogueFieldsOfADefinitionPageAreShownInHexadecimal)
{
    Isql("create table bt (id integer);\ncreate view bv as select id from bt;\ncommit;\n");
    const std::string blr = IsqlListRows(Isql("set list on;\nselect cast(rdb$view_blr as varchar(8000) character set "
                                              "octets) as blr from rdb$relations where rdb$relation_name = 'BV';\n"))
                                .at(0);
    const std::string folder = m_Dir.file("def");
    std::filesystem::create_directories(folder);
    auto r = RunProgram({"/DEFINITION", m_sConnect, "/TableName=BT,BV", "/FolderName=" + folder});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const char* page : {"/tables/BT.html", "/tables/BV.html"}) {
        SCOPED_TRACE(page);
        const std::string html = ReadBytes(folder + page);
        EXPECT_EQ(html.find("\xEF\xBF\xBD"), std::string::npos);
    }
    // isql-fb shows the bytes in hexadecimal too.
    ASSERT_TRUE(blr.starts_with("BLR=")) << blr;
    const std::string hex = blr.substr(4, blr.size() - 5);
    EXPECT_NE(ReadBytes(folder + "/tables/BV.html").find(hex), std::string::npos) << hex;
}

// A column COMPUTED BY an expression: the table's own export imports into a copy, the field of that column left out
// with a warning; its /DEFINITION page marks exactly the columns the catalogue says are computed; a table with an
// array column fails its export naming table and column.
TEST_F(FirebirdModes, ComputedColumnsAreMarkedAndLeftOutOfTheImport)
{
    const std::string columns = "(id int not null primary key, a int, b computed by (a * 2), c varchar(5), "
                                "d computed by (c || '!'))";
    Isql("create table src " + columns + ";\ncreate table dst1 " + columns + ";\ncreate table dst2 " + columns +
         ";\ninsert into src (id, a, c) values (1, 5, 'x');\ninsert into src (id, a, c) values (2, null, null);\n"
         "create table arr (id int, v int[3]);\ninsert into arr (id) values (1);\ncommit;\n");
    const std::string file = m_Dir.file("src.csv");
    auto r = RunProgram({"/EXPORT", m_sConnect, "/TableName=src", "/OutFileName=" + file});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::pair<const char*, const char*> imports[] = {{"dst1", "/MultiRowInsert=1"},
                                                           {"dst2", "/MultiRowInsert=50"}};
    for (const auto& [table, batch] : imports) {
        SCOPED_TRACE(table);
        r = RunProgram(
            {"/IMPORT", m_sConnect, std::string("/TableName=") + table, "/InFileName=" + file, "/SkipFirstRow", batch});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.err.find("Warning: Import: the fields of B, D in"), std::string::npos) << r.err;
        EXPECT_EQ(IsqlListRows(Isql(fmt::format(
                      "set list on;\nselect count(*) as differ from src s full join {} d on s.id = d.id where "
                      "s.id is null or d.id is null or s.a is distinct from d.a or s.b is distinct from d.b or "
                      "s.c is distinct from d.c or s.d is distinct from d.d;\n",
                      table))),
                  std::vector<std::string>{"DIFFER=0\n"});
    }
    const std::string folder = m_Dir.file("def");
    std::filesystem::create_directories(folder);
    r = RunProgram({"/DEFINITION", m_sConnect, "/TableName=SRC", "/FolderName=" + folder});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    std::string marked;
    for (const auto& row : SectionRows(ReadBytes(folder + "/tables/SRC.html"), "カラム情報"))
        if (row.size() > 2 && row[2] == "<Virtual column>") marked += row[1] + "\n";
    std::string computed;
    for (const std::string& row :
         IsqlListRows(Isql("set list on;\nselect trim(rf.rdb$field_name) as name from rdb$relation_fields rf join "
                           "rdb$fields f on f.rdb$field_name = rf.rdb$field_source where f.rdb$computed_blr is not "
                           "null and rf.rdb$relation_name = 'SRC' order by rf.rdb$field_position;\n")))
        computed += row.substr(5);
    EXPECT_EQ(marked, computed);
    EXPECT_EQ(computed, "B\nD\n");
    r = RunProgram({"/EXPORT", m_sConnect, "/TableName=arr", "/OutFileName=" + m_Dir.file("arr.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("column 'V' of table arr"), std::string::npos) << r.out;
}

// A parameter value the program refuses before the statement goes to the server (a fraction of a second finer than
// Firebird keeps, a decimal beyond the column's scale) is told as a refusal of a statement never sent, not as one
// whose answer never came, for a statement that commits by itself as for one inside a transaction.
TEST_F(FirebirdModes, AParameterRefusedBeforeSendingIsNotToldAsSent)
{
    Isql("create table p (t time, ts timestamp, n numeric(4,2));\ncommit;\n");
    struct Case {
        const char* setParameter;
        const char* insert;
    };
    const Case cases[] = {
        {"--* SETPARAMETER v '12:00:00.00001' T", "INSERT INTO p (t) VALUES (:v);"},
        {"--* SETPARAMETER v #2024/01/01 00:00:00.123456# DT", "INSERT INTO p (ts) VALUES (:v);"},
        {"--* SETPARAMETER v 1.235 C", "INSERT INTO p (n) VALUES (:v);"},
    };
    for (const Case& c : cases) {
        for (const char* opening : {"", "SET TRANSACTION;\n"}) {
            SCOPED_TRACE(fmt::format("{} {}", c.setParameter, opening));
            auto r = RunSql(fmt::format("{}{}\n{}\nCOMMIT;\n", opening, c.setParameter, c.insert));
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find("The value for "), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("had been sent"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("is unknown"), std::string::npos) << r.out;
            EXPECT_EQ(IsqlListRows(Isql("set list on;\nselect count(*) as n from p;\n")).back(), "N=0\n");
        }
    }
}

} // namespace
} // namespace kdn2::test
