// The PostgreSQL dialect: recognition of PostgreSQL and Redshift, the session set-up (statement time-out,
// application name, money scale, time zone, read-only transactions, client encoding), the feature answers,
// isolation statements, and the catalogue: schemas, tables, columns, keys, indexes, routines, constraints,
// triggers, partitions, comments, object lists, properties, sources, the search path and name completion.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// Catalogue rows as texts (std::nullopt for NULL) with their column names: one kind of answer for one table, or for
// every table of a schema before it is grouped.
struct TPgRows {
    std::vector<std::string> Columns;
    std::vector<std::vector<std::optional<std::string>>> Rows;
    // Position of a column (ignoring case), -1 when absent.
    int Col(std::string_view name) const;
};

// How PostgreSQL reads a script, on top of the rules it is given; the dialect of servers without schemas reads
// scripts alike.
inline TScriptDialect PostgreSqlScriptRules(TScriptDialect rules)
{
    rules.ReturningGivesRows = true;
    rules.ParamDollarQuotes = true;
    rules.EscapeStrings = true;
    rules.NestedComments = true;
    rules.RoutineBodies = true;
    return rules;
}

// The session settings a script's statements may change that the program follows: the client encoding and whether
// '...' reads backslash escapes (standard_conforming_strings off).
struct TPgScriptSettings {
    std::string Encoding;
    bool StringBackslashes = false;
};

// PostgreSQL with schemas, and Amazon Redshift: lower-case identifiers; "public" needs no quoting.
class TDBVendorOp_PostgreSQL : public TDBVendorOp {
public:
    TDBVendorOp_PostgreSQL() { m_ciCaseIdentifier = ciLower; }

    // Internal provider: accepts a PostgreSQL (not Redshift) back end that answers "show search_path" and sets up
    // the session. Other providers: a provider or "DBMS Name" naming PostgreSQL or Redshift; sets the client
    // encoding only.
    bool ValidateDriver(TKdExConnection& connection) override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    bool IsAsyncSupport() override { return true; }
    TCaseIdentifier CaseIdentifier() override { return ciLower; }
    // PostGIS reads the extended Well-Known Text an export writes ("SRID=4326;POINT(1 2)"), and hex binary too.
    TFieldType SpatialImportType(int /*nSubDataType*/, TFieldType /*binaryType*/) const override { return ftWideMemo; }

