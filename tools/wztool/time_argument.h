// The times and dates the user gives on the command line (--at, --from, --to, --date) and
// the way the tool prints them back.
//
//   times: seconds "90", "90.25"; minutes and seconds "1:30"; "01:02:03.5" (hours, minutes,
//          seconds, up to three decimals). A presentation time: milliseconds from the
//          stream's first picture.
//   dates: "2021-06-15T12:30:00" (a space may stand for the T, ".fff" may follow): the
//          stream's own wall-clock date, the local time written in its frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wz::tool {

struct TimeArgument {
    bool is_date = false;
    uint64_t time_ms = 0;  // !is_date: presentation time in milliseconds
    int64_t date_ms = 0;   // is_date: local date as milliseconds since 1970-01-01 00:00
};

// A presentation time ("90", "1:30", "01:02:03.5") in milliseconds; nullopt otherwise.
std::optional<uint64_t> ParseTimeMs(const std::string& text);
// A date ("2021-06-15T12:30:00[.fff]") as milliseconds since 1970; nullopt otherwise (also
// for a day the month does not have).
std::optional<int64_t> ParseDateMs(const std::string& text);
// Either of the two.
std::optional<TimeArgument> ParseTimeArgument(const std::string& text);

// The forms the parsers above take: "HH:MM:SS.fff" and "YYYY-MM-DD HH:MM:SS.fff".
std::string FormatTimeMs(uint64_t ms);
std::string FormatDateMs(int64_t ms);
// Year, month, day, hour, minute, second of a date in seconds since 1970.
struct CivilTime {
    int32_t year = 1970;
    uint32_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime CivilOf(int64_t seconds);

}  // namespace wz::tool
