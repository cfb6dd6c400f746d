// Db2 indexes, foreign keys and constraints, triggers and their texts, routines, comments, object lists and the
// catalogue rows of single objects, from SYSCAT and SYSIBM.SQLFOREIGNKEYS.
#include <algorithm>
#include <set>

#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_DB2.h"
#include "sqltext/uSqlSupport.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// The select of one kind of key constraint (P or U) of a table with its columns in key order.
std::string KeyConstraintSelect(std::string_view type, std::string_view typePos, const std::string& schemaLiteral,
                                const std::string& nameLiteral)
{
    // typePos goes into the select list as a plain literal, so the union in CreateConstraintList
    // can order primary keys (1) before unique keys (2) before checks (3). schemaLiteral and
    // nameLiteral must already be quoted literals. type lands between single quotes, so one code
    // such as P or U is expected. KCU.COLSEQ gives each column's place in its key.
    return std::string("select   TC.TABSCHEMA as SCHEMA_NAME   , TC.TABNAME as TABLE_NAME   , TC.CONSTNAME as "
                       "CONSTRAINT_NAME   , TC.TYPE as CONSTRAINT_TYPE   , ") +
           std::string(typePos) +
           " as CONSTRAINT_TYPE_POS   , KCU.COLSEQ as POSITION   , KCU.COLNAME as COLUMN_NAME   , '' as DEFINITION "
           "from   SYSCAT.TABCONST TC   inner join SYSCAT.KEYCOLUSE KCU     on KCU.CONSTNAME = TC.CONSTNAME     and "
           "KCU.TABSCHEMA = TC.TABSCHEMA     and KCU.TABNAME = TC.TABNAME where   TC.TABSCHEMA = " +
           schemaLiteral + "   and TC.TABNAME = " + nameLiteral + "   and TC.TYPE in ('" + std::string(type) + "') ";
}

} // namespace

// ---- Indexes, foreign keys and constraints ----

std::unique_ptr<TIndexList> TDBVendorOp_DB2::CreateIndexList(TKdExConnection& connection,
                                                             const std::string& sFullTableName)
{
    std::string schema, name;
    // The default schema is asked for here, so an unqualified name is looked up in the current
    // schema; the same schema and name then serve both catalogue queries and the fallback.
    SplitName(connection, sFullTableName, schema, name, true);
    // Upper-cased: an index is a unique constraint's when the names match in any letter case.
    std::set<std::string> uniqueConstraints;
    // This lookup has its own try, so losing it only clears the unique-constraint flag of each
    // index; the index query below still runs.
    try {
        auto ds = connection.CreateResultSet_Meta(
            "select CONSTNAME from SYSCAT.TABCONST where TABSCHEMA=" + QuoteLiteral(schema) +
            " and TABNAME=" + QuoteLiteral(name) + " and TYPE='U' ");
        for (; !ds->Eof(); ds->Next()) uniqueConstraints.insert(UpperCase(Db2Text(*ds, "CONSTNAME")));
    } catch (const EDbError& e) {
        // Servers without SYSCAT.TABCONST or a user who may not read it: every index is listed as no unique
        // constraint's.
        if (!OdbcCatalogGap(connection, e, "Db2 unique constraints of " + sFullTableName)) throw;
    }
    try {
        auto list = std::make_unique<TIndexList>();
        // The COLNAMES text holds every key column with its sort sign and is split by
        // ParseIndexColNames.
        auto ds = connection.CreateResultSet_Meta("select INDNAME, COLNAMES, UNIQUERULE from SYSCAT.INDEXES where "
                                                  "TABSCHEMA=" +
                                                  QuoteLiteral(schema) + " and TABNAME=" + QuoteLiteral(name));
        for (; !ds->Eof(); ds->Next()) {
            const std::string indexName = Db2Text(*ds, "INDNAME");
            const std::string rule = Db2Text(*ds, "UNIQUERULE");
            // UNIQUERULE P marks the primary key and counts as unique too; U is unique only; any
            // other code gives a non-unique index. The last flag is true only when the index name
            // was found among the table's unique constraints above.
            TIndexInfo& index =
                list->AddIndexInfo(indexName, TIndexColumnList{}, rule == "P", rule == "P" || rule == "U",
                                   uniqueConstraints.count(UpperCase(indexName)) != 0);
            // The columns are appended to the entry just added, through the reference AddIndexInfo
            // returns, in the order COLNAMES lists them.
            ParseIndexColNames(index, Db2Text(*ds, "COLNAMES"));
        }
        // Sorted only after all rows are read, so the catalogue's row order does not matter.
        list->SortIndexList();
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.INDEXES or a user who may not read it: the driver's index list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 indexes of " + sFullTableName)) throw;
        // JoinName rebuilds the name from its split parts; when no schema was found, the caller's
        // text is passed as it came.
        return TDBVendorOp::CreateIndexList(connection,
                                            schema.empty() ? sFullTableName : JoinName(connection, schema, name));
    }
}

