// The ADO provider's metadata operations on schema-rowset fixtures: repeats in a row, keys in order, index rows
// into one index, parameter kinds, two-column foreign keys, what a rowset the driver refuses leaves, and that a
// failure of another kind is not taken for one.
#include "connection/uProviderADOMeta.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "ConnectionFixture.h"
#include "connection/uDBVendorOp.h"
#include "support/ErrorOf.h"

namespace kdn2 {
namespace {

using test::ConnectionFixture;

// Rows that fail after a number of them with an error of the given kind: a privilege the user lacks on part of the
// catalogue, or (Other) a link that breaks while the rowset is read.
class TBreakingDataSet : public TMemoryDataSet {
public:
    TBreakingDataSet(std::vector<TFieldDef> defs, std::vector<std::vector<TVariant>> rows, int goodRows,
                     TDbErrorKind kind)
        : TMemoryDataSet(std::move(defs), std::move(rows)), m_nLeft(goodRows), m_Kind(kind)
    {
    }
    void Next() override
    {
        if (--m_nLeft <= 0) {
            EDbError error("ODBC", m_Kind == TDbErrorKind::Other ? "the link broke" : "permission denied");
            error.SetKind(m_Kind);
            throw error;
        }
        TMemoryDataSet::Next();
    }

private:
    int m_nLeft;
    TDbErrorKind m_Kind;
};

struct TRowset {
    std::vector<std::string> Columns;
    std::vector<std::vector<TVariant>> Rows;
    // Rows read before the rowset fails, and the kind of its error; -1: it does not fail.
    int BreakAfter = -1;
    TDbErrorKind BreakKind = TDbErrorKind::NoPrivilege;
    // Opening fails with an error that is not the database's (a fault of the program).
    bool OwnFault = false;
};

class TFixtureSource : public TADOSchemaSource {
public:
    std::map<TADOSchemaKind, TRowset> Rowsets;
    std::vector<std::pair<TADOSchemaKind, TADORestrictions>> Opened;

