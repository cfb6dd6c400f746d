// The CSV import and export modes: round trips of hard values on SQLite in three encodings, the empty-field and
// NULL rules, the row that fails, transactions, switch errors, and the statements sent to emptying and identity
// insert (scripted databases).
#include <gtest/gtest.h>

#include <functional>

#include "app/uKdN2cmd.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "support/ErrorOf.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {
namespace {

class CsvModesSQLite : public ::testing::Test {
protected:
    CsvModesSQLite()
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetConnectionString("__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" +
                                  dir.file("test.db"));
        conn->Connect();
        conn->SetVendorOp(&dialect);
        db = conn.get();
        cmd.SetConnection(std::move(conn));
    }

    void Run(TStringList args) { cmd.DoCommand(args); }
    void Exec(const std::string& sql) { db->ExecuteSQL(sql); }
    std::string Scalar(const std::string& sql) { return db->Query1(sql); }
    // Every row of the table as quote()d values joined by ",", in rowid order.
    TStringList Rows(const std::string& table, const std::string& columns)
    {
        TStringList rows;
        std::string expr;
        for (const std::string& c : DelimitedTextToList(columns, ','))
            expr += (expr.empty() ? "" : "||','||") + std::string("quote(") + c + ")";
        auto ds = db->CreateResultSet("select " + expr + " from " + table + " order by rowid");
        for (; !ds->Eof(); ds->Next()) rows.push_back(ds->Fields(0).AsString());
        return rows;
    }

    TempDir dir;
    TDBVendorOp dialect;
    TKdN2cmd cmd;
    TKdExConnection* db = nullptr;
};

const char* kHardTable =
    "(id integer primary key, s text, v varchar(50), z varchar(10), j text, dec numeric(20,4), d datetime, dt date,"
    " f double, i bigint, bo boolean)";
const char* kBinaryTable = "(id integer, b blob, t text)";

TEST_F(CsvModesSQLite, ExportThenImportReproducesHardValuesInEveryEncoding)
{
    Exec(std::string("create table A") + kHardTable);
    Exec("insert into A values (1, null, '', '007', '日本語のテキスト', 12345678.1234, '2024-01-31 10:20:30.123', "
         "'2024-02-29', 0.1, 9223372036854775807, 1)");
    Exec("insert into A values (2, 'a \"quoted\", comma', 'line1' || char(13,10) || 'line2' || char(10) || 'x', '0',"
         " '髙橋①～ｶﾅ', -0.5, '1999-12-31 23:59:59.999', null, 1e-300, -1, 0)");
    Exec("insert into A values (3, '''single''', ' lead and trail ', null, '', null, null, '0001-01-01', "
         "-123.456, 0, null)");
    Exec(std::string("create table B") + kBinaryTable);
    Exec("insert into B values (1, x'00FF100D0A2C22', 'x'), (2, null, ''), (3, x'41', null)");

    for (const char* encoding : {"UTF-8", "Shift_JIS", "UTF-16LE"}) {
        SCOPED_TRACE(encoding);
        const std::string a = dir.file(std::string("a-") + encoding + ".csv");
        const std::string b = dir.file(std::string("b-") + encoding + ".csv");
        Run({"/EXPORT", std::string("/Encoding=") + encoding, "/TableName=A", "/OutFileName=" + a, "/TableName=B",
             "/OutFileName=" + b});
        Exec("drop table if exists A2");
        Exec("drop table if exists B2");
        Exec(std::string("create table A2") + kHardTable);
        Exec(std::string("create table B2") + kBinaryTable);
        // The array inserter takes A (no binary column), the data-set inserter B.
        Run({"/IMPORT", std::string("/Encoding=") + encoding, "/SkipFirstRow", "/TableName=A2", "/InFileName=" + a,
             "/TableName=B2", "/InFileName=" + b});
        const std::string all = "id,s,v,z,j,dec,d,dt,f,i,bo";
        const std::string types = "typeof(s),typeof(v),typeof(z),typeof(j),typeof(dec),typeof(d),typeof(f),typeof(i)";
        ASSERT_EQ(Rows("A2", all).size(), 3u);
        EXPECT_EQ(Rows("A2", all), Rows("A", all));
        EXPECT_EQ(Rows("A2", types), Rows("A", types));
        EXPECT_EQ(Rows("B2", "id,b,t"), Rows("B", "id,b,t"));
    }
}

