// A keyword case option changes a word only where it stands as a keyword: tables, columns, aliases, triggers and
// indexes called by keywords (comment, user, level, value, date) keep their names. Judged by the catalogues of
// SQLite and MariaDB (which tells table names apart by their case) and by the result labels their clients print:
// each script loaded as written and after each formatter with each keyword case must leave the same names.
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"

namespace {

using kdn2::test::Env;
using kdn2::test::ProgramResult;
using kdn2::test::TempDir;
using kdn2::test::WriteBytes;

ProgramResult Shell(const std::string& command, const std::map<std::string, std::string>& env = {})
{
    return kdn2::test::RunProgramAt("/bin/sh", {"-c", command}, "", env);
}

// Each formatter with each keyword case; identifiers as written.
const std::vector<std::vector<std::string>> kRuns = {
    {"/FORMATSQL", "/KeywordCaseOption=UpperCase"},
    {"/FORMATSQL", "/KeywordCaseOption=LowerCase"},
    {"/FORMATSQLLINE", "/KeywordCaseOption=UpperCase"},
    {"/FORMATSQLLINE", "/KeywordCaseOption=LowerCase"},
};

// Names in the places a keyword's word may stand for one. Shared by both databases: MediaWiki's schema shape, its
// table name behind the prefix comment /*_*/, and the queries of a select list, a view and CREATE TABLE .. AS.
const std::string kShared =
    "CREATE TABLE /*_*/comment (\n  comment_id INT NOT NULL,\n  comment_hash INT NOT NULL,\n"
    "  comment_text BLOB NOT NULL,\n  PRIMARY KEY(comment_id)\n) /*$wgDBTableOptions*/;\n"
    "CREATE INDEX comment_hash ON /*_*/comment (comment_hash);\n"
    "CREATE TABLE /*_*/user (\n  user_id INT NOT NULL,\n  user_name VARCHAR(255) NOT NULL,\n"
    "  PRIMARY KEY(user_id)\n) /*$wgDBTableOptions*/;\n"
    "CREATE TABLE /*_*/objectcache (keyname VARCHAR(255) NOT NULL, value BLOB DEFAULT NULL, PRIMARY KEY(keyname));\n"
    "create table t (id int, level int, value int, date int, comment varchar(9), user varchar(9));\n"
    "insert into t values (1, 2, 3, 4, 'c', 'u');\n"
    "insert into comment (comment_id, comment_hash, comment_text) values (1, 7, 'x');\n"
    "select id, level, value, date, comment, user from t;\n"
    "select id as level, value as date, 5 comment, level user, count(*) value from t group by id, level, value;\n"
    "select t.id, comment.comment_hash, level from t, comment where t.id = comment.comment_id and level > 1;\n"
    "select x.level, y.comment_text from t as x join comment as y on y.comment_id = x.id;\n"
    "create view v as select id, level, value, date from t;\n"
    "create view w as select level as value, id user, comment from t where value > 0 order by level;\n"
    "create table s as select id, level, comment, date, user from t;\n"
    "select level, value from v;\nselect value, user from w;\n"
    "select coalesce(level, 0) as comment, value + 1 as level from t where date = 4 and user = 'u';\n"
    "update t set level = 5, value = level + 1 where date = 4;\nselect level, value from t;\n";

// MariaDB's own statements that name tables: RENAME, TRUNCATE, LOCK TABLES, CREATE TABLE .. LIKE, a trigger's ON.
const std::string kMariaDb = "create table old (id int, level int);\n"
                             "rename table old to comment2, objectcache to old2, old2 to level;\n"
                             "truncate comment;\ntruncate table user;\n"
                             "lock tables comment write, user read;\nunlock tables;\n"
                             "create table x like comment;\ncreate table y like user;\n"
                             "create trigger tr before insert on comment for each row set new.comment_hash = 8;\n"
                             "create trigger tu after update on user for each row delete from level;\n"
                             "insert into comment (comment_id, comment_hash, comment_text) values (2, 0, 'y');\n"
                             "select comment_id, comment_hash from comment;\n"
                             "drop table x, y;\n";

// SQLite's: ALTER TABLE .. RENAME TO, a trigger's ON, an index's ON, a table list in a DELETE's sub-query.
const std::string kSqlite = "create table old (id int, level int);\nalter table old rename to level;\n"
                            "create trigger tr after insert on comment begin insert into level values (new.comment_id, "
                            "2); end;\n"
                            "create index iv on level (level);\n"
                            "insert into comment (comment_id, comment_hash, comment_text) values (2, 0, 'y');\n"
                            "select id, level from level;\n"
                            "delete from level where id in (select comment_id from comment, user);\n"
                            "create table z as select id as date, level as user from level;\n";

struct Load {
    int exitCode;
    std::string out;   // what the client printed: every result with its labels
    std::string names; // the catalogue's tables, views, columns, indexes and triggers, in their case
    bool operator==(const Load&) const = default;
};

void PrintTo(const Load& l, std::ostream* os) { *os << "exit " << l.exitCode << "\n" << l.out << "\n" << l.names; }

std::string Format(const std::vector<std::string>& run, const std::string& script)
{
    std::vector<std::string> args = run;
    args.push_back("/InFileName=" + script);
    const ProgramResult r = kdn2::test::RunProgram(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.out;
}

TEST(KeywordNames, SqliteKeepsEveryNameAfterEachKeywordCase)
{
    if (Shell("sqlite3 -version").exitCode != 0) GTEST_SKIP() << "no sqlite3 shell";
    TempDir dir;
    auto load = [&](const std::string& script) {
        const std::string db = dir.file("k.db");
        std::filesystem::remove(db);
        const ProgramResult r = Shell(fmt::format("sqlite3 -bail -header '{}' < '{}' 2>&1", db, script));
        const ProgramResult names = Shell(fmt::format(
            "sqlite3 '{}' \"select m.type, m.name, m.tbl_name, c.name from sqlite_master m join "
            "pragma_table_info(m.name) c where m.type in ('table', 'view') union all select m.type, m.name, "
            "m.tbl_name, c.name from sqlite_master m join pragma_index_info(m.name) c where m.type = 'index' union all "
            "select type, name, tbl_name, '' from sqlite_master where type = 'trigger' order by 1, 2, 4\"",
            db));
        return Load{r.exitCode, r.out, names.out};
    };
    WriteBytes(dir.file("names.sql"), kShared + kSqlite);
    const Load expected = load(dir.file("names.sql"));
    ASSERT_EQ(expected.exitCode, 0) << expected.out;
    for (const auto& run : kRuns) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(run, " ")));
        const std::string formatted = Format(run, dir.file("names.sql"));
        WriteBytes(dir.file("formatted.sql"), formatted);
        EXPECT_EQ(load(dir.file("formatted.sql")), expected) << formatted;
    }
}

