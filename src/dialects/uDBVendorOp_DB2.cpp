// Db2 recognition, schemas, tables, columns and primary keys from SYSCAT, object sources, the current schema, the
// row-limit test and literals.
#include "dialects/uDBVendorOp_DB2.h"

#include <fmt/format.h>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

// Answers Db2 catalogue and session questions for the connection layer: it recognises a Db2
// server, reads schemas, tables, columns, primary keys and object sources from the SYSCAT views,
// and builds Db2 statements and literals. The readers share a few steps. FoldName and SplitName
// turn a full name into the schema and name as the catalogue stores them. ReadTableList,
// ReadColumnDetails and AddCatalogColumn turn result rows into list entries. KeyColumns and
// ColNamesToCommaText parse an index's COLNAMES. When a SYSCAT query fails and OdbcCatalogGap
// accepts the error, the schema, table, column and primary-key readers fall back to the base
// TDBVendorOp's answer; any other error is rethrown.
std::string Db2Text(const TDataSet& dataSet, const std::string& sFieldName)
{
    return dataSet.FieldByName(sFieldName).AsString();
}

namespace {

// The types whose declaration carries their length.
constexpr std::string_view kSizedTypes[] = {"CHAR",    "CHARACTER",  "DECFLOAT", "VARCHAR", "LONG VARCHAR",
                                            "GRAPHIC", "VARGRAPHIC", "BLOB",     "CLOB",    "DBCLOB"};

// The key columns of the row's COLNAMES as comma text (its first sign dropped).
std::string KeyColumns(const TDataSet& row)
{
    // COLNAMES starts with a sign, e.g. "+ID-TS" becomes "ID-TS" and then "ID,TS"; the empty check
    // keeps substr(1) from throwing out_of_range on an empty value.
    const std::string colNames = Db2Text(row, "COLNAMES");
    return TDBVendorOp_DB2::ColNamesToCommaText(std::string_view(colNames).substr(colNames.empty() ? 0 : 1));
}

} // namespace

// ---- Session questions ----

std::string TDBVendorOp_DB2::IsolationStatement(TDBIsolationLebel level)
{
    // Db2 names the four levels UR, CS, RS and RR; a level outside the switch falls through to the
    // empty statement below.
    switch (level) {
    case ilDBReadUncommitted: return "set current isolation UR";
    case ilDBReadCommited: return "set current isolation CS";
    case ilDBRepeatableRead: return "set current isolation RS";
    case ilDBSerializable: return "set current isolation RR";
    }
    return {};
}

bool TDBVendorOp_DB2::IsIgnoredInfoMessage(std::string_view sDescription)
{
    // Leading blanks and control bytes (every byte up to space) are skipped; the cast keeps bytes
    // above 127 from reading as negative and being skipped too.
    while (!sDescription.empty() && static_cast<unsigned char>(sDescription.front()) <= ' ')
        sDescription.remove_prefix(1);
    return StartsText("CLI0005W", sDescription);
}

TDbErrorKind TDBVendorOp_DB2::KindOfNativeError(int nNativeCode) const
{
    // SQLCODEs the Db2 driver reports under 42000.
    static constexpr std::pair<int, TDbErrorKind> kNumbers[] = {
        {-204, TDbErrorKind::MissingObject}, // SQL0204N undefined name
        {-206, TDbErrorKind::MissingObject}, // SQL0206N column not valid in context
        {-440, TDbErrorKind::MissingObject}, // SQL0440N no routine of that name and arguments
        {-551, TDbErrorKind::NoPrivilege},   // SQL0551N no privilege for the operation
        {-552, TDbErrorKind::NoPrivilege},   // SQL0552N no privilege for the operation
    };
    return KindOfNumber(nNativeCode, kNumbers);
}

bool TDBVendorOp_DB2::ValidateDriver(TKdExConnection& connection)
{
    // A native Db2 connection is logged and accepted unless the IBM i probe answers, in which case
    // another dialect takes it.
    if (connection.IsInternalConnection() && connection.InternalDBProviderType() == iptDB2) {
        // A server that answers the IBM i catalogue belongs to the IBM i dialect, asked before this one.
        if (TryQuery1(connection, std::string(kDb2ForIbmiProbe))) return false;
        connection.Log().Write("DB : IBM Db2", llInfo);
        return true;
    }
    // The IBMDADB2 provider is accepted at once, without the DBMS Name query and without the log
    // line.
    if (UpperCase(GetProvider(connection)) == "IBMDADB2") return true;
    // Otherwise the server is Db2 when its DBMS Name contains DB2 in any case, e.g.
    // "DB2/LINUXX8664".
    if (UpperCase(GetDatabasePropertyString(connection, "DBMS Name")).find("DB2") == std::string::npos) return false;
    connection.Log().Write("DB : IBM Db2", llInfo);
    return true;
}

