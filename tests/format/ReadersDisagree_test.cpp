// Text that the readers of a script take differently, through both modes' written output: a # MySQL reads as a
// comment where PostgreSQL reads an operator, sqlite3 command lines, block comments PostgreSQL nests. Whatever either
// reader needs must survive; each case is judged by the reference lexers of both readers.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/MySqlTokens.h"
#include "format/SqlTokens.h"
#include "sqltext/uSqlFormat.h"
#include "support/ProgramRunner.h"

namespace {

using kdn2::test::MySqlTokens;
using kdn2::test::ProgramResult;
using kdn2::test::RunInProcess;
using kdn2::test::SqlTokens;

constexpr const char* kModes[] = {"/FORMATSQL", "/FORMATSQLLINE"};

std::string Format(const char* mode, const std::string& in, const std::vector<std::string>& more = {})
{
    std::vector<std::string> args = {mode};
    args.insert(args.end(), more.begin(), more.end());
    const ProgramResult r = RunInProcess(args, in);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return r.out;
}

// Mended: without backslash evidence a # inside a line was code, and the line break after it was dropped or moved:
// MariaDB then read the next line as comment text (delete ... # old rows + where ... deleted every row). From such a
// # to its line's end the text is written as read, and the line break stays; PostgreSQL's # operators keep meaning
// what they meant.
TEST(ReadersDisagree, HashThatMySqlReadsAsACommentKeepsItsLine)
{
    struct Case {
        std::string in;
        std::string kept; // written byte for byte in both modes
    };
    const Case cases[] = {
        {"delete from t # remove old rows\nwhere created < 5;\n", "# remove old rows\n"},
        {"select a + # plus\n b from t # all?\n", "# plus\n"},
        {"select a + b from t # all?\nwhere x = 1;\n", "# all?\n"},
        {"select a#b, c\nfrom t;\n", "a#b, c\n"},               // # inside a word
        {"select 1# no blank\n, 2 from t;\n", "1# no blank\n"}, // glued to a number
        {"update t set a = b #>> '{x}' , c = 2\nwhere d;\n", "#>> '{x}' , c = 2\n"},
        {"select a<#>b, c\nfrom t;\n", "a<#>b, c\n"}, // inside a PostgreSQL operator
        {"select a =# c\n, b from t;\n", "=# c\n"},
        {"select * from #tmp where x = 1\nand y = 2;\n", "#tmp where x = 1\n"},
        {"select #{id}, b\nfrom t;\n", "#{id}, b\n"},
        // A literal the code reading opens on the line runs on: written as read up to where both read code again.
        {"select a # it's\nfrom t where b = 'x';\nselect  2; -- '\nselect  3;\n",
         "# it's\nfrom t where b = 'x';\nselect  2; -- '\n"},
    };
    for (const Case& c : cases) {
        for (const char* mode : kModes) {
            SCOPED_TRACE(std::string(mode) + " " + ::testing::PrintToString(c.in));
            const std::string out = Format(mode, c.in);
            EXPECT_NE(out.find(c.kept), std::string::npos) << ::testing::PrintToString(out);
            EXPECT_EQ(MySqlTokens(out), MySqlTokens(c.in)) << ::testing::PrintToString(out);
            EXPECT_EQ(SqlTokens(out), SqlTokens(c.in)) << ::testing::PrintToString(out);
        }
    }
    // Read as MySQL (told, or guessed from its backslashes), # is a comment anywhere, also inside an operator.
    for (const char* mode : kModes) {
        const std::string in = "select a =# c\n, b from t where x = 'it\\'s';\n";
        for (const std::string& out : {Format(mode, in), Format(mode, in, {"/BackslashEscape=True"})})
            EXPECT_EQ(MySqlTokens(out), MySqlTokens(in)) << ::testing::PrintToString(out);
    }
}

// Mended: a sqlite3 command line (.bail on) at a statement's start was joined with the comment after it, or cut
// into .bail and an SQL word on. It stands on a line of its own as read; a "." first on a line inside a statement
// is still SQL.
TEST(ReadersDisagree, SqliteCommandLinesStayAsRead)
{
    struct Case {
        std::string in;
        std::vector<std::string> lines; // lines of the output in both modes
    };
    const Case cases[] = {
        {".bail on\n-- Disable foreign keys\nPRAGMA foreign_keys = 0;\n", {".bail on", "-- Disable foreign keys"}},
        {"select 1;\n.mode csv\n.headers on\nselect 2;\n", {".mode csv", ".headers on"}},
        {"/* c */\n.print 'a  b'\nselect 1;\n", {".print 'a  b'"}},
        // A quote the SQL reading opens on the command line runs on: written as read until it closes.
        {".print it's\nselect 'x';\nselect  2;\n", {".print it's", "select 'x';"}},
    };
    for (const Case& c : cases) {
        for (const char* mode : kModes) {
            SCOPED_TRACE(std::string(mode) + " " + ::testing::PrintToString(c.in));
            const std::string out = "\n" + Format(mode, c.in);
            for (const std::string& line : c.lines)
                EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << ::testing::PrintToString(out);
        }
    }
    // Inside a statement a "." first on a line is SQL: select t -- c + .col is t.col.
    for (const char* mode : kModes) {
        const std::string in = "select t -- c\n.col from t;\n";
        EXPECT_EQ(SqlTokens(Format(mode, in)), SqlTokens(in)) << mode;
    }
}

// Mended: a block comment was ended at its first "*/" always, so /* a /* b */ ' c */ 'z' became ... ' z ' and
// PostgreSQL, which nests comments, stored ' z '. Where the readings disagree the whole span is written as read.
TEST(ReadersDisagree, NestedBlockCommentsAreWrittenAsRead)
{
    struct Case {
        std::string in;
        std::string kept;
    };
    const Case cases[] = {
        {"select /* a /* b */ ' c */ 'z';\n", "/* a /* b */ ' c */ 'z';"},
        {"select /* a /* b */ c , d */ x,y from t;\n", "/* a /* b */ c , d */"},
        {"select 1 /* a\n/* b */\n-- c */ , 2 from t;\n", "/* a\n/* b */\n-- c */"},
        {"/* x /* y */ z */select a,b from t;\n", "/* x /* y */ z */"},
        {"select a, /* x /* y */ z */\nb from t;\n", "/* x /* y */ z */"},
    };
    for (const Case& c : cases) {
        for (const char* mode : kModes) {
            for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"/CommentAfterNoSpace=Yes"}}) {
                SCOPED_TRACE(std::string(mode) + " " + ::testing::PrintToString(c.in));
                const std::string out = Format(mode, c.in, more);
                EXPECT_NE(out.find(c.kept), std::string::npos) << ::testing::PrintToString(out);
                // The readers that end a comment at its first "*/" see what they saw.
                EXPECT_EQ(SqlTokens(out), SqlTokens(c.in)) << ::testing::PrintToString(out);
                EXPECT_EQ(MySqlTokens(out), MySqlTokens(c.in)) << ::testing::PrintToString(out);
            }
        }
    }
    // Commas and AND/OR move across line comments on request, never across such a span: they would move into the
    // comment for one reader. The code keeps its order, and so do the comments.
    auto codeAndComments = [](const std::string& sql) {
        std::vector<std::string> code, comments;
        for (auto& t : SqlTokens(sql)) (t.rfind("--", 0) == 0 || t.rfind("/*", 0) == 0 ? comments : code).push_back(t);
        code.insert(code.end(), comments.begin(), comments.end());
        return code;
    };
    const std::string in = "select a, -- c\n/* x /* y */ , z */ b from t where p and -- d\n/* e /* f */ or */ q;\n";
    for (const char* pos : {"/CommaPosition=After", "/CommaPosition=Before"}) {
        for (const char* andOr : {"/AndOrPosition=After", "/AndOrPosition=Before"}) {
            const std::string out = Format("/FORMATSQL", in, {"/ChangeCommaComment=True", pos, andOr});
            EXPECT_EQ(codeAndComments(out), codeAndComments(in)) << ::testing::PrintToString(out);
        }
    }
}

