// Oracle object sources: DBMS_METADATA (directly or through DBMS_OUTPUT), view texts, the dictionary's source
// lines, and the builders of synonym, sequence, database-link and scheduler texts.
#include <exception>
#include <optional>
#include <string>

#include "base/uTextUtils.h"
#include "connection/uKdExConnection.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_OracleRows.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// Compares exactly and case-sensitively, so a type must arrive in the upper case the lists below
// use.
bool IsAnyOf(const std::string& value, std::initializer_list<std::string_view> list)
{
    for (std::string_view item : list)
        if (value == item) return true;
    return false;
}

// The anonymous block that writes a text read by its select line into DBMS_OUTPUT, 200 characters a line.
// Characters, not bytes: a piece cut inside a multi-byte character would come back with that character blanked.
std::string OutputBlock(const std::string& sSelectLine)
{
    // Oracle's substr counts from 1, hence n + 1. With a 450-character text the loop prints
    // characters 1-200, 201-400 and 401-450, and stops once n reaches 600. The text must fit the
    // 32000-character ddl variable the select line fills.
    return OraLines({"declare", "  i number;", "  n number;", "  len number;", "  ddl varchar2(32000);", "begin",
                     "  dbms_output.enable(32000);", sSelectLine, "  len := length(ddl);", "  n := 0;",
                     "  while (n < len) loop", "   dbms_output.put_line(substr(ddl, n + 1, 200));", "  \tn := n + 200;",
                     "  end loop;", "end;"});
}

// One parameter line of a scheduler block: a text between single quotes (its own quotes doubled, so the block
// reads as it runs) or a bare value; nothing for an empty value.
std::string SchedulerParam(const std::string& name, const std::string& value, bool bBare = false)
{
    // The parameter is then left out of the call altogether.
    if (value.empty()) return {};
    // Every line ends with ", " and "\r", even the last. SchedulerParam("enabled", "TRUE", true)
    // gives "    enabled => TRUE, \r", and SchedulerParam("comments", "it's") gives "    comments
    // => 'it''s', \r".
    return "    " + name + " => " + (bBare ? value + ", " : "'" + DoubleSingleQuotes(value) + "', ") + "\r";
}

// A name prefixed with its owner and "." when the owner is known.
std::string OwnedName(const std::string& owner, const std::string& name)
{
    return owner.empty() ? name : owner + "." + name;
}

// The block that creates a scheduler object from its parameter lines.
std::string SchedulerBlock(const std::string& procedure, const std::string& params)
{
    // Trimming the right end takes off the last line's space and "\r", which leaves its comma as
    // the final character. For "    a => 'x', \r" that is "    a => 'x',".
    std::string text(TrimRight(params));
    // This drops the comma the last parameter line carries. With no parameter lines at all,
    // nothing is removed and the call is written with an empty list.
    if (!text.empty()) text.pop_back();
    return "begin \r  DBMS_SCHEDULER." + procedure + "(\r" + text + "\r  );\rend;";
}

// "select   A   , B ... from   ": the layout of the job and window select lists.
std::string SelectList(std::initializer_list<std::string_view> columns)
{
    // Every column after the first is preceded by "   , ". SelectList({"A", "B"}) gives "select
    // A   , B from   ", and the caller appends the view name and the where clause.
    std::string out = "select   ";
    bool first = true;
    for (std::string_view column : columns) {
        if (!first) out += "   , ";
        out += column;
        first = false;
    }
    return out + " from   ";
}

} // namespace

// bUpper upper-cases the whole name before it is split, so an unquoted lower-case name still
// matches the dictionary's upper-case names. bComplete supplies the current schema when the name
// carries no owner.
void TDBVendorOp_Oracle::SplitName(TKdExConnection& connection, const std::string& sFullName, bool bUpper,
                                   bool bComplete, std::string& sOwner, std::string& sName)
{
    connection.SepalateFullObjectName(bUpper ? UpperCase(sFullName) : sFullName, sOwner, sName);
    // Callers that pass false, such as the scheduler builders, keep an empty owner here.
    if (bComplete && sOwner.empty()) sOwner = GetCurrentSchema(connection);
}

