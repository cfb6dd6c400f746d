// Commits of a batch inserter outside a transaction of its caller's, one per group of batches.
#pragma once

#include <cstdint>
#include <optional>

namespace kdn2 {

class TKdExConnection;

// Commits of an inserter outside a transaction of the caller's: one per group of batches (a commit costs a disk
// sync) instead of one per batch. Each batch stays its own unit of work, so a failed batch is undone alone and the
// group before it still commits; a failure leaves what a commit per batch would have left.
class TKdExCommitGroup {
public:
    explicit TKdExCommitGroup(TKdExConnection& connection) : m_Connection(connection) {}
    // Commits the open group: only a failure ends an inserter without Flash, and the rows before it stay.
    ~TKdExCommitGroup();
    TKdExCommitGroup(const TKdExCommitGroup&) = delete;
    TKdExCommitGroup& operator=(const TKdExCommitGroup&) = delete;
    // A group is committed at the first batch that brings it to nRows rows or nMilliseconds since its first batch.
    void SetLimits(int nRows, int64_t nMilliseconds);
    // Before a batch: opens the group's transaction unless one is open.
    void BeforeBatch();
    // After a batch of nRows went through: commits the group when it is full or old.
    void AfterBatch(int64_t nRows);
    // Whether a group is open that nMoreRows rows would fill, or that is old enough to commit.
    bool Due(int64_t nMoreRows = 0) const;
    // Commits the open group now.
    void Commit();
    // Leaves the open group to the connection's end: its link was lost, and no COMMIT is tried over it.
    void Abandon() { m_bOpen = false; }
    // The rows of the groups committed so far, none when no group was opened.
    std::optional<int64_t> CommittedRows() const
    {
        return m_bUsed ? std::optional<int64_t>(m_nCommitted) : std::nullopt;
    }
    // The rows of the group whose COMMIT may have reached the server and whose answer never came: stored or not,
    // nobody here can tell. 0 while no COMMIT was lost so.
    int64_t UnknownRows() const { return m_nUnknown; }
    // The rows of the group whose COMMIT the database answered with a refusal (a lock it could not get): they are
    // not stored. 0 while no COMMIT was refused.
    int64_t RefusedRows() const { return m_nRefused; }

private:
    TKdExConnection& m_Connection;
    bool m_bOpen = false;
    bool m_bUsed = false;
    int64_t m_nRows = 0;
    int64_t m_nCommitted = 0;
    int64_t m_nUnknown = 0;
    int64_t m_nRefused = 0;
    uint32_t m_nStartTick = 0;
    int m_nLimitRows = 1000000;
    int64_t m_nLimitMilliseconds = 2000;
};

} // namespace kdn2
