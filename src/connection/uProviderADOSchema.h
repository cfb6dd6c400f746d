// Schema rowsets of the ADO provider: the OLE DB rowsets its metadata operations read, and the adapter that makes
// them from the ODBC catalog functions (OLE DB names, ADO type codes, OLE DB parameter kinds).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbaccess/uDataSet.h"
#include "dbaccess/uDbAccess.h"

namespace kdn2 {

// The schema rowsets the metadata operations open.
enum TADOSchemaKind {
    siSchemata,
    siTables,
    siPrimaryKeys,
    siIndexes,
    siProcedures,
    siProcedureParameters,
    siForeignKeys
};

// One value per leading restriction column in OLE DB's order; nullopt leaves the column unrestricted.
using TADORestrictions = std::vector<std::optional<std::string>>;

// Where the schema rowsets come from: the driver, or a fixture in tests.
class TADOSchemaSource {
public:
    virtual ~TADOSchemaSource() = default;
    // The rows of a schema rowset with OLE DB's column names; raises when the rowset cannot be opened.
    virtual std::unique_ptr<TDataSet> OpenSchema(TADOSchemaKind kind, const TADORestrictions& restrictions) = 0;
};

// The rowsets from the ODBC catalog functions of an open ODBC connection. The indexes rowset needs its fifth
// restriction (the table), as SQLStatistics does.
class TADOSchemaFromOdbc : public TADOSchemaSource {
public:
    explicit TADOSchemaFromOdbc(TDbConnection& db) : m_Db(db) {}
    std::unique_ptr<TDataSet> OpenSchema(TADOSchemaKind kind, const TADORestrictions& restrictions) override;

private:
    TDbConnection& m_Db;
};

// The ADO data type code of an ODBC SQL type (SQL_WVARCHAR -9 gives adVarWChar 202 ...).
int OdbcSqlTypeToAdoType(int sqlType);
// The OLE DB parameter kind of an ODBC procedure-column kind: input 1, input-output 2, output 4 gives 3, return
// value 5 gives 4; a result column (3) is no parameter and gives -1; unknown gives 0.
int OdbcColumnTypeToOleDbParameterType(int columnType);

} // namespace kdn2
