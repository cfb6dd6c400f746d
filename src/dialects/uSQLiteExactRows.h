// A SQLite table's rows read through a driver that hands values over as texts of its own: each stored value is
// asked of SQLite as an exact ASCII text of its storage class and built back into the field the internal road gives.
#pragma once

#include <memory>
#include <string>

#include "dbaccess/uDataSet.h"

namespace kdn2 {

class TDBVendorOp;
class TKdExConnection;

// The rows of "select * from sFullTableName" followed by sOrderBy, each field typed by its column's declared type
// and valued by its storage class as the SQLite back end does. Needs SQLite's math functions (log2, power, atan2).
std::unique_ptr<TDataSet> OpenSQLiteExactRows(TKdExConnection& connection, TDBVendorOp& dialect,
                                              const std::string& sFullTableName, const std::string& sOrderBy);

} // namespace kdn2
