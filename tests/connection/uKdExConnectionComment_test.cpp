// Logical names and remarks out of comments: the split by separator characters and by the regular expression, and
// the table and column dictionaries of each comment mode.
#include "connection/uKdExConnection.h"

#include <gtest/gtest.h>

#include <map>

#include "ConnectionFixture.h"
#include "base/uOption.h"

namespace kdn2 {
namespace {

using test::ConnectionFixture;
using test::WriteBytes;

// Puts the two comment settings back after a test changes them.
class TCommentSettings {
public:
    // Saves both comment settings at construction so the destructor can put them back whatever a
    // test set.
    TCommentSettings() : m_nBits(Option().TableCommentSeparator), m_sPattern(Option().TableCommentSeparatorRegExText) {}
    ~TCommentSettings()
    {
        Option().TableCommentSeparator = m_nBits;
        Option().TableCommentSeparatorRegExText = m_sPattern;
    }
    // The default pattern takes the text before the parentheses as group 1 and the text inside
    // them as group 2.
    void Set(uint32_t bits, std::string pattern = R"((.*)\((.*)\))")
    {
        Option().TableCommentSeparator = bits;
        Option().TableCommentSeparatorRegExText = std::move(pattern);
    }

private:
    uint32_t m_nBits;
    std::string m_sPattern;
};

struct SplitCase {
    uint32_t bits;
    std::string pattern;
    std::string comment;
    std::string lname;
    std::string remark;
};

// Answers the three comment queries from its maps and counts the table-comment and column-detail
// queries, so tests can see what the connection caches and which calls reach the dialect.
class CommentDialect : public TDBVendorOp {
public:
    std::map<std::string, std::string> TableComments;
    std::map<std::string, std::string> ColumnComments;
    int TableCommentQueries = 0;
    int ColumnQueries = 0;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection&, const std::string&) override
    {
        ++TableCommentQueries;
        auto d = std::make_unique<TCommentDictionary>();
        for (const auto& [k, v] : TableComments) d->Put(k, v);
        return d;
    }
    // Builds one INT column per entry with its comment and marks the list as carrying comments.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection&, const std::string&) override
    {
        ++ColumnQueries;
        auto list = std::make_unique<TColumnList>();
        for (const auto& [name, comment] : ColumnComments)
            list->AddColumnInfo(name, "INT", ftInteger, "", -1, -1, false, "", false, "", comment);
        list->WithComment = true;
        return list;
    }
    // Prefixes each comment with "raw ", so a result from this query can be told from one split
    // out of the detail list.
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection&, const std::string&) override
    {
        auto d = std::make_unique<TCommentDictionary>();
        for (const auto& [k, v] : ColumnComments) d->Put(k, "raw " + v);
        return d;
    }
};

class Comments : public ConnectionFixture {
protected:
    void SetUp() override { ConnectWith("__ConnectionType=Internal", &dialect); }
    // The dialect is a member here and is destroyed before the base fixture's connection, so the
    // connection is detached from it first.
    void TearDown() override { conn.SetVendorOp(nullptr); }

    // Copied into std::map so dictionaries compare as sorted key-value pairs.
    static std::map<std::string, std::string> Entries(const TCommentDictionary& d)
    {
        return {d.Items().begin(), d.Items().end()};
    }

    TCommentSettings settings;
    CommentDialect dialect;
};

