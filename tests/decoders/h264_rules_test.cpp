// H264VideoDecoder against a test double of the outside library: field weaving, result
// rules, limits, the open/close/reset life cycle and the once-per-process initialisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoders/h264_library.h"
#include "decoders/h264_video_decoder.h"
#include "decode_calls.h"
#include "h264_double.h"

namespace wz::decoders {
namespace {

using Bytes = std::vector<uint8_t>;

// Binds the double through the process-wide binding, as the load-time set-up binds the
// real library, and reaches its control functions by name.
class H264Rules : public ::testing::Test {
protected:
    // The binding outlives each test, so the double's open, close and init counters keep running
    // when several tests share a process. Tests therefore compare against a snapshot or skip.
    void SetUp() override {
        // Loaded once and kept for the process, as the load-time set-up keeps the real one.
        std::string error;
        if (!ProcessH264Library().loaded()) {
            ASSERT_TRUE(ProcessH264Library().LoadFromFolder(WZ_H264_DOUBLE_DIR, &error)) << error;
        }
        // Opening the same path again reaches the already loaded image, so the controls change the
        // very globals that the decoder's calls read.
        ASSERT_TRUE(control_.Open((std::string(WZ_H264_DOUBLE_DIR "/") + kH264LibraryFileName).c_str()));
        script_ = control_.Function<DoubleScriptFn>("Double_Script");
        calls_ = control_.Function<DoubleCallsFn>("Double_Calls");
        counters_ = control_.Function<DoubleCountersFn>("Double_Counters");
        fail_open_ = control_.Function<DoubleFailOpenFn>("Double_FailOpen");
        ASSERT_TRUE(script_ && calls_ && counters_ && fail_open_);
        // Clears a failure switch that an earlier test in this process may have left on.
        fail_open_(0);
    }

    // Installing a script also empties the call log and restarts decode counting, so the next
    // decode takes step 0. Decodes beyond the last step return -99.
    void Script(std::vector<DoubleStep> steps) { script_(steps.data(), static_cast<int32_t>(steps.size())); }
    // Returns a copy because the double hands out a pointer into its own log, which later decodes
    // may reallocate.
    std::vector<DoubleCall> Calls() {
        int32_t count = 0;
        const DoubleCall* calls = calls_(&count);
        return std::vector<DoubleCall>(calls, calls + count);
    }
    DoubleCounters Counters() {
        DoubleCounters c{};
        counters_(&c);
        return c;
    }

    platform::DynamicLibrary control_;  // the same loaded file, opened a second time
    DoubleScriptFn script_ = nullptr;
    DoubleCallsFn calls_ = nullptr;
    DoubleCountersFn counters_ = nullptr;
    DoubleFailOpenFn fail_open_ = nullptr;
};

// A w x h buffer exactly sized, so that ASan sees any write past it.
Bytes PictureBuffer(int w, int h) { return Bytes(static_cast<size_t>(w) * h * 3 / 2, 0xEE); }

TEST_F(H264Rules, WholePictureIsOneCallReturningBytesUsed) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const Bytes payload(1000, 1);
    Bytes picture = PictureBuffer(352, 288);
    // Step fields are result, height, picture_ready and seed: 1000 bytes used, 288 lines, ready,
    // luma row i holding 7 + i.
    Script({{1000, 288, 1, 7}});
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 1000, picture.data(), 352, 288, 0), 1000);
    const std::vector<DoubleCall> calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, payload.data());
    EXPECT_EQ(calls[0].length, 1000);
    EXPECT_EQ(calls[0].variant, 0);
    EXPECT_EQ(calls[0].one, 1);
    EXPECT_EQ(calls[0].expected_width, 352);
    EXPECT_EQ(calls[0].expected_height, 288);
    // The double logs this word before writing any output, so it shows that the decoder passes the
    // field in as zero.
    EXPECT_EQ(calls[0].output_reserved, 0);
    EXPECT_EQ(picture[0], 7);
    // The last luma row wraps: 7 + 287 = 294, stored as 38.
    EXPECT_EQ(picture[352 * 287], (7 + 287) & 0xFF);
    decoder.Close();
}

