// /Timeout bounds every wait on a server, not only a statement's: a session that goes silent right after the login,
// part-way through a result, or part-way through an import's rows still ends the run at /Timeout plus the grace the
// cancel is given, with the time-out message, exit 1, and nothing of the run left behind. A proxy on loopback forwards
// the run's connection until the phase begins and then stops, both sockets open, as a frozen server or network looks
// to its client; one case per road and phase. A server whose every process is stopped answers nothing, not even the
// cancel: a private server per road is stopped whole at the moment the phase begins.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/uOption.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/ServerFixture.h"
#include "support/FaultProxyRoads.h"
#include "support/LoopbackProxy.h"
#include "support/PrivateServer.h"
#include "support/ProgramRunner.h"
#include "support/SilentListener.h"
#include "support/TestPaths.h"

namespace kdn2::test {
namespace {

// Also the login's limit: long enough for a SCRAM login through the proxy on a loaded machine.
constexpr int kTimeout = 5;
// The grace the cancel gets; the run ends within the limit, the grace and 2 seconds of the moment the server went
// silent, with a loaded machine's slack for the sanitized program's own way out.
constexpr int kGrace = 3;
constexpr int kSlack = 2 + 4;
constexpr int kRows = 40000;
// Well inside the rows either way (about 4 MB), well past any login.
constexpr size_t kFreezeBytes = 1 << 20;

enum class TPhase {
    // The first statement after the login (the program's or the back end's own set-up) is never answered; on
    // Firebird, the request at the case's turn of the session.
    AfterLogin,
    // The server goes silent after kFreezeBytes of a result.
    InResult,
    // The server stops taking rows after kFreezeBytes of an import.
    InImport,
    // A catalogue query of /DEFINITION is never answered.
    InCatalogue
};
enum class TMode { RunSql, Export, Import, Definition };

// The client's turns of a Firebird attachment before its first statement (connect, attach, the SRP and wire-crypt
// exchanges). A turn is what the client sends between two answers: unlike its reads, which a loaded machine splits
// and joins, their count is the same in every run.
constexpr int kFirebirdFirstStatementTurn = 5;

struct TWaitCase {
    const char* Name;
    TProxyRoad Road;
    TPhase Phase;
    TMode Mode;
    // What the client sends at the moment to freeze, for AfterLogin and InCatalogue; empty for Firebird, whose wire
    // is enciphered: the turn of its first statement after the attachment then.
    const char* Marker;
    // The rows of an import.
    int Rows = kRows;
    // Firebird's AfterLogin: the client's turn at whose first bytes its connection freezes.
    int Turn = kFirebirdFirstStatementTurn;
};

// An import larger than every buffer on the way (the sockets' and the proxy's): its writes themselves wait on the
// frozen server.
constexpr int kBlockingRows = 200000;

// The table of rows rows of about 100 bytes each, made by the server itself.
void FillBigTable(TDbConnection& conn, const std::string& backend, int rows = kRows)
{
    const std::string filler(96, 'x');
    if (backend == "PostgreSQL") {
        conn.ExecDirect(fmt::format("insert into big_t select g, '{}' from generate_series(1, {}) g", filler, rows));
    } else if (backend == "MySQL") {
        conn.ExecDirect(fmt::format("insert into big_t select seq, '{}' from seq_1_to_{}", filler, rows));
    } else {
        conn.ExecDirect(fmt::format("execute block as declare i integer = 0; begin while (i < {}) do begin "
                                    "insert into big_t values (:i, '{}'); i = i + 1; end end",
                                    rows, filler));
    }
    if (conn.InTransaction()) conn.Commit();
}

// The switches of mode over big_t (or reading rows rows into importTable), with its files in dir; target is the
// file an export would replace.
std::vector<std::string> ModeSwitches(TMode mode, const std::string& dir, const std::string& target,
                                      const std::string& prefix, const std::string& importTable, int rows)
{
    const std::string out = dir + "/out";
    switch (mode) {
    case TMode::RunSql:
        WriteBytes(dir + "/q.sql", "select * from " + prefix + "big_t;\n");
        return {"/RUNSQL", "/FileName=" + dir + "/q.sql", "/OutputFolder=" + out};
    case TMode::Export: return {"/EXPORT", "/TableName=" + prefix + "big_t", "/OutFileName=" + target};
    case TMode::Import: {
        std::string csv = "a,b\n";
        const std::string filler = "," + std::string(96, 'y') + "\n";
        csv.reserve(static_cast<size_t>(rows) * (filler.size() + 7));
        for (int i = 0; i < rows; ++i) csv.append(std::to_string(i)).append(filler);
        WriteBytes(dir + "/in.csv", csv);
        return {"/IMPORT", "/SkipFirstRow", "/TableName=" + prefix + importTable, "/InFileName=" + dir + "/in.csv"};
    }
    case TMode::Definition: return {"/DEFINITION", "/TableName=" + prefix + "big_t", "/FolderName=" + out};
    }
    return {};
}

bool LeftTemporaryFile(const std::string& dir)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".kdn2cmd-") != std::string::npos) return true;
    return false;
}

