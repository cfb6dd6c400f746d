// The choice of a connection's dialect.
#include "dialects/uDialectChoice.h"

#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "dialects/uDBVendorOp_IB_FB.h"
#include "dialects/uDBVendorOp_Informix.h"
#include "dialects/uDBVendorOp_MSJet.h"
#include "dialects/uDBVendorOp_MongoDB.h"
#include "dialects/uDBVendorOp_MySQL.h"
#include "dialects/uDBVendorOp_Netezza.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"
#include "dialects/uDBVendorOp_PostgreSQL72.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDBVendorOp_SQLServerCE.h"
#include "dialects/uDBVendorOp_SQLite.h"
#include "dialects/uDBVendorOp_Sybase.h"

namespace kdn2 {

// ChooseVendorOp reads this list from the back, so a dialect placed after another is offered the
// connection before it. Each call builds a fresh object for every entry. MySQL appears twice, once
// with each constructor argument.
std::vector<std::unique_ptr<TDBVendorOp>> CreateDialectCandidates()
{
    std::vector<std::unique_ptr<TDBVendorOp>> list;
    list.push_back(std::make_unique<TDBVendorOp>());
    list.push_back(std::make_unique<TDBVendorOp_Netezza>());
    list.push_back(std::make_unique<TDBVendorOp_MongoDB>());
    list.push_back(std::make_unique<TDBVendorOp_SQLite>());
    list.push_back(std::make_unique<TDBVendorOp_IB_FB>());
    list.push_back(std::make_unique<TDBVendorOp_MSJet>());
    list.push_back(std::make_unique<TDBVendorOp_PostgreSQL72>());
    list.push_back(std::make_unique<TDBVendorOp_PostgreSQL>());
    list.push_back(std::make_unique<TDBVendorOp_MySQL>(false));
    list.push_back(std::make_unique<TDBVendorOp_MySQL>(true));
    list.push_back(std::make_unique<TDBVendorOp_Informix>());
    list.push_back(std::make_unique<TDBVendorOp_Sybase>());
    list.push_back(std::make_unique<TDBVendorOp_SQLServerCE>());
    list.push_back(std::make_unique<TDBVendorOp_SQLServer>());
    list.push_back(std::make_unique<TDBVendorOp_DB2>());
    list.push_back(std::make_unique<TDBVendorOp_DB2_AS400>());
    list.push_back(std::make_unique<TDBVendorOp_Oracle>());
    return list;
}

std::unique_ptr<TDBVendorOp> ChooseVendorOp(TKdExConnection& connection)
{
    auto candidates = CreateDialectCandidates();
    // Walking from the back means Oracle is tried first and the generic dialect last. So each
    // variant listed after its relative is asked before it: MySQL(true) before MySQL(false),
    // PostgreSQL before PostgreSQL72, SQL Server before Compact, and Db2 for IBM i before Db2. The
    // winner is moved out of the vector, and every other candidate is destroyed with the vector
    // when the function returns.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
        if ((*it)->ValidateDriver(connection)) return std::move(*it);
    // Not reached: the generic dialect at the front accepts every connection.
    return std::make_unique<TDBVendorOp>();
}

} // namespace kdn2
