// The one-line and multi-line SQL formatters: exact layouts of their rules and of the mended edge cases, robustness
// on bad input, and the promise that formatting keeps every token.
#include "support/TestPaths.h"
#include "sqltext/uSqlFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/uSysUtils.h"
#include "base/uTextFile.h"
#include "format/MySqlTokens.h"
#include "format/SqlTokens.h"
#include "support/SqlScriptGenerator.h"

namespace kdn2 {
namespace {

namespace fs = std::filesystem;
using test::SqlTokens;

struct OneLineCase {
    const char* input;
    const char* expected;
    TSqlFormatCase keywordCase = sfcNoproc;
    TSqlFormatCase identifierCase = sfcNoproc;
    int quote = sfqNone;
    int commaMode = ssmNone;
    int andOrMode = ssmNone;
    bool commentAfterNoSpace = false;
};

std::string OneLine(const OneLineCase& c)
{
    const std::string_view in = c.input;
    return FormatSqlOneLine(in, 1, TextLength(in), c.keywordCase, c.identifierCase, c.quote, c.commentAfterNoSpace,
                            false, c.commaMode, c.andOrMode);
}

std::string OneLine(std::string_view in)
{
    return FormatSqlOneLine(in, 1, TextLength(in), sfcNoproc, sfcNoproc, sfqNone, false, false, ssmNone, ssmNone);
}

TEST(FormatSqlOneLine, BlanksFollowTokenClasses)
{
    const OneLineCase cases[] = {
        {"select  a ,b\nfrom t", "select a, b from t"},
        {"a=-1", "a = - 1"},
        {"count ( * )", "count(*)"},
        {"x IN(1,2)", "x IN (1, 2)"},
        {"CAST(x AS int), left(a, 1), f (x)", "CAST(x AS int), left(a, 1), f(x)"},
        {"N'abc'", "N'abc'"},
        {"where a=:p1", "where a = :p1"},
        {"SELECT @var", "SELECT @var"},
        {"x.y@link", "x.y@link"},
        {"a = ?", "a = ? "},
        {"where a = #{id} and b = ${x.y} and c = {fn  now()}", "where a = #{id} and b = ${x.y} and c = {fn  now()}"},
        {"a<>b and c<=d and e||f", "a <> b and c <= d and e || f"},
        {"select * from t where (a)", "select * from t where (a)"},
        {"select t.* , 'x' 'y' from t", "select t.*, 'x' 'y' from t"},
        // Blanks the input set around a dot stay: 1 . 5 is no 1.5, x. 5 no x.5.
        {"select 1 . 5, x. 5, 1.5", "select 1 . 5, x. 5, 1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c), c.expected) << c.input;
}

TEST(FormatSqlOneLine, LineBreaksSurviveOnlyWhereSqlNeedsThem)
{
    const OneLineCase cases[] = {
        {"select a -- c\n  from t", "select a -- c\r\nfrom t"},
        {"select a -- c\r\nfrom t", "select a -- c\r\nfrom t"},
        {"/* c */select 1", "/* c */\r\nselect 1"},
        {"/* c */ select 1", "/* c */\r\nselect 1"}, // no blank left before the break
        {"select /* c */ 1", "select /* c */ 1"},
        {"select /* c */1", "select /* c */1"},
        {"select /* c */ 1", "select /* c */1", sfcNoproc, sfcNoproc, sfqNone, ssmNone, ssmNone, true},
        {"select 1;select 2", "select 1;\r\nselect 2"},
        {"select f(a;b)", "select f(a ; b)"},
        {"select 1\n/\nselect 2", "select 1\r\n/\r\nselect 2"},
        // A "/" line ends the statement and any bracket it left open: the semicolon after it ends the next one.
        {"select (1\n/\nselect 2;select 3", "select (1\r\n/\r\nselect 2;\r\nselect 3"},
        {"select 1\n  /  \nselect 2", "select 1\r\n/\r\nselect 2"},
        {"select 1\ngo\nselect 2", "select 1\r\ngo\r\nselect 2"},
        {"select go from t", "select go from t"},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c), c.expected) << c.input;
}

TEST(FormatSqlOneLine, CaseAndQuoteOptions)
{
    const OneLineCase cases[] = {
        {"Select Col From Tab", "SELECT col FROM tab", sfcUpperCase, sfcLowerCase},
        {"Select Col From Tab", "select COL from TAB", sfcLowerCase, sfcUpperCase},
        {"Select Col From Tab", "SELECT COL FROM TAB", sfcUpperCase, sfcUpperCase},
        // Numbers keep their letters: 0X1F is no hexadecimal literal on MySQL.
        {"select 0x1f, 1e5 from t", "SELECT 0x1f, 1e5 FROM T", sfcUpperCase, sfcUpperCase},
        {"select 列名 from t", "select \"列名\" from t", sfcNoproc, sfcNoproc, sfqDoubleQuote},
        {"select 列名 from t", "select [列名] from t", sfcNoproc, sfcNoproc, sfqBracket},
        {"select 列名 from t", "select `列名` from t", sfcNoproc, sfcNoproc, sfqBackQuote},
        {"select 1, a_b, \"x y\" from t", "select 1, a_b, \"x y\" from t", sfcNoproc, sfcNoproc, sfqDoubleQuote},
        // Only names that hold a non-ASCII character are quoted.
        {"select $1 % 2, #tmp, $$x$$ from t", "select $1 % 2, #tmp, $$x$$ from t", sfcNoproc, sfcNoproc,
         sfqDoubleQuote},
        {"select $1列 from t", "select $1列 from t", sfcNoproc, sfcNoproc, sfqDoubleQuote},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c), c.expected) << c.input;
}

std::string InCase(const std::string& word, TSqlFormatCase c)
{
    if (c == sfcUpperCase) return UpperCase(word);
    return c == sfcLowerCase ? LowerCase(word) : word;
}

// A keyword naming a column, an index or a constraint where a list of them stands keeps the case of names, in both
// formatters and for every pair of case options; elsewhere the same keyword takes the keywords' case. Each case gives
// the text with its keywords in lower case and the line written with upper-case keywords; the other pairs follow from
// it: a word that line changed is a keyword, any other word a name. Each group is also laid out alone (a short
// limit), since that is where the layout once re-cased it without the statement around it.
TEST(FormatSqlOneLine, KeywordsNamingColumnsInListsKeepTheCaseOfNames)
{
    struct Case {
        const char* input;
        const char* upper; // /FORMATSQLLINE /KeywordCaseOption=UpperCase
    };
    const Case cases[] = {
        {"create table Job (JobId int primary key, Level int, Comment text, Date date, Path text, Value int, User "
         "text)",
         "CREATE TABLE Job(JobId INT PRIMARY KEY, Level INT, Comment text, Date DATE, Path text, Value INT, User "
         "text)"},
        // MySQL's keys and indexes against SQLite's columns called key and index.
        {"create table if not exists db (Host char(60), User char(32), key varchar(10), index int, primary key "
         "/*Host*/ (Host, User), key User (User), unique key Date (Date, Level), index (Level), fulltext Path (Path), "
         "constraint Value foreign key (Value) references Other (Value) on delete cascade)",
         "CREATE TABLE IF NOT EXISTS db(Host CHAR (60), User CHAR (32), key VARCHAR (10), index INT, PRIMARY KEY "
         "/*Host*/ (Host, User), KEY User (User), UNIQUE KEY Date (Date, Level), INDEX (Level), fulltext Path (Path), "
         "CONSTRAINT Value FOREIGN KEY (Value) REFERENCES Other(Value) ON DELETE CASCADE)"},
        {"create table kv (key text primary key, value blob, unique (key, value))",
         "CREATE TABLE kv(key text PRIMARY KEY, value BLOB, UNIQUE (key, value))"},
        {"create table `q` (`Level` int, Date int, \"Time\" int, Zone int)",
         "CREATE TABLE `q` (`Level` INT, Date INT, \"Time\" INT, Zone INT)"},
        {"alter table Job add Time int, add column if not exists Zone int after Level, change Comment Section text, "
         "modify Date date, drop column Path, drop index User, drop foreign key Action, drop primary key, "
         "add index Level (Level), add constraint Key unique (Zone)",
         "ALTER TABLE Job ADD Time INT, ADD COLUMN IF NOT EXISTS Zone INT AFTER Level, change Comment Section text, "
         "MODIFY Date DATE, DROP COLUMN Path, DROP INDEX User, DROP FOREIGN KEY Action, DROP PRIMARY KEY, "
         "ADD INDEX Level (Level), ADD CONSTRAINT Key UNIQUE (Zone)"},
        {"alter table Job rename column Level to Size, rename to Session",
         "ALTER TABLE Job rename COLUMN Level TO Size, rename TO Session"},
        {"alter table Job add (Action int, Domain text)", "ALTER TABLE Job ADD (Action INT, Domain text)"},
        {"insert into Job (Level, Comment, Date) values (1, 'x', current_date)",
         "INSERT INTO Job(Level, Comment, Date) VALUES (1, 'x', CURRENT_DATE)"},
        {"insert Job (Level) values (2)", "INSERT Job(Level) VALUES (2)"},
        {"create unique index Date on Job (Date, Level desc, Path(10))",
         "CREATE UNIQUE INDEX Date ON Job(Date, Level DESC, Path (10))"},
        {"select * from a join b using (Date, Level)", "SELECT * FROM a JOIN b USING (Date, Level)"},
        {"with recursive c (Level, Value) as (select 1, 2) select * from c",
         "WITH RECURSIVE c(Level, Value) AS (SELECT 1, 2) SELECT * FROM c"},
        {"create view V (Level, Comment) as select 1, 2", "CREATE VIEW V(Level, Comment) AS SELECT 1, 2"},
        // Brackets that hold no names keep the keywords' case inside.
        {"create table t (a int default (current_date) check (a > 0), b date); select a from t where a in (null)",
         "CREATE TABLE t(a INT DEFAULT (CURRENT_DATE) CHECK (a > 0), b DATE);\r\nSELECT a FROM t WHERE a IN (NULL)"},
    };
    const std::pair<TSqlFormatCase, TSqlFormatCase> pairs[] = {{sfcUpperCase, sfcNoproc},
                                                               {sfcLowerCase, sfcNoproc},
                                                               {sfcUpperCase, sfcLowerCase},
                                                               {sfcLowerCase, sfcUpperCase}};
    for (const Case& c : cases) {
        const std::string_view in = c.input;
        auto oneLine = [&](TSqlFormatCase keywords, TSqlFormatCase identifiers) {
            return FormatSqlOneLine(in, 1, TextLength(in), keywords, identifiers, sfqNone, false, false, ssmNone,
                                    ssmNone);
        };
        EXPECT_EQ(oneLine(sfcUpperCase, sfcNoproc), c.upper);
        const std::vector<std::string> words = SqlTokens(in), upper = SqlTokens(c.upper);
        ASSERT_EQ(words.size(), upper.size()) << c.upper;
        for (const auto& [keywords, identifiers] : pairs) {
            std::vector<std::string> expected = words;
            for (size_t k = 0; k < words.size(); ++k) {
                const char first = words[k][0];
                if (upper[k] != words[k])
                    expected[k] = InCase(words[k], keywords);
                else if (std::isalpha(static_cast<unsigned char>(first)) || first == '_')
                    expected[k] = InCase(words[k], identifiers);
            }
            SCOPED_TRACE(::testing::Message() << c.input << " / " << keywords << identifiers);
            EXPECT_EQ(SqlTokens(oneLine(keywords, identifiers)), expected);
            for (const int groupLimit : {1, 1000}) {
                TSqlFormatOptions o;
                o.KeywordCaseOption = keywords;
                o.IdentifierCaseOption = identifiers;
                o.ParenthesesLineFeedPos = groupLimit;
                EXPECT_EQ(SqlTokens(FormatSql(in, 0, o)), expected) << groupLimit;
            }
        }
    }
}

TEST(FormatSqlOneLine, SeparatorsMoveAcrossLineComments)
{
    const OneLineCase cases[] = {
        {"select a, -- c\nb from t", "select a -- c\r\n, b from t", sfcNoproc, sfcNoproc, sfqNone, ssmAfterComment},
        {"select a, -- c\n-- d\nb from t", "select a -- c\r\n-- d\r\n, b from t", sfcNoproc, sfcNoproc, sfqNone,
         ssmAfterComment},
        {"select a -- c\n, b from t", "select a , -- c\r\nb from t", sfcNoproc, sfcNoproc, sfqNone, ssmBeforeComment},
        {"where a = 1 -- c\nand b = 2", "where a = 1 and -- c\r\nb = 2", sfcNoproc, sfcNoproc, sfqNone,
         ssmBeforeComment},
        {"where a = 1 and -- c\nb = 2", "where a = 1 -- c\r\nand b = 2", sfcNoproc, sfcNoproc, sfqNone, ssmNone,
         ssmAfterComment},
        {"where a = 1 OR /* c */ b = 2", "where a = 1 /* c */ OR b = 2", sfcNoproc, sfcLowerCase, sfqNone, ssmNone,
         ssmAfterComment},
        // Nothing held back is lost, or commented out, at the end of the text.
        {"select a, -- c", "select a -- c\r\n, ", sfcNoproc, sfcNoproc, sfqNone, ssmAfterComment},
        {"select a, -- c\n/* d", "select a -- c\r\n, /* d ", sfcNoproc, sfcNoproc, sfqNone, ssmAfterComment},
        {"where a = 1 and /* d", "where a = 1 and /* d ", sfcNoproc, sfcNoproc, sfqNone, ssmNone, ssmAfterComment},
        // An AND moved in front of one comment is not held back behind the next as well.
        {"where a = 1 -- c\nand -- d\nb = 2", "where a = 1 and -- c\r\n-- d\r\nb = 2", sfcNoproc, sfcNoproc, sfqNone,
         ssmBeforeComment, ssmAfterComment},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c), c.expected) << c.input;
}

TEST(FormatSqlOneLine, FormatsOnlyTheStretchButWholeQuotes)
{
    const std::string_view sql = "select f( 'a  b' ,x ) from t";
    EXPECT_EQ(FormatSqlOneLine(sql, 9, 21, sfcNoproc, sfcNoproc, 0, false, false, 0, 0), "('a  b', x)");
    EXPECT_EQ(FormatSqlOneLine(sql, 11, 12, sfcNoproc, sfcNoproc, 0, false, false, 0, 0), "'a  b'");
    EXPECT_EQ(FormatSqlOneLine(sql, 5, 4, sfcNoproc, sfcNoproc, 0, false, false, 0, 0), "");
}

// Mended: each of these changed what the SQL means.
TEST(FormatSqlOneLine, KeepsTokensWhole)
{
    const OneLineCase cases[] = {
        // A signed exponent stays with its number.
        {"select 1e-5, 1.5E+3, .5e-3, x-1e-5 from t", "select 1e-5, 1.5E+3, .5e-3, x - 1e-5 from t"},
        {"select .5, a+.5", "select .5, a + .5"},
        {"select 1e-5列, 1e-1e列", "select 1e-5列, 1e-1e列"},
        // A string prefix stays glued to its literal; E'..' takes backslash escapes.
        {"select E'it\\'s  x', X'FF', B'101', U&'d\\0061t', N'x'",
         "select E'it\\'s  x', X'FF', B'101', U&'d\\0061t', N'x'"},
        {"select e'a\\'' ||'b'", "select e'a\\'' || 'b'"},
        {"select N 'x', date '2020-01-01'", "select N 'x', date '2020-01-01'"},
        // Multi-character operators stay whole, and characters apart stay apart.
        {"a!~b and a~*b and a!~*b and a<@ b and a@>b", "a !~ b and a ~* b and a !~* b and a <@ b and a @> b"},
        {"a?|b and a?&b and a->b and a->>b", "a ?| b and a ?& b and a -> b and a ->> b"},
        // From a # on, MySQL reads a comment: the rest of the line stays as written, # operators and all.
        {"a#>b and a#>>b and a?|b", "a#>b and a#>>b and a?|b"},
        {"a||b and a<=>b and f(a=>1) and x:=1", "a || b and a <=> b and f(a => 1) and x := 1"},
        {"select x::int, '{}'::jsonb, data#>'{a}', d#-'{b}'", "select x::int, '{}'::jsonb, data#>'{a}', d#-'{b}'"},
        {"a< =b and c/ *d", "a < = b and c / * d"},
        // A "/" that does not stand alone on its line divides.
        {"select a\n/ b from t", "select a / b from t"},
        {"select a\n/b", "select a / b"},
    };
    for (const auto& c : cases) EXPECT_EQ(OneLine(c), c.expected) << c.input;
}

std::string Lines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* l : lines) {
        if (!text.empty()) text += "\r\n";
        text += l;
    }
    return text + "\r";
}