const TWaitCase kCases[] = {
    {"PgAfterLogin", TProxyRoad::Pg, TPhase::AfterLogin, TMode::RunSql, "DateStyle"},
    // Set-up statements the program sends once logged in, whose failure a fallback takes for a refusal: the next
    // statement finds the link shut, and the time-out is what it says.
    {"PgSetUpStatementTimeout", TProxyRoad::Pg, TPhase::AfterLogin, TMode::RunSql, "STATEMENT_TIMEOUT"},
    {"MariaDbSetUpTimeZone", TProxyRoad::MariaDb, TPhase::AfterLogin, TMode::RunSql, "time_zone"},
    {"PgResultExport", TProxyRoad::Pg, TPhase::InResult, TMode::Export, ""},
    {"PgResultRunSql", TProxyRoad::Pg, TPhase::InResult, TMode::RunSql, ""},
    {"PgImport", TProxyRoad::Pg, TPhase::InImport, TMode::Import, ""},
    // The time-out passes while a block of rows is being written, not while the end of the load waits.
    {"PgImportWritesWait", TProxyRoad::Pg, TPhase::InImport, TMode::Import, "", kBlockingRows},
    {"PgDefinition", TProxyRoad::Pg, TPhase::InCatalogue, TMode::Definition, "pg_class"},
    {"MariaDbAfterLogin", TProxyRoad::MariaDb, TPhase::AfterLogin, TMode::RunSql, "version()"},
    {"MariaDbResultExport", TProxyRoad::MariaDb, TPhase::InResult, TMode::Export, ""},
    {"MariaDbImport", TProxyRoad::MariaDb, TPhase::InImport, TMode::Import, ""},
    {"FirebirdAfterLogin", TProxyRoad::Firebird, TPhase::AfterLogin, TMode::RunSql, ""},
    {"FirebirdResultExport", TProxyRoad::Firebird, TPhase::InResult, TMode::Export, ""},
    {"FirebirdImport", TProxyRoad::Firebird, TPhase::InImport, TMode::Import, ""},
    // Later turns of a Firebird session, where a query's result is being opened inside a transaction of its own (the
    // server version's query; the first catalogue query's): closing it after the time-out goes over the shut link,
    // and its error took the time-out message's place (or the connection kept the set that failed to open, and its
    // close touched freed memory).
    {"FirebirdOpeningDefinition", TProxyRoad::Firebird, TPhase::AfterLogin, TMode::Definition, "", kRows, 7},
    {"FirebirdOpeningExport", TProxyRoad::Firebird, TPhase::AfterLogin, TMode::Export, "", kRows, 7},
    {"FirebirdOpeningImport", TProxyRoad::Firebird, TPhase::AfterLogin, TMode::Import, "", 100, 7},
    {"FirebirdOpeningCatalogue", TProxyRoad::Firebird, TPhase::AfterLogin, TMode::Definition, "", kRows, 11},
    {"PsqlOdbcAfterLogin", TProxyRoad::PsqlOdbc, TPhase::AfterLogin, TMode::RunSql, "search_path"},
    {"PsqlOdbcResultRunSql", TProxyRoad::PsqlOdbc, TPhase::InResult, TMode::RunSql, ""},
    {"PsqlOdbcImport", TProxyRoad::PsqlOdbc, TPhase::InImport, TMode::Import, ""},
    {"PsqlOdbcDefinition", TProxyRoad::PsqlOdbc, TPhase::InCatalogue, TMode::Definition, "pg_class"},
    // psqlODBC reads each later block of a cursor inside SQLFetch, and a link failing under it crashes the driver.
    {"PsqlOdbcDeclareFetchResultRunSql", TProxyRoad::PsqlOdbcDeclareFetch, TPhase::InResult, TMode::RunSql, ""},
    {"PsqlOdbcDeclareFetchResultExport", TProxyRoad::PsqlOdbcDeclareFetch, TPhase::InResult, TMode::Export, ""},
    {"PsqlOdbcDeclareFetchImport", TProxyRoad::PsqlOdbcDeclareFetch, TPhase::InImport, TMode::Import, ""},
    {"PsqlOdbcDeclareFetchDefinition", TProxyRoad::PsqlOdbcDeclareFetch, TPhase::InCatalogue, TMode::Definition,
     "pg_class"},
    {"MariaDbOdbcAfterLogin", TProxyRoad::MariaDbOdbc, TPhase::AfterLogin, TMode::RunSql, "version()"},
    {"MariaDbOdbcResultRunSql", TProxyRoad::MariaDbOdbc, TPhase::InResult, TMode::RunSql, ""},
    {"MariaDbOdbcImport", TProxyRoad::MariaDbOdbc, TPhase::InImport, TMode::Import, ""},
};

class EveryWaitIsBounded : public ::testing::TestWithParam<TWaitCase> {};

