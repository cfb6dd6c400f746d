// /Timeout bounds every wait on a server, not only a statement's: a session that goes silent right after the login,
// part-way through a result, or part-way through an import's rows still ends the run at /Timeout plus the grace the
// cancel is given, with the time-out message, exit 1, and nothing of the run left behind. A proxy on loopback forwards
// the run's connection until the phase begins and then stops, both sockets open, as a frozen server or network looks
// to its client; one case per road and phase.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "dbaccess/ServerFixture.h"
#include "support/LoopbackProxy.h"
#include "support/ProgramRunner.h"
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

enum class TRoad { Pg, MariaDb, Firebird, PsqlOdbc, PsqlOdbcDeclareFetch, MariaDbOdbc };
enum class TPhase {
    // The first statement after the login (the program's or the back end's own set-up) is never answered.
    AfterLogin,
    // The server goes silent after kFreezeBytes of a result.
    InResult,
    // The server stops taking rows after kFreezeBytes of an import.
    InImport,
    // A catalogue query of /DEFINITION is never answered.
    InCatalogue
};
enum class TMode { RunSql, Export, Import, Definition };

struct TWaitCase {
    const char* Name;
    TRoad Road;
    TPhase Phase;
    TMode Mode;
    // What the client sends at the moment to freeze, for AfterLogin and InCatalogue; empty for Firebird, whose wire
    // is enciphered: the piece of its first statement after the attachment then.
    const char* Marker;
    // The whole server stops (SIGSTOP): the cancel's own connection is never answered either.
    bool WholeServer = false;
    // The rows of an import.
    int Rows = kRows;
};

// An import larger than every buffer on the way (the sockets' and the proxy's): its writes themselves wait on the
// frozen server.
constexpr int kBlockingRows = 200000;

// The client's pieces of a Firebird attachment before its first statement (connect, attach, the SRP and wire-crypt
// exchanges).
constexpr int kFirebirdFirstStatementPiece = 5;

std::string BackendOf(TRoad road)
{
    switch (road) {
    case TRoad::Pg:
    case TRoad::PsqlOdbc:
    case TRoad::PsqlOdbcDeclareFetch: return "PostgreSQL";
    case TRoad::MariaDb:
    case TRoad::MariaDbOdbc: return "MySQL";
    case TRoad::Firebird: return "InterBase";
    }
    return "";
}

std::string ConnectSwitch(TRoad road, const TDbConnectParams& p, int port)
{
    TDbConnectParams through = p;
    through.Server = "127.0.0.1";
    through.Port = port;
    switch (road) {
    case TRoad::PsqlOdbc: return "/Connect=" + OdbcServerString("PostgreSQL", through);
    // The fetch mode doc/connections.md recommends for big tables: rows come by a cursor, a block per fetch.
    case TRoad::PsqlOdbcDeclareFetch:
        return "/Connect=" + OdbcServerString("PostgreSQL", through) + ";UseDeclareFetch=1;Fetch=1000";
    case TRoad::MariaDbOdbc: return "/Connect=" + OdbcServerString("MySQL", through);
    default:
        return fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database={}",
                           p.ProviderName, port, p.Username, p.Password, p.Database);
    }
}

// The table of kRows rows of about 100 bytes each, made by the server itself.
void FillBigTable(TDbConnection& conn, const std::string& backend)
{
    const std::string filler(96, 'x');
    if (backend == "PostgreSQL") {
        conn.ExecDirect(fmt::format("insert into big_t select g, '{}' from generate_series(1, {}) g", filler, kRows));
    } else if (backend == "MySQL") {
        conn.ExecDirect(fmt::format("insert into big_t select seq, '{}' from seq_1_to_{}", filler, kRows));
    } else {
        conn.ExecDirect(fmt::format("execute block as declare i integer = 0; begin while (i < {}) do begin "
                                    "insert into big_t values (:i, '{}'); i = i + 1; end end",
                                    kRows, filler));
    }
    if (conn.InTransaction()) conn.Commit();
}

bool LeftTemporaryFile(const std::string& dir)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.path().filename().string().find(".kdn2cmd-") != std::string::npos) return true;
    return false;
}

