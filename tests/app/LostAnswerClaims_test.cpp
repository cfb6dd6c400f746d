// What a run says after a request that may have changed the table lost its answer is what the table holds: a
// proxy on loopback finds the request on the wire and ends the link before it reaches the server (the request
// dropped) or after (its answer reset, closed or frozen until the time-out), and every word of the message
// ("deleted", "not", "unknown", the count of committed rows) is held against count(*) of the table afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/LoopbackProxy.h"
#include "support/ProgramRunner.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

constexpr int kTimeout = 5;

enum class TRoad { Pg, MariaDb, PsqlOdbc, MariaDbOdbc };

struct TRoadCase {
    const char* Name;
    TRoad Road;
    // The COMMIT of an import as the client's bytes show it.
    std::string CommitMarker;
    // The client's reads from the one that carries the text of /DeleteTable's DELETE to the one that runs it (a
    // prepared statement runs in a later read).
    int DeletePieces;
};

void PrintTo(const TRoadCase& c, std::ostream* os) { *os << c.Name; }

std::string BackendOf(TRoad road) { return road == TRoad::Pg || road == TRoad::PsqlOdbc ? "PostgreSQL" : "MySQL"; }

std::string ConnectSwitch(TRoad road, const TDbConnectParams& p, int port)
{
    TDbConnectParams through = p;
    through.Server = "127.0.0.1";
    through.Port = port;
    // The proxy finds a request by its text, which a MariaDB session shows only in clear.
    switch (road) {
    case TRoad::MariaDbOdbc: return "/Connect=" + OdbcServerString("MySQL", through) + ";SSLMODE=disable";
    case TRoad::PsqlOdbc: return "/Connect=" + OdbcServerString("PostgreSQL", through);
    default:
        return fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database={}{}",
                           p.ProviderName, port, p.Username, p.Password, p.Database,
                           road == TRoad::MariaDb ? ";SSLMODE=disable" : "");
    }
}

// How the link ends once the request was read by the proxy.
enum class TCut { DroppedThenReset, DroppedThenFrozen, ResetAfter, ClosedAfter, FrozenAfter };

struct TCutCase {
    const char* Name;
    TCut Cut;
};

constexpr TCutCase kCuts[] = {
    {"dropped, then reset", TCut::DroppedThenReset},
    {"dropped, then frozen", TCut::DroppedThenFrozen},
    {"reset after", TCut::ResetAfter},
    {"closed after", TCut::ClosedAfter},
    {"frozen after", TCut::FrozenAfter},
};

bool Reached(TCut cut) { return cut != TCut::DroppedThenReset && cut != TCut::DroppedThenFrozen; }

void Arm(TLoopbackProxy& proxy, TCut cut)
{
    if (!Reached(cut)) proxy.DropFrozenRead();
    if (cut == TCut::DroppedThenReset || cut == TCut::ResetAfter)
        proxy.ResetFrozenAfter(std::chrono::milliseconds(300));
    if (cut == TCut::ClosedAfter) proxy.CloseFrozenAfter(std::chrono::milliseconds(300));
}

class LostAnswerClaims : public ::testing::TestWithParam<TRoadCase> {
protected:
    void SetUp() override
    {
        m_sBackend = BackendOf(GetParam().Road);
        if (!m_Db.Open(m_sBackend)) {
            if (UnderCi()) FAIL() << m_sBackend << " test server was not started";
            GTEST_SKIP() << m_sBackend << " test server is not available";
        }
        m_sPrefix = m_sBackend == "PostgreSQL" ? m_Db.Name() + "." : "";
    }

    void Exec(const std::string& sql)
    {
        m_Db.Conn().ExecDirect(sql);
        if (m_Db.Conn().InTransaction()) m_Db.Conn().Commit();
    }

    int64_t Rows(const std::string& table)
    {
        auto q = m_Db.Conn().CreateQuery();
        q->SetSql("select count(*) from " + m_sPrefix + table);
        auto rows = q->Open();
        return rows->Fields(0).AsLargeInt();
    }