TEST_P(EveryWaitIsBounded, TheRunEndsAtTheTimeOutWithNothingLeftBehind)
{
    const TWaitCase& c = GetParam();
    const std::string backend = BackendOf(c.Road);
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, backend);
    const bool pg = backend == "PostgreSQL";
    const std::string prefix = pg ? db.Name() + "." : "";
    db.Conn().ExecDirect("create table big_t (a integer, b varchar(100))");
    db.Conn().ExecDirect("create table in_t (a integer, b varchar(100))");
    if (db.Conn().InTransaction()) db.Conn().Commit();
    if (c.Phase == TPhase::InResult) FillBigTable(db.Conn(), backend);

    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/out");
    // The file an export would replace: it must stay as it was.
    const std::string target = dir.path() + "/out/big.csv";
    WriteBytes(target, "as it was\n");
    TLoopbackProxy proxy("127.0.0.1", db.Params().Port);
    switch (c.Phase) {
    case TPhase::AfterLogin:
    case TPhase::InCatalogue:
        if (*c.Marker)
            proxy.FreezeOn(c.Marker);
        else
            proxy.FreezeAtClientTurn(c.Turn, 1);
        break;
    case TPhase::InResult: proxy.FreezeAfterAnswerBytes(kFreezeBytes); break;
    case TPhase::InImport: proxy.FreezeAfterSentBytes(kFreezeBytes); break;
    }

    std::vector<std::string> args{"60", ProgramPath(), fmt::format("/Timeout={}", kTimeout),
                                  ConnectSwitch(c.Road, db.Params(), proxy.Port())};
    const auto mode = ModeSwitches(c.Mode, dir.path(), target, prefix, "in_t", c.Rows);
    args.insert(args.end(), mode.begin(), mode.end());

    // timeout(1) bounds a run that would wait for ever.
    const ProgramResult r = RunProgramAt("/usr/bin/timeout", args);
    const auto took = std::chrono::steady_clock::now() - proxy.FirstFrozenAt();
    // The phase is found on the wire: first, that its marker crossed in clear.
    if (*c.Marker)
        EXPECT_NE(proxy.ClientBytes().find(c.Marker), std::string::npos)
            << "the marker " << c.Marker << " never crossed the proxy in clear\n"
            << r.out << r.err;
    EXPECT_GE(proxy.Frozen(), 1) << "the run never reached the phase through the proxy\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kTimeout + kGrace + kSlack)) << r.out << r.err;
    EXPECT_NE(r.out.find(fmt::format("time-out of {} seconds", kTimeout)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadBytes(target), "as it was\n");
    EXPECT_FALSE(LeftTemporaryFile(dir.path()));
    if (c.Phase == TPhase::InImport) {
        // The rows committed before the time-out stay: the run says how many, as the database counts them.
        auto q = db.Conn().CreateQuery();
        q->SetSql("select count(*) from " + prefix + "in_t");
        const int64_t rows = q->Open()->Fields(0).AsLargeInt();
        EXPECT_NE(r.out.find(fmt::format(": {} rows of the file were committed before it.", rows)), std::string::npos)
            << r.out << "\nrows in the table: " << rows;
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryWaitIsBounded, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TWaitCase>& info) { return info.param.Name; });

// The script through the proxy at port in front of the server of p on road, with /Timeout=limit, ended by timeout(1)
// if it waits for ever; took: how long it ran.
ProgramResult RunScriptThrough(TProxyRoad road, const TDbConnectParams& p, int port, int limit,
                               const std::string& script, std::chrono::steady_clock::duration& took)
{
    TempDir dir;
    WriteBytes(dir.path() + "/q.sql", script);
    const auto start = std::chrono::steady_clock::now();
    ProgramResult r =
        RunProgramAt("/usr/bin/timeout",
                     {"120", ProgramPath(), fmt::format("/Timeout={}", limit), ConnectSwitch(road, p, port), "/RUNSQL",
                      "/FileName=" + dir.path() + "/q.sql", "/OutputFolder=" + dir.path()});
    took = std::chrono::steady_clock::now() - start;
    return r;
}

// A login whose answers crawl, one byte a second: each read of the client library gets a byte before its own read
// time-out, so only a bound on the login as a whole ends it, at its limit (min(15, /Timeout)) and the grace.
class LoginThatTrickles : public ::testing::TestWithParam<TProxyRoad> {};

TEST_P(LoginThatTrickles, EndsWithinTheLoginLimitAndTheGrace)
{
    const TProxyRoad road = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, BackendOf(road));
    TLoopbackProxy proxy("127.0.0.1", db.Params().Port);
    proxy.TrickleAnswers();
    constexpr int kLimit = 3;
    std::chrono::steady_clock::duration took{};
    const ProgramResult r =
        RunScriptThrough(road, db.Params(), proxy.Port(), kLimit, "select 1 from (select 1 as a) t;\n", took);
    EXPECT_GE(proxy.Accepted(), 1) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kLimit + kGrace + kSlack)) << r.out << r.err;
}

// A server that starts its first packet, announcing more than it ever sends, and then sends one byte a second.
TEST_P(LoginThatTrickles, FromAServerThatNeverCompletesItsFirstPacketEndsWithinTheLimit)
{
    const TProxyRoad road = GetParam();
    // MariaDB's greeting and PostgreSQL's first answer by their headers (the lengths announced); Firebird's client
    // reads numbers of four bytes, each zero one another one it waits past.
    const bool maria = road == TProxyRoad::MariaDb || road == TProxyRoad::MariaDbOdbc;
    const bool pg = road == TProxyRoad::Pg || road == TProxyRoad::PsqlOdbc;
    TricklingListener server(maria ? std::string("\xff\xff\x00\x00\x0a", 5)
                             : pg  ? std::string("R\x00\x00\x10\x00", 5)
                                   : std::string(),
                             maria ? 'x' : '\0');
    ASSERT_GT(server.Port, 0);
    TDbConnectParams p;
    p.ProviderName = BackendOf(road);
    p.Username = "u";
    p.Password = "p";
    p.Database = road == TProxyRoad::Firebird ? "/nowhere/d.fdb" : "d";
    TempDir dir;
    WriteBytes(dir.path() + "/q.sql", "select 1;\n");
    constexpr int kLimit = 3;
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r =
        RunProgramAt("/usr/bin/timeout",
                     {"120", ProgramPath(), fmt::format("/Timeout={}", kLimit), ConnectSwitch(road, p, server.Port),
                      "/RUNSQL", "/FileName=" + dir.path() + "/q.sql", "/OutputFolder=" + dir.path()});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kLimit + kGrace + kSlack)) << r.out << r.err;
}

std::string RoadNameOf(const ::testing::TestParamInfo<TProxyRoad>& info) { return RoadName(info.param); }

