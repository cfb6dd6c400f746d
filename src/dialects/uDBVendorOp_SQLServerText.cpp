// SQL Server comments (MS_Description), object sources, identity insertion, the current schema, quoting, the TOP
// test, the literal builders and the multi-row inserter.
#include <fmt/format.h>

#include "batch/uKdExBatchInsert_STDSQL.h"
#include "connection/uKdExConnection.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uSQLServerRows.h"
#include "sqltext/uSqlSupport.h"
#include "util/uFieldText.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// Lines joined by CR LF, as the catalog queries of this dialect are written.
std::string Lines(std::initializer_list<std::string> lines)
{
    // Lines are joined with CR LF between them. A trailing "" ends the text with CR LF, so {"x",
    // ""} gives "x\r\n". A leading "" adds nothing, because the output is still empty when the
    // next line comes.
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += "\r\n";
        out += line;
    }
    return out;
}

} // namespace

// The keys are schema-qualified names built by SafedFullObjectName. The new catalog reads
// MS_Description from tables and views together, and the old one reads sysproperties, where every
// table is dbo's.
std::unique_ptr<TCommentDictionary> TDBVendorOp_SQLServer::CreateTableCommentList(TKdExConnection& connection,
                                                                                  const std::string& sSchema)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        std::string sql;
        if (IsNewCatalog(connection)) {
            // The schema filter ends its line: the next part follows the closing quote.
            const std::string filter = sSchema.empty() ? std::string() : "  and s.name = " + QuoteLiteral(sSchema);
            const auto part = [&](const char* view) {
                // The final "" makes each part end with CR LF, so the optional filter line and the
                // following "union all" or "order by" start on a new line.
                return Lines({"select", "  s.name as SCHEMA_NAME", "  , t.name as TABLE_NAME",
                              "  , ep.value as COMMENTS", "from", std::string("  ") + view + " t",
                              "  inner join sys.extended_properties ep", "    on ep.major_id = t.object_id",
                              "  inner join sys.schemas s", "    on s.schema_id = t.schema_id", "where", "  ep.class=1",
                              "  and ep.name='MS_Description'", "  and ep.minor_id=0", ""}) +
                       filter;
            };
            sql = part("sys.tables") + "union all\r\n" + part("sys.views") + "order by\r\n  s.name, t.name";
        } else {
            sql = Lines({"select", "  'dbo' as SCHEMA_NAME", "  , tbl.name as TABLE_NAME", "  , value as COMMENTS",
                         "from", "  sysobjects tbl", "  inner join sysproperties cmt", "    on tbl.id=cmt.id",
                         "    and cmt.name = 'MS_Description'", "    and cmt.smallid = 0"});
            // Every table of the old catalog is dbo's: another schema has none.
            if (!sSchema.empty()) sql += "\r\n  and 'dbo' = " + QuoteLiteral(sSchema) + " ";
            sql += "\r\norder by\r\n  tbl.name";
        }
        auto ds = connection.CreateResultSet_Meta(sql);
        // On a duplicate key, what happens depends on TCommentDictionary::Put.
        for (; !ds->Eof(); ds->Next())
            dictionary->Put(connection.SafedFullObjectName(FieldText(ds, "SCHEMA_NAME"), FieldText(ds, "TABLE_NAME")),
                            SqlServerCommentValue(*ds, "COMMENTS"));
    } catch (const EDbError& e) {
        // Comments are an extra: a server without the views, or a user who may not read them, keeps what was read so
        // far.
        if (!OdbcCatalogGap(connection, e, "SQL Server table comments")) throw;
    }
    return dictionary;
}

// Comments are keyed by bare column name. On the new catalog ep.minor_id matches the column id and
// minor_id<>0 skips the table's own comment. Tables and views are read together and sorted by
// column id.
std::unique_ptr<TCommentDictionary> TDBVendorOp_SQLServer::CreateTableColumnComment(TKdExConnection& connection,
                                                                                    const std::string& sFullTableName)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        std::string schema, table;
        SplitWithCurrentSchema(connection, sFullTableName, schema, table);
        std::string sql;
        if (IsNewCatalog(connection)) {
            const auto part = [&](const char* view) {
                return Lines({"select", "  c.name as COLUMN_NAME", "  , c.column_id as ID",
                              "  , ep.value as COLUMN_COMMENT", "from", std::string("  ") + view + " t",
                              "  inner join sys.extended_properties ep", "    on ep.major_id = t.object_id",
                              "  inner join sys.schemas s", "    on s.schema_id = t.schema_id",
                              "  inner join sys.columns c", "    on c.object_id = t.object_id",
                              "    and c.column_id = ep.minor_id", "where", "  s.name = " + QuoteLiteral(schema),
                              "  and t.name = " + QuoteLiteral(table), "  and ep.class=1 ",
                              "  and ep.name='MS_Description'", "  and ep.minor_id<>0"});
            };
            sql = Lines({part("sys.tables"), "union all", part("sys.views"), "order by", "  ID"});
        } else {
            sql =
                Lines({"select", "  col.name as COLUMN_NAME", "  , cmt.value as COLUMN_COMMENT", "from",
                       "  sysobjects tbl", "  inner join syscolumns col", "    on tbl.id=col.id",
                       "  inner join sysproperties cmt", "    on cmt.id=col.id", "    and cmt.name = 'MS_Description'",
                       "    and cmt.smallid=col.colid", "where", "  'dbo'=" + QuoteLiteral(schema),
                       "  and tbl.name=" + QuoteLiteral(table), "order by", "  col.colid"});
        }
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next())
            dictionary->Put(FieldText(ds, "COLUMN_NAME"), SqlServerCommentValue(*ds, "COLUMN_COMMENT"));
    } catch (const EDbError& e) {
        // Comments are an extra: a server without the views, or a user who may not read them, keeps what was read so
        // far.
        if (!OdbcCatalogGap(connection, e, "SQL Server column comments")) throw;
    }
    return dictionary;
}

