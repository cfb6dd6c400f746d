// Private to the SQLite back end: RAII owners of the client handles and the classes behind its factory.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/uDbAccess.h"

namespace kdn2::sqlite {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using DbHandle = std::unique_ptr<sqlite3, DbCloser>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

constexpr const char* kBackendName = "SQLite";

class SQLiteConnection;

// A statement text as sent to SQLite: the ":name" markers of the original replaced by numbered "?NNN" ones.
using SentSql = TDbSentSql;

// The text to send for sql whose markers name the parameters of params (numbered by their position there).
inline SentSql RewriteMarkers(const std::string& sql, const std::vector<TDbParamMarker>& markers,
                              const TDbParams& params)
{
    return RewriteParamMarkers(sql, markers, params, TDbMarkerStyle::NumberedQuestion);
}

// Raises the connection's last error as EDbError, placed in the original text of sent when SQLite tells where.
[[noreturn]] void RaiseError(SQLiteConnection& conn, int rc, const SentSql* sent = nullptr);

// Prepares exactly one statement; a second statement in the text is refused. A text of blanks and comments gives
// an empty handle.
StmtHandle PrepareOne(SQLiteConnection& conn, const SentSql& sent);

// Binds value to parameter index (from 1); dataType decides whether text goes in as a blob or a date as text.
// With dateText the caller keeps value unchanged until the statement has stepped and is bound anew, reset with its
// bindings cleared, or finalized: SQLite then reads the bytes where they are instead of copying each value, and a
// date's text is written into dateText, which the caller keeps as long.
void BindValue(SQLiteConnection& conn, sqlite3_stmt* stmt, int index, const TVariant& value, TFieldType dataType,
               std::string* dateText = nullptr);

// Breaks off a statement that runs past the query's time-out, for the time this object lives.
class TimeoutGuard {
public:
    TimeoutGuard(SQLiteConnection& conn, int seconds);
    ~TimeoutGuard();
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;

private:
    SQLiteConnection& m_Conn;
    bool m_bActive = false;
};

class SQLiteConnection : public TDbConnection {
public:
    ~SQLiteConnection() override;
    std::string BackendName() const override { return kBackendName; }
    bool Connected() const override { return m_Db != nullptr; }
    bool InTransaction() const override;
    void Cancel() override;
    // 0 waits as long as it takes, as a time-out of 0 means no limit; less than 0 does not wait at all.
    void SetLockWait(int seconds) override;
    // The wait for a lock another process holds ends at the limit it was given; "database is locked" says why.
    bool SaysWhyItTimedOut(const EDbError& e) const override;
    // An embedded database: a failed COMMIT is its own answer, and nothing of it was stored.
    bool CommitRefused(const EDbError& /*e*/) const override { return true; }

    // The open handle; raises when the connection is closed.
    sqlite3* Db();
    // Columns of unknown declared type are read as text ("UnknownAsString").
    bool UnknownAsString() const { return m_bUnknownAsString; }
    // Integers and reals in date columns are Julian days ("NativeDate").
    bool NativeDate() const { return m_bNativeDate; }

    // Time-out state of the statement that runs now (see TimeoutGuard).
    std::chrono::steady_clock::time_point m_Deadline;
    std::atomic<bool> m_bTimedOut{false};
    int m_nTimeoutSeconds = 0;

protected:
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

private:
    void EndTransaction(const char* sql);
    DbHandle m_Db;
    bool m_bUnknownAsString = true;
    bool m_bNativeDate = true;
    bool m_bQueryOnly = false;
};

class SQLiteQuery : public TDbQuery {
public:
    explicit SQLiteQuery(SQLiteConnection& conn) : TDbQuery(conn), m_Conn(conn) {}
    ~SQLiteQuery() override { Release(); }
    void Cancel() override { m_Conn.Cancel(); }

protected:
    int64_t DoExecute() override;
    int64_t DoExecuteArray(int rowCount) override;
    std::unique_ptr<TDbDataSet> DoOpen() override;
    void ReleaseStatement() override { m_Stmt.reset(); }
    void SqlChanged() override { m_Stmt.reset(); }

private:
    // The prepared statement with its bindings cleared, prepared on first use.
    sqlite3_stmt* Prepared();
    void BindValues();
    void BindRow(int row);
    SQLiteConnection& m_Conn;
    StmtHandle m_Stmt;
    SentSql m_Sent;
    // Per parameter, the text of the date bound in the row being stepped (BindRow binds without a copy).
    std::vector<std::string> m_DateTexts;
};

// Rows of a stepped statement, read one sqlite3_step at a time.
class SQLiteDataSet : public TDbDataSet {
public:
    SQLiteDataSet(SQLiteConnection& conn, StmtHandle stmt, SentSql sent, int fetchRows, int maxRecords,
                  int timeoutSeconds);
    ~SQLiteDataSet() override;

protected:
    bool FetchRow() override;
    void CloseCursor() override { m_Stmt.reset(); }

private:
    void Describe();
    void LoadRow();
    SQLiteConnection& m_Conn;
    StmtHandle m_Stmt;
    SentSql m_Sent;
    int m_nTimeoutSeconds;
};

// Rows of one metadata kind.
std::unique_ptr<TDataSet> OpenMetaData(SQLiteConnection& conn, const std::string& kind, const TDbOptions& restrictions);

// Field type, size, precision and scale of a declared column type ("varchar(20)", "NUMERIC(10,2)", "").
TFieldDef FieldDefFromDeclaredType(const std::string& declared, bool unknownAsString);

} // namespace kdn2::sqlite