    // /IMPORT of rows rows into table through the proxy at port, with extra switches; ended by timeout(1) if it
    // waits for ever.
    ProgramResult Import(int port, const std::string& table, int rows, const std::vector<std::string>& extra)
    {
        std::string csv = "a,b\n";
        for (int i = 0; i < rows; ++i) csv += fmt::format("{},y\n", i);
        WriteBytes(m_Dir.path() + "/in.csv", csv);
        std::vector<std::string> args{"60",
                                      ProgramPath(),
                                      fmt::format("/Timeout={}", kTimeout),
                                      ConnectSwitch(GetParam().Road, m_Db.Params(), port),
                                      "/IMPORT",
                                      "/SkipFirstRow",
                                      "/TableName=" + m_sPrefix + table,
                                      "/InFileName=" + m_Dir.path() + "/in.csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgramAt("/usr/bin/timeout", args);
    }

    ScratchDb m_Db;
    std::string m_sBackend;
    std::string m_sPrefix;
    TempDir m_Dir;
};

// /DeleteTable without /UseTransaction: the DELETE commits by itself. Once it may have reached the server, the run
// cannot say the rows were not deleted; it says that only where the table still holds them.
TEST_P(LostAnswerClaims, DeleteTableSaysNotDeletedOnlyWhereTheRowsAreThere)
{
    constexpr int kBefore = 3;
    bool first = true;
    for (const TCutCase& cut : kCuts) {
        SCOPED_TRACE(cut.Name);
        if (!first) Exec("drop table del_t");
        first = false;
        Exec("create table del_t (a integer, b varchar(10))");
        Exec("insert into del_t values (1, 'x'), (2, 'x'), (3, 'x')");
        std::optional<TLoopbackProxy> proxy;
        proxy.emplace("127.0.0.1", m_Db.Params().Port);
        proxy->FreezeOnPieceAfter("delete from " + m_sPrefix + "del_t", GetParam().DeletePieces);
        Arm(*proxy, cut.Cut);
        const ProgramResult r = Import(proxy->Port(), "del_t", 2, {"/DeleteTable=True"});
        const std::string said = r.out + r.err;
        // The proxy gone, the server ends the session it held, and with it any lock the session took.
        const int frozen = proxy->Frozen();
        proxy.reset();
        const int64_t rows = Rows("del_t");
        EXPECT_GE(frozen, 1) << "the DELETE never went through the proxy\n" << said;
        EXPECT_EQ(r.exitCode, 1) << said;
        const bool unknown =
            said.find("whether the rows of " + m_sPrefix + "del_t were deleted is unknown") != std::string::npos;
        const bool notDeleted = said.find("were not deleted") != std::string::npos;
        EXPECT_TRUE(unknown || notDeleted) << said;
        // The proxy's cut, by the table: a request dropped never ran, one passed on did.
        EXPECT_EQ(rows, Reached(cut.Cut) ? 0 : kBefore) << said;
        if (notDeleted) EXPECT_EQ(rows, kBefore) << said;
        if (Reached(cut.Cut)) EXPECT_TRUE(unknown) << said << "\nrows in the table: " << rows;
    }
}

// The default import commits its rows in groups; its last group's COMMIT cut: the count of committed rows the
// message gives, and the rows it names unknown, bound what the table holds.
TEST_P(LostAnswerClaims, TheDefaultImportsCountBoundsTheRowsStored)
{
    constexpr int kImported = 100;
    const std::regex committedText(R"((\d+) rows of the file were committed before it)");
    const std::regex unknownText(R"(whether the (\d+) rows after them were committed is unknown)");
    Exec("create table in_t (a integer, b varchar(10))");
    bool first = true;
    for (const TCutCase& cut : kCuts) {
        SCOPED_TRACE(cut.Name);
        if (!first) Exec("delete from " + m_sPrefix + "in_t");
        first = false;
        std::optional<TLoopbackProxy> proxy;
        proxy.emplace("127.0.0.1", m_Db.Params().Port);
        proxy->FreezeOn(GetParam().CommitMarker);
        Arm(*proxy, cut.Cut);
        const ProgramResult r = Import(proxy->Port(), "in_t", kImported, {});
        const std::string said = r.out + r.err;
        const int frozen = proxy->Frozen();
        proxy.reset();
        const int64_t rows = Rows("in_t");
        EXPECT_GE(frozen, 1) << "the COMMIT never went through the proxy\n" << said;
        EXPECT_EQ(r.exitCode, 1) << said;
        EXPECT_EQ(rows, Reached(cut.Cut) ? kImported : 0) << said;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(said, m, committedText)) << said;
        const int64_t committed = std::stoll(m[1].str());
        const int64_t unknown = std::regex_search(said, m, unknownText) ? std::stoll(m[1].str()) : 0;
        EXPECT_LE(committed, rows) << said;
        EXPECT_GE(committed + unknown, rows) << said;
    }
}

