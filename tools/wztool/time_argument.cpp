// Parsing and printing the tool's times and dates.
#include "time_argument.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "number_argument.h"

namespace wz::tool {
namespace {

// Converts between text and millisecond counts in both directions. The parsers split the text at
// its separators, check each field's range and fold the fields into one number, giving nullopt as
// soon as a field does not fit. The formatters undo this by division, with extra care for dates
// before 1970, where the counts are negative.
constexpr uint64_t kMsPerSecond = 1000;
constexpr long kMaxLeadingField = 100'000'000;  // seconds, minutes or hours before a colon

// Empty pieces are kept, so "1:" gives "1" and "". The result has at least one element even for
// empty text, which ParseTimeMs relies on when it calls back().
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// "SS" or "SS.f", "SS.ff", "SS.fff" with the whole seconds in [0, max]: milliseconds.
std::optional<uint64_t> ParseSecondsWithFraction(const std::string& text, long max) {
    std::string whole = text, fraction;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        whole = text.substr(0, dot);
        fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    }
    const auto seconds = ParseNumber(whole, 0, max);
    if (!seconds) return std::nullopt;
    uint64_t ms = static_cast<uint64_t>(*seconds) * kMsPerSecond;
    if (!fraction.empty()) {
        const auto f = ParseNumber(fraction, 0, 999);
        if (!f) return std::nullopt;
        uint64_t scaled = static_cast<uint64_t>(*f);
        // The digits are decimals, not a count of milliseconds: "5" is scaled twice to 500, "25"
        // once to 250, and "050" stays 50.
        for (size_t d = fraction.size(); d < 3; ++d) scaled *= 10;
        ms += scaled;
    }
    return ms;
}

}  // namespace

std::optional<uint64_t> ParseTimeMs(const std::string& text) {
    const std::vector<std::string> parts = Split(text, ':');
    if (parts.size() > 3) return std::nullopt;
    uint64_t ms = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // Only the leading field may pass 59, so "90:00" is accepted while "1:90:00" is not.
        const auto value = ParseNumber(parts[i], 0, i == 0 ? kMaxLeadingField : 59);
        if (!value) return std::nullopt;
        // Inside this loop ms holds whole minutes once the fields are folded, not milliseconds.
        // For "1:02:03.5" it goes from 1 to 62, and the return then gives 62 * 60 * 1000 + 3500 =
        // 3723500. A lone "90" skips the loop and leaves it 0.
        ms = ms * 60 + static_cast<uint64_t>(*value);
    }
    const auto seconds =
        ParseSecondsWithFraction(parts.back(), parts.size() == 1 ? kMaxLeadingField : 59);
    if (!seconds) return std::nullopt;
    return ms * 60 * kMsPerSecond + *seconds;
}

std::optional<int64_t> ParseDateMs(const std::string& text) {
    // YYYY-MM-DD, then T or a space, then HH:MM:SS[.fff]
    if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ')) return std::nullopt;
    const std::vector<std::string> day = Split(text.substr(0, 10), '-');
    const std::vector<std::string> clock = Split(text.substr(11), ':');
    // The widths are fixed here because a number alone would not show a missing leading zero.
    // "12." passes this test as a seconds field, but ParseSecondsWithFraction refuses its empty
    // fraction.
    if (day.size() != 3 || clock.size() != 3 || day[0].size() != 4 || day[1].size() != 2 ||
        day[2].size() != 2 || clock[0].size() != 2 || clock[1].size() != 2 ||
        clock[2].size() < 2 || (clock[2].size() > 2 && clock[2][2] != '.'))
        return std::nullopt;
    const auto y = ParseNumber(day[0], 1970, 9999), m = ParseNumber(day[1], 1, 12),
               d = ParseNumber(day[2], 1, 31), h = ParseNumber(clock[0], 0, 23),
               min = ParseNumber(clock[1], 0, 59);
    const auto s = ParseSecondsWithFraction(clock[2], 59);
    if (!y || !m || !d || !h || !min || !s) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                          std::chrono::month(static_cast<unsigned>(*m)),
                                          std::chrono::day(static_cast<unsigned>(*d))};
    // The range check lets days up to 31 through for every month; this one turns away 2021-02-30.
    if (!ymd.ok()) return std::nullopt;
    const int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    // Days become hours, minutes, then milliseconds: 1970-01-02 00:00:01.5 gives 1440 minutes, so
    // 86400000 + 1500 = 86401500. No time zone is applied.
    return ((days * 24 + *h) * 60 + *min) * 60 * int64_t{kMsPerSecond} + static_cast<int64_t>(*s);
}

std::optional<TimeArgument> ParseTimeArgument(const std::string& text) {
    TimeArgument a;
    // Text is tried as a date only after ParseTimeMs has refused it.
    if (const auto ms = ParseTimeMs(text)) {
        a.time_ms = *ms;
        return a;
    }
    if (const auto date = ParseDateMs(text)) {
        a.is_date = true;
        a.date_ms = *date;
        return a;
    }
    return std::nullopt;
}

std::string FormatTimeMs(uint64_t ms) {
    char text[48];
    const uint64_t s = ms / kMsPerSecond;
    // Hours are not wrapped into days: 360000000 ms prints as "100:00:00.000".
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % kMsPerSecond));
    return text;
}

CivilTime CivilOf(int64_t seconds) {
    const int64_t day_seconds = 86400;
    int64_t days = seconds / day_seconds, rest = seconds % day_seconds;
    // Division truncates toward zero, so -1 second gives day 0 and rest -1. Borrowing a day makes
    // that day -1 and rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += day_seconds;
        --days;
    }
    const std::chrono::year_month_day ymd{
        std::chrono::sys_days(std::chrono::days(static_cast<int32_t>(days)))};
    CivilTime c;
    c.year = static_cast<int32_t>(static_cast<int>(ymd.year()));
    c.month = static_cast<unsigned>(ymd.month());
    c.day = static_cast<unsigned>(ymd.day());
    c.hour = static_cast<uint32_t>(rest / 3600);
    c.minute = static_cast<uint32_t>(rest / 60 % 60);
    c.second = static_cast<uint32_t>(rest % 60);
    return c;
}

std::string FormatDateMs(int64_t ms) {
    int64_t seconds = ms / int64_t{kMsPerSecond}, fraction = ms % int64_t{kMsPerSecond};
    // The same borrow for milliseconds: -1 becomes second -1 with fraction 999, so the printed
    // fraction is never negative.
    if (fraction < 0) {
        fraction += kMsPerSecond;
        --seconds;
    }
    const CivilTime c = CivilOf(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, static_cast<unsigned>(fraction));
    return text;
}

}  // namespace wz::tool
