// SQL Server procedures and their parameters, foreign keys, constraints, triggers, object and administration lists,
// and the attribute list of one object.
#include "connection/uKdExConnection.h"
#include "connection/uKdExParams.h"
#include "dialects/uDBVendorOp_SQLServer.h"
#include "dialects/uDialectSupport.h"
#include "dialects/uSQLServerRows.h"
#include "sqltext/uSqlSupport.h"

namespace kdn2 {

namespace {

// The text without one pair of parentheses around it: ([Qty]>(0)) is [Qty]>(0).
std::string StripOuterParentheses(const std::string& text)
{
    // The outer pair goes only when the parenthesis that opens the text is the one that closes it:
    // FindClosingBracket starts just after the first character, and a result of size()+1 marks the
    // final character. Text like (a)+(b), whose first pair closes early, comes back unchanged, as
    // do an empty string and a lone "(".
    if (text.size() > 1 && text[0] == '(' &&
        FindClosingBracket(text, 1, false, true, false, false) == static_cast<TTextPos>(text.size()) + 1)
        return text.substr(1, text.size() - 2);
    return text;
}

// A referential rule as the lists show it: NO ACTION is the default and is left empty.
std::string RuleText(const TDataSet& ds, const std::string& sFieldName)
{
    std::string rule = FieldText(ds, sFieldName);
    return rule == "NO ACTION" ? std::string() : rule;
}

// INSTEAD OF wins whatever the orientation. BEFORE or AFTER map only under ROW or STATEMENT, and
// every other pair gives ttUnknown. The trigger query below always sends STATEMENT with AFTER or
// INSTEAD OF, so SQL Server triggers come out as ttAfterStatement or ttInsteadOf.
TTriggerTiming TriggerTiming(const std::string& orientation, const std::string& timing)
{
    if (timing == "INSTEAD OF") return ttInsteadOf;
    if (orientation == "ROW") {
        if (timing == "BEFORE") return ttBeforeRow;
        if (timing == "AFTER") return ttAfterRow;
    } else if (orientation == "STATEMENT") {
        if (timing == "BEFORE") return ttBeforeStatement;
        if (timing == "AFTER") return ttAfterStatement;
    }
    return ttUnknown;
}

} // namespace

// The driver's list is the source: a null result is passed on as it is. Each entry is copied into
// a new list with its overload id, type, validity, return type and arguments kept, and its name
// cleaned.
std::unique_ptr<TProcList> TDBVendorOp_SQLServer::CreateProcedureList(TKdExConnection& connection,
                                                                      const std::string& sSchema)
{
    std::unique_ptr<TProcList> provided = TDBVendorOp::CreateProcedureList(connection, sSchema);
    if (!provided) return provided;
    // Numbered procedures come as "name;1": the group number is no part of the name.
    auto list = std::make_unique<TProcList>();
    for (int i = 0; i < provided->Count(); ++i) {
        const TProcInfo& p = provided->GetProcInfo(i);
        std::string schema, name;
        connection.SepalateFullObjectName(provided->Key(i), schema, name);
        // When no ';' is present, find gives npos and the whole name is kept; "Totals;1" becomes
        // "Totals".
        name = name.substr(0, name.find(';'));
        // The key is rebuilt from schema and cleaned name, so it is quoted by this dialect's own
        // rules rather than taken over from the driver's key.
        TProcInfo& entry = list->AddProcInfo(connection.SafedFullObjectName(schema, name), schema, name, p.OverloadId,
                                             p.ProcType, p.Valid, p.ReturnTypeName, p.Args);
        entry.SchemaName = schema;
    }
    return list;
}

// The driver's parameters win when it gives any. Only a null or empty result falls through to the
// INFORMATION_SCHEMA query, which fills an empty list in place of a null one.
std::unique_ptr<TSPParamList> TDBVendorOp_SQLServer::CreateProcedureParameterList(TKdExConnection& connection,
                                                                                  const std::string& sFullProcedureName,
                                                                                  const std::string& sOverloadId)
{
    std::unique_ptr<TSPParamList> list =
        TDBVendorOp::CreateProcedureParameterList(connection, sFullProcedureName, sOverloadId);
    if (list && list->Count() > 0) return list;
    if (!list) list = std::make_unique<TSPParamList>();
    std::string schema, name;
    connection.SepalateFullObjectName(sFullProcedureName, schema, name);
    TKdExParameters params;
    params.AddParam("sSchemaName", ftString, 256, schema, pdInput);
    params.AddParam("sProcName", ftString, 256, name, pdInput);
    // The first branch gives one '(Result)' row per routine with ordinal -1, so the ordering puts
    // it ahead of the ROUTINE_COLUMNS rows. Both branches bind the same two named parameters.
    auto ds = connection.CreateResultSet_Meta(
        "select '(Result)' as COLUMN_NAME, DATA_TYPE, -1 as ORDINAL_POSITION from INFORMATION_SCHEMA.ROUTINES where "
        "SPECIFIC_SCHEMA = :sSchemaName and SPECIFIC_NAME = :sProcName union select COLUMN_NAME, DATA_TYPE, "
        "ORDINAL_POSITION from INFORMATION_SCHEMA.ROUTINE_COLUMNS where TABLE_SCHEMA = :sSchemaName and TABLE_NAME = "
        ":sProcName order by ORDINAL_POSITION ",
        &params);
    for (; !ds->Eof(); ds->Next()) {
        const std::string type = FieldText(ds, "DATA_TYPE");
        // A negative ordinal, that is only the '(Result)' row, becomes the return value. Every
        // other row is added as an input, and the type code comes from the type name.
        list->AddParamInfo(FieldText(ds, "COLUMN_NAME"), FieldTypeNameToFieldType(type), type,
                           FieldInt(*ds, "ORDINAL_POSITION") < 0 ? pdReturnValue : pdInput, false);
    }
    return list;
}

// Each result row is one column of one key: the referencing column (RC) is paired with the
// referenced unique constraint's column (UC) of the same ordinal. Rows are merged into one key per
// constraint name, schema and table. Either table name may be empty, which leaves that side
// unfiltered.
std::unique_ptr<TFKList> TDBVendorOp_SQLServer::CreateFkList(TKdExConnection& connection,
                                                             const std::string& sPkFullTableName,
                                                             const std::string& sFkFullTableName)
{
    try {
        std::string sql =
            "select\r\n  REFS.*\r\n  , RC.TABLE_CATALOG\r\n  , RC.TABLE_SCHEMA\r\n  , RC.TABLE_NAME\r\n"
            "  , RC.COLUMN_NAME\r\n  , UC.TABLE_SCHEMA as REFERENCED_TABLE_SCHEMA\r\n"
            "  , UC.TABLE_NAME as REFERENCED_TABLE_NAME\r\n  , UC.COLUMN_NAME as REFERENCED_COLUMN_NAME\r\n"
            "  , RC.ORDINAL_POSITION\r\nfrom\r\n  INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS REFS\r\n"
            "  inner join INFORMATION_SCHEMA.KEY_COLUMN_USAGE RC\r\n"
            "    on RC.CONSTRAINT_CATALOG = REFS.CONSTRAINT_CATALOG\r\n"
            "    and RC.CONSTRAINT_SCHEMA = REFS.CONSTRAINT_SCHEMA\r\n"
            "    and RC.CONSTRAINT_NAME = REFS.CONSTRAINT_NAME\r\n"
            "  inner join INFORMATION_SCHEMA.KEY_COLUMN_USAGE UC\r\n"
            "    on UC.CONSTRAINT_CATALOG = REFS.UNIQUE_CONSTRAINT_CATALOG\r\n"
            "    and UC.CONSTRAINT_SCHEMA = REFS.UNIQUE_CONSTRAINT_SCHEMA\r\n"
            "    and UC.CONSTRAINT_NAME = REFS.UNIQUE_CONSTRAINT_NAME\r\n"
            "    and UC.ORDINAL_POSITION  = RC.ORDINAL_POSITION\r\n";
        // With both tables given, the two filters are joined by " and "; with neither, no WHERE
        // clause is added.
        if (!sPkFullTableName.empty() || !sFkFullTableName.empty()) sql += "where ";
        if (!sPkFullTableName.empty()) {
            std::string schema, table;
            connection.SepalateFullObjectName(sPkFullTableName, schema, table);
            sql += " UC.TABLE_SCHEMA = " + QuoteLiteral(schema) + " and UC.TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        if (!sFkFullTableName.empty()) {
            std::string schema, table;
            connection.SepalateFullObjectName(sFkFullTableName, schema, table);
            if (!sPkFullTableName.empty()) sql += " and ";
            sql += " RC.TABLE_SCHEMA = " + QuoteLiteral(schema) + " and RC.TABLE_NAME = " + QuoteLiteral(table) + " ";
        }
        sql += "\r\norder by \r\n  RC.TABLE_SCHEMA \r\n  , RC.TABLE_NAME \r\n  , REFS.CONSTRAINT_NAME \r\n"
               "  , RC.ORDINAL_POSITION ";

        auto list = std::make_unique<TFKList>();
        std::optional<TFKInfo> current;
        // Adds the key being built, if there is one with a name. It runs before each new key
        // starts and once after the last row.
        const auto flush = [&] {
            if (current && !current->FkName.empty())
                list->AddFkInfo(current->FkName, current->PkSchemaName, current->PkTableName, current->PkColumns,
                                current->FkSchemaName, current->FkTableName, current->FkColumns, current->DeleteRule,
                                current->UpdateRule);
        };
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            const std::string name(Trim(FieldText(ds, "CONSTRAINT_NAME")));
            const std::string fkSchema(Trim(FieldText(ds, "TABLE_SCHEMA")));
            const std::string fkTable(Trim(FieldText(ds, "TABLE_NAME")));
            // Keys of the same name in two schemas or tables sort side by side: each is its own key.
            if (current && current->FkName == name && current->FkSchemaName == fkSchema &&
                current->FkTableName == fkTable) {
                // The ordering by ordinal keeps column pairs aligned: a key from (A,B) to (X,Y)
                // ends with FkColumns "A,B" and PkColumns "X,Y".
                current->PkColumns += "," + FieldText(ds, "REFERENCED_COLUMN_NAME");
                current->FkColumns += "," + FieldText(ds, "COLUMN_NAME");
                continue;
            }
            flush();
            current = TFKInfo{name,
                              std::string(Trim(FieldText(ds, "REFERENCED_TABLE_SCHEMA"))),
                              std::string(Trim(FieldText(ds, "REFERENCED_TABLE_NAME"))),
                              FieldText(ds, "REFERENCED_COLUMN_NAME"),
                              fkSchema,
                              fkTable,
                              FieldText(ds, "COLUMN_NAME"),
                              {},
                              {}};
            // A server without the rule columns lists its keys without rules.
            if (ds->FindField("DELETE_RULE") && ds->FindField("UPDATE_RULE")) {
                current->DeleteRule = RuleText(*ds, "DELETE_RULE");
                current->UpdateRule = RuleText(*ds, "UPDATE_RULE");
            }
        }
        // The loop only adds a key when the next one starts, so the last key is added here.
        flush();
        return list;
    } catch (const EDbError& e) {
        // Old servers without the views, or a user who may not read them: the driver's foreign key list follows.
        if (!OdbcCatalogGap(connection, e, "SQL Server foreign keys")) throw;
        return TDBVendorOp::CreateFkList(connection, sPkFullTableName, sFkFullTableName);
    }
}

