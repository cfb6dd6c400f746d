// Private to the MySQL back end: RAII owners of the libmariadb handles and the classes behind its factory.
#pragma once

#include <mysql.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "dbaccess/uHostLookup.h"
#include "dbaccess/uRowTextSource.h"
#include "base/uSysUtils.h"

namespace kdn2::mysql {

struct MysqlCloser {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct StmtCloser {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFreer {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using StmtHandle = std::unique_ptr<MYSQL_STMT, StmtCloser>;
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

constexpr const char* kBackendName = "MySQL";

class MySqlConnection;
class MySqlDataSet;
class MySqlQuery;

// A statement text as sent: the ":name" markers replaced by "?", and which parameter each "?" takes.
using SentSql = TDbSentSql;

// Raises the connection's or the statement's last error as EDbError.
[[noreturn]] void RaiseError(MySqlConnection& conn, MYSQL_STMT* stmt = nullptr);
// The server's or the client library's error with its cause read from the error number.
EDbError ServerError(const char* message, unsigned int errorNumber, const char* sqlState);

// Storage behind the bound parameters of one execution.
struct BoundParams {
    struct Slot {
        int64_t Integer = 0;
        double Float = 0;
        signed char Tiny = 0;
        MYSQL_TIME Time{};
        std::string Text;
        unsigned long Length = 0;
        my_bool IsNull = 0;
    };
    std::vector<Slot> Slots;
    std::vector<MYSQL_BIND> Binds;
};

// Binds the parameters' values (row -1: Value, else ArrayValues[row]) in marker order to stmt.
void BindParams(MySqlConnection& conn, MYSQL_STMT* stmt, const SentSql& sent, const TDbParams& params, int row,
                BoundParams& bound);

// The buffer type a value of parameter p travels as; MYSQL_TYPE_NULL for NULL.
enum_field_types BindTypeOf(const TDbParam& p, const TVariant& value);
// A date, time or time stamp as the client library takes it, by the buffer type BindTypeOf chose.
MYSQL_TIME MysqlTimeOf(const TDateTimeValue& value, enum_field_types type);

// Rows of the parameters held as one array per marker, the form the server's bulk execution takes: numbers in
// place, texts and dates through pointers, NULL as an indicator.
class BulkArrays {
public:
    // Adds row `row` of the parameters' ArrayValues. False, adding nothing, when a value's type differs from the
    // type its column has in the rows held: those have to go first.
    bool Add(const SentSql& sent, const TDbParams& params, int row);
    int Rows() const { return m_nRows; }
    int64_t Bytes() const { return m_nBytes; }
    // Binds the rows held to stmt as arrays and runs it once; false when it failed (the error stays on stmt).
    // The rows held are dropped either way.
    bool Execute(MYSQL_STMT* stmt, int64_t& affected);

private:
    struct Column {
        enum_field_types Type = MYSQL_TYPE_NULL; // until the first value that is not NULL
        std::vector<char> Indicators;
        std::vector<signed char> Tiny;
        std::vector<int64_t> Integers;
        std::vector<double> Floats;
        std::vector<MYSQL_TIME> Times;
        std::string Text;
        std::vector<size_t> Offsets;
        std::vector<unsigned long> Lengths;
        std::vector<void*> Pointers;
    };
    std::vector<Column> m_Columns;
    int m_nRows = 0;
    int64_t m_nBytes = 0;
};

// How a column's value is fetched and read. Instant: a TIMESTAMP, read as a date-time at the session's offset.
enum class ValueRule {
    Integer,
    Unsigned,
    Float,
    Double,
    Decimal,
    Text,
    Bytes,
    Bit,
    Date,
    Time,
    DateTime,
    Instant,
    Year
};

// Field definition and value rule of a result column.
TFieldDef FieldDefOf(const MYSQL_FIELD& field, ValueRule& rule);

class MySqlConnection : public TDbConnection {
public:
    ~MySqlConnection() override;
    std::string BackendName() const override { return kBackendName; }
    bool Connected() const override { return m_My != nullptr; }
    bool InTransaction() const override;
    void Cancel() override;
    void Drop() override;
    bool CommitRefused(const EDbError& e) const override;
    // The server's "Query execution was interrupted" (1317), its answer to KILL QUERY.
    bool Cancelled(const EDbError& e) const override { return m_My && e.NativeCode() == 1317; }
    std::string QuoteName(std::string_view name) const override;
    // True when the server runs a statement for a whole array of bound rows in one execution.
    bool BulkExecution();