const TWaitCase kCases[] = {
    {"PgAfterLogin", TRoad::Pg, TPhase::AfterLogin, TMode::RunSql, "DateStyle"},
    {"PgResultExport", TRoad::Pg, TPhase::InResult, TMode::Export, ""},
    {"PgResultRunSql", TRoad::Pg, TPhase::InResult, TMode::RunSql, ""},
    {"PgImport", TRoad::Pg, TPhase::InImport, TMode::Import, ""},
    // The time-out passes while a block of rows is being written, not while the end of the load waits.
    {"PgImportWritesWait", TRoad::Pg, TPhase::InImport, TMode::Import, "", false, kBlockingRows},
    {"PgDefinition", TRoad::Pg, TPhase::InCatalogue, TMode::Definition, "pg_class"},
    {"MariaDbAfterLogin", TRoad::MariaDb, TPhase::AfterLogin, TMode::RunSql, "version()"},
    {"MariaDbResultExport", TRoad::MariaDb, TPhase::InResult, TMode::Export, ""},
    {"MariaDbImport", TRoad::MariaDb, TPhase::InImport, TMode::Import, ""},
    {"FirebirdAfterLogin", TRoad::Firebird, TPhase::AfterLogin, TMode::RunSql, ""},
    {"FirebirdResultExport", TRoad::Firebird, TPhase::InResult, TMode::Export, ""},
    {"FirebirdImport", TRoad::Firebird, TPhase::InImport, TMode::Import, ""},
    {"PsqlOdbcAfterLogin", TRoad::PsqlOdbc, TPhase::AfterLogin, TMode::RunSql, "search_path"},
    {"PsqlOdbcResultRunSql", TRoad::PsqlOdbc, TPhase::InResult, TMode::RunSql, ""},
    {"PsqlOdbcImport", TRoad::PsqlOdbc, TPhase::InImport, TMode::Import, ""},
    {"PsqlOdbcDefinition", TRoad::PsqlOdbc, TPhase::InCatalogue, TMode::Definition, "pg_class"},
    {"PsqlOdbcDeclareFetchImport", TRoad::PsqlOdbcDeclareFetch, TPhase::InImport, TMode::Import, ""},
    {"MariaDbOdbcAfterLogin", TRoad::MariaDbOdbc, TPhase::AfterLogin, TMode::RunSql, "version()"},
    {"MariaDbOdbcResultRunSql", TRoad::MariaDbOdbc, TPhase::InResult, TMode::RunSql, ""},
    {"MariaDbOdbcImport", TRoad::MariaDbOdbc, TPhase::InImport, TMode::Import, ""},
    // A stopped server never answers the cancel: the drop must not wait for it.
    {"PgStoppedResultExport", TRoad::Pg, TPhase::InResult, TMode::Export, "", true},
    {"PgStoppedImport", TRoad::Pg, TPhase::InImport, TMode::Import, "", true},
    {"MariaDbStoppedImport", TRoad::MariaDb, TPhase::InImport, TMode::Import, "", true},
    {"FirebirdStoppedResultExport", TRoad::Firebird, TPhase::InResult, TMode::Export, "", true},
    {"PsqlOdbcStoppedResultRunSql", TRoad::PsqlOdbc, TPhase::InResult, TMode::RunSql, "", true},
    {"MariaDbOdbcStoppedResultRunSql", TRoad::MariaDbOdbc, TPhase::InResult, TMode::RunSql, "", true},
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
    const std::string out = dir.path() + "/out";
    std::filesystem::create_directory(out);
    // The file an export would replace: it must stay as it was.
    const std::string target = out + "/big.csv";
    WriteBytes(target, "as it was\n");
    TLoopbackProxy proxy("127.0.0.1", db.Params().Port);
    switch (c.Phase) {
    case TPhase::AfterLogin:
    case TPhase::InCatalogue:
        if (*c.Marker)
            proxy.FreezeOn(c.Marker);
        else
            proxy.FreezeAtClientPiece(kFirebirdFirstStatementPiece);
        break;
    case TPhase::InResult: proxy.FreezeAfterAnswerBytes(kFreezeBytes); break;
    case TPhase::InImport: proxy.FreezeAfterSentBytes(kFreezeBytes); break;
    }
    if (c.WholeServer) proxy.FreezeWholeServer();

    std::vector<std::string> args{"60", ProgramPath(), fmt::format("/Timeout={}", kTimeout),
                                  ConnectSwitch(c.Road, db.Params(), proxy.Port())};
    switch (c.Mode) {
    case TMode::RunSql:
        WriteBytes(dir.path() + "/q.sql", "select * from " + prefix + "big_t;\n");
        args.insert(args.end(), {"/RUNSQL", "/FileName=" + dir.path() + "/q.sql", "/OutputFolder=" + out});
        break;
    case TMode::Export:
        args.insert(args.end(), {"/EXPORT", "/TableName=" + prefix + "big_t", "/OutFileName=" + target});
        break;
    case TMode::Import: {
        std::string csv = "a,b\n";
        for (int i = 0; i < c.Rows; ++i) csv += fmt::format("{},{}\n", i, std::string(96, 'y'));
        WriteBytes(dir.path() + "/in.csv", csv);
        args.insert(args.end(), {"/IMPORT", "/SkipFirstRow", "/TableName=" + prefix + "in_t",
                                 "/InFileName=" + dir.path() + "/in.csv"});
        break;
    }
    case TMode::Definition:
        args.insert(args.end(), {"/DEFINITION", "/TableName=" + prefix + "big_t", "/FolderName=" + out});
        break;
    }

    // timeout(1) bounds a run that would wait for ever.
    const ProgramResult r = RunProgramAt("/usr/bin/timeout", args);
    const auto took = std::chrono::steady_clock::now() - proxy.FirstFrozenAt();
    EXPECT_GE(proxy.Frozen(), 1) << "the run never reached the phase through the proxy\n" << r.out << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_LT(took, std::chrono::seconds(kTimeout + kGrace + kSlack)) << r.out << r.err;
    EXPECT_NE(r.out.find(fmt::format("time-out of {} seconds", kTimeout)), std::string::npos) << r.out << r.err;
    EXPECT_EQ(ReadBytes(target), "as it was\n");
    EXPECT_FALSE(LeftTemporaryFile(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Roads, EveryWaitIsBounded, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TWaitCase>& info) { return info.param.Name; });

} // namespace
} // namespace kdn2::test