// Key constraints come as one row per column with a position, and check constraints as one row
// with a definition. The ordering by CONSTRAINT_TYPE_POS puts primary keys first, then unique
// keys, then checks, each by name and then position.
std::unique_ptr<TConstraintList> TDBVendorOp_SQLServer::CreateConstraintList(TKdExConnection& connection,
                                                                             const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        const std::string s = QuoteLiteral(schema);
        const std::string t = QuoteLiteral(table);
        const std::string sql =
            "select \r\n  S.name as SCHEMA_NAME \r\n  , T.name as TABLE_NAME \r\n  , KC.name as CONSTRAINT_NAME \r\n"
            "  , KC.type as CONSTRAINT_TYPE \r\n"
            "  , case KC.type when 'PK' then 1 when 'UQ' then 2 else 3 end as CONSTRAINT_TYPE_POS \r\n"
            "  , IC.key_ordinal as POSITION \r\n  , C.name as COLUMN_NAME \r\n  , null as DEFINITION \r\n"
            "from \r\n  sys.schemas S \r\n  inner join sys.tables T \r\n    on T.schema_id = S.schema_id \r\n"
            "  inner join sys.key_constraints KC \r\n    on T.object_id = KC.parent_object_id \r\n"
            "  inner join sys.index_columns IC \r\n    on KC.parent_object_id = IC.object_id \r\n"
            "    and KC.unique_index_id = IC.index_id \r\n  inner join sys.columns C \r\n"
            "    on C.object_id = IC.object_id \r\n    and C.column_id = IC.column_id \r\n"
            "where \r\n  S.name = " +
            s + " \r\n  and T.name = " + t +
            " \r\n  and KC.type in ('PK', 'UQ') \r\n"
            "union all \r\n"
            "select \r\n  S.name as SCHEMA_NAME \r\n  , T.name as TABLE_NAME \r\n  , CC.name as CONSTRAINT_NAME \r\n"
            "  , 'CK' as CONSTRAINT_TYPE \r\n  , 3 as CONSTRAINT_TYPE_POS \r\n  , null as POSITION \r\n"
            "  , null as COLUMN_NAME \r\n  , CC.definition as DEFINITION \r\nfrom \r\n  sys.schemas S \r\n"
            "  inner join sys.tables T \r\n    on T.schema_id = S.schema_id \r\n"
            "  inner join sys.check_constraints CC \r\n    on CC.parent_object_id = T.object_id \r\n"
            "where \r\n  S.name = " +
            s + " \r\n  and T.name = " + t +
            " \r\norder by \r\n  CONSTRAINT_TYPE_POS \r\n  , CONSTRAINT_NAME \r\n  , POSITION ";
        auto list = std::make_unique<TConstraintList>();
        TConstraintInfo* last = nullptr;
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            // The catalog's short codes become the names the lists show. Any other code would pass
            // through unchanged and be treated like a check.
            std::string type = FieldText(ds, "CONSTRAINT_TYPE");
            if (type == "PK")
                type = "PRIMARY KEY";
            else if (type == "UQ")
                type = "UNIQUE";
            else if (type == "CK")
                type = "CHECK";
            if (type == "PRIMARY KEY" || type == "UNIQUE") {
                const TField& position = ds->FieldByName("POSITION");
                // Position 1 (or none) starts a new constraint, and later positions add to it. A
                // key on (OrderId, Line) gives rows 1 and 2, and so contents "OrderId,Line".
                if (position.IsNull() || FieldInt(position) == 1) {
                    last = &list->AddConstraintInfo(FieldText(ds, "CONSTRAINT_NAME"), type, schema, table,
                                                    FieldText(ds, "COLUMN_NAME"));
                } else {
                    // A continuation row with no constraint before it cannot be placed, so the
                    // list fails rather than drop it.
                    if (!last) throw Exception("key column without its constraint");
                    last->ConstraintContents += "," + FieldText(ds, "COLUMN_NAME");
                }
            } else {
                // A check's definition is stored without its outer parentheses: "([Qty]>(0))"
                // becomes "[Qty]>(0)".
                last = &list->AddConstraintInfo(FieldText(ds, "CONSTRAINT_NAME"), type, schema, table,
                                                StripOuterParentheses(FieldText(ds, "DEFINITION")));
            }
        }
        return list;
    } catch (const EDbError& e) {
        // Old servers without the views, or a user who may not read them: the driver's constraint list follows.
        if (!OdbcCatalogGap(connection, e, "SQL Server constraints of " + sFullTableName)) throw;
        return TDBVendorOp::CreateConstraintList(connection, sFullTableName);
    }
}

