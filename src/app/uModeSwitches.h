// The one table of the command line's switches (names, short names, kinds, values, defaults and the modes taking
// each), the one check of a run's switches against it, made before the run connects or writes, and the typed values
// the modes read from what it parsed.
#pragma once

#include <climits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/uKdN2cmd.h"
#include "base/uSysUtils.h"

namespace kdn2 {

// What the value of a switch may be.
enum class TSwitchKind {
    Flag,    // takes no value: on when given bare or with a value reading as on (True, T, Yes, Y, 1)
    Text,    // any text
    Path,    // a file or folder name: never empty (left out, the mode reads or writes its default place)
    Bool,    // True, T, Yes, Y, False, F, No or N in any letter case
    Choice,  // one of its words in any letter case
    Integer, // an integer, inside the switch's range when it has one; some also take a word ("OFF")
};

// One word a switch takes and what it stands for in the mode that reads it.
struct TSwitchWord {
    std::string_view Word;
    int Code;
};

// How a value the switch does not take is refused: "Invalid parameter value. /Name=value: ..." or, as the formatting
// modes have always said it, "/Name is incorrect: ...", or for /View "Unknown parameter. - /View=value: ...".
enum class TSwitchMessage { InvalidValue, Incorrect, UnknownParameter };

// The modes taking a switch, one bit per TRunMode.
using TModeSet = unsigned;
constexpr TModeSet ModeBit(TRunMode mode) { return 1U << static_cast<unsigned>(mode); }

struct TSwitchDef {
    std::string_view Name;
    // The short name taking the same value ("/Conn"); empty when none.
    std::string_view Alias;
    TModeSet Modes;
    TSwitchKind Kind;
    // The words of a Choice, or the words an Integer takes besides its numbers, in the order the message lists them.
    std::span<const TSwitchWord> Words;
    // The value read when the switch is not given, as if given so; empty: the mode's own (a Text's empty text).
    std::string_view Default;
    // The range of an Integer and how the message says it (empty: "an integer from <least> to <most>").
    int Least;
    int Most;
    std::string_view Range;
    TSwitchMessage Message;
    // A Choice that also takes a text holding one of the target names ("PostgreSQL 15"); Words then lists the names
    // the message shows.
    bool (*Accepts)(std::string_view value);

    bool Takes(TRunMode mode) const { return (Modes & ModeBit(mode)) != 0; }
    bool Named(std::string_view name) const;
};

// What the words of /GenerateCommentStatement stand for (BOTH_COLON is BOTH).
enum TCommentStatementWord : int { cswNone, cswLName, cswComment, cswBoth, cswBothTab, cswBothComma, cswBothSemicolon };

// Every switch of the command line but the mode switches and /PARAMETERFILE, in the help's order.
std::span<const TSwitchDef> AllSwitches();

// The switches the mode takes, besides those of every mode (/Connect, /Encoding, /InEncoding, /OutEncoding,
// /Timeout and their short names); none for /HELP and /VERSION, which ignore every other switch.
std::vector<TSwitchDef> ModeSwitches(TRunMode mode);

// Whether name is a switch of every mode.
bool IsCommonSwitch(std::string_view name);

// One switch of a run as given, its definition found.
struct TSwitchEntry {
    const TSwitchDef* Def;
    std::string Name; // as written
    std::string Value;
    bool Bare; // written without "="

    // Whether this is the switch of that (table) name.
    bool Is(std::string_view name) const { return Def->Name == name; }
};

// The switches of one run, checked against the table, and their typed values. Names asked for are the table's
// names; asking for one the mode does not take is a fault of the program.
class TModeSwitchValues {
public:
    TModeSwitchValues() = default;
    // Checks every entry in the order they stand: a switch the mode does not take raises "Unknown parameter. - "
    // naming the entry by its place (places[i], else "entry <i + 1>") and its switch name, a value the switch does
    // not take raises the switch's message naming the values it takes. Empty entries are skipped. /HELP and
    // /VERSION take any.
    TModeSwitchValues(TRunMode mode, const TStringList& entries, std::span<const std::string> places = {});

    TRunMode Mode() const { return m_Mode; }
    // The run's switches in command-line order, the common ones included.
    const std::vector<TSwitchEntry>& Entries() const { return m_Entries; }

    // Whether the switch is given (for a Flag: whether it is on).
    bool Given(std::string_view name) const;
    bool On(std::string_view name) const { return Given(name); }
    // The last value given, else the table's default, else nullopt.
    std::optional<std::string> Text(std::string_view name) const;
    std::string TextOr(std::string_view name, std::string_view otherwise = {}) const;
    std::optional<bool> Bool(std::string_view name) const;
    // The code of a Choice's word.
    std::optional<int> Code(std::string_view name) const;
    // An Integer's number, or the code of its word.
    std::optional<int> Integer(std::string_view name) const;

private:
    const TSwitchDef& Def(std::string_view name) const;
    // The value the typed readers read: the last given, else the default; nullopt when neither.
    std::optional<std::string> Raw(const TSwitchDef& def) const;

    TRunMode m_Mode = TRunMode::None;
    std::vector<TSwitchEntry> m_Entries;
};

// The integer value of an Integer switch (its word's code, or the number); checked values only.
int SwitchInteger(const TSwitchDef& def, const std::string& value);

} // namespace kdn2
