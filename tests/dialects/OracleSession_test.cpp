// The Oracle dialect's error positions, DBMS_OUTPUT, schema and name operations, version text, quoting and
// literals, and its comment, synonym, object and property lists over the scripted provider.
#include <gtest/gtest.h>

#include <cmath>

#include "dialects/OracleTestSupport.h"

namespace kdn2 {
namespace {

using test::OraScripted;
using test::S;
using test::TScriptAnswer;
using test::TScriptCall;

// ---- Error positions ----

TEST_F(OraScripted, ErrorPositionsFromTheProbeOrFromTheMessage)
{
    OpenOra(19);
    const std::string select20 = "select * from nosuch"; // 20 characters
    // In the first two cases the probe reports column 37 and the expected position is 15; in the
    // fifth it reports column 30 and the expected position is 8. Both are the same shift of 22,
    // and English and Japanese replies give the same result.
    struct Case {
        std::string sql;
        std::string message;      // the statement's own message
        std::string probeMessage; // what the probe raises; empty: the probe succeeds
        // Only the SELECT, UPDATE and WITH statements send the probe; MERGE, CREATE TABLE and the
        // block texts are answered from their own message alone.
        bool probed;
        int position;
    } cases[] = {
        {select20, "ORA-00942: table or view does not exist",
         "ORA-06550: line 1, column 37:\nPL/SQL: ORA-00942: table or view does not exist", true, 15},
        {select20, "ORA-00942", "ORA-06550: 行1、列37:\nPL/SQL: ORA-00942: 表またはビューが存在しません。", true, 15},
        {select20, "ORA-00942", "ORA-06550: line 1, column 23:\nPLS-00428: an INTO clause is expected", true, -1},
        {select20, "ORA-00942", "", true, -1},
        {"/* c */ UPDATE t set a = 1", "ORA-00942", "ORA-06550: line 1, column 30:", true, 8},
        {"  with x as (select 1 from dual) select * from x", "ORA-00904", "ORA-06550: line 2, column 1:", true, -1},
        {"MERGE into t using s on (1=1)", "ORA-00942", "", false, -1},
        {"create table t (a int)", "ORA-00955", "", false, -1},
        // Messages about a block are read as they are: 7 + 6 + 5.
        {"12345\r\n1234\n12345678", "ORA-06550: line 3, column 5:\nPLS-00201", "", false, 18},
        {"12345\r\n1234\n12345678", "ORA-06550: 行3、列5:\nPLS-00201", "", false, 18},
        {"12345\r\n1234\n12345678", "ORA-06550: line 4, column 1:", "", false, -1},
        {"12345\r1234\n12", "ORA-06550: line 3, column 9:", "", false, 17},
        {"begin x; end;", "ORA-06550: line 1, column x:", "", false, 1},
        {"begin x; end;", "ORA-01403: no data found", "", false, -1},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty call record, so Sent() shows only what this one lookup
        // sent.
        backend->Calls.clear();
        // The probe is scripted to fail only when a probe message is given; otherwise it is left
        // unscripted and goes through.
        if (!c.probeMessage.empty()) backend->OnError(test::Probe(c.sql), c.probeMessage, 1);
        EXPECT_EQ(ora.ErrorMessageToPos(conn, c.sql, c.message), c.position) << c.sql << " / " << c.probeMessage;
        // The statement itself is never re-run; at most the single probe goes out.
        EXPECT_EQ(Sent(), c.probed ? TStringList{test::Probe(c.sql)} : TStringList{}) << c.sql;
    }
}

TEST_F(OraScripted, AFailedStatementKeepsItsOwnRecordWithThePositionFound)
{
    OpenOra(19);
    const std::string sql = "select * from nosuch";
    backend->OnError(sql, "ORA-00942: table or view does not exist");
    backend->OnError(test::Probe(sql),
                     "ORA-06550: line 1, column 37:\nPL/SQL: ORA-00942: table or view does not exist");
    // The statement fails first and its failure triggers the probe, in that order.
    EXPECT_THROW(conn.ExecuteSQL(sql), Exception);
    EXPECT_EQ(Sent(), (TStringList{sql, test::Probe(sql)}));
    const TSqlErrorInfo& info = conn.GetLastError();
    EXPECT_EQ(info.Sql, sql);
    // The recorded message is the statement's own; the probe's ORA-06550 text does not replace it.
    EXPECT_EQ(info.ErrorMessage, "ORA-00942: table or view does not exist");
    EXPECT_EQ(info.Position, 15);
    // Only the flat position comes from the probe; line and column stay unset at -1.
    EXPECT_EQ(info.Line, -1);
    EXPECT_EQ(info.Col, -1);
}

// ---- DBMS_OUTPUT ----

TEST_F(OraScripted, DbmsOutputLines)
{
    OpenOra(19);
    const std::string block = "begin DBMS_OUTPUT.GET_LINE(:pData, :pStat); end;";
    int infoMessages = 0;
    // Counts every info message that reaches the connection's handler, so the test can see whether
    // DbmsOutputGetLine swaps or loses it.
    conn.SetOnInfoMessage([&](TKdExConnection&, const TKdInfoMessage&) { ++infoMessages; });
    struct Case {
        std::map<std::string, TVariant> out;
        const char* error;
        bool answer;
        // The cases cover a line of 40000 characters returned whole, a null line turned into the
        // text "NULL", status 1 (no line left), and a failing block. The last two return false and
        // leave the caller's string as it was.
        std::string message;
    } cases[] = {
        {{{"pStat", int64_t{0}}, {"pData", S(std::string(40000, 'x'))}}, nullptr, true, std::string(40000, 'x')},
        {{{"pStat", int64_t{0}}, {"pData", TVariant()}}, nullptr, true, "NULL"},
        {{{"pStat", int64_t{1}}, {"pData", TVariant()}}, nullptr, false, "before"},
        {{}, "ORA-06550: line 1, column 7:", false, "before"},
    };
    for (const Case& c : cases) {
        backend->Calls.clear();
        // The block is scripted once per case with the case's out-parameters and, if given, an
        // error.
        TScriptAnswer& answer = backend->On(block, 1);
        answer.OutParams = c.out;
        if (c.error) answer.Error = c.error;
        std::string message = "before";
        EXPECT_EQ(ora.DbmsOutputGetLine(conn, message), c.answer);
        EXPECT_EQ(message, c.message);
        ASSERT_EQ(backend->Calls.size(), 1u);
        // Both out-parameters are bound in this order on the one call made.
        EXPECT_EQ(backend->Calls[0].ParamNames, (TStringList{"pData", "pStat"}));
        EXPECT_EQ(backend->Calls[0].Text, block);
        // The handler is back in place, also after a failure.
        ASSERT_TRUE(conn.OnInfoMessage());
        // Fires the handler by hand once per case, so the total of 4 shows that only these manual
        // calls reached it.
        conn.OnADOInfoMessage(TKdInfoMessage{"x", "", 0});
    }
    EXPECT_EQ(infoMessages, 4);
}

// ---- Names, schemas, version ----

TEST_F(OraScripted, NormalizeTableNameProbesCurrentPublicAndSys)
{
    const std::string probeScott = "select * from SCOTT.EMP where 0=1";
    const std::string probePublic = "select * from PUBLIC.EMP where 0=1";
    const std::string probeSys = "select * from SYS.EMP where 0=1";
    struct Case {
        // The found probe is scripted to open; with StrictQueries on, the other probes are
        // unscripted and fail.
        const char* found; // the probe that opens, or nullptr
        std::string answer;
        TStringList sent;
    } cases[] = {
        {"SCOTT", "SCOTT.EMP", {test::kCurrentSchema, probeScott}},
        {"PUBLIC",
         "PUBLIC.EMP",
         {test::kCurrentSchema, probeScott, test::Probe(probeScott), test::kCurrentSchema, probePublic}},
        {nullptr,
         "EMP",
         {test::kCurrentSchema, probeScott, test::Probe(probeScott), test::kCurrentSchema, probePublic,
          test::Probe(probePublic), test::kCurrentSchema, probeSys, test::Probe(probeSys)}},
    };
    for (const Case& c : cases) {
        // A fresh connection per case gives an empty send record and drops the previous case's
        // scripts.
        OpenOra(19);
        backend->StrictQueries = true;
        if (c.found) backend->OnRows(std::string("select * from ") + c.found + ".EMP where 0=1", {"A"}, {});
        EXPECT_EQ(ora.NormalizeTableName(conn, "emp"), c.answer);
        EXPECT_EQ(Sent(), c.sent);
        conn.Disconnect();
    }
    OpenOra(19);
    // A name that already has a schema is only upper-cased, with nothing sent.
    EXPECT_EQ(ora.NormalizeTableName(conn, "hr.emp"), "HR.EMP");
    EXPECT_EQ(Sent(), TStringList{});
}

TEST_F(OraScripted, CurrentSchemaItsChangeAndWhatMayBeLeftOut)
{
    OpenOra(19);
    EXPECT_EQ(ora.GetCurrentSchema(conn), "SCOTT");
    OpenOra(19, [](test::TScriptedBackend& b) {
        // Makes the session's own schema query fail.
        b.OnError(test::kCurrentSchema, "ORA-00904: \"SYS_CONTEXT\": invalid identifier");
    });
    // The connection string's user when the session cannot say.
    EXPECT_EQ(ora.GetCurrentSchema(conn), "scott");

    backend->Calls.clear();
    ora.SetCurrentSchema(conn, "Sales");
    ora.SetCurrentSchema(conn, "a\"b'c");
    // The schema is always sent as a quoted identifier: case is kept, an embedded double quote is
    // doubled, and a single quote passes unchanged.
    EXPECT_EQ(Sent(), (TStringList{"alter session set CURRENT_SCHEMA=\"Sales\"",
                                   "alter session set CURRENT_SCHEMA=\"a\"\"b'c\""}));
    backend->OnError("alter session set CURRENT_SCHEMA=\"NONE\"", "ORA-01435: user does not exist");
    // A failing ALTER SESSION is not swallowed.
    EXPECT_THROW(ora.SetCurrentSchema(conn, "NONE"), Exception);

    OpenOra(19);
    backend->OnRows("select USERNAME as SCHEMA_NAME from DBA_USERS union select 'PUBLIC' from dual order by "
                    "SCHEMA_NAME",
                    {"SCHEMA_NAME"}, {{S("PUBLIC")}, {S("SCOTT")}});
    // The comparison ignores case, and only names in the returned schema list (here including
    // PUBLIC from the union) can be left out.
    EXPECT_TRUE(ora.IsOmittableSchema(conn, "public"));
    EXPECT_TRUE(ora.IsOmittableSchema(conn, "Scott"));
    EXPECT_FALSE(ora.IsOmittableSchema(conn, "HR"));
}

TEST_F(OraScripted, VersionFromTheBannerDrivesTheMajorNumber)
{
    // With "Release" in the banner the version is the word after it; without it, the whole banner
    // trimmed of its outer spaces is used.
    const std::pair<const char*, const char*> cases[] = {
        {"Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production", "19.0.0.0.0"},
        {"Oracle9i Enterprise Edition Release 9.2.0.1.0 - 64bit Production", "9.2.0.1.0"},
        {"  Oracle Personal 8 ", "Oracle Personal 8"},
    };
    for (const auto& [banner, version] : cases) {
        const std::string text = banner;
        OpenOra(19, [&](test::TScriptedBackend& b) { b.OnRows(test::kVersion, {"BANNER"}, {{S(text)}}); });
        EXPECT_EQ(ora.GetRDBMSVersion(conn), version);
        // Exactly one version query is sent per connection.
        EXPECT_EQ(Sent(), TStringList{test::kVersion});
        conn.Disconnect();
    }
    OpenOra(19);
    // The default script's banner yields major number 19.
    EXPECT_EQ(ora.GetRDBMSMajorVersionNo(conn), 19);
    OpenOra(19, [](test::TScriptedBackend& b) { b.OnError(test::kVersion, "ORA-00942"); });
    EXPECT_THROW(ora.GetRDBMSVersion(conn), Exception);
    conn.Disconnect();

    // Over ADO the provider's own text, nothing sent.
    backend = std::make_shared<test::TScriptedBackend>();
    backend->RDBMSVersion = "12.02.0010";
    // An OLE DB provider string switches to the ADO path, where the version comes from the
    // provider.
    Open("Provider=OraOLEDB.Oracle.1");
    // "12.02.0010" gives 12: the part before the first dot, with its leading zero-free digits read
    // as a number.
    EXPECT_EQ(ora.GetRDBMSMajorVersionNo(conn), 12);
    EXPECT_EQ(backend->Statements(), TStringList{});
}

TEST(OraText, FullNamesLiteralsAndOracleHomes)
{
    TDBVendorOp_Oracle ora;
    // Plain upper-case names stay bare. Mixed case, spaces, quotes and non-ASCII text are quoted,
    // with an inner quote doubled. An empty schema gives the bare name, and a dotted name is
    // quoted part by part, as in SCOTT.PKG."proc".
    const std::tuple<const char*, const char*, const char*> names[] = {
        {"SCOTT", "EMP", "SCOTT.EMP"},
        {"SCOTT", "Emp", "SCOTT.\"Emp\""},
        {"SCOTT", "ORDER ITEMS", "SCOTT.\"ORDER ITEMS\""},
        {"SCOTT", "it\"s", "SCOTT.\"it\"\"s\""},
        {"", "EMP", "EMP"},
        {"SCOTT", "PKG.proc", "SCOTT.PKG.\"proc\""},
        {"日本", "表", "\"日本\".\"表\""},
    };
    for (const auto& [schema, table, full] : names)
        EXPECT_EQ(ora.SafedFullObjectName(schema, table, "\"", "\"", true), full) << table;
    // Bytes 0, 171 and 255 become two upper-case hex digits each.
    EXPECT_EQ(ora.BinaryToExpression(TBytes{0, 171, 255}), "HEXTORAW('00ABFF')");
    EXPECT_EQ(ora.BinaryToExpression(TBytes{}), "HEXTORAW('')");

    test::ScopedEnv env;
    TStringList homes{"C:/first"};
    // An empty ORACLE_HOME adds nothing to the list.
    env.Set("ORACLE_HOME", "");
    TDBVendorOp_Oracle::ListupOracleHome(homes);
    EXPECT_EQ(homes, TStringList{"C:/first"});
    env.Set("ORACLE_HOME", "/opt/oracle/19c");
    TDBVendorOp_Oracle::ListupOracleHome(homes);
    // A set ORACLE_HOME is appended after the entries already present.
    EXPECT_EQ(homes, (TStringList{"C:/first", "/opt/oracle/19c"}));
}

TEST_F(OraScripted, PasswordExpiry)
{
    const std::string sql = "select EXPIRY_DATE - sysdate from USER_USERS";
    // A numeric string is read as days; a null or non-numeric value means no expiry, given as
    // infinity, which EXPECT_EQ can compare since infinity equals itself.
    const std::pair<TVariant, double> cases[] = {{S("12.5"), 12.5}, {TVariant(), INFINITY}, {S("n/a"), INFINITY}};
    for (const auto& [value, days] : cases) {
        OpenOra(19);
        backend->OnRows(sql, {"D"}, {{value}});
        EXPECT_EQ(ora.PasswordExpiredDays(conn), days);
        EXPECT_EQ(Sent(), TStringList{sql});
    }
}

// ---- Comments, synonyms, objects, properties ----

TEST_F(OraScripted, PublicSynonymsAndObjectLists)
{
    OpenOra(19);
    const std::string synonyms =
        "select SYNONYM_NAME, TABLE_OWNER, TABLE_NAME from DBA_SYNONYMS where OWNER = 'PUBLIC' and DB_LINK is null";
    backend->OnRows(synonyms, {"SYNONYM_NAME", "TABLE_OWNER", "TABLE_NAME"}, {{S("EMP"), S("SCOTT"), S("Emp")}});
    // Each entry is synonym=owner.table, with the target named by the same quoting rules as
    // SafedFullObjectName.
    EXPECT_EQ(ora.CreatePublicSynonymList(conn)->Items(), TStringList{"EMP=SCOTT.\"Emp\""});

    const std::string objects = "select OWNER, OBJECT_NAME, OBJECT_TYPE from DBA_OBJECTS where OWNER = :pSchemaName "
                                "and OBJECT_TYPE not in ('TABLE', 'VIEW', 'SYNONYM', 'PROCEDURE', 'FUNCTION', "
                                "'DATABASE LINK') order by OBJECT_TYPE, OWNER, OBJECT_NAME";
    // With no schema the OWNER filter and its bind parameter are both dropped from the text.
    const std::string allObjects = ReplaceTextAll(objects, "OWNER = :pSchemaName and ", "");
    backend->OnRows(objects, {"OWNER", "OBJECT_NAME", "OBJECT_TYPE"}, {{S("SCOTT"), S("SEQ1"), S("SEQUENCE")}});
    const auto list = ora.CreateObjectList(conn, "SCOTT");
    ASSERT_EQ(list->Count(), 1);
    // Keys join owner and object name with a dot.
    EXPECT_EQ(list->Key(0), "SCOTT.SEQ1");
    EXPECT_EQ(list->GetObjectInfo(0).ObjectTypeName, "SEQUENCE");
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("SCOTT")));
    ora.CreateObjectList(conn, "");
    // The unfiltered query binds no parameters at all.
    EXPECT_EQ(backend->Calls.back().ParamNames, TStringList{});
    EXPECT_EQ(Sent(), (TStringList{synonyms, objects, allObjects}));
}

