// Byte-exact frames of every kind in the three formats, checked against hand-built bytes so
// the writer stands on its own, independently of the parser.
#include "writer/stream_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wz::writer {
namespace {

using Bytes = std::vector<uint8_t>;

// 2024-05-17 13:45:30 packed: 0x6162DB5E.
const uint32_t kDate = PackDateTime(2024, 5, 17, 13, 45, 30);
// The payload size shows which builder made a frame: key frames and data blocks carry these two
// bytes, non-key frames three, audio six. Frame lengths in the tables follow from it, so resizing
// any of them means redoing length and checksum bytes by hand.
const Bytes kTwoBytes = {0xAA, 0xBB};
const Bytes kThreeBytes = {0x11, 0x22, 0x33};
const Bytes kSixBytes = {1, 2, 3, 4, 5, 6};

// Builds a key frame whose date, frame rate and payload are fixed, so the table rows differ just
// in what they pass in. Width and height are in pixels; the blocks starting with 0x80 and the New
// header store them in eighths, 704 as 88 and 576 as 72.
VideoFrame Key(uint32_t encoding, uint32_t width, uint32_t height, uint32_t interlace, uint32_t variant,
               uint32_t sequence, KeyExtension extension) {
    VideoFrame f;
    f.kind = VideoKind::Key;
    f.encoding = encoding;
    f.width = width;
    f.height = height;
    // A rate of 25 appears as a whole byte in the 0x81 block. The New header shares its byte with
    // the interlace mode: mode 1 gives 25 + 32 = 0x39, mode 5 gives 25 + 160 = 0xB9.
    f.frame_rate = 25;
    f.interlace_mode = interlace;
    f.h264_variant = variant;
    f.datetime = kDate;
    f.sequence = sequence;
    f.extension = extension;
    f.payload = kTwoBytes;
    return f;
}

// P and B frames leave size, rate, interlace and extension at their defaults, because the expected
// non-key frames have no field for them. Standard tells P from B by the kind byte (0xFC, 0xFE) and
// does not show the encoding; New shows the encoding (0xFC for 4, 0xFA for 1).
VideoFrame NonKey(VideoKind kind, uint32_t encoding, uint32_t sequence) {
    VideoFrame f;
    f.kind = kind;
    f.encoding = encoding;
    f.datetime = kDate;
    // Standard and Avs write all 32 bits, little-endian. New keeps the low byte, so 0x1FF is
    // expected as 0xFF and a key frame's 0x107 as 0x07.
    f.sequence = sequence;
    f.payload = kThreeBytes;
    return f;
}

AudioFrame Ulaw() {
    AudioFrame a;
    // The same codec is expected as 10 in the Standard and Avs extension but as 22 in the New
    // header.
    a.codec = kAudioUlaw;
    a.rate_code = 2;
    a.channels = 1;
    // Expected in the Standard and Avs headers; the 8-byte New audio header has no room for a
    // date.
    a.datetime = kDate;
    a.payload = kSixBytes;
    return a;
}

// One row of the table: a call that adds a single frame and the exact bytes it must append. The
// name becomes part of the test's name, so it must be unique and hold only characters that
// GoogleTest accepts there.
struct FrameCase {
    const char* name;
    Format format;
    std::function<FrameSpan(StreamWriter&)> add;
    Bytes expected;
    // Counted from the start of the frame, not of the stream. In Standard and Avs it is 24 header
    // bytes plus the extension, such as 24 + 4 = 28 for audio; text adds its 12-byte text header
    // instead, giving 36.
    size_t payload_offset;
};

// Header of the standard formats: magic, kind, data kind, 2 zero, sequence, frame length,
// date (5E DB 62 61), 2 zero, extension length, checksum. Trailer: frame length, 4 zero.
const std::vector<FrameCase>& Cases() {
    // Built once on the first call, so the instantiation, the test names and the test body index
    // the same list. To work out a new Standard or Avs row, the frame length is header, extension,
    // payload and 8 trailer bytes: StdP has 24 + 0 + 3 + 8 = 35 = 0x23. The checksum is the sum of
    // bytes 0..22 modulo 256: StdP sums to 1134, which leaves 0x6E. The 12 in the Avs rule is the
    // same sum over its magic, 268 modulo 256.
    static const std::vector<FrameCase> cases = {
        {"StdKey80Then81", Format::Standard,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 704, 576, 0, 2, 10, KeyExtension::Block80Then81)); },
         {'W', 'Z', 'A', 'V', 0xFD, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x08, 0x7D,
          0x80, 0x02, 88, 72,    // interlace mode 0 -> code 2, 704/8, 576/8
          0x81, 0x00, 0x02, 25,  // H.264 variant 2 -> code 2, 25 fps
          0xAA, 0xBB, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         32},
        {"StdKey81Then80", Format::Standard,
         [](StreamWriter& w) { return w.AddVideo(Key(1, 352, 288, 1, 0, 3, KeyExtension::Block81Then80)); },
         {'W', 'Z', 'A', 'V', 0xFD, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x08, 0x76,
          0x81, 0x00, 0x01, 25,  // MPEG-4 -> code 1
          0x80, 0x01, 44, 36,    // interlace mode 1 -> code 1
          0xAA, 0xBB, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         32},
        {"StdKey82Then81", Format::Standard,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 1280, 720, 2, 1, 0x01020304, KeyExtension::Block82Then81)); },
         {'W', 'Z', 'A', 'V', 0xFD, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x2E, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x0C, 0x85,
          0x82, 0x00, 0x00, 0x00, 0x00, 0x05, 0xD0, 0x02,  // interlace mode 2 -> code 0, 1280, 720
          0x81, 0x00, 0x08, 25,                            // H.264 variant 1 -> code 8
          0xAA, 0xBB, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         36},
        {"StdKey81Then82", Format::Standard,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 1280, 720, 2, 1, 0x01020304, KeyExtension::Block81Then82)); },
         {'W', 'Z', 'A', 'V', 0xFD, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01, 0x2E, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x0C, 0x85,
          0x81, 0x00, 0x08, 25,
          0x82, 0x00, 0x00, 0x00, 0x00, 0x05, 0xD0, 0x02,
          0xAA, 0xBB, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         36},
        {"StdP", Format::Standard, [](StreamWriter& w) { return w.AddVideo(NonKey(VideoKind::P, 4, 11)); },
         {'W', 'Z', 'A', 'V', 0xFC, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x00, 0x6E,
          0x11, 0x22, 0x33, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         24},
        {"StdB", Format::Standard, [](StreamWriter& w) { return w.AddVideo(NonKey(VideoKind::B, 4, 12)); },
         {'W', 'Z', 'A', 'V', 0xFE, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x00, 0x71,
          0x11, 0x22, 0x33, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         24},
        {"StdAudio", Format::Standard, [](StreamWriter& w) { return w.AddAudio(Ulaw()); },
         {'W', 'Z', 'A', 'V', 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x04, 0x62,
          0x00, 0x01, 10, 0x02,  // mono, mu-law written as 10, 8000 Hz
          1, 2, 3, 4, 5, 6, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         28},
        {"StdText", Format::Standard, [](StreamWriter& w) { return w.AddText("abc", kDate); },
         {'W', 'Z', 'A', 'V', 0xF1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x00, 0x6B,
          'T', 'E', 'X', 'T', 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // text header
          'a', 'b', 'c', 0x00,                                                   // text, terminator
          0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         36},
        {"StdData5", Format::Standard, [](StreamWriter& w) { return w.AddData(5, kTwoBytes, kDate); },
         {'W', 'Z', 'A', 'V', 0xF1, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x00, 0x5C,
          0xAA, 0xBB, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         24},
        // The AVS checksum is 12 + the sum of bytes 4..22.
        {"AvsKey80Then81", Format::Avs,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 704, 576, 0, 2, 10, KeyExtension::Block80Then81)); },
         {'A', 'V', 'E', '0', 0xFD, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x08, 0x41,
          0x80, 0x02, 88, 72, 0x81, 0x00, 0x02, 25,
          0xAA, 0xBB, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         32},
        {"AvsKey81Then80", Format::Avs,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 704, 576, 0, 2, 10, KeyExtension::Block81Then80)); },
         {'A', 'V', 'E', '0', 0xFD, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x08, 0x41,
          0x81, 0x00, 0x02, 25, 0x80, 0x02, 88, 72,
          0xAA, 0xBB, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         32},
        {"AvsAudio", Format::Avs, [](StreamWriter& w) { return w.AddAudio(Ulaw()); },
         {'A', 'V', 'E', '0', 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x04, 0x26,
          0x00, 0x01, 10, 0x02, 1, 2, 3, 4, 5, 6, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         28},
        {"AvsText", Format::Avs, [](StreamWriter& w) { return w.AddText("abc", kDate); },
         {'A', 'V', 'E', '0', 0xF1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
          0x5E, 0xDB, 0x62, 0x61, 0x00, 0x00, 0x00, 0x2F,
          'T', 'E', 'X', 'T', 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00,
          0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         36},
        // New format key frame: start code, variant, rate | interlace << 5, width/8, height/8,
        // date, 24-bit length, sequence.
        {"NewKeyH264", Format::New,
         [](StreamWriter& w) { return w.AddVideo(Key(4, 704, 576, 1, 1, 0x107, KeyExtension::Block80Then81)); },
         {0x00, 0x00, 0x01, 0xFD, 0x01, 0x39, 88, 72, 0x5E, 0xDB, 0x62, 0x61, 0x02, 0x00, 0x00, 0x07,
          0xAA, 0xBB},
         16},
        {"NewKeyMpeg4Interlace5", Format::New,
         [](StreamWriter& w) { return w.AddVideo(Key(1, 352, 128, 5, 0, 7, KeyExtension::Block80Then81)); },
         {0x00, 0x00, 0x01, 0xFB, 0x00, 0xB9, 44, 16, 0x5E, 0xDB, 0x62, 0x61, 0x02, 0x00, 0x00, 0x07,
          0xAA, 0xBB},
         16},
        {"NewKeyEncoding3", Format::New,
         [](StreamWriter& w) { return w.AddVideo(Key(3, 160, 120, 0, 9, 0, KeyExtension::Block80Then81)); },
         {0x00, 0x00, 0x01, 0xFE, 0x09, 25, 20, 15, 0x5E, 0xDB, 0x62, 0x61, 0x02, 0x00, 0x00, 0x00,
          0xAA, 0xBB},
         16},
        {"NewNonKeyH264", Format::New, [](StreamWriter& w) { return w.AddVideo(NonKey(VideoKind::P, 4, 8)); },
         {0x00, 0x00, 0x01, 0xFC, 0x03, 0x00, 0x00, 0x08, 0x11, 0x22, 0x33}, 8},
        {"NewNonKeyMpeg4FromB", Format::New, [](StreamWriter& w) { return w.AddVideo(NonKey(VideoKind::B, 1, 0x1FF)); },
         {0x00, 0x00, 0x01, 0xFA, 0x03, 0x00, 0x00, 0xFF, 0x11, 0x22, 0x33}, 8},
        {"NewAudio", Format::New, [](StreamWriter& w) { return w.AddAudio(Ulaw()); },
         {0x00, 0x00, 0x01, 0xF0, 22, 0x02, 0x06, 0x00, 1, 2, 3, 4, 5, 6}, 8},
        {"NewText", Format::New, [](StreamWriter& w) { return w.AddText("abc", kDate); },
         {0x00, 0x00, 0x01, 0xF1, 0x08, 0x06, 0x00, 0x00, 0x5E, 0xDB, 0x62, 0x61, 0x03, 0x00, 0x00, 0x00,
          'a', 'b', 'c'},
         16},
        {"NewData", Format::New, [](StreamWriter& w) { return w.AddData(5, kTwoBytes, kDate); },
         {0x00, 0x00, 0x01, 0xF1, 0x08, 0x05, 0x00, 0x00, 0x5E, 0xDB, 0x62, 0x61, 0x02, 0x00, 0x00, 0x00,
          0xAA, 0xBB},
         16},
        {"NewShortInfo", Format::New, [](StreamWriter& w) { return w.AddShortInfo(0x44332211); },
         {0x00, 0x00, 0x01, 0xF1, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44}, 8},
    };
    return cases;
}

// The parameter is an index into Cases(), not the row itself.
class FrameBytes : public ::testing::TestWithParam<size_t> {};

TEST_P(FrameBytes, MatchHandBuiltFrameAndSpan) {
    const FrameCase& c = Cases()[GetParam()];
    StreamWriter writer(c.format);
    const Bytes lead = {0xDE, 0xAD};  // the span must count from the stream's start
    writer.AddRaw(lead);
    const FrameSpan span = c.add(writer);
    const Bytes& out = writer.bytes();
    // Must stop the test on a mismatch: the slice below skips two bytes and needs them to exist.
    ASSERT_EQ(out.size(), lead.size() + c.expected.size());
    // The 2 is the length of lead and has to change with it.
    EXPECT_EQ(Bytes(out.begin() + 2, out.end()), c.expected);
    EXPECT_EQ(span.offset, lead.size());
    EXPECT_EQ(span.length, c.expected.size());
    // Both offsets in the span are absolute. For StdP the frame starts at 2, is 35 bytes long and
    // has its payload at 2 + 24 = 26.
    EXPECT_EQ(span.payload_offset, lead.size() + c.payload_offset);
}

// The range excludes its end, so a row added to Cases() is run without any change here. The last
// argument replaces the numeric suffix with the row's name.
INSTANTIATE_TEST_SUITE_P(AllKinds, FrameBytes, ::testing::Range<size_t>(0, Cases().size()),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

TEST(PackDateTime, FieldsLandInTheirBits) {
    // From the top: year minus 2000 at bit 26, month at 22, day at 17, hour at 12, minute at 6,
    // second at 0. Here 24 << 26 is 0x60000000, 5 << 22 is 0x01400000 and 17 << 17 is 0x00220000;
    // the time adds 0xDB5E.
    EXPECT_EQ(PackDateTime(2024, 5, 17, 13, 45, 30), 0x6162DB5Eu);
    // Month and day are stored counting from 1, so the first day of 2000 is not zero.
    EXPECT_EQ(PackDateTime(2000, 1, 1, 0, 0, 0), (1u << 22) | (1u << 17));
    // 2063 is the last year that fits, as 63 fills the six year bits.
    EXPECT_EQ(PackDateTime(2063, 12, 31, 23, 59, 59), 0xFF3F7EFBu);
}

TEST(StreamWriter, RewriteChecksumRepairsAnEditedHeader) {
    // New is left out because its expected frames have no checksum byte.
    for (Format format : {Format::Standard, Format::Avs}) {
        StreamWriter writer(format);
        const FrameSpan span = writer.AddVideo(NonKey(VideoKind::P, 4, 11));
        // The checksum is the last of the 24 header bytes; the frame starts at offset 0 here, so
        // its index is 23.
        const uint8_t good = writer.bytes()[23];
        writer.mutable_bytes()[span.offset + 8] += 1;  // sequence 12: one more in the sum
        writer.RewriteChecksum(span);
        // The cast wraps the sum to a byte, as the checksum itself does. In Standard 0x6E becomes
        // 0x6F.
        EXPECT_EQ(writer.bytes()[23], static_cast<uint8_t>(good + 1));
    }
}

// Values a format cannot carry are refused and leave the stream as it was.
TEST(StreamWriter, RefusesWhatTheFormatCannotCarry) {
    struct Refusal {
        Format format;
        VideoFrame frame;
    };
    // Starts from a frame that should be accepted and lets the edit spoil one field, so a refusal
    // can be traced to that field.
    auto key = [](auto edit) {
        VideoFrame f = Key(4, 704, 576, 0, 1, 1, KeyExtension::Block80Then81);
        edit(f);
        return f;
    };
    // Limits differ by format, so a value refused here may be fine elsewhere: New carries
    // interlace mode 5 and a key frame of encoding 3. The numeric limits come from field widths:
    // 2048 / 8 = 256 does not fit a byte, and a rate of 32 would spill into the interlace bits.
    const std::vector<Refusal> refusals = {
        {Format::Standard, key([](VideoFrame& f) { f.width = 700; })},         // not a multiple of 8
        {Format::Standard, key([](VideoFrame& f) { f.width = 2048; })},        // beyond a byte of eighths
        {Format::Standard, key([](VideoFrame& f) { f.interlace_mode = 3; })},  // no interlace code
        {Format::Standard, key([](VideoFrame& f) { f.h264_variant = 3; })},    // no encoding code
        {Format::Standard, key([](VideoFrame& f) { f.encoding = 3; })},
        {Format::Avs, key([](VideoFrame& f) { f.extension = KeyExtension::Block82Then81; })},
        {Format::New, key([](VideoFrame& f) { f.frame_rate = 32; })},  // 5 bits
        {Format::New, key([](VideoFrame& f) { f.interlace_mode = 8; })},
        {Format::New, key([](VideoFrame& f) { f.encoding = 2; })},
        {Format::New, NonKey(VideoKind::P, 3, 1)},  // no non-key code for encoding 3
    };
    for (const Refusal& r : refusals) {
        StreamWriter writer(r.format);
        // Earlier content makes the check below catch both a partly written frame and a stream
        // that was cleared.
        writer.AddRaw(kTwoBytes);
        EXPECT_THROW(writer.AddVideo(r.frame), std::invalid_argument);
        EXPECT_EQ(writer.bytes(), kTwoBytes);
    }
    StreamWriter new_writer(Format::New);
    // One byte more than the 16-bit length field of a New audio header can express, 65535. This is
    // reported as length_error, not invalid_argument.
    const Bytes long_audio(0x10000, 0);
    AudioFrame audio = Ulaw();
    audio.payload = long_audio;
    EXPECT_THROW(new_writer.AddAudio(audio), std::length_error);
    EXPECT_TRUE(new_writer.bytes().empty());
}

TEST(StreamWriter, WideKeyFrameUses16BitSizes) {
    StreamWriter writer(Format::Standard);
    // 2560 / 8 = 320 is too big for the one-byte size of a 0x80 block, so this size needs the 0x82
    // block, which stores pixels.
    writer.AddVideo(Key(4, 2560, 1440, 0, 1, 1, KeyExtension::Block82Then81));
    const Bytes& out = writer.bytes();
    EXPECT_EQ(out[24], 0x82);
    // The extension begins at 24 and the width sits four bytes into its block, low byte first:
    // 2560 = 0x0A00 is stored as 00 0A.
    EXPECT_EQ(out[28] | out[29] << 8, 2560);
    EXPECT_EQ(out[30] | out[31] << 8, 1440);
}

}  // namespace
}  // namespace wz::writer
