// The switches each run mode takes and the values each of them may have: one table per mode, checked in one place
// when the mode starts (after the connection it needs), and read by the modes for the values of their word switches.
#pragma once

#include <climits>
#include <span>
#include <string>
#include <string_view>

#include "app/uKdN2cmd.h"
#include "base/uSysUtils.h"

namespace kdn2 {

// What the value of a switch may be.
enum class TSwitchKind {
    Flag,    // the name alone switches it on; a value after "=" is not read
    Text,    // any text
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
// modes have always said it, "/Name is incorrect: ...".
enum class TSwitchMessage { InvalidValue, Incorrect };

struct TSwitchDef {
    std::string_view Name;
    TSwitchKind Kind;
    // The words of a Choice, or the words an Integer takes besides its numbers, in the order the message lists them.
    std::span<const TSwitchWord> Words = {};
    // The range of an Integer, and how the message says it; no range test when Range is empty and the style is
    // InvalidValue (the value is converted, and a text that is no integer raises the conversion's own error).
    int Least = INT_MIN;
    int Most = INT_MAX;
    std::string_view Range = {};
    TSwitchMessage Message = TSwitchMessage::InvalidValue;
    // A Choice that also takes a text holding one of the target names ("PostgreSQL 15"); Words then lists the names
    // the message shows.
    bool (*Accepts)(std::string_view value) = nullptr;
};

// What the words of /GenerateCommentStatement stand for (BOTH_COLON is BOTH).
enum TCommentStatementWord : int { cswNone, cswLName, cswComment, cswBoth, cswBothTab, cswBothComma, cswBothSemicolon };

// The switches the mode takes, besides those of every mode (/Connect, /Encoding, /InEncoding, /OutEncoding,
// /Timeout and their short names); none for /HELP and /VERSION, which ignore every other switch.
std::span<const TSwitchDef> ModeSwitches(TRunMode mode);

// Whether name is a switch of every mode, read before the mode's own.
bool IsCommonSwitch(std::string_view name);

// Checks every entry of the command line that is not a switch of every mode against the mode's table, in the order
// they stand: a switch the mode does not take raises "Unknown parameter. - <entry>", a value the switch does not take
// raises the switch's message naming the values it takes. Empty entries are skipped.
void CheckModeSwitches(TRunMode mode, const TStringList& entries);

// The code of the word value of the mode's Choice switch name (or of an Integer's word); raises as
// CheckModeSwitches does when the value is not one of its words.
int SwitchCode(TRunMode mode, std::string_view name, const std::string& value);

} // namespace kdn2
