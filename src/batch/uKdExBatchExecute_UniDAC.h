// The inserter that sends its parameterised INSERT as array executions, or into bulk loads where the back end
// has them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/uKdExBatchExecute.h"
#include "batch/uKdExCommitGroup.h"

namespace kdn2 {

class TKdExConnection;
class TDbQuery;

// Array execution of the parameterised INSERT on the internal provider, one batch of rows at a time.
class TKdExBatchExecute_UniDAC : public TKdExBatchVariantInsert {
public:
    TKdExBatchExecute_UniDAC(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                             int nBatchSize);
    ~TKdExBatchExecute_UniDAC() override;
    const std::string& Sql() const { return m_sSql; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    // Opens the statement on the access-layer connection of the provider; a provider without one raises.
    void Start() override;
    void Post() override;
    // Sends the pending rows and commits the open group.
    void Flash() override;
    // Outside a transaction of the caller's, rows are committed in groups (TKdExCommitGroup), and at Flash.
    void SetCommitGroup(int nRows, int64_t nMilliseconds) { m_Group.SetLimits(nRows, nMilliseconds); }
    std::optional<int64_t> GroupCommittedRows() const override { return m_Group.CommittedRows(); }
    int64_t GroupUnknownRows() const override { return m_Group.UnknownRows(); }
    int64_t GroupRefusedRows() const override { return m_Group.RefusedRows(); }
    void CommitOpenGroup() override { m_Group.Commit(); }
    void AbandonGroup() override { m_Group.Abandon(); }
    void EndBulkLoad() override;
    // After Start: true when the back end says, before any row is sent, that the statement goes into bulk loads
    // (a back end that finds out only when the load opens says false).
    bool LoadsArrays() const;

private:
    void SetValue(int nIdx, TVariant value) override;
    // Sends the pending rows as one array execution, or into the bulk load; true when they are stored.
    bool SendBatch();

    TKdExConnection& m_Connection;
    std::string m_sSql;
    std::unique_ptr<TDbQuery> m_Query;
    TKdExCommitGroup m_Group{m_Connection};
    // Per parameter: its query type and size, and the values of the current batch.
    std::vector<TFieldType> m_QueryTypes;
    std::vector<int> m_QuerySizes;
    std::vector<std::vector<TVariant>> m_Values;
    int m_nRowCount = 0;
    // Rows sent into the open bulk load; false once the statement proved not to load in bulk.
    int64_t m_nLoadRows = 0;
    bool m_bLoadable = true;
};

} // namespace kdn2
