// The chunk algorithm, the record pool and the fetch and reset rules of the parser base.
#include <gtest/gtest.h>

#include "hand_built.h"
#include "parser_harness.h"

namespace wz::parsing::testing {
namespace {

Bytes P(uint32_t seq, size_t payload = 40) {
    return StdFrame("WZAV", 0xFC, 0, seq, 0, {}, Bytes(payload, 0x99));
}
Bytes B(uint32_t seq) { return StdFrame("WZAV", 0xFE, 0, seq, 0, {}, Bytes(40, 0x98)); }
Bytes Key(uint32_t seq) {
    return StdFrame("WZAV", 0xFD, 0, seq, 0, {0x80, 0, 88, 72, 0x81, 0, 2, 25}, Bytes(40, 0x97));
}
Bytes Audio() { return StdFrame("WZAV", 0xF0, 0, 0, 0, {0, 1, 22, 2}, Bytes(40, 0x96)); }

int Feed(StreamParser& parser, Bytes& chunk) {
    return parser.InputData(chunk.data(), static_cast<uint32_t>(chunk.size()));
}

TEST(StreamParser, FrameInTwoChunksComesOutOfTheBufferAfterTheSecond) {
    DirectParser parser(Format::Standard);
    const Bytes stream = Concat({P(1, 100), P(2)});
    Bytes first(stream.begin(), stream.begin() + 70);
    Bytes second(stream.begin() + 70, stream.end());
    EXPECT_EQ(Feed(*parser, first), 0);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
    EXPECT_EQ(Feed(*parser, second), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_start, parser->InputBuffer());
    EXPECT_EQ(r->payload, parser->InputBuffer() + 24);
    EXPECT_EQ(r->payload_length, 100u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + 132, r->frame_start));
}

TEST(StreamParser, FrameInOneChunkIsDescribedInPlace) {
    DirectParser parser(Format::Standard);
    Bytes stream = Concat({Bytes(5, 0x90), P(1), P(2)});
    EXPECT_EQ(Feed(*parser, stream), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_start, stream.data() + 5);
    EXPECT_EQ(r->payload, stream.data() + 5 + 24);
}

// A chunk ending right behind a frame leaves its last four bytes held; the next chunk's
// frames are still described where they lie, unless a frame starts in the held bytes.
TEST(StreamParser, FewHeldBytesDoNotMoveTheNextChunk) {
    DirectParser parser(Format::Standard);
    Bytes first = Concat({P(1), P(2)});
    EXPECT_EQ(Feed(*parser, first), 0);
    EXPECT_EQ(parser->HeldBytes().size(), 4u);
    Bytes second = Concat({P(3), P(4)});
    EXPECT_EQ(Feed(*parser, second), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_start, second.data());
    // Held bytes that open a frame: the frame lies in the buffer, joined with the chunk.
    const Bytes frame = P(5);
    Bytes head(frame.begin(), frame.begin() + 10);
    EXPECT_EQ(Feed(*parser, head), 0);
    Bytes rest = Concat({Bytes(frame.begin() + 10, frame.end()), P(6)});
    EXPECT_EQ(Feed(*parser, rest), 0);
    r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_start, parser->InputBuffer() + 4);  // behind the four bytes held before
    EXPECT_EQ(r->payload_length, 40u);
}

TEST(StreamParser, ShortChunksAreHeldAndScannedWithTheNext) {
    DirectParser parser(Format::Standard);
    const Bytes stream = Concat({P(1), P(2)});
    Bytes first(stream.begin(), stream.begin() + 15);  // fewer than 16 bytes, nothing held
    EXPECT_EQ(Feed(*parser, first), 0);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
    EXPECT_EQ(Bytes(parser->HeldBytes().begin(), parser->HeldBytes().end()), first);
    Bytes second(stream.begin() + 15, stream.end());
    EXPECT_EQ(Feed(*parser, second), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->payload_length, 40u);
}

TEST(StreamParser, ChunkWithoutFrameStartKeepsItsLastFourBytes) {
    DirectParser parser(Format::Standard);
    Bytes chunk(100, 0x90);
    chunk[96] = 'W';
    chunk[97] = 'Z';
    chunk[98] = 'A';
    chunk[99] = 'V';  // a magic ending on the last byte is not tested in this call
    EXPECT_EQ(Feed(*parser, chunk), 0);
    EXPECT_EQ(Bytes(parser->HeldBytes().begin(), parser->HeldBytes().end()), (Bytes{'W', 'Z', 'A', 'V'}));
    // The rest of that frame arrives: it is found.
    const Bytes frame = P(1);
    Bytes rest = Concat({Bytes(frame.begin() + 4, frame.end()), P(2)});
    EXPECT_EQ(Feed(*parser, rest), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->payload_length, 40u);
}

