// A SQLite table's rows read through a driver that hands values over as texts of its own: each stored value is
// asked of SQLite as an exact ASCII text of its storage class and built back into the field the internal road gives.
#pragma once

#include <memory>
#include <string>

#include "dbaccess/uDataSet.h"

namespace kdn2 {

class TDBVendorOp;
class TKdExConnection;
class TKdExParameters;

// The rows of "select * from sFullTableName" followed by sOrderBy, each field typed by its column's declared type
// and valued by its storage class as the SQLite back end does. Needs SQLite's math functions (log2, power, atan2).
std::unique_ptr<TDataSet> OpenSQLiteExactRows(TKdExConnection& connection, TDBVendorOp& dialect,
                                              const std::string& sFullTableName, const std::string& sOrderBy);

// The rows of the query sSql, run with params, each field typed by the declared type the driver names for its
// column (for an expression, by its first row's storage class) and valued as above. Null where the query cannot be
// read so (its text is no query SQLite takes inside another): it is then run as written, for its own answer.
std::unique_ptr<TDataSet> OpenSQLiteExactQueryRows(TKdExConnection& connection, TDBVendorOp& dialect,
                                                   const std::string& sSql, TKdExParameters* params);

} // namespace kdn2
