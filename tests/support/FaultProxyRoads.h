// The roads by which a run reaches a test server through a fault proxy on loopback (support/LoopbackProxy.h): how
// it connects through the proxy, the scratch database of the road's back end, and where an enciphered request lies
// among a session's turns.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbaccess/ServerFixture.h"
#include "support/ProgramRunner.h"

namespace kdn2::test {

class TLoopbackProxy;

enum class TProxyRoad { Pg, MariaDb, Firebird, PsqlOdbc, PsqlOdbcDeclareFetch, MariaDbOdbc };
// Every road, in the order of the enumeration.
inline constexpr TProxyRoad kProxyRoads[] = {TProxyRoad::Pg,
                                             TProxyRoad::MariaDb,
                                             TProxyRoad::Firebird,
                                             TProxyRoad::PsqlOdbc,
                                             TProxyRoad::PsqlOdbcDeclareFetch,
                                             TProxyRoad::MariaDbOdbc};

// The back end ScratchDb opens for road.
std::string BackendOf(TProxyRoad road);
// The road as a test's name shows it.
const char* RoadName(TProxyRoad road);
// The /Connect switch of a run on road to the server of p through a proxy at port.
std::string ConnectSwitch(TProxyRoad road, const TDbConnectParams& p, int port);

// Commits sql, run on the scratch database's own connection.
void ExecCommitted(ScratchDb& db, const std::string& sql);
// count(*) of table, read by the scratch database's own connection: the database's word on what a run left.
int64_t CountRows(ScratchDb& db, const std::string& table);

// Holds what a run of /IMPORT /UseTransaction whose link was cut said against the rows its table holds after it (old
// before the run, imported once its COMMIT was carried out): exit 0 only with the file's rows stored, exit 1 without
// "unknown" only with the old rows there, and each warning of /DeleteTable as the table holds.
void ExpectOneTransactionClaims(const ProgramResult& r, int64_t rows, int64_t old, int64_t imported);

// A request of a session whose wire is enciphered, found by its place among what the client sent: the turn-th of the
// client's turns (from 1), and the bytes of it that a run let through showed.
struct TClientTurn {
    int Turn = 0;
    size_t Bytes = 0;
};

// The request before the last fromEnd requests of the first session that proxy let through (0: the last).
TClientTurn TurnFromEnd(TLoopbackProxy& proxy, int fromEnd);
// Has proxy freeze a connection once the client sent the whole of turn.
void FreezeAt(TLoopbackProxy& proxy, const TClientTurn& turn);

// A test on the scratch database of the back end of its parameter's Road: skipped when that server was not started,
// failed under CI.
template <class TParam>
class TProxyRoadTest : public ::testing::TestWithParam<TParam> {
protected:
    void SetUp() override
    {
        m_sBackend = BackendOf(this->GetParam().Road);
        if (!m_Db.Open(m_sBackend)) {
            if (UnderCi()) FAIL() << m_sBackend << " test server was not started";
            GTEST_SKIP() << m_sBackend << " test server is not available";
        }
        // PostgreSQL's scratch is a schema, which the run's session does not search.
        m_sPrefix = m_sBackend == "PostgreSQL" ? m_Db.Name() + "." : "";
    }

    void Exec(const std::string& sql) { ExecCommitted(m_Db, sql); }
    int64_t Rows(const std::string& table) { return CountRows(m_Db, m_sPrefix + table); }

    ScratchDb m_Db;
    std::string m_sBackend;
    std::string m_sPrefix;
    TempDir m_Dir;
};

} // namespace kdn2::test