INSTANTIATE_TEST_SUITE_P(Roads, LoginThatTrickles,
                         ::testing::Values(TProxyRoad::Pg, TProxyRoad::MariaDb, TProxyRoad::Firebird,
                                           TProxyRoad::PsqlOdbc, TProxyRoad::MariaDbOdbc),
                         RoadNameOf);

// The catalogue lists of the ADO road come from the ODBC driver's catalogue functions (SQLTables, SQLPrimaryKeys,
// SQLStatistics, SQLForeignKeys), which query the server themselves; the generic dialect, which a DBMS the program
// does not know gets, asks for every list so. A server that goes silent under such a read ends it at the limit with
// the time-out message: neither a wait for good nor an empty list standing for a failed read. The program reads the
// catalogues of the servers here with its own SQL, so the cases ask the connection directly, as the program would.
struct TCatalogueCase {
    const char* Name;
    TProxyRoad Road;
    // What the driver sends for the read (the proxy freezes on it); the statements of the set-up pass.
    const char* Marker;
    std::function<void(TKdExConnection&, const std::string& table)> Read;
};

// Restores the program's limit on each wait when the case ends.
struct TSqlTimeoutScope {
    explicit TSqlTimeoutScope(int seconds) : Saved(Option().SqlTimeout) { Option().SqlTimeout = seconds; }
    ~TSqlTimeoutScope() { Option().SqlTimeout = Saved; }
    TSqlTimeoutScope(const TSqlTimeoutScope&) = delete;
    TSqlTimeoutScope& operator=(const TSqlTimeoutScope&) = delete;
    int32_t Saved;
};

void PrintTo(const TCatalogueCase& c, std::ostream* os) { *os << c.Name; }

class CatalogueReadOnTheAdoRoad : public ::testing::TestWithParam<TCatalogueCase> {};

TEST_P(CatalogueReadOnTheAdoRoad, EndsAtTheTimeOutWithItsMessage)
{
    const TCatalogueCase& c = GetParam();
    const std::string backend = BackendOf(c.Road);
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, backend);
    const std::string table = backend == "PostgreSQL" ? db.Name() + ".big_t" : "big_t";
    db.Conn().ExecDirect("create table big_t (a integer primary key, b varchar(100))");
    db.Conn().ExecDirect("create index big_b on big_t (b)");
    if (db.Conn().InTransaction()) db.Conn().Commit();
    const TSqlTimeoutScope limit(kTimeout);
    auto proxy = std::make_unique<TLoopbackProxy>("127.0.0.1", db.Params().Port);
    TKdExConnection conn;
    conn.SetConnectionString("__ConnectionType=ADO;" +
                             ConnectSwitch(c.Road, db.Params(), proxy->Port()).substr(sizeof "/Connect=" - 1));
    conn.Connect();
    TDBVendorOp generic;
    conn.SetVendorOp(&generic);
    proxy->FreezeOn(c.Marker);

    auto read = std::async(std::launch::async, [&]() -> std::string {
        try {
            c.Read(conn, table);
        } catch (const EDbError& e) {
            return e.what();
        }
        return "<answered>";
    });
    const bool ended = read.wait_for(std::chrono::seconds(kTimeout + kGrace + kSlack)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - proxy->FirstFrozenAt();
    // The links shut, a read that still waits returns.
    const int frozen = proxy->Frozen();
    proxy.reset();
    const std::string message = read.get();
    EXPECT_GE(frozen, 1) << "the read never went through the proxy\n" << message;
    EXPECT_TRUE(ended) << "the read waited past the limit and its grace\n" << message;
    EXPECT_LT(took, std::chrono::seconds(kTimeout + kGrace + kSlack)) << message;
    EXPECT_NE(message.find(fmt::format("time-out of {} seconds", kTimeout)), std::string::npos) << message;
}

void ReadTables(TKdExConnection& conn, const std::string&) { conn.CreateTableList("", false, false); }
void ReadPrimaryKey(TKdExConnection& conn, const std::string& table) { conn.GetTablePrimaryKey(table); }
void ReadIndexes(TKdExConnection& conn, const std::string& table) { conn.CreateIndexList(table); }
// The keys of one table, as a dialect that asks the driver reads them (ODBC lists no keys without a table).
void ReadForeignKeys(TKdExConnection& conn, const std::string& table)
{
    TDBVendorOp generic;
    generic.CreateFkList(conn, table, "");
}

// Each marker is a piece of the query the driver makes for the catalogue function itself: the index list's own
// query on the information schema and its primary-key read pass before its SQLStatistics.
const TCatalogueCase kCatalogueCases[] = {
    {"PsqlOdbcTables", TProxyRoad::PsqlOdbc, "relkind in (", ReadTables},
    {"PsqlOdbcPrimaryKey", TProxyRoad::PsqlOdbc, "ta.attname", ReadPrimaryKey},
    {"PsqlOdbcIndexes", TProxyRoad::PsqlOdbc, "indisclustered", ReadIndexes},
    {"PsqlOdbcForeignKeys", TProxyRoad::PsqlOdbc, "PKTABLE_CAT", ReadForeignKeys},
    {"MariaDbOdbcTables", TProxyRoad::MariaDbOdbc, "AS REMARKS", ReadTables},
    {"MariaDbOdbcPrimaryKey", TProxyRoad::MariaDbOdbc, "PK_NAME", ReadPrimaryKey},
    {"MariaDbOdbcIndexes", TProxyRoad::MariaDbOdbc, "INDEX_QUALIFIER", ReadIndexes},
    {"MariaDbOdbcForeignKeys", TProxyRoad::MariaDbOdbc, "PKTABLE_CAT", ReadForeignKeys},
};

