// /DEFINITION pages against the database's own catalogue, fact by fact, on SQLite, PostgreSQL, MariaDB and Firebird:
// a parent and a child table with foreign keys both ways (one onto the child itself), defaults of '' and of an
// expression, a descending and a prefix or expression index, a CHECK and a trigger, and on Firebird a column whose
// domain is NOT NULL with a default. Each page's columns, indexes, checks, keys and triggers must be what the
// catalogue holds, read here with queries of the test's own. A MariaDB catalogue view that could not open a table
// answers without its rows and with a warning only: the run ends with the server's message instead of a page short of
// keys.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDialectSupport.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

struct CatalogueCase {
    const char* backend;
    std::vector<const char*> ddl;
    const char* parent; // the table names as the catalogue stores them
    const char* child;
    CatalogueReader read;
    // Other spellings of the two tables, each naming them as the database reads it ("<s>": the scratch schema).
    std::vector<std::pair<const char*, const char*>> spellings;
};

const CatalogueCase kServerCases[] = {
    {"PostgreSQL",
     {"create domain posint as integer not null default 1 check (value > 0)",
      "create table par (id int primary key, code varchar(20) not null default '', note varchar(40) default 'x', "
      "made timestamp default now(), qty int, rank posint, constraint par_qty_check check (qty > 0))",
      "create index par_code_desc on par (code desc, note)", "create index par_note_prefix on par (left(note, 10))",
      "create table chi (id int primary key, par_id int references par (id) on delete cascade, self_id int "
      "references chi (id))",
      "comment on table par is '親'", "comment on table chi is 'Child table'",
      "create function par_trg() returns trigger language plpgsql as $$ begin return new; end $$",
      "create trigger par_upd before update on par for each row execute function par_trg()"},
     "par",
     "chi",
     PgCatalogue,
     {{"PAR", "Chi"}, {"\"par\"", "\"chi\""}, {"<s>.par", "<s>.CHI"}, {"\"<s>\".\"par\"", "<s>.\"chi\""}}},
    {"MySQL",
     {"create table par (id int primary key, code varchar(20) not null default '', note varchar(40) default 'x', "
      "made datetime default current_timestamp(), qty int, amount decimal(5,2) default 0.00, yr year default 2000, "
      "stamp timestamp not null, constraint par_qty_check check (qty > 0))",
      "create index par_code_desc on par (code desc, note)", "create index par_note_prefix on par (note(10))",
      "create table chi (id int primary key, par_id int, self_id int, constraint chi_par foreign key (par_id) "
      "references par (id) on delete cascade, constraint chi_self foreign key (self_id) references chi (id))",
      "create trigger par_upd before update on par for each row set new.note = new.note",
      "create view par_v as select id, code from par", "create table kl (v int check (v > 0))",
      "alter table par comment '親'"},
     "par",
     "chi",
     MariaDbCatalogue,
     {{"`par`", "`chi`"}, {"<s>.par", "<s>.chi"}, {"`<s>`.`par`", "`<s>`.chi"}}},
    {"InterBase",
     {"create domain d_code as varchar(20) default '' not null",
      "create table par (id integer not null primary key, code d_code, note varchar(40) default 'x', made timestamp "
      "default current_timestamp, qty integer, constraint par_qty_check check (qty > 0))",
      "create descending index par_code_desc on par (code, note)",
      "create index par_lower on par computed by (lower(note))",
      "create table chi (id integer not null primary key, par_id integer references par (id) on delete cascade, "
      "self_id integer references chi (id))",
      "create trigger par_upd for par before update as begin end", "comment on table par is '親'"},
     "PAR",
     "CHI",
     FirebirdCatalogue,
     {{"PAR", "Chi"}, {"\"PAR\"", "\"CHI\""}}},
};

std::string ConnectSwitch(const std::string& backend, const TDbConnectParams& p, const std::string& db)
{
    if (backend == "InterBase")
        return fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database);
    return fmt::format("/Connect={}:{}/{}@{}:{}/{}", backend == "MySQL" ? "MARIADB" : "PGSQL", p.Username, p.Password,
                       p.Server, p.Port, backend == "MySQL" ? db : "postgres");
}