// Mended: under /KeywordCaseOption=UpperCase, /FORMATSQLLINE glued @NAMESPACE@ to into @NAMESPACE@TO; no mode joins
// tokens that the input set apart. And a keyword standing where a name stands keeps a name's case: MariaDB on Linux
// reads table COMMENT as another table than comment.
TEST(ReadersDisagree, KeywordCaseNeitherJoinsTokensNorRenamesTables)
{
    struct Case {
        std::string in;
        std::string line; // /FORMATSQLLINE /KeywordCaseOption=UpperCase
    };
    const Case cases[] = {
        {"grant all on x to @NAMESPACE@ to foo", "GRANT ALL ON x TO @NAMESPACE@ TO foo"},
        {"select @ @x, @ 'y', x. 5, t. col", "SELECT @ @x, @ 'y', x. 5, t. col"},
        {"select a@b, x.y@link", "SELECT a@b, x.y@link"},
        {"select comment.id, c.comment from comment c join comment on 1=1",
         "SELECT comment.id, c.comment FROM comment c JOIN comment ON 1 = 1"},
        {"insert into comment values (1)", "INSERT INTO comment VALUES (1)"},
        {"update comment set a = 1", "UPDATE comment SET a = 1"},
        {"create table if not exists comment (a int references comment (id) on update set null)",
         "CREATE TABLE IF NOT EXISTS comment (a INT REFERENCES comment (id) ON UPDATE SET NULL)"},
        // The column added is a name too: MariaDB and SQLite would store COMMENT.
        {"alter table user add column comment int", "ALTER TABLE user ADD COLUMN comment INT"},
        {"delete from only comment", "DELETE FROM ONLY comment"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format("/FORMATSQLLINE", c.in, {"/KeywordCaseOption=UpperCase"}), c.line + "\n") << c.in;
        // The layout writes the same words.
        EXPECT_EQ(SqlTokens(Format("/FORMATSQL", c.in, {"/KeywordCaseOption=UpperCase"})), SqlTokens(c.line)) << c.in;
    }
}

} // namespace