// Mended: operators off a fixed list were split into others (a <-> b became a < -> b), which PostgreSQL refuses.
// Both modes keep a run of operator characters whole; the token check reads runs as PostgreSQL does.
TEST(FormatSqlOneLine, OperatorRunsStayOneOperator)
{
    const OneLineCase cases[] = {
        {"select a <-> b, g ~= h, a ?- b, a -|- b, a ^@ b, a @-@ b",
         "select a <-> b, g ~= h, a ?- b, a -|- b, a ^@ b, a @-@ b"},
        {"select a<->b, g~=h, a?-b, a-|-b", "select a <-> b, g ~= h, a ?- b, a -|- b"},
        {"ORDER BY geom <-> $2 LIMIT 1", "ORDER BY geom <-> $2 LIMIT 1"},
        {"CREATE OPERATOR ~= (procedure = f)", "CREATE OPERATOR ~= (procedure = f)"},
        {"x|>>y and a&&b and p<<|q and c&<d", "x |>> y and a && b and p <<| q and c &< d"},
        // A trailing sign splits off only from a run of + - * / < > = alone.
        {"a=-1 and a<-1 and a*-b", "a = - 1 and a < - 1 and a * - b"},
        {"a!=-1 and a~-b", "a !=- 1 and a ~- b"},
        // A comment ends the run before it.
        {"a+--c\nb", "a + --c\r\nb"},
        {"a</*c*/b", "a < /*c*/b"},
        // A variable glued to the operator before it stays glued: =@id on SQL Server, <@ on PostgreSQL.
        {"a<@b and id=@id and @@rowcount and @join", "a <@b and id =@id and @@rowcount and @join"},
        {"d#-'{b}' and x#<y", "d#-'{b}' and x#<y"},
        {"a<#>b\nand b", "a<#>b\r\nand b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OneLine(c), c.expected) << c.input;
        EXPECT_EQ(SqlTokens(FormatSql(c.input)), SqlTokens(c.input)) << c.input;
    }
}

// Mended: a dollar-quoted text was read as words and quotes, so $$it's$$ became $$it 's$$ and the apostrophe
// swallowed the rest of the script.
TEST(FormatSql, DollarQuotedTextsAreLiterals)
{
    const std::string_view in = "select $$it's$$ as a; select 2";
    EXPECT_EQ(OneLine(in), "select $$it's$$ as a;\r\nselect 2");
    EXPECT_EQ(FormatSql(in), Lines({"select", "  $$it's$$ as a; ", "", "select", "  2"}));

    const std::string body = "create function f() returns int as $body$\n"
                             "begin  -- it's (\n  return  1;\nend $body$ language plpgsql;\nselect a,b from t";
    for (const auto& out : {OneLine(body), FormatSql(body)}) {
        EXPECT_NE(out.find("$body$\nbegin  -- it's (\n  return  1;\nend $body$"), std::string::npos) << out;
        EXPECT_EQ(SqlTokens(out), SqlTokens(body));
    }
    EXPECT_NE(FormatSql(body).find("select\r\n  a\r\n  , b"), std::string::npos);

    // The alignment pass leaves a line comment inside a multi-line one where it stands.
    TSqlFormatOptions o;
    o.AlignColumn = true;
    const std::string aligned = "select $q$a\n-- not moved\n$q$ as x, b as y -- moved\nfrom t";
    const std::string out = FormatSql(aligned, 0, o);
    EXPECT_NE(out.find("$q$a\n-- not moved\n$q$"), std::string::npos) << out;
    EXPECT_EQ(SqlTokens(out), SqlTokens(aligned));

    // $1, a$$b and an unclosed $$ are no literals.
    EXPECT_EQ(OneLine("select $1,a$$b, $$x"), "select $1, a$$b, $$x");
}

// MySQL strings take backslash escapes; a script that only reads right with them is read with them.
TEST(FormatSql, BackslashEscapesAreGuessedFromTheQuotes)
{
    struct Case {
        const char* sql;
        bool escapes;
    };
    const Case cases[] = {
        {"select CONCAT('Can\\'t create database ', '/var/lib/mysql/x.ibd') from t", true},
        {"select 'a\\\\', 'b'", false}, // closes either way
        {"select 'it''s', \"x\" from t", false},
        {"select 'unclosed", false},       // open either way
        {"select E'it\\'s'", false},       // E'..' escapes anyway
        {"-- it's\nselect 'a\\'b'", true}, // comments hold no quotes
        {"select $$it's$$, 'a\\'b'", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(GuessBackSlashEscape(c.sql), c.escapes) << c.sql;

    const std::string mysql = "select CONCAT('Can\\'t create database ', '/var/lib/mysql/x.ibd') as m, a/b from t";
    TSqlFormatOptions o;
    o.BackSlashEscape = true;
    const std::string out = FormatSql(mysql, 0, o);
    EXPECT_NE(out.find("'Can\\'t create database '"), std::string::npos) << out;
    EXPECT_NE(out.find("'/var/lib/mysql/x.ibd'"), std::string::npos) << out;
    EXPECT_EQ(SqlTokens(out, true), SqlTokens(mysql, true));
    EXPECT_EQ(SqlTokens(FormatSqlOneLine(mysql, 1, TextLength(mysql), sfcNoproc, sfcNoproc, sfqNone, false, true,
                                         ssmNone, ssmNone),
                        true),
              SqlTokens(mysql, true));
}

// Mended: every nested CASE indented one step more, so 8,000 levels made a 0.2 MB script 192 MB; CASE nesting is
// capped like that of groups.
TEST(FormatSql, DeepCaseNestingStaysBounded)
{
    const int depth = 2000;
    std::string in = "select ";
    for (int k = 0; k < depth; ++k) in += "case when a" + std::to_string(k) + " = 1 then ";
    in += "0";
    for (int k = 0; k < depth; ++k) in += " else 1 end";
    in += " from t";
    const std::string out = FormatSql(in);
    EXPECT_LT(out.size(), 20 * in.size());
    EXPECT_EQ(SqlTokens(out), SqlTokens(in));
    // The levels within the cap are laid out as before.
    EXPECT_EQ(FormatSql("select case when a then case when b then 1 end end from t"),
              Lines({"select", "  case ", "    when a ", "      then case ", "      when b ", "        then 1 ",
                     "      end ", "    end ", "from", "  t"}));
}

TEST(FormatSql, EmptyTextIsOneCarriageReturn)
{
    EXPECT_EQ(FormatSql(""), "\r");
    EXPECT_EQ(FormatSql(" \r\n\t"), "\r");
}

TEST(FormatSql, BaseIndentShiftsEveryLevel)
{
    EXPECT_EQ(FormatSql("select a, b from t", 4),
              Lines({"    select", "      a", "      , b ", "    from", "      t"}));
}

TEST(FormatSql, WideCharactersCountTwoColumns)
{
    TSqlFormatOptions o;
    o.LineFeedPos = 10;
    EXPECT_EQ(FormatSql("select aaaa + b", 0, o), Lines({"select", "  aaaa + b"}));
    EXPECT_EQ(FormatSql("select ああああ + b", 0, o), Lines({"select", "  ああああ +", "   b"}));
}

// Mended: the width check cut tokens such as N'..', 1.5, ::int and f( apart.
TEST(FormatSql, BreaksLongLinesOnlyAtBlanks)
{
    TSqlFormatOptions o;
    o.LineFeedPos = 3;
    const std::string out = FormatSql("select x||N'xyz', 1.5E+3::numeric, count(x), t.col from t", 0, o);
    EXPECT_EQ(out, Lines({"select", "  x || ", "  N'xyz'", "  , 1.5E+3::numeric", "  , count(x)", "  , t.col", "from",
                          "  t"}));
}

// Mended: the alignment pass moved a "--" inside a literal or a block comment that spans lines.
TEST(FormatSql, AlignmentLeavesMultiLineLiteralsAndCommentsAlone)
{
    TSqlFormatOptions o;
    o.AlignColumn = true;
    o.LineCommentPos = 60;
    const std::string in = "select 'x\n -- not a comment as y' as a, /* z\n -- no */ b as bb -- yes\nfrom t";
    const std::string out = FormatSql(in, 0, o);
    EXPECT_NE(out.find("'x\n -- not a comment as y'"), std::string::npos) << out;
    EXPECT_NE(out.find("/* z\n -- no */"), std::string::npos) << out;
    const size_t comment = out.find("-- yes");
    ASSERT_NE(comment, std::string::npos) << out;
    EXPECT_EQ(comment - (out.rfind('\n', comment) + 1), 59u) << out;
    EXPECT_EQ(SqlTokens(out), SqlTokens(in));
}

TEST(FormatSql, ESringsSpanningQuotesStayOneLiteral)
{
    // Read without backslash escapes the literal would end early and the layout would move blanks inside it.
    const std::string in = "select E'a\\'  (b' as x, (select 1) from t";
    const std::string out = FormatSql(in);
    EXPECT_NE(out.find("E'a\\'  (b'"), std::string::npos) << out;
    EXPECT_EQ(SqlTokens(out), SqlTokens(in));
}

TEST(FormatSql, DeepNestingFallsBackToOneLine)
{
    const int depth = 50000;
    const std::string in = "select " + std::string(depth, '(') +
                           "aaaaaaaaaa + bbbbbbbbbb + cccccccccc + dddddddddd + " + "eeeeeeeeee" +
                           std::string(depth, ')') + " from t";
    const std::string out = FormatSql(in);
    EXPECT_EQ(SqlTokens(out), SqlTokens(in));
    // The unclosed form too, and the one-line pass over both.
    const std::string open = "select " + std::string(depth, '(') + std::string(200, 'x');
    EXPECT_EQ(SqlTokens(FormatSql(open)), SqlTokens(open));
    EXPECT_EQ(SqlTokens(OneLine(in)), SqlTokens(in));
}

TEST(FormatSql, BadInputComesOutAsFarAsItGoes)
{
    const std::string cases[] = {
        "select 'unclosed from t where a = 1", "select \"unclosed from t",
        "select a /* unclosed comment from t", "select a from t where x in (1, 2",
        "select a) from t where b = 1)",       "select case when a then b from t",
        "/*%end*/ /*END*/ /*%END*/ select 1",  std::string("sel\0ect \xff\xfe a\x01 from \x80t", 22),
    };
    for (const auto& in : cases) {
        const std::string out = FormatSql(in);
        EXPECT_EQ(SqlTokens(out), SqlTokens(in)) << in;
        EXPECT_EQ(SqlTokens(OneLine(in)), SqlTokens(in)) << in;
    }
    EXPECT_NE(FormatSql("select 'a  b").find("'a  b"), std::string::npos);
}

// Formats with options that change only the layout.
std::vector<TSqlFormatOptions> LayoutOptionSets()
{
    std::vector<TSqlFormatOptions> sets(7);
    sets[1].CommaPosition = scpAfter;
    sets[1].AndOrPosition = scpAfter;
    sets[1].IndentType = true;
    sets[2].AlignColumn = true;
    sets[2].DoubleIndent = true;
    sets[2].IndependentSemicolon = true;
    sets[3].LineFeedPos = 8;
    sets[3].ParenthesesLineFeedPos = 4;
    sets[3].LineCommentPos = -1;
    sets[4].CommentAfterNoSpace = true;
    sets[4].BlockCommentIndependentLine = false;
    sets[4].JoinOnLineEnd = true;
    sets[5].LineFeedPos = 0;
    sets[5].ParenthesesLineFeedPos = 0;
    sets[5].AlignColumn = true;
    sets[5].LineCommentPos = 2;
    sets[6].IndentWidth = -3;
    sets[6].AlignColumn = true;
    return sets;
}

TEST(FormatSql, RandomTextKeepsItsTokens)
{
    static const char* const kPieces[] = {
        "select", "from",  "where",  "and",    "or",    "between", "case", "when",      "then",    "else", "end",
        "as",     "on",    "left",   "join",   "outer", "group",   "by",   "order",     "limit",   "go",   "distinct",
        "with",   "start", "values", "insert", "into",  "union",   "set",  "using",     "a",       "b1",   "E",
        "N",      "U",     "X",      "列",     "#t",    "$1",      "$$",   "1",         "2.5",     "1e",   ".5",
        "'",      "\"",    "`",      "[",      "]",     "(",       ")",    "{",         "}",       "#{",   ",",
        ";",      ":",     "@",      "?",      ".",     "-",       "--",   "/*",        "*/",      "/",    "*",
        "+",      "=",     "<",      ">",      "!",     "~",       "|",    "&",         "#",       "%",    "^",
        "\\",     " ",     " ",      " ",      "\n",    "\r\n",    "\t",   "/*%if c*/", "/*END*/", "<->",  "~=",
        "?-",     "-|-",   "^@",     "@@",     "$q$",   "$$x",
    };
    std::mt19937 rng(20240607);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 60);
    const auto sets = LayoutOptionSets();
    const int rounds =
        std::getenv("KDN2_FORMAT_FUZZ_ROUNDS") ? std::atoi(std::getenv("KDN2_FORMAT_FUZZ_ROUNDS")) : 3000;
    for (int n = 0; n < rounds; ++n) {
        std::string in;
        for (int k = length(rng); k > 0; --k) in += kPieces[piece(rng)];
        const auto expected = SqlTokens(in);
        ASSERT_EQ(SqlTokens(OneLine(in)), expected) << in;
        ASSERT_EQ(SqlTokens(FormatSql(in, 0, sets[n % sets.size()])), expected)
            << in << "\noption set " << n % sets.size();
    }
}

// Moving commas, AND and OR across comments may change where they stand among the comments, nothing else: the
// other tokens keep their order, and so do the comments.
struct TMovedTokens {
    std::vector<std::string> code, comments;
    bool operator==(const TMovedTokens&) const = default;
};

TMovedTokens SplitComments(std::string_view sql)
{
    TMovedTokens t;
    for (auto& token : SqlTokens(sql)) {
        const bool comment = token.rfind("--", 0) == 0 || token.rfind("/*", 0) == 0;
        (comment ? t.comments : t.code).push_back(std::move(token));
    }
    return t;
}

void PrintTo(const TMovedTokens& t, std::ostream* os)
{
    *os << ::testing::PrintToString(t.code) << " / " << ::testing::PrintToString(t.comments);
}

TEST(FormatSql, SeparatorMovesKeepEveryToken)
{
    static const char* const kPieces[] = {
        "select", "from",     "where", "a",     "b",     "1",    "=",      "(",        ")",     ";",
        ",",      ", ",       "and",   " and ", "OR",    " or ", "-- c\n", "-- d\r\n", " -- e", "/* f */",
        "/*g*/",  "/* h\n*/", " ",     "\n",    "\r\n",  "'x'",  "go",     "\n/\n",    "--",    "/*",
        "*/",     "'",        "\"",    "[",     "]",     "{",    "}",      "#{",       "E",     "N",
        "-",      "/",        "case",  "end",   "limit", "on",   "join",   "@",        ":",     "?",
    };
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 40);
    const int modes[][2] = {{ssmBeforeComment, ssmBeforeComment},
                            {ssmBeforeComment, ssmAfterComment},
                            {ssmAfterComment, ssmBeforeComment},
                            {ssmAfterComment, ssmAfterComment}};
    const int rounds =
        std::getenv("KDN2_FORMAT_FUZZ_ROUNDS") ? std::atoi(std::getenv("KDN2_FORMAT_FUZZ_ROUNDS")) : 3000;
    for (int n = 0; n < rounds; ++n) {
        std::string in;
        for (int k = length(rng); k > 0; --k) in += kPieces[piece(rng)];
        const auto expected = SplitComments(in);
        const auto& m = modes[n % std::size(modes)];
        const std::string where =
            ::testing::PrintToString(in) + "\nmodes " + std::to_string(m[0]) + std::to_string(m[1]);
        ASSERT_EQ(SplitComments(
                      FormatSqlOneLine(in, 1, TextLength(in), sfcNoproc, sfcNoproc, sfqNone, false, false, m[0], m[1])),
                  expected)
            << where;
        TSqlFormatOptions o;
        o.ChangeCommaComment = true;
        o.CommaPosition = m[0] == ssmBeforeComment ? scpAfter : scpBefore;
        o.AndOrPosition = m[1] == ssmBeforeComment ? scpAfter : scpBefore;
        ASSERT_EQ(SplitComments(FormatSql(in, 0, o)), expected) << where;
    }
}

// Real scripts: DDL, DML, procedural bodies, PostgreSQL operators, Japanese names.
TEST(FormatSql, CorpusKeepsItsTokens)
{
    const fs::path dir = fs::path(kdn2::test::TestDataDir()) / "format" / "corpus";
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".sql") continue;
        const std::string in = ReadFileBytes(entry.path().string());
        all += in + "\n";
        const auto expected = SqlTokens(in);
        EXPECT_EQ(SqlTokens(OneLine(in)), expected) << entry.path();
        for (const auto& o : LayoutOptionSets()) EXPECT_EQ(SqlTokens(FormatSql(in, 0, o)), expected) << entry.path();
    }
    ASSERT_GT(all.size(), 5000u);
    // All of it as one script, several times over.
    std::string big;
    for (int k = 0; k < 8; ++k) big += all;
    const auto expected = SqlTokens(big);
    EXPECT_EQ(SqlTokens(OneLine(big)), expected);
    EXPECT_EQ(SqlTokens(FormatSql(big)), expected);
}

