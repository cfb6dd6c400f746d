// /DEFINITION as MariaDB users who may not read every fact of a table: one granted SELECT on two of its columns, one
// granted SELECT on the database without TRIGGER, and one with both, whose page is the owner's. The page says which
// facts it could not read and the run says so on standard error; what the page does state is what the catalogue
// holds, read by the owner, and the columns shown are those the server's COLUMN_PRIVILEGES grants the user. Each user
// runs on the internal road and through MariaDB's ODBC driver. Users who may read a table only by some of its columns,
// or not at all, or a view but not its text, get pages stating what the server answers them, naming what it hides.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// A login of the test, dropped when the test ends, however it ends.
struct TestUser {
    TDbConnection& Conn;
    std::string Name;
    ~TestUser()
    {
        try {
            Conn.ExecDirect("drop user '" + Name + "'@'%'");
        } catch (const std::exception&) {
            // The throwaway server keeps it.
        }
    }
};

bool Includes(const Facts& whole, const Facts& part)
{
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

TEST(DefinitionPrivileges, PageAndRunSayWhatTheUserCouldNotRead)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    for (const char* sql :
         {"create table par (id int primary key)",
          "create table child (a int primary key, b int, c int, d int, constraint child_c unique (c), constraint "
          "child_d_check check (d > 0), constraint child_b_fk foreign key (b) references par (id))",
          "create index child_bd on child (b, d)", "create index child_dc on child (d, c)",
          "create trigger child_ins before insert on child for each row set new.d = new.d"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const std::string password = "pw" + db.Name();

    struct UserCase {
        const char* label;
        std::string grant; // "{u}" the user, "{db}" the database
        bool columnsWithheld, triggersWithheld;
    };
    const UserCase cases[] = {
        {"two columns", "grant select (a, b) on {db}.child to '{u}'@'%'", true, true},
        {"no TRIGGER", "grant select on {db}.* to '{u}'@'%'", false, true},
        {"SELECT and TRIGGER", "grant select, trigger on {db}.* to '{u}'@'%'", false, false},
    };
    const PageFacts owner = MariaDbCatalogue(db.Conn(), db.Name(), "child");
    TempDir out;
    int n = 0;
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string user = fmt::format("u{}{}", &c - cases, db.Name());
        db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", user, password));
        TestUser drop{db.Conn(), user};
        db.Conn().ExecDirect(fmt::format(fmt::runtime(c.grant), fmt::arg("u", user), fmt::arg("db", db.Name())));
        // Every road to the server: the internal one and MariaDB's ODBC driver, whose refusals (SHOW CREATE TABLE
        // of a table the user may read only some columns of) come under the state 42000 with the server's number.
        TDbConnectParams login = p;
        login.Username = user;
        login.Password = password;
        const std::string roads[] = {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", user, password, p.Server, p.Port,
                                                 db.Name()),
                                     "/Connect=" + OdbcServerString("MySQL", login)};
        for (const std::string& road : roads) {
            SCOPED_TRACE(road.substr(0, 20));
            const std::string folder = out.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r =
                RunProgram({"/DEFINITION", road, "/TableName=child", "/FolderName=" + folder, "/WithSchema=False"});
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(HtmlFaults(folder), "");
            const std::string page = ReadBytes(folder + "/tables/child.html");

            // What the page says it could not read, and standard error alike.
            std::string withheld;
            for (const auto& row : SectionRows(page, "読み取れなかった情報")) withheld += row[0] + "\n";
            EXPECT_EQ(withheld.find("Columns") != std::string::npos, c.columnsWithheld) << withheld;
            EXPECT_EQ(withheld.find("Triggers") != std::string::npos, c.triggersWithheld) << withheld;
            EXPECT_EQ(r.err.find("child: Columns") != std::string::npos, c.columnsWithheld) << r.err;
            EXPECT_EQ(r.err.find("child: Triggers") != std::string::npos, c.triggersWithheld) << r.err;

            const PageFacts got = ReadPage(folder + "/tables/child.html");
            if (c.columnsWithheld) {
                // The columns the server says the user holds a privilege on, as the owner's catalogue states them; every
                // other fact shown is one the catalogue holds.
                const Facts granted =
                    Rows(db.Conn(), fmt::format("select column_name from information_schema.column_privileges where "
                                                "grantee = '''{}''@''%''' and binary table_schema = '{}' and binary "
                                                "table_name = 'child'",
                                                user, db.Name()));
                Facts columns;
                for (const std::string& row : owner.Columns)
                    if (granted.count(row.substr(0, row.find('|')))) columns.insert(row);
                EXPECT_EQ(got.Columns, columns);
                EXPECT_TRUE(Includes(owner.Indexes, got.Indexes));
                EXPECT_TRUE(Includes(owner.Checks, got.Checks));
                EXPECT_TRUE(Includes(owner.Keys, got.Keys));
            } else {
                PageFacts expected = owner;
                if (c.triggersWithheld) expected.Triggers.clear();
                ExpectPageMatchesCatalogue(folder + "/tables/child.html", expected, c.label);
            }
            EXPECT_EQ(got.Triggers.empty(), c.triggersWithheld);
        }
    }
}

