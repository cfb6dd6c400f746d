// Oracle comments, public synonyms, object and administration lists and the catalogue row of one object.
#include <exception>
#include <string>

#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_OracleRows.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

std::unique_ptr<TPublicSynonymList> TDBVendorOp_Oracle::CreatePublicSynonymList(TKdExConnection& connection)
{
    auto list = TDBVendorOp::CreatePublicSynonymList(connection);
    const auto dataSet =
        connection.CreateResultSet_Meta("select SYNONYM_NAME, TABLE_OWNER, TABLE_NAME from " + OraPrefix(connection) +
                                        "_SYNONYMS where OWNER = 'PUBLIC' and DB_LINK is null");
    for (; !dataSet->Eof(); dataSet->Next())
        list->AddSynonym(OraText(*dataSet, "SYNONYM_NAME"),
                         connection.SafedFullObjectName(OraText(*dataSet, "TABLE_OWNER"),
                                                        OraText(*dataSet, "TABLE_NAME")));
    dataSet->Close();
    return list;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_Oracle::CreateTableCommentList(TKdExConnection& connection,
                                                                               const std::string& sSchema)
{
    auto comments = std::make_unique<TCommentDictionary>();
    const std::string p = OraPrefix(connection);
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", sSchema);
    const std::string owner = sSchema.empty() ? "" : "OWNER = :pSchemaName and ";
    auto read = [&](const std::string& sql, const std::string& nameColumn) {
        const auto dataSet = connection.CreateResultSet_Meta(sql, &params);
        for (; !dataSet->Eof(); dataSet->Next())
            comments->Put(connection.SafedFullObjectName(OraText(*dataSet, "OWNER"), OraText(*dataSet, nameColumn)),
                          OraText(*dataSet, "COMMENTS"));
        dataSet->Close();
    };
    read("select OWNER, TABLE_NAME, COMMENTS from " + p + "_TAB_COMMENTS where " + owner +
             "COMMENTS is not NULL and OWNER <> 'SYS' ",
         "TABLE_NAME");
    try {
        read("select OWNER, MVIEW_NAME, COMMENTS from " + p + "_MVIEW_COMMENTS where " + owner +
                 "COMMENTS is not NULL and OWNER <> 'SYS' ",
             "MVIEW_NAME");
    } catch (const EDbError& e) {
        // Materialized-view comments are an extra: a server without the view (ORA-00942) still has the table comments.
        if (!OdbcCatalogGap(connection, e, "Oracle materialized view comments")) throw;
    }
    return comments;
}

std::unique_ptr<TCommentDictionary> TDBVendorOp_Oracle::CreateTableColumnComment(TKdExConnection& connection,
                                                                                 const std::string& sFullTableName)
{
    std::string schema, table;
    connection.SepalateFullObjectName(sFullTableName, schema, table);
    if (schema.empty()) schema = GetCurrentSchema(connection);
    const std::string p = OraPrefix(connection);
    auto comments = std::make_unique<TCommentDictionary>();
    TKdExParameters params;
    OraAddParam(params, "pSchemaName", schema);
    OraAddParam(params, "pTableName", table);
    const std::string query = "select COLUMN_NAME, COMMENTS from " + p +
                              "_COL_COMMENTS where COMMENTS is not null and OWNER = :pSchemaName and TABLE_NAME = "
                              ":pTableName";
    std::unique_ptr<TDataSet> dataSet = connection.CreateResultSet_Meta(query + " ", &params);
    if (dataSet->Eof()) {
        dataSet.reset();
        if (OraFollowSynonym(connection, params)) dataSet = connection.CreateResultSet_Meta(query, &params);
    }
    if (dataSet) {
        for (; !dataSet->Eof(); dataSet->Next())
            comments->Put(OraText(*dataSet, "COLUMN_NAME"), OraText(*dataSet, "COMMENTS"));
        dataSet->Close();
    }
    return comments;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_Oracle::CreateObjectList(TKdExConnection& connection,
                                                                    const std::string& sSchema)
{
    auto list = TDBVendorOp::CreateObjectList(connection, sSchema);
    TKdExParameters params;
    if (!sSchema.empty()) OraAddParam(params, "pSchemaName", sSchema);
    const auto dataSet = connection.CreateResultSet_Meta(
        "select OWNER, OBJECT_NAME, OBJECT_TYPE from " + OraPrefix(connection) + "_OBJECTS where " +
            (sSchema.empty() ? "" : "OWNER = :pSchemaName and ") +
            "OBJECT_TYPE not in ('TABLE', 'VIEW', 'SYNONYM', 'PROCEDURE', 'FUNCTION', 'DATABASE LINK') order by "
            "OBJECT_TYPE, OWNER, OBJECT_NAME",
        &params);
    for (; !dataSet->Eof(); dataSet->Next()) {
        const std::string owner = OraText(*dataSet, "OWNER");
        const std::string name = OraText(*dataSet, "OBJECT_NAME");
        list->AddObjectInfo(connection.SafedFullObjectName(owner, name), owner, name, OraText(*dataSet, "OBJECT_TYPE"),
                            "");
    }
    dataSet->Close();
    return list;
}

std::unique_ptr<TDBObjectList> TDBVendorOp_Oracle::CreateAdminObjectList(TKdExConnection& connection)
{
    auto list = TDBVendorOp::CreateAdminObjectList(connection);
    static const char* const kQueries[] = {
        "select USERNAME as OBJECT_NAME, 'USER' as OBJECT_TYPE from DBA_USERS order by USERNAME",
        ("select TABLESPACE_NAME as OBJECT_NAME, 'TABLE SPACE' as OBJECT_TYPE from DBA_TABLESPACES order by "
         "TABLESPACE_NAME"),
        "select ROLE as OBJECT_NAME, 'ROLE' as OBJECT_TYPE from DBA_ROLES order by ROLE",
        "select FILE_NAME as OBJECT_NAME, 'DATA FILE' as OBJECT_TYPE from DBA_DATA_FILES order by FILE_NAME",
        "select NAME as OBJECT_NAME, 'CONTROL FILE' as OBJECT_TYPE from V$CONTROLFILE order by NAME",
        "select MEMBER as OBJECT_NAME, 'LOG FILE' as OBJECT_TYPE from V$LOGFILE order by \"GROUP#\", MEMBER",
    };
    for (const char* sql : kQueries) {
        const auto dataSet = connection.CreateResultSet_Meta(sql);
        try {
            for (; !dataSet->Eof(); dataSet->Next()) {
                const std::string name = OraText(*dataSet, "OBJECT_NAME");
                list->AddObjectInfo(name, "", name, OraText(*dataSet, "OBJECT_TYPE"), "");
            }
        } catch (const EDbError& e) {
            // A dictionary view this server lacks or the user may not read ends this group; the next one is still
            // listed.
            if (!OdbcCatalogGap(connection, e, "Oracle objects of one kind")) throw;
        }
    }
    return list;
}

namespace {

constexpr std::string_view kJobColumns =
    "select   JOB_CREATOR   , OWNER   , CLIENT_ID   , JOB_NAME   , COMMENTS   , FLAGS   , GLOBAL_UID   , "
    "PROGRAM_OWNER   , PROGRAM_NAME   , JOB_TYPE   , JOB_ACTION   , NUMBER_OF_ARGUMENTS   , SCHEDULE_OWNER   , "
    "SCHEDULE_NAME   , START_DATE   , REPEAT_INTERVAL   , END_DATE   , JOB_CLASS   , ENABLED   , AUTO_DROP   , "
    "RESTARTABLE   , STATE   , JOB_PRIORITY   , RUN_COUNT   , MAX_RUNS   , FAILURE_COUNT   , MAX_FAILURES   , "
    "RETRY_COUNT   , LAST_START_DATE   , LAST_RUN_DURATION   , NEXT_RUN_DATE   , SCHEDULE_LIMIT   , "
    "MAX_RUN_DURATION   , LOGGING_LEVEL   , STOP_ON_WINDOW_CLOSE   , INSTANCE_STICKINESS   , SYSTEM   , JOB_WEIGHT  "
    " , NLS_ENV   , SOURCE   , DESTINATION   , JOB_SUBNAME   , SCHEDULE_TYPE   , EVENT_QUEUE_OWNER   , "
    "EVENT_QUEUE_NAME   , EVENT_QUEUE_AGENT   , EVENT_CONDITION   , EVENT_RULE   , RAISE_EVENTS from   ";

} // namespace

TStringList TDBVendorOp_Oracle::CreateExtendPropertyList(TKdExConnection& connection, const std::string& sFullTableName,
                                                         const std::string& sObjectType)
{
    std::string schema, name;
    connection.SepalateFullObjectName(sFullTableName, schema, name);
    if (schema.empty() && sObjectType != "DATABASE LINK") schema = GetCurrentSchema(connection);
    const std::string p = OraPrefix(connection);
    const std::string s = QuoteLiteral(schema);
    const std::string n = QuoteLiteral(name);
    const std::string whole = QuoteLiteral(sFullTableName);
    auto byOwner = [&](const std::string& view, const std::string& ownerColumn, const std::string& nameColumn) {
        return "select * from " + p + view + " where " + ownerColumn + "=" + s + " and " + nameColumn + "=" + n;
    };

    std::string sql;
    const std::string& t = sObjectType;
    if (t == "PROCEDURE" && name.find('.') != std::string::npos) {
        const size_t dot = name.find('.');
        sql = "select * from " + p + "_PROCEDURES where OWNER=" + s +
              " and OBJECT_NAME=" + QuoteLiteral(name.substr(0, dot)) +
              " and PROCEDURE_NAME =" + QuoteLiteral(name.substr(dot + 1)) + " ";
    } else if (t == "PROCEDURE") {
        sql = byOwner("_PROCEDURES", "OWNER", "OBJECT_NAME") + " and PROCEDURE_NAME is null";
    } else if (t == "USER") {
        sql = "select * from DBA_USERS where USERNAME=" + whole;
    } else if (t == "TABLE SPACE") {
        sql = "select * from DBA_TABLESPACES where TABLESPACE_NAME=" + whole;
    } else if (t == "ROLE") {
        sql = "select * from DBA_ROLES where ROLE=" + whole;
    } else if (t == "DATA FILE") {
        sql = "select * from DBA_DATA_FILES where FILE_NAME=" + whole;
    } else if (t == "CONTROL FILE") {
        sql = "select * from V$CONTROLFILE where NAME=" + whole;
    } else if (t == "LOG FILE") {
        sql = "select * from V$LOGFILE where MEMBER=" + whole;
    } else if (t == "DATABASE LINK" && !schema.empty()) {
        sql = byOwner("_DB_LINKS", "OWNER", "DB_LINK");
    } else if (t == "DATABASE LINK") {
        sql = "select * from " + p + "_DB_LINKS where OWNER='PUBLIC' and DB_LINK=" + n;
    } else if (t == "JOB") {
        sql = std::string(kJobColumns) + p + "_SCHEDULER_JOBS " + "where " + "  OWNER = " + s + "  and JOB_NAME = " + n;
    } else if (t == "PROGRAM") {
        sql = "select   OWNER   , COMMENTS   , PROGRAM_NAME   , PROGRAM_TYPE   , PROGRAM_ACTION   , "
              "NUMBER_OF_ARGUMENTS   , ENABLED   , DETACHED from   " +
              p + "_SCHEDULER_PROGRAMS " + "where " + "  OWNER = " + s + "  and PROGRAM_NAME = " + n;
    } else if (t == "SCHEDULE") {
        sql = "select   OWNER   , schedule_name   , start_date   , repeat_interval   , end_date   , comments from   " +
              p + "_SCHEDULER_SCHEDULES " + "where " + "  OWNER = " + s + "  and schedule_name = " + n;
    } else if (t == "WINDOW" && schema == "SYS") {
        sql = "select   WINDOW_NAME   , RESOURCE_PLAN   , SCHEDULE_OWNER   , SCHEDULE_NAME   , START_DATE   , "
              "REPEAT_INTERVAL   , END_DATE   , TO_CHAR(DURATION) as DURATION   , WINDOW_PRIORITY   , "
              "NEXT_START_DATE   , LAST_START_DATE   , ENABLED   , ACTIVE   , COMMENTS from   " +
              p + "_SCHEDULER_WINDOWS " + "where " + "  WINDOW_NAME = " + n;
    } else if (t == "TABLE") {
        sql = byOwner("_TABLES", "OWNER", "TABLE_NAME");
    } else if (t == "VIEW") {
        sql = byOwner("_VIEWS", "OWNER", "VIEW_NAME");
    } else if (t == "SYNONYM") {
        sql = byOwner("_SYNONYMS", "OWNER", "SYNONYM_NAME");
    } else if (t == "INDEX") {
        sql = byOwner("_INDEXES", "OWNER", "INDEX_NAME");
    } else if (t == "LIBRARY") {
        sql = byOwner("_LIBRARIES", "OWNER", "LIBRARY_NAME");
    } else if (t == "TRIGGER") {
        sql = byOwner("_TRIGGERS", "OWNER", "TRIGGER_NAME");
    } else if (t == "SEQUENCE") {
        sql = byOwner("_SEQUENCES", "SEQUENCE_OWNER", "SEQUENCE_NAME");
    } else {
        sql = byOwner("_OBJECTS", "OWNER", "OBJECT_NAME");
    }

    TStringList lines;
    try {
        const auto dataSet = connection.CreateResultSet_Meta(sql);
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            const TField& field = dataSet->Fields(i);
            // Older servers keep the user's password hash in this column: it is never shown.
            if (t == "USER" && SameText(field.FieldName(), "PASSWORD")) continue;
            lines.push_back(field.FieldName() + "=" + (dataSet->Eof() ? std::string() : OraTextAt(*dataSet, i)));
        }
        dataSet->Close();
    } catch (const EDbError& e) {
        // No access to the view (ORA-00942, ORA-01031): no properties.
        if (!OdbcCatalogGap(connection, e, "Oracle properties of " + sFullTableName)) throw;
    }
    return lines;
}

} // namespace kdn2
