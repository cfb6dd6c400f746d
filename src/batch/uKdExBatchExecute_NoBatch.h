// The inserter that runs its parameterised INSERT once per row.
#pragma once

#include <memory>
#include <string>

#include "batch/uKdExBatchExecute.h"

namespace kdn2 {

class TKdExConnection;

// One execution of an INSERT with parameter markers per row.
class TKdExBatchExecute_NoBatch : public TKdExBatchVariantInsert {
public:
    TKdExBatchExecute_NoBatch(TKdExConnection& connection, std::string sSql, const TColumnList* paramColumnList,
                              int nBatchSize);
    ~TKdExBatchExecute_NoBatch() override;
    const std::string& Sql() const { return m_sSql; }
    TKdExConnection& Connection() const { return m_Connection; }

    void AddParam(const std::string& sParamName, TFieldType dataType, int nSize) override;
    TFieldType GetParamType(int nIdx) const override;
    void Post() override;

private:
    // Binary values go to the parameter's bytes too, which the statement binds as a blob.
    void SetValue(int nIdx, TVariant value) override;

    TKdExConnection& m_Connection;
    std::string m_sSql;
    std::unique_ptr<TKdExSqlCommand> m_Cmd;
};

} // namespace kdn2