TEST(StreamParser, UnfetchedRecordsLastUntilTheNextAcceptedChunk) {
    DirectParser parser(Format::Standard);
    Bytes stream = Concat({P(1), P(2), P(3)});
    EXPECT_EQ(Feed(*parser, stream), 0);
    ASSERT_EQ(parser->Frames().ready_count(), 3u);
    // Calls failing the entry checks change nothing: null data, zero length, overflow.
    EXPECT_EQ(parser->InputData(nullptr, 10), -1);
    EXPECT_EQ(parser->InputData(stream.data(), 0), -1);
    Bytes huge(kInputLimit, 0x90);
    EXPECT_EQ(Feed(*parser, huge), 0);
    EXPECT_EQ(parser->Frames().ready_count(), 3u);
    ASSERT_NE(parser->GetNextFrame(), nullptr);
    Bytes next = Concat({P(4), P(5)});
    EXPECT_EQ(Feed(*parser, next), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_start, next.data());  // the record left over from before is gone
}

TEST(StreamParser, OverflowDropsEverythingAndParsingStartsAfresh) {
    DirectParser parser(Format::Standard);
    const Bytes big = P(1, 5000);
    Bytes head(big.begin(), big.begin() + 100);
    EXPECT_EQ(Feed(*parser, head), 0);
    ASSERT_GT(parser->MissingBytes(), 0u);
    Bytes filler(kInputLimit - 50, 0x90);  // held bytes plus this pass the limit
    EXPECT_EQ(Feed(*parser, filler), 0);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
    EXPECT_EQ(parser->MissingBytes(), 0u);
    EXPECT_TRUE(parser->HeldBytes().empty());
    Bytes next = Concat({P(2), P(3)});
    EXPECT_EQ(Feed(*parser, next), 0);
    ASSERT_NE(parser->GetNextFrame(), nullptr);
}

// The limit applies to the bytes the frame still needs behind its header, those at hand
// included.
TEST(StreamParser, FrameNeedingTooMuchIsInvalidAndTheChunkRestDropped) {
    for (uint32_t behind_header : {kTooLargeMissing - 1, kTooLargeMissing}) {
        DirectParser parser(Format::Standard);
        Bytes frame = P(1, 40);
        Bytes chunk = Concat({frame, P(2), P(3)});
        const uint32_t length = 24 + behind_header;
        const uint32_t missing = length - static_cast<uint32_t>(chunk.size());
        for (int i = 0; i < 4; ++i) chunk[12 + i] = static_cast<uint8_t>(length >> (8 * i));
        chunk = WithChecksum(chunk);
        EXPECT_EQ(Feed(*parser, chunk), 0);
        if (behind_header < kTooLargeMissing) {
            EXPECT_EQ(parser->GetNextFrame(), nullptr) << "frame in progress";
            EXPECT_EQ(parser->MissingBytes(), missing);
            EXPECT_EQ(parser->HeldBytes().size(), chunk.size());
        } else {
            const WZ_FRAME_INFO* r = parser->GetNextFrame();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->payload_length, 0u);
            EXPECT_EQ(parser->GetNextFrame(), nullptr) << "the frames behind it are dropped";
            EXPECT_EQ(parser->MissingBytes(), 0u);
            EXPECT_TRUE(parser->HeldBytes().empty());
        }
    }
}

// The worst case for the room behind the data: a call that fills the limit in the buffer
// and must keep nearly all of it again, because a header near its start cannot be parsed
// yet (an AVS text record whose terminator place lies beyond the data). Under the address
// sanitizer a write past the buffer would fail here.
TEST(StreamParser, FullCallHeldOverWholeStaysInsideTheBuffer) {
    DirectParser parser(Format::Avs);
    Bytes lead(10, 0x90);
    EXPECT_EQ(Feed(*parser, lead), 0);
    const uint32_t text_length = kInputLimit;
    Bytes chunk(kInputLimit - lead.size(), 0x90);
    const Bytes header = StdFrame("AVE0", 0xF1, 6, 0, 0, {},
                                  {'T', 'E', 'X', 'T', 0, 0, 0, 0,
                                   static_cast<uint8_t>(text_length), static_cast<uint8_t>(text_length >> 8),
                                   static_cast<uint8_t>(text_length >> 16), 0});
    std::copy(header.begin(), header.begin() + 36, chunk.begin());
    const uint32_t length = 24 + 12 + text_length + 100 + 8;  // room for the text and more
    for (int i = 0; i < 4; ++i) chunk[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    chunk = WithChecksum(chunk);
    EXPECT_EQ(Feed(*parser, chunk), 0);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
    EXPECT_EQ(parser->HeldBytes().size(), chunk.size());
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), parser->HeldBytes().begin()));
}

