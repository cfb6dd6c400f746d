// The generic dialect: name quoting and splitting (quotes inside names included), type names, literals, trimming,
// versions, properties and its catalog answers over the scripted provider.
#include "connection/uDBVendorOp.h"

#include <gtest/gtest.h>

#include "ConnectionFixture.h"
#include "dialects/uDBVendorOp_Oracle.h"

namespace kdn2 {
namespace {

using test::ConnectionFixture;

// Each case gives the schema, table, quote pair, case-sensitivity flag, cascade flag and
// identifier case, then the joined name expected. With case sensitivity on, a part is quoted when
// its letters differ from the identifier case ("scott" under ciUpper) or when it is a reserved
// word ("ORDER", "public"). A part is also quoted when it holds a space or the end quote, which is
// then doubled: "x]y" becomes [x]]y]. With case sensitivity off, "scott.Emp" stays bare, and an
// empty schema yields the table alone.
TEST(SafedFullObjectName, QuotesThePartsThatNeedIt)
{
    struct Case {
        const char* schema;
        const char* table;
        const char* quoteStart;
        const char* quoteEnd;
        bool caseSensitive;
        // In the cascade cases a part that already carries quotes passes through as written, a dot
        // inside them included, so "\"x.y\".Z" is not quoted again.
        bool cascade;
        TCaseIdentifier ci;
        const char* expected;
    } cases[] = {
        {"SCOTT", "EMP", "\"", "\"", true, false, ciUpper, "SCOTT.EMP"},
        {"HR", "ORDER", "\"", "\"", true, false, ciUpper, "HR.\"ORDER\""},
        {"scott", "Emp", "\"", "\"", true, false, ciUpper, "\"scott\".\"Emp\""},
        {"scott", "Emp", "\"", "\"", false, false, ciUpper, "scott.Emp"},
        {"public", "t", "\"", "\"", true, false, ciLower, "\"public\".t"}, // a reserved word
        {"", "my table", "\"", "\"", true, false, ciUpper, "\"my table\""},
        {"", "a\"b", "\"", "\"", true, false, ciUpper, "\"a\"\"b\""},
        {"DBO", "x]y", "[", "]", false, false, ciUpper, "DBO.[x]]y]"},
        {"db", "t`1", "`", "`", true, false, ciLower, "db.`t``1`"},
        {"A", "\"x.y\".Z", "\"", "\"", true, true, ciUpper, "A.\"x.y\".Z"},
        {"", "T", "\"", "\"", true, true, ciUpper, "T"},
        {"\"a\"\"b\"", "C", "\"", "\"", true, true, ciUpper, "\"a\"\"b\".C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDBVendorOp::SafedFullObjectName_(c.schema, c.table, c.quoteStart, c.quoteEnd, c.caseSensitive,
                                                    c.cascade, c.ci, nullptr),
                  c.expected)
            << c.schema << " . " << c.table;
    // The last argument lists names never quoted: "public" is quoted as a reserved word above, but
    // with "PUBLIC" listed it stays bare, so the list matches whatever the letter case.
    const TStringList noQuote{"PUBLIC"};
    EXPECT_EQ(TDBVendorOp::SafedFullObjectName_("public", "T", "\"", "\"", true, false, ciUpper, &noQuote), "public.T");
}

// The name splits at the first dot outside a quote pair: "a.b.c" gives "a" and "b.c", while
// "\"x.y\".z" keeps the quoted dot in the schema. Quotes are removed and a doubled end quote
// becomes one, and spaces around each part are trimmed. Text with no dot is all object, and so is
// "S.", which has nothing after its dot.
TEST(SepalateFullObjectName, SplitsAtTheFirstDotOutsideQuotes)
{
    struct Case {
        const char* full;
        const char* quoteStart;
        const char* quoteEnd;
        const char* schema;
        const char* object;
    } cases[] = {
        {"a.b.c", "\"", "\"", "a", "b.c"},
        {"\"x.y\".z", "\"", "\"", "x.y", "z"},
        {"noschema", "\"", "\"", "", "noschema"},
        {"S.", "\"", "\"", "", "S."},
        {"", "\"", "\"", "", ""},
        {" s . t ", "\"", "\"", "s", "t"},
        {"\"a\"\"b\"", "\"", "\"", "", "a\"b"},
        {"\"O'Neil\".\"a\"\"b\"", "\"", "\"", "O'Neil", "a\"b"},
        {"[dbo].[x]]y]", "[", "]", "dbo", "x]y"},
        {"`db`.`t``1`", "`", "`", "db", "t`1"},
    };
    for (const auto& c : cases) {
        // Both outputs start as "?", so each case proves the function writes them, empty values
        // included.
        std::string schema = "?", object = "?";
        TDBVendorOp::SepalateFullObjectName_(c.full, schema, object, c.quoteStart, c.quoteEnd);
        EXPECT_EQ(schema, c.schema) << c.full;
        EXPECT_EQ(object, c.object) << c.full;
    }
}

// For names holding quotes, an apostrophe, a dot, spaces or mixed case, joining then splitting
// must give the parts back, and joining those again must give the same text.
TEST(SepalateFullObjectName, SplitAndJoinRoundTripIsStable)
{
    const std::pair<const char*, const char*> names[] = {
        {"s", "a\"b"}, {"O'Neil", "t"}, {"x.y", "z"}, {"", "my \"quoted\" table"}, {"Mixed", "Case"}};
    for (const auto& [schema, table] : names) {
        const std::string full =
            TDBVendorOp::SafedFullObjectName_(schema, table, "\"", "\"", true, false, ciUpper, nullptr);
        std::string s, t;
        TDBVendorOp::SepalateFullObjectName_(full, s, t, "\"", "\"");
        EXPECT_EQ(s, schema) << full;
        EXPECT_EQ(t, table) << full;
        EXPECT_EQ(TDBVendorOp::SafedFullObjectName_(s, t, "\"", "\"", true, false, ciUpper, nullptr), full);
    }
}

// "date" maps to ftDate in the generic dialect but to ftDateTime in the Oracle one, and every
// other row agrees. Matching ignores letter case ("DATE", "Numeric"), and a multi-word name is one
// key. A name with a size suffix such as "varchar2(20)", or an unlisted one such as "blob", gives
// ftUnknown.
TEST(DialectBase, TypeNamesToFieldTypes)
{
    TDBVendorOp generic;
    TDBVendorOp_Oracle oracle;
    struct Case {
        const char* name;
        TFieldType generic, oracle;
    } cases[] = {
        {"date", ftDate, ftDateTime},
        {"DATE", ftDate, ftDateTime},
        {"int", ftInteger, ftInteger},
        {"SMALLINT", ftInteger, ftInteger},
        {"character varying", ftString, ftString},
        {"Numeric", ftFloat, ftFloat},
        {"money", ftCurrency, ftCurrency},
        {"timestamp with time zone", ftDateTime, ftDateTime},
        {"time without time zone", ftTime, ftTime},
        {"bool", ftBoolean, ftBoolean},
        {"varchar2(20)", ftUnknown, ftUnknown},
        {"blob", ftUnknown, ftUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generic.FieldTypeNameToFieldType(c.name), c.generic) << c.name;
        EXPECT_EQ(oracle.FieldTypeNameToFieldType(c.name), c.oracle) << c.name;
    }
}

TEST(DialectBase, LiteralsTrimmingAndQuotes)
{
    TDBVendorOp generic;
    // The fraction holds 123456789, yet the time and timestamp literals show ".123", so only the
    // first three digits reach the text.
    const TDateTimeValue v{2024, 1, 31, 13, 5, 7, 123456789};
    EXPECT_EQ(generic.DateToExpression(v), "DATE '2024-01-31'");
    EXPECT_EQ(generic.TimeToExpression(v), "TIME '13:05:07.123'");
    EXPECT_EQ(generic.DateTimeToExpression(v), "TIMESTAMP '2024-01-31 13:05:07.123'");
    // Both an empty byte array and one of 100000 bytes give "null".
    EXPECT_EQ(generic.BinaryToExpression({}), "null");
    EXPECT_EQ(generic.BinaryToExpression(TBytes(100000, 1)), "null");
    // Tab, CR LF and a run of spaces between words each become one space, and both ends are
    // trimmed.
    EXPECT_EQ(TDBVendorOp::TrimString("\ta\r\n  b "), "a b");
    // The apostrophe is doubled while the backslash stays single, because this dialect reports no
    // backslash escaping.
    EXPECT_EQ(generic.QuoteLiteral("O'Neil\\"), "'O''Neil\\'");
    EXPECT_EQ(generic.QuoteCharStart(), "\"");
    EXPECT_EQ(generic.QuoteCharEnd(), "\"");
    EXPECT_EQ(generic.CaseIdentifier(), ciUpper);
    EXPECT_FALSE(generic.BackSlashEscape());
    EXPECT_TRUE(generic.IsAsyncSupport());
    // The generic dialect knows no row-limit query: it recognizes none and writes an empty string
    // instead of a rewritten one.
    EXPECT_FALSE(generic.IsRowLimitQuery("select 1"));
    EXPECT_EQ(generic.ToRowLimitQuery("select 1", 10), "");
}

class BackslashDialect : public TDBVendorOp {
public:
    BackslashDialect() { m_bBackSlashEscape = true; }
};

TEST(DialectBase, OneEscapingHelperFollowsTheBackslashRule)
{
    BackslashDialect dialect;
    // With the flag set the same QuoteLiteral doubles the backslash as well as the apostrophe:
    // "a'b\\c" gives 'a''b\\\\c'.
    EXPECT_EQ(dialect.QuoteLiteral("a'b\\c"), "'a''b\\\\c'");
}

using DialectOverProvider = ConnectionFixture;

TEST_F(DialectOverProvider, VersionsProviderNameAndProperties)
{
    TDBVendorOp generic;
    backend->DatabaseProperties = {{"DBMS Name", std::string("Scripted DB")},
                                   {"Password", std::string("secret")},
                                   {"EncryptionKey", std::string("k")},
                                   {"DBMS Version", int64_t{12}}};
    ConnectWith("Provider=SQLOLEDB.1;User ID=scott", &generic);
    struct Version {
        const char* text;
        const char* major;
        int number;
    } versions[] = {{"12.2.0.1.0", "12", 12}, {"Unknown", "Unknown", -1}, {"", "", -1}, {"8", "8", 8}};
    for (const auto& v : versions) {
        // The version changes after connecting and each answer follows it, so both calls read it
        // anew each time.
        backend->RDBMSVersion = v.text;
        EXPECT_EQ(generic.GetRDBMSMajorVersion(conn), v.major) << v.text;
        EXPECT_EQ(generic.GetRDBMSMajorVersionNo(conn), v.number) << v.text;
    }
    // The full provider keeps its ".1" suffix, while GetProvider drops it; the current schema
    // comes from the User ID entry.
    EXPECT_EQ(TDBVendorOp::GetFullProvider(conn), "SQLOLEDB.1");
    EXPECT_EQ(conn.GetProvider(), "SQLOLEDB");
    EXPECT_EQ(generic.GetCurrentSchema(conn), "scott");
    EXPECT_EQ(generic.GetDatabasePropertyString(conn, "DBMS Name"), "Scripted DB");
    EXPECT_EQ(generic.GetDatabasePropertyString(conn, "DBMS Version"), "12");
    // A secret name asked in any letter case reads as empty, so "password" matches the stored
    // "Password" and still answers nothing.
    for (const char* secret : {"password", "PASSWORD", "EncryptionKey"})
        EXPECT_EQ(generic.GetDatabasePropertyString(conn, secret), "") << secret;
    conn.Disconnect();
    ConnectWith("__ConnectionType=Internal", &generic);
    EXPECT_EQ(conn.GetProvider(), "");
}

TEST_F(DialectOverProvider, ValidateDriverAndIsSupport)
{
    TDBVendorOp generic;
    ConnectWith("__ConnectionType=Internal", &generic);
    EXPECT_TRUE(generic.ValidateDriver(conn));
    EXPECT_TRUE(generic.ValidateDriver(conn));
    // Schema support follows the provider's schema list: false while the list is empty, true once
    // it holds "public".
    EXPECT_FALSE(conn.IsSupport(dbfSchema));
    backend->Schemas = {"public"};
    EXPECT_TRUE(conn.IsSupport(dbfSchema));
    EXPECT_FALSE(conn.IsSupport(dbfSchemaColumnListDictionary));
    // With the dialect removed, the connection reports no support even though schemas exist.
    conn.SetVendorOp(nullptr);
    EXPECT_FALSE(conn.IsSupport(dbfSchema));
    int unknown = 0;
    // Exactly two log lines over the calls above name the database as unknown.
    for (const auto& line : InfoLines()) unknown += line == "I|DB : Unknown";
    EXPECT_EQ(unknown, 2);
}

TEST_F(DialectOverProvider, ColumnsOfAnEmptyQueryRetryWithTheQuotedName)
{
    TDBVendorOp generic;
    // The bare name fails as a query, while the name quoted by the dialect's rules returns two
    // columns and no rows, so the column list must come from that second query.
    backend->OnError("select * from a\"b where 0=1", "syntax error");
    backend->OnRows("select * from \"a\"\"b\" where 0=1", {"ID", "Name"}, {});
    // The key is stored under the quoted spelling, so primary keys are looked up with the quoted
    // name too.
    backend->PrimaryKeys["\"a\"\"b\""] = "ID";
    ConnectWith("__ConnectionType=Internal", &generic);
    const auto columns = conn.CreateTableColumnList("a\"b");
    ASSERT_EQ(columns->Count(), 2);
    EXPECT_EQ(columns->GetColumnInfo(1).Name, "Name");
    // A column read from an empty result carries "(String)" as its type and -1 as its scale.
    EXPECT_EQ(columns->GetColumnInfo(1).DataType, "(String)");
    EXPECT_EQ(columns->GetColumnInfo(1).nScale, -1);
    EXPECT_EQ(columns->PrimaryKeys, "ID");

    // A table that cannot be read at all has no columns, and no error.
    EXPECT_EQ(conn.CreateTableColumnList("missing")->Count(), 0);
}

TEST_F(DialectOverProvider, TableSourceAndGetSource)
{
    TDBVendorOp generic;
    TColumnInfo id;
    id.Name = "ID";
    id.DataType = "INTEGER";
    id.IsNotNull = true;
    TColumnInfo order = id;
    order.Name = "Order";
    order.DataType = "VARCHAR(10)";
    order.IsNotNull = false;
    order.DefalutValue = "'x'";
    TColumnInfo upperOrder = order;
    upperOrder.Name = "ORDER";
    TColumnInfo quoted = order;
    quoted.Name = "a\"b";
    quoted.DefalutValue.clear();
    // Only a database whose DDL writes "name as <expression>" gets that form; here a computed column stays a column.
    TColumnInfo computed = id;
    computed.Name = "TOTAL";
    computed.IsNotNull = false;
    computed.IsVirtualColumn = true;
    computed.VirtualColumnDef = "(ID*2)";
    backend->ColumnDetails["s.t"] = {id, order, upperOrder, quoted, computed};
    backend->PrimaryKeys["s.t"] = "ID";
    ConnectWith("__ConnectionType=Internal", &generic);
    // Each column line gives the name, quoted by the dialect's rules ("Order" for its mixed case,
    // "a\"b" with its inner quote doubled), then the type. It adds "not null" when set and
    // "default" only when a default exists. Later lines start with a comma, the primary key comes
    // last, and lines end in CR LF. The computed column is written with its type and no
    // expression.
    const std::string expected = "create table s.t (\r\n"
                                 "  ID INTEGER not null\r\n"
                                 "  , \"Order\" VARCHAR(10) default 'x'\r\n"
                                 "  , ORDER VARCHAR(10) default 'x'\r\n"
                                 "  , \"a\"\"b\" VARCHAR(10)\r\n"
                                 "  , TOTAL INTEGER\r\n"
                                 "  , primary key (ID)\r\n"
                                 ");\r\n";
    EXPECT_EQ(generic.GetSource(conn, "s.t", "TABLE", ""), expected);
    // The object type is matched by its exact spelling, so "table" gives no source.
    EXPECT_EQ(generic.GetSource(conn, "s.t", "table", ""), "");
    backend->Calls.clear();
    EXPECT_EQ(generic.GetTableSource(conn, "s.none"), "");
    // A table without columns gives an empty source, and the recorded calls show the primary keys
    // are then never asked for.
    EXPECT_EQ(backend->CallTexts(), TStringList{"CreateTableColumnDetailList:s.none"}); // no primary-key question
}

TEST_F(DialectOverProvider, NormalizeTableNameCompletesBareNames)
{
    TDBVendorOp generic;
    ConnectWith("__ConnectionType=Internal;User ID=SCOTT", &generic);
    // A bare name takes the User ID as its schema and is upper-cased under ciUpper, while a
    // qualified name is kept as written.
    EXPECT_EQ(generic.NormalizeTableName(conn, "emp"), "SCOTT.EMP");
    EXPECT_EQ(generic.NormalizeTableName(conn, "scott.emp"), "scott.emp");
    EXPECT_EQ(generic.CreateOmittedSchemaList(conn), TStringList{"SCOTT"});
    conn.Disconnect();
    ConnectWith("__ConnectionType=Internal", &generic);
    // Without a user there is no schema to add, so the bare name stays and the omitted-schema list
    // is empty.
    EXPECT_EQ(generic.NormalizeTableName(conn, "emp"), "emp");
    EXPECT_TRUE(generic.CreateOmittedSchemaList(conn).empty());
}

TEST_F(DialectOverProvider, CommentsAreWrittenAsEscapedLiterals)
{
    TDBVendorOp generic;
    ConnectWith("__ConnectionType=Internal", &generic);
    // The object name goes into the statement as given, quotes untouched, while the comment text
    // becomes a literal with its apostrophe doubled.
    generic.SetTableComment(conn, "s.\"O'Neil\"", "it's");
    generic.SetTableColumnComment(conn, "s.t", "c", "a'b");
    EXPECT_EQ(backend->Statements(),
              (TStringList{"comment on table s.\"O'Neil\" is 'it''s'", "comment on column s.t.c is 'a''b'"}));
    // The generic dialect cannot change schema and throws TKdDBException with its fixed message;
    // FAIL catches a call that returns.
    try {
        generic.SetCurrentSchema(conn, "x");
        FAIL() << "no error";
    } catch (const TKdDBException& e) {
        EXPECT_STREQ(e.what(), "このデータベースではスキーマの変更はサポートされていません");
    }
}

TEST_F(DialectOverProvider, SchemaColumnDictionaryAndEmptyAnswers)
{
    TDBVendorOp generic;
    // Each schema lists tables "A" and "b", and the DUP schema adds a third whose object name is
    // again "A".
    backend->TableLists = [](const std::string& schema, bool, bool) {
        auto list = std::make_unique<TTableList>();
        list->AddTableInfo(schema + ".a", schema, "A", false, false, false, false, true);
        list->AddTableInfo(schema + ".b", schema, "b", false, false, false, false, true);
        if (schema == "DUP") list->AddTableInfo("dup", schema, "A", false, false, false, false, true);
        return list;
    };
    ConnectWith("__ConnectionType=Internal", &generic);
    // Keys join the schema and the object name quoted by the dialect's rules, so the lower-case
    // "b" is quoted under ciUpper.
    const auto dictionary = generic.CreateSchemaColumnListDictionary(conn, "S", false, false);
    ASSERT_EQ(dictionary->size(), 2u);
    EXPECT_TRUE(dictionary->count("S.A"));
    EXPECT_TRUE(dictionary->count("S.\"b\""));
    // Two tables of one schema with the same name make the dictionary raise an Exception.
    EXPECT_THROW(generic.CreateSchemaColumnListDictionary(conn, "DUP", false, false), Exception);

    // These are the generic dialect's catalog answers: one procedure parameter entry, no triggers
    // or public synonyms, no partition list at all and no omittable schema.
    EXPECT_EQ(generic.CreateProcedureParameterListAll(conn, "p")->Count(), 1);
    EXPECT_EQ(generic.CreateTriggerList(conn, "t")->Count(), 0);
    EXPECT_EQ(generic.CreatePublicSynonymList(conn)->Count(), 0);
    EXPECT_EQ(generic.CreateChildPartitionList(conn, "t"), nullptr);
    EXPECT_FALSE(generic.IsOmittableSchema(conn, "S"));
    TSqlErrorInfo info;
    // The generic dialect reports no error position and sets it to -1.
    generic.GetLastErrorPos(conn, info);
    EXPECT_EQ(info.Position, -1);
}

} // namespace
} // namespace kdn2