    std::unique_ptr<TDataSet> OpenSchema(TADOSchemaKind kind, const TADORestrictions& restrictions) override
    {
        Opened.emplace_back(kind, restrictions);
        const auto it = Rowsets.find(kind);
        if (it == Rowsets.end()) {
            // A driver without the rowset.
            EDbError error("ODBC", "no such rowset");
            error.SetKind(TDbErrorKind::NotSupported);
            throw error;
        }
        if (it->second.OwnFault) throw Exception("not a database error");
        std::vector<TFieldDef> defs;
        for (const auto& c : it->second.Columns) {
            TFieldDef d;
            d.FieldName = c;
            d.DataType = ftWideString;
            defs.push_back(d);
        }
        if (it->second.BreakAfter >= 0)
            return std::make_unique<TBreakingDataSet>(defs, it->second.Rows, it->second.BreakAfter,
                                                      it->second.BreakKind);
        return std::make_unique<TMemoryDataSet>(defs, it->second.Rows);
    }
};

const TVariant N = TNull{};
TVariant S(const char* s) { return std::string(s); }
TVariant I(int64_t n) { return n; }

class ADOMetadata : public ConnectionFixture {
protected:
    ADOMetadata() { ConnectWith("Provider=P", &generic); }
    TDBVendorOp generic;
    TFixtureSource source;
    TKdADOMetadata meta{conn, source};
};

TEST_F(ADOMetadata, SchemasDropOnlyRepeatsInARow)
{
    source.Rowsets[siSchemata] = {{"SCHEMA_NAME"}, {{S("a")}, {S("a")}, {S("b")}, {N}, {S("")}, {S("a")}}};
    EXPECT_EQ(meta.CreateSchemaList(), (TStringList{"a", "b", "a"}));
    source.Rowsets.clear();
    EXPECT_TRUE(meta.CreateSchemaList().empty());
}

TEST_F(ADOMetadata, TablesByTypeSystemFlagAndExactSchema)
{
    source.Rowsets[siTables] = {{"TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"},
                                {{S("S"), S("t"), S("TABLE")},
                                 {S("S"), S("v"), S("VIEW")},
                                 {S("S"), S("m"), S("MATERIALIZED VIEW")},
                                 {S("S"), S("sys"), S("SYSTEM TABLE")},
                                 {N, S("plain"), S("TABLE")},
                                 {S("s"), S("lower"), S("TABLE")},
                                 {S("S"), N, S("TABLE")}}};
    const struct {
        bool sys, view;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, {"t"}},
        {false, true, {"t", "v", "m"}},
        {true, true, {"t", "v", "m", "sys"}},
    };
    for (const auto& c : cases) {
        auto list = meta.CreateTableList("S", c.sys, c.view);
        std::vector<std::string> names;
        for (int i = 0; i < list->Count(); ++i) names.push_back(list->GetTableInfo(i).TableName);
        EXPECT_EQ(names, c.names) << c.sys << c.view;
    }
    EXPECT_EQ(source.Opened.back().second, (TADORestrictions{std::nullopt, "S", std::nullopt, std::nullopt}));
    // Without a schema every named row counts, the schemaless one under its name alone.
    EXPECT_EQ(meta.CreateTableList("", false, false)->Count(), 3);
}

TEST_F(ADOMetadata, PrimaryKeyInRowsetOrderAndNoneAfterAFailure)
{
    source.Rowsets[siPrimaryKeys] = {{"COLUMN_NAME"}, {{S("b")}, {S("a")}}};
    EXPECT_EQ(meta.GetTablePrimaryKey("s.t"), "b,a");
    EXPECT_EQ(source.Opened.back().second, (TADORestrictions{std::nullopt, "s", "t"}));
    meta.GetTablePrimaryKey("t");
    EXPECT_EQ(source.Opened.back().second, (TADORestrictions{std::nullopt, std::nullopt, "t"}));
    // A key cut short by a failure would be a wrong key: none, and a warning.
    source.Rowsets[siPrimaryKeys].BreakAfter = 1;
    EXPECT_EQ(meta.GetTablePrimaryKey("s.t"), "");
    bool warned = false;
    for (const auto& line : LogLines()) warned = warned || line.starts_with("W|Primary key of s.t not read");
    EXPECT_TRUE(warned);
}

TEST_F(ADOMetadata, IndexRowsOfOneIndexMakeOneEntryAndUniqueConstraintsAreBound)
{
    backend->OnRows("select TC.CONSTRAINT_NAME from information_schema.TABLE_CONSTRAINTS TC where TC.TABLE_SCHEMA=:s "
                    "and TC.TABLE_NAME=:t and TC.CONSTRAINT_TYPE='UNIQUE'",
                    {"CONSTRAINT_NAME"}, {{S("uq")}});
    source.Rowsets[siIndexes] = {{"TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME", "COLUMN_NAME", "PRIMARY_KEY", "UNIQUE"},
                                 {{S("s'x"), S("t"), S("ix"), S("a"), S("False"), S("False")},
                                  {S("s'x"), S("t"), S("ix"), S("b"), S("False"), S("False")},
                                  {S("s'x"), S("t"), S("ix"), S("c"), S("False"), S("False")},
                                  {S("s'x"), S("other"), S("ox"), S("a"), S("False"), S("False")},
                                  {S("s'x"), S("t"), S("UQ"), S("d"), S("False"), S("True")},
                                  {S("s'x"), S("t"), S("pk"), S("id"), S("True"), S("True")}}};
    auto list = meta.CreateIndexList("\"s'x\".t");
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->GetIndexInfo(0).IndexName, "pk");
    EXPECT_TRUE(list->GetIndexInfo(0).IsPrimaryKey);
    EXPECT_EQ(list->GetIndexInfo(1).ColumnNameList(), "a,b,c");
    EXPECT_FALSE(list->GetIndexInfo(1).IsUnique);
    EXPECT_TRUE(list->GetIndexInfo(2).IsUniqueConstraint);
    // The schema and table reach the catalog query as values, never inside its text.
    const auto& call = backend->Calls.back().Op == "CreateResultSet" ? backend->Calls.back() : backend->Calls.front();
    EXPECT_EQ(call.Params, (std::vector<TVariant>{S("s'x"), S("t")}));
    EXPECT_EQ(source.Opened.back().second, (TADORestrictions{std::nullopt, "s'x", std::nullopt, std::nullopt, "t"}));
}

TEST_F(ADOMetadata, ParameterKindsResultAndRepeatedNames)
{
    source.Rowsets[siProcedureParameters] = {{"PARAMETER_NAME", "PARAMETER_TYPE", "DATA_TYPE"},
                                             {{S("a"), I(1), I(3)},
                                              {S("b"), I(2), I(202)},
                                              {S("c"), I(3), I(131)},
                                              {S("r"), I(4), I(20)},
                                              {N, I(1), I(3)},
                                              {S("A"), I(3), I(3)}}};
    auto list = meta.CreateProcedureParameterList("p");
    ASSERT_EQ(list->GetCount(), 5);
    const TParamDirection directions[] = {pdInput, pdInputOutput, pdOutput, pdReturnValue, pdReturnValue};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->GetParamInfo(i).Direction, directions[i]) << i;
    EXPECT_EQ(list->Key(4), "Result");
    EXPECT_EQ(list->GetParamInfo(0).FieldType, ftInteger);
    EXPECT_EQ(list->GetParamInfo(3).FieldType, ftLargeint);
}