// The server shows no foreign key of a table the user may read only some columns of, not even to the page of the
// table it refers to: the pages of Parent and parent (case twins, fully readable) cannot list their keys from child,
// and each says so, naming child, in what it could not read and on standard error. What a page does list of its keys
// from other tables is in the owner's catalogue; a user who may read child whole gets them all and no such line.
TEST(DefinitionPrivileges, PagesReferredToByAColumnGrantedTableSayTheirKeysFromItWereNotRead)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    if (Scalar(db.Conn(), "select @@lower_case_table_names") != "0")
        GTEST_SKIP() << "the server folds table names: no twins to make";
    for (const char* sql :
         {"create table Parent (id int primary key)", "create table parent (id int primary key)",
          "create table child (a int primary key, b int, c int, constraint child_b_fk foreign key (b) references "
          "Parent (id) on delete cascade, constraint child_c_fk foreign key (c) references parent (id))"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const std::string password = "pw" + db.Name();
    struct UserCase {
        const char* label;
        std::string grant; // "{u}" the user, "{db}" the database
        bool keysWithheld;
    };
    const UserCase cases[] = {
        {"two columns of child",
         "grant select (a, b) on {db}.child to '{u}'@'%'; grant select on {db}.Parent to '{u}'@'%'; grant select on "
         "{db}.parent to '{u}'@'%'",
         true},
        {"the whole database", "grant select on {db}.* to '{u}'@'%'", false},
    };
    TempDir out;
    int n = 0;
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string user = fmt::format("k{}{}", &c - cases, db.Name());
        db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", user, password));
        TestUser drop{db.Conn(), user};
        const std::string grants = fmt::format(fmt::runtime(c.grant), fmt::arg("u", user), fmt::arg("db", db.Name()));
        for (size_t from = 0; from < grants.size();) {
            const size_t end = std::min(grants.find("; ", from), grants.size());
            db.Conn().ExecDirect(grants.substr(from, end - from));
            from = end + 2;
        }
        TDbConnectParams login = p;
        login.Username = user;
        login.Password = password;
        const std::string roads[] = {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", user, password, p.Server, p.Port,
                                                 db.Name()),
                                     "/Connect=" + OdbcServerString("MySQL", login)};
        for (const std::string& road : roads) {
            for (const char* table : {"Parent", "parent"}) {
                SCOPED_TRACE(road.substr(0, 20) + " " + table);
                const std::string folder = out.file(std::to_string(++n));
                fs::create_directory(folder);
                const auto r = RunProgram({"/DEFINITION", road, std::string("/TableName=") + table,
                                           "/FolderName=" + folder, "/WithSchema=False"});
                ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
                EXPECT_EQ(HtmlFaults(folder), "");
                const std::set<std::string> pages = PageFiles(folder + "/tables");
                ASSERT_EQ(pages.size(), 1u);
                const std::string page = ReadBytes(folder + "/tables/" + *pages.begin());

                std::string withheld;
                for (const auto& row : SectionRows(page, "読み取れなかった情報")) withheld += row[0] + "\n";
                EXPECT_EQ(withheld.find("Foreign keys of child ") != std::string::npos, c.keysWithheld) << withheld;
                EXPECT_EQ(r.err.find(std::string(table) + ": Foreign keys of child ") != std::string::npos,
                          c.keysWithheld)
                    << r.err;

                const Facts referrers = ReadPage(folder + "/tables/" + *pages.begin()).Referrers;
                const Facts owner = MariaDbCatalogue(db.Conn(), db.Name(), table).Referrers;
                ASSERT_EQ(owner.size(), 1u);
                if (c.keysWithheld)
                    EXPECT_TRUE(Includes(owner, referrers));
                else
                    EXPECT_EQ(referrers, owner);
            }
        }
    }
}

