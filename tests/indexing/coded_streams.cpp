/*
 * Encodes a test pattern, muxes its frames into a recording with chosen header dates, and checks a
 * finished index against expected key times. Frames and offsets run in parallel, so entry n of
 * both is the same coded frame, which lets tests damage or cut out a chosen one.
 */
#include "coded_streams.h"

#include <gtest/gtest.h>

#include <string>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "indexing_streams.h"

namespace wz::indexing_test {


CodedStream WriteCoded(const CodedScene& scene) {
    CodedStream out;
    std::string error;
    if (!samplegen::EncodeTestPattern(scene.video, &out.frames, &error)) {
        // Does not stop the caller, which gets a stream with empty bytes and offsets.
        ADD_FAILURE() << error;
        return out;
    }
    writer::StreamWriter w(scene.format);
    uint32_t sequence = 1;
    int group = -1;
    for (const samplegen::EncodedFrame& f : out.frames) {
        if (f.key) ++group;
        // All frames of a group carry its key frame's second. Groups past the end of key_seconds
        // use their own number: with {0, 0, 0} the fourth group gets 3.
        const int second = static_cast<size_t>(group) < scene.key_seconds.size()
                               ? scene.key_seconds[static_cast<size_t>(group)]
                               : group;
        writer::VideoFrame v;
        v.kind = f.key ? writer::VideoKind::Key : f.b ? writer::VideoKind::B : writer::VideoKind::P;
        v.encoding = scene.video.codec == samplegen::Codec::H264 ? WZ_VIDEO_H264 : WZ_VIDEO_MPEG4;
        v.width = static_cast<uint32_t>(scene.video.width);
        v.height = static_cast<uint32_t>(scene.video.height);
        v.frame_rate = static_cast<uint32_t>(scene.video.frame_rate);
        v.datetime = PackedSecond(second);
        v.sequence = sequence++;
        v.payload = f.data;
        out.offsets.push_back(w.AddVideo(v).offset);
    }
    out.bytes = w.bytes();
    return out;
}

void ExpectKeyTimes(const void* index, const std::vector<int64_t>& key_times, int64_t duration_us) {
    // A mismatch leaves only this function; the calling test goes on.
    ASSERT_EQ(WZIX_Count(index), key_times.size());
    for (uint32_t i = 0; i < key_times.size(); ++i) {
        WZIX_KEY_FRAME k;
        ASSERT_EQ(WZIX_Get(index, i, &k), 0);
        EXPECT_EQ(k.time_us, key_times[i]) << "key " << i;
    }
    int64_t duration = 0;
    ASSERT_EQ(WZIX_Duration(index, &duration), 0);
    EXPECT_EQ(duration, duration_us);
}

}  // namespace wz::indexing_test
