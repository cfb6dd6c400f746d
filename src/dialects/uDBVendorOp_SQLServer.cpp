// SQL Server recognition, the catalog family by version, and the lists of schemas, tables, columns, primary keys
// and indexes.
#include "dialects/uDBVendorOp_SQLServer.h"
#include "platform/uGccRestrict.h"

#include <map>

#include "base/uConvert.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uSQLServerRows.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"
#include "util/uFieldText.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// The joins from a table to the columns of its primary key, shared by the per-table and the per-schema query.
constexpr std::string_view kPrimaryKeyJoins =
    " from sys.tables t inner join sys.schemas ts on ts.schema_id = t.schema_id"
    " inner join sys.key_constraints kc on kc.parent_object_id = t.object_id and kc.type = 'PK'"
    " inner join sys.index_columns ic on ic.object_id = kc.parent_object_id and ic.index_id  = kc.unique_index_id"
    " inner join sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id";

// The column's text without the parentheses SQL Server stores around a default: ((0)) is 0, (1)+(2) stays.
std::string StripDefaultParentheses(std::string text)
{
    // Positions from FindClosingBracket are compared as one-based, so a match at size + 1 means
    // the first parenthesis closes at the last character and the whole text is wrapped. For
    // example, "((0))" loses one pair per pass, to "(0)" and then "0", while in "(1)+(2)" the
    // first parenthesis closes at position 3 and the text stays as is. Empty text ends the loop at
    // once.
    while (!text.empty() && text[0] == '(' &&
           FindClosingBracket(text, 1, false, true, false, false) == static_cast<TTextPos>(text.size()) + 1)
        text = text.substr(1, text.size() - 2);
    return text;
}

// Adds the column of the current row by the type rule of both catalog families.
void AddColumnRow(TColumnList& list, const TDataSet& ds, bool bNewCatalog)
{
    // Reads the aliases that both forms of ColumnQuery produce, so one reader serves the sys views
    // and INFORMATION_SCHEMA alike. Size starts as LENGTH and scale as -1, and only the numeric
    // branches below change that.
    const std::string dataType = FieldText(ds, "DATA_TYPE");
    const int length = FieldInt(ds, "LENGTH");
    std::string type = dataType;
    int size = length;
    int scale = -1;
    // For exact numerics, precision takes the place of the byte length as the size, and scale is
    // kept as well. For example, precision 18 and scale 2 give "decimal(18, 2)" with size 18 and
    // scale 2.
    if (dataType == "decimal" || dataType == "numeric") {
        size = FieldInt(ds, "PRECISION");
        type += "(" + std::to_string(size) + ", " + FieldText(ds, "SCALE") + ")";
        scale = FieldInt(ds, "SCALE");
    } else if (dataType == "float") {
        size = FieldInt(ds, "PRECISION");
        type += "(" + std::to_string(size) + ")";
    } else if (dataType == "char" || dataType == "binary") {
        // For these fixed types the length is used as stored, so a char with length 10 gives
        // "char(10)".
        type += "(" + std::to_string(size) + ")";
    } else if (dataType == "varchar" || dataType == "varbinary") {
        // A length of -1 is shown as "(max)" rather than as a number, and size stays -1.
        type += size == -1 ? "(max)" : "(" + std::to_string(size) + ")";
    } else if (dataType == "nchar" || dataType == "nvarchar") {
        // max_length counts bytes of UTF-16: two per character.
        size = length == -1 ? -1 : length / 2;
        type += size == -1 ? "(max)" : "(" + std::to_string(size) + ")";
    }
    // Only the sys query has a real identity flag, which appends " identity" to the type text.
    if (bNewCatalog && FieldBool(ds, "is_identity")) type += " identity";
    // A non-empty computed definition marks the column as virtual. The type text is replaced and
    // the definition is passed on as the column's expression.
    const std::string computed = FieldText(ds, "COMPUTE_COLUMN");
    const bool bVirtual = !computed.empty();
    if (bVirtual) type = "<Virtual column>";
    // The size goes in twice, as text and as a number, and the not-null flag is the negation of
    // IS_NULLABLE. The default is stripped of its outer parentheses, and the comment is decoded by
    // SqlServerCommentValue.
    list.AddColumnInfo(FieldText(ds, "COLUMN_NAME"), type, ftUnknown, std::to_string(size), size, scale,
                       !FieldBool(ds, "IS_NULLABLE"), StripDefaultParentheses(FieldText(ds, "COLUMN_DEFAULT")),
                       bVirtual, computed, SqlServerCommentValue(ds, "COLUMN_COMMENT"));
}

} // namespace