bool TDBVendorOp_DB2::IsSupport(TKdExConnection&, TDBOpFunctionId functionId)
{
    // Only these functions are supported; every other id reports false.
    switch (functionId) {
    case dbfSchema:
    case dbfChangeSchema:
    case dbfExplain:
    case dbfTrigger:
    case dbfSetComment:
    case dbfConstraintList:
    case dbfValueToExpression: return true;
    default: return false;
    }
}

// ---- Shared steps ----

std::string TDBVendorOp_DB2::JoinName(TKdExConnection& connection, const std::string& sSchema, const std::string& sName)
{
    // Joined bare, a quoted mixed-case or blank-holding part would be folded or split differently when read again.
    return connection.SafedFullObjectName(sSchema, sName);
}

void TDBVendorOp_DB2::SplitName(TKdExConnection& connection, const std::string& sFullName, std::string& sSchema,
                                std::string& sName, bool bDefaultSchema)
{
    connection.SepalateFullObjectName(sFullName, sSchema, sName);
    // With bDefaultSchema an unqualified name gets the server's current schema, which costs a
    // query; IsTable and IndexToTableName pass false and keep the schema empty.
    if (bDefaultSchema && sSchema.empty()) sSchema = GetCurrentSchema(connection);
}

// Any quote anywhere keeps the whole name as given, e.g. app."Orders" stays unchanged, while
// app.orders becomes APP.ORDERS.
std::string TDBVendorOp_DB2::FoldName(const std::string& sName)
{
    // A quoted part keeps its case; folding it would name another (or no) object.
    return sName.find('"') == std::string::npos ? UpperCase(sName) : sName;
}

void TDBVendorOp_DB2::AddCatalogColumn(TColumnList& list, const TDataSet& row,
                                       std::span<const std::string_view> sizedTypes, bool bWithComment)
{
    const std::string typeName = Db2Text(row, "TYPENAME");
    int size = row.FieldByName("LENGTH").AsInteger();
    int scale = -1;
    std::string dataType = typeName;
    // DECIMAL takes its precision from LENGTH and its scale from SCALE: LENGTH 10 and SCALE 2 give
    // "DECIMAL(10, 2)"; every other type keeps scale -1.
    if (typeName == "DECIMAL") {
        scale = row.FieldByName("SCALE").AsInteger();
        dataType = fmt::format("DECIMAL({}, {})", size, scale);
    } else {
        // A listed type gets its length appended, e.g. "VARCHAR(40)"; a type not in sizedTypes,
        // such as INTEGER, keeps its bare name.
        for (std::string_view sized : sizedTypes) {
            if (typeName != sized) continue;
            // SYSCAT gives a DECFLOAT's storage size in bytes; the type is declared by its precision in digits.
            if (typeName == "DECFLOAT" && (size == 8 || size == 16)) size = size == 8 ? 16 : 34;
            dataType = fmt::format("{}({})", typeName, size);
        }
    }
    std::string defaultValue;
    // FindField leaves the default empty when the query has no DEFAULT_VALUE column, instead of
    // failing.
    if (const TField* field = row.FindField("DEFAULT_VALUE")) defaultValue = field->AsString();
    std::string comment;
    if (bWithComment) {
        // A query without COMMENTS marks the whole list as having no comments, though earlier
        // columns may already carry them.
        if (const TField* field = row.FindField("COMMENTS"))
            comment = field->AsString();
        else
            list.WithComment = false;
    }
    // NULLS "N" makes the column not nullable; the size goes in both as text and as a number.
    list.AddColumnInfo(Db2Text(row, "COLNAME"), dataType, ftUnknown, std::to_string(size), size, scale,
                       Db2Text(row, "NULLS") == "N", defaultValue, false, "", comment);
}

