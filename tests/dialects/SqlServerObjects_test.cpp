// The SQL Server dialect's procedures, foreign keys, constraints, triggers, object and administration lists and
// object properties over scripted servers, with the exact statements sent and their fallbacks.
#include <gtest/gtest.h>

#include "dialects/SqlServerSupport.h"
#include "support/ErrorOf.h"

namespace kdn2::test {
namespace {

// Sent to resolve the current schema when a name comes without one.
const std::string kObjectsCurrentSchema = "select SCHEMA_NAME() as SchemaName";

// Uses named parameters :sSchemaName and :sProcName rather than spliced literals. The union puts a
// "(Result)" row at ordinal -1, so the order by places the return type before the real parameters.
const std::string kParameters =
    "select '(Result)' as COLUMN_NAME, DATA_TYPE, -1 as ORDINAL_POSITION from INFORMATION_SCHEMA.ROUTINES where "
    "SPECIFIC_SCHEMA = :sSchemaName and SPECIFIC_NAME = :sProcName union select COLUMN_NAME, DATA_TYPE, "
    "ORDINAL_POSITION from INFORMATION_SCHEMA.ROUTINE_COLUMNS where TABLE_SCHEMA = :sSchemaName and TABLE_NAME = "
    ":sProcName order by ORDINAL_POSITION ";

// The where text is spliced between the joins and the order by. An empty string gives the
// unfiltered list, with the CRLF around it kept.
std::string ForeignKeys(const std::string& where)
{
    return "select\r\n  REFS.*\r\n  , RC.TABLE_CATALOG\r\n  , RC.TABLE_SCHEMA\r\n  , RC.TABLE_NAME\r\n"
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
           "    and UC.ORDINAL_POSITION  = RC.ORDINAL_POSITION\r\n" +
           where +
           "\r\norder by \r\n  RC.TABLE_SCHEMA \r\n  , RC.TABLE_NAME \r\n  , REFS.CONSTRAINT_NAME \r\n"
           "  , RC.ORDINAL_POSITION ";
}

// Schema and table are spliced as quoted literals. CONSTRAINT_TYPE_POS ranks PK as 1, UQ as 2 and
// checks as 3, so the list comes back as keys, then unique constraints, then checks. Within each
// group rows are ordered by name and column position.
std::string Constraints(const std::string& schema, const std::string& table)
{
    return "select \r\n  S.name as SCHEMA_NAME \r\n  , T.name as TABLE_NAME \r\n  , KC.name as CONSTRAINT_NAME \r\n"
           "  , KC.type as CONSTRAINT_TYPE \r\n"
           "  , case KC.type when 'PK' then 1 when 'UQ' then 2 else 3 end as CONSTRAINT_TYPE_POS \r\n"
           "  , IC.key_ordinal as POSITION \r\n  , C.name as COLUMN_NAME \r\n  , null as DEFINITION \r\n"
           "from \r\n  sys.schemas S \r\n  inner join sys.tables T \r\n    on T.schema_id = S.schema_id \r\n"
           "  inner join sys.key_constraints KC \r\n    on T.object_id = KC.parent_object_id \r\n"
           "  inner join sys.index_columns IC \r\n    on KC.parent_object_id = IC.object_id \r\n"
           "    and KC.unique_index_id = IC.index_id \r\n  inner join sys.columns C \r\n"
           "    on C.object_id = IC.object_id \r\n    and C.column_id = IC.column_id \r\n"
           "where \r\n  S.name = '" +
           schema + "' \r\n  and T.name = '" + table +
           "' \r\n  and KC.type in ('PK', 'UQ') \r\nunion all \r\n"
           "select \r\n  S.name as SCHEMA_NAME \r\n  , T.name as TABLE_NAME \r\n  , CC.name as CONSTRAINT_NAME \r\n"
           "  , 'CK' as CONSTRAINT_TYPE \r\n  , 3 as CONSTRAINT_TYPE_POS \r\n  , null as POSITION \r\n"
           "  , null as COLUMN_NAME \r\n  , CC.definition as DEFINITION \r\nfrom \r\n  sys.schemas S \r\n"
           "  inner join sys.tables T \r\n    on T.schema_id = S.schema_id \r\n"
           "  inner join sys.check_constraints CC \r\n    on CC.parent_object_id = T.object_id \r\n"
           "where \r\n  S.name = '" +
           schema + "' \r\n  and T.name = '" + table +
           "' \r\norder by \r\n  CONSTRAINT_TYPE_POS \r\n  , CONSTRAINT_NAME \r\n  , POSITION ";
}

// EVENT_MANIPULATION joins three slots, insert, update and delete, with commas. An absent event
// leaves its slot empty: for example, "INSERT,," or ",UPDATE,DELETE".
std::string Triggers(const std::string& schema, const std::string& table)
{
    return "select \r\n  TBSC.name as TRIGGER_SCHEMA \r\n  , TR.name as TRIGGER_NAME \r\n"
           "  , 'STATEMENT' as ACTION_ORIENTATION \r\n"
           "  , case when TR.is_instead_of_trigger <> 0 then 'INSTEAD OF' else 'AFTER' end as ACTION_TIMING \r\n"
           "  , TBSC.name as EVENT_OBJECT_SCHEMA \r\n  , TB.name as EVENT_OBJECT_TABLE \r\n"
           "  , ISNULL(EV_I.type_desc, '') + ',' + ISNULL(EV_U.type_desc, '') + ',' + ISNULL(EV_D.type_desc, '') as "
           "EVENT_MANIPULATION \r\n  , TR.is_disabled \r\nfrom \r\n  sys.triggers TR \r\n"
           "  inner join sys.objects TB \r\n    on TB.object_id = TR.parent_id \r\n"
           "  inner join sys.schemas TBSC \r\n    on TBSC.schema_id = TB.schema_id \r\n"
           "  left join sys.trigger_events EV_I \r\n    on EV_I.object_id = TR.object_id \r\n    and EV_I.type = 1 \r\n"
           "  left join sys.trigger_events EV_U \r\n    on EV_U.object_id = TR.object_id \r\n    and EV_U.type = 2 \r\n"
           "  left join sys.trigger_events EV_D \r\n    on EV_D.object_id = TR.object_id \r\n    and EV_D.type = 3 \r\n"
           "where \r\n  TR.parent_class = 1 \r\n  and TBSC.name = '" +
           schema + "' \r\n  and TB.name = '" + table + "' ";
}

// Each of the four unioned parts gets its own schema filter, but only when filterValue is
// non-empty. Callers pass the value already escaped, as in "it''s".
std::string Objects(const std::string& filterValue)
{
    // Returns "" for an empty filter, otherwise " and COLUMN = 'value'".
    const auto f = [&](const char* column) {
        return filterValue.empty() ? std::string() : std::string(" and ") + column + " = '" + filterValue + "'";
    };
    return "select DOMAIN_SCHEMA as SCHEMA_NAME, DOMAIN_NAME as OBJECT_NAME, 'DOMAIN' as OBJECT_TYPE from "
           "INFORMATION_SCHEMA.DOMAINS where DOMAIN_CATALOG = db_name()" +
           f("DOMAIN_SCHEMA") +
           "\r\nunion all select SPECIFIC_SCHEMA, SPECIFIC_NAME, 'PARAMETER' from INFORMATION_SCHEMA.PARAMETERS where "
           "SPECIFIC_CATALOG = db_name()" +
           f("SPECIFIC_SCHEMA") +
           "\r\nunion all select CONSTRAINT_SCHEMA, CONSTRAINT_NAME, 'DOMAIN CONSTRAINT' from "
           "INFORMATION_SCHEMA.DOMAIN_CONSTRAINTS where CONSTRAINT_CATALOG = db_name()" +
           f("CONSTRAINT_SCHEMA") +
           "\r\nunion all select CONSTRAINT_SCHEMA, CONSTRAINT_NAME, CONSTRAINT_TYPE as OBJECT_TYPE from "
           "INFORMATION_SCHEMA.TABLE_CONSTRAINTS where CONSTRAINT_CATALOG = db_name()" +
           f("CONSTRAINT_SCHEMA") + "\r\norder by 3, 1, 2";
}

// The user and role queries split sys.database_principals on is_fixed_role. The odd spacing is
// part of the exact text the backend matches.
const std::string kUsersNew = "select name as OBJECT_NAME, 'USER' as OBJECT_TYPE          from sys.database_principals "
                              "where is_fixed_role = 0 ";
const std::string kRolesNew = "select name as OBJECT_NAME, 'DATABASE ROLE' as OBJECT_TYPE from "
                              "sys.database_principals where is_fixed_role <> 0 ";
// The server-level list. The tests script this one to fail.
const std::string kServerNew = "select name as OBJECT_NAME, type_desc as OBJECT_TYPE         from "
                               "sys.server_principals ";
// The older catalog's pair, used with version 8.00.2039: users from sysusers, logins from
// syslogins.
const std::string kUsersOld = "select name as OBJECT_NAME, 'USER' as OBJECT_TYPE from sysusers ";
const std::string kLoginsOld = "select name as OBJECT_NAME, 'LOGIN' as OBJECT_TYPE from syslogins ";

// Reads every column of the object's row from the given catalog view, filtered by schema name and
// object name.
std::string ObjectRow(const std::string& view, const std::string& schema, const std::string& name)
{
    return "select\r\n  t.* \r\nfrom\r\n  " + view +
           " t \r\n  inner join sys.schemas s \r\n    on s.schema_id = t.schema_id\r\nwhere\r\n  s.name = '" + schema +
           "'\r\n  and t.name = '" + name + "'";
}

// minor_id = 0 keeps properties of the object itself and leaves out those on its columns. Results
// are ordered by property name.
std::string ExtendedProperties(const std::string& schema, const std::string& name)
{
    return "select\r\n  ep.name as \"property_name\"\r\n  , ep.VALUE as \"property_value\"\r\nfrom\r\n"
           "  sys.extended_properties ep\r\n  inner join sys.objects t\r\n    on t.object_id = ep.major_id\r\n"
           "  inner join sys.schemas s\r\n    on s.schema_id = t.schema_id\r\nwhere\r\n  ep.minor_id = 0\r\n"
           "  AND s.name = '" +
           schema + "' \r\n    AND t.name = '" + name + "' \r\norder by\r\n  ep.name";
}

// Column order for the scripted foreign-key rows. It must match the field order of the row lambda
// below.
const std::vector<std::string> kFkFields = {"CONSTRAINT_NAME",
                                            "DELETE_RULE",
                                            "UPDATE_RULE",
                                            "TABLE_SCHEMA",
                                            "TABLE_NAME",
                                            "COLUMN_NAME",
                                            "REFERENCED_TABLE_SCHEMA",
                                            "REFERENCED_TABLE_NAME",
                                            "REFERENCED_COLUMN_NAME"};

// Adds nothing of its own.
class SqlServerObjects : public SqlServerFixture {};

// ---- Procedures ----

TEST_F(SqlServerObjects, ProcedureGroupNumbersAreCut)
{
    // On the ODBC road the procedure list comes from the ProcLists callback alone.
    Server("15.0.2000", Road::Odbc);
    // The provider names carry a ";n" group number. In one, the bracketed name holds a space. Each
    // key comes back requoted as [schema].[name] with the suffix cut: for example, "[dbo].[Get
    // Rows;2]" becomes "[dbo].[Get Rows]".
    backend->ProcLists = [](const std::string&) {
        auto list = std::make_unique<TProcList>();
        list->AddProcInfo("dbo.usp_Load;1", "dbo", "usp_Load;1", "", ptProcedure, true, "", "");
        list->AddProcInfo("[dbo].[Get Rows;2]", "dbo", "Get Rows;2", "", ptFunction, true, "int", "");
        list->AddProcInfo("dbo.plain", "dbo", "plain", "", ptProcedure, false, "", "");
        return list;
    };
    const auto list = dialect.CreateProcedureList(conn, "dbo");
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->Key(0), "[dbo].[usp_Load]");
    EXPECT_EQ(list->GetProcInfo(0).ProcName, "usp_Load");
    EXPECT_EQ(list->GetProcInfo(0).SchemaName, "dbo");
    EXPECT_EQ(list->Key(1), "[dbo].[Get Rows]");
    EXPECT_EQ(list->GetProcInfo(1).ProcType, ptFunction);
    EXPECT_EQ(list->GetProcInfo(1).ReturnTypeName, "int");
    EXPECT_EQ(list->GetProcInfo(2).ProcName, "plain");
    EXPECT_FALSE(list->GetProcInfo(2).Valid);
    // No SQL is sent for the procedure list.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SqlServerObjects, ProcedureParametersFromTheCatalogWhenTheProviderHasNone)
{
    Server("15.0.2000", Road::Odbc);
    // The catalog query is sent here, because no provider list is scripted for parameters.
    backend->OnRows(kParameters, {"COLUMN_NAME", "DATA_TYPE", "ORDINAL_POSITION"},
                    {{S("(Result)"), S("int"), I(-1)}, {S("@from"), S("datetime"), I(1)}});
    const auto list = dialect.CreateProcedureParameterList(conn, "dbo.usp_Load", "");
    EXPECT_EQ(Sent(), TStringList{kParameters});
    const TScriptCall* call = CallOf(kParameters);
    // "dbo.usp_Load" is split into its schema and name, which are bound by parameter name, not
    // spliced into the text.
    EXPECT_EQ(call->ParamNames, (std::vector<std::string>{"sSchemaName", "sProcName"}));
    EXPECT_EQ(*call->Named("sSchemaName"), S("dbo"));
    EXPECT_EQ(*call->Named("sProcName"), S("usp_Load"));
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetParamInfo(0).FieldName, "(Result)");
    // The row at ordinal -1 becomes the return value, and the rest are inputs. "datetime" maps to
    // ftDateTime.
    EXPECT_EQ(list->GetParamInfo(0).Direction, pdReturnValue);
    EXPECT_EQ(list->GetParamInfo(0).FieldTypeName, "int");
    EXPECT_EQ(list->GetParamInfo(1).Direction, pdInput);
    EXPECT_EQ(list->GetParamInfo(1).FieldType, ftDateTime);
}

// ---- Foreign keys ----

TEST_F(SqlServerObjects, ForeignKeysGroupByNameSchemaAndTable)
{
    Server("15.0.2000");
    // The row lambda pads the referenced schema and table, as "dbo " and " P", and the expected
    // values show them trimmed. UPDATE_RULE is always NO ACTION here and comes back empty.
    const auto row = [](const char* name, const char* del, const char* schema, const char* table, const char* column,
                        const char* refColumn) {
        return std::vector<TVariant>{S(name),   S(del),    S("NO ACTION"), S(schema),   S(table),
                                     S(column), S("dbo "), S(" P"),        S(refColumn)};
    };
    // The two " FK_A " rows trim to the same name in dbo.T, so they merge into one key with
    // columns A1,A2 referencing B1,B2. Four rows give three keys.
    backend->OnRows(ForeignKeys(""), kFkFields,
                    {row(" FK_A ", "CASCADE", "dbo", "T", "A1", "B1"), row(" FK_A ", "CASCADE", "dbo", "T", "A2", "B2"),
                     // The same name in another schema is another key.
                     row("FK_A", "NO ACTION", "sales", "T", "X", "B1"),
                     row("FK_B", "SET NULL", "sales", "T", "Y", "B1")});
    const auto list = dialect.CreateFkList(conn, "", "");
    EXPECT_EQ(Sent(), TStringList{ForeignKeys("")});
    ASSERT_EQ(list->Count(), 3);
    const TFKInfo& a = list->GetFkInfo(0);
    EXPECT_EQ(a.FkName, "FK_A");
    EXPECT_EQ(a.FkColumns, "A1,A2");
    EXPECT_EQ(a.PkColumns, "B1,B2");
    EXPECT_EQ(a.PkSchemaName, "dbo");
    EXPECT_EQ(a.PkTableName, "P");
    EXPECT_EQ(a.FkSchemaName, "dbo");
    EXPECT_EQ(a.DeleteRule, "CASCADE");
    // "NO ACTION" is reported as an empty rule, while "CASCADE" and "SET NULL" are kept.
    EXPECT_EQ(a.UpdateRule, "");
    EXPECT_EQ(list->GetFkInfo(1).FkSchemaName, "sales");
    EXPECT_EQ(list->GetFkInfo(1).FkColumns, "X");
    EXPECT_EQ(list->GetFkInfo(1).DeleteRule, "");
    EXPECT_EQ(list->GetFkInfo(2).DeleteRule, "SET NULL");
}

TEST_F(SqlServerObjects, ForeignKeyFiltersAndFallback)
{
    // The referenced-table filter carries its own "where". The referencing-table filter gets
    // "where " only when it stands alone, and the two are joined by " and " when both are given.
    const std::string pk = "where  UC.TABLE_SCHEMA = 'dbo' and UC.TABLE_NAME = 'P' ";
    const std::string fk = " RC.TABLE_SCHEMA = 'sales' and RC.TABLE_NAME = 'O''Brien' ";
    struct Case {
        const char* pkName;
        const char* fkName;
        std::string where;
    } cases[] = {{"[dbo].P", "", pk},
                 {"", "sales.[O'Brien]", "where " + fk},
                 {"dbo.P", "sales.[O'Brien]", pk + " and " + fk}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Server("15.0.2000");
        backend->OnRows(ForeignKeys(c.where), kFkFields, {});
        dialect.CreateFkList(conn, c.pkName, c.fkName);
        EXPECT_EQ(Sent(), TStringList{ForeignKeys(c.where)});
    }
    // On version 8.00.2039 a failed catalog query yields an empty list. The last recorded call
    // shows the request went to the provider-side CreateFkList.
    Server("8.00.2039");
    backend->OnError(ForeignKeys(""), "denied");
    EXPECT_EQ(dialect.CreateFkList(conn, "", "")->Count(), 0);
    EXPECT_EQ(Calls().back(), "CreateFkList:/");
}

// The driver reports a missing view, a missing privilege and a syntax error alike as 42000: the server's own
// number tells them apart, and only the first two fall back to the driver's list.
TEST_F(SqlServerObjects, SyntaxOrAccessStateFallsBackOnlyForAMissingViewOrPrivilege)
{
    // Every case shares SQLSTATE 42000. Native codes 208 and 229 lead to the fallback, while 102
    // and 0 surface the server's message.
    const struct {
        int native;
        const char* message;
        bool fallsBack;
    } cases[] = {
        {208, "Invalid object name 'INFORMATION_SCHEMA.REFERENTIAL_CONSTRAINTS'.", true},
        {229, "The SELECT permission was denied on the object 'KEY_COLUMN_USAGE'.", true},
        {102, "Incorrect syntax near 'REFS'.", false},
        {0, "Communication link failure", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.native);
        Server("8.00.2039");
        // Uses On() and fills the answer directly, because the state and native code must be set
        // along with the message.
        TScriptAnswer& answer = backend->On(ForeignKeys(""));
        answer.Error = c.message;
        answer.ErrorKind = TDbErrorKind::Other;
        answer.SqlState = "42000";
        answer.NativeCode = c.native;
        if (c.fallsBack) {
            EXPECT_EQ(dialect.CreateFkList(conn, "", "")->Count(), 0);
            EXPECT_EQ(Calls().back(), "CreateFkList:/");
        } else {
            // ErrorOf returns the message of what the call throws. It must equal the scripted
            // error text unchanged.
            EXPECT_EQ(ErrorOf([&] { dialect.CreateFkList(conn, "", ""); }), c.message);
        }
    }
}

// ---- Constraints ----

TEST_F(SqlServerObjects, ConstraintsEachWithTheirOwnColumns)
{
    Server("15.0.2000");
    // Key rows carry a column and position but no definition. Check rows, below, are the reverse.
    const auto key = [](const char* name, const char* type, int pos, const char* column) {
        return std::vector<TVariant>{S("dbo"), S("T"), S(name), S(type), I(pos), S(column), kNull};
    };
    backend->OnRows(Constraints("dbo", "T"),
                    {"SCHEMA_NAME", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE", "POSITION", "COLUMN_NAME",
                     "DEFINITION"},
                    {key("PK_T", "PK", 1, "A"),
                     key("PK_T", "PK", 2, "B"),
                     key("UQ_1", "UQ", 1, "C"),
                     key("UQ_1", "UQ", 2, "D"),
                     key("UQ_2", "UQ", 1, "E"),
                     key("UQ_2", "UQ", 2, "F"),
                     {S("dbo"), S("T"), S("CK_Qty"), S("CK"), kNull, kNull, S("([Qty]>(0))")},
                     {S("dbo"), S("T"), S("CK_2"), S("CK"), kNull, kNull, S("([a]>(0)) and ([b]>(0))")}});
    // Rows with the same constraint name merge their columns in order. The two PK_T rows give
    // "A,B".
    const auto list = dialect.CreateConstraintList(conn, "dbo.T");
    EXPECT_EQ(Sent(), TStringList{Constraints("dbo", "T")});
    // PK, UQ and CK map to PRIMARY KEY, UNIQUE and CHECK. A check definition loses one pair of
    // parentheses only when that pair encloses the whole text. "([Qty]>(0))" becomes "[Qty]>(0)",
    // but "([a]>(0)) and ([b]>(0))" stays as it is, since its first "(" closes before the end.
    const std::tuple<const char*, const char*, const char*> want[] = {{"PK_T", "PRIMARY KEY", "A,B"},
                                                                      {"UQ_1", "UNIQUE", "C,D"},
                                                                      {"UQ_2", "UNIQUE", "E,F"},
                                                                      {"CK_Qty", "CHECK", "[Qty]>(0)"},
                                                                      {"CK_2", "CHECK", "([a]>(0)) and ([b]>(0))"}};
    ASSERT_EQ(list->Count(), 5);
    for (int i = 0; i < 5; ++i) {
        const TConstraintInfo& c = list->GetConstraintInfo(i);
        EXPECT_EQ(c.ConstraintName, std::get<0>(want[i]));
        EXPECT_EQ(c.ConstraintType, std::get<1>(want[i]));
        EXPECT_EQ(c.ConstraintContents, std::get<2>(want[i]));
        EXPECT_EQ(c.ConstraintSchemaName, "dbo");
        EXPECT_EQ(c.ConstraintTableName, "T");
    }

    // On the old version a failed query gives an empty list. The fallback call is recorded with
    // the table name it was given.
    Server("8.00.2039");
    backend->OnError(Constraints("dbo", "T"), "Invalid object name 'sys.schemas'.");
    EXPECT_EQ(dialect.CreateConstraintList(conn, "dbo.T")->Count(), 0);
    EXPECT_EQ(Calls().back(), "CreateConstraintList:dbo.T");
}

// ---- Triggers ----

TEST_F(SqlServerObjects, Triggers)
{
    Server("15.0.2000");
    // The comma-joined slots set the event flags: "INSERT,," sets only UseInsert, and
    // ",UPDATE,DELETE" sets update and delete.
    backend->OnRows(Triggers("dbo", "T"),
                    {"TRIGGER_SCHEMA", "TRIGGER_NAME", "ACTION_ORIENTATION", "ACTION_TIMING", "EVENT_OBJECT_SCHEMA",
                     "EVENT_OBJECT_TABLE", "EVENT_MANIPULATION", "is_disabled"},
                    {{S("dbo"), S("trI"), S("STATEMENT"), S("INSTEAD OF"), S("dbo"), S("T"), S("INSERT,,"), B(true)},
                     {S("dbo"), S("trU"), S("STATEMENT"), S("AFTER"), S("dbo"), S("T"), S(",UPDATE,DELETE"),
                      B(false)}});
    const auto list = dialect.CreateTriggerList(conn, "dbo.T");
    EXPECT_EQ(Sent(), TStringList{Triggers("dbo", "T")});
    ASSERT_EQ(list->Count(), 2);
    const TTriggerInfo& i = list->GetTriggerInfo(0);
    EXPECT_EQ(list->Key(0), "[dbo].[trI]");
    EXPECT_TRUE(i.UseInsert);
    EXPECT_FALSE(i.UseUpdate);
    EXPECT_FALSE(i.UseDelete);
    EXPECT_EQ(i.Timing, ttInsteadOf);
    // is_disabled is true, yet Enabled stays true and EnabledSupport is false, so the column's
    // value is not used.
    EXPECT_TRUE(i.Enabled) << "the disabled state is not reported";
    EXPECT_FALSE(i.EnabledSupport);
    EXPECT_EQ(i.TargetTableName, "T");
    const TTriggerInfo& u = list->GetTriggerInfo(1);
    EXPECT_EQ(u.Timing, ttAfterStatement);
    EXPECT_TRUE(u.UseUpdate && u.UseDelete && !u.UseInsert);

    // On the old version a failed trigger query yields an empty list rather than an error.
    Server("8.00.2039");
    backend->OnError(Triggers("dbo", "T"), "Invalid object name 'sys.triggers'.");
    EXPECT_EQ(dialect.CreateTriggerList(conn, "dbo.T")->Count(), 0);
}

// ---- Object and administration lists ----

TEST_F(SqlServerObjects, ObjectList)
{
    // An empty schema drops all four filters. "it's" must be sent with its quote doubled.
    for (const std::string schema : {"", "dbo", "it's"}) {
        SCOPED_TRACE(schema);
        Server("15.0.2000");
        const std::string sql = Objects(schema == "it's" ? "it''s" : schema);
        backend->OnRows(sql, {"SCHEMA_NAME", "OBJECT_NAME", "OBJECT_TYPE"},
                        {{S("dbo"), S("Phone"), S("DOMAIN")}, {S("dbo"), S("PK_T"), S("PRIMARY KEY")}});
        // Keys come back bracketed as [schema].[name], and no comment is filled in.
        const auto list = dialect.CreateObjectList(conn, schema);
        EXPECT_EQ(Sent(), TStringList{sql});
        ASSERT_EQ(list->Count(), 2);
        EXPECT_EQ(list->Key(0), "[dbo].[Phone]");
        EXPECT_EQ(list->GetObjectInfo(1).ObjectTypeName, "PRIMARY KEY");
        EXPECT_EQ(list->GetObjectInfo(1).Comment, "");
    }
}

TEST_F(SqlServerObjects, AdministrationListsSkipWhatTheUserMayNotRead)
{
    Server("15.0.2000");
    backend->OnRows(kUsersNew, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("app"), S("USER")}});
    backend->OnRows(kRolesNew, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("db_owner"), S("DATABASE ROLE")}});
    // The server-principals query fails, but the rows already read from the first two queries are
    // kept and nothing is thrown.
    backend->OnError(kServerNew, "VIEW SERVER STATE permission was denied");
    auto list = dialect.CreateAdminObjectList(conn);
    EXPECT_EQ(Sent(), (TStringList{kUsersNew, kRolesNew, kServerNew}));
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetObjectInfo(1).ObjectTypeName, "DATABASE ROLE");
    EXPECT_EQ(list->GetObjectInfo(1).SchemaName, "");

    // The older catalog sends only the sysusers and syslogins queries, and never the server-level
    // one.
    Server("8.00.2039");
    backend->OnRows(kUsersOld, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("dbo"), S("USER")}});
    backend->OnRows(kLoginsOld, {"OBJECT_NAME", "OBJECT_TYPE"}, {{S("sa"), S("LOGIN")}});
    list = dialect.CreateAdminObjectList(conn);
    EXPECT_EQ(Sent(), (TStringList{kUsersOld, kLoginsOld}));
    ASSERT_EQ(list->Count(), 2);
    // Administration objects have no schema, so the key is the bare name.
    EXPECT_EQ(list->Key(1), "sa");
}