// A login of the test, dropped with what it was granted when the test ends, however it ends.
struct TestRole {
    TestRole(TDbConnection& conn, std::string name, bool mariaDb) : Conn(conn), Name(std::move(name)), MariaDb(mariaDb)
    {
    }
    TDbConnection& Conn;
    std::string Name;
    bool MariaDb;
    ~TestRole()
    {
        try {
            if (MariaDb) {
                Conn.ExecDirect("drop user '" + Name + "'@'%'");
                return;
            }
            Conn.ExecDirect("drop owned by " + Name);
            Conn.ExecDirect("drop role " + Name);
        } catch (const std::exception&) {
            // The throwaway server keeps it.
        }
    }
};

std::string Spelled(std::string name, const std::string& schema)
{
    for (size_t at = name.find("<s>"); at != std::string::npos; at = name.find("<s>")) name.replace(at, 3, schema);
    return name;
}

class DefinitionCatalogue : public ::testing::TestWithParam<CatalogueCase> {};

TEST_P(DefinitionCatalogue, PagesStateWhatTheCatalogueHolds)
{
    const CatalogueCase& c = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, c.backend);
    for (const char* sql : c.ddl) db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const std::string connect = ConnectSwitch(c.backend, db.Params(), db.Name());
    const bool pg = c.backend == std::string("PostgreSQL"), mariaDb = c.backend == std::string("MySQL");
    const std::string schema = pg ? db.Name() : std::string();
    const std::string catalogueSchema = mariaDb ? db.Name() : schema;
    const TDbConnectParams& p = db.Params();

    // The whole schema, and the two tables named without their schema and in every other spelling.
    struct Run {
        std::string label, connect;
        std::vector<std::string> switches;
    };
    std::vector<Run> runs;
    if (!pg && !mariaDb) runs.push_back({"names", connect, {std::string("/TableName=") + c.parent + "," + c.child}});
    if (!pg && c.backend != std::string("InterBase")) runs.push_back({"schema", connect, {"/SchemaName=" + db.Name()}});
    std::vector<std::optional<TestRole>> roles(2);
    std::string namesConnect = connect, readerConnect;
    if (pg) {
        // A role named after the scratch schema finds bare names there: "$user" leads the default search path.
        const std::string password = "pw" + db.Name();
        db.Conn().ExecDirect(fmt::format("create role {} login password '{}'", db.Name(), password));
        roles[0].emplace(db.Conn(), db.Name(), false);
        db.Conn().ExecDirect(fmt::format("grant usage on schema {0} to {0}", db.Name()));
        for (const char* table : {c.parent, c.child})
            db.Conn().ExecDirect(fmt::format("alter table {0}.{1} owner to {0}", db.Name(), table));
        namesConnect = fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", db.Name(), password, p.Server, p.Port);
        // A reader with SELECT alone, whom information_schema shows neither keys, checks nor triggers.
        const std::string reader = "ro" + db.Name();
        db.Conn().ExecDirect(fmt::format("create role {} login password '{}'", reader, password));
        roles[1].emplace(db.Conn(), reader, false);
        db.Conn().ExecDirect(fmt::format("grant usage on schema {0} to {1}", db.Name(), reader));
        db.Conn().ExecDirect(fmt::format("grant select on all tables in schema {0} to {1}", db.Name(), reader));
        readerConnect = fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", reader, password, p.Server, p.Port);
    } else if (mariaDb) {
        const std::string reader = "ro" + db.Name(), password = "pw" + db.Name();
        db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", reader, password));
        roles[1].emplace(db.Conn(), reader, true);
        db.Conn().ExecDirect(fmt::format("grant select on {}.* to '{}'@'%'", db.Name(), reader));
        readerConnect = fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", reader, password, p.Server, p.Port, db.Name());
    }
    if (pg || mariaDb) {
        runs.push_back({"schema", connect, {"/SchemaName=" + db.Name()}});
        runs.push_back({"names", namesConnect, {std::string("/TableName=") + c.parent + "," + c.child}});
        runs.push_back({"reader schema", readerConnect, {"/SchemaName=" + db.Name()}});
        const std::string qualified = db.Name() + "." + c.parent + "," + db.Name() + "." + c.child;
        runs.push_back({"reader names", readerConnect, {"/TableName=" + qualified}});
    }
    for (const auto& [parent, child] : c.spellings) {
        const std::string names = Spelled(parent, db.Name()) + "," + Spelled(child, db.Name());
        runs.push_back({"spelled " + names, pg ? namesConnect : connect, {"/TableName=" + names}});
        if (!readerConnect.empty() && names.find(db.Name()) != std::string::npos)
            runs.push_back({"reader spelled " + names, readerConnect, {"/TableName=" + names}});
    }
    TempDir out;
    int n = 0;
    for (const auto& run : runs) {
        const std::string folder = out.file(std::to_string(++n));
        fs::create_directory(folder);
        std::vector<std::string> args = {"/DEFINITION", run.connect, "/FolderName=" + folder, "/WithSchema=False"};
        args.insert(args.end(), run.switches.begin(), run.switches.end());
        const auto r = RunProgram(args);
        ASSERT_EQ(r.exitCode, 0) << run.label << ": " << r.out;
        EXPECT_EQ(HtmlFaults(folder), "");
        // A reader without SHOW VIEW gets the view's page, which says why it lacks the source.
        if (mariaDb && run.label == "reader schema") {
            EXPECT_NE(ReadBytes(folder + "/tables/par_v.html").find("SHOW&#32;VIEW&#32;command&#32;denied"),
                      std::string::npos);
            // A table without keys keeps its checks too.
            EXPECT_EQ(ReadPage(folder + "/tables/kl.html").Checks, c.read(db.Conn(), catalogueSchema, "kl").Checks);
        }
        // One page per table, whatever the spelling.
        if (run.label.rfind("schema") == std::string::npos)
            EXPECT_EQ(PageFiles(folder + "/tables").size(), 2u) << run.label;
        for (const std::string table : {c.parent, c.child}) {
            PageFacts expected = c.read(db.Conn(), catalogueSchema, table);
            // MariaDB shows triggers only to those who hold the TRIGGER privilege, rightly.
            if (mariaDb && run.label.rfind("reader", 0) == 0) expected.Triggers.clear();
            ExpectPageMatchesCatalogue(folder + "/tables/" + table + ".html", expected, run.label + " " + table);
        }
    }

    // A name that denotes no table ends the run before any page is written; so does one spelled against the
    // database's own rule.
    const std::string wrongCase = pg ? "\"PAR\"" : mariaDb ? "PAR" : "\"par\"";
    for (const std::string& missing : {std::string("nosuch"), wrongCase}) {
        const std::string folder = out.file("missing" + std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", pg ? namesConnect : connect, "/FolderName=" + folder,
                                   "/TableName=" + std::string(c.parent) + "," + missing});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder + "/index.html"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DefinitionCatalogue, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return std::string(info.param.backend); });

