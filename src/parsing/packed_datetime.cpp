// Packed date and time: unpacking and local-time conversion.
#include "parsing/packed_datetime.h"

#include <ctime>

namespace wz::parsing {

DateTimeFields UnpackDateTime(uint32_t packed) {
    return DateTimeFields{
        .year = (packed >> 26) + 2000,
        .month = (packed >> 22) & 0x0F,
        .day = (packed >> 17) & 0x1F,
        .hour = (packed >> 12) & 0x1F,
        .minute = (packed >> 6) & 0x3F,
        .second = packed & 0x3F,
    };
}

uint32_t LocalTimeToTimestamp(const DateTimeFields& fields) {
    std::tm local{};
    local.tm_year = static_cast<int>(fields.year) - 1900;
    local.tm_mon = static_cast<int>(fields.month) - 1;
    local.tm_mday = static_cast<int>(fields.day);
    local.tm_hour = static_cast<int>(fields.hour);
    local.tm_min = static_cast<int>(fields.minute);
    local.tm_sec = static_cast<int>(fields.second);
    local.tm_isdst = -1;  // let the conversion decide daylight saving
    const std::time_t seconds = std::mktime(&local);
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(seconds)));
}

void TimestampCache::Apply(uint32_t packed, WZ_FRAME_INFO& record) {
    const DateTimeFields fields = UnpackDateTime(packed);
    if (!valid_ || packed != packed_) {
        timestamp_ = LocalTimeToTimestamp(fields);
        packed_ = packed;
        valid_ = true;
    }
    record.year = fields.year;
    record.month = fields.month;
    record.day = fields.day;
    record.hour = fields.hour;
    record.minute = fields.minute;
    record.second = fields.second;
    record.timestamp = timestamp_;
}

}  // namespace wz::parsing