// A null field gives an empty string. A binary field is decoded as UTF-16LE text, and any other
// field is read as a plain string.
std::string SqlServerCommentValue(const TDataSet& ds, const std::string& sFieldName)
{
    const TField& field = ds.FieldByName(sFieldName);
    if (field.IsNull()) return {};
    if (IsBinaryField(field)) {
        const TBytes bytes = field.AsBytes();
        return GetEncodingByName("UTF-16LE")
            ->GetString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return field.AsString();
}

// A positive position from FindSqlKeyword counts as a TOP found; zero means it was not found.
bool HasTopLevelTop(const std::string& sSql) { return FindSqlKeyword(sSql, "TOP", false, false) > 0; }

TDbErrorKind TDBVendorOp_SQLServer::KindOfNativeError(int nNativeCode) const
{
    // SQL Server's message numbers its driver reports under 42000 (Sybase ASE shares them).
    static constexpr std::pair<int, TDbErrorKind> kNumbers[] = {
        {208, TDbErrorKind::MissingObject},  // invalid object name
        {207, TDbErrorKind::MissingObject},  // invalid column name
        {2812, TDbErrorKind::MissingObject}, // no such stored procedure
        {4060, TDbErrorKind::MissingObject}, // cannot open the database named
        {229, TDbErrorKind::NoPrivilege},    // permission denied on an object
        {230, TDbErrorKind::NoPrivilege},    // permission denied on a column
        {262, TDbErrorKind::NoPrivilege},    // permission denied in the database
        {297, TDbErrorKind::NoPrivilege},    // no permission for the command
        {300, TDbErrorKind::NoPrivilege},    // a server permission such as VIEW SERVER STATE is needed
        {15247, TDbErrorKind::NoPrivilege},  // no permission for the action
    };
    // Codes not in the table are left to KindOfNumber to classify.
    return KindOfNumber(nNativeCode, kNumbers);
}

// The checks run in order and the first one that matches decides. Only the last check asks the
// driver for a property.
bool TDBVendorOp_SQLServer::ValidateDriver(TKdExConnection& connection)
{
    bool accepted = false;
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServer) {
        accepted = true;
    } else if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptSQLServerCompact) {
        // The internal Compact provider is refused here, so that it is not taken as full SQL
        // Server.
        return false;
    } else if (const std::string provider = GetProvider(connection); provider == "SQLOLEDB" || provider == "SQLNCLI") {
        accepted = true;
    } else {
        const std::string dbms = UpperCase(GetDatabasePropertyString(connection, "DBMS Name"));
        // "Compact" in the DBMS name is refused before the Microsoft check runs.
        if (dbms.find("COMPACT") != std::string::npos) return false;
        // Accepting needs both "MICROSOFT" and one of the two spellings of SQL Server, compared in
        // upper case. For example, "Microsoft SQL Server" passes and "SQL Server" alone does not.
        accepted = (dbms.find("SQL SERVER") != std::string::npos || dbms.find("SQLSERVER") != std::string::npos) &&
                   dbms.find("MICROSOFT") != std::string::npos;
    }
    // The log line is written only when the connection is accepted.
    if (accepted) connection.Log().Write("DB : Microsoft SQL Server", llInfo);
    return accepted;
}

bool TDBVendorOp_SQLServer::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Only the seven ids listed report support; every other id falls to false.
    switch (functionId) {
    case dbfSchema:
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfConstraintList:
    case dbfValueToExpression:
    case dbfSchemaColumnListDictionary: return true;
    default: return false;
    }
}

// Major version 8 gives false and 9 or later gives true. The result picks between the sys views
// and INFORMATION_SCHEMA in every catalog query below.
bool TDBVendorOp_SQLServer::IsNewCatalog(TKdExConnection& connection) { return GetRDBMSMajorVersionNo(connection) > 8; }

