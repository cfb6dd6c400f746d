// Oracle object sources and procedures over the scripted provider: DBMS_METADATA and its DBMS_OUTPUT route on both
// provider kinds, view texts, the dictionary's source lines, the builders' exact texts, procedure lists, name
// resolution and parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "dialects/OracleTestSupport.h"

namespace kdn2 {
namespace {

using test::OraScripted;
using test::S;
using test::TScriptAnswer;

// Tests for how Oracle object sources, procedure lists and parameters are built over a scripted
// backend. Each test first scripts answers for exact SQL texts (or a pattern). It then calls
// ora.GetSource, CreateProcedureList or CreateProcedureParameterList(All), and compares the
// returned text with the statements or calls that reached the backend, in order. Scripting must
// come before the call, since the call's queries meet only what is already scripted. kGetLine is
// the block that fetches one DBMS_OUTPUT line per run. Block builds the block that writes a DDL
// text to DBMS_OUTPUT.
const std::string kGetLine = "begin DBMS_OUTPUT.GET_LINE(:pData, :pStat); end;";

// Puts one select-into-ddl line inside a block that enables a 32000-byte buffer and writes ddl in
// 200-character pieces. For a 450-character ddl, n takes the values 0, 200 and 400, so substr
// starts at 1, 201 and 401, and the loop stops at n = 600. Expected calls are compared as whole
// strings, so every space and the tab in these lines must match exactly.
std::string Block(const std::string& selectLine)
{
    return test::Lines({"declare", "  i number;", "  n number;", "  len number;", "  ddl varchar2(32000);", "begin",
                        "  dbms_output.enable(32000);", selectLine, "  len := length(ddl);", "  n := 0;",
                        "  while (n < len) loop", "   dbms_output.put_line(substr(ddl, n + 1, 200));",
                        "  \tn := n + 200;", "  end loop;", "end;"});
}

// The DBMS_METADATA query for view SCOTT.V1 as sent through a result set; kViewBlock is the same
// select turned into an into-ddl line for the DBMS_OUTPUT route.
const std::string kViewDdl = "select dbms_metadata.get_ddl('VIEW', 'V1', 'SCOTT') as TEXT from DUAL";
const std::string kViewBlock =
    Block("  select dbms_metadata.get_ddl('VIEW', 'V1', 'SCOTT') as TEXT into ddl from DUAL;");
// The dictionary's view text for SCOTT.V1, the fallback when DBMS_METADATA is not asked or fails;
// kViewTextBlock is its DBMS_OUTPUT form.
const std::string kViewText = "select text from DBA_VIEWS where OWNER='SCOTT' and VIEW_NAME='V1'";
const std::string kViewTextBlock =
    Block("  select text into ddl from DBA_VIEWS where OWNER='SCOTT' and VIEW_NAME='V1';");

// Fixture that adds DBMS_OUTPUT scripting, a reopen over the ODBC-kind provider, and a counter of
// info messages. The tests use the counter to check that the output route puts the connection's
// own handler back.
class OraSource : public OraScripted {
protected:
    // The lines DBMS_OUTPUT gives, then an empty buffer.
    void OutputLines(const TStringList& lines)
    {
        // One answer per line, with pStat 0 and the line as pData. The tests therefore expect one
        // GET_LINE run per line plus one more.
        for (const std::string& line : lines) {
            TScriptAnswer& answer = backend->On(kGetLine, 1);
            answer.OutParams = {{"pStat", int64_t{0}}, {"pData", S(line)}};
        }
        // The closing answer, pStat 1 with null data, is what ends the reading; with two lines the
        // tests expect three GET_LINE runs.
        backend->On(kGetLine, 1).OutParams = {{"pStat", int64_t{1}}, {"pData", TVariant()}};
    }
    // Opens over the ODBC kind, whose version is the provider's own.
    void OpenOdbc()
    {
        // A fresh backend replaces the one OpenOra made, so the connection is dropped first.
        if (conn.Connected()) conn.Disconnect();
        backend = std::make_shared<test::TScriptedBackend>();
        backend->StrictQueries = false;
        // The ODBC kind takes its version from this field: the expected calls show GetRDBMSVersion
        // where the other kind sends the version query.
        backend->RDBMSVersion = "19.0.0";
        // The current schema answers SCOTT, which is the owner that unqualified names such as "V1"
        // resolve to.
        backend->OnRows(test::kCurrentSchema, {"SCHEMA"}, {{S("SCOTT")}});
        Open("Provider=MSDAORA.1;User ID=scott");
        conn.SetVendorOp(&ora);
        // DBA dictionary, so every query below reads DBA_ views.
        conn.SetOracleDictionaryType("DBA");
        conn.SetOnInfoMessage([this](TKdExConnection&, const TKdInfoMessage&) { ++infoMessages; });
    }
    // The handler is in place: a message reaches it.
    bool HandlerInPlace()
    {
        // Sends one message straight through OnADOInfoMessage. It is true only if the counting
        // handler set at open (or by the test) still receives it.
        const int before = infoMessages;
        conn.OnADOInfoMessage(TKdInfoMessage{"note", "", 0});
        return infoMessages == before + 1;
    }
    // Raised by the counting handler; HandlerInPlace reads it before and after its own message.
    int infoMessages = 0;
};

// ---- Views: the page /DEFINITION asks for ----

TEST_F(OraSource, OldOrUnknownVersionsNeverAskDbmsMetadata)
{
    // Version 8 and an unknown version (-1) take the same path. The view text comes from DBA_VIEWS
    // with its leading spaces and trailing newline trimmed, and the current schema is asked
    // because the name has no owner.
    for (int major : {8, -1}) {
        OpenOra(major);
        backend->OnRows(kViewText, {"TEXT"}, {{S("  select 1 from dual\n")}});
        EXPECT_EQ(ora.GetSource(conn, "V1", "VIEW", ""), "select 1 from dual");
        EXPECT_EQ(Sent(), (TStringList{test::kVersion, test::kCurrentSchema, kViewText})) << major;
        backend->Calls.clear();
        // A table is the CREATE TABLE text of its columns.
        EXPECT_EQ(ora.GetSource(conn, "SCOTT.T", "TABLE", ""), "") << major;
        // Not only the view: no statement sent for the table either may name dbms_metadata.
        for (const std::string& s : Sent()) EXPECT_EQ(s.find("dbms_metadata"), std::string::npos) << s;
    }
}

TEST_F(OraSource, ViewFromDbmsMetadataThenFromTheViewTextWhenItFails)
{
    // Owner and name are upper-cased ("scott.v1" becomes SCOTT and V1). With an owner given, no
    // current-schema query is sent, and the DDL is trimmed of its leading newline and its trailing
    // spaces and newline.
    OpenOra(19);
    TScriptAnswer& ddl = backend->On(kViewDdl, 1);
    ddl.Columns = {"TEXT"};
    ddl.Rows = {{S("\n  CREATE OR REPLACE FORCE VIEW \"SCOTT\".\"V1\" AS select 1 from dual  \n")}};
    EXPECT_EQ(ora.GetSource(conn, "scott.v1", "VIEW", ""),
              "CREATE OR REPLACE FORCE VIEW \"SCOTT\".\"V1\" AS select 1 from dual");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, kViewDdl}));

    backend->Calls.clear();
    // After the metadata query fails, the expected sequence shows the probe that follows the
    // failure, then the DBA_VIEWS text.
    backend->OnError(kViewDdl, "ORA-31603: object \"V1\" of type VIEW not found");
    backend->OnRows(kViewText, {"TEXT"}, {{S("select 2 from dual")}});
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.V1", "VIEW", ""), "select 2 from dual");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, kViewDdl, test::Probe(kViewDdl), kViewText}));

    // Materialized views go by their metadata type name.
    backend->Calls.clear();
    ora.GetSource(conn, "SCOTT.MV", "MATERIALIZED VIEW", "");
    // Index 1, because index 0 is the version query.
    EXPECT_EQ(Sent()[1], "select dbms_metadata.get_ddl('MATERIALIZED_VIEW', 'MV', 'SCOTT') as TEXT from DUAL");
}

