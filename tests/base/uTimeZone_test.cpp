// The machine's zone as the C library reads it: its name, its rule, and wall clocks read by its rules for their own
// dates, whatever the day of the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/uTimeZone.h"

namespace kdn2 {
namespace {

// TZ for one case, put back afterwards.
class ScopedTz {
public:
    ScopedTz()
    {
        if (const char* old = std::getenv("TZ")) m_Old = old;
    }
    ~ScopedTz()
    {
        if (m_Old)
            setenv("TZ", m_Old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTz(const ScopedTz&) = delete;
    ScopedTz& operator=(const ScopedTz&) = delete;
    void Set(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> m_Old;
};

TDateTimeValue Wall(int y, int mo, int d, int h, int mi)
{
    TDateTimeValue v;
    v.Year = y;
    v.Month = mo;
    v.Day = d;
    v.Hour = h;
    v.Minute = mi;
    return v;
}

TEST(MachineZone, NameOrRuleAsTheCLibraryReadsTz)
{
    const struct {
        const char* tz;
        std::optional<std::string> name;
        std::optional<std::string> rule;
    } cases[] = {
        {"Europe/Berlin", "Europe/Berlin", std::nullopt},
        {":Asia/Tokyo", "Asia/Tokyo", std::nullopt},
        {"/usr/share/zoneinfo/America/Denver", "America/Denver", std::nullopt},
        {"", "UTC", std::nullopt},
        {"CET-1CEST,M3.5.0,M10.5.0/3", std::nullopt, "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"JST-9", std::nullopt, "JST-9"},
        // Text no rule is written with never reaches a statement.
        {"Europe/Ber'lin", std::nullopt, std::nullopt},
        {"../../etc/passwd", std::nullopt, std::nullopt},
    };
    ScopedTz tz;
    for (const auto& c : cases) {
        tz.Set(c.tz);
        EXPECT_EQ(MachineZoneName(), c.name) << c.tz;
        EXPECT_EQ(MachineZoneRule(), c.rule) << c.tz;
    }
}

// Winter and summer each by their own offset, in one run; the hour the clocks skip and the hour they show twice as
// PostgreSQL and date(1) read them.
TEST(MachineZone, WallClocksAreReadByTheRulesForTheirOwnDate)
{
    const struct {
        const char* tz;
        TDateTimeValue wall;
        const char* utc; // "YYYY-MM-DD hh:mm"
    } cases[] = {
        {"Europe/Berlin", Wall(2026, 1, 15, 12, 0), "2026-01-15 11:00"},
        {"Europe/Berlin", Wall(2026, 7, 1, 12, 0), "2026-07-01 10:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", Wall(2026, 7, 1, 12, 0), "2026-07-01 10:00"},
        {"America/Denver", Wall(2026, 1, 15, 12, 0), "2026-01-15 19:00"},
        {"America/Denver", Wall(2026, 7, 1, 12, 0), "2026-07-01 18:00"},
        {"Europe/Berlin", Wall(2024, 10, 27, 2, 30), "2024-10-27 01:30"},
        {"Europe/Berlin", Wall(2024, 3, 31, 2, 30), "2024-03-31 01:30"},
        {"Australia/Sydney", Wall(2026, 1, 15, 12, 0), "2026-01-15 01:00"},
        {"Australia/Sydney", Wall(2026, 7, 1, 12, 0), "2026-07-01 02:00"},
    };
    ScopedTz tz;
    for (const auto& c : cases) {
        tz.Set(c.tz);
        const TDateTimeValue utc = MachineWallClockAtUtc(c.wall);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", utc.Year, utc.Month, utc.Day, utc.Hour,
                      utc.Minute);
        EXPECT_STREQ(text, c.utc) << c.tz;
        // Back as the instant a session in the machine's zone hands over, with its own offset.
        const TDateTimeValue instant = InstantOfWallClock(c.wall, TWallClockZone::Machine());
        EXPECT_TRUE(instant.HasZone);
        EXPECT_EQ(WallClockInZone(instant, int64_t{instant.ZoneMinutes} * 60, TWallClockZone::Fixed(0)),
                  (TDateTimeValue{utc.Year, utc.Month, utc.Day, utc.Hour, utc.Minute, 0, 0, false, 0}))
            << c.tz;
    }
}

} // namespace
} // namespace kdn2
