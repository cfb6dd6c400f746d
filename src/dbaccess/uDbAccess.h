// The database-access layer every back end carries out: connection, parameterised query with forward-only result
// sets, array execution, stored procedure and metadata kinds. Client-library headers never appear here.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uDataTypes.h"
#include "base/uTimeZone.h"
#include "dbaccess/uDataSet.h"
#include "dbaccess/uDbStatementText.h"
#include "sqltext/uSqlReading.h"

namespace kdn2 {

class TEncoding;
class TDbConnection;
class TDbQuery;

// What a database error says of its cause, as the back end's own codes tell it. A catalogue reader falls back on
// another source for the kinds it expects (an old server without the view, a user without the privilege) and lets
// every other failure end the run.
enum class TDbErrorKind {
    // Anything else: a syntax error, a lost connection, a cancel, a time-out, a broken constraint, our own checks.
    Other,
    // The table, view, column, function, procedure, schema or database named does not exist.
    MissingObject,
    // The user may not read or run what was named.
    NoPrivilege,
    // The server or the driver has no such feature.
    NotSupported,
    // A request that commits work was sent and its answer never came: the message says so already.
    OutcomeUnknown
};

// How a statement commits work: not at all, as a COMMIT of the open transaction, by itself (a statement that
// changes data, run outside a transaction), or as one the database commits the open transaction for before it runs
// it (MariaDB's DDL inside a transaction).
enum class TDbCommitting { No, Transaction, ByItself, OpenTransaction };

// An error reported by a database or its client library, with what the back end knows of where it happened.
class EDbError : public Exception {
public:
    EDbError(std::string backend, const std::string& message, int nativeCode = 0, std::string sqlState = {},
             int position = -1);
    // Name of the back end that raised it ("SQLite", ...).
    const std::string& Backend() const { return m_sBackend; }
    // The client library's own error code, 0 when it has none.
    int NativeCode() const { return m_nNativeCode; }
    // Five-character SQLSTATE, empty when the library reports none.
    const std::string& SqlState() const { return m_sSqlState; }
    // Character position (from 1) of the error in the statement, -1 when unknown.
    int Position() const { return m_nPosition; }
    // Row (from 1) of the array execution that failed, for an error made by ArrayRowError; none for any other.
    std::optional<int> ArrayRow() const { return m_nArrayRow; }
    // The cause as the back end read it from its codes; Other unless the back end set it where it raised.
    TDbErrorKind Kind() const { return m_Kind; }
    void SetKind(TDbErrorKind kind) { m_Kind = kind; }
    // True when the server's parser did not read the statement (a form or a word it does not know), as a probe
    // meant for a server of another kind is refused. Set from the SQLSTATE, whose 42000 also covers an access
    // rule; the kind stays what the back end read.
    bool IsSyntaxError() const { return m_bSyntax; }
    void SetSyntaxError(bool syntax) { m_bSyntax = syntax; }
    // True when the back end refused the request before any of it went to the server (a value it would store
    // changed): whatever the request would have committed is known undone.
    bool NotSent() const { return m_bNotSent; }
    void SetNotSent(bool notSent) { m_bNotSent = notSent; }

private:
    friend EDbError ArrayRowError(const EDbError& e, int row);