// ---- Object properties ----

TEST_F(SqlServerObjects, PropertiesOfTablesViewsAndSynonyms)
{
    // Each object type reads its own catalog view: procedures from sys.procedures, sequences from
    // sys.all_objects, views from sys.all_views.
    const std::pair<const char*, const char*> views[] = {{"TABLE", "sys.tables"},
                                                         {"VIEW", "sys.all_views"},
                                                         {"SYNONYM", "sys.synonyms"},
                                                         {"PROCEDURE", "sys.procedures"},
                                                         {"SEQUENCE", "sys.all_objects"}};
    for (const auto& [type, view] : views) {
        SCOPED_TRACE(type);
        Server("15.0.2000");
        backend->OnRows(ObjectRow(view, "dbo", "Orders"), {"name", "object_id", "create_date"},
                        {{S("Orders"), I(42), kNull}});
        backend->OnRows(ExtendedProperties("dbo", "Orders"), {"property_name", "property_value"},
                        {{S("MS_Description"), S("受注")}});
        // The attribute row is listed first as name=value in column order, with NULL shown as an
        // empty value. The extended properties follow in the same form.
        EXPECT_EQ(dialect.CreateExtendPropertyList(conn, "dbo.Orders", type),
                  (TStringList{"name=Orders", "object_id=42", "create_date=", "MS_Description=受注"}));
        EXPECT_EQ(Sent(), (TStringList{ObjectRow(view, "dbo", "Orders"), ExtendedProperties("dbo", "Orders")}));
    }
    // An object not found still names its fields; failing extended properties are left out.
    Server("15.0.2000");
    // "Gone" has no schema, so the current schema is fetched first and dbo is used.
    backend->OnRows(kObjectsCurrentSchema, {"SchemaName"}, {{S("dbo")}});
    backend->OnRows(ObjectRow("sys.tables", "dbo", "Gone"), {"name", "object_id"}, {});
    backend->OnError(ExtendedProperties("dbo", "Gone"), "denied");
    // With no row found, each column still appears with an empty value. The failed
    // extended-property query adds nothing and is not reported.
    EXPECT_EQ(dialect.CreateExtendPropertyList(conn, "Gone", "TABLE"), (TStringList{"name=", "object_id="}));
    // The attribute query's failure reaches the caller.
    Server("15.0.2000");
    backend->OnError(ObjectRow("sys.tables", "dbo", "T"), "denied");
    // A failure of the attribute query itself is thrown to the caller.
    EXPECT_THROW(dialect.CreateExtendPropertyList(conn, "dbo.T", "TABLE"), Exception);
}

