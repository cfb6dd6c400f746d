// The inserter that appends rows to an editable result set.
#include "batch/uKdExBatchInsert_DataSet.h"

#include "connection/uKdExConnection.h"

namespace kdn2 {

// The connection is not used. Each field of the data set becomes a parameter in field order, with
// the field's own type and no conversion.
TKdExBatchInsert_DataSet::TKdExBatchInsert_DataSet(TKdExConnection& /*connection*/, std::unique_ptr<TDataSet> dataSet,
                                                   int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_DataSet(std::move(dataSet))
{
    if (m_DataSet) {
        for (int i = 0; i < m_DataSet->FieldCount(); ++i) {
            const TField& f = m_DataSet->Fields(i);
            TKdExBatchExecute::AddParam(f.FieldName(), f.DataType(), f.Size());
        }
    }
}

TKdExBatchInsert_DataSet::~TKdExBatchInsert_DataSet()
{
    // Flash cancels the empty row that Start or Post left open.
    try {
        Flash();
    } catch (...) {
        // Dropping an empty row does not fail; a destructor must not raise either way.
    }
}

void TKdExBatchInsert_DataSet::SetValue(int nIdx, TVariant value)
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    m_DataSet->Fields(nIdx).SetValue(std::move(value));
}

void TKdExBatchInsert_DataSet::Start()
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    // Opens the row that SetValue fills; Post opens the next one.
    m_DataSet->Insert();
}

void TKdExBatchInsert_DataSet::Post()
{
    if (!m_DataSet) throw Exception("The batch data set is missing.");
    m_DataSet->Post();
    TKdExBatchExecute::Post();
    // The data set stored the row at its Post, so every posted row also counts as flushed.
    m_nFlashCount = m_nPostCount;
    m_DataSet->Insert();
}

void TKdExBatchInsert_DataSet::Flash()
{
    // Cancel drops the row opened by the last Start or Post, which holds no posted data.
    if (m_DataSet) m_DataSet->Cancel();
    TKdExBatchExecute::Flash();
}

} // namespace kdn2
