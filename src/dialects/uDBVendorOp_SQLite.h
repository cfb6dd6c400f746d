// The SQLite dialect: recognition, generated columns read from the table's own definition, keys, indexes and
// constraints as the SQLite back end's metadata reads them (through sqliteodbc too), object sources from
// sqlite_master, and SQLite's date, time and blob literals.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// SQLite database files.
class TDBVendorOp_SQLite : public TDBVendorOp {
public:
    // Accepts the internal SQLite provider, the provider SQLITE or a "DBMS Name" naming SQLite.
    bool ValidateDriver(TKdExConnection& connection) override;
    // sqliteodbc reports every error under one state: the library's own words say which object is missing.
    TDbErrorKind ErrorKindOf(const EDbError& e) const override;
    // Explain, constraint lists and value literals.
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // The version of the engine running, read once: sqliteodbc reports the one it was built with.
    std::string GetRDBMSVersion(TKdExConnection& connection) override;
    // The columns as the query for them gives them; through a driver a DECIMAL column it describes as text has the
    // type the embedded library reads it as.
    std::unique_ptr<TColumnList> CreateTableColumnList(TKdExConnection& connection,
                                                       const std::string& sFullTableName) override;
    // The provider's columns with generated columns marked "<Virtual column>" and their expressions; never raises
    // once the provider's list is read.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // The tables and views as the SQLite back end lists them (by pragma_table_list on either road): the main
    // database's without a schema ("main" finds them too), never SQLite's own tables or the shadow tables of a
    // full-text index.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // The columns of the table's PRIMARY KEY in key order, read by the back end's pragma queries on either road (a
    // driver's own catalogue takes a UNIQUE index for the key of a table without one); '' without a key.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The SQLite back end's "constraints" with their columns (read by its pragma queries on either road), then the
    // CHECK constraints of the table's CREATE text.
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    // The foreign keys of the main database from PRAGMA foreign_key_list, named FK_<table>_<id> as the constraint
    // list names them; a reference without columns names the parent's primary key.
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    // The SQLite back end's indexes (read by its pragma queries on either road: the index of an unnamed key is
    // "autoindex0", a rowid has none), with the text of an expression key in its place (the pragmas name no column
    // there) and a partial index's WHERE condition as its option.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // The table's triggers from their CREATE texts in sqlite_master.
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    // The object's own CREATE text from sqlite_master, laid out by the SQL formatter; '' when there is none.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // A table or view of the main database by sqlite_master, letters compared as SQLite compares names (ASCII
    // case ignored); main's tables carry no schema, as every list of this dialect names them.
    std::optional<std::pair<std::string, std::string>> ResolveTableName(TKdExConnection& connection,
                                                                        const std::string& sTypedName) override;
    // DATE('yyyy-MM-dd')
    std::string DateToExpression(const TDateTimeValue& value) override;
    // strftime('%H:%M:%f', 'HH:mm:ss.zzz'): TIME() would drop the milliseconds.
    std::string TimeToExpression(const TDateTimeValue& value) override;
    // strftime('%Y-%m-%d %H:%M:%f', 'yyyy-MM-dd HH:mm:ss.zzz'): DATETIME() would drop the milliseconds.
    std::string DateTimeToExpression(const TDateTimeValue& value) override;
    // X'0A1B'
    std::string BinaryToExpression(const TBytes& bytes) override;
    // What the parameters' types tell, and for a column whose declared type gives it INTEGER, NUMERIC or REAL
    // affinity, the number it turns a field into: a field it would keep another number of is refused.
    std::vector<TColumnHolds> ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                          const TKdExBatchParams& inserter) override;
    // None while the connection leaves foreign keys off (ForeignKeys=False, a driver's default): SQLite applies
    // no key then.
    TStringList TablesChangedByDelete(TKdExConnection& connection, const std::string& sFullTableName) override;
    // Columns of a table without STRICT take any value; a STRICT one refuses it with its own message.
    bool KeepsAnyValueInAnyColumn() const override { return true; }
    // Through a driver (sqliteodbc keeps each value as its own text: 15 digits of a real, a text up to a NUL byte),
    // the rows as SQLite's exact texts of every stored value, built back as the embedded library reads them.
    std::unique_ptr<TDataSet> OpenExportRows(TKdExConnection& connection, const std::string& sFullTableName,
                                             const std::string& sOrderBy) override;
    // Likewise a script's query through a driver.
    std::unique_ptr<TDataSet> OpenScriptQueryRows(TKdExConnection& connection, const std::string& sSql,
                                                  TKdExParameters* params) override;
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        rules.TriggerBodies = true;
        rules.EndInsideTextWarns = true;
        rules.HashCommentLines = true;
        return rules;
    }
    // The files of pragma database_list (an in-memory or temporary database has none).
    TStringList DatabaseFiles(TKdExConnection& connection) override;
    TStringList DatabaseSideFiles(const std::string& sDatabaseFile) override;

private:
    // Name and declared type of each column of the table (pragma_table_xinfo); null, warned in the log, where the
    // library is too old to answer.
    std::unique_ptr<TDataSet> DeclaredTypes(TKdExConnection& connection, const std::string& sFullTableName);

    std::optional<std::string> m_sEngineVersion;
};

// A column's affinity by SQLite's rules on its declared type, whatever the type's name.
enum class TSQLiteAffinity { Integer, Text, Blob, Real, Numeric };
TSQLiteAffinity SQLiteAffinity(std::string_view declaredType);

// The column and constraint definitions of a CREATE TABLE text, each on one line with blanks and comments between
// tokens made one blank.
TStringList SQLiteTableDefinitions(std::string_view createTableSql);

// One CHECK constraint of a CREATE TABLE text: its name (empty when it was given none) and its condition as written.
struct TSQLiteCheck {
    std::string Name, Condition;
    bool operator==(const TSQLiteCheck&) const = default;
};
// The CHECK constraints of a CREATE TABLE text, of columns and of the table, in text order.
std::vector<TSQLiteCheck> SQLiteCheckConstraints(std::string_view createTableSql);
// The key terms of a CREATE INDEX text as written (without ASC or DESC) and the condition of its WHERE part.
struct TSQLiteIndexText {
    std::vector<std::string> Keys;
    std::string Where;
};
TSQLiteIndexText SQLiteIndexText(std::string_view createIndexSql);
// Reads the timing, the events, the columns of UPDATE OF and the WHEN condition of a CREATE TRIGGER text into info.
void ReadSQLiteTriggerHead(std::string_view createTriggerSql, TTriggerInfo& info);

} // namespace kdn2
