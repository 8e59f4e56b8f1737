// What Mpeg4Decoder asks of xvidcore: one initialisation per process (also when the first
// decoders are constructed at the same time), instances created and destroyed only when the
// life cycle says so, and library failures turned into results. The program is linked with
// xvid_global and xvid_decore wrapped, to count the calls and to make them fail.
#include <gtest/gtest.h>
#include <xvid.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "av_reference.h"
#include "decoders/mpeg4_decoder.h"
#include "decode_calls.h"

namespace {
std::atomic<int> g_init_calls{0};
std::atomic<unsigned> g_init_cpu_flags{~0u};
std::atomic<int> g_create_calls{0};
std::atomic<int> g_destroy_calls{0};
std::atomic<int> g_last_create_width{0};
std::atomic<int> g_last_create_height{0};
std::atomic<bool> g_fail_create{false};
std::atomic<bool> g_fail_destroy{false};
}  // namespace

extern "C" int __real_xvid_global(void* handle, int opt, void* param1, void* param2);
extern "C" int __real_xvid_decore(void* handle, int opt, void* param1, void* param2);

// Visible: libavcodec, linked in for the reference streams, refers to xvidcore as well.
extern "C" __attribute__((visibility("default"))) int __wrap_xvid_global(void* handle, int opt, void* param1, void* param2) {
    if (opt == XVID_GBL_INIT) {
        ++g_init_calls;
        g_init_cpu_flags = static_cast<xvid_gbl_init_t*>(param1)->cpu_flags;
        // Slow, so that decoders constructed at the same time overlap with the call.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return __real_xvid_global(handle, opt, param1, param2);
}

extern "C" __attribute__((visibility("default"))) int __wrap_xvid_decore(void* handle, int opt, void* param1, void* param2) {
    if (opt == XVID_DEC_CREATE) {
        ++g_create_calls;
        const auto* create = static_cast<xvid_dec_create_t*>(param1);
        g_last_create_width = create->width;
        g_last_create_height = create->height;
        if (g_fail_create) return XVID_ERR_MEMORY;
    }
    if (opt == XVID_DEC_DESTROY) {
        ++g_destroy_calls;
        const int result = __real_xvid_decore(handle, opt, param1, param2);  // never leak it
        return g_fail_destroy ? XVID_ERR_FAIL : result;
    }
    return __real_xvid_decore(handle, opt, param1, param2);
}

namespace wz::decoders {
namespace {

using Frames = std::vector<samplegen::EncodedFrame>;

int32_t DecodeFrame(Mpeg4Decoder& decoder, const samplegen::EncodedFrame& frame, int w, int h) {
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    return DecodeMpeg4(decoder, frame.data.data(), static_cast<int32_t>(frame.data.size()), picture.data(), w, h, 0);
}

TEST(Mpeg4Library, InitialisedOncePerProcessUnderConcurrentConstruction) {
    // CTest runs each test in a process of its own, where these are the first decoders.
    if (g_init_calls.load() != 0) GTEST_SKIP() << "decoders were constructed earlier in this process";
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&go] {
            while (!go.load()) std::this_thread::yield();
            Mpeg4Decoder decoder;
            EXPECT_EQ(decoder.Open(), 0);
            EXPECT_EQ(decoder.Close(), 0);
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_init_calls.load(), 1);
    EXPECT_EQ(g_init_cpu_flags.load(), 0u);  // the library detects the CPU's features
    Mpeg4Decoder later;
    EXPECT_EQ(g_init_calls.load(), 1);
}

TEST(Mpeg4Library, InstanceRecreatedOnlyOnSizeChange) {
    const Frames small = testing::EncodePattern(samplegen::Codec::Mpeg4, 352, 288, 3, 10);
    const Frames large = testing::EncodePattern(samplegen::Codec::Mpeg4, 704, 576, 1, 10);
    Mpeg4Decoder decoder;
    const int creates = g_create_calls;
    const int destroys = g_destroy_calls;
    EXPECT_EQ(decoder.Close(), 0);  // no instance: nothing called
    EXPECT_EQ(g_destroy_calls, destroys);
    ASSERT_EQ(decoder.Open(), 0);
    EXPECT_EQ(g_last_create_width, 352);
    EXPECT_EQ(g_last_create_height, 288);
    EXPECT_EQ(decoder.Open(), 0);  // already there
    EXPECT_EQ(g_create_calls, creates + 1);
    for (const auto& frame : small) EXPECT_EQ(DecodeFrame(decoder, frame, 352, 288), 1);
    EXPECT_EQ(g_create_calls, creates + 1);
    EXPECT_EQ(DecodeFrame(decoder, large[0], 704, 576), 1);
    EXPECT_EQ(g_create_calls, creates + 2);
    EXPECT_EQ(g_destroy_calls, destroys + 1);
    EXPECT_EQ(g_last_create_width, 704);
    EXPECT_EQ(g_last_create_height, 576);
    EXPECT_EQ(decoder.Close(), 0);
    EXPECT_EQ(g_destroy_calls, destroys + 2);
}

TEST(Mpeg4Library, FailedCreateFailsEveryFrameUntilAResetSucceeds) {
    const Frames large = testing::EncodePattern(samplegen::Codec::Mpeg4, 704, 576, 2, 10);
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    g_fail_create = true;
    EXPECT_EQ(DecodeFrame(decoder, large[0], 704, 576), -1);  // re-create at 704 x 576 fails
    EXPECT_FALSE(decoder.has_instance());
    EXPECT_EQ(DecodeFrame(decoder, large[0], 704, 576), -1);
    EXPECT_EQ(decoder.Reset(), -1);
    EXPECT_EQ(decoder.Open(), -1);
    g_fail_create = false;
    EXPECT_EQ(DecodeFrame(decoder, large[0], 704, 576), -1);  // still no instance
    EXPECT_EQ(decoder.Reset(), 0);
    EXPECT_EQ(DecodeFrame(decoder, large[0], 704, 576), 1);
    EXPECT_EQ(DecodeFrame(decoder, large[1], 704, 576), 1);
    EXPECT_EQ(decoder.Close(), 0);
}

TEST(Mpeg4Library, FailedDestroyForgetsTheInstance) {
    Mpeg4Decoder decoder;
    ASSERT_EQ(decoder.Open(), 0);
    g_fail_destroy = true;
    EXPECT_EQ(decoder.Reset(), -1);  // Destroy's failure, and no re-create
    EXPECT_FALSE(decoder.has_instance());
    EXPECT_EQ(decoder.Open(), 0);
    EXPECT_EQ(decoder.Close(), -1);
    EXPECT_FALSE(decoder.has_instance());
    g_fail_destroy = false;
    EXPECT_EQ(decoder.Close(), 0);
}

}  // namespace
}  // namespace wz::decoders
