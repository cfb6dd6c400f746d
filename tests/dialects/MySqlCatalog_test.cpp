// The MySQL dialect on the test MariaDB server: catalogue lists, sources, comments and error lines of a fixture
// database, and the schema-wide reads giving the same lists as the per-table queries.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/DialectTestSupport.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDialectChoice.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Names with a double quote, a back quote and a single quote, and Japanese names and comments.
const char* const kOddTable = "社員\"q`b'c";

// The statements run in this order, and the order matters: parent must exist before child's
// foreign key names it, child before its triggers and its view, and the odd table before its
// trigger. The insert comes last. The key (b, a) runs against the column order a, b, so the tests
// can tell key order from column order. The rows go in out of key order so the export test can
// show the sort: by (b, a) they come out as (1,1,'z'), (2,1,'x') and (1,2,'y').
const char* const kFixture[] = {
    "create table parent (a int not null, b int not null, name varchar(20) default 'it''s', "
    "primary key (b, a), unique key uq_name (name)) comment 'parent table'",
    "create table child (id int(11) not null auto_increment, pa int, pb int, "
    "price decimal(10,2) not null default 0 comment 'price', note varchar(40) default 'C:\\\\temp', "
    "ts timestamp(3) not null default current_timestamp(3) on update current_timestamp(3), "
    "kind enum('x','y') default 'y', opt varchar(10), twice int as (id * 2) virtual, "
    "primary key (id), key ix_desc (opt desc, id), constraint ck_price check (price >= 0), "
    "constraint fk_parent foreign key (pb, pa) references parent (b, a) on delete cascade on update set null) "
    "comment '子テーブル'",
    "create trigger trg_child_bi before insert on child for each row set new.opt = 'x'",
    "create trigger trg_child_au after update on child for each row set @x = 1",
    "create view v_child as select id, price from child",
    "create procedure p_add(in a int, out b int) begin set b = a + 1; end",
    "create function f_twice(a int) returns int deterministic return a * 2",
    "create table `社員\"q``b'c` (`番号` int primary key comment '番号のコメント', `名 前` varchar(10), "
    "unique key `u\"k` (`名 前`)) comment '社員表'",
    "create trigger `t\"r``g` before update on `社員\"q``b'c` for each row set new.`名 前` = 'z'",
    "insert into parent values (2, 1, 'x'), (1, 2, 'y'), (1, 1, 'z')",
};

// One database is made for the whole suite and shared by its tests. Each test object opens its own
// connection, builds its own dialect and sets the global options for the length of that test.
class MySqlCatalog : public ::testing::Test {
protected:
    // When no MySQL server parameters exist, this returns before setting s_sDatabase. Connect and
    // TearDownTestSuite read that empty name as "no server". The admin session logs in to the
    // mysql database because the test database does not exist yet. The "use" makes the fixture's
    // bare names land in the new database.
    static void SetUpTestSuite()
    {
        if (!ServerParams("MySQL")) return;
        // The process id keeps the name apart from other test processes that run at the same time;
        // pid 4321 gives kdn2_mycat_4321.
        s_sDatabase = fmt::format("kdn2_mycat_{}", static_cast<long>(getpid()));
        TKdExConnection admin;
        admin.SetConnectionString(ConnectionString("mysql"));
        admin.Connect();
        // The drop comes first so that an earlier database of the same name cannot make the create
        // fail.
        admin.ExecuteSQL("drop database if exists " + s_sDatabase);
        // utf8mb4 lets the Japanese names and comments of the fixture be stored.
        admin.ExecuteSQL("create database " + s_sDatabase + " character set utf8mb4");
        admin.ExecuteSQL("use " + s_sDatabase);
        for (const char* sql : kFixture) admin.ExecuteSQL(sql);
        admin.Disconnect();
    }
    // Nothing was created when the server was missing, so nothing is dropped.
    static void TearDownTestSuite()
    {
        if (s_sDatabase.empty()) return;
        TKdExConnection admin;
        admin.SetConnectionString(ConnectionString("mysql"));
        admin.Connect();
        admin.ExecuteSQL("drop database if exists " + s_sDatabase);
        admin.Disconnect();
    }

