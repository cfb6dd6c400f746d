// Values in the ISO text forms network databases send (dates, times, time stamps, hex bytes), read back into the
// layer's value types. Shared by the back ends that read results as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/uDataTypes.h"
#include "base/uTimeZone.h"

namespace kdn2 {

enum class TIsoDateKind { Date, Time, DateTime };

// "2024-01-02", "03:04:05.123456+09:30" or "2024-01-02 03:04:05.5" (a " BC" suffix counts the year back);
// nullopt for any other text ("infinity", "0000-00-00" stays readable as text that way too).
std::optional<TDateTimeValue> ParseIsoDateTime(std::string_view text, TIsoDateKind kind);

// A value of a column whose time stamps the session hands over as the wall clock of its zone
// (TDbConnection::SessionZone): the same instant as the machine's local time, with the offset in force then.
// Any other value (a text, a NULL), and every value while that zone is unknown, stays as it is.
TVariant SessionInstant(TVariant value, std::optional<TWallClockZone> sessionZone);

// The amount of PostgreSQL's money text in the server's monetary locale ("-$1,234.56"), exact and written as a
// currency is ("-1234.56", "12.5", "0"): a double loses the cents of amounts beyond 2^53 hundredths.
TDecimalText MoneyTextToDecimal(std::string_view text);

// Bytes of a hex text (no prefix); nullopt when the text is not hex.
std::optional<TBytes> HexTextToBytes(std::string_view text);

// True for the parameter types every back end binds as raw bytes rather than text.
bool IsBinaryBindType(TFieldType t);

// Proleptic Gregorian calendar date of a day count from 1970-01-01.
void CivilFromDays(int64_t days, int& year, int& month, int& day);

} // namespace kdn2