// Each PostgreSQL index's option is what the server's own definition of it holds after its key columns (INCLUDE,
// NULLS NOT DISTINCT, WITH, WHERE, or several), and nothing for an index with none, on both roads.
TEST(DefinitionCataloguePg, IndexOptionsAreTheRestOfTheServersDefinition)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql :
         {"create table ix (a int primary key, b int, c text, d int)", "create index ix_plain on ix (b)",
          "create index ix_where on ix (b) where b > 0", "create index ix_include on ix (b) include (c, d)",
          "create unique index ix_nnd on ix (c) nulls not distinct",
          "create index ix_with on ix (d) with (fillfactor = 70)",
          "create index ix_all on ix (b, lower(c)) include (d) with (fillfactor = 50) where d is not null",
          "create unique index ix_pair on ix (b, d)"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    // The key columns as the server writes each, and its whole definition: the option is what follows them.
    const Facts expected =
        Rows(db.Conn(),
             fmt::format("select i.relname, btrim(substr(d.def, strpos(d.def, '(' || d.keys || ')') + "
                         "length(d.keys) + 2)) from (select x.indexrelid, pg_get_indexdef(x.indexrelid) as def, "
                         "(select string_agg(pg_get_indexdef(x.indexrelid, k, false), ', ' order by k) from "
                         "generate_series(1, x.indnkeyatts) k) as keys from pg_index x where x.indrelid = "
                         "'{}.ix'::regclass) d join pg_class i on i.oid = d.indexrelid",
                         db.Name()));
    ASSERT_EQ(expected.size(), 8u);
    ASSERT_EQ(expected.count("ix_plain|"), 1u);
    const TDbConnectParams& p = db.Params();
    TempDir out;
    int n = 0;
    for (const std::string& connect :
         {ConnectSwitch("PostgreSQL", p, db.Name()), "/Connect=" + OdbcServerString("PostgreSQL", p)}) {
        const std::string folder = out.file(std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram(
            {"/DEFINITION", connect, "/FolderName=" + folder, "/WithSchema=False", "/TableName=" + db.Name() + ".ix"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        Facts got;
        for (const auto& row : SectionRows(ReadBytes(folder + "/tables/ix.html"), "インデックス情報"))
            got.insert(row[0] + "|" + row[3]);
        EXPECT_EQ(got, expected) << connect;
    }
}

TEST(DefinitionCatalogueSQLite, PagesStateWhatTheCatalogueHolds)
{
    TempDir dir;
    const std::string file = dir.file("shop.db");
    // The sqlite3 shell, since a trigger body holds semicolons that a script split would cut at.
    const auto conn = MakeSQLite(
        file,
        "create table par (id integer primary key, code varchar(20) not null default '', note varchar(40) default "
        "'x', made timestamp default current_timestamp, qty int, constraint par_qty_check check (qty > 0));\n"
        "create index par_code_desc on par (code desc, note);\n"
        "create unique index par_note on par (note);\n"
        // A reference without columns names the parent's key.
        "create table chi (id integer primary key, par_id int references par (id) on delete cascade, self_id int "
        "references chi);\n"
        "create trigger par_upd before update on par begin select 1; end;\n");
    ASSERT_TRUE(conn);
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        SCOPED_TRACE(road);
        // Every spelling SQLite reads as these tables; the pages are named by the tables.
        for (const std::string names : {"par,chi", "PAR,Chi", "\"par\",\"chi\"", "main.par,main.chi", "par,chi,PAR"}) {
            const std::string folder = dir.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r =
                RunProgram({"/DEFINITION", road, "/TableName=" + names, "/FolderName=" + folder, "/WithSchema=False"});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(HtmlFaults(folder), "");
            EXPECT_EQ(PageFiles(folder + "/tables"), (std::set<std::string>{"par.html", "chi.html"})) << names;
            for (const std::string table : {"par", "chi"})
                ExpectPageMatchesCatalogue(folder + "/tables/" + table + ".html", SQLiteCatalogue(*conn, "", table),
                                           names + " " + table);
        }
        for (const std::string missing : {"nosuch", "temp.par"}) {
            const std::string folder = dir.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r = RunProgram({"/DEFINITION", road, "/TableName=par," + missing, "/FolderName=" + folder});
            EXPECT_EQ(r.exitCode, 1) << r.out;
            EXPECT_NE(r.out.find(missing), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(folder + "/index.html"));
        }
    }
}

// A table whose only keys are UNIQUE states no primary key on either road (sqliteodbc's own catalogue takes a unique
// index for one), and a schema named main holds on both roads the tables the database lists as the user's: the
// virtual table of a full-text index, none of the shadow tables behind it.
TEST(DefinitionCatalogueSQLite, BothRoadsStateTheSameKeysAndTables)
{
    TempDir dir;
    const std::string file = dir.file("keys.db");
    const auto conn = MakeSQLite(file, "create table u (a int not null, b int not null, c text, unique (a, b));\n"
                                       "create table k (id int primary key, a int unique, b int);\n"
                                       "create table both2 (x int, y int, primary key (y, x), unique (x));\n"
                                       "create virtual table doc using fts5(body);\n");
    ASSERT_TRUE(conn);
    std::set<std::string> expected;
    for (const std::string& table :
         Rows(*conn, "select name from pragma_table_list where schema = 'main' and type in ('table', 'view', "
                     "'virtual') and name not like 'sqlite!_%' escape '!'"))
        expected.insert(table + ".html");
    ASSERT_EQ(expected.size(), 4U);
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        for (const std::string& which : {"/TableName=u,k,both2,doc", "/SchemaName=main"}) {
            SCOPED_TRACE(road + " " + which);
            const std::string folder = dir.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r = RunProgram({"/DEFINITION", road, which, "/FolderName=" + folder, "/WithSchema=False"});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(PageFiles(folder + "/tables"), expected);
            // Each column's key mark as PRAGMA table_info gives it.
            for (const std::string table : {"u", "k", "both2"}) {
                if (!fs::exists(folder + "/tables/" + table + ".html")) continue;
                Facts keys;
                for (const std::string& column : ReadPage(folder + "/tables/" + table + ".html").Columns)
                    keys.insert(column.substr(0, column.find('|')) +
                                (column.find("PK|") != std::string::npos ? "|PK" : "|"));
                EXPECT_EQ(keys, Rows(*conn, "select name, case when pk > 0 then 'PK' else '' end from "
                                            "pragma_table_info('" +
                                                table + "')"))
                    << table;
            }
        }
    }
}

// The kv page's indexes (name, key terms, uniqueness, condition) as the CREATE texts and pragma_index_list state them,
// and each key column NOT NULL exactly when the database keeps no NULL there.
void ExpectIndexesAndKeyColumns(TDbConnection& conn, const std::string& folder)
{
    // Each index as the page states it: name|columns|unique|option; as its CREATE text and the pragma state it.
    Facts got, expected;
    for (const auto& row : SectionRows(ReadBytes(folder + "/tables/kv.html"), "インデックス情報"))
        if (row[0] != "autoindex0") got.insert(row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3]);
    static const std::regex kIndex(R"(\((.*)\)\s*(?:where\s+(.*))?$)", std::regex::icase);
    for (const std::string& index :
         Rows(conn, "select l.name || '|' || l.\"unique\" || '|' || m.sql from "
                    "pragma_index_list('kv') l join sqlite_master m on m.name = l.name where m.sql is not null")) {
        const std::vector<std::string> parts = {index.substr(0, index.find('|')), index.substr(index.find('|') + 1, 1),
                                                index.substr(index.find('|', index.find('|') + 1) + 1)};
        std::smatch m;
        ASSERT_TRUE(std::regex_search(parts[2], m, kIndex)) << parts[2];
        expected.insert(parts[0] + "|" + ReplaceTextAll(TopLevelCommas(m[1].str()), " DESC", " desc") + "|" +
                        (parts[1] == "1" ? "Yes" : "") + "|" + (m[2].matched ? "WHERE " + m[2].str() : ""));
    }
    EXPECT_EQ(got, expected);

    // A key column is stated NOT NULL exactly when the database keeps no NULL there (it refuses one, or puts a rowid
    // in its place).
    for (const auto& key : std::vector<std::pair<std::string, std::string>>{{"kv", "code"}, {"r", "id"}, {"w", "k"}}) {
        const std::string& table = key.first;
        const std::string& column = key.second;
        bool refused = false;
        conn.ExecDirect("savepoint probe");
        try {
            conn.ExecDirect(fmt::format("insert into {} ({}) values (null)", table, column));
            conn.ExecDirect(fmt::format("insert into {} ({}) values (null)", table, column));
            refused =
                *Rows(conn, fmt::format("select count(*) from {} where {} is null", table, column)).begin() == "0";
        } catch (const std::exception&) {
            refused = true;
        }
        conn.ExecDirect("rollback to probe");
        conn.ExecDirect("release probe");
        const Facts columns = ReadPage(folder + "/tables/" + table + ".html").Columns;
        EXPECT_TRUE(std::any_of(columns.begin(), columns.end(),
                                [&](const std::string& c) {
                                    return c.rfind(column + "|" + (refused ? "NN PK" : " PK") + "|", 0) == 0;
                                }))
            << table << "." << column << " refuses NULL: " << refused;
    }
}

