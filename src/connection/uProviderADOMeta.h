// The ADO provider's nine metadata operations, read from OLE DB schema rowsets of a schema source.
#pragma once

#include <memory>
#include <string>

#include "connection/uKdExMetadata.h"
#include "connection/uProviderADOSchema.h"

namespace kdn2 {

class TKdExConnection;

// The metadata lists of a connection from its schema rowsets. Full names are split and built by the connection.
class TKdADOMetadata {
public:
    TKdADOMetadata(TKdExConnection& connection, TADOSchemaSource& source) : m_Connection(connection), m_Source(source)
    {
    }

    // Schema names, a repeat in a row listed once; an error gives the empty list.
    TStringList CreateSchemaList();
    std::unique_ptr<TTableList> CreateTableList(const std::string& sSchema, bool bEnumSysTable, bool bEnumView);
    // The dialect's column list, unchanged.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(const std::string& sFullTableName);
    // Key columns joined by ",", in key order; a failing rowset gives no key (a partial one would be wrong).
    std::string GetTablePrimaryKey(const std::string& sFullTableName);
    std::unique_ptr<TIndexList> CreateIndexList(const std::string& sFullTableName);
    // An error ends the list; the entries read so far stay.
    std::unique_ptr<TProcList> CreateProcedureList(const std::string& sSchema);
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(const std::string& sFullProcedureName);
    // A failing rowset gives no keys (a key cut short would name the wrong columns).
    std::unique_ptr<TFKList> CreateFkList(const std::string& sPkFullTableName, const std::string& sFkFullTableName);
    std::unique_ptr<TConstraintList> CreateConstraintList() { return std::make_unique<TConstraintList>(); }

private:
    TKdExConnection& m_Connection;
    TADOSchemaSource& m_Source;
};

} // namespace kdn2