    std::string m_sBackend;
    int m_nNativeCode;
    std::string m_sSqlState;
    int m_nPosition;
    std::optional<int> m_nArrayRow;
    TDbErrorKind m_Kind = TDbErrorKind::Other;
    bool m_bSyntax = false;
    bool m_bNotSent = false;
};

// Named text settings whose names compare ignoring ASCII case; insertion order is kept.
class TDbOptions {
public:
    // Sets (or replaces) the value of name.
    void Set(const std::string& name, std::string value);
    // The value of name, empty when it was never set.
    std::string Get(std::string_view name) const;
    // True when name was set, even to an empty value.
    bool Has(std::string_view name) const;
    // True when the value of name is "True" in any case: the one word the connection layer sets a switch on with.
    bool IsTrue(std::string_view name) const;
    void Remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& Items() const { return m_Items; }

private:
    std::vector<std::pair<std::string, std::string>> m_Items;
};

// TLS of a network connection: whether it is used and which certificates it loads.
struct TDbTlsSettings {
    bool Enabled = false;
    std::string CACertFile;
    std::string CertFile;
    std::string KeyFile;
    std::string CipherList;
    // Security switches the connection string may give; unset ones keep the back end's verifying default.
    std::optional<bool> IgnoreServerCertificateValidity;
    std::optional<bool> IgnoreServerCertificateConstraints;
    std::optional<bool> TrustServerCertificate;
    // The entry of the connection string that asked for TLS ("SSLMODE=require"), named by the refusal of a server
    // that offers none; empty where nothing asked.
    std::string Request;
    // The entry that asked for no TLS at all ("SSLMODE=disable"); empty where none did. Without it and without
    // Enabled, the MySQL road uses TLS when the server offers it.
    std::string Declined;
    // The entry that set the mode, as written ("SSLMODE=prefer", "EnableSSL=False"), named when a source configured
    // for the client library asks for more; empty where the string sets none.
    std::string ModeEntry;
};

// Everything a back end needs to open a database, translated from the connection string.
struct TDbConnectParams {
    // Back end by name: "SQLite", "PostgreSQL", "Redshift", "MySQL", "InterBase", "ODBC", ...
    std::string ProviderName;
    // The server as the user named it: the name TLS verifies and messages show; through an SSH tunnel, the
    // tunnel's local end.
    std::string Server;
    // Through an SSH tunnel, the host the user named, which TLS verifies the certificate against while the link
    // goes to Server; empty without a tunnel.
    std::string TunneledHost;
    // The numeric addresses Server resolved to at the Open door, in the order to try them; empty when the back end
    // takes Server as it is (an address, a socket, a file).
    std::vector<std::string> ServerAddresses;
    // 0 when the back end's default applies.
    int Port = 0;
    std::string Database;
    std::string Username;
    std::string Password;
    // The back end's own settings by name ("UseUnicode", "ConnectionTimeout", "ForceCreateDatabase" ...).
    TDbOptions SpecificOptions;
    TDbTlsSettings Tls;
};

// A host as the client libraries take it: an IPv6 address written in brackets ("[::1]") without them.
std::string UnbracketedHost(const std::string& host);
// The server and its port as messages show them ("db1:5432"); the server alone where the string named no port and
// the client library found one itself.
inline std::string ServerAndPort(const TDbConnectParams& params)
{
    return params.Port > 0 ? params.Server + ":" + std::to_string(params.Port) : params.Server;
}

// Transaction isolation levels, weakest first.
enum TDbIsolationLevel { dilReadUncommitted, dilReadCommitted, dilRepeatableRead, dilSerializable };

// One parameter of a statement, found as a :name marker in its text.
struct TDbParam {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    TParamDirection Direction = pdInput;
    // The value bound on Execute and Open; output directions receive the returned value here.
    TVariant Value;
    // One value per row for ExecuteArray.
    std::vector<TVariant> ArrayValues;
    bool IsOutput() const { return Direction == pdOutput || Direction == pdInputOutput || Direction == pdReturnValue; }
};

// The parameters of a statement in the order their names first appear in its text.
class TDbParams {
public:
    int Count() const { return static_cast<int>(m_Items.size()); }
    TDbParam& operator[](int index);
    const TDbParam& operator[](int index) const;
    // The parameter of that name ignoring ASCII case, or nullptr.
    TDbParam* Find(std::string_view name);
    // The place of the first parameter of that name ignoring ASCII case, or -1.
    int IndexOf(std::string_view name) const;
    // The parameter of that name ignoring ASCII case; raises when there is none.
    TDbParam& ByName(std::string_view name);
    // Appends a parameter and returns it.
    TDbParam& Add(TDbParam param);
    void Clear();

private:
    std::vector<TDbParam> m_Items;
    // Each name's first place, by its ASCII upper case: a multi-row insert binds thousands of parameters, and a search
    // of the list for each of them cost the square of their number. A parameter's name stays as it was added.
    std::unordered_map<std::string, int> m_Places;
};

// How a back end writes the markers of the text it sends.
enum class TDbMarkerStyle {
    Question,         // "?" for every marker, bound in marker order (MySQL)
    NumberedQuestion, // "?n", n the parameter's place in the statement's list from 1 (SQLite)
    NumberedDollar    // "$n", n counting only the parameters the text names, in order of first use (PostgreSQL)
};

// A statement text as a back end sends it: the ":name" markers of the original replaced by the back end's own,
// with the edits kept so that an error position the server reports leads back into the original.
struct TDbSentSql {
    struct Edit {
        size_t SentPos, SentLen, OrigPos, OrigLen;
    };
    std::string Text;
    std::string Original;
    std::vector<Edit> Edits;
    // Per marker in text order: the index of its parameter in the statement's list.
    std::vector<int> MarkerParams;
    // The parameters the text names, each once, in the order of their first marker: only they are sent.
    std::vector<int> SentParams;
    // The byte offset in Original of byte offset sentOffset in Text.
    size_t ToOriginal(size_t sentOffset) const;
};

// The text to send for sql whose markers name the parameters of params, written in the back end's style.
TDbSentSql RewriteParamMarkers(const std::string& sql, const std::vector<TDbParamMarker>& markers,
                               const TDbParams& params, TDbMarkerStyle style);

// A result set of a back end: streams rows forward, stops after MaxRecords rounded up to whole fetch blocks, and,
// when its columns come from one table, inserts posted rows into that table (at once, or on ApplyUpdates when
// updates are cached).
class TDbDataSet : public TDataSet {
public:
    ~TDbDataSet() override;
    bool Eof() const override { return m_bEof; }
    // The waits of a set on its server: each one bounded by the connection's watch; a back end fills in the
    // protected virtuals below and cannot replace these.
    void Next() final;
    void Close() final;
    int64_t RowsAffected() const override { return m_nRowsAffected; }
    int64_t RecordCount() const override { return m_nRecordCount; }
    bool CanModify() const override { return !m_sUpdatingTable.empty() && !m_bReadOnly; }
    bool NextResultSet() final;