// What SQLite keeps of an index only in its CREATE text (an expression key, a partial index's condition), and key
// columns that take NULL: judged by the CREATE texts and by what the database lets in.
TEST(DefinitionCatalogueSQLite, ExpressionKeysConditionsAndNullableKeys)
{
    TempDir dir;
    const std::string file = dir.file("kv.db");
    const auto conn = MakeSQLite(file, "create table kv (code text primary key, a int, b text);\n"
                                       "create unique index ux on kv (lower(b), a);\n"
                                       "create index px on kv (a desc) where a > 0;\n"
                                       "create table r (id integer primary key, x text);\n"
                                       "create table w (k text primary key, v int) without rowid;\n");
    ASSERT_TRUE(conn);
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        SCOPED_TRACE(road);
        const std::string folder = dir.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, road, "kv,r,w"));
        ExpectIndexesAndKeyColumns(*conn, folder);
    }
}

// The parts of SQLite's CREATE texts that its catalogue keeps nowhere else.
TEST(SQLiteCreateTexts, ChecksAndTriggerHeads)
{
    struct CheckCase {
        const char* sql;
        std::vector<TSQLiteCheck> checks;
    };
    const CheckCase checks[] = {
        {"create table t (a int check (a > 0), b text)", {{"", "a > 0"}}},
        {"create table t (a int constraint a_pos check(a>0) not null, b text, constraint \"b ok\" check (b <> 'x,y'))",
         {{"a_pos", "a>0"}, {"b ok", "b <> 'x,y'"}}},
        // A name given to another constraint is not the CHECK's; "check" inside a text or a name is no CHECK.
        {"create table t (a int constraint pk primary key check (a in (1, 2)), \"check\" text default 'check (x)')",
         {{"", "a in (1, 2)"}}},
        {"create table t (a int, /* check (no) */ b int, check (a < b), check ((a + b) > 0))",
         {{"", "a < b"}, {"", "(a + b) > 0"}}},
        {"create table t (a int)", {}},
    };
    for (const auto& c : checks) EXPECT_EQ(SQLiteCheckConstraints(c.sql), c.checks) << c.sql;

    struct IndexCase {
        const char* sql;
        std::vector<std::string> keys;
        const char* where;
    };
    const IndexCase indexes[] = {
        {"create unique index ux on child (lower(b), a)", {"lower(b)", "a"}, ""},
        {"CREATE INDEX \"on (x)\" ON \"t(1)\" (substr(b, 1, 2) DESC, \"a,b\" collate nocase asc) WHERE c > 0 and d "
         "in (1, 2)",
         {"substr(b, 1, 2)", "\"a,b\" collate nocase"},
         "c > 0 and d in (1, 2)"},
        {"create index i on t (a)", {"a"}, ""},
    };
    for (const auto& c : indexes) {
        const TSQLiteIndexText text = SQLiteIndexText(c.sql);
        EXPECT_EQ(text.Keys, c.keys) << c.sql;
        EXPECT_EQ(text.Where, c.where) << c.sql;
    }

    struct TriggerCase {
        const char* sql;
        const char* facts; // events|columns|timing|when
    };
    const TriggerCase triggers[] = {
        {"create trigger t1 before update of \"a b\", c on t begin select 1; end", "U|a b,c|2|"},
        {"CREATE TEMP TRIGGER IF NOT EXISTS main.t2 AFTER INSERT ON t FOR EACH ROW WHEN new.a > 0 BEGIN select 1; END",
         "I||3|new.a > 0"},
        {"create trigger t3 instead of delete on v begin delete from t; end", "D||5|"},
        // Without BEFORE or AFTER a trigger fires before the row changes.
        {"create trigger \"after\" update on t when (select count(*) from t) > 1 begin select 1; end",
         "U||2|(select count(*) from t) > 1"},
    };
    for (const auto& c : triggers) {
        TTriggerInfo info;
        ReadSQLiteTriggerHead(c.sql, info);
        EXPECT_EQ(fmt::format("{}{}{}|{}|{}|{}", info.UseInsert ? "I" : "", info.UseUpdate ? "U" : "",
                              info.UseDelete ? "D" : "", info.ColumnNames, static_cast<int>(info.Timing),
                              info.WhenExpression),
                  c.facts)
            << c.sql;
    }
}

