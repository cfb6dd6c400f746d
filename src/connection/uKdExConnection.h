// The one database connection of a run: provider choice, connect and disconnect, transactions, statements, result
// sets, the last-error record, and the cached catalog operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uLog.h"
#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "base/uTimeZone.h"
#include "connection/uDBVendorOp.h"
#include "connection/uKdConnectionProvider.h"
#include "connection/uKdExBatchParams.h"
#include "connection/uKdExConnectionThread.h"
#include "connection/uKdExMetadata.h"
#include "connection/uKdExParams.h"
#include "platform/uInterrupt.h"

namespace kdn2 {

class TSSHBridge;
class TEREntity;
class TKdExQueryThread;

// The connection layer's own errors: a busy connection, a cancelled statement, an unsupported schema change.
class TKdDBException : public Exception {
public:
    using Exception::Exception;
};

// The last failed statement of a connection.
struct TSqlErrorInfo {
    std::string Sql;
    std::string ErrorMessage;
    // Position of the error in Sql as the dialect determines it; -1 when not determined.
    int32_t Position = 0;
    int32_t Line = 0;
    int32_t Col = 0;
};

// Whether the connected database has schemas.
enum TSchemaMode : int { smUnknown, smUseSchema, smNonSchema };

// Which of logical name and remark a database comment holds.
enum TDBCommentMode : int { cmNone, cmLName, cmComment, cmLNameAndComment };

// The catalog caches of a connection (connection/uKdExCatalogCache.h).
struct TKdExCatalogCache;

// The two provider families the connection string chooses between by "__ConnectionType".
enum class TKdProviderKind { Internal, ADO };

// A server information message (an ODBC/ADO diagnostic that is not an error).
struct TKdInfoMessage {
    std::string Description;
    std::string SqlState;
    int NativeError = 0;
};

class TKdExConnection;

// Receiver of server information messages.
using TKdInfoMessageEvent = std::function<void(TKdExConnection& connection, const TKdInfoMessage& message)>;
// Receiver of the end of an asynchronous statement, run on the owning thread. The data set of a query is the
// handler's to keep (moved out of dataSet); one left there is freed after the handler returns.
using TKdSqlTerminateEvent =
    std::function<void(TKdExConnection& connection, int64_t recordsAffected, const std::string& errorMessage,
                       std::unique_ptr<TDataSet>& dataSet, uint32_t nMilliSecond, uint32_t nMilliSecondFetchAll)>;
// Makes the provider of a kind for a connection.
using TKdProviderFactory =
    std::function<std::unique_ptr<TKdConnectionProvider>(TKdProviderKind kind, TKdExConnection& connection)>;

// The busy message: an asynchronous statement or a disconnect is running.
inline constexpr std::string_view kBusySqlMessage = "現在非同期でSQLを実行中です。しばらくお待ち下さい。";
// The message of a cancelled statement.
inline constexpr std::string_view kSqlCancelledMessage = "SQLを中断しました。";

// The database connection. Owns its providers, tunnel, last-error record and session data; not its dialect.
class TKdExConnection {
public:
    TKdExConnection();
    ~TKdExConnection();
    TKdExConnection(const TKdExConnection&) = delete;
    TKdExConnection& operator=(const TKdExConnection&) = delete;

    // -- Life cycle --
    // Opens the database named by ConnectionString with the provider its "__ConnectionType" chooses; nothing
    // happens when already connected. The one-time password reaches only the provider, never ConnectionString.
    void Connect();
    // Closes the database, rolling back an open transaction first; bAsync closes it on the query thread while this
    // thread runs the steps that thread hands over (CheckSynchronize).
    void Disconnect(bool bAsync = false);
    // A provider exists and is connected.
    bool Connected() const;
    // Replaces the way providers are made (tests inject a scripted one); an empty function restores the default.
    void SetProviderFactory(TKdProviderFactory factory) { m_ProviderFactory = std::move(factory); }
    // Where the connection writes its log lines (the process-wide logger unless set).
    TLogger& Log() const { return *m_Logger; }
    void SetLogger(TLogger* logger) { m_Logger = logger ? logger : &Logger(); }
    // True when a catalogue request failed for a cause a reader may answer without the fact: the object is missing,
    // the user lacks the privilege, or the server or driver lacks the feature. The warning then says which fact was
    // not read and why; the caller rethrows every other error (a lost connection, a time-out, a mistake in the
    // query), so the run ends with the database's message instead of leaving a fact out.
    bool IsCatalogGap(const EDbError& e, const std::string& sFact) const;
    // The cause of a database error as the dialect reads it (TDBVendorOp::ErrorKindOf); the back end's without one.
    TDbErrorKind ErrorKind(const EDbError& e) const;

