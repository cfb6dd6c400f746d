// The Db2 for IBM i dialect: recognition by the QSYS2 catalogue (no session set-up), and the QSYS2 versions of the
// schema, table, column, key, index, comment and property lists; a QSYS2 query that fails answers through the Db2
// operation.
#pragma once

#include "dialects/uDBVendorOp_DB2.h"

namespace kdn2 {

// IBM Db2 for IBM i; answers every test for the Db2 dialect.
class TDBVendorOp_DB2_AS400 : public TDBVendorOp_DB2 {
public:
    // Accepts a Db2 connection (internal provider, or "DBMS Name" naming IBM or DB2) whose server answers the
    // QSYS2 probe.
    bool ValidateDriver(TKdExConnection& connection) override;
    // The Db2 answers, but no triggers and no literals.
    bool IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId) override;
    TStringList CreateSchemaList(TKdExConnection& connection) override;
    // Physical and logical files, tables and aliases (and views and materialized query tables with bEnumView);
    // logical files count as views.
    std::unique_ptr<TTableList> CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                bool bEnumSysTable, bool bEnumView) override;
    // Without comments: the connection then asks CreateTableColumnComment.
    std::unique_ptr<TColumnList> CreateTableColumnDetailList(TKdExConnection& connection,
                                                             const std::string& sFullTableName) override;
    // Never raises: a failure is logged and the columns read so far are the answer.
    std::string GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName) override;
    // Indexes with their key columns in order, flagged neither unique nor primary; never raises.
    std::unique_ptr<TIndexList> CreateIndexList(TKdExConnection& connection,
                                                const std::string& sFullTableName) override;
    // Label (TABLE_TEXT) and long comment joined by the comment separator.
    std::unique_ptr<TCommentDictionary> CreateTableCommentList(TKdExConnection& connection,
                                                               const std::string& sSchema) override;
    // Heading or text, and long comment, joined by the comment separator.
    std::unique_ptr<TCommentDictionary> CreateTableColumnComment(TKdExConnection& connection,
                                                                 const std::string& sFullTableName) override;
    // Every column of the table's QSYS2.SYSTABLES row, whatever the object type.
    TStringList CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                         const std::string& sObjectType) override;
    std::string GetCurrentSchema(TKdExConnection& connection) override;
    // set schema "name", or set current schema "name" where the first is refused.
    void SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName) override;
    bool IsTable(TKdExConnection& connection, const std::string& sFullTableName) override;
    std::string IndexToTableName(TKdExConnection& connection, const std::string& sFullIndexName) override;

    // The text between a label and a comment, by the first bit of TableCommentSeparator set: 1 tab, 2 CR LF, 4 ":",
    // 8 ",", 16 ";"; empty when none of them is.
    static std::string GetCommentSeparator();

private:
    // A composed comment, made one line when Db2TromCommentDb2_400 says so.
    static std::string FinishComment(std::string sText);
};

} // namespace kdn2
