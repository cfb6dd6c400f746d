// Private to the ODBC back end: RAII owners of the unixODBC handles, UTF-16 at the boundary and the classes behind
// its factory.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbaccess/uDbAccess.h"
#include "dbaccess/uHostLookup.h"

namespace kdn2::odbc {

constexpr const char* kBackendName = "ODBC";

// One ODBC handle of a type, freed with the handle.
template <SQLSMALLINT Type>
class Handle {
public:
    Handle() = default;
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE Get() const { return m_H; }
    SQLHANDLE* Out() { return &m_H; }
    explicit operator bool() const { return m_H != SQL_NULL_HANDLE; }
    void Reset()
    {
        if (m_H != SQL_NULL_HANDLE) SQLFreeHandle(Type, m_H);
        m_H = SQL_NULL_HANDLE;
    }

private:
    SQLHANDLE m_H = SQL_NULL_HANDLE;
};
using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

// UTF-8 to the driver manager's UTF-16 and back; an invalid byte becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);
std::string FromUtf16(const SQLWCHAR* text, size_t units);
// The same for a name, type name, message or information text that the driver wrote into a buffer: it ends at the
// first NUL within units. Through a driver without wide entry points the driver manager reports the length of the
// driver's UTF-8 text, which counts more units than the converted text holds.
std::string FromUtf16Terminated(const SQLWCHAR* text, size_t units);
inline std::string FromUtf16(const std::u16string& text)
{
    return FromUtf16(reinterpret_cast<const SQLWCHAR*>(text.data()), text.size());
}
inline SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// One diagnostic record.
struct DiagRecord {
    std::string SqlState;
    int NativeCode = 0;
    std::string Message;
};

// Every diagnostic record of a handle, in order.
std::vector<DiagRecord> ReadDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

class OdbcConnection;

// Raises the handle's diagnostics as EDbError (message, SQLSTATE, native code); context names the call when the
// driver gives no record.
[[noreturn]] void RaiseError(SQLSMALLINT handleType, SQLHANDLE handle, const char* context);
// The same for records already read.
[[noreturn]] void RaiseRecords(const std::vector<DiagRecord>& records, const char* context);

// Checks rc of a call on handle: an error raises, a success with information hands the messages to the connection.
void Check(OdbcConnection& conn, SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* context);

// How an option the program adds for streaming is kept to plain queries (IsPlainQuery): the statement's cursor
// type, or psqlODBC's connection attribute set before each statement.
enum class TStreamingSwitch { None, CursorType, DeclareFetch };

class OdbcConnection : public TDbConnection {
public:
    ~OdbcConnection() override;
    std::string BackendName() const override { return kBackendName; }
    bool Connected() const override { return m_bConnected; }
    bool InTransaction() const override { return m_bInTransaction; }
    void Cancel() override;
    void Drop() override;
    std::string QuoteName(std::string_view name) const override;
    // SQLite's driver ends its own wait for a locked database at the limit it was given: its "database is locked"
    // (SQLITE_BUSY) says why, where the time-out would not.
    bool SaysWhyItTimedOut(const EDbError& e) const override
    {
        return m_bCommitNotSent || (WaitsForLocks() && e.NativeCode() == 5);
    }
    // A driver over a file answers every COMMIT itself; a server's refusal is told from a lost link by its SQLSTATE
    // alone, which drivers set alike.
    // A COMMIT the driver could not send, its link found lost before it, is as sure to have stored nothing.
    bool CommitRefused(const EDbError& e) const override
    {
        return m_bCommitNotSent || (m_bConnected && (WaitsForLocks() || IsServerRefusalState(e.SqlState())));
    }
    // A server's own answer to the cancel the driver passed on: PostgreSQL's query_canceled, MySQL's "Query execution
    // was interrupted" (1317, SQLSTATE 70100).
    bool Cancelled(const EDbError& e) const override
    {
        return m_bConnected && (e.SqlState() == "57014" || e.SqlState() == "70100" || e.NativeCode() == 1317);
    }