    // Rows per fetch block: the unit of the row limit, and a hint for back ends that fetch in blocks.
    void SetFetchRows(int rows) { m_nFetchRows = rows; }
    int FetchRows() const { return m_nFetchRows; }
    // The row limit; 0 or less means none.
    void SetMaxRecords(int rows) { m_nMaxRecords = rows; }
    int MaxRecords() const { return m_nMaxRecords; }
    // A read-only set refuses Insert.
    void SetReadOnly(bool value) { m_bReadOnly = value; }
    bool ReadOnly() const { return m_bReadOnly; }
    // Keeps posted rows until ApplyUpdates.
    void SetCachedUpdates(bool value) { m_bCachedUpdates = value; }
    bool CachedUpdates() const { return m_bCachedUpdates; }
    // Writes the rows posted since the last apply and forgets them.
    void ApplyUpdates();
    // Forgets the rows posted since the last apply.
    void CancelUpdates() { m_PendingRows.clear(); }
    // Rows posted and not yet written.
    int PendingUpdateCount() const { return static_cast<int>(m_PendingRows.size()); }
    // The table posted rows go to, quoted as the back end needs it; empty when the set cannot be modified.
    const std::string& UpdatingTable() const { return m_sUpdatingTable; }

protected:
    explicit TDbDataSet(TDbConnection& connection);
    // Reads the next row into the fields; false at the end of the result.
    virtual bool FetchRow() = 0;
    // Releases the back end's cursor.
    virtual void CloseCursor() = 0;
    // Call once the fields exist and the first row is (or is not) loaded.
    void Opened(bool hasRow);
    // For a back end's destructor: lets go of what the set still holds on the server (ReleaseCursor), bounded by
    // the watch; a failure is not raised, the error that ends the set's life is reported elsewhere.
    void Release() noexcept;
    virtual void ReleaseCursor() { CloseCursor(); }
    // The rows of the current result set have ended (or reached the row limit): by default the cursor closes; a
    // back end whose statement may return further result sets keeps it for them.
    virtual void RowsEnded() { CloseCursor(); }
    // Moves the cursor to the statement's next result set that has columns, the fields (cleared first) described
    // anew and its first row loaded: whether it has one. None, the cursor closed, when there is no further set.
    virtual std::optional<bool> OpenNextResult()
    {
        CloseCursor();
        return std::nullopt;
    }
    void SetRowsAffected(int64_t n) { m_nRowsAffected = n; }
    // Names the table (quoted) and, per field, the column (unquoted) that posted rows are written to.
    void SetUpdatingTable(std::string quotedTable, std::vector<std::string> columns);
    void DoPost() override;

private:
    struct TPendingRow {
        std::vector<int> Columns;
        std::vector<TVariant> Values;
    };
    void WriteRow(const TPendingRow& row);

    TDbConnection& m_Connection;
    bool m_bEof = true;
    int m_nFetchRows = 0;
    int m_nMaxRecords = 0;
    int64_t m_nRecordCount = 0;
    int64_t m_nRowsAffected = -1;
    bool m_bReadOnly = false;
    bool m_bCachedUpdates = false;
    std::string m_sUpdatingTable;
    std::vector<std::string> m_ssUpdatingColumns;
    std::vector<TPendingRow> m_PendingRows;
    // The prepared INSERT of the last column set, re-used while the set of assigned fields stays the same.
    std::unique_ptr<TDbQuery> m_InsertQuery;
    std::vector<int> m_InsertColumns;
};

// A statement with ":name" parameters, re-executable; the back end prepares it on first use.
class TDbQuery {
public:
    virtual ~TDbQuery() = default;
    TDbQuery(const TDbQuery&) = delete;
    TDbQuery& operator=(const TDbQuery&) = delete;