TEST_F(CsvModesSQLite, EmptyFieldsAndTheNullText)
{
    struct Case {
        const char* name;
        TStringList switches;
        const char* file;
        TStringList rows;
    } cases[] = {
        {"defaults", {}, "\"\",,x\r\nonly\r\n1,2,3,4\r\n\r\nlast,\"\"\r\n",
         {"'',NULL,'x'", "'only',NULL,NULL", "'1','2','3'", "NULL,NULL,NULL", "'last','',NULL"}},
        {"swapped", {"/QuotedEmptyIsNull=True", "/UnquotedEmptyIsNull=False"}, "\"\",,x\r\n", {"NULL,'','x'"}},
        {"null_text", {"/NullString=NULL"}, "NULL,null,\"NULL\"\r\n", {"NULL,'null',NULL"}},
        {"quoted_line_breaks", {}, "\"a\r\nb\",\"c,\"\"d\"\"\",\r\n", {"'a\r\nb','c,\"d\"',NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exec("drop table if exists N");
        Exec("create table N(a text, b text, c text)");
        WriteBytes(dir.file("n.csv"), c.file);
        TStringList args = {"/IMPORT", "/TableName=N", "/InFileName=" + dir.file("n.csv")};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Run(args);
        EXPECT_EQ(Rows("N", "a,b,c"), c.rows);
    }
}

TEST_F(CsvModesSQLite, FailingRowNamesTableFileAndRowAndTheTransactionRestoresEveryTable)
{
    Exec("create table P(id integer primary key, n integer)");
    Exec("create table E(id integer primary key, n integer check (n < 10))");
    Exec("insert into P values (10, 1)");
    Exec("insert into E values (10, 1)");
    const std::string p = dir.file("p.csv");
    const std::string e = dir.file("e.csv");
    WriteBytes(p, "id,n\r\n1,1\r\n2,2\r\n");
    WriteBytes(e, "id,n\r\n1,1\r\n2,2\r\n3,99\r\n4,4\r\n");
    const TStringList base = {"/IMPORT", "/SkipFirstRow", "/MultiRowInsert=1", "/DeleteTable=True",
                              "/TableName=P",  "/InFileName=" + p, "/TableName=E", "/InFileName=" + e};

    TStringList args = base;
    args.push_back("/UseTransaction");
    const std::string message = ErrorOf([&] { Run(args); });
    EXPECT_EQ(message.substr(0, message.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_NE(message.find("CHECK constraint failed"), std::string::npos) << message;
    EXPECT_EQ(Rows("P", "id,n"), (TStringList{"10,1"}));
    EXPECT_EQ(Rows("E", "id,n"), (TStringList{"10,1"}));

    // Without the transaction the emptied tables and the rows before the failure stay.
    const std::string again = ErrorOf([&] { Run(base); });
    EXPECT_EQ(again.substr(0, again.find(" : ") + 3), "Import error - E(" + e + ":3) : ");
    EXPECT_EQ(Rows("P", "id,n"), (TStringList{"1,1", "2,2"}));
    EXPECT_EQ(Rows("E", "id,n"), (TStringList{"1,1", "2,2"}));
}

TEST_F(CsvModesSQLite, ExportSwitches)
{
    Exec("create table X(id text primary key, s text, n integer)");
    Exec("insert into X values ('b', 'it''s', 1), ('a', null, null)");
    struct Case {
        const char* name;
        TStringList switches;
        const char* file;
    } cases[] = {
        {"defaults", {}, "\"id\",\"s\",\"n\"\r\n\"b\",\"it's\",1\r\n\"a\",,\r\n"},
        {"sorted_single_no_title", {"/SortPrimaryKey", "/QuoteMark=Single", "/UseTitle=False", "/NullString=<N>"},
         "'a',<N>,<N>\r\n'b','it''s',1\r\n"},
        {"unknown_quote_mark_keeps_double", {"/QuoteMark=Other", "/UseTitle=No"}, "\"b\",\"it's\",1\r\n\"a\",,\r\n"},
        {"quote_all", {"/QuoteAll", "/UseTitle=F"}, "\"b\",\"it's\",\"1\"\r\n\"a\",,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStringList args = {"/EXPORT", "/Encoding=UTF-8N", "/TableName=X", "/FolderName=" + dir.path(),
                            "/OutFileName=x.csv"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Run(args);
        EXPECT_EQ(ReadBytes(dir.file("x.csv")), c.file);
    }
}

TEST_F(CsvModesSQLite, SwitchErrors)
{
    Exec("create table X(id text)");
    WriteBytes(dir.file("x.csv"), "a\r\n");
    const std::string file = "/InFileName=" + dir.file("x.csv");
    struct Case {
        TStringList args;
        const char* message;
    } cases[] = {
        {{"/IMPORT", "/TableName=A", "/TableName=B", "/InFileName=a.csv"},
         "Number of options /TableName and /FileName must not be different."},
        {{"/EXPORT"},
         "Option /SchemaName must be specified, or at least one each of the options /TableName and /OutFileName."},
        {{"/IMPORT", "/Bogus=1"}, "Unknown parameter. - /Bogus=1"},
        {{"/EXPORT", "/InFileName=x"}, "Unknown parameter. - /InFileName=x"},
        {{"/IMPORT", "/UnquotedEmptyIsNull=maybe"}, "Invalid parameter value. /UnquotedEmptyIsNull=maybe"},
        {{"/IMPORT", "/DeleteTable=Truncat"}, "Invalid parameter value. /DeleteTable=Truncat"},
        {{"/IMPORT", "/MultiRowInsert=abc"}, "'abc' is not a valid integer value."},
        {{"/IMPORT", "/TableName=nosuch", file}, "Table is not found."},
        {{"/IMPORT", "/TableName=X", file, "/Encoding=ISO-2022-JP"}, "<no error>"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Run(c.args); }), c.message) << c.args[1];
}

TEST(CsvModesProgram, SilentOnSuccessAndTheFailingRowAloneOnFailure)
{
    TempDir dir;
    const std::string connect =
        "/Connect=__ConnectionType=Internal;ProviderName=SQLite;CreateForce=TRUE;Database=" + dir.file("p.db");
    {
        TKdExConnection db;
        db.SetConnectionString(connect.substr(9));
        db.Connect();
        db.ExecuteSQL("create table T(id integer primary key, n integer check (n < 10))");
        db.ExecuteSQL("insert into T values (10, 1)");
    }
    const std::string f = dir.file("f.csv");
    WriteBytes(f, "id,n\r\n1,1\r\n2,2\r\n3,99\r\n");
    ProgramResult r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/MultiRowInsert=1", "/UseTransaction",
                                  "/TableName=T", "/InFileName=" + f});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find(" : ") + 3), "Import error - T(" + f + ":3) : ");
    EXPECT_NE(r.out.find("CHECK constraint failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;

    r = RunProgram({"/EXPORT", connect, "/TableName=T", "/OutFileName=" + dir.file("out.csv")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadBytes(dir.file("out.csv")), "\"id\",\"n\"\r\n10,1\r\n");

    WriteBytes(f, "id,n\r\n1,1\r\n");
    r = RunProgram({"/IMPORT", connect, "/SkipFirstRow", "/TableName=T", "/InFileName=" + f});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

// ---- scripted databases: the statements the modes send ----

class CsvModesScripted : public ::testing::Test {
protected:
    void Connect(TDBVendorOp* vendorOp)
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        conn->SetConnectionString("Provider=P");
        conn->Connect();
        conn->SetVendorOp(vendorOp);
        cmd.SetConnection(std::move(conn));
    }
    void Table(const std::string& name)
    {
        backend->OnRows("select * from " + name + " where 0=1", {"id"}, {});
        WriteBytes(dir.file(name + ".csv"), "1\r\n");
    }
    // The statements that empty tables or switch identity insert, and the transaction calls, in order.
    TStringList Interesting() const
    {
        TStringList out;
        for (const TScriptCall& call : backend->Calls) {
            const std::string op = call.Op + ":" + call.Text;
            for (const char* prefix : {"truncate", "delete", "ALTER", "set IDENTITY", "insert"})
                if (StartsText(prefix, call.Text) && call.Op != "CreateResultSet") out.push_back(call.Text);
            if (call.Op == "BeginTrans" || call.Op == "CommitTrans" || call.Op == "RollbackTrans") out.push_back(call.Op);
        }
        return out;
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    TempDir dir;
    TKdN2cmd cmd;
};

TEST_F(CsvModesScripted, TablesAreEmptiedLastFirstAndImportedFirstFirst)
{
    TDBVendorOp generic;
    Connect(&generic);
    Table("P");
    Table("C");
    cmd.DoCommand({"/IMPORT", "/DeleteTable=Truncate", "/TableName=P", "/InFileName=" + dir.file("P.csv"),
                   "/TableName=C", "/InFileName=" + dir.file("C.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"truncate table C", "delete from C", "truncate table P", "delete from P",
                                          "insert into P(\"id\") values (:P0)", "insert into C(\"id\") values (:P0)"}));
}

TEST_F(CsvModesScripted, QuoteCharactersInCatalogColumnNamesAreDoubled)
{
    TDBVendorOp generic;
    Connect(&generic);
    backend->OnRows("select * from Q where 0=1", {"a\"b"}, {});
    WriteBytes(dir.file("Q.csv"), "1\r\n");
    cmd.DoCommand({"/IMPORT", "/TableName=Q", "/InFileName=" + dir.file("Q.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"insert into Q(\"a\"\"b\") values (:P0)"}));
}

TEST_F(CsvModesScripted, Db2TriesTheEmptyTableAlterationWhenTruncationFails)
{
    TDBVendorOp_DB2 db2;
    Connect(&db2);
    Table("T");
    backend->OnError("truncate table T", "SQL0104N");
    cmd.DoCommand({"/IMPORT", "/DeleteTable=truncate", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"truncate table T", "ALTER TABLE T ACTIVATE NOT LOGGED INITIALLY WITH EMPTY TABLE",
                                          "delete from T", "insert into T(\"id\") values (:P0)"}));
}

TEST_F(CsvModesScripted, InsideATransactionTruncationIsLeftOutWhereItWouldCommit)
{
    TDBVendorOp_MySQL mysql(true);
    Connect(&mysql);
    Table("T");
    cmd.DoCommand({"/IMPORT", "/UseTransaction", "/DeleteTable=Truncate", "/TableName=T",
                   "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(),
              (TStringList{"BeginTrans", "delete from T", "insert into T(`id`) values \r\n('1')\r\n", "CommitTrans"}));
}

TEST_F(CsvModesScripted, SqlServerIdentityInsertGoesOffAfterEveryFileEvenInATransaction)
{
    TDBVendorOp_SQLServer mssql;
    Connect(&mssql);
    backend->RDBMSVersion = "15.0.2000";
    Table("T");
    TScriptAnswer& count = backend->OnMatch("select   count\\(\\*\\) from   sys\\.columns.*");
    count.Columns = {"n"};
    count.Rows = {{std::string("1")}};
    cmd.DoCommand({"/IMPORT", "/UseTransaction", "/TableName=T", "/InFileName=" + dir.file("T.csv")});
    EXPECT_EQ(Interesting(), (TStringList{"BeginTrans", "set IDENTITY_INSERT T on", "insert into T([id]) values \r\n('1')\r\n",
                                          "set IDENTITY_INSERT T off", "CommitTrans"}));
}

TEST_F(CsvModesScripted, SchemaNameListsTablesAndNamesTheirFiles)
{
    TDBVendorOp generic;
    Connect(&generic);
    backend->TableLists = [](const std::string& schema, bool, bool) {
        auto list = std::make_unique<TTableList>();
        list->AddTableInfo(schema + ".T1", schema, "T1", false, false, false, false, true);
        list->AddTableInfo(schema + ".T2", schema, "T2", false, false, false, false, true);
        return list;
    };
    for (const char* name : {"S.T1", "S.T2"}) backend->OnRows(std::string("select * from ") + name, {"id"}, {{int64_t{1}}});
    cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=S"});
    EXPECT_EQ(ReadBytes(dir.file("S.T1.csv")), "\"id\"\r\n1\r\n");
    EXPECT_EQ(ReadBytes(dir.file("S.T2.csv")), "\"id\"\r\n1\r\n");
    cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path() + "/", "/ShortCSVFileName", "/SchemaName=S"});
    EXPECT_EQ(ReadBytes(dir.file("T2.csv")), "\"id\"\r\n1\r\n");
}

} // namespace
} // namespace kdn2::test