    // "set STATEMENT_TIMEOUT to <milliseconds>"; a failure reaches the caller.
    void SetStatementTimeout(TKdExConnection& connection, int nSecond);
    // Sends the statement time-out again with a new value when this dialect set one at connect, so a time-out
    // given after the connection was made reaches the session too.
    void SessionTimeoutChanged(TKdExConnection& connection, int nSecond) override;
    std::string IsolationStatement(TDBIsolationLebel level) override { return StandardIsolationStatement(level); }
    bool TruncateEndsTransaction(TKdExConnection& /*connection*/) override { return true; }
    // '...' takes backslash escapes while the session's standard_conforming_strings is off, as psql reads it.
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = PostgreSqlScriptRules(TDBVendorOp::ScriptRules());
        rules.StringBackslashEscape = m_bStringBackslashes;
        return rules;
    }
    // SET client_encoding, SET NAMES or set_config('client_encoding', ...): the client encoding is set back. A
    // statement that may change standard_conforming_strings has the setting read again.
    void ScriptStarts(TKdExConnection& connection) override;
    void ScriptStatementStarts(TKdExConnection& connection, std::string_view sSql) override;
    std::string ScriptStatementEnded(TKdExConnection& connection, std::string_view sSql) override;
    // SHIFT_JIS_2004, EUC_JIS_2004, SJIS and EUC_JP, whose text is read by the server's own table of them.
    std::optional<TScriptServerSet> ScriptServerSet() const override;
    bool ScriptMaySetServerSet() const override { return true; }
    std::vector<std::string> ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                              const std::vector<std::string>& codes) override;
    // In a database of encoding EUC_JP, whose conversion to UTF8 reads some of its codes as one character (NEC's
    // 0xADF0 and JIS's 0xA2E2 both as "≒"): the table's text columns, whose codes an EUC-JP file keeps both ways.
    std::map<std::string, TScriptServerSet> ServerSetColumns(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    bool ServerSetColumnTakesCodes() const override { return true; }
    std::unique_ptr<TDataSet> OpenExportCodeRows(TKdExConnection& connection, const std::string& sFullTableName,
                                                 const std::string& sOrderBy, const TEncoding& file) override;
    // The declared types under domains (format_type): numeric scale and precision, lengths, fractions of seconds.
    std::vector<TColumnHolds> ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                          const TKdExBatchParams& inserter) override;
    // Moves the sequence of the table's first serial column past the column's highest value.
    void RowsRestored(TKdExConnection& connection, const std::string& sFullTableName) override;

    // -- Schemas, tables and columns --
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // The older column query over pg_attribute and pg_type, for servers where the full one fails.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList_old(TKdExConnection& connection,
                                                                 const std::string& sFullTableName);
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& connection,
                                                                                  const std::string& sSchemaName,
                                                                                  bool bEnumSysTable,
                                                                                  bool bEnumView) override;

    // -- Keys and indexes --
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The key from the primary index's column numbers, for servers whose information_schema query fails.
    std::string GetTablePrimaryKey_old(TKdExConnection& connection, const std::string& sFullTableName);
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;

    // -- Routines, foreign keys, constraints, triggers, partitions --
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TSPParamList> CreateProcedureParameterList(TKdExConnection& connection,
                                                               const std::string& sFullProcedureName,
                                                               const std::string& sOverloadId) override;
    std::unique_ptr<TSPParamListOverloads> CreateProcedureParameterListAll(
        TKdExConnection& connection, const std::string& sFullProcedureName) override;
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    std::unique_ptr<TStringList> CreateChildPartitionList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;

    // -- Comments, object lists, properties, sources --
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
    std::string GetTableSource(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::string GetMaterializedViewSource(TKdExConnection& connection, const std::string& sFullObjectName);
    // The catalogue's CREATE OR REPLACE text of a routine (of its first overload when sOverloadId is empty).
    std::string GetProcedureSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                   const std::string& sOverloadId);

    // -- Schema, names, row limits, error positions, literals --
    void GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo) override;
    std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName) override;
    // By the server's own reading of the name (to_regclass).
    std::optional<std::pair<std::string, std::string>> ResolveTableName(TKdExConnection& connection,
                                                                        const std::string& sTypedName) override;
    // By the server's own reading of the name (to_regnamespace): unquoted folds to lower case.
    std::optional<std::string> ResolveSchemaName(TKdExConnection& connection, const std::string& sTypedName) override;
    // Exactly: "Parent" and parent are two tables.
    std::string CatalogNameKey(TKdExConnection& /*connection*/, std::string_view sName) override
    {
        return std::string(sName);
    }
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    TStringList CreateOmittedSchemaList(TKdExConnection& connection) override;
    bool IsOmittableSchema(TKdExConnection& connection, const std::string& sSchema) override;
    bool IsRowLimitQuery(const std::string& sSql) override;
    std::string ToRowLimitQuery(const std::string& sSql, int nLimit) override;
    std::string SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                    const std::string& sQuoteCharStart, const std::string& sQuoteCharEnd,
                                    bool bCaseSencitive) override;
    std::string BinaryToExpression(const TBytes& bytes) override;

    // Drops the schema-wide rows and the search path read so far.
    void ClearCatalogCache() override;
    // The server's own version setting ("15.18"), read once: psqlODBC reports a rendering of its own ("15.0.18").
    std::string GetRDBMSVersion(TKdExConnection& connection) override;

    // The schemas of "show search_path" in search order, "$user" replaced by the session's user as the server
    // spells it; read again only after the connection ran another statement.
    TStringList SearchPathSchemas(TKdExConnection& connection);

    // Indexes, constraints, triggers, properties and spatial columns are read for a whole schema at the first
    // request for one of its tables and answered from there; off, every request sends the per-table query.
    bool UseSchemaWideCatalog = true;

    TStringList NoQuotedList{"public"};