// Runs an anonymous block and returns what it wrote into DBMS_OUTPUT. The lines are joined without
// separators because OutputBlock writes one text cut into 200-character pieces, so joining them
// restores the text.
std::string TDBVendorOp_Oracle::RunOutputBlock(TKdExConnection& connection, const std::string& sBlock, bool bOnProvider)
{
    {
        // The pause lives only in this inner scope, so it ends before the output lines are read.
        const TOraInfoMessagePause pause(connection);
        // On the provider itself the block leaves no last-error record and its text is not read for markers.
        if (bOnProvider)
            connection.Provider().ExecuteSQL(sBlock, nullptr);
        else
            connection.ExecuteSQL(sBlock);
    }
    std::string text, line;
    while (DbmsOutputGetLine(connection, line)) text += line;
    return text;
}

// The fourth argument is not used. Text from DBMS_METADATA is preferred on servers above major
// version 8. The listed types skip it and go straight to their own builders or to the dictionary's
// source lines.
std::string TDBVendorOp_Oracle::GetSource(TKdExConnection& connection, const std::string& sFullObjectName,
                                          const std::string& sObjectType, const std::string&)
{
    const std::string& type = sObjectType;
    if (GetRDBMSMajorVersionNo(connection) > 8 &&
        !IsAnyOf(type, {"PROCEDURE", "FUNCTION", "PACKAGE", "PACKAGE BODY", "DATABASE LINK", "JOB", "PROGRAM",
                        "SCHEDULE", "WINDOW"})) {
        // The optional stays empty when the metadata call fails, which sends the request on to the
        // builders below.
        std::optional<std::string> text;
        try {
            text = GetSource_FromMetadata(connection, sFullObjectName, type);
        } catch (const EDbError&) {
            // Older servers without DBMS_METADATA (ORA-06550), missing privileges and unknown objects (ORA-31603),
            // in whatever state the driver reports them: the dictionary's own texts below, read from the same
            // server, so a failure of another kind fails there again and reaches the caller.
        }
        // For any type but a trigger, a metadata text is final even when it is empty.
        if (text && type != "TRIGGER") return *text;
        // An empty trigger text has no last line to judge: the dictionary's text is asked instead.
        if (text && !text->empty()) {
            TStringList lines = SplitLines(*text);
            // Only the last line is dropped, and only when it begins with "ALTER TRIGGER"; earlier
            // lines stay as they are.
            if (!lines.empty() && StartsText("ALTER TRIGGER", lines.back())) lines.pop_back();
            std::string out;
            // Each line, the last included, ends with "\r\n".
            for (const std::string& line : lines) out += line + "\r\n";
            return out;
        }
    }
    // Reached when the server is version 8 or older, when the type is in the list above, when the
    // metadata call failed, or when a trigger's metadata text was empty.
    if (type == "TABLE") return GetTableSource(connection, sFullObjectName);
    if (type == "VIEW") return GetViewSource(connection, sFullObjectName);
    if (type == "SYNONYM") return GetSynonymSource(connection, sFullObjectName);
    if (type == "SEQUENCE") return GetSequenceSource(connection, sFullObjectName);
    if (type == "DATABASE LINK") return GetDatabaseLinkSource(connection, sFullObjectName);
    if (type == "JOB") return GetJobSource(connection, sFullObjectName);
    if (type == "PROGRAM") return GetProgramSource(connection, sFullObjectName);
    if (type == "SCHEDULE") return GetScheduleSource(connection, sFullObjectName);
    if (type == "WINDOW") return GetWindowSource(connection, sFullObjectName);
    // Every other type, for example PROCEDURE or PACKAGE BODY, is rebuilt from the dictionary's
    // source lines.
    return GetDictionarySource(connection, sFullObjectName, type);
}

