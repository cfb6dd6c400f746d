// The inserter that appends rows to an empty editable result set.
#pragma once

#include <memory>

#include "batch/uKdExBatchExecute.h"

namespace kdn2 {

class TKdExConnection;

// Rows appended to an empty editable result set, which the inserter owns.
class TKdExBatchInsert_DataSet : public TKdExBatchVariantInsert {
public:
    TKdExBatchInsert_DataSet(TKdExConnection& connection, std::unique_ptr<TDataSet> dataSet, int nBatchSize);
    // Flushes (drops the pending empty row) before the data set goes.
    ~TKdExBatchInsert_DataSet() override;
    TDataSet* DataSet() const { return m_DataSet.get(); }

    void Start() override;
    void Post() override;
    void Flash() override;

private:
    void SetValue(int nIdx, TVariant value) override;

    std::unique_ptr<TDataSet> m_DataSet;
};

} // namespace kdn2
