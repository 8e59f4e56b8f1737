// The packed local date and time that every frame header of the three formats carries.
#pragma once

#include <cstdint>

#include <wzdecode/wzsp.h>

namespace wz::parsing {

// Bits 0-5 second, 6-11 minute, 12-16 hour, 17-21 day, 22-25 month, 26-31 year minus 2000.
struct DateTimeFields {
    uint32_t year, month, day, hour, minute, second;
};
DateTimeFields UnpackDateTime(uint32_t packed);

// Seconds since 1970-01-01 00:00 UTC of the fields read as local time of the machine, its
// time zone and daylight saving rules deciding (fields out of range are normalised as the
// C library's mktime does); only the low 32 bits are kept.
uint32_t LocalTimeToTimestamp(const DateTimeFields& fields);

// Converting is far slower than parsing a frame, and a stream repeats one packed value for
// every frame of a second: the last conversion is remembered. The time zone of the process
// is taken to stay the same while one parser lives.
class TimestampCache {
  public:
    // Fills year to second and timestamp of the record.
    void Apply(uint32_t packed, WZ_FRAME_INFO& record);

  private:
    bool valid_ = false;
    uint32_t packed_ = 0;
    uint32_t timestamp_ = 0;
};

}  // namespace wz::parsing
