// Time stamps as instants: wall-clock times moved between offsets and into the machine's own zone.
#include "base/uTimeZone.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/uPlatform.h"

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

// The offset from UTC, in seconds east, the machine's zone has at an instant.
int64_t MachineOffsetAt(int64_t utcSeconds)
{
    const auto instant = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    return localtime_r(&instant, &local) ? local.tm_gmtoff : 0;
}

// The folder of the zone database the C library reads names in.
std::filesystem::path ZoneFolder()
{
    const std::optional<std::string> dir = platform::GetEnv("TZDIR");
    return dir && !dir->empty() ? std::filesystem::path(*dir) : std::filesystem::path("/usr/share/zoneinfo");
}

// A zone's name as it may go into a session statement: letters, digits and "/_+-", no part that climbs ("..").
bool IsZoneName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '+' || c == '-'))
            return false;
    return true;
}

// The zone's name in a path of a file of the zone database: what follows its last "zoneinfo/".
std::optional<std::string> NameInZonePath(const std::string& path)
{
    const size_t at = path.rfind("zoneinfo/");
    if (at == std::string::npos) return std::nullopt;
    std::string name = path.substr(at + 9);
    // The database's copies under posix/ are the same zones.
    if (name.starts_with("posix/")) name = name.substr(6);
    if (!IsZoneName(name)) return std::nullopt;
    return name;
}

// TZ as the C library reads it: a file of the zone database (the name, or a path), else a rule.
struct TTzReading {
    std::optional<std::string> Name;
    bool File = false;
};

TTzReading ReadTz(const std::string& tz)
{
    std::error_code ec;
    const std::string text = tz.starts_with(':') ? tz.substr(1) : tz;
    if (text.empty()) return {std::string("UTC"), true};
    if (text.front() == '/') {
        if (!std::filesystem::is_regular_file(text, ec)) return {};
        return {NameInZonePath(std::filesystem::weakly_canonical(text, ec).string()), true};
    }
    if (text.find("..") == std::string::npos && std::filesystem::is_regular_file(ZoneFolder() / text, ec))
        return {IsZoneName(text) ? std::optional<std::string>(text) : std::nullopt, true};
    return {};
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

int64_t MachineWallClockToUtc(const TDateTimeValue& wall)
{
    const int64_t t = WallClockSeconds(wall);
    // The offsets a day either side: a zone changes its clocks at most once within them.
    const int64_t before = MachineOffsetAt(t - kSecondsPerDay);
    const int64_t after = MachineOffsetAt(t + kSecondsPerDay);
    if (MachineOffsetAt(t - after) == after) return t - after;
    if (MachineOffsetAt(t - before) == before) return t - before;
    return t - before;
}

TDateTimeValue InstantOfWallClock(const TDateTimeValue& wall, const TWallClockZone& zone)
{
    if (!zone.MachineRules) return InLocalZone(wall, zone.Minutes);
    const int64_t utc = MachineWallClockToUtc(wall);
    const int64_t offset = MachineOffsetAt(utc);
    // A local mean time of old has seconds in its offset, which a value's zone cannot carry: it stays at UTC.
    const int64_t shown = offset % 60 == 0 ? offset : 0;
    TDateTimeValue v = WallClockOfSeconds(utc + shown, wall.Nanosecond);
    v.HasZone = true;
    v.ZoneMinutes = static_cast<int>(shown / 60);
    return v;
}

TDateTimeValue WallClockInZone(const TDateTimeValue& v, int64_t nOffsetSeconds, const TWallClockZone& zone)
{
    const int64_t utc = WallClockSeconds(v) - nOffsetSeconds;
    const int64_t to = zone.MachineRules ? MachineOffsetAt(utc) : int64_t{zone.Minutes} * 60;
    return WallClockOfSeconds(utc + to, v.Nanosecond);
}

TDateTimeValue MachineWallClockAtUtc(const TDateTimeValue& wall)
{
    return WallClockOfSeconds(MachineWallClockToUtc(wall), wall.Nanosecond);
}

std::optional<std::string> MachineZoneName()
{
    tzset();
    if (const std::optional<std::string> tz = platform::GetEnv("TZ")) return ReadTz(*tz).Name;
    std::error_code ec;
    const std::filesystem::path localtime("/etc/localtime");
    if (!std::filesystem::exists(std::filesystem::symlink_status(localtime, ec))) return std::string("UTC");
    if (!std::filesystem::is_symlink(localtime, ec)) return std::nullopt;
    const std::filesystem::path target = std::filesystem::read_symlink(localtime, ec);
    if (ec) return std::nullopt;
    return NameInZonePath(target.lexically_normal().string());
}

std::optional<std::string> MachineZoneRule()
{
    const std::optional<std::string> tz = platform::GetEnv("TZ");
    if (!tz || tz->empty() || tz->starts_with(':') || tz->find("..") != std::string::npos || ReadTz(*tz).File)
        return std::nullopt;
    for (const char c : *tz)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '<' || c == '>' ||
              c == '+' || c == '-' || c == ',' || c == '.' || c == '/' || c == ':'))
            return std::nullopt;
    return tz;
}

} // namespace kdn2