// Up to four statements are tried: add on a TABLE, update on a TABLE, add on a VIEW, update on a
// VIEW. The first that succeeds ends the call. sColumnTail picks the target: ", NULL, NULL" for
// the object itself, or the COLUMN level and name.
void TDBVendorOp_SQLServer::SetDescription(TKdExConnection& connection, const std::string& sFullTableName,
                                           const std::string& sComment, const std::string& sColumnTail,
                                           const std::string& sFailure)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    std::string lastMessage;
    for (const char* kind : {"TABLE", "VIEW"}) {
        for (const char* procedure : {"sp_addextendedproperty", "sp_updateextendedproperty"}) {
            // Unicode literals with quotes doubled: a comment may hold anything the user typed.
            const std::string sql = std::string("EXECUTE ") + procedure + " N'MS_Description', N" +
                                    QuoteLiteral(sComment) + ", N'SCHEMA', N" + QuoteLiteral(schema) + ", N'" + kind +
                                    "', N" + QuoteLiteral(table) + sColumnTail;
            try {
                connection.ExecuteSQL(sql);
                return;
            } catch (const EDbError& e) {
                // Adding refuses a property that is there, updating one that is not, and the object may be a table
                // or a view: the next form is tried, and the last refusal is raised with the failure below.
                lastMessage = e.what();
            }
        }
    }
    // Only the message of the last attempt (update on a VIEW) is kept, after the caller's failure
    // text and a CR.
    throw Exception(sFailure + "\r" + lastMessage);
}

void TDBVendorOp_SQLServer::SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                                            const std::string& sComment)
{
    // The table itself is the target: both lower levels are NULL.
    SetDescription(connection, sFullTableName, sComment, ", NULL, NULL", "テーブルコメントの設定に失敗しました。");
}

void TDBVendorOp_SQLServer::SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                                                  const std::string& sColumnName, const std::string& sComment)
{
    // The column name is quoted as a Unicode literal, like the other names.
    SetDescription(connection, sFullTableName, sComment, ", N'COLUMN', N" + QuoteLiteral(sColumnName),
                   "テーブルカラムコメントの設定に失敗しました。");
}

std::string TDBVendorOp_SQLServer::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                             const std::string& sObjectType, const std::string&)
{
    // Tables have no stored text: it is built from their columns. The overload id is not used for
    // any object type.
    if (sObjectType == "TABLE") return TableTextFromColumns(connection, sFullObjectName, " as ");
    std::string schema, name;
    SplitWithCurrentSchema(connection, sFullObjectName, schema, name);
    std::string sql;
    if (IsNewCatalog(connection)) {
        const char* view = sObjectType == "VIEW"        ? "sys.all_views"
                           : sObjectType == "SYNONYM"   ? "sys.synonyms"
                           : sObjectType == "PROCEDURE" ? "sys.procedures"
                                                        : "sys.all_objects";
        sql = Lines({"select", "  c.text ", "from", "  syscomments c ", std::string("  inner join ") + view + " t ",
                     "    on t.object_id = c.id", "  inner join sys.schemas s ", "    on s.schema_id = t.schema_id",
                     "where", "  s.name = " + QuoteLiteral(schema), "  and t.name = " + QuoteLiteral(name), "order by ",
                     "  c.colid"});
    } else {
        sql = Lines({"select", "  c.text ", "from", "  syscomments c ", "  inner join sysobjects o ",
                     "    on o.id = c.id", "where", "  'dbo'=" + QuoteLiteral(schema),
                     "  and o.name = " + QuoteLiteral(name), "order by ", "  c.colid"});
    }
    // The server keeps a long source in chunks of one row each.
    std::string source;
    auto ds = connection.CreateResultSet_Meta(sql);
    // Chunks are joined in colid order with nothing between them.
    for (; !ds->Eof(); ds->Next()) source += FieldText(ds->Fields(0));
    return source;
}

