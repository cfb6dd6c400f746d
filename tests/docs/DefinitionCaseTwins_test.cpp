// /DEFINITION where two tables, or two schemas, have names that differ only in letter case: on PostgreSQL, on
// Firebird and on MariaDB (lower_case_table_names=0) they are two objects, and each page states its own table's
// columns, indexes and keys, both ways, as the database's catalogue holds them; on SQLite they are one table, whatever
// spelling a key uses. A key's other table is a link exactly when its page is in the set, to that page (the menu of
// index.html says which page is a table's), a table whose name holds a double quote included. /SchemaName is an SQL
// name read as the database reads it, and a schema that does not exist is said to.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The page file of each table of a set by the name its menu entry shows.
std::map<std::string, std::string> MenuPages(const std::string& folder)
{
    std::map<std::string, std::string> pages;
    const std::string index = ReadBytes(folder + "/index.html");
    const std::string link = "href=\"tables/", name = "menu-tableinfo-pname\">";
    for (size_t at = index.find(link); at != std::string::npos; at = index.find(link, at + 1)) {
        const size_t from = at + link.size();
        const std::string file = PercentDecoded(Unescape(index.substr(from, index.find('"', from) - from)));
        const size_t n = index.find(name, from) + name.size();
        pages[Unescape(index.substr(n, index.find("</div>", n) - n))] = file;
    }
    return pages;
}

// Each row of a key section as "key name|the page its other table links to" ('' where that cell is no link).
Facts KeyLinks(const std::string& page, const std::string& caption)
{
    Facts links;
    for (const auto& cells : SectionCells(page, caption)) {
        if (cells.size() < 4) continue;
        std::string target;
        const std::string href = "<a href=\"";
        if (cells[3].rfind(href, 0) == 0)
            target =
                PercentDecoded(Unescape(cells[3].substr(href.size(), cells[3].find('"', href.size()) - href.size())));
        links.insert(Unescape(cells[1]) + "|" + target);
    }
    return links;
}

// The field of a key row ("name|...") at position n.
std::string Field(const std::string& row, size_t n)
{
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) from = row.find('|', from) + 1;
    return row.substr(from, row.find('|', from) - from);
}

// The links a page must hold: a key's other table (field 2 of the catalogue's rows) leads to its page when the set
// has one. pageOf finds a table's page by its name as the catalogue gives it.
Facts ExpectedLinks(const Facts& rows, const std::function<std::string(const std::string&)>& pageOf)
{
    Facts links;
    for (const std::string& row : rows) links.insert(Field(row, 0) + "|" + pageOf(Field(row, 2)));
    return links;
}

// One /DEFINITION run and the tables its pages must show: the schema they live in ("<s>" the scratch schema, "<S>"
// its twin in capitals) and their names as the catalogue keeps them.
struct TwinSet {
    std::string switchText;
    std::string schema;
    std::vector<std::string> tables;
};

struct TwinCase {
    const char* backend;
    std::vector<std::string> ddl;
    std::vector<TwinSet> sets;
    CatalogueReader read;
};

std::string Placed(std::string text, const std::string& schema)
{
    const std::string twin = UpperCase(schema);
    for (size_t at = text.find("<s>"); at != std::string::npos; at = text.find("<s>", at + schema.size()))
        text.replace(at, 3, schema);
    for (size_t at = text.find("<S>"); at != std::string::npos; at = text.find("<S>", at + twin.size()))
        text.replace(at, 3, twin);
    return text;
}

