// The MySQL inserter that binds rows as arrays into the server's bulk execution, or sends multi-row INSERT
// texts.
#pragma once

#include <memory>
#include <string>

#include "batch/uKdExBatchExecute_UniDAC.h"
#include "batch/uKdExBatchInsert_STDSQL.h"

namespace kdn2 {

// MySQL rows bound as arrays into the server's bulk execution while bulk loading is on and the statement takes it;
// else the multi-row INSERT text of the base class, so rows sent again after a failed load are stored and reported
// as the text stores them. Which one goes is settled at Start.
class TKdExBatchInsert_MySQLBulk : public TKdExBatchInsert_MySQL {
public:
    TKdExBatchInsert_MySQLBulk(TKdExConnection& connection, std::string sTableName, const TColumnList* columnList,
                               int nBatchSize, std::unique_ptr<TKdExBatchExecute_UniDAC> arrays);
    ~TKdExBatchInsert_MySQLBulk() override;
    // True once Start chose the arrays.
    bool SendsArrays() const { return m_bArrays; }

    TFieldType GetParamType(int nIdx) const override;
    // To the arrays once Start chose them, else to the text of the base class.
    void SetParamValue(int nIdx, TBatchValue value) override;
    void Start() override;
    void Post() override;
    void Flash() override;
    void EndBulkLoad() override;
    // The commits of whichever road Start chose.
    std::optional<int64_t> GroupCommittedRows() const override;
    int64_t GroupUnknownRows() const override;
    int64_t GroupRefusedRows() const override;
    void CommitOpenGroup() override;
    void AbandonGroup() override;

private:
    // Runs step on the arrays, taking their counts over however it ends.
    template <typename Step>
    void OnArrays(Step step);

    std::unique_ptr<TKdExBatchExecute_UniDAC> m_Arrays;
    bool m_bArrays = false;
};

} // namespace kdn2