TEST_F(SqlServerObjects, PropertiesOfUsersAndLoginsLeaveOutThePassword)
{
    for (const char* type : {"USER", "LOGIN"}) {
        SCOPED_TRACE(type);
        Server("15.0.2000");
        backend->OnRows(kObjectsCurrentSchema, {"SchemaName"}, {{S("dbo")}});
        // USER reads sysusers and LOGIN reads syslogins. The name is spliced with its quote
        // doubled.
        const std::string sql = std::string("select * from ") +
                                (type == std::string("USER") ? "sysusers" : "syslogins") + " where name = 'o''neil' ";
        backend->OnRows(sql, {"name", "password", "createdate"}, {{S("o'neil"), S("0x0200AB"), S("2024-01-01")}});
        backend->OnRows(ExtendedProperties("dbo", "o''neil"), {"property_name", "property_value"}, {});
        // The password column is dropped, and the other columns stay in their order.
        EXPECT_EQ(dialect.CreateExtendPropertyList(conn, "o'neil", type),
                  (TStringList{"name=o'neil", "createdate=2024-01-01"}));
        // Both types first ask for the current schema. The extended-property query also uses the
        // escaped name "o''neil".
        EXPECT_EQ(Sent(), (TStringList{kObjectsCurrentSchema, sql, ExtendedProperties("dbo", "o''neil")}));
    }
    // The old catalog reads sysobjects as dbo's and has no extended properties.
    Server("8.00.2039");
    // The old-catalog query has 'dbo'='dbo' in place of a schema filter. No extended-property
    // query follows it.
    const std::string old = "select\r\n  * \r\nfrom\r\n  sysobjects \r\nwhere\r\n  'dbo'='dbo'\r\n  and name = 'T'";
    backend->OnRows(old, {"name", "id"}, {{S("T"), I(7)}});
    EXPECT_EQ(dialect.CreateExtendPropertyList(conn, "T", "TABLE"), (TStringList{"name=T", "id=7"}));
    EXPECT_EQ(Sent(), TStringList{old});
}

} // namespace
} // namespace kdn2::test