// The old catalog always gives dbo without a query. The new one asks SCHEMA_NAME(), and an empty
// result also gives dbo.
std::string TDBVendorOp_SQLServer::GetCurrentSchema(TKdExConnection& connection)
{
    if (!IsNewCatalog(connection)) return "dbo";
    try {
        auto ds = connection.CreateResultSet_Meta("select SCHEMA_NAME() as SchemaName");
        return ds->Eof() ? std::string("dbo") : FieldText(ds, "SchemaName");
    } catch (const EDbError& e) {
        // Servers before SCHEMA_NAME() (SQL Server 2000): the schema is the owner dbo.
        if (!IsRefusedProbe(connection, e, "select SCHEMA_NAME() as SchemaName")) throw;
        return "dbo";
    }
}

void TDBVendorOp_SQLServer::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // Nothing is specific to this dialect: the base class does the work.
    TDBVendorOp::SetCurrentSchema(connection, sSchemaName);
}

bool TDBVendorOp_SQLServer::IsRowLimitQuery(const std::string& sSql) { return HasTopLevelTop(sSql); }

std::string TDBVendorOp_SQLServer::SafedFullObjectName(const std::string& sSchemaName, const std::string& sTableName,
                                                       const std::string& sQuoteCharStart,
                                                       const std::string& sQuoteCharEnd, bool bCaseSencitive)
{
    return SafedFullObjectName_(sSchemaName, sTableName, sQuoteCharStart, sQuoteCharEnd, bCaseSencitive, false,
                                m_ciCaseIdentifier, &NoQuotedList);
}

std::string TDBVendorOp_SQLServer::DateToExpression(const TDateTimeValue& value)
{
    // Each part is zero-padded: month 3 becomes "03" and year 7 becomes "0007". The text is
    // yyyymmdd with no separators.
    return fmt::format("convert(Date,'{:04d}{:02d}{:02d}',112)", value.Year, value.Month, value.Day);
}

std::string TDBVendorOp_SQLServer::TimeToExpression(const TDateTimeValue& value)
{
    // Nanoseconds over 1,000,000 give milliseconds, cut and not rounded: 13:05:07 and 999999999 ns
    // become '13:05:07:999'.
    return fmt::format("convert(Time,'{:02d}:{:02d}:{:02d}:{:03d}',14)", value.Hour, value.Minute, value.Second,
                       value.Nanosecond / 1000000);
}

std::string TDBVendorOp_SQLServer::DateTimeToExpression(const TDateTimeValue& value)
{
    // Milliseconds come from nanoseconds as in TimeToExpression.
    return fmt::format("convert(DateTime,'{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d}',21)", value.Year,
                       value.Month, value.Day, value.Hour, value.Minute, value.Second, value.Nanosecond / 1000000);
}

// The bytes are written as hex text after a 0x prefix.
std::string TDBVendorOp_SQLServer::BinaryToExpression(const TBytes& bytes) { return "0x" + BlobToText(bytes, bemHex); }

// Query1 returns the count as text, and only exactly "0" means no identity column.
bool TDBVendorOp_SQLServer::HasIdentityColumn(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string sSchema, sTable;
    connection.SepalateFullObjectName(sFullTableName, sSchema, sTable);
    // Schema and table may come from a script and hold a quote: they go in as literals.
    const std::string count = connection.Query1(
        "select   count(*) from   sys.columns SC   inner join sys.tables ST     on ST.object_id = SC.object_id"
        "   inner join sys.schemas SS     on  SS.schema_id = ST.schema_id where   SC.is_identity=1   and SS.name = " +
        QuoteLiteral(sSchema) + "   and ST.name = " + QuoteLiteral(sTable) + " ");
    return count != "0";
}

std::unique_ptr<TKdExBatchExecute> TDBVendorOp_SQLServer::CreateMultiRowInsert(TKdExConnection& connection,
                                                                               const std::string& sFullTableName,
                                                                               const TColumnList& columns,
                                                                               int nBatchSize, const std::string&)
{
    // Servers whose major version number is below 10 get no multi-row inserter (null).
    if (GetRDBMSMajorVersionNo(connection) < 10) return nullptr;
    return std::make_unique<TKdExBatchInsert_SQLServer>(connection, sFullTableName, &columns, nBatchSize, false);
}

// Sends nothing and answers false when the table has no identity column. sFullTableName goes into
// the statement as given.
bool TDBVendorOp_SQLServer::SetIdentityInsert(TKdExConnection& connection, const std::string& sFullTableName, bool bOn)
{
    if (!HasIdentityColumn(connection, sFullTableName)) return false;
    connection.ExecuteSQL("set IDENTITY_INSERT " + sFullTableName + (bOn ? " on" : " off"));
    return true;
}

} // namespace kdn2
