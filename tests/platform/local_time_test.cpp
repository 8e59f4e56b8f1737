// The zone-free calendar arithmetic against the C library's timegm, and the offset over one
// local hour in zones with daylight saving changes on the hour and at half past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "platform/local_time.h"

#if defined(_WIN32)
// Tests two layers of the local time code. WallClockSeconds and CivilTimeOfWallClock, which count
// a date as if it were UTC, are compared with timegm on random dates and with each other.
// OffsetOverLocalHour takes such a count and tells whether one UTC offset holds for the whole
// hour. Its test changes the TZ of the process and has to put it back at the end.
#define timegm _mkgmtime  // msvcrt's name, 64-bit with the build's 64-bit time_t
#endif

namespace wz::platform {
namespace {

TEST(WallClock, MatchesTimegmWithOutOfRangeFieldsAndRoundTrips) {
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // The ranges a packed frame date can carry: months 0-15, days 0-31, hours 0-31,
        // minutes and seconds 0-63.
        const CivilTime t{2000 + static_cast<int>(rng() % 64), static_cast<int>(rng() % 16),
                          static_cast<int>(rng() % 32),        static_cast<int>(rng() % 32),
                          static_cast<int>(rng() % 64),        static_cast<int>(rng() % 64)};
        std::tm parts{};
        parts.tm_year = t.year - 1900;
        parts.tm_mon = t.month - 1;
        parts.tm_mday = t.day;
        parts.tm_hour = t.hour;
        parts.tm_min = t.minute;
        parts.tm_sec = t.second;
        const int64_t seconds = WallClockSeconds(t);
        ASSERT_EQ(seconds, static_cast<int64_t>(timegm(&parts)))
            << t.year << '-' << t.month << '-' << t.day << ' ' << t.hour << ':' << t.minute;
        const CivilTime back = CivilTimeOfWallClock(seconds);
        EXPECT_EQ(back.year, parts.tm_year + 1900);
        EXPECT_EQ(back.month, parts.tm_mon + 1);
        EXPECT_EQ(back.day, parts.tm_mday);
        EXPECT_EQ(back.hour, parts.tm_hour);
        EXPECT_EQ(back.minute, parts.tm_min);
        EXPECT_EQ(back.second, parts.tm_sec);
        EXPECT_EQ(WallClockSeconds(back), seconds);
    }
    const CivilTime before_1970 = CivilTimeOfWallClock(-1);
    EXPECT_EQ(before_1970.year, 1969);
    EXPECT_EQ(before_1970.second, 59);
}

#if defined(_WIN32)
TEST(OffsetOverLocalHour, UniformHoursAndHoursWithAChange) {
    GTEST_SKIP() << "the zones are POSIX TZ rules; Windows takes the zone from the system's settings";
}
#else
TEST(OffsetOverLocalHour, UniformHoursAndHoursWithAChange) {
    const char* saved = std::getenv("TZ");
    const std::string restore = saved != nullptr ? saved : "";
    struct Case {
        const char* zone;
        CivilTime hour;
        bool uniform;
        int64_t offset;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 1, 0, 0}, true, 3600},  // the hour before
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 3, 0, 0}, true, 7200},  // the hour after
        {"CET-1CEST,M3.5.0,M10.5.0/3", {2052, 7, 1, 12, 0, 0}, true, 7200},  // past 2038
        {"XST-1XDT,M3.5.0/2:30,M10.5.0/3:30", {2026, 3, 29, 3, 0, 0}, false, 0},
        {"XST-1XDT,M3.5.0/2:30,M10.5.0/3:30", {2045, 3, 26, 3, 0, 0}, false, 0},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", {2026, 1, 10, 9, 0, 0}, true, 39600},
        {"EST5EDT,M3.2.0,M11.1.0", {2040, 12, 24, 18, 0, 0}, true, -18000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.hour.year));
        setenv("TZ", c.zone, 1);
        tzset();
        int64_t offset = 0;
        EXPECT_EQ(OffsetOverLocalHour(WallClockSeconds(c.hour), offset), c.uniform);
        if (c.uniform) {
            EXPECT_EQ(offset, c.offset);
        }
    }
    if (saved != nullptr) {
        setenv("TZ", restore.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

#endif

#if defined(_WIN32)
// The zone's rules for the date's year decide daylight saving, not today's: in New York the
// summer time of 2006 began on the first Sunday of April, since 2007 on the second Sunday of
// March. Run with the zone set to America/New_York (the test's environment under wine).
TEST(LocalTime, DaylightSavingByTheRulesOfTheDatesYear) {
    if (std::getenv("WZ_TEST_NEW_YORK_ZONE") == nullptr) GTEST_SKIP() << "needs the New York zone";
    struct Case {
        CivilTime local;
        int64_t offset_hours;  // local minus UTC
    };
    const Case cases[] = {
        {{2006, 3, 20, 12, 0, 0}, -5},  // before the first Sunday of April: standard time
        {{2007, 3, 20, 12, 0, 0}, -4},  // after the second Sunday of March: summer time
        {{2006, 4, 10, 12, 0, 0}, -4},
        {{2006, 10, 31, 12, 0, 0}, -5},  // after the last Sunday of October (2006)
        {{2007, 10, 31, 12, 0, 0}, -4},  // before the first Sunday of November (2007)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.year * 10000 + c.local.month * 100 + c.local.day);
        int64_t utc = 0;
        ASSERT_TRUE(SecondsFromLocalTime(c.local, utc));
        EXPECT_EQ(WallClockSeconds(c.local) - utc, c.offset_hours * kSecondsPerHour);
        CivilTime back{};
        ASSERT_TRUE(LocalTimeOf(utc, back));
        EXPECT_EQ(WallClockSeconds(back), WallClockSeconds(c.local));
    }
}
#endif

}  // namespace
}  // namespace wz::platform
