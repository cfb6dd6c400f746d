// Backup to and restore from temporary tables over the scripted provider: the exact copy, restore, drop, identity
// and serial statements of each dialect family, the parse and failure messages, and names holding quote characters.
#include "script/uTempTableBackup.h"

#include <gtest/gtest.h>

#include <memory>

#include "connection/ConnectionFixture.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_SQLServer.h"

namespace kdn2 {
namespace {

using test::ConnectionFixture;
using test::TScriptAnswer;
using test::TScriptedBackend;

// Each test reconnects through Use with a dialect, runs the pseudo-commands through Backup,
// Restore and ExecRestoreFromTempTable, and then compares what the scripted backend recorded. The
// recorded statements, the thrown messages and the log lines are the only results checked.
class TempTableBackup : public ConnectionFixture {
protected:
    // Connects with a dialect and its quote characters.
    void Use(std::unique_ptr<TDBVendorOp> op, const std::string& qs, const std::string& qe)
    {
        // The connection is detached from the vendor op before m_Op is replaced, so it does not
        // keep pointing at the object that the move two lines down destroys.
        conn.SetVendorOp(nullptr);
        if (conn.Connected()) conn.Disconnect();
        m_Op = std::move(op);
        // ConnectWith is given only the raw pointer. m_Op owns the dialect for as long as the
        // connection uses it.
        ConnectWith("__ConnectionType=Internal", m_Op.get());
        // The quote pair shapes every expected statement: "[" and "]" turn the backup name for
        // dbo.emp into dbo.[$$emp], and a double quote gives "$$emp".
        conn.SetQuoteCharStart(qs);
        conn.SetQuoteCharEnd(qe);
    }
    TSqlData Item(const std::string& sql)
    {
        TSqlData item;
        item.SetSql(sql);
        return item;
    }
    // Only the statements recorded during parsing matter here, so the parsed item is thrown away.
    void Backup(const std::string& sql)
    {
        TSqlData item = Item(sql);
        ParseBackupToTempTable(conn, "BACKUPTOTEMPTABLE", item);
    }
    // The parsed item is returned so that a caller can check RestoreFromTempTable() and then hand
    // the item to ExecRestoreFromTempTable.
    TSqlData Restore(const std::string& sql)
    {
        TSqlData item = Item(sql);
        ParseRestoreFromTempTable(conn, "RESTOREFROMTEMPTABLE", item);
        return item;
    }
    // Turns a thrown std::exception into its what() text, or into "(no error)", so that messages
    // compare as plain strings. Exceptions not derived from std::exception pass through.
    std::string Message(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // Owns the current dialect object and is replaced on every call to Use.
    std::unique_ptr<TDBVendorOp> m_Op;
};

TEST_F(TempTableBackup, CopyRestoreAndDropStatementsPerDialect)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TDBVendorOp>()> make;
        const char* qs;
        const char* qe;
        const char* drop;
        const char* create;
        std::vector<std::string> expected;
    };
    // This is a regular expression: the parentheses, the asterisk and the dot are escaped, and the
    // trailing ".*" matches the SQL Server identity query for any schema and table.
    const std::string identityCount = "select   count\\(\\*\\) from   sys\\.columns .*";
    // Each case gives a dialect, its quote pair, the DROP passed to the backup, the CREATE passed
    // to the restore, and the whole statement sequence expected across both. SQL Server runs the
    // identity count twice, once before IDENTITY_INSERT is set on and once before it is set off.
    // The Db2 IF EXISTS form probes the table first. The MySQL drop carries a comment between its
    // keywords, and the generic case keeps the quoted name with $$ inside the quotes.
    const Case cases[] = {
        {"SQL Server",
         [] { return std::make_unique<TDBVendorOp_SQLServer>(); },
         "[",
         "]",
         "DROP TABLE dbo.emp",
         "create table dbo.emp (id int identity, name varchar(9), extra int)",
         {"select * into dbo.[$$emp] from dbo.emp", "select * from dbo.[$$emp] where 1=2",
          "select * from dbo.emp where 0=1",
          "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id   "
          "inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = "
          "'dbo'   and ST.name = 'emp' ",
          "set IDENTITY_INSERT dbo.emp on", "insert into dbo.emp([ID], [name]) select [id], [name] from dbo.[$$emp]",
          "drop table dbo.[$$emp]",
          "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id   "
          "inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = "
          "'dbo'   and ST.name = 'emp' ",
          "set IDENTITY_INSERT dbo.emp off"}},
        {"Access",
         [] { return std::make_unique<TDBVendorOp_MSJet>(); },
         "[",
         "]",
         "drop table emp",
         "create table emp (id int)",
         {"select * into [$$emp] from emp", "select * from [$$emp] where 1=2", "select * from emp where 0=1",
          "insert into emp([ID], [name]) select [id], [name] from [$$emp]", "drop table [$$emp]"}},
        {"Oracle",
         [] { return std::make_unique<TDBVendorOp_Oracle>(); },
         "\"",
         "\"",
         "drop table emp",
         "CREATE GLOBAL TEMPORARY TABLE emp (id number)",
         {"create table \"$$emp\" as select * from emp", "select * from \"$$emp\" where 1=2",
          "select * from emp where 0=1", "insert into emp(\"ID\", \"name\") select \"id\", \"name\" from \"$$emp\"",
          "drop table \"$$emp\" purge"}},
        {"Db2",
         [] { return std::make_unique<TDBVendorOp_DB2_AS400>(); },
         "\"",
         "\"",
         "DROP TABLE IF EXISTS emp",
         "CREATE TABLE IF NOT EXISTS emp (id int)",
         {"select 1 from emp where 1=2", "create table \"$$emp\" as (select * from emp) with data",
          "select * from \"$$emp\" where 1=2", "select * from emp where 0=1",
          "insert into emp(\"ID\", \"name\") select \"id\", \"name\" from \"$$emp\"", "drop table \"$$emp\""}},
        {"MySQL",
         [] { return std::make_unique<TDBVendorOp_MySQL>(true); },
         "`",
         "`",
         "drop /* old */ table emp",
         "create table emp (id int)",
         {"create table `$$emp` (select * from emp)", "select * from `$$emp` where 1=2", "select * from emp where 0=1",
          "insert into emp(`ID`, `name`) select `id`, `name` from `$$emp`", "drop table `$$emp`"}},
        {"generic",
         [] { return std::make_unique<TDBVendorOp>(); },
         "\"",
         "\"",
         "drop table \"Emp\"",
         "create table \"Emp\" (id int)",
         {"create table \"$$Emp\" as select * from \"Emp\"", "select * from \"$$Emp\" where 1=2",
          "select * from \"Emp\" where 0=1",
          "insert into \"Emp\"(\"ID\", \"name\") select \"id\", \"name\" from \"$$Emp\"", "drop table \"$$Emp\""}},
    };
    // The same answers are scripted for every dialect, so the expected sequences differ only by
    // dialect.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend for each case makes Statements() hold this dialect's statements only.
        backend = std::make_shared<TScriptedBackend>();
        Use(c.make(), c.qs, c.qe);
        // Answers the existence probe issued by the Db2 case's DROP TABLE IF EXISTS.
        backend->OnMatch("select 1 from .* where 1=2", 1);
        // The backup table reports id, name and gone, while the target reports ID, name and extra.
        // Names are matched regardless of case, so the insert lists the target's spelling ID and
        // the source's id, plus name. Gone and extra appear in neither list.
        backend->OnMatch("select \\* from .*\\$\\$.* where 1=2", 1).Columns = {"id", "name", "gone"};
        backend->OnMatch("select \\* from .* where 0=1", 1).Columns = {"ID", "name", "extra"};
        // An identity count of 1 is what makes SQL Server wrap the insert in IDENTITY_INSERT on
        // and off.
        TScriptAnswer& identity = backend->OnMatch(identityCount);
        identity.Columns = {"n"};
        identity.Rows = {{TVariant(int64_t{1})}};

