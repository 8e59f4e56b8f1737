// The new stream format on hand-built frames.
#include <gtest/gtest.h>

#include "hand_built.h"
#include "parser_harness.h"

namespace wz::parsing::testing {
namespace {

// Key frame with a 2-byte payload; bytes 4 to 7 and 15 as given.
Bytes Key(uint8_t code, uint8_t variant, uint8_t rate_mode, uint8_t width8, uint8_t height8,
          uint32_t datetime, uint8_t seq) {
    // The result is 18 bytes, a 16-byte header and two payload bytes. The date goes in low byte
    // first, so 63u << 26 (0xFC000000) puts 0xFC in byte 11 and zeros in bytes 8 to 10.
    return Bytes{0x00, 0x00, 0x01, code,  // start code
            variant,                 // H.264 variant byte
            rate_mode,               // bits 0-4 frame rate, bits 5-7 interlace mode
            width8, height8,         // width / 8, height / 8
            static_cast<uint8_t>(datetime), static_cast<uint8_t>(datetime >> 8),
            static_cast<uint8_t>(datetime >> 16), static_cast<uint8_t>(datetime >> 24),
            0x02, 0x00, 0x00,        // payload length 2 (24 bits)
            seq,                     // sequence number
            0xAA, 0xBB};             // payload
}
// The parser searches only while 16 bytes or more are left, so a stream's last frame needs
// that many behind its start code to come out in the same call: this one has them.
const Bytes kClosing = {0x00, 0x00, 0x01, 0xFB,  // key frame, MPEG-4 Part 2
                        1, 25, 20, 16,           // variant, 25 fps, 160 x 128
                        0, 0, 0, 0,              // date and time
                        0x04, 0x00, 0x00,        // payload length 4
                        1,                       // sequence number
                        0x90, 0x91, 0x92, 0x93};

// Non-key frames have an 8-byte header without size, rate or date, so this one is 11 bytes long.
// The tests expect payload length 3 when the parser accepts it and 0 when it does not.
Bytes NonKey(uint8_t code, uint8_t seq) {
    return {0x00, 0x00, 0x01, code,  // start code
            0x03, 0x00, 0x00,        // payload length 3
            seq,                     // sequence number
            0x11, 0x22, 0x33};       // payload
}

struct KeyCase {
    const char* name;
    Bytes frame;
    uint32_t encoding, frame_rate, interlace_mode, width, height, year, h264_variant;
};

// Widths are the byte times 8 (88 gives 704), but heights have an exception: byte 15 would give
// 120 and 128 is expected, while 14 gives 112 as usual. In the rate byte, 0x39 is 25 + 1 * 32, so
// rate 25 and mode 1, and 0xB9 is 25 + 5 * 32, so mode 5. A zero date comes back as year 2000, the
// base to which the year bits are added.
const KeyCase kKeyCases[] = {
    {"H264", Key(0xFD, 7, 25, 88, 72, 0, 1), 4, 25, 0, 704, 576, 2000, 7},
    {"Mpeg4", Key(0xFB, 0, 25, 44, 36, 0, 1), 1, 25, 0, 352, 288, 2000, 0},
    {"Encoding3", Key(0xFE, 2, 30, 20, 15, 0, 1), 3, 30, 0, 160, 128, 2000, 2},
    {"HeightByte15Is128", Key(0xFD, 1, 25, 20, 15, 0, 1), 4, 25, 0, 160, 128, 2000, 1},
    {"HeightByte16Is128", Key(0xFD, 1, 25, 20, 16, 0, 1), 4, 25, 0, 160, 128, 2000, 1},
    {"HeightByte14Is112", Key(0xFD, 1, 25, 20, 14, 0, 1), 4, 25, 0, 160, 112, 2000, 1},
    {"Rate25Mode1", Key(0xFD, 1, 0x39, 20, 16, 0, 1), 4, 25, 1, 160, 128, 2000, 1},
    {"Rate25Mode5", Key(0xFD, 1, 0xB9, 20, 16, 0, 1), 4, 25, 5, 160, 128, 2000, 1},
    {"Year63", Key(0xFD, 1, 25, 20, 16, 63u << 26, 1), 4, 25, 0, 160, 128, 2063, 1},
    {"ZeroesStoredUnchanged", Key(0xFD, 0, 0, 0, 0, 0, 1), 4, 0, 0, 0, 0, 2000, 0},
};

class NewKeyFrames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NewKeyFrames, HeaderFields) {
    const KeyCase& c = GetParam();
    // The non-key frame repeats the key's sequence number 1, which the sequence rule accepts, so
    // its payload length of 3 below also shows that the parser resumed properly behind the key
    // frame.
    const auto records = ParseWhole(Format::New, Concat({c.frame, NonKey(0xFC, 1), kClosing}));
    ASSERT_EQ(records.size(), 3u);
    const WZ_FRAME_INFO& r = records[0].fields;
    EXPECT_EQ(r.frame_type, WZ_FRAME_VIDEO);
    EXPECT_EQ(r.frame_subtype, WZ_VIDEO_KEY);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.frame_rate, c.frame_rate);
    EXPECT_EQ(r.interlace_mode, c.interlace_mode);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.h264_variant, c.h264_variant);
    EXPECT_EQ(r.frame_length, 18u);
    EXPECT_EQ(records[0].payload, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(records[0].frame, c.frame);
    EXPECT_EQ(records[1].fields.payload_length, 3u);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique,
// so new rows need names of that form.
INSTANTIATE_TEST_SUITE_P(Table, NewKeyFrames, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A non-key frame is valid when its number equals the previous one or follows it, with 0 following
// 255. A frame that breaks the rule still becomes the reference: after key 7, frame 5 is rejected
// but 6 is valid behind it. A reference of 0 lets a jump through, as with key 0 and then 77.
TEST(NewFormat, SequenceRuleOfNonKeyFrames) {
    struct Case {
        const char* name;
        uint8_t key_seq;
        std::vector<uint8_t> seqs;
        std::vector<bool> valid;
    };
    const Case cases[] = {
        {"runs and repeats", 7, {7, 8, 8, 9}, {true, true, true, true}},
        {"wraps after 255", 254, {255, 0, 1}, {true, true, true}},
        {"0 after 254 breaks", 253, {254, 0, 1}, {true, false, true}},
        {"5 after 7 breaks", 7, {5, 6}, {false, true}},
        {"jump ahead breaks", 7, {8, 10, 11}, {true, false, true}},
        {"key number 0 accepts anything", 0, {77, 78}, {true, true}},
    };
    for (const Case& c : cases) {
        Bytes stream = Key(0xFD, 1, 25, 20, 16, 0, c.key_seq);
        for (uint8_t s : c.seqs) stream = Concat({stream, NonKey(0xFC, s)});
        stream = Concat({stream, kClosing});
        const auto records = ParseWhole(Format::New, stream);
        // Two more than the non-key frames: the key in front and the closing frame. Rejected
        // frames count too, as they come out as records with payload length 0.
        ASSERT_EQ(records.size(), c.seqs.size() + 2) << c.name;
        for (size_t i = 0; i < c.seqs.size(); ++i) {
            EXPECT_EQ(records[i + 1].fields.payload_length != 0, c.valid[i]) << c.name << " " << i;
        }
    }
}

TEST(NewFormat, ResetClearsTheSequenceReference) {
    DirectParser parser(Format::New);
    Bytes first = Concat({Key(0xFD, 1, 25, 20, 16, 0, 7), NonKey(0xFC, 8)});
    parser->InputData(first.data(), static_cast<uint32_t>(first.size()));
    parser->Reset(1);
    // Behind 8, number 200 would break the sequence, so its acceptance shows that Reset dropped
    // the reference; 201 then follows it and the second 201 is a repeat. Code 0xFA marks these as
    // MPEG-4, so a leftover H.264 record from the first input would be noticed as well.
    Bytes second = Concat({NonKey(0xFA, 200), NonKey(0xFA, 201), NonKey(0xFA, 201), kClosing});
    parser->InputData(second.data(), static_cast<uint32_t>(second.size()));
    for (int i = 0; i < 3; ++i) {
        const WZ_FRAME_INFO* r = parser->GetNextFrame();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->payload_length, 3u) << i;
        EXPECT_EQ(r->encoding, WZ_VIDEO_MPEG4);
    }
}

TEST(NewFormat, AudioAndInformationFrames) {
    const Bytes audio_a = {0x00, 0x00, 0x01, 0xF0,  // start code
                           0x07,                    // codec code 7: 8-bit samples
                           0x00,                    // rate code 0: 8000 Hz
                           0x02, 0x00,              // payload length 2 (16 bits)
                           0x55, 0x66};
    const Bytes audio_b = {0x00, 0x00, 0x01, 0xF0, 30, 10, 0x01, 0x00, 0x77};   // codec 30, rate code 10
    const Bytes audio_c = {0x00, 0x00, 0x01, 0xF0, 22, 9, 0x01, 0x00, 0x78};    // codec 22, 48 kHz
    const Bytes info_long = {0x00, 0x00, 0x01, 0xF1,  // start code
                             0x08,                    // byte 4 = 8: the 16-byte shape
                             0, 0, 0, 0, 0, 0, 0,     // bytes 5-11, not read
                             0x03, 0x00, 0x00, 0x00,  // payload length 3 (32 bits)
                             'i', 'n', 'f'};
    // The short shape comes out with payload length 4 but frame length 0, so its captured frame
    // stays empty although the payload is filled.
    const Bytes info_short = {0x00, 0x00, 0x01, 0xF1,  // start code
                              0x06, 0, 0, 0,           // byte 4 not 8: the 12-byte shape
                              0xDE, 0xAD, 0xBE, 0xEF}; // 4 payload bytes, not read
    const auto records =
        ParseWhole(Format::New, Concat({audio_a, audio_b, audio_c, info_long, info_short, audio_c, kClosing}));
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].fields.frame_type, WZ_FRAME_AUDIO);
    EXPECT_EQ(records[0].fields.encoding, 7u);
    EXPECT_EQ(records[0].fields.bits_per_sample, 8u);
    EXPECT_EQ(records[0].fields.sample_rate, 8000u);
    EXPECT_EQ(records[0].fields.channels, 1u);
    EXPECT_EQ(records[0].payload, (Bytes{0x55, 0x66}));
    EXPECT_EQ(records[1].fields.bits_per_sample, 8u);
    EXPECT_EQ(records[1].fields.sample_rate, 8000u);
    EXPECT_EQ(records[2].fields.bits_per_sample, 16u);
    EXPECT_EQ(records[2].fields.sample_rate, 48000u);
    // Information frames carry their pointers and length from their layout.
    EXPECT_EQ(records[3].fields.frame_type, WZ_FRAME_DATA);
    EXPECT_EQ(records[3].fields.frame_length, 19u);
    EXPECT_EQ(records[3].payload, (Bytes{'i', 'n', 'f'}));
    EXPECT_EQ(records[3].frame, info_long);
    EXPECT_EQ(records[4].fields.frame_type, WZ_FRAME_DATA);
    EXPECT_EQ(records[4].fields.payload_length, 4u);
    EXPECT_EQ(records[4].fields.frame_length, 0u);
    EXPECT_EQ(records[4].payload, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(records[5].fields.payload_length, 1u);
}