TEST(KeywordNames, MariaDbKeepsEveryNameAfterEachKeywordCase)
{
    if (Env("KDN2_MYSQL_HOST").empty()) {
        if (Env("CI") == "true") FAIL() << "MYSQL test server was not started";
        GTEST_SKIP() << "MYSQL test server not started (run through ./test.sh)";
    }
    const std::map<std::string, std::string> env = {{"MYSQL_PWD", Env("KDN2_MYSQL_PASSWORD")}};
    const std::string client = fmt::format("-h {} -P {} -u {} --skip-ssl", Env("KDN2_MYSQL_HOST"),
                                           Env("KDN2_MYSQL_PORT"), Env("KDN2_MYSQL_USER"));
    const std::string db = fmt::format("kdn2_names_{}", static_cast<long>(getpid()));
    auto load = [&](const std::string& script) {
        const ProgramResult r = Shell(fmt::format("{{ echo 'drop database if exists {0}; create database {0}; use "
                                                  "{0};'; cat '{1}'; }} | mariadb {2} 2>&1",
                                                  db, script, client),
                                      env);
        const ProgramResult names = Shell(
            fmt::format("mariadb {0} -e \"select table_name, column_name from information_schema.columns where "
                        "table_schema = '{1}' order by binary table_name, ordinal_position; select table_name, "
                        "index_name, column_name from information_schema.statistics where table_schema = '{1}' order "
                        "by binary table_name, binary index_name, seq_in_index; select trigger_name, "
                        "event_object_table from information_schema.triggers where trigger_schema = '{1}' order by "
                        "1\"",
                        client, db),
            env);
        return Load{r.exitCode, r.out, names.out};
    };
    TempDir dir;
    WriteBytes(dir.file("names.sql"), kShared + kMariaDb);
    const Load expected = load(dir.file("names.sql"));
    ASSERT_EQ(expected.exitCode, 0) << expected.out;
    for (const auto& run : kRuns) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(run, " ")));
        const std::string formatted = Format(run, dir.file("names.sql"));
        WriteBytes(dir.file("formatted.sql"), formatted);
        EXPECT_EQ(load(dir.file("formatted.sql")), expected) << formatted;
    }
    Shell(fmt::format("mariadb {} -e 'drop database if exists {}'", client, db), env);
}

} // namespace
