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

} // namespace
} // namespace kdn2::test
