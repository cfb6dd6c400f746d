// Time stamps as instants: wall-clock times moved between offsets and into the machine's own zone.
#include "base/uTimeZone.h"

#include <ctime>

namespace kdn2 {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division: days and seconds before the epoch count down, not towards zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// The date of a day counted from 1970-01-01 into v's year, month and day.
void CivilFromDays(int64_t days, TDateTimeValue& v)
{
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    v.Year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    v.Month = static_cast<int>(m);
    v.Day = static_cast<int>(d);
}

int64_t WallClockSeconds(const TDateTimeValue& v)
{
    return DaysFromCivil(v.Year, v.Month, v.Day) * kSecondsPerDay + v.Hour * 3600 + v.Minute * 60 + v.Second;
}

TDateTimeValue WallClockOfSeconds(int64_t seconds, int nNanosecond)
{
    TDateTimeValue v;
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    CivilFromDays(days, v);
    const int64_t inDay = seconds - days * kSecondsPerDay;
    v.Hour = static_cast<int>(inDay / 3600);
    v.Minute = static_cast<int>(inDay / 60 % 60);
    v.Second = static_cast<int>(inDay % 60);
    v.Nanosecond = nNanosecond;
    return v;
}

} // namespace

int64_t DaysFromCivil(int nYear, int nMonth, int nDay)
{
    const int64_t y = static_cast<int64_t>(nYear) - (nMonth <= 2 ? 1 : 0);
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t mp = nMonth > 2 ? nMonth - 3 : nMonth + 9;
    const int64_t doy = (153 * mp + 2) / 5 + nDay - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

TDateTimeValue WallClockAtOffset(const TDateTimeValue& v, int64_t nFromOffsetSeconds, int64_t nToOffsetSeconds)
{
    return WallClockOfSeconds(WallClockSeconds(v) - nFromOffsetSeconds + nToOffsetSeconds, v.Nanosecond);
}

TDateTimeValue InLocalZone(const TDateTimeValue& wall, int nOffsetMinutes)
{
    const int64_t utc = WallClockSeconds(wall) - int64_t{nOffsetMinutes} * 60;
    int64_t offsetSeconds = int64_t{nOffsetMinutes} * 60;
    const auto instant = static_cast<std::time_t>(utc);
    std::tm local{};
    if (localtime_r(&instant, &local) && local.tm_gmtoff % 60 == 0) offsetSeconds = local.tm_gmtoff;
    TDateTimeValue v = WallClockOfSeconds(utc + offsetSeconds, wall.Nanosecond);
    v.HasZone = true;
    v.ZoneMinutes = static_cast<int>(offsetSeconds / 60);
    return v;
}

} // namespace kdn2