// One row per trigger on the table. The trigger's schema is read from the table's schema, and its
// events come from three left joins, one per event type.
std::unique_ptr<TTriggerList> TDBVendorOp_SQLServer::CreateTriggerList(TKdExConnection& connection,
                                                                       const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    try {
        std::string sql =
            "select \r\n  TBSC.name as TRIGGER_SCHEMA \r\n  , TR.name as TRIGGER_NAME \r\n"
            "  , 'STATEMENT' as ACTION_ORIENTATION \r\n"
            "  , case when TR.is_instead_of_trigger <> 0 then 'INSTEAD OF' else 'AFTER' end as ACTION_TIMING \r\n"
            "  , TBSC.name as EVENT_OBJECT_SCHEMA \r\n  , TB.name as EVENT_OBJECT_TABLE \r\n"
            "  , ISNULL(EV_I.type_desc, '') + ',' + ISNULL(EV_U.type_desc, '') + ',' + ISNULL(EV_D.type_desc, '') as "
            "EVENT_MANIPULATION \r\n  , TR.is_disabled \r\nfrom \r\n  sys.triggers TR \r\n"
            "  inner join sys.objects TB \r\n    on TB.object_id = TR.parent_id \r\n"
            "  inner join sys.schemas TBSC \r\n    on TBSC.schema_id = TB.schema_id \r\n";
        // Each join matches at most one event type, so EVENT_MANIPULATION reads like
        // "INSERT,,DELETE", with an empty slot for each event the trigger lacks.
        for (const auto& [alias, type] : {std::pair{"EV_I", "1"}, {"EV_U", "2"}, {"EV_D", "3"}})
            sql += std::string("  left join sys.trigger_events ") + alias + " \r\n    on " + alias +
                   ".object_id = TR.object_id \r\n    and " + alias + ".type = " + type + " \r\n";
        sql += "where \r\n  TR.parent_class = 1 \r\n  and TBSC.name = " + QuoteLiteral(schema) +
               " \r\n  and TB.name = " + QuoteLiteral(table) + " ";
        auto list = std::make_unique<TTriggerList>();
        auto ds = connection.CreateResultSet_Meta(sql);
        for (; !ds->Eof(); ds->Next()) {
            const std::string triggerSchema = FieldText(ds, "TRIGGER_SCHEMA");
            const std::string triggerName = FieldText(ds, "TRIGGER_NAME");
            const std::string events = FieldText(ds, "EVENT_MANIPULATION");
            // The enabled state is not reported: is_disabled is not read.
            list->AddTrigger(connection.SafedFullObjectName(triggerSchema, triggerName), triggerSchema, triggerName,
                             FieldText(ds, "EVENT_OBJECT_SCHEMA"), FieldText(ds, "EVENT_OBJECT_TABLE"), "", "",
                             events.find("INSERT") != std::string::npos, events.find("UPDATE") != std::string::npos,
                             events.find("DELETE") != std::string::npos,
                             TriggerTiming(FieldText(ds, "ACTION_ORIENTATION"), FieldText(ds, "ACTION_TIMING")), true,
                             false, "", false);
        }
        return list;
    } catch (const EDbError& e) {
        // Old servers without the views, or a user who may not read them: the driver's trigger list follows.
        if (!OdbcCatalogGap(connection, e, "SQL Server triggers of " + sFullTableName)) throw;
        return TDBVendorOp::CreateTriggerList(connection, sFullTableName);
    }
}

