// Statement parameters: lookup, range errors, the prepared handshake with a statement, bytes and output values.
#include "connection/uKdExParams.h"

#include <gtest/gtest.h>

#include "support/ScriptedProvider.h"

namespace kdn2 {
namespace {

using test::TScriptAnswer;
using test::TScriptedBackend;

// A repeated name is kept as a second entry, so Count() is 2 while lookup by that name still
// returns the first entry added.
TEST(KdExParameters, LookupIsExactAndRangeChecked)
{
    TKdExParameters params;
    params.AddParam("P1", ftInteger, 4, int64_t{1}, pdInput);
    params.AddParam("P1", ftInteger, 4, int64_t{2}, pdInput);
    // Lookup by name is exact: "p1" differs from "P1" only in case and finds nothing.
    EXPECT_EQ(params.ParamByName("p1"), nullptr);
    ASSERT_NE(params.ParamByName("P1"), nullptr);
    EXPECT_EQ(std::get<int64_t>(params.ParamByName("P1")->Value), 1);
    EXPECT_EQ(params.Count(), 2);
    // A parameter added with only a value starts with empty Bytes.
    EXPECT_TRUE(params.GetParam(1).Bytes.empty());
    // With Count() 2, only indexes 0 and 1 are valid; 2 and -1 both throw Exception.
    EXPECT_THROW(params.GetParam(2), Exception);
    EXPECT_THROW(params.GetParam(-1), Exception);
}

// The prepared flag marks the statement's parameters as already bound. Clear and AddParam reset
// it, even on an empty list; changing a parameter's Value or Bytes leaves it set.
TEST(KdExParameters, ShapeChangesClearPrepared)
{
    TKdExParameters params;
    params.SetParamPrepared(true);
    params.Clear(); // also on an empty list
    EXPECT_FALSE(params.ParamPrepared());
    params.SetParamPrepared(true);
    TKdExParameter& p = params.AddParam("A", ftString, 10, std::string("x"), pdInput);
    EXPECT_FALSE(params.ParamPrepared());
    params.SetParamPrepared(true);
    p.Value = std::string("y"); // a value change keeps the statement's parameters
    p.Bytes = {1, 2};
    EXPECT_TRUE(params.ParamPrepared());
}

// Execute rebuilds the back end's parameters only while the flag is off, counted in
// ParameterBuilds. The first run builds once, and later runs with a new Value or Bytes reuse that
// build.
TEST(KdExSqlCommand, RebuildsParametersOnlyWhenTheListChangesShape)
{
    auto backend = std::make_shared<TScriptedBackend>();
    auto cmd = test::MakeScriptedSqlCommand(backend);
    cmd->SetSql("insert into t values (:P0)");
    TKdExParameter& p = cmd->Parameters().AddParam("P0", ftString, 10, std::string("a"), pdInput);
    cmd->Execute();
    p.Value = std::string("b");
    cmd->Execute();
    EXPECT_EQ(backend->ParameterBuilds, 1);
    p.Bytes = {7, 8, 9}; // bound instead of the value from now on
    cmd->Execute();
    EXPECT_EQ(backend->ParameterBuilds, 1);
    ASSERT_EQ(backend->Calls.size(), 3u);
    // Calls holds one entry per Execute: the second run sent the new text, and the third sent the
    // Bytes in place of the value.
    EXPECT_EQ(std::get<std::string>(backend->Calls[1].Params[0]), "b");
    EXPECT_EQ(std::get<TBytes>(backend->Calls[2].Params[0]), (TBytes{7, 8, 9}));

    cmd->SetSql("insert into u values (:P0)"); // new text: the next execution binds again
    // New SQL text clears the flag, so the fourth Execute builds a second time.
    EXPECT_FALSE(cmd->Parameters().ParamPrepared());
    cmd->Execute();
    EXPECT_EQ(backend->ParameterBuilds, 2);
}

// The scripted answer gives an affected-row count and output values by name, in an order unlike
// the parameters'. A second text scripts an error message.
TEST(KdExSqlCommand, OutputValuesAndErrors)
{
    auto backend = std::make_shared<TScriptedBackend>();
    TScriptAnswer& answer = backend->On("call p(:A, :B, :C)");
    answer.RowsAffected = 3;
    answer.OutParams = {{"B", int64_t{42}}, {"C", TBytes{5}}, {"A", int64_t{9}}};
    backend->OnError("bad", "syntax error");

    auto cmd = test::MakeScriptedSqlCommand(backend);
    cmd->SetSql("call p(:A, :B, :C)");
    TKdExParameters& params = cmd->Parameters();
    params.AddParam("A", ftInteger, 4, int64_t{1}, pdInput);
    params.AddParam("B", ftInteger, 4, TVariant{}, pdOutput);
    params.AddParam("C", ftBlob, 0, TVariant{}, pdInputOutput).Bytes = {0};
    // Execute returns the scripted RowsAffected.
    EXPECT_EQ(cmd->Execute(), 3);
    EXPECT_EQ(std::get<int64_t>(params.GetParam(0).Value), 1); // input parameters are not written back
    // B (output) takes 42 and C (input-output) takes its Bytes, matched by name rather than by
    // position in OutParams.
    EXPECT_EQ(std::get<int64_t>(params.GetParam(1).Value), 42);
    EXPECT_EQ(params.GetParam(2).Bytes, TBytes{5});

    cmd->SetSql("bad");
    try {
        // The scripted error text reaches the caller as the Exception's what().
        cmd->Execute();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "syntax error");
    }
}

} // namespace
} // namespace kdn2