        // The backup runs while parsing the DROP, so its copy statement comes first in every
        // expected list.
        Backup(c.drop);
        const TSqlData item = Restore(c.create);
        // A CREATE TABLE that parses marks the item for restoring.
        EXPECT_TRUE(item.RestoreFromTempTable());
        ExecRestoreFromTempTable(conn, item);
        // Comparing the whole list also checks the order: probe, copy, backup columns, target
        // columns, optional identity steps, insert, drop.
        EXPECT_EQ(backend->Statements(), c.expected);
    }
}

// The table a]b is written [a]]b], and the $$ prefix goes inside the brackets as [$$a]]b]. The
// column x]y becomes [x]]y] and the target's X]Y becomes [X]]Y].
TEST_F(TempTableBackup, QuoteCharactersInsideNamesAreDoubled)
{
    Use(std::make_unique<TDBVendorOp_SQLServer>(), "[", "]");
    backend->OnRows("select * from [$$a]]b] where 1=2", {"x]y"}, {});
    backend->OnRows("select * from [a]]b] where 0=1", {"X]Y"}, {});
    // With no schema in the name, the identity query compares SS.name with an empty literal. The
    // table name appears there unquoted as 'a]b', and a count of 0 is answered.
    backend->OnRows("select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = "
                    "SC.object_id   inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   "
                    "SC.is_identity=1   and SS.name = ''   and ST.name = 'a]b' ",
                    {"n"}, {{TVariant(int64_t{0})}});
    Backup("drop table [a]]b]");
    ExecRestoreFromTempTable(conn, Restore("create table [a]]b] (c int)"));
    // Only the copy, the insert and the drop are checked here, not the full sequence.
    const TStringList statements = backend->Statements();
    EXPECT_EQ(statements.front(), "select * into [$$a]]b] from [a]]b]");
    EXPECT_NE(std::find(statements.begin(), statements.end(), "insert into [a]]b]([X]]Y]) select [x]]y] from [$$a]]b]"),
              statements.end());
    EXPECT_NE(std::find(statements.begin(), statements.end(), "drop table [$$a]]b]"), statements.end());
}