    // -- Providers --
    TKdConnectionProvider* ConnectionProvider() const { return m_ConnectionProvider.get(); }
    // The main provider; raises "The database connection is not open." before the first Connect.
    TKdConnectionProvider& Provider() const;
    TKdConnectionProvider* ConnectionProviderMeta() const { return m_ConnectionProviderMeta; }
    // Installs a separate catalog provider, owned by the connection from now on.
    void SetConnectionProviderMeta(std::unique_ptr<TKdConnectionProvider> provider);
    // The provider is the internal (database-access pack) one.
    bool IsInternalConnection() const;
    // The provider kind chosen by the last Connect.
    TKdProviderKind ProviderKind() const { return m_ProviderKind; }
    TInternalDBProviderType InternalDBProviderType() const;
    TSSHBridge* SSHBridge() const { return m_SSHBridge.get(); }
    void SetSSHBridge(std::unique_ptr<TSSHBridge> bridge);
    // The provider's statement now running (set and cleared by the providers; read by a cancel on another thread).
    void* AsyncSQLCommand() const { return m_oAsyncSQLCommand.load(); }
    void SetAsyncSQLCommand(void* command) { m_oAsyncSQLCommand.store(command); }

    // -- Properties --
    const std::string& ConnectionString() const { return m_sConnectionString; }
    void SetConnectionString(std::string value) { m_sConnectionString = std::move(value); }
    const std::string& DatabaseName() const { return m_sDatabaseName; }
    void SetDatabaseName(std::string value) { m_sDatabaseName = std::move(value); }
    bool LoginPrompt() const { return m_bLoginPrompt; }
    void SetLoginPrompt(bool value) { m_bLoginPrompt = value; }
    bool IsReadOnly() const { return m_bReadOnly; }
    void SetIsReadOnly(bool value) { m_bReadOnly = value; }
    TDBVendorOp* VendorOp() const { return m_VendorOp; }
    // The attached dialect, or the generic one that answers for any database no dialect recognises.
    TDBVendorOp& Dialect() const;
    // A new dialect brings its own quote characters, so the cached ones are dropped with the old dialect.
    // Also hands the dialect's rule for the statements that commit an open transaction to the session's door.
    void SetVendorOp(TDBVendorOp* vendorOp);
    TColor Color() const { return m_Color; }
    void SetColor(TColor value) { m_Color = value; }
    bool ReceiveInfoMessage() const { return m_bReceiveInfoMessage; }
    void SetReceiveInfoMessage(bool value) { m_bReceiveInfoMessage = value; }
    const TKdInfoMessageEvent& OnInfoMessage() const { return m_OnInfoMessage; }
    void SetOnInfoMessage(TKdInfoMessageEvent handler) { m_OnInfoMessage = std::move(handler); }
    const TKdSqlTerminateEvent& OnSqlTerminate() const { return m_OnSqlTerminate; }
    void SetOnSqlTerminate(TKdSqlTerminateEvent handler) { m_OnSqlTerminate = std::move(handler); }
    int PgSQLMoneyScaleRatio() const { return m_nPgSQLMoneyScaleRatio; }
    void SetPgSQLMoneyScaleRatio(int value) { m_nPgSQLMoneyScaleRatio = value; }
    // The zone (a fixed offset, or the machine's zone by its rules) of a session whose database keeps instants
    // without an offset (MariaDB's TIMESTAMP) and reads none in a date-time text, set by its dialect once the session
    // runs in it: such time stamps come back with the offset of each instant, and an imported date-time written with
    // an offset goes as the wall clock this zone shows of it. None on every other session.
    std::optional<TWallClockZone> InstantZone() const { return m_InstantZone; }
    void SetInstantZone(std::optional<TWallClockZone> zone);
    // Whether the server itself reports, on this connection's road, the session settings a statement changed
    // (TDbConnection::ReportsSettings, PostgreSQL's ParameterStatus); where it does not, a dialect that must know
    // asks the server.
    bool ReportsSessionSettings();
    // A session setting as the server last reported it on this road (TDbConnection::ReportedSetting).
    std::optional<std::string> ReportedSessionSetting(std::string_view name);
    // The client encoding the road holds every text of the session to (TDbConnection::HeldClientEncoding).
    std::string HeldClientEncoding();
    // How the session reads a backslash in string literals now (TDbConnection::SetSessionBackslashes): the
    // access layer's readings of a statement's text follow it.
    void SetSessionBackslashes(bool backslashEscapes, bool stringBackslashEscapes);
    const std::string& OracleDictionaryType() const { return m_sOracleDictionaryType; }
    void SetOracleDictionaryType(std::string value) { m_sOracleDictionaryType = std::move(value); }
    // Session data of the MySQL dialect; created on first use, owned by the connection.
    TStringList& MySQLSessionData();
    bool EnumAllSchema() const { return m_bEnumAllSchema; }
    void SetEnumAllSchema(bool value) { m_bEnumAllSchema = value; }
    uint32_t CacheVersion() const { return m_nCacheVersion; }
    // Result sets and catalog queries opened so far.
    int64_t ExecSqlCount() const { return m_nExecSqlCount.load(); }