TEST_F(OraSource, TableFromDbmsMetadataOrFromItsColumns)
{
    OpenOra(19);
    // A table asks DBMS_METADATA first on version 19; its text is trimmed like a view's.
    const std::string ddl = "select dbms_metadata.get_ddl('TABLE', 'T', 'SCOTT') as TEXT from DUAL";
    TScriptAnswer& answer = backend->On(ddl, 1);
    answer.Columns = {"TEXT"};
    answer.Rows = {{S("\n  CREATE TABLE \"SCOTT\".\"T\" (\"A\" DATE)\n")}};
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.T", "TABLE", ""), "CREATE TABLE \"SCOTT\".\"T\" (\"A\" DATE)");

    backend->OnError(ddl, "ORA-31603: object \"T\" of type TABLE not found");
    // Once the metadata query fails, the columns query is matched by pattern. NULLABLE 'N' gives
    // "not null", and the text is lower-case and ends with ");" and CRLF.
    TScriptAnswer& columns = backend->OnMatch("select ATC\\.COLUMN_NAME, .*");
    columns.Columns = {"COLUMN_NAME", "DATA_TYPE", "NULLABLE"};
    columns.Rows = {{S("A"), S("DATE"), S("N")}};
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.T", "TABLE", ""), "create table SCOTT.T (\r\n  A DATE not null\r\n);\r\n");
}

TEST_F(OraSource, AnEmptyAnswerTakesTheOutputRoute)
{
    OpenOra(19);
    // Columns but no rows: the empty answer sends GetSource to the DBMS_OUTPUT block, not to
    // DBA_VIEWS.
    TScriptAnswer& ddl = backend->On(kViewDdl, 1);
    ddl.Columns = {"TEXT"};
    OutputLines({"  CREATE VIEW V1 AS select ", "'日本' from dual  "});
    // Set right before the call, so HandlerInPlace checks that this handler, not one the output
    // route installed, is back afterwards.
    conn.SetOnInfoMessage([this](TKdExConnection&, const TKdInfoMessage&) { ++infoMessages; });
    // The pieces are joined with no separator and the result trimmed, so the space inside a line
    // is kept; non-ASCII text passes through unchanged.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.V1", "VIEW", ""), "CREATE VIEW V1 AS select '日本' from dual");
    EXPECT_EQ(Calls(),
              (TStringList{"CreateResultSet:" + test::kVersion, "CreateResultSet:" + kViewDdl, "Execute:" + kViewBlock,
                           "Execute:" + kGetLine, "Execute:" + kGetLine, "Execute:" + kGetLine}));
    EXPECT_TRUE(HandlerInPlace());
}

TEST_F(OraSource, OdbcKindReadsViewsThroughDbmsOutput)
{
    // The ODBC kind never sends the metadata query as a result set; it runs the DBMS_OUTPUT block
    // straight away.
    OpenOdbc();
    OutputLines({"CREATE OR REPLACE VIEW V1 AS ", "select 1 from dual"});
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.V1", "VIEW", ""), "CREATE OR REPLACE VIEW V1 AS select 1 from dual");
    EXPECT_EQ(Calls(), (TStringList{"GetRDBMSVersion", "Execute:" + kViewBlock, "Execute:" + kGetLine,
                                    "Execute:" + kGetLine, "Execute:" + kGetLine}));
    EXPECT_TRUE(HandlerInPlace());

    // The metadata block refused: the view text through a block run on the provider itself, no error recorded.
    backend->Calls.clear();
    // Only the block fails here, so the fallback reads the view text through its own block.
    backend->OnError(kViewBlock, "ORA-06550: line 8, column 10:", 1);
    OutputLines({"select 1", " from dual"});
    // The unqualified name makes the current schema be asked twice, once per block. The result is
    // a header naming the view without owner, then CRLF, then the fetched lines joined: "select 1"
    // + " from dual".
    EXPECT_EQ(ora.GetSource(conn, "V1", "VIEW", ""), "CREATE OR REPLACE VIEW V1 AS \r\nselect 1 from dual");
    EXPECT_EQ(Calls(),
              (TStringList{"GetRDBMSVersion", "CreateResultSet:" + test::kCurrentSchema, "Execute:" + kViewBlock,
                           "CreateResultSet:" + test::kCurrentSchema, "ExecuteSQL:" + kViewTextBlock,
                           "Execute:" + kGetLine, "Execute:" + kGetLine, "Execute:" + kGetLine}));
    EXPECT_TRUE(HandlerInPlace());

    // Both blocks refused: the failure reaches the caller and the handler is back all the same.
    backend->OnError(kViewBlock, "ORA-06550: line 8, column 10:", 1);
    // With the text block failing as well, GetSource throws, and the handler must still be
    // restored.
    backend->OnError(kViewTextBlock, "ORA-00942: table or view does not exist", 1);
    EXPECT_THROW(ora.GetSource(conn, "SCOTT.V1", "VIEW", ""), Exception);
    EXPECT_TRUE(HandlerInPlace());
}

