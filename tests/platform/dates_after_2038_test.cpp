// Dates from 2038 on: the local-time conversions both ways, the records' timestamps (seconds
// since 1970 in 32 unsigned bits, good to 2106) and the player's 64-bit time base. On a
// 32-bit target these pass only with a 64-bit time_t.
#include <gtest/gtest.h>
#include <wzdecode/wzdec.h>
#include <wzdecode/wzsp.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/local_time.h"
#include "writer/stream_writer.h"
#if !defined(_WIN32)
#include "zone_scope.h"  // POSIX TZ rules, which the Windows conversions do not read
#endif

namespace wz {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date: the reference the conversions are
// checked against, with no C library in between.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int64_t UtcSeconds(const platform::CivilTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// Central European time: +1 h in winter, +2 h from the last Sunday of March 01:00 UTC to the
// last Sunday of October 01:00 UTC, every year however far ahead.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr int64_t kWinterOffset = 3600;
constexpr int64_t kSummerOffset = 7200;

struct DatedCase {
    const char* name;
    platform::CivilTime local;
    int64_t utc_offset;  // local minus UTC, seconds
};

const DatedCase kCases[] = {
    {"last second of 31-bit time", {2038, 1, 19, 4, 14, 7}, kWinterOffset},
    {"first second past 31 bits", {2038, 1, 19, 4, 14, 8}, kWinterOffset},
    {"summer of 2050", {2050, 7, 1, 12, 0, 0}, kSummerOffset},
    {"leap day 2060", {2060, 2, 29, 23, 59, 59}, kWinterOffset},
    {"last packed date", {2063, 12, 31, 23, 59, 59}, kWinterOffset},
    {"last second of 32-bit time", {2106, 2, 7, 7, 28, 15}, kWinterOffset},
    {"past 32 bits", {2106, 2, 7, 7, 28, 16}, kWinterOffset},
    {"summer of 2200", {2200, 8, 15, 6, 30, 0}, kSummerOffset},
};

#if defined(_WIN32)
// The Windows conversions take the zone from the system's settings, never from TZ: the cases
// run in the machine's zone when that is UTC (as under wine on a UTC host), all offsets 0.
int64_t OffsetOf(const DatedCase&) {
    return 0;
}

class DatesAfter2038 : public ::testing::Test {
protected:
    void SetUp() override {
        TIME_ZONE_INFORMATION zone{};
        const DWORD kind = GetTimeZoneInformation(&zone);
        if (kind == TIME_ZONE_ID_INVALID || zone.Bias != 0 || (kind != TIME_ZONE_ID_UNKNOWN && zone.DaylightBias != 0))
            GTEST_SKIP() << "the machine's time zone is not UTC, and Windows takes no zone rule from TZ";
    }
};
#else
int64_t OffsetOf(const DatedCase& c) {
    return c.utc_offset;
}

class DatesAfter2038 : public ::testing::Test {
private:
    test::ZoneScope zone_{kZone};
};
#endif

TEST_F(DatesAfter2038, LocalTimeConvertsBothWays) {
    static_assert(sizeof(std::time_t) == 8, "time_t must be 64-bit on every target");
    for (const DatedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const int64_t expected = UtcSeconds(c.local) - OffsetOf(c);
        int64_t seconds = 0;
        ASSERT_TRUE(platform::SecondsFromLocalTime(c.local, seconds));
        EXPECT_EQ(seconds, expected);
        platform::CivilTime back;
        ASSERT_TRUE(platform::LocalTimeOf(expected, back));
        EXPECT_EQ(UtcSeconds(back), UtcSeconds(c.local)) << back.year << "-" << back.month << "-" << back.day;
    }
}

// Every case the packed date can carry (years 2000 to 2063), in each format: the record's
// timestamp is the low 32 bits of the local time's seconds, above 2^31 from 2038 on.
TEST_F(DatesAfter2038, RecordTimestampsOfEveryFormat) {
    const uint8_t payload[] = {0x65, 0x88, 0x84, 0x00, 0x10};
    const writer::Format formats[] = {writer::Format::Standard, writer::Format::Avs, writer::Format::New};
    for (const writer::Format format : formats) {
        for (const DatedCase& c : kCases) {
            if (c.local.year > 2063) continue;
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(static_cast<int>(format)));
            writer::StreamWriter stream(format);
            writer::VideoFrame key;
            key.datetime = writer::PackDateTime(c.local.year, c.local.month, c.local.day, c.local.hour,
                                                c.local.minute, c.local.second);
            key.payload = payload;
            stream.AddVideo(key);
            stream.AddVideo(key);  // the first frame's end is known once the next one starts

            void* parser = WZSP_Init(nullptr, 0);
            ASSERT_NE(parser, nullptr);
            std::vector<uint8_t> bytes = stream.bytes();
            WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size()));
            const WZ_FRAME_INFO* record = WZSP_GetNextFrame(parser);
            ASSERT_NE(record, nullptr);
            EXPECT_NE(record->payload_length, 0u);
            EXPECT_EQ(record->year, static_cast<uint32_t>(c.local.year));
            EXPECT_EQ(record->second, static_cast<uint32_t>(c.local.second));
            const int64_t expected = UtcSeconds(c.local) - OffsetOf(c);
            EXPECT_EQ(record->timestamp, static_cast<uint32_t>(expected));
            WZSP_Free(parser);
        }
    }
}

