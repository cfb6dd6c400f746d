// The InterBase/Firebird dialect: recognition, columns with their types from the RDB$ tables, comments, extended
// properties and view sources; a catalogue read never leaves behind a transaction it opened.
#pragma once

#include "connection/uDBVendorOp.h"

namespace kdn2 {

// InterBase and Firebird.
class TDBVendorOp_IB_FB : public TDBVendorOp {
public:
    // Accepts the internal InterBase provider or a DBMS product name naming InterBase or Firebird.
    bool ValidateDriver(TKdExConnection& connection) override;
    // Comments only.
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    // No schemas.
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // From RDB$RELATIONS: a quoted name as written, any other as Firebird stores it (upper case).
    std::optional<std::pair<std::string, std::string>> ResolveTableName(TKdExConnection& connection,
                                                                        const std::string& sTypedName) override;
    // Exactly: "Parent" and PARENT (parent unquoted) are two tables.
    std::string CatalogNameKey(TKdExConnection& /*connection*/, std::string_view sName) override
    {
        return std::string(sName);
    }
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    std::unique_ptr<TProcList> CreateProcedureList(TKdExConnection& connection, const std::string& sSchema) override;
    // An array column, which no CSV field holds (NULL or not): "the array column 'V' of table T".
    std::string FirstUnwritableValue(TKdExConnection& connection, const std::string& sFullTableName,
                                     const std::string& sOrderBy) override;
    // From the catalogue's types: decimal scales (a precision Firebird does not hold to), lengths, and the
    // ten-thousandths of a second its times keep.
    std::vector<TColumnHolds> ColumnHolds(TKdExConnection& connection, const std::string& sFullTableName,
                                          const TKdExBatchParams& inserter) override;
    // The columns COMPUTED BY an expression, from RDB$FIELDS.RDB$COMPUTED_BLR.
    TStringList ComputedColumns(TKdExConnection& connection, const std::string& sFullTableName) override;
    // Primary, unique and foreign keys with their columns and CHECK constraints with their conditions, from
    // RDB$RELATION_CONSTRAINTS.
    std::unique_ptr<TConstraintList> CreateConstraintList(TKdExConnection& connection,
                                                          const std::string& sFullTableName) override;
    // The key columns from RDB$RELATION_CONSTRAINTS, the table named as the dialect reads names.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // The indexes from RDB$INDICES of the table the name denotes (the access layer's list would also take PARENT's
    // for "Parent"), an index COMPUTED BY an expression showing the expression as its key.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // The foreign keys from RDB$REF_CONSTRAINTS, each column beside the parent key's column of its position.
    std::unique_ptr<TFKList> CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                          const std::string& sFkFullTableName) override;
    // The table's own triggers from RDB$TRIGGERS (those behind CHECK constraints left out).
    std::unique_ptr<TTriggerList> CreateTriggerList(TKdExConnection& connection,
                                                    const std::string& sFullTableName) override;
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    // "<field>=<value>" of the RDB$RELATIONS or RDB$PROCEDURES row; a failed query gives what was made so far.
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    // A view's query text; the base answer for every other type.
    std::string GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                          const std::string& sObjectType, const std::string& sOverloadId) override;
    // From the column details, a computed column "name computed by (<expression>)".
    std::string GetTableSource(TKdExConnection& connection, const std::string& sFullTableName) override
    {
        return TableTextFromColumns(connection, sFullTableName, " computed by ");
    }
    // The query text of a view as stored, without a CREATE VIEW head.
    std::string GetViewSource(TKdExConnection& connection, const std::string& sFullViewName);
    // INSERT, UPDATE and DELETE with RETURNING answer with their row, which the server hands back as a query's.
    TScriptDialect ScriptRules() override
    {
        TScriptDialect rules = TDBVendorOp::ScriptRules();
        rules.ReturningGivesRows = true;
        rules.AlternativeQuotes = true;
        return rules;
    }
    // Routine texts and EXECUTE BLOCK: their ":name" words are PSQL variables.
    bool HoldsOwnVariables(std::string_view sSql) override;
    // isql-fb's own SET options, INPUT, OUTPUT, SHOW and the like: the client reads them, the server does not.
    std::string ScriptClientCommand(std::string_view sSql) const override;
    // isql-fb reads a script's lines without the carriage return before their line feed.
    bool ScriptLineEndsAreLineFeeds() const override { return true; }
    // No table is created from a query: the temporary-table pseudo-commands have no copy statement here.
    std::string CopyTableStatement(const std::string&, const std::string&) const override { return {}; }
    // The attachment's Japanese set (SJIS_0208, EUCJ_0208), whose codes the server reads by its own table, not code
    // page 932's, by which the program reads a Shift_JIS or EUC-JP file: a script or an import's file in that shape
    // is read by Firebird's own table, as isql-fb attached in the set has the server read it.
    void ScriptStarts(TKdExConnection& connection) override;
    std::string ScriptCodesRefused(TKdExConnection& connection, const EDbError& e, std::string_view codes,
                                   const TEncoding& reading) override;
    std::optional<TScriptServerSet> ScriptServerSet() const override;
    bool ScriptLiteralsTakeFileBytes() const override { return SameText(m_sAttachmentSet, "NONE"); }
    bool NoSetTextIsFileBytes(TKdExConnection& connection) override;
    std::vector<std::string> ServerReadsCodes(TKdExConnection& connection, const TScriptServerSet& set,
                                              const std::vector<std::string>& codes) override;
    // SJIS_0208 writes "\" at 0x815F and "~" nowhere: an import's text holding them is read by the set's table.
    std::string ServerWritesAsciiOtherwise(TKdExConnection& connection, const TScriptServerSet& set) override;
    std::unique_ptr<TEncoding> FileReadByServer(TKdExConnection& connection, const TEncoding& reading) override;
    // Under another attachment set, the columns of SJIS_0208 and EUCJ_0208, read by Firebird's own table alike.
    std::map<std::string, TScriptServerSet> ServerSetColumns(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // A column of SJIS_0208 to a Shift_JIS file, or of EUCJ_0208 to an EUC-JP one, is read as the bytes the server
    // holds: its table reads EUCJ_0208's 0xA1C0 and 0x5C both as "\", SJIS_0208's 0x817C as "−", which code page 932
    // writes nowhere.
    std::unique_ptr<TDataSet> OpenExportCodeRows(TKdExConnection& connection, const std::string& sFullTableName,
                                                 const std::string& sOrderBy, const TEncoding& file) override;

private:
    // The attachment's character set as the server names it, read when a script starts.
    std::string m_sAttachmentSet;
};

// The column type text, size and scale of an RDB$FIELDS row (type, sub-type, precision, positive scale and
// character length as the catalog gives them; an empty text where the catalog has NULL).
struct TIbFieldType {
    std::string TypeText;
    int Size = 0;
    int Scale = -1;
};
TIbFieldType IbFieldType(int nFieldType, int nSubType, const std::string& sPrecision, const std::string& sScale,
                         const std::string& sCharLength);

// A column's row of RDB$FIELDS as ColumnHolds reads it: the fields IbFieldType takes and the character set's name
// (empty where the type has none).
struct TFbColumnType {
    int FieldType = 0;
    int SubType = 0;
    std::string Precision, Scale, CharLength, Charset;
};
// What a column of that declared type holds exactly, into h (whose kind the parameter type set): the type as the
// catalogue spells it, the integer a scaled decimal is stored in, lengths, the character set of a text, the bytes
// of an OCTETS text, a FLOAT's rule, the last year of a date.
void ReadFbColumnType(TColumnHolds& h, const TFbColumnType& c);

} // namespace kdn2