    // A text answer of SQLGetInfo ("DBMS Name" is SQL_DBMS_NAME ...).
    std::string InfoText(SQLUSMALLINT infoType);
    // A new statement handle on this connection, for the statement text (empty for a catalogue call and the
    // like). True when the driver streams its result: an option the program added for that is kept to plain
    // queries, read by the database's reading.
    bool AllocStatement(StmtHandle& stmt, std::string_view text = {});
    // Sets psqlODBC's cursor reading to what the statement about to run was allocated with: the driver decides
    // again when it executes.
    void StreamNext(bool streams);
    SQLHDBC Dbc() const { return m_Dbc.Get(); }
    // The driver takes parameter arrays (SQL_ATTR_PARAMSET_SIZE above 1 with a status array).
    bool ParamArrays();
    // psqlODBC sends a parameter array as one text of single-row statements, each of which the server reads, plans
    // and runs apart: an INSERT of one row of markers goes instead as one INSERT of many rows, prepared on the
    // server once, its markers bound to the rows' values (the same bound values, so the same conversions).
    bool ArraysAsManyRowInsert() const { return m_bPsqlOdbc; }
    // How far SQLGetData reaches beside bound columns: not at all (every value through SQLGetData), the one row of
    // a one-row rowset, or any row of a block once SQLSetPos stands on it.
    enum class GetDataReach { None, SingleRow, Block };
    GetDataReach BoundGetData();
    // The driver has wide entry points; a narrow one reads and writes the program's UTF-8 as it is.
    bool WideDriver() const { return m_bWideDriver; }
    // The driver turns the server's text of dates and time stamps into date structures that hold no era, no
    // infinity and no year beyond 9999, and gives a numeric without precision a scale of 6 (psqlODBC): a query
    // reads such columns as the server's text instead.
    bool DatesLoseText() const { return m_bDatesLoseText; }
    // psqlODBC: with UseDeclareFetch=1 its SQLFetch reads the next block of rows from the server, and a link that
    // fails once the block's first row came crashes it (13.02 reads the error through a connection it passes as
    // null). Without that mode its fetches read the rows it holds and never wait.
    bool FetchDiesWithLink() const { return m_bFetchDiesWithLink; }
    // psqlODBC reading a query a block at a time, the block's rows the program's choice (the connection string
    // names no Fetch of its own): the rows of the blocks it reads from now on, so that a block of wide rows holds no
    // more bytes than one of narrow rows.
    void SizeDriverBlock(size_t rows);
    // True for SQLite's driver, which waits for a locked database itself, as long as it was told.
    bool WaitsForLocks() const { return m_bWaitsForLocks; }
    // SQLite's driver: it sends every binary value of a parameter array with the first row's length, and every value
    // of a parameter in the one C type the array binds, which decides what the column keeps (an integer, a real, a
    // text and a blob stay apart in a column without a type; the text "inf" stays a text in a DATE column, where the
    // real infinity is a real): an array whose values of one parameter differ in kind, or its binary values in
    // length, goes one row at a time, each value bound as its own kind, as the library binds it on the internal
    // road.
    bool ArraysOfOneKind() const { return m_bBinaryArraysOfOneLength; }
    // SQLite's driver reads a decimal's text as a double: decimals go as their text, which the column reads by its
    // own rules.
    bool DecimalsAsText() const { return m_bBinaryArraysOfOneLength; }
    // The database keeps the text of a date column as written (SQLite's): a text is a date value only where it is
    // the text that value is written back as.
    bool DatesKeptAsWritten() const { return m_bBinaryArraysOfOneLength; }
    // A value of a number column may be of another type, which the driver turns into a number anyway (SQLite's:
    // '12abc' in a NUMERIC column is read as 12): such columns are read as their text.
    bool NumbersMayBeText() const { return m_bBinaryArraysOfOneLength; }
    // The driver reads a text as wide characters only up to a NUL byte it holds (MariaDB's): texts are read as
    // narrow text, which it hands over whole in UTF-8.
    bool WideTextStopsAtNul() const { return m_bMariaDbDriver; }
    // A column the driver names "timestamp" holds instants, handed over as the wall clock of the session's zone
    // (MariaDB's TIMESTAMP; elsewhere the name means a time stamp without zone, or SQL Server's row version).
    bool TimestampsAtSessionZone() const { return m_bMariaDbDriver; }
    // After an execution that returned SQL_SUCCESS_WITH_INFO: MariaDB's driver reports a statement the server
    // refused with an error of SQL state class 01 (1265, a value outside an ENUM's list) as success with no message
    // and no row; the server's diagnostics name that error, which is raised here.
    void RaiseHiddenError();
    // Where SQL_SUCCESS_WITH_INFO messages go (the connection object's information-message handler).
    void SetInfoHandler(std::function<void(const DiagRecord&)> handler) { m_InfoHandler = std::move(handler); }
    void Inform(const std::vector<DiagRecord>& records);

