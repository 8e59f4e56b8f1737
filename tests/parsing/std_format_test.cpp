// The standard stream format and its AVS variant on hand-built frames.
#include <gtest/gtest.h>

#include <cstring>

#include "hand_built.h"
#include "parser_harness.h"

namespace wz::parsing::testing {
namespace {

constexpr uint32_t kWhen = (24u << 26) | (3u << 22) | (31u << 17) | (2u << 12) | (30u << 6) | 15u;

// A valid P frame that follows each case, so that every case also shows the search going on.
Bytes NextP(const char* magic) { return StdFrame(magic, 0xFC, 0, 11, kWhen, {}, {9, 9, 9, 9}); }

struct KeyCase {
    const char* name;
    bool avs;
    Bytes extension;
    bool valid;
    uint32_t width, height, frame_rate, encoding, h264_variant, interlace_mode;
};

const KeyCase kKeyCases[] = {
    {"Narrow80Then81", false,
     {0x80, 0, 88, 72,   // block 0x80: interlace code 0, width 88 x 8, height 72 x 8
      0x81, 0, 2, 25},   // block 0x81: not read, encoding code 2 (H.264), 25 fps
     true, 704, 576, 25, 4, 2, 2},
    {"Coding81Then80", false,
     {0x81, 0, 8, 30,    // block 0x81: encoding code 8 (H.264, variant 1), 30 fps
      0x80, 1, 44, 36},  // block 0x80: interlace code 1, 352 x 288
     true, 352, 288, 30, 4, 1, 1},
    {"Wide82Then81", false,
     {0x82, 2, 0, 0,     // block 0x82: interlace code 2, 2 bytes not read
      0x00, 0x05,        //   width 1280 (16 bits)
      0xD0, 0x02,        //   height 720 (16 bits)
      0x81, 0, 2, 25},   // block 0x81: H.264 variant 2, 25 fps
     true, 1280, 720, 25, 4, 2, 0},
    {"Coding81Then82", false,
     {0x81, 0, 1, 12,    // block 0x81: encoding code 1 (MPEG-4 Part 2), 12 fps
      0x82, 7, 0, 0,     // block 0x82: interlace code 7 (no mode), 2 bytes not read
      0x3A, 0x01,        //   width 314
      0xF0, 0x00},       //   height 240
     true, 314, 240, 12, 1, 0, 0},
    {"AvsNarrow80Then81", true,
     {0x80, 1, 44, 36,   // block 0x80: interlace code 1, 352 x 288
      0x81, 0, 1, 25},   // block 0x81: MPEG-4 Part 2, 25 fps
     true, 352, 288, 25, 1, 0, 1},
    {"AvsKnowsNoBlock82", true,
     {0x82, 2, 0, 0, 0x00, 0x05, 0xD0, 0x02,  // block 0x82, unknown to this format
      0x81, 0, 2, 25},
     false, 0, 0, 0, 0, 0, 0},
    {"UnknownArrangement", false,
     {0x80, 0, 88, 72,   // block 0x80
      0x80, 0, 88, 72},  // block 0x80 again: no coding block
     false, 0, 0, 0, 0, 0, 0},
    {"UnknownEncodingCode", false,
     {0x80, 0, 88, 72,
      0x81, 0, 3, 25},   // encoding code 3: not a known code
     false, 0, 0, 0, 0, 0, 0},
    {"BlocksPastTheExtension", false,
     {0x82, 2, 0, 0, 0x00, 0x05, 0xD0, 0x02,  // block 0x82 fills the 8 bytes
      },                                      // and the coding block would lie beyond them
     false, 0, 0, 0, 0, 0, 0},
};

class StdKeyFrames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(StdKeyFrames, FieldsComeFromTheExtensionBlocks) {
    const KeyCase& c = GetParam();
    const char* magic = c.avs ? "AVE0" : "WZAV";
    const Bytes key = StdFrame(magic, 0xFD, 0, 10, kWhen, c.extension, {1, 2, 3, 4, 5});
    const Bytes stream = Concat({key, NextP(magic)});
    const auto records = ParseWhole(c.avs ? Format::Avs : Format::Standard, stream);
    ASSERT_EQ(records.size(), 2u);
    const WZ_FRAME_INFO& r = records[0].fields;
    // An unusable key frame is rejected like a damaged header; the P frame behind it counts on.
    EXPECT_EQ(records[1].fields.payload_length, 4u);
    EXPECT_EQ(records[1].fields.frame_type, WZ_FRAME_VIDEO);
    if (!c.valid) {
        EXPECT_EQ(r.payload_length, 0u);
        return;
    }
    EXPECT_EQ(r.payload_length, 5u);
    EXPECT_EQ(r.frame_type, WZ_FRAME_VIDEO);
    EXPECT_EQ(r.frame_subtype, WZ_VIDEO_KEY);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.frame_rate, c.frame_rate);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.h264_variant, c.h264_variant);
    EXPECT_EQ(r.interlace_mode, c.interlace_mode);
    EXPECT_EQ(r.year, 2024u);
    EXPECT_EQ(r.month, 3u);
    EXPECT_EQ(r.day, 31u);
    EXPECT_EQ(r.hour, 2u);
    EXPECT_EQ(r.minute, 30u);
    EXPECT_EQ(r.second, 15u);
    EXPECT_EQ(records[0].payload, (Bytes{1, 2, 3, 4, 5}));
    // P frames take the encoding of the key frame before them.
    EXPECT_EQ(records[1].fields.encoding, c.encoding);
}