TEST_F(Comments, SplitOfOneComment)
{
    const std::string re = R"((.*)\((.*)\))";
    // Bits choose the separators. Bit 4 is the colon, as "L:R(x)" shows, 7 adds tab and CR, 8 and
    // 16 select semicolon and comma, and 0x10000000 turns on the pattern. The pattern's first
    // group becomes the logical name and its second the remark. Separator characters are tried
    // before the pattern.
    const SplitCase cases[] = {
        {7, re, "Customer:all customers", "Customer", "all customers"},
        {7, re, "Customer", "Customer", ""},
        {7, re, ":rest", "", "rest"},
        {7, re, "Name: with blank", "Name", " with blank"}, // nothing is trimmed
        {7, re, "Line\r\nnext", "Line", "\nnext"},          // CR LF: the remark starts with the LF
        {7, re, "Tab\tremark", "Tab", "remark"},
        {7, re, "全角：コロン", "全角：コロン", ""}, // a full-width colon is no separator
        {7, re, "a,b;c", "a,b;c", ""},               // comma and semicolon not selected
        {8 | 16, re, "a;b,c", "a", "b,c"},           // the first selected one wins
        {0, re, "a:b", "a:b", ""},
        {0x10000000, re, "Customer(all customers)", "Customer", "all customers"},
        {0x10000000, re, "no parentheses", "no parentheses", ""},
        {0x10000000, re, "CASE(x)", "CASE", "x"},
        {0x10000000, "", "a(b)", "a(b)", ""},                   // regex bit without a pattern
        {0x10000000 | 4, re, "L:R(x)", "L", "R(x)"},            // separator characters come first
        {0x10000000, "^(\\w+)$", "first\nsecond", "first", ""}, // anchors match at line breaks
        {0x10000000, "(a)", "xyz", "xyz", ""},                  // no match: the whole comment stays
    };
    for (const auto& c : cases) {
        settings.Set(c.bits, c.pattern);
        dialect.TableComments = {{"T", c.comment}};
        // Table lists are cached per schema, so the cache is cleared before each case.
        conn.ClearTableListCache();
        EXPECT_EQ(conn.CreateTableLNameList("", cmLNameAndComment)->Get("T"), c.lname) << c.comment;
        EXPECT_EQ(conn.CreateTableCommentList("", cmLNameAndComment)->Get("T"), c.remark) << c.comment;
    }
}

TEST_F(Comments, PositionOfTheFirstSeparator)
{
    settings.Set(7);
    // Returns the 1-based position of the first separator (the colon at index 2 gives 3), and 0
    // when there is none. The pattern bit selects no characters, so it gives 0 too.
    EXPECT_EQ(TKdExConnection::FindLNameSeparator("ab:c\td"), 3);
    EXPECT_EQ(TKdExConnection::FindLNameSeparator("abc"), 0);
    settings.Set(0x10000000);
    EXPECT_EQ(TKdExConnection::FindLNameSeparator("ab:c"), 0);
}

TEST_F(Comments, TableDictionariesByMode)
{
    settings.Set(7);
    dialect.TableComments = {{"A", "Order header:received orders"}, {"B", "Only a name"}, {"C", ":only remark"}};
    using M = std::map<std::string, std::string>;
    // Split mode leaves out empty parts: "Only a name" has no remark and ":only remark" no logical
    // name, so each is missing from one dictionary.
    EXPECT_EQ(Entries(*conn.CreateTableLNameList("", cmLNameAndComment)),
              (M{{"A", "Order header"}, {"B", "Only a name"}}));
    EXPECT_EQ(Entries(*conn.CreateTableCommentList("", cmLNameAndComment)),
              (M{{"A", "received orders"}, {"C", "only remark"}}));
    // The single-purpose modes take the whole comment, and a mode that does not ask for a
    // dictionary returns it empty.
    EXPECT_EQ(Entries(*conn.CreateTableLNameList("", cmLName)), dialect.TableComments);
    EXPECT_EQ(Entries(*conn.CreateTableCommentList("", cmComment)), dialect.TableComments);
    for (TDBCommentMode mode : {cmNone, cmComment}) EXPECT_EQ(conn.CreateTableLNameList("", mode)->Count(), 0);
    for (TDBCommentMode mode : {cmNone, cmLName}) EXPECT_EQ(conn.CreateTableCommentList("", mode)->Count(), 0);
    // Every call above used the empty schema, and the dialect was asked only once.
    EXPECT_EQ(dialect.TableCommentQueries, 1); // cached per schema
    EXPECT_EQ(conn.GetTableLName("A"), "Order header");
    // Lookup is by the exact spelling in the dialect's list, so the quoted name finds nothing.
    EXPECT_EQ(conn.GetTableLName("\"A\""), ""); // spelled differently from the dialect's list
}

