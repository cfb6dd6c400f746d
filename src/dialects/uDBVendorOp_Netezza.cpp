// Netezza recognition, catalog lists from the ODBC views, schemas and row limits.
#include "dialects/uDBVendorOp_Netezza.h"

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

// Netezza's system schema is DEFINITION_SCHEMA; the ODBC views restricted to the current catalog.
constexpr std::string_view kTables = "DEFINITION_SCHEMA._V_ODBC_TABLES1";
// Every query below also filters both views with TABLE_CAT = CURRENT_CATALOG, so objects of other
// catalogs never appear.
constexpr std::string_view kColumns = "DEFINITION_SCHEMA._V_ODBC_COLUMNS1";

// Catalog values are read by the alias each query gives them (TABLE_SCHEMA, SCHEMA_NAME,
// COLUMN_COMMENT), so a query's "as" names and these lookups must change together.
std::string Text(const TDataSet& ds, const std::string& name) { return ds.FieldByName(name).AsString(); }

} // namespace

bool TDBVendorOp_Netezza::ValidateDriver(TKdExConnection& connection)
{
    // The check is an upper-cased substring test, so any RDBMS name containing "netezza" in any
    // case matches, and the log line is written only on a match.
    if (UpperCase(GetRDBMSName(connection)).find("NETEZZA") == std::string::npos) return false;
    connection.Log().Write("DB : IBM PureData System for Analytics (Netezza)", llInfo);
    return true;
}

bool TDBVendorOp_Netezza::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Only these five functions report support. Indexes, procedures, foreign keys, constraints and
    // triggers are answered below with empty lists instead of being read.
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema:
    case dbfExplain:
    case dbfSetComment:
    case dbfToRowLimitQuery: return true;
    default: return false;
    }
}

TStringList TDBVendorOp_Netezza::CreateSchemaList(TKdExConnection& connection)
{
    TStringList list;
    // The union adds CURRENT_SCHEMA even when it owns no table, and union drops duplicates, so the
    // current schema appears exactly once in the sorted list.
    auto ds =
        connection.CreateResultSet_Meta("select distinct TABLE_SCHEM as TABLE_SCHEMA from " + std::string(kTables) +
                                        " where TABLE_CAT = CURRENT_CATALOG union select CURRENT_SCHEMA order "
                                        "by TABLE_SCHEMA");
    for (; !ds->Eof(); ds->Next()) list.push_back(Text(*ds, "TABLE_SCHEMA"));
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_Netezza::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                              const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        auto ds = connection.CreateResultSet_Meta(
            "select TABLE_SCHEM as TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, TYPE_NAME, COLUMN_SIZE, DECIMAL_DIGITS, "
            "NULLABLE, COLUMN_DEF from " +
            std::string(kColumns) + " where TABLE_CAT = CURRENT_CATALOG and TABLE_SCHEM=" + QuoteLiteral(schema) +
            " and TABLE_NAME=" + QuoteLiteral(table) + " order by ORDINAL_POSITION");
        auto list = std::make_unique<TColumnList>();
        for (; !ds->Eof(); ds->Next()) {
            const std::string typeName = Text(*ds, "TYPE_NAME");
            std::string type = typeName;
            // Types outside the two branches keep size 0 and scale -1 and show their bare name;
            // for example, INTEGER stays "INTEGER".
            int size = 0, scale = -1;
            const std::string upper = UpperCase(typeName);
            // The type name is compared upper-cased but shown as the server spelled it. For
            // example, varchar with COLUMN_SIZE 20 becomes "varchar(20)", and NUMERIC with size 10
            // and digits 2 becomes "NUMERIC(10,2)".
            if (upper == "VARCHAR" || upper == "NVARCHAR" || upper == "CHAR" || upper == "NCHAR") {
                size = StrToInt(Text(*ds, "COLUMN_SIZE"));
                type = typeName + "(" + std::to_string(size) + ")";
            } else if (upper == "NUMERIC") {
                size = StrToInt(Text(*ds, "COLUMN_SIZE"));
                scale = StrToInt(Text(*ds, "DECIMAL_DIGITS"));
                type = typeName + "(" + std::to_string(size) + "," + std::to_string(scale) + ")";
            }
            // For example, the default 'abc'::VARCHAR is cut at the first "::" to 'abc', keeping
            // the quotes. Defaults that do not start with a quote are kept whole.
            std::string def = Text(*ds, "COLUMN_DEF");
            // A typed literal ('abc'::VARCHAR) is shown as its quoted text.
            if (!def.empty() && def[0] == '\'' && def.find("::") != std::string::npos) def.resize(def.find("::"));
            // The column is marked NOT NULL only when NULLABLE reads exactly "0". The display size
            // is passed as the text of the same number.
            list->AddColumnInfo(Text(*ds, "COLUMN_NAME"), type, ftUnknown, std::to_string(size), size, scale,
                                Text(*ds, "NULLABLE") == "0", def, false, "", "");
        }
        // When no rows come back, the generic driver-based details from the base class answer
        // instead of an empty list. The primary key is attached only to a non-empty list.
        if (list->Count() > 0) {
            list->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
            return list;
        }
    } catch (const EDbError& e) {
        // Releases without _V_RELATION_COLUMN or a user who may not read it: the driver's details answer instead.
        if (!OdbcCatalogGap(connection, e, "Netezza columns of " + sFullTableName)) throw;
    }
    return TDBVendorOp::CreateTableColumnDetailList(connection, sFullTableName);
}