private:
    // The rows of one kind for one table: from the schema-wide rows of that kind (read once per schema with
    // schemaSql) when they can be had, else from tableSql. Errors of tableSql propagate. A kind a document asks for
    // once per table is bHandOver: each table's rows leave the cache at its first request, and a table asked again
    // is read with tableSql.
    TPgRows KindRows(TKdExConnection& connection, const std::string& kind, const std::string& schema,
                     const std::string& table, const std::string& tableColumn,
                     const std::function<std::string()>& schemaSql, const std::function<std::string()>& tableSql,
                     bool bHandOver = false);
    // The pg_views rows of one view, with its check_option.
    TPgRows ViewRows(TKdExConnection& connection, const std::string& schema, const std::string& view);
    // The column rows of one table (per-table query) or of a schema (table empty), with the interval fallback.
    TPgRows ColumnRows(TKdExConnection& connection, const std::string& schema, const std::string& table);
    // The same rows handed to read as they stream; read is called again, from the start, when the query is retried.
    void ReadColumnRows(TKdExConnection& connection, const std::string& schema, const std::string& table,
                        const std::function<void(TDataSet&)>& read);
    // Adds one column row by the row rule; spatial types completed when schema is given.
    void AddColumnRow(TKdExConnection& connection, TColumnList& list, const TPgRows& rows, size_t row,
                      const std::string& schema, const std::string& table, bool bSpatial);
    // "geometry(POINT,4326)" and the like for a spatial column; the type text unchanged otherwise.
    std::string SpatialType(TKdExConnection& connection, const std::string& sType, const std::string& schema,
                            const std::string& table, const std::string& column);
    // Primary keys of every table of a schema by table name; nullopt when no query gives them.
    std::optional<std::map<std::string, std::string>> SchemaPrimaryKeys(TKdExConnection& connection,
                                                                        const std::string& schema);
    // The empty schema replaced by the current one.
    std::string DefaultSchema(TKdExConnection& connection, const std::string& schema);

    // Grouped rows by kind and schema; a kind whose schema-wide query failed is kept with Failed set.
    struct TSchemaRows {
        bool Failed = false;
        std::vector<std::string> Columns;
        std::map<std::string, TPgRows> ByTable;
        // The tables whose rows were handed over and left the cache.
        std::set<std::string> HandedOver;
    };
    std::optional<std::string> m_sServerVersion;
    std::map<std::string, TSchemaRows> m_SchemaRows;
    std::map<std::string, std::map<std::string, std::string>> m_SchemaPrimaryKeys;
    TStringList m_SearchPath;
    int64_t m_nSearchPath_ExecSqlCount = -1;

    // The money scale of the server's currency: minor units in one unit.
    void SetMoneyScale(TKdExConnection& connection);
    // This machine's zone for a session whose zone is the server's own and UTC in all but name.
    void SetTimeZone(TKdExConnection& connection);

    bool m_bStatementTimeoutSet = false;
    // The settings a script's statements may change, read from the server (TPgScriptSettings).
    TPgScriptSettings ScriptSettings(TKdExConnection& connection);
    // The session's client encoding, the program's, as the server last had it.
    std::string m_sSessionEncoding;
    // The client encoding the script set last, which the program set back.
    std::string m_sScriptEncoding;
    // The session's standard_conforming_strings is off: '...' reads backslash escapes.
    bool m_bStringBackslashes = false;
    // The database's own encoding is EUC_JP, asked when a script sets that client encoding.
    bool m_bEucJpDatabase = false;
    // The connection holds the session's texts to EUC_JP (ForceEncoding) and the database's own encoding is EUC_JP.
    bool m_bHeldEucJpDatabase = false;
};

// A default without the cast the server writes after a literal ('abc'::character varying is 'abc', (1)::numeric is
// (1)); a cast that makes the value ((1.7)::integer, 'abcd'::character varying(2), a second cast) stays.
std::string StripTypeCast(const std::string& sText);
// The field type of a routine parameter's type name ("integer[]" counts as integer); ftUnknown for other names.
TFieldType PgParamFieldType(const std::string& sTypeName);
// The rule text of a pg_constraint action letter ("c" -> "CASCADE"); empty for no action.
std::string PgFkRule(const std::string& sAction);
// The text between a routine definition's parameter brackets cut at commas outside brackets and quotes.
TStringList SplitPgParameters(const std::string& sParameterText);
// The search path text split into its schemas: blanks and commas separate, double quotes keep an item whole (and
// its case); unquoted items fold to lower case.
TStringList SplitPgSearchPath(const std::string& sSearchPath);

// Answers 1 where the session's zone is the server's own, chosen by no client (PGTZ, PGOPTIONS, a service, a SET), and
// has no offset now nor half a year on; 0 otherwise.
extern const char* const kPgServersOwnUtcZoneQuery;
// The POSIX-style offset of "SET timezone" for a local zone abbreviation (nine hours east: "-09:00"); empty for
// "GMT", which needs no statement.
std::string PgTimeZoneText(const std::string& sAbbreviation);
// The money scale ratio for the text of '0'::money; 0 when the text decides nothing and the second query must.
int PgMoneyScaleOfText(const std::string& sMoneyText);
// The ratio read from the text of 1.23456789::numeric::money::numeric; raises when its last character is no digit.
int PgMoneyScaleOfDigits(const std::string& sNumericText);

} // namespace kdn2
