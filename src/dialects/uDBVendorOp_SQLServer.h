// The SQL Server dialect: recognition (no session set-up), catalog lists from the sys views above version 8 and
// from INFORMATION_SCHEMA and the old system tables up to it, comments as MS_Description, object sources, identity
// insertion, bracket quoting, TOP and the convert() literals.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

class TDataSet;

// Microsoft SQL Server.
class TDBVendorOp_SQLServer : public TDBVendorOp {
public:
    // Accepts the internal SQL Server provider (not Compact), the providers SQLOLEDB and SQLNCLI, and a Microsoft
    // "DBMS Name" naming SQL Server without Compact. Sends nothing.
    bool ValidateDriver(TKdExConnection& connection) override;
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // The provider's list over ADO/ODBC; otherwise the schemas of the catalog.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // The provider's list over ADO/ODBC; otherwise tables, views (always) and synonyms of one schema or all.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Column details of every table of the schema, with their primary keys read in one query where it works.
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& connection,
                                                                                  const std::string& sSchemaName,
                                                                                  bool bEnumSysTable,
                                                                                  bool bEnumView) override;
    // From the key constraint; when that query fails, from the index list, then (ADO/ODBC) from the provider.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The provider's list over ADO/ODBC when it has entries; otherwise sys.indexes, falling back to the provider.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // The provider's list with the ";<group>" suffix cut from each name.
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    // The provider's list; when it is empty, the routine's result and columns from INFORMATION_SCHEMA.
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(TKdExConnection& connection,
                                                               const std::string& sFullProcedureName,
                                                               const std::string& sOverloadId) override;
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    // Primary key, unique and check constraints; the provider's list when the catalog query fails.
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    // Full table name to MS_Description of the tables and views of one schema ('' for all); never raises.
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    // Column name to MS_Description; never raises.
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    // Adds or updates MS_Description of a table, else of a view.
    void SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                         const std::string& sComment) override;
    void SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                               const std::string& sColumnName, const std::string& sComment) override;
    // Domains, routine parameters and constraints of one schema ('' for all).
    std::unique_ptr<TDBObjectList> CreateObjectList(TKdExConnection& connection, const std::string& sSchema) override;
    // Users, roles and logins; a list the user may not read is left out.
    std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection) override;
    // "name=value" lines: the object's catalog row, then its extended properties.
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullObjectName,
                                         const std::string& sObjectType) override;
    // CREATE TABLE text for "TABLE"; the stored source (syscomments) of anything else.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // SCHEMA_NAME() above version 8; "dbo" up to it and whenever the query fails.
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // Changing the schema is not supported (raises).
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    // A top-level TOP.
    bool IsRowLimitQuery(const std::string& sSql) override;
    // Identifiers are quoted with square brackets.
    std::string QuoteCharStart() override { return "["; }
    std::string QuoteCharEnd() override { return "]"; }
    // The base rule, except for the names in NoQuotedList.
    std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                    const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                    bool bCaseSencitive) override;
    // convert(Date,'yyyymmdd',112)
    std::string DateToExpression(const TDateTimeValue& value) override;
    // convert(Time,'hh:mm:ss:zzz',14)
    std::string TimeToExpression(const TDateTimeValue& value) override;
    // convert(DateTime,'yyyy-mm-dd hh:mm:ss.zzz',21)
    std::string DateTimeToExpression(const TDateTimeValue& value) override;
    // 0x followed by upper-case hexadecimal digits.
    std::string BinaryToExpression(const TBytes& bytes) override;

    // By major version: 2000 up to 8 (or no number), 2005, 2008, 2016 from 11 on.
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    // Multi-row INSERT from SQL Server 2008 on.
    std::unique_ptr<TKdExBatchExecute> CreateMultiRowInsert(TKdExConnection& connection,
                                                            const std::string& sFullTableName,
                                                            const TColumnList& columns, int nBatchSize,
                                                            const std::string& sInsertSql) override;
    // Rows the multi-row INSERT does not take (before 2008, one row a batch) go one statement at a time.
    bool TakesParameterArrays() const override { return false; }
    bool HasIdentityColumn(TKdExConnection& connection, const std::string& sFullTableName) override;
    // "set IDENTITY_INSERT <table> on|off" when the table has an identity column; the one switch the CSV import
    // and the restore from temporary tables use.
    bool SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bOn) override;
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        rules.DollarQuotes = false;
        rules.OutputGivesRows = true;
        rules.MergeKeepsSemicolon = true;
        return rules;
    }
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "select * into " + sBackupTable + " from " + sTable;
    }

    // Names that need no quoting; empty after construction.
    TStringList NoQuotedList;

private:
    // True above version 8: the sys catalog views exist.
    bool IsNewCatalog(TKdExConnection& connection);
    // The schema of a full name, the current schema when it has none.
    void SplitWithCurrentSchema(TKdExConnection& connection, const std::string& sFullName, std::string& sSchema,
                                std::string& sName);
    // The column details query of one table, or of the whole schema (table name first) when sTable is empty.
    std::string ColumnQuery(bool bNewCatalog, const std::string& sSchema, const std::string* sTable);
    // Tries the four add/update statements for a table, then a view; raises sFailure with the last message.
    void SetDescription(TKdExConnection& connection, const std::string& sFullTableName, const std::string& sComment,
                        const std::string& sColumnTail, const std::string& sFailure);
};

// The comment value of a field: binary values are UTF-16LE text (as sql_variant reaches some drivers).
std::string SqlServerCommentValue(const TDataSet& dataSet, const std::string& sFieldName);
// "TOP" at the top level of the statement (SQL Server and Sybase).
bool HasTopLevelTop(const std::string& sSql);

} // namespace kdn2
