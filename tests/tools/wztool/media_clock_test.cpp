// Presentation times of converted streams: key frames at their dates, frames in between at
// the frame rate, audio back to back; never backwards.
#include <gtest/gtest.h>

#include <vector>

#include "media_clock.h"

namespace wz::tool {
namespace {

struct Step {
    bool key;
    int64_t date;     // seconds after the epoch (key frames)
    uint32_t rate;    // announced by key frames
    int64_t expected; // microseconds
};

TEST(MediaClock, VideoTimesFollowKeyDatesAndTheRateAndNeverGoBack) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"second-aligned keys", {{true, 0, 25, 0}, {false, 0, 0, 40000}, {false, 0, 0, 80000}, {true, 1, 25, 1000000},
                                 {false, 0, 0, 1040000}}},
        // Dates are whole seconds: a key frame in mid-second reads earlier than the frames
        // before it and is placed one frame after them.
        {"mid-second key", {{true, 0, 25, 0}, {false, 0, 0, 40000}, {true, 0, 25, 80000}, {false, 0, 0, 120000}}},
        // A later date than the frames reach (a gap in the recording) is taken as it is.
        {"recording gap", {{true, 0, 10, 0}, {false, 0, 0, 100000}, {true, 5, 10, 5000000}, {false, 0, 0, 5100000}}},
        {"rate change", {{true, 0, 25, 0}, {true, 1, 50, 1000000}, {false, 0, 0, 1020000}}},
        {"rate 0 read as 25", {{true, 0, 0, 0}, {false, 0, 0, 40000}}},
        {"date before the epoch", {{true, -3, 25, 0}, {false, 0, 0, 40000}, {true, -2, 25, 80000}}},
        // 30 fps: 33333.3 us per frame, counted from the key so no error accumulates.
        {"thirds", {{true, 0, 30, 0}, {false, 0, 0, 33333}, {false, 0, 0, 66666}, {false, 0, 0, 100000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoClock clock;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(s.key ? clock.KeyFrame(s.date, s.rate) : clock.NextFrame(), s.expected) << "step " << i;
        }
    }
}

TEST(MediaClock, AudioBlocksRunBackToBackAndJumpToALaterDate) {
    AudioClock clock(8000);
    EXPECT_EQ(clock.Block(true, 2, 0, 320), 16000);    // the first block starts at its date
    EXPECT_EQ(clock.Block(true, 2, 0, 320), 16320);    // later ones follow on
    EXPECT_EQ(clock.Block(false, 0, 0, 320), 16640);   // undated ones too
    EXPECT_EQ(clock.Block(true, 4, 0, 320), 32000);    // blocks went missing: at its date
    EXPECT_EQ(clock.Block(true, 3, 0, 320), 32320);    // an earlier date never goes back

    AudioClock undated(8000);
    EXPECT_EQ(undated.Block(false, 0, 500000, 100), 4000);  // a first undated block: at the picture time
    AudioClock before_pictures(8000);
    EXPECT_EQ(before_pictures.Block(false, 0, -1, 100), 0);
}

}  // namespace
}  // namespace wz::tool