    // Sets the text and rebuilds the parameter list from its markers; parameters whose name stays keep their
    // type, direction and value.
    void SetSql(std::string sql);
    const std::string& Sql() const { return m_sSql; }
    TDbParams& Params() { return m_Params; }
    // The markers of the text, in text order (a name may occur more than once).
    const std::vector<TDbParamMarker>& Markers() const { return m_Markers; }

    // Rows per fetch block and row limit of the sets Open returns (see TDbDataSet).
    void SetFetchRows(int rows) { m_nFetchRows = rows; }
    void SetMaxRecords(int rows) { m_nMaxRecords = rows; }
    // Seconds a statement may run before it is broken off; 0 means no limit.
    void SetCommandTimeout(int seconds) { m_nCommandTimeout = seconds; }
    int CommandTimeout() const { return m_nCommandTimeout; }

    // The waits of a statement on its server, each bounded by the watch of its connection (the statement's own
    // limit, or the connection's wait limit where that ends first); a back end fills in the Do... virtuals.
    // Runs the statement once with the parameters' values; output parameters receive their returned values.
    // Returns the rows the statement changed.
    int64_t Execute();
    // Runs the statement once per row 0 .. rowCount-1 of the parameters' ArrayValues as one unit of work;
    // returns the rows changed in all.
    int64_t ExecuteArray(int rowCount);
    // A bulk load kept open across calls, where the back end has one for the statement (PostgreSQL's COPY), so
    // that the server takes rows while the caller reads the next ones. AppendArray sends rows 0 .. rowCount-1 of
    // the ArrayValues into the open load (opening it first) and returns before the server has checked them; it
    // returns false, having sent nothing, where the statement does not load so (ExecuteArray does it then).
    bool AppendArray(int rowCount);
    // Ends the open load, as one unit of work, and returns its rows; when a row failed, raises with every row of
    // the load undone. Without an open load it does nothing.
    int64_t EndArray();
    // True while a load is open.
    virtual bool ArrayLoading() const { return false; }
    // Bytes sent into the open load.
    virtual int64_t ArrayLoadBytes() const { return 0; }
    // Runs the statement and returns its rows as a forward-only set positioned on the first row. A statement
    // that returns no rows gives a set without fields, holding its rows affected.
    std::unique_ptr<TDbDataSet> Open();
    // Asks the database to break off this statement; callable from another thread while it runs.
    virtual void Cancel() = 0;

protected:
    explicit TDbQuery(TDbConnection& connection) : m_Connection(connection) {}
    int FetchRowsSetting() const { return m_nFetchRows; }
    int MaxRecordsSetting() const { return m_nMaxRecords; }
    virtual int64_t DoExecute() = 0;
    virtual int64_t DoExecuteArray(int rowCount) = 0;
    virtual bool DoAppendArray(int /*rowCount*/) { return false; }
    virtual int64_t DoEndArray() { return 0; }
    virtual std::unique_ptr<TDbDataSet> DoOpen() = 0;
    // Called after SetSql changed the text, so a back end drops what it prepared; bounded by the watch.
    virtual void SqlChanged() {}
    // For a back end's destructor: lets go of what the statement holds on the server (ReleaseStatement), bounded
    // by the watch; a failure is not raised.
    void Release() noexcept;
    virtual void ReleaseStatement() {}
    // The statement's own text is parsed with backslash escapes (MySQL) when this says so.
    virtual bool BackslashEscapes() const { return false; }
    // How the back end's database reads the statement's quoted texts and comments, for the marker scan.
    virtual TSqlReading Reading() const;

private:
    // The bound of one wait of the statement: its own limit, or the connection's where that is shorter.
    int WaitSeconds() const;
    TDbConnection& m_Connection;
    std::string m_sSql;
    TDbParams m_Params;
    std::vector<TDbParamMarker> m_Markers;
    int m_nFetchRows = 0;
    int m_nMaxRecords = 0;
    int m_nCommandTimeout = 0;
};

// A stored procedure call: name and parameters; the connection's back end makes the call.
class TDbStoredProc {
public:
    explicit TDbStoredProc(TDbConnection& connection) : m_Connection(connection) {}
    std::string StoredProcName;
    TDbParams& Params() { return m_Params; }
    TDbConnection& Connection() const { return m_Connection; }
    // Calls the procedure; output parameters receive their values.
    void ExecProc();
    // Calls the procedure and returns the rows it yields.
    std::unique_ptr<TDataSet> Open();
    // Asks the database to break off the running call.
    void BreakExec();

private:
    TDbConnection& m_Connection;
    TDbParams m_Params;
};

// The metadata kinds every back end answers, each with its restriction and field names.
//   tables:              restrictions TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE (comma list);
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE
//   columns:             restrictions TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME;
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, POSITION, DATA_TYPE,
//                        DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE, DEFAULT_VALUE
//   constraints:         restrictions TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE;
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, CONSTRAINT_TYPE
//   constraintcolumns:   restrictions TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME;
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, COLUMN_NAME,
//                        COLUMN_POSITION
//   indexes:             restrictions TABLE_SCHEMA, TABLE_NAME, INDEX_SCHEMA, INDEX_NAME;
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_CATALOG, INDEX_SCHEMA,
//                        INDEX_NAME, UNIQUE
//   indexcolumns:        restrictions TABLE_SCHEMA, TABLE_NAME, INDEX_SCHEMA, INDEX_NAME, COLUMN_NAME;
//                        fields TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_CATALOG, INDEX_SCHEMA,
//                        INDEX_NAME, COLUMN_NAME, COLUMN_POSITION, SORT_ORDER
//   procedures:          restrictions PROCEDURE_SCHEMA, PROCEDURE_NAME, PROCEDURE_TYPE;
//                        fields PROCEDURE_CATALOG, PROCEDURE_SCHEMA, PROCEDURE_NAME, PROCEDURE_TYPE
//   procedureparameters: restrictions PROCEDURE_SCHEMA, PROCEDURE_NAME, PARAMETER_NAME;
//                        fields PROCEDURE_CATALOG, PROCEDURE_SCHEMA, PROCEDURE_NAME, PARAMETER_NAME, POSITION,
//                        DIRECTION, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE
// A restriction with an empty value does not narrow. Restriction values are compared or bound, never spliced
// into SQL text.
const std::vector<std::string>& DbMetaDataKinds();

// The metadata kinds above, in that order; a back end answers them by a switch over this, so that a kind added here
// is a build error wherever it is not answered.
enum class TDbMetaKind {
    Tables,
    Columns,
    Constraints,
    ConstraintColumns,
    Indexes,
    IndexColumns,
    Procedures,
    ProcedureParameters
};

// The kind that name names, ignoring ASCII case; a name that is none raises EDbError of backend.
TDbMetaKind DbMetaKindOf(std::string_view name, const std::string& backend);

// A restriction value of the metadata kinds as the back ends compare it: trimmed, and one pair of enclosing quotes
// (any of quoteChars, the same at both ends; a doubled one inside stands for one) removed. *pQuoted, when given, says
// whether there were quotes (a name to match as written).
std::string CatalogRestriction(const TDbOptions& r, const char* key, std::string_view quoteChars = "\"",
                               bool* pQuoted = nullptr);

// The rows of a "tables" answer whose TABLE_TYPE (field 3) is in typeList, a comma list compared ignoring case; the
// answer itself when the list is empty.
std::unique_ptr<TDataSet> KeepTableTypes(std::unique_ptr<TDataSet> tables, const std::string& typeList);

// One open database link of one back end. Used by one thread at a time; Cancel may come from another.
class TDbConnection {
public:
    virtual ~TDbConnection() = default;
    TDbConnection(const TDbConnection&) = delete;
    TDbConnection& operator=(const TDbConnection&) = delete;