INSTANTIATE_TEST_SUITE_P(Roads, CatalogueReadOnTheAdoRoad, ::testing::ValuesIn(kCatalogueCases),
                         [](const ::testing::TestParamInfo<TCatalogueCase>& info) { return info.param.Name; });

// A request that commits, whose answer never came back: the server may have committed, so the run must not say the
// work was undone; it says the outcome is unknown and how to find it out. Whatever sends the COMMIT (an import in one
// transaction, the default import's own commits, a script's COMMIT) and whatever ends the wait: the time-out, a link
// reset once the COMMIT went through, an ending signal meanwhile.
struct TCommitCase {
    const char* Name;
    TProxyRoad Road;
    // The import's COMMIT as the client's bytes show it, apart from other statements that hold the word; empty for
    // Firebird, whose wire is enciphered: its COMMIT is then found by a run that goes through.
    std::string Marker;
    // The script's COMMIT: the client's read that carries ScriptMarker, or the ScriptPieces-th read after it (a
    // prepared statement's execution).
    std::string ScriptMarker;
    int ScriptPieces;
};

constexpr int kImported = 100;

// A failed case names itself, not its bytes.
void PrintTo(const TCommitCase& c, std::ostream* os) { *os << c.Name; }

// What sends the COMMIT.
enum class TCommitMode {
    // /IMPORT /UseTransaction: one COMMIT at the end.
    ImportInTransaction,
    // /IMPORT alone: the import commits its rows itself.
    Import,
    // /RUNSQL of a script that opens a transaction, inserts the rows and commits them; in the second, a query
    // follows the COMMIT.
    Script,
    ScriptWithQueryAfter,
};

// The script's query after its COMMIT; on Firebird, whose wire is enciphered, long enough to be told by its size.
constexpr size_t kAfterCommitBytes = 3000;

class FrozenCommit : public TProxyRoadTest<TCommitCase> {
protected:
    void SetUp() override
    {
        TProxyRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Exec("create table in_t (a integer, b varchar(100))");
    }

    // The script of the Script modes: kImported rows in a transaction of its own, its COMMIT in lower case, as the
    // markers find it.
    std::string Script(TCommitMode mode) const
    {
        const std::string table = m_sPrefix + "in_t";
        std::string script;
        if (m_sBackend == "PostgreSQL")
            script =
                fmt::format("begin;\ninsert into {} select g, 'x' from generate_series(1, {}) g;\n", table, kImported);
        else if (m_sBackend == "MySQL")
            script =
                fmt::format("start transaction;\ninsert into {} select seq, 'x' from seq_1_to_{};\n", table, kImported);
        else
            script = fmt::format("set transaction;\ninsert into {} select first {} rdb$type, 'x' from rdb$types;\n",
                                 table, kImported);
        script += "commit;\n";
        if (mode == TCommitMode::ScriptWithQueryAfter) {
            const std::string filler(kAfterCommitBytes, 'q');
            script += m_sBackend == "InterBase"
                          ? "select 1 as after_commit_mark from rdb$database where '" + filler + "' <> '';\n"
                          : std::string("select 1 as after_commit_mark;\n");
        }
        return script;
    }

    // The command line of mode through the proxy at port.
    std::vector<std::string> Args(int port, TCommitMode mode = TCommitMode::ImportInTransaction) const
    {
        std::vector<std::string> args{fmt::format("/Timeout={}", kTimeout),
                                      ConnectSwitch(GetParam().Road, m_Db.Params(), port)};
        if (mode == TCommitMode::Script || mode == TCommitMode::ScriptWithQueryAfter) {
            WriteBytes(m_Dir.path() + "/commit.sql", Script(mode));
            for (const std::string& a :
                 {std::string("/RUNSQL"), "/FileName=" + m_Dir.path() + "/commit.sql", "/OutputFolder=" + m_Dir.path()})
                args.push_back(a);
            return args;
        }
        const auto run =
            ModeSwitches(TMode::Import, m_Dir.path(), m_Dir.path() + "/unused", m_sPrefix, "in_t", kImported);
        args.insert(args.end(), run.begin(), run.end());
        if (mode == TCommitMode::ImportInTransaction) args.push_back("/UseTransaction");
        return args;
    }

    // The run of mode through the proxy at port, ended by timeout(1) if it waits for ever.
    ProgramResult RunBounded(int port, TCommitMode mode = TCommitMode::ImportInTransaction) const
    {
        std::vector<std::string> args{"60", ProgramPath()};
        const auto run = Args(port, mode);
        args.insert(args.end(), run.begin(), run.end());
        return RunProgramAt("/usr/bin/timeout", args);
    }

    // Has proxy freeze the run's connection once the COMMIT of mode went through.
    void FreezeOnCommit(TLoopbackProxy& proxy, TCommitMode mode = TCommitMode::ImportInTransaction)
    {
        const TCommitCase& c = GetParam();
        const bool script = mode == TCommitMode::Script;
        if (script && !c.ScriptMarker.empty()) {
            proxy.FreezeOnPieceAfter(c.ScriptMarker, c.ScriptPieces);
            return;
        }
        if (!script && !c.Marker.empty()) {
            proxy.FreezeOn(c.Marker);
            return;
        }
        // The same run, let through, shows what the session's client sends, request by request: the COMMIT is the
        // last request but two, before the detach (which carries the statements' deferred releases after the
        // default import's last COMMIT) and the disconnect. Its place among the requests is the same in every run,
        // where neither the reads that carry it (the machine's load splits them) nor the bytes before it (a few more
        // or fewer from run to run) are; the freeze comes once the whole of it has gone to the server.
        TLoopbackProxy through("127.0.0.1", m_Db.Params().Port);
        const ProgramResult r = RunBounded(through.Port(), mode);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        FreezeAt(proxy, TurnFromEnd(through, 2));
        Empty();
    }

