// Firebird scripts run by /RUNSQL beside isql-fb (Firebird's own client) running the same statements in a database of
// its own: the sources and rows the two databases keep are compared through isql-fb.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

class FirebirdScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto p = ServerParams("InterBase");
        if (!p) KDN2_SKIP_WITHOUT_SERVER("InterBase");
        m_Params = *p;
    }
    void TearDown() override
    {
        for (const std::string& file : m_Files) std::remove(file.c_str());
    }
    // A new database file of the SQL dialect given, made by isql-fb; its path.
    std::string NewDatabase(int dialect)
    {
        static int counter = 0;
        const std::string file =
            fmt::format("{}/scripts{}_{}_{}.fdb", FirebirdDir(), static_cast<long>(getpid()), dialect, counter++);
        m_Files.push_back(file);
        Isql(
            fmt::format("set sql dialect {};\ncreate database '{}/{}:{}' user '{}' password '{}' default character set "
                        "UTF8;\n",
                        dialect, m_Params.Server, m_Params.Port, file, m_Params.Username, m_Params.Password),
            "");
        return file;
    }
    // What isql-fb prints for script in database (none: the script attaches itself), attached in UTF8.
    std::string Isql(const std::string& script, const std::string& database)
    {
        const std::string file = m_Dir.file("isql.sql");
        WriteBytes(file, script);
        const std::string command =
            fmt::format("ISC_USER='{}' ISC_PASSWORD='{}' isql-fb -q -ch UTF8 -i '{}' {} 2>&1", m_Params.Username,
                        m_Params.Password, file,
                        database.empty() ? std::string()
                                         : fmt::format("'{}/{}:{}'", m_Params.Server, m_Params.Port, database));
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("cannot start isql-fb");
        std::string out;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
        return out;
    }
    ProgramResult RunSql(const std::string& script, const std::string& database,
                         const std::vector<std::string>& more = {})
    {
        WriteBytes(m_Dir.file("s.sql"), script);
        std::vector<std::string> args = {"/RUNSQL",
                                         fmt::format("/Connect=IB:{}/{}@{}:{}/{}", m_Params.Username, m_Params.Password,
                                                     m_Params.Server, m_Params.Port, database),
                                         "/FileName=" + m_Dir.file("s.sql"), "/OutputFolder=" + m_Dir.path()};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(args);
    }
    TDbConnectParams m_Params;
    std::vector<std::string> m_Files;
    TempDir m_Dir;
};

// The rows and the routine and trigger sources a database keeps, their texts in hexadecimal.
constexpr const char* kKept =
    "set list on;\n"
    "select id, cast(s as varchar(200) character set octets) as s from t order by id;\n"
    "select trim(rdb$procedure_name) as p, cast(cast(rdb$procedure_source as varchar(2000)) as varchar(2000) "
    "character set octets) as src from rdb$procedures where rdb$system_flag = 0;\n"
    "select trim(rdb$trigger_name) as tr, cast(cast(rdb$trigger_source as varchar(2000)) as varchar(2000) character "
    "set octets) as src from rdb$triggers where rdb$system_flag = 0;\n";

// A script of CR LF lines keeps line feeds alone in its multi-line texts and in the sources of its routines and
// triggers, and a q'{...}' text holding ";" or "'" is one statement: the database ends as isql-fb leaves it.
TEST_F(FirebirdScripts, LineEndsAndAlternativeQuotesAreReadAsIsqlReadsThem)
{
    const std::vector<std::string> statements = {
        "create table t (id integer, s varchar(200))",
        "insert into t values (1, 'one\r\ntwo\r\n')",
        "insert into t values (2, q'{a;b}')",
        "insert into t values (3, q'{it's; 'quoted'}')",
        "insert into t values (4, Q'!x'';y!')",
        "insert into t values (5, 'lone\rcr \r\r\n')",
        "create procedure p returns (r varchar(20)) as\r\nbegin\r\n  r = 'x\r\ny';\r\n  suspend;\r\nend",
        "create trigger tr for t before insert as\r\nbegin\r\n  new.s = coalesce(new.s, 'z\r\n');\r\nend",
        "insert into t select 6, r from p",
        "insert into t (id) values (7)",
    };
    std::string isql = "set term ^ ;\r\n", script;
    for (const std::string& s : statements) {
        isql += s + "^\r\n";
        script += s + "\r\n/\r\n";
    }
    const std::string byIsql = NewDatabase(3), byProgram = NewDatabase(3);
    Isql(isql + "commit^\r\n", byIsql);
    const ProgramResult r = RunSql(script, byProgram, {"/Separator=/"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string kept = Isql(kKept, byIsql);
    EXPECT_NE(kept.find("ID                              7"), std::string::npos) << kept;
    EXPECT_EQ(Isql(kKept, byProgram), kept);
}

} // namespace
} // namespace kdn2::test
