// The secrets the command line and its parameter files hold, found before any message is written, and how an
// argument the program cannot read is named without repeating it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

// Every text of arguments (the command line, or the lines of one parameter file, in order) that is or may be a
// secret: the value of a switch or key whose name is or looks like a secret's ("Password", "Pasword", "KeyPhrase"),
// wherever it stands (inside another key's value, in braces, after a misspelt switch), the password of the short
// form, and, where the separator is unclear, the whole text after a secret's key to the end of the argument and the
// next argument that may be the secret's tail (a password holding a blank left unquoted, a line wrapped inside it).
std::vector<std::string> ArgumentSecrets(const TStringList& arguments);

// Keeps ArgumentSecrets(arguments) among the run's secrets.
void KeepArgumentSecrets(const TStringList& arguments);

// The letters of the switch name entry starts with ("/Connect" of "/Connect:PG:..."); empty when entry is no
// switch.
std::string SwitchNameOf(std::string_view entry);

// How a message names an entry the program cannot read: where it stands (place: "argument 3", "line 2 of the
// parameter file a.txt") and, where it starts as a switch, the letters of its name and the character after them
// ("/Connect:... (argument 2)"); nothing else of it.
std::string UnreadEntryName(std::string_view entry, std::string_view place);

} // namespace kdn2