    // The back end's name, also the provider name the connection reports ("SQLite", ...).
    virtual std::string BackendName() const = 0;

    // Every call below that waits on the server is bounded by the connection's watch (uStatementWatchdog.h) here,
    // at the one door each: a back end fills in the protected Do... virtuals and reaches its client library only
    // from them, so no wait of its own escapes the bound.

    // Opens the database; raises EDbError with the back end's message when it cannot. The login as a whole is
    // bounded by the "ConnectionTimeout" setting (seconds).
    void Open(const TDbConnectParams& params);
    // Closes the link; a later Open may open it again. Nothing happens when it is closed.
    void Close();
    virtual bool Connected() const = 0;
    // The settings of the last Open.
    const TDbConnectParams& Params() const { return m_Params; }

    void StartTransaction(TDbIsolationLevel level, bool readOnly);
    // A COMMIT that may have reached the server and whose answer did not come (the time-out, a link lost or reset, a
    // driver error without a message, an interrupt meanwhile) raises, or ends the run with, the outcome-unknown error
    // (CommitOutcomeUnknown); a plain failure only when the link was closed before it or the server refused it.
    void Commit();
    void Rollback();
    virtual bool InTransaction() const = 0;
    // A transaction is open: the back end's, or one the caller's statements opened (BEGIN, START TRANSACTION).
    bool TransactionOpen() const { return m_bStatementTransaction || InTransaction(); }
    // True where a ROLLBACK now has nothing to undo: the back end commits each statement itself outside a
    // transaction of the caller's, and none is open. False wherever the server keeps the session's state (a
    // session setting may have opened one the program does not see).
    virtual bool RollbackUndoesNothing() const { return false; }

