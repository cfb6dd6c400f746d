// Array execution in PostgreSQL's pipeline mode: one statement per row, or the rows of a plain INSERT as multi-row
// statements, sent in batches whose results are read after each sync.
#include "dbaccess/pg/pipeline.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "dbaccess/pg/statement.h"
#include "dbaccess/uStatementWatchdog.h"

namespace kdn2::pg {

std::string ChunkText(const SentSql& sent, size_t begin, size_t end, int rows)
{
    const std::string& t = sent.Text;
    const int perRow = static_cast<int>(sent.SentParams.size());
    std::string out;
    out.reserve(begin + (end - begin + 8) * static_cast<size_t>(rows) + (t.size() - end));
    out.append(t, 0, begin);
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out += ',';
        size_t last = begin;
        for (const SentSql::Edit& edit : sent.Edits) {
            out.append(t, last, edit.SentPos - last);
            int n = 0;
            std::from_chars(t.data() + edit.SentPos + 1, t.data() + edit.SentPos + edit.SentLen, n);
            out += '$';
            out += std::to_string(r * perRow + n);
            last = edit.SentPos + edit.SentLen;
        }
        out.append(t, last, end - last);
    }
    out.append(t, end, std::string::npos);
    return out;
}

void ChunkBinding::Bind(PgConnection& conn, const SentSql& sent, const TDbParams& params, int start, int rows)
{
    Bound.Storage.clear();
    Bound.Values.clear();
    Bound.Lengths.clear();
    Bound.Formats.clear();
    Bound.Types.clear();
    m_Nulls.clear();
    for (int r = start; r < start + rows; ++r) {
        BindParams(conn, sent, params, r, m_Row);
        for (size_t i = 0; i < static_cast<size_t>(m_Row.Count()); ++i) {
            Bound.Storage.push_back(std::move(m_Row.Storage[i]));
            m_Nulls.push_back(m_Row.Values[i] == nullptr);
            Bound.Lengths.push_back(m_Row.Lengths[i]);
            Bound.Formats.push_back(m_Row.Formats[i]);
            Bound.Types.push_back(m_Row.Types[i]);
        }
    }
    // Pointers only once the storage has stopped moving.
    for (size_t i = 0; i < Bound.Storage.size(); ++i)
        Bound.Values.push_back(m_Nulls[i] ? nullptr : Bound.Storage[i].data());
    RowTypes = m_Row.Types;
}

PipelineGuard::PipelineGuard(PgConnection& conn) : m_Conn(conn)
{
    if (!PQenterPipelineMode(conn.Pg())) RaiseConnError(conn);
}

PipelineGuard::~PipelineGuard()
{
    if (m_bIn) PQexitPipelineMode(m_Conn.Pg());
}

void PipelineGuard::Leave()
{
    m_bIn = false;
    if (!PQexitPipelineMode(m_Conn.Pg())) RaiseConnError(m_Conn);
}

void PipelineResults::ReadCommand(PGconn* c, int tag)
{
    ResultHandle r(PQgetResult(c));
    if (!r) {
        Broken = true;
        return;
    }
    ResultHandle end(PQgetResult(c));
    switch (PQresultStatus(r.get())) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK: {
        const char* n = PQcmdTuples(r.get());
        if (tag >= 0 && n && *n) Total += std::strtoll(n, nullptr, 10);
        break;
    }
    case PGRES_PIPELINE_ABORTED: Failed = true; break;
    default:
        Failed = true;
        if (!Failure) {
            Failure = std::move(r);
            FailedTag = tag;
        }
        break;
    }
}

void PipelineResults::Sync(PgConnection& conn, std::vector<int>& queued)
{
    PGconn* c = conn.Pg();
    if (!PQpipelineSync(c)) RaiseConnError(conn);
    for (size_t k = 0; k < queued.size() && !Broken; ++k) ReadCommand(c, queued[k]);
    queued.clear();
    if (Broken) return;
    ResultHandle r(PQgetResult(c));
    if (!r || PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) Broken = true;
}

