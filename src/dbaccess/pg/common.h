// Private to the PostgreSQL back end: RAII owners of the libpq handles and the classes behind its factory.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "dbaccess/uRowTextSource.h"
#include "base/uIconv.h"

namespace kdn2::pg {

struct ConnFinisher {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
struct CancelFreer {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};
using ConnHandle = std::unique_ptr<PGconn, ConnFinisher>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;
using CancelHandle = std::unique_ptr<PGcancel, CancelFreer>;

class PgConnection;

// A statement text as sent to the server: the ":name" markers of the original replaced by "$n", n counting only
// the parameters the text names.
using SentSql = TDbSentSql;

// Parameter values in the form PQexecParams takes; the strings they point into live here too.
struct BoundParams {
    std::vector<std::string> Storage;
    std::vector<const char*> Values;
    std::vector<int> Lengths;
    std::vector<int> Formats;
    std::vector<Oid> Types;
    int Count() const { return static_cast<int>(Values.size()); }
};

// Fills bound with the values of the parameters sent's text refers to (row -1: Value, else ArrayValues[row]); the
// types are decided on the first call for a query.
void BindParams(PgConnection& conn, const SentSql& sent, const TDbParams& params, int row, BoundParams& bound);

// Raises the error a failed result carries as EDbError, placed in the original text of sent when the server tells
// where; also records the position for the dialect (PgLastErrorPosition).
[[noreturn]] void RaiseResultError(PgConnection& conn, const PGresult* result, const SentSql* sent);
// Raises the connection's own error (lost connection, failed send) as EDbError.
[[noreturn]] void RaiseConnError(PgConnection& conn);
// Records the last error position of the process: -1 when the statement that starts now has none yet.
void SetLastErrorPosition(int position);

// How the text of one column becomes a field value.
enum class ValueRule { Text, Boolean, Integer, Float, Decimal, Money, Bytes, Date, Time, DateTime, Geometry };

class PgDataSet;
class PgQuery;

// A COPY FROM STDIN under way: its unit of work, its statement and the rows not sent yet.
struct PgCopyLoad {
    PgCopyLoad(TDbConnection& conn, const SentSql& sent) : Work(conn, "BEGIN", false, false), Sent(sent) {}
    TDbWorkGuard Work;
    SentSql Sent;
    BoundParams Row;
    std::string Data;
    int64_t Bytes = 0;
};

class PgConnection : public TDbConnection {
public:
    explicit PgConnection(std::string backendName) : m_sBackendName(std::move(backendName)) {}
    ~PgConnection() override;
    std::string BackendName() const override { return m_sBackendName; }
    void Open(const TDbConnectParams& params) override;
    void Close() override;
    bool Connected() const override { return m_Conn != nullptr; }
    void StartTransaction(TDbIsolationLevel level, bool readOnly) override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    int64_t ExecDirect(const std::string& sql) override;
    std::unique_ptr<TDbQuery> CreateQuery() override;
    std::unique_ptr<TDataSet> OpenMetaData(const std::string& kind, const TDbOptions& restrictions) override;
    void Cancel() override;
    std::string ServerVersion() override;
    std::string ServerVersionFull() override;

    // The open handle; raises when the connection is closed.
    PGconn* Pg();
    // Before another command: a result set still streaming on this connection reads its remaining rows into
    // memory, so that the connection is free.
    void FreeForCommand();
    // The set that streams on this connection now (nullptr when none); set by the set itself.
    PgDataSet* m_Streaming = nullptr;
    // The query whose bulk load is open on this connection (nullptr when none); set by the query itself.
    PgQuery* m_Loading = nullptr;
    // Whether a transaction was open when the load began.
    bool m_bInTransactionBeforeLoad = false;
    // Every set of this connection still alive: they let go of it when it closes.
    std::vector<PgDataSet*> m_Sets;
    // Whether a transaction was open when the streaming set began.
    bool m_bInTransactionBeforeStream = false;

