// Oracle schemas, tables, columns, primary keys, indexes, foreign keys, constraints and triggers over the dictionary
// views, and the row helpers every file of the dialect uses.
#include <exception>
#include <string>

#include "base/uTextUtils.h"
#include "platform/uGccRestrict.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_OracleRows.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

// ---- Rows ----

std::string OraPrefix(const TKdExConnection& connection) { return connection.OracleDictionaryType(); }

// Binds a name as an input string parameter of declared size 255. The dictionary queries below
// refer to these names as :pSchemaName and :pTableName.
void OraAddParam(TKdExParameters& params, const std::string& name, const std::string& value)
{
    params.AddParam(name, ftString, 255, value, pdInput);
}

// A name that params does not hold changes nothing. OraFollowSynonym relies on this to point names
// that are already bound at a synonym's target.
void OraSetParam(TKdExParameters& params, const std::string& name, const std::string& value)
{
    if (TKdExParameter* p = params.ParamByName(name)) p->Value = value;
}

// Looks up a private synonym named pTableName in schema pSchemaName, ignoring synonyms over a
// database link. On a hit it rewrites both bound names to the synonym's owner and table and
// returns true. On a miss it returns false and leaves params as they were. Only the first row is
// read.
bool OraFollowSynonym(TKdExConnection& connection, TKdExParameters& params)
{
    const auto synonym = connection.CreateResultSet_Meta(
        "select TABLE_OWNER, TABLE_NAME from " + OraPrefix(connection) +
            "_SYNONYMS where OWNER = :pSchemaName and SYNONYM_NAME = :pTableName and DB_LINK is null",
        &params);
    // No row means that no such synonym exists, so the caller's parameters stay untouched.
    if (synonym->Eof()) return false;
    OraSetParam(params, "pSchemaName", OraText(*synonym, "TABLE_OWNER"));
    OraSetParam(params, "pTableName", OraText(*synonym, "TABLE_NAME"));
    // The target's owner and name are copied into params before the result set is closed.
    synonym->Close();
    return true;
}

