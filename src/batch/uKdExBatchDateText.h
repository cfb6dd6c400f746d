// Dates and times of CSV fields read in the import's layouts: a date, a time with the offset that may follow it,
// both together, and the texts that name no day of the calendar or no time of day, which go to the database as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/uDataTypes.h"
#include "base/uTimeZone.h"

namespace kdn2 {

// The date and time layouts SetParamFromText reads: the program's fixed formats unless the import settings give
// their own.
struct TBatchDateTimeFormat {
    std::string ShortDateFormat = "yyyy/mm/dd";
    std::string LongDateFormat = "yyyy/mm/dd";
    std::string ShortTimeFormat = "hh:nn:ss.zzz";
    std::string LongTimeFormat = "hh:nn:ss.zzz";
    char DateSeparator = '/';
    char TimeSeparator = ':';
};

// Each reader takes the whole text, blanks around it allowed, and raises EConvertError naming it when it does not
// read. A date before year 1 ends in " BC" (its year counted back from 1).
TDateTimeValue TextToDate(std::string_view text, const TBatchDateTimeFormat& format);
// A time, and the offset from UTC that may follow it ("+14:00", "-03:30", "+09"): part of the value of PostgreSQL's
// time with time zone. bSecondsOffset tells of an offset with seconds ("+01:02:03"), which the value has no place
// for: the database that wrote it reads its text.
TDateTimeValue TextToTime(std::string_view text, const TBatchDateTimeFormat& format, bool& bSecondsOffset);
// A date, then blanks and a time if any.
TDateTimeValue TextToDateTime(std::string_view text, const TBatchDateTimeFormat& format);

// A date-time text in the layouts the import reads, 'T' between date and time read as a blank, its date
// separator the session's ('/' with bSlash, else '-').
TDateTimeValue ReadDateTime(std::string_view sText, const TBatchDateTimeFormat& format, bool bSlash);
// The instant a date-time text names with its offset ("2024/01/15 12:04:05.5+09:00", "-03:30", "+05", "+00:53:28")
// as the wall clock zone shows of it; none when what follows the sign is no offset.
std::optional<TDateTimeValue> InstantAtZone(std::string_view text, const TBatchDateTimeFormat& format, bool bSlash,
                                            const TWallClockZone& zone);
// The date separator the session reads ('/' with bSlash, else '-') in place of the other.
std::string WithDateSeparator(std::string text, bool bSlash);

// "[-]h:mm:ss[.f]" with a sign or at least 24 hours: a span of time, not a time of day.
bool IsTimeSpanText(std::string_view s);
// A date with a zero month or day (MySQL's "0000-00-00", with a zero time or not), as the export writes it: no day
// of the calendar, so it cannot be read as one; the database that made it reads it as text.
bool IsZeroInDateText(std::string_view text);

} // namespace kdn2