// Each column starts with a sign and runs to the next + or -. Tracing "+ID-CREATED+NAME": the
// first search from index 1 finds '-' at 3, giving "ID" ascending. The rest "-CREATED+NAME" gives
// "CREATED" descending, with the next sign at 8. The rest "+NAME" finds no sign, so "NAME" runs to
// the end ascending and the loop stops on the empty rest. An empty text adds no column.
void TDBVendorOp_DB2::ParseIndexColNames(TIndexInfo& index, std::string_view sColNames)
{
    while (!sColNames.empty()) {
        const char sign = sColNames.front();
        const size_t next = sColNames.find_first_of("+-", 1);
        TIndexColumnProperties properties;
        // Only '-' means descending; any other first character, '+' included, gives an ascending
        // column.
        properties.IsDescending = sign == '-';
        index.ColumnList.push_back(TIndexColumn{
            std::string(sColNames.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1)),
            properties});
        sColNames = next == std::string_view::npos ? std::string_view() : sColNames.substr(next);
    }
}

// Codes with no case here, such as 3, give empty text, which the foreign key entry then carries as
// its rule.
std::string TDBVendorOp_DB2::FkRuleToText(int nRule)
{
    switch (nRule) {
    case 0: return "CASCADE";
    case 1: return "RESTRICT";
    case 2: return "SET NULL";
    case 4: return "SET DEFAULT";
    default: return {};
    }
}