// The driver's object list is extended with domains, parameters, domain constraints and table
// constraints of the current database (db_name()). Parameters are listed under their routine's
// specific name.
std::unique_ptr<TDBObjectList> TDBVendorOp_SQLServer::CreateObjectList(TKdExConnection& connection,
                                                                       const std::string& sSchema)
{
    auto list = TDBVendorOp::CreateObjectList(connection, sSchema);
    // An empty schema adds no filter. Otherwise the lambda adds " and <column> = '<schema>'" to
    // that branch.
    const auto filter = [&](const char* column) {
        return sSchema.empty() ? std::string() : std::string(" and ") + column + " = " + QuoteLiteral(sSchema);
    };
    const std::string sql =
        "select DOMAIN_SCHEMA as SCHEMA_NAME, DOMAIN_NAME as OBJECT_NAME, 'DOMAIN' as OBJECT_TYPE from "
        "INFORMATION_SCHEMA.DOMAINS where DOMAIN_CATALOG = db_name()" +
        filter("DOMAIN_SCHEMA") +
        "\r\nunion all select SPECIFIC_SCHEMA, SPECIFIC_NAME, 'PARAMETER' from INFORMATION_SCHEMA.PARAMETERS where "
        "SPECIFIC_CATALOG = db_name()" +
        filter("SPECIFIC_SCHEMA") +
        "\r\nunion all select CONSTRAINT_SCHEMA, CONSTRAINT_NAME, 'DOMAIN CONSTRAINT' from "
        "INFORMATION_SCHEMA.DOMAIN_CONSTRAINTS where CONSTRAINT_CATALOG = db_name()" +
        filter("CONSTRAINT_SCHEMA") +
        "\r\nunion all select CONSTRAINT_SCHEMA, CONSTRAINT_NAME, CONSTRAINT_TYPE as OBJECT_TYPE from "
        "INFORMATION_SCHEMA.TABLE_CONSTRAINTS where CONSTRAINT_CATALOG = db_name()" +
        filter("CONSTRAINT_SCHEMA") + "\r\norder by 3, 1, 2";
    auto ds = connection.CreateResultSet_Meta(sql);
    for (; !ds->Eof(); ds->Next()) {
        const std::string schema = FieldText(ds, "SCHEMA_NAME");
        const std::string name = FieldText(ds, "OBJECT_NAME");
        list->AddObjectInfo(connection.SafedFullObjectName(schema, name), schema, name, FieldText(ds, "OBJECT_TYPE"),
                            "");
    }
    return list;
}