namespace kdn2 {
namespace {

// Random text of the pieces MySQL and PostgreSQL read differently (# anywhere, comments holding "/*") among SQL
// words, operators, quotes and line breaks, through both formatters as the modes call them without switches: MySQL's
// tokens and the code reading's tokens come out as they went in. Text guessed to be MySQL (its quotes close only
// with # comments) is read as MySQL alone and left out here.
TEST(ReadersDisagree, RandomTextKeepsBothReadersTokens)
{
    static const char* const kPieces[] = {
        "select", "from",  "where", "and",    "or",      "case", "when", "end", "as", "on", "join", "group",
        "by",     "limit", "go",    "values", "a",       "b1",   "E",    "N",   "列", "#t", "x",    "y2",
        "'",      "\"",    "`",     "(",      ")",       "{",    "}",    "#{",  ",",  ";",  ":",    "@",
        "?",      ".",     "-",     "-- c\n", "/*",      "*/",   "/",    "*",   "+",  "=",  "<",    ">",
        "!",      "~",     "|",     "&",      "#",       " # ",  "#>",   "<#>", "a#", "%",  "^",    " ",
        " ",      "\n",    "\r\n",  "\t",     "/* x */", ".b",   "\n.",  "'x'",
    };
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> length(1, 50);
    const int rounds =
        std::getenv("KDN2_FORMAT_FUZZ_ROUNDS") ? std::atoi(std::getenv("KDN2_FORMAT_FUZZ_ROUNDS")) : 3000;
    int checked = 0;
    for (int n = 0; n < rounds; ++n) {
        std::string in;
        for (int k = length(rng); k > 0; --k) in += kPieces[piece(rng)];
        // MySQL reads "--" as a comment only before a blank, the formatters always: that is no matter of these
        // readers' disagreement.
        bool bareDashes = false;
        for (size_t k = in.find("--"); k != std::string::npos; k = in.find("--", k + 1))
            bareDashes |= k + 2 >= in.size() || in[k + 2] != ' ';
        if (bareDashes || GuessBackSlashEscape(in)) continue;
        ++checked;
        TSqlFormatOptions o;
        o.BackSlashUnsure = true;
        o.ChangeCommaComment = n % 2 == 0;
        o.CommaPosition = n % 4 < 2 ? scpBefore : scpAfter;
        const std::string line = FormatSqlOneLine(in, 1, TextLength(in), sfcNoproc, sfcNoproc, sfqNone, false, false,
                                                  ssmNone, ssmNone, true);
        const std::string laidOut = FormatSql(in, 0, o);
        // The modes end what they write with a line break: the blanks at the text's end count for nothing, also
        // where a reader reads them inside a literal left open.
        auto trimmed = [](std::string t) {
            while (!t.empty() && std::string_view(" \t\r\n").find(t.back()) != std::string_view::npos) t.pop_back();
            return t;
        };
        // Moving commas across line comments, on request, changes where they stand among the comments only.
        auto apart = [&](std::vector<std::string> tokens) {
            if (!o.ChangeCommaComment) return tokens;
            std::vector<std::string> code, comments;
            for (auto& t : tokens)
                (t.rfind("--", 0) == 0 || t.rfind("/*", 0) == 0 || t.rfind("#", 0) == 0 ? comments : code).push_back(t);
            code.push_back("|");
            code.insert(code.end(), comments.begin(), comments.end());
            return code;
        };
        const auto mysql = test::MySqlTokens(trimmed(in));
        const auto code = test::SqlTokens(in);
        ASSERT_EQ(test::MySqlTokens(trimmed(line)), mysql) << ::testing::PrintToString(in);
        ASSERT_EQ(test::SqlTokens(line), code) << ::testing::PrintToString(in);
        ASSERT_EQ(apart(test::MySqlTokens(trimmed(laidOut))), apart(mysql)) << ::testing::PrintToString(in);
        ASSERT_EQ(apart(test::SqlTokens(laidOut)), apart(code)) << ::testing::PrintToString(in);
    }
    EXPECT_GT(checked, rounds / 4);
}

} // namespace
} // namespace kdn2