const TwinCase kTwinCases[] = {
    {"PostgreSQL",
     {"create table parent (id int primary key, n int)", "create table \"Parent\" (pid int primary key, v int)",
      "create index parent_n on parent (n)", "create index \"Parent_v\" on \"Parent\" (v desc)",
      "create table child (id int primary key, p int constraint child_p_fkey references parent)",
      "create table other (id int primary key, r int constraint other_r_fkey references \"Parent\")",
      // A table whose name holds a double quote, and a key onto it.
      "create table \"q\"\"t\" (id int primary key)",
      "create table qchild (id int primary key, t int constraint qchild_t_fkey references \"q\"\"t\")",
      "create schema \"<S>\"", "create table \"<S>\".parent (id int primary key, y int)",
      "create table \"<S>\".child (id int primary key, q int constraint twin_child_q_fkey references \"<S>\".parent)"},
     {{"/SchemaName=<s>", "<s>", {"parent", "Parent", "child", "other", "q\"t", "qchild"}},
      {"/TableName=<s>.parent,<s>.\"Parent\",<s>.child,<s>.other,\"<s>\".\"q\"\"t\",<s>.QCHILD",
       "<s>",
       {"parent", "Parent", "child", "other", "q\"t", "qchild"}},
      // Unquoted, a schema's name folds to lower case as a table's does.
      {"/SchemaName=<S>", "<s>", {"parent", "Parent", "child", "other", "q\"t", "qchild"}},
      {"/SchemaName=\"<S>\"", "<S>", {"parent", "child"}},
      {"/TableName=\"<S>\".parent,\"<S>\".child", "<S>", {"parent", "child"}},
      // A set without the parent: the key's other table is no link.
      {"/TableName=<s>.child,<s>.other", "<s>", {"child", "other"}}},
     PgCatalogue},
    {"MySQL",
     {"create table parent (id int primary key, n int)", "create table Parent (pid int primary key, v int)",
      "create index parent_n on parent (n)", "create index Parent_v on Parent (v desc)",
      "create table child (id int primary key, p int, constraint child_p_fkey foreign key (p) references parent (id))",
      "create table other (id int primary key, r int, constraint other_r_fkey foreign key (r) references Parent (pid))",
      "create table `q\"t` (id int primary key)",
      "create table qchild (id int primary key, t int, constraint qchild_t_fkey foreign key (t) references `q\"t` "
      "(id))",
      "create database <S>", "create table <S>.parent (id int primary key, y int)",
      "create table <S>.child (id int primary key, q int, constraint twin_child_q_fkey foreign key (q) references "
      "<S>.parent (id))"},
     {{"/SchemaName=<s>", "<s>", {"parent", "Parent", "child", "other", "q\"t", "qchild"}},
      {"/TableName=parent,`Parent`,<s>.child,`<s>`.other,`q\"t`,qchild",
       "<s>",
       {"parent", "Parent", "child", "other", "q\"t", "qchild"}},
      {"/SchemaName=<S>", "<S>", {"parent", "child"}},
      {"/SchemaName=`<S>`", "<S>", {"parent", "child"}},
      {"/TableName=<S>.parent,`<S>`.child", "<S>", {"parent", "child"}},
      {"/TableName=child,other", "<s>", {"child", "other"}}},
     MariaDbCatalogue},
    {"InterBase",
     {"create table parent (id integer not null primary key, n integer)",
      "create table \"Parent\" (pid integer not null primary key, v integer)", "create index parent_n on parent (n)",
      "create descending index \"Parent_v\" on \"Parent\" (v)",
      "create table child (id integer not null primary key, p integer constraint child_p_fkey references parent)",
      "create table other (id integer not null primary key, r integer constraint other_r_fkey references \"Parent\")",
      "create table \"q\"\"t\" (id integer not null primary key)",
      "create table qchild (id integer not null primary key, t integer constraint qchild_t_fkey references "
      "\"q\"\"t\")"},
     {{"/TableName=parent,\"Parent\",child,other,\"q\"\"t\",qchild",
       "",
       {"PARENT", "Parent", "CHILD", "OTHER", "q\"t", "QCHILD"}},
      {"/TableName=child,other", "", {"CHILD", "OTHER"}}},
     FirebirdCatalogue},
};

// The capitals twin of the scratch schema (a database on MariaDB), dropped when the test ends, however it ends.
struct TwinSchema {
    TDbConnection* Conn = nullptr;
    std::string Drop;
    ~TwinSchema()
    {
        try {
            if (Conn) Conn->ExecDirect(Drop);
        } catch (const std::exception&) {
            // The throwaway server keeps it.
        }
    }
};