void TDBVendorOp_SQLServer::SplitWithCurrentSchema(TKdExConnection& connection, const std::string& sFullName,
                                                   std::string& sSchema, std::string& sName)
{
    connection.SepalateFullObjectName(sFullName, sSchema, sName);
    // A bare name such as "orders" takes the schema from GetCurrentSchema, while "sales.orders"
    // keeps "sales".
    if (sSchema.empty()) sSchema = GetCurrentSchema(connection);
}

TStringList TDBVendorOp_SQLServer::CreateSchemaList(TKdExConnection& connection)
{
    // ADO connections use the base class list, and the catalog queries below run only for other
    // providers.
    if (connection.ProviderKind() == TKdProviderKind::ADO) return TDBVendorOp::CreateSchemaList(connection);
    TStringList list;
    // The old catalog reads its schemas from TABLES, so a schema that holds no table is not listed
    // there.
    auto ds = connection.CreateResultSet_Meta(
        IsNewCatalog(connection) ? "select distinct SCHEMA_NAME from INFORMATION_SCHEMA.SCHEMATA order by 1"
                                 : "select distinct TABLE_SCHEMA from INFORMATION_SCHEMA.TABLES order by TABLE_SCHEMA");
    for (; !ds->Eof(); ds->Next()) list.push_back(FieldText(ds->Fields(0)));
    return list;
}

std::unique_ptr<TTableList> TDBVendorOp_SQLServer::CreateTableList(TKdExConnection& connection,
                                                                   const std::string& sSchema, bool bEnumSysTable,
                                                                   bool bEnumView)
{
    if (connection.ProviderKind() == TKdProviderKind::ADO)
        return TDBVendorOp::CreateTableList(connection, sSchema, bEnumSysTable, bEnumView);
    std::string sql;
    if (IsNewCatalog(connection)) {
        // The filter is appended to each branch of the union, because every branch has its own
        // where clause. An empty schema leaves the filter empty, which lists all schemas.
        const std::string filter = sSchema.empty() ? std::string() : " and S.name = " + QuoteLiteral(sSchema);
        // The "0=0" conditions let the filter always begin with " and". Views and synonyms are
        // listed whatever bEnumView says.
        sql = "select S.name as TABLE_SCHEMA, T.name as TABLE_NAME, T.type_desc as TABLE_TYPE from sys.tables T    "
              "     inner join sys.schemas S on S.schema_id = T.schema_id where T.type_desc in ('USER_TABLE')" +
              filter +
              " union all select S.name, T.name, 'VIEW'                              from sys.views T          "
              "inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
              filter +
              " union all select S.name, T.name, 'SYNONYM'                           from sys.synonyms T       "
              "inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
              filter;
        // System objects are added with their own type_desc, so they are flagged as neither view
        // nor synonym.
        if (bEnumSysTable)
            sql += " union all select S.name, T.name, T.type_desc                         from sys.system_objects T "
                   "inner join sys.schemas S on S.schema_id = T.schema_id where 0=0" +
                   filter;
        // The order by covers the whole union and uses the aliases of the first branch.
        sql += " order by TABLE_SCHEMA, TABLE_NAME";
    } else {
        // The old catalog honours bEnumView and ignores bEnumSysTable, and the "1=1" lets each
        // optional condition begin with " and".
        sql = "select TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE from INFORMATION_SCHEMA.TABLES where 1=1";
        if (!sSchema.empty()) sql += " and TABLE_SCHEMA = " + QuoteLiteral(sSchema);
        if (!bEnumView) sql += " and TABLE_TYPE <> 'VIEW'";
        sql += " order by TABLE_SCHEMA, TABLE_NAME";
    }
    auto list = std::make_unique<TTableList>();
    auto ds = connection.CreateResultSet_Meta(sql);
    for (; !ds->Eof(); ds->Next()) {
        const std::string schema = FieldText(ds->Fields(0));
        const std::string table = FieldText(ds->Fields(1));
        const std::string type = FieldText(ds->Fields(2));
        // The view and synonym flags come from the type text that the union writes into the third
        // column.
        list->AddTableInfo(connection.SafedFullObjectName(schema, table), schema, table, type == "VIEW", false,
                           type == "SYNONYM", false, true);
    }
    return list;
}