    // -- State shared with the query thread --
    bool IsBusySql() const { return m_bBusySql.load(); }
    void SetIsBusySql(bool value) { m_bBusySql.store(value); }
    bool IsBusySqlClient() const { return m_bBusySqlClient.load(); }
    int32_t FetchCount() const { return m_nFetchCount.load(); }
    bool CancelRequest() const { return m_bCancelRequest.load(); }
    bool Disposing() const { return m_bDisposing.load(); }
    // Stores the flag; while a statement runs it also lowers the process-wide running count.
    void SetDisposing(bool value);
    uint32_t LastExecuteTickCount() const { return m_nLastExecuteTickCount.load(); }
    void SetLastExecuteTickCount(uint32_t value) { m_nLastExecuteTickCount.store(value); }
    uint32_t AsyncSqlStartTime() const { return m_nAsyncSqlStartTime.load(); }
    void SetAsyncSqlStartTime(uint32_t value) { m_nAsyncSqlStartTime.store(value); }
    // Statements running on query threads of every connection.
    static int32_t GetRunningCount() { return s_nRunningCount.load(); }
    // Raises or lowers the running count, unless the connection is being disposed of.
    void AddRunning(int delta);
    // The query thread of the running asynchronous statement, or null.
    TKdExQueryThread* SqlThread() const { return m_SqlThread.load(); }
    void SetSqlThread(TKdExQueryThread* thread) { m_SqlThread.store(thread); }

    // -- Connection-level operations --
    TDBIsolationLebel IsolationLebel() const { return m_IsolationLebel; }
    // Stores the level and sends the dialect's statement for it; a failing statement is logged as a warning.
    void SetIsolationLebel(TDBIsolationLebel value);
    // Opens a transaction at IsolationLebel. A level the database does not set ends it again and raises: the
    // caller relies on the transaction it asked for, and nothing has been changed in it yet.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction();
    // The user name, asked of the provider once per Connect.
    std::string GetUserId();
    // A statement of the provider's class bound to this connection; the caller owns it.
    std::unique_ptr<TKdExSqlCommand> CreateSqlCommand();
    // The dialect's answer; False without a dialect, or when the dialect's catalogue query meets a gap (IsCatalogGap).
    bool IsSupport(TDBOpFunctionId functionId);
    std::string GetProvider() const;
    std::string GetFullProvider() const;
    // Identifier quotes of the dialect, asked once and cached; a cached single blank reads as empty.
    std::string GetQuoteCharStart();
    std::string GetQuoteCharEnd();
    void SetQuoteCharStart(std::string value) { m_sQuoteCharStart = std::move(value); }
    void SetQuoteCharEnd(std::string value) { m_sQuoteCharEnd = std::move(value); }
    // Receives an information message of an ADO/ODBC provider and passes it to OnInfoMessage (Db2's CLI0005W
    // notices dropped).
    void OnADOInfoMessage(const TKdInfoMessage& message);