void WZDEC_CALLBACK IgnoreOutput(uintptr_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

DEC_DATE DateOf(void* handle) {
    DEC_DATE date{};
    EXPECT_EQ(dec_ctrl(handle, DEC_CTRL_GET_DATE, &date), 1);
    return date;
}

platform::CivilTime CivilOf(const DEC_DATE& date) {
    return {date.year_lo | (date.year_hi << 8), date.month, date.day, date.hour, date.minute, date.second};
}

// The player's date is its 64-bit time base plus the play time: set directly it reaches past
// 2106; taken from a key frame it is that frame's local time.
TEST_F(DatesAfter2038, PlayerDatesPastTheRecordsRange) {
    DecOpenParam param{};
    param.callback = IgnoreOutput;
    param.picture_buffers = 4;
    param.direct_delivery = 1;
    for (const DatedCase& c : kCases) {
        SCOPED_TRACE(c.name);
        void* handle = nullptr;
        ASSERT_EQ(dec_open(&param, &handle), 0);
        const uint64_t base = static_cast<uint64_t>(UtcSeconds(c.local) - OffsetOf(c));
        uint32_t words[2] = {static_cast<uint32_t>(base), static_cast<uint32_t>(base >> 32)};
        ASSERT_EQ(dec_ctrl(handle, DEC_CTRL_SET_TIME_BASE, words), 0);
        EXPECT_EQ(UtcSeconds(CivilOf(DateOf(handle))), UtcSeconds(c.local));
        EXPECT_EQ(dec_close(handle), 0);
    }

    const platform::CivilTime local{2050, 7, 1, 12, 0, 0};
    writer::StreamWriter stream(writer::Format::Standard);
    writer::VideoFrame key;
    key.encoding = 1;  // MPEG-4: no picture comes of these bytes, and xvidcore says nothing
    key.datetime = writer::PackDateTime(local.year, local.month, local.day, local.hour, local.minute, local.second);
    const uint8_t payload[] = {0x65, 0x88, 0x84, 0x00, 0x10};
    key.payload = payload;
    stream.AddVideo(key);
    stream.AddVideo(key);
    void* handle = nullptr;
    ASSERT_EQ(dec_open(&param, &handle), 0);
    std::vector<uint8_t> bytes = stream.bytes();
    dec_write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(UtcSeconds(CivilOf(DateOf(handle))), UtcSeconds(local));
    EXPECT_EQ(dec_close(handle), 0);
}

}  // namespace
}  // namespace wz
