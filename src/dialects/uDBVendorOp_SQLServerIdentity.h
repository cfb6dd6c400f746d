// Identity insertion on SQL Server: letting an INSERT give values to a table's identity column.
#pragma once

#include <string>

namespace kdn2 {

class TKdExConnection;

// When the table has an identity column, sends "set IDENTITY_INSERT <table> on|off" and answers true; otherwise
// sends nothing and answers false. sFullTableName is used as given (the caller passes it quoted); errors of the
// catalog query or the statement reach the caller.
bool SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bIdentityInsert);

} // namespace kdn2