// MariaDB's information_schema leaves out a table it cannot open (here a MERGE table whose only table is gone) and
// says so by a warning alone; the keys of such a table towards the page's table are unknown. The run ends with the
// server's message on both roads; with the broken table dropped, the page lists the key the catalogue holds. Run
// alone (its own CTest entry): the broken table is seen by every reader of the server's key views while it stands.
TEST(DefinitionUnreadTable, AKeyViewThatCouldNotOpenATableEndsTheRun)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    for (const char* sql :
         {"create table par (id int primary key)",
          "create table child (a int primary key, b int, constraint child_b_fk foreign key (b) "
          "references par (id))",
          "create table m1 (a int) engine=MyISAM", "create table mm (a int) engine=MERGE union=(m1)", "drop table m1"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const std::string roads[] = {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server,
                                             p.Port, db.Name()),
                                 "/Connect=" + OdbcServerString("MySQL", p)};
    TempDir out;
    int n = 0;
    for (const bool broken : {true, false}) {
        if (!broken) db.Conn().ExecDirect("drop table mm");
        for (const std::string& road : roads) {
            SCOPED_TRACE(road.substr(0, 20) + (broken ? " broken" : " whole"));
            const std::string folder = out.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r =
                RunProgram({"/DEFINITION", road, "/TableName=par", "/FolderName=" + folder, "/WithSchema=False"});
            if (broken) {
                EXPECT_NE(r.exitCode, 0) << r.out << r.err;
                EXPECT_NE((r.out + r.err).find("Unable to open underlying table"), std::string::npos) << r.out << r.err;
            } else {
                ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
                EXPECT_EQ(ReadPage(folder + "/tables/par.html").Referrers,
                          MariaDbCatalogue(db.Conn(), db.Name(), "par").Referrers);
            }
        }
    }
}

} // namespace
} // namespace kdn2::test
