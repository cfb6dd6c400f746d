// What a run says after a request that may have changed the table lost its answer is what the table holds: a
// proxy on loopback finds the request on the wire (by its text, or on Firebird's enciphered wire by its turn among
// the client's requests in a run let through) and ends the link before it reaches the server (the request dropped)
// or after (its answer reset, closed or frozen until the time-out), and every word of the message ("deleted", "not",
// "unknown", the count of committed rows) is held against count(*) of the table afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "support/TextPattern.h"

namespace kdn2::test {
namespace {

constexpr int kTimeout = 5;

struct TRoadCase {
    const char* Name;
    TProxyRoad Road;
    // The COMMIT of an import as the client's bytes show it; empty on Firebird, whose wire is enciphered: a request
    // is found there by its turn in a run let through.
    std::string CommitMarker;
    // The client's reads from the one that carries the text of /DeleteTable's DELETE to the one that runs it (a
    // prepared statement runs in a later read).
    int DeletePieces;
};

void PrintTo(const TRoadCase& c, std::ostream* os) { *os << c.Name; }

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

class LostAnswerClaims : public TProxyRoadTest<TRoadCase> {
protected:
    bool Enciphered() const { return GetParam().CommitMarker.empty(); }

    // The file of rows rows named name in the scratch folder.
    std::string WriteRows(const std::string& name, int rows)
    {
        std::string csv = "a,b\n";
        for (int i = 0; i < rows; ++i) csv += fmt::format("{},y\n", i);
        WriteBytes(m_Dir.path() + "/" + name, csv);
        return m_Dir.path() + "/" + name;
    }

    // /IMPORT with switches through the proxy at port; ended by timeout(1) if it waits for ever.
    ProgramResult Import(int port, const std::vector<std::string>& switches)
    {
        std::vector<std::string> args{"60",
                                      ProgramPath(),
                                      fmt::format("/Timeout={}", kTimeout),
                                      ConnectSwitch(GetParam().Road, m_Db.Params(), port),
                                      "/IMPORT",
                                      "/SkipFirstRow"};
        args.insert(args.end(), switches.begin(), switches.end());
        return RunProgramAt("/usr/bin/timeout", args);
    }

    // On Firebird, the COMMIT of the statement transaction of /DeleteTable's DELETE in the import of switches, from
    // a run let through: the first request of the session that is a COMMIT alone, its operation and the transaction's
    // handle (four bytes each, which the stream cipher keeps so); the catalogue queries before the DELETE release
    // their statements in the request of their COMMIT.
    TClientTurn DeletionCommitTurn(const std::vector<std::string>& switches)
    {
        constexpr size_t kCommitAlone = 8;
        TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
        LetThrough(through, switches);
        const auto sessions = through.ClientTurnSizes();
        if (sessions.empty()) return {};
        const std::vector<size_t>& session = sessions.front();
        for (size_t i = 0; i < session.size(); ++i)
            if (session[i] == kCommitAlone) return {static_cast<int>(i + 1), kCommitAlone};
        return {};
    }