std::string TDBVendorOp_SQLServer::ColumnQuery(bool bNewCatalog, const std::string& sSchema, const std::string* sTable)
{
    // A null sTable builds the whole-schema form, which puts TABLE_NAME first and orders by table,
    // then by column position. This grouping is what CreateSchemaColumnListDictionary relies on.
    if (bNewCatalog) {
        // The left joins keep columns that have no default, no computed definition or no
        // MS_Description. The "ep.minor_id <> 0" condition leaves out descriptions of the table
        // itself.
        return std::string("select ") + (sTable ? "" : "t.name AS TABLE_NAME, ") +
               "c.name AS COLUMN_NAME, tp.name AS DATA_TYPE, c.max_length AS LENGTH, c.precision AS [PRECISION], "
               "c.scale AS [SCALE], c.is_nullable AS IS_NULLABLE, dc.definition AS COLUMN_DEFAULT, cc.definition AS "
               "COMPUTE_COLUMN, c.is_identity, ep.value as COLUMN_COMMENT from sys.all_columns c inner join "
               "sys.all_objects t on t.object_id = c.object_id and t.type IN ('IT', 'U', 'U', 'V', 'SN') inner join "
               "sys.schemas ts on ts.schema_id = t.schema_id inner join sys.types tp on c.user_type_id = "
               "tp.user_type_id left join sys.default_constraints dc on dc.object_id = c.default_object_id left join "
               "sys.computed_columns cc on cc.object_id = c.object_id and cc.column_id = c.column_id left join "
               "sys.extended_properties ep on ep.major_id = t.object_id and ep.minor_id = c.column_id and ep.class "
               "= 1 and ep.name = 'MS_Description' and ep.minor_id <> 0 where ts.name = " +
               QuoteLiteral(sSchema) +
               (sTable ? " AND t.name =" + QuoteLiteral(*sTable) + " order by c.column_id"
                       : std::string(" order by t.name, c.column_id"));
    }
    // T-SQL has no false: the identity flag is the constant 0 (never read on this catalog).
    return std::string("select\r\n  ") + (sTable ? "" : "C.TABLE_NAME\r\n  , ") +
           "C.COLUMN_NAME\r\n  , C.DATA_TYPE\r\n  , C.CHARACTER_MAXIMUM_LENGTH as LENGTH\r\n"
           "  , C.NUMERIC_PRECISION as \"PRECISION\"\r\n  , C.NUMERIC_SCALE as SCALE\r\n"
           "  , C.IS_NULLABLE as IS_NULLABLE\r\n  , C.COLUMN_DEFAULT as COLUMN_DEFAULT\r\n"
           "  , null as COMPUTE_COLUMN\r\n  , 0 AS is_identity\r\n  , null as COLUMN_COMMENT\r\n"
           "from\r\n  INFORMATION_SCHEMA.COLUMNS C\r\nwhere\r\n  C.TABLE_SCHEMA=" +
           QuoteLiteral(sSchema) +
           (sTable ? "\r\n    and C.TABLE_NAME=" + QuoteLiteral(*sTable) + "\r\norder by\r\n  C.ORDINAL_POSITION"
                   : std::string("\r\norder by\r\n  C.TABLE_NAME\r\n  , C.ORDINAL_POSITION"));
}

std::unique_ptr<TColumnList> TDBVendorOp_SQLServer::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                                const std::string& sFullTableName)
{
    const bool bNewCatalog = IsNewCatalog(connection);
    std::string schema, table;
    SplitWithCurrentSchema(connection, sFullTableName, schema, table);
    auto list = std::make_unique<TColumnList>();
    // The per-table form filters on the table name and orders by column id.
    auto ds = connection.CreateResultSet_Meta(ColumnQuery(bNewCatalog, schema, &table));
    for (; !ds->Eof(); ds->Next()) AddColumnRow(*list, *ds, bNewCatalog);
    // The column result set is released before GetTablePrimaryKey opens its own query on the same
    // connection.
    ds.reset();
    // The full name is passed as given; GetTablePrimaryKey splits it again and applies the same
    // current-schema default.
    list->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
    return list;
}