std::string TDBVendorOp_Oracle::GetDictionarySource(TKdExConnection& connection, const std::string& sFullObjectName,
                                                    const std::string& sObjectType)
{
    std::string owner, name;
    // The name is upper-cased and completed with the current schema, so "emp_pkg" is looked up
    // under the session's schema as EMP_PKG.
    SplitName(connection, sFullObjectName, true, true, owner, name);
    const std::string head = "select TEXT from " + OraPrefix(connection) +
                             "_SOURCE where OWNER=" + QuoteLiteral(owner) + " and NAME=" + QuoteLiteral(name);
    // A procedure and a function are looked up under both types, so either request finds a unit of
    // that name. Lines come in LINE order, which rebuilds the text top to bottom.
    const std::string sql = sObjectType == "PROCEDURE" || sObjectType == "FUNCTION"
                                ? head + " and TYPE in ('PROCEDURE', 'FUNCTION') order by LINE"
                                : head + " and TYPE=" + QuoteLiteral(sObjectType) + " order by LINE";
    TStringList lines;
    {
        const auto dataSet = connection.CreateResultSet_Meta(sql);
        // Each line is trimmed on the right, which takes off the line end the dictionary keeps
        // with it; the lines are joined again with "\r\n" below.
        for (; !dataSet->Eof(); dataSet->Next()) lines.push_back(std::string(TrimRight(OraText(*dataSet, "TEXT"))));
    }
    // No source lines means an unknown object or one the session cannot see, and the result is
    // empty.
    if (lines.empty()) return {};
    if (IsAnyOf(sObjectType, {"FUNCTION", "INDEX TYPE", "JAVA", "LIBRARY", "OPERATOR", "OUTLINE", "PACKAGE",
                              "PACKAGE BODY", "PROCEDURE", "SYNONYM", "TRIGGER", "TYPE", "TYPE BODY"})) {
        const std::string first = FirstChar(lines.front());
        // The prefix follows the case of the first character. "PROCEDURE P" becomes "CREATE OR
        // REPLACE PROCEDURE P", while "procedure p" gets the lower-case prefix. A first character
        // with no case, such as a digit, gets the upper-case form.
        lines.front() = (first == UpperCase(first) ? "CREATE OR REPLACE " : "create or replace ") + lines.front();
    } else {
        // The other types take only "create ", without "or replace".
        lines.front() = "create " + lines.front();
    }
    std::string out;
    for (const std::string& line : lines) out += std::string(TrimRight(line)) + "\r\n";
    return out;
}

std::string TDBVendorOp_Oracle::GetSource_FromMetadata(TKdExConnection& connection, const std::string& sFullObjectName,
                                                       const std::string& sObjectType)
{
    std::string owner, name;
    SplitName(connection, sFullObjectName, true, true, owner, name);
    // The type's spaces become underscores, so "PACKAGE BODY" is asked for as 'PACKAGE_BODY'. The
    // owner and name are upper-cased literals.
    const std::string call = "dbms_metadata.get_ddl(" + QuoteLiteral(UpperCase(ReplaceTextAll(sObjectType, " ", "_"))) +
                             ", " + QuoteLiteral(name) + ", " + QuoteLiteral(owner) + ")";
    // On any provider but ADO the text is read as a column of a select from DUAL. Under ADO, or
    // when that select returns no row, it goes through DBMS_OUTPUT.
    if (connection.ProviderKind() != TKdProviderKind::ADO) {
        const auto dataSet = connection.CreateResultSet_Meta("select " + call + " as TEXT from DUAL");
        if (!dataSet->Eof()) return std::string(Trim(OraTextAt(*dataSet, 0)));
    }
    // With false, the block runs through the connection itself rather than its provider.
    return std::string(
        Trim(RunOutputBlock(connection, OutputBlock("  select " + call + " as TEXT into ddl from DUAL;"), false)));
}