// Two half-height fields must end up interleaved in the caller's buffer, the first on even rows
// and the second on odd rows, in all three planes.
TEST_F(H264Rules, FieldPairIsWovenIntoOneFrame) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const int w = 704;
    const int h = 576;
    const Bytes payload(3000, 2);
    Bytes picture = PictureBuffer(w, h);
    // First field: 1200 of 3000 bytes, 288 lines; second field: the rest.
    Script({{1200, 288, 0, 10}, {1800, 288, 1, 50}});
    // The result is that of the second call, 1800, not the 3000 bytes used by both.
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 3000, picture.data(), w, h, 2), 1800);
    const std::vector<DoubleCall> calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second call starts where the first stopped: 1200 bytes in, with 3000 - 1200 = 1800 left.
    EXPECT_EQ(calls[1].data, payload.data() + 1200);
    EXPECT_EQ(calls[1].length, 1800);
    EXPECT_EQ(calls[1].variant, 2);
    for (int row = 0; row < h; ++row) {
        const int field_row = row / 2;
        const int seed = row % 2 == 0 ? 10 : 50;
        ASSERT_EQ(picture[static_cast<size_t>(row) * w], (seed + field_row) & 0xFF) << "luma row " << row;
        ASSERT_EQ(picture[static_cast<size_t>(row) * w + w - 1], (seed + field_row) & 0xFF);
    }
    const size_t u = static_cast<size_t>(w) * h;
    const size_t v = u * 5 / 4;
    for (int row = 0; row < h / 2; ++row) {
        const int seed = row % 2 == 0 ? 10 : 50;
        ASSERT_EQ(picture[u + static_cast<size_t>(row) * (w / 2)], (seed + 100 + row / 2) & 0xFF) << row;
        ASSERT_EQ(picture[v + static_cast<size_t>(row) * (w / 2) + w / 2 - 1], (seed + 200 + row / 2) & 0xFF)
            << row;
    }
    decoder.Close();
}

// One scripted decode of a 500-byte payload into a 352 x 288 picture. The call count matters as
// much as the result, since it shows whether a second field was asked for.
struct ResultCase {
    const char* what;
    std::vector<DoubleStep> steps;
    int32_t variant;
    int32_t expected_result;
    size_t expected_calls;
};

TEST_F(H264Rules, ResultRules) {
    // A second call needs both leftover bytes and a first picture of less than full height. With
    // 200 bytes used and 144 lines, the other 300 bytes are decoded as the second field; with all
    // 500 used, or with 288 lines, one call is enough. When no picture results, variant 0 gives -1
    // and variants 1 and 2 give 0, while negative library results pass through unchanged.
    const ResultCase cases[] = {
        {"half-height picture using the whole payload is not woven", {{500, 144, 1, 3}}, 0, 500, 1},
        {"no picture, variant 1", {{500, 0, 0, 0}}, 1, 0, 1},
        {"no picture, variant 2", {{500, 0, 0, 0}}, 2, 0, 1},
        {"no picture, variant 0 is a failure", {{500, 0, 0, 0}}, 0, -1, 1},
        {"library error handed on", {{-7, 0, 0, 0}}, 1, -7, 1},
        {"second field fails: its result", {{200, 144, 0, 3}, {-5, 0, 0, 0}}, 1, -5, 2},
        {"second field gives no picture, variant 0", {{200, 144, 0, 3}, {0, 0, 0, 0}}, 0, -1, 2},
        {"second field gives no picture, variant 1", {{200, 144, 0, 3}, {0, 0, 0, 0}}, 1, 0, 2},
        {"full-height first picture leaves the rest alone", {{200, 288, 1, 3}}, 0, 200, 1},
    };
    // Each case gets a fresh decoder and script, so no state carries over.
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.what);
        H264VideoDecoder decoder;
        ASSERT_EQ(decoder.Open(), 0);
        const Bytes payload(500, 0);
        Bytes picture = PictureBuffer(352, 288);
        Script(c.steps);
        EXPECT_EQ(DecodeH264(decoder, payload.data(), 500, picture.data(), 352, 288, c.variant), c.expected_result);
        EXPECT_EQ(Calls().size(), c.expected_calls);
        decoder.Close();
    }
}

TEST_F(H264Rules, AbandonedWeaveCopiesNothingBack) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const Bytes payload(500, 0);
    Bytes picture = PictureBuffer(352, 288);
    // The second field reports a picture of another height: not woven, the frame stands as
    // the library left it.
    Script({{200, 144, 0, 3}, {300, 288, 1, 90}});
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 500, picture.data(), 352, 288, 0), 300);
    EXPECT_EQ(picture[352], 91);  // row 1 of the library's own picture, not a woven row
    decoder.Close();
}