// ---- Dictionary source lines ----

TEST_F(OraSource, SourceLinesGetTheirHeadByTheFirstLetter)
{
    OpenOra(19);
    // Body lines come ordered by LINE. Trailing spaces and newlines are cut, leading spaces are
    // kept, and each line ends with CRLF.
    const std::string body =
        "select TEXT from DBA_SOURCE where OWNER='SCOTT' and NAME='PKG' and TYPE='PACKAGE BODY' order by LINE";
    backend->OnRows(body, {"TEXT"}, {{S("package body pkg as  \n")}, {S("  procedure p;\n")}, {S("end;")}});
    // The head follows the case of the first letter: "package" starts lower-case, so "create or
    // replace " is lower-case too.
    EXPECT_EQ(ora.GetSource(conn, "scott.pkg", "PACKAGE BODY", ""),
              "create or replace package body pkg as\r\n  procedure p;\r\nend;\r\n");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, body}));

    backend->Calls.clear();
    // Procedures and functions are read by name across both types, which is why the query uses
    // TYPE in (...).
    const std::string function =
        "select TEXT from DBA_SOURCE where OWNER='SCOTT' and NAME='F' and TYPE in ('PROCEDURE', 'FUNCTION') order by "
        "LINE";
    backend->OnRows(function, {"TEXT"}, {{S("FUNCTION F return number is begin return 1; end;")}});
    // "FUNCTION" starts upper-case, so the head is upper-case "CREATE OR REPLACE ".
    EXPECT_EQ(ora.GetSource(conn, "F", "FUNCTION", ""),
              "CREATE OR REPLACE FUNCTION F return number is begin return 1; end;\r\n");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, test::kCurrentSchema, function}));

    // A type without a replace form, and a lower-case type the dispatch does not know (old servers, where
    // DBMS_METADATA is not asked).
    OpenOra(8);
    const std::string index =
        "select TEXT from DBA_SOURCE where OWNER='SCOTT' and NAME='X' and TYPE='JAVA SOURCE' order by LINE";
    backend->OnRows(index, {"TEXT"}, {{S("\"X\" as class X {}")}});
    // JAVA SOURCE gets only "create ", lower-case here, before a text that starts with a quote.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.X", "JAVA SOURCE", ""), "create \"X\" as class X {}\r\n");
    // A lower-case type is not matched by the dispatch, so nothing is returned.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.V1", "view", ""), "");
}

TEST_F(OraSource, TriggerTextLosesItsClosingAlterLine)
{
    OpenOra(19);
    const std::string sql = "select dbms_metadata.get_ddl('TRIGGER', 'TR', 'SCOTT') as TEXT from DUAL";
    // Each pair is a DDL answer and the text expected from it: the trailing "alter trigger ...
    // ENABLE" line is dropped, and the other lines end with CRLF.
    const std::pair<const char*, const char*> cases[] = {
        {"\n  CREATE OR REPLACE TRIGGER TR\nBEGIN NULL; END;\nalter trigger \"SCOTT\".\"TR\" ENABLE\n",
         "CREATE OR REPLACE TRIGGER TR\r\nBEGIN NULL; END;\r\n"},
        {"CREATE TRIGGER TR\nBEGIN NULL; END;", "CREATE TRIGGER TR\r\nBEGIN NULL; END;\r\n"},
    };
    // The same query is scripted again on each pass, so each GetSource sees that pass's text.
    for (const auto& [ddl, text] : cases) {
        TScriptAnswer& answer = backend->On(sql, 1);
        answer.Columns = {"TEXT"};
        answer.Rows = {{S(ddl)}};
        EXPECT_EQ(ora.GetSource(conn, "SCOTT.TR", "TRIGGER", ""), text);
    }
    // An empty text cannot be judged: the dictionary's lines are read.
    backend->Calls.clear();
    TScriptAnswer& empty = backend->On(sql, 1);
    empty.Columns = {"TEXT"};
    // A row whose TEXT is null, unlike the no-row case above, leads to DBA_SOURCE rather than to
    // DBMS_OUTPUT.
    empty.Rows = {{TVariant()}};
    ora.GetSource(conn, "SCOTT.TR", "TRIGGER", "");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, sql,
                                   "select TEXT from DBA_SOURCE where OWNER='SCOTT' and NAME='TR' and "
                                   "TYPE='TRIGGER' order by LINE"}));
}

// ---- Builders ----

