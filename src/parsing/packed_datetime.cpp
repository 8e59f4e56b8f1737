// Packed date and time: unpacking and local-time conversion.
#include "parsing/packed_datetime.h"

#include "platform/local_time.h"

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

uint32_t TimestampCache::Convert(const DateTimeFields& fields) {
    const platform::CivilTime local{static_cast<int>(fields.year),   static_cast<int>(fields.month),
                                    static_cast<int>(fields.day),    static_cast<int>(fields.hour),
                                    static_cast<int>(fields.minute), static_cast<int>(fields.second)};
    const int64_t wall_clock = platform::WallClockSeconds(local);
    // Wall-clock seconds are never negative here (years 2000 on): division rounds down.
    const int64_t hour_start = wall_clock - wall_clock % platform::kSecondsPerHour;
    if (!hour_known_ || hour_start != hour_start_) {
        hour_known_ = true;
        hour_start_ = hour_start;
        hour_uniform_ = platform::OffsetOverLocalHour(hour_start, offset_seconds_);
    }
    int64_t seconds = wall_clock - offset_seconds_;
    if (!hour_uniform_) {
        // The hour holds an offset change: this date alone. A date the machine cannot
        // convert at all is taken as UTC.
        if (!platform::SecondsFromLocalTime(local, seconds)) seconds = wall_clock;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(seconds));
}

void TimestampCache::Apply(uint32_t packed, WZ_FRAME_INFO& record) {
    const DateTimeFields fields = UnpackDateTime(packed);
    if (!valid_ || packed != packed_) {
        timestamp_ = Convert(fields);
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