    // Runs one statement with bound parameters and returns its whole result; errors raise.
    ResultHandle Exec(const SentSql& sent, const BoundParams& bound);

    // Statement texts and string values in the server's client encoding; results back to UTF-8.
    std::string ToServer(std::string_view text) const;
    std::string FromServer(std::string_view text) const;
    bool Converts() const { return m_ToServer != nullptr; }

    // A name for a prepared statement, unique on this connection.
    std::string NewStatementName() { return fmt::format("kdn2_s{}", ++m_nStatements); }
    // Counts the opens, so that a statement prepared in an earlier session is known to be gone.
    uint64_t Session() const { return m_nSession; }

    // Type OIDs of PostGIS's geometry and geography, InvalidOid where the database has none.
    Oid GeometryOid() const { return m_GeometryOid; }
    Oid GeographyOid() const { return m_GeographyOid; }
    // Whether the server sends query rows as COPY TO STDOUT text (Redshift does not).
    bool CopiesOut() const { return m_sBackendName != "Redshift"; }

private:
    ConnHandle Connect(const TDbConnectParams& params, const std::string& sslMode, bool verify);
    // Reads the OIDs of PostGIS's geometry and geography; the connection must be free.
    void LoadSpatialTypes();
    std::string m_sBackendName;
    ConnHandle m_Conn;
    // The cancel object of the open connection; another thread may use it while a statement runs.
    std::mutex m_CancelLock;
    CancelHandle m_Cancel;
    std::unique_ptr<platform::IconvCodec> m_ToServer;
    std::unique_ptr<platform::IconvCodec> m_FromServer;
    Oid m_GeometryOid = InvalidOid;
    Oid m_GeographyOid = InvalidOid;
    uint64_t m_nStatements = 0;
    uint64_t m_nSession = 0;
};

class PgQuery : public TDbQuery {
public:
    explicit PgQuery(PgConnection& conn) : m_Conn(conn) {}
    ~PgQuery() override;
    int64_t Execute() override;
    int64_t ExecuteArray(int rowCount) override;
    bool AppendArray(int rowCount) override;
    int64_t EndArray() override;
    bool ArrayLoading() const override { return m_Load != nullptr || m_bLoadBroken; }
    int64_t ArrayLoadBytes() const override;
    std::unique_ptr<TDbDataSet> Open() override;
    void Cancel() override { m_Conn.Cancel(); }
    // Ends the open load with its rows undone, because another command needs the connection; EndArray then raises.
    void BreakLoad() noexcept;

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

// Rows of a statement streamed one at a time in libpq's single-row mode; the rows of a whole table, which need no
// result object each, as COPY text.
class PgDataSet : public TDbDataSet, public TRowTextSource {
public:
    // Sends the statement and reads up to its first row; errors raise.
    PgDataSet(PgConnection& conn, SentSql sent, const BoundParams& bound, int fetchRows, int maxRecords,
              int timeoutSeconds);
    ~PgDataSet() override;
    // Reads the rest of the stream into memory and lets the connection go (see PgConnection::FreeForCommand).
    void Detach();
    // The connection closes: rows read so far stay readable, and the set no longer touches the connection.
    void Abandon();

protected:
    bool FetchRow() override;
    void CloseCursor() override;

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
    int m_nTimeoutSeconds;
    bool m_bStreaming = false;
    bool m_bAbandoned = false;
    // Results read ahead by Detach, an error among them raised where the rows before it have been read.
    std::deque<ResultHandle> m_Buffered;
    std::vector<ValueRule> m_Rules;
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

// Field definition and value rule of a column of type oid with type modifier typmod.
TFieldDef FieldDefOfType(const PgConnection& conn, Oid type, int typmod, ValueRule& rule);
// The value of one column's text.
TVariant DecodeValue(const PgConnection& conn, ValueRule rule, const char* text, int length);

// Rows of one metadata kind.
std::unique_ptr<TDataSet> OpenMetaData(PgConnection& conn, const std::string& kind, const TDbOptions& restrictions);

} // namespace kdn2::pg