TEST_F(OraSource, SynonymAndSequenceTexts)
{
    OpenOra(8);
    // The table name is spelled "DBA_synonyms" in lower case and must match exactly. "s1" takes
    // SCOTT from the current schema.
    const std::string synonym = "select * from DBA_synonyms where OWNER='SCOTT' and SYNONYM_NAME = 'S1'";
    backend->OnRows(synonym, {"OWNER", "SYNONYM_NAME", "TABLE_OWNER", "TABLE_NAME", "DB_LINK"},
                    {{S("SCOTT"), S("S1"), S("HR"), S("EMP"), S("REMOTE")}});
    // A non-null DB_LINK is appended after "@".
    EXPECT_EQ(ora.GetSource(conn, "s1", "SYNONYM", ""), "CREATE OR REPLACE SYNONYM SCOTT.S1\r\n  FOR HR.EMP@REMOTE");
    const std::string publicSynonym = "select * from DBA_synonyms where OWNER='PUBLIC' and SYNONYM_NAME = 'P1'";
    backend->OnRows(publicSynonym, {"OWNER", "SYNONYM_NAME", "TABLE_OWNER", "TABLE_NAME", "DB_LINK"},
                    {{S("PUBLIC"), S("P1"), S("HR"), S("EMP"), TVariant()}});
    // The PUBLIC owner becomes the word PUBLIC before SYNONYM and is not printed as a prefix; a
    // null DB_LINK adds no "@".
    EXPECT_EQ(ora.GetSource(conn, "PUBLIC.P1", "SYNONYM", ""), "CREATE OR REPLACE PUBLIC SYNONYM P1\r\n  FOR HR.EMP");

    backend->Calls.clear();
    const std::string sequence =
        "select to_char(MIN_VALUE) as MIN_VALUE, to_char(MAX_VALUE) as MAX_VALUE, to_char(INCREMENT_BY) as "
        "INCREMENT_BY, CYCLE_FLAG, ORDER_FLAG, CACHE_SIZE from DBA_SEQUENCES where SEQUENCE_OWNER='SCOTT' and "
        "SEQUENCE_NAME = 'SEQ'";
    // CYCLE_FLAG 'N' writes no cycle line, ORDER_FLAG 'N' writes NOORDER and CACHE_SIZE 0 writes
    // NOCACHE. MIN, MAX and INCREMENT come as strings through to_char.
    backend->OnRows(sequence, {"MIN_VALUE", "MAX_VALUE", "INCREMENT_BY", "CYCLE_FLAG", "ORDER_FLAG", "CACHE_SIZE"},
                    {{S("1"), S("9999"), S("1"), S("N"), S("N"), int64_t{0}}});
    // An unqualified name is printed without owner ("SEQ"), even though the query used SCOTT.
    EXPECT_EQ(
        ora.GetSource(conn, "seq", "SEQUENCE", ""),
        "CREATE SEQUENCE SEQ\r\n  INCREMENT BY 1\r\n  MINVALUE 1\r\n  MAXVALUE 9999\r\n  NOORDER\r\n  NOCACHE\r\n");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, test::kCurrentSchema, sequence}));
    // Same query with only the name changed, for the second sequence.
    const std::string cycled = ReplaceTextAll(sequence, "'SEQ'", "'SEQ2'");
    backend->OnRows(cycled, {"MIN_VALUE", "MAX_VALUE", "INCREMENT_BY", "CYCLE_FLAG", "ORDER_FLAG", "CACHE_SIZE"},
                    {{S("1"), S("10"), S("2"), S("Y"), S("Y"), int64_t{20}}});
    // A qualified name is printed as SCOTT.SEQ2. 'Y' flags give CYCLE and ORDER, and cache 20
    // gives "CACHE 20".
    EXPECT_EQ(
        ora.GetSource(conn, "scott.seq2", "SEQUENCE", ""),
        "CREATE SEQUENCE SCOTT.SEQ2\r\n  INCREMENT BY 2\r\n  MINVALUE 1\r\n  MAXVALUE 10\r\n  CYCLE\r\n  ORDER\r\n"
        "  CACHE 20\r\n");
}

TEST_F(OraSource, DatabaseLinkTextsNeverCarryThePassword)
{
    OpenOra(19);
    // Only these four columns are scripted for a link row.
    const std::string columns[] = {"OWNER", "DB_LINK", "USERNAME", "HOST"};
    struct Case {
        const char* name;
        std::string sql;
        std::vector<TVariant> row;
        const char* text;
    } cases[] = {
        {"SCOTT.Remote",
         "select OWNER, DB_LINK, USERNAME, HOST from DBA_DB_LINKS where OWNER = 'SCOTT' and DB_LINK = 'Remote'",
         {S("SCOTT"), S("Remote"), S("HR"), S("orcl")},
         "CREATE DATABASE LINK SCOTT.Remote\r  CONNECT TO HR IDENTIFIED BY ******** \r  USING 'orcl'\r"},
        {"PUBLIC.L2",
         "select OWNER, DB_LINK, USERNAME, HOST from DBA_DB_LINKS where OWNER = 'PUBLIC' and DB_LINK = 'L2'",
         {S("PUBLIC"), S("L2"), TVariant(), TVariant()},
         "CREATE PUBLIC DATABASE LINK L2\r"},
        {"L3",
         "select OWNER, DB_LINK, USERNAME, HOST from DBA_DB_LINKS where OWNER = 'SCOTT' and DB_LINK = 'L3'",
         {S("SCOTT"), S("L3"), S("CURRENT_USER"), TVariant()},
         "CREATE DATABASE LINK SCOTT.L3\r  CONNECT TO CURRENT_USER\r"},
        {"SCOTT.\"it's\"",
         "select OWNER, DB_LINK, USERNAME, HOST from DBA_DB_LINKS where OWNER = 'SCOTT' and DB_LINK = 'it''s'",
         {},
         ""},
    };
    for (const Case& c : cases) {
        backend->Calls.clear();
        // Cases without a row leave the query unscripted.
        if (!c.row.empty()) backend->OnRows(c.sql, {columns, columns + 4}, {c.row});
        EXPECT_EQ(ora.GetSource(conn, c.name, "DATABASE LINK", ""), c.text) << c.name;
        // back(), because an unqualified name makes the current-schema query come first.
        EXPECT_EQ(Sent().back(), c.sql);
    }
}

