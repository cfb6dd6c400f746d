// The inserter that runs its parameterised INSERT once per row.
#include "batch/uKdExBatchExecute_NoBatch.h"

#include <fmt/format.h>

#include "connection/uKdExConnection.h"

namespace kdn2 {

// Keeps the columns, creates the command, then adds one parameter per column in column order;
// AddParam is virtual, and called here it runs this class's override.
TKdExBatchExecute_NoBatch::TKdExBatchExecute_NoBatch(TKdExConnection& connection, std::string sSql,
                                                     const TColumnList* paramColumnList, int nBatchSize)
    : TKdExBatchVariantInsert(nBatchSize), m_Connection(connection), m_sSql(std::move(sSql))
{
    KeepColumns(paramColumnList);
    // The command must exist before the loop below, because AddParam registers each parameter on
    // it as well as in the base list.
    m_Cmd = m_Connection.CreateSqlCommand();
    m_Cmd->SetSql(m_sSql);
    if (paramColumnList)
        for (const auto& e : paramColumnList->Items()) AddParam(e.Object->Name, e.Object->NDataType, e.Object->nSize);
}

TKdExBatchExecute_NoBatch::~TKdExBatchExecute_NoBatch() = default;

void TKdExBatchExecute_NoBatch::AddParam(const std::string& sParamName, TFieldType dataType, int nSize)
{
    const TFieldType t = ParamTypeConvert(dataType);
    TKdExBatchExecute::AddParam(sParamName, t, nSize);
    TKdExParameters& params = m_Cmd->Parameters();
    // Command parameters are named by position, not by column: the third column added becomes P2.
    // Each starts as an input holding NULL.
    params.AddParam(fmt::format("P{}", params.ParamCount()), t, nSize, TVariant{TNull{}}, pdInput);
}

TFieldType TKdExBatchExecute_NoBatch::GetParamType(int nIdx) const
{
    return m_Cmd->Parameters().GetParam(nIdx).DataType;
}

void TKdExBatchExecute_NoBatch::SetValue(int nIdx, TVariant value)
{
    TKdExParameter& p = m_Cmd->Parameters().GetParam(nIdx);
    // Bytes is cleared for any other value, so a blob from an earlier row is not bound again.
    if (const TBytes* bytes = std::get_if<TBytes>(&value))
        p.Bytes = *bytes;
    else
        p.Bytes.clear();
    p.Value = std::move(value);
}

void TKdExBatchExecute_NoBatch::Post()
{
    try {
        m_Cmd->Execute();
    } catch (const std::exception& e) {
        // The failed row is not counted: the base Post below runs only after a successful
        // execution.
        m_Connection.RecordQueryError(m_sSql, e.what());
        throw;
    }
    TKdExBatchExecute::Post();
    // Every row has already been executed, so the batch size never holds rows back here.
    Flash();
}

} // namespace kdn2
