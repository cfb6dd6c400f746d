// /DEFINITION through the program on the PostgreSQL and MariaDB test servers and on SQLite: tables whose names
// hold "/", "#", "<", ">", "&", blanks and Japanese, a composite key with a foreign key onto it, a view and a
// trigger. Every page parses as strict HTML and every link leads to a page of the set. A view over a dropped table
// gets a page saying what could not be read while the run goes on, and a table name longer than a file name may be
// gets a shortened page name of its own, on every road.
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "base/uTextUtils.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

struct LiveCase {
    const char* backend;
    const char* shortForm; // the /Connect keyword
    std::vector<const char*> ddl;
    // The page file names of the set with schema "<s>" standing for the scratch schema or database.
    std::set<std::string> pages;
    // Lists of spellings of the same tables, each to give the pages the first gives.
    std::vector<const char*> spellings;
    // The RDBMS row: the product's name and the server's own query for the version that follows it.
    const char* product;
    const char* versionQuery;
};

const LiveCase kLiveCases[] = {
    {"PostgreSQL",
     "PGSQL",
     {"create table \"受注/明細\" (order_id int, line_no int, item text, primary key (order_id, line_no))",
      "create table \"a#b<c>&d\" (id int primary key, order_id int not null, line_no int not null, "
      "foreign key (order_id, line_no) references \"受注/明細\" (order_id, line_no) on delete cascade)",
      "create table \"Mixed Case\" (id int primary key, ref int unique references \"a#b<c>&d\" (id))",
      "comment on table \"受注/明細\" is '受注明細:一行ごとの受注'",
      "create view \"v<1>\" as select * from \"受注/明細\"",
      "create function kdn2_trg() returns trigger language plpgsql as $$ begin return new; end $$",
      "create trigger t_upd before update of item or delete on \"受注/明細\" for each row execute function kdn2_trg()",
      "create table 受注ヘッダ (id int primary key, note text)", "comment on table 受注ヘッダ is '見出し:受注の頭'"},
     {"<s>.受注_明細.html", "<s>.a#b_c_&d.html", "<s>.Mixed Case.html", "<s>.v_1_.html", "<s>.受注ヘッダ.html"},
     // The login's search path does not hold the scratch schema: every name carries it.
     {"<s>.\"受注/明細\",<s>.\"Mixed Case\",<s>.受注ヘッダ",
      "\"<s>\".\"受注/明細\",<s>.\"Mixed Case\",<s>.\"受注ヘッダ\"",
      "\"<s>\".\"受注/明細\",\"<s>\".\"Mixed Case\",\"<s>\".受注ヘッダ"},
     "PostgreSQL",
     "select split_part(current_setting('server_version'), ' ', 1)"},
    {"MySQL",
     "MARIADB",
     {"create table `受注/明細` (order_id int, line_no int, item text, primary key (order_id, line_no)) "
      "comment '受注明細:一行ごとの受注'",
      "create table `a#b<c>&d` (id int primary key, order_id int not null, line_no int not null, "
      "foreign key (order_id, line_no) references `受注/明細` (order_id, line_no) on delete cascade)",
      "create table `Mixed Case` (id int primary key, ref int unique, foreign key (ref) references `a#b<c>&d` (id))",
      "create view `v<1>` as select * from `受注/明細`",
      "create trigger t_upd before update on `受注/明細` for each row set new.item = new.item",
      "create table 受注ヘッダ (id int primary key, note text) comment '見出し:受注の頭'"},
     {"<s>.受注_明細.html", "<s>.a#b_c_&d.html", "<s>.Mixed Case.html", "<s>.v_1_.html", "<s>.受注ヘッダ.html"},
     {"<s>.`受注/明細`,`Mixed Case`,受注ヘッダ", "`受注/明細`,<s>.`Mixed Case`,`受注ヘッダ`",
      "`<s>`.`受注/明細`,`<s>`.`Mixed Case`,<s>.受注ヘッダ"},
     "MariaDB",
     "select version()"},
};

