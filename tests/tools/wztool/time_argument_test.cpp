// The tool's time and date arguments, the forms it prints them in, and its progress bar's
// line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "progress.h"
#include "time_argument.h"

namespace wz::tool {
namespace {

TEST(TimeArgument, TimesAndDatesParseToTheirMillisecondsAndBadFormsAreRefused) {
    const struct {
        const char* text;
        std::optional<uint64_t> ms;
    } times[] = {
        {"90", 90'000},         {"90.5", 90'500},       {"1:30", 90'000},       {"01:02:03.5", 3'723'500},
        {"0:00:00.001", 1},     {"59:00", 3'540'000},   {"125:00", 7'500'000},  {"0", 0},
        {"1:60", std::nullopt}, {"1::2", std::nullopt}, {"1.", std::nullopt},   {"1.2345", std::nullopt},
        {"-1", std::nullopt},   {"", std::nullopt},     {"1:2:3:4", std::nullopt}, {"1:30x", std::nullopt},
    };
    for (const auto& t : times) EXPECT_EQ(ParseTimeMs(t.text), t.ms) << t.text;

    const int64_t day = 18'793;  // 2021-06-15, days since 1970-01-01
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } dates[] = {
        {"2021-06-15T12:30:00", ((day * 24 + 12) * 60 + 30) * 60'000},
        {"2021-06-15 12:30:00.25", ((day * 24 + 12) * 60 + 30) * 60'000 + 250},
        {"1970-01-01T00:00:00", 0},
        {"2021-02-29T00:00:00", std::nullopt},  // no such day
        {"2021-06-15T24:00:00", std::nullopt},
        {"2021-06-15", std::nullopt},
        {"2021-6-15T12:30:00", std::nullopt},
        {"2021-06-15T12:30:00Z", std::nullopt},
    };
    for (const auto& d : dates) EXPECT_EQ(ParseDateMs(d.text), d.ms) << d.text;

    // Either kind through the one entry point, and printed back in a form it takes.
    const auto time = ParseTimeArgument("1:30");
    ASSERT_TRUE(time);
    EXPECT_FALSE(time->is_date);
    const auto date = ParseTimeArgument("2021-06-15T12:30:00");
    ASSERT_TRUE(date);
    EXPECT_TRUE(date->is_date);
    EXPECT_EQ(FormatTimeMs(3'723'500), "01:02:03.500");
    EXPECT_EQ(ParseTimeMs(FormatTimeMs(3'723'500)), 3'723'500u);
    EXPECT_EQ(FormatDateMs(date->date_ms + 5), "2021-06-15 12:30:00.005");
    EXPECT_EQ(ParseDateMs(FormatDateMs(date->date_ms + 5)), date->date_ms + 5);
    EXPECT_EQ(FormatDateMs(-1), "1969-12-31 23:59:59.999");
}

TEST(ProgressBar, TheLineShowsTheShareTheTimeTakenAndTheSpeed) {
    EXPECT_EQ(ProgressBar::Line("convert", 50, 200, 12.5, 250'000),
              "convert:  25% [#######.......................] 00:00:12 elapsed, 20.0x real time");
    // A stream of unknown length: the bytes so far; no media time yet: no speed.
    EXPECT_EQ(ProgressBar::Line("probe", 3u << 20, 0, 3725.0, -1), "probe: 3.0 MiB 01:02:05 elapsed");
    EXPECT_EQ(ProgressBar::Line("x", 300, 200, 1.0, 1000), "x: 100% [##############################] 00:00:01 elapsed, 1.0x real time");
}

}  // namespace
}  // namespace wz::tool