std::unique_ptr<TTableList> TDBVendorOp_DB2::ReadTableList(TKdExConnection& connection, const std::string& sSql,
                                                           std::initializer_list<std::string_view> viewTypes,
                                                           std::string_view sMaterializedType)
{
    auto ds = connection.CreateResultSet_Meta(sSql);
    auto list = std::make_unique<TTableList>(false);
    for (; !ds->Eof(); ds->Next()) {
        // Names are trimmed again, so a caller's query without rtrim still yields bare names.
        const std::string name(TrimRight(ds->Fields(0).AsString()));
        const std::string schema(TrimRight(ds->Fields(1).AsString()));
        const std::string type = ds->Fields(2).AsString();
        bool view = false;
        // A type is a view when it matches any entry of viewTypes; the type equal to
        // sMaterializedType, type "A" and a schema beginning with SYS (SYSIBM, SYSCAT) set three
        // further flags, the SYS test being case-sensitive.
        for (std::string_view viewType : viewTypes) view = view || type == viewType;
        list->AddTableInfo(connection.SafedFullObjectName(schema, name), schema, name, view, type == sMaterializedType,
                           type == "A", schema.compare(0, 3, "SYS") == 0, true);
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_DB2::ReadColumnDetails(TKdExConnection& connection, const std::string& sSql,
                                                                std::span<const std::string_view> sizedTypes,
                                                                bool bWithComment, const std::string& sFullTableName)
{
    auto ds = connection.CreateResultSet_Meta(sSql);
    auto list = std::make_unique<TColumnList>();
    list->WithComment = bWithComment;
    for (; !ds->Eof(); ds->Next()) AddCatalogColumn(*list, *ds, sizedTypes, bWithComment);
    // The primary key comes from a second query, which has its own fallback when SYSCAT cannot be
    // read.
    list->PrimaryKeys = GetTablePrimaryKey(connection, sFullTableName);
    return list;
}

TStringList TDBVendorOp_DB2::FieldLines(TDataSet& dataSet, std::initializer_list<std::string_view> leftOut)
{
    TStringList lines;
    // Every field gets a line even when the set has no row; its value is then empty.
    const bool hasRow = !dataSet.Eof();
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField& field = dataSet.Fields(i);
        bool skip = false;
        // The names left out are matched case-insensitively, and each line uses the field's
        // display label rather than its name.
        for (std::string_view name : leftOut) skip = skip || SameText(field.FieldName(), name);
        if (!skip) lines.push_back(field.DisplayLabel() + "=" + (hasRow ? field.AsString() : std::string()));
    }
    return lines;
}

// ---- Schemas, tables, columns and primary keys ----

TStringList TDBVendorOp_DB2::CreateSchemaList(TKdExConnection& connection)
{
    try {
        TStringList list;
        auto ds = connection.CreateResultSet_Meta("select SCHEMANAME from SYSCAT.SCHEMATA order by SCHEMANAME");
        for (; !ds->Eof(); ds->Next()) list.push_back(std::string(TrimRight(Db2Text(*ds, "SCHEMANAME"))));
        // When SCHEMATA returns nothing, the schemas are gathered from tables, procedures and the
        // current schema; union drops duplicates.
        if (list.empty()) {
            ds = connection.CreateResultSet_Meta(
                "select distinct TABSCHEMA from SYSCAT.TABLES union select distinct PROCSCHEMA from "
                "SYSCAT.PROCEDURES union select current schema from sysibm.sysdummy1 order by TABSCHEMA ");
            for (; !ds->Eof(); ds->Next()) list.push_back(std::string(TrimRight(ds->Fields(0).AsString())));
        }
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT (DB2 for z/OS, an old server) or a user who may not read it (SQL0204N, SQL0551N as
        // 42S02 or 42000): the driver's schema list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 schema list")) throw;
        return TDBVendorOp::CreateSchemaList(connection);
    }
}

std::unique_ptr<TTableList> TDBVendorOp_DB2::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                             bool bEnumSysTable, bool bEnumView)
{
    try {
        std::string sql = "select rtrim(TABNAME), rtrim(TABSCHEMA), TYPE from SYSCAT.TABLES";
        // With views, V and S are added to T, A and G; S is the type passed below as materialized.
        sql += bEnumView ? " where TYPE in ('T', 'A', 'V', 'S', 'G')" : " where TYPE in ('T', 'A', 'G')";
        // An empty schema leaves the filter off, so every schema's tables are listed; schema APP
        // adds " and TABSCHEMA = 'APP'".
        if (!sSchema.empty()) sql += " and TABSCHEMA = " + QuoteLiteral(sSchema);
        return ReadTableList(connection, sql, {"V"}, "S");
    } catch (const EDbError& e) {
        // Servers without SYSCAT or a user who may not read it: the driver's table list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 table list of " + sSchema)) throw;
        return TDBVendorOp::CreateTableList(connection, sSchema, bEnumSysTable, bEnumView);
    }
}

std::unique_ptr<TColumnList> TDBVendorOp_DB2::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                          const std::string& sFullTableName)
{
    // The name is folded before splitting, so an unquoted app.orders is looked up as APP.ORDERS.
    const std::string fullName = FoldName(sFullTableName);
    std::string schema, name;
    SplitName(connection, fullName, schema, name, true);
    try {
        return ReadColumnDetails(
            connection,
            "select c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as DEFAULT_VALUE, c.REMARKS as "
            "COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = " +
                QuoteLiteral(schema) + " and c.TABNAME = " + QuoteLiteral(name) + " order by c.COLNO",
            kSizedTypes, true, fullName);
    } catch (const EDbError& e) {
        // Servers without SYSCAT or a user who may not read it: the driver's column list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 columns of " + fullName)) throw;
        // The fallback gets the schema-qualified name when a schema was found, else the folded
        // name unchanged.
        return TDBVendorOp::CreateTableColumnDetailList(connection,
                                                        schema.empty() ? fullName : JoinName(connection, schema, name));
    }
}

