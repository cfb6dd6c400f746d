// /DEFINITION facts spelled as the database spells them: SQLite column types as declared (sizes kept, as PRAGMA
// table_info gives them), a PostgreSQL foreign key between partitioned tables once, as pg_dump writes it (not once per
// partition the server clones it onto), and domain columns with their domain and its base type (PostgreSQL by
// format_type of the column and of the domain's base, Firebird by RDB$RELATION_FIELDS and a column declared with the
// base type itself).
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "dbaccess/ServerFixture.h"
#include "docs/DefinitionFacts.h"
#include "docs/DocsFixture.h"
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

namespace fs = std::filesystem;

// Each column of a page as "name|type".
Facts ColumnTypes(const std::string& page)
{
    Facts types;
    for (const auto& r : SectionRows(ReadBytes(page), "カラム情報")) types.insert(r[1] + "|" + r[2]);
    return types;
}

// The names of a page's key section rows.
Facts KeyNames(const std::string& page, const std::string& caption)
{
    Facts names;
    for (const auto& r : SectionRows(ReadBytes(page), caption)) names.insert(r[0]);
    return names;
}

TEST(DefinitionSpellings, SQLiteTypesAsDeclared)
{
    TempDir dir;
    const std::string file = dir.file("types.db");
    const auto conn =
        MakeSQLite(file, "create table t (a char(1), b character(1), c nvarchar(30), d int(1), e varchar(1), "
                         "f decimal(10, 2), g, h unsigned big int, i integer primary key, j VARCHAR ( 8 ));\n");
    ASSERT_TRUE(conn);
    int n = 0;
    for (const std::string& road : SQLiteRoads(file)) {
        SCOPED_TRACE(road);
        const std::string folder = dir.file(std::to_string(++n));
        ASSERT_TRUE(DefinitionPagesInto(folder, road, "t"));
        EXPECT_EQ(ColumnTypes(folder + "/tables/t.html"), Rows(*conn, "select name, type from pragma_table_info('t')"));
    }
}

