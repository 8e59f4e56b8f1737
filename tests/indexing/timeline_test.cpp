// The exported timeline fed parser records: the same times and dates as the index, for
// every picture, in display order.
#include <gtest/gtest.h>

#include <vector>

#include <wzdecode/wzindex.h>
#include <wzdecode/wzsp.h>

#include "indexing_streams.h"

namespace wz::indexing_test {
namespace {

// Feeds one stream to two consumers: parser records to a timeline, and the raw bytes to an index.
// The two are then compared picture by picture. The groups' seconds jump ahead (1 to 9) and back
// (9 to -60), so both a pause and a clock set back are covered.
TEST(Timeline, EveryPictureAgreesWithTheIndex) {
    Scene scene;
    scene.groups = {{25, 0}, {25, 1}, {25, 9}, {25, -60}, {13, -59}, {10, -59}};
    WrittenStream stream = WriteScene(scene);

    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    std::vector<WZIX_PICTURE> pictures;
    // Takes pictures until the timeline answers something other than 1, so it can be called after
    // each chunk and again at the end.
    auto drain = [&] {
        WZIX_PICTURE p;
        while (WZIX_TimelineNext(timeline, &p) == 1) pictures.push_back(p);
    };
    FeedInChunks(stream.bytes, 2, [&](uint8_t* p, uint32_t n) {
        if (WZSP_InputData(parser, p, n) != 0) return;
        while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) WZIX_TimelineAdd(timeline, r);
        drain();
    });
    // Finish has to come before the last drain, which collects whatever the timeline still held
    // back waiting for more input.
    WZIX_TimelineFinish(timeline);
    drain();

    void* ix = WZIX_Create();
    WZIX_Input(ix, stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()));
    WZIX_Finish(ix);

    ASSERT_EQ(pictures.size(), stream.pictures.size());
    int64_t previous = -1;
    for (uint32_t n = 0; n < pictures.size(); ++n) {
        const WZIX_PICTURE& p = pictures[n];
        EXPECT_EQ(p.number, n);
        EXPECT_EQ(p.decode_number, n);
        EXPECT_EQ(p.key != 0, stream.pictures[n].key);
        EXPECT_GT(p.time_us, previous);  // strictly increasing
        previous = p.time_us;
        int64_t t, d;
        // Slot 0 with a running n: pictures are counted on from the first key frame across all
        // later groups.
        ASSERT_EQ(WZIX_PictureTime(ix, 0, n, &t, &d), 0);
        EXPECT_EQ(p.time_us, t) << n;
        EXPECT_EQ(p.date_us, d) << n;
    }
    // Picture 50 (25 + 25) opens the group stamped second 9, and the next one follows 40 ms later.
    // Picture 75 opens the group stamped -60: its date goes back while time_us, as checked above,
    // keeps rising.
    EXPECT_EQ(pictures[50].time_us, 9'000'000);
    EXPECT_EQ(pictures[51].time_us, 9'040'000);
    EXPECT_EQ(pictures[75].date_us, DateMicros(-60));

    WZIX_Free(ix);
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);
}

TEST(Timeline, PicturesBeforeTheFirstKeyFrameAreNotOnIt) {
    writer::StreamWriter w(writer::Format::Standard);
    std::vector<uint8_t> payload(64, 0x42);
    for (int i = 0; i < 4; ++i) {
        writer::VideoFrame f;
        // The kinds come out as P, P, Key, P.
        f.kind = i < 2 ? writer::VideoKind::P : writer::VideoKind::Key;
        if (i == 3) f.kind = writer::VideoKind::P;
        f.sequence = static_cast<uint32_t>(i + 1);
        f.payload = payload;
        w.AddVideo(f);
    }
    std::vector<uint8_t> bytes = w.bytes();
    void* parser = WZSP_Init(nullptr, 0);
    void* timeline = WZIX_TimelineCreate();
    ASSERT_EQ(WZSP_InputData(parser, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(parser)) WZIX_TimelineAdd(timeline, r);
    WZIX_TimelineFinish(timeline);
    WZIX_PICTURE p;
    ASSERT_EQ(WZIX_TimelineNext(timeline, &p), 1);
    EXPECT_EQ(p.key, 1u);
    // The two leading P pictures yield no entry but still count in decode order, so the key frame
    // is number 2 although its time is 0.
    EXPECT_EQ(p.decode_number, 2u);
    EXPECT_EQ(p.time_us, 0);
    ASSERT_EQ(WZIX_TimelineNext(timeline, &p), 1);
    EXPECT_EQ(p.time_us, 40'000);
    EXPECT_EQ(WZIX_TimelineNext(timeline, &p), 0);
    WZIX_TimelineFree(timeline);
    WZSP_Free(parser);
}

}  // namespace
}  // namespace wz::indexing_test
