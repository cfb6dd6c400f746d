// The MySQL/MariaDB dialect: recognition, the session time zone and autocommit, the recorded session statements,
// the feature answers, isolation statements and the batch inserter's family; the catalogue lists (read a whole
// schema at a time and kept grouped by table), sources, comments, error lines, names and literals.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/uTimeZone.h"
#include "connection/uDBVendorOp.h"
#include "dialects/uDBVendorOp_MySQLScript.h"

namespace kdn2 {

class TEncoding;
class TField;
class TDataSet;

// MySQL and MariaDB: lower-case identifiers, backslash escapes in string literals, databases used as schemas or not.
class TDBVendorOp_MySQL : public TDBVendorOp {
public:
    explicit TDBVendorOp_MySQL(bool bUsingSchema) : m_bUsingSchema(bUsingSchema)
    {
        m_ciCaseIdentifier = ciLower;
        m_bBackSlashEscape = true;
    }
    bool UsingSchema() const { return m_bUsingSchema; }
    void SetUsingSchema(bool value) { m_bUsingSchema = value; }

    // Accepts the internal MySQL provider or a "DBMS Name" naming MySQL or MariaDB; the schema-using object also
    // needs the MySqlUsingSchema option and a server of 3.23 or later. Sets the session's time zone and autocommit.
    bool ValidateDriver(TKdExConnection& connection) override;
    std::optional<TRDBMSType> ERDataTypeTarget(TKdExConnection& connection) override;
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // The server's error numbers, which MariaDB's ODBC driver passes on under the state 42000 (MySqlErrorKind).
    TDbErrorKind KindOfNativeError(int nNativeCode) const override;
    // The same under the general state HY000, which the server gives some of its errors (1356, a view whose table
    // is gone) and the driver passes on.
    TDbErrorKind ErrorKindOf(const EDbError& e) const override;
    // "select version()", asked anew on every call.
    std::string GetRDBMSVersion(TKdExConnection& connection) override;
    // Identifiers are quoted with back quotes (the closing one through the base QuoteCharEnd).
    std::string QuoteCharStart() override { return "`"; }
    std::string IsolationStatement(TDBIsolationLebel level) override
    {
        return StandardIsolationStatement(level, "SET SESSION");
    }
    // TRUNCATE commits the open transaction.
    bool TruncateEndsTransaction(TKdExConnection& /*connection*/) override { return true; }
    // DDL (but of a temporary table), LOCK and UNLOCK TABLES, SET autocommit to 1, a second BEGIN or START
    // TRANSACTION, GRANT and the table maintenance statements.
    bool CommitsOpenTransaction(std::string_view sql) const override;
    // Multi-row INSERT texts; on the internal road bound arrays, the texts where the server refuses them.
    std::unique_ptr<TKdExBatchExecute> CreateMultiRowInsert(TKdExConnection& connection,
                                                            const std::string& sFullTableName,
                                                            const TColumnList& columns, int nBatchSize,
                                                            const std::string& sInsertSql) override;
    // Strict for every table, so that no value is cut or clamped with a mere warning.
    std::string RefuseChangedValues(TKdExConnection& connection) override;
    // GEOMETRY, POINT, POLYGON and the other spatial types.
    bool IsGeometryColumn(const TColumnInfo& column) override;
    // The server's own form (SRID, then WKB) of the text the export writes, "SRID=4326;POINT(1 2)".
    TBytes GeometryFromText(std::string_view sText) override;
    // False for a table of an engine without transactions (MyISAM, Aria, MEMORY).
    bool UndoesFailedStatement(TKdExConnection& connection, const std::string& sFullTableName) override;
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        // The session's NO_BACKSLASH_ESCAPES, which the client follows as the server reports it.
        rules.BackSlashEscape = rules.BackSlashEscape && !m_bNoBackslashEscapes;
        rules.DollarQuotes = false;
        rules.HashComments = true;
        rules.DashCommentsNeedBlank = true;
        rules.GluedLabels = true;
        rules.ExecutableComments = true;
        return rules;
    }
    // A statement that names time_zone may run in another zone (SET STATEMENT ... FOR) or leave the session in one
    // (a dump's SET TIME_ZONE): its own TIMESTAMP values are taken as the server gives them, and the session's zone
    // is read again after it.
    void ScriptStatementStarts(TKdExConnection& connection, std::string_view sSql) override;
    void ExpectStatementSize(TKdExConnection& connection, int64_t nBytes) override;
    std::string StatementSizeCause(const std::exception& e, int64_t nBytes) const override;
    // SET NAMES, SET CHARACTER SET or SET character_set_client: the client's character sets are set back. The
    // character set the script's own client would be in is kept: a later statement that may read or change it runs
    // with it (a dump's SET @saved_cs_client = @@character_set_client), when its text is ASCII. A statement that
    // names sql_mode has the session's mode read again.
    std::string ScriptStatementEnded(TKdExConnection& connection, std::string_view sSql) override;
    void ScriptCodesStored(TKdExConnection& connection, const TEncoding& reading) override;
    bool ScriptDeclaresUtf8() const override;
    // sjis and ujis, whose text is read by the server's own table of them.
    std::optional<TScriptServerSet> ScriptServerSet() const override;
    bool ScriptMaySetServerSet() const override { return true; }
    // The columns of sjis, ujis, cp932 and eucjpms: each reads some codes as one character, or as one code page 932
    // writes at another code, so their codes go and come as the codes they are.
    std::map<std::string, TScriptServerSet> ServerSetColumns(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    std::vector<std::string> ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                              const std::vector<std::string>& codes) override;
    std::string ServerWritesAsciiOtherwise(TKdExConnection& connection, const TScriptServerSet& set) override;
    bool ServerSetColumnTakesCodes() const override;
    // MariaDB's client library takes 0x8F and the next byte of an eucjpms character for a whole character, and
    // escapes the third byte as the lead of one it cannot read (mariadb-dump --default-character-set=eucjpms).
    bool ScriptEscapesEucThirdByte() const override { return true; }
    void ScriptStarts(TKdExConnection& connection) override;
    // The error value of an ENUM with '' among its members, which the file cannot tell from that member.
    std::string FirstUnwritableValue(TKdExConnection& connection, const std::string& sFullTableName,
                                     const std::string& sOrderBy) override;
    // The columns named, as "select *" reads them just before: a statement the server prepares again for a table
    // changed meanwhile (a column moved) keeps, in MariaDB's client library and ODBC driver, the names of its first
    // preparation over the values of the new order; a named list keeps names and values in the statement's order.
    std::unique_ptr<TDataSet> OpenExportRows(TKdExConnection& connection, const std::string& sFullTableName,
                                             const std::string& sOrderBy) override;
    // Columns of sjis, cp932, ujis and eucjpms as the hexadecimal of the codes they hold (uDBVendorOp_MySQLCodes.cpp).
    std::unique_ptr<TDataSet> OpenExportCodeRows(TKdExConnection& connection, const std::string& sFullTableName,
                                                 const std::string& sOrderBy, const TEncoding& file) override;
    // On MariaDB, around the inserter when the table has an ENUM without '' among its members: a row giving such
    // a column the empty text, the server's error value, goes alone in a session that is not strict, and only
    // when the server changed nothing else of it. There a BIT(n) column reads a field of n digits 0 and 1 as its bits.
    std::unique_ptr<TKdExBatchExecute> ImportInserter(TKdExConnection& connection, const std::string& sFullTableName,
                                                      std::unique_ptr<TKdExBatchExecute> inserter) override;
    // The declared types (COLUMN_TYPE): integer ranges, decimal scale and precision, lengths, fractions of seconds,
    // bit columns.
    std::vector<TColumnHolds> ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                          const TKdExBatchParams& inserter) override;
    std::string CopyTableStatement(const std::string& sBackupTable, const std::string& sTable) const override
    {
        return "create table " + sBackupTable + " (select * from " + sTable + ")";
    }

    // "show databases" with UsingSchema; empty without.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // "show table status" per schema ("show tables" before 4.1); views marked, a failing schema skipped.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // "show full columns" with types marked auto_increment, on update or virtual, and SQL-ready defaults.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Every table's columns from one information_schema read, the same entries as the per-table list.
    std::unique_ptr<TSchemaColumnListDictionary> CreateSchemaColumnListDictionary(TKdExConnection& connection,
                                                                                  const std::string& sSchemaName,
                                                                                  bool bEnumSysTable,
                                                                                  bool bEnumView) override;
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // Procedures and functions, both as ptProcedure with arguments "?"; a failure ends the list silently.
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    std::unique_ptr<TFKList> CreateSchemaFkList(TKdExConnection& connection, const std::string& sSchemaName) override;
    // Primary key, unique and check constraints; CreateConstraintList_OLD when information_schema fails.
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    // Primary and unique keys read from "show create table".
    std::unique_ptr<TConstraintList> CreateConstraintList_OLD(TKdExConnection& connection,
                                                              const std::string& sFullTableName);
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    void SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                         const std::string& sComment) override;
    // Re-states the column's definition as "show create table" prints it, with the new comment.
    void SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                               const std::string& sColumnName, const std::string& sComment) override;
    // The storage engines, named in full, with their support as the comment.
    std::unique_ptr<TDBObjectList> CreateAdminObjectList(TKdExConnection& connection) override;
    // Every information_schema column of one table, view, routine, index or trigger, or of an engine.
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    // TABLE, VIEW and PROCEDURE (functions too); '' for any other type.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // The server's own CREATE TABLE text.
    std::string GetTableSource(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::string GetViewSource(TKdExConnection& connection, const std::string& sFullViewName);
    // The routine's head up to its parameter list, then its body from the catalogue.
    std::string GetProcedureSource(TKdExConnection& connection, const std::string& sFullProcedureName);
    // The line of "... at line N" in the last line of the message.
    void GetLastErrorPos(TKdExConnection& connection, TSqlErrorInfo& sqlErrorInfo) override;
    // The name in lower case, nothing added.
    std::string NormalizeTableName(TKdExConnection& connection, const std::string& sIncompleteTableName) override;
    // By the catalogue's table list, with the server's own letter-case rule (lower_case_table_names).
    std::optional<std::pair<std::string, std::string>> ResolveTableName(TKdExConnection& connection,
                                                                        const std::string& sTypedName) override;
    // By the catalogue's database list, with the server's letter-case rule, as ResolveTableName.
    std::optional<std::string> ResolveSchemaName(TKdExConnection& connection, const std::string& sTypedName) override;
    // By lower_case_table_names: 0 (the Linux default) compares names exactly, 1 and 2 ignoring letter case.
    std::string CatalogNameKey(TKdExConnection& connection, std::string_view sName) override;
    // A view whose source needs SHOW VIEW, which the user lacks.
    std::string WithheldSourceReason(const std::exception& e) override;
    // By the user's own privileges in information_schema: information_schema shows only the columns (with their
    // indexes and keys) a user holds a privilege on, where the user's privileges on the table are by column alone, and
    // triggers only to a holder of TRIGGER.
    TStringList WithheldTableFacts(TKdExConnection& connection, const std::string& sSchema,
                                   const std::string& sTable) override;
    // information_schema turns a table it cannot open into a warning and leaves that table's rows out; a key view's
    // answer with such a warning is raised as the server's error, of the kind its number names.
    void CheckCatalogueAnswer(TKdExConnection& connection, const std::string& sSql) override;
    // The session's default database with UsingSchema; '' without.
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // "use `schema`" with UsingSchema; nothing without.
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    bool IsRowLimitQuery(const std::string& sSql) override;
    // X'0A1B'
    std::string BinaryToExpression(const TBytes& bytes) override;
    void ClearCatalogCache() override;

    // Per-table catalogue queries instead of the schema-wide reads (the two must give the same lists).
    bool GroupedCatalog = true;

    // Remembers a statement that begins with the keyword SET in the connection's session data.
    void RecSessionData(TKdExConnection& connection, const std::string& sSetStatement);
    // Runs the remembered statements again; a failing one does not stop the others.
    void ReproductionSessionData(TKdExConnection& connection);

private:
    // Sets the session's zone: the machine's by name where the server knows it, else UTC with each value converted
    // by the program.
    void SetSessionZone(TKdExConnection& connection);
    // The zone the session's time_zone value sZone stands for as the program reads TIMESTAMP values in it; none for
    // a named zone other than the machine's.
    std::optional<TWallClockZone> InstantZoneOf(const std::string& sZone) const;
    // The machine's zone (its name, or TZ's text) where the server's tables do not hold it and the session runs at
    // UTC; empty where the session runs in the zone by name. Told once to a script.
    std::string m_ZoneByValue;
    bool m_bZoneByValueTold = false;
    // The foreign keys of the KEY_COLUMN_USAGE query sSql, with rules read from their tables' text where the views
    // hide them; the driver's list for the two tables when the views cannot be read.
    std::unique_ptr<TFKList> ReadFkList(TKdExConnection& connection, const std::string& sSql,
                                        const std::string& sPkFullTableName, const std::string& sFkFullTableName);
    // The other databases that hold a foreign key to a table of sSchemaName, as InnoDB lists them; nullopt when
    // that list cannot be read or names a database this cannot spell.
    std::optional<TStringList> OtherReferringSchemas(TKdExConnection& connection, const std::string& sSchemaName);
    // The settings a script's statements may change, asked of the server.
    TMySqlScriptSettings ScriptSettings(TKdExConnection& connection);
    // Takes the flags the program reads by from a sql_mode value.
    void TakeSqlMode(TKdExConnection& connection, const std::string& sModes);
    // The script's session settings as the server last had them.
    TMySqlScriptSettings m_ScriptSettings;
    // The client's character set, the program's, before the statement was shown the script's.
    std::string m_sProgramClient;
    // The character set of the client's text as the script last set it (empty until it sets one), and the ones a
    // warning named when they were set back.
    std::string m_sScriptCharset;
    std::set<std::string> m_SetBackNamed;
    // The statement running was given the script's character set to see.
    bool m_bScriptCharsetShown = false;
    // The session's sql_mode holds NO_BACKSLASH_ESCAPES: a backslash in a string literal is a character.
    bool m_bNoBackslashEscapes = false;
    // The session's sql_mode is strict: the server refuses text a column's set lacks rather than store "?".
    bool m_bStrict = true;
    // Rows of one catalogue kind for one table: field names and each row's values as text.
    struct TCatalogRows {
        TStringList Fields;
        std::vector<TStringList> Rows;
    };
    // Rows of one kind for a whole schema, by table name.
    struct TGroupedRows {
        TStringList Fields;
        std::unordered_map<std::string, std::vector<TStringList>> ByTable;
    };

    // The primary, unique and CHECK constraints of a schema (of one table when sTable is not empty), by table,
    // with the fields of the "constraint" rows.
    TGroupedRows ReadConstraintRows(TKdExConnection& connection, const std::string& sSchema, const std::string& sTable);

    // After a key view's warning that a MERGE table could not be opened: names each MERGE table of the server that
    // cannot be opened on standard error (found once for the connection); false when there is none.
    bool PassOverUnopenedMergeTables(TKdExConnection& connection);
    // The schema of a table name for catalogue reads: its own, else the current schema, else (without UsingSchema,
    // where names are bare) the session's database, read once until the catalogue rows are cleared.
    std::string CatalogSchema(TKdExConnection& connection, const std::string& sSchema);
    // The major version, read once for the connection this object serves.
    int MajorVersion(TKdExConnection& connection);
    // The version text, read once for the connection this object serves.
    const std::string& VersionText(TKdExConnection& connection);
    // The rows of one kind ("index", "constraint", "trigger", "TABLE", "VIEW") for one table, from the
    // schema-wide read (made on first request) or, without GroupedCatalog, from the per-table query.
    TCatalogRows TableRows(TKdExConnection& connection, const std::string& sKind, const std::string& sSchema,
                           const std::string& sTable, const std::string& sFullTableName);
    TGroupedRows ReadGroupedRows(TKdExConnection& connection, const std::string& sKind, const std::string& sSchema);
    TCatalogRows ReadTableRows(TKdExConnection& connection, const std::string& sKind, const std::string& sSchema,
                               const std::string& sTable, const std::string& sFullTableName);
    // The column definition of "show create table" up to its COMMENT; '' when the column is not there.
    std::string GetColumnDefinition(TKdExConnection& connection, const std::string& sFullTableName,
                                    const std::string& sColumnName);
    // Reads one row of "show full columns" or of the schema dictionary into a column list.
    // bSqlDefaults: the default is written as SQL (information_schema of newer MariaDB servers).
    void AddColumnEntry(TColumnList& list, const TDataSet& ds, bool bSqlDefaults);
    // True where information_schema writes defaults as SQL (MariaDB from 10.2.7), read once.
    bool QuotedDefaults(TKdExConnection& connection);
    // The column rows of a schema, or of one table of it when sTable is not empty, ordered by table and position.
    std::unique_ptr<TSchemaColumnListDictionary> ReadColumnLists(TKdExConnection& connection,
                                                                 const std::string& sSchemaName,
                                                                 const std::string& sTable);

    bool m_bUsingSchema;
    std::optional<int> m_nMajorVersion;
    std::optional<std::string> m_sVersion;
    std::optional<bool> m_bQuotedDefaults;
    std::optional<std::string> m_sDatabase;
    std::optional<bool> m_bFoldsNames;                 // lower_case_table_names is not 0
    std::optional<int64_t> m_nMaxAllowedPacket;        // the server's max_allowed_packet, once asked
    std::map<std::string, TGroupedRows> m_GroupedRows; // kind \0 schema -> rows
    // The MERGE tables (schema.table) the server could not open, once looked for.
    std::optional<std::vector<std::string>> m_UnopenedMergeTables;
};

// A field of a catalogue row as text: binary values decoded as UTF-8, else in the locale's charset.
std::string DecodeFieldText(const TField& field, const TEncoding* encoding = nullptr);
// A name between back quotes, inner back quotes doubled.
std::string MySqlBackQuoted(std::string_view name);

// The offset in minutes east of UTC of a session's time_zone value written as one ("+09:00", "-03:30"); none for a
// named zone ("SYSTEM", "Europe/Berlin"), whose offset changes with the instant.
std::optional<int> MySqlZoneOffsetMinutes(std::string_view sZone);

// The CHECK constraints of a SHOW CREATE TABLE text as name and condition; a column's own bears the column's name.
std::vector<std::pair<std::string, std::string>> MySqlCheckConstraints(const std::string& sCreateTable);
// The ON DELETE and ON UPDATE rules of the foreign key sName in a SHOW CREATE TABLE text; a rule the text leaves
// out is RESTRICT, as the server reads it.
void MySqlForeignKeyRules(const std::string& sCreateTable, const std::string& sName, std::string& sDeleteRule,
                          std::string& sUpdateRule);

} // namespace kdn2
