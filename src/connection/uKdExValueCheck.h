// The exactness check of imported fields: what a column holds, decided once from its declared type, and the byte
// scan that refuses a field the column would store changed (rounded, cut, padded away) before it is sent.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uConvert.h"
#include "base/uDataTypes.h"

namespace kdn2 {

// The family of values a column holds, as far as the check tells them apart.
enum class THoldKind {
    // Anything the readers take: the database stores it as given, or refuses it itself.
    Any,
    Text,
    Integer,
    Decimal,
    Binary,
    Bits,
    // A date with a time, or a time: its fraction of a second is bounded.
    Temporal,
    // A date without a time of day.
    Date,
    // A 4-byte floating-point number: a value it would keep as 0, one beyond its largest, and one whose float does not
    // give back the digits written, are refused.
    Float,
    // A column that turns a text written as a number into that number and keeps any other text as written: as a
    // 64-bit integer where the number is whole and fits, else as an 8-byte float (SQLite's INTEGER and NUMERIC
    // affinities).
    LooseInteger,
    // The same, always as an 8-byte float (SQLite's REAL affinity).
    LooseReal,
};

// What one column holds exactly. Lengths, digits and fractions of -1 are unbounded.
struct TColumnHolds {
    THoldKind Kind = THoldKind::Any;
    // The column's name and declared type, as the refusal names them.
    std::string Name;
    std::string Type;
    // Text: characters; Padded where trailing blanks are the column's own padding (CHAR(n)), which it drops.
    int Length = -1;
    bool Padded = false;
    // Text: the column's own character set where it is not Unicode; a character it cannot carry as itself is
    // refused.
    std::shared_ptr<const TEncoding> Encoding;
    // Text and binary: bytes (of UTF-8, of the binary value), where the column bounds them rather than characters.
    int64_t Bytes = -1;
    // Decimal: digits in all and after the point.
    int Precision = -1;
    int Scale = -1;
    // Temporal: digits of a second's fraction; NoOffset where the column holds no offset from UTC and its database
    // would drop one written (read the wall clock, ignore the rest).
    int Fraction = -1;
    bool NoOffset = false;
    // Temporal: the column keeps an instant, which the session reads and hands over as the wall clock of its zone
    // (MariaDB's TIMESTAMP).
    bool Instant = false;
    // Temporal: false where the column holds no end of a day (24:00:00) and its database refuses one.
    bool EndOfDay = true;
    // Integer: the range of the column. Decimal: the range of the integer the column stores the value as (the value
    // times ten to the power of Scale), where it stores one.
    int64_t Min = std::numeric_limits<int64_t>::min();
    uint64_t Max = std::numeric_limits<uint64_t>::max();
    // Any kind: the database reads no NaN or infinity from text, and a field the readers take as one is refused.
    bool FiniteOnly = false;
    // Date and Temporal: the last year the column holds, -1 where the readers and the database decide; the first,
    // a year before 1 counted back from it (0 is 1 BC), the least int where they decide.
    int LastYear = -1;
    int FirstYear = std::numeric_limits<int>::min();
};

// Checks a field (its text as written, never NULL) against what its column holds. Returns false when the field goes
// on as written; true when it goes on as rewritten, the same value in the plain spelling the readers take
// (`1.0E+1` as `10`, `0x4142` as `4142`). Raises EConvertError naming the column and the field as written when the
// column cannot hold its value exactly.
// Where read is given and the field goes on as written, it receives the 8-byte float the check read the field as
// (a number without blanks that reads as a finite one, for a loose number's column), else nothing: the reader then
// need not read the text again.
bool CheckExactField(const TColumnHolds& holds, std::string_view field, std::string& rewritten,
                     std::optional<double>* read = nullptr);

// Checks the date or date-time a field was read as against the years its column holds: a field written with an
// offset from UTC goes in as the session's wall clock of that instant, whose year may be another than written.
// Raises EConvertError naming the column and the field as written.
void CheckReadDate(const TColumnHolds& holds, std::string_view field, const TDateTimeValue& value);

// The column as a refusal names it: "'C' (NUMERIC(18,4))", its name alone where no declared type was read.
std::string ColumnAndType(const TColumnHolds& holds);

// The numbers between the first parentheses of a declared type: "numeric(4,2)" gives {4, 2}, "text" none.
std::vector<int> TypeArguments(std::string_view type);

// The range of a signed (or, with bUnsigned, unsigned) integer column of nBytes bytes.
void SetIntegerRange(TColumnHolds& holds, int nBytes, bool bUnsigned);

// Whether a date-time text ends in an offset from UTC ("+02:00", "-05", "+00:53:28"), before a closing " BC".
bool HasTimeOffset(std::string_view text);

// The zone of a date-time or time text written another way the databases read (`Z`, ` UTC`, `+0900`) as the offset
// the readers take (`+00:00`, `+09:00`), into out; false when the text writes none of them.
bool WithOffsetZone(std::string_view text, std::string& out);

} // namespace kdn2
