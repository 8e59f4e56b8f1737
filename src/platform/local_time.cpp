// Local calendar time of the machine, both ways.
#include "platform/local_time.h"

#include <ctime>
#include <limits>
#include <mutex>

namespace wz::platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Serialises this file's calls into the C library's shared time zone state.
std::mutex& TimeZoneLock() {
    static std::mutex lock;
    return lock;
}

// Calendars repeat every 28 years between 1901 and 2099 (weekdays and leap years alike), so
// where time_t is 32 bits wide a date past 2037 is converted 28 years earlier under the
// same rules and moved back. With a 64-bit time_t nothing is shifted.
constexpr int kCalendarCycleYears = 28;
constexpr int64_t kCalendarCycleSeconds = int64_t{28 * 365 + 7} * kSecondsPerDay;
constexpr int kLastYearOfNarrowTime = 2037;

int CycleShiftsFor(int year) {
    if constexpr (sizeof(std::time_t) >= 8) {
        return 0;
    } else {
        int shifts = 0;
        while (year - shifts * kCalendarCycleYears > kLastYearOfNarrowTime) ++shifts;
        return shifts;
    }
}

CivilTime FromTm(const std::tm& parts) {
    return CivilTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

// mktime on an already normalised calendar time; the caller holds the lock.
bool MakeTimeLocked(const CivilTime& local, int64_t& seconds_since_1970) {
    const int shifts = CycleShiftsFor(local.year);
    std::tm parts{};
    parts.tm_year = local.year - shifts * kCalendarCycleYears - 1900;
    parts.tm_mon = local.month - 1;
    parts.tm_mday = local.day;
    parts.tm_hour = local.hour;
    parts.tm_min = local.minute;
    parts.tm_sec = local.second;
    parts.tm_isdst = -1;  // let the conversion decide daylight saving
    // mktime's -1 is also a valid time (one second before 1970 UTC): a failed call leaves
    // tm_wday untouched, a successful one sets it to 0-6.
    parts.tm_wday = -1;
    const std::time_t when = std::mktime(&parts);
    if (parts.tm_wday < 0) return false;
    seconds_since_1970 = static_cast<int64_t>(when) + shifts * kCalendarCycleSeconds;
    return true;
}

}  // namespace

bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local) {
    if (seconds_since_1970 < std::numeric_limits<std::time_t>::min() ||
        seconds_since_1970 > std::numeric_limits<std::time_t>::max()) {
        return false;
    }
    const std::time_t when = static_cast<std::time_t>(seconds_since_1970);
    std::tm parts{};
    {
        std::lock_guard<std::mutex> hold(TimeZoneLock());
        if (localtime_r(&when, &parts) == nullptr) return false;
    }
    local = FromTm(parts);
    return true;
}

CivilTime LocalNow() {
    CivilTime local;
    LocalTimeOf(static_cast<int64_t>(std::time(nullptr)), local);
    return local;
}

bool SecondsFromLocalTime(const CivilTime& local, int64_t& seconds_since_1970) {
    const CivilTime normalised = CivilTimeOfWallClock(WallClockSeconds(local));
    std::lock_guard<std::mutex> hold(TimeZoneLock());
    return MakeTimeLocked(normalised, seconds_since_1970);
}

bool OffsetOverLocalHour(int64_t hour_start, int64_t& offset_seconds) {
    const CivilTime first = CivilTimeOfWallClock(hour_start);
    const CivilTime last = CivilTimeOfWallClock(hour_start + kSecondsPerHour - 1);
    int64_t first_utc = 0;
    int64_t last_utc = 0;
    {
        std::lock_guard<std::mutex> hold(TimeZoneLock());
        if (!MakeTimeLocked(first, first_utc) || !MakeTimeLocked(last, last_utc)) return false;
    }
    if (last_utc - first_utc != kSecondsPerHour - 1) return false;
    offset_seconds = hour_start - first_utc;
    return true;
}

}  // namespace wz::platform