    // This dereferences ServerParams without a check, so it may only be called once SetUpTestSuite
    // has found the parameters.
    static std::string ConnectionString(const std::string& database)
    {
        auto p = ServerParams("MySQL");
        return fmt::format(
            "__ConnectionType=Internal;ProviderName=MySQL;ServerName={};Port={};UserName={};Password={};Database={}",
            p->Server, p->Port, p->Username, p->Password, database);
    }

    // The three options are global. The constructor saves them and turns them on; the destructor
    // puts them back, so a test that changes one of them, as PrimaryKeyByEveryPath does, leaves
    // the later tests untouched. TZ is set through the ScopedEnv member for the life of the test.
    MySqlCatalog()
        : m_bMySqlUsingSchema(Option().MySqlUsingSchema), m_bPk(Option().MySqlUsingPkFromInformation_schema),
          m_bFk(Option().MySqlUsingForeignKey)
    {
        Option().MySqlUsingSchema = true;
        Option().MySqlUsingPkFromInformation_schema = true;
        Option().MySqlUsingForeignKey = true;
        env.Set("TZ", "JST-9");
    }
    ~MySqlCatalog() override
    {
        Option().MySqlUsingSchema = m_bMySqlUsingSchema;
        Option().MySqlUsingPkFromInformation_schema = m_bPk;
        Option().MySqlUsingForeignKey = m_bFk;
    }

    // Returns false when there is no server database, or when the dialect that ChooseVendorOp
    // picks for the connection is not the MySQL one. vendorOp owns the dialect, while conn and
    // mysql only point at it.
    bool Connect()
    {
        if (s_sDatabase.empty()) return false;
        conn.SetConnectionString(ConnectionString(s_sDatabase));
        conn.Connect();
        vendorOp = ChooseVendorOp(conn);
        conn.SetVendorOp(vendorOp.get());
        mysql = dynamic_cast<TDBVendorOp_MySQL*>(vendorOp.get());
        return mysql != nullptr;
    }

    // Gives the qualified name in the connection's quoting. The dictionaries and lists in these
    // tests key their entries by this form.
    std::string Full(const std::string& table) { return conn.SafedFullObjectName(s_sDatabase, table); }

    static inline std::string s_sDatabase;
    ScopedEnv env;
    TKdExConnection conn;
    std::unique_ptr<TDBVendorOp> vendorOp;
    TDBVendorOp_MySQL* mysql = nullptr;

private:
    bool m_bMySqlUsingSchema;
    bool m_bPk;
    bool m_bFk;
};

// This must be the first statement of each test, because it is what calls Connect and sets mysql.
// Under CI a missing server is a failure; anywhere else the test is skipped.
#define REQUIRE_MARIADB()                                                        \
    if (!Connect()) {                                                            \
        if (UnderCi()) FAIL() << "MySQL test server was not started";            \
        GTEST_SKIP() << "MySQL test server not started (run through ./test.sh)"; \
    }

// Joins seven fields with pipes so that a failed comparison shows which field differs. An empty
// field shows as two pipes side by side.
std::string Describe(const TColumnInfo& c)
{
    return fmt::format("{}|{}|{}|{}|{}|{}|{}", c.Name, c.DataType, c.IsNotNull, c.DefalutValue, c.IsVirtualColumn,
                       c.VirtualColumnDef, c.DBComment);
}

// The primary-key text goes first, then one line per column in list order.
std::vector<std::string> Describe(const TColumnList& list)
{
    std::vector<std::string> out{"pk:" + list.PrimaryKeys};
    for (int i = 0; i < list.Count(); ++i) out.push_back(Describe(list.GetColumnInfo(i)));
    return out;
}

