// The internal provider: the provider interface carried out over the access layer, with its re-executable
// statement and the metadata lists built from the layer's metadata kinds.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/uProviderAccessLayer.h"
#include "connection/uKdUniConnection.h"

namespace kdn2 {

class TKdUniDACConnectionProvider;

// message with every place libpq names the tunnel's local end, '"<host>", port <localPort>' (after a name with its
// address in parentheses: '"localhost" (127.0.0.1), port <localPort>'), naming '"<server>", port <port>' instead; a
// longer port number ("port 500001" for 50000) is another place.
std::string NamedServerForTunnelEnd(std::string_view message, std::string_view host, std::string_view localPort,
                                    std::string_view server, std::string_view port);

// The provider's re-executable statement: output values are copied back after every execution.
class TKdExSqlCommand_UniDAC : public TKdAccessLayerSqlCommand {
public:
    TKdExSqlCommand_UniDAC();
    ~TKdExSqlCommand_UniDAC() override;

protected:
    bool CopiesBack(const TKdExParameter& p, bool bBound, bool bAnyOutput) const override;
};

class TKdUniDACConnectionProvider : public TKdAccessLayerProvider {
public:
    explicit TKdUniDACConnectionProvider(TKdExConnection& connection);
    ~TKdUniDACConnectionProvider() override;

    void Connect(const std::string& sConnectionString) override;
    void Disconnect() override;
    int64_t ExecuteSQL(const std::string& sSql, TKdExParameters* params) override;
    std::unique_ptr<TDataSet> CreateResultSet(const std::string& sSql, TKdExParameters* params, bool bBidirectional,
                                              bool bUseMaxRecord, bool bCachedUpdates) override;
    bool IsConnected() override;
    bool InTransaction() override;
    void CancelAsyncSql() override;
    void SetLockWait(int nSeconds) override;
    void BeginTrans() override;
    void CommitTrans() override;
    void RollbackTrans() override;
    std::string GetUserId() override;
    std::unique_ptr<TKdExSqlCommand> CreateSqlCommand() override;

    std::unique_ptr<TKdStoredProc> SetupStoredProc(const std::string& sStoredProcName,
                                                   const TSPParamList& paramList) override;
    TDataSet* ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery) override;
    // A parameter of unknown type reports no size, as the pack's own parameters have none.
    int ReceivedSize(const TDbParam& p) const override;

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
    TInternalDBProviderType GetProviderType() const override;
    // The pack connection's link while it is open.
    TDbConnection* AccessConnection() override;

    // Comma-separated columns of one index, in index order.
    std::string GetIndexColumns_Uni(const std::string& sSchemaName, const std::string& sTableName,
                                    const std::string& sIndexSchemaName, const std::string& sIndexName);
    // Comma-separated columns of one constraint.
    std::string GetConstraintColumns_Uni(const std::string& sSchemaName, const std::string& sTableName,
                                         const std::string& sConstraintSchemaName, const std::string& sConstraintName);

    // The pack connection; absent until the first Connect.
    TKdUniConnection* UniConnection() const { return m_UniConnection.get(); }
    // This instance serves catalog queries with their own Unicode choice.
    bool IsMeta() const { return m_bIsMeta; }
    void SetIsMeta(bool value) { m_bIsMeta = value; }

private:
    // Opens the SSH tunnel the entries ask for, hands it to the connection, and points ServerName and Port at its
    // local end.
    void OpenTunnel(TStringList& entries);
    std::unique_ptr<TDataSet> OpenMetaData(const std::string& kind,
                                           std::initializer_list<std::pair<const char*, std::string>> restrictions);
    std::unique_ptr<TKdUniConnection> m_UniConnection;
    bool m_bIsMeta = false;
    // The host the user named, for a metadata connection through its main connection's tunnel.
    std::string m_sTunneledHost;
};

} // namespace kdn2