    // Runs one statement without parameters and returns the rows it changed.
    int64_t ExecDirect(const std::string& sql);
    // A new statement on this connection; it must not outlive the connection.
    std::unique_ptr<TDbQuery> CreateQuery();
    // Rows of one metadata kind (see DbMetaDataKinds); an unknown kind raises.
    std::unique_ptr<TDataSet> OpenMetaData(const std::string& kind, const TDbOptions& restrictions);
    // Asks the database to break off whatever statement runs now; callable from another thread.
    virtual void Cancel() = 0;
    // Breaks the link to a server that answers neither the statement nor its cancel: the call waiting on it fails
    // at once, and nothing more goes over the link; callable from another thread. An embedded database has nothing
    // to drop.
    virtual void Drop() {}
    // True for an error by which the back end ended a wait at the limit itself and says why better than the time-out
    // message would (a lock it waited for): the watch leaves it as it is.
    virtual bool SaysWhyItTimedOut(const EDbError& /*e*/) const { return false; }
    // True when e, raised by a COMMIT, is the server's own answer refusing it over a link that still holds (a
    // serialization failure, a deferred constraint): nothing of the work stays. Anything else leaves the outcome
    // unknown, so a back end says true only where it can tell.
    virtual bool CommitRefused(const EDbError& /*e*/) const { return false; }
    // True when e is the server's answer that it broke a statement off at a cancel, over a link that still holds:
    // nothing of the statement stays.
    virtual bool Cancelled(const EDbError& /*e*/) const { return false; }
    // True when a statement beginning with words (upper-cased, LeadingWords) commits the open transaction; COMMIT in
    // every form unless a back end knows more.
    virtual bool EndsTransaction(const std::vector<std::string>& words) const
    {
        return !words.empty() && words[0] == "COMMIT";
    }
    // Whether a statement that begins with words (LeadingWords) commits work as things stand: as a COMMIT, or by
    // itself (one that changes data, outside every transaction: the back end's and one the caller's statements
    // opened, which a driver that keeps its own autocommit state does not see).
    // sql is the whole statement, which the database's rule for the statements that commit the open transaction
    // reads.
    TDbCommitting Committing(const std::vector<std::string>& words, std::string_view sql) const;
    // After a statement that begins with words, of kind, went through: a transaction the caller's statements open
    // or end.
    void NoteStatement(const std::vector<std::string>& words, TDbCommitting kind);
    // The database's rule for the statements that commit an open transaction before they run (the dialect's, set
    // once it is known); none: no statement but a COMMIT does.
    void SetCommitsOpenTransaction(std::function<bool(std::string_view)> rule) { m_CommitsOpen = std::move(rule); }
    // Seconds a statement waits for a lock another process holds before it fails; only an embedded database, which
    // has no server to queue its callers, needs to be told.
    virtual void SetLockWait(int seconds) { (void)seconds; }
    // The zone the session runs in (a fixed offset, or the machine's zone with its rules), where its database keeps
    // time stamps that name an instant without an offset of their own (MariaDB's TIMESTAMP) and hands them over as
    // the wall clock of that zone: a back end that knows such columns gives their values as the machine's local time
    // with the offset in force at each instant. None (the default) leaves them as the server gives them.
    void SetSessionZone(std::optional<TWallClockZone> zone) { m_SessionZone = zone; }
    std::optional<TWallClockZone> SessionZone() const { return m_SessionZone; }
    // Whether the server itself reports the session settings a statement changed, on this road (PostgreSQL's
    // ParameterStatus): where it does not, whoever must know asks the server.
    virtual bool ReportsSettings() const { return false; }
    // The client encoding the program holds every text of the session to, by the server's name (PostgreSQL's
    // ForceEncoding, its texts travelling as UTF-8); empty where none.
    virtual std::string HeldClientEncoding() const { return {}; }
    // The value of a session setting (name as the server spells it) as the server last reported it; none where it
    // reported none since the session began (ReportsSettings: the setting is as it was then).
    virtual std::optional<std::string> ReportedSetting(std::string_view name)
    {
        (void)name;
        return std::nullopt;
    }
    // How the session reads a backslash inside string literals now, where the dialect read it from the server after
    // a script changed it (MySQL's NO_BACKSLASH_ESCAPES, PostgreSQL's standard_conforming_strings): an escape inside
    // '...' and "..." (backslashEscapes), or inside '...' only (stringBackslashEscapes). Every reading of a
    // statement's text the back end makes follows it.
    void SetSessionBackslashes(bool backslashEscapes, bool stringBackslashEscapes)
    {
        m_SessionBackslashes = {backslashEscapes, stringBackslashEscapes};
    }
    // While set, the statements the connection runs are a script's own as the user wrote them, not SQL the program
    // composed: a back end whose database's own client runs a script otherwise than the program runs its own SQL
    // (Firebird's isql-fb: in the database's SQL dialect, each DDL statement committed on its own) runs them so.
    void SetScriptStatements(bool on) { m_bScriptStatements = on; }
    bool ScriptStatements() const { return m_bScriptStatements; }
    // While set, a query without parameters is sent as its text in one round trip and its rows are read whole,
    // where the MySQL back end would prepare it on the server first: a short answer the program asks after each
    // statement of a script. The others ignore it (MariaDB's ODBC driver prepares on the server every query that
    // gives rows, one run directly too).
    void SetQueriesAsText(bool on) { m_bQueriesAsText = on; }
    bool QueriesAsText() const { return m_bQueriesAsText; }
    // While set, a text the database takes as bytes of no character set (Firebird's NONE under the attachment set
    // NONE) stands for text of the file at hand, in encoding: it goes as the bytes the file holds and is read back
    // by encoding, as the database's own client stores and gives a file's bytes. Unset (nullptr), such bytes are the
    // text's UTF-8. The caller keeps encoding alive while it is set.
    void SetNoSetEncoding(const TEncoding* encoding) { m_pNoSetEncoding = encoding; }
    const TEncoding* NoSetEncoding() const { return m_pNoSetEncoding; }
    // The reading given, with the session's backslash rule where one was set.
    TSqlReading SessionReading(TSqlReading reading) const
    {
        if (m_SessionBackslashes) {
            reading.BackslashEscapes = m_SessionBackslashes->first;
            reading.StringBackslashEscapes = m_SessionBackslashes->second;
        }
        return reading;
    }