    // Runs SQLPrepare (prepare) or SQLExecDirect of text: through the wide entry point, or, for a driver that has
    // none, through the narrow one with the UTF-8 bytes as they are (the driver manager's own conversion to such a
    // driver loses every character outside UCS-2).
    SQLRETURN SendText(SQLHSTMT stmt, const std::string& text, bool prepare);

    // How the database behind the driver reads quoted texts and comments (by its DBMS name), for the marker scan.
    TSqlReading Reading() const { return SessionReading(m_Reading); }
    // The text the driver is given for a statement: MariaDB's driver takes a query written inside an executable
    // comment ("/*!40101 select 4 */") for a comment, reports no result and leaves the server's rows unread, so
    // for it such a query has the comments the server would run opened first. markers are the places (byte offsets
    // in text) of the program's own "?" markers; a driver that would count more markers than these, reading
    // comments or operators as markers, gets the statement with the comments that mislead it blanked (sqliteodbc,
    // where SQLite keeps no text of the statement), or the statement is refused naming the "?" it would misread.
    std::string DriverText(std::string text, const std::vector<size_t>& markers = {}) const;
    // False for a statement after which the driver must not be asked for further results: MariaDB Connector/ODBC
    // (3.1.15) dies in SQLMoreResults after a CREATE TRIGGER, PROCEDURE or FUNCTION whose body is a compound
    // statement, and no CREATE has a further result.
    bool MayHaveMoreResults(std::string_view text) const;
    // Raises the message of the internal road for a COPY with the client (FROM STDIN, TO STDOUT) on PostgreSQL:
    // psqlODBC would send it, and the server would wait for rows the driver never sends, holding the session.
    void RefuseClientCopy(std::string_view text) const;

    // Called after a statement of the caller's text ran: one that opens a transaction of the script's own (BEGIN,
    // START TRANSACTION) or ends it (COMMIT, END, ROLLBACK, ABORT). psqlODBC commits a transaction block it finds open
    // after every statement while autocommit is on, so that a script's transaction would be committed statement by
    // statement, and kept when the run fails; with such a driver the connection leaves autocommit while the script's
    // transaction lasts, and a connection closed inside it rolls it back.
    void AfterStatementText(std::string_view text);

