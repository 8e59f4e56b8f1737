// Frames of an H.264 B-frame group lost without a trace (their bytes gone, so only the gap
// in the sequence numbers tells), or a frame whose slice header is damaged (its record
// valid): the pictures around them keep the times of the pictures they show, whatever kind
// the lost frames were. Their order counts leave gaps that show where the lost slots lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "coded_streams.h"

namespace wz::indexing_test {
namespace {

constexpr int64_t kFrameUs = 40'000;
constexpr int kGop = 12;

struct LossCase {
    const char* name;
    // The first frame lost and how many, found in the second group's decode order.
    std::function<bool(const std::vector<samplegen::EncodedFrame>&, size_t)> starts_at;
    size_t count;
    // Instead of cutting the frames out, the first one's slice header is zeroed: the record
    // stays valid, its order count cannot be read.
    bool header_damaged = false;
};

bool IsP(const samplegen::EncodedFrame& f) {
    return !f.b && !f.key;
}

const LossCase kLosses[] = {
    {"a B, a B and a P",
     [](const auto& f, size_t i) { return f[i].b && f[i + 1].b && IsP(f[i + 2]); }, 3},
    {"one P", [](const auto& f, size_t i) { return !f[i - 1].key && IsP(f[i]); }, 1},
    {"one B", [](const auto& f, size_t i) { return f[i].b; }, 1},
    {"the P after the key frame", [](const auto& f, size_t i) { return IsP(f[i]); }, 1},
    {"a P and the B after it", [](const auto& f, size_t i) { return IsP(f[i]) && f[i + 1].b; }, 2},
    {"a B's slice header", [](const auto& f, size_t i) { return f[i].b; }, 1, true},
    {"a P's slice header", [](const auto& f, size_t i) { return !f[i - 1].key && IsP(f[i]); }, 1, true},
};

// Zeroes the slice header of the access unit at `at` in bytes (its first NAL unit a slice).
void DamageSliceHeader(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& unit) {
    const auto found = std::search(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end(),
                                   unit.begin(), unit.end());
    ASSERT_NE(found, bytes.end());
    const size_t nal = unit[2] == 1 ? 3 : 4;  // after a three- or four-byte start code
    ASSERT_EQ(unit[nal] & 0x1F, 1) << "not a slice";
    std::fill_n(found + static_cast<ptrdiff_t>(nal) + 1, 8, uint8_t{0});
}

struct StreamCase {
    writer::Format format;
    bool open_groups;
};

TEST(LostFrames, PicturesAroundThemKeepTheirTimes) {
    for (const StreamCase sc : {StreamCase{writer::Format::Standard, false},
                                StreamCase{writer::Format::New, false},
                                StreamCase{writer::Format::Avs, true}}) {
        CodedScene scene;
        scene.video.codec = samplegen::Codec::H264;
        scene.video.width = 176;
        scene.video.height = 144;
        scene.video.frames = 3 * kGop;
        scene.video.gop = kGop;
        scene.video.b_frames = 2;
        scene.video.open_groups = sc.open_groups;
        scene.format = sc.format;
        scene.key_seconds = {0, 0, 0};
        const CodedStream clean = WriteCoded(scene);
        ASSERT_EQ(clean.frames.size(), size_t{3 * kGop});
        for (const LossCase& loss : kLosses) {
            const std::string what = std::string(loss.name) + ", format " +
                                     std::to_string(static_cast<int>(sc.format)) +
                                     (sc.open_groups ? ", open groups" : "");
            std::vector<size_t> keys;
            for (size_t i = 0; i < clean.frames.size(); ++i)
                if (clean.frames[i].key) keys.push_back(i);
            ASSERT_EQ(keys.size(), 3u) << what;
            size_t first = keys[1] + 1;
            while (first + loss.count < keys[2] && !loss.starts_at(clean.frames, first)) ++first;
            ASSERT_LT(first + loss.count, keys[2]) << what << ": no such frames";
            CodedStream lost = clean;
            if (loss.header_damaged) {
                DamageSliceHeader(lost.bytes, clean.offsets[first], clean.frames[first].data);
            } else {
                lost.bytes.erase(lost.bytes.begin() + static_cast<ptrdiff_t>(clean.offsets[first]),
                                 lost.bytes.begin() +
                                     static_cast<ptrdiff_t>(clean.offsets[first + loss.count]));
            }

            void* parser = WZSP_Init(nullptr, 0);
            void* timeline = WZIX_TimelineCreate();
            ASSERT_EQ(WZSP_InputData(parser, lost.bytes.data(), static_cast<uint32_t>(lost.bytes.size())), 0);
            // The clean frame each valid video record is (decode numbers count those): the
            // frame behind the gap may be rejected too, its number being out of the run.
            std::vector<size_t> sources;
            while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) {
                WZIX_TimelineAdd(timeline, r);
                if (r->frame_type != WZ_FRAME_VIDEO || r->payload_length == 0) continue;
                size_t i = sources.empty() ? 0 : sources.back() + 1;
                if (loss.header_damaged && i == first) {
                    sources.push_back(i);  // the damaged frame itself
                    continue;
                }
                while (i < clean.frames.size() &&
                       std::vector<uint8_t>(r->payload, r->payload + r->payload_length) !=
                           clean.frames[i].data)
                    ++i;
                ASSERT_LT(i, clean.frames.size()) << what << ": a record of no frame";
                sources.push_back(i);
            }
            WZIX_TimelineFinish(timeline);
            size_t shown = 0;
            WZIX_PICTURE p;
            while (WZIX_TimelineNext(timeline, &p) == 1) {
                ASSERT_LT(p.decode_number, sources.size()) << what;
                const size_t source = sources[p.decode_number];
                // A frame no decoder can read is not shown.
                EXPECT_FALSE(loss.header_damaged && source == first) << what;
                EXPECT_EQ(p.time_us, clean.frames[source].display_index * kFrameUs)
                    << what << ": frame " << source << " (decode order)";
                ++shown;
            }
            EXPECT_EQ(shown, sources.size() - (loss.header_damaged ? 1 : 0)) << what;
            EXPECT_GE(sources.size(), clean.frames.size() - loss.count - 1) << what;
            WZIX_TimelineFree(timeline);
            WZSP_Free(parser);
        }
    }
}

}  // namespace
}  // namespace wz::indexing_test
