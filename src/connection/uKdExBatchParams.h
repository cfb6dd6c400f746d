// What the connection and the dialects ask of a batch inserter, whose classes sit in the layer above them
// (batch/uKdExBatchExecute.h): the parameters it was made with, in column order.
#pragma once

#include <string>

#include "base/uDataTypes.h"

namespace kdn2 {

// The parameters of an inserter, named as the table's columns they fill.
class TKdExBatchParams {
public:
    virtual ~TKdExBatchParams() = default;

    virtual int GetParamCount() const = 0;
    virtual const std::string& GetParamName(int nIdx) const = 0;
    // The parameter's type as the inserter converted the column's.
    virtual TFieldType GetParamType(int nIdx) const = 0;
};

} // namespace kdn2
