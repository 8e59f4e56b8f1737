// Parsers on several threads at once, every frame dated in another hour so that each one
// converts a local time: the conversions of one parser never depend on another's, and (run
// under ThreadSanitizer with the other threaded tests) share no unguarded state.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "writer/stream_writer.h"
#include "wzdecode/wzsp.h"

namespace wz::parsing::testing {
namespace {

using writer::PackDateTime;
using writer::StreamWriter;

constexpr int kThreads = 8;
constexpr int kFrames = 400;

std::vector<uint8_t> HourlyStream(int thread) {
    StreamWriter w(writer::Format::New);
    for (int i = 0; i < kFrames; ++i) {
        const int day = 1 + (i / 24) % 28;
        const int month = 1 + (i / (24 * 28) + thread) % 12;
        w.AddVideo(writer::VideoFrame{.datetime = PackDateTime(2026 + thread, month, day, i % 24, 7, 9),
                                      .payload = std::vector<uint8_t>(20, 0x90)});
    }
    w.AddVideo(writer::VideoFrame{.datetime = 0, .payload = std::vector<uint8_t>(40, 0x90)});
    return w.bytes();
}

std::vector<uint32_t> Timestamps(std::vector<uint8_t> stream) {
    std::vector<uint32_t> out;
    void* handle = WZSP_Init(nullptr, 0);
    if (handle == nullptr) return out;
    WZSP_InputData(handle, stream.data(), static_cast<uint32_t>(stream.size()));
    while (const WZ_FRAME_INFO* r = WZSP_GetNextFrame(handle)) out.push_back(r->timestamp);
    WZSP_Free(handle);
    return out;
}

TEST(ParserThreads, ConcurrentDateConversionsMatchOneByOne) {
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::vector<uint32_t>> alone;
    for (int t = 0; t < kThreads; ++t) {
        streams.push_back(HourlyStream(t));
        alone.push_back(Timestamps(streams.back()));
        ASSERT_GE(alone.back().size(), size_t{kFrames}) << t;
    }
    std::vector<std::vector<uint32_t>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { together[t] = Timestamps(streams[t]); });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << t;
}

}  // namespace
}  // namespace wz::parsing::testing