// A statement that commits the open transaction by itself (on MariaDB: DDL, SET autocommit=1 after it was 0, LOCK
// TABLES, a second START TRANSACTION), its answer lost inside a script's transaction: the server committed the
// transaction's rows before it ran the statement, so the run says their fate is unknown, never a plain failure that
// reads as rolled back. On PostgreSQL such a statement inside a block commits nothing, and the rows go with the link.
TEST_P(LostAnswerClaims, AStatementThatCommitsTheTransactionSaysItsWorkMayBeCommitted)
{
    constexpr int kInserted = 100;
    struct TCommitting {
        // What opens the transaction, and the statement that commits it: told apart by their letters, as the
        // proxy finds the statement by its text.
        std::string Opener;
        std::string Statement;
    };
    const bool pg = m_sBackend == "PostgreSQL";
    const std::vector<TCommitting> cases =
        pg ? std::vector<TCommitting>{{"begin", "create table " + m_sPrefix + "z1 (a int)"}}
           : std::vector<TCommitting>{{"start transaction", "create table z1 (a int)"},
                                      {"set autocommit=0", "set autocommit=1"},
                                      {"start transaction", "lock tables in_t write"},
                                      {"start transaction", "START TRANSACTION"}};
    Exec("create table in_t (a integer, b varchar(10))");
    constexpr TCut kAfter[] = {TCut::ResetAfter, TCut::FrozenAfter};
    for (const TCommitting& c : cases) {
        const std::string script =
            pg ? fmt::format("{};\ninsert into {}in_t select g, 'x' from generate_series(1, {}) g;\n{};\n", c.Opener,
                             m_sPrefix, kInserted, c.Statement)
               : fmt::format("{};\ninsert into in_t select seq, 'x' from seq_1_to_{};\n{};\n", c.Opener, kInserted,
                             c.Statement);
        WriteBytes(m_Dir.path() + "/s.sql", script);
        const auto run = [&](int port) {
            return RunProgramAt("/usr/bin/timeout",
                                {"60", ProgramPath(), fmt::format("/Timeout={}", kTimeout),
                                 ConnectSwitch(GetParam().Road, m_Db.Params(), port), "/RUNSQL",
                                 "/FileName=" + m_Dir.path() + "/s.sql", "/OutputFolder=" + m_Dir.path()});
        };
        const auto clean = [&] {
            Exec("delete from " + m_sPrefix + "in_t");
            Exec("drop table if exists " + m_sPrefix + "z1");
        };
        // The run let through shows how the client sends the statement: as its text, run at once, or prepared
        // and run in the read after.
        std::string marker = c.Statement;
        int pieces = 0;
        {
            TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
            const ProgramResult r = run(through.Port());
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            const std::string sent = through.ClientBytes();
            if (GetParam().Road == TRoad::PsqlOdbc) {
                pieces = 2;
            } else if (GetParam().Road == TRoad::MariaDb) {
                const bool prepared = sent.find("\x16" + c.Statement) != std::string::npos;
                marker = (prepared ? "\x16" : "\x03") + c.Statement;
                pieces = prepared ? 1 : 0;
            }
            ASSERT_NE(sent.find(marker), std::string::npos) << "the statement did not go as expected";
            clean();
        }
        for (const TCut cut : kAfter) {
            SCOPED_TRACE(c.Statement + (cut == TCut::ResetAfter ? ", reset after" : ", frozen after"));
            std::optional<TLoopbackProxy> proxy;
            proxy.emplace("127.0.0.1", m_Db.Params().Port);
            proxy->FreezeOnPieceAfter(marker, pieces);
            Arm(*proxy, cut);
            const ProgramResult r = run(proxy->Port());
            const std::string said = r.out + r.err;
            // The proxy gone, the server ends the session it held, and with it the table lock of LOCK TABLES.
            const int frozen = proxy->Frozen();
            proxy.reset();
            const int64_t rows = Rows("in_t");
            EXPECT_GE(frozen, 1) << "the statement never went through the proxy\n" << said;
            EXPECT_EQ(r.exitCode, 1) << said;
            EXPECT_EQ(rows, pg ? 0 : kInserted) << said;
            if (rows > 0)
                EXPECT_NE(said.find("whether the work was committed is unknown"), std::string::npos)
                    << said << "\nrows in the table: " << rows;
            clean();
        }
    }
}

const TRoadCase kRoads[] = {
    {"Pg", TRoad::Pg, std::string("COMMIT\0", 7), 0},
    // The driver prepares the statement, describes it, and runs it in the read after.
    {"PsqlOdbc", TRoad::PsqlOdbc, std::string("COMMIT\0", 7), 2},
    // A statement without parameters goes as its text.
    {"MariaDb", TRoad::MariaDb,
     "\x03"
     "COMMIT",
     0},
    {"MariaDbOdbc", TRoad::MariaDbOdbc,
     "\x03"
     "COMMIT",
     0},
};

INSTANTIATE_TEST_SUITE_P(Roads, LostAnswerClaims, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<TRoadCase>& info) { return info.param.Name; });

} // namespace
} // namespace kdn2::test
