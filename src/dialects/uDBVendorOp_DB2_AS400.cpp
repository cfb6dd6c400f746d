// Db2 for IBM i recognition and the QSYS2 catalogue.
#include "dialects/uDBVendorOp_DB2_AS400.h"
#include "platform/uGccRestrict.h"

#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// The types whose declaration carries their length on IBM i.
constexpr std::string_view kAs400SizedTypes[] = {"CHAR", "CHARACTER", "VARCHAR", "LONG VARCHAR", "BLOB", "CLOB"};

} // namespace

// Recognition happens in two steps. First the connection must look like Db2, either through the
// internal Db2 provider type or through a "DBMS Name" property that names IBM or DB2. Then the
// probe query must succeed. The log line is written and true returned only when both steps pass,
// so a rejected connection leaves no log entry.
bool TDBVendorOp_DB2_AS400::ValidateDriver(TKdExConnection& connection)
{
    std::string_view logLine;
    // An internal Db2 provider skips the DBMS name check entirely and goes straight to the probe.
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptDB2) {
        logLine = "DB : IBM Db2/400";
    } else {
        // The property is upper-cased before the search, so a name such as "db2/400" becomes
        // "DB2/400" and matches on "DB2".
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        // Either substring is enough, and a name containing neither is rejected before any query
        // reaches the server.
        if (dbms.find("IBM") == std::string::npos && dbms.find("DB2") == std::string::npos) return false;
        logLine = "DB : IBM DB2/400";
    }
    // Both branches run the probe, so even an internal Db2 provider is rejected when its server
    // does not answer it; TryQuery1 reports failure through its bool rather than an exception
    // here.
    if (!TryQuery1(connection, std::string(kDb2ForIbmiProbe))) return false;
    connection.Log().Write(logLine, llInfo);
    return true;
}

bool TDBVendorOp_DB2_AS400::IsSupport(TKdExConnection& connection, TDBOpFunctionId functionId)
{
    // These two ids are refused before the parent is consulted; every other id gets the Db2
    // dialect's answer unchanged.
    if (functionId == dbfTrigger || functionId == dbfValueToExpression) return false;
    return TDBVendorOp_DB2::IsSupport(connection, functionId);
}

std::string TDBVendorOp_DB2_AS400::GetCommentSeparator()
{
    // The first matching bit in the order tested wins. For example, a value of 6 (bits 2 and 4)
    // gives CR LF, not ":". A value of 0, or only bits above 16, gives the empty string, which the
    // comment builders read as having no separator.
    const uint32_t bits = Option().TableCommentSeparator;
    if (bits & 1) return "\t";
    if (bits & 2) return "\r\n";
    if (bits & 4) return ":";
    if (bits & 8) return ",";
    if (bits & 16) return ";";
    return {};
}

std::string TDBVendorOp_DB2_AS400::FinishComment(std::string sText)
{
    // Trimming is applied only when the option is on; otherwise the composed text, including any
    // CR LF separator inside it, is returned as built.
    return Option().Db2TromCommentDb2_400 ? TrimString(sText) : sText;
}

// There are two levels of fallback. The inner catch swaps QSYS2.SCHEMATA for a grouping of
// QSYS2.SYSTABLES. The outer catch covers that second query and the row reading, and hands over to
// the Db2 answer. At both levels, an error that OdbcCatalogGap does not accept is rethrown to the
// caller.
TStringList TDBVendorOp_DB2_AS400::CreateSchemaList(TKdExConnection& connection)
{
    try {
        std::unique_ptr<TDataSet> ds;
        try {
            ds = connection.CreateResultSet_Meta("select distinct SCHEMA_NAME from QSYS2.SCHEMATA");
        } catch (const EDbError& e) {
            // Releases without QSYS2.SCHEMATA (42S02 on the IBM i driver): the schemas of the table list instead.
            if (!OdbcCatalogGap(connection, e, "Db2 for i schema list of QSYS2.SCHEMATA")) throw;
            // This fallback lists only schemas that hold at least one SYSTABLES row. The group by
            // makes each schema appear once, the order by sorts them, and the alias lets the same
            // loop read either result.
            ds = connection.CreateResultSet_Meta("select TABLE_SCHEMA as SCHEMA_NAME from QSYS2.SYSTABLES group by "
                                                 "TABLE_SCHEMA order by TABLE_SCHEMA");
        }
        TStringList list;
        // TrimRight drops the trailing padding of the catalogue names; the list keeps the order in
        // which the rows arrive.
        for (; !ds->Eof(); ds->Next()) list.push_back(std::string(TrimRight(Db2Text(*ds, "SCHEMA_NAME"))));
        return list;
    } catch (const EDbError& e) {
        // Releases without the QSYS2 views or a user who may not read them: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i schema list")) throw;
        return TDBVendorOp_DB2::CreateSchemaList(connection);
    }
}

