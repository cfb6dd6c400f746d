// The statement record: its initial state and the mapping of positions back through rewrites.
#include "sqltext/uSqlData.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kdn2 {
namespace {

// Collects the error lines of the statement record for one test.
class SqlDataLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Previous = SetSqlDataErrorSink([this](const std::string& line) { m_Lines.push_back(line); });
    }
    void TearDown() override { SetSqlDataErrorSink(std::move(m_Previous)); }

    std::vector<std::string> m_Lines;
    TSqlDataErrorSink m_Previous;
};

TEST(TSqlData, StartsEmpty)
{
    const TSqlData data;
    EXPECT_EQ(data.SqlType(), stUnknown);
    EXPECT_EQ(data.RunMode(), rmNormalRun);
    EXPECT_EQ(data.StartPos(), 0);
    EXPECT_EQ(data.Length(), 0);
    EXPECT_FALSE(data.SqlRewrite());
    EXPECT_FALSE(data.RestoreFromTempTable());
    EXPECT_TRUE(data.Sql().empty());
    EXPECT_TRUE(data.WithSubqueryAliasList().empty());
    EXPECT_TRUE(data.SourcePositionList().empty());
}

TEST_F(SqlDataLog, ConvertSourcePositionAppliesMapsNewestFirst)
{
    TSqlData data;
    EXPECT_EQ(data.ConvertSourcePosition(5), 5); // no maps: unchanged
    data.SourcePositionList().push_back({-1, 1, 2, 5});
    data.SourcePositionList().push_back({-1, 3, 3});
    EXPECT_EQ(data.ConvertSourcePosition(2), 5);
    EXPECT_TRUE(m_Lines.empty());
}

TEST_F(SqlDataLog, ConvertSourcePositionReportsAShortMapAndGoesOn)
{
    TSqlData data;
    data.SourcePositionList().push_back({-1, 1, 2, 5});
    EXPECT_EQ(data.ConvertSourcePosition(7), 7);
    ASSERT_EQ(m_Lines.size(), 1u);
    EXPECT_EQ(m_Lines[0], "TSqlData.ConvertSourcePosition での前提違反 : 4 > 7");
}

TEST_F(SqlDataLog, ConvertSourcePositionNeverIndexesWithTheNegativeEntry)
{
    // Position 0 maps to -1 through the newer map; the older map cannot translate -1 and must not be read there.
    TSqlData data;
    data.SourcePositionList().push_back({-1, 1, 2});
    data.SourcePositionList().push_back({-1, 2});
    EXPECT_EQ(data.ConvertSourcePosition(0), -1);
    ASSERT_EQ(m_Lines.size(), 1u);
    EXPECT_EQ(m_Lines[0], "TSqlData.ConvertSourcePosition での前提違反 : 3 > -1");
}

} // namespace
} // namespace kdn2
