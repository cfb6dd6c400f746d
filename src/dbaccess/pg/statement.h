// PostgreSQL statements: the query (run once, or once per row of an array) and its rows streamed in single-row
// mode or as COPY text.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbaccess/pg/common.h"
#include "dbaccess/pg/copy.h"
#include "dbaccess/uRowTextSource.h"

namespace kdn2::pg {

// The bytes the shapes of a statement text are read by: blanks, and the bytes of an unquoted name.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsWordByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// Byte range of "(...)" when the sent text is "INSERT ... VALUES ($a, $b, ...)": markers and commas alone in the
// one tuple, nothing after it but blanks and a semicolon. Anything else (expressions, ON CONFLICT, RETURNING)
// gives nullopt: repeating such a tuple could change what the statement means.
std::optional<std::pair<size_t, size_t>> FindValuesTuple(const SentSql& sent);

// A statement as libpq runs it: once with its values bound, or once per row of an array (see ExecuteArray).
class PgQuery : public TDbQuery {
public:
    explicit PgQuery(PgConnection& conn) : TDbQuery(conn), m_Conn(conn) {}
    ~PgQuery() override;
    bool ArrayLoading() const override { return m_Load != nullptr || m_bLoadBroken; }
    int64_t ArrayLoadBytes() const override;
    void Cancel() override { m_Conn.Cancel(); }
    // Ends the open load with its rows undone, because another command needs the connection; EndArray then raises.
    void BreakLoad() noexcept;

protected:
    int64_t DoExecute() override;
    int64_t DoExecuteArray(int rowCount) override;
    bool DoAppendArray(int rowCount) override;
    int64_t DoEndArray() override;
    std::unique_ptr<TDbDataSet> DoOpen() override;
    void ReleaseStatement() override;

private:
    using CopyLoad = PgCopyLoad;
    SentSql Sent();
    // Raises when a parameter the text names has fewer array values than rowCount.
    void CheckArrayRows(const SentSql& sent, int rowCount);
    // The COPY target ("table (columns)") when array execution of sent may go as COPY FROM STDIN.
    std::optional<std::string> CopyTargetOf(const SentSql& sent);
    // Starts COPY FROM STDIN into target inside its own unit of work; null when the server refused to start it.
    std::unique_ptr<CopyLoad> OpenCopy(const SentSql& sent, const std::string& target);
    // Sends rows 0 .. rowCount-1 of the parameters into the load, in pieces the server can take as they come.
    void PutCopyRows(CopyLoad& load, int rowCount);
    // Ends the COPY: null when it went through (its work committed, total its rows), else the failure (its work
    // undone). A lost connection raises.
    ResultHandle EndCopy(CopyLoad& load, int64_t& total);
    // Array execution as multi-row INSERTs; false when a server error stopped it (its work undone), so that the
    // row-by-row run names the failing row.
    bool ExecuteInChunks(const SentSql& sent, size_t tupleBegin, size_t tupleEnd, int rowCount, int64_t& total);
    // Array execution one statement per row, pipelined.
    int64_t ExecuteRows(const SentSql& sent, int rowCount);
    // Array execution as one COPY FROM STDIN into target ("table (columns)"); false as for ExecuteInChunks.
    bool ExecuteCopy(const SentSql& sent, const std::string& target, int rowCount, int64_t& total);
    // True when rows copied into the table behave as rows inserted into it: a plain or partitioned table
    // without rules, statement triggers or identity columns that refuse given values. Asked once a session.
    bool CopyBehavesAsInsert(const std::string& table);
    // True when every value bound in binary form (formats[k] != 0) goes into a bytea column of target ("table
    // (columns)"), so that COPY reads its text as the INSERT reads the bytes. Asked once a session.
    bool CopyTakesBinaryAsBytea(const std::string& table, const std::string& target, const std::vector<int>& formats);
    void SqlChanged() override { DropPrepared(); }
    TSqlReading Reading() const override { return PostgreSqlReading(); }
    // Frees the prepared multi-row statement, when the session that prepared it is still open.
    void DropPrepared();
    PgConnection& m_Conn;
    // The multi-row statement prepared for whole chunks: its name, session, rows and parameter types.
    std::string m_sPrepared;
    uint64_t m_nPreparedSession = 0;
    int m_nPreparedRows = 0;
    std::vector<Oid> m_PreparedTypes;
    // The answer of CopyBehavesAsInsert, for the table and session it was asked for.
    std::string m_sCopyTable;
    uint64_t m_nCopySession = 0;
    bool m_bCopyAllowed = false;
    // The answer of CopyTakesBinaryAsBytea, for the target, formats and session it was asked for.
    std::string m_sCopyByteaKey;
    uint64_t m_nCopyByteaSession = 0;
    bool m_bCopyByteaAllowed = false;
    // The load AppendArray keeps open, and whether another command broke it off.
    std::unique_ptr<CopyLoad> m_Load;
    bool m_bLoadBroken = false;
};

// Rows of a statement streamed one at a time in libpq's single-row mode; the rows of a whole table, which need no
// result object each, as COPY text.
class PgDataSet : public TDbDataSet, public TRowTextSource {
public:
    // Sends the statement and reads up to its first row; errors raise.
    PgDataSet(PgConnection& conn, SentSql sent, const BoundParams& bound, int fetchRows, int maxRecords);
    ~PgDataSet() override;
    // Reads the rest of the stream into memory and lets the connection go (see PgConnection::FreeForCommand).
    void Detach();
    // The connection closes: rows read so far stay readable, and the set no longer touches the connection.
    void Abandon();

protected:
    bool FetchRow() override;
    void CloseCursor() override;
    void ReleaseCursor() override;

private:
    // Sends the statement and reads its first result.
    void Start(const BoundParams& bound);
    // Describes the statement, then streams it as COPY TO STDOUT and reads up to its first row.
    void StartCopy();
    // The next row of the COPY stream into the fields; false at its end, a failure there raises.
    bool FetchCopyRow();
    // The next COPY line's values into m_CopyValues; false when the lines have ended.
    bool NextCopyLine();
    // Ends the reading thread, keeping what it read when keep, else dropping it.
    void StopReader(bool keep);
    // Loads the values of the current COPY line into the fields.
    void LoadCopyRow();
    TColumnText ColumnTextKind(int i) const override;
    void TakeColumnsAsText(std::vector<bool> taken) override;
    const std::vector<std::string_view>* RowTexts() const override { return m_bCopy ? &m_CopyValues : nullptr; }
    // The next result of the stream: a buffered one first, else one from the connection; null at the end.
    ResultHandle NextResult();
    // Reads what the connection still holds of this statement and forgets it.
    void Drain();
    void Describe(const PGresult* result);
    void LoadRow(const PGresult* result);
    PgConnection& m_Conn;
    SentSql m_Sent;
    bool m_bStreaming = false;
    bool m_bAbandoned = false;
    // Results read ahead by Detach, an error among them raised where the rows before it have been read.
    std::deque<ResultHandle> m_Buffered;
    std::vector<ValueRule> m_Rules;
    // The rows read one result each so far, to name a value's row.
    int64_t m_nRow = 0;
    // The rows come as COPY text; m_bCopyData while the connection still has COPY lines of this set to give.
    bool m_bCopy = false;
    bool m_bCopyData = false;
    // The COPY statement as sent, for the place of an error in the original text.
    SentSql m_CopySent;
    // The thread reading the COPY stream while it streams.
    std::unique_ptr<PgCopyReader> m_Reader;
    // COPY lines: the buffer being read and its next line, then those read ahead by Detach.
    PgCopyBuffer m_CopyChunk;
    size_t m_nChunkLine = 0;
    std::deque<PgCopyBuffer> m_CopyChunks;
    // The current COPY row's values (views into m_CopyChunk), a view without data for NULL, and its values
    // decoded ahead (null when none were).
    std::vector<std::string_view> m_CopyValues;
    TVariant* m_CopyDecoded = nullptr;
    // Values decoded ahead per line.
    size_t m_nDecodedAhead = 0;
    // Columns a reader takes as text: their fields are not loaded.
    std::vector<bool> m_TakenAsText;
};

} // namespace kdn2::pg