bool SendPlain(PGconn* c, const char* sql)
{
    return PQsendQueryParams(c, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

int64_t PgQuery::ExecuteRows(const SentSql& sent, int rowCount)
{
    // All rows are one unit of work: a transaction of their own, or a savepoint inside the caller's.
    m_Conn.FreeForCommand();
    TDbWorkGuard work(m_Conn, "BEGIN");
    PGconn* c = m_Conn.Pg();
    const std::string text = m_Conn.ToServer(sent.Text);
    BoundParams bound;
    BindParams(m_Conn, sent, Params(), 0, bound);
    PipelineResults results;
    std::vector<int> queued;
    SetLastErrorPosition(-1);
    {
        PipelineGuard pipeline(m_Conn);
        if (!PQsendPrepare(c, "", text.c_str(), bound.Count(), bound.Types.empty() ? nullptr : bound.Types.data()))
            RaiseConnError(m_Conn);
        queued.push_back(-1);
        // Rows go out in batches, each closed by a sync whose results are read before the next batch is sent,
        // so neither side's socket buffer fills while the other waits.
        constexpr int kBatch = 1000;
        for (int start = 0; start < rowCount && !results.Failed && !results.Broken; start += kBatch) {
            for (int row = start; row < std::min(rowCount, start + kBatch); ++row) {
                BindParams(m_Conn, sent, Params(), row, bound);
                if (!PQsendQueryPrepared(c, "", bound.Count(), bound.Values.empty() ? nullptr : bound.Values.data(),
                                         bound.Lengths.empty() ? nullptr : bound.Lengths.data(),
                                         bound.Formats.empty() ? nullptr : bound.Formats.data(), 0))
                    RaiseConnError(m_Conn);
                queued.push_back(row);
            }
            results.Sync(m_Conn, queued);
        }
        pipeline.Leave();
    }
    if (results.Broken) RaiseConnError(m_Conn);
    if (results.Failure) {
        try {
            RaiseResultError(m_Conn, results.Failure.get(), &sent);
        } catch (const EDbError& e) {
            if (results.FailedTag < 0) throw;
            throw ArrayRowError(e, results.FailedTag);
        }
    }
    work.Commit();
    return results.Total;
}

void PgQuery::DropPrepared()
{
    if (m_sPrepared.empty()) return;
    const std::string name = std::move(m_sPrepared);
    m_sPrepared.clear();
    m_nPreparedRows = 0;
    if (!m_Conn.Connected() || m_Conn.Session() != m_nPreparedSession) return;
    try {
        m_Conn.FreeForCommand();
        ResultHandle r(PQexec(m_Conn.Pg(), ("DEALLOCATE " + name).c_str()));
    } catch (...) {
        // Cleanup that must not raise (the query's destructor calls it): a statement left behind on a busy or
        // lost connection goes with the session.
    }
}

bool PgQuery::ExecuteInChunks(const SentSql& sent, size_t tupleBegin, size_t tupleEnd, int rowCount, int64_t& total)
{
    // The server takes at most 65535 parameters in one statement; beyond some rows a statement gains little.
    constexpr int kMaxParams = 65535;
    constexpr int kMaxChunkRows = 100;
    // Statements sent before their results are read, so that neither side's socket buffer fills while the
    // other waits.
    constexpr int kChunksPerSync = 50;
    const int perRow = std::max<int>(1, static_cast<int>(sent.SentParams.size()));
    const int chunkRows = std::min({rowCount, kMaxChunkRows, std::max(1, kMaxParams / perRow)});

    m_Conn.FreeForCommand();
    PGconn* c = m_Conn.Pg();
    TDbWorkGuard work(m_Conn, "BEGIN", false, false);
    ChunkBinding chunk;
    std::string text;
    int textRows = 0;
    PipelineResults results;
    std::vector<int> queued;
    auto queue = [&](int ok, int tag) {
        if (!ok) RaiseConnError(m_Conn);
        queued.push_back(tag);
    };
    SetLastErrorPosition(-1);
    try {
        PipelineGuard pipeline(m_Conn);
        queue(SendPlain(c, work.BeginSql()), -1);
        for (int start = 0, chunks = 0; start < rowCount && !results.Failed && !results.Broken; ++chunks) {
            const int rows = std::min(chunkRows, rowCount - start);
            chunk.Bind(m_Conn, sent, Params(), start, rows);
            const BoundParams& b = chunk.Bound;
            // Whole chunks run one prepared statement, which the server parses and plans once.
            if (rows == chunkRows && rows > 1 &&
                (m_sPrepared.empty() || m_nPreparedSession != m_Conn.Session() || m_nPreparedRows != rows ||
                 m_PreparedTypes != chunk.RowTypes)) {
                DropPrepared();
                const std::string name = m_Conn.NewStatementName();
                const std::string prepared = m_Conn.ToServer(ChunkText(sent, tupleBegin, tupleEnd, rows));
                queue(PQsendPrepare(c, name.c_str(), prepared.c_str(), b.Count(), b.Types.data()), -1);
                m_sPrepared = name;
                m_nPreparedSession = m_Conn.Session();
                m_nPreparedRows = rows;
                m_PreparedTypes = chunk.RowTypes;
            }
            if (rows == m_nPreparedRows && !m_sPrepared.empty()) {
                queue(PQsendQueryPrepared(c, m_sPrepared.c_str(), b.Count(), b.Values.data(), b.Lengths.data(),
                                          b.Formats.data(), 0),
                      0);
            } else {
                if (rows != textRows) {
                    text = m_Conn.ToServer(ChunkText(sent, tupleBegin, tupleEnd, rows));
                    textRows = rows;
                }
                queue(PQsendQueryParams(c, text.c_str(), b.Count(), b.Types.data(), b.Values.data(), b.Lengths.data(),
                                        b.Formats.data(), 0),
                      0);
            }
            start += rows;
            if (start < rowCount) {
                if ((chunks + 1) % kChunksPerSync == 0) results.Sync(m_Conn, queued);
                continue;
            }
            queue(SendPlain(c, work.CommitSql()), -1);
            // The sync sends the COMMIT: from here a link that fails leaves its outcome unknown.
            work.SendingCommit([&] {
                results.Sync(m_Conn, queued);
                if (results.Broken) RaiseConnError(m_Conn);
                return !results.Failed;
            });
        }
        pipeline.Leave();
        if (results.Broken) RaiseConnError(m_Conn);
    } catch (...) {
        m_sPrepared.clear();
        throw;
    }
    total = results.Total;
    if (!results.Failed) {
        work.Committed();
        return true;
    }
    // The failed pipeline may not have prepared the statement; a later call prepares it again.
    m_sPrepared.clear();
    // A failed COMMIT (a deferred constraint) has ended the transaction already; otherwise it is undone here.
    work.Rollback();
    // Broken off by the time-out: no second try of the rows one by one.
    if (WatchOf(m_Conn).TimedOut() && results.Failure) {
        try {
            RaiseResultError(m_Conn, results.Failure.get(), &sent);
        } catch (const EDbError& e) {
            WatchOf(m_Conn).Raise(e);
        }
    }
    total = 0;
    return false;
}

} // namespace kdn2::pg
