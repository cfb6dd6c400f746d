// MySQL routines, triggers, comments, engines and extended properties, object sources and comment setting.
#include "dialects/uDBVendorOp_MySQL.h"

#include <algorithm>
#include <exception>
#include <set>
#include <tuple>

#include "base/uConvert.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_MySQLRows.h"
#include "dialects/uDialectSupport.h"
#include "sqltext/uSqlKeywords.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

using namespace mysqlrows;

namespace {

// Prefix of the exception text for a column whose definition cannot be found; the table and column
// follow it as "table.column".
constexpr std::string_view kCommentSetError = "comment set error: ";

} // namespace

// ---- Routines, triggers, comments, objects ----

std::unique_ptr<TProcList> TDBVendorOp_MySQL::CreateProcedureList(TKdExConnection& connection,
                                                                  const std::string& sSchema)
{
    // An empty list is returned before 5.0. After a catalogue gap, the list holds the routines
    // read so far.
    auto list = std::make_unique<TProcList>(false);
    // Servers before 5.0 keep no routines (and refuse the statements as syntax errors).
    if (MajorVersion(connection) < 5) return list;
    try {
        std::string schema = sSchema;
        // Without schema use, only routines of the current database pass the filter below. An
        // empty schema lets the routines of every database through.
        if (!m_bUsingSchema) schema = connection.Query1("select database()");
        std::string lastDb, lastName;
        bool any = false;
        for (const char* sql : {"show procedure status", "show function status"}) {
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                const TField& dbField = ds->FieldByName("Db");
                const TField& nameField = ds->FieldByName("Name");
                std::string db, name;
                // A row with an empty Db keeps db empty and takes only the name. A row whose name
                // is null or empty is skipped below.
                if (dbField.AsString().empty()) {
                    if (!nameField.IsNull()) name = DecodeFieldText(nameField);
                } else if (!dbField.IsNull() && !nameField.IsNull()) {
                    db = DecodeFieldText(dbField);
                    name = DecodeFieldText(nameField);
                }
                // Only a row equal to the one just added is dropped. A repeat that is not next to
                // it is added again.
                if (name.empty() || (!schema.empty() && db != schema) || (any && db == lastDb && name == lastName))
                    continue;
                // Functions go in as ptProcedure too. The schema is kept only when schemas are
                // used; otherwise the name stands bare.
                list->AddProcInfo(connection.SafedFullObjectName(m_bUsingSchema ? db : "", name),
                                  m_bUsingSchema ? db : "", name, "", ptProcedure, true, "", "?");
                lastDb = db;
                lastName = name;
                any = true;
            }
        }
    } catch (const EDbError& e) {
        // A user who may not list the routines: the routines read so far are the answer.
        if (!CatalogGap(connection, e, "MySQL routines")) throw;
    }
    return list;
}