// The pages of a user the server hides facts from state what it answers that user, fact by fact (information_schema
// read as the user), and every fact the owner's catalogue holds beyond that is named among what the page could not
// read, as on standard error; a view the user may read but not see the text of shows no head of a source as if whole.
TEST(DefinitionPrivileges, PagesStateWhatTheServerShowsTheUserAndNameWhatItHides)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "MySQL");
    for (const char* sql :
         {"create table par (id int primary key)",
          "create table child (a int primary key, b int, c int, d int, constraint child_c unique (c), constraint "
          "child_a_check check (a > 0), constraint child_d_check check (d > 0), constraint child_b_fk foreign key (b) "
          "references par (id))",
          "create index child_bd on child (b, d)", "create index child_ab on child (a, b)", "create table emp (id int)",
          "create view emp_v as select id from emp"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const std::string password = "pw" + db.Name();
    struct UserCase {
        const char* label;
        std::vector<std::string> grants; // "{u}" the user, "{db}" the database
        const char* table;
    };
    const UserCase cases[] = {
        {"two columns of child",
         {"grant select (a, b) on {db}.child to '{u}'@'%'", "grant select on {db}.par to '{u}'@'%'"},
         "child"},
        {"parent only", {"grant select on {db}.par to '{u}'@'%'"}, "par"},
        {"the view without SHOW VIEW", {"grant select on {db}.emp_v to '{u}'@'%'"}, "emp_v"},
        {"the whole database", {"grant select, show view on {db}.* to '{u}'@'%'"}, "child"},
    };
    TempDir out;
    int n = 0;
    for (const UserCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string user = fmt::format("h{}{}", &c - cases, db.Name());
        db.Conn().ExecDirect(fmt::format("create user '{}'@'%' identified by '{}'", user, password));
        TestUser drop{db.Conn(), user};
        for (const std::string& grant : c.grants)
            db.Conn().ExecDirect(fmt::format(fmt::runtime(grant), fmt::arg("u", user), fmt::arg("db", db.Name())));
        TDbConnectParams login = p;
        login.Username = user;
        login.Password = password;
        login.Database = db.Name();
        auto asUser = CreateDbConnection("MySQL");
        asUser->Open(login);
        const PageFacts owner = MariaDbCatalogue(db.Conn(), db.Name(), c.table);
        const PageFacts shown = MariaDbCatalogue(*asUser, db.Name(), c.table);
        // The text of the view, if the server shows it to the user.
        bool sourceShown = true;
        try {
            Rows(*asUser, std::string("show create view ") + c.table);
        } catch (const std::exception&) {
            sourceShown = std::string(c.table) != "emp_v";
        }
        asUser.reset();
        // What the page must name as not read: each kind of fact the owner sees more of than the user.
        std::vector<std::string> hidden;
        if (owner.Columns != shown.Columns) hidden.push_back("Columns: only a, b are shown");
        if (owner.Indexes != shown.Indexes) hidden.push_back("Indexes");
        if (owner.Keys != shown.Keys) hidden.push_back("Foreign keys and");
        if (owner.Checks != shown.Checks) hidden.push_back("CHECK constraints");
        if (owner.Referrers != shown.Referrers) hidden.push_back("Foreign keys that refer to this table");
        if (!sourceShown) hidden.push_back("SHOW VIEW");

        const std::string roads[] = {fmt::format("/Connect=MARIADB:{}/{}@{}:{}/{}", user, password, p.Server, p.Port,
                                                 db.Name()),
                                     "/Connect=" + OdbcServerString("MySQL", login)};
        for (const std::string& road : roads) {
            SCOPED_TRACE(road.substr(0, 20));
            const std::string folder = out.file(std::to_string(++n));
            fs::create_directory(folder);
            const auto r = RunProgram({"/DEFINITION", road, std::string("/TableName=") + c.table,
                                       "/FolderName=" + folder, "/WithSchema=False"});
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            const std::string path = folder + "/tables/" + c.table + ".html";
            const std::string page = ReadBytes(path);
            const PageFacts got = ReadPage(path);
            EXPECT_EQ(got.Columns, shown.Columns);
            EXPECT_EQ(got.Indexes, shown.Indexes);
            EXPECT_EQ(got.Keys, shown.Keys);
            EXPECT_EQ(got.Checks, shown.Checks);
            EXPECT_EQ(got.Referrers, shown.Referrers);
            std::string withheld;
            for (const auto& row : SectionRows(page, "読み取れなかった情報")) withheld += row[0] + "\n";
            for (const std::string& fact : hidden) {
                EXPECT_NE(withheld.find(fact), std::string::npos) << fact << " in\n" << withheld;
                EXPECT_NE(r.err.find(fact), std::string::npos) << fact << " in\n" << r.err;
            }
            const auto source = SectionCells(page, "ソース");
            if (!sourceShown) {
                ASSERT_EQ(source.size(), 1u);
                EXPECT_NE(Unescape(source[0][0]).find("SHOW VIEW"), std::string::npos) << source[0][0];
            }
        }
    }
}

} // namespace
} // namespace kdn2::test
