// Several instances fed the same bytes at the same time (a host that reads a recording once
// and hands the buffer to each of its views): nothing writes into the shared chunk, so
// under ThreadSanitizer there is no race, and every instance gives what it gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "text_heavy_stream.h"

namespace wz::api_test {
namespace {

constexpr int kInstances = 2;

template <class Run>
void EachAloneThenTogether(Run run) {
    std::vector<uint8_t> shared = TextHeavyAvsStream();
    ASSERT_FALSE(shared.empty());
    const uint32_t(&plan)[3] = kChunkPlans[2];
    const std::string alone = run(shared.data(), shared.size(), plan);
    std::string together[kInstances];
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] { together[i] = run(shared.data(), shared.size(), plan); });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kInstances; ++i) EXPECT_EQ(together[i], alone) << i;
}

TEST(SharedInput, ParserHandlesReadOneBufferAtOnce) {
    EachAloneThenTogether(ParsedRecords);
}

TEST(SharedInput, IndexesReadOneBufferAtOnce) {
    EachAloneThenTogether(IndexedKeyFrames);
}

TEST(SharedInput, PlaybackInstancesReadOneBufferAtOnce) {
    EachAloneThenTogether(PlayedOutput);
}

}  // namespace
}  // namespace wz::api_test