std::unique_ptr<TTableList> TDBVendorOp_DB2_AS400::CreateTableList(TKdExConnection& connection,
                                                                   const std::string& sSchema, bool bEnumSysTable,
                                                                   bool bEnumView)
{
    try {
        // The names are trimmed in SQL because the catalogue pads them; the type column is aliased
        // TYPE for ReadTableList.
        std::string sql = "select rtrim(TABLE_NAME), rtrim(TABLE_SCHEMA), TABLE_TYPE as TYPE from QSYS2.SYSTABLES";
        // With bEnumView set, 'V' and 'M' are added to the accepted table types; without it, only
        // physical and logical files, tables and aliases are listed.
        sql += bEnumView ? " where TABLE_TYPE in ('P', 'L', 'T', 'A', 'V', 'M')"
                         : " where TABLE_TYPE in ('P', 'L', 'T', 'A')";
        // An empty schema leaves the filter off and lists every schema. A given schema is embedded
        // through QuoteLiteral, not concatenated raw.
        if (!sSchema.empty()) sql += " and TABLE_SCHEMA = " + QuoteLiteral(sSchema);
        // Logical files are views of physical files.
        return ReadTableList(connection, sql, {"V", "L"}, "M");
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSTABLES or a user who may not read it: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i table list of " + sSchema)) throw;
        // The fallback receives the caller's original arguments unchanged.
        return TDBVendorOp_DB2::CreateTableList(connection, sSchema, bEnumSysTable, bEnumView);
    }
}

std::unique_ptr<TColumnList> TDBVendorOp_DB2_AS400::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                                const std::string& sFullTableName)
{
    // The name is folded before splitting. When no schema is found, the folded name is what the
    // fallback and the message receive.
    const std::string fullName = FoldName(sFullTableName);
    std::string schema, name;
    // The split runs outside the try, so an error raised while splitting reaches the caller
    // without any fallback.
    SplitName(connection, fullName, schema, name, true);
    try {
        // Columns come back in ORDINAL_POSITION order. The comment columns are not selected here.
        return ReadColumnDetails(
            connection,
            "select c.COLUMN_NAME as COLNAME, c.DATA_TYPE as TYPENAME, c.LENGTH, c.NUMERIC_SCALE as SCALE, "
            "c.IS_NULLABLE as NULLS, c.COLUMN_DEFAULT as DEFAULT_VALUE from QSYS2.SYSCOLUMNS c where TABLE_SCHEMA = " +
                QuoteLiteral(schema) + " and TABLE_NAME = " + QuoteLiteral(name) + " order by ORDINAL_POSITION",
            kAs400SizedTypes, false, fullName);
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSCOLUMNS or a user who may not read it: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i columns of " + fullName)) throw;
        // When a schema was split off, the fallback gets the name rebuilt from its parts by
        // JoinName; otherwise it gets the folded name as it stands.
        return TDBVendorOp_DB2::CreateTableColumnDetailList(connection, schema.empty()
                                                                            ? fullName
                                                                            : JoinName(connection, schema, name));
    }
}