TEST_F(OraScripted, AdministrationObjectsGroupByGroup)
{
    OpenOra(19);
    const TStringList queries = {
        "select USERNAME as OBJECT_NAME, 'USER' as OBJECT_TYPE from DBA_USERS order by USERNAME",
        "select TABLESPACE_NAME as OBJECT_NAME, 'TABLE SPACE' as OBJECT_TYPE from DBA_TABLESPACES order by "
        "TABLESPACE_NAME",
        "select ROLE as OBJECT_NAME, 'ROLE' as OBJECT_TYPE from DBA_ROLES order by ROLE",
        "select FILE_NAME as OBJECT_NAME, 'DATA FILE' as OBJECT_TYPE from DBA_DATA_FILES order by FILE_NAME",
        "select NAME as OBJECT_NAME, 'CONTROL FILE' as OBJECT_TYPE from V$CONTROLFILE order by NAME",
        "select MEMBER as OBJECT_NAME, 'LOG FILE' as OBJECT_TYPE from V$LOGFILE order by \"GROUP#\", MEMBER"};
    // Only the user query and the log-file query return rows; the other four groups still run and
    // simply add nothing.
    RowsOnce(queries[0], {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("SCOTT"), S("USER")}});
    backend->OnRows(queries[5], {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("/u01/redo01.log"), S("LOG FILE")}});
    const auto list = ora.CreateAdminObjectList(conn);
    // All six groups are queried in this fixed order on each call.
    EXPECT_EQ(Sent(), queries);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Key(1), "/u01/redo01.log");
    // Log files, like the other administration objects, carry no schema.
    EXPECT_EQ(list->GetObjectInfo(1).SchemaName, "");
    backend->OnError(queries[0], "ORA-00942: table or view does not exist");
    // A failure in the user group is not skipped but ends the whole listing with an exception.
    EXPECT_THROW(ora.CreateAdminObjectList(conn), Exception);
}