std::unique_ptr<TTriggerList> TDBVendorOp_MySQL::CreateTriggerList(TKdExConnection& connection,
                                                                   const std::string& sFullTableName)
{
    try {
        std::string schema, table;
        connection.SepalateFullObjectName(sFullTableName, schema, table);
        schema = CatalogSchema(connection, schema);
        auto list = std::make_unique<TTriggerList>();
        const TCatalogRows rows = TableRows(connection, "trigger", schema, table, sFullTableName);
        for (const TStringList& row : rows.Rows) {
            // Looks a field of the current row up by its catalogue column name.
            auto value = [&](std::string_view name) -> const std::string& { return RowValue(rows.Fields, row, name); };
            const std::string& orientation = value("ACTION_ORIENTATION");
            const std::string& timingText = value("ACTION_TIMING");
            const std::string& event = value("EVENT_MANIPULATION");
            // INSTEAD OF wins whatever the orientation. Otherwise ROW or STATEMENT pairs with
            // BEFORE or AFTER, for example ROW with AFTER gives ttAfterRow. Any other pair stays
            // ttUnknown.
            TTriggerTiming timing = ttUnknown;
            if (timingText == "INSTEAD OF")
                timing = ttInsteadOf;
            else if (orientation == "ROW")
                timing = timingText == "BEFORE" ? ttBeforeRow : timingText == "AFTER" ? ttAfterRow : ttUnknown;
            else if (orientation == "STATEMENT")
                timing = timingText == "BEFORE"  ? ttBeforeStatement
                         : timingText == "AFTER" ? ttAfterStatement
                                                 : ttUnknown;
            // Events are matched as substrings, so an event text naming several events sets each
            // of their flags.
            list->AddTrigger(connection.SafedFullObjectName(value("TRIGGER_SCHEMA"), value("TRIGGER_NAME")),
                             value("TRIGGER_SCHEMA"), value("TRIGGER_NAME"), value("EVENT_OBJECT_SCHEMA"),
                             value("EVENT_OBJECT_TABLE"), "", "", Contains(event, "INSERT"), Contains(event, "UPDATE"),
                             Contains(event, "DELETE"), timing, true, false, "", false);
        }
        return list;
    } catch (const EDbError& e) {
        // Servers before the TRIGGERS view (5.0.2), or a user who may not read it: the driver's own trigger list.
        if (!CatalogGap(connection, e, "MySQL triggers of " + sFullTableName)) throw;
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_MySQL::CreateTableCommentList(TKdExConnection& connection,
                                                                              const std::string& sSchema)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        // One pass runs with an empty schema (the current database) without schema use. With
        // schema use it runs over the given schema alone, or over every schema the connection
        // lists.
        TStringList schemas;
        if (!m_bUsingSchema)
            schemas.push_back("");
        else if (!sSchema.empty())
            schemas.push_back(sSchema);
        else
            schemas = connection.CreateSchemaList();
        const int major = MajorVersion(connection);
        for (const std::string& schema : schemas) {
            std::string sql;
            // From 8 on, information_schema is read for base tables only. Its columns are aliased
            // to Name and Comment so that the loop reads both kinds of result the same way.
            if (major < 8)
                sql = schema.empty() ? "show table status" : "show table status from " + MySqlBackQuoted(schema);
            else
                sql = "select TABLE_NAME as Name, TABLE_COMMENT as Comment from information_schema.tables where " +
                      (schema.empty() ? std::string() : "TABLE_SCHEMA=" + QuoteLiteral(schema) + " and ") +
                      "TABLE_TYPE='BASE TABLE'";
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                // "show table status" gives a view the comment VIEW, which is no comment of the user's.
                if (major < 8 && ds->FindField("Engine") && FieldText(*ds, "Engine").empty()) continue;
                const std::string name = FieldText(*ds, "Name");
                std::string comment = FieldText(*ds, "Comment");
                // The InnoDB free-space note is cut off. "orders; InnoDB free: 4096 kB" becomes
                // "orders", and a comment that starts with the note is cleared to empty.
                if (const size_t cut = comment.find("; InnoDB free: "); cut != std::string::npos) comment.resize(cut);
                if (comment.rfind("InnoDB free: ", 0) == 0) comment.clear();
                // The key is schema-qualified only when schemas are used, matching the names of
                // the table list.
                dictionary->Put(m_bUsingSchema ? connection.SafedFullObjectName(schema, name) : name, comment);
            }
        }
    } catch (const EDbError& e) {
        // A database the user may not read (1044): the comments read so far are the answer.
        if (!CatalogGap(connection, e, "MySQL table comments")) throw;
    }
    return dictionary;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_MySQL::CreateTableColumnComment(TKdExConnection& connection,
                                                                                const std::string& sFullTableName)
{
    auto dictionary = std::make_unique<TCommentDictionary>();
    try {
        // Keyed by the column's bare name; a table with no readable columns leaves the dictionary
        // empty.
        auto ds = connection.CreateResultSet_Meta("show full columns from " + sFullTableName);
        for (; !ds->Eof(); ds->Next()) dictionary->Put(FieldText(*ds, "Field"), FieldText(*ds, "Comment"));
    } catch (const EDbError& e) {
        // A table the user may not read, or one dropped since it was listed: no column comment is known.
        if (!CatalogGap(connection, e, "MySQL column comments of " + sFullTableName)) throw;
    }
    return dictionary;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_MySQL::CreateAdminObjectList(TKdExConnection& connection)
{
    // Maps three-letter engine abbreviations to full names; an engine name not in the table is
    // kept as it stands.
    static const std::pair<std::string_view, std::string_view> kEngineNames[] = {
        {"MyI", "MyISAM"},    {"MEM", "MEMORY"},     {"Inn", "InnoDB"},  {"Ber", "BerkeleyDB"},
        {"BLA", "BLACKHOLE"}, {"EXA", "EXAMPLE"},    {"ARC", "ARCHIVE"}, {"ndb", "ndbcluster"},
        {"FED", "FEDERATED"}, {"MRG", "MRG_MYISAM"}, {"ISA", "ISAM"}};
    auto list = TDBVendorOp::CreateAdminObjectList(connection);
    auto ds = connection.CreateResultSet_Meta("show engines");
    for (; !ds->Eof(); ds->Next()) {
        std::string engine = FieldText(*ds, "Engine");
        for (const auto& [shortName, name] : kEngineNames)
            if (engine == shortName) engine = name;
        const std::string support = FieldText(*ds, "Support");
        // Only Support values NO and DEFAULT get a note, compared case-insensitively; YES and
        // anything else get none.
        const std::string comment = SameText(support, "NO")        ? "(未サポート)"
                                    : SameText(support, "DEFAULT") ? "(デフォルト)"
                                                                   : "";
        // Each engine becomes an object of type ENGINE, with its name as both full and short name.
        list->AddObjectInfo(engine, "", engine, "ENGINE", comment);
    }
    return list;
}

TStringList TDBVendorOp_MySQL::CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                        const std::string& sObjectType)
{
    TStringList lines;
    if (MajorVersion(connection) < 5) return lines;
    std::string schema, name;
    connection.SepalateFullObjectName(sFullTableName, schema, name);
    schema = CatalogSchema(connection, schema);
    try {
        // One "FIELD=value" line per catalogue field, taken from the first row. When no row
        // matched, each field still gets a line, as "FIELD=".
        if (sObjectType == "TABLE" || sObjectType == "VIEW") {
            const TCatalogRows rows = TableRows(connection, sObjectType, schema, name, sFullTableName);
            for (size_t i = 0; i < rows.Fields.size(); ++i)
                lines.push_back(rows.Fields[i] + "=" + (rows.Rows.empty() ? std::string() : rows.Rows[0][i]));
            return lines;
        }
        std::string sql;
        // Each remaining type reads its information_schema view filtered by schema and name. INDEX
        // matches TABLE_NAME, so it yields the rows of the named table. Any other type gives no
        // lines.
        if (sObjectType == "PROCEDURE")
            sql = "select * from INFORMATION_SCHEMA.ROUTINES where ROUTINE_SCHEMA=" + QuoteLiteral(schema) +
                  " and ROUTINE_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "INDEX")
            sql = "select * from INFORMATION_SCHEMA.STATISTICS where TABLE_SCHEMA=" + QuoteLiteral(schema) +
                  " and TABLE_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "TRIGGER")
            sql = "select * from INFORMATION_SCHEMA.TRIGGERS where TRIGGER_SCHEMA=" + QuoteLiteral(schema) +
                  " and TRIGGER_NAME = " + QuoteLiteral(name) + "\r\n";
        else if (sObjectType == "ENGINE")
            sql = "show engines";
        else
            return lines;
        auto ds = connection.CreateResultSet_Meta(sql);
        // For ENGINE the name argument holds the engine's name. The rows are walked to the first
        // Engine equal to it, ignoring case, and no match gives no lines.
        if (sObjectType == "ENGINE") {
            while (!ds->Eof() && !SameText(FieldText(*ds, "Engine"), sFullTableName)) ds->Next();
            if (ds->Eof()) return lines;
        }
        // Only the current row is written: the first row, or the engine found. The display label
        // is used when there is one, and an empty result gives "NAME=" for each field.
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField& field = ds->Fields(i);
            lines.push_back(field.DisplayLabel().empty() ? field.FieldName() : field.DisplayLabel());
            lines.back() += "=" + (ds->Eof() ? std::string() : DecodeFieldText(field));
        }
    } catch (const EDbError& e) {
        // A view the user may not read: the lines read so far are the answer.
        if (!CatalogGap(connection, e, "MySQL properties of " + sFullTableName)) throw;
    }
    return lines;
}