std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_DB2::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool, bool)
{
    auto dictionary = std::make_unique<TSchemaColumnListDictionary>();
    std::map<std::string, std::string> keys;
    // Primary keys of the whole schema are read first into keys, by full table name, so the column
    // pass below attaches them without a query per table.
    auto ds = connection.CreateResultSet_Meta(
        "select TABNAME, INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA=" +
        QuoteLiteral(sSchemaName) + " and UNIQUERULE='P'");
    for (; !ds->Eof(); ds->Next())
        keys[SafedFullObjectName(sSchemaName, Db2Text(*ds, "TABNAME"), QuoteCharStart(), QuoteCharEnd(), true)] =
            KeyColumns(*ds);

    // Rows come ordered by table and column number, so each table's columns arrive together and in
    // order.
    ds = connection.CreateResultSet_Meta(
        "select c.TABNAME, c.COLNAME, c.TYPENAME, c.LENGTH, c.SCALE, c.NULLS, c.DEFAULT as DEFAULT_VALUE, c.REMARKS "
        "as COMMENTS from SYSCAT.COLUMNS c where c.TABSCHEMA = " +
        QuoteLiteral(sSchemaName) + " order by c.TABNAME, c.COLNO");
    std::string currentTable;
    TColumnList* current = nullptr;
    for (; !ds->Eof(); ds->Next()) {
        const std::string table = Db2Text(*ds, "TABNAME");
        // A new list starts on the first row and whenever the table name changes; current points
        // into the list the dictionary now owns.
        if (!current || table != currentTable) {
            currentTable = table;
            const std::string key = connection.SafedFullObjectName(sSchemaName, table);
            auto list = std::make_unique<TColumnList>();
            const auto it = keys.find(key);
            // A table without a primary-key index keeps an empty PrimaryKeys.
            if (it != keys.end()) list->PrimaryKeys = it->second;
            list->WithComment = true;
            current = list.get();
            (*dictionary)[key] = std::move(list);
        }
        AddCatalogColumn(*current, *ds, kSizedTypes, true);
    }
    return dictionary;
}

std::string TDBVendorOp_DB2::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    try {
        std::string schema, name;
        SplitName(connection, sFullTableName, schema, name, true);
        auto ds = connection.CreateResultSet_Meta(
            "select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where TABSCHEMA=" + QuoteLiteral(schema) +
            " and TABNAME=" + QuoteLiteral(name) + " and UNIQUERULE='P'");
        // No primary-key index gives an empty string; only the first row returned is read.
        if (ds->Eof()) return {};
        return KeyColumns(*ds);
    } catch (const EDbError& e) {
        // Servers without SYSCAT or a user who may not read it: the driver's primary key follows.
        if (!OdbcCatalogGap(connection, e, "Db2 primary key of " + sFullTableName)) throw;
        return TDBVendorOp::GetTablePrimaryKey(connection, sFullTableName);
    }
}

std::string TDBVendorOp_DB2::ColNamesToCommaText(std::string_view sColNames)
{
    // A descending key column is preceded by "-": both signs end a name.
    std::string result;
    // Each "+" or "-" ends a name: "ID+NAME-TS" gives "ID,NAME,TS"; a trailing sign, as in "A+",
    // leaves an empty rest and the loop ends with "A".
    while (!sColNames.empty()) {
        const size_t sign = sColNames.find_first_of("+-");
        if (!result.empty()) result += ',';
        result += sColNames.substr(0, sign);
        if (sign == std::string_view::npos) break;
        sColNames.remove_prefix(sign + 1);
    }
    return result;
}

// ---- Sources, schema, row limit and literals ----