std::unique_ptr<TFKList> TDBVendorOp_DB2::CreateFkList(TKdExConnection& connection, const std::string& sPkFullTableName,
                                                       const std::string& sFkFullTableName)
{
    try {
        auto list = std::make_unique<TFKList>();
        std::string sql =
            "select   F.FK_NAME         as CONSTRAINT_NAME   , F.FKTABLE_SCHEM as FK_SCHEMA_NAME   , F.FKTABLE_NAME  "
            "as FK_TABLE_NAME   , F.FKCOLUMN_NAME as FK_COLUMN_NAME   , F.PKTABLE_SCHEM as PK_SCHEMA_NAME   , "
            "F.PKTABLE_NAME  as PK_TABLE_NAME   , F.PKCOLUMN_NAME as PK_COLUMN_NAME   , F.DELETE_RULE   as "
            "DELETE_RULE   , F.UPDATE_RULE   as UPDATE_RULE   , F.KEY_SEQ       as POSITION from   "
            "SYSIBM.SQLFOREIGNKEYS F ";
        // The where clause is added only when at least one table is named; with both names empty,
        // every foreign key the view returns is listed.
        if (!sPkFullTableName.empty() || !sFkFullTableName.empty()) sql += "where ";
        std::string schema, name;
        if (!sPkFullTableName.empty()) {
            // No default schema here: an unqualified name keeps an empty schema, which goes into
            // the literal as it is.
            SplitName(connection, sPkFullTableName, schema, name, false);
            sql += " F.PKTABLE_SCHEM = " + QuoteLiteral(schema) + " and F.PKTABLE_NAME = " + QuoteLiteral(name) + " ";
        }
        if (!sFkFullTableName.empty()) {
            SplitName(connection, sFkFullTableName, schema, name, false);
            // The and is needed only when the primary-key filter was already written; schema and
            // name are reused and overwritten by this second split.
            if (!sPkFullTableName.empty()) sql += " and ";
            sql += " F.FKTABLE_SCHEM = " + QuoteLiteral(schema) + " and F.FKTABLE_NAME = " + QuoteLiteral(name) + " ";
        }
        // Sorting by foreign key table, key name and KEY_SEQ brings each key's columns together in
        // their order, so the loop below meets position 1 before the later columns of that key.
        sql += "order by   F.FKTABLE_SCHEM   , F.FKTABLE_NAME   , F.FK_NAME   , F.KEY_SEQ ";
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            const std::string fkName = Db2Text(*ds, "CONSTRAINT_NAME");
            const std::string fkSchema = Db2Text(*ds, "FK_SCHEMA_NAME");
            const std::string fkTable = Db2Text(*ds, "FK_TABLE_NAME");
            const std::string fkColumn = Db2Text(*ds, "FK_COLUMN_NAME");
            const std::string pkColumn = Db2Text(*ds, "PK_COLUMN_NAME");
            // The rules arrive as integer codes and are turned into text by FkRuleToText.
            const std::string deleteRule = FkRuleToText(ds->FieldByName("DELETE_RULE").AsInteger());
            const std::string updateRule = FkRuleToText(ds->FieldByName("UPDATE_RULE").AsInteger());
            const int position = ds->FieldByName("POSITION").AsInteger();
            // A later column joins the entry of its own key, never simply the last one; one whose key has no
            // entry yet starts its own rather than lending its columns to another key.
            TFKInfo* owner = nullptr;
            // Position 1 never searches and always opens a new entry; a later position searches
            // back from the newest entry. Example: rows FK1 pos 1 (A to X) and FK1 pos 2 (B to Y)
            // give one entry with FkColumns "A,B" and PkColumns "X,Y".
            for (int i = list->Count() - 1; position != 1 && i >= 0 && !owner; --i) {
                TFKInfo& fk = list->GetFkInfo(i);
                if (fk.FkName == fkName && fk.FkSchemaName == fkSchema && fk.FkTableName == fkTable) owner = &fk;
            }
            if (owner) {
                owner->PkColumns += "," + pkColumn;
                owner->FkColumns += "," + fkColumn;
            } else {
                // The first column of a key starts both column lists. Later columns are appended
                // with commas above, in the same order on both sides, so the n-th foreign key
                // column pairs with the n-th primary key column.
                list->AddFkInfo(fkName, Db2Text(*ds, "PK_SCHEMA_NAME"), Db2Text(*ds, "PK_TABLE_NAME"), pkColumn,
                                fkSchema, fkTable, fkColumn, deleteRule, updateRule);
            }
        }
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.REFERENCES or a user who may not read it: the driver's foreign key list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 foreign keys")) throw;
        // The fallback gets the names as the caller gave them, not the split parts.
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

std::unique_ptr<TConstraintList> TDBVendorOp_DB2::CreateConstraintList(TKdExConnection& connection,
                                                                       const std::string& sFullTableName)
{
    try {
        std::string schema, name;
        // Without the default schema, as in CreateFkList; the split schema and name are also what
        // each constraint entry records.
        SplitName(connection, sFullTableName, schema, name, false);
        const std::string schemaLiteral = QuoteLiteral(schema);
        const std::string nameLiteral = QuoteLiteral(name);
        // Ordered by constraint name inside each kind, so the columns of two constraints of one kind never mix.
        const std::string sql =
            KeyConstraintSelect("P", "1", schemaLiteral, nameLiteral) + "union all " +
            KeyConstraintSelect("U", "2", schemaLiteral, nameLiteral) +
            "union all select   C.TABSCHEMA as SCHEMA_NAME   , C.TABNAME as TABLE_NAME   , C.CONSTNAME as "
            "CONSTRAINT_NAME   , 'C' as CONSTRAINT_TYPE   , 3 as CONSTRAINT_TYPE_POS   , 0 as POSITION   , '' as "
            "COLUMN_NAME   , C.TEXT as DEFINITION from   SYSCAT.CHECKS C where   C.TABSCHEMA = " +
            schemaLiteral + "   and C.TABNAME = " + nameLiteral +
            " order by   CONSTRAINT_TYPE_POS   , CONSTRAINT_NAME   , POSITION ";
        auto list = std::make_unique<TConstraintList>();
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            // The one-letter codes become words; any other code is kept as it came and is handled
            // like a key constraint below.
            std::string type = Db2Text(*ds, "CONSTRAINT_TYPE");
            if (type == "P")
                type = "PRIMARY KEY";
            else if (type == "U")
                type = "UNIQUE";
            else if (type == "C")
                type = "CHECK";
            const std::string constraintName = Db2Text(*ds, "CONSTRAINT_NAME");
            // A check has one row with its whole text and no columns, so it always makes its own
            // entry.
            if (type == "CHECK") {
                list->AddConstraintInfo(constraintName, type, schema, name, Db2Text(*ds, "DEFINITION"));
                continue;
            }
            const TField& positionField = ds->FieldByName("POSITION");
            // A missing position counts as 1, so that row starts a new entry rather than joining
            // an earlier one.
            const int position = positionField.IsNull() ? 1 : positionField.AsInteger();
            const std::string column = Db2Text(*ds, "COLUMN_NAME");
            // As for foreign keys: a later column joins its own constraint's entry.
            TConstraintInfo* owner = nullptr;
            // The match needs both name and type, so a primary key and a unique constraint with
            // the same name stay apart. Example: rows PK1 pos 1 ID and PK1 pos 2 CREATED give one
            // entry whose contents are "ID,CREATED".
            for (int i = list->Count() - 1; position != 1 && i >= 0 && !owner; --i) {
                TConstraintInfo& constraint = list->GetConstraintInfo(i);
                if (constraint.ConstraintName == constraintName && constraint.ConstraintType == type)
                    owner = &constraint;
            }
            if (owner)
                owner->ConstraintContents += "," + column;
            else
                list->AddConstraintInfo(constraintName, type, schema, name, column);
        }
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.TABCONST or a user who may not read it: the driver's constraint list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 constraints of " + sFullTableName)) throw;
        return TDBVendorOp::CreateConstraintList(connection, sFullTableName);
    }
}