    // Version number text of the server or engine ("3.40.1").
    std::string ServerVersion();
    // Product name and version ("SQLite 3.40.1").
    std::string ServerVersionFull();
    // A column or table name quoted for this database's SQL, the quote character doubled inside.
    virtual std::string QuoteName(std::string_view name) const;

    // Stored procedures; a back end whose database has none refuses with a clear message.
    void ExecStoredProc(TDbStoredProc& proc);
    std::unique_ptr<TDataSet> OpenStoredProc(TDbStoredProc& proc);
    // A property the driver answers by name (ODBC's "DBMS Name" ...); a back end without such names raises.
    std::string Property(std::string_view name);

protected:
    TDbConnection() = default;
    // The host name of params the back end's client library would look up itself; empty when there is none (an
    // address, a socket, a file). The Open door looks it up within the login's limit and hands DoOpen the address.
    virtual std::string HostToLookUp(const TDbConnectParams& /*params*/) const { return {}; }
    virtual void DoOpen(const TDbConnectParams& params) = 0;
    virtual void DoClose() = 0;
    virtual void DoStartTransaction(TDbIsolationLevel level, bool readOnly) = 0;
    virtual void DoCommit() = 0;
    virtual void DoRollback() = 0;
    virtual int64_t DoExecDirect(const std::string& sql) = 0;
    virtual std::unique_ptr<TDbQuery> DoCreateQuery() = 0;
    virtual std::unique_ptr<TDataSet> DoOpenMetaData(const std::string& kind, const TDbOptions& restrictions) = 0;
    virtual std::string DoServerVersion() = 0;
    virtual std::string DoServerVersionFull() = 0;
    virtual void DoExecStoredProc(TDbStoredProc& proc);
    virtual std::unique_ptr<TDataSet> DoOpenStoredProc(TDbStoredProc& proc);
    virtual std::string DoProperty(std::string_view name);
    // The entry of the connection string that asked for TLS on the session DoOpen opened ("" when none did), and
    // whether the server or the client library says that session is encrypted (nullopt where the back end cannot
    // tell): the door closes a session asked to be private that is not, before its first statement.
    virtual std::string DoTlsAsked() const { return m_Params.Tls.Request; }
    virtual std::optional<bool> DoSessionEncrypted() { return std::nullopt; }
    TDbConnectParams m_Params;

private:
    std::optional<TWallClockZone> m_SessionZone;
    // A statement of the caller's (BEGIN, START TRANSACTION) opened a transaction that no statement ended yet.
    bool m_bStatementTransaction = false;
    std::function<bool(std::string_view)> m_CommitsOpen;
    std::optional<std::pair<bool, bool>> m_SessionBackslashes;
    bool m_bScriptStatements = false;
    bool m_bQueriesAsText = false;
    const TEncoding* m_pNoSetEncoding = nullptr;
    // The session's server does not change its version: asked once per login, not once per page or name asked.
    std::optional<std::string> m_ServerVersionFull;
};

// The error of a COMMIT whose answer did not come (e, what ended the wait): the work may or may not have been
// committed, and the message says how to find out before the work is run again.
EDbError CommitOutcomeUnknown(const EDbError& e);
// What ends the run when an interrupt came while a COMMIT's answer was awaited; it lasts as long as the process.
const char* CommitInterruptedMessage();

// True for a SQLSTATE whose class only a server's refusal of the work itself carries (data, integrity, transaction
// state, rollback, access rule): never a lost link's, a driver's or a time-out's.
bool IsServerRefusalState(std::string_view sqlState);

// The error of row (from 0) of an array execution that failed with e: its message followed by " (array row N)", N
// counted from 1, its codes and position kept, and N as its ArrayRow: the import finds the failing row of its file by
// that field, never by the text, which may hold anything a server or a value put into it.
EDbError ArrayRowError(const EDbError& e, int row);

// One unit of work of an array execution: a transaction of its own when none is open (or, where the back end
// nests them so, always a savepoint), else a savepoint inside the caller's transaction. Unless committed it is
// undone when the guard goes, so every way out of the work - a failed row, a lost link - leaves nothing behind.
class TDbWorkGuard {
public:
    // beginOwn: the statement that opens a transaction of its own ("BEGIN"); nullptr where the back end's transactions
    // are no statements (ODBC's autocommit switch): the connection's StartTransaction, Commit and Rollback then.
    // beginNow false: the caller sends BeginSql() itself, in the same round trip as its first statement.
    TDbWorkGuard(TDbConnection& connection, const char* beginOwn, bool alwaysSavepoint = false, bool beginNow = true);
    ~TDbWorkGuard();
    TDbWorkGuard(const TDbWorkGuard&) = delete;
    TDbWorkGuard& operator=(const TDbWorkGuard&) = delete;