TEST_F(OraSource, SchedulerBlocks)
{
    OpenOra(19);
    const std::string job =
        "select   JOB_CREATOR   , OWNER   , CLIENT_ID   , JOB_NAME   , COMMENTS   , FLAGS   , GLOBAL_UID   , "
        "PROGRAM_OWNER   , PROGRAM_NAME   , JOB_TYPE   , JOB_ACTION   , NUMBER_OF_ARGUMENTS   , SCHEDULE_OWNER   , "
        "SCHEDULE_NAME   , TO_CHAR(START_DATE) as START_DATE   , REPEAT_INTERVAL   , TO_CHAR(END_DATE) as END_DATE   , "
        "JOB_CLASS   , ENABLED   , AUTO_DROP   , RESTARTABLE   , STATE   , JOB_PRIORITY   , RUN_COUNT   , MAX_RUNS   "
        ", FAILURE_COUNT   , MAX_FAILURES   , RETRY_COUNT   , LAST_START_DATE   , LAST_RUN_DURATION   , "
        "NEXT_RUN_DATE   , SCHEDULE_LIMIT   , MAX_RUN_DURATION   , LOGGING_LEVEL   , STOP_ON_WINDOW_CLOSE   , "
        "INSTANCE_STICKINESS   , SYSTEM   , JOB_WEIGHT   , NLS_ENV   , SOURCE   , DESTINATION   , JOB_SUBNAME   , "
        "SCHEDULE_TYPE   , EVENT_QUEUE_OWNER   , EVENT_QUEUE_NAME   , EVENT_QUEUE_AGENT   , EVENT_CONDITION   , "
        "EVENT_RULE   , RAISE_EVENTS from   DBA_SCHEDULER_JOBS where   OWNER = 'SCOTT'  and JOB_NAME = 'J1'";
    // Only the non-null columns, among those scripted, appear as arguments. The program and
    // schedule columns are null here and are left out.
    backend->OnRows(job,
                    {"OWNER", "JOB_NAME", "JOB_TYPE", "JOB_ACTION", "NUMBER_OF_ARGUMENTS", "JOB_CLASS", "PROGRAM_OWNER",
                     "PROGRAM_NAME", "START_DATE", "REPEAT_INTERVAL", "SCHEDULE_OWNER", "SCHEDULE_NAME", "COMMENTS",
                     "ENABLED", "AUTO_DROP"},
                    {{S("SCOTT"), S("J1"), S("PLSQL_BLOCK"), S("begin p('x'); end;"), S("0"), S("DEFAULT_JOB_CLASS"),
                      TVariant(), TVariant(), S("13-DEC-26"), S("FREQ=DAILY"), TVariant(), TVariant(), S("Bob's job"),
                      S("TRUE"), S("FALSE")}});
    // Strings are quoted with inner quotes doubled ('Bob''s job'). The argument count and the
    // TRUE/FALSE flags are bare. Arguments are joined by ", " and CR, and the last one has no
    // comma.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.J1", "JOB", ""),
              "begin \r  DBMS_SCHEDULER.CREATE_JOB(\r    job_name => 'SCOTT.J1', \r    job_type => 'PLSQL_BLOCK', \r"
              "    job_action => 'begin p(''x''); end;', \r    number_of_arguments => 0, \r"
              "    job_class => 'DEFAULT_JOB_CLASS', \r    start_date => '13-DEC-26', \r"
              "    repeat_interval => 'FREQ=DAILY', \r    comments => 'Bob''s job', \r    enabled => TRUE, \r"
              "    auto_drop => FALSE\r  );\rend;");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, job}));
    // No owner: nothing found, even for a job of the current schema.
    backend->Calls.clear();
    EXPECT_EQ(ora.GetSource(conn, "J1", "JOB", ""), "");
    // An unqualified job name is not resolved to the current schema: the owner literal is empty.
    EXPECT_EQ(Sent()[1], ReplaceTextAll(job, "OWNER = 'SCOTT'", "OWNER = ''"));

    const std::string program = "select   OWNER   , PROGRAM_NAME   , PROGRAM_TYPE   , PROGRAM_ACTION   , "
                                "NUMBER_OF_ARGUMENTS   , ENABLED   , COMMENTS from   DBA_SCHEDULER_PROGRAMS where   "
                                "OWNER = 'SCOTT'  and PROGRAM_NAME = 'P1'";
    backend->OnRows(program,
                    {"OWNER", "PROGRAM_NAME", "PROGRAM_TYPE", "PROGRAM_ACTION", "NUMBER_OF_ARGUMENTS", "ENABLED",
                     "COMMENTS"},
                    {{S("SCOTT"), S("P1"), S("STORED_PROCEDURE"), S("SCOTT.P"), S("2"), S("FALSE"), TVariant()}});
    // Null COMMENTS is left out, so enabled is the last argument.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.P1", "PROGRAM", ""),
              "begin \r  DBMS_SCHEDULER.CREATE_PROGRAM(\r    program_name => 'SCOTT.P1', \r"
              "    program_type => 'STORED_PROCEDURE', \r    program_action => 'SCOTT.P', \r"
              "    number_of_arguments => 2, \r    enabled => FALSE\r  );\rend;");

    const std::string schedule = "select   OWNER   , schedule_name   , TO_CHAR(start_date) as start_date   , "
                                 "repeat_interval   , TO_CHAR(end_date) as end_date   , comments from   "
                                 "DBA_SCHEDULER_SCHEDULES where   OWNER = 'SCOTT'  and schedule_name = 'S1'";
    backend->OnRows(schedule, {"OWNER", "SCHEDULE_NAME", "START_DATE", "REPEAT_INTERVAL", "END_DATE", "COMMENTS"},
                    {{S("SCOTT"), S("S1"), TVariant(), S("FREQ=HOURLY"), TVariant(), S("hourly")}});
    // The schedule's null start and end dates are left out.
    EXPECT_EQ(ora.GetSource(conn, "SCOTT.S1", "SCHEDULE", ""),
              "begin \r  DBMS_SCHEDULER.CREATE_SCHEDULE(\r    schedule_name => 'SCOTT.S1', \r"
              "    repeat_interval => 'FREQ=HOURLY', \r    comments => 'hourly'\r  );\rend;");

    // Windows are filtered by comparing the given owner literal with 'SYS', not by an owner
    // column.
    const std::string window =
        "select   WINDOW_NAME   , RESOURCE_PLAN   , SCHEDULE_OWNER   , SCHEDULE_NAME   , START_DATE   , "
        "REPEAT_INTERVAL   , END_DATE   , TO_CHAR(DURATION) as DURATION   , WINDOW_PRIORITY   , NEXT_START_DATE   , "
        "LAST_START_DATE   , ENABLED   , ACTIVE   , COMMENTS from   DBA_SCHEDULER_WINDOWS where   'SYS' = 'SYS'  and "
        "WINDOW_NAME = 'MONDAY_WINDOW'";
    backend->OnRows(window,
                    {"WINDOW_NAME", "RESOURCE_PLAN", "SCHEDULE_OWNER", "SCHEDULE_NAME", "START_DATE", "REPEAT_INTERVAL",
                     "END_DATE", "DURATION", "WINDOW_PRIORITY", "COMMENTS"},
                    {{S("MONDAY_WINDOW"), S("DEFAULT_PLAN"), TVariant(), TVariant(), TVariant(), S("FREQ=WEEKLY"),
                      TVariant(), S("+000 04:00:00"), S("LOW"), TVariant()}});
    // Here the null start and end dates are written as "null", while the null COMMENTS and the
    // null schedule columns are left out.
    EXPECT_EQ(
        ora.GetSource(conn, "SYS.MONDAY_WINDOW", "WINDOW", ""),
        "begin \r  DBMS_SCHEDULER.CREATE_WINDOW(\r    window_name => 'SYS.MONDAY_WINDOW', \r"
        "    resource_plan => 'DEFAULT_PLAN', \r    start_date => null, \r    repeat_interval => 'FREQ=WEEKLY', \r"
        "    end_date => null, \r    duration => '+000 04:00:00', \r    window_priority => 'LOW'\r  );\rend;");
    // Without an owner, the 'SYS' comparison cannot hold, and the result is empty.
    EXPECT_EQ(ora.GetSource(conn, "MONDAY_WINDOW", "WINDOW", ""), "");
    const std::string owned = ReplaceTextAll(window, "'MONDAY_WINDOW'", "'W2'");
    // This row has no date or COMMENTS columns and gives a schedule. The schedule is written as
    // owner.name, and the null resource plan is left out.
    backend->OnRows(owned, {"WINDOW_NAME", "RESOURCE_PLAN", "SCHEDULE_OWNER", "SCHEDULE_NAME", "DURATION"},
                    {{S("W2"), TVariant(), S("SYS"), S("SCHED"), S("+000 01:00:00")}});
    EXPECT_EQ(
        ora.GetSource(conn, "SYS.W2", "WINDOW", ""),
        "begin \r  DBMS_SCHEDULER.CREATE_WINDOW(\r    window_name => 'SYS.W2', \r    schedule_name => 'SYS.SCHED', "
        "\r    duration => '+000 01:00:00'\r  );\rend;");
}