TEST(StreamParser, KeyFrameFetchSkipsAndDropsTheRecordsBeforeIt) {
    DirectParser parser(Format::Standard);
    Bytes stream = Concat({P(1), Audio(), B(2), Key(3), P(4), P(5)});
    EXPECT_EQ(Feed(*parser, stream), 0);
    const WZ_FRAME_INFO* key = parser->GetNextKeyFrame();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->frame_type, WZ_FRAME_VIDEO);
    EXPECT_EQ(key->frame_subtype, WZ_VIDEO_KEY);
    const WZ_FRAME_INFO* p = parser->GetNextFrame();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->frame_subtype, WZ_VIDEO_P);
    EXPECT_EQ(parser->GetNextKeyFrame(), nullptr);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
}

TEST(StreamParser, AudioRecordWithSubtypeZeroIsNoKeyFrame) {
    DirectParser parser(Format::Standard);
    Bytes stream = Concat({Audio(), Audio(), P(1), P(2)});
    EXPECT_EQ(Feed(*parser, stream), 0);
    EXPECT_EQ(parser->GetNextKeyFrame(), nullptr);
}

TEST(StreamParser, ResetLevels) {
    DirectParser parser(Format::Standard);
    Bytes stream = Concat({Key(1), P(2), P(3, 100)});
    stream.resize(stream.size() - 30);  // the last frame is in progress
    EXPECT_EQ(Feed(*parser, stream), 0);
    EXPECT_EQ(parser->Reset(2), 0);
    EXPECT_EQ(parser->Frames().ready_count(), 2u);
    EXPECT_GT(parser->MissingBytes(), 0u);
    EXPECT_EQ(parser->Reset(1), 0);
    EXPECT_EQ(parser->GetNextFrame(), nullptr);
    EXPECT_EQ(parser->MissingBytes(), 0u);
    EXPECT_TRUE(parser->HeldBytes().empty());
    EXPECT_EQ(parser->Frames().free_count(), parser->Frames().record_count());
    // The format's own state survives: P frames still take the last key frame's encoding.
    Bytes next = Concat({P(4), P(5)});
    EXPECT_EQ(Feed(*parser, next), 0);
    const WZ_FRAME_INFO* r = parser->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->encoding, WZ_VIDEO_H264);
    EXPECT_EQ(r->payload_length, 40u);
}

TEST(FramePool, HundredRecordsGrowOnlyWhenAllAreQueued) {
    DirectParser parser(Format::Standard);
    EXPECT_EQ(parser->Frames().record_count(), 100u);
    Bytes stream;
    for (uint32_t i = 1; i <= 130; ++i) stream = Concat({stream, P(i, 4)});
    stream = Concat({stream, P(131)});
    EXPECT_EQ(Feed(*parser, stream), 0);
    EXPECT_EQ(parser->Frames().ready_count(), 131u);
    EXPECT_EQ(parser->Frames().record_count(), 131u);
    // Fetched records are reused in the next call, not cleared: a P frame parsed into a
    // record that held a key frame keeps the key frame's picture size.
    DirectParser reuse(Format::Standard);
    Bytes first = Concat({Key(1), P(2)});
    EXPECT_EQ(Feed(*reuse, first), 0);
    while (reuse->GetNextFrame() != nullptr) {
    }
    for (int i = 0; i < 99; ++i) {  // rotate the pool until the key frame's record is next
        Bytes p = Concat({P(2), P(2)});
        EXPECT_EQ(Feed(*reuse, p), 0);
        while (reuse->GetNextFrame() != nullptr) {
        }
    }
    Bytes last = Concat({P(2), P(2)});
    EXPECT_EQ(Feed(*reuse, last), 0);
    const WZ_FRAME_INFO* r = reuse->GetNextFrame();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frame_subtype, WZ_VIDEO_P);
    EXPECT_EQ(r->width, 704u);
    EXPECT_EQ(reuse->Frames().record_count(), 100u);
}

}  // namespace
}  // namespace wz::parsing::testing