    const char* BeginSql() const;
    const char* CommitSql() const;
    // Ends the work keeping its rows.
    void Commit();
    // The caller sent CommitSql() itself and it went through.
    void Committed() { m_bDone = true; }
    // Runs send, which sends CommitSql() in one request with other statements, reads the answer and returns whether
    // the work went through: where that is the COMMIT of the own transaction, its outcome is said as Commit says it.
    void SendingCommit(const std::function<bool()>& send);
    // Undoes the work now; a failed undo raises. A failed COMMIT that already ended the own transaction leaves
    // nothing to undo.
    void Rollback();
    // Rollback, its own failure ignored: the error that ended the work is the one to report.
    void RollbackQuietly() noexcept;
    // Undoes the work so far, that undo's own failure ignored, and begins it again: a second try of the same rows.
    void Restart();

private:
    void Begin();
    // The own transaction is the connection's, not a statement's.
    bool OwnByConnection() const { return m_bOwn && m_sBeginOwn == nullptr; }
    TDbConnection& m_Connection;
    const char* m_sBeginOwn;
    bool m_bAlwaysSavepoint;
    bool m_bOwn;
    bool m_bDone = false;
};

// A new, closed connection of the back end that serves providerName (ignoring case). A back end that this build
// does not have raises with a message naming the client software that is missing.
std::unique_ptr<TDbConnection> CreateDbConnection(const std::string& providerName);

// True when this build has a back end for providerName.
bool DbBackendAvailable(const std::string& providerName);

// Every provider name of the back-end table, those this build has and those it names only to say what is missing.
std::vector<std::string> DbBackendNames();

} // namespace kdn2
