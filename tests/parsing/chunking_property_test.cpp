// Any chunking of a stream yields the records of the stream fed whole, and the jumping
// search yields exactly what the literal byte-by-byte search yields.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "parser_harness.h"
#include "test_streams.h"

namespace wz::parsing::testing {
namespace {

struct PropertyCase {
    const char* name;
    Format format;
    Damage damage;
};

const PropertyCase kCases[] = {
    {"StdClean", Format::Standard, Damage::None},
    {"StdChecksum", Format::Standard, Damage::BadChecksum},
    {"StdMidFrame", Format::Standard, Damage::MidFrameStart},
    {"StdGap", Format::Standard, Damage::SequenceGap},
    {"StdGarbage", Format::Standard, Damage::Garbage},
    {"StdCut", Format::Standard, Damage::CutFrame},
    {"AvsClean", Format::Avs, Damage::None},
    {"AvsChecksum", Format::Avs, Damage::BadChecksum},
    {"AvsMidFrame", Format::Avs, Damage::MidFrameStart},
    {"AvsGap", Format::Avs, Damage::SequenceGap},
    {"AvsCut", Format::Avs, Damage::CutFrame},
    {"NewClean", Format::New, Damage::None},
    {"NewMidFrame", Format::New, Damage::MidFrameStart},
    {"NewGap", Format::New, Damage::SequenceGap},
    {"NewGarbage", Format::New, Damage::Garbage},
    {"NewCut", Format::New, Damage::CutFrame},
};

class ChunkingProperty : public ::testing::TestWithParam<PropertyCase> {
protected:
    bool HitsFragile(const std::vector<size_t>& sizes) const {
        size_t boundary = 0;
        for (size_t size : sizes) {
            boundary += size;
            if (boundary != stream_.bytes.size() && stream_.IsFragile(boundary)) return true;
        }
        return false;
    }
    // Removes the boundaries that fall on fragile offsets by merging chunks.
    std::vector<size_t> AvoidFragile(const std::vector<size_t>& sizes) const {
        std::vector<size_t> out;
        size_t boundary = 0;
        for (size_t size : sizes) {
            if (!out.empty() && stream_.IsFragile(boundary)) {
                out.back() += size;
            } else {
                out.push_back(size);
            }
            boundary += size;
        }
        return out;
    }
    void ExpectSameAsWhole(const std::vector<size_t>& sizes, const char* what) {
        ParserRun run(GetParam().format);
        run.FeedInChunks(stream_.bytes, sizes);
        ASSERT_EQ(run.records.size(), whole_.size()) << what;
        for (size_t i = 0; i < whole_.size(); ++i) {
            ASSERT_EQ(run.records[i], whole_[i]) << what << ", record " << i;
        }
    }

    void SetUp() override {
        stream_ = MixedStream(GetParam().format, GetParam().damage, 7);
        whole_ = ParseWhole(GetParam().format, stream_.bytes);
    }
    TestStream stream_;
    std::vector<Fetched> whole_;
};

TEST_P(ChunkingProperty, WholeStreamYieldsEveryFrame) {
    size_t invalid = 0;
    for (const auto& r : whole_) invalid += r.fields.payload_length == 0;
    const Damage damage = GetParam().damage;
    // A damaged frame costs one invalid record: the frame hit, the frame followed by garbage
    // or the cut frame (which is not counted among the whole frames). Half a frame at the
    // start yields nothing.
    const size_t expected_invalid = damage == Damage::None || damage == Damage::MidFrameStart ? 0 : 1;
    const size_t whole_frames_lost = damage == Damage::CutFrame ? 0 : expected_invalid;
    EXPECT_EQ(invalid, expected_invalid);
    EXPECT_EQ(whole_.size() - invalid, stream_.frames - whole_frames_lost);
}

TEST_P(ChunkingProperty, FixedChunkSizesMatchWhole) {
    for (size_t size = 1; size <= 300; size += (size < 40 ? 1 : 13)) {
        const auto sizes = FixedChunks(stream_.bytes.size(), size);
        if (HitsFragile(sizes)) continue;
        ExpectSameAsWhole(sizes, ("chunk size " + std::to_string(size)).c_str());
    }
    ExpectSameAsWhole(FixedChunks(stream_.bytes.size(), 4096), "chunk size 4096");
}

TEST_P(ChunkingProperty, RandomChunkingsMatchWhole) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 60; ++round) {
        const auto sizes = AvoidFragile(RandomChunks(stream_.bytes.size(), rng, 2000));
        ASSERT_FALSE(HitsFragile(sizes));
        ExpectSameAsWhole(sizes, ("random round " + std::to_string(round)).c_str());
    }
}

TEST_P(ChunkingProperty, ByteByByteSearchAgreesInEveryChunking) {
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        const auto sizes = round == 0 ? FixedChunks(stream_.bytes.size(), 1)
                                      : RandomChunks(stream_.bytes.size(), rng, 3000);
        ParserRun fast(GetParam().format);
        ParserRun literal(GetParam().format, /*byte_by_byte_search=*/true);
        fast.FeedInChunks(stream_.bytes, sizes);
        literal.FeedInChunks(stream_.bytes, sizes);
        ASSERT_EQ(fast.records, literal.records) << "round " << round;
        ASSERT_EQ(fast.held, literal.held) << "round " << round;
        ASSERT_EQ(fast.missing, literal.missing) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ChunkingProperty, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A chunk that ends exactly where a damaged frame's end check would fail lets it pass: the
// check only rejects on a mismatching byte it has in hand.
TEST(ChunkingLimits, ChunkEndingAtAGapFrameEndCheckLetsItPass) {
    for (Format format : {Format::Standard, Format::New}) {
        const TestStream stream = MixedStream(format, Damage::SequenceGap, 7);
        ASSERT_EQ(stream.fragile.size(), 1u);
        const size_t cut = stream.fragile[0].first;
        ParserRun run(format);
        run.Feed(std::span(stream.bytes).first(cut));
        run.Feed(std::span(stream.bytes).subspan(cut));
        size_t invalid = 0;
        for (const auto& r : run.records) invalid += r.fields.payload_length == 0;
        EXPECT_EQ(invalid, 0u);
        EXPECT_EQ(run.records.size(), ParseWhole(format, stream.bytes).size());
    }
}

// A frame that continues in the next chunk takes the bytes it announces without scanning
// them; when it then fails its end check, only the last chunk is scanned again, so a frame
// starting inside the cut frame's announced length, in an earlier chunk, is lost.
TEST(ChunkingLimits, FrameInProgressSwallowsWhatStartsInsideIt) {
    const TestStream stream = MixedStream(Format::Standard, Damage::CutFrame, 7);
    const TestStream::Range cut = stream.fragile[0];
    const size_t whole = ParseWhole(Format::Standard, stream.bytes).size();
    ParserRun run(Format::Standard);
    // Chunks end inside the cut frame's header part and again just before its announced
    // end, so the key frame starting behind the cut lies wholly in the swallowed chunk.
    const size_t first = cut.first + 30;
    const size_t second = cut.last - 30 - first;
    run.FeedInChunks(stream.bytes, {first, second, stream.bytes.size() - first - second});
    EXPECT_EQ(run.records.size(), whole - 1);
}

}  // namespace
}  // namespace wz::parsing::testing