// This returns empty text for every table, so the column lists built above carry no primary key.
std::string TDBVendorOp_Netezza::GetTablePrimaryKey(TKdExConnection&, const std::string&) { return ""; }

std::unique_ptr<TIndexList> TDBVendorOp_Netezza::CreateIndexList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TIndexList>();
}

std::unique_ptr<TProcList> TDBVendorOp_Netezza::CreateProcedureList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TProcList>(false);
}

std::unique_ptr<TSPParamList> TDBVendorOp_Netezza::CreateProcedureParameterList(TKdExConnection&, const std::string&,
                                                                                const std::string&)
{
    return std::make_unique<TSPParamList>();
}

std::unique_ptr<TSPParamListOverloads> TDBVendorOp_Netezza::CreateProcedureParameterListAll(TKdExConnection&,
                                                                                            const std::string&)
{
    return std::make_unique<TSPParamListOverloads>();
}

std::unique_ptr<TFKList> TDBVendorOp_Netezza::CreateFkList(TKdExConnection&, const std::string&, const std::string&)
{
    return std::make_unique<TFKList>();
}

std::unique_ptr<TConstraintList> TDBVendorOp_Netezza::CreateConstraintList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TConstraintList>();
}

std::unique_ptr<TTriggerList> TDBVendorOp_Netezza::CreateTriggerList(TKdExConnection&, const std::string&)
{
    return std::make_unique<TTriggerList>();
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_Netezza::CreateTableCommentList(TKdExConnection& connection,
                                                                                const std::string& sSchema)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    // When sSchema is empty, the schema condition is left out entirely and every schema of the
    // current catalog is listed. Each entry's key is the full name built by SafedFullObjectName.
    auto ds = connection.CreateResultSet_Meta(
        "select TABLE_SCHEM as SCHEMA_NAME, TABLE_NAME, REMARKS as TABLE_COMMENT from " + std::string(kTables) +
        " where TABLE_CAT = CURRENT_CATALOG and " +
        (sSchema.empty() ? std::string() : "TABLE_SCHEM=" + QuoteLiteral(sSchema) + " and ") +
        "REMARKS is not null order by TABLE_SCHEM, TABLE_NAME");
    for (; !ds->Eof(); ds->Next())
        dictionary->Put(connection.SafedFullObjectName(Text(*ds, "SCHEMA_NAME"), Text(*ds, "TABLE_NAME")),
                        Text(*ds, "TABLE_COMMENT"));
    return dictionary;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_Netezza::CreateTableColumnComment(TKdExConnection& connection,
                                                                                  const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    auto dictionary = std::make_unique<TCommentDictionary>();
    auto ds = connection.CreateResultSet_Meta(
        "select TABLE_SCHEM as TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, REMARKS as COLUMN_COMMENT from " +
        std::string(kColumns) + " where TABLE_CAT = CURRENT_CATALOG and TABLE_SCHEM = " + QuoteLiteral(schema) +
        " and TABLE_NAME=" + QuoteLiteral(table) + " and REMARKS is not null order by ORDINAL_POSITION");
    // The dictionary is keyed by bare column name, and only columns whose REMARKS is not null get
    // an entry.
    for (; !ds->Eof(); ds->Next()) dictionary->Put(Text(*ds, "COLUMN_NAME"), Text(*ds, "COLUMN_COMMENT"));
    return dictionary;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_Netezza::CreateObjectList(TKdExConnection& connection,
                                                                     const std::string& sSchema)
{
    return TDBVendorOp::CreateObjectList(connection, sSchema);
}

std::unique_ptr<TDBObjectList> TDBVendorOp_Netezza::CreateAdminObjectList(TKdExConnection& connection)
{
    return TDBVendorOp::CreateAdminObjectList(connection);
}

TStringList TDBVendorOp_Netezza::CreateExtendPropertyList(TKdExConnection&, const std::string&, const std::string&)
{
    return {};
}

std::string TDBVendorOp_Netezza::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                           const std::string& sObjectType, const std::string& sOverloadId)
{
    return TDBVendorOp::GetSource(connection, sFullObjectName, sObjectType, sOverloadId);
}

std::string TDBVendorOp_Netezza::NormalizeTableName(TKdExConnection& connection,
                                                    const std::string& sIncompleteTableName)
{
    // A name that already holds a dot is taken as schema-qualified and returned unchanged, with no
    // check that it exists.
    if (sIncompleteTableName.find('.') != std::string::npos) return sIncompleteTableName;
    const std::string schema = GetCurrentSchema(connection);
    // The spellings are tried in order: as given, then lower case, then upper case. For example,
    // "Orders" tries Orders, orders and ORDERS in the current schema, and the first one that can
    // be queried wins.
    for (const std::string& form :
         {sIncompleteTableName, LowerCase(sIncompleteTableName), UpperCase(sIncompleteTableName)}) {
        const std::string full = connection.SafedFullObjectName(schema, form);
        try {
            // With "where 0=1" the probe returns no rows, so it only proves that the name resolves
            // and may be read; the result set is dropped at once.
            connection.CreateResultSet_Meta("select * from " + full + " where 0=1");
            return full;
        } catch (const EDbError& e) {
            // The spelling names no table (42S02) or one the user may not read: the next spelling may name it.
            if (OdbcErrorKind(connection, e) == TDbErrorKind::Other) throw;
        }
    }
    // When no spelling resolves, the caller gets the input back unqualified rather than an error.
    return sIncompleteTableName;
}

std::string TDBVendorOp_Netezza::GetCurrentSchema(TKdExConnection& connection)
{
    return connection.Query1("select CURRENT_SCHEMA");
}

void TDBVendorOp_Netezza::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // Embedded double quotes are doubled, so a"b becomes set schema "a""b". The quoting also keeps
    // the name's case as given.
    connection.ExecuteSQL("set schema  \"" + ReplaceTextAll(sSchemaName, "\"", "\"\"") + "\"");
}

TStringList TDBVendorOp_Netezza::CreateOmittedSchemaList(TKdExConnection& connection)
{
    // The current schema is the only one listed as omitted, while IsOmittableSchema answers false
    // for every name.
    return {GetCurrentSchema(connection)};
}

bool TDBVendorOp_Netezza::IsOmittableSchema(TKdExConnection&, const std::string&)
{
    // No schema is known to be left out of names.
    return false;
}

bool TDBVendorOp_Netezza::IsRowLimitQuery(const std::string& sSql)
{
    // The query counts as already limited when FindSqlKeyword returns a position above zero for
    // LIMIT.
    return FindSqlKeyword(sSql, "LIMIT", false, false) > 0;
}

std::string TDBVendorOp_Netezza::ToRowLimitQuery(const std::string& sSql, int nLimit)
{
    // A trailing ";" or line comment would swallow or end the clause appended after it.
    std::string sql = sSql;
    while (!sql.empty() && (static_cast<unsigned char>(sql.back()) <= ' ' || sql.back() == ';')) sql.pop_back();
    return sql + "\r\nlimit " + std::to_string(nLimit);
}

} // namespace kdn2
