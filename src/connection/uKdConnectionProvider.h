// The abstract database-access interface under the connection object: connection and statements, stored
// procedures, catalog lists and cached updates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/uDataTypes.h"
#include "base/uSysUtils.h"
#include "connection/uKdExMetadata.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uDataSet.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

class TKdExConnection;

// Transaction isolation levels of the connection (the access layer's TDbIsolationLevel is the back ends' own).
enum TDBIsolationLebel : int { ilDBReadUncommitted, ilDBReadCommited, ilDBRepeatableRead, ilDBSerializable };

// The one mapping from the connection's isolation level to the access layer's.
constexpr TDbIsolationLevel ToDbIsolationLevel(TDBIsolationLebel level)
{
    switch (level) {
    case ilDBReadUncommitted: return dilReadUncommitted;
    case ilDBReadCommited: return dilReadCommitted;
    case ilDBRepeatableRead: return dilRepeatableRead;
    case ilDBSerializable: return dilSerializable;
    }
    return dilReadCommitted;
}

// DBMS kind of an internal (database-access pack) connection. Code that treats the kinds differently switches on
// them without a default, so a kind added here does not build until each such switch answers it. The values run
// from 0 without gaps: the connection-string translation walks them all (uKdUniConnection.cpp).
enum TInternalDBProviderType : int {
    iptUnknown,
    iptOracle,
    iptDB2,
    iptSQLServer,
    iptSQLServerCompact,
    iptPostgreSQL,
    iptMySQL,
    iptInterbase,
    iptSQLite,
    iptAccess,
    iptMongoDB,
    iptODBC
};

// A provider's stored-procedure object; opaque to everyone but the provider that made it.
class TKdStoredProc {
public:
    virtual ~TKdStoredProc() = default;
};

// Database access for one connection object. Used by one thread at a time; every list, data set, statement and
// procedure object returned belongs to the caller.
class TKdConnectionProvider {
public:
    // Stores the connection served; opens nothing.
    explicit TKdConnectionProvider(TKdExConnection& connection) : m_Connection(connection) {}
    virtual ~TKdConnectionProvider() = default;
    TKdConnectionProvider(const TKdConnectionProvider&) = delete;
    TKdConnectionProvider& operator=(const TKdConnectionProvider&) = delete;

    TKdExConnection& Connection() const { return m_Connection; }

    // -- Connection and statements --
    // Opens the database; IsConnected is True afterwards, or an error was raised. May install a separate catalog
    // provider in the connection's ConnectionProviderMeta.
    virtual void Connect(const std::string& sConnectionString) = 0;
    // Closes the link; the provider stays usable for a later Connect.
    virtual void Disconnect() = 0;
    // Runs one statement that returns no rows; the rows affected.
    virtual int64_t ExecuteSQL(const std::string& sSql, TKdExParameters* params) = 0;
    // An open data set on its first row. Keeps the running query in the connection's AsyncSQLCommand while opening.
    virtual std::unique_ptr<TDataSet> CreateResultSet(const std::string& sSql, TKdExParameters* params,
                                                      bool bBidirectional, bool bUseMaxRecord, bool bCachedUpdates) = 0;
    virtual bool IsConnected() = 0;
    virtual bool InTransaction() = 0;
    // Abandons the statement held in the connection's AsyncSQLCommand; nothing when there is none.
    virtual void CancelAsyncSql() = 0;
    // A time-out given after connecting (0: no limit): how long each later wait of the open session on its server
    // may last (the connection's watch), and for an embedded database, which has no server to queue its callers,
    // how long a statement waits for a lock another process holds.
    virtual void SetLockWait(int nSeconds) { (void)nSeconds; }
    // Opens a transaction at the connection's IsolationLebel.
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    // The user name the connection logged on with.
    virtual std::string GetUserId() = 0;
    // A new statement of the provider's own class, no connection set yet.
    virtual std::unique_ptr<TKdExSqlCommand> CreateSqlCommand() = 0;

    // -- Stored procedures --
    // A procedure object with one parameter per list entry (name, field type, direction).
    virtual std::unique_ptr<TKdStoredProc> SetupStoredProc(const std::string& sStoredProcName,
                                                           const TSPParamList& paramList) = 0;
    // Runs the procedure; with bIsQuery the procedure object itself is the returned data set (freed with it).
    virtual TDataSet* ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery) = 0;
    virtual void CancelStoredProc(TKdStoredProc& storedProc) = 0;
    // Replaces the procedure's parameters with one per list entry.
    virtual void SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters& parameters) = 0;
    // Clears the list and fills it with the procedure's parameters and their current values.
    virtual void ReceiveStoredProcParams(TKdStoredProc& storedProc, TKdExParameters& parameters) = 0;
    // Frees an object made by SetupStoredProc.
    virtual void FreeProc(std::unique_ptr<TKdStoredProc> storedProc) = 0;

    // -- Catalog --
    virtual TStringList CreateSchemaList() = 0;
    virtual std::unique_ptr<TTableList> CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                        bool bEnumView) = 0;
    virtual std::unique_ptr<TColumnList> CreateTableColumnDetailList(const std::string& sFullTableName) = 0;
    // The primary-key column names, comma-separated; empty when none.
    virtual std::string GetTablePrimaryKey(const std::string& sFullTableName) = 0;
    virtual std::unique_ptr<TIndexList> CreateIndexList(const std::string& sFullTableName) = 0;
    virtual std::unique_ptr<TProcList> CreateProcedureList(const std::string& sSchema) = 0;
    virtual std::unique_ptr<TSPParamList> CreateProcedureParameterList(const std::string& sFullProcedureName,
                                                                       const std::string& sOverloadId) = 0;
    virtual std::unique_ptr<TFKList> CreateFkList(const std::string& sPkFullTableName,
                                                  const std::string& sFkFullTableName) = 0;
    virtual std::unique_ptr<TConstraintList> CreateConstraintList(const std::string& sFullTableName) = 0;
    // A property of the open database ("DBMS Name", "DBMS Version", ...). Secret names (passwords, keys) and
    // properties that cannot be read give an empty text, never an error.
    virtual TVariant GetDatabaseProperty(const std::string& sPropertyName) = 0;
    virtual std::string GetRDBMSName() = 0;
    virtual std::string GetRDBMSVersion() = 0;

    // -- Cached updates --
    virtual void ApplyUpdate(TDataSet& dataSet) = 0;
    virtual void CancelUpdate(TDataSet& dataSet) = 0;

    // The access-layer connection statements run on, for an array executor; none where the provider keeps it to itself.
    virtual TDbConnection* AccessConnection() { return nullptr; }

    // DBMS kind of an internal connection; other providers have none.
    virtual TInternalDBProviderType GetProviderType() const { return iptUnknown; }

protected:
    TKdExConnection& m_Connection;
};

} // namespace kdn2
