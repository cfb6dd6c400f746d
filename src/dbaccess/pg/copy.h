// PostgreSQL's COPY: rows of an array execution loaded with COPY FROM STDIN, and the rows of a whole table read as
// COPY TO STDOUT text on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dbaccess/pg/common.h"

namespace kdn2::pg {

// Frees a line PQgetCopyData handed over.
struct CopyFreer {
    void operator()(char* p) const { PQfreemem(p); }
};

// True for "SELECT * FROM name[.name] [ORDER BY name, ...]" and nothing more: a read of every row of one table or
// view, which COPY (...) TO STDOUT gives unchanged. Anything else (a limit, a function, a join) is read as it is.
bool IsWholeTableSelect(std::string_view t);

// A COPY FROM STDIN under way: its unit of work, its statement and the rows not sent yet.
struct PgCopyLoad {
    PgCopyLoad(TDbConnection& conn, const SentSql& sent) : Work(conn, "BEGIN", false, false), Sent(sent) {}
    TDbWorkGuard Work;
    SentSql Sent;
    BoundParams Row;
    std::string Data;
    int64_t Bytes = 0;
};

// COPY text lines split into their values, each unescaped in place (no value needs more bytes than its text).
struct PgCopyBuffer {
    std::string Bytes;
    // Per value: where it begins and ends in Bytes, kNull as its beginning for NULL.
    std::vector<size_t> Values;
    // Per line: where its values end in Values.
    std::vector<size_t> LineEnds;
    // Per line, when the reading thread decoded them: the values of the columns DecodedAhead names, in column
    // order.
    std::vector<TVariant> Decoded;
    static constexpr size_t kNull = ~size_t{0};
    // Appends one COPY line (with or without its line end) and splits it.
    void AddLine(std::string_view line);
    void Clear();
};

// True for the rules whose decoding costs more than the text's copy: the reading thread decodes those ahead.
bool DecodedAhead(ValueRule rule);

// Reads a COPY TO STDOUT stream on a thread of its own into a few large buffers of whole lines, so that the rows
// are taken apart while the server still writes them; memory stays at those few buffers. The connection is the
// reader's until the stream ends or Stop returns.
class PgCopyReader {
public:
    // Starts reading conn's stream, whose columns have these rules, decoding ahead those DecodedAhead names.
    PgCopyReader(PgConnection& conn, std::vector<ValueRule> rules);
    ~PgCopyReader();
    PgCopyReader(const PgCopyReader&) = delete;
    PgCopyReader& operator=(const PgCopyReader&) = delete;
    // The next buffer of lines into chunk (whose room is used again); false once no more will come. A failure of
    // the reading thread itself raises here.
    bool Take(PgCopyBuffer& chunk);
    // Ends the reading after the line under way; lines read stay to Take.
    void Stop();
    // How the stream ended once Take gave false: PQgetCopyData's -1 (the end) or -2 (a failure), 0 when stopped
    // before its end.
    int End() const { return m_nEnd; }

private:
    void Run();
    PgConnection& m_Connection;
    PGconn* m_Conn;
    std::vector<ValueRule> m_Rules;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<PgCopyBuffer> m_Full;
    PgCopyBuffer m_Spent;
    std::atomic<bool> m_bStop = false;
    // Set while Take waits with nothing to take: the reader then hands over what it has at once.
    std::atomic<bool> m_bHungry = false;
    bool m_bDone = false;
    int m_nEnd = 0;
    std::exception_ptr m_Failure;
    std::thread m_Thread;
};

} // namespace kdn2::pg