// The schema-wide dictionary must give, for each table, the same column lines as the per-table
// read. The expected lines show how the details are folded into the data type: auto_increment and
// the ON UPDATE clause join it, and a generated column's type becomes the "<Virtual column>"
// marker.
TEST_F(MySqlCatalog, ColumnDetailsAgreeWithTheSchemaDictionary)
{
    REQUIRE_MARIADB();
    auto dictionary = mysql->CreateSchemaColumnListDictionary(conn, s_sDatabase, false, true);
    for (const char* table : {"parent", "child", kOddTable}) {
        SCOPED_TRACE(table);
        auto perTable = mysql->CreateTableColumnDetailList(conn, Full(table));
        ASSERT_TRUE(dictionary->count(Full(table)));
        EXPECT_EQ(Describe(*(*dictionary)[Full(table)]), Describe(*perTable));
    }
    auto child = mysql->CreateTableColumnDetailList(conn, Full("child"));
    const std::vector<std::string> expected = {
        "pk:id",
        "id|int(11) auto_increment|true||false||",
        "pa|int(11)|false||false||",
        "pb|int(11)|false||false||",
        // A number default stays a number, as the catalogue writes it.
        "price|decimal(10,2)|true|0.00|false||price",
        // As the server writes the literal: its backslash is an escape.
        "note|varchar(40)|false|'C:\\\\temp'|false||",
        "ts|timestamp(3) on update CURRENT_TIMESTAMP(3)|true|current_timestamp(3)|false||",
        "kind|enum('x','y')|false|'y'|false||",
        "opt|varchar(10)|false||false||",
        // A generated column's expression as information_schema gives it.
        "twice|<Virtual column>|false||true|`id` * 2|",
    };
    EXPECT_EQ(Describe(*child), expected);
    auto parent = mysql->CreateTableColumnDetailList(conn, Full("parent"));
    // The key columns come in key order, b then a, not in column order.
    EXPECT_EQ(parent->PrimaryKeys, "b,a");
    // The default keeps its quotes and the doubled quote, as the server writes the literal.
    EXPECT_EQ(parent->GetColumnInfo("name").DefalutValue, "'it''s'");
}

// Three of the four mixes of the two switches are run. GroupedCatalog lives on this test's own
// dialect, and the option is put back by the destructor. A view has no key, so the answer is an
// empty string.
TEST_F(MySqlCatalog, PrimaryKeyByEveryPath)
{
    REQUIRE_MARIADB();
    struct Case {
        bool fromInformationSchema, grouped;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(fmt::format("information_schema {} grouped {}", c.fromInformationSchema, c.grouped));
        Option().MySqlUsingPkFromInformation_schema = c.fromInformationSchema;
        mysql->GroupedCatalog = c.grouped;
        EXPECT_EQ(mysql->GetTablePrimaryKey(conn, Full("parent")), "b,a");
        EXPECT_EQ(mysql->GetTablePrimaryKey(conn, Full(kOddTable)), "番号");
        EXPECT_EQ(mysql->GetTablePrimaryKey(conn, Full("v_child")), "");
    }
}

// Writes each index as name(columns) with flags: pk for primary, u for unique and uc for a unique
// constraint. Each index ends with ';'.
std::string Describe(const TIndexList& list)
{
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const TIndexInfo& x = list.GetIndexInfo(i);
        std::string columns;
        for (const auto& c : x.ColumnList) columns += (columns.empty() ? "" : ",") + c.Name;
        out += fmt::format("{}({}){}{}{};", x.IndexName, columns, x.IsPrimaryKey ? " pk" : "", x.IsUnique ? " u" : "",
                           x.IsUniqueConstraint ? " uc" : "");
    }
    return out;
}

