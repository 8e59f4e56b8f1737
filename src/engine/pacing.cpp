// The period rules of the paced and live play modes.
#include "engine/pacing.h"

namespace wz {
namespace {

constexpr uint32_t kCatchUpQueued = 8;    // queued pictures that shorten the period
constexpr uint32_t kSteadyQueuedMin = 3;  // from here to kCatchUpQueued - 1: period kept
constexpr uint32_t kLiveQueuedSlack = 4;  // live mode: queued pictures taken as normal
constexpr uint32_t kSlowFrameRate = 12;   // at or below: the stronger catch-up

}  // namespace

int32_t PacedPeriod(uint32_t frame_rate, uint32_t queued, bool audio_enabled, int32_t current) {
    const int32_t normal = static_cast<int32_t>(1000u / frame_rate);
    if (audio_enabled && queued >= kCatchUpQueued) {
        return frame_rate <= kSlowFrameRate ? normal * 6 / 10 : normal * 8 / 10;
    }
    if (audio_enabled && queued >= kSteadyQueuedMin) return current;
    return normal;
}

bool LivePeriodDue(uint32_t frames_since_key, uint32_t frame_rate) {
    return frames_since_key % (2 * frame_rate) == 0;
}

int32_t LivePeriod(uint32_t queued, uint32_t play_rate, uint32_t frame_rate) {
    const uint32_t excess = queued > kLiveQueuedSlack ? queued - kLiveQueuedSlack : 0;
    const uint32_t pictures_in_two_seconds =
        excess + 2 * ((play_rate * frame_rate - 1) / kNormalPlayRate) + 2;
    return static_cast<int32_t>(2000u / pictures_in_two_seconds);
}

}  // namespace wz