KDN2_GCC_RESTRICT_OFF
std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_SQLServer::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool, bool)
{
    const bool bNewCatalog = IsNewCatalog(connection);
    auto result = std::make_unique<TSchemaColumnListDictionary>();
    // The same bracket-quoted, case-sensitive full name serves as the key of the primary key map
    // and of the returned dictionary, so lookups by one match entries of the other.
    const auto keyOf = [&](const std::string& table) {
        return SafedFullObjectName(sSchemaName, table, QuoteCharStart(), QuoteCharEnd(), true);
    };

    // This stays empty when the bulk key query fails, and that switches the loop below to one key
    // query per table.
    std::optional<std::map<std::string, std::string>> keys;
    try {
        TKdExParameters params;
        params.AddParam("pSchemaName", ftString, 255, sSchemaName, pdInput);
        auto ds = connection.CreateResultSet_Meta("select t.name as table_name, c.name as col_name" +
                                                      std::string(kPrimaryKeyJoins) +
                                                      " where ts.name = :pSchemaName order by t.name, ic.key_ordinal",
                                                  &params);
        std::map<std::string, std::string> found;
        std::string current;
        // Rows arrive ordered by table, then by key ordinal, so the columns of one key are joined
        // in order. For example, rows (T, a) and (T, b) leave "a,b" under the key of T.
        for (; !ds->Eof(); ds->Next()) {
            const std::string key = keyOf(FieldText(ds->Fields(0)));
            // The first row of a table creates its empty entry through the map's subscript
            // operator.
            std::string& columns = found[key];
            if (key != current) {
                current = key;
                columns = FieldText(ds->Fields(1));
            } else {
                columns += "," + FieldText(ds->Fields(1));
            }
        }
        // The map is kept only after every row has been read. A failure part way through leaves
        // keys empty.
        keys = std::move(found);
    } catch (const EDbError& e) {
        // Without the sys views (or the right to read them) each table is asked for its own key below.
        if (!OdbcCatalogGap(connection, e, "SQL Server primary keys of the schema")) throw;
    }

    // Because the schema-wide query is ordered by table, each table's rows come as one run and get
    // one list.
    auto ds = connection.CreateResultSet_Meta(ColumnQuery(bNewCatalog, sSchemaName, nullptr));
    TColumnList* current = nullptr;
    std::string currentTable;
    for (; !ds->Eof(); ds->Next()) {
        const std::string table = FieldText(ds, "TABLE_NAME");
        // A new list starts whenever the table name changes from the row before.
        if (!current || table != currentTable) {
            currentTable = table;
            const std::string key = keyOf(table);
            auto list = std::make_unique<TColumnList>();
            if (keys) {
                const auto it = keys->find(key);
                // A table that has no entry in the map gets an empty key text.
                list->PrimaryKeys = it == keys->end() ? std::string() : it->second;
            } else {
                // The quoted full name is split by GetTablePrimaryKey, which falls back to the
                // index list and then to the provider.
                list->PrimaryKeys = GetTablePrimaryKey(connection, key);
            }
            list->WithComment = true;
            current = list.get();
            (*result)[key] = std::move(list);
        }
        AddColumnRow(*current, *ds, bNewCatalog);
    }
    return result;
}
KDN2_GCC_RESTRICT_ON

