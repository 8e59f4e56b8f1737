// Local calendar time of the machine, both ways, on the Win32 time functions. Everything runs
// on 64-bit counts (FILETIME, 100 ns since 1601), so no date passes through a 32-bit time_t:
// SYSTEMTIME reaches the year 30827. Each conversion takes the zone's rules for the year of
// the date (the dynamic time zone information: a zone whose daylight saving dates changed in
// some year keeps the old dates for the years before), not the rules in force today. The
// system's time zone functions keep no shared state a caller could disturb, so no lock is
// needed.
#include "platform/local_time.h"

#include <windows.h>

namespace wz::platform {
namespace {

constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 (the FILETIME origin) to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// SYSTEMTIME's years.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

CivilTime FromSystemTime(const SYSTEMTIME& time) {
    return CivilTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

bool InSystemTimeRange(const CivilTime& time) {
    return time.year >= kFirstYear && time.year <= kLastYear;
}

// The machine's zone with its rules for year. False when the system gives none (the caller
// then converts with the rules in force today).
bool ZoneRulesForYear(int year, TIME_ZONE_INFORMATION& rules) {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
    return GetTimeZoneInformationForYear(static_cast<USHORT>(year), &zone, &rules) != 0;
}

bool LocalToUtc(int year, const SYSTEMTIME& local, SYSTEMTIME& utc) {
    TIME_ZONE_INFORMATION rules{};
    const bool have_rules = ZoneRulesForYear(year, rules);
    return TzSpecificLocalTimeToSystemTime(have_rules ? &rules : nullptr, &local, &utc) != 0;
}

bool UtcToLocal(int year, const SYSTEMTIME& utc, SYSTEMTIME& local) {
    TIME_ZONE_INFORMATION rules{};
    const bool have_rules = ZoneRulesForYear(year, rules);
    return SystemTimeToTzSpecificLocalTime(have_rules ? &rules : nullptr, &utc, &local) != 0;
}

// UTC seconds of a normalised local time of the machine; the zone's rules for that year decide
// daylight saving.
bool UtcOfNormalisedLocal(const CivilTime& local, int64_t& seconds_since_1970) {
    if (!InSystemTimeRange(local)) return false;
    SYSTEMTIME local_parts{};
    local_parts.wYear = static_cast<WORD>(local.year);
    local_parts.wMonth = static_cast<WORD>(local.month);
    local_parts.wDay = static_cast<WORD>(local.day);
    local_parts.wHour = static_cast<WORD>(local.hour);
    local_parts.wMinute = static_cast<WORD>(local.minute);
    local_parts.wSecond = static_cast<WORD>(local.second);
    SYSTEMTIME utc{};
    FILETIME file_time{};
    if (!LocalToUtc(local.year, local_parts, utc) || !SystemTimeToFileTime(&utc, &file_time)) {
        return false;
    }
    const uint64_t units = (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) |
                           file_time.dwLowDateTime;
    seconds_since_1970 =
        static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
    return true;
}

}  // namespace

bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local) {
    const int64_t last = WallClockSeconds(CivilTime{kLastYear, 12, 31, 23, 59, 59});
    if (seconds_since_1970 < -kSecondsFrom1601To1970 || seconds_since_1970 > last) return false;
    const uint64_t units = static_cast<uint64_t>(seconds_since_1970 + kSecondsFrom1601To1970) *
                           static_cast<uint64_t>(kFileTimeUnitsPerSecond);
    FILETIME file_time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local_parts{};
    // The rules of the UTC date's year; on the hours around New Year where the local date
    // falls in the other year, that year's rules.
    if (!FileTimeToSystemTime(&file_time, &utc) || !UtcToLocal(utc.wYear, utc, local_parts)) {
        return false;
    }
    if (local_parts.wYear != utc.wYear && !UtcToLocal(local_parts.wYear, utc, local_parts)) {
        return false;
    }
    local = FromSystemTime(local_parts);
    return true;
}

CivilTime LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return FromSystemTime(now);
}

bool SecondsFromLocalTime(const CivilTime& local, int64_t& seconds_since_1970) {
    return UtcOfNormalisedLocal(CivilTimeOfWallClock(WallClockSeconds(local)), seconds_since_1970);
}

bool OffsetOverLocalHour(int64_t hour_start, int64_t& offset_seconds) {
    int64_t first_utc = 0;
    int64_t last_utc = 0;
    if (!UtcOfNormalisedLocal(CivilTimeOfWallClock(hour_start), first_utc) ||
        !UtcOfNormalisedLocal(CivilTimeOfWallClock(hour_start + kSecondsPerHour - 1), last_utc)) {
        return false;
    }
    if (last_utc - first_utc != kSecondsPerHour - 1) return false;
    offset_seconds = hour_start - first_utc;
    return true;
}

}  // namespace wz::platform