// Writes each constraint as name, type, schema.table and its contents in parentheses, ending with
// ';'.
std::string Describe(const TConstraintList& list)
{
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const TConstraintInfo& x = list.GetConstraintInfo(i);
        out += fmt::format("{} {} {}.{} ({});", x.ConstraintName, x.ConstraintType, x.ConstraintSchemaName,
                           x.ConstraintTableName, x.ConstraintContents);
    }
    return out;
}

// Writes each trigger as list key, name, table, and the letters I, U or D for its events, then the
// timing as an int.
std::string Describe(const TTriggerList& list)
{
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
        const TTriggerInfo& x = list.GetTriggerInfo(i);
        out += fmt::format("{} {} {} {}{}{} {};", list.Key(i), x.TriggerName, x.TargetTableName, x.UseInsert ? "I" : "",
                           x.UseUpdate ? "U" : "", x.UseDelete ? "D" : "", static_cast<int>(x.Timing));
    }
    return out;
}

TEST_F(MySqlCatalog, IndexesConstraintsAndTriggers)
{
    REQUIRE_MARIADB();
    // uq_name is both a unique index and a unique constraint. PRIMARY is unique but not marked as
    // a constraint.
    EXPECT_EQ(Describe(*mysql->CreateIndexList(conn, Full("parent"))), "PRIMARY(b,a) pk u;uq_name(name) u uc;");
    EXPECT_EQ(Describe(*mysql->CreateIndexList(conn, Full("child"))),
              "PRIMARY(id) pk u;ix_desc(opt,id);fk_parent(pb,pa);");
    EXPECT_EQ(Describe(*mysql->CreateIndexList(conn, Full(kOddTable))), "PRIMARY(番号) pk u;u\"k(名 前) u uc;");
    const std::string db = s_sDatabase;
    EXPECT_EQ(Describe(*mysql->CreateConstraintList(conn, Full("child"))),
              "ck_price CHECK " + db + ".child (`price` >= 0);PRIMARY PRIMARY KEY " + db + ".child (id);");
    EXPECT_EQ(Describe(*mysql->CreateConstraintList(conn, Full("parent"))),
              "PRIMARY PRIMARY KEY " + db + ".parent (b,a);uq_name UNIQUE " + db + ".parent (name);");
    EXPECT_EQ(Describe(*mysql->CreateConstraintList_OLD(conn, Full("parent"))),
              "PRIMARY PRIMARY KEY " + db + ".parent (b,a);uq_name UNIQUE " + db + ".parent (name);");
    EXPECT_EQ(Describe(*mysql->CreateTriggerList(conn, Full("child"))),
              fmt::format("{0}.trg_child_bi trg_child_bi child I {1};{0}.trg_child_au trg_child_au child U {2};", db,
                          static_cast<int>(ttBeforeRow), static_cast<int>(ttAfterRow)));
    EXPECT_EQ(Describe(*mysql->CreateTriggerList(conn, Full(kOddTable))),
              fmt::format("{}.`t\"r``g` t\"r`g {} U {};", db, kOddTable, static_cast<int>(ttBeforeRow)));
}