// Key columns are joined by commas without spaces, in key ordinal order. For example, rows ID and
// LINE give "ID,LINE". The result is empty when the table has no primary key constraint. If an
// accepted catalogue error occurs part-way through the rows, the columns already appended are
// returned.
std::string TDBVendorOp_DB2_AS400::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string result;
    try {
        std::string schema, name;
        SplitName(connection, sFullTableName, schema, name, true);
        auto ds = connection.CreateResultSet_Meta(
            "select   COLUMN_NAME from   QSYS2.SYSCST C   inner join QSYS2.SYSKEYCST KC     on KC.CONSTRAINT_SCHEMA = "
            "C.CONSTRAINT_SCHEMA     and KC.CONSTRAINT_NAME = C.CONSTRAINT_NAME where   C.CONSTRAINT_TYPE = 'PRIMARY "
            "KEY'   and C.TABLE_SCHEMA = " +
            QuoteLiteral(schema) + "   and C.TABLE_NAME = " + QuoteLiteral(name) + " order by   KC.ORDINAL_POSITION ");
        for (; !ds->Eof(); ds->Next()) {
            // A comma goes before every column except the first.
            if (!result.empty()) result += ',';
            result += ds->Fields(0).AsString();
        }
    } catch (const EDbError& e) {
        // Releases without the key views or a user who may not read them: no key is known, which the warning tells.
        if (!OdbcCatalogGap(connection, e, "Primary key of " + sFullTableName)) throw;
    }
    return result;
}