    // The open handle; raises when the connection is closed.
    MYSQL* My();
    // Before another command: a set still streaming on this connection buffers its remaining rows.
    void FreeForCommand();
    MySqlDataSet* m_Streaming = nullptr;
    // Every set of this connection still alive: they let go of it when it closes.
    std::vector<MySqlDataSet*> m_Sets;
    // The query whose bulk load holds rows not yet sent: another command breaks it off first.
    MySqlQuery* m_Loading = nullptr;

    // A prepared statement of sent's text; errors raise.
    StmtHandle Prepare(const SentSql& sent);
    // Runs sql as one text query, the way the server's own client sends a statement: one round trip where a
    // prepared statement takes two. Rows it gives are read and dropped; the count is theirs with bCountRows, else 0,
    // or the rows changed.
    int64_t RunText(const std::string& sql, bool bCountRows);

protected:
    // "localhost" is the server's socket, no name.
    std::string HostToLookUp(const TDbConnectParams& params) const override
    {
        const std::string host = UnbracketedHost(params.Server);
        return SameText(host, "localhost") ? std::string() : HostNameToLookUp(host);
    }
    void DoOpen(const TDbConnectParams& params) override;
    void DoClose() override;
    void DoStartTransaction(TDbIsolationLevel level, bool readOnly) override;
    void DoCommit() override;
    void DoRollback() override;
    int64_t DoExecDirect(const std::string& sql) override;
    std::unique_ptr<TDbQuery> DoCreateQuery() override;
    std::unique_ptr<TDataSet> DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions) override;
    std::string DoServerVersion() override;
    std::string DoServerVersionFull() override;
    std::optional<bool> DoSessionEncrypted() override { return mysql_get_ssl_cipher(m_My.get()) != nullptr; }

private:
    // The socket of the open connection, for Drop.
    std::map<int, std::string> m_Sockets;
    // A new link with the settings of the last Open (also for the cancel link).
    MysqlHandle Connect(const TDbConnectParams& params, bool warn) const;
    MysqlHandle m_My;
    std::atomic<unsigned long> m_nThreadId{0};
};

class MySqlQuery : public TDbQuery {
public:
    explicit MySqlQuery(MySqlConnection& conn) : TDbQuery(conn), m_Conn(conn) {}
    ~MySqlQuery() override;
    // Whether the rows of this statement go as bound arrays in bulk executions; AppendArray(0) answers it too,
    // without opening a load.
    bool LoadsArrays();
    bool ArrayLoading() const override { return m_Load != nullptr || m_LoadFailure != nullptr; }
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
    void SqlChanged() override
    {
        BreakLoad();
        m_LoadFailure = nullptr;
        m_Stmt.reset();
    }
    bool BackslashEscapes() const override { return true; }
    TSqlReading Reading() const override { return MySqlReading(); }

private:
    // The prepared statement, prepared on first use; the sent text goes with it.
    MYSQL_STMT* Prepared();
    // Whether Execute sends the text as it is: no parameter in it and none to receive a value, and not prepared
    // already. Sets the sent text.
    bool RunsAsText();
    // Runs the text without the prepared-statement protocol, its rows (if any) read whole.
    std::unique_ptr<TDbDataSet> OpenAsText();
    // Raises when a parameter the text names has fewer array values than rowCount.
    void CheckArrayRows(int rowCount);
    // Starts the bulk execution of the rows the load holds, once the one before has ended.
    void SendLoadRows();
    // Waits for the running bulk execution; when it failed, the load is undone and its error kept for EndArray.
    void AwaitLoadRows();
    MySqlConnection& m_Conn;
    StmtHandle m_Stmt;
    SentSql m_Sent;
    // The bulk load AppendArray keeps open: one unit of work, rows held until enough for one execution.
    // One execution runs on a thread of its own while the next rows are converted: the server and the program
    // work at the same time, and the connection is touched by the runner alone until it is awaited.
    struct Load {
        explicit Load(TDbConnection& conn) : Work(conn, "START TRANSACTION") {}
        ~Load()
        {
            if (Runner.joinable()) Runner.join();
        }
        TDbWorkGuard Work;
        BulkArrays Held;
        BulkArrays Sent;
        std::thread Runner;
        bool SentOk = true;
        bool TimedOut = false;
        int64_t SentAffected = 0;
        std::exception_ptr SentFailure;
        int64_t Bytes = 0;
        int64_t Total = 0;
    };
    std::unique_ptr<Load> m_Load;
    // Why the last load ended with its rows undone, until EndArray reports it.
    std::exception_ptr m_LoadFailure;
};

// Rows of an executed prepared statement, fetched from the server one at a time.
class MySqlDataSet : public TDbDataSet, public TRowTextSource {
public:
    // Takes over an executed statement that has a result.
    MySqlDataSet(MySqlConnection& conn, StmtHandle stmt, int fetchRows, int maxRecords);
    // A statement without result: only its rows affected.
    MySqlDataSet(MySqlConnection& conn, int64_t rowsAffected);
    // The rows of a statement run as plain text (one the prepared-statement protocol refuses), read already.
    MySqlDataSet(MySqlConnection& conn, ResultHandle result);
    ~MySqlDataSet() override;
    // Reads the remaining rows into client memory so the connection is free for another command.
    void Detach();
    // The connection closes: the statement goes with it, and the set no longer touches the connection.
    void Abandon();
    TColumnText ColumnTextKind(int i) const override;
    void TakeColumnsAsText(std::vector<bool> taken) override;
    const std::vector<std::string_view>* RowTexts() const override { return m_Stmt ? &m_RowTexts : nullptr; }

protected:
    bool FetchRow() override;
    void CloseCursor() override;
    void RowsEnded() override;
    std::optional<bool> OpenNextResult() override;

private:
    void Describe(MYSQL_RES* meta);
    void Describe(const MYSQL_FIELD* fields, unsigned int count);
    void LoadRow();
    // Column i of the current row fetched again as the library writes it as text.
    std::string FetchColumnText(int i);
    // The value of a column fetched as text, by its rule.
    TVariant Decoded(ValueRule rule, std::string_view text) const;
    MySqlConnection& m_Conn;
    StmtHandle m_Stmt;
    ResultHandle m_Result; // the rows of a plain-text statement
    bool m_bStreaming = false;
    bool m_bAbandoned = false;
    // The statement (a CALL) has a further result set with columns, not yet described.
    bool m_bNextResult = false;
    std::vector<ValueRule> m_Rules;
    // Result buffers: numbers in place, other values as text (grown when a value does not fit).
    struct Column {
        int64_t Integer = 0;
        double Float = 0;
        MYSQL_TIME Time{};
        std::string Text;
        unsigned long Length = 0;
        my_bool IsNull = 0;
        my_bool Error = 0;
        // A value longer than the buffer, fetched again whole.
        std::string Whole;
    };
    std::vector<Column> m_Columns;
    std::vector<MYSQL_BIND> m_Binds;
    // The current row's text of each column of a text kind (a view into its buffer), whether taken or not: the
    // first row is read before a reader takes any column.
    std::vector<std::string_view> m_RowTexts;
    // The columns whose fields are not loaded, their values read through m_RowTexts alone.
    std::vector<bool> m_TakenAsText;
};

// Reads one value from its text (a column fetched as text); a TIMESTAMP's as the date-time the text writes.
TVariant DecodeText(ValueRule rule, std::string_view text);

// Rows of one metadata kind.
std::unique_ptr<TDataSet> OpenMetaData(MySqlConnection& conn, const std::string& kind, const TDbOptions& restrictions);

} // namespace kdn2::mysql
