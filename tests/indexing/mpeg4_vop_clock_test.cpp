// The VOP clock on the encoder's own VOPs: each one's time is the pattern frame it shows
// (ticks of 1/25 s), across whole seconds and key frames, with and without open groups; cut
// short anywhere, a VOP header gives its full time or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "indexing/mpeg4_vop_clock.h"
#include "samplegen/test_pattern.h"

namespace wz::indexing {
namespace {

std::vector<samplegen::EncodedFrame> Encode(bool open_groups) {
    samplegen::VideoParams v;
    v.codec = samplegen::Codec::Mpeg4;
    v.width = 96;
    v.height = 64;
    v.frames = 62;
    v.gop = 12;
    v.b_frames = 2;
    v.open_groups = open_groups;
    std::vector<samplegen::EncodedFrame> frames;
    std::string error;
    EXPECT_TRUE(samplegen::EncodeTestPattern(v, &frames, &error)) << error;
    return frames;
}

TEST(Mpeg4VopClock, EveryVopAtThePatternFrameItShows) {
    for (const bool open : {false, true}) {
        const std::vector<samplegen::EncodedFrame> frames = Encode(open);
        ASSERT_EQ(frames.size(), 62u);
        Mpeg4VopClock clock;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Mpeg4VopClock::Stamp s =
                clock.Read(frames[i].data.data(), frames[i].data.size(), 25);
            ASSERT_TRUE(s.read && s.ticks) << "frame " << i;
            EXPECT_EQ(*s.ticks, frames[i].display_index) << "frame " << i << (open ? " open" : "");
            EXPECT_EQ(s.b, frames[i].b);
        }
        EXPECT_EQ(clock.period(), 1);
    }
}

TEST(Mpeg4VopClock, ClockWithoutALayerHasNoTimes) {
    const std::vector<samplegen::EncodedFrame> frames = Encode(false);
    Mpeg4VopClock clock;
    // A P-VOP before any VOL: its type is read, its time cannot be.
    const Mpeg4VopClock::Stamp s = clock.Read(frames[1].data.data(), frames[1].data.size(), 25);
    EXPECT_TRUE(s.read);
    EXPECT_FALSE(s.ticks);
    EXPECT_EQ(clock.period(), 0);
}

TEST(Mpeg4VopClock, AHeaderCutShortGivesItsTimeOrNone) {
    const std::vector<samplegen::EncodedFrame> frames = Encode(true);
    Mpeg4VopClock whole;
    std::vector<int64_t> ticks;
    for (const samplegen::EncodedFrame& f : frames)
        ticks.push_back(*whole.Read(f.data.data(), f.data.size(), 25).ticks);
    // The key frame (its VOS, VOL and GOV headers) and the next frames, every prefix in a
    // buffer of exactly its size: never a byte read past it.
    for (size_t i = 0; i < 4; ++i) {
        const size_t limit = std::min<size_t>(frames[i].data.size(), 64);
        for (size_t n = 0; n <= limit; ++n) {
            Mpeg4VopClock clock;
            for (size_t k = 0; k < i; ++k)
                clock.Read(frames[k].data.data(), frames[k].data.size(), 25);
            std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
            std::copy(frames[i].data.begin(), frames[i].data.begin() + static_cast<ptrdiff_t>(n),
                      cut.get());
            const Mpeg4VopClock::Stamp s = clock.Read(cut.get(), n, 25);
            if (s.ticks) {
                EXPECT_EQ(*s.ticks, ticks[i]) << "frame " << i << " cut to " << n;
            }
        }
    }
}

}  // namespace
}  // namespace wz::indexing