// The name O'Brien keeps its single apostrophe inside the double-quoted identifier. In string
// literals it is doubled: 'O''Brien' in the catalogue query, and inside the sequence name passed
// to setval.
TEST_F(TempTableBackup, PostgreSqlSerialContinuesAfterTheRestoredMaximum)
{
    Use(std::make_unique<TDBVendorOp_PostgreSQL>(), "\"", "\"");
    backend->OnRows("select * from app.\"$$O'Brien\" where 1=2", {"id"}, {});
    backend->OnRows("select * from app.\"O'Brien\" where 0=1", {"id"}, {});
    // The sequence to reset is taken from the column default
    // nextval('app."O''Brien_id_seq"'::regclass) found for column id.
    backend->OnRows("select column_name, column_default from information_schema.columns where table_schema = 'app' "
                    "and table_name = 'O''Brien' and column_default like 'nextval(%' order by ordinal_position",
                    {"column_name", "column_default"},
                    {{TVariant(std::string("id")),
                      TVariant(std::string("nextval('app.\"O''Brien_id_seq\"'::regclass)"))}});
    // COALESCE makes an empty table give 1. Here the restored maximum is 41, so 42 is answered.
    backend->OnRows("select COALESCE(max(\"id\"), 0) + 1 from app.\"O'Brien\"", {"v"}, {{TVariant(int64_t{42})}});
    // With its third argument false, setval makes the next nextval return 42 itself, continuing
    // right after the restored rows.
    backend->OnRows("select setval('app.\"O''Brien_id_seq\"', 42, false)", {"setval"}, {{TVariant(int64_t{42})}});
    ExecRestoreFromTempTable(conn, Restore("create table app.\"O'Brien\" (id serial)"));
    EXPECT_EQ(backend->Statements().back(), "select setval('app.\"O''Brien_id_seq\"', 42, false)");

    // A catalogue the user may not read leaves the sequence alone without an error; one that fails for another
    // reason (a time-out) fails the restore.
    const std::string serialQuery =
        "select column_name, column_default from information_schema.columns where table_schema = "
        "current_schema()        and table_name = 't' and column_default like 'nextval(%' order by "
        "ordinal_position";
    // Each pair holds the catalogue error and whether the restore must throw. A permission error
    // is tolerated, and a timeout is not.
    for (const auto& [message, fails] : {std::pair<std::string, bool>{"permission denied for table columns", false},
                                         {"canceling statement due to statement timeout", true}}) {
        backend = std::make_shared<TScriptedBackend>();
        Use(std::make_unique<TDBVendorOp_PostgreSQL>(), "\"", "\"");
        backend->OnRows("select * from \"$$t\" where 1=2", {"id"}, {});
        backend->OnRows("select * from t where 0=1", {"id"}, {});
        // Without a schema, the catalogue query compares table_schema with current_schema().
        backend->OnError(serialQuery, message);
        if (fails)
            EXPECT_THROW(ExecRestoreFromTempTable(conn, Restore("create table t (id int)")), EDbError) << message;
        else
            EXPECT_NO_THROW(ExecRestoreFromTempTable(conn, Restore("create table t (id int)"))) << message;
        // In both outcomes the catalogue query is the last statement sent: nothing follows the
        // refusal.
        EXPECT_EQ(backend->Statements().back(), serialQuery);
    }
}