// The lists built from the schema-wide reads equal those of the per-table queries, table by table, and the number
// of catalogue statements does not grow with the tables asked for.
TEST_F(MySqlCatalog, SchemaWideReadsEqualPerTableQueries)
{
    REQUIRE_MARIADB();
    const std::vector<std::string> tables = {"parent", "child", "v_child", kOddTable};
    // Reads, for each table, the key, indexes, constraints, triggers and the TABLE and VIEW
    // properties into one flat list. Comparing two lists compares every table, each in turn.
    auto collect = [&] {
        std::vector<std::string> out;
        for (const std::string& t : tables) {
            out.push_back(t + " pk " + mysql->GetTablePrimaryKey(conn, Full(t)));
            out.push_back(t + " ix " + Describe(*mysql->CreateIndexList(conn, Full(t))));
            out.push_back(t + " ck " + Describe(*mysql->CreateConstraintList(conn, Full(t))));
            out.push_back(t + " tr " + Describe(*mysql->CreateTriggerList(conn, Full(t))));
            for (const char* kind : {"TABLE", "VIEW"}) {
                TStringList lines = mysql->CreateExtendPropertyList(conn, Full(t), kind);
                // Row counts and times move between two reads of the same table.
                std::erase_if(lines, [](const std::string& l) {
                    // rfind from position 0 tests for a prefix only.
                    return l.rfind("UPDATE_TIME=", 0) == 0 || l.rfind("CHECK_TIME=", 0) == 0;
                });
                out.push_back(t + " " + kind + " " + fmt::format("{}", fmt::join(lines, "\n")));
            }
        }
        return out;
    };
    // The per-table answers are taken first, as the baseline.
    mysql->GroupedCatalog = false;
    const auto perTable = collect();
    mysql->GroupedCatalog = true;
    // Only the statements of the first grouped pass are counted; the total is checked below.
    const int64_t before = conn.ExecSqlCount();
    const auto grouped = collect();
    const int64_t statements = conn.ExecSqlCount() - before;
    EXPECT_EQ(grouped, perTable);
    // A third pass must send nothing, since every answer is served from the rows the first grouped
    // pass kept.
    const int64_t again = conn.ExecSqlCount();
    collect();
    EXPECT_EQ(conn.ExecSqlCount() - again, 0) << "after the first read every answer comes from the kept rows";
    // One read each of indexes, key columns, constraints, CHECK clauses, triggers, tables and views (a catalogue
    // query counts twice: the catalogue call and the query under it), and after each of the four key views
    // (indexes, key columns, constraints, CHECK clauses) the server's warnings on its answer.
    EXPECT_EQ(statements, 2 * (7 + 4));
    // After the caches are cleared, one index read must reach the server again.
    conn.ClearTableListCache();
    const int64_t cleared = conn.ExecSqlCount();
    mysql->CreateIndexList(conn, Full("parent"));
    EXPECT_GT(conn.ExecSqlCount(), cleared) << "clearing the caches drops the kept rows";
}

// The list built with no filters holds every key in the database. parent is referenced by
// fk_parent and references nothing itself, so given as the first argument it finds one key, and
// given as the second it finds none.
TEST_F(MySqlCatalog, ForeignKeysWithTheirRules)
{
    REQUIRE_MARIADB();
    auto all = mysql->CreateFkList(conn, "", "");
    // A foreign key is found by the full name of its constraint, not by its table.
    const TFKInfo* fk = all->Find(conn.SafedFullObjectName(s_sDatabase, "fk_parent"));
    ASSERT_NE(fk, nullptr);
    EXPECT_EQ(fmt::format("{}.{}({}) <- {}.{}({}) {} {}", fk->PkSchemaName, fk->PkTableName, fk->PkColumns,
                          fk->FkSchemaName, fk->FkTableName, fk->FkColumns, fk->DeleteRule, fk->UpdateRule),
              fmt::format("{0}.parent(b,a) <- {0}.child(pb,pa) CASCADE SET NULL", s_sDatabase));
    EXPECT_EQ(mysql->CreateFkList(conn, Full("parent"), "")->Count(), 1);
    EXPECT_EQ(mysql->CreateFkList(conn, "", Full("parent"))->Count(), 0);
}

