// Small shared text and colour routines: hexadecimal text, colours, quoting and escapes, search and replace,
// the program's natural name order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/uSysUtils.h"

namespace kdn2 {

// A colour in 0x00BBGGRR form; negative values are system colours.
using TColor = int32_t;
// The value that means "no colour".
constexpr TColor clNone = 0x1FFFFFFF;

// The text without the blanks and control characters (bytes up to ' ') at both ends, or at its end only.
std::string_view Trim(std::string_view s);
std::string_view TrimRight(std::string_view s);
// The text without the bytes of chars at both ends, or at its end only.
std::string_view TrimChars(std::string_view s, std::string_view chars);
std::string_view TrimRightChars(std::string_view s, std::string_view chars);

// Each byte as two upper-case hexadecimal digits, no separator.
std::string BytesToHex(std::span<const uint8_t> bytes);
// The same digits appended to out.
void AppendBytesHex(std::string& out, std::span<const uint8_t> bytes);
std::string BytesToHex(std::string_view bytes);
// The 64 digits of standard Base64, in the order of their values: what encoders write and decoders look up.
inline constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Standard Base64 of the bytes, "=" padded, one line.
std::string EncodeBase64(std::span<const uint8_t> bytes);
// The bytes of the hexadecimal digits in text; other characters are skipped, an unpaired last digit dropped.
TBytes HexToBytes(std::string_view text);

// The value of system colour index (COLOR_WINDOW = 5, ...) from a fixed table of the usual Windows defaults;
// 0 for an unknown index.
TColor GetSysColor(int index);
// A system colour (negative) resolved to its value; any other colour unchanged.
TColor ColorToRGB(TColor color);
// "#RRGGBB" in upper-case hexadecimal; a system colour is not resolved.
std::string ColorToHtml(TColor color);
// The grey of the colour's level (2 × red + 4 × green + blue) ÷ 7.
TColor GrayColor(TColor color);
// White when the grey level is above 128, else black.
TColor NearestMonochrome(TColor color);
// Black when the grey level is 128 or more, else white: text that reads on the colour.
TColor ContrastTextColor(TColor color);
// color1 and color2 mixed, color2 weighing percent out of 100.
TColor BlendColor(TColor color1, TColor color2, int percent);

// The log-in name of the user the process runs as; empty when it cannot be read.
std::string GetWindowsUserName();

// s with every single quote doubled.
std::string EscapeQuoteChar(std::string_view s);
// The ER file's escapes: tab "\t", any line break "\n", '"' "\Q", "'" "\q", backslash doubled.
std::string EscapeText(std::string_view s);
// Undoes EscapeText; "\n" becomes CR LF, an unknown pair leaves the backslash alone, a last backslash stays.
std::string UnescapeText(std::string_view s);
// The body of an SQL string literal: quotes doubled, and backslashes doubled when bBackslash; no enclosing quotes.
std::string QuoteSqlLiteral(std::string_view s, bool bBackslash);
// Undoes QuoteSqlLiteral: doubled quotes (and doubled backslashes when bBackslash) become single.
std::string UnquoteSqlLiteral(std::string_view s, bool bBackslash);

// Index of the first entry equal to s (ASCII case ignored unless bCaseSensitive), or -1.
int IndexOfText(const TStringList& list, std::string_view s, bool bCaseSensitive);
// s with every occurrence of oldText replaced by newText, letter case counting; replaced text is not searched
// again. An empty oldText leaves s unchanged.
std::string ReplaceTextAll(std::string_view s, std::string_view oldText, std::string_view newText);
// As ReplaceTextAll, matching without regard to the case of ASCII letters.
std::string ReplaceTextAllIgnoreCase(std::string_view s, std::string_view oldText, std::string_view newText);

// True when every byte of s is ASCII.
bool IsAsciiText(std::string_view s);

// Whether s holds four runs of ASCII digits joined by dots anywhere ("10.0.0.1", "db-10.0.0.1.example", "1.2.3.4.5"):
// a host written as an IPv4 address, which asks for no name lookup of either address family.
bool ContainsDottedQuad(std::string_view s);

// The line and column of the first "line N, column M" in s (N and M whole runs of ASCII digits), the place a server
// names in a statement; nothing when s holds none or the first one's numbers do not fit.
std::optional<std::pair<long, long>> FindLineColumn(std::string_view s);

// Whether s holds any of words (given in lower case) in any case of its ASCII letters.
bool ContainsAnyText(std::string_view s, std::initializer_list<std::string_view> words);

// A value as a message quotes it: one longer than a reader can use (a megabyte read from a file) is cut after 200
// bytes, at a whole character, saying so.
std::string ShownInMessage(std::string_view value);

// Edits (a character added, dropped or changed) between two names, ASCII letters in any case.
size_t NameDistance(std::string_view a, std::string_view b);

// Frees the object of every entry of a list of (text, owned object) entries and clears its slot; the texts stay.
// Entries are pairs (.second) or records with an .Object member, holding a std::unique_ptr.
template <class List>
void ClearStringsObjects(List& list)
{
    for (auto& entry : list) {
        if constexpr (requires { entry.second.reset(); })
            entry.second.reset();
        else
            entry.Object.reset();
    }
}

// Frees every object of the list. A freed object's slot is cleared too: owners never keep a dangling object.
template <class List>
void FreeStringsObjects(List& list)
{
    ClearStringsObjects(list);
}

// The program's name order: punctuation, then digits, then letters A a B b ... Z z, then the rest by code;
// a prefix sorts first. With bLocaleRuns, runs of characters from U+0100 are first compared with the user's
// locale, ignoring case. Returns -1, 0 or 1.
int CompareNatural(std::string_view s1, std::string_view s2, bool bLocaleRuns);

// The longest file name, in bytes, that the file systems in use take.
constexpr size_t kMaxFileNameBytes = 255;

// A file name (ending in extension) that fits kMaxFileNameBytes: a longer one keeps its head, cut where a UTF-8
// character begins, and ends with "~", a hash of the whole name (64-bit FNV-1a) in 16 hexadecimal digits and the
// extension, so each run gives a name the same file.
std::string FittedFileName(const std::string& name, std::string_view extension);

} // namespace kdn2