TEST_F(OraScripted, TableCommentsAndColumnCommentsThroughAPrivateSynonym)
{
    OpenOra(19);
    const std::string tables = "select OWNER, TABLE_NAME, COMMENTS from DBA_TAB_COMMENTS where OWNER = :pSchemaName "
                               "and COMMENTS is not NULL and OWNER <> 'SYS' ";
    const std::string mviews = "select OWNER, MVIEW_NAME, COMMENTS from DBA_MVIEW_COMMENTS where OWNER = "
                               ":pSchemaName and COMMENTS is not NULL and OWNER <> 'SYS' ";
    backend->OnRows(tables, {"OWNER", "TABLE_NAME", "COMMENTS"},
                    {{S("SCOTT"), S("EMP"), S("社員")}, {S("SCOTT"), S("MV"), S("container")}});
    backend->OnRows(mviews, {"OWNER", "MVIEW_NAME", "COMMENTS"}, {{S("SCOTT"), S("MV"), S("summary")}});
    const auto comments = ora.CreateTableCommentList(conn, "SCOTT");
    EXPECT_EQ(comments->Get("SCOTT.EMP"), "社員");
    // The materialized-view comment for MV replaces the table comment "container" from the first
    // query.
    EXPECT_EQ(comments->Get("SCOTT.MV"), "summary");
    // Materialized-view comments are an extra: their failure keeps the table comments.
    backend->OnError(ReplaceTextAll(mviews, "OWNER = :pSchemaName and ", ""), "ORA-00942");
    const auto all = ora.CreateTableCommentList(conn, "");
    // The unfiltered table query is unscripted and returns no rows, so the list is empty even
    // though nothing threw.
    EXPECT_EQ(all->Count(), 0);
    const std::string allTables = ReplaceTextAll(tables, "OWNER = :pSchemaName and ", "");
    const std::string allMViews = ReplaceTextAll(mviews, "OWNER = :pSchemaName and ", "");
    // The failed materialized-view query is followed by its position probe.
    EXPECT_EQ(Sent(), (TStringList{tables, mviews, allTables, allMViews, test::Probe(allMViews)}));

    backend->Calls.clear();
    const std::string columns = "select COLUMN_NAME, COMMENTS from DBA_COL_COMMENTS where COMMENTS is not null and "
                                "OWNER = :pSchemaName and TABLE_NAME = :pTableName";
    const std::string synonym = "select TABLE_OWNER, TABLE_NAME from DBA_SYNONYMS where OWNER = :pSchemaName and "
                                "SYNONYM_NAME = :pTableName and DB_LINK is null";
    backend->OnRows(synonym, {"TABLE_OWNER", "TABLE_NAME"}, {{S("HR"), S("EMPLOYEES")}});
    backend->OnRows(columns, {"COLUMN_NAME", "COMMENTS"}, {{S("ID"), S("番号")}});
    // An unqualified name makes the code ask for the current schema first.
    const auto columnComments = ora.CreateTableColumnComment(conn, "EMPS");
    EXPECT_EQ(columnComments->Get("ID"), "番号");
    // The first column query, with a trailing space, finds nothing, so the name is resolved as a
    // private synonym and the columns are read again from its target.
    EXPECT_EQ(Sent(), (TStringList{test::kCurrentSchema, columns + " ", synonym, columns}));
    // The second column query binds the synonym's target owner HR, not the current schema.
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("HR")));
}

