// The answers of each ER target database: one definition per target, chosen by a switch without default.
#include "er/uERTarget.h"

#include <fmt/format.h>

#include "base/uSysUtils.h"

namespace kdn2 {

namespace {

// kOracle never replaces DECIMAL (option None, empty fallback) and maps its date, time and
// timestamp domains to one type. Its drop statement adds " cascade constraints". Comments become
// comment-on statements. Texts that this target lacks, such as the foreign-key check statements,
// are empty strings rather than null, so they pass Checked.
constexpr TERTarget kOracle{
    .Type = rtOracle,
    .Name = "Oracle Database",
    .Label = "Oracle Database",
    .NameWords = {"ORACLE"},
    .DefaultDomainTypes = {"VARCHAR2", "CHAR", "NUMBER", "NUMBER(10)", "NUMBER", "NUMBER", "DATE", "DATE", "DATE",
                           "NUMBER(1)"},
    .DecimalOption = TERDecimalOption::None,
    .DecimalFallback = "",
    .RealTakesPrecision = true,
    .FloatKeepsPrecision = false,
    .QuoteStart = '"',
    .QuoteEnd = '"',
    .LiteralEscapesBackslash = false,
    .DropTableCascade = " cascade constraints",
    .ForeignKeyChecksOff = "",
    .ForeignKeyChecksOn = "",
    .IndexNamesInSchema = true,
    .NullOnTimestamp = false,
    .AddUniqueWithoutConstraint = false,
    .CommentForm = TERCommentForm::CommentOn,
    .ViewCommentOn = "comment on table ",
    .MaterializedViewCommentOn = "comment on materialized view ",
    .MaterializedForm = TERMaterializedForm::MaterializedView,
    .ExtendedPropertyOwner = "",
};

// kDB2 writes a materialized view as a SummaryTable, a table built from the query. Its
// materialized-view comment therefore uses the table form, and its empty DropTableCascade adds
// nothing after "drop table name".
constexpr TERTarget kDB2{
    .Type = rtDB2,
    .Name = "IBM DB2",
    .Label = "IBM Db2",
    .NameWords = {"DB2"},
    .DefaultDomainTypes = {"VARCHAR", "CHAR", "DECIMAL", "INTEGER", "FLOAT", "DOUBLE", "DATE", "TIME", "TIMESTAMP",
                           "BOOLEAN"},
    .DecimalOption = TERDecimalOption::None,
    .DecimalFallback = "",
    .RealTakesPrecision = true,
    .FloatKeepsPrecision = false,
    .QuoteStart = '"',
    .QuoteEnd = '"',
    .LiteralEscapesBackslash = false,
    .DropTableCascade = "",
    .ForeignKeyChecksOff = "",
    .ForeignKeyChecksOn = "",
    .IndexNamesInSchema = true,
    .NullOnTimestamp = false,
    .AddUniqueWithoutConstraint = false,
    .CommentForm = TERCommentForm::CommentOn,
    // Views of every kind take the table form.
    .ViewCommentOn = "comment on table ",
    .MaterializedViewCommentOn = "comment on table ",
    .MaterializedForm = TERMaterializedForm::SummaryTable,
    .ExtendedPropertyOwner = "",
};

// The SQL Server versions differ in their names, their date and time types and the owner level of comments.
constexpr TERTarget SQLServer(TRDBMSType type, const char* name, const char* label,
                              std::array<std::string_view, 3> words, const char* dateType, const char* timeType,
                              const char* owner)
{
    // Every SQL Server definition shares these answers: bracket quotes, index names outside the
    // schema, an explicit null on nullable TIMESTAMP columns and comments through the
    // extended-property procedure. RealTakesPrecision is false, so @FLOAT(24) is written as bare
    // REAL, and REAL is the type that may replace DECIMAL under the decoder's SQL Server option.
    return {
        .Type = type,
        .Name = name,
        .Label = label,
        .NameWords = words,
        .DefaultDomainTypes = {"VARCHAR", "CHAR", "DECIMAL", "INTEGER", "REAL", "FLOAT", dateType, timeType, "DATETIME",
                               "BIT"},
        .DecimalOption = TERDecimalOption::SQLServer,
        .DecimalFallback = "REAL",
        .RealTakesPrecision = false,
        .FloatKeepsPrecision = false,
        .QuoteStart = '[',
        .QuoteEnd = ']',
        .LiteralEscapesBackslash = false,
        .DropTableCascade = "",
        .ForeignKeyChecksOff = "",
        .ForeignKeyChecksOn = "",
        .IndexNamesInSchema = false,
        .NullOnTimestamp = true,
        .AddUniqueWithoutConstraint = false,
        .CommentForm = TERCommentForm::ExtendedProperty,
        .ViewCommentOn = "",
        .MaterializedViewCommentOn = "",
        .MaterializedForm = TERMaterializedForm::PlainView,
        .ExtendedPropertyOwner = owner,
    };
}

// The 2000 and 2005 definitions map both the date and the time domains to DATETIME. Their
// name-word lists hold two words, so the third of the three slots stays empty, which Checked
// allows because it tests only the first slot.
constexpr TERTarget kSQLServer2000 =
    SQLServer(rtSQLServer2000, "Microsoft SQL Server 2000", "Microsoft SQL Server 2000",
              {"SQL SERVER 2000", "MSSQL2000"}, "DATETIME", "DATETIME", "USER");
// Differs from 2000 only in its names and in the extended-property owner, which is "SCHEMA" rather
// than "USER".
constexpr TERTarget kSQLServer2005 =
    SQLServer(rtSQLServer2005, "Microsoft SQL Server 2005", "Microsoft SQL Server 2005",
              {"SQL SERVER 2005", "MSSQL2005"}, "DATETIME", "DATETIME", "SCHEMA");
// This is the first version given distinct DATE and TIME domain types.
constexpr TERTarget kSQLServer2008 =
    SQLServer(rtSQLServer2008, "Microsoft SQL Server 2008", "Microsoft SQL Server 2008",
              {"SQL SERVER 2008", "MSSQL2008"}, "DATE", "TIME", "SCHEMA");
// The newest version also takes the version-less words.
constexpr TERTarget kSQLServer2016 =
    SQLServer(rtSQLServer2016, "Microsoft SQL Server 2016", "Microsoft SQL Server 2016 \xEF\xBD\x9E",
              {"SQL SERVER 2016", "MSSQL", "SQL SERVER"}, "DATE", "TIME", "SCHEMA");

// kMySQL doubles backslashes in literals and wraps drop statements in the foreign-key check
// statements. It adds unique keys without the constraint keyword, writes comments inline, and may
// write DECIMAL as DOUBLE under the decoder's MySQL option.
constexpr TERTarget kMySQL{
    .Type = rtMySQL,
    .Name = "MySQL",
    .Label = "MySQL",
    .NameWords = {"MYSQL"},
    .DefaultDomainTypes = {"VARCHAR", "CHAR", "DECIMAL", "INT", "FLOAT", "DOUBLE", "DATE", "TIME", "DATETIME",
                           "BOOLEAN"},
    .DecimalOption = TERDecimalOption::MySQL,
    .DecimalFallback = "DOUBLE",
    .RealTakesPrecision = true,
    .FloatKeepsPrecision = false,
    .QuoteStart = '`',
    .QuoteEnd = '`',
    .LiteralEscapesBackslash = true,
    .DropTableCascade = " cascade",
    .ForeignKeyChecksOff = "set foreign_key_checks = 0",
    .ForeignKeyChecksOn = "set foreign_key_checks = 1",
    .IndexNamesInSchema = false,
    .NullOnTimestamp = false,
    .AddUniqueWithoutConstraint = true,
    .CommentForm = TERCommentForm::Inline,
    .ViewCommentOn = "",
    .MaterializedViewCommentOn = "",
    .MaterializedForm = TERMaterializedForm::PlainView,
    .ExtendedPropertyOwner = "",
};

// FloatKeepsPrecision is true only here, so a @FLOAT with a precision is written as float(n)
// instead of the mapped type.
constexpr TERTarget kPostgreSQL{
    .Type = rtPostgreSQL,
    .Name = "PostgreSQL",
    .Label = "PostgreSQL",
    .NameWords = {"POSTGRESQL", "PGSQL"},
    .DefaultDomainTypes = {"character varying", "character", "numeric", "integer", "real", "double precision", "date",
                           "time", "timestamp", "BOOLEAN"},
    .DecimalOption = TERDecimalOption::None,
    .DecimalFallback = "",
    .RealTakesPrecision = true,
    .FloatKeepsPrecision = true,
    .QuoteStart = '"',
    .QuoteEnd = '"',
    .LiteralEscapesBackslash = false,
    .DropTableCascade = " cascade",
    .ForeignKeyChecksOff = "",
    .ForeignKeyChecksOn = "",
    .IndexNamesInSchema = false,
    .NullOnTimestamp = false,
    .AddUniqueWithoutConstraint = false,
    .CommentForm = TERCommentForm::CommentOn,
    .ViewCommentOn = "comment on view ",
    .MaterializedViewCommentOn = "comment on materialized view ",
    .MaterializedForm = TERMaterializedForm::MaterializedView,
    .ExtendedPropertyOwner = "",
};

// A definition that left a text field out would build with a null pointer, which the DDL writer would read: each
// definition passes through here at compile time, and one with a missing text, or answering for another target,
// does not build.
consteval const TERTarget& Checked(const TERTarget& t, TRDBMSType type)
{
    // Only pointers are tested, so an empty text passes while a null one fails. For example, a
    // definition without .DropTableCascade leaves that field null, which makes complete false. Of
    // the name words, only the first must be non-empty.
    bool complete = t.Type == type && t.Name && t.Label && !t.NameWords[0].empty() && t.DecimalFallback &&
                    t.DropTableCascade && t.ForeignKeyChecksOff && t.ForeignKeyChecksOn && t.ViewCommentOn &&
                    t.MaterializedViewCommentOn && t.ExtendedPropertyOwner;
    // The ten domain types are tested one by one, and the && keeps complete false once any earlier
    // test has failed.
    for (const char* domainType : t.DefaultDomainTypes) complete = complete && domainType;
    // Because Checked is consteval, reaching this throw makes the call no constant expression, so
    // the build fails instead of the program throwing at run time.
    if (!complete) throw "an ER target definition leaves a text field out";
    // The same reference comes back, so callers receive the file's static constant, which lives
    // for the whole program.
    return t;
}

} // namespace

const TERTarget& ERTargetOf(TRDBMSType type)
{
    // Without a default label, a compiler that warns on unhandled enumerators can flag a target
    // added to TRDBMSType but left out here.
    switch (type) {
    // Each case passes its own enumerator to Checked. A constant put under the wrong case, such as
    // kSQLServer2005 under rtSQLServer2008, fails the Type test and does not build.
    case rtOracle: return Checked(kOracle, rtOracle);
    case rtDB2: return Checked(kDB2, rtDB2);
    case rtSQLServer2000: return Checked(kSQLServer2000, rtSQLServer2000);
    case rtSQLServer2005: return Checked(kSQLServer2005, rtSQLServer2005);
    case rtSQLServer2008: return Checked(kSQLServer2008, rtSQLServer2008);
    case rtSQLServer2016: return Checked(kSQLServer2016, rtSQLServer2016);
    case rtMySQL: return Checked(kMySQL, rtMySQL);
    case rtPostgreSQL: return Checked(kPostgreSQL, rtPostgreSQL);
    // rtEndOfTargets names no target, so it reaches the exception like any value outside the
    // enumeration.
    case rtEndOfTargets: break;
    }
    // Only a cast of an unchecked number gets here; the file reader keeps such a value out.
    throw Exception(fmt::format("unknown ER target database: {}", static_cast<int>(type)));
}

} // namespace kdn2