// Each message is raised while parsing, before any statement reaches the database.
TEST_F(TempTableBackup, ParseErrors)
{
    // The generic dialect is enough, since parsing does not depend on the vendor.
    Use(std::make_unique<TDBVendorOp>(), "\"", "\"");
    // Statements other than DROP TABLE or CREATE TABLE get the "only usable with" message. IF
    // without EXISTS, IF EXISTS in a CREATE, or a DROP TABLE with no name fail to parse.
    struct Case {
        bool backup;
        const char* sql;
        const char* message;
    } cases[] = {
        {true, "delete from emp", "BackupToTempTable 疑似命令はDROP TABLEステートメントでのみ使用できます。"},
        {true, "drop view emp", "BackupToTempTable 疑似命令はDROP TABLEステートメントでのみ使用できます。"},
        {true, "drop table if emp", "BackupToTempTable 疑似命令でDROP TABLE構文のパースに失敗しました。"},
        {true, "drop table", "BackupToTempTable 疑似命令でDROP TABLE構文のパースに失敗しました。"},
        {false, "create view v as select 1",
         "RestoreFromTempTable 疑似命令はCREATE TABLEステートメントでのみ使用できます。"},
        {false, "insert into t values (1)",
         "RestoreFromTempTable 疑似命令はCREATE TABLEステートメントでのみ使用できます。"},
        {false, "create table if exists t (a int)",
         "RestoreFromTempTable 疑似命令でCREATE TABLE構文のパースに失敗しました。"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Message([&] {
                      if (c.backup)
                          Backup(c.sql);
                      else
                          Restore(c.sql);
                  }),
                  c.message)
            << c.sql;
    // No case sent any SQL to the backend.
    EXPECT_TRUE(backend->Statements().empty());
}

TEST_F(TempTableBackup, BackupFailures)
{
    Use(std::make_unique<TDBVendorOp>(), "\"", "\"");
    // A missing table under IF EXISTS: nothing copied, no message.
    backend->OnError("select 1 from gone where 1=2", "no such table: gone");
    // The failing probe under IF EXISTS ends the backup silently, so the probe is the only
    // statement recorded.
    EXPECT_NO_THROW(Backup("drop table if exists gone"));
    EXPECT_EQ(backend->Statements(), TStringList{"select 1 from gone where 1=2"});

    // Copy and fallback fail: a backup table left from an earlier run is named, else the first error is passed on.
    backend->OnError("create table \"$$emp\" as select * from emp", "first failure");
    backend->OnError("create table \"$$emp\" as (select * from emp) with data", "fallback failure");
    // With both copies failing, the backup probes "select 1 from" the backup table. A returned row
    // means a table is left from an earlier run, and the message then names it along with the drop
    // statement that removes it.
    backend->OnRows("select 1 from \"$$emp\"", {"1"}, {{TVariant(int64_t{1})}});
    EXPECT_EQ(Message([&] { Backup("drop table emp"); }),
              "既にテンポラリテーブル(\"$$emp\")が存在するためBackupToTempTableは失敗しました。\n\n\"drop table "
              "\"$$emp\"\"でテンポラリテーブルを削除するか、BackupToTempTable 疑似命令の記述を削除してください。");
    backend->StrictQueries = true;
    // This time the probe also fails, so the message carries the first copy error, not the
    // fallback's.
    backend->OnError("create table \"$$dept\" as select * from dept", "first failure");
    backend->OnError("create table \"$$dept\" as (select * from dept) with data", "fallback failure");
    backend->OnError("select 1 from \"$$dept\"", "no such table");
    EXPECT_EQ(Message([&] { Backup("drop table dept"); }),
              "BackupToTempTable 疑似命令の実行に失敗しました。\n\nfirst failure");

    // InterBase/Firebird and MongoDB cannot take a backup.
    const std::function<std::unique_ptr<TDBVendorOp>()> unsupported[] = {
        [] { return std::make_unique<TDBVendorOp_IB_FB>(); }, [] { return std::make_unique<TDBVendorOp_MongoDB>(); }};
    // These dialects are refused before any statement is sent.
    for (const auto& make : unsupported) {
        backend = std::make_shared<TScriptedBackend>();
        Use(make(), "\"", "\"");
        EXPECT_EQ(Message([&] { Backup("drop table emp"); }), "BackupToTempTable 疑似命令に対応できないRDBMSです。");
        EXPECT_TRUE(backend->Statements().empty());
    }
}

TEST_F(TempTableBackup, RestoreFailuresKeepTheBackupTable)
{
    // The SQL Server identity count answers 1 for every table in this test.
    Use(std::make_unique<TDBVendorOp_SQLServer>(), "[", "]");
    const std::string count = "select   count\\(\\*\\) from   sys\\.columns .*";
    TScriptAnswer& identity = backend->OnMatch(count);
    identity.Columns = {"n"};
    identity.Rows = {{TVariant(int64_t{1})}};

    // No backup table: nothing restored and no error, but the log keeps the refusal in case the table was there.
    backend->OnError("select * from [$$none] where 1=2", "Invalid object name");
    // An "Invalid object name" answer to the backup-table probe counts as no backup at all. Only
    // that probe is sent, and the warning checked at the end is logged.
    EXPECT_NO_THROW(ExecRestoreFromTempTable(conn, Restore("create table none (a int)")));
    EXPECT_EQ(backend->Statements().size(), 1u);

    // A backup table that could not be read for another reason (a lost link, a refused privilege) holds the rows
    // still to restore: the run ends with the database's message, and nothing is dropped.
    for (const char* refusal : {"Communication link failure", "The SELECT permission was denied on [$$held]"}) {
        // Other probe errors end the restore with the database's message appended. Only the probe
        // was recorded, so nothing was dropped or inserted.
        SCOPED_TRACE(refusal);
        backend->OnError("select * from [$$held] where 1=2", refusal, 1);
        // Clearing the recorded calls lets the check below see only this attempt.
        backend->Calls.clear();
        EXPECT_EQ(Message([&] { ExecRestoreFromTempTable(conn, Restore("create table held (a int)")); }),
                  std::string("RestoreFromTempTable 疑似命令の実行に失敗しました。 \n\n") + refusal);
        EXPECT_EQ(backend->Statements(), TStringList{"select * from [$$held] where 1=2"});
    }

    // No shared column: an error naming the backup table, which is neither copied from nor dropped.
    backend->OnRows("select * from [$$emp] where 1=2", {"old"}, {});
    // The backup has only "old" and the target only "new", so no column is shared. The message
    // names both tables, and no insert or drop is sent.
    backend->OnRows("select * from emp where 0=1", {"new"}, {});
    EXPECT_EQ(
        Message([&] { ExecRestoreFromTempTable(conn, Restore("create table emp (new int)")); }),
        "RestoreFromTempTable 疑似命令の実行に失敗しました。 \n\nemp has no column of the same name as a column of "
        "[$$emp]; the rows stay in [$$emp].");

    // A failing insert: its message, the backup kept, identity insertion switched off again.
    backend->OnRows("select * from [$$dept] where 1=2", {"id"}, {});
    backend->OnRows("select * from dept where 0=1", {"id"}, {});
    // The identity count answered 1, so the failing insert sits between IDENTITY_INSERT on and
    // off.
    backend->OnError("insert into dept([id]) select [id] from [$$dept]", "duplicate key");
    backend->Calls.clear();
    EXPECT_EQ(Message([&] { ExecRestoreFromTempTable(conn, Restore("create table dept (id int)")); }),
              "RestoreFromTempTable 疑似命令の実行に失敗しました。 \n\nduplicate key");
    const TStringList statements = backend->Statements();
    EXPECT_EQ(std::count(statements.begin(), statements.end(), "drop table [$$dept]"), 0);
    // After the insert fails, identity insertion is still switched off, and this is the last
    // statement sent.
    EXPECT_EQ(statements.back(), "set IDENTITY_INSERT dept off");

    // The log line from the missing [$$none] table above carries a "W|" prefix and the database's
    // message.
    const std::vector<std::string> log = LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "W|RestoreFromTempTable: no rows restored from [$$none]: Invalid object name"),
              log.end());
}

} // namespace
} // namespace kdn2
