// Local calendar time of the machine, both ways.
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

// The machine's local time now.
CivilTime LocalNow();

// Local time of seconds since 1970-01-01 00:00 UTC. False when it cannot be represented.
bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local);

// Seconds since 1970-01-01 00:00 UTC of a local time of the machine, its time zone and
// daylight saving decided by the conversion. Out-of-range fields are normalised (a month
// of 13 is January of the next year). False when the time cannot be represented.
bool SecondsFromLocalTime(const CivilTime& local, int64_t& seconds_since_1970);

}  // namespace wz::platform
