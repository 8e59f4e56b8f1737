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

// Seconds since 1970-01-01 00:00 UTC of a frame's date read as local time of the machine,
// its time zone and daylight saving rules deciding; fields out of range carry over (month
// 13 is January of the next year, second 61 the next minute's first). Only the low 32 bits
// are kept, which hold every date the field can carry (2000 to 2063) unwrapped.
//
// One parser converts one date per frame: asking the C library each time would touch its
// shared time zone state per frame from every parser at once. The cache remembers the last
// packed value (a stream repeats one for every frame of a second) and the machine's offset
// from UTC over the local hour of the last date, asked once per hour of stream time; only
// an hour that holds a daylight saving change is converted date by date. The time zone of
// the process is taken to stay the same while one parser lives.
class TimestampCache {
  public:
    // Fills year to second and timestamp of the record.
    void Apply(uint32_t packed, WZ_FRAME_INFO& record);

  private:
    uint32_t Convert(const DateTimeFields& fields);

    bool valid_ = false;
    uint32_t packed_ = 0;
    uint32_t timestamp_ = 0;

    bool hour_known_ = false;
    bool hour_uniform_ = false;  // one offset over the whole hour: offset_seconds_ holds it
    int64_t hour_start_ = 0;     // wall-clock seconds of the cached local hour
    int64_t offset_seconds_ = 0;
};

}  // namespace wz::parsing
