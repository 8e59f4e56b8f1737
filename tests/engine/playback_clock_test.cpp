// The clock and pacing rules on their own: time from key frames and frame counts, the seek
// target, the bit-rate window, the video/audio lead, and the timer periods of the paced and
// live play modes.
#include <gtest/gtest.h>

#include <string>

#include "engine/pacing.h"
#include "engine/playback_clock.h"

namespace wz {
namespace {

TEST(PlaybackClock, TimeFollowsKeyFramesAndCountedFrames) {
    PlaybackClock clock;
    clock.CountKeyFrame(1000);  // the first key frame sets the time base
    EXPECT_EQ(clock.TimeBase(), 1000u);
    EXPECT_EQ(clock.ElapsedSeconds(), 0u);
    EXPECT_FALSE(clock.HasStarted());
    for (int i = 0; i < 30; ++i) clock.CountPFrame();  // 30 frames at 25 per second
    EXPECT_TRUE(clock.HasStarted());
    EXPECT_EQ(clock.ElapsedSeconds(), 1u);
    EXPECT_EQ(clock.PlayTimeMs(), 1200u);
    clock.SetSeekTarget(2500);
    clock.CountKeyFrame(1003);
    EXPECT_EQ(clock.FramesSinceKey(), 0u);
    EXPECT_EQ(clock.ElapsedSeconds(), 3u);
    EXPECT_EQ(clock.PlayTimeMs(), 3000u);
    EXPECT_EQ(clock.SeekTarget(), 0u);  // reached, so cleared
    clock.SetSeekTarget(5000);
    clock.CountKeyFrame(0);  // no timestamp: the times stay
    EXPECT_EQ(clock.PlayTimeMs(), 3000u);
    EXPECT_EQ(clock.SeekTarget(), 5000u);
}

TEST(PlaybackClock, PlayedFrameRate) {
    const uint32_t cases[][2] = {{0, 25}, {1, 1}, {30, 30}, {100, 100}, {101, 25}};
    for (const auto& c : cases) EXPECT_EQ(PlaybackClock::PlayedFrameRate(c[0]), c[1]) << c[0];
}

TEST(PlaybackClock, BitRateWindowIsOneFrameRateOfFrames) {
    PlaybackClock clock;
    for (int i = 0; i < 24; ++i) clock.CountBits(10);
    EXPECT_EQ(clock.MeasuredBitRate(), 0u);
    clock.CountBits(10);
    EXPECT_EQ(clock.MeasuredBitRate(), 25u * 10u * 8u);
    clock.CountBits(99);
    clock.ClearBitRateWindow();
    for (int i = 0; i < 25; ++i) clock.CountBits(1);
    EXPECT_EQ(clock.MeasuredBitRate(), 25u * 8u);  // the cleared frame is not counted
}

TEST(PlaybackClock, OneKindLeadsAfterMoreThanItsLead) {
    PlaybackClock clock;
    clock.CountVideoFrame();  // starts the video clock at 0
    EXPECT_EQ(clock.Source(), ClockSource::Video);
    for (int i = 0; i < 27; ++i) clock.CountVideoFrame();  // 27 x 40 ms = 1080 ms
    EXPECT_FALSE(clock.VideoLeads());
    clock.CountVideoFrame();  // 1120 ms
    EXPECT_TRUE(clock.VideoLeads());

    clock.CountSound(0, 0, 0);  // switching the source restarts both clocks
    EXPECT_EQ(clock.Source(), ClockSource::Audio);
    EXPECT_FALSE(clock.VideoLeads());
    clock.CountSound(17600, 8000, 16);  // 1100 ms of 8 kHz 16-bit sound
    EXPECT_FALSE(clock.AudioLeads());
    clock.CountSound(16, 8000, 16);
    EXPECT_TRUE(clock.AudioLeads());
    clock.CountSound(16, 0, 16);  // no rate: nothing counted, no division by zero
    clock.ChangeFrameRate(30);    // after a rate change the audio lead is 3 s
    EXPECT_FALSE(clock.AudioLeads());
    clock.KeepFrameRate();
    EXPECT_TRUE(clock.AudioLeads());
}

TEST(Pacing, TimerRateRoundsUp) {
    EXPECT_EQ(TimerRate(25, 25), 25u);
    EXPECT_EQ(TimerRate(50, 25), 50u);
    EXPECT_EQ(TimerRate(25, 30), 30u);
    EXPECT_EQ(TimerRate(1, 30), 2u);
}

struct PacedCase {
    uint32_t frame_rate;
    uint32_t queued;
    bool audio;
    int32_t current;
    int32_t period;
};

TEST(Pacing, PacedPeriodFromQueueFilling) {
    const PacedCase cases[] = {
        {25, 8, true, 40, 32},                          // catching up: 80 % of a frame's time
        {12, 8, true, 83, 49},                          // slow streams catch up harder: 60 %
        {25, 7, true, 32, 32},                          // between the marks the period stands
        {25, 3, true, 32, 32},  {25, 2, true, 32, 40},  // few queued: a frame's time
        {25, 9, false, 32, 40},  // without sound the period is always a frame's time
    };
    for (const PacedCase& c : cases) {
        SCOPED_TRACE("queued " + std::to_string(c.queued) + " rate " +
                     std::to_string(c.frame_rate));
        EXPECT_EQ(PacedPeriod(c.frame_rate, c.queued, c.audio, c.current), c.period);
    }
}

TEST(Pacing, LivePeriodEveryTwoSecondsOfPictures) {
    EXPECT_TRUE(LivePeriodDue(0, 25));
    EXPECT_FALSE(LivePeriodDue(49, 25));
    EXPECT_TRUE(LivePeriodDue(50, 25));
    EXPECT_EQ(LivePeriod(0, 25, 25), 40);   // 50 pictures in 2 s
    EXPECT_EQ(LivePeriod(4, 25, 25), 40);   // within the slack
    EXPECT_EQ(LivePeriod(14, 25, 25), 33);  // 10 more to show: 60 in 2 s
    EXPECT_EQ(LivePeriod(0, 50, 25), 20);   // double speed
}

}  // namespace
}  // namespace wz