TEST(DefinitionSpellings, PostgreSQLPartitionKeysOnceAsPgDumpWritesThem)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql :
         {"create table m (id int, part int, primary key (id, part)) partition by list (part)",
          "create table m1 partition of m for values in (1)", "create table m2 partition of m for values in (2)",
          "create table note (id int, mid int, part int, primary key (id, part), constraint note_mid_fkey foreign key "
          "(mid, part) references m (id, part)) partition by list (part)",
          "create table note1 partition of note for values in (1)",
          "create table note2 partition of note for values in (2)",
          // A key declared on one partition alone is that partition's own.
          "create table solo (id int primary key)",
          "alter table note2 add constraint note2_solo_fkey foreign key (id) references solo (id)"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    const auto dump = RunProgramAt("/usr/lib/postgresql/15/bin/pg_dump",
                                   {"--schema-only", "-n", db.Name(), "-h", p.Server, "-p", std::to_string(p.Port),
                                    "-U", p.Username, "-d", "postgres"},
                                   "", {{"PGPASSWORD", p.Password}});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // pg_dump writes each declared key as ALTER TABLE [ONLY] <schema>.<child> ADD CONSTRAINT <name> FOREIGN KEY (...)
    // REFERENCES <schema>.<parent>(...), on one or two lines.
    std::string text = TTextPattern("\n\\s+").ReplaceAll(dump.out, " ");
    std::map<std::string, Facts> outgoing, incoming;
    static const TTextPattern kKey(
        R"(ALTER TABLE (?:ONLY )?\w+\.(\w+) ADD CONSTRAINT (\w+) FOREIGN KEY \([^)]*\) REFERENCES \w+\.(\w+)\()");
    for (const TTextMatch& m : kKey.All(text)) {
        outgoing[m[1]].insert(m[2]);
        incoming[m[3]].insert(m[2]);
    }
    ASSERT_FALSE(outgoing.empty()) << dump.out;

    TempDir out;
    const std::string folder = out.file("out");
    fs::create_directory(folder);
    const auto r = RunProgram(
        {"/DEFINITION", fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port),
         "/SchemaName=" + db.Name(), "/FolderName=" + folder, "/WithSchema=False"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    for (const std::string table : {"m", "m1", "m2", "note", "note1", "note2", "solo"}) {
        EXPECT_EQ(KeyNames(folder + "/tables/" + table + ".html", "外部キー情報"), outgoing[table]) << table;
        EXPECT_EQ(KeyNames(folder + "/tables/" + table + ".html", "外部キー情報(PK側)"), incoming[table]) << table;
    }
}

TEST(DefinitionSpellings, PostgreSQLDomainColumnsShowTheirDomain)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "PostgreSQL");
    for (const char* sql : {"create domain posint as integer check (value > 0)", "create domain code as varchar(12)",
                            "create table d (a posint, b code, c integer)"})
        db.Conn().ExecDirect(sql);
    const TDbConnectParams& p = db.Params();
    TempDir out;
    const std::string folder = out.file("out");
    fs::create_directory(folder);
    const auto r = RunProgram(
        {"/DEFINITION", fmt::format("/Connect=PGSQL:{}/{}@{}:{}/postgres", p.Username, p.Password, p.Server, p.Port),
         "/TableName=" + db.Name() + ".d", "/FolderName=" + folder, "/WithSchema=False"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Facts types = ColumnTypes(folder + "/tables/d.html");
    // A domain column: the domain as the server names it to a session of the default search path (with its schema
    // there), and the type under it in brackets; the plain column as the server names its type.
    db.Conn().ExecDirect("set search_path to default");
    const Facts domains = Rows(db.Conn(), "select a.attname || '|' || format_type(a.atttypid, a.atttypmod) || ' (' || "
                                          "format_type(t.typbasetype, t.typtypmod) || ')' from pg_attribute a join "
                                          "pg_type t on t.oid = a.atttypid where a.attrelid = '" +
                                              db.Name() + ".d'::regclass and a.attnum > 0 and t.typtype = 'd'");
    ASSERT_EQ(domains.size(), 2u);
    for (const std::string& domain : domains) EXPECT_TRUE(types.count(domain)) << domain;
    EXPECT_TRUE(types.count("c|" + Value(db.Conn(), "select format_type('integer'::regtype, null)")));
}

TEST(DefinitionSpellings, FirebirdDomainColumnsShowTheirDomain)
{
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, "InterBase");
    for (const char* sql :
         {"create domain d_code as varchar(20)", "create table d (a d_code, b varchar(20), c integer)"})
        db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const TDbConnectParams& p = db.Params();
    TempDir out;
    const std::string folder = out.file("out");
    fs::create_directory(folder);
    const auto r = RunProgram(
        {"/DEFINITION", fmt::format("/Connect=IB:{}/{}@{}:{}/{}", p.Username, p.Password, p.Server, p.Port, p.Database),
         "/TableName=d", "/FolderName=" + folder, "/WithSchema=False"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Facts types = ColumnTypes(folder + "/tables/D.html");
    // The column's domain as RDB$RELATION_FIELDS names it; the base type as the page states it for B, declared with
    // that type itself.
    const std::string domain = Value(db.Conn(), "select trim(rdb$field_source) from rdb$relation_fields where "
                                                "rdb$relation_name = 'D' and rdb$field_name = 'A'");
    ASSERT_EQ(domain, "D_CODE");
    std::string base;
    for (const std::string& t : types)
        if (t.rfind("B|", 0) == 0) base = t.substr(2);
    ASSERT_FALSE(base.empty());
    EXPECT_TRUE(types.count("A|" + domain + " (" + base + ")")) << fmt::format("{}", fmt::join(types, "; "));
    EXPECT_FALSE(base.find('(') == std::string::npos) << base;
}

} // namespace
} // namespace kdn2::test
