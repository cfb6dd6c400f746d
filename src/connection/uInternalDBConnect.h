// Connection strings: the two ways of splitting and joining them, key access, the conversion of stored strings of
// the older dbExpress kind, the one-time-password command, and which setting names hold secrets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/uSysUtils.h"

namespace kdn2 {

// Splits by the delimited-text rule: the delimiter (";" unless given) separates, an entry that begins with a double quote runs to its closing
// quote (a doubled quote standing for one) and loses the quotes, empty entries stay, a final ";" adds an empty one.
TStringList DelimitedTextToList(std::string_view text, char delimiter = ';');
// Joins by the delimited-text rule: an entry holding ";", a double quote or "{" (which the connection-string reader
// would take for a braced value) is double-quoted with inner quotes
// doubled; a list of exactly one empty entry is "".
std::string ListToDelimitedText(const TStringList& entries);

// True for entries of an ADO/OLE DB string: no "__ConnectionType" entry, or "__ConnectionType=ADO".
bool IsAdoTypeConnectionString(const TStringList& entries);

// Where one entry of a connection string stands in its text: [Begin, End) the entry, [ValueBegin, ValueEnd) its
// value as written (braces or a quote around it included, a whole entry's closing quote not), ValueBegin npos without
// "=". Key is the trimmed name before the first "=" (empty without one).
struct TConnectionEntrySpan {
    size_t Begin = 0;
    size_t End = 0;
    size_t ValueBegin = std::string_view::npos;
    size_t ValueEnd = std::string_view::npos;
    std::string Key;
    bool Braced = false;      // the value was written in braces
    bool Unclosed = false;    // its "{" has no "}": the value runs to the text's end
    bool AfterBrace = false;  // text other than blanks follows its closing "}"
    bool WholeQuoted = false; // the entry is written in double quotes ("Password=a;b")
};
// The entries of a connection string as every reader of one splits it: at ";" outside double quotes and outside a
// value written in braces ("Pwd={a;b}", "}}" standing for "}" inside); a final ";" ends an empty entry.
std::vector<TConnectionEntrySpan> ConnectionEntrySpans(std::string_view text);

// Splits a connection string as ConnectionEntrySpans does; entries of a string that is not of ADO type lose the
// braces around a value ("}}" made "}") and the double quotes around a whole entry (doubled quotes made single), ADO
// entries keep their quoting. A "{" left open, or text after a value's closing "}", is refused without the value.
TStringList ConnectionStringToList(std::string_view connectionString);
// Joins entries: ADO entries by ";" as they are (no separator before the first non-empty text), others by the
// delimited-text rule.
std::string ListToConnectionString(const TStringList& entries);

// The value after the first "=" of the first entry whose name equals key ignoring case; empty when none.
std::string ConnectionValue(const TStringList& entries, std::string_view key);
// Replaces the value of the first entry named key, or appends "key=value"; an empty value removes that entry.
void SetConnectionValue(TStringList& entries, std::string_view key, std::string_view value);

// The dbExpress conversions: the string in the program's current form, or empty text when it is not a dbExpress
// string of the conversion's drivers ("__ConnectionType" exactly "dbExpress").
std::string ConvertDBXOracleToInternal(std::string_view connectionString);
std::string ConvertDBXSQLServerToInternal(std::string_view connectionString);
std::string ConvertDBXPostgreSQLToInternal(std::string_view connectionString);
std::string ConvertDBXMySQLToInternal(std::string_view connectionString);

// Runs a command line through /bin/sh -c and captures its standard output decoded from the locale's charset.
// Returns the exit code; -1 when the command could not be started or did not exit normally.
int RunCommandCaptureOutput(const std::string& commandLine, std::string& output);

// The command line actually run for an OTPCommand value: a ".ps1" script gets "pwsh " in front unless the line
// already names PowerShell.
std::string OtpCommandLine(const std::string& otpCommand);
// Runs the one-time-password command and returns the first line of its output. Raises
// "OTPコマンドの実行でエラーが発生しました。" when the command fails or cannot be started.
std::string GetOneTimePassword(const std::string& otpCommand);

} // namespace kdn2