// 2560 x 1920 is the largest size accepted, and one more in either direction is refused. Negative
// sizes, a null payload and a null picture must also fail without a library call.
TEST_F(H264Rules, LimitsAndArgumentsAreCheckedBeforeTheLibrary) {
    H264VideoDecoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    const Bytes payload(10, 0);
    Bytes big = PictureBuffer(2560, 1920);
    Script({{10, 1920, 1, 0}});
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), 2560, 1920, 0), 10);
    // With an empty script, a call that slipped through would return -99 and leave a log entry, so
    // both the -1 results and the empty log would expose it.
    Script({});
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), 2561, 1920, 0), -1);
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), 2560, 1921, 0), -1);
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), -1, 288, 0), -1);
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), 352, -288, 0), -1);
    EXPECT_EQ(DecodeH264(decoder, nullptr, 10, big.data(), 352, 288, 0), -1);
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, nullptr, 352, 288, 0), -1);
    EXPECT_TRUE(Calls().empty());
    decoder.Close();
    EXPECT_EQ(DecodeH264(decoder, payload.data(), 10, big.data(), 352, 288, 0), -1);  // no handle
    EXPECT_TRUE(Calls().empty());
}

TEST_F(H264Rules, OpenCloseResetLifeCycle) {
    // Later checks are differences from this snapshot, as the double never resets its open and
    // close counts.
    const DoubleCounters before = Counters();
    H264VideoDecoder decoder;
    EXPECT_EQ(decoder.Close(), 0);  // nothing held: nothing called
    EXPECT_EQ(Counters().close_calls, before.close_calls);
    EXPECT_EQ(decoder.Reset(), 0);  // opens
    EXPECT_TRUE(decoder.is_open());
    EXPECT_EQ(Counters().open_calls, before.open_calls + 1);
    // No picture size is known at this point: the decoder opens the library with 1024 x 768, and
    // the real size travels with each decode call.
    EXPECT_EQ(Counters().open_width, 1024);
    EXPECT_EQ(Counters().open_height, 768);
    EXPECT_EQ(decoder.Open(), 0);  // already open: no second library decoder
    EXPECT_EQ(Counters().open_calls, before.open_calls + 1);
    fail_open_(1);
    // Reset closes the old handle before opening a new one, so a failed open leaves the decoder
    // closed and the close count one higher.
    EXPECT_EQ(decoder.Reset(), -1);
    EXPECT_FALSE(decoder.is_open());
    EXPECT_EQ(Counters().close_calls, before.close_calls + 1);
    EXPECT_EQ(decoder.Open(), -1);
    fail_open_(0);
    EXPECT_EQ(decoder.Open(), 0);
    EXPECT_EQ(decoder.Close(), 0);
    EXPECT_EQ(decoder.Close(), 0);
    // One close comes from the failed Reset and one from the first Close after reopening; the
    // failed Open and the repeated Close add none.
    EXPECT_EQ(Counters().close_calls, before.close_calls + 2);
}

TEST_F(H264Rules, InitialisedOnceUnderConcurrentConstruction) {
    // CTest runs each test in a process of its own, where these are the first decoders.
    if (Counters().init_calls != 0) GTEST_SKIP() << "decoders were constructed earlier in this process";
    // Holds all threads back until every one has been created, so that their first constructions
    // collide. The double's init sleeps 20 ms, which widens the overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&go] {
            while (!go.load()) std::this_thread::yield();
            // The loop body constructs and destroys a decoder each time: 8 threads x 20 rounds
            // make 160 constructions for one init call.
            for (int j = 0; j < 20; ++j) H264VideoDecoder decoder;
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Counters().init_calls, 1);
    EXPECT_EQ(Counters().last_init_flags, 0);
}

TEST(H264Binding, AllTenEntryPointsOrNothing) {
    // A local binding, so the failed loads below leave the process-wide one used by the other
    // tests untouched.
    H264Library library;
    std::string error;
    ASSERT_TRUE(library.LoadFromFolder(WZ_H264_DOUBLE_DIR "/", &error)) << error;
    EXPECT_NE(library.entry_points().decode_clean_all, nullptr);
    // A failed load also drops the binding that succeeded before it: afterwards nothing is loaded
    // and even init, which the incomplete library does export, is null.
    EXPECT_FALSE(library.LoadFromFolder(WZ_H264_INCOMPLETE_DIR, &error));
    // The message has to name the missing entry point.
    EXPECT_NE(error.find("H264_Dec_Close"), std::string::npos) << error;
    EXPECT_FALSE(library.loaded());
    EXPECT_EQ(library.entry_points().init, nullptr);
    EXPECT_FALSE(library.LoadFromFolder("/nonexistent-folder", &error));
}

}  // namespace
}  // namespace wz::decoders
