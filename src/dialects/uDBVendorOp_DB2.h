// The Db2 dialect: recognition (no session set-up; the IBM i probe tells the two Db2 dialects apart), the SYSCAT
// catalogue lists, object sources, the current schema, the row-limit test and the time and binary literals. The
// isolation statements, the information-message filter and the emptying of a table TRUNCATE could not empty.
#pragma once

#include <span>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

class TDataSet;

// The probe that only a Db2 for IBM i server answers.
inline constexpr std::string_view kDb2ForIbmiProbe = "select count(*) from QSYS2.SYSTABLES";

// IBM Db2 with the SYSCAT catalogue. A catalogue query that fails answers through the generic operation (mostly the
// provider's own metadata), so a list never fails because one catalogue view is missing.
class TDBVendorOp_DB2 : public TDBVendorOp {
public:
    // Accepts the internal Db2 provider when the IBM i probe fails, the provider IBMDADB2 (without a log line) and
    // a "DBMS Name" holding DB2.
    bool ValidateDriver(TKdExConnection& connection) override;
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // SYSCAT.SCHEMATA; when that is empty, the schemas of tables, routines and the current schema.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // Tables, aliases and created temporary tables (and views with bEnumView); system schemas are flagged, not left
    // out.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& connection,
                                                                                  const std::string& sSchemaName,
                                                                                  bool bEnumSysTable,
                                                                                  bool bEnumView) override;
    // The columns of the index whose UNIQUERULE is P.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    // From SYSIBM.SQLFOREIGNKEYS; either name may be empty.
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    // Primary key, unique and check constraints.
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    // Indexes, sequences, libraries, packages, table constraints and triggers; a view that fails is skipped.
    std::unique_ptr<TDBObjectList> CreateObjectList(TKdExConnection& connection, const std::string& sSchema) override;
    // Table spaces and roles.
    std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection) override;
    // The catalogue row of one object as "name=value" lines (the binary descriptors left out).
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    // The text of a view, procedure, function or trigger from the catalogue; a table's CREATE TABLE text.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // "current schema"; the user of the connection string when it cannot be read.
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // set current schema "name"
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    // True when the statement has a FETCH FIRST ... ROWS ONLY at its top level.
    bool IsRowLimitQuery(const std::string& sSql) override;
    // TIME 'HH:mm:ss'
    std::string TimeToExpression(const TDateTimeValue& value) override;
    // BX'0AFF'
    std::string BinaryToExpression(const TBytes& bytes) override;

    // -- Operations of the Db2 dialects only --
    // True when the catalogue knows the table (the schema as given, not the current one).
    virtual bool IsTable(TKdExConnection& connection, const std::string& sFullTableName);
    // The full name of the table an index belongs to; empty when the index is unknown.
    virtual std::string IndexToTableName(TKdExConnection& connection, const std::string& sFullIndexName);

    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    // "set current isolation UR|CS|RS|RR".
    std::string IsolationStatement(TDBIsolationLebel level) override;
    // Empties a table whose TRUNCATE failed without logging each row.
    std::string EmptyTableStatement(const std::string& sFullTableName) override
    {
        return "ALTER TABLE " + sFullTableName + " ACTIVATE NOT LOGGED INITIALLY WITH EMPTY TABLE";
    }
    // The CLI driver's warning that a value was truncated on fetch (CLI0005W) says nothing the user can act on.
    bool IsIgnoredInfoMessage(std::string_view sDescription) override;
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "create table " + sBackupTable + " as (select * from " + sTable + ") with data";
    }

    // -- Text steps of the catalogue reading --
    // The key columns of a COLNAMES text without its first sign (ID+NAME, ID-CREATED) joined by ",".
    static std::string ColNamesToCommaText(std::string_view sColNames);
    // Appends the columns of a COLNAMES text (+ID-CREATED+NAME) to the index with their order.
    static void ParseIndexColNames(TIndexInfo& index, std::string_view sColNames);
    // The text of a referential rule code: 0 CASCADE, 1 RESTRICT, 2 SET NULL, 4 SET DEFAULT, else empty.
    static std::string FkRuleToText(int nRule);
    // Reads a CREATE TRIGGER text: turns on the events it names, and sets the UPDATE OF columns and the WHEN
    // condition.
    static void ParseTriggerText(std::string_view sText, TTriggerInfo& trigger);

protected:
    // The two parts of a full name; with bDefaultSchema an empty schema is this dialect's current schema.
    void SplitName(TKdExConnection& connection, const std::string& sFullName, std::string& sSchema, std::string& sName,
                   bool bDefaultSchema);
    // Schema and name joined again for a fallback, each quoted where it needs it.
    static std::string JoinName(TKdExConnection& connection, const std::string& sSchema, const std::string& sName);
    // The name as Db2 stores it: folded up unless it is written with double quotes.
    static std::string FoldName(const std::string& sName);
    // One catalogue column row (COLNAME, TYPENAME, LENGTH, SCALE, NULLS, DEFAULT_VALUE and maybe COMMENTS) added
    // to the list; sizedTypes are the type names written with their length.
    static void AddCatalogColumn(TColumnList& list, const TDataSet& row, std::span<const std::string_view> sizedTypes,
                                 bool bWithComment);
    // Table entries from rows of name, schema and type; viewTypes are the type codes of views.
    static std::unique_ptr<TTableList> ReadTableList(TKdExConnection& connection, const std::string& sSql,
                                                     std::initializer_list<std::string_view> viewTypes,
                                                     std::string_view sMaterializedType);
    // The columns of a column query by the column rule, with the table's primary key.
    std::unique_ptr<TColumnList> ReadColumnDetails(TKdExConnection& connection, const std::string& sSql,
                                                   std::span<const std::string_view> sizedTypes, bool bWithComment,
                                                   const std::string& sFullTableName);
    // "name=value" for every field of the first row ("name=" for each when there is none), but the left-out ones.
    static TStringList FieldLines(TDataSet& dataSet, std::initializer_list<std::string_view> leftOut);
};

// The text of a field of the current row.
std::string Db2Text(const TDataSet& dataSet, const std::string& sFieldName);

} // namespace kdn2
