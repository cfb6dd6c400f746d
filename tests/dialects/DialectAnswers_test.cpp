// What each dialect answers to the questions the connection, import and script layers ask it, in one table: a
// dialect that forgets an override, or a subclass that loses its parent's answer, shows as one wrong row.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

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
    TBulkInsertFamily bulk;
    TScriptDialectKind script;
    TBackupDialect backup;
};

template <class T, class... Args>
std::function<std::unique_ptr<TDBVendorOp>()> Make(Args... args)
{
    return [=] { return std::make_unique<T>(args...); };
}

const AnswerCase kCases[] = {
    {"generic", Make<TDBVendorOp>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdGeneric},
    {"Oracle", Make<TDBVendorOp_Oracle>(), "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED",
     "ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE", true, false, true, true, bifGeneric, sdkOracle, bdOracle},
    {"SQL Server", Make<TDBVendorOp_SQLServer>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", false, false, false, false, bifSQLServer, sdkSQLServer,
     bdSelectInto},
    {"SQL Server Compact", Make<TDBVendorOp_SQLServerCE>(), "", "", false, false, false, false, bifGeneric, sdkGeneric,
     bdSelectInto},
    {"Access", Make<TDBVendorOp_MSJet>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdSelectInto},
    {"Sybase", Make<TDBVendorOp_Sybase>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdSelectInto},
    {"Db2", Make<TDBVendorOp_DB2>(), "set current isolation UR", "set current isolation RS", false, true, false, false,
     bifGeneric, sdkGeneric, bdDB2},
    {"Db2 for IBM i", Make<TDBVendorOp_DB2_AS400>(), "set current isolation UR", "set current isolation RS", false,
     true, false, false, bifGeneric, sdkGeneric, bdDB2},
    {"PostgreSQL", Make<TDBVendorOp_PostgreSQL>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, bifGeneric, sdkPostgreSQL,
     bdPostgreSQL},
    // The schema-less servers split like PostgreSQL but back up with the generic statements.
    {"PostgreSQL 7.2", Make<TDBVendorOp_PostgreSQL72>(), "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, bifGeneric, sdkPostgreSQL,
     bdGeneric},
    {"MySQL", Make<TDBVendorOp_MySQL>(false), "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
     "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ", true, false, false, false, bifMySQL, sdkMySQL, bdMySQL},
    {"InterBase/Firebird", Make<TDBVendorOp_IB_FB>(), "", "", false, false, false, false, bifGeneric, sdkGeneric,
     bdUnsupported},
    {"MongoDB", Make<TDBVendorOp_MongoDB>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdUnsupported},
    {"SQLite", Make<TDBVendorOp_SQLite>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdGeneric},
    {"Informix", Make<TDBVendorOp_Informix>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdGeneric},
    {"Netezza", Make<TDBVendorOp_Netezza>(), "", "", false, false, false, false, bifGeneric, sdkGeneric, bdGeneric},
};

TEST(DialectAnswers, EachDialectAnswersForItself)
{
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TDBVendorOp> op = c.make();
        EXPECT_EQ(op->IsolationStatement(ilDBReadUncommitted), c.uncommitted);
        EXPECT_EQ(op->IsolationStatement(ilDBRepeatableRead), c.repeatable);
        EXPECT_EQ(op->IsolationStatement(static_cast<TDBIsolationLebel>(7)), "");
        EXPECT_EQ(op->TruncateEndsTransaction(), c.truncateEnds);
        EXPECT_EQ(!op->EmptyTableStatement("T").empty(), c.emptiesAfterTruncate);
        EXPECT_EQ(op->TruncateBypassesCommand(), c.bypassesCommand);
        EXPECT_EQ(op->DateHoldsTime(), c.dateHoldsTime);
        EXPECT_EQ(op->FieldTypeNameToFieldType("date"), c.dateHoldsTime ? ftDateTime : ftDate);
        EXPECT_EQ(op->BulkInsertFamily(), c.bulk);
        EXPECT_EQ(op->ScriptDialectKind(), c.script);
        EXPECT_EQ(op->BackupDialect(), c.backup);
    }
}

// Only MySQL reads # as a comment and only SQLite ends a trigger's body with "; END;": the script splitter asks.
TEST(DialectAnswers, HashCommentsAndTriggerBodiesBelongToTheirDatabases)
{
    for (const AnswerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TDBVendorOp> op = c.make();
        EXPECT_EQ(op->HashLineComments(), std::string_view(c.name) == "MySQL");
        EXPECT_EQ(op->TriggerBodyEndsWithEnd(), std::string_view(c.name) == "SQLite");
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
