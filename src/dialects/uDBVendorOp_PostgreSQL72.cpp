// Recognition and the old-catalogue operations of PostgreSQL servers without schemas.
#include "dialects/uDBVendorOp_PostgreSQL72.h"

#include <exception>

#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_PostgreSQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlKeywords.h"

namespace kdn2 {

namespace {

// One pair of enclosing double quotes removed.
std::string Dequote(const std::string& name)
{
    // Only a name that both starts and ends with a double quote loses them, so "Emp" becomes Emp,
    // while a lone quote or a half-quoted name is returned as given.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return name.substr(1, name.size() - 2);
    return name;
}

} // namespace

// Recognition runs in two stages: the connection must first look like PostgreSQL, and then the
// server must answer a query against pg_tables.
bool TDBVendorOp_PostgreSQL72::ValidateDriver(TKdExConnection& connection)
{
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptPostgreSQL) {
        // An internal back end of the PostgreSQL provider type is refused under any other provider
        // name, even though its type matches.
        if (!SameText(InternalProviderName(connection), "PostgreSQL")) return false;
    } else if (UpperCase(GetProvider(connection)).find("POSTGRE") == std::string::npos &&
               UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("POSTGRESQL") == std::string::npos) {
        return false;
    }
    // The probe's 0=1 filter returns no rows, so only the server's acceptance of pg_tables decides
    // the outcome.
    if (!TryQuery1(connection, "select tablename from pg_tables where 0=1")) return false;
    connection.Log().Write("DB : PostgreSQL 7.2", llInfo);
    return true;
}

bool TDBVendorOp_PostgreSQL72::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Only Explain and SetComment are reported as supported; every other function id is refused.
    return functionId == dbfExplain || functionId == dbfSetComment;
}

TStringList TDBVendorOp_PostgreSQL72::CreateSchemaList(TKdExConnection&) { return {}; }

