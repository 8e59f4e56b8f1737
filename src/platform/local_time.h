// Local calendar time of the machine, both ways.
//
// Every call into the C library's time zone code (mktime, localtime_r) made through this
// file is serialised by one process-wide lock: those functions share the zone state that
// tzset loads, and the library may convert from many threads at once.
#pragma once

#include <cstdint>

namespace wz::platform {

// A calendar time: year in full (2026), month 1-12, day 1-31, hour 0-23, minute 0-59,
// second 0-60.
struct CivilTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

inline constexpr int64_t kSecondsPerHour = 3600;

// The machine's local time now.
CivilTime LocalNow();

// Local time of seconds since 1970-01-01 00:00 UTC. False when it cannot be represented.
bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local);

// Seconds since 1970-01-01 00:00 UTC of a local time of the machine, its time zone and
// daylight saving decided by the conversion. Out-of-range fields are normalised (a month
// of 13 is January of the next year). False when the time cannot be represented.
bool SecondsFromLocalTime(const CivilTime& local, int64_t& seconds_since_1970);

// Zone-free arithmetic: the seconds of a calendar time counted as if it were UTC. Fields
// out of range carry over as in SecondsFromLocalTime (month 13, day 32, second 61).
int64_t WallClockSeconds(const CivilTime& time);
// The inverse, for any value WallClockSeconds gives.
CivilTime CivilTimeOfWallClock(int64_t wall_clock_seconds);

// The machine's offset from UTC (local minus UTC, in seconds) when it is the same over the
// whole local hour that begins at hour_start (wall-clock seconds, a multiple of an hour):
// every local time t of that hour is then t - offset in UTC. False when the offset changes
// inside the hour, or the hour cannot be converted; its times are then converted one by one.
// An hour that a daylight saving change skips or repeats counts as uniform when the
// conversion gives its first and last second one offset: any of its readings is valid.
bool OffsetOverLocalHour(int64_t hour_start, int64_t& offset_seconds);

}  // namespace wz::platform
