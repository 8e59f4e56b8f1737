// Corners of resynchronisation where a record could point outside the bytes it came from.
#include <gtest/gtest.h>

#include "hand_built.h"
#include "parser_harness.h"

namespace wz::parsing::testing {
namespace {

Bytes P(uint32_t seq, const Bytes& payload) { return StdFrame("WZAV", 0xFC, 0, seq, 0, {}, payload); }

// An out-of-sequence frame is shortened by one byte as a whole: when it continues in the
// next chunk, its bytes so far are kept from its magic on, not from the byte before it.
TEST(Resync, GapFrameContinuingInTheNextChunkIsKeptFromItsMagic) {
    ParserRun run(Format::Standard);
    const Bytes key = StdFrame("WZAV", 0xFD, 0, 10, 0, {0x80, 0, 88, 72, 0x81, 0, 2, 25}, Bytes(20, 0x91));
    run.Feed(Concat({key, P(11, Bytes(20, 0x92)), Bytes(20, 0x93)}));
    run.parser().Reset(1);  // nothing held: the next chunk is scanned where it lies
    const Bytes gap = P(15, Bytes(200, 0x94));
    const Bytes next = P(16, Bytes(30, 0x95));
    const Bytes stream = Concat({gap, next, P(17, Bytes(30, 0x96))});
    run.Feed(std::span(stream).first(100));
    ASSERT_GE(run.held.back().size(), 4u);
    EXPECT_EQ(Bytes(run.held.back().begin(), run.held.back().begin() + 4), (Bytes{'W', 'Z', 'A', 'V'}));
    EXPECT_EQ(run.held.back().size(), 100u);
    run.Feed(std::span(stream).subspan(100));
    ASSERT_EQ(run.records.size(), 5u);
    EXPECT_EQ(run.records[2].fields.payload_length, 0u) << "the gap frame";
    EXPECT_EQ(run.records[3].fields.payload_length, 30u) << "the frame after it";
    EXPECT_EQ(run.records[4].fields.payload_length, 30u);
}

// When a frame completed from the previous chunk fails its end check, the chunk is scanned
// again from its first byte with nothing before it: the bytes the end check took must not
// combine with the chunk's first bytes into a frame start that would lie before the chunk.
TEST(Resync, FailedEndCheckOfACompletedFrameRescansTheChunkAlone) {
    Bytes frame = P(1, Bytes(40, 0x97));
    frame[frame.size() - 3] = 'Z';  // trailer's last bytes: "ZAV"
    frame[frame.size() - 2] = 'A';
    frame[frame.size() - 1] = 'V';
    const Bytes next = P(2, Bytes(30, 0x98));
    const Bytes stream = Concat({Bytes(10, 0x90), frame, {'A', 'W'}, next, next});
    const size_t split = 10 + frame.size() - 3;  // the second chunk opens with "ZAV" "AW"
    ParserRun run(Format::Standard);
    run.Feed(std::span(stream).first(split));
    run.Feed(std::span(stream).subspan(split));
    ASSERT_EQ(run.records.size(), 3u);
    EXPECT_EQ(run.records[0].fields.payload_length, 0u);
    EXPECT_EQ(run.records[1].fields.payload_length, 30u);
    EXPECT_EQ(run.records[2].fields.payload_length, 30u);
}

// A frame announcing no payload that is also out of sequence stays at payload length 0
// (invalid) even when the data runs out where its end check starts.
TEST(Resync, EmptyGapFrameNeverCarriesAPayload) {
    const Bytes key = StdFrame("WZAV", 0xFD, 0, 10, 0, {0x80, 0, 88, 72, 0x81, 0, 2, 25}, Bytes(20, 0x91));
    Bytes stream = Concat({key, P(20, {})});
    stream.pop_back();  // the data ends where the shortened frame's end check starts
    const auto records = ParseWhole(Format::Standard, stream);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].fields.frame_type, WZ_FRAME_VIDEO);
    EXPECT_EQ(records[1].fields.payload_length, 0u);
}

// Every record's pointers lie inside the chunk of its call or the parser's buffer, for the
// mutated streams the search tests use and any chunking.
TEST(Resync, ValidRecordsPointIntoTheirChunkOrTheBuffer) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        const Format format = static_cast<Format>(round % 3);
        std::vector<uint8_t> bytes(3000);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? "WZAVE0\x01\xFD"[rng() % 8] : rng());
        DirectParser parser(format);
        const auto sizes = RandomChunks(bytes.size(), rng, 400);
        size_t offset = 0;
        for (size_t size : sizes) {
            std::vector<uint8_t> chunk(bytes.begin() + static_cast<ptrdiff_t>(offset),
                                       bytes.begin() + static_cast<ptrdiff_t>(offset + size));
            parser->InputData(chunk.data(), static_cast<uint32_t>(chunk.size()));
            const uint8_t* buffer = parser->InputBuffer();
            while (const WZ_FRAME_INFO* r = parser->GetNextFrame()) {
                if (r->payload_length == 0) continue;
                const auto inside = [&](const uint8_t* p, size_t n) {
                    const bool in_chunk = p >= chunk.data() && p + n <= chunk.data() + chunk.size();
                    const bool in_buffer = p >= buffer && p + n <= buffer + kInputBufferCapacity;
                    return in_chunk || in_buffer;
                };
                EXPECT_TRUE(inside(r->frame_start, r->frame_length));
                EXPECT_TRUE(inside(r->payload, r->payload_length));
                EXPECT_GE(r->payload, r->frame_start);
            }
            offset += size;
        }
    }
}

}  // namespace
}  // namespace wz::parsing::testing