    // -- Statements and result sets --
    // Runs one statement; output values are copied back into params. Failures are recorded in GetLastError.
    int64_t ExecuteSQL(const std::string& sSql, TKdExParameters* params = nullptr);
    // The inner query operation (note the flag order).
    std::unique_ptr<TDataSet> CreateResultSet_(const std::string& sSql, TKdExParameters* params, bool bUseMaxRecord,
                                               bool bBidirectional, bool bCachedUpdates);
    // A catalog query on the catalog provider.
    std::unique_ptr<TDataSet> CreateResultSet_Meta(const std::string& sSql, TKdExParameters* params = nullptr);
    // A catalog query on the catalog provider whose rows readRows takes as they stream, reading the set to its end:
    // a large catalogue is not held a second time as a set in memory.
    void ReadResultSet_Meta(const std::string& sSql, const std::function<void(TDataSet&)>& readRows,
                            TKdExParameters* params = nullptr);
    // The query operation for callers outside the connection layer; logs the record count.
    std::unique_ptr<TDataSet> CreateResultSet(const std::string& sSql, TKdExParameters* params = nullptr,
                                              bool bBidirectional = false, bool bUseMaxRecord = false,
                                              bool bCachedUpdates = false);
    // A catalog query without parameters sent as its text, its rows read whole: a short answer asked after each of a
    // script's statements, which a statement prepared on the server would cost two more round trips.
    std::unique_ptr<TDataSet> CreateResultSet_MetaAsText(const std::string& sSql);
    // Runs run with the statements it sends marked as a script's own as the user wrote them, not SQL the program
    // composed (TDbConnection::SetScriptStatements).
    void AsScriptStatement(const std::function<void()>& run);
    // The back end's connection, where the provider holds one.
    TDbConnection* AccessDb() const
    {
        return m_ConnectionProvider ? m_ConnectionProvider->AccessConnection() : nullptr;
    }
    // The first field of the first row as text; empty without rows.
    std::string Query1(const std::string& sSql);
    // Reads every remaining row of a streaming set into memory and puts the set in memory, on its first row, in
    // dataSet's place; stops between rows on CancelRequest. A set already in memory is left alone.
    void FetchAll(std::unique_ptr<TDataSet>& dataSet);
    // The last-error record, created on first use.
    TSqlErrorInfo& GetLastError();
    // Records a failed query as the providers do: text, message, position, line and column -1, then the dialect's
    // position.
    void RecordQueryError(const std::string& sSql, const std::string& sMessage);
    // Hand the statement or query to the query thread and return at once; the end is reported to onSqlTerminate
    // on this thread (CheckSynchronize). Called from inside that report, the same thread runs the next statement.
    // While a previous one has not ended, the busy message is raised.
    void ExecuteSQLAsync(const std::string& sSql, TKdExParameters* params, TKdSqlTerminateEvent onSqlTerminate);
    void CreateResultSetAsync(const std::string& sSql, TKdExParameters* params, TKdSqlTerminateEvent onSqlTerminate,
                              bool bBidirectional, bool bUseMaxRecord, bool bCachedUpdates);
    // Cancels the running asynchronous statement and reports the cancel once; nothing when not busy.
    void CancelAsyncSql();
    // Whether rows can go to the back end as arrays of parameter values (TKdExBatchExecute_UniDAC).
    bool HasBatchArrays() const;
    // What the columns of a table hold for an inserter's parameters (the dialect's ColumnHolds), asked once per
    // table and parameter names: an inserter checks each field of text against it.
    const std::vector<TColumnHolds>& ColumnHoldsOf(const std::string& sFullTableName, const TKdExBatchParams& inserter);
    // True when the query reads a single table so that its rows can be edited in place.
    static bool IsUpdatableQuery(const std::string& sSql);

    // -- Name handling and catalog used here (the cached metadata operations build on these) --
    std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName);
    void SepalateFullObjectName(const std::string& sSafedFullObjectName, std::string& sSchemaName,
                                std::string& sTableName);
    std::unique_ptr<TColumnList> CreateTableColumnList(const std::string& sFullTableName);

