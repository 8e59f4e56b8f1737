// Every public entry point that takes stream bytes, fed a recording mapped read-only (the
// way a host plays a file): the library only reads the chunk (a write faults), and gives
// exactly what it gives for a writable copy of the same bytes, at every chunking.
#include <gtest/gtest.h>

#include <cstring>

#include "../guarded_bytes.h"
#include "text_heavy_stream.h"

namespace wz::api_test {
namespace {

class ReadOnlyInput : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = TextHeavyAvsStream();
        ASSERT_FALSE(stream_.empty());
        std::memcpy(mapped_.data(), stream_.data(), stream_.size());
        ASSERT_TRUE(mapped_.MakeReadOnly());
    }
    const uint8_t* ReadOnly() const { return mapped_.data(); }
    size_t Size() const { return stream_.size(); }

    std::vector<uint8_t> stream_;
    test::GuardedBytes mapped_{TextHeavyAvsStream().size()};
};

TEST_F(ReadOnlyInput, ParserHandleGivesTheRecordsOfAWritableCopy) {
    for (const auto& plan : kChunkPlans) {
        SCOPED_TRACE(plan[0]);
        std::vector<uint8_t> copy = stream_;
        const std::string expected = ParsedRecords(copy.data(), copy.size(), plan);
        EXPECT_NE(expected.find("'end of recording'"), std::string::npos) << expected;
        EXPECT_EQ(ParsedRecords(ReadOnly(), Size(), plan), expected);
        EXPECT_EQ(copy, stream_) << "the writable copy is not written either";
    }
}

TEST_F(ReadOnlyInput, IndexGivesTheKeyFramesOfAWritableCopy) {
    for (const auto& plan : kChunkPlans) {
        SCOPED_TRACE(plan[0]);
        std::vector<uint8_t> copy = stream_;
        const std::string expected = IndexedKeyFrames(copy.data(), copy.size(), plan);
        // A first chunk too short to recognise the format is dropped with its key frame.
        EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), plan[0] < 24 ? 2 : 3) << expected;
        EXPECT_EQ(IndexedKeyFrames(ReadOnly(), Size(), plan), expected);
        EXPECT_EQ(copy, stream_);
    }
}

TEST_F(ReadOnlyInput, PlaybackGivesThePicturesOfAWritableCopy) {
    for (const auto& plan : kChunkPlans) {
        SCOPED_TRACE(plan[0]);
        std::vector<uint8_t> copy = stream_;
        const std::string expected = PlayedOutput(copy.data(), copy.size(), plan);
        EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 20) << expected;
        EXPECT_EQ(PlayedOutput(ReadOnly(), Size(), plan), expected);
        EXPECT_EQ(copy, stream_);
    }
}

}  // namespace
}  // namespace wz::api_test
