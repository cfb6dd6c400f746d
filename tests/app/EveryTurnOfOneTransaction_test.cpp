// An import in one transaction (/UseTransaction, with and without /DeleteTable) cut at every turn of its client's
// session on every road through the fault proxy: a run let through counts the turns, and then each turn in its turn
// is sent whole and its answer reset, or held past the run's time-out. Whatever the driver sends around its
// statements, the run ends with exit 0 only where the table holds the file's rows, and its words say what the table
// holds (count(*) of the table is the judge). A turn is found on the wire by its place among what the client sent
// between the server's answers, never by a moment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/FaultProxyRoads.h"
#include "support/LoopbackProxy.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

// Long enough for a sanitized program's login through the proxy on a loaded machine, which the limit bounds too.
constexpr int kSweepTimeout = 5;
constexpr int kSweepOldRows = 3;
// A few rows in batches of two: the inserts take turns of their own without making the session long.
constexpr int kSweepRows = 4;

// The turns of a road's session are shared among lanes, each a case of its own (turn k goes to lane k % Lanes), so
// that no case lasts more than a few minutes.
struct TSweepCase {
    TProxyRoad Road;
    bool Delete;
    int Lane;
    int Lanes;
};

std::string SweepName(const TSweepCase& c)
{
    return fmt::format("{}_{}_{}of{}", RoadName(c.Road), c.Delete ? "DeleteTable" : "Append", c.Lane + 1, c.Lanes);
}

void PrintTo(const TSweepCase& c, std::ostream* os) { *os << SweepName(c); }

// Every turn of the import that empties the table first is reset after it, and an answer is held past the time-out
// at its last turns only, where the transaction ends (the COMMIT and the driver's turns around it): a held answer
// costs the whole time-out. The import that appends runs the same session without the DELETE and is cut at its last
// turns only. KDN2_FULL_SWEEP=1 cuts both at every turn both ways.
constexpr size_t kLastTurns = 8;
constexpr int kDeleteLanes = 2;

bool Cut(const TSweepCase& c, size_t turn, size_t turns, bool held)
{
    if (Env("KDN2_FULL_SWEEP") == "1") return true;
    const bool last = turn + kLastTurns > turns;
    return last || (c.Delete && !held);
}

std::vector<TSweepCase> SweepCases()
{
    std::vector<TSweepCase> cases;
    for (const TProxyRoad road : kProxyRoads)
        for (const bool del : {false, true})
            for (int lane = 0, lanes = del ? kDeleteLanes : 1; lane < lanes; ++lane)
                cases.push_back({road, del, lane, lanes});
    return cases;
}

class EveryTurnOfOneTransaction : public TProxyRoadTest<TSweepCase> {
protected:
    // /IMPORT /UseTransaction of the scratch file through the proxy at port; ended by timeout(1) if it waits for ever.
    // The sweep starts the program hundreds of times, and the sanitized program's start was most of its processor
    // time: it runs the program built without the sanitizers where ./test.sh built one (KDN2_PLAIN_PROGRAM); the
    // sanitized program takes the same turns in LostAnswerClaims.
    ProgramResult Import(int port)
    {
        const std::string plain = Env("KDN2_PLAIN_PROGRAM");
        std::vector<std::string> args{"60",
                                      plain.empty() ? std::string(ProgramPath()) : plain,
                                      fmt::format("/Timeout={}", kSweepTimeout),
                                      ConnectSwitch(GetParam().Road, m_Db.Params(), port),
                                      "/IMPORT",
                                      "/SkipFirstRow",
                                      "/TableName=" + m_sPrefix + "sweep_t",
                                      "/InFileName=" + m_sFile,
                                      "/MultiRowInsert=2",
                                      "/UseTransaction"};
        if (GetParam().Delete) args.push_back("/DeleteTable=True");
        return RunProgramAt("/usr/bin/timeout", args);
    }

    // The table as it stands before every run: the old rows alone.
    void Refill()
    {
        Exec("delete from sweep_t");
        for (int i = 1; i <= kSweepOldRows; ++i) Exec(fmt::format("insert into sweep_t values ({}, 'x')", -i));
    }

    std::string m_sFile;
};

TEST_P(EveryTurnOfOneTransaction, NoExitZeroWithoutTheRows)
{
    std::string csv = "a,b\n";
    for (int i = 0; i < kSweepRows; ++i) csv += fmt::format("{},y\n", i);
    m_sFile = m_Dir.path() + "/in.csv";
    WriteBytes(m_sFile, csv);
    Exec("create table sweep_t (a integer, b varchar(10))");
    const int64_t old = kSweepOldRows;
    const int64_t imported = GetParam().Delete ? kSweepRows : kSweepOldRows + kSweepRows;
    Refill();
    // The turns of the session a run let through, and the bytes of each.
    std::vector<size_t> turns;
    {
        TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
        const ProgramResult r = Import(through.Port());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        ASSERT_TRUE(through.EndSessions()) << "the server kept the session";
        const auto sessions = through.ClientTurnSizes();
        ASSERT_FALSE(sessions.empty());
        turns = sessions.front();
        ASSERT_EQ(Rows("sweep_t"), imported);
    }
    ASSERT_FALSE(turns.empty());
    for (size_t turn = 1; turn <= turns.size(); ++turn) {
        if (static_cast<int>(turn % static_cast<size_t>(GetParam().Lanes)) != GetParam().Lane) continue;
        for (const bool held : {false, true}) {
            if (!Cut(GetParam(), turn, turns.size(), held)) continue;
            SCOPED_TRACE(fmt::format("turn {} of {} ({} bytes), {}", turn, turns.size(), turns[turn - 1],
                                     held ? "its answer held" : "reset after it"));
            Refill();
            std::optional<TLoopbackProxy> proxy;
            proxy.emplace("127.0.0.1", m_Db.Params().Port);
            proxy->FreezeAtClientTurn(static_cast<int>(turn), turns[turn - 1]);
            if (!held) proxy->ResetFrozenAfter(std::chrono::milliseconds(300));
            const ProgramResult r = Import(proxy->Port());
            // The proxy gone, the server ends the session it held, with the transaction and the locks it left open;
            // the table is read once it has.
            const int frozen = proxy->Frozen();
            EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
            proxy.reset();
            // The goodbye may end the session before the proxy reads it whole.
            if (turn < turns.size())
                EXPECT_GE(frozen, 1) << "the turn never went through the proxy\n" << r.out << r.err;
            ExpectOneTransactionClaims(r, Rows("sweep_t"), old, imported);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryTurnOfOneTransaction, ::testing::ValuesIn(SweepCases()),
                         [](const ::testing::TestParamInfo<TSweepCase>& info) { return SweepName(info.param); });

} // namespace
} // namespace kdn2::test