// ---- Sources and comments ----

std::string TDBVendorOp_MySQL::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                         const std::string& sObjectType, const std::string&)
{
    // Any other object type has no source here.
    if (sObjectType == "TABLE") return GetTableSource(connection, sFullObjectName);
    if (sObjectType == "VIEW") return GetViewSource(connection, sFullObjectName);
    if (sObjectType == "PROCEDURE") return GetProcedureSource(connection, sFullObjectName);
    return "";
}

std::string TDBVendorOp_MySQL::GetTableSource(TKdExConnection& connection, const std::string& sFullTableName)
{
    auto ds = connection.CreateResultSet_Meta("show create table " + sFullTableName);
    // The CREATE statement is the second column. No row, or fewer than two columns, gives the
    // empty text.
    return ds->Eof() || ds->FieldCount() < 2 ? std::string() : DecodeFieldText(ds->Fields(1));
}

std::string TDBVendorOp_MySQL::GetViewSource(TKdExConnection& connection, const std::string& sFullViewName)
{
    // Before 5 there are no views to show, so the source is empty.
    if (MajorVersion(connection) < 5) return "";
    // The server's own statement on every road: information_schema's text leaves out the check option, and a user
    // without SHOW VIEW gets the server's reason rather than no text.
    auto ds = connection.CreateResultSet_Meta("show create view " + sFullViewName);
    return ds->Eof() || ds->FieldCount() < 2 ? std::string() : DecodeFieldText(ds->Fields(1));
}

