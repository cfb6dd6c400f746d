// The console modes over a scripted Oracle connection: /EXPORT of a schema through the dialect's table list and
// quoting, and /RUNSQL's failing query with the position probe that follows it.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {
namespace {

// The version query; it is scripted before Connect, and Calls is cleared once the fixture is set
// up, so each test sees only the statements of its own command.
const std::string kBanner = "select * from v$version where BANNER like '%Oracle%'";

// A console command connected through a TScriptedProvider that shares one backend with the test:
// tests script answers on backend and read back what was sent to it.
class OracleModes : public ::testing::Test {
protected:
    OracleModes()
    {
        backend->StrictQueries = false;
        backend->ProviderType = iptOracle;
        backend->OnRows(kBanner, {"BANNER"},
                        {{TVariant(std::string("Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - "
                                               "Production"))}});
        auto conn = std::make_unique<TKdExConnection>();
        // The factory ignores the provider kind and gives every provider the same backend, so
        // whatever the connection makes answers from the test's script.
        conn->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        conn->SetConnectionString("__ConnectionType=Internal;ProviderName=Oracle;User ID=scott");
        conn->Connect();
        // The vendor op is the fixture's own member; it is declared before cmd, so it outlives the
        // connection that cmd owns.
        conn->SetVendorOp(&oracle);
        conn->SetOracleDictionaryType("ALL");
        // A non-owning pointer, taken before the move below hands the connection to cmd.
        db = conn.get();
        cmd.SetConnection(std::move(conn));
        backend->Calls.clear();
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    TDBVendorOp_Oracle oracle;
    TempDir dir;
    TKdN2cmd cmd;
    TKdExConnection* db = nullptr;
};

TEST_F(OracleModes, ExportOfASchemaWritesEveryListedTableAndSynonymUnderItsQuotedName)
{
    // Both list queries answer with these five columns.
    const std::vector<std::string> columns = {"OBJECT_NAME", "OWNER", "OBJECT_TYPE", "STATUS", "TABLESPACE_NAME"};
    // The pattern is matched against the statement text, so the test does not depend on the full
    // text of the dictionary query.
    auto& tables = backend->OnMatch("select TABLE_NAME as OBJECT_NAME, .* and OWNER = :pSchemaName");
    tables.Columns = columns;
    auto table = [](const char* name) {
        return std::vector<TVariant>{TVariant(std::string(name)), TVariant(std::string("SCOTT")),
                                     TVariant(std::string("TABLE")), TVariant(std::string("VALID")),
                                     TVariant(std::string("USERS"))};
    };
    // Each name needs different treatment: a plain upper-case name, one with a space, one not in
    // ASCII, and one with a double quote that must be doubled when quoted.
    tables.Rows = {table("EMP"), table("Order Items"), table("社員"), table("it\"s")};
    auto& synonyms = backend->OnMatch("select SYNONYM_NAME, .*");
    synonyms.Columns = columns;
    synonyms.Rows = {{TVariant(std::string("DEPT_SYN")), TVariant(std::string("SCOTT")),
                      TVariant(std::string("SYNONYM")), TVariant(std::string("VALID")), TVariant(std::string("x"))}};
    // Each table's select returns one ID row of 7, so every export file should be the header line
    // plus that row.
    for (const char* name :
         {"SCOTT.EMP", "SCOTT.\"Order Items\"", "SCOTT.DEPT_SYN", "SCOTT.\"社員\"", "SCOTT.\"it\"\"s\""})
        backend->OnRows(std::string("select * from ") + name, {"ID"}, {{TVariant(int64_t{7})}});

    cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=SCOTT"});
    // The file names use the bare object names, without the SQL quoting.
    for (const char* file :
         {"SCOTT.EMP.csv", "SCOTT.Order Items.csv", "SCOTT.DEPT_SYN.csv", "SCOTT.社員.csv", "SCOTT.it\"s.csv"})
        EXPECT_EQ(ReadBytes(dir.file(file)), "\"ID\"\r\n7\r\n") << file;
    TStringList selects;
    for (const std::string& s : backend->Statements())
        if (StartsText("select * from SCOTT", s)) selects.push_back(s);
    // The expected order is that of the bare names compared without case (DEPT_SYN, EMP, it"s,
    // Order Items, 社員), not the order the rows were scripted in.
    EXPECT_EQ(selects,
              (TStringList{"select * from SCOTT.DEPT_SYN", "select * from SCOTT.EMP", "select * from SCOTT.\"it\"\"s\"",
                           "select * from SCOTT.\"Order Items\"", "select * from SCOTT.\"社員\""}));
    // The lists asked for the schema by its bound name.
    for (const TScriptCall& call : backend->Calls) {
        // Only the calls whose text binds the parameter are checked.
        if (call.Text.find(":pSchemaName") == std::string::npos) continue;
        ASSERT_NE(call.Named("pSchemaName"), nullptr) << call.Text;
        EXPECT_EQ(*call.Named("pSchemaName"), TVariant(std::string("SCOTT")));
    }
}

TEST_F(OracleModes, RunSqlFailingQuerySendsTheProbeAndKeepsTheStatementsOwnError)
{
    const std::string sql = "select * from nosuch";
    // The probe puts the statement in a PL/SQL branch that never runs, so that the error comes
    // back with a line and a column.
    const std::string probe = "begin if (false) then " + sql + "; end if; end;";
    backend->OnError(sql, "ORA-00942: table or view does not exist");
    backend->OnError(probe, "ORA-06550: line 1, column 37:\nPL/SQL: ORA-00942: table or view does not exist");
    WriteBytes(dir.file("s.sql"), sql + ";\n");
    const std::string message = ErrorOf([&] {
        cmd.DoCommand({"/RUNSQL", "/FileName=" + dir.file("s.sql"), "/OutputFolder=" + dir.path()});
    });
    // The message must start with the statement's own ORA-00942, not with the probe's ORA-06550.
    EXPECT_EQ(message.rfind("ORA-00942: table or view does not exist", 0), 0u) << message;
    EXPECT_EQ(backend->Statements(), (TStringList{sql, probe}));
    EXPECT_EQ(db->GetLastError().Sql, sql);
    EXPECT_EQ(db->GetLastError().ErrorMessage, "ORA-00942: table or view does not exist");
    // Column 37 of the probe, minus the 22 characters of "begin if (false) then ", gives 15: the
    // 1-based column of "nosuch" in sql.
    EXPECT_EQ(db->GetLastError().Position, 15);
}

} // namespace
} // namespace kdn2::test