std::set<std::string> WithSchema(const std::set<std::string>& pages, const std::string& schema)
{
    std::set<std::string> out;
    for (std::string p : pages) {
        if (const size_t at = p.find("<s>"); at != std::string::npos) p.replace(at, 3, schema);
        out.insert(p);
    }
    return out;
}

std::set<std::string> WithoutSchema(const std::set<std::string>& pages)
{
    std::set<std::string> out;
    for (const std::string& p : pages) out.insert(p.substr(p.find('.') + 1));
    return out;
}

// What every set of the sales tables shows whatever the dialect adds: escaped names, the columns with their
// composite key, and the page of every table and view.
void ExpectSalesSet(const std::string& folder, const std::string& tablePage,
                    const std::string& keyCell = "<td>Yes (PK)</td>")
{
    EXPECT_EQ(HtmlFaults(folder), "");
    const std::string index = ReadBytes(folder + "/index.html");
    EXPECT_NE(index.find("a#b&lt;c&gt;&amp;d"), std::string::npos);
    EXPECT_EQ(index.find("<c>"), std::string::npos);
    EXPECT_NE(index.find("<div class=\"menu-tableinfo-type\">View</div>"), std::string::npos);
    const std::string page = ReadBytes(folder + "/tables/" + tablePage);
    for (const char* column : {"order_id", "line_no", "item"})
        EXPECT_NE(page.find(std::string("<td>") + column + "</td>"), std::string::npos) << column;
    // Each dialect spells the type its own way (INTEGER, int4, int(11)).
    EXPECT_NE(LowerCase(page).find("<td>line_no</td>\r\n\t\t\t<td>int"), std::string::npos);
    size_t keys = 0;
    for (size_t at = page.find(keyCell); at != std::string::npos; at = page.find(keyCell, at + 1)) ++keys;
    EXPECT_EQ(keys, 2u);
}

class DefinitionServer : public ::testing::TestWithParam<LiveCase> {};

