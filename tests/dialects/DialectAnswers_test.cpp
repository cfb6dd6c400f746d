// What each dialect answers to the questions the connection, import and script layers ask it, in one table: a
// dialect that forgets an override, or a subclass that loses its parent's answer, shows as one wrong row.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "batch/uKdExBatchInsert_STDSQL.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Netezza.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDBVendorOp_Sybase.h"
#include "script/uScriptDialect.h"

namespace kdn2 {
namespace {

struct AnswerCase {
    const char* name;
    std::function<std::unique_ptr<TDBVendorOp>()> make;
    const char* uncommitted; // IsolationStatement(ilDBReadUncommitted)
    const char* repeatable;  // IsolationStatement(ilDBRepeatableRead)
    bool truncateEnds;
    bool emptiesAfterTruncate;
    bool bypassesCommand;
    bool dateHoldsTime;
    bool parameterArrays; // TakesParameterArrays
    const char* script;   // ScriptRules
    const char* backup;   // BackupStatements
};

// The script splitter's rules that hold, in a fixed order.
std::string RulesText(const TScriptDialect& d)
{
    std::string text;
    const std::pair<bool, const char*> rules[] = {
        {d.ExplainGivesRows, "explain"},     {d.DollarQuotes, "$$"},        {d.OutputGivesRows, "output"},
        {d.ReturningGivesRows, "returning"}, {d.SlashEndsRoutine, "slash"}, {d.MergeKeepsSemicolon, "merge;"},
        {d.BackSlashEscape, "backslash"},    {d.MongoDB, "json"},
    };
    for (const auto& [holds, name] : rules)
        if (holds) text += (text.empty() ? "" : " ") + std::string(name);
    return text;
}

// The rules the script runner takes from a dialect: the splitter's, and whether $$ bodies keep their colons.
std::string ScriptRules(TDBVendorOp& op)
{
    return RulesText(ScriptDialectOf(&op)) + (op.ScriptRules().ParamDollarQuotes ? " $$colons" : "");
}

// The copy and drop statements of the temporary-table pseudo-commands for table F and its copy B; "-" for no copy.
std::string BackupStatements(const TDBVendorOp& op)
{
    const std::string copy = op.CopyTableStatement("B", "F");
    return (copy.empty() ? "-" : copy) + "; " + op.DropTableStatement("B");
}

constexpr const char* kGenericRules = "explain $$";
constexpr const char* kGenericBackup = "create table B as select * from F; drop table B";
constexpr const char* kSelectInto = "select * into B from F; drop table B";

template <class T, class... Args>
std::function<std::unique_ptr<TDBVendorOp>()> Make(Args... args)
{
    return [=] { return std::make_unique<T>(args...); };
}

const AnswerCase kCases[] = {
    {"generic", Make<TDBVendorOp>(), "", "", false, false, false, false, true, kGenericRules, kGenericBackup},
    {"Oracle", Make<TDBVendorOp_Oracle>(), "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED",
     "ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE", true, false, true, true, true, "slash",
     "create table B as select * from F; drop table B purge"},
    {"SQL Server", Make<TDBVendorOp_SQLServer>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", false, false, false, false, false, "explain output merge;",
     kSelectInto},
    {"SQL Server Compact", Make<TDBVendorOp_SQLServerCE>(), "", "", false, false, false, false, true, kGenericRules,
     kSelectInto},
    {"Access", Make<TDBVendorOp_MSJet>(), "", "", false, false, false, false, true, kGenericRules, kSelectInto},
    {"Sybase", Make<TDBVendorOp_Sybase>(), "", "", false, false, false, false, true, kGenericRules, kSelectInto},
    {"Db2", Make<TDBVendorOp_DB2>(), "set current isolation UR", "set current isolation RS", false, true, false, false,
     true, kGenericRules, "create table B as (select * from F) with data; drop table B"},
    {"Db2 for IBM i", Make<TDBVendorOp_DB2_AS400>(), "set current isolation UR", "set current isolation RS", false,
     true, false, false, true, kGenericRules, "create table B as (select * from F) with data; drop table B"},
    {"PostgreSQL", Make<TDBVendorOp_PostgreSQL>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, true,
     "explain $$ returning $$colons", kGenericBackup},
    // The schema-less servers split like PostgreSQL but back up with the generic statements.
    {"PostgreSQL 7.2", Make<TDBVendorOp_PostgreSQL72>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, true,
     "explain $$ returning $$colons", kGenericBackup},
    {"MySQL", Make<TDBVendorOp_MySQL>(false), "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, true, "explain backslash",
     "create table B (select * from F); drop table B"},
    {"InterBase/Firebird", Make<TDBVendorOp_IB_FB>(), "", "", false, false, false, false, true, "explain $$ returning",
     "-; drop table B"},
    {"MongoDB", Make<TDBVendorOp_MongoDB>(), "", "", false, false, false, false, true, "explain $$ json",
     "-; drop table B"},
    {"SQLite", Make<TDBVendorOp_SQLite>(), "", "", false, false, false, false, true, kGenericRules, kGenericBackup},
    {"Informix", Make<TDBVendorOp_Informix>(), "", "", false, false, false, false, true, kGenericRules, kGenericBackup},
    {"Netezza", Make<TDBVendorOp_Netezza>(), "", "", false, false, false, false, true, kGenericRules, kGenericBackup},
};

TEST(DialectAnswers, EachDialectAnswersForItself)
{
    TKdExConnection unattached; // no provider, so no DBMS the generic answers could follow
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TDBVendorOp> op = c.make();
        EXPECT_EQ(op->IsolationStatement(ilDBReadUncommitted), c.uncommitted);
        EXPECT_EQ(op->IsolationStatement(ilDBRepeatableRead), c.repeatable);
        EXPECT_EQ(op->IsolationStatement(static_cast<TDBIsolationLebel>(7)), "");
        EXPECT_EQ(op->TruncateEndsTransaction(unattached), c.truncateEnds);
        EXPECT_EQ(!op->EmptyTableStatement("T").empty(), c.emptiesAfterTruncate);
        EXPECT_EQ(op->TruncateBypassesCommand(), c.bypassesCommand);
        EXPECT_EQ(op->DateHoldsTime(), c.dateHoldsTime);
        EXPECT_EQ(op->FieldTypeNameToFieldType("date"), c.dateHoldsTime ? ftDateTime : ftDate);
        EXPECT_EQ(op->TakesParameterArrays(), c.parameterArrays);
        EXPECT_EQ(ScriptRules(*op), c.script);
        EXPECT_EQ(BackupStatements(*op), c.backup);
    }
}

// A script run before a dialect is attached splits as the generic dialect would.
TEST(DialectAnswers, TheSplittersDefaultsAreTheGenericRules)
{
    TDBVendorOp generic;
    EXPECT_EQ(RulesText(ScriptDialectOf(nullptr)), RulesText(ScriptDialectOf(&generic)));
    EXPECT_EQ(RulesText(TScriptDialect{}), kGenericRules);
}

using DialectOnConnection = test::DialectFixture;

// Servers of the internal provider that no dialect of their own took (Redshift, a PostgreSQL server that fails the
// recognition probes) still commit at TRUNCATE: the generic dialect answers by the provider's DBMS.
TEST_F(DialectOnConnection, GenericTruncateAnswerFollowsTheInternalProvidersDbms)
{
    TDBVendorOp generic;
    const std::pair<TInternalDBProviderType, bool> cases[] = {
        {iptPostgreSQL, true}, {iptMySQL, true}, {iptOracle, true},     {iptSQLite, false},
        {iptInterbase, false}, {iptDB2, false},  {iptSQLServer, false}, {iptUnknown, false},
    };
    for (const auto& [type, ends] : cases) {
        if (conn.Connected()) conn.Disconnect();
        Open(type == iptUnknown ? "Provider=P" : "__ConnectionType=Internal", type);
        EXPECT_EQ(generic.TruncateEndsTransaction(conn), ends) << static_cast<int>(type);
    }
}

// Only MySQL and SQL Server (from 2008) write batches as multi-row INSERT texts of their own.
TEST_F(DialectOnConnection, MultiRowInsertsAreMySqlsAndSqlServersOwn)
{
    Open("Provider=P");
    TColumnList columns;
    TColumnInfo id;
    id.Name = "id";
    id.NDataType = ftInteger;
    columns.AddColumnInfo(id);
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TDBVendorOp> op = c.make();
        conn.SetVendorOp(op.get());
        for (const char* version : {"9.00.1399", "15.0.2000"}) {
            backend->RDBMSVersion = version;
            const auto inserter = op->CreateMultiRowInsert(conn, "t", columns, 100, "insert into t(id) values (:P0)");
            const std::string name = c.name;
            const bool own = name == "MySQL" || (name == "SQL Server" && version[0] == '1');
            EXPECT_EQ(dynamic_cast<TKdExBatchInsert_STDSQL*>(inserter.get()) != nullptr, own) << version;
            EXPECT_EQ(inserter != nullptr, own) << version;
        }
    }
    conn.SetVendorOp(nullptr);
}

// Only MySQL reads # as a comment and only SQLite ends a trigger's body with "; END;": the script splitter asks.
TEST(DialectAnswers, HashCommentsAndTriggerBodiesBelongToTheirDatabases)
{
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TDBVendorOp> op = c.make();
        EXPECT_EQ(op->ScriptRules().HashComments, std::string_view(c.name) == "MySQL");
        EXPECT_EQ(op->ScriptRules().TriggerBodies, std::string_view(c.name) == "SQLite");
    }
}

TEST(DialectAnswers, Db2EmptiesATableWithoutLoggingAndDropsOnlyItsTruncationWarning)
{
    TDBVendorOp_DB2 db2;
    EXPECT_EQ(db2.EmptyTableStatement("S.T"), "ALTER TABLE S.T ACTIVATE NOT LOGGED INITIALLY WITH EMPTY TABLE");
    EXPECT_TRUE(db2.IsIgnoredInfoMessage("  CLI0005W  Data truncated."));
    EXPECT_FALSE(db2.IsIgnoredInfoMessage("CLI0002W Data truncated."));
    EXPECT_FALSE(TDBVendorOp().IsIgnoredInfoMessage("CLI0005W Data truncated."));
}

} // namespace
} // namespace kdn2