// ---- Triggers and routines ----

std::unique_ptr<TTriggerList> TDBVendorOp_DB2::CreateTriggerList(TKdExConnection& connection,
                                                                 const std::string& sFullTableName)
{
    try {
        std::string schema, name;
        SplitName(connection, sFullTableName, schema, name, false);
        auto list = std::make_unique<TTriggerList>();
        // select * is read by column name below, so the order of the view's columns does not
        // matter; the order by keeps each table's triggers together by schema and name.
        auto ds = connection.CreateResultSet_Meta(
            "select * from SYSCAT.TRIGGERS where   TABSCHEMA = " + QuoteLiteral(schema) +
            " and TABNAME = " + QuoteLiteral(name) + " order by   TABSCHEMA, TABNAME, TRIGSCHEMA, TRIGNAME ");
        for (; !ds->Eof(); ds->Next()) {
            TTriggerInfo trigger;
            trigger.SchemaName = Db2Text(*ds, "TRIGSCHEMA");
            trigger.TriggerName = Db2Text(*ds, "TRIGNAME");
            const std::string timing = UpperCase(Db2Text(*ds, "TRIGTIME") + Db2Text(*ds, "GRANULARITY"));
            trigger.TargetSchemaName = Db2Text(*ds, "TABSCHEMA");
            trigger.TargetTableName = Db2Text(*ds, "TABNAME");
            // TRIGEVENT sets exactly one event flag; ParseTriggerText may then set more from the
            // text, since it only ever turns flags on.
            const std::string event = UpperCase(Db2Text(*ds, "TRIGEVENT"));
            trigger.UseInsert = event == "I";
            trigger.UseUpdate = event == "U";
            trigger.UseDelete = event == "D";
            if (timing == "BS")
                trigger.Timing = ttBeforeStatement;
            else if (timing == "AS")
                trigger.Timing = ttAfterStatement;
            else if (timing == "BR")
                trigger.Timing = ttBeforeRow;
            else if (timing == "AR")
                trigger.Timing = ttAfterRow;
            else if (!timing.empty() && timing[0] == 'I')
                trigger.Timing = ttInsteadOf;
            // Only VALID = 'Y' counts as enabled; any other value, empty included, gives a
            // disabled trigger.
            trigger.Enabled = Db2Text(*ds, "VALID") == "Y";
            // Run after the catalogue fields are set, so the text adds the UPDATE OF columns and
            // the WHEN condition and may widen the events.
            ParseTriggerText(Db2Text(*ds, "TEXT"), trigger);
            // The entry's key is the full name of the trigger's own schema and name, not of its
            // table.
            list->AddTrigger(connection.SafedFullObjectName(trigger.SchemaName, trigger.TriggerName),
                             trigger.SchemaName, trigger.TriggerName, trigger.TargetSchemaName, trigger.TargetTableName,
                             "TABLE", trigger.ColumnNames, trigger.UseInsert, trigger.UseUpdate, trigger.UseDelete,
                             trigger.Timing, trigger.Enabled, true, trigger.WhenExpression, false);
        }
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.TRIGGERS or a user who may not read it: the driver's trigger list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 triggers of " + sFullTableName)) throw;
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

void TDBVendorOp_DB2::ParseTriggerText(std::string_view sText, TTriggerInfo& trigger)
{
    // Three phases. Until BEFORE, AFTER or INSTEAD OF, no event word is taken; between that and
    // ON, the event words are read; after ON, only the WHEN bracket matters. inColumnList follows
    // an UPDATE OF list, and previous holds the token before the current one.
    enum { BeforeTiming, InEvents, AfterOn } phase = BeforeTiming;
    bool inColumnList = false;
    std::string_view previous;
    const TTextPos length = static_cast<TTextPos>(sText.size());
    // Positions are 1-based: scanning starts at 1 and runs while pos is at most the length.
    TTextPos pos = SkipBlanksAndComments(sText, 1);
    while (pos <= length) {
        const std::string_view token = GetSqlToken(sText, pos, false, false);
        if (token.empty()) break;
        // This test runs in every phase and ends the parse, so nothing after the WHEN condition is
        // read.
        if (token == "(" && SameText(previous, "WHEN")) {
            const TTextPos close = FindClosingBracket(sText, pos, false, true, false, false);
            // An unclosed bracket runs to the end, whose last character is taken for the missing one.
            const TTextPos count = std::max<TTextPos>(close - pos - 2, 0);
            // The 1-based position of the bracket, used as a 0-based index, points just past it,
            // so the taken text starts inside the bracket; the max keeps the length from going
            // below zero.
            trigger.WhenExpression = std::string(sText.substr(static_cast<size_t>(pos), static_cast<size_t>(count)));
            return;
        }
        // INSTEAD OF is recognised only at its OF, with INSTEAD as the previous token.
        if (phase == BeforeTiming && (SameText(token, "BEFORE") || SameText(token, "AFTER") ||
                                      (SameText(token, "OF") && SameText(previous, "INSTEAD")))) {
            phase = InEvents;
        } else if (phase == InEvents && SameText(token, "ON")) {
            phase = AfterOn;
        } else if (phase == InEvents && SameText(token, "INSERT")) {
            trigger.UseInsert = true;
        } else if (phase == InEvents && SameText(token, "UPDATE")) {
            trigger.UseUpdate = true;
        } else if (phase == InEvents && SameText(token, "DELETE")) {
            trigger.UseDelete = true;
        } else if (phase == InEvents && SameText(token, "OF") && SameText(previous, "UPDATE")) {
            // This test comes after the event words, so an OF reaching it in this phase opens the
            // column list only when UPDATE came just before.
            inColumnList = true;
        } else if (inColumnList) {
            // A token right after OF or a comma is a column name; a comma itself is skipped, and
            // any other token closes the list. Example: "AFTER UPDATE OF A, B ON T" gives
            // UseUpdate and ColumnNames "A,B"; ON switches the phase, and the next token, T, ends
            // the list.
            if (SameText(previous, "OF") || previous == ",") {
                if (!trigger.ColumnNames.empty()) trigger.ColumnNames += ',';
                trigger.ColumnNames += token;
            } else if (token != ",") {
                inColumnList = false;
            }
        }
        previous = token;
        // The next token starts after this one and after any blanks or comments between them.
        pos = SkipBlanksAndComments(sText, pos + static_cast<TTextPos>(token.size()));
    }
}

std::unique_ptr<TProcList> TDBVendorOp_DB2::CreateProcedureList(TKdExConnection& connection, const std::string& sSchema)
{
    try {
        // Only routines outside a module are selected, one row per routine whatever its kind.
        std::string sql = "select ROUTINESCHEMA, ROUTINEMODULENAME, ROUTINENAME, ROUTINETYPE, RETURN_TYPENAME from "
                          "SYSCAT.ROUTINES where ROUTINEMODULENAME is null";
        if (!sSchema.empty()) sql += " and ROUTINESCHEMA = " + QuoteLiteral(sSchema);
        sql += " order by ROUTINESCHEMA, ROUTINEMODULENAME, ROUTINENAME";
        auto list = std::make_unique<TProcList>(false);
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            // Columns are read by position, in the select order, each with trailing blanks
            // removed.
            const std::string schema(TrimRight(ds->Fields(0).AsString()));
            const std::string module(TrimRight(ds->Fields(1).AsString()));
            std::string name(TrimRight(ds->Fields(2).AsString()));
            const std::string type(TrimRight(ds->Fields(3).AsString()));
            const std::string returnType(TrimRight(ds->Fields(4).AsString()));
            // A module name, when present, is put before the routine name with a dot.
            if (!module.empty()) name = module + "." + name;
            // ROUTINETYPE P is a procedure, and a procedure gets an empty return type; every other
            // type becomes a function and keeps RETURN_TYPENAME.
            const bool procedure = type == "P";
            // The full name is schema and name joined by a plain dot, not built by
            // SafedFullObjectName as in the other lists here.
            list->AddProcInfo(schema + "." + name, schema, name, "", procedure ? ptProcedure : ptFunction, true,
                              procedure ? std::string() : returnType, "?");
        }
        return list;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.ROUTINES or a user who may not read it: the driver's routine list follows.
        if (!OdbcCatalogGap(connection, e, "Db2 routines of " + sSchema)) throw;
        return TDBVendorOp::CreateProcedureList(connection, sSchema);
    }
}

// ---- Comments ----

std::unique_ptr<TCommentDictionary> TDBVendorOp_DB2::CreateTableCommentList(TKdExConnection& connection,
                                                                            const std::string& sSchema)
{
    try {
        auto dictionary = std::make_unique<TCommentDictionary>();
        // With no schema, every table with a remark is read; otherwise only that schema's tables.
        // Names are right-trimmed in the query, so the keys hold no trailing blanks. Tables
        // without a remark get no entry.
        auto ds = connection.CreateResultSet_Meta(
            sSchema.empty() ? std::string("select rtrim(TABSCHEMA) as SCHEMA_NAME,  rtrim(TABNAME) as TABLE_NAME, "
                                          "REMARKS as COMMENTS from SYSCAT.TABLES where REMARKS is not null")
                            : "select rtrim(TABSCHEMA) as SCHEMA_NAME, rtrim(TABNAME) as TABLE_NAME, REMARKS as "
                              "COMMENTS from SYSCAT.TABLES where TABSCHEMA = " +
                                  QuoteLiteral(sSchema) + " and REMARKS is not null");
        for (; !ds->Eof(); ds->Next())
            dictionary->Put(connection.SafedFullObjectName(Db2Text(*ds, "SCHEMA_NAME"), Db2Text(*ds, "TABLE_NAME")),
                            Db2Text(*ds, "COMMENTS"));
        return dictionary;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.TABLES' remarks or a user who may not read them: the driver's comments follow.
        if (!OdbcCatalogGap(connection, e, "Db2 table comments of " + sSchema)) throw;
        return TDBVendorOp::CreateTableCommentList(connection, sSchema);
    }
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_DB2::CreateTableColumnComment(TKdExConnection& connection,
                                                                              const std::string& sFullTableName)
{
    try {
        std::string schema, name;
        // The default schema is used, so an unqualified table is read from the current schema.
        SplitName(connection, sFullTableName, schema, name, true);
        auto dictionary = std::make_unique<TCommentDictionary>();
        auto ds = connection.CreateResultSet_Meta(
            "select COLNAME as COLUMN_NAME, REMARKS as COMMENTS from SYSCAT.COLUMNS where REMARKS is not null and "
            "TABSCHEMA=" +
            QuoteLiteral(schema) + " and TABNAME=" + QuoteLiteral(name));
        // Keyed by the bare column name; columns without a remark get no key.
        for (; !ds->Eof(); ds->Next()) dictionary->Put(Db2Text(*ds, "COLUMN_NAME"), Db2Text(*ds, "COMMENTS"));
        return dictionary;
    } catch (const EDbError& e) {
        // Servers without SYSCAT.COLUMNS' remarks or a user who may not read them: the driver's comments follow.
        if (!OdbcCatalogGap(connection, e, "Db2 column comments of " + sFullTableName)) throw;
        return TDBVendorOp::CreateTableColumnComment(connection, sFullTableName);
    }
}

// ---- Object lists and properties ----

std::unique_ptr<TDBObjectList> TDBVendorOp_DB2::CreateObjectList(TKdExConnection& connection,
                                                                 const std::string& sSchema)
{
    // Each entry pairs a select with the column its schema filter uses.
    struct Query {
        std::string_view select, schemaColumn;
    };
    static constexpr Query kQueries[] = {
        {"select INDSCHEMA as OBJECT_SCHEMA, INDNAME as OBJECT_NAME, 'INDEX' as OBJECT_TYPE from SYSCAT.INDEXES",
         "INDSCHEMA"},
        {"select SEQSCHEMA as OBJECT_SCHEMA, SEQNAME as OBJECT_NAME, 'SEQUENCE' as OBJECT_TYPE from SYSCAT.SEQUENCES",
         "SEQSCHEMA"},
        {"select LIBSCHEMA as OBJECT_SCHEMA, LIBNAME as OBJECT_NAME, 'LIBRARIE' as OBJECT_TYPE from SYSCAT.LIBRARIES",
         "LIBSCHEMA"},
        {"select PKGSCHEMA as OBJECT_SCHEMA, PKGNAME as OBJECT_NAME, 'PACKAGE' as OBJECT_TYPE from SYSCAT.PACKAGES",
         "PKGSCHEMA"},
        // Table constraints are listed under the user who defined them.
        {"select DEFINER as OBJECT_SCHEMA, CONSTNAME as OBJECT_NAME, 'TABLE CONSTRAINT' as OBJECT_TYPE from "
         "SYSCAT.TABCONST",
         "DEFINER"},
        {"select TRIGSCHEMA as OBJECT_SCHEMA, TRIGNAME as OBJECT_NAME, 'TRIGGER' as OBJECT_TYPE from SYSCAT.TRIGGERS",
         "TRIGSCHEMA"},
    };
    // Starts from the generic list and appends the Db2 kinds to it; the generic part is read
    // before any catalogue view.
    auto list = TDBVendorOp::CreateObjectList(connection, sSchema);
    for (const Query& query : kQueries) {
        std::string sql(query.select);
        // None of the selects has a where clause, so the schema filter can start one; with an
        // empty schema, each kind is read in every schema.
        if (!sSchema.empty()) sql += " where " + std::string(query.schemaColumn) + "=" + QuoteLiteral(sSchema);
        // Each kind has its own try, so one failing view drops only that kind.
        try {
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                const std::string schema = Db2Text(*ds, "OBJECT_SCHEMA");
                const std::string name = Db2Text(*ds, "OBJECT_NAME");
                // The object type is the literal from each select, for example 'SEQUENCE'.
                list->AddObjectInfo(connection.SafedFullObjectName(schema, name), schema, name,
                                    Db2Text(*ds, "OBJECT_TYPE"), "");
            }
        } catch (const EDbError& e) {
            // A catalogue view this server lacks or the user may not read leaves its kind out; the other kinds are
            // still listed.
            if (!OdbcCatalogGap(connection, e, "Db2 objects of one kind")) throw;
        }
    }
    return list;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_DB2::CreateAdminObjectList(TKdExConnection& connection)
{
    // The base list comes first. Table spaces and roles are appended after it without a schema,
    // their bare name also serving as the full name.
    auto list = TDBVendorOp::CreateAdminObjectList(connection);
    // These two kinds are read with no filter.
    for (const char* sql : {"select TBSPACE as OBJECT_NAME, 'TABLE SPACE' as OBJECT_TYPE from SYSCAT.TABLESPACES",
                            "select ROLENAME as OBJECT_NAME, 'ROLE' as OBJECT_TYPE from SYSCAT.ROLES"}) {
        auto ds = connection.CreateResultSet_Meta(sql);
        try {
            for (; !ds->Eof(); ds->Next()) {
                const std::string name = Db2Text(*ds, "OBJECT_NAME");
                list->AddObjectInfo(name, "", name, Db2Text(*ds, "OBJECT_TYPE"), "");
            }
        } catch (const EDbError& e) {
            // A catalogue view this server lacks or the user may not read: the rows read so far stay listed.
            if (!OdbcCatalogGap(connection, e, "Db2 objects of one kind")) throw;
        }
    }
    return list;
}

TStringList TDBVendorOp_DB2::CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                      const std::string& sObjectType)
{
    struct Query {
        std::string_view type, view, schemaColumn, nameColumn;
    };
    static constexpr Query kQueries[] = {
        {"TABLE", "SYSCAT.TABLES", "TABSCHEMA", "TABNAME"},
        {"VIEW", "SYSCAT.VIEWS", "VIEWSCHEMA", "VIEWNAME"},
        {"PROCEDURE", "SYSCAT.PROCEDURES", "PROCSCHEMA", "PROCNAME"},
        {"FUNCTION", "SYSCAT.FUNCTIONS", "FUNCSCHEMA", "FUNCNAME"},
        {"INDEX", "SYSCAT.INDEXES", "INDSCHEMA", "INDNAME"},
        {"SEQUENCE", "SYSCAT.SEQUENCES", "SEQSCHEMA", "SEQNAME"},
        {"LIBRARIE", "SYSCAT.LIBRARIES", "LIBSCHEMA", "LIBNAME"},
        {"PACKAGE", "SYSCAT.PACKAGES", "PKGSCHEMA", "PKGNAME"},
        {"TABLE CONSTRAINT", "SYSCAT.TABCONST", "TABSCHEMA", "CONSTNAME"},
        {"TRIGGER", "SYSCAT.TRIGGERS", "TRIGSCHEMA", "TRIGNAME"},
        // Server-level objects are named by the whole text.
        {"TABLE SPACE", "SYSCAT.TABLESPACES", "", "TBSPACE"},
        {"ROLE", "SYSCAT.ROLES", "", "ROLENAME"},
    };
    // Synonyms get an empty list at once, with neither a query nor the generic answer.
    if (sObjectType == "SYNONYM") return {};
    try {
        std::string schema, name;
        // Split once with the default schema: the parts serve the schema-qualified views, and the
        // whole text serves the server-level ones.
        SplitName(connection, sFullTableName, schema, name, true);
        for (const Query& query : kQueries) {
            // The type must equal the table's text exactly, letter case included; a type with no
            // entry leaves the loop and gets the generic answer below.
            if (sObjectType != query.type) continue;
            std::string sql = "select * from " + std::string(query.view) + " where ";
            // With no schema column, the whole given name, not its split part, is compared with
            // the name column.
            if (query.schemaColumn.empty())
                sql += std::string(query.nameColumn) + "=" + QuoteLiteral(sFullTableName);
            else
                sql += std::string(query.schemaColumn) + "=" + QuoteLiteral(schema) + " and " +
                       std::string(query.nameColumn) + "=" + QuoteLiteral(name);
            auto ds = connection.CreateResultSet_Meta(sql);
            // The packed descriptors are binary and the collation id a number of no use to a reader.
            return FieldLines(*ds, {"PACKED_DESC", "VIEW_DESC", "COLLATIONID"});
        }
    } catch (const EDbError& e) {
        // A catalogue view this server lacks or the user may not read: the generic answer follows.
        if (!OdbcCatalogGap(connection, e, "Db2 properties of " + sFullTableName)) throw;
    }
    // Reached when the type has no entry in the table, or when the catalogue query failed as a
    // gap.
    return TDBVendorOp::CreateExtendPropertyList(connection, sFullTableName, sObjectType);
}

} // namespace kdn2