std::string TDBVendorOp_Oracle::GetViewSource(TKdExConnection& connection, const std::string& sFullViewName)
{
    std::string owner, name;
    // The name keeps the case it was given, so a lower-case view name matches only a view stored
    // in lower case.
    SplitName(connection, sFullViewName, false, true, owner, name);
    const std::string where = "_VIEWS where OWNER=" + QuoteLiteral(owner) + " and VIEW_NAME=" + QuoteLiteral(name);
    if (connection.ProviderKind() != TKdProviderKind::ADO) {
        const auto dataSet = connection.CreateResultSet_Meta("select text from " + OraPrefix(connection) + where);
        // On this path the result is the view's query text alone, with no CREATE line in front of
        // it.
        return dataSet->Eof() ? std::string() : std::string(Trim(OraTextAt(*dataSet, 0)));
    }
    const std::string block = OutputBlock("  select text into ddl from " + OraPrefix(connection) + where + ";");
    // Under ADO the CREATE OR REPLACE line is added here, using the view name exactly as the
    // caller passed it.
    return "CREATE OR REPLACE VIEW " + sFullViewName + " AS \r\n" + RunOutputBlock(connection, block, true);
}

std::string TDBVendorOp_Oracle::GetSynonymSource(TKdExConnection& connection, const std::string& sSynonymName)
{
    std::string owner, name;
    SplitName(connection, sSynonymName, true, true, owner, name);
    const auto dataSet = connection.CreateResultSet_Meta("select * from " + OraPrefix(connection) +
                                                         "_synonyms where OWNER=" + QuoteLiteral(owner) +
                                                         " and SYNONYM_NAME = " + QuoteLiteral(name));
    if (dataSet->Eof()) return {};
    const std::string target = "\r\n  FOR " + OraText(*dataSet, "TABLE_OWNER") + "." + OraText(*dataSet, "TABLE_NAME");
    // The comparison ignores case, and a PUBLIC synonym is written without an owner. Any other
    // synonym is written as owner.name.
    std::string text = SameText(owner, "PUBLIC")
                           ? "CREATE OR REPLACE PUBLIC SYNONYM " + OraText(*dataSet, "SYNONYM_NAME") + target
                           : "CREATE OR REPLACE SYNONYM " + DoubleSingleQuotes(owner) + "." +
                                 OraText(*dataSet, "SYNONYM_NAME") + target;
    // A synonym that points across a database link gets "@" and the link's name appended after the
    // target.
    if (!OraIsNull(*dataSet, "DB_LINK")) text += "@" + OraText(*dataSet, "DB_LINK");
    return text;
}

std::string TDBVendorOp_Oracle::GetSequenceSource(TKdExConnection& connection, const std::string& sFullSequenceName)
{
    std::string owner, name;
    SplitName(connection, sFullSequenceName, true, true, owner, name);
    // The three bounds are read through to_char, so their values come back as the server writes
    // them rather than as numbers the driver converts.
    const auto dataSet = connection.CreateResultSet_Meta(
        "select to_char(MIN_VALUE) as MIN_VALUE, to_char(MAX_VALUE) as MAX_VALUE, to_char(INCREMENT_BY) as "
        "INCREMENT_BY, CYCLE_FLAG, ORDER_FLAG, CACHE_SIZE from " +
        OraPrefix(connection) + "_SEQUENCES where SEQUENCE_OWNER=" + QuoteLiteral(owner) +
        " and SEQUENCE_NAME = " + QuoteLiteral(name));
    if (dataSet->Eof()) return {};
    // The name is written upper-cased exactly as it was passed, including its owner part when one
    // was given.
    std::string text = "CREATE SEQUENCE " + UpperCase(sFullSequenceName) + "\r\n";
    text += "  INCREMENT BY " + OraText(*dataSet, "INCREMENT_BY") + "\r\n";
    text += "  MINVALUE " + OraText(*dataSet, "MIN_VALUE") + "\r\n";
    text += "  MAXVALUE " + OraText(*dataSet, "MAX_VALUE") + "\r\n";
    // CYCLE is written only for a "Y" flag; otherwise no cycle line appears at all.
    if (OraText(*dataSet, "CYCLE_FLAG") == "Y") text += "  CYCLE\r\n";
    text += OraText(*dataSet, "ORDER_FLAG") == "Y" ? "  ORDER\r\n" : "  NOORDER\r\n";
    const int cache = OraInt(*dataSet, "CACHE_SIZE");
    // A cache size of 0 is written as NOCACHE, and any other size as CACHE followed by its number.
    text += cache != 0 ? "  CACHE " + std::to_string(cache) + "\r\n" : "  NOCACHE\r\n";
    return text;
}

