// A provider that stands in for a database in tests: statements in, rows, counts or errors out, every call recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection/uKdConnectionProvider.h"
#include "dbaccess/uDbAccess.h"
#include "support/TextPattern.h"

namespace kdn2::test {

// One call the provider received.
struct TScriptCall {
    // "Connect", "Disconnect", "ExecuteSQL", "Execute" (a statement object), "CreateResultSet", "BeginTrans", ...
    std::string Op;
    // The statement text, the connection string, or the argument of a catalog call.
    std::string Text;
    // Bound parameter values in order; a parameter with Bytes is bound to them.
    std::vector<TVariant> Params;
    // The names of those parameters, in the same order ("" for a positional one).
    std::vector<std::string> ParamNames;

    // The value bound to the parameter of that name, or nullptr when none has it.
    const TVariant* Named(const std::string& name) const;
};

// What a scripted statement yields.
struct TScriptAnswer {
    std::vector<std::string> Columns;
    std::vector<std::vector<TVariant>> Rows;
    int64_t RowsAffected = 0;
    // Raised as EDbError with this message when set, of the kind ErrorKind names or, without it, the kind the
    // servers' own words in the message name (ScriptedErrorKind).
    std::optional<std::string> Error;
    std::optional<TDbErrorKind> ErrorKind;
    // The error's SQLSTATE and the server's own number, as a driver reports them (none when empty and 0).
    std::string SqlState;
    int NativeCode = 0;
    // Raised as std::bad_alloc, as a result too large for the memory left would be.
    bool OutOfMemory = false;
    // Values written back into output parameters, by parameter name.
    std::map<std::string, TVariant> OutParams;
};

// The kind a real back end would give an error with this message, read from the servers' own well-known words for a
// missing object ("ORA-00942", "does not exist", "SQL0204N" ...), a missing privilege and a missing feature; Other
// for any other message ("boom", a syntax error).
TDbErrorKind ScriptedErrorKind(const std::string& message);

// The scripted database shared by every provider a connection makes from it (the connection makes a new provider
// on each Connect, the test keeps this one).
class TScriptedBackend {
public:
    // Answers a statement whose text equals sql exactly; times < 0 answers for ever, otherwise that many times.
    TScriptAnswer& On(const std::string& sql, int times = -1);
    // Answers statements matching the regular expression (whole text).
    TScriptAnswer& OnMatch(const std::string& pattern, int times = -1);
    // Shorthands: a query's rows, an error.
    void OnRows(const std::string& sql, std::vector<std::string> columns, std::vector<std::vector<TVariant>> rows);
    void OnError(const std::string& sql, const std::string& message, int times = -1);

    // Unanswered queries raise "no scripted answer for: <sql>" (true) or give an empty data set (false).
    bool StrictQueries = true;
    // Unanswered statements without rows succeed with 0 rows affected.

    // Connection behaviour.
    std::optional<std::string> ConnectError;
    // Raised by a rollback when set, as by a server that went away inside a transaction.
    std::optional<std::string> RollbackError;
    std::string UserId = "scott";
    std::string RDBMSName = "Scripted";
    std::string RDBMSVersion = "1.0";
    TInternalDBProviderType ProviderType = iptUnknown;
    std::map<std::string, TVariant> DatabaseProperties; // answered for any name; names compared exactly
    TStringList Schemas;
    std::map<std::string, std::string> PrimaryKeys;                // full table name -> key column list
    std::map<std::string, std::vector<TColumnInfo>> ColumnDetails; // full table name -> columns
    std::function<std::unique_ptr<TTableList>(const std::string& schema, bool bSys, bool bView)> TableLists;
    // The provider's own procedure and index lists (empty when unset).
    std::function<std::unique_ptr<TProcList>(const std::string& schema)> ProcLists;
    std::function<std::unique_ptr<TIndexList>(const std::string& table)> IndexLists;

    // State seen through the providers.
    bool Connected = false;
    bool InTransaction = false;
    // How many times a statement built its parameters from a list (the list was not prepared).
    int ParameterBuilds = 0;

    // Every call, oldest first.
    std::vector<TScriptCall> Calls;
    // "Op:Text" of every call.
    TStringList CallTexts() const;
    // The texts of the calls that ran SQL (ExecuteSQL, Execute, CreateResultSet), in order.
    TStringList Statements() const;

    // The answer for sql, or nullptr; consumes one use of a limited rule.
    const TScriptAnswer* Find(const std::string& sql);
    void Record(std::string op, std::string text, std::vector<TVariant> params = {});
    // Records the values and names of params (none when it is null).
    void Record(std::string op, std::string text, const TKdExParameters* params);

private:
    struct TRule {
        std::string Sql;
        std::optional<TTextPattern> Pattern;
        int Times;
        TScriptAnswer Answer;
    };
    std::vector<TRule> m_Rules;
};

// The provider over a scripted backend.
class TScriptedProvider : public TKdConnectionProvider {
public:
    TScriptedProvider(TKdExConnection& connection, std::shared_ptr<TScriptedBackend> backend);

    TScriptedBackend& Backend() const { return *m_Backend; }

    void Connect(const std::string& sConnectionString) override;
    void Disconnect() override;
    int64_t ExecuteSQL(const std::string& sSql, TKdExParameters* params) override;
    std::unique_ptr<TDataSet> CreateResultSet(const std::string& sSql, TKdExParameters* params, bool bBidirectional,
                                              bool bUseMaxRecord, bool bCachedUpdates) override;
    bool IsConnected() override { return m_bConnected; }
    bool InTransaction() override { return m_Backend->InTransaction; }
    void CancelAsyncSql() override;
    void BeginTrans() override;
    void CommitTrans() override;
    void RollbackTrans() override;
    std::string GetUserId() override;
    std::unique_ptr<TKdExSqlCommand> CreateSqlCommand() override;

    std::unique_ptr<TKdStoredProc> SetupStoredProc(const std::string& sStoredProcName,
                                                   const TSPParamList& paramList) override;
    TDataSet* ExecStoredProc(TKdStoredProc& storedProc, bool bIsQuery) override;
    void CancelStoredProc(TKdStoredProc& storedProc) override;
    void SetupStoredProcParams(TKdStoredProc& storedProc, const TKdExParameters& parameters) override;
    void ReceiveStoredProcParams(TKdStoredProc& storedProc, TKdExParameters& parameters) override;
    void FreeProc(std::unique_ptr<TKdStoredProc> storedProc) override;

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
    std::unique_ptr<TConstraintList> CreateConstraintList(const std::string& sFullTableName) override;
    TVariant GetDatabaseProperty(const std::string& sPropertyName) override;
    std::string GetRDBMSName() override;
    std::string GetRDBMSVersion() override;
    void ApplyUpdate(TDataSet& dataSet) override;
    void CancelUpdate(TDataSet& dataSet) override;
    TInternalDBProviderType GetProviderType() const override { return m_Backend->ProviderType; }

private:
    std::shared_ptr<TScriptedBackend> m_Backend;
    bool m_bConnected = false;
};

// A statement object of the scripted provider over backend.
std::unique_ptr<TKdExSqlCommand> MakeScriptedSqlCommand(std::shared_ptr<TScriptedBackend> backend);

// The bound values of a parameter list as a statement sees them: Bytes when set, else Value.
std::vector<TVariant> BoundValues(const TKdExParameters& params);
// Writes the answer's output values into the output parameters of the list (Bytes when it is in use).
void ApplyOutParams(const TScriptAnswer& answer, TKdExParameters& params);

} // namespace kdn2::test