std::unique_ptr<TIndexList> TDBVendorOp_DB2_AS400::CreateIndexList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    // The list is created before the try, so indexes already added survive an error that
    // OdbcCatalogGap accepts.
    auto list = std::make_unique<TIndexList>();
    try {
        std::string schema, name;
        SplitName(connection, sFullTableName, schema, name, true);
        // ISNUNIQUE and ISPRIMARY are constant '0', so both flag comparisons against "1" below are
        // always false.
        auto ds =
            connection.CreateResultSet_Meta("select\r\n"
                                            "  K.INDEX_NAME\r\n"
                                            "  , K.COLUMN_NAME\r\n"
                                            "  , '0' as ISNUNIQUE\r\n"
                                            "  , '0' as ISPRIMARY\r\n"
                                            "from\r\n"
                                            "  QSYS2.SYSKEYS K\r\n"
                                            "  inner join QSYS2.SYSINDEXES I\r\n"
                                            "    on I.INDEX_SCHEMA = K.INDEX_SCHEMA and I.INDEX_NAME = "
                                            "K.INDEX_NAME\r\n"
                                            "where\r\n"
                                            "  I.TABLE_SCHEMA=" +
                                            QuoteLiteral(schema) + " \r\n  and I.TABLE_NAME=" + QuoteLiteral(name) +
                                            " \r\n"
                                            "order by \r\n"
                                            "  K.INDEX_NAME, K.ORDINAL_POSITION\r\n");
        // The grouping relies on the order by INDEX_NAME, ORDINAL_POSITION. Consecutive rows with
        // the same index name extend the last entry. For example, rows (IX1,A), (IX1,B), (IX2,C)
        // give IX1 with [A,B] and IX2 with [C].
        std::string previous;
        for (; !ds->Eof(); ds->Next()) {
            const std::string indexName = Db2Text(*ds, "INDEX_NAME");
            const std::string column = Db2Text(*ds, "COLUMN_NAME");
            // The Count() check makes the first row always open an index, even though previous
            // starts out empty.
            if (list->Count() == 0 || indexName != previous)
                list->AddIndexInfo(indexName, TIndexColumnList{TIndexColumn{column, std::nullopt}},
                                   Db2Text(*ds, "ISPRIMARY") == "1", Db2Text(*ds, "ISNUNIQUE") == "1", false);
            else
                list->GetIndexInfo(list->Count() - 1).ColumnList.push_back(TIndexColumn{column, std::nullopt});
            // previous is updated on every row, so only an adjacent repeat of the name joins an
            // existing index.
            previous = indexName;
        }
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSINDEXES or a user who may not read it: the indexes read so far are the answer.
        if (!OdbcCatalogGap(connection, e, "Db2 for i indexes of " + sFullTableName)) throw;
    }
    return list;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_DB2_AS400::CreateTableCommentList(TKdExConnection& connection,
                                                                                  const std::string& sSchema)
{
    try {
        // The separator is read once per call, and the same one is used for every row.
        const std::string separator = GetCommentSeparator();
        auto dictionary = std::make_unique<TCommentDictionary>();
        auto ds = connection.CreateResultSet_Meta(
            "select rtrim(TABLE_SCHEMA) as SCHEMA_NAME, rtrim(TABLE_NAME) as TABLE_NAME, rtrim(TABLE_TEXT) as LABEL, "
            "LONG_COMMENT as COMMENTS from QSYS2.SYSTABLES where " +
            (sSchema.empty() ? std::string() : "TABLE_SCHEMA = " + QuoteLiteral(sSchema) + " and ") +
            "(TABLE_TEXT is not null or LONG_COMMENT is not null)");
        for (; !ds->Eof(); ds->Next()) {
            const std::string label = Db2Text(*ds, "LABEL");
            const std::string comments = Db2Text(*ds, "COMMENTS");
            // With a separator, label and comment are always joined, even when one is empty. For
            // example, label "Orders", an empty comment and ":" give "Orders:". Without a
            // separator, a non-empty label wins and the comment is used only when the label is
            // empty.
            const std::string text =
                !separator.empty() ? label + separator + comments : (!label.empty() ? label : comments);
            // The dictionary key is the connection's full object name built from the trimmed
            // schema and table names.
            dictionary->Put(connection.SafedFullObjectName(Db2Text(*ds, "SCHEMA_NAME"), Db2Text(*ds, "TABLE_NAME")),
                            FinishComment(text));
        }
        return dictionary;
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSTABLES' texts or a user who may not read them: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i table comments of " + sSchema)) throw;
        // The fallback receives the schema exactly as the caller passed it.
        return TDBVendorOp_DB2::CreateTableCommentList(connection, sSchema);
    }
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_DB2_AS400::CreateTableColumnComment(TKdExConnection& connection,
                                                                                    const std::string& sFullTableName)
{
    std::string schema, name;
    // The split runs outside the try, so its errors reach the caller; the parts it yields are also
    // used by the fallback.
    SplitName(connection, sFullTableName, schema, name, true);
    try {
        const std::string separator = GetCommentSeparator();
        auto dictionary = std::make_unique<TCommentDictionary>();
        // Only columns with at least one of heading, text or long comment are returned, each value
        // trimmed on the right in SQL.
        auto ds = connection.CreateResultSet_Meta(
            "select   rtrim(COLUMN_NAME) as COLUMN_NAME   , rtrim(COLUMN_HEADING) as COLUMN_HEADING   , "
            "rtrim(COLUMN_TEXT) as COLUMN_TEXT   , rtrim(LONG_COMMENT) as COMMENTS from   QSYS2.SYSCOLUMNS where   "
            "(COLUMN_HEADING is not null or COLUMN_TEXT is not null or LONG_COMMENT is not null)   and TABLE_SCHEMA=" +
            QuoteLiteral(schema) + "   and TABLE_NAME=" + QuoteLiteral(name) + " ");
        for (; !ds->Eof(); ds->Next()) {
            const std::string column = Db2Text(*ds, "COLUMN_NAME");
            const std::string text = Db2Text(*ds, "COLUMN_TEXT");
            const std::string comments = Db2Text(*ds, "COMMENTS");
            std::string label = Db2Text(*ds, "COLUMN_HEADING");
            // The heading is replaced by COLUMN_TEXT when the heading is empty or merely repeats
            // the column name. For example, column CUSTNO with heading "CUSTNO" and text "Customer
            // number" gets the label "Customer number".
            if ((label.empty() || label == column) && !text.empty()) label = text;
            // A label without a long comment is given alone, not followed by a separator with nothing after it.
            const std::string composed = !label.empty() && !comments.empty() && !separator.empty()
                                             ? label + separator + comments
                                             : (!label.empty() ? label : comments);
            // Unlike the table comments, the key here is the bare column name, not a full object
            // name.
            dictionary->Put(column, FinishComment(composed));
        }
        return dictionary;
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSCOLUMNS' texts or a user who may not read them: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i column comments of " + sFullTableName)) throw;
        return TDBVendorOp_DB2::CreateTableColumnComment(connection, schema.empty()
                                                                         ? sFullTableName
                                                                         : JoinName(connection, schema, name));
    }
}

TStringList TDBVendorOp_DB2_AS400::CreateExtendPropertyList(TKdExConnection& connection,
                                                            const std::string& sFullTableName,
                                                            const std::string& sObjectType)
{
    std::string schema, name;
    SplitName(connection, sFullTableName, schema, name, true);
    try {
        // select * makes the property list follow whatever columns the server's QSYS2.SYSTABLES
        // has.
        auto ds = connection.CreateResultSet_Meta("select\r\n  * \r\nfrom\r\n  QSYS2.SYSTABLES\r\nwhere\r\n"
                                                  "  TABLE_SCHEMA=" +
                                                  QuoteLiteral(schema) + "\r\n  and TABLE_NAME=" + QuoteLiteral(name) +
                                                  "\r\n");
        return FieldLines(*ds, {});
    } catch (const EDbError& e) {
        // Releases without QSYS2.SYSTABLES or a user who may not read it: the Db2 answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 for i properties of " + sFullTableName)) throw;
        // A rebuilt name is passed when a schema was split off; sObjectType is passed through
        // unchanged.
        return TDBVendorOp_DB2::CreateExtendPropertyList(connection,
                                                         schema.empty() ? sFullTableName
                                                                        : JoinName(connection, schema, name),
                                                         sObjectType);
    }
}

std::string TDBVendorOp_DB2_AS400::GetCurrentSchema(TKdExConnection& connection)
{
    std::string schema;
    // SYSIBM.SYSDUMMY1 yields a single row, so exactly one value is read. The padded schema name
    // is trimmed before it is returned.
    if (TryQuery1(connection, "select current schema from SYSIBM.SYSDUMMY1", &schema))
        return std::string(TrimRight(schema));
    // When the query fails, the Db2 dialect's way of reading the schema is used instead.
    return TDBVendorOp_DB2::GetCurrentSchema(connection);
}

KDN2_GCC_RESTRICT_OFF
void TDBVendorOp_DB2_AS400::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // Embedded double quotes are doubled, so my"lib becomes "my""lib". Being a delimited
    // identifier, the name keeps its case and must match the catalogue exactly.
    const std::string quoted = "\"" + ReplaceTextAll(sSchemaName, "\"", "\"\"") + "\"";
    // Only the first statement is tried quietly. The second goes through ExecuteSQL unguarded, so
    // its error reaches the caller.
    if (TryExecuteSQL(connection, "set schema " + quoted)) return;
    connection.ExecuteSQL("set current schema " + quoted);
}
KDN2_GCC_RESTRICT_ON