std::string TDBVendorOp_Oracle::GetDatabaseLinkSource(TKdExConnection& connection, const std::string& sFullDBLinkName)
{
    std::string owner, name;
    // The link name keeps its case, and the owner is completed with the current schema.
    SplitName(connection, sFullDBLinkName, false, true, owner, name);
    const auto dataSet =
        connection.CreateResultSet("select OWNER, DB_LINK, USERNAME, HOST from " + OraPrefix(connection) +
                                       "_DB_LINKS where OWNER = " + QuoteLiteral(owner) +
                                       " and DB_LINK = " + QuoteLiteral(name),
                                   nullptr, true, false, false);
    if (dataSet->Eof()) return {};
    const std::string linkOwner = OraText(*dataSet, "OWNER");
    const std::string link = OraText(*dataSet, "DB_LINK");
    // Only an owner of exactly "PUBLIC" gives a public link; any other owner is written in front
    // of the link's name.
    std::string text = linkOwner == "PUBLIC" ? "CREATE PUBLIC DATABASE LINK " + link + "\r"
                                             : "CREATE DATABASE LINK " + linkOwner + "." + link + "\r";
    const std::string user = OraText(*dataSet, "USERNAME");
    // A link that connects as CURRENT_USER has no password to show. For a named user, the text
    // carries asterisks in place of a password.
    if (user == "CURRENT_USER")
        text += "  CONNECT TO CURRENT_USER\r";
    else if (!user.empty())
        text += "  CONNECT TO " + user + " IDENTIFIED BY ******** \r";
    const std::string host = OraText(*dataSet, "HOST");
    // The host is put between quotes as it was read, without its own quotes doubled.
    if (!host.empty()) text += "  USING '" + host + "'\r";
    return text;
}

