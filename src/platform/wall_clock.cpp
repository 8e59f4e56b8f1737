// Zone-free calendar arithmetic of the local time service, the same on every platform.
#include <chrono>

#include "platform/local_time.h"

namespace wz::platform {
namespace {
constexpr int64_t kSecondsPerDay = 86400;
}  // namespace

int64_t WallClockSeconds(const CivilTime& time) {
    using namespace std::chrono;
    // year_month arithmetic carries a month out of 1-12 into the year; days, hours, minutes
    // and seconds carry linearly.
    const year_month month_start = year{time.year} / January + months{time.month - 1};
    const sys_days first_of_month{month_start / 1};
    const int64_t days_since_1970 = first_of_month.time_since_epoch().count() + (time.day - 1);
    return days_since_1970 * kSecondsPerDay + int64_t{time.hour} * kSecondsPerHour +
           int64_t{time.minute} * 60 + time.second;
}

CivilTime CivilTimeOfWallClock(int64_t wall_clock_seconds) {
    using namespace std::chrono;
    int64_t days_since_1970 = wall_clock_seconds / kSecondsPerDay;
    int64_t second_of_day = wall_clock_seconds % kSecondsPerDay;
    if (second_of_day < 0) {
        second_of_day += kSecondsPerDay;
        --days_since_1970;
    }
    const year_month_day date{sys_days{days{days_since_1970}}};
    return CivilTime{static_cast<int>(date.year()),
                     static_cast<int>(static_cast<unsigned>(date.month())),
                     static_cast<int>(static_cast<unsigned>(date.day())),
                     static_cast<int>(second_of_day / kSecondsPerHour),
                     static_cast<int>(second_of_day / 60 % 60),
                     static_cast<int>(second_of_day % 60)};
}

}  // namespace wz::platform