    void Empty() { Exec("delete from " + m_sPrefix + "in_t"); }

    int64_t Rows() { return TProxyRoadTest::Rows("in_t"); }
};

TEST_P(FrozenCommit, SaysTheOutcomeIsUnknownAndTheRowsAreThere)
{
    TLoopbackProxy proxy("127.0.0.1", m_Db.Params().Port);
    ASSERT_NO_FATAL_FAILURE(FreezeOnCommit(proxy));
    const ProgramResult r = RunBounded(proxy.Port());
    EXPECT_GE(proxy.Frozen(), 1) << "the run never sent its COMMIT through the proxy\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("unknown"), std::string::npos) << r.out << r.err;
    // The database itself tells what became of the rows, once the server has done with the COMMIT.
    EXPECT_TRUE(proxy.EndSessions()) << "the server kept the session";
    EXPECT_EQ(Rows(), kImported) << r.out;
}

// The run with args, sent sig once proxy froze its connection: the COMMIT has gone to the server, and the run waits
// for its answer.
ProgramResult RunSignalledOnFreeze(const std::vector<std::string>& args, const TLoopbackProxy& proxy, int sig)
{
    using Clock = std::chrono::steady_clock;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = StartProgram(args, out[1]);
    ::close(out[1]);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool ended = false;
    while (proxy.Frozen() == 0 && Clock::now() < deadline && !(ended = ::waitpid(pid, &status, WNOHANG) == pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, sig);
    }
    ProgramResult r;
    char buffer[4096];
    for (pollfd p{out[0], POLLIN, 0}; ::poll(&p, 1, 30000) > 0;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        r.out.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The link reset right after the COMMIT went through, the answer frozen until the time-out, or an ending signal while
// the answer is awaited: the run cannot know what the server did, whichever mode sent the COMMIT.
TEST_P(FrozenCommit, AResetOrASignalDuringTheCommitSaysTheOutcomeIsUnknown)
{
    enum class TEnd { Reset, Frozen, Signal };
    struct TEnding {
        const char* Name;
        TCommitMode Mode;
        TEnd End;
        int Signal;
    };
    constexpr TEnding kEndings[] = {
        {"import in a transaction, reset", TCommitMode::ImportInTransaction, TEnd::Reset, 0},
        {"import in a transaction, SIGINT", TCommitMode::ImportInTransaction, TEnd::Signal, SIGINT},
        {"import in a transaction, SIGTERM", TCommitMode::ImportInTransaction, TEnd::Signal, SIGTERM},
        {"default import, reset", TCommitMode::Import, TEnd::Reset, 0},
        {"script, reset", TCommitMode::Script, TEnd::Reset, 0},
        {"script, frozen", TCommitMode::Script, TEnd::Frozen, 0},
        {"script, SIGTERM", TCommitMode::Script, TEnd::Signal, SIGTERM},
    };
    bool first = true;
    for (const TEnding& ending : kEndings) {
        SCOPED_TRACE(ending.Name);
        if (!first) Empty();
        first = false;
        TLoopbackProxy proxy("127.0.0.1", m_Db.Params().Port);
        ASSERT_NO_FATAL_FAILURE(FreezeOnCommit(proxy, ending.Mode));
        if (ending.End == TEnd::Reset) proxy.ResetFrozenAfter(std::chrono::milliseconds(300));
        const ProgramResult r = ending.End != TEnd::Signal
                                    ? RunBounded(proxy.Port(), ending.Mode)
                                    : RunSignalledOnFreeze(Args(proxy.Port(), ending.Mode), proxy, ending.Signal);
        // The COMMIT went on to the server: it is read once the server has done with it, however busy the machine.
        EXPECT_TRUE(proxy.EndSessions()) << "the server kept the session";
        const int64_t rows = Rows();
        EXPECT_GE(proxy.Frozen(), 1) << "the run never sent its COMMIT through the proxy\n" << r.out << r.err;
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("whether the work was committed is unknown"), std::string::npos)
            << r.out << r.err << "\nrows in the table: " << rows;
        EXPECT_EQ(rows, kImported) << r.out;
    }
}

// A signal once the COMMIT was answered, while the script's next statement waits on a link that froze: the run says
// the work was committed, never the bare "Interrupted." that stands for work rolled back.
TEST_P(FrozenCommit, ASignalAfterTheCommitsAnswerSaysTheWorkWasCommitted)
{
    TLoopbackProxy proxy("127.0.0.1", m_Db.Params().Port);
    if (m_sBackend == "InterBase")
        proxy.FreezeOnLargerThan(kAfterCommitBytes);
    else
        proxy.FreezeOn("after_commit_mark");
    const ProgramResult r = RunSignalledOnFreeze(Args(proxy.Port(), TCommitMode::ScriptWithQueryAfter), proxy, SIGTERM);
    EXPECT_TRUE(proxy.EndSessions()) << "the server kept the session";
    const int64_t rows = Rows();
    EXPECT_GE(proxy.Frozen(), 1) << "the run never sent the query after its COMMIT\n" << r.out;
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Interrupted after the server had committed work of this run"), std::string::npos)
        << r.out << "\nrows in the table: " << rows;
    EXPECT_EQ(rows, kImported) << r.out;
}

const TCommitCase kCommitCases[] = {
    {"Pg", TProxyRoad::Pg, std::string("COMMIT\0", 7), std::string("\0commit\0", 8), 0},
    // The driver prepares the script's statement, describes it, and runs it in the read after.
    {"PsqlOdbc", TProxyRoad::PsqlOdbc, std::string("COMMIT\0", 7), std::string("\0commit\0", 8), 2},
    // The script's statement goes prepared, and runs in the read after.
    {"MariaDb", TProxyRoad::MariaDb,
     "\x03"
     "COMMIT",
     "\x16"
     "commit",
     1},
    {"MariaDbOdbc", TProxyRoad::MariaDbOdbc,
     "\x03"
     "COMMIT",
     "\x03"
     "commit",
     0},
    {"Firebird", TProxyRoad::Firebird, "", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Roads, FrozenCommit, ::testing::ValuesIn(kCommitCases),
                         [](const ::testing::TestParamInfo<TCommitCase>& info) { return info.param.Name; });

// An answer that comes after the limit, while the cancel has its grace: the run ends with the time-out message all
// the same, within the limit and the grace, rather than going on as if it had come in time. The proxy holds the
// answer back until the cancel's own connection comes, and then passes it on.
class LateAnswer : public ::testing::TestWithParam<TProxyRoad> {};

TEST_P(LateAnswer, EndsTheRunWithTheTimeOut)
{
    const TProxyRoad road = GetParam();
    ScratchDb db;
    KDN2_OPEN_SERVER_OR_SKIP(db, BackendOf(road));
    TLoopbackProxy proxy("127.0.0.1", db.Params().Port);
    proxy.HoldAnswerUntilNextConnection("late_mark");
    constexpr int kLimit = 2;
    std::chrono::steady_clock::duration took{};
    const ProgramResult r = RunScriptThrough(road, db.Params(), proxy.Port(), kLimit,
                                             "select 1 as late_mark;\nselect 2 as next_one;\n", took);
    EXPECT_GE(proxy.Accepted(), 2) << "no cancel came\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(fmt::format("time-out of {} seconds", kLimit)), std::string::npos) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kLimit + kGrace + kSlack)) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Roads, LateAnswer, ::testing::Values(TProxyRoad::Pg, TProxyRoad::MariaDb), RoadNameOf);

// A server whose every process is stopped (SIGSTOP) still has its connections taken by the kernel, and answers
// nothing on them: neither the statement nor the cancel, whose own connection waits too, so the drop must not wait
// for the cancel. Each road has a private server of its own, started by its first case and stopped whole by the
// proxy at the moment the mode's phase begins (a result read part-way, rows sent part-way, the first catalogue
// query); each case resumes it for the next. The cases of a road run in one process of their own (tests/
// CMakeLists.txt), which starts its server once.
// A limit that leaves a login on loopback its time (no SSH; the proxy passes it on at once) even on a machine the other
// shards keep busy: with 2 s a psqlODBC login there timed out before the phase began.
constexpr int kStoppedTimeout = 5;
// The sanitized program's way out once the wait is broken off, on two cores that every entry and a busy process
// share: up to 17.4 s went from the stop to the end there, against the 8 of the limit and the grace. A wait bounded by
// the default /Timeout of 30 s instead, or by nothing, still ends far past it.
constexpr int kStoppedSlack = 2 + 12;
// How long timeout(1) lets a run go: the psqlODBC import's first 256 kB took more than 30 s of such a machine before
// the stop.
constexpr int kStoppedRunLimit = 90;
// More rows than every socket buffer between the server and the program takes, either way (about 30 MB): the server
// is still sending, or the program still writing, when it stops.
constexpr int kStoppedRows = 300000;
// Past any set-up statement's answer, early in the rows.
constexpr size_t kStopBytes = 256 << 10;

struct TStoppedCase {
    const char* Name;
    TProxyRoad Road;
    TMode Mode;
};

// What the client sends in the first catalogue query of /DEFINITION. The private Firebird server sends its wire in
// the clear, so its statements show.
const char* CatalogueMarker(TProxyRoad road)
{
    const std::string backend = BackendOf(road);
    if (backend == "MySQL") return "information_schema";
    if (backend == "InterBase") return "RDB$RELATION_FIELDS";
    return "pg_class";
}

const TStoppedCase kStoppedCases[] = {
    {"Pg_RunSql", TProxyRoad::Pg, TMode::RunSql},
    {"Pg_Export", TProxyRoad::Pg, TMode::Export},
    {"Pg_Import", TProxyRoad::Pg, TMode::Import},
    {"Pg_Definition", TProxyRoad::Pg, TMode::Definition},
    {"MariaDb_RunSql", TProxyRoad::MariaDb, TMode::RunSql},
    {"MariaDb_Export", TProxyRoad::MariaDb, TMode::Export},
    {"MariaDb_Import", TProxyRoad::MariaDb, TMode::Import},
    {"MariaDb_Definition", TProxyRoad::MariaDb, TMode::Definition},
    {"Firebird_RunSql", TProxyRoad::Firebird, TMode::RunSql},
    {"Firebird_Export", TProxyRoad::Firebird, TMode::Export},
    {"Firebird_Import", TProxyRoad::Firebird, TMode::Import},
    {"Firebird_Definition", TProxyRoad::Firebird, TMode::Definition},
    {"PsqlOdbc_RunSql", TProxyRoad::PsqlOdbc, TMode::RunSql},
    {"PsqlOdbc_Export", TProxyRoad::PsqlOdbc, TMode::Export},
    {"PsqlOdbc_Import", TProxyRoad::PsqlOdbc, TMode::Import},
    {"PsqlOdbc_Definition", TProxyRoad::PsqlOdbc, TMode::Definition},
    {"PsqlOdbcDeclareFetch_RunSql", TProxyRoad::PsqlOdbcDeclareFetch, TMode::RunSql},
    {"PsqlOdbcDeclareFetch_Export", TProxyRoad::PsqlOdbcDeclareFetch, TMode::Export},
    {"PsqlOdbcDeclareFetch_Import", TProxyRoad::PsqlOdbcDeclareFetch, TMode::Import},
    {"PsqlOdbcDeclareFetch_Definition", TProxyRoad::PsqlOdbcDeclareFetch, TMode::Definition},
    {"MariaDbOdbc_RunSql", TProxyRoad::MariaDbOdbc, TMode::RunSql},
    {"MariaDbOdbc_Export", TProxyRoad::MariaDbOdbc, TMode::Export},
    {"MariaDbOdbc_Import", TProxyRoad::MariaDbOdbc, TMode::Import},
    {"MariaDbOdbc_Definition", TProxyRoad::MariaDbOdbc, TMode::Definition},
};

// A failed case names itself, not its bytes.
void PrintTo(const TStoppedCase& c, std::ostream* os) { *os << c.Name; }

class EveryWaitOnAStoppedServer : public ::testing::TestWithParam<TStoppedCase> {
public:
    static void TearDownTestSuite() { Servers().clear(); }

protected:
    // The private server of backend with big_t filled, started by the first case that needs it; nullptr with why
    // when it cannot start.
    static TPrivateServer* ServerOf(const std::string& backend, std::string& why)
    {
        auto& slot = Servers()[backend];
        if (!slot.Server && slot.Failure.empty()) {
            try {
                slot.Server = std::make_unique<TPrivateServer>(backend);
                auto conn = CreateDbConnection(backend);
                conn->Open(slot.Server->Params());
                conn->ExecDirect("create table big_t (a integer, b varchar(100))");
                if (conn->InTransaction()) conn->Commit();
                FillBigTable(*conn, backend, kStoppedRows);
            } catch (const std::exception& e) {
                slot.Server.reset();
                slot.Failure = e.what();
            }
        }
        why = slot.Failure;
        return slot.Server.get();
    }

private:
    struct TSlot {
        std::unique_ptr<TPrivateServer> Server;
        std::string Failure;
    };
    static std::map<std::string, TSlot>& Servers()
    {
        static std::map<std::string, TSlot> servers;
        return servers;
    }
};

// Resumes a stopped server however the case ends, so that the next case finds it answering.
struct TResumeAtEnd {
    TPrivateServer& Server;
    ~TResumeAtEnd() { Server.ResumeAll(); }
};

TEST_P(EveryWaitOnAStoppedServer, TheRunEndsAtTheTimeOutWithNothingLeftBehind)
{
    const TStoppedCase& c = GetParam();
    const std::string backend = BackendOf(c.Road);
    KDN2_PRIVATE_SERVER_OR_SKIP(backend);
    std::string why;
    TPrivateServer* server = ServerOf(backend, why);
    ASSERT_TRUE(server) << why;
    // A table of the case's own: a session of an earlier case, still ending, holds no lock on it.
    const std::string importTable = std::string("in_") + c.Name;
    if (c.Mode == TMode::Import) {
        auto conn = CreateDbConnection(backend);
        conn->Open(server->Params());
        conn->ExecDirect("create table " + importTable + " (a integer, b varchar(100))");
        if (conn->InTransaction()) conn->Commit();
    }

    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/out");
    const std::string target = dir.path() + "/out/big.csv";
    WriteBytes(target, "as it was\n");
    TLoopbackProxy proxy("127.0.0.1", server->Params().Port);
    switch (c.Mode) {
    case TMode::RunSql:
    case TMode::Export: proxy.FreezeAfterAnswerBytes(kStopBytes); break;
    case TMode::Import: proxy.FreezeAfterSentBytes(kStopBytes); break;
    case TMode::Definition: proxy.FreezeOn(CatalogueMarker(c.Road)); break;
    }
    proxy.StopServerInstead([server] {
        try {
            server->StopAll();
        } catch (const std::exception&) {
            // A server that cannot be stopped answers, and the run ends without the time-out the case expects.
        }
    });
    const TResumeAtEnd resume{*server};

    std::vector<std::string> args{std::to_string(kStoppedRunLimit), ProgramPath(),
                                  fmt::format("/Timeout={}", kStoppedTimeout),
                                  ConnectSwitch(c.Road, server->Params(), proxy.Port())};
    const auto mode = ModeSwitches(c.Mode, dir.path(), target, "", importTable, kStoppedRows);
    args.insert(args.end(), mode.begin(), mode.end());
    // timeout(1) ends a run that waits for the server for ever.
    const ProgramResult r = RunProgramAt("/usr/bin/timeout", args);
    const auto took = std::chrono::steady_clock::now() - proxy.FirstFrozenAt();
    EXPECT_EQ(proxy.Frozen(), 1) << "the run never reached the phase\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kStoppedTimeout + kGrace + kStoppedSlack)) << r.out << r.err;
    EXPECT_NE(r.out.find(fmt::format("time-out of {} seconds", kStoppedTimeout)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadBytes(target), "as it was\n");
    EXPECT_FALSE(LeftTemporaryFile(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryWaitOnAStoppedServer, ::testing::ValuesIn(kStoppedCases),
                         [](const ::testing::TestParamInfo<TStoppedCase>& info) { return info.param.Name; });

} // namespace
} // namespace kdn2::test
