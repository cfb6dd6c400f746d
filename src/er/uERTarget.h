// The target databases of ER documents: for each, every answer the domain decoder and the DDL writer ask of
// it, kept together so that a new target is written in one place and fails to build wherever an answer is missing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "er/uERDomainDecoder.h"

namespace kdn2 {

// Which option of the domain decoder may write @DECIMAL as the target's floating type instead.
enum class TERDecimalOption : uint8_t {
    // DECIMAL is always written.
    None,
    // The decoder's SQL Server decimal option.
    SQLServer,
    // The decoder's MySQL decimal option.
    MySQL,
};

// Where the comments of tables and columns go when the document asks for comment statements.
enum class TERCommentForm : uint8_t {
    // "comment on table / column ... is '...'" statements after the foreign keys, in creation order.
    CommentOn,
    // Calls of the extended-property procedure after the foreign keys, in document order.
    ExtendedProperty,
    // A comment clause on each column and the table inside the create table statement.
    Inline,
};

// How a view marked materialized is written.
enum class TERMaterializedForm : uint8_t {
    // The target has none: a plain view.
    PlainView,
    // "create materialized view".
    MaterializedView,
    // A table made from the query and refreshed by the database ("create table ... as (query) data initially
    // deferred ...").
    SummaryTable,
};

// What one target database answers.
struct TERTarget {
    TRDBMSType Type;
    // The name stored in the ER file and listed to the user.
    const char* Name;
    // The label of the DDL header and of the document's target name.
    const char* Label;
    // Upper-case words that name the target inside a user's text ("MSSQL2008", "PostgreSQL 16"); the targets are
    // tried in enumeration order, so a word contained in a later target's word must belong to the later target.
    std::array<std::string_view, 3> NameWords;

    // The types of the default domains, in the order of TERDomainDecoder::GetDefaultDomainList().
    std::array<const char*, 10> DefaultDomainTypes;
    // The option that may replace DECIMAL, and the type written then.
    TERDecimalOption DecimalOption;
    const char* DecimalFallback;
    // False where REAL takes no precision: @FLOAT(24) is written as the bare type.
    bool RealTakesPrecision;
    // True where a @FLOAT with a precision is written as float(n) rather than as the mapped type.
    bool FloatKeepsPrecision;

    // The quotes around a name that is no plain identifier.
    char QuoteStart;
    char QuoteEnd;
    // True where a backslash in a string literal escapes, so it must be doubled.
    bool LiteralEscapesBackslash;
    // The words after "drop table name" that drop what depends on the table as well.
    const char* DropTableCascade;
    // The statements around a script's drop statements where the database refuses to drop a table another one's
    // foreign key refers to whatever the words above say (MariaDB ignores "cascade"); empty elsewhere.
    const char* ForeignKeyChecksOff;
    const char* ForeignKeyChecksOn;
    // True where index names live in a schema, so a derived index name takes the table's schema.
    bool IndexNamesInSchema;
    // True where a nullable TIMESTAMP column must say "null": the database would make it not null.
    bool NullOnTimestamp;
    // True where a unique key is added as "alter table t add unique name (columns)".
    bool AddUniqueWithoutConstraint;
    TERCommentForm CommentForm;
    // The comment statement of a view, and of a materialized view (CommentOn targets).
    const char* ViewCommentOn;
    const char* MaterializedViewCommentOn;
    TERMaterializedForm MaterializedForm;
    // The level-0 type of the extended-property procedure (ExtendedProperty targets).
    const char* ExtendedPropertyOwner;
};

// The answers of a target; raises for a value outside the enumeration.
const TERTarget& ERTargetOf(TRDBMSType type);

} // namespace kdn2