std::string TDBVendorOp_DB2::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                       const std::string& sObjectType, const std::string&)
{
    // A table's source comes from GetTableSource, not from a catalogue text.
    if (sObjectType == "TABLE") return GetTableSource(connection, sFullObjectName);
    std::string select;
    // Each object type picks its catalogue view; an unknown type returns an empty source without a
    // query.
    if (sObjectType == "VIEW" || sObjectType == "MATERIALIZED VIEW")
        select = "select TEXT from SYSCAT.VIEWS where VIEWSCHEMA={} and VIEWNAME={}";
    else if (sObjectType == "PROCEDURE")
        select = "select TEXT from SYSCAT.PROCEDURES where PROCSCHEMA={} and PROCNAME={}";
    else if (sObjectType == "FUNCTION")
        select = "select BODY as TEXT from SYSCAT.FUNCTIONS where FUNCSCHEMA={} and FUNCNAME={}";
    else if (sObjectType == "TRIGGER")
        select = "select TEXT from SYSCAT.TRIGGERS where TRIGSCHEMA={} and TRIGNAME={}";
    else
        return {};
    std::string schema, name;
    SplitName(connection, FoldName(sFullObjectName), schema, name, true);
    auto ds =
        connection.CreateResultSet_Meta(fmt::format(fmt::runtime(select), QuoteLiteral(schema), QuoteLiteral(name)));
    if (ds->Eof()) return {};
    // Trailing blanks are trimmed and a CRLF appended; an object not found gives an empty string.
    return std::string(TrimRight(Db2Text(*ds, "TEXT"))) + "\r\n";
}

std::string TDBVendorOp_DB2::GetCurrentSchema(TKdExConnection& connection)
{
    std::string schema;
    // The server's answer is trimmed on the right; when the query fails the base class answers.
    if (TryQuery1(connection, "select current schema from sysibm.sysdummy1", &schema))
        return std::string(TrimRight(schema));
    return TDBVendorOp::GetCurrentSchema(connection);
}

void TDBVendorOp_DB2::SetCurrentSchema(TKdExConnection& connection, const std::string& sSchemaName)
{
    // The schema is double-quoted with inner quotes doubled, so its case is kept: my"s becomes
    // "my""s".
    connection.ExecuteSQL("set current schema \"" + ReplaceTextAll(sSchemaName, "\"", "\"\"") + "\"");
}

bool TDBVendorOp_DB2::IsTable(TKdExConnection& connection, const std::string& sFullTableName)
{
    std::string schema, name;
    SplitName(connection, sFullTableName, schema, name, false);
    // This asks SYSIBM.SYSTABLES by CREATOR and NAME; any count above zero means the table exists.
    auto ds = connection.CreateResultSet_Meta("select count(*) as CNT from SYSIBM.SYSTABLES where CREATOR = " +
                                              QuoteLiteral(schema) + " and NAME = " + QuoteLiteral(name));
    return !ds->Eof() && ds->Fields(0).AsInteger() != 0;
}

std::string TDBVendorOp_DB2::IndexToTableName(TKdExConnection& connection, const std::string& sFullIndexName)
{
    std::string schema, name;
    SplitName(connection, sFullIndexName, schema, name, false);
    auto ds = connection.CreateResultSet_Meta(
        "select TBNAME, TBCREATOR as CNT from SYSIBM.SYSINDEXES where CREATOR = " + QuoteLiteral(schema) +
        " and NAME = " + QuoteLiteral(name));
    if (ds->Eof()) return {};
    return connection.SafedFullObjectName(ds->Fields(1).AsString(), ds->Fields(0).AsString());
}

bool TDBVendorOp_DB2::IsRowLimitQuery(const std::string& sSql)
{
    // A position of zero or less means no ROWS keyword was found.
    const TTextPos rows = FindSqlKeyword(sSql, "ROWS", false, BackSlashEscape());
    if (rows <= 0) return false;
    // rows + 4 steps past the word ROWS; the next token after blanks and comments must be ONLY, as
    // in "fetch first 10 rows only".
    const TTextPos next = SkipBlanksAndComments(sSql, rows + 4);
    return SameText(GetSqlToken(sSql, next, false, BackSlashEscape()), "ONLY");
}

std::string TDBVendorOp_DB2::TimeToExpression(const TDateTimeValue& value)
{
    // Each part is padded to two digits and fractions are dropped: 9:05:00 gives TIME '09:05:00'.
    return fmt::format("TIME '{:02d}:{:02d}:{:02d}'", value.Hour, value.Minute, value.Second);
}

std::string TDBVendorOp_DB2::BinaryToExpression(const TBytes& bytes)
{
    // The bytes become a hex literal, e.g. bytes 0A and 1B give BX'0A1B'.
    return "BX'" + BytesToHex(std::span<const uint8_t>(bytes.data(), bytes.size())) + "'";
}

} // namespace kdn2
