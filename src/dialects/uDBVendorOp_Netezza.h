// The Netezza dialect: recognition, schemas, column details and comments from the ODBC catalog views of the current
// catalog, the current schema and its change, and row limits; keys, indexes, routines and triggers are not read.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// IBM PureData System for Analytics (Netezza).
class TDBVendorOp_Netezza : public TDBVendorOp {
public:
    TDBVendorOp_Netezza() { m_ciCaseIdentifier = ciLower; }
    // Accepts a DBMS product name naming NETEZZA.
    bool ValidateDriver(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // The schemas of the current catalog's tables and the current schema.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // From the ODBC column view; the provider's details when the view fails or does not know the table.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(TKdExConnection& connection,
                                                               const std::string& sFullProcedureName,
                                                               const std::string& sOverloadId) override;
    // No overload at all.
    std::unique_ptr<TSPParamListOverloads> CreateProcedureParameterListAll(
        TKdExConnection& connection, const std::string& sFullProcedureName) override;
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    // Commented tables of one schema, or of every schema for '', keyed by quoted full name.
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    std::unique_ptr<TDBObjectList> CreateObjectList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection) override;
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // A bare name completed with the current schema in the first of its typed, lower and upper case that opens.
    std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName) override;
    // "select CURRENT_SCHEMA"
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // set schema  "name"
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    TStringList CreateOmittedSchemaList(TKdExConnection& connection) override;
    bool IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema) override;
    bool IsRowLimitQuery(const std::string& sSql) override;
    // The statement without a trailing ";", then "limit n" on a line of its own.
    std::string ToRowLimitQuery(const std::string& sSql, int nLimit) override;
    bool IsAsyncSupport() override { return true; }
    TCaseIdentifier CaseIdentifier() override { return ciLower; }
};

} // namespace kdn2
