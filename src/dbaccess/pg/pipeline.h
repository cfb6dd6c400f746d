// PostgreSQL's pipeline mode: statements sent before their results are read, for array execution one statement per
// row or as multi-row INSERTs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbaccess/pg/common.h"

namespace kdn2::pg {

// The statement with the tuple at begin .. end repeated for rows tuples, each row's "$n" numbered on after the row
// before.
std::string ChunkText(const SentSql& sent, size_t begin, size_t end, int rows);

// The parameters of several rows bound side by side, as one multi-row statement takes them.
struct ChunkBinding {
    BoundParams Bound;
    // The types of one row's parameters.
    std::vector<Oid> RowTypes;

    // Binds rows start .. start+rows-1.
    void Bind(PgConnection& conn, const SentSql& sent, const TDbParams& params, int start, int rows);

private:
    BoundParams m_Row;
    std::vector<bool> m_Nulls;
};

// Pipeline mode for the life of the guard. Only a failed send leaves it open at the end; the connection is broken
// then, and leaving is best effort.
class PipelineGuard {
public:
    explicit PipelineGuard(PgConnection& conn);
    ~PipelineGuard();
    PipelineGuard(const PipelineGuard&) = delete;
    PipelineGuard& operator=(const PipelineGuard&) = delete;
    void Leave();

private:
    PgConnection& m_Conn;
    bool m_bIn = true;
};

// The results of the commands queued in a pipeline, read after each sync. Each command has a tag: the number of
// the row it carries (or any number from 0 when it counts changed rows), -1 when its changed rows do not count.
struct PipelineResults {
    int64_t Total = 0;
    // The first failure the server gave a reason for, and the tag of its command.
    ResultHandle Failure;
    int FailedTag = -1;
    // A command failed, or was skipped after a failure.
    bool Failed = false;
    // The connection gave less than the commands sent: it is lost.
    bool Broken = false;

    // One queued command's result and the end marker after it.
    void ReadCommand(PGconn* c, int tag);
    // Sends a sync and reads the results of the commands tagged in queued, then the sync's own marker.
    void Sync(PgConnection& conn, std::vector<int>& queued);
};

// Queues a command without parameters.
bool SendPlain(PGconn* c, const char* sql);

} // namespace kdn2::pg
