// The choice of batch inserter for a connection: which way rows reach a table (the dialect's own multi-row texts,
// arrays of parameter values, a statement per row, or rows appended to a result set).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "batch/uKdExBatchExecute.h"

namespace kdn2 {

class TKdExConnection;

// An executor that runs sSql once per posted row: as arrays of parameter values where the back end takes them.
std::unique_ptr<TKdExBatchExecute> CreateBatchExecute(TKdExConnection& connection, const std::string& sSql,
                                                      const TColumnList* paramColumnList, int nBatchSize);
// The inserter for a table (columns: all, or the comma list in its order), which checks each field of text against
// what its column holds (the dialect's ColumnHolds, through the connection's ColumnHoldsOf). The value of a column
// named in markerExpressions stands in the statement as that expression, "{}" its parameter's marker.
std::unique_ptr<TKdExBatchExecute> CreateBatchInsert(TKdExConnection& connection, const std::string& sFullTableName,
                                                     int nBatchSize, const std::string& sColumnCommaList,
                                                     const std::map<std::string, std::string>& markerExpressions = {});

} // namespace kdn2