std::unique_ptr<TTableList> TDBVendorOp_PostgreSQL72::CreateTableList(TKdExConnection& connection, const std::string&,
                                                                      bool bEnumSysTable, bool bEnumView)
{
    // The relkinds are the well-known ordinary table (r), view (v), special (s) and composite type
    // (c). The string ends with a line break, and each clause appended below starts with a space.
    std::string sql = "select relname, relkind from pg_class where relkind in ('r', 'v', 's', 'c')\r\n";
    // "_" alone matches any character: escaped, a table "pgx" is no system table.
    if (!bEnumSysTable) sql += " and relname not like 'pg\\_%'";
    if (!bEnumView) sql += " and relkind <> 'v'";
    // ORDER BY is appended last so that the optional filters before it stay inside the WHERE
    // clause.
    sql += " order by relname";
    const TPgRows rows = OpenPgRows(connection, sql);
    auto list = std::make_unique<TTableList>(false);
    for (size_t i = 0; i < rows.Rows.size(); ++i) {
        const std::string name = PgText(rows, i, "relname");
        // The full name is the bare relation name with an empty schema. The system flag can only
        // be set when bEnumSysTable let pg_ names through the filter.
        list->AddTableInfo(name, "", name, PgText(rows, i, "relkind") == "v", false, false,
                           name.size() >= 3 && name.starts_with("pg_"), true);
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_PostgreSQL72::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                                   const std::string& sFullTableName)
{
    const std::string name = Dequote(sFullTableName);
    // The driver's list supplies the columns; the catalogue rows only overwrite DataType and
    // IsNotNull by position. Row k changes list entry k, so both sides must be in attnum order,
    // and the loop stops at the shorter of the two.
    std::unique_ptr<TColumnList> list = CreateTableColumnList(connection, name);
    // An error of kind Other propagates. Any other kind is logged, and the driver's types are kept
    // for every column not yet overwritten.
    try {
        const TPgRows rows =
            OpenPgRows(connection,
                       "select c.relname, a.attname, a.attlen, t.typname, a.atttypmod, a.attnotnull from "
                       "pg_attribute a inner join pg_class c on c.oid = a.attrelid inner join pg_type t on t.oid = "
                       "a.atttypid where c.relname = " +
                           QuoteLiteral(name) + " and a.attnum > 0 order by a.attnum");
        for (size_t k = 0; k < rows.Rows.size() && static_cast<int>(k) < list->Count(); ++k) {
            TColumnInfo& c = list->GetColumnInfo(static_cast<int>(k));
            // A typmod below zero gives the bare type name. Otherwise the typmod minus 4 is the
            // length: varchar with typmod 14 gives varchar(10). For numeric, that value holds
            // precision times 65536 plus scale: 655366 gives numeric(10,2).
            c.DataType = PgOldTypeText(PgText(rows, k, "typname"), PgText(rows, k, "atttypmod"));
            // A null attnotnull leaves the driver's not-null flag unchanged.
            if (!PgIsNull(rows, k, "attnotnull")) c.IsNotNull = PgFlag(rows, k, "attnotnull");
        }
    } catch (const EDbError& e) {
        // A 7.2 catalogue without one of the columns, or a user who may not read it: the driver's types stay.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL 7.2 column types of " + name + " not read: " + e.what());
    }
    // Primary key lookup runs outside the try, so an error it does not absorb still reaches the
    // caller.
    list->PrimaryKeys = GetTablePrimaryKey(connection, name);
    return list;
}

std::string TDBVendorOp_PostgreSQL72::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    // The index list absorbs its own catalogue errors. The first index flagged primary supplies
    // the key columns, in the order the index lists them.
    const std::unique_ptr<TIndexList> indexes = CreateIndexList(connection, sFullTableName);
    for (int i = 0; i < indexes->Count(); ++i)
        if (indexes->GetIndexInfo(i).IsPrimaryKey) return indexes->GetIndexInfo(i).ColumnNameList();
    // An internal connection gets no driver fallback: with no primary index found, the key is
    // empty.
    if (connection.IsInternalConnection()) return {};
    try {
        // The name is passed on as given, quotes included. Only an error that CatalogGap accepts
        // ends with an empty key; any other is rethrown.
        return TDBVendorOp::GetTablePrimaryKey(connection, sFullTableName);
    } catch (const EDbError& e) {
        // A driver without the primary key function (HYC00, IM001): no key is known.
        if (!CatalogGap(connection, e, "PostgreSQL 7.2 primary key of " + sFullTableName)) throw;
        return {};
    }
}

std::unique_ptr<TIndexList> TDBVendorOp_PostgreSQL72::CreateIndexList(TKdExConnection& connection,
                                                                      const std::string& sFullTableName)
{
    auto list = std::make_unique<TIndexList>();
    try {
        const TPgRows rows =
            OpenPgRows(connection,
                       "select ic.relname as INDEX_NAME, a.attname as COLUMN_NAME, i.indisunique as ISNUNIQUE, "
                       "i.indisprimary as ISPRIMARY from pg_index i inner join pg_class ic on ic.oid = "
                       "i.indexrelid inner join pg_attribute a on a.attrelid = i.indexrelid inner join pg_class c on "
                       "c.oid = i.indrelid where c.relname=" +
                           QuoteLiteral(Dequote(sFullTableName)) + " order by ic.relname, a.attnum");
        // The rows are ordered by index name, which keeps each index's rows together.
        // AddPgIndexRows starts a new index whenever the name changes. With no names passed, no
        // index is marked as backing a unique constraint.
        AddPgIndexRows(*list, rows, {});
    } catch (const EDbError& e) {
        // A 7.2 catalogue without one of the columns, or a user who may not read it: no index is known.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL 7.2 indexes of " + sFullTableName + " not read: " + e.what());
    }
    return list;
}

