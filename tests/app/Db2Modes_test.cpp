// /EXPORT and /DEFINITION over scripted Db2 and Db2 for IBM i connections: /SchemaName writes one file per table the
// dialect lists, /SortPrimaryKey orders each by the key read from its own catalogue, and the definition pages carry
// what the catalogue lists give.
#include <gtest/gtest.h>

#include "app/uKdN2cmd.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedProvider.h"

namespace kdn2::test {
namespace {

TVariant S(const char* text) { return TVariant(std::string(text)); }

class Db2Modes : public ::testing::Test {
protected:
    void Connect(TDBVendorOp* vendorOp)
    {
        auto conn = std::make_unique<TKdExConnection>();
        conn->SetProviderFactory(
            [this](TKdProviderKind, TKdExConnection& c) { return std::make_unique<TScriptedProvider>(c, backend); });
        conn->SetConnectionString("Provider=IBMDADB2.1;User ID=DB2INST1");
        conn->Connect();
        conn->SetVendorOp(vendorOp);
        cmd.SetConnection(std::move(conn));
        // Clearing after the connect and after SetVendorOp leaves only the command's own
        // statements for the checks.
        backend->Calls.clear();
    }
    // The rows of both tables, asked in key order.
    void Tables()
    {
        // Scripted with exactly the order-by text that the key answers in each test must produce.
        backend->OnRows("select * from HR.EMP order by \"ID\",\"SINCE\"", {"ID", "SINCE"},
                        {{int64_t{1}, S("2020-01-01")}, {int64_t{2}, S("2021-04-01")}});
        backend->OnRows("select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\"", {"ORDER_ID", "LINE"},
                        {{int64_t{7}, int64_t{1}}});
    }
    void Export()
    {
        // Each test reuses this call and these file checks, so the two dialects have to produce
        // byte-identical CSV for the same scripted rows.
        cmd.DoCommand({"/EXPORT", "/FolderName=" + dir.path(), "/SchemaName=HR", "/SortPrimaryKey"});
        EXPECT_EQ(ReadBytes(dir.file("HR.EMP.csv")), "\"ID\",\"SINCE\"\r\n1,\"2020-01-01\"\r\n2,\"2021-04-01\"\r\n");
        EXPECT_EQ(ReadBytes(dir.file("HR.Order Lines.csv")), "\"ORDER_ID\",\"LINE\"\r\n7,1\r\n");
    }