std::string TDBVendorOp_MySQL::GetProcedureSource(TKdExConnection& connection, const std::string& sFullProcedureName)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    // A schema is needed for the catalogue query below, so the current one stands in for an
    // unqualified name.
    if (schema.empty()) schema = GetCurrentSchema(connection);
    std::string text;
    // Any other error kind propagates, and so does a failure of the function statement that
    // follows.
    try {
        auto ds = connection.CreateResultSet_Meta("show create procedure " + sFullProcedureName);
        text = ds->Eof() ? std::string() : FieldText(*ds, "Create Procedure");
    } catch (const EDbError& e) {
        // No procedure of that name (1305): the routine is a function.
        if (e.Kind() != TDbErrorKind::MissingObject) throw;
        auto ds = connection.CreateResultSet_Meta("show create function " + sFullProcedureName);
        text = ds->Eof() ? std::string() : FieldText(*ds, "Create Function");
    }
    // Before 5 the SHOW text is returned whole, without the catalogue body.
    if (MajorVersion(connection) < 5) return text;

    // The head ends with the bracket that closes the parameter list after PROCEDURE or FUNCTION.
    std::string head = text;
    // Tokens are walked from position 1. Brackets and quoted text before the keyword are skipped
    // whole, so a bracket inside them is never taken for the parameter list.
    bool keywordSeen = false;
    const TTextPos length = TextLength(text);
    TTextPos pos = SkipBlanks(text, 1, true);
    while (pos <= length) {
        const std::string_view token = GetSqlToken(text, pos, false, true);
        if (token.empty()) break;
        const std::string upper = UpperCase(token);
        if (!keywordSeen && (upper == "PROCEDURE" || upper == "FUNCTION")) keywordSeen = true;
        // The first "(" after the keyword ends the head at its closing bracket. "CREATE
        // DEFINER=`u`@`%` PROCEDURE p(IN a INT) BEGIN ... END" gives a head of "CREATE
        // DEFINER=`u`@`%` PROCEDURE p(IN a INT)". With no such bracket the head stays the whole
        // text.
        if (keywordSeen && upper == "(") {
            const TTextPos end = FindClosingBracket(text, pos, false, true, false, false);
            // The closing position is 1-based, and the length is capped at the text's size for a
            // bracket that never closes.
            head = text.substr(0, std::min<size_t>(end - 1, text.size()));
            break;
        }
        if (upper == "(" || upper == "{" || upper == "[")
            pos = FindClosingBracket(text, pos, false, true, true, false);
        else if (upper == "'" || upper == "\"")
            pos = SkipQuotedText(text, pos, true);
        else
            pos += static_cast<TTextPos>(token.size());
        pos = SkipBlanks(text, pos, true);
    }
    head = TrimRight(head);
    // The routine's body comes from the catalogue. The result is the head, CRLF, the body and
    // CRLF, with an empty body when no row matches.
    auto ds = connection.CreateResultSet_Meta(
        "select\r\n    CAST(ROUTINE_DEFINITION as CHAR) \r\nfrom\r\n  information_schema.ROUTINES \r\nwhere\r\n  "
        "ROUTINE_SCHEMA = " +
        QuoteLiteral(schema) + " \r\n  and ROUTINE_NAME = " + QuoteLiteral(name) + "\r\n");
    const std::string body = ds->Eof() ? std::string() : DecodeFieldText(ds->Fields(0));
    return head + "\r\n" + body + "\r\n";
}