// The function is listed with the procedures under the ptProcedure type, and Args is "?" for both.
// Asked for as a PROCEDURE, the function's source comes back, while the FUNCTION kind gives an
// empty string. Source lines are joined with CRLF.
TEST_F(MySqlCatalog, RoutinesEnginesAndSources)
{
    REQUIRE_MARIADB();
    auto procs = mysql->CreateProcedureList(conn, s_sDatabase);
    ASSERT_EQ(procs->Count(), 2);
    for (int i = 0; i < procs->Count(); ++i) {
        EXPECT_EQ(procs->GetProcInfo(i).ProcType, ptProcedure);
        EXPECT_EQ(procs->GetProcInfo(i).Args, "?");
    }
    EXPECT_EQ(procs->GetProcInfo(0).ProcName, "p_add");
    EXPECT_EQ(procs->GetProcInfo(1).ProcName, "f_twice");

    auto engines = mysql->CreateAdminObjectList(conn);
    const TDBObjectInfo* innodb = engines->Find("InnoDB");
    ASSERT_NE(innodb, nullptr);
    EXPECT_EQ(innodb->Comment, "(デフォルト)");
    EXPECT_EQ(innodb->ObjectTypeName, "ENGINE");

    EXPECT_EQ(mysql->GetSource(conn, Full("p_add"), "PROCEDURE", ""),
              "CREATE DEFINER=`root`@`localhost` PROCEDURE `p_add`(in a int, out b int)\r\nbegin set b = a + 1; "
              "end\r\n");
    EXPECT_EQ(mysql->GetSource(conn, Full("f_twice"), "PROCEDURE", ""),
              "CREATE DEFINER=`root`@`localhost` FUNCTION `f_twice`(a int)\r\nreturn a * 2\r\n");
    EXPECT_EQ(mysql->GetSource(conn, Full("f_twice"), "FUNCTION", ""), "");
    const std::string view = mysql->GetSource(conn, Full("v_child"), "VIEW", "");
    // Only the part of the view text from the VIEW keyword on is checked.
    EXPECT_NE(view.find("VIEW `v_child` AS select `child`.`id` AS `id`,`child`.`price` AS `price` from `child`"),
              std::string::npos)
        << view;
    EXPECT_NE(mysql->GetSource(conn, Full(kOddTable), "TABLE", "").find("COMMENT='社員表'"), std::string::npos);
}

// Comments are read back exactly as they were set. Every change the test makes to child's price
// column or to the odd table's comment is undone, because other tests expect the fixture's
// comments.
TEST_F(MySqlCatalog, CommentsAreReadAndSetAsGiven)
{
    REQUIRE_MARIADB();
    auto tables = mysql->CreateTableCommentList(conn, s_sDatabase);
    EXPECT_EQ(tables->Get(Full("child")), "子テーブル");
    EXPECT_EQ(tables->Get(Full(kOddTable)), "社員表");
    EXPECT_FALSE(tables->ContainsKey(Full("v_child")));
    EXPECT_EQ(mysql->CreateTableColumnComment(conn, Full(kOddTable))->Get("番号"), "番号のコメント");

    const std::string before = mysql->GetTableSource(conn, Full("child"));
    mysql->SetTableColumnComment(conn, Full("child"), "price", "it\\'s; C:\\temp");
    const std::string after = mysql->GetTableSource(conn, Full("child"));
    // The C++ literal holds it\'s; C:\temp. In the table source each backslash is doubled and the
    // quote is doubled, which gives COMMENT 'it\\''s; C:\\temp'. Once that is swapped back for
    // COMMENT 'price', the source must equal the old one, so the column definition has kept
    // everything else.
    EXPECT_EQ(ReplaceTextAll(after, "COMMENT 'it\\\\''s; C:\\\\temp'", "COMMENT 'price'"), before);
    EXPECT_EQ(mysql->CreateTableColumnComment(conn, Full("child"))->Get("price"), "it\\'s; C:\\temp");
    mysql->SetTableColumnComment(conn, Full("child"), "price", "price");
    EXPECT_EQ(mysql->GetTableSource(conn, Full("child")), before);

    mysql->SetTableComment(conn, Full(kOddTable), "O'Neil \\n");
    EXPECT_EQ(mysql->CreateTableCommentList(conn, s_sDatabase)->Get(Full(kOddTable)), "O'Neil \\n");
    mysql->SetTableColumnComment(conn, Full(kOddTable), "名 前", "名前'");
    EXPECT_EQ(mysql->CreateTableColumnComment(conn, Full(kOddTable))->Get("名 前"), "名前'");
    // Puts back the fixture's comment, which RoutinesEnginesAndSources and the comment list above
    // look for.
    mysql->SetTableComment(conn, Full(kOddTable), "社員表");
    // A column that does not exist raises the program's Exception.
    EXPECT_THROW(mysql->SetTableColumnComment(conn, Full("child"), "nothing", "x"), Exception);
}