TEST_F(Comments, ColumnDictionariesByMode)
{
    settings.Set(7);
    dialect.ColumnComments = {{"ID", "Key:the key"}, {"NAME", "Name"}};
    using M = std::map<std::string, std::string>;
    EXPECT_EQ(Entries(*conn.CreateTableColumnLName("T", cmLNameAndComment)), (M{{"ID", "Key"}, {"NAME", "Name"}}));
    // Unlike the table dictionaries, column remarks keep their empty entries.
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("T", cmLNameAndComment, false)),
              (M{{"ID", "the key"}, {"NAME", ""}})); // empty remarks stay
    EXPECT_EQ(Entries(*conn.CreateTableColumnLName("T", cmLName)), dialect.ColumnComments);
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("T", cmComment, false)), dialect.ColumnComments);
    EXPECT_EQ(conn.CreateTableColumnLName("T", cmNone)->Count(), 0);
    EXPECT_EQ(conn.CreateTableColumnComment("T", cmLName, false)->Count(), 0);
    // In cmNone with the last argument true, the result is the dialect's own column-comment query,
    // unsplit, as its "raw " prefix shows.
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("T", cmNone, true)),
              (M{{"ID", "raw Key:the key"}, {"NAME", "raw Name"}}));
    // All column dictionaries for "T" came from one detail query.
    EXPECT_EQ(dialect.ColumnQueries, 1);
}

TEST_F(Comments, RegexSplitDoesNotCarryARemarkOver)
{
    settings.Set(0x10000000);
    dialect.TableComments = {{"A", "first"}, {"B", "second"}, {"C", "third(remark)"}};
    using M = std::map<std::string, std::string>;
    // Under the pattern a comment that does not match gives no remark, so "first" and "second"
    // leave nothing for a later entry, while column remarks stay as empty strings.
    EXPECT_EQ(Entries(*conn.CreateTableCommentList("", cmLNameAndComment)), (M{{"C", "remark"}}));
    dialect.ColumnComments = {{"X", "x(y)"}, {"Y", "plain"}};
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("T", cmLNameAndComment, false)), (M{{"X", "y"}, {"Y", ""}}));
}

TEST_F(Comments, BadPatternRaisesUntilItIsMended)
{
    settings.Set(0x10000000, "(unclosed");
    dialect.TableComments = {{"A", "x(y)"}};
    // A pattern that does not compile raises on every call, not just once, and the split works
    // again once a valid pattern is set.
    EXPECT_THROW(conn.CreateTableLNameList("", cmLNameAndComment), Exception);
    EXPECT_THROW(conn.CreateTableLNameList("", cmLNameAndComment), Exception);
    settings.Set(0x10000000);
    EXPECT_EQ(conn.CreateTableLNameList("", cmLNameAndComment)->Get("A"), "x");
}

TEST_F(Comments, NoneModeReadsNothing)
{
    conn.CreateTableLNameList("", cmNone);
    conn.CreateTableCommentList("", cmNone);
    conn.CreateTableColumnLName("T", cmNone);
    conn.CreateTableColumnComment("T", cmNone, false);
    // cmNone must not query the dialect from any of these calls.
    EXPECT_EQ(dialect.TableCommentQueries + dialect.ColumnQueries, 0);
}

