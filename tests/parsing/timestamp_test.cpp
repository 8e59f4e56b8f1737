// Frame dates to timestamps: the parser's cached conversion against the C library's own
// mktime, over whole years and minute by minute around every daylight saving change, in
// zones whose changes fall on the hour, on the half hour, by half an hour, and in dates
// past 2038. The zones are POSIX rules set through TZ (the tests may set the environment;
// the library never reads it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "parsing/packed_datetime.h"
#include "writer/stream_writer.h"

#if !defined(_WIN32)
#include "../platform/zone_scope.h"
#endif

namespace wz::parsing::testing {
namespace {

#if defined(_WIN32)
TEST(Timestamp, ZoneRules) {
    GTEST_SKIP() << "the zones are POSIX TZ rules; Windows takes the zone from the system's settings";
}
#else

using wz::test::ZoneScope;

std::tm Fields(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

long OffsetAt(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local.tm_gmtoff;
}

// True when the UTC time reads as exactly the wall-clock time given.
bool ReadsAs(std::time_t when, std::time_t wall_clock) {
    return when + OffsetAt(when) == wall_clock;
}

// The timestamp a date may get: mktime's, where the wall-clock time exists once; in an
// hour a change skips or repeats, either reading of it.
struct Expectation {
    int64_t mktime_result;
    std::vector<int64_t> valid;
};

Expectation Expect(std::tm fields) {
    std::tm wall = fields;
    const std::time_t wall_clock = timegm(&wall);  // the fields counted as if UTC
    std::tm local = fields;
    const std::time_t reference = std::mktime(&local);
    const std::time_t before = wall_clock - OffsetAt(reference - 4 * 3600);
    const std::time_t after = wall_clock - OffsetAt(reference + 4 * 3600);
    Expectation e{reference, {}};
    if (before == after) {
        e.valid = {reference};
        return e;
    }
    for (std::time_t c : {before, after}) {
        if (ReadsAs(c, wall_clock)) e.valid.push_back(c);
    }
    if (e.valid.empty()) e.valid = {before, after};  // skipped: either offset serves
    return e;
}

struct Sample {
    int year, month, day, hour, minute, second;
};

// Feeds the dates in order to one cache, as a stream would, and checks every timestamp.
// Returns how many dates fell into an hour with two readings or none.
int CheckSequence(const std::vector<Sample>& dates) {
    TimestampCache cache;
    int in_change_hours = 0;
    for (const Sample& d : dates) {
        WZ_FRAME_INFO record{};
        cache.Apply(writer::PackDateTime(d.year, d.month, d.day, d.hour, d.minute, d.second), record);
        const Expectation e = Expect(Fields(d.year, d.month, d.day, d.hour, d.minute, d.second));
        if (e.valid.size() != 1 || e.valid[0] != e.mktime_result) ++in_change_hours;
        bool matched = false;
        for (int64_t v : e.valid) matched = matched || record.timestamp == static_cast<uint32_t>(v);
        EXPECT_TRUE(matched) << d.year << '-' << d.month << '-' << d.day << ' ' << d.hour << ':'
                             << d.minute << ':' << d.second << " gave " << record.timestamp
                             << ", mktime " << e.mktime_result;
        if (!matched) return in_change_hours;
    }
    return in_change_hours;
}

// Every 17 minutes and 23 seconds through the year (all hours, minutes and seconds come
// round), then minute by minute through the days around each offset change found.
std::vector<Sample> YearAndChangeDays(int year) {
    std::vector<Sample> dates;
    std::tm start = Fields(year, 1, 1, 0, 0, 0);
    const std::time_t first = timegm(&start);
    std::vector<std::time_t> change_days;
    long last_offset = 0;
    for (std::time_t wall = first; wall < first + 365 * 86400; wall += 17 * 60 + 23) {
        std::tm w{};
        gmtime_r(&wall, &w);
        dates.push_back({w.tm_year + 1900, w.tm_mon + 1, w.tm_mday, w.tm_hour, w.tm_min, w.tm_sec});
        std::tm local = Fields(dates.back().year, dates.back().month, dates.back().day,
                               dates.back().hour, dates.back().minute, dates.back().second);
        const long offset = OffsetAt(std::mktime(&local));
        if (wall != first && offset != last_offset) change_days.push_back(wall - wall % 86400);
        last_offset = offset;
    }
    for (std::time_t day : change_days) {
        for (std::time_t wall = day - 86400; wall < day + 2 * 86400; wall += 60 + 1) {
            std::tm w{};
            gmtime_r(&wall, &w);
            dates.push_back({w.tm_year + 1900, w.tm_mon + 1, w.tm_mday, w.tm_hour, w.tm_min, w.tm_sec});
        }
    }
    return dates;
}

TEST(Timestamp, CachedConversionAgreesWithMktimeAcrossDaylightSavingChanges) {
    const char* zones[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",             // changes on the hour
        "EST5EDT,M3.2.0,M11.1.0",                 // west of UTC
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",   // southern, by half an hour
        "XST-1XDT,M3.5.0/2:30,M10.5.0/3:30",      // changes at half past
        "<-0330>3:30",                            // no changes, a half-hour offset
    };
    for (const char* zone : zones) {
        ZoneScope scope(zone);
        for (int year : {2026, 2040, 2063}) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(year));
            const int in_change_hours = CheckSequence(YearAndChangeDays(year));
            if (std::string(zone).find(',') != std::string::npos) {
                EXPECT_GT(in_change_hours, 0) << "the samples reach the changes";
            }
        }
    }
}

// Dates in any order (each one a new hour for the cache) and out-of-range fields, which
// carry over as mktime carries them.
TEST(Timestamp, CachedConversionOfScatteredAndOutOfRangeDates) {
    ZoneScope scope("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::vector<Sample> dates = {
        {2026, 3, 29, 1, 59, 59}, {2041, 10, 27, 3, 0, 0},  {2026, 3, 29, 3, 0, 0},
        {2000, 1, 1, 0, 0, 0},    {2063, 12, 31, 23, 59, 59}, {2038, 1, 19, 4, 14, 8},
        {2026, 13, 1, 0, 0, 0},   {2026, 2, 30, 12, 0, 0},  {2026, 0, 0, 0, 0, 0},
        {2026, 6, 30, 31, 63, 63}, {2026, 15, 31, 31, 63, 63},
    };
    EXPECT_EQ(CheckSequence(dates), 0);
}
#endif

}  // namespace
}  // namespace wz::parsing::testing