TEST_F(MySqlCatalog, SchemaTablesAndSmallOperations)
{
    REQUIRE_MARIADB();
    auto tables = mysql->CreateTableList(conn, s_sDatabase, false, true);
    // There are four objects: parent, child, the odd table and the view.
    ASSERT_EQ(tables->Count(), 4);
    EXPECT_TRUE(tables->GetTableInfo(Full("v_child"))->IsView);
    EXPECT_FALSE(tables->GetTableInfo(Full(kOddTable))->IsView);
    const TStringList schemas = mysql->CreateSchemaList(conn);
    EXPECT_NE(std::find(schemas.begin(), schemas.end(), s_sDatabase), schemas.end());
    EXPECT_EQ(mysql->GetCurrentSchema(conn), s_sDatabase);
    // This changes only this test's own connection, which is dropped with the test.
    mysql->SetCurrentSchema(conn, "mysql");
    EXPECT_EQ(mysql->GetCurrentSchema(conn), "mysql");

    // The statement breaks off on its third line, and the server's message points at that line; no
    // character position is given.
    EXPECT_THROW(conn.ExecuteSQL("select 1\nfrom dual\nwhere"), std::exception);
    EXPECT_EQ(conn.GetLastError().Line, 3);
    EXPECT_EQ(conn.GetLastError().Position, -1);

    const auto props = mysql->CreateExtendPropertyList(conn, Full("child"), "TABLE");
    EXPECT_NE(std::find(props.begin(), props.end(), "TABLE_COMMENT=子テーブル"), props.end());
    const auto engine = mysql->CreateExtendPropertyList(conn, "innodb", "ENGINE");
    EXPECT_NE(std::find(engine.begin(), engine.end(), "Support=DEFAULT"), engine.end());
    // The kind must match in case: "table" in lower case finds no properties.
    EXPECT_TRUE(mysql->CreateExtendPropertyList(conn, Full("child"), "table").empty());
}

// The program's own export of a whole database: one file per base table, none for the view, rows in key order.
TEST_F(MySqlCatalog, ExportOfTheDatabaseInKeyOrder)
{
    // The connection is closed before the program runs. The program connects with its own session.
    REQUIRE_MARIADB();
    conn.Disconnect();
    TempDir dir;
    const ProgramResult r =
        RunProgram({"/EXPORT", "/Connect=" + ConnectionString(s_sDatabase), "/FolderName=" + dir.path(),
                    "/SchemaName=" + s_sDatabase, "/SortPrimaryKey", "/Encoding=UTF-8N"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* table : {"parent", "child", kOddTable}) {
        SCOPED_TRACE(table);
        EXPECT_FALSE(ReadBytes(dir.file(s_sDatabase + "." + table + ".csv")).empty());
    }
    // No file is written for the view, so reading its path throws.
    EXPECT_THROW(ReadBytes(dir.file(s_sDatabase + ".v_child.csv")), std::exception);
    // The columns come in table order a, b, name, and the rows come in key order (b, a): b=1 with
    // a=1, then b=1 with a=2, then b=2 with a=1.
    EXPECT_EQ(ReadBytes(dir.file(s_sDatabase + ".parent.csv")),
              "\"a\",\"b\",\"name\"\r\n1,1,\"z\"\r\n2,1,\"x\"\r\n1,2,\"y\"\r\n");
}

} // namespace
} // namespace kdn2::test
