// The dialect of PostgreSQL servers without schemas: recognition by a pg_tables probe (no session set-up), the old
// system catalogue read directly, isolation statements and the splitter's PostgreSQL rules.
#pragma once

#include "connection/uDBVendorOp.h"
#include "dialects/uDBVendorOp_PostgreSQL.h"

namespace kdn2 {

// PostgreSQL 7.2 and other servers without schemas; not a kind of TDBVendorOp_PostgreSQL. A table is named by its
// relation name alone; a name between double quotes loses them before every catalogue query.
class TDBVendorOp_PostgreSQL72 : public TDBVendorOp {
public:
    // Accepts an internal PostgreSQL (not Redshift) back end, a provider naming POSTGRE or a "DBMS Name" naming
    // POSTGRESQL, when the server answers "select tablename from pg_tables where 0=1".
    bool ValidateDriver(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // Always empty: the catalogue has no schemas.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // The base column list with the catalogue's type names, lengths and not-null flags; never raises for the
    // catalogue part.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // Never raises: the list as far as it was read.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // The provider's list when the catalogue query fails.
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName) override;
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    bool IsRowLimitQuery(const std::string& sSql) override;
    bool IsAsyncSupport() override { return false; }
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    bool TruncateEndsTransaction(TKdExConnection& /*connection*/) override { return true; }
    TScriptDialect ScriptRules() override { return PostgreSqlScriptRules(TDBVendorOp::ScriptRules()); }
};

} // namespace kdn2