TEST(NewFormat, HeaderCutByAChunkEndIsCompleted) {
    const Bytes key = Key(0xFD, 3, 25, 88, 72, 5u << 22, 9);
    const Bytes stream = Concat({Bytes(20, 0x90), key, NonKey(0xFC, 10), kClosing});
    const auto whole = ParseWhole(Format::New, stream);
    ASSERT_EQ(whole.size(), 3u);
    // The key frame occupies bytes 20 to 37, so the cuts leave 1 to 17 of its bytes in the first
    // chunk. Cuts 21 to 35 fall inside the 16-byte header, 36 falls right behind it and 37 between
    // the two payload bytes.
    for (size_t cut = 21; cut < 20 + key.size(); ++cut) {
        ParserRun run(Format::New);
        run.Feed(std::span(stream).first(cut));
        run.Feed(std::span(stream).subspan(cut));
        EXPECT_EQ(run.records, whole) << cut;
    }
}

TEST(NewFormat, PartOfTheNextStartCodeAtTheChunkEndPassesTheEndCheck) {
    const Bytes frame = NonKey(0xFC, 1);
    for (size_t tail = 1; tail <= 3; ++tail) {
        Bytes chunk = Concat({Bytes(16, 0x90), frame, NonKey(0xFC, 2)});
        // Cutting keeps 1 to 3 bytes of the second frame, so for tail 2 the chunk is 16 + 11 + 2 =
        // 29 bytes and ends in 00 00, which agrees with a start code as far as it goes.
        chunk.resize(16 + frame.size() + tail);
        const auto records = ParseWhole(Format::New, chunk);
        ASSERT_EQ(records.size(), 1u) << tail;
        EXPECT_EQ(records[0].fields.payload_length, 3u) << tail;
    }
    // A mismatching byte right behind the frame rejects it.
    const auto records = ParseWhole(Format::New, Concat({Bytes(16, 0x90), frame, {0x00, 0x07}, Bytes(16, 0x90)}));
    // The 0x00 behind the frame could open a start code, but the 0x07 cannot continue it. The
    // frame is still reported, with payload length 0.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields.payload_length, 0u);
}

}  // namespace
}  // namespace wz::parsing::testing
