// The roads through a fault proxy, the scratch database's word on a table, and requests found by their turn.
#include "support/FaultProxyRoads.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "support/LoopbackProxy.h"

namespace kdn2::test {

std::string BackendOf(TProxyRoad road)
{
    switch (road) {
    case TProxyRoad::Pg:
    case TProxyRoad::PsqlOdbc:
    case TProxyRoad::PsqlOdbcDeclareFetch: return "PostgreSQL";
    case TProxyRoad::MariaDb:
    case TProxyRoad::MariaDbOdbc: return "MySQL";
    case TProxyRoad::Firebird: return "InterBase";
    }
    return "";
}

const char* RoadName(TProxyRoad road)
{
    static const char* const names[] = {"Pg", "MariaDb", "Firebird", "PsqlOdbc", "PsqlOdbcDeclareFetch", "MariaDbOdbc"};
    return names[static_cast<int>(road)];
}

std::string ConnectSwitch(TProxyRoad road, const TDbConnectParams& p, int port)
{
    TDbConnectParams through = p;
    through.Server = "127.0.0.1";
    through.Port = port;
    // The proxies find a phase by the text or the headers of what crosses, which a session shows only in clear: each
    // road names its TLS mode, so that neither a server that offers TLS (the MariaDB test server does) nor a client
    // library's default (libpq's "prefer") enciphers it. Firebird's wire has no TLS to name.
    constexpr const char* kClear = ";SSLMODE=disable";
    switch (road) {
    case TProxyRoad::MariaDbOdbc: return "/Connect=" + OdbcServerString("MySQL", through) + kClear;
    case TProxyRoad::PsqlOdbc: return "/Connect=" + OdbcServerString("PostgreSQL", through) + kClear;
    // The fetch mode doc/connections.md recommends for big tables: rows come by a cursor, a block per fetch.
    case TProxyRoad::PsqlOdbcDeclareFetch:
        return "/Connect=" + OdbcServerString("PostgreSQL", through) + ";UseDeclareFetch=1;Fetch=1000" + kClear;
    default:
        return fmt::format("/Connect=__ConnectionType=Internal;ProviderName={};ServerName=127.0.0.1;Port={};"
                           "UserName={};Password={};Database={}{}",
                           p.ProviderName, port, p.Username, p.Password, p.Database,
                           road == TProxyRoad::Firebird ? "" : kClear);
    }
}

void ExecCommitted(ScratchDb& db, const std::string& sql)
{
    db.Conn().ExecDirect(sql);
    if (db.Conn().InTransaction()) db.Conn().Commit();
}

int64_t CountRows(ScratchDb& db, const std::string& table)
{
    auto q = db.Conn().CreateQuery();
    q->SetSql("select count(*) from " + table);
    auto rows = q->Open();
    return rows->Fields(0).AsLargeInt();
}

void ExpectOneTransactionClaims(const ProgramResult& r, int64_t rows, int64_t old, int64_t imported)
{
    const std::string said = r.out + r.err;
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit " << r.exitCode << "\n" << said;
    EXPECT_TRUE(rows == old || rows == imported) << said << "\nrows in the table: " << rows;
    const bool unknown = said.find("unknown") != std::string::npos;
    if (r.exitCode == 0) EXPECT_EQ(rows, imported) << said;
    if (r.exitCode != 0 && !unknown) EXPECT_EQ(rows, old) << said;
    if (said.find("put the rows back") != std::string::npos || said.find("the rows are back") != std::string::npos)
        EXPECT_EQ(rows, old) << said;
    if (said.find("did not undo that") != std::string::npos) EXPECT_NE(rows, old) << said;
}

TClientTurn TurnFromEnd(TLoopbackProxy& proxy, int fromEnd)
{
    const auto sessions = proxy.ClientTurnSizes();
    if (sessions.empty() || static_cast<int>(sessions.front().size()) <= fromEnd)
        throw std::runtime_error(fmt::format("the session let through has no request {} before its last", fromEnd));
    const std::vector<size_t>& session = sessions.front();
    const size_t turn = session.size() - static_cast<size_t>(fromEnd);
    return {static_cast<int>(turn), session[turn - 1]};
}

void FreezeAt(TLoopbackProxy& proxy, const TClientTurn& turn) { proxy.FreezeAtClientTurn(turn.Turn, turn.Bytes); }

} // namespace kdn2::test
