// The Oracle dialect: recognition, the national-language and option session settings, the data-dictionary prefix
// and the feature answers, isolation statements, truncation and DATE as a date-time; the catalogue lists over the
// dictionary views, error positions, DBMS_OUTPUT and the small operations.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// The message of a wrong line of the OracleSessionParams setting; the line and the server's message follow.
inline constexpr std::string_view kOracleSessionParamsError =
    "オプションダイアログで指定されたパラメータに誤りがあります";

// Oracle Database.
class TDBVendorOp_Oracle : public TDBVendorOp {
public:
    // Accepts the internal Oracle provider, Oracle's and Microsoft's OLE DB providers and any "DBMS Name" naming
    // Oracle; sets up the session and chooses the dictionary prefix. Raises on a wrong OracleSessionParams line.
    bool ValidateDriver(TKdExConnection& connection) override;
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // READ COMMITTED or SERIALIZABLE, the two levels Oracle has: a lower level asks for the one above it.
    std::string IsolationStatement(TDBIsolationLebel level) override;
    bool TruncateEndsTransaction(TKdExConnection& /*connection*/) override { return true; }
    // Over ADO TRUNCATE is DDL the provider must run itself.
    bool TruncateBypassesCommand() override { return true; }
    bool DateHoldsTime() const override { return true; }
    // EXPLAIN PLAN fills the plan table; "$$" is no quote; a routine's text ends with a "/" line.
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        rules.ExplainGivesRows = false;
        rules.DollarQuotes = false;
        rules.SlashEndsRoutine = true;
        return rules;
    }
    // A dropped table would otherwise stay in the recycle bin.
    std::string DropTableStatement(const std::string& sTable) const override
    {
        return "drop table " + sTable + " purge";
    }

    // -- Schemas, tables and columns (uDBVendorOp_OracleCatalog.cpp) --
    // The users of the database and PUBLIC, sorted by the server.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // Tables, synonyms and (with bEnumView) views and materialized views; SYS and SYSTEM objects are left out from
    // version 10 on unless bEnumSysTable.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // The columns of a table or view, or of the target of a private synonym, with the primary key.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Every table's columns of one schema in two queries; raises, having freed everything, on a failure.
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& connection,
                                                                                  const std::string& sSchemaName,
                                                                                  bool bEnumSysTable,
                                                                                  bool bEnumView) override;
    // The current schema, when known, and PUBLIC.
    TStringList CreateOmittedSchemaList(TKdExConnection& connection) override;

    // -- Keys, indexes, constraints and triggers (uDBVendorOp_OracleCatalog.cpp) --
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The primary-key index first; below version 9 the provider's list.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // Names are matched as given (no completion of an empty schema); the provider's list when the query fails.
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;

    // -- Comments, synonyms, object lists and properties (uDBVendorOp_OracleObjects.cpp) --
    std::unique_ptr<TPublicSynonymList> CreatePublicSynonymList(TKdExConnection& connection) override;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    std::unique_ptr<TDBObjectList> CreateObjectList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection) override;
    // "COLUMN=value" lines of the object's catalogue row; empty when the view cannot be read.
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;

    // -- Procedures and their parameters (uDBVendorOp_OracleProcs.cpp) --
    // Standalone routines and package members (PKG.MEMBER), one entry per name; the provider's list on a failure.
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    // The parameters of the first overload; the provider's list when it has any.
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(TKdExConnection& connection,
                                                               const std::string& sFullProcedureName,
                                                               const std::string& sOverloadId) override;
    // One list per overload, never none.
    std::unique_ptr<TSPParamListOverloads> CreateProcedureParameterListAll(
        TKdExConnection& connection, const std::string& sFullProcedureName) override;

    // -- Object sources (uDBVendorOp_OracleSource.cpp) --
    // DBMS_METADATA from version 9 for the types it serves, else (and when it fails) the dictionary's own texts.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // The DBMS_METADATA text of an object, through DBMS_OUTPUT on the ODBC kind or after an empty answer; raises
    // when the server refuses.
    virtual std::string GetSource_FromMetadata(TKdExConnection& connection, const std::string& sFullObjectName,
                                               const std::string& sObjectType);
    // The query of a view (a whole CREATE text on the ODBC kind).
    virtual std::string GetViewSource(TKdExConnection& connection, const std::string& sFullViewName);
    std::string GetSynonymSource(TKdExConnection& connection, const std::string& sSynonymName);
    std::string GetSequenceSource(TKdExConnection& connection, const std::string& sFullSequenceName);
    // Never with the password: eight asterisks stand for it.
    std::string GetDatabaseLinkSource(TKdExConnection& connection, const std::string& sFullDBLinkName);
    std::string GetJobSource(TKdExConnection& connection, const std::string& sFullJobName);
    std::string GetProgramSource(TKdExConnection& connection, const std::string& sFullProgramName);
    std::string GetScheduleSource(TKdExConnection& connection, const std::string& sFullScheduleName);
    std::string GetWindowSource(TKdExConnection& connection, const std::string& sFullWindowName);

    // -- Error positions and small operations (uDBVendorOp_OracleSession.cpp) --
    // The position the server names for the failed statement, asking it through a block that only compiles it.
    void GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo) override;
    // The character position (line breaks count two) of the error in sSql; -1 when none is found.
    int ErrorMessageToPos(TKdExConnection& connection, const std::string& sSql, const std::string& sErrorMessage);
    // The next DBMS_OUTPUT line ("NULL" for an empty one); false when the buffer is empty or anything fails.
    bool DbmsOutputGetLine(TKdExConnection& connection, std::string& sMessage);
    // A bare name completed by the schema it is found in (current, PUBLIC, SYS), upper-cased.
    std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName) override;
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    bool IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema) override;
    // The version from the banner's "Release" (the provider's text over ADO).
    std::string GetRDBMSVersion(TKdExConnection& connection) override;
    // Each part of a dotted name judged and quoted by itself.
    std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                    const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                    bool bCaseSencitive) override;
    // HEXTORAW('00ABFF').
    std::string BinaryToExpression(const TBytes& bytes) override;
    // Days until the user's password expires; infinity when it never does.
    double PasswordExpiredDays(TKdExConnection& connection);
    // Appends the Oracle homes of the machine: the environment's ORACLE_HOME when set (no registry here).
    static void ListupOracleHome(TStringList& ss);

private:
    // The owner and name of a full name, upper-cased first when asked; an empty owner completed with the current
    // schema when asked.
    void SplitName(TKdExConnection& connection, const std::string& sFullName, bool bUpper, bool bComplete,
                   std::string& sOwner, std::string& sName);
    // The dictionary's source lines of a PL/SQL unit or other object with its CREATE head.
    std::string GetDictionarySource(TKdExConnection& connection, const std::string& sFullObjectName,
                                    const std::string& sObjectType);
    // Runs a block that writes a text into DBMS_OUTPUT (on the provider itself with bOnProvider) and gives the
    // lines read back, joined.
    std::string RunOutputBlock(TKdExConnection& connection, const std::string& sBlock, bool bOnProvider);
    // Schema, object and member of a procedure name, resolved against the dictionary.
    void ResolveProcedureName(TKdExConnection& connection, const std::string& sFullProcedureName, std::string& sSchema,
                              std::string& sObject, std::string& sMember);
    // The NLS variables of the environment as "alter session" statements (internal provider only).
    void SetNlsSession(TKdExConnection& connection);
    // One statement per line of OracleSessionParams that has a value.
    void SetOptionSessionParams(TKdExConnection& connection);
};

} // namespace kdn2
