// Field values of a result set as export text, binary values as text, and text back to bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/uConvert.h"
#include "base/uDataTypes.h"
#include "base/uOption.h"
#include "base/uTextUtils.h"
#include "dbaccess/uDataSet.h"

namespace kdn2 {

// True for the types that hold raw bytes (not the text blobs ftMemo, ftFmtMemo, ftWideMemo, ftOraClob).
bool IsBinaryFieldType(TFieldType type);

// IsBinaryFieldType of the field's data type.
bool IsBinaryField(const TField& field);

// "(Blob)", upper-case hexadecimal, or one-line standard Base64; empty text for bemEncodingString.
std::string BlobToText(std::span<const uint8_t> bytes, TBinaryExpressionMode mode);

// The bytes a text stands for: "data:...,<Base64>", "BASE64:"/"BASE64," prefixes, a Base64 attempt first when
// bTryBase64First, else hexadecimal with an optional "HEX:"/"HEX," prefix. Raises EConvertError only when the
// last resort, Base64, fails too.
TBytes TextToBlob(std::string_view text, bool bTryBase64First);

// The export text of the field's current value. NULL gives empty text. Decimal and date-time values that cannot be
// converted raise EConvertError: an unreadable value stops the export rather than landing in the file as text.
// Empty dateFormat / timeFormat keep the program's "yyyy/mm/dd" and "hh:nn:ss".
std::string FieldToText(const TField& field, bool bWholeBlob, TBinaryExpressionMode binaryMode,
                        const TEncoding* binaryEncoding, bool bNumericScale, bool bUsingZeroDate,
                        TBooleanStyle booleanStyle, std::string_view dateFormat, std::string_view timeFormat);

// FieldToText appended to out, without a text of its own for the common types; nothing is appended for NULL. A value
// that cannot be converted raises EConvertError as there, before any of it is appended.
void AppendFieldText(std::string& out, const TField& field, bool bWholeBlob, TBinaryExpressionMode binaryMode,
                     const TEncoding* binaryEncoding, bool bNumericScale, bool bUsingZeroDate,
                     TBooleanStyle booleanStyle, std::string_view dateFormat, std::string_view timeFormat);

// What AppendFieldText writes for the decimal field when it holds the exact decimal text, as the database spells it.
void AppendDecimalText(std::string& out, std::string_view text, const TField& field, bool bNumericScale);

// A spatial column's value as Well-Known Text with its "SRID=" prefix, by the field's SubDataType; axis order 0 or 1
// keeps the stored coordinate order. Unreadable geometry gives empty text.
std::string GeometryFieldToText(const TField& field, int nAxisOrder);

// The platform's date-time number of a value: days since 30 December 1899, the fraction the time of day.
double DateTimeToNumber(const TDateTimeValue& value);

// A date-time number back to its calendar date and time of day, to the millisecond.
TDateTimeValue NumberToDateTime(double value);

// Formats a date-time with the date-time pattern letters: yyyy yy, m mm (month; minutes right after h or hh),
// d dd, h hh, n nn, s ss, z zzz, "/" and ":" as separators, '...' and "..." literal. Used for the date and time
// format texts of an export.
std::string FormatDateTimePattern(std::string_view pattern, const TDateTimeValue& value);

// The digits of a value's fraction below the millisecond, trailing zeros dropped ("123" for .644123); empty when it
// has none. Written after a text's three millisecond digits.
std::string SubMillisecondDigits(const TDateTimeValue& value);

} // namespace kdn2