// Principals are added to the driver's admin list by bare name, with no schema. The new catalog
// gives users, database roles and server principals, and the old one users and logins.
std::unique_ptr<TDBObjectList> TDBVendorOp_SQLServer::CreateAdminObjectList(TKdExConnection& connection)
{
    auto list = TDBVendorOp::CreateAdminObjectList(connection);
    const std::vector<std::string> queries =
        IsNewCatalog(connection)
            ? std::vector<std::string>{"select name as OBJECT_NAME, 'USER' as OBJECT_TYPE          from "
                                       "sys.database_principals where is_fixed_role = 0 ",
                                       "select name as OBJECT_NAME, 'DATABASE ROLE' as OBJECT_TYPE from "
                                       "sys.database_principals where is_fixed_role <> 0 ",
                                       "select name as OBJECT_NAME, type_desc as OBJECT_TYPE         from "
                                       "sys.server_principals "}
            : std::vector<std::string>{"select name as OBJECT_NAME, 'USER' as OBJECT_TYPE from sysusers ",
                                       "select name as OBJECT_NAME, 'LOGIN' as OBJECT_TYPE from syslogins "};
    for (const std::string& sql : queries) {
        // Each query has its own try, so a list that is refused or missing leaves the others in
        // the result.
        try {
            auto ds = connection.CreateResultSet_Meta(sql);
            for (; !ds->Eof(); ds->Next()) {
                const std::string name = FieldText(ds, "OBJECT_NAME");
                list->AddObjectInfo(name, "", name, FieldText(ds, "OBJECT_TYPE"), "");
            }
        } catch (const EDbError& e) {
            // A list the user may not read, or one the server lacks, is left out.
            if (!OdbcCatalogGap(connection, e, "SQL Server objects of one kind")) throw;
        }
    }
    return list;
}