    // The run of switches let through, for what its client sent.
    void LetThrough(TLoopbackProxy& through, const std::vector<std::string>& switches)
    {
        const ProgramResult r = Import(through.Port(), switches);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
};

// /DeleteTable without /UseTransaction: the DELETE commits by itself. Once it may have reached the server, the run
// cannot say the rows were not deleted; it says that only where the table still holds them. On Firebird the request
// that commits is the COMMIT of the statement's own transaction, the last of the deletion's requests.
TEST_P(LostAnswerClaims, DeleteTableSaysNotDeletedOnlyWhereTheRowsAreThere)
{
    constexpr int kBefore = 3;
    const std::vector<std::string> switches{"/TableName=" + m_sPrefix + "del_t",
                                            "/InFileName=" + WriteRows("in.csv", 2), "/DeleteTable=True"};
    const auto fill = [&] {
        Exec("create table del_t (a integer, b varchar(10))");
        for (int i = 1; i <= kBefore; ++i) Exec(fmt::format("insert into del_t values ({}, 'x')", i));
    };
    TClientTurn commit;
    if (Enciphered()) {
        fill();
        commit = DeletionCommitTurn(switches);
        ASSERT_GT(commit.Turn, 0) << "no COMMIT alone in the session let through";
        Exec("drop table del_t");
    }
    bool first = true;
    for (const TCutCase& cut : kCuts) {
        SCOPED_TRACE(cut.Name);
        if (!first) Exec("drop table del_t");
        first = false;
        fill();
        std::optional<TLoopbackProxy> proxy;
        proxy.emplace("127.0.0.1", m_Db.Params().Port);
        if (Enciphered())
            FreezeAt(*proxy, commit);
        else
            proxy->FreezeOnPieceAfter("delete from " + m_sPrefix + "del_t", GetParam().DeletePieces);
        Arm(*proxy, cut.Cut);
        const ProgramResult r = Import(proxy->Port(), switches);
        const std::string said = r.out + r.err;
        // The proxy gone, the server ends the session it held, and with it any lock the session took; the table is
        // read once it has.
        const int frozen = proxy->Frozen();
        EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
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

// The default import commits its rows in groups; its last group's COMMIT cut (of the last file, where a folder's
// files go one after another): the count of committed rows the message gives, and the rows it names unknown, bound
// what the table of that file holds; the files before it are stored whole.
TEST_P(LostAnswerClaims, TheDefaultImportsCountBoundsTheRowsStored)
{
    constexpr int kImported = 100;
    const test::TTextPattern committedText(R"((\d+) rows of the file were committed before it)");
    const test::TTextPattern unknownText(R"(whether the (\d+) rows after them were committed is unknown)");
    struct TShape {
        const char* Name;
        int Files;
        // The tables' names but for their number.
        const char* Stem;
    };
    constexpr TShape kShapes[] = {{"one file", 1, "in_t"}, {"a folder of three files", 3, "fo_t"}};
    for (const TShape& shape : kShapes) {
        // One table per file, each file named in the folder.
        std::vector<std::string> switches, tables;
        if (shape.Files > 1) switches.push_back("/FolderName=" + m_Dir.path());
        for (int i = 1; i <= shape.Files; ++i) {
            tables.push_back(fmt::format("{}{}", shape.Stem, i));
            Exec("create table " + m_sPrefix + tables.back() + " (a integer, b varchar(10))");
            const std::string file = WriteRows(fmt::format("in{}.csv", i), kImported);
            switches.push_back("/TableName=" + m_sPrefix + tables.back());
            switches.push_back("/InFileName=" + (shape.Files > 1 ? fmt::format("in{}.csv", i) : file));
        }
        const auto empty = [&] {
            for (const std::string& t : tables) Exec("delete from " + m_sPrefix + t);
        };
        // The last COMMIT: on Firebird the last request but two of a run let through (the detach, which carries
        // the statements' deferred releases, and the disconnect come after it); elsewhere the last read that
        // carries the COMMIT's text in it.
        TClientTurn commit;
        int commits = 0;
        {
            TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
            ASSERT_NO_FATAL_FAILURE(LetThrough(through, switches));
            if (Enciphered()) commit = TurnFromEnd(through, 2);
            const std::string sent = through.ClientBytes();
            for (size_t at = 0; !Enciphered() && (at = sent.find(GetParam().CommitMarker, at)) != std::string::npos;
                 at += GetParam().CommitMarker.size())
                ++commits;
            empty();
        }
        for (const TCutCase& cut : kCuts) {
            // A COMMIT dropped shows nothing frozen that it does not show reset; the folder spares the wait.
            if (shape.Files > 1 && cut.Cut == TCut::DroppedThenFrozen) continue;
            SCOPED_TRACE(std::string(shape.Name) + ", " + cut.Name);
            std::optional<TLoopbackProxy> proxy;
            proxy.emplace("127.0.0.1", m_Db.Params().Port);
            if (Enciphered())
                FreezeAt(*proxy, commit);
            else
                proxy->FreezeOn(GetParam().CommitMarker, commits);
            Arm(*proxy, cut.Cut);
            const ProgramResult r = Import(proxy->Port(), switches);
            const std::string said = r.out + r.err;
            const int frozen = proxy->Frozen();
            EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
            proxy.reset();
            EXPECT_GE(frozen, 1) << "the COMMIT never went through the proxy\n" << said;
            EXPECT_EQ(r.exitCode, 1) << said;
            for (size_t i = 0; i + 1 < tables.size(); ++i) EXPECT_EQ(Rows(tables[i]), kImported) << tables[i];
            const int64_t rows = Rows(tables.back());
            EXPECT_EQ(rows, Reached(cut.Cut) ? kImported : 0) << said;
            EXPECT_NE(said.find("Import of " + m_sPrefix + tables.back() + "("), std::string::npos) << said;
            const auto committedMatch = committedText.Search(said);
            ASSERT_TRUE(committedMatch) << said;
            const int64_t committed = std::stoll((*committedMatch)[1]);
            const auto unknownMatch = unknownText.Search(said);
            const int64_t unknown = unknownMatch ? std::stoll((*unknownMatch)[1]) : 0;
            EXPECT_LE(committed, rows) << said;
            EXPECT_GE(committed + unknown, rows) << said;
            empty();
        }
    }
}

// The default import, its link cut among its inserts (once the client sent half the bytes it sent in a run let
// through, which the rows' batches make up the most of): the group under way went with the link, and no line says
// of it both that its COMMIT was not done and that it had been sent with its fate unknown; the count the message
// gives bounds the rows the table holds.
TEST_P(LostAnswerClaims, AnInsertCutInTheDefaultImportIsToldOnceAsTheTableHoldsIt)
{
    constexpr int kImported = 200;
    const test::TTextPattern committedText(R"((\d+) rows of the file were committed before it)");
    const test::TTextPattern unknownText(R"(whether the (\d+) rows after them were committed is unknown)");
    // Rows long enough that their batches outweigh the catalogue queries before them.
    Exec("create table cut_t (a integer, b varchar(100))");
    std::string csv = "a,b\n";
    for (int i = 0; i < kImported; ++i) csv += fmt::format("{},{}\n", i, std::string(90, 'y'));
    WriteBytes(m_Dir.path() + "/long.csv", csv);
    const std::vector<std::string> switches{"/TableName=" + m_sPrefix + "cut_t",
                                            "/InFileName=" + m_Dir.path() + "/long.csv", "/MultiRowInsert=10"};
    size_t half = 0;
    {
        TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
        ASSERT_NO_FATAL_FAILURE(LetThrough(through, switches));
        const auto sessions = through.ClientTurnSizes();
        ASSERT_FALSE(sessions.empty());
        for (const size_t bytes : sessions.front()) half += bytes;
        half /= 2;
        Exec("delete from cut_t");
    }
    for (const TCut cut : {TCut::ResetAfter, TCut::ClosedAfter}) {
        SCOPED_TRACE(cut == TCut::ResetAfter ? "reset" : "closed");
        std::optional<TLoopbackProxy> proxy;
        proxy.emplace("127.0.0.1", m_Db.Params().Port);
        proxy->FreezeAfterSentBytes(half);
        Arm(*proxy, cut);
        const ProgramResult r = Import(proxy->Port(), switches);
        const std::string said = r.out + r.err;
        const int frozen = proxy->Frozen();
        EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
        proxy.reset();
        EXPECT_GE(frozen, 1) << "the inserts never went through the proxy\n" << said;
        EXPECT_EQ(r.exitCode, 1) << said;
        const int64_t rows = Rows("cut_t");
        const auto committedMatch = committedText.Search(said);
        ASSERT_TRUE(committedMatch) << said;
        const int64_t committed = std::stoll((*committedMatch)[1]);
        const auto unknownMatch = unknownText.Search(said);
        const int64_t unknown = unknownMatch ? std::stoll((*unknownMatch)[1]) : 0;
        EXPECT_LE(committed, rows) << said;
        EXPECT_GE(committed + unknown, rows) << said;
        for (size_t at = 0; at < said.size();) {
            const size_t end = std::min(said.find('\n', at), said.size());
            const std::string line = said.substr(at, end - at);
            if (line.find("not done") != std::string::npos)
                EXPECT_TRUE(line.find("had been sent") == std::string::npos &&
                            line.find("unknown") == std::string::npos)
                    << line;
            at = end + 1;
        }
        Exec("delete from cut_t");
    }
}

// A statement that commits the open transaction by itself (on MariaDB: DDL, SET autocommit=1 after it was 0, LOCK
// TABLES, a second START TRANSACTION), its answer lost inside a script's transaction: the server committed the
// transaction's rows before it ran the statement, so the run says their fate is unknown, never a plain failure that
// reads as rolled back. On PostgreSQL such a statement inside a block commits nothing, and the rows go with the link.
TEST_P(LostAnswerClaims, AStatementThatCommitsTheTransactionSaysItsWorkMayBeCommitted)
{
    if (Enciphered()) GTEST_SKIP() << "Firebird commits no open transaction by a statement";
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
            if (GetParam().Road == TProxyRoad::PsqlOdbc) {
                pieces = 2;
            } else if (GetParam().Road == TProxyRoad::MariaDb) {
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
            // The proxy gone, the server ends the session it held, and with it the table lock of LOCK TABLES; the
            // table is read once it has.
            const int frozen = proxy->Frozen();
            EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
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

// /IMPORT /UseTransaction, with and without /DeleteTable, its link cut at each of the last three turns of its session
// (on psqlODBC: the release of the insert's plan, which the driver sends in a turn of its own, the COMMIT, the
// goodbye): exit 0 only where the table holds the file's rows, exit 1 without "unknown" only where it holds the old
// ones, and each warning line as the table holds. An answer held until the time-out is tried on psqlODBC, whose
// driver takes a lost link for an ended transaction.
TEST_P(LostAnswerClaims, TheLastTurnsOfAnImportInOneTransactionSayWhatTheTableHolds)
{
    constexpr int kBefore = 3;
    constexpr int kImported = 100;
    Exec("create table tx_t (a integer, b varchar(10))");
    const auto reset = [&] {
        Exec("delete from tx_t");
        for (int i = 1; i <= kBefore; ++i) Exec(fmt::format("insert into tx_t values ({}, 'x')", -i));
    };
    const std::string file = WriteRows("in.csv", kImported);
    struct TSwitches {
        const char* Name;
        bool Delete;
    };
    constexpr TSwitches kSwitches[] = {{"/UseTransaction", false}, {"/UseTransaction /DeleteTable", true}};
    std::vector<TCut> cuts{TCut::ResetAfter};
    if (GetParam().Road == TProxyRoad::PsqlOdbc) cuts.push_back(TCut::FrozenAfter);
    for (const TSwitches& sw : kSwitches) {
        std::vector<std::string> switches{"/TableName=" + m_sPrefix + "tx_t", "/InFileName=" + file, "/UseTransaction"};
        if (sw.Delete) switches.push_back("/DeleteTable=True");
        const int64_t old = kBefore;
        const int64_t imported = sw.Delete ? kImported : kBefore + kImported;
        reset();
        std::vector<TClientTurn> turns;
        {
            TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
            ASSERT_NO_FATAL_FAILURE(LetThrough(through, switches));
            for (int fromEnd = 0; fromEnd < 3; ++fromEnd) turns.push_back(TurnFromEnd(through, fromEnd));
        }
        for (size_t fromEnd = 0; fromEnd < turns.size(); ++fromEnd)
            for (const TCut cut : cuts) {
                SCOPED_TRACE(fmt::format("{}, the turn {} before the last, {}", sw.Name, fromEnd,
                                         cut == TCut::ResetAfter ? "reset" : "held"));
                reset();
                std::optional<TLoopbackProxy> proxy;
                proxy.emplace("127.0.0.1", m_Db.Params().Port);
                FreezeAt(*proxy, turns[fromEnd]);
                Arm(*proxy, cut);
                const ProgramResult r = Import(proxy->Port(), switches);
                const std::string said = r.out + r.err;
                const int frozen = proxy->Frozen();
                EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
                proxy.reset();
                EXPECT_GE(frozen, 1) << "the turn never went through the proxy\n" << said;
                ExpectOneTransactionClaims(r, Rows("tx_t"), old, imported);
            }
    }
}

// /IMPORT /UseTransaction whose transaction's isolation level is not set (its first statement dropped, the link
// reset; on MariaDB the session's own, at the login): the run ends there, before the deletion or a row, and says
// nothing of a DELETE committing by itself nor warns with an empty name.
TEST_P(LostAnswerClaims, AnIsolationLevelNotSetEndsTheRunBeforeAnyChange)
{
    if (Enciphered()) GTEST_SKIP() << "Firebird's transactions take their level from the start request";
    constexpr int kBefore = 3;
    Exec("create table iso_t (a integer, b varchar(10))");
    for (int i = 1; i <= kBefore; ++i) Exec(fmt::format("insert into iso_t values ({}, 'x')", -i));
    const std::string file = WriteRows("in.csv", 10);
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "with /DeleteTable" : "without /DeleteTable");
        std::vector<std::string> switches{"/TableName=" + m_sPrefix + "iso_t", "/InFileName=" + file,
                                          "/UseTransaction"};
        if (del) switches.push_back("/DeleteTable=True");
        std::optional<TLoopbackProxy> proxy;
        proxy.emplace("127.0.0.1", m_Db.Params().Port);
        proxy->FreezeOn("TRANSACTION ISOLATION LEVEL");
        Arm(*proxy, TCut::DroppedThenReset);
        const ProgramResult r = Import(proxy->Port(), switches);
        const std::string said = r.out + r.err;
        const int frozen = proxy->Frozen();
        EXPECT_TRUE(proxy->EndSessions()) << "the server kept the session";
        proxy.reset();
        EXPECT_GE(frozen, 1) << "the isolation level never went through the proxy\n" << said;
        EXPECT_EQ(r.exitCode, 1) << said;
        EXPECT_EQ(Rows("iso_t"), kBefore) << said;
        EXPECT_EQ(said.find("by itself"), std::string::npos) << said;
        EXPECT_EQ(said.find("Warning:  :"), std::string::npos) << said;
    }
}

const TRoadCase kRoads[] = {
    {"Pg", TProxyRoad::Pg, std::string("COMMIT\0", 7), 0},
    // The driver prepares the statement, describes it, and runs it in the read after.
    {"PsqlOdbc", TProxyRoad::PsqlOdbc, std::string("COMMIT\0", 7), 2},
    // A statement without parameters goes as its text.
    {"MariaDb", TProxyRoad::MariaDb,
     "\x03"
     "COMMIT",
     0},
    {"MariaDbOdbc", TProxyRoad::MariaDbOdbc,
     "\x03"
     "COMMIT",
     0},
    {"Firebird", TProxyRoad::Firebird, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Roads, LostAnswerClaims, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<TRoadCase>& info) { return info.param.Name; });

} // namespace
} // namespace kdn2::test
