// /EXPORT over scripted Db2 and Db2 for IBM i connections: /SchemaName writes one file per table the dialect lists,
// and /SortPrimaryKey orders each by the key the dialect reads from its own catalogue.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {
namespace {

// Builds a text cell for the scripted rows, so string values can stand beside int64_t values in
// the same row lists.
TVariant S(const char* text) { return TVariant(std::string(text)); }

class Db2Export : public ::testing::Test {
protected:
    // Every provider the connection creates is handed the fixture's one shared backend, so the
    // answers scripted with OnRows are the ones the command reads, and the calls it makes are
    // recorded there. The connection is moved into cmd, and the dialect object stays owned by the
    // calling test. Calls is cleared last, so the statement lists the tests check start with the
    // export's own queries and leave out those made while connecting.
    void Connect(TDBVendorOp* vendorOp)
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        conn->SetConnectionString("Provider=IBMDADB2.1;User ID=DB2INST1");
        conn->Connect();
        conn->SetVendorOp(vendorOp);
        cmd.SetConnection(std::move(conn));
        backend->Calls.clear();
    }
    // The rows of both tables, asked in key order.
    void Tables()
    {
        // The order-by column lists are the keys that each test's catalogue answers give. A data
        // query built from any other key order would not match these scripts, and the Statements
        // checks would catch it.
        backend->OnRows("select * from HR.EMP order by \"ID\",\"SINCE\"", {"ID", "SINCE"},
                        {{int64_t{1}, S("2020-01-01")}, {int64_t{2}, S("2021-04-01")}});
        backend->OnRows("select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\"", {"ORDER_ID", "LINE"},
                        {{int64_t{7}, int64_t{1}}});
    }
    void Export()
    {
        // /SchemaName makes the command take its table list from the dialect's catalogue query
        // instead of one /TableName, and it writes each file into /FolderName.
        cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=HR", "/SortPrimaryKey"});
        // The header names are quoted, the integers are not, the dates are written as quoted text,
        // and every line ends in CRLF.
        EXPECT_EQ(ReadBytes(dir.file("HR.EMP.csv")), "\"ID\",\"SINCE\"\r\n1,\"2020-01-01\"\r\n2,\"2021-04-01\"\r\n");
        // The space stays in the file name, while the data query wraps the name in double quotes.
        EXPECT_EQ(ReadBytes(dir.file("HR.Order Lines.csv")), "\"ORDER_ID\",\"LINE\"\r\n7,1\r\n");
    }

    // Shared because the fixture scripts it and every provider made in Connect holds it too.
    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    TempDir dir;
    TKdN2cmd cmd;
};

TEST_F(Db2Export, SchemaTablesFromSyscatSortedByTheirIndexKey)
{
    TDBVendorOp_DB2 db2;
    Connect(&db2);
    const std::string tables = "select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', "
                               "'A', 'V', 'S', 'G') and TABSCHEMA = 'HR'";
    // EMP_V (type V) gets no key query or data query in the expected statements below, so only the
    // two tables are exported. "Order Lines" is listed first but is handled after EMP.
    backend->OnRows(tables, {"1", "2", "TYPE"},
                    {{S("Order Lines"), S("HR"), S("T")}, {S("EMP_V"), S("HR"), S("V")}, {S("EMP"), S("HR"), S("T")}});
    const std::string empKey = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                               "TABNAME='EMP' and UNIQUERULE='P'";
    const std::string linesKey = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                                 "TABNAME='Order Lines' and UNIQUERULE='P'";
    // From COLNAMES "+ID-SINCE" the export orders by "ID","SINCE" with no DESC: the column names
    // are kept in their order and the +/- marks are dropped.
    backend->OnRows(empKey, {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("PK_EMP"), S("+ID-SINCE"), S("P")}});
    backend->OnRows(linesKey, {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("PK_OL"), S("+ORDER_ID+LINE"), S("P")}});
    Tables();
    Export();
    // Each table's key query comes right before its data query, so the key is read one table at a
    // time and not all up front.
    EXPECT_EQ(backend->Statements(),
              (TStringList{tables, empKey, "select * from HR.EMP order by \"ID\",\"SINCE\"", linesKey,
                           "select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\""}));
}

TEST_F(Db2Export, IbmiReadsQsys2)
{
    TDBVendorOp_DB2_AS400 ibmi;
    Connect(&ibmi);
    const std::string tables = "select rtrim(TABLE_NAME), rtrim(TABLE_SCHEMA), TABLE_TYPE as TYPE from QSYS2.SYSTABLES "
                               "where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M') and TABLE_SCHEMA = 'HR'";
    // A logical file is a view: it is not exported.
    backend->OnRows(tables, {"1", "2", "TYPE"},
                    {{S("EMP"), S("HR"), S("P")}, {S("EMPL1"), S("HR"), S("L")}, {S("Order Lines"), S("HR"), S("T")}});
    // The statement is matched as exact text, including its runs of spaces, so the lambda has to
    // copy the dialect's formatting character for character.
    auto key = [](const std::string& table) {
        return "select   COLUMN_NAME from   QSYS2.SYSCST C   inner join QSYS2.SYSKEYCST KC     on "
               "KC.CONSTRAINT_SCHEMA = C.CONSTRAINT_SCHEMA     and KC.CONSTRAINT_NAME = C.CONSTRAINT_NAME where   "
               "C.CONSTRAINT_TYPE = 'PRIMARY KEY'   and C.TABLE_SCHEMA = 'HR'   and C.TABLE_NAME = '" +
               table + "' order by   KC.ORDINAL_POSITION ";
    };
    // One row per key column in ordinal order: the two rows become order by "ID","SINCE".
    backend->OnRows(key("EMP"), {"COLUMN_NAME"}, {{S("ID")}, {S("SINCE")}});
    backend->OnRows(key("Order Lines"), {"COLUMN_NAME"}, {{S("ORDER_ID")}, {S("LINE")}});
    Tables();
    Export();
    EXPECT_EQ(backend->Statements(),
              (TStringList{tables, key("EMP"), "select * from HR.EMP order by \"ID\",\"SINCE\"", key("Order Lines"),
                           "select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\""}));
}

} // namespace
} // namespace kdn2::test