// The result is "label=value" lines: first every column of the object's catalog row, then its
// object-level extended properties on the new catalog.
TStringList TDBVendorOp_SQLServer::CreateExtendPropertyList(TKdExConnection& connection,
                                                            const std::string& sFullObjectName,
                                                            const std::string& sObjectType)
{
    std::string schema, name;
    SplitWithCurrentSchema(connection, sFullObjectName, schema, name);
    const bool bNewCatalog = IsNewCatalog(connection);
    // Users and logins are looked up in principal tables only on the new catalog; on the old one
    // they go through sysobjects like any object.
    const bool bPrincipal = bNewCatalog && (sObjectType == "USER" || sObjectType == "LOGIN");
    std::string sql;
    if (!bNewCatalog) {
        // The old catalog has only dbo as schema: 'dbo' is compared with the schema literal, so
        // any other schema finds no row.
        sql = "select\r\n  * \r\nfrom\r\n  sysobjects \r\nwhere\r\n  'dbo'=" + QuoteLiteral(schema) +
              "\r\n  and name = " + QuoteLiteral(name);
    } else if (bPrincipal) {
        // Principals are looked up by the full name as given, not by its split name part.
        sql = std::string("select * from ") + (sObjectType == "USER" ? "sysusers" : "syslogins") +
              " where name = " + QuoteLiteral(sFullObjectName) + " ";
    } else {
        const char* view = sObjectType == "TABLE"       ? "sys.tables"
                           : sObjectType == "VIEW"      ? "sys.all_views"
                           : sObjectType == "SYNONYM"   ? "sys.synonyms"
                           : sObjectType == "PROCEDURE" ? "sys.procedures"
                                                        : "sys.all_objects";
        sql = std::string("select\r\n  t.* \r\nfrom\r\n  ") + view +
              " t \r\n  inner join sys.schemas s \r\n    on s.schema_id = t.schema_id\r\nwhere\r\n  s.name = " +
              QuoteLiteral(schema) + "\r\n  and t.name = " + QuoteLiteral(name);
    }
    TStringList lines;
    {
        auto ds = connection.CreateResultSet_Meta(sql);
        // Only the first row is read. With no row every column still gives a line, with an empty
        // value, so the labels show even for an unknown object.
        const bool bRow = !ds->Eof();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField& field = ds->Fields(i);
            // A login's or user's password hash is no property to show.
            if (bPrincipal && SameText(field.FieldName(), "password")) continue;
            lines.push_back(field.DisplayLabel() + "=" + (bRow ? FieldText(field) : std::string()));
        }
    }
    if (bNewCatalog) {
        try {
            // minor_id = 0 keeps the properties of the object itself, not those of its columns.
            auto ds = connection.CreateResultSet_Meta(
                "select\r\n  ep.name as \"property_name\"\r\n  , ep.VALUE as \"property_value\"\r\nfrom\r\n"
                "  sys.extended_properties ep\r\n  inner join sys.objects t\r\n    on t.object_id = ep.major_id\r\n"
                "  inner join sys.schemas s\r\n    on s.schema_id = t.schema_id\r\nwhere\r\n  ep.minor_id = 0\r\n"
                "  AND s.name = " +
                QuoteLiteral(schema) + " \r\n    AND t.name = " + QuoteLiteral(name) + " \r\norder by\r\n  ep.name");
            for (; !ds->Eof(); ds->Next())
                lines.push_back(FieldText(ds, "property_name") + "=" + SqlServerCommentValue(*ds, "property_value"));
        } catch (const EDbError& e) {
            // Extended properties are an extra: a server without them (SQL Server 2000, Sybase) or a user who may not
            // read them has none.
            if (!OdbcCatalogGap(connection, e, "SQL Server extended properties of " + sFullObjectName)) throw;
        }
    }
    return lines;
}

} // namespace kdn2
