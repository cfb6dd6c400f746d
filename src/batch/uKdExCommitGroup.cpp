// Commits of a batch inserter in groups of batches.
#include "batch/uKdExCommitGroup.h"

#include "connection/uKdExConnection.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

TKdExCommitGroup::~TKdExCommitGroup()
{
    try {
        Commit();
    } catch (const std::exception& e) {
        // Only a failure ends an inserter without its last commit, and that failure is the one the caller reports;
        // a destructor must not raise over it. The log keeps the refused commit.
        m_Connection.Log().WriteWarn("Commit after a failed insert not done: " + std::string(e.what()));
    }
}

void TKdExCommitGroup::SetLimits(int nRows, int64_t nMilliseconds)
{
    m_nLimitRows = nRows;
    m_nLimitMilliseconds = nMilliseconds;
}

void TKdExCommitGroup::BeforeBatch()
{
    TKdConnectionProvider* provider = m_Connection.ConnectionProvider();
    if (m_bOpen || !provider || provider->InTransaction()) return;
    provider->BeginTrans();
    m_bOpen = true;
    m_bUsed = true;
    m_nRows = 0;
    m_nStartTick = GetTickCount();
}

bool TKdExCommitGroup::Due(int64_t nMoreRows) const
{
    if (!m_bOpen) return false;
    const auto elapsed = static_cast<int64_t>(static_cast<uint32_t>(GetTickCount() - m_nStartTick));
    return m_nRows + nMoreRows >= m_nLimitRows || elapsed >= m_nLimitMilliseconds;
}

void TKdExCommitGroup::AfterBatch(int64_t nRows)
{
    if (!m_bOpen) return;
    m_nRows += nRows;
    if (Due()) Commit();
}

void TKdExCommitGroup::Commit()
{
    if (!m_bOpen) return;
    // An interrupted run commits nothing, not even from the destructor on its way out.
    const platform::TInterruptibleStatement committing;
    m_bOpen = false;
    TKdConnectionProvider* provider = m_Connection.ConnectionProvider();
    try {
        if (provider && provider->InTransaction()) provider->CommitTrans();
    } catch (const EDbError& e) {
        // The COMMIT's own door says whether it may have gone through; its rows are neither committed nor undone.
        if (e.Kind() == TDbErrorKind::OutcomeUnknown) {
            m_nUnknown = m_nRows;
            throw;
        }
        // Refused (or never sent over a link closed before it): nothing of the group is stored. SQLite keeps the
        // transaction open after a COMMIT a reader's lock refused; it is undone here, so that no later statement
        // runs inside it and the connection's end commits nothing of it.
        m_nRefused = m_nRows;
        try {
            if (provider->InTransaction()) provider->RollbackTrans();
        } catch (const std::exception& undo) {
            m_Connection.Log().WriteWarn("Rollback after a refused commit not done: " + std::string(undo.what()));
        }
        throw;
    }
    m_nCommitted += m_nRows;
    m_nRows = 0;
}

} // namespace kdn2