    // The statement now running, for a cancel from another thread.
    void SetRunning(SQLHSTMT stmt);
    SQLHSTMT Running();

protected:
    // The Server entry of the drivers that reach a server by name (psqlODBC, MariaDB's, FreeTDS): the look-up bounds
    // the name server's wait; the driver is still given the name, which resolved just now, as its TLS checks it.
    std::string HostToLookUp(const TDbConnectParams& params) const override;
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
    void DoExecStoredProc(TDbStoredProc& proc) override;
    std::unique_ptr<TDataSet> DoOpenStoredProc(TDbStoredProc& proc) override;
    std::string DoProperty(std::string_view name) override;
    std::string DoTlsAsked() const override { return m_sTlsAsked; }
    std::optional<bool> DoSessionEncrypted() override;

private:
    // The entry that asked the driver for TLS, as its row read it; empty when none did.
    std::string m_sTlsAsked;
    EnvHandle m_Env;
    DbcHandle m_Dbc;
    // The sockets the driver opened for the login: ODBC does not name them, and a drop shuts them down.
    std::map<int, std::string> m_Sockets;
    bool m_bConnected = false;
    bool m_bInTransaction = false;
    // The script's own transaction is open, autocommit switched off for it (drivers that commit open blocks only).
    bool m_bScriptTransaction = false;
    bool m_bCommitsOpenBlocks = false;
    int m_nParamArrays = -1;
    int m_nGetDataReach = -1;
    bool m_bWideDriver = true;
    bool m_bDatesLoseText = false;
    bool m_bFetchDiesWithLink = false;
    bool m_bWaitsForLocks = false;
    bool m_bBinaryArraysOfOneLength = false;
    bool m_bMariaDbDriver = false;
    bool m_bPsqlOdbc = false;
    // The last COMMIT was not sent: the driver had found its link lost before it.
    bool m_bCommitNotSent = false;
    // Statements are opened with a forward-only cursor, the only one the driver streams (the string's own choice).
    bool m_bForwardOnlyStreams = false;
    bool m_bSizesDriverBlock = false;
    size_t m_nDriverBlock = 0;
    // How the option the program added to stream results is kept to plain queries, and psqlODBC's cursor reading
    // as last set.
    TStreamingSwitch m_StreamingSwitch = TStreamingSwitch::None;
    bool m_bDeclareFetch = false;
    bool m_bMariaDbServer = false;
    bool m_bPostgreSqlServer = false;
    long m_nServerVersion = 0;
    std::string m_sQuote;
    TSqlReading m_Reading;
    std::function<void(const DiagRecord&)> m_InfoHandler;
    std::mutex m_RunningLock;
    SQLHSTMT m_Running = SQL_NULL_HSTMT;
};

// Marks the statement as the connection's running one while it lives.
class RunningScope {
public:
    RunningScope(OdbcConnection& conn, SQLHSTMT stmt) : m_Conn(conn) { m_Conn.SetRunning(stmt); }
    ~RunningScope() { m_Conn.SetRunning(SQL_NULL_HSTMT); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    OdbcConnection& m_Conn;
};

// Storage behind the parameters of one execution (or one array execution: rows values per parameter).
struct BoundParams {
    struct Slot {
        SQLSMALLINT CType = SQL_C_CHAR;
        SQLSMALLINT SqlType = SQL_VARCHAR;
        SQLULEN ColumnSize = 0;
        SQLSMALLINT Digits = 0;
        SQLLEN Width = 0;
        std::vector<char> Data;
        std::vector<SQLLEN> Indicators;
        SQLSMALLINT IoType = SQL_PARAM_INPUT;
    };
    std::vector<Slot> Slots;
};

// Binds the values of params in marker order: row -1 binds Value, else rows ArrayValues from firstRow.
void BindParams(OdbcConnection& conn, SQLHSTMT stmt, const TDbSentSql& sent, TDbParams& params, int firstRow, int rows,
                BoundParams& bound);

class OdbcQuery : public TDbQuery {
public:
    explicit OdbcQuery(OdbcConnection& conn) : TDbQuery(conn), m_Conn(conn) {}
    ~OdbcQuery() override { Release(); }
    void Cancel() override;

protected:
    int64_t DoExecute() override;
    int64_t DoExecuteArray(int rowCount) override;
    std::unique_ptr<TDbDataSet> DoOpen() override;
    void SqlChanged() override
    {
        m_Stmt.reset();
        m_ManyRows.reset();
    }
    void ReleaseStatement() override
    {
        m_Stmt.reset();
        m_ManyRows.reset();
    }
    TSqlReading Reading() const override { return m_Conn.Reading(); }

private:
    SQLHSTMT Prepared();
    // One execution of rows array rows from firstRow (-1: the single values), with the driver's parameter arrays.
    int64_t ExecuteRows(int firstRow, int rows);
    // The rows from firstRow as INSERTs of many rows each (ArraysAsManyRowInsert), when the statement is an INSERT of
    // one row of markers; nullopt, nothing sent, when it is not.
    std::optional<int64_t> ExecuteManyRowInsert(int firstRow, int rows);
    // The rows one at a time from firstRow; a failing row raises naming its place in the whole array.
    int64_t ExecuteRowByRow(int firstRow, int rows);
    // For a driver whose dates lose their text: a query whose columns of date types are read as their text, prepared
    // in place of the statement, and those columns' types; nullptr when the statement has none or is no plain query.
    std::unique_ptr<StmtHandle> DatesAsText(SQLHSTMT stmt, std::vector<std::string>& textDates);
    OdbcConnection& m_Conn;
    std::unique_ptr<StmtHandle> m_Stmt;
    // The statement in m_Stmt has the driver stream its result.
    bool m_bStreams = false;
    TDbSentSql m_Sent;
    // The many-row INSERT last prepared: its rows and the C and SQL types its markers were bound with, which the
    // server took as the parameters' types when it prepared the statement.
    std::unique_ptr<StmtHandle> m_ManyRows;
    int m_nManyRows = 0;
    std::vector<std::pair<SQLSMALLINT, SQLSMALLINT>> m_ManyRowTypes;
};

// Rows of a query's first block where the size of its rows is not known yet (the driver may read that block as the
// query runs): later blocks hold as many rows as a fixed number of bytes takes, by the widest row of the block before.
inline constexpr size_t kFirstBlockRows = 16;

// Rows of an executed statement, fetched forward in blocks into column-wise bound buffers where the driver allows
// it (else one row at a time); long values, values of unknown size and values too long for their buffer are read
// through SQLGetData.
class OdbcDataSet : public TDbDataSet {
public:
    // textDates names, per column, the date type ("date", "timestamp", ...) of a column the statement reads as its
    // text (empty for the others): it is typed as that date type again.
    OdbcDataSet(OdbcConnection& conn, std::unique_ptr<StmtHandle> stmt, int fetchRows, int maxRecords,
                std::vector<std::string> textDates = {});
    // A statement without result: only its rows affected.
    OdbcDataSet(OdbcConnection& conn, int64_t rowsAffected);
    ~OdbcDataSet() override;
    // Rows the driver writes per SQLFetch (1 when it cannot read a long value beside a block).
    size_t RowsPerFetch() const { return m_nRowset; }
    // How a column's values are read: the C type they are fetched as and the value they become.
    // Bits: MariaDB's BIT, read as its big-endian bytes and kept as the unsigned number they spell.
    // NumberOrText: a number column of a database whose values keep their own type whatever the column's (SQLite's
    // affinity: '12abc' stays text in a NUMERIC column, 1.5 a real in an INTEGER one), read as its text and kept as
    // the number it spells, else as the text.
    enum class ValueRule {
        Integer,
        Boolean,
        Double,
        Decimal,
        Money,
        Text,
        Bytes,
        Bits,
        Date,
        Time,
        DateTime,
        NumberOrText
    };

protected:
    bool FetchRow() override;
    void CloseCursor() override;
    void RowsEnded() override;
    std::optional<bool> OpenNextResult() override;

private:
    // Where the driver writes one column's values of a block; CType 0: the column is read through SQLGetData.
    struct ColumnBuffer {
        SQLSMALLINT CType = 0;
        SQLLEN Width = 0;
        std::vector<char> Data;
        std::vector<SQLLEN> Indicators;
    };
    void Describe(const std::vector<std::string>& textDates);
    void BindColumns();
    // Fetches the next block; false at the end of the result.
    bool FetchBlock();
    // Asks the driver for blocks of rows rows (at most m_nRowsBound).
    void ResizeBlock(size_t rows);
    void LoadRow();
    // Sets field i from the current row's bound buffer; false when the value must be read through SQLGetData.
    bool LoadBound(int i);
    void LoadThroughGetData(int i);
    OdbcConnection& m_Conn;
    std::vector<ValueRule> m_Rules;
    // Per column: its values are time stamps at the session's offset (TDbConnection::SessionZone).
    std::vector<bool> m_Instants;
    std::vector<SQLULEN> m_Sizes;
    std::vector<ColumnBuffer> m_Columns;
    std::vector<SQLUSMALLINT> m_RowStatus;
    size_t m_nRowset = 1;
    // Rows the bound buffers hold (the most a block may have), the bytes of a row's bound values, and the bytes of
    // the widest row of the block read last.
    size_t m_nRowsBound = 1;
    size_t m_nBoundRowBytes = 0;
    size_t m_nWidestRow = 0;
    SQLULEN m_nFetched = 0;
    size_t m_nRow = 0;
    // Rows of the block before one the driver failed on, and that failure, raised when it is reached.
    size_t m_nRowsUsable = 0;
    std::vector<DiagRecord> m_RowError;
    bool m_bPositioned = false;
    // The statement has a further result set with columns (SQLMoreResults found it), not yet described.
    bool m_bNextResult = false;
    // Last, so it goes first: the driver holds pointers into the buffers above.
    std::unique_ptr<StmtHandle> m_Stmt;
};

// Reads one text value in full through SQLGetData; false for NULL.
bool GetText(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, std::string& out);
// Reads one binary value in full through SQLGetData; false for NULL.
bool GetBytes(OdbcConnection& conn, SQLHSTMT stmt, SQLUSMALLINT column, TBytes& out);

// Rows of one metadata kind, from the catalog functions.
std::unique_ptr<TDataSet> OpenMetaData(OdbcConnection& conn, const std::string& kind, const TDbOptions& restrictions);

// text with the entries of the file its FILEDSN= names put in, under the string's own, and FILEDSN= taken out; text
// as it is without one. Refuses a file that cannot be read.
std::string WithFileDsnEntries(const std::string& text);

// The driver the driver manager loads for a connection string, and where that driver reads settings besides the
// string: the data source (the string's DSN, or the implicit DEFAULT) and the driver's section in odbcinst.ini.
struct TDriverSources {
    // The driver's library file name ("psqlodbcw.so"): from the section that registers the name (Driver64, else
    // Driver), a path, or a bare file name the string names; empty when the data source names no driver.
    std::string Library;
    std::string Dsn;
    std::string DriverSection;
};
// Resolves Driver= and DSN= as the driver manager does, through its installer library.
TDriverSources ResolveDriver(const std::vector<std::string>& entries);

// A value one of those sources gives a key, and where it stands ("SSLmode=require in odbc.ini [pg_req]").
struct TConfigured {
    std::string Value;
    std::string By;
};
// The value the driver finds for key in its sources, in the order it reads them (the data source, and with
// driverSection the driver's section); nullopt when none names the key.
std::optional<TConfigured> ConfiguredValue(const TDriverSources& sources, std::string_view key,
                                           bool driverSection = false);

// What a MariaDB ODBC connection string that asks for TLS needs added so that the driver refuses a server without
// TLS before the login leaves (empty when nothing); throws when no addition can make it so.
std::string MariaDbTlsEnforcement(const std::string& text);
// What MariaDB's driver reads besides the string, for the string it gets (entries, then tls), given the mode the
// string asks for (libpq's words, empty for none) and the entry that asks it: a data source's SSLVERIFY or FORCETLS,
// asked of the driver manager, and USE_MYCNF, under which the client library reads its option files after the
// string. Sets asked to the data source's entry where it asks for verified TLS and the string did not; refuses a
// string that asks for less than its data source, and a TLS demand beside USE_MYCNF, whose files the program cannot
// see and which beat the string.
void MariaDbConfiguredTls(const TDriverSources& sources, const std::string& entries, const TConfigured& given,
                          std::string& tls, std::string& asked);
// Refuses a MariaDB ODBC connection string whose password has blanks at an end: the driver cuts them from every
// value, braced or not, and would log in with another password than the one written.
void MariaDbPasswordCheck(const std::string& text);
// The string the driver of library (its file name) receives for text: Entries, every key trimmed and every value
// quoted as the program read it, and Tls, the TLS entries in the driver's own spelling, to go last. Refuses, naming
// the key, a TLS or password key the driver's row does not map, and keys given twice with values that differ.
struct TComposedDriverString {
    std::string Entries;
    std::string Tls;
    // The entry that asked for TLS the driver must not go without ("SSLMODE=require"); empty when none did.
    std::string Asked;
};
TComposedDriverString ComposeDriverString(const TDriverSources& sources, const std::string& text);

struct TStreamingChoice {
    // The entries the connection string gets (empty when none).
    std::string Added;
    TStreamingSwitch Switch = TStreamingSwitch::None;
};

// What a connection string for the driver of library (its file name) gets so that the driver streams the result of
// a plain query instead of holding it whole: each option unless the string names its key, the string's own
// choice then holding for every statement.
TStreamingChoice StreamingDefaults(const TDriverSources& sources, const std::vector<std::string>& entries);

// The name of the driver row ("psqlODBC", "MariaDB ODBC", "FreeTDS", "sqliteodbc") of a library file name; empty for
// a driver without a row. The one reading of a driver that every table of the back end goes by.
std::string_view DriverRowName(std::string_view library);

// One option the program may add: the driver library it is for, the entry, and the entry that says the driver's
// behaviour without it.
struct TAddedDriverOption {
    std::string_view Library;
    std::string_view Entry;
    std::string_view Off;
};
// Every option StreamingDefaults may add.
std::vector<TAddedDriverOption> AddedDriverOptions();

// True when MariaDB Connector/ODBC of this version (SQL_DRIVER_VER, "03.01.0017") streams a forward-only result
// whose connection string asked for it (NO_CACHE): 3.1.17 and later.
bool MariaDbDriverStreams(std::string_view driverVersion);

} // namespace kdn2::odbc
