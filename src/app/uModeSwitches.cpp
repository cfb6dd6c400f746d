// The switch table of the command line and the one check of the values a run gives its switches.
#include "app/uModeSwitches.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "base/uOption.h"
#include "base/uSysUtils.h"
#include "base/uTextUtils.h"
#include "app/uKdN2cmdConnect.h"
#include "connection/uInternalDBConnect.h"
#include "connection/uKdExConnection.h"
#include "connection/uKdUniConnection.h"
#include "er/uER.h"
#include "sqltext/uSqlFormatLine.h"
#include "dbaccess/uConnectionKeys.h"

namespace kdn2 {

namespace {

using K = TSwitchKind;

constexpr TModeSet kRun = ModeBit(TRunMode::RunSql);
constexpr TModeSet kFmt = ModeBit(TRunMode::FormatSql);
constexpr TModeSet kFmtL = ModeBit(TRunMode::FormatSqlLine);
constexpr TModeSet kImp = ModeBit(TRunMode::Import);
constexpr TModeSet kExp = ModeBit(TRunMode::Export);
constexpr TModeSet kDef = ModeBit(TRunMode::Definition);
constexpr TModeSet kDefER = ModeBit(TRunMode::DefinitionER);
constexpr TModeSet kDDL = ModeBit(TRunMode::ERDDL);
constexpr TModeSet kPdf = ModeBit(TRunMode::ERPDF);
constexpr TModeSet kImg = ModeBit(TRunMode::ERImage);
// /HELP and /VERSION take the switches of every mode too (a connection tried, /VERSION /Connect=...), and ignore
// the others.
constexpr TModeSet kEvery = kRun | kFmt | kFmtL | kImp | kExp | kDef | kDefER | kDDL | kPdf | kImg |
                            ModeBit(TRunMode::Help) | ModeBit(TRunMode::Version);

// A row of the table; the other fields are set by the modifiers below, so that a row says only what sets it apart.
constexpr TSwitchDef Sw(std::string_view name, TModeSet modes, TSwitchKind kind,
                        std::span<const TSwitchWord> words = {})
{
    return TSwitchDef{name, {}, modes, kind, words, {}, INT_MIN, INT_MAX, {}, TSwitchMessage::InvalidValue, nullptr};
}
constexpr TSwitchDef Short(TSwitchDef def, std::string_view alias)
{
    def.Alias = alias;
    return def;
}
constexpr TSwitchDef Default(TSwitchDef def, std::string_view value)
{
    def.Default = value;
    return def;
}
// A value out of least..most is refused; range says how the message puts it (empty: "an integer from .. to ..").
constexpr TSwitchDef Ranged(TSwitchDef def, int least, int most, std::string_view range = {})
{
    def.Least = least;
    def.Most = most;
    def.Range = range;
    return def;
}
// A switch of the formatting modes, refused with "<name> is incorrect: ...".
constexpr TSwitchDef Incorrect(TSwitchDef def)
{
    def.Message = TSwitchMessage::Incorrect;
    return def;
}

constexpr TSwitchWord kSeparators[] = {
    {";", mssSemicolon}, {"semicolon", mssSemicolon}, {"/", mssSlash}, {"slash", mssSlash}, {"GO", mssGO}};
constexpr TSwitchWord kCases[] = {{"NoProc", sfcNoproc}, {"UpperCase", sfcUpperCase}, {"LowerCase", sfcLowerCase}};
constexpr TSwitchWord kPositions[] = {{"Before", scpBefore}, {"After", scpAfter}};
// 1: a tab per level.
constexpr TSwitchWord kIndentTypes[] = {{"Tab", 1}, {"Space", 0}};
constexpr TSwitchWord kQuoteOptions[] = {{"None", sfqNone},
                                         {"DoubleQuote", sfqDoubleQuote},
                                         {"Bracket", sfqBracket},
                                         {"BackQuote", sfqBackQuote}};
constexpr TSwitchWord kYesNo[] = {{"Yes", 1}, {"No", 0}};
// 2 truncates, 1 deletes, 0 keeps the rows.
constexpr TSwitchWord kDeleteTable[] = {{"Truncate", 2}, {"True", 1}, {"T", 1},  {"Yes", 1}, {"Y", 1},
                                        {"False", 0},    {"F", 0},    {"No", 0}, {"N", 0}};
// One row per statement.
constexpr TSwitchWord kMultiRowOff[] = {{"OFF", 1}};
constexpr TSwitchWord kQuoteMarks[] = {{"None", qmNone}, {"Single", qmSingle}, {"Double", qmDouble}};
constexpr TSwitchWord kCommentModes[] = {{"None", cmNone},
                                         {"LName", cmLName},
                                         {"Comment", cmComment},
                                         {"LNameAndComment", cmLNameAndComment},
                                         {"BOTH", cmLNameAndComment}};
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
// 1 logical, 2 physical, 3 both.
constexpr TSwitchWord kViews[] = {{"Logical", 1}, {"L", 1}, {"Physical", 2}, {"P", 2}, {"Both", 3}, {"B", 3}};

// The longest time limit every back end takes: PostgreSQL counts statement_timeout in milliseconds in a 32-bit
// integer, and so does SQLite its busy time-out. A longer one is refused on every back end alike rather than cut
// short on some; a negative one would reach each back end differently.
constexpr int kMaxTimeoutSeconds = 2147483;

constexpr TSwitchDef RDBMSType()
{
    TSwitchDef def = Sw("/RDBMSType", kDDL, K::Choice, kRDBMSTypes);
    def.Accepts = &TERDocument::IsRDBMSTypeName;
    return def;
}
constexpr TSwitchDef View()
{
    TSwitchDef def = Sw("/View", kPdf, K::Choice, kViews);
    def.Message = TSwitchMessage::UnknownParameter;
    return def;
}

// A new switch is one row here (its modes, kind, values and default) and the code that reads its value.
constexpr TSwitchDef kSwitches[] = {
    Short(Sw("/Connect", kEvery, K::Text), "/Conn"),
    Short(Sw("/Encoding", kEvery, K::Text), "/Enc"),
    Short(Sw("/InEncoding", kEvery, K::Text), "/InEnc"),
    Short(Sw("/OutEncoding", kEvery, K::Text), "/OutEnc"),
    Default(Ranged(Sw("/Timeout", kEvery, K::Integer), 0, kMaxTimeoutSeconds,
                   "the time limit is given in seconds, 0 to 2147483 (0: no limit)"),
            "60"),

    // /RUNSQL
    Sw("/FileName", kRun, K::Path),
    Default(Sw("/Separator", kRun, K::Choice, kSeparators), ";"),
    Sw("/OutputFolder", kRun, K::Path),
    Default(Sw("/FilePattern", kRun, K::Text), "Query-${num}.csv"),
    Sw("/UseEnvVar", kRun, K::Flag),
    Sw("/NullString", kRun | kImp | kExp, K::Text),

    // /FORMATSQL and /FORMATSQLLINE
    Sw("/LineFeedPos", kFmt, K::Integer),
    Sw("/ParenthesesLineFeedPos", kFmt, K::Integer),
    Incorrect(Sw("/KeywordCaseOption", kFmt | kFmtL, K::Choice, kCases)),
    Incorrect(Sw("/IdentifierCaseOption", kFmt | kFmtL, K::Choice, kCases)),
    Incorrect(Sw("/CommaPosition", kFmt, K::Choice, kPositions)),
    Incorrect(Sw("/AndOrPosition", kFmt, K::Choice, kPositions)),
    Sw("/ChangeCommaComment", kFmt, K::Bool),
    Incorrect(Sw("/IndentType", kFmt, K::Choice, kIndentTypes)),
    // Every unit of an indent or a comment column is written out, so a huge one would turn a small script into
    // gigabytes; below the least there is no such indent or column (-1 puts a comment on a line of its own).
    Incorrect(Ranged(Sw("/IndentWidth", kFmt, K::Integer), 0, 64)),
    Incorrect(Ranged(Sw("/LineCommentPos", kFmt, K::Integer), -1, 10000)),
    Sw("/DoubleIndent", kFmt, K::Bool),
    Sw("/AlignColumn", kFmt, K::Bool),
    Incorrect(Sw("/QuoteOption", kFmt | kFmtL, K::Choice, kQuoteOptions)),
    Sw("/CommentAfterNoSpace", kFmt, K::Bool),
    // Only these two words in the one-line mode.
    Incorrect(Sw("/CommentAfterNoSpace", kFmtL, K::Choice, kYesNo)),
    Sw("/BlockCommentIndependentLine", kFmt, K::Bool),
    Sw("/IndependentSemicolon", kFmt, K::Bool),
    Sw("/JoinOnLineEnd", kFmt, K::Bool),
    Sw("/BackslashEscape", kFmt | kFmtL, K::Bool),

    // Files and tables
    Sw("/ERD", kDefER | kDDL | kPdf | kImg, K::Path),
    Sw("/InFileName", kFmt | kFmtL | kImp, K::Path),
    Sw("/OutFileName", kFmt | kFmtL | kExp | kDDL | kImg, K::Path),
    Sw("/FolderName", kImp | kExp | kDef | kDefER, K::Path),
    Sw("/ShortCSVFileName", kImp | kExp, K::Flag),
    Sw("/SchemaName", kImp | kExp | kDef, K::Text),
    Sw("/TableName", kImp | kExp | kDef, K::Text),
    Sw("/EntityName", kDefER | kDDL, K::Text),

    // /IMPORT
    Sw("/SkipFirstRow", kImp, K::Flag),
    Default(Sw("/QuotedEmptyIsNull", kImp, K::Bool), "False"),
    Default(Sw("/UnquotedEmptyIsNull", kImp, K::Bool), "True"),
    Default(Sw("/DeleteTable", kImp, K::Choice, kDeleteTable), "False"),
    Default(Sw("/MultiRowInsert", kImp, K::Integer, kMultiRowOff), "100"),
    Sw("/UseTransaction", kImp, K::Flag),

    // /EXPORT
    Sw("/SortPrimaryKey", kExp, K::Flag),
    Default(Sw("/QuoteMark", kExp, K::Choice, kQuoteMarks), "Double"),
    Sw("/QuoteAll", kExp, K::Flag),
    Default(Sw("/UseTitle", kExp, K::Bool), "True"),

    // /DEFINITION and /DEFINITIONER
    Sw("/SystemName", kDef, K::Text),
    Sw("/SubSystemName", kDef, K::Text),
    Sw("/Author", kDef, K::Text),
    Sw("/WithSchema", kDef, K::Bool),
    Sw("/Index", kDef | kDefER, K::Bool),
    Sw("/Constraint", kDef, K::Bool),
    Sw("/Fk", kDef, K::Bool),
    Sw("/Trigger", kDef, K::Bool),
    Sw("/Properties", kDef, K::Bool),
    Sw("/CommentMode", kDef, K::Choice, kCommentModes),
    Sw("/DecodeDomain", kDefER, K::Bool),
    Sw("/CommonColumn", kDefER, K::Bool),
    Sw("/Relationship", kDefER, K::Bool),
    Sw("/Comment", kDefER, K::Text),
    Sw("/TagCaption", kDefER, K::Text),

    // /ERDDL
    RDBMSType(),
    Sw("/GenerateComment", kDDL, K::Bool),
    Sw("/GenerateDropTableStatement", kDDL, K::Bool),
    Sw("/DropTableIfExists", kDDL, K::Bool),
    Sw("/BackupRestoreTempTable", kDDL, K::Bool),
    Sw("/ForceQuoteIdentifier", kDDL, K::Bool),
    Sw("/EnableTableOption", kDDL, K::Bool),
    Sw("/CreatePkIndex", kDDL, K::Bool),
    Sw("/CreateFk", kDDL, K::Bool),
    Sw("/FkOnDeleteOption", kDDL, K::Text),
    Sw("/FkOnUpdateOption", kDDL, K::Text),
    Sw("/CreateFK_ParentCard1Only", kDDL, K::Bool),
    Sw("/FKParentIndex", kDDL, K::Bool),
    Sw("/GenerateCommentStatement", kDDL, K::Choice, kCommentStatements),
    Sw("/DefaultPkName", kDDL, K::Text),
    Sw("/DefaultPkIndexName", kDDL, K::Text),
    Sw("/DefaultIndexName", kDDL, K::Text),
    Sw("/DefaultFkName", kDDL, K::Text),
    Sw("/SqlSeparator", kDDL, K::Choice, kSeparators),
    Sw("/CreateOrder", kDDL, K::Choice, kCreateOrders),

    // /ERPDF and /ERIMAGE
    Sw("/Pdf", kPdf, K::Path),
    Sw("/Pages", kPdf, K::Text),
    View(),
    Sw("/Page", kImg, K::Text),
    // Its range is the number of pages, known once the file is read.
    Sw("/PageIdx", kImg, K::Integer),
    // The widest image drawn (0: the width at 96 dots per inch); the drawing itself also bounds the height and the
    // area, and draws nothing narrower than its least.
    Default(Ranged(Sw("/Width", kImg, K::Integer), 0, 32767,
                   "the image width is 1 to 32767 pixels (0: the width at 96 dots per inch)"),
            "0"),
    Ranged(Sw("/DPI", kImg, K::Integer), 1, INT_MAX, "the resolution is 1 dot per inch or more"),
    Default(Sw("/BackColor", kPdf | kImg, K::Bool), "True"),
    Default(Sw("/Shadow", kPdf | kImg, K::Bool), "True"),
};

const TSwitchDef* FindSwitch(TRunMode mode, std::string_view name)
{
    for (const TSwitchDef& def : kSwitches)
        if (def.Takes(mode) && def.Named(name)) return &def;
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

// A blank at either end of a value is invisible in the message: it is said.
std::string BlankNote(std::string_view value)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (value.empty() || (!blank(value.front()) && !blank(value.back()))) return {};
    return fmt::format(" (the value \"{}\" has a blank at {})", value,
                       blank(value.front()) && blank(value.back()) ? "both ends"
                       : blank(value.front())                      ? "its start"
                                                                   : "its end");
}

// The message refusing value: the switch as the user wrote it, then what it takes.
[[noreturn]] void Refuse(const TSwitchDef& def, std::string_view name, std::string_view value, std::string_view takes)
{
    std::string start;
    switch (def.Message) {
    case TSwitchMessage::Incorrect: start = fmt::format("{} is incorrect", name); break;
    case TSwitchMessage::UnknownParameter: start = fmt::format("Unknown parameter. - {}={}", name, value); break;
    case TSwitchMessage::InvalidValue: start = fmt::format("Invalid parameter value. {}={}", name, value); break;
    }
    throw Exception(fmt::format("{}: {}.{}", start, takes, BlankNote(value)));
}

[[noreturn]] void RaiseNotAWord(const TSwitchDef& def, std::string_view name, std::string_view value)
{
    Refuse(def, name, value, "one of " + WordList(def));
}

bool ReadsAsOn(std::string_view value)
{
    for (std::string_view on : {"True", "T", "Yes", "Y", "1"})
        if (SameText(value, on)) return true;
    return false;
}

std::optional<int> ReadInteger(std::string_view value)
{
    try {
        return StrToInt(value);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

void CheckInteger(const TSwitchDef& def, std::string_view name, const std::string& value)
{
    if (FindWord(def, value)) return;
    const std::optional<int> n = ReadInteger(value);
    if (n && *n >= def.Least && *n <= def.Most) return;
    std::string takes = !def.Range.empty() ? std::string(def.Range)
                        : def.Least == INT_MIN && def.Most == INT_MAX
                            ? std::string("an integer")
                            : fmt::format("an integer from {} to {}", def.Least, def.Most);
    if (!def.Words.empty()) takes += ", or " + WordList(def);
    Refuse(def, name, value, takes);
}

void CheckValue(const TSwitchDef& def, std::string_view name, const std::string& value, bool bare)
{
    switch (def.Kind) {
    case K::Flag:
        // A value reading as off would otherwise switch it on: the switch is off only when it is left out.
        if (!bare && !ReadsAsOn(value))
            Refuse(def, name, value,
                   fmt::format("{} takes no value (given bare, or True, T, Yes, Y or 1, it is on); leave the switch "
                               "out to keep it off",
                               name));
        break;
    case K::Text: break;
    case K::Path:
        // Read as no name, an empty one would read standard input or write to standard output, or use the current
        // folder, in silence: what the switch was meant to name is missing.
        if (value.empty())
            Refuse(def, name, value,
                   fmt::format("{} takes a file or folder name; leave the switch out for the mode's "
                               "default",
                               name));
        break;
    case K::Bool: try { TKdN2cmd::ToBool(std::string(name), value);
        } catch (const Exception&) {
            Refuse(def, name, value, "one of True, T, Yes, Y, False, F, No, N");
        }
        break;
    case K::Choice:
        if (!FindWord(def, value) && !(def.Accepts && def.Accepts(value))) RaiseNotAWord(def, name, value);
        break;
    case K::Integer: CheckInteger(def, name, value); break;
    }
}

bool HasMode(TRunMode mode) { return mode != TRunMode::Help && mode != TRunMode::Version && mode != TRunMode::None; }

// Whether the mode ignores every switch but those of every mode.
bool TakesCommonOnly(TRunMode mode) { return mode == TRunMode::Help || mode == TRunMode::Version; }

// /FolderName and /ShortCSVFileName take effect where they stand: one that no file-making switch follows would be
// passed over in silence, and the run would read or replace the files of the current folder instead.
void RefuseUnusedFileSwitches(TRunMode mode, const std::vector<TSwitchEntry>& entries)
{
    if (mode != TRunMode::Import && mode != TRunMode::Export) return;
    const std::string_view fileSwitch = mode == TRunMode::Import ? "/InFileName" : "/OutFileName";
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool folder = entries[i].Is("/FolderName");
        if (!folder && !entries[i].Is("/ShortCSVFileName")) continue;
        bool applies = false;
        for (size_t j = i + 1; j < entries.size() && !applies; ++j) {
            // A later /FolderName takes the place of this one for every switch after it.
            if (folder && entries[j].Is("/FolderName")) break;
            applies = entries[j].Is("/SchemaName") || (folder && entries[j].Is(fileSwitch));
        }
        if (applies) continue;
        const std::string written = entries[i].Name + (entries[i].Bare ? "" : "=" + entries[i].Value);
        if (folder)
            throw Exception(fmt::format("{0} applies to no file: it must precede the {1} or /SchemaName switches it "
                                        "is meant for (as in {0} /TableName=t {1}=t.csv).",
                                        written, fileSwitch));
        throw Exception(fmt::format("{0} applies to no file: it must precede the /SchemaName switch it is meant "
                                    "for (as in {0} /SchemaName=s).",
                                    written));
    }
}

} // namespace

bool TSwitchDef::Named(std::string_view name) const
{
    return SameText(Name, name) || (!Alias.empty() && SameText(Alias, name));
}

std::span<const TSwitchDef> AllSwitches() { return kSwitches; }

std::vector<TSwitchDef> ModeSwitches(TRunMode mode)
{
    std::vector<TSwitchDef> list;
    if (!HasMode(mode)) return list;
    for (const TSwitchDef& def : kSwitches)
        if (def.Takes(mode) && def.Modes != kEvery) list.push_back(def);
    return list;
}

bool IsCommonSwitch(std::string_view name)
{
    for (const TSwitchDef& def : kSwitches)
        if (def.Modes == kEvery && def.Named(name)) return true;
    return false;
}

int SwitchInteger(const TSwitchDef& def, const std::string& value)
{
    if (const TSwitchWord* word = FindWord(def, value)) return word->Code;
    return StrToInt(value);
}

TModeSwitchValues::TModeSwitchValues(TRunMode mode, const TStringList& entries, std::span<const std::string> places)
    : m_Mode(mode)
{
    if (mode == TRunMode::None) return;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (entry.empty()) continue;
        auto [name, value] = SplitSwitch(entry);
        const TSwitchDef* def = FindSwitch(mode, name);
        if (!def && TakesCommonOnly(mode)) continue;
        if (!def) RaiseUnknownParameter(entry, i < places.size() ? places[i] : fmt::format("entry {}", i + 1));
        const bool bare = entry.find('=') == std::string::npos;
        CheckValue(*def, name, value, bare);
        m_Entries.push_back({def, std::move(name), std::move(value), bare});
    }
    RefuseUnusedFileSwitches(mode, m_Entries);
}

const TSwitchDef& TModeSwitchValues::Def(std::string_view name) const
{
    const TSwitchDef* def = FindSwitch(m_Mode, name);
    if (!def || def->Name != name)
        throw std::logic_error(fmt::format("{} is not a switch of the mode in the switch table", name));
    return *def;
}

std::optional<std::string> TModeSwitchValues::Raw(const TSwitchDef& def) const
{
    for (auto it = m_Entries.rbegin(); it != m_Entries.rend(); ++it)
        if (it->Def == &def) return it->Value;
    if (!def.Default.empty()) return std::string(def.Default);
    return std::nullopt;
}

bool TModeSwitchValues::Given(std::string_view name) const
{
    const TSwitchDef& def = Def(name);
    for (const TSwitchEntry& entry : m_Entries)
        if (entry.Def == &def) return true;
    return false;
}

std::optional<std::string> TModeSwitchValues::Text(std::string_view name) const { return Raw(Def(name)); }

std::string TModeSwitchValues::TextOr(std::string_view name, std::string_view otherwise) const
{
    return Text(name).value_or(std::string(otherwise));
}

std::optional<bool> TModeSwitchValues::Bool(std::string_view name) const
{
    const std::optional<std::string> value = Raw(Def(name));
    if (!value) return std::nullopt;
    return TKdN2cmd::ToBool(std::string(name), *value);
}

std::optional<int> TModeSwitchValues::Code(std::string_view name) const
{
    const TSwitchDef& def = Def(name);
    const std::optional<std::string> value = Raw(def);
    if (!value) return std::nullopt;
    const TSwitchWord* word = FindWord(def, *value);
    if (!word) return std::nullopt; // a target's name inside a text (/RDBMSType)
    return word->Code;
}

std::optional<int> TModeSwitchValues::Integer(std::string_view name) const
{
    const TSwitchDef& def = Def(name);
    const std::optional<std::string> value = Raw(def);
    if (!value) return std::nullopt;
    return SwitchInteger(def, *value);
}

} // namespace kdn2
