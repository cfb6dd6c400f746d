// Statement parameter list: ordered owned entries and the prepared-state handshake.
#include "connection/uKdExParams.h"

#include "connection/uKdExMetadata.h"

namespace kdn2 {

TKdExParameter& TKdExParameters::AddParam(std::string paramName, TFieldType paramType, int32_t nSize, TVariant value,
                                          TParamDirection direction)
{
    auto param = std::make_unique<TKdExParameter>();
    param->ParamName = std::move(paramName);
    param->DataType = paramType;
    param->Size = nSize;
    param->Value = std::move(value);
    param->Direction = direction;
    m_ParamList.push_back(std::move(param));
    m_bParamPrepared = false;
    return *m_ParamList.back();
}

void TKdExParameters::Clear()
{
    m_ParamList.clear();
    m_bParamPrepared = false;
}

TKdExParameter& TKdExParameters::GetParam(int index) const
{
    if (index < 0 || index >= ParamCount()) RaiseArgumentOutOfRange();
    return *m_ParamList[static_cast<size_t>(index)];
}

TKdExParameter* TKdExParameters::ParamByName(const std::string& name) const
{
    for (const auto& p : m_ParamList)
        if (p->ParamName == name) return p.get();
    return nullptr;
}

} // namespace kdn2
