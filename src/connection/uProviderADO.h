// The ADO provider: the provider interface over the ODBC back end (the ADO road of connection strings that are
// neither "Internal" nor "dbExpress"), its re-executable statement, and its metadata from the catalog functions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection/uProviderAccessLayer.h"
#include "connection/uProviderADOSchema.h"
#include "platform/uInterrupt.h"

namespace kdn2 {

// The provider's re-executable statement: output values are copied back when an output parameter is set.
class TKdExSqlCommand_ADO : public TKdAccessLayerSqlCommand {
public:
    TKdExSqlCommand_ADO();
    ~TKdExSqlCommand_ADO() override;

protected:
    // Every execution takes the current statement time-out.
    void BeforeExecute(TDbQuery& query) override;
    // A parameter of unknown size is bound with 255.
    int BindSize(const TKdExParameter& p) const override;
    bool CopiesBack(const TKdExParameter& p, bool bBound, bool bAnyOutput) const override;
};

class TKdADOConnectionProvider : public TKdAccessLayerProvider {
public:
    explicit TKdADOConnectionProvider(TKdExConnection& connection);
    ~TKdADOConnectionProvider() override;

    // Opens a new ODBC connection with the string less every "__" entry; a string asking for an SSH tunnel is
    // refused (the tunnel is on the internal road only).
    void Connect(const std::string& sConnectionString) override;
    void Disconnect() override;
    void SetLockWait(int nSeconds) override;
    int64_t ExecuteSQL(const std::string& sSql, TKdExParameters* params) override;
    // Forward-only and streaming; a bidirectional set holds its rows in memory.
    std::unique_ptr<TDataSet> CreateResultSet(const std::string& sSql, TKdExParameters* params, bool bBidirectional,
                                              bool bUseMaxRecord, bool bCachedUpdates) override;
    bool IsConnected() override;
    bool InTransaction() override;
    void CancelAsyncSql() override;
    void BeginTrans() override;
    void CommitTrans() override;
    void RollbackTrans() override;
    // "User ID" of the string, else ODBC's "UID" or "User"; empty when none.
    std::string GetUserId() override;
    std::unique_ptr<TKdExSqlCommand> CreateSqlCommand() override;

    std::unique_ptr<TKdStoredProc> SetupStoredProc(const std::string& sStoredProcName,
                                                   const TSPParamList& paramList) override;
    TDataSet* ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery) override;

    TStringList CreateSchemaList() override;
    std::unique_ptr<TTableList> CreateTableList(const std::string& sSchema, bool bEnumSysTable,
                                                bool bEnumView) override;
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(const std::string& sFullTableName) override;
    std::string GetTablePrimaryKey(const std::string& sFullTableName) override;
    std::unique_ptr<TIndexList> CreateIndexList(const std::string& sFullTableName) override;
    std::unique_ptr<TProcList> CreateProcedureList(const std::string& sSchema) override;
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(const std::string& sFullProcedureName,
                                                               const std::string& sOverloadId) override;
    std::unique_ptr<TFKList> CreateFkList(const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    TVariant GetDatabaseProperty(const std::string& sPropertyName) override;
    std::string GetRDBMSName() override;
    std::string GetRDBMSVersion() override;
    TDbConnection* AccessConnection() override { return IsConnected() ? m_Db.get() : nullptr; }

    // The open ODBC connection; raises when there is none.
    TDbConnection& Db() const;
    // The connection string as the driver got it (no "__" entries).
    const std::string& ConnectionString() const { return m_sConnectionString; }
    // Replaces where the metadata operations read their schema rowsets (tests give fixtures).
    void SetSchemaSource(std::unique_ptr<TADOSchemaSource> source) { m_SchemaSource = std::move(source); }

private:
    TADOSchemaSource& SchemaSource();
    std::unique_ptr<TDbConnection> m_Db;
    // Cancels m_Db's running statement on an interrupt while m_Db is open; goes before m_Db.
    std::unique_ptr<platform::TInterruptCancel> m_InterruptCancel;
    std::string m_sConnectionString;
    std::unique_ptr<TADOSchemaSource> m_SchemaSource;
};

// The string an ADO-road connection string gives the driver: every empty and "__" entry removed wherever it stands.
// Raises when the string asks for an SSH tunnel, which exists on the internal road only.
std::string OdbcDriverConnectionString(const std::string& sConnectionString);

} // namespace kdn2