// Two entities, one named with a schema; attribute fields: logical name, name, type, null rule, key, default, comment.
constexpr const char* kERFile = "# Kd:ER FORMAT:21\n"
                                "# Kd:ER ENCODING:UTF8\n"
                                "\n"
                                "[Manager]\n"
                                "PageInfo=\"Main\",2,\"A4Landscape\",$FFFFFF\n"
                                "\n"
                                "[Entity]\n"
                                "PName=EMP\n"
                                "LName=Employee\n"
                                "Comment=all staff\n"
                                "Page=Main\n"
                                "Field=\"Number\",\"ID\",\"INT\",\"NOT NULL\",0,\"\",\"the key\",$FFFFFFFF,\"\"\n"
                                "Field=\"Name\",\"NAME\",\"VARCHAR(40)\",\"\",,\"\",\"\",$FFFFFFFF,\"\"\n"
                                "Position=\"Main\",100,100\n"
                                "\n"
                                "[Entity]\n"
                                "PName=HR.JOBS\n"
                                "LName=Job\n"
                                "Comment=\n"
                                "Page=Main\n"
                                "Field=\"Code\",\"CODE\",\"INT\",\"NOT NULL\",0,\"\",\"\",$FFFFFFFF,\"\"\n"
                                "Position=\"Main\",300,100\n";

TEST_F(Comments, ERDocumentStandsInForTheDatabase)
{
    // Bit 4 alone, so only the colon separates.
    settings.Set(4);
    const std::string path = m_Dir.file("model.er");
    WriteBytes(path, kERFile);
    // Once loaded, the document's entities answer the comment queries in place of the dialect.
    conn.LoadERObjects(path);
    using M = std::map<std::string, std::string>;
    // Raw comments join the logical name and the comment with a colon, leaving "Job:" for an empty
    // comment.
    EXPECT_EQ(Entries(*conn.CreateTableRawCommentList("")), (M{{"EMP", "Employee:all staff"}, {"HR.JOBS", "Job:"}}));
    // A name without a schema takes the one asked for; the mode does not matter.
    EXPECT_EQ(Entries(*conn.CreateTableLNameList("HR", cmNone)), (M{{"HR.EMP", "Employee"}, {"HR.JOBS", "Job"}}));
    auto remarks = conn.CreateTableCommentList("", cmLName);
    // Entity lookups ignore letter case, so "emp" finds EMP.
    EXPECT_EQ(remarks->Get("emp"), "all staff"); // entity dictionaries ignore letter case
    EXPECT_EQ(Entries(*conn.CreateTableColumnLName("emp", cmNone)), (M{{"ID", "Number"}, {"NAME", "Name"}}));
    // cmComment gives the joined raw text, which only cmLNameAndComment splits at the colon,
    // keeping an empty comment as "".
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("EMP", cmComment, false)),
              (M{{"ID", "Number:the key"}, {"NAME", "Name:"}}));
    EXPECT_EQ(Entries(*conn.CreateTableColumnComment("EMP", cmLNameAndComment, false)),
              (M{{"ID", "the key"}, {"NAME", ""}}));
    EXPECT_EQ(conn.CreateTableColumnComment("EMP", cmNone, false)->Count(), 0);
    EXPECT_EQ(Entries(*conn.CreateTableColumnLName("HR.JOBS", cmLName)), (M{{"CODE", "Code"}}));
    // None of the document's answers reached the dialect.
    EXPECT_EQ(dialect.TableCommentQueries + dialect.ColumnQueries, 0);

    // A table the document does not hold goes to the database.
    dialect.ColumnComments = {{"X", "From:db"}};
    // A table the document lacks falls back to the dialect and is split as usual.
    EXPECT_EQ(Entries(*conn.CreateTableColumnLName("OTHER", cmLNameAndComment)), (M{{"X", "From"}}));

    // An empty path unloads the document so comments come from the dialect again, and a missing
    // file raises.
    conn.LoadERObjects("");
    dialect.TableComments = {{"T", "db:comment"}};
    EXPECT_EQ(Entries(*conn.CreateTableRawCommentList("")), (M{{"T", "db:comment"}}));
    EXPECT_THROW(conn.LoadERObjects(m_Dir.file("missing.er")), Exception);
}

} // namespace
} // namespace kdn2
