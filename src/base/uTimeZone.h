// Time stamps as instants: the wall-clock time one offset from UTC shows of an instant, at another offset or in the
// machine's own zone (TZ) with the offset in force at that instant; the machine's zone by name or rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// The zone a session reads a date-time without an offset in, and hands instants over as wall clocks of: a fixed
// offset from UTC, or the machine's own zone with its rules (winter and summer time each on its own dates).
struct TWallClockZone {
    bool MachineRules = false;
    // Minutes east of UTC, where the zone is a fixed offset.
    int Minutes = 0;
    static TWallClockZone Fixed(int nMinutes) { return {false, nMinutes}; }
    static TWallClockZone Machine() { return {true, 0}; }
    bool operator==(const TWallClockZone&) const = default;
};

// The seconds since 1970-01-01 UTC of the instant the machine's zone shows as wall, by the rules for its own date.
// A wall clock the zone shows twice (the hour its clocks go back) is the later instant, in the offset in force after
// the change; one it never shows (the hour its clocks skip) is read at the offset in force before it: as PostgreSQL
// and date(1) read them.
int64_t MachineWallClockToUtc(const TDateTimeValue& wall);

// The instant a session of zone hands over as the wall clock wall: the same instant as the machine's local time
// with the offset in force at that instant (InLocalZone for a fixed offset).
TDateTimeValue InstantOfWallClock(const TDateTimeValue& wall, const TWallClockZone& zone);

// The wall clock a session of zone shows of the instant v names at nOffsetSeconds east of UTC (v's own zone is not
// looked at); the fraction is kept and the result has no zone.
TDateTimeValue WallClockInZone(const TDateTimeValue& v, int64_t nOffsetSeconds, const TWallClockZone& zone);

// The wall clock at UTC of the instant the machine's zone shows as wall (MachineWallClockToUtc).
TDateTimeValue MachineWallClockAtUtc(const TDateTimeValue& wall);

// The name the machine's zone has in the zone database, as the C library finds the zone: TZ when it names a file of
// the database (":Europe/Berlin", "Asia/Tokyo", a path into /usr/share/zoneinfo), the empty TZ as "UTC"; without TZ
// the zone /etc/localtime links to, "UTC" when there is no /etc/localtime. None when TZ is a rule of its own
// ("CET-1CEST,M3.5.0,M10.5.0/3") or /etc/localtime is a copy, not a link, of a zone's file. The name holds only
// letters, digits and "/_+-".
std::optional<std::string> MachineZoneName();

// TZ when the C library reads it as a rule of its own (no file of the zone database bears the name), its text
// checked to hold only what such a rule is written with; none otherwise.
std::optional<std::string> MachineZoneRule();

} // namespace kdn2