TEST_F(ADOMetadata, ForeignKeysOfTwoColumnsAndNoneAfterAFailure)
{
    source.Rowsets[siForeignKeys] = {{"FK_NAME", "PK_TABLE_SCHEMA", "PK_TABLE_NAME", "PK_COLUMN_NAME",
                                      "FK_TABLE_SCHEMA", "FK_TABLE_NAME", "FK_COLUMN_NAME"},
                                     {{S("f1"), S("s"), S("p"), S("a"), S("s"), S("c"), S("x")},
                                      {S("f1"), S("s"), S("p"), S("b"), S("s"), S("c"), S("y")},
                                      {S("f2"), S("s"), S("q"), S("k"), S("s"), S("c"), S("z")}}};
    auto list = meta.CreateFkList("", "s.c");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetFkInfo(0).PkColumns, "a,b");
    EXPECT_EQ(list->GetFkInfo(0).FkColumns, "x,y");
    EXPECT_EQ(source.Opened.back().second, (TADORestrictions{std::nullopt, "", "", std::nullopt, "s", "c"}));
    source.Rowsets[siForeignKeys].BreakAfter = 1;
    EXPECT_EQ(meta.CreateFkList("", "s.c")->Count(), 0);
}

TEST_F(ADOMetadata, ProceduresListedOnceAndKeptAfterAFailure)
{
    source.Rowsets[siProcedures] = {{"PROCEDURE_SCHEMA", "PROCEDURE_NAME"},
                                    {{S("s"), S("p")}, {S("s"), S("p")}, {N, S("q")}, {S("s"), S("r")}}};
    auto list = meta.CreateProcedureList("");
    ASSERT_EQ(list->Count(), 3);
    source.Rowsets[siProcedures].BreakAfter = 1;
    EXPECT_EQ(meta.CreateProcedureList("")->Count(), 1);
}

// Only the database's refusal counts as a missing fact: any other failure reaches the caller instead of an empty
// list that would look like a database without the objects.
TEST_F(ADOMetadata, FailureThatIsNotTheDatabasesReachesTheCaller)
{
    const struct {
        TADOSchemaKind kind;
        std::function<void()> read;
    } cases[] = {
        {siSchemata, [&] { meta.CreateSchemaList(); }},
        {siTables, [&] { meta.CreateTableList("S", false, false); }},
        {siPrimaryKeys, [&] { meta.GetTablePrimaryKey("s.t"); }},
        {siForeignKeys, [&] { meta.CreateFkList("", "s.c"); }},
        {siProcedures, [&] { meta.CreateProcedureList(""); }},
    };
    for (const auto& c : cases) {
        source.Rowsets.clear();
        source.Rowsets[c.kind] = {{"X"}, {}};
        source.Rowsets[c.kind].OwnFault = true;
        EXPECT_THROW(c.read(), Exception) << c.kind;
        // A link that breaks while the rowset is read is no missing rowset or privilege either: the driver's
        // message ends the request.
        source.Rowsets[c.kind] = {{"X"}, {{S("a")}, {S("b")}}};
        source.Rowsets[c.kind].BreakAfter = 1;
        source.Rowsets[c.kind].BreakKind = TDbErrorKind::Other;
        EXPECT_EQ(test::ErrorOf(c.read), "the link broke") << c.kind;
    }
}

TEST(ADOSchemaCodes, OdbcKindsAndTypesBecomeOleDbOnes)
{
    EXPECT_EQ(OdbcColumnTypeToOleDbParameterType(1), 1);
    EXPECT_EQ(OdbcColumnTypeToOleDbParameterType(2), 2);
    EXPECT_EQ(OdbcColumnTypeToOleDbParameterType(4), 3);
    EXPECT_EQ(OdbcColumnTypeToOleDbParameterType(5), 4);
    EXPECT_EQ(OdbcColumnTypeToOleDbParameterType(3), -1);
    EXPECT_EQ(ADODataTypeToFieldType(OdbcSqlTypeToAdoType(-9)), ftString);
    EXPECT_EQ(ADODataTypeToFieldType(OdbcSqlTypeToAdoType(-5)), ftLargeint);
    EXPECT_EQ(ADODataTypeToFieldType(OdbcSqlTypeToAdoType(93)), ftDateTime);
    EXPECT_EQ(ADODataTypeToFieldType(OdbcSqlTypeToAdoType(-4)), ftBlob);
}

} // namespace
} // namespace kdn2