// A large script: generated DDL, DML and queries with the corpus (procedural bodies, operators, Japanese names)
// woven in, formatted whole in both modes with the default options.
TEST(FormatSql, LargeGeneratedScriptKeepsItsTokens)
{
    const fs::path dir = fs::path(kdn2::test::TestDataDir()) / "format" / "corpus";
    std::vector<std::string> corpus;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".sql") corpus.push_back(ReadFileBytes(entry.path().string()) + "\n");
    ASSERT_FALSE(corpus.empty());
    test::SqlScriptGenerator generator;
    std::string big;
    for (int k = 0; k < 20; ++k) big += generator.Script(50000) + corpus[static_cast<size_t>(k) % corpus.size()];
    ASSERT_GT(big.size(), 1000000u);
    const auto expected = SqlTokens(big);
    EXPECT_EQ(SqlTokens(OneLine(big)), expected);
    EXPECT_EQ(SqlTokens(FormatSql(big)), expected);
}

// Given a writer, the layout hands on the lines it is done with as it goes, so that a large script's layout is not
// held whole: what it wrote and what it returns are FormatSql's text, whatever the options; aligned columns take the
// whole text, so nothing goes out before the end. The reading tells how far it has come, forward only, and the
// text's end once, before any line goes out, and never before it is done: the caller lets go of the script by it.
TEST(FormatSql, FinishedLinesGoToTheWriter)
{
    test::SqlScriptGenerator generator;
    const std::string generated = generator.Script(400000);
    std::string shortStatements;
    for (int k = 0; k < 12000; ++k) shortStatements += "select a" + std::to_string(k) + " from t; -- note\n";
    struct Case {
        const char* name;
        const std::string& sql;
        bool align, tabs, independentSemicolon;
        std::string_view lineEnd;
    };
    const Case cases[] = {
        {"generated", generated, false, false, false, "\r\n"},
        {"generated, tabs and LF", generated, false, true, false, "\n"},
        {"short statements with comments", shortStatements, false, false, true, "\r\n"},
        {"aligned", generated, true, false, false, "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSqlFormatOptions o;
        o.AlignColumn = c.align;
        o.IndentType = c.tabs;
        o.IndependentSemicolon = c.independentSemicolon;
        o.LineEnd = c.lineEnd;
        std::string written;
        size_t pieces = 0;
        std::vector<size_t> passed;
        std::string sql = c.sql; // scribbled over once said read: a reading after that would show in the text
        const std::string rest = FormatSqlPassing(
            sql, 0, o,
            [&](size_t offset) {
                passed.push_back(offset);
                if (offset == sql.size()) std::fill(sql.begin(), sql.end(), '?');
            },
            [&](std::string_view piece) {
                EXPECT_FALSE(passed.empty() || passed.back() != sql.size())
                    << "a line went out before the end was read";
                written += piece;
                ++pieces;
            });
        EXPECT_TRUE(written + rest == FormatSql(c.sql, 0, o)) << "not FormatSql's text";
        ASSERT_FALSE(passed.empty());
        EXPECT_TRUE(std::is_sorted(passed.begin(), passed.end()));
        EXPECT_EQ(std::count(passed.begin(), passed.end(), sql.size()), 1);
        EXPECT_EQ(passed.back(), sql.size());
        if (c.align) {
            EXPECT_EQ(pieces, 0u);
        } else {
            EXPECT_GT(pieces, 1u);
            EXPECT_LT(rest.size() * 4, written.size());
        }
    }
}

// Both formatters as the modes run them without /BackslashEscape: the reading guessed, and where it stays unsure,
// every stretch the two readings dispute written as it stands.
struct TBothOutputs {
    std::string layout, oneLine;
};

TBothOutputs FormatBoth(std::string_view sql, std::string_view lineEnd = "\r\n")
{
    TSqlFormatOptions o;
    o.BackSlashEscape = GuessBackSlashEscape(sql);
    o.BackSlashUnsure = true;
    o.LineEnd = lineEnd;
    return {FormatSql(sql, 0, o), FormatSqlOneLine(sql, 1, TextLength(sql), sfcNoproc, sfcNoproc, sfqNone, false,
                                                   o.BackSlashEscape, ssmNone, ssmNone, true, lineEnd)};
}

// Mended: a CR LF inside a literal came out as LF and an LF as CR LF, which changes the stored value. The bytes of
// quoted texts, dollar quotes and block comments are theirs; every other line break is the formatter's own.
TEST(FormatSql, LineBreaksInsideLiteralsAndCommentsAreKeptAsRead)
{
    struct Case {
        const char* sql;
        const char* kept;
    };
    const Case cases[] = {
        {"insert into t values ('a\r\nb');\nselect 1;", "'a\r\nb'"},
        {"insert into t values ('a\nb');\r\nselect 1;", "'a\nb'"},
        {"insert into t values ('a\rb');", "'a\rb'"},
        {"select \"x\r\ny\" from t", "\"x\r\ny\""},
        {"select $$a\nb\r\nc$$ from t", "$$a\nb\r\nc$$"},
        {"select E'a\\\r\nb' from t", "E'a\\\r\nb'"},
        {"select 1 /* a\r\nb */ from t\n-- c\r\nwhere x", "/* a\r\nb */"},
        {"select a from t where b in ('x\r\ny', 'z')", "'x\r\ny'"}, // a short group, written by the one-line pass
    };
    for (const Case& c : cases) {
        for (const std::string_view lineEnd : {std::string_view("\n"), std::string_view("\r\n")}) {
            const TBothOutputs out = FormatBoth(c.sql, lineEnd);
            for (std::string text : {out.layout, out.oneLine}) {
                SCOPED_TRACE(testing::PrintToString(text));
                const size_t at = text.find(c.kept);
                ASSERT_NE(at, std::string::npos) << c.sql;
                text.erase(at, std::string_view(c.kept).size());
                if (!text.empty() && text.back() == '\r') text.pop_back(); // FormatSql's closing CR
                // What is left holds the formatter's line breaks only: all of them lineEnd.
                for (size_t k = 0; k < text.size(); ++k) {
                    if (text[k] == '\r') {
                        EXPECT_EQ(lineEnd, "\r\n") << c.sql;
                    }
                    if (text[k] == '\n' && lineEnd == "\r\n") {
                        EXPECT_TRUE(k > 0 && text[k - 1] == '\r') << c.sql;
                    }
                }
            }
        }
    }
}

// Mended: with /BackslashEscape unset, a script whose quotes balance both ways ('it\'s' twice) was read without
// escapes, so the text between two of them was laid out as code: blanks went into the literals and a ";" into a
// string. Now neither reading sees a literal changed: compared by a plain lexer and by MySQL's rules.
TEST(FormatSql, DisputedBackslashReadingsChangeNoLiteral)
{
    const char* cases[] = {
        "insert into t values ('it\\'s','X');\ninsert into t values ('it\\'s','X');\n",
        "select \"d\\\"e\" from t;\nselect \"f\\\"g\",1 from t;\n",
        "insert into t values ('a\\'b -- c', 'd');\ninsert into t values ('e\\'f',  'g');\n",
        "select 'x\\'', (1,2), '/* y' from t; select '*/\\'' , ( 3 ) from u where a = 'b';\n",
        "select 'C:\\path\\', 'x' ,y from t;\nselect ' \\' ', 'z' from t;\n",
        "select 'a\\\\' , 'b' from t where c = 'x\\'y' and d='z\\\\';\n",
    };
    for (const char* sql : cases) {
        const TBothOutputs out = FormatBoth(sql);
        const bool mysql = GuessBackSlashEscape(sql);
        for (const std::string& text : {out.layout, out.oneLine}) {
            EXPECT_EQ(test::MySqlTokens(text), test::MySqlTokens(sql)) << sql << "\n" << text;
            if (!mysql) {
                EXPECT_EQ(SqlTokens(text), SqlTokens(sql)) << sql << "\n" << text;
            }
        }
    }
}

// Mended: # comments of MySQL scripts were read as code: a comment line swallowed the next statement under
// /FORMATSQLLINE, /FORMATSQL cut "#PREPARE stmt FROM @str;" into comment and code, and an apostrophe in one opened a
// string. A # first on its line is a comment in any script, anywhere else only where the script reads as MySQL.
TEST(FormatSql, HashCommentsStayComments)
{
    struct Case {
        const char* sql;
        bool mysql; // run as /BackslashEscape=True; otherwise as without the switch
    };
    const Case cases[] = {
        {"# note\nselect 3 from t;", false},
        {"select 1;\n#PREPARE stmt FROM @str;\n#EXECUTE stmt;\nselect 2 from t where a in (1,\n# x)\n2);", false},
        {"# don't\nselect 'x' , 'y' from t;", false},
        {"select a -- it's\n#  isn't\n from t where b = ' c';", false},
        {"insert into hx values(1); # don't forget\ninsert into hx values(2);", true},
        {"select a#comment\n, b from t # it's\nwhere c = 'd';", true},
    };
    for (const Case& c : cases) {
        TBothOutputs out = FormatBoth(c.sql);
        if (c.mysql) {
            TSqlFormatOptions o;
            o.BackSlashEscape = true;
            out = {FormatSql(c.sql, 0, o), FormatSqlOneLine(c.sql, 1, TextLength(c.sql), sfcNoproc, sfcNoproc, sfqNone,
                                                            false, true, ssmNone, ssmNone)};
        }
        for (const std::string& text : {out.layout, out.oneLine})
            EXPECT_EQ(test::MySqlTokens(text), test::MySqlTokens(c.sql)) << c.sql << "\n" << text;
    }

    // PostgreSQL's # operators inside a line stay operators, on the same line.
    const std::string pg = "select a # b, j #- '{x}', j #>> '{a,b}', '#' from t where x#>y";
    const TBothOutputs out = FormatBoth(pg);
    EXPECT_EQ(SqlTokens(out.oneLine), SqlTokens(pg));
    EXPECT_EQ(out.oneLine.find_first_of("\r\n"), std::string::npos) << out.oneLine;
    EXPECT_EQ(SqlTokens(out.layout), SqlTokens(pg));
}

// A statement and a name in it that both modes must write whole, as one run of its characters.
struct NameCase {
    const char* sql;
    const char* name;
};

template <size_t N>
void ExpectNamesWhole(const NameCase (&cases)[N])
{
    for (const NameCase& c : cases) {
        const TBothOutputs out = FormatBoth(c.sql);
        for (const std::string& text : {out.layout, out.oneLine}) {
            EXPECT_NE(text.find(c.name), std::string::npos) << c.sql << "\n" << text;
            EXPECT_EQ(test::MySqlTokens(text), test::MySqlTokens(c.sql)) << c.sql << "\n" << text;
        }
    }
}

// Mended: a doubled quote inside a quoted name, as dumps write a name that holds its quote character, was taken for
// two names side by side, and the blank written between them made other names: "M ""T""" became "M " "T" "".
TEST(FormatSql, DoubledQuotesInNamesStayOneName)
{
    const NameCase cases[] = {
        {"insert into public.\"M \"\"T\"\"\" values (1);", "public.\"M \"\"T\"\"\""},
        {"select \"a\"\"b\" from t", "\"a\"\"b\""},
        {"select \"\"\"\"\"\" as q from t", "\"\"\"\"\"\""},
        {"DROP TABLE IF EXISTS `Mixed ``T`` 表`;\nselect 1;", "`Mixed ``T`` 表`"},
        {"insert into `a``` values ('it\\'s'), ('it\\'s');", "`a```"},
        {"select U&\"d\"\"t\" from t", "U&\"d\"\"t\""},
    };
    ExpectNamesWhole(cases);
}

// A keyword after a dot is part of a dotted name (a MySQL user variable may hold dots): no clause breaks it off.
TEST(FormatSql, KeywordsAfterADotStayInTheirName)
{
    const NameCase cases[] = {
        {"select @sys.statement_performance_analyzer.limit from t", "@sys.statement_performance_analyzer.limit"},
        {"set @sys.x.from = 5;", "@sys.x.from"},
        {"select t.limit, a.from from t limit 3", "a.from"},
        {"select s.t.where from s.t where s.t.order = 1 order by 1", "s.t.order"},
    };
    ExpectNamesWhole(cases);
}

// Where # is code (a # b, #>>, #tmp) and a backslash no meta-command, the layout never writes either first on a line,
// where formatted again or run by psql it would begin a comment or a meta-command line. Nor does a group that begins
// with one read it as such, nor a bracket in a meta-command line close a group, nor a separator move in front of a #
// comment that is one only first on its line.
TEST(FormatSql, CodeNeverBeginsALineWhereItWouldReadAsAComment)
{
    const TSqlFormatOptions defaults;
    TSqlFormatOptions unindented;
    unindented.IndentWidth = -3;
    TSqlFormatOptions narrow = unindented;
    narrow.LineFeedPos = 0;
    TSqlFormatOptions aligned;
    aligned.AlignColumn = true;
    TSqlFormatOptions movedBefore;
    movedBefore.ChangeCommaComment = true;
    movedBefore.CommaPosition = scpAfter;
    struct Case {
        const char* sql;
        const TSqlFormatOptions& options;
    };
    const Case cases[] = {
        {"select 6 # 3, j #>> '{a}', j #- '{b}' from t", narrow},
        {"select a from #tmp where ##g.b = 1 and c = \\d", unindented},
        {"select f(#tmp.a, #tmp.b, #tmp.c, #tmp.d, #tmp.e, #tmp.f, #tmp.g) from t", unindented},
        {"select f(#tmp.a, #tmp.b, #tmp.c, #tmp.d, #tmp.e, #tmp.f, #tmp.g) from t", defaults},
        {"select 1;  #x + 1", defaults},
        {"select (a123456789, b123456789, c123456789, d123456789,\n\\echo b)\nc, d) from t", defaults},
        {"\\echo a -- b\nselect x as y -- z\nfrom t;", aligned},
        {"select a\n# c\n, b from t", movedBefore},
    };
    // The lines that begin with # or a backslash: a lone operator there reads as a comment of the same text.
    auto marked = [](std::string_view text) {
        std::vector<std::string> lines;
        for (std::string& line : SplitLines(text))
            if (!line.empty() && (line[0] == '#' || line[0] == '\\')) lines.push_back(std::move(line));
        return lines;
    };
    for (const Case& c : cases) {
        const std::string layout = FormatSql(c.sql, 0, c.options);
        EXPECT_EQ(marked(layout), marked(c.sql)) << c.sql << "\n" << layout;
        EXPECT_EQ(SqlTokens(layout), SqlTokens(c.sql)) << c.sql << "\n" << layout;
        EXPECT_EQ(SqlTokens(layout), SqlTokens(FormatSql(layout, 0, c.options))) << c.sql << "\n" << layout;
        const std::string oneLine = OneLine(c.sql);
        EXPECT_EQ(marked(oneLine), marked(c.sql)) << c.sql << "\n" << oneLine;
        EXPECT_EQ(SqlTokens(oneLine), SqlTokens(c.sql)) << c.sql << "\n" << oneLine;
    }
    const std::string moved = "select a\n# c\n, b from t";
    EXPECT_EQ(SqlTokens(FormatSqlOneLine(moved, 1, TextLength(moved), sfcNoproc, sfcNoproc, sfqNone, false, false,
                                         ssmBeforeComment, ssmBeforeComment)),
              SqlTokens(moved));
}

// Mended: U&"d\0061t" came out as U & "d\0061t", another expression; two literals on two lines (PostgreSQL's one
// continued literal) were joined on one line, a syntax error.
TEST(FormatSql, UnicodeNamesAndContinuedLiteralsKeepTheirShape)
{
    EXPECT_EQ(OneLine("select U&\"d\\0061t\" , U&'\\0061' from t"), "select U&\"d\\0061t\", U&'\\0061' from t");
    EXPECT_NE(FormatSql("select U&\"d!0061t\" UESCAPE '!' from t").find("U&\"d!0061t\""), std::string::npos);

    struct Case {
        const char* sql;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"select 'a'\n'b';", "'a'", "'b'"},
        {"select E'a\\n'  \r\n   'b' as x from t", "E'a\\n'", "'b'"},
        {"insert into t values (1, 'a' \n 'b', 2)", "'a'", "'b'"},
        {"select 'a' -- c\n'b'", "-- c", "'b'"},
    };
    for (const Case& c : cases) {
        const TBothOutputs out = FormatBoth(c.sql);
        for (const std::string& text : {out.layout, out.oneLine}) {
            const size_t first = text.find(c.first);
            const size_t second = text.find(c.second, first + 1);
            ASSERT_NE(second, std::string::npos) << text;
            const std::string between = text.substr(first + strlen(c.first), second - first - strlen(c.first));
            EXPECT_NE(between.find('\n'), std::string::npos) << c.sql << "\n" << text;
            EXPECT_EQ(SqlTokens(text), SqlTokens(c.sql));
        }
    }
    // Literals on one line stay on one line.
    EXPECT_EQ(OneLine("select 'a' 'b'"), "select 'a' 'b'");
}

// Mended: the first CREATE of every extension script was pulled onto its \echo line and "\echo" became "\ echo".
// psql reads such a line itself, so it stays a line of its own, as written.
TEST(FormatSql, PsqlMetaCommandLinesStandAlone)
{
    const std::string meta1 = "\\echo Use \"CREATE EXTENSION x\" to load this file. \\quit";
    const std::string meta2 = "\\set ON_ERROR_STOP on";
    const std::string meta3 = "\\i  other.sql";
    const std::string sql = meta1 + "\nCREATE FUNCTION f() RETURNS int AS 'select 1' LANGUAGE sql;\n" + meta2 + "\r\n" +
                            meta3 + "\nselect 2 from t;\n";
    const TBothOutputs out = FormatBoth(sql);
    for (const std::string& text : {out.layout, out.oneLine}) {
        const TStringList lines = SplitLines(text);
        for (const std::string& meta : {meta1, meta2, meta3})
            EXPECT_NE(std::find(lines.begin(), lines.end(), meta), lines.end()) << meta << "\n" << text;
        EXPECT_EQ(lines.front(), meta1);
        EXPECT_EQ(lines.at(1).rfind("CREATE", 0), 0u) << text;
    }
}

} // namespace
} // namespace kdn2