INSTANTIATE_TEST_SUITE_P(Table, StdKeyFrames, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StdFormat, HandBuiltFrameReadsFieldByField) {
    const Bytes frame = WithChecksum({
        'W', 'Z', 'A', 'V',      // magic
        0xF0,                    // kind: audio
        0x00,                    // data kind (not read for audio)
        0x00, 0x00,              // not read
        0x05, 0x00, 0x00, 0x00,  // sequence number (not read for audio)
        0x2A, 0x00, 0x00, 0x00,  // frame length 42 = 24 + 4 extension + 6 payload + 8 trailer
        0x0F, 0x27, 0x7E, 0x60,  // packed date and time: 2024-01-31 02:28:15
        0x00, 0x00,              // not read
        0x04,                    // extension length
        0x00,                    // checksum (filled in)
        0x00,                    // extension [0], not read
        0x02,                    // [1] two channels
        0x0A,                    // [2] codec code 10, recorded as 22
        0x02,                    // [3] rate code 2: 8000 Hz
        1, 2, 3, 4, 5, 6,        // payload
        0x2A, 0, 0, 0, 0, 0, 0, 0,  // trailer
    });
    const auto records = ParseWhole(Format::Standard, frame);
    ASSERT_EQ(records.size(), 1u);
    const WZ_FRAME_INFO& r = records[0].fields;
    EXPECT_EQ(r.frame_type, WZ_FRAME_AUDIO);
    EXPECT_EQ(r.frame_length, 42u);
    EXPECT_EQ(r.payload_length, 6u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.encoding, 22u);
    EXPECT_EQ(r.sample_rate, 8000u);
    EXPECT_EQ(r.bits_per_sample, 16u);
    EXPECT_EQ(r.year, 2024u);
    EXPECT_EQ(r.month, 1u);
    EXPECT_EQ(r.day, 31u);
    EXPECT_EQ(r.hour, 2u);
    EXPECT_EQ(r.minute, 28u);
    EXPECT_EQ(r.second, 15u);
    EXPECT_EQ(records[0].frame, frame);
}

struct AudioCase {
    uint8_t codec, rate_code;
    uint32_t encoding, sample_rate, bits;
};

TEST(StdFormat, AudioCodesAndRates) {
    const AudioCase cases[] = {
        {10, 2, 22, 8000, 16}, {7, 1, 7, 4000, 8},     {30, 3, 30, 11025, 8},
        {12, 4, 12, 16000, 16}, {14, 5, 14, 20000, 16}, {22, 6, 22, 22050, 16},
        {1, 7, 1, 32000, 16},   {2, 8, 2, 44100, 16},   {3, 9, 3, 48000, 16},
        {4, 0, 4, 8000, 16},    {5, 10, 5, 8000, 16},   {6, 255, 6, 8000, 16},
    };
    for (const AudioCase& c : cases) {
        const Bytes frame = StdFrame("WZAV", 0xF0, 0, 0, kWhen, {0, 1, c.codec, c.rate_code}, {7, 7});
        const auto records = ParseWhole(Format::Standard, frame);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fields.encoding, c.encoding) << int{c.codec};
        EXPECT_EQ(records[0].fields.sample_rate, c.sample_rate) << int{c.rate_code};
        EXPECT_EQ(records[0].fields.bits_per_sample, c.bits) << int{c.codec};
        EXPECT_EQ(records[0].fields.channels, 1u);
    }
}

