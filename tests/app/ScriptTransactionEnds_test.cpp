// How a script's transaction ends, beside the database's own client running the same script on a twin table: a
// ROLLBACK that had nothing to undo (Firebird's statements outside a transaction of the script's are committed one by
// one, where isql-fb keeps them in one) and a transaction the script never ended (rolled back, as psql and the mariadb
// client do; isql-fb commits it). Where the program's table differs from the client's, the run says why, naming the
// line; where they agree, the run still says what became of an unended transaction.
#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/format.h>
#include <ostream>
#include <stdexcept>
#include <string>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

struct TEndCase {
    const char* Name;
    const char* Backend;
    // {T} stands for the table's name.
    const char* Script;
    // What the run says on standard error.
    const char* Said;
};

void PrintTo(const TEndCase& c, std::ostream* os) { *os << c.Name; }

std::string Replaced(std::string text, const std::string& table)
{
    for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, table);
    return text;
}

std::string Captured(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot start " + command);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

class ScriptTransactionEnds : public ::testing::TestWithParam<TEndCase> {
protected:
    void SetUp() override
    {
        if (!m_Db.Open(GetParam().Backend)) {
            if (UnderCi()) FAIL() << GetParam().Backend << " test server was not started";
            GTEST_SKIP() << GetParam().Backend << " test server is not available";
        }
        m_sPrefix = std::string(GetParam().Backend) == "PostgreSQL" ? m_Db.Name() + "." : "";
    }

    // The database's own client runs script.
    std::string Client(const std::string& script)
    {
        const TDbConnectParams& p = m_Db.Params();
        const std::string file = m_Dir.path() + "/client.sql";
        WriteBytes(file, script);
        const std::string backend = GetParam().Backend;
        if (backend == "InterBase")
            return Captured(fmt::format("ISC_USER='{}' ISC_PASSWORD='{}' isql-fb -q -i '{}' '{}/{}:{}' 2>&1",
                                        p.Username, p.Password, file, p.Server, p.Port, p.Database));
        if (backend == "PostgreSQL")
            return Captured(fmt::format("PGPASSWORD='{}' psql -X -q -h '{}' -p {} -U '{}' -d '{}' -f '{}' 2>&1",
                                        p.Password, p.Server, p.Port, p.Username, p.Database, file));
        return Captured(fmt::format("mariadb --skip-ssl -h 127.0.0.1 -P {} -u '{}' -p'{}' '{}' < '{}' 2>&1", p.Port,
                                    p.Username, p.Password, p.Database, file));
    }

    ProgramResult Program(const std::string& script)
    {
        const TDbConnectParams& p = m_Db.Params();
        const std::string file = m_Dir.path() + "/program.sql";
        WriteBytes(file, script);
        const std::string backend = GetParam().Backend;
        const std::string connect =
            backend == "InterBase"
                ? fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database)
                : fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName={};Port={};"
                              "UserName={};Password={};Database={}{}",
                              p.ProviderName, p.Server, p.Port, p.Username, p.Password, p.Database,
                              backend == "MySQL" ? ";SSLMODE=disable" : "");
        return RunProgram({connect, "/RUNSQL", "/FileName=" + file, "/OutputFolder=" + m_Dir.path()});
    }

    int64_t Rows(const std::string& table)
    {
        auto q = m_Db.Conn().CreateQuery();
        q->SetSql("select count(*) from " + m_sPrefix + table);
        auto rows = q->Open();
        const int64_t n = rows->Fields(0).AsLargeInt();
        rows.reset();
        if (m_Db.Conn().InTransaction()) m_Db.Conn().Commit();
        return n;
    }

    ScratchDb m_Db;
    std::string m_sPrefix;
    TempDir m_Dir;
};

TEST_P(ScriptTransactionEnds, WhereTheTableDiffersFromTheClientsTheRunSaysWhy)
{
    const TEndCase& c = GetParam();
    const std::string client = Client(Replaced(c.Script, m_sPrefix + "c_t"));
    const ProgramResult r = Program(Replaced(c.Script, m_sPrefix + "p_t"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const int64_t clientRows = Rows("c_t");
    const int64_t programRows = Rows("p_t");
    SCOPED_TRACE(
        fmt::format("the client left {} rows, the program {}; the client said: {}", clientRows, programRows, client));
    EXPECT_NE(r.err.find(c.Said), std::string::npos) << r.out << r.err;
    // What the run says of the table is what it holds: "rolled back" leaves none of the rows after the line named.
    if (std::string(c.Said).find("rolled back") != std::string::npos) EXPECT_EQ(programRows, 0);
    if (std::string(c.Said).find("nothing to undo") != std::string::npos) EXPECT_GT(programRows, 0);
}

const TEndCase kEndCases[] = {
    {"FirebirdRollbackOfCommittedStatements", "InterBase",
     "CREATE TABLE {T} (A INTEGER);\nCOMMIT;\nINSERT INTO {T} VALUES (1);\nROLLBACK;\n",
     "The ROLLBACK at line 4 of the script had nothing to undo"},
    {"FirebirdTransactionLeftOpen", "InterBase",
     "CREATE TABLE {T} (A INTEGER);\nCOMMIT;\nSET TRANSACTION;\nINSERT INTO {T} VALUES (1);\nINSERT INTO {T} VALUES "
     "(2);\n",
     "The transaction opened at line 3 of the script was still open at the end of the script: its work was rolled "
     "back"},
    {"PgTransactionLeftOpen", "PostgreSQL",
     "create table {T} (a int);\nbegin;\ninsert into {T} values (1);\ninsert into {T} values (2);\n",
     "The transaction opened at line 2 of the script was still open at the end of the script: its work was rolled "
     "back"},
    {"MariaDbTransactionLeftOpen", "MySQL",
     "create table {T} (a int);\nstart transaction;\ninsert into {T} values (1);\ninsert into {T} values (2);\n",
     "The transaction opened at line 2 of the script was still open at the end of the script: its work was rolled "
     "back"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTransactionEnds, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<TEndCase>& info) { return info.param.Name; });

} // namespace
} // namespace kdn2::test