// ---- Procedures ----

const char* const kProcsHead =
    "select * from ( select distinct   A.OWNER as SCHEMA_NAME   , case when A.PACKAGE_NAME is not null     then "
    "A.PACKAGE_NAME     else A.OBJECT_NAME     end as OBJECT_NAME   , case when A.PACKAGE_NAME is not null     then "
    "A.OBJECT_NAME     else null     end as SUB_OBJECT_NAME   , case     when A.POSITION = 0     then 'FUNCTION'     "
    "else 'PROCEDURE'     end as OBJECT_TYPE   , 1 as VALID   , case     when A.POSITION = 0     then A.DATA_TYPE     "
    "else null     end as RESULT_TYPE   , 0 as ORDER_TAG   , OVERLOAD as OVERLOAD from   DBA_ARGUMENTS A where   "
    "A.DATA_LEVEL = 0   and (A.SEQUENCE = 1 or A.DATA_TYPE is null) ";
// Standalone functions and procedures from DBA_OBJECTS, with ORDER_TAG 1 and VALID from STATUS.
// The first branch's argument rows carry ORDER_TAG 0, and position 0 makes them FUNCTION with a
// result type.
const char* const kProcsObjects =
    "union all select   O.OWNER   , O.OBJECT_NAME   , NULL   , O.OBJECT_TYPE   , case     when O.STATUS = 'VALID'     "
    "then 1     else 0     end as VALID   , NULL   , 1 as ORDER_TAG   , NULL as OVERLOAD from   DBA_OBJECTS O where  "
    " O.OBJECT_TYPE in ('FUNCTION', 'PROCEDURE') ";
// Package members from DBA_PROCEDURES with ORDER_TAG 2. On version 10 this branch is absent from
// the query.
const char* const kProcsPackages =
    "union all select   P.OWNER   , P.OBJECT_NAME   , P.PROCEDURE_NAME   , P.OBJECT_TYPE   , 1   , null   , 2   , "
    "P.OVERLOAD from   DBA_PROCEDURES P where   P.OBJECT_TYPE = 'PACKAGE'   and P.PROCEDURE_NAME is not null ";
// Sorting by ORDER_TAG puts a name's argument row before its object and package rows, so the first
// row of each name is the one the list keeps.
const char* const kProcsTail = ") A order by   SCHEMA_NAME, OBJECT_NAME, SUB_OBJECT_NAME, ORDER_TAG, OVERLOAD ";

TEST_F(OraSource, ProcedureListOneEntryPerName)
{
    OpenOra(11);
    const std::string owner = "  and A.OWNER = :pSchemaName ";
    // With a schema given, each of the three branches filters its owner through the same bound
    // :pSchemaName.
    const std::string sql = std::string(kProcsHead) + owner + kProcsObjects + "  and O.OWNER = :pSchemaName " +
                            kProcsPackages + "  and P.OWNER = :pSchemaName " + kProcsTail;
    auto row = [](const char* object, TVariant sub, const char* type, int64_t valid, TVariant result, int64_t tag,
                  TVariant overload) {
        return std::vector<TVariant>{S("SCOTT"), S(object), sub, S(type), valid, result, tag, overload};
    };
    backend->OnRows(sql,
                    {"SCHEMA_NAME", "OBJECT_NAME", "SUB_OBJECT_NAME", "OBJECT_TYPE", "VALID", "RESULT_TYPE",
                     "ORDER_TAG", "OVERLOAD"},
                    {row("F", TVariant(), "FUNCTION", 1, S("NUMBER"), 0, TVariant()),
                     row("F", TVariant(), "FUNCTION", 0, TVariant(), 1, TVariant()),
                     row("NOARGS", TVariant(), "PROCEDURE", 0, TVariant(), 1, TVariant()),
                     row("PKG", S("G"), "FUNCTION", 1, S("VARCHAR2"), 0, S("1")),
                     row("PKG", S("G"), "FUNCTION", 1, S("NUMBER"), 0, S("2")),
                     row("PKG", S("G"), "PACKAGE", 1, TVariant(), 2, S("1")),
                     row("PKG", S("Q"), "PACKAGE", 1, TVariant(), 2, TVariant())});
    const auto list = ora.CreateProcedureList(conn, "SCOTT");
    EXPECT_EQ(Sent(), (TStringList{test::kVersion, sql}));
    EXPECT_EQ(*backend->Calls.back().Named("pSchemaName"), TVariant(S("SCOTT")));
    ASSERT_EQ(list->Count(), 4);
    const TProcInfo& f = list->GetProcInfo(0);
    EXPECT_EQ(list->Key(0), "SCOTT.F");
    EXPECT_EQ(f.ProcType, ptFunction);
    EXPECT_EQ(f.ReturnTypeName, "NUMBER");
    EXPECT_TRUE(f.Valid);
    EXPECT_EQ(f.Args, "?");
    // Entry 1 is NOARGS: invalid, and a procedure because only its object row exists.
    EXPECT_FALSE(list->GetProcInfo(1).Valid);
    EXPECT_EQ(list->GetProcInfo(1).ProcType, ptProcedure);
    // Package members are keyed owner.package.member, and their ProcName is package.member.
    EXPECT_EQ(list->Key(2), "SCOTT.PKG.G");
    EXPECT_EQ(list->GetProcInfo(2).ProcName, "PKG.G");
    EXPECT_EQ(list->GetProcInfo(2).OverloadId, "1");
    EXPECT_EQ(list->GetProcInfo(2).ReturnTypeName, "VARCHAR2");
    EXPECT_EQ(list->GetProcInfo(3).ProcName, "PKG.Q");

    // Below 11 no package-procedure view; a failure gives the provider's list.
    OpenOra(10);
    // An empty schema adds no owner filter to any branch.
    const std::string all = std::string(kProcsHead) + kProcsObjects + kProcsTail;
    backend->OnError(all, "ORA-00942: table or view does not exist");
    ora.CreateProcedureList(conn, "");
    // The failed query is followed by its probe, then by the provider's own procedure list.
    EXPECT_EQ(Calls(), (TStringList{"CreateResultSet:" + test::kVersion, "CreateResultSet:" + all,
                                    "Execute:" + test::Probe(all), "CreateProcedureList"}));
}