TEST(StdFormat, DataRecords) {
    const Bytes text_payload = {'T', 'E', 'X', 'T',  // text header
                                0, 0, 0, 0,          // not read
                                3, 0, 0, 0,          // text length 3
                                'a', 'b', 'c'};
    const Bytes kind5 = StdFrame("WZAV", 0xF1, 5, 0, kWhen, {}, {1, 2, 3});
    const Bytes other = StdFrame("WZAV", 0x33, 0, 0, kWhen, {}, {4, 5});
    const Bytes text = StdFrame("WZAV", 0xF1, 6, 0, kWhen, {}, text_payload);
    const Bytes not_text = StdFrame("WZAV", 0xF1, 6, 0, kWhen, {}, {'N', 'O', 'P', 'E', 1});
    const auto records = ParseWhole(Format::Standard, Concat({kind5, other, text, not_text}));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].fields.frame_type, WZ_FRAME_DATA);
    EXPECT_EQ(records[0].fields.frame_subtype, WZ_DATA_KIND5);
    EXPECT_EQ(records[1].fields.frame_type, WZ_FRAME_DATA);
    EXPECT_EQ(records[1].fields.frame_subtype, 0u);
    EXPECT_EQ(records[2].fields.frame_subtype, WZ_DATA_TEXT);
    EXPECT_EQ(records[2].payload, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(records[2].frame.size(), 24u + 15 + 8);
    EXPECT_EQ(records[3].fields.frame_subtype, 0u);
    EXPECT_EQ(records[3].payload.size(), 5u);
}

// The text length is cut to the payload behind the text header; the AVS terminating zero
// goes right behind the text wherever that byte belongs to the frame (the payload, or the
// first trailer byte when the text fills its payload), never behind the frame, and never
// into the caller's chunk: a terminated frame is served from a whole copy in the parser's
// own memory, with frame_start and payload at their places in it.
TEST(StdFormat, TextBoundedByItsPayload) {
    struct Case {
        const char* name;
        bool avs;
        Bytes payload;
        Bytes text;
        bool zero_written;
        Bytes after = {};  // bytes behind the frame in the same chunk
    };
    const Case cases[] = {
        {"standard: no terminator", false, {'T', 'E', 'X', 'T', 0, 0, 0, 0, 200, 0, 0, 0, 'x', 'y'}, {'x', 'y'}, false},
        {"room behind the text", true, {'T', 'E', 'X', 'T', 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0xEE}, {'a', 'b', 'c'}, true},
        {"text fills the payload", true, {'T', 'E', 'X', 'T', 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}, {'a', 'b', 'c'}, true},
        {"length past the payload", true, {'T', 'E', 'X', 'T', 0, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'}, {'a', 'b'}, true},
        {"empty text", true, {'T', 'E', 'X', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 'q'}, {}, true},
        // The text header runs into the trailer; its terminator place is the frame's end.
        {"payload only the tag", true, {'T', 'E', 'X', 'T'}, {}, false, {0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = StdFrame(c.avs ? "AVE0" : "WZAV", 0xF1, 6, 0, kWhen, {}, c.payload);
        Bytes stream = Concat({frame, c.after});
        DirectParser parser(c.avs ? Format::Avs : Format::Standard);
        ASSERT_EQ(parser->InputData(stream.data(), static_cast<uint32_t>(stream.size())), 0);
        const WZ_FRAME_INFO* r = parser->GetNextFrame();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->frame_subtype, WZ_DATA_TEXT);
        EXPECT_EQ(r->payload, r->frame_start + 24 + 12);
        ASSERT_EQ(r->payload_length, c.text.size());
        EXPECT_TRUE(std::equal(c.text.begin(), c.text.end(), r->payload));
        const size_t behind = 24 + 12 + c.text.size();
        ASSERT_LT(behind, stream.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), stream.begin())) << "chunk unchanged";
        if (c.zero_written) {
            EXPECT_NE(frame[behind], 0) << "the fixture shows the write";
            EXPECT_NE(r->frame_start, stream.data()) << "served from the parser's memory";
            EXPECT_EQ(r->frame_start[behind], 0);
            // The copy is the whole frame, but for the zero.
            for (size_t i = 0; i < frame.size(); ++i) {
                if (i != behind) {
                    EXPECT_EQ(r->frame_start[i], frame[i]) << i;
                }
            }
            // As a zero-terminated string the text ends where the record says.
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r->payload)), c.text.size());
        } else {
            EXPECT_EQ(r->frame_start, stream.data()) << "nothing to terminate: read in place";
        }
        EXPECT_TRUE(std::equal(c.after.begin(), c.after.end(), stream.begin() + frame.size()))
            << "nothing written behind the frame";
    }
}

