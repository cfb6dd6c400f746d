// /RUNSQL, /EXPORT and /IMPORT against the Firebird test server, through the program: a script of DDL, DML and
// queries writes its result files, a table read and then dropped in the same run, the refusal of the temporary-table
// backup, and hard values that come back row for row from an export imported again.
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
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
        auto p = NewFirebirdDatabase("modes");
        if (!p) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_sFile = p->Database;
        m_sConnect =
            fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p->Username, p->Password, p->Server, p->Port, p->Database);
    }
    void TearDown() override
    {
        if (!m_sFile.empty()) std::remove(m_sFile.c_str());
    }
    ProgramResult RunSql(const std::string& script)
    {
        WriteBytes(m_Dir.file("s.sql"), script);
        return RunProgram({"/RUNSQL", m_sConnect, "/FileName=" + m_Dir.file("s.sql"), "/OutputFolder=" + m_Dir.path()});
    }
    std::string m_sFile;
    std::string m_sConnect;
    TempDir m_Dir;
};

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

} // namespace
} // namespace kdn2::test