bool TDBVendorOp_DB2_AS400::IsTable(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, name;
    // This lookup has no fallback, so any catalogue error from the split or the query propagates
    // to the caller.
    SplitName(connection, sFullTableName, schema, name, false);
    auto ds = connection.CreateResultSet_Meta("select count(*) as CNT from QSYS2.SYSTABLES where TABLE_SCHEMA = " +
                                              QuoteLiteral(schema) + " and TABLE_NAME = " + QuoteLiteral(name));
    // A row of any TABLE_TYPE counts, so a view or alias named this way also gives true. The Eof
    // check covers a result with no row.
    return !ds->Eof() && ds->Fields(0).AsInteger() != 0;
}

std::string TDBVendorOp_DB2_AS400::IndexToTableName(TKdExConnection& connection, const std::string& sFullIndexName)
{
    std::string schema, name;
    SplitName(connection, sFullIndexName, schema, name, false);
    // TABLE_SCHEMA is aliased CNT, but the fields are read by position below: field 0 is the table
    // name and field 1 the schema.
    auto ds = connection.CreateResultSet_Meta(
        "select TABLE_NAME, TABLE_SCHEMA as CNT from QSYS2.SYSINDEXES where INDEX_SCHEMA = " + QuoteLiteral(schema) +
        " and INDEX_NAME = " + QuoteLiteral(name));
    // An index that is not found gives an empty string rather than an error.
    if (ds->Eof()) return {};
    return connection.SafedFullObjectName(ds->Fields(1).AsString(), ds->Fields(0).AsString());
}

} // namespace kdn2