// A text that fills its payload (text header and text, then the trailer) gets its
// terminator in the first trailer byte at every split of the stream into two chunks: the
// frame whole in a chunk, or held over into the parser's own buffer.
TEST(StdFormat, AvsTextFillingItsPayloadIsTerminatedAtEverySplit) {
    const Bytes text = StdFrame("AVE0", 0xF1, 6, 0, kWhen, {},
                                {'T', 'E', 'X', 'T', 0, 0, 0, 0, 4, 0, 0, 0, 'w', 'x', 'y', 'z'});
    const Bytes stream = Concat({text, StdFrame("AVE0", 0xF0, 0, 0, kWhen, {0, 1, 22, 2}, Bytes(20, 0x55))});
    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        DirectParser parser(Format::Avs);
        Bytes first(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(split));
        Bytes second(stream.begin() + static_cast<ptrdiff_t>(split), stream.end());
        int texts = 0;
        for (Bytes* chunk : {&first, &second}) {
            parser->InputData(chunk->data(), static_cast<uint32_t>(chunk->size()));
            while (const WZ_FRAME_INFO* r = parser->GetNextFrame()) {
                if (r->frame_type != WZ_FRAME_DATA || r->frame_subtype != WZ_DATA_TEXT) continue;
                ++texts;
                ASSERT_EQ(r->payload_length, 4u);
                EXPECT_STREQ(reinterpret_cast<const char*>(r->payload), "wxyz");
            }
        }
        EXPECT_EQ(texts, 1);
    }
}

TEST(StdFormat, SequenceGapsLoseOnlyTheFirstFrameAfterThem) {
    for (const char* magic : {"WZAV", "AVE0"}) {
        const auto p = [&](uint32_t seq) { return StdFrame(magic, 0xFC, 0, seq, kWhen, {}, {1, 2, 3}); };
        const Bytes key = StdFrame(magic, 0xFD, 0, 10, kWhen, {0x80, 0, 88, 72, 0x81, 0, 2, 25}, {0});
        const Bytes stream = Concat({key, p(11), p(12), p(12), p(14), p(15), p(13), p(14)});
        const auto records = ParseWhole(magic[0] == 'W' ? Format::Standard : Format::Avs, stream);
        ASSERT_EQ(records.size(), 8u);
        const uint32_t expected[] = {1, 3, 3, 3, 0, 3, 0, 3};  // payload lengths
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(records[i].fields.payload_length, expected[i]) << i;
    }
}

TEST(StdFormat, DamagedHeadersYieldOneInvalidRecordAndTheNextFrame) {
    const Bytes good = StdFrame("WZAV", 0xFC, 0, 1, kWhen, {}, {5, 6, 7});
    Bytes bad_checksum = good;
    bad_checksum[23] += 1;
    Bytes short_length = good;  // frame length 20: shorter than its own header
    short_length[12] = 20;
    short_length = WithChecksum(short_length);
    const Bytes avs_frame = StdFrame("AVE0", 0xFC, 0, 1, kWhen, {}, {5, 6, 7});
    struct Case {
        const char* name;
        Format format;
        Bytes damaged;
        Bytes next;
    };
    const Case cases[] = {
        {"checksum off by one", Format::Standard, bad_checksum, good},
        {"AVS frame met by the standard parser", Format::Standard, avs_frame, good},
        {"standard frame met by the AVS parser", Format::Avs, good, avs_frame},
    };
    for (const Case& c : cases) {
        const auto records = ParseWhole(c.format, Concat({c.next, c.damaged, c.next}));
        ASSERT_EQ(records.size(), 3u) << c.name;
        EXPECT_EQ(records[0].fields.payload_length, 3u) << c.name;
        EXPECT_EQ(records[1].fields.payload_length, 0u) << c.name;
        EXPECT_EQ(records[2].fields.payload_length, 3u) << c.name;
    }
    // A frame length below its header and trailer makes the record invalid.
    const Bytes tiny = StdFrame("WZAV", 0xF1, 5, 0, kWhen, {}, {});
    const auto records = ParseWhole(Format::Standard, Concat({tiny, good}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].fields.payload_length, 0u);
    EXPECT_EQ(records[1].fields.payload_length, 3u);
}

TEST(StdFormat, StreamStartingMidFrameYieldsFromTheFirstWholeFrame) {
    const Bytes a = StdFrame("WZAV", 0xFC, 0, 1, kWhen, {}, Bytes(100, 0x99));
    const Bytes b = StdFrame("WZAV", 0xFC, 0, 2, kWhen, {}, {1});
    for (size_t skip : {1u, 3u, 4u, 10u, 23u, 24u, 60u, 130u}) {
        const Bytes stream = Concat({Bytes(a.begin() + static_cast<ptrdiff_t>(skip), a.end()), b, b});
        const auto records = ParseWhole(Format::Standard, stream);
        ASSERT_EQ(records.size(), 2u) << skip;
        EXPECT_EQ(records[0].payload, Bytes{1}) << skip;
    }
}

}  // namespace
}  // namespace wz::parsing::testing