std::string TDBVendorOp_Oracle::GetJobSource(TKdExConnection& connection, const std::string& sFullJobName)
{
    std::string owner, name;
    // Neither upper-cased nor completed: the owner and name are matched exactly as the caller
    // wrote them.
    SplitName(connection, sFullJobName, false, false, owner, name);
    const auto dataSet = connection.CreateResultSet(SelectList({"JOB_CREATOR",
                                                                "OWNER",
                                                                "CLIENT_ID",
                                                                "JOB_NAME",
                                                                "COMMENTS",
                                                                "FLAGS",
                                                                "GLOBAL_UID",
                                                                "PROGRAM_OWNER",
                                                                "PROGRAM_NAME",
                                                                "JOB_TYPE",
                                                                "JOB_ACTION",
                                                                "NUMBER_OF_ARGUMENTS",
                                                                "SCHEDULE_OWNER",
                                                                "SCHEDULE_NAME",
                                                                "TO_CHAR(START_DATE) as START_DATE",
                                                                "REPEAT_INTERVAL",
                                                                "TO_CHAR(END_DATE) as END_DATE",
                                                                "JOB_CLASS",
                                                                "ENABLED",
                                                                "AUTO_DROP",
                                                                "RESTARTABLE",
                                                                "STATE",
                                                                "JOB_PRIORITY",
                                                                "RUN_COUNT",
                                                                "MAX_RUNS",
                                                                "FAILURE_COUNT",
                                                                "MAX_FAILURES",
                                                                "RETRY_COUNT",
                                                                "LAST_START_DATE",
                                                                "LAST_RUN_DURATION",
                                                                "NEXT_RUN_DATE",
                                                                "SCHEDULE_LIMIT",
                                                                "MAX_RUN_DURATION",
                                                                "LOGGING_LEVEL",
                                                                "STOP_ON_WINDOW_CLOSE",
                                                                "INSTANCE_STICKINESS",
                                                                "SYSTEM",
                                                                "JOB_WEIGHT",
                                                                "NLS_ENV",
                                                                "SOURCE",
                                                                "DESTINATION",
                                                                "JOB_SUBNAME",
                                                                "SCHEDULE_TYPE",
                                                                "EVENT_QUEUE_OWNER",
                                                                "EVENT_QUEUE_NAME",
                                                                "EVENT_QUEUE_AGENT",
                                                                "EVENT_CONDITION",
                                                                "EVENT_RULE",
                                                                "RAISE_EVENTS"}) +
                                                        OraPrefix(connection) + "_SCHEDULER_JOBS where   OWNER = " +
                                                        QuoteLiteral(owner) + "  and JOB_NAME = " + QuoteLiteral(name),
                                                    nullptr, true, false, false);
    if (dataSet->Eof()) return {};
    const TDataSet& r = *dataSet;
    // Only some of the columns selected above go into the text. Dates arrive as TO_CHAR text,
    // numbers and booleans are written bare, and a program or schedule name is written with its
    // owner when the owner is known.
    const std::string params =
        SchedulerParam("job_name", OraText(r, "OWNER") + "." + OraText(r, "JOB_NAME")) +
        SchedulerParam("job_type", OraText(r, "JOB_TYPE")) + SchedulerParam("job_action", OraText(r, "JOB_ACTION")) +
        SchedulerParam("number_of_arguments", OraText(r, "NUMBER_OF_ARGUMENTS"), true) +
        SchedulerParam("job_class", OraText(r, "JOB_CLASS")) +
        SchedulerParam("program_name", OwnedName(OraText(r, "PROGRAM_OWNER"), OraText(r, "PROGRAM_NAME"))) +
        SchedulerParam("start_date", OraText(r, "START_DATE")) +
        SchedulerParam("event_condition", OraText(r, "EVENT_CONDITION")) +
        SchedulerParam("repeat_interval", OraText(r, "REPEAT_INTERVAL")) +
        SchedulerParam("schedule_name", OwnedName(OraText(r, "SCHEDULE_OWNER"), OraText(r, "SCHEDULE_NAME"))) +
        SchedulerParam("end_date", OraText(r, "END_DATE")) + SchedulerParam("comments", OraText(r, "COMMENTS")) +
        SchedulerParam("enabled", OraText(r, "ENABLED"), true) +
        SchedulerParam("auto_drop", OraText(r, "AUTO_DROP"), true);
    return SchedulerBlock("CREATE_JOB", params);
}

std::string TDBVendorOp_Oracle::GetProgramSource(TKdExConnection& connection, const std::string& sFullProgramName)
{
    std::string owner, name;
    // As for jobs, the name is matched exactly as written and the owner is not completed.
    SplitName(connection, sFullProgramName, false, false, owner, name);
    const auto dataSet = connection.CreateResultSet(
        "select   OWNER   , PROGRAM_NAME   , PROGRAM_TYPE   , PROGRAM_ACTION   , NUMBER_OF_ARGUMENTS   , ENABLED   "
        ", COMMENTS from   " +
            OraPrefix(connection) + "_SCHEDULER_PROGRAMS where   OWNER = " + QuoteLiteral(owner) +
            "  and PROGRAM_NAME = " + QuoteLiteral(name),
        nullptr, true, false, false);
    if (dataSet->Eof()) return {};
    const TDataSet& r = *dataSet;
    const std::string params = SchedulerParam("program_name", OraText(r, "OWNER") + "." + OraText(r, "PROGRAM_NAME")) +
                               SchedulerParam("program_type", OraText(r, "PROGRAM_TYPE")) +
                               SchedulerParam("program_action", OraText(r, "PROGRAM_ACTION")) +
                               SchedulerParam("number_of_arguments", OraText(r, "NUMBER_OF_ARGUMENTS"), true) +
                               SchedulerParam("enabled", OraText(r, "ENABLED"), true) +
                               SchedulerParam("comments", OraText(r, "COMMENTS"));
    return SchedulerBlock("CREATE_PROGRAM", params);
}

