// Date-time values written as their parts, for tests that bind or compare them.
#pragma once

#include "base/uDataTypes.h"

namespace kdn2::test {

// The value of the given calendar date and time of day; ms in milliseconds.
inline TDateTimeValue Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    TDateTimeValue v;
    v.Year = y;
    v.Month = mo;
    v.Day = d;
    v.Hour = h;
    v.Minute = mi;
    v.Second = s;
    v.Nanosecond = ms * 1000000;
    return v;
}

} // namespace kdn2::test
