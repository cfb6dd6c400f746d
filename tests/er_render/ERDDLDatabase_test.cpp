// The DDL written for PostgreSQL and MySQL runs on the test servers through their own clients, and the catalogs
// then hold the tables, keys, indexes, foreign keys and comments of the diagram.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/TestPaths.h"
#include "support/ProgramRunner.h"

using namespace kdn2::test;

namespace {

// The mixed ER fixture that both server tests turn into a DDL script.
const std::string kMixed = std::string(kdn2::test::TestDataDir()) + "/er_render/ddl-mixed.er";

// Wraps s in single quotes for the shell and writes each embedded quote as '\'' (close, escaped
// quote, reopen), so "O'Brien" becomes 'O'\''Brien'; the SQL and paths passed to psql, mariadb and
// sqlite3 reach them unchanged.
std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The outcome of one shell command; status stays -1 when popen fails or the child does not exit
// normally.
struct ToolResult {
    int status = -1;
    std::string out; // standard output and standard error together
};

ToolResult RunShell(const std::string& command)
{
    ToolResult r;
    // Appending 2>&1 merges standard error into the pipe, so client error messages such as the
    // unique-violation texts the tests look for land in out.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    // pclose returns the wait status; WEXITSTATUS takes the exit code only for a normal exit, and
    // a child ended by a signal leaves status at -1.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    // Trailing CR and LF have been stripped, so a one-line query result compares equal to the bare
    // expected string.
    return r;
}

// The server's settings from the environment test.sh sets; empty when the server was not started.
std::string Env(const std::string& name)
{
    // An unset variable reads as an empty string rather than a null pointer.
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

// A server counts as present when both its HOST and PORT variables are non-empty; user and
// password are not checked here.
bool ServerMissing(const std::string& prefix)
{
    if (!Env(prefix + "_HOST").empty() && !Env(prefix + "_PORT").empty()) return false;
    return true;
}

// Under CI=true a missing server fails the test instead of skipping it; both FAIL and GTEST_SKIP
// return from the enclosing test body, so the rest of the test does not run.
#define REQUIRE_SERVER(prefix)                                                   \
    if (ServerMissing(prefix)) {                                                 \
        if (Env("CI") == "true") FAIL() << prefix << " server was not started";  \
        GTEST_SKIP() << prefix << " server not started (run through ./test.sh)"; \
    }

// Runs the program in /ERDDL mode on the mixed fixture, writing ddl.sql in dir, with the extra
// switches after the fixed ones; a failed run is only an EXPECT, so the path is still returned and
// the later load reports the missing or broken script.
std::string WriteScript(const TempDir& dir, const std::vector<std::string>& switches)
{
    const std::string file = dir.file("ddl.sql");
    std::vector<std::string> args = {"/ERDDL", "/ERD=" + kMixed, "/OutFileName=" + file};
    args.insert(args.end(), switches.begin(), switches.end());
    const ProgramResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return file;
}

// Wraps one scratch PostgreSQL database named after this process id, so test processes running at
// once use different databases; the tests create it themselves, and the destructor drops it from
// the postgres database, because a database cannot be dropped while connected to it.
class PostgreSQL {
public:
    PostgreSQL() : m_db("kdn2_ddl_" + std::to_string(getpid())) {}
    ~PostgreSQL() { Psql("postgres", "-c " + ShellQuote("drop database if exists " + m_db)); }
    // -X skips psqlrc, -q quiets notices, and -At prints unaligned tuples only, so a query gives
    // bare values; ON_ERROR_STOP=1 makes psql exit non-zero at the first failing statement, which
    // is what every status check relies on.
    ToolResult Psql(const std::string& db, const std::string& rest) const
    {
        return RunShell("PGPASSWORD=" + ShellQuote(Env("KDN2_PG_PASSWORD")) + " PGCONNECT_TIMEOUT=10 psql -X -q -At " +
                        "-v ON_ERROR_STOP=1 -h " + Env("KDN2_PG_HOST") + " -p " + Env("KDN2_PG_PORT") + " -U " +
                        Env("KDN2_PG_USER") + " -d " + db + " " + rest);
    }
    // One SQL command in the scratch database; the caller inspects status and output itself.
    ToolResult Run(const std::string& sql) const { return Psql(m_db, "-c " + ShellQuote(sql)); }
    // Like Run, but a failure is recorded as a test failure with the SQL and the client output,
    // and only the output is returned.
    std::string Query(const std::string& sql) const
    {
        const ToolResult r = Run(sql);
        EXPECT_EQ(r.status, 0) << sql << "\n" << r.out;
        return r.out;
    }
    const std::string& Name() const { return m_db; }

private:
    std::string m_db;
};

// The MariaDB counterpart of PostgreSQL; the destructor connects with no database, so the drop
// works whether or not the database was ever created.
class MariaDB {
public:
    MariaDB() : m_db("kdn2_ddl_" + std::to_string(getpid())) {}
    ~MariaDB() { Client("", "-e " + ShellQuote("drop database if exists " + m_db)); }
    // --no-defaults ignores option files, -N drops column headers, -B gives tab-separated batch
    // output, and -r turns off escaping, so backslashes in comments come back as stored; utf8mb4
    // carries the Japanese names both ways.
    ToolResult Client(const std::string& db, const std::string& rest) const
    {
        return RunShell("MYSQL_PWD=" + ShellQuote(Env("KDN2_MYSQL_PASSWORD")) +
                        " mariadb --no-defaults --default-character-set=utf8mb4 -N -B -r -h " + Env("KDN2_MYSQL_HOST") +
                        " -P " + Env("KDN2_MYSQL_PORT") + " -u " + Env("KDN2_MYSQL_USER") + " " + db + " " + rest);
    }
    // Runs sql in the scratch database; DDL and inserts print nothing, so a success returns an
    // empty string.
    std::string Query(const std::string& sql) const
    {
        const ToolResult r = Client(m_db, "-e " + ShellQuote(sql));
        EXPECT_EQ(r.status, 0) << sql << "\n" << r.out;
        return r.out;
    }
    const std::string& Name() const { return m_db; }

private:
    std::string m_db;
};

} // namespace

// Loads the PostgreSQL script of the mixed fixture twice, then reads the catalogs to check each
// object the diagram describes.
TEST(ERDDLDatabase, PostgreSQLCatalogHoldsTheDiagram)
{
    REQUIRE_SERVER("KDN2_PG");
    PostgreSQL pg;
    // template0 is needed to pick an encoding that may differ from the cluster's template1.
    ASSERT_EQ(pg.Psql("postgres",
                      "-c " + ShellQuote("create database " + pg.Name() + " encoding 'UTF8' template template0"))
                  .status,
              0);
    // A table the hostile column name would drop if it escaped its quotes.
    ASSERT_EQ(pg.Run("create table y (id integer)").status, 0);
    TempDir dir;
    const std::string script = WriteScript(dir, {"/RDBMSType=PostgreSQL"});
    // The script runs through -f, so ON_ERROR_STOP applies to every statement in the file.
    const ToolResult run = pg.Psql(pg.Name(), "-f " + ShellQuote(script));
    ASSERT_EQ(run.status, 0) << run.out;
    // A second load into the database that already holds the tables must also succeed.
    const ToolResult again = pg.Psql(pg.Name(), "-f " + ShellQuote(script));
    ASSERT_EQ(again.status, 0) << again.out;

    // collate "C" sorts by bytes, so the order of upper case, quoted and Japanese names is fixed;
    // y still being listed shows the hostile column name did not drop it.
    EXPECT_EQ(pg.Query("select string_agg(table_name || ':' || table_type, ',' order by table_name collate \"C\") "
                       "from information_schema.tables where table_schema = 'public'"),
              "customer:BASE TABLE,order \"items\":BASE TABLE,orders:BASE TABLE,search_word:BASE TABLE,"
              "v_customer_orders:VIEW,y:BASE TABLE,注文明細:BASE TABLE");
    // The composite key in key order.
    EXPECT_EQ(pg.Query("select string_agg(a.attname, ',' order by k.ord) from pg_index i "
                       "cross join unnest(i.indkey) with ordinality k(attnum, ord) "
                       "join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.attnum "
                       "where i.indrelid = '\"注文明細\"'::regclass and i.indisprimary"),
              "order_id,line_no");
    // attnum > 0 leaves out system columns; the fourth column name is stored verbatim, drop text
    // and all.
    EXPECT_EQ(pg.Query("select string_agg(attname, ',' order by attnum) from pg_attribute "
                       "where attrelid = '\"注文明細\"'::regclass and attnum > 0"),
              "order_id,line_no,数量,x]; drop table y; --");
    // Index names keep the case and quoting the script gave them, both lower-case and quoted
    // upper-case forms.
    EXPECT_EQ(pg.Query("select string_agg(indexname, ',' order by indexname collate \"C\") from pg_indexes "
                       "where schemaname = 'public'"),
              "IX_数量,customer_ix1,customer_pkc,ix_word_lower,ix_word_prefix,order \"items\"_PKC,orders_pkc,"
              "search_word_pkc,注文明細_IX1,注文明細_PKC");
    // pg_get_indexdef shows that the prefix index was created on an expression followed by a plain
    // column.
    EXPECT_EQ(pg.Query("select pg_get_indexdef('ix_word_prefix'::regclass)"),
              "CREATE INDEX ix_word_prefix ON public.search_word USING btree (substr((word)::text, 1, 3), id)");
    // confdeltype is PostgreSQL's delete-action code: a is no action and c is cascade.
    EXPECT_EQ(pg.Query("select string_agg(conname || '>' || confrelid::regclass::text || ':' || confdeltype::text, ',' "
                       "order by conname collate \"C\") from pg_constraint where contype = 'f'"),
              "fk_detail_order>orders:a,order \"items\"_FK1>\"注文明細\":a,orders_fk1>customer:c");
    // A single quote inside the table comment survives the script's string literal.
    EXPECT_EQ(pg.Query("select obj_description('customer'::regclass, 'pg_class')"), "顧客:得意先の'台帳'");
    EXPECT_EQ(pg.Query("select obj_description('v_customer_orders'::regclass, 'pg_class')"),
              "顧客別注文:顧客ごとの注文");
    // Column 2 of customer; the C++ literal "\\" is one backslash, which must reach the catalog as
    // one backslash.
    EXPECT_EQ(pg.Query("select col_description('customer'::regclass, 2)"), "顧客名:O'Brien \\ path");
    EXPECT_EQ(pg.Query("select col_description('\"注文明細\"'::regclass, 4)"), "危険な名前:\" と ]");
    // Inside the regclass literal the name's own double quotes are doubled.
    EXPECT_EQ(pg.Query("select obj_description('\"order \"\"items\"\"\"'::regclass, 'pg_class')"), "* 品目");
}

// Loads the MySQL script into MariaDB twice and checks the same objects through
// information_schema.
TEST(ERDDLDatabase, MariaDBCatalogHoldsTheDiagram)
{
    REQUIRE_SERVER("KDN2_MYSQL");
    MariaDB my;
    ASSERT_EQ(my.Client("", "-e " + ShellQuote("create database " + my.Name() + " character set utf8mb4")).status, 0);
    // y is the table that the hostile column name must not drop.
    ASSERT_EQ(my.Query("create table y (id integer)"), "");
    TempDir dir;
    // MariaDB has no expression indexes: the table holding them is left out.
    const std::string script =
        WriteScript(dir,
                    {"/RDBMSType=MySQL", "/EntityName=CUSTOMER,ORDERS,注文明細,order \"items\",V_CUSTOMER_ORDERS"});
    // The script is fed on standard input; without --force, mariadb stops and exits non-zero at
    // the first error.
    const ToolResult run = my.Client(my.Name(), "< " + ShellQuote(script));
    ASSERT_EQ(run.status, 0) << run.out;
    // A second run drops the tables the first made, foreign keys between them and all (MariaDB ignores the
    // "cascade" of a drop), and makes them again.
    const ToolResult again = my.Client(my.Name(), "< " + ShellQuote(script));
    ASSERT_EQ(again.status, 0) << again.out;

    // Every catalog query is limited to the scratch database.
    const std::string schema = "table_schema = '" + my.Name() + "'";
    EXPECT_EQ(my.Query("select group_concat(concat(table_name, ':', table_type) order by table_name separator ',') "
                       "from information_schema.tables where " +
                       schema),
              "CUSTOMER:BASE TABLE,order \"items\":BASE TABLE,ORDERS:BASE TABLE,V_CUSTOMER_ORDERS:VIEW,y:BASE "
              "TABLE,注文明細:BASE TABLE");
    // MariaDB names every primary key PRIMARY; ordinal_position gives the key order.
    EXPECT_EQ(my.Query("select group_concat(column_name order by ordinal_position) from "
                       "information_schema.key_column_usage where " +
                       schema + " and table_name = '注文明細' and constraint_name = 'PRIMARY'"),
              "ORDER_ID,LINE_NO");
    EXPECT_EQ(my.Query("select group_concat(column_name order by ordinal_position separator '|') from "
                       "information_schema.columns where " +
                       schema + " and table_name = 'order \"items\"'"),
              "ITEM_CODE|ORDER_ID|LINE_NO|we`ird");
    // distinct is needed because statistics holds one row per index column.
    EXPECT_EQ(my.Query("select group_concat(distinct index_name order by index_name separator ',') from "
                       "information_schema.statistics where " +
                       schema),
              "CUSTOMER_IX1,IX_数量,order \"items\"_FK1,ORDERS_FK1,PRIMARY,注文明細_IX1");
    EXPECT_EQ(my.Query("select group_concat(concat(constraint_name, '>', referenced_table_name, ':', delete_rule) "
                       "order by constraint_name separator ',') from information_schema.referential_constraints "
                       "where constraint_schema = '" +
                       my.Name() + "'"),
              "FK_DETAIL_ORDER>ORDERS:RESTRICT,order \"items\"_FK1>注文明細:RESTRICT,ORDERS_FK1>CUSTOMER:CASCADE");
    // The table comment keeps its single quotes.
    EXPECT_EQ(my.Query("select table_comment from information_schema.tables where " + schema +
                       " and table_name = 'CUSTOMER'"),
              "顧客:得意先の'台帳'");
    EXPECT_EQ(my.Query("select column_comment from information_schema.columns where " + schema +
                       " and table_name = 'CUSTOMER' and column_name = 'NAME'"),
              "顧客名:O'Brien \\ path");
    // The like pattern finds the hostile column without spelling out its whole name in the query.
    EXPECT_EQ(my.Query("select column_comment from information_schema.columns where " + schema +
                       " and table_name = '注文明細' and column_name like 'x]%'"),
              "危険な名前:\" と ]");
}

namespace {

// A plain index followed by a unique rule on the same column: ITEM by a unique index, TAG by a unique constraint.
const char* const kUniqueAfterPlain = "# Kd:ER FORMAT:21\n# Kd:ER ENCODING:UTF8\n[Manager]\n"
                                      "PageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF\nDomain=ID=@INT\n"
                                      "GenerateDropTableStatement=0\nBackupRestoreTempTable=0\nCreatePkIndex=0\n\n"
                                      "[Entity]\nPName=ITEM\nLName=item\n"
                                      "Field=\"id\",\"ID\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"\n"
                                      "Field=\"name\",\"NAME\",\"@VARCHAR(10)\",,,\"\",\"\",$FFFFFFFF,\"\"\n"
                                      "IndexInfo=\"IX_NAME\",0,\"NAME\",\"\"\n"
                                      "IndexInfo=\"UQ_NAME\",1,\"NAME\",\"\"\n"
                                      "Position=\"Main\",100,100\n\n"
                                      "[Entity]\nPName=TAG\nLName=tag\n"
                                      "Field=\"id\",\"ID\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"\n"
                                      "Field=\"code\",\"CODE\",\"@VARCHAR(10)\",,,\"\",\"\",$FFFFFFFF,\"\"\n"
                                      "IndexInfo=\"IX_CODE\",0,\"CODE\",\"\"\n"
                                      "IndexInfo=\"UQ_CODE\",2,\"CODE\",\"\"\n"
                                      "Position=\"Main\",400,100\n";

// The script of kUniqueAfterPlain for the target, written by the program.
std::string WriteUniqueScript(const TempDir& dir, const std::string& target, const std::vector<std::string>& more = {})
{
    // Writes the inline document to unique.er, then runs the program with the given target, plus
    // any extra switches, to produce unique-<target>.sql in the same directory.
    const std::string er = dir.file("unique.er");
    WriteBytes(er, kUniqueAfterPlain);
    const std::string file = dir.file("unique-" + target + ".sql");
    std::vector<std::string> args = {"/ERDDL", "/ERD=" + er, "/OutFileName=" + file, "/RDBMSType=" + target};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult r = RunProgram(args);
    // As in WriteScript, a failed run is only recorded, and the path is returned anyway.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return file;
}

} // namespace

// Each database built from the script keeps the unique rule that followed a plain index on the same column: the
// second row with the same value is refused by the database itself.
TEST(ERDDLDatabase, UniqueRuleAfterPlainIndexHolds)
{
    // One directory serves all three databases; each target writes its own script name, so the
    // scripts do not overwrite each other.
    TempDir dir;
    {
        // SCOPED_TRACE tags every failure in this block with the database it came from.
        SCOPED_TRACE("SQLite");
        // SQLite adds no constraint to a table it holds and has no comment statements: the table with the unique
        // index, without comments.
        const std::string db = dir.file("unique.db");
        // The PostgreSQL dialect is loaded into SQLite, limited to ITEM and with no comment
        // statements.
        const std::string script =
            WriteUniqueScript(dir, "POSTGRESQL", {"/EntityName=ITEM", "/GenerateCommentStatement=None"});
        // -bail makes sqlite3 stop and exit non-zero at the first failing statement.
        const ToolResult built = RunShell("sqlite3 -bail " + ShellQuote(db) + " < " + ShellQuote(script));
        ASSERT_EQ(built.status, 0) << built.out;
        EXPECT_EQ(RunShell("sqlite3 " + ShellQuote(db) + " \"insert into ITEM values (1, 'a')\"").status, 0);
        // The same NAME a second time must be refused by SQLite with its own unique-constraint
        // message.
        const ToolResult second = RunShell("sqlite3 " + ShellQuote(db) + " \"insert into ITEM values (2, 'a')\"");
        EXPECT_NE(second.status, 0);
        EXPECT_NE(second.out.find("UNIQUE constraint failed: ITEM.NAME"), std::string::npos) << second.out;
    }
    // The servers are optional here: with no server the block is skipped, except under CI, where
    // ADD_FAILURE records the failure and the test goes on to the next database.
    if (!ServerMissing("KDN2_PG")) {
        SCOPED_TRACE("PostgreSQL");
        PostgreSQL pg;
        ASSERT_EQ(pg.Psql("postgres", "-c " + ShellQuote("create database " + pg.Name())).status, 0);
        const ToolResult built = pg.Psql(pg.Name(), "-f " + ShellQuote(WriteUniqueScript(dir, "POSTGRESQL")));
        ASSERT_EQ(built.status, 0) << built.out;
        // ITEM covers the unique index and TAG the unique constraint; in each, the first insert
        // succeeds and a second row with the same value must fail.
        for (const char* table : {"ITEM", "TAG"}) {
            EXPECT_EQ(pg.Run(std::string("insert into ") + table + " values (1, 'a')").status, 0);
            const ToolResult second = pg.Run(std::string("insert into ") + table + " values (2, 'a')");
            EXPECT_NE(second.status, 0) << table;
            EXPECT_NE(second.out.find("duplicate key value violates unique constraint"), std::string::npos)
                << second.out;
        }
    } else if (Env("CI") == "true") {
        ADD_FAILURE() << "KDN2_PG server was not started";
    }
    if (!ServerMissing("KDN2_MYSQL")) {
        SCOPED_TRACE("MariaDB");
        MariaDB my;
        // This database is created with the server's default character set, because the document
        // holds only ASCII names.
        ASSERT_EQ(my.Client("", "-e " + ShellQuote("create database " + my.Name())).status, 0);
        const ToolResult built = my.Client(my.Name(), "< " + ShellQuote(WriteUniqueScript(dir, "MYSQL")));
        ASSERT_EQ(built.status, 0) << built.out;
        for (const char* table : {"ITEM", "TAG"}) {
            EXPECT_EQ(my.Query(std::string("insert into ") + table + " values (1, 'a')"), "");
            // Client is called directly because the insert is expected to fail, and Query would
            // record that failure as an error.
            const ToolResult second =
                my.Client(my.Name(), "-e " + ShellQuote(std::string("insert into ") + table + " values (2, 'a')"));
            EXPECT_NE(second.status, 0) << table;
            EXPECT_NE(second.out.find("Duplicate entry"), std::string::npos) << second.out;
        }
    } else if (Env("CI") == "true") {
        ADD_FAILURE() << "KDN2_MYSQL server was not started";
    }
}

namespace {

// A view whose columns are named by quoted aliases: the case, a dot, a doubled quote and a comma are part of them.
const char* const kQuotedAliases = "# Kd:ER FORMAT:21\n# Kd:ER ENCODING:UTF8\n[Manager]\n"
                                   "PageInfo=\"Main\",2,\"A3Landscape\",$FFFFFF\nDomain=ID=@INT\n"
                                   "GenerateDropTableStatement=0\nBackupRestoreTempTable=0\nCreatePkIndex=0\n\n"
                                   "[Entity]\nPName=ITEM\nLName=item\n"
                                   "Field=\"id\",\"ID\",\"@INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"\n"
                                   "Position=\"Main\",100,100\n\n"
                                   "[View]\nPName=V\nLName=v\n"
                                   "Query=select i.ID as \"AB\", i.ID as \"x.y\", i.ID \"a\"\"b\", i.ID as \"a,b\", "
                                   "i.ID from ITEM i\n"
                                   "Position=\"Main\",400,100\n";

} // namespace

// The comment statements name each view column as its alias spells it: the script loads, and every column of the
// view carries its own comment.
TEST(ERDDLDatabase, ViewColumnsWithQuotedAliasesTakeTheirComments)
{
    // Builds the aliased view from the inline document, loads the script into PostgreSQL, and
    // lists each view column with its comment.
    REQUIRE_SERVER("KDN2_PG");
    TempDir dir;
    const std::string er = dir.file("aliases.er");
    WriteBytes(er, kQuotedAliases);
    const std::string script = dir.file("aliases.sql");
    const ProgramResult r = RunProgram({"/ERDDL", "/ERD=" + er, "/OutFileName=" + script, "/RDBMSType=PostgreSQL"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    PostgreSQL pg;
    ASSERT_EQ(pg.Psql("postgres", "-c " + ShellQuote("create database " + pg.Name())).status, 0);
    const ToolResult built = pg.Psql(pg.Name(), "-f " + ShellQuote(script));
    ASSERT_EQ(built.status, 0) << built.out;
    // coalesce marks a column with no comment as '-'; the unaliased i.ID is folded to id by
    // PostgreSQL, while its comment stays ID.
    EXPECT_EQ(pg.Query("select string_agg(attname || '=' || coalesce(col_description(attrelid, attnum), '-'), '|' "
                       "order by attnum) from pg_attribute where attrelid = 'v'::regclass and attnum > 0"),
              "AB=AB|x.y=x.y|a\"b=a\"b|a,b=a,b|id=ID");
}
