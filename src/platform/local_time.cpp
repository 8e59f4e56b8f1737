// Local calendar time of the machine, both ways.
#include "platform/local_time.h"

#include <ctime>
#include <limits>

namespace wz::platform {
namespace {

CivilTime FromTm(const std::tm& parts) {
    return CivilTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

}  // namespace

bool LocalTimeOf(int64_t seconds_since_1970, CivilTime& local) {
    if (seconds_since_1970 < std::numeric_limits<std::time_t>::min() ||
        seconds_since_1970 > std::numeric_limits<std::time_t>::max()) {
        return false;
    }
    const std::time_t when = static_cast<std::time_t>(seconds_since_1970);
    std::tm parts{};
    if (localtime_r(&when, &parts) == nullptr) return false;
    local = FromTm(parts);
    return true;
}

CivilTime LocalNow() {
    CivilTime local;
    LocalTimeOf(static_cast<int64_t>(std::time(nullptr)), local);
    return local;
}

bool SecondsFromLocalTime(const CivilTime& local, int64_t& seconds_since_1970) {
    std::tm parts{};
    parts.tm_year = local.year - 1900;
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
    seconds_since_1970 = static_cast<int64_t>(when);
    return true;
}

}  // namespace wz::platform