std::string TDBVendorOp_Oracle::GetScheduleSource(TKdExConnection& connection, const std::string& sFullScheduleName)
{
    std::string owner, name;
    SplitName(connection, sFullScheduleName, false, false, owner, name);
    const auto dataSet = connection.CreateResultSet(
        "select   OWNER   , schedule_name   , TO_CHAR(start_date) as start_date   , repeat_interval   , "
        "TO_CHAR(end_date) as end_date   , comments from   " +
            OraPrefix(connection) + "_SCHEDULER_SCHEDULES where   OWNER = " + QuoteLiteral(owner) +
            "  and schedule_name = " + QuoteLiteral(name),
        nullptr, true, false, false);
    if (dataSet->Eof()) return {};
    const TDataSet& r = *dataSet;
    // The columns are read in the lower case the select list names them in.
    const std::string params =
        SchedulerParam("schedule_name", OraText(r, "OWNER") + "." + OraText(r, "schedule_name")) +
        SchedulerParam("start_date", OraText(r, "start_date")) +
        SchedulerParam("repeat_interval", OraText(r, "repeat_interval")) +
        SchedulerParam("end_date", OraText(r, "end_date")) + SchedulerParam("comments", OraText(r, "comments"));
    return SchedulerBlock("CREATE_SCHEDULE", params);
}

std::string TDBVendorOp_Oracle::GetWindowSource(TKdExConnection& connection, const std::string& sFullWindowName)
{
    std::string owner, name;
    SplitName(connection, sFullWindowName, false, false, owner, name);
    // The where clause compares the given owner with 'SYS', so rows come back only when the caller
    // names SYS as the owner.
    const auto dataSet = connection.CreateResultSet(
        SelectList({"WINDOW_NAME", "RESOURCE_PLAN", "SCHEDULE_OWNER", "SCHEDULE_NAME", "START_DATE", "REPEAT_INTERVAL",
                    "END_DATE", "TO_CHAR(DURATION) as DURATION", "WINDOW_PRIORITY", "NEXT_START_DATE",
                    "LAST_START_DATE", "ENABLED", "ACTIVE", "COMMENTS"}) +
            OraPrefix(connection) + "_SCHEDULER_WINDOWS where   'SYS' = " + QuoteLiteral(owner) +
            "  and WINDOW_NAME = " + QuoteLiteral(name),
        nullptr, true, false, false);
    if (dataSet->Eof()) return {};
    const TDataSet& r = *dataSet;
    // The window is always written under SYS, which matches the only owner the query accepts.
    std::string params = SchedulerParam("window_name", "SYS." + OraText(r, "WINDOW_NAME")) +
                         SchedulerParam("resource_plan", OraText(r, "RESOURCE_PLAN"));
    const std::string schedule = OraText(r, "SCHEDULE_NAME");
    // A window either uses a named schedule or carries its own start, interval and end, never
    // both.
    if (!schedule.empty()) {
        params += SchedulerParam("schedule_name", OwnedName(OraText(r, "SCHEDULE_OWNER"), schedule));
    } else {
        for (const char* column : {"start_date", "repeat_interval", "end_date"}) {
            // The columns are read by the upper-cased names of the parameters, for example
            // START_DATE for start_date.
            const std::string value = OraText(r, UpperCase(column));
            // An empty value is written as an explicit null rather than left out, unlike
            // SchedulerParam, which would drop the line.
            params += value.empty() ? "    " + std::string(column) + " => null, \r" : SchedulerParam(column, value);
        }
    }
    params += SchedulerParam("duration", OraText(r, "DURATION")) +
              SchedulerParam("window_priority", OraText(r, "WINDOW_PRIORITY")) +
              SchedulerParam("comments", OraText(r, "COMMENTS"));
    // Duration, priority and comments come after the schedule part; SchedulerBlock then removes
    // the comma of whichever line comes last.
    return SchedulerBlock("CREATE_WINDOW", params);
}

} // namespace kdn2