    std::shared_ptr<TScriptedBackend> backend = std::make_shared<TScriptedBackend>();
    TempDir dir;
    TKdN2cmd cmd;
};

TEST_F(Db2Modes, SchemaTablesFromSyscatSortedByTheirIndexKey)
{
    TDBVendorOp_DB2 db2;
    Connect(&db2);
    const std::string tables = "select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', "
                               "'A', 'V', 'S', 'G') and TABSCHEMA = 'HR'";
    // The view row EMP_V is listed but never queried for a key or for rows, and EMP is exported
    // before "Order Lines" even though it is listed after it.
    backend->OnRows(tables, {"1", "2", "TYPE"},
                    {{S("Order Lines"), S("HR"), S("T")}, {S("EMP_V"), S("HR"), S("V")}, {S("EMP"), S("HR"), S("T")}});
    const std::string empKey = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                               "TABNAME='EMP' and UNIQUERULE='P'";
    const std::string linesKey = "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA='HR' and "
                                 "TABNAME='Order Lines' and UNIQUERULE='P'";
    // The "+" and "-" marks in COLNAMES do not reach the order-by list: "+ID-SINCE" gives
    // "ID","SINCE".
    backend->OnRows(empKey, {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("PK_EMP"), S("+ID-SINCE"), S("P")}});
    backend->OnRows(linesKey, {"INDNAME", "COLNAMES", "UNIQUERULE"}, {{S("PK_OL"), S("+ORDER_ID+LINE"), S("P")}});
    Tables();
    Export();
    // The expected order interleaves the key query and the data query of each table.
    EXPECT_EQ(backend->Statements(),
              (TStringList{tables, empKey, "select * from HR.EMP order by \"ID\",\"SINCE\"", linesKey,
                           "select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\""}));
}

TEST_F(Db2Modes, IbmiReadsQsys2)
{
    TDBVendorOp_DB2_AS400 ibmi;
    Connect(&ibmi);
    const std::string tables = "select rtrim(TABLE_NAME), rtrim(TABLE_SCHEMA), TABLE_TYPE as TYPE from QSYS2.SYSTABLES "
                               "where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M') and TABLE_SCHEMA = 'HR'";
    // A logical file is a view: it is not exported.
    backend->OnRows(tables, {"1", "2", "TYPE"},
                    {{S("EMP"), S("HR"), S("P")}, {S("EMPL1"), S("HR"), S("L")}, {S("Order Lines"), S("HR"), S("T")}});
    // The dialect's query text is copied verbatim, spacing included, because scripted statements
    // are matched as whole strings.
    auto key = [](const std::string& table) {
        return "select   COLUMN_NAME from   QSYS2.SYSCST C   inner join QSYS2.SYSKEYCST KC     on "
               "KC.CONSTRAINT_SCHEMA = C.CONSTRAINT_SCHEMA     and KC.CONSTRAINT_NAME = C.CONSTRAINT_NAME where   "
               "C.CONSTRAINT_TYPE = 'PRIMARY KEY'   and C.TABLE_SCHEMA = 'HR'   and C.TABLE_NAME = '" +
               table + "' order by   KC.ORDINAL_POSITION ";
    };
    // The column order follows KC.ORDINAL_POSITION, which yields the same order-by text as the
    // SYSCAT test.
    backend->OnRows(key("EMP"), {"COLUMN_NAME"}, {{S("ID")}, {S("SINCE")}});
    backend->OnRows(key("Order Lines"), {"COLUMN_NAME"}, {{S("ORDER_ID")}, {S("LINE")}});
    Tables();
    Export();
    // EMPL1 (type L) draws no key query here, so it is dropped before any per-table work.
    EXPECT_EQ(backend->Statements(),
              (TStringList{tables, key("EMP"), "select * from HR.EMP order by \"ID\",\"SINCE\"", key("Order Lines"),
                           "select * from HR.\"Order Lines\" order by \"ORDER_ID\",\"LINE\""}));
}

TEST_F(Db2Modes, DefinitionPagesCarryViewSourcesAndTriggerConditions)
{
    TDBVendorOp_DB2 db2;
    Connect(&db2);
    // Turned off here, unlike the export tests, and no statement list is checked: only the
    // catalogue answers that the two pages are tested on are scripted.
    backend->StrictQueries = false;
    // The third name, with Japanese text and embedded double quotes, is listed, but its page is
    // never read back, so only EMP and EMP_V are checked.
    backend->OnRows("select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES where TYPE in ('T', 'A', 'V', "
                    "'S', 'G') and TABSCHEMA = 'HR'",
                    {"1", "2", "TYPE"},
                    {{S("EMP"), S("HR"), S("T")}, {S("EMP_V"), S("HR"), S("V")}, {S("社員 \"表\""), S("HR"), S("T")}});
    // The view text ends in trailing spaces; only its start is checked on the page.
    backend->OnRows("select TEXT from SYSCAT.VIEWS where VIEWSCHEMA='HR' and VIEWNAME='EMP_V'", {"TEXT"},
                    {{S("create view EMP_V as select * from EMP where ID < 10   ")}});
    // A single row-level trigger on EMP whose TEXT carries both an UPDATE OF column list and a
    // WHEN condition.
    backend->OnRows("select * from SYSCAT.TRIGGERS where   TABSCHEMA = 'HR' and TABNAME = 'EMP' order by   TABSCHEMA, "
                    "TABNAME, TRIGSCHEMA, TRIGNAME ",
                    {"TRIGSCHEMA", "TRIGNAME", "TABSCHEMA", "TABNAME", "TRIGTIME", "TRIGEVENT", "GRANULARITY", "VALID",
                     "TEXT"},
                    {{S("HR"), S("T1"), S("HR"), S("EMP"), S("A"), S("U"), S("R"), S("Y"),
                      S("CREATE TRIGGER T1 AFTER UPDATE OF SALARY, BONUS ON EMP REFERENCING NEW AS N FOR EACH ROW "
                        "WHEN (N.SALARY > 1000) BEGIN ATOMIC END")}});
    cmd.DoCommand({"/DEFINITION", "/FolderName=" + dir.path(), "/SchemaName=HR"});
    // Definition pages go under tables/ as schema.table.html, for views as well as tables.
    const std::string emp = ReadBytes(dir.file("tables/HR.EMP.html"));
    // The condition is taken from inside the WHEN parentheses and written HTML-escaped: each space
    // as &#32; and ">" as &gt;.
    EXPECT_NE(emp.find("N.SALARY&#32;&gt;&#32;1000"), std::string::npos) << emp;
    // The UPDATE OF list "SALARY, BONUS" appears as "SALARY,BONUS", with the space after the comma
    // gone.
    EXPECT_NE(emp.find("SALARY,BONUS"), std::string::npos);
    const std::string view = ReadBytes(dir.file("tables/HR.EMP_V.html"));
    // The view's source text from SYSCAT.VIEWS is written with the same space escaping.
    EXPECT_NE(view.find("create&#32;view&#32;EMP_V"), std::string::npos) << view;
}

} // namespace
} // namespace kdn2::test