class DefinitionCaseTwins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(DefinitionCaseTwins, EachPageStatesItsOwnTable)
{
    const TwinCase& c = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, c.backend);
    const bool pg = c.backend == std::string("PostgreSQL"), mariaDb = c.backend == std::string("MySQL");
    if (mariaDb && Scalar(db.Conn(), "select @@lower_case_table_names") != "0")
        GTEST_SKIP() << "the server folds table names: no twins to make";
    const TwinSchema twin{pg || mariaDb ? &db.Conn() : nullptr,
                          Placed(pg ? "drop schema if exists \"<S>\" cascade" : "drop database if exists <S>",
                                 db.Name())};
    for (const std::string& sql : c.ddl) db.Conn().ExecDirect(Placed(sql, db.Name()));
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const TDbConnectParams& p = db.Params();
    const std::string connect =
        c.backend == std::string("InterBase")
            ? fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database)
            : fmt::format("/Connect={}:{}/{}@{}:{}/{}", mariaDb ? "MARIADB" : "PGSQL", p.Username, p.Password, p.Server,
                          p.Port, mariaDb ? db.Name() : "postgres");

    // Each set on the internal road and through the server's ODBC driver.
    std::vector<std::string> roads = {connect};
    if (pg || mariaDb) roads.push_back("/Connect=" + OdbcServerString(c.backend, p));
    TempDir out;
    int n = 0;
    for (const std::string& road : roads)
        for (const TwinSet& set : c.sets) {
            const std::string switchText = Placed(set.switchText, db.Name());
            const std::string schema = Placed(set.schema, db.Name());
            SCOPED_TRACE(road.substr(0, 20) + " " + switchText);
            const std::string folder = out.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r = RunProgram({"/DEFINITION", road, "/FolderName=" + folder, "/WithSchema=False", switchText});
            ASSERT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(HtmlFaults(folder), "");
            const std::map<std::string, std::string> pages = MenuPages(folder);
            ASSERT_EQ(pages.size(), set.tables.size());
            const auto pageOf = [&](const std::string& table) {
                const auto it = pages.find(table);
                return it == pages.end() ? std::string() : it->second;
            };
            for (const std::string& table : set.tables) {
                ASSERT_FALSE(pageOf(table).empty()) << table;
                const std::string page = folder + "/tables/" + pageOf(table);
                const PageFacts expected = c.read(db.Conn(), schema, table);
                ExpectPageMatchesCatalogue(page, expected, table);
                const std::string text = ReadBytes(page);
                EXPECT_EQ(KeyLinks(text, "外部キー情報"), ExpectedLinks(expected.Keys, pageOf)) << table;
                EXPECT_EQ(KeyLinks(text, "外部キー情報(PK側)"), ExpectedLinks(expected.Referrers, pageOf)) << table;
            }
        }
    if (!pg && !mariaDb) return;
    // A schema that does not exist, and the scratch schema spelled with a capital, which names another schema there.
    const std::string capital = "K" + db.Name().substr(1);
    for (const std::string& missing : {std::string("nosuch"), pg ? "\"" + capital + "\"" : capital}) {
        const std::string folder = out.file(std::to_string(++n));
        fs::create_directory(folder);
        const auto r = RunProgram({"/DEFINITION", connect, "/FolderName=" + folder, "/SchemaName=" + missing});
        EXPECT_EQ(r.exitCode, 1) << r.out;
        EXPECT_NE(r.out.find("does not exist"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(folder + "/index.html"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DefinitionCaseTwins, ::testing::ValuesIn(kTwinCases),
                         [](const auto& info) { return std::string(info.param.backend); });

// SQLite compares names without letter case: a key that spells its parent PARENT is the parent's, both ways, and
// links to its page.
TEST(DefinitionCaseTwinsSQLite, KeysSpelledInAnotherCaseAreTheTablesOwn)
{
    TempDir dir;
    const std::string file = dir.file("twins.db");
    const auto conn = MakeSQLite(file, "create table parent (id integer primary key, n int);\n"
                                       "create table child (id integer primary key, p int references PARENT (id));\n"
                                       "create table \"Other\" (id integer primary key, r int references Parent);\n"
                                       "create table \"q\"\"t\" (id integer primary key);\n"
                                       "create table qchild (id integer primary key, t int references \"q\"\"t\");\n");
    ASSERT_TRUE(conn);
    // The database itself says the spellings are one table.
    const auto twin = RunProgramAt("/usr/bin/sqlite3", {file}, "create table \"PARENT\" (x int);\n");
    ASSERT_NE(twin.exitCode, 0);
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        SCOPED_TRACE(road);
        const std::string folder = dir.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, road, "PARENT,Child,other,\"q\"\"t\",qchild", {"/WithSchema=False"}));
        EXPECT_EQ(HtmlFaults(folder), "");
        const std::map<std::string, std::string> pages = MenuPages(folder);
        // A key names its parent as its text spells it: the page is found as SQLite finds the table.
        const auto pageOf = [&](const std::string& table) {
            for (const auto& [name, page] : pages)
                if (UpperCase(name) == UpperCase(table)) return page;
            return std::string();
        };
        for (const std::string table : {"parent", "child", "Other", "q\"t", "qchild"}) {
            ASSERT_FALSE(pageOf(table).empty()) << table;
            const std::string page = folder + "/tables/" + pageOf(table);
            const PageFacts expected = SQLiteCatalogue(*conn, "", table);
            ExpectPageMatchesCatalogue(page, expected, table);
            const std::string text = ReadBytes(page);
            EXPECT_EQ(KeyLinks(text, "外部キー情報"), ExpectedLinks(expected.Keys, pageOf)) << table;
            EXPECT_EQ(KeyLinks(text, "外部キー情報(PK側)"), ExpectedLinks(expected.Referrers, pageOf)) << table;
        }
    }
}

} // namespace
} // namespace kdn2::test
