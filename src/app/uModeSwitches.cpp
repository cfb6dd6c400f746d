// The switch tables of the run modes and the one check of the values given to them.
#include "app/uModeSwitches.h"

#include <fmt/format.h>

#include "base/uOption.h"
#include "connection/uKdExConnection.h"
#include "er/uER.h"
#include "sqltext/uSqlFormatLine.h"

namespace kdn2 {

namespace {

using K = TSwitchKind;

// Every field given, so that no entry leaves one to a default the compiler would warn about.
constexpr TSwitchDef Def(std::string_view name, TSwitchKind kind, std::span<const TSwitchWord> words = {})
{
    return TSwitchDef{name, kind, words, INT_MIN, INT_MAX, {}, TSwitchMessage::InvalidValue, nullptr};
}
// A word switch of the formatting modes, refused with "<name> is incorrect: ...".
constexpr TSwitchDef Incorrect(std::string_view name, std::span<const TSwitchWord> words)
{
    return TSwitchDef{name, K::Choice, words, INT_MIN, INT_MAX, {}, TSwitchMessage::Incorrect, nullptr};
}
// An integer switch of the formatting modes from least to most.
constexpr TSwitchDef IncorrectInteger(std::string_view name, int least, int most)
{
    return TSwitchDef{name, K::Integer, {}, least, most, {}, TSwitchMessage::Incorrect, nullptr};
}
// An integer switch from least to most, its range said as range.
constexpr TSwitchDef Ranged(std::string_view name, int least, int most, std::string_view range)
{
    return TSwitchDef{name, K::Integer, {}, least, most, range, TSwitchMessage::InvalidValue, nullptr};
}

constexpr TSwitchWord kSeparators[] = {
    {";", mssSemicolon}, {"semicolon", mssSemicolon}, {"/", mssSlash}, {"slash", mssSlash}, {"GO", mssGO}};

constexpr TSwitchDef kRunSql[] = {
    Def("/FileName", K::Text),     Def("/Separator", K::Choice, kSeparators),
    Def("/OutputFolder", K::Text), Def("/FilePattern", K::Text),
    Def("/UseEnvVar", K::Flag),    Def("/NullString", K::Text),
};

constexpr TSwitchWord kCases[] = {{"NoProc", sfcNoproc}, {"UpperCase", sfcUpperCase}, {"LowerCase", sfcLowerCase}};
constexpr TSwitchWord kPositions[] = {{"Before", scpBefore}, {"After", scpAfter}};
// 1: a tab per level.
constexpr TSwitchWord kIndentTypes[] = {{"Tab", 1}, {"Space", 0}};
constexpr TSwitchWord kQuoteOptions[] = {{"None", sfqNone},
                                         {"DoubleQuote", sfqDoubleQuote},
                                         {"Bracket", sfqBracket},
                                         {"BackQuote", sfqBackQuote}};
constexpr TSwitchWord kYesNo[] = {{"Yes", 1}, {"No", 0}};

constexpr TSwitchDef kFormatSql[] = {
    Def("/LineFeedPos", K::Integer),
    Def("/ParenthesesLineFeedPos", K::Integer),
    Incorrect("/KeywordCaseOption", kCases),
    Incorrect("/IdentifierCaseOption", kCases),
    Incorrect("/CommaPosition", kPositions),
    Incorrect("/AndOrPosition", kPositions),
    Def("/ChangeCommaComment", K::Bool),
    Incorrect("/IndentType", kIndentTypes),
    // Every unit of an indent or a comment column is written out, so a huge one would turn a small script into
    // gigabytes; below the least there is no such indent or column (-1 puts a comment on a line of its own).
    IncorrectInteger("/IndentWidth", 0, 64),
    IncorrectInteger("/LineCommentPos", -1, 10000),
    Def("/DoubleIndent", K::Bool),
    Def("/AlignColumn", K::Bool),
    Incorrect("/QuoteOption", kQuoteOptions),
    Def("/CommentAfterNoSpace", K::Bool),
    Def("/BlockCommentIndependentLine", K::Bool),
    Def("/IndependentSemicolon", K::Bool),
    Def("/JoinOnLineEnd", K::Bool),
    Def("/BackslashEscape", K::Bool),
    Def("/InFileName", K::Text),
    Def("/OutFileName", K::Text),
};

constexpr TSwitchDef kFormatSqlLine[] = {
    Incorrect("/KeywordCaseOption", kCases),
    Incorrect("/IdentifierCaseOption", kCases),
    Incorrect("/QuoteOption", kQuoteOptions),
    // Only these two words here, unlike the Boolean switches of the other modes.
    Incorrect("/CommentAfterNoSpace", kYesNo),
    Def("/BackslashEscape", K::Bool),
    Def("/InFileName", K::Text),
    Def("/OutFileName", K::Text),
};

// 2 truncates, 1 deletes, 0 keeps the rows.
constexpr TSwitchWord kDeleteTable[] = {{"Truncate", 2}, {"True", 1}, {"T", 1},  {"Yes", 1}, {"Y", 1},
                                        {"False", 0},    {"F", 0},    {"No", 0}, {"N", 0}};
// One row per statement.
constexpr TSwitchWord kMultiRowOff[] = {{"OFF", 1}};

constexpr TSwitchDef kImport[] = {
    Def("/FolderName", K::Text),
    Def("/ShortCSVFileName", K::Flag),
    Def("/SchemaName", K::Text),
    Def("/TableName", K::Text),
    Def("/InFileName", K::Text),
    Def("/SkipFirstRow", K::Flag),
    Def("/QuotedEmptyIsNull", K::Bool),
    Def("/UnquotedEmptyIsNull", K::Bool),
    Def("/DeleteTable", K::Choice, kDeleteTable),
    Def("/MultiRowInsert", K::Integer, kMultiRowOff),
    Def("/UseTransaction", K::Flag),
    Def("/NullString", K::Text),
};

constexpr TSwitchWord kQuoteMarks[] = {{"None", qmNone}, {"Single", qmSingle}, {"Double", qmDouble}};

constexpr TSwitchDef kExport[] = {
    Def("/FolderName", K::Text),
    Def("/ShortCSVFileName", K::Flag),
    Def("/SchemaName", K::Text),
    Def("/TableName", K::Text),
    Def("/OutFileName", K::Text),
    Def("/SortPrimaryKey", K::Flag),
    Def("/QuoteMark", K::Choice, kQuoteMarks),
    Def("/QuoteAll", K::Flag),
    Def("/UseTitle", K::Bool),
    Def("/NullString", K::Text),
};

constexpr TSwitchWord kCommentModes[] = {{"None", cmNone},
                                         {"LName", cmLName},
                                         {"Comment", cmComment},
                                         {"LNameAndComment", cmLNameAndComment},
                                         {"BOTH", cmLNameAndComment}};

constexpr TSwitchDef kDefinition[] = {
    Def("/FolderName", K::Text),
    Def("/SchemaName", K::Text),
    Def("/TableName", K::Text),
    Def("/SystemName", K::Text),
    Def("/SubSystemName", K::Text),
    Def("/Author", K::Text),
    Def("/WithSchema", K::Bool),
    Def("/Index", K::Bool),
    Def("/Constraint", K::Bool),
    Def("/Fk", K::Bool),
    Def("/Trigger", K::Bool),
    Def("/Properties", K::Bool),
    Def("/CommentMode", K::Choice, kCommentModes),
};

constexpr TSwitchDef kDefinitionER[] = {
    Def("/ERD", K::Text),          Def("/FolderName", K::Text),   Def("/EntityName", K::Text),
    Def("/DecodeDomain", K::Bool), Def("/CommonColumn", K::Bool), Def("/Index", K::Bool),
    Def("/Relationship", K::Bool), Def("/Comment", K::Text),      Def("/TagCaption", K::Text),
};

// The names the message shows; any text holding a target's name is taken (TERDocument::IsRDBMSTypeName).
constexpr TSwitchWord kRDBMSTypes[] = {{"ORACLE", 0},    {"DB2", 0},   {"MSSQL2000", 0}, {"MSSQL2005", 0},
                                       {"MSSQL2008", 0}, {"MSSQL", 0}, {"MYSQL", 0},     {"POSTGRESQL", 0}};

constexpr TSwitchWord kCommentStatements[] = {{"None", cswNone},
                                              {"LName", cswLName},
                                              {"Comment", cswComment},
                                              {"BOTH", cswBoth},
                                              {"BOTH_TAB", cswBothTab},
                                              {"BOTH_COLON", cswBoth},
                                              {"BOTH_COMMA", cswBothComma},
                                              {"BOTH_SEMICOLON", cswBothSemicolon}};

constexpr TSwitchWord kCreateOrders[] = {
    {"Default", coDefault}, {"PName", coPName}, {"LName", coLName}, {"Tag", coTag}, {"Dependent", coDependent}};

constexpr TSwitchDef kERDDL[] = {
    Def("/ERD", K::Text),
    Def("/OutFileName", K::Text),
    Def("/EntityName", K::Text),
    TSwitchDef{"/RDBMSType",
               K::Choice,
               kRDBMSTypes,
               INT_MIN,
               INT_MAX,
               {},
               TSwitchMessage::InvalidValue,
               &TERDocument::IsRDBMSTypeName},
    Def("/GenerateComment", K::Bool),
    Def("/GenerateDropTableStatement", K::Bool),
    Def("/DropTableIfExists", K::Bool),
    Def("/BackupRestoreTempTable", K::Bool),
    Def("/ForceQuoteIdentifier", K::Bool),
    Def("/EnableTableOption", K::Bool),
    Def("/CreatePkIndex", K::Bool),
    Def("/CreateFk", K::Bool),
    Def("/FkOnDeleteOption", K::Text),
    Def("/FkOnUpdateOption", K::Text),
    Def("/CreateFK_ParentCard1Only", K::Bool),
    Def("/FKParentIndex", K::Bool),
    Def("/GenerateCommentStatement", K::Choice, kCommentStatements),
    Def("/DefaultPkName", K::Text),
    Def("/DefaultPkIndexName", K::Text),
    Def("/DefaultIndexName", K::Text),
    Def("/DefaultFkName", K::Text),
    Def("/SqlSeparator", K::Choice, kSeparators),
    Def("/CreateOrder", K::Choice, kCreateOrders),
};

// 1 logical, 2 physical, 3 both.
constexpr TSwitchWord kViews[] = {{"Logical", 1}, {"L", 1}, {"Physical", 2}, {"P", 2}, {"Both", 3}, {"B", 3}};

constexpr TSwitchDef kERPDF[] = {
    Def("/ERD", K::Text),       Def("/Pdf", K::Text),    Def("/Pages", K::Text), Def("/View", K::Choice, kViews),
    Def("/BackColor", K::Bool), Def("/Shadow", K::Bool),
};

constexpr TSwitchDef kERImage[] = {
    Def("/ERD", K::Text),
    Def("/OutFileName", K::Text),
    Def("/Page", K::Text),
    // Its range is the number of pages, known once the file is read.
    Def("/PageIdx", K::Integer),
    // The widest image drawn; the drawing itself also bounds the height and the area.
    Ranged("/Width", 1, 32767, "the image width is 1 to 32767 pixels"),
    Ranged("/DPI", 1, INT_MAX, "the resolution is 1 dot per inch or more"),
    Def("/BackColor", K::Bool),
    Def("/Shadow", K::Bool),
};

constexpr std::string_view kCommonSwitches[] = {"/Connect", "/Conn",        "/Encoding", "/Enc",    "/InEncoding",
                                                "/InEnc",   "/OutEncoding", "/OutEnc",   "/Timeout"};

const TSwitchDef* FindSwitch(std::span<const TSwitchDef> table, std::string_view name)
{
    for (const TSwitchDef& def : table)
        if (SameText(def.Name, name)) return &def;
    return nullptr;
}

const TSwitchWord* FindWord(const TSwitchDef& def, std::string_view value)
{
    for (const TSwitchWord& word : def.Words)
        if (SameText(word.Word, value)) return &word;
    return nullptr;
}

std::string WordList(const TSwitchDef& def)
{
    std::string list;
    for (const TSwitchWord& word : def.Words) {
        if (!list.empty()) list += ", ";
        list += word.Word;
    }
    return list;
}

// The start of the message refusing value: the switch as the user wrote it.
std::string Refusal(const TSwitchDef& def, std::string_view name, std::string_view value)
{
    return def.Message == TSwitchMessage::Incorrect ? fmt::format("{} is incorrect", name)
                                                    : fmt::format("Invalid parameter value. {}={}", name, value);
}

[[noreturn]] void RaiseNotAWord(const TSwitchDef& def, std::string_view name, std::string_view value)
{
    throw Exception(fmt::format("{}: one of {}.", Refusal(def, name, value), WordList(def)));
}

void CheckInteger(const TSwitchDef& def, std::string_view name, const std::string& value)
{
    if (FindWord(def, value)) return;
    const bool ranged = def.Message == TSwitchMessage::Incorrect || !def.Range.empty();
    if (!ranged) {
        StrToInt(value); // its own error names the text that is no integer
        return;
    }
    int n = 0;
    bool read = true;
    if (def.Message == TSwitchMessage::Incorrect) {
        try {
            n = StrToInt(value);
        } catch (const EConvertError&) {
            read = false;
        }
    } else {
        n = StrToInt(value);
    }
    if (read && n >= def.Least && n <= def.Most) return;
    const std::string range =
        def.Range.empty() ? fmt::format("an integer from {} to {}", def.Least, def.Most) : std::string(def.Range);
    throw Exception(fmt::format("{}: {}.", Refusal(def, name, value), range));
}

void CheckValue(const TSwitchDef& def, std::string_view name, const std::string& value)
{
    switch (def.Kind) {
    case K::Flag:
    case K::Text: break;
    case K::Bool: TKdN2cmd::ToBool(std::string(name), value); break;
    case K::Choice:
        if (!FindWord(def, value) && !(def.Accepts && def.Accepts(value))) RaiseNotAWord(def, name, value);
        break;
    case K::Integer: CheckInteger(def, name, value); break;
    }
}

} // namespace

std::span<const TSwitchDef> ModeSwitches(TRunMode mode)
{
    switch (mode) {
    case TRunMode::RunSql: return kRunSql;
    case TRunMode::FormatSql: return kFormatSql;
    case TRunMode::FormatSqlLine: return kFormatSqlLine;
    case TRunMode::Import: return kImport;
    case TRunMode::Export: return kExport;
    case TRunMode::Definition: return kDefinition;
    case TRunMode::DefinitionER: return kDefinitionER;
    case TRunMode::ERDDL: return kERDDL;
    case TRunMode::ERPDF: return kERPDF;
    case TRunMode::ERImage: return kERImage;
    case TRunMode::Help:
    case TRunMode::Version:
    case TRunMode::None: break;
    }
    return {};
}

bool IsCommonSwitch(std::string_view name)
{
    for (const std::string_view common : kCommonSwitches)
        if (SameText(common, name)) return true;
    return false;
}

void CheckModeSwitches(TRunMode mode, const TStringList& entries)
{
    if (mode == TRunMode::Help || mode == TRunMode::Version || mode == TRunMode::None) return;
    const std::span<const TSwitchDef> table = ModeSwitches(mode);
    for (const std::string& entry : entries) {
        if (entry.empty()) continue;
        const auto [name, value] = SplitSwitch(entry);
        if (IsCommonSwitch(name)) continue;
        const TSwitchDef* def = FindSwitch(table, name);
        if (!def) RaiseUnknownParameter(entry);
        CheckValue(*def, name, value);
    }
}

int SwitchCode(TRunMode mode, std::string_view name, const std::string& value)
{
    const TSwitchDef* def = FindSwitch(ModeSwitches(mode), name);
    if (!def) RaiseUnknownParameter(fmt::format("{}={}", name, value));
    const TSwitchWord* word = FindWord(*def, value);
    if (!word) RaiseNotAWord(*def, name, value);
    return word->Code;
}

} // namespace kdn2
