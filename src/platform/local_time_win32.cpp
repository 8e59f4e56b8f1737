// Local calendar time of the machine, both ways, on the Win32 time functions. Everything runs
// on 64-bit counts (FILETIME, 100 ns since 1601), so no date passes through a 32-bit time_t:
// SYSTEMTIME reaches the year 30827.
#include "platform/local_time.h"

#include <windows.h>

namespace wz::platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// Seconds from 1601-01-01 (the FILETIME origin) to 1970-01-01.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// SYSTEMTIME's years.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day count).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

int64_t FloorDivide(int64_t value, int64_t divisor) {
    return value / divisor - ((value % divisor) < 0 ? 1 : 0);
}

CivilTime FromSystemTime(const SYSTEMTIME& time) {
    return CivilTime{time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
}

}  // namespace

bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local) {
    const int64_t first = -kSecondsFrom1601To1970;
    const int64_t last = DaysFromCivil(kLastYear, 12, 31) * kSecondsPerDay;
    if (seconds_since_1970 < first || seconds_since_1970 > last) return false;
    const uint64_t units = static_cast<uint64_t>(seconds_since_1970 + kSecondsFrom1601To1970) *
                           static_cast<uint64_t>(kFileTimeUnitsPerSecond);
    FILETIME file_time{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local_parts{};
    if (!FileTimeToSystemTime(&file_time, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local_parts)) {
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
    // Normalise the fields first (a month of 13, a second of 60) on plain 64-bit counts.
    const int64_t month_count = static_cast<int64_t>(local.year) * 12 + (local.month - 1);
    const int64_t year = FloorDivide(month_count, 12);
    const int64_t month = month_count - year * 12 + 1;
    const int64_t local_seconds = DaysFromCivil(year, month, 1) * kSecondsPerDay +
                                  (static_cast<int64_t>(local.day) - 1) * kSecondsPerDay +
                                  static_cast<int64_t>(local.hour) * 3600 +
                                  static_cast<int64_t>(local.minute) * 60 + local.second;
    const int64_t days = FloorDivide(local_seconds, kSecondsPerDay);
    const int64_t second_of_day = local_seconds - days * kSecondsPerDay;
    int64_t normal_year = 0;
    int normal_month = 1;
    int normal_day = 1;
    CivilFromDays(days, normal_year, normal_month, normal_day);
    if (normal_year < kFirstYear || normal_year > kLastYear) return false;

    SYSTEMTIME local_parts{};
    local_parts.wYear = static_cast<WORD>(normal_year);
    local_parts.wMonth = static_cast<WORD>(normal_month);
    local_parts.wDay = static_cast<WORD>(normal_day);
    local_parts.wHour = static_cast<WORD>(second_of_day / 3600);
    local_parts.wMinute = static_cast<WORD>(second_of_day / 60 % 60);
    local_parts.wSecond = static_cast<WORD>(second_of_day % 60);
    SYSTEMTIME utc{};
    FILETIME file_time{};
    // The time zone's rules for that year decide daylight saving.
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local_parts, &utc) ||
        !SystemTimeToFileTime(&utc, &file_time)) {
        return false;
    }
    const uint64_t units = (static_cast<uint64_t>(file_time.dwHighDateTime) << 32) |
                           file_time.dwLowDateTime;
    seconds_since_1970 =
        static_cast<int64_t>(units / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
    return true;
}

}  // namespace wz::platform
