// A server that stops answering in the middle of a statement: the run still ends at /Timeout plus the short grace
// the cancel is given, with the time-out message, on every road. A proxy on loopback stops forwarding the run's
// connection once the statement went through it, as a frozen server process looks to its client; a cancel's new
// connection still reaches the server, whose answer never comes back over the frozen one.
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "support/TestPaths.h"
#include "dbaccess/ServerFixture.h"
#include "support/LoopbackProxy.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {
namespace {

// Also the login's limit (min(15, /Timeout)) on every road: long enough for a SCRAM login of the sanitized program
// through the proxy on a loaded machine (2 seconds were not: the login timed out before the statement was sent).
constexpr int kTimeout = 5;
// The grace the cancel gets; the time is counted from the freeze, so the program's start and login do not count. The
// slack is the sanitized program's way out on two cores that every entry and a busy process share (15.4 s went from the
// start to the end there); a wait bounded by the default /Timeout of 30 s instead, or by nothing, ends far past it.
constexpr int kGrace = 3;
constexpr int kSlack = 2 + 10;
// How long timeout(1) lets a run go.
constexpr int kRunLimit = 60;
constexpr size_t kLongStatement = 3000;

struct TFrozenCase {
    const char* Name;
    const char* Backend;
    // The text whose statement freezes the connection; empty: a statement longer than kLongStatement bytes does
    // (Firebird enciphers what goes over the wire).
    const char* Marker;
    // The program's switches besides /Timeout, the proxy's port in place of the server's.
    std::vector<std::string> (*Args)(const TDbConnectParams& p, const std::string& schema, int port,
                                     const std::string& dir);
};

std::string Internal(const TDbConnectParams& p, int port)
{
    // The proxy finds the statement by its text, which a session shows only in clear: the road names its TLS mode,
    // so that neither a server that offers TLS nor a client library's default enciphers it. Firebird's wire has no
    // TLS to name.
    return fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};UserName={};"
                       "Password={};Database={}{}",
                       p.ProviderName, port, p.Username, p.Password, p.Database,
                       p.ProviderName == "InterBase" ? "" : ";SSLMODE=disable");
}

std::vector<std::string> RunSql(const std::string& connect, const std::string& dir)
{
    WriteBytes(dir + "/frozen.sql", "select pg_sleep(2) as frozen_mark;\n");
    return {"/RUNSQL", connect, "/FileName=" + dir + "/frozen.sql", "/OutputFolder=" + dir};
}

std::vector<std::string> Export(const std::string& connect, const std::string& table, const std::string& dir)
{
    return {"/EXPORT", connect, "/TableName=" + table, "/OutFileName=" + dir + "/frozen.csv"};
}

const TFrozenCase kCases[] = {
    {"PostgreSQL /RUNSQL", "PostgreSQL", "frozen_mark",
     [](const TDbConnectParams& p, const std::string&, int port, const std::string& dir) {
         return RunSql(Internal(p, port), dir);
     }},
    {"PostgreSQL /EXPORT", "PostgreSQL", "frozen_t",
     [](const TDbConnectParams& p, const std::string& schema, int port, const std::string& dir) {
         return Export(Internal(p, port), schema + ".frozen_t", dir);
     }},
    {"MariaDB /EXPORT", "MySQL", "frozen_t",
     [](const TDbConnectParams& p, const std::string&, int port, const std::string& dir) {
         return Export(Internal(p, port), "frozen_t", dir);
     }},
    {"Firebird /RUNSQL", "InterBase", "",
     [](const TDbConnectParams& p, const std::string&, int port, const std::string& dir) {
         WriteBytes(dir + "/frozen.sql",
                    "select '" + std::string(kLongStatement, 'x') + "' as frozen_mark from rdb$database;\n");
         return std::vector<std::string>{"/RUNSQL", Internal(p, port), "/FileName=" + dir + "/frozen.sql",
                                         "/OutputFolder=" + dir};
     }},
    {"psqlODBC /RUNSQL", "PostgreSQL", "frozen_mark",
     [](const TDbConnectParams& p, const std::string&, int port, const std::string& dir) {
         TDbConnectParams through = p;
         through.Server = "127.0.0.1";
         through.Port = port;
         return RunSql("/Connect=" + OdbcServerString("PostgreSQL", through) + ";SSLMODE=disable", dir);
     }},
};

TEST(ServerStopsAnswering, TheRunEndsAtTheTimeOutWithItsMessage)
{
    for (const TFrozenCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        ScratchDb db;
        KDN2_OPEN_SERVER_OR_SKIP(db, c.Backend);
        db.Conn().ExecDirect("create table frozen_t (a integer)");
        db.Conn().ExecDirect("insert into frozen_t values (1)");
        if (db.Conn().InTransaction()) db.Conn().Commit();
        TempDir dir;
        TLoopbackProxy proxy("127.0.0.1", db.Params().Port);
        if (*c.Marker)
            proxy.FreezeOn(c.Marker);
        else
            proxy.FreezeOnLargerThan(kLongStatement);
        std::vector<std::string> args{std::to_string(kRunLimit), kdn2::test::ProgramPath(),
                                      fmt::format("/Timeout={}", kTimeout)};
        for (const std::string& a : c.Args(db.Params(), db.Name(), proxy.Port(), dir.path())) args.push_back(a);
        // timeout(1) bounds a run that would wait for ever.
        const ProgramResult r = RunProgramAt("/usr/bin/timeout", args);
        const auto took = std::chrono::steady_clock::now() - proxy.FirstFrozenAt();
        if (*c.Marker)
            EXPECT_NE(proxy.ClientBytes().find(c.Marker), std::string::npos)
                << "the marker " << c.Marker << " never crossed the proxy in clear\n"
                << r.out << r.err;
        EXPECT_GE(proxy.Frozen(), 1) << "the statement never went through the proxy";
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_LT(took, std::chrono::seconds(kTimeout + kGrace + kSlack)) << r.out;
        EXPECT_NE(r.out.find(fmt::format("broken off after its time-out of {} seconds", kTimeout)), std::string::npos)
            << r.out;
    }
}

} // namespace
} // namespace kdn2::test