    // -- Catalog operations answered by the dialect and cached (uKdExConnectionMeta.cpp) --
    // Whether the database has schemas, as decided so far.
    TSchemaMode SchemaMode() const { return m_smSchemaMode; }
    // Schema names; the first answer decides the schema mode.
    TStringList CreateSchemaList();
    // The tables of a schema ("" for the dialect's whole list), from the per-schema cache, filtered and sorted.
    std::unique_ptr<TTableList> CreateTableList(const std::string& sSchema, bool bEnumSysTable, bool bEnumView);
    // Columns with types, sizes and comments; cached under the name completed with the current schema.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(const std::string& sTableName);
    // Loads the column cache for a whole schema once, when the dialect can list a schema's columns at once.
    void CacheSchemaColumnList(const std::string& sSchemaName);
    // Comma-separated primary-key columns, cached (an empty answer too).
    std::string GetTablePrimaryKey(const std::string& sTableName);
    // Indexes, cached; the copy handed out has the primary-key index first.
    std::unique_ptr<TIndexList> CreateIndexList(const std::string& sTableName);
    std::string GetSource(const std::string& sFullObjectName, const std::string& sObjectType,
                          const std::string& sOverloadId);
    std::unique_ptr<TProcList> CreateProcedureList(const std::string& sSchema);
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(const std::string& sProcedureName,
                                                               const std::string& sOverloadId);
    std::unique_ptr<TSPParamListOverloads> CreateProcedureParameterListAll(const std::string& sProcedureName);
    // Foreign keys between two tables (either may be ""), filtered from one cached list of all foreign keys.
    std::unique_ptr<TFKList> CreateFkList(const std::string& sPkFullTableName, const std::string& sFkFullTableName);
    // The foreign keys whose referencing or referenced table is in the schema, read once per schema; nullptr where
    // the dialect reads every key at once (CreateFkList("", "") then gives them).
    std::unique_ptr<TFKList> CreateSchemaFkList(const std::string& sSchemaName);
    std::unique_ptr<TConstraintList> CreateConstraintList(const std::string& sFullTableName);
    std::unique_ptr<TTriggerList> CreateTriggerList(const std::string& sFullTableName);
    TStringList CreateExtendProperty(const std::string& sTableName, const std::string& sObjectType);
    std::unique_ptr<TDBObjectList> CreateAdminObjectList();
    std::unique_ptr<TDBObjectList> CreateObjectList(const std::string& sSchema);
    // "SYNONYM", "VIEW", "TABLE", or "" when the schema's table list does not hold the name.
    std::string GetTableType(const std::string& sFullTableName);
    // A partly given table name completed against the catalog and quoted; unknown names come back upper-cased.
    std::string NormalizeTableName(const std::string& sIncompleteTableName);
    // The current schema, read again only after a result set was opened or the schema changed.
    std::string GetCurrentSchema();
    // Changes the schema through the dialect, then empties the caches.
    void SetCurrentSchema(const std::string& sSchemaName);
    TStringList CreateOmittedSchemaList();
    bool IsOmittableSchema(const std::string& sSchema);
    TCaseIdentifier CaseIdentifier();
    // Empties every cache but the column cache and moves CacheVersion on.
    void ClearTableListCache();
    // Empties the column lists and what their columns hold.
    void ClearTableColumnCache();
    void SetTableComment(const std::string& sFullTableName, const std::string& sComment);
    void SetTableColumnComment(const std::string& sFullTableName, const std::string& sColumnName,
                               const std::string& sComment);
    // nullptr when the dialect knows no partitions.
    std::unique_ptr<TStringList> CreateChildPartitionList(const std::string& sFullTableName);
    TVariant GetDatabaseProperty(const std::string& sPropertyName);
    std::string GetDatabasePropertyString(const std::string& sPropertyName);
    // The dialect's answer, or a top-level ROWS/ROW followed by ONLY.
    bool IsRowLimitQuery(const std::string& sSql);
    std::string ToRowLimitQuery(const std::string& sSql, int nLimit);
    bool IsAsyncSupport();
    // One identifier, quoted when it is not a plain identifier in the dialect's letter case.
    std::string SafedIdentifier(const std::string& sIdentifier);
    // Each name of a comma list through SafedIdentifier, joined by "," without blanks.
    std::string SafedIdentifierCommaText(const std::string& sIdentifier);
    std::string GetRDBMSName();
    std::string GetRDBMSVersion();
    // True when "__DatabaseType" is exactly "production" or "staging".
    bool IsProductionDatabase() const;