std::unique_ptr<TProcList> TDBVendorOp_PostgreSQL72::CreateProcedureList(TKdExConnection& connection,
                                                                         const std::string& sSchema)
{
    try {
        // DISTINCT folds overloaded functions into one entry per name, and each entry is added as
        // a function.
        const TPgRows rows = OpenPgRows(connection, "select distinct proname from pg_proc order by proname");
        auto list = std::make_unique<TProcList>(false);
        for (size_t i = 0; i < rows.Rows.size(); ++i) {
            const std::string name = PgText(rows, i, "proname");
            list->AddProcInfo(name, "", name, "", ptFunction, true, "", "?");
        }
        return list;
    } catch (const EDbError& e) {
        // A 7.2 catalogue without one of the columns, or a user who may not read it: the driver's list follows.
        if (e.Kind() == TDbErrorKind::Other) throw;
        connection.Log().WriteWarn("PostgreSQL 7.2 routine list not read, the provider's list follows: " +
                                   std::string(e.what()));
        // The fallback receives the caller's schema, which the catalogue query above ignores.
        return TDBVendorOp::CreateProcedureList(connection, sSchema);
    }
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_PostgreSQL72::CreateTableCommentList(TKdExConnection& connection,
                                                                                     const std::string&)
{
    // The query covers the whole catalogue, keyed by relation name alone. Relations without a
    // comment are already excluded by the query.
    const TPgRows rows =
        OpenPgRows(connection, "select c.relname as TABLE_NAME, obj_description(c.oid) as "
                               "TABLE_COMMENT from pg_class c where obj_description(c.oid) is not null");
    auto comments = std::make_unique<TCommentDictionary>();
    for (size_t i = 0; i < rows.Rows.size(); ++i)
        comments->Put(PgText(rows, i, "TABLE_NAME"), PgText(rows, i, "TABLE_COMMENT"));
    return comments;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_PostgreSQL72::CreateTableColumnComment(
    TKdExConnection& connection, const std::string& sFullTableName)
{
    // The name is lower-cased after dequoting, so a quoted "Emp" is looked up as emp. The column
    // detail list, by contrast, keeps the case.
    const TPgRows rows =
        OpenPgRows(connection,
                   "select a.attname as COLUMN_NAME, col_description(c.oid, a.attnum) as COLUMN_COMMENT from "
                   "pg_attribute a inner join pg_class c on c.oid = a.attrelid where c.relname=" +
                       QuoteLiteral(LowerCase(Dequote(sFullTableName))) +
                       " and a.attnum > 0 and col_description(c.oid, a.attnum) is not null order by attnum");
    auto comments = std::make_unique<TCommentDictionary>();
    for (size_t i = 0; i < rows.Rows.size(); ++i)
        comments->Put(PgText(rows, i, "COLUMN_NAME"), PgText(rows, i, "COLUMN_COMMENT"));
    return comments;
}

TStringList TDBVendorOp_PostgreSQL72::CreateExtendPropertyList(TKdExConnection& connection,
                                                               const std::string& sFullTableName, const std::string&)
{
    // The table name is used as given here, without removing quotes.
    const TPgRows rows = OpenPgRows(connection, "select\r\n  * \r\nfrom\r\n  pg_tables \r\nwhere\r\n  tablename=" +
                                                    QuoteLiteral(sFullTableName) + "\r\n");
    TStringList lines;
    // Each column of pg_tables becomes a "name=value" line taken from the first row. With no
    // matching row, or a null value, the line ends at the equals sign.
    for (size_t c = 0; c < rows.Columns.size(); ++c)
        lines.push_back(rows.Columns[c] + "=" + (rows.Rows.empty() ? std::string() : rows.Rows[0][c].value_or("")));
    return lines;
}

std::string TDBVendorOp_PostgreSQL72::NormalizeTableName(TKdExConnection&, const std::string& sIncompleteTableName)
{
    // With no schemas, there is nothing to add to the name.
    return sIncompleteTableName;
}

std::string TDBVendorOp_PostgreSQL72::GetCurrentSchema(TKdExConnection&) { return {}; }

bool TDBVendorOp_PostgreSQL72::IsRowLimitQuery(const std::string& sSql)
{
    // The query counts as row-limited when FindSqlKeyword reports LIMIT at a position greater than
    // zero.
    return FindSqlKeyword(sSql, "LIMIT", false, false) > 0;
}

} // namespace kdn2
