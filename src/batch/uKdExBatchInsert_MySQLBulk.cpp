// The MySQL inserter of bound arrays, or of multi-row INSERT texts where the arrays do not go.
#include "batch/uKdExBatchInsert_MySQLBulk.h"

#include "dbaccess/uDbAccess.h"

namespace kdn2 {

TKdExBatchInsert_MySQLBulk::TKdExBatchInsert_MySQLBulk(TKdExConnection& connection, std::string sTableName,
                                                       const TColumnList* columnList, int nBatchSize,
                                                       std::unique_ptr<TKdExBatchExecute_UniDAC> arrays)
    : TKdExBatchInsert_MySQL(connection, std::move(sTableName), columnList, nBatchSize, false),
      m_Arrays(std::move(arrays))
{
}

TKdExBatchInsert_MySQLBulk::~TKdExBatchInsert_MySQLBulk() = default;

template <typename Step>
void TKdExBatchInsert_MySQLBulk::OnArrays(Step step)
{
    try {
        step(*m_Arrays);
    } catch (...) {
        m_nPostCount = m_Arrays->PostCount();
        m_nFlashCount = m_Arrays->FlashCount();
        throw;
    }
    m_nPostCount = m_Arrays->PostCount();
    m_nFlashCount = m_Arrays->FlashCount();
}

TFieldType TKdExBatchInsert_MySQLBulk::GetParamType(int nIdx) const
{
    return m_bArrays ? m_Arrays->GetParamType(nIdx) : TKdExBatchInsert_MySQL::GetParamType(nIdx);
}

void TKdExBatchInsert_MySQLBulk::SetParamValue(int nIdx, TBatchValue value)
{
    if (m_bArrays)
        m_Arrays->SetParamValue(nIdx, std::move(value));
    else
        TKdExBatchInsert_MySQL::SetParamValue(nIdx, std::move(value));
}

void TKdExBatchInsert_MySQLBulk::Start()
{
    m_bArrays = false;
    if (m_bBulkLoad) {
        m_Arrays->SetBulkLoadLimits(m_nLoadRowLimit, m_nLoadByteLimit);
        try {
            m_Arrays->Start();
            // A server without bulk execution would run the arrays a row at a time: the text is faster there.
            m_bArrays = m_Arrays->LoadsArrays();
        } catch (const EDbError&) {
            // A statement the server will not prepare fails in the text too, where the caller traces its row: the
            // text road below is taken and its error is the one reported.
        }
        if (m_bArrays) return;
    }
    TKdExBatchInsert_MySQL::Start();
}

void TKdExBatchInsert_MySQLBulk::Post()
{
    if (!m_bArrays) return TKdExBatchInsert_MySQL::Post();
    OnArrays([](TKdExBatchExecute& arrays) { arrays.Post(); });
}

void TKdExBatchInsert_MySQLBulk::Flash()
{
    if (!m_bArrays) return TKdExBatchInsert_MySQL::Flash();
    OnArrays([](TKdExBatchExecute& arrays) { arrays.Flash(); });
}

void TKdExBatchInsert_MySQLBulk::EndBulkLoad()
{
    if (m_bArrays) OnArrays([](TKdExBatchExecute& arrays) { arrays.EndBulkLoad(); });
}

std::optional<int64_t> TKdExBatchInsert_MySQLBulk::GroupCommittedRows() const
{
    return m_bArrays ? m_Arrays->GroupCommittedRows() : TKdExBatchInsert_MySQL::GroupCommittedRows();
}

int64_t TKdExBatchInsert_MySQLBulk::GroupUnknownRows() const
{
    return m_bArrays ? m_Arrays->GroupUnknownRows() : TKdExBatchInsert_MySQL::GroupUnknownRows();
}

int64_t TKdExBatchInsert_MySQLBulk::GroupRefusedRows() const
{
    return m_bArrays ? m_Arrays->GroupRefusedRows() : TKdExBatchInsert_MySQL::GroupRefusedRows();
}

void TKdExBatchInsert_MySQLBulk::AbandonGroup()
{
    if (m_bArrays)
        m_Arrays->AbandonGroup();
    else
        TKdExBatchInsert_MySQL::AbandonGroup();
}

void TKdExBatchInsert_MySQLBulk::CommitOpenGroup()
{
    if (m_bArrays)
        m_Arrays->CommitOpenGroup();
    else
        TKdExBatchInsert_MySQL::CommitOpenGroup();
}

} // namespace kdn2