    // -- Logical names and remarks from comments (uKdExConnectionComment.cpp) --
    // Full table name to raw comment, cached per schema.
    std::unique_ptr<TCommentDictionary> CreateTableRawCommentList(const std::string& sSchema);
    std::unique_ptr<TCommentDictionary> CreateTableLNameList(const std::string& sSchema, TDBCommentMode cmCommentMode);
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(const std::string& sSchema,
                                                               TDBCommentMode cmCommentMode);
    std::unique_ptr<TCommentDictionary> CreateTableColumnLName(const std::string& sTableName,
                                                               TDBCommentMode cmCommentMode);
    // Column name to remark, or to the dialect's raw comment (uncached, whatever the mode) with bRaw.
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(const std::string& sTableName,
                                                                 TDBCommentMode cmCommentMode, bool bRaw);
    // The logical name of one table; "" when the dialect's comment list spells the name differently.
    std::string GetTableLName(const std::string& sFullTableName);
    // Loads the ER document whose entities then answer the five comment operations; "" drops it.
    void LoadERObjects(const std::string& sFileName);
    // Position (from 1) of the first separator character TableCommentSeparator selects; 0 when none.
    static int FindLNameSeparator(std::string_view sComment);
    // The regular-expression split of TableCommentSeparatorRegExText; without a match both keep their values.
    static void SplitCommentByRegex(const std::string& sComment, std::string& sLName, std::string& sRemark);

private:
    // Raises TKdDBException with the busy message while a statement or disconnect runs.
    void CheckBusy() const;
    // Opens a catalog query on the catalog provider, hands the set to readAll, then lets the dialect check the answer.
    void MetaQuery(const std::string& sSql, TKdExParameters* params,
                   const std::function<void(std::unique_ptr<TDataSet>&)>& readAll);
    // Hands new work to the query thread: the running one when called from its terminate report, else a new one.
    void StartAsync(const std::string& sSql, TKdExParameters* params, TKdSqlTerminateEvent onSqlTerminate,
                    TThreadRunMode mode, bool bBidirectional, bool bUseMaxRecord, bool bCachedUpdates);
    // Cancels a running asynchronous statement and waits for its thread (destruction).
    void StopQueryThread();
    void WriteLog(std::string_view text, TLogLevel level = llInfo) const;
    std::unique_ptr<TKdConnectionProvider> MakeProvider(TKdProviderKind kind);
    void FreeProviders();
    // The catalog caches, created on first use.
    TKdExCatalogCache& Catalog();
    // Full table name to raw comment ('R'), logical name ('L') or remark ('C') from the loaded ER document.
    std::unique_ptr<TCommentDictionary> ERTableTexts(const std::string& sSchema, char cWhat);
    // The entity of the loaded ER document that stands for a table: an exact name first, else the last one that
    // matches ignoring case; null when none does.
    TEREntity* FindEREntity(const std::string& sTableName);
    // The cached table list of a schema ("" for the whole list), filled from the dialect on a miss.
    const TTableList& CachedTableList(const std::string& sSchema);

    // Declared in this order so the catalog provider goes before the main one, and the tunnel after both.
    std::unique_ptr<TSSHBridge> m_SSHBridge;
    // The thread of the last asynchronous statement, kept until the next one or destruction so it is joined.
    std::unique_ptr<TKdExQueryThread> m_QueryThread;
    std::atomic<TKdExQueryThread*> m_SqlThread{nullptr};
    std::unique_ptr<TKdConnectionProvider> m_ConnectionProvider;
    std::unique_ptr<TKdConnectionProvider> m_OwnedMetaProvider;
    TKdConnectionProvider* m_ConnectionProviderMeta = nullptr;
    // The provider CreateResultSet_ uses: the main one, or the catalog one during CreateResultSet_Meta.
    TKdConnectionProvider* m_CurrentProvider = nullptr;
    TKdProviderKind m_ProviderKind = TKdProviderKind::ADO;
    TKdProviderFactory m_ProviderFactory;
    TLogger* m_Logger;

