// Run-time basics every unit shares: the exception types, the platform's own messages, integer and case helpers.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kdn2 {

// An ordered list of text lines or items, the program's string list.
using TStringList = std::vector<std::string>;

// Raw bytes: blob values, hexadecimal text decoded.
using TBytes = std::vector<uint8_t>;

// Base of every error the program raises on purpose; the message is what the user sees.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(ShowNul(message)) {}
    explicit Exception(const char* message) : std::runtime_error(message) {}

    // The message is read as a C string on its way out (what(), the log, standard output): a NUL in a name or value
    // it quotes is written as \0, so the message goes on past it.
    static std::string ShowNul(const std::string& message);
};

// A file could not be opened, read or written.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A text could not be converted to the value a switch or setting needs.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A feature whose code has not been built into this program yet.
class ENotAvailable : public Exception {
public:
    using Exception::Exception;
};

// "Cannot open file "<path>". <reason>" for the errno value err.
[[noreturn]] void RaiseFileError(const std::string& path, int err);

// The one integer reader of switches and files: leading blanks and tabs, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X". Hexadecimal of up to 32 bits is a bit pattern ($FFFFFFFF is
// -1, and a sign before it negates the pattern). Anything else (fractions, trailing text, overflow) raises
// "'<text>' is not a valid integer value.".
int32_t StrToInt(std::string_view text);

// ASCII-only case mapping: switch names, keywords and encoding names are ASCII.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Case-insensitive (ASCII) equality.
bool SameText(std::string_view a, std::string_view b);

// True when text begins with prefix, ignoring ASCII letter case.
bool StartsText(std::string_view prefix, std::string_view text);

// Splits text into lines at CR LF, CR or LF; a final line break does not add an empty line.
TStringList SplitLines(std::string_view text);
// The same lines as views into text, for a reader that copies only what it keeps.
std::vector<std::string_view> SplitLineViews(std::string_view text);

// Reads the quoted run that starts at text[pos] (which holds the quote): appends its content to out with doubled
// quotes undone and returns the position after the closing quote, or text.size() when the run is not closed.
size_t ReadQuotedRun(std::string_view text, size_t pos, std::string& out, char quote = '"');

} // namespace kdn2