// The schema list the connection asks for, scripted so both HR and SCOTT are known schemas.
const std::string kSchemaList =
    "select USERNAME as SCHEMA_NAME from DBA_USERS union select 'PUBLIC' from dual order by SCHEMA_NAME";

// Builds the all-overloads arguments query. The select columns come first, then DEFAULTED as a
// column or as a constant. The overload number is made from OVERLOAD, or 1 when it is null, and
// the raw OVERLOAD is kept as OVERLOADID. Rows without a data type are skipped, and the rest are
// ordered by overload, then position.
std::string ArgumentsAll(const std::string& select, const std::string& defaulted, const std::string& where)
{
    return select + defaulted +
           "  , case     when OVERLOAD is not null     then TO_NUMBER(OVERLOAD)     else 1     end OVERLOAD   , "
           "OVERLOAD as OVERLOADID from   DBA_ARGUMENTS A where   " +
           where + "  and A.DATA_TYPE is not null order by   A.OVERLOAD   , A.POSITION ";
}

// Column order of every scripted argument row: a row gives name, PL/SQL type, data type,
// direction, defaulted flag, overload number, overload id.
const std::vector<std::string> kArgumentFields = {"ARGUMENT_NAME", "PLS_TYPE", "DATA_TYPE", "IN_OUT",
                                                  "DEFAULTED",     "OVERLOAD", "OVERLOADID"};

TEST_F(OraSource, NameResolutionCases)
{
    const std::string count = "select count(*) from DBA_OBJECTS where OWNER = 'PKG'";
    // Looks up a member of a package; found OBJECT_IDs mean the name is a package member.
    const std::string member = "select distinct OBJECT_ID from DBA_ARGUMENTS where Upper(OWNER) = 'SCOTT' and "
                               "Upper(PACKAGE_NAME) = 'PKG' and Upper(OBJECT_NAME) = 'F' ";
    // The same lookup for a standalone object (PACKAGE_NAME is null), tried before the public
    // synonym.
    const std::string standalone = "select distinct OBJECT_ID from DBA_ARGUMENTS where Upper(OWNER) = 'SCOTT' and "
                                   "PACKAGE_NAME is null         and Upper(OBJECT_NAME) = 'SYN' ";
    const std::string synonym =
        "select TABLE_OWNER, TABLE_NAME from DBA_SYNONYMS where OWNER='PUBLIC' and Upper(SYNONYM_NAME)='SYN'";
    // The member form selects IN_OUT once; the standalone form selects it twice.
    const std::string memberSelect = "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT ";
    const std::string plainSelect = "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT   , IN_OUT ";
    struct Case {
        const char* name;
        std::function<void(test::TScriptedBackend&)> script;
        TStringList sent;
    } cases[] = {
        {"pkg.f",
         [&](test::TScriptedBackend& b) {
             // A count of 0 objects owned by PKG means PKG is not a schema. "pkg.f" is then taken
             // as package PKG in the current schema, confirmed by the member lookup before the
             // arguments are read.
             b.OnRows(count, {"N"}, {{S("0")}});
             b.OnRows(member, {"OBJECT_ID"}, {{int64_t{77}}});
         },
         {count, test::kCurrentSchema, member,
          ArgumentsAll(
              memberSelect, "  , DEFAULTED ",
              "Upper(A.OWNER) = 'SCOTT'   and Upper(A.PACKAGE_NAME) = 'PKG'   and Upper(A.OBJECT_NAME) = 'F' ")}},
        {"SCOTT.F",
         [&](test::TScriptedBackend& b) {
             // A non-zero count makes SCOTT the owner, so F is read as a standalone object with no
             // current-schema query.
             b.OnRows("select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'", {"N"}, {{S("12")}});
         },
         {"select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'",
          ArgumentsAll(plainSelect, "  , DEFAULTED ",
                       "Upper(A.OWNER) = 'SCOTT'   and A.PACKAGE_NAME is null   and Upper(A.OBJECT_NAME) = 'F' ")}},
        {"syn",
         [&](test::TScriptedBackend& b) {
             // No standalone object is found, so the public synonym resolves "syn". Its lower-case
             // target hr.f2 becomes HR and F2 in the arguments query.
             b.OnRows(synonym, {"TABLE_OWNER", "TABLE_NAME"}, {{S("hr"), S("f2")}});
         },
         {test::kCurrentSchema, standalone, synonym,
          ArgumentsAll(plainSelect, "  , DEFAULTED ",
                       "Upper(A.OWNER) = 'HR'   and A.PACKAGE_NAME is null   and Upper(A.OBJECT_NAME) = 'F2' ")}},
        {"HR.PKG.P",
         {},
         {ArgumentsAll(memberSelect, "  , DEFAULTED ",
                       "Upper(A.OWNER) = 'HR'   and Upper(A.PACKAGE_NAME) = 'PKG'   and Upper(A.OBJECT_NAME) = 'P' ")}},
    };
    for (const Case& c : cases) {
        // The case's script runs inside the open, before the schema list is added, so its answers
        // are in place when the connection first queries.
        OpenOra(12, [&](test::TScriptedBackend& b) {
            if (c.script) c.script(b);
            b.OnRows(kSchemaList, {"SCHEMA_NAME"}, {{S("HR")}, {S("SCOTT")}});
        });
        const auto overloads = ora.CreateProcedureParameterListAll(conn, c.name);
        TStringList sent = Sent();
        // The version and the connection's own schema-mode probe are not what is looked at here.
        for (const std::string& other : {test::kVersion, kSchemaList})
            sent.erase(std::remove(sent.begin(), sent.end(), other), sent.end());
        EXPECT_EQ(sent, c.sent) << c.name;
        // No parameters: exactly one empty list.
        ASSERT_EQ(overloads->Count(), 1) << c.name;
        // No argument rows were scripted, yet a single overload with an empty list still comes
        // back.
        EXPECT_EQ(overloads->GetParamList(0).Count(), 0);
    }
    // A count that is not a number makes the conversion throw EConvertError.
    OpenOra(12, [&](test::TScriptedBackend& b) { b.OnRows(count, {"N"}, {{S("many")}}); });
    EXPECT_THROW(ora.CreateProcedureParameterListAll(conn, "PKG.F"), EConvertError);
}