    std::atomic<void*> m_oAsyncSQLCommand{nullptr};
    std::string m_sConnectionString;
    bool m_bLoginPrompt = false;
    TDBIsolationLebel m_IsolationLebel = ilDBReadCommited;
    std::unique_ptr<TSqlErrorInfo> m_LastError;
    TDBVendorOp* m_VendorOp = nullptr;
    std::string m_sDatabaseName;
    TSchemaMode m_smSchemaMode = smUnknown;
    bool m_bReadOnly = false;
    std::string m_sQuoteCharStart = " ";
    std::string m_sQuoteCharEnd = " ";
    std::atomic<bool> m_bBusySql{false};
    std::atomic<bool> m_bBusySqlClient{false};
    std::atomic<int32_t> m_nFetchCount{0};
    std::atomic<uint32_t> m_nAsyncSqlStartTime{0};
    bool m_bReceiveInfoMessage = true;
    std::atomic<bool> m_bCancelRequest{false};
    std::atomic<bool> m_bDisposing{false};
    std::string m_sUserId;
    bool m_bUserId = false;
    std::atomic<uint32_t> m_nLastExecuteTickCount;
    uint32_t m_nCacheVersion;
    std::atomic<int64_t> m_nExecSqlCount{0};
    bool m_bEnumAllSchema = true;
    TColor m_Color = clNone;
    TKdInfoMessageEvent m_OnInfoMessage;
    TKdSqlTerminateEvent m_OnSqlTerminate;
    int m_nPgSQLMoneyScaleRatio = 1;
    std::optional<TWallClockZone> m_InstantZone;
    // What the columns of a table hold, by table and parameter names: an import asks again for every inserter it
    // makes, also inside a transaction that a failed statement left unable to read the catalogue.
    std::map<std::string, std::vector<TColumnHolds>> m_ColumnHolds;
    std::string m_sOracleDictionaryType;
    std::unique_ptr<TStringList> m_MySQLSessionData;
    std::unique_ptr<TKdExCatalogCache> m_Catalog;
    std::string m_sCurrentSchema;
    int64_t m_nCurrentSchema_ExecSqlCount = -1;

    static std::atomic<int32_t> s_nRunningCount;
};

// The provider of a kind, made by the data-access units; raises "Unknown Database driver. : <kind>" for a kind it
// does not know and a "not available" error for one whose back end is not built in.
std::unique_ptr<TKdConnectionProvider> CreateConnectionProvider(TKdProviderKind kind, TKdExConnection& connection);

// Milliseconds of a steady clock, wrapping like the platform's tick count.
uint32_t GetTickCount();

// Marks the connection's running statement for as long as the object lives, so a cancel from another thread finds
// it; cleared on every exit.
class TAsyncCommandScope {
public:
    // Raises instead once the run is interrupted: the statement is not started.
    TAsyncCommandScope(TKdExConnection& connection, void* command) : m_Connection(connection)
    {
        m_Connection.SetAsyncSQLCommand(command);
    }
    ~TAsyncCommandScope() { m_Connection.SetAsyncSQLCommand(nullptr); }
    TAsyncCommandScope(const TAsyncCommandScope&) = delete;
    TAsyncCommandScope& operator=(const TAsyncCommandScope&) = delete;

private:
    // First: the statement counts as running for an interrupt before it is marked.
    platform::TInterruptibleStatement m_Running;
    TKdExConnection& m_Connection;
};

// While it stands, the texts the database takes as bytes of no character set stand for a file's own, in encoding
// (TDbConnection::SetNoSetEncoding): they go as the bytes the file holds and are read back by it. A file of UTF-8 or
// UTF-16, or of a stateful encoding, leaves them the text's UTF-8, as before.
class TFileTextScope {
public:
    TFileTextScope(TKdExConnection& connection, const TEncoding& encoding);
    ~TFileTextScope();
    TFileTextScope(const TFileTextScope&) = delete;
    TFileTextScope& operator=(const TFileTextScope&) = delete;

private:
    TDbConnection* m_pDb;
    const TEncoding* m_pBefore = nullptr;
};

} // namespace kdn2