std::string TDBVendorOp_SQLServer::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, table;
    // A name without a schema is looked up in the current schema.
    SplitWithCurrentSchema(connection, sFullTableName, schema, table);
    try {
        TKdExParameters params;
        params.AddParam("pSchemaName", ftString, 255, schema, pdInput);
        params.AddParam("pTableName", ftString, 255, table, pdInput);
        auto ds = connection.CreateResultSet_Meta(
            "select c.name as col_name" + std::string(kPrimaryKeyJoins) +
                " where ts.name = :pSchemaName and t.name = :pTableName order by ic.key_ordinal",
            &params);
        // Key columns are joined with commas in key-ordinal order, and a table with no primary key
        // gives an empty string.
        std::string result;
        for (; !ds->Eof(); ds->Next()) {
            if (!result.empty()) result += ",";
            result += FieldText(ds->Fields(0));
        }
        return result;
    } catch (const EDbError& e) {
        // Old servers without the sys views: the index list knows the key, and the provider knows it where the index
        // list does not.
        if (!OdbcCatalogGap(connection, e, "SQL Server primary key of " + sFullTableName)) throw;
    }
    // The index list marks the primary key index, and that index's column list is returned.
    const std::unique_ptr<TIndexList> indexes = CreateIndexList(connection, sFullTableName);
    for (int i = 0; indexes && i < indexes->Count(); ++i)
        if (indexes->GetIndexInfo(i).IsPrimaryKey) return indexes->GetIndexInfo(i).ColumnNameList();
    // Only ADO connections go on to the provider's key.
    if (connection.ProviderKind() == TKdProviderKind::ADO) {
        try {
            return TDBVendorOp::GetTablePrimaryKey(connection, sFullTableName);
        } catch (const EDbError& e) {
            // A provider without the key schema rowset: no key is known.
            if (!OdbcCatalogGap(connection, e, "SQL Server primary key of " + sFullTableName)) throw;
            return {};
        }
    }
    // A connection that is not ADO, with no primary key index, ends with no key.
    return {};
}

std::unique_ptr<TIndexList> TDBVendorOp_SQLServer::CreateIndexList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    // The provider's list is used only when it exists and has entries. A null or empty list falls
    // through to the sys.indexes query.
    if (connection.ProviderKind() == TKdProviderKind::ADO) {
        auto list = TDBVendorOp::CreateIndexList(connection, sFullTableName);
        if (list && list->Count() > 0) return list;
    }
    try {
        std::string schema, table;
        // The schema is taken from the name as given, without the current-schema default used
        // elsewhere.
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        auto list = std::make_unique<TIndexList>();
        // Rows are ordered by index, then key columns before included ones, then key ordinal. This
        // keeps each index's columns in one run and in key order.
        auto ds = connection.CreateResultSet_Meta(
            "select i.name as INDEX_NAME, c.name as COLUMN_NAME, ic.key_ordinal as ORDINAL_POSITION, "
            "ic.is_descending_key as IS_DESC, ts.name as SCHEMA_NAME, t.name as TABLE_NAME, i.is_unique as "
            "IS_UNIQUE, i.is_primary_key as IS_PRIMARY_KEY, ic.is_included_column as IS_INCLUDED_COLUMN from "
            "sys.indexes i inner join sys.tables t on t.object_id = i.object_id inner join sys.schemas ts on "
            "ts.schema_id = t.schema_id inner join sys.index_columns ic on ic.object_id = i.object_id and "
            "ic.index_id = i.index_id inner join sys.columns c on c.object_id = ic.object_id and c.column_id = "
            "ic.column_id where ts.name = " +
            QuoteLiteral(schema) + "   and t.name = " + QuoteLiteral(table) +
            " order by i.index_id, ic.is_included_column, ic.key_ordinal");
        TIndexInfo* current = nullptr;
        for (; !ds->Eof(); ds->Next()) {
            const std::string name = FieldText(ds, "INDEX_NAME");
            // Keyed by name: a columnstore index has no key ordinal 1 and must not join the index before it.
            if (!current || current->IndexName != name)
                current = &list->AddIndexInfo(name, TIndexColumnList{}, FieldBool(ds, "IS_PRIMARY_KEY"),
                                              FieldBool(ds, "IS_UNIQUE"), false);
            // Each row adds one column to the current index, with its descending and included
            // flags.
            current->ColumnList.push_back(
                TIndexColumn{FieldText(ds, "COLUMN_NAME"),
                             TIndexColumnProperties{FieldBool(ds, "IS_DESC"), FieldBool(ds, "IS_INCLUDED_COLUMN")}});
        }
        return list;
    } catch (const EDbError& e) {
        // Old servers without the sys views, or a user who may not read them: the driver's index list follows.
        if (!OdbcCatalogGap(connection, e, "SQL Server indexes of " + sFullTableName)) throw;
        // When the error is a catalog gap, the driver's index list is returned in place of the
        // catalog result. Any other error is raised again.
        return TDBVendorOp::CreateIndexList(connection, sFullTableName);
    }
}

} // namespace kdn2