TEST_F(OraSource, ParametersDirectionsAndOverloads)
{
    const std::string where = "Upper(A.OWNER) = 'SCOTT'   and A.PACKAGE_NAME is null   and Upper(A.OBJECT_NAME) = 'F' ";
    // On version 11 DEFAULTED is read from the server, and this query keeps only rows whose
    // OVERLOAD is null or 1.
    const std::string first =
        "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT   , IN_OUT   , DEFAULTED   , case     when "
        "OVERLOAD is not null     then TO_NUMBER(OVERLOAD)     else 1     end OVERLOAD from   DBA_ARGUMENTS A where   "
        "Upper(A.OWNER) = 'SCOTT'   and A.PACKAGE_NAME is null   and Upper(A.OBJECT_NAME) = 'F'   and (A.OVERLOAD "
        "is null or A.OVERLOAD = 1)   and A.DATA_TYPE is not null order by   A.OVERLOAD   , A.POSITION ";
    const std::vector<std::vector<TVariant>> rows = {
        {TVariant(), S("NUMBER"), S("NUMBER"), S("OUT"), S("N"), int64_t{1}, TVariant()},
        {S("A"), S("VARCHAR2"), S("VARCHAR2"), S("IN"), S("Y"), int64_t{1}, TVariant()},
        {S("B"), TVariant(), S("DATE"), S("IN/OUT"), S("N"), int64_t{1}, TVariant()},
        {S("C"), S("PL/SQL RECORD"), S("PL/SQL RECORD"), S("OUT"), S("N"), int64_t{1}, TVariant()},
        {S("D"), S("X"), S("X"), S("INOUT"), S("N"), int64_t{1}, TVariant()}};
    OpenOra(11, [&](test::TScriptedBackend& b) {
        b.OnRows("select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'", {"N"}, {{S("3")}});
        b.OnRows(first, kArgumentFields, rows);
    });
    const auto params = ora.CreateProcedureParameterList(conn, "SCOTT.F", "2");
    // The provider's own parameter-list call is recorded first, then the owner count, the version
    // and the arguments query.
    EXPECT_EQ(Calls(), (TStringList{"CreateProcedureParameterList:SCOTT.F/2",
                                    "CreateResultSet:select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'",
                                    "CreateResultSet:" + test::kVersion, "CreateResultSet:" + first}));
    struct Expect {
        const char* name;
        TParamDirection direction;
        TFieldType type;
        bool optional;
    } expected[] = {{"Result", pdReturnValue, ftFloat, false},
                    {"A", pdInput, ftString, true},
                    {"B", pdInputOutput, ftDateTime, false},
                    {"C", pdOutput, ftUnknown, false},
                    {"D", pdUnknown, ftUnknown, false}};
    ASSERT_EQ(params->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const TSPParamInfo& p = params->GetParamInfo(i);
        EXPECT_EQ(p.FieldName, expected[i].name);
        EXPECT_EQ(p.Direction, expected[i].direction) << p.FieldName;
        EXPECT_EQ(p.FieldType, expected[i].type) << p.FieldName;
        EXPECT_EQ(p.Optional, expected[i].optional) << p.FieldName;
    }
    EXPECT_EQ(params->GetParamInfo(2).FieldTypeName, "DATE");

    // Below 11 nothing is optional (the server is not asked); three overloads give three lists.
    const std::string all = ArgumentsAll("select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT   , IN_OUT ",
                                         "  , 'N' as DEFAULTED ", where);
    OpenOra(10, [&](test::TScriptedBackend& b) {
        b.OnRows("select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'", {"N"}, {{S("3")}});
        // Lists are split by OVERLOADID: "1" has one row, "2" has two and "3" has one.
        b.OnRows(all, kArgumentFields,
                 {{S("A"), S("NUMBER"), S("NUMBER"), S("IN"), S("N"), int64_t{1}, S("1")},
                  {S("A"), S("VARCHAR2"), S("VARCHAR2"), S("IN"), S("N"), int64_t{2}, S("2")},
                  {S("B"), S("VARCHAR2"), S("VARCHAR2"), S("IN"), S("N"), int64_t{2}, S("2")},
                  {S("A"), S("DATE"), S("DATE"), S("IN"), S("N"), int64_t{3}, S("3")}});
    });
    const auto overloads = ora.CreateProcedureParameterListAll(conn, "SCOTT.F");
    // The owner count goes before the version query on this path.
    EXPECT_EQ(Sent(), (TStringList{"select count(*) from DBA_OBJECTS where OWNER = 'SCOTT'", test::kVersion, all}));
    ASSERT_EQ(overloads->Count(), 3);
    const std::pair<const char*, int> lists[] = {{"1", 1}, {"2", 2}, {"3", 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(overloads->GetParamList(i).OverloadId, lists[i].first);
        EXPECT_EQ(overloads->GetParamList(i).Count(), lists[i].second);
    }
}

} // namespace
} // namespace kdn2