TEST_F(OraScripted, PropertiesOfOneObjectByType)
{
    OpenOra(19);
    struct Case {
        const char* name;
        const char* type;
        // Names are split into owner and name and put into literals with single quotes doubled, as
        // in O'X. PKG.F looks up a procedure inside a package while P alone asks for
        // PROCEDURE_NAME is null. Only a SYS window is read from the scheduler view; other windows
        // and types fall back to DBA_OBJECTS.
        std::string sql;
    } cases[] = {
        {"SCOTT.EMP", "TABLE", "select * from DBA_TABLES where OWNER='SCOTT' and TABLE_NAME='EMP'"},
        {"SCOTT.\"O'X\"", "TABLE", "select * from DBA_TABLES where OWNER='SCOTT' and TABLE_NAME='O''X'"},
        {"V1", "VIEW", "select * from DBA_VIEWS where OWNER='SCOTT' and VIEW_NAME='V1'"},
        {"SCOTT.S1", "SYNONYM", "select * from DBA_SYNONYMS where OWNER='SCOTT' and SYNONYM_NAME='S1'"},
        {"SCOTT.SEQ", "SEQUENCE", "select * from DBA_SEQUENCES where SEQUENCE_OWNER='SCOTT' and SEQUENCE_NAME='SEQ'"},
        {"SCOTT.PKG.F", "PROCEDURE",
         "select * from DBA_PROCEDURES where OWNER='SCOTT' and OBJECT_NAME='PKG' and PROCEDURE_NAME ='F' "},
        {"SCOTT.P", "PROCEDURE",
         "select * from DBA_PROCEDURES where OWNER='SCOTT' and OBJECT_NAME='P' and PROCEDURE_NAME is null"},
        {"LINK1", "DATABASE LINK", "select * from DBA_DB_LINKS where OWNER='PUBLIC' and DB_LINK='LINK1'"},
        {"SCOTT.LINK1", "DATABASE LINK", "select * from DBA_DB_LINKS where OWNER='SCOTT' and DB_LINK='LINK1'"},
        {"SYS.MONDAY_WINDOW", "WINDOW",
         "select   WINDOW_NAME   , RESOURCE_PLAN   , SCHEDULE_OWNER   , SCHEDULE_NAME   , START_DATE   , "
         "REPEAT_INTERVAL   , END_DATE   , TO_CHAR(DURATION) as DURATION   , WINDOW_PRIORITY   , NEXT_START_DATE   "
         ", LAST_START_DATE   , ENABLED   , ACTIVE   , COMMENTS from   DBA_SCHEDULER_WINDOWS where   WINDOW_NAME = "
         "'MONDAY_WINDOW'"},
        {"SCOTT.W", "WINDOW", "select * from DBA_OBJECTS where OWNER='SCOTT' and OBJECT_NAME='W'"},
        {"SCOTT.TYP", "TYPE", "select * from DBA_OBJECTS where OWNER='SCOTT' and OBJECT_NAME='TYP'"},
        {"USERS", "TABLE SPACE", "select * from DBA_TABLESPACES where TABLESPACE_NAME='USERS'"},
        {"/u01/system01.dbf", "DATA FILE", "select * from DBA_DATA_FILES where FILE_NAME='/u01/system01.dbf'"},
        {"/u01/control01.ctl", "CONTROL FILE", "select * from V$CONTROLFILE where NAME='/u01/control01.ctl'"},
        {"/u01/redo01.log", "LOG FILE", "select * from V$LOGFILE where MEMBER='/u01/redo01.log'"},
        {"SCOTT.IX", "INDEX", "select * from DBA_INDEXES where OWNER='SCOTT' and INDEX_NAME='IX'"},
        {"SCOTT.LIB", "LIBRARY", "select * from DBA_LIBRARIES where OWNER='SCOTT' and LIBRARY_NAME='LIB'"},
        {"SCOTT.TR", "TRIGGER", "select * from DBA_TRIGGERS where OWNER='SCOTT' and TRIGGER_NAME='TR'"},
        {"SCOTT.J1", "JOB",
         "select   JOB_CREATOR   , OWNER   , CLIENT_ID   , JOB_NAME   , COMMENTS   , FLAGS   , GLOBAL_UID   , "
         "PROGRAM_OWNER   , PROGRAM_NAME   , JOB_TYPE   , JOB_ACTION   , NUMBER_OF_ARGUMENTS   , SCHEDULE_OWNER   , "
         "SCHEDULE_NAME   , START_DATE   , REPEAT_INTERVAL   , END_DATE   , JOB_CLASS   , ENABLED   , AUTO_DROP   , "
         "RESTARTABLE   , STATE   , JOB_PRIORITY   , RUN_COUNT   , MAX_RUNS   , FAILURE_COUNT   , MAX_FAILURES   , "
         "RETRY_COUNT   , LAST_START_DATE   , LAST_RUN_DURATION   , NEXT_RUN_DATE   , SCHEDULE_LIMIT   , "
         "MAX_RUN_DURATION   , LOGGING_LEVEL   , STOP_ON_WINDOW_CLOSE   , INSTANCE_STICKINESS   , SYSTEM   , "
         "JOB_WEIGHT   , NLS_ENV   , SOURCE   , DESTINATION   , JOB_SUBNAME   , SCHEDULE_TYPE   , EVENT_QUEUE_OWNER "
         "  , EVENT_QUEUE_NAME   , EVENT_QUEUE_AGENT   , EVENT_CONDITION   , EVENT_RULE   , RAISE_EVENTS from   "
         "DBA_SCHEDULER_JOBS where   OWNER = 'SCOTT'  and JOB_NAME = 'J1'"},
        {"SCOTT.P1", "PROGRAM",
         "select   OWNER   , COMMENTS   , PROGRAM_NAME   , PROGRAM_TYPE   , PROGRAM_ACTION   , NUMBER_OF_ARGUMENTS   "
         ", ENABLED   , DETACHED from   DBA_SCHEDULER_PROGRAMS where   OWNER = 'SCOTT'  and PROGRAM_NAME = 'P1'"},
        {"SCOTT.S1", "SCHEDULE",
         "select   OWNER   , schedule_name   , start_date   , repeat_interval   , end_date   , comments from   "
         "DBA_SCHEDULER_SCHEDULES where   OWNER = 'SCOTT'  and schedule_name = 'S1'"},
    };
    for (const Case& c : cases) {
        backend->Calls.clear();
        // Every case gets one row with a null NAME, which must come out as an empty value.
        backend->OnRows(c.sql, {"OWNER", "NAME"}, {{S("SCOTT"), TVariant()}});
        EXPECT_EQ(ora.CreateExtendPropertyList(conn, c.name, c.type), (TStringList{"OWNER=SCOTT", "NAME="})) << c.type;
        TStringList expected = {c.sql};
        // A name without schema takes the current one, but for a database link.
        if (std::string(c.name).find('.') == std::string::npos && std::string(c.type) != "DATABASE LINK" &&
            std::string(c.name).find('/') == std::string::npos)
            expected.insert(expected.begin(), test::kCurrentSchema);
        EXPECT_EQ(Sent(), expected) << c.type;
    }

    // A user's password hash is never shown; an object that does not exist gives its columns without values; an
    // unreadable view gives nothing.
    const std::string user = "select * from DBA_USERS where USERNAME='SCOTT'";
    // The PASSWORD column is present in the row only to show that it is dropped from the list.
    backend->OnRows(user, {"USERNAME", "PASSWORD", "ACCOUNT_STATUS"}, {{S("SCOTT"), S("F80092FBCFFD6A10"), S("OPEN")}});
    EXPECT_EQ(ora.CreateExtendPropertyList(conn, "SCOTT", "USER"),
              (TStringList{"USERNAME=SCOTT", "ACCOUNT_STATUS=OPEN"}));
    backend->OnRows("select * from DBA_ROLES where ROLE='NONE'", {"ROLE", "PASSWORD_REQUIRED"}, {});
    // With no row the list still names each column, each with an empty value.
    EXPECT_EQ(ora.CreateExtendPropertyList(conn, "NONE", "ROLE"), (TStringList{"ROLE=", "PASSWORD_REQUIRED="}));
    backend->OnError("select * from DBA_TABLES where OWNER='SCOTT' and TABLE_NAME='X'", "ORA-00942");
    // A failing query gives an empty list rather than an exception.
    EXPECT_EQ(ora.CreateExtendPropertyList(conn, "SCOTT.X", "TABLE"), TStringList{});
}

} // namespace
} // namespace kdn2
