// Oracle stored procedures and functions, standalone and in packages, and the parameters of one of them.
#include <exception>
#include <string>

#include "connection/uKdExConnection.h"
#include "platform/uGccRestrict.h"
#include "dbaccess/uDataSet.h"
#include "dialects/uDBVendorOp_Oracle.h"
#include "dialects/uDBVendorOp_OracleRows.h"
#include "dialects/uDialectSupport.h"

namespace kdn2 {

namespace {

// The DEFAULTED column: from version 11 the view has it, before every parameter is required.
std::string DefaultedColumn(int nMajor) { return nMajor <= 10 ? "  , 'N' as DEFAULTED " : "  , DEFAULTED "; }

} // namespace

KDN2_GCC_RESTRICT_OFF
std::unique_ptr<TProcList> TDBVendorOp_Oracle::CreateProcedureList(TKdExConnection& connection,
                                                                   const std::string& sSchema)
{
    // Any failure other than a catalogue error escapes; a catalogue error is either rethrown or
    // handed to the driver's own list in the handler below.
    try {
        const std::string p = OraPrefix(connection);
        const bool bSchema = !sSchema.empty();
        // Argument rows get ORDER_TAG 0, objects 1 and package members 2. An argument row counts
        // when it is at DATA_LEVEL 0 and is either the first argument (SEQUENCE 1) or a row
        // without a type. POSITION 0 marks a function's return, so that row names the type as
        // FUNCTION and gives RESULT_TYPE. For example, a function F(x number) returning date
        // yields one row: FUNCTION, result DATE.
        std::string sql =
            "select * from ( select distinct   A.OWNER as SCHEMA_NAME   , case when A.PACKAGE_NAME is not null     "
            "then A.PACKAGE_NAME     else A.OBJECT_NAME     end as OBJECT_NAME   , case when A.PACKAGE_NAME is not "
            "null     then A.OBJECT_NAME     else null     end as SUB_OBJECT_NAME   , case     when A.POSITION = 0     "
            "then 'FUNCTION'     else 'PROCEDURE'     end as OBJECT_TYPE   , 1 as VALID   , case     when A.POSITION "
            "= 0     then A.DATA_TYPE     else null     end as RESULT_TYPE   , 0 as ORDER_TAG   , OVERLOAD as "
            "OVERLOAD from   " +
            p + "_ARGUMENTS A where   A.DATA_LEVEL = 0   and (A.SEQUENCE = 1 or A.DATA_TYPE is null) ";
        // Each branch compares with the same :pSchemaName, bound once below.
        if (bSchema) sql += "  and A.OWNER = :pSchemaName ";
        sql +=
            "union all select   O.OWNER   , O.OBJECT_NAME   , NULL   , O.OBJECT_TYPE   , case     when O.STATUS = "
            "'VALID'     then 1     else 0     end as VALID   , NULL   , 1 as ORDER_TAG   , NULL as OVERLOAD from   " +
            p + "_OBJECTS O where   O.OBJECT_TYPE in ('FUNCTION', 'PROCEDURE') ";
        if (bSchema) sql += "  and O.OWNER = :pSchemaName ";
        // The _PROCEDURES branch is only added from version 11, so earlier servers list package
        // members only from the argument rows.
        if (GetRDBMSMajorVersionNo(connection) >= 11) {
            sql += "union all select   P.OWNER   , P.OBJECT_NAME   , P.PROCEDURE_NAME   , P.OBJECT_TYPE   , 1   , null "
                   "  , 2   , P.OVERLOAD from   " +
                   p + "_PROCEDURES P where   P.OBJECT_TYPE = 'PACKAGE'   and P.PROCEDURE_NAME is not null ";
            if (bSchema) sql += "  and P.OWNER = :pSchemaName ";
        }
        // Sorting by ORDER_TAG within one name puts the argument row first, which is the only one
        // with a result type and overload. Overloads of one member share a name, so only the
        // lowest OVERLOAD survives the skip below.
        sql += ") A order by   SCHEMA_NAME, OBJECT_NAME, SUB_OBJECT_NAME, ORDER_TAG, OVERLOAD ";

        auto list = std::make_unique<TProcList>(false);
        TKdExParameters params;
        // The parameter is added even when sSchema is empty and the text has no :pSchemaName.
        OraAddParam(params, "pSchemaName", sSchema);
        const auto dataSet = connection.CreateResultSet_Meta(sql, &params);
        std::string previous;
        for (; !dataSet->Eof(); dataSet->Next()) {
            const std::string schema = OraTextAt(*dataSet, 0);
            std::string name = OraTextAt(*dataSet, 1);
            // A package member becomes "PACKAGE.MEMBER"; a standalone routine keeps its own name.
            if (!dataSet->Fields(2).IsNull()) name += "." + OraTextAt(*dataSet, 2);
            const std::string fullName = connection.SafedFullObjectName(schema, name);
            // Rows of one name come lowest order tag first: the first says most about it.
            if (fullName == previous) continue;
            list->AddProcInfo(fullName, schema, name, OraTextAt(*dataSet, 7),
                              OraTextAt(*dataSet, 3) == "FUNCTION" ? ptFunction : ptProcedure,
                              dataSet->Fields(4).AsInteger() != 0, OraTextAt(*dataSet, 5), "?");
            previous = fullName;
        }
        return list;
    } catch (const EDbError& e) {
        // A dictionary view the user may not read: the driver's routine list follows.
        if (!OdbcCatalogGap(connection, e, "Oracle routines of " + sSchema)) throw;
        // This is reached only when OdbcCatalogGap accepts the error; any other error was rethrown
        // above.
        return TDBVendorOp::CreateProcedureList(connection, sSchema);
    }
}
KDN2_GCC_RESTRICT_ON

void TDBVendorOp_Oracle::ResolveProcedureName(TKdExConnection& connection, const std::string& sFullProcedureName,
                                              std::string& sSchema, std::string& sObject, std::string& sMember)
{
    std::string rest;
    // The first split takes off the schema and the second parts the rest into object and member.
    connection.SepalateFullObjectName(sFullProcedureName, sSchema, rest);
    connection.SepalateFullObjectName(rest, sObject, sMember);
    // When the second split leaves the member set and the object empty, the swap puts the lone
    // name into sObject.
    if (sObject.empty() && !sMember.empty()) std::swap(sObject, sMember);
    sSchema = UpperCase(sSchema);
    sObject = UpperCase(sObject);
    sMember = UpperCase(sMember);
    const std::string p = OraPrefix(connection);

    // When a name has two parts and nothing is owned by the first, "PKG.PROC" becomes schema "",
    // object PKG and member PROC.
    if (!sSchema.empty() && !sObject.empty() && sMember.empty()) {
        // Two parts: a schema and a routine, or a package and its member when no schema has that name.
        if (StrToInt(connection.Query1("select count(*) from " + p +
                                       "_OBJECTS where OWNER = " + QuoteLiteral(sSchema))) == 0) {
            sMember = sObject;
            sObject = sSchema;
            sSchema.clear();
        }
    }
    // Without a schema, the current schema is taken only if _ARGUMENTS holds a matching routine or
    // package member owned by it.
    if (sSchema.empty()) {
        const std::string current = connection.GetCurrentSchema();
        const std::string sql =
            sMember.empty()
                ? "select distinct OBJECT_ID from " + p + "_ARGUMENTS where Upper(OWNER) = " + QuoteLiteral(current) +
                      " and PACKAGE_NAME is null         and Upper(OBJECT_NAME) = " + QuoteLiteral(sObject) + " "
                : "select distinct OBJECT_ID from " + p + "_ARGUMENTS where Upper(OWNER) = " + QuoteLiteral(current) +
                      " and Upper(PACKAGE_NAME) = " + QuoteLiteral(sObject) +
                      " and Upper(OBJECT_NAME) = " + QuoteLiteral(sMember) + " ";
        const auto dataSet = connection.CreateResultSet_Meta(sql);
        if (!dataSet->Eof()) sSchema = UpperCase(current);
    }
    // The last resort is a public synonym, whose owner and target name replace schema and object
    // while the member is kept.
    if (sSchema.empty()) {
        const auto dataSet = connection.CreateResultSet_Meta(
            "select TABLE_OWNER, TABLE_NAME from " + p +
            "_SYNONYMS where OWNER='PUBLIC' and Upper(SYNONYM_NAME)=" + QuoteLiteral(sObject));
        if (!dataSet->Eof()) {
            sSchema = UpperCase(OraText(*dataSet, "TABLE_OWNER"));
            sObject = UpperCase(OraText(*dataSet, "TABLE_NAME"));
        }
    }
}

namespace {

// One row of an argument query as a parameter of the list.
void AddParamRow(TSPParamList& list, const TDataSet& row, const TDBVendorOp& dialect)
{
    std::string name = OraText(row, "ARGUMENT_NAME");
    // PLS_TYPE is preferred; when it is empty, DATA_TYPE gives the type.
    std::string type = OraText(row, "PLS_TYPE");
    if (type.empty()) type = OraText(row, "DATA_TYPE");
    const std::string inOut = OraText(row, "IN_OUT");
    TParamDirection direction = pdUnknown;
    // An IN_OUT value other than IN, IN/OUT and OUT leaves the direction pdUnknown.
    if (inOut == "IN") {
        direction = pdInput;
    } else if (inOut == "IN/OUT") {
        direction = pdInputOutput;
    } else if (inOut == "OUT") {
        // An output without a name is what a function returns.
        direction = name.empty() ? pdReturnValue : pdOutput;
        if (name.empty()) name = "Result";
    }
    // DEFAULTED is 'N' on version 10 and earlier, so every parameter there is reported as
    // required.
    list.AddParamInfo(name, dialect.FieldTypeNameToFieldType(type), type, direction, OraText(row, "DEFAULTED") == "Y");
}

} // namespace

std::unique_ptr<TSPParamList> TDBVendorOp_Oracle::CreateProcedureParameterList(TKdExConnection& connection,
                                                                               const std::string& sFullProcedureName,
                                                                               const std::string& sOverloadId)
{
    std::unique_ptr<TSPParamList> list =
        TDBVendorOp::CreateProcedureParameterList(connection, sFullProcedureName, sOverloadId);
    // The dictionary is only read when the base class found no parameters.
    if (list->Count() > 0) return list;
    std::string schema, object, member;
    ResolveProcedureName(connection, sFullProcedureName, schema, object, member);
    // A version-10 server gets the constant 'N' because its view has no DEFAULTED column. A NULL
    // OVERLOAD counts as 1.
    std::string sql = "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT   , IN_OUT " +
                      DefaultedColumn(GetRDBMSMajorVersionNo(connection)) +
                      "  , case     when OVERLOAD is not null     then TO_NUMBER(OVERLOAD)     else 1     end OVERLOAD "
                      "from   " +
                      OraPrefix(connection) + "_ARGUMENTS A " + "where   Upper(A.OWNER) = " + QuoteLiteral(schema) +
                      " ";
    // Only overload 1, or a routine that is not overloaded, is read here. Rows without DATA_TYPE
    // are dropped, which leaves a routine without arguments with an empty list.
    if (!member.empty())
        sql += "  and Upper(A.PACKAGE_NAME) = " + QuoteLiteral(object) +
               "   and Upper(A.OBJECT_NAME) = " + QuoteLiteral(member) +
               "   and (A.OVERLOAD is null or A.OVERLOAD = 1)   and A.DATA_LEVEL = 0   and A.DATA_TYPE is not null ";
    else
        sql += "  and A.PACKAGE_NAME is null   and Upper(A.OBJECT_NAME) = " + QuoteLiteral(object) +
               "   and (A.OVERLOAD is null or A.OVERLOAD = 1)   and A.DATA_TYPE is not null ";
    // POSITION order puts a function's return value (position 0) before its arguments.
    sql += "order by   A.OVERLOAD   , A.POSITION ";
    const auto dataSet = connection.CreateResultSet_Meta(sql);
    for (; !dataSet->Eof(); dataSet->Next()) AddParamRow(*list, *dataSet, *this);
    return list;
}

// Reads every overload and groups its rows into one parameter list per overload.
std::unique_ptr<TSPParamListOverloads> TDBVendorOp_Oracle::CreateProcedureParameterListAll(
    TKdExConnection& connection, const std::string& sFullProcedureName)
{
    auto overloads = std::make_unique<TSPParamListOverloads>();
    std::string schema, object, member;
    ResolveProcedureName(connection, sFullProcedureName, schema, object, member);
    // The OVERLOAD number drives the grouping, and OVERLOADID keeps the view's raw text, which is
    // empty when the routine is not overloaded.
    std::string sql = std::string(member.empty() ? "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT   , "
                                                   "IN_OUT "
                                                 : "select   ARGUMENT_NAME   , PLS_TYPE   , DATA_TYPE   , IN_OUT ") +
                      DefaultedColumn(GetRDBMSMajorVersionNo(connection)) +
                      "  , case     when OVERLOAD is not null     then TO_NUMBER(OVERLOAD)     else 1     end OVERLOAD "
                      "  , OVERLOAD as OVERLOADID from   " +
                      OraPrefix(connection) + "_ARGUMENTS A " + "where   Upper(A.OWNER) = " + QuoteLiteral(schema) +
                      " " +
                      (member.empty() ? "  and A.PACKAGE_NAME is null "
                                      : "  and Upper(A.PACKAGE_NAME) = " + QuoteLiteral(object) + " ") +
                      "  and Upper(A.OBJECT_NAME) = " + QuoteLiteral(member.empty() ? object : member) +
                      "   and A.DATA_TYPE is not null order by   A.OVERLOAD   , A.POSITION ";
    const auto dataSet = connection.CreateResultSet_Meta(sql);
    TSPParamList* current = nullptr;
    // The !current test opens the first list whatever the first overload number is.
    int currentOverload = -1;
    for (; !dataSet->Eof(); dataSet->Next()) {
        const int overload = OraInt(*dataSet, "OVERLOAD");
        // Rows arrive sorted by overload, so a change of number starts a new list. For example,
        // overloads 1, 1, 2 give two lists holding two rows and one row.
        if (!current || overload != currentOverload) {
            currentOverload = overload;
            auto list = std::make_unique<TSPParamList>();
            list->OverloadId = OraText(*dataSet, "OVERLOADID");
            // The raw pointer stays valid after push_back because the vector moves only the
            // unique_ptr, not the list it owns.
            current = list.get();
            overloads->Items.push_back(std::move(list));
        }
        AddParamRow(*current, *dataSet, *this);
    }
    // With no rows, callers still get one empty list rather than none.
    if (overloads->Items.empty()) overloads->Items.push_back(std::make_unique<TSPParamList>());
    return overloads;
}

} // namespace kdn2
