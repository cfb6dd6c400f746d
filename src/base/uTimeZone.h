// Time stamps as instants: the wall-clock time one offset from UTC shows of an instant, at another offset or in the
// machine's own zone (TZ) with the offset in force at that instant.
#pragma once

#include <cstdint>

#include "base/uDataTypes.h"

namespace kdn2 {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (year 0 is 1 BC), negative before it.
int64_t DaysFromCivil(int nYear, int nMonth, int nDay);

// The wall-clock time at nToOffsetSeconds east of UTC of the instant that v shows at nFromOffsetSeconds; the
// fraction is kept, the zone of v is not looked at and the result has none.
TDateTimeValue WallClockAtOffset(const TDateTimeValue& v, int64_t nFromOffsetSeconds, int64_t nToOffsetSeconds);

// The instant that wall shows at nOffsetMinutes east of UTC, as the machine's local time with the offset in force
// at that instant (winter and summer time each their own). Where that offset has seconds (a zone's local mean time
// of old), the value stays at nOffsetMinutes; either way it carries its offset.
TDateTimeValue InLocalZone(const TDateTimeValue& wall, int nOffsetMinutes);

} // namespace kdn2