TEST_P(DefinitionServer, SchemaWithAwkwardNamesGivesValidLinkedPages)
{
    const LiveCase& c = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, c.backend);
    for (const char* sql : c.ddl) db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const std::string connect = fmt::format("/Connect={}:{}/{}@{}:{}/{}", c.shortForm, p.Username, p.Password, p.Server,
                                            p.Port, c.backend == std::string("MySQL") ? db.Name() : "postgres");
    TempDir out;
    for (const bool withSchema : {true, false}) {
        SCOPED_TRACE(withSchema ? "with schema" : "without schema");
        const std::string folder = out.file(withSchema ? "with" : "without");
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", connect, "/SchemaName=" + db.Name(), "/FolderName=" + folder,
                                   "/SystemName=販売 & 在庫", std::string("/WithSchema=") + (withSchema ? "T" : "F")});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out, "");
        const auto expected = withSchema ? WithSchema(c.pages, db.Name()) : WithoutSchema(c.pages);
        EXPECT_EQ(PageFiles(folder + "/tables"), expected);
        const std::string page = (withSchema ? db.Name() + "." : std::string()) + "受注_明細.html";
        ExpectSalesSet(folder, page);
        // What the dialect's catalogue adds: the comment split into logical name and remark, and the trigger.
        const std::string text = ReadBytes(folder + "/tables/" + page);
        EXPECT_NE(text.find("<th>受注明細</th>"), std::string::npos);
        EXPECT_NE(text.find("<b>備考</b><br>一行ごとの受注</td>"), std::string::npos);
        // PostgreSQL's trigger fires on UPDATE OF item alone.
        const std::string update = c.backend == std::string("PostgreSQL") ? "Update(item)" : "Update";
        EXPECT_NE(text.find("<td>t_upd</td>\r\n\t\t\t<td>" + update + "</td>\r\n\t\t\t<td>Before&#32;row</td>"),
                  std::string::npos);
        const std::string index = ReadBytes(folder + "/index.html");
        EXPECT_EQ(index.find(db.Name()) != std::string::npos, withSchema);
        // The product's name once, then its version, as the server states them.
        const std::string row = "<th>RDBMS</th>\r\n\t\t\t<td colspan=\"3\">";
        const size_t at = text.find(row);
        ASSERT_NE(at, std::string::npos);
        const std::string cell = text.substr(at + row.size(), text.find("</td>", at) - at - row.size());
        EXPECT_EQ(ReplaceTextAll(cell, "&#32;", " "), std::string(c.product) + " " + Scalar(db.Conn(), c.versionQuery));
    }

    // However the tables are spelled (bare, with the schema, quoted, Japanese, mixed case), each gets the same page,
    // comment and keys included.
    int n = 0;
    for (const char* spelling : c.spellings) {
        std::string names = spelling;
        for (size_t at = names.find("<s>"); at != std::string::npos; at = names.find("<s>"))
            names.replace(at, 3, db.Name());
        SCOPED_TRACE(names);
        const std::string folder = out.file("spelled" + std::to_string(n++));
        fs::create_directory(folder);
        const auto r =
            RunProgram({"/DEFINITION", connect, "/TableName=" + names, "/FolderName=" + folder, "/WithSchema=F"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        const std::set<std::string> pages = {"受注_明細.html", "Mixed Case.html", "受注ヘッダ.html"};
        EXPECT_EQ(PageFiles(folder + "/tables"), pages);
        for (const std::string& page : pages)
            EXPECT_EQ(ReadBytes(folder + "/tables/" + page), ReadBytes(out.file("spelled0") + "/tables/" + page))
                << page;
        const std::string header = ReadBytes(folder + "/tables/受注ヘッダ.html");
        EXPECT_NE(header.find("<th>見出し</th>"), std::string::npos);
        EXPECT_NE(header.find("<td>Yes (PK)</td>"), std::string::npos);
        EXPECT_EQ(HtmlFaults(folder), "");
        EXPECT_NE(ReadBytes(folder + "/tables/受注_明細.html").find("<th>受注明細</th>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DefinitionServer, ::testing::ValuesIn(kLiveCases),
                         [](const auto& info) { return std::string(info.param.backend); });

TEST(DefinitionSQLite, NamedTablesGiveValidLinkedPages)
{
    TempDir dir;
    const std::string db = dir.file("shop.db");
    // The sqlite3 shell, since a trigger body holds semicolons that a script split would cut at.
    const auto made = RunProgramAt(
        "/usr/bin/sqlite3", {db},
        "create table \"受注/明細\" (order_id int, line_no int, item text, primary key (order_id, line_no));\n"
        "create table \"a#b<c>&d\" (id int primary key, order_id int not null, line_no int not null, "
        "foreign key (order_id, line_no) references \"受注/明細\" (order_id, line_no));\n"
        "create view \"v<1>\" as select * from \"受注/明細\";\n"
        "create trigger t_upd before update of item on \"受注/明細\" begin select 1; end;\n");
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string folder = dir.file("out");
    fs::create_directory(folder);
    const auto r = RunProgram({"/DEFINITION", "/Connect=SQLITE:@/" + db, "/TableName=\"受注/明細\",\"a#b<c>&d\"",
                               "/TableName=\"v<1>\"", "/FolderName=" + folder});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(PageFiles(folder + "/tables"), (std::set<std::string>{"受注_明細.html", "a#b_c_&d.html", "v_1_.html"}));
    // SQLite keeps NULLs in a key's columns that are not declared NOT NULL (the rowid alone refuses them).
    ExpectSalesSet(folder, "受注_明細.html", "<td>(PK)</td>");
}

// A schema holding a view whose table was dropped: the view's page says its definition could not be read, the run
// warns on standard error and writes every other page and the index, exit 0. On SQLite two tables whose names pass
// the 255 bytes a file name may hold, and differ only beyond them, get a page each under a name that fits, the same
// on both roads, and the index links to each.
TEST(DefinitionStaleObjects, AViewOverADroppedTableGetsAPageAndTheRunGoesOn)
{
    const std::string longName(300, 'n'), otherLong = std::string(290, 'n') + "x";
    // The schema named, the start of its tables' names in pages and warnings (SQLite's tables have no schema), and
    // the catalogue's columns of the table beside the view.
    struct Road {
        std::string label, connect, schema, prefix;
        std::function<Facts()> keepColumns;
    };
    std::vector<Road> roads;
    TempDir dir;
    const std::string file = dir.file("stale.db");
    const auto conn = MakeSQLite(file, "create table z (c int); create table keep (id integer primary key, c int);\n"
                                       "create view vz as select c from z; drop table z;\n"
                                       "create table " +
                                           longName + " (a int); create table " + otherLong + " (b int);\n");
    ASSERT_TRUE(conn);
    const auto sqliteKeep = [&] { return SQLiteCatalogue(*conn, "", "keep").Columns; };
    for (const std::string& road : SQLiteRoads(file))
        roads.push_back({road.substr(0, 24), road, "main", "", sqliteKeep});
    std::set<std::string> longPages;
    int n = 0;
    const auto check = [&](const Road& road) {
        SCOPED_TRACE(road.label);
        const std::string folder = dir.file("out" + std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", road.connect, "/SchemaName=" + road.schema, "/FolderName=" + folder});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("Warning: " + road.prefix + "vz: Definition not read: "), std::string::npos) << r.err;
        EXPECT_EQ(HtmlFaults(folder), "");
        const std::string stale = ReadBytes(folder + "/tables/" + road.prefix + "vz.html");
        const auto unread = SectionRows(stale, "読み取れなかった情報");
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0][0].rfind("Definition not read: ", 0), 0u) << unread[0][0];
        // The page names the database's own message, as the warning does.
        EXPECT_NE(r.err.find("Warning: " + road.prefix + "vz: " + unread[0][0]), std::string::npos) << r.err;
        EXPECT_EQ(ReadPage(folder + "/tables/" + road.prefix + "keep.html").Columns, road.keepColumns());
        const std::set<std::string> pages = PageFiles(folder + "/tables");
        const std::string index = ReadBytes(folder + "/index.html");
        for (const std::string& page : pages) {
            EXPECT_LE(page.size(), 255u) << page;
            EXPECT_NE(index.find("href=\"tables/" + HrefValue(page) + "\""), std::string::npos) << page;
        }
        if (road.schema != "main") {
            EXPECT_EQ(pages.size(), 2u);
            return;
        }
        EXPECT_EQ(pages.size(), 4u);
        std::set<std::string> fitted;
        for (const std::string& page : pages)
            if (page.size() > 100) {
                fitted.insert(page);
                EXPECT_EQ(ReadPage(folder + "/tables/" + page).Columns.size(), 1u) << page;
            }
        EXPECT_EQ(fitted.size(), 2u);
        if (longPages.empty())
            longPages = fitted;
        else
            EXPECT_EQ(fitted, longPages);
    };
    for (const Road& road : roads) check(road);

    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    for (const char* sql : {"create table z (c int)", "create table keep (id int primary key, c int)",
                            "create view vz as select c from z", "drop table z"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const auto mariaDbKeep = [&] { return MariaDbCatalogue(db.Conn(), db.Name(), "keep").Columns; };
    check({"MariaDB",
           fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, db.Name()),
           db.Name(), db.Name() + ".", mariaDbKeep});
    check({"MariaDB ODBC", "/Connect=" + OdbcServerString("MySQL", p), db.Name(), db.Name() + ".", mariaDbKeep});
}

// A MariaDB table referenced from other databases: its page names every referencing key, those of its own database
// and those of the others, as the server lists them, whether the other databases' names are plain, spelt with '@'
// and a code point in InnoDB's list of keys, or spelt there in a form of their own.
TEST(DefinitionMariaDb, KeysFromOtherDatabasesStayOnTheReferencedPage)
{
    // The suffixes of the referencing databases' names.
    const std::vector<std::vector<std::string>> kCases = {{"_plain", "-データ"}, {"_plain", "_Ünï"}};
    for (const auto& suffixes : kCases) {
        SCOPED_TRACE(suffixes.back());
        ScratchDb db;
        KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
        // Dropped before the scratch database, whose table they reference.
        struct Databases {
            TDbConnection& conn;
            std::vector<std::string> names;
            ~Databases()
            {
                for (const auto& name : names) try {
                        conn.ExecDirect("drop database `" + name + "`");
                    } catch (const std::exception&) {
                    }
            }
        } others{db.Conn(), {}};
        db.Conn().ExecDirect("create table parent (id int, part int, primary key (id, part))");
        db.Conn().ExecDirect("create table kid (id int primary key, pid int, ppart int, foreign key (pid, ppart) "
                             "references parent (id, part) on delete cascade)");
        int n = 0;
        for (const auto& suffix : suffixes) {
            const std::string name = db.Name() + suffix;
            db.Conn().ExecDirect("create database `" + name + "` character set utf8mb4");
            others.names.push_back(name);
            db.Conn().ExecDirect(
                fmt::format("create table `{}`.r{} (id int primary key, pid int, ppart int, constraint "
                            "fk_r{} foreign key (pid, ppart) references `{}`.parent (id, part) on "
                            "update cascade)",
                            name, n, n, db.Name()));
            ++n;
        }
        const TDbConnectParams& p = db.Params();
        TempDir out;
        const auto r = RunProgram(
            {"/DEFINITION",
             fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, db.Name()),
             "/SchemaName=" + db.Name(), "/FolderName=" + out.path(), "/WithSchema=F"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string keys =
            "select K.CONSTRAINT_NAME, group_concat(K.REFERENCED_COLUMN_NAME order by K.ORDINAL_POSITION), "
            "K.REFERENCED_TABLE_NAME, K.TABLE_NAME, group_concat(K.COLUMN_NAME order by K.ORDINAL_POSITION), "
            "R.DELETE_RULE, R.UPDATE_RULE from information_schema.KEY_COLUMN_USAGE K join "
            "information_schema.REFERENTIAL_CONSTRAINTS R on R.CONSTRAINT_SCHEMA = K.CONSTRAINT_SCHEMA and "
            "R.CONSTRAINT_NAME = K.CONSTRAINT_NAME and R.TABLE_NAME = K.TABLE_NAME where K.REFERENCED_TABLE_SCHEMA = "
            "'" +
            db.Name() + "' group by K.CONSTRAINT_SCHEMA, K.CONSTRAINT_NAME, K.TABLE_NAME";
        const Facts all = Rows(db.Conn(), keys);
        ASSERT_EQ(all.size(), suffixes.size() + 1);
        Facts referrers, kidKeys;
        for (const std::string& row : all) {
            std::vector<std::string> f;
            for (size_t at = 0, next; at <= row.size(); at = next + 1) {
                next = row.find('|', at);
                if (next == std::string::npos) next = row.size();
                f.push_back(row.substr(at, next - at));
            }
            referrers.insert(fmt::format("{}|{}|{}|{}|{}|{}", f[0], f[1], f[3], f[4], f[5], f[6]));
            if (f[3] == "kid") kidKeys.insert(fmt::format("{}|{}|{}|{}|{}|{}", f[0], f[4], f[2], f[1], f[5], f[6]));
        }
        EXPECT_EQ(ReadPage(out.file("tables/parent.html")).Referrers, referrers);
        EXPECT_EQ(ReadPage(out.file("tables/kid.html")).Keys, kidKeys);
    }
}

} // namespace
} // namespace kdn2::test