void TDBVendorOp_MySQL::SetTableComment(TKdExConnection& connection, const std::string& sFullTableName,
                                        const std::string& sComment)
{
    // The comment goes in as a quoted literal; the table name is used as given.
    connection.ExecuteSQL("ALTER TABLE " + sFullTableName + " COMMENT " + QuoteLiteral(sComment));
}

std::string TDBVendorOp_MySQL::GetColumnDefinition(TKdExConnection& connection, const std::string& sFullTableName,
                                                   const std::string& sColumnName)
{
    // The definition is read from the server's CREATE TABLE text. The outer bracket's contents get
    // a trailing comma, so the last definition also ends at a comma.
    const std::string source = GetTableSource(connection, sFullTableName);
    const size_t open = source.find('(');
    // A source without "(" (an empty one included) has no column definitions to search.
    if (open == std::string::npos) throw Exception(std::string(kCommentSetError) + sFullTableName + "." + sColumnName);
    const std::string text = BracketContents(source.substr(open), 1, true) + ",";
    const TTextPos length = TextLength(text);
    std::string definition, name;
    TTextPos pos = SkipBlanks(text, 1, true);
    while (pos <= length) {
        const std::string_view token = GetSqlToken(text, pos, false, true);
        if (token.empty()) break;
        // A nested bracket, as in varchar(20) or an ENUM's list, is copied whole so that its
        // commas do not split the definition. An unclosed one is cut at the text's end.
        if (token == "(") {
            const TTextPos end =
                std::min<TTextPos>(FindClosingBracket(text, pos, false, true, true, false), length + 1);
            // Converts the 1-based position to a 0-based offset, taking the bracket and its
            // contents.
            definition += text.substr(pos - 1, end - pos);
            pos = end;
            continue;
        }
        const bool comment = SameText(token, "comment");
        if (token != "," && !comment) {
            // Blank tokens are kept in the definition but never become the name; the first other
            // token is the column's name.
            if (name.empty() && token != " " && token != "\t" && token != "\r" && token != "\n") {
                // A back-quoted name stands with its inner back quotes doubled.
                name = token.size() >= 2 && token.front() == '`'
                           ? ReplaceTextAll(token.substr(1, token.size() - 2), "``", "`")
                           : std::string(token);
            }
            definition += token;
            pos += static_cast<TTextPos>(token.size());
            continue;
        }
        // Reached at a comma or at COMMENT, so a match returns the definition without its COMMENT
        // clause or anything after it. The name is compared ignoring case.
        if (SameText(name, sColumnName)) return definition;
        pos += static_cast<TTextPos>(token.size());
        // After COMMENT the walk stays in the same definition, its literal appended. Only a comma
        // clears the definition and the name for the next one.
        if (!comment) {
            definition.clear();
            name.clear();
            pos = SkipBlanks(text, pos, true);
        }
    }
    // No definition names the column, so the caller is given the empty text.
    return "";
}

void TDBVendorOp_MySQL::SetTableColumnComment(TKdExConnection& connection, const std::string& sFullTableName,
                                              const std::string& sColumnName, const std::string& sComment)
{
    // MODIFY restates the column's own definition, so only its comment changes. A column not found
    // raises the same error as a source without brackets.
    const std::string definition = GetColumnDefinition(connection, sFullTableName, sColumnName);
    if (definition.empty()) throw Exception(std::string(kCommentSetError) + sFullTableName + "." + sColumnName);
    connection.ExecuteSQL("ALTER TABLE " + sFullTableName + " MODIFY " + definition + " COMMENT " +
                          QuoteLiteral(sComment));
}

} // namespace kdn2