// Ends every line, the last one included, with CR LF. For example, {"select", "  X"} gives
// "select\r\n  X\r\n". Text appended afterwards therefore always starts on a fresh line.
std::string OraLines(std::initializer_list<std::string_view> lines)
{
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

// Reads a column by position. An index outside 0..FieldCount()-1 and a NULL both read as empty.
// CreateTableList needs this because its queries name their first column differently.
std::string OraTextAt(const TDataSet& dataSet, int index)
{
    if (index < 0 || index >= dataSet.FieldCount()) return {};
    const TField& field = dataSet.Fields(index);
    return field.IsNull() ? std::string() : field.AsString();
}

// Reads a column by name. A field the query did not select reads as empty, just as a NULL does.
// This lets a query with fewer columns feed AddColumnRow.
std::string OraText(const TDataSet& dataSet, const std::string& name)
{
    const TField* field = dataSet.FindField(name);
    return !field || field->IsNull() ? std::string() : field->AsString();
}

// A field that is missing from the row counts as NULL.
bool OraIsNull(const TDataSet& dataSet, const std::string& name)
{
    const TField* field = dataSet.FindField(name);
    return !field || field->IsNull();
}

// A missing field, a NULL and a value that fails AsInteger all give 0. Callers that must tell 0
// from NULL check OraIsNull first.
int OraInt(const TDataSet& dataSet, const std::string& name)
{
    const TField* field = dataSet.FindField(name);
    if (!field || field->IsNull()) return 0;
    try {
        return field->AsInteger();
    } catch (const EConvertError&) {
        // A value that is no integer counts as none, as a NULL does.
        return 0;
    }
}

// For as long as the object lives, the connection reports no info messages; the handler in place
// before is kept in m_Handler.
TOraInfoMessagePause::TOraInfoMessagePause(TKdExConnection& connection)
    : m_Connection(connection), m_Handler(connection.OnInfoMessage())
{
    // This is cleared only after the handler has been copied into m_Handler, so nothing is lost.
    // m_Handler is initialised from the parameter connection, not from m_Connection.
    connection.SetOnInfoMessage(nullptr);
}

// Hands the saved handler back when the scope ends, including when an exception leaves it.
TOraInfoMessagePause::~TOraInfoMessagePause() { m_Connection.SetOnInfoMessage(std::move(m_Handler)); }

namespace {

// ---- Columns ----

// The select list of a column query, after "select ATC.COLUMN_NAME, " (or with the table name first).
std::string ColumnSelectRest(int nMajor)
{
    // Every branch yields the same column names in the same order, so AddColumnRow reads one set
    // whatever the version. Version 12 and later read DEFAULT_ON_NULL. Version 11 fakes
    // DEFAULT_ON_NULL as 'NO'. Versions 9 and 10 also fake VIRTUAL_COLUMN as 'NO'. Below 9, LENGTH
    // comes from DATA_LENGTH and CHAR_USED is NULL.
    if (nMajor >= 12)
        return "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
               "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, ATC.DEFAULT_ON_NULL,             "
               "ATC.VIRTUAL_COLUMN, ACC.COMMENTS from ";
    if (nMajor == 11)
        return "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
               "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL,       "
               "ATC.VIRTUAL_COLUMN, ACC.COMMENTS from ";
    if (nMajor >= 9)
        return "ATC.DATA_TYPE, ATC.CHAR_LENGTH as LENGTH, ATC.CHAR_USED,     ATC.DATA_LENGTH as DATA_LENGTH, "
               "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL, 'NO' as "
               "VIRTUAL_COLUMN, ACC.COMMENTS from ";
    return "ATC.DATA_TYPE, ATC.DATA_LENGTH as LENGTH, NULL as CHAR_USED, ATC.DATA_LENGTH as DATA_LENGTH, "
           "ATC.DATA_PRECISION, ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT, 'NO' as DEFAULT_ON_NULL, 'NO' as "
           "VIRTUAL_COLUMN, ACC.COMMENTS from ";
}

// The column query of one table (bSchemaWide false) or of a whole schema.
std::string ColumnQuery(const std::string& prefix, int nMajor, bool bSchemaWide)
{
    // The schema-wide form puts TABLE_NAME first, which the dictionary loop reads to group rows by
    // table.
    std::string sql = bSchemaWide ? "select ATC.TABLE_NAME, ATC.COLUMN_NAME, " : "select ATC.COLUMN_NAME, ";
    sql += ColumnSelectRest(nMajor);
    // This starts at "_COL_COMMENTS" because the caller puts the dictionary prefix in front of it.
    // The left join keeps columns that have no comment.
    const std::string comments = "_COL_COMMENTS ACC on ACC.OWNER = ATC.OWNER AND ACC.TABLE_NAME = ATC.TABLE_NAME AND "
                                 "ACC.COLUMN_NAME = ATC.COLUMN_NAME where ATC.OWNER = :pSchemaName";
    const std::string table = bSchemaWide ? "" : " and ATC.TABLE_NAME = :pTableName";
    const std::string order = bSchemaWide ? " order by ATC.TABLE_NAME, ATC.COLUMN_ID" : " order by ATC.COLUMN_ID";
    // From version 11 on, _TAB_COLS is read with hidden columns left out; earlier versions read
    // _TAB_COLUMNS. For example, prefix ALL, version 11, one table gives "... from ALL_TAB_COLS
    // ATC left join ALL_COL_COMMENTS ACC on ... where ATC.OWNER = :pSchemaName and ATC.TABLE_NAME
    // = :pTableName and ATC.HIDDEN_COLUMN = 'NO' order by ATC.COLUMN_ID".
    if (nMajor >= 11)
        sql += prefix + "_TAB_COLS ATC    left join " + prefix + comments + table + " and ATC.HIDDEN_COLUMN = 'NO'" +
               order;
    else
        sql += prefix + "_TAB_COLUMNS ATC left join " + prefix + comments + table + order;
    return sql;
}

// The session's length semantics, against which a column's own is shown; BYTE when it cannot be read.
std::string LengthSemantics(TKdExConnection& connection, int nMajor)
{
    // Below version 9 the server is not asked at all, and BYTE is returned.
    if (nMajor < 9) return "BYTE";
    try {
        return UpperCase(
            connection.Query1("select VALUE from v$nls_parameters where PARAMETER='NLS_LENGTH_SEMANTICS'"));
    } catch (const EDbError& e) {
        // A user who may not read v$nls_parameters (ORA-00942): lengths are counted in bytes, the server's default.
        if (!OdbcCatalogGap(connection, e, "Oracle length semantics")) throw;
        return "BYTE";
    }
}

// One row of a column query as an entry of the list.
void AddColumnRow(TColumnList& list, const TDataSet& row, const std::string& sSemantics)
{
    // Builds the shown type text, size, scale, nullability, default, virtual flag and comment of
    // one column row.
    const std::string name = OraText(row, "COLUMN_NAME");
    const std::string dataType = OraText(row, "DATA_TYPE");
    std::string type = dataType;
    int nScale = -1;
    int nSize = 0;

    // The suffix names a column's length unit only when it differs from the session's. For
    // example, session BYTE with CHAR_USED 'C' on VARCHAR2 of length 10 gives "VARCHAR2(10 CHAR)".
    // When CHAR_USED is NULL or not selected, no suffix is added.
    const std::string charUsed = OraText(row, "CHAR_USED");
    std::string suffix;
    if (charUsed == "C" && sSemantics != "CHAR") suffix = " CHAR";
    if (charUsed == "B" && sSemantics != "BYTE") suffix = " BYTE";

    // A NUMBER without a precision keeps the bare type "NUMBER", with size 0 and scale -1.
    // Precision 10 with scale 2 gives "NUMBER(10, 2)", size 10 and scale 2.
    if (dataType == "NUMBER") {
        nSize = OraInt(row, "DATA_PRECISION");
        if (!OraIsNull(row, "DATA_PRECISION")) {
            type = "NUMBER(" + OraText(row, "DATA_PRECISION") + ", " + OraText(row, "DATA_SCALE") + ")";
            nScale = OraInt(row, "DATA_SCALE");
        }
    } else if (dataType == "VARCHAR2" || dataType == "VARCHAR" || dataType == "CHAR") {
        nSize = OraInt(row, "LENGTH");
        type = dataType + "(" + std::to_string(nSize) + suffix + ")";
    } else if (dataType == "NVARCHAR2" || dataType == "NCHAR") {
        nSize = OraInt(row, "LENGTH");
        type = dataType + "(" + std::to_string(nSize) + ")";
    } else if (dataType == "RAW") {
        nSize = OraInt(row, "DATA_LENGTH");
        type = "RAW(" + std::to_string(nSize) + ")";
    } else {
        nSize = OraInt(row, "DATA_PRECISION");
    }

    // DATA_DEFAULT is trimmed, so a default of "0 " shows as "0".
    std::string defaultText(Trim(OraText(row, "DATA_DEFAULT")));
    // A default applied on NULL as well is marked in front of it. For example, "0" becomes "ON
    // NULL 0".
    if (OraText(row, "DEFAULT_ON_NULL") == "YES") defaultText = "ON NULL " + defaultText;
    // A column counts as virtual only when the dictionary says so, its expression (held in
    // DATA_DEFAULT) is non-empty and the type is not XMLTYPE.
    const bool bVirtual =
        std::string(Trim(OraText(row, "VIRTUAL_COLUMN"))) == "YES" && !defaultText.empty() && dataType != "XMLTYPE";
    if (bVirtual) type = "<Virtual column>";
    // NULLABLE 'N' sets the not-null flag. For a virtual column, its expression is passed both as
    // the default and as the computed expression.
    list.AddColumnInfo(name, type, ftUnknown, std::to_string(nSize), nSize, nScale, OraText(row, "NULLABLE") == "N",
                       defaultText, bVirtual, bVirtual ? defaultText : std::string(), OraText(row, "COMMENTS"));
}

// The condition that leaves out SYS and SYSTEM views and materialized views.
constexpr std::string_view kNoSysViews =
    " and (OWNER not in ('SYS', 'SYSTEM') or (OWNER <> 'SYSTEM' and OWNER <> 'SYSAUX' and OWNER is not null) )";

} // namespace

// ---- Schemas, tables and columns ----

TStringList TDBVendorOp_Oracle::CreateSchemaList(TKdExConnection& connection)
{
    // PUBLIC is added through a union, so it appears even though it is no user. The union also
    // drops any duplicate, and the server sorts the result.
    TStringList list;
    const auto dataSet =
        connection.CreateResultSet_Meta("select USERNAME as SCHEMA_NAME from " + OraPrefix(connection) +
                                        "_USERS union select 'PUBLIC' from dual order by SCHEMA_NAME");
    for (; !dataSet->Eof(); dataSet->Next()) list.push_back(OraText(*dataSet, "SCHEMA_NAME"));
    return list;
}

TStringList TDBVendorOp_Oracle::CreateOmittedSchemaList(TKdExConnection& connection)
{
    TStringList list;
    const std::string schema = GetCurrentSchema(connection);
    // When the current schema is unknown (empty), only PUBLIC is listed.
    if (!schema.empty()) list.push_back(schema);
    list.push_back("PUBLIC");
    return list;
}

std::unique_ptr<TTableList> TDBVendorOp_Oracle::CreateTableList(TKdExConnection& connection, const std::string& sSchema,
                                                                bool bEnumSysTable, bool bEnumView)
{
    const std::string p = OraPrefix(connection);
    TStringList queries;
    // Before version 10 one query over _OBJECTS does everything. The schema is inlined with
    // QuoteLiteral, the real STATUS is read, and bEnumSysTable plays no part. A name is left out
    // only when it both starts with BIN$ and ends with ==$0.
    if (GetRDBMSMajorVersionNo(connection) < 10) {
        std::string sql = "select OBJECT_NAME, OWNER, OBJECT_TYPE, \"STATUS\", 'x' as TABLESPACE_NAME from " + p +
                          "_OBJECTS where OBJECT_TYPE in ('TABLE', 'SYNONYM'" + (bEnumView ? ", 'VIEW'" : "") +
                          ") and (OWNER <> 'PUBLIC' or OBJECT_NAME <> 'CROSS')" +
                          " and ((OBJECT_TYPE <> 'SYNONYM') or (OBJECT_NAME not like '%/%' and OBJECT_NAME <> "
                          "'CROSS'))" +
                          " and (SUBSTR(OBJECT_NAME, 1, 4) <> 'BIN$' or (SUBSTR(OBJECT_NAME, LENGTH(OBJECT_NAME) - 3, "
                          "4) <> '==$0'))";
        if (!sSchema.empty()) sql += " and OWNER = " + QuoteLiteral(sSchema);
        queries.push_back(sql);
    } else {
        // From version 10 on, each object kind has its own query. The owner condition is bound as
        // :pSchemaName and is dropped when sSchema is empty, which lists every schema.
        const std::string owner = sSchema.empty() ? "" : " and OWNER = :pSchemaName";
        // A table that also appears in _MVIEWS is left out here, so a materialized view is listed
        // once, by its own query.
        std::string tables = "select TABLE_NAME as OBJECT_NAME, OWNER, 'TABLE' as OBJECT_TYPE, 'VALID' as \"STATUS\", "
                             "TABLESPACE_NAME from " +
                             p +
                             "_TABLES where (SUBSTR(TABLE_NAME, 1, 4) <> 'BIN$' or (SUBSTR(TABLE_NAME, "
                             "LENGTH(TABLE_NAME) - 3, 4) <> '==$0'))" +
                             " and (OWNER, TABLE_NAME) not in (select OWNER, MVIEW_NAME from " + p + "_MVIEWS)" + owner;
        // Without bEnumSysTable, SYSTEM tables are dropped and SYS tables are kept only when they
        // have a tablespace. For example, owner SYS with tablespace USERS is kept, and owner SYS
        // with a NULL tablespace is dropped.
        if (!bEnumSysTable)
            tables += " and (OWNER not in ('SYS', 'SYSTEM') or (OWNER <> 'SYSTEM' and OWNER <> 'SYSAUX' and "
                      "TABLESPACE_NAME is not null) )";
        queries.push_back(tables);
        if (bEnumView) {
            // "where 0=0" gives kNoSysViews, which begins with " and", a WHERE clause to follow
            // when no schema is asked for.
            const std::string where = sSchema.empty() ? " where 0=0" : " where OWNER = :pSchemaName";
            const std::string sys = bEnumSysTable ? "" : std::string(kNoSysViews);
            queries.push_back("select VIEW_NAME, OWNER, 'VIEW', 'VALID', 'x' as TABLESPACE_NAME from " + p + "_VIEWS" +
                              where + sys);
            queries.push_back("select MVIEW_NAME, OWNER, 'MATERIALIZED VIEW', 'VALID', 'x' as TABLESPACE_NAME from " +
                              p + "_MVIEWS" + where + sys);
        }
        // Synonyms whose names contain "/" and PUBLIC.CROSS are left out, and without
        // bEnumSysTable so are those owned by SYS or SYSTEM.
        std::string synonyms = "select SYNONYM_NAME, OWNER, 'SYNONYM', 'VALID', 'x' as TABLESPACE_NAME from " + p +
                               "_SYNONYMS where (SYNONYM_NAME not like '%/%')  and (OWNER <> 'PUBLIC' or SYNONYM_NAME "
                               "<> 'CROSS')" +
                               owner;
        if (!bEnumSysTable) synonyms += " and OWNER not in ('SYS', 'SYSTEM')";
        queries.push_back(synonyms);
    }
    // One parameter set serves every query. Queries that have no :pSchemaName do not refer to it.
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", sSchema);

    auto list = std::make_unique<TTableList>(false);
    for (const std::string& sql : queries) {
        const auto dataSet = connection.CreateResultSet_Meta(sql, &params);
        for (; !dataSet->Eof(); dataSet->Next()) {
            // Columns are read by position because the four queries call their first column
            // TABLE_NAME, VIEW_NAME, MVIEW_NAME or SYNONYM_NAME.
            const std::string name = OraTextAt(*dataSet, 0);
            const std::string owner = OraTextAt(*dataSet, 1);
            const std::string type(Trim(OraTextAt(*dataSet, 2)));
            const std::string status(Trim(OraTextAt(*dataSet, 3)));
            bool bSystem = false;
            // Only SYS and SYSTEM objects can be system ones, and only when their tablespace is
            // SYSTEM, SYSAUX or empty. Views, synonyms and pre-10 rows carry 'x', which
            // upper-cases to "X", so they are never system.
            if (owner == "SYS" || owner == "SYSTEM") {
                const std::string space = UpperCase(OraTextAt(*dataSet, 4));
                bSystem = space == "SYSTEM" || space == "SYSAUX" || space.empty();
            }
            // From version 10 on, STATUS is the constant 'VALID', so every object is reported
            // valid.
            list->AddTableInfo(connection.SafedFullObjectName(owner, name), owner, name, type == "VIEW",
                               type == "MATERIALIZED VIEW", type == "SYNONYM", bSystem, status == "VALID");
        }
        dataSet->Close();
    }
    return list;
}

std::unique_ptr<TColumnList> TDBVendorOp_Oracle::CreateTableColumnDetailList(TKdExConnection& connection,
                                                                             const std::string& sFullTableName)
{
    // A name without any double quote is upper-cased, for example scott.emp becomes SCOTT.EMP. A
    // name with a double quote is kept exactly as typed.
    const std::string fullName =
        sFullTableName.find('"') == std::string::npos ? UpperCase(sFullTableName) : sFullTableName;
    std::string schema, table;
    connection.SepalateFullObjectName(fullName, schema, table);
    // A bare table name is looked up in the current schema.
    if (schema.empty()) schema = GetCurrentSchema(connection);
    const int nMajor = GetRDBMSMajorVersionNo(connection);
    const std::string p = OraPrefix(connection);

    auto list = std::make_unique<TColumnList>();
    list->WithComment = true;
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", schema);
    OraAddParam(params, "pTableName", table);

    std::unique_ptr<TDataSet> dataSet = connection.CreateResultSet_Meta(ColumnQuery(p, nMajor, false), &params);
    // No column rows means the name may be a private synonym. The result set is dropped first, so
    // nothing is listed when no synonym is found either.
    if (dataSet->Eof()) {
        dataSet.reset();
        if (OraFollowSynonym(connection, params)) {
            // The target query selects fewer columns: those it leaves out read as NULL in the row rule.
            dataSet = connection.CreateResultSet_Meta(
                "select ATC.COLUMN_NAME, ATC.DATA_TYPE, ATC.DATA_LENGTH as LENGTH, ATC.DATA_PRECISION, "
                "ATC.DATA_SCALE, ATC.NULLABLE, ATC.DATA_DEFAULT from " +
                    p +
                    "_TAB_COLUMNS ATC where ATC.OWNER = :pSchemaName and ATC.TABLE_NAME = :pTableName order by "
                    "ATC.COLUMN_ID",
                &params);
        }
    }
    if (dataSet) {
        // The session's semantics are read only when there is a result set to format.
        const std::string semantics = LengthSemantics(connection, nMajor);
        for (; !dataSet->Eof(); dataSet->Next()) AddColumnRow(*list, *dataSet, semantics);
        dataSet->Close();
        dataSet.reset();
    }
    // The key columns come from a separate query on fullName, comma-joined in key order.
    list->PrimaryKeys = GetTablePrimaryKey(connection, fullName);
    return list;
}

// Builds the column lists of a whole schema, keyed by quoted full table name. It runs two queries:
// the primary keys of every table, then every column ordered by table. The two bool arguments are
// not used. An exception from either query frees everything built so far, since all lists are
// owned through unique_ptr.
KDN2_GCC_RESTRICT_OFF
std::unique_ptr<TSchemaColumnListDictionary> TDBVendorOp_Oracle::CreateSchemaColumnListDictionary(
    TKdExConnection& connection, const std::string& sSchemaName, bool, bool)
{
    auto dictionary = std::make_unique<TSchemaColumnListDictionary>();
    const std::string p = OraPrefix(connection);
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", sSchemaName);

    // Maps each quoted full table name to its primary-key column names, comma-joined in POSITION
    // order.
    std::map<std::string, std::string> keys;
    {
        const auto dataSet = connection.CreateResultSet_Meta(
            OraLines({"select", "  C.TABLE_NAME ", "  , CC.COLUMN_NAME ", "from", "  " + p + "_CONSTRAINTS C ",
                      "  , " + p + "_CONS_COLUMNS CC ", "where", "  CC.OWNER = C.OWNER ",
                      "  and CC.TABLE_NAME=C.TABLE_NAME ", "  and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME ",
                      "  and C.OWNER = :pSchemaName ", "  and C.CONSTRAINT_TYPE='P' ", "order by", "  C.TABLE_NAME",
                      "  , CC.POSITION"}),
            &params);
        std::string key, columns;
        bool bAny = false;
        for (; !dataSet->Eof(); dataSet->Next()) {
            // The column loop looks names up with connection.SafedFullObjectName, so a key is
            // found only when both calls spell the name alike.
            const std::string rowKey =
                SafedFullObjectName(sSchemaName, OraTextAt(*dataSet, 0), QuoteCharStart(), QuoteCharEnd(), true);
            // A change of table saves the finished group. For example, rows (DEPT,NO), (EMP,ID),
            // (EMP,NAME) give DEPT "NO" when EMP first appears, and EMP "ID,NAME" after the loop.
            if (bAny && rowKey != key) {
                keys[key] = columns;
                columns.clear();
            }
            // A comma goes in only between two columns of the same table.
            columns += (columns.empty() || rowKey != key ? "" : ",") + OraTextAt(*dataSet, 1);
            key = rowKey;
            bAny = true;
        }
        // The last table's group is saved here, because no later row triggers it.
        if (bAny) keys[key] = columns;
        dataSet->Close();
    }

    const int nMajor = GetRDBMSMajorVersionNo(connection);
    const auto dataSet = connection.CreateResultSet_Meta(ColumnQuery(p, nMajor, true), &params);
    // The semantics are read once for the whole schema, not once per table.
    const std::string semantics = LengthSemantics(connection, nMajor);
    std::string current;
    TColumnList* list = nullptr;
    for (; !dataSet->Eof(); dataSet->Next()) {
        const std::string tableName = OraText(*dataSet, "TABLE_NAME");
        // Rows come ordered by TABLE_NAME, so each table's columns are contiguous and one list is
        // started per table. list points into the dictionary, which owns it.
        if (!list || tableName != current) {
            current = tableName;
            const std::string key = connection.SafedFullObjectName(sSchemaName, tableName);
            auto fresh = std::make_unique<TColumnList>();
            const auto found = keys.find(key);
            // A table without a primary key keeps empty PrimaryKeys.
            if (found != keys.end()) fresh->PrimaryKeys = found->second;
            fresh->WithComment = true;
            list = fresh.get();
            (*dictionary)[key] = std::move(fresh);
        }
        AddColumnRow(*list, *dataSet, semantics);
    }
    dataSet->Close();
    return dictionary;
}
KDN2_GCC_RESTRICT_ON

// ---- Keys, indexes, constraints and triggers ----

KDN2_GCC_RESTRICT_OFF
std::string TDBVendorOp_Oracle::GetTablePrimaryKey(TKdExConnection& connection, const std::string& sFullTableName)
{
    // The schema is completed from the current one, but nothing is upper-cased here; the names are
    // matched as passed.
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    if (schema.empty()) schema = GetCurrentSchema(connection);
    const std::string p = OraPrefix(connection);
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", schema);
    OraAddParam(params, "pTableName", table);
    const auto dataSet = connection.CreateResultSet_Meta(
        OraLines({"select", "  CC.COLUMN_NAME ", "from", "  " + p + "_CONSTRAINTS C ", "  , " + p + "_CONS_COLUMNS CC ",
                  "where", "  CC.OWNER = C.OWNER ", "  and CC.TABLE_NAME=C.TABLE_NAME ",
                  "  and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME ", "  and C.OWNER = :pSchemaName ",
                  "  and C.TABLE_NAME = :pTableName ", "  and C.CONSTRAINT_TYPE='P' ", "order by", "  CC.POSITION"}),
        &params);
    // Comma-joined column names in key order; empty when the table has no primary key.
    std::string key;
    // In two steps: gcc 12 at -O2 takes a literal put before a temporary string for a copy of impossible size.
    for (; !dataSet->Eof(); dataSet->Next()) {
        if (!key.empty()) key += ',';
        key += OraTextAt(*dataSet, 0);
    }
    dataSet->Close();
    return key;
}
KDN2_GCC_RESTRICT_ON

std::unique_ptr<TIndexList> TDBVendorOp_Oracle::CreateIndexList(TKdExConnection& connection,
                                                                const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    if (schema.empty()) schema = GetCurrentSchema(connection);
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", schema);
    OraAddParam(params, "pTableName", table);
    // Below version 9 the provider's list is returned, and neither dictionary query runs.
    if (GetRDBMSMajorVersionNo(connection) < 9) return TDBVendorOp::CreateIndexList(connection, sFullTableName);
    const std::string p = OraPrefix(connection);

    // The name of the index behind the table's primary-key constraint; empty when there is none.
    std::string primaryIndex;
    {
        const auto dataSet = connection.CreateResultSet_Meta(
            "select INDEX_NAME from " + p +
                "_CONSTRAINTS where CONSTRAINT_TYPE = 'P' and OWNER = :pSchemaName and TABLE_NAME = :pTableName",
            &params);
        if (!dataSet->Eof()) primaryIndex = OraText(*dataSet, "INDEX_NAME");
        dataSet->Close();
    }

    auto list = std::make_unique<TIndexList>();
    // On an error that OdbcCatalogGap accepts, the indexes already added stay and the primary-key
    // marking still runs.
    try {
        const auto dataSet = connection.CreateResultSet_Meta(
            "select   IC.INDEX_NAME   , IC.COLUMN_NAME   , IE.COLUMN_EXPRESSION   , IC.DESCEND   , I.UNIQUENESS   , "
            "C.CONSTRAINT_NAME from   " +
                p + "_INDEXES I " + "  inner join " + p + "_IND_COLUMNS IC " + "    on IC.INDEX_OWNER = I.OWNER " +
                "    and IC.INDEX_NAME = I.INDEX_NAME " + "  left join " + p + "_CONSTRAINTS C " +
                "    on C.OWNER = I.OWNER " + "    and C.INDEX_NAME = I.INDEX_NAME " +
                "    and C.CONSTRAINT_TYPE = 'U' " + "  left join " + p + "_IND_EXPRESSIONS IE " +
                "    on IE.INDEX_OWNER = IC.INDEX_OWNER " + "    and IE.INDEX_NAME = IC.INDEX_NAME " +
                "    and IE.COLUMN_POSITION = IC.COLUMN_POSITION " + "where " + "  I.TABLE_OWNER = :pSchemaName " +
                "  and I.TABLE_NAME = :pTableName " + "order by " + "  I.INDEX_NAME " + "  , IC.COLUMN_POSITION ",
            &params);
        std::string previous;
        TIndexInfo* current = nullptr;
        for (; !dataSet->Eof(); dataSet->Next()) {
            TIndexColumnProperties properties;
            const std::string indexName = OraText(*dataSet, "INDEX_NAME");
            std::string column = OraText(*dataSet, "COLUMN_NAME");
            // For a descending column the name is taken from COLUMN_EXPRESSION with its enclosing
            // quotes removed. For example, "SAL" with quotes becomes SAL, and a lone quote becomes
            // empty.
            if (SameText(OraText(*dataSet, "DESCEND"), "DESC")) {
                properties.IsDescending = true;
                column = OraText(*dataSet, "COLUMN_EXPRESSION");
                if (!column.empty() && column[0] == '"')
                    column = column.size() >= 2 ? column.substr(1, column.size() - 2) : std::string();
            }
            const bool bUnique = OraText(*dataSet, "UNIQUENESS") == "UNIQUE";
            // Rows are ordered by index name and then column position, so a change of name starts
            // a new index. The last flag is set when a unique constraint uses the index.
            if (!current || indexName != previous)
                current = &list->AddIndexInfo(indexName, std::string_view(), false, bUnique,
                                              !OraIsNull(*dataSet, "CONSTRAINT_NAME"));
            current->ColumnList.push_back(TIndexColumn{column, properties});
            previous = indexName;
        }
        dataSet->Close();
    } catch (const EDbError& e) {
        // A dictionary view the user may not read: the indexes read so far are the answer.
        if (!OdbcCatalogGap(connection, e, "Oracle indexes of " + sFullTableName)) throw;
    }
    // The first index named like the primary-key one is marked, and the list is sorted once.
    // Nothing is sorted when no index matches.
    for (int i = 0; i < list->Count(); ++i) {
        if (list->GetIndexInfo(i).IndexName != primaryIndex) continue;
        list->GetIndexInfo(i).IsPrimaryKey = true;
        list->SortIndexList();
        break;
    }
    return list;
}

std::unique_ptr<TFKList> TDBVendorOp_Oracle::CreateFkList(TKdExConnection& connection,
                                                          const std::string& sPkFullTableName,
                                                          const std::string& sFkFullTableName)
{
    // Any EDbError raised while building the list is routed to the provider's list, when
    // OdbcCatalogGap accepts it.
    try {
        auto list = std::make_unique<TFKList>();
        const std::string p = OraPrefix(connection);
        std::string sql = OraLines({"select",
                                    "  FK.OWNER",
                                    "  , FK.CONSTRAINT_NAME",
                                    "  , FK.OWNER        as FK_SCHEMA_NAME",
                                    "  , FK.TABLE_NAME   as FK_TABLE_NAME",
                                    "  , FKC.COLUMN_NAME as FK_COLUMN_NAME",
                                    "  , PK.OWNER        as PK_SCHEMA_NAME",
                                    "  , PK.TABLE_NAME   as PK_TABLE_NAME",
                                    "  , PKC.COLUMN_NAME as PK_COLUMN_NAME",
                                    "  , FK.DELETE_RULE  as DELETE_RULE",
                                    "  , FKC.POSITION    as POSITION",
                                    "from",
                                    "  " + p + "_CONSTRAINTS FK ",
                                    "  left join " + p + "_CONSTRAINTS PK ",
                                    "    on PK.OWNER = FK.R_OWNER ",
                                    "    and PK.CONSTRAINT_NAME = FK.R_CONSTRAINT_NAME ",
                                    "  left join " + p + "_CONS_COLUMNS FKC ",
                                    "    on FKC.OWNER = FK.OWNER ",
                                    "    and FKC.CONSTRAINT_NAME = FK.CONSTRAINT_NAME ",
                                    "  left join " + p + "_CONS_COLUMNS PKC ",
                                    "    on PKC.OWNER = FK.R_OWNER ",
                                    "    and PKC.CONSTRAINT_NAME = FK.R_CONSTRAINT_NAME ",
                                    "    and PKC.POSITION = FKC.POSITION ",
                                    "where",
                                    "  FK.CONSTRAINT_TYPE = 'R'"});
        // The schema and table split from each name are inlined with QuoteLiteral, and an empty
        // schema is not completed. A table left empty adds no condition, so both empty lists every
        // foreign key the view shows.
        std::string schema, table;
        if (!sPkFullTableName.empty()) {
            connection.SepalateFullObjectName(sPkFullTableName, schema, table);
            sql += " and PK.OWNER = " + QuoteLiteral(schema) + " and PK.TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        if (!sFkFullTableName.empty()) {
            connection.SepalateFullObjectName(sFkFullTableName, schema, table);
            sql += " and FK.OWNER = " + QuoteLiteral(schema) + " and FK.TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        // Ordering by owner, constraint and position keeps each key's columns consecutive and in
        // order.
        sql += OraLines({"order by", "  FK.OWNER, FK.CONSTRAINT_NAME, FKC.POSITION"});

        const auto dataSet = connection.CreateResultSet_Meta(sql);
        std::string previousOwner, previousName;
        for (; !dataSet->Eof(); dataSet->Next()) {
            const std::string owner = OraText(*dataSet, "OWNER");
            const std::string name = OraText(*dataSet, "CONSTRAINT_NAME");
            std::string deleteRule = OraText(*dataSet, "DELETE_RULE");
            // NO ACTION is reported as an empty delete rule.
            if (deleteRule == "NO ACTION") deleteRule.clear();
            // For example, rows (S,FK1,1), (S,FK1,2), (S,FK2,1) give FK1 with columns "A,B" and
            // FK2 on its own.
            const bool bSameKey = list->Count() > 0 && owner == previousOwner && name == previousName;
            // A later column extends the key it belongs to; a row of another key never lands in the previous one.
            if (OraInt(*dataSet, "POSITION") != 1 && bSameKey) {
                TFKInfo& last = list->GetFkInfo(list->Count() - 1);
                last.PkColumns += "," + OraText(*dataSet, "PK_COLUMN_NAME");
                last.FkColumns += "," + OraText(*dataSet, "FK_COLUMN_NAME");
            } else {
                list->AddFkInfo(name, OraText(*dataSet, "PK_SCHEMA_NAME"), OraText(*dataSet, "PK_TABLE_NAME"),
                                OraText(*dataSet, "PK_COLUMN_NAME"), OraText(*dataSet, "FK_SCHEMA_NAME"),
                                OraText(*dataSet, "FK_TABLE_NAME"), OraText(*dataSet, "FK_COLUMN_NAME"), deleteRule,
                                "");
            }
            previousOwner = owner;
            previousName = name;
        }
        dataSet->Close();
        return list;
    } catch (const EDbError& e) {
        // A dictionary view the user may not read: the driver's foreign key list follows.
        if (!OdbcCatalogGap(connection, e, "Oracle foreign keys")) throw;
        // Falls back to the provider's list only for errors that OdbcCatalogGap accepts; any other
        // error is raised again.
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

std::unique_ptr<TConstraintList> TDBVendorOp_Oracle::CreateConstraintList(TKdExConnection& connection,
                                                                          const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        auto list = std::make_unique<TConstraintList>();
        const std::string p = OraPrefix(connection);
        TKdExParameters params;
        OraAddParam(params, "pSchemaName", schema);
        OraAddParam(params, "pTableName", table);
        // The decode sorts primary keys first, then unique constraints, then checks, each by name
        // and column position.
        const auto dataSet = connection.CreateResultSet_Meta(
            "select  C.OWNER   , C.TABLE_NAME   , C.CONSTRAINT_NAME   , C.CONSTRAINT_TYPE   , CC.POSITION   , "
            "CC.COLUMN_NAME   , C.SEARCH_CONDITION as DEFINITION from    " +
                p + "_CONSTRAINTS C " + "   , " + p + "_CONS_COLUMNS CC " + "where " + "  CC.OWNER = C.OWNER " +
                "  and CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME " + "  and CC.TABLE_NAME = C.TABLE_NAME " +
                "  and C.CONSTRAINT_TYPE in ('P', 'U', 'C') " + "  and C.OWNER = :pSchemaName " +
                "  and C.TABLE_NAME = :pTableName " + "order by " +
                "  decode(C.CONSTRAINT_TYPE, 'P', 1, 'U', 2, 'C', 3, C.CONSTRAINT_TYPE), C.CONSTRAINT_NAME, "
                "CC.POSITION ",
            &params);
        std::string previous;
        for (; !dataSet->Eof(); dataSet->Next()) {
            const std::string name = OraText(*dataSet, "CONSTRAINT_NAME");
            std::string type = OraText(*dataSet, "CONSTRAINT_TYPE");
            // Turns the one-letter dictionary type into the shown word; any other letter stays as
            // read.
            if (type == "P")
                type = "PRIMARY KEY";
            else if (type == "U")
                type = "UNIQUE";
            else if (type == "C")
                type = "CHECK";
            const bool bSame = list->Count() > 0 && name == previous;
            // A check constraint gets one entry holding its SEARCH_CONDITION. The join repeats it
            // once per column it names, and bSame skips the repeats.
            if (type == "CHECK") {
                if (!bSame) list->AddConstraintInfo(name, type, schema, table, OraText(*dataSet, "DEFINITION"));
            } else {
                // A NULL position counts as 1, so such a row always starts a constraint of its
                // own.
                const int position = OraIsNull(*dataSet, "POSITION") ? 1 : OraInt(*dataSet, "POSITION");
                const std::string column = OraText(*dataSet, "COLUMN_NAME");
                // A later column extends its own constraint only; a row of another one starts it.
                if (position != 1 && bSame)
                    list->GetConstraintInfo(list->Count() - 1).ConstraintContents += "," + column;
                else
                    list->AddConstraintInfo(name, type, schema, table, column);
            }
            // Remembers the name, so that the next row can tell whether it belongs to the same
            // constraint.
            previous = name;
        }
        dataSet->Close();
        return list;
    } catch (const EDbError& e) {
        // A dictionary view the user may not read: the driver's constraint list follows.
        if (!OdbcCatalogGap(connection, e, "Oracle constraints of " + sFullTableName)) throw;
        return TDBVendorOp::CreateConstraintList(connection, sFullTableName);
    }
}

namespace {

// Maps an Oracle TRIGGER_TYPE text to a timing, whatever its case. The statement and event forms
// are tested before the row forms. For example, "before each row" gives ttBeforeRow, and an
// unmatched text gives ttUnknown.
TTriggerTiming TriggerTiming(const std::string& sTriggerType)
{
    const std::string t = UpperCase(sTriggerType);
    auto has = [&t](std::string_view part) { return t.find(part) != std::string::npos; };
    if (has("BEFORE EVENT") || has("BEFORE STATEMENT")) return ttBeforeStatement;
    if (has("AFTER EVENT") || has("AFTER STATEMENT")) return ttAfterStatement;
    if (has("BEFORE EACH ROW")) return ttBeforeRow;
    if (has("AFTER EACH ROW")) return ttAfterRow;
    if (has("INSTEAD OF")) return ttInsteadOf;
    if (has("COMPOUND")) return ttCompound;
    return ttUnknown;
}

} // namespace

// Triggers are matched by the table they fire on, so a trigger owned by another schema is listed
// too. The rows are ordered by trigger owner and name.
std::unique_ptr<TTriggerList> TDBVendorOp_Oracle::CreateTriggerList(TKdExConnection& connection,
                                                                    const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        auto list = std::make_unique<TTriggerList>();
        TKdExParameters params;
        OraAddParam(params, "pSchemaName", schema);
        OraAddParam(params, "pTableName", table);
        const auto dataSet = connection.CreateResultSet_Meta(
            "select   OWNER   , TRIGGER_NAME   , TRIGGER_TYPE   , TRIGGERING_EVENT   , TABLE_OWNER   , TABLE_NAME   , "
            "BASE_OBJECT_TYPE   , COLUMN_NAME   , WHEN_CLAUSE   , STATUS from " +
                OraPrefix(connection) + "_TRIGGERS " + "where " +
                "  TABLE_OWNER = :pSchemaName and TABLE_NAME = :pTableName " + "order by " +
                "  TABLE_OWNER, TABLE_NAME, OWNER, TRIGGER_NAME ",
            &params);
        for (; !dataSet->Eof(); dataSet->Next()) {
            const std::string owner = OraText(*dataSet, "OWNER");
            const std::string name = OraText(*dataSet, "TRIGGER_NAME");
            // The event flags are found by substring. For example, "INSERT OR UPDATE" sets insert
            // and update, but not delete.
            const std::string event = UpperCase(OraText(*dataSet, "TRIGGERING_EVENT"));
            list->AddTrigger(connection.SafedFullObjectName(owner, name), owner, name, OraText(*dataSet, "TABLE_OWNER"),
                             OraText(*dataSet, "TABLE_NAME"), OraText(*dataSet, "BASE_OBJECT_TYPE"),
                             OraText(*dataSet, "COLUMN_NAME"), event.find("INSERT") != std::string::npos,
                             event.find("UPDATE") != std::string::npos, event.find("DELETE") != std::string::npos,
                             TriggerTiming(OraText(*dataSet, "TRIGGER_TYPE")), OraText(*dataSet, "STATUS") == "ENABLED",
                             true, OraText(*dataSet, "WHEN_CLAUSE"), false);
        }
        dataSet->Close();
        return list;
    } catch (const EDbError& e) {
        // A dictionary view the user may not read: the driver's trigger list follows.
        if (!OdbcCatalogGap(connection, e, "Oracle triggers of " + sFullTableName)) throw;
        // Falls back to the provider's trigger list only for errors that OdbcCatalogGap accepts.
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

} // namespace kdn2
