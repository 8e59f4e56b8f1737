// The pacing policy: the frame timer's rate for a stream, and the period adjustments of the
// paced and live play modes from the filling of the picture queue. Pure rules, no state.
#pragma once

#include <cstdint>

namespace wz {

// The play rate at which a stream plays at its own frame rate (dec_change_rate's unit:
// 25 is normal speed, 50 double).
inline constexpr uint32_t kNormalPlayRate = 25;

// Ticks per second of the frame timer for a stream: play rate x frame rate / 25, rounded
// up, in unsigned 32-bit arithmetic (a rate of 0 therefore gives a huge value).
constexpr uint32_t TimerRate(uint32_t play_rate, uint32_t frame_rate) {
    return (play_rate * frame_rate - 1u) / kNormalPlayRate + 1u;
}

// Paced play at normal speed: the period (ms) the timer should run at, given the requested
// one. With sound on, eight or more queued pictures shorten it to catch up, three to seven
// keep it as it is; otherwise it is one frame's time. frame_rate is at least 1.
int32_t PacedPeriod(uint32_t frame_rate, uint32_t queued, bool audio_enabled, int32_t current);

// Live play: whether the period is set afresh at this picture (every two seconds of
// pictures counted from the key frame), and the period that shows the queued pictures
// beyond a slack of four, plus two seconds' worth at the play rate, within two seconds.
bool LivePeriodDue(uint32_t frames_since_key, uint32_t frame_rate);
int32_t LivePeriod(uint32_t queued, uint32_t play_rate, uint32_t frame_rate);

}  // namespace wz
